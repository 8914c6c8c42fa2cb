// sfwrite on a disk without room for the new file beside the old one: the
// write fails with the system's reason, and the old file, and the disk,
// are as they were. What fits beside it replaces it as usual.

exec(get_absolute_file_path("sfwrite_full_disk.sce") + "../scilab/helpers/sound_checks.sci", -1);
disk = getenv("SONATIL_SMALL_DISK");
room = evstr(getenv("SONATIL_SMALL_DISK_BYTES"));
f = disk + "/tone.wav";
// Three fifths of the disk: a second one does not fit beside it, not even
// compressed (noise, on the 16-bit grid).
frames = floor(room * 0.6 / 4);
rand("seed", 3);
x = round((rand(frames, 2) - 0.5) * 32768) / 32768;
sfwrite(f, x, 44100, "wav-int16");
before = sound_shell("md5sum """ + f + """");
full = sound_message("%s: Couldn''t write file: %s\n", "sfwrite", "System error : No space left on device.");
for fmt = ["wav-int16" "flac-int24" "aiff-float" "caf-alac_16"]
    sound_check_error("sfwrite(f, x(:, [1 2 1 2]), 44100, fmt, struct())", full, 999);
    assert_checkequal(sound_shell("md5sum """ + f + """"), before);
    assert_checkequal(sound_shell("ls -A """ + disk + """"), "tone.wav");
end
// A new file that does not fit leaves nothing either.
sound_check_error("sfwrite(disk + ""/other.wav"", x, 44100)", full, 999);
assert_checkequal(sound_shell("ls -A """ + disk + """"), "tone.wav");
// A smaller one fits beside the old one, and takes its place.
sfwrite(f, x(1:frames / 4, :), 44100, "wav-int16");
assert_checkequal(sfread(f), x(1:frames / 4, :));
assert_checkequal(sound_shell("ls -A """ + disk + """"), "tone.wav");
