// sfwrite's and sfsetinfo's marker fields: round trips in the formats that
// keep each field, what sfinfo gives taken back as it is, the refusals with
// their messages and nothing left behind, and exiftool, ffprobe and
// mediainfo reading what was written.

exec(get_absolute_file_path("sfwrite_markers.sce") + "helpers/sound_checks.sci", -1);
d = sound_fresh_dir("sfwrite_markers");
y = 0.1 * ones(9000, 2);
cues = struct("frame", [1; 500; 9000], "label", ["Start"; ""; "Fin"]);
loops = struct("mode", ["forward"; "alternating"; "backward"], "start", [10; 100; 1000], "end", [20; 200; 9000], "count", [0; 3; 1]);
inst = struct("basenote", 62, "detune", -10, "gain", 3, "velocity", [10 100], "key", [20 90]);
bext = struct("description", "Take 1", "originator", "sonatil", "originator_reference", "REF42", ..
              "origination_date", "2026-12-21", "origination_time", "17:00:00", "time_reference", 2^53, ..
              "coding_history", "A=PCM,F=48000,W=16,M=stereo" + ascii(10));
cart = struct("version", "0101", "title", "Song", "artist", "Band", "level_reference", 32768, ..
              "post_timers", struct("usage", ["SEG1"; "INT "], "value", [100; 200]), "url", "http://x.test", "tag_text", "tags");

// Each field round trips in the RIFF kinds, as given.
given = struct("cues", cues, "loops", loops, "instrument", inst, "broadcast", bext, "cart", cart);
for fmt = ["wav-int16" "wavx-int24" "wav-float"]
    f = d + "/all.wav";
    sfwrite(f, y, 48000, fmt, given);
    i = sfinfo(f);
    assert_checkequal(i.cues, cues);
    assert_checkequal(i.loops, loops);
    assert_checkequal(i.instrument, inst);
    assert_checkequal(i.broadcast.time_reference, 2^53);
    assert_checkequal(i.broadcast.coding_history, bext.coding_history);
    assert_checkequal(i.broadcast.description, "Take 1");
    assert_checkequal(i.cart.post_timers, cart.post_timers);
    assert_checkequal(i.cart.tag_text, "tags");
    // What sfinfo gives, sfwrite takes: a copy holds the same fields.
    g = d + "/copy.wav";
    sfwrite(g, y, 48000, fmt, struct("cues", i.cues, "loops", i.loops, "instrument", i.instrument, ..
                                     "broadcast", i.broadcast, "cart", i.cart));
    j = sfinfo(g);
    for k = ["cues" "loops" "instrument" "broadcast" "cart"]
        assert_checkequal(j(k), i(k));
    end
end

// libsndfile's own fields: the channel mask, the PEAK chunk, AIFF's markers.
f = d + "/x.wav";
sfwrite(f, 0.1 * ones(100, 4), 48000, "wavx-int16", struct("channel_map", ["left"; "right"; "side_left"; "side_right"]));
assert_checkequal(sfinfo(f).channel_map, ["left"; "right"; "side_left"; "side_right"]);
sfwrite(f, y, 48000, "wav-float", struct("peak", %f));
assert_checkequal(sfinfo(f).peak, []);
sfwrite(f, y, 48000, "wav-float", struct("peak", %t));
assert_checkalmostequal(sfinfo(f).peak, [0.1 0.1], 1e-6);

// AIFF: markers with their names (MARK), and the instrument with a sustain
// and a release loop (INST, each loop between two markers of its own),
// written by sfwrite and set by sfsetinfo. sox reads the loops and notes
// back; exiftool, ffprobe and mediainfo read no AIFF markers.
aloops = struct("mode", ["forward"; "alternating"], "start", [10; 100], "end", [20; 9000], "count", [0; 0]);
f = d + "/m.aiff";
sfwrite(f, y, 48000, "aiff-int16", struct("cues", cues, "loops", aloops, "instrument", inst));
i = sfinfo(f);
assert_checkequal(i.cues, cues);
assert_checkequal(i.loops, aloops);
assert_checkequal(i.instrument, inst);
function check_sox_loops(f)
    shown = sound_shell("sox -V3 " + f + " -n 2>&1");
    for line = ["Loop 0: start: +9$" "end: +20$" "Loop 1: start: +99$" "end: +9000$" "forward.backward$" ..
                "Unity MIDI Note: 62$" "Low +MIDI Note: 20$" "High +MIDI Note: 90$"]
        assert_checktrue(grep(shown, "/" + line + "/", "r") <> []);
    end
