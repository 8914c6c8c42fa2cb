// sfsetinfo's one edit of the marker chunks and the texts, in processes
// killed at random moments: once the next call on the file has played back
// a journal a kill left, the file is as it was or holds every change of the
// killed call, never some of them, and always the same samples.

#include "sound/info_store.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "metadata/metadata_keys.h"
#include "metadata/string_lists.h"
#include "metadata/string_store.h"
#include "sound/marker_options.h"
#include "tests/host/scratch_directory.h"
#include "tests/reliability/child_processes.h"

namespace {

void put_bytes(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Trial k's call: k + 1 cues, a title and a comment of sizes that change.
Status set_trial(const std::string& path, int k)
{
    MarkerOptions markers;
    const auto cues = static_cast<std::size_t>(marker_field_of_name("cues") - MARKER_FIELDS);
    InfoValue frames;
    frames.kind = InfoValue::Kind::Numbers;
    InfoValue labels;
    labels.kind = InfoValue::Kind::Texts;
    for (int i = 0; i <= k % 5; ++i) {
        frames.numbers.push_back(1 + 1000 * i + k);
        labels.texts.push_back("cue " + std::to_string(i) + std::string(static_cast<std::size_t>(k % 3), '*'));
    }
    frames.rows = labels.rows = static_cast<int>(frames.numbers.size());
    frames.columns = labels.columns = 1;
    markers.given[cues] = true;
    markers.values[cues].kind = InfoValue::Kind::Struct;
    markers.values[cues].fields = { { "frame", frames }, { "label", labels } };
    const std::string title = "trial " + std::to_string(k);
    const std::string comment = "comment " + std::string(static_cast<std::size_t>(k % 7) * 11, '+');
    const char* texts[METADATA_SLOT_COUNT + 1] = {};
    texts[SF_STR_TITLE] = title.c_str();
    texts[SF_STR_COMMENT] = comment.c_str();
    bool held = false;
    const char* field = "";
    char problem[PROBLEM_SIZE] = "";
    char reason[INFO_REASON_SIZE] = "";
    const Status stored = store_fields_and_texts(path.c_str(), &markers, texts, &held, &field, problem, reason);
    return stored == Status::Done && !held ? Status::Refused : stored;
}

class SetInfoProcesses : public ScratchDirectoryTest {};

TEST_F(SetInfoProcesses, KilledAtAnyMomentLeavesTheFileWithEveryChangeOrNone)
{
    constexpr int TRIALS = 60;
    constexpr int MOST_TRIALS = 300;
    const std::string file = write_pcm16("large.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 1 << 21,
                                         { { SF_STR_ARTIST, "Someone" } });
    const std::string copy = path("copy.wav");
    // How long a call that changes the file takes here, in a process of its
    // own, to spread the kills over it.
    auto duration = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 3; ++i) {
        const auto started = std::chrono::steady_clock::now();
        const pid_t child = fork();
        if (child == 0) {
            _exit(static_cast<int>(set_trial(file, TRIALS + 1 + i)));
        }
        ASSERT_EQ(exit_status(child), static_cast<int>(Status::Done));
        duration = std::min(duration, std::chrono::steady_clock::now() - started);
    }
    std::printf("a call takes %lld us\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(duration).count()));
    std::mt19937 random(20270104);
    long long latest = std::chrono::duration_cast<std::chrono::microseconds>(duration).count() * 3 / 2;
    int asBefore = 0;
    int asAfter = 0;
    int journalsLeft = 0;
    int trial = 1;
    // Where the kills all fall before the work or after it (a loaded
    // machine), more trials, the moments drawn later or earlier.
    for (; trial <= MOST_TRIALS && (trial <= TRIALS || asBefore == 0 || asAfter == 0); ++trial) {
        if (trial > TRIALS && trial % 20 == 0) {
            latest = asAfter == 0 ? latest * 2 : std::max(1LL, latest / 2);
        }
        std::uniform_int_distribution<long long> moment(0, latest);
        SCOPED_TRACE("trial " + std::to_string(trial));
        const std::string before = bytes_of(file);
        // The same call, not killed, on a copy: the bytes it makes.
        put_bytes(copy, before);
        ASSERT_EQ(set_trial(copy, trial), Status::Done);
        const std::string after = bytes_of(copy);
        ASSERT_NE(after, before);

        const pid_t child = fork();
        if (child == 0) {
            _exit(static_cast<int>(set_trial(file, trial)));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        kill(child, SIGKILL);
        exit_status(child);
        // A reader plays back what a kill left.
        journalsLeft += journals().empty() ? 0 : 1;
        TextList texts;
        OpenReason why;
        ASSERT_EQ(read_all_metadata(file.c_str(), &texts, &why), Status::Done) << why.text;
        EXPECT_EQ(journals(), std::vector<std::string>{});
        const std::string now = bytes_of(file);
        if (now == before) {
            ++asBefore;
        } else {
            ASSERT_EQ(now, after) << "the file holds some of the changes, not all";
            ++asAfter;
        }
        EXPECT_STREQ(texts.entries[SF_STR_ARTIST - 1], "Someone");
    }
    std::printf("%d kills: file as it was %d times, with every change %d times; %d left a journal, played back\n",
                trial - 1, asBefore, asAfter, journalsLeft);
    EXPECT_GT(asBefore, 0);
    EXPECT_GT(asAfter, 0);
}

}  // namespace
