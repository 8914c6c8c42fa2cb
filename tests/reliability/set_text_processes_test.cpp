// sfsetstring's store in several processes at once and in processes killed
// at random moments: no text is lost, the file stays the same file and is
// whole (as it was or with the new text), and a journal left by a killed
// process is played back and removed by the next call on the file, an edit
// or a read.

#include "metadata/metadata_keys.h"
#include "metadata/string_lists.h"
#include "metadata/string_store.h"

#include <signal.h>
#include <sys/stat.h>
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

#include "tests/host/scratch_directory.h"
#include "tests/reliability/child_processes.h"

namespace {

// The slots a WAV file holds a text for, each set as given (not "software",
// to which libsndfile appends its own name).
constexpr int WAV_SLOTS[] = { SF_STR_TITLE, SF_STR_COPYRIGHT, SF_STR_ARTIST, SF_STR_COMMENT,
                              SF_STR_DATE,  SF_STR_ALBUM,     SF_STR_GENRE,  SF_STR_TRACKNUMBER };

std::vector<std::string> texts_of(const std::string& path)
{
    TextList texts;
    OpenReason reason;
    EXPECT_EQ(read_all_metadata(path.c_str(), &texts, &reason), Status::Done) << path << ": " << reason.text;
    return std::vector<std::string>(texts.entries, texts.entries + texts.count);
}

// The file's sample data as libsndfile reads them, byte for byte.
std::string samples_of(const std::string& path)
{
    SF_INFO info{};
    SoundFile file(sf_open(path.c_str(), SFM_READ, &info));
    EXPECT_TRUE(file) << path;
    std::string data;
    std::vector<char> block(1 << 20);
    while (file) {
        const sf_count_t got = sf_read_raw(file.get(), block.data(), static_cast<sf_count_t>(block.size()));
        if (got <= 0) {
            break;
        }
        data.append(block.data(), static_cast<std::size_t>(got));
    }
    return data;
}

// The store's status as a number, which a child process can exit with.
constexpr int STORE_DONE = static_cast<int>(Status::Done);

int store(const std::string& path, int slot, const std::string& text)
{
    char reason[STORE_REASON_SIZE] = "";
    return static_cast<int>(store_metadata_string(path.c_str(), slot, text.c_str(), reason));
}

// A child process that runs the store and exits with its result.
pid_t start_store(const std::string& path, int slot, const std::string& text, int startSignal = -1)
{
    const pid_t child = fork();
    if (child == 0) {
        if (startSignal >= 0) {
            char go = 0;
            if (read(startSignal, &go, 1) != 1) {
                _exit(100);
            }
        }
        _exit(store(path, slot, text));
    }
    return child;
}

class SetTextProcesses : public ScratchDirectoryTest {};

}  // namespace

TEST_F(SetTextProcesses, SeveralAtOnceKeepEveryText)
{
    // Large enough that each store takes a while, so that unserialised ones would overlap.
    const std::string file = write_pcm16("shared.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 1 << 21);
    for (int processes : { 2, 4, 8 }) {
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE(std::to_string(processes) + " processes, round " + std::to_string(round));
            int startPipe[2];
            ASSERT_EQ(pipe(startPipe), 0);
            std::vector<pid_t> children;
            for (int i = 0; i < processes; ++i) {
                children.push_back(start_store(file, WAV_SLOTS[i], std::to_string(processes) + "/" + std::to_string(round) +
                                                                       " by " + std::to_string(i), startPipe[0]));
            }
            // All start together.
            const std::string go(static_cast<std::size_t>(processes), 'g');
            ASSERT_EQ(write(startPipe[1], go.data(), go.size()), static_cast<ssize_t>(go.size()));
            close(startPipe[0]);
            close(startPipe[1]);
            for (pid_t child : children) {
                EXPECT_EQ(exit_status(child), STORE_DONE);
            }
            const std::vector<std::string> texts = texts_of(file);
            for (int i = 0; i < processes; ++i) {
                EXPECT_EQ(texts.at(static_cast<std::size_t>(WAV_SLOTS[i] - 1)),
                          std::to_string(processes) + "/" + std::to_string(round) + " by " + std::to_string(i));
            }
            EXPECT_EQ(journals(), std::vector<std::string>{});
        }
    }
}

