// Placeholder until sfgetstring is built: answers with a clear error.

#include "gateway/command_table.h"

extern "C" int sci_sfgetstring(char* commandName, int /*nameLength*/)
{
    Scierror(999, gettext("%s: not available in this build.\n"), commandName);
    return 0;
}
