/*
 * Translates between libsndfile format codes and their names by linear search of the header's
 * tables. A code is split by the two masks and each part looked up alone; a name is split at its
 * dash and the two codes found are joined by OR, which loses nothing since the masks do not
 * overlap.
 */
#include "formats/format_names.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

template <std::size_t N>
const char* name_of_code(const FormatNameRow (&rows)[N], int code)
{
    for (const FormatNameRow& row : rows) {
        if (row.code == code) {
            return row.name;
        }
    }
    return UNKNOWN_PART;
}

template <std::size_t N>
int code_of_name(const FormatNameRow (&rows)[N], std::string_view name)
{
    for (const FormatNameRow& row : rows) {
        if (name == row.name) {
            return row.code;
        }
    }
    // 0 is free to mean "not found": the header's static_assert rejects a row whose code is 0.
    return 0;
}

}  // namespace

char* format_code_to_name(int code)
{
    const unsigned bits = static_cast<unsigned>(code);
    const char* major = name_of_code(MAJOR_FORMATS, static_cast<int>(bits & MAJOR_MASK));
    const char* subtype = name_of_code(SUBTYPE_FORMATS, static_cast<int>(bits & SUBTYPE_MASK));

    // The 2 is for the dash and the terminating null: "wav" and "int16" take 3 + 5 + 2 = 10 bytes.
    const std::size_t size = std::strlen(major) + std::strlen(subtype) + 2;
    char* name = static_cast<char*>(std::malloc(size));
    if (name != nullptr) {
        std::snprintf(name, size, "%s-%s", major, subtype);
    }
    return name;
}

int format_name_to_code(const char* name)
{
    if (name == nullptr) {
        return 0;
    }
    // No table name holds a dash, so the first one must be the separator: "wav-int16-x" looks up
    // "int16-x" and gives 0.
    const char* dash = std::strchr(name, '-');
    if (dash == nullptr || dash[1] == '\0') {
        return 0;
    }
    // The parts are compared where they stand: the caller's text is never written.
    const int majorCode = code_of_name(MAJOR_FORMATS, std::string_view(name, static_cast<std::size_t>(dash - name)));
    const int subtypeCode = code_of_name(SUBTYPE_FORMATS, std::string_view(dash + 1));
    if (majorCode == 0 || subtypeCode == 0) {
        return 0;
    }
    return majorCode | subtypeCode;
}

int major_name_to_code(const char* name)
{
    // Null is tested first because a string_view cannot be built from a null pointer.
    return name != nullptr ? code_of_name(MAJOR_FORMATS, name) : 0;
}

int subtype_name_to_code(const char* name)
{
    return name != nullptr ? code_of_name(SUBTYPE_FORMATS, name) : 0;
}

int fixed_sample_bytes(int code)
{
    for (const SampleSizeRow& row : FIXED_SAMPLE_SIZES) {
        // The mask drops the major type, so the code of "wav-int16" matches the SF_FORMAT_PCM_16
        // row and gives 2.
        if ((static_cast<unsigned>(code) & SUBTYPE_MASK) == static_cast<unsigned>(row.subtype)) {
            return row.bytes;
        }
    }
    return 0;
}

bool decodes_to_fractions(int code)
{
    for (const int subtype : FRACTIONAL_SUBTYPES) {
        if ((static_cast<unsigned>(code) & SUBTYPE_MASK) == static_cast<unsigned>(subtype)) {
            return true;
        }
    }
    return false;
}
