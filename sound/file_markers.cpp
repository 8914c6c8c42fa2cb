/*
 * Builds the struct of marker fields, reading the chunks of RIFF and AIFF files directly and
 * asking libsndfile for the rest. read_marker_fields wraps read_fields, which takes the format and
 * the length from the handle, picks the container family and calls a routine for each field or
 * group of fields. These routines parse a chunk into a record, turn positions counted from 0 into
 * frames counted from 1, and wrap the result in InfoValues. Where nothing is found the value stays
 * Empty, and its field is added all the same.
 */
#include "sound/file_markers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "chunks/broadcast.h"
#include "chunks/cart.h"
#include "chunks/channel_map.h"
#include "chunks/cue_points.h"
#include "chunks/sampler.h"
#include "sndfile/chunk_bodies.h"

namespace {

// ---- values -----------------------------------------------------------

InfoValue number(double value)
{
    InfoValue made;
    made.kind = InfoValue::Kind::Numbers;
    made.rows = 1;
    made.columns = 1;
    made.numbers.push_back(value);
    return made;
}

// A list becomes one row or one column; the column form suits the fields of cues and loops, where
// entry i of each list belongs to the same item.
InfoValue numbers(std::vector<double> values, bool asRow)
{
    InfoValue made;
    made.kind = InfoValue::Kind::Numbers;
    // The size is read here, before the move below empties the vector.
    made.rows = asRow ? 1 : static_cast<int>(values.size());
    made.columns = asRow ? static_cast<int>(values.size()) : 1;
    made.numbers = std::move(values);
    return made;
}

InfoValue text(const std::string& fileBytes)
{
    InfoValue made;
    made.kind = InfoValue::Kind::Texts;
    made.rows = 1;
    made.columns = 1;
    made.texts.push_back(text_as_utf8(fileBytes));
    return made;
}

// Unlike text, this stores the strings as they come, so callers convert bytes from the file with
// text_as_utf8 first.
InfoValue texts(std::vector<std::string> values)
{
    InfoValue made;
    made.kind = InfoValue::Kind::Texts;
    made.rows = static_cast<int>(values.size());
    made.columns = 1;
    made.texts = std::move(values);
    return made;
}

InfoValue boolean(bool value)
{
    InfoValue made;
    made.kind = InfoValue::Kind::Boolean;
    made.rows = 1;
    made.columns = 1;
    made.boolean = value;
    return made;
}

InfoValue structure()
{
    InfoValue made;
    made.kind = InfoValue::Kind::Struct;
    made.rows = 1;
    made.columns = 1;
    return made;
}

// Fields keep the order of the calls, and a name added twice would stand there twice.
void add(InfoValue& to, const char* name, InfoValue value)
{
    to.fields.emplace_back(name, std::move(value));
}

// ---- where each field comes from ----------------------------------------

enum class Family { Riff, Aiff, Other };

// The family decides which chunk layouts are tried. Other formats have no chunks read and get only
// what libsndfile's calls answer.
Family family_of(int format)
{
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
        return Family::Riff;
    case SF_FORMAT_AIFF:
        return Family::Aiff;
    default:
        return Family::Other;
    }
}

// The file's chunks, read once each.
struct Chunks {
    SNDFILE* file;
    std::size_t most;  // no chunk is larger than the file
    // A limit of 0 means the length is not known, and then no chunk is asked for.
    std::vector<ChunkBytes> of(const char (&id)[5]) const { return most == 0 ? std::vector<ChunkBytes>() : chunk_bodies(file, id, most); }
};

// The first chunk of this id, parsed: false when there is none, or when it
// does not parse (the field is then absent).
template <typename Record>
bool first_chunk(const Chunks& chunks, const char (&id)[5], bool (*parse)(const unsigned char*, std::size_t, Record*),
                 Record* record)
{
    // Only the first body counts: when it does not parse, a later chunk of the same id is not
    // tried.
    const std::vector<ChunkBytes> bodies = chunks.of(id);
    return !bodies.empty() && parse(bodies[0].data(), bodies[0].size(), record);
}

