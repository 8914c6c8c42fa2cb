// [y, rate, format] = sfread(path [, frames [, type]]): a sound file, or a
// range of its frames, as a frames-by-channels matrix of doubles or of
// integers, with its sample rate and format name when asked for.
//
// The arguments and the messages are here; the reading is the reader's
// (sound/reader.h), which has the host make output 1 and fills it in place.

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "formats/format_names.h"
#include "gateway/arguments.h"
#include "gateway/command_table.h"
#include "sound/reader.h"

namespace {

// The name: type, then size; a name the host cannot hand over is a memory failure.
constexpr TextRules TEXT_RULES = { TextChecks::TypeThenSize, WhenUnreachable::HostRecord,
                                   WhenNotHandedOver::NoMemory };

void report_open_failure(const char* command, const char* fileName, const OpenReason& reason)
{
    Scierror(999, gettext("%s: couldn't open file %s : %s"), command, fileName, reason.text);
}

void report_unknown_length(const char* command, const char* fileName)
{
    Scierror(999, gettext("%s: Can not read file %s: its length is unknown.\n"), command, fileName);
}

void report_too_many_frames(const char* command, const char* fileName, sf_count_t frames)
{
    Scierror(999, gettext("%s: Can not read file %s: it has %lld frames, more than the %d rows of a matrix.\n"),
             command, fileName, static_cast<long long>(frames), INT_MAX);
}

// A frame number as the reports show it: whole numbers in full, others as
// Scilab shows them.
void show_frame_number(double number, char* shown, std::size_t size)
{
    if (std::isnan(number)) {
        std::snprintf(shown, size, "Nan");
    } else if (std::isinf(number)) {
        std::snprintf(shown, size, number > 0 ? "Inf" : "-Inf");
    } else if (std::trunc(number) == number && std::fabs(number) < 1e18) {
        std::snprintf(shown, size, "%.0f", number);
    } else {
        std::snprintf(shown, size, "%.15g", number);
    }
}

void report_bad_range(const char* command, Status judged, const double* numbers, double offending,
                      const char* fileName, sf_count_t frames)
{
    const long long count = frames;
    char shown[64];
    show_frame_number(offending, shown, sizeof shown);
    switch (judged) {
    case Status::NotWhole:
        Scierror(999, gettext("%s: Wrong value for input argument #%d: Frame numbers must be whole numbers, not %s; %s has %lld frames.\n"),
                 command, 2, shown, fileName, count);
        break;
    case Status::BelowOne:
        Scierror(999, gettext("%s: Wrong value for input argument #%d: Frame numbers start at 1, not %s; %s has %lld frames.\n"),
                 command, 2, shown, fileName, count);
        break;
    case Status::Reversed: {
        char first[64];
        show_frame_number(numbers[0], first, sizeof first);
        Scierror(999, gettext("%s: Wrong value for input argument #%d: The range %s to %s ends before it starts; %s has %lld frames.\n"),
                 command, 2, first, shown, fileName, count);
        break;
    }
    default:
        Scierror(999, gettext("%s: Wrong value for input argument #%d: Frame %s is past the end; %s has %lld frames.\n"),
                 command, 2, shown, fileName, count);
        break;
    }
}

// Argument 3, the matrix type, by its name in SAMPLE_TYPES.
bool fetch_sample_type(const char* command, SampleType* type)
{
    HostText name = fetch_text(command, 3, TEXT_RULES);
    if (!name) {
        return false;
    }
    for (const SampleTypeRow& row : SAMPLE_TYPES) {
        if (std::strcmp(row.name, name.get()) == 0) {
            *type = row.type;
            return true;
        }
    }
    char names[128];
    list_row_names(SAMPLE_TYPES, true, names, sizeof names);
    Scierror(999, gettext("%s: Wrong value for input argument #%d: %s expected.\n"), command, 3, names);
    return false;
}

// The matrix is output 1, made by the host at the size the core asks for.
bool make_output_matrix(void* command, int rows, int columns, SampleType type, void** matrix)
{
    return output_sample_matrix(static_cast<const char*>(command), 1, rows, columns, sample_bytes(type), matrix);
}

// Every failure of the read, reported in one place.
void report_read_failure(const char* command, const char* fileName, Status status, const SoundReadResult& result,
                         const double* numbers)
{
    switch (status) {
    case Status::OpenFailed:
        report_open_failure(command, fileName, result.reason);
        break;
    case Status::UnknownLength:
        report_unknown_length(command, fileName);
        break;
    case Status::NotWhole:
    case Status::BelowOne:
    case Status::Reversed:
    case Status::PastTheEnd:
        report_bad_range(command, status, numbers, result.offending, fileName, result.info.frames);
        break;
    case Status::TooManyRows:
        report_too_many_frames(command, fileName, result.rows);
        break;
    case Status::HostRefused:
        break;  // reported by the host's side
    default:
        report_no_memory(command);
        break;
    }
}

}  // namespace

extern "C" int sci_sfread(char* commandName, int /*nameLength*/)
{
    if (!checkOutputArgument(pvApiCtx, 1, 3)) {
        return 0;
    }
    if (!checkInputArgument(pvApiCtx, 1, 3)) {
        return 0;
    }
    const int inputCount = *getNbInputArgument(pvApiCtx);
    HeapText fileName = fetch_file_name(commandName, 1, TEXT_RULES);
    if (!fileName) {
        return 0;
    }
    double frameNumbers[2] = {};
    int frameNumberCount = 0;
    if (inputCount > 1 && !fetch_real_vector(commandName, 2, 2, frameNumbers, &frameNumberCount)) {
        return 0;
    }
    SampleType type = SampleType::Double;
    if (inputCount > 2 && !fetch_sample_type(commandName, &type)) {
        return 0;
    }

    SoundRequest request;
    request.source.path = fileName.get();
    request.frameNumbers = frameNumbers;
    request.frameNumberCount = frameNumberCount;
    request.type = type;
    request.matrix = { make_output_matrix, commandName };
    SoundReadResult result;
    const Status read = read_sound(request, &result);
    if (read != Status::Done) {
        report_read_failure(commandName, fileName.get(), read, result, frameNumbers);
        return 0;
    }
    // Everything the reading needed goes before the other outputs are made.
    const SF_INFO& info = result.info;
    fileName.reset();

    const int outputCount = *getNbOutputArgument(pvApiCtx);
    if (outputCount > 1 && !output_double(commandName, 2, static_cast<double>(info.samplerate))) {
        return 0;
    }
    if (outputCount > 2) {
        HeapText formatName(format_code_to_name(info.format));
        if (!formatName) {
            report_no_memory(commandName);
            return 0;
        }
        if (!output_text(commandName, 3, formatName.get())) {
            return 0;
        }
    }
    hand_outputs_back();
    return 0;
}
