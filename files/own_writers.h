#pragma once
// The files this process writes through its own open handles, known by
// device and inode. A call that would edit or replace such a file refuses:
// the kernel's check for writers (a lease) cannot tell this process's own
// descriptors from another program's, and where no lease can be taken it
// sees nothing at all between two blocks of a recording.

#include <sys/types.h>

// Counts one more writer of the file: false when the table is full.
bool note_own_writer(dev_t device, ino_t inode);

// Counts one writer fewer (nothing when none was counted).
void forget_own_writer(dev_t device, ino_t inode);

bool written_by_own_handle(dev_t device, ino_t inode);

// The reason a call gives when it refuses such a file.
inline constexpr const char* OWN_WRITER_REASON = "a sound file handle writes to it; close it with sfclose first";
