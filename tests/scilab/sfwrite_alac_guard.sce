// ALAC writes that libsndfile 1.2.2 and earlier would close past the end of
// a heap block (libsndfile issue 973): sfwrite(file, ...) measures the whole
// signal and refuses before anything is written, the old file kept and
// nothing left beside it; a handle refuses the block that would take its
// file past what closes safely, and the file closes and reads back. On a
// libsndfile with the fix the same writes succeed. Scilab stands after each
// refusal: more work follows, and the script ends with a clean exit.

exec(get_absolute_file_path("sfwrite_alac_guard.sce") + "helpers/sound_checks.sci", -1);
d = sound_fresh_dir("sfwrite_alac_guard");
version = getenv("SONATIL_LIBSNDFILE_VERSION");
v = evstr(strsplit(version, "."));
overruns = v(1) < 1 | (v(1) == 1 & (v(2) < 2 | (v(2) == 2 & v(3) <= 2)));
rate = 44100;
frames = rate * 40;
t = (0:frames - 1)';

// Full-scale noise: every stereo 16-bit packet is stored as it is, 16386
// bytes: 430 whole packets and the last, unfinished one.
grand("setsd", 973);
noise = grand(frames, 2, "unf", -1, 1);
sine = int16(round(16000 * sin(t * [0.01 0.013])));
f = d + "/n.caf";
sfwrite(f, sine(1:1000, :), rate, "caf-alac_16");
before = sound_file_bytes(f);
if overruns then
    sound_check_error("sfwrite(f, noise, rate, ""caf-alac_16"")", ..
        sound_message("sfwrite: Couldn''t write file: libsndfile %s would overrun its memory closing this ALAC file, with 431 packets of 16 KB or more and 0 below 128 bytes: more than 76 apart (libsndfile issue 973, fixed after 1.2.2). Nothing was written; write flac, or caf-alac_16 in parts of at most 311296 frames.", version));
    assert_checkequal(sound_file_bytes(f), before);
    assert_checkequal(size(listfiles(d), "*"), 1);
    // What the message offers works: the noise in parts, and as flac.
    sfwrite(d + "/part.caf", noise(1:311296, :), rate, "caf-alac_16");
    assert_checkequal(size(sfread(d + "/part.caf"), 1), 311296);
    sfwrite(d + "/n.flac", noise, rate, "flac-int16");
    assert_checkequal(sfinfo(d + "/n.flac").frames, frames);
else
    sfwrite(f, noise, rate, "caf-alac_16");
    assert_checkequal(sfinfo(f).frames, frames);
end

// A compressible signal of the same length is written, and reads back exactly.
sfwrite(f, sine, rate, "caf-alac_16");
assert_checkequal(sfread(f), double(sine) / 32768);

// A handle: 76 whole packets of noise close safely; one frame more would
// make a 77th packet of 16 KB or more, and is refused; a packet of zeros
// takes the count down again.
g = d + "/h.caf";
h = sfopen(g, "w", rate, 2, "caf-alac_16");
sfwrite(h, noise(1:200000, :));
sfwrite(h, noise(200001:311296, :));
if overruns then
    sound_check_error("sfwrite(h, noise(311297, :))", ..
        sound_message("sfwrite: Can not write 1 more frames to %s: libsndfile %s would overrun its memory closing an ALAC file whose packets of 16 KB or more would outnumber those below 128 bytes by more than 76 (libsndfile issue 973, fixed after 1.2.2); it keeps the 311296 frames written so far, and closes safely.", g, version));
    assert_checkequal(sfinfo(h).frames, 311296);
    sfwrite(h, zeros(4096, 2));
    sfwrite(h, noise(311297, :));
    expected = [noise(1:311296, :); zeros(4096, 2); noise(311297, :)];
else
    sfwrite(h, noise(311297:400000, :));
    expected = noise(1:400000, :);
end
sfclose(h);
y = sfread(g);
assert_checkequal(size(y), size(expected));
assert_checktrue(max(abs(y - expected)) <= 1 / 32768);

// A compressible signal goes on past 76 packets: the blocks are measured
// from the start again, and the file reads back exactly.
h = sfopen(g, "w", rate, 2, "caf-alac_16");
for b = 1:40
    sfwrite(h, sine((b - 1) * rate + (1:rate), :));
end
sfclose(h);
assert_checkequal(sfread(g), double(sine) / 32768);

// Scilab goes on as before.
x = 0.25 * sin(t(1:5000) * [0.02 0.03]);
sfwrite(d + "/after.wav", x, rate, "wav-int16");
assert_checkalmostequal(sfread(d + "/after.wav"), x, [], 1 / 32768);
