/*
 * Predicts whether closing an ALAC file would make libsndfile write a packet table larger than its
 * room. Each packet has a share of +1, 0 or -1, as its size takes more than two bytes in the
 * table, two, or one; the sum, the excess, is held against ALAC_CLOSE_ROOM. Bounds that take
 * packets with a non-zero sample as large come first; where they do not settle it, judge_alac_run
 * encodes trials into a HeadSink and reads the real sizes back. For a file written in blocks,
 * start_alac_tally comes first, then admit_alac_block before each write and note_alac_block after
 * it.
 */
#include "sound/alac_guard.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/owned.h"
#include "chunks/container.h"
#include "sndfile/sound_file.h"
#include "sound/block_frames.h"
#include "sound/writer.h"

namespace {

// The last libsndfile release whose ALAC close overruns (issue 973); the
// fix, PR 974, came after it.
constexpr int LAST_OVERRUNNING_RELEASE[] = { 1, 2, 2 };

// A table entry carries seven bits a byte, so 128 (2 to the 7th) is the first size to take two
// bytes and 16384 (2 to the 14th) the first to take three. size_bytes and alac_packet_share both
// rest on these limits.
constexpr std::uint32_t LARGE_PACKET = 16384;
constexpr std::uint32_t SMALL_PACKET = 128;
// decode_packet_table takes the packet count from the first 8 of these bytes and passes over the
// other 16.
constexpr std::size_t PACKET_TABLE_HEADER = 24;

struct AlacDepthRow {
    int subtype;
    int bits;
};
constexpr AlacDepthRow ALAC_DEPTHS[] = {
    { SF_FORMAT_ALAC_16, 16 },
    { SF_FORMAT_ALAC_20, 20 },
    { SF_FORMAT_ALAC_24, 24 },
    { SF_FORMAT_ALAC_32, 32 },
};

// Bits per sample of an ALAC subtype, or 0 for any other format, which alac_close_can_overrun
// reads as nothing to guard.
int alac_bits(int format)
{
    for (const AlacDepthRow& row : ALAC_DEPTHS) {
        if (row.subtype == (format & SF_FORMAT_SUBMASK)) {
            return row.bits;
        }
    }
    return 0;
}

bool overrunning_release()
{
    int version[3] = {};
    // Two numbers are enough: the third then stays 0, so 1.2 is judged as 1.2.0.
    if (std::sscanf(libsndfile_version(), "%d.%d.%d", &version[0], &version[1], &version[2]) < 2) {
        return true;  // a version we cannot read is taken for one with the fault
    }
    for (int i = 0; i < 3; ++i) {
        // The first number that differs decides. 1.1.9 differs at the second, where 1 < 2 gives
        // true; 1.3.0 gives 3 < 2, false; 1.2.2 differs nowhere and falls through to true.
        if (version[i] != LAST_OVERRUNNING_RELEASE[i]) {
            return version[i] < LAST_OVERRUNNING_RELEASE[i];
        }
    }
    return true;
}

// Bytes one packet size takes in the table: 127 takes 1, 128 takes 2, 16384 takes 3.
std::size_t size_bytes(std::uint32_t bytes)
{
    return bytes < SMALL_PACKET ? 1 : bytes < LARGE_PACKET ? 2 : bytes < (1u << 21) ? 3 : 4;
}

// ---------------------------------------------------------------- the trial

// A trial file in memory keeps its head, where libsndfile puts the packet
// table, and only counts the packets after it: a trial of a long file costs
// no more memory than its table.
struct HeadSink {
    HeapBlock<unsigned char> head;
    // Bytes allocated at head. position and length describe the whole virtual file and may lie far
    // beyond it.
    std::size_t room = 0;
    sf_count_t position = 0;
    sf_count_t length = 0;
};

sf_count_t head_length(void* sink)
{
    return static_cast<HeadSink*>(sink)->length;
}

sf_count_t head_seek(sf_count_t offset, int whence, void* sink)
{
    HeadSink& s = *static_cast<HeadSink*>(sink);
    const sf_count_t base = whence == SEEK_CUR ? s.position : whence == SEEK_END ? s.length : 0;
    // Refuses a seek to before the first byte and leaves position alone. A seek past the end is
    // allowed; length grows only when something is written there.
    if (offset < -base) {
        return -1;
    }
    s.position = base + offset;
    return s.position;
}

sf_count_t head_read(void* into, sf_count_t count, void* sink)
{
    HeadSink& s = *static_cast<HeadSink*>(sink);
    // Only bytes both written and kept can be read back, so a read beyond the head gets 0 bytes,
    // as at the end of a file.
    const sf_count_t kept = static_cast<sf_count_t>(s.room) < s.length ? static_cast<sf_count_t>(s.room) : s.length;
    const sf_count_t got = s.position < kept ? (count < kept - s.position ? count : kept - s.position) : 0;
    if (got > 0) {
        std::memcpy(into, s.head.get() + s.position, static_cast<std::size_t>(got));
        s.position += got;
    }
    return got;
}

sf_count_t head_write(const void* bytes, sf_count_t count, void* sink)
{
    HeadSink& s = *static_cast<HeadSink*>(sink);
    const sf_count_t room = static_cast<sf_count_t>(s.room);
    // With room 100, position 90 and count 30, the first 10 bytes are copied and the other 20 only
    // move position and length to 120. The full count is returned all the same, or libsndfile
    // would take it for a failed write.
    if (s.position < room) {
        const sf_count_t kept = count < room - s.position ? count : room - s.position;
        std::memcpy(s.head.get() + s.position, bytes, static_cast<std::size_t>(kept));
    }
    s.position += count;
    if (s.position > s.length) {
        s.length = s.position;
    }
    return count;
}

sf_count_t head_tell(void* sink)
{
    return static_cast<HeadSink*>(sink)->position;
}

bool read_head(void* sink, std::uint64_t offset, void* into, std::size_t size)
{
    const HeadSink& s = *static_cast<const HeadSink*>(sink);
    // Comparing size with what is left after offset, rather than adding the two, keeps a huge
    // offset or size read from a chunk header from wrapping past the check.
    if (offset > s.room || size > s.room - offset) {
        return false;
    }
    std::memcpy(into, s.head.get() + offset, size);
    return true;
}

// The sizes of every packet of a trial's file, from its pakt chunk.
Status read_packet_sizes(HeadSink& sink, HeapBlock<std::uint32_t>* sizes, std::size_t most, std::size_t* count)
{
    const ByteSource source = { read_head, &sink, static_cast<std::uint64_t>(sink.length) };
    // libsndfile ends some ALAC files with a byte past their data chunk
    // (seen on 1.2.0), and only the head is kept: the walk's chunks before
    // its fault are the file's all the same.
    Container container;
    if (read_container(source, &container) == Status::NoMemory) {
        return Status::NoMemory;
    }
    const int pakt = find_chunk(container, chunk_id("pakt"), 0, 0);
    // The chunk's size comes from the encoded file, so it is held against the head before it sets
    // the size of an allocation.
    if (pakt < 0 || container.chunks[pakt].size > sink.room) {
        return Status::Refused;
    }
    const Chunk& chunk = container.chunks[pakt];
    const std::size_t bodySize = static_cast<std::size_t>(chunk.size);
    HeapBlock<unsigned char> body(static_cast<unsigned char*>(std::malloc(bodySize > 0 ? bodySize : 1)));
    // At least one element is asked for, since malloc(0) may return null and would pass for lack
    // of memory.
    sizes->reset(static_cast<std::uint32_t*>(std::malloc((most > 0 ? most : 1) * sizeof(std::uint32_t))));
    if (!body || !*sizes) {
        return Status::NoMemory;
    }
    if (!read_bytes(source, chunk_body(chunk), body.get(), bodySize)) {
        return Status::Refused;
    }
    return decode_packet_table(body.get(), bodySize, sizes->get(), most, count);
}

// The first `rows` rows of the run, then `zeros` frames of zeros, encoded
// in memory as the file is, and each packet's size read back. The caller
// makes sure that this close cannot overrun. Done (*count sizes), NoMemory,
// WriteFailed (reason says why).
Status encode_trial(const SF_INFO& info, const SampleRun& run, long long rows, long long zeros,
                    HeapBlock<std::uint32_t>* sizes, std::size_t* count, Reason* reason)
{
    // Rounded up: a last packet that is only partly filled still has an entry in the table.
    const long long packets = (rows + zeros + ALAC_PACKET_FRAMES - 1) / ALAC_PACKET_FRAMES;
    HeadSink sink;
    // Four bytes is the longest entry decode_packet_table accepts, so the table has its worst case
    // plus 64 KB for what stands before it: 1000 packets get 65536 + 4000 bytes.
    sink.room = (1u << 16) + 4 * static_cast<std::size_t>(packets);
    sink.head.reset(static_cast<unsigned char*>(std::calloc(sink.room, 1)));
    const std::size_t channels = static_cast<std::size_t>(info.channels);
    HeapBlock<int> silence(static_cast<int*>(std::calloc(BLOCK_FRAMES * channels, sizeof(int))));
    if (!sink.head || !silence) {
        return Status::NoMemory;
    }
    SF_VIRTUAL_IO io = { head_length, head_seek, head_read, head_write, head_tell };
    SF_INFO trial = info;
    // Declared after sink and silence, so on an early return the file goes first, while the memory
    // its callbacks use still exists.
    SoundFile file(sf_open_virtual(&io, SFM_WRITE, &trial, &sink));
    if (!file) {
        std::snprintf(reason->text, sizeof reason->text, "%s", sf_strerror(nullptr));
        return Status::WriteFailed;
    }
    set_sample_scaling(file.get());
    long long done = 0;
    for (int b = 0; b < run.count && done < rows; ++b) {
        SampleMatrix first = run.blocks[b];
        // Must be fixed before rows is cut, because a columnRows of 0 means "same as rows". A
        // block of 1000 rows cut to 600 still has its second column at sample 1000, not 600.
        first.columnRows = first.columnRows > 0 ? first.columnRows : first.rows;
        first.rows = static_cast<int>(rows - done < first.rows ? rows - done : first.rows);
        sf_count_t written = 0;
        const Status wrote = write_sample_block(file.get(), info.format, first, &written, reason);
        if (wrote != Status::Done) {
            return wrote;
        }
        done += first.rows;
    }
    // The zeros follow the last row directly, so they first fill up a packet the rows left
    // unfinished.
    for (long long left = zeros; left > 0; left -= BLOCK_FRAMES) {
        const sf_count_t n = left < BLOCK_FRAMES ? left : BLOCK_FRAMES;
        if (sf_writef_int(file.get(), silence.get(), n) != n) {
            std::snprintf(reason->text, sizeof reason->text, "%s", sf_strerror(file.get()));
            return Status::WriteFailed;
        }
    }
    // The packet table is written at close, so the file has to be closed before the sink is read.
    sf_close(file.release());
    // Callers index sizes by packet number, so a table with more or fewer entries than the frames
    // make is turned down here.
    if (read_packet_sizes(sink, sizes, static_cast<std::size_t>(packets), count) != Status::Done ||
        *count != static_cast<std::size_t>(packets)) {
        std::snprintf(reason->text, sizeof reason->text, "%s",
                      "Error : libsndfile's trial ALAC file in memory holds no packet table that sonatil can read.");
        return Status::WriteFailed;
    }
    return Status::Done;
}

// A packet of zeros' share, whatever came before it: its size is that of
// its headers, the predictor's leftovers being zeros.
Status silent_share(const SF_INFO& info, int* share, Reason* reason)
{
    HeapBlock<std::uint32_t> sizes;
    std::size_t count = 0;
    // An empty run plus one packet's worth of zeros makes a file of exactly one packet, whose size
    // is then sizes[0].
    const Status encoded = encode_trial(info, SampleRun{}, 0, ALAC_PACKET_FRAMES, &sizes, &count, reason);
    if (encoded == Status::Done) {
        *share = alac_packet_share(sizes.get()[0]);
    }
    return encoded;
}

// ---------------------------------------------------------------- zeros

template <typename Sample>
bool zeros_in(const Sample* samples, std::size_t columnRows, int columns, long long first, long long count)
{
    for (int c = 0; c < columns; ++c) {
        // Samples lie column after column, columnRows apart, which can be more than the rows in
        // use.
        const Sample* column = samples + static_cast<std::size_t>(c) * columnRows + static_cast<std::size_t>(first);
        for (long long k = 0; k < count; ++k) {
            // For doubles, -0.0 counts as zero and NaN does not. A value too small to survive
            // conversion to the file's depth also counts as non-zero, which can only raise the
            // bound.
            if (column[k] != 0) {
                return false;
            }
        }
    }
    return true;
}

// Whether every sample of rows [first, first + count) is zero.
bool rows_are_zeros(const SampleMatrix& samples, long long first, long long count)
{
    const std::size_t columnRows = static_cast<std::size_t>(samples.columnRows > 0 ? samples.columnRows : samples.rows);
    switch (samples.type) {
    case SampleType::Int16:
        return zeros_in(static_cast<const short*>(samples.data), columnRows, samples.columns, first, count);
    case SampleType::Int32:
        return zeros_in(static_cast<const int*>(samples.data), columnRows, samples.columns, first, count);
    // Every type other than Int16 and Int32 is read as double.
    default:
        return zeros_in(static_cast<const double*>(samples.data), columnRows, samples.columns, first, count);
    }
}

// Whether every sample of the run's rows [first, first + count) is zero.
bool run_rows_are_zeros(const SampleRun& run, long long first, long long count)
{
    long long start = 0;
    for (int b = 0; b < run.count && count > 0; ++b) {
        const long long rows = run.blocks[b].rows;
        // first stays at or after start, so from is never negative. With blocks of 3000 and 5000
        // rows, asking for 4096 rows from 2000 checks 1000 rows of the first block, then 3096 from
        // row 0 of the second.
        if (first < start + rows) {
            const long long from = first - start;
            const long long n = count < rows - from ? count : rows - from;
            if (!rows_are_zeros(run.blocks[b], from, n)) {
                return false;
            }
            first += n;
            count -= n;
        }
        start += rows;
    }
    return true;
}

long long run_rows(const SampleRun& run)
{
    long long rows = 0;
    for (int b = 0; b < run.count; ++b) {
        rows += run.blocks[b].rows;
    }
    return rows;
}

// What the packets not measured could be: a packet of zeros its share, any
// other 16384 bytes or more. Shares of packets [from, to), with the counts.
struct Bound {
    long long excess = 0;
    long long large = 0;
    long long small = 0;
};
// loudBefore[k] is the number of packets with a non-zero sample among the first k, so any range
// costs one subtraction. Ten packets, four of them loud, with a silentShare of -1 give excess 4 -
// 6 = -2, large 4 and small 6.
Bound bound_of(const long long* loudBefore, long long from, long long to, int silentShare)
{
    Bound bound;
    const long long loud = loudBefore[to] - loudBefore[from];
    const long long silent = (to - from) - loud;
    bound.excess = loud + silent * silentShare;
    bound.large = loud + (silentShare > 0 ? silent : 0);
    bound.small = silentShare < 0 ? silent : 0;
    return bound;
}

// Adds one packet's share and keeps excess equal to large minus small.
void count_share(int share, long long* excess, long long* large, long long* small)
{
    *excess += share;
    *large += share > 0 ? 1 : 0;
    *small += share < 0 ? 1 : 0;
}

}  // namespace

