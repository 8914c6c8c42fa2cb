// h = sfopen(path [, mode [, options]]), h = sfopen(path, "w", rate,
// channels [, format [, options]]): opens a sound file once, for reading
// ("r", the default; the options give a headerless file's layout, as
// sfread's do), writing ("w": created, or replaced at once; the options
// are sfwrite's) or appending ("a"), and
// answers a handle for sfread(h, n), sfwrite(h, y), sfinfo(h), sfseek,
// sftell and sfclose. The handle forms of sfread, sfwrite and sfinfo are
// here too: their command files send a call with a handle here.
//
// The arguments are checked from the first to the last, all of them before
// the file is touched.

#include <sndfile.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "formats/format_names.h"
#include "gateway/arguments.h"
#include "gateway/command_table.h"
#include "gateway/handle_argument.h"
#include "gateway/read_options_argument.h"
#include "sound/handle_forms.h"
#include "sound/handle_table.h"
#include "sound/sfinfo.h"
#include "sound/sfopen.h"
#include "sound/sfread.h"
#include "sound/sfwrite.h"
#include "sound/stream.h"

namespace {

// The name as sfread takes it; the mode, format and sample type as texts
// of one element.
constexpr TextRules NAME_RULES = { TextChecks::TypeThenSize, WhenUnreachable::HostRecord,
                                   WhenNotHandedOver::NoMemory };
// The format as sfwrite takes it.
constexpr TextRules FORMAT_RULES = { TextChecks::SizeThenType, WhenUnreachable::HostRecordAndCannotRead,
                                     WhenNotHandedOver::NoMemory };

constexpr const char* DEFAULT_FORMAT = "wav-int16";
// These positions also serve as input counts: inputCount >= FORMAT_POSITION asks whether a format
// was given. Renumbering one changes both uses.
constexpr int MODE_POSITION = 2;
constexpr int RATE_POSITION = 3;
constexpr int CHANNELS_POSITION = 4;
constexpr int FORMAT_POSITION = 5;
constexpr int OPTIONS_POSITION = 6;
// The same place as RATE_POSITION: input 3 is a layout with "r" and the rate with "w", so the mode
// has to be known before input 3 is read.
constexpr int READ_OPTIONS_POSITION = 3;

// What "w" takes besides the name.
struct WriteArguments {
    double rate = 0;
    int channels = 0;
    HostText format;
    // Points either at the default literal or into the text that format owns, so it must not be
    // used after this struct is gone.
    const char* formatName = DEFAULT_FORMAT;
    OptionsArgument options;
};

bool fetch_channels(const char* command, int* channels)
{
    double value = 0;
    if (!fetch_real_scalar(command, CHANNELS_POSITION, &value)) {
        return false;
    }
    // The range test is written as a negated "and" so that NaN, which fails every comparison, is
    // refused too. It also comes before the cast to int, which would be undefined for a value
    // outside int's range. 2.5 passes the range and is caught by trunc.
    if (!(value >= 1 && value <= INT_MAX) || std::trunc(value) != value) {
        char shown[64];
        show_frame_number(value, shown, sizeof shown);
        Scierror(999, gettext("%s: Wrong value for input argument #%d: A positive whole number of channels expected, not %s.\n"),
                 command, CHANNELS_POSITION, shown);
        return false;
    }
    *channels = static_cast<int>(value);
    return true;
}

// The arguments' types and sizes; the values are the writer's to judge, as
// sfwrite's are.
bool fetch_write_arguments(const char* command, int inputCount, WriteArguments* arguments)
{
    // The || keeps the checks in argument order: when the rate is wrong, the channels are not
    // looked at and only one error is raised.
    if (!fetch_real_scalar(command, RATE_POSITION, &arguments->rate) || !fetch_channels(command, &arguments->channels)) {
        return false;
    }
    if (inputCount >= FORMAT_POSITION) {
        arguments->format = fetch_text(command, FORMAT_POSITION, FORMAT_RULES);
        if (!arguments->format) {
            return false;
        }
        arguments->formatName = arguments->format.get();
    }
    // With five inputs or fewer there are no options to fetch, and the defaults in
    // arguments->options stand.
    return inputCount < OPTIONS_POSITION || fetch_write_options(command, OPTIONS_POSITION, &arguments->options);
}

// The inputs each mode takes: the name, and the mode unless it is "r"; for
// "r" optionally a headerless file's layout; for "w" also the rate and
// channels, then optionally the format and options.
bool input_count_fits(const char* command, StreamMode mode, int inputCount)
{
    // Gives 4 to 6 inputs for "w", exactly 2 for "a" and 1 to 3 for "r". A new mode would fall
    // into the last case of both expressions unless it is added to them.
    const int least = mode == StreamMode::Write ? CHANNELS_POSITION : mode == StreamMode::Append ? MODE_POSITION : 1;
    const int most = mode == StreamMode::Write ? OPTIONS_POSITION : mode == StreamMode::Append ? MODE_POSITION
                                                                                              : READ_OPTIONS_POSITION;
    if (inputCount >= least && inputCount <= most) {
        return true;
    }
    const char* name = stream_mode_row(mode).name;
    // sfopen(path, "a", options) is a likely call, so it gets a message that says why options make
    // no sense there instead of a bare count.
    if (mode == StreamMode::Append && inputCount == READ_OPTIONS_POSITION) {
        Scierror(77, gettext("%s: Wrong number of input argument(s): mode \"%s\" takes no options: it appends to a file in the format its header gives, and a headerless file has none.\n"),
                 command, name);
        return false;
    }
    if (least == most) {
        Scierror(77, gettext("%s: Wrong number of input argument(s): %d expected with mode \"%s\".\n"), command, least,
                 name);
    } else {
        Scierror(77, gettext("%s: Wrong number of input argument(s): %d to %d expected with mode \"%s\".\n"), command,
                 least, most, name);
    }
    return false;
}

// Covers reading and appending; failures of "w" go through report_write_failure instead. Refused
// is answered with the promise that the file is unchanged, so it must stand only for an append
// that left the file alone.
void report_open_failure(const char* command, Status status, const char* fileName, const Reason& reason)
{
    if (status == Status::NoMemory) {
        report_no_memory(command);
    } else if (status == Status::Refused) {
        // libsndfile's reasons end with a full stop, sonatil's do not.
        const std::size_t length = std::strlen(reason.text);
        const char* stop = length > 0 && reason.text[length - 1] == '.' ? "" : ".";
        Scierror(999, gettext("%s: Can not append to %s: %s%s The file is unchanged.\n"), command, fileName,
                 reason.text, stop);
    } else {
        Scierror(999, gettext("%s: couldn't open file %s : %s"), command, fileName, reason.text);
    }
}

}  // namespace

