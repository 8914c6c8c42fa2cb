#pragma once
// What every command routine uses from its host: Scilab's own gateway API,
// and the pieces of host state that older Scilab hosts provided and that the
// commands rely on. Whoever links the commands defines those: the Scilab 6.1
// layer in the toolbox, or the test host.

#include <cstddef>

#include "api_scilab.h"
#include "Scierror.h"
#include "localization.h"
#include "sci_gateway.h"

#define SONATIL_EXPORT __attribute__((visibility("default")))

extern "C" {

// The API context of the command being run: the host's types::GatewayStruct.
extern void* pvApiCtx;

// The host's common block. Its ninth word holds the 1-based function index
// of the command being run, which selects the command table's row.
constexpr int COMMON_BLOCK_WORDS = 9;
constexpr int FUNCTION_INDEX_WORD = 8;
extern int com_[COMMON_BLOCK_WORDS];

// The host's tracked allocator.
void* MyHeapAlloc(std::size_t size, const char* sourceName, int line);

// Scilab's expansion of a file name's leading SCI, SCIHOME, TMPDIR or ~, as
// its own file functions apply it; its library exports these without an
// installed header. The result is a new heap text (release with free), null
// when memory runs out.
char* expandPathVariable(const char* name);
wchar_t* expandPathVariableW(const wchar_t* name);

// A struct argument, read through the host's own types: Scilab 6.1 exports
// no C gateway function for structs (it declares scilab_isStruct and its
// kin, but a library that calls them does not load). The Scilab layer
// defines these. Fields count in the order they were made.
int sonatil_struct_size(int* address);         // its elements, or -1 when the variable is no struct
int sonatil_struct_field_count(int* address);  // the fields of a struct of one element
// A field's name as a new heap text in UTF-8 (release with free); null when
// memory runs out.
char* sonatil_struct_field_name(int* address, int field);
// A field's value, as an address the gateway functions take.
int* sonatil_struct_field_value(int* address, int field);

}  // extern "C"
