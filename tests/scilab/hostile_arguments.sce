// Odd arguments for all seven commands: every kind of Scilab value in every
// position, wrong counts of arguments, odd rates and odd file names. Each call gets its report or does
// its work; no call creates or changes a file that it should not.

exec(get_absolute_file_path("hostile_arguments.sce") + "helpers/sound_checks.sci", -1);
d = sound_fresh_dir("hostile_arguments");


function f(), endfunction

// A value of every kind, as the instruction that makes it, with how the
// host's checks see it: its kind and whether it is one by one.
values = [
    // expression                 kind       1 x 1
    "1",                          "double",  "yes"
    "[1 2; 3 4]",                 "double",  "no"
    "1 + %i",                     "complex", "yes"
    "[1 + %i, 2]",                "complex", "no"
    "int8(1)",                    "integer", "yes"
    "int16(1)",                   "int16",   "yes"
    "int32([1 2])",               "int32",   "no"
    "int64(1)",                   "integer", "yes"
    "uint8(1)",                   "integer", "yes"
    "uint16(1)",                  "integer", "yes"
    "uint32(1)",                  "integer", "yes"
    "uint64([1; 2])",             "integer", "no"
    "%t",                         "boolean", "yes"
    "[%t %f]",                    "boolean", "no"
    "[""a"" ""b""]",              "string",  "no"
    "[""a""; ""b""]",             "string",  "no"
    "[""a"" ""b""; ""c"" ""d""]", "string",  "no"
    "[]",                         "empty",   "no"
    "list(1)",                    "list",    "no"
    "list(""a"")",                "list",    "no"
    "struct(""a"", 1)",           "struct",  "no"
    "f",                          "function", "no"
    "sin",                        "function", "no"
    "%s",                         "polynomial", "yes"
    "sparse(1)",                  "sparse",  "yes"
];

good = d + "/good.wav";
sfwrite(good, [0.5 0.25; -0.5 -0.25; 0 0], 8000);
sfsetstring(good, "title", "Kept");
goodBytes = sound_file_bytes(good);
target = d + "/target.wav";  // must never come to exist in the type table

typeMessage = "%s: Wrong type for input argument #%d: A string expected.\n";
sizeMessage = "%s: Wrong size for input argument #%d: A string expected.\n";

for i = 1:size(values, 1)
    v = values(i, 1);
    kind = values(i, 2);
    single = values(i, 3) == "yes";

    // No input at all is taken by these two.
    sound_check_error("sfversion(" + v + ")", "sfversion: Wrong number of input argument(s): 0 expected.", 77);
    sound_check_error("sfsupportedformat(" + v + ")", "sfsupportedformat: Wrong number of input argument(s): 0 expected.", 77);

    // Text inputs: the type is judged before the size.
    if kind <> "string" then
        textReport = typeMessage;
    else
        textReport = sizeMessage;
    end
    sound_check_error("sfread(" + v + ")", sound_message(textReport, "sfread", 1), 999);
    sound_check_error("sfinfo(" + v + ")", sound_message(textReport, "sfinfo", 1), 999);
    sound_check_error("sfgetstring(" + v + ")", sound_message(textReport, "sfgetstring", 1), 999);
    sound_check_error("sfgetstring(good, " + v + ")", sound_message(textReport, "sfgetstring", 2), 999);
    sound_check_error("sfsetstring(" + v + ", ""title"", ""x"")", sound_message(textReport, "sfsetstring", 1), 999);
    sound_check_error("sfsetstring(good, " + v + ", ""x"")", sound_message(textReport, "sfsetstring", 2), 999);
    sound_check_error("sfsetstring(good, ""title"", " + v + ")", sound_message(textReport, "sfsetstring", 3), 999);
    assert_checkequal(sound_file_bytes(good), goodBytes);

    // sfwrite judges the size first, then the type, from the last argument to the first.
    if ~single then
        nameReport = sizeMessage;
    elseif kind <> "string" then
        nameReport = typeMessage;
    end
    sound_check_error("sfwrite(target, [0.5; -0.5], 8000, " + v + ")", sound_message(nameReport, "sfwrite", 4), 999);
    sound_check_error("sfwrite(" + v + ", [0.5; -0.5])", sound_message(nameReport, "sfwrite", 1), 999);
    if kind <> "double" then
        if single then
            rateReport = "%s: Wrong type for input argument #%d: A double expected.\n";
        else
            rateReport = "%s: Wrong size for input argument #%d: A scalar expected.\n";
        end
        sound_check_error("sfwrite(target, [0.5; -0.5], " + v + ")", sound_message(rateReport, "sfwrite", 3), 999);
        if and(kind <> ["empty" "int16" "int32"]) then
            sound_check_error("sfwrite(target, " + v + ")", ..
                sound_message("%s: Wrong type for input argument #%d: A double, int16 or int32 matrix expected.\n", "sfwrite", 2), 999);
        end
    end
    // The options: a struct, whose fields must be known ones.
    if kind == "struct" then
        optionsReport = "%s: Wrong value for input argument #%d: Unknown field a.\n";
    else
        optionsReport = "%s: Wrong type for input argument #%d: A struct expected.\n";
    end
    sound_check_error("sfwrite(target, [0.5; -0.5], 8000, ""wav-int16"", " + v + ")", sound_message(optionsReport, "sfwrite", 5), 999);
    assert_checkfalse(isfile(target));
