#include "sound/info_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "chunks/container.h"
#include "chunks/patched_view.h"
#include "files/file_edit.h"
#include "formats/format_names.h"
#include "metadata/metadata_keys.h"
#include "metadata/string_store.h"
#include "base/owned.h"
#include "sndfile/open_for_reading.h"
#include "sndfile/sound_file.h"
#include "sndfile/virtual_file.h"
#include "sound/file_markers.h"
#include "sound/marker_chunks.h"

namespace {

// The file as libsndfile reads it, and each given field as it reads back.
struct FileView {
    SF_INFO info{};
    InfoValue fields;
};

Status read_view(const char* path, FileView* view, char* reason)
{
    OpenReason why;
    SoundFile file(open_for_reading(path, &view->info, &why));
    if (!file) {
        std::snprintf(reason, INFO_REASON_SIZE, "%s", why.text);
        return Status::OpenFailed;
    }
    return read_marker_fields(file.get(), &view->fields);
}

// TextNotStored, with the file's format name as the reason.
Status not_stored(int format, char* reason)
{
    HeapText name(format_code_to_name(format));
    std::snprintf(reason, INFO_REASON_SIZE, "%s", name ? name.get() : "this format");
    return Status::TextNotStored;
}

// begin_file_edit, with a read-only open saying what a name that is no
// regular file is, or why it cannot be read, as every other command says it.
Status begin_edit(const char* path, FileEdit* edit, char* reason)
{
    int error = 0;
    const Status begun = begin_file_edit(path, edit, &error, reason, INFO_REASON_SIZE);
    if (begun == Status::OpenFailed) {
        FileView probe;
        const Status read = read_view(path, &probe, reason);
        if (read == Status::NoMemory) {
            return read;
        }
        if (read != Status::OpenFailed) {
            std::snprintf(reason, INFO_REASON_SIZE, "System error : %s.", std::strerror(error));
        }
    }
    return begun;
}

// The instrument that a smpl chunk alone reads as: what a file kept for its
// loops (its sampler's own kinds too, which sfinfo does not show) holds
// when its instrument is removed, or when loops come to a file without one.
bool reads_as_neutral_instrument(const MarkerRecord& instrument)
{
    return !instrument.empty && instrument.instrument == InstrumentChunk();
}

// Every given field as asked (a removed one gone), every other one as before,
// and the sound as it was.
bool holds_fields(const FileView& before, const FileView& after, const MarkerOptions& markers, const char** field)
{
    if (after.info.format != before.info.format || after.info.channels != before.info.channels ||
        after.info.frames != before.info.frames || after.info.samplerate != before.info.samplerate) {
        *field = "";
        return false;
    }
    const double frames = static_cast<double>(after.info.frames);
    for (std::size_t i = 0; i < MARKER_FIELD_COUNT; ++i) {
        const MarkerField kind = MARKER_FIELDS[i].field;
        const char* name = MARKER_FIELDS[i].name;
        MarkerRecord back;
        const bool parsed = record_of_value(kind, after.fields.field(name), frames, after.info.channels, &back);
        MarkerRecord expected;
        if (markers.given[i]) {
            expected = markers.records[i];
        } else if (!record_of_value(kind, before.fields.field(name), frames, before.info.channels, &expected) ||
                   expected.empty) {
            // Not read before: in a shape sonatil does not write (its chunk is
            // not edited), or hidden from libsndfile until the edit, as an
            // RF64 bext behind inst is until inst goes last.
            continue;
        }
        const bool neutralInstead = kind == MarkerField::Instrument && expected.empty && reads_as_neutral_instrument(back);
        if (!parsed || !(neutralInstead || back == expected)) {
            *field = name;
            return false;
        }
    }
    return true;
}

// Each channel's largest magnitude and its first frame, from a pass over
// the samples: libsndfile's SFC_CALC_MAX_ALL_CHANNELS gives no frames, which
// the chunk holds. As libsndfile's writer measures them, the frames count
// from 0 and a later equal value does not move one.
Status measure_peaks(const char* path, std::vector<ChannelPeak>* peaks, char* reason)
{
    SF_INFO info{};
    OpenReason why;
    SoundFile file(open_for_reading(path, &info, &why));
    if (!file) {
        std::snprintf(reason, INFO_REASON_SIZE, "%s", why.text);
        return Status::OpenFailed;
    }
    constexpr sf_count_t BLOCK_FRAMES = 8192;
    const std::size_t channels = static_cast<std::size_t>(info.channels);
    std::vector<double> block(static_cast<std::size_t>(BLOCK_FRAMES) * channels);
    std::vector<double> most(channels, 0.0);
    peaks->assign(channels, ChannelPeak());
    std::uint64_t frame = 0;
    for (sf_count_t got; (got = sf_readf_double(file.get(), block.data(), BLOCK_FRAMES)) > 0;) {
        for (sf_count_t k = 0; k < got; ++k, ++frame) {
            for (std::size_t c = 0; c < channels; ++c) {
                const double magnitude = std::fabs(block[static_cast<std::size_t>(k) * channels + c]);
                if (magnitude > most[c]) {
                    most[c] = magnitude;
                    (*peaks)[c].position = frame;
                }
            }
        }
    }
    for (std::size_t c = 0; c < channels; ++c) {
        (*peaks)[c].value = static_cast<float>(most[c]);
    }
    return Status::Done;
}

// The body of the channel layout chunk (AIFF's CHAN, CAF's chan) that
// libsndfile writes for these positions, from a file of one frame it writes
// in memory (without a frame, libsndfile 1.2.0 gives an AIFF file a FORM
// size short of its chunks): empty when it writes none (it has no layout
// tag for them).
Status channel_layout(const SF_INFO& like, const std::vector<int>& positions, ChunkBytes* layout)
{
    layout->clear();
    VirtualFile memory;
    SF_VIRTUAL_IO io = virtual_file_io();
    SF_INFO info{};
    info.format = like.format;
    info.channels = like.channels;
    info.samplerate = like.samplerate;
    SoundFile file(sf_open_virtual(&io, SFM_WRITE, &info, &memory));
    if (!file) {
        return Status::Done;
    }
    if (sf_command(file.get(), SFC_SET_CHANNEL_MAP_INFO, const_cast<int*>(positions.data()),
                   static_cast<int>(positions.size() * sizeof(int))) != SF_TRUE) {
        return Status::Done;
    }
    const std::vector<double> silence(static_cast<std::size_t>(like.channels), 0.0);
    sf_writef_double(file.get(), silence.data(), 1);
    sf_close(file.release());
    if (memory.outOfMemory) {
        return Status::NoMemory;
    }
    const MemoryBytes bytes{ memory.bytes, static_cast<std::size_t>(memory.size) };
    const ByteSource source = memory_source(&bytes);
    Container container;
    if (read_container(source, &container) != Status::Done) {
        return container.fault == ContainerFault::None ? Status::NoMemory : Status::Done;
    }
    const int index = find_chunk(container, container.kind == ContainerKind::Caf ? chunk_id("chan") : chunk_id("CHAN"), 0, 0);
    if (index >= 0) {
        const Chunk& chunk = container.chunks[index];
        layout->resize(static_cast<std::size_t>(chunk.size));
        read_bytes(source, chunk_body(chunk), layout->data(), layout->size());
    }
    return Status::Done;
}

// What the chunks take from the sound; TextNotStored (*field set) where
// libsndfile would not write the field for this file.
Status sound_traits(const char* path, const FileView& before, const MarkerOptions& markers, SoundTraits* traits,
                    const char** field, char* reason)
{
    traits->format = before.info.format;
    traits->rate = before.info.samplerate;
    const MarkerRecord* peak = markers.given_record(MarkerField::Peak);
    const int subtype = before.info.format & SF_FORMAT_SUBMASK;
    if (peak != nullptr && peak->peak) {
        // libsndfile keeps a PEAK chunk in float files only, and reads it as their peaks.
        if (subtype != SF_FORMAT_FLOAT && subtype != SF_FORMAT_DOUBLE) {
            *field = "peak";
            return not_stored(before.info.format, reason);
        }
        const Status measured = measure_peaks(path, &traits->peaks, reason);
        if (measured != Status::Done) {
            return measured;
        }
    }
    const MarkerRecord* map = markers.given_record(MarkerField::ChannelMap);
    const int major = before.info.format & SF_FORMAT_TYPEMASK;
    if (map != nullptr && !map->empty && (major == SF_FORMAT_AIFF || major == SF_FORMAT_CAF)) {
        const Status made = channel_layout(before.info, map->channelMap, &traits->channelLayout);
        if (made != Status::Done) {
            return made;
        }
        if (traits->channelLayout.empty()) {
            *field = "channel_map";
            return not_stored(before.info.format, reason);
        }
    }
    return Status::Done;
}

Status store_both(const char* path, FileEdit* edit, MarkerOptions* markers, const char* const* texts, bool* textsHeld,
                  const char** field, char* problem, char* reason);

}  // namespace

