/*
 * Moves values between a command and Scilab: inputs are located, tested and fetched, outputs are
 * created in the host and tied to their slots. Fetches reach a variable through locate(), or a
 * struct's field through the address fetch_struct() gave, and stop at the first failed test, which
 * they report. An output is created at output_position(k), tied by assign_output(k), and returned
 * once hand_outputs_back() runs after the last one. Struct values need a StructEnvironment made
 * before them; their builders, unlike output_struct(), signal failure by null or false without a
 * report. The host context pvApiCtx is shared throughout.
 */
#include "gateway/arguments.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "gatewaystruct.hxx"
extern "C" {
#include "charEncoding.h"
}

namespace {

// Turns an argument's position into the variable address that the later type and size tests work
// on. The host's own record is printed in both modes; the mode decides whether a "Can not read"
// error follows it. The host's code goes to hostError when the caller gave one.
bool locate(const char* command, int position, WhenUnreachable unreachable, int** address, int* hostError)
{
    SciErr record = getVarAddressFromPosition(pvApiCtx, position, address);
    if (record.iErr == 0) {
        return true;
    }
    printError(&record, 0);
    if (unreachable == WhenUnreachable::HostRecordAndCannotRead) {
        Scierror(999, gettext("%s: Can not read input argument #%d.\n"), command, position);
    }
    if (hostError != nullptr) {
        *hostError = record.iErr;
    }
    return false;
}

// This wording and the three that follow are shared by several fetches, so changing one changes
// the message of each command that reaches it.
void report_wrong_text_type(const char* command, int position)
{
    Scierror(999, gettext("%s: Wrong type for input argument #%d: A string expected.\n"), command, position);
}

void report_wrong_text_size(const char* command, int position)
{
    Scierror(999, gettext("%s: Wrong size for input argument #%d: A string expected.\n"), command, position);
}

void report_wrong_double_type(const char* command, int position)
{
    Scierror(999, gettext("%s: Wrong type for input argument #%d: A double expected.\n"), command, position);
}

void report_cannot_read(const char* command, int position)
{
    Scierror(999, gettext("%s: Can not read input argument #%d.\n"), command, position);
}

// The variable of a text argument, once its tests have passed.
bool locate_text(const char* command, int position, const TextRules& rules, int** address, int* hostError)
{
    // Only this step can fill hostError; a wrong type or size leaves it at 0, which lets a caller
    // tell the two kinds of failure apart.
    if (!locate(command, position, rules.unreachable, address, hostError)) {
        return false;
    }
    const bool isText = isStringType(pvApiCtx, *address) != 0;
    // Under TypeThenHost the size test counts as passed, so a 2-by-1 string matrix gets through
    // here and is left to the host's fetch.
    const bool isSingle = rules.checks == TextChecks::TypeThenHost || isScalar(pvApiCtx, *address) != 0;
    // The order shows when both tests fail: a 2-by-2 matrix of doubles is reported as a wrong size
    // under SizeThenType, and as a wrong type under TypeThenSize.
    if (rules.checks == TextChecks::SizeThenType && !isSingle) {
        report_wrong_text_size(command, position);
        return false;
    }
    if (!isText) {
        report_wrong_text_type(command, position);
        return false;
    }
    // Reached with a failed size test only under TypeThenSize: SizeThenType has returned above,
    // and TypeThenHost set isSingle to true.
    if (!isSingle) {
        report_wrong_text_size(command, position);
        return false;
    }
    return true;
}

// Under TypeThenHost a refused fetch can simply mean several texts, which is why the rules can ask
// for the size report in place of the memory one.
void report_not_handed_over(const char* command, int position, const TextRules& rules)
{
    if (rules.notHandedOver == WhenNotHandedOver::WrongSize) {
        report_wrong_text_size(command, position);
    } else {
        report_no_memory(command);
    }
}

// The type test comes first, so the complex test is asked only of doubles. Complex doubles are
// refused here, because the fetches read the real part alone.
bool is_real_double(int* address)
{
    return isDoubleType(pvApiCtx, address) != 0 && isVarComplex(pvApiCtx, address) == 0;
}

}  // namespace

