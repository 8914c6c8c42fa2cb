// Every allocation a command makes, made to fail in turn: the 1st, the 2nd,
// ... until the command runs through. Each failure must end in the command's
// report, with no output handed back; the ownership listener fails the test
// when anything is left held. Host operations that can refuse (creating an
// output, handing over a text) are refused in turn the same way.

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/format_names.h"
#include "tests/host/test_host.h"

namespace test_host {
extern bool commandRunning;
}

using test_host::host;
using test_host::Variable;

namespace {

// A command call to run under failing allocations.
struct Call {
    std::string description;
    int row;
    std::function<std::vector<Variable>()> inputs;
    int outputCount;
    // The reports of the call when nothing fails (usually none).
    std::vector<std::string> reportsWhenNothingFails;
    // What a failed allocation may answer with; the first is the usual one.
    std::vector<std::string> reportsOfAFailedAllocation;
};

const char* const HOST_OPERATIONS_THAT_CAN_REFUSE[] = {
    "getAllocatedSingleString", "getAllocatedSingleWideString", "wide_string_to_UTF8",
    "allocMatrixOfDouble",      "createMatrixOfDouble",         "createMatrixOfString",
    "createSingleString",       "createEmptyMatrix",            "createScalarBoolean",
    "returnArguments",
};

std::vector<Call> calls_to_fail()
{
    return {
        { "sfversion()", 1, [] { return std::vector<Variable>{}; }, 1, {}, { "sfversion: No more memory.\n" } },
    };
}

bool is_one_of(const std::string& report, const std::vector<std::string>& allowed)
{
    for (const std::string& candidate : allowed) {
        if (report == candidate) {
            return true;
        }
    }
    return false;
}

// Fails allocation k = 1, 2, ... of the call; returns how many it made.
int fail_each_allocation(const Call& call)
{
    for (int k = 1;; ++k) {
        SCOPED_TRACE(call.description + ", allocation " + std::to_string(k) + " failing");
        test_host::prepare(call.inputs(), call.outputCount);
        host.failing["heap"] = k;
        test_host::call_row(call.row);
        if (host.calls["heap"] < k) {
            EXPECT_EQ(host.errors, call.reportsWhenNothingFails);
            return k - 1;
        }
        EXPECT_EQ(host.errors.size(), 1u);
        if (!host.errors.empty()) {
            EXPECT_TRUE(is_one_of(host.errors[0], call.reportsOfAFailedAllocation)) << host.errors[0];
        }
        EXPECT_EQ(host.returnArgumentsCalls, 0);
    }
}

// Refuses call k = 1, 2, ... of each host operation; returns how many refusals.
int refuse_each_host_operation(const Call& call)
{
    int refusals = 0;
    for (const char* operation : HOST_OPERATIONS_THAT_CAN_REFUSE) {
        for (int k = 1;; ++k) {
            SCOPED_TRACE(call.description + ", " + operation + " call " + std::to_string(k) + " refused");
            test_host::prepare(call.inputs(), call.outputCount);
            host.failing[operation] = k;
            test_host::call_row(call.row);
            if (host.calls[operation] < k) {
                break;
            }
            ++refusals;
            // A refused output or text is reported (by the command, or by
            // the host's record shown with printError) unless it is the
            // final hand-over itself.
            if (std::string(operation) != "returnArguments") {
                EXPECT_FALSE(host.errors.empty() && host.printedErrors.empty());
            }
        }
    }
    return refusals;
}

}  // namespace

TEST(FaultInjection, EveryAllocationOfEveryCommandFailsCleanlyInTurn)
{
    for (const Call& call : calls_to_fail()) {
        const int allocations = fail_each_allocation(call);
        std::cout << call.description << ": " << allocations << " allocation(s), each failed in turn\n";
    }
}

TEST(FaultInjection, EveryHostRefusalIsReportedAndLeavesNothingHeld)
{
    for (const Call& call : calls_to_fail()) {
        const int refusals = refuse_each_host_operation(call);
        std::cout << call.description << ": " << refusals << " host refusal(s)\n";
    }
}

// The format catalogue outside any command: its one allocation per call.
TEST(FaultInjection, FormatConversionsAnswerNullOrZeroWhenMemoryRunsOut)
{
    test_host::prepare({}, 1);
    test_host::commandRunning = true;
    host.failing["heap"] = 0;
    char* name = format_code_to_name(SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const int code = format_name_to_code("wav-int16");
    host.failing.clear();
    const int codeWhenSecondCopyFails = [] {
        host.calls.clear();
        host.failing["heap"] = 2;
        return format_name_to_code("wav-int16");
    }();
    test_host::commandRunning = false;

    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(codeWhenSecondCopyFails, 0);
    EXPECT_EQ(host.heapBlocksHeld, 0);
}
