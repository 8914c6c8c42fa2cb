#include "sound/writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/owned.h"
#include "formats/format_names.h"
#include "chunks/container.h"
#include "sndfile/sound_file.h"
#include "sndfile/virtual_file.h"
#include "sound/block_frames.h"
#include "sound/file_markers.h"
#include "sound/info_store.h"
#include "sound/marker_chunks.h"
#include "sound/codec_rules.h"
#include "sound/replacement.h"

namespace {

constexpr const char* SHORT_WRITE_REASON = "Error : libsndfile wrote fewer frames than it was given.";
constexpr const char* UNREADABLE_REASON = "Error : libsndfile cannot read back the file it wrote: %s";
constexpr const char* OTHER_FORMAT_REASON = "Error : libsndfile reads the file it wrote as %s.";
constexpr const char* OTHER_RATE_REASON = "Error : libsndfile reads the file it wrote at %d frames per second, not %d.";
constexpr const char* OTHER_CHANNELS_REASON = "Error : libsndfile reads the file it wrote with %d channels, not %d.";
constexpr const char* FEWER_FRAMES_REASON = "Error : libsndfile reads back %lld of the %lld frames it wrote.";

void set_reason(Reason* reason, const char* text)
{
    std::snprintf(reason->text, sizeof reason->text, "%s", text);
}

// ---------------------------------------------------------------- the sink

// A trial open on a sink that keeps nothing gives libsndfile's verdict on
// the format, the settings and the texts, and its reason, before any file
// is made beside the target.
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

// ---------------------------------------------------------------- the file

// libsndfile writes the new file through these (FileIo, writer.h).

// How often the disk is asked to start on what is written (FileIo).
constexpr sf_count_t WRITE_BEHIND_BYTES = 8 << 20;

void* write_behind(void* argument)
{
    WriteBehind& behind = *static_cast<WriteBehind*>(argument);
    pthread_mutex_lock(&behind.lock);
    for (;;) {
        while (!behind.stop && behind.done == behind.asked) {
            pthread_cond_wait(&behind.wake, &behind.lock);
        }
        if (behind.done == behind.asked) {
            break;
        }
        const sf_count_t from = behind.done;
        const sf_count_t to = behind.asked;
        pthread_mutex_unlock(&behind.lock);
        sync_file_range(behind.fd, from, to - from, SYNC_FILE_RANGE_WRITE);
        pthread_mutex_lock(&behind.lock);
        behind.done = to;
    }
    pthread_mutex_unlock(&behind.lock);
    return nullptr;
}

// Has the disk start on the bytes from file.flushedTo to `to`: on the
// write-behind thread, or here where no thread can be had.
void write_behind_to(FileIo& file, sf_count_t to)
{
    WriteBehind& behind = file.behind;
    pthread_mutex_lock(&behind.lock);
    if (!behind.running) {
        behind.fd = file.fd;
        behind.done = file.flushedTo;
        behind.asked = file.flushedTo;
        behind.running = pthread_create(&behind.thread, nullptr, write_behind, &behind) == 0;
    }
    if (behind.running) {
        behind.asked = to;
        pthread_cond_signal(&behind.wake);
    }
    pthread_mutex_unlock(&behind.lock);
    if (!behind.running) {
        sync_file_range(file.fd, file.flushedTo, to - file.flushedTo, SYNC_FILE_RANGE_WRITE);
    }
    file.flushedTo = to;
}

sf_count_t file_length(void* io)
{
    struct stat status {};
    return fstat(static_cast<FileIo*>(io)->fd, &status) == 0 ? status.st_size : -1;
}

// The position is the writer's own, and every transfer names its offset:
// one call to the kernel per block of libsndfile's, not two.
sf_count_t file_seek(sf_count_t offset, int whence, void* io)
{
    FileIo& file = *static_cast<FileIo*>(io);
    const sf_count_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file.position : file_length(io);
    if (from < 0 || from + offset < 0) {
        return -1;
    }
    file.position = from + offset;
    return file.position;
}

sf_count_t file_read(void* bytes, sf_count_t count, void* io)
{
    FileIo& file = *static_cast<FileIo*>(io);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t got = pread(file.fd, static_cast<char*>(bytes) + done, static_cast<std::size_t>(count - done),
                                  static_cast<off_t>(file.position));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += got;
        file.position += got;
    }
    return done;
}

sf_count_t file_write(const void* bytes, sf_count_t count, void* io)
{
    FileIo& file = *static_cast<FileIo*>(io);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t put = pwrite(file.fd, static_cast<const char*>(bytes) + done,
                                   static_cast<std::size_t>(count - done), static_cast<off_t>(file.position));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            if (file.error == 0) {
                file.error = put < 0 ? errno : EIO;
            }
            break;
        }
        done += put;
        file.position += put;
    }
    if (file.position - file.flushedTo >= WRITE_BEHIND_BYTES) {
        write_behind_to(file, file.position);
    }
    return done;
}

sf_count_t file_tell(void* io)
{
    return static_cast<FileIo*>(io)->position;
}

