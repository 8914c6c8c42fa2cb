#pragma once
// libsndfile's WAV and RF64 readers (1.2.0 and 1.2.2 alike) never return from
// a LIST or INFO chunk that holds a sub-chunk whose size, added to the bytes
// of the chunk read before it, passes 4 GB: the 32-bit sum wraps, so the
// size passes the check against the chunk's length, and the jump over it is
// taken as a step backwards. The parser then reads the same bytes again, and
// again, from its header cache, without any I/O that a caller could stop.
//
// Upstream: libsndfile issue 1118 ("sf_open hangs on a malformed WAV INFO
// chunk"), seen in 1.2.0 and still open on 1.2.2; the loop is the sub-chunk
// walk of wavlike_subchunk_parse in src/wavlike.c. Retire this check when the
// oldest libsndfile supported has the fix: tests/unit/wav_chunk_check_test.cpp
// runs libsndfile itself on the same files and fails once it no longer spins.
//
// This check walks the file's chunks the way those readers do and refuses
// such a file before libsndfile sees it. It refuses nothing else: a chunk or
// sub-chunk that merely runs past the end of the file (a recorder's cut-off
// trailing LIST) is libsndfile's to read as it always has.

#include <cstddef>

constexpr int CHUNKS_PARSABLE = 0;  // also every file that is not WAV or RF64, and any file this cannot read
constexpr int CHUNKS_ENDLESS = 1;   // reason says which chunk

// reason: reasonSize bytes, set when the result is CHUNKS_ENDLESS. The
// file by its name, or through a descriptor open for reading (read with
// pread: its offset stays where it was).
int check_wav_chunks(const char* path, char* reason, std::size_t reasonSize);
int check_wav_chunks_in(int descriptor, char* reason, std::size_t reasonSize);
