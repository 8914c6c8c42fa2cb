#pragma once
// Writing a column-major frames-by-channels matrix of doubles or integers to
// a sound file, with its texts and encoder settings, with no host call. The
// file is written beside the one it replaces and takes its name only once it
// is complete and libsndfile has read it back (sound/replacement.h).

#include <pthread.h>
#include <sndfile.h>

#include <climits>
#include <cstddef>

#include "base/status.h"
#include "sndfile/sound_file.h"
#include "sound/alac_guard.h"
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
    int columnRows = 0;  // rows from one column's start to the next, when only the first rows are meant (0: rows)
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
    AlacVerdict alac;                 // AlacOverrun: the packets counted
};

// Writes the matrix (one channel a column) to the path in the named format
// at the rate truncated toward zero, with the options. The format, rate,
// channel count, texts and settings are judged before anything is made, in
// that order: UnknownFormat, RateBelowOne (*truncatedRate set), RateNotInt,
// ChannelsRefused, MarkerRefused (*field and problem set), TextNotAscii, OpenFailed (libsndfile refuses the
// combination, or the path; reason says why), OptionRefused. Then the file
// is written beside the target and read back: TextNotStored (libsndfile
// took a text or a marker field but the file does not hold it), WriteFailed (reason says why),
// ForeignFork, NotReplaced, NoMemory; before that file is made,
// PastTheSizeLimit where samples of a fixed size would take a WAV, AIFF or
// AU file past the 4 GiB its sizes count, and AlacOverrun where libsndfile
// would overrun its memory closing it (alac_guard.h). Whatever the answer but Done, an
// existing file is as it was and no new one is left.
Status write_sound(const WriteRequest& request, WriteReport* report);

// A rate the file can take: a number whose truncation toward zero is a 32-bit
// signed int of at least 1. Done or RateBelowOne with *truncated set;
// RateNotInt (NaN, infinite, or truncated outside the 32-bit range) without.
Status judge_rate(double rate, int* truncated);

// The value the bad-rate report shows for a rate without a 32-bit truncation.
void show_rate(double rate, char* shown, std::size_t size);

// The same write block by block under the file's own name (sfopen's "w"):
// the open makes every judgement of write_sound before the file is made,
// with the same statuses (the channels are request.samples.columns; its
// rows are not read), then makes the file at request.path; blocks follow;
// the close writes what follows the samples and reads the file back. The
// options, with their texts, must outlive the writer. Of the marker
// fields, those marker_set_at_open names are tried in memory and set
// before the first frame; the others are judged for their shape only (the
// frames are not known yet) and for whether store_marker_fields can store
// them in the format (TextNotStored), and are the caller's to store once
// the file is closed.
// libsndfile writes a new file through FileIo, on a descriptor of ours, so
// that a write the file system refuses is ours to tell: some encoders
// (FLAC) go on after a failed write and answer success.
//
// The disk is asked to start on the bytes written so far every few
// megabytes, so that the fsync before the rename waits for little more than
// the last stretch; a thread of the writer's own asks it, so that the
// encoder never waits for the file system's block allocation. The thread
// ends, its requests done, when the FileIo goes.
struct WriteBehind {
    pthread_t thread{};
    bool running = false;
    bool stop = false;
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
    int fd = -1;
    sf_count_t asked = 0;  // the disk is to write the bytes before this
    sf_count_t done = 0;   // and has been asked for those before this
};

struct FileIo {
    int fd = -1;
    int error = 0;             // the first write's errno that failed, or 0
    sf_count_t position = 0;   // where libsndfile reads or writes next
    sf_count_t flushedTo = 0;  // the bytes before this are handed to the write-behind
    WriteBehind behind;

    FileIo() = default;
    FileIo(const FileIo&) = delete;
    FileIo& operator=(const FileIo&) = delete;
    ~FileIo();
};

// The writer stays where it was opened: libsndfile holds its target's
// address. Its file closes before its descriptor.
struct SoundWriter {
    FileDescriptor descriptor;  // the file written (all but SD2, written by its name)
    FileIo target;
    SoundFile file;
    SF_INFO info{};
    const WriteOptions* options = nullptr;
    MarkerOptions atOpen;  // their records, read back at the close
    AlacTally alac;  // the packets written, where libsndfile's ALAC close can overrun
    AlacHistory alacHistory;
};

// Whether a block-by-block writer sets the field through libsndfile before
// the first frame: the channel map and the PEAK chunk, which libsndfile
// writes with the samples.
bool marker_set_at_open(MarkerField field);
Status open_sound_writer(const WriteRequest& request, SoundWriter* writer, WriteReport* report);

// libsndfile's settings for every write of samples: doubles on the
// normalised scale, clipping, integers scaled into float files.
void set_sample_scaling(SNDFILE* handle);

// Writes the matrix where the handle stands, each sample as the format's
// coder takes it (codec_rules.h); *written counts the frames libsndfile
// took. Done, NoMemory, or WriteFailed (reason says why).
Status write_sample_block(SNDFILE* handle, int format, const SampleMatrix& samples, sf_count_t* written,
                          Reason* reason);

// Writes what follows the samples, closes the file, and reads it back by
// the name readBack: at least `frames` frames, every text as given. Done,
// OptionRefused, TextNotStored, WriteFailed (reason says why, the file
// system's own reason first); the file is closed whatever the answer.
Status close_sound_writer(SoundWriter& writer, const char* readBack, sf_count_t frames, WriteReport* report);
