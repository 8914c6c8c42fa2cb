// After the start that follows atomsRemove, sonatil is gone: not installed,
// not loaded, no command, no directory left.

assert_checkfalse(atomsIsInstalled("sonatil"));
assert_checkfalse(atomsIsLoaded("sonatil"));
assert_checkfalse(isdef("sfread"));
assert_checkequal(listfiles(SCIHOME + "/atoms/sonatil"), []);
