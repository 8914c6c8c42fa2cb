/*
 * Turns the options struct of a reading command into a raw layout, or reports why it cannot.
 * fetch_read_options walks the struct's fields and passes each to fetch_raw_field, which finds the
 * field's row by name, marks it as given and stores its judged value in one shared RawOptions.
 * Only when every field has passed does raw_layout_of judge them together, and report_layout_fault
 * words its refusal. A false result travels straight up and ends the command's reading of its
 * options.
 */
#include "gateway/read_options_argument.h"

#include <cmath>
#include <cstdio>

#include "formats/format_names.h"
#include "gateway/arguments.h"
#include "sound/writer.h"

namespace {

// Judges the rate a second time to learn which refusal it was: a rate below one is shown as the
// whole number judge_rate leaves in truncated, any other through show_rate.
void report_bad_rate(const char* command, int position, double rate)
{
    int truncated = 0;
    char shown[64];
    if (judge_rate(rate, &truncated) == Status::RateBelowOne) {
        std::snprintf(shown, sizeof shown, "%d", truncated);
    } else {
        show_rate(rate, shown, sizeof shown);
    }
    Scierror(999, gettext("%s: Wrong value for input argument #%d: Field rate: Bad sample rate : %s.\n"), command,
             position, shown);
}

// A number as the reports show it: whole numbers in full, others as Scilab shows them.
void show_number(double number, char* shown, std::size_t size)
{
    // NaN and the infinities are spelled out by hand, since printf's own spellings differ from
    // Scilab's.
    if (std::isnan(number)) {
        std::snprintf(shown, size, "Nan");
    } else if (std::isinf(number)) {
        std::snprintf(shown, size, number > 0 ? "Inf" : "-Inf");
    } else {
        // Fifteen significant digits hide the binary remainder, so 0.1 shows as 0.1, and %g drops
        // trailing zeros, so 2.0 shows as 2.
        std::snprintf(shown, size, "%.15g", number);
    }
}

// A text field: the name as the host handed it over, judged by `judge`.
template <typename Judge>
bool fetch_text_field(const char* command, int position, int* address, int field, const char* name, Judge judge)
{
    // The text is released when this function returns, so judge may read it but must not keep the
    // pointer.
    HostText value = fetch_field_text(command, position, address, field, name);
    return value != nullptr && judge(value.get());
}

// A number field, judged by `judge`.
template <typename Judge>
bool fetch_number_field(const char* command, int position, int* address, int field, const char* name, Judge judge)
{
    double value = 0;
    // The && keeps judge from seeing the placeholder 0 when the fetch has failed.
    return fetch_field_real_scalar(command, position, address, field, name, &value) && judge(value);
}

// Finds the field's row by name, then fetches the value as the type that row needs. The lambdas
// capture by reference, which works because they run before this function returns; they write into
// *options and word their own refusals.
bool fetch_raw_field(const char* command, int position, int* address, int field, RawOptions* options)
{
    HeapText name = fetch_field_name(command, address, field);
    if (!name) {
        return false;
    }
    const RawFieldRow* row = raw_field_of_name(name.get());
    if (row == nullptr) {
        Scierror(999, gettext("%s: Wrong value for input argument #%d: Unknown field %s.\n"), command, position,
                 name.get());
        return false;
    }
    // Marked before the value is judged; a bad value makes fetch_read_options give up, so the mark
    // is then never consulted.
    mark_given(options, row->which);
    const char* fieldName = row->field;
    char shown[64];
    switch (row->which) {
    case RawField::Format:
        return fetch_text_field(command, position, address, field, fieldName, [&](const char* text) {
            // Format code 0 stands for a name that is no raw format.
            options->format = raw_format_of_name(text);
            if (options->format == 0) {
                Scierror(999, gettext("%s: Wrong value for input argument #%d: Field format: A raw format name (raw-<subtype>) expected, not %s.\n"),
                         command, position, text);
            }
            return options->format != 0;
        });
    case RawField::Rate:
        return fetch_number_field(command, position, address, field, fieldName, [&](double value) {
            // The judging call also stores the accepted rate in options; the channels, endian and
            // offset cases work the same way.
            if (judge_rate(value, &options->rate) != Status::Done) {
                report_bad_rate(command, position, value);
                return false;
            }
            return true;
        });
    case RawField::Channels:
        return fetch_number_field(command, position, address, field, fieldName, [&](double value) {
            if (!channel_count_of(value, &options->channels)) {
                show_number(value, shown, sizeof shown);
                Scierror(999, gettext("%s: Wrong value for input argument #%d: Field channels: A whole number from 1 expected, not %s.\n"),
                         command, position, shown);
                return false;
            }
            return true;
        });
    case RawField::Endian:
        return fetch_text_field(command, position, address, field, fieldName, [&](const char* text) {
            if (!endian_of_name(text, &options->endian)) {
                char names[64];
                // The accepted names come from the table, so the message follows any change to
                // ENDIANNESSES.
                list_row_names(ENDIANNESSES, true, names, sizeof names);
                Scierror(999, gettext("%s: Wrong value for input argument #%d: Field endian: %s expected.\n"), command,
                         position, names);
                return false;
            }
            return true;
        });
    // Handles the offset. A new RawField without a case of its own would also land here and be
    // read as an offset.
    default:
        return fetch_number_field(command, position, address, field, fieldName, [&](double value) {
            if (!byte_offset_of(value, &options->offset)) {
                show_number(value, shown, sizeof shown);
                Scierror(999, gettext("%s: Wrong value for input argument #%d: Field offset: A whole number of bytes from 0 expected, not %s.\n"),
                         command, position, shown);
                return false;
            }
            return true;
        });
    }
}

const char* field_name(RawField field)
{
    for (const RawFieldRow& row : RAW_FIELDS) {
        if (row.which == field) {
            return row.field;
        }
    }
    return "";
}

// "format, rate and channels": the fields every raw read needs.
void list_required_fields(char* text, std::size_t size)
{
    // Sized for every row, so it cannot overflow even if all fields become required. The rows are
    // collected first because the joint depends on knowing which one is last.
    RawFieldRow required[std::size(RAW_FIELDS)];
    std::size_t count = 0;
    for (const RawFieldRow& row : RAW_FIELDS) {
        if (row.required) {
            required[count++] = row;
        }
    }
    std::size_t used = 0;
    text[0] = '\0';
    // With three required fields the joints are "", then ", " (2 < 3), then " and " (3 < 3 fails).
    // snprintf returns the length it wanted, so after a cut used can pass size; the loop condition
    // stops before size - used would wrap round.
    for (std::size_t i = 0; i < count && used < size; ++i) {
        const char* joint = i == 0 ? "" : i + 1 < count ? ", " : " and ";
        const int made = std::snprintf(text + used, size - used, "%s%s", joint, required[i].field);
        used += made > 0 ? static_cast<std::size_t>(made) : 0;
    }
}

void report_layout_fault(const char* command, int position, RawFault fault, RawField field, const RawOptions& options)
{
    // A Missing fault may come without any format, and its message does not use the name, so a
    // null name counts as lack of memory only for the other faults.
    HeapText formatName(format_code_to_name(options.format));
    if (fault != RawFault::Missing && !formatName) {
        report_no_memory(command);
        return;
    }
    switch (fault) {
    case RawFault::Missing: {
        char fields[64];
        list_required_fields(fields, sizeof fields);
        Scierror(999, gettext("%s: Wrong value for input argument #%d: Field %s missing: a raw file needs %s.\n"),
                 command, position, field_name(field), fields);
        break;
    }
    case RawFault::OffsetNotApplied:
        Scierror(999, gettext("%s: Wrong value for input argument #%d: Field offset: libsndfile does not apply it to %s.\n"),
                 command, position, formatName.get());
        break;
    case RawFault::ChannelsRefused:
        Scierror(999, gettext("%s: Wrong value for input argument #%d: Field channels: libsndfile refuses %d channels for %s.\n"),
                 command, position, options.channels, formatName.get());
        break;
    default:
        Scierror(999, gettext("%s: Wrong value for input argument #%d: Field format: libsndfile cannot read %s.\n"),
                 command, position, formatName.get());
        break;
    }
}

}  // namespace

