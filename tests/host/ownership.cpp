// After every command call the command must hold nothing: no heap block of
// its own, no open libsndfile handle, no host text it has not given back with
// the matching release call. Each call is checked on its own, since a test
// may make several calls; whoever drives the calls (the gtest listener, a fuzz
// target) takes the findings and fails on them.

#include <string>
#include <vector>

#include "gateway/command_table.h"
#include "sound/handle_table.h"
#include "tests/host/test_host.h"

namespace test_host {

namespace {

std::vector<std::string>& findings()
{
    static std::vector<std::string> calls;
    return calls;
}

std::string command_name(int functionIndex)
{
    if (functionIndex >= 1 && functionIndex <= COMMAND_COUNT) {
        return COMMAND_TABLE[functionIndex - 1].name;
    }
    return "function index " + std::to_string(functionIndex);
}

}  // namespace

void check_what_the_call_left_held(int functionIndex, int handlesBefore)
{
    std::string held;
    const auto add = [&held](int count, const char* what) {
        if (count != 0) {
            held += (held.empty() ? "" : ", ") + std::to_string(count) + " " + what;
        }
    };
    // Each sound file handle holds one libsndfile handle, and what its
    // reads keep; once none is open, nothing may be held.
    const int handlesAfter = open_handle_count();
    if (handlesAfter > 0) {
        adopt_command_blocks_for_handles();
    }
    add(host.heapBlocksHeld, "heap block(s) not freed");
    add(host.sndfileHandlesOpen - (handlesAfter - handlesBefore), "libsndfile handle(s) not closed");
    add(sndfile_handles_across_calls() - handlesAfter, "libsndfile handle(s) held beyond the open sound file handles");
    if (handlesAfter == 0) {
        add(blocks_held_by_handles(), "heap block(s) of closed sound file handles not freed");
    }
    add(host.hostTextsHandedOut - host.hostTextsGivenBack, "host text(s) not given back");
    add(host.hostTextsGivenBackWrongly, "host text(s) given back with the wrong release call");
    if (!held.empty()) {
        findings().push_back(command_name(functionIndex) + " left " + held);
    }
}

std::vector<std::string> take_what_calls_left_held()
{
    std::vector<std::string> taken;
    taken.swap(findings());
    return taken;
}

}  // namespace test_host
