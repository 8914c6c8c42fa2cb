// Integer reads of files whose samples decode to fractions of full scale
// (float and double files, MP3, Vorbis, Opus): "int16" is round(x * 2^15)
// and "int32" round(x * 2^31) of the double read x, saturated at the type's
// ends, NaN as 0. Files that other programs wrote (python-soundfile, sox),
// checked against python-soundfile's own reads where they agree: its double
// reads, and its integer reads of MP3, which libsndfile decodes with
// clipping (its integer reads of float files are libsndfile's unscaled
// ones, 0.5 as 0, and of Vorbis and Opus wrap past full scale).

exec(get_absolute_file_path("sfread_integer_scaling.sce") + "helpers/sound_checks.sci", -1);
d = sound_fresh_dir("sfread_integer_scaling");
python = "/usr/bin/python3";

function r = scaled(x, bits)
    s = 2 ^ (bits - 1);
    r = round(x * s);
    r(isnan(x)) = 0;
    r = min(max(r, -s), s - 1);
    if bits == 16 then
        r = int16(r);
    else
        r = int32(r);
    end
endfunction

// python-soundfile's read of f, as a frames-by-channels matrix of its dtype.
function y = soundfile_read(f, dtype, channels)
    dump = f + "." + dtype;
    sound_shell(python + " -c ""import soundfile, sys; soundfile.read(sys.argv[1], dtype=sys.argv[2])[0].tofile(sys.argv[3])"" """ + f + """ " + dtype + " """ + dump + """");
    kinds = struct("float64", ["dl", "8"], "int16", ["sl", "2"], "int32", ["il", "4"]);
    kind = kinds(dtype);
    count = fileinfo(dump)(1) / evstr(kind(2));
    fd = mopen(dump, "rb");
    y = matrix(mget(count, kind(1), fd), channels, count / channels)';
    mclose(fd);
    if dtype == "int16" then
        y = int16(y);
    elseif dtype == "int32" then
        y = int32(y);
    end
endfunction

// Float and double files, each sample an edge of the scales.
x = [0.5; 0.99; -0.75; 1; -1; 1.5; -1.5; 40000; %nan; %inf; -%inf; 2^-16; -2^-16; 2^-17; 1 - 2^-16; 0];
in16 = int16([16384; 32440; -24576; 32767; -32768; 32767; -32768; 32767; 0; 32767; -32768; 1; -1; 0; 32767; 0]);
exact = [1 3:size(x, 1)];  // 0.99 as a float is not 0.99: left to the formula
floats = [
    // python-soundfile's format and subtype, sfread's name
    "WAV",   "FLOAT",  "wav-float"
    "WAV",   "DOUBLE", "wav-double"
    "AIFF",  "FLOAT",  "aiff-float"
    "AU",    "DOUBLE", "au-double"
    "CAF",   "FLOAT",  "caf-float"
    "W64",   "DOUBLE", "w64-double"
    "RF64",  "FLOAT",  "rf64-float"
    "MAT4",  "DOUBLE", "mat4-double"
    "MAT5",  "FLOAT",  "mat5-float"
    "IRCAM", "FLOAT",  "ircam-float"
];
values = d + "/edges.f64";
fd = mopen(values, "wb"); mput(x, "dl", fd); mclose(fd);
for i = 1:size(floats, 1)
    f = d + "/edges-" + floats(i, 3);
    sound_shell(python + " -c ""import soundfile, numpy, sys; soundfile.write(sys.argv[1], numpy.fromfile(sys.argv[2]), " + ..
                "8000, format=sys.argv[3], subtype=sys.argv[4])"" """ + f + """ """ + values + """ " + floats(i, 1) + " " + floats(i, 2));
    [y, rate, fmt] = sfread(f);
    assert_checkequal(fmt, floats(i, 3));
    assert_checkequal(y, soundfile_read(f, "float64", 1));
    [i16, rate, fmt] = sfread(f, [], "int16");
    assert_checkequal(i16, scaled(y, 16));
    assert_checkequal(i16(exact), in16(exact));
    assert_checkequal(sfread(f, [], "int32"), scaled(y, 32));
    assert_checkequal(sfread(f, [4 9], "int32"), int32([2147483647; -2147483648; 2147483647; -2147483648; 2147483647; 0]));
end

// An int16 matrix through a float file and an int32 one through a double
// file come back as they were.
i16 = int16([-32768; -32767; -16384; -1; 0; 1; 16384; 32767]);
i32 = int32([-2147483648; -2147483647; -65536; -1; 0; 1; 65536; 2147483647]);
for major = ["wav" "aiff" "caf" "au" "w64"]
    f = d + "/through." + major;
    sfwrite(f, [i16 -i16(8:-1:1)], 8000, major + "-float");
    assert_checkequal(sfread(f, [], "int16"), [i16 -i16(8:-1:1)]);
    sfwrite(f, i32, 8000, major + "-double");
    assert_checkequal(sfread(f, [], "int32"), i32);
end

// Decoders past full scale: a loud square wave, which MP3, Vorbis and Opus
// decode with overshoots beyond 1.
mp3 = d + "/square.mp3";
sound_shell("sox -n -r 44100 -c 2 """ + mp3 + """ synth 0.5 square 1000 square 1500 vol 0.98 2> /dev/null");
vorbis = d + "/square.ogg";
sound_shell("sox -n -r 44100 -c 2 """ + vorbis + """ synth 0.5 square 1000 square 1500 vol 0.98 2> /dev/null");
opus = d + "/square.opus";
sound_shell(python + " -c ""import soundfile, numpy, sys; t = numpy.arange(24000) / 48000; " + ..
            "s = 0.98 * numpy.sign(numpy.sin(2 * numpy.pi * 1000 * t)); " + ..
            "soundfile.write(sys.argv[1], numpy.stack([s, -s], 1), 48000, format=''OGG'', subtype=''OPUS'')"" """ + opus + """");
// The rows an MP3 file announces but does not deliver are zeros (libsndfile
// 1.2.0 announces 24247 frames of this one, and decodes 24192).
function same_rows(y, theirs)
    n = size(theirs, 1);
    assert_checkequal(y(1:n, :), theirs);
    assert_checkequal(y(n + 1:size(y, 1), :), zeros(size(y, 1) - n, size(y, 2)));
endfunction
for f = [mp3 vorbis opus]
    y = sfread(f);
    same_rows(y, soundfile_read(f, "float64", 2));
    assert_checktrue(max(abs(y)) > 1);  // the overshoots this is about
    i16 = sfread(f, [], "int16");
    assert_checkequal(i16, scaled(y, 16));
    assert_checkequal(sfread(f, [], "int32"), scaled(y, 32));
    assert_checkequal(sfread(f, [1001 3000], "int16"), i16(1001:3000, :));
end
// python-soundfile's integer reads of MP3 round halves to even; elsewhere they agree.
y = sfread(mp3);
for bits = [16 32]
    theirs = soundfile_read(mp3, "int" + string(bits), 2);
    x = y(1:size(theirs, 1), :);
    ties = modulo(abs(x * 2^(bits - 1)), 1) == 0.5;
    assert_checkequal(theirs(~ties), scaled(x(~ties), bits));
end

removedir(d);
