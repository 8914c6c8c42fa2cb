// The ALAC close guard against libsndfile's own files: the packet table
// arithmetic reads the pakt chunks of files libsndfile and ffmpeg wrote;
// the judgement of a whole write agrees with the measured table; a trial
// never closes a file that could overrun; the tally of blocks never counts
// less than the file holds.

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "chunks/container.h"
#include "sound/alac_guard.h"
#include "sound/writer.h"

namespace {

struct Signal {
    const char* name;
    double level;    // of the noise
    double tone;     // of the sine
    int silentEvery; // every n-th packet zeros, or 0
};
constexpr Signal SIGNALS[] = {
    { "noise", 0.5, 0, 0 },    { "quiet noise", 0.02, 0, 0 }, { "sine", 0, 0.5, 0 },
    { "sine and noise", 0.1, 0.4, 0 }, { "noise with silences", 0.5, 0, 3 }, { "silence", 0, 0, 1 },
};

std::vector<double> make_signal(const Signal& signal, int rows, int channels, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> samples(static_cast<std::size_t>(rows) * channels);
    for (int c = 0; c < channels; ++c) {
        for (int r = 0; r < rows; ++r) {
            const bool silent = signal.silentEvery > 0 && (r / ALAC_PACKET_FRAMES) % signal.silentEvery == 0;
            const double x = signal.tone * std::sin(0.01 * r * (c + 1)) + signal.level * uniform(random);
            samples[static_cast<std::size_t>(c) * rows + r] = silent ? 0.0 : x;
        }
    }
    return samples;
}

SampleMatrix matrix_of(const std::vector<double>& samples, int rows, int channels)
{
    SampleMatrix matrix;
    matrix.data = samples.data();
    matrix.rows = rows;
    matrix.columns = channels;
    return matrix;
}

SF_INFO alac_info(int subtype, int channels)
{
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = channels;
    info.format = SF_FORMAT_CAF | subtype;
    return info;
}

std::string read_file(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The packet sizes and the pakt chunk's body size of a CAF file.
bool packet_table_of(const std::string& bytes, std::vector<std::uint32_t>* sizes, std::size_t* bodySize)
{
    MemoryBytes memory = { reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size() };
    const ByteSource source = memory_source(&memory);
    Container container;
    // libsndfile 1.2.0 ends some ALAC files with a byte past their data
    // chunk; the chunks before it are walked all the same.
    if (read_container(source, &container) == Status::NoMemory) {
        return false;
    }
    const int pakt = find_chunk(container, chunk_id("pakt"), 0, 0);
    if (pakt < 0) {
        return false;
    }
    const Chunk& chunk = container.chunks[pakt];
    *bodySize = static_cast<std::size_t>(chunk.size);
    const auto* body = memory.bytes + chunk_body(chunk);
    std::size_t count = 0;
    sizes->assign(*bodySize, 0);
    if (decode_packet_table(body, *bodySize, sizes->data(), sizes->size(), &count) != Status::Done) {
        return false;
    }
    sizes->resize(count);
    return true;
}

// Writes the samples with libsndfile to a file of its own name.
std::string write_with_libsndfile(const std::string& path, int format, const std::vector<double>& samples, int rows,
                                  int channels)
{
    SF_INFO info = alac_info(format & SF_FORMAT_SUBMASK, channels);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr);
    set_sample_scaling(file);
    sf_count_t written = 0;
    Reason reason;
    EXPECT_EQ(write_sample_block(file, format, matrix_of(samples, rows, channels), &written, &reason), Status::Done);
    sf_close(file);
    return read_file(path);
}

class AlacGuard : public ::testing::Test {
protected:
    void SetUp() override
    {
        directory = std::filesystem::temp_directory_path() / ("alac_guard_test." + std::to_string(getpid()));
        std::filesystem::create_directories(directory);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }
    std::string path(const char* name) const { return (directory / name).string(); }
    std::filesystem::path directory;
};

// libsndfile's table is 24 bytes and the sizes; where that passes its room
// the close overruns, and nowhere else may a file be let through.
TEST_F(AlacGuard, PacketTableArithmeticReadsLibsndfilesOwnTables)
{
    const int subtypes[] = { SF_FORMAT_ALAC_16, SF_FORMAT_ALAC_20, SF_FORMAT_ALAC_24, SF_FORMAT_ALAC_32 };
    for (int subtype : subtypes) {
        for (int channels : { 1, 2, 3 }) {
            for (const Signal& signal : SIGNALS) {
                // Below 77 packets every close is safe.
                const int rows = 60 * ALAC_PACKET_FRAMES + 1234;
                const auto samples = make_signal(signal, rows, channels, 7);
                std::vector<std::uint32_t> sizes;
                std::size_t body = 0;
                ASSERT_TRUE(packet_table_of(
                    write_with_libsndfile(path("t.caf"), SF_FORMAT_CAF | subtype, samples, rows, channels), &sizes,
                    &body))
                    << signal.name;
                ASSERT_EQ(sizes.size(), 61u);
                // libsndfile leaves the rest of its room after the sizes; the
                // sizes themselves are what packet_table_size counts.
                EXPECT_LE(packet_table_size(sizes.data(), sizes.size()), body) << signal.name;
                EXPECT_LE(packet_table_size(sizes.data(), sizes.size()), packet_table_room(sizes.size()));
                long long excess = 0;
                for (std::uint32_t size : sizes) {
                    excess += alac_packet_share(size);
                }
                EXPECT_EQ(packet_table_size(sizes.data(), sizes.size()) > packet_table_room(sizes.size()),
                          excess > ALAC_CLOSE_ROOM);
            }
        }
    }
}

// ffmpeg writes its own CAF packet tables, of the same 7-bit sizes.
TEST_F(AlacGuard, PacketTableDecodesFfmpegsTables)
{
    const std::string caf = path("ffmpeg.caf");
    const std::string command = "ffmpeg -nostdin -loglevel error -f lavfi -i 'anoisesrc=d=3:a=0.5' -f lavfi -i "
                                "'sine=d=3' -filter_complex amerge -ac 2 -c:a alac -y '" + caf + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
        GTEST_SKIP() << "ffmpeg cannot write ALAC here";
    }
    std::vector<std::uint32_t> sizes;
    std::size_t body = 0;
    ASSERT_TRUE(packet_table_of(read_file(caf), &sizes, &body));
    ASSERT_GT(sizes.size(), 30u);
    EXPECT_EQ(packet_table_size(sizes.data(), sizes.size()), body);
}

