#include "sound/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "files/own_writers.h"
#include "formats/format_names.h"
#include "sndfile/open_for_reading.h"
#include "sound/append_trial.h"
#include "sound/block_frames.h"
#include "sound/codec_rules.h"
#include "sound/info_store.h"

namespace {

// Containers whose header libsndfile can write again in the middle of a
// write, so that after each block the file on disk counts every frame in
// it: a process killed between blocks leaves a whole file. Others (FLAC,
// Ogg, MP3) write their headers once, and SFC_UPDATE_HEADER_NOW would start
// their encoders again.
constexpr int HEADERS_KEPT_CURRENT[] = {
    SF_FORMAT_WAV, SF_FORMAT_WAVEX, SF_FORMAT_RF64, SF_FORMAT_W64, SF_FORMAT_AIFF, SF_FORMAT_CAF, SF_FORMAT_AU,
};

// Encoders that write nothing before their first block: a file closed
// without a frame would be empty and unreadable, so their header is written
// on the way out. (Opus and SD2 files without frames libsndfile cannot read
// back at all: such a close is reported.)
constexpr int HEADERS_AT_FIRST_BLOCK[] = { SF_FORMAT_FLAC, SF_FORMAT_MPEG };

template <std::size_t N>
bool major_in(const int (&majors)[N], int format)
{
    return std::find(std::begin(majors), std::end(majors), format & SF_FORMAT_TYPEMASK) != std::end(majors);
}

// The frames of the last read, kept so that a seek back into them
// (overlapping blocks) decodes no frame twice: always where libsndfile's
// seek is not exact, since a frame behind the position is otherwise decoded
// from the start; for other codecs (FLAC, ADPCM, ALAC) once a read has begun
// inside the one before it. PCM is read again from the page cache, at the
// cost of the copy that keeping it would take. At most HELD_BYTES_MOST of
// the last frames.
constexpr std::size_t HELD_BYTES_MOST = std::size_t{ 256 } << 20;

struct HeldFrames {
    HeapBlock<unsigned char> matrix;  // column-major, `rows` rows of which `count` are held
    std::size_t bytes = 0;
    SampleType type = SampleType::Double;
    sf_count_t first = 0;
    sf_count_t count = 0;
};

}  // namespace

struct Stream {
    StreamMode mode = StreamMode::Read;
    HeapText path;
    sf_count_t position = 0;

    // Writing and appending: our descriptor of the file written, for its
    // identity and size, and its name under /proc, by which libsndfile opens
    // that very file again whatever its own name names meanwhile.
    FileDescriptor descriptor;
    char descriptorPath[40] = "";
    dev_t device = 0;
    ino_t inode = 0;
    bool ownWriterNoted = false;  // files/own_writers.h counts it

    // Reading.
    RawLayout raw;              // a headerless file's, when reader.raw points here
    SoundReader reader;
    bool lengthKnown = false;
    bool seeksFail = false;     // libsndfile refused a seek once: decode instead
    bool overlaps = false;      // a read began inside the one before it
    sf_count_t lastFirst = 0;   // the frames of the last read
    sf_count_t lastCount = 0;
    sf_count_t decoded = 0;     // where libsndfile stands: frames delivered since the start
    HeldFrames held;

    // Writing and appending.
    SF_INFO info{};
    SoundWriter writer;
    WriteOptions options;       // the writer's, with copies of the texts
    FileTexts givenTexts;
    SoundFile appending;
    FileTexts texts;            // the texts the file held before the append
    sf_count_t framesBefore = 0;
    sf_count_t bytesAfterSamples = 0;
    MarkerOptions afterClose;   // the marker fields stored once the file is closed
    // A coder in pairs (coded_in_pairs, mono only): the last frame of an
    // odd block, held back for the next block or the close.
    bool framePending = false;
    SampleType pendingType = SampleType::Double;
    unsigned char pendingFrame[sizeof(double)] = {};
};

