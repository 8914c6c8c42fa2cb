// What only a stand-in host can show of sfgetstring and sfsetstring:
// allocation and host failures, the routine's result, host texts given back.

#include <dirent.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gateway/command_table.h"
#include "tests/host/scratch_directory.h"
#include "tests/host/expect_nothing_held.h"
#include "tests/host/test_host.h"

using test_host::host;
using test_host::Variable;

namespace {

// Rows are looked up by name at compile time, so these tests keep working if a command moves
// within the table.
constexpr int SFGETSTRING_ROW = command_row("sfgetstring");
constexpr int SFSETSTRING_ROW = command_row("sfsetstring");

// A directory of its own for each test, removed afterwards.
class MetadataFiles : public ScratchDirectoryTest {
protected:
    // A small 16-bit WAV file with these texts, by slot.
    std::string make_wav(const std::string& name, const std::map<int, std::string>& texts)
    {
        return write_pcm16(name, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 100, texts);
    }

    // Names come in the order readdir gives them, unsorted, so comparing with a fixed list is
    // dependable for a single entry. Names that begin with a dot are kept, apart from the two
    // directory links, so a hidden leftover file shows up too. A directory that cannot be opened
    // gives an empty list, which fails a comparison with an expected name.
    std::vector<std::string> names_in_directory() const
    {
        std::vector<std::string> names;
        DIR* listing = opendir(directory.c_str());
        if (listing == nullptr) {
            return names;
        }
        while (dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(listing);
        return names;
    }
};

// Reads in binary mode so that two results can be compared byte for byte. A file that cannot be
// opened gives an empty string, not an error.
std::string file_bytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The command's own message must be the sole report: no host record printed, no output assigned,
// no arguments returned. The ASSERT guards the index below it, but it leaves just this helper, so
// the calling test carries on after a failure.
void expect_only_error(const std::string& message)
{
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0], message);
    EXPECT_TRUE(host.printedErrors.empty());
    EXPECT_EQ(host.returnArgumentsCalls, 0);
    EXPECT_TRUE(host.outputSlots.empty());
}

// One way to call sfgetstring: byKey adds a second input naming the key, and outputCount is the
// number of outputs asked for. The name serves failure messages.
struct GetForm {
    const char* name;
    bool byKey;
    int outputCount;
};

constexpr GetForm GET_FORMS[] = {
    { "all texts, one output", false, 1 },
    { "all texts, two outputs", false, 2 },
    { "one key, one output", true, 1 },
    { "one key, two outputs", true, 2 },
};

std::vector<Variable> get_inputs(const std::string& path, const GetForm& form)
{
    if (form.byKey) {
        return { test_host::text(path), test_host::text("title") };
    }
    return { test_host::text(path) };
}

}  // namespace

TEST_F(MetadataFiles, SfgetstringCreatesItsOutputsAfterItsInputs)
{
    const std::string path = make_wav("titled.wav", { { SF_STR_TITLE, "A title" } });
    test_host::prepare({ test_host::text(path) }, 2);
    test_host::call_row(SFGETSTRING_ROW);
    EXPECT_TRUE(host.errors.empty());
    // Maps each output to the variable position it was created at. New variables follow the
    // inputs, so one input puts the outputs at 2 and 3, and the two inputs used below put them at
    // 3 and 4.
    EXPECT_EQ(host.outputSlots, (std::map<int, int>{ { 1, 2 }, { 2, 3 } }));
    EXPECT_EQ(host.created.at(2).texts.at(0), "title");
    EXPECT_EQ(host.created.at(3).texts.at(0), "A title");
    // The column has 16 rows although the test wrote a title alone.
    EXPECT_EQ(host.created.at(3).rows, 16);
    EXPECT_EQ(host.returnArgumentsCalls, 1);
    expect_nothing_held();

    test_host::prepare({ test_host::text(path), test_host::text("title") }, 2);
    test_host::call_row(SFGETSTRING_ROW);
    EXPECT_EQ(host.outputSlots, (std::map<int, int>{ { 1, 3 }, { 2, 4 } }));
    EXPECT_EQ(host.created.at(3).texts.at(0), "title");
    EXPECT_EQ(host.created.at(4).texts.at(0), "A title");
    expect_nothing_held();
}

