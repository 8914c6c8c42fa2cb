/*
 * Rehearses an append to a sound file in memory, to learn whether libsndfile would keep what the
 * file already holds. try_append finds where the samples end, then try_once lets libsndfile open,
 * extend and close the file through callbacks over an Overlay, which reads from the descriptor and
 * keeps the writes in memory. The result is compared with the file chunk by chunk, then by its
 * samples, then by its texts, and the first difference gives Refused with a reason. When the plain
 * trial is refused and the file has texts, a second one sets them again, and the plan records
 * whether that helped. Running out of memory is kept apart from a refusal throughout, because it
 * says nothing about the file.
 */
#include "sound/append_trial.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/format_names.h"
#include "sndfile/sound_file.h"

namespace {

// ---- The view of the file that keeps libsndfile's writes -------------------

// The file's bytes as read from its descriptor, under the pieces libsndfile
// wrote, later pieces over earlier ones.
struct Piece {
    sf_count_t offset;
    sf_count_t bytes;
    // Allocated by view_write and freed by the Overlay that holds the piece.
    unsigned char* data;
};

struct Overlay {
    int fd = -1;
    // fileLength stays what the file on disk has; length starts equal to it and grows when a write
    // passes the end.
    sf_count_t fileLength = 0;
    sf_count_t length = 0;
    sf_count_t position = 0;
    Piece* pieces = nullptr;
    int count = 0;
    int capacity = 0;
    bool failed = false;  // memory ran out: the trial tells nothing

    Overlay() = default;
    // Copying is ruled out because two copies would free the same pieces twice.
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;
    ~Overlay()
    {
        for (int i = 0; i < count; ++i) {
            std::free(pieces[i].data);
        }
        std::free(pieces);
    }
};

// Reads with pread, so the descriptor's offset stays put and several views can share it. The count
// comes back short at fileLength, at the end of the file or on an error; the caller has to compare
// it with what it asked for.
sf_count_t read_file_at(int fd, sf_count_t fileLength, sf_count_t offset, unsigned char* buffer, sf_count_t bytes)
{
    sf_count_t done = 0;
    while (done < bytes && offset + done < fileLength) {
        const sf_count_t wanted = std::min(bytes - done, fileLength - offset - done);
        const ssize_t got = pread(fd, buffer + done, static_cast<std::size_t>(wanted), offset + done);
        if (got <= 0) {
            break;
        }
        done += got;
    }
    return done;
}

// Builds the answer in layers: the file's bytes, zeros for the rest, then the pieces. With a file
// of 100 bytes and a piece of 10 at 95, a read of 20 at 90 is cut to 15: 10 come from the file, 5
// are zeroed, and the piece then fills buffer positions 5 to 14.
sf_count_t overlay_read_at(const Overlay& view, sf_count_t offset, unsigned char* buffer, sf_count_t bytes)
{
    if (offset >= view.length || bytes <= 0) {
        return 0;
    }
    bytes = std::min(bytes, view.length - offset);
    const sf_count_t fromFile = read_file_at(view.fd, view.fileLength, offset, buffer, bytes);
    // Past the file's own end there may be a gap no piece covers, left by a seek beyond the end
    // before a write; it reads as zeros.
    std::fill(buffer + fromFile, buffer + bytes, 0);
    // The order matters: pieces lie in the order they were written, so where two overlap the later
    // write wins.
    for (int i = 0; i < view.count; ++i) {
        const Piece& piece = view.pieces[i];
        const sf_count_t begin = std::max(offset, piece.offset);
        const sf_count_t end = std::min(offset + bytes, piece.offset + piece.bytes);
        if (begin < end) {
            std::memcpy(buffer + (begin - offset), piece.data + (begin - piece.offset),
                        static_cast<std::size_t>(end - begin));
        }
    }
    return bytes;
}

sf_count_t view_length(void* view)
{
    return static_cast<Overlay*>(view)->length;
}

// A target before the start gives -1 and leaves the position alone: with a length of 100, SEEK_END
// and -101 fail. A target past the end is accepted, and the length changes only once something is
// written there.
sf_count_t view_seek(sf_count_t offset, int whence, void* data)
{
    Overlay& view = *static_cast<Overlay*>(data);
    const sf_count_t base = whence == SEEK_CUR ? view.position : whence == SEEK_END ? view.length : 0;
    if (offset < -base) {
        return -1;
    }
    view.position = base + offset;
    return view.position;
}

sf_count_t view_read(void* buffer, sf_count_t bytes, void* data)
{
    Overlay& view = *static_cast<Overlay*>(data);
    const sf_count_t got = overlay_read_at(view, view.position, static_cast<unsigned char*>(buffer), bytes);
    view.position += got;
    return got;
}

// Keeps a copy of each write as a new piece, since the buffer belongs to libsndfile. Lack of
// memory sets failed, because libsndfile sees just a short write and the trial would otherwise
// take it for a refusal.
sf_count_t view_write(const void* buffer, sf_count_t bytes, void* data)
{
    Overlay& view = *static_cast<Overlay*>(data);
    if (bytes <= 0) {
        return 0;
    }
    if (view.count == view.capacity) {
        // Capacity goes 16, 32, 64 and so on.
        const int capacity = std::max(16, 2 * view.capacity);
        void* grown = std::realloc(view.pieces, static_cast<std::size_t>(capacity) * sizeof(Piece));
        // After a failed realloc the old array is still valid and still owned by the view, so
        // view.pieces is replaced only after this test.
        if (grown == nullptr) {
            view.failed = true;
            return 0;
        }
        view.pieces = static_cast<Piece*>(grown);
        view.capacity = capacity;
    }
    unsigned char* copy = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(bytes)));
    if (copy == nullptr) {
        view.failed = true;
        return 0;
    }
    std::memcpy(copy, buffer, static_cast<std::size_t>(bytes));
    // count goes up only when the copy is complete, so the destructor meets no half-made piece.
    view.pieces[view.count++] = { view.position, bytes, copy };
    view.position += bytes;
    // A header rewritten near the start must not shorten the view, hence the maximum.
    view.length = std::max(view.length, view.position);
    return bytes;
}

