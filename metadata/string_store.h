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

#include <sndfile.h>

#include <cstddef>

#include "base/file_patch.h"
#include "base/owned.h"
#include "base/status.h"
#include "chunks/container.h"
#include "metadata/string_lists.h"
#include "sndfile/open_for_reading.h"

constexpr std::size_t STORE_REASON_SIZE = 1024;

// Done once the file holds the text; Refused when libsndfile refuses or
// would not read it back (the file is unchanged); OpenFailed when the file
// could not be opened for writing, with reason (STORE_REASON_SIZE bytes) in
// libsndfile's wording; NotEdited, with reason saying what stands in the
// way (the file is unchanged); NoMemory.
Status store_metadata_string(const char* fileName, int slot, const char* text, char* reason);

// Texts set in the edit of other chunks (sfsetinfo's marker fields), so that
// the file holds all of them or none: what libsndfile reads before, each
// text planned onto the file as the changes before it leave it, and the
// check of the file once all are carried out.

// What libsndfile reads of a file: its texts, its format, and its first and
// last samples, decoded.
struct SoundState {
    TextList texts;
    SF_INFO info{};
    HeapBlock<double> ends;  // the first frames, then the last ones
    std::size_t endCount = 0;
    sf_count_t firstFrames = 0;
    sf_count_t lastFrames = 0;
};
// Done, OpenFailed (why says why) or NoMemory.
Status read_sound_state(const char* path, SoundState* state, OpenReason* why);

// Whether the texts of files of this format are edited in their chunks
// here (WAV, WAVEX, RF64, AIFF, CAF); others get libsndfile's answer.
bool texts_edited_in(int format);

// The text's chunk changes in `source`, a file of `format` (libsndfile's
// reading of it) as the edit so far leaves it, as a patch of source. Done
// with what libsndfile will read back in *expected; Refused when libsndfile
// refuses the text or would not read it back, or the container is not one
// edited here; NotEdited or OpenFailed with reason (STORE_REASON_SIZE bytes)
// when its chunks stand in the way; NoMemory.
Status plan_metadata_string(const ByteSource& source, int format, int slot, const char* text, FilePatch* patch,
                            HeapText* expected, char* reason);

// True when the file holds each expected text (by slot, 1 to 16; null: the
// text before), the same format and the same samples at both ends.
bool texts_as_expected(const SoundState& before, const SoundState& after, const char* const* expected);
