#pragma once
// What sfwrite shares with sfopen's "w" mode and sfwrite's handle form,
// which take the same samples, rate, format and options, checked and
// reported alike.

#include "gateway/host_text.h"
#include "metadata/metadata_keys.h"
#include "sound/write_options.h"
#include "sound/writer.h"

// The options as the write takes them, with the texts the host handed over.
struct OptionsArgument {
    WriteOptions options;
    MarkerOptions markers;
    HostText texts[METADATA_SLOT_COUNT + 1];
};

// Input `position`, field by field in the order they were made; false once
// the failure has been reported.
bool fetch_write_options(const char* command, int position, OptionsArgument* argument);

// Input `position` as samples: a real matrix of doubles, int16 or int32,
// owned by the host; false once the failure has been reported.
bool fetch_samples(const char* command, int position, SampleMatrix* samples);

// Where each argument of a write stands in its command, for the reports:
// the samples (or the channels), the rate, the format and the options.
struct WritePositions {
    int samples;
    int rate;
    int format;
    int options;
};

// A write that did not come to pass (any status but Done).
void report_write_failure(const char* command, const WritePositions& positions, Status status,
                          const WriteRequest& request, const WriteReport& report);
