/*
 * Both owners are move-only, so one object at a time answers for closing a handle or descriptor.
 */
#pragma once
// A libsndfile handle, closed when its owner goes out of scope; and a
// descriptor of our own, likewise.

#include <sndfile.h>
#include <unistd.h>

#include <memory>

struct SoundFileCloser {
    void operator()(SNDFILE* handle) const { sf_close(handle); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;

struct FileDescriptor {
    int fd = -1;

    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor) : fd(descriptor) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd(other.fd) { other.fd = -1; }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            // Closes the descriptor held here before taking the other's. The source then drops to
            // -1, or its destructor would close the same number again. Without the self-test
            // above, a self-move would close the descriptor and lose it.
            reset(other.fd);
            other.fd = -1;
        }
        return *this;
    }
    ~FileDescriptor() { reset(-1); }
    void reset(int descriptor)
    {
        if (fd >= 0) {
            close(fd);
        }
        fd = descriptor;
    }
};