end

// Wrong counts of arguments: Scilab's own reports, 77 for the inputs and 78
// for the outputs, before anything else is looked at. An output asked of
// sfwrite, which gives none, is refused by Scilab after the call, with 999:
// only then is the file written.
counts = [
    // instruction                                            number  message
    "sfread()",                                                "77",  "sfread: Wrong number of input argument(s): 1 to 4 expected."
    "sfread(good, 1, ""double"", struct(), 5)",                "77",  "sfread: Wrong number of input argument(s): 1 to 4 expected."
    "[a, b, c, e] = sfread(good)",                             "78",  "sfread: Wrong number of output argument(s): 1 to 3 expected."
    "sfinfo()",                                                "77",  "sfinfo: Wrong number of input argument(s): 1 to 2 expected."
    "sfinfo(good, struct(), 3)",                               "77",  "sfinfo: Wrong number of input argument(s): 1 to 2 expected."
    "[a, b] = sfinfo(good)",                                   "78",  "sfinfo: Wrong number of output argument(s): 1 expected."
    "sfwrite(target)",                                         "77",  "sfwrite: Wrong number of input argument(s): 2 to 5 expected."
    "sfwrite(target, [0.5; -0.5], 8000, ""wav-int16"", struct(), 1)", "77", "sfwrite: Wrong number of input argument(s): 2 to 5 expected."
    "[a, b] = sfwrite(target, [0.5; -0.5])",                   "78",  "sfwrite: Wrong number of output argument(s): 1 expected."
    "sfgetstring()",                                           "77",  "sfgetstring: Wrong number of input argument(s): 1 to 2 expected."
    "sfgetstring(good, ""title"", 3)",                         "77",  "sfgetstring: Wrong number of input argument(s): 1 to 2 expected."
    "[a, b, c] = sfgetstring(good)",                           "78",  "sfgetstring: Wrong number of output argument(s): 1 to 2 expected."
    "sfsetstring(good, ""title"")",                            "77",  "sfsetstring: Wrong number of input argument(s): 3 expected."
    "sfsetstring(good, ""title"", ""x"", 4)",                  "77",  "sfsetstring: Wrong number of input argument(s): 3 expected."
    "[a, b] = sfsetstring(good, ""title"", ""x"")",            "78",  "sfsetstring: Wrong number of output argument(s): 0 to 1 expected."
    "[a, b, c] = sfsupportedformat()",                         "78",  "sfsupportedformat: Wrong number of output argument(s): 1 to 2 expected."
    "[a, b] = sfversion()",                                    "78",  "sfversion: Wrong number of output argument(s): 1 expected."
];
for i = 1:size(counts, 1)
    sound_check_error(counts(i, 1), counts(i, 3), strtod(counts(i, 2)));
    assert_checkfalse(isfile(target));
