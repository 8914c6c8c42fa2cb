#pragma once
// What sfwrite shares with sfopen's "w" mode, which takes the same rate,
// format and options, checked and reported alike.

#include "base/status.h"
#include "gateway/host_text.h"
#include "metadata/metadata_keys.h"
#include "sound/write_options.h"
#include "sound/writer.h"

// The options as the write takes them, with the texts the host handed over.
struct OptionsArgument {
    WriteOptions options;
    HostText texts[METADATA_SLOT_COUNT + 1];
};

// Input `position`, field by field in the order they were made; false once
// the failure has been reported.
bool fetch_write_options(const char* command, int position, OptionsArgument* argument);

// Input `position` as samples: a real matrix of doubles, int16 or int32,
// owned by the host; false once the failure has been reported.
bool fetch_samples(const char* command, int position, SampleMatrix* samples);

// judge_rate's refusal of input `position`.
void report_bad_rate(const char* command, int position, Status judgement, double rate, int truncated);

// A write that did not come to pass (any status but Done), the options being
// input optionsPosition.
void report_write_failure(const char* command, int optionsPosition, Status status, const Reason& reason,
                          const char* field, const char* formatName);
