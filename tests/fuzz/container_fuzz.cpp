// The chunk walker and editor on arbitrary bytes, without libsndfile: no
// crash, and every plan it makes (each chunk grown, removed or rewritten as
// it was, and a chunk added) gives a file that walks again, in which every
// chunk left alone keeps its bytes and its order. The LIST and info parsers
// rebuild each list so that it walks again too. The kinds only walked (W64,
// AU) are never changed.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "chunks/caf_info.h"
#include "chunks/container.h"
#include "chunks/list.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/unit/patched_bytes.h"

namespace {

// Chunks changed in turn, at most: enough for any real file's texts.
constexpr int MOST_CHANGED = 6;

using Bytes = std::string;

struct Walk {
    Bytes bytes;
    MemoryBytes memory{};
    ByteSource source;
    Container container;
    Status status;
    explicit Walk(Bytes file) : bytes(std::move(file))
    {
        memory = MemoryBytes{ reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size() };
        source = memory_source(&memory);
        status = read_container(source, &container);
    }
    // Its header and body, without the pad byte (which a last chunk may lack).
    Bytes chunk(int i) const
    {
        const Chunk& c = container.chunks[i];
        return bytes.substr(c.offset, chunk_body(c) + c.size - c.offset);
    }
    // The same as a change gives it: with its pad byte.
    Bytes whole(int i) const
    {
        const Chunk& c = container.chunks[i];
        Bytes all = chunk(i);
        all.resize(static_cast<std::size_t>(chunk_extent(container, c.size)), '\0');
        return all;
    }
};

// A filler the editor placed, which it may take back.
bool is_filler(const Walk& walk, int i)
{
    return is_own_filler(walk.container, walk.source, walk.container.chunks[i]);
}

// The chunks left alone, in their order, before and after a change of chunk `changed`.
void check_others_kept(const Walk& before, const Walk& after, int changed)
{
    // RF64's ds64 holds the container's size, which follows the change: the rest of it is kept.
    const bool rf64 = before.container.kind == ContainerKind::Rf64;
    if (rf64) {
        FUZZ_CHECK(after.chunk(0).substr(16) == before.chunk(0).substr(16));
    }
    std::vector<Bytes> kept;
    for (int i = rf64 ? 1 : 0; i < before.container.count; ++i) {
        if (i != changed && !is_filler(before, i)) {
            kept.push_back(before.chunk(i));
        }
    }
    std::size_t next = 0;
    for (int i = 0; i < after.container.count && next < kept.size(); ++i) {
        if (after.chunk(i) == kept[next]) {
            ++next;
        }
    }
    FUZZ_CHECK(next == kept.size());
}

void try_change(Walk* walk, int index, const Bytes& bytes)
{
    const ChunkChange change{ index, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size() };
    FilePatch patch;
    const Status planned = plan_chunk_changes(&walk->container, &change, 1, walk->source, &patch);
    walk->container.fault = ContainerFault::None;
    if (planned != Status::Done) {
        return;
    }
    const Walk after(patched_bytes(walk->bytes, patch));
    FUZZ_CHECK(after.status == Status::Done);
    check_others_kept(*walk, after, index);
}

// A whole chunk of this container with this body.
Bytes whole_chunk(const Container& container, ChunkId id, const Bytes& body)
{
    Bytes chunk(static_cast<std::size_t>(chunk_extent(container, body.size())), '\0');
    put_chunk_header(container, id, body.size(), reinterpret_cast<unsigned char*>(&chunk[0]));
    chunk.replace(container.kind == ContainerKind::Caf ? 12 : 8, body.size(), body);
    return chunk;
}

void check_lists(Walk* walk, int i)
{
    const Chunk& chunk = walk->container.chunks[i];
    HeapBlock<unsigned char> rebuilt;
    std::size_t size = 0;
    if (chunk.id == chunk_id("LIST") && walk->container.kind != ContainerKind::Caf) {
        ListEntries entries;
        if (read_list_entries(&walk->container, chunk, walk->source, &entries) != Status::Done) {
            return;
        }
        const ChunkId dropped = entries.count > 0 ? entries.entries[0].id : 0;
        if (make_list_chunk(&walk->container, chunk.form, nullptr, 0, &entries, dropped, walk->source, &rebuilt, &size) ==
            Status::Done) {
            try_change(walk, i, Bytes(reinterpret_cast<const char*>(rebuilt.get()), size));
        }
    } else if (chunk.id == chunk_id("info") && walk->container.kind == ContainerKind::Caf) {
        CafInfo info;
        if (read_caf_info(&walk->container, chunk, walk->source, &info) != Status::Done) {
            return;
        }
        const char* dropped[] = { info.count > 0 ? info.key(0) : "" };
        const Bytes added("title\0fuzz\0", 11);
        if (make_caf_info_chunk(walk->container, &info, dropped, 1, reinterpret_cast<const unsigned char*>(added.data()),
                                added.size(), 1, &rebuilt, &size) == Status::Done) {
            try_change(walk, i, Bytes(reinterpret_cast<const char*>(rebuilt.get()), size));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Walk walk(Bytes(reinterpret_cast<const char*>(data), size));
    if (walk.status != Status::Done) {
        FUZZ_CHECK(walk.container.fault != ContainerFault::None);
        return 0;
    }
    FUZZ_CHECK(walk.container.end <= walk.bytes.size());
    if (!container_editable(walk.container)) {
        const ChunkChange removal{ 0, nullptr, 0 };
        FilePatch patch;
        FUZZ_CHECK(plan_chunk_changes(&walk.container, &removal, 1, walk.source, &patch) == Status::Refused);
        FUZZ_CHECK(walk.container.fault == ContainerFault::ReadOnly && patch.count == 0);
        return 0;
    }
    const Bytes grown = whole_chunk(walk.container, chunk_id("LIST"), "INFO" + Bytes(37, 'g'));
    // RF64's ds64 chunk holds the container's own sizes: it is not a chunk to change.
    const int first = walk.container.kind == ContainerKind::Rf64 ? 1 : 0;
    for (int i = first; i < walk.container.count && i < MOST_CHANGED; ++i) {
        try_change(&walk, i, walk.whole(i));
        try_change(&walk, i, grown);
        try_change(&walk, i, Bytes());
        check_lists(&walk, i);
    }
    try_change(&walk, -1, grown);
    return 0;
}
