#pragma once
// The chunks of a sound file's container, walked from their headers alone:
// RIFF and RIFX (WAV), RF64, AIFF and AIFC, CAF, and, walked but never
// changed, W64 and AU. And the changes that replace, add or remove chunks as
// a FilePatch, in which every other chunk keeps its bytes and its place: the
// samples never move. Neither libsndfile nor Scilab is called here; what a
// chunk holds is for the parsers beside this file. The in-place editors and
// the append trial (which compares the chunks before and after libsndfile's
// append) walk files here alike.

#include <cstddef>
#include <cstdint>

#include "base/file_patch.h"
#include "base/status.h"

// A chunk id: its four bytes as they stand in the file, the first one highest.
using ChunkId = std::uint32_t;
constexpr ChunkId id_at(const unsigned char* bytes)
{
    return static_cast<ChunkId>(bytes[0]) << 24 | static_cast<ChunkId>(bytes[1]) << 16 |
           static_cast<ChunkId>(bytes[2]) << 8 | static_cast<ChunkId>(bytes[3]);
}
constexpr ChunkId chunk_id(const char (&id)[5])
{
    return static_cast<ChunkId>(static_cast<unsigned char>(id[0])) << 24 |
           static_cast<ChunkId>(static_cast<unsigned char>(id[1])) << 16 |
           static_cast<ChunkId>(static_cast<unsigned char>(id[2])) << 8 |
           static_cast<ChunkId>(static_cast<unsigned char>(id[3]));
}

// Where the bytes of a file come from: a descriptor, or a block in memory
// (a file libsndfile wrote through its virtual I/O). read is true when all
// size bytes at offset were read.
struct ByteSource {
    bool (*read)(void* context, std::uint64_t offset, void* into, std::size_t size) = nullptr;
    void* context = nullptr;
    std::uint64_t size = 0;
};
ByteSource descriptor_source(const int* fd, std::uint64_t size);
// size bytes at offset, all within the source; false otherwise or when the read fails.
bool read_bytes(const ByteSource& source, std::uint64_t offset, void* into, std::size_t size);
struct MemoryBytes {
    const unsigned char* bytes;
    std::size_t size;
};
ByteSource memory_source(const MemoryBytes* memory);

// W64's chunk ids are 16-byte GUIDs whose first four bytes name them ("data",
// "fmt "): the id is those four. AU has no chunks: its 24-byte header, its
// annotation (when the samples start past the header) and its samples stand
// as the chunks 'head', 'note' and 'data', without chunk headers.
enum class ContainerKind { Riff, Rf64, Aiff, Caf, W64, Au };

struct Chunk {
    ChunkId id = 0;
    std::uint64_t offset = 0;     // of its header
    std::uint32_t headerSize = 0; // 8; 12 in CAF, 24 in W64, 0 in AU
    std::uint64_t size = 0;       // of its body, as its header (or RF64's ds64) says
    std::uint64_t end = 0;        // past its body and its padding, where the next chunk starts
    ChunkId form = 0;             // a LIST chunk's type (INFO, adtl), else 0
};

inline std::uint64_t chunk_body(const Chunk& chunk)
{
    return chunk.offset + chunk.headerSize;
}

// Why a file's chunks cannot be walked, or changed, safely.
enum class ContainerFault {
    None,
    NotAContainer,   // none of the kinds above: nothing to report, the caller decides
    Unreadable,      // a read failed; errno tells why
    SizePastEnd,     // the container says it holds more bytes than the file does
    ChunkPastEnd,    // a chunk (at faultOffset) runs past the end of its container
    Leftover,        // bytes at faultOffset, too few for a chunk, end the container
    TooManyChunks,   // more chunks than any sound file has
    ShortChunk,      // a size (at faultOffset) too small for its own header: W64, or AU samples inside it
    OpenEnded,       // the data chunk runs to the end of the file: nothing can follow it (CAF)
    TooLarge,        // the change would pass the 4 GB that a RIFF or AIFF size can count
    ReadOnly,        // a kind walked but never changed (W64, AU)
};