sf_count_t view_tell(void* data)
{
    return static_cast<Overlay*>(data)->position;
}

SF_VIRTUAL_IO view_io()
{
    // SF_VIRTUAL_IO takes its callbacks in this order: length, seek, read, write, tell.
    return { view_length, view_seek, view_read, view_write, view_tell };
}

// ---- Chunks ---------------------------------------------------------------

// What reads the bytes of the file, or of the view after the trial.
struct Bytes {
    int fd = -1;                      // the file, when view is null
    sf_count_t fileLength = 0;
    const Overlay* view = nullptr;

    sf_count_t length() const { return view != nullptr ? view->length : fileLength; }
    // True only when all the bytes asked for were there; a short read counts as a failure.
    bool read(sf_count_t offset, unsigned char* buffer, sf_count_t bytes) const
    {
        const sf_count_t got = view != nullptr ? overlay_read_at(*view, offset, buffer, bytes)
                                               : read_file_at(fd, fileLength, offset, buffer, bytes);
        return got == bytes;
    }
};

struct Chunk {
    char id[5];
    sf_count_t start;  // of its header
    // Rounded up to the alignment, so for the last chunk it may reach past the end of the file.
    sf_count_t bytes;  // header, payload and padding
};

// A file with more chunks than this makes the walk fail, and with it the trial, rather than being
// compared in part.
constexpr int MAX_CHUNKS = 256;

struct Chunks {
    Chunk list[MAX_CHUNKS];
    int count = 0;
    // An index into list, -1 while none is found. If several chunks carry the audio id, the last
    // one counts.
    int audio = -1;  // the chunk of the samples
};

std::uint64_t big_endian(const unsigned char* b, int n)
{
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
        v = v << 8 | b[i];
    }
    return v;
}

// Starts from the last byte, the highest one: 02 01 00 00 gives 258. Up to 8 bytes fit the result.
std::uint64_t little_endian(const unsigned char* b, int n)
{
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) {
        v = v << 8 | b[i];
    }
    return v;
}

