#include "metadata/string_store.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "metadata/metadata_keys.h"
#include "metadata/string_lists.h"

namespace {

// Frames compared per read when checking that the samples are unchanged.
constexpr sf_count_t COMPARE_FRAMES = 4096;
constexpr std::size_t COPY_BUFFER_SIZE = 65536;
// The copy is a hidden file beside the original with the same extension,
// which libsndfile may use to tell the format.
constexpr const char* COPY_PREFIX = ".sonatil-";
constexpr const char* COPY_UNIQUE = "XXXXXX";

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

struct Descriptor {
    int fd = -1;
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd >= 0) {
            close(fd);
        }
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
bool copy_bytes(int from, int to)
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

// Done when both have the same frame count, rate, channels, format and
// bit-identical samples; Refused when they differ; NoMemory.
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
    const std::size_t blockSize = static_cast<std::size_t>(COMPARE_FRAMES) * static_cast<std::size_t>(originalInfo.channels);
    double* originalBlock = static_cast<double*>(std::malloc(blockSize * sizeof(double)));
    std::unique_ptr<double, HeapFree> ownedOriginal(originalBlock);
    double* copyBlock = static_cast<double*>(std::malloc(blockSize * sizeof(double)));
    std::unique_ptr<double, HeapFree> ownedCopy(copyBlock);
    if (originalBlock == nullptr || copyBlock == nullptr) {
        return Status::NoMemory;
    }
    for (;;) {
        const sf_count_t originalFrames = sf_readf_double(originalFile.get(), originalBlock, COMPARE_FRAMES);
        const sf_count_t copyFrames = sf_readf_double(copyFile.get(), copyBlock, COMPARE_FRAMES);
        if (originalFrames != copyFrames) {
            return Status::Refused;
        }
        if (originalFrames <= 0) {
            return Status::Done;
        }
        // Bytes, not values: NaN and -0.0 must match too.
        const std::size_t bytes = static_cast<std::size_t>(originalFrames) * static_cast<std::size_t>(originalInfo.channels) * sizeof(double);
        if (std::memcmp(originalBlock, copyBlock, bytes) != 0) {
            return Status::Refused;
        }
    }
}

bool starts_with(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

Status store_metadata_string(const char* fileName, int slot, const char* text, char* reason)
{
    // A read-only open first: the read/write one would create a missing file.
    TextList before;
    OpenReason why;
    const Status read = read_all_metadata(fileName, &before, &why);
    if (read == Status::OpenFailed) {
        set_open_reason(reason, why);
    }
    if (read != Status::Done) {
        return read;
    }

    // The file itself, not a link to it, is what the copy replaces.
    HeapText target(realpath(fileName, nullptr));
    if (!target) {
        if (errno == ENOMEM) {
            return Status::NoMemory;
        }
        set_system_reason(reason, errno);
        return Status::OpenFailed;
    }
    // Writing must be as allowed as it would be in place.
    Descriptor source(open(target.get(), O_RDWR | O_CLOEXEC | O_NOCTTY));
    struct stat status {};
    if (source.fd < 0 || fstat(source.fd, &status) != 0) {
        set_system_reason(reason, errno);
        return Status::OpenFailed;
    }
    if (!S_ISREG(status.st_mode)) {
        set_system_reason(reason, EINVAL);
        return Status::OpenFailed;
    }

    SideCopy copy;
    int suffixLength = 0;
    copy.path = copy_template(target.get(), &suffixLength);
    if (copy.path == nullptr) {
        return Status::NoMemory;
    }
    Descriptor copyFile(mkostemps(copy.path, suffixLength, O_CLOEXEC));
    if (copyFile.fd < 0) {
        std::free(copy.path);
        copy.path = nullptr;  // nothing was created
        set_system_reason(reason, errno);
        return Status::OpenFailed;
    }
    if (!copy_bytes(source.fd, copyFile.fd)) {
        if (errno == ENOMEM) {
            return Status::NoMemory;
        }
        set_system_reason(reason, errno);
        return Status::OpenFailed;
    }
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
