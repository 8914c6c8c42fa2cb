#include "sound/info_store.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "chunks/container.h"
#include "files/file_edit.h"
#include "formats/format_names.h"
#include "base/owned.h"
#include "sndfile/open_for_reading.h"
#include "sndfile/sound_file.h"
#include "sound/file_markers.h"
#include "sound/marker_chunks.h"

namespace {

// The fields the RIFF chunk edit writes; the channel mask and the PEAK chunk
// stay libsndfile's, as the samples' writer made them.
bool edited_in_chunks(MarkerField field)
{
    return field != MarkerField::ChannelMap && field != MarkerField::Peak;
}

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

// Every given field as asked (a removed one gone), and the sound as it was.
bool holds_fields(const FileView& before, const FileView& after, const MarkerOptions& markers, const char** field)
{
    if (after.info.format != before.info.format || after.info.channels != before.info.channels ||
        after.info.frames != before.info.frames || after.info.samplerate != before.info.samplerate) {
        *field = "";
        return false;
    }
    for (std::size_t i = 0; i < MARKER_FIELD_COUNT; ++i) {
        if (!markers.given[i]) {
            continue;
        }
        MarkerRecord back;
        const InfoValue& value = after.fields.field(MARKER_FIELDS[i].name);
        const bool parsed = record_of_value(MARKER_FIELDS[i].field, value, static_cast<double>(after.info.frames),
                                            after.info.channels, &back);
        // An smpl chunk kept for its loops reads as a neutral instrument.
        const bool neutral = MARKER_FIELDS[i].field == MarkerField::Instrument && markers.records[i].empty &&
                             after.fields.field("loops").kind != InfoValue::Kind::Empty;
        if (!neutral && (!parsed || !(back == markers.records[i]))) {
            *field = MARKER_FIELDS[i].name;
            return false;
        }
    }
    return true;
}

}  // namespace

bool marker_field_editable(int format, MarkerField field)
{
    return markers_in_chunks(format) && edited_in_chunks(field);
}

Status store_marker_fields(const char* path, MarkerOptions* markers, const char** field, char* problem, char* reason)
{
    FileEdit edit;
    int error = 0;
    const Status begun = begin_file_edit(path, &edit, &error, reason, INFO_REASON_SIZE);
    if (begun == Status::OpenFailed) {
        // The read-only open says what a name that is no regular file is,
        // or why it cannot be read, as every other command says it.
        FileView probe;
        const Status read = read_view(path, &probe, reason);
        if (read == Status::NoMemory) {
            return read;
        }
        if (read != Status::OpenFailed) {
            std::snprintf(reason, INFO_REASON_SIZE, "System error : %s.", std::strerror(error));
        }
        return begun;
    }
    if (begun != Status::Done) {
        return begun;
    }
    FileView before;
    const Status read = read_view(path, &before, reason);
    if (read != Status::Done) {
        return read;
    }
    if (!check_marker_options(markers, static_cast<double>(before.info.frames), before.info.channels, field, problem)) {
        return Status::MarkerRefused;
    }
    for (std::size_t i = 0; i < MARKER_FIELD_COUNT; ++i) {
        if (markers->given[i] && !marker_field_editable(before.info.format, MARKER_FIELDS[i].field)) {
            *field = MARKER_FIELDS[i].name;
            return not_stored(before.info.format, reason);
        }
    }
    const ByteSource source = descriptor_source(&edit.locked.fd, static_cast<std::uint64_t>(edit.status.st_size));
    Container container;
    Status planned = read_container(source, &container);
    FilePatch patch;
    if (planned == Status::Done) {
        planned = plan_marker_chunks(&container, source, *markers, before.info.samplerate, &patch);
    }
    if (planned == Status::NoMemory) {
        return planned;
    }
    if (planned != Status::Done) {
        std::snprintf(reason, INFO_REASON_SIZE, "%s",
                      container.fault == ContainerFault::TooLarge ? "the fields would make it larger than its header can count"
                                                                  : "its chunks cannot be walked safely");
        return Status::NotEdited;
    }
    const Status applied = apply_file_patch(&edit, patch, reason, INFO_REASON_SIZE);
    if (applied != Status::Done) {
        return applied;
    }
    // Accepted is not stored: what libsndfile reads back from the file itself.
    FileView after;
    char ignored[INFO_REASON_SIZE];
    const Status reread = read_view(path, &after, ignored);
    if (reread != Status::Done || !holds_fields(before, after, *markers, field)) {
        const Status back = put_file_back(&edit, reason, INFO_REASON_SIZE);
        if (back != Status::Done) {
            return back;
        }
        return reread == Status::NoMemory ? Status::NoMemory : not_stored(before.info.format, reason);
    }
    return commit_file_edit(&edit, reason, INFO_REASON_SIZE);
}
