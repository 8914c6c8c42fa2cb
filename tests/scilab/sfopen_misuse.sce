// Every bad use of a handle, and of sfopen's arguments, with its exact
// message: afterwards the handle stands where it stood and its file is as
// it was. The commands' path forms keep their answers for anything that is
// no handle.

exec(get_absolute_file_path("sfopen_misuse.sce") + "helpers/sound_checks.sci", -1);
d = sound_fresh_dir("sfopen_misuse");

f = d + "/take.wav";
sfwrite(f, 0.25 * ones(100, 2), 8000);
fileBytes = sound_file_bytes(f);
r = sfopen(f);
sfread(r, 10);
w = sfopen(d + "/out.wav", "w", 8000, 2);
sfwrite(w, 0.5 * ones(5, 2));
a = sfopen(d + "/more.wav", "w", 8000, 1);
sfclose(a);
a = sfopen(d + "/more.wav", "a");
closed = sfopen(f);
copied = closed;
sfclose(closed);

arg1 = "Wrong value for input argument #1: ";
isClosed = arg1 + "The sound file handle is closed.";
readHandle = arg1 + "The sound file handle of " + f + " is open for reading (""r""): ";
writeHandle = arg1 + "The sound file handle of " + d + "/out.wav is open for writing (""w""): ";
appendHandle = arg1 + "The sound file handle of " + d + "/more.wav is open for appending (""a""): ";
frames = "; " + f + " has 100 frames.";
failures = [
    // a closed handle, and a copy of it, in every command
    "sfread(closed)",              "sfread: " + isClosed
    "sfread(copied, 5)",           "sfread: " + isClosed
    "sfwrite(closed, [1 1])",      "sfwrite: " + isClosed
    "sfinfo(copied)",              "sfinfo: " + isClosed
    "sfseek(closed, 1)",           "sfseek: " + isClosed
    "sftell(copied)",              "sftell: " + isClosed
    "sfclose(closed)",             "sfclose: " + isClosed
    "sfclose(copied)",             "sfclose: " + isClosed
    // a handle of another mode
    "sfwrite(r, [1 1])",           "sfwrite: " + readHandle + "it cannot be written to."
    "sfread(w)",                   "sfread: " + writeHandle + "it cannot be read from."
    "sfread(a, 1)",                "sfread: " + appendHandle + "it cannot be read from."
    "sfseek(w, 1)",                "sfseek: " + writeHandle + "writes always go at the end."
    "sfseek(a, 1)",                "sfseek: " + appendHandle + "writes always go at the end."
    // blocks of the wrong shape or type
    "sfwrite(w, [1 1 1])",         "sfwrite: Wrong size for input argument #2: 2 columns expected, one for each channel of " + d + "/out.wav, not 3."
    "sfwrite(w, ones(4, 1))",      "sfwrite: Wrong size for input argument #2: 2 columns expected, one for each channel of " + d + "/out.wav, not 1."
    "sfwrite(a, [0.5 0.5])",       "sfwrite: Wrong size for input argument #2: 1 columns expected, one for each channel of " + d + "/more.wav, not 2."
    "sfwrite(w, ""x"")",           "sfwrite: Wrong type for input argument #2: A double, int16 or int32 matrix expected."
    "sfwrite(w, int8([1 1]))",     "sfwrite: Wrong type for input argument #2: A double, int16 or int32 matrix expected."
    "sfwrite(w, [1 1], 8000)",     "sfwrite: Wrong number of input argument(s): 2 expected."
    // frames to read, and seeks outside the file
    "sfread(r, -1)",               "sfread: Wrong value for input argument #2: A whole number of frames from 0 expected, not -1."
    "sfread(r, 2.5)",              "sfread: Wrong value for input argument #2: A whole number of frames from 0 expected, not 2.5."
    "sfread(r, %nan)",             "sfread: Wrong value for input argument #2: A whole number of frames from 0 expected, not Nan."
    "sfread(r, -%inf)",            "sfread: Wrong value for input argument #2: A whole number of frames from 0 expected, not -Inf."
    "sfread(r, [%inf %inf])",      "sfread: Wrong size for input argument #2: A scalar or [] expected."
    "sfread(r, [1 2])",            "sfread: Wrong size for input argument #2: A scalar or [] expected."
    "sfread(r, ""5"")",            "sfread: Wrong type for input argument #2: A double expected."
    "sfread(r, 5, ""int8"")",      "sfread: Wrong value for input argument #3: ""double"", ""int16"" or ""int32"" expected."
    "sfread(r, 5, 16)",            "sfread: Wrong type for input argument #3: A string expected."
    "sfseek(r, 0)",                "sfseek: Wrong value for input argument #2: Frame numbers start at 1, not 0" + frames
    "sfseek(r, -4)",               "sfseek: Wrong value for input argument #2: Frame numbers start at 1, not -4" + frames
    "sfseek(r, 1.5)",              "sfseek: Wrong value for input argument #2: Frame numbers must be whole numbers, not 1.5" + frames
    "sfseek(r, %inf)",             "sfseek: Wrong value for input argument #2: Frame numbers must be whole numbers, not Inf" + frames
    "sfseek(r, 102)",              "sfseek: Wrong value for input argument #2: Frame 102 is past the end" + frames
    "sfseek(r, [1 2])",            "sfseek: Wrong size for input argument #2: A scalar expected."
    "sfseek(r, ""1"")",            "sfseek: Wrong type for input argument #2: A double expected."
    "sfseek(r)",                   "sfseek: Wrong number of input argument(s): 2 expected."
    "sftell(r, 1)",                "sftell: Wrong number of input argument(s): 1 expected."
    "sfclose(1)",                  "sfclose: Wrong type for input argument #1: A sound file handle or ""all"" expected."
    "sfclose(""every"")",          "sfclose: Wrong value for input argument #1: A sound file handle or ""all"" expected."
    "sfinfo(r, 1)",                "sfinfo: Wrong number of input argument(s): 1 expected."
];
// Argument counts are error 77, as Scilab's own checks report them.
function n = error_number(message)
    n = 999;
    if strindex(message, "Wrong number of") <> [] then
        n = 77;
    end
