#pragma once
// Reading a sound file, or a run of its frames, into a column-major
// frames-by-channels matrix, with no host call: every read path can be
// tested without Scilab, and runs of a large file are read by several
// threads, each through its own handle.
//
// A command makes one call: read_sound (sfread) or describe_sound (sfinfo).
// The pieces below them stay callable on their own, for reads through a
// reader that stays open.

#include <sndfile.h>

#include <cstddef>
#include <iterator>

#include "base/owned.h"
#include "base/status.h"
#include "metadata/metadata_keys.h"
#include "sndfile/open_for_reading.h"

enum class SampleType {
    Double,  // libsndfile's normalised scale: full scale is -1 to 1
    Int16,   // libsndfile's 16-bit integer scale (sf_readf_short); fractions scaled by 2^15
    Int32,   // libsndfile's 32-bit integer scale (sf_readf_int); fractions scaled by 2^31
};

// The names users give the types, as sfread's third argument.
struct SampleTypeRow {
    const char* name;
    SampleType type;
};
inline constexpr SampleTypeRow SAMPLE_TYPES[] = {
    { "double", SampleType::Double },
    { "int16", SampleType::Int16 },
    { "int32", SampleType::Int32 },
};

std::size_t sample_bytes(SampleType type);

// What a read opens: the file's name as the file system takes it, and for
// a headerless file its layout (the caller's, for as long as the read).
struct SoundSource {
    const char* path = nullptr;
    const RawLayout* raw = nullptr;
};

// The host's side of a read: makes the output matrix of rows by columns
// elements of the type (no storage when it has no elements), or reports the
// host's refusal and answers false.
struct MatrixMaker {
    bool (*make)(void* context, int rows, int columns, SampleType type, void** matrix) = nullptr;
    void* context = nullptr;
};

// A read as the user asks for it.
struct SoundRequest {
    SoundSource source;
    const double* frameNumbers = nullptr;  // the range in users' frame numbers (see frame_range_of)
    int frameNumberCount = 0;
    SampleType type = SampleType::Double;
    MatrixMaker matrix;
};

// What a command needs of a read for its other outputs and its messages.
struct SoundReadResult {
    SF_INFO info{};          // as libsndfile announced it, once the file is open; HasHeader: its format
    sf_count_t frames = -1;  // the file's frames as the messages name them; -1: not known
    OpenReason reason;       // OpenFailed
    double offending = 0;    // NotWhole, BelowOne, Reversed, PastTheEnd: the number at fault
    sf_count_t rows = 0;     // TooManyRows, TooManyElements: the rows the matrix would need,
    bool rowsAtLeast = false;  // or at least, for a count the file could not fill
};

// The most elements (and rows) a host matrix has: the host counts them in a
// 32-bit signed int, whatever the type.
constexpr sf_count_t MATRIX_ELEMENTS_MAX = 2147483647;

// sfread's core: opens the file, picks the range, has the matrix made and
// fills it; everything it opened is closed when it returns. A file whose
// length libsndfile cannot tell is read as far as it delivers, and a range
// of it that ends past its last frame is PastTheEnd, its frames counted.
// Done, OpenFailed, HasHeader (a raw layout for a file with a header), NotWhole, BelowOne, Reversed, PastTheEnd, TooManyRows,
// TooManyElements, NoMemory, or HostRefused (the maker has reported it).
Status read_sound(const SoundRequest& request, SoundReadResult* result);

// sfinfo's record of a file, read without a sample. The texts belong to the
// file it holds open, and last as long as the record.
struct SoundDescription {
    double frames = 0;    // NaN when libsndfile cannot tell the length
    double duration = 0;  // seconds; NaN likewise
    double rate = 0;
    double channels = 0;
    double sections = 0;
    bool seekable = false;
    int format = 0;                                       // libsndfile's format code (also for HasHeader)
    const char* texts[std::size(METADATA_KEYS)] = {};    // by row of METADATA_KEYS; null or empty: none
    SoundFile file;
};

// Done, HasHeader, or OpenFailed (reason says why).
Status describe_sound(const SoundSource& source, SoundDescription* description, OpenReason* reason);

// The record of a file held open elsewhere (a handle's), of what `info`
// says of it; description->file stays empty, the texts are the handle's.
void describe_open_file(SNDFILE* file, const SF_INFO& info, SoundDescription* description);

