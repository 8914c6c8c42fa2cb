// What only a stand-in host can show of sfread and sfwrite: the number and
// sizes of libsndfile's read and write calls, files that deliver fewer or more
// frames than they announce, writes that fall short, every failure with its
// report, and that nothing is left held after any of them.

#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/format_names.h"
#include "gateway/command_table.h"
#include "tests/host/sound_io.h"
#include "tests/host/scratch_directory.h"
#include "tests/host/expect_nothing_held.h"
#include "tests/host/test_host.h"

using sound_io::plan;
using test_host::host;
using test_host::Variable;

namespace {

// Rows are looked up by command name at compile time, so the tests don't depend on a command's
// place in the table.
constexpr int SFREAD_ROW = command_row("sfread");
constexpr int SFWRITE_ROW = command_row("sfwrite");

// A sample that a float file holds exactly, distinct for nearby frames and channels.
double sample_at(long frame, int channel)
{
    // For frames from 0 up the numerator runs from -1000 to 1000, so values stay inside full scale
    // and need few enough bits for a float. Frame 0 gives -1000/1024 in channel 0 and 13/1024 in
    // channel 1. A channel repeats after 2001 frames, which doesn't divide 8192, so a block stored
    // in the wrong place shows.
    return static_cast<double>((frame * 7 + channel * 1013) % 2001 - 1000) / 1024.0;
}

// The helpers call libsndfile through the same wrapped functions as the commands, so their reads
// and writes are recorded in the plan too. That decides where a test may call them: make_file
// before the plan is set, read_back after the recorded calls of the same kind have been checked.
class SoundTest : public ScratchDirectoryTest {
protected:
    // A file written with libsndfile itself; the calls are forgotten after.
    std::string make_file(const std::string& name, int frames, int channels, int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                          int rate = 44100)
    {
        const std::string file = path(name);
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = format;
        SNDFILE* handle = sf_open(file.c_str(), SFM_WRITE, &info);
        EXPECT_NE(handle, nullptr) << sf_strerror(nullptr);
        // Holds one frame, written over and over, so the loop below makes as many wrapped write
        // calls as the file has frames.
        std::vector<double> frame(static_cast<std::size_t>(channels));
        for (long f = 0; f < frames; ++f) {
            for (int c = 0; c < channels; ++c) {
                frame[static_cast<std::size_t>(c)] = sample_at(f, c);
            }
            sf_writef_double(handle, frame.data(), 1);
        }
        sf_close(handle);
        // Drops the one-frame writes recorded above, and with them any plan a test has set. Plans
        // therefore have to be set after the file is made.
        sound_io::reset();
        return file;
    }

    // The samples of a file as libsndfile reads them, frame by frame.
    static std::vector<double> read_back(const std::string& file, SF_INFO* info)
    {
        *info = SF_INFO{};
        // Opening fills info with the announced layout, which sizes the buffer below and is handed
        // back to the caller.
        SNDFILE* handle = sf_open(file.c_str(), SFM_READ, info);
        EXPECT_NE(handle, nullptr) << sf_strerror(nullptr);
        // EXPECT_NE only records the failure and carries on, so the null handle has to be caught
        // before it is read from.
        if (handle == nullptr) {
            return {};
        }
        // The announced length is allocated up front, so this helper suits only files whose length
        // libsndfile can tell. If a read falls short, the tail stays zero.
        std::vector<double> samples(static_cast<std::size_t>(info->frames * info->channels));
        sf_readf_double(handle, samples.data(), info->frames);
        sf_close(handle);
        return samples;
    }
};

// Runs one sfread with a file name as its sole input. Tests that plan odd reads or host failures
// spell out these three steps instead, since the settings must go in after prepare and reset and
// before the call.
void run_sfread(const std::string& file, int outputCount = 1)
{
    test_host::prepare({ test_host::text(file) }, outputCount);
    sound_io::reset();
    test_host::call_row(SFREAD_ROW);
}

// The counterpart for sfwrite, asking for one output. Resetting here also discards what an earlier
// call or read_back recorded, so plan.writeRequests afterwards describes this call alone.
void run_sfwrite(std::vector<Variable> inputs)
{
    test_host::prepare(std::move(inputs), 1);
    sound_io::reset();
    test_host::call_row(SFWRITE_ROW);
}

// Checks the whole contract of a refused or failed call: one error with this exact text, no
// outputs returned to the host, and nothing left held.
void expect_single_report(const std::string& message)
{
    // ASSERT stops this helper before errors[0] is read from an empty list. It returns from the
    // helper only, so the calling test goes on.
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0], message);
    EXPECT_EQ(host.returnArgumentsCalls, 0);
    expect_nothing_held();
}

// Fails each heap allocation of one call in turn: each failure must end in
// the command's one report with nothing held. Returns how many there were.
int fail_each_allocation(int row, const std::vector<Variable>& inputs, int outputCount, const std::string& report)
{
    int failures = 0;
    // There is no upper bound, because the number of allocations isn't known beforehand; the loop
    // ends with the first call that succeeds. A command that allocates three times fails in rounds
    // 1 to 3, and round 4 counts 3 allocations, fewer than 4, so 3 is returned.
    for (int call = 1;; ++call) {
        // Inputs and records are set up anew in each round, so the allocation count and the errors
        // belong to this round alone.
        test_host::prepare(inputs, outputCount);
        sound_io::reset();
        host.failing["heap"] = call;
        test_host::call_row(row);
        // The allocation chosen to fail was never reached, so the command ran undisturbed and must
        // have reported nothing.
        if (host.calls["heap"] < call) {
            EXPECT_TRUE(host.errors.empty());
            return failures;
        }
        SCOPED_TRACE(call);
        expect_single_report(report);
        ++failures;
    }
}

Variable matrix_of(int rows, int columns)
{
    std::vector<double> values(static_cast<std::size_t>(rows) * columns);
    for (int c = 0; c < columns; ++c) {
        for (int r = 0; r < rows; ++r) {
            // Matrices are stored column by column. With 10 rows, row 2 of column 1 (both from 0)
            // sits at index 12.
            values[static_cast<std::size_t>(c) * rows + r] = sample_at(r, c);
        }
    }
    return test_host::double_matrix(rows, columns, std::move(values));
}

// Only the type tag changes; the payload stays a matrix of ones held as doubles. That is enough
// for arguments a command must refuse by type, but not for data it is meant to read.
Variable of_type(test_host::VariableType type, int rows = 1, int columns = 1)
{
    Variable variable = test_host::double_matrix(rows, columns, std::vector<double>(static_cast<std::size_t>(rows) * columns, 1.0));
    variable.type = type;
    return variable;
}

// Takes its argument by value, so a shared input such as data or rate stays real for the other
// cases. Only the flag is set, with no imaginary part supplied.
Variable complex_of(Variable variable)
{
    variable.complex = true;
    return variable;
}

// A WAV file of unsigned 8-bit samples that announces `frames` frames, the
// data a hole in a sparse file.
std::string sparse_wav(const std::string& file, int channels, std::int64_t frames)
{
    // With 8-bit samples a frame takes one byte per channel. The larger case, 2 channels of 2^30 +
    // 16 frames, needs 2147483680 bytes, past a signed 32-bit count but within the unsigned one
    // the header uses.
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(channels * frames);
    auto put32 = [](std::ofstream& out, std::uint32_t value) {
        // WAV numbers are little-endian, so the low byte goes first whatever the machine's own
        // order.
        for (int i = 0; i < 4; ++i) {
            out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
    };
    auto put16 = [](std::ofstream& out, std::uint32_t value) {
        out.put(static_cast<char>(value & 0xFF));
        out.put(static_cast<char>((value >> 8) & 0xFF));
    };
    std::ofstream out(file, std::ios::binary);
    out.write("RIFF", 4);
    // The RIFF size leaves out its own 8 bytes: 44 bytes of header less 8 is 36, plus the data.
    put32(out, 36 + dataBytes);
    out.write("WAVEfmt ", 8);
    // The length of the format fields that follow: PCM tag, channels, rate, bytes per second,
    // bytes per frame and bits per sample.
    put32(out, 16);
    put16(out, 1);
    put16(out, static_cast<std::uint32_t>(channels));
    put32(out, 8000);
    // Bytes per second: the rate times one byte per channel. It has to agree with the rate and the
    // frame size around it.
    put32(out, 8000u * static_cast<std::uint32_t>(channels));
    put16(out, static_cast<std::uint32_t>(channels));
    put16(out, 8);
    out.write("data", 4);
    put32(out, dataBytes);
    // Seeks to the last data byte, past the 44-byte header. Writing one byte there gives the file
    // its full announced length, while a file system with sparse files stores almost nothing.
    out.seekp(static_cast<std::streamoff>(44) + dataBytes - 1);
    // 0x80 is the midpoint, silence, of unsigned 8-bit samples.
    out.put(static_cast<char>(0x80));
    return file;
}

}  // namespace

// ---------------------------------------------------------------- sfread

