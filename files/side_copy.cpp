#include "files/side_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/owned.h"
#include "files/locked_file.h"

namespace {

constexpr std::size_t COPY_BUFFER_SIZE = 65536;
// The copy is a hidden file beside the original with the same extension,
// which libsndfile may use to tell the format.
constexpr const char* COPY_PREFIX = ".sonatil-";
constexpr const char* COPY_UNIQUE = "XXXXXX";
// A copy that a killed call left behind: older than this, and locked by no one.
constexpr time_t STALE_COPY_SECONDS = 60;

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

bool starts_with(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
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

SideCopy::~SideCopy()
{
    file.reset(-1);
    if (path != nullptr && !inPlace) {
        unlink(path);
    }
    std::free(path);
}

bool name_side_copy(const char* target, SideCopy* copy)
{
    const char* slash = std::strrchr(target, '/');
    const std::size_t directoryLength = static_cast<std::size_t>(slash - target);
    const char* extension = std::strrchr(slash + 1, '.');
    if (extension == nullptr || extension == slash + 1) {
        extension = "";
    }
    const std::size_t size =
        directoryLength + 1 + std::strlen(COPY_PREFIX) + std::strlen(COPY_UNIQUE) + std::strlen(extension) + 1;
    copy->path = static_cast<char*>(std::malloc(size));
    if (copy->path == nullptr) {
        return false;
    }
    std::snprintf(copy->path, size, "%.*s/%s%s%s", static_cast<int>(directoryLength), target, COPY_PREFIX,
                  COPY_UNIQUE, extension);
    copy->suffixLength = static_cast<int>(std::strlen(extension));
    remove_stale_copies(copy->path, copy->path + std::strlen(copy->path) - copy->suffixLength);
    return true;
}

int make_side_copy(int source, const struct stat& status, SideCopy* copy)
{
    copy->file.reset(mkostemps(copy->path, copy->suffixLength, O_CLOEXEC));
    if (copy->file.fd < 0) {
        const int error = errno;
        std::free(copy->path);
        copy->path = nullptr;  // nothing was created
        return error;
    }
    // Locked while it exists, so that no other call takes it for one a killed call left.
    if (!lock(copy->file.fd, LOCK_EX | LOCK_NB) || !copy_file(source, copy->file.fd, status.st_size)) {
        return errno;
    }
    // The disk writes the copy while the caller's checks read it: the fsync
    // before the rename then waits for little more than the header.
    sync_file_range(copy->file.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    // Owner and group as far as we may give them (only root may give a file
    // away), then the mode, since a change of owner can clear set-id bits.
    if (fchown(copy->file.fd, status.st_uid, status.st_gid) != 0 &&
        fchown(copy->file.fd, static_cast<uid_t>(-1), status.st_gid) != 0) {
        // The copy stays ours: writing through it is still what the user may do.
    }
    if (fchmod(copy->file.fd, status.st_mode & 07777) != 0) {
        return errno;
    }
    return 0;
}

int put_side_copy_in_place(SideCopy* copy, const char* target)
{
    if (fsync(copy->file.fd) != 0 || rename(copy->path, target) != 0) {
        return errno;
    }
    copy->inPlace = true;
    return 0;
}
