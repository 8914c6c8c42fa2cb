// Names that are not regular files (a FIFO, a socket, a device, a
// directory): every command that reads a file refuses them at once, saying
// what they are. None waits for a FIFO's writer; a WAV file that would make
// libsndfile's open spin, fed through a FIFO, is refused like the FIFO.

here = get_absolute_file_path("non_regular_files.sce");
exec(here + "helpers/sound_checks.sci", -1);
d = sound_fresh_dir("non_regular_files");

fifo = d + "/fifo.wav";
sound_shell("mkfifo """ + fifo + """");
fed = d + "/fed.wav";
sound_shell("mkfifo """ + fed + """");
// Its writer waits for a reader that never opens it, for 30 s at most.
unix_g("timeout 30 sh -c ''cat """ + here + "../fuzz/libsndfile_hangs/wav-list-chunk-past-end.wav > " + fed + """'' > /dev/null 2>&1 &");
socket = d + "/socket.wav";
sound_shell("/usr/bin/python3 -c ""import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])"" """ + socket + """");
link = d + "/link-to-fifo.wav";
sound_shell("ln -s """ + fifo + """ """ + link + """");

cases = [
    // name,      what it is
    fifo,         "A FIFO (named pipe)"
    fed,          "A FIFO (named pipe)"
    link,         "A FIFO (named pipe)"
    socket,       "A socket"
    "/dev/zero",  "A character device"
    d,            "A directory"
];
for i = 1:size(cases, 1)
    f = cases(i, 1);
    reason = cases(i, 2) + ", not a regular file.";
    sound_check_error("sfread(f)", sound_message("%s: couldn''t open file %s : %s", "sfread", f, reason), 999);
    sound_check_error("sfread(f, [1 2], ""int16"")", sound_message("%s: couldn''t open file %s : %s", "sfread", f, reason), 999);
    sound_check_error("sfinfo(f)", sound_message("%s: couldn''t open file %s : %s", "sfinfo", f, reason), 999);
    for instruction = ["sfgetstring(f)", "[k, v] = sfgetstring(f)", "sfgetstring(f, ""title"")"]
        sound_check_error(instruction, sound_message("%s: could not open file %s : %s", "sfgetstring", f, reason), 999);
    end
    sound_check_error("sfsetstring(f, ""title"", ""t"")", sound_message("%s: could not open file %s : %s", "sfsetstring", f, reason), 999);
    sound_check_error("sfsetinfo(f, struct(""cues"", []))", sound_message("%s: could not open file %s : %s", "sfsetinfo", f, reason), 999);
    // Nothing to set is no answer for a file that cannot take it.
    sound_check_error("sfsetinfo(f, struct())", sound_message("%s: could not open file %s : %s", "sfsetinfo", f, reason), 999);
end
sound_check_error("sfsetinfo(d + ""/none.wav"", struct())", ..
    sound_message("%s: could not open file %s : %s", "sfsetinfo", d + "/none.wav", "System error : No such file or directory."), 999);
// Each is still what it was, and nothing was added beside them.
assert_checkequal(sound_shell("stat -c %F """ + fifo + """ """ + socket + """"), ["fifo"; "socket"]);
assert_checkequal(size(sound_shell("ls -A """ + d + """"), "*"), 4);

// A file named "-", which libsndfile takes for its standard input: the file
// is read, whatever it holds, and the terminal is never waited on.
here = pwd();
cd(d);
mputl("no sound in here", "-");
sound_check_error("sfread(""-"")", sound_message("%s: couldn''t open file %s : %s", "sfread", "-", "Format not recognised."), 999);
sound_check_error("sfgetstring(""-"")", sound_message("%s: could not open file %s : %s", "sfgetstring", "-", "Format not recognised."), 999);
sfwrite("dash.wav", [0.5; -0.5], 8000);
copyfile("dash.wav", "-");
assert_checkequal(sfread("-"), [0.5; -0.5]);
assert_checkequal(sfinfo("-").frames, 2);
cd(here);
removedir(d);
