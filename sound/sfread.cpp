// sfread(path): a whole sound file as a frames-by-channels matrix, with its
// sample rate and format name when asked for.
//
// The matrix is output 1 itself: it is allocated in the host at the file's
// announced size and the blocks that libsndfile delivers are de-interleaved
// straight into it, so the samples are copied once and the matrix exists once.

#include <climits>

#include "formats/format_names.h"
#include "gateway/arguments.h"
#include "gateway/command_table.h"
#include "sound/reader.h"

namespace {

// The name: type, then size; a name the host cannot hand over is a memory failure.
constexpr TextRules NAME_RULES = { TextChecks::TypeThenSize, WhenUnreachable::HostRecord,
                                   WhenNotHandedOver::NoMemory };

void report_open(const char* command, const char* fileName, Status opened, const SoundReader& reader,
                 const OpenReason& reason)
{
    switch (opened) {
    case Status::OpenFailed:
        Scierror(999, gettext("%s: couldn't open file %s : %s"), command, fileName, reason.text);
        break;
    case Status::LengthUnknown:
        Scierror(999, gettext("%s: Can not read file %s: its length is unknown.\n"), command, fileName);
        break;
    case Status::TooManyFrames:
        Scierror(999, gettext("%s: Can not read file %s: it has %lld frames, more than the %d rows of a matrix.\n"),
                 command, fileName, static_cast<long long>(reader.info.frames), INT_MAX);
        break;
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
    if (!checkInputArgument(pvApiCtx, 1, 1)) {
        return 0;
    }
    HeapText fileName = fetch_file_name(commandName, 1, NAME_RULES);
    if (!fileName) {
        return 0;
    }

    SoundReader reader;
    OpenReason reason;
    const Status opened = open_sound_reader(fileName.get(), &reader, &reason);
    if (opened != Status::Done) {
        report_open(commandName, fileName.get(), opened, reader, reason);
        return 0;
    }

    const int rows = static_cast<int>(reader.info.frames);
    double* matrix = nullptr;
    if (!output_double_matrix(commandName, 1, rows, reader.info.channels, &matrix)) {
        return 0;
    }
    read_into_matrix(reader, matrix, rows);
    // Everything the reading needed goes before the other outputs are made.
    const SF_INFO info = reader.info;
    reader = SoundReader();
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
