// sfsetstring's store in several processes at once and in processes killed
// at random moments: no text is lost, the file is always whole (as it was or
// with the new text), and a hidden copy left by a killed process is removed
// by the next call on the file once it is a minute old.

#include "metadata/metadata_keys.h"
#include "metadata/string_lists.h"
#include "metadata/string_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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

namespace {

// The slots a WAV file holds a text for, each set as given (not "software",
// to which libsndfile appends its own name).
constexpr int WAV_SLOTS[] = { SF_STR_TITLE, SF_STR_COPYRIGHT, SF_STR_ARTIST, SF_STR_COMMENT,
                              SF_STR_DATE,  SF_STR_ALBUM,     SF_STR_GENRE,  SF_STR_TRACKNUMBER };

std::string bytes_of(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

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

// Names in the directory that sfsetstring's hidden copies have.
std::vector<std::string> hidden_copies(const std::string& directory)
{
    std::vector<std::string> names;
    DIR* listing = opendir(directory.c_str());
    while (listing != nullptr) {
        const dirent* entry = readdir(listing);
        if (entry == nullptr) {
            break;
        }
        if (std::string(entry->d_name).rfind(".sonatil-", 0) == 0) {
            names.push_back(entry->d_name);
        }
    }
    if (listing != nullptr) {
        closedir(listing);
    }
    return names;
}

void age(const std::string& path, int seconds)
{
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    const timespec times[2] = { { status.st_atime - seconds, 0 }, { status.st_mtime - seconds, 0 } };
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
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

int exit_status(pid_t child)
{
    int status = 0;
    if (waitpid(child, &status, 0) != child) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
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
            EXPECT_EQ(hidden_copies(directory), std::vector<std::string>{});
        }
    }
}

TEST_F(SetTextProcesses, KilledAtAnyMomentLeavesTheFileWholeAndAtMostOneCopyThatTheNextCallRemoves)
{
    constexpr int TRIALS = 60;
    const std::string file = write_pcm16("large.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 1 << 22,
                                         { { SF_STR_ARTIST, "Someone" } });
    const std::string samples = samples_of(file);
    // How long one store takes here, to spread the kills over it.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(store(file, SF_STR_TITLE, "measured"), STORE_DONE);
    const auto duration = std::chrono::steady_clock::now() - started;

    std::mt19937 random(20261221);
    std::uniform_int_distribution<long long> moment(0, std::chrono::duration_cast<std::chrono::microseconds>(duration).count() * 3 / 2);
    int untouched = 0;
    int changed = 0;
    int copiesLeft = 0;
    for (int trial = 1; trial <= TRIALS; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const std::string before = bytes_of(file);
        const std::string text = "trial " + std::to_string(trial);
        const pid_t child = start_store(file, SF_STR_TITLE, text);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        kill(child, SIGKILL);
        exit_status(child);

        if (bytes_of(file) == before) {
            ++untouched;
        } else {
            ++changed;
            const std::vector<std::string> texts = texts_of(file);
            EXPECT_EQ(texts.at(SF_STR_TITLE - 1), text);
            EXPECT_EQ(texts.at(SF_STR_ARTIST - 1), "Someone");
            EXPECT_EQ(samples_of(file), samples);
        }
        const std::vector<std::string> copies = hidden_copies(directory);
        ASSERT_LE(copies.size(), 1u);
        if (copies.size() == 1) {
            ++copiesLeft;
            // A fresh copy may be another call's at work: the next call leaves it.
            ASSERT_EQ(store(file, SF_STR_COMMENT, "kept " + std::to_string(trial)), STORE_DONE);
            ASSERT_EQ(hidden_copies(directory), copies);
            age(path(copies[0]), 61);
            ASSERT_EQ(store(file, SF_STR_COMMENT, "cleaned " + std::to_string(trial)), STORE_DONE);
            EXPECT_EQ(hidden_copies(directory), std::vector<std::string>{});
        }
    }
    std::printf("%d kills: file as it was %d times, with the new text %d times; %d left a copy\n", TRIALS, untouched,
                changed, copiesLeft);
    // The kills fell before, during and after the work.
    EXPECT_GT(copiesLeft, 0);
    EXPECT_GT(changed, 0);
}

TEST_F(SetTextProcesses, RemovesOnlyOldUnlockedCopiesOfItsOwnName)
{
    const std::string file = write_pcm16("tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 100);
    struct Copy {
        const char* name;
        int ageSeconds;
        bool locked;
        bool removed;
    };
    const Copy copies[] = {
        { ".sonatil-Ab3xYz.wav", 120, false, true },   // left by a killed call
        { ".sonatil-Ab3xY0.wav", 30, false, false },   // perhaps just made by another call
        { ".sonatil-Ab3xY1.wav", 120, true, false },   // held by a call at work
        { ".sonatil-Ab3xY2.aiff", 120, false, false }, // a copy of another file
        { ".sonatil-Ab3x.wav", 120, false, false },    // not a name a copy has
        { ".sonatil-Ab3xY_.wav", 120, false, false },
        { "sonatil-Ab3xY3.wav", 120, false, false },
    };
    std::vector<pid_t> holders;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    for (const Copy& copy : copies) {
        std::ofstream(path(copy.name)) << "left over";
        age(path(copy.name), copy.ageSeconds);
        if (copy.locked) {
            const pid_t holder = fork();
            if (holder == 0) {
                const int fd = open(path(copy.name).c_str(), O_RDONLY);
                flock(fd, LOCK_EX);
                if (write(ready[1], "r", 1) == 1) {
                    pause();
                }
                _exit(0);
            }
            char r = 0;
            ASSERT_EQ(read(ready[0], &r, 1), 1);
            holders.push_back(holder);
        }
    }
    ASSERT_EQ(store(file, SF_STR_TITLE, "A title"), STORE_DONE);
    for (const Copy& copy : copies) {
        EXPECT_EQ(access(path(copy.name).c_str(), F_OK) != 0, copy.removed) << copy.name;
    }
    for (pid_t holder : holders) {
        kill(holder, SIGKILL);
        exit_status(holder);
    }
    close(ready[0]);
    close(ready[1]);
}
