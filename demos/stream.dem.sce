// A recording streamed through a low-pass filter one second at a time: a
// handle reads it block by block, the filter carries its state from block
// to block, and a second handle writes the result, so that neither file is
// ever held whole in memory. The files go to TMPDIR.

function sonatil_stream_demo()
    // Thirty seconds of a 220 Hz tone under hiss, in stereo.
    rate = 16000;
    seconds = 30;
    noisy = TMPDIR + "/noisy.wav";
    t = (0:seconds * rate - 1)' / rate;
    tone = 0.4 * sin(2 * %pi * 220 * t) * [1 1];
    grand("setsd", 1);
    hiss = 0.1 * grand(seconds * rate, 2, "nor", 0, 1);
    sfwrite(noisy, tone + hiss, rate);

    // A second-order low-pass filter at 500 Hz (bilinear transform).
    w = tan(%pi * 500 / rate);
    q = 1 / sqrt(2);
    a0 = 1 + w / q + w^2;
    num = [w^2, 2 * w^2, w^2] / a0;
    den = [1, 2 * (w^2 - 1) / a0, (1 - w / q + w^2) / a0];

    clean = TMPDIR + "/filtered.flac";
    input = sfopen(noisy);
    output = sfopen(clean, "w", rate, 2, "flac-int16", struct("title", "Low-passed at 500 Hz"));
    state = zeros(2, 2);  // the filter's state, one column per channel
    blocks = 0;
    while sftell(input) <= sfinfo(input).frames
        block = sfread(input, rate);
        for c = 1:2
            [block(:, c), state(:, c)] = filter(num, den, block(:, c), state(:, c));
        end
        sfwrite(output, block);
        blocks = blocks + 1;
    end
    mprintf("%s -> %s\n  %d blocks of one second; output %s\n", noisy, clean, blocks, string(output));
    sfclose(input);
    sfclose(output);

    mprintf("  share of the power above 1 kHz: %.3f before, %.4f after\n", ..
            high_share(sfread(noisy), rate), high_share(sfread(clean), rate));
    mprintf("  title: %s\n", sfgetstring(clean, "title"));
endfunction

// The share of a signal's power above 1 kHz, in its first channel.
function share = high_share(x, rate)
    power = abs(fft(x(:, 1))) .^ 2;
    f = (0:size(x, 1) - 1)' * rate / size(x, 1);
    below = f < rate / 2;
    share = sum(power(below & f > 1000)) / sum(power(below));
endfunction

sonatil_stream_demo();
clear sonatil_stream_demo high_share;