// A recorder: libsndfile writing 240000 frames into the file over 1.5 s.
TEST_F(SetTextProcesses, AFileBeingRecordedIsNotEditedAndLosesNoFrame)
{
    constexpr int WRITES = 15;
    constexpr int FRAMES_PER_WRITE = 16000;
    const std::string file = path("recording.wav");
    int started[2];
    ASSERT_EQ(pipe(started), 0);
    const pid_t recorder = fork();
    if (recorder == 0) {
        SF_INFO info{};
        info.samplerate = 8000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
        std::vector<short> block(FRAMES_PER_WRITE, 1000);
        for (int i = 0; out != nullptr && i < WRITES; ++i) {
            if (sf_writef_short(out, block.data(), FRAMES_PER_WRITE) != FRAMES_PER_WRITE) {
                _exit(2);
            }
            sf_write_sync(out);
            if (i == 0 && write(started[1], "s", 1) != 1) {
                _exit(3);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        _exit(out != nullptr && sf_close(out) == 0 ? 0 : 1);
    }
    char go = 0;
    ASSERT_EQ(read(started[0], &go, 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    char reason[STORE_REASON_SIZE] = "";
    EXPECT_EQ(store_metadata_string(file.c_str(), SF_STR_TITLE, "Take one", reason), Status::NotEdited);
    EXPECT_STREQ(reason, "another program has it open for writing");
    EXPECT_EQ(exit_status(recorder), 0);
    close(started[0]);
    close(started[1]);
    SF_INFO info{};
    SoundFile recorded(sf_open(file.c_str(), SFM_READ, &info));
    ASSERT_TRUE(recorded);
    EXPECT_EQ(info.frames, WRITES * FRAMES_PER_WRITE);
    EXPECT_EQ(journals(), std::vector<std::string>{});
    // Once the recorder is done, the text goes in.
    EXPECT_EQ(store(file, SF_STR_TITLE, "Take one"), STORE_DONE);
}

ino_t inode_of(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0);
    return status.st_ino;
}

TEST_F(SetTextProcesses, KilledAtAnyMomentLeavesTheFileWholeOrAJournalThatTheNextCallPlaysBack)
{
    constexpr int TRIALS = 60;
    // Where a store is so fast (a file system with no real fsync) that the
    // kills miss its edit, more trials, the moments drawn ever earlier.
    constexpr int MOST_TRIALS = 400;
    constexpr int TRIALS_BEFORE_EARLIER = 20;
    const std::string file = write_pcm16("large.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 1 << 22,
                                         { { SF_STR_ARTIST, "Someone" } });
    const std::string samples = samples_of(file);
    const ino_t inode = inode_of(file);
    // How long a process that stores takes here, to spread the kills over
    // it: the shortest of a few, after a first one that moves the texts.
    ASSERT_EQ(store(file, SF_STR_TITLE, "measured"), STORE_DONE);
    auto duration = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 5; ++i) {
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(exit_status(start_store(file, SF_STR_TITLE, "measured")), STORE_DONE);
        duration = std::min(duration, std::chrono::steady_clock::now() - started);
    }

    std::mt19937 random(20261221);
    long long latest = std::chrono::duration_cast<std::chrono::microseconds>(duration).count() * 3 / 2;
    int untouched = 0;
    int changed = 0;
    int journalsLeft = 0;
    std::string title = "measured";
    int trial = 1;
    for (; trial <= MOST_TRIALS && (trial <= TRIALS || journalsLeft == 0 || changed == 0); ++trial) {
        if (trial > TRIALS && trial % TRIALS_BEFORE_EARLIER == 0 && latest > 1) {
            latest /= 2;
        }
        std::uniform_int_distribution<long long> moment(0, latest);
        SCOPED_TRACE("trial " + std::to_string(trial));
        const std::string before = bytes_of(file);
        const std::string text = "trial " + std::to_string(trial) + std::string(static_cast<std::size_t>(trial % 7) * 9, '+');
        const pid_t child = start_store(file, SF_STR_TITLE, text);
        if (journalsLeft == 0 && trial > MOST_TRIALS - 20) {
            // Random moments all missed the journal's window (a loaded or
            // sanitized run): kill as soon as the journal appears.
            siginfo_t ended{};
            while (journals().empty() && waitid(P_PID, child, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   ended.si_pid == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        }
        kill(child, SIGKILL);
        exit_status(child);
        ASSERT_EQ(inode_of(file), inode);

        const std::vector<std::string> left = journals();
        ASSERT_LE(left.size(), 1u);
        if (!left.empty()) {
            // Killed during the edit or its check: the next call puts the
            // file back first, a reader as well as an edit.
            ++journalsLeft;
            if (journalsLeft % 2 == 1) {
                EXPECT_EQ(texts_of(file).at(SF_STR_TITLE - 1), title);
                ASSERT_EQ(journals(), std::vector<std::string>{});
            } else {
                ASSERT_EQ(store(file, SF_STR_COMMENT, "after " + std::to_string(trial)), STORE_DONE);
                ASSERT_EQ(journals(), std::vector<std::string>{});
                const std::vector<std::string> texts = texts_of(file);
                EXPECT_EQ(texts.at(SF_STR_TITLE - 1), title);
                EXPECT_EQ(texts.at(SF_STR_COMMENT - 1), "after " + std::to_string(trial));
            }
        } else if (bytes_of(file) == before) {
            ++untouched;
        } else {
            ++changed;
            title = text;
            EXPECT_EQ(texts_of(file).at(SF_STR_TITLE - 1), text);
        }
        const std::vector<std::string> texts = texts_of(file);
        EXPECT_EQ(texts.at(SF_STR_ARTIST - 1), "Someone");
        EXPECT_EQ(samples_of(file), samples);
    }
    std::printf("%d kills: file as it was %d times, with the new text %d times; %d left a journal, played back\n",
                trial - 1, untouched, changed, journalsLeft);
    // The kills fell before, during and after the work.
    EXPECT_GT(journalsLeft, 0);
    EXPECT_GT(changed, 0);
}
