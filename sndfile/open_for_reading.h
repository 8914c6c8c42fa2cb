#pragma once
// Every read-only open of a user's file goes through here, so that what a
// file must pass before libsndfile parses it is decided in one place: it is
// a regular file (a FIFO would wait for a writer for good, a device be acted
// on), opened once, and libsndfile reads the very file that was checked.

#include <sndfile.h>
#include <sys/stat.h>

#include <cstddef>

#include "base/status.h"
#include "sndfile/sound_file.h"

using OpenReason = Reason;

// Done for a regular file; else OpenFailed, and the reason says what the
// file is ("A FIFO (named pipe), not a regular file.").
Status check_regular_file(const struct stat& status, Reason* reason);

// The file opened read-only, with info zeroed first and then filled by
// libsndfile; null with the reason when it cannot be read. kept, when given,
// receives our descriptor of the file the handle reads, for more handles on
// it; it stays closed when libsndfile had to open the file by its name
// (formats it knows by the name's extension or by a resource fork beside
// the file, or a system without /proc).
SoundFile open_for_reading(const char* path, SF_INFO* info, OpenReason* reason, FileDescriptor* kept = nullptr);

// What a headerless file holds, as the user tells it: libsndfile finds
// nothing of it in the file.
struct RawLayout {
    int format = 0;         // SF_FORMAT_RAW, a subtype and an endianness
    int samplerate = 0;
    int channels = 0;
    sf_count_t offset = 0;  // bytes before the first frame
    int sampleBytes = 0;    // of one sample of the subtype; 0 where a codec packs them (no offset then)
};

// The SF_INFO that a raw open hands libsndfile.
SF_INFO raw_info_of(const RawLayout& layout);

// The file opened read-only as a headerless file of this layout, with the
// guards of open_for_reading: info as libsndfile fills it, with the frames
// that follow the offset. A file that libsndfile knows by a header of its
// own is not opened: null, with *ownFormat its format code (0 on every other
// path). Null with the reason when it cannot be read. kept as for
// open_for_reading.
SoundFile open_raw_for_reading(const char* path, const RawLayout& layout, SF_INFO* info, OpenReason* reason,
                               int* ownFormat, FileDescriptor* kept = nullptr);

// Another handle on the file a descriptor kept by open_for_reading (or
// open_raw_for_reading, with its layout) holds, with a position of its own,
// for a read on another thread: the same file whatever its name names
// meanwhile. Null when it cannot be opened, or when libsndfile does not find
// the layout of `first` in it.
SoundFile open_another_handle(const FileDescriptor& kept, const SF_INFO& first, const RawLayout* raw = nullptr);
