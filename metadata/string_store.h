#pragma once
// Setting one metadata text of an existing file without risking the file:
// libsndfile's read/write mode works on a copy beside it (files/side_copy.h),
// and the copy takes the file's place only once it holds the new text, every
// text the file held before and every sample unchanged. Calls on one file,
// from any process, take turns under a lock on it (files/locked_file.h).

#include <cstddef>

#include "base/status.h"

constexpr std::size_t STORE_REASON_SIZE = 256;

// Done once the file holds the text; Refused when libsndfile refused or lost
// it (the file is unchanged); OpenFailed when the file could not be opened
// for writing, with reason (STORE_REASON_SIZE bytes) in libsndfile's
// wording; NoMemory.
Status store_metadata_string(const char* fileName, int slot, const char* text, char* reason);