// How far a packet's entry departs from two bytes: 100 bytes gives -1, 5000 gives 0, 20000 gives
// 1.
int alac_packet_share(std::uint32_t bytes)
{
    return bytes >= LARGE_PACKET ? 1 : bytes < SMALL_PACKET ? -1 : 0;
}

// Writes at most `most` sizes but goes on counting past that, so the caller can tell that there
// were more. On Refused, *count holds the entries decoded so far.
Status decode_packet_table(const unsigned char* body, std::size_t size, std::uint32_t* sizes, std::size_t most,
                           std::size_t* count)
{
    *count = 0;
    if (size < PACKET_TABLE_HEADER) {
        return Status::Refused;
    }
    std::uint64_t packets = 0;
    // The packet count is big-endian. It needs no limit of its own: each entry uses up at least
    // one byte, so a count too large for the body ends in Refused.
    for (int i = 0; i < 8; ++i) {
        packets = packets << 8 | body[i];
    }
    std::size_t at = PACKET_TABLE_HEADER;
    for (std::uint64_t k = 0; k < packets; ++k) {
        std::uint32_t value = 0;
        int taken = 0;
        unsigned char byte = 0;
        do {
            // Refuses an entry that runs off the end of the body or takes a fifth byte; four bytes
            // give 28 bits, which fit value.
            if (at >= size || ++taken > 4) {
                return Status::Refused;
            }
            byte = body[at++];
            // Seven bits a byte, highest first, the top bit meaning that more follow: 0x81 0x00
            // gives 1, then 1 << 7 = 128.
            value = value << 7 | (byte & 0x7F);
        } while (byte & 0x80);
        if (*count < most) {
            sizes[*count] = value;
        }
        ++*count;
    }
    return Status::Done;
}

