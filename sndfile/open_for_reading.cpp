#include "sndfile/open_for_reading.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/file_edit.h"
#include "sndfile/wav_chunk_check.h"

namespace {

// What a file that is not regular is, as its refusal names it.
struct FileKindRow {
    mode_t type;
    const char* name;
};
constexpr FileKindRow NOT_REGULAR[] = {
    { S_IFDIR, "A directory" },    { S_IFIFO, "A FIFO (named pipe)" }, { S_IFCHR, "A character device" },
    { S_IFBLK, "A block device" }, { S_IFSOCK, "A socket" },
};

void set_sndfile_reason(Reason* reason)
{
    std::snprintf(reason->text, sizeof reason->text, "%s", sf_strerror(nullptr));
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// libsndfile opens the file our descriptor holds by its /proc name: a fresh
// open of that very file, with a position of its own. Not sf_open_fd: with
// no name, libsndfile looks for a resource fork named "._" in the working
// directory and takes a stray one for the file's; and it closes the
// descriptor of a failed open whatever it was told (libsndfile issue 949,
// seen in 1.2.0, open on 1.2.2). The /proc name is as safe: nothing named
// "._7" lives in /proc/self/fd.
SoundFile open_through(int descriptor, SF_INFO* info)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    return SoundFile(sf_open(link, SFM_READ, info));
}

// libsndfile knows some files only by their name: headerless ones by the
// extension (.vox, .gsm, .au, .snd), SD2 by the resource fork beside the
// file. Those are opened by the name, as long as it names the file that was
// checked, before and after.
SoundFile open_by_name(const char* path, const struct stat& checked, SF_INFO* info, OpenReason* reason)
{
    struct stat named {};
    if (stat(path, &named) != 0 || !same_file(named, checked)) {
        return SoundFile();
    }
    std::memset(info, 0, sizeof *info);
    // libsndfile takes the name "-" for its standard input, which would wait on the terminal.
    SoundFile file(sf_open(std::strcmp(path, "-") == 0 ? "./-" : path, SFM_READ, info));
    if (!file) {
        set_sndfile_reason(reason);
    } else if (stat(path, &named) != 0 || !same_file(named, checked)) {
        file.reset();  // replaced meanwhile: the reason stays the first open's
    }
    return file;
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

Status check_regular_file(const struct stat& status, Reason* reason)
{
    if (S_ISREG(status.st_mode)) {
        return Status::Done;
    }
    const char* kind = "A file of no known type";
    for (const FileKindRow& row : NOT_REGULAR) {
        if ((status.st_mode & S_IFMT) == row.type) {
            kind = row.name;
        }
    }
    std::snprintf(reason->text, sizeof reason->text, "%s, not a regular file.", kind);
    return Status::OpenFailed;
}

namespace {

// The file opened once, without waiting (for a FIFO put in its place
// meanwhile), checked as regular through the descriptor that libsndfile will
// read, and past the chunk guard. Closed, with the reason, otherwise.
FileDescriptor open_checked(const char* path, struct stat* opened, OpenReason* reason)
{
    // Refused before any open: opening a device can act on it.
    struct stat named {};
    if (stat(path, &named) == 0 && check_regular_file(named, reason) != Status::Done) {
        return FileDescriptor();
    }
    FileDescriptor file(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.fd < 0) {
        set_system_reason(reason, errno);
        return FileDescriptor();
    }
    if (fstat(file.fd, opened) != 0) {
        set_system_reason(reason, errno);
        return FileDescriptor();
    }
    if (check_regular_file(*opened, reason) != Status::Done) {
        return FileDescriptor();
    }
    // An edit a kill left half made reads as the file before it.
    bool playedBack = false;
    if (settle_interrupted_edit(path, file.fd, &playedBack) != Status::Done) {
        set_system_reason(reason, ENOMEM);
        return FileDescriptor();
    }
    if (playedBack && fstat(file.fd, opened) != 0) {
        set_system_reason(reason, errno);
        return FileDescriptor();
    }
    // Some files make libsndfile's open spin forever: they never reach it.
    if (check_wav_chunks_in(file.fd, reason->text, sizeof reason->text) != CHUNKS_PARSABLE) {
        return FileDescriptor();
    }
    return file;
}

// A headerless handle on the descriptor's file, from its first frame.
SoundFile open_raw_through(int descriptor, const RawLayout& layout, SF_INFO* info)
{
    *info = raw_info_of(layout);
    SoundFile file = open_through(descriptor, info);
    if (file && layout.offset > 0 && !skip_to_first_frame(file.get(), layout, info)) {
        file.reset();
    }
    return file;
}

}  // namespace

SoundFile open_for_reading(const char* path, SF_INFO* info, OpenReason* reason, FileDescriptor* kept)
{
    std::memset(info, 0, sizeof *info);
    struct stat opened {};
    FileDescriptor file = open_checked(path, &opened, reason);
    if (file.fd < 0) {
        return SoundFile();
    }
    SoundFile sound = open_through(file.fd, info);
    if (sound) {
        if (kept != nullptr) {
            *kept = std::move(file);
        }
        return sound;
    }
    set_sndfile_reason(reason);
    const int error = sf_error(nullptr);
    if (error != SF_ERR_UNRECOGNISED_FORMAT && error != SF_ERR_SYSTEM) {
        return SoundFile();
    }
    return open_by_name(path, opened, info, reason);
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
                               int* ownFormat, FileDescriptor* kept)
{
    *ownFormat = 0;
    std::memset(info, 0, sizeof *info);
    struct stat opened {};
    FileDescriptor file = open_checked(path, &opened, reason);
    if (file.fd < 0) {
        return SoundFile();
    }
    // A file with a header of its own would be read as samples, header and
    // all: libsndfile is asked first what it makes of the file. Through the
    // descriptor's name it sees no extension, so a .vox or .au name does not
    // make it take headerless data for a format of its own.
    SF_INFO probed{};
    SoundFile probe = open_through(file.fd, &probed);
    if (probe && (probed.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_RAW) {
        *ownFormat = probed.format;
        return SoundFile();
    }
    if (!probe && sf_error(nullptr) == SF_ERR_SYSTEM) {
        set_sndfile_reason(reason);
        return SoundFile();
    }
    probe.reset();
    SoundFile sound = open_raw_through(file.fd, layout, info);
    if (!sound) {
        if (layout.offset > 0) {
            std::snprintf(reason->text, sizeof reason->text, "libsndfile cannot skip %lld bytes in this file.",
                          static_cast<long long>(layout.offset));
        } else {
            set_sndfile_reason(reason);
        }
        return sound;
    }
    if (kept != nullptr) {
        *kept = std::move(file);
    }
    return sound;
}

SoundFile open_another_handle(const FileDescriptor& kept, const SF_INFO& first, const RawLayout* raw)
{
    if (kept.fd < 0) {
        return SoundFile();
    }
    SF_INFO info{};
    SoundFile file = raw != nullptr ? open_raw_through(kept.fd, *raw, &info) : open_through(kept.fd, &info);
    // The same bytes make the same layout; a file changed in place since the
    // first open may not, and is then left to the first handle alone.
    if (file && (info.channels != first.channels || info.format != first.format || info.frames != first.frames ||
                 info.samplerate != first.samplerate)) {
        file.reset();
    }
    return file;
}