bool marker_field_editable(int format, MarkerField field)
{
    return field_in_chunks(format, field, MarkerWrite::Edit);
}

Status store_marker_fields(const char* path, MarkerOptions* markers, const char** field, char* problem, char* reason)
{
    if (!markers->any()) {
        // Nothing to set still needs a sound file to set it in.
        FileView probe;
        const Status read = read_view(path, &probe, reason);
        return read == Status::OpenFailed || read == Status::NoMemory ? read : Status::Done;
    }
    FileEdit edit;
    const Status begun = begin_edit(path, &edit, reason);
    if (begun != Status::Done) {
        return begun;
    }
    const char* noTexts[METADATA_SLOT_COUNT + 1] = {};
    bool held = true;
    try {
        return store_both(path, &edit, markers, noTexts, &held, field, problem, reason);
    } catch (const std::bad_alloc&) {
        return Status::NoMemory;
    }
}

bool edits_in_one(const char* path)
{
    FileView view;
    char reason[INFO_REASON_SIZE];
    if (read_view(path, &view, reason) != Status::Done) {
        return false;
    }
    return texts_edited_in(view.info.format);
}

Status store_fields_and_texts(const char* path, MarkerOptions* markers, const char* const* texts, bool* textsHeld,
                              const char** field, char* problem, char* reason)
{
    FileEdit edit;
    const Status begun = begin_edit(path, &edit, reason);
    if (begun != Status::Done) {
        return begun;
    }
    try {
        return store_both(path, &edit, markers, texts, textsHeld, field, problem, reason);
    } catch (const std::bad_alloc&) {
        return Status::NoMemory;
    }
}

