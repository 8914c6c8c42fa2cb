# Turns bench/run's RESULT, MEMORY and SKIP lines into tables of medians and
# ratios, and the list of the toolbox's targets with what each measured.

# First reads are one per process: their median is kept.
$1 == "RESULT" && $3 == "first-read" {
    key = $4
    firsts[$2, key] = firsts[$2, key] " " $5
    first_count[$2, key]++
    next
}
$1 == "RESULT" {
    key = $4
    if (!(key in seen)) { seen[key] = 1; files[++file_count] = key }
    time[$2, $3, key] = $5
    reps[$2, $3, key] = $6
    measured[$2, $3] = 1
}
$1 == "MEMORY" {
    key = $3
    if (!(key in seen)) { seen[key] = 1; files[++file_count] = key }
    peak[$2, key] = $4
    matrix[key] = $5
}
$1 == "SKIP" || $1 == "FAILED" { skipped[++skip_count] = $0 }

function median_of(list,    n, values, i, j, t) {
    n = split(list, values, " ")
    for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (values[j] + 0 < values[i] + 0) { t = values[i]; values[i] = values[j]; values[j] = t }
    return n == 0 ? "" : (n % 2 ? values[(n + 1) / 2] : (values[n / 2] + values[n / 2 + 1]) / 2)
}

# A target on one file: sonatil's time for the operation over another
# tool's time for another (or the same) operation.
function target_on(text, operation, key, other, other_operation, limit,    mine, theirs, r, verdict) {
    mine = time["sonatil", operation, key]
    theirs = time[other, other_operation, key]
    r = ratio(mine, theirs)
    verdict = r == "" ? "not measured" : (r <= limit ? "met" : "MISSED")
    printf "  %-13s %s", "[" verdict "]", text
    if (r != "") printf " (%.2fx)", r
    print ""
}

function cell(value, format) { return value == "" ? "-" : sprintf(format, value) }
function ratio(a, b) { return (a == "" || b == "" || b == 0) ? "" : a / b }

function table_of_times(operation, title,    i, j, key, line, t) {
    print ""
    print title
    line = sprintf("  %-8s", "file")
    for (j = 1; j <= tool_count; ++j) if ((tools[j], operation) in measured) line = line sprintf(" %12s", tools[j])
    print line
    for (i = 1; i <= file_count; ++i) {
        key = files[i]
        line = sprintf("  %-8s", key)
        for (j = 1; j <= tool_count; ++j) {
            if (!((tools[j], operation) in measured)) continue
            t = time[tools[j], operation, key]
            line = line sprintf(" %12s", t == "" ? "-" : sprintf("%.3f (%d)", t, reps[tools[j], operation, key]))
        }
        print line
    }
}

# Ratios of sonatil's time to each other tool's: below 1, sonatil is faster.
function table_of_ratios(operation, title,    i, j, key, line, mine) {
    print title
    line = sprintf("  %-8s", "file")
    for (j = 1; j <= tool_count; ++j)
        if (tools[j] != "sonatil" && (tools[j], operation) in measured) line = line sprintf(" %12s", "/" tools[j])
    print line
    for (i = 1; i <= file_count; ++i) {
        key = files[i]
        mine = time["sonatil", operation, key]
        line = sprintf("  %-8s", key)
        for (j = 1; j <= tool_count; ++j)
            if (tools[j] != "sonatil" && (tools[j], operation) in measured)
                line = line sprintf(" %12s", cell(ratio(mine, time[tools[j], operation, key]), "%.2fx"))
        print line
    }
}

# A target holds when every file's value passes; the worst file is shown.
function target(text, operation, other, limit, direction,    i, key, r, worst, worst_key, missing, verdict) {
    missing = 0
    worst = ""
    for (i = 1; i <= file_count; ++i) {
        key = files[i]
        if (operation == "memory") r = ratio(peak["sonatil", key], matrix[key])
        else if (direction == "above") r = ratio(time[other, operation, key], time["sonatil", operation, key])
        else r = ratio(time["sonatil", operation, key], time[other, operation, key])
        if (r == "") {
            # wavread cannot read every file: its target covers those it reads.
            if (other != "scilab-wav" || time["sonatil", operation, key] == "") ++missing
            continue
        }
        if (worst == "" || (direction == "above" ? r < worst : r > worst)) { worst = r; worst_key = key }
    }
    if (worst == "" || missing > 0) verdict = "not measured"
    else if (direction == "above") verdict = worst > limit ? "met" : "MISSED"
    else verdict = (direction == "below" ? worst < limit : worst <= limit) ? "met" : "MISSED"
    printf "  %-13s %s", "[" verdict "]", text
    if (worst != "") printf " (worst: %s, %.2fx)", worst_key, worst
    if (missing > 0) printf " (%d file(s) without figures)", missing
    print ""
}

