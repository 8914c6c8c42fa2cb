// What only a stand-in host can show of the gateway entry and of sfversion.

#include <sndfile.h>

#include <string>

#include <iterator>

#include <gtest/gtest.h>

#include "gatewaystruct.hxx"
#include "gateway/command_table.h"
#include "tests/host/test_host.h"

using test_host::host;

namespace {

// Asks the library itself at run time, so the expected text follows whichever libsndfile the test
// runs with. SFC_GET_LIB_VERSION needs no open file, hence the null handle, and the buffer starts
// out as an empty string.
std::string libsndfile_version()
{
    char version[128] = "";
    sf_command(nullptr, SFC_GET_LIB_VERSION, version, sizeof version);
    return version;
}

}  // namespace

TEST(GatewayEntry, RunsTheTableRowOfEachFunctionIndex)
{
    // Function indexes count from one and table rows from zero: index 1 must reach
    // COMMAND_TABLE[0], and index COMMAND_COUNT the last row.
    for (int index = 1; index <= COMMAND_COUNT; ++index) {
        test_host::prepare({}, 1);
        test_host::call_row(index);
        ASSERT_EQ(host.adapterCalls.size(), 1u) << "index " << index;
        EXPECT_EQ(host.adapterCalls[0], COMMAND_TABLE[index - 1].name);
        EXPECT_STREQ(static_cast<types::GatewayStruct*>(pvApiCtx)->m_pstName, COMMAND_TABLE[index - 1].name);
    }
}

// Scripts and saved sessions know the commands by function index: the first
// six keep theirs, and new ones come after them.
TEST(GatewayEntry, KeepsTheFunctionIndexOfEveryEarlierCommand)
{
    const char* expected[] = { "sfversion", "sfread", "sfgetstring", "sfsetstring", "sfwrite", "sfsupportedformat" };
    // Stops the test before the loop could read rows past the end of a shorter table.
    ASSERT_GE(COMMAND_COUNT, static_cast<int>(std::size(expected)));
    for (int row = 0; row < static_cast<int>(std::size(expected)); ++row) {
        EXPECT_STREQ(COMMAND_TABLE[row].name, expected[row]);
        EXPECT_EQ(COMMAND_TABLE[row].adapter, &sci_gateway_without_putlhsvar);
    }
    EXPECT_EQ(COMMAND_TABLE[1].routine, &sci_sfread);
    EXPECT_EQ(COMMAND_TABLE[5].routine, &sci_sfsupportedformat);
}

TEST(GatewayEntry, CallsNothingForAnIndexOutsideTheTable)
{
    // Zero, a negative value and the first index past the last row: a call with one of these must
    // run no adapter and report no error either.
    for (int index : { 0, -1, COMMAND_COUNT + 1 }) {
        test_host::prepare({}, 1);
        test_host::call_row(index);
        EXPECT_TRUE(host.adapterCalls.empty()) << "index " << index;
        EXPECT_TRUE(host.errors.empty());
    }
}

TEST(GatewayEntry, HandsANegativeInputCountToTheCommandAsZero)
{
    test_host::prepare({}, 1);
    *getNbInputArgument(pvApiCtx) = -3;
    test_host::call_row(1);
    EXPECT_EQ(*getNbInputArgument(pvApiCtx), 0);
    // sfversion takes no input, so the clamped count passes its check.
    EXPECT_TRUE(host.errors.empty());
    EXPECT_EQ(host.created.at(1).texts.at(0), libsndfile_version());
}

TEST(GatewayEntry, AllocatesAContextWithItsTrackingTagOnlyWhenNoneIsSet)
{
    test_host::prepare({}, 1);
    void* hostContext = pvApiCtx;
    test_host::call_row(1);
    // With a context already set, the entry allocates nothing and leaves the pointer alone.
    EXPECT_TRUE(host.heapAllocations.empty());
    EXPECT_EQ(pvApiCtx, hostContext);

    test_host::prepare({}, 1);
    pvApiCtx = nullptr;
    test_host::call_row(1);
    ASSERT_EQ(host.heapAllocations.size(), 1u);
    // The tag is compared exactly, source name and line alike, so moving the allocation to another
    // line of its source fails here.
    EXPECT_EQ(host.heapAllocations[0].sourceName, "gw_sonatil");
    EXPECT_EQ(host.heapAllocations[0].line, 31);
    EXPECT_EQ(host.heapAllocations[0].size, sizeof(types::GatewayStruct));
    ASSERT_NE(pvApiCtx, nullptr);
    EXPECT_STREQ(static_cast<types::GatewayStruct*>(pvApiCtx)->m_pstName, "sfversion");

    // The allocated context stays and is reused by the next call.
    void* allocated = pvApiCtx;
    // Cleared so that the next check sees the second call alone. No prepare comes between the two
    // calls, so pvApiCtx still holds what the first one allocated.
    host.heapAllocations.clear();
    test_host::call_row(2);
    EXPECT_TRUE(host.heapAllocations.empty());
    EXPECT_EQ(pvApiCtx, allocated);
    EXPECT_STREQ(static_cast<types::GatewayStruct*>(pvApiCtx)->m_pstName, "sfread");
}

TEST(Sfversion, ReturnsLibsndfilesVersionTextAsOutputOne)
{
    test_host::prepare({}, 1);
    test_host::call_row(1);
    EXPECT_TRUE(host.errors.empty());
    // With no inputs, the first free variable position is 1, so output one is variable 1.
    EXPECT_EQ(host.outputSlots.at(1), 1);
    EXPECT_EQ(host.created.at(1).texts.at(0), libsndfile_version());
    EXPECT_EQ(host.returnArgumentsCalls, 1);
}

TEST(Sfversion, ReportsNoMoreMemoryWhenTheHostRefusesTheString)
{
    test_host::prepare({}, 1);
    host.failing["createSingleString"] = 0;
    test_host::call_row(1);
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0], "sfversion: No more memory.\n");
    EXPECT_EQ(host.returnArgumentsCalls, 0);
    EXPECT_TRUE(host.outputSlots.empty());
}

TEST(Sfversion, ChecksTheOutputCountBeforeTheInputCount)
{
    // Both counts are wrong here, one input and two outputs. Just one error may appear, and its
    // text tells which check ran first.
    test_host::prepare({ test_host::scalar(1) }, 2);
    test_host::call_row(1);
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0], "sfversion: Wrong number of output argument(s): 1 expected.\n");
    EXPECT_TRUE(host.created.empty());
}

TEST(Sfversion, HoldsNothingAfterItReturns)
{
    test_host::prepare({}, 1);
    test_host::call_row(1);
    EXPECT_EQ(host.heapBlocksHeld, 0);
    EXPECT_EQ(host.sndfileHandlesOpen, 0);
    // Stricter than the held count: an allocation freed again before the return would still be
    // counted here.
    EXPECT_EQ(host.calls["heap"], 0);
}
