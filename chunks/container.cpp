#include "chunks/container.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/owned.h"

namespace {

constexpr ChunkId RIFF = chunk_id("RIFF");
constexpr ChunkId RIFX = chunk_id("RIFX");
constexpr ChunkId RF64 = chunk_id("RF64");
constexpr ChunkId WAVE = chunk_id("WAVE");
constexpr ChunkId DS64 = chunk_id("ds64");
constexpr ChunkId DATA = chunk_id("data");
constexpr ChunkId LIST = chunk_id("LIST");
constexpr ChunkId FORM = chunk_id("FORM");
constexpr ChunkId AIFF = chunk_id("AIFF");
constexpr ChunkId AIFC = chunk_id("AIFC");
constexpr ChunkId CAFF = chunk_id("caff");
constexpr ChunkId SSND = chunk_id("SSND");
constexpr ChunkId AU_BIG = chunk_id(".snd");
constexpr ChunkId AU_LITTLE = chunk_id("dns.");

// W64's own GUIDs: the file's, then its form's (libsndfile's w64.c).
constexpr unsigned char W64_RIFF[16] = { 'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11,
                                         0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00 };
constexpr unsigned char W64_WAVE[16] = { 'w', 'a', 'v', 'e', 0xF3, 0xAC, 0xD3, 0x11,
                                         0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A };
// Its size counts the whole file; the chunks start after the form's GUID.
constexpr std::uint64_t W64_FIRST_CHUNK = 40;
// AU: magic, data offset, data size, encoding, rate, channels (4 bytes each).
constexpr std::uint64_t AU_HEADER_SIZE = 24;
constexpr std::uint64_t AU_SIZE_UNKNOWN = 0xffffffffu;

// How each kind lays its chunks out.
struct KindRow {
    ContainerKind kind;
    std::uint32_t headerSize;  // a chunk's id and size
    std::uint32_t alignment;   // a chunk's bytes are padded to a multiple of it
    ChunkId samples;           // the chunk that holds the samples
    ChunkId filler;            // the chunk every reader skips
    bool editable;
};
constexpr KindRow KINDS[] = {
    { ContainerKind::Riff, 8, 2, DATA, chunk_id("JUNK"), true },
    { ContainerKind::Rf64, 8, 2, DATA, chunk_id("JUNK"), true },
    { ContainerKind::Aiff, 8, 2, SSND, chunk_id("FLLR"), true },
    { ContainerKind::Caf, 12, 1, DATA, chunk_id("free"), true },
    { ContainerKind::W64, 24, 8, DATA, chunk_id("junk"), false },
    { ContainerKind::Au, 0, 1, DATA, 0, false },
};

const KindRow& kind_row(const Container& container)
{
    for (const KindRow& row : KINDS) {
        if (row.kind == container.kind) {
            return row;
        }
    }
    return KINDS[0];
}

// RIFF and AIFF count their size in 32 bits, after the 8 bytes of their own header.
constexpr std::uint64_t MOST_32_BIT_SIZE = 0xffffffffu;
// RF64 writes this in a 32-bit size that its ds64 chunk gives in 64 bits.
constexpr std::uint32_t SIZE_IN_DS64 = 0xffffffffu;
// ds64: RIFF size, data size, sample count (8 bytes each), then the table's length.
constexpr std::uint64_t DS64_FIXED_SIZE = 28;
constexpr std::uint64_t DS64_ROW_SIZE = 12;
// Far more than any sound file has; a walk past it reads garbage.
constexpr int MOST_CHUNKS = 1 << 16;
// The bytes a filler chunk's body starts with when this editor placed it:
// the space it may take back, as no other program's filler is.
constexpr unsigned char FILLER_MARK[8] = { 's', 'o', 'n', 'a', 't', 'i', 'l', 0 };

std::uint64_t get_bytes(const unsigned char* bytes, int count, bool bigEndian)
{
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
        const int k = bigEndian ? i : count - 1 - i;
        value = value << 8 | bytes[k];
    }
    return value;
}

