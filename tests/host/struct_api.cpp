// Scilab's structure API as the test host gives it: each value is a
// test-host Variable that the host keeps until the next fresh call. A field
// refers to the value put there, as in Scilab: what is later put into that
// value shows in the field too. Each operation can be refused.

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "gateway/host_interface.h"
#include "tests/host/test_host.h"

using test_host::host;
using test_host::Variable;
using test_host::VariableType;

namespace test_host {
namespace {

// Each value has its own heap block, so the address given out as a scilabVar stays good while the
// vector grows. Clearing the vector ends every handle given out.
std::vector<std::unique_ptr<Variable>>& values()
{
    static std::vector<std::unique_ptr<Variable>> made;
    return made;
}

// Which value each field of a made struct was given, in the order given.
struct FieldLink {
    // Both pointers refer to Variables owned by values(), so links and values have to be dropped
    // together.
    const Variable* structure;
    std::string field;
    const Variable* value;
};

std::vector<FieldLink>& field_links()
{
    static std::vector<FieldLink> links;
    return links;
}

scilabVar keep(Variable variable)
{
    HostOperation inside;
    values().push_back(std::make_unique<Variable>(std::move(variable)));
    return reinterpret_cast<scilabVar>(values().back().get());
}

// Undoes the cast in keep; the handle must come from there and not be older than the last
// forget_struct_values.
Variable* variable_of(scilabVar value)
{
    return reinterpret_cast<Variable*>(value);
}

// Converts in two passes: the first, without a destination, counts the bytes, the second writes
// them from a fresh state. A character that the current locale cannot express gives an empty text.
std::string narrow(const wchar_t* wide)
{
    HostOperation inside;
    std::mbstate_t state{};
    const wchar_t* source = wide;
    const std::size_t length = std::wcsrtombs(nullptr, &source, 0, &state);
    if (length == static_cast<std::size_t>(-1)) {
        return "";
    }
    std::string text(length, '\0');
    source = wide;
    state = std::mbstate_t{};
    // The extra byte is the terminator, which lands on the string's own closing null.
    std::wcsrtombs(text.data(), &source, length + 1, &state);
    return text;
}

}  // namespace

void forget_struct_values()
{
    values().clear();
    field_links().clear();
}

// Makes the copy a test sees, replacing linked fields by what their values hold now, down through
// nested structs. Suppose t is put into field a of s and then gains a field: the copy in s lacks
// it, and this call brings it in. Links are found by address, so the argument must be the kept
// value and not a copy, and the links must form no cycle.
Variable settled_struct_value(const Variable& value)
{
    Variable settled = value;
    // Links are walked in the order they were made, so when a field was set twice the later value
    // wins.
    for (const FieldLink& link : field_links()) {
        if (link.structure != &value) {
            continue;
        }
        for (std::size_t i = 0; i < settled.fieldNames.size(); ++i) {
            if (settled.fieldNames[i] == link.field) {
                settled.fieldValues[i] = settled_struct_value(*link.value);
            }
        }
    }
    return settled;
}

}  // namespace test_host