namespace {

// One text through the host's fetch of its kind (narrow or wide), owned by
// the matching release.
template <typename Owner, typename Character>
Owner fetch_single(const char* command, int position, const TextRules& rules, int* hostError,
                   int (*hostFetch)(void*, int*, Character**))
{
    // Cleared before anything can fail, so the caller never reads a code left from an earlier
    // call.
    if (hostError != nullptr) {
        *hostError = 0;
    }
    int* address = nullptr;
    if (!locate_text(command, position, rules, &address, hostError)) {
        return nullptr;
    }
    Character* text = nullptr;
    const int refused = hostFetch(pvApiCtx, address, &text);
    // Ownership is taken before the result is tested, so a text that came along with a refusal is
    // still released on return.
    Owner owned(text);
    if (refused != 0 || !owned) {
        report_not_handed_over(command, position, rules);
        return nullptr;
    }
    return owned;
}

}  // namespace

HostText fetch_text(const char* command, int position, const TextRules& rules, int* hostError)
{
    return fetch_single<HostText>(command, position, rules, hostError, getAllocatedSingleString);
}

HostWideText fetch_wide_text(const char* command, int position, const TextRules& rules)
{
    return fetch_single<HostWideText>(command, position, rules, nullptr, getAllocatedSingleWideString);
}

namespace {

// Scilab expands a first component that is SCI, SCIHOME, TMPDIR, home or ~.
// Only that component is handed to it: its expansion of a whole name would
// also turn each '\\' into '/', which on this system is a character of a
// file name. The component is cut off in place for the call and put back.
// False when memory runs out; *expanded stays null when nothing changes.
template <typename Character>
bool expand_first_component(Character* name, Character* (*hostExpand)(const Character*),
                            HeapBlock<Character>* expanded)
{
    const std::basic_string_view<Character> whole(name);
    // Without a slash find() gives npos, the largest size_t, and min() brings it down to the full
    // length. "TMPDIR/a.wav" gives 6, "a.wav" gives 5, "/tmp/a.wav" gives 0.
    const std::size_t firstLength = std::min(whole.find(Character('/')), whole.size());
    const std::basic_string_view<Character> first = whole.substr(0, firstLength);
    // An empty first component means an absolute or empty name, with nothing to expand. One that
    // holds a backslash is kept as it is, since the host would rewrite it.
    if (first.empty() || first.find(Character('\\')) != first.npos) {
        return true;
    }
    // When the name has no slash this is the terminator itself, so cutting and restoring change
    // nothing.
    const Character cut = name[firstLength];
    name[firstLength] = Character(0);
    HeapBlock<Character> hostExpanded(hostExpand(name));
    // Put back before any return and before first and rest are used: they are views of this same
    // buffer, and the caller still uses the name when no expansion results.
    name[firstLength] = cut;
    if (!hostExpanded) {
        return false;
    }
    const std::basic_string_view<Character> replacement(hostExpanded.get());
    // An unchanged component leaves *expanded null, which tells callers to go on with the original
    // name and saves a copy.
    if (replacement == first) {
        return true;
    }
    // The rest keeps its leading slash, so the two parts join without adding one. If "TMPDIR"
    // became "/tmp/x", "TMPDIR/a.wav" would give 6 + 6 = 12 characters, and 13 are allocated for
    // the terminator.
    const std::basic_string_view<Character> rest = whole.substr(firstLength);
    const std::size_t length = replacement.size() + rest.size();
    expanded->reset(static_cast<Character*>(std::malloc((length + 1) * sizeof(Character))));
    if (!*expanded) {
        return false;
    }
    std::copy(replacement.begin(), replacement.end(), expanded->get());
    std::copy(rest.begin(), rest.end(), expanded->get() + replacement.size());
    expanded->get()[length] = Character(0);
    return true;
}

}  // namespace

