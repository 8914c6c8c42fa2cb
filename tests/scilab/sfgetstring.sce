// sfgetstring as a user calls it, on files that other programs wrote.

data = getenv("SONATIL_TEST_DATA");
keys = ["title"; "copyright"; "software"; "artist"; "comment"; "date"; "album"; "license"; "tracknumber"; emptystr(6, 1); "genre"];

// A file without any text: Scilab's own wavwrite writes none.
plain = TMPDIR + "/plain.wav";
wavwrite(0.1 * sin(2 * %pi * 440 * (0:399) / 8000), 8000, 16, plain);
assert_checkequal(sfgetstring(plain), emptystr(16, 1));
[k, v] = sfgetstring(plain);
assert_checkequal(k, []);
assert_checkequal(v, []);

// Only a title (sox): every key beside the title and fifteen empty texts.
f = data + "/title_only.flac";
[k, v] = sfgetstring(f);
assert_checkequal(k, keys);
assert_checkequal(v, ["Only a title"; emptystr(15, 1)]);
assert_checkequal(sfgetstring(f), ["Only a title"; emptystr(15, 1)]);

// A track number (slot 9) and a genre (slot 16), as sox writes them in Ogg,
// stand beside their keys and alone make the two-output answer non-empty.
[k, v] = sfgetstring(data + "/track_and_genre.ogg");
expected = emptystr(16, 1);
expected(9) = "7";
expected(16) = "Folk";
assert_checkequal(k, keys);
assert_checkequal(v, expected);
assert_checkequal(sfgetstring(data + "/track_and_genre.ogg", "tracknumber"), "7");
[k, v] = sfgetstring(data + "/track_and_genre.ogg", "genre");
assert_checkequal([k, v], ["genre", "Folk"]);

// Texts written by sox and by sndfile-metadata-set read back by key.
written = [
    "comment.flac", "comment", "Made by sox"
    "comment.ogg", "comment", "Made by sox"
    "artist.wav", "artist", "An artist"
    "artist.wav", "title", "A title"
];
for i = 1:size(written, 1)
    f = data + "/" + written(i, 1);
    assert_checkequal(sfgetstring(f, written(i, 2)), written(i, 3));
    [k, v] = sfgetstring(f, written(i, 2));
    assert_checkequal(k, written(i, 2));
    assert_checkequal(v, written(i, 3));
end
[k, v] = sfgetstring(data + "/artist.wav");
assert_checkequal(v([1 4]), ["A title"; "An artist"]);

// No text for the key, or a text that is not a key: an empty matrix, no error.
f = data + "/artist.wav";
for key = ["album", "Artist", "ARTIST", "artist ", " artist", "", "genre", "tracknumber", "Genre", "track", "track_number"]
    assert_checkequal(sfgetstring(f, key), []);
    [k, v] = sfgetstring(f, key);
    assert_checkequal(k, []);
    assert_checkequal(v, []);
end

// A slot that holds an empty text answers with that text, not with [].
f = data + "/empty_title.flac";
assert_checkequal(sfgetstring(f, "title"), "");
[k, v] = sfgetstring(f, "title");
assert_checkequal(k, "title");
assert_checkequal(v, "");

// A file libsndfile cannot open, for every form and any key; no line break at the end.
missing = TMPDIR + "/missing.wav";
notSound = TMPDIR + "/not_sound.txt";
mputl("not a sound", notSound);
unopenable = [
    missing, "System error : No such file or directory."
    notSound, "Format not recognised."
];
for i = 1:size(unopenable, 1)
    name = unopenable(i, 1);
    message = "sfgetstring: could not open file " + name + " : " + unopenable(i, 2);
    assert_checkerror("sfgetstring(name)", message);
    assert_checkerror("[k, v] = sfgetstring(name)", message);
    assert_checkerror("sfgetstring(name, ""title"")", message);
    assert_checkerror("[k, v] = sfgetstring(name, ""Title"")", message);
end
assert_checkfalse(isfile(missing));

// Inputs are examined in order and the first wrong one ends the call,
// before any file is opened; the counts come first, inputs before outputs.
f = data + "/artist.wav";
wrongType = "sfgetstring: Wrong type for input argument #%d: A string expected.";
wrongSize = "sfgetstring: Wrong size for input argument #%d: A string expected.";
refused = [
    "sfgetstring(1)", msprintf(wrongType, 1)
    "sfgetstring(%t, 2)", msprintf(wrongType, 1)
    "sfgetstring([f, f])", msprintf(wrongSize, 1)
    "sfgetstring([f; f], 2)", msprintf(wrongSize, 1)
    "sfgetstring(f, 2)", msprintf(wrongType, 2)
    "sfgetstring(missing, 2)", msprintf(wrongType, 2)
    "sfgetstring(f, [""title"", ""artist""])", msprintf(wrongSize, 2)
    "sfgetstring(missing, [""title"", ""artist""])", msprintf(wrongSize, 2)
    "sfgetstring()", "sfgetstring: Wrong number of input argument(s): 1 to 2 expected."
    "sfgetstring(f, ""title"", 3)", "sfgetstring: Wrong number of input argument(s): 1 to 2 expected."
    "[a, b, c] = sfgetstring(f)", "sfgetstring: Wrong number of output argument(s): 1 to 2 expected."
    "[a, b, c] = sfgetstring(1, 2, 3)", "sfgetstring: Wrong number of input argument(s): 1 to 2 expected."
];
for i = 1:size(refused, 1)
    assert_checkerror(refused(i, 1), refused(i, 2));
end
