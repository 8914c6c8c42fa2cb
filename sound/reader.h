#pragma once
// Reading a sound file into a column-major frames-by-channels matrix, with
// no host call, so that every read path can be tested without Scilab.

#include <sndfile.h>

#include "gateway/owned.h"
#include "gateway/status.h"
#include "sound/open_for_reading.h"

struct SoundReader {
    SoundFile file;
    SF_INFO info{};
    HeapBlock<double> block;  // BLOCK_FRAMES interleaved frames
};

// Opens the file, which must announce a length that fits a matrix's 32-bit
// row count, for reading normalised doubles. Done, OpenFailed (reason says
// why), LengthUnknown, TooManyFrames or NoMemory.
Status open_sound_reader(const char* path, SoundReader* reader, OpenReason* reason);

// Reads up to `rows` frames into the matrix of `rows` rows and
// info.channels columns; rows the file does not deliver are zeros.
void read_into_matrix(SoundReader& reader, double* matrix, int rows);

// Asks the kernel for huge pages on the whole pages inside [data, data +
// bytes), before anything is written there. A hint only.
void advise_huge_pages(void* data, std::size_t bytes);
