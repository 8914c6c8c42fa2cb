#pragma once
// A rollback journal: the bytes an edit of a file will overwrite, and the
// file's size, written and made durable before the edit, so that an edit a
// kill (or a crash) interrupted can be undone by the next call on the file.
//
// Journals live in a directory of the caller's own, outside the file's
// directory (which the caller may not be allowed to write): $SONATIL_JOURNAL_DIR,
// else $XDG_STATE_HOME/sonatil, else ~/.local/state/sonatil, else
// /var/tmp/sonatil-<uid>, all of which outlive a reboot. A journal is named
// by the device and inode of its file, so that the next call finds it by
// whichever name or link it reaches the file.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "base/file_patch.h"

// The file a journal belongs to: a new file that reuses the inode number
// has another birth time (where the file system keeps one).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t bornSeconds = 0;
    std::uint32_t bornNanoseconds = 0;
};

// One range of the file an edit writes: its bytes before and after.
struct SavedRange {
    std::uint64_t offset = 0;
    unsigned char* before = nullptr;  // heap; the bytes that stood there (none past the old end)
    std::size_t beforeSize = 0;
    unsigned char* after = nullptr;   // heap; the bytes the edit writes
    std::size_t afterSize = 0;
};

// What puts a file back as it was.
struct Undo {
    std::uint64_t oldSize = 0;
    std::uint64_t newSize = 0;
    SavedRange* ranges = nullptr;
    int count = 0;

    Undo() = default;
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;
    ~Undo() { clear(); }
    void clear();
};

FileIdentity identity_of(int fd, const struct stat& status);

// Where the caller's journals go: a heap text, or null with reason set (the
// directory is someone else's, or cannot be made) and *error the errno
// (ENOMEM when memory ran out). create makes it (mode 0700) when missing.
char* journal_directory(bool create, int* error, char* reason, std::size_t reasonSize);

// A look for a journal of the file in the caller's directory, with no
// allocation, for readers: ENOENT when there is none, EBUSY when a call at
// work holds it, 0 when one was left (or only the full check,
// journal_directory and read_journal, can tell).
int look_for_journal(const FileIdentity& identity);

// "<directory>/<device>-<inode>.journal", a heap text or null.
char* journal_path(const char* directory, const FileIdentity& identity);

// The ranges a patch writes (and those a shorter file loses), read from fd
// as they stand now. 0 or errno.
int save_ranges(int fd, std::uint64_t oldSize, const FilePatch& patch, Undo* undo);

// Writes the journal (which must not exist yet) and makes it durable, with
// its directory entry; *held is its descriptor, under an flock for as long
// as the edit lasts. 0 or errno; on failure no journal is left.
int write_journal(const char* path, const FileIdentity& identity, const Undo& undo, int* held);

// 0 with undo filled from a whole journal of that file; ENOENT when there
// is none; EBADMSG when it is cut short or of another file (an edit never
// began under it, or the inode is another file's now); EBUSY when a call at
// work holds it (where the file's own system has no locks, calls on it do
// not take turns: a journal is never taken from a call alive); or errno.
int read_journal(const char* path, const FileIdentity& identity, Undo* undo);

// True when every byte the edit writes still holds what stood there before
// or what the edit wrote, and the size is one of the two: the file has not
// been changed by anyone else since, so putting it back loses nothing.
bool only_this_edit_happened(int fd, const Undo& undo);

// Writes every range's new bytes and sets the new size. 0 or errno.
int carry_out(int fd, const Undo& undo);

// Puts back every saved byte and the old size, then makes it durable. 0 or errno.
int put_back(int fd, const Undo& undo);
