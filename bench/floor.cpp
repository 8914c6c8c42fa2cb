// The benchmark's own reference program. It makes the sound files the
// benchmark reads, and it does the least work that turns such a file into a
// frames-by-channels matrix and back with libsndfile: 8192-frame blocks,
// normalised doubles, a freshly allocated column-major matrix. Its times are
// the floor that sfread and sfwrite are measured against.
//
//   sonatil_bench_floor make FILE FORMAT SECONDS CHANNELS RATE
//   sonatil_bench_floor read FILE REPS [huge|native]
//   sonatil_bench_floor write FILE OUT REPS [durable]
//   sonatil_bench_floor memory FILE [huge|native]
//
// read and write print "RESULT TOOL read|write KEY MEDIAN REPS", memory prints
// "MEMORY TOOL KEY PEAK_BYTES MATRIX_BYTES"; TOOL is floor, floor-huge,
// floor-native or floor-durable, KEY the file's base name without extension.
//
// durable is a second floor for writes beside the plain one: the same write
// into a new file beside OUT, then what sfwrite promises on top of it, in
// the least C: the file's data on the disk (fsync), the rename onto OUT, and
// the directory's entry on the disk (fsync of the directory).
//
// native is a diagnostic beside the floor: huge pages, and for 16-, 24- and
// 32-bit integer and float files libsndfile delivers the file's own sample
// type, which is scaled to the same doubles (by a power of two) while it is
// de-interleaved: one pass over the samples where the floor makes two.

#include <sndfile.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "formats/format_names.h"

namespace {

constexpr sf_count_t BLOCK_FRAMES = 8192;

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "sonatil_bench_floor: %s\n", what.c_str());
    std::exit(1);
}

struct Matrix {
    std::unique_ptr<double[]> values;
    sf_count_t rows = 0;
    int columns = 0;
    int rate = 0;
    int format = 0;
};

// Fresh pages fault in one by one on first write; a 2 MiB page takes one
// fault for 512 of them. Only whole pages inside the range may be advised.
void ask_for_huge_pages(void* start, std::size_t bytes)
{
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(start);
    const std::uintptr_t begin = (first + page - 1) & ~(page - 1);
    const std::uintptr_t end = (first + bytes) & ~(page - 1);
    if (end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

enum class ReadMode { Plain, HugePages, NativeSamples };

const char* tool_name(ReadMode mode)
{
    switch (mode) {
    case ReadMode::HugePages: return "floor-huge";
    case ReadMode::NativeSamples: return "floor-native";
    default: return "floor";
    }
}

sf_count_t read_frames(SNDFILE* file, short* block, sf_count_t frames) { return sf_readf_short(file, block, frames); }
sf_count_t read_frames(SNDFILE* file, int* block, sf_count_t frames) { return sf_readf_int(file, block, frames); }
sf_count_t read_frames(SNDFILE* file, float* block, sf_count_t frames) { return sf_readf_float(file, block, frames); }
sf_count_t read_frames(SNDFILE* file, double* block, sf_count_t frames) { return sf_readf_double(file, block, frames); }

// Block by block into the columns, each sample times scale; returns the frames stored.
template <typename Sample>
sf_count_t fill_columns(SNDFILE* file, Matrix& matrix, double scale)
{
    const auto channels = static_cast<std::size_t>(matrix.columns);
    const auto rows = static_cast<std::size_t>(matrix.rows);
    std::vector<Sample> block(static_cast<std::size_t>(BLOCK_FRAMES) * channels);
    sf_count_t stored = 0;
    while (stored < matrix.rows) {
        sf_count_t delivered = read_frames(file, block.data(), BLOCK_FRAMES);
        if (delivered <= 0) {
            break;
        }
        delivered = std::min(delivered, matrix.rows - stored);
        for (std::size_t c = 0; c < channels; ++c) {
            double* column = matrix.values.get() + c * rows + stored;
            for (sf_count_t j = 0; j < delivered; ++j) {
                column[j] = block[static_cast<std::size_t>(j) * channels + c] * scale;
            }
        }
        stored += delivered;
    }
    return stored;
}

Matrix read_matrix(const std::string& path, ReadMode mode)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        fail("cannot open " + path + ": " + sf_strerror(nullptr));
    }
    sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);

    Matrix matrix;
    matrix.rows = info.frames;
    matrix.columns = info.channels;
    matrix.rate = info.samplerate;
    matrix.format = info.format;
    const auto channels = static_cast<std::size_t>(info.channels);
    const std::size_t count = static_cast<std::size_t>(matrix.rows) * channels;
    // new without () leaves the storage untouched, as a host's allocator does.
    matrix.values.reset(new double[count]);
    if (mode != ReadMode::Plain) {
        ask_for_huge_pages(matrix.values.get(), count * sizeof(double));
    }

    // libsndfile's normalised doubles are these integers over 2^15 or 2^31.
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    sf_count_t stored = 0;
    if (mode == ReadMode::NativeSamples && subtype == SF_FORMAT_PCM_16) {
        stored = fill_columns<short>(file, matrix, 1.0 / 32768.0);
    } else if (mode == ReadMode::NativeSamples && (subtype == SF_FORMAT_PCM_24 || subtype == SF_FORMAT_PCM_32)) {
        stored = fill_columns<int>(file, matrix, 1.0 / 2147483648.0);
    } else if (mode == ReadMode::NativeSamples && subtype == SF_FORMAT_FLOAT) {
        stored = fill_columns<float>(file, matrix, 1.0);
    } else {
        stored = fill_columns<double>(file, matrix, 1.0);
    }
    for (std::size_t c = 0; c < channels && stored < matrix.rows; ++c) {
        double* column = matrix.values.get() + c * static_cast<std::size_t>(matrix.rows);
        std::fill(column + stored, column + matrix.rows, 0.0);
    }
    sf_close(file);
    return matrix;
}