// Expansion happens on the wide text and conversion to UTF-8 comes last, so the returned bytes are
// a separate block that outlives both wide texts.
HeapText fetch_file_name(const char* command, int position, const TextRules& rules)
{
    HostWideText wide = fetch_wide_text(command, position, rules);
    if (!wide) {
        return nullptr;
    }
    HeapBlock<wchar_t> expanded;
    if (!expand_first_component(wide.get(), expandPathVariableW, &expanded)) {
        report_no_memory(command);
        return nullptr;
    }
    // libsndfile has no wide-character open here: the file system takes the
    // name as UTF-8 bytes.
    HeapText name(wide_string_to_UTF8(expanded ? expanded.get() : wide.get()));
    if (!name) {
        report_no_memory(command);
    }
    return name;
}

NarrowFileName fetch_narrow_file_name(const char* command, int position, const TextRules& rules, int* hostError)
{
    NarrowFileName name;
    name.given = fetch_text(command, position, rules, hostError);
    // A failed fetch has been reported already and skips the expansion; an unchanged name leaves
    // name.expanded null, and get() then falls back to name.given.
    if (name.given && !expand_first_component(name.given.get(), expandPathVariable, &name.expanded)) {
        // Validity is judged by name.given alone, so it must be dropped for the caller to see the
        // failure.
        name.given.reset();
        report_no_memory(command);
    }
    return name;
}

bool fetch_real_scalar(const char* command, int position, double* value)
{
    int* address = nullptr;
    if (!locate(command, position, WhenUnreachable::HostRecordAndCannotRead, &address, nullptr)) {
        return false;
    }
    // Size is tested before type here, so a 1-by-3 string matrix is reported as a wrong size and
    // not as a wrong type.
    if (!isScalar(pvApiCtx, address)) {
        Scierror(999, gettext("%s: Wrong size for input argument #%d: A scalar expected.\n"), command, position);
        return false;
    }
    if (!is_real_double(address)) {
        report_wrong_double_type(command, position);
        return false;
    }
    if (getScalarDouble(pvApiCtx, address, value) != 0) {
        report_cannot_read(command, position);
        return false;
    }
    return true;
}

bool fetch_real_matrix(const char* command, int position, int* rows, int* columns, const double** data)
{
    int* address = nullptr;
    if (!locate(command, position, WhenUnreachable::HostRecordAndCannotRead, &address, nullptr)) {
        return false;
    }
    if (!is_real_double(address)) {
        report_wrong_double_type(command, position);
        return false;
    }
    // The values are not copied: the caller gets a read-only view of the argument's own storage,
    // and must not free it.
    double* values = nullptr;
    SciErr record = getMatrixOfDouble(pvApiCtx, address, rows, columns, &values);
    if (record.iErr != 0) {
        printError(&record, 0);
        report_cannot_read(command, position);
        return false;
    }
    *data = values;
    return true;
}

// Unlike the matrix fetches, this one copies into the caller's array, which needs room for `most`
// doubles. *count tells how many were written; on failure neither is touched.
bool fetch_real_vector(const char* command, int position, int most, double* values, int* count)
{
    int* address = nullptr;
    if (!locate(command, position, WhenUnreachable::HostRecordAndCannotRead, &address, nullptr)) {
        return false;
    }
    if (!is_real_double(address)) {
        Scierror(999, gettext("%s: Wrong type for input argument #%d: A real vector expected.\n"), command, position);
        return false;
    }
    int rows = 0;
    int columns = 0;
    double* data = nullptr;
    SciErr record = getMatrixOfDouble(pvApiCtx, address, &rows, &columns, &data);
    if (record.iErr != 0) {
        printError(&record, 0);
        report_cannot_read(command, position);
        return false;
    }
    // Widened before multiplying, because two large int dimensions could overflow an int before
    // the limit is checked.
    const long long elements = static_cast<long long>(rows) * columns;
    // With most = 4, a 1-by-4 or 4-by-1 matrix passes, a 1-by-5 fails on the count, and a 2-by-2
    // fails on its shape although it has 4 elements. A 0-by-0 matrix passes with a count of 0.
    if ((rows > 1 && columns > 1) || elements > most) {
        Scierror(999, gettext("%s: Wrong size for input argument #%d: A vector of at most %d elements expected.\n"),
                 command, position, most);
        return false;
    }
    *count = static_cast<int>(elements);
    std::copy(data, data + elements, values);
    return true;
}

