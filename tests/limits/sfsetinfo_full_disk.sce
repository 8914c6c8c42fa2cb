// sfsetinfo sets the marker fields and the texts in one edit. On a disk
// with room for the cues and not for the comment with them, the edit fails
// whole: the message says why, and the file holds neither.

disk = getenv("SONATIL_SMALL_DISK");
room = evstr(getenv("SONATIL_SMALL_DISK_BYTES"));
f = disk + "/tone.wav";
// Three fifths of the disk, its last page 200 bytes short of full: room for
// the cues there, not for the comment.
page = 4096;
frames = (floor(room * 0.6 / page) * page - 200 - 44) / 4;
sfwrite(f, 0.5 * sin((1:frames)' * [0.01 0.02]), 44100, "wav-int16");
// The rest of the disk, filled.
host("dd if=/dev/zero of=""" + disk + "/filler"" bs=4096 2>/dev/null");
fd = mopen(f, "rb"); before = mget(room, "uc", fd); mclose(fd);

cues = struct("frame", [100; 2000], "label", ["one"; "two"]);
comment = strcat(repmat("0123456789", 1, 100));
ierr = execstr("sfsetinfo(f, struct(""cues"", cues, ""comment"", comment))", "errcatch");
assert_checkequal(ierr, 999);
assert_checkequal(lasterror(), "sfsetinfo: could not open file " + f + " : System error : No space left on device.");
fd = mopen(f, "rb"); after = mget(room, "uc", fd); mclose(fd);
assert_checkequal(after, before);
assert_checkequal(sfinfo(f).cues, []);
// The cues alone have room.
assert_checktrue(sfsetinfo(f, struct("cues", cues)));
assert_checkequal(sfinfo(f).cues, cues);