endfunction
for i = 1:size(failures, 1)
    sound_check_error(failures(i, 1), failures(i, 2), error_number(failures(i, 2)));
    assert_checkequal([sftell(r) sftell(w) sftell(a)], [11 6 1]);
end
assert_checkequal(sound_file_bytes(f), fileBytes);
assert_checkequal(sfread(r, 3), sfread(f, [11 13]));

// A write or append handle keeps other writers and appenders away from its
// file; reading it is fine.
sound_check_error("sfopen(d + ""/out.wav"", ""a"")", ..
    sound_message("%s: Can not open %s for %s: another sound file handle writes to it.\n", "sfopen", d + "/out.wav", "appending"), 999);
sound_check_error("sfopen(d + ""/more.wav"", ""w"", 8000, 1)", ..
    sound_message("%s: Can not open %s for %s: another sound file handle writes to it.\n", "sfopen", d + "/more.wav", "writing"), 999);
peek = sfopen(d + "/out.wav");
assert_checkequal(sfread(peek), 0.5 * ones(5, 2));
sfclose(peek);
// Nor do the commands that change or replace a file touch one a handle
// writes, by its name or a link's: the recording goes on.
unix_g("ln -s out.wav " + d + "/link.wav");
busy = "a sound file handle writes to it; close it with sfclose first";
for name = d + ["/out.wav", "/link.wav", "/more.wav"]
    edits = [
        "sfsetstring(name, ""title"", ""t"")", sound_message("%s: %s: %s; the file is unchanged.", "sfsetstring", name, busy)
        "sfsetinfo(name, struct(""title"", ""t""))", sound_message("%s: %s: %s; the file is unchanged.", "sfsetinfo", name, busy)
        "sfwrite(name, 0.1 * ones(4, 2), 8000)", "sfwrite: Couldn''t replace file: A sound file handle writes to it; close it with sfclose first. The file is unchanged."
    ];
    for i = 1:size(edits, 1)
        sound_check_error(edits(i, 1), edits(i, 2), 999);
    end