struct Container {
    ContainerKind kind = ContainerKind::Riff;
    bool bigEndian = false;        // RIFX, AIFF, CAF, AU of ".snd"
    std::uint64_t fileSize = 0;
    std::uint64_t end = 0;         // where its chunks end; bytes after that are kept as they are
    std::uint64_t ds64Body = 0;    // RF64: where the 64-bit sizes start (the container's own first)
    bool lastPadMissing = false;   // the file ends at the last chunk's body, without (all) its padding
    bool openEnded = false;        // CAF, AU: the data chunk's size is -1, to the end of the file
    Chunk* chunks = nullptr;       // top-level chunks in file order (heap)
    int count = 0;
    ContainerFault fault = ContainerFault::None;
    std::uint64_t faultOffset = 0;
    ChunkId faultId = 0;           // ChunkPastEnd: that chunk's id

    Container() = default;
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;
    ~Container();
};

// Walks the top-level chunks. Done (fault None), Refused with the fault set
// (NotAContainer for another kind of file), or NoMemory. On a fault the
// chunks before it stay listed; `end` is set when the walk reached the
// container's end (faults None and SizePastEnd).
Status read_container(const ByteSource& source, Container* container);

// Whether plan_chunk_changes may change this container (not W64 nor AU).
bool container_editable(const Container& container);
// The id of the chunk that holds the samples: SSND in AIFF, else data.
ChunkId samples_id(const Container& container);
// A chunk id as text, each byte that does not print as '?'.
void chunk_id_text(ChunkId id, char (&text)[5]);

// The index of the first chunk at or after index `from` with this id (and
// this form, unless 0), or -1.
int find_chunk(const Container& container, ChunkId id, ChunkId form, int from);
// The index of the last such chunk, or -1.
int find_last_chunk(const Container& container, ChunkId id, ChunkId form);

// The bytes a chunk of this body size takes in this container: header, body, pad.
std::uint64_t chunk_extent(const Container& container, std::uint64_t bodySize);

// For the kinds plan_chunk_changes edits:
// Writes a chunk's header (headerSize bytes) for this container into out.
void put_chunk_header(const Container& container, ChunkId id, std::uint64_t bodySize, unsigned char* out);

// The filler chunk of each kind, which every reader skips (RIFF: JUNK,
// AIFF: FLLR, CAF: free).
ChunkId filler_id(const Container& container);
// Whether a chunk is a filler that this editor placed: its body starts with
// the editor's mark.
bool is_own_filler(const Container& container, const ByteSource& source, const Chunk& chunk);

// One change: chunk `index` (-1 for a new one) becomes the whole chunk in
// bytes (header, body and pad, as put_chunk_header and chunk_extent make
// it); size 0 removes the chunk. A new chunk marked last goes after every
// other. RF64's ds64 chunk, the first, holds the container's own sizes: the
// plan keeps those, and the chunk is not one to change.
struct ChunkChange {
    int index = -1;
    const unsigned char* bytes = nullptr;
    std::size_t size = 0;
    bool last = false;
};

// Plans the changes as one patch. A chunk is rewritten where it stands when
// its new bytes take its room exactly, or leave room for a filler chunk
// after them; its room takes in the fillers this editor placed right after
// it. The chunks at the end of the container are rewritten there, without
// the editor's fillers. Any other chunk's room becomes a zeroed filler,
// marked as the editor's, and its new bytes go into such a filler where one
// has room, else to the end, as new chunks do. Fillers of other programs
// (a JUNK chunk kept for an RF64 header, libsndfile's CAF free chunk) keep
// their bytes and their place. The container's size (RF64: its ds64 size)
// follows. Done, Refused (container->fault says why: TooLarge, OpenEnded,
// ReadOnly), or NoMemory.
Status plan_chunk_changes(Container* container, const ChunkChange* changes, int count, const ByteSource& source,
                          FilePatch* patch);
