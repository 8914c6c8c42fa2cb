#include "sound/append_trial.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "chunks/container.h"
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

bool read_view(void* context, std::uint64_t offset, void* into, std::size_t size)
{
    const Overlay& view = *static_cast<const Overlay*>(context);
    const auto bytes = static_cast<sf_count_t>(size);
    return overlay_read_at(view, static_cast<sf_count_t>(offset), static_cast<unsigned char*>(into), bytes) == bytes;
}

// What libsndfile left in the view, read as a file.
ByteSource view_source(const Overlay* view)
{
    return { read_view, const_cast<Overlay*>(view), static_cast<std::uint64_t>(view->length) };
}

// Whether libsndfile reads a file of this kind as this format.
bool read_as(int format, ContainerKind kind)
{
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
        return kind == ContainerKind::Riff;
    case SF_FORMAT_RF64:
        // A small RF64 file may be a plain RIFF one, as libsndfile writes them.
        return kind == ContainerKind::Rf64 || kind == ContainerKind::Riff;
    case SF_FORMAT_W64:
        return kind == ContainerKind::W64;
    case SF_FORMAT_AIFF:
        return kind == ContainerKind::Aiff;
    case SF_FORMAT_CAF:
        return kind == ContainerKind::Caf;
    case SF_FORMAT_AU:
        return kind == ContainerKind::Au;
    default:
        return false;
    }
}

// A file's chunks up to the first that does not fit (what follows it is no
// chunk of the file's), and the chunk of its samples: -1 when there is none
// or the file is not of the kind libsndfile reads it as.
struct Walk {
    Container container;
    int samples = -1;
};

Status walk(const ByteSource& source, int format, Walk* walked)
{
    if (read_container(source, &walked->container) == Status::NoMemory) {
        return Status::NoMemory;
    }
    const Container& container = walked->container;
    if (read_as(format, container.kind) && container.fault != ContainerFault::NotAContainer) {
        walked->samples = find_last_chunk(container, samples_id(container), 0);
    }
    return Status::Done;
}

// The bytes after the container (a trailer another program left), or 0 when
// the walk stopped before its end. A lone byte after an odd last chunk is
// its pad byte, which the container's size did not count.
std::uint64_t bytes_after(const Container& container)
{
    const bool reachedEnd = container.fault == ContainerFault::None || container.fault == ContainerFault::SizePastEnd;
    if (!reachedEnd || container.end >= container.fileSize) {
        return 0;
    }
    const std::uint64_t after = container.fileSize - container.end;
    return after == 1 && container.lastPadMissing ? 0 : after;
}

// Chunks whose bytes an append changes by its nature: sizes and frame
// counts, peaks, and room that only keeps the samples where they are.
constexpr ChunkId CHUNKS_THAT_CHANGE[] = { chunk_id("ds64"), chunk_id("fact"), chunk_id("PEAK"), chunk_id("COMM"),
                                           chunk_id("head"), chunk_id("JUNK"), chunk_id("PAD "), chunk_id("free") };
// Of those, the ones that may also go: room to spare.
constexpr ChunkId CHUNKS_THAT_MAY_GO[] = { chunk_id("JUNK"), chunk_id("PAD "), chunk_id("free") };

template <std::size_t N>
bool named_in(const ChunkId (&ids)[N], ChunkId id)
{
    return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

// Whether two spans of the same length hold the same bytes.
bool same_span(const ByteSource& a, std::uint64_t x, const ByteSource& b, std::uint64_t y, std::uint64_t length,
               bool* noMemory)
{
    constexpr std::size_t PART = 1 << 16;
    HeapBlock<unsigned char> left(static_cast<unsigned char*>(std::malloc(PART)));
    HeapBlock<unsigned char> right(static_cast<unsigned char*>(std::malloc(PART)));
    if (!left || !right) {
        *noMemory = true;
        return false;
    }
    for (std::uint64_t done = 0; done < length; done += PART) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(PART, length - done));
        if (!read_bytes(a, x + done, left.get(), n) || !read_bytes(b, y + done, right.get(), n) ||
            std::memcmp(left.get(), right.get(), n) != 0) {
            return false;
        }
    }
    return true;
}

// Whether two chunks hold the same bytes, their headers included (not
// their padding, which a last chunk may lack).
bool same_bytes(const ByteSource& a, const Chunk& x, const ByteSource& b, const Chunk& y, bool* noMemory)
{
    const std::uint64_t length = chunk_body(x) + x.size - x.offset;
    return chunk_body(y) + y.size - y.offset == length && same_span(a, x.offset, b, y.offset, length, noMemory);
}

// format may hold one %s at most, which id fills; without one, id is ignored. Text too long for
// the reason is cut off.
void set_reason(Reason* reason, const char* format, const char* id = "")
{
    std::snprintf(reason->text, sizeof reason->text, format, id);
}

