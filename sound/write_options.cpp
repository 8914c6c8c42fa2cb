/*
 * Looks names up by exact, case-sensitive comparison in the tables of write_options.h, so a row
 * added there is found here without a change.
 */
#include "sound/write_options.h"

#include <cstring>

const EncoderSettingRow* encoder_setting_of_field(const char* field)
{
    for (const EncoderSettingRow& row : ENCODER_SETTINGS) {
        // A null field reaches no strcmp and ends as null, like an unknown name.
        if (field != nullptr && std::strcmp(row.field, field) == 0) {
            return &row;
        }
    }
    return nullptr;
}

const char* encoder_setting_field(EncoderSetting setting)
{
    for (const EncoderSettingRow& row : ENCODER_SETTINGS) {
        if (row.setting == setting) {
            return row.field;
        }
    }
    return "";
}

bool compression_in_range(double level)
{
    // NaN fails both comparisons, so it needs no test of its own.
    return level >= 0.0 && level <= 1.0;
}

// On false, *mode keeps the value it had.
bool bitrate_mode_of_name(const char* name, int* mode)
{
    for (const BitrateModeRow& row : BITRATE_MODES) {
        if (name != nullptr && std::strcmp(row.name, name) == 0) {
            *mode = row.mode;
            return true;
        }
    }
    return false;
}
