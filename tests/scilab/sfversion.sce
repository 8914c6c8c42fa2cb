// sfversion as a user calls it.

expected = getenv("SONATIL_LIBSNDFILE_VERSION");

v = sfversion();
assert_checkequal(v, "libsndfile-" + expected);

// A bare call statement answers too: Scilab 6.1 asks it for no output.
sfversion();
assert_checkequal(ans, v);

assert_checkerror("sfversion(1)", "sfversion: Wrong number of input argument(s): 0 expected.");
assert_checkerror("[a, b] = sfversion()", "sfversion: Wrong number of output argument(s): 1 expected.");

// The loader names the library by its full path: it works from anywhere,
// and loading it again leaves the commands working.
here = pwd();
cd(TMPDIR);
exec(getenv("SONATIL_LOADER"), -1);
cd(here);
assert_checkequal(sfversion(), v);