// The promise: beside its matrix sfread holds one block of 8192 frames,
// whatever the file's length (doc/commands.md; a read's peak memory at most
// 1.1 times its matrix, doc/performance.md), and it stops once the announced
// frames are stored.
TEST_F(SoundTest, SfreadReadsInBlocksOf8192FramesUpToTheAnnouncedCount)
{
    // A file length and the frames that each read must deliver in turn.
    struct Case {
        int frames;
        std::vector<sf_count_t> delivered;
    };
    // The lengths sit on and just beside the block size: 8192 needs one read and 8193 a second one
    // for a single frame. For 20000 the last read delivers 20000 - 16384 = 3616.
    const Case cases[] = {
        { 0, { 0 } },                        // at least one read
        { 1, { 1 } },
        { 8191, { 8191 } },
        { 8192, { 8192 } },                  // no read once every frame is stored
        { 8193, { 8192, 1 } },
        { 20000, { 8192, 8192, 3616 } },
        { 3 * 8192 + 5, { 8192, 8192, 8192, 5 } },
    };
    for (const Case& c : cases) {
        const std::string file = make_file("blocks.wav", c.frames, 2);
        run_sfread(file);
        SCOPED_TRACE(c.frames);
        EXPECT_TRUE(host.errors.empty());
        // The number of results matters as much as their values: an extra read after the last
        // announced frame would add an entry.
        EXPECT_EQ(plan.readResults, c.delivered);
        // Requests stay at 8192 even when fewer frames remain, so for 8193 frames the second read
        // asks for 8192 and gets 1.
        EXPECT_EQ(plan.readRequests, std::vector<sf_count_t>(c.delivered.size(), 8192));
        // host.created is keyed by argument position. One input takes position 1, so the matrix is
        // at 2.
        const Variable& y = host.created.at(2);
        // The row count has to be right before the loops index the samples by it, so a wrong one
        // ends the test here.
        ASSERT_EQ(y.rows, c.frames);
        ASSERT_EQ(y.columns, 2);
        for (int f = 0; f < c.frames; ++f) {
            for (int ch = 0; ch < 2; ++ch) {
                // Exact comparison is right here: the float file holds these values without
                // rounding.
                ASSERT_EQ(y.real[static_cast<std::size_t>(ch) * c.frames + f], sample_at(f, ch)) << "frame " << f;
            }
        }
        expect_nothing_held();
    }
}

// The wrapped read claims 8193 frames for a request of 8192. Copying that many would run past the
// block, so sfread must take the claim as the end of the reading.
TEST_F(SoundTest, SfreadEndsAtAReadThatClaimsMoreThanItWasAskedFor)
{
    // 100 frames fit in one block and 20000 need three. In both cases the first read must also be
    // the last.
    for (const int frames : { 100, 20000 }) {
        SCOPED_TRACE(frames);
        const std::string file = make_file("overclaim.wav", frames, 2);
        test_host::prepare({ test_host::text(file) }, 1);
        sound_io::reset();
        plan.overclaimingCall = 1;
        test_host::call_row(SFREAD_ROW);
        // A broken count isn't reported as an error; the call still succeeds, with the announced
        // number of rows.
        EXPECT_TRUE(host.errors.empty());
        EXPECT_EQ(plan.readRequests.size(), 1u);
        const Variable& y = host.created.at(2);
        ASSERT_EQ(y.rows, frames);
        // Nothing of what the read claims is moved: the rows stay zeros.
        EXPECT_EQ(y.real, std::vector<double>(static_cast<std::size_t>(frames) * 2, 0.0));
    }
}

// Three frames fit in one block, so this looks at the layout alone: interleaved frames in the
// file, one column per channel in the matrix.
TEST_F(SoundTest, SfreadPutsEachChannelInItsOwnColumn)
{
    // Mono, where both layouts are the same, and then channel counts where swapped indexes would
    // show.
    for (int channels : { 1, 2, 3, 8 }) {
        const std::string file = make_file("columns.wav", 3, channels);
        run_sfread(file);
        const Variable& y = host.created.at(2);
        ASSERT_EQ(y.rows, 3);
        ASSERT_EQ(y.columns, channels);
        for (int c = 0; c < channels; ++c) {
            for (int f = 0; f < 3; ++f) {
                EXPECT_EQ(y.real[static_cast<std::size_t>(c) * 3 + f], sample_at(f, c));
            }
        }
    }
}

// Runs the same file with one, two and three outputs and checks that each run creates just those
// outputs.
TEST_F(SoundTest, SfreadCreatesItsOutputsAfterTheInputsAndOnlyThoseAskedFor)
{
    const std::string file = make_file("outputs.wav", 10, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000);
    run_sfread(file, 1);
    EXPECT_EQ(host.created.size(), 1u);
    // outputSlots maps an output's number to the position holding its value. With one input,
    // output 1 lands at position 2, and the next ones follow.
    EXPECT_EQ(host.outputSlots, (std::map<int, int>{ { 1, 2 } }));
    EXPECT_EQ(host.returnArgumentsCalls, 1);

    run_sfread(file, 2);
    EXPECT_EQ(host.outputSlots, (std::map<int, int>{ { 1, 2 }, { 2, 3 } }));
    // The second output is the sample rate, as a double.
    EXPECT_EQ(host.created.at(3).real, std::vector<double>{ 48000.0 });

    run_sfread(file, 3);
    EXPECT_EQ(host.outputSlots, (std::map<int, int>{ { 1, 2 }, { 2, 3 }, { 3, 4 } }));
    // The third output names the format; it comes from the file's WAV container and 16-bit
    // samples.
    EXPECT_EQ(host.created.at(4).texts, std::vector<std::string>{ "wav-int16" });
    // Still 1 after three runs, because each prepare starts the count again.
    EXPECT_EQ(host.returnArgumentsCalls, 1);
    expect_nothing_held();
}

// The file really holds 20000 frames, so the matrix gets that many rows, but the plan lets only
// half of them through.
TEST_F(SoundTest, SfreadFillsTheRowsThatAShortFileLeavesWithZeros)
{
    const std::string file = make_file("short.wav", 20000, 2);
    test_host::prepare({ test_host::text(file) }, 1);
    sound_io::reset();
    // The limit spans all reads: 8192 frames, then 1808. The short second read isn't taken for the
    // end; a third read has to deliver nothing first.
    plan.deliverAtMost = 10000;
    test_host::call_row(SFREAD_ROW);
    EXPECT_TRUE(host.errors.empty());
    // The reading stops at the first read that delivers nothing.
    EXPECT_EQ(plan.readResults, (std::vector<sf_count_t>{ 8192, 1808, 0 }));
    const Variable& y = host.created.at(2);
    ASSERT_EQ(y.rows, 20000);
    for (int c = 0; c < 2; ++c) {
        for (int f = 0; f < 20000; ++f) {
            // The test host's fresh matrices hold -7, not zeros.
            const double expected = f < 10000 ? sample_at(f, c) : 0.0;
            // Rows from 10000 on must have been written as zeros by sfread, since the host doesn't
            // hand out cleared matrices.
            ASSERT_EQ(y.real[static_cast<std::size_t>(c) * 20000 + f], expected) << "frame " << f;
        }
    }
    EXPECT_EQ(host.returnArgumentsCalls, 1);
    expect_nothing_held();
}

// The reverse of a short file: reads go on delivering after the 10000 announced frames, and
// storing them would run past the end of each column.
TEST_F(SoundTest, SfreadStoresNoFrameBeyondTheAnnouncedCount)
{
    const std::string file = make_file("long.wav", 10000, 2);
    test_host::prepare({ test_host::text(file) }, 1);
    sound_io::reset();
    // Far more than the reads can use up, so the announced count has to stop the reading and not a
    // lack of frames. Only 1808 frames of the second block belong in the matrix.
    plan.extraFrames = 50000;
    test_host::call_row(SFREAD_ROW);
    EXPECT_TRUE(host.errors.empty());
    // The second read delivers 8192 frames, 6384 of them beyond the end: cut,
    // and the reading is over.
    EXPECT_EQ(plan.readResults, (std::vector<sf_count_t>{ 8192, 8192 }));
    const Variable& y = host.created.at(2);
    ASSERT_EQ(y.rows, 10000);
    for (int c = 0; c < 2; ++c) {
        for (int f = 0; f < 10000; ++f) {
            // The extra frames hold 0.75. Comparing every row shows that none of them displaced a
            // real sample, in the last rows or at the start of the second column.
            ASSERT_EQ(y.real[static_cast<std::size_t>(c) * 10000 + f], sample_at(f, c));
        }
    }
    expect_nothing_held();
}

TEST_F(SoundTest, SfreadTakesANonAsciiNameAsItsUtf8Bytes)
{
    // Two accented letters of two bytes each and a symbol of three. The file is created under
    // these bytes, so sfread finds it only if the name survives the trip through the host's wide
    // string.
    const std::string file = make_file("st\xc3\xa9r\xc3\xa9o \xe2\x99\xaa.wav", 5, 2);
    run_sfread(file, 3);
    EXPECT_TRUE(host.errors.empty());
    EXPECT_EQ(host.created.at(2).rows, 5);
    expect_nothing_held();
}