// Clipping on, as sfwrite has it: values beyond full scale saturate.
void write_matrix(const std::string& path, const Matrix& matrix, bool durable = false)
{
    const std::filesystem::path target(path);
    const std::string written = durable ? (target.parent_path() / ("." + target.filename().string() + ".new")).string()
                                        : path;
    SF_INFO info{};
    info.samplerate = matrix.rate;
    info.channels = matrix.columns;
    info.format = matrix.format;
    SNDFILE* file = sf_open(written.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        fail("cannot create " + written + ": " + sf_strerror(nullptr));
    }
    sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);

    const auto channels = static_cast<std::size_t>(matrix.columns);
    std::vector<double> block(static_cast<std::size_t>(BLOCK_FRAMES) * channels);
    for (sf_count_t written = 0; written < matrix.rows;) {
        const sf_count_t n = std::min(BLOCK_FRAMES, matrix.rows - written);
        for (std::size_t c = 0; c < channels; ++c) {
            const double* column = matrix.values.get() + c * static_cast<std::size_t>(matrix.rows) + written;
            for (sf_count_t k = 0; k < n; ++k) {
                block[static_cast<std::size_t>(k) * channels + c] = column[k];
            }
        }
        if (sf_writef_double(file, block.data(), n) != n) {
            fail("short write to " + path + ": " + sf_strerror(file));
        }
        written += n;
    }
    if (sf_close(file) != 0) {
        fail("cannot close " + written);
    }
    if (durable) {
        const int fd = open(written.c_str(), O_RDONLY);
        if (fd < 0 || fsync(fd) != 0 || close(fd) != 0 || std::rename(written.c_str(), path.c_str()) != 0) {
            fail("cannot put " + written + " on the disk as " + path);
        }
        const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
        const int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        if (directory < 0 || fsync(directory) != 0 || close(directory) != 0) {
            fail("cannot put the directory " + folder + " on the disk");
        }
    }
}

// A few partials per channel that drift in level, over a little noise: a
// file that compresses about as well as music does.
void make_file(const std::string& path, const std::string& formatName, double seconds, int channels, int rate)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format_name_to_code(formatName.c_str());
    if (info.format == 0) {
        fail("unknown format " + formatName);
    }
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        fail("cannot create " + path + ": " + sf_strerror(nullptr));
    }
    sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);

    std::mt19937 noiseSource(20260101);
    std::uniform_real_distribution<double> noise(-0.02, 0.02);
    const double twoPi = 2.0 * std::acos(-1.0);
    const auto frames = static_cast<sf_count_t>(std::llround(seconds * rate));
    std::vector<double> block(static_cast<std::size_t>(BLOCK_FRAMES) * channels);
    for (sf_count_t done = 0; done < frames;) {
        const sf_count_t n = std::min(BLOCK_FRAMES, frames - done);
        for (sf_count_t k = 0; k < n; ++k) {
            const double t = static_cast<double>(done + k) / rate;
            for (int c = 0; c < channels; ++c) {
                const double base = 110.0 * (c + 2);
                const double swell = 0.5 + 0.5 * std::sin(twoPi * (0.05 + 0.01 * c) * t);
                block[static_cast<std::size_t>(k) * channels + c] =
                    0.3 * swell * std::sin(twoPi * base * t) + 0.15 * std::sin(twoPi * 2.01 * base * t + c) +
                    0.05 * std::sin(twoPi * 3.03 * base * t) + noise(noiseSource);
            }
        }
        if (sf_writef_double(file, block.data(), n) != n) {
            fail("short write to " + path + ": " + sf_strerror(file));
        }
        done += n;
    }
    sf_close(file);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

