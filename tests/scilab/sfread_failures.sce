// Every failure of sfread that a Scilab user can reach, with its exact
// message, in the order the command tests them.

exec(get_absolute_file_path("sfread_failures.sce") + "helpers/sound_checks.sci", -1);
d = sound_fresh_dir("sfread_failures");

good = d + "/good.wav";
sfwrite(good, [0.5; -0.5], 8000);
notSound = d + "/not-sound.txt";
mputl("not a sound file", notSound);
tooLong = d + "/too-long.wav";
sound_sparse_wav(tooLong, 1, 2^31 + 100);     // 101 frames more than a matrix has rows
tooMany = d + "/too-many-samples.wav";
sound_sparse_wav(tooMany, 2, 2^30 + 16);      // rows fit, rows x columns do not
tooManyReport = "%s: Can not read %s: %s frames of %d channels are more samples than the %d elements of a matrix, of any type; read it in ranges of at most %s frames.\n";
// A truncated Ogg file. libsndfile 1.2.0 cannot tell its length, 1.2.2 counts
// the frames it can decode: sndfile-info says what this libsndfile does.
wholeOgg = d + "/whole.ogg";
sfwrite(wholeOgg, 0.5 * sin((1:441000)' * 0.05), 44100, "ogg-vorbis");
fd = mopen(wholeOgg, "rb"); bytes = mget(9000, "uc", fd); mclose(fd);
truncatedOgg = d + "/truncated.ogg";
fd = mopen(truncatedOgg, "wb"); mput(bytes, "uc", fd); mclose(fd);
truncatedFrames = sound_announced_frames(truncatedOgg);

failures = [
    // instruction, message (format text as the command gives it, then its values)
    "[a, b, c, d] = sfread(""" + good + """)", "sfread: Wrong number of output argument(s): 1 to 3 expected."
    "[a, b, c, d] = sfread()",                 "sfread: Wrong number of output argument(s): 1 to 3 expected."
    "sfread()",                                "sfread: Wrong number of input argument(s): 1 to 4 expected."
    "sfread(""" + good + """, [], ""double"", struct(), 1)", "sfread: Wrong number of input argument(s): 1 to 4 expected."
    "sfread(""" + good + """, [], ""double"", 1)", sound_message("%s: Wrong type for input argument #%d: A struct expected.\n", "sfread", 4)
    "sfread(1)",          sound_message("%s: Wrong type for input argument #%d: A string expected.\n", "sfread", 1)
    "sfread([1 2])",      sound_message("%s: Wrong type for input argument #%d: A string expected.\n", "sfread", 1)
    "sfread(%t)",         sound_message("%s: Wrong type for input argument #%d: A string expected.\n", "sfread", 1)
    "sfread([""a"" ""b""])", sound_message("%s: Wrong size for input argument #%d: A string expected.\n", "sfread", 1)
    "sfread([""a""; ""b""])", sound_message("%s: Wrong size for input argument #%d: A string expected.\n", "sfread", 1)
    "sfread(""" + d + "/missing.wav"")", sound_message("%s: couldn''t open file %s : %s", "sfread", d + "/missing.wav", "System error : No such file or directory.")
    "sfread(""" + notSound + """)", sound_message("%s: couldn''t open file %s : %s", "sfread", notSound, "Format not recognised.")
    "sfread(""" + d + """)", sound_message("%s: couldn''t open file %s : %s", "sfread", d, "A directory, not a regular file.")
    "sfread(""" + tooLong + """)", sound_message("%s: Can not read file %s: it has %s frames, more than the %d rows of a matrix.\n", "sfread", tooLong, "2147483748", 2147483647)
    "sfread(""" + tooLong + """, [1 2^31])", sound_message("%s: Can not read frames 1 to %s of file %s: %s frames, more than the %d rows of a matrix; the file has %s frames.\n", "sfread", "2147483648", tooLong, "2147483648", 2147483647, "2147483748")
    "sfread(""" + tooLong + """, 2^31 + 100, ""int16"")", sound_message("%s: Can not read frames 1 to %s of file %s: %s frames, more than the %d rows of a matrix; the file has %s frames.\n", "sfread", "2147483748", tooLong, "2147483748", 2147483647, "2147483748")
    "sfread(""" + tooMany + """)", sound_message(tooManyReport, "sfread", "file " + tooMany, "1073741840", 2, 2147483647, "1073741823")
    "sfread(""" + tooMany + """, [], ""int16"")", sound_message(tooManyReport, "sfread", "file " + tooMany, "1073741840", 2, 2147483647, "1073741823")
    "sfread(""" + tooMany + """, [17 2^30 + 16], ""int32"")", sound_message(tooManyReport, "sfread", "frames 17 to 1073741840 of file " + tooMany, "1073741824", 2, 2147483647, "1073741823")
];

for i = 1:size(failures, 1)
    if strindex(failures(i, 2), "sfread: Wrong number") == [] then
        sound_check_error(failures(i, 1), failures(i, 2), 999);
    else
        sound_check_error(failures(i, 1), failures(i, 2));  // the host's own report
    end
end

// A truncated Ogg file: the frames libsndfile announces where it tells its
// length, else as many as it decodes; the whole file's first samples.
[y, rate, fmt] = sfread(truncatedOgg);
n = size(y, 1);
if truncatedFrames >= 0 then
    assert_checkequal(n, truncatedFrames);
end
assert_checktrue(n > 0 & n < 441000 & size(y, 2) == 1);
assert_checkequal([string(rate) fmt], ["44100" "ogg-vorbis"]);
whole = sfread(wholeOgg);
assert_checkequal(y, whole(1:n));

// Nothing is handed back after a failure.
clear y;
execstr("y = sfread(""" + d + "/missing.wav"")", "errcatch");
errclear();  // Scilab 2024 would exit with the caught error's number
assert_checkfalse(exists("y") == 1);

// The file is still usable after all this: nothing stayed open.
assert_checkequal(sfread(good), [0.5; -0.5]);
removedir(d);