// One way for sfread to fail. The loop prepares a call with a good file first and then runs setUp,
// which either adds a host failure to that call or prepares other inputs in its place.
struct SfreadFailure {
    const char* what;
    std::function<void()> setUp;  // inputs and host failures, after prepare
    std::string message;          // the one report; empty: only printError
};

TEST_F(SoundTest, SfreadReportsEachFailureAndHoldsNothing)
{
    // A file that reads without trouble, so that in the host-failure cases the injected failure is
    // the only thing wrong.
    const std::string good = make_file("good.wav", 100, 2);
    const std::string missing = path("missing \xe2\x99\xaa.wav");
    // 2^31 + 100 frames in one channel: more rows than a 32-bit signed count can hold.
    const std::string tooLong = sparse_wav(path("too-long.wav"), 1, 2147483748LL);
    // Here the rows fit, but 1073741840 frames of 2 channels are 2147483680 samples, more than
    // 2147483647. The longest range the message offers is that limit halved and rounded down,
    // 1073741823 frames.
    const std::string tooMany = sparse_wav(path("too-many.wav"), 2, (1LL << 30) + 16);
    // Captures copies, because the returned function runs in the loop, after the arguments of this
    // call are gone.
    auto inputs = [](std::vector<Variable> values, int outputs = 1) {
        return [values, outputs] { test_host::prepare(values, outputs); };
    };
    auto failing = [](const char* operation, int call = 0) {
        return [operation, call] { host.failing[operation] = call; };
    };
    // The heap numbers follow the order in which sfread allocates: first the file name's text,
    // second the block buffer, third the format name. A new allocation before one of these shifts
    // the later numbers.
    const SfreadFailure cases[] = {
        { "four outputs", inputs({ test_host::text(good) }, 4), "sfread: Wrong number of output argument(s): 1 to 3 expected.\n" },
        { "outputs before inputs", inputs({}, 4), "sfread: Wrong number of output argument(s): 1 to 3 expected.\n" },
        { "no input", inputs({}), "sfread: Wrong number of input argument(s): 1 to 4 expected.\n" },
        { "five inputs", inputs({ test_host::text(good), test_host::text(good), test_host::text(good), test_host::text(good), test_host::text(good) }),
          "sfread: Wrong number of input argument(s): 1 to 4 expected.\n" },
        { "no address", failing("getVarAddressFromPosition"), "" },
        { "a number", inputs({ test_host::scalar(1) }), "sfread: Wrong type for input argument #1: A string expected.\n" },
        { "a 1 x 2 number matrix", inputs({ test_host::double_matrix(1, 2, { 1, 2 }) }), "sfread: Wrong type for input argument #1: A string expected.\n" },
        { "a boolean", inputs({ of_type(test_host::VariableType::Boolean) }), "sfread: Wrong type for input argument #1: A string expected.\n" },
        { "a 1 x 2 string matrix", inputs({ test_host::text_matrix(1, 2, { good, good }) }), "sfread: Wrong size for input argument #1: A string expected.\n" },
        { "no wide string", failing("getAllocatedSingleWideString"), "sfread: No more memory.\n" },
        { "no UTF-8 text", failing("wide_string_to_UTF8"), "sfread: No more memory.\n" },
        { "a missing file", inputs({ test_host::text(missing) }),
          "sfread: couldn't open file " + missing + " : System error : No such file or directory." },
        { "no block buffer", failing("heap", 2), "sfread: No more memory.\n" },
        { "no matrix", failing("allocMatrixOfDouble"), "sfread: No more memory.\n" },
        { "no format name", [good] { test_host::prepare({ test_host::text(good) }, 3); host.failing["heap"] = 3; },
          "sfread: No more memory.\n" },
        { "no rate output", [good] { test_host::prepare({ test_host::text(good) }, 2); host.failing["createMatrixOfDouble"] = 0; },
          "sfread: No more memory.\n" },
        { "no format output", [good] { test_host::prepare({ test_host::text(good) }, 3); host.failing["createSingleString"] = 0; },
          "sfread: No more memory.\n" },
        { "2^31 + 100 frames", inputs({ test_host::text(tooLong) }),
          "sfread: Can not read file " + tooLong + ": it has 2147483748 frames, more than the 2147483647 rows of a matrix.\n" },
        { "rows x channels beyond the host's count", inputs({ test_host::text(tooMany) }),
          "sfread: Can not read file " + tooMany + ": 1073741840 frames of 2 channels are more samples than the 2147483647 elements of a matrix, of any type; read it in ranges of at most 1073741823 frames.\n" },
        { "a range of 2^31 frames", inputs({ test_host::text(tooLong), test_host::double_matrix(1, 2, { 1, 2147483648.0 }) }),
          "sfread: Can not read frames 1 to 2147483648 of file " + tooLong + ": 2147483648 frames, more than the 2147483647 rows of a matrix; the file has 2147483748 frames.\n" },
    };
    for (const SfreadFailure& c : cases) {
        SCOPED_TRACE(c.what);
        test_host::prepare({ test_host::text(good) }, 1);
        sound_io::reset();
        // Comes after prepare and reset, so that the failures it sets are still in force when the
        // command is called.
        c.setUp();
        test_host::call_row(SFREAD_ROW);
        // For an address that can't be read, the host's own error is passed on by printError, and
        // sfread adds no report.
        if (c.message.empty()) {
            EXPECT_EQ(host.printedErrors.size(), 1u);
            EXPECT_TRUE(host.errors.empty());
            EXPECT_EQ(host.returnArgumentsCalls, 0);
            expect_nothing_held();
        } else {
            EXPECT_TRUE(host.printedErrors.empty());
            expect_single_report(c.message);
        }
        // Among these cases, only the refusals for length have the word frames in their message.
        // They must come before the sample matrix is requested.
        if (c.message.find("frames") != std::string::npos) {
            EXPECT_EQ(host.calls["allocMatrixOfDouble"], 0) << "the matrix is never asked for";
        }
        // A file refused for its length costs no memory for samples.
        if (c.message.find("frames") != std::string::npos) {
            // One allocation, so the length is judged before the block buffer exists.
            EXPECT_EQ(host.calls["heap"], 1) << "only the file name's text, no block buffer";
            EXPECT_TRUE(plan.readRequests.empty());
        }
    }
}

// Writes ten seconds of tone, cuts the file off, and compares sfread with libsndfile's own reading
// of the same bytes. What it expects depends on how the running library announces the length.
TEST_F(SoundTest, SfreadReadsACutOffOggFileAsFarAsItDecodes)
{
    // A truncated Ogg file. libsndfile 1.2.0 cannot tell its length and
    // announces SF_COUNT_MAX frames; 1.2.2 counts the frames it can decode.
    // Either way sfread gives what it decodes.
    const std::string whole = path("whole.ogg");
    {
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 1;
        info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
        SNDFILE* handle = sf_open(whole.c_str(), SFM_WRITE, &info);
        ASSERT_NE(handle, nullptr);
        // Ten seconds at 44100 Hz, long enough for the first 9000 bytes of the encoded file to be
        // only a part of it.
        std::vector<double> tone(441000);
        for (std::size_t i = 0; i < tone.size(); ++i) {
            // 0.05 radians a sample is about 351 Hz, at half of full scale.
            tone[i] = 0.5 * std::sin(0.05 * static_cast<double>(i));
        }
        sf_writef_double(handle, tone.data(), static_cast<sf_count_t>(tone.size()));
        sf_close(handle);
    }
    const std::string truncated = path("truncated.ogg");
    // Cuts at a byte count and pays no heed to Ogg's page boundaries.
    ASSERT_EQ(std::system(("head -c 9000 '" + whole + "' > '" + truncated + "'").c_str()), 0);

    // Kept apart from the reading itself, since the announced length chooses between the two
    // comparisons further down.
    SF_INFO announced{};
    {
        SNDFILE* handle = sf_open(truncated.c_str(), SFM_READ, &announced);
        ASSERT_NE(handle, nullptr) << sf_strerror(nullptr);
        sf_close(handle);
    }
    run_sfread(truncated, 3);
    // The streamed errors[0] is evaluated only when the assertion fails, so there is an element to
    // show.
    ASSERT_TRUE(host.errors.empty()) << host.errors[0];
    const Variable& y = host.created.at(2);
    EXPECT_EQ(host.created.at(4).texts, std::vector<std::string>{ "ogg-vorbis" });
    expect_nothing_held();
    // read_back can't serve here: it would allocate SF_COUNT_MAX frames. The reference is read
    // into a buffer the size of the whole tone instead.
    if (announced.frames == SF_COUNT_MAX) {
        // A length libsndfile cannot tell: as far as the file delivers.
        SF_INFO info{};
        SNDFILE* handle = sf_open(truncated.c_str(), SFM_READ, &info);
        std::vector<double> delivered(441000);
        const sf_count_t frames = sf_readf_double(handle, delivered.data(), 441000);
        sf_close(handle);
        ASSERT_GT(frames, 0);
        // Drops the unused tail, so that the comparison covers the number of samples as well as
        // their values.
        delivered.resize(static_cast<std::size_t>(frames));
        EXPECT_EQ(y.rows, frames);
        EXPECT_EQ(y.real, delivered);
        return;
    }
    // A length libsndfile can tell: the frames it announces, as it decodes them.
    ASSERT_GT(announced.frames, 0);
    // Fewer frames than were written shows that the cut really shortened what libsndfile
    // announces.
    ASSERT_LT(announced.frames, 441000);
    SF_INFO info;
    const std::vector<double> samples = read_back(truncated, &info);
    EXPECT_EQ(y.rows, announced.frames);
    EXPECT_EQ(y.columns, 1);
    EXPECT_EQ(y.real, samples);
}

