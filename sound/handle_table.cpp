/*
 * Maps the numbers given out as sound file handles to open streams, in one fixed array that the
 * functions here share. A row is free while its stream is null: add_handle fills the first free
 * one, and close_handle empties it. The table takes no lock, so calls must not overlap. Streams
 * still open when the library is unloaded are closed by a destructor function.
 */
#include "sound/handle_table.h"

#include <sys/stat.h>
#include <time.h>

#include <cstring>

#include "files/own_writers.h"

namespace {

struct HandleRow {
    double id = 0;  // 0: a free row
    Stream* stream = nullptr;
};

HandleRow rows[MOST_OPEN_HANDLES];

// Numbers go up from the microseconds of the first open, so that a library
// loaded again in the same process never hands out a number it gave before.
// Doubles hold every whole number up to 2^53 exactly: centuries of them.
double lastId = 0;

double next_id()
{
    if (lastId == 0) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        lastId = static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec / 1000);
    }
    lastId += 1;
    return lastId;
}

HandleRow* row_of(double id)
{
    for (HandleRow& row : rows) {
        // The stream is tested too, because a free row has id 0 and would otherwise match a lookup
        // of 0.
        if (row.stream != nullptr && row.id == id) {
            return &row;
        }
    }
    return nullptr;
}

// At unload and exit: what was written keeps what follows its samples.
__attribute__((destructor)) void close_handles_left_open()
{
    Reason ignored;
    const char* path = nullptr;
    close_every_handle(&ignored, &path);
}

}  // namespace

bool handle_table_full()
{
    return open_handle_count() == MOST_OPEN_HANDLES;
}

Status add_handle(Stream* stream, double* id)
{
    for (HandleRow& row : rows) {
        if (row.stream == nullptr) {
            row.stream = stream;
            row.id = next_id();
            *id = row.id;
            return Status::Done;
        }
    }
    return Status::TooManyHandles;
}

Stream* find_handle(double id)
{
    HandleRow* row = row_of(id);
    return row != nullptr ? row->stream : nullptr;
}

Status close_handle(double id, Reason* reason)
{
    HandleRow* row = row_of(id);
    if (row == nullptr) {
        // A number that is not in the table counts as closed already, so closing a handle twice is
        // no error.
        return Status::Done;
    }
    Stream* stream = row->stream;
    *row = HandleRow();
    return close_stream(stream, reason);
}

Status close_every_handle(Reason* reason, const char** failedPath, sf_count_t* failedFrames)
{
    // Static because failedPath points into it after the return; the next call that has a failure
    // overwrites it.
    static char failed[4096];
    Status first = Status::Done;
    for (HandleRow& row : rows) {
        if (row.stream == nullptr) {
            continue;
        }
        // Path and frame count are copied before the close, after which the stream is not touched
        // again.
        char path[sizeof failed] = "";
        std::strncpy(path, stream_state(*row.stream).path, sizeof path - 1);
        const sf_count_t frames = stream_state(*row.stream).info.frames;
        Reason why;
        const Status closed = close_handle(row.id, &why);
        // Only the first failure is reported, but the loop goes on to close the remaining handles.
        if (closed != Status::Done && first == Status::Done) {
            first = closed;
            *reason = why;
            std::memcpy(failed, path, sizeof failed);
            *failedPath = failed;
            if (failedFrames != nullptr) {
                *failedFrames = frames;
            }
        }
    }
    return first;
}

int open_handle_count()
{
    int count = 0;
    for (const HandleRow& row : rows) {
        count += row.stream != nullptr ? 1 : 0;
    }
    return count;
}

bool file_has_open_write_handle(const char* path)
{
    struct stat status {};
    if (path == nullptr || stat(path, &status) != 0) {
        return false;
    }
    // Device and inode identify the file, so another spelling of the path or a link to it is
    // recognised as well.
    return written_by_own_handle(status.st_dev, status.st_ino);
}
