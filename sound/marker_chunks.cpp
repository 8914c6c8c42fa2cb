/*
 * Turns the checked marker records into the chunk changes that one file patch carries out. New
 * bodies are gathered first, in the order cue, LIST, smpl, inst, bext, cart; an RF64 file then has
 * its inst moved behind them, each body is framed with header and pad, and the resulting list goes
 * to plan_chunk_changes. A field that was not given adds nothing of its own to the list, while one
 * given as empty adds a removal. The framed bytes belong to a local vector of the planner, which
 * has to outlive the planning call because the changes hold bare pointers into it.
 */
#include "sound/marker_chunks.h"

#include <sndfile.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "chunks/cue_points.h"

namespace {

// Null means the field was not asked for, which differs from a record that is given but empty: the
// first asks for no change, the second for a removal.
const MarkerRecord* given(const MarkerOptions& options, MarkerField field)
{
    for (std::size_t i = 0; i < MARKER_FIELD_COUNT; ++i) {
        if (MARKER_FIELDS[i].field == field && options.given[i]) {
            return &options.records[i];
        }
    }
    return nullptr;
}

// A chunk's new body, or none (the chunk goes).
struct NewChunk {
    ChunkId id;
    ChunkId form;  // LIST's type
    bool remove;
    ChunkBytes body;
    bool atEnd = false;  // written after every other chunk, wherever it stood
};

// Ids count from 1 and positions from 0, in the order of the record; a label finds its cue by id
// alone. Cues at frames 0 and 4410 with only the second labelled get ids 1 and 2, and the single
// label carries cueId 2.
void cue_chunks(const MarkerRecord& cues, std::vector<NewChunk>* chunks)
{
    std::vector<CuePoint> points;
    std::vector<AdtlEntry> labels;
    for (std::size_t i = 0; i < cues.cues.size(); ++i) {
        CuePoint point;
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
    // The label list is replaced or dropped along with the cues, even when no label is given,
    // because old labels would otherwise attach themselves to the new ids.
    chunks->push_back({ chunk_id("LIST"), chunk_id("adtl"), labels.empty(), labels.empty() ? ChunkBytes() : build_adtl_list(labels) });
}

// smpl holds the loops and the base note; inst the instrument as a whole.
// smpl's detune counts upward only: a negative one lives in inst alone.
void sampler_chunks(const MarkerRecord* loops, const MarkerRecord* instrument, int rate, std::vector<NewChunk>* chunks)
{
    const bool withLoops = loops != nullptr && !loops->empty;
    const bool withInstrument = instrument != nullptr && !instrument->empty;
    if (withLoops || withInstrument) {
        SamplerChunk sampler;
        // The period is in nanoseconds, cut to a whole number: 44100 Hz gives 22675. A rate of
        // zero or less gives 0 instead of a division by zero.
        sampler.samplePeriod = rate > 0 ? static_cast<std::uint32_t>(1e9 / rate) : 0;
        if (withInstrument) {
            sampler.unityNote = instrument->instrument.unshiftedNote;
            const int cents = instrument->instrument.fineTune;
            // The fraction is a part of a semitone in units of 2^-32, so 25 cents become
            // 1073741824. The check keeps detune at 50 or less, which stays well inside 32 bits.
            sampler.pitchFraction = cents > 0 ? static_cast<std::uint32_t>(cents / 100.0 * 4294967296.0) : 0;
        }
        if (withLoops) {
            sampler.loops = loops->loops;
        }
        chunks->push_back({ chunk_id("smpl"), 0, false, build_sampler_chunk(sampler) });
    } else if (loops != nullptr || instrument != nullptr) {
        chunks->push_back({ chunk_id("smpl"), 0, true, ChunkBytes() });
    }
    // Loops alone leave inst as it is; only a given instrument rewrites or removes it.
    if (instrument != nullptr) {
        chunks->push_back({ chunk_id("inst"), 0, !withInstrument,
                            withInstrument ? build_instrument_chunk(instrument->instrument) : ChunkBytes() });
    }
}

// libsndfile's RF64 header parser (seen in 1.2.0 and 1.2.2; no upstream
// report known) ends at an unknown chunk of fewer than 8 bytes, as inst's 7
// are, so it never sees a bext or cart after one. In RF64 the inst chunk,
// given or already there, goes after every other chunk whenever one changes.
Status put_instrument_last(const Container& container, const ByteSource& source, std::vector<NewChunk>* chunks)
{
    if (container.kind != ContainerKind::Rf64 || chunks->empty()) {
        return Status::Done;
    }
    const ChunkId inst = chunk_id("inst");
    for (std::size_t i = 0; i < chunks->size(); ++i) {
        if ((*chunks)[i].id == inst) {
            NewChunk moved = std::move((*chunks)[i]);
            chunks->erase(chunks->begin() + static_cast<std::ptrdiff_t>(i));
            // A removal must not be marked for the end, or add_changes would list the same chunk
            // for removal twice.
            moved.atEnd = !moved.remove;
            chunks->push_back(std::move(moved));
            return Status::Done;
        }
    }
    const int index = find_chunk(container, inst, 0, 0);
    if (index < 0) {
        return Status::Done;
    }
    // The inst already in the file is read into memory and listed as a new chunk with the same
    // bytes, since moving it means removing it here and writing it again.
    const Chunk& held = container.chunks[index];
    ChunkBytes body(static_cast<std::size_t>(held.size));
    if (!read_bytes(source, chunk_body(held), body.data(), body.size())) {
        return Status::Refused;
    }
    chunks->push_back({ inst, 0, false, std::move(body), true });
    return Status::Done;
}

// The changes for the new chunks, each made whole: header, body and pad.
Status add_changes(const Container& container, const std::vector<NewChunk>& chunks, std::vector<ChunkChange>* changes,
                   std::vector<ChunkBytes>* held)
{
    for (const NewChunk& chunk : chunks) {
        const int index = find_chunk(container, chunk.id, chunk.form, 0);
        // A chunk that moves to the end takes two changes: its old place is removed here, and the
        // new bytes follow below with index -1, which names no existing chunk.
        if (chunk.atEnd && index >= 0) {
            changes->push_back({ index, nullptr, 0 });
        }
        if (chunk.remove) {
            // Removing a chunk the file does not have is no change at all.
            if (index >= 0) {
                changes->push_back({ index, nullptr, 0 });
            }
            continue;
        }
        // The buffer starts as zeros, so a pad byte needs no writing of its own. With 8-byte RIFF
        // headers, inst's 7 bytes make 8 + 7 + 1 = 16.
        ChunkBytes whole(static_cast<std::size_t>(chunk_extent(container, chunk.body.size())), 0);
        put_chunk_header(container, chunk.id, chunk.body.size(), whole.data());
        std::memcpy(whole.data() + chunk_extent(container, 0), chunk.body.data(), chunk.body.size());
        // At most one entry is added per chunk, so held never outgrows the capacity reserved by
        // the caller.
        held->push_back(std::move(whole));
        changes->push_back({ chunk.atEnd ? -1 : index, held->back().data(), held->back().size() });
    }
    return Status::Done;
}

}  // namespace

bool markers_in_chunks(int format)
{
    // The mask drops the sample encoding and byte order, so a 16-bit and a float WAV get the same
    // answer.
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
        return true;
    default:
        return false;
    }
}