END {
    split("floor floor-huge floor-native floor-durable sonatil soundfile octave scilab-wav", tools, " ")
    tool_count = 8
    for (i = 1; i <= file_count; ++i) {
        key = files[i]
        if (("sonatil", key) in first_count) time["sonatil", "first-read", key] = median_of(firsts["sonatil", key])
        if (("soundfile", key) in first_count) time["soundfile", "first-read", key] = median_of(firsts["soundfile", key])
    }

    print ""
    print "Times are medians in seconds of the repetitions in parentheses, after one"
    print "warm-up, with the files in the page cache; for each file the floor and the"
    print "peers run just before sonatil. Each program times itself: the C floor and"
    print "soundfile from open to close, Scilab and Octave around the call."
    print "floor: our C++ program, libsndfile in 8192-frame blocks into or out of a freshly"
    print "allocated column-major matrix (it writes one that sits on huge pages, as"
    print "sfread's do, with clipping on, as sfwrite has it); floor-huge: the same read"
    print "with madvise(MADV_HUGEPAGE) on the matrix before its first touch;"
    print "floor-native, a diagnostic: floor-huge with libsndfile delivering 16-, 24- and"
    print "32-bit integer and float files in their own sample type, scaled to the same"
    print "doubles while de-interleaving, one pass over the samples instead of two."
    print "floor-durable, writes only, beside the plain floor: the same write into a new"
    print "file beside the target, then fsync, the rename onto the target and fsync of the"
    print "directory, the durability sfwrite promises on top of the write."
    print "scilab-wav: Scilab's wavread/wavwrite, warmed up on a one-second file of the"
    print "same kind."

    table_of_times("read", "Reading a whole file into a matrix")
    table_of_ratios("read", "sonatil's read time over each other's (below 1: sonatil is faster)")
    print ""
    print "sfread on 1, 2 and 4 threads, and on as many as it chooses (sonatil)"
    line = sprintf("  %-8s", "file")
    split("sonatil-1t sonatil-2t sonatil-4t sonatil", thread_tools, " ")
    for (j = 1; j <= 4; ++j) line = line sprintf(" %12s", thread_tools[j])
    print line "   speedup over 1 thread"
    for (i = 1; i <= file_count; ++i) {
        key = files[i]
        line = sprintf("  %-8s", key)
        for (j = 1; j <= 4; ++j) line = line sprintf(" %12s", cell(time[thread_tools[j], "read", key], "%.3f"))
        line = line "  "
        for (j = 2; j <= 4; ++j) line = line sprintf(" %6s", cell(ratio(time["sonatil-1t", "read", key], time[thread_tools[j], "read", key]), "%.2fx"))
        print line
    }
    print ""
    print "The first read in a fresh process (median of the processes; memory fresh from the kernel)"
    printf "  %-8s %12s %12s %12s\n", "file", "sonatil", "soundfile", "ratio"
    for (i = 1; i <= file_count; ++i) {
        key = files[i]
        printf "  %-8s %12s %12s %12s\n", key, cell(time["sonatil", "first-read", key], "%.3f"),
               cell(time["soundfile", "first-read", key], "%.3f"),
               cell(ratio(time["sonatil", "first-read", key], time["soundfile", "first-read", key]), "%.2fx")
    }
    print ""
    print "Reading less: the whole file, as int16, and its last second only"
    printf "  %-8s %12s %12s %12s %16s\n", "file", "whole", "int16", "last second", "last / whole"
    for (i = 1; i <= file_count; ++i) {
        key = files[i]
        printf "  %-8s %12s %12s %12s %16s\n", key, cell(time["sonatil", "read", key], "%.3f"),
               cell(time["sonatil", "read-int16", key], "%.3f"), cell(time["sonatil", "read-last-second", key], "%.4f"),
               cell(ratio(time["sonatil", "read-last-second", key], time["sonatil", "read", key]), "%.3fx")
    }

    table_of_times("write", "Writing a matrix to a new file of the same format")
    table_of_ratios("write", "sonatil's write time over each other's (below 1: sonatil is faster)")

    print ""
    print "Peak memory of one read over the matrix (frames x channels x 8 bytes). Each read"
    print "runs in a fresh process that first resets its high-water mark (5 into"
    print "/proc/self/clear_refs); the figure is VmHWM after the read minus VmRSS before it,"
    print "so it counts everything the read made resident at its peak, the result included."
    print "sonatil-int16 reads the same file as an int16 matrix: its figure is over the matrix of doubles."
    line = sprintf("  %-8s %12s", "file", "matrix MB")
    for (j = 1; j <= tool_count; ++j) if (tools[j] !~ /^floor-/) line = line sprintf(" %12s", tools[j])
    print line sprintf(" %13s", "sonatil-int16")
    for (i = 1; i <= file_count; ++i) {
        key = files[i]
        line = sprintf("  %-8s %12s", key, cell(matrix[key] / 1e6, "%.1f"))
        for (j = 1; j <= tool_count; ++j)
            if (tools[j] !~ /^floor-/) line = line sprintf(" %12s", cell(ratio(peak[tools[j], key], matrix[key]), "%.2fx"))
        print line sprintf(" %13s", cell(ratio(peak["sonatil-int16", key], matrix[key]), "%.2fx"))
    }

    if (skip_count > 0) {
        print ""
        print "Not measured, or failed:"
        for (i = 1; i <= skip_count; ++i) print "  " (skipped[i] ~ /^SKIP / ? substr(skipped[i], 6) : skipped[i])
    }

    print ""
    print "Targets"
    target("sfread faster than the C floor on every file", "read", "floor", 1, "below")
    target("sfread faster than soundfile on every file", "read", "soundfile", 1, "below")
    target("sfread within 1.2x of the huge-page C floor", "read", "floor-huge", 1.2, "at most")
    target("sfread over 10x faster than wavread (the files wavread reads)", "read", "scilab-wav", 10, "above")
    target("peak memory of a read at most 1.1x the matrix", "memory", "", 1.1, "at most")
    target("sfwrite within 1.2x of its C floor", "write", "floor", 1.2, "at most")
    target_on("sfread at most 0.5x soundfile on 16-bit WAV", "read", "wav16", "soundfile", "read", 0.5)
    target_on("sfread at most 0.35x soundfile on 16-bit FLAC", "read", "flac16", "soundfile", "read", 0.35)
    target("sfread never slower than soundfile", "read", "soundfile", 1, "at most")
    target("first read in a fresh process at most soundfile's", "first-read", "soundfile", 1, "at most")
    target_on("the last second of the 10-minute FLAC file in under 5% of its whole read", "read-last-second", "flac16", "sonatil", "read", 0.05)
}
