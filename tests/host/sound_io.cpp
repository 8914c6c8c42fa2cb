// The wrapped libsndfile calls of sound_io.h.

#include "tests/host/sound_io.h"

#include <algorithm>

extern "C" {
// With --wrap, calls to sf_readf_short and its siblings land in the __wrap_ functions below, and
// these __real_ names reach libsndfile itself.
sf_count_t __real_sf_readf_short(SNDFILE* handle, short* block, sf_count_t frames);
sf_count_t __real_sf_readf_int(SNDFILE* handle, int* block, sf_count_t frames);
sf_count_t __real_sf_readf_float(SNDFILE* handle, float* block, sf_count_t frames);
sf_count_t __real_sf_readf_double(SNDFILE* handle, double* block, sf_count_t frames);
sf_count_t __real_sf_writef_double(SNDFILE* handle, const double* block, sf_count_t frames);
sf_count_t __real_sf_writef_short(SNDFILE* handle, const short* block, sf_count_t frames);
sf_count_t __real_sf_writef_int(SNDFILE* handle, const int* block, sf_count_t frames);
int __real_sf_error(SNDFILE* handle);
const char* __real_sf_strerror(SNDFILE* handle);
}

namespace sound_io {

Plan plan;

namespace {
// Frames reported by all reads since reset(), which plan.deliverAtMost limits as a total over the
// calls.
sf_count_t delivered = 0;
// Once raised it stays until reset(), and sf_error then fails for whatever handle is asked.
bool simulatingError = false;
}

// Must run before a test sets its plan, because it replaces the whole plan with the defaults.
void reset()
{
    plan = Plan{};
    delivered = 0;
    simulatingError = false;
}

}  // namespace sound_io

using sound_io::plan;

extern "C" {

}  // extern "C"

namespace {

// The planned read, whichever sample type the command asks libsndfile for.
// Extra frames hold plan.extraValue on the normalised scale.
template <typename Sample>
sf_count_t planned_read(sf_count_t (*real)(SNDFILE*, Sample*, sf_count_t), double fullScale, SNDFILE* handle,
                        Sample* block, sf_count_t frames)
{
    // Recorded first, so that the vector's size is the 1-based number of this call when
    // overclaimingCall is compared.
    plan.readRequests.push_back(frames);
    sf_count_t count = real(handle, block, frames);
    if (plan.deliverAtMost >= 0) {
        // With a limit of 10000 and 8192 already delivered, a full block is cut to 1808. The lower
        // bound matters when extra frames have pushed the total past the limit.
        count = std::max<sf_count_t>(0, std::min(count, plan.deliverAtMost - sound_io::delivered));
    }
    if (count < frames && plan.extraFrames > 0) {
        SF_INFO info{};
        sf_command(handle, SFC_GET_CURRENT_SF_INFO, &info, sizeof info);
        // A 10000-frame file gives 1808 frames to its second request of 8192, so 6384 extra frames
        // fill the block and 43616 of 50000 remain.
        const sf_count_t extra = std::min(frames - count, plan.extraFrames);
        std::fill(block + count * info.channels, block + (count + extra) * info.channels,
                  static_cast<Sample>(plan.extraValue * fullScale));
        plan.extraFrames -= extra;
        count += extra;
    }
    // Added before the overclaim, so a false count never enters the total.
    sound_io::delivered += count;
    if (static_cast<int>(plan.readRequests.size()) == plan.overclaimingCall) {
        // A read that breaks libsndfile's contract: more frames than the block holds.
        count = frames + 1;
    }
    plan.readResults.push_back(count);
    return count;
}

// Every frame write, of any sample type, counts alike: what libsndfile wrote
// is what the plan says it wrote.
template <typename Sample>
sf_count_t planned_write(SNDFILE* handle, const Sample* block, sf_count_t frames,
                         sf_count_t (*realWrite)(SNDFILE*, const Sample*, sf_count_t))
{
    // Recorded first for the same reason as in planned_read: the size numbers this call for
    // shortWriteCall.
    plan.writeRequests.push_back(frames);
    plan.firstSamples.push_back(frames > 0 ? static_cast<double>(block[0]) : 0.0);
    sf_count_t count = realWrite(handle, block, frames);
    if (static_cast<int>(plan.writeRequests.size()) == plan.shortWriteCall) {
        // The real write has already taken place in full; only the count the command sees is one
        // short.
        count = frames - 1;
        sound_io::simulatingError = true;
    }
    if (plan.errorAfterWrites) {
        sound_io::simulatingError = true;
    }
    plan.writeResults.push_back(count);
    return count;
}

}  // namespace

extern "C" {

sf_count_t __wrap_sf_readf_short(SNDFILE* handle, short* block, sf_count_t frames)
{
    // The scale turns extraValue 0.75 into 24576; a value of 1.0 would give 32768, which a short
    // can't hold.
    return planned_read(__real_sf_readf_short, 32768.0, handle, block, frames);
}

sf_count_t __wrap_sf_readf_int(SNDFILE* handle, int* block, sf_count_t frames)
{
    return planned_read(__real_sf_readf_int, 2147483648.0, handle, block, frames);
}

sf_count_t __wrap_sf_readf_float(SNDFILE* handle, float* block, sf_count_t frames)
{
    return planned_read(__real_sf_readf_float, 1.0, handle, block, frames);
}

sf_count_t __wrap_sf_readf_double(SNDFILE* handle, double* block, sf_count_t frames)
{
    return planned_read(__real_sf_readf_double, 1.0, handle, block, frames);
}

sf_count_t __wrap_sf_writef_double(SNDFILE* handle, const double* block, sf_count_t frames)
{
    return planned_write(handle, block, frames, __real_sf_writef_double);
}

sf_count_t __wrap_sf_writef_short(SNDFILE* handle, const short* block, sf_count_t frames)
{
    return planned_write(handle, block, frames, __real_sf_writef_short);
}

sf_count_t __wrap_sf_writef_int(SNDFILE* handle, const int* block, sf_count_t frames)
{
    return planned_write(handle, block, frames, __real_sf_writef_int);
}

int __wrap_sf_error(SNDFILE* handle)
{
    return sound_io::simulatingError ? SF_ERR_UNSUPPORTED_ENCODING : __real_sf_error(handle);
}

const char* __wrap_sf_strerror(SNDFILE* handle)
{
    // A null handle asks why an open failed, so it keeps libsndfile's own text even while an error
    // is simulated.
    return sound_io::simulatingError && handle != nullptr ? plan.simulatedReason.c_str() : __real_sf_strerror(handle);
}

}  // extern "C"