bool fetch_sample_matrix(const char* command, int position, const char* typeNames, int* rows, int* columns,
                         std::size_t* elementBytes, const void** data)
{
    int* address = nullptr;
    if (!locate(command, position, WhenUnreachable::HostRecordAndCannotRead, &address, nullptr)) {
        return false;
    }
    // Zero stands for "no usable integer precision". It stays so for non-integers and when the
    // host cannot tell the precision, and both then depend on the double test below.
    int precision = 0;
    if (isIntegerType(pvApiCtx, address) != 0) {
        SciErr record = getMatrixOfIntegerPrecision(pvApiCtx, address, &precision);
        if (record.iErr != 0) {
            precision = 0;
        }
    }
    // This test is what lets the last branch below assume doubles: other integer widths, such as
    // 8-bit, and complex doubles stop here.
    if (!is_real_double(address) && precision != SCI_INT16 && precision != SCI_INT32) {
        Scierror(999, gettext("%s: Wrong type for input argument #%d: A %s matrix expected.\n"), command, position,
                 typeNames);
        return false;
    }
    // One record serves all three branches, so the failure check after them covers whichever fetch
    // ran. The caller must look at *data and *elementBytes only after a true result.
    SciErr record{};
    if (precision == SCI_INT16) {
        short* values = nullptr;
        record = getMatrixOfInteger16(pvApiCtx, address, rows, columns, &values);
        *data = values;
        *elementBytes = sizeof(short);
    } else if (precision == SCI_INT32) {
        int* values = nullptr;
        record = getMatrixOfInteger32(pvApiCtx, address, rows, columns, &values);
        *data = values;
        *elementBytes = sizeof(int);
    } else {
        double* values = nullptr;
        record = getMatrixOfDouble(pvApiCtx, address, rows, columns, &values);
        *data = values;
        *elementBytes = sizeof(double);
    }
    if (record.iErr != 0) {
        printError(&record, 0);
        report_cannot_read(command, position);
        return false;
    }
    return true;
}

bool fetch_struct(const char* command, int position, int** address, int* fieldCount)
{
    if (!locate(command, position, WhenUnreachable::HostRecordAndCannotRead, address, nullptr)) {
        return false;
    }
    // A negative size means that the variable is not a struct, while 0 is a struct without
    // elements.
    const int elements = sonatil_struct_size(*address);
    if (elements < 0) {
        Scierror(999, gettext("%s: Wrong type for input argument #%d: A struct expected.\n"), command, position);
        return false;
    }
    // An empty struct passes, and *fieldCount becomes 0 without asking for its fields, so
    // fetch_each_field() succeeds without calling its fetch.
    if (elements > 1) {
        Scierror(999, gettext("%s: Wrong size for input argument #%d: A 1-by-1 struct expected.\n"), command,
                 position);
        return false;
    }
    *fieldCount = elements == 1 ? sonatil_struct_field_count(*address) : 0;
    return true;
}

// The returned name belongs to the caller, and null is taken to mean that memory ran out. The
// index has to be below the count from fetch_struct().
HeapText fetch_field_name(const char* command, int* address, int field)
{
    HeapText name(sonatil_struct_field_name(address, field));
    if (!name) {
        report_no_memory(command);
    }
    return name;
}

