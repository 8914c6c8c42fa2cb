#pragma once
// What recorders, broadcasters and samplers keep in a sound file besides its
// samples, as the fields sfinfo gives: cue points with their labels, loops,
// the instrument, ACID loop info, Broadcast WAV, the cart chunk, the channel
// map and the PEAK chunk. The RIFF kinds (WAV, WAVEX, RF64) are read from
// their chunks, since libsndfile reads some partly or not at all (labels
// after an ltxt or before the cue chunk, the inst chunk, a negative detune);
// AIFF's markers and instrument from its MARK and INST chunks (libsndfile
// reads every AIFF loop as forward); the rest through libsndfile's calls.

#include <sndfile.h>

#include "base/info_value.h"
#include "base/status.h"

// The marker fields, in sfinfo's order and always all of them: cues, loops,
// instrument, loop_info, broadcast, cart, channel_map, peak; each Empty when
// the file holds none. Frames count from 1. Done or NoMemory.
Status read_marker_fields(SNDFILE* file, InfoValue* fields);
