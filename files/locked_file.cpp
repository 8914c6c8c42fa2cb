/*
 * Locks first and only then checks that the path still names the locked inode, starting over with
 * a fresh open until both agree.
 */
#include "files/locked_file.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

bool lock(int fd, int operation)
{
    while (flock(fd, operation) != 0) {
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) {
            return true;
        }
        // A signal during the wait just retries; with LOCK_NB, a lock held elsewhere ends here
        // with EWOULDBLOCK.
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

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
        // A path that has vanished also goes round again, and the next open reports it, as ENOENT.
        if (stat(path, &named) == 0 && named.st_dev == status->st_dev && named.st_ino == status->st_ino) {
            return 0;
        }
    }
}
