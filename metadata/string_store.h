#pragma once
// Setting one metadata text of an existing file without risking the file.
//
// WAV, RF64, AIFF and CAF files are edited where they stand (files/file_edit.h),
// chunk by chunk (chunks/): only the chunk that holds the text changes, its
// other entries and every other chunk keep their bytes and the samples do
// not move; the new text is encoded as libsndfile writes it, asked of
// libsndfile itself. The edit counts once libsndfile reads back from the
// file the new text, every other text as before, the same format and the
// same samples at both ends; else the file is put back as it was. Other
// formats get libsndfile's answer, with nothing written: the read/write
// open refused (FLAC, Ogg, MP3), or the text (AU, W64 and the rest).

#include <cstddef>

#include "base/status.h"

constexpr std::size_t STORE_REASON_SIZE = 1024;

// Done once the file holds the text; Refused when libsndfile refuses or
// would not read it back (the file is unchanged); OpenFailed when the file
// could not be opened for writing, with reason (STORE_REASON_SIZE bytes) in
// libsndfile's wording; NotEdited, with reason saying what stands in the
// way (the file is unchanged); NoMemory.
Status store_metadata_string(const char* fileName, int slot, const char* text, char* reason);