bool add_chunk(Chunks* chunks, const unsigned char* id, sf_count_t start, sf_count_t bytes)
{
    if (chunks->count == MAX_CHUNKS) {
        return false;
    }
    Chunk& chunk = chunks->list[chunks->count++];
    for (int i = 0; i < 4; ++i) {
        // Unprintable bytes become '?', so that an id can be compared as a C string and printed in
        // a reason. Both sides of a comparison go through the same mapping.
        chunk.id[i] = id[i] >= 0x20 && id[i] < 0x7f ? static_cast<char>(id[i]) : '?';
    }
    chunk.id[4] = '\0';
    chunk.start = start;
    chunk.bytes = bytes;
    return true;
}

enum class Container { Riff, Rifx, Rf64, W64, Aiff, Caf, Au };

// How each container lays its chunks out: an id, then a size, the chunks
// aligned; the samples are in the chunk of audioId.
struct ChunkLayout {
    Container container;
    sf_count_t first;         // where the first chunk starts
    int headerBytes;          // of a chunk's id and size
    // walk_chunks takes the size from the last sizeBytes of the header, however long the id is:
    // bytes 4 to 7 for RIFF, bytes 16 to 23 for W64.
    int sizeBytes;            // the size follows the 4 bytes of the id
    bool bigEndian;
    bool sizeCountsHeader;
    int alignment;
    const char* audioId;
};
// Au has no row here because walk hands it to walk_au.
constexpr ChunkLayout CHUNK_LAYOUTS[] = {
    { Container::Riff, 12, 8, 4, false, false, 2, "data" },
    { Container::Rf64, 12, 8, 4, false, false, 2, "data" },  // the data size may stand in ds64
    { Container::Rifx, 12, 8, 4, true, false, 2, "data" },
    { Container::Aiff, 12, 8, 4, true, false, 2, "SSND" },
    { Container::W64, 40, 24, 8, false, true, 8, "data" },   // 16-byte GUIDs: the first 4 bytes name them
    { Container::Caf, 8, 12, 8, true, false, 1, "data" },    // a data size of -1 runs to the end
};

// The chunks in file order. The walk stops at the first chunk that does not
// fit in the file: what follows is no chunk of the file's.
bool walk_chunks(const Bytes& bytes, const ChunkLayout& layout, Chunks* chunks)
{
    // Filled from the ds64 chunk, which has to come before the data chunk for its size to be of
    // use there.
    std::uint64_t rf64DataBytes = 0;
    sf_count_t at = layout.first;
    // Has room for the longest header in CHUNK_LAYOUTS, the 24 bytes of W64.
    unsigned char head[24];
    const sf_count_t length = bytes.length();
    while (at + layout.headerBytes <= length && bytes.read(at, head, layout.headerBytes)) {
        const unsigned char* field = head + layout.headerBytes - layout.sizeBytes;
        std::uint64_t size = layout.bigEndian ? big_endian(field, layout.sizeBytes) : little_endian(field, layout.sizeBytes);
        const bool audio = std::memcmp(head, layout.audioId, 4) == 0;
        if (std::memcmp(head, "ds64", 4) == 0) {
            unsigned char ds64[16];
            if (!bytes.read(at + layout.headerBytes, ds64, 16)) {
                return false;
            }
            rf64DataBytes = little_endian(ds64 + 8, 8);
        }
        // All ones in the 32-bit field mean that the true size is the 64-bit one in ds64.
        if (audio && layout.container == Container::Rf64 && size == 0xFFFFFFFFu) {
            size = rf64DataBytes;
        }
        if (audio && layout.container == Container::Caf && size == ~std::uint64_t{ 0 }) {
            size = static_cast<std::uint64_t>(length - at - layout.headerBytes);
        }
        // counted is the chunk with its header, aligned adds the padding. A RIFF size of 5 gives
        // 13 and 14; a W64 size of 29 already includes the header and gives 29 and 32.
        const std::uint64_t counted = layout.sizeCountsHeader ? size : size + layout.headerBytes;
        const std::uint64_t aligned = (counted + layout.alignment - 1) / layout.alignment * layout.alignment;
        // The padding of a last chunk may be missing from the file.
        if (counted < static_cast<std::uint64_t>(layout.headerBytes) ||
            counted > static_cast<std::uint64_t>(length - at)) {
            // A count below the header's length is a W64 size that is too small, or a sum that
            // wrapped: a CAF size of -5 plus 12 gives 7. Stopping here means each step is at least
            // one header long, so the walk must end.
            break;
        }
        if (audio) {
            // Set before add_chunk, while count is still the index the chunk will get.
            chunks->audio = chunks->count;
        }
        if (!add_chunk(chunks, head, at, static_cast<sf_count_t>(aligned))) {
            return false;
        }
        at += static_cast<sf_count_t>(aligned);
    }
    // Finding no audio chunk is not a failure here; callers test audio for that.
    return true;
}

