#pragma once
// A command's inputs and outputs through the host, with every report of a
// failure worded in one place (arguments.cpp). Each command states the order
// of its checks: they differ between commands, and scripts rely on them.

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "gateway/host_text.h"
#include "base/info_value.h"
#include "base/owned.h"

// Which test of a text argument comes first.
enum class TextChecks {
    TypeThenSize,
    SizeThenType,
    TypeThenHost,  // no size test of our own: the host's fetch refuses all but a single text
};

// What the user sees when the argument's variable cannot be reached.
enum class WhenUnreachable {
    HostRecord,                // the host's record only
    HostRecordAndCannotRead,   // then "Can not read input argument #n."
};

// What the user sees when the host cannot hand the text over.
enum class WhenNotHandedOver { NoMemory, WrongSize };

struct TextRules {
    TextChecks checks;
    WhenUnreachable unreachable;
    WhenNotHandedOver notHandedOver;
};

// Input `position` as one text, or null once the failure has been reported.
// hostError, when given, receives the code of a host record that was shown
// (0 otherwise).
HostText fetch_text(const char* command, int position, const TextRules& rules, int* hostError = nullptr);
HostWideText fetch_wide_text(const char* command, int position, const TextRules& rules);

// Input `position` as a file name in the UTF-8 bytes the file system takes,
// expanded as Scilab's file functions expand names (a leading SCI, SCIHOME,
// TMPDIR or ~; nothing else); null once the failure has been reported. The
// wide form fetches wide text; the narrow one narrow text, and hostError is
// as for fetch_text.
HeapText fetch_file_name(const char* command, int position, const TextRules& rules);
struct NarrowFileName {
    HostText given;     // as the host handed it over
    HeapText expanded;  // null when expanding changes nothing
    const char* get() const { return expanded ? expanded.get() : given.get(); }
    explicit operator bool() const { return given != nullptr; }
    void reset()
    {
        expanded.reset();
        given.reset();
    }
};
NarrowFileName fetch_narrow_file_name(const char* command, int position, const TextRules& rules,
                                      int* hostError = nullptr);

// A real double scalar: size, then type, then its value.
bool fetch_real_scalar(const char* command, int position, double* value);

// A real double matrix, column-major, owned by the host.
bool fetch_real_matrix(const char* command, int position, int* rows, int* columns, const double** data);

// An optional real double vector of at most `most` elements ([] has none):
// type, then size. The values are copied out.
bool fetch_real_vector(const char* command, int position, int most, double* values, int* count);

// A real matrix of samples, column-major, owned by the host: doubles, or
// 16- or 32-bit integers, by element size (8, 2, 4). The wrong-type report
// names typeNames as the types expected.
bool fetch_sample_matrix(const char* command, int position, const char* typeNames, int* rows, int* columns,
                         std::size_t* elementBytes, const void** data);

// A struct argument: type, then size. It has one element, or none and then
// no fields; its fields are reached by their index, in the order they were made.
bool fetch_struct(const char* command, int position, int** address, int* fieldCount);
// A struct argument field by field, in the order they were made: fetch(address,
// field) takes each and reports its own failure; false at the first.
template <typename Fetch>
bool fetch_each_field(const char* command, int position, Fetch fetch)
{
    int* address = nullptr;
    int fieldCount = 0;
    if (!fetch_struct(command, position, &address, &fieldCount)) {
        return false;
    }
    for (int field = 0; field < fieldCount; ++field) {
        if (!fetch(address, field)) {
            return false;
        }
    }
    return true;
}
// A field's name, or null once the failure has been reported.
HeapText fetch_field_name(const char* command, int* address, int field);
// A field's value as one text: type, then size. The reports name the
// argument and the field; null once one was made.
HostText fetch_field_text(const char* command, int position, int* address, int field, const char* name);
// A field's value as a real double scalar: type, then size.
bool fetch_field_real_scalar(const char* command, int position, int* address, int field, const char* name,
                             double* value);