namespace {

// The checks and answers of store_marker_fields before the edit is
// planned, with what libsndfile reads of the file in *before and what the
// chunks take from the sound in *traits.
Status check_fields(const char* path, MarkerOptions* markers, FileView* before, SoundTraits* traits, const char** field,
                    char* problem, char* reason)
{
    const Status read = read_view(path, before, reason);
    if (read != Status::Done) {
        return read;
    }
    const int format = before->info.format;
    if (!check_marker_options(markers, static_cast<double>(before->info.frames), before->info.channels, field, problem) ||
        !check_chunk_fields(format, *markers, MarkerWrite::Edit, field, problem)) {
        return Status::MarkerRefused;
    }
    for (std::size_t i = 0; i < MARKER_FIELD_COUNT; ++i) {
        if (markers->given[i] && !marker_field_editable(format, MARKER_FIELDS[i].field)) {
            *field = MARKER_FIELDS[i].name;
            return not_stored(format, reason);
        }
    }
    return sound_traits(path, *before, *markers, traits, field, reason);
}

// The marker chunks as a patch of `source`, the file as the edit so far leaves it.
Status plan_marker_patch(const ByteSource& source, const MarkerOptions& markers, const SoundTraits& traits,
                         FilePatch* patch, const char** field, char* problem, char* reason)
{
    Container container;
    Status planned = read_container(source, &container);
    MarkerRefusal refusal;
    if (planned == Status::Done) {
        planned = plan_marker_chunks(&container, source, markers, MarkerWrite::Edit, traits, patch, &refusal);
    }
    if (planned == Status::MarkerRefused) {
        *field = refusal.field;
        std::snprintf(problem, PROBLEM_SIZE, "%s", refusal.problem);
        return planned;
    }
    if (planned == Status::NoMemory) {
        return planned;
    }
    if (planned != Status::Done) {
        const char* why = container.fault == ContainerFault::TooLarge ? "the fields would make it larger than its header can count"
                          : container.fault == ContainerFault::OpenEnded
                              ? "its data chunk has no size and runs to the end of the file, so no chunk can follow it"
                              : "its chunks cannot be walked safely";
        std::snprintf(reason, INFO_REASON_SIZE, "%s", why);
        return Status::NotEdited;
    }
    return Status::Done;
}

// Each change planned over the file as the changes before it leave it (the
// texts, then the marker chunks), then all carried out as one patch and read back:
// the file holds every change or none. *textsHeld false where libsndfile
// would not keep a text in this file (the rest is set).
Status store_both(const char* path, FileEdit* edit, MarkerOptions* markers, const char* const* texts, bool* textsHeld,
                  const char** field, char* problem, char* reason)
{
    *textsHeld = true;
    FileView before;
    SoundTraits traits;
    if (markers->any()) {
        const Status checked = check_fields(path, markers, &before, &traits, field, problem, reason);
        if (checked != Status::Done) {
            return checked;
        }
    } else {
        const Status read = read_view(path, &before, reason);
        if (read != Status::Done) {
            return read;
        }
    }
    SoundState textsBefore;
    OpenReason why;
    const Status read = read_sound_state(path, &textsBefore, &why);
    if (read != Status::Done) {
        std::snprintf(reason, INFO_REASON_SIZE, "%s", why.text);
        return read;
    }
    // Each text's patch by its slot, then the marker chunks' (patches[0])
    // last: RF64's inst goes after every other chunk, texts too, since
    // libsndfile reads no chunk after it.
    const ByteSource original = descriptor_source(&edit->locked.fd, static_cast<std::uint64_t>(edit->status.st_size));
    FilePatch patches[METADATA_SLOT_COUNT + 1];
    PatchedView views[METADATA_SLOT_COUNT + 1];
    const FilePatch* planned[METADATA_SLOT_COUNT + 1] = {};
    int count = 0;
    ByteSource so_far = original;
    HeapText expected[METADATA_SLOT_COUNT + 1];
    const char* wanted[METADATA_SLOT_COUNT + 1] = {};
    for (int slot = 1; slot <= METADATA_SLOT_COUNT; ++slot) {
        if (texts[slot] == nullptr) {
            continue;
        }
        const Status text = plan_metadata_string(so_far, before.info.format, slot, texts[slot], &patches[slot],
                                                 &expected[slot], reason);
        if (text == Status::Refused) {
            // libsndfile would not keep it in this file: the others go on.
            *textsHeld = false;
            continue;
        }
        if (text != Status::Done) {
            return text;
        }
        views[count] = PatchedView{ so_far, &patches[slot] };
        so_far = patched_source(&views[count]);
        planned[count++] = &patches[slot];
        wanted[slot] = expected[slot].get();
    }
    if (markers->any()) {
        const Status marked = plan_marker_patch(so_far, *markers, traits, &patches[0], field, problem, reason);
        if (marked != Status::Done) {
            return marked;
        }
        views[count] = PatchedView{ so_far, &patches[0] };
        so_far = patched_source(&views[count]);
        planned[count++] = &patches[0];
    }
    FilePatch flat;
    const Status flattened = flatten_patches(original, planned, count, so_far, &flat);
    if (flattened != Status::Done) {
        if (flattened == Status::Refused) {
            std::snprintf(reason, INFO_REASON_SIZE, "System error : %s.", std::strerror(EIO));
            return Status::OpenFailed;
        }
        return flattened;
    }
    const Status applied = apply_file_patch(edit, flat, reason, INFO_REASON_SIZE);
    if (applied != Status::Done) {
        return applied;
    }
    // Accepted is not stored: what libsndfile reads back from the file itself.
    FileView after;
    SoundState textsAfter;
    char ignored[INFO_REASON_SIZE];
    const Status reread = read_view(path, &after, ignored);
    const Status rereadTexts = reread == Status::Done ? read_sound_state(path, &textsAfter, &why) : reread;
    const bool fieldsHeld = reread == Status::Done && holds_fields(before, after, *markers, field);
    const bool textsAsGiven = rereadTexts == Status::Done && texts_as_expected(textsBefore, textsAfter, wanted);
    if (!fieldsHeld || !textsAsGiven) {
        const Status back = put_file_back(edit, reason, INFO_REASON_SIZE);
        if (back != Status::Done) {
            return back;
        }
        if (reread == Status::NoMemory || rereadTexts == Status::NoMemory) {
            return Status::NoMemory;
        }
        if (!fieldsHeld) {
            return not_stored(before.info.format, reason);
        }
        if (rereadTexts != Status::Done) {
            std::snprintf(reason, INFO_REASON_SIZE, "%s", why.text);
            return Status::OpenFailed;
        }
        std::snprintf(reason, INFO_REASON_SIZE, "libsndfile would not read its texts back as given");
        return Status::NotEdited;
    }
    // The chunks walk as before: a check libsndfile's reading alone would not make.
    Container edited;
    const Status rewalked = read_container(descriptor_source(&edit->locked.fd, flat.newSize), &edited);
    if (rewalked != Status::Done) {
        const Status back = put_file_back(edit, reason, INFO_REASON_SIZE);
        if (back != Status::Done) {
            return back;
        }
        if (rewalked == Status::NoMemory) {
            return rewalked;
        }
        std::snprintf(reason, INFO_REASON_SIZE, "its chunks cannot be walked safely");
        return Status::NotEdited;
    }
    return commit_file_edit(edit, reason, INFO_REASON_SIZE);
}

}  // namespace
