// Files on which libsndfile's open never returns: every command that reads
// a file refuses them at once, with the reason, and changes nothing. Odd WAV
// files as recorders and editors leave them still read as libsndfile reads
// them, by libsndfile's own programs.

here = get_absolute_file_path("wav_chunk_guard.sce");
exec(here + "helpers/sound_checks.sci", -1);
d = sound_fresh_dir("wav_chunk_guard");

// The names in the directory, hidden ones too.
function names = listing(directory)
    names = sound_shell("ls -A """ + directory + """");
endfunction

endless = [
    "wav-list-chunk-past-end.wav", ..
    "Error in WAV file. A sub-chunk of its LIST chunk, at byte 98, claims 4294967279 bytes, more than the file holds."
    "wav-info-subchunk-past-end.wav", ..
    "Error in WAV file. A sub-chunk of its LIST chunk, at byte 62, claims 4294967288 bytes, more than the file holds."
    "wav-subchunk-wraps-after-another.wav", ..
    "Error in WAV file. A sub-chunk of its LIST chunk, at byte 72, claims 4294967287 bytes, more than the file holds."
];
for i = 1:size(endless, 1)
    f = d + "/" + endless(i, 1);
    copyfile(here + "../fuzz/libsndfile_hangs/" + endless(i, 1), f);
    before = sound_file_bytes(f);
    reason = endless(i, 2);
    sound_check_error("sfread(f)", sound_message("%s: couldn''t open file %s : %s", "sfread", f, reason), 999);
    sound_check_error("sfinfo(f)", sound_message("%s: couldn''t open file %s : %s", "sfinfo", f, reason), 999);
    for instruction = ["sfgetstring(f)", "[k, v] = sfgetstring(f)", "sfgetstring(f, ""title"")"]
        sound_check_error(instruction, sound_message("%s: could not open file %s : %s", "sfgetstring", f, reason), 999);
    end
    sound_check_error("sfsetstring(f, ""title"", ""t"")", sound_message("%s: could not open file %s : %s", "sfsetstring", f, reason), 999);
    assert_checkequal(sound_file_bytes(f), before);
    assert_checkequal(size(listing(d), "*"), i);  // no hidden copy left
end

// The first byte of the chunk with this marker, walking the chunks from the
// first after WAVE; 0 when there is none.
function at = chunk_at(b, id)
    at = 13;
    while at + 7 <= size(b, "*")
        if and(b(at:at + 3) == ascii(id)) then
            return
        end
        chunkSize = b(at + 4:at + 7) * [1; 256; 65536; 16777216];
        at = at + 8 + chunkSize + modulo(chunkSize, 2);
    end
    at = 0;
endfunction

function b = with_riff_size(b)
    b(5:8) = sound_le32(size(b, "*") - 8);
endfunction

// A sox file, and its texts set by libsndfile's sndfile-metadata-set, which
// puts a LIST chunk after the data.
sox = d + "/sox.wav";
sound_shell("sox -n -r 8000 -c 2 -b 16 """ + sox + """ synth 0.05 sine 440 sine 660");
texted = d + "/texted.wav";
sound_shell("sndfile-metadata-set --str-title ""A title"" --str-artist ""An artist"" """ + sox + """ """ + texted + """");
odd8 = d + "/odd-8-bit.wav";
sound_shell("sox -n -r 8000 -c 1 -b 8 """ + odd8 + """ synth 0.050125 sine 440");
odd8Texted = d + "/odd-8-bit-texted.wav";
sound_shell("sndfile-metadata-set --str-title ""A title"" """ + odd8 + """ """ + odd8Texted + """");

b = sound_file_bytes(texted);
listAt = chunk_at(b, "LIST");
dataAt = chunk_at(b, "data");
listChunk = b(listAt:$);
beforeData = b(1:dataAt - 1);
dataChunk = b(dataAt:listAt - 1);
plain = sound_file_bytes(sox);
plainDataAt = chunk_at(plain, "data");

odd = list( ..
    list("list-after-data.wav", b), ..
    list("list-before-data.wav", with_riff_size([beforeData, listChunk, dataChunk])), ..
    list("cut-off-trailing-list.wav", b(1:$ - 3)), ..
    list("cut-off-trailing-list-header.wav", b(1:listAt + 13)), ..
    list("trailing-junk.wav", [plain, ascii("junk after the RIFF chunk"), 0, 255]), ..
    list("odd-chunk-with-pad-byte.wav", with_riff_size([plain(1:plainDataAt - 1), ascii("xtra"), sound_le32(5), ..
        ascii("12345"), 0, plain(plainDataAt:$)])), ..
    list("odd-data-with-pad-byte-and-list.wav", sound_file_bytes(odd8Texted)), ..
    list("riff-size-past-the-end.wav", [plain(1:4), sound_le32(2^31), plain(9:$)]));
for i = 1:length(odd)
    f = d + "/" + odd(i)(1);
    sound_put_bytes(f, odd(i)(2));
    // libsndfile's reading, through its own programs: the samples copied into
    // an AU file, the texts printed.
    reference = f + ".au";
    sound_shell("sndfile-convert -pcm16 """ + f + """ """ + reference + """");
    [y, rate] = sfread(f);
    [expected, expectedRate] = sfread(reference);
    assert_checkequal(y, expected);
    assert_checkequal(rate, expectedRate);
    printed = sound_shell("sndfile-metadata-get --str-title --str-artist """ + f + """");
    keys = ["title", "artist"];
    for k = 1:2
        // "Name                   : A title"; an empty text is no text.
        text = stripblanks(part(printed(k), strindex(printed(k), ":")(1) + 1:length(printed(k))));
        if text == "" then
            text = [];
        end
        assert_checkequal(sfgetstring(f, keys(k)), text);
    end
end
// What each odd file holds, so that the table does not pass on files libsndfile refuses.
assert_checkequal(size(sfread(d + "/list-before-data.wav")), [400, 2]);
assert_checkequal(sfgetstring(d + "/cut-off-trailing-list.wav", "title"), "A title");
assert_checkequal(size(sfread(d + "/odd-data-with-pad-byte-and-list.wav")), [401, 1]);

removedir(d);
