// [y, rate, format] = sfread(path [, frames [, type [, options]]]): a sound
// file, or a range of its frames, as a frames-by-channels matrix of doubles
// or of integers, with its sample rate and format name when asked for. The
// options give the layout of a headerless file.
//
// The arguments and the messages are here; the reading is the reader's
// (sound/reader.h), which has the host make output 1 and fills it in place.

#include <cmath>
#include <cstdio>
#include <cstring>

#include "formats/format_names.h"
#include "gateway/arguments.h"
#include "gateway/command_table.h"
#include "gateway/handle_argument.h"
#include "gateway/read_options_argument.h"
#include "sound/handle_forms.h"
#include "sound/reader.h"
#include "sound/sfread.h"

namespace {

// The name: type, then size; a name the host cannot hand over is a memory failure.
constexpr TextRules TEXT_RULES = { TextChecks::TypeThenSize, WhenUnreachable::HostRecord,
                                   WhenNotHandedOver::NoMemory };
constexpr int OPTIONS_POSITION = 4;

void report_open_failure(const char* command, const char* fileName, const OpenReason& reason)
{
    Scierror(999, gettext("%s: couldn't open file %s : %s"), command, fileName, reason.text);
}

}  // namespace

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

namespace {

// What a read that a matrix cannot hold asked for: the file, or a range of it.
void describe_read(const double* numbers, int count, const char* fileName, char* what, std::size_t size)
{
    if (count == 0) {
        std::snprintf(what, size, "file %s", fileName);
        return;
    }
    char first[64];
    char last[64];
    show_frame_number(count == 2 ? numbers[0] : 1.0, first, sizeof first);
    show_frame_number(numbers[count - 1], last, sizeof last);
    std::snprintf(what, size, "frames %s to %s of file %s", first, last, fileName);
}

void report_too_large(const char* command, Status status, const SoundReadResult& result, const double* numbers,
                      int count, const char* fileName)
{
    const long long rows = result.rows;
    const long long most = MATRIX_ELEMENTS_MAX;
    const int channels = result.info.channels;
    if (status == Status::TooManyRows && count == 0 && !result.rowsAtLeast) {
        Scierror(999, gettext("%s: Can not read file %s: it has %lld frames, more than the %lld rows of a matrix.\n"),
                 command, fileName, rows, most);
        return;
    }
    // Scilab shows at most 4 KB of a message: a longer name is cut there anyway.
    char what[4224];
    describe_read(numbers, count, fileName, what, sizeof what);
    if (status == Status::TooManyRows && result.rowsAtLeast) {
        Scierror(999, gettext("%s: Can not read %s: it delivers more frames than the %lld rows of a matrix.\n"),
                 command, what, most);
    } else if (status == Status::TooManyRows) {
        Scierror(999, gettext("%s: Can not read %s: %lld frames, more than the %lld rows of a matrix; the file has %lld frames.\n"),
                 command, what, rows, most, static_cast<long long>(result.frames));
    } else {
        Scierror(999, gettext("%s: Can not read %s: %s%lld frames of %d channels are more samples than the %lld elements of a matrix, of any type; read it in ranges of at most %lld frames.\n"),
                 command, what, result.rowsAtLeast ? "more than " : "", rows, channels, most,
                 most / (channels > 0 ? channels : 1));
    }
}

void report_bad_range(const char* command, Status judged, const double* numbers, double offending,
                      const char* fileName, sf_count_t frames)
{
    char shown[64];
    show_frame_number(offending, shown, sizeof shown);
    // What the file holds, as each report ends; Scilab shows at most 4 KB of a message.
    char holds[4224];
    if (frames < 0) {
        std::snprintf(holds, sizeof holds, gettext("the length of %s is unknown"), fileName);
    } else {
        std::snprintf(holds, sizeof holds, gettext("%s has %lld frames"), fileName, static_cast<long long>(frames));
    }
    switch (judged) {
    case Status::NotWhole:
        Scierror(999, gettext("%s: Wrong value for input argument #%d: Frame numbers must be whole numbers, not %s; %s.\n"),
                 command, 2, shown, holds);
        break;
    case Status::BelowOne:
        Scierror(999, gettext("%s: Wrong value for input argument #%d: Frame numbers start at 1, not %s; %s.\n"),
                 command, 2, shown, holds);
        break;
    case Status::Reversed: {
        char first[64];
        show_frame_number(numbers[0], first, sizeof first);
        Scierror(999, gettext("%s: Wrong value for input argument #%d: The range %s to %s ends before it starts; %s.\n"),
                 command, 2, first, shown, holds);
        break;
    }
    default:
        Scierror(999, gettext("%s: Wrong value for input argument #%d: Frame %s is past the end; %s.\n"), command, 2,
                 shown, holds);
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
                         const double* numbers, int count)
{
    switch (status) {
    case Status::OpenFailed:
        report_open_failure(command, fileName, result.reason);
        break;
    case Status::HasHeader:
        report_own_header(command, OPTIONS_POSITION, fileName, result.info.format);
        break;
    case Status::NotWhole:
    case Status::BelowOne:
    case Status::Reversed:
    case Status::PastTheEnd:
        report_bad_range(command, status, numbers, result.offending, fileName, result.frames);
        break;
    case Status::TooManyRows:
    case Status::TooManyElements:
        report_too_large(command, status, result, numbers, count, fileName);
        break;
    case Status::HostRefused:
        break;  // reported by the host's side
    default:
        report_no_memory(command);
        break;
    }
}

}  // namespace

bool output_rate_and_format(const char* command, const SF_INFO& info)
{
    const int outputCount = *getNbOutputArgument(pvApiCtx);
    if (outputCount > 1 && !output_double(command, 2, static_cast<double>(info.samplerate))) {
        return false;
    }
    if (outputCount > 2) {
        HeapText formatName(format_code_to_name(info.format));
        if (!formatName) {
            report_no_memory(command);
            return false;
        }
        if (!output_text(command, 3, formatName.get())) {
            return false;
        }
    }
    return true;
}

extern "C" int sci_sfread(char* commandName, int /*nameLength*/)
{
    if (!checkOutputArgument(pvApiCtx, 1, 3)) {
        return 0;
    }
    if (!checkInputArgument(pvApiCtx, 1, 4)) {
        return 0;
    }
    const HandleCheck first = check_for_handle(1);
    if (first != HandleCheck::Other) {
        return first == HandleCheck::Handle ? sfread_of_handle(commandName) : 0;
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
    RawLayout layout;
    bool raw = false;
    if (inputCount > 3 && !fetch_read_options(commandName, OPTIONS_POSITION, &layout, &raw)) {
        return 0;
    }

    SoundRequest request;
    request.source.path = fileName.get();
    request.source.raw = raw ? &layout : nullptr;
    request.frameNumbers = frameNumbers;
    request.frameNumberCount = frameNumberCount;
    request.type = type;
    request.matrix = { make_output_matrix, commandName };
    SoundReadResult result;
    const Status read = read_sound(request, &result);
    if (read != Status::Done) {
        report_read_failure(commandName, fileName.get(), read, result, frameNumbers, frameNumberCount);
        return 0;
    }
    // Everything the reading needed goes before the other outputs are made.
    const SF_INFO& info = result.info;
    fileName.reset();

    if (output_rate_and_format(commandName, info)) {
        hand_outputs_back();
    }
    return 0;
}
