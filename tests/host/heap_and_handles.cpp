// The commands' heap and libsndfile handles, seen through the linker's
// --wrap: every allocation made while a command runs is counted (and can be
// made to fail), every block freed and every handle opened and closed is tracked.

#include <sndfile.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <set>

#include "tests/host/test_host.h"

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* block, std::size_t size);
void __real_free(void* block);
char* __real_strdup(const char* text);
char* __real_strndup(const char* text, std::size_t length);
wchar_t* __real_wcsdup(const wchar_t* text);
SNDFILE* __real_sf_open(const char* path, int mode, SF_INFO* info);
SNDFILE* __real_sf_open_virtual(SF_VIRTUAL_IO* io, int mode, SF_INFO* info, void* userData);
int __real_sf_close(SNDFILE* handle);
}

namespace test_host {

bool commandRunning = false;
namespace {

int hostOperationDepth = 0;

std::set<void*>& command_blocks()
{
    static std::set<void*> blocks;  // node allocations go through libstdc++, not the wrapped malloc
    return blocks;
}

// Blocks that open sound file handles hold, and libsndfile handles open
// over every call: a fresh host does not forget them.
std::set<void*>& handle_blocks()
{
    static std::set<void*> blocks;
    return blocks;
}
int sndfileHandlesAcrossCalls = 0;

bool counting()
{
    return commandRunning && hostOperationDepth == 0;
}

// Counts one allocation of the command; false when the test makes it fail.
bool allocation_allowed()
{
    return !counting() || !should_fail("heap");
}

void* track(void* block)
{
    if (block != nullptr && counting()) {
        command_blocks().insert(block);
        host.heapBlocksHeld = static_cast<int>(command_blocks().size());
    }
    return block;
}

void untrack(void* block)
{
    if (command_blocks().erase(block) != 0) {
        host.heapBlocksHeld = static_cast<int>(command_blocks().size());
    }
    handle_blocks().erase(block);
}

}  // namespace

HostOperation::HostOperation()
{
    ++hostOperationDepth;
}

HostOperation::~HostOperation()
{
    --hostOperationDepth;
}

void forget_command_blocks()
{
    command_blocks().clear();
}

void adopt_command_blocks_for_handles()
{
    handle_blocks().insert(command_blocks().begin(), command_blocks().end());
    command_blocks().clear();
    host.heapBlocksHeld = 0;
}

int blocks_held_by_handles()
{
    return static_cast<int>(handle_blocks().size());
}

int sndfile_handles_across_calls()
{
    return sndfileHandlesAcrossCalls;
}

}  // namespace test_host

using test_host::allocation_allowed;
using test_host::track;
using test_host::untrack;

extern "C" {

void* __wrap_malloc(std::size_t size)
{
    return allocation_allowed() ? track(__real_malloc(size)) : nullptr;
}

void* __wrap_calloc(std::size_t count, std::size_t size)
{
    return allocation_allowed() ? track(__real_calloc(count, size)) : nullptr;
}

void* __wrap_realloc(void* block, std::size_t size)
{
    if (!allocation_allowed()) {
        return nullptr;
    }
    untrack(block);
    return track(__real_realloc(block, size));
}

void __wrap_free(void* block)
{
    untrack(block);
    __real_free(block);
}

char* __wrap_strdup(const char* text)
{
    return allocation_allowed() ? static_cast<char*>(track(__real_strdup(text))) : nullptr;
}

char* __wrap_strndup(const char* text, std::size_t length)
{
    return allocation_allowed() ? static_cast<char*>(track(__real_strndup(text, length))) : nullptr;
}

wchar_t* __wrap_wcsdup(const wchar_t* text)
{
    return allocation_allowed() ? static_cast<wchar_t*>(track(__real_wcsdup(text))) : nullptr;
}

SNDFILE* __wrap_sf_open(const char* path, int mode, SF_INFO* info)
{
    SNDFILE* handle = __real_sf_open(path, mode, info);
    if (handle != nullptr) {
        ++test_host::host.sndfileHandlesOpen;
        ++test_host::sndfileHandlesAcrossCalls;
        // A file whose length libsndfile cannot tell, whichever version runs.
        if (test_host::host.announceUnknownLength && mode == SFM_READ) {
            info->frames = SF_COUNT_MAX;
        }
    }
    return handle;
}

SNDFILE* __wrap_sf_open_virtual(SF_VIRTUAL_IO* io, int mode, SF_INFO* info, void* userData)
{
    SNDFILE* handle = __real_sf_open_virtual(io, mode, info, userData);
    if (handle != nullptr) {
        ++test_host::host.sndfileHandlesOpen;
        ++test_host::sndfileHandlesAcrossCalls;
    }
    return handle;
}

int __wrap_sf_close(SNDFILE* handle)
{
    if (handle != nullptr) {
        --test_host::host.sndfileHandlesOpen;
        --test_host::sndfileHandlesAcrossCalls;
    }
    const int closed = __real_sf_close(handle);
    // A close that fails once the file is released, as a full disk makes it
    // fail when the encoder's last bytes cannot be written.
    return test_host::should_fail("sf_close") ? SF_ERR_SYSTEM : closed;
}

}  // extern "C"
