// sfwrite's fifth argument as a user gives it: texts stored as the file is
// written, read back by sfgetstring and by other programs; compression and
// bitrate modes as other programs see them. What the running libsndfile
// refuses is asked of it, not assumed: each answer is either the file with
// the option in it, or the exact report and no file.

exec(get_absolute_file_path("sfwrite_options.sce") + "helpers/sound_checks.sci", -1);
d = sound_fresh_dir("sfwrite_options");
version = getenv("SONATIL_LIBSNDFILE_VERSION");
t = (0:19999)';
x = 0.5 * sin(t * [0.011 0.017]);

keys = ["title" "copyright" "software" "artist" "comment" "date" "album" "license" "tracknumber" "genre"];
texts = ["A title" "(c) Someone" "My program" "An artist" "A comment" "2024" "An album" "CC-BY" "7" "Folk"];

function t = refused_report(field, format)
    t = msprintf("sfwrite: Wrong value for input argument #5: Field %s: libsndfile refuses it for %s.", field, format);
endfunction
function t = not_stored_report(field, format)
    t = msprintf("sfwrite: Wrong value for input argument #5: Field %s: libsndfile would not store it in %s.", field, format);
endfunction

// Runs sfwrite with these options: true when it wrote the file; false when
// libsndfile refused the field with the exact report, which leaves no file.
// Any other answer fails the test.
function written = write_or_refused(f, x, rate, format, options, field)
    if isfile(f) then
        deletefile(f);
    end
    written = execstr("sfwrite(f, x, rate, format, options)", "errcatch") == 0;
    if ~written then
        message = sound_joined(lasterror());
        if ~or(message == [refused_report(field, format), not_stored_report(field, format)]) then
            error(msprintf("%s with %s: unexpected report: %s", format, field, message));
        end
        assert_checkfalse(isfile(f));
    end
endfunction

// The text sfgetstring reads back is the one given (libsndfile appends its
// own name to a software text).
function check_text(f, key, given)
    held = sfgetstring(f, key);
    if key == "software" then
        assert_checkequal(held, given + " (libsndfile-" + version + ")");
    else
        assert_checkequal(held, given);
    end
endfunction

// Key by key, in formats that hold texts: the text reads back, or is
// refused. The keys every one of them must take are those its format has a
// place for in both libsndfile 1.2.0 and 1.2.2.
formats = [
    // format,        extension, rate,   keys that must be stored
    "wav-int16",     "wav",  "44100", "title copyright software artist comment date album tracknumber genre"
    "wavx-int24",    "wav",  "44100", "title artist comment tracknumber genre"
    "rf64-int16",    "rf64", "44100", "title artist comment tracknumber genre"
    "flac-int16",    "flac", "44100", "title copyright software artist comment date album license tracknumber genre"
    "ogg-vorbis",    "ogg",  "44100", "title copyright software artist comment date album license tracknumber genre"
    "ogg-opus",      "opus", "48000", "title artist comment tracknumber genre"
    "mpeg-layer3",   "mp3",  "44100", "title artist comment date album tracknumber genre"
    "caf-int16",     "caf",  "44100", "title artist comment tracknumber genre"
    "caf-alac_16",   "caf",  "44100", "title artist comment tracknumber genre"
    "aiff-int16",    "aiff", "44100", "title artist comment"
    "au-int16",      "au",   "44100", ""
];
for i = 1:size(formats, 1)
    format = formats(i, 1);
    f = d + "/texts." + formats(i, 2);
    rate = evstr(formats(i, 3));
    stored = [];
    for k = 1:size(keys, "*")
        options = struct();
        options(keys(k)) = texts(k);
        if write_or_refused(f, x, rate, format, options, keys(k)) then
            check_text(f, keys(k), texts(k));
            stored = [stored keys(k)];
        end
    end
    for key = tokens(formats(i, 4), " ")'
        if ~or(stored == key) then
            error(format + " did not take " + key);
        end
    end
    shown = "no text";
    if stored <> [] then
        shown = strcat(stored, " ");
    end
    mprintf("%s (libsndfile %s) stores: %s\n", format, version, shown);

    // All the keys it stores, at once, beside the samples.
    if stored <> [] then
        options = struct();
        for key = stored
            options(key) = texts(find(keys == key));
        end
        sfwrite(f, x, rate, format, options);
        [k, v] = sfgetstring(f);
        for key = stored
            check_text(f, key, texts(find(keys == key)));
        end
        assert_checkequal(size(sfread(f)), size(x));
    end
end

// Other programs read the texts written with the samples: soxi the Vorbis
// comments of FLAC and Ogg and the ID3 tags of MP3, sndfile-metadata-get and
// the bytes of the LIST chunk those of WAV.
function assert_shown(lines, expected)
    shown = convstr(stripblanks(lines));
    for e = expected
        if ~or(shown == convstr(e)) then
            error(msprintf("not shown: %s among\n%s", e, strcat(lines, ascii(10))));
        end
    end
