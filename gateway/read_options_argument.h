#pragma once
// The options struct of the commands that read a file (sfread, sfinfo): the
// layout of a headerless file, fetched field by field in the order they were
// made, each checked for its type, then its size, then its value, and then
// the whole layout; all before the file is opened. The reports are worded here.

#include "sound/read_options.h"

// Argument `position`, into *layout. *raw is false when the struct gives no
// field (the file is then read by its own header). False once a failure has
// been reported.
bool fetch_read_options(const char* command, int position, RawLayout* layout, bool* raw);

// A file given a raw layout that has a header of its own, in the format of
// that code.
void report_own_header(const char* command, int position, const char* fileName, int format);
