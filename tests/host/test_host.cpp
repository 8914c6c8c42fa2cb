/*
 * Plays the part of Scilab for the commands, so that a test can choose their inputs, refuse host
 * calls and look at the results. A test calls prepare, sets refusals in host.failing, then runs a
 * command with call_row or call_routine. The command reaches host.inputs and fills host.created
 * through the extern "C" functions, where an int* address is really a pointer to a Variable.
 * Functions that can be refused ask should_fail, which also counts their calls. Since prepare
 * replaces the whole host, addresses from an earlier call end with it.
 */
#include "tests/host/test_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <set>
#include <stdexcept>

#include "gatewaystruct.hxx"
#include "gateway/command_table.h"
#include "sound/handle_table.h"

extern "C" {
#include "charEncoding.h"
}

namespace test_host {

Host host;

namespace {

// The command sees this through pvApiCtx. It holds the argument counts and the command's name,
// which the count checks put in their messages.
types::GatewayStruct context;
// Where Scilab's structure API puts an output: the context's m_pOut.
types::InternalType* structOutputs[16];

// Blocks of MyHeapAlloc: the host's memory, kept until the next fresh host.
struct HostHeapDeleter {
    // The blocks come from calloc, so they have to go back through free and not delete.
    void operator()(void* block) const { std::free(block); }
};
std::vector<std::unique_ptr<void, HostHeapDeleter>> hostHeapBlocks;

// The host texts handed out and not yet given back, by kind, so that a
// release with the wrong kind's call is seen.
std::set<const void*> narrowTextsOut;
std::set<const void*> wideTextsOut;

// A null text is neither counted nor wrong. A wide text handed to the narrow release is not found
// in the narrow set, so it counts as given back wrongly and stays listed as out; a second release
// of the same text also counts as wrong.
void give_back(std::set<const void*>& textsOut, const void* text)
{
    if (text == nullptr) {
        return;
    }
    ++host.hostTextsGivenBack;
    if (textsOut.erase(text) == 0) {
        ++host.hostTextsGivenBackWrongly;
    }
}

// Undoes the cast made where addresses are handed out, so it accepts only addresses of Variables
// in this host.
Variable* variable_at(int* address)
{
    return reinterpret_cast<Variable*>(address);
}

SciErr no_error()
{
    // All fields start at zero, and an iErr of 0 means success.
    SciErr record{};
    return record;
}

SciErr host_error(const char* message)
{
    // The record carries a pointer to the text, so the buffer must outlive this function. Every
    // new error overwrites it, and a caller who wants to keep the text copies it, as printError
    // does.
    static char text[256];
    std::snprintf(text, sizeof text, "%s", message);
    SciErr record{};
    record.iErr = 999;
    record.iMsgCount = 1;
    record.pstMsg[0] = text;
    return record;
}

// Both limits are included. A refused count is recorded under the command's name, which must be in
// the context by then.
bool count_within(void* ctx, int count, int low, int high, const char* kind)
{
    if (count >= low && count <= high) {
        return true;
    }
    const char* name = static_cast<types::GatewayStruct*>(ctx)->m_pstName;
    char message[256];
    // Equal limits give "0 expected", different ones "1 to 2 expected"; the tests compare these
    // messages to the letter.
    if (low == high) {
        std::snprintf(message, sizeof message, "%s: Wrong number of %s argument(s): %d expected.\n", name,
                      kind, low);
    } else {
        std::snprintf(message, sizeof message, "%s: Wrong number of %s argument(s): %d to %d expected.\n",
                      name, kind, low, high);
    }
    host.errors.push_back(message);
    return false;
}

// A second value for the same position replaces the first. The reference leads to the stored
// Variable, which the functions that hand out a data pointer need.
Variable& create(int position, Variable variable)
{
    return host.created[position] = std::move(variable);
}

// An integer matrix for the command to fill, its elements set to -7 so that
// a missed one shows.
template <typename Element>
SciErr alloc_integer_matrix(const char* operation, VariableType type, std::vector<Element> Variable::*elements,
                            int position, int rows, int columns, Element** data)
{
    if (should_fail(operation)) {
        *data = nullptr;
        return host_error("no more memory");
    }
    // The matrix is filled, then moved into host.created, and only then is the data pointer taken.
    // The command thus writes into the stored output and not into this local one.
    Variable matrix;
    matrix.type = type;
    matrix.rows = rows;
    matrix.columns = columns;
    (matrix.*elements).assign(static_cast<std::size_t>(rows) * columns, Element(-7));
    *data = (create(position, std::move(matrix)).*elements).data();
    return no_error();
}

}  // namespace

// The first field of that name is returned. A missing one throws, so a test that asks for it fails
// there and does not go on with an empty value.
const Variable& Variable::field(const std::string& name) const
{
    for (std::size_t i = 0; i < fieldNames.size(); ++i) {
        if (fieldNames[i] == name) {
            return fieldValues[i];
        }
    }
    throw std::out_of_range("no field " + name);
}

// No type is set, so a new Variable has to be a Double one by default. Values run down the columns
// as in Scilab, and their number is not compared with the size.
Variable double_matrix(int rows, int columns, std::vector<double> values)
{
    Variable variable;
    variable.rows = rows;
    variable.columns = columns;
    variable.real = std::move(values);
    return variable;
}

Variable scalar(double value)
{
    return double_matrix(1, 1, { value });
}

Variable text(const std::string& value)
{
    return text_matrix(1, 1, { value });
}

Variable text_matrix(int rows, int columns, std::vector<std::string> values)
{
    Variable variable;
    variable.type = VariableType::String;
    variable.rows = rows;
    variable.columns = columns;
    variable.texts = std::move(values);
    return variable;
}

namespace {

// A rows-by-columns variable of a type, its values still to be given.
Variable shaped(VariableType type, int rows, int columns)
{
    Variable variable;
    variable.type = type;
    variable.rows = rows;
    variable.columns = columns;
    return variable;
}

}  // namespace

Variable int16_matrix(int rows, int columns, std::vector<short> values)
{
    Variable variable = shaped(VariableType::Int16, rows, columns);
    variable.int16s = std::move(values);
    return variable;
}

Variable int32_matrix(int rows, int columns, std::vector<int> values)
{
    Variable variable = shaped(VariableType::Int32, rows, columns);
    variable.int32s = std::move(values);
    return variable;
}

// The result is 1 by 1, the one size for which sonatil_struct_field_count reports fields. Their
// order is kept, since commands reach fields by index.
Variable struct_of(std::vector<std::pair<std::string, Variable>> fields)
{
    Variable variable = shaped(VariableType::Struct, 1, 1);
    for (auto& field : fields) {
        variable.fieldNames.push_back(field.first);
        variable.fieldValues.push_back(std::move(field.second));
    }
    return variable;
}

Variable mlist_of(std::vector<Variable> items)
{
    Variable variable = shaped(VariableType::MList, 1, 1);
    variable.items = std::move(items);
    return variable;
}

// Inputs are taken by value, so a caller may pass Variables out of host.created: they are copied
// before the host holding them is replaced.
void prepare(std::vector<Variable> inputs, int outputCount)
{
    host = Host{};
    hostHeapBlocks.clear();
    narrowTextsOut.clear();
    wideTextsOut.clear();
    forget_command_blocks();
    host.inputs = std::move(inputs);
    host.outputCount = outputCount;
    context = types::GatewayStruct();
    // The size is read from host.inputs because the parameter has been moved from.
    context.m_iIn = static_cast<int>(host.inputs.size());
    context.m_iOut = outputCount;
    // Null marks an output that the structure API did not make. Pointers left from the last call
    // would lead to values that are forgotten below.
    std::fill(std::begin(structOutputs), std::end(structOutputs), nullptr);
    context.m_pOut = structOutputs;
    forget_struct_values();
    pvApiCtx = &context;
}

// Goes the way Scilab does, through the gateway function, which finds the command by the number in
// the common block. Any result is read from host, as nothing is returned.
void call_row(int functionIndex)
{
    // Commands may open or close handles, so the check after the call needs the number from before
    // it to compare with.
    const int handlesBefore = open_handle_count();
    com_[FUNCTION_INDEX_WORD] = functionIndex;
    // The flag is up for the gateway call alone, so the test's own work before and after is not
    // taken for the command's.
    commandRunning = true;
    gw_sonatil_();
    commandRunning = false;
    check_what_the_call_left_held(functionIndex, handlesBefore);
}

// Skips the gateway and calls the routine in the table, which lets a test see the routine's own
// return value. The name must then be put into the context here, or the count checks would have
// none for their messages.
int call_routine(int functionIndex)
{
    const CommandRow& row = COMMAND_TABLE[functionIndex - 1];
    static_cast<types::GatewayStruct*>(pvApiCtx)->m_pstName = row.name;
    const int handlesBefore = open_handle_count();
    commandRunning = true;
    const int result = row.routine(const_cast<char*>(row.name), static_cast<int>(std::strlen(row.name)));
    commandRunning = false;
    check_what_the_call_left_held(functionIndex, handlesBefore);
    return result;
}

// Counts the call even when no failure is wanted, which is how tests learn that a command made
// fewer calls than they tried to fail. With failing set to 3, calls 1 and 2 pass, call 3 fails and
// call 4 passes again; set to 0, every call fails.
bool should_fail(const std::string& operation)
{
    const int call = ++host.calls[operation];
    const auto wanted = host.failing.find(operation);
    return wanted != host.failing.end() && (wanted->second == 0 || wanted->second == call);
}

}  // namespace test_host