HostText fetch_field_text(const char* command, int position, int* address, int field, const char* name)
{
    int* value = sonatil_struct_field_value(address, field);
    // A field without a reachable value is reported as a wrong type; the null test must come
    // first, as the type test needs an address.
    if (value == nullptr || isStringType(pvApiCtx, value) == 0) {
        Scierror(999, gettext("%s: Wrong type for input argument #%d: Field %s: A string expected.\n"), command,
                 position, name);
        return nullptr;
    }
    if (isScalar(pvApiCtx, value) == 0) {
        Scierror(999, gettext("%s: Wrong size for input argument #%d: Field %s: A string expected.\n"), command,
                 position, name);
        return nullptr;
    }
    char* text = nullptr;
    const int refused = getAllocatedSingleString(pvApiCtx, value, &text);
    HostText owned(text);
    // Type and size have passed by now, so a refusal is put down to memory, without the choice
    // that TextRules gives for whole arguments.
    if (refused != 0 || !owned) {
        report_no_memory(command);
        return nullptr;
    }
    return owned;
}

bool fetch_field_real_scalar(const char* command, int position, int* address, int field, const char* name,
                             double* number)
{
    int* value = sonatil_struct_field_value(address, field);
    // Type comes before size here, the reverse of fetch_real_scalar(), so a 1-by-3 string matrix
    // in a field is reported as a wrong type.
    if (value == nullptr || !is_real_double(value)) {
        Scierror(999, gettext("%s: Wrong type for input argument #%d: Field %s: A real scalar expected.\n"), command,
                 position, name);
        return false;
    }
    if (isScalar(pvApiCtx, value) == 0) {
        Scierror(999, gettext("%s: Wrong size for input argument #%d: Field %s: A real scalar expected.\n"), command,
                 position, name);
        return false;
    }
    if (getScalarDouble(pvApiCtx, value, number) != 0) {
        report_cannot_read(command, position);
        return false;
    }
    return true;
}

namespace {

// A value of a struct field; the reports name the top field. False once one was made.
bool take_value(const char* command, int position, int* value, const char* name, int depth, InfoValue* into)
{
    // A null value gets -1, the same answer as for something that is not a struct. It then fails
    // each test below and ends at the wrong-type report.
    const int elements = value != nullptr ? sonatil_struct_size(value) : -1;
    // Zero is let in so that an empty struct gets the size report and not the type one. Depth
    // starts at 0 for the field's own value, so structs at depths 0, 1 and 2 are taken and one at
    // depth 3 is refused.
    if (elements >= 0) {
        // Structs within structs are as deep as sfinfo's fields go, and no deeper.
        if (elements != 1 || depth > 2) {
            Scierror(999, gettext("%s: Wrong size for input argument #%d: Field %s: A 1-by-1 struct expected.\n"),
                     command, position, name);
            return false;
        }
        into->kind = InfoValue::Kind::Struct;
        into->rows = into->columns = 1;
        const int count = sonatil_struct_field_count(value);
        // All names are stored before any field is filled: the fields keep c_str() pointers into
        // this container, and adding a name later could move the strings and leave those pointers
        // dangling.
        into->names.reserve(static_cast<std::size_t>(count));
        for (int field = 0; field < count; ++field) {
            HeapText fieldName = fetch_field_name(command, value, field);
            if (!fieldName) {
                return false;
            }
            into->names.emplace_back(fieldName.get());
        }
        // Sized once, before the recursion, because each nested call writes straight into its
        // element through a pointer that a later resize would invalidate.
        into->fields.resize(static_cast<std::size_t>(count));
        for (int field = 0; field < count; ++field) {
            into->fields[static_cast<std::size_t>(field)].first = into->names[static_cast<std::size_t>(field)].c_str();
            if (!take_value(command, position, sonatil_struct_field_value(value, field), name, depth + 1,
                            &into->fields[static_cast<std::size_t>(field)].second)) {
                return false;
            }
        }
        return true;
    }
    if (value != nullptr && is_real_double(value)) {
        double* data = nullptr;
        SciErr record = getMatrixOfDouble(pvApiCtx, value, &into->rows, &into->columns, &data);
        if (record.iErr != 0) {
            report_cannot_read(command, position);
            return false;
        }
        const std::size_t count = static_cast<std::size_t>(into->rows) * static_cast<std::size_t>(into->columns);
        // A matrix without elements, such as 0-by-0 or 0-by-3, becomes Empty; its dimensions stay
        // in rows and columns.
        into->kind = count == 0 ? InfoValue::Kind::Empty : InfoValue::Kind::Numbers;
        into->numbers.assign(data, data + count);
        return true;
    }
    if (value != nullptr && isStringType(pvApiCtx, value) != 0) {
        char** texts = nullptr;
        if (getAllocatedMatrixOfString(pvApiCtx, value, &into->rows, &into->columns, &texts) != 0 || texts == nullptr) {
            report_no_memory(command);
            return false;
        }
        const int count = into->rows * into->columns;
        into->kind = InfoValue::Kind::Texts;
        // The texts are copied before the host's array is freed; rows and columns must still hold
        // the host's dimensions then, as the release needs them.
        into->texts.assign(texts, texts + count);
        freeAllocatedMatrixOfString(into->rows, into->columns, texts);
        return true;
    }
    int truth = 0;
    // Only a single boolean is taken. A boolean matrix, or one the host fails to read, falls
    // through to the wrong-type report.
    if (value != nullptr && isBooleanType(pvApiCtx, value) != 0 && isScalar(pvApiCtx, value) != 0 &&
        getScalarBoolean(pvApiCtx, value, &truth) == 0) {
        into->kind = InfoValue::Kind::Boolean;
        into->rows = into->columns = 1;
        into->boolean = truth != 0;
        return true;
    }
    Scierror(999,
             gettext("%s: Wrong type for input argument #%d: Field %s: A struct, a real matrix, a string matrix or a "
                     "boolean expected.\n"),
             command, position, name);
    return false;
}

}  // namespace

