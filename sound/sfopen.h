#pragma once
// What the handle commands share: the open stream of a handle argument and
// the reports of its misuse.

#include "sound/stream.h"

// The stream of the handle at input `position`, or null once reported: a
// handle closed, copied from one since closed, or never opened.
Stream* fetch_stream(const char* command, int position);

// A handle used in a mode it was not opened in: `use` says what the call
// would have done ("read from", "write to", "move").
void report_wrong_mode(const char* command, int position, const Stream& stream, const char* use);
