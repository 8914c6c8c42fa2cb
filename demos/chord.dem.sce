// A chord written to FLAC and read back, then drawn: the waveform of each
// channel and a spectrogram; a title set on a WAV copy, and the formats
// libsndfile offers. The files go to TMPDIR.

// What was read, in one figure: a waveform per channel, and the spectrogram
// of the channels mixed. Figure 100001 is the demos' own, reused on each run.
function sonatil_chord_figure(y, rate, name)
    [frames, channels] = size(y);
    t = (0:frames - 1)' / rate;
    fig = scf(100001);
    clf(fig, "reset");
    fig.figure_name = "sonatil: " + name;
    fig.figure_size = [900 720];
    fig.anti_aliasing = "2x";
    fig.color_map = parulacolormap(64);
    waves = [];
    for c = 1:channels
        subplot(channels + 1, 1, c);
        plot(t, y(:, c));
        waves(c) = gca();
        waves(c).data_bounds = [0, -1; t($), 1];
        waves(c).tight_limits = "on";
        title(msprintf("Channel %d of %s, as sfread reads it", c, name));
        ylabel("sample");
    end

    // Frames of 8192 samples (170 ms at 48 kHz), Hann-windowed, half overlapping.
    n = 8192;
    mix = sum(y, "c") / channels;
    starts = 1:n / 2:frames - n + 1;
    hann = window("hn", n)';
    power = zeros(n / 2 + 1, size(starts, "*"));
    for k = 1:size(starts, "*")
        spectrum = fft(mix(starts(k):starts(k) + n - 1) .* hann);
        power(:, k) = abs(spectrum(1:n / 2 + 1)) .^ 2;
    end
    db = 10 * log10(max(power, max(power) * 1e-6));   // 60 dB below the peak at the least
    hz = (0:n / 2)' * rate / n;
    shown = find(hz <= 800);
    subplot(channels + 1, 1, channels + 1);
    grayplot((starts' - 1 + n / 2) / rate, hz(shown), db(shown, :)');
    spectrogram = gca();
    spectrogram.data_bounds = [0, 0; t($), 800];
    spectrogram.tight_limits = "on";
    title("Spectrogram of the channels mixed (dB)");
    xlabel("time (s)");
    ylabel("frequency (Hz)");
    colorbar(min(db(shown, :)), max(db(shown, :)));
    // The colour bar takes room from its axes: the waveforms give the same.
    for c = 1:channels
        waves(c).axes_bounds(3) = spectrogram.axes_bounds(3);
    end
endfunction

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
    if getscilabmode() == "NWNI" then
        mprintf("  (its figure needs Scilab''s graphics: scilab or scilab-adv-cli)\n\n");
    else
        sonatil_chord_figure(back, backRate, "chord.flac");
    end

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
clear sonatil_chord_demo sonatil_chord_figure;