end
assert_checkequal(sound_file_bytes(good), goodBytes);
sound_check_error("r = sfwrite(target, [0.5; -0.5])", "sfwrite: Wrong number of output argument(s): 0 expected.", 999);
assert_checkequal(sfread(target), [0.5; -0.5]);
deletefile(target);

// int16 and int32 matrices are samples: a single one is a file of one frame,
// a row is refused for its shape.
sfwrite(target, int16(1));
assert_checkequal(sfread(target, [], "int16"), int16(1));
deletefile(target);
sound_check_error("sfwrite(target, int32([1 2]))", ..
    sound_message("%s: Wrong value for input argument #%d:\nAudio data should have one column per channel, but supplied data has %d rows and %d columns.\n", "sfwrite", 2, 1, 2), 999);
assert_checkfalse(isfile(target));

// An empty matrix passes as samples; libsndfile refuses its 0 channels, before any file exists.
sound_check_error("sfwrite(target, [])", sound_message("%s: Couldn''t open file: %s", "sfwrite", "Format not recognised."), 999);
assert_checkfalse(isfile(target));

// Rates that are no 32-bit count of frames per second, each refused with
// the value the caller gave, and no file.
rates = [
    "%nan",       "Nan"
    "%inf",       "Inf"
    "-%inf",      "-Inf"
    "2^31",       "2147483648"
    "2^32 + 8000", "4294975296"
    "-2^31 - 1",  "-2147483649"
    "1e300",      "1e+300"
    "-1e300",     "-1e+300"
    "0.5",        "0"
    "-0",         "0"
    "-3.7",       "-3"
];
for i = 1:size(rates, 1)
    sound_check_error("sfwrite(target, [0.5; -0.5], " + rates(i, 1) + ")", ..
        "sfwrite: Wrong value for input argument #3: Bad sample rate : " + rates(i, 2) + ".", 999);
    assert_checkfalse(isfile(target));
end
// The largest rate a file can hold is written and read back.
sfwrite(target, [0.5; -0.5], 2^31 - 0.5);
[y, rate] = sfread(target);
assert_checkequal(rate, 2^31 - 1);
deletefile(target);

// File names pass to the file system unchanged but for Scilab's own aliases
// (sound_names.sce): nothing in them is expanded by a shell, nothing runs,
// and every command finds the file by the same name.
x = [0.5 0.25; -0.5 -0.25; 0 0];
here = pwd();
cd(d);
names = [
    "with spaces.wav"
    "it''s.wav"
    "dou""ble.wav"
    "$(touch expanded).wav"
    "`touch expanded`.wav"
    "-leading-dash.wav"
    "new" + ascii(10) + "line.wav"
    "tab" + ascii(9) + "stop.wav"
    "semi;colon|pipe&.wav"
    "%s%n%d.wav"
    "stéréo ♪ Ωmega.wav"
];
for i = 1:size(names, 1)
    n = names(i);
    sfwrite(n, x, 8000);
    assert_checkequal(sfread(n), x);
    assert_checkequal(sfread(d + "/" + n), x);
    assert_checkequal(sfinfo(n).frames, size(x, 1));
    assert_checktrue(sfsetstring(n, "title", n));
    assert_checkequal(sfgetstring(n, "title"), n);
    [keys, texts] = sfgetstring(n);
    assert_checkequal(texts(1), n);
end
assert_checkfalse(isfile("expanded"));
assert_checkequal(size(listfiles("*.wav"), "*"), size(names, 1) + 1);
cd(here);

