/*
 * Translates between metadata keys and slots by searching METADATA_KEYS from the top, in either
 * direction.
 */
#include "metadata/metadata_keys.h"

#include <cstring>

int metadata_key_to_slot(const char* key)
{
    // strcmp cannot take a null text.
    if (key == nullptr) {
        return -1;
    }
    for (const MetadataKeyRow& row : METADATA_KEYS) {
        if (std::strcmp(row.key, key) == 0) {
            return row.slot;
        }
    }
    return -1;
}

bool is_metadata_key(const char* key)
{
    // Works because the table's slots start at 1, so -1 is never a key's slot.
    return metadata_key_to_slot(key) != -1;
}

const char* metadata_slot_key(int slot)
{
    for (const MetadataKeyRow& row : METADATA_KEYS) {
        if (row.slot == slot) {
            return row.key;
        }
    }
    return "";
}
