#pragma once
// Writing a column-major frames-by-channels matrix to a new sound file, with
// no host call.

#include <sndfile.h>

#include <cstddef>

#include "gateway/status.h"

// A rate the file can take: a number whose truncation toward zero is a 32-bit
// signed int of at least 1. Done or RateBelowOne with *truncated set;
// RateNotInt (NaN, infinite, or truncated outside the 32-bit range) without.
Status judge_rate(double rate, int* truncated);

// The value the bad-rate report shows for a rate without a 32-bit truncation.
void show_rate(double rate, char* shown, std::size_t size);

// True when libsndfile would open a file of this format, rate and channel
// count for writing; tried on a sink that keeps nothing.
bool libsndfile_accepts(const SF_INFO& info);

// Creates the file and writes rows frames of info.channels columns. Done;
// OpenFailed (nothing was created or emptied when libsndfile refuses the
// combination); NoMemory; WriteFailed (the partly written file stays). reason
// says why for the two failures.
Status write_sound_file(const char* path, SF_INFO* info, const double* samples, int rows, Reason* reason);
