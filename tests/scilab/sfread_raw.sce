// Headerless (raw) files, read with the layout of an options struct: every
// raw subtype sfwrite writes reads back with its format, rate and channels;
// files python-soundfile writes read as it reads them, bit for bit, in both
// byte orders and after an offset; sizes of no whole number of frames,
// ranges to the end, files with a header of their own, and every wrong field.

exec(get_absolute_file_path("sfread_raw.sce") + "helpers/sound_checks.sci", -1);
exec(get_absolute_file_path("sfread_raw.sce") + "helpers/sound_formats.sci", -1);
d = sound_fresh_dir("sfread_raw");
// Debian's python3, where python3-soundfile lives.
peer = "env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE /usr/bin/python3 """ + ..
    get_absolute_file_path("sfread_raw.sce") + "helpers/soundfile_raw.py""";

raws = sound_raw_formats();

function o = layout(subtype, rate, channels, varargin)
    o = struct("format", "raw-" + subtype, "rate", rate, "channels", channels);
    for k = 1:2:size(varargin)
        o(varargin(k)) = varargin(k + 1);
    end
endfunction

// A frames-by-channels matrix that the peer wrote, column-major.
function x = peer_matrix(file, channels, kind)
    width = 8;
    if kind == "il" then
        width = 4;
    end
    fd = mopen(file, "rb");
    x = matrix(mget(fileinfo(file)(1) / width, kind, fd), -1, channels);
    mclose(fd);
endfunction

// The same samples: equal, or both NaN (float garbage after an odd offset).
function check_same(context, y, x)
    if or(size(y) <> size(x)) then
        error(msprintf("%s: %d x %d, not %d x %d", context, size(y, 1), size(y, 2), size(x, 1), size(x, 2)));
    end
    if ~and(y == x | (isnan(y) & isnan(x))) then
        error(context + ": the samples differ");
    end
endfunction

// python-soundfile's files and reads: the subtypes it writes raw are this table's.
sound_shell(peer + " make """ + d + """ 5000");
made = mgetl(d + "/made.txt");
cpuOrder = convstr(part(made($), 5:length(made($))));
made = made(1:$ - 1);
names = made;
for k = 1:size(made, "*")
    names(k) = part(made(k), 1:strindex(made(k), " ")(1) - 1);
end
assert_checkequal(unique(names), gsort(raws(:, 2), "g", "i"));

for i = 1:size(raws, 1)
    for order = ["little" "big"]
        stem = d + "/" + raws(i, 2) + "-" + convstr(order, "u");
        line = made(grep(made, "/^" + raws(i, 2) + " " + convstr(order, "u") + " /", "r"));
        channels = evstr(part(line, length(line)));
        offsets = 0;
        if raws(i, 6) == "offset" then
            offsets = [0 13];
        end
        for offset = offsets
            context = msprintf("raw-%s, %s-endian, offset %d", raws(i, 1), order, offset);
            o = layout(raws(i, 1), 8000, channels, "endian", order, "offset", offset);
            x = peer_matrix(stem + "-" + string(offset) + ".f64", channels, "dl");
            [y, r, fmt] = sfread(stem + ".raw", [], "double", o);
            check_same(context, y, x);
            assert_checkequal([r channels], [8000 size(y, 2)]);
            assert_checkequal(fmt, "raw-" + raws(i, 1));
            // Fractions read as int32 are the double read scaled (NaN as 0);
            // integer samples are python-soundfile's own.
            if or(raws(i, 1) == ["float" "double"]) then
                scaled = round(x * 2^31);
                scaled(isnan(scaled)) = 0;
                scaled = min(max(scaled, -2^31), 2^31 - 1);
                check_same(context + ", int32", double(sfread(stem + ".raw", [], "int32", o)), scaled);
            else
                check_same(context + ", int32", double(sfread(stem + ".raw", [], "int32", o)), ..
                           peer_matrix(stem + "-" + string(offset) + ".i32", channels, "il"));
            end
            info = sfinfo(stem + ".raw", o);
            assert_checkequal([info.frames info.rate info.channels], [size(x, 1) 8000 channels]);
            assert_checkequal(info.format, "raw-" + raws(i, 1));
            // The last frames, by a range and to the end.
            n = size(x, 1);
            check_same(context + ", last frame", sfread(stem + ".raw", [n n], "double", o), y(n, :));
            check_same(context + ", to the end", sfread(stem + ".raw", [n - 99 %inf], "double", o), y(n - 99:n, :));
        end
    end
end
// "cpu" is the machine's own order.
f = d + "/PCM_16-" + convstr(cpuOrder, "u") + ".raw";
assert_checkequal(sfread(f, [], "double", layout("int16", 8000, 2, "endian", "cpu")), ..
                  sfread(f, [], "double", layout("int16", 8000, 2, "endian", cpuOrder)));
// Little-endian unless told: a big-endian file reads otherwise.
f = d + "/PCM_16-BIG.raw";
assert_checkfalse(and(sfread(f, [], "double", layout("int16", 8000, 2)) == ..
                      sfread(f, [], "double", layout("int16", 8000, 2, "endian", "big"))));

// Every raw file sfwrite makes reads back with its format, rate and
// channels, and python-soundfile reads the same samples from it.
rows = 20000;
t = (0:rows - 1)';
for i = 1:size(raws, 1)
    channels = min(2, evstr(raws(i, 4)));
    kind = raws(i, 3);
    x = sound_on_grid(kind, 0.6 * sin(t * (0.013 * (1:channels))));
    f = d + "/written.raw";
    sfwrite(f, x, 16000, "raw-" + raws(i, 1));
    [y, r, fmt] = sfread(f, [], "double", layout(raws(i, 1), 16000, channels));
    context = "sfwrite raw-" + raws(i, 1);
    assert_checkequal([r size(y, 2)], [16000 channels]);
    assert_checkequal(fmt, "raw-" + raws(i, 1));
    if size(y, 1) < rows | (raws(i, 5) <> "pad" & size(y, 1) <> rows) then
        error(msprintf("%s: read back %d frames", context, size(y, 1)));
    end
    if ~sound_values_agree(kind, y(1:rows, :), x) then
        error(msprintf("%s: values differ by up to %g", context, max(abs(y(1:rows, :) - x))));
    end
    sound_shell(msprintf("%s read ""%s"" %s cpu %d 16000 ""%s""", peer, f, raws(i, 2), channels, d + "/written.f64"));
    check_same(context + ", read by python-soundfile", y, peer_matrix(d + "/written.f64", channels, "dl"));