end
sfwrite(w, 0.25 * ones(3, 2));
sfclose(w);
assert_checkequal(sfread(d + "/out.wav"), [0.5 * ones(5, 2); 0.25 * ones(3, 2)]);
assert_checktrue(sfsetstring(d + "/link.wav", "title", "Closed"));
sfclose("all");
sound_check_error("sfread(r)", "sfread: " + isClosed, 999);

// sfopen's arguments: each checked before the file is touched, in order.
g = d + "/new.wav";
opens = [
    "sfopen()",                            "sfopen: Wrong number of input argument(s): 1 to 6 expected."
    "[a, b] = sfopen(f)",                  "sfopen: Wrong number of output argument(s): 1 expected."
    "sfopen(1)",                           "sfopen: Wrong type for input argument #1: A string expected."
    "sfopen([f f])",                       "sfopen: Wrong size for input argument #1: A string expected."
    "sfopen(f, ""x"")",                    "sfopen: Wrong value for input argument #2: ""r"", ""w"" or ""a"" expected."
    "sfopen(f, ""R"")",                    "sfopen: Wrong value for input argument #2: ""r"", ""w"" or ""a"" expected."
    "sfopen(f, 1)",                        "sfopen: Wrong type for input argument #2: A string expected."
    "sfopen(f, ""r"", 8000)",              "sfopen: Wrong type for input argument #3: A struct expected."
    "sfopen(f, ""r"", struct(), 2)",       "sfopen: Wrong number of input argument(s): 1 to 3 expected with mode ""r""."
    "sfopen(f, ""a"", 8000, 2)",           "sfopen: Wrong number of input argument(s): 2 expected with mode ""a""."
    "sfopen(f, ""a"", struct(""format"", ""raw-int16""))", "sfopen: Wrong number of input argument(s): mode ""a"" takes no options: it appends to a file in the format its header gives, and a headerless file has none."
    "sfopen(g, ""w"")",                    "sfopen: Wrong number of input argument(s): 4 to 6 expected with mode ""w""."
    "sfopen(g, ""w"", 8000)",              "sfopen: Wrong number of input argument(s): 4 to 6 expected with mode ""w""."
    "sfopen(g, ""w"", ""8000"", 2)",       "sfopen: Wrong type for input argument #3: A double expected."
    "sfopen(g, ""w"", 0.5, 2)",            "sfopen: Wrong value for input argument #3: Bad sample rate : 0."
    "sfopen(g, ""w"", %nan, 2)",           "sfopen: Wrong value for input argument #3: Bad sample rate : Nan."
    "sfopen(g, ""w"", 8000, 0)",           "sfopen: Wrong value for input argument #4: A positive whole number of channels expected, not 0."
    "sfopen(g, ""w"", 8000, 1.5)",         "sfopen: Wrong value for input argument #4: A positive whole number of channels expected, not 1.5."
    "sfopen(g, ""w"", 8000, -2)",          "sfopen: Wrong value for input argument #4: A positive whole number of channels expected, not -2."
    "sfopen(g, ""w"", 8000, [1 2])",       "sfopen: Wrong size for input argument #4: A scalar expected."
    "sfopen(g, ""w"", 8000, 2, ""wav-int12"")", "sfopen: Wrong value for input argument #5: Bad format wav-int12."
    "sfopen(g, ""w"", 8000, 2, 5)",        "sfopen: Wrong type for input argument #5: A string expected."
    "sfopen(g, ""w"", 8000, 2, ""wav-int16"", 1)", "sfopen: Wrong type for input argument #6: A struct expected."
    "sfopen(g, ""w"", 8000, 2, ""wav-int16"", struct(""tempo"", 1))", "sfopen: Wrong value for input argument #6: Unknown field tempo."
    "sfopen(g, ""w"", 8000, 2, ""wav-int16"", struct(""title"", 1))", "sfopen: Wrong type for input argument #6: Field title: A string expected."
    "sfopen(g, ""w"", 8000, 2, ""flac-int16"", struct(""compression"", 2))", "sfopen: Wrong value for input argument #6: Field compression: A number from 0 to 1 expected."
    "sfopen(g, ""w"", 8000, 2, ""wav-int16"", struct(""license"", ""Free""))", "sfopen: Wrong value for input argument #6: Field license: libsndfile would not store it in wav-int16."
    "sfopen(g, ""w"", 8000, 2, ""wav-int16"", struct(""bitrate_mode"", ""variable""))", "sfopen: Wrong value for input argument #6: Field bitrate_mode: libsndfile refuses it for wav-int16."
    "sfopen(g, ""w"", 8000, 2, ""wav-int16"", struct(""title"", ""t"", ""cues"", 100))", "sfopen: Wrong value for input argument #6: Field cues: a struct as sfinfo gives it, or [], expected."
    "sfopen(g, ""w"", 8000, 3, ""wav-ima_adpcm"")", "sfopen: Couldn''t open file: Format not recognised."
    "sfopen(d + ""/none/x.wav"", ""w"", 8000, 2)", "sfopen: Couldn''t open file: System error : No such file or directory."
    "sfopen(d + ""/missing.wav"")",       sound_message("%s: couldn''t open file %s : %s", "sfopen", d + "/missing.wav", "System error : No such file or directory.")
    "sfopen(d + ""/missing.wav"", ""a"")", sound_message("%s: couldn''t open file %s : %s", "sfopen", d + "/missing.wav", "System error : No such file or directory.")
];
for i = 1:size(opens, 1)
    ierr = execstr(opens(i, 1), "errcatch");
    assert_checktrue(ierr <> 0);
    assert_checkequal(sound_joined(lasterror()), sound_joined(opens(i, 2)));
    assert_checkfalse(isfile(g));