std::size_t packet_table_size(const std::uint32_t* sizes, std::size_t count)
{
    std::size_t size = PACKET_TABLE_HEADER;
    for (std::size_t k = 0; k < count; ++k) {
        size += size_bytes(sizes[k]);
    }
    return size;
}

// Set against packet_table_size: 100 packets of 20000 bytes need 24 + 300 = 324 bytes, but the
// room is 100 + 200 = 300. At two bytes a packet the table always fits, so only the excess over
// two matters.
std::size_t packet_table_room(std::size_t count)
{
    return 100 + 2 * count;
}

const char* libsndfile_version()
{
    const char* version = sf_version_string();
    // libsndfile gives its name, a dash and the number, so what follows the first dash is the
    // version.
    const char* dash = version != nullptr ? std::strchr(version, '-') : nullptr;
    return dash != nullptr ? dash + 1 : version != nullptr ? version : "";
}

bool alac_close_can_overrun(int format, int channels)
{
    const int bits = alac_bits(format);
    // The bytes of a packet's raw samples are taken as its largest size. Below LARGE_PACKET no
    // share can be +1, so the excess cannot grow. The product is made in long long to keep it from
    // overflowing int.
    const long long largest = static_cast<long long>(ALAC_PACKET_FRAMES) * channels * bits / 8;
    return bits > 0 && largest >= LARGE_PACKET && overrunning_release();
}

