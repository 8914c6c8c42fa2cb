// The chunk walker and editor on files built here byte by byte: where each
// chunk is found, why a file is refused, and what each change plans, checked
// on the bytes the patch makes: every other chunk keeps its bytes, and
// where it can, its place.

#include "chunks/caf_info.h"
#include "chunks/container.h"
#include "chunks/list.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sndfile/sound_file.h"
#include "sndfile/virtual_file.h"
#include "tests/unit/patched_bytes.h"

namespace {

using Bytes = std::string;

// Takes v apart lowest byte first. Each char cast keeps the low eight bits of what the shift
// leaves, so le32(100) is the byte 100 followed by three zeros.
Bytes le32(std::uint32_t v)
{
    return Bytes{ char(v), char(v >> 8), char(v >> 16), char(v >> 24) };
}

Bytes be32(std::uint32_t v)
{
    return Bytes{ char(v >> 24), char(v >> 16), char(v >> 8), char(v) };
}

// The high half goes first, so be64(3) is eleven hexadecimal digits of nothing more than zeros and
// then a 3: seven zero bytes and the byte 3. The cast to 32 bits drops the high half for the
// second call.
Bytes be64(std::uint64_t v)
{
    return be32(std::uint32_t(v >> 32)) + be32(std::uint32_t(v));
}

Bytes le64(std::uint64_t v)
{
    return le32(std::uint32_t(v)) + le32(std::uint32_t(v >> 32));
}

// The size field holds the length of the body without its pad byte, though the pad byte takes room
// in the file. A body of "abc" gives size 3 and a chunk of 8 + 3 + 1 = 12 bytes. The id has to be
// four characters long; nothing here checks it, and any other length would shift each offset the
// tests count on.
Bytes riff_chunk(const Bytes& id, const Bytes& body)
{
    return id + le32(std::uint32_t(body.size())) + body + (body.size() % 2 ? Bytes(1, '\0') : Bytes());
}

Bytes aiff_chunk(const Bytes& id, const Bytes& body)
{
    return id + be32(std::uint32_t(body.size())) + body + (body.size() % 2 ? Bytes(1, '\0') : Bytes());
}

// CAF chunks have an eight-byte size and no pad byte, so a body of "abc" gives 4 + 8 + 3 = 15
// bytes, and the next chunk may start at an odd offset.
Bytes caf_chunk(const Bytes& id, const Bytes& body)
{
    return id + be64(body.size()) + body;
}

// The RIFF size counts "WAVE" and the chunks but not the eight bytes before it, so it is the
// file's length less 8. The first chunk therefore starts at offset 12.
Bytes riff(const std::vector<Bytes>& chunks)
{
    Bytes body = "WAVE";
    for (const Bytes& c : chunks) {
        body += c;
    }
    return "RIFF" + le32(std::uint32_t(body.size())) + body;
}

// 8 + 16 = 24 bytes long. A chunk that follows it at the head of a riff() file starts at 12 + 24 =
// 36, an offset many of the tests use. The body is a pattern, not a real format: the tests look at
// where chunks lie, not at what the format says.
const Bytes FMT = riff_chunk("fmt ", Bytes(16, '\1'));

// A file in memory together with the result of walking it. memory points into bytes, and source is
// made from the address of memory, so the object must stay where it was built: a copy's memory
// would still point at the first object's bytes. A refused walk is kept too, so that tests can
// look at status and the fault in container.
struct Walked {
    Bytes bytes;
    MemoryBytes memory{};
    ByteSource source;
    Container container;
    Status status = Status::Done;

