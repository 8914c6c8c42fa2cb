// Texts given to sfwrite are in the file it leaves, whatever the samples and
// their length, where libsndfile's reader and other programs find them, and
// the file stays one that libsndfile opens read/write (sfsetstring edits it,
// and appending builds on that). MP3 takes ASCII texts only, and those read
// the same in every program.

exec(get_absolute_file_path("sfwrite_texts.sce") + "helpers/sound_checks.sci", -1);
d = sound_fresh_dir("sfwrite_texts");
python = "python3";
if isfile("/usr/bin/python3") then
    python = "/usr/bin/python3";  // Debian's, with its modules, before any other on the path
end

// The title as ffprobe shows it, of the file or (Ogg) of its stream; ""
// when it shows none.
function title = ffprobe_title(f)
    title = sound_shell("ffprobe -v error -show_entries format_tags=title:stream_tags=title -of default=noprint_wrappers=1:nokey=1 """ + f + """");
    title = [title(title <> ""); ""];
    title = title(1);
endfunction

// Whether libsndfile opens the file read/write: python-soundfile's "r+"
// mode is sf_open with SFM_RDWR. On a copy: libsndfile's close of such a
// handle rewrites the header, and drops a CAF file's texts.
function ok = opens_read_write(f)
    copy = f + ".copy";
    copyfile(f, copy);
    out = sound_shell(python + " -c ""import soundfile, sys" + ascii(10) + ..
        "try:" + ascii(10) + " soundfile.SoundFile(sys.argv[1], ''r+'').close(); print(''yes'')" + ascii(10) + ..
        "except RuntimeError as e: print(''no:'', e)"" """ + copy + """");
    deletefile(copy);
    ok = out == "yes";
endfunction

// Samples that once lost their texts in CAF with ALAC: a second of stereo
// tone with light noise (its packet table grew past what libsndfile's reader
// reads), 100 frames of silence and 4096 frames of a sine (the data chunk
// ended where the text chunk began); long and many-channel files too.
rand("seed", 1);
t = (0:44099)' / 44100;
samples = list(0.5 * [sin(2 * %pi * 440 * t) sin(2 * %pi * 660 * t)] + 0.01 * rand(44100, 2, "normal"), ..
               zeros(100, 1), 0.5 * sin(2 * %pi * 440 * t(1:4096)), ..
               0.3 * sin(2 * %pi * 440 * (0:441000 - 1)' / 44100) * ones(1, 2), 0.25 * rand(20000, 8) - 0.125);
formats = [
    // format, extension, whether libsndfile opens it read/write
    "caf-alac_16"  "caf"   "no"
    "caf-alac_24"  "caf"   "no"
    "caf-int16"    "caf"   "yes"
    "aiff-int16"   "aiff"  "yes"
    "aiff-float"   "aiff"  "yes"
    "wav-int16"    "wav"   "yes"
    "wavx-int24"   "wav"   "yes"
    "rf64-int16"   "rf64"  "yes"
    "flac-int16"   "flac"  "no"
    "ogg-vorbis"   "ogg"   "no"
];
for i = 1:size(formats, 1)
    f = d + "/take." + formats(i, 2);
    for k = 1:size(samples)
        x = samples(k);
        context = msprintf("%s, %d x %d", formats(i, 1), size(x, 1), size(x, 2));
        sfwrite(f, x, 44100, formats(i, 1), struct("title", "Take one", "artist", "Someone"));
        if sfgetstring(f, "title") <> "Take one" | sfgetstring(f, "artist") <> "Someone" then
            error(context + ": sfgetstring does not find the texts");
        end
        if ffprobe_title(f) <> "Take one" then
            error(context + ": ffprobe does not find the title");
        end
        if opens_read_write(f) <> (formats(i, 3) == "yes") then
            error(context + ": libsndfile''s read/write open answers otherwise");
        end
    end
    // And sfsetstring edits the files libsndfile opens read/write.
    if formats(i, 3) == "yes" then
        assert_checktrue(sfsetstring(f, "title", "Take two"));
        assert_checkequal([sfgetstring(f, "title") sfgetstring(f, "artist")], ["Take two" "Someone"]);
    end
end

// MP3: ASCII texts read the same through libsndfile, mutagen and ffprobe.
f = d + "/take.mp3";
x = samples(1);
given = struct("title", "Take one", "artist", "Someone", "album", "An album", "date", "2024", "tracknumber", "7", ..
               "comment", "A comment", "genre", "Folk");
sfwrite(f, x, 44100, "mpeg-layer3", given);
mutagen = sound_shell(python + " -c ""import mutagen, sys" + ascii(10) + ..
    "tags = mutagen.File(sys.argv[1]).tags" + ascii(10) + ..
    "for frame in [''TIT2'', ''TPE1'', ''TALB'', ''TDRC'', ''TRCK'', ''TCON'']: print(tags[frame].text[0])" + ascii(10) + ..
    "print([str(v.text[0]) for k, v in tags.items() if k.startswith(''COMM'')][0])"" """ + f + """");
assert_checkequal(mutagen, ["Take one"; "Someone"; "An album"; "2024"; "7"; "Folk"; "A comment"]);
for key = ["title" "artist" "album" "date" "tracknumber" "comment" "genre"]
    assert_checkequal(sfgetstring(f, key), given(key));
end
assert_checkequal(ffprobe_title(f), "Take one");
// A text beyond ASCII, Latin-1 or not, is refused with the reason; the file stays.
before = sound_shell("md5sum """ + f + """");
report = "%s: Wrong value for input argument #%d: Field %s: %s keeps ASCII texts only: libsndfile hands them to the encoder as Latin-1, which other programs read otherwise.\n";
for text = ["Café" "Ωmega" "東京"]
    sound_check_error("sfwrite(f, x, 44100, ""mpeg-layer3"", struct(""title"", text))", ..
        sound_message(report, "sfwrite", 5, "title", "mpeg-layer3"), 999);
    assert_checkequal(sound_shell("md5sum """ + f + """"), before);
end
// Other formats keep such texts as they are.
f = d + "/take.flac";
sfwrite(f, x, 44100, "flac-int16", struct("title", "Café"));
assert_checkequal([sfgetstring(f, "title") ffprobe_title(f)], ["Café" "Café"]);

removedir(d);
