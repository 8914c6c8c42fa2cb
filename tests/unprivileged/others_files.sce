// Run as nobody by others_files.sh, on root's files in a sticky directory
// and in one nobody cannot write: each set goes through, and a hard link
// sees the text.

// Scilab 2024, started by a user who may not write its ATOMS directory,
// keeps an error from its start, which -quit would exit with.
lasterror();
root = getenv("SONATIL_OTHERS_FILES");
for f = root + ["/sticky/take.wav", "/closed/take.wav"]
    assert_checktrue(sfsetstring(f, "title", "Set by nobody"));
    assert_checkequal(sfgetstring(f, "title"), "Set by nobody");
end
assert_checkequal(sfgetstring(root + "/closed/other-name.wav", "title"), "Set by nobody");
// Every check passed. Scilab 2024 started as nobody with a fresh home ends
// -quit with the number of an error its start-up caught (231), whatever
// the script did: the script's own end says it passed.
exit(0);