endfunction
check_sox_loops(f);
old = sfread(f);
// An edit of the cues keeps the loops' markers, their ids and frames.
assert_checktrue(sfsetinfo(f, struct("cues", struct("frame", 7, "label", "Seven"))));
i = sfinfo(f);
assert_checkequal(i.cues, struct("frame", 7, "label", "Seven"));
assert_checkequal(i.loops, aloops);
check_sox_loops(f);
assert_checktrue(sfsetinfo(f, struct("loops", [], "instrument", [])));
i = sfinfo(f);
assert_checkequal([i.loops i.instrument], []);
assert_checkequal(i.cues.frame, 7);
assert_checkequal(sfread(f), old);
// A loop that names a marker the file lacks: an edit of the cues would
// leave it pointing nowhere known, and is refused, the file unchanged.
f = d + "/dangling.aiff";
sound_shell("python3 -c ""import sys,struct;a=open(sys.argv[1],''rb'').read();" + ..
            "open(sys.argv[2],''wb'').write(a.replace(struct.pack(''>hI'',2,700),struct.pack(''>hI'',9,700)))"" " + ..
            getenv("SONATIL_TEST_DATA") + "/chunks/markers.aiff " + f);
before = getmd5(f);
sound_check_error("sfsetinfo(f, struct(""cues"", struct(""frame"", 7)))", ..
                  "sfsetinfo: Wrong value for input argument #2: Field cues: the file''s sustain loop names marker 2, which its MARK chunk lacks.");
assert_checkequal(getmd5(f), before);
// A file another program wrote, with COMT, APPL, NAME, ANNO and chunks of
// no known kind: those keep their bytes and their order.
f = d + "/chunks.aiff";
copyfile(getenv("SONATIL_TEST_DATA") + "/chunks.aiff", f);
old = sfread(f);
before = sound_shell("python3 " + get_absolute_file_path("sfwrite_markers.sce") + "helpers/chunk_list.py " + f);
assert_checkequal(sfinfo(f).cues.label, ["One"; "Two marks"]);
short = struct("frame", [1; 200; 400], "label", ["Start"; ""; "Fin"]);
sustain = struct("mode", "forward", "start", 10, "end", 20, "count", 0);
assert_checktrue(sfsetinfo(f, struct("cues", short, "loops", sustain, "instrument", inst)));
after = sound_shell("python3 " + get_absolute_file_path("sfwrite_markers.sce") + "helpers/chunk_list.py " + f);
i = sfinfo(f);
assert_checkequal(i.cues, short);
assert_checkequal(i.loops, sustain);
assert_checkequal(i.instrument, inst);
assert_checkequal(sfread(f), old);
assert_checkequal(sfgetstring(f, "title"), "Old name");
function kept = others(lines)
    kept = lines;
    kept(grep(lines, "/^chunk (MARK|INST|FLLR) /", "r")) = [];
endfunction
assert_checkequal(others(after), others(before));

// sfsetinfo sets the channel map where the file has a place for it (the
// WAVEX and RF64 channel mask, in its four bytes; AIFF's CHAN; CAF's chan)
// and the PEAK chunk of float files, read back by libsndfile, ffprobe
// (channel layouts) and sndfile-info (peaks); the samples stay as they were.
m = "sfsetinfo: Wrong value for input argument #2: Field ";
function layout = probed_layout(f)
    layout = sound_shell("ffprobe -v error -show_entries stream=channel_layout -of default=nw=1 " + f);