// Also the promise that a long file costs no more allocations than a short
// one: none per block, so none can fail half-way through the samples.
TEST_F(SoundTest, SfreadReportsEveryAllocationFailureAndHoldsNothing)
{
    // 100 frames take one block and 20000 take three, so an allocation made per block would make
    // the two counts differ.
    const std::string shortFile = make_file("short.wav", 100, 2);
    const std::string longFile = make_file("long.wav", 20000, 2);
    // Asks for all three outputs, so that the format name's allocation is among those made to
    // fail.
    const int forShort = fail_each_allocation(SFREAD_ROW, { test_host::text(shortFile) }, 3, "sfread: No more memory.\n");
    const int forLong = fail_each_allocation(SFREAD_ROW, { test_host::text(longFile) }, 3, "sfread: No more memory.\n");
    // Without this, a command whose allocations weren't counted at all would pass with 0 equal to
    // 0.
    EXPECT_GT(forShort, 0);
    EXPECT_EQ(forLong, forShort);
}

// A count below zero must take the same refusal as no input at all. Prepare can't produce one from
// a list of inputs, so the test overwrites the host's count afterwards.
TEST_F(SoundTest, SfreadTreatsANegativeInputCountAsNone)
{
    test_host::prepare({}, 1);
    *getNbInputArgument(pvApiCtx) = -2;
    test_host::call_row(SFREAD_ROW);
    expect_single_report("sfread: Wrong number of input argument(s): 1 to 4 expected.\n");
}

// ---------------------------------------------------------------- sfwrite

// The promise: beside the caller's matrix sfwrite holds one interleaved
// block of 8192 frames, never a copy of the whole matrix (doc/commands.md).
// The later tests find the block edges by these sizes.
TEST_F(SoundTest, SfwriteWritesInBlocksOf8192Frames)
{
    // A matrix height and the frames of each write, in order.
    struct Case {
        int rows;
        std::vector<sf_count_t> calls;
    };
    // Unlike sfread's requests, the last write must ask for just the rows that remain, since
    // everything handed over ends up in the file: 8193 rows are written as 8192 and 1.
    const Case cases[] = {
        { 1, { 1 } },
        { 8191, { 8191 } },
        { 8192, { 8192 } },
        { 8193, { 8192, 1 } },
        { 16384, { 8192, 8192 } },
        { 20000, { 8192, 8192, 3616 } },
        { 3 * 8192 + 5, { 8192, 8192, 8192, 5 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        const std::string file = path("blocks.wav");
        run_sfwrite({ test_host::text(file), matrix_of(c.rows, 1), test_host::scalar(8000), test_host::text("wav-double") });
        EXPECT_TRUE(host.errors.empty());
        EXPECT_EQ(plan.writeRequests, c.calls);
        // The results are libsndfile's own counts, so this says that the blocks were really
        // written and not only requested.
        EXPECT_EQ(plan.writeResults, c.calls);
        expect_nothing_held();
    }
}

// 20000 rows cross two block edges, so a mistake in a block's starting row shows both in the
// recorded calls and in the finished file.
TEST_F(SoundTest, SfwriteInterleavesEachColumnIntoItsChannelInEveryBlock)
{
    for (int channels : { 1, 2, 8 }) {
        SCOPED_TRACE(channels);
        const std::string file = path("interleaved.wav");
        // For this matrix the three blocks must start with sample_at of rows 0, 8192 and 16384,
        // which are -1000, 316 and -369 over 1024. All differ, so a block that began again at row
        // 0 would be noticed.
        run_sfwrite({ test_host::text(file), matrix_of(20000, channels), test_host::scalar(48000), test_host::text("wav-double") });
        EXPECT_TRUE(host.errors.empty());
        EXPECT_EQ(plan.writeRequests, (std::vector<sf_count_t>{ 8192, 8192, 3616 }));
        // Each block starts with the first column's value of its first row.
        EXPECT_EQ(plan.firstSamples, (std::vector<double>{ sample_at(0, 0), sample_at(8192, 0), sample_at(16384, 0) }));
        SF_INFO info;
        // Called after the plan has been checked. Its read goes through the wrapper as well,
        // though it adds to the read records and not the write records.
        const std::vector<double> samples = read_back(file, &info);
        ASSERT_EQ(info.frames, 20000);
        ASSERT_EQ(info.channels, channels);
        EXPECT_EQ(info.samplerate, 48000);
        EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_DOUBLE);
        for (long f = 0; f < 20000; ++f) {
            for (int c = 0; c < channels; ++c) {
                // The file holds frame f, channel c at f * channels + c, while the matrix held it
                // at c * rows + f.
                ASSERT_EQ(samples[static_cast<std::size_t>(f * channels + c)], sample_at(f, c)) << "frame " << f;
            }
        }
    }
}

// Gives only the name and the matrix, and reads the rate and format that sfwrite chose back from
// the file's header.
TEST_F(SoundTest, SfwriteStoresNoValueAndDefaultsTo44100AndWavInt16)
{
    const std::string file = path("defaults.wav");
    run_sfwrite({ test_host::text(file), matrix_of(10, 2) });
    EXPECT_TRUE(host.errors.empty());
    EXPECT_TRUE(host.created.empty());
    // Output 1 is set to position 0, with nothing created for it: the call succeeds and yields no
    // value.
    EXPECT_EQ(host.outputSlots, (std::map<int, int>{ { 1, 0 } }));
    EXPECT_EQ(host.returnArgumentsCalls, 1);
    SF_INFO info;
    read_back(file, &info);
    EXPECT_EQ(info.frames, 10);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    expect_nothing_held();
}

TEST_F(SoundTest, SfwriteTruncatesTheRateTowardZero)
{
    // 8000.9 would round to 8001 and 1.99 to 2, so rounding fails here. The cases stay at 1 and
    // above, because a rate that truncates to 0 is refused.
    const std::pair<double, int> cases[] = { { 8000.9, 8000 }, { 1.0, 1 }, { 1.99, 1 } };
    for (const auto& [given, stored] : cases) {
        SCOPED_TRACE(given);
        const std::string file = path("rate.wav");
        run_sfwrite({ test_host::text(file), matrix_of(4, 1), test_host::scalar(given) });
        EXPECT_TRUE(host.errors.empty());
        SF_INFO info;
        read_back(file, &info);
        EXPECT_EQ(info.samplerate, stored);
    }
}

// All samples are written before the close fails, so this shows that sfwrite looks at the result
// of closing and doesn't report success too early.
TEST_F(SoundTest, SfwriteReportsACloseThatFails)
{
    const std::string file = path("close.wav");
    test_host::prepare({ test_host::text(file), matrix_of(100, 2) }, 1);
    sound_io::reset();
    host.failing["sf_close"] = 2;  // the first close is the trial on the discarding sink
    test_host::call_row(SFWRITE_ROW);
    // The reason is taken from the running libsndfile, so the test doesn't fix that library's
    // wording.
    expect_single_report(std::string("sfwrite: Couldn't write file: ") + sf_error_number(SF_ERR_SYSTEM) + "\n");
    EXPECT_TRUE(host.outputSlots.empty());
}

// The same samples as a matrix of each type sfwrite takes: doubles, and
// int16 and int32 on libsndfile's integer scales.
std::vector<Variable> samples_of_each_type(int rows, int columns)
{
    // The result's order is relied on elsewhere by index: 0 is double, 1 is int16 and 2 is int32.
    std::vector<double> doubles(static_cast<std::size_t>(rows) * columns);
    std::vector<short> shorts(doubles.size());
    std::vector<int> ints(doubles.size());
    for (std::size_t i = 0; i < doubles.size(); ++i) {
        // Steps through the 16-bit range and wraps round: index 0 gives -32768 and index 1 gives
        // -32731. The remainder is at most 65535, so the result fits a short.
        shorts[i] = static_cast<short>(static_cast<int>(i * 37 % 65536) - 32768);
        // Moves the sample to the 32-bit scale: -32768 becomes -2147483648, the smallest int,
        // without overflow. The low 16 bits are zero, so even a 16-bit file can hold these int32
        // samples exactly.
        ints[i] = shorts[i] * 65536;
        // The same value as a fraction of full scale, exact in a double. All three matrices
        // therefore describe the same sound.
        doubles[i] = shorts[i] / 32768.0;
    }
    return { test_host::double_matrix(rows, columns, doubles), test_host::int16_matrix(rows, columns, shorts),
             test_host::int32_matrix(rows, columns, ints) };
}

// 30000 rows make four blocks. The second write reports 8191 of its 8192 frames, which must end
// the writing at once and bring up the reason that sf_strerror gives.
TEST_F(SoundTest, SfwriteStopsAtAShortWriteAndReportsLibsndfilesReason)
{
    // Run for each sample type, because each type goes to libsndfile through its own write
    // function.
    for (const Variable& samples : samples_of_each_type(30000, 2)) {
        SCOPED_TRACE(static_cast<int>(samples.type));
        const std::string file = path("short.wav");
        test_host::prepare({ test_host::text(file), samples }, 1);
        sound_io::reset();
        plan.shortWriteCall = 2;
        plan.simulatedReason = "System error : File too large.";
        test_host::call_row(SFWRITE_ROW);
        EXPECT_EQ(plan.writeRequests, (std::vector<sf_count_t>{ 8192, 8192 }));  // no third call
        expect_single_report("sfwrite: Couldn't write file: System error : File too large.\n");
        // A failed call doesn't set even the empty output that a successful one sets.
        EXPECT_TRUE(host.outputSlots.empty());
    }
}

// Every write reports its full count here, so counts alone would make the call look successful.
// The error shows only when sf_error is asked.
TEST_F(SoundTest, SfwriteReportsAnErrorThatLibsndfileTellsAfterTheLastBlock)
{
    for (const Variable& samples : samples_of_each_type(20000, 2)) {
        SCOPED_TRACE(static_cast<int>(samples.type));
        const std::string file = path("late.ogg");
        test_host::prepare({ test_host::text(file), samples, test_host::scalar(44100), test_host::text("ogg-vorbis") }, 1);
        sound_io::reset();
        // The error is raised from the first write on, yet all three blocks must still be written:
        // sfwrite goes by the counts during the loop and asks for the error after it.
        plan.errorAfterWrites = true;
        plan.simulatedReason = "Unspecified internal error.";
        test_host::call_row(SFWRITE_ROW);
        EXPECT_EQ(plan.writeRequests, (std::vector<sf_count_t>{ 8192, 8192, 3616 }));
        expect_single_report("sfwrite: Couldn't write file: Unspecified internal error.\n");
    }
}

// Integer matrices reach libsndfile in their own type, block by block and
// interleaved, and lossless files of at least their width hold them bit for bit.
TEST_F(SoundTest, SfwriteWritesIntegerMatricesInTheirOwnType)
{
    struct Case {
        int matrix;  // index into samples_of_each_type
        int format;
    };
    // The narrow files paired with int32 samples still compare exactly, because those samples have
    // nothing in their low 16 bits. 16-bit samples likewise survive in the wider and the
    // floating-point files.
    const Case cases[] = {
        { 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16 },  { 1, SF_FORMAT_WAV | SF_FORMAT_PCM_24 },
        { 1, SF_FORMAT_WAV | SF_FORMAT_PCM_32 },  { 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16 },
        { 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16 },  { 2, SF_FORMAT_AIFF | SF_FORMAT_PCM_24 },
        { 2, SF_FORMAT_WAV | SF_FORMAT_PCM_32 },  { 2, SF_FORMAT_CAF | SF_FORMAT_ALAC_32 },
        { 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT },   { 2, SF_FORMAT_WAV | SF_FORMAT_DOUBLE },
    };
    for (const Case& c : cases) {
        const Variable samples = samples_of_each_type(20000, 3)[static_cast<std::size_t>(c.matrix)];
        // The name is allocated with malloc and belongs to the caller, so it is freed once the
        // command has run. The trace builds a string of its own from it and outlives it.
        char* formatName = format_code_to_name(c.format);
        SCOPED_TRACE(std::string(formatName) + (c.matrix == 1 ? ", int16" : ", int32"));
        // The extension says nothing about the format, so the one written has to come from the
        // fourth argument.
        const std::string file = path("integers.sound");
        run_sfwrite({ test_host::text(file), samples, test_host::scalar(44100), test_host::text(formatName) });
        std::free(formatName);
        EXPECT_TRUE(host.errors.empty());
        EXPECT_EQ(plan.writeRequests, (std::vector<sf_count_t>{ 8192, 8192, 3616 }));
        // Each block starts with the first column's value of its first row, on the integer scale.
        const auto first = [&](std::size_t row) {
            // The plan keeps first samples as doubles without rescaling them, so they must equal
            // the raw integers. Had sfwrite converted to normalised doubles, they would lie
            // between -1 and 1.
            return c.matrix == 1 ? static_cast<double>(samples.int16s[row]) : static_cast<double>(samples.int32s[row]);
        };
        EXPECT_EQ(plan.firstSamples, (std::vector<double>{ first(0), first(8192), first(16384) }));
        SF_INFO info{};
        SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &info);
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(info.frames, 20000);
        ASSERT_EQ(info.channels, 3);
        // On the normalised scale, float and double files too.
        std::vector<double> back(static_cast<std::size_t>(20000 * 3));
        // Reading as double gives the normalised scale for integer files as well, so one
        // comparison serves all the formats.
        sf_readf_double(handle, back.data(), 20000);
        sf_close(handle);
        for (std::size_t f = 0; f < 20000; ++f) {
            for (std::size_t ch = 0; ch < 3; ++ch) {
                const std::size_t k = ch * 20000 + f;
                // Divides by the full scale of the matrix's own type, 2^15 or 2^31, to reach the
                // scale of the samples read back.
                const double expected = c.matrix == 1 ? samples.int16s[k] / 32768.0 : samples.int32s[k] / 2147483648.0;
                ASSERT_EQ(back[f * 3 + ch], expected) << "frame " << f << ", channel " << ch;
            }
        }
        expect_nothing_held();
    }
}

