#pragma once
// Lists of METADATA_SLOT_COUNT heap texts, entry i for slot i + 1, and the
// reads of a file's metadata texts that fill them.

#include "base/owned.h"
#include "base/status.h"
#include "sndfile/open_for_reading.h"

// The key names, empty texts for slots without a key. Done or NoMemory.
Status metadata_key_names(TextList* names);

// The file's texts for slots 1 to 16, empty texts where it has none. Done,
// OpenFailed (reason says why) or NoMemory.
Status read_all_metadata(const char* fileName, TextList* values, OpenReason* reason);

// The texts of an open file into values (allocated here when it is empty).
// Done or NoMemory.
Status copy_texts(SNDFILE* file, TextList* values);

// True when every entry is empty.
bool all_texts_empty(const TextList& list);

// A heap copy of the file's text in that slot (also an empty one). Done,
// OpenFailed (reason says why), NoText or NoMemory.
Status read_metadata_string(const char* fileName, int slot, HeapText* value, OpenReason* reason);
