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
// libsndfile creates, or empties, the file before it refuses a combination
// it cannot write.
f = d + "/" + names(2);
size0 = fileinfo(f)(1);
assert_checktrue(size0 > 0);
sound_check_error("sfwrite(f, x, 8000, ""flac-double"")", sound_message("%s: Couldn''t open file: %s", "sfwrite", "Format not recognised."), 999);
assert_checkequal(fileinfo(f)(1), 0);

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
// Nothing is expanded: "~" and "TMPDIR" at the start are plain directory
// names here, and no such directories exist in d.
for name = ["~/x.wav" "TMPDIR/x.wav" "SCI/x.wav" "HOME/x.wav"]
    sound_check_error("sfwrite(""" + name + """, x)", sound_message("%s: Couldn''t open file: %s", "sfwrite", "System error : No such file or directory."), 999);
    sound_check_error("sfread(""" + name + """)", sound_message("%s: couldn''t open file %s : %s", "sfread", name, "System error : No such file or directory."), 999);
end
mkdir(d + "/~");
sfwrite("~/x.wav", x);
assert_checkequal(sfread(d + "/~/x.wav"), x);
cd(previous);

removedir(d);
