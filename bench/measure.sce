// Times sfread and sfwrite against Scilab's own wavread and wavwrite, all in
// this one Scilab process, or measures the peak memory of one read. bench/run
// loads the toolbox first and sets:
//   SONATIL_BENCH_DATA    the directory of the files
//   SONATIL_BENCH_FILES   "name.ext:format ..." the files and their formats
//   SONATIL_BENCH_REPS    timed repetitions of each fast measurement
//   SONATIL_BENCH_MEMORY  "reader name.ext" to measure one read's memory instead
//                         (reader: sfread, sfread-int16 or wavread)
//   SONATIL_BENCH_FIRST   "name.ext" to time the first sfread of a fresh process instead
//   SONATIL_BENCH_FLOOR   the C floor program
//   SONATIL_BENCH_PEERS   shell commands of the other programs, separated by
//                         ";", each run with SONATIL_BENCH_FILES of one file
// The floor and the peers are run for each file right before sonatil is
// timed on it, so that all of a file's figures see the machine alike.
// Each figure is printed as a RESULT or MEMORY line that bench/run collects.

function kib = status_kib(field)
    lines = mgetl("/proc/self/status");
    row = grep(lines, "/^" + field + ":/", "r");
    parts = tokens(lines(row(1)));
    kib = strtod(parts(2));
endfunction

// Statements run by execstr in this function's scope, so the matrix they
// make is freed before the next repetition. The warm-up runs once, untimed.
function seconds = median_seconds(prepare, warmup, statement, cleanup, reps)
    execstr(prepare);
    execstr(warmup);
    execstr(cleanup);
    times = zeros(reps, 1);
    for i = 1:reps
        tic();
        execstr(statement);
        times(i) = toc();
        execstr(cleanup);
    end
    seconds = median(times);
endfunction

function report(tool, operation, key, prepare, warmup, statement, cleanup, reps)
    try
        seconds = median_seconds(prepare, warmup, statement, cleanup, reps);
        mprintf("RESULT %s %s %s %.6f %d\n", tool, operation, key, seconds, reps);
    catch
        message = strsubst(lasterror(), ascii(10), " ");
        mprintf("SKIP %s %s %s: %s\n", tool, operation, key, message);
    end
endfunction

function q = quoted(text)
    q = sci2exp(text);
endfunction

function q = in_shell(text)
    q = "''" + strsubst(text, "''", "''\''''") + "''";
endfunction

// Passes on the figures that another program prints.
function run_other(command)
    [output, status, errors] = unix_g(command);
    lines = [output; errors];
    lines = lines(grep(lines, "/^(RESULT|MEMORY|SKIP) /", "r"));
    if lines <> [] then
        mprintf("%s\n", lines);
    end
    if status <> 0 then
        mprintf("FAILED %s: exit status %d: %s\n", command, status, strcat(errors, " "));
    end
endfunction

function run_floor(arguments)
    floor = getenv("SONATIL_BENCH_FLOOR", "");
    if floor <> "" then
        run_other(in_shell(floor) + " " + arguments);
    end
endfunction

function run_peers(one_case)
    commands = tokens(getenv("SONATIL_BENCH_PEERS", ""), ";");
    for k = 1:size(commands, "*")
        run_other("SONATIL_BENCH_FILES=" + in_shell(one_case) + " " + commands(k));
    end
endfunction

data = getenv("SONATIL_BENCH_DATA");
reps = strtod(getenv("SONATIL_BENCH_REPS", "7"));
memory_case = getenv("SONATIL_BENCH_MEMORY", "");
first_case = getenv("SONATIL_BENCH_FIRST", "");

if first_case <> "" then
    // What a script sees: the first read of a process, memory fresh from the kernel.
    [folder, key, ext] = fileparts(first_case);
    tic();
    y = sfread(data + "/" + first_case);
    mprintf("RESULT sonatil first-read %s %.6f 1\n", key, toc());
elseif memory_case <> "" then
    // Peak resident memory of one read in a fresh process, above what the
    // process held just before it: writing 5 to clear_refs resets VmHWM.
    parts = tokens(memory_case);
    reader = parts(1);
    name = parts(2);
    [folder, key, ext] = fileparts(name);
    fd = mopen("/proc/self/clear_refs", "w");
    mputstr("5", fd);
    mclose(fd);
    tool = "scilab-wav";
    call = reader + "(" + quoted(data + "/" + name) + ")";
    if reader == "sfread" then
        tool = "sonatil";
    elseif reader == "sfread-int16" then
        tool = "sonatil-int16";
        call = "sfread(" + quoted(data + "/" + name) + ", [], ""int16"")";
    end
    before = status_kib("VmRSS");
    try
        execstr("y = " + call + ";");
        peak = status_kib("VmHWM");
        // Over the matrix of doubles, whatever the read's type.
        mprintf("MEMORY %s %s %.0f %.0f\n", tool, key, (peak - before) * 1024, size(y, "*") * 8);
    catch
        mprintf("SKIP %s memory %s: %s\n", tool, key, strsubst(lasterror(), ascii(10), " "));
    end
