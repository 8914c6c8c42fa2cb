#pragma once
// The marker fields written as chunks, where libsndfile writes them wrong or
// not at all: in RIFF files (WAV, WAVEX, RF64) cue points with their labels
// (cue and LIST/adtl), loops and instrument (smpl and inst), Broadcast WAV
// (bext, as given: its version and coding history untouched) and cart; in
// AIFF its markers with their names (MARK) and the instrument with its loops
// (INST). Editing a file, also the channel map (the WAVEX and RF64 channel
// mask, AIFF's CHAN, CAF's chan) and the PEAK chunk. The chunks are placed
// by the chunk editor (chunks/container.h): every other chunk keeps its bytes.

#include <vector>

#include "base/file_patch.h"
#include "base/status.h"
#include "chunks/container.h"
#include "chunks/peak.h"
#include "sound/marker_options.h"

// When the chunks are written: into the new file libsndfile wrote (sfwrite,
// where libsndfile itself writes the channel map and the PEAK chunk), or
// into an existing file (sfsetinfo).
enum class MarkerWrite { NewFile, Edit };

// Whether chunks written here hold the field in files of this format then.
bool field_in_chunks(int format, MarkerField field, MarkerWrite when);
// Whether any given field is one of those.
bool any_field_in_chunks(int format, const MarkerOptions& options, MarkerWrite when);

// What the format's chunks cannot hold of fields that check_marker_options
// took (AIFF: two loops at most, none backward, none with a count; an
// edited channel mask: positions with a bit, in the order of their bits):
// false with the field and the part at fault in problem.
bool check_chunk_fields(int format, const MarkerOptions& options, MarkerWrite when, const char** field, char* problem);

// What the chunks take from the sound, which libsndfile tells.
struct SoundTraits {
    int format = 0;
    int rate = 0;                      // smpl's sample period
    std::vector<ChannelPeak> peaks;    // a PEAK chunk's values, where one is asked
    ChunkBytes channelLayout;          // the body of AIFF's CHAN or CAF's chan, as libsndfile writes it
};

// Why a file's chunks cannot take a field as asked.
struct MarkerRefusal {
    const char* field = "";
    char problem[PROBLEM_SIZE] = "";
};

// The changes that give the container the checked fields of the options
// held in chunks at that moment (an empty one removes its chunks), as one
// patch. Done, Refused (container->fault says why), MarkerRefused (refusal
// says why), NoMemory.
Status plan_marker_chunks(Container* container, const ByteSource& source, const MarkerOptions& options,
                          MarkerWrite when, const SoundTraits& traits, FilePatch* patch, MarkerRefusal* refusal);
