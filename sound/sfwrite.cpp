// sfwrite(file, data [, rate [, format [, options]]]): writes a
// frames-by-channels matrix of doubles, int16 or int32 to a new sound file,
// with the metadata texts, encoder settings and marker fields (cues, loops,
// instrument, broadcast, cart, channel_map, peak) of the options struct. No
// value is returned. The arguments are checked from the last to the first.

#include <sndfile.h>

#include <cstring>

#include "gateway/arguments.h"
#include "gateway/command_table.h"
#include "gateway/handle_argument.h"
#include "sound/handle_forms.h"
#include "sound/sfwrite.h"
#include "sound/writer.h"

namespace {

// Turns the arguments of one Scilab call into a WriteRequest, passes it to write_sound, and turns
// a failing Status into a Scilab error message. A handle as first argument sends the call to
// sfwrite_of_handle before any other argument is fetched. The request holds pointers to texts,
// options and markers owned by locals of sci_sfwrite, so these must live until the write and its
// report are over. Fetching and reporting take argument positions as parameters, so neither is
// tied to the argument order of this command.
constexpr double DEFAULT_SAMPLE_RATE = 44100.0;
constexpr const char* DEFAULT_FORMAT = "wav-int16";
constexpr int OPTIONS_POSITION = 5;

// Both texts: size, then type; the host's record is followed by our own report.
constexpr TextRules TEXT_RULES = { TextChecks::SizeThenType, WhenUnreachable::HostRecordAndCannotRead,
                                   WhenNotHandedOver::NoMemory };

// One field of the options, by what its name names: a metadata key, a
// marker field or an encoder setting.
bool fetch_option(const char* command, int position, int* address, int field, OptionsArgument* argument)
{
    // The three name tables are tried in turn and the first match wins, so a name present in two
    // of them would never reach the later one.
    HeapText name = fetch_field_name(command, address, field);
    if (!name) {
        return false;
    }
    const int slot = metadata_key_to_slot(name.get());
    if (slot > 0) {
        argument->texts[slot] = fetch_field_text(command, position, address, field, name.get());
        // The writer's options get a bare pointer into the text that argument->texts owns. The
        // argument must therefore outlive every use of its options, and replacing the owned text
        // means setting this pointer again.
        argument->options.texts[slot] = argument->texts[slot].get();
        return argument->texts[slot] != nullptr;
    }
    if (const MarkerFieldRow* marker = marker_field_of_name(name.get())) {
        // The row's distance from the start of MARKER_FIELDS is the index into both given and
        // values: the third row gives 2. Those arrays must keep the order of the table.
        const std::size_t index = static_cast<std::size_t>(marker - MARKER_FIELDS);
        argument->markers.given[index] = true;
        return fetch_field_value(command, position, address, field, name.get(), &argument->markers.values[index]);
    }
    const EncoderSettingRow* setting = encoder_setting_of_field(name.get());
    if (setting == nullptr) {
        Scierror(999, gettext("%s: Wrong value for input argument #%d: Unknown field %s.\n"), command,
                 position, name.get());
        return false;
    }
    WriteOptions& options = argument->options;
    // Compression is the one setting read as a number. Any other row falls through to the code
    // below and is read as a bitrate mode name, so a new encoder setting needs its own branch
    // here.
    if (setting->setting == EncoderSetting::Compression) {
        if (!fetch_field_real_scalar(command, position, address, field, name.get(), &options.compression)) {
            return false;
        }
        // The value is already in options at this point, but compressionGiven is set only after
        // the check, so the flag never goes with a number that was refused.
        if (!compression_in_range(options.compression)) {
            Scierror(999, gettext("%s: Wrong value for input argument #%d: Field %s: A number from 0 to 1 expected.\n"),
                     command, position, name.get());
            return false;
        }
        options.compressionGiven = true;
        return true;
    }
    HostText mode = fetch_field_text(command, position, address, field, name.get());
    if (!mode) {
        return false;
    }
    if (!bitrate_mode_of_name(mode.get(), &options.bitrateMode)) {
        char modes[128];
        // The names in the message come from the same table the lookup uses, so a new mode shows
        // up in both.
        list_row_names(BITRATE_MODES, true, modes, sizeof modes);
        Scierror(999, gettext("%s: Wrong value for input argument #%d: Field %s: %s expected.\n"), command,
                 position, name.get(), modes);
        return false;
    }
    options.bitrateModeGiven = true;
    return true;
}

}  // namespace

bool fetch_write_options(const char* command, int position, OptionsArgument* argument)
{
    // A field that fails leaves the earlier ones already stored in the argument, so after false
    // its contents are incomplete and should not be written.
    return fetch_each_field(command, position, [&](int* address, int field) {
        return fetch_option(command, position, address, field, argument);
    });
}

