// A file its owner may not read or write: each command reports the system's
// reason, and the file stays as it was.

exec(get_absolute_file_path("unreadable_files.sce") + "../scilab/helpers/sound_checks.sci", -1);
[uid, status] = unix_g("id -u");
if uid == "0" then
    error("this script must run without root''s privileges");
end
d = sound_fresh_dir("unreadable_files");
x = 0.25 * ones(100, 1);
locked = d + "/locked.wav";
sfwrite(locked, x, 8000);
unix_g("chmod 000 """ + locked + """");
denied = "System error : Permission denied.";
sound_check_error("sfread(locked)", sound_message("%s: couldn''t open file %s : %s", "sfread", locked, denied), 999);
sound_check_error("sfinfo(locked)", sound_message("%s: couldn''t open file %s : %s", "sfinfo", locked, denied), 999);
sound_check_error("sfgetstring(locked)", sound_message("%s: could not open file %s : %s", "sfgetstring", locked, denied), 999);
sound_check_error("sfgetstring(locked, ""title"")", sound_message("%s: could not open file %s : %s", "sfgetstring", locked, denied), 999);
sound_check_error("sfsetstring(locked, ""title"", ""t"")", sound_message("%s: could not open file %s : %s", "sfsetstring", locked, denied), 999);

// Readable but not writable: sfsetstring cannot rewrite it, and sfwrite
// cannot replace it.
unix_g("chmod 400 """ + locked + """");
fd = mopen(locked, "rb");
bytes = mgeti(fileinfo(locked)(1), "uc", fd);
mclose(fd);
sound_check_error("sfsetstring(locked, ""title"", ""t"")", sound_message("%s: could not open file %s : %s", "sfsetstring", locked, denied), 999);
sound_check_error("sfwrite(locked, x)", sound_message("%s: Couldn''t open file: %s", "sfwrite", denied), 999);
assert_checkequal(sfread(locked), x);
fd = mopen(locked, "rb");
assert_checkequal(mgeti(fileinfo(locked)(1), "uc", fd), bytes);
mclose(fd);
unix_g("chmod 600 """ + locked + """");
removedir(d);
