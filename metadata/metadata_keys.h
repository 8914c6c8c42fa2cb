#pragma once
// The metadata keys users write ("title", "artist", ...) and libsndfile's
// string slots they stand for. Every lookup, listing and test of keys is
// derived from METADATA_KEYS.

#include <sndfile.h>

#include <cstddef>
#include <iterator>
#include <string_view>

struct MetadataKeyRow {
    const char* key;
    int slot;  // libsndfile's string type, passed to sf_get_string/sf_set_string unchanged
};

inline constexpr MetadataKeyRow METADATA_KEYS[] = {
    { "title", SF_STR_TITLE },   { "copyright", SF_STR_COPYRIGHT }, { "software", SF_STR_SOFTWARE },
    { "artist", SF_STR_ARTIST }, { "comment", SF_STR_COMMENT },     { "date", SF_STR_DATE },
    { "album", SF_STR_ALBUM },   { "license", SF_STR_LICENSE },     { "tracknumber", SF_STR_TRACKNUMBER },
    { "genre", SF_STR_GENRE },
};

// Listings read slots 1 to 16; slots without a row have no key.
inline constexpr int METADATA_SLOT_COUNT = 16;

// A key-name list stands each key at its slot and an empty name at every
// other one, so a key must be a non-empty text and name one slot of 1 to 16,
// in rising order of slots: then no two rows share a slot.
namespace metadata_key_checks {
constexpr bool keys_name_rising_slots()
{
    int previous = 0;
    for (const MetadataKeyRow& row : METADATA_KEYS) {
        if (row.key == nullptr || row.key[0] == '\0' || row.slot <= previous || row.slot > METADATA_SLOT_COUNT) {
            return false;
        }
        previous = row.slot;
    }
    return true;
}
constexpr bool keys_differ()
{
    for (std::size_t i = 0; i < std::size(METADATA_KEYS); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (std::string_view(METADATA_KEYS[i].key) == METADATA_KEYS[j].key) {
                return false;
            }
        }
    }
    return true;
}
}  // namespace metadata_key_checks
static_assert(metadata_key_checks::keys_name_rising_slots() && metadata_key_checks::keys_differ());
static_assert(std::size(METADATA_KEYS) == 10 && SF_STR_TRACKNUMBER == 9 && SF_STR_GENRE == 16);

// The slot of a key (whole text, byte for byte, case-sensitive), or -1 when
// the text is null or not a key.
int metadata_key_to_slot(const char* key);

bool is_metadata_key(const char* key);

// The key of a slot, or the empty text for a slot without one.
const char* metadata_slot_key(int slot);
