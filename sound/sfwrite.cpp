// sfwrite(file, data [, rate [, format]]): writes a frames-by-channels matrix
// to a new sound file, interleaved block by block. No value is returned.

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/format_names.h"
#include "gateway/command_table.h"
#include "gateway/host_text.h"
#include "gateway/owned.h"
#include "sound/block_frames.h"

extern "C" {
#include "charEncoding.h"
}

namespace {

constexpr double DEFAULT_SAMPLE_RATE = 44100.0;
constexpr const char* DEFAULT_FORMAT = "wav-int16";
constexpr std::size_t REASON_SIZE = 512;
constexpr const char* SHORT_WRITE_REASON = "Error : libsndfile wrote fewer frames than it was given.";

enum class RateJudgement { Accepted, BelowOne, NoInt };

// A rate the file can take: a number whose truncation toward zero is a 32-bit
// signed int of at least 1. NoInt: not a number, infinite, or truncated
// outside the 32-bit range; no conversion is made then.
RateJudgement judge_rate(double rate, int* truncated)
{
    if (!std::isfinite(rate)) {
        return RateJudgement::NoInt;
    }
    const double whole = std::trunc(rate);
    if (whole < static_cast<double>(INT32_MIN) || whole > static_cast<double>(INT32_MAX)) {
        return RateJudgement::NoInt;
    }
    *truncated = static_cast<int>(whole);
    return *truncated >= 1 ? RateJudgement::Accepted : RateJudgement::BelowOne;
}

// The value the bad-rate report shows for a rate without a 32-bit truncation.
void show_rate(double rate, char* shown, std::size_t size)
{
    if (std::isnan(rate)) {
        std::snprintf(shown, size, "Nan");
    } else if (std::isinf(rate)) {
        std::snprintf(shown, size, rate > 0 ? "Inf" : "-Inf");
    } else {
        // Whole digits only while they fit; beyond that the exponent form,
        // so that the report never shows a cut-off number.
        std::snprintf(shown, size, "%.15g", std::trunc(rate));
    }
}

// The variable at an input position. On failure the host's record is shown,
// then the command's own report.
bool locate_argument(char* commandName, int position, int** address)
{
    SciErr record = getVarAddressFromPosition(pvApiCtx, position, address);
    if (record.iErr) {
        printError(&record, 0);
        Scierror(999, gettext("%s: Can not read input argument #%d.\n"), commandName, position);
        return false;
    }
    return true;
}

// One text: the size is judged before the type.
bool is_single_string(char* commandName, int position, int* address)
{
    if (!isScalar(pvApiCtx, address)) {
        Scierror(999, gettext("%s: Wrong size for input argument #%d: A string expected.\n"), commandName, position);
        return false;
    }
    if (!isStringType(pvApiCtx, address)) {
        Scierror(999, gettext("%s: Wrong type for input argument #%d: A string expected.\n"), commandName, position);
        return false;
    }
    return true;
}

bool is_real_double(char* commandName, int position, int* address)
{
    if (!isDoubleType(pvApiCtx, address) || isVarComplex(pvApiCtx, address)) {
        Scierror(999, gettext("%s: Wrong type for input argument #%d: A double expected.\n"), commandName, position);
        return false;
    }
    return true;
}

// libsndfile empties the file before it judges the format, so a combination
// it refuses would destroy an existing file. The same open on a sink that
// keeps nothing gives libsndfile's verdict, and its reason, first.
struct DiscardingSink {
    sf_count_t position = 0;
    sf_count_t length = 0;
};

sf_count_t sink_length(void* sink)
{
    return static_cast<DiscardingSink*>(sink)->length;
}

sf_count_t sink_seek(sf_count_t offset, int whence, void* sink)
{
    DiscardingSink& s = *static_cast<DiscardingSink*>(sink);
    const sf_count_t base = whence == SEEK_CUR ? s.position : whence == SEEK_END ? s.length : 0;
    if (offset < -base) {
        return -1;
    }
    s.position = base + offset;
    return s.position;
}

sf_count_t sink_read(void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t sink_write(const void*, sf_count_t count, void* sink)
{
    DiscardingSink& s = *static_cast<DiscardingSink*>(sink);
    s.position += count;
    if (s.position > s.length) {
        s.length = s.position;
    }
    return count;
}

sf_count_t sink_tell(void* sink)
{
    return static_cast<DiscardingSink*>(sink)->position;
}

bool libsndfile_accepts(const SF_INFO& info)
{
    SF_VIRTUAL_IO io = { sink_length, sink_seek, sink_read, sink_write, sink_tell };
    DiscardingSink sink;
    SF_INFO trial = info;
    return SoundFile(sf_open_virtual(&io, SFM_WRITE, &trial, &sink)) != nullptr;
}

// libsndfile's mu-law and A-law encoders look the scaled sample up in a
// table and ignore clipping: a value past full scale, or NaN, reads outside
// the table, and a large one (1e10) crashes the process. Those two are
// saturated here, as clipping does for every other subtype; NaN becomes
// negative full scale, as libsndfile's integer subtypes store it.
bool needs_saturating(int format)
{
    const int subtype = format & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_ULAW || subtype == SF_FORMAT_ALAW;
}

// Interleaves the column-major samples block by block into libsndfile's
// writes, saturated at full scale when asked. False when a write falls
// short: the loop ends there.
bool write_samples(SNDFILE* handle, double* block, const double* samples, int rows, int columns, bool saturate)
{
    const std::size_t channels = static_cast<std::size_t>(columns);
    const std::size_t rowCount = static_cast<std::size_t>(rows);
    int written = 0;
    int n = 0;
    do {
        n = static_cast<long long>(written) + BLOCK_FRAMES <= rows ? BLOCK_FRAMES : rows - written;
        const std::size_t first = static_cast<std::size_t>(written);
        for (std::size_t c = 0; c < channels; ++c) {
            const double* column = samples + c * rowCount + first;
            double* target = block + c;
            if (saturate) {
                for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) {
                    target[k * channels] = std::isnan(column[k]) ? -1.0 : std::clamp(column[k], -1.0, 1.0);
                }
            } else {
                for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) {
                    target[k * channels] = column[k];
                }
            }
        }
        if (n > 0 && sf_writef_double(handle, block, n) != n) {
            return false;
        }
        written += n;
    } while (n > 0 && written < rows);
    return true;
}

}  // namespace

