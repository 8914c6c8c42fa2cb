// sfinfo's markers, loops, instrument, loop info, Broadcast WAV, cart,
// channel map and peaks: from files made byte by byte from the chunk
// layouts (tests/data/make_chunk_fixtures), from files that ffmpeg, the npm
// package wavefile and libsndfile wrote, and checked against what exiftool,
// mediainfo, ffprobe and wavefile read in the same files.

exec(get_absolute_file_path("sfinfo_markers.sce") + "helpers/sound_checks.sci", -1);
helpers = get_absolute_file_path("sfinfo_markers.sce") + "helpers/";
data = getenv("SONATIL_TEST_DATA");
chunks = data + "/chunks/";
d = sound_fresh_dir("sfinfo_markers");
MARKER_FIELDS = ["cues"; "loops"; "instrument"; "loop_info"; "broadcast"; "cart"; "channel_map"; "peak"];

// Every field is there, after the older ones; [] where the file holds none.
for f = ["tone.wav" "tone.aiff" "tone.caf" "tone.au" "tone.w64" "tone.flac" "tone.ogg" "tone.mp3" "artist.wav"]
    info = sfinfo(data + "/" + f);
    names = fieldnames(info);
    assert_checkequal(names($ - 7:$), MARKER_FIELDS);
    for k = 1:size(MARKER_FIELDS, "*")
        assert_checkequal(info(MARKER_FIELDS(k)), []);
    end
end

// Cue points and their labels, in the file's order: labels after the cue
// chunk, after an ltxt and a note, and before it (all after the samples).
// An AIFF's markers that its INST chunk's loops name are the loops', not cues.
cases = list( ..
    list("cue_labels.wav", [1; 401; 800], ["Start"; "Middle"; ""]), ..
    list("cue_ltxt_first.wav", [101; 301], ["Verse"; "Chorus"]), ..
    list("cue_after_list.wav", [11; 21], ["Odd"; "Take 12"]), ..
    list("markers.aiff", 751, "Odd"));
for c = cases
    cues = sfinfo(chunks + c(1)).cues;
    assert_checkequal(fieldnames(cues), ["frame"; "label"]);
    assert_checkequal(cues.frame, c(2));
    assert_checkequal(cues.label, c(3));
end

// Loops (1-based, inclusive) and the instrument: smpl with an inst chunk,
// smpl alone, and AIFF's INST.
cases = list( ..
    list("sampler.wav", ["forward"; "alternating"], [101; 301], [300; 600], [0; 3], [60 -10 -3], [1 100], [36 84]), ..
    list("sampler_smpl_only.wav", "backward", 1, 800, 2, [69 50 0], [1 127], [0 127]), ..
    list("markers.aiff", "forward", 101, 700, 0, [60 -5 -6], [10 120], [30 90]));
for c = cases
    info = sfinfo(chunks + c(1));
    assert_checkequal(fieldnames(info.loops), ["mode"; "start"; "end"; "count"]);
    assert_checkequal(info.loops.mode, c(2));
    assert_checkequal([info.loops.start info.loops.end info.loops.count], [c(3) c(4) c(5)]);
    i = info.instrument;
    assert_checkequal(fieldnames(i), ["basenote"; "detune"; "gain"; "velocity"; "key"]);
    assert_checkequal([i.basenote i.detune i.gain], c(6));
    assert_checkequal(i.velocity, c(7));
    assert_checkequal(i.key, c(8));
end

// ACID loop info: a one-shot with its root note, and a loop without one.
l = sfinfo(chunks + "acid.wav").loop_info;
assert_checkequal(fieldnames(l), ["tempo"; "beats"; "root_key"; "time_signature"; "one_shot"]);
assert_checkequal([l.tempo l.beats l.root_key], [96.5 14 57]);
assert_checkequal(l.time_signature, [7 8]);
assert_checktrue(l.one_shot);
l = sfinfo(chunks + "acid_loop.wav").loop_info;
assert_checkequal([l.tempo l.beats], [120 4]);
assert_checktrue(isnan(l.root_key));
assert_checkequal(l.time_signature, [4 4]);
assert_checkfalse(l.one_shot);

