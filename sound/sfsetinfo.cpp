// sfsetinfo(fileName, options): sets the marker fields (cues, loops,
// instrument, broadcast, cart, channel_map, peak) and the metadata texts of an existing file,
// where it stands; [] removes a field. Returns %t when the file afterwards
// holds every field as given.

#include "gateway/arguments.h"
#include "gateway/command_table.h"
#include "metadata/metadata_keys.h"
#include "metadata/string_store.h"
#include "sound/info_store.h"

namespace {

constexpr TextRules TEXT_RULES = { TextChecks::TypeThenHost, WhenUnreachable::HostRecord,
                                   WhenNotHandedOver::WrongSize };
constexpr int OPTIONS_POSITION = 2;

// The fields of argument 2: texts by slot, markers by MARKER_FIELDS.
struct InfoArgument {
    MarkerOptions markers;
    // Indexed by the slot number itself: the extra element leaves index 0 unused, since
    // fetch_field takes only slots above 0 for metadata keys. A null entry means the field was not
    // given, and the store loop passes over it.
    HostText texts[METADATA_SLOT_COUNT + 1];
};

// One field of argument 2: a metadata key or a marker field.
bool fetch_field(const char* command, int* address, int field, InfoArgument* argument)
{
    HeapText name = fetch_field_name(command, address, field);
    if (!name) {
        return false;
    }
    // Metadata keys are looked up first, marker fields second; a name that neither table knows
    // ends the command before the file is touched.
    const int slot = metadata_key_to_slot(name.get());
    if (slot > 0) {
        argument->texts[slot] = fetch_field_text(command, OPTIONS_POSITION, address, field, name.get());
        return argument->texts[slot] != nullptr;
    }
    const MarkerFieldRow* marker = marker_field_of_name(name.get());
    if (marker == nullptr) {
        Scierror(999, gettext("%s: Wrong value for input argument #%d: Unknown field %s.\n"), command,
                 OPTIONS_POSITION, name.get());
        return false;
    }
    // The row's distance from the start of MARKER_FIELDS is its index, and `given` and `values`
    // run parallel to that table. The pointer must therefore be one into the table, not one to a
    // copy of the row.
    const std::size_t index = static_cast<std::size_t>(marker - MARKER_FIELDS);
    // Set before the value is fetched, so that [] also counts as given. When the fetch fails the
    // command ends, and the flag is not used.
    argument->markers.given[index] = true;
    return fetch_field_value(command, OPTIONS_POSITION, address, field, name.get(), &argument->markers.values[index]);
}

// Every failure of the edit, in one place; false when one was reported.
// TextNotStored is a marker field's (a text the file would not keep makes
// the answer %f).
bool report(const char* command, const char* fileName, Status status, const char* field, const char* problem,
            const char* reason)
{
    switch (status) {
    case Status::MarkerRefused:
        Scierror(999, gettext("%s: Wrong value for input argument #%d: Field %s: %s.\n"), command, OPTIONS_POSITION,
                 field, problem);
        return false;
    case Status::OpenFailed:
        Scierror(999, gettext("%s: could not open file %s : %s"), command, fileName, reason);
        return false;
    case Status::NotEdited:
        Scierror(999, gettext("%s: %s: %s; the file is unchanged."), command, fileName, reason);
        return false;
    case Status::TextNotStored:
        Scierror(999, gettext("%s: Wrong value for input argument #%d: Field %s: libsndfile would not store it in %s.\n"),
                 command, OPTIONS_POSITION, field, reason);
        return false;
    case Status::NoMemory:
        report_no_memory(command);
        return false;
    default:
        return true;
    }
}

}  // namespace

extern "C" int sci_sfsetinfo(char* commandName, int /*nameLength*/)
{
    if (!checkInputArgument(pvApiCtx, 2, 2) || !checkOutputArgument(pvApiCtx, 0, 1)) {
        return 0;
    }
    NarrowFileName fileName = fetch_narrow_file_name(commandName, 1, TEXT_RULES);
    if (!fileName) {
        return 0;
    }
    InfoArgument argument;
    if (!fetch_each_field(commandName, OPTIONS_POSITION, [&](int* address, int field) {
            return fetch_field(commandName, address, field, &argument);
        })) {
        return 0;
    }

    bool held = true;
    const char* field = "";
    char problem[PROBLEM_SIZE] = "";
    char reason[INFO_REASON_SIZE] = "";
    int textCount = 0;
    const char* texts[METADATA_SLOT_COUNT + 1] = {};
    for (const MetadataKeyRow& row : METADATA_KEYS) {
        texts[row.slot] = argument.texts[row.slot].get();
        textCount += texts[row.slot] != nullptr ? 1 : 0;
    }
    const int parts = textCount + (argument.markers.any() ? 1 : 0);
    // Several changes go in one edit, so that the file holds all or none;
    // formats whose texts that edit does not reach keep no marker field,
    // and libsndfile answers for their texts with nothing written.
    if (parts > 1 && edits_in_one(fileName.get())) {
        const Status stored =
            store_fields_and_texts(fileName.get(), &argument.markers, texts, &held, &field, problem, reason);
        if (!report(commandName, fileName.get(), stored, field, problem, reason)) {
            return 0;
        }
    } else {
        // With nothing to set, the call still checks there is a sound file.
        if (argument.markers.any() || textCount == 0) {
            const Status stored = store_marker_fields(fileName.get(), &argument.markers, &field, problem, reason);
            if (!report(commandName, fileName.get(), stored, field, problem, reason)) {
                return 0;
            }
        }
        for (const MetadataKeyRow& row : METADATA_KEYS) {
            if (!texts[row.slot]) {
                continue;
            }
            char textReason[STORE_REASON_SIZE] = "";
            const Status stored = store_metadata_string(fileName.get(), row.slot, texts[row.slot], textReason);
            if (!report(commandName, fileName.get(), stored, row.key, "", textReason)) {
                return 0;
            }
            held = held && stored == Status::Done;
        }
    }

    if (output_boolean(commandName, 1, held)) {
        hand_outputs_back();
    }
    return 0;
}
