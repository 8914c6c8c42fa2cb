#pragma once
// The options struct of the reading commands: what a headerless (raw) file
// holds, which libsndfile cannot find in the file. Every field name and value
// name that the commands take, list or report comes from these tables.

#include <sndfile.h>

#include <iterator>

#include "base/status.h"
#include "sndfile/open_for_reading.h"

enum class RawField {
    Format,    // a format name of major type raw, as "raw-int16"
    Rate,      // frames per second, truncated as sfwrite truncates rates
    Channels,  // a whole number from 1
    Endian,    // a name of ENDIANNESSES; little when not given
    Offset,    // bytes before the first frame, a whole number from 0; none when not given
};

struct RawFieldRow {
    const char* field;
    RawField which;
    bool required;  // in every raw read
};

inline constexpr RawFieldRow RAW_FIELDS[] = {
    { "format", RawField::Format, true },    { "rate", RawField::Rate, true },
    { "channels", RawField::Channels, true }, { "endian", RawField::Endian, false },
    { "offset", RawField::Offset, false },
};

struct EndianRow {
    const char* name;
    int endian;  // libsndfile's SF_ENDIAN_*
};

inline constexpr EndianRow ENDIANNESSES[] = {
    { "little", SF_ENDIAN_LITTLE },
    { "big", SF_ENDIAN_BIG },
    { "cpu", SF_ENDIAN_CPU },
};

// The fields of one options struct, each checked on its own as it arrives.
struct RawOptions {
    bool given[std::size(RAW_FIELDS)] = {};  // by row of RAW_FIELDS
    int format = 0;                          // SF_FORMAT_RAW and a subtype
    int rate = 0;
    int channels = 0;
    int endian = SF_ENDIAN_LITTLE;
    sf_count_t offset = 0;
};

// The row a field name names, or null.
const RawFieldRow* raw_field_of_name(const char* name);

// Marks the field given.
void mark_given(RawOptions* options, RawField field);

// Whether any field was given: the file is then read as raw.
bool any_given(const RawOptions& options);

// The code of a format name whose major type is raw; 0 for any other name.
int raw_format_of_name(const char* name);

// A channel count: a whole number from 1 (libsndfile judges the largest).
bool channel_count_of(double value, int* channels);

// The endianness of a name of ENDIANNESSES; false when it is none.
bool endian_of_name(const char* name, int* endian);

// An offset in bytes: a whole number from 0 to 2^53, where doubles are exact.
bool byte_offset_of(double value, sf_count_t* offset);

// What is wrong with a whole set of fields, each right on its own.
enum class RawFault {
    None,
    Missing,           // a required field was not given
    OffsetNotApplied,  // an offset in a subtype whose samples have no fixed size
    ChannelsRefused,   // libsndfile reads the format, not with so many channels
    FormatRefused,     // libsndfile reads no file of this format
};

// The layout that the fields describe. Done, or OptionRefused with the fault
// and the field at fault.
Status raw_layout_of(const RawOptions& options, RawLayout* layout, RawFault* fault, RawField* field);
