// The marker fields of a file written through a handle: given at the open,
// checked there for their shape and for whether the format keeps them; the
// channel map and the PEAK chunk set before the first frame, the others
// stored at sfclose once the frames are known. Round trips in the formats
// that keep them, the refusals at the open (nothing made), a field that no
// longer fits at the close (the frames kept, the handle closed), and other
// programs reading what a handle wrote.

exec(get_absolute_file_path("sfopen_markers.sce") + "helpers/sound_checks.sci", -1);
d = sound_fresh_dir("sfopen_markers");
y = 0.1 * sin((1:9000)' * [0.01 0.02]);
cues = struct("frame", [1; 500; 9000], "label", ["Start"; ""; "Fin"]);
loops = struct("mode", ["forward"; "backward"], "start", [10; 1000], "end", [20; 9000], "count", [0; 2]);
inst = struct("basenote", 62, "detune", -10, "gain", 3, "velocity", [10 100], "key", [20 90]);
bext = struct("description", "Take 1", "originator", "sonatil", "time_reference", 2^40);
cart = struct("version", "0101", "title", "Song", "artist", "Band");

// Writes y through a handle in blocks of the given sizes.
function write_in_blocks(h, y, sizes)
    first = 1;
    for n = sizes
        sfwrite(h, y(first:first + n - 1, :));
        first = first + n;
    end
endfunction

// Every field round trips through a handle in the RIFF kinds, in blocks,
// and the samples are those sfwrite writes.
given = struct("cues", cues, "loops", loops, "instrument", inst, "broadcast", bext, "cart", cart);
for fmt = ["wav-int16" "wavx-int24" "wav-float" "rf64-int16" "rf64-float"]
    f = d + "/all.wav";
    o = given;
    if part(fmt, 1:4) <> "wav-" then
        o.channel_map = ["left"; "right"];
    end
    if strindex(fmt, "float") <> [] then
        o.peak = %t;
    end
    h = sfopen(f, "w", 48000, 2, fmt, o);
    write_in_blocks(h, y, [1 4999 3000 1000]);
    assert_checkequal(sfinfo(h).frames, 9000);
    sfclose(h);
    i = sfinfo(f);
    for k = ["cues" "loops" "instrument"]
        assert_checkequal(i(k), given(k));
    end
    assert_checkequal([i.broadcast.description i.broadcast.originator], ["Take 1" "sonatil"]);
    assert_checkequal(i.broadcast.time_reference, 2^40);
    assert_checkequal([i.cart.title i.cart.artist], ["Song" "Band"]);
    if isfield(o, "channel_map") then
        assert_checkequal(i.channel_map, o.channel_map);
    end
    if isfield(o, "peak") then
        assert_checkalmostequal(i.peak, max(abs(y), "r"), 1e-6);
    end
    assert_checkequal([i.frames i.rate], [9000 48000]);
    g = d + "/whole.wav";
    sfwrite(g, y, 48000, fmt);
    assert_checkequal(sfread(f), sfread(g));
    deletefile(f);
end

// The fields libsndfile writes itself, in AIFF; the others there as
// sfsetinfo stores them in AIFF: kept through the handle when sfsetinfo
// keeps them, else refused at the open.
f = d + "/m.aiff";
h = sfopen(f, "w", 48000, 2, "aiff-float", struct("channel_map", ["left"; "right"], "peak", %t));
sfwrite(h, y);
sfclose(h);
assert_checkequal(sfinfo(f).channel_map, ["left"; "right"]);
assert_checkequal(size(sfinfo(f).peak), [1 2]);
for field = ["cues" "instrument"]
    sfwrite(f, y, 48000, "aiff-int16");
    o = struct();
    o(field) = given(field);
    edited = execstr("kept = sfsetinfo(f, o)", "errcatch") == 0;
    if edited then
        edited = kept;
    end
    lasterror(%t);
    deletefile(f);
    if edited then
        h = sfopen(f, "w", 48000, 2, "aiff-int16", o);
        sfwrite(h, y);
        sfclose(h);
        assert_checkequal(sfinfo(f)(field), given(field));
        deletefile(f);
    else
        sound_check_error("sfopen(f, ""w"", 48000, 2, ""aiff-int16"", o)", ..
            "sfopen: Wrong value for input argument #6: Field " + field + ": libsndfile would not store it in aiff-int16.", 999);
        assert_checkfalse(isfile(f));
    end
end

// A field given as [] asks for nothing, in any format.
f = d + "/none.flac";
h = sfopen(f, "w", 48000, 2, "flac-int16", struct("cues", [], "broadcast", []));
sfwrite(h, y);
sfclose(h);
assert_checkequal(sfinfo(f).cues, []);

// Refused at the open with sfwrite's messages for argument #6: a field of
// the wrong shape, or one the format does not keep. Nothing is made, and a
// file there before keeps its bytes; a frame past the frames still to be
// written is no fault yet.
f = d + "/old.wav";
sfwrite(f, y, 48000, "wav-int16");
oldBytes = sound_file_bytes(f);
g = d + "/new.wav";
m = "sfopen: Wrong value for input argument #6: Field ";
refusals = [
    "wav-int16"  "struct(""cues"", struct(""frame"", 1.5))"                       "cues: frame 1.5 is not a whole number."
    "wav-int16"  "struct(""cues"", struct(""frame"", 0))"                         "cues: frame 0 is below 1."
    "wav-int16"  "struct(""cues"", struct(""frame"", 2^33))"                      "cues: frame 8589934592 is past the last frame a chunk can name."
    "wav-int16"  "struct(""cues"", 3)"                                            "cues: a struct as sfinfo gives it, or [], expected."
    "wav-int16"  "struct(""loops"", struct(""mode"", ""forward"", ""start"", 5, ""end"", 2, ""count"", 0))" "loops: loop 1 ends at frame 2, before its start 5."
    "wav-int16"  "struct(""instrument"", struct(""basenote"", 128))"              "instrument: basenote 128 is not from 0 to 127."
    "wav-int16"  "struct(""broadcast"", struct(""speed"", 1))"                    "broadcast: unknown field speed."
    "wav-int16"  "struct(""channel_map"", ""left"")"                              "channel_map: 1 positions for 2 channels."
    "wav-int16"  "struct(""peak"", 1)"                                            "peak: %t or %f expected."
    "wav-int16"  "struct(""channel_map"", [""left""; ""right""])"                 "channel_map: libsndfile would not store it in wav-int16."
    "wav-int16"  "struct(""peak"", %t)"                                           "peak: libsndfile would not store it in wav-int16."
    "aiff-int16" "struct(""broadcast"", bext)"                                    "broadcast: libsndfile would not store it in aiff-int16."
    "flac-int16" "struct(""cues"", cues)"                                         "cues: libsndfile would not store it in flac-int16."
    "caf-int16"  "struct(""cart"", cart)"                                         "cart: libsndfile would not store it in caf-int16."
    "w64-int16"  "struct(""loops"", loops)"                                       "loops: libsndfile would not store it in w64-int16."
    "sd2-int16"  "struct(""peak"", %t)"                                           "peak: libsndfile would not store it in sd2-int16."
];
for k = 1:size(refusals, 1)
    for target = [f g]
        sound_check_error("sfopen(target, ""w"", 48000, 2, """ + refusals(k, 1) + """, " + refusals(k, 2) + ")", m + refusals(k, 3), 999);
    end
    assert_checkequal(sound_file_bytes(f), oldBytes);
    assert_checkfalse(isfile(g));
    assert_checkequal(size(listfiles(d + "/.*"), "*"), 0);
end
h = sfopen(g, "w", 48000, 2, "wav-int16", struct("cues", struct("frame", 9001)));
sfwrite(h, y);

// A field that does not fit the frames written: sfclose closes the handle
// all the same, the file keeps every frame, and the report says which
// field was not stored and why.
sound_check_error("sfclose(h)", "sfclose: Field cues: frame 9001 is past the last frame 9000; " + g + ..
    " keeps its 9000 frames without it.", 999);
sound_check_error("sfread(h)", "sfread: Wrong value for input argument #1: The sound file handle is closed.", 999);
assert_checkequal(sfread(g), sfread(f));
assert_checkequal(sfinfo(g).cues, []);
// The other fields are not stored either: the edit takes them all or none.
h = sfopen(g, "w", 48000, 2, "wav-int16", struct("broadcast", bext, "loops", struct("mode", "forward", "start", 1, "end", 20000, "count", 0)));
write_in_blocks(h, y, [4000 5000]);
sound_check_error("sfclose(h)", "sfclose: Field loops: end 20000 is past the last frame 9000; " + g + ..
    " keeps its 9000 frames without it.", 999);
assert_checkequal(sfinfo(g).broadcast, []);
assert_checkequal(size(sfread(g)), [9000 2]);

// sfclose("all") closes every handle even when one fails, then reports it;
// the others keep their fields.
a = sfopen(d + "/a.wav", "w", 48000, 2, "wav-int16", struct("cues", cues));
b = sfopen(d + "/b.wav", "w", 48000, 2, "wav-int16", struct("cues", struct("frame", 100)));
c = sfopen(d + "/c.wav", "w", 48000, 1, "wav-int16", struct("broadcast", bext));
sfwrite(a, y);
sfwrite(b, y(1:99, :));
sfwrite(c, y(:, 1));
sound_check_error("sfclose(""all"")", "sfclose: Field cues: frame 100 is past the last frame 99; " + d + "/b.wav" + ..
    " keeps its 99 frames without it.", 999);
for k = list(a, b, c)
    sound_check_error("sftell(k)", "sftell: Wrong value for input argument #1: The sound file handle is closed.", 999);
end
assert_checkequal(sfinfo(d + "/a.wav").cues, cues);
assert_checkequal(sfinfo(d + "/c.wav").broadcast.description, "Take 1");
assert_checkequal(size(sfread(d + "/b.wav")), [99 2]);

// A file renamed while it is written keeps its frames; its fields follow
// the name only while the name is the file's.
h = sfopen(d + "/moved.wav", "w", 48000, 2, "wav-int16", struct("cues", cues));
sfwrite(h, y);
movefile(d + "/moved.wav", d + "/elsewhere.wav");
sfwrite(d + "/moved.wav", y(1:10, :), 48000);
sound_check_error("sfclose(h)", "sfclose: Field cues: " + d + "/moved.wav no longer names the file written, " + ..
    "which keeps its 9000 frames without it.", 999);
assert_checkequal(sfinfo(d + "/elsewhere.wav").frames, 9000);
assert_checkequal(sfinfo(d + "/moved.wav").cues, []);

// Other programs read the markers a handle wrote.
f = d + "/bwf.wav";
h = sfopen(f, "w", 48000, 2, "wav-int16", given);
write_in_blocks(h, y, [3000 3000 3000]);
sfclose(h);
exif = sound_shell("exiftool -a -s -CuePointLabel -Description -TimeReference -MIDIUnityNote -NumSampleLoops -FineTune " + f);
for shown = ["CuePointLabel *: 1 Start" "CuePointLabel *: 3 Fin" "Description *: Take 1" "TimeReference *: 1099511627776" ..
             "MIDIUnityNote *: 62" "NumSampleLoops *: 2" "FineTune *: -10"]
    assert_checktrue(grep(exif, "/^" + shown + "$/", "r") <> []);
end
probe = sound_shell("ffprobe -v error -show_entries format_tags -of default=nw=1 " + f);
assert_checktrue(or(probe == "TAG:comment=Take 1"));
assert_checktrue(or(probe == "TAG:time_reference=1099511627776"));
removedir(d);
