#pragma once
// Sound files that libsndfile reads and writes through its virtual I/O:
// one in memory (what libsndfile would write, seen before anything is
// written to disk), or a read-only view of a file that refuses every write
// (libsndfile's answer to a read/write open, with no risk to the file).

#include <sndfile.h>

struct VirtualFile {
    unsigned char* bytes = nullptr;  // heap: the file, when it lives in memory
    int fd = -1;                     // else the file read through here; writes fail
    sf_count_t size = 0;
    sf_count_t capacity = 0;
    sf_count_t position = 0;
    bool outOfMemory = false;        // a write found no memory

    VirtualFile() = default;
    VirtualFile(const VirtualFile&) = delete;
    VirtualFile& operator=(const VirtualFile&) = delete;
    ~VirtualFile();
};

// The callbacks, whose user data is a VirtualFile.
SF_VIRTUAL_IO virtual_file_io();