std::string file_key(const std::string& path)
{
    return std::filesystem::path(path).stem().string();
}

template <typename Work>
double seconds_of(Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report_time(const char* tool, const char* operation, const std::string& path, const std::vector<double>& times)
{
    std::printf("RESULT %s %s %s %.6f %zu\n", tool, operation, file_key(path).c_str(), median(times), times.size());
}

void time_reads(const std::string& path, int reps, ReadMode mode)
{
    read_matrix(path, mode);  // warm-up: code, page cache, allocator
    std::vector<double> times;
    for (int i = 0; i < reps; ++i) {
        Matrix matrix;
        // The free happens after the clock stops: the caller of sfread frees later too.
        times.push_back(seconds_of([&] { matrix = read_matrix(path, mode); }));
    }
    report_time(tool_name(mode), "read", path, times);
}

void time_writes(const std::string& path, const std::string& out, int reps, bool durable)
{
    // On huge pages, as the matrices that sfread makes are: fewer TLB misses.
    const Matrix matrix = read_matrix(path, ReadMode::HugePages);
    write_matrix(out, matrix, durable);  // warm-up
    std::vector<double> times;
    for (int i = 0; i < reps; ++i) {
        std::filesystem::remove(out);  // every writer starts without the file
        times.push_back(seconds_of([&] { write_matrix(out, matrix, durable); }));
    }
    std::filesystem::remove(out);
    report_time(durable ? "floor-durable" : "floor", "write", path, times);
}

long status_kib(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string name;
    long value = 0;
    while (status >> name) {
        if (name == field + ":") {
            status >> value;
            return value;
        }
        status.ignore(1 << 16, '\n');
    }
    fail("no " + field + " in /proc/self/status");
}

// Peak resident memory of one read, above what the process held before it.
void measure_memory(const std::string& path, ReadMode mode)
{
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";  // resets VmHWM to the present VmRSS
    }
    const long before = status_kib("VmRSS");
    const Matrix matrix = read_matrix(path, mode);
    const long peak = status_kib("VmHWM");
    const auto matrixBytes = static_cast<long long>(matrix.rows) * matrix.columns * 8;
    std::printf("MEMORY %s %s %lld %lld\n", tool_name(mode), file_key(path).c_str(),
                (peak - before) * 1024LL, matrixBytes);
}

int count_argument(const char* text)
{
    const int value = std::atoi(text);
    if (value < 1) {
        fail(std::string("not a count: ") + text);
    }
    return value;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string usage =
        "usage: make FILE FORMAT SECONDS CHANNELS RATE | read FILE REPS [huge|native] | write FILE OUT REPS [durable] | "
        "memory FILE [huge|native]";
    if (args.empty()) {
        fail(usage);
    }
    const std::string& command = args[0];
    const std::string last = args.back();
    const bool modeGiven = args.size() > 1 && (last == "huge" || last == "native");
    const ReadMode mode = !modeGiven ? ReadMode::Plain : last == "huge" ? ReadMode::HugePages : ReadMode::NativeSamples;
    if (command == "make" && args.size() == 6) {
        make_file(args[1], args[2], std::atof(args[3].c_str()), count_argument(args[4].c_str()),
                  count_argument(args[5].c_str()));
    } else if (command == "read" && args.size() == (modeGiven ? 4u : 3u)) {
        time_reads(args[1], count_argument(args[2].c_str()), mode);
    } else if (command == "write" && (args.size() == 4 || (args.size() == 5 && last == "durable"))) {
        time_writes(args[1], args[2], count_argument(args[3].c_str()), args.size() == 5);
    } else if (command == "memory" && args.size() == (modeGiven ? 3u : 2u)) {
        measure_memory(args[1], mode);
    } else {
        fail(usage);
    }
    return 0;
}