TEST_F(MetadataFiles, SfgetstringReportsNoMoreMemoryForEachFailedAllocationAndHoldsNothing)
{
    const std::string titled = make_wav("titled.wav", { { SF_STR_TITLE, "A title" } });
    const std::string plain = make_wav("plain.wav", {});
    for (const std::string& path : { titled, plain }) {
        for (const GetForm& form : GET_FORMS) {
            test_host::prepare(get_inputs(path, form), form.outputCount);
            // A first run without failures counts the allocations of this form. The loop below
            // then repeats the call once for each of them, failing a different one each time: a
            // count of 3 gives runs that fail allocation 1, 2 and 3.
            test_host::call_row(SFGETSTRING_ROW);
            const int allocations = host.calls["heap"];
            // Only a text found needs a copy.
            ASSERT_EQ(allocations > 0, !(form.byKey && path == plain)) << form.name;
            // For a key looked up in the plain file the count is zero, so this loop does not run
            // at all.
            for (int failing = 1; failing <= allocations; ++failing) {
                SCOPED_TRACE(std::string(form.name) + ", " + path + ", allocation " + std::to_string(failing));
                test_host::prepare(get_inputs(path, form), form.outputCount);
                host.failing["heap"] = failing;
                test_host::call_row(SFGETSTRING_ROW);
                expect_only_error("sfgetstring: No more memory.\n");
                expect_nothing_held();
            }
        }
    }
}

TEST_F(MetadataFiles, SfgetstringShowsTheHostsRecordWhenAColumnCannotBeCreated)
{
    const std::string path = make_wav("titled.wav", { { SF_STR_TITLE, "A title" } });
    struct Case {
        int outputCount;
        int failingCall;
    };
    // With two outputs there are two columns to create. Failing call 2 covers the moment when the
    // first column already exists and the command still has to give up without returning anything.
    for (const Case& c : { Case{ 1, 1 }, Case{ 2, 1 }, Case{ 2, 2 } }) {
        SCOPED_TRACE("outputs " + std::to_string(c.outputCount) + ", call " + std::to_string(c.failingCall));
        test_host::prepare({ test_host::text(path) }, c.outputCount);
        host.failing["createMatrixOfString"] = c.failingCall;
        test_host::call_row(SFGETSTRING_ROW);
        EXPECT_TRUE(host.errors.empty());
        // A failed column is reported through the host's printed record and not by a message from
        // the command, unlike the single outputs in the next test.
        EXPECT_EQ(host.printedErrors, std::vector<std::string>{ "createMatrixOfString: no more memory" });
        EXPECT_EQ(host.returnArgumentsCalls, 0);
        expect_nothing_held();
    }
}

TEST_F(MetadataFiles, SfgetstringReportsNoMoreMemoryWhenTheHostCannotCreateASingleOutput)
{
    const std::string titled = make_wav("titled.wav", { { SF_STR_TITLE, "A title" } });
    const std::string plain = make_wav("plain.wav", {});
    struct Case {
        std::vector<Variable> inputs;
        int outputCount;
        const char* operation;
        int failingCall;
    };
    // The call number picks the output that fails. Asking for "title" with two outputs creates the
    // key as string 1 and its text as string 2, so failing call 2 hits the text. The album was
    // never written, so its outputs are empty matrices, and with two outputs the second is again
    // call 2. The plain file read without a key also gives empty matrices.
    const Case cases[] = {
        { { test_host::text(titled), test_host::text("title") }, 1, "createSingleString", 1 },
        { { test_host::text(titled), test_host::text("title") }, 2, "createSingleString", 2 },
        { { test_host::text(titled), test_host::text("album") }, 1, "createEmptyMatrix", 1 },
        { { test_host::text(titled), test_host::text("album") }, 2, "createEmptyMatrix", 2 },
        { { test_host::text(plain) }, 2, "createEmptyMatrix", 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " call " + std::to_string(c.failingCall));
        test_host::prepare(c.inputs, c.outputCount);
        host.failing[c.operation] = c.failingCall;
        test_host::call_row(SFGETSTRING_ROW);
        // The whole list is compared, so a second message would fail as well. Being an ASSERT in
        // the test body, it also skips the remaining cases.
        ASSERT_EQ(host.errors, std::vector<std::string>{ "sfgetstring: No more memory.\n" });
        EXPECT_EQ(host.returnArgumentsCalls, 0);
        expect_nothing_held();
    }
}

