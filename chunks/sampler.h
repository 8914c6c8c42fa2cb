#pragma once
// What samplers and loop libraries keep: the `smpl` chunk (the base note, a
// detune and the loops), the `inst` chunk (the instrument's gain, detune and
// key and velocity ranges) and ACID's `acid` chunk (tempo, beats, meter);
// in AIFF, the `INST` chunk (the instrument, and a sustain and a release
// loop, each between two markers of the MARK chunk).

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "chunks/chunk_bytes.h"

struct SampleLoop {
    std::uint32_t cueId = 0;
    std::uint32_t type = 0;   // a row of LOOP_TYPES, or a sampler's own code
    std::uint32_t start = 0;  // frames counted from 0
    std::uint32_t end = 0;    // the loop's last frame, counted from 0
    std::uint32_t fraction = 0;
    std::uint32_t playCount = 0;  // 0: endless
    bool operator==(const SampleLoop& other) const;
};

struct SamplerChunk {
    std::uint32_t manufacturer = 0;
    std::uint32_t product = 0;
    std::uint32_t samplePeriod = 0;  // nanoseconds per sample
    std::uint32_t unityNote = 60;    // MIDI note played at the recorded pitch
    std::uint32_t pitchFraction = 0; // above the unity note, in 2^-32 semitones
    std::uint32_t smpteFormat = 0;
    std::uint32_t smpteOffset = 0;
    std::vector<SampleLoop> loops;
    ChunkBytes samplerData;  // the manufacturer's own bytes after the loops
    ChunkBytes trailing;     // what the body holds past them (a writer's pad), kept as it stands
    bool operator==(const SamplerChunk& other) const;
};

// The loop types the RIFF document defines, with the names users see,
// libsndfile's modes for them (SF_INSTRUMENT's loops) and AIFF's play modes
// (0 in AIFF means no loop: it has no backward one).
struct LoopTypeRow {
    const char* name;
    std::uint32_t type;
    int mode;
    std::int16_t aiffPlayMode;
};
inline constexpr LoopTypeRow LOOP_TYPES[] = {
    { "forward", 0, SF_LOOP_FORWARD, 1 },
    { "alternating", 1, SF_LOOP_ALTERNATING, 2 },
    { "backward", 2, SF_LOOP_BACKWARD, 0 },
};
// The row of a smpl type, or of an AIFF play mode; null for none.
const LoopTypeRow* loop_type_row(std::uint32_t type);
const LoopTypeRow* aiff_play_mode_row(std::int16_t playMode);

// The detune of a pitch fraction in cents, from 0 up to (not including) 100.
double fraction_cents(std::uint32_t pitchFraction);

struct InstrumentChunk {
    std::uint8_t unshiftedNote = 60;
    std::int8_t fineTune = 0;  // cents
    std::int8_t gain = 0;      // dB
    std::uint8_t lowNote = 0;
    std::uint8_t highNote = 127;
    std::uint8_t lowVelocity = 1;
    std::uint8_t highVelocity = 127;
    bool operator==(const InstrumentChunk& other) const;
};

// An AIFF loop: from the marker `begin` up to (not including) the marker `end`.
struct AiffLoop {
    std::int16_t playMode = 0;  // 0: no loop
    std::int16_t begin = 0;     // marker ids
    std::int16_t end = 0;
    bool operator==(const AiffLoop& other) const;
};

struct AiffInstrumentChunk {
    std::int8_t baseNote = 60;
    std::int8_t detune = 0;  // cents
    std::int8_t lowNote = 0;
    std::int8_t highNote = 127;
    std::int8_t lowVelocity = 1;
    std::int8_t highVelocity = 127;
    std::int16_t gain = 0;  // dB
    AiffLoop loops[2];      // sustain, release
    bool operator==(const AiffInstrumentChunk& other) const;
};
inline constexpr const char* AIFF_LOOP_NAMES[] = { "sustain", "release" };

struct AcidChunk {
    std::uint32_t flags = 0;  // ACID_* below
    std::uint16_t rootNote = 0;
    std::uint16_t reserved = 0x8000;
    float reservedLevel = 0;
    std::uint32_t beats = 0;
    std::uint16_t meterDenominator = 4;
    std::uint16_t meterNumerator = 4;
    float tempo = 0;  // beats per minute
    bool operator==(const AcidChunk& other) const;
};
inline constexpr std::uint32_t ACID_ONE_SHOT = 0x01;
inline constexpr std::uint32_t ACID_ROOT_NOTE_SET = 0x02;

// Each false when the body is too short for the chunk's fixed fields. A
// loop count larger than the body has room for reads the loops that fit
// (before the sampler data, where the body has room for that); sampler data
// past the end reads what is there.
bool parse_sampler_chunk(const unsigned char* body, std::size_t size, SamplerChunk* chunk);
ChunkBytes build_sampler_chunk(const SamplerChunk& chunk);
bool parse_instrument_chunk(const unsigned char* body, std::size_t size, InstrumentChunk* chunk);
ChunkBytes build_instrument_chunk(const InstrumentChunk& chunk);
// AIFF's INST: false unless the body has its 20 bytes, the only size
// libsndfile reads.
bool parse_aiff_instrument(const unsigned char* body, std::size_t size, AiffInstrumentChunk* chunk);
ChunkBytes build_aiff_instrument(const AiffInstrumentChunk& chunk);
bool parse_acid_chunk(const unsigned char* body, std::size_t size, AcidChunk* chunk);
ChunkBytes build_acid_chunk(const AcidChunk& chunk);