else
    cases = tokens(getenv("SONATIL_BENCH_FILES"));
    // The toolbox first: Scilab's own macros take minutes and gigabytes.
    for i = 1:size(cases, "*")
        parts = tokens(cases(i), ":");
        name = parts(1);
        format = parts(2);
        [folder, key, ext] = fileparts(name);
        path = quoted(data + "/" + name);
        out = quoted(data + "/out-sonatil-" + name);
        forget_out = "if isfile(" + out + ") then deletefile(" + out + "); end";

        run_peers(cases(i));
        run_floor("read " + in_shell(data + "/" + name) + " " + string(reps));
        run_floor("read " + in_shell(data + "/" + name) + " " + string(reps) + " huge");
        run_floor("read " + in_shell(data + "/" + name) + " " + string(reps) + " native");
        report("sonatil", "read", key, "", "y = sfread(" + path + ");", "y = sfread(" + path + ");", "clear y", reps);
        // The same read on 1, 2 and 4 threads; the default uses every core, at most 8.
        for threads = [1 2 4]
            setenv("OMP_NUM_THREADS", string(threads));
            report("sonatil-" + string(threads) + "t", "read", key, "", "y = sfread(" + path + ");", ..
                   "y = sfread(" + path + ");", "clear y", reps);
        end
        setenv("OMP_NUM_THREADS", "");
        int16_read = "y = sfread(" + path + ", [], ""int16"");";
        report("sonatil", "read-int16", key, "", int16_read, int16_read, "clear y", reps);
        // The last second only: a seek, or for formats that do not seek
        // exactly, everything before it read and dropped.
        frames = sfinfo(data + "/" + name).frames;
        last = "y = sfread(" + path + ", [" + string(frames - 44099) + " " + string(frames) + "]);";
        report("sonatil", "read-last-second", key, "", last, last, "clear y", reps);
        prepare = "x = sfread(" + path + ");";
        write = "sfwrite(" + out + ", x, 44100, " + quoted(format) + ");";
        run_floor("write " + in_shell(data + "/" + name) + " " + in_shell(data + "/out-floor-" + name) + " " + string(reps));
        run_floor("write " + in_shell(data + "/" + name) + " " + in_shell(data + "/out-floor-" + name) + " " + string(reps) + " durable");
        report("sonatil", "write", key, prepare, write, write, forget_out, reps);
    end
    for i = 1:size(cases, "*")
        parts = tokens(cases(i), ":");
        name = parts(1);
        format = parts(2);
        [folder, key, ext] = fileparts(name);
        if ext <> ".wav" then
            mprintf("SKIP scilab-wav read %s: wavread reads WAV files only\n", key);
            continue;
        end
        path = quoted(data + "/" + name);
        warm = quoted(data + "/warm-" + name);
        // wavread is slow, 24-bit files most of all: fewer repetitions, and
        // the warm-up on a one-second file of the same kind.
        slow_reps = 3;
        if format == "wav-int24" then
            slow_reps = 1;
        end
        read = "y = wavread(" + path + ");";
        report("scilab-wav", "read", key, "", "y = wavread(" + warm + ");", read, "clear y", slow_reps);
        if format == "wav-float" then
            mprintf("SKIP scilab-wav write %s: wavwrite writes integer samples only\n", key);
            continue;
        end
        bits = strtod(part(format, 8:length(format)));
        out = quoted(data + "/out-scilab-wav-" + name);
        forget_out = "if isfile(" + out + ") then deletefile(" + out + "); end";
        // wavwrite wants channels in rows, as wavread gives them.
        prepare = "x = wavread(" + path + "); w = wavread(" + warm + ");";
        warmup = "wavwrite(w, 44100, " + string(bits) + ", " + out + ");";
        write = "wavwrite(x, 44100, " + string(bits) + ", " + out + ");";
        report("scilab-wav", "write", key, prepare, warmup, write, forget_out, slow_reps);
    end
end