using test_host::host;
using test_host::should_fail;
using test_host::Variable;
using test_host::VariableType;

extern "C" {

// Null until the first prepare, so neither way of running a command may come before it.
void* pvApiCtx = nullptr;
int com_[COMMON_BLOCK_WORDS] = {};

// The block comes zeroed and belongs to the host, so the command does not free it; it lives until
// the next prepare. Size and place of the request are recorded for tests to check.
void* MyHeapAlloc(std::size_t size, const char* sourceName, int line)
{
    test_host::HostOperation inHost;
    host.heapAllocations.push_back({ size, sourceName, line });
    test_host::hostHeapBlocks.emplace_back(std::calloc(1, size));
    return test_host::hostHeapBlocks.back().get();
}

// Notes that the command came through the adapter, then runs it with the length of its name as
// Scilab routines expect.
int sci_gateway_without_putlhsvar(char* fname, GatefuncS F)
{
    host.adapterCalls.push_back(fname);
    return F(fname, static_cast<int>(std::strlen(fname)));
}

int* getNbInputArgument(void* ctx)
{
    return &static_cast<types::GatewayStruct*>(ctx)->m_iIn;
}

int* getNbOutputArgument(void* ctx)
{
    return &static_cast<types::GatewayStruct*>(ctx)->m_iOut;
}

// Gives 1 for an accepted count. For a refused one the message is already recorded and 0 comes
// back, so the command has just to leave.
int checkInputArgument(void* ctx, int low, int high)
{
    return test_host::count_within(ctx, *getNbInputArgument(ctx), low, high, "input");
}

int checkOutputArgument(void* ctx, int low, int high)
{
    return test_host::count_within(ctx, *getNbOutputArgument(ctx), low, high, "output");
}

// The command writes through this pointer the position where output k stands; with one input,
// output 1 is normally at position 2. Asking for the pointer already creates the entry.
int* assignOutputVariable(void*, int k)
{
    return &host.outputSlots[k];
}

int returnArguments(void*)
{
    // Counted before the refusal is decided, so a refused call shows in the count as well.
    ++host.returnArgumentsCalls;
    // Outputs made by the structure API stand in the context.
    for (std::size_t i = 0; i < std::size(test_host::structOutputs); ++i) {
        if (test_host::structOutputs[i] != nullptr) {
            // Structure outputs follow the inputs: with one input, the first goes to position 2.
            // They are settled this late because a field's value may still have changed after it
            // was put into the struct.
            host.created[host.inputs.size() + 1 + i] =
                test_host::settled_struct_value(*reinterpret_cast<const Variable*>(test_host::structOutputs[i]));
        }
    }
    return should_fail("returnArguments") ? 0 : 1;
}

// Records the finished message, cut at 4095 characters, and returns. It does not jump out, so the
// command carries on after the call and must end by itself.
int Scierror(int, const char* format, ...)
{
    char message[4096];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    host.errors.push_back(message);
    return 0;
}

int printError(SciErr* record, int)
{
    // A record without a message adds an empty text, so that the number of printed errors is still
    // right.
    host.printedErrors.push_back(record->iMsgCount > 0 ? record->pstMsg[0] : "");
    return 0;
}

SciErr getVarAddressFromPosition(void*, int position, int** address)
{
    // Asking for the refusal first counts the call even when the position is out of range.
    // Positions run from 1 to the number of inputs.
    if (should_fail("getVarAddressFromPosition") || position < 1 ||
        position > static_cast<int>(host.inputs.size())) {
        *address = nullptr;
        return test_host::host_error("getVarAddressFromPosition: no variable at this position");
    }
    *address = reinterpret_cast<int*>(&host.inputs[static_cast<std::size_t>(position - 1)]);
    return test_host::no_error();
}

int isStringType(void*, int* address)
{
    return test_host::variable_at(address)->type == VariableType::String;
}

int isDoubleType(void*, int* address)
{
    return test_host::variable_at(address)->type == VariableType::Double;
}

// True for a 1 by 1 variable of any type, so a command that wants a number has to ask isDoubleType
// as well.
int isScalar(void*, int* address)
{
    const Variable* variable = test_host::variable_at(address);
    return variable->rows == 1 && variable->columns == 1;
}

int isVarComplex(void*, int* address)
{
    return test_host::variable_at(address)->complex;
}

int getAllocatedSingleString(void*, int* address, char** text)
{
    test_host::HostOperation inHost;
    const Variable* variable = test_host::variable_at(address);
    // One test covers a refusal, a wrong type and a matrix of texts: in each case the command gets
    // null and 1, and no text is counted as handed out.
    if (should_fail("getAllocatedSingleString") || variable->type != VariableType::String ||
        variable->rows != 1 || variable->columns != 1) {
        *text = nullptr;
        return 1;
    }
    *text = strdup(variable->texts[0].c_str());
    ++host.hostTextsHandedOut;
    // Listed by address, so the command has to give back the very pointer it was given.
    test_host::narrowTextsOut.insert(*text);
    return 0;
}

int getAllocatedSingleWideString(void*, int* address, wchar_t** text)
{
    test_host::HostOperation inHost;
    const Variable* variable = test_host::variable_at(address);
    if (should_fail("getAllocatedSingleWideString") || variable->type != VariableType::String ||
        variable->rows != 1 || variable->columns != 1) {
        *text = nullptr;
        return 1;
    }
    *text = to_wide_string(variable->texts[0].c_str());
    ++host.hostTextsHandedOut;
    // Goes into the wide set, so a release through freeAllocatedSingleString is counted as wrong.
    test_host::wideTextsOut.insert(*text);
    return 0;
}

// The address is looked up before the memory is freed, and the text is freed even if it was
// counted as given back wrongly.
void freeAllocatedSingleString(char* text)
{
    test_host::HostOperation inHost;
    test_host::give_back(test_host::narrowTextsOut, text);
    std::free(text);
}

void freeAllocatedSingleWideString(wchar_t* text)
{
    test_host::HostOperation inHost;
    test_host::give_back(test_host::wideTextsOut, text);
    std::free(text);
}

// Each text is a copy of its own, in column order. The array has one entry more than there are
// texts, so it is a real block even for an empty matrix and ends in a null.
int getAllocatedMatrixOfString(void*, int* address, int* rows, int* columns, char*** texts)
{
    test_host::HostOperation inHost;
    const Variable* variable = test_host::variable_at(address);
    if (should_fail("getAllocatedMatrixOfString") || variable->type != VariableType::String) {
        *texts = nullptr;
        return 1;
    }
    *rows = variable->rows;
    *columns = variable->columns;
    *texts = static_cast<char**>(std::calloc(variable->texts.size() + 1, sizeof(char*)));
    for (std::size_t i = 0; i < variable->texts.size(); ++i) {
        (*texts)[i] = strdup(variable->texts[i].c_str());
    }
    // The whole matrix counts as one text handed out, listed under the array's address, and is
    // matched by one call of freeAllocatedMatrixOfString.
    ++host.hostTextsHandedOut;
    test_host::narrowTextsOut.insert(*texts);
    return 0;
}

// The size must be the one handed out with the array, since it tells how many texts to free. The
// texts go before the array that leads to them.
void freeAllocatedMatrixOfString(int rows, int columns, char** texts)
{
    test_host::HostOperation inHost;
    test_host::give_back(test_host::narrowTextsOut, texts);
    for (int i = 0; i < rows * columns; ++i) {
        std::free(texts[i]);
    }
    std::free(texts);
}

int isBooleanType(void*, int* address)
{
    return test_host::variable_at(address)->type == VariableType::Boolean;
}

int getScalarBoolean(void*, int* address, int* value)
{
    const Variable* variable = test_host::variable_at(address);
    // The size is not looked at. On refusal the caller's value stays as it was.
    if (should_fail("getScalarBoolean") || variable->type != VariableType::Boolean) {
        return 1;
    }
    *value = variable->boolean ? 1 : 0;
    return 0;
}

int getScalarDouble(void*, int* address, double* value)
{
    const Variable* variable = test_host::variable_at(address);
    // A matrix larger than 1 by 1 answers with its first element, while an empty one is refused
    // because it has none.
    if (should_fail("getScalarDouble") || variable->type != VariableType::Double || variable->real.empty()) {
        return 1;
    }
    *value = variable->real[0];
    return 0;
}

// Gives the address of the stored values and no copy: there is nothing to free, writing there
// changes the input, and the pointer ends with the next prepare.
SciErr getMatrixOfDouble(void*, int* address, int* rows, int* columns, double** data)
{
    Variable* variable = test_host::variable_at(address);
    if (should_fail("getMatrixOfDouble") || variable->type != VariableType::Double) {
        return test_host::host_error("getMatrixOfDouble: cannot read the matrix");
    }
    *rows = variable->rows;
    *columns = variable->columns;
    *data = variable->real.data();
    return test_host::no_error();
}

// Covers all the integer widths a Variable can have here; the width itself comes from
// getMatrixOfIntegerPrecision.
int isIntegerType(void*, int* address)
{
    const VariableType type = test_host::variable_at(address)->type;
    return type == VariableType::Int8 || type == VariableType::Int16 || type == VariableType::Int32;
}

// Cannot be refused through host.failing; it reports an error for a variable that is not an
// integer matrix.
SciErr getMatrixOfIntegerPrecision(void*, int* address, int* precision)
{
    switch (test_host::variable_at(address)->type) {
    case VariableType::Int8:
        *precision = SCI_INT8;
        return test_host::no_error();
    case VariableType::Int16:
        *precision = SCI_INT16;
        return test_host::no_error();
    case VariableType::Int32:
        *precision = SCI_INT32;
        return test_host::no_error();
    default:
        return test_host::host_error("getMatrixOfIntegerPrecision: not an integer matrix");
    }
}

SciErr getMatrixOfInteger16(void*, int* address, int* rows, int* columns, short** data)
{
    Variable* variable = test_host::variable_at(address);
    if (should_fail("getMatrixOfInteger16") || variable->type != VariableType::Int16) {
        return test_host::host_error("getMatrixOfInteger16: cannot read the matrix");
    }
    *rows = variable->rows;
    *columns = variable->columns;
    *data = variable->int16s.data();
    return test_host::no_error();
}

SciErr getMatrixOfInteger32(void*, int* address, int* rows, int* columns, int** data)
{
    Variable* variable = test_host::variable_at(address);
    if (should_fail("getMatrixOfInteger32") || variable->type != VariableType::Int32) {
        return test_host::host_error("getMatrixOfInteger32: cannot read the matrix");
    }
    *rows = variable->rows;
    *columns = variable->columns;
    *data = variable->int32s.data();
    return test_host::no_error();
}

// The -1 keeps something that is no struct apart from an empty struct, whose size is 0.
int sonatil_struct_size(int* address)
{
    const Variable* variable = test_host::variable_at(address);
    return variable->type == VariableType::Struct ? variable->rows * variable->columns : -1;
}

// Fields are reported for a single struct only: a 1 by 2 struct matrix answers 0, the same as a
// number does.
int sonatil_struct_field_count(int* address)
{
    return sonatil_struct_size(address) == 1 ? static_cast<int>(test_host::variable_at(address)->fieldNames.size()) : 0;
}

char* sonatil_struct_field_name(int* address, int field)
{
    if (should_fail("sonatil_struct_field_name")) {
        return nullptr;
    }
    // A copy for the command to free, as the Scilab layer makes it.
    return strdup(test_host::variable_at(address)->fieldNames.at(static_cast<std::size_t>(field)).c_str());
}

// Points into the parent struct, so a nested struct can be read with these same functions. Fields
// count from 0, and an index past the end throws.
int* sonatil_struct_field_value(int* address, int field)
{
    Variable& value = test_host::variable_at(address)->fieldValues.at(static_cast<std::size_t>(field));
    return reinterpret_cast<int*>(&value);
}

SciErr allocMatrixOfDouble(void*, int position, int rows, int columns, double** data)
{
    if (should_fail("allocMatrixOfDouble")) {
        *data = nullptr;
        return test_host::host_error("allocMatrixOfDouble: no more memory");
    }
    // Filled with -7 like the integer matrices, so that an element the command forgets shows in
    // the result. The pointer is taken from the stored Variable, where the command's writes have
    // to land.
    Variable& variable = test_host::create(
        position, test_host::double_matrix(rows, columns,
                                           std::vector<double>(static_cast<std::size_t>(rows) * columns, -7.0)));
    *data = variable.real.data();
    return test_host::no_error();
}

SciErr allocMatrixOfInteger16(void*, int position, int rows, int columns, short** data)
{
    return test_host::alloc_integer_matrix("allocMatrixOfInteger16", VariableType::Int16, &Variable::int16s, position,
                                           rows, columns, data);
}

SciErr allocMatrixOfInteger32(void*, int position, int rows, int columns, int** data)
{
    return test_host::alloc_integer_matrix("allocMatrixOfInteger32", VariableType::Int32, &Variable::int32s, position,
                                           rows, columns, data);
}

// Copies the values, so the command may release its own array as soon as this returns.
SciErr createMatrixOfDouble(void*, int position, int rows, int columns, const double* data)
{
    if (should_fail("createMatrixOfDouble")) {
        return test_host::host_error("createMatrixOfDouble: no more memory");
    }
    test_host::create(position, test_host::double_matrix(
                                    rows, columns, std::vector<double>(data, data + static_cast<std::size_t>(rows) * columns)));
    return test_host::no_error();
}

SciErr createMatrixOfString(void*, int position, int rows, int columns, const char* const* texts)
{
    if (should_fail("createMatrixOfString")) {
        return test_host::host_error("createMatrixOfString: no more memory");
    }
    std::vector<std::string> values;
    // With no rows the loop does not touch the texts, so a 0 by 1 column is made without reading
    // the array.
    for (int i = 0; i < rows * columns; ++i) {
        values.emplace_back(texts[i]);
    }
    test_host::create(position, test_host::text_matrix(rows, columns, std::move(values)));
    return test_host::no_error();
}

// Answers with a plain int, 0 for success, so a command has no host record to print for a failure
// here and needs a message of its own.
int createSingleString(void*, int position, const char* text)
{
    if (should_fail("createSingleString")) {
        return 1;
    }
    test_host::create(position, test_host::text(text));
    return 0;
}

int createEmptyMatrix(void*, int position)
{
    if (should_fail("createEmptyMatrix")) {
        return 1;
    }
    test_host::create(position, test_host::double_matrix(0, 0, {}));
    return 0;
}

int createScalarBoolean(void*, int position, int value)
{
    if (should_fail("createScalarBoolean")) {
        return 1;
    }
    Variable variable;
    variable.type = VariableType::Boolean;
    variable.rows = 1;
    variable.columns = 1;
    variable.boolean = value != 0;
    test_host::create(position, std::move(variable));
    return 0;
}

// The caller frees the result. Null means either a refusal or a character that the current locale
// cannot express, so the caller cannot tell them apart.
char* wide_string_to_UTF8(const wchar_t* wide)
{
    if (should_fail("wide_string_to_UTF8")) {
        return nullptr;
    }
    std::mbstate_t state{};
    const wchar_t* source = wide;
    std::size_t length = std::wcsrtombs(nullptr, &source, 0, &state);
    if (length == static_cast<std::size_t>(-1)) {
        return nullptr;
    }
    // The counted length leaves out the terminator, hence the one byte more here and in the second
    // conversion.
    char* narrow = static_cast<char*>(std::malloc(length + 1));
    source = wide;
    state = std::mbstate_t{};
    std::wcsrtombs(narrow, &source, length + 1, &state);
    return narrow;
}

// As Scilab's: a leading "~" followed by '/' or nothing is the home
// directory; every other name comes back unchanged.
char* expandPathVariable(const char* name)
{
    if (should_fail("expandPathVariable")) {
        return nullptr;
    }
    const char* home = std::getenv("HOME");
    // A name such as "~user/x" is left alone, and so is every name when HOME is not set.
    if (name[0] == '~' && (name[1] == '/' || name[1] == '\0') && home != nullptr) {
        // Dropping the "~" makes room for the terminator: "/home/u" and "~/a.wav" are 7 characters
        // each, and "/home/u/a.wav" takes 13 plus its null, 14 in all.
        const std::size_t size = std::strlen(home) + std::strlen(name);
        char* expanded = static_cast<char*>(std::malloc(size));
        std::snprintf(expanded, size, "%s%s", home, name + 1);
        return expanded;
    }
    return strdup(name);
}

wchar_t* expandPathVariableW(const wchar_t* name)
{
    if (should_fail("expandPathVariableW")) {
        return nullptr;
    }
    const char* home = std::getenv("HOME");
    if (name[0] == L'~' && (name[1] == L'/' || name[1] == L'\0') && home != nullptr) {
        // Counted in wide characters. The byte length of HOME is never less than its length in
        // wide characters, so the result fits even when the path has multibyte letters.
        const std::size_t size = std::strlen(home) + std::wcslen(name);
        wchar_t* expanded = static_cast<wchar_t*>(std::malloc(size * sizeof(wchar_t)));
        // In a wide format %s takes the narrow HOME and converts it, while %ls takes the wide rest
        // of the name.
        std::swprintf(expanded, size, L"%s%ls", home, name + 1);
        return expanded;
    }
    return wcsdup(name);
}

// The reverse of wide_string_to_UTF8, with the same two passes: null for bytes that are invalid in
// the current locale, otherwise a block for the caller to free. It has no refusal of its own.
wchar_t* to_wide_string(const char* narrow)
{
    std::mbstate_t state{};
    const char* source = narrow;
    std::size_t length = std::mbsrtowcs(nullptr, &source, 0, &state);
    if (length == static_cast<std::size_t>(-1)) {
        return nullptr;
    }
    wchar_t* wide = static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
    source = narrow;
    state = std::mbstate_t{};
    std::mbsrtowcs(wide, &source, length + 1, &state);
    return wide;
}

SciErr getVarType(void*, int* address, int* type)
{
    switch (test_host::variable_at(address)->type) {
    case VariableType::Double:
        *type = sci_matrix;
        break;
    case VariableType::String:
        *type = sci_strings;
        break;
    case VariableType::Boolean:
        *type = sci_boolean;
        break;
    // A struct has the same type number as an mlist, as in Scilab, so a command needs
    // sonatil_struct_size to tell them apart.
    case VariableType::MList:
    case VariableType::Struct:
        *type = sci_mlist;
        break;
    // What remains are the integer types, which share one number whatever their width.
    default:
        *type = sci_ints;
        break;
    }
    return test_host::no_error();
}

SciErr getListItemNumber(void*, int* address, int* count)
{
    const Variable* list = test_host::variable_at(address);
    // A struct is refused here although getVarType gives it the type of an mlist, because its
    // content is in fields and not in items.
    if (list->type != VariableType::MList) {
        return test_host::host_error("getListItemNumber: not a list");
    }
    *count = static_cast<int>(list->items.size());
    return test_host::no_error();
}

SciErr getListItemAddress(void*, int* address, int item, int** itemAddress)
{
    Variable* list = test_host::variable_at(address);
    if (list->type != VariableType::MList || item < 1 || item > static_cast<int>(list->items.size())) {
        return test_host::host_error("getListItemAddress: no such item");
    }
    *itemAddress = reinterpret_cast<int*>(&list->items[static_cast<std::size_t>(item - 1)]);
    return test_host::no_error();
}

SciErr createMList(void*, int position, int items, int** address)
{
    if (should_fail("createMList")) {
        return test_host::host_error("createMList: no more memory");
    }
    // The list has its full length from the start, with default items. Setting an item later
    // replaces one and never moves the others, so addresses in the list stay good.
    Variable& list = test_host::create(position, test_host::mlist_of(std::vector<Variable>(static_cast<std::size_t>(items))));
    *address = reinterpret_cast<int*>(&list);
    return test_host::no_error();
}

namespace {

// Shared by both functions below, each passing its own name so that a test can refuse one and not
// the other. The parent has to be the address that createMList gave, with an item from 1 to the
// length made there.
SciErr set_item(int* parent, int item, Variable value, const char* operation)
{
    Variable* list = test_host::variable_at(parent);
    if (should_fail(operation) || list->type != VariableType::MList || item < 1 ||
        item > static_cast<int>(list->items.size())) {
        return test_host::host_error("cannot create the item");
    }
    list->items[static_cast<std::size_t>(item - 1)] = std::move(value);
    return test_host::no_error();
}

}  // namespace

// The texts are copied before set_item asks for a refusal, so the array must be readable even in a
// call that is going to fail.
SciErr createMatrixOfStringInList(void*, int, int* parent, int item, int rows, int columns, const char* const* texts)
{
    std::vector<std::string> values;
    for (int i = 0; i < rows * columns; ++i) {
        values.emplace_back(texts[i]);
    }
    return set_item(parent, item, test_host::text_matrix(rows, columns, std::move(values)),
                    "createMatrixOfStringInList");
}

// The value is stored in the parent that the address leads to, so the position of the output plays
// no part.
SciErr createMatrixOfDoubleInList(void*, int, int* parent, int item, int rows, int columns, const double* values)
{
    return set_item(parent, item,
                    test_host::double_matrix(rows, columns,
                                             std::vector<double>(values, values + static_cast<std::size_t>(rows) * columns)),
                    "createMatrixOfDoubleInList");
}

}  // extern "C"