// Turns an input into its open stream. On null the callers simply return, as a closed handle has
// been reported here already. The stream stays with the handle table: callers use it but do not
// close it.
Stream* fetch_stream(const char* command, int position)
{
    double id = 0;
    if (!fetch_handle_id(command, position, &id)) {
        return nullptr;
    }
    Stream* stream = find_handle(id);
    if (stream == nullptr) {
        report_closed_handle(command, position);
    }
    return stream;
}

// The use text is the end of the message, a sentence on what the handle cannot do, and supplies
// its own full stop.
void report_wrong_mode(const char* command, int position, const Stream& stream, const char* use)
{
    const StreamState state = stream_state(stream);
    const StreamModeRow& mode = stream_mode_row(state.mode);
    Scierror(999, gettext("%s: Wrong value for input argument #%d: The sound file handle of %s is open for %s (\"%s\"): %s\n"),
             command, position, state.path, mode.purpose, mode.name, use);
}

extern "C" int sci_sfopen(char* commandName, int /*nameLength*/)
{
    if (!checkOutputArgument(pvApiCtx, 1, 1) || !checkInputArgument(pvApiCtx, 1, OPTIONS_POSITION)) {
        return 0;
    }
    const int inputCount = *getNbInputArgument(pvApiCtx);
    HeapText fileName = fetch_file_name(commandName, 1, NAME_RULES);
    if (!fileName) {
        return 0;
    }
    // Stays Read when only the name is given, so sfopen(path) and sfopen(path, "r") take the same
    // way from here on.
    StreamMode mode = StreamMode::Read;
    if (inputCount >= MODE_POSITION) {
        const StreamModeRow* row = fetch_row_by_name(commandName, MODE_POSITION, NAME_RULES, STREAM_MODES);
        if (row == nullptr) {
            return 0;
        }
        mode = row->mode;
    }
    // The count has to fit the mode before inputs 3 and up are fetched; fetch_write_arguments
    // reads inputs 3 and 4 without checking that they were given.
    if (!input_count_fits(commandName, mode, inputCount)) {
        return 0;
    }
    // Declared outside the "w" branch on purpose: the request built below points at its format
    // text, options and markers, so it has to live until open_write_stream has returned.
    WriteArguments arguments;
    if (mode == StreamMode::Write && !fetch_write_arguments(commandName, inputCount, &arguments)) {
        return 0;
    }
    RawLayout layout;
    bool raw = false;
    if (mode == StreamMode::Read && inputCount >= READ_OPTIONS_POSITION &&
        !fetch_read_options(commandName, READ_OPTIONS_POSITION, &layout, &raw)) {
        return 0;
    }

    // Refusals that must come before the file is touched.
    if (handle_table_full()) {
        // Tested before the open because "w" replaces the file at once: finding no free row
        // afterwards would cost the user the old file and give no handle in return.
        Scierror(999, gettext("%s: Too many sound file handles: %d are open; close some with sfclose.\n"), commandName,
                 MOST_OPEN_HANDLES);
        return 0;
    }
    // Reading is exempt, so a file being written through one handle can be opened with "r" through
    // another; a second writer, by "w" or "a", is refused.
    if (mode != StreamMode::Read && file_has_open_write_handle(fileName.get())) {
        Scierror(999, gettext("%s: Can not open %s for %s: another sound file handle writes to it.\n"), commandName,
                 fileName.get(), stream_mode_row(mode).purpose);
        return 0;
    }

    Stream* stream = nullptr;
    Reason reason;
    Status opened = Status::Done;
    if (mode == StreamMode::Write) {
        WriteRequest request;
        request.path = fileName.get();
        request.formatName = arguments.formatName;
        request.rate = arguments.rate;
        // No samples exist yet. Only the column count is set, which is how the request carries the
        // number of channels.
        request.samples.columns = arguments.channels;
        request.options = &arguments.options.options;
        // Null stands for no markers at all, so the writer need not look into an empty set.
        request.markers = arguments.options.markers.any() ? &arguments.options.markers : nullptr;
        WriteReport report;
        opened = open_write_stream(request, &stream, &report);
        if (opened != Status::Done) {
            // The order is channels, rate, format, options, which is not the order of the
            // arguments: the channels are input 4 and the rate is input 3. Swapping the first two
            // would make errors blame the wrong input.
            const WritePositions positions = { CHANNELS_POSITION, RATE_POSITION, FORMAT_POSITION, OPTIONS_POSITION };
            report_write_failure(commandName, positions, opened, request, report);
            return 0;
        }
    } else {
        // Filled by open_read_stream for the HasHeader answer, where the message names the format
        // the file itself declares.
        int ownFormat = 0;
        opened = mode == StreamMode::Read ? open_read_stream(fileName.get(), raw ? &layout : nullptr, &stream, &reason, &ownFormat)
                                          : open_append_stream(fileName.get(), &stream, &reason);
        // A layout was given for a file that has a header of its own, so the error is laid on the
        // options, input 3, and not on the file.
        if (opened == Status::HasHeader) {
            report_own_header(commandName, READ_OPTIONS_POSITION, fileName.get(), ownFormat);
            return 0;
        }
        if (opened != Status::Done) {
            report_open_failure(commandName, opened, fileName.get(), reason);
            return 0;
        }
    }
    double id = 0;
    add_handle(stream, &id);  // a row is free: the table was not full
    // If the handle cannot be given to the caller, nobody would know its id to close it, so it is
    // closed here. Otherwise its row in the table would stay taken. The close's own reason is
    // dropped.
    if (!output_handle(commandName, 1, id, fileName.get(), stream_mode_row(mode).name)) {
        close_handle(id, &reason);
        return 0;
    }
    hand_outputs_back();
    return 0;
}