// AU has no chunks: a fixed header, an annotation up to the samples, and
// the samples. The first two stand as chunks of their own.
bool walk_au(const Bytes& bytes, Chunks* chunks)
{
    unsigned char head[24];
    if (!bytes.read(0, head, 24)) {
        // True, but with audio still unset, which the callers treat as no samples found.
        return true;
    }
    const bool big = std::memcmp(head, ".snd", 4) == 0;
    const std::uint64_t offset = big ? big_endian(head + 4, 4) : little_endian(head + 4, 4);
    if (offset < 24 || offset > static_cast<std::uint64_t>(bytes.length())) {
        return true;
    }
    const unsigned char headId[] = "head";
    const unsigned char noteId[] = "note";
    const unsigned char dataId[] = "data";
    bool added = add_chunk(chunks, headId, 0, 24);
    // An offset of 32 gives a note chunk of 8 bytes at 24. The note has to survive byte for byte,
    // while head is listed in CHUNKS_THAT_CHANGE.
    if (offset > 24) {
        added = added && add_chunk(chunks, noteId, 24, static_cast<sf_count_t>(offset) - 24);
    }
    chunks->audio = chunks->count;
    // The samples are taken to run to the end of the file, whatever size the header states, so for
    // AU nothing ever follows them.
    return added && add_chunk(chunks, dataId, static_cast<sf_count_t>(offset), bytes.length() - offset);
}

// The type comes from libsndfile's format, and the first four bytes settle what the format leaves
// open, such as the byte order of a WAV file. False for a file under 4 bytes or a type not listed.
bool container_of(int format, const Bytes& bytes, Container* container)
{
    unsigned char magic[4];
    if (!bytes.read(0, magic, 4)) {
        return false;
    }
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
        *container = std::memcmp(magic, "RIFX", 4) == 0 ? Container::Rifx : Container::Riff;
        return true;
    case SF_FORMAT_RF64:
        // A small RF64 file may be a plain RIFF one, as libsndfile writes them.
        *container = std::memcmp(magic, "RF64", 4) == 0 ? Container::Rf64 : Container::Riff;
        return true;
    case SF_FORMAT_W64:
        *container = Container::W64;
        return true;
    case SF_FORMAT_AIFF:
        *container = Container::Aiff;
        return true;
    case SF_FORMAT_CAF:
        *container = Container::Caf;
        return true;
    case SF_FORMAT_AU:
        *container = Container::Au;
        return true;
    default:
        return false;
    }
}

bool walk(const Bytes& bytes, Container container, Chunks* chunks)
{
    if (container == Container::Au) {
        return walk_au(bytes, chunks);
    }
    for (const ChunkLayout& layout : CHUNK_LAYOUTS) {
        if (layout.container == container) {
            return walk_chunks(bytes, layout, chunks);
        }
    }
    return false;
}

// Chunks whose bytes an append changes by its nature: sizes and frame
// counts, peaks, and room that only keeps the samples where they are.
constexpr const char* CHUNKS_THAT_CHANGE[] = { "ds64", "fact", "PEAK", "COMM", "head", "JUNK", "PAD ", "free" };
// Of those, the ones that may also go: room to spare.
constexpr const char* CHUNKS_THAT_MAY_GO[] = { "JUNK", "PAD ", "free" };

template <std::size_t N>
bool named_in(const char* const (&names)[N], const char* id)
{
    for (const char* name : names) {
        if (std::strcmp(name, id) == 0) {
            return true;
        }
    }
    return false;
}

