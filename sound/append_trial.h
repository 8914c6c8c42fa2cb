#pragma once
// Whether libsndfile can append to a file without losing anything of it.
//
// libsndfile's read/write mode is no safe editor: on close it writes the
// header again from what it understood of it, and it writes new frames over
// whatever followed the samples. Seen on 1.2.0 and 1.2.2: an iXML chunk or an
// INFO entry it does not read after the samples is gone; a CAF file's chan
// and info chunks are dropped and its samples moved behind a new header; an
// RF64 file whose fmt chunk is shorter than its own, and an AU file with an
// annotation, get a header that covers their first samples; an SDS file
// loses every frame. None of this is reported. So the append is first made
// on a view of the file that keeps libsndfile's writes in memory, and what
// it would leave is compared with the file, chunk by chunk: the file itself
// is touched only when nothing would be lost.

#include <sndfile.h>

#include <cstddef>

#include "base/owned.h"
#include "base/status.h"
#include "metadata/metadata_keys.h"

// The containers whose chunks the trial can compare, so the only ones
// appended to.
struct AppendableRow {
    const char* name;  // as format names give it
    int major;
};
inline constexpr AppendableRow APPENDABLE_CONTAINERS[] = {
    { "wav", SF_FORMAT_WAV },   { "wavx", SF_FORMAT_WAVEX }, { "rf64", SF_FORMAT_RF64 }, { "w64", SF_FORMAT_W64 },
    { "aiff", SF_FORMAT_AIFF }, { "caf", SF_FORMAT_CAF },    { "au", SF_FORMAT_AU },
};

bool container_takes_appends(int format);

// A file's texts, by slot, as libsndfile reads them.
struct FileTexts {
    HeapText bySlot[METADATA_SLOT_COUNT + 1];
    bool any() const;
};
// False when memory runs out.
bool read_file_texts(SNDFILE* handle, FileTexts* texts);

struct AppendPlan {
    // libsndfile drops the texts unless they are set again on the open file
    // (CAF): it then writes them after the samples.
    bool setTextsAgain = false;
    // What follows the samples (texts, peaks), which the frames appended
    // overwrite until libsndfile writes it again at the close.
    sf_count_t bytesAfterSamples = 0;
};

// Whether the header is written anew after a block: only once the frames
// appended outweigh what followed the samples. Before that, libsndfile
// counts the bytes left of it as frames in an RF64 file (1.2.0 and 1.2.2;
// no upstream report is known), and the count it writes at the close stays
// wrong.
bool append_keeps_header_current(const SF_INFO& info, sf_count_t appendedFrames, sf_count_t bytesAfterSamples);

// Tries the append on the file open read-only as `fd` (a frame, then as
// many as overwrite what follows the samples), whose
// libsndfile open gave `info` and `texts`. Done with the plan; Refused when
// libsndfile refuses the append or would lose or move anything (reason says
// what); NoMemory. Nothing is written to the file.
Status try_append(int fd, const SF_INFO& info, const FileTexts& texts, AppendPlan* plan, Reason* reason);

// The file as libsndfile left it after a real append, open for reading as
// `reading` with `info`: it counts expectedFrames and holds the texts it held.
// Done, or Refused (reason says what is wrong).
Status check_appended(SNDFILE* reading, const SF_INFO& info, sf_count_t expectedFrames, const FileTexts& texts,
                      Reason* reason);
