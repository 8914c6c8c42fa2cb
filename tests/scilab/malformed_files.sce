// Files whose bytes lie: cut-off headers, chunks that claim more than the
// file holds, absurd frame and channel counts. sfread and sfgetstring answer
// with libsndfile's reason for refusing the file, or with what the file
// holds: the announced rows, zeros where nothing was delivered.

exec(get_absolute_file_path("malformed_files.sce") + "helpers/sound_checks.sci", -1);
d = sound_fresh_dir("malformed_files");

// A 16-bit PCM WAV file whose data chunk announces dataField bytes.
function b = wav(channels, dataField, dataBytes)
    blockAlign = 2 * channels;
    b = [ascii("RIFF"), sound_le32(36 + size(dataBytes, "*")), ascii("WAVEfmt "), sound_le32(16), sound_le16(1), ..
         sound_le16(channels), sound_le32(8000), sound_le32(8000 * blockAlign), sound_le16(blockAlign), sound_le16(16), ..
         ascii("data"), sound_le32(dataField), dataBytes];
endfunction

// Each file: libsndfile's reason for refusing it, or "" when it opens.
function check_refused(path, reason)
    sound_check_error("sfread(""" + path + """)", sound_message("%s: couldn''t open file %s : %s", "sfread", path, reason), 999);
    for instruction = ["sfgetstring(""" + path + """)", "[k, v] = sfgetstring(""" + path + """)", "sfgetstring(""" + path + """, ""title"")"]
        sound_check_error(instruction, sound_message("%s: could not open file %s : %s", "sfgetstring", path, reason), 999);
    end
endfunction

// A file that opens holds no text here: sfgetstring answers as for any such file.
function check_no_texts(path)
    assert_checkequal(sfgetstring(path), emptystr(16, 1));
    [k, v] = sfgetstring(path);
    assert_checkequal(k, []);
    assert_checkequal(v, []);
    assert_checkequal(sfgetstring(path, "title"), []);
endfunction

samples = [1000, 2000, 3000, 4000];
sampleBytes = [sound_le16(1000), sound_le16(2000), sound_le16(3000), sound_le16(4000)];

// WAV: chunks and counts.
wavs = list( ..
    list("data-claims-2GB.wav", wav(1, 2^31 - 2, sampleBytes), ""), ..
    list("data-claims-4GB.wav", wav(1, 2^32 - 1, sampleBytes), ""), ..
    list("zero-channels.wav", wav(0, 8, sampleBytes), "Channel count is zero."), ..
    list("1025-channels.wav", wav(1025, 8, sampleBytes), "Too many channels specified."), ..
    list("65535-channels.wav", wav(65535, 8, sampleBytes), "Too many channels specified."));
for i = 1:length(wavs)
    f = d + "/" + wavs(i)(1);
    sound_put_bytes(f, wavs(i)(2));
    if wavs(i)(3) == "" then
        // libsndfile counts the frames the file holds, not those the chunk claims.
        [y, rate, fmt] = sfread(f);
        assert_checkequal(y, samples' / 32768);
        assert_checkequal(fmt, "wav-int16");
        check_no_texts(f);
    else
        check_refused(f, wavs(i)(3));
    end
end
// The most channels libsndfile takes: one column each.
f = d + "/1024-channels.wav";
sound_put_bytes(f, wav(1024, 4 * 2048, zeros(1, 4 * 2048)));
assert_checkequal(sfread(f), zeros(4, 1024));

// Headers cut off at each stage.
whole = wav(2, 400, modulo(0:399, 256));
cuts = [
    "0",  "Format not recognised."
    "4",  "Format not recognised."
    "11", "Format not recognised."
    "12", "Error in WAV file. No ''data'' chunk marker."
    "20", "Error in WAV/W64/RF64 file. Malformed ''fmt '' chunk."
    "36", "Error in WAV file. No ''data'' chunk marker."
    "40", "Error in WAV file. No ''data'' chunk marker."
    "44", ""    // the header whole, not one sample: no frames
    "45", ""    // half a frame: none
];
for i = 1:size(cuts, 1)
    f = d + "/cut-" + cuts(i, 1) + ".wav";
    sound_put_bytes(f, whole(1:evstr(cuts(i, 1))));
    if cuts(i, 2) == "" then
        [y, rate, fmt] = sfread(f);
        assert_checkequal(y, []);
        assert_checkequal(rate, 8000);
        check_no_texts(f);
    else
        check_refused(f, cuts(i, 2));
    end
end

// AIFF cut off, AU with a data size past its end and absurd channel counts.
aiffSource = d + "/source.aiff";
original = 0.5 * sin((1:64)' * [0.1 0.2]);
sfwrite(aiffSource, original, 8000, "aiff-int16");
aiff = sound_file_bytes(aiffSource);
aiffCuts = ["4", "Format not recognised."; "12", "Channel count is zero."; "30", "Unspecified internal error."];
for i = 1:size(aiffCuts, 1)
    f = d + "/cut-" + aiffCuts(i, 1) + ".aiff";
    sound_put_bytes(f, aiff(1:evstr(aiffCuts(i, 1))));
    check_refused(f, aiffCuts(i, 2));
end
auSource = d + "/source.au";
sfwrite(auSource, original, 8000, "au-int16");
expected = sfread(auSource);
au = sound_file_bytes(auSource);
claims = au; claims(9:12) = [127 255 255 0];   // data size: 2 GB
f = d + "/data-claims-2GB.au"; sound_put_bytes(f, claims);
assert_checkequal(sfread(f), expected);
check_no_texts(f);
noChannels = au; noChannels(21:24) = [0 0 0 0];
f = d + "/zero-channels.au"; sound_put_bytes(f, noChannels);
check_refused(f, "Channel count is zero.");
manyChannels = au; manyChannels(21:24) = [0 0 255 255];
f = d + "/65535-channels.au"; sound_put_bytes(f, manyChannels);
check_refused(f, "Too many channels specified.");

// FLAC states its frame count in its header (36 bits in bytes 22 to 26).
// A count the file could fill is trusted; one it cannot is not, and the
// frames it delivers are what comes back.
flacSource = d + "/source.flac";
sfwrite(flacSource, original, 8000, "flac-int16");
expected = sfread(flacSource);
flac = sound_file_bytes(flacSource);
// A million frames announced, 64 held: the rows below them are zeros.
million = flac; million(23:26) = [0, 15, 66, 64];
f = d + "/claims-a-million.flac"; sound_put_bytes(f, million);
[y, rate, fmt] = sfread(f);
assert_checkequal(size(y), [1000000, 2]);
assert_checkequal(y(1:64, :), expected);
assert_checkequal(y(65:$, :), zeros(1000000 - 64, 2));
assert_checkequal(fmt, "flac-int16");
check_no_texts(f);
// More rows than a matrix has, or more samples than it holds, from a few
// hundred bytes: the 64 frames the file holds, and nothing allocated for
// the rest (tests/limits/ reads such a file under a memory limit).
tooLong = flac; tooLong(22) = bitor(flac(22), 15); tooLong(23:26) = [255 255 255 255];
f = d + "/claims-2^36-frames.flac"; sound_put_bytes(f, tooLong);
assert_checkequal(sfread(f), expected);
check_no_texts(f);
tooMany = flac; tooMany(22) = bitand(flac(22), 240); tooMany(23:26) = [127 255 255 255];
f = d + "/claims-2^31-frames.flac"; sound_put_bytes(f, tooMany);
assert_checkequal(sfread(f), expected);
assert_checkequal(sfread(f, [3 10]), expected(3:10, :));
assert_checkequal(sfread(f, 1e9, "int16"), int16(expected * 32768));
check_no_texts(f);
// Cut off: in the header, or after it with no frame left.
flacCuts = ["4", "Format not recognised."; "20", "File contains data in an unimplemented format."; ..
            "60", "Error : unknown error in flac decoder."; "42", ""; "100", ""];
for i = 1:size(flacCuts, 1)
    f = d + "/cut-" + flacCuts(i, 1) + ".flac";
    sound_put_bytes(f, flac(1:evstr(flacCuts(i, 1))));
    if flacCuts(i, 2) == "" then
        assert_checkequal(sfread(f), zeros(64, 2));
        check_no_texts(f);
    else
        check_refused(f, flacCuts(i, 2));
    end
end

removedir(d);
