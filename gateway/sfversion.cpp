// sfversion(): libsndfile's version text.

#include <sndfile.h>

#include "gateway/arguments.h"
#include "gateway/command_table.h"

constexpr int VERSION_BUFFER_SIZE = 1024;

extern "C" int sci_sfversion(char* commandName, int /*nameLength*/)
{
    if (!checkOutputArgument(pvApiCtx, 1, 1) || !checkInputArgument(pvApiCtx, 0, 0)) {
        return 0;
    }

    // Starts as an empty text, so it is terminated even if the query writes nothing.
    char version[VERSION_BUFFER_SIZE] = "";
    // The version belongs to the library, not to an open file, so no handle is needed.
    sf_command(nullptr, SFC_GET_LIB_VERSION, version, sizeof version);

    if (output_text(commandName, 1, version)) {
        hand_outputs_back();
    }
    return 0;
}
