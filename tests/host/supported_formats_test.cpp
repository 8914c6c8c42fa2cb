// What only a stand-in host can show of sfsupportedformat: libsndfile's rows
// by index, allocation and host failures, and an empty list.

#include <sndfile.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/format_names.h"
#include "gateway/command_table.h"
#include "tests/host/expect_nothing_held.h"
#include "tests/host/test_host.h"

using test_host::host;

namespace {

constexpr int SFSUPPORTEDFORMAT_ROW = command_row("sfsupportedformat");

int simple_format_count()
{
    // Stays 0 if the library does not answer, which the test's ASSERT_GT then catches.
    int count = 0;
    sf_command(nullptr, SFC_GET_SIMPLE_FORMAT_COUNT, &count, sizeof count);
    return count;
}

SF_FORMAT_INFO simple_format(int index)
{
    SF_FORMAT_INFO record{};
    // The field serves both ways: libsndfile reads the index from it and overwrites it with the
    // format code of that row.
    record.format = index;
    sf_command(nullptr, SFC_GET_SIMPLE_FORMAT, &record, sizeof record);
    return record;
}

}  // namespace

TEST(Sfsupportedformat, ListsLibsndfilesSimpleFormatsInIndexOrderWithNamesThatParseBack)
{
    test_host::prepare({}, 2);
    test_host::call_row(SFSUPPORTEDFORMAT_ROW);
    ASSERT_TRUE(host.errors.empty());
    // Without inputs, output 1 stands at position 1 and output 2 at position 2; one input would
    // move both up by one.
    EXPECT_EQ(host.outputSlots, (std::map<int, int>{ { 1, 1 }, { 2, 2 } }));
    const test_host::Variable& descriptions = host.created.at(1);
    const test_host::Variable& names = host.created.at(2);
    const int count = simple_format_count();
    // Without this an empty list would pass, as the loop below would check nothing.
    ASSERT_GT(count, 0);
    ASSERT_EQ(descriptions.rows, count);
    ASSERT_EQ(names.rows, count);
    EXPECT_EQ(descriptions.columns, 1);
    EXPECT_EQ(names.columns, 1);
    for (int i = 0; i < count; ++i) {
        const SF_FORMAT_INFO record = simple_format(i);
        EXPECT_EQ(descriptions.texts[i], record.name);
        // Every format libsndfile lists has a name, and the name gives its code back.
        const std::string& name = names.texts[i];
        EXPECT_EQ(name.find(UNKNOWN_PART), std::string::npos) << name;
        // The name carries a container and a sample coding, so other bits of the code, such as
        // byte order, are masked off before comparing.
        EXPECT_EQ(format_name_to_code(name.c_str()), record.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK))
            << name;
    }
    EXPECT_EQ(host.returnArgumentsCalls, 1);
    expect_nothing_held();
}

TEST(Sfsupportedformat, BuildsNoFormatNameForOneOutput)
{
    test_host::prepare({}, 2);
    test_host::call_row(SFSUPPORTEDFORMAT_ROW);
    // Kept in a variable because the next prepare clears the counters.
    const int allocationsForTwo = host.calls["heap"];
    test_host::prepare({}, 1);
    test_host::call_row(SFSUPPORTEDFORMAT_ROW);
    EXPECT_EQ(host.created.size(), 1u);
    // Each name takes an allocation at least: none is made unless asked for.
    EXPECT_LE(host.calls["heap"], allocationsForTwo - simple_format_count());
    expect_nothing_held();
}

TEST(Sfsupportedformat, ReportsNoMoreMemoryForEachFailedAllocationAndHoldsNothing)
{
    for (int outputCount : { 1, 2 }) {
        // A first run without failures counts the allocations; each of them is then failed in a
        // run of its own. The count depends on the number of outputs, so it is taken anew for 1
        // and 2.
        test_host::prepare({}, outputCount);
        test_host::call_row(SFSUPPORTEDFORMAT_ROW);
        const int allocations = host.calls["heap"];
        for (int failing = 1; failing <= allocations; ++failing) {
            SCOPED_TRACE("outputs " + std::to_string(outputCount) + ", allocation " + std::to_string(failing));
            test_host::prepare({}, outputCount);
            host.failing["heap"] = failing;
            test_host::call_row(SFSUPPORTEDFORMAT_ROW);
            EXPECT_EQ(host.errors, std::vector<std::string>{ "sfsupportedformat: No more memory.\n" });
            EXPECT_TRUE(host.created.empty());
            EXPECT_EQ(host.returnArgumentsCalls, 0);
            expect_nothing_held();
        }
    }
}

TEST(Sfsupportedformat, ShowsTheHostsRecordWhenAColumnCannotBeCreated)
{
    // The second round fails after one column has been created, so host.created is not checked
    // here. What matters is that the outputs are never returned.
    for (int failingCall : { 1, 2 }) {
        test_host::prepare({}, 2);
        host.failing["createMatrixOfString"] = failingCall;
        test_host::call_row(SFSUPPORTEDFORMAT_ROW);
        EXPECT_TRUE(host.errors.empty());
        EXPECT_EQ(host.printedErrors, std::vector<std::string>{ "createMatrixOfString: no more memory" });
        EXPECT_EQ(host.returnArgumentsCalls, 0);
        expect_nothing_held();
    }
}

TEST(Sfsupportedformat, AnswersAnEmptyListWithEmptyColumnsNotWithAnError)
{
    test_host::prepare({}, 2);
    // Set after prepare, which would otherwise put the host's default back.
    host.simpleFormatCount = 0;
    test_host::call_row(SFSUPPORTEDFORMAT_ROW);
    EXPECT_TRUE(host.errors.empty());
    for (int position : { 1, 2 }) {
        EXPECT_EQ(host.created.at(position).rows, 0);
        // Empty, but still a column: 0 by 1 and not 0 by 0.
        EXPECT_EQ(host.created.at(position).columns, 1);
    }
    EXPECT_EQ(host.returnArgumentsCalls, 1);
    expect_nothing_held();
}

TEST(Sfsupportedformat, LeavesItsCountChecksToTheHost)
{
    // Both counts are wrong in this call, yet just the output message is expected, so the outputs
    // have to be checked first and the command has to stop there. The second call has a valid
    // output count and reaches the input check.
    test_host::prepare({ test_host::scalar(1) }, 3);
    test_host::call_row(SFSUPPORTEDFORMAT_ROW);
    EXPECT_EQ(host.errors, std::vector<std::string>{ "sfsupportedformat: Wrong number of output argument(s): 1 to 2 expected.\n" });
    test_host::prepare({ test_host::scalar(1) }, 1);
    test_host::call_row(SFSUPPORTEDFORMAT_ROW);
    EXPECT_EQ(host.errors, std::vector<std::string>{ "sfsupportedformat: Wrong number of input argument(s): 0 expected.\n" });
    EXPECT_TRUE(host.created.empty());
}