// The options reach the file: texts libsndfile stores in it, and the
// compression level, which changes the size and not the samples.
TEST_F(SoundTest, SfwriteStoresTheOptionsTextsAndCompressionInTheFile)
{
    // Index 1 is the int16 matrix, which the 16-bit FLAC file must return unchanged.
    const Variable samples = samples_of_each_type(20000, 2)[1];
    std::vector<sf_count_t> sizes;
    // The two ends of the compression range, each written to the same path. The size is noted
    // before the next round overwrites the file.
    for (double level : { 0.0, 1.0 }) {
        SCOPED_TRACE(level);
        const std::string file = path("options.flac");
        run_sfwrite({ test_host::text(file), samples, test_host::scalar(44100), test_host::text("flac-int16"),
                      test_host::struct_of({ { "title", test_host::text("A title") },
                                             { "tracknumber", test_host::text("7") },
                                             { "compression", test_host::scalar(level) },
                                             { "genre", test_host::text("Folk") } }) });
        ASSERT_TRUE(host.errors.empty()) << host.errors[0];
        // FLAC takes its texts before the samples: the trial writes no frame.
        EXPECT_EQ(plan.writeRequests, (std::vector<sf_count_t>{ 8192, 8192, 3616 }));
        expect_nothing_held();
        SF_INFO info{};
        SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &info);
        ASSERT_NE(handle, nullptr);
        EXPECT_STREQ(sf_get_string(handle, SF_STR_TITLE), "A title");
        EXPECT_STREQ(sf_get_string(handle, SF_STR_TRACKNUMBER), "7");
        EXPECT_STREQ(sf_get_string(handle, SF_STR_GENRE), "Folk");
        // A text that was never given must be absent, which is not the same as present and empty.
        EXPECT_EQ(sf_get_string(handle, SF_STR_ARTIST), nullptr);
        std::vector<short> back(static_cast<std::size_t>(20000 * 2));
        EXPECT_EQ(sf_readf_short(handle, back.data(), 20000), 20000);
        sf_close(handle);
        for (std::size_t f = 0; f < 20000; ++f) {
            ASSERT_EQ(back[f * 2], samples.int16s[f]);
            // The second channel's column starts 20000 samples into the matrix.
            ASSERT_EQ(back[f * 2 + 1], samples.int16s[20000 + f]);
        }
        // Opened at its end, so the position is the file's size in bytes.
        std::ifstream written(file, std::ios::binary | std::ios::ate);
        sizes.push_back(static_cast<sf_count_t>(written.tellg()));
    }
    // Level 0 compresses least and 1 most. The samples matched in both rounds, so the smaller file
    // lost nothing.
    EXPECT_GT(sizes[0], sizes[1]);
}

// A refusal found on the sink leaves an existing file exactly as it was.
TEST_F(SoundTest, SfwriteLeavesAnExistingFileAsItWasWhenAnOptionIsRefused)
{
    // Any readable content would do, since it is compared as bytes and never as sound.
    const std::string file = make_file("kept.wav", 100, 1);
    std::ifstream original(file, std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(original)), std::istreambuf_iterator<char>());
    // Two refusals at different stages. Compression is turned down for WAV before a sample is
    // written, while a missing license text is noticed only after the samples were written; the
    // old file must survive both.
    const Variable refused[] = {
        test_host::struct_of({ { "compression", test_host::scalar(0.5) } }),
        test_host::struct_of({ { "title", test_host::text("t") }, { "license", test_host::text("Free") } }),
    };
    for (const Variable& options : refused) {
        run_sfwrite({ test_host::text(file), matrix_of(10, 1), test_host::scalar(8000), test_host::text("wav-int16"), options });
        // Only the number of errors counts here; the wording is checked with the other failures of
        // sfwrite.
        EXPECT_EQ(host.errors.size(), 1u);
        expect_nothing_held();
        std::ifstream now(file, std::ios::binary);
        // The file is opened and read afresh after each call and compared byte for byte, header
        // included.
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(now)), std::istreambuf_iterator<char>()), before);
    }
}

