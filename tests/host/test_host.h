#pragma once
// A small stand-in for Scilab: the host operations the commands call, with
// inputs set up by a test, outputs and reports recorded, and chosen host
// operations made to fail. It reaches what the real host cannot show.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace test_host {

enum class VariableType { Double, String, Boolean, Int8, Int16, Int32, Struct, MList };

struct Variable {
    VariableType type = VariableType::Double;
    int rows = 0;
    int columns = 0;
    bool complex = false;
    std::vector<double> real;        // column-major, Double
    std::vector<std::string> texts;  // column-major UTF-8, String
    bool boolean = false;            // Boolean scalar
    std::vector<short> int16s;       // column-major, Int16
    std::vector<int> int32s;         // column-major, Int32
    // Struct: its element count (rows by columns), and the fields of a
    // one-element struct in the order they were made.
    std::vector<std::string> fieldNames;
    std::vector<Variable> fieldValues;
    // MList: its items, the first the texts of its type and field names.
    std::vector<Variable> items;

    const Variable& field(const std::string& name) const;
};

Variable double_matrix(int rows, int columns, std::vector<double> values);
Variable scalar(double value);
Variable text(const std::string& value);
Variable text_matrix(int rows, int columns, std::vector<std::string> values);
Variable int16_matrix(int rows, int columns, std::vector<short> values);
Variable int32_matrix(int rows, int columns, std::vector<int> values);
// A one-element struct of these fields, in this order.
Variable struct_of(std::vector<std::pair<std::string, Variable>> fields);
// An mlist of these items.
Variable mlist_of(std::vector<Variable> items);

struct Host {
    // What the caller passes.
    std::vector<Variable> inputs;
    int outputCount = 1;

    // What the commands did.
    std::map<int, Variable> created;   // by stack position
    std::map<int, int> outputSlots;    // output k -> position stored there
    std::vector<std::string> errors;   // Scierror reports, formatted
    std::vector<std::string> printedErrors;
    int returnArgumentsCalls = 0;
    std::vector<std::string> adapterCalls;  // names handed to sci_gateway_without_putlhsvar
    struct HeapAllocation {
        std::size_t size;
        std::string sourceName;
        int line;
    };
    std::vector<HeapAllocation> heapAllocations;  // MyHeapAlloc calls
    int hostTextsHandedOut = 0;
    int hostTextsGivenBack = 0;
    int hostTextsGivenBackWrongly = 0;  // with the other kind's release call, or never handed out

    // Host operations to refuse: name -> the 1-based call that fails (0: every call).
    // "heap" names the commands' own allocations (malloc, calloc, realloc,
    // strdup, strndup, wcsdup), counted only while a command runs.
    std::map<std::string, int> failing;
    std::map<std::string, int> calls;

    // What the commands hold: their heap blocks not yet freed, and libsndfile
    // handles not yet closed. Both are 0 after every well-behaved call.
    int heapBlocksHeld = 0;
    int sndfileHandlesOpen = 0;

    // sf_open announces SF_COUNT_MAX frames, as libsndfile does for a file
    // whose length it cannot tell (a cut-off Ogg file in libsndfile 1.2.0).
    bool announceUnknownLength = false;

    // When 0 or more: the number of simple formats libsndfile reports.
    int simpleFormatCount = -1;
};

extern Host host;

// Fresh host state with these inputs and output count; pvApiCtx points at a
// new context for them.
void prepare(std::vector<Variable> inputs, int outputCount = 1);

// Forgets the values Scilab's structure API made for the last call.
void forget_struct_values();
// A value made by the structure API as Scilab holds it now: a field holds
// the value put there, with whatever was put into that value since.
Variable settled_struct_value(const Variable& value);

// Runs the command of the given row through the gateway entry, as the host does.
void call_row(int functionIndex);

// Runs the routine of the given row directly, as the host's adapter does,
// and returns the routine's own result, which the gateway entry drops.
int call_routine(int functionIndex);

// True while a command runs: only then are heap allocations the command's,
// counted and made to fail (heap_and_handles.cpp).
extern bool commandRunning;

// Forgets the heap blocks counted as the commands': a fresh host holds none.
void forget_command_blocks();

// Counts a call to a host operation; true when the test wants it to fail.
bool should_fail(const std::string& operation);

// Marks the inside of a test-host operation: its own allocations are not the
// command's, so they are neither counted nor made to fail.
struct HostOperation {
    HostOperation();
    ~HostOperation();
    HostOperation(const HostOperation&) = delete;
    HostOperation& operator=(const HostOperation&) = delete;
};

// Checks what a command call left held (heap blocks, libsndfile handles,
// host texts); call_row runs it after every call. What the sound file
// handles open after the call hold is theirs: it must all be released once
// the last of them is closed.
void check_what_the_call_left_held(int functionIndex, int handlesBefore);

// The heap blocks and libsndfile handles that open sound file handles hold
// (heap_and_handles.cpp): blocks made in a call after which handles stayed
// open are moved here; blocks freed later leave it.
void adopt_command_blocks_for_handles();
int blocks_held_by_handles();
int sndfile_handles_across_calls();

// What calls left held since the last time this was asked, one text per call.
std::vector<std::string> take_what_calls_left_held();

}  // namespace test_host
