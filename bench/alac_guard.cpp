// The cost of the ALAC close guard: the trial encode of sfwrite(file, ...)
// against the write itself, for 40 s of a stereo 16-bit sine (measured and
// written) and of noise (refused after the trial). Prints seconds and the
// ratio; run by hand: sonatil_bench_alac_guard [seconds]

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <unistd.h>
#include <vector>

#include "sound/alac_guard.h"
#include "sound/writer.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The write itself, as sfwrite's encoder makes it, to a sink in memory.
double time_write(const SF_INFO& info, const SampleMatrix& samples)
{
    char path[] = "/tmp/sonatil_bench_alac_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return -1;
    }
    const auto start = std::chrono::steady_clock::now();
    SF_INFO written = info;
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &written, SF_TRUE);
    set_sample_scaling(file);
    sf_count_t frames = 0;
    Reason reason;
    write_sample_block(file, info.format, samples, &frames, &reason);
    sf_close(file);
    const double took = seconds_since(start);
    unlink(path);
    return took;
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 40;
    const int rows = 44100 * seconds;
    std::vector<double> sine(static_cast<std::size_t>(rows) * 2);
    std::vector<double> noise(sine.size());
    std::mt19937 random(1);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int c = 0; c < 2; ++c) {
        for (int r = 0; r < rows; ++r) {
            sine[static_cast<std::size_t>(c) * rows + r] = 0.5 * std::sin(0.01 * r * (c + 1));
            noise[static_cast<std::size_t>(c) * rows + r] = uniform(random);
        }
    }
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_CAF | SF_FORMAT_ALAC_16;
    for (const auto* signal : { &sine, &noise }) {
        SampleMatrix samples;
        samples.data = signal->data();
        samples.rows = rows;
        samples.columns = 2;
        AlacVerdict verdict;
        Reason reason;
        const auto start = std::chrono::steady_clock::now();
        const Status judged = judge_alac_write(info, samples, &verdict, &reason);
        const double trial = seconds_since(start);
        const double write = signal == &sine ? time_write(info, samples) : 0;
        std::printf("%-5s %d s stereo caf-alac_16: trial %.3f s (%s)", signal == &sine ? "sine" : "noise", seconds,
                    trial, judged == Status::Done ? "written" : "refused");
        if (write > 0) {
            std::printf(", write %.3f s, trial/write %.2f", write, trial / write);
        }
        std::printf("\n");
    }
    return 0;
}