// Whether two chunks hold the same bytes (their headers included).
bool same_bytes(const Bytes& a, const Chunk& x, const Bytes& b, const Chunk& y, bool* noMemory)
{
    if (x.bytes != y.bytes) {
        return false;
    }
    // A multiple of every alignment in CHUNK_LAYOUTS, so the last part holds at least one byte
    // besides padding and inA and inB stay above zero.
    constexpr sf_count_t PART = 1 << 16;
    HeapBlock<unsigned char> left(static_cast<unsigned char*>(std::malloc(PART)));
    HeapBlock<unsigned char> right(static_cast<unsigned char*>(std::malloc(PART)));
    if (!left || !right) {
        *noMemory = true;
        return false;
    }
    for (sf_count_t done = 0; done < x.bytes; done += PART) {
        const sf_count_t n = std::min(PART, x.bytes - done);
        // Padding past the end of a file reads as missing: compare what is there.
        const sf_count_t inA = std::min(n, a.length() - x.start - done);
        const sf_count_t inB = std::min(n, b.length() - y.start - done);
        // Padding present on one side and missing on the other counts as a difference.
        if (inA != inB || !a.read(x.start + done, left.get(), inA) || !b.read(y.start + done, right.get(), inB) ||
            std::memcmp(left.get(), right.get(), static_cast<std::size_t>(inA)) != 0) {
            return false;
        }
    }
    return true;
}

// format may hold one %s at most, which id fills; without one, id is ignored. Text too long for
// the reason is cut off.
void set_reason(Reason* reason, const char* format, const char* id = "")
{
    std::snprintf(reason->text, sizeof reason->text, format, id);
}

// Every chunk of the file is still in what the append left, byte for byte
// unless an append changes it, and the samples start where they started.
Status compare_chunks(const Bytes& before, const Bytes& after, Container container, Reason* reason)
{
    HeapBlock<Chunks> old(static_cast<Chunks*>(std::calloc(1, sizeof(Chunks))));
    HeapBlock<Chunks> now(static_cast<Chunks*>(std::calloc(1, sizeof(Chunks))));
    if (!old || !now) {
        return Status::NoMemory;
    }
    // calloc runs no initializers, so audio would be 0, the index of the first chunk, instead of
    // -1.
    old->audio = now->audio = -1;
    if (!walk(before, container, old.get()) || old->audio < 0) {
        set_reason(reason, "libsndfile reads samples where sonatil finds no chunk of them");
        return Status::Refused;
    }
    if (!walk(after, container, now.get()) || now->audio < 0) {
        set_reason(reason, "libsndfile would leave chunks that cannot be read back");
        return Status::Refused;
    }
    if (old->list[old->audio].start != now->list[now->audio].start) {
        set_reason(reason, "libsndfile would write its header anew and move the samples");
        return Status::Refused;
    }
    for (int i = 0; i < old->count; ++i) {
        const Chunk& chunk = old->list[i];
        // The audio chunk grows by the append, and compare_samples looks at its contents instead.
        if (i == old->audio || named_in(CHUNKS_THAT_MAY_GO, chunk.id)) {
            continue;
        }
        bool found = false;
        bool sameId = false;
        bool noMemory = false;
        // Chunks may change places: any chunk with the same id will do. The search goes on past
        // one whose bytes differ, since a file can hold several chunks of one id.
        for (int j = 0; j < now->count && !found; ++j) {
            const Chunk& kept = now->list[j];
            if (j == now->audio || std::strcmp(kept.id, chunk.id) != 0) {
                continue;
            }
            sameId = true;
            found = named_in(CHUNKS_THAT_CHANGE, chunk.id) || same_bytes(before, chunk, after, kept, &noMemory);
        }
        // same_bytes also gives false when it lacks memory, which must not be reported as a
        // changed chunk.
        if (noMemory) {
            return Status::NoMemory;
        }
        if (!found) {
            set_reason(reason, sameId ? "libsndfile would rewrite its %s chunk" : "libsndfile would drop its %s chunk",
                       chunk.id);
            return Status::Refused;
        }
    }
    return Status::Done;
}

// The frames at both ends of the file read the same from what the append
// left, which counts the frames appended.
constexpr sf_count_t ENDS_COMPARED = 4096;

