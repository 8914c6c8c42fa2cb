/*
 * Recognises, reads and builds the mlist that stands for a sound file handle in Scilab. An input
 * is classified by check_for_handle from its type text; fetch_handle_id then reads the number, and
 * a shape it cannot read ends in the closed-handle report. output_handle builds the same layout in
 * the other direction. All of it works on the current call through pvApiCtx, which must be set
 * first.
 */
#include "gateway/handle_argument.h"

#include <cstring>
#include <iterator>

#include "gateway/arguments.h"

namespace {

// Null for a missing argument or a failed lookup. No host record is shown here, because
// fetch_handle_id reports the null itself.
int* address_of(int position)
{
    if (position > *getNbInputArgument(pvApiCtx)) {
        return nullptr;
    }
    int* address = nullptr;
    SciErr record = getVarAddressFromPosition(pvApiCtx, position, &address);
    return record.iErr == 0 ? address : nullptr;
}

// The mlist's type: the first text of its first item.
bool is_handle_list(int* address)
{
    int type = 0;
    SciErr record = getVarType(pvApiCtx, address, &type);
    if (record.iErr != 0 || type != sci_mlist) {
        return false;
    }
    int* names = nullptr;
    record = getListItemAddress(pvApiCtx, address, 1, &names);
    if (record.iErr != 0 || isStringType(pvApiCtx, names) == 0) {
        return false;
    }
    int rows = 0;
    int columns = 0;
    char** texts = nullptr;
    if (getAllocatedMatrixOfString(pvApiCtx, names, &rows, &columns, &texts) != 0) {
        return false;
    }
    // An empty string matrix has no texts[0], so the product is tested first. The result is kept
    // in a variable because the texts are released before the return.
    const bool handle = rows * columns > 0 && std::strcmp(texts[0], HANDLE_FIELDS[0]) == 0;
    freeAllocatedMatrixOfString(rows, columns, texts);
    return handle;
}

}  // namespace

HandleCheck check_for_handle(int position)
{
    // An argument the user left out counts as Other, without an error.
    if (position > *getNbInputArgument(pvApiCtx)) {
        return HandleCheck::Other;
    }
    int* address = nullptr;
    SciErr record = getVarAddressFromPosition(pvApiCtx, position, &address);
    if (record.iErr != 0) {
        printError(&record, 0);
        return HandleCheck::Unreachable;
    }
    return is_handle_list(address) ? HandleCheck::Handle : HandleCheck::Other;
}

void report_closed_handle(const char* command, int position)
{
    Scierror(999, gettext("%s: Wrong value for input argument #%d: The sound file handle is closed.\n"), command,
             position);
}

bool fetch_handle_id(const char* command, int position, double* id)
{
    int* address = address_of(position);
    int* item = nullptr;
    int items = 0;
    // Each test relies on the one before it, and || stops at the first failure: a list holding
    // only its type row has 1 item, 1 < 2, so item 2 is never asked for.
    if (address == nullptr || getListItemNumber(pvApiCtx, address, &items).iErr != 0 || items < HANDLE_ID_ITEM ||
        getListItemAddress(pvApiCtx, address, HANDLE_ID_ITEM, &item).iErr != 0 ||
        isDoubleType(pvApiCtx, item) == 0 || isScalar(pvApiCtx, item) == 0 ||
        getScalarDouble(pvApiCtx, item, id) != 0) {
        report_closed_handle(command, position);
        return false;
    }
    return true;
}

bool output_handle(const char* command, int k, double id, const char* path, const char* mode)
{
    const int position = output_position(k);
    int* list = nullptr;
    // Four items: the row of names, then id, path and mode. Each later step runs only while iErr
    // is 0, so the first failure is kept.
    SciErr record = createMList(pvApiCtx, position, static_cast<int>(std::size(HANDLE_FIELDS)), &list);
    if (record.iErr == 0) {
        record = createMatrixOfStringInList(pvApiCtx, position, list, 1, 1, static_cast<int>(std::size(HANDLE_FIELDS)),
                                            HANDLE_FIELDS);
    }
    if (record.iErr == 0) {
        record = createMatrixOfDoubleInList(pvApiCtx, position, list, HANDLE_ID_ITEM, 1, 1, &id);
    }
    if (record.iErr == 0) {
        record = createMatrixOfStringInList(pvApiCtx, position, list, HANDLE_PATH_ITEM, 1, 1, &path);
    }
    if (record.iErr == 0) {
        record = createMatrixOfStringInList(pvApiCtx, position, list, HANDLE_MODE_ITEM, 1, 1, &mode);
    }
    if (record.iErr != 0) {
        report_no_memory(command);
        return false;
    }
    assign_output(k);
    return true;
}
