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
