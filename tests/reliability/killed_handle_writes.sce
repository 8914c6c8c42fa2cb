// What a write killed with kill -9 left: the file opens, and its frames are
// the first frames written. Where libsndfile keeps the header current after
// each block, every frame whose sfwrite had returned is there, and the
// header counts whole blocks. The encoders of FLAC and Ogg hold frames back
// until they have enough of them: FLAC loses its last block (at most 4608
// frames) and libsndfile then cannot tell its length; Vorbis loses its pages
// not yet full, seconds in our runs. LAME's MP3 file keeps nearly every
// frame (sox reads them), but the header it fills in at the close still
// holds its first guess, and libsndfile reads only as many frames as that
// says.

f = getenv("SONATIL_KILLED_FILE");
format = getenv("SONATIL_KILLED_FORMAT");
written = evstr(getenv("SONATIL_KILLED_FRAMES"));

h = sfopen(f);
y = sfread(h);
sfclose(h);
n = size(y, 1);
x = 0.5 * sin((1:n)' * [0.01 0.02]);
select format
case "flac-int16" then
    assert_checktrue(n >= written - 4608);
case "ogg-vorbis" then
    assert_checktrue(n >= written - 3 * 44100);
case "mpeg-layer3" then
    [out, status] = unix_g("soxi -s """ + f + """");
    assert_checkequal(status, 0);
    assert_checktrue(strtod(out) >= written - 3 * 44100);
    assert_checktrue(n > 0);
else
    // Every block reported finished, and perhaps more (the report lags the
    // writes; libsndfile 1.2.0's W64 header also counts part of the block
    // under way): every frame there is checked below against what was written.
    if n < written then
        error(msprintf("%s: %d frames read back, %d written: not every whole block", format, n, written));
    end
end
if format == "ogg-vorbis" | format == "mpeg-layer3" then
    // Lossy: the same sound, the encoder's delay aside.
    assert_checktrue(norm(y(5000:$, :)) > 0.9 * norm(x(5000:$, :)));
else
    assert_checktrue(max(abs(y - x)) <= 2^-15);
end
mprintf("%s: %d frames written, %d read back\n", format, written, n);
