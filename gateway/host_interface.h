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

}  // extern "C"