// Both lists must have the same length, since a cue is the pair at one index. No frames gives an
// Empty value, not a struct of empty lists.
InfoValue cues_value(std::vector<double> frames, std::vector<std::string> labels)
{
    if (frames.empty()) {
        return InfoValue();
    }
    InfoValue cues = structure();
    add(cues, "frame", numbers(std::move(frames), false));
    add(cues, "label", texts(std::move(labels)));
    return cues;
}

InfoValue riff_cues(const Chunks& chunks)
{
    std::vector<CuePoint> points;
    if (!first_chunk(chunks, "cue ", parse_cue_chunk, &points)) {
        return InfoValue();
    }
    std::vector<AdtlEntry> entries;
    // Several chunks can share the id LIST, INFO lists among them. The search stops at the first
    // that parses as an adtl list, the kind that holds the labels.
    for (const ChunkBytes& list : chunks.of("LIST")) {
        if (parse_adtl_list(list.data(), list.size(), &entries)) {
            break;
        }
    }
    std::vector<double> frames;
    std::vector<std::string> labels;
    for (const CuePoint& point : points) {
        // The offset counts from 0, so a cue at offset 0 is given as frame 1.
        frames.push_back(point.sampleOffset + 1.0);
        const std::string* label = label_of(entries, point.id);
        // A point without a label gets an empty string, which keeps the labels in step with the
        // frames.
        labels.push_back(label != nullptr ? text_as_utf8(*label) : std::string());
    }
    return cues_value(std::move(frames), std::move(labels));
}

// The common form of a smpl loop and an AIFF INST loop. The mode is not owned: it points at the
// name in a loop type row, which must outlive the Loop.
struct Loop {
    const char* mode;
    double start;  // from 1
    double end;    // from 1, inclusive
    double count;
};

// Turns the list of loops into four columns of equal length, so that row i of each describes loop
// i.
InfoValue loops_value(const std::vector<Loop>& loops)
{
    if (loops.empty()) {
        return InfoValue();
    }
    std::vector<std::string> modes;
    std::vector<double> starts, ends, counts;
    for (const Loop& loop : loops) {
        modes.emplace_back(loop.mode);
        starts.push_back(loop.start);
        ends.push_back(loop.end);
        counts.push_back(loop.count);
    }
    InfoValue value = structure();
    add(value, "mode", texts(std::move(modes)));
    add(value, "start", numbers(std::move(starts), false));
    add(value, "end", numbers(std::move(ends), false));
    add(value, "count", numbers(std::move(counts), false));
    return value;
}

// Seven doubles in a row are easily swapped without a word from the compiler: velocities come
// before keys, and the low end before the high one.
InfoValue instrument_value(double basenote, double detune, double gain, double velocityLow, double velocityHigh,
                           double keyLow, double keyHigh)
{
    InfoValue value = structure();
    add(value, "basenote", number(basenote));
    add(value, "detune", number(detune));
    add(value, "gain", number(gain));
    add(value, "velocity", numbers({ velocityLow, velocityHigh }, true));
    add(value, "key", numbers({ keyLow, keyHigh }, true));
    return value;
}

// Loops and instrument of a RIFF file: smpl gives the loops, the base note
// and a detune above it; inst, where there is one, the instrument as a
// whole. Without inst the gain is 0 dB and the ranges are all keys and
// velocities, the inst chunk's neutral values.
void riff_sampler(const Chunks& chunks, InfoValue* loops, InfoValue* instrument)
{
    SamplerChunk sampler;
    const bool hasSampler = first_chunk(chunks, "smpl", parse_sampler_chunk, &sampler);
    InstrumentChunk inst;
    const bool hasInst = first_chunk(chunks, "inst", parse_instrument_chunk, &inst);
    std::vector<Loop> found;
    for (const SampleLoop& loop : sampler.loops) {
        // Types of a sampler's own have no name here: those loops are left out.
        if (const LoopTypeRow* row = loop_type_row(loop.type)) {
            // The chunk counts from 0 with the end included, so a loop from 0 to 99 becomes 1 to
            // 100.
            found.push_back({ row->name, loop.start + 1.0, loop.end + 1.0, static_cast<double>(loop.playCount) });
        }
    }
    *loops = loops_value(found);
    if (hasInst) {
        *instrument = instrument_value(inst.unshiftedNote, inst.fineTune, inst.gain, inst.lowVelocity,
                                       inst.highVelocity, inst.lowNote, inst.highNote);
    } else if (hasSampler) {
        // A default-constructed chunk supplies the gain and the ranges. With neither inst nor
        // smpl, the instrument stays as the caller passed it, Empty.
        const InstrumentChunk neutral;
        *instrument = instrument_value(sampler.unityNote, std::round(fraction_cents(sampler.pitchFraction)),
                                       neutral.gain, neutral.lowVelocity, neutral.highVelocity, neutral.lowNote,
                                       neutral.highNote);
    }
}

