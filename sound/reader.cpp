#include "sound/reader.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>

#include "formats/format_names.h"
#include "sound/block_frames.h"

namespace {

// The source opened read-only: by its header, or as headerless with its
// layout. Null with the reason, or with *ownFormat set to the format of a
// header that a headerless read found.
SoundFile open_source(const char* path, const RawLayout* raw, SF_INFO* info, OpenReason* reason, int* ownFormat,
                      FileDescriptor* kept)
{
    *ownFormat = 0;
    return raw != nullptr ? open_raw_for_reading(path, *raw, info, reason, ownFormat, kept)
                          : open_for_reading(path, info, reason, kept);
}

// Asks the kernel for huge pages on the whole pages inside [data, data +
// bytes), before anything is written there. A hint only.
void advise_huge_pages(void* data, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (data == nullptr || bytes == 0 || pageSize <= 0) {
        return;
    }
    const std::uintptr_t page = static_cast<std::uintptr_t>(pageSize);
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t end = begin + bytes;
    const std::uintptr_t insideBegin = (begin + page - 1) / page * page;
    const std::uintptr_t insideEnd = end / page * page;
    if (insideEnd > insideBegin) {
        madvise(reinterpret_cast<void*>(insideBegin), insideEnd - insideBegin, MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)bytes;
#endif
}

// Formats in which a seek does not give the frames a read from the start
// gives: ranges in them are read from the start, and never on several
// threads. tests/unit/reader_test.cpp finds every other format exact.
struct FormatMatch {
    int major;    // 0: every major type
    int subtype;  // 0: every subtype
};
constexpr FormatMatch READ_FROM_THE_START[] = {
    { SF_FORMAT_MPEG, 0 },                // libsndfile 1.2.0 lands off the asked frame
    { SF_FORMAT_OGG, SF_FORMAT_VORBIS },  // the decoder's state after a seek changes the samples
    { SF_FORMAT_PAF, SF_FORMAT_PCM_24 },  // a seek into the last block lands past it
    { SF_FORMAT_SDS, 0 },                 // likewise
    { 0, SF_FORMAT_DWVW_12 },             // DWVW seeks to the start only
    { 0, SF_FORMAT_DWVW_16 },
    { 0, SF_FORMAT_DWVW_24 },
    { 0, SF_FORMAT_DWVW_N },
};

// Formats whose own integer samples do not scale to libsndfile's normalised
// doubles (SDS packs them in 7-bit bytes and scales its own way): they are
// read as doubles.
constexpr FormatMatch DECODED_AS_DOUBLES[] = {
    { SF_FORMAT_SDS, 0 },
};

template <std::size_t N>
bool matches(const FormatMatch (&rows)[N], int format)
{
    for (const FormatMatch& row : rows) {
        if ((row.major == 0 || (format & SF_FORMAT_TYPEMASK) == row.major) &&
            (row.subtype == 0 || (format & SF_FORMAT_SUBMASK) == row.subtype)) {
            return true;
        }
    }
    return false;
}

// The sample type libsndfile is asked for. For matrices of doubles, a file
// of 8- to 32-bit integers or floats is read in its own type and scaled
// while it is de-interleaved: the same doubles, bit for bit, as libsndfile's
// normalised read (a power of two scales them, exactly), in one pass over
// the samples instead of two. Integer matrices of files that decode to
// fractions are made from those same doubles (see to_element).
enum class BlockType { Short, Int, Float, Double };

BlockType block_type(int format, SampleType target)
{
    if (target == SampleType::Int16 && !decodes_to_fractions(format)) {
        return BlockType::Short;
    }
    if (target == SampleType::Int32 && !decodes_to_fractions(format)) {
        return BlockType::Int;
    }
    if (matches(DECODED_AS_DOUBLES, format)) {
        return BlockType::Double;
    }
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
        return BlockType::Short;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
        return BlockType::Int;
    case SF_FORMAT_FLOAT:
        return BlockType::Float;
    default:
        return BlockType::Double;
    }
}

sf_count_t read_block(SNDFILE* handle, short* block, sf_count_t frames)
{
    return sf_readf_short(handle, block, frames);
}
sf_count_t read_block(SNDFILE* handle, int* block, sf_count_t frames)
{
    return sf_readf_int(handle, block, frames);
}
sf_count_t read_block(SNDFILE* handle, float* block, sf_count_t frames)
{
    return sf_readf_float(handle, block, frames);
}
sf_count_t read_block(SNDFILE* handle, double* block, sf_count_t frames)
{
    return sf_readf_double(handle, block, frames);
}

// What libsndfile's normalised read divides a sample of this type by.
template <typename Sample>
constexpr double full_scale()
{
    if constexpr (std::is_same_v<Sample, short>) {
        return 32768.0;
    } else if constexpr (std::is_same_v<Sample, int>) {
        return 2147483648.0;
    } else {
        return 1.0;
    }
}

// One sample as the matrix holds it. Integers scale to doubles as
// libsndfile's normalised read scales them. A fraction x of full scale
// becomes the integer round(x * 2^15) or round(x * 2^31), saturated at the
// type's ends, so that an integer read agrees with the double read and with
// sfwrite's scaling of integer matrices; NaN, which no integer holds, is 0.
template <typename Element, typename Sample>
Element to_element(Sample sample)
{
    if constexpr (std::is_same_v<Element, double> && std::is_integral_v<Sample>) {
        constexpr double scale = 1.0 / full_scale<Sample>();
        return static_cast<double>(sample) * scale;
    } else if constexpr (std::is_same_v<Element, double>) {
        return static_cast<double>(sample);
    } else if constexpr (std::is_integral_v<Sample>) {
        static_assert(std::is_same_v<Sample, Element>, "integers are read in the matrix's own type");
        return sample;
    } else {
        const double x = sample;
        if (std::isnan(x)) {
            return 0;
        }
        const double scaled = std::round(x * full_scale<Element>());
        if (scaled >= static_cast<double>(std::numeric_limits<Element>::max())) {
            return std::numeric_limits<Element>::max();
        }
        if (scaled <= static_cast<double>(std::numeric_limits<Element>::min())) {
            return std::numeric_limits<Element>::min();
        }
        return static_cast<Element>(scaled);
    }
}

// De-interleaving with the channel count known to the compiler: one pass
// over the block, which it vectorises (three to four times the speed of the
// loop below, whose stride it only learns at run time).
template <std::size_t Channels, typename Sample, typename Element>
void deinterleave_fixed(const Sample* block, std::size_t frames, Element* matrix, std::size_t rows,
                        std::size_t firstRow)
{
    Element* columns[Channels];
    for (std::size_t c = 0; c < Channels; ++c) {
        columns[c] = matrix + c * rows + firstRow;
    }
    for (std::size_t j = 0; j < frames; ++j) {
        for (std::size_t c = 0; c < Channels; ++c) {
            columns[c][j] = to_element<Element>(block[j * Channels + c]);
        }
    }
}

template <typename Sample, typename Element>
void deinterleave(const Sample* block, std::size_t frames, std::size_t channels, Element* matrix, std::size_t rows,
                  std::size_t firstRow)
{
    if (frames == 0) {
        return;  // an empty matrix may have no storage at all
    }
    if constexpr (std::is_same_v<Sample, Element>) {
        if (channels == 1) {
            std::memcpy(matrix + firstRow, block, frames * sizeof(Element));
            return;
        }
    }
    switch (channels) {
    case 1:
        return deinterleave_fixed<1>(block, frames, matrix, rows, firstRow);
    case 2:
        return deinterleave_fixed<2>(block, frames, matrix, rows, firstRow);
    case 4:
        return deinterleave_fixed<4>(block, frames, matrix, rows, firstRow);
    case 6:
        return deinterleave_fixed<6>(block, frames, matrix, rows, firstRow);
    case 8:
        return deinterleave_fixed<8>(block, frames, matrix, rows, firstRow);
    default:
        break;
    }
    for (std::size_t c = 0; c < channels; ++c) {
        Element* column = matrix + c * rows + firstRow;
        const Sample* source = block + c;
        for (std::size_t j = 0; j < frames; ++j) {
            column[j] = to_element<Element>(source[j * channels]);
        }
    }
}

// Frames to read and drop before frame `first`: none after a seek where it
// lands exactly; else every frame from the start, read in the same blocks
// as a whole read, so that the frames kept are the whole read's. -1 when
// the file cannot go back to its start. A file whose length libsndfile
// cannot tell is never seeked: libsndfile 1.2.0 cannot seek in a FLAC file
// whose header says 0 frames, not even back to its start (no report known
// of the seek; of the length, libsndfile issue 1038, open on 1.2.2).
sf_count_t frames_to_drop(SNDFILE* handle, const SF_INFO& info, sf_count_t first)
{
    if (first == 0) {
        return 0;
    }
    if (!info.seekable || !seeks_exactly(info.format) || frame_count_is_unknown(info)) {
        return first;
    }
    if (sf_seek(handle, first, SEEK_SET) == first) {
        return 0;
    }
    // A codec that cannot seek there (DWVW seeks to the start only) is read
    // from the start like the formats that seek inexactly.
    return sf_seek(handle, 0, SEEK_SET) == 0 ? first : -1;
}

// Reads from where the handle stands, drops the first `drop` frames, and
// stores up to `rows` frames into the matrix's rows firstRow onwards, block
// by block; returns the frames stored.
template <typename Sample, typename Element>
sf_count_t read_run(SNDFILE* handle, Sample* block, std::size_t channels, sf_count_t drop, Element* matrix,
                    std::size_t matrixRows, std::size_t firstRow, sf_count_t rows)
{
    sf_count_t stored = 0;
    sf_count_t count = 0;
    do {
        const sf_count_t delivered = read_block(handle, block, BLOCK_FRAMES);
        // A result outside 0..BLOCK_FRAMES breaks libsndfile's contract; it
        // ends the reading rather than moving data that was never delivered.
        count = delivered > 0 && delivered <= BLOCK_FRAMES ? delivered : 0;
        const sf_count_t dropped = std::min(count, drop);
        drop -= dropped;
        const sf_count_t kept = std::min(count - dropped, rows - stored);
        if (kept > 0) {
            deinterleave(block + static_cast<std::size_t>(dropped) * channels, static_cast<std::size_t>(kept),
                         channels, matrix, matrixRows, firstRow + static_cast<std::size_t>(stored));
        }
        stored += kept;
    } while (count > 0 && stored < rows);
    return stored;
}

template <typename Sample>
HeapBlock<Sample> new_block(std::size_t channels)
{
    return HeapBlock<Sample>(static_cast<Sample*>(std::malloc(BLOCK_FRAMES * channels * sizeof(Sample))));
}

template <typename Element>
void zero_rows(Element* matrix, std::size_t rows, std::size_t channels, std::size_t firstRow)
{
    for (std::size_t c = 0; c < channels; ++c) {
        std::fill(matrix + c * rows + firstRow, matrix + (c + 1) * rows, Element(0));
    }
}

// The pieces of a threaded read, taken in turn by whichever thread is free:
// a thread the machine runs late takes fewer, and none waits for it.
struct Pieces {
    FrameRange range;
    sf_count_t frames = 0;  // of each piece but the last
    int count = 0;
    std::atomic<int> next{ 0 };
    std::atomic<int> read{ 0 };  // pieces read whole
};

// A threaded read of samples of a fixed size, whose seeks cost nothing, is
// cut into up to PIECES_PER_THREAD pieces for each of its threads, of at
// least PIECE_FRAMES_MIN frames; one of coded samples into a piece for each
// thread, since a seek there searches the file and decodes (FLAC's reads
// some 20% slower in 13 pieces than in 8).
constexpr int PIECES_PER_THREAD = 4;
constexpr sf_count_t PIECE_FRAMES_MIN = sf_count_t{ 1 } << 15;

// One run of frames into its rows of the matrix, through a handle of its own
// on the file the reader opened unless it is given one; or, given pieces,
// every piece it takes. Its rows and its channels are the reader's,
// whatever its own handle says.
template <typename Sample, typename Element>
struct Run {
    const SoundReader* reader = nullptr;
    SNDFILE* handle = nullptr;  // null: open one
    FrameRange frames;
    Pieces* pieces = nullptr;
    Element* matrix = nullptr;
    std::size_t matrixRows = 0;
    std::size_t firstRow = 0;
    Status status = Status::Done;
    bool complete = false;  // every frame of the run was delivered
};

// Each piece is a seek and its frames; one that falls short leaves the read
// incomplete (Pieces::read), for the caller to read again on one thread.
template <typename Sample, typename Element>
void read_pieces(Run<Sample, Element>& run, Sample* block, std::size_t channels)
{
    Pieces& pieces = *run.pieces;
    const SF_INFO& info = run.reader->info;
    for (int i = pieces.next++; i < pieces.count; i = pieces.next++) {
        const sf_count_t offset = pieces.frames * i;
        const sf_count_t count = i + 1 < pieces.count ? pieces.frames : pieces.range.count - offset;
        if (frames_to_drop(run.handle, info, pieces.range.first + offset) != 0) {
            continue;
        }
        const sf_count_t stored =
            read_run(run.handle, block, channels, 0, run.matrix, run.matrixRows, static_cast<std::size_t>(offset), count);
        if (stored == count) {
            ++pieces.read;
        }
    }
}

template <typename Sample, typename Element>
void run_reading(Run<Sample, Element>& run)
{
    const SF_INFO& info = run.reader->info;
    SoundFile own;
    if (run.handle == nullptr) {
        own = open_another_handle(run.reader->kept, info, run.reader->raw);
        if (!own) {
            run.status = Status::OpenFailed;
            return;
        }
        sf_command(own.get(), SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
        run.handle = own.get();
    }
    const std::size_t channels = static_cast<std::size_t>(info.channels);
    HeapBlock<Sample> block = new_block<Sample>(channels);
    if (!block) {
        run.status = Status::NoMemory;
        return;
    }
    if (run.pieces != nullptr) {
        read_pieces(run, block.get(), channels);
        return;
    }
    sf_count_t stored = 0;
    const sf_count_t drop = frames_to_drop(run.handle, info, run.frames.first);
    if (drop >= 0) {
        stored = read_run(run.handle, block.get(), channels, drop, run.matrix, run.matrixRows, run.firstRow,
                          run.frames.count);
    }
    run.complete = stored == run.frames.count;
    if (!run.complete) {
        zero_rows(run.matrix, run.matrixRows, channels, run.firstRow + static_cast<std::size_t>(stored));
    }
}

template <typename Sample, typename Element>
void* run_reading_thread(void* run)
{
    run_reading(*static_cast<Run<Sample, Element>*>(run));
    return nullptr;
}

// A large read in pieces, on several threads, each with its own handle on
// the one open file: a name replaced meanwhile changes nothing. A thread
// that cannot open its handle takes no piece. False when a piece fell short
// or no thread could read it: the caller then reads the range on one
// thread, so that a damaged file reads exactly as it would there.
template <typename Sample, typename Element>
bool read_in_parallel(SoundReader& reader, FrameRange range, Element* matrix, int threads)
{
    Pieces pieces;
    pieces.range = range;
    const int most = bytes_per_sample(reader.info.format) > 0 ? threads * PIECES_PER_THREAD : threads;
    pieces.count = static_cast<int>(std::clamp<sf_count_t>(range.count / PIECE_FRAMES_MIN, threads, most));
    pieces.frames = range.count / pieces.count;
    Run<Sample, Element> runs[MAX_READ_THREADS];
    pthread_t ids[MAX_READ_THREADS];
    bool started[MAX_READ_THREADS] = {};
    for (int i = 0; i < threads; ++i) {
        runs[i].reader = &reader;
        runs[i].pieces = &pieces;
        runs[i].matrix = matrix;
        runs[i].matrixRows = static_cast<std::size_t>(range.count);
    }
    // Every thread on a handle of its own, this one too: a piece past what
    // the file holds can leave a handle unable to seek back (FLAC, seen in
    // libsndfile 1.2.0), and the reader's own must stay good for the read
    // on one thread that follows a piece that fell short.
    for (int i = 1; i < threads; ++i) {
        started[i] = pthread_create(&ids[i], nullptr, run_reading_thread<Sample, Element>, &runs[i]) == 0;
    }
    run_reading(runs[0]);
    for (int i = 1; i < threads; ++i) {
        if (started[i]) {
            pthread_join(ids[i], nullptr);
        }
    }
    return pieces.read == pieces.count;
}

template <typename Sample, typename Element>
Status read_typed(SoundReader& reader, FrameRange range, Element* matrix, int threads)
{
    const std::size_t channels = static_cast<std::size_t>(reader.info.channels > 0 ? reader.info.channels : 0);
    advise_huge_pages(matrix, static_cast<std::size_t>(range.count) * channels * sizeof(Element));

    threads = static_cast<int>(std::min<sf_count_t>({ threads, MAX_READ_THREADS, range.count }));
    if (threads > 1 && reader.info.seekable && seeks_exactly(reader.info.format) && reader.countTrusted &&
        reader.kept.fd >= 0) {
        if (read_in_parallel<Sample>(reader, range, matrix, threads)) {
            return Status::Done;
        }
        sf_seek(reader.file.get(), 0, SEEK_SET);
    }
    Run<Sample, Element> run;
    run.reader = &reader;
    run.handle = reader.file.get();
    run.frames = range;
    run.matrix = matrix;
    run.matrixRows = static_cast<std::size_t>(range.count);
    run_reading(run);
    return run.status;
}

template <typename Element>
Status read_into(SoundReader& reader, FrameRange range, SampleType type, Element* matrix, int threads)
{
    const BlockType block = block_type(reader.info.format, type);
    if (block == BlockType::Float) {
        return read_typed<float>(reader, range, matrix, threads);
    }
    if (block == BlockType::Double) {
        return read_typed<double>(reader, range, matrix, threads);
    }
    if constexpr (std::is_integral_v<Element>) {
        return read_typed<Element>(reader, range, matrix, threads);  // libsndfile's own integers
    } else {
        return block == BlockType::Short ? read_typed<short>(reader, range, matrix, threads)
                                         : read_typed<int>(reader, range, matrix, threads);
    }
}

}  // namespace

int bytes_per_sample(int format)
{
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_FLAC:
    case SF_FORMAT_OGG:
    case SF_FORMAT_MPEG:
        return 0;
    default:
        return fixed_sample_bytes(format);
    }
}