// Every chunk of the file is still in what the append left, byte for byte
// unless an append changes it, the samples start where they started, and
// whatever followed the container still follows it.
Status compare_chunks(const ByteSource& before, const ByteSource& after, int format, Reason* reason)
{
    Walk old;
    Walk now;
    if (walk(before, format, &old) != Status::Done || walk(after, format, &now) != Status::Done) {
        return Status::NoMemory;
    }
    if (old.samples < 0) {
        set_reason(reason, "libsndfile reads samples where sonatil finds no chunk of them");
        return Status::Refused;
    }
    if (now.samples < 0) {
        set_reason(reason, "libsndfile would leave chunks that cannot be read back");
        return Status::Refused;
    }
    if (old.container.chunks[old.samples].offset != now.container.chunks[now.samples].offset) {
        set_reason(reason, "libsndfile would write its header anew and move the samples");
        return Status::Refused;
    }
    for (int i = 0; i < old.container.count; ++i) {
        const Chunk& chunk = old.container.chunks[i];
        if (i == old.samples || named_in(CHUNKS_THAT_MAY_GO, chunk.id)) {
            continue;
        }
        bool found = false;
        bool sameId = false;
        bool noMemory = false;
        for (int j = 0; j < now.container.count && !found; ++j) {
            const Chunk& kept = now.container.chunks[j];
            if (j == now.samples || kept.id != chunk.id) {
                continue;
            }
            sameId = true;
            found = named_in(CHUNKS_THAT_CHANGE, chunk.id) || same_bytes(before, chunk, after, kept, &noMemory);
        }
        if (noMemory) {
            return Status::NoMemory;
        }
        if (!found) {
            char id[5];
            chunk_id_text(chunk.id, id);
            set_reason(reason, sameId ? "libsndfile would rewrite its %s chunk" : "libsndfile would drop its %s chunk", id);
            return Status::Refused;
        }
    }
    // Where they were (now samples, if the sizes were stale) or after the container.
    const std::uint64_t trailer = bytes_after(old.container);
    bool noMemory = false;
    const bool kept = trailer == 0 || same_span(before, old.container.end, after, old.container.end, trailer, &noMemory) ||
                      (!noMemory && bytes_after(now.container) == trailer &&
                       same_span(before, old.container.end, after, now.container.end, trailer, &noMemory));
    if (!kept) {
        if (noMemory) {
            return Status::NoMemory;
        }
        std::snprintf(reason->text, sizeof reason->text, "libsndfile would drop the %llu bytes after its chunks",
                      static_cast<unsigned long long>(trailer));
        return Status::Refused;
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
Status end_of_samples(const ByteSource& file, int format, sf_count_t* end, Reason* reason)
{
    Walk walked;
    if (walk(file, format, &walked) != Status::Done) {
        return Status::NoMemory;
    }
    if (walked.samples < 0) {
        set_reason(reason, "libsndfile reads samples where sonatil finds no chunk of them");
        return Status::Refused;
    }
    *end = static_cast<sf_count_t>(walked.container.chunks[walked.samples].end);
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
Status try_once(int fd, sf_count_t fileLength, const SF_INFO& info, const FileTexts& texts,
                sf_count_t bytesAfterSamples, bool setTextsAgain, Reason* reason)
{
    Overlay view;
    view.fd = fd;
    view.fileLength = view.length = fileLength;
    SF_VIRTUAL_IO io = view_io();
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
    if (sf_seek(trial.get(), 0, SEEK_END) != info.frames) {
        set_reason(reason, "libsndfile reads its header otherwise for writing");
        return Status::Refused;
    }
    sf_count_t appended = 1;
    Status wrote = append_silence(trial.get(), view, info, 1, 0, bytesAfterSamples, reason);
    const sf_count_t over = bytesAfterSamples / frame_bytes(info) + 1;
    if (wrote == Status::Done && bytesAfterSamples > 0 && over * frame_bytes(info) <= TRIAL_BYTES_MOST) {
        wrote = append_silence(trial.get(), view, info, over, appended, bytesAfterSamples, reason);
        appended += over;
    }
    if (wrote != Status::Done) {
        return wrote;
    }
    const int closed = sf_close(trial.release());
    if (view.failed) {
        return Status::NoMemory;
    }
    if (closed != 0) {
        std::snprintf(reason->text, sizeof reason->text, "%s", sf_error_number(closed));
        return Status::Refused;
    }

    const ByteSource before = descriptor_source(&fd, static_cast<std::uint64_t>(fileLength));
    const Status chunks = compare_chunks(before, view_source(&view), info.format, reason);
    if (chunks != Status::Done) {
        return chunks;
    }

    view.position = 0;
    SF_INFO afterInfo{};
    SoundFile result(sf_open_virtual(&io, SFM_READ, &afterInfo, &view));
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
    const sf_count_t fileLength = lseek(fd, 0, SEEK_END);
    if (fileLength < 0) {
        set_system_reason(reason, errno);
        return Status::Refused;
    }
    sf_count_t end = 0;
    const Status found = end_of_samples(descriptor_source(&fd, static_cast<std::uint64_t>(fileLength)), info.format,
                                        &end, reason);
    if (found != Status::Done) {
        return found;
    }
    plan->bytesAfterSamples = fileLength - end;
    plan->setTextsAgain = false;
    const Status first = try_once(fd, fileLength, info, texts, plan->bytesAfterSamples, false, reason);
    if (first != Status::Refused || !texts.any()) {
        return first;
    }
    Reason again;
    const Status second = try_once(fd, fileLength, info, texts, plan->bytesAfterSamples, true, &again);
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
