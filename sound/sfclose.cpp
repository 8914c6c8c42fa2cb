// sfclose(h), sfclose("all"): closes a sound file handle, or every one, as
// mclose does for files. A file written through the handle is complete once
// it returns; a handle closed once is closed for good, and so is every copy
// of it.

#include <cstring>

#include "gateway/arguments.h"
#include "gateway/command_table.h"
#include "gateway/handle_argument.h"
#include "sound/handle_table.h"
#include "sound/sfopen.h"

namespace {

constexpr const char* EVERY_HANDLE = "all";

constexpr TextRules TEXT_RULES = { TextChecks::TypeThenSize, WhenUnreachable::HostRecord,
                                   WhenNotHandedOver::NoMemory };

// MarkerRefused and NotEdited mean that the samples are in the file and only some fields are not,
// so those messages state how many frames the file keeps. Any other status is reported as a file
// that could not be written.
void report_close_failure(const char* command, Status status, const char* path, sf_count_t frames,
                          const Reason& reason)
{
    if (status != Status::MarkerRefused && status != Status::NotEdited) {
        Scierror(999, gettext("%s: Couldn't write file %s: %s\n"), command, path, reason.text);
        return;
    }
    // The reason names the fields; the frames were written all the same.
    const std::size_t length = std::strlen(reason.text);
    // The reason is printed inside a longer sentence, so its final full stop is left off through
    // the "%.*s" precision: a reason of 15 characters ending in "." shows 14, and an empty one
    // shows 0.
    const int shown = static_cast<int>(length > 0 && reason.text[length - 1] == '.' ? length - 1 : length);
    // The pronoun depends on the reason's wording: a text that starts with "Fields " is taken as
    // plural. Changing how those reasons begin changes the grammar here.
    const char* them = std::strncmp(reason.text, "Fields ", 7) == 0 ? "them" : "it";
    const long long kept = static_cast<long long>(frames);
    if (status == Status::NotEdited) {
        Scierror(999, gettext("%s: %.*s: %s no longer names the file written, which keeps its %lld frames without %s.\n"),
                 command, shown, reason.text, path, kept, them);
    } else {
        Scierror(999, gettext("%s: %.*s; %s keeps its %lld frames without %s.\n"), command, shown, reason.text, path,
                 kept, them);
    }
}

}  // namespace

extern "C" int sci_sfclose(char* commandName, int /*nameLength*/)
{
    if (!checkOutputArgument(pvApiCtx, 1, 1) || !checkInputArgument(pvApiCtx, 1, 1)) {
        return 0;
    }
    Reason reason;
    const HandleCheck given = check_for_handle(1);
    if (given == HandleCheck::Unreachable) {
        return 0;
    }
    if (given == HandleCheck::Handle) {
        double id = 0;
        if (!fetch_handle_id(commandName, 1, &id)) {
            return 0;
        }
        Stream* stream = find_handle(id);
        if (stream == nullptr) {
            report_closed_handle(commandName, 1);
            return 0;
        }
        // Path and frame count are copied out before close_handle, because the failure message
        // needs them once the handle is gone. The array starts zeroed and strncpy fills at most
        // 4095 bytes, so the text stays terminated; a longer path is shown cut.
        char path[4096] = "";
        std::strncpy(path, stream_state(*stream).path, sizeof path - 1);
        const sf_count_t frames = stream_state(*stream).info.frames;
        const Status closed = close_handle(id, &reason);
        if (closed != Status::Done) {
            report_close_failure(commandName, closed, path, frames, reason);
            return 0;
        }
    } else {
        int* address = nullptr;
        SciErr record = getVarAddressFromPosition(pvApiCtx, 1, &address);
        if (record.iErr != 0) {
            printError(&record, 0);
            return 0;
        }
        // The type is tested before fetch_text so that the message can name both accepted forms, a
        // handle or the word.
        if (isStringType(pvApiCtx, address) == 0) {
            Scierror(999, gettext("%s: Wrong type for input argument #%d: A sound file handle or \"%s\" expected.\n"),
                     commandName, 1, EVERY_HANDLE);
            return 0;
        }
        HostText word = fetch_text(commandName, 1, TEXT_RULES);
        if (!word) {
            return 0;
        }
        // The match is exact and case-sensitive: "ALL" is refused.
        if (std::strcmp(word.get(), EVERY_HANDLE) != 0) {
            Scierror(999, gettext("%s: Wrong value for input argument #%d: A sound file handle or \"%s\" expected.\n"),
                     commandName, 1, EVERY_HANDLE);
            return 0;
        }
        // Both are filled by close_every_handle for the message, since no single handle was named
        // here.
        const char* failed = nullptr;
        sf_count_t frames = 0;
        const Status closed = close_every_handle(&reason, &failed, &frames);
        if (closed != Status::Done) {
            report_close_failure(commandName, closed, failed, frames, reason);
            return 0;
        }
    }
    *assignOutputVariable(pvApiCtx, 1) = 0;
    // Reached only when the close succeeded. The 0 just assigned tells Scilab that the call
    // returns no value.
    hand_outputs_back();
    return 0;
}