TEST(AlacGuardTable, MalformedTablesAreRefused)
{
    unsigned char table[32] = {};
    table[7] = 3;  // three packets
    table[24] = 0x81;
    table[25] = 0x00;  // 128
    table[26] = 5;
    std::uint32_t sizes[4] = {};
    std::size_t count = 0;
    EXPECT_EQ(decode_packet_table(table, 27, sizes, 4, &count), Status::Refused);  // the third is missing
    table[27] = 0x7F;
    ASSERT_EQ(decode_packet_table(table, 28, sizes, 4, &count), Status::Done);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(sizes[0], 128u);
    EXPECT_EQ(sizes[1], 5u);
    EXPECT_EQ(sizes[2], 127u);
    unsigned char endless[30] = {};
    endless[7] = 1;
    std::memset(endless + 24, 0x80, 5);  // five bytes and more: no size of a packet
    endless[29] = 0x01;
    EXPECT_EQ(decode_packet_table(endless, 30, sizes, 4, &count), Status::Refused);
    EXPECT_EQ(decode_packet_table(table, 10, sizes, 4, &count), Status::Refused);
}

bool running_libsndfile_overruns()
{
    return alac_close_can_overrun(SF_FORMAT_CAF | SF_FORMAT_ALAC_16, 2);
}