// Judges in two stages, field by field and then as a whole. *raw turns true only at the very end,
// so it stays false on every failure as well as for a struct without fields.
bool fetch_read_options(const char* command, int position, RawLayout* layout, bool* raw)
{
    *raw = false;
    RawOptions options;
    if (!fetch_each_field(command, position, [&](int* address, int field) {
            return fetch_raw_field(command, position, address, field, &options);
        })) {
        return false;
    }
    // No field given is a success, and *layout is left untouched, so callers must look at *raw
    // before using it.
    if (!any_given(options)) {
        return true;
    }
    RawFault fault = RawFault::None;
    RawField field = RawField::Format;
    // On failure raw_layout_of names the fault and the field it concerns, which together choose
    // the message.
    if (raw_layout_of(options, layout, &fault, &field) != Status::Done) {
        report_layout_fault(command, position, fault, field, options);
        return false;
    }
    *raw = true;
    return true;
}

void report_own_header(const char* command, int position, const char* fileName, int format)
{
    // The name is a heap text owned here, and it must be checked before it reaches the %s below.
    HeapText formatName(format_code_to_name(format));
    if (!formatName) {
        report_no_memory(command);
        return;
    }
    Scierror(999, gettext("%s: Wrong value for input argument #%d: %s has its own header (%s): raw fields are for headerless files.\n"),
             command, position, fileName, formatName.get());
}