struct SoundReader {
    const RawLayout* raw = nullptr;  // the caller's, for the handles of other threads
    SoundFile file;
    FileDescriptor kept;  // the file that `file` reads (see open_for_reading), for the handles of other threads
    SF_INFO info{};
    sf_count_t fileBytes = 0;
    bool countTrusted = false;  // frame_count_is_plausible, judged once at the open
};

// Frames first to first + count - 1, counted from 0.
struct FrameRange {
    sf_count_t first = 0;
    sf_count_t count = 0;
};

// The range that users' frame numbers pick, counted from 1 and inclusive:
// none for the whole file, n for frames 1 to n, n1 and n2 for frames n1 to
// n2; a last number of +Inf is the file's last frame. Done; NotWhole,
// BelowOne, Reversed or PastTheEnd with *offending set to the number at fault.
Status frame_range_of(const double* numbers, int count, sf_count_t frames, FrameRange* range, double* offending);

// Opens the file and judges its frame count. Done, HasHeader (reader->info.format
// is the file's own), or OpenFailed (reason says why).
Status open_sound_reader(const SoundSource& source, SoundReader* reader, OpenReason* reason);

// The bytes of one sample as the file holds it, or 0 where a codec packs
// them (FLAC, Ogg and MP3 compress even their PCM subtypes).
int bytes_per_sample(int format);

// libsndfile announces SF_COUNT_MAX frames for a file whose length it cannot tell.
bool frame_count_is_unknown(const SF_INFO& info);

// A run of a threaded read is at least this many frames: below it, opening
// another handle costs more than the reading it takes over.
constexpr sf_count_t RUN_FRAMES_MIN = sf_count_t{ 1 } << 17;

// Whether the announced frame count is one the file can fill: for samples
// of a fixed size, what its bytes can hold; for compressed ones, a matrix of
// at most FILL_RATIO times the file's size, or of MATRIX_BYTES_TRUSTED. A
// few bytes can announce billions of frames, and a matrix made at that size
// would take the host's memory.
constexpr sf_count_t FILL_RATIO = 1024;
constexpr sf_count_t MATRIX_BYTES_TRUSTED = sf_count_t{ 256 } << 20;
bool frame_count_is_plausible(const SoundReader& reader);

// Whether libsndfile's seeks land exactly on the asked frame in this format;
// where they may not, a range is read from the start and the frames before
// it are dropped.
bool seeks_exactly(int format);

// Reads the range into the matrix of range.count rows and info.channels
// columns, of elements of the type's size; rows the file does not deliver
// are zeros. Large reads of trusted counts in formats that seek exactly are
// cut into runs read by several threads. Done or NoMemory.
Status read_frames(SoundReader& reader, FrameRange range, SampleType type, void* matrix);

// read_frames with the number of threads given: the range is cut into that
// many runs whatever its size. For tests that compare it with one thread.
Status read_frames_on_threads(SoundReader& reader, FrameRange range, SampleType type, void* matrix, int threads);

// Reads up to `count` frames from where the handle stands into the rows
// firstRow onwards of a matrix of matrixRows rows and info.channels columns,
// as read_frames converts them, never asking libsndfile for a frame past
// them: the handle then stands just after the last frame stored, so that the
// next read continues there. Returns the frames stored (fewer at the end of
// the file), or -1 when memory runs out.
sf_count_t read_frames_here(SNDFILE* handle, const SF_INFO& info, SampleType type, sf_count_t count, void* matrix,
                            sf_count_t matrixRows, sf_count_t firstRow);

// The frames of the range that the file delivers, interleaved, in memory
// that grows as they arrive: for a frame count that cannot be trusted.
struct DeliveredFrames {
    HeapBlock<unsigned char> samples;
    sf_count_t frames = 0;
    bool ended = false;         // the file ended before the range did
    sf_count_t fileFrames = -1;  // then, the frames it holds in all (-1: not known)
};
// Done or NoMemory.
Status read_delivered_frames(SoundReader& reader, FrameRange range, SampleType type, DeliveredFrames* delivered);

// The delivered frames, de-interleaved into a matrix of delivered.frames rows.
void store_delivered_frames(const DeliveredFrames& delivered, int channels, SampleType type, void* matrix);

// The threads a large read may use: OMP_NUM_THREADS when it is set to a
// positive number, else the cores this process may run on, at most
// MAX_READ_THREADS; never more than the cores.
constexpr int MAX_READ_THREADS = 8;
int read_thread_count();