end

// A size of no whole number of frames reads its whole frames, after an
// offset too; an offset past the end, or an empty file, reads none.
x = sound_on_grid("int16", 0.5 * sin(t(1:100) * [0.01 0.02]));
f = d + "/partial.raw";
sfwrite(f, x, 8000, "raw-int16");
sound_put_bytes(f, [sound_file_bytes(f) 1 2 3]);
o = layout("int16", 8000, 2);
assert_checkequal(sfread(f, [], "double", o), x);
assert_checkequal(sfinfo(f, o).frames, 100);
assert_checkequal(sfread(f, [100 %inf], "double", o), x(100, :));
sound_check_error("sfread(f, [101 %inf], ""double"", o)", ..
    "sfread: Wrong value for input argument #2: Frame 101 is past the end; " + f + " has 100 frames.", 999);
o.offset = 4 * 10 + 1;
assert_checkequal(sfinfo(f, o).frames, 90);
assert_checkequal(size(sfread(f, [], "int16", o)), [90 2]);
for offset = [403 404 1e6]
    o.offset = offset;
    assert_checkequal(sfread(f, [], "double", o), []);
    assert_checkequal(sfinfo(f, o).frames, 0);
end
f = d + "/empty.raw";
sound_put_bytes(f, []);
assert_checkequal(sfread(f, [], "double", layout("float", 8000, 1)), []);

// The layout decides, not the name: libsndfile takes a .vox file for
// 8000 Hz VOX by its extension alone.
f = d + "/logger.vox";
sfwrite(f, 0.5 * sin(t * 0.01), 8000, "raw-vox_adpcm");
[y, r] = sfread(f, [], "double", layout("vox_adpcm", 16000, 1));
assert_checkequal([size(y, 1) r], [rows 16000]);
assert_checkequal(sfinfo(f, layout("uint8", 11025, 1)).frames, rows / 2);

// A file with a header of its own is refused with raw fields, and an empty
// struct reads it by its header.
for name = ["h.wav" "h.au" "h.flac"]
    f = d + "/" + name;
    sfwrite(f, [0.5; -0.5], 8000, part(name, 3:length(name)) + "-int16");
    bytes = sound_file_bytes(f);
    shown = part(name, 3:length(name)) + "-int16";
    for call = ["sfread(f, [], ""double"", layout(""int16"", 8000, 1))" "sfinfo(f, struct(""format"", ""raw-int16"", ""rate"", 8000, ""channels"", 1))" "sfopen(f, ""r"", layout(""int16"", 8000, 1))"]
        command = part(call, 1:strindex(call, "(")(1) - 1);
        position = 4;
        if command == "sfinfo" then
            position = 2;
        elseif command == "sfopen" then
            position = 3;
        end
        sound_check_error(call, sound_message("%s: Wrong value for input argument #%d: %s has its own header (%s): raw fields are for headerless files.\n", command, position, f, shown), 999);
    end
    assert_checkequal(sfread(f, [], "double", struct()), [0.5; -0.5]);
    assert_checkequal(sfinfo(f, struct()).frames, 2);
    assert_checkequal(sound_file_bytes(f), bytes);
end