void put_bytes(unsigned char* out, std::uint64_t value, int count, bool bigEndian)
{
    for (int i = 0; i < count; ++i) {
        const int k = bigEndian ? count - 1 - i : i;
        out[k] = static_cast<unsigned char>(value & 0xff);
        value >>= 8;
    }
}

std::uint32_t header_size(const Container& container)
{
    return kind_row(container).headerSize;
}

// From a chunk's start, its extent rounded up to the kind's alignment.
std::uint64_t aligned(const Container& container, std::uint64_t extent)
{
    const std::uint64_t alignment = kind_row(container).alignment;
    return extent + (alignment - extent % alignment) % alignment;
}

bool read_descriptor(void* context, std::uint64_t offset, void* into, std::size_t size)
{
    const int fd = *static_cast<const int*>(context);
    auto* bytes = static_cast<unsigned char*>(into);
    while (size > 0) {
        const ssize_t got = pread(fd, bytes, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            if (got == 0) {
                errno = EIO;  // the file ended sooner than it said
            }
            return false;
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

bool read_memory(void* context, std::uint64_t offset, void* into, std::size_t size)
{
    // read_bytes has kept offset and size within the block.
    const auto* memory = static_cast<const MemoryBytes*>(context);
    std::memcpy(into, memory->bytes + offset, size);
    return true;
}

Status fail(Container* container, ContainerFault fault, std::uint64_t offset)
{
    container->fault = fault;
    container->faultOffset = offset;
    return Status::Refused;
}

bool add_chunk(Container* container, const Chunk& chunk, int* capacity)
{
    if (!room_for_one_more(&container->chunks, capacity, container->count)) {
        return false;
    }
    container->chunks[container->count++] = chunk;
    return true;
}

// RF64: the 64-bit size of a chunk whose header gives 0xffffffff, from the ds64 chunk.
bool ds64_size(const ByteSource& source, const Chunk& ds64, ChunkId id, std::uint64_t* size)
{
    unsigned char fixed[DS64_FIXED_SIZE];
    if (!read_bytes(source, chunk_body(ds64), fixed, sizeof fixed)) {
        return false;
    }
    if (id == DATA) {
        *size = get_bytes(fixed + 8, 8, false);
        return true;
    }
    const std::uint64_t rows = get_bytes(fixed + 24, 4, false);
    for (std::uint64_t row = 0; row < rows && DS64_FIXED_SIZE + (row + 1) * DS64_ROW_SIZE <= ds64.size; ++row) {
        unsigned char entry[DS64_ROW_SIZE];
        if (!read_bytes(source, chunk_body(ds64) + DS64_FIXED_SIZE + row * DS64_ROW_SIZE, entry, sizeof entry)) {
            return false;
        }
        if (id_at(entry) == id) {
            *size = get_bytes(entry + 4, 8, false);
            return true;
        }
    }
    return false;
}

// The container's kind and where its chunks end, from its first bytes.
Status read_kind(const ByteSource& source, Container* container, std::uint64_t* declaredEnd, std::uint64_t* start)
{
    // A CAF header is 8 bytes, the others 12.
    unsigned char head[12] = {};
    if (!read_bytes(source, 0, head, source.size < sizeof head ? 8 : sizeof head)) {
        return fail(container, ContainerFault::NotAContainer, 0);
    }
    const ChunkId magic = id_at(head);
    const ChunkId form = id_at(head + 8);
    *start = 12;
    if ((magic == RIFF || magic == RIFX || magic == RF64) && form == WAVE) {
        container->kind = magic == RF64 ? ContainerKind::Rf64 : ContainerKind::Riff;
        container->bigEndian = magic == RIFX;
        *declaredEnd = 8 + get_bytes(head + 4, 4, container->bigEndian);
        return Status::Done;
    }
    if (magic == FORM && (form == AIFF || form == AIFC)) {
        container->kind = ContainerKind::Aiff;
        container->bigEndian = true;
        *declaredEnd = 8 + get_bytes(head + 4, 4, true);
        return Status::Done;
    }
    if (magic == CAFF && get_bytes(head + 4, 2, true) == 1) {
        container->kind = ContainerKind::Caf;
        container->bigEndian = true;
        *declaredEnd = source.size;
        *start = 8;
        return Status::Done;
    }
    unsigned char w64[W64_FIRST_CHUNK];
    if (read_bytes(source, 0, w64, sizeof w64) && std::memcmp(w64, W64_RIFF, sizeof W64_RIFF) == 0 &&
        std::memcmp(w64 + 24, W64_WAVE, sizeof W64_WAVE) == 0) {
        container->kind = ContainerKind::W64;
        *declaredEnd = get_bytes(w64 + 16, 8, false);
        *start = W64_FIRST_CHUNK;
        return Status::Done;
    }
    if ((magic == AU_BIG || magic == AU_LITTLE) && source.size >= AU_HEADER_SIZE) {
        container->kind = ContainerKind::Au;
        container->bigEndian = magic == AU_BIG;
        return Status::Done;
    }
    return fail(container, ContainerFault::NotAContainer, 0);
}

Status add_part(Container* container, ChunkId id, std::uint64_t offset, std::uint64_t size, int* capacity)
{
    Chunk part;
    part.id = id;
    part.offset = offset;
    part.size = size;
    part.end = offset + size;
    return add_chunk(container, part, capacity) ? Status::Done : Status::NoMemory;
}

// AU: the header, the annotation up to the samples, and the samples, as
// long as the header says (-1: to the end of the file). A file shorter than
// that holds fewer samples, as libsndfile reads them.
Status read_au(const ByteSource& source, Container* container)
{
    unsigned char head[AU_HEADER_SIZE];
    if (!read_bytes(source, 0, head, sizeof head)) {
        return fail(container, ContainerFault::Unreadable, 0);
    }
    const std::uint64_t offset = get_bytes(head + 4, 4, container->bigEndian);
    const std::uint64_t size = get_bytes(head + 8, 4, container->bigEndian);
    int capacity = 0;
    if (add_part(container, chunk_id("head"), 0, AU_HEADER_SIZE, &capacity) != Status::Done) {
        return Status::NoMemory;
    }
    if (offset < AU_HEADER_SIZE) {
        container->faultId = chunk_id("head");
        return fail(container, ContainerFault::ShortChunk, 4);
    }
    if (offset > source.size) {
        container->faultId = chunk_id("note");
        return fail(container, ContainerFault::ChunkPastEnd, AU_HEADER_SIZE);
    }
    if (offset > AU_HEADER_SIZE &&
        add_part(container, chunk_id("note"), AU_HEADER_SIZE, offset - AU_HEADER_SIZE, &capacity) != Status::Done) {
        return Status::NoMemory;
    }
    const std::uint64_t room = source.size - offset;
    container->openEnded = size == AU_SIZE_UNKNOWN;
    const std::uint64_t held = container->openEnded || size > room ? room : size;
    if (add_part(container, DATA, offset, held, &capacity) != Status::Done) {
        return Status::NoMemory;
    }
    container->end = offset + held;
    if (!container->openEnded && size > room) {
        return fail(container, ContainerFault::SizePastEnd, source.size);
    }
    return Status::Done;
}

}  // namespace

bool read_bytes(const ByteSource& source, std::uint64_t offset, void* into, std::size_t size)
{
    return offset <= source.size && size <= source.size - offset && source.read(source.context, offset, into, size);
}

ByteSource descriptor_source(const int* fd, std::uint64_t size)
{
    ByteSource source;
    source.read = read_descriptor;
    source.context = const_cast<int*>(fd);
    source.size = size;
    return source;
}

ByteSource memory_source(const MemoryBytes* memory)
{
    ByteSource source;
    source.read = read_memory;
    source.context = const_cast<MemoryBytes*>(memory);
    source.size = memory->size;
    return source;
}

Container::~Container()
{
    std::free(chunks);
}

bool container_editable(const Container& container)
{
    return kind_row(container).editable;
}

ChunkId samples_id(const Container& container)
{
    return kind_row(container).samples;
}

void chunk_id_text(ChunkId id, char (&text)[5])
{
    for (int i = 0; i < 4; ++i) {
        const int c = static_cast<int>(id >> (24 - 8 * i) & 0xff);
        text[i] = std::isprint(c) ? static_cast<char>(c) : '?';
    }
    text[4] = '\0';
}

Status read_container(const ByteSource& source, Container* container)
{
    container->fileSize = source.size;
    std::uint64_t declaredEnd = 0;
    std::uint64_t position = 0;
    const Status kind = read_kind(source, container, &declaredEnd, &position);
    if (kind != Status::Done) {
        return kind;
    }
    if (container->kind == ContainerKind::Au) {
        return read_au(source, container);
    }
    const bool caf = container->kind == ContainerKind::Caf;
    const bool w64 = container->kind == ContainerKind::W64;
    const bool lists = container->kind != ContainerKind::Caf && !w64;
    const std::uint32_t headerSize = header_size(*container);
    if (container->kind == ContainerKind::Rf64) {
        // The ds64 chunk comes first and says how long the container is.
        unsigned char ds64[8 + DS64_FIXED_SIZE];
        if (!read_bytes(source, 12, ds64, sizeof ds64) || id_at(ds64) != DS64 ||
            get_bytes(ds64 + 4, 4, false) < DS64_FIXED_SIZE) {
            return fail(container, ContainerFault::ChunkPastEnd, 12);
        }
        container->ds64Body = 20;
        declaredEnd = 8 + get_bytes(ds64 + 8, 8, false);
        // The size it gives must take in the ds64 chunk itself at least.
        if (declaredEnd < container->ds64Body + get_bytes(ds64 + 4, 4, false)) {
            container->faultId = DS64;
            return fail(container, ContainerFault::ChunkPastEnd, 12);
        }
    }
    // An odd last chunk whose pad byte the file lacks, counted in the container's size.
    const std::uint64_t limit = declaredEnd < source.size ? declaredEnd : source.size;
    std::uint64_t lastPadded = 0;  // where the last chunk's padding would end
    int capacity = 0;
    while (position < limit) {
        if (limit - position < headerSize) {
            return fail(container, ContainerFault::Leftover, position);
        }
        if (container->count == MOST_CHUNKS) {
            return fail(container, ContainerFault::TooManyChunks, position);
        }
        unsigned char header[24];
        if (!read_bytes(source, position, header, headerSize)) {
            return fail(container, ContainerFault::Unreadable, position);
        }
        Chunk chunk;
        chunk.id = id_at(header);
        chunk.offset = position;
        chunk.headerSize = headerSize;
        if (caf) {
            chunk.size = get_bytes(header + 4, 8, true);
            // Only the data chunk may run to the end of the file, with size -1.
            if (chunk.size == ~std::uint64_t{ 0 } && chunk.id == DATA) {
                chunk.size = limit - position - headerSize;
                container->openEnded = true;
            }
        } else if (w64) {
            chunk.size = get_bytes(header + 16, 8, false);
            if (chunk.size < headerSize) {
                container->faultId = chunk.id;
                return fail(container, ContainerFault::ShortChunk, position);
            }
            chunk.size -= headerSize;
        } else {
            chunk.size = get_bytes(header + 4, 4, container->bigEndian);
            if (container->kind == ContainerKind::Rf64 && chunk.size == SIZE_IN_DS64 && container->count > 0 &&
                !ds64_size(source, container->chunks[0], chunk.id, &chunk.size)) {
                return fail(container, ContainerFault::ChunkPastEnd, position);
            }
        }
        if (chunk.size > limit - position - headerSize) {
            container->faultId = chunk.id;
            return fail(container, ContainerFault::ChunkPastEnd, position);
        }
        lastPadded = position + aligned(*container, headerSize + chunk.size);
        chunk.end = lastPadded <= limit ? lastPadded : limit;
        container->lastPadMissing = lastPadded > limit;
        if (lists && chunk.id == LIST && chunk.size >= 4) {
            unsigned char form[4];
            if (!read_bytes(source, chunk_body(chunk), form, sizeof form)) {
                return fail(container, ContainerFault::Unreadable, position);
            }
            chunk.form = id_at(form);
        }
        if (!add_chunk(container, chunk, &capacity)) {
            return Status::NoMemory;
        }
        position = chunk.end;
    }
    container->end = position;
    if (declaredEnd > source.size && !(container->lastPadMissing && declaredEnd <= lastPadded)) {
        return fail(container, ContainerFault::SizePastEnd, source.size);
    }
    return Status::Done;
}

int find_chunk(const Container& container, ChunkId id, ChunkId form, int from)
{
    for (int i = from < 0 ? 0 : from; i < container.count; ++i) {
        if (container.chunks[i].id == id && (form == 0 || container.chunks[i].form == form)) {
            return i;
        }
    }
    return -1;
}

int find_last_chunk(const Container& container, ChunkId id, ChunkId form)
{
    int last = -1;
    for (int i = find_chunk(container, id, form, 0); i >= 0; i = find_chunk(container, id, form, i + 1)) {
        last = i;
    }
    return last;
}

std::uint64_t chunk_extent(const Container& container, std::uint64_t bodySize)
{
    return aligned(container, header_size(container) + bodySize);
}

void put_chunk_header(const Container& container, ChunkId id, std::uint64_t bodySize, unsigned char* out)
{
    put_bytes(out, id, 4, true);
    if (container.kind == ContainerKind::Caf) {
        put_bytes(out + 4, bodySize, 8, true);
    } else {
        put_bytes(out + 4, bodySize, 4, container.bigEndian);
    }
}

ChunkId filler_id(const Container& container)
{
    return kind_row(container).filler;
}

bool is_own_filler(const Container& container, const ByteSource& source, const Chunk& chunk)
{
    unsigned char mark[sizeof FILLER_MARK];
    return chunk.id == filler_id(container) && chunk.size >= sizeof mark &&
           read_bytes(source, chunk_body(chunk), mark, sizeof mark) && std::memcmp(mark, FILLER_MARK, sizeof mark) == 0;
}

namespace {

// The least a marked filler takes: its header and its mark.
std::uint64_t least_filler(const Container& container)
{
    return header_size(container) + sizeof FILLER_MARK;
}

// A zeroed filler chunk over extent bytes at offset (extent at least a
// header), marked as this editor's where its body has room for the mark.
bool add_filler(const Container& container, std::uint64_t offset, std::uint64_t extent, FilePatch* patch)
{
    unsigned char* bytes = patch->add(offset, static_cast<std::size_t>(extent));
    if (bytes == nullptr) {
        return false;
    }
    put_chunk_header(container, filler_id(container), extent - header_size(container), bytes);
    if (extent >= least_filler(container)) {
        std::memcpy(bytes + header_size(container), FILLER_MARK, sizeof FILLER_MARK);
    }
    return true;
}

const ChunkChange* change_of(const ChunkChange* changes, int count, int index)
{
    for (int i = 0; i < count; ++i) {
        if (changes[i].index == index) {
            return &changes[i];
        }
    }
    return nullptr;
}

// Bytes past a chunk that does not fit where it stands, up to which they
// move up behind it rather than it moving to the end: small files keep their
// layout, and large ones never move their samples.
constexpr std::uint64_t MOST_BYTES_MOVED = 1u << 20;

// The first chunk rewritten at the tail: the changed chunks at the end, and
// any changed chunk with few bytes after it that does not fit exactly (but
// not before a data chunk that runs to the end of the file: it stays last).
int first_rewritten(const Container& container, const ChunkChange* changes, int count)
{
    int first = container.count;
    while (first > 0 && change_of(changes, count, first - 1) != nullptr) {
        --first;
    }
    for (int i = 0; i < count && !container.openEnded; ++i) {
        if (changes[i].index < 0 || changes[i].index >= first) {
            continue;
        }
        const Chunk& chunk = container.chunks[changes[i].index];
        if (changes[i].size != chunk.end - chunk.offset && container.end - chunk.offset <= MOST_BYTES_MOVED) {
            first = changes[i].index;
        }
    }
    return first;
}

// Where each change goes, and which fillers of ours the plan takes.
struct Layout {
    int firstRewritten = 0;
    HeapBlock<unsigned char> ownFiller;  // per chunk: a filler of ours, not yet taken
    HeapBlock<std::uint64_t> placedAt;   // per change: its offset before the tail, or NOT_PLACED
    HeapBlock<std::uint64_t> room;       // per change of a chunk before the tail: its room, with fillers of ours after it
};
constexpr std::uint64_t NOT_PLACED = ~std::uint64_t{ 0 };

// new bytes of this size in a room: all of it, or leaving a marked filler.
bool fits(const Container& container, std::uint64_t size, std::uint64_t room)
{
    return size == room || size + least_filler(container) <= room;
}

// The room of a changed chunk before the tail: its own, and the fillers of
// ours right after it, which it takes.
std::uint64_t take_room(const Container& container, Layout* layout, const ChunkChange* changes, int count, int index)
{
    std::uint64_t end = container.chunks[index].end;
    for (int i = index + 1; i < layout->firstRewritten && layout->ownFiller.get()[i] != 0 &&
                            change_of(changes, count, i) == nullptr;
         ++i) {
        layout->ownFiller.get()[i] = 0;
        end = container.chunks[i].end;
    }
    return end - container.chunks[index].offset;
}

// A run of fillers of ours before the tail with room for size bytes: its
// offset, the run taken as far as the bytes need; NOT_PLACED for none.
std::uint64_t take_filler_room(const Container& container, Layout* layout, std::uint64_t size, FilePatch* patch,
                               bool* noMemory)
{
    unsigned char* own = layout->ownFiller.get();
    for (int i = 0; i < layout->firstRewritten; ++i) {
        if (own[i] == 0) {
            continue;
        }
        int last = i;
        while (last + 1 < layout->firstRewritten && own[last + 1] != 0) {
            ++last;
        }
        const std::uint64_t start = container.chunks[i].offset;
        const std::uint64_t end = container.chunks[last].end;
        if (!fits(container, size, end - start)) {
            i = last;
            continue;
        }
        for (int k = i; k <= last; ++k) {
            own[k] = 0;
        }
        if (size < end - start && !add_filler(container, start + size, end - start - size, patch)) {
            *noMemory = true;
        }
        return start;
    }
    return NOT_PLACED;
}

// The bytes from the first rewritten chunk on: the chunks there in their
// order (changed or as they were, but not fillers of ours), then the changes
// placed nowhere before it (changed chunks that did not fit where they were,
// then new ones). into null: only the size.
bool build_tail(const Container& container, const Layout& layout, const ChunkChange* changes, int count,
                const ByteSource& source, unsigned char* into, std::uint64_t* size)
{
    const auto following = [&](int i) {
        const ChunkChange& change = changes[i];
        const bool before = change.index >= 0 && change.index < layout.firstRewritten;
        return layout.placedAt.get()[i] == NOT_PLACED && (change.index < 0 || before);
    };
    std::uint64_t trailing = 0;
    for (int i = 0; i < count; ++i) {
        trailing += following(i) ? changes[i].size : 0;
    }
    std::uint64_t at = 0;
    for (int i = layout.firstRewritten; i < container.count; ++i) {
        const ChunkChange* change = change_of(changes, count, i);
        const Chunk& chunk = container.chunks[i];
        if (change == nullptr && layout.ownFiller.get()[i] != 0) {
            continue;  // space of ours, which the rewrite no longer needs
        }
        const std::uint64_t length = change != nullptr ? change->size : chunk.end - chunk.offset;
        if (into != nullptr && change != nullptr) {
            if (change->size > 0) {
                std::memcpy(into + at, change->bytes, change->size);
            }
        } else if (into != nullptr && !read_bytes(source, chunk.offset, into + at, static_cast<std::size_t>(length))) {
            return false;
        }
        at += length;
        // A last odd chunk without its pad byte gets it before anything follows.
        if (change == nullptr && i == container.count - 1 && container.lastPadMissing && trailing > 0) {
            at += 1;  // zeroed already
        }
    }
    if (layout.firstRewritten == container.count && container.lastPadMissing && trailing > 0) {
        at += 1;
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < count; ++i) {
            const ChunkChange& change = changes[i];
            if (following(i) && (pass == 0) == (change.index >= 0)) {
                if (into != nullptr && change.size > 0) {
                    std::memcpy(into + at, change.bytes, change.size);
                }
                at += change.size;
            }
        }
    }
    *size = at;
    return true;
}

// The fillers of ours, each change's room, and the changes that go into
// fillers of ours before the tail (written there, with a filler after them
// where room is left): the changes that do not fit where they stand, and
// the new ones that need not come last.
Status lay_out(Container* container, const ChunkChange* changes, int count, const ByteSource& source, Layout* layout,
               FilePatch* patch)
{
    layout->firstRewritten = first_rewritten(*container, changes, count);
    const std::size_t chunks = static_cast<std::size_t>(container->count > 0 ? container->count : 1);
    const std::size_t entries = static_cast<std::size_t>(count > 0 ? count : 1);
    layout->ownFiller.reset(static_cast<unsigned char*>(std::calloc(chunks, 1)));
    layout->placedAt.reset(static_cast<std::uint64_t*>(std::calloc(entries, sizeof(std::uint64_t))));
    layout->room.reset(static_cast<std::uint64_t*>(std::calloc(entries, sizeof(std::uint64_t))));
    if (!layout->ownFiller || !layout->placedAt || !layout->room) {
        return Status::NoMemory;
    }
    for (int i = 0; i < container->count; ++i) {
        layout->ownFiller.get()[i] =
            change_of(changes, count, i) == nullptr && is_own_filler(*container, source, container->chunks[i]) ? 1 : 0;
    }
    for (int i = 0; i < count; ++i) {
        layout->placedAt.get()[i] = NOT_PLACED;
        const int index = changes[i].index;
        if (index >= 0 && index < layout->firstRewritten) {
            layout->room.get()[i] = take_room(*container, layout, changes, count, index);
            if (changes[i].size > 0 && fits(*container, changes[i].size, layout->room.get()[i])) {
                layout->placedAt.get()[i] = container->chunks[index].offset;
            }
        }
    }
    bool noMemory = false;
    for (int i = 0; i < count && !noMemory; ++i) {
        const int index = changes[i].index;
        const bool homeless = index < 0 ? !changes[i].last : index < layout->firstRewritten;
        if (homeless && changes[i].size > 0 && layout->placedAt.get()[i] == NOT_PLACED) {
            layout->placedAt.get()[i] = take_filler_room(*container, layout, changes[i].size, patch, &noMemory);
        }
    }
    return noMemory ? Status::NoMemory : Status::Done;
}

}  // namespace

Status plan_chunk_changes(Container* container, const ChunkChange* changes, int count, const ByteSource& source,
                          FilePatch* patch)
{
    if (!container_editable(*container)) {
        return fail(container, ContainerFault::ReadOnly, 0);
    }
    Layout layout;
    if (lay_out(container, changes, count, source, &layout, patch) != Status::Done) {
        return Status::NoMemory;
    }
    const int firstRewritten = layout.firstRewritten;
    const std::uint64_t tailStart =
        firstRewritten < container->count ? container->chunks[firstRewritten].offset : container->end;
    std::uint64_t tailSize = 0;
    build_tail(*container, layout, changes, count, source, nullptr, &tailSize);
    const bool endMoves = tailSize != container->end - tailStart || firstRewritten < container->count;
    const std::uint64_t newEnd = tailStart + tailSize;
    if (container->openEnded && tailSize > 0) {
        // A data chunk of size -1, the last, would take in whatever came after it.
        return fail(container, ContainerFault::OpenEnded, container->chunks[container->count - 1].offset);
    }
    if (container->kind != ContainerKind::Caf && container->kind != ContainerKind::Rf64 && newEnd - 8 > MOST_32_BIT_SIZE) {
        return fail(container, ContainerFault::TooLarge, newEnd);
    }

    // Changes before the tail: in their own room or a filler of ours, each
    // with a filler after it where room is left; the rooms of the others fillers.
    for (int i = 0; i < count; ++i) {
        const ChunkChange& change = changes[i];
        const std::uint64_t placed = layout.placedAt.get()[i];
        if (placed != NOT_PLACED) {
            unsigned char* bytes = patch->add(placed, change.size);
            if (bytes == nullptr) {
                return Status::NoMemory;
            }
            std::memcpy(bytes, change.bytes, change.size);
        }
        if (change.index < 0 || change.index >= firstRewritten) {
            continue;
        }
        const std::uint64_t offset = container->chunks[change.index].offset;
        const std::uint64_t room = layout.room.get()[i];
        const std::uint64_t used = placed == offset ? change.size : 0;
        if (used < room && !add_filler(*container, offset + used, room - used, patch)) {
            return Status::NoMemory;
        }
    }
    if (!endMoves) {
        patch->newSize = container->fileSize;
        return Status::Done;
    }

    // The tail, and after it whatever followed the container.
    const std::uint64_t after = container->fileSize - container->end;
    unsigned char* tail = patch->add(tailStart, static_cast<std::size_t>(tailSize + after));
    if (tail == nullptr) {
        return Status::NoMemory;
    }
    if (!build_tail(*container, layout, changes, count, source, tail, &tailSize) ||
        (after > 0 && !read_bytes(source, container->end, tail + tailSize, static_cast<std::size_t>(after)))) {
        return fail(container, ContainerFault::Unreadable, container->end);
    }
    patch->newSize = newEnd + after;

    // The container's own size.
    if (container->kind == ContainerKind::Caf) {
        return Status::Done;
    }
    if (container->kind == ContainerKind::Rf64) {
        unsigned char* riffSize = patch->add(container->ds64Body, 8);
        if (riffSize == nullptr) {
            return Status::NoMemory;
        }
        put_bytes(riffSize, newEnd - 8, 8, false);
        unsigned char head[4];
        if (!read_bytes(source, 4, head, sizeof head)) {
            return fail(container, ContainerFault::Unreadable, 4);
        }
        if (get_bytes(head, 4, false) == SIZE_IN_DS64) {
            return Status::Done;
        }
    }
    unsigned char* size = patch->add(4, 4);
    if (size == nullptr) {
        return Status::NoMemory;
    }
    put_bytes(size, newEnd - 8 > MOST_32_BIT_SIZE ? SIZE_IN_DS64 : newEnd - 8, 4, container->bigEndian);
    return Status::Done;
}
