#include "sound/replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "files/own_writers.h"

namespace {

constexpr std::size_t UNIQUE_LETTERS = 6;
// A hidden file that a killed call left behind: older than this, and locked by no one.
constexpr time_t STALE_SECONDS = 60;
// Names taken by other calls at the same moment are tried again, a few times.
constexpr int NAME_ATTEMPTS = 100;

bool starts_with(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

char* joined(const char* first, const char* second, const char* third)
{
    const std::size_t size = std::strlen(first) + std::strlen(second) + std::strlen(third) + 1;
    char* text = static_cast<char*>(std::malloc(size));
    if (text != nullptr) {
        std::snprintf(text, size, "%s%s%s", first, second, third);
    }
    return text;
}

bool is_unique_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// ".sonatil-write-" + six letters + "." + a name of at least one byte.
bool is_hidden_name(const char* name)
{
    if (!starts_with(name, HIDDEN_NAME_PREFIX)) {
        return false;
    }
    const char* letters = name + std::strlen(HIDDEN_NAME_PREFIX);
    for (std::size_t i = 0; i < UNIQUE_LETTERS; ++i) {
        if (!is_unique_letter(letters[i])) {
            return false;
        }
    }
    return letters[UNIQUE_LETTERS] == '.' && letters[UNIQUE_LETTERS + 1] != '\0';
}

bool is_old(const struct stat& status, time_t now)
{
    return now - status.st_mtime >= STALE_SECONDS;
}

// Whether no call holds the file's lock. Where the file system has no locks
// the age alone tells: a call at work keeps its file's time fresh.
bool unlocked(int fd)
{
    return flock(fd, LOCK_EX | LOCK_NB) == 0 || errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS;
}

// A hidden file no call holds: old, regular, unlocked, and still the file
// under that name when it is removed.
void remove_if_stale(int directory, const char* name, time_t now)
{
    const int fd = openat(directory, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return;
    }
    struct stat status {};
    struct stat named {};
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && is_old(status, now) && unlocked(fd) &&
        fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == status.st_dev &&
        named.st_ino == status.st_ino) {
        unlinkat(directory, name, 0);
    }
    close(fd);
}

// A resource fork of a hidden file (or the link a check made in its place)
// whose hidden file is gone, once it is old.
void remove_if_orphaned(int directory, const char* name, time_t now)
{
    struct stat status {};
    struct stat owner {};
    const char* ownerName = name + std::strlen(RESOURCE_FORK_PREFIX);
    if (fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && is_old(status, now) &&
        fstatat(directory, ownerName, &owner, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        unlinkat(directory, name, 0);
    }
}

// What killed calls left in the directory: our hidden files first, then the
// forks that lost them.
void remove_stale_hidden_files(int directoryFd)
{
    const time_t now = time(nullptr);
    for (const bool forks : { false, true }) {
        const int listed = dup(directoryFd);
        DIR* listing = listed >= 0 ? fdopendir(listed) : nullptr;
        if (listing == nullptr) {
            if (listed >= 0) {
                close(listed);
            }
            return;
        }
        rewinddir(listing);
        while (const dirent* entry = readdir(listing)) {
            const char* name = entry->d_name;
            const bool fork = starts_with(name, RESOURCE_FORK_PREFIX);
            if (!forks && is_hidden_name(name)) {
                remove_if_stale(directoryFd, name, now);
            } else if (forks && fork && is_hidden_name(name + std::strlen(RESOURCE_FORK_PREFIX))) {
                remove_if_orphaned(directoryFd, name, now);
            }
        }
        closedir(listing);
    }
}

// flock, where the file system has locks at all (elsewhere the age rule
// alone protects a hidden file).
void lock(int fd)
{
    while (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EINTR) {
    }
}

// The target resolved to a directory and a name in it: a link is followed,
// a name that does not exist yet is taken in its resolved directory.
// OpenFailed (with the system's reason), NoMemory or Done.
Status resolve_target(const char* path, Replacement* replacement, Reason* reason)
{
    if (path[0] == '\0') {
        set_system_reason(reason, ENOENT);
        return Status::OpenFailed;
    }
    struct stat linkStatus {};
    const bool exists = lstat(path, &linkStatus) == 0;
    if (!exists && errno != ENOENT) {
        set_system_reason(reason, errno);
        return Status::OpenFailed;
    }
    HeapText resolved;
    if (exists) {
        resolved.reset(realpath(path, nullptr));
        if (!resolved) {
            // A link to nothing: there is no file to replace, and making one
            // at the link's far end is not what the name says.
            set_system_reason(reason, errno);
            return errno == ENOMEM ? Status::NoMemory : Status::OpenFailed;
        }
    } else {
        const char* slash = std::strrchr(path, '/');
        HeapText parent(slash == nullptr ? strdup(".") : strndup(path, slash == path ? 1 : slash - path));
        if (!parent) {
            return Status::NoMemory;
        }
        HeapText directory(realpath(parent.get(), nullptr));
        if (!directory) {
            set_system_reason(reason, errno);
            return errno == ENOMEM ? Status::NoMemory : Status::OpenFailed;
        }
        const char* name = slash == nullptr ? path : slash + 1;
        resolved.reset(joined(directory.get(), std::strcmp(directory.get(), "/") == 0 ? "" : "/", name));
        if (!resolved) {
            return Status::NoMemory;
        }
    }
    char* slash = std::strrchr(resolved.get(), '/');
    replacement->name.reset(strdup(slash + 1));
    const std::size_t directoryLength = static_cast<std::size_t>(slash - resolved.get());
    replacement->directory.reset(directoryLength == 0 ? strdup("/") : strndup(resolved.get(), directoryLength));
    if (!replacement->name || !replacement->directory) {
        return Status::NoMemory;
    }
    if (replacement->name.get()[0] == '\0') {
        set_system_reason(reason, EISDIR);
        return Status::OpenFailed;
    }
    if (stat(resolved.get(), &replacement->target) == 0) {
        replacement->targetExists = true;
        if (S_ISDIR(replacement->target.st_mode)) {
            set_system_reason(reason, EISDIR);
            return Status::OpenFailed;
        }
        if (written_by_own_handle(replacement->target.st_dev, replacement->target.st_ino)) {
            std::snprintf(reason->text, sizeof reason->text, "A sound file handle writes to it; close it with sfclose first.");
            return Status::NotReplaced;
        }
        if (!S_ISREG(replacement->target.st_mode)) {
            const mode_t type = replacement->target.st_mode & S_IFMT;
            const char* kind = type == S_IFIFO ? "a FIFO" : type == S_IFCHR ? "a character device"
                             : type == S_IFBLK ? "a block device" : type == S_IFSOCK ? "a socket" : "no regular file";
            std::snprintf(reason->text, sizeof reason->text,
                          "Error : the name is %s, which sfwrite does not replace.", kind);
            return Status::OpenFailed;
        }
        // Replacing must be as allowed as writing in place would be.
        if (faccessat(AT_FDCWD, resolved.get(), W_OK, AT_EACCESS) != 0) {
            set_system_reason(reason, errno);
            return Status::OpenFailed;
        }
    }
    return Status::Done;
}

// ".sonatil-write-XXXXXX.<name>", the name cut to fit the file system's limit.
char* hidden_name_for(const char* name)
{
    unsigned char random[UNIQUE_LETTERS];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        for (unsigned char& byte : random) {
            byte = static_cast<unsigned char>(std::rand());
        }
    }
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    char unique[UNIQUE_LETTERS + 1];
    for (std::size_t i = 0; i < UNIQUE_LETTERS; ++i) {
        unique[i] = letters[random[i] % (sizeof letters - 1)];
    }
    unique[UNIQUE_LETTERS] = '\0';
    // Room for the fork's "._" too.
    const std::size_t room =
        NAME_MAX - std::strlen(RESOURCE_FORK_PREFIX) - std::strlen(HIDDEN_NAME_PREFIX) - UNIQUE_LETTERS - 1;
    const std::size_t size = NAME_MAX + 1;
    char* hidden = static_cast<char*>(std::malloc(size));
    if (hidden != nullptr) {
        std::snprintf(hidden, size, "%s%s.%.*s", HIDDEN_NAME_PREFIX, unique, static_cast<int>(room), name);
    }
    return hidden;
}

// The fork, then the file itself, under their names: Done, or NotReplaced
// (WriteFailed where there was no file to replace).
Status rename_into_place(Replacement* replacement, Reason* reason)
{
    const Status refused = replacement->targetExists ? Status::NotReplaced : Status::WriteFailed;
    const int directory = replacement->directoryFd;
    const char* hidden = replacement->hiddenName.get();
    if (replacement->withFork) {
        HeapText hiddenFork(joined(RESOURCE_FORK_PREFIX, hidden, ""));
        HeapText forkName(joined(RESOURCE_FORK_PREFIX, replacement->name.get(), ""));
        if (!hiddenFork || !forkName) {
            return Status::NoMemory;
        }
        const int forkFd = openat(directory, hiddenFork.get(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        const bool synced = forkFd >= 0 && fsync(forkFd) == 0;
        if (forkFd >= 0) {
            close(forkFd);
        }
        if (!synced) {
            set_system_reason(reason, errno);
            return Status::WriteFailed;
        }
        // The fork first: until the file itself moves, a file of another
        // format under the name still reads as it did.
        if (renameat(directory, hiddenFork.get(), directory, forkName.get()) != 0) {
            std::snprintf(reason->text, sizeof reason->text, "The new file cannot take its name: %s.",
                          std::strerror(errno));
            return refused;
        }
    }
    if (renameat(directory, hidden, directory, replacement->name.get()) != 0) {
        std::snprintf(reason->text, sizeof reason->text, "The new file cannot take its name: %s.",
                      std::strerror(errno));
        return refused;
    }
    replacement->done = true;
    return Status::Done;
}

}  // namespace

Replacement::~Replacement()
{
    if (!done && hiddenName && directoryFd >= 0) {
        unlinkat(directoryFd, hiddenName.get(), 0);
        // On the stack: this must work when memory has run out.
        char forkName[NAME_MAX + 1];
        if (std::snprintf(forkName, sizeof forkName, "%s%s", RESOURCE_FORK_PREFIX, hiddenName.get()) <
            static_cast<int>(sizeof forkName)) {
            unlinkat(directoryFd, forkName, 0);
        }
    }
    if (fileFd >= 0) {
        close(fileFd);
    }
    if (directoryFd >= 0) {
        close(directoryFd);
    }
}

char* path_beside(const Replacement& replacement, const char* prefix, const char* name)
{
    HeapText leaf(joined(prefix, name, ""));
    return leaf ? joined(replacement.directory.get(), std::strcmp(replacement.directory.get(), "/") == 0 ? "" : "/",
                         leaf.get())
                : nullptr;
}

Status prepare_replacement(const char* path, Replacement* replacement, Reason* reason)
{
    const Status resolved = resolve_target(path, replacement, reason);
    if (resolved != Status::Done) {
        return resolved;
    }
    replacement->directoryFd = open(replacement->directory.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (replacement->directoryFd < 0) {
        set_system_reason(reason, errno);
        return Status::OpenFailed;
    }
    remove_stale_hidden_files(replacement->directoryFd);

    int error = EEXIST;
    for (int attempt = 0; attempt < NAME_ATTEMPTS && error == EEXIST; ++attempt) {
        replacement->hiddenName.reset(hidden_name_for(replacement->name.get()));
        if (!replacement->hiddenName) {
            return Status::NoMemory;
        }
        // The mode a new file gets from the umask and the directory's default ACL.
        replacement->fileFd = openat(replacement->directoryFd, replacement->hiddenName.get(),
                                     O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
        error = replacement->fileFd >= 0 ? 0 : errno;
    }
    if (error != 0) {
        replacement->hiddenName.reset();  // nothing was made
        if (!replacement->targetExists) {
            set_system_reason(reason, error);
            return Status::OpenFailed;
        }
        std::snprintf(reason->text, sizeof reason->text, "No new file can be made in its directory: %s.",
                      std::strerror(error));
        return Status::NotReplaced;
    }
    // Locked while it exists, so that no other call takes it for one a killed call left.
    lock(replacement->fileFd);
    replacement->hiddenPath.reset(path_beside(*replacement, "", replacement->hiddenName.get()));
    return replacement->hiddenPath ? Status::Done : Status::NoMemory;
}

Status complete_replacement(Replacement* replacement, Reason* reason)
{
    const int fd = replacement->fileFd;
    if (replacement->targetExists) {
        // Owner and group as far as we may give them (only root may give a
        // file away), then the mode, since a change of owner can clear set-id bits.
        const struct stat& old = replacement->target;
        if (fchown(fd, old.st_uid, old.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
            // The new file stays ours: writing it was what the caller may do.
        }
        if (fchmod(fd, old.st_mode & 07777) != 0) {
            set_system_reason(reason, errno);
            return Status::WriteFailed;
        }
    }
    // On disk before it takes the name, so a crash leaves one whole file.
    if (fsync(fd) != 0) {
        set_system_reason(reason, errno);
        return Status::WriteFailed;
    }
    const int directory = replacement->directoryFd;
    // sfsetstring edits a file where it stands under this lock: the rename
    // waits for an edit under way, and an edit that waited finds the name
    // moved on to the new file.
    const int held = replacement->targetExists
                         ? openat(directory, replacement->name.get(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)
                         : -1;
    while (held >= 0 && flock(held, LOCK_EX) != 0 && errno == EINTR) {
    }
    const Status renamed = rename_into_place(replacement, reason);
    if (held >= 0) {
        close(held);
    }
    if (renamed == Status::Done) {
        // The rename itself on disk.
        fsync(directory);
    }
    return renamed;
}
