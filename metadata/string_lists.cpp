#include "metadata/string_lists.h"

#include <cstdlib>
#include <cstring>

#include "metadata/metadata_keys.h"

namespace {

char** allocate_list(int* count)
{
    char** list = static_cast<char**>(std::calloc(METADATA_SLOT_COUNT, sizeof(char*)));
    *count = list != nullptr ? METADATA_SLOT_COUNT : 0;
    return list;
}

}  // namespace

char** metadata_key_names(int* count)
{
    char** names = allocate_list(count);
    if (names == nullptr) {
        return nullptr;
    }
    for (int slot = 1; slot <= METADATA_SLOT_COUNT; ++slot) {
        names[slot - 1] = strdup(metadata_slot_key(slot));
        // Every entry must be a text: the host reads them all.
        if (names[slot - 1] == nullptr) {
            free_string_list(names, *count);
            *count = 0;
            return nullptr;
        }
    }
    return names;
}

char** read_all_metadata(const char* fileName, int* count, OpenReason* reason)
{
    char** values = allocate_list(count);
    if (values == nullptr) {
        return nullptr;
    }
    SF_INFO info;
    SoundFile file(open_for_reading(fileName, &info, reason));
    if (!file) {
        std::free(values);
        *count = -1;
        return nullptr;
    }
    for (int slot = 1; slot <= METADATA_SLOT_COUNT; ++slot) {
        // The text belongs to the open handle: copy it before the close.
        const char* text = sf_get_string(file.get(), slot);
        values[slot - 1] = strdup(text != nullptr ? text : "");
        if (values[slot - 1] == nullptr) {
            free_string_list(values, *count);
            *count = 0;
            return nullptr;
        }
    }
    return values;
}

bool all_strings_empty(char* const* list, int count)
{
    if (list == nullptr) {
        return true;
    }
    bool empty = true;
    for (int i = 0; i < count; ++i) {
        if (list[i] != nullptr && list[i][0] != '\0') {
            empty = false;
        }
    }
    return empty;
}

void free_string_list(char** list, int count)
{
    if (list == nullptr) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        std::free(list[i]);
        list[i] = nullptr;
    }
    std::free(list);
}

char* read_metadata_string(const char* fileName, int slot, int* status, OpenReason* reason)
{
    SF_INFO info;
    SoundFile file(open_for_reading(fileName, &info, reason));
    if (!file) {
        *status = READ_OPEN_FAILED;
        return nullptr;
    }
    // A slot of -1 names no string, so no text comes back for it.
    const char* text = sf_get_string(file.get(), slot);
    if (text == nullptr) {
        *status = READ_NO_TEXT;
        return nullptr;
    }
    char* copy = strdup(text);
    *status = copy != nullptr ? READ_FOUND : READ_NO_MEMORY;
    return copy;
}
