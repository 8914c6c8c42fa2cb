#pragma once
// A new file written beside the file it replaces, under a hidden name of its
// own, that takes the file's name only once it is complete: until then the
// old file is untouched, and whatever stops the write (an error, a full
// disk, a kill) leaves it byte for byte as it was. No libsndfile here.
//
// The hidden name is ".sonatil-write-XXXXXX.<name>" in the target's
// directory. A hidden file that a killed call left is removed by the next
// replacement in that directory once it is older than a minute and no call
// holds its lock, the rule sfsetstring's copies follow too.

#include <sys/stat.h>

#include "base/owned.h"
#include "base/status.h"

// The start of every hidden file's name.
inline constexpr const char* HIDDEN_NAME_PREFIX = ".sonatil-write-";
// SD2 keeps part of a file in a resource fork beside it: "._" + its name.
inline constexpr const char* RESOURCE_FORK_PREFIX = "._";

struct Replacement {
    HeapText directory;     // the target's directory, resolved
    HeapText name;          // the target's own name in it
    HeapText hiddenName;    // the new file's name while it is written
    HeapText hiddenPath;    // directory/hiddenName, for libsndfile
    int directoryFd = -1;
    int fileFd = -1;        // the new file, locked while it exists
    bool targetExists = false;
    struct stat target {};  // the file replaced, when there is one
    bool withFork = false;  // the new file has a resource fork, which moves with it
    bool done = false;

    Replacement() = default;
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    // Until it is done, removes the new file and its resource fork.
    ~Replacement();
};

// Resolves the target (a link is followed: the file it names is replaced),
// removes stale hidden files beside it and makes the new, empty, locked
// hidden file. Done; OpenFailed with the system's reason when the target is
// no regular file, its directory cannot be reached, or no file can be made
// there for a target that does not exist; NotReplaced when the target exists
// but no file can be made beside it; NoMemory.
Status prepare_replacement(const char* path, Replacement* replacement, Reason* reason);

// Gives the new file the replaced file's mode (and owner and group, as far
// as the caller may), puts it and its resource fork on disk, and renames
// them over the target, the fork first. Done; WriteFailed when the disk
// refuses the data; NotReplaced when the rename is refused (a sticky
// directory), the target then unchanged (WriteFailed when there is none).
Status complete_replacement(Replacement* replacement, Reason* reason);

// The path of "prefix + name" in the replacement's directory: a new heap text
// (null when memory runs out).
char* path_beside(const Replacement& replacement, const char* prefix, const char* name);