namespace {

// Blocks of Sample from libsndfile, kept as Element, interleaved.
template <typename Sample, typename Element>
Status read_delivered_as(SoundReader& reader, FrameRange range, DeliveredFrames* delivered)
{
    const std::size_t channels = static_cast<std::size_t>(reader.info.channels > 0 ? reader.info.channels : 0);
    const std::size_t frameBytes = channels * sizeof(Element);
    HeapBlock<Sample> block = new_block<Sample>(channels);
    if (!block && channels != 0) {
        return Status::NoMemory;
    }
    delivered->frames = 0;
    sf_count_t drop = frames_to_drop(reader.file.get(), reader.info, range.first);
    if (drop < 0) {
        delivered->ended = range.count > 0;
        return Status::Done;
    }
    sf_count_t capacity = 0;
    for (;;) {
        const sf_count_t got = read_block(reader.file.get(), block.get(), BLOCK_FRAMES);
        const sf_count_t valid = got > 0 && got <= BLOCK_FRAMES ? got : 0;
        const sf_count_t dropped = std::min(valid, drop);
        drop -= dropped;
        const sf_count_t count = std::min(valid - dropped, range.count - delivered->frames);
        if (delivered->frames == range.count) {
            return Status::Done;
        }
        if (valid == 0) {
            delivered->ended = true;
            delivered->fileFrames = range.first - drop + delivered->frames;
            return Status::Done;
        }
        if (count == 0) {
            continue;  // a block dropped whole
        }
        if (delivered->frames + count > capacity) {
            capacity = std::min(std::max<sf_count_t>(2 * capacity, sf_count_t{ 1 } << 16), range.count);
            void* grown = std::realloc(delivered->samples.get(), static_cast<std::size_t>(capacity) * frameBytes);
            if (grown == nullptr) {
                return Status::NoMemory;
            }
            delivered->samples.release();
            delivered->samples.reset(static_cast<unsigned char*>(grown));
        }
        Element* kept = reinterpret_cast<Element*>(delivered->samples.get()) +
                        static_cast<std::size_t>(delivered->frames) * channels;
        const Sample* fresh = block.get() + static_cast<std::size_t>(dropped) * channels;
        const std::size_t samples = static_cast<std::size_t>(count) * channels;
        if constexpr (std::is_same_v<Sample, Element>) {
            std::memcpy(kept, fresh, samples * sizeof(Element));
        } else {
            std::transform(fresh, fresh + samples, kept, to_element<Element, Sample>);
        }
        delivered->frames += count;
    }
}

template <typename Element>
Status read_delivered_typed(SoundReader& reader, FrameRange range, DeliveredFrames* delivered)
{
    if constexpr (std::is_integral_v<Element>) {
        if (decodes_to_fractions(reader.info.format)) {
            return read_delivered_as<double, Element>(reader, range, delivered);
        }
    }
    return read_delivered_as<Element, Element>(reader, range, delivered);
}

template <typename Element>
void store_delivered_typed(const DeliveredFrames& delivered, std::size_t channels, void* matrix)
{
    const std::size_t rows = static_cast<std::size_t>(delivered.frames);
    deinterleave(reinterpret_cast<const Element*>(delivered.samples.get()), rows, channels,
                 static_cast<Element*>(matrix), rows, 0);
}

// Done when a matrix of rows by channels fits the host's counts; else which
// count it passes, with the rows in the result.
Status matrix_fits(sf_count_t rows, int channels, bool atLeast, SoundReadResult* result)
{
    result->rows = rows;
    result->rowsAtLeast = atLeast;
    if (rows > MATRIX_ELEMENTS_MAX) {
        return Status::TooManyRows;
    }
    if (channels > 0 && rows > MATRIX_ELEMENTS_MAX / channels) {
        return Status::TooManyElements;
    }
    return Status::Done;
}

// read_frames_here in one sample type: the blocks and conversions of
// read_run, but no libsndfile call asks for more than is still wanted.
template <typename Sample, typename Element>
sf_count_t read_typed_here(SNDFILE* handle, std::size_t channels, sf_count_t count, Element* matrix,
                           std::size_t matrixRows, std::size_t firstRow)
{
    HeapBlock<Sample> block = new_block<Sample>(channels);
    if (!block) {
        return -1;
    }
    sf_count_t stored = 0;
    while (stored < count) {
        const sf_count_t asked = std::min<sf_count_t>(BLOCK_FRAMES, count - stored);
        const sf_count_t delivered = read_block(handle, block.get(), asked);
        const sf_count_t kept = delivered > 0 && delivered <= asked ? delivered : 0;
        if (kept == 0) {
            break;
        }
        deinterleave(block.get(), static_cast<std::size_t>(kept), channels, matrix, matrixRows,
                     firstRow + static_cast<std::size_t>(stored));
        stored += kept;
    }
    return stored;
}

// The block types of read_into.
template <typename Element>
sf_count_t read_here_into(SNDFILE* handle, const SF_INFO& info, SampleType type, sf_count_t count, Element* matrix,
                          std::size_t matrixRows, std::size_t firstRow)
{
    const std::size_t channels = static_cast<std::size_t>(info.channels > 0 ? info.channels : 0);
    const BlockType block = block_type(info.format, type);
    if (block == BlockType::Float) {
        return read_typed_here<float>(handle, channels, count, matrix, matrixRows, firstRow);
    }
    if (block == BlockType::Double) {
        return read_typed_here<double>(handle, channels, count, matrix, matrixRows, firstRow);
    }
    if constexpr (std::is_integral_v<Element>) {
        return read_typed_here<Element>(handle, channels, count, matrix, matrixRows, firstRow);
    } else {
        return block == BlockType::Short ? read_typed_here<short>(handle, channels, count, matrix, matrixRows, firstRow)
                                         : read_typed_here<int>(handle, channels, count, matrix, matrixRows, firstRow);
    }
}

}  // namespace