endfunction
f = d + "/map.wav";
sfwrite(f, y, 48000, "wavx-int16");
old = sfread(f);
bytes = fileinfo(f)(1);
assert_checktrue(sfsetinfo(f, struct("channel_map", ["side_left"; "side_right"])));
assert_checkequal(sfinfo(f).channel_map, ["side_left"; "side_right"]);
assert_checkequal(probed_layout(f), "channel_layout=2 channels (SL+SR)");
assert_checkequal(fileinfo(f)(1), bytes);
assert_checkequal(sfread(f), old);
assert_checktrue(sfsetinfo(f, struct("channel_map", [])));
assert_checkequal(sfinfo(f).channel_map, []);
sound_check_error("sfsetinfo(f, struct(""channel_map"", [""right""; ""left""]))", m + "channel_map: ""left"" after ""right"": " + ..
                  "a channel mask gives its positions in a fixed order (left, right, center, lfe, rear_left, ...).");
sound_check_error("sfsetinfo(f, struct(""channel_map"", [""mono""; ""left""]))", m + "channel_map: ""mono"" has no place in a channel mask.");
sound_check_error("sfsetinfo(f, struct(""channel_map"", [""left""; ""left""]))", m + "channel_map: ""left"" twice: a channel mask lists each position once.");
sfwrite(f, y, 48000, "wav-int16");
sound_check_error("sfsetinfo(f, struct(""channel_map"", [""left""; ""right""]))", m + "channel_map: libsndfile would not store it in wav-int16.");
y3 = 0.1 * ones(100, 3);
for fmt = ["aiff-int16" "caf-int16"]
    f = d + "/map." + part(fmt, 1:4);
    sfwrite(f, y3, 48000, fmt);
    old = sfread(f);
    assert_checkequal(probed_layout(f), "channel_layout=unknown");
    assert_checktrue(sfsetinfo(f, struct("channel_map", ["left"; "right"; "lfe"])));
    assert_checkequal(sfinfo(f).channel_map, ["left"; "right"; "lfe"]);
    assert_checkequal(probed_layout(f), "channel_layout=2.1");
    assert_checkequal(sfread(f), old);
    // No layout tag of libsndfile's names these positions.
    sound_check_error("sfsetinfo(f, struct(""channel_map"", [""lfe""; ""top_center""; ""left""]))", ..
                      m + "channel_map: libsndfile would not store it in " + fmt + ".");
    assert_checktrue(sfsetinfo(f, struct("channel_map", [])));
    assert_checkequal(sfinfo(f).channel_map, []);
