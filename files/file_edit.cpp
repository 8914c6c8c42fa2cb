#include "files/file_edit.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/owned.h"
#include "files/own_writers.h"

namespace {

// An open for writing waits while another process holds a lease on the
// file (another call checking for writers holds one for a moment).
constexpr int LEASE_RETRIES = 200;
constexpr long LEASE_RETRY_NANOSECONDS = 5000000;

void system_reason(char* reason, std::size_t reasonSize, int error)
{
    // libsndfile's own wording for a failed system call.
    std::snprintf(reason, reasonSize, "System error : %s.", std::strerror(error));
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Nothing written to the file since: its size, and its times to the nanosecond.
bool unchanged(const struct stat& a, const struct stat& b)
{
    return same_file(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// open(2), waiting out another's lease. O_NONBLOCK: a FIFO does not block
// the call, and a lease makes the open fail at once rather than wait 45 s.
int open_waiting(const char* path, int flags)
{
    for (int attempt = 0;; ++attempt) {
        const int fd = open(path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0 || errno != EWOULDBLOCK || attempt == LEASE_RETRIES) {
            return fd;
        }
        const timespec pause = { 0, LEASE_RETRY_NANOSECONDS };
        nanosleep(&pause, nullptr);
    }
}

// The locked file again, for writing: by its own descriptor where /proc is
// there, else by name, checked to be the same file.
int reopen_for_writing(const FileEdit& edit)
{
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", edit.locked.fd);
    int fd = open_waiting(self, O_RDWR);
    if (fd < 0 && errno == ENOENT) {
        fd = open_waiting(edit.path, O_RDWR);
    }
    struct stat status {};
    if (fd >= 0 && (fstat(fd, &status) != 0 || !same_file(status, edit.status))) {
        close(fd);
        errno = ESTALE;
        return -1;
    }
    return fd;
}

bool lock_exclusively(int fd)
{
    while (flock(fd, LOCK_EX) != 0) {
        // Where the file system has no locks, calls cannot take turns, but still work.
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// False when another process has the file open for writing; leaseTaken
// tells whether a lease could answer that.
bool no_writer(FileEdit* edit)
{
    // A process that opens the file for writing while the lease is held
    // breaks it, and the kernel signals the holder: SIGIO by default, which
    // would end the process; SIGURG is ignored unless a program asks for it.
    fcntl(edit->locked.fd, F_SETSIG, SIGURG);
    if (fcntl(edit->locked.fd, F_SETLEASE, F_RDLCK) == 0) {
        fcntl(edit->locked.fd, F_SETLEASE, F_UNLCK);
        edit->leaseTaken = true;
        return true;
    }
    // EACCES and EPERM: not the owner, without CAP_LEASE; EINVAL: no leases here.
    edit->leaseTaken = false;
    return errno != EAGAIN;
}

Status not_edited(char* reason, std::size_t reasonSize, const char* why)
{
    std::snprintf(reason, reasonSize, "%s", why);
    return Status::NotEdited;
}

// Plays back the journal a killed call left for this file, if any.
Status play_back_journal(FileEdit* edit, char* reason, std::size_t reasonSize)
{
    int error = 0;
    char ignored[8];
    HeapText directory(journal_directory(false, &error, ignored, sizeof ignored));
    if (!directory) {
        // No directory, no journal; one that is not the caller's is refused when one is written.
        return error == ENOMEM ? Status::NoMemory : Status::Done;
    }
    HeapText journal(journal_path(directory.get(), edit->identity));
    if (!journal) {
        return Status::NoMemory;
    }
    Undo undo;
    const int read = read_journal(journal.get(), edit->identity, &undo);
    if (read == ENOENT) {
        return Status::Done;
    }
    if (read == EBUSY) {
        return not_edited(reason, reasonSize, "another call is changing it");
    }
    if (read == ENOMEM) {
        return Status::NoMemory;
    }
    if (read == 0) {
        Descriptor writable(reopen_for_writing(*edit));
        if (writable.fd < 0) {
            system_reason(reason, reasonSize, errno);
            return Status::OpenFailed;
        }
        // A file changed by someone else since keeps that change: putting
        // bytes back over it would lose more than the killed call's edit.
        if (only_this_edit_happened(writable.fd, undo)) {
            const int putBack = put_back(writable.fd, undo);
            if (putBack != 0) {
                system_reason(reason, reasonSize, putBack);
                return Status::OpenFailed;
            }
        }
    }
    // Played back, cut short (the edit never began), or of another file.
    unlink(journal.get());
    if (fstat(edit->locked.fd, &edit->status) != 0) {
        system_reason(reason, reasonSize, errno);
        return Status::OpenFailed;
    }
    return Status::Done;
}

}  // namespace

FileEdit::~FileEdit()
{
    // Put back where a failure left the edit half checked; the journal
    // stays if even that fails, for the next call.
    if (applied && writable.fd >= 0 && put_back(writable.fd, undo) != 0) {
        std::free(journal);
        journal = nullptr;
    }
    if (journal != nullptr) {
        unlink(journal);
        std::free(journal);
    }
}

Status begin_file_edit(const char* path, FileEdit* edit, int* error, char* reason, std::size_t reasonSize)
{
    edit->path = path;
    for (;;) {
        // Refused before any open, as the readers refuse it: opening a
        // device can act on it.
        struct stat before {};
        if (stat(path, &before) == 0 && !S_ISREG(before.st_mode)) {
            *error = EINVAL;
            system_reason(reason, reasonSize, *error);
            return Status::OpenFailed;
        }
        edit->locked.reset(open_waiting(path, O_RDONLY));
        if (edit->locked.fd < 0 || fstat(edit->locked.fd, &edit->status) != 0) {
            *error = errno;
            system_reason(reason, reasonSize, *error);
            return Status::OpenFailed;
        }
        // Not a regular file (a pipe, a device): the caller names what it is.
        if (!S_ISREG(edit->status.st_mode)) {
            *error = EINVAL;
            system_reason(reason, reasonSize, *error);
            return Status::OpenFailed;
        }
        if (!lock_exclusively(edit->locked.fd)) {
            *error = errno;
            system_reason(reason, reasonSize, *error);
            return Status::OpenFailed;
        }
        // A call that waited for the lock may find another file under the
        // name now (a program that saves by renaming): it edits that one.
        struct stat named {};
        if (stat(path, &named) == 0 && same_file(named, edit->status)) {
            break;
        }
    }
    // As the call before this one left it.
    if (fstat(edit->locked.fd, &edit->status) != 0) {
        *error = errno;
        system_reason(reason, reasonSize, *error);
        return Status::OpenFailed;
    }
    // A recording of this process's own: no journal is played back over it either.
    if (written_by_own_handle(edit->status.st_dev, edit->status.st_ino)) {
        return not_edited(reason, reasonSize, OWN_WRITER_REASON);
    }
    // A file the caller may not change is refused before any work, with the
    // system's reason; asked without opening it for writing, which another
    // call's check for writers would take for a writer.
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", edit->locked.fd);
    if (faccessat(AT_FDCWD, access(self, F_OK) == 0 ? self : path, W_OK, AT_EACCESS) != 0) {
        *error = errno;
        system_reason(reason, reasonSize, *error);
        return Status::OpenFailed;
    }
    edit->identity = identity_of(edit->locked.fd, edit->status);
    const Status playedBack = play_back_journal(edit, reason, reasonSize);
    if (playedBack != Status::Done) {
        *error = EIO;
        return playedBack;
    }
    if (!no_writer(edit)) {
        return not_edited(reason, reasonSize, "another program has it open for writing");
    }
    return Status::Done;
}

Status apply_file_patch(FileEdit* edit, const FilePatch& patch, char* reason, std::size_t reasonSize)
{
    const int saved = save_ranges(edit->locked.fd, static_cast<std::uint64_t>(edit->status.st_size), patch, &edit->undo);
    if (saved == ENOMEM) {
        return Status::NoMemory;
    }
    if (saved != 0) {
        system_reason(reason, reasonSize, saved);
        return Status::OpenFailed;
    }
    int error = 0;
    HeapText directory(journal_directory(true, &error, reason, reasonSize));
    if (!directory) {
        return error == ENOMEM ? Status::NoMemory : Status::NotEdited;
    }
    HeapText journal(journal_path(directory.get(), edit->identity));
    if (!journal) {
        return Status::NoMemory;
    }
    int held = -1;
    const int written = write_journal(journal.get(), edit->identity, edit->undo, &held);
    if (written == ENOMEM) {
        return Status::NoMemory;
    }
    if (written != 0) {
        std::snprintf(reason, reasonSize, "could not write its journal %s: %s", journal.get(), std::strerror(written));
        return Status::NotEdited;
    }
    edit->journal = journal.release();
    edit->journalHeld.reset(held);

    // Again at the last moment: a writer that came meanwhile, or one seen only by what it wrote.
    struct stat now {};
    if (fstat(edit->locked.fd, &now) != 0) {
        system_reason(reason, reasonSize, errno);
        return Status::OpenFailed;
    }
    if (!no_writer(edit)) {
        return not_edited(reason, reasonSize, "another program has it open for writing");
    }
    if (!unchanged(now, edit->status)) {
        return not_edited(reason, reasonSize, "another program changed it meanwhile");
    }
    edit->writable.reset(reopen_for_writing(*edit));
    if (edit->writable.fd < 0) {
        system_reason(reason, reasonSize, errno);
        return Status::OpenFailed;
    }
    edit->applied = true;
    const int carried = carry_out(edit->writable.fd, edit->undo);
    if (carried != 0) {
        // A full disk or a file size limit: the bytes go back at once.
        const Status back = put_file_back(edit, reason, reasonSize);
        if (back == Status::Done) {
            system_reason(reason, reasonSize, carried);
        }
        return Status::OpenFailed;
    }
    return Status::Done;
}

Status commit_file_edit(FileEdit* edit, char* reason, std::size_t reasonSize)
{
    // On disk before the journal goes, so that a crash leaves one or the other.
    if (fdatasync(edit->writable.fd) != 0) {
        const int error = errno;
        put_file_back(edit, reason, reasonSize);
        system_reason(reason, reasonSize, error);
        return Status::OpenFailed;
    }
    edit->applied = false;
    unlink(edit->journal);
    std::free(edit->journal);
    edit->journal = nullptr;
    edit->journalHeld.reset(-1);
    edit->writable.reset(-1);
    return Status::Done;
}

Status put_file_back(FileEdit* edit, char* reason, std::size_t reasonSize)
{
    if (!edit->applied) {
        return Status::Done;
    }
    const int error = put_back(edit->writable.fd, edit->undo);
    if (error != 0) {
        // The journal stays: the next call on the file plays it back.
        std::free(edit->journal);
        edit->journal = nullptr;
        system_reason(reason, reasonSize, error);
        return Status::OpenFailed;
    }
    edit->applied = false;
    edit->writable.reset(-1);
    return Status::Done;
}

Status settle_interrupted_edit(const char* path, int fd, bool* playedBack)
{
    *playedBack = false;
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        return Status::Done;
    }
    // None, or one held by a call at work (perhaps this reader's own caller,
    // checking its edit under the file's lock), which is never waited for.
    const FileIdentity identity = identity_of(fd, status);
    if (look_for_journal(identity) != 0) {
        return Status::Done;
    }
    // The lock, the checks and the play-back of an edit's start; nothing more.
    FileEdit edit;
    int error = 0;
    char reason[256];
    const Status begun = begin_file_edit(path, &edit, &error, reason, sizeof reason);
    *playedBack = begun == Status::Done && look_for_journal(identity) == ENOENT;
    return begun == Status::NoMemory ? begun : Status::Done;
}
