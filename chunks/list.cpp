/*
 * Splits a LIST body into entries by reading their headers alone, then builds a new LIST chunk
 * around the ones to keep. read_list_entries records file offsets, not contents, so
 * make_list_chunk needs the same source, unchanged, to copy the old bytes. Both report a failed
 * read through the container's fault and the offset where that read began.
 */
#include "chunks/list.h"

#include <cstring>

namespace {

constexpr std::uint64_t ENTRY_HEADER_SIZE = 8;

// The size stands in bytes 4 to 7 of the header. Taking them from the highest down, little-endian
// 10 00 00 00 is read from index 7 back to 4 and gives 16.
std::uint64_t entry_size(const unsigned char* header, bool bigEndian)
{
    std::uint64_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value = value << 8 | header[bigEndian ? 4 + i : 7 - i];
    }
    return value;
}

}  // namespace

Status read_list_entries(Container* container, const Chunk& list, const ByteSource& source, ListEntries* entries)
{
    entries->bodyEnd = chunk_body(list) + list.size;
    std::uint64_t position = chunk_body(list) + 4;
    int capacity = 0;
    // A body shorter than its four-byte type puts position past bodyEnd, where the unsigned
    // subtraction wraps to a huge value; the second test stops the loop then.
    while (entries->bodyEnd - position >= ENTRY_HEADER_SIZE && position < entries->bodyEnd) {
        unsigned char header[ENTRY_HEADER_SIZE];
        if (!read_bytes(source, position, header, sizeof header)) {
            container->fault = ContainerFault::Unreadable;
            container->faultOffset = position;
            return Status::Refused;
        }
        const std::uint64_t size = entry_size(header, container->bigEndian);
        // The loop condition leaves at least 8 bytes, so this cannot wrap, and no sum with an
        // untrusted size is formed. With 20 bytes left, a size of 12 fits and 13 ends the walk.
        if (size > entries->bodyEnd - position - ENTRY_HEADER_SIZE) {
            break;
        }
        ListEntry entry;
        entry.id = id_at(header);
        entry.offset = position;
        entry.end = position + ENTRY_HEADER_SIZE + size;
        // A last odd entry may lack its pad byte.
        if (size % 2 == 1 && entry.end < entries->bodyEnd) {
            ++entry.end;
        }
        if (!room_for_one_more(&entries->entries, &capacity, entries->count)) {
            return Status::NoMemory;
        }
        entries->entries[entries->count++] = entry;
        position = entry.end;
    }
    // Position lies past bodyEnd when the body is too short for its type; the rest is then empty.
    entries->restOffset = position < entries->bodyEnd ? position : entries->bodyEnd;
    return Status::Done;
}

Status make_list_chunk(Container* container, ChunkId form, const unsigned char* first, std::size_t firstSize,
                       const ListEntries* old, ChunkId dropped, const ByteSource& source, HeapBlock<unsigned char>* chunk,
                       std::size_t* size)
{
    // This count must match what the copy loop below writes, since it sizes the buffer: the type,
    // the new entries, the kept entries with their pads, and the rest.
    std::uint64_t body = 4 + firstSize;
    if (old != nullptr) {
        for (int i = 0; i < old->count; ++i) {
            if (old->entries[i].id != dropped) {
                body += old->entries[i].end - old->entries[i].offset;
            }
        }
        body += old->bodyEnd - old->restOffset;
    }
    const std::uint64_t extent = chunk_extent(*container, body);
    // Zeroed memory supplies the chunk's own pad byte, which is never written below.
    chunk->reset(static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(extent), 1)));
    if (!*chunk) {
        return Status::NoMemory;
    }
    unsigned char* out = chunk->get();
    put_chunk_header(*container, chunk_id("LIST"), body, out);
    std::size_t at = 8;
    for (int i = 0; i < 4; ++i) {
        out[at++] = static_cast<unsigned char>(form >> (24 - 8 * i));
    }
    if (firstSize > 0) {
        std::memcpy(out + at, first, firstSize);
    }
    at += firstSize;
    // One turn more than there are entries: the last one copies the rest.
    for (int i = 0; old != nullptr && i <= old->count; ++i) {
        const bool rest = i == old->count;
        if (!rest && old->entries[i].id == dropped) {
            continue;
        }
        const std::uint64_t from = rest ? old->restOffset : old->entries[i].offset;
        const std::uint64_t to = rest ? old->bodyEnd : old->entries[i].end;
        if (to > from && !read_bytes(source, from, out + at, static_cast<std::size_t>(to - from))) {
            container->fault = ContainerFault::Unreadable;
            container->faultOffset = from;
            return Status::Refused;
        }
        at += static_cast<std::size_t>(to - from);
    }
    *size = static_cast<std::size_t>(extent);
    return Status::Done;
}