bool fetch_samples(const char* command, int position, SampleMatrix* samples)
{
    std::size_t elementBytes = 0;
    char typeNames[64];
    list_row_names(SAMPLE_TYPES, false, typeNames, sizeof typeNames);
    if (!fetch_sample_matrix(command, position, typeNames, &samples->rows, &samples->columns, &elementBytes,
                             &samples->data)) {
        return false;
    }
    samples->type = SampleType::Double;
    // The host reports only the size of an element, and the type is found from it: 2 bytes select
    // int16, 4 bytes int32. This works only while the sizes in SAMPLE_TYPES differ. The loop does
    // not stop at a match, so of two types with one size the later row would win.
    for (const SampleTypeRow& row : SAMPLE_TYPES) {
        if (sample_bytes(row.type) == elementBytes) {
            samples->type = row.type;
        }
    }
    return true;
}

void report_write_failure(const char* command, const WritePositions& positions, Status status,
                          const WriteRequest& request, const WriteReport& report)
{
    // Call this only for a failure: Done has no case and would be reported as an error by the
    // default branch.
    switch (status) {
    case Status::UnknownFormat:
        Scierror(999, gettext("%s: Wrong value for input argument #%d: Bad format %s.\n"), command, positions.format,
                 request.formatName);
        return;
    case Status::RateBelowOne:
        Scierror(999, gettext("%s: Wrong value for input argument #%d: Bad sample rate : %d.\n"), command,
                 positions.rate, report.truncatedRate);
        return;
    case Status::RateNotInt: {
        // The same report, with the value as text where no int can show it.
        char shown[64];
        show_rate(request.rate, shown, sizeof shown);
        Scierror(999, gettext("%s: Wrong value for input argument #%d: Bad sample rate : %s.\n"), command,
                 positions.rate, shown);
        return;
    }
    // The samples argument is blamed, because the channel count is the number of its columns.
    case Status::ChannelsRefused:
        Scierror(999,
                 gettext("%s: Wrong value for input argument #%d: libsndfile reads %s back wrong with %d channels; "
                         "a power of two (1, 2, 4, 8, ...) reads back right.\n"),
                 command, positions.samples, request.formatName, request.samples.columns);
        return;
    case Status::TextNotAscii:
        Scierror(999,
                 gettext("%s: Wrong value for input argument #%d: Field %s: %s keeps ASCII texts only: libsndfile "
                         "hands them to the encoder as Latin-1, which other programs read otherwise.\n"),
                 command, positions.options, report.field, request.formatName);
        return;
    case Status::MarkerRefused:
        Scierror(999, gettext("%s: Wrong value for input argument #%d: Field %s: %s.\n"), command, positions.options,
                 report.field, report.problem);
        return;
    case Status::OpenFailed:
        Scierror(999, gettext("%s: Couldn't open file: %s"), command, report.reason.text);
        return;
    case Status::OptionRefused:
        Scierror(999, gettext("%s: Wrong value for input argument #%d: Field %s: libsndfile refuses it for %s.\n"),
                 command, positions.options, report.field, request.formatName);
        return;
    case Status::TextNotStored:
        Scierror(999,
                 gettext("%s: Wrong value for input argument #%d: Field %s: libsndfile would not store it in %s.\n"),
                 command, positions.options, report.field, request.formatName);
        return;
    case Status::NotReplaced:
        Scierror(999, gettext("%s: Couldn't replace file: %s The file is unchanged.\n"), command, report.reason.text);
        return;
    // The two phrases complete the same sentence: the fork beside the file would either be
    // overwritten or be adopted as the new file's own.
    case Status::ForeignFork: {
        const char* fate = report.forkWouldBeReplaced
                               ? gettext("would be replaced by the new file's resource fork")
                               : gettext("would be taken by libsndfile for the new file's resource fork");
        Scierror(999,
                 gettext("%s: Couldn't write file: %s beside it, which sonatil did not write, %s; both are left as "
                         "they were.\n"),
                 command, report.fork, fate);
        return;
    }
    // The advice on parts follows from the limit. A part of ALAC_CLOSE_ROOM * ALAC_PACKET_FRAMES
    // frames makes at most ALAC_CLOSE_ROOM packets, so even if all were large and none small, the
    // counts would not be too far apart. The counts and the product are printed with %lld and must
    // stay 64-bit.
    case Status::AlacOverrun:
        Scierror(999,
                 gettext("%s: Couldn't write file: libsndfile %s would overrun its memory closing this ALAC file, with "
                         "%lld packets of 16 KB or more%s and %lld below 128 bytes: more than %lld apart (libsndfile "
                         "issue 973, fixed after 1.2.2). Nothing was written; write flac, or %s in parts of at most "
                         "%lld frames.\n"),
                 command, libsndfile_version(), report.alac.large,
                 report.alac.couldBe ? gettext(" (as they could be, where measuring them would overrun too)") : "",
                 report.alac.small, ALAC_CLOSE_ROOM,
                 request.formatName, ALAC_CLOSE_ROOM * ALAC_PACKET_FRAMES);
        return;
    // The container name is the format name up to its first dash: for "wav-int16" strcspn gives 3
    // and %.*s prints "wav". A name without a dash is printed whole. The cast is needed because a
    // precision argument must be an int.
    case Status::PastTheSizeLimit:
        Scierror(999,
                 gettext("%s: Couldn't write file: %d frames of %d channels in %s take more than the 4 GiB a %.*s "
                         "file holds (rf64, w64 and caf files hold more). Nothing was written.\n"),
                 command, request.samples.rows, request.samples.columns, request.formatName,
                 static_cast<int>(std::strcspn(request.formatName, "-")), request.formatName);
        return;
    case Status::NoMemory:
        report_no_memory(command);
        return;
    // A Status added without a case of its own ends here, so whoever returns it must fill in
    // report.reason.
    default:
        Scierror(999, gettext("%s: Couldn't write file: %s\n"), command, report.reason.text);
        return;
    }
}

