// What only a stand-in host can show of the handle commands: how many
// frames libsndfile decodes for overlapping blocks, every allocation and
// host refusal of every handle command failing cleanly, and what open
// handles hold released when they close.

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gateway/command_table.h"
#include "sound/handle_table.h"
#include "tests/host/scratch_directory.h"
#include "tests/host/sound_io.h"
#include "tests/host/test_host.h"

using sound_io::plan;
using test_host::host;
using test_host::text;
using test_host::Variable;

namespace {

// command_row gives 1-based rows: the failure test below looks a command's name up as
// COMMAND_TABLE[row - 1].
constexpr int SFOPEN = command_row("sfopen");
constexpr int SFCLOSE = command_row("sfclose");
constexpr int SFSEEK = command_row("sfseek");
constexpr int SFTELL = command_row("sftell");
constexpr int SFREAD = command_row("sfread");
constexpr int SFWRITE = command_row("sfwrite");
constexpr int SFINFO = command_row("sfinfo");

// Sound file handles outlive the call that opened them, so this fixture closes what a test left
// open before its directory goes.
class StreamCommands : public ScratchDirectoryTest {
protected:
    void TearDown() override
    {
        // The files must still exist when their handles close, hence this order. With no handle
        // open, the ownership check can also tell blocks left behind from blocks that handles
        // hold, and gtest runs its end-of-test listeners after TearDown, so a finding made here
        // still fails this test.
        close_all();
        ScratchDirectoryTest::TearDown();
    }

    // Closes whatever is open through the command itself. Unlike call, it does not look at
    // host.errors. It prepares a new call, so results of the call under test are read before it.
    static void close_all()
    {
        test_host::prepare({ text("all") }, 1);
        test_host::call_row(SFCLOSE);
    }

    // A file of a tone through libsndfile itself; its calls are forgotten.
    std::string tone_file(const std::string& name, int format, int rate, int frames) const
    {
        const std::string file = path(name);
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = 2;
        info.format = format;
        SNDFILE* handle = sf_open(file.c_str(), SFM_WRITE, &info);
        EXPECT_NE(handle, nullptr) << sf_strerror(nullptr);
        // Two interleaved channels: sample i belongs to frame i / 2, so 1000 frames need 2000
        // doubles, while sf_writef_double takes the count in frames.
        std::vector<double> samples(static_cast<std::size_t>(frames) * 2);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = 0.5 * std::sin(0.01 * static_cast<double>(i));
        }
        sf_writef_double(handle, samples.data(), frames);
        sf_close(handle);
        // The write above goes through the recording wrapper too; without this, its request and
        // result would stay in plan beside those of the commands.
        sound_io::reset();
        return file;
    }

    // The handle that sfopen answers with these inputs.
    static Variable open(std::vector<Variable> inputs)
    {
        test_host::prepare(std::move(inputs), 1);
        test_host::call_row(SFOPEN);
        EXPECT_TRUE(host.errors.empty()) << (host.errors.empty() ? "" : host.errors[0]);
        // If sfopen answered nothing, the expectation above has already failed the test; an empty
        // Variable then stands in, since at would throw.
        return host.created.count(host.outputSlots[1]) != 0 ? host.created.at(host.outputSlots[1]) : Variable();
    }

    // Runs one command that must succeed. Its results stay in host.created, by output slot, until
    // the next call is prepared.
    static void call(int row, std::vector<Variable> inputs, int outputs = 1)
    {
        test_host::prepare(std::move(inputs), outputs);
        test_host::call_row(row);
        EXPECT_TRUE(host.errors.empty()) << (host.errors.empty() ? "" : host.errors[0]);
    }
};

// Adds up the frames that sf_readf_double delivered since the last sound_io::reset. Decoding that
// libsndfile does inside a seek is not in this sum.
sf_count_t frames_decoded()
{
    // The typed zero makes the sum a sf_count_t; a plain 0 would add in int.
    return std::accumulate(plan.readResults.begin(), plan.readResults.end(), sf_count_t{ 0 });
}

}  // namespace

