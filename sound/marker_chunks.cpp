/*
 * Turns the given marker fields into chunk bodies and plans them as one patch over a sound file;
 * the patch is only planned here and carried out by the caller. plan_marker_chunks drops the
 * fields that CHUNK_FIELDS does not list for the format, then the builders for RIFF, AIFF and the
 * sound chunks add a NewChunk for each chunk to write or remove. put_instrument_last then settles
 * the order for RF64, and add_changes matches each NewChunk with the chunk the file already has.
 * The builders count on check_chunk_fields having passed: they drop what does not fit and give no
 * reason for it. A null record means that a field stays as it is, an empty one that it is removed.
 */
#include "sound/marker_chunks.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "chunks/channel_map.h"
#include "chunks/cue_points.h"

namespace {

constexpr unsigned bit(MarkerField field)
{
    // The enumerator's value is the bit's place, so a set of fields fits in one unsigned as long
    // as the values stay below its width.
    return 1u << static_cast<unsigned>(field);
}
constexpr unsigned RIFF_CHUNKS =
    bit(MarkerField::Cues) | bit(MarkerField::Loops) | bit(MarkerField::Instrument) | bit(MarkerField::Broadcast) |
    bit(MarkerField::Cart);
// The two go together because one INST chunk holds both.
constexpr unsigned AIFF_INSTRUMENT = bit(MarkerField::Loops) | bit(MarkerField::Instrument);
constexpr unsigned SOUND_CHUNKS = bit(MarkerField::ChannelMap) | bit(MarkerField::Peak);

// The fields held in chunks of ours, by format: written after libsndfile's
// write of a new file, and edited in an existing one. A plain WAV file has
// no place for a channel map; a new file's map and PEAK chunk are
// libsndfile's own, which it writes right, and so are a new AIFF file's
// markers: libsndfile puts its MARK chunk before the samples, where an AIFF
// file must have every chunk for libsndfile to append to it.
struct ChunkFieldsRow {
    // Compared with the format after SF_FORMAT_TYPEMASK, so subtype and byte order play no part.
    int major;
    unsigned written;
    unsigned edited;
};
// For example, PEAK in a WAV file is in `edited` but not in `written`: an edit plans the chunk,
// while for a new file plan_marker_chunks drops the field. A new CAF file gets no chunk from here
// at all.
constexpr ChunkFieldsRow CHUNK_FIELDS[] = {
    { SF_FORMAT_WAV, RIFF_CHUNKS, RIFF_CHUNKS | bit(MarkerField::Peak) },
    { SF_FORMAT_WAVEX, RIFF_CHUNKS, RIFF_CHUNKS | SOUND_CHUNKS },
    { SF_FORMAT_RF64, RIFF_CHUNKS, RIFF_CHUNKS | SOUND_CHUNKS },
    { SF_FORMAT_AIFF, AIFF_INSTRUMENT, bit(MarkerField::Cues) | AIFF_INSTRUMENT | SOUND_CHUNKS },
    { SF_FORMAT_CAF, 0, SOUND_CHUNKS },
};

unsigned fields_in_chunks(int format, MarkerWrite when)
{
    for (const ChunkFieldsRow& row : CHUNK_FIELDS) {
        if (row.major == (format & SF_FORMAT_TYPEMASK)) {
            return when == MarkerWrite::NewFile ? row.written : row.edited;
        }
    }
    // A format without a row holds no field in chunks, so every question about it is answered no.
    return 0;
}

const MarkerRecord* given(const MarkerOptions& options, MarkerField field)
{
    return options.given_record(field);
}

// A chunk's new body, or none (the chunk goes).
struct NewChunk {
    ChunkId id;
    // 0 for every chunk that is not a LIST. It goes to find_chunk with the id, so that the adtl
    // list is looked for by its type as well.
    ChunkId form;  // LIST's type
    // When set, the body is not looked at.
    bool remove;
    // The content alone: add_changes puts the header before it and the pad after it.
    ChunkBytes body;
    bool atEnd = false;  // written after every other chunk, wherever it stood
};

// The body of the first chunk of this id: false when there is none.
bool first_body(const Container& container, const ByteSource& source, ChunkId id, ChunkBytes* body, bool* unreadable)
{
    const int index = find_chunk(container, id, 0, 0);
    if (index < 0) {
        return false;
    }
    const Chunk& held = container.chunks[index];
    body->resize(static_cast<std::size_t>(held.size));
    // The flag is only ever set here, never cleared: callers start it at false, may share it
    // between several reads and test it once. False with the flag set means a chunk that is there
    // but could not be read, which must not be taken for a missing one.
    if (!read_bytes(source, chunk_body(held), body->data(), body->size())) {
        *unreadable = true;
        return false;
    }
    return true;
}

void cue_chunks(const MarkerRecord& cues, std::vector<NewChunk>* chunks)
{
    std::vector<CuePoint> points;
    std::vector<AdtlEntry> labels;
    for (std::size_t i = 0; i < cues.cues.size(); ++i) {
        CuePoint point;
        // Ids are given afresh from 1 in list order, and a label finds its cue by this id. Of
        // three cues with only the second labelled, the cue chunk holds ids 1, 2 and 3 and the
        // adtl list one entry for id 2.
        point.id = static_cast<std::uint32_t>(i + 1);
        point.position = static_cast<std::uint32_t>(i);
        point.sampleOffset = cues.cues[i].frame;
        points.push_back(point);
        if (!cues.cues[i].label.empty()) {
            AdtlEntry label;
            label.cueId = point.id;
            label.text = cues.cues[i].label;
            labels.push_back(label);
        }
    }
    chunks->push_back({ chunk_id("cue "), 0, cues.empty, cues.empty ? ChunkBytes() : build_cue_chunk(points) });
    // The list is replaced or removed whenever cues are given, even if none has a label: old
    // labels left behind would attach themselves to the new ids.
    chunks->push_back({ chunk_id("LIST"), chunk_id("adtl"), labels.empty(), labels.empty() ? ChunkBytes() : build_adtl_list(labels) });
}

// smpl holds the loops and the base note; inst the instrument as a whole.
// smpl's detune counts upward only: a negative one lives in inst alone. The
// file's own smpl is where the edit starts, so that what it is not asked to
// change stays: the loops or the note, the sampler's ids, SMPTE offset and data.
Status sampler_chunks(const Container& container, const ByteSource& source, const MarkerRecord* loops,
                      const MarkerRecord* instrument, int rate, std::vector<NewChunk>* chunks)
{
    // With neither field given, smpl is not even read, so a damaged one does not stop an edit of
    // other chunks.
    if (loops == nullptr && instrument == nullptr) {
        return Status::Done;
    }
    bool unreadable = false;
    ChunkBytes body;
    SamplerChunk sampler;
    const bool hadSampler = first_body(container, source, chunk_id("smpl"), &body, &unreadable) &&
                            parse_sampler_chunk(body.data(), body.size(), &sampler);
    // A failed read stops the plan here; going on would replace the file's sampler data with
    // defaults.
    if (unreadable) {
        return Status::Refused;
    }
    if (!hadSampler) {
        // Starts over, since a parse that failed may have filled part of it.
        sampler = SamplerChunk();
        // The period of one sample in nanoseconds, cut to a whole number: a rate of 44100 gives
        // 22675. A rate of 0 or less gives 0 and avoids the division.
        sampler.samplePeriod = rate > 0 ? static_cast<std::uint32_t>(1e9 / rate) : 0;
    }
    if (loops != nullptr) {
        sampler.loops = loops->empty ? std::vector<SampleLoop>() : loops->loops;
    }
    if (instrument != nullptr) {
        // No instrument: smpl's neutral note, for the loops it may still hold.
        const InstrumentChunk values = instrument->empty ? InstrumentChunk() : instrument->instrument;
        sampler.unityNote = values.unshiftedNote;
        const int cents = values.fineTune;
        // The fraction of a semitone in units of 1/2^32: 50 cents give 2147483648, and -20 cents
        // give 0. The result fits 32 bits only for cents below 100.
        sampler.pitchFraction = cents > 0 ? static_cast<std::uint32_t>(cents / 100.0 * 4294967296.0) : 0;
    }
    // When only the loops are given, a smpl chunk already there counts as an instrument, because
    // its note may be one. Removing the loops then leaves smpl with no loops; it goes only when
    // the instrument is removed too.
    const bool withInstrument = instrument != nullptr ? !instrument->empty : hadSampler;
    const bool keep = !sampler.loops.empty() || withInstrument;
    chunks->push_back({ chunk_id("smpl"), 0, !keep, keep ? build_sampler_chunk(sampler) : ChunkBytes() });
    // An edit of the loops alone leaves inst as it is.
    if (instrument != nullptr) {
        chunks->push_back({ chunk_id("inst"), 0, instrument->empty,
                            instrument->empty ? ChunkBytes() : build_instrument_chunk(instrument->instrument) });
    }
    return Status::Done;
}

// libsndfile's RF64 header parser (seen in 1.2.0 and 1.2.2; no upstream
// report known) ends at an unknown chunk of fewer than 8 bytes, as inst's 7
// are, so it never sees a bext or cart after one. In RF64 the inst chunk,
// given or already there, goes after every other chunk whenever one changes.
Status put_instrument_last(const Container& container, const ByteSource& source, std::vector<NewChunk>* chunks)
{
    // An empty list must stay empty: adding inst to it would rewrite a file in which nothing was
    // to change.
    if (container.kind != ContainerKind::Rf64 || chunks->empty()) {
        return Status::Done;
    }
    const ChunkId inst = chunk_id("inst");
    for (std::size_t i = 0; i < chunks->size(); ++i) {
        if ((*chunks)[i].id == inst) {
            NewChunk moved = std::move((*chunks)[i]);
            chunks->erase(chunks->begin() + static_cast<std::ptrdiff_t>(i));
            // A removal needs no new place, so only an inst that stays is marked for the end.
            moved.atEnd = !moved.remove;
            chunks->push_back(std::move(moved));
            return Status::Done;
        }
    }
    ChunkBytes body;
    bool unreadable = false;
    if (first_body(container, source, inst, &body, &unreadable)) {
        // The file's own inst, byte for byte: add_changes deletes it where it stands and writes it
        // again at the end.
        chunks->push_back({ inst, 0, false, std::move(body), true });
    }
    return unreadable ? Status::Refused : Status::Done;
}

// ---- AIFF: MARK and INST -------------------------------------------------

constexpr int MOST_AIFF_MARKER_ID = 32767;

// The lowest marker id not taken, which it then takes; 0 when none is left.
std::int16_t take_marker_id(std::vector<std::int16_t>* taken)
{
    // With 1 and 3 taken it gives 2, and on the next call 4. The id is recorded at once, so two
    // calls never return the same one.
    for (int id = 1; id <= MOST_AIFF_MARKER_ID; ++id) {
        if (std::find(taken->begin(), taken->end(), static_cast<std::int16_t>(id)) == taken->end()) {
            taken->push_back(static_cast<std::int16_t>(id));
            return static_cast<std::int16_t>(id);
        }
    }
    // 0 can stand for none because the search starts at 1.
    return 0;
}

bool names_marker(const AiffInstrumentChunk& inst, std::int16_t id)
{
    for (const AiffLoop& loop : inst.loops) {
        // A loop with play mode 0 is off, and whatever its begin and end hold names no marker.
        if (loop.playMode != 0 && (loop.begin == id || loop.end == id)) {
            return true;
        }
    }
    return false;
}

// The MARK and INST chunks for the given cues, loops and instrument. The
// markers that INST's loops name are the loops' own: an edit of the cues
// keeps them, ids and frames, and the loops' markers come first in MARK,
// where libsndfile takes them out of its cues.
Status aiff_chunks(const Container& container, const ByteSource& source, const MarkerOptions& options,
                   std::vector<NewChunk>* chunks, MarkerRefusal* refusal)
{
    const MarkerRecord* cues = given(options, MarkerField::Cues);
    const MarkerRecord* loops = given(options, MarkerField::Loops);
    const MarkerRecord* instrument = given(options, MarkerField::Instrument);
    if (cues == nullptr && loops == nullptr && instrument == nullptr) {
        return Status::Done;
    }
    bool unreadable = false;
    ChunkBytes body;
    std::vector<AiffMarker> markers;
    if (first_body(container, source, chunk_id("MARK"), &body, &unreadable)) {
        parse_aiff_markers(body.data(), body.size(), &markers);
    }
    AiffInstrumentChunk inst;
    const bool hasInst = first_body(container, source, chunk_id("INST"), &body, &unreadable) &&
                         parse_aiff_instrument(body.data(), body.size(), &inst);
    // One test covers both reads, as first_body leaves the flag set once a read has failed.
    if (unreadable) {
        return Status::Refused;
    }
    // Starting from the file's INST keeps what is not given: new loops leave the notes and gain
    // alone, and a new instrument leaves the loops.
    AiffInstrumentChunk next = hasInst ? inst : AiffInstrumentChunk();
    std::vector<AiffMarker> marks;
    std::vector<std::int16_t> taken;
    if (loops == nullptr) {
        // The loops stay, between the markers they name.
        for (std::size_t i = 0; hasInst && i < 2; ++i) {
            const AiffLoop& loop = inst.loops[i];
            for (const std::int16_t id : { loop.begin, loop.end }) {
                // Both markers of a loop in use must exist. Without this check MARK could be
                // rewritten while INST still names an id that is not in it, or that a new cue then
                // takes.
                if (loop.playMode != 0 && aiff_marker_of_id(markers, id) == nullptr) {
                    // The loops are not given on this path, so cues or instrument is what the
                    // caller asked for.
                    refusal->field = cues != nullptr ? "cues" : "instrument";
                    marker_fault(refusal->problem, "the file's %s loop names marker %d, which its MARK chunk lacks",
                                 AIFF_LOOP_NAMES[i], id);
                    return Status::MarkerRefused;
                }
            }
        }
        for (const AiffMarker& marker : markers) {
            if (hasInst && names_marker(inst, marker.id)) {
                // Kept with their ids, since INST may not be rewritten, and recorded as taken so
                // that no new cue gets one of them.
                marks.push_back(marker);
                taken.push_back(marker.id);
            }
        }
    } else {
        // Both are reset, so a list of one loop does not leave the file's old second loop behind.
        next.loops[0] = next.loops[1] = AiffLoop();
    }
    if (cues == nullptr) {
        for (const AiffMarker& marker : markers) {
            if (!hasInst || !names_marker(inst, marker.id)) {
                // The ids of markers that stay must be taken before the new loops choose theirs.
                // If 1 and 2 belong to the old loop and 3 is a cue, the first new loop gets 1 and
                // 2, and a second one 4 and 5.
                taken.push_back(marker.id);
            }
        }
    }
    for (std::size_t i = 0; loops != nullptr && i < loops->loops.size() && i < 2; ++i) {
        const SampleLoop& loop = loops->loops[i];
        const LoopTypeRow* row = loop_type_row(loop.type);
        AiffLoop& into = next.loops[i];
        // Play mode 0 would switch the loop off; check_chunk_fields has refused such types before
        // an edit gets here.
        into.playMode = row != nullptr ? row->aiffPlayMode : 0;
        into.begin = take_marker_id(&taken);
        into.end = take_marker_id(&taken);
        // Markers stand between frames: the end one after the loop's last frame.
        marks.push_back({ into.begin, loop.start, std::string(AIFF_LOOP_NAMES[i]) + " start" });
        // The loop's end is its last frame, counted in: a loop over frames 0 to 99 gets markers at
        // 0 and 100.
        marks.push_back({ into.end, loop.end + 1, std::string(AIFF_LOOP_NAMES[i]) + " end" });
    }
    if (cues == nullptr) {
        for (const AiffMarker& marker : markers) {
            // Markers that no old loop names are kept as they were. Those of the old loops are
            // left out: either they are already in the list, or new loops have replaced them.
            if (!hasInst || !names_marker(inst, marker.id)) {
                marks.push_back(marker);
            }
        }
    } else {
        for (const CueMark& cue : cues->cues) {
            AiffMarker marker{ take_marker_id(&taken), cue.frame, cue.label };
            // Reached only when the ids run out.
            if (marker.id == 0) {
                refusal->field = "cues";
                marker_fault(refusal->problem, "%zu cues: an AIFF file numbers %d markers at most", cues->cues.size(),
                             MOST_AIFF_MARKER_ID);
                return Status::MarkerRefused;
            }
            marks.push_back(std::move(marker));
        }
    }
    // An edit of the instrument alone does not touch MARK.
    if (cues != nullptr || loops != nullptr) {
        chunks->push_back({ chunk_id("MARK"), 0, marks.empty(), marks.empty() ? ChunkBytes() : build_aiff_markers(marks) });
    }
    // An edit of the cues alone can leave INST as it is, because the loops' markers keep their
    // ids.
    if (loops != nullptr || instrument != nullptr) {
        if (instrument != nullptr) {
            // No instrument, with loops still there: INST's neutral values, as in smpl.
            const InstrumentChunk values = instrument->empty ? InstrumentChunk() : instrument->instrument;
            next.baseNote = static_cast<std::int8_t>(values.unshiftedNote);
            next.detune = values.fineTune;
            next.gain = values.gain;
            next.lowNote = static_cast<std::int8_t>(values.lowNote);
            next.highNote = static_cast<std::int8_t>(values.highNote);
            next.lowVelocity = static_cast<std::int8_t>(values.lowVelocity);
            next.highVelocity = static_cast<std::int8_t>(values.highVelocity);
        }
        // Same rule as for smpl: with only the loops given, an INST already there is kept even if
        // no loop is left in it.
        const bool withInstrument = instrument != nullptr ? !instrument->empty : hasInst;
        const bool withLoops = next.loops[0].playMode != 0 || next.loops[1].playMode != 0;
        const bool keep = withInstrument || withLoops;
        chunks->push_back({ chunk_id("INST"), 0, !keep, keep ? build_aiff_instrument(next) : ChunkBytes() });
    }
    return Status::Done;
}

// ---- the channel map and the PEAK chunk ------------------------------------

// WAVEX and RF64: the mask in the fmt chunk, the same size; AIFF and CAF:
// the layout chunk libsndfile wrote for these positions.
Status channel_map_chunks(const Container& container, const ByteSource& source, const MarkerRecord& map,
                          const SoundTraits& traits, std::vector<NewChunk>* chunks)
{
    if (container.kind == ContainerKind::Riff || container.kind == ContainerKind::Rf64) {
        ChunkBytes format;
        bool unreadable = false;
        // Stays 0 for a removed map, which clears the mask in fmt; the chunk itself must stay.
        std::uint32_t mask = 0;
        // The order matters: the body is read first, then the mask is worked out, then written
        // into that body. If any step fails, nothing is added to the list.
        if (!first_body(container, source, chunk_id("fmt "), &format, &unreadable) ||
            (!map.empty && !channel_mask_of(map.channelMap.data(), static_cast<int>(map.channelMap.size()), &mask)) ||
            !set_format_channel_mask(format.data(), format.size(), mask)) {
            return Status::Refused;
        }
        chunks->push_back({ chunk_id("fmt "), 0, false, std::move(format) });
        return Status::Done;
    }
    const ChunkId id = container.kind == ContainerKind::Caf ? chunk_id("chan") : chunk_id("CHAN");
    // For an edit, sound_traits has filled the layout and has already answered TextNotStored where
    // libsndfile writes none, so it is not empty here.
    chunks->push_back({ id, 0, map.empty, map.empty ? ChunkBytes() : traits.channelLayout });
    return Status::Done;
}

void peak_chunks(const Container& container, const MarkerRecord& peak, const SoundTraits& traits,
                 std::vector<NewChunk>* chunks)
{
    const bool caf = container.kind == ContainerKind::Caf;
    const ChunkId id = caf ? chunk_id("peak") : chunk_id("PEAK");
    // This field is a yes or no, so removal is told by its own flag and not by `empty`.
    if (!peak.peak) {
        chunks->push_back({ id, 0, true, ChunkBytes() });
        return;
    }
    if (caf) {
        chunks->push_back({ id, 0, false, build_caf_peak_chunk(0, traits.peaks) });
        return;
    }
    PeakChunk chunk;
    // The time of planning, in seconds, cut to the 32 bits of the chunk's field.
    chunk.timestamp = static_cast<std::uint32_t>(std::time(nullptr));
    chunk.peaks = traits.peaks;
    // The numbers follow the container's byte order: AIFF is big-endian, ordinary RIFF
    // little-endian.
    chunks->push_back({ id, 0, false, build_peak_chunk(chunk, container.bigEndian ? ByteOrder::Big : ByteOrder::Little) });
}

// ---- the changes -------------------------------------------------------------

// The changes for the new chunks, each made whole: header, body and pad.
Status add_changes(const Container& container, const std::vector<NewChunk>& chunks, std::vector<ChunkChange>* changes,
                   std::vector<ChunkBytes>* held)
{
    for (const NewChunk& chunk : chunks) {
        const int index = find_chunk(container, chunk.id, chunk.form, 0);
        // A chunk that moves to the end takes two changes: this one deletes it where it stands,
        // the one below appends it.
        if (chunk.atEnd && index >= 0) {
            changes->push_back({ index, nullptr, 0 });
        }
        if (chunk.remove) {
            // Removing a chunk the file does not have is no change, so it cannot cause a rewrite.
            if (index >= 0) {
                changes->push_back({ index, nullptr, 0 });
            }
            continue;
        }
        // Filled with zeros, so a pad byte needs no step of its own. In a RIFF file a body of 7
        // bytes gives 8 for the header, 7 and 1 for the pad: 16.
        ChunkBytes whole(static_cast<std::size_t>(chunk_extent(container, chunk.body.size())), 0);
        put_chunk_header(container, chunk.id, chunk.body.size(), whole.data());
        // The extent of an empty body is the header alone, which is where the body begins.
        std::memcpy(whole.data() + chunk_extent(container, 0), chunk.body.data(), chunk.body.size());
        held->push_back(std::move(whole));
        // The bytes belong to `held`, not to the change, so `held` must live until
        // plan_chunk_changes has used them. Index -1 stands for a chunk with no place in the file
        // yet.
        changes->push_back({ chunk.atEnd ? -1 : index, held->back().data(), held->back().size(), chunk.atEnd });
    }
    // Running out of memory is thrown as bad_alloc and caught in plan_marker_chunks.
    return Status::Done;
}

}  // namespace

