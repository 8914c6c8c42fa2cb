// sfsupportedformat(): libsndfile's simple formats, described and named.

#include <sndfile.h>

#include <cstdlib>
#include <cstring>

#include "formats/format_names.h"
#include "gateway/command_table.h"

namespace {

// A column of owned heap texts, freed with its entries when it goes out of scope.
struct TextColumn {
    char** entries = nullptr;
    int count = 0;

    TextColumn() = default;
    TextColumn(const TextColumn&) = delete;
    TextColumn& operator=(const TextColumn&) = delete;
    ~TextColumn()
    {
        if (entries == nullptr) {
            return;
        }
        for (int i = 0; i < count; ++i) {
            std::free(entries[i]);
        }
        std::free(entries);
    }

    bool allocate(int rows)
    {
        count = rows;
        // At least one entry, so that a count of 0 is not taken for exhausted memory.
        entries = static_cast<char**>(std::calloc(rows > 0 ? static_cast<std::size_t>(rows) : 1, sizeof(char*)));
        return entries != nullptr;
    }
};

}  // namespace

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

    TextColumn descriptions;
    TextColumn formatNames;
    bool enoughMemory = descriptions.allocate(count) && (!withFormatNames || formatNames.allocate(count));
    for (int i = 0; enoughMemory && i < count; ++i) {
        SF_FORMAT_INFO record{};
        record.format = i;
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
        Scierror(999, gettext("%s: No more memory.\n"), commandName);
        return 0;
    }

    const int inputCount = *getNbInputArgument(pvApiCtx);
    SciErr record = createMatrixOfString(pvApiCtx, inputCount + 1, count, 1, descriptions.entries);
    if (record.iErr != 0) {
        printError(&record, 0);
        return 0;
    }
    *assignOutputVariable(pvApiCtx, 1) = inputCount + 1;
    if (withFormatNames) {
        record = createMatrixOfString(pvApiCtx, inputCount + 2, count, 1, formatNames.entries);
        if (record.iErr != 0) {
            printError(&record, 0);
            return 0;
        }
        *assignOutputVariable(pvApiCtx, 2) = inputCount + 2;
    }
    returnArguments(pvApiCtx);
    return 0;
}
