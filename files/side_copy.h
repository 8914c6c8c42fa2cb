#pragma once
// A whole copy of a file, made beside it, that takes the file's place by a
// rename once the caller has checked it: a crash leaves one whole file. The
// copy is locked while it exists; a copy that a killed call left behind is
// removed by a later call on a file of that directory and extension.

#include <sys/stat.h>

#include "files/descriptor.h"

struct SideCopy {
    char* path = nullptr;  // "<directory>/.sonatil-XXXXXX<extension>", its letters set once made
    int suffixLength = 0;  // of the extension
    bool inPlace = false;
    Descriptor file{ -1 };

    SideCopy() = default;
    SideCopy(const SideCopy&) = delete;
    SideCopy& operator=(const SideCopy&) = delete;
    // Removed unless it has taken the file's place.
    ~SideCopy();
};

// Names the copy of target (a full path without links) and removes the
// copies beside it that killed calls left: named as a copy of it would be,
// older than a minute, and locked by no call at work. False when memory ran out.
bool name_side_copy(const char* target, SideCopy* copy);

// Makes the copy: source's bytes (status is source's), owner and group as
// far as we may give them, its mode. 0, or errno with the copy removed.
int make_side_copy(int source, const struct stat& status, SideCopy* copy);

// On disk, then in target's place: 0, or errno.
int put_side_copy_in_place(SideCopy* copy, const char* target);
