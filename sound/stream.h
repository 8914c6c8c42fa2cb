#pragma once
// A sound file kept open across command calls: read block by block from a
// position the user moves, or written block by block at its end, with no
// host call. The blocks read are exactly the rows of the whole read of the
// same frames, whatever their sizes and the seeks between them.

#include <sndfile.h>
#include <sys/types.h>

#include <cstddef>

#include "base/status.h"
#include "sound/reader.h"
#include "sound/write_options.h"
#include "sound/writer.h"

enum class StreamMode { Read, Write, Append };

struct StreamModeRow {
    const char* name;  // as sfopen takes it
    StreamMode mode;
    const char* purpose;  // as the reports say it: "open for ..."
};
inline constexpr StreamModeRow STREAM_MODES[] = {
    { "r", StreamMode::Read, "reading" },
    { "w", StreamMode::Write, "writing" },
    { "a", StreamMode::Append, "appending" },
};

const StreamModeRow& stream_mode_row(StreamMode mode);

struct Stream;

// Each open answers Done with a new stream, which close_stream frees.
// Reading, as a headerless file of the layout when raw is not null (the
// stream keeps a copy): OpenFailed (reason says why), HasHeader (*ownFormat
// the format of the header the file has), NoMemory.
Status open_read_stream(const char* path, const RawLayout* raw, Stream** stream, Reason* reason, int* ownFormat);

// Creating the file at request.path, or replacing it at once, with the
// channels request.samples.columns: every judgement of write_sound before
// the file is touched, with the same statuses and report (writer.h); a name
// that is no regular file is OpenFailed. The marker fields that the writer
// does not set at the open are kept (copied) for the close.
Status open_write_stream(const WriteRequest& request, Stream** stream, WriteReport* report);

// Appending to the file in its own format: OpenFailed, Refused when
// sonatil or libsndfile cannot append to it without a loss (reason says
// why; the file is unchanged), NoMemory.
Status open_append_stream(const char* path, Stream** stream, Reason* reason);

// Closes the file and frees the stream. For a written file, what libsndfile
// writes after the samples goes in and the file is read back: Done, or
// WriteFailed (reason says what went wrong). Then the marker fields kept
// for the close are stored (store_marker_fields): MarkerRefused when one is
// not, the reason naming the field and why ("Field cues: frame 9001 is past
// the last frame 9000"), or NotEdited when the name no longer names the
// file written (the reason names the fields); the file keeps every frame.
Status close_stream(Stream* stream, Reason* reason);

struct StreamState {
    StreamMode mode;
    const char* path;     // as the stream was opened with
    SF_INFO info;         // frames: the file's, or those written so far
    sf_count_t position;  // the frame the next read or write starts at, from 0
    bool lengthKnown;     // whether info.frames can be trusted as the file's end
};
StreamState stream_state(const Stream& stream);

// libsndfile's handle, for the texts it holds.
SNDFILE* stream_file(const Stream& stream);


// How the host makes the matrix of a read: false once it has reported why
// it could not.
struct MatrixRequest {
    bool (*make)(void* context, int rows, int columns, SampleType type, void** matrix);
    void* context;
};

// The next `wanted` frames (all that remain when negative) into a matrix the
// request makes, of as many rows as the file holds from the position on;
// the position moves past them. Done (*rows set), NoMemory (also when the
// host could not make the matrix), TooManyElements (*rows: the frames that
// would be read; nothing read, the position unchanged), OpenFailed (a file
// read again from its start could not be opened again).
Status read_stream(Stream& stream, sf_count_t wanted, SampleType type, const MatrixRequest& request,
                   sf_count_t* rows);

// Moves the position to the 1-based frame number; one past the last frame is
// the end. NotWhole, BelowOne, PastTheEnd with the position unchanged.
Status seek_stream(Stream& stream, double frame);

// Appends the rows of the matrix (its columns the file's channels). Done;
// PastTheSizeLimit when they would take a file whose sizes are 32-bit past
// 4 GiB (nothing written); AlacOverrun when libsndfile could no longer
// close the file safely after them (alac_guard.h; nothing written, the file
// closes as before); NoMemory; WriteFailed (reason says why; the
// frames libsndfile took count).
Status write_stream(Stream& stream, const SampleMatrix& samples, Reason* reason);
