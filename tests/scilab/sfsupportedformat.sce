// sfsupportedformat as a user calls it.

names = sfsupportedformat();
[descriptions, formats] = sfsupportedformat();
count = size(names, 1);
assert_checktrue(count > 0);
assert_checkequal(size(names), [count, 1]);
assert_checkequal(descriptions, names);
assert_checkequal(size(formats), [count, 1]);

// Row by row the same formats, in libsndfile's order; what sfwrite takes
// stands beside libsndfile's description of it.
expected = [
    "WAV (Microsoft 16 bit PCM)", "wav-int16"
    "AIFF (Apple/SGI 16 bit PCM)", "aiff-int16"
    "FLAC 16 bit", "flac-int16"
    "Ogg Vorbis (Xiph Foundation)", "ogg-vorbis"
    "MPEG Layer 3", "mpeg-layer3"
    "Ogg Opus (Xiph Foundation)", "ogg-opus"
    "CAF (Apple 16 bit ALAC)", "caf-alac_16"
];
for i = 1:size(expected, 1)
    row = find(descriptions == expected(i, 1));
    assert_checkequal(size(row, "*"), 1);
    assert_checkequal(formats(row), expected(i, 2));
end

// Every format name is a major and a subtype part joined by one '-', and
// every format libsndfile lists has a name for both parts.
for i = 1:count
    parts = strsplit(formats(i), "-");
    assert_checkequal(size(parts, "*"), 2);
    assert_checkfalse(or(parts == "unknown"));
end

// A bare statement answers with the descriptions.
sfsupportedformat();
assert_checkequal(ans, names);

assert_checkerror("sfsupportedformat(1)", "sfsupportedformat: Wrong number of input argument(s): 0 expected.");
assert_checkerror("[a, b, c] = sfsupportedformat()", "sfsupportedformat: Wrong number of output argument(s): 1 to 2 expected.");
assert_checkerror("[a, b, c] = sfsupportedformat(1)", "sfsupportedformat: Wrong number of output argument(s): 1 to 2 expected.");