// The judgement against the file's own table, read where the close is
// safe; where it would not be, against the sizes of packets measured.
TEST_F(AlacGuard, JudgementOfWholeWritesMatchesTheirFiles)
{
    if (!running_libsndfile_overruns()) {
        GTEST_SKIP() << "libsndfile " << libsndfile_version() << " closes ALAC files safely";
    }
    struct Case {
        int subtype;
        int channels;
    };
    const Case cases[] = { { SF_FORMAT_ALAC_16, 2 }, { SF_FORMAT_ALAC_20, 2 }, { SF_FORMAT_ALAC_24, 2 },
                           { SF_FORMAT_ALAC_32, 1 }, { SF_FORMAT_ALAC_16, 8 }, { SF_FORMAT_ALAC_24, 4 } };
    for (const Case& c : cases) {
        const SF_INFO info = alac_info(c.subtype, c.channels);
        for (const Signal& signal : SIGNALS) {
            for (int rows : { 70 * ALAC_PACKET_FRAMES, 130 * ALAC_PACKET_FRAMES + 17 }) {
                const auto samples = make_signal(signal, rows, c.channels, 11);
                AlacVerdict verdict;
                Reason reason;
                const Status judged = judge_alac_write(info, matrix_of(samples, rows, c.channels), &verdict, &reason);
                ASSERT_TRUE(judged == Status::Done || judged == Status::AlacOverrun) << reason.text;
                if (judged == Status::Done) {
                    // Closing it is safe, by the file's own table.
                    std::vector<std::uint32_t> sizes;
                    std::size_t body = 0;
                    ASSERT_TRUE(packet_table_of(
                        write_with_libsndfile(path("j.caf"), info.format, samples, rows, c.channels), &sizes, &body));
                    EXPECT_LE(packet_table_size(sizes.data(), sizes.size()), packet_table_room(sizes.size()))
                        << signal.name << " " << c.subtype << " " << c.channels;
                } else {
                    EXPECT_GT(verdict.large - verdict.small, ALAC_CLOSE_ROOM) << signal.name;
                    EXPECT_GT(rows, ALAC_CLOSE_ROOM * ALAC_PACKET_FRAMES);
                }
            }
        }
    }
}

TEST_F(AlacGuard, NoiseIsRefusedAndSineIsNot)
{
    if (!running_libsndfile_overruns()) {
        GTEST_SKIP() << "libsndfile " << libsndfile_version() << " closes ALAC files safely";
    }
    const SF_INFO info = alac_info(SF_FORMAT_ALAC_16, 2);
    const int rows = 44100 * 40;
    AlacVerdict verdict;
    Reason reason;
    const auto noise = make_signal(SIGNALS[0], rows, 2, 3);
    EXPECT_EQ(judge_alac_write(info, matrix_of(noise, rows, 2), &verdict, &reason), Status::AlacOverrun);
    EXPECT_GT(verdict.large, 100);
    const auto sine = make_signal(SIGNALS[2], rows, 2, 3);
    EXPECT_EQ(judge_alac_write(info, matrix_of(sine, rows, 2), &verdict, &reason), Status::Done);
    // Mono 16-bit packets never reach 16 KB: nothing is measured.
    EXPECT_FALSE(alac_close_can_overrun(info.format, 1));
    EXPECT_FALSE(alac_close_can_overrun(SF_FORMAT_CAF | SF_FORMAT_ALAC_24, 1));
    EXPECT_TRUE(alac_close_can_overrun(SF_FORMAT_CAF | SF_FORMAT_ALAC_32, 1));
    EXPECT_FALSE(alac_close_can_overrun(SF_FORMAT_CAF | SF_FORMAT_PCM_16, 8));
}

