#pragma once
// A change to a user's file made where the file stands, so that it stays
// the same file: same inode (every hard link sees the change), owner, group,
// mode, extended attributes and ACLs, and it works wherever the caller may
// write the file, whatever its directory allows. Steps, each for a reason:
//
// 1. Held open read-only under an exclusive flock that every sonatil call
//    on the file takes: calls from any process take turns. (flock, not
//    fcntl: a libsndfile close of the same file would drop an fcntl lock.)
// 2. A file the caller may not write is refused before any work, with the
//    system's reason; asked of the kernel without opening it for writing.
// 3. A journal a killed call left for this file is played back first, when
//    the file holds nothing but that call's bytes (files/journal.h).
// 4. No other process has it open for writing: a read lease (F_SETLEASE)
//    is refused exactly then. The lease needs the caller to own the file
//    (or CAP_LEASE); without it, the file must not change between the
//    start and the edit, by its size and times.
// 5. The bytes the edit overwrites go to a journal, on disk, before the
//    edit; the check for writers is made again just before it.
// 6. The caller checks the edited file; then the file is made durable and
//    the journal removed, or the saved bytes are put back. An edit neither
//    committed nor put back is put back when its owner goes out of scope.

#include <sys/stat.h>

#include <cstddef>

#include "base/file_patch.h"
#include "base/status.h"
#include "files/descriptor.h"
#include "files/journal.h"

struct FileEdit {
    const char* path = nullptr; // the caller's, for the life of the edit
    Descriptor locked{ -1 };    // read-only; holds the lock
    Descriptor writable{ -1 };  // open only while the edit is made
    struct stat status {};      // when the lock was taken
    FileIdentity identity;
    bool leaseTaken = false;    // a lease could be taken: the writer check is exact
    char* journal = nullptr;    // heap; set once a journal exists
    Descriptor journalHeld{ -1 };  // the journal, locked while it exists
    Undo undo;
    bool applied = false;

    FileEdit() = default;
    FileEdit(const FileEdit&) = delete;
    FileEdit& operator=(const FileEdit&) = delete;
    ~FileEdit();
};

// Reasons are set (reasonSize bytes) whenever the answer is not Done or
// NoMemory: OpenFailed with libsndfile's wording of a system error
// ("System error : ..."), or NotEdited with what stands in the way.

// Steps 1 to 4. Done; OpenFailed (*error the errno, with EINVAL for a file
// that is not a regular one: a pipe or a device); NotEdited; NoMemory.
Status begin_file_edit(const char* path, FileEdit* edit, int* error, char* reason, std::size_t reasonSize);

// Step 5 and the edit itself. Done; OpenFailed; NotEdited; NoMemory. The
// file is as it was unless the answer is Done.
Status apply_file_patch(FileEdit* edit, const FilePatch& patch, char* reason, std::size_t reasonSize);

// Step 6: the edit stays (Done) or is put back (OpenFailed when even that failed).
Status commit_file_edit(FileEdit* edit, char* reason, std::size_t reasonSize);
Status put_file_back(FileEdit* edit, char* reason, std::size_t reasonSize);

// For readers of the file open at fd under that name: an edit a kill left
// half made (its journal in the caller's directory) is put back as the next
// edit would (step 3), so that the file reads as it was before that call.
// Costs a stat when there is no such journal; *playedBack when one was
// back (fd's size may have changed). A journal that cannot be played back
// (the caller may no longer write the file) stays for the next edit.
// Done, or NoMemory.
Status settle_interrupted_edit(const char* path, int fd, bool* playedBack);