TEST_F(MetadataFiles, SfgetstringShowsOnlyTheHostsRecordWhenAnInputCannotBeLocated)
{
    const std::string path = make_wav("titled.wav", { { SF_STR_TITLE, "A title" } });
    for (int failingCall : { 1, 2 }) {
        test_host::prepare({ test_host::text(path), test_host::text("title") }, 1);
        host.failing["getVarAddressFromPosition"] = failingCall;
        test_host::call_row(SFGETSTRING_ROW);
        EXPECT_TRUE(host.errors.empty());
        EXPECT_EQ(host.printedErrors.size(), 1u);
        EXPECT_EQ(host.returnArgumentsCalls, 0);
        // Inputs are located and fetched one after the other. If input 1 is not located, no text
        // has been handed out; if input 2 is not, the path already has been, which makes one.
        EXPECT_EQ(host.hostTextsHandedOut, failingCall - 1);
        expect_nothing_held();
    }
}

TEST_F(MetadataFiles, SfgetstringCallsAnInputTheHostWillNotHandOverTheWrongSize)
{
    const std::string path = make_wav("titled.wav", { { SF_STR_TITLE, "A title" } });
    // Both inputs are strings, so the type check passes and the refusal comes at the fetch itself.
    // The message has to name the position of the input that was refused.
    for (int failingCall : { 1, 2 }) {
        test_host::prepare({ test_host::text(path), test_host::text("title") }, 1);
        host.failing["getAllocatedSingleString"] = failingCall;
        test_host::call_row(SFGETSTRING_ROW);
        expect_only_error("sfgetstring: Wrong size for input argument #" + std::to_string(failingCall) +
                          ": A string expected.\n");
        expect_nothing_held();
    }
}

