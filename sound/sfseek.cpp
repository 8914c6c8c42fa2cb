// sfseek(h, frame): the next read through a read handle starts at the frame
// (1-based; one past the last frame is the end). Writes always go at the
// end: a write or append handle refuses it.

#include <cstdio>

#include "gateway/arguments.h"
#include "gateway/command_table.h"
#include "sound/sfopen.h"
#include "sound/sfread.h"

namespace {

constexpr int FRAME_POSITION = 2;

// `state` is the snapshot taken before the seek, and a refused seek moves nothing, so it still
// describes the stream. The default case is PastTheEnd, which seek_stream returns only when the
// length is known: its message then ends with a frame count.
void report_bad_frame(const char* command, Status judged, double frame, const StreamState& state)
{
    char shown[64];
    show_frame_number(frame, shown, sizeof shown);
    char length[128];
    if (state.lengthKnown) {
        std::snprintf(length, sizeof length, "has %lld frames", static_cast<long long>(state.info.frames));
    } else {
        std::snprintf(length, sizeof length, "does not tell its length");
    }
    switch (judged) {
    case Status::NotWhole:
        Scierror(999, gettext("%s: Wrong value for input argument #%d: Frame numbers must be whole numbers, not %s; %s %s.\n"),
                 command, FRAME_POSITION, shown, state.path, length);
        break;
    case Status::BelowOne:
        Scierror(999, gettext("%s: Wrong value for input argument #%d: Frame numbers start at 1, not %s; %s %s.\n"),
                 command, FRAME_POSITION, shown, state.path, length);
        break;
    default:
        Scierror(999, gettext("%s: Wrong value for input argument #%d: Frame %s is past the end; %s %s.\n"), command,
                 FRAME_POSITION, shown, state.path, length);
        break;
    }
}

}  // namespace

extern "C" int sci_sfseek(char* commandName, int /*nameLength*/)
{
    if (!checkOutputArgument(pvApiCtx, 1, 1) || !checkInputArgument(pvApiCtx, 2, 2)) {
        return 0;
    }
    Stream* stream = fetch_stream(commandName, 1);
    if (stream == nullptr) {
        return 0;
    }
    // The mode has to be checked here, because seek_stream itself does not look at it and would
    // move the position of a write handle, which sftell reports.
    const StreamState state = stream_state(*stream);
    if (state.mode != StreamMode::Read) {
        report_wrong_mode(commandName, 1, *stream, "writes always go at the end.");
        return 0;
    }
    double frame = 0;
    if (!fetch_real_scalar(commandName, FRAME_POSITION, &frame)) {
        return 0;
    }
    // Only the position changes here; the file is reached at the next read. With 100 frames, 101
    // is accepted and sets the position to 100, so that read gives no rows, while 102 is
    // PastTheEnd. Without a known length, whole numbers from 1 up are not held against an end.
    const Status judged = seek_stream(*stream, frame);
    if (judged != Status::Done) {
        report_bad_frame(commandName, judged, frame, state);
        return 0;
    }
    *assignOutputVariable(pvApiCtx, 1) = 0;
    hand_outputs_back();
    return 0;
}
