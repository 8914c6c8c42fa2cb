// sfsetstring on a disk with room for less than a copy of the file: the
// copy fails, the user is told why, and the file and the disk are as they were.

disk = getenv("SONATIL_SMALL_DISK");
room = evstr(getenv("SONATIL_SMALL_DISK_BYTES"));
f = disk + "/tone.wav";
// Three fifths of the disk: a second one does not fit.
frames = floor(room * 0.6 / 4);
sfwrite(f, 0.5 * sin((1:frames)' * [0.01 0.02]), 44100, "wav-int16");
fd = mopen(f, "rb"); before = mget(room, "uc", fd); mclose(fd);

ierr = execstr("sfsetstring(f, ""title"", ""A title"")", "errcatch");
assert_checkequal(ierr, 999);
message = strcat(lasterror(), ascii(10));
assert_checkequal(message, "sfsetstring: could not open file " + f + " : System error : No space left on device.");

fd = mopen(f, "rb"); after = mget(room, "uc", fd); mclose(fd);
assert_checkequal(after, before);
assert_checkequal(unix_g("ls -A """ + disk + """"), "tone.wav");