Status compare_samples(SNDFILE* before, const SF_INFO& info, SNDFILE* after, const SF_INFO& afterInfo,
                       sf_count_t appended, Reason* reason)
{
    if (afterInfo.frames != info.frames + appended || afterInfo.channels != info.channels ||
        afterInfo.format != info.format || afterInfo.samplerate != info.samplerate) {
        set_reason(reason, "libsndfile would not count the frames it appends");
        return Status::Refused;
    }
    // Of 10000 frames, 0 to 4095 and 5904 to 9999 are compared; with 4096 or fewer, both rounds
    // cover the whole file.
    const sf_count_t n = std::min(ENDS_COMPARED, info.frames);
    const std::size_t values = static_cast<std::size_t>(n) * static_cast<std::size_t>(info.channels);
    // At least one value is allocated, because malloc may return null for zero bytes and an empty
    // file would then look like a lack of memory.
    HeapBlock<double> left(static_cast<double*>(std::malloc(std::max<std::size_t>(values, 1) * sizeof(double))));
    HeapBlock<double> right(static_cast<double*>(std::malloc(std::max<std::size_t>(values, 1) * sizeof(double))));
    if (!left || !right) {
        return Status::NoMemory;
    }
    for (const sf_count_t first : { sf_count_t{ 0 }, info.frames - n }) {
        const bool read = sf_seek(before, first, SEEK_SET) == first && sf_seek(after, first, SEEK_SET) == first &&
                          sf_readf_double(before, left.get(), n) == n && sf_readf_double(after, right.get(), n) == n;
        // Comparing bytes rather than values lets a NaN sample equal itself.
        if (!read || std::memcmp(left.get(), right.get(), values * sizeof(double)) != 0) {
            set_reason(reason, "libsndfile would change the samples already there");
            return Status::Refused;
        }
    }
    return Status::Done;
}

Status compare_texts(SNDFILE* after, const FileTexts& texts, Reason* reason)
{
    for (const MetadataKeyRow& row : METADATA_KEYS) {
        const char* was = texts.bySlot[row.slot].get();
        const char* is = sf_get_string(after, row.slot);
        // A missing text and an empty one count as the same in the result, to match
        // read_file_texts, which does not store empty texts.
        if ((was == nullptr) != (is == nullptr || is[0] == '\0') || (was != nullptr && std::strcmp(was, is) != 0)) {
            set_reason(reason, "libsndfile would lose or change its %s text", row.key);
            return Status::Refused;
        }
    }
    return Status::Done;
}

Status set_texts(SNDFILE* handle, const FileTexts& texts)
{
    for (const MetadataKeyRow& row : METADATA_KEYS) {
        const char* text = texts.bySlot[row.slot].get();
        if (text != nullptr && sf_set_string(handle, row.slot, text) != 0) {
            return Status::Refused;
        }
    }
    return Status::Done;
}

void set_libsndfile_reason(Reason* reason, SNDFILE* handle)
{
    // With a null handle sf_strerror tells why the last open failed, which try_once relies on.
    std::snprintf(reason->text, sizeof reason->text, "%s", sf_strerror(handle));
}

// The bytes of one frame as the appendable formats store them.
sf_count_t frame_bytes(const SF_INFO& info)
{
    // The floor of 1 keeps the division in try_once from dividing by zero when a format has no
    // fixed sample size.
    return static_cast<sf_count_t>(std::max(1, fixed_sample_bytes(info.format))) * info.channels;
}

// Where the samples end, by the file's own chunks. Done, Refused (no chunk
// of them found), NoMemory.
Status end_of_samples(const Bytes& bytes, Container container, sf_count_t* end, Reason* reason)
{
    HeapBlock<Chunks> chunks(static_cast<Chunks*>(std::calloc(1, sizeof(Chunks))));
    if (!chunks) {
        return Status::NoMemory;
    }
    chunks->audio = -1;
    if (!walk(bytes, container, chunks.get()) || chunks->audio < 0) {
        set_reason(reason, "libsndfile reads samples where sonatil finds no chunk of them");
        return Status::Refused;
    }
    // The padding counts as part of the samples. A chunk at 36 with 5 bytes of payload takes 14
    // bytes and ends at 50, or at 49 if the file stops there without the padding.
    const Chunk& audio = chunks->list[chunks->audio];
    *end = std::min(bytes.length(), audio.start + audio.bytes);
    return Status::Done;
}