namespace {

void set_reason(Reason* reason, const char* text)
{
    std::snprintf(reason->text, sizeof reason->text, "%s", text);
}

// Streams live in the library's own heap, as every block of a command does.
Stream* new_stream(StreamMode mode, const char* path)
{
    void* storage = std::calloc(1, sizeof(Stream));
    if (storage == nullptr) {
        return nullptr;
    }
    Stream* stream = new (storage) Stream;
    stream->mode = mode;
    stream->path.reset(strdup(path));
    if (!stream->path) {
        stream->~Stream();
        std::free(storage);
        return nullptr;
    }
    return stream;
}

void free_stream(Stream* stream)
{
    if (stream != nullptr) {
        if (stream->ownWriterNoted) {
            forget_own_writer(stream->device, stream->inode);
        }
        stream->~Stream();
        std::free(stream);
    }
}

std::uint64_t bytes_of(int fd)
{
    struct stat status {};
    return fstat(fd, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

// Takes the descriptor of the file written as the stream's own. False with
// the system's reason when it names no file.
bool take_descriptor(Stream* stream, FileDescriptor descriptor, Reason* reason)
{
    struct stat status {};
    if (descriptor.fd < 0 || fstat(descriptor.fd, &status) != 0) {
        set_system_reason(reason, descriptor.fd < 0 ? EBADF : errno);
        return false;
    }
    stream->descriptor = std::move(descriptor);
    stream->device = status.st_dev;
    stream->inode = status.st_ino;
    stream->ownWriterNoted = note_own_writer(status.st_dev, status.st_ino);
    if (!stream->ownWriterNoted) {
        set_system_reason(reason, EMFILE);
        return false;
    }
    std::snprintf(stream->descriptorPath, sizeof stream->descriptorPath, "/proc/self/fd/%d", stream->descriptor.fd);
    return true;
}

// The name libsndfile reads the written file back by: the descriptor's,
// but for SD2, whose resource fork lies beside the file under a name made
// from the file's own.
const char* read_back_name(const Stream& stream)
{
    const bool byName = (stream.info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_SD2;
    return byName ? stream.path.get() : stream.descriptorPath;
}

// ---- Reading ----------------------------------------------------------------

// Reads and drops `count` frames where libsndfile stands; the frames dropped.
sf_count_t skip_frames(Stream& stream, sf_count_t count)
{
    const std::size_t channels = static_cast<std::size_t>(stream.reader.info.channels);
    HeapBlock<float> block(static_cast<float*>(std::malloc(BLOCK_FRAMES * channels * sizeof(float))));
    if (!block) {
        return -1;
    }
    sf_count_t skipped = 0;
    while (skipped < count) {
        const sf_count_t asked = std::min<sf_count_t>(BLOCK_FRAMES, count - skipped);
        const sf_count_t got = sf_readf_float(stream.reader.file.get(), block.get(), asked);
        if (got <= 0 || got > asked) {
            break;
        }
        skipped += got;
    }
    return skipped;
}

// libsndfile back at the first frame, through a new handle on the same file:
// its frames are then those of a whole read. A seek to the start is no such
// restart: after an MPEG-2 file (16 kHz) has been decoded, libsndfile's MPEG
// decoder gives other samples from its start, one unit in the last places
// of a float (seen in 1.2.0; no upstream report is known).
Status restart(Stream& stream)
{
    const SF_INFO& was = stream.reader.info;
    SoundFile fresh = open_another_handle(stream.reader.kept, was, stream.reader.raw);
    if (!fresh && stream.reader.kept.fd < 0) {
        // Opened by its name (SD2, formats known by their extension): by
        // that name again, if it still holds the same layout.
        SF_INFO info{};
        OpenReason ignored;
        int ownFormat = 0;
        const RawLayout* raw = stream.reader.raw;
        fresh = raw != nullptr ? open_raw_for_reading(stream.path.get(), *raw, &info, &ignored, &ownFormat)
                               : open_for_reading(stream.path.get(), &info, &ignored);
        if (fresh && (info.channels != was.channels || info.format != was.format || info.frames != was.frames)) {
            fresh.reset();
        }
    }
    if (!fresh) {
        stream.decoded = -1;  // where the old handle stands is no longer known
        return Status::OpenFailed;
    }
    sf_command(fresh.get(), SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    stream.reader.file = std::move(fresh);
    stream.decoded = 0;
    return Status::Done;
}

// Whether libsndfile lands exactly where it is asked to seek.
bool seeks_in(const Stream& stream)
{
    const SF_INFO& info = stream.reader.info;
    return info.seekable && seeks_exactly(info.format) && !stream.seeksFail && !frame_count_is_unknown(info);
}

// libsndfile brought to the frame `target`: a seek where it lands exactly,
// else decoding forward, from the start when the frame lies behind. False
// when the file ends before the frame, or cannot be read again.
Status reach(Stream& stream, sf_count_t target, bool* there)
{
    *there = true;
    if (target == stream.decoded) {
        return Status::Done;
    }
    // libsndfile 1.2.0 cannot seek in a FLAC file whose length it cannot
    // tell, not even to its start (see frames_to_drop in reader.cpp).
    if (seeks_in(stream)) {
        if (sf_seek(stream.reader.file.get(), target, SEEK_SET) == target) {
            stream.decoded = target;
            return Status::Done;
        }
        // A codec that cannot seek (GSM 6.10, G.72x, NMS ADPCM) is decoded
        // from the start from now on; where it stands after the refusal is
        // not known.
        stream.seeksFail = true;
        stream.decoded = -1;
    }
    if (target < stream.decoded || stream.decoded < 0) {
        const Status restarted = restart(stream);
        if (restarted != Status::Done) {
            *there = false;
            return restarted;
        }
    }
    const sf_count_t skipped = skip_frames(stream, target - stream.decoded);
    if (skipped < 0) {
        return Status::NoMemory;
    }
    stream.decoded += skipped;
    *there = stream.decoded == target;
    return Status::Done;
}

// Copies `rows` rows of one column-major matrix into another.
void copy_rows(const unsigned char* from, std::size_t fromRows, std::size_t fromRow, unsigned char* to,
               std::size_t toRows, std::size_t toRow, std::size_t rows, std::size_t channels, std::size_t bytes)
{
    if (rows == 0) {
        return;
    }
    for (std::size_t c = 0; c < channels; ++c) {
        std::memcpy(to + (c * toRows + toRow) * bytes, from + (c * fromRows + fromRow) * bytes, rows * bytes);
    }
}

// Keeps the last of the frames just read into the matrix from the position.
void hold(Stream& stream, SampleType type, const void* matrix, std::size_t rows, std::size_t stored)
{
    const std::size_t channels = static_cast<std::size_t>(stream.reader.info.channels);
    const std::size_t element = sample_bytes(type);
    const std::size_t keep = std::min(stored, HELD_BYTES_MOST / (channels * element));
    HeldFrames& held = stream.held;
    held.count = 0;
    const std::size_t bytes = keep * channels * element;
    if (bytes > held.bytes) {
        held.matrix.reset(static_cast<unsigned char*>(std::malloc(bytes)));
        held.bytes = held.matrix ? bytes : 0;
        if (!held.matrix) {
            return;  // nothing held: a seek back decodes again
        }
    }
    copy_rows(static_cast<const unsigned char*>(matrix), rows, stored - keep, held.matrix.get(), keep, 0, keep,
              channels, element);
    held.type = type;
    held.first = stream.position + static_cast<sf_count_t>(stored - keep);
    held.count = static_cast<sf_count_t>(keep);
}

bool holds_frames(const Stream& stream)
{
    return !seeks_in(stream) || (stream.overlaps && bytes_per_sample(stream.reader.info.format) == 0);
}

// The rest of the matrix's rows from the file, for a codec that libsndfile
// reads two frames at a time (coded_in_pairs): libsndfile is brought to the
// even frame at or before the first row wanted and reads an even number of
// frames into a matrix of its own, from which the rows wanted are copied.
Status fill_in_pairs(Stream& stream, SampleType type, void* matrix, sf_count_t rows, sf_count_t* stored)
{
    const sf_count_t start = stream.position + *stored;
    const sf_count_t even = start & ~sf_count_t{ 1 };
    const sf_count_t count = ((stream.position + rows - even) + 1) & ~sf_count_t{ 1 };
    const std::size_t channels = static_cast<std::size_t>(stream.reader.info.channels);
    const std::size_t element = sample_bytes(type);
    HeapBlock<unsigned char> pairs(
        static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(count) * channels * element)));
    if (!pairs) {
        return Status::NoMemory;
    }
    bool there = false;
    const Status reached = reach(stream, even, &there);
    if (reached != Status::Done || !there) {
        return reached;
    }
    const sf_count_t got =
        read_frames_here(stream.reader.file.get(), stream.reader.info, type, count, pairs.get(), count, 0);
    if (got < 0) {
        return Status::NoMemory;
    }
    stream.decoded += got;
    const sf_count_t usable = std::max<sf_count_t>(0, std::min(got - (start - even), rows - *stored));
    copy_rows(pairs.get(), static_cast<std::size_t>(count), static_cast<std::size_t>(start - even),
              static_cast<unsigned char*>(matrix), static_cast<std::size_t>(rows), static_cast<std::size_t>(*stored),
              static_cast<std::size_t>(usable), channels, element);
    *stored += usable;
    return Status::Done;
}

// Fills the rows of the matrix with the frames from the position on: first
// from the frames held, then from the file; a large block of a file that
// libsndfile seeks in exactly is read as sfread reads a range, on several
// threads. *stored: the rows filled.
Status fill(Stream& stream, SampleType type, void* matrix, sf_count_t rows, sf_count_t* stored)
{
    *stored = 0;
    HeldFrames& held = stream.held;
    const std::size_t channels = static_cast<std::size_t>(stream.reader.info.channels);
    if (stream.position > stream.lastFirst && stream.position < stream.lastFirst + stream.lastCount) {
        stream.overlaps = true;
    }
    if (held.count > 0 && held.type == type && stream.position >= held.first &&
        stream.position < held.first + held.count) {
        const sf_count_t from = stream.position - held.first;
        *stored = std::min(rows, held.count - from);
        copy_rows(held.matrix.get(), static_cast<std::size_t>(held.count), static_cast<std::size_t>(from),
                  static_cast<unsigned char*>(matrix), static_cast<std::size_t>(rows), 0,
                  static_cast<std::size_t>(*stored), channels, sample_bytes(type));
    }
    if (*stored == 0 && seeks_in(stream) && stream.lengthKnown && rows >= 2 * RUN_FRAMES_MIN) {
        // Coded samples cost their decoding: a block of them is cut into
        // more runs than one of PCM, whose reads cost little more than the
        // copy and whose extra runs would cost their handles.
        const sf_count_t run = bytes_per_sample(stream.reader.info.format) == 0 ? RUN_FRAMES_MIN / 4 : RUN_FRAMES_MIN;
        const int threads = static_cast<int>(std::min<sf_count_t>(read_thread_count(), rows / run));
        const Status read =
            read_frames_on_threads(stream.reader, FrameRange{ stream.position, rows }, type, matrix, threads);
        if (read != Status::Done) {
            return read;
        }
        stream.decoded = -1;  // the threads' first handle stands somewhere in the block
        *stored = rows;
    } else if (*stored < rows && coded_in_pairs(stream.reader.info.format)) {
        const Status read = fill_in_pairs(stream, type, matrix, rows, stored);
        if (read != Status::Done) {
            return read;
        }
    } else if (*stored < rows) {
        bool there = false;
        const Status reached = reach(stream, stream.position + *stored, &there);
        if (reached != Status::Done || !there) {
            return reached;
        }
        const sf_count_t got = read_frames_here(stream.reader.file.get(), stream.reader.info, type, rows - *stored,
                                                matrix, rows, *stored);
        if (got < 0) {
            return Status::NoMemory;
        }
        stream.decoded += got;
        *stored += got;
    }
    if (holds_frames(stream)) {
        hold(stream, type, matrix, static_cast<std::size_t>(rows), static_cast<std::size_t>(*stored));
    }
    stream.lastFirst = stream.position;
    stream.lastCount = *stored;
    return Status::Done;
}

void zero_rows_from(void* matrix, SampleType type, sf_count_t rows, int channels, sf_count_t first)
{
    const std::size_t element = sample_bytes(type);
    unsigned char* bytes = static_cast<unsigned char*>(matrix);
    for (int c = 0; c < channels; ++c) {
        std::memset(bytes + (static_cast<std::size_t>(c) * rows + first) * element, 0,
                    static_cast<std::size_t>(rows - first) * element);
    }
}

bool too_many_elements(sf_count_t rows, int channels)
{
    return channels > 0 && rows > INT_MAX / channels;
}

// The frames a file delivers, gathered in parts of PART_ROWS rows (each
// column-major) as they come, never read past the last one wanted.
constexpr sf_count_t PART_ROWS = sf_count_t{ 1 } << 16;

struct GatheredParts {
    HeapBlock<unsigned char*> parts;
    int count = 0;
    sf_count_t rows = 0;

    GatheredParts() = default;
    GatheredParts(const GatheredParts&) = delete;
    GatheredParts& operator=(const GatheredParts&) = delete;
    ~GatheredParts()
    {
        for (int i = 0; i < count; ++i) {
            std::free(parts.get()[i]);
        }
    }
};

Status gather(Stream& stream, sf_count_t most, SampleType type, GatheredParts* gathered)
{
    const std::size_t partBytes = static_cast<std::size_t>(PART_ROWS) *
                                  static_cast<std::size_t>(stream.reader.info.channels) * sample_bytes(type);
    for (;;) {
        const sf_count_t wanted = std::min(PART_ROWS, most - gathered->rows);
        if (wanted <= 0) {
            return Status::Done;
        }
        void* grown = std::realloc(gathered->parts.get(), static_cast<std::size_t>(gathered->count + 1) * sizeof(void*));
        if (grown == nullptr) {
            return Status::NoMemory;
        }
        gathered->parts.release();
        gathered->parts.reset(static_cast<unsigned char**>(grown));
        unsigned char* part = static_cast<unsigned char*>(std::malloc(partBytes));
        if (part == nullptr) {
            return Status::NoMemory;
        }
        gathered->parts.get()[gathered->count++] = part;
        const sf_count_t got =
            read_frames_here(stream.reader.file.get(), stream.reader.info, type, wanted, part, PART_ROWS, 0);
        if (got < 0) {
            return Status::NoMemory;
        }
        gathered->rows += got;
        stream.decoded += got;
        if (got < wanted) {
            return Status::Done;
        }
    }
}

// A file whose frame count cannot be trusted: what it delivers decides the
// rows, as for sfread.
Status read_delivered(Stream& stream, sf_count_t wanted, SampleType type, const MatrixRequest& request,
                      sf_count_t* rows)
{
    const int channels = stream.reader.info.channels;
    *rows = 0;
    bool there = false;
    const Status reached = reach(stream, stream.position, &there);
    if (reached != Status::Done) {
        return reached;
    }
    GatheredParts gathered;
    if (there) {
        const sf_count_t most = sf_count_t{ INT_MAX } + 1;
        const Status read = gather(stream, wanted < 0 ? most : std::min(wanted, most), type, &gathered);
        if (read != Status::Done) {
            return read;
        }
    }
    *rows = gathered.rows;
    if (too_many_elements(gathered.rows, channels)) {
        return Status::TooManyElements;
    }
    void* matrix = nullptr;
    if (!request.make(request.context, static_cast<int>(gathered.rows), channels, type, &matrix)) {
        return Status::NoMemory;
    }
    const std::size_t element = sample_bytes(type);
    for (int i = 0; i < gathered.count; ++i) {
        const sf_count_t first = PART_ROWS * i;
        const sf_count_t count = std::min(PART_ROWS, gathered.rows - first);
        copy_rows(gathered.parts.get()[i], static_cast<std::size_t>(PART_ROWS), 0, static_cast<unsigned char*>(matrix),
                  static_cast<std::size_t>(gathered.rows), static_cast<std::size_t>(first),
                  static_cast<std::size_t>(std::max<sf_count_t>(count, 0)), static_cast<std::size_t>(channels),
                  element);
    }
    stream.position += gathered.rows;
    return Status::Done;
}

// ---- Writing ----------------------------------------------------------------

const char* name_of(const AppendableRow& row)
{
    return row.name;
}

const char* name_of(const SampleSizeRow& row)
{
    for (const FormatNameRow& subtype : SUBTYPE_FORMATS) {
        if (subtype.code == row.subtype) {
            return subtype.name;
        }
    }
    return "";
}

// The reason, with the names of the table's rows listed "a, b and c".
template <typename Row, std::size_t N>
void list_names(Reason* reason, const char* format, const Row (&rows)[N])
{
    char names[192];
    std::size_t used = 0;
    names[0] = '\0';
    for (std::size_t i = 0; i < N && used < sizeof names; ++i) {
        const char* joint = i == 0 ? "" : i + 1 < N ? ", " : " and ";
        const int made = std::snprintf(names + used, sizeof names - used, "%s%s", joint, name_of(rows[i]));
        used += made > 0 ? static_cast<std::size_t>(made) : 0;
    }
    std::snprintf(reason->text, sizeof reason->text, format, names);
}

SNDFILE* writing_handle(const Stream& stream)
{
    return stream.mode == StreamMode::Write ? stream.writer.file.get() : stream.appending.get();
}

std::uint64_t bytes_of_file(const Stream& stream)
{
    return bytes_of(stream.descriptor.fd);
}

// Whether `rows` more frames could take the file past what its sizes count.
// Samples of no fixed size are counted at most_sample_bytes, or at a double's 8.
bool past_size_limit(const Stream& stream, int rows)
{
    const int most = most_sample_bytes(stream.info.format);
    const std::uint64_t sampleBytes = most > 0 ? static_cast<std::uint64_t>(most) : sizeof(double);
    const std::uint64_t added = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(stream.info.channels) *
                                sampleBytes;
    return past_size_limit_of(stream.info.format, bytes_of_file(stream), added);
}

void keep_header_current(const Stream& stream)
{
    const bool appendedEnough = stream.mode != StreamMode::Append ||
                                append_keeps_header_current(stream.info, stream.info.frames - stream.framesBefore,
                                                            stream.bytesAfterSamples);
    if (major_in(HEADERS_KEPT_CURRENT, stream.info.format) && appendedEnough) {
        sf_command(writing_handle(stream), SFC_UPDATE_HEADER_NOW, nullptr, 0);
    }
}

// Copies of the option texts, which the writer reads at the close.
bool copy_texts(const WriteOptions& options, FileTexts* copies, WriteOptions* copied)
{
    *copied = options;
    for (const MetadataKeyRow& row : METADATA_KEYS) {
        if (options.texts[row.slot] != nullptr) {
            copies->bySlot[row.slot].reset(strdup(options.texts[row.slot]));
            if (!copies->bySlot[row.slot]) {
                return false;
            }
            copied->texts[row.slot] = copies->bySlot[row.slot].get();
        }
    }
    return true;
}

SoundFile read_back(const Stream& stream, SF_INFO* info, Reason* reason)
{
    OpenReason why;
    SoundFile back = open_for_reading(read_back_name(stream), info, &why);
    if (!back) {
        std::snprintf(reason->text, sizeof reason->text, "libsndfile cannot read the file back: %s", why.text);
    }
    return back;
}

// The writer's close, and its verdict on the file read back, as a reason.
Status close_written(Stream& stream, Reason* reason)
{
    // The frame held back goes in last, with the zero frame libsndfile adds.
    if (stream.framePending) {
        const SampleMatrix last = { stream.pendingType, stream.pendingFrame, 1, 1 };
        sf_count_t written = 0;
        stream.framePending = false;
        const Status wrote = write_sample_block(writing_handle(stream), stream.info.format, last, &written, reason);
        if (wrote != Status::Done) {
            sf_close(stream.writer.file.release());
            return Status::WriteFailed;
        }
    }
    // FLAC and MP3 encoders write nothing before their first block.
    if (stream.info.frames == 0 && major_in(HEADERS_AT_FIRST_BLOCK, stream.info.format)) {
        sf_command(stream.writer.file.get(), SFC_UPDATE_HEADER_NOW, nullptr, 0);
    }
    WriteReport report;
    const Status closed = close_sound_writer(stream.writer, read_back_name(stream), stream.info.frames, &report);
    if (closed == Status::TextNotStored || closed == Status::OptionRefused) {
        std::snprintf(reason->text, sizeof reason->text, "libsndfile did not keep the %s text", report.field);
    } else {
        *reason = report.reason;
    }
    return closed == Status::Done ? Status::Done : Status::WriteFailed;
}

Status close_appending(Stream& stream, Reason* reason)
{
    const int closed = sf_close(stream.appending.release());
    if (closed != 0) {
        set_reason(reason, sf_error_number(closed));
        return Status::WriteFailed;
    }
    SF_INFO info{};
    SoundFile back = read_back(stream, &info, reason);
    if (!back) {
        return Status::WriteFailed;
    }
    return check_appended(back.get(), info, stream.info.frames, stream.texts, reason) == Status::Done
               ? Status::Done
               : Status::WriteFailed;
}

// The file's bytes on the disk before sfclose returns, as sfwrite's are
// before it does; a new file's name too, in its directory.
Status sync_written(const Stream& stream, Reason* reason)
{
    if (stream.descriptor.fd >= 0 && fsync(stream.descriptor.fd) != 0) {
        set_system_reason(reason, errno);
        return Status::WriteFailed;
    }
    if (stream.mode == StreamMode::Write) {
        const char* path = stream.path.get();
        const char* slash = std::strrchr(path, '/');
        HeapBlock<char> directory(strndup(slash == nullptr ? "." : path,
                                          slash == nullptr ? 1 : std::max<std::size_t>(1, slash - path)));
        if (directory) {
            FileDescriptor entries(open(directory.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (entries.fd >= 0) {
                fsync(entries.fd);  // some file systems take no fsync of a directory
            }
        }
    }
    return Status::Done;
}

// A sample of one type on the scale of another, as sfread's types scale
// them (reader.h), saturated.
void convert_sample(SampleType from, const void* sample, SampleType to, void* converted)
{
    double level = 0;
    switch (from) {
    case SampleType::Int16:
        level = *static_cast<const short*>(sample) / 32768.0;
        break;
    case SampleType::Int32:
        level = *static_cast<const int*>(sample) / 2147483648.0;
        break;
    default:
        level = *static_cast<const double*>(sample);
        break;
    }
    if (to == SampleType::Double) {
        *static_cast<double*>(converted) = level;
    } else if (to == SampleType::Int16) {
        *static_cast<short*>(converted) = static_cast<short>(std::clamp(std::lrint(level * 32768.0), -32768L, 32767L));
    } else {
        *static_cast<int*>(converted) =
            static_cast<int>(std::clamp(std::llrint(level * 2147483648.0), -2147483648LL, 2147483647LL));
    }
}

// A block for a coder in pairs: the frame held back and the block's first
// go in together, then the block's even rest; an odd last frame is held
// back, so that no zero frame lands between blocks. *written counts the
// block's frames taken (a frame held back counts).
Status write_in_pairs(Stream& stream, const SampleMatrix& samples, sf_count_t* written, Reason* reason)
{
    SNDFILE* handle = writing_handle(stream);
    const std::size_t element = sample_bytes(samples.type);
    const unsigned char* rows = static_cast<const unsigned char*>(samples.data);
    int first = 0;
    *written = 0;
    if (stream.framePending && samples.rows > 0) {
        unsigned char pair[2 * sizeof(double)] = {};
        convert_sample(stream.pendingType, stream.pendingFrame, samples.type, pair);
        std::memcpy(pair + element, rows, element);
        const SampleMatrix both = { samples.type, pair, 2, 1 };
        sf_count_t took = 0;
        const Status wrote = write_sample_block(handle, stream.info.format, both, &took, reason);
        if (wrote != Status::Done) {
            return wrote;
        }
        stream.framePending = false;
        *written = 1;
        first = 1;
    }
    const int even = (samples.rows - first) & ~1;
    if (even > 0) {
        const SampleMatrix rest = { samples.type, rows + static_cast<std::size_t>(first) * element, even, 1 };
        sf_count_t took = 0;
        const Status wrote = write_sample_block(handle, stream.info.format, rest, &took, reason);
        *written += took;
        if (wrote != Status::Done) {
            return wrote;
        }
    }
    if (first + even < samples.rows) {
        std::memcpy(stream.pendingFrame, rows + static_cast<std::size_t>(samples.rows - 1) * element, element);
        stream.pendingType = samples.type;
        stream.framePending = true;
        *written += 1;
    }
    return Status::Done;
}

// Copies of the marker fields that the writer leaves to the close.
bool keep_for_close(const MarkerOptions& markers, MarkerOptions* kept)
{
    try {
        for (std::size_t i = 0; i < MARKER_FIELD_COUNT; ++i) {
            if (markers.given[i] && !marker_set_at_open(MARKER_FIELDS[i].field)) {
                kept->given[i] = true;
                kept->values[i] = copied_value(markers.values[i]);
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// "cues, loops and cart": the fields kept for the close.
void list_kept_fields(const MarkerOptions& markers, char* text, std::size_t size)
{
    std::size_t count = 0;
    for (const bool given : markers.given) {
        count += given ? 1 : 0;
    }
    std::size_t used = 0;
    std::size_t listed = 0;
    text[0] = '\0';
    for (std::size_t i = 0; i < MARKER_FIELD_COUNT && used < size; ++i) {
        if (markers.given[i]) {
            const char* joint = listed == 0 ? "" : listed + 1 < count ? ", " : " and ";
            const int made = std::snprintf(text + used, size - used, "%s%s", joint, MARKER_FIELDS[i].name);
            used += made > 0 ? static_cast<std::size_t>(made) : 0;
            ++listed;
        }
    }
}

// The marker fields that name frames, stored by sfsetinfo's edit now that
// the frames are known. The edit refuses a file this process writes, and
// takes a lease that any descriptor open for writing refuses, ours too: the
// stream gives the file up first. MarkerRefused with the
// field and why in the reason, or NotEdited (the reason names the fields)
// when the name no longer names the file written; the file keeps its frames
// whatever happens.
Status store_after_close(Stream& stream, Reason* reason)
{
    stream.writer.descriptor = FileDescriptor();
    stream.descriptor = FileDescriptor();
    if (stream.ownWriterNoted) {
        forget_own_writer(stream.device, stream.inode);
        stream.ownWriterNoted = false;
    }
    const char* path = stream.path.get();
    const char* field = nullptr;
    char problem[PROBLEM_SIZE] = "";
    char why[INFO_REASON_SIZE] = "";
    // The edit goes by the name: it must still name the file written.
    struct stat status {};
    const bool named = stat(path, &status) == 0 && status.st_dev == stream.device && status.st_ino == stream.inode;
    const Status stored = named ? store_marker_fields(path, &stream.afterClose, &field, problem, why) : Status::NotEdited;
    if (stored == Status::Done) {
        return Status::Done;
    }
    char fields[128];
    if (field != nullptr && field[0] != '\0') {
        std::snprintf(fields, sizeof fields, "Field %s", field);
    } else {
        char names[96];
        list_kept_fields(stream.afterClose, names, sizeof names);
        std::snprintf(fields, sizeof fields, "Field%s %s", std::strchr(names, ' ') != nullptr ? "s" : "", names);
    }
    if (!named) {
        std::snprintf(reason->text, sizeof reason->text, "%s", fields);
        return Status::NotEdited;
    }
    if (stored == Status::MarkerRefused) {
        std::snprintf(reason->text, sizeof reason->text, "%s: %s", fields, problem);
    } else if (stored == Status::TextNotStored) {
        std::snprintf(reason->text, sizeof reason->text, "%s: libsndfile would not store it in %s", fields, why);
    } else if (stored == Status::NoMemory) {
        std::snprintf(reason->text, sizeof reason->text, "%s: not enough memory to store them", fields);
    } else {
        std::snprintf(reason->text, sizeof reason->text, "%s: %s", fields, why);
    }
    return Status::MarkerRefused;
}

}  // namespace

const StreamModeRow& stream_mode_row(StreamMode mode)
{
    for (const StreamModeRow& row : STREAM_MODES) {
        if (row.mode == mode) {
            return row;
        }
    }
    return STREAM_MODES[0];
}

Status open_read_stream(const char* path, const RawLayout* raw, Stream** stream, Reason* reason, int* ownFormat)
{
    Stream* opened = new_stream(StreamMode::Read, path);
    if (opened == nullptr) {
        return Status::NoMemory;
    }
    if (raw != nullptr) {
        opened->raw = *raw;
    }
    const SoundSource source{ opened->path.get(), raw != nullptr ? &opened->raw : nullptr };
    const Status read = open_sound_reader(source, &opened->reader, reason);
    if (read != Status::Done) {
        *ownFormat = opened->reader.info.format;
        free_stream(opened);
        return read == Status::HasHeader ? read : Status::OpenFailed;
    }
    opened->lengthKnown = !frame_count_is_unknown(opened->reader.info) && opened->reader.countTrusted;
    *stream = opened;
    return Status::Done;
}

Status open_write_stream(const WriteRequest& request, Stream** stream, WriteReport* report)
{
    struct stat status {};
    if (stat(request.path, &status) == 0 && check_regular_file(status, &report->reason) != Status::Done) {
        return Status::OpenFailed;
    }
    Stream* opened = new_stream(StreamMode::Write, request.path);
    if (opened == nullptr) {
        return Status::NoMemory;
    }
    WriteRequest own = request;
    own.path = opened->path.get();
    own.options = &opened->options;
    if (!copy_texts(*request.options, &opened->givenTexts, &opened->options) ||
        (request.markers != nullptr && !keep_for_close(*request.markers, &opened->afterClose))) {
        free_stream(opened);
        return Status::NoMemory;
    }
    const Status written = open_sound_writer(own, &opened->writer, report);
    // The writer's descriptor, or for SD2 the file libsndfile has just made
    // by its name: nothing else can have come in between that a caller
    // would not have made itself.
    const int writerFd = opened->writer.descriptor.fd;
    if (written != Status::Done ||
        !take_descriptor(opened,
                         FileDescriptor(writerFd >= 0 ? fcntl(writerFd, F_DUPFD_CLOEXEC, 0)
                                                      : open(own.path, O_RDONLY | O_CLOEXEC)),
                         &report->reason)) {
        free_stream(opened);
        return written != Status::Done ? written : Status::OpenFailed;
    }
    // A field given as [] asks for nothing once the close comes.
    for (std::size_t i = 0; request.markers != nullptr && i < MARKER_FIELD_COUNT; ++i) {
        opened->afterClose.given[i] = opened->afterClose.given[i] && !request.markers->records[i].empty;
    }
    opened->info = opened->writer.info;
    opened->info.frames = 0;
    keep_header_current(*opened);
    *stream = opened;
    return Status::Done;
}

Status open_append_stream(const char* path, Stream** stream, Reason* reason)
{
    Stream* opened = new_stream(StreamMode::Append, path);
    if (opened == nullptr) {
        return Status::NoMemory;
    }
    Status status = Status::Done;
    SF_INFO info{};
    {
        OpenReason why;
        FileDescriptor kept;
        SoundFile reading = open_for_reading(opened->path.get(), &info, &why, &kept);
        if (!reading) {
            *reason = why;
            status = Status::OpenFailed;
        } else if (!read_file_texts(reading.get(), &opened->texts)) {
            status = Status::NoMemory;
        } else if (!take_descriptor(opened, std::move(kept), reason)) {
            // libsndfile read the file by its name: no descriptor to append through.
            set_reason(reason, "libsndfile reads it by its name only");
            status = Status::Refused;
        }
    }
    if (status == Status::Done && !container_takes_appends(info.format)) {
        list_names(reason, "sonatil appends to %s files only", APPENDABLE_CONTAINERS);
        status = Status::Refused;
    }
    // Codecs of their own (ADPCM, GSM, ALAC, DWVW): libsndfile has no
    // read/write mode for them, or cannot seek to their end.
    if (status == Status::Done && fixed_sample_bytes(info.format) == 0) {
        list_names(reason, "sonatil appends to %s samples only", FIXED_SAMPLE_SIZES);
        status = Status::Refused;
    }
    if (status == Status::Done && frame_count_is_unknown(info)) {
        set_reason(reason, "libsndfile cannot tell where its samples end");
        status = Status::Refused;
    }
    AppendPlan plan;
    if (status == Status::Done) {
        status = try_append(opened->descriptor.fd, info, opened->texts, &plan, reason);
    }
    if (status == Status::Done) {
        // The trial took the append: now the file itself, by its descriptor's
        // name, so that it is the file tried.
        SF_INFO appending = info;
        opened->appending.reset(sf_open(opened->descriptorPath, SFM_RDWR, &appending));
        if (!opened->appending) {
            set_reason(reason, sf_strerror(nullptr));
            status = Status::OpenFailed;
        } else if (appending.frames != info.frames || appending.format != info.format ||
                   appending.channels != info.channels ||
                   sf_seek(opened->appending.get(), 0, SEEK_END) != info.frames) {
            set_reason(reason, "libsndfile reads its header otherwise for writing");
            status = Status::Refused;
        }
    }
    if (status == Status::Done && plan.setTextsAgain) {
        for (const MetadataKeyRow& row : METADATA_KEYS) {
            const char* text = opened->texts.bySlot[row.slot].get();
            if (text != nullptr && sf_set_string(opened->appending.get(), row.slot, text) != 0) {
                set_reason(reason, sf_strerror(opened->appending.get()));
                status = Status::Refused;
            }
        }
    }
    if (status != Status::Done) {
        // Closing a handle that wrote nothing leaves the file as it was.
        free_stream(opened);
        return status;
    }
    set_sample_scaling(opened->appending.get());
    opened->info = info;
    opened->framesBefore = info.frames;
    opened->bytesAfterSamples = plan.bytesAfterSamples;
    opened->position = info.frames;
    *stream = opened;
    return Status::Done;
}

Status close_stream(Stream* stream, Reason* reason)
{
    Status closed = Status::Done;
    if (stream->mode == StreamMode::Write) {
        closed = close_written(*stream, reason);
    } else if (stream->mode == StreamMode::Append) {
        closed = close_appending(*stream, reason);
    }
    if (stream->mode != StreamMode::Read && closed == Status::Done) {
        closed = sync_written(*stream, reason);
    }
    if (stream->mode == StreamMode::Write && closed == Status::Done && stream->afterClose.any()) {
        closed = store_after_close(*stream, reason);
    }
    free_stream(stream);
    return closed;
}

StreamState stream_state(const Stream& stream)
{
    StreamState state{};
    state.mode = stream.mode;
    state.path = stream.path.get();
    state.position = stream.position;
    if (stream.mode == StreamMode::Read) {
        state.info = stream.reader.info;
        state.lengthKnown = stream.lengthKnown;
    } else {
        state.info = stream.info;
        state.lengthKnown = true;
    }
    return state;
}

SNDFILE* stream_file(const Stream& stream)
{
    return stream.mode == StreamMode::Read ? stream.reader.file.get() : writing_handle(stream);
}

Status read_stream(Stream& stream, sf_count_t wanted, SampleType type, const MatrixRequest& request,
                   sf_count_t* rows)
{
    if (!stream.lengthKnown) {
        return read_delivered(stream, wanted, type, request, rows);
    }
    const int channels = stream.reader.info.channels;
    const sf_count_t remaining = std::max<sf_count_t>(0, stream.reader.info.frames - stream.position);
    const sf_count_t count = wanted < 0 ? remaining : std::min(wanted, remaining);
    *rows = count;
    if (too_many_elements(count, channels)) {
        return Status::TooManyElements;
    }
    void* matrix = nullptr;
    if (!request.make(request.context, static_cast<int>(count), channels, type, &matrix)) {
        return Status::NoMemory;
    }
    sf_count_t stored = 0;
    const Status filled = count > 0 ? fill(stream, type, matrix, count, &stored) : Status::Done;
    if (filled != Status::Done) {
        return filled;
    }
    // Rows the file does not deliver are zeros, as in the whole read.
    if (stored < count) {
        zero_rows_from(matrix, type, count, channels, stored);
    }
    stream.position += count;
    return Status::Done;
}

Status seek_stream(Stream& stream, double frame)
{
    if (!std::isfinite(frame) || std::trunc(frame) != frame) {
        return Status::NotWhole;
    }
    if (frame < 1) {
        return Status::BelowOne;
    }
    const StreamState state = stream_state(stream);
    if (state.lengthKnown && frame > static_cast<double>(state.info.frames) + 1) {
        return Status::PastTheEnd;
    }
    // The work waits for the next read: seeks in a row cost nothing.
    stream.position = static_cast<sf_count_t>(frame) - 1;
    return Status::Done;
}

Status write_stream(Stream& stream, const SampleMatrix& samples, Reason* reason)
{
    if (past_size_limit(stream, samples.rows)) {
        return Status::PastTheSizeLimit;
    }
    SoundWriter& writer = stream.writer;
    AlacTally admitted;
    const Status admission = admit_alac_block(stream.info, writer.alac, writer.alacHistory, samples, &admitted, reason);
    if (admission != Status::Done) {
        return admission;
    }
    sf_count_t written = 0;
    Status wrote = coded_in_pairs(stream.info.format)
                       ? write_in_pairs(stream, samples, &written, reason)
                       : write_sample_block(writing_handle(stream), stream.info.format, samples, &written, reason);
    note_alac_block(admitted, samples, static_cast<int>(written), &writer.alac, &writer.alacHistory);
    // A write the file system refused, whatever libsndfile answers (some
    // encoders go on and answer success): the cause of any other reason,
    // told once, with this block.
    if (stream.mode == StreamMode::Write && stream.writer.target.error != 0 && wrote != Status::NoMemory) {
        set_system_reason(reason, stream.writer.target.error);
        stream.writer.target.error = 0;
        wrote = Status::WriteFailed;
    }
    stream.info.frames += written;
    stream.position = stream.info.frames;
    keep_header_current(stream);
    return wrote;
}
