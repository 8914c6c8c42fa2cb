// A cut-off FLAC file of 3000 bytes whose header announces 2^31 - 1 mono
// frames: half a second of sox's sine, its total patched. A matrix at the
// announced size would take 16 GB; sfread returns the frames the file
// delivers, within the memory limit this script runs under.

exec(get_absolute_file_path("sfread_announced_frames.sce") + "../scilab/helpers/sound_checks.sci", -1);
d = sound_fresh_dir("sfread_announced_frames");
whole = d + "/sine.flac";
sound_shell("sox -n -r 44100 -b 16 -c 1 """ + whole + """ synth 0.5 sine 440");
fd = mopen(whole, "rb"); bytes = mget(3000, "uc", fd); mclose(fd);
bytes(22) = bitand(bytes(22), 240);
bytes(23:26) = [127 255 255 255];
f = d + "/claims-2^31-1-frames.flac";
fd = mopen(f, "wb"); mput(bytes, "uc", fd); mclose(fd);

y = sfread(f);
assert_checkequal(size(y, 2), 1);
assert_checktrue(size(y, 1) > 0 & size(y, 1) < 22050);
full = sfread(whole);
assert_checkequal(y, full(1:size(y, 1)));
// A range is read as far as the file delivers it too.
assert_checkequal(sfread(f, [11 20]), full(11:20));
removedir(d);
