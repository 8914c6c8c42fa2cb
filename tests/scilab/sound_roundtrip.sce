// Round trips sfwrite -> sfread: values within the subtype's quantisation,
// rate and format name read back, several channel counts, block edges.

exec(get_absolute_file_path("sound_roundtrip.sce") + "helpers/sound_checks.sci", -1);
exec(get_absolute_file_path("sound_roundtrip.sce") + "helpers/sound_formats.sci", -1);
d = sound_fresh_dir("sound_roundtrip");

formats = sound_test_formats();

rows = 20000;
t = (0:rows - 1)';
rates = [8000 16000 40000 50000];  // HTK keeps the sample period in units of 100 ns
for i = 1:size(formats, 1)
    name = formats(i, 1);
    major = part(name, 1:strindex(name, "-") - 1);
    for channels = [1 2 8]
        if channels > evstr(formats(i, 2)) then
            continue
        end
        rate = rates(modulo(i + channels, size(rates, "*")) + 1);
        if formats(i, 5) <> "" then
            rate = evstr(formats(i, 5));
        end
        // a different tone on each channel, below full scale
        x = 0.6 * sin(t * (0.013 * (1:channels))) .* (ones(rows, 1) * (1 - 0.05 * (0:channels - 1)));
        kind = formats(i, 3);
        x = sound_on_grid(kind, x);
        f = d + "/roundtrip." + major;
        sfwrite(f, x, rate, name);
        [y, r, fmt] = sfread(f);
        context = msprintf("%s, %d channel(s)", name, channels);
        if r <> rate | fmt <> name then
            error(msprintf("%s: read back rate %d and format %s", context, r, fmt));
        end
        if size(y, 2) <> channels | size(y, 1) < rows | (formats(i, 4) <> "pad" & size(y, 1) <> rows) then
            error(msprintf("%s: read back %d x %d", context, size(y, 1), size(y, 2)));
        end
        y = y(1:rows, :);
        ok = sound_values_agree(kind, y, x);
        if ~ok then
            error(msprintf("%s: values differ by up to %g", context, max(abs(y - x))));
        end
        deletefile(f);
    end
end

// raw-vox_adpcm, in the simple-format list too, has no header: libsndfile
// reads it back by its file name's extension .vox, as 8000 Hz mono.
f = d + "/roundtrip.vox";
x = 0.5 * sin(t * 0.01);
sfwrite(f, x, 8000, "raw-vox_adpcm");
assert_checkequal(fileinfo(f)(1), rows / 2);  // 4 bits a sample
[y, r, fmt] = sfread(f);
assert_checkequal([size(y) r], [rows 1 8000]);
assert_checkequal(fmt, "raw-vox_adpcm");
assert_checktrue(sqrt(sum((y - x).^2) / sum(x.^2)) <= 0.15);

// 24-bit PAF reads back right only in a power of two of channels (libsndfile
// 1.2.0 and 1.2.2 misread 3, 5, 6, 7, ... channels): those are written
// exactly, as doubles and as int32, and the others refused, leaving no file.
x24 = round(0.6 * sin(t * (0.013 * (1:8))) * 2^23) / 2^23;
f = d + "/channels.paf";
for channels = 1:8
    x = x24(:, 1:channels);
    if or(channels == [1 2 4 8]) then
        sfwrite(f, x, 8000, "paf-int24");
        assert_checkequal(sfread(f), x);
        assert_checkequal(sfread(f, [], "int32"), int32(x * 2^31));
    else
        deletefile(f);
        assert_checkequal(execstr("sfwrite(f, x, 8000, ""paf-int24"")", "errcatch"), 999);
        assert_checkfalse(isfile(f));
    end
end
deletefile(f);

// Block edges, each block checked: every sample is a distinct 16-bit value,
// so the whole matrix must come back exactly.
function x = distinct_samples(rows, channels)
    [r, c] = ndgrid(1:rows, 1:channels);
    x = (modulo(r * 7 + c * 10007, 65536) - 32768) / 32768;
endfunction
for n = [1 2 8 8191 8192 8193 16384 3 * 8192 + 5 20000]
    for channels = [1 2 8]
        if n < channels then
            continue  // refused: fewer rows than columns
        end
        x = distinct_samples(n, channels);
        f = d + "/edges.wav";
        sfwrite(f, x, 44100);
        [y, r, fmt] = sfread(f);
        assert_checkequal(size(y), [n channels]);
        assert_checkequal(r, 44100);
        assert_checkequal(fmt, "wav-int16");
        for first = 1:8192:n
            last = min(first + 8191, n);
            if or(y(first:last, :) <> x(first:last, :)) then
                error(msprintf("%d rows, %d channels: the block from row %d differs", n, channels, first));
            end
        end
        deletefile(f);
    end
end

// Defaults: 44100 and "wav-int16"; the samples of a 10 x 2 matrix land frame
// by frame, the first column in the first channel.
x = [(1:10)' -(1:10)'] / 64;
f = d + "/defaults.wav";
sfwrite(f, x);
[y, r, fmt] = sfread(f);
assert_checkequal(y, x);
assert_checkequal(r, 44100);
assert_checkequal(fmt, "wav-int16");
// As a statement, sfwrite gives no value: no ans. Asked for one, Scilab
// itself refuses, since the command hands back none; the file is written.
clear ans;
sfwrite(f, x)
assert_checkfalse(isdef("ans"));
deletefile(f);
sound_check_error("r = sfwrite(f, x)", "sfwrite: Wrong number of output argument(s): 0 expected.");
assert_checkequal(sfread(f), x);
// One or two outputs only.
assert_checkequal(sfread(f), x);
[y, r] = sfread(f);
assert_checkequal(r, 44100);

// A file of no frames gives an empty matrix (Scilab 6.1 keeps no 0 x 2
// matrices) and its rate and format as usual.
f = d + "/empty.wav";
sound_shell("sox -n -r 8000 -c 2 -b 16 """ + f + """ trim 0 0");
[y, r, fmt] = sfread(f);
assert_checkequal(size(y, 1), 0);
assert_checkequal(r, 8000);
assert_checkequal(fmt, "wav-int16");

removedir(d);
