// sfwrite(file, data [, rate [, format]]): writes a frames-by-channels matrix
// to a new sound file, interleaved block by block. No value is returned.

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/format_names.h"
#include "gateway/command_table.h"
#include "sound/block_frames.h"

extern "C" {
#include "charEncoding.h"
}

namespace {

constexpr double DEFAULT_SAMPLE_RATE = 44100.0;
constexpr const char* DEFAULT_FORMAT = "wav-int16";
constexpr std::size_t REASON_SIZE = 512;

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
        std::snprintf(shown, size, "%.0f", std::trunc(rate));
    }
}

void copy_reason(SNDFILE* handle, char* reason)
{
    std::snprintf(reason, REASON_SIZE, "%s", sf_strerror(handle));
}

}  // namespace

extern "C" int sci_sfwrite(char* commandName, int /*nameLength*/)
{
    if (!checkOutputArgument(pvApiCtx, 1, 1) || !checkInputArgument(pvApiCtx, 2, 4)) {
        return 0;
    }

    int* address = nullptr;
    SciErr record;

    // Argument 4: the format name.
    char* formatCopy = nullptr;
    if (*getNbInputArgument(pvApiCtx) > 3) {
        record = getVarAddressFromPosition(pvApiCtx, 4, &address);
        if (record.iErr) {
            printError(&record, 0);
            Scierror(999, gettext("%s: Can not read input argument #%d.\n"), commandName, 4);
            return 0;
        }
        if (!isScalar(pvApiCtx, address)) {
            Scierror(999, gettext("%s: Wrong size for input argument #%d: A string expected.\n"), commandName, 4);
            return 0;
        }
        if (!isStringType(pvApiCtx, address)) {
            Scierror(999, gettext("%s: Wrong type for input argument #%d: A string expected.\n"), commandName, 4);
            return 0;
        }
        char* hostText = nullptr;
        if (getAllocatedSingleString(pvApiCtx, address, &hostText) != 0 || hostText == nullptr) {
            freeAllocatedSingleString(hostText);
            Scierror(999, gettext("%s: No more memory.\n"), commandName);
            return 0;
        }
        formatCopy = strdup(hostText);
        freeAllocatedSingleString(hostText);
    } else {
        formatCopy = strdup(DEFAULT_FORMAT);
    }
    if (formatCopy == nullptr) {
        Scierror(999, gettext("%s: No more memory.\n"), commandName);
        return 0;
    }

    // Argument 3: the sample rate.
    double rate = DEFAULT_SAMPLE_RATE;
    if (*getNbInputArgument(pvApiCtx) > 2) {
        record = getVarAddressFromPosition(pvApiCtx, 3, &address);
        if (record.iErr) {
            std::free(formatCopy);
            printError(&record, 0);
            Scierror(999, gettext("%s: Can not read input argument #%d.\n"), commandName, 3);
            return 0;
        }
        if (!isScalar(pvApiCtx, address)) {
            std::free(formatCopy);
            Scierror(999, gettext("%s: Wrong size for input argument #%d: A scalar expected.\n"), commandName, 3);
            return 0;
        }
        if (!isDoubleType(pvApiCtx, address) || isVarComplex(pvApiCtx, address)) {
            std::free(formatCopy);
            Scierror(999, gettext("%s: Wrong type for input argument #%d: A double expected.\n"), commandName, 3);
            return 0;
        }
        if (getScalarDouble(pvApiCtx, address, &rate) != 0) {
            std::free(formatCopy);
            Scierror(999, gettext("%s: Can not read input argument #%d.\n"), commandName, 3);
            return 0;
        }
    }

    // Argument 2: the samples, rows = frames, columns = channels.
    record = getVarAddressFromPosition(pvApiCtx, 2, &address);
    if (record.iErr) {
        std::free(formatCopy);
        printError(&record, 0);
        Scierror(999, gettext("%s: Can not read input argument #%d.\n"), commandName, 2);
        return 0;
    }
    if (!isDoubleType(pvApiCtx, address) || isVarComplex(pvApiCtx, address)) {
        std::free(formatCopy);
        Scierror(999, gettext("%s: Wrong type for input argument #%d: A double expected.\n"), commandName, 2);
        return 0;
    }
    int rows = 0;
    int columns = 0;
    double* samples = nullptr;
    record = getMatrixOfDouble(pvApiCtx, address, &rows, &columns, &samples);
    if (record.iErr) {
        std::free(formatCopy);
        printError(&record, 0);
        Scierror(999, gettext("%s: Can not read input argument #%d.\n"), commandName, 2);
        return 0;
    }
    if (rows < columns) {
        std::free(formatCopy);
        Scierror(999,
                 gettext("%s: Wrong value for input argument #%d:\nAudio data should have one column per channel, "
                         "but supplied data has %d rows and %d columns.\n"),
                 commandName, 2, rows, columns);
        return 0;
    }

    // Argument 1: the file name, kept as the UTF-8 bytes the file system takes.
    record = getVarAddressFromPosition(pvApiCtx, 1, &address);
    if (record.iErr) {
        std::free(formatCopy);
        printError(&record, 0);
        Scierror(999, gettext("%s: Can not read input argument #%d.\n"), commandName, 1);
        return 0;
    }
    if (!isScalar(pvApiCtx, address)) {
        std::free(formatCopy);
        Scierror(999, gettext("%s: Wrong size for input argument #%d: A string expected.\n"), commandName, 1);
        return 0;
    }
    if (!isStringType(pvApiCtx, address)) {
        std::free(formatCopy);
        Scierror(999, gettext("%s: Wrong type for input argument #%d: A string expected.\n"), commandName, 1);
        return 0;
    }
    wchar_t* hostPath = nullptr;
    if (getAllocatedSingleWideString(pvApiCtx, address, &hostPath) != 0 || hostPath == nullptr) {
        freeAllocatedSingleWideString(hostPath);
        std::free(formatCopy);
        Scierror(999, gettext("%s: No more memory.\n"), commandName);
        return 0;
    }
    char* pathCopy = wide_string_to_UTF8(hostPath);
    freeAllocatedSingleWideString(hostPath);
    if (pathCopy == nullptr) {
        std::free(formatCopy);
        Scierror(999, gettext("%s: No more memory.\n"), commandName);
        return 0;
    }

    // The format, then the rate; a refused one creates no file.
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.format = format_name_to_code(formatCopy);
    if (info.format == 0) {
        std::free(pathCopy);
        Scierror(999, gettext("%s: Wrong value for input argument #%d: Bad format %s.\n"), commandName, 4, formatCopy);
        std::free(formatCopy);
        return 0;
    }
    std::free(formatCopy);

    int truncatedRate = 0;
    const RateJudgement judgement = judge_rate(rate, &truncatedRate);
    if (judgement != RateJudgement::Accepted) {
        std::free(pathCopy);
        if (judgement == RateJudgement::BelowOne) {
            Scierror(999, gettext("%s: Wrong value for input argument #%d: Bad sample rate : %d.\n"), commandName, 3,
                     truncatedRate);
        } else {
            // The same report, with the value as text where no int can show it.
            char shown[64];
            show_rate(rate, shown, sizeof shown);
            Scierror(999, gettext("%s: Wrong value for input argument #%d: Bad sample rate : %s.\n"), commandName, 3,
                     shown);
        }
        return 0;
    }
    info.samplerate = truncatedRate;
    info.channels = columns;

    SNDFILE* handle = sf_open(pathCopy, SFM_WRITE, &info);
    std::free(pathCopy);
    if (handle == nullptr) {
        Scierror(999, gettext("%s: Couldn't open file: %s"), commandName, sf_strerror(nullptr));
        return 0;
    }

    const std::size_t channels = static_cast<std::size_t>(columns);
    double* block = static_cast<double*>(std::malloc(BLOCK_FRAMES * channels * sizeof(double)));
    if (block == nullptr) {
        sf_close(handle);
        Scierror(999, gettext("%s: No more memory.\n"), commandName);
        return 0;
    }
    sf_command(handle, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    // Values beyond full scale saturate instead of wrapping around; integer
    // samples read by sfread then come back bit for bit.
    sf_command(handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);

    // The write loop; a write that libsndfile does not complete ends it.
    const std::size_t rowCount = static_cast<std::size_t>(rows);
    int written = 0;
    int n = 0;
    bool complete = true;
    do {
        n = static_cast<long long>(written) + BLOCK_FRAMES <= rows ? BLOCK_FRAMES : rows - written;
        const std::size_t first = static_cast<std::size_t>(written);
        for (std::size_t c = 0; c < channels; ++c) {
            const double* column = samples + c * rowCount + first;
            double* target = block + c;
            for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) {
                target[k * channels] = column[k];
            }
        }
        if (n > 0 && sf_writef_double(handle, block, n) != n) {
            complete = false;
            break;
        }
        written += n;
    } while (n > 0 && written < rows);

    char reason[REASON_SIZE] = "";
    // Some encoders report a failure only after the last block.
    if (!complete || sf_error(handle) != SF_ERR_NO_ERROR) {
        complete = false;
        copy_reason(handle, reason);
    }
    std::free(block);
    const int closed = sf_close(handle);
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