    explicit Walked(Bytes file) : bytes(std::move(file))
    {
        // Taken from the member, after the move into it. A pointer to the parameter's data would
        // not do, since the parameter is gone once the constructor returns.
        memory = MemoryBytes{ reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size() };
        source = memory_source(&memory);
        status = read_container(source, &container);
    }
    // Writes the ids in walking order with a bar after each, so one string comparison checks
    // number, order and names together. The first character of an id sits in its highest byte,
    // hence the shift by 24 first. No chunks gives an empty string.
    std::string ids() const
    {
        std::string all;
        for (int i = 0; i < container.count; ++i) {
            const ChunkId id = container.chunks[i].id;
            all += std::string{ char(id >> 24), char(id >> 16), char(id >> 8), char(id) } + "|";
        }
        return all;
    }
};

// Plans the changes and gives back the whole file with the patch applied, or an empty string where
// a refusal is expected. The container is passed for writing because a refused plan leaves its
// fault there, which callers read afterwards. The status check is an EXPECT, so a mismatch is
// reported and the function still returns.
Bytes plan(Walked* walked, std::vector<ChunkChange> changes, Status expected = Status::Done)
{
    FilePatch patch;
    EXPECT_EQ(plan_chunk_changes(&walked->container, changes.data(), int(changes.size()), walked->source, &patch),
              expected);
    return expected == Status::Done ? patched_bytes(walked->bytes, patch) : Bytes();
}

// Index -1 adds a chunk, any other index replaces that chunk, and empty bytes remove it. The
// change holds a pointer into the string, not a copy, so a string with content has to outlive the
// use of the change. That is why the tests keep the new chunk in a named variable.
ChunkChange change(int index, const Bytes& bytes)
{
    return ChunkChange{ index, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size() };
}

// Binary mode keeps the bytes as they are on every platform. A file that cannot be opened gives an
// empty string here without an error, so a test that counts on fixed offsets checks the size
// first.
Bytes fixture(const char* name)
{
    std::ifstream in(std::string(SONATIL_TEST_DATA "/") + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file as libsndfile writes it: frames of one channel, in memory.
Bytes libsndfile_file(int format, int frames)
{
    VirtualFile file;
    SF_VIRTUAL_IO io = virtual_file_io();
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = format;
    SoundFile writer(sf_open_virtual(&io, SFM_WRITE, &info, &file));
    EXPECT_TRUE(writer) << sf_strerror(nullptr);
    const std::vector<short> samples(static_cast<std::size_t>(frames), 1000);
    sf_writef_short(writer.get(), samples.data(), frames);
    // Closed before the bytes are taken, because libsndfile completes the header's sizes on
    // closing. release() gives up ownership first, so the SoundFile does not close the same handle
    // again when it goes out of scope.
    sf_close(writer.release());
    return Bytes(reinterpret_cast<const char*>(file.bytes), static_cast<std::size_t>(file.size));
}

}  // namespace

TEST(ContainerWalk, FindsEachChunkWithItsPadAndListForm)
{
    // The entry inside takes 8 + 4 bytes and "INFO" 4, so the LIST chunk is 24 bytes. It lies at
    // 48, straight after the pad byte of "odd ", so the walk finds it only if it steps over that
    // byte.
    const Bytes list = riff_chunk("LIST", "INFO" + riff_chunk("INAM", Bytes("Odd\0", 4)));
    Walked walked(riff({ FMT, riff_chunk("odd ", "abc"), list, riff_chunk("data", Bytes(6, 'd')) }));
    ASSERT_EQ(walked.status, Status::Done);
    EXPECT_EQ(walked.ids(), "fmt |odd |LIST|data|");
    const Chunk& odd = walked.container.chunks[1];
    EXPECT_EQ(odd.offset, 36u);
    EXPECT_EQ(odd.size, 3u);
    EXPECT_EQ(odd.end, 36u + 8 + 4);  // with its pad byte
    EXPECT_EQ(walked.container.chunks[2].form, chunk_id("INFO"));
    EXPECT_EQ(walked.container.end, walked.bytes.size());
    EXPECT_EQ(find_chunk(walked.container, chunk_id("LIST"), chunk_id("INFO"), 0), 2);
    // The one LIST chunk in the file has the form INFO, so a search for another form must not
    // settle for the matching id.
    EXPECT_EQ(find_chunk(walked.container, chunk_id("LIST"), chunk_id("adtl"), 0), -1);
    EXPECT_FALSE(walked.container.lastPadMissing);
}

TEST(ContainerWalk, ReadsEachKindsSizes)
{
    // RF64: the data chunk's size from ds64.
    const Bytes data(10, 'd');
    // Body of 8 + 8 + 8 + 4 = 28 bytes: RIFF size, data size, sample count and an empty table, 36
    // bytes with its header. The RIFF size is "WAVE", this chunk, FMT and the data chunk of 8 + 10
    // bytes: 4 + 36 + 24 + 18 = 82.
    const Bytes ds64 = riff_chunk("ds64", le64(4 + 36 + 24 + 18) + le64(data.size()) + le64(5) + le32(0));
    // Both 32-bit sizes are 0xffffffff, which in RF64 sends the reader to ds64. Read as plain
    // sizes they would run far past the end of these 90 bytes.
    const Bytes rf64 = "RF64" + le32(0xffffffff) + "WAVE" + ds64 + FMT + "data" + le32(0xffffffff) + data;
    Walked wave64(rf64);
    ASSERT_EQ(wave64.status, Status::Done);
    EXPECT_EQ(wave64.container.kind, ContainerKind::Rf64);
    EXPECT_EQ(wave64.ids(), "ds64|fmt |data|");
    EXPECT_EQ(wave64.container.chunks[2].size, data.size());

    // AIFF: big-endian sizes.
    const Bytes aiffBody = "AIFF" + aiff_chunk("COMM", Bytes(18, 'c')) + aiff_chunk("NAME", "odd") + aiff_chunk("SSND", Bytes(12, 's'));
    Walked aiff("FORM" + be32(std::uint32_t(aiffBody.size())) + aiffBody);
    ASSERT_EQ(aiff.status, Status::Done);
    EXPECT_EQ(aiff.ids(), "COMM|NAME|SSND|");
    // 8 bytes of header, 3 of text and a pad byte: AIFF pads as RIFF does.
    EXPECT_EQ(aiff.container.chunks[1].end - aiff.container.chunks[1].offset, 12u);

    // CAF: 64-bit sizes, no pad bytes, a data chunk of size -1 to the end.
    Walked caf("caff" + Bytes{ 0, 1, 0, 0 } + caf_chunk("desc", Bytes(32, 'x')) + caf_chunk("odd!", "abc") + "data" +
               be64(~0ull) + Bytes(7, 'd'));
    ASSERT_EQ(caf.status, Status::Done);
    EXPECT_EQ(caf.ids(), "desc|odd!|data|");
    EXPECT_EQ(caf.container.chunks[1].end - caf.container.chunks[1].offset, 15u);
    // Of a size of -1 the walk makes the bytes that are left, here 7, so later code can use size
    // without a special case. openEnded records that the file gave no size.
    EXPECT_EQ(caf.container.chunks[2].size, 7u);
    EXPECT_TRUE(caf.container.openEnded);
}

TEST(ContainerWalk, RefusesWhatItCannotWalkSafely)
{
    // 52 bytes: the header to 12, "fmt " to 36, then the data chunk with its size field at 40 and
    // its body at 44.
    const Bytes good = riff({ FMT, riff_chunk("data", Bytes(8, 'd')) });
    Bytes leftover = good + "abc";
    // The size now counts the three extra bytes: 55 - 8 = 47. Without this they would lie after
    // the RIFF chunk, as a trailer does, and not be leftover bytes inside it.
    leftover.replace(4, 4, le32(std::uint32_t(leftover.size() - 8)));
    Bytes chunkPast = good;
    // The chunk would end at 36 + 8 + 100 = 144 in a file of 52 bytes.
    chunkPast.replace(40, 4, le32(100));  // the data chunk claims more
    const Bytes w64 = fixture("tone.w64");  // sox's: fmt at 40, data at 80, 1704 bytes
    const Bytes au = fixture("tone.au");    // sox's: note at 24, data at 44, 1644 bytes
    // The cases below write into these files at fixed offsets, so a fixture that is absent or has
    // changed stops the test here instead of giving confusing faults later.
    ASSERT_EQ(w64.size(), 1704u);
    ASSERT_EQ(au.size(), 1644u);
    // Writes over bytes in place, so the length stays the same. The file comes in by value and the
    // plain return type makes a copy of the result, so each case changes its own copy and the
    // fixture stays as it was.
    const auto with = [](Bytes file, std::size_t at, const Bytes& bytes) { return file.replace(at, bytes.size(), bytes); };
    struct Case {
        const char* name;
        Bytes file;
        ContainerFault fault;
        std::uint64_t offset;
        const char* ids;  // the chunks walked before the fault
    };
    // A W64 file has its size at 16 and its wave GUID at 24. A chunk there has its size 16 bytes
    // in, at 56 for "fmt " and 96 for data, and that size counts the chunk's own 24 bytes of
    // header: 23 is one too few, and a size of 0 would leave a walk standing still. In the AU file
    // the offset of the samples is at byte 4. An offset of 2000 is past the 1644 bytes there are,
    // and 0 lies inside the 24-byte header.
    const Case cases[] = {
        { "an MP3 file", "ID3\4" + Bytes(40, '\0'), ContainerFault::NotAContainer, 0, "" },
        { "too short for a header", "RIFF", ContainerFault::NotAContainer, 0, "" },
        { "cut short", good.substr(0, good.size() - 2), ContainerFault::ChunkPastEnd, 36, "fmt |" },
        { "a chunk past the end", chunkPast, ContainerFault::ChunkPastEnd, 36, "fmt |" },
        { "bytes too few for a chunk", leftover, ContainerFault::Leftover, good.size(), "fmt |data|" },
        { "RF64 without ds64", "RF64" + le32(0xffffffff) + "WAVE" + FMT, ContainerFault::ChunkPastEnd, 12, "" },
        { "W64 cut short", w64.substr(0, w64.size() - 10), ContainerFault::ChunkPastEnd, 80, "fmt |" },
        { "W64, its size past the end", with(w64, 16, le64(w64.size() + 100)), ContainerFault::SizePastEnd, w64.size(),
          "fmt |data|" },
        { "W64, a chunk past the end", with(w64, 56, le64(1u << 20)), ContainerFault::ChunkPastEnd, 40, "" },
        { "W64, a chunk of size 0", with(w64, 56, le64(0)), ContainerFault::ShortChunk, 40, "" },
        { "W64, a chunk smaller than its header", with(w64, 96, le64(23)), ContainerFault::ShortChunk, 80, "fmt |" },
        { "W64, bytes too few for a chunk", with(w64 + Bytes(16, 'x'), 16, le64(w64.size() + 16)),
          ContainerFault::Leftover, w64.size(), "fmt |data|" },
        { "W64 without its wave GUID", with(w64, 24, "WAVE"), ContainerFault::NotAContainer, 0, "" },
        { "AU cut short", au.substr(0, 1000), ContainerFault::SizePastEnd, 1000, "head|note|data|" },
        { "AU, its samples past the end", with(au, 4, be32(2000)), ContainerFault::ChunkPastEnd, 24, "head|" },
        { "AU, its samples inside its header", with(au, 4, be32(0)), ContainerFault::ShortChunk, 4, "head|" },
        { "AU too short for a header", au.substr(0, 20), ContainerFault::NotAContainer, 0, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Walked walked(c.file);
        EXPECT_EQ(walked.status, Status::Refused);
        EXPECT_EQ(walked.container.fault, c.fault);
        EXPECT_EQ(walked.container.faultOffset, c.offset);
        // The chunks before the fault stay in the container even though the walk is refused.
        EXPECT_EQ(walked.ids(), c.ids);
    }
    Walked past(chunkPast);
    EXPECT_EQ(past.container.faultId, chunk_id("data"));
    // Cut short, an AU file's data chunk holds the samples there are, as libsndfile reads them.
    Walked cut(au.substr(0, 1000));
    // The header still claims 1600 bytes of samples, but the body starts at 44 and the file stops
    // at 1000, which leaves 956.
    EXPECT_EQ(cut.container.chunks[2].size, 1000u - 44);
    EXPECT_EQ(cut.container.end, 1000u);
}

TEST(ContainerWalk, TakesALastOddChunkWithoutItsPadByte)
{
    Bytes file = riff({ FMT, riff_chunk("data", "abc") });
    // 47 bytes remain while the RIFF size still says 40, which puts the end at 48. One absent pad
    // byte is accepted; the case "cut short" above, with two bytes of the samples gone, is
    // refused.
    file.pop_back();  // the pad byte, which the RIFF size still counts
    Walked walked(file);
    ASSERT_EQ(walked.status, Status::Done);
    EXPECT_TRUE(walked.container.lastPadMissing);
    EXPECT_EQ(walked.container.end, file.size());

    // A chunk added after it: the pad byte first.
    const Bytes added = riff_chunk("LIST", "INFOxx");
    const Bytes out = plan(&walked, { change(-1, added) });
    // Compared from offset 8 on, since the size before it changes and is checked on its own below.
    // Without the pad byte the new chunk would start at 47, an odd offset, where a reader that
    // steps over the padding would miss its first byte.
    EXPECT_EQ(out.substr(8), file.substr(8) + Bytes(1, '\0') + added);
    EXPECT_EQ(out.substr(4, 4), le32(std::uint32_t(out.size() - 8)));
}

// W64 and AU, walked as sox and libsndfile write them: where the samples
// are, and all of each file taken in, W64's last padding missing or not.
TEST(ContainerWalk, ReadsW64AndAuAsSoxAndLibsndfileWriteThem)
{
    struct Case {
        const char* name;
        Bytes file;
        ContainerKind kind;
        const char* ids;
        std::uint64_t samplesAt;  // the data chunk's body
        std::uint64_t samplesSize;
        bool lastPadMissing;
    };
    // W64 chunks are padded to eight bytes. The float file has "fmt " at 40, "fact" at 80 and data
    // at 112, so the samples start at 136 and end at 136 + 1001 * 4 = 4140, four short of a
    // multiple of 8: the padding is missing. The sox file ends at 1704 = 213 * 8 and needs none.
    // AU has no padding, so its flag stays false whatever the size.
    const Case cases[] = {
        { "sox W64", fixture("tone.w64"), ContainerKind::W64, "fmt |data|", 104, 1600, false },
        { "sox AU, with an annotation", fixture("tone.au"), ContainerKind::Au, "head|note|data|", 44, 1600, false },
        { "libsndfile W64, float", libsndfile_file(SF_FORMAT_W64 | SF_FORMAT_FLOAT, 1001), ContainerKind::W64,
          "fmt |fact|data|", 136, 4004, true },
        { "libsndfile W64, 8-bit, an odd size", libsndfile_file(SF_FORMAT_W64 | SF_FORMAT_PCM_U8, 1001), ContainerKind::W64,
          "fmt |data|", 104, 1001, true },
        { "libsndfile AU", libsndfile_file(SF_FORMAT_AU | SF_FORMAT_PCM_16, 1001), ContainerKind::Au, "head|data|", 24,
          2002, false },
        { "libsndfile AU, little-endian", libsndfile_file(SF_FORMAT_AU | SF_ENDIAN_LITTLE | SF_FORMAT_PCM_16, 10),
          ContainerKind::Au, "head|data|", 24, 20, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Walked walked(c.file);
        ASSERT_EQ(walked.status, Status::Done);
        EXPECT_EQ(walked.container.kind, c.kind);
        EXPECT_EQ(walked.ids(), c.ids);
        const int data = find_last_chunk(walked.container, samples_id(walked.container), 0);
        // The samples must be the last chunk; it also keeps -1 from being used as an index below.
        ASSERT_EQ(data, walked.container.count - 1);
        EXPECT_EQ(chunk_body(walked.container.chunks[data]), c.samplesAt);
        EXPECT_EQ(walked.container.chunks[data].size, c.samplesSize);
        EXPECT_EQ(walked.container.end, c.file.size());
        EXPECT_EQ(walked.container.lastPadMissing, c.lastPadMissing);
        EXPECT_FALSE(container_editable(walked.container));
    }
    Walked note(fixture("tone.au"));
    // The note has no header of its own, so its offset is where the text starts: 20 bytes, from 24
    // to 44.
    EXPECT_EQ(note.bytes.substr(note.container.chunks[1].offset, note.container.chunks[1].size).substr(0, 16),
              "Processed by SoX");
    // An AU data size of -1: the samples run to the end of the file.
    Bytes unknown = fixture("tone.au");
    // Byte 8 of an AU header is the size of the samples. With it unknown, the walk must work out
    // 1644 - 44 = 1600 for itself.
    unknown.replace(8, 4, be32(0xffffffff));
    Walked open(unknown);
    ASSERT_EQ(open.status, Status::Done);
    EXPECT_TRUE(open.container.openEnded);
    EXPECT_EQ(open.container.chunks[2].size, 1600u);
}

// The editor refuses the kinds it only walks, and plans nothing.
TEST(ChunkChanges, NeverChangeAW64OrAuFile)
{
    for (const char* name : { "tone.w64", "tone.au" }) {
        SCOPED_TRACE(name);
        Walked walked(fixture(name));
        ASSERT_EQ(walked.status, Status::Done);
        const Bytes added = riff_chunk("LIST", "INFOxxxx");
        FilePatch patch;
        const ChunkChange changes[] = { change(-1, added), change(0, Bytes()) };
        // An addition and a removal in one call: neither may reach the patch.
        EXPECT_EQ(plan_chunk_changes(&walked.container, changes, 2, walked.source, &patch), Status::Refused);
        EXPECT_EQ(walked.container.fault, ContainerFault::ReadOnly);
        EXPECT_EQ(patch.count, 0);
    }
}

// A filler this editor places over extent bytes: JUNK, marked as its own.
Bytes own_filler(std::size_t extent)
{
    // extent is the whole chunk: 8 bytes of header, 8 of mark, then zeros. It must be at least 16,
    // or the subtraction wraps round to a huge count, and even, or riff_chunk adds a pad byte and
    // the filler comes out one byte too long.
    return riff_chunk("JUNK", Bytes("sonatil\0", 8) + Bytes(extent - 16, '\0'));
}

TEST(ChunkChanges, KeepEveryOtherChunkByteForByte)
{
    const Bytes list = riff_chunk("LIST", "INFO" + riff_chunk("INAM", Bytes("A title, 16 long", 16)));
    // The samples are two bytes more than 1 MiB, enough to make the editor leave them where they
    // are instead of moving them up. The small files use four bytes of samples.
    const Bytes bigData = riff_chunk("data", Bytes((1u << 20) + 2, 'd'));
    const Bytes after = riff_chunk("trai", "last");
    struct Case {
        const char* name;
        Bytes newList;      // empty: removed
        bool largeFile;     // more than the bytes that move up behind a chunk
        Bytes expected;     // the file's chunks after the change, in their order
    };
    const Bytes same = riff_chunk("LIST", "INFO" + riff_chunk("INAM", Bytes("Other title, 16.", 16)));
    const Bytes smaller = riff_chunk("LIST", "INFO");
    const Bytes larger = riff_chunk("LIST", "INFO" + riff_chunk("INAM", Bytes("A longer title, 24 long\0", 24)));
    // The old list is 36 bytes and the smaller one 12, so the filler covers the 24 between them
    // and the samples stay at offset 72.
    const Bytes filler = own_filler(list.size() - smaller.size());
    const Bytes listRoom = own_filler(list.size());
    const Case cases[] = {
        { "the same size: where it was", same, true, FMT + same + bigData + after },
        { "smaller: where it was, then a filler", smaller, true, FMT + smaller + filler + bigData + after },
        { "larger, in a large file: its room a filler, it at the end", larger, true,
          FMT + listRoom + bigData + after + larger },
        { "larger, in a small file: what follows moves up", larger, false,
          FMT + larger + riff_chunk("data", "dddd") + after },
        { "removed from a large file: a filler", "", true, FMT + listRoom + bigData + after },
        { "removed from a small file: gone", "", false, FMT + riff_chunk("data", "dddd") + after },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Walked walked(riff({ FMT, list, c.largeFile ? bigData : riff_chunk("data", "dddd"), after }));
        ASSERT_EQ(walked.status, Status::Done);
        const Bytes out = plan(&walked, { change(1, c.newList) });
        // Skips the 12 bytes of header, whose size has its own check below.
        EXPECT_EQ(out.substr(12), c.expected);
        EXPECT_EQ(out.substr(4, 4), le32(std::uint32_t(out.size() - 8)));
        // The samples never move in a large file.
        if (c.largeFile) {
            // Finds the first "data" in each file, which is the chunk's id, as no chunk before it
            // holds that text.
            EXPECT_EQ(out.find("data"), walked.bytes.find("data"));
        }
    }
}

// The fillers this editor placed are space it takes back: a chunk's room
// runs on through them, a new or moved chunk goes into one with room for
// it, the rewritten tail leaves them out. Another program's filler (zeroed,
// unmarked) is a chunk like any other.
TEST(ChunkChanges, TakeBackTheFillersOfTheEditorOnly)
{
    const Bytes bigData = riff_chunk("data", Bytes((1u << 20) + 2, 'd'));
    const Bytes after = riff_chunk("trai", "last");
    const Bytes small = riff_chunk("bext", Bytes(8, 'b'));
    const Bytes grown = riff_chunk("bext", Bytes(40, 'B'));
    const Bytes added = riff_chunk("cue ", Bytes(28, 'c'));
    const Bytes theirs = riff_chunk("JUNK", Bytes(56, '\0'));
    struct Case {
        const char* name;
        std::vector<Bytes> file;
        int index;  // -1: added
        Bytes bytes;
        std::vector<Bytes> expected;
    };
    // small is 16 bytes, grown 48, added 36. Growing into a filler of 64 gives a room of 16 + 64 =
    // 80 and leaves a filler of 32. Two fillers of 18 make exactly the 36 that added needs. A
    // filler of 40 would leave 4 bytes, too few for another filler, which takes at least 16, so
    // added goes to the end. Moving grown into 64 leaves just 16, the smallest filler there can
    // be, and its old 16 bytes become one too.
    const Case cases[] = {
        { "a chunk grows into the filler of ours after it", { FMT, small, own_filler(64), bigData, after }, 1, grown,
          { FMT, grown, own_filler(64 + small.size() - grown.size()), bigData, after } },
        { "and takes all of it", { FMT, small, own_filler(grown.size() - small.size()), bigData, after }, 1, grown,
          { FMT, grown, bigData, after } },
        { "a new chunk goes into a filler of ours", { FMT, own_filler(64), bigData, after }, -1, added,
          { FMT, added, own_filler(64 - added.size()), bigData, after } },
        { "and into fillers of ours side by side", { FMT, own_filler(18), own_filler(18), bigData, after }, -1, added,
          { FMT, added, bigData, after } },
        { "never into another program's", { FMT, theirs, bigData, after }, -1, added, { FMT, theirs, bigData, after, added } },
        { "nor into one too small for it and a filler", { FMT, own_filler(40), bigData, after }, -1, added,
          { FMT, own_filler(40), bigData, after, added } },
        { "a moved chunk goes into a filler of ours", { FMT, small, bigData, own_filler(64), riff_chunk("tail", Bytes((1u << 20), 't')) },
          1, grown, { FMT, own_filler(small.size()), bigData, grown, own_filler(64 - grown.size()), riff_chunk("tail", Bytes((1u << 20), 't')) } },
        { "the rewritten tail leaves fillers of ours out", { FMT, riff_chunk("data", "dddd"), small, own_filler(32), theirs, after },
          2, grown, { FMT, riff_chunk("data", "dddd"), grown, theirs, after } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Walked walked(riff(c.file));
        ASSERT_EQ(walked.status, Status::Done);
        const Bytes out = plan(&walked, { change(c.index, c.bytes) });
        // Compares the whole file, so a wrong RIFF size fails as well as a wrong chunk.
        EXPECT_EQ(out, riff(c.expected));
    }
}

// Chunks before large samples that grow and shrink in turn, again and
// again: after the first rounds the file keeps its size.
TEST(ChunkChanges, KeepTheSizeOfAFileEditedAgainAndAgain)
{
    const Bytes bigData = riff_chunk("data", Bytes((1u << 20) + 2, 'd'));
    Bytes file = riff({ FMT, riff_chunk("bext", Bytes(100, 'b')), riff_chunk("LIST", "INFO" + Bytes(30, 'i')), bigData });
    std::vector<std::size_t> sizes;
    for (int round = 0; round < 40; ++round) {
        // Even rounds change bext, odd ones LIST. Halving the round gives both the same step in
        // the list of sizes: rounds 0 and 1 use 20, rounds 2 and 3 use 130. After 12 rounds both
        // have been through all six and start again.
        const int which = round % 2;
        const Bytes id = which == 0 ? "bext" : "LIST";
        const std::size_t sizesInTurn[] = { 20, 130, 60, 100, 10, 140 };
        const std::size_t body = sizesInTurn[(round / 2) % 6];
        const Bytes chunk = riff_chunk(id, (which == 1 ? Bytes("INFO") : Bytes()) + Bytes(body, char('a' + round % 26)));
        Walked walked(file);
        ASSERT_EQ(walked.status, Status::Done);
        int index = -1;
        // Looked up again in each round, because a chunk that outgrew its room may have moved to
        // another place in the order.
        for (int i = 0; i < walked.container.count; ++i) {
            if (walked.container.chunks[i].id == chunk_id(which == 0 ? "bext" : "LIST")) {
                index = i;
            }
        }
        ASSERT_GE(index, 0);
        file = plan(&walked, { change(index, chunk) });
        // The samples never move.
        ASSERT_EQ(file.find(bigData), walked.bytes.find(bigData));
        sizes.push_back(file.size());
    }
    // The first 12 rounds are one full turn through the sizes for both chunks. The 28 that follow
    // repeat the same sizes, so a file that grows beyond this maximum is losing space it should
    // have taken back.
    const std::size_t most = *std::max_element(sizes.begin(), sizes.begin() + 12);
    for (std::size_t i = 12; i < sizes.size(); ++i) {
        EXPECT_LE(sizes[i], most) << "round " << i;
    }
}

TEST(ChunkChanges, FollowEachKindsSizeAndBytesAfterTheContainer)
{
    const Bytes added = riff_chunk("LIST", "INFO" + riff_chunk("IART", Bytes("Someone\0", 8)));
    // Bytes after the RIFF chunk (a trailer another program left) stay after it.
    Walked riffWithTrailer(riff({ FMT, riff_chunk("data", "dddd") }) + "TAG trailer");
    const Bytes out = plan(&riffWithTrailer, { change(-1, added) });
    EXPECT_EQ(out.substr(out.size() - 11), "TAG trailer");
    // The trailer's 11 bytes are outside the RIFF chunk and must not be counted: 48 + 28 + 11 = 87
    // bytes in all, so the size is 68.
    EXPECT_EQ(out.substr(4, 4), le32(std::uint32_t(out.size() - 11 - 8)));

    // RF64: the RIFF size in ds64 follows.
    const Bytes data(10, 'd');
    const Bytes ds64 = riff_chunk("ds64", le64(4 + 36 + 24 + 18) + le64(data.size()) + le64(5) + le32(0));
    Walked wave64("RF64" + le32(0xffffffff) + "WAVE" + ds64 + FMT + "data" + le32(0xffffffff) + data);
    const Bytes out64 = plan(&wave64, { change(-1, added) });
    // ds64 starts at 12 and its body at 20, where the 64-bit RIFF size comes first. The file grows
    // from 90 to 118 bytes, so it must read 110, while the 32-bit field keeps its 0xffffffff.
    EXPECT_EQ(out64.substr(20, 8), le64(out64.size() - 8));
    EXPECT_EQ(out64.substr(4, 4), le32(0xffffffff));

    // CAF: no size of its own; a data chunk of size -1 takes nothing after it.
    Walked caf("caff" + Bytes{ 0, 1, 0, 0 } + caf_chunk("desc", Bytes(32, 'x')) + "data" + be64(~0ull) + "dddd");
    const Bytes info = caf_chunk("info", be32(0));
    // Whatever came after a data chunk of size -1 would be read as samples, so there is no place
    // at the end for the new chunk.
    plan(&caf, { change(-1, info) }, Status::Refused);
    EXPECT_EQ(caf.container.fault, ContainerFault::OpenEnded);
}

// A RIFF file of nearly 4 GB, its samples read as zeros: the walk and the
// plan read headers only.
TEST(ChunkChanges, RefuseToPassTheFourGigabytesARiffSizeCounts)
{
    struct Huge {
        std::uint64_t size;
        Bytes header;
    };
    // Takes from the largest 32-bit size the "WAVE", FMT, the data chunk's header and 6 bytes to
    // spare. The RIFF size is then 0xfffffff9, which can be walked, but the 16 bytes added below
    // do not fit in the 6 left.
    const std::uint64_t dataSize = 0xffffffffull - 4 - FMT.size() - 8 - 6;
    static Huge huge{ 12 + FMT.size() + 8 + dataSize, Bytes() };
    // Set after huge, since the RIFF size comes from huge.size. These 44 bytes are all that is
    // held in memory of the file.
    huge.header = "RIFF" + le32(std::uint32_t(huge.size - 8)) + "WAVE" + FMT + "data" + le32(std::uint32_t(dataSize));
    ByteSource source;
    source.size = huge.size;
    source.context = &huge;
    // Captures nothing and reaches the file through context. Offsets past the header read as
    // zeros.
    source.read = [](void* context, std::uint64_t offset, void* into, std::size_t size) {
        const Huge* file = static_cast<const Huge*>(context);
        auto* out = static_cast<char*>(into);
        for (std::size_t i = 0; i < size; ++i) {
            out[i] = offset + i < file->header.size() ? file->header[offset + i] : '\0';
        }
        return true;
    };
    Container container;
    ASSERT_EQ(read_container(source, &container), Status::Done);
    const Bytes added = riff_chunk("LIST", "INFOxxxx");
    const ChunkChange changes[] = { change(-1, added) };
    FilePatch patch;
    EXPECT_EQ(plan_chunk_changes(&container, changes, 1, source, &patch), Status::Refused);
    EXPECT_EQ(container.fault, ContainerFault::TooLarge);
}

TEST(ListChunks, RebuiltEntryByEntry)
{
    const Bytes entries = riff_chunk("INAM", Bytes("Old\0", 4)) + riff_chunk("ICMT", "odd") +
                          riff_chunk("INAM", Bytes("Twice\0", 6)) + riff_chunk("IENG", Bytes("Eng\0", 4));
    // A last entry cut short: kept as it is, after the entries.
    const Bytes rest = "ISRC" + le32(40) + "short";
    Walked walked(riff({ FMT, riff_chunk("LIST", "INFO" + entries + rest) }));
    ASSERT_EQ(walked.status, Status::Done);
    ListEntries parsed;
    ASSERT_EQ(read_list_entries(&walked.container, walked.container.chunks[1], walked.source, &parsed), Status::Done);
    ASSERT_EQ(parsed.count, 4);
    EXPECT_EQ(parsed.entries[1].end - parsed.entries[1].offset, 12u);  // "odd" and its pad byte
    // The 13 bytes of the broken entry. The list's body is odd, 67 bytes, and the pad byte after
    // it must not be counted as part of the rest.
    EXPECT_EQ(parsed.bodyEnd - parsed.restOffset, rest.size());

    const Bytes first = riff_chunk("INAM", Bytes("New\0", 4));
    HeapBlock<unsigned char> chunk;
    std::size_t size = 0;
    // Both INAM entries go, not just the first, and the new one is put before those that are kept.
    // The body comes to 4 + 12 + 12 + 12 + 13 = 49 bytes, so the chunk ends with a pad byte, which
    // size includes: 58.
    ASSERT_EQ(make_list_chunk(&walked.container, chunk_id("INFO"), reinterpret_cast<const unsigned char*>(first.data()),
                              first.size(), &parsed, chunk_id("INAM"), walked.source, &chunk, &size),
              Status::Done);
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(chunk.get()), size),
              riff_chunk("LIST", "INFO" + first + riff_chunk("ICMT", "odd") + riff_chunk("IENG", Bytes("Eng\0", 4)) + rest));
}

TEST(CafInfoChunks, RebuiltEntryByEntryWithTheirCount)
{
    // The count of 3 covers the pairs of key and value. "no end" has no closing zero, so it is no
    // pair and is carried along as it is.
    const Bytes body = be32(3) + Bytes("comments\0Apple\0title\0Old\0other key\0kept\0", 40) + "no end";
    Walked walked("caff" + Bytes{ 0, 1, 0, 0 } + caf_chunk("desc", Bytes(32, 'x')) + caf_chunk("info", body) +
                  caf_chunk("data", Bytes(8, 'd')));
    ASSERT_EQ(walked.status, Status::Done);
    CafInfo info;
    ASSERT_EQ(read_caf_info(&walked.container, walked.container.chunks[1], walked.source, &info), Status::Done);
    ASSERT_EQ(info.count, 3);
    EXPECT_STREQ(info.key(2), "other key");
    // Applies to the entries the file had: "comments" and "title" go, "other key" stays. The added
    // entry has the key "comment", which is listed here too, and is still written.
    const char* dropped[] = { "comment", "comments", "title" };
    const Bytes added("comment\0New\0", 12);
    HeapBlock<unsigned char> chunk;
    std::size_t size = 0;
    ASSERT_EQ(make_caf_info_chunk(walked.container, &info, dropped, 3, reinterpret_cast<const unsigned char*>(added.data()),
                                  added.size(), 1, &chunk, &size),
              Status::Done);
    // One entry kept and one added make the count 2. The unfinished text has to stay last: with an
    // entry after it, it would run into that entry's key and read as "no endcomment".
    EXPECT_EQ(Bytes(reinterpret_cast<const char*>(chunk.get()), size),
              caf_chunk("info", be32(2) + Bytes("other key\0kept\0", 15) + added + "no end"));
}
