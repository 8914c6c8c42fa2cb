#pragma once
// What a write may set besides the samples: metadata texts, named by the
// metadata keys, and the encoder settings below. Every field name and value
// name that sfwrite takes, lists or reports comes from these tables and from
// METADATA_KEYS.

#include <sndfile.h>

#include <cstddef>
#include <iterator>
#include <string_view>

#include "metadata/metadata_keys.h"

enum class EncoderSetting {
    Compression,  // 0 (least) to 1 (most), SFC_SET_COMPRESSION_LEVEL
    BitrateMode,  // a name of BITRATE_MODES, SFC_SET_BITRATE_MODE
};

struct EncoderSettingRow {
    const char* field;
    EncoderSetting setting;
};

inline constexpr EncoderSettingRow ENCODER_SETTINGS[] = {
    { "compression", EncoderSetting::Compression },
    { "bitrate_mode", EncoderSetting::BitrateMode },
};

struct BitrateModeRow {
    const char* name;
    int mode;  // libsndfile's SF_BITRATE_MODE_*
};

inline constexpr BitrateModeRow BITRATE_MODES[] = {
    { "constant", SF_BITRATE_MODE_CONSTANT },
    { "average", SF_BITRATE_MODE_AVERAGE },
    { "variable", SF_BITRATE_MODE_VARIABLE },
};

// A field names one thing: no setting shares its name with a metadata key.
namespace write_option_checks {
constexpr bool settings_are_not_keys()
{
    for (const EncoderSettingRow& setting : ENCODER_SETTINGS) {
        for (const MetadataKeyRow& key : METADATA_KEYS) {
            if (std::string_view(setting.field) == key.key) {
                return false;
            }
        }
    }
    return true;
}
}  // namespace write_option_checks
static_assert(write_option_checks::settings_are_not_keys());

// The options of one write. Texts are the caller's and must outlive the write.
struct WriteOptions {
    const char* texts[METADATA_SLOT_COUNT + 1] = {};  // by slot; null where none is given
    bool compressionGiven = false;
    double compression = 0;
    bool bitrateModeGiven = false;
    int bitrateMode = SF_BITRATE_MODE_CONSTANT;
};

// The setting a field names, or null when it names none.
const EncoderSettingRow* encoder_setting_of_field(const char* field);

// The field that names a setting.
const char* encoder_setting_field(EncoderSetting setting);

// A compression level from 0 to 1 (NaN is none).
bool compression_in_range(double level);

// The libsndfile mode of a name of BITRATE_MODES; false when it is none.
bool bitrate_mode_of_name(const char* name, int* mode);
