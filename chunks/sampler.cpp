/*
 * Parses and builds the bodies of the sampler, instrument and acid chunks and AIFF's instrument
 * chunk, and looks up loop types. Field tables and layouts give the order of the fields once, so
 * that reading, writing and, for the sampler chunk, comparing cannot drift apart; AIFF's chunk is
 * spelled out by hand in both directions. Each parser first resets its output, so a refused body
 * leaves the defaults and nothing from an earlier parse.
 */
#include "chunks/sampler.h"

#include <cstring>
#include <iterator>

namespace {

// The fields before the loop count, and each loop's.
constexpr WordField<SamplerChunk> SAMPLER_FIELDS[] = {
    { &SamplerChunk::manufacturer }, { &SamplerChunk::product },       { &SamplerChunk::samplePeriod },
    { &SamplerChunk::unityNote },    { &SamplerChunk::pitchFraction }, { &SamplerChunk::smpteFormat },
    { &SamplerChunk::smpteOffset },
};
constexpr WordField<SampleLoop> LOOP_FIELDS[] = {
    { &SampleLoop::cueId }, { &SampleLoop::type },     { &SampleLoop::start },
    { &SampleLoop::end },   { &SampleLoop::fraction }, { &SampleLoop::playCount },
};
// 4 * 7 + 8 = 36 bytes, the least a sampler body can have; each loop then takes 4 * 6 = 24.
constexpr std::size_t SAMPLER_FIXED_SIZE = 4 * std::size(SAMPLER_FIELDS) + 8;  // and the loop count and data size
constexpr std::size_t LOOP_SIZE = 4 * std::size(LOOP_FIELDS);
constexpr std::size_t AIFF_INSTRUMENT_SIZE = 20;

// The records of fixed fields only: each one's field list, for both directions.
struct InstrumentLayout {
    // Must equal the sum of the widths listed in fields(): it is the one length check made before
    // they are read.
    static constexpr std::size_t SIZE = 7;
    // Record is deduced as const when building and as non-const when parsing, which lets one list
    // serve both.
    template <typename Fields, typename Record>
    static void fields(Fields&& fields, Record& chunk)
    {
        fields.u8(chunk.unshiftedNote);
        fields.i8(chunk.fineTune);
        fields.i8(chunk.gain);
        fields.u8(chunk.lowNote);
        fields.u8(chunk.highNote);
        fields.u8(chunk.lowVelocity);
        fields.u8(chunk.highVelocity);
    }
};

struct AcidLayout {
    // 4 + 2 + 2 + 4 + 4 + 2 + 2 + 4 bytes; a field added below has to be counted here too.
    static constexpr std::size_t SIZE = 24;
    template <typename Fields, typename Record>
    static void fields(Fields&& fields, Record& chunk)
    {
        fields.u32(chunk.flags);
        fields.u16(chunk.rootNote);
        fields.u16(chunk.reserved);
        fields.f32(chunk.reservedLevel);
        fields.u32(chunk.beats);
        fields.u16(chunk.meterDenominator);
        fields.u16(chunk.meterNumerator);
        fields.f32(chunk.tempo);
    }
};

// False when the body is shorter than the layout; bytes past it are not read.
template <typename Layout, typename Record>
bool parse_fixed(const unsigned char* body, std::size_t size, Record* record)
{
    *record = Record();
    if (size < Layout::SIZE) {
        return false;
    }
    ChunkReader reader(body, size);
    Layout::fields(FieldReader{ reader }, *record);
    return true;
}

template <typename Layout, typename Record>
ChunkBytes build_fixed(const Record& record)
{
    ChunkBytes bytes;
    Layout::fields(FieldWriter{ bytes }, record);
    return bytes;
}

// Tells 0.0 from -0.0 and finds a NaN equal to itself, unlike the == of floats.
bool same_bits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

bool SampleLoop::operator==(const SampleLoop& other) const
{
    return same_words(LOOP_FIELDS, *this, other);
}

bool SamplerChunk::operator==(const SamplerChunk& other) const
{
    return same_words(SAMPLER_FIELDS, *this, other) && loops == other.loops && samplerData == other.samplerData &&
           trailing == other.trailing;
}

bool InstrumentChunk::operator==(const InstrumentChunk& other) const
{
    return unshiftedNote == other.unshiftedNote && fineTune == other.fineTune && gain == other.gain &&
           lowNote == other.lowNote && highNote == other.highNote && lowVelocity == other.lowVelocity &&
           highVelocity == other.highVelocity;
}

bool AcidChunk::operator==(const AcidChunk& other) const
{
    return flags == other.flags && rootNote == other.rootNote && reserved == other.reserved &&
           same_bits(reservedLevel, other.reservedLevel) && beats == other.beats &&
           meterDenominator == other.meterDenominator && meterNumerator == other.meterNumerator &&
           same_bits(tempo, other.tempo);
}

bool AiffLoop::operator==(const AiffLoop& other) const
{
    return playMode == other.playMode && begin == other.begin && end == other.end;
}

bool AiffInstrumentChunk::operator==(const AiffInstrumentChunk& other) const
{
    // The loops are a plain array, where == would compare addresses, so each element is compared
    // by itself.
    return baseNote == other.baseNote && detune == other.detune && lowNote == other.lowNote &&
           highNote == other.highNote && lowVelocity == other.lowVelocity && highVelocity == other.highVelocity &&
           gain == other.gain && loops[0] == other.loops[0] && loops[1] == other.loops[1];
}

const LoopTypeRow* aiff_play_mode_row(std::int16_t playMode)
{
    for (const LoopTypeRow& row : LOOP_TYPES) {
        // Without the test for 0, a play mode of 0 (no loop) would match the backward row, which
        // has 0 because AIFF lacks that type.
        if (row.aiffPlayMode != 0 && row.aiffPlayMode == playMode) {
            return &row;
        }
    }
    return nullptr;
}

const LoopTypeRow* loop_type_row(std::uint32_t type)
{
    for (const LoopTypeRow& row : LOOP_TYPES) {
        if (row.type == type) {
            return &row;
        }
    }
    return nullptr;
}

double fraction_cents(std::uint32_t pitchFraction)
{
    // The factor 100.0 moves the product into double before it could overflow 32 bits. Half the
    // range, 2147483648, gives 50 cents.
    return pitchFraction * 100.0 / 4294967296.0;
}

bool parse_sampler_chunk(const unsigned char* body, std::size_t size, SamplerChunk* chunk)
{
    *chunk = SamplerChunk();
    ChunkReader reader(body, size);
    if (size < SAMPLER_FIXED_SIZE) {
        return false;
    }
    read_words(reader, SAMPLER_FIELDS, chunk);
    const std::uint32_t count = read_u32(reader);
    const std::uint32_t dataSize = read_u32(reader);
    // A count the chunk has no room for: the loops that fit before the data,
    // where the data's size is one the chunk has room for.
    const bool countFits = static_cast<std::uint64_t>(count) * LOOP_SIZE <= reader.left;
    // Where the declared loops fit, they may use all that is left, even at the data's expense.
    // Otherwise the data's bytes are set aside first, unless they alone exceed what is left, when
    // the subtraction would wrap. With 60 bytes left, a count of 3 and 10 bytes of data, 72 does
    // not fit: room is 50, so 2 loops are taken.
    const std::size_t room = countFits || dataSize > reader.left ? reader.left : reader.left - dataSize;
    const std::size_t fitting = room / LOOP_SIZE;
    const std::size_t taken = count < fitting ? count : fitting;
    // Bounded by the body's length, so an absurd declared count does not decide how much memory is
    // asked for.
    chunk->loops.reserve(taken);
    for (std::size_t i = 0; i < taken; ++i) {
        SampleLoop loop;
        read_words(reader, LOOP_FIELDS, &loop);
        chunk->loops.push_back(loop);
    }
    // What is left is counted after the loops: in the example above 60 - 48 = 12 bytes, of which
    // 10 are data and 2 trailing.
    const std::size_t kept = dataSize < reader.left ? dataSize : reader.left;
    const unsigned char* data = read_bytes(reader, kept);
    chunk->samplerData.assign(data, data + kept);
    // Noted before the read, since reading changes what is left and the length is needed again for
    // the copy.
    const std::size_t rest = reader.left;
    const unsigned char* trailing = read_bytes(reader, rest);
    chunk->trailing.assign(trailing, trailing + rest);
    return true;
}

ChunkBytes build_sampler_chunk(const SamplerChunk& chunk)
{
    ChunkBytes bytes;
    bytes.reserve(SAMPLER_FIXED_SIZE + LOOP_SIZE * chunk.loops.size() + chunk.samplerData.size());
    put_words(bytes, SAMPLER_FIELDS, chunk);
    // Both numbers come from the vectors, not from the body once parsed: a chunk that declared 3
    // loops but had room for 2 is written with a count of 2.
    put_u32(bytes, static_cast<std::uint32_t>(chunk.loops.size()));
    put_u32(bytes, static_cast<std::uint32_t>(chunk.samplerData.size()));
    for (const SampleLoop& loop : chunk.loops) {
        put_words(bytes, LOOP_FIELDS, loop);
    }
    bytes.insert(bytes.end(), chunk.samplerData.begin(), chunk.samplerData.end());
    // Last, and not counted in the data size, so that a parse finds these bytes as trailing again.
    bytes.insert(bytes.end(), chunk.trailing.begin(), chunk.trailing.end());
    return bytes;
}

bool parse_instrument_chunk(const unsigned char* body, std::size_t size, InstrumentChunk* chunk)
{
    return parse_fixed<InstrumentLayout>(body, size, chunk);
}

ChunkBytes build_instrument_chunk(const InstrumentChunk& chunk)
{
    // Seven bytes, an odd length; no pad byte is added here.
    return build_fixed<InstrumentLayout>(chunk);
}

bool parse_aiff_instrument(const unsigned char* body, std::size_t size, AiffInstrumentChunk* chunk)
{
    *chunk = AiffInstrumentChunk();
    // An exact size, where the other parsers accept longer bodies: six single bytes, the gain's
    // two, and two loops of six.
    if (size != AIFF_INSTRUMENT_SIZE) {
        return false;
    }
    ChunkReader reader(body, size, ByteOrder::Big);
    chunk->baseNote = read_i8(reader);
    chunk->detune = read_i8(reader);
    chunk->lowNote = read_i8(reader);
    chunk->highNote = read_i8(reader);
    chunk->lowVelocity = read_i8(reader);
    chunk->highVelocity = read_i8(reader);
    chunk->gain = read_i16(reader);
    for (AiffLoop& loop : chunk->loops) {
        loop.playMode = read_i16(reader);
        loop.begin = read_i16(reader);
        loop.end = read_i16(reader);
    }
    return true;
}

ChunkBytes build_aiff_instrument(const AiffInstrumentChunk& chunk)
{
    ChunkBytes bytes;
    bytes.reserve(AIFF_INSTRUMENT_SIZE);
    for (const std::int8_t value : { chunk.baseNote, chunk.detune, chunk.lowNote, chunk.highNote, chunk.lowVelocity,
                                     chunk.highVelocity }) {
        // The cast keeps the bits of a negative value: a detune of -5 goes out as 251, the same
        // byte in two's complement.
        put_u8(bytes, static_cast<std::uint8_t>(value));
    }
    put_u16(bytes, static_cast<std::uint16_t>(chunk.gain), ByteOrder::Big);
    // Sustain, then release, the order in which the parser fills the array.
    for (const AiffLoop& loop : chunk.loops) {
        for (const std::int16_t value : { loop.playMode, loop.begin, loop.end }) {
            put_u16(bytes, static_cast<std::uint16_t>(value), ByteOrder::Big);
        }
    }
    return bytes;
}

bool parse_acid_chunk(const unsigned char* body, std::size_t size, AcidChunk* chunk)
{
    // Bytes past the 24 of the layout are accepted but not kept, so building the chunk again
    // leaves them out.
    return parse_fixed<AcidLayout>(body, size, chunk);
}

ChunkBytes build_acid_chunk(const AcidChunk& chunk)
{
    // The reserved fields are written as they were read, not reset to their defaults.
    return build_fixed<AcidLayout>(chunk);
}