// The routine's result tells fetch failures apart: 999 when an input cannot be located, -1 when it
// has the wrong type or the host refuses its text. Failures after the fetch, such as an unknown
// key or a missing file, give 0 just as success does, so a 0 has to be read together with the
// errors.
TEST_F(MetadataFiles, SfsetstringReturnsTheFetchStatusOfTheInputThatFailed)
{
    const std::string path = make_wav("plain.wav", {});
    const Variable file = test_host::text(path);
    const Variable key = test_host::text("title");
    const Variable value = test_host::text("Take one");
    const Variable number = test_host::scalar(1);
    // An empty failingOperation means that no host failure is set up and the inputs alone decide
    // the outcome. printedErrors counts the host's records, while errors holds the command's own
    // messages in full.
    struct Case {
        const char* name;
        std::vector<Variable> inputs;
        const char* failingOperation;
        int failingCall;
        int result;
        std::vector<std::string> errors;
        int printedErrors;
    };
    // In the "not a key" case input 3 is a number, yet the error names input 2: the key is checked
    // before the third input is fetched. "Title" is refused there while "title" is accepted, so
    // case matters. All cases but the missing file share plain.wav, and the last one is the one
    // that stores a text in it.
    const Case cases[] = {
        { "input 1 not located", { file, key, value }, "getVarAddressFromPosition", 1, 999, {}, 1 },
        { "input 2 not located", { file, key, value }, "getVarAddressFromPosition", 2, 999, {}, 1 },
        { "input 3 not located", { file, key, value }, "getVarAddressFromPosition", 3, 999, {}, 1 },
        { "input 1 a number", { number, key, value }, "", 0, -1,
          { "sfsetstring: Wrong type for input argument #1: A string expected.\n" }, 0 },
        { "input 2 a number", { file, number, value }, "", 0, -1,
          { "sfsetstring: Wrong type for input argument #2: A string expected.\n" }, 0 },
        { "input 3 a number", { file, key, number }, "", 0, -1,
          { "sfsetstring: Wrong type for input argument #3: A string expected.\n" }, 0 },
        { "input 1 refused by the host", { file, key, value }, "getAllocatedSingleString", 1, -1,
          { "sfsetstring: Wrong size for input argument #1: A string expected.\n" }, 0 },
        { "input 3 refused by the host", { file, key, value }, "getAllocatedSingleString", 3, -1,
          { "sfsetstring: Wrong size for input argument #3: A string expected.\n" }, 0 },
        { "input 2 not a key", { file, test_host::text("Title"), number }, "", 0, 0,
          { "sfsetstring: Wrong value for input argument #2: A string expected.\n" }, 0 },
        { "file missing", { test_host::text(directory + "/missing.wav"), key, value }, "", 0, 0,
          { "sfsetstring: could not open file " + directory +
            "/missing.wav : System error : No such file or directory." }, 0 },
        { "text stored", { file, key, value }, "", 0, 0, {}, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_host::prepare(c.inputs, 1);
        if (c.failingOperation[0] != '\0') {
            host.failing[c.failingOperation] = c.failingCall;
        }
        // call_routine is used in place of call_row because this test needs the routine's own
        // return value.
        EXPECT_EQ(test_host::call_routine(SFSETSTRING_ROW), c.result);
        EXPECT_EQ(host.errors, c.errors);
        EXPECT_EQ(static_cast<int>(host.printedErrors.size()), c.printedErrors);
        // Arguments are returned exactly once when nothing was reported in either way, and not at
        // all otherwise. A result of 0 with an error therefore still expects no return.
        EXPECT_EQ(host.returnArgumentsCalls, c.errors.empty() && c.printedErrors == 0 ? 1 : 0);
        expect_nothing_held();
    }
    // Checked after all the cases: the missing file must not have been created, and the successful
    // store must leave no working file beside the original.
    EXPECT_EQ(names_in_directory(), std::vector<std::string>{ "plain.wav" });
}

TEST_F(MetadataFiles, SfsetstringAnswersEvenACallThatAskedForNoOutput)
{
    const std::string path = make_wav("plain.wav", {});
    test_host::prepare({ test_host::text(path), test_host::text("title"), test_host::text("Take one") }, 0);
    test_host::call_row(SFSETSTRING_ROW);
    EXPECT_TRUE(host.errors.empty());
    // Three inputs put the answer at position 4. It is created and assigned to output 1 even
    // though the call asked for zero outputs.
    EXPECT_EQ(host.outputSlots, (std::map<int, int>{ { 1, 4 } }));
    EXPECT_TRUE(host.created.at(4).boolean);
    EXPECT_EQ(host.returnArgumentsCalls, 1);
    expect_nothing_held();
}

// Also when the edit has been made and is being checked: it is put back.
TEST_F(MetadataFiles, SfsetstringLeavesTheFileAsItWasWhenMemoryRunsOut)
{
    const std::string path = make_wav("titled.wav", { { SF_STR_TITLE, "A title" }, { SF_STR_ARTIST, "Someone" } });
    const std::string original = file_bytes(path);
    // Builds a new input list for each run, always naming the real file and not the scratch copy.
    const auto inputs = [&] {
        return std::vector<Variable>{ test_host::text(path), test_host::text("comment"), test_host::text("New") };
    };
    // Count the allocations of a set that succeeds, on a copy of the file.
    const std::string scratch = directory + "/scratch.wav";
    // The temporary stream is destroyed at the end of this statement, which writes out and closes
    // the file before the command opens it.
    std::ofstream(scratch, std::ios::binary) << original;
    test_host::prepare({ test_host::text(scratch), test_host::text("comment"), test_host::text("New") }, 1);
    test_host::call_row(SFSETSTRING_ROW);
    ASSERT_EQ(host.errors, std::vector<std::string>{});
    ASSERT_TRUE(host.created.at(4).boolean);
    // Removed so that the directory checks in the loop can expect titled.wav alone.
    unlink(scratch.c_str());
    // The copy has the same bytes as the real file and gets the same key and value, so its count
    // stands for the runs below.
    const int allocations = host.calls["heap"];
    // A count of zero would let the loop, and with it the test, pass without trying anything.
    ASSERT_GT(allocations, 0);
    for (int failing = 1; failing <= allocations; ++failing) {
        SCOPED_TRACE("allocation " + std::to_string(failing));
        test_host::prepare(inputs(), 1);
        host.failing["heap"] = failing;
        test_host::call_row(SFSETSTRING_ROW);
        expect_only_error("sfsetstring: No more memory.\n");
        expect_nothing_held();
        // Every run works on the same file, so each one relies on the previous failure having put
        // the bytes back. A run that left a change would make later runs fail here too.
        EXPECT_EQ(file_bytes(path), original);
        EXPECT_EQ(names_in_directory(), std::vector<std::string>{ "titled.wav" });
        EXPECT_EQ(journals(), std::vector<std::string>{});
    }
}

TEST_F(MetadataFiles, SfsetstringReportsNoMoreMemoryWhenTheHostCannotCreateItsAnswer)
{
    const std::string path = make_wav("plain.wav", {});
    test_host::prepare({ test_host::text(path), test_host::text("title"), test_host::text("Take one") }, 1);
    // The failure is placed on the boolean answer, so the file work itself meets no obstacle. The
    // command must still report the error, leave the output unassigned and return no arguments.
    host.failing["createScalarBoolean"] = 0;
    test_host::call_row(SFSETSTRING_ROW);
    expect_only_error("sfsetstring: No more memory.\n");
    expect_nothing_held();
}
