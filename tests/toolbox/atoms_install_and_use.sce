// Installs sonatil's archive as a user does, offline and for this user only,
// loads it, uses it, runs its tests with test_run and removes it; ATOMS
// finishes the removal at the next start (atoms_removed.sce checks it).

archive = getenv("SONATIL_ARCHIVE");
atomsSetConfig("offLine", "True");
atomsInstall(archive, "user");
assert_checktrue(atomsIsInstalled("sonatil"));
installed = atomsGetInstalled();
installed = installed(installed(:, 1) == "sonatil", :);
// In the user's own SCIHOME, nowhere else.
assert_checkequal(installed(3), "user");
assert_checkequal(part(installed(4), 1:8), "SCIHOME/");
assert_checkfalse(isdir(SCI + "/contrib/sonatil"));

loaded = atomsLoad("sonatil");
assert_checkequal(loaded(1), "sonatil");
assert_checkequal(atomsGetLoadedPath("sonatil"), installed(4));
assert_checktrue(isfile(pathconvert(installed(4) + "/lib/libgw_sonatil.so", %f, %t)));

f = TMPDIR + "/installed.flac";
y = 0.5 * sin((1:4410)' / 7 * [1 2]);
sfwrite(f, y, 44100, "flac-int16");
[z, rate, format] = sfread(f);
assert_checkequal([size(z) rate], [4410 2 44100]);
assert_checkequal(format, "flac-int16");
assert_checktrue(max(abs(z - y)) <= 2^-15);

assert_checktrue(test_run("sonatil", [], "show_error"));

atomsRemove("sonatil", "user");