// AIFF: the markers of MARK, and INST's instrument and loops, each loop
// between two of the markers. Markers a loop names are the loop's, not cues
// (libsndfile takes them out of its cues too). libsndfile reads INST itself
// but gives every loop as forward (1.2.0 and 1.2.2), so INST is read here.
void aiff_markers(const Chunks& chunks, InfoValue* cues, InfoValue* loops, InfoValue* instrument)
{
    std::vector<AiffMarker> markers;
    // The result is not needed: without a MARK chunk the list stays empty, so no loop finds its
    // markers and no cue is given.
    first_chunk(chunks, "MARK", parse_aiff_markers, &markers);
    AiffInstrumentChunk inst;
    const bool hasInst = first_chunk(chunks, "INST", parse_aiff_instrument, &inst);
    std::vector<Loop> found;
    std::vector<std::int16_t> loopMarkers;
    for (const AiffLoop& loop : inst.loops) {
        // Play mode 0 means no looping. Such a loop is passed over before its marker ids are
        // noted, so those markers can still be cues.
        if (!hasInst || loop.playMode == 0) {
            continue;
        }
        // The ids are noted before the lookups, so a loop that is then dropped, for an unnamed
        // play mode or an absent marker, still keeps its markers out of the cues.
        loopMarkers.push_back(loop.begin);
        loopMarkers.push_back(loop.end);
        const AiffMarker* begin = aiff_marker_of_id(markers, loop.begin);
        const AiffMarker* end = aiff_marker_of_id(markers, loop.end);
        const LoopTypeRow* row = aiff_play_mode_row(loop.playMode);
        // Markers at positions 10 and 20 enclose ten frames, given as start 11 and end 20. The
        // count is 0 because an AIFF loop carries no number of repeats.
        if (row != nullptr && begin != nullptr && end != nullptr) {
            // Markers stand between frames: the loop's last frame is the one before its end marker.
            found.push_back({ row->name, begin->position + 1.0, static_cast<double>(end->position), 0 });
        }
    }
    std::vector<double> frames;
    std::vector<std::string> labels;
    for (const AiffMarker& marker : markers) {
        if (std::find(loopMarkers.begin(), loopMarkers.end(), marker.id) == loopMarkers.end()) {
            // A marker at position 0 stands before the first frame and is given as frame 1, the
            // frame that follows it.
            frames.push_back(marker.position + 1.0);
            // The name ends at its first NUL. Where there is none, find gives npos and substr
            // keeps the whole name.
            labels.push_back(text_as_utf8(marker.name.substr(0, marker.name.find('\0'))));
        }
    }
    *cues = cues_value(std::move(frames), std::move(labels));
    *loops = loops_value(found);
    if (hasInst) {
        *instrument = instrument_value(inst.baseNote, inst.detune, inst.gain, inst.lowVelocity, inst.highVelocity,
                                       inst.lowNote, inst.highNote);
    }
}

