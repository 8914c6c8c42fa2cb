// Values beyond full scale saturate in every coder and survive in float
// files; integer samples read by sfread come back bit for bit through sfwrite.

exec(get_absolute_file_path("sound_clipping.sce") + "helpers/sound_checks.sci", -1);
exec(get_absolute_file_path("sound_clipping.sce") + "helpers/sound_formats.sci", -1);
d = sound_fresh_dir("sound_clipping");

beyond = [1.5; -1.5; 1; -1; 2.75; -10; 0.5];
// 16-bit: full scale is 32767/32768 upwards and -1 downwards; no wrap-around.
f = d + "/int16.wav";
sfwrite(f, beyond, 8000, "wav-int16");
assert_checkequal(sfread(f), [32767; -32768; 32767; -32768; 32767; -32768; 16384] / 32768);
for fmt = ["wav-int24" "24"; "wav-int32" "32"; "au-int8" "8"; "flac-int16" "16"; "au-int16" "16"]'
    f = d + "/clip." + part(fmt(1), 1:strindex(fmt(1), "-") - 1);
    sfwrite(f, beyond, 8000, fmt(1));
    y = sfread(f);
    step = 2^(1 - evstr(fmt(2)));
    expected = [1; -1; 1; -1; 1; -1; 0.5] - step * [1; 0; 1; 0; 1; 0; 0];  // full scale at each end
    assert_checktrue(max(abs(y - expected)) <= step);
    assert_checktrue(and(sign(y) == sign(beyond)));  // no value changed sign
    deletefile(f);
end

// Float and double files keep every value.
for fmt = ["wav-float" "wav-double" "aiff-float" "caf-double"]
    f = d + "/float." + part(fmt, 1:strindex(fmt, "-") - 1);
    sfwrite(f, beyond, 8000, fmt);
    assert_checkequal(sfread(f), beyond);
    deletefile(f);
end

// Every 16-bit value, read by sfread and written again by sfwrite, comes back
// unchanged, in 16-bit WAV, AIFF and FLAC; and so do 24-bit samples.
all16 = (-32768:32767)' / 32768;
for fmt = ["wav-int16" "aiff-int16" "flac-int16"]
    f1 = d + "/first." + part(fmt, 1:strindex(fmt, "-") - 1);
    f2 = d + "/second." + part(fmt, 1:strindex(fmt, "-") - 1);
    sound_shell("sox -n -r 8000 -c 2 -b 16 ''" + f1 + "'' synth 2 whitenoise whitenoise");
    y1 = sfread(f1);
    sfwrite(f2, y1, 8000, fmt);
    assert_checkequal(sfread(f2), y1);
    sfwrite(f2, all16, 8000, fmt);
    assert_checkequal(sfread(f2), all16);
end
f1 = d + "/first24.wav";
f2 = d + "/second24.wav";
sound_shell("sox -n -r 8000 -c 1 -b 24 ''" + f1 + "'' synth 1 whitenoise");
y1 = sfread(f1);
sfwrite(f2, y1, 8000, "wav-int24");
assert_checkequal(sfread(f2), y1);

// Every format of the table: constant levels at and beyond full scale come
// back at full scale with their sign (float and double files keep them), a
// sine beyond full scale comes back as the clipped sine, and so do int16
// samples at full scale. Coders that break before full scale saturate
// below it: SDS and NMS ADPCM one step, G.721 and G.723 at 0.9 and 0.8 of
// it; GSM 6.10 and Opus pass no constant level, so only their sines are
// compared.
levels = [1 1.01 1.5 -1.5 4];
formats = sound_test_formats();
for i = 1:size(formats, 1)
    name = formats(i, 1);
    kind = formats(i, 3);
    subtype = part(name, strindex(name, "-") + 1:length(name));
    rate = 8000;
    if formats(i, 5) <> "" then
        rate = evstr(formats(i, 5));
    end
    f = d + "/level." + part(name, 1:strindex(name, "-") - 1);
    passesDc = and(subtype <> ["gsm610" "opus"]);
    for L = levels
        context = msprintf("%s at %g", name, L);
        sfwrite(f, L * ones(8000, 1), rate, name);
        y = sfread(f);
        y = y(2001:6000);  // past the codecs' onsets, before their padding
        select part(kind, 1:3)
        case "exa" then
            ok = and(y == L);
        case "flo" then
            ok = max(abs(y - L)) <= 2^-23;
        case "law" then
            ok = max(abs(y - sign(L))) <= 0.02;
        case "los" then
            ok = ~passesDc | (and(sign(y) == sign(L)) & abs(mean(y)) >= 0.75);
        else
            bits = evstr(part(kind, 5 - bool2s(part(kind, 1:3) == "int"):length(kind)));
            ok = max(abs(y - sign(L))) <= 2^(2 - bits);  // full scale, within a step and a half
        end
        if ~ok then
            error(msprintf("%s: read back from %g to %g", context, min(y), max(y)));
        end
    end
    if part(kind, 1:3) == "los" then
        t = (0:15999)' / rate;
        x = 1.5 * sin(2 * %pi * 200 * t);
        clipped = max(min(x, 1), -1);
        sfwrite(f, x, rate, name);
        y = sfread(f);
        y = y(1:16000);
        // A wrapped sine lands at about 1 (GSM 6.10 left unclipped at 1.25);
        // saturating at 0.8 of full scale costs 0.2.
        if sqrt(sum((y - clipped).^2) / sum(clipped.^2)) > 0.3 then
            error(msprintf("%s: a sine of amplitude 1.5 lands %g from the clipped sine", name, ..
                sqrt(sum((y - clipped).^2) / sum(clipped.^2))));
        end
    end
    if passesDc then
        for v = [32767 -32768]
            sfwrite(f, int16(v * ones(8000, 1)), rate, name);
            y = sfread(f);
            y = y(2001:6000);
            if or(sign(y) <> sign(v)) | abs(mean(y)) < 0.75 then
                error(msprintf("%s: int16 %d read back from %g to %g", name, v, min(y), max(y)));
            end
        end
    end
    deletefile(f);
end

removedir(d);
