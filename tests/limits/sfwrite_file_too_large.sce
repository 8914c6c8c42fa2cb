// Run by run_with_file_limit.sh: files may not grow past 64 KiB. A write
// that the file system refuses is reported with its reason, whichever
// encoder met it, and a file it would have replaced stays as it was.

exec(get_absolute_file_path("sfwrite_file_too_large.sce") + "../scilab/helpers/sound_checks.sci", -1);
limit = evstr(getenv("SONATIL_FILE_LIMIT_BYTES", "0"));
if limit <> 65536 then
    error("this script runs under run_with_file_limit.sh");
end
d = sound_fresh_dir("sfwrite_file_too_large");

function t = write_failure(reason)
    t = sound_message("%s: Couldn''t write file: %s\n", "sfwrite", reason);
endfunction

noise = 0.9 * (rand(441000, 2) * 2 - 1);   // 10 s that compress badly: about 160 KB as Ogg
cases = [
    // file, format, reason
    "big.wav"   "wav-int16"   "System error : File too large."
    "big.flac"  "flac-int16"  "System error : File too large."
    "big.aiff"  "aiff-float"  "System error : File too large."
    "big.ogg"   "ogg-vorbis"  "System error : File too large."  // which libsndfile tells as an internal error
    "big.mp3"   "mpeg-layer3" "System error : File too large."
];
for i = 1:size(cases, 1)
    f = d + "/" + cases(i, 1);
    sound_check_error("sfwrite(f, noise, 44100, cases(i, 2))", write_failure(cases(i, 3)), 999);
    assert_checkfalse(isfile(f));
    // Nor does it touch a file of that name.
    sfwrite(f, noise(1:100, :), 44100, cases(i, 2));
    before = sound_shell("md5sum """ + f + """");
    sound_check_error("sfwrite(f, noise, 44100, cases(i, 2))", write_failure(cases(i, 3)), 999);
    assert_checkequal(sound_shell("md5sum """ + f + """"), before);
    deletefile(f);
end
assert_checkequal(sound_shell("ls -A """ + d + """"), []);

// What fits is written as before.
f = d + "/small.wav";
sfwrite(f, noise(1:1000, :), 44100);
assert_checkequal(size(sfread(f)), [1000 2]);
// An exact fit: 44 bytes of header and 65492 of samples.
f = d + "/exact.wav";
sfwrite(f, zeros(16373, 1), 8000);
assert_checkequal(fileinfo(f)(1), 44 + 16373 * 2);
removedir(d);