std::size_t sample_bytes(SampleType type)
{
    switch (type) {
    case SampleType::Int16:
        return sizeof(short);
    case SampleType::Int32:
        return sizeof(int);
    default:
        return sizeof(double);
    }
}

Status frame_range_of(const double* numbers, int count, sf_count_t frames, FrameRange* range, double* offending)
{
    // +Inf as the last number is the file's last frame: [n1 %inf] reads
    // from n1 to the end, and %inf alone the whole file.
    const bool toTheEnd = count > 0 && numbers[count - 1] == HUGE_VAL;
    if (count == 0 || (count == 1 && toTheEnd)) {
        range->first = 0;
        range->count = frames;
        return Status::Done;
    }
    const double first = count == 2 ? numbers[0] : 1.0;
    const double last = numbers[count - 1];
    const double judged[] = { first, last };
    for (int i = 0; i < (toTheEnd ? 1 : 2); ++i) {
        *offending = judged[i];
        if (!std::isfinite(judged[i]) || std::trunc(judged[i]) != judged[i]) {
            return Status::NotWhole;
        }
        if (judged[i] < 1) {
            return Status::BelowOne;
        }
    }
    if (toTheEnd) {
        if (first > static_cast<double>(frames)) {
            *offending = first;
            return Status::PastTheEnd;
        }
        range->first = static_cast<sf_count_t>(first) - 1;
        range->count = frames - range->first;
        return Status::Done;
    }
    if (last < first) {
        *offending = last;
        return Status::Reversed;
    }
    // Every whole double up to 2^53 is a frame number exactly.
    if (last > static_cast<double>(frames)) {
        *offending = last;
        return Status::PastTheEnd;
    }
    range->first = static_cast<sf_count_t>(first) - 1;
    range->count = static_cast<sf_count_t>(last) - range->first;
    return Status::Done;
}

