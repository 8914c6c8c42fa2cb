#pragma once
// A chunk's body as libsndfile reaches it: its chunk iterator finds, by id,
// every chunk of the RIFF, RF64 and AIFF kinds read here (`cue `, LIST,
// smpl, inst, acid, bext, cart, PEAK, fmt, MARK, INST) in libsndfile 1.2.0
// and 1.2.2 alike, wherever the chunk stands; tests/unit/chunk_codec_test.cpp
// asks the libsndfile the suite runs with.

#include <sndfile.h>

#include <cstddef>
#include <vector>

#include "chunks/chunk_bytes.h"

// The bodies of the file's chunks of this id, in the file's order. A body
// is at most `most` bytes (a size field can claim 4 GB in a small file);
// bytes past the end of the file read as zeros. May throw std::bad_alloc.
std::vector<ChunkBytes> chunk_bodies(SNDFILE* file, const char (&id)[5], std::size_t most);
