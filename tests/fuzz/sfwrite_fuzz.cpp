// sfwrite on arbitrary samples, in any format name of the tables, at any
// rate, then sfread of what it wrote, both through the test host. The first
// bytes choose the format, the channel count, the rate and the sample type;
// the rest are the samples as raw doubles (NaN, infinities and huge values
// included), int16 or int32.
// Whatever they are: no crash, nothing left held, one report or a file that
// reads back with the channels written.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "formats/format_names.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_file.h"
#include "tests/host/sound_io.h"
#include "gateway/command_table.h"
#include "tests/host/test_host.h"

using test_host::host;

namespace {

constexpr int SFREAD_ROW = command_row("sfread");
constexpr int SFWRITE_ROW = command_row("sfwrite");
constexpr std::size_t HEADER_BYTES = 4;
constexpr int LARGEST_CHANNEL_COUNT = 8;
const double RATES[] = { 8000, 44100, 1, 0.5, 2147483647.0, 96000, 11025, 3 };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < HEADER_BYTES) {
        return 0;
    }
    const FormatNameRow& major = MAJOR_FORMATS[data[0] % std::size(MAJOR_FORMATS)];
    const FormatNameRow& subtype = SUBTYPE_FORMATS[data[1] % std::size(SUBTYPE_FORMATS)];
    const int channels = 1 + data[2] % LARGEST_CHANNEL_COUNT;
    const double rate = RATES[data[3] % std::size(RATES)];
    const std::string format = std::string(major.name) + "-" + subtype.name;

    // Bits 3 and 4 of the rate byte: doubles (0 and 3, so the inputs saved
    // before integers were written keep their meaning), int16 or int32.
    const int sampleKind = (data[3] >> 3) & 3;
    const std::size_t sampleBytes = sampleKind == 1 ? sizeof(short) : sampleKind == 2 ? sizeof(int) : sizeof(double);
    const std::size_t sampleCount = (size - HEADER_BYTES) / sampleBytes;
    const int frames = static_cast<int>(sampleCount / static_cast<std::size_t>(channels));
    if (frames < channels) {
        return 0;  // refused as a row vector before anything is written
    }
    const std::size_t count = static_cast<std::size_t>(frames * channels);
    test_host::Variable samples;
    if (sampleKind == 1) {
        std::vector<short> values(count);
        std::memcpy(values.data(), data + HEADER_BYTES, count * sampleBytes);
        samples = test_host::int16_matrix(frames, channels, std::move(values));
    } else if (sampleKind == 2) {
        std::vector<int> values(count);
        std::memcpy(values.data(), data + HEADER_BYTES, count * sampleBytes);
        samples = test_host::int32_matrix(frames, channels, std::move(values));
    } else {
        std::vector<double> values(count);
        std::memcpy(values.data(), data + HEADER_BYTES, count * sampleBytes);
        samples = test_host::double_matrix(frames, channels, std::move(values));
    }

    const std::string& file = fuzz_file::holding(nullptr, 0);
    test_host::prepare({ test_host::text(file), samples, test_host::scalar(rate), test_host::text(format) }, 1);
    sound_io::reset();
    test_host::call_row(SFWRITE_ROW);
    FUZZ_CHECK(test_host::take_what_calls_left_held().empty());
    FUZZ_CHECK(host.errors.size() <= 1);
    if (!host.errors.empty()) {
        return 0;
    }

    test_host::prepare({ test_host::text(file) }, 3);
    sound_io::reset();
    test_host::call_row(SFREAD_ROW);
    FUZZ_CHECK(test_host::take_what_calls_left_held().empty());
    FUZZ_CHECK(host.errors.size() <= 1);
    // The frame count is libsndfile's affair: codecs pad their last block,
    // and 8-bit PVF at a one-digit rate reads back one frame short
    // (corpus: pvf-int8-at-3-hz). The channels never change, except in a
    // headerless raw file, which libsndfile may take for another format.
    if (host.errors.empty() && major.code != SF_FORMAT_RAW) {
        FUZZ_CHECK(host.created.at(2).columns == channels);
    }
    return 0;
}
