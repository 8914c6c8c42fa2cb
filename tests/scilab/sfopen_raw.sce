// Headerless files through a handle, opened with sfread's layout options:
// in every raw subtype, after an offset, in the other byte order and with a
// size of no whole number of frames, blocks of random sizes after random
// seeks are exactly the rows of the whole raw read; sfinfo(h) is
// sfinfo(path, options), and the handle shows the raw format.

exec(get_absolute_file_path("sfopen_raw.sce") + "helpers/sound_checks.sci", -1);
exec(get_absolute_file_path("sfopen_raw.sce") + "helpers/sound_formats.sci", -1);
exec(get_absolute_file_path("sfopen_raw.sce") + "helpers/handle_checks.sci", -1);
d = sound_fresh_dir("sfopen_raw");

function o = layout(subtype, rate, channels, varargin)
    o = struct("format", "raw-" + subtype, "rate", rate, "channels", channels);
    for k = 1:2:size(varargin)
        o(varargin(k)) = varargin(k + 1);
    end
endfunction

grand("setsd", 21);
raws = sound_raw_formats();
t = (0:19999)';
for i = 1:size(raws, 1)
    subtype = raws(i, 1);
    channels = min(2, evstr(raws(i, 4)));
    f = d + "/blocks.raw";
    sfwrite(f, 0.6 * sin(t * (0.013 * (1:channels))), 16000, "raw-" + subtype);
    check_blocks_against_whole_read(f, "raw-" + subtype, layout(subtype, 16000, channels));
    if raws(i, 6) == "offset" then
        // 13 bytes of a logger's own before the samples and a stray byte
        // after them, read in the other byte order (but fractions, which
        // would read as NaN, never equal to itself).
        sound_put_bytes(f, [1:13 sound_file_bytes(f) 7]);
        order = "big";
        if or(subtype == ["float" "double"]) then
            order = "little";
        end
        o = layout(subtype, 16000, channels, "offset", 13, "endian", order);
        check_blocks_against_whole_read(f, "raw-" + subtype + " after 13 bytes, " + order + "-endian", o);
        assert_checkequal(sfinfo(f, o).frames, 20000);
    end
    deletefile(f);
end

// Written through a handle in blocks of odd and random sizes, in each type,
// a raw file reads back as one sfwrite of the whole matrix writes it (VOX
// ADPCM codes frames in pairs: a handle holds an odd block's last frame
// back), and so does a whole matrix of an odd number of frames.
types = ["double" "int16" "int32"];
for i = 1:size(raws, 1)
    subtype = raws(i, 1);
    x = 0.6 * sin((0:4998)' * 0.013 * (1:min(2, evstr(raws(i, 4)))));
    t = grand(1, 1, "uin", 1, 3);
    if t == 2 then
        x = int16(x * 32767);
    elseif t == 3 then
        x = int32(x * 2^31);
    end
    f = d + "/blocks.raw";
    h = sfopen(f, "w", 16000, size(x, 2), "raw-" + subtype);
    first = 1;
    while first <= size(x, 1)
        n = min(2 * grand(1, 1, "uin", 0, 600) + 1, size(x, 1) - first + 1);
        sfwrite(h, x(first:first + n - 1, :));
        first = first + n;
    end
    assert_checkequal(sfinfo(h).frames, 4999);
    sfclose(h);
    g = d + "/whole.raw";
    sfwrite(g, x, 16000, "raw-" + subtype);
    o = layout(subtype, 16000, size(x, 2));
    if ~isequal(sound_file_bytes(f), sound_file_bytes(g)) then
        error(msprintf("raw-%s, %s blocks: the file differs from the whole write", subtype, types(t)));
    end
    assert_checktrue(size(sfread(f, [], "double", o), 1) >= 4999);
end

// A block large enough to be read on several threads: each thread's handle
// reads the same layout.
f = d + "/long.raw";
x = sound_on_grid("int16", 0.5 * sin((0:699999)' * [0.001 0.0013]));
sfwrite(f, x, 48000, "raw-int16");
sound_put_bytes(f, [zeros(1, 64) sound_file_bytes(f)]);
o = layout("int16", 48000, 2, "offset", 64);
h = sfopen(f, "r", o);
assert_checkequal(sfread(h, 7), x(1:7, :));
assert_checkequal(sfread(h, 600000), x(8:600007, :));
sfseek(h, 3);
assert_checkequal(sfread(h, %inf, "int16"), sfread(f, [3 %inf], "int16", o));
sfclose(h);

// sfinfo(h) gives what sfinfo(path, options) gives, with the position and
// the mode; the handle shows the raw format in its line; sfread(h) gives
// the rate and format as sfread(path, ...) does.
f = d + "/info.raw";
sfwrite(f, 0.25 * ones(1000, 2), 8000, "raw-float");
sound_put_bytes(f, [sound_file_bytes(f) 1 2 3]);
o = layout("float", 8000, 2);
h = sfopen(f, "r", o);
[y, rate, fmt] = sfread(h, 600);
assert_checkequal([size(y) rate], [600 2 8000]);
assert_checkequal(fmt, "raw-float");
info = sfinfo(h);
byName = sfinfo(f, o);
for field = fieldnames(byName)'
    assert_checkequal(info(field), byName(field));
end
assert_checkequal([info.frames info.position], [1000 601]);
assert_checkequal(info.mode, "r");
log = TMPDIR + "/shown.txt";
diary(log, "new");
disp(h);
diary(0);
shown = stripblanks(mgetl(log));
deletefile(log);
assert_checkequal(shown(shown <> ""), "sfhandle """ + f + """ (r): frame 601 of 1000, 8000 Hz, 2 channels, raw-float");
// The partial frame at the end is no frame.
assert_checkequal(size(sfread(h), 1), 400);
sfseek(h, 1001);
assert_checkequal(sfread(h, %inf), []);
sound_check_error("sfseek(h, 1002)", ..
    "sfseek: Wrong value for input argument #2: Frame 1002 is past the end; " + f + " has 1000 frames.", 999);
sfclose(h);

// The same judgement of the fields as sfread's and sfinfo's, before the
// file is opened (sfread_raw.sce checks every report for all three); an
// empty struct reads the file by its header.
g = d + "/own.wav";
sfwrite(g, [0.5; -0.5], 8000, "wav-int16");
h = sfopen(g, "r", struct());
assert_checkequal(sfread(h), [0.5; -0.5]);
sfclose(h);
sound_check_error("sfopen(d + ""/none.raw"", ""r"", layout(""int16"", 8000, 1))", ..
    sound_message("%s: couldn''t open file %s : %s", "sfopen", d + "/none.raw", "System error : No such file or directory."), 999);
removedir(d);
