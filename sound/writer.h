#pragma once
// Writing a column-major frames-by-channels matrix of doubles or integers to
// a new sound file, with its texts and encoder settings, with no host call.

#include <sndfile.h>

#include <cstddef>

#include "base/status.h"
#include "sndfile/sound_file.h"
#include "sound/reader.h"
#include "sound/write_options.h"

// A rate the file can take: a number whose truncation toward zero is a 32-bit
// signed int of at least 1. Done or RateBelowOne with *truncated set;
// RateNotInt (NaN, infinite, or truncated outside the 32-bit range) without.
Status judge_rate(double rate, int* truncated);

// The value the bad-rate report shows for a rate without a 32-bit truncation.
void show_rate(double rate, char* shown, std::size_t size);

// A column-major frames-by-channels matrix of samples, on the scale of its
// type (reader.h), owned by the caller.
struct SampleMatrix {
    SampleType type = SampleType::Double;
    const void* data = nullptr;
    int rows = 0;
    int columns = 0;
};

// True when libsndfile would open a file of this format, rate and channel
// count for writing; tried on a sink that keeps nothing.
bool libsndfile_accepts(const SF_INFO& info);

// Creates the file and writes the matrix (info.channels columns) with the
// options. Every option and text is tried on a sink before the file is
// touched, so each of these leaves nothing created or emptied: OpenFailed
// (libsndfile refuses the combination; reason says why), OptionRefused
// (libsndfile refuses a setting or a text for this format), TextNotStored
// (libsndfile takes a text but would not store it as given); *field is then
// the option's field name. After the open: NoMemory, or WriteFailed (reason
// says why; the partly written file stays). Done.
Status write_sound_file(const char* path, SF_INFO* info, const SampleMatrix& samples, const WriteOptions& options,
                        Reason* reason, const char** field);

// The same write in steps, for files written block by block: the open (every
// check of write_sound_file before the file is touched, the same statuses),
// blocks of samples, and the close, which writes what must follow the
// samples. The options' texts must outlive the writer.
struct SoundWriter {
    SoundFile file;
    int format = 0;
    bool textsAfterSamples = false;
    WriteOptions options;
};
Status open_sound_writer(const char* path, SF_INFO* info, const WriteOptions& options, SoundWriter* writer,
                         Reason* reason, const char** field);

// libsndfile's settings for every write of samples: doubles on the
// normalised scale, clipping, integers scaled into float files.
void set_sample_scaling(SNDFILE* handle);

// Writes the matrix where the handle stands, saturated as the format needs;
// *written counts the frames libsndfile took. Done, NoMemory, or WriteFailed
// (reason says why).
Status write_sample_block(SNDFILE* handle, int format, const SampleMatrix& samples, sf_count_t* written,
                          Reason* reason);

// Writes what follows the samples (texts placed there) and closes the file.
// Done, or WriteFailed (reason says why); the file is closed either way.
Status close_sound_writer(SoundWriter& writer, Reason* reason);
