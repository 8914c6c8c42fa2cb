#pragma once
// A user's file opened for an edit, under an exclusive lock that every
// sonatil call on the file, from any process, takes: so they take turns.

#include <sys/stat.h>

#include "files/descriptor.h"

// flock, waiting or not as operation says; also true where the file system
// has no locks at all (calls there cannot take turns, but still work).
bool lock(int fd, int operation);

// Opens the file read/write and takes an exclusive lock on it: 0, or errno
// with file->fd < 0 when it could not be opened as a regular file. A call that waited for the
// lock may find that the one which held it has renamed its copy over the
// file: the lock it got is then on a file without a name, so it locks the
// one that has the name now, and works on that one's result. flock, not
// fcntl, since libsndfile's own close of the file would drop an fcntl lock.
int open_locked(const char* path, Descriptor* file, struct stat* status);
