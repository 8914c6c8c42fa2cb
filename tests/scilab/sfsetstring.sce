// sfsetstring as a user calls it. A set either stores the text and keeps
// every sample and every earlier text, or leaves the file byte-identical.

data = getenv("SONATIL_TEST_DATA");
version = getenv("SONATIL_LIBSNDFILE_VERSION");
work = TMPDIR + "/sfsetstring";
mkdir(work);
// Journals where the test sees them: none may be left.
journals = TMPDIR + "/sfsetstring-journals";
setenv("SONATIL_JOURNAL_DIR", journals);

// A fresh copy of a fixture, alone in the work directory.
function f = scratch(data, work, name)
    removedir(work);
    mkdir(work);
    f = work + "/" + name;
    copyfile(data + "/" + name, f);
endfunction

// The samples and frame count of both files are the same, by libsndfile's own sndfile-cmp.
function same_samples(reference, f)
    assert_checkequal(host("sndfile-cmp """ + reference + """ """ + f + """ > /dev/null"), 0);
endfunction

// Main path: true, and the text reads back.
f = scratch(data, work, "tone.wav");
assert_checktrue(sfsetstring(f, "title", "Take one"));
assert_checkequal(sfgetstring(f, "title"), "Take one");
// A bare statement gets its answer too.
sfsetstring(f, "artist", "Someone");
assert_checktrue(ans);
// Another reader sees what was stored.
assert_checkequal(unix_g("sndfile-metadata-get --str-title --str-artist """ + f + """"), ..
    ["Name                   : Take one"; "Artist                 : Someone"]);
// The file keeps its name and is the only file in its directory.
assert_checkequal(listfiles(work), "tone.wav");

// Several keys one after another, the same key twice and a long text keep
// every sample and every text set before, in each format whose chunks sonatil edits.
longText = strcat(repmat("0123456789", 1, 150));
sets = [
    "title", "Take one"
    "artist", "Someone"
    "comment", longText
    "title", "Take two"
    "copyright", "(c) nobody"
];
for format = ["wav", "caf", "rf64", "aiff"]
    reference = data + "/tone." + format;
    f = scratch(data, work, "tone." + format);
    for i = 1:size(sets, 1)
        assert_checktrue(sfsetstring(f, sets(i, 1), sets(i, 2)));
        same_samples(reference, f);
    end
    [k, v] = sfgetstring(f);
    assert_checkequal(v([1 2 4 5]), ["Take two"; "(c) nobody"; "Someone"; longText]);
    assert_checkequal(listfiles(work), "tone." + format);
    assert_checkequal(listfiles(journals), []);
end

// libsndfile appends its own name to a software text; the text still counts as stored.
f = scratch(data, work, "tone.wav");
assert_checktrue(sfsetstring(f, "software", "My program"));
assert_checkequal(sfgetstring(f, "software"), "My program (libsndfile-" + version + ")");

// Texts that libsndfile accepts but does not store, texts it refuses, and
// formats without texts: false, and the file unchanged.
notStored = [
    "tone.wav", "license", "Free"
    "tone.rf64", "license", "Free"
    "tone.aiff", "date", "2024"
    "tone.aiff", "album", "An album"
    "tone.aiff", "license", "Free"
    "tone.wav", "comment", strcat(repmat("0123456789", 1, 210))
    "tone.wav", "title", ""
    "tone.au", "title", "Take one"
    "tone.w64", "title", "Take one"
];
for i = 1:size(notStored, 1)
    f = scratch(data, work, notStored(i, 1));
    assert_checkfalse(sfsetstring(f, notStored(i, 2), notStored(i, 3)));
    assert_checkequal(getmd5(f), getmd5(data + "/" + notStored(i, 1)));
    assert_checkequal(listfiles(work), notStored(i, 1));
end

// Formats that libsndfile cannot open for writing: the open failure, and the file unchanged.
for name = ["tone.flac", "tone.ogg", "tone.mp3", "comment.flac"]
    f = scratch(data, work, name);
    assert_checkerror("sfsetstring(f, ""title"", ""Take one"")", ..
        "sfsetstring: could not open file " + f + " : Error : This file format does not support read/write mode.");
    assert_checkequal(getmd5(f), getmd5(data + "/" + name));
    assert_checkequal(listfiles(work), name);
end

// A missing file is reported as such, and not created.
missing = work + "/missing.wav";
assert_checkerror("sfsetstring(missing, ""title"", ""Take one"")", ..
    "sfsetstring: could not open file " + missing + " : System error : No such file or directory.");
assert_checkfalse(isfile(missing));
notSound = work + "/not_sound.txt";
mputl("not a sound", notSound);
before = getmd5(notSound);
assert_checkerror("sfsetstring(notSound, ""title"", ""Take one"")", ..
    "sfsetstring: could not open file " + notSound + " : Format not recognised.");
assert_checkequal(getmd5(notSound), before);

// The file's permissions stay; a link stays a link to the file it named.
f = scratch(data, work, "tone.wav");
host("chmod 640 """ + f + """");
assert_checktrue(sfsetstring(f, "title", "Take one"));
assert_checkequal(unix_g("stat -c %a """ + f + """"), "640");
link = work + "/link.wav";
host("ln -s tone.wav """ + link + """");
assert_checktrue(sfsetstring(link, "artist", "Someone"));
assert_checkequal(host("test -L """ + link + """"), 0);
assert_checkequal(sfgetstring(f, "artist"), "Someone");
assert_checkequal(sfgetstring(f, "title"), "Take one");
assert_checkequal(gsort(listfiles(work), "g", "i"), ["link.wav"; "tone.wav"]);
// A name with a blank and without an extension.
f = scratch(data, work, "tone.wav");
movefile(f, work + "/my take");
assert_checktrue(sfsetstring(work + "/my take", "title", "Take one"));
assert_checkequal(sfgetstring(work + "/my take", "title"), "Take one");
assert_checkequal(listfiles(work), "my take");

// Inputs are examined in order and the first wrong one ends the call; the key
// is judged before the text is fetched. No file is opened, created or changed.
f = scratch(data, work, "tone.wav");
before = getmd5(f);
wrongType = "sfsetstring: Wrong type for input argument #%d: A string expected.";
wrongSize = "sfsetstring: Wrong size for input argument #%d: A string expected.";
wrongValue = "sfsetstring: Wrong value for input argument #2: A string expected.";
refused = [
    "sfsetstring(1, ""title"", ""x"")", msprintf(wrongType, 1)
    "sfsetstring(1, 2, 3)", msprintf(wrongType, 1)
    "sfsetstring([f, f], ""title"", ""x"")", msprintf(wrongSize, 1)
    "sfsetstring(f, 2, ""x"")", msprintf(wrongType, 2)
    "sfsetstring(f, 2, 3)", msprintf(wrongType, 2)
    "sfsetstring(f, [""title"", ""artist""], ""x"")", msprintf(wrongSize, 2)
    "sfsetstring(f, ""Title"", ""x"")", wrongValue
    "sfsetstring(f, ""TITLE"", ""x"")", wrongValue
    "sfsetstring(f, ""title "", ""x"")", wrongValue
    "sfsetstring(f, "" title"", ""x"")", wrongValue
    "sfsetstring(f, """", ""x"")", wrongValue
    "sfsetstring(f, ""Genre"", ""x"")", wrongValue
    "sfsetstring(f, ""track"", ""x"")", wrongValue
    "sfsetstring(missing, ""Title"", ""x"")", wrongValue
    "sfsetstring(f, ""Title"", 3)", wrongValue
    "sfsetstring(f, ""title"", 3)", msprintf(wrongType, 3)
    "sfsetstring(missing, ""title"", 3)", msprintf(wrongType, 3)
    "sfsetstring(f, ""title"", [""x"", ""y""])", msprintf(wrongSize, 3)
    "sfsetstring(f, ""title"")", "sfsetstring: Wrong number of input argument(s): 3 expected."
    "sfsetstring(f, ""title"", ""x"", ""y"")", "sfsetstring: Wrong number of input argument(s): 3 expected."
    "[a, b] = sfsetstring(f, ""title"", ""x"")", "sfsetstring: Wrong number of output argument(s): 0 to 1 expected."
    "[a, b] = sfsetstring(f)", "sfsetstring: Wrong number of input argument(s): 3 expected."
];
for i = 1:size(refused, 1)
    assert_checkerror(refused(i, 1), refused(i, 2));
end
assert_checkequal(getmd5(f), before);
assert_checkfalse(isfile(missing));
assert_checkequal(listfiles(work), "tone.wav");
