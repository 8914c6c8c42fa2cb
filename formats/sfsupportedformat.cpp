// Placeholder until sfsupportedformat is built: answers with a clear error.

#include "gateway/command_table.h"

extern "C" int sci_sfsupportedformat(char* commandName, int /*nameLength*/)
{
    Scierror(999, gettext("%s: not available in this build.\n"), commandName);
    return 0;
}