// Every wrong field, with its report, checked in the order the fields were
// made and before the file is opened (it does not exist).
missing = d + "/missing.raw";
wrong = [
    // options, kind of report, what follows "input argument #n: "
    "5",                                          "type",  "A struct expected."
    "[struct(""rate"", 1) struct(""rate"", 2)]",  "size",  "A 1-by-1 struct expected."
    "struct(""fromat"", ""raw-int16"")",          "value", "Unknown field fromat."
    "struct(""format"", 16)",                     "type",  "Field format: A string expected."
    "struct(""format"", [""raw-int16"" ""raw-int8""])", "size", "Field format: A string expected."
    "struct(""format"", ""wav-int16"")",          "value", "Field format: A raw format name (raw-<subtype>) expected, not wav-int16."
    "struct(""format"", ""raw-int12"")",          "value", "Field format: A raw format name (raw-<subtype>) expected, not raw-int12."
    "struct(""rate"", ""8000"")",                 "type",  "Field rate: A real scalar expected."
    "struct(""rate"", [8000 8000])",              "size",  "Field rate: A real scalar expected."
    "struct(""rate"", 0.5)",                      "value", "Field rate: Bad sample rate : 0."
    "struct(""rate"", %nan)",                     "value", "Field rate: Bad sample rate : Nan."
    "struct(""rate"", 2^31)",                     "value", "Field rate: Bad sample rate : 2147483648."
    "struct(""channels"", %t)",                   "type",  "Field channels: A real scalar expected."
    "struct(""channels"", 0)",                    "value", "Field channels: A whole number from 1 expected, not 0."
    "struct(""channels"", 1.5)",                  "value", "Field channels: A whole number from 1 expected, not 1.5."
    "struct(""channels"", -%inf)",                "value", "Field channels: A whole number from 1 expected, not -Inf."
    "struct(""endian"", 1)",                      "type",  "Field endian: A string expected."
    "struct(""endian"", ""Big"")",                "value", "Field endian: ""little"", ""big"" or ""cpu"" expected."
    "struct(""offset"", -1)",                     "value", "Field offset: A whole number of bytes from 0 expected, not -1."
    "struct(""offset"", 0.5)",                    "value", "Field offset: A whole number of bytes from 0 expected, not 0.5."
    "struct(""offset"", %inf)",                   "value", "Field offset: A whole number of bytes from 0 expected, not Inf."
    "struct(""offset"", 2^60)",                   "value", "Field offset: A whole number of bytes from 0 expected, not 1.15292150460685e+18."
    "struct(""rate"", 0, ""fromat"", 1)",         "value", "Field rate: Bad sample rate : 0."
    "struct(""format"", ""raw-int16"", ""rate"", 8000)", "value", "Field channels missing: a raw file needs format, rate and channels."
    "struct(""endian"", ""big"")",                "value", "Field format missing: a raw file needs format, rate and channels."
    "layout(""int16"", 8000, 1, ""title"", ""x"")", "value", "Unknown field title."
    "layout(""gsm610"", 8000, 2)",                "value", "Field channels: libsndfile refuses 2 channels for raw-gsm610."
    "layout(""int16"", 8000, 1025)",              "value", "Field channels: libsndfile refuses 1025 channels for raw-int16."
    "layout(""vorbis"", 8000, 1)",                "value", "Field format: libsndfile cannot read raw-vorbis."
    "layout(""ima_adpcm"", 8000, 1)",             "value", "Field format: libsndfile cannot read raw-ima_adpcm."
    "layout(""gsm610"", 8000, 1, ""offset"", 33)", "value", "Field offset: libsndfile does not apply it to raw-gsm610."
    "layout(""dwvw_16"", 8000, 1, ""offset"", 1)", "value", "Field offset: libsndfile does not apply it to raw-dwvw_16."
];
for i = 1:size(wrong, 1)
    report = "Wrong " + wrong(i, 2) + " for input argument #%d: " + wrong(i, 3);
    sound_check_error("sfread(missing, [], ""double"", " + wrong(i, 1) + ")", sound_message("%s: " + report, "sfread", 4), 999);
    sound_check_error("sfinfo(missing, " + wrong(i, 1) + ")", sound_message("%s: " + report, "sfinfo", 2), 999);
    sound_check_error("sfopen(missing, ""r"", " + wrong(i, 1) + ")", sound_message("%s: " + report, "sfopen", 3), 999);
end
// A good layout reaches the open; a directory is no file of samples.
sound_check_error("sfread(missing, [], ""double"", layout(""int16"", 8000, 1))", ..
    sound_message("%s: couldn''t open file %s : %s", "sfread", missing, "System error : No such file or directory."), 999);
sound_check_error("sfinfo(d, layout(""int16"", 8000, 1))", ..
    sound_message("%s: couldn''t open file %s : %s", "sfinfo", d, "A directory, not a regular file."), 999);
assert_checkfalse(isfile(missing));
removedir(d);