// Blocks of any sizes: the tally never counts less than the file holds;
// packets of zeros count as they are.
TEST_F(AlacGuard, TallyOfBlocksBoundsTheFile)
{
    if (!running_libsndfile_overruns()) {
        GTEST_SKIP() << "libsndfile " << libsndfile_version() << " closes ALAC files safely";
    }
    const SF_INFO info = alac_info(SF_FORMAT_ALAC_16, 2);
    std::mt19937 random(5);
    for (const Signal& signal : SIGNALS) {
        const int rows = 70 * ALAC_PACKET_FRAMES + 99;
        const auto samples = make_signal(signal, rows, 2, 9);
        AlacTally tally;
        Reason reason;
        ASSERT_EQ(start_alac_tally(info, &tally, &reason), Status::Done);
        for (int row = 0; row < rows;) {
            const int block = std::min(rows - row, static_cast<int>(random() % 9000) + 1);
            SampleMatrix part = matrix_of(samples, block, 2);
            part.data = samples.data() + row;
            part.columnRows = rows;
            tally = tally_block(tally, part, block);
            row += block;
        }
        std::vector<std::uint32_t> sizes;
        std::size_t body = 0;
        ASSERT_TRUE(packet_table_of(write_with_libsndfile(path("b.caf"), info.format, samples, rows, 2), &sizes, &body));
        long long excess = 0;
        for (std::uint32_t size : sizes) {
            excess += alac_packet_share(size);
        }
        AlacVerdict verdict;
        tally_closes_safely(tally, &verdict);
        EXPECT_GE(verdict.large - verdict.small, excess) << signal.name;
    }
}

}  // namespace

namespace {

// A handle's blocks, admitted or refused one by one, then written as they
// were admitted: the file closes within its room (an overrun would also
// stop the sanitizer build here), and what was refused would not have.
TEST_F(AlacGuard, AdmittedBlocksCloseSafely)
{
    if (!running_libsndfile_overruns()) {
        GTEST_SKIP() << "libsndfile " << libsndfile_version() << " closes ALAC files safely";
    }
    std::mt19937 random(8);
    for (int subtype : { SF_FORMAT_ALAC_16, SF_FORMAT_ALAC_24 }) {
        const SF_INFO info = alac_info(subtype, 2);
        for (const Signal& signal : SIGNALS) {
            const int rows = 140 * ALAC_PACKET_FRAMES;
            const auto samples = make_signal(signal, rows, 2, 13);
            AlacTally tally;
            AlacHistory history;
            Reason reason;
            ASSERT_EQ(start_alac_tally(info, &tally, &reason), Status::Done);
            std::vector<double> kept[2];
            int refused = 0;
            for (int row = 0; row < rows;) {
                const int block = std::min(rows - row, static_cast<int>(random() % 30000) + 1);
                SampleMatrix part = matrix_of(samples, block, 2);
                part.data = samples.data() + row;
                part.columnRows = rows;
                AlacTally next;
                const Status admitted = admit_alac_block(info, tally, history, part, &next, &reason);
                ASSERT_TRUE(admitted == Status::Done || admitted == Status::AlacOverrun) << reason.text;
                if (admitted == Status::Done) {
                    note_alac_block(next, part, block, &tally, &history);
                    for (int c = 0; c < 2; ++c) {
                        kept[c].insert(kept[c].end(), samples.begin() + c * rows + row,
                                       samples.begin() + c * rows + row + block);
                    }
                } else {
                    ++refused;
                }
                row += block;
            }
            const int keptRows = static_cast<int>(kept[0].size());
            std::vector<double> written(kept[0]);
            written.insert(written.end(), kept[1].begin(), kept[1].end());
            std::vector<std::uint32_t> sizes;
            std::size_t body = 0;
            ASSERT_TRUE(packet_table_of(write_with_libsndfile(path("h.caf"), info.format, written, keptRows, 2),
                                        &sizes, &body));
            EXPECT_LE(packet_table_size(sizes.data(), sizes.size()), packet_table_room(sizes.size()))
                << signal.name << " " << subtype;
            if (signal.level == 0) {
                EXPECT_EQ(refused, 0) << signal.name << ": measured, a sine or silence is never refused";
            }
        }
    }
}

}  // namespace
