// Scilab 6.1 registers and calls gateway functions differently from the hosts
// the commands are written for: it hands each call its own context instead
// of a global pvApiCtx, keeps no function index in a common block, and has no
// MyHeapAlloc. This layer supplies all three and turns each 6.1 call into a
// call of gw_sonatil_ with the row's function index set.

#include <cstdlib>
#include <cwchar>
#include <array>
#include <utility>

#include "c_gateway_prototype.h"
extern "C" {
#include "addfunction.h"  // declares C symbols without C linkage
#include "charEncoding.h"
#include "configvariable_interface.h"
}
#include "singlestruct.hxx"
#include "struct.hxx"
#include "gateway/command_table.h"

extern "C" {
void* pvApiCtx = nullptr;
int com_[COMMON_BLOCK_WORDS] = {};

void* MyHeapAlloc(std::size_t size, const char* /*sourceName*/, int /*line*/)
{
    return std::calloc(1, size);
}
}

namespace {

constexpr const wchar_t* MODULE_NAME = L"sonatil";

template <int FunctionIndex>
int run_command(char* /*name*/, void* context)
{
    pvApiCtx = context;
    com_[FUNCTION_INDEX_WORD] = FunctionIndex;
    // 6.1 asks a bare call statement for 0 outputs where older hosts asked
    // for 1; the commands' output checks expect the older count.
    int* outputCount = getNbOutputArgument(context);
    if (*outputCount == 0) {
        *outputCount = 1;
    }
    return gw_sonatil_();
}

template <std::size_t... Row>
constexpr auto make_runners(std::index_sequence<Row...>)
{
    return std::array<OLDGW_FUNC, sizeof...(Row)>{ &run_command<static_cast<int>(Row) + 1>... };
}

constexpr auto COMMAND_RUNNERS = make_runners(std::make_index_sequence<COMMAND_COUNT>{});

bool names_equal(const wchar_t* wide, const char* ascii)
{
    while (*ascii != '\0' && static_cast<wchar_t>(*ascii) == *wide) {
        ++ascii;
        ++wide;
    }
    return *ascii == '\0' && *wide == L'\0';
}

}  // namespace

// Called by addinter once for each name it was given.
extern "C" SONATIL_EXPORT int gw_sonatil(wchar_t* name)
{
    // 6.1 hands a gateway copies of its inputs unless its module is a
    // reference module. The commands only read their inputs, so they take
    // them as they are: sfwrite no longer waits for a copy of the whole matrix.
    if (!checkReferenceModule(MODULE_NAME)) {
        addReferenceModule(MODULE_NAME);
    }
    for (int row = 0; row < COMMAND_COUNT; ++row) {
        if (names_equal(name, COMMAND_TABLE[row].name)) {
            addCStackFunction(name, COMMAND_RUNNERS[row], MODULE_NAME);
            return 0;
        }
    }
    return 1;
}

namespace {

// The struct's only element, or null.
types::SingleStruct* single_element(int* address)
{
    types::InternalType* variable = reinterpret_cast<types::InternalType*>(address);
    if (variable == nullptr || !variable->isStruct()) {
        return nullptr;
    }
    types::Struct* matrix = variable->getAs<types::Struct>();
    return matrix->getSize() == 1 ? matrix->get(0) : nullptr;
}

}  // namespace

extern "C" {

int sonatil_struct_size(int* address)
{
    types::InternalType* variable = reinterpret_cast<types::InternalType*>(address);
    if (variable == nullptr || !variable->isStruct()) {
        return -1;
    }
    return variable->getAs<types::Struct>()->getSize();
}

int sonatil_struct_field_count(int* address)
{
    types::SingleStruct* element = single_element(address);
    return element != nullptr ? element->getNumFields() : 0;
}

char* sonatil_struct_field_name(int* address, int field)
{
    types::SingleStruct* element = single_element(address);
    if (element == nullptr) {
        return nullptr;
    }
    // The names map to their places in the element's data, which keeps the fields' order.
    for (const auto& name : element->getFields()) {
        if (name.second == field) {
            return wide_string_to_UTF8(name.first.c_str());
        }
    }
    return nullptr;
}

int* sonatil_struct_field_value(int* address, int field)
{
    types::SingleStruct* element = single_element(address);
    if (element == nullptr || field < 0 || field >= element->getNumFields()) {
        return nullptr;
    }
    return reinterpret_cast<int*>(element->getData()[static_cast<std::size_t>(field)]);
}

}  // extern "C"
