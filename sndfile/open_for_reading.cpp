#include "sndfile/open_for_reading.h"

#include <cstdio>
#include <cstring>

#include "sndfile/wav_chunk_check.h"

SoundFile open_for_reading(const char* path, SF_INFO* info, OpenReason* reason)
{
    std::memset(info, 0, sizeof *info);
    // Some files make libsndfile's open spin forever: they never reach it.
    if (check_wav_chunks(path, reason->text, sizeof reason->text) != CHUNKS_PARSABLE) {
        return SoundFile();
    }
    SoundFile file(sf_open(path, SFM_READ, info));
    if (!file) {
        std::snprintf(reason->text, sizeof reason->text, "%s", sf_strerror(nullptr));
    }
    return file;
}