endfunction
everything = struct();
for k = 1:size(keys, "*")
    everything(keys(k)) = texts(k);
end
vorbis = keys + "=" + texts;
vorbis(3) = "software=My program (libsndfile-" + version + ")";
for format = ["flac-int16" "flac"; "ogg-vorbis" "ogg"]'
    f = d + "/all." + format(2);
    sfwrite(f, x, 44100, format(1), everything);
    assert_shown(sound_shell("soxi """ + f + """"), vorbis);
end
f = d + "/all.mp3";
id3 = struct("title", "A title", "artist", "An artist", "album", "An album", "date", "2024", "tracknumber", "7", "genre", "Folk");
sfwrite(f, x, 44100, "mpeg-layer3", id3);
assert_shown(sound_shell("soxi """ + f + """"), ["Title=A title" "Artist=An artist" "Album=An album" "Year=2024" "Tracknumber=7"]);
assert_checkequal(sfgetstring(f, "genre"), "Folk");
f = d + "/all.wav";
wavTexts = everything;
wavTexts.license = null();
sfwrite(f, x, 44100, "wav-int16", wavTexts);
assert_shown(sound_shell("sndfile-metadata-get --str-title --str-copyright --str-artist --str-comment --str-date --str-album """ + f + """"), ..
    ["Name                   : A title", "Copyright              : (c) Someone", "Artist                 : An artist", ..
     "Comment                : A comment", "Create date            : 2024", "Album                  : An album"]);
// The track number and the genre as INFO chunks of their own: id, length
// (the text, a final zero, made even), text, as od shows the bytes.
infoBytes = sound_shell("od -An -c -v """ + f + """ | tr -d '' \n''");
assert_checktrue(strindex(infoBytes, "ITRK002\0\0\07\0") <> []);
assert_checktrue(strindex(infoBytes, "IGNR006\0\0\0Folk\0\0") <> []);

// Texts given at write time and a later sfsetstring: both stay.
assert_checktrue(sfsetstring(f, "title", "Retitled"));
assert_checkequal(sfgetstring(f, "genre"), "Folk");
assert_checkequal(sfgetstring(f, "title"), "Retitled");

// Texts of any bytes: non-ASCII letters, long texts. libsndfile takes an
// empty text only for software, to which it adds its name; a text longer
// than a WAV INFO chunk holds, or a software text longer than libsndfile's
// copy of it, is refused, not cut.
f = d + "/texts.flac";
sfwrite(f, x, 44100, "flac-int16", struct("title", "Été ♪ – Ωmega", "comment", strcat(repmat("0123456789", 1, 1000)), "software", ""));
assert_checkequal(sfgetstring(f, "title"), "Été ♪ – Ωmega");
assert_checkequal(length(sfgetstring(f, "comment")), 10000);
assert_checkequal(sfgetstring(f, "software"), "libsndfile-" + version);
assert_checkfalse(write_or_refused(f, x, 44100, "flac-int16", struct("artist", ""), "artist"));
assert_checkfalse(write_or_refused(f, x, 44100, "flac-int16", struct("software", strcat(repmat("s", 1, 200))), "software"));
f = d + "/long.wav";
assert_checkfalse(write_or_refused(f, x, 44100, "wav-int16", struct("comment", strcat(repmat("0123456789", 1, 1000))), "comment"));

// No options: an empty struct writes the same file as four arguments.
sfwrite(d + "/plain.wav", x, 8000, "wav-int16");
sfwrite(d + "/empty-options.wav", x, 8000, "wav-int16", struct());
assert_checkequal(sound_shell("cmp """ + d + "/plain.wav"" """ + d + "/empty-options.wav"" && echo same"), "same");

// Compression: FLAC files of levels 0 and 1 differ in size and hold the same
// samples, as sfread and sox read them; Ogg Vorbis, Opus and MP3 files shrink
// from level 0 to 0.9. MP3's level 1 depends on the bitrate mode.
function n = bytes_of(f)
    n = fileinfo(f)(1);
