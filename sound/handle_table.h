#pragma once
// The streams the process holds open, each known to Scilab by a number that
// no other stream of this process ever gets: a handle copied before its
// file was closed, or kept across an unload of the toolbox, finds nothing.
// Scilab calls the commands from its one interpreter thread. Whatever is
// still open when the library is unloaded, or the process exits, is closed.

#include "base/status.h"
#include "sound/stream.h"

inline constexpr int MOST_OPEN_HANDLES = 256;

// Whether another stream may be taken.
bool handle_table_full();

// Takes the stream into the table under a new number: Done, or
// TooManyHandles (the stream is not taken).
Status add_handle(Stream* stream, double* id);

// The stream of a number, or null when it was closed or never opened.
Stream* find_handle(double id);

// Takes the stream out of the table and closes it (close_stream).
Status close_handle(double id, Reason* reason);

// Closes every stream, also after one fails: Done, or the first failure
// with its reason, the path of its file (valid until the next call) and the
// frames it holds.
Status close_every_handle(Reason* reason, const char** failedPath, sf_count_t* failedFrames = nullptr);

int open_handle_count();

// Whether a stream of this process writes to the file of this name (a
// write or append handle): sfsetstring must not edit it meanwhile. False
// when the name names no file.
bool file_has_open_write_handle(const char* path);
