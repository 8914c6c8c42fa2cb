#pragma once
// The `PEAK` chunk of float files (WAV and AIFF alike): each channel's peak
// value and the frame it is at, as the writer measured them. Little-endian
// in RIFF, big-endian in AIFF. CAF's `peak` holds an edit count, then each
// channel's value and a 64-bit frame.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "chunks/chunk_bytes.h"

struct ChannelPeak {
    float value = 0;
    std::uint64_t position = 0;  // the frame, counted from 0 (32 bits in PEAK)
};

struct PeakChunk {
    std::uint32_t version = 1;
    std::uint32_t timestamp = 0;  // seconds since 1970
    std::vector<ChannelPeak> peaks;
    bool operator==(const PeakChunk& other) const;
};

// False unless the body holds the version, the time stamp and a peak for
// each of the `channels`.
bool parse_peak_chunk(const unsigned char* body, std::size_t size, int channels, ByteOrder order, PeakChunk* chunk);
ChunkBytes build_peak_chunk(const PeakChunk& chunk, ByteOrder order);

// CAF's peak chunk: its edit count and the channels' peaks.
ChunkBytes build_caf_peak_chunk(std::uint32_t editCount, const std::vector<ChannelPeak>& peaks);
