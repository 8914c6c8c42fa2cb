// A FLAC file written to a pipe, whose header cannot be finished and says
// 0 frames: libsndfile cannot tell its length. sfread reads it as far as it
// delivers, whole and in ranges, as libsndfile's own sndfile-convert does;
// a range past its end is refused with the frames it holds; sfinfo says
// the length is unknown.

exec(get_absolute_file_path("sfread_unknown_length.sce") + "helpers/sound_checks.sci", -1);
d = sound_fresh_dir("sfread_unknown_length");
synth = "-D -n -r 8000 -c 2 -b 16 -t flac - synth 1 sine 440 sine 660";
streamed = d + "/streamed.flac";
sound_shell("sox " + synth + " 2> /dev/null | cat > """ + streamed + """");
finished = d + "/finished.flac";
sound_shell("sox " + synth + " 2> /dev/null > """ + finished + """");
assert_checkequal(sound_announced_frames(streamed), -1);
assert_checkequal(sound_announced_frames(finished), 8000);

info = sfinfo(streamed);
assert_checktrue(isnan(info.frames) & isnan(info.duration));
assert_checkequal([info.rate info.channels], [8000 2]);
assert_checkequal(info.format, "flac-int16");

whole = sfread(finished);
assert_checkequal(size(whole), [8000 2]);
[y, rate, fmt] = sfread(streamed);
assert_checkequal(y, whole);
assert_checkequal([string(rate) fmt], ["8000" "flac-int16"]);
converted = d + "/converted.wav";
sound_shell("sndfile-convert """ + streamed + """ """ + converted + """");
assert_checkequal(sfread(converted), whole);
assert_checkequal(sfread(streamed, [], "int16"), sfread(finished, [], "int16"));
assert_checkequal(sfread(streamed, [], "int32"), sfread(finished, [], "int32"));

// Ranges as far as the file goes.
assert_checkequal(sfread(streamed, [101 200]), whole(101:200, :));
assert_checkequal(sfread(streamed, 8000), whole);
assert_checkequal(sfread(streamed, [8000 8000], "int16"), sfread(finished, [8000 8000], "int16"));
assert_checkequal(sfread(streamed, [4097 8000]), whole(4097:8000, :));

// Past it, and frame numbers that no file has.
past = "%s: Wrong value for input argument #%d: Frame %s is past the end; %s has %s frames.\n";
sound_check_error("sfread(streamed, [7991 8001])", sound_message(past, "sfread", 2, "8001", streamed, "8000"), 999);
sound_check_error("sfread(streamed, 9000)", sound_message(past, "sfread", 2, "9000", streamed, "8000"), 999);
sound_check_error("sfread(streamed, [20000 30000], ""int16"")", sound_message(past, "sfread", 2, "30000", streamed, "8000"), 999);
sound_check_error("sfread(streamed, 0)", ..
    sound_message("%s: Wrong value for input argument #%d: Frame numbers start at 1, not %s; the length of %s is unknown.\n", "sfread", 2, "0", streamed), 999);
sound_check_error("sfread(streamed, [5 4])", ..
    sound_message("%s: Wrong value for input argument #%d: The range %s to %s ends before it starts; the length of %s is unknown.\n", "sfread", 2, "5", "4", streamed), 999);
removedir(d);
