// Which format keeps which marker field, asked of the running libsndfile:
// each field alone through sfwrite in one format of every kind sfwrite
// writes, each answer either the file holding the field as given or the
// exact refusal and no file; and each field alone set by sfsetinfo on a
// file of each of those formats, either held or refused and the file
// unchanged. The answers must be the two tables of doc/commands.md for this
// libsndfile release; the tables are printed too.

exec(get_absolute_file_path("sfwrite_marker_formats.sce") + "helpers/sound_checks.sci", -1);
d = sound_fresh_dir("sfwrite_marker_formats");
version = getenv("SONATIL_LIBSNDFILE_VERSION");
frames = 2000;

fields = ["cues" "loops" "instrument" "broadcast" "cart" "channel_map" "peak"];
function v = field_value(field, channels)
    select field
    case "cues" then
        v = struct("frame", [1; 500], "label", ["Start"; ""]);
    case "loops" then
        v = struct("mode", "forward", "start", 10, "end", 1000, "count", 0);
    case "instrument" then
        v = struct("basenote", 62, "detune", 5, "gain", 0, "velocity", [1 127], "key", [0 127]);
    case "broadcast" then
        v = struct("description", "Take 1", "originator", "sonatil", "time_reference", 48000);
    case "cart" then
        v = struct("version", "0101", "title", "Song", "artist", "Band");
    case "channel_map" then
        v = ["left"; "right"];
        if channels == 1 then
            v = "mono";
        end
    case "peak" then
        v = %t;
    end
endfunction

// The part of what sfinfo reads back that the given value sets.
function ok = holds(i, field, given)
    held = i(field);
    select field
    case "broadcast" then
        ok = held <> [] & held.description == given.description & held.time_reference == given.time_reference;
    case "cart" then
        ok = held <> [] & held.title == given.title & held.artist == given.artist;
    case "peak" then
        ok = held <> [];
    else
        ok = isequal(held, given);
    end
endfunction

// One format of each kind sfwrite writes: name, extension, channels, rate.
formats = [
    "wav-float"    "wav"  "2" "48000"
    "wavx-float"   "wav"  "2" "48000"
    "rf64-float"   "rf64" "2" "48000"
    "w64-float"    "w64"  "2" "48000"
    "aiff-float"   "aiff" "2" "48000"
    "caf-float"    "caf"  "2" "48000"
    "au-float"     "au"   "2" "48000"
    "flac-int16"   "flac" "2" "48000"
    "ogg-vorbis"   "ogg"  "2" "48000"
    "ogg-opus"     "opus" "2" "48000"
    "mpeg-layer3"  "mp3"  "2" "48000"
    "ircam-float"  "sf"   "2" "48000"
    "nist-int16"   "nist" "2" "48000"
    "voc-int16"    "voc"  "2" "48000"
    "paf-int16"    "paf"  "2" "48000"
    "svx-int16"    "svx"  "1" "48000"
    "mat4-float"   "mat"  "2" "48000"
    "mat5-float"   "mat"  "2" "48000"
    "pvf-int16"    "pvf"  "2" "48000"
    "htk-int16"    "htk"  "1" "16000"
    "sds-int16"    "sds"  "1" "48000"
    "avr-int16"    "avr"  "2" "48000"
    "sd2-int16"    "sd2"  "2" "48000"
    "mpc2k-int16"  "mpc"  "2" "44100"
    "wfe-alaw"     "wve"  "1" "8000"
    "xi-dpcm_16"   "xi"   "1" "44100"
];

