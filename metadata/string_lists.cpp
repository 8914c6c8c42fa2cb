/*
 * Copies the texts libsndfile finds in a sound file to the heap, so that they outlive the handle
 * they came from. A full read opens the file and leaves the copying to copy_texts, which also
 * serves callers that hold an open handle. An absent text becomes an empty string in a list, but
 * NoText in a single read.
 */
#include "metadata/string_lists.h"

#include <cstring>

#include "metadata/metadata_keys.h"

Status metadata_key_names(TextList* names)
{
    if (!names->allocate(METADATA_SLOT_COUNT)) {
        return Status::NoMemory;
    }
    for (int slot = 1; slot <= METADATA_SLOT_COUNT; ++slot) {
        // Every entry must be a text: the host reads them all.
        names->entries[slot - 1] = strdup(metadata_slot_key(slot));
        if (names->entries[slot - 1] == nullptr) {
            return Status::NoMemory;
        }
    }
    return Status::Done;
}

Status read_all_metadata(const char* fileName, TextList* values, OpenReason* reason)
{
    // Allocated before the open, so copy_texts finds entries present and skips its own allocation.
    if (!values->allocate(METADATA_SLOT_COUNT)) {
        return Status::NoMemory;
    }
    SF_INFO info;
    SoundFile file(open_for_reading(fileName, &info, reason));
    if (!file) {
        return Status::OpenFailed;
    }
    return copy_texts(file.get(), values);
}

Status copy_texts(SNDFILE* file, TextList* values)
{
    if (values->entries == nullptr && !values->allocate(METADATA_SLOT_COUNT)) {
        return Status::NoMemory;
    }
    for (int slot = 1; slot <= METADATA_SLOT_COUNT; ++slot) {
        // The text belongs to the open handle: copy it before the close.
        const char* text = sf_get_string(file, slot);
        // strdup must not be given null, which sf_get_string returns for an absent text.
        values->entries[slot - 1] = strdup(text != nullptr ? text : "");
        if (values->entries[slot - 1] == nullptr) {
            return Status::NoMemory;
        }
    }
    return Status::Done;
}

bool all_texts_empty(const TextList& list)
{
    // Null entries count as empty, and a list with count 0 gives true.
    for (int i = 0; i < list.count; ++i) {
        if (list.entries[i] != nullptr && list.entries[i][0] != '\0') {
            return false;
        }
    }
    return true;
}

Status read_metadata_string(const char* fileName, int slot, HeapText* value, OpenReason* reason)
{
    SF_INFO info;
    SoundFile file(open_for_reading(fileName, &info, reason));
    if (!file) {
        return Status::OpenFailed;
    }
    // A slot of -1 names no string, so no text comes back for it.
    const char* text = sf_get_string(file.get(), slot);
    if (text == nullptr) {
        return Status::NoText;
    }
    value->reset(strdup(text));
    // An empty text still yields a non-null copy, so null here means only that memory ran out.
    return *value ? Status::Done : Status::NoMemory;
}
