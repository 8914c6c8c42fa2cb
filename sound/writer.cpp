#include "sound/writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "base/owned.h"
#include "sndfile/sound_file.h"
#include "sound/block_frames.h"

namespace {

constexpr const char* SHORT_WRITE_REASON = "Error : libsndfile wrote fewer frames than it was given.";
constexpr const char* OPTION_LOST_REASON = "Error : libsndfile refused on the file an option it took on trial.";

// libsndfile empties the file before it judges the format, so a combination
// it refuses would destroy an existing file. The same open on a sink that
// keeps nothing gives libsndfile's verdict, and its reason, first.
struct DiscardingSink {
    sf_count_t position = 0;
    sf_count_t length = 0;
};

sf_count_t sink_length(void* sink)
{
    return static_cast<DiscardingSink*>(sink)->length;
}

sf_count_t sink_seek(sf_count_t offset, int whence, void* sink)
{
    DiscardingSink& s = *static_cast<DiscardingSink*>(sink);
    const sf_count_t base = whence == SEEK_CUR ? s.position : whence == SEEK_END ? s.length : 0;
    if (offset < -base) {
        return -1;
    }
    s.position = base + offset;
    return s.position;
}

sf_count_t sink_read(void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t sink_write(const void*, sf_count_t count, void* sink)
{
    DiscardingSink& s = *static_cast<DiscardingSink*>(sink);
    s.position += count;
    if (s.position > s.length) {
        s.length = s.position;
    }
    return count;
}

sf_count_t sink_tell(void* sink)
{
    return static_cast<DiscardingSink*>(sink)->position;
}

SF_VIRTUAL_IO discarding_io()
{
    return { sink_length, sink_seek, sink_read, sink_write, sink_tell };
}

// libsndfile's mu-law and A-law encoders look the scaled sample up in a
// table and ignore clipping: a value past full scale, or NaN, reads outside
// the table, and a large one (1e10) crashes the process. LAME, which
// libsndfile hands MP3 samples to unclipped, fails an assertion and aborts
// the process on NaN, infinities and values like 1e10. Those are saturated
// here, as clipping does for every other subtype; NaN becomes negative full
// scale, as libsndfile's integer subtypes store it.
bool needs_saturating(int format)
{
    const int subtype = format & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_ULAW || subtype == SF_FORMAT_ALAW || (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
}

double saturated(double sample)
{
    return std::isnan(sample) ? -1.0 : std::clamp(sample, -1.0, 1.0);
}

// libsndfile's frame write for each sample type.
sf_count_t write_frames(SNDFILE* handle, const double* block, sf_count_t frames)
{
    return sf_writef_double(handle, block, frames);
}
sf_count_t write_frames(SNDFILE* handle, const short* block, sf_count_t frames)
{
    return sf_writef_short(handle, block, frames);
}
sf_count_t write_frames(SNDFILE* handle, const int* block, sf_count_t frames)
{
    return sf_writef_int(handle, block, frames);
}

// Interleaves the column-major samples block by block into libsndfile's
// writes of their own type, doubles saturated at full scale when asked.
// False when a write falls short or memory runs out (*noMemory): the loop
// ends there. *written counts the frames libsndfile took.
template <typename Sample>
bool write_samples(SNDFILE* handle, const Sample* samples, int rows, int columns, bool saturate, bool* noMemory,
                   sf_count_t* written)
{
    const std::size_t channels = static_cast<std::size_t>(columns);
    const std::size_t rowCount = static_cast<std::size_t>(rows);
    *written = 0;
    HeapBlock<Sample> owned(static_cast<Sample*>(std::malloc(BLOCK_FRAMES * channels * sizeof(Sample))));
    Sample* block = owned.get();
    if (block == nullptr) {
        *noMemory = true;
        return false;
    }
    int done = 0;
    int n = 0;
    do {
        n = static_cast<long long>(done) + BLOCK_FRAMES <= rows ? BLOCK_FRAMES : rows - done;
        const std::size_t first = static_cast<std::size_t>(done);
        for (std::size_t c = 0; c < channels; ++c) {
            const Sample* column = samples + c * rowCount + first;
            Sample* target = block + c;
            if constexpr (std::is_floating_point_v<Sample>) {
                if (saturate) {
                    for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) {
                        target[k * channels] = saturated(column[k]);
                    }
                    continue;
                }
            }
            for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) {
                target[k * channels] = column[k];
            }
        }
        if (n > 0) {
            const sf_count_t took = write_frames(handle, block, n);
            *written += took > 0 ? std::min<sf_count_t>(took, n) : 0;
            if (took != n) {
                return false;
            }
        }
        done += n;
    } while (n > 0 && done < rows);
    return true;
}

bool write_matrix(SNDFILE* handle, const SampleMatrix& samples, bool saturate, bool* noMemory, sf_count_t* written)
{
    switch (samples.type) {
    case SampleType::Int16:
        return write_samples(handle, static_cast<const short*>(samples.data), samples.rows, samples.columns, false,
                             noMemory, written);
    case SampleType::Int32:
        return write_samples(handle, static_cast<const int*>(samples.data), samples.rows, samples.columns, false,
                             noMemory, written);
    default:
        return write_samples(handle, static_cast<const double*>(samples.data), samples.rows, samples.columns,
                             saturate, noMemory, written);
    }
}

void set_reason(Reason* reason, const char* text)
{
    std::snprintf(reason->text, sizeof reason->text, "%s", text);
}

}  // namespace

