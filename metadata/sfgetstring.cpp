// sfgetstring(fileName [, key]): all metadata texts of a file, or the text of one key.

#include "gateway/arguments.h"
#include "gateway/command_table.h"
#include "metadata/metadata_keys.h"
#include "metadata/string_lists.h"

namespace {

// Both texts: type, then size; a text the host cannot hand over counts as a wrong size.
constexpr TextRules TEXT_RULES = { TextChecks::TypeThenSize, WhenUnreachable::HostRecord,
                                   WhenNotHandedOver::WrongSize };

void report_open_failure(const char* command, const char* fileName, const OpenReason& reason)
{
    Scierror(999, gettext("%s: could not open file %s : %s"), command, fileName, reason.text);
}

void sfgetstring_all(const char* command)
{
    NarrowFileName fileName = fetch_narrow_file_name(command, 1, TEXT_RULES);
    if (!fileName) {
        return;
    }
    TextList values;
    OpenReason reason;
    const Status read = read_all_metadata(fileName.get(), &values, &reason);
    if (read == Status::OpenFailed) {
        report_open_failure(command, fileName.get(), reason);
        return;
    }
    fileName.reset();
    if (read != Status::Done) {
        report_no_memory(command);
        return;
    }

    if (*getNbOutputArgument(pvApiCtx) == 2) {
        if (all_texts_empty(values)) {
            if (output_text(command, 1, nullptr) && output_text(command, 2, nullptr)) {
                hand_outputs_back();
            }
            return;
        }
        TextList names;
        if (metadata_key_names(&names) != Status::Done) {
            report_no_memory(command);
            return;
        }
        // Row r of both columns belongs to slot r.
        if (output_text_column(1, names) && output_text_column(2, values)) {
            hand_outputs_back();
        }
        return;
    }

    if (output_text_column(1, values)) {
        hand_outputs_back();
    }
}

void sfgetstring_by_key(const char* command)
{
    NarrowFileName fileName = fetch_narrow_file_name(command, 1, TEXT_RULES);
    if (!fileName) {
        return;
    }
    HostText key = fetch_text(command, 2, TEXT_RULES);
    if (!key) {
        return;
    }
    // A text that is no key is no error: the file is still opened, and no text comes back.
    HeapText value;
    OpenReason reason;
    const Status read = read_metadata_string(fileName.get(), metadata_key_to_slot(key.get()), &value, &reason);
    if (read == Status::OpenFailed) {
        report_open_failure(command, fileName.get(), reason);
        return;
    }
    if (read == Status::NoMemory) {
        report_no_memory(command);
        return;
    }

    bool made = false;
    if (*getNbOutputArgument(pvApiCtx) == 2) {
        made = output_text(command, 1, value ? key.get() : nullptr) && output_text(command, 2, value.get());
    } else {
        made = output_text(command, 1, value.get());
    }
    if (made) {
        hand_outputs_back();
    }
}

}  // namespace

extern "C" int sci_sfgetstring(char* commandName, int /*nameLength*/)
{
    if (!checkInputArgument(pvApiCtx, 1, 2) || !checkOutputArgument(pvApiCtx, 1, 2)) {
        return 0;
    }
    if (*getNbInputArgument(pvApiCtx) == 2) {
        sfgetstring_by_key(commandName);
    } else {
        sfgetstring_all(commandName);
    }
    return 0;
}
