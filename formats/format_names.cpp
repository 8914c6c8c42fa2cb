#include "formats/format_names.h"

#include "gateway/owned.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
int code_of_name(const FormatNameRow (&rows)[N], const char* name)
{
    if (name == nullptr) {
        return 0;
    }
    for (const FormatNameRow& row : rows) {
        if (std::strcmp(row.name, name) == 0) {
            return row.code;
        }
    }
    return 0;
}

}  // namespace

char* format_code_to_name(int code)
{
    const unsigned bits = static_cast<unsigned>(code);
    const char* major = name_of_code(MAJOR_FORMATS, static_cast<int>(bits & MAJOR_MASK));
    const char* subtype = name_of_code(SUBTYPE_FORMATS, static_cast<int>(bits & SUBTYPE_MASK));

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
    const char* dash = std::strchr(name, '-');
    if (dash == nullptr || dash[1] == '\0') {
        return 0;
    }

    // Private copies of the two parts: the caller's text is never written.
    HeapText majorPart(strndup(name, static_cast<std::size_t>(dash - name)));
    HeapText subtypePart(strdup(dash + 1));
    if (!majorPart || !subtypePart) {
        return 0;
    }

    const int majorCode = major_name_to_code(majorPart.get());
    const int subtypeCode = subtype_name_to_code(subtypePart.get());
    if (majorCode == 0 || subtypeCode == 0) {
        return 0;
    }
    return majorCode | subtypeCode;
}

int major_name_to_code(const char* name)
{
    return code_of_name(MAJOR_FORMATS, name);
}

int subtype_name_to_code(const char* name)
{
    return code_of_name(SUBTYPE_FORMATS, name);
}