bool field_in_chunks(int format, MarkerField field, MarkerWrite when)
{
    return (fields_in_chunks(format, when) & bit(field)) != 0;
}

bool any_field_in_chunks(int format, const MarkerOptions& options, MarkerWrite when)
{
    for (std::size_t i = 0; i < MARKER_FIELD_COUNT; ++i) {
        if (options.given[i] && field_in_chunks(format, MARKER_FIELDS[i].field, when)) {
            return true;
        }
    }
    return false;
}

bool check_chunk_fields(int format, const MarkerOptions& options, MarkerWrite when, const char** field, char* problem)
{
    const int major = format & SF_FORMAT_TYPEMASK;
    const MarkerRecord* map = given(options, MarkerField::ChannelMap);
    // A mask says which positions are present but not their order, so a map can be stored only if
    // it already follows the order of the bits.
    if (map != nullptr && !map->empty && when == MarkerWrite::Edit && (major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64)) {
        std::uint32_t last = 0;
        for (std::size_t i = 0; i < map->channelMap.size(); ++i) {
            // The positions are used as indexes without a test here; check_fields calls this only
            // after check_marker_options has passed. *field is set before the tests, so it has a
            // meaning only when the answer is false.
            const ChannelPositionRow& row = CHANNEL_POSITIONS[map->channelMap[i]];
            *field = "channel_map";
            if (row.waveBit == 0) {
                return marker_fault(problem, "\"%s\" has no place in a channel mask", row.name);
            }
            // With right (2) and then left (1), 1 < 2 refuses the map. `last` is 0 for the first
            // position, which therefore cannot fail, so the index i - 1 in the message is always
            // valid.
            if (row.waveBit < last) {
                return marker_fault(problem, "\"%s\" after \"%s\": a channel mask gives its positions in a fixed order (left, right, center, lfe, rear_left, ...)", row.name,
                             CHANNEL_POSITIONS[map->channelMap[i - 1]].name);
            }
            if (row.waveBit == last) {
                return marker_fault(problem, "\"%s\" twice: a channel mask lists each position once", row.name);
            }
            last = row.waveBit;
        }
    }
    if (major != SF_FORMAT_AIFF) {
        return true;
    }
    const MarkerRecord* cues = given(options, MarkerField::Cues);
    // The limit is 32763 cues. Four ids are held back even when no loops are given, because the
    // file's own loops may keep their markers.
    if (cues != nullptr && cues->cues.size() > MOST_AIFF_MARKER_ID - 4) {
        *field = "cues";
        return marker_fault(problem, "%zu cues: an AIFF file numbers %d markers at most, the loops' four among them",
                     cues->cues.size(), MOST_AIFF_MARKER_ID);
    }
    for (std::size_t i = 0; cues != nullptr && i < cues->cues.size(); ++i) {
        // Counted in bytes, not characters: a letter that UTF-8 writes in two bytes counts twice.
        if (cues->cues[i].label.size() > PASCAL_MOST) {
            *field = "cues";
            return marker_fault(problem, "label %zu is longer than the %zu bytes of an AIFF marker name", i + 1, PASCAL_MOST);
        }
    }
    const MarkerRecord* loops = given(options, MarkerField::Loops);
    if (loops == nullptr) {
        return true;
    }
    *field = "loops";
    // aiff_chunks stops after two loops, so a third would be lost without a word.
    if (loops->loops.size() > 2) {
        return marker_fault(problem, "%zu loops: AIFF holds a sustain and a release loop only", loops->loops.size());
    }
    for (std::size_t i = 0; i < loops->loops.size(); ++i) {
        const LoopTypeRow* row = loop_type_row(loops->loops[i].type);
        // A type whose AIFF play mode is 0 cannot be stored, as 0 in INST means no loop.
        if (row == nullptr || row->aiffPlayMode == 0) {
            return marker_fault(problem, "loop %zu is %s: AIFF loops play forward or alternating", i + 1,
                         row != nullptr ? row->name : "of another mode");
        }
        if (loops->loops[i].playCount != 0) {
            return marker_fault(problem, "loop %zu plays %u times: AIFF loops repeat until released (count 0)", i + 1,
                         loops->loops[i].playCount);
        }
    }
    return true;
}

