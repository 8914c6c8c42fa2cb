/*
 * Answers questions about a libsndfile format code by splitting it into major type and subtype and
 * looking these up in the header's constant tables. Nothing is kept between calls, so they can
 * come in any order. A format that no table lists gets the default answer, so a newly measured
 * rule is mostly a new table row.
 */
#include "sound/codec_rules.h"

#include "formats/format_names.h"

namespace {

int major_of(int format)
{
    // The mask also drops the byte-order bits, so both byte orders of a container match the same
    // row.
    return format & SF_FORMAT_TYPEMASK;
}

int subtype_of(int format)
{
    return format & SF_FORMAT_SUBMASK;
}

template <typename Row, std::size_t N>
bool lists(const Row (&rows)[N], int format)
{
    for (const Row& row : rows) {
        if (row.major == major_of(format) && row.subtype == subtype_of(format)) {
            return true;
        }
    }
    return false;
}

template <std::size_t N>
bool lists_major(const int (&majors)[N], int format)
{
    for (int major : majors) {
        if (major == major_of(format)) {
            return true;
        }
    }
    return false;
}

}  // namespace

SampleLimits sample_limits_of(int format)
{
    SampleLimits limits;
    const int subtype = subtype_of(format);
    // Float and double files keep every value, beyond full scale and NaN too.
    limits.doubles = subtype != SF_FORMAT_FLOAT && subtype != SF_FORMAT_DOUBLE;
    limits.doublesAsInt24 = lists(DOUBLES_AS_INT24, format);
    limits.inPairs = coded_in_pairs(format);
    // There is no break: were two rows to match one format, the later would win.
    for (const SampleLimitRow& row : SAMPLE_LIMITS) {
        if ((row.major == 0 || row.major == major_of(format)) && row.subtype == subtype) {
            // One 16-bit level serves three scales. For G.721, 29491 becomes 29491 / 32768 =
            // 0.89999 for doubles and 29491 * 65536 = 1932722176 for int32.
            limits.highest = row.highest / 32768.0;
            limits.lowest = row.lowest / 32768.0;
            limits.integers = row.integersToo;
            limits.highest16 = static_cast<short>(row.highest);
            limits.lowest16 = static_cast<short>(row.lowest);
            limits.highest32 = row.highest * 65536;
            limits.lowest32 = row.lowest * 65536;
        }
    }
    return limits;
}

bool reads_back_with_channels(int format, int channels)
{
    // A power of two shares no bit with the number below it: 4 & 3 is 0, but 6 & 5 is 4.
    const bool powerOfTwo = channels > 0 && (channels & (channels - 1)) == 0;
    return powerOfTwo || !lists(POWER_OF_TWO_CHANNELS, format);
}

bool texts_after_samples(int format)
{
    return lists_major(TEXTS_AFTER_SAMPLES, format);
}

bool texts_must_be_ascii(int format)
{
    return lists_major(ASCII_TEXTS, format);
}

bool coded_in_pairs(int format)
{
    return lists(CODED_IN_PAIRS, format);
}

int most_sample_bytes(int format)
{
    const int fixed = fixed_sample_bytes(format);
    if (fixed > 0) {
        return fixed;
    }
    for (const int subtype : AT_MOST_A_BYTE_A_SAMPLE) {
        if (subtype == subtype_of(format)) {
            return 1;
        }
    }
    return 0;
}

bool past_size_limit_of(int format, std::uint64_t fileBytes, std::uint64_t sampleBytes)
{
    return lists_major(SIZES_IN_32_BITS, format) && fileBytes + sampleBytes + ROOM_BESIDE_SAMPLES > SIZE_LIMIT_32_BITS;
}