// Done means the run can be closed, with *measure telling how many leading packets were measured
// and their exact excess; it stays zero when no trial was needed. AlacOverrun fills *verdict, and
// other results come from a trial or an allocation that failed.
Status judge_alac_run(const SF_INFO& info, const SampleRun& run, AlacMeasure* measure, AlacVerdict* verdict,
                      Reason* reason)
{
    *measure = AlacMeasure{};
    if (!alac_close_can_overrun(info.format, info.channels)) {
        return Status::Done;
    }
    const long long rows = run_rows(run);
    const long long full = rows / ALAC_PACKET_FRAMES;
    const long long tail = rows % ALAC_PACKET_FRAMES;
    // The unfinished last packet is not measured; it counts as one large packet throughout.
    const int partial = tail != 0 ? 1 : 0;
    HeapBlock<long long> loud(static_cast<long long*>(std::malloc(static_cast<std::size_t>(full + 1) * sizeof(long long))));
    if (!loud) {
        return Status::NoMemory;
    }
    loud.get()[0] = 0;
    for (long long k = 0; k < full; ++k) {
        const bool zeros = run_rows_are_zeros(run, k * ALAC_PACKET_FRAMES, ALAC_PACKET_FRAMES);
        loud.get()[k + 1] = loud.get()[k] + (zeros ? 0 : 1);
    }
    // With a silent share of 1 the bound is simply the number of full packets, so short runs end
    // here without a trial.
    if (bound_of(loud.get(), 0, full, 1).excess + partial <= ALAC_CLOSE_ROOM) {
        return Status::Done;  // safe even were every packet large
    }
    int silentShare = 1;
    const Status measured = silent_share(info, &silentShare, reason);
    if (measured != Status::Done) {
        return measured;
    }

    // Packets depend on those before them: each trial encodes from the first
    // frame, and stays safe to close by what is known of its packets.
    long long excess = 0;  // exact, over the packets measured
    long long large = 0;
    long long small = 0;
    long long measuredPackets = 0;
    // On each pass excess is exact for the first measuredPackets packets and rest bounds the
    // others. A pass returns or measures more packets than the last, so the loop ends.
    while (true) {
        const Bound rest = bound_of(loud.get(), measuredPackets, full, silentShare);
        if (excess + rest.excess + partial <= ALAC_CLOSE_ROOM) {
            measure->packets = measuredPackets;
            measure->excess = excess;
            return Status::Done;
        }
        long long zeros = 0;
        long long upTo = measuredPackets;
        if (silentShare < 0) {
            // Packets of zeros after the samples take the excess of the
            // trial's close down, one each: enough for the rest at its most.
            upTo = full;
            // First fills the tail's packet, then adds one packet of zeros for each unit the bound
            // is over. If it is over by 5, five packets at -1 bring the trial's own close back to
            // exactly ALAC_CLOSE_ROOM.
            zeros = (partial != 0 ? ALAC_PACKET_FRAMES - tail : 0) +
                    (excess + rest.excess + partial - ALAC_CLOSE_ROOM) * ALAC_PACKET_FRAMES;
        } else {
            // Zeros cannot lower the excess here, so the trial goes only as far as its worst case
            // still fits. Packets that turn out smaller than feared leave room for the next trial
            // to reach further. The tail is left out of both the trial and this sum.
            while (upTo < full && excess + bound_of(loud.get(), measuredPackets, upTo + 1, silentShare).excess <=
                                      ALAC_CLOSE_ROOM) {
                ++upTo;
            }
        }
        // Not even one more packet can be tried within the room, so the verdict rests partly on
        // the bound, and couldBe says so.
        if (upTo == measuredPackets) {
            verdict->large = large + rest.large + partial;
            verdict->small = small + rest.small;
            verdict->couldBe = true;
            return Status::AlacOverrun;
        }
        HeapBlock<std::uint32_t> sizes;
        std::size_t count = 0;
        const Status encoded =
            encode_trial(info, run, upTo * ALAC_PACKET_FRAMES + (zeros > 0 ? tail : 0), zeros, &sizes, &count, reason);
        if (encoded != Status::Done) {
            return encoded;
        }
        // The trial began at the first frame, so its sizes replace the earlier sums rather than
        // add to them. Packets after upTo, the tail and the added zeros, are not counted.
        excess = large = small = 0;
        for (long long k = 0; k < upTo; ++k) {
            count_share(alac_packet_share(sizes.get()[k]), &excess, &large, &small);
        }
        measuredPackets = upTo;
        // Every full packet is now measured, so this verdict is no longer a bound except for the
        // tail, and couldBe is not set.
        if (measuredPackets == full && excess + partial > ALAC_CLOSE_ROOM) {
            verdict->large = large + partial;
            verdict->small = small;
            return Status::AlacOverrun;
        }
    }
}

