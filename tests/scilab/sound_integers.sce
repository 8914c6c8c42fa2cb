// int16 and int32 matrices through sfwrite, as sfread(f, [], type) gives
// them: copies of files that other programs wrote keep every sample, and
// the integer scales meet the normalised one in float files.

exec(get_absolute_file_path("sound_integers.sce") + "helpers/sound_checks.sci", -1);
d = sound_fresh_dir("sound_integers");
data = getenv("SONATIL_TEST_DATA");

// The samples as sox decodes them: the same for a file and its copy.
function sum = sox_samples(f)
    sum = sound_shell("sox """ + f + """ -t raw -e signed-integer -b 32 - | md5sum");
endfunction

// Files made by sox, copied through a matrix of the type their samples fit.
copies = [
    // file,      sox options,                channels, rate,    type,    format name
    "s16.wav",    "-b 16 -e signed-integer",  "2",      "44100", "int16", "wav-int16"
    "s24.wav",    "-b 24 -e signed-integer",  "3",      "48000", "int32", "wavx-int24"
    "s32.wav",    "-b 32 -e signed-integer",  "2",      "96000", "int32", "wavx-int32"
    "s16.aiff",   "-b 16 -e signed-integer",  "1",      "22050", "int16", "aiff-int16"
    "s24.aiff",   "-b 24 -e signed-integer",  "2",      "44100", "int32", "aiff-int24"
    "s16.flac",   "-b 16",                    "2",      "44100", "int16", "flac-int16"
    "s24.flac",   "-b 24",                    "6",      "48000", "int32", "flac-int24"
    "s16.caf",    "-b 16 -e signed-integer",  "2",      "32000", "int16", "caf-int16"
];
for i = 1:size(copies, 1)
    f = d + "/" + copies(i, 1);
    g = d + "/copy-" + copies(i, 1);
    channels = evstr(copies(i, 3));
    tones = strcat("sine " + string(300 * (1:channels)), " ");
    sound_shell(msprintf("sox -D -n -r %s -c %d %s ""%s"" synth 0.5 %s gain -1", copies(i, 4), channels, copies(i, 2), f, tones));
    [y, rate, fmt] = sfread(f, [], copies(i, 5));
    assert_checkequal(fmt, copies(i, 6));
    assert_checkequal(inttype(y), evstr("inttype(" + copies(i, 5) + "(0))"));
    sfwrite(g, y, rate, fmt);
    [z, copyRate, copyFormat] = sfread(g, [], copies(i, 5));
    assert_checkequal(z, y);
    assert_checkequal([copyRate, size(z, 2)], [rate, channels]);
    assert_checkequal(copyFormat, fmt);
    assert_checkequal(sox_samples(g), sox_samples(f));
end
// A fixture made once by sox, as the issue's example copies it.
f = data + "/tone.wav";
g = d + "/tone-copy.wav";
sfwrite(g, sfread(f, [], "int16"), 8000, "wav-int16");
assert_checkequal(sfread(g, [], "int16"), sfread(f, [], "int16"));
assert_checkequal(unix("sndfile-cmp """ + f + """ """ + g + """ > /dev/null"), 0);

// The ends of each scale and values around zero, in lossless subtypes: read
// back unchanged. 24-bit files keep the top 24 bits of an int32, so its
// values are multiples of 256 there. (Not ALAC of 20 bits or more: its
// encoder in libsndfile 1.2 loses samples that it cannot compress, doubles
// as well, see the README.)
i16 = int16([-32768; -32767; -1; 0; 1; 32766; 32767]);
i32 = int32([-2147483648; -2147483647; -256; 0; 256; 2147483392; 2147483647]);
lossless = [
    // format,      extension, int16 back, int32 back
    "wav-int16",    "wav",     "exact",    "top16"
    "wav-int24",    "wav",     "exact",    "top24"
    "wav-int32",    "wav",     "exact",    "exact"
    "aiff-int32",   "aiff",    "exact",    "exact"
    "caf-int24",    "caf",     "exact",    "top24"
    "flac-int16",   "flac",    "exact",    "top16"
    "flac-int24",   "flac",    "exact",    "top24"
    "caf-alac_16",  "caf",     "exact",    "top16"
    "w64-int32",    "w64",     "exact",    "exact"
];
function y = top_bits(x, bits)
    // The value with its low 32 - bits bits cleared, as the file keeps it.
    step = 2 ^ (32 - bits);
    y = int32(floor(double(x) / step) * step);
endfunction
for i = 1:size(lossless, 1)
    f = d + "/ends." + lossless(i, 2);
    sfwrite(f, [i16 -i16], 8000, lossless(i, 1));
    assert_checkequal(sfread(f, [], "int16"), [i16 -i16]);
    sfwrite(f, i32, 8000, lossless(i, 1));
    back = lossless(i, 4);
    if back == "exact" then
        assert_checkequal(sfread(f, [], "int32"), i32);
    else
        assert_checkequal(sfread(f, [], "int32"), top_bits(i32, evstr(part(back, 4:5))));
    end
end

// Float and double files hold integers on the normalised scale: full scale
// of int16 is 32768, of int32 2^31.
for fmt = ["wav-float" "wav-double" "aiff-float" "caf-double"]
    f = d + "/scaled." + part(fmt, 1:strindex(fmt, "-") - 1);
    sfwrite(f, i16, 8000, fmt);
    assert_checkequal(sfread(f), double(i16) / 32768);
    sfwrite(f, i32, 8000, fmt);
    if part(fmt, strindex(fmt, "-") + 1:length(fmt)) == "double" then
        assert_checkequal(sfread(f), double(i32) / 2^31);
    else
        assert_checktrue(max(abs(sfread(f) - double(i32) / 2^31)) <= 2^-24);
    end
end

// Narrower and lossy subtypes take integers too, at the quality they give
// doubles of the same value: as far from the signal, within rounding.
function e = relative_error(y, x)
    n = min(size(y, 1), size(x, 1));
    e = sqrt(sum((y(1:n, :) - x(1:n, :)).^2) / sum(x(1:n, :).^2));
endfunction
t = (0:9999)';
v = int16(round(20000 * sin(t * 0.02)));
x = double(v) / 32768;
for fmt = ["wav-uint8" "au-ulaw" "wav-alaw" "wav-ima_adpcm" "ogg-vorbis" "mpeg-layer3"]
    major = part(fmt, 1:strindex(fmt, "-") - 1);
    sfwrite(d + "/from-int16." + major, v, 44100, fmt);
    sfwrite(d + "/from-int32." + major, int32(v) * 65536, 44100, fmt);
    sfwrite(d + "/from-double." + major, x, 44100, fmt);
    fromDouble = relative_error(sfread(d + "/from-double." + major), x);
    for kind = ["int16" "int32"]
        y = sfread(d + "/from-" + kind + "." + major);
        assert_checkequal(size(y, 2), 1);
        fromInteger = relative_error(y, x);
        if fromInteger > 1.5 * fromDouble + 1e-3 then
            error(msprintf("%s from %s: %g from the signal, from doubles %g", fmt, kind, fromInteger, fromDouble));
        end
    end
end

// Defaults and options hold for integer matrices as for doubles.
f = d + "/defaults.wav";
sfwrite(f, [i16 i16]);
[y, rate, fmt] = sfread(f, [], "int16");
assert_checkequal(y, [i16 i16]);
assert_checkequal([string(rate) fmt], ["44100" "wav-int16"]);
sfwrite(f, i32, 16000, "flac-int24", struct("title", "Integers", "compression", 1));
assert_checkequal(sfgetstring(f, "title"), "Integers");
assert_checkequal(sfread(f, [], "int32"), top_bits(i32, 24));

removedir(d);