// Blocks with 50% and 90% overlap, as spectral analysis reads them: each
// frame of a coded file is decoded once, but for the overlap of the first two
// blocks (the handle keeps the frames of a read once reads overlap). PCM is
// read again from the file, each block once, never from the start.
TEST_F(StreamCommands, OverlappingBlocksDecodeEachFrameOnce)
{
    const struct {
        const char* name;
        int format;
        int rate;
        bool coded;
    } files[] = {
        { "o.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, true },
        { "o.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, true },
        { "o.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, true },
        { "o.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, false },
        { "o.ima", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 44100, true },
    };
    for (const auto& file : files) {
        // With blocks of 4096 frames, a hop of 2048 overlaps by 50% and a hop of 409 by 90%.
        for (int hop : { 2048, 409 }) {
            SCOPED_TRACE(std::string(file.name) + ", hop " + std::to_string(hop));
            const std::string name = tone_file(file.name, file.format, file.rate, 100000);
            const Variable handle = open({ text(name) });
            call(SFINFO, { handle });
            // The bounds start from the count the handle announces, since a codec may pad or trim
            // the 100000 frames written.
            const double frames = host.created.at(host.outputSlots[1]).field("frames").real.at(0);
            // Reads made while opening or asking for the info do not count towards the bound.
            sound_io::reset();
            // Positions are 1-based, so the last block starts at or before the last frame, and the
            // blocks near the end may run past it.
            for (double start = 1; start <= frames; start += hop) {
                call(SFSEEK, { handle, test_host::scalar(start) });
                call(SFREAD, { handle, test_host::scalar(4096) });
            }
            // For 100000 frames and a hop of 2048 the loop starts 49 blocks: 100000 / 2048 gives
            // 48, plus the one at frame 1. When hop divides frames exactly this is one too many,
            // which only loosens the PCM bound.
            const sf_count_t blocks = static_cast<sf_count_t>(frames) / hop + 1;
            // At hop 2048 a coded file may decode 100000 + 4096 - 2048 = 102048 frames, the file
            // once plus one overlap. PCM may read 49 * 4096 = 200704, each block in full.
            const sf_count_t most = file.coded ? static_cast<sf_count_t>(frames) + 4096 - hop : blocks * 4096;
            EXPECT_LE(frames_decoded(), most) << "frames decoded for " << frames;
            call(SFCLOSE, { handle });
        }
    }
}

// Every allocation of every handle command fails in turn, then every host
// operation that can refuse: each failure is reported, the handle stands
// where it stood, and what the handles hold goes once they are closed.
TEST_F(StreamCommands, EveryFailureOfEveryHandleCommandIsReportedAndLeavesTheHandleAsItWas)
{
    const std::string wav = tone_file("r.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 20000);
    const std::string mp3 = tone_file("r.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 20000);
    const std::string appendable = tone_file("a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1000);
    const std::string written = path("w.flac");
    const std::string marked = path("m.wav");
    const std::string raw = path("r.raw");
    {
        // 1000 frames of 16-bit stereo samples, with no header.
        FILE* copy = std::fopen(raw.c_str(), "wb");
        ASSERT_NE(copy, nullptr);
        const std::vector<char> bytes(4000, 1);
        std::fwrite(bytes.data(), 1, bytes.size(), copy);
        std::fclose(copy);
    }
    // A headerless file says nothing of its format, rate or channels, so sfopen gets them from
    // this struct.
    const auto layout = [] {
        return test_host::struct_of(
            { { "format", text("raw-int16") }, { "rate", test_host::scalar(8000) }, { "channels", test_host::scalar(2) } });
    };
    const auto markers = [] {
        return test_host::struct_of(
            { { "cues", test_host::struct_of({ { "frame", test_host::double_matrix(2, 1, { 1, 3 }) },
                                               { "label", test_host::text_matrix(2, 1, { "A", "" }) } }) },
              { "channel_map", test_host::text_matrix(2, 1, { "left", "right" }) } });
    };
    // Three frames of two channels, stored by column: the first three values are the first
    // channel, the negated ones the second.
    const Variable block = test_host::double_matrix(3, 2, { 0.1, 0.2, 0.3, -0.1, -0.2, -0.3 });
    struct Case {
        std::string what;
        int row;
        // A function rather than ready inputs, because each round closes all handles and the next
        // one needs a new one.
        std::function<std::vector<Variable>()> inputs;  // may open the handle it needs
        int outputs;
        std::string openFailure;  // "" where every failure is a memory failure
    };
    // Makes a function that opens the file and seeks to the given frame. The open and the seek are
    // complete before the call under test is prepared, so the injected failure does not hit them.
    const auto reading = [](const std::string& file, double at) {
        return [file, at] {
            const Variable handle = open({ text(file) });
            call(SFSEEK, { handle, test_host::scalar(at) });
            return handle;
        };
    };
    const std::vector<Case> cases = {
        { "h = sfopen(f)", SFOPEN, [wav] { return std::vector<Variable>{ text(wav) }; }, 1, "" },
        { "h = sfopen(f, \"a\")", SFOPEN, [appendable] { return std::vector<Variable>{ text(appendable), text("a") }; }, 1, "" },
        { "h = sfopen(f, \"w\", 8000, 2, \"flac-int16\", texts)", SFOPEN,
          [written] {
              return std::vector<Variable>{ text(written), text("w"), test_host::scalar(8000), test_host::scalar(2),
                                            text("flac-int16"), test_host::struct_of({ { "title", text("T") } }) };
          },
          1, "" },
        { "h = sfopen(f, \"r\", layout)", SFOPEN,
          [raw, layout] { return std::vector<Variable>{ text(raw), text("r"), layout() }; }, 1, "" },
        { "h = sfopen(f, \"w\", 8000, 2, \"wavx-int16\", markers)", SFOPEN,
          [marked, markers] {
              return std::vector<Variable>{ text(marked), text("w"), test_host::scalar(8000), test_host::scalar(2),
                                            text("wavx-int16"), markers() };
          },
          1, "" },
        { "y = sfread(h, 300) of a raw file", SFREAD,
          [raw, layout] {
              const Variable handle = open({ text(raw), text("r"), layout() });
              // Frame 100, as in the other sfread cases: the check after a failed sfread expects
              // sftell to answer 100.
              call(SFSEEK, { handle, test_host::scalar(100) });
              return std::vector<Variable>{ handle, test_host::scalar(300) };
          },
          1, "" },
        { "y = sfread(h, 5000) of a WAV file", SFREAD, [reading, wav] { return std::vector<Variable>{ reading(wav, 100)(), test_host::scalar(5000) }; }, 1, "" },
        { "[y, r, f] = sfread(h, 5000, \"int16\") of an MP3 file, back", SFREAD,
          [reading, mp3] { return std::vector<Variable>{ reading(mp3, 100)(), test_host::scalar(5000), text("int16") }; }, 3, "" },
        { "sfwrite(h, y)", SFWRITE,
          [written, block] {
              return std::vector<Variable>{ open({ text(written), text("w"), test_host::scalar(8000), test_host::scalar(2) }), block };
          },
          1, "" },
        { "info = sfinfo(h)", SFINFO, [reading, wav] { return std::vector<Variable>{ reading(wav, 7)() }; }, 1, "" },
        { "p = sftell(h)", SFTELL, [reading, wav] { return std::vector<Variable>{ reading(wav, 7)() }; }, 1, "" },
        { "sfseek(h, 9)", SFSEEK, [reading, wav] { return std::vector<Variable>{ reading(wav, 7)(), test_host::scalar(9) }; }, 1, "" },
        { "sfclose(h)", SFCLOSE, [reading, wav] { return std::vector<Variable>{ reading(wav, 7)() }; }, 1, "" },
        { "sfclose(\"all\")", SFCLOSE, [reading, wav] { reading(wav, 7)(); return std::vector<Variable>{ text("all") }; }, 1, "" },
    };
    // Names under which the host counts its operations and makes them fail. One that a command
    // does not use ends its loop at k = 1.
    const char* const refusals[] = {
        "getAllocatedSingleString", "getAllocatedSingleWideString", "wide_string_to_UTF8", "expandPathVariableW",
        "getVarAddressFromPosition", "allocMatrixOfDouble", "allocMatrixOfInteger16", "createMatrixOfDouble",
        "createSingleString", "createMList", "createMatrixOfStringInList", "createMatrixOfDoubleInList",
        "scilab_createStructMatrix2d", "scilab_createDouble", "scilab_createString", "scilab_addField",
        "returnArguments",
    };
    for (const Case& c : cases) {
        int failures = 0;
        {
            const std::string operation = "heap";
            // Round k makes the k-th allocation fail. A command that makes five fails in rounds 1
            // to 5; in round 6 only five are counted, so nothing failed and the loop ends.
            for (int k = 1;; ++k) {
                SCOPED_TRACE(c.what + ", allocation " + std::to_string(k) + " failing");
                std::vector<Variable> inputs = c.inputs();
                test_host::prepare(inputs, c.outputs);
                // Armed after prepare and just before the call, so that only the command's own
                // allocations are counted.
                host.failing[operation] = k;
                test_host::call_row(c.row);
                if (host.calls[operation] < k) {
                    EXPECT_TRUE(host.errors.empty());
                    close_all();
                    break;
                }
                ++failures;
                // Only the copy a read keeps for seeks back may fail unseen:
                // the next seek back decodes again.
                if (host.errors.empty() && c.row == SFREAD) {
                    close_all();
                    continue;
                }
                // Fatal, because the next line reads errors[0].
                ASSERT_EQ(host.errors.size(), 1u);
                EXPECT_EQ(host.errors[0], std::string(COMMAND_TABLE[c.row - 1].name) + ": No more memory.\n");
                EXPECT_EQ(host.returnArgumentsCalls, 0);
                // The handle read from stands where it stood.
                if (c.row == SFREAD || c.row == SFTELL || c.row == SFSEEK) {
                    call(SFTELL, { inputs[0] });
                    // The positions set by the cases: 100 for sfread, 7 for sftell and sfseek. A
                    // failed sfseek to 9 must therefore still answer 7.
                    EXPECT_EQ(host.created.at(host.outputSlots[1]).real.at(0), c.row == SFREAD ? 100 : 7);
                }
                // While a handle is open, blocks a failed call left are counted as the handle's.
                // Closing all of them in each round brings such blocks to light.
                close_all();
            }
        }
        for (const char* operation : refusals) {
            for (int k = 1;; ++k) {
                SCOPED_TRACE(c.what + ", " + operation + " call " + std::to_string(k) + " refused");
                std::vector<Variable> inputs = c.inputs();
                test_host::prepare(inputs, c.outputs);
                host.failing[operation] = k;
                test_host::call_row(c.row);
                if (host.calls[operation] < k) {
                    close_all();
                    break;
                }
                ++failures;
                // When returnArguments itself is refused it has already been called, so neither
                // check below is made for it.
                if (std::string(operation) != "returnArguments") {
                    // A refusal may show as a raised error or as a printed one; either will do.
                    EXPECT_FALSE(host.errors.empty() && host.printedErrors.empty());
                    EXPECT_EQ(host.returnArgumentsCalls, 0);
                }
                close_all();
            }
        }
        // A case in which no failure was ever reached would otherwise pass without having tested
        // anything.
        EXPECT_GT(failures, 0) << c.what;
        close_all();
    }
    EXPECT_EQ(open_handle_count(), 0);
}