// ---- sfread(h [, frames [, type]]) ------------------------------------------

namespace {

// Travels through read_stream as the untyped context of the matrix callback. The flag lets
// sfread_of_handle tell a failure already reported from one it must still report.
struct MatrixOutput {
    const char* command;
    bool reported;
};

// read_stream receives this function in a MatrixRequest and gets the memory for the samples from
// it, which is output 1 itself. The samples thus need no second copy made here.
bool make_output_matrix(void* context, int rows, int columns, SampleType type, void** matrix)
{
    MatrixOutput& output = *static_cast<MatrixOutput*>(context);
    // output_sample_matrix answers true on success, so the flag is its negation, and the return
    // value negates it back.
    output.reported = !output_sample_matrix(output.command, 1, rows, columns, sample_bytes(type), matrix);
    return !output.reported;
}

// Argument 2: how many frames, a whole number from 0; [] or %inf for all
// that remain.
bool fetch_frame_count(const char* command, sf_count_t* wanted)
{
    int rows = 0;
    int columns = 0;
    const double* values = nullptr;
    if (!fetch_real_matrix(command, 2, &rows, &columns, &values)) {
        return false;
    }
    // A zero dimension makes the product 0, so [] counts as "all", as does a single %inf. Both
    // give -1, the same value sfread_of_handle starts with when the argument is left out.
    if (rows * columns == 0 || (rows * columns == 1 && values[0] == HUGE_VAL)) {
        *wanted = -1;
        return true;
    }
    if (rows * columns != 1) {
        Scierror(999, gettext("%s: Wrong size for input argument #%d: A scalar or [] expected.\n"), command, 2);
        return false;
    }
    const double value = values[0];
    // The bound is 2^53, below which a double holds every whole number exactly, and which fits
    // sf_count_t, so the cast is exact. NaN, negative numbers and -%inf fail the range test; 1.5
    // fails trunc.
    if (!(value >= 0 && value < 9007199254740992.0) || std::trunc(value) != value) {
        char shown[64];
        show_frame_number(value, shown, sizeof shown);
        Scierror(999, gettext("%s: Wrong value for input argument #%d: A whole number of frames from 0 expected, not %s.\n"),
                 command, 2, shown);
        return false;
    }
    *wanted = static_cast<sf_count_t>(value);
    return true;
}

}  // namespace

