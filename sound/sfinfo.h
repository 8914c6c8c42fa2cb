#pragma once
// What sfinfo shares with its handle form (sfopen.cpp).

#include <sndfile.h>

#include "sound/reader.h"

// Where a handle stands, for the fields sfinfo adds for one.
struct HandlePlace {
    double position;   // the 1-based frame the next read or write starts at
    const char* mode;  // its mode's name
};

// Output 1: sfinfo's struct of the record, its markers read from the open
// file, with the handle's place when one is given; hands the outputs back,
// or reports why it could not.
int output_sound_info(const char* commandName, const SoundDescription& sound, SNDFILE* file, const HandlePlace* place);