SF_VIRTUAL_IO file_io()
{
    return { file_length, file_seek, file_read, file_write, file_tell };
}

// ---------------------------------------------------------------- samples

// A sample as the coder takes it (codec_rules.h).
// NaN fails both comparisons: it becomes the lowest level.
double saturated(double sample, double lowest, double highest)
{
    const double upper = sample > highest ? highest : sample;
    return upper >= lowest ? upper : lowest;
}

double limited(double sample, const SampleLimits& limits)
{
    return limits.doubles ? saturated(sample, limits.lowest, limits.highest) : sample;
}

short limited(short sample, const SampleLimits& limits)
{
    return limits.integers ? std::clamp(sample, limits.lowest16, limits.highest16) : sample;
}

int limited(int sample, const SampleLimits& limits)
{
    return limits.integers ? std::clamp(sample, limits.lowest32, limits.highest32) : sample;
}

// A double on the 24-bit grid, on the int32 scale: 24-bit samples round trip exactly.
int as_int24(double sample, const SampleLimits& limits)
{
    const long level = std::lrint(limited(sample, limits) * 8388608.0);
    return static_cast<int>(std::clamp(level, -8388608L, 8388607L)) * 256;
}

// libsndfile's frame write for each stored type.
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

// Interleaving with the channel count known to the compiler, one pass over
// the block, which it vectorises; other counts take the loop below.
template <std::size_t Channels, typename Stored, typename Sample, typename Convert>
void interleave_fixed(const Sample* samples, std::size_t rows, std::size_t first, std::size_t frames, Stored* block,
                      Convert convert)
{
    const Sample* columns[Channels];
    for (std::size_t c = 0; c < Channels; ++c) {
        columns[c] = samples + c * rows + first;
    }
    for (std::size_t k = 0; k < frames; ++k) {
        for (std::size_t c = 0; c < Channels; ++c) {
            block[k * Channels + c] = convert(columns[c][k]);
        }
    }
}

template <typename Stored, typename Sample, typename Convert>
void interleave(const Sample* samples, std::size_t rows, std::size_t channels, std::size_t first, std::size_t frames,
                Stored* block, Convert convert)
{
    switch (channels) {
    case 1:
        return interleave_fixed<1>(samples, rows, first, frames, block, convert);
    case 2:
        return interleave_fixed<2>(samples, rows, first, frames, block, convert);
    case 4:
        return interleave_fixed<4>(samples, rows, first, frames, block, convert);
    case 6:
        return interleave_fixed<6>(samples, rows, first, frames, block, convert);
    case 8:
        return interleave_fixed<8>(samples, rows, first, frames, block, convert);
    default:
        break;
    }
    for (std::size_t c = 0; c < channels; ++c) {
        const Sample* column = samples + c * rows + first;
        Stored* target = block + c;
        for (std::size_t k = 0; k < frames; ++k) {
            target[k * channels] = convert(column[k]);
        }
    }
}

// Interleaves the column-major samples block by block, each converted to
// what the coder takes, into libsndfile's writes of the stored type. False
// when a write falls short or memory runs out (*noMemory): the loop ends
// there. *written counts the frames libsndfile took of the samples (for a
// coder in pairs, not the zero frame it adds to an odd last block).
template <typename Stored, typename Sample, typename Convert>
bool write_samples(SNDFILE* handle, const Sample* samples, int rows, int columns, int columnRows, Convert convert,
                   bool inPairs, bool* noMemory, sf_count_t* written)
{
    const std::size_t channels = static_cast<std::size_t>(columns);
    const std::size_t rowCount = static_cast<std::size_t>(columnRows > 0 ? columnRows : rows);
    *written = 0;
    HeapBlock<Stored> owned(static_cast<Stored*>(std::malloc(BLOCK_FRAMES * channels * sizeof(Stored))));
    Stored* block = owned.get();
    if (block == nullptr) {
        *noMemory = true;
        return false;
    }
    int done = 0;
    int n = 0;
    do {
        n = static_cast<long long>(done) + BLOCK_FRAMES <= rows ? BLOCK_FRAMES : rows - done;
        interleave(samples, rowCount, channels, static_cast<std::size_t>(done), static_cast<std::size_t>(n), block,
                   convert);
        if (n > 0) {
            const sf_count_t took = write_frames(handle, block, n);
            *written += std::clamp<sf_count_t>(took, 0, n);
            if (took != n && !(inPairs && n % 2 == 1 && took == n + 1)) {
                return false;
            }
        }
        done += n;
    } while (n > 0 && done < rows);
    return true;
}

