// sfinfo against other programs' view of files they wrote (sox, Scilab's
// wavwrite), and its failures with their exact messages.

exec(get_absolute_file_path("sfinfo.sce") + "helpers/sound_checks.sci", -1);
data = getenv("SONATIL_TEST_DATA");
d = sound_fresh_dir("sfinfo");

// soxi's frame count, rate and channels; sfread's format name; the texts.
files = [
    "tone.wav"           "title"     ""
    "tone.aiff"          ""          ""
    "tone.caf"           ""          ""
    "tone.au"            ""          ""
    "tone.w64"           ""          ""
    "tone.rf64"          ""          ""
    "tone.flac"          ""          ""
    "tone.ogg"           ""          ""
    "artist.wav"         "artist"    "An artist"
    "artist.wav"         "title"     "A title"
    "comment.flac"       "comment"   "Made by sox"
    "comment.ogg"        "comment"   "Made by sox"
    "title_only.flac"    "title"     "Only a title"
];
for i = 1:size(files, 1)
    f = data + "/" + files(i, 1);
    info = sfinfo(f);
    assert_checktrue(isstruct(info));
    assert_checkequal(fieldnames(info), ["frames"; "rate"; "channels"; "sections"; "duration"; "seekable"; "format"; "texts"; ..
        "cues"; "loops"; "instrument"; "loop_info"; "broadcast"; "cart"; "channel_map"; "peak"]);
    assert_checkequal(info.frames, evstr(sound_shell("soxi -s """ + f + """")));
    assert_checkequal(info.rate, evstr(sound_shell("soxi -r """ + f + """")));
    assert_checkequal(info.channels, evstr(sound_shell("soxi -c """ + f + """")));
    assert_checkequal(info.duration, info.frames / info.rate);
    assert_checkequal(info.sections, 1);
    assert_checktrue(info.seekable);
    [y, rate, fmt] = sfread(f);
    assert_checkequal(info.format, fmt);
    assert_checkequal(size(y), [info.frames info.channels]);
    key = files(i, 2);
    if files(i, 3) <> "" then
        assert_checkequal(info.texts(key), files(i, 3));
        assert_checkequal(info.texts(key), sfgetstring(f, key));
    elseif key <> "" then
        assert_checkfalse(isfield(info.texts, key));
    end
end
// A file without texts has a texts struct without fields.
assert_checkequal(size(fieldnames(sfinfo(data + "/tone.flac").texts), "*"), 0);

// Scilab's own wavwrite, and texts set afterwards by sfsetstring.
f = d + "/wavwrite.wav";
wavwrite(0.25 * [sin((1:3000) * 0.1); cos((1:3000) * 0.1)], 22050, 16, f);
info = sfinfo(f);
assert_checkequal([info.frames info.rate info.channels], [3000 22050 2]);
assert_checkequal(info.format, "wav-int16");
assert_checktrue(sfsetstring(f, "album", "An album"));
assert_checktrue(sfsetstring(f, "date", "2026"));
info = sfinfo(f);
assert_checkequal(info.texts.album, "An album");
assert_checkequal(info.texts.date, "2026");
assert_checkfalse(isfield(info.texts, "title"));

// A file whose length libsndfile cannot tell: frames and duration unknown,
// never a failure. Which files those are is libsndfile's to say
// (sndfile-info's "unknown").
whole = d + "/whole.ogg";
sfwrite(whole, 0.5 * sin((1:441000)' * 0.05), 44100, "ogg-vorbis");
fd = mopen(whole, "rb"); bytes = mget(9000, "uc", fd); mclose(fd);
cut = d + "/cut.ogg";
fd = mopen(cut, "wb"); mput(bytes, "uc", fd); mclose(fd);
info = sfinfo(cut);
if sound_announced_frames(cut) < 0 then
    assert_checktrue(isnan(info.frames) & isnan(info.duration));
else
    assert_checkequal(info.frames, size(sfread(cut), 1));
end
assert_checkequal([info.rate info.channels], [44100 1]);

// Failures, as sfread reports them.
notSound = d + "/notes.txt";
mputl("no sound in here", notSound);
failures = [
    "sfinfo()",               "sfinfo: Wrong number of input argument(s): 1 to 2 expected."
    "sfinfo(""a"", struct(), 1)", "sfinfo: Wrong number of input argument(s): 1 to 2 expected."
    "sfinfo(""a"", ""b"")",       sound_message("%s: Wrong type for input argument #%d: A struct expected.\n", "sfinfo", 2)
    "[a, b] = sfinfo(""a"")",   "sfinfo: Wrong number of output argument(s): 1 expected."
    "sfinfo(1)",              sound_message("%s: Wrong type for input argument #%d: A string expected.\n", "sfinfo", 1)
    "sfinfo([""a"" ""b""])",      sound_message("%s: Wrong size for input argument #%d: A string expected.\n", "sfinfo", 1)
    "sfinfo(""" + d + "/missing.wav"")", sound_message("%s: couldn''t open file %s : %s", "sfinfo", d + "/missing.wav", "System error : No such file or directory.")
    "sfinfo(""" + notSound + """)", sound_message("%s: couldn''t open file %s : %s", "sfinfo", notSound, "Format not recognised.")
];
for i = 1:size(failures, 1)
    if strindex(failures(i, 2), "Wrong number") == [] then
        sound_check_error(failures(i, 1), failures(i, 2), 999);
    else
        sound_check_error(failures(i, 1), failures(i, 2));
    end
end
// sfinfo reads no sample: a file it describes is left as it was.
before = mgeti(fileinfo(f)(1), "uc", mopen(f, "rb"));
mclose("all");
sfinfo(f);
after = mgeti(fileinfo(f)(1), "uc", mopen(f, "rb"));
mclose("all");
assert_checkequal(after, before);
removedir(d);
