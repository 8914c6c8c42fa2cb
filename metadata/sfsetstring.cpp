// sfsetstring(fileName, key, text): sets one metadata text of an existing file.

#include "gateway/command_table.h"
#include "gateway/host_text.h"
#include "metadata/metadata_keys.h"
#include "metadata/string_store.h"

namespace {

constexpr int FETCH_DONE = 0;
constexpr int FETCH_REPORTED = -1;  // not one single text; the error has been reported

// The input as one narrow text, or null with a non-zero status: FETCH_REPORTED,
// or the code of the host's error record, which has been shown. The size test
// is the host's: it refuses any text matrix but a single text.
char* get_string_argument_status(char* commandName, int position, int* status)
{
    int* variable = nullptr;
    SciErr record = getVarAddressFromPosition(pvApiCtx, position, &variable);
    if (record.iErr != 0) {
        printError(&record, 0);
        *status = record.iErr;
        return nullptr;
    }
    if (!isStringType(pvApiCtx, variable)) {
        Scierror(999, gettext("%s: Wrong type for input argument #%d: A string expected.\n"), commandName, position);
        *status = FETCH_REPORTED;
        return nullptr;
    }
    char* text = nullptr;
    if (getAllocatedSingleString(pvApiCtx, variable, &text) != 0) {
        Scierror(999, gettext("%s: Wrong size for input argument #%d: A string expected.\n"), commandName, position);
        *status = FETCH_REPORTED;
        return nullptr;
    }
    *status = FETCH_DONE;
    return text;
}

}  // namespace

// Returns the non-zero fetch status of an input that could not be fetched, else 0.
extern "C" int sci_sfsetstring(char* commandName, int /*nameLength*/)
{
    if (!checkInputArgument(pvApiCtx, 3, 3) || !checkOutputArgument(pvApiCtx, 0, 1)) {
        return 0;
    }
    int status = FETCH_DONE;
    HostText fileName(get_string_argument_status(commandName, 1, &status));
    if (status != FETCH_DONE) {
        return status;
    }
    HostText key(get_string_argument_status(commandName, 2, &status));
    if (status != FETCH_DONE) {
        return status;
    }
    // The key is judged before the text is fetched.
    if (!is_metadata_key(key.get())) {
        key.reset();
        fileName.reset();
        Scierror(999, gettext("%s: Wrong value for input argument #%d: A string expected.\n"), commandName, 2);
        return 0;
    }
    HostText text(get_string_argument_status(commandName, 3, &status));
    if (status != FETCH_DONE) {
        return status;
    }

    char reason[STORE_REASON_SIZE] = "";
    const int stored = store_metadata_string(fileName.get(), metadata_key_to_slot(key.get()), text.get(), reason);
    if (stored == STORE_OPEN_FAILED) {
        Scierror(999, gettext("%s: could not open file %s : %s"), commandName, fileName.get(), reason);
        return 0;
    }
    if (stored == STORE_NO_MEMORY) {
        Scierror(999, gettext("%s: No more memory.\n"), commandName);
        return 0;
    }

    // Made whenever the command gets this far, also for a call that asked for no output.
    const int position = *getNbInputArgument(pvApiCtx) + 1;
    if (createScalarBoolean(pvApiCtx, position, stored == STORE_DONE) != 0) {
        Scierror(999, gettext("%s: No more memory.\n"), commandName);
        return 0;
    }
    *assignOutputVariable(pvApiCtx, 1) = position;
    returnArguments(pvApiCtx);
    return 0;
}
