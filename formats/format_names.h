#pragma once
// Format names such as "wav-int16": a major name, '-', a subtype name, each
// from a fixed table of libsndfile's format codes. The tables are compile-time
// constants: the conversions need neither libsndfile nor Scilab at run time.

#include <sndfile.h>

#include <cstddef>
#include <iterator>
#include <string_view>

struct FormatNameRow {
    const char* name;
    int code;
};

// Names differ from libsndfile's constants in two places that users' scripts
// rely on: WAVEX is "wavx" and WVE is "wfe".
inline constexpr FormatNameRow MAJOR_FORMATS[] = {
    { "wav", SF_FORMAT_WAV },     { "aiff", SF_FORMAT_AIFF },   { "au", SF_FORMAT_AU },
    { "raw", SF_FORMAT_RAW },     { "paf", SF_FORMAT_PAF },     { "svx", SF_FORMAT_SVX },
    { "nist", SF_FORMAT_NIST },   { "voc", SF_FORMAT_VOC },     { "ircam", SF_FORMAT_IRCAM },
    { "w64", SF_FORMAT_W64 },     { "mat4", SF_FORMAT_MAT4 },   { "mat5", SF_FORMAT_MAT5 },
    { "pvf", SF_FORMAT_PVF },     { "xi", SF_FORMAT_XI },       { "htk", SF_FORMAT_HTK },
    { "sds", SF_FORMAT_SDS },     { "avr", SF_FORMAT_AVR },     { "wavx", SF_FORMAT_WAVEX },
    { "sd2", SF_FORMAT_SD2 },     { "flac", SF_FORMAT_FLAC },   { "caf", SF_FORMAT_CAF },
    { "wfe", SF_FORMAT_WVE },     { "ogg", SF_FORMAT_OGG },     { "mpc2k", SF_FORMAT_MPC2K },
    { "rf64", SF_FORMAT_RF64 },   { "mpeg", SF_FORMAT_MPEG },
};

inline constexpr FormatNameRow SUBTYPE_FORMATS[] = {
    { "int8", SF_FORMAT_PCM_S8 },         { "int16", SF_FORMAT_PCM_16 },
    { "int24", SF_FORMAT_PCM_24 },        { "int32", SF_FORMAT_PCM_32 },
    { "uint8", SF_FORMAT_PCM_U8 },        { "float", SF_FORMAT_FLOAT },
    { "double", SF_FORMAT_DOUBLE },       { "ulaw", SF_FORMAT_ULAW },
    { "alaw", SF_FORMAT_ALAW },           { "ima_adpcm", SF_FORMAT_IMA_ADPCM },
    { "ms_adpcm", SF_FORMAT_MS_ADPCM },   { "gsm610", SF_FORMAT_GSM610 },
    { "vox_adpcm", SF_FORMAT_VOX_ADPCM }, { "g721_32", SF_FORMAT_G721_32 },
    { "g723_24", SF_FORMAT_G723_24 },     { "g723_40", SF_FORMAT_G723_40 },
    { "dwvw_12", SF_FORMAT_DWVW_12 },     { "dwvw_16", SF_FORMAT_DWVW_16 },
    { "dwvw_24", SF_FORMAT_DWVW_24 },     { "dwvw_n", SF_FORMAT_DWVW_N },
    { "dpcm_8", SF_FORMAT_DPCM_8 },       { "dpcm_16", SF_FORMAT_DPCM_16 },
    { "vorbis", SF_FORMAT_VORBIS },
    // libsndfile 1.1 and 1.2
    { "layer1", SF_FORMAT_MPEG_LAYER_I },   { "layer2", SF_FORMAT_MPEG_LAYER_II },
    { "layer3", SF_FORMAT_MPEG_LAYER_III }, { "opus", SF_FORMAT_OPUS },
    { "alac_16", SF_FORMAT_ALAC_16 },       { "alac_20", SF_FORMAT_ALAC_20 },
    { "alac_24", SF_FORMAT_ALAC_24 },       { "alac_32", SF_FORMAT_ALAC_32 },
    { "nms_adpcm_16", SF_FORMAT_NMS_ADPCM_16 }, { "nms_adpcm_24", SF_FORMAT_NMS_ADPCM_24 },
    { "nms_adpcm_32", SF_FORMAT_NMS_ADPCM_32 },
};

