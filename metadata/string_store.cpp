#include "metadata/string_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sndfile.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/format_names.h"
#include "metadata/metadata_keys.h"
#include "metadata/string_lists.h"
#include "sndfile/sound_file.h"

namespace {

// Frames compared per read when checking that decoded samples are unchanged.
constexpr sf_count_t COMPARE_FRAMES = 4096;
// Bytes compared per read when the file's bytes are its samples.
constexpr sf_count_t COMPARE_BYTES = 1 << 20;
constexpr std::size_t COPY_BUFFER_SIZE = 65536;
// The copy is a hidden file beside the original with the same extension,
// which libsndfile may use to tell the format.
constexpr const char* COPY_PREFIX = ".sonatil-";
constexpr const char* COPY_UNIQUE = "XXXXXX";
// A copy that a killed call left behind: older than this, and locked by no one.
constexpr time_t STALE_COPY_SECONDS = 60;


void set_system_reason(char* reason, int error)
{
    // libsndfile's own wording for a failed system call.
    std::snprintf(reason, STORE_REASON_SIZE, "System error : %s.", std::strerror(error));
}

void set_sndfile_reason(char* reason)
{
    std::snprintf(reason, STORE_REASON_SIZE, "%s", sf_strerror(nullptr));
}

void set_open_reason(char* reason, const OpenReason& why)
{
    std::snprintf(reason, STORE_REASON_SIZE, "%s", why.text);
}

// A file descriptor, closed (and so unlocked) when its owner goes out of scope.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(-1); }
    void reset(int descriptor)
    {
        if (fd >= 0) {
            close(fd);
        }
        fd = descriptor;
    }
};

// The copy beside the file: removed unless it has taken the file's place.
struct SideCopy {
    char* path = nullptr;
    bool inPlace = false;
    SideCopy() = default;
    SideCopy(const SideCopy&) = delete;
    SideCopy& operator=(const SideCopy&) = delete;
    ~SideCopy()
    {
        if (path != nullptr && !inPlace) {
            unlink(path);
        }
        std::free(path);
    }
};

