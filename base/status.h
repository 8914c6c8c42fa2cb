#pragma once
// How the Scilab-free cores (sound/, metadata/) tell a command what became
// of its work. Each command maps these to its own messages in one place.

#include <cstddef>
#include <cstdio>
#include <cstring>

enum class Status {
    Done,
    NoMemory,
    OpenFailed,     // the file could not be opened; a reason text says why
    WriteFailed,    // a write or the close failed; a reason text says why
    NoText,         // the slot holds no text
    Refused,        // libsndfile refused or would lose a text; the file is unchanged
    RateBelowOne,   // a rate whose truncation is below 1
    RateNotInt,     // a rate with no 32-bit truncation: NaN, infinite or too large
    OptionRefused,  // libsndfile refuses a setting or a text for the format; nothing was written
    TextNotStored,  // libsndfile takes a text but would not store it as given; nothing was written
    NotWhole,       // a frame number that is not a whole number (or NaN, or infinite)
    BelowOne,       // a frame number below 1
    Reversed,       // a range whose last frame comes before its first
    PastTheEnd,     // a frame number past the file's frame count
    TooManyRows,    // more frames than the rows a host matrix may have
    TooManyElements,  // more samples than the elements a host matrix may have
    HostRefused,    // the host refused to make an output, and the refusal was reported
    HasHeader,      // read as headerless, a file that libsndfile knows by its own header
    NotEdited,      // the file could not be changed safely; a reason text says why; it is unchanged
    UnknownFormat,    // a format name that names no format
    ChannelsRefused,  // a channel count the format would not read back right; nothing was written
    TextNotAscii,     // a text other programs would read otherwise than libsndfile; nothing was written
    NotReplaced,      // the file cannot be replaced (a reason text says why); it is unchanged
    ForeignFork,      // a resource fork beside the file that sonatil did not write is in the way
    MarkerRefused,    // a marker field that does not fit the file; a problem text says why; nothing was written
    TooManyHandles,    // every handle the process may hold is open
    PastTheSizeLimit,  // the write would take a file past what its format's sizes can count
    AlacOverrun,       // libsndfile would overrun its memory closing the ALAC file; nothing was written
};

// Why a file could not be opened or written, in libsndfile's wording or in
// the same style.
constexpr std::size_t REASON_SIZE = 256;
struct Reason {
    char text[REASON_SIZE] = "";
};

// A failed system call's reason, in libsndfile's own wording for one.
inline void set_system_reason(Reason* reason, int error)
{
    std::snprintf(reason->text, sizeof reason->text, "System error : %s.", std::strerror(error));
}