// Checks every argument first, then sets the rate and format outputs, and reads last, because the
// read moves the handle's position. A call refused for its arguments therefore leaves the handle
// where it was.
int sfread_of_handle(char* commandName)
{
    if (!checkInputArgument(pvApiCtx, 1, 3)) {
        return 0;
    }
    const int inputCount = *getNbInputArgument(pvApiCtx);
    Stream* stream = fetch_stream(commandName, 1);
    if (stream == nullptr) {
        return 0;
    }
    if (stream_state(*stream).mode != StreamMode::Read) {
        report_wrong_mode(commandName, 1, *stream, "it cannot be read from.");
        return 0;
    }
    sf_count_t wanted = -1;
    if (inputCount > 1 && !fetch_frame_count(commandName, &wanted)) {
        return 0;
    }
    SampleType type = SampleType::Double;
    if (inputCount > 2) {
        const SampleTypeRow* row = fetch_row_by_name(commandName, 3, NAME_RULES, SAMPLE_TYPES);
        if (row == nullptr) {
            return 0;
        }
        type = row->type;
    }

    // The outputs besides the samples first: once the frames are read, the
    // position has moved past them, and nothing may fail.
    const StreamState state = stream_state(*stream);
    // Any new output of this function belongs here, before read_stream.
    if (!output_rate_and_format(commandName, state.info)) {
        return 0;
    }
    MatrixOutput output = { commandName, false };
    const MatrixRequest request = { make_output_matrix, &output };
    sf_count_t rows = 0;
    const Status read = read_stream(*stream, wanted, type, request, &rows);
    // With this status, rows holds the number of frames that would not fit, for the message. The
    // limit is on elements, frames times channels: 1,200,000,000 stereo frames need 2,400,000,000
    // elements, more than the 2,147,483,647 allowed.
    if (read == Status::TooManyElements) {
        Scierror(999, gettext("%s: Can not read %lld frames of %s at once: a matrix holds at most %d elements; read fewer frames.\n"),
                 commandName, static_cast<long long>(rows), state.path, INT_MAX);
        return 0;
    }
    if (read == Status::OpenFailed) {
        Scierror(999, gettext("%s: Can not read %s from its start again: libsndfile cannot open it again.\n"),
                 commandName, state.path);
        return 0;
    }
    if (read != Status::Done) {
        // Reports only if the callback has not. A second Scierror would replace the first message.
        if (!output.reported) {
            report_no_memory(commandName);
        }
        return 0;
    }
    hand_outputs_back();
    return 0;
}