end
// A refused write leaves an existing file as it was.
sound_check_error("sfopen(f, ""w"", 8000, 2, ""wav-int16"", struct(""license"", ""Free""))", ..
    "sfopen: Wrong value for input argument #6: Field license: libsndfile would not store it in wav-int16.", 999);
assert_checkequal(sound_file_bytes(f), fileBytes);

// No more handles than the table holds; closing one makes room.
handles = list();
for k = 1:256
    handles($ + 1) = sfopen(f);
end
sound_check_error("sfopen(f)", "sfopen: Too many sound file handles: 256 are open; close some with sfclose.", 999);
sound_check_error("sfopen(g, ""w"", 8000, 2)", "sfopen: Too many sound file handles: 256 are open; close some with sfclose.", 999);
assert_checkfalse(isfile(g));
sfclose(handles(17));
h = sfopen(f);
assert_checkequal(sfread(h, 2), sfread(f, 2));
sfclose("all");
sfclose("all");  // nothing open: nothing to do

// Anything that is no handle goes the path forms' way, with their messages.
other = mlist(["other" "id"], 1);
sound_check_error("sfread(other)", "sfread: Wrong type for input argument #1: A string expected.", 999);
sound_check_error("sfinfo(other)", "sfinfo: Wrong type for input argument #1: A string expected.", 999);
sound_check_error("sfwrite(other, [1; 1])", "sfwrite: Wrong size for input argument #1: A string expected.", 999);
sound_check_error("sfread(1)", "sfread: Wrong type for input argument #1: A string expected.", 999);
// A forged handle names no open file.
forged = mlist(["sfhandle" "id" "path" "mode"], 12345, f, "r");
sound_check_error("sfread(forged)", "sfread: " + isClosed, 999);
sound_check_error("sfread(mlist([""sfhandle""]))", "sfread: " + isClosed, 999);
sound_check_error("sfread(mlist([""sfhandle"" ""id""], ""1""))", "sfread: " + isClosed, 999);
removedir(d);
