/*
 * Turns an edit into a set of saved byte ranges, stores them in a hashed file on disk, and replays
 * them in either direction. For an edit, save_ranges fills an Undo from the file and the patch,
 * write_journal stores it, and carry_out then writes from the same Undo. For a recovery,
 * read_journal rebuilds the Undo, only_this_edit_happened compares it with the file, and put_back
 * writes the old bytes. write_journal and read_journal share one layout and must change together.
 * When a step fails, the Undo may be partly filled; it can still be cleared, but not replayed.
 */
#include "files/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/owned.h"
#include "files/descriptor.h"

namespace {

// A journal starts with this, and ends with the FNV-1a hash of all before it:
// a journal cut short by a kill has no valid end, and the edit never began.
constexpr char MAGIC[16] = "sonatil-journal";
// The standard offset basis and prime of 64-bit FNV-1a. Changing either makes every journal
// already on disk fail its check in read_journal.
constexpr std::uint64_t HASH_START = 14695981039346656037ull;
constexpr std::uint64_t HASH_FACTOR = 1099511628211ull;
// Journals hold a few chunks, never a whole sound: a larger one is not ours.
constexpr std::uint64_t MOST_JOURNAL_BYTES = 1ull << 30;

// A running hash: adding bytes in pieces gives the same value as adding them at once, so the
// writer and the reader need not split the journal alike. The product wraps modulo 2^64, which
// unsigned arithmetic defines.
struct Hash {
    std::uint64_t value = HASH_START;
    void add(const void* bytes, std::size_t size)
    {
        const auto* p = static_cast<const unsigned char*>(bytes);
        for (std::size_t i = 0; i < size; ++i) {
            value = (value ^ p[i]) * HASH_FACTOR;
        }
    }
};

// Writes at an explicit offset and leaves the descriptor's own position alone. A short write goes
// on from where it stopped; on failure some of the bytes may already be in the file. A size of 0
// succeeds without a system call.
bool pwrite_all(int fd, const unsigned char* bytes, std::size_t size, std::uint64_t offset)
{
    while (size > 0) {
        const ssize_t written = pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A write of 0 bytes sets no errno, and callers return errno as their answer, so it
            // needs a value that is not 0.
            if (written == 0) {
                errno = EIO;
            }
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
        offset += static_cast<std::uint64_t>(written);
    }
    return true;
}

// Reads up to size bytes at offset; how many, or -1 with errno.
ssize_t pread_up_to(int fd, unsigned char* bytes, std::size_t size, std::uint64_t offset)
{
    // Short reads are joined here, so an answer smaller than size means the file ended, not that
    // the read was interrupted.
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = pread(fd, bytes + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// Reads from the descriptor's current position, so consecutive calls walk through the journal in
// order. An early end becomes EBADMSG, and the bytes enter the hash only once all of them have
// arrived.
bool read_exactly(int fd, void* bytes, std::size_t size, Hash* hash)
{
    auto* p = static_cast<unsigned char*>(bytes);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, p + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            errno = n == 0 ? EBADMSG : errno;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    if (hash != nullptr) {
        hash->add(bytes, size);
    }
    return true;
}

// A journal written from its start, hashed as it goes (hash null: not hashed).
struct JournalWriter {
    // Borrowed: the writer does not close it.
    int fd;
    std::uint64_t offset = 0;
    Hash hash;

    bool put(const void* bytes, std::size_t size, bool hashed = true)
    {
        if (hashed) {
            hash.add(bytes, size);
        }
        if (!pwrite_all(fd, static_cast<const unsigned char*>(bytes), size, offset)) {
            return false;
        }
        offset += size;
        return true;
    }

    // Stores the lowest byte first whatever the machine's own order: 0x0102 becomes 02 01 and six
    // zero bytes.
    bool put_number(std::uint64_t value, bool hashed = true)
    {
        unsigned char bytes[8];
        for (int i = 0; i < 8; ++i) {
            bytes[i] = static_cast<unsigned char>(value >> (8 * i));
        }
        return put(bytes, sizeof bytes, hashed);
    }
};

// The inverse of put_number; *value is left alone when the read fails.
bool get_number(int fd, std::uint64_t* value, Hash* hash)
{
    unsigned char bytes[8];
    if (!read_exactly(fd, bytes, sizeof bytes, hash)) {
        return false;
    }
    *value = 0;
    // Starts at the highest byte, since each step shifts what is already there up by 8 bits: 01
    // and then 02 give 0x0102.
    for (int i = 7; i >= 0; --i) {
        *value = *value << 8 | bytes[i];
    }
    return true;
}

// A directory entry made or removed in directory is on disk.
int sync_directory_of(const char* path)
{
    // For "/a/b.journal" the directory is "/a". For "/b.journal" the slash is the first character
    // and must be kept, or the name would be empty.
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        return 0;
    }
    HeapText directory(strndup(path, static_cast<std::size_t>(slash == path ? 1 : slash - path)));
    if (!directory) {
        return ENOMEM;
    }
    Descriptor fd(open(directory.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.fd < 0 || fsync(fd.fd) != 0) {
        // Some file systems cannot sync a directory; the journal itself is on disk.
        return errno == EINVAL || errno == EROFS ? 0 : errno;
    }
    return 0;
}

// mkdir -p, each new directory private to the caller.
int make_directories(char* path)
{
    // Cuts the path at each slash in turn and restores it: "/a/b" makes "/a", then "/a/b". The
    // search starts after the leading slash so that the root is not cut to an empty name. A null
    // slash marks the last component and ends the loop.
    for (char* slash = std::strchr(path + 1, '/');; slash = std::strchr(slash + 1, '/')) {
        if (slash != nullptr) {
            *slash = '\0';
        }
        const int made = mkdir(path, 0700);
        const int error = errno;
        if (slash != nullptr) {
            *slash = '/';
        }
        // EEXIST also covers a name that is not a directory; for the last component,
        // journal_directory finds that out with lstat.
        if (made != 0 && error != EEXIST) {
            return error;
        }
        if (slash == nullptr) {
            return 0;
        }
    }
}

// Also refuses null, so an unset environment variable counts as not chosen. A relative path would
// name another place after each change of working directory, and a journal left there would not be
// found.
bool is_absolute(const char* path)
{
    return path != nullptr && path[0] == '/';
}

// A home that is a directory of the caller's own.
bool own_directory(const char* path)
{
    // Uses the effective user, the one new files will belong to. stat follows links, so a home
    // reached through a symbolic link is accepted.
    struct stat status {};
    return is_absolute(path) && stat(path, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid();
}

}  // namespace

// Works on a half-filled Undo too: the ranges come from calloc, so pointers not yet set are null
// and free ignores them. Resetting ranges and count makes a second call, such as the destructor's,
// harmless.
void Undo::clear()
{
    for (int i = 0; i < count; ++i) {
        std::free(ranges[i].before);
        std::free(ranges[i].after);
    }
    std::free(ranges);
    ranges = nullptr;
    count = 0;
}

FileIdentity identity_of(int fd, const struct stat& status)
{
    FileIdentity identity;
    identity.device = static_cast<std::uint64_t>(status.st_dev);
    identity.inode = static_cast<std::uint64_t>(status.st_ino);
    struct statx extended {};
    // An empty name with AT_EMPTY_PATH asks about fd itself. Without a birth time the fields stay
    // 0, and the journal is then matched by device and inode alone.
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &extended) == 0 && (extended.stx_mask & STATX_BTIME) != 0) {
        identity.bornSeconds = extended.stx_btime.tv_sec;
        identity.bornNanoseconds = extended.stx_btime.tv_nsec;
    }
    return identity;
}

namespace {

// The directory the rules choose, into the buffer: false when its path is
// longer than a path can be.
bool chosen_journal_directory(char* buffer, std::size_t size)
{
    const char* chosen = std::getenv("SONATIL_JOURNAL_DIR");
    int length = 0;
    if (is_absolute(chosen)) {
        length = std::snprintf(buffer, size, "%s", chosen);
    } else if (is_absolute(std::getenv("XDG_STATE_HOME"))) {
        length = std::snprintf(buffer, size, "%s/sonatil", std::getenv("XDG_STATE_HOME"));
    } else if (own_directory(std::getenv("HOME"))) {
        length = std::snprintf(buffer, size, "%s/.local/state/sonatil", std::getenv("HOME"));
    } else {
        length = std::snprintf(buffer, size, "/var/tmp/sonatil-%u", static_cast<unsigned>(geteuid()));
    }
    // snprintf returns the length it needed, so a length equal to size already means the text was
    // cut, for want of room for the final zero.
    return length >= 0 && static_cast<std::size_t>(length) < size;
}

// Both numbers are in hexadecimal: device 2051 and inode 26 give "803-1a.journal".
int journal_path_into(char* buffer, std::size_t size, const char* directory, const FileIdentity& identity)
{
    return std::snprintf(buffer, size, "%s/%" PRIx64 "-%" PRIx64 ".journal", directory, identity.device,
                         identity.inode);
}

}  // namespace

// Answers ENOENT only when the open itself says so; other doubts give 0, so that the caller runs
// the full check instead of missing a journal.
int look_for_journal(const FileIdentity& identity)
{
    char directory[PATH_MAX];
    char path[PATH_MAX + 64];
    if (!chosen_journal_directory(directory, sizeof directory)) {
        return 0;  // the full check tells
    }
    journal_path_into(path, sizeof path, directory, identity);
    // O_NONBLOCK keeps the open from waiting if the name turns out to be a pipe, and O_NOFOLLOW
    // refuses a symbolic link.
    Descriptor fd(open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.fd < 0) {
        return errno == ENOENT ? ENOENT : 0;
    }
    // write_journal's exclusive lock makes this shared one fail, while several readers can look at
    // once. A file system without locks gives another errno and so 0.
    return flock(fd.fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK ? EBUSY : 0;
}

char* journal_directory(bool create, int* error, char* reason, std::size_t reasonSize)
{
    char chosen[PATH_MAX];
    if (!chosen_journal_directory(chosen, sizeof chosen)) {
        *error = ENAMETOOLONG;
        std::snprintf(reason, reasonSize, "could not use the journal directory: %s", std::strerror(ENAMETOOLONG));
        return nullptr;
    }
    HeapText path(strdup(chosen));
    if (!path) {
        *error = ENOMEM;
        return nullptr;
    }
    // Without create, a missing directory is reported by the lstat below, as ENOENT.
    if (create) {
        const int made = make_directories(path.get());
        if (made != 0) {
            *error = made;
            std::snprintf(reason, reasonSize, "could not make the journal directory %s: %s", path.get(),
                          std::strerror(made));
            return nullptr;
        }
    }
    // Another user's directory could hold journals that write anything into the file.
    struct stat status {};
    // lstat, not stat: a symbolic link as the last component is not a directory here and is
    // refused.
    if (lstat(path.get(), &status) != 0) {
        *error = errno;
        std::snprintf(reason, reasonSize, "could not use the journal directory %s: %s", path.get(),
                      std::strerror(errno));
        return nullptr;
    }
    // A directory that already existed gets the same check as a new one. Mode 0755 passes, 0775
    // does not.
    if (!S_ISDIR(status.st_mode) || status.st_uid != geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *error = EPERM;
        std::snprintf(reason, reasonSize, "the journal directory %s is not a private directory of the caller's",
                      path.get());
        return nullptr;
    }
    return path.release();
}

char* journal_path(const char* directory, const FileIdentity& identity)
{
    // The slash, two numbers of up to 16 digits, the dash, ".journal" and the final zero need at
    // most 43 bytes, so 64 is enough.
    const std::size_t size = std::strlen(directory) + 64;
    char* path = static_cast<char*>(std::malloc(size));
    if (path != nullptr) {
        journal_path_into(path, size, directory, identity);
    }
    return path;
}

int save_ranges(int fd, std::uint64_t oldSize, const FilePatch& patch, Undo* undo)
{
    // A shorter file also loses its tail, which no write of the patch covers. It becomes one more
    // range, the last: from 1000 bytes to 800, it has offset 800, 200 bytes before and none after.
    const bool shrinks = patch.newSize < oldSize;
    const int count = patch.count + (shrinks ? 1 : 0);
    undo->ranges = static_cast<SavedRange*>(std::calloc(static_cast<std::size_t>(count > 0 ? count : 1), sizeof(SavedRange)));
    if (undo->ranges == nullptr) {
        return ENOMEM;
    }
    // Set as soon as the zeroed array exists, so that clear frees whatever the loop has allocated
    // if it stops early.
    undo->count = count;
    undo->oldSize = oldSize;
    undo->newSize = patch.newSize;
    for (int i = 0; i < count; ++i) {
        SavedRange& range = undo->ranges[i];
        const bool lost = i == patch.count;
        range.offset = lost ? patch.newSize : patch.writes[i].offset;
        const std::uint64_t end = lost ? oldSize : range.offset + patch.writes[i].size;
        range.afterSize = lost ? 0 : patch.writes[i].size;
        // Only bytes inside the old file can be saved. With an old size of 1000, a write of 100
        // bytes at 950 saves 50, and one at 1000 saves none. Testing the offset first keeps the
        // subtraction from wrapping below zero.
        range.beforeSize =
            range.offset >= oldSize ? 0 : static_cast<std::size_t>((end < oldSize ? end : oldSize) - range.offset);
        // At least 1 byte is asked for, since malloc(0) may return null, which would pass for a
        // lack of memory.
        range.before = static_cast<unsigned char*>(std::malloc(range.beforeSize > 0 ? range.beforeSize : 1));
        range.after = static_cast<unsigned char*>(std::malloc(range.afterSize > 0 ? range.afterSize : 1));
        if (range.before == nullptr || range.after == nullptr) {
            return ENOMEM;
        }
        if (range.afterSize > 0) {
            std::memcpy(range.after, patch.writes[i].bytes, range.afterSize);
        }
        const ssize_t got = pread_up_to(fd, range.before, range.beforeSize, range.offset);
        if (got < 0) {
            return errno;
        }
        if (static_cast<std::size_t>(got) != range.beforeSize) {
            return EIO;  // shorter than its size said a moment ago
        }
    }
    return 0;
}

int write_journal(const char* path, const FileIdentity& identity, const Undo& undo, int* held)
{
    // O_EXCL refuses a journal that is already there. This return comes before the unlink below,
    // so that older journal survives.
    Descriptor fd(open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.fd < 0) {
        return errno;
    }
    // Taken before the first byte is written, so that another call meeting a half-written journal
    // sees it as busy and not as cut short.
    flock(fd.fd, LOCK_EX | LOCK_NB);
    JournalWriter out{ fd.fd, 0, Hash{} };
    // The header is 16 bytes of MAGIC and seven numbers, 72 bytes in all. Each range adds three
    // numbers and its bytes, and the hash ends the journal: one range with 50 bytes before and 100
    // after makes 72 + 24 + 150 + 8 = 254 bytes.
    bool written = out.put(MAGIC, sizeof MAGIC) && out.put_number(identity.device) && out.put_number(identity.inode) &&
                   out.put_number(static_cast<std::uint64_t>(identity.bornSeconds)) &&
                   out.put_number(identity.bornNanoseconds) && out.put_number(undo.oldSize) &&
                   out.put_number(undo.newSize) && out.put_number(static_cast<std::uint64_t>(undo.count));
    for (int i = 0; written && i < undo.count; ++i) {
        const SavedRange& range = undo.ranges[i];
        written = out.put_number(range.offset) && out.put_number(range.beforeSize) && out.put_number(range.afterSize) &&
                  out.put(range.before, range.beforeSize) && out.put(range.after, range.afterSize);
    }
    int error = 0;
    // The hash is written unhashed, since it covers only what precedes it. The file is synced
    // before its directory, so the entry is not made durable ahead of the contents.
    if (!written || !out.put_number(out.hash.value, false) || fsync(fd.fd) != 0) {
        error = errno != 0 ? errno : EIO;
    } else {
        error = sync_directory_of(path);
    }
    if (error != 0) {
        unlink(path);
        return error;
    }
    *held = fd.fd;
    // The descriptor now belongs to the caller. Closing it here would drop the lock that marks the
    // journal as in use.
    fd.fd = -1;
    return 0;
}

int read_journal(const char* path, const FileIdentity& identity, Undo* undo)
{
    Descriptor fd(open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.fd < 0) {
        return errno;
    }
    // Only a lock held elsewhere stops the read; where flock fails for another reason, reading
    // goes on.
    if (flock(fd.fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        return EBUSY;
    }
    Hash hash;
    char magic[sizeof MAGIC];
    FileIdentity saved;
    std::uint64_t bornSeconds = 0;
    std::uint64_t bornNanoseconds = 0;
    std::uint64_t count = 0;
    if (!read_exactly(fd.fd, magic, sizeof magic, &hash) || std::memcmp(magic, MAGIC, sizeof MAGIC) != 0 ||
        !get_number(fd.fd, &saved.device, &hash) || !get_number(fd.fd, &saved.inode, &hash) ||
        !get_number(fd.fd, &bornSeconds, &hash) || !get_number(fd.fd, &bornNanoseconds, &hash) ||
        !get_number(fd.fd, &undo->oldSize, &hash) || !get_number(fd.fd, &undo->newSize, &hash) ||
        !get_number(fd.fd, &count, &hash)) {
        return EBADMSG;
    }
    // The hash can be compared only at the end, so the count is bounded here, before it sizes an
    // allocation.
    if (saved.device != identity.device || saved.inode != identity.inode ||
        static_cast<std::int64_t>(bornSeconds) != identity.bornSeconds || bornNanoseconds != identity.bornNanoseconds ||
        count > 1024) {
        return EBADMSG;
    }
    undo->ranges = static_cast<SavedRange*>(std::calloc(count > 0 ? count : 1, sizeof(SavedRange)));
    if (undo->ranges == nullptr) {
        return ENOMEM;
    }
    undo->count = static_cast<int>(count);
    std::uint64_t total = 0;
    for (int i = 0; i < undo->count; ++i) {
        SavedRange& range = undo->ranges[i];
        std::uint64_t beforeSize = 0;
        std::uint64_t afterSize = 0;
        if (!get_number(fd.fd, &range.offset, &hash) || !get_number(fd.fd, &beforeSize, &hash) ||
            !get_number(fd.fd, &afterSize, &hash)) {
            return EBADMSG;
        }
        total += beforeSize + afterSize;
        if (total > MOST_JOURNAL_BYTES) {
            return EBADMSG;
        }
        range.beforeSize = static_cast<std::size_t>(beforeSize);
        range.afterSize = static_cast<std::size_t>(afterSize);
        range.before = static_cast<unsigned char*>(std::malloc(range.beforeSize > 0 ? range.beforeSize : 1));
        range.after = static_cast<unsigned char*>(std::malloc(range.afterSize > 0 ? range.afterSize : 1));
        if (range.before == nullptr || range.after == nullptr) {
            return ENOMEM;
        }
        if (!read_exactly(fd.fd, range.before, range.beforeSize, &hash) ||
            !read_exactly(fd.fd, range.after, range.afterSize, &hash)) {
            return EBADMSG;
        }
    }
    std::uint64_t end = 0;
    // Read without hashing, or the stored hash would change the value it is compared with.
    if (!get_number(fd.fd, &end, nullptr) || end != hash.value) {
        return EBADMSG;
    }
    return 0;
}

bool only_this_edit_happened(int fd, const Undo& undo)
{
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        return false;
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    const std::uint64_t low = undo.oldSize < undo.newSize ? undo.oldSize : undo.newSize;
    const std::uint64_t high = undo.oldSize < undo.newSize ? undo.newSize : undo.oldSize;
    // Sizes between the two are accepted, since an edit that grows the file can stop midway: from
    // 1000 bytes to 1500, a kill may leave 1200.
    if (size < low || size > high) {
        return false;
    }
    unsigned char block[4096];
    for (int i = 0; i < undo.count; ++i) {
        const SavedRange& range = undo.ranges[i];
        // The longer side decides how far to look: with 50 bytes before and 100 after, bytes 50 to
        // 99 can match only what the edit wrote.
        const std::size_t length = range.beforeSize > range.afterSize ? range.beforeSize : range.afterSize;
        for (std::size_t at = 0; at < length; at += sizeof block) {
            const std::size_t want = length - at < sizeof block ? length - at : sizeof block;
            const ssize_t got = pread_up_to(fd, block, want, range.offset + at);
            if (got < 0) {
                return false;
            }
            // Fewer bytes than wanted means the file ends inside the range; what lies past its end
            // is not compared.
            for (ssize_t k = 0; k < got; ++k) {
                const std::size_t j = at + static_cast<std::size_t>(k);
                // Each byte is judged alone, so a write that stopped partway, leaving new bytes
                // followed by old ones, still passes.
                const bool wasThere = j < range.beforeSize && block[k] == range.before[j];
                const bool written = j < range.afterSize && block[k] == range.after[j];
                if (!wasThere && !written) {
                    return false;
                }
            }
        }
    }
    return true;
}

// Writes first and sets the size last. The range for a lost tail has no bytes after, so only
// ftruncate removes it. Nothing is flushed to disk here, unlike in put_back.
int carry_out(int fd, const Undo& undo)
{
    for (int i = 0; i < undo.count; ++i) {
        const SavedRange& range = undo.ranges[i];
        if (!pwrite_all(fd, range.after, range.afterSize, range.offset)) {
            return errno;
        }
    }
    return ftruncate(fd, static_cast<off_t>(undo.newSize)) == 0 ? 0 : errno;
}

// Can be run again after being interrupted, since it writes fixed bytes at fixed offsets. After a
// cut from 1000 bytes to 800, writing the saved tail at 800 makes the file 1000 long again; after
// a growth, ftruncate removes the excess.
int put_back(int fd, const Undo& undo)
{
    for (int i = 0; i < undo.count; ++i) {
        const SavedRange& range = undo.ranges[i];
        if (!pwrite_all(fd, range.before, range.beforeSize, range.offset)) {
            return errno;
        }
    }
    // fdatasync also flushes a changed size, since the data could not be read back without it.
    if (ftruncate(fd, static_cast<off_t>(undo.oldSize)) != 0 || fdatasync(fd) != 0) {
        return errno;
    }
    return 0;
}
