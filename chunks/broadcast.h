#pragma once
// Broadcast WAV's `bext` chunk (EBU Tech 3285): who made the recording and
// when, its time reference in samples since midnight, a UMID (version 1 on),
// loudness figures (version 2 on) and the coding history.

#include <cstddef>
#include <cstdint>
#include <string>

#include "chunks/chunk_bytes.h"

constexpr std::size_t UMID_SIZE = 64;

struct BroadcastChunk {
    std::string description;
    std::string originator;
    std::string originatorReference;
    std::string originationDate;  // yyyy-mm-dd
    std::string originationTime;  // hh:mm:ss
    std::uint64_t timeReference = 0;
    std::uint16_t version = 0;
    unsigned char umid[UMID_SIZE] = {};
    // In hundredths of LUFS, LU and dBTP.
    std::int16_t loudnessValue = 0;
    std::int16_t loudnessRange = 0;
    std::int16_t maxTruePeakLevel = 0;
    std::int16_t maxMomentaryLoudness = 0;
    std::int16_t maxShortTermLoudness = 0;
    std::string codingHistory;
    bool operator==(const BroadcastChunk& other) const;
};

// The text fields before the time reference, in the chunk's order, with
// the names users see and each field's width.
struct BroadcastTextRow {
    const char* name;
    std::size_t width;
    std::string BroadcastChunk::*member;
};
inline constexpr BroadcastTextRow BROADCAST_TEXTS[] = {
    { "description", 256, &BroadcastChunk::description },
    { "originator", 32, &BroadcastChunk::originator },
    { "originator_reference", 32, &BroadcastChunk::originatorReference },
    { "origination_date", 10, &BroadcastChunk::originationDate },
    { "origination_time", 8, &BroadcastChunk::originationTime },
};

// The loudness figures, in the chunk's order; the version that has them.
struct BroadcastLoudnessRow {
    const char* name;
    std::int16_t BroadcastChunk::*member;
};
inline constexpr BroadcastLoudnessRow BROADCAST_LOUDNESS[] = {
    { "loudness_value", &BroadcastChunk::loudnessValue },
    { "loudness_range", &BroadcastChunk::loudnessRange },
    { "max_true_peak_level", &BroadcastChunk::maxTruePeakLevel },
    { "max_momentary_loudness", &BroadcastChunk::maxMomentaryLoudness },
    { "max_short_term_loudness", &BroadcastChunk::maxShortTermLoudness },
};
constexpr std::uint16_t LOUDNESS_VERSION = 2;

// The fixed fields take 602 bytes; the coding history is the rest.
constexpr std::size_t BROADCAST_FIXED_SIZE = 602;

// False when the body is shorter than the fixed fields. The coding history
// runs to the first NUL or the end.
bool parse_broadcast_chunk(const unsigned char* body, std::size_t size, BroadcastChunk* chunk);
// The fixed fields (the reserved bytes zero), then the coding history, and
// a NUL when that makes the size even: as libsndfile writes the chunk.
ChunkBytes build_broadcast_chunk(const BroadcastChunk& chunk);

// The UMID as 128 hexadecimal digits, in upper case.
std::string umid_digits(const BroadcastChunk& chunk);
