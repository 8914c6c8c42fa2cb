// sfsetstring on a full disk: the file has to grow by the new text, the disk
// has no room for it, the user is told why, and the file and the disk are as
// they were. Then the same with the journal on that disk: it cannot be
// written, and nothing is touched.

disk = getenv("SONATIL_SMALL_DISK");
room = evstr(getenv("SONATIL_SMALL_DISK_BYTES"));
f = disk + "/tone.wav";
// Three fifths of the disk, in whole pages: the file's last page has no room to spare.
page = 4096;
frames = (floor(room * 0.6 / page) * page - 44) / 4;
sfwrite(f, 0.5 * sin((1:frames)' * [0.01 0.02]), 44100, "wav-int16");
assert_checkequal(modulo(fileinfo(f)(1), page), 0);
mkdir(disk + "/journals");
// The rest of the disk, filled.
host("dd if=/dev/zero of=""" + disk + "/filler"" bs=4096 2>/dev/null");
fd = mopen(f, "rb"); before = mget(room, "uc", fd); mclose(fd);
listing = unix_g("ls -A """ + disk + """");

function check_refused(call, message)
    ierr = execstr(call, "errcatch");
    assert_checkequal(ierr, 999);
    assert_checkequal(strcat(lasterror(), ascii(10)), message);
    fd = mopen(f, "rb"); after = mget(room, "uc", fd); mclose(fd);
    assert_checkequal(after, before);
    assert_checkequal(unix_g("ls -A """ + disk + """"), listing);
    assert_checkequal(listfiles(disk + "/journals"), []);
endfunction

comment = strcat(repmat("0123456789", 1, 150));
// The journal elsewhere: the edit itself finds the disk full and is put back.
check_refused("sfsetstring(f, ""comment"", comment)", ..
    "sfsetstring: could not open file " + f + " : System error : No space left on device.");
// The journal on the full disk: it cannot be written, so the file is not touched.
setenv("SONATIL_JOURNAL_DIR", disk + "/journals");
// Named by the file's device and inode, in hexadecimal.
journal = disk + "/journals/" + unix_g("printf ''%x-%x'' 0x$(stat -c %D """ + f + """) $(stat -c %i """ + f + """)") + ".journal";
check_refused("sfsetstring(f, ""comment"", comment)", ..
    "sfsetstring: " + f + ": could not write its journal " + journal + ": No space left on device; the file is unchanged.");
assert_checkequal(sfgetstring(f, "comment"), []);