TEST_F(SoundTest, SfwriteSaturatesValuesBeyondFullScale)
{
    const std::string file = path("clip.wav");
    // The first two values lie beyond full scale. Without saturation, 1.5 * 32768 = 49152 would
    // wrap round to a negative 16-bit sample.
    run_sfwrite({ test_host::text(file), test_host::double_matrix(4, 1, { 1.5, -1.5, 0.5, -0.25 }) });
    EXPECT_TRUE(host.errors.empty());
    SNDFILE* handle;
    SF_INFO info{};
    handle = sf_open(file.c_str(), SFM_READ, &info);
    ASSERT_NE(handle, nullptr);
    short values[4] = {};
    sf_readf_short(handle, values, 4);
    sf_close(handle);
    // The positive end is 32767 and the negative end -32768, since the 16-bit range isn't
    // symmetric.
    EXPECT_EQ(values[0], 32767);
    EXPECT_EQ(values[1], -32768);
    EXPECT_EQ(values[2], 16384);  // scaled by 32768
    // -0.25 * 32768 is -8192, so values inside the range pass through with no change but the
    // scale.
    EXPECT_EQ(values[3], -8192);
}

// One way for sfwrite to fail. The inputs are plain data here, so the loop passes them to prepare
// itself and setUp only adds host failures.
struct SfwriteFailure {
    const char* what;
    std::vector<Variable> inputs;
    std::function<void()> setUp;  // host failures, after prepare
    std::string message;
    bool printed;                 // printError shown first
};

TEST_F(SoundTest, SfwriteReportsEachFailureInTheOrderOfItsTestsAndHoldsNothing)
{
    const std::string file = path("out.wav");
    // These five arguments are good ones shared by the cases; a case swaps in a bad one where it
    // needs it, so its report can come from nothing else.
    const Variable name = test_host::text(file);
    const Variable data = matrix_of(10, 2);
    const Variable rate = test_host::scalar(8000);
    const Variable format = test_host::text("wav-int16");
    auto none = [] {};
    auto failing = [](const char* operation, int call = 0) {
        return [operation, call] { host.failing[operation] = call; };
    };
    using test_host::VariableType;
    // Both one-row matrices with five columns expect this text, which shows that the shape test
    // doesn't depend on the sample type.
    const std::string shape =
        "sfwrite: Wrong value for input argument #2:\nAudio data should have one column per channel, but supplied data has 1 rows and 5 columns.\n";
    const std::string samplesType = "sfwrite: Wrong type for input argument #2: A double, int16 or int32 matrix expected.\n";
    const std::string five = "sfwrite: Wrong value for input argument #5: ";
    auto options = [](std::vector<std::pair<std::string, Variable>> fields) { return test_host::struct_of(std::move(fields)); };
    // A struct that is empty of fields but two columns wide, so its size is the one thing that can
    // be refused.
    Variable twoElements = options({});
    twoElements.columns = 2;
    const Variable title = options({ { "title", test_host::text("A title") } });
    // The rows follow the order in which sfwrite tests: argument 5 down to 1, then format, rate
    // and opening. Address lookups are numbered in that order, with the last argument on call 2:
    // of four inputs, argument 4 is call 2 and argument 1 is call 5. Rates are truncated in the
    // reports as well, so 0.5 reads 0 and -3.7 reads -3. Cases with two bad arguments pin down
    // which is reported first.
    const SfwriteFailure cases[] = {
        { "one input", { name }, none, "sfwrite: Wrong number of input argument(s): 2 to 5 expected.\n", false },
        { "six inputs", { name, data, rate, format, title, title }, none, "sfwrite: Wrong number of input argument(s): 2 to 5 expected.\n", false },
        // argument 5, field by field in their order
        { "5: no address", { name, data, rate, format, title }, failing("getVarAddressFromPosition", 2), "sfwrite: Can not read input argument #5.\n", true },
        { "5: a text", { name, data, rate, format, format }, none, "sfwrite: Wrong type for input argument #5: A struct expected.\n", false },
        { "5: two elements", { name, data, rate, format, twoElements }, none, "sfwrite: Wrong size for input argument #5: A 1-by-1 struct expected.\n", false },
        { "5: no field name", { name, data, rate, format, title }, failing("sonatil_struct_field_name"), "sfwrite: No more memory.\n", false },
        { "5: no text", { name, data, rate, format, title }, failing("getAllocatedSingleString", 1), "sfwrite: No more memory.\n", false },
        { "5: unknown field", { name, data, rate, format, options({ { "title", test_host::text("t") }, { "Artist", test_host::text("a") } }) }, none,
          five + "Unknown field Artist.\n", false },
        { "5: a number for a text", { name, data, rate, format, options({ { "genre", test_host::scalar(1) } }) }, none,
          "sfwrite: Wrong type for input argument #5: Field genre: A string expected.\n", false },
        { "5: two texts", { name, data, rate, format, options({ { "artist", test_host::text_matrix(1, 2, { "a", "b" }) } }) }, none,
          "sfwrite: Wrong size for input argument #5: Field artist: A string expected.\n", false },
        { "5: compression a text", { name, data, rate, format, options({ { "compression", test_host::text("1") } }) }, none,
          "sfwrite: Wrong type for input argument #5: Field compression: A real scalar expected.\n", false },
        { "5: compression complex", { name, data, rate, format, options({ { "compression", complex_of(test_host::scalar(1)) } }) }, none,
          "sfwrite: Wrong type for input argument #5: Field compression: A real scalar expected.\n", false },
        { "5: compression 1 x 2", { name, data, rate, format, options({ { "compression", test_host::double_matrix(1, 2, { 0, 1 }) } }) }, none,
          "sfwrite: Wrong size for input argument #5: Field compression: A real scalar expected.\n", false },
        { "5: compression unread", { name, data, rate, format, options({ { "compression", test_host::scalar(1) } }) }, failing("getScalarDouble"),
          "sfwrite: Can not read input argument #5.\n", false },
        { "5: compression 1.5", { name, data, rate, format, options({ { "compression", test_host::scalar(1.5) } }) }, none,
          five + "Field compression: A number from 0 to 1 expected.\n", false },
        { "5: compression NaN", { name, data, rate, format, options({ { "compression", test_host::scalar(std::nan("")) } }) }, none,
          five + "Field compression: A number from 0 to 1 expected.\n", false },
        { "5: bitrate_mode a number", { name, data, rate, format, options({ { "bitrate_mode", test_host::scalar(0) } }) }, none,
          "sfwrite: Wrong type for input argument #5: Field bitrate_mode: A string expected.\n", false },
        { "5: bitrate_mode unknown", { name, data, rate, format, options({ { "bitrate_mode", test_host::text("Constant") } }) }, none,
          five + "Field bitrate_mode: \"constant\", \"average\" or \"variable\" expected.\n", false },
        { "5: the first bad field", { name, data, rate, format, options({ { "compression", test_host::scalar(2) }, { "title", test_host::scalar(1) } }) }, none,
          five + "Field compression: A number from 0 to 1 expected.\n", false },
        { "5 before 4", { name, data, rate, test_host::scalar(1), options({ { "Title", test_host::text("t") } }) }, none,
          five + "Unknown field Title.\n", false },
        // argument 5, as libsndfile judges it for the format, before the file is touched
        { "5: compression in WAV", { name, data, rate, format, options({ { "compression", test_host::scalar(0.5) } }) }, none,
          five + "Field compression: libsndfile refuses it for wav-int16.\n", false },
        { "5: bitrate_mode in WAV", { name, data, rate, format, options({ { "bitrate_mode", test_host::text("constant") } }) }, none,
          five + "Field bitrate_mode: libsndfile refuses it for wav-int16.\n", false },
        { "5: a title in AU", { name, data, rate, test_host::text("au-int16"), title }, none,
          five + "Field title: libsndfile refuses it for au-int16.\n", false },
        { "5: a license in WAV", { name, data, rate, format, options({ { "title", test_host::text("t") }, { "license", test_host::text("Free") } }) }, none,
          five + "Field license: libsndfile would not store it in wav-int16.\n", false },
        // argument 4
        { "4: no address", { name, data, rate, format }, failing("getVarAddressFromPosition", 2), "sfwrite: Can not read input argument #4.\n", true },
        { "4: 1 x 2", { name, data, rate, test_host::text_matrix(1, 2, { "wav-int16", "wav-int16" }) }, none,
          "sfwrite: Wrong size for input argument #4: A string expected.\n", false },
        { "4: a 1 x 2 number, size first", { name, data, rate, test_host::double_matrix(1, 2, { 1, 2 }) }, none,
          "sfwrite: Wrong size for input argument #4: A string expected.\n", false },
        { "4: a number", { name, data, rate, test_host::scalar(1) }, none, "sfwrite: Wrong type for input argument #4: A string expected.\n", false },
        { "4: no text", { name, data, rate, format }, failing("getAllocatedSingleString"), "sfwrite: No more memory.\n", false },
        { "4: no copy", { name, data, rate, format }, failing("heap", 1), "sfwrite: No more memory.\n", false },
        { "default format: no copy", { name, data }, failing("heap", 1), "sfwrite: No more memory.\n", false },
        // argument 3
        { "3: no address", { name, data, rate, format }, failing("getVarAddressFromPosition", 3), "sfwrite: Can not read input argument #3.\n", true },
        { "3: 1 x 2", { name, data, test_host::double_matrix(1, 2, { 8000, 8000 }) }, none,
          "sfwrite: Wrong size for input argument #3: A scalar expected.\n", false },
        { "3: a string", { name, data, test_host::text("8000") }, none, "sfwrite: Wrong type for input argument #3: A double expected.\n", false },
        { "3: an integer", { name, data, of_type(VariableType::Int32) }, none, "sfwrite: Wrong type for input argument #3: A double expected.\n", false },
        { "3: complex", { name, data, complex_of(rate) }, none, "sfwrite: Wrong type for input argument #3: A double expected.\n", false },
        { "3: no value", { name, data, rate }, failing("getScalarDouble"), "sfwrite: Can not read input argument #3.\n", false },
        // argument 2
        { "2: no address", { name, data, rate, format }, failing("getVarAddressFromPosition", 4), "sfwrite: Can not read input argument #2.\n", true },
        { "2: booleans", { name, of_type(VariableType::Boolean, 2, 1) }, none, samplesType, false },
        { "2: int8", { name, of_type(VariableType::Int8, 2, 1) }, none, samplesType, false },
        { "2: texts", { name, test_host::text_matrix(2, 1, { "a", "b" }) }, none, samplesType, false },
        { "2: a struct", { name, title }, none, samplesType, false },
        { "2: complex", { name, complex_of(data) }, none, samplesType, false },
        { "2: no matrix", { name, data }, failing("getMatrixOfDouble"), "sfwrite: Can not read input argument #2.\n", true },
        { "2: no int16 matrix", { name, test_host::int16_matrix(2, 1, { 1, 2 }) }, failing("getMatrixOfInteger16"),
          "sfwrite: Can not read input argument #2.\n", true },
        { "2: no int32 matrix", { name, test_host::int32_matrix(2, 1, { 1, 2 }) }, failing("getMatrixOfInteger32"),
          "sfwrite: Can not read input argument #2.\n", true },
        { "2: a row", { name, matrix_of(1, 5) }, none, shape, false },
        { "2: an int16 row", { name, test_host::int16_matrix(1, 5, { 1, 2, 3, 4, 5 }) }, none, shape, false },
        // argument 1
        { "1: no address", { name, data, rate, format }, failing("getVarAddressFromPosition", 5), "sfwrite: Can not read input argument #1.\n", true },
        { "1: 1 x 2", { test_host::text_matrix(1, 2, { file, file }), data }, none, "sfwrite: Wrong size for input argument #1: A string expected.\n", false },
        { "1: a number", { test_host::scalar(1), data }, none, "sfwrite: Wrong type for input argument #1: A string expected.\n", false },
        { "1: no wide text", { name, data }, failing("getAllocatedSingleWideString"), "sfwrite: No more memory.\n", false },
        { "1: no UTF-8 copy", { name, data }, failing("wide_string_to_UTF8"), "sfwrite: No more memory.\n", false },
        // format, rate, open, block buffer
        { "bad format", { name, data, rate, test_host::text("wav-int12") }, none, "sfwrite: Wrong value for input argument #4: Bad format wav-int12.\n", false },
        { "bad format before bad rate", { name, data, test_host::scalar(0.5), test_host::text("wav-int12") }, none,
          "sfwrite: Wrong value for input argument #4: Bad format wav-int12.\n", false },
        { "rate 0.5", { name, data, test_host::scalar(0.5) }, none, "sfwrite: Wrong value for input argument #3: Bad sample rate : 0.\n", false },
        { "rate -3.7", { name, data, test_host::scalar(-3.7) }, none, "sfwrite: Wrong value for input argument #3: Bad sample rate : -3.\n", false },
        { "rate NaN", { name, data, test_host::scalar(std::nan("")) }, none, "sfwrite: Wrong value for input argument #3: Bad sample rate : Nan.\n", false },
        { "rate inf", { name, data, test_host::scalar(HUGE_VAL) }, none, "sfwrite: Wrong value for input argument #3: Bad sample rate : Inf.\n", false },
        { "rate 2^31", { name, data, test_host::scalar(2147483648.0) }, none,
          "sfwrite: Wrong value for input argument #3: Bad sample rate : 2147483648.\n", false },
        { "rate -2^31 - 1", { name, data, test_host::scalar(-2147483649.0) }, none,
          "sfwrite: Wrong value for input argument #3: Bad sample rate : -2147483649.\n", false },
        { "no such directory", { test_host::text(path("none/out.wav")), data }, none,
          "sfwrite: Couldn't open file: System error : No such file or directory.", false },
        { "no channels", { name, test_host::double_matrix(0, 0, {}) }, none, "sfwrite: Couldn't open file: Format not recognised.", false },
        { "the write's first allocation", { name, data }, failing("heap", 2), "sfwrite: No more memory.\n", false },
        // the order: last argument first
        { "bad 1 and 4", { test_host::scalar(1), data, rate, test_host::scalar(2) }, none,
          "sfwrite: Wrong type for input argument #4: A string expected.\n", false },
        { "bad 1 and 2", { test_host::scalar(1), matrix_of(1, 5) }, none, shape, false },
    };
    for (const SfwriteFailure& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what an earlier case may have left, so that the check at the end of the round
        // speaks of this call alone.
        std::remove(file.c_str());
        test_host::prepare(c.inputs, 1);
        sound_io::reset();
        c.setUp();
        test_host::call_row(SFWRITE_ROW);
        expect_single_report(c.message);
        // Some failures also print the host's own error, but sfwrite's report must still come out
        // once.
        EXPECT_EQ(host.printedErrors.size(), c.printed ? 1u : 0u);
        EXPECT_TRUE(host.outputSlots.empty());
        // Only texts that go after the samples (WAV) make the trial on the
        // sink write, one frame; whether a text is stored only the written
        // file tells, so that refusal follows the whole write.
        std::vector<sf_count_t> frames;
        if (c.message.find("would not store") != std::string::npos) {
            // One frame from the trial on the sink, then the ten rows of data in a single block.
            frames = { 1, 10 };
        }
        EXPECT_EQ(plan.writeRequests, frames);
        // access returns 0 for a file that exists, so any other result means that none was left
        // behind.
        EXPECT_NE(access(file.c_str(), F_OK), 0) << "a refused or failed call creates no file";
    }
}

