/*
 * Converts a bext body to a BroadcastChunk and back, and prints its UMID as text. Parsing,
 * building and comparing walk the same two tables, so a row added there reaches all three. The
 * time reference, version and UMID sit between the tables' fields, in an order that parser and
 * builder must keep alike.
 */
#include "chunks/broadcast.h"

#include <cstring>

namespace {

// Brings the fixed part to 602: 338 bytes of texts, 8 + 2 + 64 for time reference, version and
// UMID, 10 of loudness, then these.
constexpr std::size_t RESERVED_SIZE = 180;

}  // namespace

bool BroadcastChunk::operator==(const BroadcastChunk& other) const
{
    for (const BroadcastTextRow& row : BROADCAST_TEXTS) {
        if (this->*row.member != other.*row.member) {
            return false;
        }
    }
    for (const BroadcastLoudnessRow& row : BROADCAST_LOUDNESS) {
        if (this->*row.member != other.*row.member) {
            return false;
        }
    }
    return timeReference == other.timeReference && version == other.version &&
           std::memcmp(umid, other.umid, UMID_SIZE) == 0 && codingHistory == other.codingHistory;
}

bool parse_broadcast_chunk(const unsigned char* body, std::size_t size, BroadcastChunk* chunk)
{
    *chunk = BroadcastChunk();
    // Past this check the fixed-width reads stay inside the body; a shorter body leaves *chunk at
    // its defaults.
    if (size < BROADCAST_FIXED_SIZE) {
        return false;
    }
    ChunkReader reader(body, size);
    for (const BroadcastTextRow& row : BROADCAST_TEXTS) {
        chunk->*row.member = read_text(reader, row.width);
    }
    chunk->timeReference = read_u64(reader);
    chunk->version = read_u16(reader);
    std::memcpy(chunk->umid, read_bytes(reader, UMID_SIZE), UMID_SIZE);
    for (const BroadcastLoudnessRow& row : BROADCAST_LOUDNESS) {
        chunk->*row.member = read_i16(reader);
    }
    read_bytes(reader, RESERVED_SIZE);
    chunk->codingHistory = read_text(reader, reader.left);
    return true;
}

ChunkBytes build_broadcast_chunk(const BroadcastChunk& chunk)
{
    ChunkBytes bytes;
    bytes.reserve(BROADCAST_FIXED_SIZE + chunk.codingHistory.size());
    for (const BroadcastTextRow& row : BROADCAST_TEXTS) {
        put_text(bytes, chunk.*row.member, row.width);
    }
    put_u64(bytes, chunk.timeReference);
    put_u16(bytes, chunk.version);
    bytes.insert(bytes.end(), chunk.umid, chunk.umid + UMID_SIZE);
    for (const BroadcastLoudnessRow& row : BROADCAST_LOUDNESS) {
        // The cast keeps the bits of a negative figure: -2300 is stored as 63236.
        put_u16(bytes, static_cast<std::uint16_t>(chunk.*row.member));
    }
    bytes.insert(bytes.end(), RESERVED_SIZE, '\0');
    bytes.insert(bytes.end(), chunk.codingHistory.begin(), chunk.codingHistory.end());
    // A 5-character history makes 607 bytes, padded to 608; a 4-character one makes 606 and ends
    // without a NUL.
    if (bytes.size() % 2 != 0) {
        bytes.push_back('\0');
    }
    return bytes;
}

std::string umid_digits(const BroadcastChunk& chunk)
{
    static const char DIGITS[] = "0123456789ABCDEF";
    std::string digits;
    digits.reserve(2 * UMID_SIZE);
    for (const unsigned char byte : chunk.umid) {
        digits.push_back(DIGITS[byte >> 4]);
        digits.push_back(DIGITS[byte & 0x0F]);
    }
    return digits;
}
