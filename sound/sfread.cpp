// [y, rate, format] = sfread(path [, frames [, type]]): a sound file, or a
// range of its frames, as a frames-by-channels matrix of doubles or of
// integers, with its sample rate and format name when asked for.
//
// The matrix is output 1 itself: it is allocated in the host and the blocks
// that libsndfile delivers are de-interleaved straight into it, so the
// samples are copied once and the matrix exists once. Only a frame count
// that the file cannot fill is not trusted: then what the file delivers is
// gathered first and the matrix made at that size.

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "formats/format_names.h"
#include "gateway/arguments.h"
#include "gateway/command_table.h"
#include "gateway/handle_argument.h"
#include "sound/handle_forms.h"
#include "sound/reader.h"
#include "sound/sfread.h"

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
    if (!checkInputArgument(pvApiCtx, 1, 3)) {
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

    SoundReader reader;
    OpenReason reason;
    if (open_sound_reader(fileName.get(), &reader, &reason) != Status::Done) {
        report_open_failure(commandName, fileName.get(), reason);
        return 0;
    }
    if (frame_count_is_unknown(reader.info)) {
        reader.file.reset();
        report_unknown_length(commandName, fileName.get());
        return 0;
    }
    FrameRange range;
    double offending = 0;
    const Status judged = frame_range_of(frameNumbers, frameNumberCount, reader.info.frames, &range, &offending);
    if (judged != Status::Done) {
        reader.file.reset();
        report_bad_range(commandName, judged, frameNumbers, offending, fileName.get(), reader.info.frames);
        return 0;
    }

    // Output 1. A count the file can fill is trusted: the matrix is made at
    // once and filled in place. Otherwise the frames delivered decide its size.
    const int channels = reader.info.channels;
    void* matrix = nullptr;
    Status read = Status::Done;
    if (frame_count_is_plausible(reader)) {
        if (range.count > INT_MAX) {
            reader.file.reset();
            report_too_many_frames(commandName, fileName.get(), range.count);
            return 0;
        }
        if (!output_sample_matrix(commandName, 1, static_cast<int>(range.count), channels, sample_bytes(type),
                                  &matrix)) {
            return 0;
        }
        read = read_frames(reader, range, type, matrix);
    } else {
        range.count = std::min<sf_count_t>(range.count, sf_count_t{ INT_MAX } + 1);
        DeliveredFrames delivered;
        read = read_delivered_frames(reader, range, type, &delivered);
        if (read == Status::Done && delivered.frames > INT_MAX) {
            reader.file.reset();
            report_too_many_frames(commandName, fileName.get(), delivered.frames);
            return 0;
        }
        if (read == Status::Done) {
            reader.file.reset();
            if (!output_sample_matrix(commandName, 1, static_cast<int>(delivered.frames), channels,
                                      sample_bytes(type), &matrix)) {
                return 0;
            }
            store_delivered_frames(delivered, channels, type, matrix);
        }
    }
    if (read != Status::Done) {
        report_no_memory(commandName);
        return 0;
    }
    // Everything the reading needed goes before the other outputs are made.
    const SF_INFO info = reader.info;
    reader = SoundReader();
    fileName.reset();

    if (output_rate_and_format(commandName, info)) {
        hand_outputs_back();
    }
    return 0;
}
