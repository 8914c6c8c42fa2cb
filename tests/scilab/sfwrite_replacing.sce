// sfwrite replaces a file as an editor's save does: the new file is written
// beside it under a hidden name and takes the name only once it is whole and
// read back. A replaced file is a new file (a hard link keeps the old
// samples) with the old one's mode; a link is followed. Hidden files that a
// killed call left are removed by the next call in the directory once they
// are stale, and nothing else is. An SD2 file's resource fork goes with it.

exec(get_absolute_file_path("sfwrite_replacing.sce") + "helpers/sound_checks.sci", -1);
d = sound_fresh_dir("sfwrite_replacing");
// The names in a directory, hidden ones too, in Scilab's order.
function names = listed(d)
    names = gsort(sound_shell("ls -A """ + d + """"), "g", "i");
endfunction
function v = stat_of(format, f)
    v = sound_shell("stat -c " + format + " """ + f + """");
endfunction

// A new file, a hard link, a link by name; the mode carried over.
f = d + "/take.wav";
x = 0.25 * ones(100, 1);
sfwrite(f, x, 8000);
sound_shell("cd """ + d + """ && ln take.wav hard.wav && ln -s take.wav alias.wav && chmod 640 take.wav");
inode = stat_of("%i", f);
sfwrite(f, -x, 8000);
assert_checkfalse(stat_of("%i", f) == inode);
assert_checkequal(stat_of("%a", f), "640");
assert_checkequal(sfread(f), -x);
assert_checkequal(sfread(d + "/hard.wav"), x);  // the old file, under its other name
sfwrite(d + "/alias.wav", x / 2, 8000);
assert_checkequal(stat_of("%F", d + "/alias.wav"), "symbolic link");
assert_checkequal(sfread(f), x / 2);
assert_checkequal(listed(d), ["alias.wav"; "hard.wav"; "take.wav"]);

// Hidden files beside: those of killed calls go once a minute old and
// unlocked; fresh ones, locked ones and names not quite ours stay.
e = d + "/stale";
mkdir(e);
ours = [".sonatil-write-AbCd3f.take.wav" ".sonatil-write-Gh1jKl.other.flac" "._.sonatil-write-MnOpQr.x.sd2"];
kept = [".sonatil-write-fresh1.take.wav" ".sonatil-write-Locked.take.wav" ".sonatil-write-AbCdE.take.wav" ..
        ".sonatil-writeXAbCdEf.take.wav" "sonatil-write-AbCdEf.take.wav" ".sonatil-write-AbCdEf." ..
        ".sonatil-write-AbCd_f.take.wav" "._.sonatil-write-Locked.take.wav" ".sonatil-ABCDEF.wav"];
for name = [ours kept]
    mputl("left by a killed call", e + "/" + name);
end
mkdir(e + "/.sonatil-write-Direct.take.wav");
for name = [ours kept(2:$) ".sonatil-write-Direct.take.wav"]
    sound_shell("touch -d ''2 minutes ago'' """ + e + "/" + name + """");
end
locked = e + "/.sonatil-write-Locked.take.wav";
holder = sound_shell("flock -x """ + locked + """ sleep 60 > /dev/null 2>&1 & echo $!");
sound_shell("while flock -n """ + locked + """ true; do sleep 0.05; done");
sfwrite(e + "/new.wav", x, 8000);
unix_g("kill " + holder);
assert_checkequal(listed(e), gsort([kept ".sonatil-write-Direct.take.wav" "new.wav"]', "g", "i"));

// A failure leaves the old file byte for byte, and nothing beside it.
before = sound_shell("md5sum """ + f + """");
for instruction = ["sfwrite(f, x, 8000, ""aiff-dwvw_12"")", "sfwrite(f, x, 8000, ""wav-int16"", struct(""license"", ""x""))"]
    assert_checkequal(execstr(instruction, "errcatch"), 999);
    assert_checkequal(sound_shell("md5sum """ + f + """"), before);
end
assert_checkequal(listed(d), ["alias.wav"; "hard.wav"; "stale"; "take.wav"]);

// SD2: the resource fork sonatil wrote goes with the file it belongs to,
// and no longer takes over a file of another format written in its place.
s = d + "/take.sd2";
y = 0.5 * sin((1:4410)' / 7);
sfwrite(s, y, 44100, "sd2-int16");
assert_checktrue(isfile(d + "/._take.sd2"));
[z, rate, fmt] = sfread(s);
assert_checkequal(fmt, "sd2-int16");
for format = ["mpeg-layer3" "raw-int16" "wav-int16"]
    sfwrite(s, y, 44100, "sd2-int16");
    sfwrite(s, y, 44100, format);
    assert_checkfalse(isfile(d + "/._take.sd2"));
    if format <> "raw-int16" then
        [z, rate, fmt] = sfread(s);
        assert_checkequal([fmt string(rate)], [format "44100"]);
        assert_checkequal(size(z, 1) >= 4410, %t);
    else
        // A file without a header: libsndfile finds no format in it.
        assert_checkequal(execstr("sfread(s)", "errcatch"), 999);
    end
end
// A "._" file sonatil did not write (one sndfile-convert made, or any other
// bytes) is never removed: a write it would take over, or that would
// replace it, is refused, and both files stay as they were.
o = d + "/other.sd2";
fork = d + "/._other.sd2";
sfwrite(d + "/source.wav", y, 44100);
sound_shell("sndfile-convert -pcm16 """ + d + "/source.wav"" """ + o + """");
report = "%s: Couldn''t write file: %s beside it, which sonatil did not write, %s; both are left as they were.\n";
for kind = ["fork" "bytes"]
    if kind == "bytes" then
        mputl(["any"; "other"; "bytes"], fork);
    end
    both = sound_shell("md5sum """ + o + """ """ + fork + """");
    sound_check_error("sfwrite(o, y, 44100, ""mpeg-layer3"")", ..
        sound_message(report, "sfwrite", "._other.sd2", "would be taken by libsndfile for the new file''s resource fork"), 999);
    sound_check_error("sfwrite(o, y, 44100, ""sd2-int24"")", ..
        sound_message(report, "sfwrite", "._other.sd2", "would be replaced by the new file''s resource fork"), 999);
    assert_checkequal(sound_shell("md5sum """ + o + """ """ + fork + """"), both);
end
// A format whose header libsndfile knows is read as itself beside it.
sfwrite(o, y, 44100, "flac-int16");
assert_checkequal(sound_shell("cat """ + fork + """"), ["any"; "other"; "bytes"]);
[z, rate, fmt] = sfread(o);
assert_checkequal(fmt, "flac-int16");
assert_checkequal(size(z), [4410 1]);

removedir(d);
