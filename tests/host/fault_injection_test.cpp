// Every allocation a command makes, made to fail in turn: the 1st, the 2nd,
// ... until the command runs through. Each failure must end in the command's
// report, with no output handed back; the ownership listener fails the test
// when anything is left held. Host operations that can refuse (creating an
// output, handing over a text) are refused in turn the same way.

#include <dirent.h>
#include <sndfile.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/format_names.h"
#include "gateway/command_table.h"
#include "tests/host/scratch_directory.h"
#include "tests/host/test_host.h"

using test_host::host;
using test_host::text;
using test_host::Variable;

namespace {

using Row = int;
constexpr Row SFVERSION = command_row("sfversion");
constexpr Row SFREAD = command_row("sfread");
constexpr Row SFGETSTRING = command_row("sfgetstring");
constexpr Row SFSETSTRING = command_row("sfsetstring");
constexpr Row SFWRITE = command_row("sfwrite");
constexpr Row SFSUPPORTEDFORMAT = command_row("sfsupportedformat");
constexpr Row SFINFO = command_row("sfinfo");

// A command call to run under failing allocations.
struct Call {
    // Names the call in failure traces and in the counts printed for each sweep.
    std::string description;
    Row row;
    std::function<std::vector<Variable>()> inputs;  // run before every attempt: it may make files
    int outputCount;
    // The exact list of errors expected from the attempt in which no allocation fails. It is empty
    // for a call that should succeed; calls that end in a report are swept too, so that memory
    // also runs out on their error paths.
    std::vector<std::string> reportsWhenNothingFails;
    // What a failed allocation may answer with besides "<command>: No more memory.\n".
    std::vector<std::string> otherReportsOfAFailedAllocation = {};
};

// The names are keys into host.failing and host.calls, so they must be spelled as the test host
// counts them. A name that is never counted ends its sweep at k = 1 without a refusal and without
// a complaint.
const char* const HOST_OPERATIONS_THAT_CAN_REFUSE[] = {
    "getAllocatedSingleString", "getAllocatedSingleWideString", "wide_string_to_UTF8",
    "expandPathVariable",       "expandPathVariableW",
    "allocMatrixOfDouble",      "createMatrixOfDouble",         "createMatrixOfString",
    "createSingleString",       "createEmptyMatrix",            "createScalarBoolean",
    "getMatrixOfInteger16",     "getMatrixOfInteger32",         "sonatil_struct_field_name",
    "returnArguments",
    "allocMatrixOfInteger16",   "allocMatrixOfInteger32",
    "scilab_createStructMatrix2d", "scilab_createDouble",   "scilab_createBoolean",
    "scilab_createString",      "scilab_addField",              "scilab_setStructMatrix2dData",
    "scilab_createEmptyMatrix", "scilab_createDoubleMatrix2d",  "scilab_setDoubleArray",
    "scilab_createStringMatrix2d", "scilab_setStringArray",
};

const char* command_name(Row row)
{
    // Rows count from 1, the table from 0.
    return COMMAND_TABLE[row - 1].name;
}

// Makes the input files inside the scratch directory and lists the command calls to sweep. The
// helpers take fixed names, so each attempt writes its file anew in place of the one the previous
// attempt used or changed.
class FaultInjection : public ScratchDirectoryTest {
protected:
    // A fresh 2-channel 16-bit WAV file of 100 frames, with a title when one is given.
    std::string wav(const std::string& name, const std::string& title = "") const
    {
        std::map<int, std::string> texts;
        // An empty title adds no entry at all, which gives the calls on "a file without texts"
        // their file.
        if (!title.empty()) {
            texts[SF_STR_TITLE] = title;
        }
        return write_pcm16(name, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 100, texts);
    }

    // A fresh headerless file of 2-channel 16-bit frames.
    std::string raw(const std::string& name) const
    {
        // The layout has to agree with what rawLayout below announces, 16-bit, two channels and
        // big-endian, since a headerless file cannot say it itself.
        return write_pcm16(name, SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG, 2, 100);
    }

    // A fresh AU file, a format that holds no texts.
    std::string au(const std::string& name) const
    {
        return write_pcm16(name, SF_FORMAT_AU | SF_FORMAT_PCM_16, 1, 10);
    }

    // A name for sfwrite to create: whatever an earlier attempt left there is removed.
    std::string fresh(const std::string& name) const
    {
        const std::string path = directory + "/" + name;
        // The result is ignored: on the first attempt there is nothing to remove.
        std::remove(path.c_str());
        return path;
    }

