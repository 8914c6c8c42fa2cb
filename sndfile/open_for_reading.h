#pragma once
// Every read-only open of a user's file goes through here, so that what a
// file must pass before libsndfile parses it is decided in one place.

#include <sndfile.h>

#include <cstddef>

#include "base/status.h"
#include "sndfile/sound_file.h"

using OpenReason = Reason;

// The file opened read-only, with info zeroed first and then filled by
// libsndfile; null with the reason when it cannot be read.
SoundFile open_for_reading(const char* path, SF_INFO* info, OpenReason* reason);

// What a headerless file holds, as the user tells it: libsndfile finds
// nothing of it in the file.
struct RawLayout {
    int format = 0;         // SF_FORMAT_RAW, a subtype and an endianness
    int samplerate = 0;
    int channels = 0;
    sf_count_t offset = 0;  // bytes before the first frame
    int sampleBytes = 0;    // of one sample of the subtype; 0 where a codec packs them (no offset then)
};

// The SF_INFO that a raw open hands libsndfile.
SF_INFO raw_info_of(const RawLayout& layout);

// The file opened read-only as a headerless file of this layout: info as
// libsndfile fills it, with the frames that follow the offset. A regular
// file that libsndfile knows by a header of its own is not opened: null,
// with *ownFormat its format code (0 on every other path). Null with the
// reason when it cannot be read.
SoundFile open_raw_for_reading(const char* path, const RawLayout& layout, SF_INFO* info, OpenReason* reason,
                               int* ownFormat);
