// Values beyond full scale saturate in integer files and survive in float
// files; integer samples read by sfread come back bit for bit through sfwrite.

exec(get_absolute_file_path("sound_clipping.sce") + "helpers/sound_checks.sci", -1);
d = sound_fresh_dir("sound_clipping");

beyond = [1.5; -1.5; 1; -1; 2.75; -10; 0.5];
// 16-bit: full scale is 32767/32768 upwards and -1 downwards; no wrap-around.
f = d + "/int16.wav";
sfwrite(f, beyond, 8000, "wav-int16");
assert_checkequal(sfread(f), [32767; -32768; 32767; -32768; 32767; -32768; 16384] / 32768);
for spec = ["wav-int24" "24"; "wav-int32" "32"; "au-int8" "8"; "flac-int16" "16"; "au-int16" "16"]'
    f = d + "/clip." + part(spec(1), 1:strindex(spec(1), "-") - 1);
    sfwrite(f, beyond, 8000, spec(1));
    y = sfread(f);
    step = 2^(1 - evstr(spec(2)));
    expected = [1; -1; 1; -1; 1; -1; 0.5] - step * [1; 0; 1; 0; 1; 0; 0];  // full scale at each end
    assert_checktrue(max(abs(y - expected)) <= step);
    assert_checktrue(and(sign(y) == sign(beyond)));  // no value changed sign
    deletefile(f);
end

// Float and double files keep every value.
for spec = ["wav-float" "wav-double" "aiff-float" "caf-double"]
    f = d + "/float." + part(spec, 1:strindex(spec, "-") - 1);
    sfwrite(f, beyond, 8000, spec);
    assert_checkequal(sfread(f), beyond);
    deletefile(f);
end

// Every 16-bit value, read by sfread and written again by sfwrite, comes back
// unchanged, in 16-bit WAV, AIFF and FLAC; and so do 24-bit samples.
all16 = (-32768:32767)' / 32768;
for spec = ["wav-int16" "aiff-int16" "flac-int16"]
    f1 = d + "/first." + part(spec, 1:strindex(spec, "-") - 1);
    f2 = d + "/second." + part(spec, 1:strindex(spec, "-") - 1);
    sound_shell("sox -n -r 8000 -c 2 -b 16 ''" + f1 + "'' synth 2 whitenoise whitenoise");
    y1 = sfread(f1);
    sfwrite(f2, y1, 8000, spec);
    assert_checkequal(sfread(f2), y1);
    sfwrite(f2, all16, 8000, spec);
    assert_checkequal(sfread(f2), all16);
end
f1 = d + "/first24.wav";
f2 = d + "/second24.wav";
sound_shell("sox -n -r 8000 -c 1 -b 24 ''" + f1 + "'' synth 1 whitenoise");
y1 = sfread(f1);
sfwrite(f2, y1, 8000, "wav-int24");
assert_checkequal(sfread(f2), y1);

removedir(d);