bool fetch_field_value(const char* command, int position, int* address, int field, const char* name,
                       InfoValue* value)
{
    // Filling the names, numbers and texts can throw when memory runs out. The exception is turned
    // into a report and false here, so the caller has one kind of failure to handle; the value may
    // then be partly filled.
    try {
        return take_value(command, position, sonatil_struct_field_value(address, field), name, 0, value);
    } catch (const std::bad_alloc&) {
        report_no_memory(command);
        return false;
    }
}

void report_no_memory(const char* command)
{
    Scierror(999, gettext("%s: No more memory.\n"), command);
}

// k counts from 1: with 2 inputs, output 1 is at position 3 and output 2 at position 4.
int output_position(int k)
{
    return *getNbInputArgument(pvApiCtx) + k;
}

// To be called only once the variable at that position exists. The output functions do it as their
// last step, so a failed creation leaves the slot unassigned.
void assign_output(int k)
{
    *assignOutputVariable(pvApiCtx, k) = output_position(k);
}

bool output_text(const char* command, int k, const char* text)
{
    const int position = output_position(k);
    // A null text is a valid request, not an error: the output exists but is an empty matrix,
    // which a script can tell from an empty string.
    const int refused = text != nullptr ? createSingleString(pvApiCtx, position, text)
                                        : createEmptyMatrix(pvApiCtx, position);
    if (refused != 0) {
        report_no_memory(command);
        return false;
    }
    assign_output(k);
    return true;
}

bool output_text_column(int k, const TextList& texts)
{
    // The list becomes a count-by-1 column. The caller must have filled each entry up to
    // texts.count before this call.
    SciErr record = createMatrixOfString(pvApiCtx, output_position(k), texts.count, 1, texts.entries);
    if (record.iErr != 0) {
        printError(&record, 0);
        return false;
    }
    assign_output(k);
    return true;
}

bool output_double(const char* command, int k, double value)
{
    // A scalar is made as a 1-by-1 matrix, so the host gets the address of the local value, which
    // lasts for the call.
    SciErr record = createMatrixOfDouble(pvApiCtx, output_position(k), 1, 1, &value);
    if (record.iErr != 0) {
        report_no_memory(command);
        return false;
    }
    assign_output(k);
    return true;
}

