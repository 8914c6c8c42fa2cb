/*
 * Converts between lists of libsndfile channel positions and WAVE channel masks, and reads or
 * patches the mask inside a `fmt ` body. Both conversions look bits up in CHANNEL_POSITIONS, and
 * the patching relies on the parser to accept the body first.
 */
#include "chunks/channel_map.h"

#include "chunks/chunk_bytes.h"

namespace {

constexpr std::uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
constexpr std::size_t EXTENSIBLE_FORMAT_SIZE = 40;
constexpr std::size_t MASK_OFFSET = 20;

// The bit must be non-zero: 0 would match the first row that has no bit.
const ChannelPositionRow* row_of_bit(std::uint32_t bit)
{
    for (const ChannelPositionRow& row : CHANNEL_POSITIONS) {
        if (row.waveBit == bit) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

const char* channel_position_name(int position)
{
    if (position < 0 || position >= static_cast<int>(std::size(CHANNEL_POSITIONS))) {
        return nullptr;
    }
    return CHANNEL_POSITIONS[position].name;
}

bool channel_mask_positions(std::uint32_t mask, int channels, int* positions)
{
    int count = 0;
    // Shifting bit 31 out leaves 0, which ends the loop.
    for (std::uint32_t bit = 1; bit != 0; bit <<= 1) {
        if ((mask & bit) == 0) {
            continue;
        }
        const ChannelPositionRow* row = row_of_bit(bit);
        // Tested before the write, so positions needs room for just `channels` entries; a refusal
        // may leave some filled.
        if (row == nullptr || count == channels) {
            return false;
        }
        positions[count++] = row->position;
    }
    return count == channels;
}

bool channel_mask_of(const int* positions, int channels, std::uint32_t* mask)
{
    *mask = 0;
    std::uint32_t last = 0;
    for (int i = 0; i < channels; ++i) {
        const char* name = channel_position_name(positions[i]);
        const std::uint32_t bit = name != nullptr ? CHANNEL_POSITIONS[positions[i]].waveBit : 0;
        // Strictly rising bits also refuse duplicates: left, right, lfe give 0x1, 0x2, 0x8, so
        // 0xB; right, left fails.
        if (bit == 0 || bit <= last) {
            return false;
        }
        *mask |= bit;
        last = bit;
    }
    return true;
}

bool parse_format_channel_mask(const unsigned char* body, std::size_t size, std::uint32_t* mask)
{
    *mask = 0;
    ChunkReader reader(body, size);
    if (size < EXTENSIBLE_FORMAT_SIZE || read_u16(reader) != WAVE_FORMAT_EXTENSIBLE) {
        return false;
    }
    // The format tag took 2 bytes, so 18 more reach offset 20.
    read_bytes(reader, MASK_OFFSET - 2);
    *mask = read_u32(reader);
    return true;
}

bool set_format_channel_mask(unsigned char* body, std::size_t size, std::uint32_t mask)
{
    std::uint32_t old = 0;
    if (!parse_format_channel_mask(body, size, &old)) {
        return false;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        // Lowest byte first: 0x60F is stored as 0F 06 00 00.
        body[MASK_OFFSET + i] = static_cast<unsigned char>(mask >> (8 * i));
    }
    return true;
}