// Writes frames of silence where the handle stands, and writes the header
// anew when the frames appended since the open outweigh what followed the
// samples, as the real append does. Done, Refused (libsndfile's reason),
// NoMemory (also when the view could not keep a write).
Status append_silence(SNDFILE* handle, const Overlay& view, const SF_INFO& info, sf_count_t frames,
                      sf_count_t appendedBefore, sf_count_t bytesAfterSamples, Reason* reason)
{
    HeapBlock<short> silence(static_cast<short*>(
        std::calloc(static_cast<std::size_t>(frames) * static_cast<std::size_t>(info.channels), sizeof(short))));
    if (!silence) {
        return Status::NoMemory;
    }
    if (sf_writef_short(handle, silence.get(), frames) != frames) {
        set_libsndfile_reason(reason, handle);
        // A short write may come from the view running out of memory, so failed decides which
        // status it is.
        return view.failed ? Status::NoMemory : Status::Refused;
    }
    if (append_keeps_header_current(info, appendedBefore + frames, bytesAfterSamples)) {
        sf_command(handle, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    }
    // Asked again because the header update also writes through the view.
    return view.failed ? Status::NoMemory : Status::Done;
}

// What following the samples is the most a trial writes over in memory.
constexpr sf_count_t TRIAL_BYTES_MOST = sf_count_t{ 16 } << 20;

// One trial on a fresh view of the file, as the real append runs: a frame,
// then, where something follows the samples, enough frames to write over it;
// then what the append left, compared with the file.
Status try_once(int fd, sf_count_t fileLength, const SF_INFO& info, const FileTexts& texts, Container container,
                sf_count_t bytesAfterSamples, bool setTextsAgain, Reason* reason)
{
    // Declared before the handles that use it, so it is destroyed after them: on an early return,
    // closing the handle can still write to the view.
    Overlay view;
    view.fd = fd;
    view.fileLength = view.length = fileLength;
    SF_VIRTUAL_IO io = view_io();
    // A copy, because the open fills it in and info is needed unchanged for the comparisons.
    SF_INFO trialInfo = info;
    SoundFile trial(sf_open_virtual(&io, SFM_RDWR, &trialInfo, &view));
    if (!trial) {
        set_libsndfile_reason(reason, nullptr);
        return Status::Refused;
    }
    if (setTextsAgain && set_texts(trial.get(), texts) != Status::Done) {
        set_libsndfile_reason(reason, trial.get());
        return Status::Refused;
    }
    // Besides checking the frame count, this puts the handle at the end, where append_silence
    // writes.
    if (sf_seek(trial.get(), 0, SEEK_END) != info.frames) {
        set_reason(reason, "libsndfile reads its header otherwise for writing");
        return Status::Refused;
    }
    sf_count_t appended = 1;
    Status wrote = append_silence(trial.get(), view, info, 1, 0, bytesAfterSamples, reason);
    // Enough to pass what follows the samples: 100 bytes and 4-byte frames give 26 frames, 104
    // bytes, so append_keeps_header_current holds and the header is rewritten.
    const sf_count_t over = bytesAfterSamples / frame_bytes(info) + 1;
    // When this would take more than 16 MiB, the trial stops at the single frame.
    if (wrote == Status::Done && bytesAfterSamples > 0 && over * frame_bytes(info) <= TRIAL_BYTES_MOST) {
        wrote = append_silence(trial.get(), view, info, over, appended, bytesAfterSamples, reason);
        appended += over;
    }
    if (wrote != Status::Done) {
        return wrote;
    }
    // Closed by hand to get the result code, and before any comparison, because closing may still
    // write to the view.
    const int closed = sf_close(trial.release());
    // Tested before closed, since a failed close may itself come from the lack of memory.
    if (view.failed) {
        return Status::NoMemory;
    }
    if (closed != 0) {
        std::snprintf(reason->text, sizeof reason->text, "%s", sf_error_number(closed));
        return Status::Refused;
    }

    // Both read the same descriptor; the one without a view shows the file as it is on disk.
    const Bytes before{ fd, fileLength, nullptr };
    const Bytes after{ fd, fileLength, &view };
    const Status chunks = compare_chunks(before, after, container, reason);
    if (chunks != Status::Done) {
        return chunks;
    }

    // The writing left the position wherever it ended, and the next open has to start at the
    // beginning.
    view.position = 0;
    SF_INFO afterInfo{};
    SoundFile result(sf_open_virtual(&io, SFM_READ, &afterInfo, &view));
    // A view without pieces reads as the plain file, so the same callbacks serve and the
    // descriptor's offset does not move.
    Overlay original;
    original.fd = fd;
    original.fileLength = original.length = fileLength;
    SF_INFO beforeInfo{};
    SoundFile source(sf_open_virtual(&io, SFM_READ, &beforeInfo, &original));
    if (!result || !source) {
        set_reason(reason, "libsndfile would leave a file it cannot read back");
        return Status::Refused;
    }
    const Status samples = compare_samples(source.get(), info, result.get(), afterInfo, appended, reason);
    return samples != Status::Done ? samples : compare_texts(result.get(), texts, reason);
}

}  // namespace