endfunction
sfwrite(d + "/c0.flac", x, 44100, "flac-int16", struct("compression", 0));
sfwrite(d + "/c1.flac", x, 44100, "flac-int16", struct("compression", 1));
assert_checktrue(bytes_of(d + "/c0.flac") > bytes_of(d + "/c1.flac"));
assert_checkequal(sfread(d + "/c0.flac", [], "int16"), sfread(d + "/c1.flac", [], "int16"));
assert_checkequal(sound_shell("sox """ + d + "/c0.flac"" -t raw - | md5sum"), sound_shell("sox """ + d + "/c1.flac"" -t raw - | md5sum"));
lossy = ["ogg-vorbis" "ogg" "44100"; "ogg-opus" "opus" "48000"; "mpeg-layer3" "mp3" "44100"];
for i = 1:size(lossy, 1)
    small = d + "/small." + lossy(i, 2);
    large = d + "/large." + lossy(i, 2);
    sfwrite(large, x, evstr(lossy(i, 3)), lossy(i, 1), struct("compression", 0));
    sfwrite(small, x, evstr(lossy(i, 3)), lossy(i, 1), struct("compression", 0.9));
    if bytes_of(small) >= bytes_of(large) then
        error(lossy(i, 1) + ": compression 0.9 did not make a smaller file");
    end
    [y, rate, fmt] = sfread(small);
    assert_checkequal([size(y) rate], [20000 2 evstr(lossy(i, 3))]);
    assert_checkequal(fmt, lossy(i, 1));
end
for mode = ["constant" "average" "variable"]
    answer = "refused";
    if write_or_refused(d + "/c1.mp3", x, 44100, "mpeg-layer3", struct("bitrate_mode", mode, "compression", 1), "compression") then
        answer = "taken";
    end
    mprintf("mpeg-layer3 (libsndfile %s), bitrate_mode %s, compression 1: %s\n", version, mode, answer);
end

// Bitrate modes of MP3 as sndfile-info reports them, with and without a
// compression level; in other formats each mode is taken or refused.
function mode = mp3_mode(f)
    line = sound_shell("sndfile-info """ + f + """ | grep ''bitrate mode''");
    mode = stripblanks(part(line, strindex(line, ":") + 1:length(line)));
endfunction
f = d + "/mode.mp3";
for given = list(struct("bitrate_mode", "constant"), struct("bitrate_mode", "constant", "compression", 0.5), ..
                 struct("compression", 0.5, "bitrate_mode", "constant"))
    sfwrite(f, x, 44100, "mpeg-layer3", given);
    assert_checkequal(mp3_mode(f), "constant");
end
constantBytes = bytes_of(f);
for given = list(struct("bitrate_mode", "variable"), struct("bitrate_mode", "variable", "compression", 0.5))
    sfwrite(f, x, 44100, "mpeg-layer3", given);
    assert_checkequal(mp3_mode(f), "variable");
end
assert_checktrue(bytes_of(f) <> constantBytes);
sfwrite(f, x, 44100, "mpeg-layer3", struct("bitrate_mode", "average", "compression", 0.5));
assert_checkequal(size(sfread(f)), size(x));
for format = ["ogg-opus" "opus" "48000"; "ogg-vorbis" "ogg" "44100"; "flac-int16" "flac" "44100"; "caf-alac_16" "caf" "44100"]'
    for mode = ["constant" "average" "variable"]
        f = d + "/mode." + format(2);
        answer = "refused";
        if write_or_refused(f, x, evstr(format(3)), format(1), struct("bitrate_mode", mode), "bitrate_mode") then
            assert_checkequal(size(sfread(f)), size(x));
            answer = "taken";
        end
        mprintf("%s (libsndfile %s), bitrate_mode %s: %s\n", format(1), version, mode, answer);
    end
end

// A refusal leaves an existing file exactly as it was, whichever option it is.
f = d + "/kept.mp3";
sfwrite(f, x, 44100, "mpeg-layer3", struct("title", "Kept"));
before = sound_shell("md5sum """ + f + """");
for options = list(struct("copyright", "x"), struct("software", "x"), struct("license", "x"), struct("compression", 0.5, "title", "t", "license", "x"))
    sound_check_error("sfwrite(f, x, 44100, ""mpeg-layer3"", options)", not_stored_report(fieldnames(options)($), "mpeg-layer3"), 999);
    assert_checkequal(sound_shell("md5sum """ + f + """"), before);
end
assert_checkequal(sfgetstring(f, "title"), "Kept");

// The trials leave nothing behind: nothing in the working directory after
// an SD2 write (libsndfile puts the resource fork of a file without a path
// there), no trial file in the temporary directory, and a stray "._" in the
// working directory changes no answer.
here = pwd();
w = d + "/working";
mkdir(w);
cd(w);
sfwrite(d + "/fork.sd2", x, 44100, "sd2-int24");
assert_checkequal(listfiles(w), []);
assert_checktrue(isfile(d + "/._fork.sd2"));
sound_check_error("sfwrite(d + ""/fork.sd2"", x, 44100, ""sd2-int24"", struct(""title"", ""t""))", refused_report("title", "sd2-int24"), 999);
assert_checkequal(listfiles(w), []);
mputl("", w + "/._");
sfwrite(d + "/stray.mp3", x, 44100, "mpeg-layer3", struct("title", "A title"));
assert_checkequal(sfgetstring(d + "/stray.mp3", "title"), "A title");
cd(here);
assert_checkequal(listfiles(TMPDIR + "/sonatil-*"), []);

removedir(d);