Status judge_alac_write(const SF_INFO& info, const SampleMatrix& samples, AlacVerdict* verdict, Reason* reason)
{
    AlacMeasure measure;
    return judge_alac_run(info, SampleRun{ &samples, 1 }, &measure, verdict, reason);
}

Status start_alac_tally(const SF_INFO& info, AlacTally* tally, Reason* reason)
{
    *tally = AlacTally{};
    tally->guarded = alac_close_can_overrun(info.format, info.channels);
    // The silent share depends only on the format, so one trial here serves every later block. A
    // file that needs no guard costs no trial.
    return tally->guarded ? silent_share(info, &tally->silentShare, reason) : Status::Done;
}

// Returns an advanced copy and leaves tally as it was, so a block can be weighed before it is
// written. rows may be less than samples.rows when only part of the block counts.
AlacTally tally_block(const AlacTally& tally, const SampleMatrix& samples, int rows)
{
    AlacTally next = tally;
    if (!next.guarded) {
        return next;
    }
    long long done = 0;
    while (done < rows) {
        // Packets do not follow block borders. With 100 frames to go in the pending packet, a
        // block of 300 rows completes it and leaves 200 frames pending in the next.
        const long long room = ALAC_PACKET_FRAMES - next.pendingFrames;
        const long long n = rows - done < room ? rows - done : room;
        // Once a packet has a non-zero sample, the rest of its rows are not scanned.
        next.pendingSilent = next.pendingSilent && rows_are_zeros(samples, done, n);
        next.pendingFrames += static_cast<int>(n);
        done += n;
        if (next.pendingFrames == ALAC_PACKET_FRAMES) {
            count_share(next.pendingSilent ? next.silentShare : 1, &next.excess, &next.large, &next.small);
            next.pendingFrames = 0;
            next.pendingSilent = true;
        }
    }
    return next;
}

