// The demos that Scilab's demo browser lists run without error, and leave
// what they show.

root = get_absolute_file_path("demos.sce") + "../../";
exec(root + "demos/sonatil.dem.gateway.sce", -1);
assert_checktrue(size(subdemolist, 1) > 0);
for i = 1:size(subdemolist, 1)
    assert_checktrue(isfile(subdemolist(i, 2)));
    exec(subdemolist(i, 2), -1);
end
assert_checkequal(sfread(TMPDIR + "/chord.wav"), sfread(TMPDIR + "/chord.flac"));
assert_checkequal(sfgetstring(TMPDIR + "/chord.wav", "title"), "C major, fading");

// The file streamed through the filter block by block is the whole file
// filtered at once, but for the 16-bit steps of FLAC.
w = tan(%pi * 500 / 16000);
a0 = 1 + sqrt(2) * w + w^2;
x = sfread(TMPDIR + "/noisy.wav");
y = [filter([w^2, 2 * w^2, w^2] / a0, [1, 2 * (w^2 - 1) / a0, (1 - sqrt(2) * w + w^2) / a0], x(:, 1)), ..
     filter([w^2, 2 * w^2, w^2] / a0, [1, 2 * (w^2 - 1) / a0, (1 - sqrt(2) * w + w^2) / a0], x(:, 2))];
assert_checktrue(max(abs(sfread(TMPDIR + "/filtered.flac") - y)) <= 2^-15);
assert_checkequal(sfgetstring(TMPDIR + "/filtered.flac", "title"), "Low-passed at 500 Hz");