not_stored = "sfwrite: Wrong value for input argument #5: Field %s: libsndfile would not store it in %s.";
refused = "sfwrite: Wrong value for input argument #5: Field %s: libsndfile refuses it for %s.";
not_set = "sfsetinfo: Wrong value for input argument #2: Field %s: libsndfile would not store it in %s.";
answers = emptystr(size(formats, 1), size(fields, "*"));
edits = answers;
for r = 1:size(formats, 1)
    format = formats(r, 1);
    f = d + "/m." + formats(r, 2);
    channels = evstr(formats(r, 3));
    y = 0.25 * sin((1:frames)' * (1:channels) * 0.01);
    for c = 1:size(fields, "*")
        field = fields(c);
        given = field_value(field, channels);
        options = struct();
        options(field) = given;
        if isfile(f) then
            deletefile(f);
        end
        if execstr("sfwrite(f, y, evstr(formats(r, 4)), format, options)", "errcatch") == 0 then
            if ~holds(sfinfo(f), field, given) then
                error(msprintf("%s: sfwrite took %s and the file does not hold it", format, field));
            end
            assert_checkequal(size(sfread(f), 2), channels);
            answers(r, c) = "kept";
        else
            message = sound_joined(lasterror());
            if ~or(message == [msprintf(not_stored, field, format), msprintf(refused, field, format)]) then
                error(msprintf("%s with %s: unexpected report: %s", format, field, message));
            end
            assert_checkfalse(isfile(f));
            answers(r, c) = "—";
        end
        // The same field set on a file written without it.
        sfwrite(f, y, evstr(formats(r, 4)), format);
        named = sfinfo(f).format;
        before = getmd5(f);
        if execstr("held = sfsetinfo(f, options)", "errcatch") == 0 then
            if ~held | ~holds(sfinfo(f), field, given) then
                error(msprintf("%s: sfsetinfo took %s and the file does not hold it", format, field));
            end
            assert_checkequal(size(sfread(f), 2), channels);
            edits(r, c) = "kept";
        else
            message = sound_joined(lasterror());
            if message <> msprintf(not_set, field, named) then
                error(msprintf("%s with %s: unexpected report from sfsetinfo: %s", format, field, message));
            end
            assert_checkequal(getmd5(f), before);
            edits(r, c) = "—";
        end
        // SD2's resource fork too.
        deletefile(f);
        fork = d + "/._m." + formats(r, 2);
        if isfile(fork) then
            deletefile(fork);
        end
    end
end
assert_checkequal(size(listfiles(d + "/.*"), "*"), 0);

for t = list(list("format", answers), list("sfsetinfo", edits))
    mprintf("libsndfile %s:\n| %s | %s |\n", version, t(1), strcat(fields, " | "));
    for r = 1:size(formats, 1)
        mprintf("| %s | %s |\n", formats(r, 1), strcat(t(2)(r, :), " | "));
    end
end

// The tables of the commands reference, headed "format" (sfwrite) and
// "sfsetinfo": one row per group of formats (their names split by commas),
// a cell "kept" or "—", or, where the releases differ, "kept in 1.2.2" (and
// so "—" in the others).
doc = mgetl(getenv("SONATIL_TEST_DATA") + "/../../doc/commands.md");
function check_table(doc, heading, answers, formats, fields, version)
    start = find(doc == "| " + heading + " | " + strcat(fields, " | ") + " |");
    assert_checkequal(size(start, "*"), 1);
    rows = [];
    names = [];
    k = start + 2;
    while k <= size(doc, "*") & part(doc(k), 1) == "|"
        cells = stripblanks(tokens(doc(k), "|"))';
        for name = stripblanks(tokens(cells(1), ","))'
            names = [names; name];
            rows = [rows; cells(2:$)];
        end
        k = k + 1;
    end
    for r = 1:size(formats, 1)
        at = find(names == formats(r, 1));
        if size(at, "*") <> 1 then
            error("doc/commands.md has no single " + heading + " row for " + formats(r, 1));
        end
        for c = 1:size(fields, "*")
            said = rows(at, c);
            expected = said;
            if strindex(said, "kept in ") <> [] then
                expected = "—";
                if strindex(said, version) <> [] then
                    expected = "kept";
                end
            end
            if answers(r, c) <> expected then
                error(msprintf("libsndfile %s, %s, %s: the file says %s, doc/commands.md (%s) %s", version, ..
                               formats(r, 1), fields(c), answers(r, c), heading, said));
            end
        end
    end
endfunction
check_table(doc, "format", answers, formats, fields, version);
check_table(doc, "sfsetinfo", edits, formats, fields, version);