end
yf = 0.25 * sin((1:3000)' * [0.01 0.003]);
[most, at] = max(abs(yf), "r");
for fmt = ["wav-float" "wavx-double" "rf64-float" "aiff-float" "caf-double"]
    f = d + "/peak." + part(fmt, 1:4);
    sfwrite(f, yf, 48000, fmt);
    old = sfread(f);
    assert_checktrue(sfsetinfo(f, struct("peak", %f)));
    assert_checkequal(sfinfo(f).peak, []);
    assert_checktrue(sfsetinfo(f, struct("peak", %t)));
    assert_checkalmostequal(sfinfo(f).peak, most, 1e-7);
    assert_checkequal(sfread(f), old);
    if part(fmt, 1:3) == "wav" then
        // The frame of each channel's peak, counted from 0.
        shown = sound_shell("sndfile-info " + f);
        assert_checktrue(grep(shown, "/^ +0 +" + string(at(1) - 1) + " +/", "r") <> []);
        assert_checktrue(grep(shown, "/^ +1 +" + string(at(2) - 1) + " +/", "r") <> []);
    end
end

// Refusals: before anything is written, and where the file would not keep
// the field; the file there before is left as it was, and nothing beside it.
sfwrite(f, y, 48000, "wav-int16");
old = sfread(f);
m = "sfwrite: Wrong value for input argument #5: Field ";
long = strcat(repmat("x", 1, 257));
refusals = list( ..
    list("wav-int16", struct("cues", struct("frame", 9001)), "cues: frame 9001 is past the last frame 9000."), ..
    list("wav-int16", struct("cues", struct("frame", 1.5)), "cues: frame 1.5 is not a whole number."), ..
    list("wav-int16", struct("cues", struct("frame", [1; 2], "label", "a")), "cues: 1 labels for 2 frames."), ..
    list("wav-int16", struct("cues", 3), "cues: a struct as sfinfo gives it, or [], expected."), ..
    list("wav-int16", struct("loops", struct("mode", "up", "start", 1, "end", 2, "count", 0)), ..
         "loops: mode ""up"": ""forward"", ""backward"" or ""alternating"" expected."), ..
    list("wav-int16", struct("loops", struct("mode", "forward", "start", 5, "end", 2, "count", 0)), ..
         "loops: loop 1 ends at frame 2, before its start 5."), ..
    list("wav-int16", struct("instrument", struct("basenote", 128)), "instrument: basenote 128 is not from 0 to 127."), ..
    list("wav-int16", struct("instrument", struct("key", [90 20])), "instrument: key: its high 20 is below its low 90."), ..
    list("wav-int16", struct("broadcast", struct("description", long)), "broadcast: description longer than 256 bytes."), ..
    list("wav-int16", struct("broadcast", struct("umid", "12")), "broadcast: umid: 128 hexadecimal digits expected."), ..
    list("wav-int16", struct("broadcast", struct("time_reference", -1)), "broadcast: time_reference -1 is not from 0 to 9007199254740992."), ..
    list("wav-int16", struct("broadcast", struct("speed", 1)), "broadcast: unknown field speed."), ..
    list("wav-int16", struct("cart", struct("post_timers", struct("usage", "TOOLONG", "value", 1))), ..
         "cart: post_timers usage ""TOOLONG"": 1 to 4 bytes expected."), ..
    list("wav-int16", struct("channel_map", ["left"]), "channel_map: 1 positions for 2 channels."), ..
    list("wav-int16", struct("channel_map", ["left"; "up"]), "channel_map: ""up"" is no channel position."), ..
    list("wav-int16", struct("peak", 1), "peak: %t or %f expected."), ..
    list("wav-int16", struct("channel_map", ["left"; "right"]), "channel_map: libsndfile would not store it in wav-int16."), ..
    list("wav-int16", struct("peak", %t), "peak: libsndfile would not store it in wav-int16."), ..
    list("aiff-int16", struct("loops", loops), "loops: 3 loops: AIFF holds a sustain and a release loop only."), ..
    list("aiff-int16", struct("loops", struct("mode", "backward", "start", 1, "end", 2, "count", 0)), ..
         "loops: loop 1 is backward: AIFF loops play forward or alternating."), ..
    list("aiff-int16", struct("loops", struct("mode", "forward", "start", 1, "end", 2, "count", 3)), ..
         "loops: loop 1 plays 3 times: AIFF loops repeat until released (count 0)."), ..
    list("aiff-int16", struct("cues", struct("frame", 1, "label", long)), ..
         "cues: label 1 is longer than the 255 bytes of an AIFF marker name."), ..
    list("aiff-int16", struct("broadcast", bext), "broadcast: libsndfile would not store it in aiff-int16."), ..
    list("flac-int16", struct("cues", cues), "cues: libsndfile would not store it in flac-int16."), ..
    list("caf-int16", struct("cart", cart), "cart: libsndfile would not store it in caf-int16."));
for k = 1:size(refusals)
    r = refusals(k);
    sound_check_error("sfwrite(f, y, 48000, r(1), r(2))", m + r(3));
    assert_checkequal(sfread(f), old);
    assert_checkequal(size(listfiles(d + "/.*"), "*"), 0);
end

// Other programs read what was written.
f = d + "/bwf.wav";
sfwrite(f, y, 48000, "wav-int16", given);
exif = sound_shell("exiftool -s -Description -Originator -TimeReference -CodingHistory " + f);
assert_checktrue(grep(exif, "Take 1") <> []);
assert_checktrue(grep(exif, "9007199254740992") <> []);
probe = sound_shell("ffprobe -v error -show_entries format_tags -of default=nw=1 " + f);
assert_checktrue(or(probe == "TAG:comment=Take 1"));
assert_checktrue(or(probe == "TAG:time_reference=9007199254740992"));
media = sound_shell("mediainfo " + f);
assert_checktrue(grep(media, "sonatil") <> []);
// exiftool reads the labels, smpl's note and loops and inst's detune and ranges.
exif = sound_shell("exiftool -a -s -CuePointLabel -MIDIUnityNote -NumSampleLoops -FineTune -LowNote -HighVelocity " + f);
for shown = ["CuePointLabel *: 1 Start" "CuePointLabel *: 3 Fin" "MIDIUnityNote *: 62" "NumSampleLoops *: 3" ..
             "FineTune *: -10" "LowNote *: 20" "HighVelocity *: 100"]
    assert_checktrue(grep(exif, "/^" + shown + "$/", "r") <> []);
end
// wavefile reads the cues, their labels, the loops and bext, where npm
// reaches its registry (see scripts/packages/tests).
node = sound_wavefile_tool("sfwrite_markers", get_absolute_file_path("sfwrite_markers.sce") + "helpers/");
if node <> "" then
    wf = struct();
    execstr(sound_shell(node + "read " + f));
    assert_checkequal(wf.cue_frames, cues.frame);
    assert_checkequal(wf.cue_labels, cues.label);
    assert_checkequal([wf.loop_starts wf.loop_ends], [loops.start loops.end]);
    assert_checkequal(wf.unity_note, 62);
    assert_checkequal([stripblanks(wf.description) stripblanks(wf.originator)], ["Take 1" "sonatil"]);
    assert_checkequal(wf.time_reference, 2^53);
end

// RF64: the marker chunks written by sfwrite and set by sfsetinfo, also in
// a file ffmpeg wrote, read back by sfinfo and ffprobe.
f = d + "/bwf.rf64";
sfwrite(f, y, 48000, "rf64-int16", given);
assert_checkequal(sfinfo(f).broadcast.time_reference, 2^53);
assert_checkequal(sfinfo(f).cues, cues);
probe = sound_shell("ffprobe -v error -show_entries format_tags -of default=nw=1 " + f);
assert_checktrue(or(probe == "TAG:comment=Take 1"));
// libsndfile reads no RF64 chunk after an inst chunk: a broadcast set later
// still reads back, and the instrument with it.
sfwrite(f, y, 48000, "rf64-int16", struct("instrument", inst));
assert_checktrue(sfsetinfo(f, struct("broadcast", bext, "cart", cart)));
assert_checkequal(sfinfo(f).broadcast.description, "Take 1");
assert_checkequal(sfinfo(f).cart.title, "Song");
assert_checkequal(sfinfo(f).instrument, inst);
// Nor a text: one set in the same call as the instrument stands before it.
assert_checktrue(sfsetinfo(f, struct("album", "Album", "instrument", inst)));
assert_checkequal(sfgetstring(f, "album"), "Album");
assert_checkequal(sfinfo(f).instrument, inst);
f = d + "/ffmpeg.rf64";
sound_shell("ffmpeg -v error -f lavfi -i sine=d=0.2 -rf64 always -write_bext 1 -metadata description=FF -f wav " + f);
old = sfread(f);
assert_checktrue(sfsetinfo(f, struct("broadcast", bext, "cues", struct("frame", [1; 100]))));
assert_checkequal(sfinfo(f).broadcast.description, "Take 1");
assert_checkequal(sfinfo(f).cues.frame, [1; 100]);
assert_checkequal(sfread(f), old);
probe = sound_shell("ffprobe -v error -show_entries format_tags -of default=nw=1 " + f);
assert_checktrue(or(probe == "TAG:comment=Take 1"));
assert_checktrue(or(probe == "TAG:time_reference=9007199254740992"));

// sfsetinfo: the fields change where the file stands, the samples and
// texts do not; [] removes a field; the same checks and refusals.
f = d + "/edit.wav";
sfwrite(f, y, 48000, "wav-int16", struct("title", "Kept"));
old = sfread(f);
assert_checktrue(sfsetinfo(f, struct("cues", cues, "broadcast", bext, "artist", "Band")));
i = sfinfo(f);
assert_checkequal(i.cues, cues);
assert_checkequal(i.broadcast.description, "Take 1");
assert_checkequal(sfgetstring(f, "title"), "Kept");
assert_checkequal(sfgetstring(f, "artist"), "Band");
assert_checkequal(sfread(f), old);
exif = sound_shell("exiftool -a -s -CuePointLabel -Description " + f);
assert_checktrue(grep(exif, "/^CuePointLabel *: 3 Fin$/", "r") <> []);
assert_checktrue(grep(exif, "/^Description *: Take 1$/", "r") <> []);
// wavefile (6.x) is not asked here: it stops with a TypeError on a
// LIST/adtl chunk that follows a LIST/INFO one, where this edit leaves the
// texts (exiftool and libsndfile read the file).
assert_checktrue(sfsetinfo(f, struct("cues", [], "loops", loops, "instrument", inst)));
i = sfinfo(f);
assert_checkequal(i.cues, []);
assert_checkequal(i.loops, loops);
assert_checkequal(i.instrument, inst);
assert_checkequal(i.broadcast.originator, "sonatil");
assert_checkequal(sfread(f), old);
m = "sfsetinfo: Wrong value for input argument #2: Field ";
sound_check_error("sfsetinfo(f, struct(""cues"", struct(""frame"", 9001)))", m + "cues: frame 9001 is past the last frame 9000.");
sound_check_error("sfsetinfo(f, struct(""peak"", %t))", m + "peak: libsndfile would not store it in wav-int16.");
sfwrite(d + "/e.flac", y, 48000, "flac-int16");
sound_check_error("sfsetinfo(d + ""/e.flac"", struct(""cues"", cues))", m + "cues: libsndfile would not store it in flac-int16.");
sound_check_error("sfsetinfo(f, struct(""speed"", 1))", "sfsetinfo: Wrong value for input argument #2: Unknown field speed.");
assert_checkequal(sfread(f), old);
// Markers and texts go in one edit. libsndfile reads an AIFF software text
// that fills its chunk with up to four bytes of stale memory after it
// (these texts fill it, and one does not): the edit ends the name inside
// the chunk, and the text reads back alone or with the other fields, in
// sfgetstring and in python-soundfile.
for text = ["imeoppqkg" "imeoppqkgu" "imeoppqkgup"]
    f = d + "/alone.aiff";
    g = d + "/together.aiff";
    sfwrite(f, y, 48000, "aiff-int16");
    copyfile(f, g);
    alone = sfsetinfo(f, struct("software", text));
    together = sfsetinfo(g, struct("software", text, "title", "x", "cues", struct("frame", 5, "label", "c")));
    assert_checktrue([alone together]);
    software = text + " (libsndfile-" + getenv("SONATIL_LIBSNDFILE_VERSION") + ")";
    assert_checkequal([sfgetstring(f, "software") sfgetstring(g, "software")], [software software]);
    for file = [f g]
        read = sound_shell("/usr/bin/python3 -c ""import soundfile,sys;print(soundfile.SoundFile(sys.argv[1]).copy_metadata()[''software''])"" " + file);
        assert_checkequal(read, software);
    end
    assert_checkequal(sfgetstring(g, "title"), "x");
    assert_checkequal(sfinfo(g).cues, struct("frame", 5, "label", "c"));
end
// A text AIFF does not keep makes the answer %f; the rest is set.
assert_checkfalse(sfsetinfo(g, struct("album", "An album", "title", "y", "cues", struct("frame", 6, "label", "d"))));
assert_checkequal(sfgetstring(g, "title"), "y");
assert_checkequal(sfgetstring(g, "album"), []);
assert_checkequal(sfinfo(g).cues.frame, 6);

// smpl holds both the loops and the note: an edit of one keeps the other,
// and the sampler's own fields (maker, product, SMPTE offset, its data).
// exiftool reads the note back.
f = d + "/vendor.wav";
copyfile(getenv("SONATIL_TEST_DATA") + "/chunks/sampler_vendor.wav", f);
old = sfread(f);
function fields = smpl_fields(f)
    // The fixed fields but the loop count, and the sampler data, as text.
    fields = sound_shell("python3 -c ""import sys,struct;d=open(sys.argv[1],''rb'').read();i=d.find(b''smpl'');" + ..
                         "v=struct.unpack(''<9I'',d[i+8:i+44]);n=v[8];print(v[:7],d[i+44+24*v[7]:i+44+24*v[7]+n])"" " + f);
endfunction
kept = smpl_fields(f);
assert_checkequal(sfinfo(f).instrument.basenote, 64);
assert_checkequal(sfinfo(f).instrument.detune, 25);
one = struct("mode", "alternating", "start", 11, "end", 700, "count", 4);
assert_checktrue(sfsetinfo(f, struct("loops", one)));
i = sfinfo(f);
assert_checkequal(i.loops, one);
assert_checkequal([i.instrument.basenote i.instrument.detune], [64 25]);
assert_checkequal(smpl_fields(f), kept);
assert_checkequal(evstr(sound_shell("exiftool -s3 -MIDIUnityNote """ + f + """")), 64);
// No instrument: the loops stay, in a smpl of the neutral note.
assert_checktrue(sfsetinfo(f, struct("instrument", [])));
i = sfinfo(f);
assert_checkequal(i.loops, one);
assert_checkequal([i.instrument.basenote i.instrument.detune], [60 0]);
assert_checkequal(evstr(sound_shell("exiftool -s3 -MIDIUnityNote """ + f + """")), 60);
// An instrument again, then no loops: the note stays.
assert_checktrue(sfsetinfo(f, struct("instrument", struct("basenote", 67))));
assert_checktrue(sfsetinfo(f, struct("loops", [])));
i = sfinfo(f);
assert_checkequal(i.loops, []);
assert_checkequal(i.instrument.basenote, 67);
assert_checkequal(sfread(f), old);
// smpl chunks as other writers leave them: sampler data of odd size with a
// pad byte in the body, a loop of the sampler's own type, a loop count the
// body has no room for. An edit keeps what it is not asked to change, and
// libsndfile still reads the file.
function shown = smpl_layout(f)
    // The body's size, its loop count and data size, its loop types and its last 30 bytes.
    shown = sound_shell("python3 -c ""import sys,struct;d=open(sys.argv[1],''rb'').read();i=d.find(b''smpl'');" + ..
                        "n=struct.unpack(''<I'',d[i+4:i+8])[0];b=d[i+8:i+8+n];v=struct.unpack(''<9I'',b[:36]);" + ..
                        "t=[struct.unpack(''<I'',b[40+24*k:44+24*k])[0] for k in range(min(v[7],(n-36)//24))];" + ..
                        "print(n,v[7],v[8],t,b[-30:])"" " + f);
endfunction
f = d + "/odd.wav";
copyfile(getenv("SONATIL_TEST_DATA") + "/chunks/sampler_odd_data.wav", f);
assert_checktrue(sfsetinfo(f, struct("instrument", struct("basenote", 40))));
assert_checkequal(sfinfo(f).instrument.basenote, 40);
assert_checkequal(sfinfo(f).loops.start, 101);
assert_checkequal(smpl_layout(f), smpl_layout(getenv("SONATIL_TEST_DATA") + "/chunks/sampler_odd_data.wav"));
f = d + "/own_loop.wav";
copyfile(getenv("SONATIL_TEST_DATA") + "/chunks/sampler_own_loop.wav", f);
assert_checkequal([sfinfo(f).instrument.basenote size(sfinfo(f).loops, "*")], [70 0]);
assert_checktrue(sfsetinfo(f, struct("instrument", [])));
assert_checkequal(sfinfo(f).instrument.basenote, 60);
assert_checkequal(smpl_layout(f), smpl_layout(getenv("SONATIL_TEST_DATA") + "/chunks/sampler_own_loop.wav"));
f = d + "/count.wav";
copyfile(getenv("SONATIL_TEST_DATA") + "/chunks/sampler_count_past_end.wav", f);
assert_checkequal([sfinfo(f).loops.start sfinfo(f).loops.end], [11 100]);
assert_checktrue(sfsetinfo(f, struct("loops", struct("mode", "backward", "start", 5, "end", 50, "count", 0))));
assert_checkequal(sfinfo(f).instrument.basenote, 65);
assert_checkequal(smpl_layout(f), "90 1 30 [2] b''0123456789ABCDEFGHIJKLMNOPQRST''");

// Edited again and again, by sfsetstring and sfsetinfo in turn, a file
// does not grow: the fillers an edit leaves behind are taken back by the
// next ones. In small files and in files of over a megabyte whose chunks
// stand before the samples (ffmpeg's Broadcast WAV, and an AIFF with its
// markers and texts first), where the samples never move; ffprobe and
// exiftool still read each file, and sox each WAV (it reads no AIFF with
// chunks of unknown kinds, such as chunks.aiff's).
few = struct("cues", struct("frame", [1; 100], "label", ["A"; "B"]), "broadcast", struct("description", "First"));
more = struct("cues", cues, "broadcast", bext, "loops", loops);
f = d + "/again.wav";
sfwrite(f, y, 48000, "wav-int16", struct("title", "Title"));
files = list(list(f, few, more));
f = d + "/ffmpeg.wav";
sound_shell("ffmpeg -v error -f lavfi -i sine=d=12 -write_bext 1 -metadata title=FF -metadata description=Desc -c:a pcm_s16le " + f);
files($ + 1) = list(f, few, more);
f = d + "/first.aiff";
copyfile(getenv("SONATIL_TEST_DATA") + "/chunks.aiff", f);
g = d + "/long.aiff";
sfwrite(g, 0.1 * ones(300000, 2), 48000, "aiff-int16");
// chunks.aiff's chunks before the long samples of another AIFF: FORM, its chunks, then SSND.
sound_shell("python3 -c ""import sys,struct;a=open(sys.argv[1],''rb'').read();b=open(sys.argv[2],''rb'').read();" + ..
            "s=a.index(b''SSND'');t=b.index(b''SSND'');c=a[12:s].replace(a[a.index(b''COMM''):a.index(b''COMM'')+26],b[b.index(b''COMM''):b.index(b''COMM'')+26]);" + ..
            "body=b''AIFF''+c+b[t:];open(sys.argv[1],''wb'').write(b''FORM''+struct.pack(''>I'',len(body))+body)"" " + f + " " + g);
few = struct("cues", struct("frame", [1; 100], "label", ["A"; "B"]), "instrument", inst);
more = struct("cues", cues, "loops", aloops, "instrument", []);
files($ + 1) = list(f, few, more);
for c = files
    f = c(1);
    old = sfread(f);
    sizes = [];
    for k = 1:12
        assert_checktrue(sfsetstring(f, "title", "T" + strcat(string(1:(modulo(k, 4) + 1) * 5))));
        assert_checktrue(sfsetinfo(f, c(2)));
        assert_checktrue(sfsetstring(f, "title", "Title of the take, a long one, " + msprintf("%02d", k)));
        assert_checktrue(sfsetinfo(f, c(3)));
        sizes(k) = fileinfo(f)(1);
    end
    mprintf("%s: %s\n", f, strcat(string(sizes'), " "));
    assert_checktrue(max(sizes(5:$)) <= max(sizes(1:4)));
    assert_checkequal(sfinfo(f).cues, cues);
    assert_checkequal(sfread(f), old);
    assert_checkequal(sfgetstring(f, "title"), "Title of the take, a long one, 12");
    probe = sound_shell("ffprobe -v error -show_entries format_tags=title -of default=nw=1 " + f);
    assert_checkequal(probe, "TAG:title=Title of the take, a long one, 12");
    assert_checktrue(grep(sound_shell("exiftool -s " + f), "/^(Title|Name) *: Title of the take, a long one, 12$/", "r") <> []);
    if convstr(fileparts(f, "extension")) == ".wav" then
        sound_shell("sox " + f + " -n stat 2>/dev/null");
    end
end
