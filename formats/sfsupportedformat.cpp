// sfsupportedformat(): libsndfile's simple formats, described and named.

#include <sndfile.h>

#include <cstring>

#include "formats/format_names.h"
#include "gateway/arguments.h"
#include "gateway/command_table.h"

// Builds one column of descriptions and, when the caller asks for a second output, a matching
// column of format names. Row i of both comes from the same libsndfile record, so the columns stay
// parallel. Outputs are handed back only once each requested column exists.
extern "C" int sci_sfsupportedformat(char* commandName, int /*nameLength*/)
{
    if (!checkOutputArgument(pvApiCtx, 1, 2) || !checkInputArgument(pvApiCtx, 0, 0)) {
        return 0;
    }
    const bool withFormatNames = *getNbOutputArgument(pvApiCtx) == 2;

    int count = 0;
    sf_command(nullptr, SFC_GET_SIMPLE_FORMAT_COUNT, &count, sizeof count);
    if (count < 0) {
        count = 0;
    }

    TextList descriptions;
    TextList formatNames;
    bool enoughMemory = descriptions.allocate(count) && (!withFormatNames || formatNames.allocate(count));
    for (int i = 0; enoughMemory && i < count; ++i) {
        SF_FORMAT_INFO record{};
        record.format = i;
        // The format member goes in as the index i and comes back as the format code, so
        // format_code_to_name() has to run after this call.
        sf_command(nullptr, SFC_GET_SIMPLE_FORMAT, &record, sizeof record);
        // The texts are libsndfile's: keep copies.
        descriptions.entries[i] = strdup(record.name != nullptr ? record.name : "");
        enoughMemory = descriptions.entries[i] != nullptr;
        if (enoughMemory && withFormatNames) {
            formatNames.entries[i] = format_code_to_name(record.format);
            enoughMemory = formatNames.entries[i] != nullptr;
        }
    }
    if (!enoughMemory) {
        report_no_memory(commandName);
        return 0;
    }

    // No report is needed on failure: output_text_column() has already shown the host's record.
    if (output_text_column(1, descriptions) && (!withFormatNames || output_text_column(2, formatNames))) {
        hand_outputs_back();
    }
    return 0;
}