Status plan_marker_chunks(Container* container, const ByteSource& source, const MarkerOptions& options,
                          MarkerWrite when, const SoundTraits& traits, FilePatch* patch, MarkerRefusal* refusal)
{
    try {
        // A copy, so that clearing flags below does not change the caller's options.
        MarkerOptions held = options;
        for (std::size_t i = 0; i < MARKER_FIELD_COUNT; ++i) {
            // A field with no chunk here is dropped without an error. For a new AIFF file these
            // are the cues, which libsndfile writes itself; for an edit, check_fields has already
            // refused such a field.
            held.given[i] = held.given[i] && field_in_chunks(traits.format, MARKER_FIELDS[i].field, when);
        }
        std::vector<NewChunk> chunks;
        if (container->kind == ContainerKind::Aiff) {
            const Status marks = aiff_chunks(*container, source, held, &chunks, refusal);
            if (marks != Status::Done) {
                // Set for MarkerRefused too, but plan_marker_patch looks at that status first and
                // then reports the refusal, not the fault.
                container->fault = ContainerFault::Unreadable;
                return marks;
            }
        } else if (container->kind != ContainerKind::Caf) {
            if (const MarkerRecord* cues = given(held, MarkerField::Cues)) {
                cue_chunks(*cues, &chunks);
            }
            if (sampler_chunks(*container, source, given(held, MarkerField::Loops), given(held, MarkerField::Instrument),
                               traits.rate, &chunks) != Status::Done) {
                container->fault = ContainerFault::Unreadable;
                return Status::Refused;
            }
            if (const MarkerRecord* bext = given(held, MarkerField::Broadcast)) {
                chunks.push_back({ chunk_id("bext"), 0, bext->empty, bext->empty ? ChunkBytes() : build_broadcast_chunk(bext->broadcast) });
            }
            if (const MarkerRecord* cart = given(held, MarkerField::Cart)) {
                chunks.push_back({ chunk_id("cart"), 0, cart->empty, cart->empty ? ChunkBytes() : build_cart_chunk(cart->cart) });
            }
        }
        if (const MarkerRecord* map = given(held, MarkerField::ChannelMap)) {
            if (channel_map_chunks(*container, source, *map, traits, &chunks) != Status::Done) {
                container->fault = ContainerFault::Unreadable;
                return Status::Refused;
            }
        }
        if (const MarkerRecord* peak = given(held, MarkerField::Peak)) {
            peak_chunks(*container, *peak, traits, &chunks);
        }
        // Must come after every builder: it acts only if some chunk is to change, and a chunk
        // added later would not be counted.
        if (put_instrument_last(*container, source, &chunks) != Status::Done) {
            container->fault = ContainerFault::Unreadable;
            return Status::Refused;
        }
        std::vector<ChunkChange> changes;
        std::vector<ChunkBytes> kept;
        // Each NewChunk adds at most one entry, so the vector never grows past this.
        kept.reserve(chunks.size() + 1);  // the changes point into it
        add_changes(*container, chunks, &changes, &kept);
        // Happens, for example, when the only request is to remove a bext chunk the file does not
        // have. The patch still needs its size, which the caller takes as the size of the file
        // after the edit.
        if (changes.empty()) {
            patch->newSize = container->fileSize;
            return Status::Done;
        }
        return plan_chunk_changes(container, changes.data(), static_cast<int>(changes.size()), source, patch);
    } catch (const std::bad_alloc&) {
        return Status::NoMemory;
    }
}
