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
