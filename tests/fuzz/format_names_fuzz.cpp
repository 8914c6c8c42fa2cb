// Format names and codes on arbitrary input. The bytes are a name to parse;
// their first four bytes are also a code to name. A name that parses must be
// the name of the code it gives; a code's name must parse back to the code's
// major and subtype bits, unless a part is "unknown".

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "formats/format_names.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// The bounds of a name's length, from the tables: "unknown" stands for a part without a row.
template <std::size_t N>
constexpr std::size_t part_length_bound(const FormatNameRow (&rows)[N], bool longest)
{
    std::size_t found = std::string_view(UNKNOWN_PART).size();
    for (const FormatNameRow& row : rows) {
        const std::size_t length = std::string_view(row.name).size();
        found = longest ? std::max(found, length) : std::min(found, length);
    }
    return found;
}
constexpr std::size_t LONGEST_NAME = part_length_bound(MAJOR_FORMATS, true) + 1 + part_length_bound(SUBTYPE_FORMATS, true);
constexpr std::size_t SHORTEST_NAME = part_length_bound(MAJOR_FORMATS, false) + 1 + part_length_bound(SUBTYPE_FORMATS, false);

void check_parsing(const std::string& name)
{
    const int code = format_name_to_code(name.c_str());
    if (code == 0) {
        return;
    }
    FUZZ_CHECK((static_cast<unsigned>(code) & ~(MAJOR_MASK | SUBTYPE_MASK)) == 0);
    char* named = format_code_to_name(code);
    FUZZ_CHECK(named != nullptr);
    FUZZ_CHECK(name == named);
    std::free(named);
}

void check_naming(int code)
{
    char* name = format_code_to_name(code);
    FUZZ_CHECK(name != nullptr);
    const std::size_t length = std::strlen(name);
    FUZZ_CHECK(length >= SHORTEST_NAME && length <= LONGEST_NAME);
    FUZZ_CHECK(std::strchr(name, '-') != nullptr);
    if (std::strstr(name, UNKNOWN_PART) == nullptr) {
        const unsigned tableBits = static_cast<unsigned>(code) & (MAJOR_MASK | SUBTYPE_MASK);
        FUZZ_CHECK(static_cast<unsigned>(format_name_to_code(name)) == tableBits);
    }
    std::free(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // As a C text: the name ends at the first zero byte.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    check_parsing(bytes.c_str());

    std::uint32_t codeBits = 0;
    if (size != 0) {  // an empty input may come with a null pointer
        std::memcpy(&codeBits, data, size < sizeof codeBits ? size : sizeof codeBits);
    }
    check_naming(static_cast<int>(codeBits));
    return 0;
}
