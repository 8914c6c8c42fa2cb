// sfwrite(file, data [, rate [, format]]): writes a frames-by-channels matrix
// to a new sound file. No value is returned. The arguments are checked from
// the last to the first.

#include <sndfile.h>

#include "formats/format_names.h"
#include "gateway/arguments.h"
#include "gateway/command_table.h"
#include "sound/writer.h"

namespace {

constexpr double DEFAULT_SAMPLE_RATE = 44100.0;
constexpr const char* DEFAULT_FORMAT = "wav-int16";

// Both texts: size, then type; the host's record is followed by our own report.
constexpr TextRules TEXT_RULES = { TextChecks::SizeThenType, WhenUnreachable::HostRecordAndCannotRead,
                                   WhenNotHandedOver::NoMemory };

void report_bad_rate(const char* command, Status judgement, double rate, int truncated)
{
    if (judgement == Status::RateBelowOne) {
        Scierror(999, gettext("%s: Wrong value for input argument #%d: Bad sample rate : %d.\n"), command, 3,
                 truncated);
        return;
    }
    // The same report, with the value as text where no int can show it.
    char shown[64];
    show_rate(rate, shown, sizeof shown);
    Scierror(999, gettext("%s: Wrong value for input argument #%d: Bad sample rate : %s.\n"), command, 3, shown);
}

}  // namespace

extern "C" int sci_sfwrite(char* commandName, int /*nameLength*/)
{
    if (!checkOutputArgument(pvApiCtx, 1, 1) || !checkInputArgument(pvApiCtx, 2, 4)) {
        return 0;
    }
    const int inputCount = *getNbInputArgument(pvApiCtx);

    // Argument 4: the format name.
    HostText formatArgument;
    if (inputCount > 3) {
        formatArgument = fetch_text(commandName, 4, TEXT_RULES);
        if (!formatArgument) {
            return 0;
        }
    }
    const char* formatName = formatArgument ? formatArgument.get() : DEFAULT_FORMAT;

    // Argument 3: the sample rate.
    double rate = DEFAULT_SAMPLE_RATE;
    if (inputCount > 2 && !fetch_real_scalar(commandName, 3, &rate)) {
        return 0;
    }

    // Argument 2: the samples, rows = frames, columns = channels.
    int rows = 0;
    int columns = 0;
    const double* samples = nullptr;
    if (!fetch_real_matrix(commandName, 2, &rows, &columns, &samples)) {
        return 0;
    }
    if (rows < columns) {
        Scierror(999,
                 gettext("%s: Wrong value for input argument #%d:\nAudio data should have one column per channel, "
                         "but supplied data has %d rows and %d columns.\n"),
                 commandName, 2, rows, columns);
        return 0;
    }

    // Argument 1: the file name.
    HeapText fileName = fetch_file_name(commandName, 1, TEXT_RULES);
    if (!fileName) {
        return 0;
    }

    // The format, then the rate; a refused one creates no file.
    SF_INFO info{};
    info.format = format_name_to_code(formatName);
    if (info.format == 0) {
        Scierror(999, gettext("%s: Wrong value for input argument #%d: Bad format %s.\n"), commandName, 4,
                 formatName);
        return 0;
    }
    formatArgument.reset();
    int truncatedRate = 0;
    const Status judgement = judge_rate(rate, &truncatedRate);
    if (judgement != Status::Done) {
        report_bad_rate(commandName, judgement, rate, truncatedRate);
        return 0;
    }
    info.samplerate = truncatedRate;
    info.channels = columns;

    Reason reason;
    const Status written = write_sound_file(fileName.get(), &info, samples, rows, &reason);
    if (written == Status::OpenFailed) {
        Scierror(999, gettext("%s: Couldn't open file: %s"), commandName, reason.text);
        return 0;
    }
    if (written == Status::NoMemory) {
        report_no_memory(commandName);
        return 0;
    }
    if (written != Status::Done) {
        Scierror(999, gettext("%s: Couldn't write file: %s\n"), commandName, reason.text);
        return 0;
    }

    *assignOutputVariable(pvApiCtx, 1) = 0;
    hand_outputs_back();
    return 0;
}
