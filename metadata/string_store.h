#pragma once
// Setting one metadata text of an existing file without risking the file:
// libsndfile's read/write mode works on a copy beside it, and the copy takes
// the file's place only once it holds the new text, every text the file held
// before and every sample unchanged. Calls on one file, from any process,
// take turns under a lock on it; a copy that a killed call left behind is
// removed by a later call.

#include <cstddef>

constexpr int STORE_DONE = 0;         // the file now holds the text
constexpr int STORE_REFUSED = 1;      // libsndfile refused or lost the text; the file is unchanged
constexpr int STORE_OPEN_FAILED = 2;  // the file could not be opened for writing; reason says why
constexpr int STORE_NO_MEMORY = 3;

constexpr std::size_t STORE_REASON_SIZE = 256;

// reason: STORE_REASON_SIZE bytes, set to an open-failure text in libsndfile's
// wording when the result is STORE_OPEN_FAILED.
int store_metadata_string(const char* fileName, int slot, const char* text, char* reason);
