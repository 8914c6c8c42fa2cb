#pragma once
// The metadata keys users write ("title", "artist", ...) and libsndfile's
// string slots they stand for. Every lookup, listing and test of keys is
// derived from METADATA_KEYS.

#include <sndfile.h>

#include <cstddef>
#include <iterator>

struct MetadataKeyRow {
    const char* key;
    int slot;  // libsndfile's string type, passed to sf_get_string/sf_set_string unchanged
};

inline constexpr MetadataKeyRow METADATA_KEYS[] = {
    { "title", SF_STR_TITLE },   { "copyright", SF_STR_COPYRIGHT }, { "software", SF_STR_SOFTWARE },
    { "artist", SF_STR_ARTIST }, { "comment", SF_STR_COMMENT },     { "date", SF_STR_DATE },
    { "album", SF_STR_ALBUM },   { "license", SF_STR_LICENSE },
};

// Listings read slots 1 to 16; slots 9 to 16 have no key.
inline constexpr int METADATA_SLOT_COUNT = 16;

// A key-name list puts row i at slot i + 1, so the table must run 1, 2, ... in order.
namespace metadata_key_checks {
constexpr bool slots_follow_rows()
{
    for (std::size_t row = 0; row < std::size(METADATA_KEYS); ++row) {
        if (METADATA_KEYS[row].slot != static_cast<int>(row) + 1) {
            return false;
        }
    }
    return true;
}
}  // namespace metadata_key_checks
static_assert(std::size(METADATA_KEYS) == 8 && metadata_key_checks::slots_follow_rows());
static_assert(static_cast<int>(std::size(METADATA_KEYS)) <= METADATA_SLOT_COUNT);

// The slot of a key (whole text, byte for byte, case-sensitive), or -1 when
// the text is null or not a key.
int metadata_key_to_slot(const char* key);

bool is_metadata_key(const char* key);

// The key of a slot, or the empty text for a slot without one.
const char* metadata_slot_key(int slot);
