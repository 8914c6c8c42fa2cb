// Run by run_on_small_disk.sh: handles writing onto a disk that fills. The
// block the disk has no room for fails with the system's reason, whatever
// the encoder answers; the blocks before it are in the file; sfclose tells
// the reason again only for bytes it could not write itself. Appends alike.

exec(get_absolute_file_path("sfopen_full_disk.sce") + "../scilab/helpers/sound_checks.sci", -1);
disk = getenv("SONATIL_SMALL_DISK");
full_text = "System error : No space left on device.";
function t = block_full()
    t = sound_message("%s: Couldn''t write file: %s\n", "sfwrite", "System error : No space left on device.");
endfunction

// One second of a tone with some noise in it, on the 16-bit grid.
rand("seed", 3);
x = 0.5 * sin((1:44100)' * [0.01 0.013]) + 0.2 * (rand(44100, 2) - 0.5);
x = round(x * 32768) / 32768;

cases = [
    // format, lossless, sfclose has bytes of its own to write after a refused block
    "wav-int16"   "yes" "no"
    "flac-int16"  "yes" "no"
    "aiff-float"  "yes" "no"
    "ogg-vorbis"  "no"  "yes"
    "mpeg-layer3" "no"  "yes"
];
for i = 1:size(cases, 1)
    fmt = cases(i, 1);
    f = disk + "/t." + fmt;
    h = sfopen(f, "w", 44100, 2, fmt);
    blocks = 0;
    while blocks < 200 & execstr("sfwrite(h, x)", "errcatch") == 0
        blocks = blocks + 1;
    end
    assert_checktrue(blocks < 200);
    assert_checkequal(sound_joined(lasterror()), block_full());
    if cases(i, 3) == "yes" then
        sound_check_error("sfclose(h)", sound_message("%s: Couldn''t write file %s: %s\n", "sfclose", f, full_text), 999);
    else
        sfclose(h);
    end
    y = sfread(f);
    assert_checktrue(size(y, 1) >= blocks * 44100);
    if cases(i, 2) == "yes" then
        for b = 1:blocks
            assert_checkequal(y((b - 1) * 44100 + (1:44100), :), x);
        end
    end
    deletefile(f);
end

// ALAC blocks go to libsndfile's own temporary file: the disk fills when
// sfclose copies them into the file, and sfclose says so. Two seconds of
// zeros after each second of sound keep the file one that libsndfile 1.2.2
// and earlier can close (libsndfile issue 973: sfwrite(h, y) counts its
// packets).
f = disk + "/t.caf";
h = sfopen(f, "w", 44100, 2, "caf-alac_16");
for b = 1:40
    sfwrite(h, x);
    sfwrite(h, zeros(88200, 2));
end
sound_check_error("sfclose(h)", sound_message("%s: Couldn''t write file %s: %s\n", "sfclose", f, full_text), 999);
deletefile(f);

// An append that meets a full disk: the blocks before are in the file.
f = disk + "/a.wav";
sfwrite(f, x, 44100, "wav-int16");
h = sfopen(f, "a");
blocks = 0;
while blocks < 200 & execstr("sfwrite(h, x)", "errcatch") == 0
    blocks = blocks + 1;
end
assert_checktrue(blocks < 200);
assert_checkequal(sound_joined(lasterror()), block_full());
sfclose(h);
y = sfread(f);
assert_checktrue(size(y, 1) >= (blocks + 1) * 44100);
for b = 1:blocks + 1
    assert_checkequal(y((b - 1) * 44100 + (1:44100), :), x);
end
deletefile(f);
assert_checkequal(sound_shell("ls -A """ + disk + """"), []);