// Broadcast WAV version 2 (an odd size, a time reference past 2^32) and 0.
b = sfinfo(chunks + "bext_v2.wav").broadcast;
assert_checkequal(fieldnames(b), ["description"; "originator"; "originator_reference"; "origination_date"; ..
    "origination_time"; "time_reference"; "version"; "umid"; "loudness_value"; "loudness_range"; ..
    "max_true_peak_level"; "max_momentary_loudness"; "max_short_term_loudness"; "coding_history"]);
assert_checkequal([b.description b.originator b.originator_reference b.origination_date b.origination_time], ..
    ["Interview, take 3" "Field recorder" "REF-0042" "2024-05-17" "14:03:59"]);
assert_checkequal(b.time_reference, 2^33 + 12345);
assert_checkequal(b.version, 2);
assert_checkequal(b.umid, strcat("0" + dec2hex(0:15)) + strcat(dec2hex(16:63)));
assert_checkequal([b.loudness_value b.loudness_range b.max_true_peak_level b.max_momentary_loudness b.max_short_term_loudness], ..
    [-23 4.5 -1.5 -18 -20]);
crlf = ascii([13 10]);
assert_checkequal(b.coding_history, "A=PCM,F=8000,W=16,M=stereo,T=recorder" + crlf + "A=PCM,F=8000,W=16,M=stereo,T=edit!" + crlf);
b = sfinfo(chunks + "bext_v0.wav").broadcast;
assert_checkequal(b.description, strcat(emptystr(1, 256) + "x"));
assert_checkequal([b.originator b.originator_reference b.coding_history], ["Old deck" "" ""]);
assert_checkequal([b.time_reference b.version], [0 0]);
assert_checkequal(b.umid, strcat(emptystr(1, 128) + "0"));
assert_checktrue(and(isnan([b.loudness_value b.loudness_range b.max_true_peak_level b.max_momentary_loudness b.max_short_term_loudness])));

// The cart chunk, its timers in use as columns.
c = sfinfo(chunks + "cart.wav").cart;
assert_checkequal(fieldnames(c), ["version"; "title"; "artist"; "cut_id"; "client_id"; "category"; "classification"; ..
    "out_cue"; "start_date"; "start_time"; "end_date"; "end_time"; "producer_app_id"; "producer_app_version"; ..
    "user_def"; "level_reference"; "post_timers"; "url"; "tag_text"]);
assert_checkequal([c.version c.title c.artist c.cut_id c.client_id c.category], ["0101" "Morning show" "Station" "C-17" "" "NEWS"]);
assert_checkequal([c.start_date c.start_time c.end_date c.end_time], ["2024-01-01" "06:00:00" "2024-12-31" "23:59:59"]);
assert_checkequal([c.producer_app_id c.producer_app_version c.user_def], ["Maker" "1.0" ""]);
assert_checkequal(c.level_reference, 32768);
assert_checkequal(c.post_timers.usage, ["SEG1"; "INT "]);
assert_checkequal(c.post_timers.value, [4000; 12000]);
assert_checkequal(c.url, "http://example.org/c17");
assert_checkequal(c.tag_text, "Tag one" + crlf + "Tag two" + crlf);

// Channel maps: WAVE_FORMAT_EXTENSIBLE masks, and a mask of no position.
assert_checkequal(sfinfo(chunks + "wavex_51.wav").channel_map, ["left"; "right"; "center"; "lfe"; "rear_left"; "rear_right"]);
assert_checkequal(sfinfo(chunks + "wavex_side.wav").channel_map, ["left"; "right"; "side_left"; "side_right"]);
assert_checkequal(sfinfo(chunks + "wavex_no_mask.wav").channel_map, []);
// libsndfile gives WAVEX and RF64 files a default mask; CAF and AIFF carry none unless asked.
y = 0.5 * [sin((1:800)' / 10) cos((1:800)' / 10)];
for fmt = ["wavx-int16" "rf64-int16" "wav-float"]
    f = d + "/stereo." + part(fmt, 1:4);
    sfwrite(f, y, 8000, fmt);
    m = sfinfo(f).channel_map;
    if fmt == "wav-float" then
        assert_checkequal(m, []);
    else
        assert_checkequal(m, ["left"; "right"]);
    end
