// p = sftell(h): the 1-based frame the next read or write through the
// handle starts at.

#include "gateway/arguments.h"
#include "gateway/command_table.h"
#include "sound/sfopen.h"

extern "C" int sci_sftell(char* commandName, int /*nameLength*/)
{
    if (!checkOutputArgument(pvApiCtx, 1, 1) || !checkInputArgument(pvApiCtx, 1, 1)) {
        return 0;
    }
    Stream* stream = fetch_stream(commandName, 1);
    if (stream == nullptr) {
        return 0;
    }
    if (!output_double(commandName, 1, static_cast<double>(stream_state(*stream).position) + 1)) {
        return 0;
    }
    hand_outputs_back();
    return 0;
}
