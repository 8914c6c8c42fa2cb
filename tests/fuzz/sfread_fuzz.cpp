// sfread on arbitrary file contents, through the test host as Scilab would
// call it. Whatever the bytes: no crash, nothing left held, one report or
// the full answer; rows the file did not deliver hold zeros, and the matrix
// has the announced size.

#include <sndfile.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "formats/format_names.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_file.h"
#include "tests/host/sound_io.h"
#include "gateway/command_table.h"
#include "sound/reader.h"
#include "tests/host/test_host.h"

using test_host::host;

namespace {

constexpr int SFREAD_ROW = command_row("sfread");
// The test host makes every matrix it is asked for; inputs that announce a
// larger one (a few bytes can announce gigabytes) are only opened.
constexpr long long LARGEST_MATRIX_ELEMENTS = 1 << 24;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& file = fuzz_file::holding(data, size);

    // A count the file can fill is trusted and made at once: the large ones
    // are only opened. One it cannot fill is read as far as it delivers.
    SF_INFO announced{};
    bool trusted = true;
    {
        SoundReader probe;
        OpenReason ignored;
        if (open_sound_reader(SoundSource{ file.c_str() }, &probe, &ignored) == Status::Done) {
            announced = probe.info;
            trusted = probe.countTrusted;
            if (trusted && announced.frames <= INT_MAX && announced.channels > 0 &&
                announced.frames > LARGEST_MATRIX_ELEMENTS / announced.channels) {
                return 0;
            }
        }
    }

    test_host::prepare({ test_host::text(file) }, 3);
    sound_io::reset();
    test_host::call_row(SFREAD_ROW);
    FUZZ_CHECK(test_host::take_what_calls_left_held().empty());

    if (!host.errors.empty()) {
        FUZZ_CHECK(host.errors.size() == 1);
        FUZZ_CHECK(host.returnArgumentsCalls == 0);
        return 0;
    }
    FUZZ_CHECK(host.returnArgumentsCalls == 1);
    const test_host::Variable& samples = host.created.at(2);
    FUZZ_CHECK(samples.columns == announced.channels);
    FUZZ_CHECK(trusted ? samples.rows == announced.frames : samples.rows <= announced.frames);
    FUZZ_CHECK(host.created.at(3).real.at(0) == announced.samplerate);
    char* name = format_code_to_name(announced.format);
    FUZZ_CHECK(host.created.at(4).texts.at(0) == name);
    std::free(name);

    // Frames libsndfile delivered, as many as fit; the rows below are zeros.
    const sf_count_t delivered = std::accumulate(sound_io::plan.readResults.begin(), sound_io::plan.readResults.end(),
                                                 static_cast<sf_count_t>(0));
    const std::size_t rows = static_cast<std::size_t>(samples.rows);
    const std::size_t filled = delivered < samples.rows ? static_cast<std::size_t>(delivered) : rows;
    for (std::size_t c = 0; c < static_cast<std::size_t>(samples.columns); ++c) {
        for (std::size_t r = filled; r < rows; ++r) {
            FUZZ_CHECK(samples.real[c * rows + r] == 0.0);
        }
    }

    // Samples that decode to fractions read as int16 as the doubles scaled,
    // whatever values the bytes make (NaN, infinities, far past full scale).
    if (!decodes_to_fractions(announced.format) || !trusted) {
        return 0;
    }
    const std::vector<double> doubles = samples.real;
    test_host::prepare({ test_host::text(file), test_host::double_matrix(0, 0, {}), test_host::text("int16") }, 1);
    test_host::call_row(SFREAD_ROW);
    FUZZ_CHECK(test_host::take_what_calls_left_held().empty());
    FUZZ_CHECK(host.errors.empty());
    const test_host::Variable& integers = host.created.at(4);
    FUZZ_CHECK(integers.int16s.size() == doubles.size());
    for (std::size_t i = 0; i < doubles.size(); ++i) {
        const double x = doubles[i];
        const double y = std::isnan(x) ? 0.0 : std::min(32767.0, std::max(-32768.0, std::round(x * 32768.0)));
        FUZZ_CHECK(integers.int16s[i] == static_cast<short>(y));
    }
    return 0;
}