// Fills *verdict whatever the answer, from the bound's counts and not the measured ones.
bool tally_closes_safely(const AlacTally& tally, AlacVerdict* verdict)
{
    const int pending = tally.pendingFrames > 0 ? 1 : 0;
    verdict->large = tally.large + pending;
    verdict->small = tally.small;
    verdict->couldBe = true;
    // exactBound is the part of excess that stands for packets since measured, and exactExcess
    // takes its place. With excess 80, exactBound 50 and exactExcess 10, the sum is 10 + 30 = 40,
    // plus one for a pending packet.
    return !tally.guarded || tally.exactExcess + (tally.excess - tally.exactBound) + pending <= ALAC_CLOSE_ROOM;
}

namespace {

// Frees the copies; what was measured of them stays in the tally.
void lose_history(AlacHistory* history)
{
    for (int b = 0; b < history->count; ++b) {
        std::free(const_cast<void*>(history->blocks[b].data));
    }
    std::free(history->blocks);
    history->blocks = nullptr;
    history->count = history->capacity = 0;
    history->bytes = 0;
    // From here on no trial can start from the first frame, so admit_alac_block has only the tally
    // to go by.
    history->lost = true;
}

}  // namespace

AlacHistory::~AlacHistory()
{
    lose_history(this);
}

