/*
 * Turns the options of a headerless read into a layout that libsndfile accepts, or into the fault
 * and field that stop it. Names are looked up in the header's tables and numbers are
 * range-checked, one option at a time; marking a field as given is a separate call. raw_layout_of
 * comes last, because a missing field or a refused combination shows only over the whole set.
 */
#include "sound/read_options.h"

#include <cmath>
#include <cstring>

#include "formats/format_names.h"

namespace {

// The flags in given follow table rows, not enum values, so each field is searched for; the final
// 0 serves only a field without a row.
std::size_t row_of(RawField field)
{
    for (std::size_t i = 0; i < std::size(RAW_FIELDS); ++i) {
        if (RAW_FIELDS[i].which == field) {
            return i;
        }
    }
    return 0;
}

bool is_whole(double value)
{
    // trunc leaves infinity unchanged, so the equality alone would let it through.
    return std::isfinite(value) && std::trunc(value) == value;
}

}  // namespace

const RawFieldRow* raw_field_of_name(const char* name)
{
    for (const RawFieldRow& row : RAW_FIELDS) {
        if (name != nullptr && std::strcmp(row.field, name) == 0) {
            return &row;
        }
    }
    return nullptr;
}

void mark_given(RawOptions* options, RawField field)
{
    options->given[row_of(field)] = true;
}

bool any_given(const RawOptions& options)
{
    for (const bool given : options.given) {
        if (given) {
            return true;
        }
    }
    return false;
}

int raw_format_of_name(const char* name)
{
    const int code = format_name_to_code(name);
    return (static_cast<unsigned>(code) & MAJOR_MASK) == SF_FORMAT_RAW ? code : 0;
}

// The range test precedes the cast, as converting a double that int cannot hold is undefined. On
// false, *channels keeps its value.
bool channel_count_of(double value, int* channels)
{
    // Beyond any count libsndfile takes, but inside an int.
    if (!is_whole(value) || value < 1 || value > 1e9) {
        return false;
    }
    *channels = static_cast<int>(value);
    return true;
}

bool endian_of_name(const char* name, int* endian)
{
    for (const EndianRow& row : ENDIANNESSES) {
        if (name != nullptr && std::strcmp(row.name, name) == 0) {
            *endian = row.endian;
            return true;
        }
    }
    return false;
}

bool byte_offset_of(double value, sf_count_t* offset)
{
    if (!is_whole(value) || value < 0 || value > 9007199254740992.0) {
        return false;
    }
    *offset = static_cast<sf_count_t>(value);
    return true;
}

Status raw_layout_of(const RawOptions& options, RawLayout* layout, RawFault* fault, RawField* field)
{
    *fault = RawFault::None;
    for (std::size_t i = 0; i < std::size(RAW_FIELDS); ++i) {
        // Table order picks the field reported: with rate and channels both missing, rate is
        // named.
        if (RAW_FIELDS[i].required && !options.given[i]) {
            *fault = RawFault::Missing;
            *field = RAW_FIELDS[i].which;
            return Status::OptionRefused;
        }
    }
    layout->format = options.format | options.endian;
    layout->samplerate = options.rate;
    layout->channels = options.channels;
    layout->offset = options.offset;
    layout->sampleBytes = fixed_sample_bytes(options.format);
    // An offset of 0 passes for every subtype, even one without a fixed sample size.
    if (layout->offset > 0 && layout->sampleBytes == 0) {
        *fault = RawFault::OffsetNotApplied;
        *field = RawField::Offset;
        return Status::OptionRefused;
    }
    // libsndfile's own judgement of the layout, asked before the file is
    // opened; where one channel would pass, the channels are at fault.
    SF_INFO info = raw_info_of(*layout);
    if (sf_format_check(&info)) {
        return Status::Done;
    }
    // Only this scratch copy changes; the layout keeps the channel count asked for.
    info.channels = 1;
    *fault = sf_format_check(&info) ? RawFault::ChannelsRefused : RawFault::FormatRefused;
    *field = *fault == RawFault::ChannelsRefused ? RawField::Channels : RawField::Format;
    return Status::OptionRefused;
}