extern "C" int sci_sfwrite(char* commandName, int /*nameLength*/)
{
    if (!checkOutputArgument(pvApiCtx, 1, 1) || !checkInputArgument(pvApiCtx, 2, 4)) {
        return 0;
    }
    int* address = nullptr;

    // Argument 4: the format name.
    HeapText formatCopy;
    if (*getNbInputArgument(pvApiCtx) > 3) {
        if (!locate_argument(commandName, 4, &address) || !is_single_string(commandName, 4, address)) {
            return 0;
        }
        char* text = nullptr;
        const int fetched = getAllocatedSingleString(pvApiCtx, address, &text);
        HostText hostText(text);
        if (fetched != 0 || !hostText) {
            Scierror(999, gettext("%s: No more memory.\n"), commandName);
            return 0;
        }
        formatCopy.reset(strdup(hostText.get()));
    } else {
        formatCopy.reset(strdup(DEFAULT_FORMAT));
    }
    if (!formatCopy) {
        Scierror(999, gettext("%s: No more memory.\n"), commandName);
        return 0;
    }

    // Argument 3: the sample rate.
    double rate = DEFAULT_SAMPLE_RATE;
    if (*getNbInputArgument(pvApiCtx) > 2) {
        if (!locate_argument(commandName, 3, &address)) {
            return 0;
        }
        if (!isScalar(pvApiCtx, address)) {
            Scierror(999, gettext("%s: Wrong size for input argument #%d: A scalar expected.\n"), commandName, 3);
            return 0;
        }
        if (!is_real_double(commandName, 3, address)) {
            return 0;
        }
        if (getScalarDouble(pvApiCtx, address, &rate) != 0) {
            Scierror(999, gettext("%s: Can not read input argument #%d.\n"), commandName, 3);
            return 0;
        }
    }

    // Argument 2: the samples, rows = frames, columns = channels.
    if (!locate_argument(commandName, 2, &address) || !is_real_double(commandName, 2, address)) {
        return 0;
    }
    int rows = 0;
    int columns = 0;
    double* samples = nullptr;
    SciErr record = getMatrixOfDouble(pvApiCtx, address, &rows, &columns, &samples);
    if (record.iErr) {
        printError(&record, 0);
        Scierror(999, gettext("%s: Can not read input argument #%d.\n"), commandName, 2);
        return 0;
    }
    if (rows < columns) {
        Scierror(999,
                 gettext("%s: Wrong value for input argument #%d:\nAudio data should have one column per channel, "
                         "but supplied data has %d rows and %d columns.\n"),
                 commandName, 2, rows, columns);
        return 0;
    }

    // Argument 1: the file name, kept as the UTF-8 bytes the file system takes.
    if (!locate_argument(commandName, 1, &address) || !is_single_string(commandName, 1, address)) {
        return 0;
    }
    HeapText pathCopy;
    {
        wchar_t* text = nullptr;
        const int fetched = getAllocatedSingleWideString(pvApiCtx, address, &text);
        HostWideText hostPath(text);
        if (fetched != 0 || !hostPath) {
            Scierror(999, gettext("%s: No more memory.\n"), commandName);
            return 0;
        }
        pathCopy.reset(wide_string_to_UTF8(hostPath.get()));
    }
    if (!pathCopy) {
        Scierror(999, gettext("%s: No more memory.\n"), commandName);
        return 0;
    }

    // The format, then the rate; a refused one creates no file.
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.format = format_name_to_code(formatCopy.get());
    if (info.format == 0) {
        pathCopy.reset();
        Scierror(999, gettext("%s: Wrong value for input argument #%d: Bad format %s.\n"), commandName, 4,
                 formatCopy.get());
        return 0;
    }
    formatCopy.reset();

    int truncatedRate = 0;
    const RateJudgement judgement = judge_rate(rate, &truncatedRate);
    if (judgement == RateJudgement::BelowOne) {
        Scierror(999, gettext("%s: Wrong value for input argument #%d: Bad sample rate : %d.\n"), commandName, 3,
                 truncatedRate);
        return 0;
    }
    if (judgement == RateJudgement::NoInt) {
        // The same report, with the value as text where no int can show it.
        char shown[64];
        show_rate(rate, shown, sizeof shown);
        Scierror(999, gettext("%s: Wrong value for input argument #%d: Bad sample rate : %s.\n"), commandName, 3,
                 shown);
        return 0;
    }
    info.samplerate = truncatedRate;
    info.channels = columns;

    SoundFile file(libsndfile_accepts(info) ? sf_open(pathCopy.get(), SFM_WRITE, &info) : nullptr);
    pathCopy.reset();
    if (!file) {
        Scierror(999, gettext("%s: Couldn't open file: %s"), commandName, sf_strerror(nullptr));
        return 0;
    }

    const std::size_t channels = static_cast<std::size_t>(columns);
    HeapBlock<double> block(static_cast<double*>(std::malloc(BLOCK_FRAMES * channels * sizeof(double))));
    if (!block) {
        file.reset();
        Scierror(999, gettext("%s: No more memory.\n"), commandName);
        return 0;
    }
    sf_command(file.get(), SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    // Values beyond full scale saturate instead of wrapping around; integer
    // samples read by sfread then come back bit for bit.
    sf_command(file.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);

    bool complete = write_samples(file.get(), block.get(), samples, rows, columns, needs_saturating(info.format));
    block.reset();

    // Some encoders report a failure only after the last block; the reason
    // belongs to the handle, so it is copied before the close.
    char reason[REASON_SIZE] = "";
    const bool libsndfileReported = sf_error(file.get()) != SF_ERR_NO_ERROR;
    if (!complete || libsndfileReported) {
        complete = false;
        // An encoder may stop short without telling why (FLAC on a NaN
        // sample): its "No Error." would read as a success.
        std::snprintf(reason, sizeof reason, "%s",
                      libsndfileReported ? sf_strerror(file.get()) : SHORT_WRITE_REASON);
    }
    const int closed = sf_close(file.release());
    if (complete && closed != 0) {
        complete = false;
        std::snprintf(reason, sizeof reason, "%s", sf_error_number(closed));
    }
    if (!complete) {
        Scierror(999, gettext("%s: Couldn't write file: %s\n"), commandName, reason);
        return 0;
    }

    *assignOutputVariable(pvApiCtx, 1) = 0;
    returnArguments(pvApiCtx);
    return 0;
}
