"""Times soundfile's read and write on the benchmark's files, in this one
process, or measures the peak memory of one read. Takes the same environment
as measure.sce and prints the same RESULT and MEMORY lines."""

import os
import re
import statistics
import time

import soundfile

SUBTYPES = {"wav-int16": "PCM_16", "wav-int24": "PCM_24", "flac-int16": "PCM_16", "wav-float": "FLOAT"}


def status_kib(field):
    with open("/proc/self/status") as status:
        return int(re.search(rf"(?m)^{field}:\s*(\d+)", status.read()).group(1))


def median_seconds(work, cleanup, reps):
    """The warm-up runs once, untimed; every repetition starts without the output file."""
    work()
    cleanup()
    times = []
    for _ in range(reps):
        start = time.perf_counter()
        result = work()
        times.append(time.perf_counter() - start)
        del result  # freed outside the clock, as the Scilab side does
        cleanup()
    return statistics.median(times)


def remove_if_there(path):
    if os.path.exists(path):
        os.remove(path)


def main():
    data = os.environ["SONATIL_BENCH_DATA"]
    reps = int(os.environ.get("SONATIL_BENCH_REPS", "7"))
    memory_case = os.environ.get("SONATIL_BENCH_MEMORY", "")
    first_case = os.environ.get("SONATIL_BENCH_FIRST", "")
    if first_case:
        # The first read of a fresh process, as sonatil's is timed.
        start = time.perf_counter()
        soundfile.read(os.path.join(data, first_case))
        print(f"RESULT soundfile first-read {os.path.splitext(first_case)[0]} {time.perf_counter() - start:.6f} 1")
        return
    if memory_case:
        # Peak resident memory above what the process held just before the
        # read; writing 5 to clear_refs resets VmHWM.
        name = memory_case.split()[1]
        with open("/proc/self/clear_refs", "w") as reset:
            reset.write("5")
        before = status_kib("VmRSS")
        samples, _ = soundfile.read(os.path.join(data, name))
        peak = status_kib("VmHWM")
        print(f"MEMORY soundfile {os.path.splitext(name)[0]} {(peak - before) * 1024} {samples.nbytes}")
        return
    for case in os.environ["SONATIL_BENCH_FILES"].split():
        name, format_name = case.split(":")
        key = os.path.splitext(name)[0]
        path = os.path.join(data, name)
        out = os.path.join(data, "out-soundfile-" + name)
        seconds = median_seconds(lambda: soundfile.read(path), lambda: None, reps)
        print(f"RESULT soundfile read {key} {seconds:.6f} {reps}")
        samples, rate = soundfile.read(path)
        major = "FLAC" if format_name.startswith("flac") else "WAV"
        seconds = median_seconds(
            lambda: soundfile.write(out, samples, rate, subtype=SUBTYPES[format_name], format=major),
            lambda: remove_if_there(out),
            reps,
        )
        print(f"RESULT soundfile write {key} {seconds:.6f} {reps}")


main()
