// Writing and appending through a handle: a file written block by block
// reads back as sfwrite's write of the whole matrix, in every format the
// tests write; its texts and settings are sfwrite's; sfinfo(h) counts the
// frames written; a handle closed at once leaves a file of no frames; other
// programs read what was written. Appending adds frames at the end of each
// appendable format and keeps the file's texts; what libsndfile would damage
// is refused, the file unchanged.

exec(get_absolute_file_path("sfopen_write.sce") + "helpers/sound_checks.sci", -1);
exec(get_absolute_file_path("sfopen_write.sce") + "helpers/sound_formats.sci", -1);
d = sound_fresh_dir("sfopen_write");

function x = test_tone(rows, channels, from)
    x = 0.6 * sin((from:from + rows - 1)' * (0.013 * (1:channels)));
endfunction

// Writes x through a handle in blocks of random sizes.
function write_in_blocks(f, x, rate, name, options)
    if argn(2) > 4 then
        h = sfopen(f, "w", rate, size(x, 2), name, options);
    else
        h = sfopen(f, "w", rate, size(x, 2), name);
    end
    row = 1;
    while row <= size(x, 1)
        last = min(size(x, 1), row + grand(1, 1, "uin", 0, 6000));
        sfwrite(h, x(row:last, :));
        row = last + 1;
        assert_checkequal(sfinfo(h).frames, last);
        assert_checkequal(sftell(h), last + 1);
    end
    sfclose(h);
endfunction

grand("setsd", 23);
formats = sound_test_formats();
for i = 1:size(formats, 1)
    name = formats(i, 1);
    kind = formats(i, 3);
    channels = min(2, evstr(formats(i, 2)));
    rate = 16000;
    if formats(i, 5) <> "" then
        rate = evstr(formats(i, 5));
    end
    extension = part(name, 1:strindex(name, "-") - 1);
    once = d + "/once." + extension;
    blocks = d + "/blocks." + extension;
    x = test_tone(20000, channels, 1);
    sfwrite(once, x, rate, name);
    write_in_blocks(blocks, x, rate, name);
    [y, r, fmt] = sfread(blocks);
    assert_checkequal([r size(y, 2)], [rate channels]);
    assert_checkequal(fmt, sfinfo(once).format);
    if kind == "lossy" then
        // Encoders that analyse each write as it comes: other rounding, the
        // same sound.
        z = sfread(once);
        n = min(size(y, 1), size(z, 1));
        assert_checktrue(norm(y(1:n, :) - z(1:n, :)) <= 0.2 * norm(z(1:n, :)));
    else
        assert_checkequal(y, sfread(once));
    end
    deletefile(once);
    deletefile(blocks);
end

// Integer matrices and saturation as sfwrite takes them; texts and settings
// of the options struct, checked before the file is touched.
f = d + "/options.flac";
h = sfopen(f, "w", 44100, 2, "flac-int16", struct("title", "Take one", "artist", "Someone", "compression", 1));
sfwrite(h, int16([1000 -1000; 32767 -32768]));
sfwrite(h, [1.5 -1.5; 0.25 0.5]);
sfwrite(h, int32([2^30 -2^30]));
sfclose(h);
assert_checkequal(sfread(f, [], "int16"), int16([1000 -1000; 32767 -32768; 32767 -32768; 8192 16384; 16384 -16384]));
assert_checkequal(sfgetstring(f, "title"), "Take one");
assert_checkequal(sfgetstring(f, "artist"), "Someone");
// Samples past full scale, and NaN, as sfwrite stores them.
beyond = [1e10 -1e300; 1.5 -1.5; %inf -%inf; %nan 0.25];
for name = ["wav-int16" "au-ulaw" "wav-alaw" "mpeg-layer3"]
    f = d + "/beyond." + part(name, 1:strindex(name, "-") - 1);
    h = sfopen(f, "w", 44100, 2, name);
    sfwrite(h, beyond(1:2, :));
    sfwrite(h, beyond(3:4, :));
    sfclose(h);
    sfwrite(f + ".whole", beyond, 44100, name);
    assert_checkequal(sfread(f), sfread(f + ".whole"));
end
// WAV keeps its texts after the samples: they are written at the close.
f = d + "/texts.wav";
h = sfopen(f, "w", 8000, 1, "wav-int16", struct("title", "At the close"));
sfwrite(h, 0.5 * ones(100, 1));
sfclose(h);
assert_checkequal(sfgetstring(f, "title"), "At the close");

// sfinfo(h) while writing: the frames so far, where the next write goes.
f = d + "/growing.aiff";
h = sfopen(f, "w", 22050, 3, "aiff-int24");
info = sfinfo(h);
assert_checkequal([info.frames info.rate info.channels info.position], [0 22050 3 1]);
assert_checkequal([info.mode info.format], ["w" "aiff-int24"]);
sfwrite(h, zeros(0, 3));
sfwrite(h, test_tone(4410, 3, 1));
assert_checkequal([sfinfo(h).frames sftell(h)], [4410 4411]);
// The file on disk holds every frame written so far, before the close.
assert_checkequal(sfinfo(f).frames, 4410);
assert_checkequal(sfread(f), sfread(h.path));
sfclose(h);

// A handle closed without a frame leaves a file of no frames.
for name = ["wav-int16" "rf64-float" "w64-double" "aiff-int16" "caf-alaw" "au-ulaw" "ogg-vorbis" "mpeg-layer3"]
    rate = 44100;
    f = d + "/empty." + part(name, 1:strindex(name, "-") - 1);
    h = sfopen(f, "w", rate, 2, name);
    sfclose(h);
    assert_checkequal(sfinfo(f).frames, 0);
    deletefile(f);
end

// "w" gives an existing file up at the open: the handle writes under its
// own name from the start, so that a recording in progress is a file.
f = d + "/replaced.wav";
sfwrite(f, 0.5 * ones(50000, 2), 8000);
h = sfopen(f, "w", 8000, 1);
assert_checkequal(sfinfo(f).frames, 0);
sfwrite(h, 0.25 * ones(10, 1));
sfclose(h);
assert_checkequal(sfread(f), 0.25 * ones(10, 1));

// A block is judged against a WAV file's 4 GiB at the most its coder makes
// of it: IMA ADPCM takes under a byte a sample, so 2^29 samples go in (272
// MB), where counting them as doubles would have refused them.
f = d + "/long.wav";
h = sfopen(f, "w", 8000, 2, "wav-ima_adpcm");
sfwrite(h, zeros(2^28, 2, "int16"));
sfclose(h);
assert_checktrue(sfinfo(f).frames >= 2^28);
deletefile(f);

// Other programs read what a handle wrote.
f = d + "/others.wav";
write_in_blocks(f, test_tone(30000, 2, 1), 16000, "wav-int16");
info = sound_shell("sndfile-info """ + f + """");
assert_checktrue(or(grep(info, "/^Frames *: *30000$/", "r") <> []));
assert_checkequal(stripblanks(sound_shell("soxi -s """ + f + """")), "30000");

// ---- Appending ----

// Each appendable format, written with a title where it keeps one.
appendable = ["wav-int16" "wav-float" "wav-uint8" "wav-ulaw" "wavx-int24" "rf64-int32" "rf64-double" ..
              "w64-int16" "w64-float" "aiff-int16" "aiff-double" "aiff-alaw" "caf-int16" "caf-float" ..
              "caf-ulaw" "au-int16" "au-int32" "au-double" "au-alaw"];
titled = ["wav" "wavx" "rf64" "aiff" "caf"];
for name = appendable
    extension = part(name, 1:strindex(name, "-") - 1);
    f = d + "/append." + extension;
    first = test_tone(12345, 2, 1);
    if or(extension == titled) then
        sfwrite(f, first, 16000, name, struct("title", "Before", "artist", "Someone"));
    else
        sfwrite(f, first, 16000, name);
    end
    before = sfread(f);
    h = sfopen(f, "a");
    assert_checkequal(sfinfo(h).mode, "a");
    assert_checkequal(sftell(h), 12346);
    sfwrite(h, test_tone(3000, 2, 12346));
    sfwrite(h, test_tone(2000, 2, 15346));
    assert_checkequal(sfinfo(f).frames, 17345);  // every frame counted before the close
    sfclose(h);
    y = sfread(f);
    assert_checkequal(size(y), [17345 2]);
    assert_checkequal(y(1:12345, :), before);
    if or(extension == titled) then
        assert_checkequal(sfgetstring(f, "title"), "Before");
        assert_checkequal(sfgetstring(f, "artist"), "Someone");
    end
    // The frames appended are those sfwrite stores.
    sfwrite(f + ".whole", test_tone(17345, 2, 1), 16000, name);
    assert_checkequal(y, sfread(f + ".whole"));
    deletefile(f);
    deletefile(f + ".whole");
end

// Files other programs wrote: sox's WAV and AIFF take appends.
for extension = ["wav" "aiff"]
    f = d + "/sox." + extension;
    sound_shell("sox -n -r 16000 -c 2 -b 16 """ + f + """ synth 0.5 sine 440");
    before = sfread(f);
    h = sfopen(f, "a");
    sfwrite(h, 0.25 * ones(100, 2));
    sfclose(h);
    assert_checkequal(sfread(f), [before; sfread(f, [8001 8100])]);
    assert_checkequal(sfread(f, [8001 8100]), 0.25 * ones(100, 2));
    assert_checkequal(stripblanks(sound_shell("soxi -s """ + f + """")), "8100");
end

// What libsndfile cannot append to, or would damage, is refused at the open
// with the reason, the file unchanged.
function check_refused(f, reason)
    bytes = sound_file_bytes(f);
    if part(reason, length(reason)) <> "." then
        reason = reason + ".";
    end
    sound_check_error("sfopen(f, ""a"")", sound_message("%s: Can not append to %s: %s The file is unchanged.\n", "sfopen", f, reason), 999);
    assert_checkequal(sound_file_bytes(f), bytes);
endfunction
appendsTo = "sonatil appends to wav, wavx, rf64, w64, aiff, caf and au files only";
for name = ["flac-int16" "ogg-vorbis" "mpeg-layer3" "nist-int16" "sds-int16"]
    f = d + "/refused." + part(name, 1:strindex(name, "-") - 1);
    rate = 16000;
    if name == "mpeg-layer3" then
        rate = 44100;
    end
    sfwrite(f, test_tone(1000, 1, 1), rate, name);
    check_refused(f, appendsTo);
end
for name = ["wav-ima_adpcm" "wav-ms_adpcm" "wav-gsm610" "caf-alac_16" "aiff-dwvw_16" "au-g721_32"]
    f = d + "/codec." + part(name, 1:strindex(name, "-") - 1);
    rate = 16000;
    if name == "wav-gsm610" | name == "au-g721_32" then
        rate = 8000;
    end
    sfwrite(f, test_tone(1000, 1, 1), rate, name);
    check_refused(f, "sonatil appends to int8, int16, int24, int32, uint8, float, double, ulaw and alaw samples only");
end
// An AIFF file whose SSND chunk is not its last, as other programs write
// them (here: a text chunk after the samples).
f = d + "/ssnd.aiff";
sfwrite(f, test_tone(1000, 1, 1), 16000, "aiff-int16");
bytes = sound_file_bytes(f);
name = ascii("NAME");
bytes = [bytes name [0 0 0 4] ascii("Late")];
formSize = size(bytes, "*") - 8;
bytes(5:8) = [floor(formSize / 2^24) modulo(floor(formSize / 2^16), 256) modulo(floor(formSize / 256), 256) modulo(formSize, 256)];
sound_put_bytes(f, bytes);
check_refused(f, "Error in AIFF file, RDWR only possible if SSND chunk at end of file.");
// A WAV file whose texts stand before the samples (as ffmpeg writes them).
f = d + "/list-first.wav";
sfwrite(f, test_tone(1000, 1, 1), 16000);
bytes = sound_file_bytes(f);
info = [ascii("INFO") ascii("ISFT") sound_le32(6) ascii("Lavf") 0 0];
bytes = [bytes(1:36) ascii("LIST") sound_le32(size(info, "*")) info bytes(37:$)];
bytes(5:8) = sound_le32(size(bytes, "*") - 8);
sound_put_bytes(f, bytes);
check_refused(f, "Error : Cannot open file in read/write mode due to string data in header.");
// Chunks after the samples that libsndfile does not know: it would write
// over them.
f = d + "/ixml.wav";
sfwrite(f, test_tone(1000, 1, 1), 16000);
bytes = [sound_file_bytes(f) ascii("iXML") sound_le32(10) ascii("<x>hi</x>") 10];
bytes(5:8) = sound_le32(size(bytes, "*") - 8);
sound_put_bytes(f, bytes);
check_refused(f, "libsndfile would drop its iXML chunk");
// An ID3v1 tag after the RIFF chunk, as taggers append one: libsndfile
// would write the frames over it.
f = d + "/id3v1.wav";
sfwrite(f, test_tone(1000, 1, 1), 16000);
sound_put_bytes(f, [sound_file_bytes(f) ascii("TAG") 32 * ones(1, 125)]);
check_refused(f, "libsndfile would drop the 128 bytes after its chunks");
// An AU file with an annotation (sox writes one): libsndfile would move
// its header over the first samples.
f = d + "/sox.au";
sound_shell("sox -n -r 16000 -c 1 -b 16 """ + f + """ synth 0.1 sine 440");
check_refused(f, "libsndfile reads its header otherwise for writing");
removedir(d);