bool write_all(int fd, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// errno tells why when false.
bool copy_through_buffer(int from, int to)
{
    char* buffer = static_cast<char*>(std::malloc(COPY_BUFFER_SIZE));
    if (buffer == nullptr) {
        errno = ENOMEM;
        return false;
    }
    HeapText owned(buffer);
    for (;;) {
        const ssize_t got = read(from, buffer, COPY_BUFFER_SIZE);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (!write_all(to, buffer, static_cast<std::size_t>(got))) {
            if (errno == 0) {
                errno = EIO;
            }
            return false;
        }
    }
}

// The whole file, as cheaply as the file system allows: blocks shared with
// the original where it can (reflinks), else copied inside the kernel, else
// through a buffer here. errno tells why when false.
bool copy_file(int from, int to, off_t size)
{
    if (ioctl(to, FICLONE, from) == 0) {
        return true;
    }
    off_t copied = 0;
    while (copied < size) {
        const ssize_t got = copy_file_range(from, nullptr, to, nullptr, static_cast<std::size_t>(size - copied), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && copied == 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
            return copy_through_buffer(from, to);
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;  // the file ended sooner than it said
        }
        copied += got;
    }
    return true;
}

// "<directory of target>/.sonatil-XXXXXX<extension of target>", ready for mkostemps.
char* copy_template(const char* target, int* suffixLength)
{
    const char* slash = std::strrchr(target, '/');
    const std::size_t directoryLength = static_cast<std::size_t>(slash - target);
    const char* extension = std::strrchr(slash + 1, '.');
    if (extension == nullptr || extension == slash + 1) {
        extension = "";
    }
    const std::size_t size =
        directoryLength + 1 + std::strlen(COPY_PREFIX) + std::strlen(COPY_UNIQUE) + std::strlen(extension) + 1;
    char* path = static_cast<char*>(std::malloc(size));
    if (path != nullptr) {
        std::snprintf(path, size, "%.*s/%s%s%s", static_cast<int>(directoryLength), target, COPY_PREFIX,
                      COPY_UNIQUE, extension);
        *suffixLength = static_cast<int>(std::strlen(extension));
    }
    return path;
}


// The next block of sample data, as bytes: as they lie in the file, or decoded to doubles.
sf_count_t read_block(SNDFILE* file, char* block, sf_count_t frames, sf_count_t frameBytes, bool raw)
{
    if (raw) {
        return sf_read_raw(file, block, frames * frameBytes);
    }
    const sf_count_t got = sf_readf_double(file, reinterpret_cast<double*>(block), frames);
    return got > 0 ? got * frameBytes : got;
}

// Done when both have the same frame count, rate, channels, format and
// bit-identical samples (Refused otherwise, or NoMemory), in one
// pass over the sample data of each: their bytes where those are the samples.
Status same_sound(const char* original, const char* copy)
{
    OpenReason ignored;
    SF_INFO originalInfo;
    SoundFile originalFile(open_for_reading(original, &originalInfo, &ignored));
    SF_INFO copyInfo;
    SoundFile copyFile(open_for_reading(copy, &copyInfo, &ignored));
    if (!originalFile || !copyFile || originalInfo.frames != copyInfo.frames ||
        originalInfo.samplerate != copyInfo.samplerate || originalInfo.channels != copyInfo.channels ||
        originalInfo.format != copyInfo.format) {
        return Status::Refused;
    }
    const int sampleBytes = fixed_sample_bytes(originalInfo.format);
    const bool raw = sampleBytes > 0;
    // Whole frames, which is all sf_read_raw reads.
    const sf_count_t frameBytes =
        static_cast<sf_count_t>(originalInfo.channels) * (raw ? sampleBytes : static_cast<sf_count_t>(sizeof(double)));
    const sf_count_t frames = raw ? (COMPARE_BYTES / frameBytes > 0 ? COMPARE_BYTES / frameBytes : 1) : COMPARE_FRAMES;
    const std::size_t blockBytes = static_cast<std::size_t>(frames * frameBytes);
    HeapText originalBlock(static_cast<char*>(std::malloc(blockBytes)));
    HeapText copyBlock(static_cast<char*>(std::malloc(blockBytes)));
    if (!originalBlock || !copyBlock) {
        return Status::NoMemory;
    }
    for (;;) {
        const sf_count_t originalBytes = read_block(originalFile.get(), originalBlock.get(), frames, frameBytes, raw);
        const sf_count_t copyBytes = read_block(copyFile.get(), copyBlock.get(), frames, frameBytes, raw);
        if (originalBytes != copyBytes) {
            return Status::Refused;
        }
        if (originalBytes <= 0) {
            return Status::Done;
        }
        // Bytes, not values: NaN and -0.0 must match too.
        if (std::memcmp(originalBlock.get(), copyBlock.get(), static_cast<std::size_t>(originalBytes)) != 0) {
            return Status::Refused;
        }
    }
}

bool starts_with(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Why a file cannot be set: libsndfile's reason when it cannot read the file
// either, else the system's for the read/write open.
Status open_failure(const char* fileName, int error, char* reason)
{
    TextList probe;
    OpenReason why;
    const Status read = read_all_metadata(fileName, &probe, &why);
    if (read == Status::NoMemory) {
        return Status::NoMemory;
    }
    if (read == Status::OpenFailed) {
        set_open_reason(reason, why);
    } else {
        set_system_reason(reason, error);
    }
    return Status::OpenFailed;
}

// flock, waiting or not as operation says; also true where the file system
// has no locks at all (calls there cannot take turns, but still work).
bool lock(int fd, int operation)
{
    while (flock(fd, operation) != 0) {
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Opens the file read/write and takes an exclusive lock on it: 0, or errno
// with file->fd < 0 when it could not be opened as a regular file. A call that waited for the
// lock may find that the one which held it has renamed its copy over the
// file: the lock it got is then on a file without a name, so it locks the
// one that has the name now, and works on that one's result. flock, not
// fcntl, since libsndfile's own close of the file would drop an fcntl lock.
int open_locked(const char* path, Descriptor* file, struct stat* status)
{
    for (;;) {
        file->reset(open(path, O_RDWR | O_CLOEXEC | O_NOCTTY));
        if (file->fd < 0) {
            return errno;
        }
        if (fstat(file->fd, status) != 0) {
            return errno;
        }
        if (!S_ISREG(status->st_mode)) {
            file->reset(-1);
            return EINVAL;
        }
        if (!lock(file->fd, LOCK_EX)) {
            return errno;
        }
        struct stat named {};
        if (stat(path, &named) == 0 && named.st_dev == status->st_dev && named.st_ino == status->st_ino) {
            return 0;
        }
    }
}

// mkostemps' letters.
bool is_unique_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_copy_name(const char* name, const char* extension)
{
    const std::size_t prefixLength = std::strlen(COPY_PREFIX);
    const std::size_t uniqueLength = std::strlen(COPY_UNIQUE);
    if (!starts_with(name, COPY_PREFIX)) {
        return false;
    }
    for (std::size_t i = prefixLength; i < prefixLength + uniqueLength; ++i) {
        if (!is_unique_letter(name[i])) {
            return false;
        }
    }
    return std::strcmp(name + prefixLength + uniqueLength, extension) == 0;
}

// Removes the hidden copies beside the file that killed calls left: named as
// a copy of it would be, older than a minute, and locked by no call at work.
// copyPath is this call's own copy's name, whose directory it uses.
void remove_stale_copies(char* copyPath, const char* extension)
{
    char* slash = std::strrchr(copyPath, '/');
    *slash = '\0';
    const int directory = open(copyPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    *slash = '/';
    if (directory < 0) {
        return;
    }
    DIR* listing = fdopendir(directory);
    if (listing == nullptr) {
        close(directory);
        return;
    }
    const time_t now = time(nullptr);
    while (const dirent* entry = readdir(listing)) {
        if (!is_copy_name(entry->d_name, extension)) {
            continue;
        }
        Descriptor copy(openat(directory, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
        struct stat status {};
        if (copy.fd < 0 || fstat(copy.fd, &status) != 0 || !S_ISREG(status.st_mode) ||
            now - status.st_mtime < STALE_COPY_SECONDS || flock(copy.fd, LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        // Still the file that was locked under that name.
        struct stat named {};
        if (fstatat(directory, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == status.st_dev &&
            named.st_ino == status.st_ino) {
            unlinkat(directory, entry->d_name, 0);
        }
    }
    closedir(listing);
}

}  // namespace

Status store_metadata_string(const char* fileName, int slot, const char* text, char* reason)
{
    // The file itself, not a link to it, is what the copy replaces.
    HeapText target(realpath(fileName, nullptr));
    if (!target) {
        return errno == ENOMEM ? Status::NoMemory : open_failure(fileName, errno, reason);
    }
    // Read/write, as writing must be as allowed as it would be in place; and
    // locked from the read of the texts to the rename, so that two calls on
    // one file take turns and the second keeps the first one's text.
    Descriptor source(-1);
    struct stat status {};
    const int lockError = open_locked(target.get(), &source, &status);
    if (lockError != 0) {
        if (source.fd < 0) {
            return open_failure(fileName, lockError, reason);
        }
        set_system_reason(reason, lockError);
        return Status::OpenFailed;
    }

    SideCopy copy;
    int suffixLength = 0;
    copy.path = copy_template(target.get(), &suffixLength);
    if (copy.path == nullptr) {
        return Status::NoMemory;
    }
    remove_stale_copies(copy.path, copy.path + std::strlen(copy.path) - suffixLength);

    TextList before;
    OpenReason why;
    const Status read = read_all_metadata(target.get(), &before, &why);
    if (read == Status::OpenFailed) {
        set_open_reason(reason, why);
    }
    if (read != Status::Done) {
        return read;
    }

    Descriptor copyFile(mkostemps(copy.path, suffixLength, O_CLOEXEC));
    if (copyFile.fd < 0) {
        std::free(copy.path);
        copy.path = nullptr;  // nothing was created
        set_system_reason(reason, errno);
        return Status::OpenFailed;
    }
    // Locked while it exists, so that no other call takes it for one a killed call left.
    if (!lock(copyFile.fd, LOCK_EX | LOCK_NB) || !copy_file(source.fd, copyFile.fd, status.st_size)) {
        if (errno == ENOMEM) {
            return Status::NoMemory;
        }
        set_system_reason(reason, errno);
        return Status::OpenFailed;
    }
    // The disk writes the copy while the checks below read it: the fsync
    // before the rename then waits for little more than the header.
    sync_file_range(copyFile.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    // Owner and group as far as we may give them (only root may give a file
    // away), then the mode, since a change of owner can clear set-id bits.
    if (fchown(copyFile.fd, status.st_uid, status.st_gid) != 0 &&
        fchown(copyFile.fd, static_cast<uid_t>(-1), status.st_gid) != 0) {
        // The copy stays ours: writing through it is still what the user may do.
    }
    if (fchmod(copyFile.fd, status.st_mode & 07777) != 0) {
        set_system_reason(reason, errno);
        return Status::OpenFailed;
    }

    SF_INFO info{};
    SoundFile file(sf_open(copy.path, SFM_RDWR, &info));
    if (!file) {
        set_sndfile_reason(reason);
        return Status::OpenFailed;
    }
    // Some formats (CAF) forget on a read/write open the texts the file held.
    for (int other = 1; other <= METADATA_SLOT_COUNT; ++other) {
        const char* held = before.entries[other - 1];
        if (other == slot || held[0] == '\0') {
            continue;
        }
        const char* seen = sf_get_string(file.get(), other);
        if (seen == nullptr || std::strcmp(seen, held) != 0) {
            sf_set_string(file.get(), other, held);
        }
    }
    const int setResult = sf_set_string(file.get(), slot, text);
    file.reset();  // the texts reach the copy on close
    if (setResult != 0) {
        return Status::Refused;
    }

    // Accepted is not stored: check what the copy now holds.
    TextList after;
    const Status reread = read_all_metadata(copy.path, &after, &why);
    if (reread == Status::NoMemory) {
        return Status::NoMemory;
    }
    if (reread != Status::Done) {
        return Status::Refused;
    }
    // libsndfile may append its own name to a text ("software").
    if (!starts_with(after.entries[slot - 1], text)) {
        return Status::Refused;
    }
    for (int other = 1; other <= METADATA_SLOT_COUNT; ++other) {
        const char* held = before.entries[other - 1];
        if (other != slot && held[0] != '\0' && std::strcmp(after.entries[other - 1], held) != 0) {
            return Status::Refused;
        }
    }
    const Status sameSound = same_sound(target.get(), copy.path);
    if (sameSound != Status::Done) {
        return sameSound;
    }

    // On disk before it takes the file's place, so a crash leaves one whole file.
    if (fsync(copyFile.fd) != 0 || rename(copy.path, target.get()) != 0) {
        return Status::Refused;
    }
    copy.inPlace = true;
    return Status::Done;
}
