// sfversion(): libsndfile's version text.

#include <sndfile.h>

#include "gateway/command_table.h"

constexpr int VERSION_BUFFER_SIZE = 1024;

extern "C" int sci_sfversion(char* commandName, int /*nameLength*/)
{
    if (!checkOutputArgument(pvApiCtx, 1, 1) || !checkInputArgument(pvApiCtx, 0, 0)) {
        return 0;
    }

    char version[VERSION_BUFFER_SIZE] = "";
    sf_command(nullptr, SFC_GET_LIB_VERSION, version, sizeof version);

    const int inputCount = *getNbInputArgument(pvApiCtx);
    if (createSingleString(pvApiCtx, inputCount + 1, version) != 0) {
        Scierror(999, gettext("%s: No more memory.\n"), commandName);
        return 0;
    }
    *assignOutputVariable(pvApiCtx, 1) = inputCount + 1;
    returnArguments(pvApiCtx);
    return 0;
}
