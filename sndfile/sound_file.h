#pragma once
// A libsndfile handle, closed when its owner goes out of scope.

#include <sndfile.h>

#include <memory>

struct SoundFileCloser {
    void operator()(SNDFILE* handle) const { sf_close(handle); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;