bool write_matrix(SNDFILE* handle, const SampleMatrix& samples, const SampleLimits& limits, bool* noMemory,
                  sf_count_t* written)
{
    const int rows = samples.rows;
    const int columns = samples.columns;
    const int columnRows = samples.columnRows;
    switch (samples.type) {
    case SampleType::Int16:
        return write_samples<short>(handle, static_cast<const short*>(samples.data), rows, columns, columnRows,
                                    [&](short s) { return limited(s, limits); }, limits.inPairs, noMemory, written);
    case SampleType::Int32:
        return write_samples<int>(handle, static_cast<const int*>(samples.data), rows, columns, columnRows,
                                  [&](int s) { return limited(s, limits); }, limits.inPairs, noMemory, written);
    default:
        if (limits.doublesAsInt24) {
            return write_samples<int>(handle, static_cast<const double*>(samples.data), rows, columns, columnRows,
                                      [&](double s) { return as_int24(s, limits); }, limits.inPairs, noMemory, written);
        }
        if (!limits.doubles) {
            return write_samples<double>(handle, static_cast<const double*>(samples.data), rows, columns, columnRows,
                                         [](double s) { return s; }, limits.inPairs, noMemory, written);
        }
        return write_samples<double>(handle, static_cast<const double*>(samples.data), rows, columns, columnRows,
                                     [lowest = limits.lowest, highest = limits.highest](double s) {
                                         return saturated(s, lowest, highest);
                                     },
                                     limits.inPairs, noMemory, written);
    }
}

// ---------------------------------------------------------------- the rate

// ---------------------------------------------------------------- options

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