// Gives the ACID chunk and libsndfile's loop info the same fields, so a reader of the struct need
// not know which container it came from. A root key of NaN means that none is set.
InfoValue loop_info_value(double tempo, double beats, double rootKey, double numerator, double denominator,
                          bool oneShot)
{
    InfoValue value = structure();
    add(value, "tempo", number(tempo));
    add(value, "beats", number(beats));
    add(value, "root_key", number(rootKey));
    add(value, "time_signature", numbers({ numerator, denominator }, true));
    add(value, "one_shot", boolean(oneShot));
    return value;
}

InfoValue riff_loop_info(const Chunks& chunks)
{
    AcidChunk acid;
    if (!first_chunk(chunks, "acid", parse_acid_chunk, &acid)) {
        return InfoValue();
    }
    // The chunk has a root note field whether or not one was chosen; the flag tells, and without
    // it the stored note is ignored.
    const double rootKey = (acid.flags & ACID_ROOT_NOTE_SET) != 0 ? acid.rootNote : std::nan("");
    return loop_info_value(acid.tempo, acid.beats, rootKey, acid.meterNumerator, acid.meterDenominator,
                           (acid.flags & ACID_ONE_SHOT) != 0);
}

InfoValue sndfile_loop_info(SNDFILE* file)
{
    SF_LOOP_INFO info{};
    // The command answers SF_TRUE only when the file has loop info; otherwise the field is Empty.
    if (sf_command(file, SFC_GET_LOOP_INFO, &info, sizeof info) != SF_TRUE) {
        return InfoValue();
    }
    // Key 0 is a valid MIDI note, so only a negative value counts as not set.
    const double rootKey = info.root_key >= 0 ? info.root_key : std::nan("");
    return loop_info_value(info.bpm, info.num_beats, rootKey, info.time_sig_num, info.time_sig_den,
                           info.loop_mode == SF_LOOP_NONE);
}

InfoValue riff_broadcast(const Chunks& chunks)
{
    BroadcastChunk bext;
    if (!first_chunk(chunks, "bext", parse_broadcast_chunk, &bext)) {
        return InfoValue();
    }
    InfoValue value = structure();
    // The rows pair a field name with a pointer to a member of the record, so the table sets which
    // texts are given and in what order.
    for (const BroadcastTextRow& row : BROADCAST_TEXTS) {
        add(value, row.name, text(bext.*row.member));
    }
    add(value, "time_reference", number(static_cast<double>(bext.timeReference)));
    add(value, "version", number(bext.version));
    add(value, "umid", text(umid_digits(bext)));
    for (const BroadcastLoudnessRow& row : BROADCAST_LOUDNESS) {
        // Loudness is stored in hundredths: -2300 is given as -23. Chunks of a version before
        // LOUDNESS_VERSION do not define these values, so they read as NaN, and the struct has the
        // same fields for each version.
        add(value, row.name, number(bext.version >= LOUDNESS_VERSION ? bext.*row.member / 100.0 : std::nan("")));
    }
    add(value, "coding_history", text(bext.codingHistory));
    return value;
}

InfoValue riff_cart(const Chunks& chunks)
{
    CartChunk cart;
    if (!first_chunk(chunks, "cart", parse_cart_chunk, &cart)) {
        return InfoValue();
    }
    InfoValue value = structure();
    for (const CartTextRow& row : CART_TEXTS) {
        add(value, row.name, text(cart.*row.member));
    }
    add(value, "level_reference", number(cart.levelReference));
    // The timers in use: those with a usage code.
    std::vector<std::string> usages;
    std::vector<double> values;
    for (const CartTimer& timer : cart.postTimers) {
        // Usages and values are added together, so a skipped timer leaves no gap between the two
        // lists.
        if (!timer.usage.empty()) {
            usages.push_back(text_as_utf8(timer.usage));
            values.push_back(timer.value);
        }
    }
    // Stays Empty when no timer is in use; the field is added below either way.
    InfoValue timers;
    if (!usages.empty()) {
        timers = structure();
        add(timers, "usage", texts(std::move(usages)));
        add(timers, "value", numbers(std::move(values), false));
    }
    add(value, "post_timers", std::move(timers));
    add(value, "url", text(cart.url));
    add(value, "tag_text", text(cart.tagText));
    return value;
}