// Called before block is written. *next is the tally as it will stand if the whole block is taken,
// and is meant for note_alac_block; tally and history are not changed.
Status admit_alac_block(const SF_INFO& info, const AlacTally& tally, const AlacHistory& history,
                        const SampleMatrix& block, AlacTally* next, Reason* reason)
{
    *next = tally_block(tally, block, block.rows);
    AlacVerdict verdict;
    if (tally_closes_safely(*next, &verdict)) {
        return Status::Done;
    }
    if (history.lost) {
        return Status::AlacOverrun;
    }
    // Only the descriptions are copied. The samples still belong to the history and to the
    // caller's block, so freeing this array leaves them alone.
    HeapBlock<SampleMatrix> blocks(
        static_cast<SampleMatrix*>(std::malloc((static_cast<std::size_t>(history.count) + 1) * sizeof(SampleMatrix))));
    if (!blocks) {
        return Status::NoMemory;
    }
    for (int b = 0; b < history.count; ++b) {
        blocks.get()[b] = history.blocks[b];
    }
    blocks.get()[history.count] = block;
    const SampleRun run = { blocks.get(), history.count + 1 };
    AlacMeasure measure;
    const Status judged = judge_alac_run(info, run, &measure, &verdict, reason);
    if (judged != Status::Done) {
        return judged;
    }
    next->exactPackets = measure.packets;
    next->exactExcess = measure.excess;
    next->exactBound = 0;
    // Adds up the shares the tally gave these same packets, so that tally_closes_safely takes out
    // exactly what the measured excess replaces. The packets line up because the history starts at
    // the first frame.
    for (long long k = 0; k < measure.packets; ++k) {
        next->exactBound += run_rows_are_zeros(run, k * ALAC_PACKET_FRAMES, ALAC_PACKET_FRAMES) ? next->silentShare : 1;
    }
    return Status::Done;
}

void note_alac_block(const AlacTally& next, const SampleMatrix& block, int written, AlacTally* tally,
                     AlacHistory* history)
{
    // A block libsndfile took only in part keeps what was measured before it.
    *tally = written == block.rows ? next : tally_block(*tally, block, written);
    // Without a guard no history is needed, and once part of it is gone, later blocks are of no
    // use to a trial.
    if (!tally->guarded || history->lost || written <= 0) {
        return;
    }
    const std::size_t sampleBytes = sample_bytes(block.type);
    const std::size_t rows = static_cast<std::size_t>(written);
    const std::size_t columns = static_cast<std::size_t>(block.columns);
    const std::size_t bytes = sampleBytes * rows * columns;
    // A block that would pass ALAC_HISTORY_BYTES is handled like a failed allocation: the whole
    // history is given up. No error is reported, since the block is already in the file and the
    // tally still bounds it.
    void* copy = history->bytes + bytes <= ALAC_HISTORY_BYTES ? std::malloc(bytes) : nullptr;
    if (copy == nullptr || !room_for_one_more(&history->blocks, &history->capacity, history->count)) {
        std::free(copy);
        lose_history(history);
        return;
    }
    const std::size_t columnRows = static_cast<std::size_t>(block.columnRows > 0 ? block.columnRows : block.rows);
    for (std::size_t c = 0; c < columns; ++c) {
        // Packs the columns tightly: with 400 of 1000 rows written, the second column is read from
        // sample 1000 and stored at 400.
        std::memcpy(static_cast<unsigned char*>(copy) + c * rows * sampleBytes,
                    static_cast<const unsigned char*>(block.data) + c * columnRows * sampleBytes, rows * sampleBytes);
    }
    SampleMatrix kept = block;
    kept.data = copy;
    kept.rows = written;
    // 0 means that columns lie rows apart, which holds for the packed copy whatever the caller's
    // spacing was.
    kept.columnRows = 0;
    history->blocks[history->count++] = kept;
    history->bytes += bytes;
}