inline constexpr unsigned MAJOR_MASK = SF_FORMAT_TYPEMASK;  // bits 16 to 27
inline constexpr unsigned SUBTYPE_MASK = SF_FORMAT_SUBMASK; // bits 0 to 15
inline constexpr const char* UNKNOWN_PART = "unknown";
static_assert(MAJOR_MASK == 0x0FFF0000u && SUBTYPE_MASK == 0xFFFFu);

// The rules the parser and the namer rely on, checked on the tables themselves.
namespace format_table_checks {
template <std::size_t N>
constexpr bool rows_are_well_formed(const FormatNameRow (&rows)[N], unsigned mask, std::size_t minLength,
                                    std::size_t maxLength)
{
    for (std::size_t i = 0; i < N; ++i) {
        const std::string_view name = rows[i].name;
        if (rows[i].code == 0 || (static_cast<unsigned>(rows[i].code) & ~mask) != 0) {
            return false;
        }
        if (name.size() < minLength || name.size() > maxLength || name == UNKNOWN_PART) {
            return false;
        }
        for (char c : name) {
            const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
            if (!allowed) {
                return false;
            }
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (name == rows[j].name || rows[i].code == rows[j].code) {
                return false;
            }
        }
    }
    return true;
}
}  // namespace format_table_checks
static_assert(format_table_checks::rows_are_well_formed(MAJOR_FORMATS, MAJOR_MASK, 2, 5));
static_assert(format_table_checks::rows_are_well_formed(SUBTYPE_FORMATS, SUBTYPE_MASK, 4, 12));
static_assert(std::size(MAJOR_FORMATS) == 26 && std::size(SUBTYPE_FORMATS) == 34);


// Subtypes whose every sample takes a fixed number of bytes in the file's
// data, as PCM, float and the laws store them. Codecs of their own (FLAC,
// Ogg, MP3) may still compress such a subtype: that is the major type's affair.
struct SampleSizeRow {
    int subtype;
    int bytes;
};
inline constexpr SampleSizeRow FIXED_SAMPLE_SIZES[] = {
    { SF_FORMAT_PCM_S8, 1 }, { SF_FORMAT_PCM_16, 2 }, { SF_FORMAT_PCM_24, 3 }, { SF_FORMAT_PCM_32, 4 },
    { SF_FORMAT_PCM_U8, 1 }, { SF_FORMAT_FLOAT, 4 },  { SF_FORMAT_DOUBLE, 8 }, { SF_FORMAT_ULAW, 1 },
    { SF_FORMAT_ALAW, 1 },
};

// The bytes of one sample of the code's subtype, or 0 when it has no fixed size.
int fixed_sample_bytes(int code);

// Subtypes whose decoded samples are fractions of full scale rather than
// integers: floats as the file stores them, and the codecs that decode to
// floats. libsndfile's integer reads of them do not scale floats (0.5 reads
// as 0) and wrap beyond full scale, so sfread scales its double read.
inline constexpr int FRACTIONAL_SUBTYPES[] = {
    SF_FORMAT_FLOAT,        SF_FORMAT_DOUBLE,        SF_FORMAT_VORBIS,        SF_FORMAT_OPUS,
    SF_FORMAT_MPEG_LAYER_I, SF_FORMAT_MPEG_LAYER_II, SF_FORMAT_MPEG_LAYER_III,
};

bool decodes_to_fractions(int code);

// A new heap text (release with free) naming the code; a part without a row
// is "unknown". Null only when memory runs out.
char* format_code_to_name(int code);

// The code a format name denotes, or 0 when it is not one. Case-sensitive,
// whole parts only; bits 28 to 31 are never set.
int format_name_to_code(const char* name);

int major_name_to_code(const char* name);
int subtype_name_to_code(const char* name);
