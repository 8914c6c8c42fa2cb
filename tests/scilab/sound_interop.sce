// Files made by programs that no one here wrote: sox and Scilab's own
// wavread/wavwrite (which hold channels in rows, the transpose of sfread's).

exec(get_absolute_file_path("sound_interop.sce") + "helpers/sound_checks.sci", -1);
d = sound_fresh_dir("sound_interop");

// sox's own decoding of a file, as doubles: its raw dump, read back.
function x = sox_dump(file, channels)
    raw = d + "/dump.f64";
    sound_shell("sox -D """ + file + """ -t raw -e floating-point -b 64 -L """ + raw + """");
    fd = mopen(raw, "rb");
    values = mget(fileinfo(raw)(1) / 8, "dl", fd);
    mclose(fd);
    deletefile(raw);
    x = matrix(values, channels, -1)';
endfunction

// Files made by sox, read by sfread: the same samples as sox decodes.
made = [
    // file, sox options for it, channels, rate, format name sfread gives,
    // tolerance (sox decodes Vorbis to 16-bit samples)
    "s16.wav"   "-b 16 -e signed-integer"   "2" "44100" "wav-int16"  "0"
    "u8.wav"    "-b 8 -e unsigned-integer"  "1" "8000"  "wav-uint8"  "0"
    "s24.wav"   "-b 24 -e signed-integer"   "2" "48000" "wavx-int24" "0"
    "s32.wav"   "-b 32 -e signed-integer"   "3" "96000" "wavx-int32" "0"
    "f32.wav"   "-b 32 -e floating-point"   "2" "44100" "wav-float"  "0"
    "s16.aiff"  "-b 16 -e signed-integer"   "2" "22050" "aiff-int16" "0"
    "s8.aiff"   "-b 8 -e signed-integer"    "1" "11025" "aiff-int8"  "0"
    "s24.aiff"  "-b 24 -e signed-integer"   "4" "44100" "aiff-int24" "0"
    "s16.au"    "-b 16 -e signed-integer"   "1" "8000"  "au-int16"   "0"
    "ulaw.au"   "-e u-law"                  "1" "8000"  "au-ulaw"    "0"
    "f32.au"    "-b 32 -e floating-point"   "2" "16000" "au-float"   "0"
    "s16.flac"  "-b 16"                     "2" "44100" "flac-int16" "0"
    "s24.flac"  "-b 24"                     "6" "48000" "flac-int24" "0"
    "s8.flac"   "-b 8"                      "1" "8000"  "flac-int8"  "0"
    "v.ogg"     "-C 3"                      "2" "44100" "ogg-vorbis" "3.1e-5"
];
for i = 1:size(made, 1)
    f = d + "/" + made(i, 1);
    channels = evstr(made(i, 3));
    tones = strcat("sine " + string(300 * (1:channels)), " ");
    sound_shell(msprintf("sox -D -n -r %s -c %d %s ""%s"" synth 0.75 %s gain -4", made(i, 4), channels, made(i, 2), f, tones));
    [y, r, fmt] = sfread(f);
    x = sox_dump(f, channels);
    context = made(i, 1);
    assert_checkequal(size(y), size(x));
    assert_checkequal(r, evstr(made(i, 4)));
    assert_checkequal(fmt, made(i, 5));
    if max(abs(y - x)) > evstr(made(i, 6)) then
        error(msprintf("%s: sfread and sox differ by up to %g", context, max(abs(y - x))));
    end
end

// Files written by sfwrite, read by soxi and sox.
rows = 20000;
t = (0:rows - 1)';
written = [
    // file, format name, channels, rate, soxi's precision and encoding,
    // tolerance (sox holds samples as 32-bit integers, and decodes Vorbis to 16 bits)
    "w16.wav"   "wav-int16"   "2" "44100" "16-bit Signed Integer PCM"  "0"
    "w24.wav"   "wav-int24"   "8" "48000" "24-bit Signed Integer PCM"  "0"
    "wf.wav"    "wav-float"   "1" "8000"  "32-bit Floating Point PCM"  "1e-9"
    "w16.aiff"  "aiff-int16"  "2" "22050" "16-bit Signed Integer PCM"  "0"
    "w16.au"    "au-int16"    "1" "16000" "16-bit Signed Integer PCM"  "0"
    "w16.flac"  "flac-int16"  "2" "44100" "16-bit FLAC"                "0"
    "w24.flac"  "flac-int24"  "3" "96000" "24-bit FLAC"                "0"
    "wv.ogg"    "ogg-vorbis"  "2" "44100" "Vorbis"                     "3.1e-5"
    "w16.w64"   "w64-int16"   "2" "44100" "16-bit Signed Integer PCM"  "0"
    "w16.caf"   "caf-int16"   "2" "32000" "16-bit Signed Integer PCM"  "0"
];
for i = 1:size(written, 1)
    f = d + "/" + written(i, 1);
    channels = evstr(written(i, 3));
    rate = evstr(written(i, 4));
    x = 0.7 * sin(t * (0.011 * (1:channels)));
    sfwrite(f, x, rate, written(i, 2));
    assert_checkequal(evstr(sound_shell("soxi -r """ + f + """")), rate);
    assert_checkequal(evstr(sound_shell("soxi -c """ + f + """")), channels);
    assert_checkequal(evstr(sound_shell("soxi -s """ + f + """")), rows);
    info = sound_shell("soxi """ + f + """");
    encoding = info(grep(info, "Sample Encoding"));
    precision = info(grep(info, "Precision"));
    shown = stripblanks(part(precision, strindex(precision, ":") + 1:length(precision))) + " " + stripblanks(part(encoding, strindex(encoding, ":") + 1:length(encoding)));
    if strindex(shown, written(i, 5)) == [] & strindex(encoding, written(i, 5)) == [] then
        error(msprintf("%s: soxi shows %s", written(i, 1), shown));
    end
    // sox decodes the same samples as sfread reads back.
    x = sox_dump(f, channels);
    y = sfread(f);
    if or(size(y) <> size(x)) | max(abs(y - x)) > evstr(written(i, 6)) then
        error(msprintf("%s: sfread and sox differ", written(i, 1)));
    end
end

// libsndfile 1.2's codecs, written by sfwrite: sndfile-info reads their
// rate, channels, frames and format code, soxi those of MP3 (sox here reads
// neither Opus nor ALAC).
function v = info_value(info, name)
    line = info(grep(info, "/^" + name + " *:/", "r"));
    v = stripblanks(part(line, strindex(line, ":") + 1:length(line)));
endfunction
codecs = [
    // file,     format name,    channels, rate,    libsndfile's code
    "w.mp3",     "mpeg-layer3",  "2",      "44100", "0x00230082"
    "w.opus",    "ogg-opus",     "2",      "48000", "0x00200064"
    "w16.caf",   "caf-alac_16",  "2",      "44100", "0x00180070"
    "w24.caf",   "caf-alac_24",  "1",      "96000", "0x00180072"
];
for i = 1:size(codecs, 1)
    f = d + "/" + codecs(i, 1);
    channels = evstr(codecs(i, 3));
    x = 0.7 * sin(t * (0.011 * (1:channels)));
    sfwrite(f, x, evstr(codecs(i, 4)), codecs(i, 2));
    info = sound_shell("sndfile-info """ + f + """");
    assert_checkequal(info_value(info, "Sample Rate"), codecs(i, 4));
    assert_checkequal(info_value(info, "Channels"), codecs(i, 3));
    assert_checkequal(info_value(info, "Frames"), string(rows));
    assert_checkequal(info_value(info, "Format"), codecs(i, 5));
    [y, rate, fmt] = sfread(f);
    assert_checkequal([size(y) rate], [rows channels evstr(codecs(i, 4))]);
    assert_checkequal(fmt, codecs(i, 2));
end
f = d + "/w.mp3";
assert_checkequal(sound_shell("soxi -r """ + f + """"), "44100");
assert_checkequal(sound_shell("soxi -c """ + f + """"), "2");
assert_checktrue(grep(sound_shell("soxi """ + f + """"), "MPEG audio") <> []);
// An MP3 file that sox made reads under its name, as it reads back by soxi.
[y, rate, fmt] = sfread(getenv("SONATIL_TEST_DATA") + "/tone.mp3");
assert_checkequal([size(y, 2) rate], [2 8000]);
assert_checkequal(fmt, "mpeg-layer3");

// Scilab's own wavwrite, read by sfread: channels in rows there, in columns here.
w = [sin((1:1000) * 0.03); 0.5 * cos((1:1000) * 0.05)] * 0.8;
f = d + "/scilab-wavwrite.wav";
wavwrite(w, 22050, 16, f);
[y, r, fmt] = sfread(f);
assert_checkequal(size(y), [1000 2]);
assert_checkequal(r, 22050);
assert_checkequal(fmt, "wav-int16");
[v, fs, bits] = wavread(f);
assert_checkequal(y, v');
assert_checktrue(max(abs(y - w')) <= 2^-14);  // wavwrite scales by 32767, not 32768

// sfwrite's files, read by Scilab's own wavread.
x = [sin((1:3000)' * 0.02) 0.5 * cos((1:3000)' * 0.07) -0.25 * ones(3000, 1)] * 0.9;
for fmt = ["wav-int16" "16"; "wav-int24" "24"; "wav-uint8" "8"; "wav-int32" "32"]'
    f = d + "/for-wavread-" + fmt(2) + ".wav";
    sfwrite(f, x, 16000, fmt(1));
    [v, fs, bits] = wavread(f);
    assert_checkequal(size(v), [3 3000]);
    assert_checkequal(fs, 16000);
    assert_checkequal(bits, evstr(fmt(2)));
    assert_checkequal(v', sfread(f));
end

removedir(d);
