// The README's short tour runs as it stands, and answers as its comments say.

readme = mgetl(get_absolute_file_path("readme_tour.sce") + "../../README.md");
first = find(readme == "## A short tour");
last = grep(readme, "/^Channels are columns/", "r");
assert_checkequal(size(first, "*"), 1);
tour = readme(first + 1:last(1) - 1);
code = tour(part(tour, 1:4) == "    ");
code = part(code, 5:max(length(code)));
assert_checktrue(size(code, "*") > 10);
execstr(code);
// What the comments promise.
assert_checkequal(size(y2), [48000 2]);
assert_checkequal(rate, 48000);
assert_checkequal(fmt, "flac-int16");
assert_checkequal(size(last), [1000 2]);
assert_checkequal(typeof(samples), "int16");
assert_checkequal(sfgetstring(w, "title"), "Take one");
assert_checkequal(sfinfo(w).cues.label, ["Start"; "Middle"]);
assert_checkequal(sfinfo(TMPDIR + "/long.wav").frames, 96000);
assert_checkequal(size(tail), [8000 2]);
assert_checkequal(names(formats == "wav-int16"), "WAV (Microsoft 16 bit PCM)");