// The empty name, names too long for the file system, directories and files
// that are no sound: each an open failure, and nothing is created.
longPart = d + "/" + strcat(repmat("n", 1, 300)) + ".wav";
longPath = d + "/" + strcat(repmat("p/", 1, 3000)) + "x.wav";
notSound = d + "/notes.txt";
mputl("no sound in here", notSound);
opens = [
    // name,    sfread/sfgetstring/sfsetstring reason,     sfwrite reason
    "",         "System error : No such file or directory.", "System error : No such file or directory."
    longPart,   "System error : File name too long.",         "System error : File name too long."
    d,          "A directory, not a regular file.",           "System error : Is a directory."
    notSound,   "Format not recognised.",                     ""
    "/dev/null", "A character device, not a regular file.",   ""
];
for i = 1:size(opens, 1)
    n = opens(i, 1);
    q = strsubst(n, """", """""");
    sound_check_error("sfread(""" + q + """)", sound_message("%s: couldn''t open file %s : %s", "sfread", n, opens(i, 2)), 999);
    sound_check_error("sfinfo(""" + q + """)", sound_message("%s: couldn''t open file %s : %s", "sfinfo", n, opens(i, 2)), 999);
    sound_check_error("sfgetstring(""" + q + """)", sound_message("%s: could not open file %s : %s", "sfgetstring", n, opens(i, 2)), 999);
    sound_check_error("sfgetstring(""" + q + """, ""title"")", sound_message("%s: could not open file %s : %s", "sfgetstring", n, opens(i, 2)), 999);
    sound_check_error("sfsetstring(""" + q + """, ""title"", ""t"")", sound_message("%s: could not open file %s : %s", "sfsetstring", n, opens(i, 2)), 999);
    if opens(i, 3) <> "" then
        sound_check_error("sfwrite(""" + q + """, x)", sound_message("%s: Couldn''t open file: %s", "sfwrite", opens(i, 3)), 999);
    end
end
// A path of 6000 bytes: Scilab cuts a message at 4 KB, so only its start is compared.
sound_check_error("sfwrite(longPath, x)", sound_message("%s: Couldn''t open file: %s", "sfwrite", "System error : File name too long."), 999);
for instruction = ["sfread(longPath)", "sfinfo(longPath)", "sfgetstring(longPath)", "sfgetstring(longPath, ""title"")", "sfsetstring(longPath, ""title"", ""t"")"]
    assert_checkequal(execstr(instruction, "errcatch"), 999);
    message = sound_joined(lasterror());
    assert_checkequal(strindex(message, "open file " + d + "/p/p/p/"), strindex(message, "open file "));
end
assert_checkfalse(isfile(longPart));
assert_checkequal(mgetl(notSound), "no sound in here");
assert_checkequal(size(listfiles(d), "*"), size(names, 1) + 2);  // and good.wav, notes.txt

// A file its owner may not read: tests/unprivileged/, run as another user.

// Texts far longer than a file holds: libsndfile keeps at most a part of
// them, so the answer is false, and the samples stay as they were.
long = d + "/long-text.wav";
sfwrite(long, x, 8000);
for n = [5000, 1000000]
    assert_checkfalse(sfsetstring(long, "comment", strcat(repmat("x", 1, n))));
    assert_checkequal(sfread(long), x);
end

// Samples far past full scale saturate in every integer subtype, and NaN is
// stored as negative full scale. libsndfile's mu-law and A-law encoders ignore
// clipping and would read outside their tables (A-law stored NaN as -0.168),
// and crash on 1e10; LAME aborts the process on NaN, infinities and 1e10.
beyond = [1e10; -1e300; 1.5; -1.5; %inf; -%inf; %nan; 0.25];
saturated = [1; -1; 1; -1; 1; -1; -1; 0.25];
for fmt = ["au-ulaw", "wav-ulaw", "aiff-ulaw", "au-alaw", "wav-alaw", "caf-alaw", "mpeg-layer3", "wav-int16"]
    extension = part(fmt, 1:strindex(fmt, "-") - 1);
    sfwrite(d + "/beyond." + extension, beyond, 8000, fmt);
    sfwrite(d + "/saturated." + extension, saturated, 8000, fmt);
    assert_checkequal(sfread(d + "/beyond." + extension), sfread(d + "/saturated." + extension));
    deletefile(d + "/beyond." + extension);
    deletefile(d + "/saturated." + extension);
end

// After all of this the commands still work, on the file that was never to change.
assert_checkequal(sfread(good), x);
assert_checkequal(sfgetstring(good, "title"), "Kept");
assert_checkequal(sfinfo(good).texts.title, "Kept");
assert_checkequal(sound_file_bytes(good), goodBytes);
removedir(d);