// A field's value as a plain value: an empty matrix, a real matrix, a
// string matrix, a boolean, or a 1-by-1 struct of these (taken whole). The
// reports name the argument and the field; false once one was made.
bool fetch_field_value(const char* command, int position, int* address, int field, const char* name,
                       InfoValue* value);

// Reports shared by the commands.
void report_no_memory(const char* command);

// The names of a table's rows as a report lists them, "a, b or c", each in
// double quotes when asked.
template <typename Row, std::size_t N>
void list_row_names(const Row (&rows)[N], bool quoted, char* text, std::size_t size)
{
    const char* quote = quoted ? "\"" : "";
    std::size_t used = 0;
    text[0] = '\0';
    for (std::size_t i = 0; i < N && used < size; ++i) {
        const char* joint = i == 0 ? "" : i + 1 < N ? ", " : " or ";
        const int made = std::snprintf(text + used, size - used, "%s%s%s%s", joint, quote, rows[i].name, quote);
        used += made > 0 ? static_cast<std::size_t>(made) : 0;
    }
}

// Input `position` as the name of one of the table's rows, or null once
// the failure has been reported: the text's own reports, then the row names
// expected.
template <typename Row, std::size_t N>
const Row* fetch_row_by_name(const char* command, int position, const TextRules& rules, const Row (&rows)[N])
{
    HostText name = fetch_text(command, position, rules);
    if (!name) {
        return nullptr;
    }
    for (const Row& row : rows) {
        if (std::strcmp(row.name, name.get()) == 0) {
            return &row;
        }
    }
    char names[256];
    list_row_names(rows, true, names, sizeof names);
    Scierror(999, gettext("%s: Wrong value for input argument #%d: %s expected.\n"), command, position, names);
    return nullptr;
}

// Outputs: output k lives at the stack position after the inputs. Each
// returns false once the host's refusal has been reported.
int output_position(int k);
void assign_output(int k);
bool output_text(const char* command, int k, const char* text);  // null text: an empty matrix
bool output_text_column(int k, const TextList& texts);           // the host's record is shown
bool output_double(const char* command, int k, double value);
bool output_boolean(const char* command, int k, bool value);
// A rows-by-columns matrix for the command to fill (null when it has no
// elements): of 16- or 32-bit integers, or of doubles, by element size (2, 4, 8).
bool output_sample_matrix(const char* command, int k, int rows, int columns, std::size_t elementBytes, void** matrix);
void hand_outputs_back();

// Structs, through Scilab's structure API, which wants an environment of
// its own for the errors it records.
struct StructEnvironment;
using ScilabValue = scilabVar;  // int* in Scilab 6.1, a type of its own in 2024
StructEnvironment* new_struct_environment(const char* command);
void free_struct_environment(StructEnvironment* environment);
// Output k: a 1-by-1 struct, placed in the host at once so that the host
// owns it whatever comes after; null once the failure has been reported.
ScilabValue output_struct(StructEnvironment* environment, const char* command, int k);
// A 1-by-1 struct, a double, a boolean, a UTF-8 text as Scilab values, and
// one of them put in a field of a struct (which owns it from then on).
ScilabValue new_struct_value(StructEnvironment* environment);
ScilabValue new_double_value(StructEnvironment* environment, double value);
ScilabValue new_boolean_value(StructEnvironment* environment, bool value);
ScilabValue new_text_value(StructEnvironment* environment, const char* text);
// An empty matrix, and rows-by-columns matrices of doubles and of UTF-8
// texts, each given column-major.
ScilabValue new_empty_value(StructEnvironment* environment);
ScilabValue new_double_matrix_value(StructEnvironment* environment, int rows, int columns, const double* values);
ScilabValue new_text_matrix_value(StructEnvironment* environment, int rows, int columns, const char* const* texts);
bool set_struct_field(StructEnvironment* environment, ScilabValue structure, const char* field, ScilabValue value);
