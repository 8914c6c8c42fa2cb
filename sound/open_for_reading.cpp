/*
 * Opens a sound file through libsndfile and, on failure, copies out the library's reason for the
 * caller.
 */
#include "sound/open_for_reading.h"

#include <cstdio>
#include <cstring>

SoundFile open_for_reading(const char* path, SF_INFO* info, OpenReason* reason)
{
    std::memset(info, 0, sizeof *info);
    SoundFile file(sf_open(path, SFM_READ, info));
    if (!file) {
        std::snprintf(reason->text, sizeof reason->text, "%s", sf_strerror(nullptr));
    }
    return file;
}
