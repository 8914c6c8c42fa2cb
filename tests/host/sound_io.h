#pragma once
// libsndfile's frame reads and writes as the sound commands make them, seen
// through the linker's --wrap: each call's size is recorded, and a test can
// make a file deliver fewer or more frames than it announces, make a write
// fall short, or make libsndfile report an error after the last block.

#include <sndfile.h>

#include <string>
#include <vector>

namespace sound_io {

struct Plan {
    // sf_readf_double
    std::vector<sf_count_t> readRequests;  // frames asked for, one entry a call
    std::vector<sf_count_t> readResults;   // frames delivered
    sf_count_t deliverAtMost = -1;         // frames the file delivers in all; -1: as libsndfile reads them
    sf_count_t extraFrames = 0;            // frames delivered after libsndfile's own, beyond the announced count
    double extraValue = 0.75;              // the samples of those frames
    int overclaimingCall = 0;              // this 1-based call claims one frame more than was asked for

    // sf_writef_double, sf_writef_short, sf_writef_int
    std::vector<sf_count_t> writeRequests;
    std::vector<sf_count_t> writeResults;
    std::vector<double> firstSamples;      // the first sample handed over in each call
    int shortWriteCall = 0;                // this 1-based call writes one frame fewer than asked
    bool errorAfterWrites = false;         // sf_error reports an error once a write was made

    // What sf_strerror(handle) says while an error is simulated.
    std::string simulatedReason = "Simulated write failure.";
};

extern Plan plan;

void reset();

}  // namespace sound_io
