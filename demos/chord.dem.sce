// A chord written to FLAC and read back, a title set on a WAV copy, and the
// formats libsndfile offers. The files go to TMPDIR.

function sonatil_chord_demo()
    mprintf("sonatil on %s\n\n", sfversion());

    // Two seconds of C major, fading out: C and E on the left, E and G on the right.
    rate = 48000;
    t = (0:2 * rate - 1)' / rate;
    fade = exp(-1.5 * t);
    note = sin(2 * %pi * t * [261.63 329.63 392.00]) .* (fade * ones(1, 3));
    chord = [note(:, 1) + note(:, 2), note(:, 2) + note(:, 3)] / 3;

    flac = TMPDIR + "/chord.flac";
    sfwrite(flac, chord, rate, "flac-int16");
    [back, backRate, format] = sfread(flac);
    mprintf("%s\n  %d frames x %d channels at %d Hz, %s, %d bytes\n", flac, ..
            size(back, 1), size(back, 2), backRate, format, fileinfo(flac)(1));
    mprintf("  largest difference from the chord: %.2g of full scale (16-bit steps are %.2g)\n\n", ..
            max(abs(back - chord)), 2^-15);

    // libsndfile cannot rewrite a FLAC file: the title goes on a WAV copy.
    wav = TMPDIR + "/chord.wav";
    sfwrite(wav, back, backRate);
    sfsetstring(wav, "title", "C major, fading");
    mprintf("%s\n  title: %s\n\n", wav, sfgetstring(wav, "title"));

    [names, formats] = sfsupportedformat();
    mprintf("libsndfile''s common formats, as sfwrite names them:\n");
    mprintf("  %-18s %s\n", formats, names);
endfunction

sonatil_chord_demo();
clear sonatil_chord_demo;