bool output_boolean(const char* command, int k, bool value)
{
    if (createScalarBoolean(pvApiCtx, output_position(k), value ? 1 : 0) != 0) {
        report_no_memory(command);
        return false;
    }
    assign_output(k);
    return true;
}

bool output_sample_matrix(const char* command, int k, int rows, int columns, std::size_t elementBytes, void** matrix)
{
    // The host counts a matrix's elements in a 32-bit signed int.
    const std::size_t width = columns > 0 ? static_cast<std::size_t>(columns) : 0;
    // Negative dimensions count as 0 for the size test alone; the host is still given rows and
    // columns as they came.
    const std::size_t height = rows > 0 ? static_cast<std::size_t>(rows) : 0;
    *matrix = nullptr;
    bool made = false;
    // Dividing tests the product without computing it. With 2 columns, 2147483647 / 2 = 1073741823
    // rows pass and one more is refused. The zero test comes first to keep the division from
    // dividing by 0.
    if (width == 0 || height <= static_cast<std::size_t>(INT_MAX) / width) {
        SciErr record{};
        const int position = output_position(k);
        // The size picks the type: 2 gives 16-bit integers, 4 gives 32-bit ones, and any other
        // size is treated as doubles, so callers should pass 2, 4 or 8.
        if (elementBytes == sizeof(short)) {
            short* data = nullptr;
            record = allocMatrixOfInteger16(pvApiCtx, position, rows, columns, &data);
            *matrix = data;
        } else if (elementBytes == sizeof(int)) {
            int* data = nullptr;
            record = allocMatrixOfInteger32(pvApiCtx, position, rows, columns, &data);
            *matrix = data;
        } else {
            double* data = nullptr;
            record = allocMatrixOfDouble(pvApiCtx, position, rows, columns, &data);
            *matrix = data;
        }
        // A null pointer is a failure only if there are elements to store. The product cannot
        // overflow here, because the test above has bounded it.
        made = record.iErr == 0 && (*matrix != nullptr || height * width == 0);
    }
    if (!made) {
        report_no_memory(command);
        return false;
    }
    // The slot is assigned before the command writes its samples: *matrix points at the output's
    // own storage, so filling it needs no further call to the host.
    assign_output(k);
    return true;
}

// Called once, after the last output has been assigned. A command that failed skips it and leaves
// the reported error as its outcome.
void hand_outputs_back()
{
    returnArguments(pvApiCtx);
}

// Callers hold this by pointer only, since the header declares it without its members; the host's
// type stays inside this file.
struct StructEnvironment {
    types::GatewayCStruct host;
};

StructEnvironment* new_struct_environment(const char* command)
{
    // Null when memory runs out, and nothing is reported here, so the caller has to test the
    // result and report it.
    StructEnvironment* environment = new (std::nothrow) StructEnvironment;
    if (environment != nullptr) {
        environment->host.name = command;
    }
    return environment;
}

void free_struct_environment(StructEnvironment* environment)
{
    delete environment;
}

namespace {

// The handle is the address of the host member inside the environment, not a copy, so the
// environment must stay alive through each call that uses it.
scilabEnv env_of(StructEnvironment* environment)
{
    return reinterpret_cast<scilabEnv>(&environment->host);
}

// A field name as the API takes it: the names are short ASCII words.
constexpr std::size_t FIELD_NAME_SIZE = 64;
bool wide_name(const char* name, wchar_t (&wide)[FIELD_NAME_SIZE])
{
    const std::size_t length = std::strlen(name);
    // At most 63 characters fit, since the terminator takes the last place. A longer name is
    // refused, not cut, as a cut one would name a different field.
    if (length >= FIELD_NAME_SIZE) {
        return false;
    }
    // Each char is widened on its own, which is correct for ASCII but would garble multi-byte
    // UTF-8. The extra element copied is the terminator.
    std::copy(name, name + length + 1, wide);
    return true;
}

}  // namespace