    // No call in the list creates this file, so opening it fails in every attempt.
    std::string missing() const { return directory + "/missing.wav"; }

    // Each entry gives the description, the row, the maker of the inputs, the number of outputs
    // and the expected reports. Inputs are made by a function because every attempt uses them up
    // and may change the file. Many of these functions hold `this`, so the list must not outlive
    // the fixture.
    std::vector<Call> calls_to_fail() const
    {
        const auto samples = [] { return test_host::double_matrix(10, 2, std::vector<double>(20, 0.25)); };
        const std::string noFile = missing();
        // The tail of libsndfile's message for a path that does not exist. The expected reports
        // are compared whole, so it must match to the last character.
        const std::string openFailure = "System error : No such file or directory.";
        // Describes the file that raw() writes. The same fields are also given with a WAV file,
        // where the command must refuse them.
        const auto rawLayout = [] {
            return test_host::struct_of({ { "format", text("raw-int16") },
                                          { "rate", test_host::scalar(8000) },
                                          { "channels", test_host::scalar(2) },
                                          { "endian", text("big") },
                                          { "offset", test_host::scalar(4) } });
        };
        return {
            { "sfversion()", SFVERSION, [] { return std::vector<Variable>{}; }, 1, {} },

            { "y = sfread(f)", SFREAD, [this] { return std::vector<Variable>{ text(wav("r.wav")) }; }, 1, {} },
            { "[y, rate] = sfread(f)", SFREAD, [this] { return std::vector<Variable>{ text(wav("r.wav")) }; }, 2, {} },
            { "[y, rate, fmt] = sfread(f)", SFREAD, [this] { return std::vector<Variable>{ text(wav("r.wav")) }; },
              3, {} },
            { "sfread(missing)", SFREAD, [noFile] { return std::vector<Variable>{ text(noFile) }; }, 1,
              { "sfread: couldn't open file " + noFile + " : " + openFailure } },

            { "sfwrite(f, x)", SFWRITE, [this, samples] { return std::vector<Variable>{ text(fresh("w.wav")), samples() }; },
              1, {} },
            { "sfwrite(f, x, 8000, \"flac-int16\")", SFWRITE,
              [this, samples] {
                  return std::vector<Variable>{ text(fresh("w.flac")), samples(), test_host::scalar(8000),
                                                text("flac-int16") };
              },
              1, {} },
            { "sfwrite(f, x, 8000, \"wav-int12\")", SFWRITE,
              [this, samples] {
                  return std::vector<Variable>{ text(fresh("w.wav")), samples(), test_host::scalar(8000),
                                                text("wav-int12") };
              },
              1, { "sfwrite: Wrong value for input argument #4: Bad format wav-int12.\n" } },
            { "sfwrite(f, int16 x, 8000, \"flac-int16\", texts and compression)", SFWRITE,
              [this] {
                  // Integer samples together with texts and a compression level take the command
                  // through option handling that the plain calls above do not reach.
                  return std::vector<Variable>{
                      text(fresh("o.flac")), test_host::int16_matrix(10, 2, std::vector<short>(20, 1000)),
                      test_host::scalar(8000), text("flac-int16"),
                      test_host::struct_of({ { "title", text("A title") },
                                             { "genre", text("Folk") },
                                             { "compression", test_host::scalar(1) } }) };
              },
              1, {} },
            { "sfwrite(f, int32 x, 8000, \"wav-int16\", a license WAV does not store)", SFWRITE,
              [this] {
                  // This call is refused even with memory to spare, because of the license field;
                  // the sweep checks that running out of memory on the way there is still reported
                  // as such.
                  return std::vector<Variable>{ text(fresh("o.wav")), test_host::int32_matrix(10, 1, std::vector<int>(10, 7)),
                                                test_host::scalar(8000), text("wav-int16"),
                                                test_host::struct_of({ { "license", text("Free") } }) };
              },
              1, { "sfwrite: Wrong value for input argument #5: Field license: libsndfile would not store it in wav-int16.\n" } },
            { "sfwrite(missing directory, x)", SFWRITE,
              [this, samples] { return std::vector<Variable>{ text(directory + "/no/w.wav"), samples() }; }, 1,
              { "sfwrite: Couldn't open file: " + openFailure } },

            { "values = sfgetstring(f)", SFGETSTRING, [this] { return std::vector<Variable>{ text(wav("g.wav", "A title")) }; },
              1, {} },
            { "[keys, values] = sfgetstring(f)", SFGETSTRING,
              [this] { return std::vector<Variable>{ text(wav("g.wav", "A title")) }; }, 2, {} },
            { "[keys, values] = sfgetstring(f) of a file without texts", SFGETSTRING,
              [this] { return std::vector<Variable>{ text(wav("g.wav")) }; }, 2, {} },
            { "[key, value] = sfgetstring(f, \"title\")", SFGETSTRING,
              [this] { return std::vector<Variable>{ text(wav("g.wav", "A title")), text("title") }; }, 2, {} },
            { "[key, value] = sfgetstring(f, \"album\") of a file without one", SFGETSTRING,
              [this] { return std::vector<Variable>{ text(wav("g.wav", "A title")), text("album") }; }, 2, {} },
            { "sfgetstring(missing, \"title\")", SFGETSTRING,
              [noFile] { return std::vector<Variable>{ text(noFile), text("title") }; }, 1,
              { "sfgetstring: could not open file " + noFile + " : " + openFailure } },

            { "ok = sfsetstring(f, \"artist\", t)", SFSETSTRING,
              [this] { return std::vector<Variable>{ text(wav("s.wav", "A title")), text("artist"), text("Someone") }; },
              1, {} },
            { "ok = sfsetstring(f, \"title\", t) refused by an AU file", SFSETSTRING,
              [this] { return std::vector<Variable>{ text(au("s.au")), text("title"), text("t") }; }, 1, {} },
            { "sfsetstring(missing, \"title\", t)", SFSETSTRING,
              [noFile] { return std::vector<Variable>{ text(noFile), text("title"), text("t") }; }, 1,
              { "sfsetstring: could not open file " + noFile + " : " + openFailure } },

            { "y = sfread(f, [2 50], \"int16\")", SFREAD,
              [this] { return std::vector<Variable>{ text(wav("r.wav")), test_host::double_matrix(1, 2, { 2, 50 }),
                                                     text("int16") }; },
              1, {} },
            { "[y, rate, fmt] = sfread(f, 30, \"int32\")", SFREAD,
              [this] { return std::vector<Variable>{ text(wav("r.wav")), test_host::scalar(30), text("int32") }; },
              3, {} },

            { "y = sfread(f, [], \"double\", a raw layout with an offset)", SFREAD,
              [this, rawLayout] {
                  return std::vector<Variable>{ text(raw("r.raw")), test_host::double_matrix(0, 0, {}), text("double"),
                                                rawLayout() };
              },
              1, {} },
            { "sfread(f, [], \"double\", a raw layout) of a file with a header", SFREAD,
              [this, rawLayout] {
                  return std::vector<Variable>{ text(wav("r.wav")), test_host::double_matrix(0, 0, {}), text("double"),
                                                rawLayout() };
              },
              1,
              { "sfread: Wrong value for input argument #4: " + directory +
                "/r.wav has its own header (wav-int16): raw fields are for headerless files.\n" } },
            { "info = sfinfo(f, a raw layout with an offset)", SFINFO,
              [this, rawLayout] { return std::vector<Variable>{ text(raw("i.raw")), rawLayout() }; }, 1, {} },
            { "info = sfinfo(f)", SFINFO, [this] { return std::vector<Variable>{ text(wav("i.wav", "A title")) }; },
              1, {} },
            { "info = sfinfo(f) of a file without texts", SFINFO,
              [this] { return std::vector<Variable>{ text(wav("i.wav")) }; }, 1, {} },
            { "info = sfinfo(f) of a file with four texts", SFINFO,
              [this] {
                  // Several texts in one file, so that an allocation can also fail after some of
                  // them have already been collected.
                  return std::vector<Variable>{ text(write_pcm16(
                      "i.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 10,
                      { { SF_STR_TITLE, "A title" }, { SF_STR_ARTIST, "Someone" }, { SF_STR_COMMENT, "Kept" },
                        { SF_STR_DATE, "2026" } })) };
              },
              1, {} },
            { "sfinfo(f) of a file that holds no sound", SFINFO,
              [this] {
                  const std::string notSound = directory + "/notes.txt";
                  // The temporary stream is closed at the end of this statement, so the text is in
                  // the file before the command opens it.
                  std::ofstream(notSound) << "no sound in here\n";
                  return std::vector<Variable>{ text(notSound) };
              },
              1, { "sfinfo: couldn't open file " + directory + "/notes.txt : Format not recognised." } },
            { "sfinfo(missing)", SFINFO, [noFile] { return std::vector<Variable>{ text(noFile) }; }, 1,
              { "sfinfo: couldn't open file " + noFile + " : " + openFailure } },

            { "names = sfsupportedformat()", SFSUPPORTEDFORMAT, [] { return std::vector<Variable>{}; }, 1, {} },
            { "[names, formats] = sfsupportedformat()", SFSUPPORTEDFORMAT, [] { return std::vector<Variable>{}; }, 2,
              {} },
        };
    }
};

using Snapshot = std::map<std::string, std::string>;

// The regular files of a directory, by name, with their bytes.
Snapshot files_in(const std::string& directory)
{
    Snapshot files;
    DIR* listing = opendir(directory.c_str());
    EXPECT_NE(listing, nullptr);
    // EXPECT_NE above records a failure but does not leave the function, so a null listing has to
    // be kept away from readdir here and from closedir below.
    while (listing != nullptr) {
        const dirent* entry = readdir(listing);
        if (entry == nullptr) {
            break;
        }
        const std::string path = directory + "/" + entry->d_name;
        std::ifstream file(path, std::ios::binary);
        // The type test leaves out "." and ".." as well as subdirectories. Hidden files are kept,
        // so a leftover temporary file shows up in the snapshot.
        if (entry->d_type == DT_REG && file) {
            files[entry->d_name] = std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
    }
    if (listing != nullptr) {
        closedir(listing);
    }
    return files;
}

// After a failure every file is as it was and none is new: sfwrite's new
// file takes its name only once whole, and its hidden file is gone;
// sfsetstring leaves no journal (scratch_directory.h keeps them beside the
// directory).
void expect_files_as_they_were(const Snapshot& before, const Snapshot& after, const std::string& directory)
{
    // Two passes are needed: this one finds files that changed or vanished, the last one finds
    // files that appeared.
    for (const auto& [name, bytes] : before) {
        const auto now = after.find(name);
        EXPECT_TRUE(now != after.end() && now->second == bytes) << name << " changed";
    }
    std::error_code noDirectory;
    // When the journal directory does not exist, is_empty returns false and sets the error code,
    // which the right-hand side then accepts. A directory that exists passes only when it is
    // empty.
    EXPECT_TRUE(std::filesystem::is_empty(directory + "-journals", noDirectory) || noDirectory) << "a journal was left";
    for (const auto& [name, bytes] : after) {
        EXPECT_EQ(before.count(name), 1u) << name << " was created";
    }
}

bool is_one_of(const std::string& report, const std::vector<std::string>& allowed)
{
    for (const std::string& candidate : allowed) {
        // The whole report must match, not a part of it, so a changed wording or a missing newline
        // fails the test.
        if (report == candidate) {
            return true;
        }
    }
    return false;
}

// Fails allocation k = 1, 2, ... of the call; returns how many it made.
int fail_each_allocation(const Call& call, const std::string& directory)
{
    // The calls listed above leave this empty, so the command's memory report is the only answer
    // accepted from them, even where a complete run would end in another report.
    std::vector<std::string> allowed = call.otherReportsOfAFailedAllocation;
    allowed.push_back(std::string(command_name(call.row)) + ": No more memory.\n");
    // The loop has no upper bound and ends when the command makes fewer than k allocations. For a
    // command that makes three, k = 1, 2 and 3 fail in turn, k = 4 is never reached, and the
    // function returns 3.
    for (int k = 1;; ++k) {
        SCOPED_TRACE(call.description + ", allocation " + std::to_string(k) + " failing");
        std::vector<Variable> inputs = call.inputs();
        // Taken after the inputs are made, since making them may create files, and before the
        // command runs. Taken earlier, the input file itself would be reported as created.
        const Snapshot before = files_in(directory);
        test_host::prepare(std::move(inputs), call.outputCount);
        // Armed last, once the inputs and the snapshot exist, so that the failure is meant for the
        // command's own allocations.
        host.failing["heap"] = k;
        test_host::call_row(call.row);
        // Allocation k was never asked for, so nothing failed and the command ran its normal
        // course. Files are not compared here, because a successful sfwrite or sfsetstring is
        // supposed to change them.
        if (host.calls["heap"] < k) {
            EXPECT_EQ(host.errors, call.reportsWhenNothingFails);
            return k - 1;
        }
        expect_files_as_they_were(before, files_in(directory), directory);
        EXPECT_EQ(host.errors.size(), 1u);
        // The size check above does not stop the test, so the first report is read only if there
        // is one.
        if (!host.errors.empty()) {
            EXPECT_TRUE(is_one_of(host.errors[0], allowed)) << host.errors[0];
        }
        // A command that reports an error must not also hand outputs back.
        EXPECT_EQ(host.returnArgumentsCalls, 0);
    }
}

// Refuses call k = 1, 2, ... of each host operation; returns how many refusals.
int refuse_each_host_operation(const Call& call, const std::string& directory)
{
    int refusals = 0;
    // Each operation gets its own sweep from k = 1. One that the command does not use costs a
    // single ordinary run, after which its count of 0 is below 1 and the loop moves on.
    for (const std::string operation : HOST_OPERATIONS_THAT_CAN_REFUSE) {
        for (int k = 1;; ++k) {
            SCOPED_TRACE(call.description + ", " + operation + " call " + std::to_string(k) + " refused");
            std::vector<Variable> inputs = call.inputs();
            test_host::prepare(std::move(inputs), call.outputCount);
            host.failing[operation] = k;
            test_host::call_row(call.row);
            // Only names starting with ".sonatil-" are looked for; unlike the allocation sweep,
            // this one does not compare file contents. The check also covers the last attempt, in
            // which nothing is refused.
            for (const auto& [name, bytes] : files_in(directory)) {
                EXPECT_NE(name.rfind(".sonatil-", 0), 0u) << name;
            }
            // The refusal was never reached, so the sweep of this operation is over. The reports
            // of such a run are not checked here; the allocation sweep does that.
            if (host.calls[operation] < k) {
                break;
            }
            ++refusals;
            // Told to the user, by the command or by the host's record shown
            // with printError; only the final hand-over may fail silently.
            if (operation != "returnArguments") {
                // At least one of the two lists must hold something; which one depends on whether
                // the command or the host words the error.
                EXPECT_FALSE(host.errors.empty() && host.printedErrors.empty());
                EXPECT_EQ(host.returnArgumentsCalls, 0);
            }
        }
    }
    return refusals;
}

}  // namespace

TEST_F(FaultInjection, EveryAllocationOfEveryCommandFailsCleanlyInTurn)
{
    // Added up per command and not per call: a single call may make no allocation as long as the
    // command's calls together make some.
    std::map<Row, int> allocationsByCommand;
    for (const Call& call : calls_to_fail()) {
        // The checks on reports and files happen inside the sweep; the count only serves to show
        // that it had something to fail.
        const int allocations = fail_each_allocation(call, directory);
        allocationsByCommand[call.row] += allocations;
        std::cout << call.description << ": " << allocations << " allocation(s), each failed in turn\n";
    }
    // A sweep that sees no allocation checks nothing: only sfversion makes none.
    for (const auto& [row, allocations] : allocationsByCommand) {
        // sfversion is allowed to make none, but is not required to.
        EXPECT_TRUE(allocations > 0 || row == SFVERSION) << command_name(row);
    }
}

TEST_F(FaultInjection, EveryHostRefusalIsReportedAndLeavesNothingHeld)
{
    for (const Call& call : calls_to_fail()) {
        const int refusals = refuse_each_host_operation(call, directory);
        // Stricter than the allocation sweep: every single call, sfversion included, must meet at
        // least one operation that can refuse. A call with none would mean that the list of
        // operations misses what it uses.
        EXPECT_GT(refusals, 0) << call.description;
        std::cout << call.description << ": " << refusals << " host refusal(s)\n";
    }
}

// The format catalogue outside any command: its allocations, failed.
TEST(FormatConversionFaults, AnswerNullOrZeroWhenMemoryRunsOut)
{
    test_host::prepare({}, 1);
    // Set by hand because no call_row runs here, and cleared again before the checks.
    test_host::commandRunning = true;
    // The sweeps number allocations from 1, so 0 singles out none of them; the test relies on the
    // allocation in format_code_to_name failing under it.
    host.failing["heap"] = 0;
    // On success the caller owns the returned text and frees it. Here null is expected, so there
    // is nothing to free.
    char* name = format_code_to_name(SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const int code = format_name_to_code("wav-int16");
    test_host::commandRunning = false;

    EXPECT_EQ(name, nullptr);
    // The parser compares the name's parts where they stand: it needs no memory.
    EXPECT_EQ(code, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // The failed conversion must not keep a block it obtained before giving up.
    EXPECT_EQ(host.heapBlocksHeld, 0);
}
