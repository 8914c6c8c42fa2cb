#pragma once
// Writing a column-major frames-by-channels matrix of doubles or integers to
// a sound file, with its texts and encoder settings, with no host call. The
// file is written beside the one it replaces and takes its name only once it
// is complete and libsndfile has read it back (sound/replacement.h).

#include <sndfile.h>

#include <climits>
#include <cstddef>

#include "base/status.h"
#include "sound/marker_options.h"
#include "sound/reader.h"
#include "sound/write_options.h"

// A column-major frames-by-channels matrix of samples, on the scale of its
// type (reader.h), owned by the caller.
struct SampleMatrix {
    SampleType type = SampleType::Double;
    const void* data = nullptr;
    int rows = 0;
    int columns = 0;
};

struct WriteRequest {
    const char* path = nullptr;
    const char* formatName = nullptr;
    double rate = 0;
    SampleMatrix samples;
    const WriteOptions* options = nullptr;  // the caller's, with its texts
    MarkerOptions* markers = nullptr;       // the caller's; checked and filled by the write
};

// What a refused or failed write tells its command for the message.
struct WriteReport {
    Reason reason;                   // OpenFailed, WriteFailed, NotReplaced
    const char* field = nullptr;     // OptionRefused, TextNotStored, TextNotAscii: the option's field
    int truncatedRate = 0;           // RateBelowOne
    char fork[NAME_MAX + 1] = "";    // ForeignFork: the resource fork's name
    bool forkWouldBeReplaced = false;  // ForeignFork: by the new file's own (SD2), else taken for it
    char problem[PROBLEM_SIZE] = "";  // MarkerRefused: the part of the field at fault
};

// Writes the matrix (one channel a column) to the path in the named format
// at the rate truncated toward zero, with the options. The format, rate,
// channel count, texts and settings are judged before anything is made, in
// that order: UnknownFormat, RateBelowOne (*truncatedRate set), RateNotInt,
// ChannelsRefused, MarkerRefused (*field and problem set), TextNotAscii, OpenFailed (libsndfile refuses the
// combination, or the path; reason says why), OptionRefused. Then the file
// is written beside the target and read back: TextNotStored (libsndfile
// took a text or a marker field but the file does not hold it), WriteFailed (reason says why),
// ForeignFork, NotReplaced, NoMemory. Whatever the answer but Done, an
// existing file is as it was and no new one is left.
Status write_sound(const WriteRequest& request, WriteReport* report);

// A rate the file can take: a number whose truncation toward zero is a 32-bit
// signed int of at least 1. Done or RateBelowOne with *truncated set;
// RateNotInt (NaN, infinite, or truncated outside the 32-bit range) without.
Status judge_rate(double rate, int* truncated);

// The value the bad-rate report shows for a rate without a 32-bit truncation.
void show_rate(double rate, char* shown, std::size_t size);
