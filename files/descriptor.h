#pragma once
// A file descriptor, closed (and so unlocked) when its owner goes out of scope.

#include <unistd.h>

struct Descriptor {
    int fd = -1;
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(-1); }
    void reset(int descriptor)
    {
        if (fd >= 0) {
            close(fd);
        }
        fd = descriptor;
    }
};
