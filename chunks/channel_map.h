#pragma once
// Channel positions in libsndfile's terms (SF_CHANNEL_MAP_*), the names
// users see (lower case, without the prefix), and the bits of the
// WAVE_FORMAT_EXTENSIBLE channel mask in the `fmt ` chunk of WAVEX and RF64
// files. The mask lists a file's positions in the order of its bits.

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <iterator>

struct ChannelPositionRow {
    const char* name;
    int position;          // SF_CHANNEL_MAP_*
    std::uint32_t waveBit; // the mask bit libsndfile reads as this position; 0: none
};
inline constexpr ChannelPositionRow CHANNEL_POSITIONS[] = {
    { "invalid", SF_CHANNEL_MAP_INVALID, 0 },
    { "mono", SF_CHANNEL_MAP_MONO, 0 },
    { "left", SF_CHANNEL_MAP_LEFT, 0x1 },
    { "right", SF_CHANNEL_MAP_RIGHT, 0x2 },
    { "center", SF_CHANNEL_MAP_CENTER, 0x4 },
    { "front_left", SF_CHANNEL_MAP_FRONT_LEFT, 0 },
    { "front_right", SF_CHANNEL_MAP_FRONT_RIGHT, 0 },
    { "front_center", SF_CHANNEL_MAP_FRONT_CENTER, 0 },
    { "rear_center", SF_CHANNEL_MAP_REAR_CENTER, 0x100 },
    { "rear_left", SF_CHANNEL_MAP_REAR_LEFT, 0x10 },
    { "rear_right", SF_CHANNEL_MAP_REAR_RIGHT, 0x20 },
    { "lfe", SF_CHANNEL_MAP_LFE, 0x8 },
    { "front_left_of_center", SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER, 0x40 },
    { "front_right_of_center", SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER, 0x80 },
    { "side_left", SF_CHANNEL_MAP_SIDE_LEFT, 0x200 },
    { "side_right", SF_CHANNEL_MAP_SIDE_RIGHT, 0x400 },
    { "top_center", SF_CHANNEL_MAP_TOP_CENTER, 0x800 },
    { "top_front_left", SF_CHANNEL_MAP_TOP_FRONT_LEFT, 0x1000 },
    { "top_front_right", SF_CHANNEL_MAP_TOP_FRONT_RIGHT, 0x4000 },
    { "top_front_center", SF_CHANNEL_MAP_TOP_FRONT_CENTER, 0x2000 },
    { "top_rear_left", SF_CHANNEL_MAP_TOP_REAR_LEFT, 0x8000 },
    { "top_rear_right", SF_CHANNEL_MAP_TOP_REAR_RIGHT, 0x20000 },
    { "top_rear_center", SF_CHANNEL_MAP_TOP_REAR_CENTER, 0x10000 },
    { "ambisonic_b_w", SF_CHANNEL_MAP_AMBISONIC_B_W, 0 },
    { "ambisonic_b_x", SF_CHANNEL_MAP_AMBISONIC_B_X, 0 },
    { "ambisonic_b_y", SF_CHANNEL_MAP_AMBISONIC_B_Y, 0 },
    { "ambisonic_b_z", SF_CHANNEL_MAP_AMBISONIC_B_Z, 0 },
};

namespace channel_table_checks {
// Row i is position i, so that a position finds its row by index.
constexpr bool rows_in_position_order()
{
    for (std::size_t i = 0; i < std::size(CHANNEL_POSITIONS); ++i) {
        if (CHANNEL_POSITIONS[i].position != static_cast<int>(i)) {
            return false;
        }
    }
    return std::size(CHANNEL_POSITIONS) == SF_CHANNEL_MAP_MAX;
}
static_assert(rows_in_position_order(), "one row per libsndfile position, in its order");
}  // namespace channel_table_checks

// The position's name, or null for a number that is no position.
const char* channel_position_name(int position);

// The positions a mask lists, in the order of its bits: false when the mask
// lists a number of positions other than `channels`, or a bit of none.
bool channel_mask_positions(std::uint32_t mask, int channels, int* positions);
// The mask of these positions: false when one has no bit, or when they do
// not follow the order of their bits (a mask cannot say another order).
bool channel_mask_of(const int* positions, int channels, std::uint32_t* mask);

// The channel mask of a `fmt ` body of WAVE_FORMAT_EXTENSIBLE; false for
// any other `fmt ` chunk.
bool parse_format_channel_mask(const unsigned char* body, std::size_t size, std::uint32_t* mask);
// Sets the channel mask of such a body in place; false for any other.
bool set_format_channel_mask(unsigned char* body, std::size_t size, std::uint32_t mask);