ScilabValue output_struct(StructEnvironment* environment, const char* command, int k)
{
    ScilabValue structure = new_struct_value(environment);
    if (structure == nullptr) {
        report_no_memory(command);
        return nullptr;
    }
    types::GatewayStruct* context = static_cast<types::GatewayStruct*>(pvApiCtx);
    // The struct is stored directly in the host's zero-based output array. With 2 inputs, output 1
    // gives 3 - 2 - 1 = index 0. This comes before the fields are filled, so the caller can add
    // them to a struct that already has its place.
    context->m_pOut[output_position(k) - context->m_iIn - 1] = reinterpret_cast<types::InternalType*>(structure);
    assign_output(k);
    return structure;
}

ScilabValue new_struct_value(StructEnvironment* environment)
{
    return scilab_createStructMatrix2d(env_of(environment), 1, 1);
}

ScilabValue new_double_value(StructEnvironment* environment, double value)
{
    return scilab_createDouble(env_of(environment), value);
}

ScilabValue new_boolean_value(StructEnvironment* environment, bool value)
{
    return scilab_createBoolean(env_of(environment), value ? 1 : 0);
}

ScilabValue new_text_value(StructEnvironment* environment, const char* text)
{
    HeapBlock<wchar_t> wide(to_wide_string(text));
    // Null covers both a failed conversion and a failed creation; set_struct_field() turns either
    // into false.
    return wide ? scilab_createString(env_of(environment), wide.get()) : nullptr;
}

ScilabValue new_empty_value(StructEnvironment* environment)
{
    return scilab_createEmptyMatrix(env_of(environment));
}

ScilabValue new_double_matrix_value(StructEnvironment* environment, int rows, int columns, const double* values)
{
    // The last argument, 0, asks for a real matrix. The matrix is created first and filled in a
    // second step, and null comes back if either one fails.
    ScilabValue matrix = scilab_createDoubleMatrix2d(env_of(environment), rows, columns, 0);
    if (matrix == nullptr || scilab_setDoubleArray(env_of(environment), matrix, values) != STATUS_OK) {
        return nullptr;
    }
    return matrix;
}

ScilabValue new_text_matrix_value(StructEnvironment* environment, int rows, int columns, const char* const* texts)
{
    const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
    // The host copies the wide texts; they are freed here on every path.
    HeapBlock<wchar_t*> wide(static_cast<wchar_t**>(std::calloc(count > 0 ? count : 1, sizeof(wchar_t*))));
    // At least one slot is requested even for an empty matrix, so a null array can only mean a
    // failed allocation. The slots start out null, which lets the cleanup loop run over all of
    // them after a conversion stopped halfway.
    bool converted = wide != nullptr;
    for (std::size_t i = 0; converted && i < count; ++i) {
        wide.get()[i] = to_wide_string(texts[i]);
        converted = wide.get()[i] != nullptr;
    }
    ScilabValue matrix = converted ? scilab_createStringMatrix2d(env_of(environment), rows, columns) : nullptr;
    // Must finish before the loop below, which frees the texts it reads. A matrix that could not
    // be filled is not returned.
    const bool set = matrix != nullptr && scilab_setStringArray(env_of(environment), matrix, wide.get()) == STATUS_OK;
    for (std::size_t i = 0; wide && i < count; ++i) {
        std::free(wide.get()[i]);
    }
    return set ? matrix : nullptr;
}

bool set_struct_field(StructEnvironment* environment, ScilabValue structure, const char* field, ScilabValue value)
{
    wchar_t name[FIELD_NAME_SIZE];
    // Accepting a null value lets callers pass the result of a new_..._value() call straight in
    // and test once, here, for both steps.
    if (value == nullptr || !wide_name(field, name)) {
        return false;
    }
    // The field has to be added before its value can be set. The indices 0, 0 address the single
    // element of a 1-by-1 struct.
    return scilab_addField(env_of(environment), structure, name) == STATUS_OK &&
           scilab_setStructMatrix2dData(env_of(environment), structure, name, 0, 0, value) == STATUS_OK;
}
