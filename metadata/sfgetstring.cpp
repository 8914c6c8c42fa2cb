// sfgetstring(fileName [, key]): all metadata texts of a file, or the text of one key.

#include "gateway/command_table.h"
#include "gateway/host_text.h"
#include "metadata/metadata_keys.h"
#include "metadata/string_lists.h"

namespace {

constexpr const char* WRONG_TYPE = "%s: Wrong type for input argument #%d: A string expected.\n";
constexpr const char* WRONG_SIZE = "%s: Wrong size for input argument #%d: A string expected.\n";
constexpr const char* OPEN_FAILED = "%s: could not open file %s : %s";
constexpr const char* NO_MEMORY = "%s: No more memory.\n";

// The input as one narrow text, or null after the failure has been reported.
char* get_string_argument(char* commandName, int position)
{
    int* variable = nullptr;
    SciErr record = getVarAddressFromPosition(pvApiCtx, position, &variable);
    if (record.iErr != 0) {
        printError(&record, 0);
        return nullptr;
    }
    if (!isStringType(pvApiCtx, variable)) {
        Scierror(999, gettext(WRONG_TYPE), commandName, position);
        return nullptr;
    }
    if (!isScalar(pvApiCtx, variable)) {
        Scierror(999, gettext(WRONG_SIZE), commandName, position);
        return nullptr;
    }
    char* text = nullptr;
    if (getAllocatedSingleString(pvApiCtx, variable, &text) != 0) {
        Scierror(999, gettext(WRONG_SIZE), commandName, position);
        return nullptr;
    }
    return text;
}

// Output k: the text, or an empty matrix for none. False after reporting
// that the host could not make it; nothing can be handed back then.
bool create_text_output(char* commandName, int k, const char* text)
{
    const int position = *getNbInputArgument(pvApiCtx) + k;
    const int refused = text != nullptr ? createSingleString(pvApiCtx, position, text)
                                        : createEmptyMatrix(pvApiCtx, position);
    if (refused != 0) {
        Scierror(999, gettext(NO_MEMORY), commandName);
        return false;
    }
    *assignOutputVariable(pvApiCtx, k) = position;
    return true;
}

// Output k: a column of the list's texts. False after showing the host's refusal.
bool create_column_output(int k, const StringList& list)
{
    const int position = *getNbInputArgument(pvApiCtx) + k;
    SciErr record = createMatrixOfString(pvApiCtx, position, list.count, 1, list.entries);
    if (record.iErr != 0) {
        printError(&record, 0);
        return false;
    }
    *assignOutputVariable(pvApiCtx, k) = position;
    return true;
}

int sfgetstring_all(char* commandName)
{
    HostText fileName(get_string_argument(commandName, 1));
    if (fileName.get() == nullptr) {
        return 0;
    }
    int count = 0;
    OpenReason reason;
    char** entries = read_all_metadata(fileName.get(), &count, &reason);
    StringList values(entries, count);
    if (count == -1) {
        Scierror(999, gettext(OPEN_FAILED), commandName, fileName.get(), reason.text);
        return 0;
    }
    fileName.reset();
    if (count == 0) {
        Scierror(999, gettext(NO_MEMORY), commandName);
        return 0;
    }

    if (*getNbOutputArgument(pvApiCtx) == 2) {
        if (all_strings_empty(values.entries, values.count)) {
            if (create_text_output(commandName, 1, nullptr) && create_text_output(commandName, 2, nullptr)) {
                returnArguments(pvApiCtx);
            }
            return 0;
        }
        int nameCount = 0;
        char** nameEntries = metadata_key_names(&nameCount);
        StringList names(nameEntries, nameCount);
        if (names.entries == nullptr) {
            Scierror(999, gettext(NO_MEMORY), commandName);
            return 0;
        }
        // Row r of both columns belongs to slot r.
        if (create_column_output(1, names) && create_column_output(2, values)) {
            returnArguments(pvApiCtx);
        }
        return 0;
    }

    if (create_column_output(1, values)) {
        returnArguments(pvApiCtx);
    }
    return 0;
}

int sfgetstring_by_key(char* commandName)
{
    HostText fileName(get_string_argument(commandName, 1));
    if (fileName.get() == nullptr) {
        return 0;
    }
    HostText key(get_string_argument(commandName, 2));
    if (key.get() == nullptr) {
        return 0;
    }
    // A text that is no key is no error: the file is still opened, and no text comes back.
    const int slot = metadata_key_to_slot(key.get());
    int status = READ_FOUND;
    OpenReason reason;
    HeapText value(read_metadata_string(fileName.get(), slot, &status, &reason));
    if (status == READ_OPEN_FAILED) {
        Scierror(999, gettext(OPEN_FAILED), commandName, fileName.get(), reason.text);
        return 0;
    }
    if (status == READ_NO_MEMORY) {
        Scierror(999, gettext(NO_MEMORY), commandName);
        return 0;
    }

    bool created = false;
    if (*getNbOutputArgument(pvApiCtx) == 2) {
        created = create_text_output(commandName, 1, value ? key.get() : nullptr) &&
                  create_text_output(commandName, 2, value.get());
    } else {
        created = create_text_output(commandName, 1, value.get());
    }
    if (created) {
        returnArguments(pvApiCtx);
    }
    return 0;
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