TEST_F(SoundTest, SfwriteChecksTheOutputCountFirst)
{
    // Also one input short of the two that sfwrite needs, so two complaints would be true. The
    // report has to be the one about outputs.
    test_host::prepare({ test_host::text(path("x.wav")) }, 2);
    sound_io::reset();
    test_host::call_row(SFWRITE_ROW);
    expect_single_report("sfwrite: Wrong number of output argument(s): 1 expected.\n");
}

// Also the promise that a long matrix costs no more allocations than a short
// one: none per block.
TEST_F(SoundTest, SfwriteReportsEveryAllocationFailureAndHoldsNothing)
{
    const std::string file = path("heap.wav");
    // Builds the matrix afresh for a given height and keeps the other arguments the same, so a
    // difference in allocations can only come from the number of rows.
    const auto inputs = [&file](int rows) {
        return std::vector<Variable>{ test_host::text(file), matrix_of(rows, 2), test_host::scalar(8000),
                                      test_host::text("flac-int16") };
    };
    // 100 rows are one block, and 20000 are three.
    const int forShort = fail_each_allocation(SFWRITE_ROW, inputs(100), 1, "sfwrite: No more memory.\n");
    const int forLong = fail_each_allocation(SFWRITE_ROW, inputs(20000), 1, "sfwrite: No more memory.\n");
    EXPECT_GT(forShort, 0);
    // None per block: a long matrix never takes more than a short one.
    EXPECT_LE(forLong, forShort);
    // The last round of the long run succeeded, so this checks that a successful call closes its
    // handles too.
    EXPECT_EQ(host.sndfileHandlesOpen, 0);
}