end

// PEAK: as the fixture holds it, and as libsndfile measured what sfwrite wrote.
assert_checkalmostequal(sfinfo(chunks + "peak.wav").peak, [0.24 0.5], 1e-7);
assert_checkalmostequal(sfinfo(d + "/stereo.wav-").peak, max(abs(y), "r"), 1e-7);
sfwrite(d + "/float.aiff", y, 8000, "aiff-float");
assert_checkalmostequal(sfinfo(d + "/float.aiff").peak, max(abs(y), "r"), 1e-7);
sfwrite(d + "/int.wav", y, 8000, "wav-int16");
assert_checkequal(sfinfo(d + "/int.wav").peak, []);

// ---- other programs' files, and other programs' view of ours -------------

// exiftool's labels, by cue id, are the ones sfinfo gives.
for f = ["cue_labels.wav" "cue_ltxt_first.wav" "cue_after_list.wav"]
    labels = sound_shell("exiftool -a -s3 -CuePointLabel """ + chunks + f + """");
    shown = sfinfo(chunks + f).cues.label;
    for k = 1:size(labels, "*")
        text = part(labels(k), strindex(labels(k), " ")(1) + 1:length(labels(k)));
        assert_checktrue(or(shown == text));
    end
    assert_checkequal(size(labels, "*"), size(find(shown <> ""), "*"));
end
// exiftool and mediainfo on Broadcast WAV and smpl.
f = chunks + "bext_v2.wav";
b = sfinfo(f).broadcast;
assert_checkequal(sound_shell("exiftool -s3 -Description """ + f + """"), b.description);
assert_checkequal(sound_shell("exiftool -s3 -OriginatorReference """ + f + """"), b.originator_reference);
assert_checkequal(evstr(sound_shell("exiftool -s3 -TimeReference """ + f + """")), b.time_reference);
assert_checkequal(sound_shell("exiftool -s3 -BWF_UMID """ + f + """"), b.umid);
media = sound_shell("mediainfo """ + f + """");
loudness = ["LoudnessValue" "loudness_value"; "LoudnessRange" "loudness_range"; ..
    "MaxMomentaryLoudness" "max_momentary_loudness"; "MaxShortTermLoudness" "max_short_term_loudness"];
for k = 1:size(loudness, 1)
    line = media(grep(media, "/^" + loudness(k, 1) + " *:/", "r"));
    assert_checkequal(strtod(part(line, strindex(line, ":") + 1:length(line))), b(loudness(k, 2)));
end
f = chunks + "sampler.wav";
assert_checkequal(evstr(sound_shell("exiftool -s3 -MIDIUnityNote """ + f + """")), 60);
assert_checkequal(evstr(sound_shell("exiftool -s3 -NumSampleLoops """ + f + """")), size(sfinfo(f).loops.mode, "*"));

// ffmpeg's Broadcast WAV, read back by ffprobe.
f = d + "/ffmpeg.wav";
sound_shell("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=0.1:sample_rate=8000 -c:a pcm_s16le " + ..
    "-write_bext 1 -metadata description=""Made by ffmpeg"" -metadata originator=ffmpeg " + ..
    "-metadata originator_reference=REF-9 -metadata origination_date=2024-02-03 -metadata origination_time=01:02:03 " + ..
    "-metadata time_reference=9007199254740992 -metadata coding_history=""A=PCM,F=8000,W=16,M=mono,T=ffmpeg"" " + f);
b = sfinfo(f).broadcast;
tags = sound_shell("ffprobe -v error -show_entries format_tags -of default=nw=1 " + f);
expected = ["TAG:comment=" + b.description; "TAG:encoded_by=" + b.originator; "TAG:date=" + b.origination_date; ..
    "TAG:creation_time=" + b.origination_time; "TAG:time_reference=" + msprintf("%.0f", b.time_reference); ..
    "TAG:coding_history=" + b.coding_history];
for k = 1:size(expected, "*")
    assert_checktrue(or(tags == expected(k)));
end
assert_checkequal([b.description b.originator b.originator_reference], ["Made by ffmpeg" "ffmpeg" "REF-9"]);
assert_checkequal(b.time_reference, 2^53);
assert_checkequal(b.version, 1);
assert_checktrue(isnan(b.loudness_value));

// wavefile: its file read by sfinfo, and the fixtures read by wavefile,
// where npm reaches its registry (see scripts/packages/tests).
node = sound_wavefile_tool("sfinfo_markers", helpers);
if node <> "" then
    f = d + "/wavefile.wav";
    sound_shell(node + "write " + f);
    info = sfinfo(f);
    assert_checkequal(info.cues.frame, [1001; 4001]);
    assert_checkequal(info.cues.label, ["Verse"; "Chorus"]);
    assert_checkequal([info.loops.start info.loops.end info.loops.count], [801 1600 0]);
    assert_checkequal(info.instrument.basenote, 62);
    assert_checkequal([info.broadcast.description info.broadcast.originator], ["Made by wavefile" "wavefile"]);
    assert_checkequal(info.broadcast.time_reference, 2^32 + 48000);
    assert_checkequal(info.broadcast.coding_history, "A=PCM,F=8000,W=16,M=mono,T=wavefile" + crlf);
    // (Not cue_labels.wav: wavefile takes the note that follows a label for the label.)
    for name = ["wavefile.wav" "cue_ltxt_first.wav" "cue_after_list.wav" "sampler.wav" "sampler_smpl_only.wav" "bext_v2.wav"]
        f = chunks + name;
        if name == "wavefile.wav" then
            f = d + "/" + name;
        end
        wf = struct();
        execstr(sound_shell(node + "read " + f));
        info = sfinfo(f);
        if wf.cue_frames == [] then
            assert_checkequal(info.cues, []);
        else
            assert_checkequal(info.cues.frame, wf.cue_frames);
            assert_checkequal(info.cues.label, wf.cue_labels);
        end
        if wf.unity_note <> [] then
            assert_checkequal(info.loops.start, wf.loop_starts);
            assert_checkequal(info.loops.end, wf.loop_ends);
        end
        if wf.bext then
            assert_checkequal(info.broadcast.description, stripblanks(wf.description));
            assert_checkequal(info.broadcast.originator, stripblanks(wf.originator));
            assert_checkequal(info.broadcast.origination_date, wf.origination_date);
            assert_checkequal(info.broadcast.time_reference, wf.time_reference);
        else
            assert_checkequal(info.broadcast, []);
        end
    end
end

// Texts that are not UTF-8 read as ISO 8859-1: a description written by an
// older tool, made here from the v0 fixture.
fd = mopen(chunks + "bext_v0.wav", "rb"); bytes = mget(100000, "uc", fd); mclose(fd);
at = 12 + 8 + 16 + 8 + 1;  // after RIFF, fmt and bext's header: the description
assert_checkequal(ascii(bytes(at - 8:at - 5)), "bext");
bytes(at:at + 4) = [ascii("Caf") 233 0];
f = d + "/latin1.wav";
fd = mopen(f, "wb"); mput(bytes, "uc", fd); mclose(fd);
assert_checkequal(sfinfo(f).broadcast.description, "Caf" + ascii([195 169]));

// sfinfo still reads no sample and changes nothing.
f = chunks + "cue_labels.wav";
before = mgeti(fileinfo(f)(1), "uc", mopen(f, "rb"));
mclose("all");
sfinfo(f);
after = mgeti(fileinfo(f)(1), "uc", mopen(f, "rb"));
mclose("all");
assert_checkequal(after, before);
removedir(d);
