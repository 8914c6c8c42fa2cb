/*
 * Turns the loosely typed values given for marker fields into checked, typed records.
 * check_marker_options walks the MARKER_FIELDS table, whose index also selects the flag, value and
 * record inside MarkerOptions, and read_record passes each value to the reader for its field. The
 * readers lean on small helpers that return false once marker_fault has written the reason into
 * problem, so a chain of conditions stops at the first fault and keeps its text. Frames count from
 * 1 in the values and from 0 in the records. A record is meant to be used only after
 * check_marker_options has returned true.
 */
#include "sound/marker_options.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "chunks/channel_map.h"

namespace {

// The limit is kept as a double so that values are compared before they are cast; casting a double
// outside the range of an unsigned integer is undefined behaviour.
constexpr double MOST_U32 = 4294967295.0;
constexpr double MOST_EXACT = 9007199254740992.0;  // 2^53: every whole double up to it is exact

// Infinity needs the isfinite test, because its trunc equals itself; NaN would fail the comparison
// anyway. Negative whole numbers pass, so callers check the range themselves.
bool is_whole(double value)
{
    return std::isfinite(value) && std::trunc(value) == value;
}

// A whole number from lowest to highest, or a fault naming the part.
bool whole_in(double value, double lowest, double highest, const char* part, char* problem)
{
    if (!is_whole(value)) {
        return marker_fault(problem, "%s %g is not a whole number", part, value);
    }
    // Both bounds are allowed values. NaN and infinity have already been turned away, so these
    // comparisons can be relied on to catch everything outside the range.
    if (value < lowest || value > highest) {
        return marker_fault(problem, "%s %.0f is not from %.0f to %.0f", part, value, lowest, highest);
    }
    return true;
}

// Only the named fields, each at most once: sfinfo's own shapes.
bool only_fields(const InfoValue& value, const char* const* names, std::size_t count, char* problem)
{
    // Names must match exactly, case included. A name that is absent is not reported here; each
    // reader decides what a missing part means.
    for (const auto& entry : value.fields) {
        bool known = false;
        for (std::size_t i = 0; i < count && !known; ++i) {
            known = std::strcmp(entry.first, names[i]) == 0;
        }
        if (!known) {
            return marker_fault(problem, "unknown field %s", entry.first);
        }
    }
    return true;
}

// A column of n numbers or texts (a row or a single one as well).
bool numbers_of(const InfoValue& value, const char* part, std::size_t* count, char* problem)
{
    // An Empty value is refused here, unlike in texts_of, because the kind has to be Numbers.
    if (value.kind != InfoValue::Kind::Numbers) {
        return marker_fault(problem, "%s: real numbers expected", part);
    }
    *count = value.numbers.size();
    return true;
}

// Empty counts as zero texts instead of a fault, which is what lets cues come without labels.
bool texts_of(const InfoValue& value, const char* part, std::size_t* count, char* problem)
{
    if (value.kind == InfoValue::Kind::Empty) {
        *count = 0;
        return true;
    }
    if (value.kind != InfoValue::Kind::Texts) {
        return marker_fault(problem, "%s: strings expected", part);
    }
    *count = value.texts.size();
    return true;
}

// One text of at most width bytes (0: any), or a fault.
bool one_text(const InfoValue& value, const char* part, std::size_t width, std::string* text, char* problem)
{
    // A column of several strings is refused as well, not cut down to its first one.
    if (value.kind != InfoValue::Kind::Texts || value.texts.size() != 1) {
        return marker_fault(problem, "%s: a string expected", part);
    }
    // The width is measured in bytes, so a character outside ASCII uses up more than one of them
    // in UTF-8.
    if (width != 0 && value.texts[0].size() > width) {
        return marker_fault(problem, "%s longer than %zu bytes", part, width);
    }
    *text = value.texts[0];
    return true;
}

bool one_number(const InfoValue& value, const char* part, double* number, char* problem)
{
    if (value.kind != InfoValue::Kind::Numbers || value.numbers.size() != 1) {
        return marker_fault(problem, "%s: a real number expected", part);
    }
    *number = value.numbers[0];
    return true;
}

// A frame, counted from 1, of a file of `frames` frames.
bool frame_in(double frame, double frames, const char* part, char* problem)
{
    // The whole-number test comes first so that NaN never reaches the comparisons below, all of
    // which it would pass.
    if (!is_whole(frame)) {
        return marker_fault(problem, "%s %g is not a whole number", part, frame);
    }
    if (frame < 1) {
        return marker_fault(problem, "%s %.0f is below 1", part, frame);
    }
    if (frame > frames) {
        return marker_fault(problem, "%s %.0f is past the last frame %.0f", part, frame, frames);
    }
    // This matters only for files longer than 4294967295 frames. The callers store frame - 1 in 32
    // bits, so the bound keeps that cast in range.
    if (frame > MOST_U32) {
        return marker_fault(problem, "%s %.0f is past the last frame a chunk can name", part, frame);
    }
    return true;
}

// Cues are appended to the record, so it has to arrive freshly reset, as read_record hands it
// over.
bool read_cues(const InfoValue& value, double frames, MarkerRecord* record, char* problem)
{
    static const char* const NAMES[] = { "frame", "label" };
    std::size_t count = 0, labels = 0;
    if (!only_fields(value, NAMES, 2, problem) || !numbers_of(value.field("frame"), "frame", &count, problem) ||
        !texts_of(value.field("label"), "label", &labels, problem)) {
        return false;
    }
    // Labels are all or nothing: three frames take three labels or none. The loop below indexes
    // both columns with the same i and depends on this.
    if (labels != 0 && labels != count) {
        return marker_fault(problem, "%zu labels for %zu frames", labels, count);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const double frame = value.field("frame").numbers[i];
        if (!frame_in(frame, frames, "frame", problem)) {
            return false;
        }
        // Frames 1 and 44101 are stored as 0 and 44100. The cues stay in the order given; nothing
        // is sorted here.
        record->cues.push_back({ static_cast<std::uint32_t>(frame - 1), labels != 0 ? value.field("label").texts[i] : "" });
    }
    return true;
}

// The four parts are parallel columns: entry i of each together describes loop i.
bool read_loops(const InfoValue& value, double frames, MarkerRecord* record, char* problem)
{
    static const char* const NAMES[] = { "mode", "start", "end", "count" };
    std::size_t modes = 0, starts = 0, ends = 0, counts = 0;
    if (!only_fields(value, NAMES, 4, problem) || !texts_of(value.field("mode"), "mode", &modes, problem) ||
        !numbers_of(value.field("start"), "start", &starts, problem) ||
        !numbers_of(value.field("end"), "end", &ends, problem) ||
        !numbers_of(value.field("count"), "count", &counts, problem)) {
        return false;
    }
    // All lengths are compared with starts, which then bounds the loop below. Without this a
    // shorter column would be read past its end.
    if (modes != starts || ends != starts || counts != starts) {
        return marker_fault(problem, "mode, start, end and count differ in length");
    }
    for (std::size_t i = 0; i < starts; ++i) {
        const std::string& mode = value.field("mode").texts[i];
        const LoopTypeRow* row = nullptr;
        // The scan runs through the whole table and keeps the match, if any; row stays null for an
        // unknown mode.
        for (const LoopTypeRow& type : LOOP_TYPES) {
            row = mode == type.name ? &type : row;
        }
        if (row == nullptr) {
            return marker_fault(problem, "mode \"%s\": \"forward\", \"backward\" or \"alternating\" expected", mode.c_str());
        }
        const double start = value.field("start").numbers[i];
        const double end = value.field("end").numbers[i];
        const double count = value.field("count").numbers[i];
        if (!frame_in(start, frames, "start", problem) || !frame_in(end, frames, "end", problem) ||
            !whole_in(count, 0, MOST_U32, "count", problem)) {
            return false;
        }
        // A loop whose end equals its start passes and covers a single frame. The message counts
        // loops from 1, hence i + 1.
        if (end < start) {
            return marker_fault(problem, "loop %zu ends at frame %.0f, before its start %.0f", i + 1, end, start);
        }
        SampleLoop loop;
        loop.type = row->type;
        // Start and end shift alike, so end still names the last frame of the loop and not the one
        // after it: 1 to 100 becomes 0 to 99.
        loop.start = static_cast<std::uint32_t>(start - 1);
        loop.end = static_cast<std::uint32_t>(end - 1);
        loop.playCount = static_cast<std::uint32_t>(count);
        record->loops.push_back(loop);
    }
    return true;
}

// A [low high] range of MIDI values.
bool read_range(const InfoValue& value, const char* part, double lowest, std::uint8_t* low, std::uint8_t* high,
                char* problem)
{
    if (value.kind != InfoValue::Kind::Numbers || value.numbers.size() != 2) {
        return marker_fault(problem, "%s: [low high] expected", part);
    }
    if (!whole_in(value.numbers[0], lowest, 127, part, problem) || !whole_in(value.numbers[1], lowest, 127, part, problem)) {
        return false;
    }
    if (value.numbers[1] < value.numbers[0]) {
        return marker_fault(problem, "%s: its high %.0f is below its low %.0f", part, value.numbers[1], value.numbers[0]);
    }
    *low = static_cast<std::uint8_t>(value.numbers[0]);
    *high = static_cast<std::uint8_t>(value.numbers[1]);
    return true;
}

// Every part is optional. The reset record supplies the base note and the ranges for parts left
// out, while detune and gain fall back to 0.
bool read_instrument(const InfoValue& value, MarkerRecord* record, char* problem)
{
    static const char* const NAMES[] = { "basenote", "detune", "gain", "velocity", "key" };
    if (!only_fields(value, NAMES, 5, problem)) {
        return false;
    }
    InstrumentChunk& inst = record->instrument;
    double basenote = inst.unshiftedNote, detune = 0, gain = 0;
    const InfoValue& note = value.field("basenote");
    const InfoValue& tune = value.field("detune");
    const InfoValue& level = value.field("gain");
    // The order counts: one_number has to fill the variables before whole_in checks them. Defaults
    // go through the same range checks as given values.
    if ((note.kind != InfoValue::Kind::Empty && !one_number(note, "basenote", &basenote, problem)) ||
        (tune.kind != InfoValue::Kind::Empty && !one_number(tune, "detune", &detune, problem)) ||
        (level.kind != InfoValue::Kind::Empty && !one_number(level, "gain", &gain, problem)) ||
        !whole_in(basenote, 0, 127, "basenote", problem) || !whole_in(detune, -50, 50, "detune", problem) ||
        !whole_in(gain, -64, 64, "gain", problem)) {
        return false;
    }
    // The checks above make these casts lossless; detune and gain can be negative, so they go into
    // signed bytes.
    inst.unshiftedNote = static_cast<std::uint8_t>(basenote);
    inst.fineTune = static_cast<std::int8_t>(detune);
    inst.gain = static_cast<std::int8_t>(gain);
    const InfoValue& velocity = value.field("velocity");
    const InfoValue& key = value.field("key");
    return (velocity.kind == InfoValue::Kind::Empty ||
            read_range(velocity, "velocity", 1, &inst.lowVelocity, &inst.highVelocity, problem)) &&
           (key.kind == InfoValue::Kind::Empty || read_range(key, "key", 0, &inst.lowNote, &inst.highNote, problem));
}

// Gives 0 to 15 for a digit of either case, such as 12 for 'c', and -1 for any other character.
int hex_digit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Parts left out keep what the reset record holds, apart from the version, which defaults to
// LOUDNESS_VERSION.
bool read_broadcast(const InfoValue& value, MarkerRecord* record, char* problem)
{
    static const char* const NAMES[] = { "description", "originator", "originator_reference", "origination_date",
                                         "origination_time", "time_reference", "version", "umid",
                                         "loudness_value", "loudness_range", "max_true_peak_level",
                                         "max_momentary_loudness", "max_short_term_loudness", "coding_history" };
    if (!only_fields(value, NAMES, std::size(NAMES), problem)) {
        return false;
    }
    BroadcastChunk& bext = record->broadcast;
    // The table ties each name to its width and to a pointer to the member, so a further text
    // needs a table row and its name in NAMES above; otherwise only_fields refuses it.
    for (const BroadcastTextRow& row : BROADCAST_TEXTS) {
        const InfoValue& text = value.field(row.name);
        if (text.kind != InfoValue::Kind::Empty && !one_text(text, row.name, row.width, &(bext.*row.member), problem)) {
            return false;
        }
    }
    // LOUDNESS_VERSION is both the default and the highest version accepted.
    double reference = 0, version = LOUDNESS_VERSION;
    const InfoValue& time = value.field("time_reference");
    const InfoValue& given = value.field("version");
    if ((time.kind != InfoValue::Kind::Empty && !one_number(time, "time_reference", &reference, problem)) ||
        (given.kind != InfoValue::Kind::Empty && !one_number(given, "version", &version, problem)) ||
        !whole_in(reference, 0, MOST_EXACT, "time_reference", problem) ||
        !whole_in(version, 0, LOUDNESS_VERSION, "version", problem)) {
        return false;
    }
    // The value arrives as a double, and the bound of 2^53 ensures that the whole number converted
    // here is exact.
    bext.timeReference = static_cast<std::uint64_t>(reference);
    bext.version = static_cast<std::uint16_t>(version);
    std::string umid;
    const InfoValue& umidValue = value.field("umid");
    if (umidValue.kind != InfoValue::Kind::Empty && !one_text(umidValue, "umid", 2 * UMID_SIZE, &umid, problem)) {
        return false;
    }
    // one_text has only capped the length, so shorter texts are caught here. An empty text is
    // accepted and leaves the umid of the reset record as it is.
    if (!umid.empty() && umid.size() != 2 * UMID_SIZE) {
        return marker_fault(problem, "umid: %zu hexadecimal digits expected", 2 * UMID_SIZE);
    }
    // The length is even by now, so umid[i + 1] always exists. Each pair gives one byte: "3c" is 3
    // * 16 + 12 = 60, and the digits at 4 and 5 fill byte 2.
    for (std::size_t i = 0; i < umid.size(); i += 2) {
        const int high = hex_digit(umid[i]), low = hex_digit(umid[i + 1]);
        if (high < 0 || low < 0) {
            return marker_fault(problem, "umid: %zu hexadecimal digits expected", 2 * UMID_SIZE);
        }
        bext.umid[i / 2] = static_cast<unsigned char>(high * 16 + low);
    }
    for (const BroadcastLoudnessRow& row : BROADCAST_LOUDNESS) {
        // NaN stands for a figure not given, so a missing part and an explicit NaN are treated the
        // same.
        double figure = std::nan("");
        const InfoValue& loudness = value.field(row.name);
        // The kind is checked even for older versions, whose figures are then dropped.
        if (loudness.kind != InfoValue::Kind::Empty && !one_number(loudness, row.name, &figure, problem)) {
            return false;
        }
        // Versions before 2 have no loudness: sfinfo gives %nan there.
        if (bext.version < LOUDNESS_VERSION || std::isnan(figure)) {
            continue;
        }
        // Figures are stored in hundredths, rounded to the nearest: -23.456 becomes -2346.
        const double hundredths = std::round(figure * 100);
        // The limit applies after rounding. Infinity fails it too, and the symmetric range leaves
        // out -32768, although 16 bits could hold it.
        if (!(std::fabs(hundredths) <= 32767)) {
            return marker_fault(problem, "%s %g is not from -327.67 to 327.67", row.name, figure);
        }
        bext.*row.member = static_cast<std::int16_t>(hundredths);
    }
    const InfoValue& history = value.field("coding_history");
    // A width of 0 means the coding history has no length limit.
    return history.kind == InfoValue::Kind::Empty || one_text(history, "coding_history", 0, &bext.codingHistory, problem);
}

// Parts left out keep the values of the reset record, except the level reference, which becomes 0.
bool read_cart(const InfoValue& value, MarkerRecord* record, char* problem)
{
    static const char* const NAMES[] = { "version", "title", "artist", "cut_id", "client_id", "category",
                                         "classification", "out_cue", "start_date", "start_time", "end_date",
                                         "end_time", "producer_app_id", "producer_app_version", "user_def",
                                         "level_reference", "post_timers", "url", "tag_text" };
    if (!only_fields(value, NAMES, std::size(NAMES), problem)) {
        return false;
    }
    CartChunk& cart = record->cart;
    for (const CartTextRow& row : CART_TEXTS) {
        const InfoValue& text = value.field(row.name);
        if (text.kind != InfoValue::Kind::Empty && !one_text(text, row.name, row.width, &(cart.*row.member), problem)) {
            return false;
        }
    }
    double level = 0;
    const InfoValue& levelValue = value.field("level_reference");
    if ((levelValue.kind != InfoValue::Kind::Empty && !one_number(levelValue, "level_reference", &level, problem)) ||
        !whole_in(level, 0, MOST_U32, "level_reference", problem)) {
        return false;
    }
    cart.levelReference = static_cast<std::uint32_t>(level);
    const InfoValue& timers = value.field("post_timers");
    if (timers.kind != InfoValue::Kind::Empty) {
        static const char* const TIMER_NAMES[] = { "usage", "value" };
        std::size_t usages = 0, values = 0;
        if (timers.kind != InfoValue::Kind::Struct || !only_fields(timers, TIMER_NAMES, 2, problem) ||
            !texts_of(timers.field("usage"), "post_timers usage", &usages, problem) ||
            !numbers_of(timers.field("value"), "post_timers value", &values, problem)) {
            // A value that is no struct stops the chain before any helper has written a message,
            // so the general one is used. Otherwise the helper's more precise text is kept. This
            // relies on read_record having emptied problem beforehand.
            return problem[0] != '\0' ? false : marker_fault(problem, "post_timers: a struct of usage and value expected");
        }
        // The limit keeps the writes to postTimers inside the CART_TIMERS slots, and equal counts
        // let one index serve both columns.
        if (usages != values || usages > CART_TIMERS) {
            return marker_fault(problem, "post_timers: at most %zu timers, as many usages as values", CART_TIMERS);
        }
        for (std::size_t i = 0; i < usages; ++i) {
            const std::string& usage = timers.field("usage").texts[i];
            if (usage.empty() || usage.size() > 4) {
                return marker_fault(problem, "post_timers usage \"%s\": 1 to 4 bytes expected", usage.c_str());
            }
            if (!whole_in(timers.field("value").numbers[i], 0, MOST_U32, "post_timers value", problem)) {
                return false;
            }
            // Slots after the last given timer keep the values of the reset record.
            cart.postTimers[i] = { usage, static_cast<std::uint32_t>(timers.field("value").numbers[i]) };
        }
    }
    const InfoValue& url = value.field("url");
    const InfoValue& tag = value.field("tag_text");
    return (url.kind == InfoValue::Kind::Empty || one_text(url, "url", CART_URL_SIZE, &cart.url, problem)) &&
           (tag.kind == InfoValue::Kind::Empty || one_text(tag, "tag_text", 0, &cart.tagText, problem));
}

// Positions are stored in the order given, one for each channel of the file.
bool read_channel_map(const InfoValue& value, int channels, MarkerRecord* record, char* problem)
{
    if (value.kind != InfoValue::Kind::Texts) {
        return marker_fault(problem, "a column of channel positions expected");
    }
    if (value.texts.size() != static_cast<std::size_t>(channels)) {
        return marker_fault(problem, "%zu positions for %d channels", value.texts.size(), channels);
    }
    for (const std::string& name : value.texts) {
        const ChannelPositionRow* found = nullptr;
        for (const ChannelPositionRow& row : CHANNEL_POSITIONS) {
            found = name == row.name ? &row : found;
        }
        // The table may be matched by a name that carries the invalid position, so finding a row
        // is not enough.
        if (found == nullptr || found->position == SF_CHANNEL_MAP_INVALID) {
            return marker_fault(problem, "\"%s\" is no channel position", name.c_str());
        }
        record->channelMap.push_back(found->position);
    }
    return true;
}

// On failure the record may be partly filled, since the readers store parts as they go.
bool read_record(MarkerField field, const InfoValue& value, double frames, int channels, MarkerRecord* record,
                 char* problem)
{
    *record = MarkerRecord();
    problem[0] = '\0';
    // Peak comes before the test for Empty, so [] is refused for it instead of being taken as a
    // removal.
    if (field == MarkerField::Peak) {
        if (value.kind != InfoValue::Kind::Boolean) {
            return marker_fault(problem, "%%t or %%f expected");
        }
        record->empty = false;
        record->peak = value.boolean;
        return true;
    }
    // The record stays marked empty, which asks for the field's chunks to be removed; that differs
    // from a field that was not given at all.
    if (value.kind == InfoValue::Kind::Empty) {
        return true;
    }
    record->empty = false;
    // The channel map is a column of strings, so it has to branch off before a struct is demanded.
    if (field == MarkerField::ChannelMap) {
        return read_channel_map(value, channels, record, problem);
    }
    if (value.kind != InfoValue::Kind::Struct) {
        return marker_fault(problem, "a struct as sfinfo gives it, or [], expected");
    }
    switch (field) {
    case MarkerField::Cues:
        return read_cues(value, frames, record, problem);
    case MarkerField::Loops:
        return read_loops(value, frames, record, problem);
    case MarkerField::Instrument:
        return read_instrument(value, record, problem);
    case MarkerField::Broadcast:
        return read_broadcast(value, record, problem);
    // Cart is handled by the default, so a new struct field needs its own case or it will be read
    // as a cart.
    default:
        return read_cart(value, record, problem);
    }
}

}  // namespace