extern "C" {

// The size is recorded but there is one set of fields for the whole matrix, which is why setting
// data accepts only row 0 and column 0.
scilabVar scilab_internal_createStructMatrix2d_safe(scilabEnv, int rows, int columns)
{
    if (test_host::should_fail("scilab_createStructMatrix2d")) {
        return nullptr;
    }
    Variable structure;
    structure.type = VariableType::Struct;
    structure.rows = rows;
    structure.columns = columns;
    return test_host::keep(std::move(structure));
}

scilabVar scilab_internal_createDouble_safe(scilabEnv, double value)
{
    if (test_host::should_fail("scilab_createDouble")) {
        return nullptr;
    }
    return test_host::keep(test_host::scalar(value));
}

scilabVar scilab_internal_createBoolean_safe(scilabEnv, int value)
{
    if (test_host::should_fail("scilab_createBoolean")) {
        return nullptr;
    }
    Variable boolean;
    boolean.type = VariableType::Boolean;
    boolean.rows = 1;
    boolean.columns = 1;
    boolean.boolean = value != 0;
    return test_host::keep(std::move(boolean));
}

scilabVar scilab_internal_createString_safe(scilabEnv, const wchar_t* text)
{
    if (test_host::should_fail("scilab_createString")) {
        return nullptr;
    }
    return test_host::keep(test_host::text(test_host::narrow(text)));
}

scilabVar scilab_internal_createEmptyMatrix_safe(scilabEnv)
{
    if (test_host::should_fail("scilab_createEmptyMatrix")) {
        return nullptr;
    }
    return test_host::keep(test_host::double_matrix(0, 0, {}));
}

scilabVar scilab_internal_createDoubleMatrix2d_safe(scilabEnv, int rows, int columns, int complex)
{
    // The refusal is asked for first, so that a call for a complex matrix is counted too.
    if (test_host::should_fail("scilab_createDoubleMatrix2d") || complex != 0) {
        return nullptr;
    }
    test_host::HostOperation inside;
    return test_host::keep(test_host::double_matrix(rows, columns, std::vector<double>(
                                                                       static_cast<std::size_t>(rows * columns))));
}

scilabStatus scilab_internal_setDoubleArray_safe(scilabEnv, scilabVar matrix, const double* values)
{
    if (test_host::should_fail("scilab_setDoubleArray")) {
        return STATUS_ERROR;
    }
    Variable* target = test_host::variable_of(matrix);
    // The length comes from the matrix, so the caller's array must hold at least rows times
    // columns values.
    std::copy(values, values + target->real.size(), target->real.begin());
    return STATUS_OK;
}

scilabVar scilab_internal_createStringMatrix2d_safe(scilabEnv, int rows, int columns)
{
    if (test_host::should_fail("scilab_createStringMatrix2d")) {
        return nullptr;
    }
    test_host::HostOperation inside;
    return test_host::keep(test_host::text_matrix(rows, columns, std::vector<std::string>(
                                                                     static_cast<std::size_t>(rows * columns))));
}

scilabStatus scilab_internal_setStringArray_safe(scilabEnv, scilabVar matrix, const wchar_t* const* texts)
{
    if (test_host::should_fail("scilab_setStringArray")) {
        return STATUS_ERROR;
    }
    test_host::HostOperation inside;
    Variable* target = test_host::variable_of(matrix);
    for (std::size_t i = 0; i < target->texts.size(); ++i) {
        target->texts[i] = test_host::narrow(texts[i]);
    }
    return STATUS_OK;
}

scilabStatus scilab_internal_addField_safe(scilabEnv, scilabVar structure, const wchar_t* field)
{
    if (test_host::should_fail("scilab_addField")) {
        return STATUS_ERROR;
    }
    test_host::HostOperation inside;
    // Names and values grow together, since a field's value is found by the index of its name.
    // Until data is set the new field holds a default Variable.
    test_host::variable_of(structure)->fieldNames.push_back(test_host::narrow(field));
    test_host::variable_of(structure)->fieldValues.emplace_back();
    return STATUS_OK;
}

scilabStatus scilab_internal_setStructMatrix2dData_safe(scilabEnv, scilabVar structure, const wchar_t* field, int row,
                                                        int column, scilabVar data)
{
    // Rows and columns count from 0 here, unlike the positions of inputs and outputs.
    if (test_host::should_fail("scilab_setStructMatrix2dData") || row != 0 || column != 0) {
        return STATUS_ERROR;
    }
    test_host::HostOperation inside;
    Variable* target = test_host::variable_of(structure);
    const std::string name = test_host::narrow(field);
    for (std::size_t i = 0; i < target->fieldNames.size(); ++i) {
        if (target->fieldNames[i] == name) {
            // The copy shows the value as it is now; the link beside it lets settled_struct_value
            // pick up what is put into that value later.
            target->fieldValues[i] = *test_host::variable_of(data);
            test_host::field_links().push_back({ target, name, test_host::variable_of(data) });
            return STATUS_OK;
        }
    }
    // A field has to be added before it is set: an unknown name is an error and creates nothing.
    return STATUS_ERROR;
}

}  // extern "C"