// ---- sfwrite(h, y) ------------------------------------------------------------

int sfwrite_of_handle(char* commandName)
{
    if (!checkInputArgument(pvApiCtx, 2, 2)) {
        return 0;
    }
    Stream* stream = fetch_stream(commandName, 1);
    if (stream == nullptr) {
        return 0;
    }
    const StreamState state = stream_state(*stream);
    // Only reading is refused: handles opened with "w" and with "a" both write through this path.
    if (state.mode == StreamMode::Read) {
        report_wrong_mode(commandName, 1, *stream, "it cannot be written to.");
        return 0;
    }
    SampleMatrix samples;
    if (!fetch_samples(commandName, 2, &samples)) {
        return 0;
    }
    // The columns matter only when there are rows. A matrix without rows, such as [], passes for
    // any number of channels, writes nothing and still succeeds.
    if (samples.rows > 0 && samples.columns != state.info.channels) {
        Scierror(999, gettext("%s: Wrong size for input argument #%d: %d columns expected, one for each channel of %s, not %d.\n"),
                 commandName, 2, state.info.channels, state.path, samples.columns);
        return 0;
    }
    if (samples.rows > 0) {
        samples.columns = state.info.channels;
        Reason reason;
        const Status written = write_stream(*stream, samples, &reason);
        // The frame count in these messages comes from state, copied before the write, so it does
        // not include the matrix just refused.
        if (written == Status::PastTheSizeLimit) {
            HeapText container(format_code_to_name(state.info.format));
            // Cuts the format name at its first dash to leave the container: "wav-int16" becomes
            // "wav". The text is this function's own copy, so it can be changed in place. If the
            // name could not be made, the message shows an empty one.
            char* dash = container ? std::strchr(container.get(), '-') : nullptr;
            if (dash != nullptr) {
                *dash = '\0';
            }
            Scierror(999, gettext("%s: Can not write %d more frames to %s: a %s file holds at most 4 GiB; it keeps the %lld frames written so far (rf64, w64 and caf files hold more).\n"),
                     commandName, samples.rows, state.path, container ? container.get() : "",
                     static_cast<long long>(state.info.frames));
            return 0;
        }
        if (written == Status::AlacOverrun) {
            Scierror(999, gettext("%s: Can not write %d more frames to %s: libsndfile %s would overrun its memory closing an ALAC file whose packets of 16 KB or more would outnumber those below 128 bytes by more than %lld (libsndfile issue 973, fixed after 1.2.2); it keeps the %lld frames written so far, and closes safely.\n"),
                     commandName, samples.rows, state.path, libsndfile_version(), ALAC_CLOSE_ROOM,
                     static_cast<long long>(state.info.frames));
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
    }
    *assignOutputVariable(pvApiCtx, 1) = 0;
    hand_outputs_back();
    return 0;
}

// ---- info = sfinfo(h) -----------------------------------------------------------

int sfinfo_of_handle(char* commandName)
{
    // One input only: a layout would be of no use, as the file is already open.
    if (!checkInputArgument(pvApiCtx, 1, 1)) {
        return 0;
    }
    Stream* stream = fetch_stream(commandName, 1);
    if (stream == nullptr) {
        return 0;
    }
    const StreamState state = stream_state(*stream);
    // The stream counts frames from 0 and users count from 1, so a handle at the very start shows
    // position 1.
    const HandlePlace place = { static_cast<double>(state.position) + 1, stream_mode_row(state.mode).name };
    SoundDescription sound;
    // The record is made from the file already open, not by opening the path again. The same file
    // is passed on for the markers, so the stream must stay open until output_sound_info returns.
    describe_open_file(stream_file(*stream), state.info, &sound);
    return output_sound_info(commandName, sound, stream_file(*stream), &place);
}
