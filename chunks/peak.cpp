/*
 * Converts a peak chunk's body to a PeakChunk and back, in the byte order the caller names, and
 * writes CAF's wider form, which is big-endian throughout. Comparison is by bits, so a parsed
 * chunk can be checked against another exactly.
 */
#include "chunks/peak.h"

#include <cstring>

namespace {

constexpr std::size_t HEADER_SIZE = 8;
constexpr std::size_t PEAK_SIZE = 8;

}  // namespace

bool PeakChunk::operator==(const PeakChunk& other) const
{
    if (version != other.version || timestamp != other.timestamp || peaks.size() != other.peaks.size()) {
        return false;
    }
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        // Bits, not values: a NaN peak equals itself, while 0.0 and -0.0 differ.
        if (std::memcmp(&peaks[i].value, &other.peaks[i].value, sizeof(float)) != 0 ||
            peaks[i].position != other.peaks[i].position) {
            return false;
        }
    }
    return true;
}

bool parse_peak_chunk(const unsigned char* body, std::size_t size, int channels, ByteOrder order, PeakChunk* chunk)
{
    *chunk = PeakChunk();
    // The size test comes before the subtraction, which would wrap on a shorter body. Two channels
    // need 8 + 16 = 24 bytes; with 23, 15 / 8 gives 1 and the body is refused. Longer bodies pass.
    if (channels < 1 || size < HEADER_SIZE || (size - HEADER_SIZE) / PEAK_SIZE < static_cast<std::size_t>(channels)) {
        return false;
    }
    ChunkReader reader(body, size, order);
    chunk->version = read_u32(reader);
    chunk->timestamp = read_u32(reader);
    chunk->peaks.resize(static_cast<std::size_t>(channels));
    for (ChannelPeak& peak : chunk->peaks) {
        peak.value = read_f32(reader);
        peak.position = read_u32(reader);
    }
    return true;
}

ChunkBytes build_peak_chunk(const PeakChunk& chunk, ByteOrder order)
{
    ChunkBytes bytes;
    bytes.reserve(HEADER_SIZE + PEAK_SIZE * chunk.peaks.size());
    put_u32(bytes, chunk.version, order);
    put_u32(bytes, chunk.timestamp, order);
    for (const ChannelPeak& peak : chunk.peaks) {
        put_f32(bytes, peak.value, order);
        put_u32(bytes, static_cast<std::uint32_t>(peak.position), order);
    }
    return bytes;
}

ChunkBytes build_caf_peak_chunk(std::uint32_t editCount, const std::vector<ChannelPeak>& peaks)
{
    ChunkBytes bytes;
    put_u32(bytes, editCount, ByteOrder::Big);
    for (const ChannelPeak& peak : peaks) {
        put_f32(bytes, peak.value, ByteOrder::Big);
        // High half first makes one big-endian 64-bit number: frame 4294967301 is written as 1,
        // then 5.
        put_u32(bytes, static_cast<std::uint32_t>(peak.position >> 32), ByteOrder::Big);
        put_u32(bytes, static_cast<std::uint32_t>(peak.position), ByteOrder::Big);
    }
    return bytes;
}