// Every entry of libsndfile's simple-format list has a format name, and is
// written by sfwrite and read back by sfread under the same name.
TEST_F(SoundTest, EveryNamedSimpleFormatRoundTrips)
{
    int count = 0;
    // Passes through the wrapped sf_command, which gives libsndfile's own count as long as the
    // host's simpleFormatCount is negative.
    sf_command(nullptr, SFC_GET_SIMPLE_FORMAT_COUNT, &count, sizeof count);
    int tested = 0;
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO simple{};
        // The caller puts the list index in this field, and libsndfile replaces it with the format
        // code that the lines below use.
        simple.format = i;
        sf_command(nullptr, SFC_GET_SIMPLE_FORMAT, &simple, sizeof simple);
        char* name = format_code_to_name(simple.format);
        const std::string formatName = name;
        std::free(name);
        SCOPED_TRACE(formatName);
        // A name with this part in it means that our tables don't know the container or the
        // encoding, and sfwrite couldn't be given it back.
        ASSERT_EQ(formatName.find(UNKNOWN_PART), std::string::npos);
        // A raw file has no header to describe it. libsndfile recognises the vox extension and
        // takes such a file as mono at 8000 Hz, hence the single channel below and the rate used
        // for all formats.
        const std::string extension = (simple.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW ? "vox" : simple.extension;
        const std::string file = path("simple." + extension);
        const int channels = (simple.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW ? 1 : 2;
        // Tones of 127 and 255 Hz: Opus's encoder takes out much of what lies below 60 Hz.
        std::vector<double> values(static_cast<std::size_t>(4000 * channels));
        for (int c = 0; c < channels; ++c) {
            for (int r = 0; r < 4000; ++r) {
                // The channels get different tones, so swapped channels would show up as a large
                // error.
                values[static_cast<std::size_t>(c * 4000 + r)] = 0.5 * std::sin(0.1 * r * (c + 1));
            }
        }
        run_sfwrite({ test_host::text(file), test_host::double_matrix(4000, channels, values), test_host::scalar(8000),
                      test_host::text(formatName) });
        ASSERT_TRUE(host.errors.empty()) << host.errors[0];
        run_sfread(file, 3);
        ASSERT_TRUE(host.errors.empty()) << host.errors[0];
        const Variable& y = host.created.at(2);
        // Lossy encoders may pad the sound to whole blocks, so more rows than were written are
        // accepted, but never fewer.
        EXPECT_GE(y.rows, 4000);
        EXPECT_EQ(y.columns, channels);
        EXPECT_EQ(host.created.at(3).real.at(0), 8000.0);
        EXPECT_EQ(host.created.at(4).texts.at(0), formatName);
        double error = 0;
        double power = 0;
        for (int c = 0; c < channels; ++c) {
            for (int r = 0; r < 4000; ++r) {
                // The columns read back are y.rows long, which may be more than 4000, so the two
                // matrices need different strides.
                const double d = y.real[static_cast<std::size_t>(c) * y.rows + r] - values[static_cast<std::size_t>(c * 4000 + r)];
                error += d * d;
                power += values[static_cast<std::size_t>(c * 4000 + r)] * values[static_cast<std::size_t>(c * 4000 + r)];
            }
        }
        // Root mean square error relative to the signal. Up to 15 percent leaves room for the
        // lossy formats, while silence would give 1.
        EXPECT_LT(std::sqrt(error / power), 0.15);
        expect_nothing_held();
        ++tested;
    }
    // Guards against an empty or shortened list, with which the loop would pass without testing
    // much.
    EXPECT_GE(tested, 13);
}

// A name whose first component Scilab expands: the expansion is the host's,
// and a failed one is a memory failure like any other.
TEST_F(SoundTest, SfreadAndSfwriteOpenTheExpandedNameAndReportAnExpansionThatFails)
{
    const char* savedHome = std::getenv("HOME");
    // Copied into a string, because the pointer from getenv may not survive the setenv that
    // follows.
    const std::string home = savedHome != nullptr ? savedHome : "";
    // Makes ~ stand for the scratch directory, so the expanded name is known and TearDown removes
    // the file.
    setenv("HOME", directory.c_str(), 1);
    run_sfwrite({ test_host::text("~/expanded.wav"), matrix_of(10, 1) });
    EXPECT_TRUE(host.errors.empty());
    // Looks under the full path, which shows that the file was created at the expanded place and
    // not in a directory called ~.
    EXPECT_EQ(access(path("expanded.wav").c_str(), F_OK), 0);
    run_sfread("~/expanded.wav");
    EXPECT_TRUE(host.errors.empty());
    EXPECT_EQ(host.created.at(2).rows, 10);

    test_host::prepare({ test_host::text("~/expanded.wav") }, 1);
    // Fails the first expansion. The file exists by now, so the report can't come from a failed
    // open.
    host.failing["expandPathVariableW"] = 1;
    test_host::call_row(SFREAD_ROW);
    expect_single_report("sfread: No more memory.\n");
    // Reached even if the check above fails, since its assertions return from the helper alone;
    // later tests find the home directory restored.
    setenv("HOME", home.c_str(), 1);
}

// Whatever the running libsndfile says of real files: a length it cannot tell
// is read as far as the file delivers, whole or in ranges; a range past its
// end is refused with the frames it held, and sfinfo reports it as unknown.
TEST_F(SoundTest, AnUnknownLengthIsReadAsFarAsTheFileDeliversAndIsNanInSfinfo)
{
    const std::string file = make_file("unknown.wav", 100, 2);
    SF_INFO layout;
    // Read while the file still announces its true length, because read_back sizes its buffer by
    // it.
    const std::vector<double> interleaved = read_back(file, &layout);
    std::vector<double> columns;    // frames 1 to 100
    std::vector<double> lastTen;    // frames 91 to 100
    // Channels form the outer loop, which turns interleaved frames into the column order that
    // y.real uses.
    for (std::size_t c = 0; c < 2; ++c) {
        for (std::size_t f = 0; f < 100; ++f) {
            columns.push_back(interleaved[2 * f + c]);
            // Index 90 from 0 is frame 91, as sfread counts frames from 1.
            if (f >= 90) {
                lastTen.push_back(interleaved[2 * f + c]);
            }
        }
    }
    // A read and what it must give. Empty samples mean that only the size of the matrix is
    // checked, as for the int16 read, whose values aren't in y.real.
    struct Read {
        const char* what;
        std::vector<Variable> inputs;
        int rows;  // -1: refused with the message
        std::string message;
        std::vector<double> samples;
    };
    // A range past the end is refused with the true count of 100, which sfread can learn only by
    // reading to the end. Frame 0 is wrong whatever the length, so there the report still calls
    // the length unknown.
    const std::vector<Read> reads = {
        { "whole", { test_host::text(file) }, 100, "", columns },
        { "frames 91 to 100", { test_host::text(file), test_host::double_matrix(1, 2, { 91, 100 }) }, 10, "", lastTen },
        { "frames 1 to 100 as int16", { test_host::text(file), test_host::double_matrix(0, 0, {}), test_host::text("int16") },
          100, "", {} },
        { "a range past the end", { test_host::text(file), test_host::double_matrix(1, 2, { 91, 101 }) }, -1,
          "sfread: Wrong value for input argument #2: Frame 101 is past the end; " + file + " has 100 frames.\n", {} },
        { "a range that starts past the end", { test_host::text(file), test_host::double_matrix(1, 2, { 150, 200 }) }, -1,
          "sfread: Wrong value for input argument #2: Frame 200 is past the end; " + file + " has 100 frames.\n", {} },
        { "frame 0", { test_host::text(file), test_host::scalar(0) }, -1,
          "sfread: Wrong value for input argument #2: Frame numbers start at 1, not 0; the length of " + file + " is unknown.\n", {} },
    };
    for (const Read& read : reads) {
        SCOPED_TRACE(read.what);
        test_host::prepare(read.inputs, 1);
        // Set after prepare and before the call, like the host's other settings.
        host.announceUnknownLength = true;
        test_host::call_row(SFREAD_ROW);
        if (read.rows < 0) {
            expect_single_report(read.message);
            // A refused read creates no matrix, so there is nothing further to look at.
            continue;
        }
        ASSERT_TRUE(host.errors.empty()) << host.errors[0];
        // The output follows the inputs, so it is at position 2, 3 or 4 depending on how many
        // arguments the read was given.
        const Variable& y = host.created.at(static_cast<int>(read.inputs.size()) + 1);
        EXPECT_EQ(y.rows, read.rows);
        EXPECT_EQ(y.columns, 2);
        if (!read.samples.empty()) {
            EXPECT_EQ(y.real, read.samples);
        }
        expect_nothing_held();
    }
    test_host::prepare({ test_host::text(file) }, 1);
    host.announceUnknownLength = true;
    // The same file and setting, now for sfinfo, which describes the file without returning its
    // samples.
    test_host::call_row(command_row("sfinfo"));
    ASSERT_TRUE(host.errors.empty()) << host.errors[0];
    const Variable& info = host.created.at(2);
    // NaN marks the frame count as unknown. The duration depends on that count, so it must be NaN
    // too.
    EXPECT_TRUE(std::isnan(info.field("frames").real.at(0)));
    EXPECT_TRUE(std::isnan(info.field("duration").real.at(0)));
    // Only the length is in doubt; the rest comes from the header and must be reported as usual.
    EXPECT_EQ(info.field("rate").real.at(0), 44100);
    EXPECT_EQ(info.field("channels").real.at(0), 2);
    EXPECT_EQ(info.field("format").texts.at(0), "wav-float");
    EXPECT_TRUE(info.field("seekable").boolean);
    // make_file stores no texts, so the struct must be there but have no fields.
    EXPECT_TRUE(info.field("texts").fieldNames.empty());
}
