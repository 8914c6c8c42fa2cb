// bench/streams' Scilab side: the whole sfread and sfwrite of each file, and
// the same through a handle in blocks of 10 s (60 of them), each the median
// of SONATIL_BENCH_REPS runs after one untimed; with SONATIL_BENCH_BLOCKS_ONLY,
// the WAV and FLAC blocks alone; or, with SONATIL_BENCH_LARGE, one block
// loop over that file with the peak memory it took.

function seconds = median_seconds(statement, reps)
    execstr(statement);
    times = zeros(reps, 1);
    for i = 1:reps
        tic();
        execstr(statement);
        times(i) = toc();
    end
    seconds = median(times);
endfunction

function [first, second] = median_seconds_in_turns(one, other, reps)
    execstr(one);
    execstr(other);
    times = zeros(reps, 2);
    for i = 1:reps
        tic();
        execstr(one);
        times(i, 1) = toc();
        tic();
        execstr(other);
        times(i, 2) = toc();
    end
    first = median(times(:, 1));
    second = median(times(:, 2));
endfunction

function read_blocks(f, frames, hop)
    h = sfopen(f);
    n = sfinfo(h).frames;
    for first = 1:hop:n
        sfseek(h, first);
        y = sfread(h, frames);
    end
    sfclose(h);
endfunction

function read_ranges(f, frames)
    n = sfinfo(f).frames;
    for first = 1:frames:n
        y = sfread(f, [first, min(n, first + frames - 1)]);
    end
endfunction

// The blocks are cut before the timing: cutting 60 rows ranges out of a
// matrix costs Scilab about a third of a second, which is no cost of the
// handle's.
function pieces = cut_blocks(x, frames)
    pieces = list();
    for first = 1:frames:size(x, 1)
        pieces($ + 1) = x(first:min(size(x, 1), first + frames - 1), :);
    end
endfunction

function write_blocks(f, pieces, channels, format)
    h = sfopen(f, "w", 44100, channels, format);
    for i = 1:size(pieces)
        sfwrite(h, pieces(i));
    end
    sfclose(h);
endfunction

function kib = status_kib(field)
    lines = mgetl("/proc/self/status");
    parts = tokens(lines(grep(lines, "/^" + field + ":/", "r")));
    kib = strtod(parts(2));
endfunction

data = getenv("SONATIL_BENCH_DATA");
block = 441000;
large = getenv("SONATIL_BENCH_LARGE", "");
if large <> "" then
    // A file far larger than the memory the process may map: each block is
    // a matrix of its own, freed before the next comes.
    h = sfopen(large);
    blocks = 0;
    y = sfread(h, block);
    before = status_kib("VmRSS");
    mputl("5", "/proc/self/clear_refs");
    while size(y, 1) > 0
        blocks = blocks + 1;
        y = [];
        y = sfread(h, block);
    end
    peak = (status_kib("VmHWM") - before) * 1024;
    sfclose(h);
    mprintf("MEMORY streams %.0f %.0f %d\n", peak + block * 2 * 8, block * 2 * 8, blocks);
    return
end

reps = evstr(getenv("SONATIL_BENCH_REPS", "5"));
if getenv("SONATIL_BENCH_BLOCKS_ONLY", "") <> "" then
    // One more round of the blocks that are held against soundfile's,
    // taken right after soundfile's own round (see bench/streams).
    for key = ["wav" "flac"]
        f = data + "/stream." + key;
        mprintf("RESULT sonatil blocks %s %.6f %d\n", key, median_seconds("read_blocks(f, block, block);", reps), reps);
    end
    return
end
for key = ["mp3" "ogg" "wav" "flac"]
    f = data + "/stream." + key;
    mprintf("RESULT sonatil whole %s %.6f %d\n", key, median_seconds("y = sfread(f);", reps), reps);
    mprintf("RESULT sonatil blocks %s %.6f %d\n", key, median_seconds("read_blocks(f, block, block);", reps), reps);
end
f = data + "/stream.mp3";
mprintf("RESULT sonatil overlap mp3 %.6f %d\n", median_seconds("read_blocks(f, block, block / 2);", reps) / 2, reps);
mprintf("RESULT sonatil ranges mp3 %.6f %d\n", median_seconds("read_ranges(f, block);", 1), 1);
for key = ["wav" "flac"]
    x = sfread(data + "/stream." + key);
    format = "wav-int16";
    if key == "flac" then
        format = "flac-int16";
    end
    out = data + "/out-stream." + key;
    // Each write makes a new file: sfopen's "w" would otherwise truncate the
    // last one in place (on ext4, 40 ms for 106 MB), sfwrite replace it.
    // The two writes take turns, so that both see the machine alike.
    pieces = cut_blocks(x, block);
    [whole, blocks] = median_seconds_in_turns("deletefile(out); sfwrite(out, x, 44100, format);", ..
                                              "deletefile(out); write_blocks(out, pieces, size(x, 2), format);", reps);
    mprintf("RESULT sonatil write %s %.6f %d\n", key, whole, reps);
    mprintf("RESULT sonatil write-blocks %s %.6f %d\n", key, blocks, reps);
    deletefile(out);
end
