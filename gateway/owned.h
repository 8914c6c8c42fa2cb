#pragma once
// What a command owns for the length of one call, released when its owner
// goes out of scope: blocks of the library's own heap and libsndfile handles.

#include <sndfile.h>

#include <cstdlib>
#include <memory>

struct HeapFree {
    template <typename T>
    void operator()(T* block) const { std::free(block); }
};
template <typename T>
using HeapBlock = std::unique_ptr<T, HeapFree>;
using HeapText = HeapBlock<char>;

struct SoundFileCloser {
    void operator()(SNDFILE* handle) const { sf_close(handle); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundFileCloser>;
