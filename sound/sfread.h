#pragma once
// What sfread shares with its handle form and the other handle commands.

#include <sndfile.h>

#include <cstddef>

// A frame number as the reports show it: whole numbers in full, others as
// Scilab shows them.
void show_frame_number(double number, char* shown, std::size_t size);

// Outputs 2 and 3 when asked for: the rate and the format name. False once
// a failure has been reported.
bool output_rate_and_format(const char* command, const SF_INFO& info);
