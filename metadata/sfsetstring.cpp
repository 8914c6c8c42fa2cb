// sfsetstring(fileName, key, text): sets one metadata text of an existing file.

#include "gateway/arguments.h"
#include "gateway/command_table.h"
#include "metadata/metadata_keys.h"
#include "metadata/string_store.h"

namespace {

// Type first; the host's fetch refuses any text but a single one, which
// counts as a wrong size.
constexpr TextRules TEXT_RULES = { TextChecks::TypeThenHost, WhenUnreachable::HostRecord,
                                   WhenNotHandedOver::WrongSize };

// The result of a call whose input could not be fetched: the code of the
// host's record that was shown, or -1 after a report of our own.
int fetch_failure(int hostError)
{
    return hostError != 0 ? hostError : -1;
}

}  // namespace

// Returns the non-zero fetch status of an input that could not be fetched, else 0.
extern "C" int sci_sfsetstring(char* commandName, int /*nameLength*/)
{
    if (!checkInputArgument(pvApiCtx, 3, 3) || !checkOutputArgument(pvApiCtx, 0, 1)) {
        return 0;
    }
    int hostError = 0;
    NarrowFileName fileName = fetch_narrow_file_name(commandName, 1, TEXT_RULES, &hostError);
    if (!fileName) {
        return fetch_failure(hostError);
    }
    HostText key = fetch_text(commandName, 2, TEXT_RULES, &hostError);
    if (!key) {
        return fetch_failure(hostError);
    }
    // The key is judged before the text is fetched.
    if (!is_metadata_key(key.get())) {
        key.reset();
        fileName.reset();
        Scierror(999, gettext("%s: Wrong value for input argument #%d: A string expected.\n"), commandName, 2);
        return 0;
    }
    HostText text = fetch_text(commandName, 3, TEXT_RULES, &hostError);
    if (!text) {
        return fetch_failure(hostError);
    }

    char reason[STORE_REASON_SIZE] = "";
    const Status stored = store_metadata_string(fileName.get(), metadata_key_to_slot(key.get()), text.get(), reason);
    if (stored == Status::OpenFailed) {
        Scierror(999, gettext("%s: could not open file %s : %s"), commandName, fileName.get(), reason);
        return 0;
    }
    if (stored == Status::NotEdited) {
        Scierror(999, gettext("%s: %s: %s; the file is unchanged."), commandName, fileName.get(), reason);
        return 0;
    }
    if (stored == Status::NoMemory) {
        report_no_memory(commandName);
        return 0;
    }

    // Made whenever the command gets this far, also for a call that asked for no output.
    if (output_boolean(commandName, 1, stored == Status::Done)) {
        hand_outputs_back();
    }
    return 0;
}