// One value per channel from libsndfile: false when it has none.
template <typename Value>
bool per_channel(SNDFILE* file, int command, int channels, std::vector<Value>* values)
{
    // With no channels there is no buffer to offer, so libsndfile is not asked.
    if (channels < 1) {
        return false;
    }
    values->resize(static_cast<std::size_t>(channels));
    // The size goes in bytes, and Value must be the type the command writes: int for the channel
    // map, double for the peaks. Stereo peaks take 2 * 8 = 16 bytes.
    return sf_command(file, command, values->data(), static_cast<int>(sizeof(Value) * values->size())) == SF_TRUE;
}

InfoValue channel_map_value(SNDFILE* file, int channels)
{
    std::vector<int> positions;
    if (!per_channel(file, SFC_GET_CHANNEL_MAP_INFO, channels, &positions)) {
        return InfoValue();
    }
    std::vector<std::string> names;
    for (const int position : positions) {
        const char* name = channel_position_name(position);
        // A position without a name takes the name of the invalid one, so the list still has one
        // entry per channel. The lookup by index relies on CHANNEL_POSITIONS having that row at
        // SF_CHANNEL_MAP_INVALID.
        names.emplace_back(name != nullptr ? name : CHANNEL_POSITIONS[SF_CHANNEL_MAP_INVALID].name);
    }
    return texts(std::move(names));
}

InfoValue peak_value(SNDFILE* file, int channels)
{
    std::vector<double> peaks;
    if (!per_channel(file, SFC_GET_MAX_ALL_CHANNELS, channels, &peaks)) {
        return InfoValue();
    }
    // Peaks lie in one row, a column per channel.
    return numbers(std::move(peaks), true);
}

void read_fields(SNDFILE* file, InfoValue* fields)
{
    // Zeroed first: if the command fills nothing in, the format falls to Family::Other and the
    // channel count of 0 stops the per-channel queries.
    SF_INFO info{};
    sf_command(file, SFC_GET_CURRENT_SF_INFO, &info, sizeof info);
    // libsndfile's own length of the file: no chunk body is longer.
    SF_EMBED_FILE_INFO extent{};
    sf_command(file, SFC_GET_EMBED_FILE_INFO, &extent, sizeof extent);
    // A length of 0 or less becomes 0 before the cast, since a negative one would turn into a huge
    // size_t and lift the limit.
    const Chunks chunks{ file, extent.length > 0 ? static_cast<std::size_t>(extent.length) : 0 };
    const Family family = family_of(info.format);
    InfoValue cues;
    InfoValue loops;
    InfoValue instrument;
    if (family == Family::Riff) {
        cues = riff_cues(chunks);
        riff_sampler(chunks, &loops, &instrument);
    } else if (family == Family::Aiff) {
        aiff_markers(chunks, &cues, &loops, &instrument);
    }
    *fields = structure();
    // The order of these calls is the order of the fields promised in the header, and Empty values
    // are added too, so the struct has the same shape for any file.
    add(*fields, "cues", std::move(cues));
    add(*fields, "loops", std::move(loops));
    add(*fields, "instrument", std::move(instrument));
    add(*fields, "loop_info", family == Family::Riff ? riff_loop_info(chunks) : family == Family::Aiff ? sndfile_loop_info(file) : InfoValue());
    add(*fields, "broadcast", family == Family::Riff ? riff_broadcast(chunks) : InfoValue());
    add(*fields, "cart", family == Family::Riff ? riff_cart(chunks) : InfoValue());
    add(*fields, "channel_map", channel_map_value(file, info.channels));
    add(*fields, "peak", peak_value(file, info.channels));
}

}  // namespace

// Running out of memory becomes a status here, and the half-built struct is replaced by an Empty
// value. Other exceptions are not caught.
Status read_marker_fields(SNDFILE* file, InfoValue* fields)
{
    try {
        read_fields(file, fields);
    } catch (const std::bad_alloc&) {
        *fields = InfoValue();
        return Status::NoMemory;
    }
    return Status::Done;
}