// Looks at the container alone; the sample encoding in format plays no part.
bool container_takes_appends(int format)
{
    for (const AppendableRow& row : APPENDABLE_CONTAINERS) {
        if ((format & SF_FORMAT_TYPEMASK) == row.major) {
            return true;
        }
    }
    return false;
}

bool FileTexts::any() const
{
    for (const MetadataKeyRow& row : METADATA_KEYS) {
        if (bySlot[row.slot]) {
            return true;
        }
    }
    return false;
}

bool read_file_texts(SNDFILE* handle, FileTexts* texts)
{
    for (const MetadataKeyRow& row : METADATA_KEYS) {
        const char* text = sf_get_string(handle, row.slot);
        if (text != nullptr && text[0] != '\0') {
            // Copied because the string belongs to the handle and the texts have to outlast it.
            texts->bySlot[row.slot].reset(strdup(text));
            if (!texts->bySlot[row.slot]) {
                return false;
            }
        }
    }
    return true;
}

bool append_keeps_header_current(const SF_INFO& info, sf_count_t appendedFrames, sf_count_t bytesAfterSamples)
{
    // Strictly more: with 100 bytes behind the samples and 4-byte frames, 25 frames are not enough
    // and 26 are. The trial follows the real append only while both use this rule.
    return appendedFrames * frame_bytes(info) > bytesAfterSamples;
}

Status try_append(int fd, const SF_INFO& info, const FileTexts& texts, AppendPlan* plan, Reason* reason)
{
    // Moves the descriptor's offset to the end of the file; the reads after it use pread and do
    // not depend on it.
    const sf_count_t fileLength = lseek(fd, 0, SEEK_END);
    if (fileLength < 0) {
        set_system_reason(reason, errno);
        return Status::Refused;
    }
    const Bytes file{ fd, fileLength, nullptr };
    Container container = Container::Riff;
    sf_count_t end = 0;
    if (!container_of(info.format, file, &container)) {
        set_reason(reason, "libsndfile reads samples where sonatil finds no chunk of them");
        return Status::Refused;
    }
    const Status found = end_of_samples(file, container, &end, reason);
    if (found != Status::Done) {
        return found;
    }
    // Not negative, as end_of_samples caps the end at the file's length.
    plan->bytesAfterSamples = fileLength - end;
    plan->setTextsAgain = false;
    const Status first = try_once(fd, fileLength, info, texts, container, plan->bytesAfterSamples, false, reason);
    // Setting the texts again can help only after a refusal, and only if there are texts to set.
    if (first != Status::Refused || !texts.any()) {
        return first;
    }
    // A separate reason, so that when both trials are refused the caller gets the status and the
    // reason of the first.
    Reason again;
    const Status second = try_once(fd, fileLength, info, texts, container, plan->bytesAfterSamples, true, &again);
    plan->setTextsAgain = second == Status::Done;
    return second == Status::Refused ? first : second;
}

Status check_appended(SNDFILE* reading, const SF_INFO& info, sf_count_t expectedFrames, const FileTexts& texts,
                      Reason* reason)
{
    // For a file opened again after the append: info and reading must come from that new open,
    // texts from before the append.
    if (info.frames != expectedFrames) {
        std::snprintf(reason->text, sizeof reason->text, "libsndfile counts %lld frames in it, not %lld",
                      static_cast<long long>(info.frames), static_cast<long long>(expectedFrames));
        return Status::Refused;
    }
    return compare_texts(reading, texts, reason);
}
