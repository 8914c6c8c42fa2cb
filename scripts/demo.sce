// A short tour of the toolbox; run by scripts/demo after the build.
mprintf("sfversion() = %s\n", sfversion());

t = (0:47999)' / 48000;
y = [0.5 * sin(2 * %pi * 440 * t), 0.25 * sin(2 * %pi * 660 * t)];
f = TMPDIR + "/tone.flac";
sfwrite(f, y, 48000, "flac-int16");
[y2, rate, fmt] = sfread(f);
mprintf("wrote and read %s: %d frames x %d channels at %d Hz, %s, largest difference %g\n", ..
        f, size(y2, 1), size(y2, 2), rate, fmt, max(abs(y2 - y)));

w = TMPDIR + "/take1.wav";
sfwrite(w, y);
ok = sfsetstring(w, "title", "Take one");
mprintf("sfsetstring(..., ""title"", ""Take one"") = %s; sfgetstring gives ""%s""\n", string(ok), sfgetstring(w, "title"));

[names, formats] = sfsupportedformat();
mprintf("libsndfile offers %d common formats, among them:\n", size(names, 1));
for i = 1:min(5, size(names, 1))
    mprintf("  %-20s %s\n", formats(i), names(i));
end