Status plan_marker_chunks(Container* container, const ByteSource& source, const MarkerOptions& options, int rate,
                          FilePatch* patch)
{
    try {
        std::vector<NewChunk> chunks;
        if (const MarkerRecord* cues = given(options, MarkerField::Cues)) {
            cue_chunks(*cues, &chunks);
        }
        sampler_chunks(given(options, MarkerField::Loops), given(options, MarkerField::Instrument), rate, &chunks);
        if (const MarkerRecord* bext = given(options, MarkerField::Broadcast)) {
            chunks.push_back({ chunk_id("bext"), 0, bext->empty, bext->empty ? ChunkBytes() : build_broadcast_chunk(bext->broadcast) });
        }
        if (const MarkerRecord* cart = given(options, MarkerField::Cart)) {
            chunks.push_back({ chunk_id("cart"), 0, cart->empty, cart->empty ? ChunkBytes() : build_cart_chunk(cart->cart) });
        }
        if (put_instrument_last(*container, source, &chunks) != Status::Done) {
            container->fault = ContainerFault::Unreadable;
            return Status::Refused;
        }
        std::vector<ChunkChange> changes;
        std::vector<ChunkBytes> held;
        held.reserve(chunks.size());  // the changes point into it
        add_changes(*container, chunks, &changes, &held);
        // Removing cues from a file without any ends here: the patch must still state the size, so
        // that the file keeps its length.
        if (changes.empty()) {
            patch->newSize = container->fileSize;
            return Status::Done;
        }
        return plan_chunk_changes(container, changes.data(), static_cast<int>(changes.size()), source, patch);
    } catch (const std::bad_alloc&) {
        return Status::NoMemory;
    }
}
