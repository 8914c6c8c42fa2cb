#include "sndfile/open_for_reading.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sndfile/wav_chunk_check.h"

namespace {

// Some files make libsndfile's open spin forever: they never reach it.
bool passes_the_guard(const char* path, OpenReason* reason)
{
    return check_wav_chunks(path, reason->text, sizeof reason->text) == CHUNKS_PARSABLE;
}

void take_libsndfile_reason(OpenReason* reason)
{
    std::snprintf(reason->text, sizeof reason->text, "%s", sf_strerror(nullptr));
}

// libsndfile 1.2.0 takes SFC_SET_RAW_START_OFFSET for its seeks only: until
// one, reads still start at byte 0, and the frame count stays the whole
// file's (no upstream report known). So the offset is followed by a seek to
// the first frame, and the count is the whole frames after the offset.
bool skip_to_first_frame(SNDFILE* handle, const RawLayout& layout, SF_INFO* info)
{
    sf_count_t offset = layout.offset;
    SF_EMBED_FILE_INFO extent{};
    const sf_count_t frameBytes = sf_count_t{ layout.channels } * layout.sampleBytes;
    if (frameBytes <= 0 || sf_command(handle, SFC_SET_RAW_START_OFFSET, &offset, sizeof offset) != 0 ||
        sf_seek(handle, 0, SEEK_SET) != 0 ||
        sf_command(handle, SFC_GET_EMBED_FILE_INFO, &extent, sizeof extent) != 0) {
        return false;
    }
    info->frames = extent.length > offset ? (extent.length - offset) / frameBytes : 0;
    return true;
}

}  // namespace

SoundFile open_for_reading(const char* path, SF_INFO* info, OpenReason* reason)
{
    std::memset(info, 0, sizeof *info);
    if (!passes_the_guard(path, reason)) {
        return SoundFile();
    }
    SoundFile file(sf_open(path, SFM_READ, info));
    if (!file) {
        take_libsndfile_reason(reason);
    }
    return file;
}

SF_INFO raw_info_of(const RawLayout& layout)
{
    SF_INFO info{};
    info.format = layout.format;
    info.samplerate = layout.samplerate;
    info.channels = layout.channels;
    return info;
}

SoundFile open_raw_for_reading(const char* path, const RawLayout& layout, SF_INFO* info, OpenReason* reason,
                               int* ownFormat)
{
    *ownFormat = 0;
    std::memset(info, 0, sizeof *info);
    if (!passes_the_guard(path, reason)) {
        return SoundFile();
    }
    // A file with a header of its own would be read as samples, header and
    // all. libsndfile is asked first what it makes of the file: only a
    // regular file, since a pipe's bytes would be gone for the real open.
    // Names such as .vox or .au make it take headerless data as raw itself.
    struct stat status {};
    const bool found = stat(path, &status) == 0;
    if (found && S_ISDIR(status.st_mode)) {
        // libsndfile opens a directory as an empty raw file.
        std::snprintf(reason->text, sizeof reason->text, "System error : %s.", std::strerror(EISDIR));
        return SoundFile();
    }
    if (found && S_ISREG(status.st_mode)) {
        SF_INFO probed{};
        SoundFile probe(sf_open(path, SFM_READ, &probed));
        if (probe && (probed.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_RAW) {
            *ownFormat = probed.format;
            return SoundFile();
        }
        if (!probe && sf_error(nullptr) == SF_ERR_SYSTEM) {
            take_libsndfile_reason(reason);
            return SoundFile();
        }
    }
    *info = raw_info_of(layout);
    SoundFile file(sf_open(path, SFM_READ, info));
    if (!file) {
        take_libsndfile_reason(reason);
        return file;
    }
    if (layout.offset > 0 && !skip_to_first_frame(file.get(), layout, info)) {
        std::snprintf(reason->text, sizeof reason->text, "libsndfile cannot skip %lld bytes in this file.",
                      static_cast<long long>(layout.offset));
        return SoundFile();
    }
    return file;
}
