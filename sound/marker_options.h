#pragma once
// The marker fields that sfwrite and sfsetinfo take, in the shapes sfinfo
// gives them (sound/file_markers.h), checked and turned into the chunk
// records that hold them. What sfinfo gives reads back as the same record,
// which is how a written field is judged held.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/info_value.h"
#include "chunks/broadcast.h"
#include "chunks/cart.h"
#include "chunks/sampler.h"

enum class MarkerField { Cues, Loops, Instrument, Broadcast, Cart, ChannelMap, Peak };

struct MarkerFieldRow {
    const char* name;
    MarkerField field;
};
inline constexpr MarkerFieldRow MARKER_FIELDS[] = {
    { "cues", MarkerField::Cues },
    { "loops", MarkerField::Loops },
    { "instrument", MarkerField::Instrument },
    { "broadcast", MarkerField::Broadcast },
    { "cart", MarkerField::Cart },
    { "channel_map", MarkerField::ChannelMap },
    { "peak", MarkerField::Peak },
};
constexpr std::size_t MARKER_FIELD_COUNT = sizeof MARKER_FIELDS / sizeof MARKER_FIELDS[0];

// The row a field name names, or null.
const MarkerFieldRow* marker_field_of_name(const char* name);

struct CueMark {
    std::uint32_t frame = 0;  // counted from 0
    std::string label;        // UTF-8, "" for none
    bool operator==(const CueMark& other) const { return frame == other.frame && label == other.label; }
};

// One field as given: none (an empty matrix: no such chunk), or its record.
struct MarkerRecord {
    bool empty = true;
    std::vector<CueMark> cues;
    std::vector<SampleLoop> loops;
    InstrumentChunk instrument;
    BroadcastChunk broadcast;
    CartChunk cart;
    std::vector<int> channelMap;  // SF_CHANNEL_MAP_*
    bool peak = false;
    bool operator==(const MarkerRecord& other) const;
};

// The fields a write or an edit asks for, by MARKER_FIELDS' order.
struct MarkerOptions {
    bool given[MARKER_FIELD_COUNT] = {};
    InfoValue values[MARKER_FIELD_COUNT];
    MarkerRecord records[MARKER_FIELD_COUNT];  // filled by check_marker_options
    bool any() const;
    // The checked record of the field when it is given, else null.
    const MarkerRecord* given_record(MarkerField field) const;
};

constexpr std::size_t PROBLEM_SIZE = 160;

// Sets problem (PROBLEM_SIZE bytes) as printf would, and answers false, so
// that a check reads `return marker_fault(...)`.
bool marker_fault(char* problem, const char* format, ...);

// Checks each given field against a file of `frames` frames and `channels`
// channels and fills its record. False at the first fault, with its field
// and the part at fault in problem ("frame 9001 is past the last frame 9000").
bool check_marker_options(MarkerOptions* options, double frames, int channels, const char** field, char* problem);

// The record of a field as read back from a file (read_marker_fields): false
// when the value does not parse, which counts as not held.
bool record_of_value(MarkerField field, const InfoValue& value, double frames, int channels, MarkerRecord* record);
