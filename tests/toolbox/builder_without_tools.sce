// Where the build cannot run, builder.sce says what is missing, with the
// Debian packages that bring it, and builds nothing.

// The scilab-cli script puts its own directory first in PATH, so PATH is set here.
setenv("PATH", getenv("SONATIL_PATH"));
ierr = execstr("exec builder.sce", "errcatch");
assert_checkequal(ierr, 10000);
assert_checkequal(lasterror(), ["sonatil: cannot build, missing: cmake, make."; "On Debian: apt-get install cmake make"]);
assert_checkfalse(isfile("loader.sce"));
assert_checkfalse(isdir("lib"));