Status open_sound_reader(const SoundSource& source, SoundReader* reader, OpenReason* reason)
{
    reader->raw = source.raw;
    int ownFormat = 0;
    reader->file = open_source(source.path, source.raw, &reader->info, reason, &ownFormat, &reader->kept);
    if (ownFormat != 0) {
        reader->info.format = ownFormat;
        return Status::HasHeader;
    }
    if (!reader->file) {
        return Status::OpenFailed;
    }
    struct stat status {};
    const int found = reader->kept.fd >= 0 ? fstat(reader->kept.fd, &status) : stat(source.path, &status);
    reader->fileBytes = found == 0 ? static_cast<sf_count_t>(status.st_size) : 0;
    reader->countTrusted = frame_count_is_plausible(*reader);
    sf_command(reader->file.get(), SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    return Status::Done;
}

Status read_sound(const SoundRequest& request, SoundReadResult* result)
{
    SoundReader reader;
    const Status opened = open_sound_reader(request.source, &reader, &result->reason);
    result->info = reader.info;
    if (opened != Status::Done) {
        return opened;
    }
    const bool unknown = frame_count_is_unknown(reader.info);
    result->frames = unknown ? -1 : reader.info.frames;
    FrameRange range;
    const Status judged = frame_range_of(request.frameNumbers, request.frameNumberCount,
                                         unknown ? SF_COUNT_MAX : reader.info.frames, &range, &result->offending);
    if (judged != Status::Done) {
        return judged;
    }
    const int channels = reader.info.channels;
    const MatrixMaker& maker = request.matrix;
    void* matrix = nullptr;

    // A count the file can fill is trusted: the matrix is made at once and
    // filled in place. Otherwise the frames delivered decide its size.
    if (reader.countTrusted) {
        const Status fits = matrix_fits(range.count, channels, false, result);
        if (fits != Status::Done) {
            return fits;
        }
        if (!maker.make(maker.context, static_cast<int>(range.count), channels, request.type, &matrix)) {
            return Status::HostRefused;
        }
        return read_frames(reader, range, request.type, matrix);
    }
    // Gathered up to one frame more than a matrix holds, so that a file
    // that delivers too many is told apart.
    range.count = std::min<sf_count_t>(range.count, MATRIX_ELEMENTS_MAX / std::max(channels, 1) + 1);
    DeliveredFrames delivered;
    const Status read = read_delivered_frames(reader, range, request.type, &delivered);
    if (read != Status::Done) {
        return read;
    }
    // Frame numbers past the end of a file of a known length are refused
    // before it is read; of one whose length only the reading tells, here.
    if (unknown && request.frameNumberCount > 0 && delivered.ended) {
        result->frames = delivered.fileFrames;
        result->offending = request.frameNumbers[request.frameNumberCount - 1];
        return Status::PastTheEnd;
    }
    const Status fits = matrix_fits(delivered.frames, channels, delivered.frames == range.count, result);
    if (fits != Status::Done) {
        return fits;
    }
    reader.file.reset();  // all it holds is read: closed before the host makes the matrix
    if (!maker.make(maker.context, static_cast<int>(delivered.frames), channels, request.type, &matrix)) {
        return Status::HostRefused;
    }
    store_delivered_frames(delivered, channels, request.type, matrix);
    return Status::Done;
}

Status describe_sound(const SoundSource& source, SoundDescription* description, OpenReason* reason)
{
    SoundReader reader;
    const Status opened = open_sound_reader(source, &reader, reason);
    description->format = reader.info.format;
    if (opened != Status::Done) {
        return opened;
    }
    describe_open_file(reader.file.get(), reader.info, description);
    description->file = std::move(reader.file);
    return Status::Done;
}

void describe_open_file(SNDFILE* file, const SF_INFO& info, SoundDescription* description)
{
    // A length libsndfile cannot tell is unknown, never a failure.
    description->frames = frame_count_is_unknown(info) ? std::nan("") : static_cast<double>(info.frames);
    description->duration = description->frames / info.samplerate;
    description->rate = info.samplerate;
    description->channels = info.channels;
    description->sections = info.sections;
    description->seekable = info.seekable != 0;
    description->format = info.format;
    for (std::size_t i = 0; i < std::size(METADATA_KEYS); ++i) {
        description->texts[i] = sf_get_string(file, METADATA_KEYS[i].slot);
    }
}

bool frame_count_is_unknown(const SF_INFO& info)
{
    return info.frames < 0 || info.frames == SF_COUNT_MAX;
}

bool frame_count_is_plausible(const SoundReader& reader)
{
    const SF_INFO& info = reader.info;
    if (frame_count_is_unknown(info) || info.channels <= 0) {
        return false;
    }
    const sf_count_t channels = info.channels;
    const int sampleSize = bytes_per_sample(info.format);
    if (sampleSize > 0) {
        return info.frames <= reader.fileBytes / (channels * sampleSize);
    }
    const sf_count_t trusted = std::max(MATRIX_BYTES_TRUSTED, reader.fileBytes * FILL_RATIO);
    return info.frames <= trusted / (channels * static_cast<sf_count_t>(sizeof(double)));
}

bool seeks_exactly(int format)
{
    return !matches(READ_FROM_THE_START, format);
}

Status read_frames(SoundReader& reader, FrameRange range, SampleType type, void* matrix)
{
    const sf_count_t runs = range.count / RUN_FRAMES_MIN;
    return read_frames_on_threads(reader, range, type, matrix,
                                  static_cast<int>(std::min<sf_count_t>(read_thread_count(), runs)));
}

Status read_frames_on_threads(SoundReader& reader, FrameRange range, SampleType type, void* matrix, int threads)
{
    switch (type) {
    case SampleType::Int16:
        return read_into(reader, range, type, static_cast<short*>(matrix), threads);
    case SampleType::Int32:
        return read_into(reader, range, type, static_cast<int*>(matrix), threads);
    default:
        return read_into(reader, range, type, static_cast<double*>(matrix), threads);
    }
}

Status read_delivered_frames(SoundReader& reader, FrameRange range, SampleType type, DeliveredFrames* delivered)
{
    switch (type) {
    case SampleType::Int16:
        return read_delivered_typed<short>(reader, range, delivered);
    case SampleType::Int32:
        return read_delivered_typed<int>(reader, range, delivered);
    default:
        return read_delivered_typed<double>(reader, range, delivered);
    }
}

sf_count_t read_frames_here(SNDFILE* handle, const SF_INFO& info, SampleType type, sf_count_t count, void* matrix,
                            sf_count_t matrixRows, sf_count_t firstRow)
{
    const std::size_t rows = static_cast<std::size_t>(matrixRows);
    const std::size_t first = static_cast<std::size_t>(firstRow);
    switch (type) {
    case SampleType::Int16:
        return read_here_into(handle, info, type, count, static_cast<short*>(matrix), rows, first);
    case SampleType::Int32:
        return read_here_into(handle, info, type, count, static_cast<int*>(matrix), rows, first);
    default:
        return read_here_into(handle, info, type, count, static_cast<double*>(matrix), rows, first);
    }
}

void store_delivered_frames(const DeliveredFrames& delivered, int channels, SampleType type, void* matrix)
{
    const std::size_t width = channels > 0 ? static_cast<std::size_t>(channels) : 0;
    switch (type) {
    case SampleType::Int16:
        store_delivered_typed<short>(delivered, width, matrix);
        break;
    case SampleType::Int32:
        store_delivered_typed<int>(delivered, width, matrix);
        break;
    default:
        store_delivered_typed<double>(delivered, width, matrix);
        break;
    }
}

int read_thread_count()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    int threads = std::min(cores, MAX_READ_THREADS);
    if (const char* asked = std::getenv("OMP_NUM_THREADS")) {
        char* end = nullptr;
        const long value = std::strtol(asked, &end, 10);
        if (end != asked && value > 0) {
            threads = static_cast<int>(std::min<long>(value, MAX_READ_THREADS));
        }
    }
    return std::max(1, std::min(threads, cores));
}
