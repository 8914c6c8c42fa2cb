"""Times python-soundfile's blocks() over a file in the 60 blocks of 10 s
that bench/streams reads through a handle, and prints RESULT lines."""

import os
import statistics
import time

import soundfile

data = os.environ["SONATIL_BENCH_DATA"]
reps = int(os.environ.get("SONATIL_BENCH_REPS", "5"))
for key in ("wav", "flac"):
    path = os.path.join(data, "stream." + key)
    times = []
    for _ in range(reps + 1):
        start = time.perf_counter()
        for block in soundfile.blocks(path, blocksize=441000):
            pass
        times.append(time.perf_counter() - start)
    print(f"RESULT soundfile blocks {key} {statistics.median(times[1:]):.6f} {reps}")
