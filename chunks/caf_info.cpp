/*
 * Reads a CAF info chunk into an index of its entries and builds a new chunk from that index. The
 * reader keeps the whole body and notes where each key starts; the writer copies the spans between
 * those starts unchanged, leaving out dropped keys and adding new entries. A body too short for
 * its count comes out with size 0, which the writer treats as no old chunk.
 */
#include "chunks/caf_info.h"

#include <cstring>

namespace {

constexpr std::size_t COUNT_SIZE = 4;

bool is_dropped(const char* key, const char* const* dropped, int droppedCount)
{
    for (int i = 0; i < droppedCount; ++i) {
        if (std::strcmp(key, dropped[i]) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

Status read_caf_info(Container* container, const Chunk& info, const ByteSource& source, CafInfo* parsed)
{
    // The upper bound keeps size + 1 below from wrapping to 0. Count and starts are not reset
    // here, so parsed must be freshly constructed.
    if (info.size < COUNT_SIZE || info.size > SIZE_MAX - 1) {
        parsed->size = 0;
        return Status::Done;
    }
    parsed->size = static_cast<std::size_t>(info.size);
    // One zero byte more, so that the last text ends inside the block.
    parsed->body.reset(static_cast<unsigned char*>(std::calloc(parsed->size + 1, 1)));
    if (!parsed->body) {
        return Status::NoMemory;
    }
    if (!read_bytes(source, chunk_body(info), parsed->body.get(), parsed->size)) {
        container->fault = ContainerFault::Unreadable;
        container->faultOffset = chunk_body(info);
        return Status::Refused;
    }
    int capacity = 0;
    // The stored count is skipped; entries are found by their zero bytes alone. An 8-byte body of
    // the count, then a, 0, b, 0, gives one start at 4 and a restStart of 8.
    std::size_t at = COUNT_SIZE;
    while (at < parsed->size) {
        const auto* key = reinterpret_cast<const char*>(parsed->body.get() + at);
        const std::size_t keyEnd = at + std::strlen(key) + 1;
        if (keyEnd >= parsed->size) {
            break;
        }
        const std::size_t valueEnd = keyEnd + std::strlen(reinterpret_cast<const char*>(parsed->body.get() + keyEnd)) + 1;
        // A value without its own zero byte runs to the extra one, so valueEnd is size + 1 and the
        // whole entry falls to the rest.
        if (valueEnd > parsed->size) {
            break;
        }
        if (!room_for_one_more(&parsed->starts, &capacity, parsed->count)) {
            return Status::NoMemory;
        }
        parsed->starts[parsed->count++] = at;
        at = valueEnd;
    }
    parsed->restStart = at < parsed->size ? at : parsed->size;
    return Status::Done;
}

Status make_caf_info_chunk(const Container& container, const CafInfo* old, const char* const* dropped, int droppedCount,
                           const unsigned char* added, std::size_t addedSize, int addedCount,
                           HeapBlock<unsigned char>* chunk, std::size_t* size)
{
    std::uint64_t body = COUNT_SIZE + addedSize;
    std::uint32_t entries = static_cast<std::uint32_t>(addedCount);
    const bool hasOld = old != nullptr && old->size > 0;
    // Must pick the same entries as the copying loop further down, or the copies would not match
    // the size and count worked out here.
    for (int i = 0; hasOld && i < old->count; ++i) {
        if (!is_dropped(old->key(i), dropped, droppedCount)) {
            body += old->entry_end(i) - old->starts[i];
            ++entries;
        }
    }
    if (hasOld) {
        body += old->size - old->restStart;
    }
    const std::uint64_t extent = chunk_extent(container, body);
    chunk->reset(static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(extent), 1)));
    if (!*chunk) {
        return Status::NoMemory;
    }
    unsigned char* out = chunk->get();
    put_chunk_header(container, chunk_id("info"), body, out);
    std::size_t at = static_cast<std::size_t>(extent - body);
    for (int i = 0; i < 4; ++i) {
        // Big-endian: 258 entries give the bytes 0, 0, 1, 2.
        out[at++] = static_cast<unsigned char>(entries >> (24 - 8 * i));
    }
    for (int i = 0; hasOld && i < old->count; ++i) {
        if (!is_dropped(old->key(i), dropped, droppedCount)) {
            const std::size_t length = old->entry_end(i) - old->starts[i];
            std::memcpy(out + at, old->body.get() + old->starts[i], length);
            at += length;
        }
    }
    if (addedSize > 0) {
        std::memcpy(out + at, added, addedSize);
    }
    at += addedSize;
    // Goes last because the rest may lack a zero byte, and an entry placed after it would be read
    // as part of it.
    if (hasOld) {
        std::memcpy(out + at, old->body.get() + old->restStart, old->size - old->restStart);
    }
    *size = static_cast<std::size_t>(extent);
    return Status::Done;
}
