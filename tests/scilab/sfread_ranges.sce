// sfread(f, frames) and sfread(f, frames, type): in every format the tests
// write, ranges (also those to %inf) give exactly the rows of the whole read, and integer
// matrices hold libsndfile's integer scale. Then every wrong range or type,
// with its exact message, touching no file.

exec(get_absolute_file_path("sfread_ranges.sce") + "helpers/sound_checks.sci", -1);
exec(get_absolute_file_path("sfread_ranges.sce") + "helpers/sound_formats.sci", -1);
d = sound_fresh_dir("sfread_ranges");

formats = sound_test_formats();
rows = 20000;
t = (0:rows - 1)';
for i = 1:size(formats, 1)
    name = formats(i, 1);
    kind = formats(i, 3);
    major = part(name, 1:strindex(name, "-") - 1);
    channels = min(2, evstr(formats(i, 2)));
    rate = 16000;
    if formats(i, 5) <> "" then
        rate = evstr(formats(i, 5));
    end
    x = 0.6 * sin(t * (0.013 * (1:channels)));
    f = d + "/ranges." + major;
    sfwrite(f, x, rate, name);
    [whole, r, fmt] = sfread(f);
    n = size(whole, 1);
    context = name;
    for range = list([1 1], [n n], [8192 8193], [5000 17000], [1 n], [n - 8191 n])
        y = sfread(f, range);
        if or(size(y) <> [range(2) - range(1) + 1, channels]) | ~and(y == whole(range(1):range(2), :)) then
            error(msprintf("%s: frames %d to %d differ from the whole read", context, range(1), range(2)));
        end
    end
    assert_checkequal(sfread(f, 100), whole(1:100, :));
    // %inf as the last number is the last frame, whatever the count.
    for first = [1 5000 n]
        assert_checkequal(sfread(f, [first %inf]), whole(first:n, :));
    end
    assert_checkequal(sfread(f, %inf), whole);
    assert_checkequal(sfread(f, []), whole);
    assert_checkequal(sfread(f, [], "double"), whole);
    [y, r2, fmt2] = sfread(f, [2 3], "double");
    assert_checkequal(r2, r);
    assert_checkequal(fmt2, fmt);

    // Integer matrices: libsndfile's integer scale, exactly where the file's
    // samples are integers of at most that many bits.
    i16 = sfread(f, [], "int16");
    i32 = sfread(f, [10 12000], "int32");
    assert_checkequal([inttype(i16) inttype(i32)], [2 4]);
    assert_checkequal(size(i16), size(whole));
    assert_checkequal(size(i32), [11991 channels]);
    if or(kind == ["int8" "int16"]) then
        assert_checkequal(i16, int16(whole * 32768));
    end
    if part(kind, 1:3) == "int" then
        assert_checkequal(i32, int32(whole(10:12000, :) * 2^31));
    end
    deletefile(f);
end

// Wrong frames and types: each its report, and nothing created or changed.
f = d + "/good.wav";
sfwrite(f, 0.25 * ones(100, 2), 8000);
bytes = sound_file_bytes(f);
listing = listfiles(d);
frameCount = "; " + f + " has 100 frames.";
wrong = "sfread: Wrong value for input argument #2: ";
failures = [
    "sfread(f, 0)",            wrong + "Frame numbers start at 1, not 0" + frameCount
    "sfread(f, -3)",           wrong + "Frame numbers start at 1, not -3" + frameCount
    "sfread(f, [0 5])",        wrong + "Frame numbers start at 1, not 0" + frameCount
    "sfread(f, 2.5)",          wrong + "Frame numbers must be whole numbers, not 2.5" + frameCount
    "sfread(f, [1 %nan])",     wrong + "Frame numbers must be whole numbers, not Nan" + frameCount
    "sfread(f, [%inf 5])",     wrong + "Frame numbers must be whole numbers, not Inf" + frameCount
    "sfread(f, [%inf %inf])",  wrong + "Frame numbers must be whole numbers, not Inf" + frameCount
    "sfread(f, [-%inf 5])",    wrong + "Frame numbers must be whole numbers, not -Inf" + frameCount
    "sfread(f, [1 -%inf])",    wrong + "Frame numbers must be whole numbers, not -Inf" + frameCount
    "sfread(f, -%inf)",        wrong + "Frame numbers must be whole numbers, not -Inf" + frameCount
    "sfread(f, [0 %inf])",     wrong + "Frame numbers start at 1, not 0" + frameCount
    "sfread(f, [2.5 %inf])",   wrong + "Frame numbers must be whole numbers, not 2.5" + frameCount
    "sfread(f, [101 %inf])",   wrong + "Frame 101 is past the end" + frameCount
    "sfread(f, [7 6])",        wrong + "The range 7 to 6 ends before it starts" + frameCount
    "sfread(f, 101)",          wrong + "Frame 101 is past the end" + frameCount
    "sfread(f, [50 2^53])",    wrong + "Frame 9007199254740992 is past the end" + frameCount
    "sfread(f, [1 2 3])",      "sfread: Wrong size for input argument #2: A vector of at most 2 elements expected."
    "sfread(f, [1 2; 3 4])",   "sfread: Wrong size for input argument #2: A vector of at most 2 elements expected."
    "sfread(f, 1 + %i)",       "sfread: Wrong type for input argument #2: A real vector expected."
    "sfread(f, ""1"")",        "sfread: Wrong type for input argument #2: A real vector expected."
    "sfread(f, int32(5))",     "sfread: Wrong type for input argument #2: A real vector expected."
    "sfread(f, %t)",           "sfread: Wrong type for input argument #2: A real vector expected."
    "sfread(f, [], ""int8"")",   "sfread: Wrong value for input argument #3: ""double"", ""int16"" or ""int32"" expected."
    "sfread(f, [], ""Int16"")",  "sfread: Wrong value for input argument #3: ""double"", ""int16"" or ""int32"" expected."
    "sfread(f, [], 16)",       "sfread: Wrong type for input argument #3: A string expected."
    "sfread(f, [], [""int16"" ""int32""])", "sfread: Wrong size for input argument #3: A string expected."
    // the type is judged before the file is opened, the range after
    "sfread(""" + d + "/missing.wav"", 5)", sound_message("%s: couldn''t open file %s : %s", "sfread", d + "/missing.wav", "System error : No such file or directory.")
    "sfread(""" + d + "/missing.wav"", 5, ""int8"")", "sfread: Wrong value for input argument #3: ""double"", ""int16"" or ""int32"" expected."
];
for i = 1:size(failures, 1)
    sound_check_error(failures(i, 1), failures(i, 2), 999);
end
assert_checkequal(sound_file_bytes(f), bytes);
assert_checkequal(listfiles(d), listing);
removedir(d);
