#pragma once
// libsndfile 1.2.2 and earlier overrun a heap block when they close an ALAC
// file (libsndfile issue 973, fixed by its PR 974 after 1.2.2; seen on 1.2.0
// and 1.2.2, whose Debian builds carry no patch): the packet table gets 100
// bytes and 2 a packet, while each packet's size takes 1 byte below 128, 2
// below 16384 and 3 from there (packets of 4096 frames stay below 2^21).
// The close overruns once the packets of 16384 bytes or more outnumber
// those below 128 by more than 76. These tell, before a file is closed,
// whether its close would, without ever closing one that would.

#include <sndfile.h>

#include <cstddef>
#include <cstdint>

#include "base/status.h"

struct SampleMatrix;  // sound/writer.h

constexpr int ALAC_PACKET_FRAMES = 4096;
constexpr long long ALAC_CLOSE_ROOM = 76;  // the excess a close survives

// A packet's share of the excess: +1 at 16384 bytes or more, -1 below 128, 0 between.
int alac_packet_share(std::uint32_t bytes);

// The packet sizes in the body of a CAF pakt chunk: a 24-byte header whose
// first 8 bytes count the packets, then each size in 7 bits a byte, the high
// bit set on all but its last byte. Done with *count sizes (at most `most`
// stored), or Refused for a table that does not hold what it counts.
Status decode_packet_table(const unsigned char* body, std::size_t size, std::uint32_t* sizes, std::size_t most,
                           std::size_t* count);

// The body size libsndfile gives a pakt chunk of these packet sizes, and the
// size it allocates for it (the overrun is the first beyond the second).
std::size_t packet_table_size(const std::uint32_t* sizes, std::size_t count);
std::size_t packet_table_room(std::size_t count);

// Whether the running libsndfile overruns closing ALAC files, and this
// format's packets (4096 frames of its channels) can reach 16384 bytes.
bool alac_close_can_overrun(int format, int channels);

// The running libsndfile's version, as its reports name it ("1.2.0").
const char* libsndfile_version();

// What a refused write tells: the packets of 16384 bytes or more (the last,
// unfinished one counted among them) and those below 128, as measured or,
// where they cannot be measured safely, as they could be.
struct AlacVerdict {
    long long large = 0;
    long long small = 0;
    bool couldBe = false;  // some of them counted as they could be
};

// Done when closing a file of these samples in this format is safe (or the
// format is not at risk); AlacOverrun (verdict set) when it would overrun;
// NoMemory. The samples are encoded in memory first where that is needed,
// never closing a trial that could overrun.
// NoMemory; WriteFailed when a trial fails (reason says why).
Status judge_alac_write(const SF_INFO& info, const SampleMatrix& samples, AlacVerdict* verdict, Reason* reason);

// The samples of a write in the order libsndfile takes them: matrices, each
// written whole (sfwrite's one, or a handle's blocks).
struct SampleRun {
    const SampleMatrix* blocks = nullptr;
    int count = 0;
};

// What a judgement measured: the excess, exact, over the first `packets`.
struct AlacMeasure {
    long long packets = 0;
    long long excess = 0;
};

// judge_alac_write of a run, and what it measured.
Status judge_alac_run(const SF_INFO& info, const SampleRun& run, AlacMeasure* measure, AlacVerdict* verdict,
                      Reason* reason);

// A file written block by block. Its packets are first counted as they
// could be: a packet of zeros by the size it takes (the same whatever came
// before), any other as 16 KB or more, the unfinished one too. Where that
// count passes what closes safely, the blocks written so far (kept, at most
// ALAC_HISTORY_BYTES of them) and the new one are measured from the start,
// since a packet depends on those before it: the encoder keeps its predictor
// from packet to packet.
struct AlacTally {
    bool guarded = false;
    int silentShare = 1;        // a packet of zeros' share
    long long excess = 0;       // over the finished packets, as they could be
    long long large = 0;
    long long small = 0;
    int pendingFrames = 0;      // frames of the unfinished packet
    bool pendingSilent = true;  // all its samples zero so far
    long long exactPackets = 0; // the first packets as measured:
    long long exactExcess = 0;  // their excess,
    long long exactBound = 0;   // and as they were counted
};

constexpr std::size_t ALAC_HISTORY_BYTES = std::size_t{ 256 } << 20;

// Copies of the blocks written, for measuring from the start; lost (and
// freed) once they would pass ALAC_HISTORY_BYTES or memory runs out.
struct AlacHistory {
    SampleMatrix* blocks = nullptr;  // heap, each block's data its own heap copy
    int count = 0;
    int capacity = 0;
    std::size_t bytes = 0;
    bool lost = false;

    AlacHistory() = default;
    AlacHistory(const AlacHistory&) = delete;
    AlacHistory& operator=(const AlacHistory&) = delete;
    ~AlacHistory();
};

// The tally of a new file: Done, NoMemory, WriteFailed (reason says why).
Status start_alac_tally(const SF_INFO& info, AlacTally* tally, Reason* reason);

// The tally with `rows` more rows of the block (from its first) counted in.
AlacTally tally_block(const AlacTally& tally, const SampleMatrix& samples, int rows);

// Whether the block may follow: Done with *next, to be noted once it is
// written; AlacOverrun; NoMemory; WriteFailed (a trial failed; reason says why).
Status admit_alac_block(const SF_INFO& info, const AlacTally& tally, const AlacHistory& history,
                        const SampleMatrix& block, AlacTally* next, Reason* reason);

// The first `written` rows of the admitted block, as libsndfile took them.
void note_alac_block(const AlacTally& next, const SampleMatrix& block, int written, AlacTally* tally,
                     AlacHistory* history);

// Whether a file of this tally closes safely; *verdict set either way.
bool tally_closes_safely(const AlacTally& tally, AlacVerdict* verdict);
