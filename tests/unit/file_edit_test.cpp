// The edit in place and its journal (files/), alone: an edit stays or is put
// back; one that a kill interrupted is put back by the next call, unless
// the file has changed since, or the journal is cut short or another
// file's; no edit while another process writes the file, seen by a lease
// or, where none can be taken, by the file changing; journals only in a
// private directory.

#include "files/file_edit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/scratch_directory.h"

namespace {

// Runs the edit calls on a 20-byte file in a scratch directory and compares the file's bytes and
// the list of journals after each step. The normal path is begin, then apply_file_patch, then a
// commit, a put-back or the destructor, with one FileEdit passed through. killed_edit() stops that
// path halfway in a forked child, leaving a patched file and one journal for the next begin or
// settle_interrupted_edit to deal with. Other cases hold the journal's lock, keep a writer on the
// file or spoil the journal directory, and expect a refusal with the file untouched by the call.
constexpr std::size_t REASON = 1024;
// All twenty bytes differ, so a write that lands at a wrong offset shows in the comparison.
const std::string ORIGINAL = "0123456789abcdefghij";

// A test body belongs to a class derived from this one and could not reach protected members
// through a FileEditTest pointer, so what the case lambdas use is public.
class FileEditTest : public ScratchDirectoryTest {
public:
    // For the cases' own steps.
    using ScratchDirectoryTest::journalDirectory;
    using ScratchDirectoryTest::journals;

    void SetUp() override
    {
        ScratchDirectoryTest::SetUp();
        file = path("file");
        write_file(file, ORIGINAL);
    }

