#include "sound/writer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "gateway/owned.h"
#include "sound/block_frames.h"

namespace {

constexpr const char* SHORT_WRITE_REASON = "Error : libsndfile wrote fewer frames than it was given.";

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

void set_reason(Reason* reason, const char* text)
{
    std::snprintf(reason->text, sizeof reason->text, "%s", text);
}

}  // namespace

Status judge_rate(double rate, int* truncated)
{
    if (!std::isfinite(rate)) {
        return Status::RateNotInt;
    }
    const double whole = std::trunc(rate);
    if (whole < static_cast<double>(INT32_MIN) || whole > static_cast<double>(INT32_MAX)) {
        return Status::RateNotInt;
    }
    *truncated = static_cast<int>(whole);
    return *truncated >= 1 ? Status::Done : Status::RateBelowOne;
}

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

bool libsndfile_accepts(const SF_INFO& info)
{
    SF_VIRTUAL_IO io = { sink_length, sink_seek, sink_read, sink_write, sink_tell };
    DiscardingSink sink;
    SF_INFO trial = info;
    return SoundFile(sf_open_virtual(&io, SFM_WRITE, &trial, &sink)) != nullptr;
}

Status write_sound_file(const char* path, SF_INFO* info, const double* samples, int rows, Reason* reason)
{
    SoundFile file(libsndfile_accepts(*info) ? sf_open(path, SFM_WRITE, info) : nullptr);
    if (!file) {
        set_reason(reason, sf_strerror(nullptr));
        return Status::OpenFailed;
    }

    const std::size_t channels = static_cast<std::size_t>(info->channels);
    HeapBlock<double> block(static_cast<double*>(std::malloc(BLOCK_FRAMES * channels * sizeof(double))));
    if (!block) {
        return Status::NoMemory;
    }
    sf_command(file.get(), SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    // Values beyond full scale saturate instead of wrapping around; integer
    // samples read by sfread then come back bit for bit.
    sf_command(file.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);

    bool complete = write_samples(file.get(), block.get(), samples, rows, info->channels,
                                  needs_saturating(info->format));
    block.reset();

    // Some encoders report a failure only after the last block; the reason
    // belongs to the handle, so it is copied before the close.
    const bool libsndfileReported = sf_error(file.get()) != SF_ERR_NO_ERROR;
    if (!complete || libsndfileReported) {
        complete = false;
        // An encoder may stop short without telling why (FLAC on a NaN
        // sample): its "No Error." would read as a success.
        set_reason(reason, libsndfileReported ? sf_strerror(file.get()) : SHORT_WRITE_REASON);
    }
    const int closed = sf_close(file.release());
    if (complete && closed != 0) {
        complete = false;
        set_reason(reason, sf_error_number(closed));
    }
    return complete ? Status::Done : Status::WriteFailed;
}
