// Reading through a handle: in every format the tests write, and in the
// files other programs made, blocks of random sizes in random types after
// random seeks are exactly the rows of sfread's whole read; sfread(h) reads
// what remains; sftell and sfinfo(h) say where the handle stands, and the
// handle shows itself in one line.

exec(get_absolute_file_path("sfopen_read.sce") + "helpers/sound_checks.sci", -1);
exec(get_absolute_file_path("sfopen_read.sce") + "helpers/sound_formats.sci", -1);
exec(get_absolute_file_path("sfopen_read.sce") + "helpers/handle_checks.sci", -1);
d = sound_fresh_dir("sfopen_read");

grand("setsd", 19);
formats = sound_test_formats();
t = (0:19999)';
for i = 1:size(formats, 1)
    name = formats(i, 1);
    channels = min(2, evstr(formats(i, 2)));
    rate = 16000;
    if formats(i, 5) <> "" then
        rate = evstr(formats(i, 5));
    end
    f = d + "/blocks." + part(name, 1:strindex(name, "-") - 1);
    sfwrite(f, 0.6 * sin(t * (0.013 * (1:channels))), rate, name);
    check_blocks_against_whole_read(f, name);
    deletefile(f);
end

// Files other programs wrote.
data = getenv("SONATIL_TEST_DATA");
for f = "tone." + ["wav" "aiff" "au" "caf" "flac" "ogg" "mp3" "w64" "rf64"]
    check_blocks_against_whole_read(data + "/" + f, f);
end

// sfread(h) gives the rate and the format as sfread(path) does; sfinfo(h)
// gives what sfinfo(path) gives, with the position and the mode.
f = d + "/info.wav";
sfwrite(f, 0.25 * ones(1000, 2), 8000, "wav-int24", struct("title", "Kept"));
h = sfopen(f, "r");
[y, rate, fmt] = sfread(h, 600);
assert_checkequal([size(y) rate], [600 2 8000]);
assert_checkequal(fmt, "wav-int24");
info = sfinfo(h);
byName = sfinfo(f);
for field = fieldnames(byName)'
    assert_checkequal(info(field), byName(field));
end
assert_checkequal([info.position], 601);
assert_checkequal(info.mode, "r");
assert_checkequal(sfread(h, 0), []);
assert_checkequal(sftell(h), 601);

// The handle in one line: its file, mode, where the next read starts and
// what the file is; once closed, that it is closed.
function shown = shown_line(h)
    log = TMPDIR + "/shown.txt";
    diary(log, "new");
    disp(h);
    diary(0);
    shown = stripblanks(mgetl(log));
    shown = shown(shown <> "");
    deletefile(log);
endfunction
head = "sfhandle """ + f + """ (r): ";
assert_checkequal(shown_line(h), head + "frame 601 of 1000, 8000 Hz, 2 channels, wav-int24");
sfseek(h, 1001);
assert_checkequal(shown_line(h), head + "at the end of 1000 frames, 8000 Hz, 2 channels, wav-int24");
assert_checkequal(typeof(h), "sfhandle");
assert_checkequal([h.path h.mode], [f "r"]);
sfclose(h);
assert_checkequal(shown_line(h), head + "closed");

// Handles are independent: two on one file stand at their own frames.
a = sfopen(f);
b = sfopen(f);
sfread(a, 700);
assert_checkequal([sftell(a) sftell(b)], [701 1]);
assert_checkequal(sfread(b, 3), sfread(f, [1 3]));
sfclose("all");

// File names are expanded as the other commands expand them.
here = pwd();
cd(d);
h = sfopen("info.wav");
assert_checkequal(sfread(h), sfread(f));
sfclose(h);
cd(here);
h = sfopen("TMPDIR/sfopen_read/info.wav");
assert_checkequal(h.path, f);
assert_checkequal(sfinfo(h).frames, 1000);
sfclose(h);

// A file whose length libsndfile cannot tell (a FLAC stream that does not
// count its samples): read as far as it goes, in blocks.
flac = d + "/stream.flac";
x = 0.5 * sin((1:30000)' * [0.01 0.02]);
sfwrite(flac, x, 16000, "flac-int16");
bytes = sound_file_bytes(flac);
// STREAMINFO's 36-bit sample count, in bytes 22 (its low 4 bits) to 26: 0, unknown.
bytes(22) = bitand(bytes(22), 240);
bytes(23:26) = 0;
sound_put_bytes(flac, bytes);
h = sfopen(flac);
assert_checktrue(isnan(sfinfo(h).frames));
y = [sfread(h, 12345); sfread(h, 10000); sfread(h)];
assert_checkequal(size(y), [30000 2]);
assert_checktrue(max(abs(y - x)) <= 2^-15);
sfseek(h, 29001);
assert_checkequal(sfread(h), y(29001:$, :));
sfclose(h);

// A file that is no regular file is refused at once, for reading, writing
// and appending.
fifo = d + "/fifo";
sound_shell("mkfifo " + fifo);
openFailure = "%s: couldn''t open file %s : %s";
sound_check_error("sfopen(fifo)", sound_message(openFailure, "sfopen", fifo, "A FIFO (named pipe), not a regular file."), 999);
sound_check_error("sfopen(fifo, ""a"")", sound_message(openFailure, "sfopen", fifo, "A FIFO (named pipe), not a regular file."), 999);
sound_check_error("sfopen(fifo, ""w"", 8000, 1)", sound_message("%s: Couldn''t open file: %s", "sfopen", "A FIFO (named pipe), not a regular file."), 999);
sound_check_error("sfopen(d)", sound_message(openFailure, "sfopen", d, "A directory, not a regular file."), 999);
removedir(d);