    // Truncates an existing file in place, which keeps its inode. The temporary stream closes at
    // the end of the statement, so the bytes are written and no descriptor for writing is left to
    // get in the way of an edit.
    static void write_file(const std::string& path, const std::string& bytes)
    {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string bytes_of(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Overwrites bytes 4 to 7 and appends "XYZ".
    static void make_patch(FilePatch* patch)
    {
        std::memcpy(patch->add(4, 4), "ABCD", 4);
        std::memcpy(patch->add(ORIGINAL.size(), 3), "XYZ", 3);
        // The second write starts at the old end, 20, and is 3 long, so the size is 23. The size
        // is a field of its own and is set here beside the writes.
        patch->newSize = ORIGINAL.size() + 3;
    }
    static std::string patched()
    {
        // Spelled out rather than computed from the patch: 4 kept bytes, 4 overwritten, 12 kept
        // and 3 appended make 23.
        return "0123ABCD89abcdefghijXYZ";
    }

    // The buffer must hold REASON bytes, since that size is passed whatever the pointer refers to.
    // The error number is dropped.
    Status begin(FileEdit* edit, char* reason)
    {
        int error = 0;
        return begin_file_edit(file.c_str(), edit, &error, reason, REASON);
    }

    // A process that makes the edit and dies before it is committed, as a kill leaves it.
    void killed_edit()
    {
        const pid_t child = fork();
        if (child == 0) {
            auto* edit = new FileEdit;  // never destroyed: nothing is put back
            char reason[REASON];
            FilePatch patch;
            make_patch(&patch);
            if (begin(edit, reason) != Status::Done || apply_file_patch(edit, patch, reason, REASON) != Status::Done) {
                // _exit ends the child on the spot. Returning would run the rest of the test in
                // two processes, and exit() would flush output buffers copied from the parent.
                _exit(1);
            }
            _exit(0);
        }
        int status = 0;
        // Once the child is reaped, its descriptors are closed and their locks gone. A failed
        // ASSERT here leaves only this helper; the calling test goes on.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_EQ(bytes_of(file), patched());
        ASSERT_EQ(journals().size(), 1u);
    }

    std::string file;
};

TEST_F(FileEditTest, StaysWhenCommittedAndGoesBackOtherwise)
{
    char reason[REASON] = "";
    for (const char* ending : { "committed", "put back", "dropped" }) {
        SCOPED_TRACE(ending);
        write_file(file, ORIGINAL);
        {
            // The inner block ends the edit's life before the last checks. "dropped" takes neither
            // branch below, so its file goes back through the destructor alone.
            FileEdit edit;
            FilePatch patch;
            make_patch(&patch);
            ASSERT_EQ(begin(&edit, reason), Status::Done) << reason;
            ASSERT_EQ(apply_file_patch(&edit, patch, reason, REASON), Status::Done) << reason;
            EXPECT_EQ(bytes_of(file), patched());
            EXPECT_EQ(journals().size(), 1u);
            if (std::strcmp(ending, "committed") == 0) {
                EXPECT_EQ(commit_file_edit(&edit, reason, REASON), Status::Done);
            } else if (std::strcmp(ending, "put back") == 0) {
                EXPECT_EQ(put_file_back(&edit, reason, REASON), Status::Done);
                EXPECT_EQ(bytes_of(file), ORIGINAL);
            }
        }
        // Checked again after the destructor, which must leave a committed edit in place.
        EXPECT_EQ(bytes_of(file), std::strcmp(ending, "committed") == 0 ? patched() : ORIGINAL);
        EXPECT_EQ(journals(), std::vector<std::string>{});
    }
}

TEST_F(FileEditTest, AReaderPutsBackAKilledEditBeforeItReads)
{
    {
        // No journal: nothing happens.
        Descriptor reading{ open(file.c_str(), O_RDONLY) };
        // Starts as the opposite of the expected answer, here and below, so the check fails if the
        // call does not set it.
        bool playedBack = true;
        EXPECT_EQ(settle_interrupted_edit(file.c_str(), reading.fd, &playedBack), Status::Done);
        EXPECT_FALSE(playedBack);
    }
    killed_edit();
    Descriptor reading{ open(file.c_str(), O_RDONLY) };
    bool playedBack = false;
    EXPECT_EQ(settle_interrupted_edit(file.c_str(), reading.fd, &playedBack), Status::Done);
    EXPECT_TRUE(playedBack);
    EXPECT_EQ(bytes_of(file), ORIGINAL);
    EXPECT_EQ(journals(), std::vector<std::string>{});
    struct stat status {};
    // Asked of the descriptor opened before the put-back: 20 bytes rather than 23 shows that the
    // same inode was mended, not a new file renamed over it.
    ASSERT_EQ(fstat(reading.fd, &status), 0);
    EXPECT_EQ(static_cast<std::size_t>(status.st_size), ORIGINAL.size());
}

TEST_F(FileEditTest, AKilledEditIsPutBackByTheNextCall)
{
    killed_edit();
    FileEdit edit;
    char reason[REASON] = "";
    ASSERT_EQ(begin(&edit, reason), Status::Done) << reason;
    EXPECT_EQ(bytes_of(file), ORIGINAL);
    // The old journal is gone and begin has made none of its own; a new one appears with
    // apply_file_patch.
    EXPECT_EQ(journals(), std::vector<std::string>{});
}

TEST_F(FileEditTest, AJournalIsDroppedWhenPuttingItBackWouldLoseAnything)
{
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas capture nothing and get the fixture as their
        // argument.
        void (*after)(FileEditTest* test);  // what happens between the kill and the next call
        bool putBack;
    };
    const Case cases[] = {
        { "nothing", [](FileEditTest*) {}, true },
        { "another program changed a byte the edit wrote",
          [](FileEditTest* test) {
              std::fstream f(test->file, std::ios::in | std::ios::out | std::ios::binary);
              // Offset 5 holds the patch's 'B', so the file then starts "0123A!CD". Opening for
              // both reading and writing does not truncate it.
              f.seekp(5);
              f.put('!');
          },
          false },
        { "another program made the file longer",
          [](FileEditTest* test) { std::ofstream(test->file, std::ios::app | std::ios::binary) << "more"; }, false },
        { "the journal is cut short",
          [](FileEditTest* test) {
              const std::string journal = test->journalDirectory + "/" + test->journals().at(0);
              ASSERT_EQ(truncate(journal.c_str(), static_cast<off_t>(std::filesystem::file_size(journal) - 1)), 0);
          },
          false },
        { "the journal is another file's",
          [](FileEditTest* test) {
              const std::string journal = test->journalDirectory + "/" + test->journals().at(0);
              // Another file now, under the same name: a new inode.
              const std::string now = bytes_of(test->file);
              ASSERT_EQ(unlink(test->file.c_str()), 0);
              write_file(test->file, now);
              struct stat status {};
              ASSERT_EQ(stat(test->file.c_str(), &status), 0);
              char name[128];
              // Device and inode in hex: device 2049 and inode 4660 give "/801-1234.journal". The
              // old journal thus lies where the new file's would be.
              std::snprintf(name, sizeof name, "/%llx-%llx.journal", static_cast<unsigned long long>(status.st_dev),
                            static_cast<unsigned long long>(status.st_ino));
              ASSERT_EQ(rename(journal.c_str(), (test->journalDirectory + name).c_str()), 0);
          },
          false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(file, ORIGINAL);
        killed_edit();
        c.after(this);
        // Taken after the case's step and before the next call, so a dropped journal must leave
        // exactly these bytes.
        const std::string before = bytes_of(file);
        FileEdit edit;
        char reason[REASON] = "";
        ASSERT_EQ(begin(&edit, reason), Status::Done) << reason;
        EXPECT_EQ(bytes_of(file), c.putBack ? ORIGINAL : before);
        // The journal goes whether it was played back or dropped; killed_edit() in the next round
        // also counts on finding just its own.
        EXPECT_EQ(journals(), std::vector<std::string>{});
    }
}

// Where the file's own system has no locks, two calls would not take turns:
// a journal still locked is a call's at work, and is not taken from it.
TEST_F(FileEditTest, AJournalHeldByACallAtWorkIsLeftToIt)
{
    killed_edit();
    const std::string journal = journalDirectory + "/" + journals().at(0);
    // A flock lock belongs to the open file description, so this separate open conflicts with the
    // call's own even within one process. A read-only descriptor is enough for LOCK_EX.
    const int held = open(journal.c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    FileEdit edit;
    char reason[REASON] = "";
    EXPECT_EQ(begin(&edit, reason), Status::NotEdited);
    EXPECT_STREQ(reason, "another call is changing it");
    EXPECT_EQ(bytes_of(file), patched());
    EXPECT_EQ(journals().size(), 1u);
    close(held);
}

TEST_F(FileEditTest, NoEditWhileAnotherProcessHasTheFileOpenForWriting)
{
    for (const bool before : { true, false }) {
        SCOPED_TRACE(before ? "writer there before the call" : "writer comes during the call");
        // The writer reports on "ready" once it has the file open, then waits on "done", so it
        // still holds the file while the call under test answers.
        int ready[2];
        int done[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(done), 0);
        FileEdit edit;
        char reason[REASON] = "";
        if (!before) {
            ASSERT_EQ(begin(&edit, reason), Status::Done) << reason;
        }
        const pid_t writer = fork();
        if (writer == 0) {
            const int fd = open(file.c_str(), O_WRONLY);
            char c = 'r';
            if (fd < 0 || write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) != 1) {
                _exit(1);
            }
            _exit(0);
        }
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        FilePatch patch;
        make_patch(&patch);
        const Status answer = before ? begin(&edit, reason) : apply_file_patch(&edit, patch, reason, REASON);
        EXPECT_EQ(answer, Status::NotEdited);
        EXPECT_STREQ(reason, "another program has it open for writing");
        ASSERT_EQ(write(done[1], "d", 1), 1);
        // Waiting for the writer's exit makes sure its descriptor is closed before the next round
        // begins an edit.
        waitpid(writer, nullptr, 0);
        for (int fd : { ready[0], ready[1], done[0], done[1] }) {
            close(fd);
        }
        // The edit is still alive here, so the bytes are unchanged because the call refused, not
        // because the destructor put them back.
        EXPECT_EQ(bytes_of(file), ORIGINAL);
    }
    EXPECT_EQ(journals(), std::vector<std::string>{});
}

// Without a lease (nobody, on root's file): a change between the start and the edit.
TEST_F(FileEditTest, WithoutALeaseAFileThatChangesIsNotEdited)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another owner needs root";
    }
    // The child gives up root below, and must still create its journal directory here and write to
    // root's file.
    ASSERT_EQ(chmod(directory.c_str(), 0777), 0);
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The group goes first: after setuid the process would no longer have the right to change
        // it.
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(10);
        }
        setenv("SONATIL_JOURNAL_DIR", (directory + "/nobody-journals").c_str(), 1);
        FileEdit edit;
        char reason[REASON] = "";
        // A lease taken here would mean the fallback is not being tested, so that counts as a
        // failure too. The exit codes 10, 11 and 12 tell the parent which step failed.
        if (begin(&edit, reason) != Status::Done || edit.leaseTaken) {
            _exit(11);
        }
        // Grows the file from 20 to 24 bytes between begin and apply, which is the change the call
        // has to notice.
        std::ofstream(file, std::ios::app | std::ios::binary) << "more";
        FilePatch patch;
        make_patch(&patch);
        if (apply_file_patch(&edit, patch, reason, REASON) != Status::NotEdited ||
            std::strcmp(reason, "another program changed it meanwhile") != 0) {
            _exit(12);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(bytes_of(file), ORIGINAL + "more");
}

TEST_F(FileEditTest, JournalsGoOnlyIntoAPrivateDirectoryOfTheCallers)
{
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
    };
    const Case cases[] = { { "writable by others", 0777, 0 }, { "another user's", 0700, 1234 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Giving a directory to another user takes root. For user 1000, owners 0 and 1234 both
        // differ, so both cases are passed over.
        if (c.owner != geteuid() && geteuid() != 0) {
            continue;
        }
        std::filesystem::create_directory(journalDirectory);
        // Set explicitly, because the mode a directory is created with is cut down by the umask.
        ASSERT_EQ(chmod(journalDirectory.c_str(), c.mode), 0);
        ASSERT_EQ(chown(journalDirectory.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        FileEdit edit;
        char reason[REASON] = "";
        FilePatch patch;
        make_patch(&patch);
        // begin succeeds even so: the directory is judged when apply_file_patch needs a journal,
        // before a byte of the file changes.
        ASSERT_EQ(begin(&edit, reason), Status::Done) << reason;
        EXPECT_EQ(apply_file_patch(&edit, patch, reason, REASON), Status::NotEdited);
        EXPECT_EQ(std::string(reason), "the journal directory " + journalDirectory + " is not a private directory of the caller's");
        EXPECT_EQ(bytes_of(file), ORIGINAL);
        // Removed so that the next case starts from a fresh directory with its own mode and owner.
        std::filesystem::remove_all(journalDirectory);
    }
}

}  // namespace
