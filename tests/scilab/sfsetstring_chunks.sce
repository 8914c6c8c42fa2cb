// sfsetstring changes only the text it is asked to: in files that hold chunks
// of many kinds (tests/data/make_edit_fixtures wrote them byte by byte, and
// ffmpeg bext.wav), every other chunk keeps its bytes and its order, every
// other text entry is kept (also those libsndfile does not read), and every
// sample is kept. The chunks are listed by a walker of their own
// (helpers/chunk_list.py), apart from sonatil's.

data = getenv("SONATIL_TEST_DATA");
version = getenv("SONATIL_LIBSNDFILE_VERSION");
helpers = get_absolute_file_path("sfsetstring_chunks.sce") + "helpers/";
exec(helpers + "sound_checks.sci", -1);
work = sound_fresh_dir("sfsetstring_chunks");
journals = TMPDIR + "/sfsetstring_chunks-journals";
setenv("SONATIL_JOURNAL_DIR", journals);
software = "My program (libsndfile-" + version + ")";

function lines = chunk_list(helpers, f)
    lines = unix_g("python3 """ + helpers + "chunk_list.py"" """ + f + """");
endfunction

// The lines of one kind ("chunk" or "text"); chunks without zero fillers.
function kept = lines_of(lines, kind)
    kept = lines(part(lines, 1:length(kind) + 1) == kind + " ");
    if kind == "chunk" & kept <> [] then
        fillers = grep(kept, "/^chunk (JUNK|FLLR|free) [0-9a-f]+ 1$/", "r");
        kept(fillers) = [];
    end
endfunction

function n = fillers_in(lines)
    n = size(grep(lines, "/^chunk (JUNK|FLLR|free) [0-9a-f]+ 1$/", "r"), "*");
endfunction

// The lines that start with one of the prefixes.
function picked = starting_with(lines, prefixes)
    picked = [];
    for p = prefixes
        picked = [picked; lines(part(lines, 1:length(p) + 1) == p + " ")];
    end
endfunction

// entries: the prefixes of the lines that hold the key's text, joined by "|".
function check_only_the_text_changed(helpers, reference, f, before, after, entries)
    entries = strsplit(entries, "|")';
    // Every chunk that holds no text, byte for byte and in its order; fillers may be new.
    assert_checkequal(lines_of(after, "chunk"), lines_of(before, "chunk"));
    assert_checktrue(fillers_in(after) >= fillers_in(before));
    // Every text entry but the key's, byte for byte; one new entry for the key.
    oldTexts = lines_of(before, "text");
    newTexts = lines_of(after, "text");
    others = setdiff(oldTexts, starting_with(oldTexts, entries));
    assert_checkequal(setdiff(others, newTexts), []);
    assert_checkequal(size(starting_with(newTexts, entries), "*"), 1);
    assert_checkequal(setdiff(setdiff(newTexts, others), starting_with(newTexts, entries)), []);
    assert_checkequal(host("sndfile-cmp """ + reference + """ """ + f + """ > /dev/null"), 0);
endfunction

// file, key, text, what libsndfile reads back, the entries that hold the key's text
// (CAF: libsndfile also reads Apple's "comments" as the comment)
cases = [
    "chunks.wav", "title", "Take one", "Take one", "text INFO/INAM"
    "chunks.wav", "software", "My program", software, "text INFO/ISFT"
    "chunks.wav", "comment", "A new comment", "A new comment", "text INFO/ICMT"
    "long_comment.wav", "title", "Take one", "Take one", "text INFO/INAM"
    "bext.wav", "title", "Take one", "Take one", "text INFO/INAM"
    "bext.wav", "software", "My program", software, "text INFO/ISFT"
    "chunks.rf64", "title", "Take one", "Take one", "text INFO/INAM"
    "chunks.rf64", "software", "My program", software, "text INFO/ISFT"
    "chunks.aiff", "title", "Take two", "Take two", "text AIFF/NAME"
    "chunks.aiff", "software", "My program", software, "text AIFF/APPL:m3ga"
    "chunks.aiff", "comment", "A new comment", "A new comment", "text AIFF/ANNO"
    "chunks.aiff", "artist", "Someone", "Someone", "text AIFF/AUTH"
    "chunks.caf", "title", "Take one", "Take one", "text info/title"
    "chunks.caf", "comment", "A new comment", "A new comment", "text info/comment|text info/comments"
];
for i = 1:size(cases, 1)
    mprintf("%s %s\n", cases(i, 1), cases(i, 2));
    reference = data + "/" + cases(i, 1);
    f = work + "/" + cases(i, 1);
    copyfile(reference, f);
    before = chunk_list(helpers, f);
    [keys, textsBefore] = sfgetstring(f);
    assert_checktrue(sfsetstring(f, cases(i, 2), cases(i, 3)));
    assert_checkequal(sfgetstring(f, cases(i, 2)), cases(i, 4));
    [keys, textsAfter] = sfgetstring(f);
    // A file without any text lists none.
    if textsBefore == [] then
        textsBefore = emptystr(textsAfter);
    end
    row = find(keys == cases(i, 2));
    textsBefore(row) = [];
    textsAfter(row) = [];
    assert_checkequal(textsAfter, textsBefore);
    check_only_the_text_changed(helpers, reference, f, before, chunk_list(helpers, f), cases(i, 5));
    assert_checkequal(listfiles(journals), []);
end

// Apple's "comments" key is the comment libsndfile reads in CAF: it goes, and
// the key libsndfile writes takes its place; the key libsndfile does not read stays.
f = work + "/chunks.caf";
copyfile(data + "/chunks.caf", f);
assert_checkequal(sfgetstring(f, "comment"), "Apple comment");
assert_checktrue(sfsetstring(f, "comment", "A new comment"));
texts = lines_of(chunk_list(helpers, f), "text");
assert_checkequal(starting_with(texts, "text info/comments"), []);
assert_checkequal(size(starting_with(texts, "text info/encoding_application"), "*"), 1);

// A software text another program wrote does not stop other keys, and stays
// as it was; another program reads every text, the Broadcast WAV fields too.
f = work + "/chunks.wav";
copyfile(data + "/chunks.wav", f);
assert_checktrue(sfsetstring(f, "title", "Take one"));
assert_checktrue(sfsetstring(f, "artist", "Someone else"));
assert_checkequal(sfgetstring(f, "software"), "Audacity");
assert_checkequal(unix_g("exiftool -s3 -Title -Artist -Software -Description """ + f + """"), ..
    ["Take one"; "Someone else"; "Audacity"; "Made byte by byte"]);

// A comment libsndfile cannot read (2047 bytes) is kept: the file grows by the
// new title's entry alone, 8 bytes of header and "Take one" with its zero and pad.
f = work + "/long_comment.wav";
copyfile(data + "/long_comment.wav", f);
size0 = fileinfo(f)(1);
assert_checktrue(sfsetstring(f, "title", "Take one"));
assert_checkequal(fileinfo(f)(1) - size0, 8 + 10);
assert_checkequal(size(starting_with(lines_of(chunk_list(helpers, f), "text"), "text INFO/ICMT"), "*"), 1);

// A large file: a text that does not fit where it was goes to the end, its old
// room becomes a JUNK chunk of zeros, and the samples do not move.
f = work + "/large.wav";
frames = 600000;
fd = mopen(f, "wb");
info = ascii("INFO") ; artist = [ascii("IART"), 8, 0, 0, 0, ascii("Someone"), 0];
mput(ascii("RIFF"), "uc", fd); mput(4 + 24 + 8 + 4 + size(artist, "*") + 8 + 4 * frames, "uil", fd); mput(ascii("WAVE"), "uc", fd);
mput(ascii("fmt "), "uc", fd); mput(16, "uil", fd); mput([1 2], "usl", fd); mput([8000 32000], "uil", fd); mput([4 16], "usl", fd);
mput(ascii("LIST"), "uc", fd); mput(4 + size(artist, "*"), "uil", fd); mput([info, artist], "uc", fd);
mput(ascii("data"), "uc", fd); mput(4 * frames, "uil", fd);
mput(int16(1000 * sin((1:2 * frames) / 10)), "sl", fd);
mclose(fd);
reference = work + "/large_reference.wav";
copyfile(f, reference);
before = chunk_list(helpers, f);
size0 = fileinfo(f)(1);
assert_checktrue(sfsetstring(f, "title", "A title long enough not to fit where the list was"));
after = chunk_list(helpers, f);
check_only_the_text_changed(helpers, reference, f, before, after, "text INFO/INAM");
assert_checkequal(fillers_in(after), fillers_in(before) + 1);
// The data chunk's header is where it was, after 12 + 24 bytes and the old list's 8 + 20.
fd = mopen(f, "rb"); mseek(64, fd); dataHeader = mget(4, "uc", fd); mclose(fd);
assert_checkequal(dataHeader, ascii("data"));
// The new list: 8 + 4 bytes, the title's entry (8 + 50) and the artist's (16).
assert_checkequal(fileinfo(f)(1) - size0, 8 + 4 + 58 + 16);
assert_checkequal(sfgetstring(f, "artist"), "Someone");

// The same file, by a hard link, with its owner, group, mode, extended
// attribute and ACL: all kept, and the link sees the new text.
f = work + "/owned.wav";
copyfile(data + "/chunks.wav", f);
link = work + "/link.wav";
host("ln """ + f + """ """ + link + """");
host("chown 1234:5678 """ + f + """ && chmod 640 """ + f + """");
withAttributes = host("setfattr -n user.note -v kept """ + f + """ 2>/dev/null") == 0;
withAcl = host("setfacl -m u:4321:r """ + f + """ 2>/dev/null") == 0;
status = unix_g("stat -c ""%i %u %g %a"" """ + f + """");
assert_checktrue(sfsetstring(link, "title", "Take one"));
assert_checkequal(unix_g("stat -c ""%i %u %g %a"" """ + f + """"), status);
assert_checkequal(sfgetstring(f, "title"), "Take one");
if withAttributes then
    assert_checkequal(unix_g("getfattr --only-values -n user.note """ + f + """"), "kept");
else
    mprintf("no user extended attributes on %s: not checked\n", work);
end
if withAcl then
    assert_checktrue(grep(unix_g("getfacl -cn """ + f + """"), "user:4321:r--") <> []);
else
    mprintf("no ACLs on %s: not checked\n", work);
end

// A file another program has open for writing is not edited.
f = work + "/recording.wav";
copyfile(data + "/chunks.wav", f);
bytes0 = getmd5(f);
pid = unix_g("sh -c ''exec 3>>""$0""; exec sleep 60'' """ + f + """ > /dev/null 2>&1 & echo $!");
sleep(200);
sound_check_error("sfsetstring(f, ""title"", ""Take one"")", ..
    "sfsetstring: " + f + ": another program has it open for writing; the file is unchanged.", 999);
host("kill " + pid);
assert_checkequal(getmd5(f), bytes0);
assert_checkequal(listfiles(journals), []);
// Once it has closed the file, the edit goes through.
sleep(200);
assert_checktrue(sfsetstring(f, "title", "Take one"));

// Files whose chunks cannot be walked safely are refused with the reason, unchanged.
function write_bytes(f, bytes)
    fd = mopen(f, "wb");
    mput(bytes, "uc", fd);
    mclose(fd);
endfunction
fd = mopen(data + "/chunks.wav", "rb");
whole = mget(fileinfo(data + "/chunks.wav")(1), "uc", fd);
mclose(fd);
cut = work + "/cut.wav";
write_bytes(cut, whole(1:$ - 3));
sound_check_error("sfsetstring(cut, ""title"", ""Take one"")", ..
    "sfsetstring: " + cut + ": its ''trai'' chunk at byte 2790 runs past the end of the file; the file is unchanged.", 999);
fd = mopen(cut, "rb"); assert_checkequal(mget(fileinfo(cut)(1), "uc", fd), whole(1:$ - 3)); mclose(fd);
// A named pipe is not opened as a sound file: its reader would wait for a writer.
pipe = work + "/pipe.wav";
host("mkfifo """ + pipe + """");
sound_check_error("sfsetstring(pipe, ""title"", ""Take one"")", ..
    "sfsetstring: could not open file " + pipe + " : A FIFO (named pipe), not a regular file.", 999);
removedir(work);
removedir(journals);
