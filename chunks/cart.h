#pragma once
// The AES46 `cart` chunk that radio automation systems write: a cut's
// titles, its play dates, level reference, up to eight timers (a usage code
// and a sample count each), a URL and free tag text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "chunks/chunk_bytes.h"

constexpr std::size_t CART_TIMERS = 8;

struct CartTimer {
    std::string usage;  // four characters, such as "SEG1" or "INT "; empty when unused
    std::uint32_t value = 0;
    bool operator==(const CartTimer& other) const { return usage == other.usage && value == other.value; }
};

struct CartChunk {
    std::string version;  // four digits, "0101" for version 1.01
    std::string title;
    std::string artist;
    std::string cutId;
    std::string clientId;
    std::string category;
    std::string classification;
    std::string outCue;
    std::string startDate;
    std::string startTime;
    std::string endDate;
    std::string endTime;
    std::string producerAppId;
    std::string producerAppVersion;
    std::string userDef;
    std::uint32_t levelReference = 0;
    CartTimer postTimers[CART_TIMERS];
    std::string url;
    std::string tagText;
    bool operator==(const CartChunk& other) const;
};

// The text fields before the level reference, in the chunk's order, with
// the names users see and each field's width.
struct CartTextRow {
    const char* name;
    std::size_t width;
    std::string CartChunk::*member;
};
inline constexpr CartTextRow CART_TEXTS[] = {
    { "version", 4, &CartChunk::version },
    { "title", 64, &CartChunk::title },
    { "artist", 64, &CartChunk::artist },
    { "cut_id", 64, &CartChunk::cutId },
    { "client_id", 64, &CartChunk::clientId },
    { "category", 64, &CartChunk::category },
    { "classification", 64, &CartChunk::classification },
    { "out_cue", 64, &CartChunk::outCue },
    { "start_date", 10, &CartChunk::startDate },
    { "start_time", 8, &CartChunk::startTime },
    { "end_date", 10, &CartChunk::endDate },
    { "end_time", 8, &CartChunk::endTime },
    { "producer_app_id", 64, &CartChunk::producerAppId },
    { "producer_app_version", 64, &CartChunk::producerAppVersion },
    { "user_def", 64, &CartChunk::userDef },
};
constexpr std::size_t CART_URL_SIZE = 1024;

// The fixed fields take 2048 bytes; the tag text is the rest.
constexpr std::size_t CART_FIXED_SIZE = 2048;

// False when the body is shorter than the fixed fields. The tag text runs
// to the first NUL or the end.
bool parse_cart_chunk(const unsigned char* body, std::size_t size, CartChunk* chunk);
// The fixed fields (the reserved bytes zero), then the tag text with its
// NUL, padded to an even size: as libsndfile writes the chunk.
ChunkBytes build_cart_chunk(const CartChunk& chunk);