Status judge_rate(double rate, int* truncated)
{
    if (!std::isfinite(rate)) {
        return Status::RateNotInt;
    }
    const double whole = std::trunc(rate);
    if (whole < static_cast<double>(INT32_MIN) || whole > static_cast<double>(INT32_MAX)) {
        return Status::RateNotInt;
    }
    *truncated = static_cast<int>(whole);
    return *truncated >= 1 ? Status::Done : Status::RateBelowOne;
}

void show_rate(double rate, char* shown, std::size_t size)
{
    if (std::isnan(rate)) {
        std::snprintf(shown, size, "Nan");
    } else if (std::isinf(rate)) {
        std::snprintf(shown, size, rate > 0 ? "Inf" : "-Inf");
    } else {
        // Whole digits only while they fit; beyond that the exponent form,
        // so that the report never shows a cut-off number.
        std::snprintf(shown, size, "%.15g", std::trunc(rate));
    }
}

namespace {

// libsndfile 1.2 answers SF_FALSE to a bitrate mode set before any
// compression level even where it keeps the mode (MP3), and formats without
// modes answer a mode query with 0, which is SF_BITRATE_MODE_CONSTANT. A
// format takes the mode when it reports another mode after being given
// that one, and then the asked one after being given it.
bool keeps_bitrate_mode(SNDFILE* handle, int mode)
{
    const int other = mode == SF_BITRATE_MODE_CONSTANT ? SF_BITRATE_MODE_VARIABLE : SF_BITRATE_MODE_CONSTANT;
    for (int given : { other, mode }) {
        sf_command(handle, SFC_SET_BITRATE_MODE, &given, sizeof given);
        if (sf_command(handle, SFC_GET_BITRATE_MODE, nullptr, 0) != given) {
            return false;
        }
    }
    return true;
}

bool sets_compression(SNDFILE* handle, double level)
{
    return sf_command(handle, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) == SF_TRUE;
}

bool any_text(const WriteOptions& options)
{
    for (const MetadataKeyRow& row : METADATA_KEYS) {
        if (options.texts[row.slot] != nullptr) {
            return true;
        }
    }
    return false;
}

bool starts_with(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Whether the file read back from the trial holds the text as given.
// libsndfile appends its own name to a software text.
bool holds_text(SNDFILE* handle, int slot, const char* text)
{
    const char* held = handle != nullptr ? sf_get_string(handle, slot) : nullptr;
    if (held == nullptr) {
        held = "";
    }
    return slot == SF_STR_SOFTWARE ? starts_with(held, text) : std::strcmp(held, text) == 0;
}

// The settings as the write gives them. OptionRefused with *field where
// libsndfile refuses one on trial.
Status apply_settings(SNDFILE* handle, const WriteOptions& options, bool trial, const char** field)
{
    // The mode first: libsndfile reinterprets the compression level by it.
    if (options.bitrateModeGiven && trial && !keeps_bitrate_mode(handle, options.bitrateMode)) {
        *field = encoder_setting_field(EncoderSetting::BitrateMode);
        return Status::OptionRefused;
    }
    if (options.bitrateModeGiven && !trial) {
        // Its answer tells nothing (see keeps_bitrate_mode): the trial decided.
        int mode = options.bitrateMode;
        sf_command(handle, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
    }
    if (options.compressionGiven && !sets_compression(handle, options.compression)) {
        *field = encoder_setting_field(EncoderSetting::Compression);
        return Status::OptionRefused;
    }
    return Status::Done;
}

Status apply_texts(SNDFILE* handle, const WriteOptions& options, const char** field)
{
    for (const MetadataKeyRow& row : METADATA_KEYS) {
        const char* text = options.texts[row.slot];
        if (text != nullptr && sf_set_string(handle, row.slot, text) != 0) {
            *field = row.key;
            return Status::OptionRefused;
        }
    }
    return Status::Done;
}

// Where the texts go. Formats that libsndfile can rewrite take them after
// the samples too, and it then writes them after the audio data; before the
// samples it writes them into the header, and then refuses to open a WAV
// file for read/write (sfsetstring) ever after. FLAC, Ogg and MP3 take
// texts only before the first sample.
enum class TextPlace { BeforeSamples, AfterSamples };

// Trials that need a file with a name: texts are read back from what the
// trial wrote, and SD2 keeps part of a file in a resource fork beside it
// ("._name"), named from the file's path. On a sink, which has no path,
// libsndfile makes and reads "._" in the working directory, and a stray "._"
// there makes it take bytes it does not recognise at once for SD2 (an MP3
// file's with texts). Such trials write a file in a fresh temporary
// directory, removed with it.
struct ScratchFile {
    char directory[PATH_MAX] = "";
    char path[PATH_MAX] = "";
    char fork[PATH_MAX] = "";

    ScratchFile() = default;
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile()
    {
        if (directory[0] != '\0') {
            unlink(path);
            unlink(fork);
            rmdir(directory);
        }
    }

    // False, with the system's reason, when no directory could be made.
    bool make(Reason* reason)
    {
        const char* temporary = std::getenv("TMPDIR");
        std::snprintf(directory, sizeof directory, "%s/sonatil-XXXXXX",
                      temporary != nullptr && temporary[0] != '\0' ? temporary : "/tmp");
        if (mkdtemp(directory) == nullptr) {
            std::snprintf(reason->text, sizeof reason->text, "System error : %s.", std::strerror(errno));
            directory[0] = '\0';
            return false;
        }
        std::snprintf(path, sizeof path, "%s/trial", directory);
        std::snprintf(fork, sizeof fork, "%s/._trial", directory);
        return true;
    }
};

// The whole set-up of the write, tried before the file is touched: the
// format, the settings and the texts, which one frame of silence carries
// into the file that is read back.
Status try_write(const SF_INFO& info, const WriteOptions& options, TextPlace place, Reason* reason,
                   const char** field)
{
    const bool withTexts = any_text(options);
    ScratchFile scratch;
    const bool onScratch = withTexts || (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_SD2;
    if (onScratch && !scratch.make(reason)) {
        return Status::OpenFailed;
    }
    SF_VIRTUAL_IO io = discarding_io();
    DiscardingSink sink;
    SF_INFO trial = info;
    SoundFile file(onScratch ? sf_open(scratch.path, SFM_WRITE, &trial) : sf_open_virtual(&io, SFM_WRITE, &trial, &sink));
    if (!file) {
        set_reason(reason, sf_strerror(nullptr));
        return Status::OpenFailed;
    }
    if (apply_settings(file.get(), options, true, field) != Status::Done) {
        return Status::OptionRefused;
    }
    if (!withTexts) {
        return Status::Done;
    }
    if (place == TextPlace::BeforeSamples && apply_texts(file.get(), options, field) != Status::Done) {
        return Status::OptionRefused;
    }
    HeapBlock<double> silence(static_cast<double*>(std::calloc(static_cast<std::size_t>(info.channels), sizeof(double))));
    if (!silence) {
        return Status::NoMemory;
    }
    const bool carried = sf_writef_double(file.get(), silence.get(), 1) == 1;
    silence.reset();
    if (place == TextPlace::AfterSamples && apply_texts(file.get(), options, field) != Status::Done) {
        return Status::OptionRefused;
    }
    // A trial file the temporary directory could not take tells nothing of the texts.
    if (!carried) {
        set_reason(reason, sf_strerror(file.get()));
        return Status::OpenFailed;
    }
    const int closed = sf_close(file.release());
    if (closed != 0) {
        set_reason(reason, sf_error_number(closed));
        return Status::OpenFailed;
    }
    SF_INFO back{};
    SoundFile reading(sf_open(scratch.path, SFM_READ, &back));
    for (const MetadataKeyRow& row : METADATA_KEYS) {
        const char* text = options.texts[row.slot];
        if (text != nullptr && !holds_text(reading.get(), row.slot, text)) {
            *field = row.key;
            return Status::TextNotStored;
        }
    }
    return Status::Done;
}

// The texts after the samples where libsndfile takes and keeps them there,
// else before them: the answer of that trial stands.
Status try_both_places(const SF_INFO& info, const WriteOptions& options, TextPlace* place, Reason* reason,
                       const char** field)
{
    *place = TextPlace::AfterSamples;
    const Status after = try_write(info, options, *place, reason, field);
    const bool textAtFault = (after == Status::OptionRefused || after == Status::TextNotStored) &&
                             encoder_setting_of_field(*field) == nullptr;
    if (!textAtFault) {
        return after;
    }
    *place = TextPlace::BeforeSamples;
    return try_write(info, options, *place, reason, field);
}

}  // namespace

bool libsndfile_accepts(const SF_INFO& info)
{
    Reason ignored;
    const char* field = nullptr;
    return try_write(info, WriteOptions{}, TextPlace::BeforeSamples, &ignored, &field) == Status::Done;
}

void set_sample_scaling(SNDFILE* handle)
{
    sf_command(handle, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    // Values beyond full scale saturate instead of wrapping around; integer
    // samples read by sfread then come back bit for bit.
    sf_command(handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // Integer samples go into float and double files on the normalised
    // scale, as doubles do; libsndfile would store 32767 as 32767.0.
    sf_command(handle, SFC_SET_SCALE_INT_FLOAT_WRITE, nullptr, SF_TRUE);
}

Status open_sound_writer(const char* path, SF_INFO* info, const WriteOptions& options, SoundWriter* writer,
                         Reason* reason, const char** field)
{
    TextPlace place = TextPlace::BeforeSamples;
    const Status tried = try_both_places(*info, options, &place, reason, field);
    if (tried != Status::Done) {
        return tried;
    }
    writer->file.reset(sf_open(path, SFM_WRITE, info));
    if (!writer->file) {
        set_reason(reason, sf_strerror(nullptr));
        return Status::OpenFailed;
    }
    writer->format = info->format;
    writer->textsAfterSamples = place == TextPlace::AfterSamples;
    writer->options = options;
    // Taken on trial, so taken here; a refusal now is libsndfile's failure.
    const char* ignored = nullptr;
    if (apply_settings(writer->file.get(), options, false, &ignored) != Status::Done ||
        (place == TextPlace::BeforeSamples && apply_texts(writer->file.get(), options, &ignored) != Status::Done)) {
        set_reason(reason, OPTION_LOST_REASON);
        return Status::WriteFailed;
    }
    set_sample_scaling(writer->file.get());
    return Status::Done;
}

Status write_sample_block(SNDFILE* handle, int format, const SampleMatrix& samples, sf_count_t* written,
                          Reason* reason)
{
    bool noMemory = false;
    if (write_matrix(handle, samples, needs_saturating(format), &noMemory, written)) {
        return Status::Done;
    }
    if (noMemory) {
        return Status::NoMemory;
    }
    const bool libsndfileReported = sf_error(handle) != SF_ERR_NO_ERROR;
    set_reason(reason, libsndfileReported ? sf_strerror(handle) : SHORT_WRITE_REASON);
    return Status::WriteFailed;
}

Status close_sound_writer(SoundWriter& writer, Reason* reason)
{
    const char* ignored = nullptr;
    bool complete = true;
    if (writer.textsAfterSamples && apply_texts(writer.file.get(), writer.options, &ignored) != Status::Done) {
        complete = false;
        set_reason(reason, OPTION_LOST_REASON);
    }
    // Some encoders report a failure only after the last block; the reason
    // belongs to the handle, so it is copied before the close.
    if (complete && sf_error(writer.file.get()) != SF_ERR_NO_ERROR) {
        complete = false;
        set_reason(reason, sf_strerror(writer.file.get()));
    }
    const int closed = sf_close(writer.file.release());
    if (complete && closed != 0) {
        complete = false;
        set_reason(reason, sf_error_number(closed));
    }
    return complete ? Status::Done : Status::WriteFailed;
}

Status write_sound_file(const char* path, SF_INFO* info, const SampleMatrix& samples, const WriteOptions& options,
                        Reason* reason, const char** field)
{
    SoundWriter writer;
    const Status opened = open_sound_writer(path, info, options, &writer, reason, field);
    if (opened != Status::Done) {
        return opened;
    }
    sf_count_t written = 0;
    const Status wrote = write_sample_block(writer.file.get(), writer.format, samples, &written, reason);
    if (wrote == Status::NoMemory) {
        return wrote;
    }
    if (wrote != Status::Done) {
        sf_close(writer.file.release());
        return wrote;
    }
    return close_sound_writer(writer, reason);
}