// The settings; OptionRefused with *field at the first one libsndfile refuses.
Status apply_settings(SNDFILE* handle, const WriteOptions& options, const char** field)
{
    // The mode first: libsndfile reinterprets the compression level by it.
    if (options.bitrateModeGiven && !keeps_bitrate_mode(handle, options.bitrateMode)) {
        *field = encoder_setting_field(EncoderSetting::BitrateMode);
        return Status::OptionRefused;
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

// The first text with a byte beyond ASCII, in the order of the keys.
const char* text_beyond_ascii(const WriteOptions& options)
{
    for (const MetadataKeyRow& row : METADATA_KEYS) {
        const char* text = options.texts[row.slot];
        for (const char* c = text; c != nullptr && *c != '\0'; ++c) {
            if (static_cast<unsigned char>(*c) > 0x7F) {
                return row.key;
            }
        }
    }
    return nullptr;
}

bool starts_with(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Whether the file read back holds the text as given. libsndfile appends its
// own name to a software text.
bool holds_text(SNDFILE* handle, int slot, const char* text)
{
    const char* held = sf_get_string(handle, slot);
    if (held == nullptr) {
        held = "";
    }
    return slot == SF_STR_SOFTWARE ? starts_with(held, text) : std::strcmp(held, text) == 0;
}

// ---------------------------------------------------------------- markers

const MarkerRecord* marker_given(const MarkerOptions* markers, MarkerField field)
{
    return markers != nullptr ? markers->given_record(field) : nullptr;
}

// What libsndfile itself writes: the PEAK chunk and the channel map in every
// format, cues and the instrument outside RIFF and AIFF (theirs are chunks
// of ours, marker_chunks.h). Whether the file keeps them is judged on the file.
Status apply_sndfile_markers(SNDFILE* handle, int format, const MarkerOptions* markers, const char** field)
{
    if (const MarkerRecord* peak = marker_given(markers, MarkerField::Peak)) {
        sf_command(handle, SFC_SET_ADD_PEAK_CHUNK, nullptr, peak->peak ? SF_TRUE : SF_FALSE);
    }
    const MarkerRecord* map = marker_given(markers, MarkerField::ChannelMap);
    if (map != nullptr && !map->empty &&
        sf_command(handle, SFC_SET_CHANNEL_MAP_INFO, const_cast<int*>(map->channelMap.data()),
                   static_cast<int>(map->channelMap.size() * sizeof(int))) != SF_TRUE) {
        *field = "channel_map";
        return Status::OptionRefused;
    }
    const MarkerRecord* cues = marker_given(markers, MarkerField::Cues);
    if (cues != nullptr && !cues->empty && !field_in_chunks(format, MarkerField::Cues, MarkerWrite::NewFile)) {
        SF_CUES points{};
        if (cues->cues.size() > sizeof points.cue_points / sizeof points.cue_points[0]) {
            *field = "cues";
            return Status::OptionRefused;
        }
        points.cue_count = static_cast<std::uint32_t>(cues->cues.size());
        for (std::size_t i = 0; i < cues->cues.size(); ++i) {
            SF_CUE_POINT& point = points.cue_points[i];
            point.indx = static_cast<std::int32_t>(i + 1);
            point.position = cues->cues[i].frame;
            point.fcc_chunk = four_cc("data");
            point.sample_offset = cues->cues[i].frame;
            std::snprintf(point.name, sizeof point.name, "%s", cues->cues[i].label.c_str());
        }
        if (sf_command(handle, SFC_SET_CUE, &points, sizeof points) != SF_TRUE) {
            *field = "cues";
            return Status::OptionRefused;
        }
    }
    const MarkerRecord* loops = marker_given(markers, MarkerField::Loops);
    const MarkerRecord* instrument = marker_given(markers, MarkerField::Instrument);
    const bool ours = field_in_chunks(format, MarkerField::Instrument, MarkerWrite::NewFile);
    if (!ours && ((loops != nullptr && !loops->empty) || (instrument != nullptr && !instrument->empty))) {
        SF_INSTRUMENT inst{};
        const InstrumentChunk neutral = instrument != nullptr && !instrument->empty ? instrument->instrument : InstrumentChunk();
        inst.basenote = neutral.unshiftedNote;
        inst.detune = neutral.fineTune;
        inst.gain = neutral.gain;
        inst.velocity_lo = neutral.lowVelocity;
        inst.velocity_hi = neutral.highVelocity;
        inst.key_lo = neutral.lowNote;
        inst.key_hi = neutral.highNote;
        const std::size_t count = loops != nullptr ? loops->loops.size() : 0;
        if (count > sizeof inst.loops / sizeof inst.loops[0]) {
            *field = "loops";
            return Status::OptionRefused;
        }
        inst.loop_count = static_cast<int>(count);
        for (std::size_t i = 0; i < count; ++i) {
            const SampleLoop& loop = loops->loops[i];
            const LoopTypeRow* row = loop_type_row(loop.type);
            inst.loops[i].mode = row != nullptr ? row->mode : SF_LOOP_FORWARD;
            inst.loops[i].start = loop.start;
            inst.loops[i].end = loop.end + 1;  // libsndfile's end is the frame after the loop
            inst.loops[i].count = loop.playCount;
        }
        if (sf_command(handle, SFC_SET_INSTRUMENT, &inst, sizeof inst) != SF_TRUE) {
            *field = loops != nullptr && !loops->empty ? "loops" : "instrument";
            return Status::OptionRefused;
        }
    }
    return Status::Done;
}

// The marker chunks of ours, placed into the closed new file.
Status place_marker_chunks(const char* path, const MarkerOptions& markers, const SF_INFO& info, Reason* reason)
{
    const int fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        set_system_reason(reason, errno);
        return Status::WriteFailed;
    }
    struct stat status {};
    Status placed = fstat(fd, &status) == 0 ? Status::Done : Status::WriteFailed;
    Container container;
    FilePatch patch;
    const ByteSource source = descriptor_source(&fd, static_cast<std::uint64_t>(status.st_size));
    if (placed == Status::Done) {
        placed = read_container(source, &container);
    }
    if (placed == Status::Done) {
        SoundTraits traits;
        traits.format = info.format;
        traits.rate = info.samplerate;
        MarkerRefusal refusal;  // judge_write has refused what a new file's chunks cannot hold
        placed = plan_marker_chunks(&container, source, markers, MarkerWrite::NewFile, traits, &patch, &refusal);
    }
    for (int i = 0; placed == Status::Done && i < patch.count; ++i) {
        const PatchWrite& write = patch.writes[i];
        if (pwrite(fd, write.bytes, write.size, static_cast<off_t>(write.offset)) != static_cast<ssize_t>(write.size)) {
            placed = Status::WriteFailed;
        }
    }
    if (placed == Status::Done && (ftruncate(fd, static_cast<off_t>(patch.newSize)) != 0 || fsync(fd) != 0)) {
        placed = Status::WriteFailed;
    }
    const int error = errno;
    close(fd);
    if (placed == Status::NoMemory) {
        return placed;
    }
    if (placed != Status::Done) {
        // A file libsndfile wrote that the chunk walk cannot change is one too large for its header.
        std::snprintf(reason->text, sizeof reason->text, "%s",
                      container.fault == ContainerFault::TooLarge ? "Error : the marker chunks would make the file larger than its header can count."
                                                                  : "");
        if (reason->text[0] == '\0') {
            set_system_reason(reason, error != 0 ? error : EIO);
        }
        return Status::WriteFailed;
    }
    return Status::Done;
}

// Accepted is not stored: each field given, read back from the file itself,
// is the record that was asked. An empty field asks for nothing new.
Status verify_markers(SNDFILE* handle, const MarkerOptions& markers, double frames, int channels, const char** field)
{
    InfoValue fields;
    if (read_marker_fields(handle, &fields) != Status::Done) {
        return Status::NoMemory;
    }
    for (std::size_t i = 0; i < MARKER_FIELD_COUNT; ++i) {
        const MarkerField which = MARKER_FIELDS[i].field;
        if (!markers.given[i] || (markers.records[i].empty && which != MarkerField::Peak)) {
            continue;
        }
        MarkerRecord back;
        if (!record_of_value(which, fields.field(MARKER_FIELDS[i].name), frames, channels, &back) ||
            !(back == markers.records[i])) {
            *field = MARKER_FIELDS[i].name;
            return Status::TextNotStored;
        }
    }
    return Status::Done;
}

// ---------------------------------------------------------------- the write

// The format, settings and texts on the sink; texts after a frame of
// silence where they go after the samples.
Status try_on_sink(const SF_INFO& info, const WriteOptions& options, Reason* reason, const char** field)
{
    SF_VIRTUAL_IO io = discarding_io();
    DiscardingSink sink;
    SF_INFO trial = info;
    SoundFile file(sf_open_virtual(&io, SFM_WRITE, &trial, &sink));
    if (!file) {
        set_reason(reason, sf_strerror(nullptr));
        return Status::OpenFailed;
    }
    if (apply_settings(file.get(), options, field) != Status::Done) {
        return Status::OptionRefused;
    }
    if (!any_text(options)) {
        return Status::Done;
    }
    const bool after = texts_after_samples(info.format);
    if (!after) {
        return apply_texts(file.get(), options, field);
    }
    const std::size_t channels = static_cast<std::size_t>(info.channels);
    HeapBlock<double> silence(static_cast<double*>(std::calloc(channels, sizeof(double))));
    if (!silence) {
        return Status::NoMemory;
    }
    sf_writef_double(file.get(), silence.get(), 1);
    return apply_texts(file.get(), options, field);
}

// The new file open for its samples: by the name byName where it is not
// null (SD2, whose name names its resource fork), else through the target's
// descriptor; the settings, the texts that go before the samples, the
// markers libsndfile writes itself, and libsndfile's conversions.
// OpenFailed (reason says why), OptionRefused, or Done.
Status open_written(const char* byName, FileIo* target, SF_INFO info, const WriteOptions& options,
                    const MarkerOptions* markers, SoundFile* file, Reason* reason, const char** field)
{
    SF_VIRTUAL_IO io = file_io();
    file->reset(byName != nullptr ? sf_open(byName, SFM_WRITE, &info) : sf_open_virtual(&io, SFM_WRITE, &info, target));
    if (!*file) {
        set_reason(reason, sf_strerror(nullptr));
        return Status::OpenFailed;
    }
    if (apply_settings(file->get(), options, field) != Status::Done ||
        (!texts_after_samples(info.format) && apply_texts(file->get(), options, field) != Status::Done) ||
        apply_sndfile_markers(file->get(), info.format, markers, field) != Status::Done) {
        return Status::OptionRefused;
    }
    set_sample_scaling(file->get());
    return Status::Done;
}

// What follows the samples, then the close, after the samples were all
// written (complete) or not: OptionRefused, WriteFailed (reason says why)
// or Done. The file is closed whatever the answer.
Status finish_written(SoundFile* file, const FileIo& target, const SF_INFO& info, const WriteOptions& options,
                      bool complete, Reason* reason, const char** field)
{
    if (complete && texts_after_samples(info.format) && apply_texts(file->get(), options, field) != Status::Done) {
        file->reset();
        return Status::OptionRefused;
    }
    // Some encoders report a failure only after the last block; the reason
    // belongs to the handle, so it is copied before the close.
    const bool libsndfileReported = sf_error(file->get()) != SF_ERR_NO_ERROR;
    if (!complete || libsndfileReported) {
        // An encoder may stop short without telling why: its "No Error."
        // would read as a success.
        set_reason(reason, libsndfileReported ? sf_strerror(file->get()) : SHORT_WRITE_REASON);
    }
    const int closed = sf_close(file->release());
    if (complete && !libsndfileReported && closed != 0) {
        set_reason(reason, sf_error_number(closed));
    }
    // The file system's own reason first: it is the cause of the others.
    if (target.error != 0) {
        set_system_reason(reason, target.error);
        return Status::WriteFailed;
    }
    return complete && !libsndfileReported && closed == 0 ? Status::Done : Status::WriteFailed;
}

// The whole new file, closed: OpenFailed, OptionRefused, NoMemory,
// WriteFailed (reason says why) or Done.
Status write_file(const Replacement& replacement, SF_INFO info, const SampleMatrix& samples,
                  const WriteOptions& options, const MarkerOptions* markers, Reason* reason, const char** field)
{
    FileIo target;
    target.fd = replacement.fileFd;
    SoundFile file;
    const Status opened = open_written(replacement.withFork ? replacement.hiddenPath.get() : nullptr, &target, info,
                                       options, markers, &file, reason, field);
    if (opened != Status::Done) {
        return opened;
    }
    bool noMemory = false;
    sf_count_t written = 0;
    const bool complete = write_matrix(file.get(), samples, sample_limits_of(info.format), &noMemory, &written);
    if (noMemory) {
        return Status::NoMemory;
    }
    return finish_written(&file, target, info, options, complete, reason, field);
}

// Accepted is not stored: the file itself, read back, must have the format,
// rate and channels it was written with, at least its frames (codecs pad
// the last block), and every text as given.
Status verify_file(const char* path, const SF_INFO& written, sf_count_t rows, const WriteOptions& options,
                   const MarkerOptions* markers, Reason* reason, const char** field)
{
    SF_INFO back{};
    if ((written.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW) {
        back = written;  // a file without a header is read as it was written
    }
    SoundFile file(sf_open(path, SFM_READ, &back));
    if (!file) {
        std::snprintf(reason->text, sizeof reason->text, UNREADABLE_REASON, sf_strerror(nullptr));
        return Status::WriteFailed;
    }
    const int kind = SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK;
    if ((back.format & kind) != (written.format & kind)) {
        HeapText name(format_code_to_name(back.format));
        std::snprintf(reason->text, sizeof reason->text, OTHER_FORMAT_REASON, name ? name.get() : UNKNOWN_PART);
        return Status::WriteFailed;
    }
    if (back.samplerate != written.samplerate) {
        std::snprintf(reason->text, sizeof reason->text, OTHER_RATE_REASON, back.samplerate, written.samplerate);
        return Status::WriteFailed;
    }
    if (back.channels != written.channels) {
        std::snprintf(reason->text, sizeof reason->text, OTHER_CHANNELS_REASON, back.channels, written.channels);
        return Status::WriteFailed;
    }
    if (back.frames < rows) {
        std::snprintf(reason->text, sizeof reason->text, FEWER_FRAMES_REASON, static_cast<long long>(back.frames),
                      static_cast<long long>(rows));
        return Status::WriteFailed;
    }
    for (const MetadataKeyRow& row : METADATA_KEYS) {
        const char* text = options.texts[row.slot];
        if (text != nullptr && !holds_text(file.get(), row.slot, text)) {
            *field = row.key;
            return Status::TextNotStored;
        }
    }
    return markers != nullptr ? verify_markers(file.get(), *markers, static_cast<double>(rows), written.channels, field)
                              : Status::Done;
}

// ---------------------------------------------------------------- resource forks

// libsndfile's SD2 resource fork: its own creator code at 0x52 ("Sd2f" and
// "lsf1") and, from 0x30, the name of the file it was written for as a
// Pascal string. The forks sonatil writes were written for its hidden files.
bool is_fork_we_wrote(int directory, const char* forkName)
{
    const int fd = openat(directory, forkName, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    unsigned char head[0x5A] = {};
    struct stat status {};
    const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    const bool read = regular && pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head);
    close(fd);
    const std::size_t prefix = std::strlen(HIDDEN_NAME_PREFIX);
    return read && std::memcmp(head + 0x52, "Sd2flsf1", 8) == 0 && head[0x30] >= prefix &&
           std::memcmp(head + 0x31, HIDDEN_NAME_PREFIX, prefix) == 0;
}

bool exists_beside(int directory, const char* name)
{
    struct stat status {};
    return fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// The new file read back once more as it will be read under its name, with
// the fork beside it that sonatil did not write: a link to that fork in
// its own fork's place, removed with it. Done, ForeignFork when libsndfile
// then reads it otherwise, NoMemory. Where no link can be made (a file
// system without them) the file is taken as it read alone.
Status verify_beside_fork(const Replacement& replacement, const char* fork, const SF_INFO& info, int rows,
                          const WriteOptions& options)
{
    HeapText link(path_beside(replacement, RESOURCE_FORK_PREFIX, replacement.hiddenName.get()));
    if (!link) {
        return Status::NoMemory;
    }
    if (symlink(fork, link.get()) != 0) {
        return Status::Done;
    }
    Reason ignored;
    const char* field = nullptr;
    const Status verified = verify_file(replacement.hiddenPath.get(), info, rows, options, nullptr, &ignored, &field);
    unlink(link.get());
    return verified == Status::Done ? Status::Done : Status::ForeignFork;
}

}  // namespace

// A rate the file can take: a number whose truncation toward zero is a 32-bit
// signed int of at least 1. Done or RateBelowOne with *truncated set;
// RateNotInt (NaN, infinite, or truncated outside the 32-bit range) without.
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

// The judgements of a write of `frames` frames before anything is made, in
// their order; Done with the format, rate and channels in *info.
Status judge_write(const WriteRequest& request, double frames, SF_INFO* info, WriteReport* report)
{
    const WriteOptions& options = *request.options;
    info->format = format_name_to_code(request.formatName);
    if (info->format == 0) {
        return Status::UnknownFormat;
    }
    const Status rate = judge_rate(request.rate, &report->truncatedRate);
    if (rate != Status::Done) {
        return rate;
    }
    info->samplerate = report->truncatedRate;
    info->channels = request.samples.columns;
    if (!reads_back_with_channels(info->format, info->channels)) {
        return Status::ChannelsRefused;
    }
    if (request.markers != nullptr &&
        (!check_marker_options(request.markers, frames, info->channels, &report->field, report->problem) ||
         !check_chunk_fields(info->format, *request.markers, MarkerWrite::NewFile, &report->field, report->problem))) {
        return Status::MarkerRefused;
    }
    if (texts_must_be_ascii(info->format) && (report->field = text_beyond_ascii(options)) != nullptr) {
        return Status::TextNotAscii;
    }
    // On a sink libsndfile would make and read an SD2 resource fork in the
    // working directory: SD2 is judged on the file itself.
    if ((info->format & SF_FORMAT_TYPEMASK) != SF_FORMAT_SD2) {
        return try_on_sink(*info, options, &report->reason, &report->field);
    }
    return Status::Done;
}

// The first marker field given, or null; with `asking`, the first that asks
// the file to hold something (no [] and no peak %f).
const char* first_marker_given(const MarkerOptions& markers, bool asking)
{
    for (std::size_t i = 0; i < MARKER_FIELD_COUNT; ++i) {
        const MarkerRecord& record = markers.records[i];
        const bool asks = MARKER_FIELDS[i].field == MarkerField::Peak ? record.peak : !record.empty;
        if (markers.given[i] && (!asking || asks)) {
            return MARKER_FIELDS[i].name;
        }
    }
    return nullptr;
}

// A frame of silence written in memory with the settings, texts and marker
// fields as the write places them, read back: TextNotStored (*field set)
// where the file would not hold one as given; OptionRefused where
// libsndfile refuses a marker field; NoMemory; Done. SD2, which libsndfile
// writes only by a name, leaves its texts to the check of the file itself
// and keeps none of the markers.
Status try_in_memory(const SF_INFO& info, const WriteOptions& options, const MarkerOptions& markers,
                     const char** field)
{
    const char* marker = first_marker_given(markers, false);
    const char* asking = first_marker_given(markers, true);
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_SD2 && asking != nullptr) {
        *field = asking;
        return Status::TextNotStored;
    }
    if ((!any_text(options) && marker == nullptr) || (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_SD2) {
        return Status::Done;
    }
    VirtualFile memory;
    SF_VIRTUAL_IO io = virtual_file_io();
    SF_INFO trial = info;
    SoundFile file(sf_open_virtual(&io, SFM_WRITE, &trial, &memory));
    HeapBlock<double> silence(static_cast<double*>(std::calloc(static_cast<std::size_t>(info.channels), sizeof(double))));
    if (!file || !silence) {
        return file ? Status::NoMemory : Status::Done;  // the open is judged on the sink
    }
    const bool after = texts_after_samples(info.format);
    apply_settings(file.get(), options, field);
    if (!after) {
        apply_texts(file.get(), options, field);
    }
    if (apply_sndfile_markers(file.get(), info.format, &markers, field) != Status::Done) {
        return Status::OptionRefused;
    }
    sf_writef_double(file.get(), silence.get(), 1);
    if (after) {
        apply_texts(file.get(), options, field);
    }
    sf_close(file.release());
    if (memory.outOfMemory) {
        return Status::NoMemory;
    }
    memory.position = 0;
    SF_INFO back{};
    SoundFile reading(sf_open_virtual(&io, SFM_READ, &back, &memory));
    for (const MetadataKeyRow& row : METADATA_KEYS) {
        const char* text = options.texts[row.slot];
        if (text != nullptr && (!reading || !holds_text(reading.get(), row.slot, text))) {
            *field = row.key;
            return Status::TextNotStored;
        }
    }
    if (marker != nullptr && !reading) {
        *field = marker;
        return Status::TextNotStored;
    }
    return marker != nullptr ? verify_markers(reading.get(), markers, 1, info.channels, field) : Status::Done;
}

// The fields of a write block by block: those set before the first frame
// into *atOpen; the others must be ones the edit after the close can store
// in the format (an empty one asks for nothing). TextNotStored (*field set)
// or Done.
Status split_markers(const MarkerOptions& markers, int format, MarkerOptions* atOpen, const char** field)
{
    for (std::size_t i = 0; i < MARKER_FIELD_COUNT; ++i) {
        const MarkerField which = MARKER_FIELDS[i].field;
        if (!markers.given[i]) {
            continue;
        }
        if (marker_set_at_open(which)) {
            atOpen->given[i] = true;
            atOpen->records[i] = markers.records[i];
        } else if (!markers.records[i].empty && !marker_field_editable(format, which)) {
            *field = MARKER_FIELDS[i].name;
            return Status::TextNotStored;
        }
    }
    return Status::Done;
}

}  // namespace

FileIo::~FileIo()
{
    if (behind.running) {
        pthread_mutex_lock(&behind.lock);
        behind.stop = true;
        pthread_cond_signal(&behind.wake);
        pthread_mutex_unlock(&behind.lock);
        pthread_join(behind.thread, nullptr);
    }
}

Status write_sound(const WriteRequest& request, WriteReport* report)
{
    const WriteOptions& options = *request.options;
    SF_INFO info{};
    const Status judged = judge_write(request, request.samples.rows, &info, report);
    if (judged != Status::Done) {
        return judged;
    }
    // Past 4 GiB libsndfile would let a 32-bit size wrap, and the file read
    // back short: refused before it is written. Samples of no fixed size are
    // left to that read-back, which is exact where a bound would not be.
    const int sampleBytes = fixed_sample_bytes(info.format);
    if (sampleBytes > 0 && past_size_limit_of(info.format, 0,
                                              static_cast<std::uint64_t>(request.samples.rows) *
                                                  static_cast<std::uint64_t>(request.samples.columns) *
                                                  static_cast<std::uint64_t>(sampleBytes))) {
        return Status::PastTheSizeLimit;
    }
    const Status closable = judge_alac_write(info, request.samples, &report->alac, &report->reason);
    if (closable != Status::Done) {
        return closable;
    }
    const bool sd2 = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_SD2;

    Replacement replacement;
    const Status prepared = prepare_replacement(request.path, &replacement, &report->reason);
    if (prepared != Status::Done) {
        return prepared;
    }
    // A resource fork beside the name: libsndfile reads it as part of any
    // file there whose own header it does not recognise.
    std::snprintf(report->fork, sizeof report->fork, "%s%s", RESOURCE_FORK_PREFIX, replacement.name.get());
    const int directory = replacement.directoryFd;
    const bool forkBeside = exists_beside(directory, report->fork);
    const bool forkIsOurs = forkBeside && is_fork_we_wrote(directory, report->fork);
    if (sd2 && forkBeside && !forkIsOurs) {
        report->forkWouldBeReplaced = true;
        return Status::ForeignFork;
    }
    replacement.withFork = sd2;

    const Status written = write_file(replacement, info, request.samples, options, request.markers, &report->reason,
                                      &report->field);
    if (written != Status::Done) {
        return written;
    }
    if (request.markers != nullptr && any_field_in_chunks(info.format, *request.markers, MarkerWrite::NewFile)) {
        const Status placed = place_marker_chunks(replacement.hiddenPath.get(), *request.markers, info, &report->reason);
        if (placed != Status::Done) {
            return placed;
        }
    }
    Status verified = verify_file(replacement.hiddenPath.get(), info, request.samples.rows, options, request.markers,
                                  &report->reason, &report->field);
    if (verified != Status::Done) {
        return verified;
    }
    if (!sd2 && forkBeside && !forkIsOurs) {
        verified = verify_beside_fork(replacement, report->fork, info, request.samples.rows, options);
        if (verified != Status::Done) {
            return verified;
        }
    }

    const Status replaced = complete_replacement(&replacement, &report->reason);
    if (replaced == Status::Done && !sd2 && forkIsOurs) {
        // The fork of an SD2 file sonatil wrote under this name would take
        // the new file for its own.
        unlinkat(directory, report->fork, 0);
        fsync(directory);
    }
    return replaced;
}

void set_sample_scaling(SNDFILE* handle)
{
    sf_command(handle, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    // Every coder gets samples it takes (codec_rules.h); libsndfile's own
    // clipping, where it has one, does the same for its conversions.
    sf_command(handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // Integer samples go into float and double files on the normalised
    // scale, as doubles do; libsndfile would store 32767 as 32767.0.
    sf_command(handle, SFC_SET_SCALE_INT_FLOAT_WRITE, nullptr, SF_TRUE);
}

Status write_sample_block(SNDFILE* handle, int format, const SampleMatrix& samples, sf_count_t* written,
                          Reason* reason)
{
    bool noMemory = false;
    if (write_matrix(handle, samples, sample_limits_of(format), &noMemory, written)) {
        return Status::Done;
    }
    if (noMemory) {
        return Status::NoMemory;
    }
    // An encoder may stop short without telling why: its "No Error." would
    // read as a success.
    set_reason(reason, sf_error(handle) != SF_ERR_NO_ERROR ? sf_strerror(handle) : SHORT_WRITE_REASON);
    return Status::WriteFailed;
}

Status open_sound_writer(const WriteRequest& request, SoundWriter* writer, WriteReport* report)
{
    // The frames are known at the close only: a marker past them is judged then.
    const Status judged = judge_write(request, HUGE_VAL, &writer->info, report);
    if (judged != Status::Done) {
        return judged;
    }
    if (request.markers != nullptr) {
        const Status split = split_markers(*request.markers, writer->info.format, &writer->atOpen, &report->field);
        if (split != Status::Done) {
            return split;
        }
    }
    // No file beside this one is read back before it takes the name: the
    // texts and markers are read back from a trial in memory first.
    const Status kept = try_in_memory(writer->info, *request.options, writer->atOpen, &report->field);
    if (kept != Status::Done) {
        return kept;
    }
    const Status tallied = start_alac_tally(writer->info, &writer->alac, &report->reason);
    if (tallied != Status::Done) {
        return tallied;
    }
    writer->options = request.options;
    // SD2 by its name, which names its resource fork; everything else
    // through a descriptor of ours, as sfwrite writes.
    const bool sd2 = (writer->info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_SD2;
    if (!sd2) {
        writer->descriptor = FileDescriptor(open(request.path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (writer->descriptor.fd < 0) {
            set_system_reason(&report->reason, errno);
            return Status::OpenFailed;
        }
        writer->target.fd = writer->descriptor.fd;
    }
    return open_written(sd2 ? request.path : nullptr, &writer->target, writer->info, *request.options,
                        &writer->atOpen, &writer->file, &report->reason, &report->field);
}

Status close_sound_writer(SoundWriter& writer, const char* readBack, sf_count_t frames, WriteReport* report)
{
    const Status finished =
        finish_written(&writer.file, writer.target, writer.info, *writer.options, true, &report->reason, &report->field);
    if (finished != Status::Done) {
        return finished;
    }
    return verify_file(readBack, writer.info, frames, *writer.options, &writer.atOpen, &report->reason,
                       &report->field);
}

bool marker_set_at_open(MarkerField field)
{
    return field == MarkerField::ChannelMap || field == MarkerField::Peak;
}
