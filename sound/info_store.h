#pragma once
// Setting the marker fields (and with them texts) of an existing file
// where it stands, in one edit with sfsetstring's guarantees
// (files/file_edit.h): the marker chunks (sound/marker_chunks.h) and the
// texts' chunks change and nothing else; the edit counts once libsndfile
// reads back from the file every field as given, every other as before,
// the texts, format, channels, frames and both ends of the samples as
// they should be, else the file is put back as it was.

#include <cstddef>

#include "base/status.h"
#include "sound/marker_options.h"

constexpr std::size_t INFO_REASON_SIZE = 1024;

// Whether store_marker_fields sets the field in a file of this format.
bool marker_field_editable(int format, MarkerField field);

// Done once the file holds every field given. MarkerRefused (*field, problem
// set) for a field that does not fit the file; TextNotStored (*field set) when
// the file would not hold a field (the file is unchanged); OpenFailed,
// NotEdited with reason; NoMemory. With no field given: Done when a sound
// file opens, else OpenFailed with the reason, and nothing is changed.
Status store_marker_fields(const char* path, MarkerOptions* markers, const char** field, char* problem, char* reason);

// Whether store_fields_and_texts edits this file: one of the formats whose
// marker chunks and texts are both edited here (WAV, WAVEX, RF64, AIFF,
// CAF). Others keep no marker field, and their texts get libsndfile's own
// answer with nothing written (store_metadata_string).
bool edits_in_one(const char* path);

// The marker fields and the texts (by slot, 1 to 16; null where none is
// given) in one edit, so that the file holds every change or, whatever the
// answer but Done, none. The answers of store_marker_fields; for the texts,
// *textsHeld false when libsndfile would not keep one of them in this file
// (the rest is set), and NotEdited when it reads one back otherwise than
// it wrote it in memory.
Status store_fields_and_texts(const char* path, MarkerOptions* markers, const char* const* texts, bool* textsHeld,
                              const char** field, char* problem, char* reason);