// Names match exactly, case included. A null or unknown name gives null, and a found row belongs
// to the static table.
const MarkerFieldRow* marker_field_of_name(const char* name)
{
    for (const MarkerFieldRow& row : MARKER_FIELDS) {
        if (name != nullptr && std::strcmp(row.name, name) == 0) {
            return &row;
        }
    }
    return nullptr;
}

// The empty flag takes part, so a record that removes the cues differs from one holding a struct
// with no cues in it.
bool MarkerRecord::operator==(const MarkerRecord& other) const
{
    return empty == other.empty && cues == other.cues && loops == other.loops && instrument == other.instrument &&
           broadcast == other.broadcast && cart == other.cart && channelMap == other.channelMap && peak == other.peak;
}

// Always returns false, so a check can report and fail in one return statement. The buffer must
// hold PROBLEM_SIZE bytes; a longer message is cut off and still terminated.
bool marker_fault(char* problem, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(problem, PROBLEM_SIZE, format, arguments);
    va_end(arguments);
    return false;
}

// Null means the field was not given. A field given as [] still returns a record, with its empty
// flag set, so callers have to look at that flag. The pointer refers into these options and lives
// no longer than they do.
const MarkerRecord* MarkerOptions::given_record(MarkerField field) const
{
    for (std::size_t i = 0; i < MARKER_FIELD_COUNT; ++i) {
        if (MARKER_FIELDS[i].field == field && given[i]) {
            return &records[i];
        }
    }
    return nullptr;
}