extern "C" int sci_sfwrite(char* commandName, int /*nameLength*/)
{
    if (!checkOutputArgument(pvApiCtx, 1, 1) || !checkInputArgument(pvApiCtx, 2, 5)) {
        return 0;
    }
    // This comes before the argument count is used, since the handle form reads its arguments
    // itself. A result that is neither Handle nor Other ends the call with no further message from
    // here.
    const HandleCheck first = check_for_handle(1);
    if (first != HandleCheck::Other) {
        return first == HandleCheck::Handle ? sfwrite_of_handle(commandName) : 0;
    }
    const int inputCount = *getNbInputArgument(pvApiCtx);

    // Argument 5: the options.
    OptionsArgument options;
    // Each failed fetch ends the call, so of several bad arguments only the rightmost is reported.
    // Without argument 5 the options keep their initial state.
    if (inputCount > 4 && !fetch_write_options(commandName, OPTIONS_POSITION, &options)) {
        return 0;
    }

    // Argument 4: the format name.
    HostText formatArgument;
    if (inputCount > 3) {
        formatArgument = fetch_text(commandName, 4, TEXT_RULES);
        if (!formatArgument) {
            return 0;
        }
    }
    // This points either into formatArgument, which is declared outside the block above to stay
    // alive, or to the literal default.
    const char* formatName = formatArgument ? formatArgument.get() : DEFAULT_FORMAT;

    // Argument 3: the sample rate.
    double rate = DEFAULT_SAMPLE_RATE;
    if (inputCount > 2 && !fetch_real_scalar(commandName, 3, &rate)) {
        return 0;
    }

    // Argument 2: the samples, rows = frames, columns = channels.
    SampleMatrix samples;
    if (!fetch_samples(commandName, 2, &samples)) {
        return 0;
    }
    // Catches a transposed matrix: 2 rows by 44100 columns is refused, 44100 by 2 passes. Equal
    // counts pass too, while a single stereo frame, 1 by 2, is refused.
    if (samples.rows < samples.columns) {
        Scierror(999,
                 gettext("%s: Wrong value for input argument #%d:\nAudio data should have one column per channel, "
                         "but supplied data has %d rows and %d columns.\n"),
                 commandName, 2, samples.rows, samples.columns);
        return 0;
    }

    // Argument 1: the file name.
    HeapText fileName = fetch_file_name(commandName, 1, TEXT_RULES);
    if (!fileName) {
        return 0;
    }

    WriteRequest request;
    request.path = fileName.get();
    request.formatName = formatName;
    request.rate = rate;
    request.samples = samples;
    request.options = &options.options;
    // Null tells the writer that no marker field was given, whereas options is set even when
    // argument 5 is absent.
    request.markers = options.markers.any() ? &options.markers : nullptr;
    WriteReport report;
    const Status written = write_sound(request, &report);
    if (written != Status::Done) {
        // The positions are those of samples, rate, format and options in this command, so that
        // each message names the argument the user typed.
        report_write_failure(commandName, WritePositions{ 2, 3, 4, OPTIONS_POSITION }, written, request, report);
        return 0;
    }

    *assignOutputVariable(pvApiCtx, 1) = 0;
    // Reached only after a completed write. Output 1 has to be assigned before this call, and the
    // 0 marks it as having no variable.
    hand_outputs_back();
    return 0;
}
