#pragma once
// The marker fields of a RIFF file (WAV, WAVEX, RF64) written as chunks,
// where libsndfile writes them wrong or not at all: cue points with their
// labels (cue and LIST/adtl), loops and instrument (smpl and inst), Broadcast
// WAV (bext, as given: its version and coding history untouched) and cart.
// The chunks are placed by the chunk editor (chunks/container.h): every other
// chunk keeps its bytes and its place.

#include "base/file_patch.h"
#include "base/status.h"
#include "chunks/container.h"
#include "sound/marker_options.h"

// Whether a format's file is a RIFF file whose marker chunks are written here.
bool markers_in_chunks(int format);

// The changes that give the container the checked fields of the options
// (an empty one removes its chunks), as one patch. `rate` gives smpl's
// sample period. Done, Refused (container->fault says why), NoMemory.
Status plan_marker_chunks(Container* container, const ByteSource& source, const MarkerOptions& options, int rate,
                          FilePatch* patch);
