/*
 * Gives libsndfile a file through five callbacks whose whole state is the VirtualFile passed as
 * user data. With fd at 0 or above, reads go to the descriptor and writes return 0; otherwise they
 * work on a heap buffer that grows as needed. Both kinds share position and size; for a
 * descriptor, size must be set beforehand, as nothing here asks for the file's length.
 */
#include "sndfile/virtual_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

VirtualFile* file_of(void* userData)
{
    return static_cast<VirtualFile*>(userData);
}

sf_count_t length(void* userData)
{
    return file_of(userData)->size;
}

sf_count_t seek(sf_count_t offset, int whence, void* userData)
{
    VirtualFile* file = file_of(userData);
    const sf_count_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file->position : file->size;
    // A target before byte 0 leaves position unchanged; one past the end is accepted, and reads
    // there return 0.
    if (from + offset < 0) {
        return -1;
    }
    file->position = from + offset;
    return file->position;
}

sf_count_t read_descriptor(VirtualFile* file, unsigned char* into, sf_count_t count)
{
    sf_count_t got = 0;
    while (got < count) {
        // pread leaves the descriptor's own offset alone. Short reads resume here; an error or the
        // end of the file returns what was read so far.
        const ssize_t n = pread(file->fd, into + got, static_cast<std::size_t>(count - got), file->position);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += n;
        file->position += n;
    }
    return got;
}

sf_count_t read(void* into, sf_count_t count, void* userData)
{
    VirtualFile* file = file_of(userData);
    if (file->fd >= 0) {
        return read_descriptor(file, static_cast<unsigned char*>(into), count);
    }
    const sf_count_t available = file->position < file->size ? file->size - file->position : 0;
    const sf_count_t got = count < available ? count : available;
    if (got > 0) {
        std::memcpy(into, file->bytes + file->position, static_cast<std::size_t>(got));
        file->position += got;
    }
    return got;
}

sf_count_t write(const void* from, sf_count_t count, void* userData)
{
    VirtualFile* file = file_of(userData);
    if (file->fd >= 0) {
        return 0;
    }
    const sf_count_t end = file->position + count;
    if (end > file->capacity) {
        sf_count_t capacity = file->capacity > 0 ? file->capacity : 4096;
        // Doubling keeps reallocations few: from 4096, an end of 10000 gives 16384.
        while (capacity < end) {
            capacity *= 2;
        }
        // The result is held apart from bytes, since a failed realloc leaves the old block
        // allocated and still to be freed.
        auto* larger = static_cast<unsigned char*>(std::realloc(file->bytes, static_cast<std::size_t>(capacity)));
        if (larger == nullptr) {
            file->outOfMemory = true;
            return 0;
        }
        file->bytes = larger;
        file->capacity = capacity;
    }
    // A seek past the end leaves zeros behind it.
    if (file->position > file->size) {
        std::memset(file->bytes + file->size, 0, static_cast<std::size_t>(file->position - file->size));
    }
    std::memcpy(file->bytes + file->position, from, static_cast<std::size_t>(count));
    file->position = end;
    if (end > file->size) {
        file->size = end;
    }
    return count;
}

sf_count_t tell(void* userData)
{
    return file_of(userData)->position;
}

}  // namespace

VirtualFile::~VirtualFile()
{
    // fd is not closed here: it stays with whoever opened it.
    std::free(bytes);
}

SF_VIRTUAL_IO virtual_file_io()
{
    return SF_VIRTUAL_IO{ length, seek, read, write, tell };
}