// Looks at the flags alone, so a field given as [] counts as given.
bool MarkerOptions::any() const
{
    for (const bool one : given) {
        if (one) {
            return true;
        }
    }
    return false;
}

// Stops at the first fault in table order, not in the order the caller named the fields. Records
// before the faulty one are already filled by then, and field is set only on failure.
bool check_marker_options(MarkerOptions* options, double frames, int channels, const char** field, char* problem)
{
    for (std::size_t i = 0; i < MARKER_FIELD_COUNT; ++i) {
        if (options->given[i] &&
            !read_record(MARKER_FIELDS[i].field, options->values[i], frames, channels, &options->records[i], problem)) {
            *field = MARKER_FIELDS[i].name;
            return false;
        }
    }
    return true;
}

// Takes a value read back from a file through the same conversion as a given one, so that the two
// records can be compared with ==.
bool record_of_value(MarkerField field, const InfoValue& value, double frames, int channels, MarkerRecord* record)
{
    // Only success or failure is passed on; the message is dropped.
    char ignored[PROBLEM_SIZE];
    // read_record would refuse this shape, because it accepts nothing but a boolean for Peak.
    if (field == MarkerField::Peak) {
        // Read back, a peak is a row of values or none.
        *record = MarkerRecord();
        record->empty = false;
        record->peak = value.kind != InfoValue::Kind::Empty;
        return true;
    }
    return read_record(field, value, frames, channels, record, ignored);
}
