// File names reach the file system unchanged: non-ASCII characters as their
// UTF-8 bytes, and nothing expanded or interpreted.

exec(get_absolute_file_path("sound_names.sce") + "helpers/sound_checks.sci", -1);
d = sound_fresh_dir("sound_names");

x = [0.5 -0.5; 0.25 -0.25; 0 0.125];
names = ["stéréo ♪.wav" "日本語.flac" "Ünïcödé – ñ.aiff" "100%s %d %n.wav" "~user $HOME `x`.wav" "  spaces  .wav"];
for name = names
    f = d + "/" + name;
    sfwrite(f, x, 8000, part(name, strindex(name, ".")($) + 1:length(name)) + "-int16");
    assert_checktrue(isfile(f));
    [y, r] = sfread(f);
    assert_checkequal(y, x);
    assert_checkequal(r, 8000);
    // sox finds it under the same bytes.
    assert_checkequal(evstr(sound_shell("soxi -s ''" + f + "''")), 3);
end
// The directory holds exactly these names, and nothing else was made.
assert_checkequal(gsort(listfiles(d)), gsort(names'));
// A combination that libsndfile refuses leaves an existing file as it was
// (libsndfile's own open would have emptied it before refusing), and creates none.
f = d + "/" + names(2);
before = sound_shell("md5sum ''" + f + "''");
sound_check_error("sfwrite(f, x, 8000, ""flac-double"")", sound_message("%s: Couldn''t open file: %s", "sfwrite", "Format not recognised."), 999);
assert_checkequal(sound_shell("md5sum ''" + f + "''"), before);
sound_check_error("sfwrite(f, x, 1000000, ""flac-int16"")", sound_message("%s: Couldn''t open file: %s", "sfwrite", "Error : flac does not support this sample rate."), 999);
assert_checkequal(sound_shell("md5sum ''" + f + "''"), before);
sound_check_error("sfwrite(d + ""/refused.flac"", x, 8000, ""flac-double"")", sound_message("%s: Couldn''t open file: %s", "sfwrite", "Format not recognised."), 999);
assert_checkfalse(isfile(d + "/refused.flac"));

// The UTF-8 bytes of the name, as the file system holds them.
bytes = sound_shell("cd ''" + d + "'' && ls stéréo* | od -An -tx1 | tr -d ''\n ''");
assert_checkequal(bytes, "7374c3a972c3a96f20e299aa2e7761760a");

// A file made by another program under a non-ASCII name.
f = d + "/été ♫ sox.wav";
sound_shell("sox -n -r 16000 -c 1 -b 16 ''" + f + "'' synth 0.1 sine 440");
[y, r, fmt] = sfread(f);
assert_checkequal([size(y) r], [1600 1 16000]);
assert_checkequal(fmt, "wav-int16");

// A missing non-ASCII file is named as typed in the report.
f = d + "/ça n’existe pas ♪.wav";
sound_check_error("sfread(""" + f + """)", sound_message("%s: couldn''t open file %s : %s", "sfread", f, "System error : No such file or directory."), 999);

// A relative name is relative to the working directory.
previous = pwd();
cd(d);
sfwrite("relative ♪.wav", x);
assert_checktrue(isfile(d + "/relative ♪.wav"));
assert_checkequal(sfread("relative ♪.wav"), x);
// Names are expanded as Scilab's own file functions expand them: a first
// component that is SCI, SCIHOME, TMPDIR, home or ~ becomes that directory,
// and every other character stays as it is.
probe = "TMPDIR/expanded ♪.wav";
sfwrite(probe, x);
assert_checktrue(isfile(TMPDIR + "/expanded ♪.wav"));
assert_checkequal(sfread(probe), x);
assert_checktrue(sfsetstring(probe, "title", "Expanded"));
assert_checkequal(sfgetstring(probe, "title"), "Expanded");
assert_checkequal(sfgetstring(probe)(1), "Expanded");
deletefile(TMPDIR + "/expanded ♪.wav");
expanded = [
    "~/no such ♪.wav"             home + "/no such ♪.wav"
    "home/no such.wav"            home + "/no such.wav"
    "~"                           home
    "SCIHOME/no such.wav"         SCIHOME + "/no such.wav"
    "SCI/no such.wav"             SCI + "/no such.wav"  // as Scilab joins them, also where SCI ends in '/'
    "TMPDIR/no such.wav"          TMPDIR + "/no such.wav"
    "TMPDIR/a\b.wav"              TMPDIR + "/a\b.wav"
    // not a whole first component, or not at the start: unchanged
    "x/~/no such.wav"             "x/~/no such.wav"
    "~user/no such.wav"           "~user/no such.wav"
    "TMPDIRx/no such.wav"         "TMPDIRx/no such.wav"
    "TMPDIR\no such.wav"          "TMPDIR\no such.wav"
    "a\b.wav"                     "a\b.wav"
    " ~/no such.wav"              " ~/no such.wav"
    "./TMPDIR/no such.wav"        "./TMPDIR/no such.wav"
];
calls = [
    "sfread(name)"                        "sfread: couldn''t open file "
    "sfgetstring(name)"                   "sfgetstring: could not open file "
    "sfgetstring(name, ""title"")"          "sfgetstring: could not open file "
    "sfsetstring(name, ""title"", ""t"")"     "sfsetstring: could not open file "
];
for i = 1:size(expanded, 1)
    name = expanded(i, 1);
    for j = 1:size(calls, 1)
        assert_checkequal(execstr(calls(j, 1), "errcatch"), 999);
        expected = calls(j, 2) + expanded(i, 2) + " : ";
        assert_checkequal(part(sound_joined(lasterror()), 1:length(expected)), expected);
    end
end
// sfwrite creates what the others read: a first component that is no
// alias is a plain directory.
mkdir(d + "/~user");
sfwrite("~user/x.wav", x);
assert_checkequal(sfread(d + "/~user/x.wav"), x);
cd(previous);

removedir(d);
