// The demos that Scilab's demo browser lists run without error, and leave
// what they show. In a Scilab with graphics (the graphics.demos test runs
// this script in scilab-adv-cli under xvfb-run) the chord demo draws what it
// read: a waveform per channel and a spectrogram, drawn here into a PNG file.

root = get_absolute_file_path("demos.sce") + "../../";
exec(root + "tests/scilab/helpers/sound_checks.sci", -1);
graphics = getscilabmode() <> "NWNI";
if graphics then
    picture = TMPDIR + "/demos.png";
    driver("png");
    xinit(picture);
end
exec(root + "demos/sonatil.dem.gateway.sce", -1);
assert_checktrue(size(subdemolist, 1) > 0);
for i = 1:size(subdemolist, 1)
    assert_checktrue(isfile(subdemolist(i, 2)));
    exec(subdemolist(i, 2), -1);
end
y = sfread(TMPDIR + "/chord.flac");
assert_checkequal(sfread(TMPDIR + "/chord.wav"), y);
assert_checkequal(sfgetstring(TMPDIR + "/chord.wav", "title"), "C major, fading");

if graphics then
    fig = get("current_figure");
    assert_checkequal(fig.figure_id, 100001);
    titles = [];
    for a = fig.children'
        titles($ + 1) = a.title.text;
    end
    // Each channel's curve holds the samples sfread gives, against time.
    for c = 1:size(y, 2)
        a = fig.children(titles == msprintf("Channel %d of chord.flac, as sfread reads it", c));
        assert_checkequal(size(a, "*"), 1);
        curve = a.children(1).children(1);
        assert_checkequal(curve.type, "Polyline");
        assert_checkequal(curve.data(:, 2), y(:, c));
        assert_checkequal(curve.data($, 1), (size(y, 1) - 1) / 48000);
    end
    a = fig.children(titles == "Spectrogram of the channels mixed (dB)");
    assert_checkequal(a.children(1).type, "Grayplot");
    xend();
    sound_check_png(picture, 400);
end

// The file streamed through the filter block by block is the whole file
// filtered at once, but for the 16-bit steps of FLAC.
w = tan(%pi * 500 / 16000);
a0 = 1 + sqrt(2) * w + w^2;
noisy = sfread(TMPDIR + "/noisy.wav");
filtered = [filter([w^2, 2 * w^2, w^2] / a0, [1, 2 * (w^2 - 1) / a0, (1 - sqrt(2) * w + w^2) / a0], noisy(:, 1)), ..
     filter([w^2, 2 * w^2, w^2] / a0, [1, 2 * (w^2 - 1) / a0, (1 - sqrt(2) * w + w^2) / a0], noisy(:, 2))];
assert_checktrue(max(abs(sfread(TMPDIR + "/filtered.flac") - filtered)) <= 2^-15);
assert_checkequal(sfgetstring(TMPDIR + "/filtered.flac", "title"), "Low-passed at 500 Hz");
