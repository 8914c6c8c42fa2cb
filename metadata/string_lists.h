#pragma once
// Lists of METADATA_SLOT_COUNT owned heap texts, entry i for slot i + 1, and
// the reads of a file's metadata texts that build them.

#include <sndfile.h>

#include "gateway/owned.h"
#include "sound/open_for_reading.h"

// Out-value of read_metadata_string.
constexpr int READ_FOUND = 0;
constexpr int READ_OPEN_FAILED = -1;  // the open's reason tells why
constexpr int READ_NO_TEXT = -2;
constexpr int READ_NO_MEMORY = -3;    // the slot had a text but it could not be copied

// The key names, empty texts for slots without a key. Null (count 0) when
// memory runs out.
char** metadata_key_names(int* count);

// The file's texts for slots 1 to 16, empty texts where it has none. Null
// with count -1 when the file cannot be opened (reason says why), count 0
// when memory runs out.
char** read_all_metadata(const char* fileName, int* count, OpenReason* reason);

// True for a null list, a count of 0 or less, or only empty texts.
bool all_strings_empty(char* const* list, int count);

// Frees the first count entries and the array; a null list is left alone.
void free_string_list(char** list, int count);

// A heap copy of the file's text in that slot (also an empty one), or null
// with the reason in status (and in reason when the open failed).
char* read_metadata_string(const char* fileName, int slot, int* status, OpenReason* reason);

// Frees a string list when its owner goes out of scope.
struct StringList {
    char** entries = nullptr;
    int count = 0;

    StringList() = default;
    StringList(char** listEntries, int listCount) : entries(listEntries), count(listCount) {}
    StringList(const StringList&) = delete;
    StringList& operator=(const StringList&) = delete;
    ~StringList() { free_string_list(entries, count); }
};
