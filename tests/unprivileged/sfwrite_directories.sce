// Where sfwrite cannot put a new file beside the one it would replace, or
// cannot rename it over, it says so and the file stays as it was: a
// directory the caller may not write, a sticky directory holding another
// user's file. Nothing is left beside the file.

exec(get_absolute_file_path("sfwrite_directories.sce") + "../scilab/helpers/sound_checks.sci", -1);
[uid, status] = unix_g("id -u");
if uid == "0" then
    error("this script must run without root''s privileges");
end
d = sound_fresh_dir("sfwrite_directories");
x = 0.25 * ones(100, 1);
function t = not_replaced(reason)
    t = sound_message("%s: Couldn''t replace file: %s The file is unchanged.\n", "sfwrite", reason);
endfunction

// A directory of our own that we may not write: the file in it we may.
f = d + "/take.wav";
sfwrite(f, x, 8000);
unix_g("chmod 555 """ + d + """");
before = sound_shell("md5sum """ + f + """");
sound_check_error("sfwrite(f, -x, 8000)", not_replaced("No new file can be made in its directory: Permission denied."), 999);
sound_check_error("sfwrite(d + ""/new.wav"", x, 8000)", sound_message("%s: Couldn''t open file: %s", "sfwrite", "System error : Permission denied."), 999);
assert_checkequal(sound_shell("md5sum """ + f + """"), before);
assert_checkequal(sound_shell("ls -A """ + d + """"), "take.wav");
unix_g("chmod 755 """ + d + """");
removedir(d);

// A sticky directory (tmp's kind) that run_in_sticky_directory.sh made,
// holding root's file of mode 666: we may write it, but not rename over it.
s = getenv("SONATIL_STICKY_DIR", "");
if s <> "" then
    f = s + "/root.wav";
    before = sound_shell("md5sum """ + f + """");
    sound_check_error("sfwrite(f, x, 8000)", not_replaced("The new file cannot take its name: Operation not permitted."), 999);
    assert_checkequal(sound_shell("md5sum """ + f + """"), before);
    assert_checkequal(sound_shell("ls -A """ + s + """"), "root.wav");
    // Our own files there we replace as anywhere.
    sfwrite(s + "/ours.wav", x, 8000);
    sfwrite(s + "/ours.wav", -x, 8000);
    assert_checkequal(sfread(s + "/ours.wav"), -x);
    deletefile(s + "/ours.wav");
end
