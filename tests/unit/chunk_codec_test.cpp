// The chunk codecs: every record built and parsed back is the same record;
// what libsndfile writes parses to a record that builds back to libsndfile's
// very bytes; libsndfile's chunk iterator reaches every chunk kind read
// here; and where libsndfile reads a chunk right, it reads what we read.

#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chunks/broadcast.h"
#include "chunks/cart.h"
#include "chunks/channel_map.h"
#include "chunks/chunk_bytes.h"
#include "chunks/cue_points.h"
#include "chunks/peak.h"
#include "chunks/sampler.h"
#include "sndfile/chunk_bodies.h"
#include "sndfile/sound_file.h"
#include "tests/host/scratch_directory.h"

namespace {

// The macro must expand to a string literal, since it is joined to "/chunks/" by literal
// concatenation; DATA ends in a slash, so a fixture's name is appended as it is.
const std::string DATA = SONATIL_TEST_DATA "/chunks/";
// One mebibyte, the size given to chunk_bodies where a test wants whole bodies. A longer body
// would come back cut at this length.
constexpr std::size_t MOST = 1 << 20;

// libsndfile wants the format field zero when it opens for reading, so the info is cleared on each
// call and one SF_INFO can serve several opens. A failed open gives an empty SoundFile, which the
// caller has to test.
SoundFile open_read(const std::string& path, SF_INFO* info)
{
    *info = SF_INFO{};
    return SoundFile(sf_open(path.c_str(), SFM_READ, info));
}

// The body of the file's first chunk of this id, as libsndfile reaches it.
ChunkBytes first_body(const std::string& path, const char (&id)[5])
{
    // The id is a reference to an array of five, four characters and the NUL, so an id of another
    // length doesn't compile. That is why "cue " and "fmt " are written with their trailing space.
    SF_INFO info;
    SoundFile file = open_read(path, &info);
    EXPECT_TRUE(file) << path;
    // EXPECT_TRUE records the failure but goes on, so this return is what keeps an empty handle
    // from chunk_bodies. The caller then gets an empty body.
    if (!file) {
        return {};
    }
    const std::vector<ChunkBytes> bodies = chunk_bodies(file.get(), id, MOST);
    EXPECT_FALSE(bodies.empty()) << path << ": no " << id;
    return bodies.empty() ? ChunkBytes() : bodies[0];
}

// A file of 1000 frames written by libsndfile, after `set` was run on the
// handle (it answers whether libsndfile took what it set).
template <typename Set>
std::string write_with(const std::string& path, int format, int channels, Set set)
{
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = channels;
    info.format = format;
    SoundFile file(sf_open(path.c_str(), SFM_WRITE, &info));
    EXPECT_TRUE(file) << sf_strerror(nullptr);
    // `set` runs before the first frame is written because libsndfile puts chunks such as bext in
    // the header ahead of the samples, and takes them only until audio has been written.
    EXPECT_TRUE(set(file.get()));
    // The samples are interleaved, 2000 of them for two channels. The sine runs over the
    // interleaved index, so the channels get different samples, and its amplitude of 0.5 stays
    // clear of clipping in the PCM formats.
    std::vector<float> samples(1000 * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
    }
    // The count is in frames, not samples: 1000 frames of two channels use up all 2000 floats.
    // Callers open the returned path again, so the file has to be complete once `file` goes out of
    // scope.
    sf_writef_float(file.get(), samples.data(), 1000);
    return path;
}

// The shape shared by the parsers that need nothing but the bytes: false means the chunk was
// refused. parse_peak_chunk also takes a channel count and a byte order, so it doesn't fit and its
// tests call it directly.
template <typename Record>
using Parser = bool (*)(const unsigned char*, std::size_t, Record*);

// Builds, parses into a fresh record, compares, then builds again. The comparison shows a field
// lost or changed on the way, and the second build shows that equal records give equal bytes.
// Record is deduced from the arguments, so the builder and the parser must be for the same type.
template <typename Record>
void expect_round_trip(const Record& record, ChunkBytes (*build)(const Record&), Parser<Record> parse)
{
    const ChunkBytes bytes = build(record);
    Record parsed;
    // ASSERT_TRUE leaves only this helper, not the test that called it, so the round trips after a
    // failed one still run.
    ASSERT_TRUE(parse(bytes.data(), bytes.size(), &parsed));
    EXPECT_TRUE(parsed == record);
    EXPECT_EQ(build(parsed), bytes);
}

// libsndfile's bytes parse, and build back to the same bytes.
template <typename Record>
Record expect_rebuilds(const ChunkBytes& written, ChunkBytes (*build)(const Record&), Parser<Record> parse)
{
    // This helper returns the record, and gtest's ASSERT macros need a void function, so a refused
    // parse is only recorded and the caller goes on with whatever `parsed` holds. Callers
    // therefore check sizes with ASSERT_EQ before they index.
    Record parsed;
    EXPECT_TRUE(parse(written.data(), written.size(), &parsed));
    EXPECT_EQ(build(parsed), written);
    return parsed;
}

using ChunkCodecTest = ScratchDirectoryTest;

// ---- records built and parsed back ------------------------------------

TEST(ChunkRoundTrip, CuePointsAndLabels)
{
    // No points at all is still a chunk that must parse, as a list of none.
    expect_round_trip(std::vector<CuePoint>{}, build_cue_chunk, parse_cue_chunk);
    std::vector<CuePoint> points(3);
    for (std::uint32_t i = 0; i < points.size(); ++i) {
        points[i].id = i + 1;
        points[i].position = points[i].sampleOffset = 1000 * i;
        points[i].blockStart = i;
    }
    // Position and sample offset are equal in the loop above. Here they part, 2000 against the
    // largest 32-bit value, so a codec that mixes up the two fields is caught.
    points[2].sampleOffset = 0xFFFFFFFFu;
    expect_round_trip(points, build_cue_chunk, parse_cue_chunk);

    AdtlEntry region;
    region.kind = AdtlKind::LabeledText;
    region.cueId = 2;
    region.sampleLength = 4410;
    region.country = 1;
    region.codePage = 1252;
    // RIFF aligns subchunks to even offsets. Texts of three and four characters therefore lead to
    // entries with different padding, and a wrong step would make the parser misread the entry
    // that follows.
    AdtlEntry withText = region;
    withText.text = "odd";
    AdtlEntry label;
    label.cueId = 1;
    label.text = "Even";
    AdtlEntry note;
    note.kind = AdtlKind::Note;
    note.cueId = 1;
    note.text = "";
    expect_round_trip(std::vector<AdtlEntry>{}, build_adtl_list, parse_adtl_list);
    // The order is part of the comparison, and the list mixes the kinds, so each entry has to be
    // found at the right offset and come back with its own kind.
    expect_round_trip(std::vector<AdtlEntry>{ region, withText, label, note }, build_adtl_list, parse_adtl_list);

    AiffMarker named;
    named.id = 1;
    named.position = 99;
    named.name = "Loop start";
    AiffMarker odd = named;
    // Marker ids are signed 16-bit numbers in AIFF, so a negative one must keep its sign.
    odd.id = -2;
    odd.name = "Odd";
    AiffMarker unnamed = named;
    unnamed.name.clear();
    AiffMarker longest = named;
    // An AIFF name is a count byte and then the characters, filled up to an even total. 255 is the
    // most the count can say, giving 256 bytes with no filler; "Loop start" gives 11 and needs
    // one, "Odd" gives 4 and needs none.
    longest.name.assign(255, 'n');
    expect_round_trip(std::vector<AiffMarker>{ named, odd, unnamed, longest }, build_aiff_markers, parse_aiff_markers);
}

TEST(ChunkRoundTrip, SamplerInstrumentAndAcid)
{
    SamplerChunk sampler;
    expect_round_trip(sampler, build_sampler_chunk, parse_sampler_chunk);
    sampler.unityNote = 69;
    // The fraction is in units of a semitone divided by 2^32, so this is half a semitone, and it
    // sets the top bit, which a signed reading would turn negative.
    sampler.pitchFraction = 0x80000000u;
    // The period is in nanoseconds: 1,000,000,000 / 44100 is 22675.7, rounded to 22676.
    sampler.samplePeriod = 22676;
    // No two of the second loop's six values are alike, so fields exchanged in the builder or the
    // parser alone make the records differ.
    sampler.loops = { { 0, 0, 10, 99, 0, 0 }, { 1, 2, 100, 199, 0x40000000u, 3 }, { 2, 32, 0, 0, 0, 1 } };
    sampler.samplerData = { 1, 2, 3 };
    expect_round_trip(sampler, build_sampler_chunk, parse_sampler_chunk);

    expect_round_trip(InstrumentChunk(), build_instrument_chunk, parse_instrument_chunk);
    // The negative values must come back negative. The chunk keeps each in one byte, so -50 is
    // stored as 0xCE and would turn into 206 if it were read unsigned.
    const InstrumentChunk extremes{ 127, -50, -64, 0, 127, 1, 127 };
    expect_round_trip(extremes, build_instrument_chunk, parse_instrument_chunk);

    AcidChunk acid;
    acid.flags = ACID_ONE_SHOT | ACID_ROOT_NOTE_SET;
    acid.rootNote = 57;
    acid.beats = 14;
    // Numerator and denominator differ, so a swap shows; in 4/4 it would not.
    acid.meterNumerator = 7;
    acid.meterDenominator = 8;
    acid.tempo = 96.5f;
    expect_round_trip(acid, build_acid_chunk, parse_acid_chunk);
}

TEST(ChunkRoundTrip, BroadcastAndCart)
{
    BroadcastChunk bext;
    expect_round_trip(bext, build_broadcast_chunk, parse_broadcast_chunk);
    // The loop goes by the codec's own table through pointers to members, so a row added to the
    // table is tested here with no change. With each field full, the parser has to stop at the
    // row's width, as there is no NUL to stop at.
    for (const BroadcastTextRow& row : BROADCAST_TEXTS) {
        bext.*row.member = std::string(row.width, 'a');  // a text that fills its field has no NUL
    }
    // 2^53 + 1 is the first whole number a double can't hold. It also fills both 32-bit halves of
    // the stored value, the low one with 1 and the high one with 0x200000.
    bext.timeReference = (std::uint64_t{ 1 } << 53) + 1;
    bext.version = 2;
    for (std::size_t i = 0; i < UMID_SIZE; ++i) {
        bext.umid[i] = static_cast<unsigned char>(255 - i);
    }
    bext.loudnessValue = -2300;
    // The lowest 16-bit value, which must come back with its sign.
    bext.maxTruePeakLevel = -32768;
    // 36 characters, so no filler is needed. The "x" added below makes 37, and the parser then has
    // to drop the NUL that fills the size up to 38, or the records would differ.
    bext.codingHistory = "A=PCM,F=48000,W=24,M=stereo,T=take\r\n";
    expect_round_trip(bext, build_broadcast_chunk, parse_broadcast_chunk);
    bext.codingHistory += "x";  // odd: a NUL makes the size even
    expect_round_trip(bext, build_broadcast_chunk, parse_broadcast_chunk);
    // Two upper-case hex digits for each byte, in stored order: 255, 254, 253 give FF, FE, FD.
    EXPECT_EQ(umid_digits(bext).substr(0, 6), "FFFEFD");
    EXPECT_EQ(umid_digits(bext).size(), 2 * UMID_SIZE);

    CartChunk cart;
    expect_round_trip(cart, build_cart_chunk, parse_cart_chunk);
    for (const CartTextRow& row : CART_TEXTS) {
        cart.*row.member = std::string(row.width, 'c');
    }
    cart.levelReference = 32768;
    cart.postTimers[0] = { "SEG1", 4000 };
    // The usage's trailing space belongs to its four characters and must not be trimmed. Index 7
    // is the last of the chunk's eight timers, so the pair tests both ends of the array.
    cart.postTimers[7] = { "INT ", 0xFFFFFFFFu };
    cart.url = std::string(CART_URL_SIZE, 'u');
    // Ten characters here and three below, so both an even and an odd length of the open-ended
    // text at the chunk's end are built.
    cart.tagText = "one\r\ntwo\r\n";
    expect_round_trip(cart, build_cart_chunk, parse_cart_chunk);
    cart.tagText = "odd";
    expect_round_trip(cart, build_cart_chunk, parse_cart_chunk);
}

TEST(ChunkRoundTrip, PeaksInBothByteOrders)
{
    PeakChunk chunk;
    chunk.timestamp = 1700000000;
    // A negative value and one far above full scale must pass through unclamped, and the last
    // position needs all 32 bits.
    chunk.peaks = { { 0.25f, 10 }, { -1.0f, 0 }, { 1e30f, 0xFFFFFFFFu } };
    for (const ByteOrder order : { ByteOrder::Little, ByteOrder::Big }) {
        const ChunkBytes bytes = build_peak_chunk(chunk, order);
        PeakChunk parsed;
        // The chunk holds no count of its peaks, so the caller has to say how many channels to
        // expect.
        ASSERT_TRUE(parse_peak_chunk(bytes.data(), bytes.size(), 3, order, &parsed));
        EXPECT_TRUE(parsed == chunk);
        // A chunk of fewer peaks than channels is no PEAK chunk of the file.
        EXPECT_FALSE(parse_peak_chunk(bytes.data(), bytes.size(), 4, order, &parsed));
    }
}

// ---- what libsndfile writes ------------------------------------------

TEST_F(ChunkCodecTest, LibsndfileCuePointsRebuild)
{
    for (const int format : { SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_AIFF | SF_FORMAT_PCM_16 }) {
        // The mask strips the sample encoding, so that only the container is compared.
        const bool aiff = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF;
        const std::string file = write_with(path(aiff ? "cues.aiff" : "cues.wav"), format, 1, [](SNDFILE* handle) {
            SF_CUES cues{};
            cues.cue_count = 3;
            for (int i = 0; i < 3; ++i) {
                cues.cue_points[i].indx = i + 1;
                cues.cue_points[i].position = cues.cue_points[i].sample_offset = 100u * static_cast<unsigned>(i);
                cues.cue_points[i].fcc_chunk = four_cc("atad");  // libsndfile stores the id in its own byte order
                // The names reach the file only as AIFF marker names. A WAV cue chunk has no room
                // for them, so the WAV branch below checks none.
                std::snprintf(cues.cue_points[i].name, sizeof cues.cue_points[i].name, "mark %d", i);
            }
            return sf_command(handle, SFC_SET_CUE, &cues, sizeof cues) == SF_TRUE;
        });
        if (aiff) {
            const std::vector<AiffMarker> markers =
                expect_rebuilds(first_body(file, "MARK"), build_aiff_markers, parse_aiff_markers);
            ASSERT_EQ(markers.size(), 3u);
            EXPECT_EQ(markers[2].position, 200u);
            // The length 7 takes in the literal's own NUL: six characters and a zero byte.
            // Compared with a plain "mark 2" the name would be unequal.
            EXPECT_EQ(markers[2].name, std::string("mark 2", 7));  // libsndfile counts the NUL it ends the name with
        } else {
            const std::vector<CuePoint> points = expect_rebuilds(first_body(file, "cue "), build_cue_chunk, parse_cue_chunk);
            ASSERT_EQ(points.size(), 3u);
            EXPECT_EQ(points[1].sampleOffset, 100u);
            // The id was set with its letters reversed above, and in the file it reads the right
            // way round.
            EXPECT_EQ(points[1].chunkId, four_cc("data"));
        }
    }
}

TEST_F(ChunkCodecTest, LibsndfileSamplerRebuilds)
{
    const std::string file = write_with(path("sampler.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, [](SNDFILE* handle) {
        SF_INSTRUMENT inst{};
        inst.basenote = 60;
        inst.detune = 25;
        inst.loop_count = 2;
        inst.loops[0] = { SF_LOOP_FORWARD, 10, 200, 0 };
        inst.loops[1] = { SF_LOOP_BACKWARD, 300, 400, 3 };
        return sf_command(handle, SFC_SET_INSTRUMENT, &inst, sizeof inst) == SF_TRUE;
    });
    const SamplerChunk sampler = expect_rebuilds(first_body(file, "smpl"), build_sampler_chunk, parse_sampler_chunk);
    EXPECT_EQ(sampler.unityNote, 60u);
    // 25 cents is a quarter of a semitone, about 0x40000000 in the stored fraction. Rounding to
    // whole cents leaves room for a small loss in libsndfile's own conversion.
    EXPECT_DOUBLE_EQ(std::round(fraction_cents(sampler.pitchFraction)), 25.0);
    ASSERT_EQ(sampler.loops.size(), 2u);
    EXPECT_STREQ(loop_type_row(sampler.loops[1].type)->name, "backward");
    // libsndfile's end is the frame after the loop; smpl's is the loop's last.
    EXPECT_EQ(sampler.loops[1].start, 300u);
    EXPECT_EQ(sampler.loops[1].end, 399u);
}

TEST_F(ChunkCodecTest, LibsndfileBroadcastAndCartRebuild)
{
    const int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // Lengths of 0, 7 and 5 characters. No check below names the history; it is the byte
    // comparison in expect_rebuilds that covers it.
    for (const std::string history : { "", "A=PCM\r\n", "odd\r\n" }) {
        const std::string file = write_with(path("bext.wav"), format, 2, [&](SNDFILE* handle) {
            static SF_BROADCAST_INFO_VAR(1024) info;
            // The object is static and so outlives one pass of the loop. Without this reset a
            // shorter history would leave the end of the last one in the buffer.
            info = {};
            std::snprintf(info.description, sizeof info.description, "%s", "A description");
            std::snprintf(info.originator, sizeof info.originator, "%s", "Recorder");
            // The date field is exactly ten characters wide and the time field eight, with no
            // place for a NUL. snprintf would give up the last character to write one, so the
            // bytes are copied.
            std::memcpy(info.origination_date, "2024-05-17", 10);
            std::memcpy(info.origination_time, "14:03:59", 8);
            info.time_reference_low = 0x12345678u;
            info.time_reference_high = 3;
            info.umid[0] = 0x06;
            info.loudness_value = -2300;
            info.max_shortterm_loudness = -1900;
            std::memcpy(info.coding_history, history.data(), history.size());
            info.coding_history_size = static_cast<std::uint32_t>(history.size());
            return sf_command(handle, SFC_SET_BROADCAST_INFO, &info, sizeof info) == SF_TRUE;
        });
        const BroadcastChunk bext = expect_rebuilds(first_body(file, "bext"), build_broadcast_chunk, parse_broadcast_chunk);
        EXPECT_EQ(bext.description, "A description");
        EXPECT_EQ(bext.originationTime, "14:03:59");
        // The two halves join as high * 2^32 + low, so exchanged halves would give another number.
        EXPECT_EQ(bext.timeReference, (std::uint64_t{ 3 } << 32) + 0x12345678u);
        EXPECT_EQ(bext.loudnessValue, -2300);
        EXPECT_EQ(bext.maxShortTermLoudness, -1900);
        EXPECT_EQ(bext.umid[0], 0x06);
    }
    // Tag texts of 0, 1 and 10 characters: none, an odd length and an even one.
    for (const std::string tag : { "", "t", "tag text\r\n" }) {
        const std::string file = write_with(path("cart.wav"), format, 1, [&](SNDFILE* handle) {
            static SF_CART_INFO_VAR(1024) info;
            info = {};
            std::memcpy(info.version, "0101", 4);
            std::snprintf(info.title, sizeof info.title, "%s", "A title");
            std::memcpy(info.start_date, "2024-01-01", 10);
            info.level_reference = 32768;
            // The usage is four characters with no NUL, as is the version above, so both are
            // copied by length.
            std::memcpy(info.post_timers[1].usage, "SEG2", 4);
            info.post_timers[1].value = 777;
            std::snprintf(info.url, sizeof info.url, "%s", "http://example.org");
            std::memcpy(info.tag_text, tag.data(), tag.size());
            info.tag_text_size = static_cast<std::uint32_t>(tag.size());
            return sf_command(handle, SFC_SET_CART_INFO, &info, sizeof info) == SF_TRUE;
        });
        const CartChunk cart = expect_rebuilds(first_body(file, "cart"), build_cart_chunk, parse_cart_chunk);
        EXPECT_EQ(cart.title, "A title");
        EXPECT_EQ(cart.startDate, "2024-01-01");
        EXPECT_EQ(cart.levelReference, 32768u);
        EXPECT_EQ(cart.postTimers[1].usage, "SEG2");
        EXPECT_EQ(cart.postTimers[1].value, 777u);
        EXPECT_EQ(cart.url, "http://example.org");
    }
}

TEST_F(ChunkCodecTest, LibsndfilePeaksRebuild)
{
    for (const int major : { SF_FORMAT_WAV, SF_FORMAT_AIFF }) {
        // The callback sets nothing: libsndfile adds a PEAK chunk to float files by itself.
        const std::string file = write_with(path(major == SF_FORMAT_WAV ? "peak.wav" : "peak.aiff"),
                                            major | SF_FORMAT_FLOAT, 2, [](SNDFILE*) { return true; });
        // The chunk's numbers follow the container, little-endian in WAV and big-endian in AIFF.
        // Nothing in the chunk says which, so the caller must.
        const ByteOrder order = major == SF_FORMAT_WAV ? ByteOrder::Little : ByteOrder::Big;
        const ChunkBytes body = first_body(file, "PEAK");
        PeakChunk chunk;
        ASSERT_TRUE(parse_peak_chunk(body.data(), body.size(), 2, order, &chunk));
        EXPECT_EQ(build_peak_chunk(chunk, order), body);
        SF_INFO info;
        SoundFile handle = open_read(file, &info);
        double peaks[2] = {};
        ASSERT_EQ(sf_command(handle.get(), SFC_GET_MAX_ALL_CHANNELS, peaks, sizeof peaks), SF_TRUE);
        // libsndfile answers in doubles. Widening a float to a double is exact, so the values can
        // be compared without a tolerance.
        EXPECT_DOUBLE_EQ(peaks[0], chunk.peaks[0].value);
        EXPECT_DOUBLE_EQ(peaks[1], chunk.peaks[1].value);
    }
}

// Each mask bit of the table is read by libsndfile as the row's position.
TEST_F(ChunkCodecTest, ChannelMaskBitsAsLibsndfileReadsThem)
{
    // Only the extensible WAV format carries a channel mask; plain WAV would have none to read
    // back.
    const int format = SF_FORMAT_WAVEX | SF_FORMAT_PCM_16;
    for (const ChannelPositionRow& row : CHANNEL_POSITIONS) {
        // A zero bit marks a position that a WAV mask can't express, so there is nothing to write
        // for it.
        if (row.waveBit == 0) {
            continue;
        }
        SCOPED_TRACE(row.name);
        const std::string file = write_with(path("mask.wav"), format, 1, [&](SNDFILE* handle) {
            // The command takes one int per channel. The file is mono, so a single int is the
            // whole map, and the mask read back must be just that one bit.
            int position = row.position;
            return sf_command(handle, SFC_SET_CHANNEL_MAP_INFO, &position, sizeof position) == SF_TRUE;
        });
        const ChunkBytes fmt = first_body(file, "fmt ");
        std::uint32_t mask = 0;
        ASSERT_TRUE(parse_format_channel_mask(fmt.data(), fmt.size(), &mask));
        EXPECT_EQ(mask, row.waveBit);
        SF_INFO info;
        SoundFile handle = open_read(file, &info);
        // -1 is no position, so a command that succeeds without filling in the map would be
        // noticed.
        int read = -1;
        ASSERT_EQ(sf_command(handle.get(), SFC_GET_CHANNEL_MAP_INFO, &read, sizeof read), SF_TRUE);
        EXPECT_EQ(read, row.position);
    }
}

TEST(ChannelMap, MasksAndPositions)
{
    // In the order of their mask bits, lowest first: 1 + 2 + 4 + 8 + 16 + 32 = 0x3F.
    const int surround[] = { SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                             SF_CHANNEL_MAP_LFE,  SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT };
    std::uint32_t mask = 0;
    ASSERT_TRUE(channel_mask_of(surround, 6, &mask));
    EXPECT_EQ(mask, 0x3Fu);
    int positions[6] = {};
    ASSERT_TRUE(channel_mask_positions(mask, 6, positions));
    EXPECT_TRUE(std::equal(positions, positions + 6, surround));
    // A mask of another number of positions than channels, a bit of none, an order a mask cannot say.
    EXPECT_FALSE(channel_mask_positions(0x3F, 5, positions));
    EXPECT_FALSE(channel_mask_positions(0x3F, 7, positions));
    // Two bits for two channels, so the count agrees; it is the top bit, which stands for no
    // position, that has the mask refused.
    EXPECT_FALSE(channel_mask_positions(0x80000001u, 2, positions));
    // A mask says which positions are there but not their order, and channels are taken from the
    // lowest bit up. Left and right give 3 either way, so accepting this order would silently
    // exchange the two channels.
    const int reversed[] = { SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_LEFT };
    EXPECT_FALSE(channel_mask_of(reversed, 2, &mask));
    // Both channels would set the same bit, leaving one position for two channels.
    const int twice[] = { SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_LEFT };
    EXPECT_FALSE(channel_mask_of(twice, 2, &mask));
    const int ambisonic[] = { SF_CHANNEL_MAP_AMBISONIC_B_W };
    EXPECT_FALSE(channel_mask_of(ambisonic, 1, &mask));
    EXPECT_STREQ(channel_position_name(SF_CHANNEL_MAP_AMBISONIC_B_W), "ambisonic_b_w");
    // SF_CHANNEL_MAP_MAX is one past the last position, so this and -1 test both ends of the
    // lookup.
    EXPECT_EQ(channel_position_name(SF_CHANNEL_MAP_MAX), nullptr);
    EXPECT_EQ(channel_position_name(-1), nullptr);
}

// ---- the fixtures, as libsndfile reaches and reads them ------------------

// The iterator reaches each chunk kind, wherever it stands in the file
// (after the samples too), and every LIST chunk.
TEST(LibsndfileReach, EveryChunkKindOfTheFixtures)
{
    const struct {
        const char* file;
        const char* ids[3];
    } cases[] = {
        { "cue_labels.wav", { "cue ", "LIST" } },    { "cue_after_list.wav", { "cue ", "LIST" } },
        { "sampler.wav", { "smpl", "inst" } },       { "acid.wav", { "acid" } },
        { "bext_v2.wav", { "bext" } },               { "cart.wav", { "cart" } },
        { "peak.wav", { "PEAK", "fmt " } },          { "wavex_51.wav", { "fmt " } },
        { "markers.aiff", { "MARK", "INST" } },
    };
    for (const auto& c : cases) {
        for (const char* id : c.ids) {
            // Rows with fewer than three ids leave the remaining pointers null.
            if (id == nullptr) {
                continue;
            }
            // first_body takes an array of five characters and a pointer doesn't bind to that, so
            // the id is copied. The zeroed array supplies the NUL after the four bytes.
            char name[5] = {};
            std::memcpy(name, id, 4);
            SCOPED_TRACE(std::string(c.file) + ": " + id);
            EXPECT_FALSE(first_body(DATA + c.file, name).empty());
        }
    }
}

TEST_F(ChunkCodecTest, EveryListChunkIsReached)
{
    // Texts make an INFO list; a cue point comes with no adtl list from
    // libsndfile, so the labels are added by hand after it.
    const std::string file = write_with(path("lists.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, [](SNDFILE* handle) {
        // sf_set_string answers 0 on success, unlike the sf_command calls, which answer SF_TRUE.
        return sf_set_string(handle, SF_STR_TITLE, "A title") == 0;
    });
    SF_INFO info;
    SoundFile handle = open_read(file, &info);
    const std::vector<ChunkBytes> lists = chunk_bodies(handle.get(), "LIST", MOST);
    ASSERT_EQ(lists.size(), 1u);
    std::vector<AdtlEntry> entries;
    // INFO and adtl lists share the chunk id "LIST" and differ in the type that opens the body, so
    // the parser has to refuse this one for a caller to tell them apart.
    EXPECT_FALSE(parse_adtl_list(lists[0].data(), lists[0].size(), &entries));

    const std::vector<ChunkBytes> two = [] {
        SF_INFO info;
        SoundFile labels = open_read(DATA + "cue_labels.wav", &info);
        return chunk_bodies(labels.get(), "LIST", MOST);
    }();
    ASSERT_EQ(two.size(), 1u);
    EXPECT_TRUE(parse_adtl_list(two[0].data(), two[0].size(), &entries));
    // A body is cut at the size asked, never more.
    SoundFile again = open_read(DATA + "cue_labels.wav", &info);
    const std::vector<ChunkBytes> cut = chunk_bodies(again.get(), "LIST", 10);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].size(), 10u);
}

// Where libsndfile reads a chunk right, it reads what the codecs read.
TEST(LibsndfileAgrees, WhereItReadsTheChunk)
{
    // Shared by the blocks below; open_read clears it each time. Each block asks libsndfile
    // through one handle, while first_body opens the same fixture again for the raw bytes.
    SF_INFO info;
    {
        SoundFile file = open_read(DATA + "acid.wav", &info);
        AcidChunk acid;
        const ChunkBytes body = first_body(DATA + "acid.wav", "acid");
        ASSERT_TRUE(parse_acid_chunk(body.data(), body.size(), &acid));
        SF_LOOP_INFO loop{};
        ASSERT_EQ(sf_command(file.get(), SFC_GET_LOOP_INFO, &loop, sizeof loop), SF_TRUE);
        EXPECT_EQ(loop.bpm, acid.tempo);
        EXPECT_EQ(loop.num_beats, static_cast<int>(acid.beats));
        EXPECT_EQ(loop.time_sig_num, acid.meterNumerator);
        EXPECT_EQ(loop.time_sig_den, acid.meterDenominator);
        EXPECT_EQ(loop.root_key, acid.rootNote);
        // libsndfile has no one-shot flag; it reports such a file as having no loop mode, so the
        // two conditions must hold together.
        EXPECT_EQ(loop.loop_mode == SF_LOOP_NONE, (acid.flags & ACID_ONE_SHOT) != 0);
    }
    {
        SoundFile file = open_read(DATA + "bext_v2.wav", &info);
        BroadcastChunk bext;
        const ChunkBytes body = first_body(DATA + "bext_v2.wav", "bext");
        ASSERT_TRUE(parse_broadcast_chunk(body.data(), body.size(), &bext));
        static SF_BROADCAST_INFO_VAR(4096) read;
        ASSERT_EQ(sf_command(file.get(), SFC_GET_BROADCAST_INFO, &read, sizeof read), SF_TRUE);
        EXPECT_EQ(std::string(read.description), bext.description);
        EXPECT_EQ(std::string(read.originator_reference), bext.originatorReference);
        // The high half is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined.
        EXPECT_EQ(read.time_reference_low + (std::uint64_t{ read.time_reference_high } << 32), bext.timeReference);
        EXPECT_EQ(read.loudness_range, bext.loudnessRange);
        // A UMID is binary and may hold zero bytes, so it is compared as memory and not as text.
        EXPECT_EQ(std::memcmp(read.umid, bext.umid, UMID_SIZE), 0);
        EXPECT_EQ(std::string(read.coding_history, read.coding_history_size), bext.codingHistory);
    }
    {
        SoundFile file = open_read(DATA + "cart.wav", &info);
        CartChunk cart;
        const ChunkBytes body = first_body(DATA + "cart.wav", "cart");
        ASSERT_TRUE(parse_cart_chunk(body.data(), body.size(), &cart));
        static SF_CART_INFO_VAR(4096) read;
        ASSERT_EQ(sf_command(file.get(), SFC_GET_CART_INFO, &read, sizeof read), SF_TRUE);
        EXPECT_EQ(std::string(read.title), cart.title);
        EXPECT_EQ(std::string(read.producer_app_version), cart.producerAppVersion);
        EXPECT_EQ(static_cast<std::uint32_t>(read.level_reference), cart.levelReference);
        // The usage has no NUL of its own, so without the length 4 the string would run on into
        // the value after it.
        EXPECT_EQ(std::string(read.post_timers[2].usage, 4), cart.postTimers[2].usage);
        EXPECT_EQ(static_cast<std::uint32_t>(read.post_timers[2].value), cart.postTimers[2].value);
        EXPECT_EQ(std::string(read.url), cart.url);
        EXPECT_EQ(std::string(read.tag_text), cart.tagText);
    }
    {
        SoundFile file = open_read(DATA + "sampler_smpl_only.wav", &info);
        SamplerChunk sampler;
        const ChunkBytes body = first_body(DATA + "sampler_smpl_only.wav", "smpl");
        ASSERT_TRUE(parse_sampler_chunk(body.data(), body.size(), &sampler));
        SF_INSTRUMENT inst{};
        ASSERT_EQ(sf_command(file.get(), SFC_GET_INSTRUMENT, &inst, sizeof inst), SF_TRUE);
        EXPECT_EQ(inst.basenote, static_cast<int>(sampler.unityNote));
        // An ASSERT, because the checks below index the first loop on both sides.
        ASSERT_EQ(inst.loop_count, 1);
        EXPECT_EQ(inst.loops[0].mode, loop_type_row(sampler.loops[0].type)->mode);
        EXPECT_EQ(inst.loops[0].start, sampler.loops[0].start);
        EXPECT_EQ(inst.loops[0].end, sampler.loops[0].end + 1);
        EXPECT_EQ(inst.loops[0].count, sampler.loops[0].playCount);
    }
    {
        SoundFile file = open_read(DATA + "cue_labels.wav", &info);
        std::vector<CuePoint> points;
        const ChunkBytes body = first_body(DATA + "cue_labels.wav", "cue ");
        ASSERT_TRUE(parse_cue_chunk(body.data(), body.size(), &points));
        std::vector<AdtlEntry> entries;
        const ChunkBytes list = first_body(DATA + "cue_labels.wav", "LIST");
        ASSERT_TRUE(parse_adtl_list(list.data(), list.size(), &entries));
        SF_CUES cues{};
        ASSERT_EQ(sf_command(file.get(), SFC_GET_CUE, &cues, sizeof cues), SF_TRUE);
        ASSERT_EQ(cues.cue_count, points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            EXPECT_EQ(cues.cue_points[i].sample_offset, points[i].sampleOffset);
            // A point without a label gives a null pointer, and libsndfile's name for it must then
            // be empty.
            const std::string* label = label_of(entries, points[i].id);
            EXPECT_EQ(std::string(cues.cue_points[i].name), label != nullptr ? *label : "");
        }
    }
}

// ---- bodies that are cut short or claim too much ----------------------

TEST(ChunkMalformed, TooShortOrCutOff)
{
    // An array can't have zero elements, so one byte stands behind the pointer and the size passed
    // is 0.
    const unsigned char none[1] = {};
    std::vector<CuePoint> points;
    EXPECT_FALSE(parse_cue_chunk(none, 0, &points));
    // A count of four points with one and a half present: the one that fits.
    ChunkBytes cue = build_cue_chunk(std::vector<CuePoint>(2));
    // The count is little-endian at the front of the chunk, so its low byte is enough to raise it
    // from 2 to 4.
    cue[0] = 4;
    // Four bytes of count, one whole point of 24 and half of another. The 36 bytes after the count
    // hold one full point, whatever the count claims.
    cue.resize(4 + 24 + 12);
    ASSERT_TRUE(parse_cue_chunk(cue.data(), cue.size(), &points));
    EXPECT_EQ(points.size(), 1u);

    std::vector<AdtlEntry> entries;
    const unsigned char info[] = { 'I', 'N', 'F', 'O' };
    EXPECT_FALSE(parse_adtl_list(info, sizeof info, &entries));
    AdtlEntry label;
    label.text = "kept";
    ChunkBytes list = build_adtl_list({ label, label });
    // Past the list type and the entry's id, this is the third byte of the little-endian size, so
    // the claim grows by 0xFF0000, about 16 million bytes. The second entry is intact but can't be
    // located, so none is returned and the list itself still parses.
    list[4 + 4 + 2] = 0xFF;  // the first entry claims more than the list holds
    ASSERT_TRUE(parse_adtl_list(list.data(), list.size(), &entries));
    EXPECT_TRUE(entries.empty());
    list = build_adtl_list({ label, label });
    // At most one byte of filler ends the list, so taking off three cuts into the second entry's
    // own bytes.
    list.resize(list.size() - 3);  // the second entry cut off
    ASSERT_TRUE(parse_adtl_list(list.data(), list.size(), &entries));
    EXPECT_EQ(entries.size(), 1u);

    SamplerChunk sampler;
    EXPECT_FALSE(parse_sampler_chunk(none, 0, &sampler));
    sampler.loops.resize(2);
    ChunkBytes smpl = build_sampler_chunk(sampler);
    // The loop count's low byte becomes 255 while two loops are present. They are bounded by the
    // bytes that follow the 36-byte header, and no sampler data is left after them.
    smpl[28] = 0xFF;  // the loop count
    smpl[32] = 0xFF;  // the sampler data's size
    ASSERT_TRUE(parse_sampler_chunk(smpl.data(), smpl.size(), &sampler));
    EXPECT_EQ(sampler.loops.size(), 2u);
    EXPECT_TRUE(sampler.samplerData.empty());

    const ChunkBytes bext = build_broadcast_chunk(BroadcastChunk());
    BroadcastChunk broadcast;
    // One byte under the fixed part is refused and exactly the fixed part is accepted, so an empty
    // coding history is valid.
    EXPECT_FALSE(parse_broadcast_chunk(bext.data(), BROADCAST_FIXED_SIZE - 1, &broadcast));
    EXPECT_TRUE(parse_broadcast_chunk(bext.data(), BROADCAST_FIXED_SIZE, &broadcast));
    const ChunkBytes cart = build_cart_chunk(CartChunk());
    CartChunk cartRecord;
    EXPECT_FALSE(parse_cart_chunk(cart.data(), CART_FIXED_SIZE - 1, &cartRecord));
    InstrumentChunk inst;
    EXPECT_FALSE(parse_instrument_chunk(none, 0, &inst));
    AcidChunk acid;
    EXPECT_FALSE(parse_acid_chunk(none, 0, &acid));

    std::vector<AiffMarker> markers;
    AiffMarker marker;
    marker.name = "cut";
    ChunkBytes mark = build_aiff_markers({ marker, marker });
    // Each marker is ten bytes: an id of 2, a position of 4 and a name of 1 + 3. There is no
    // filler, so both bytes taken off belong to the second name.
    mark.resize(mark.size() - 2);
    ASSERT_TRUE(parse_aiff_markers(mark.data(), mark.size(), &markers));
    EXPECT_EQ(markers.size(), 1u);

    std::uint32_t mask = 0;
    // A plain 16-byte PCM format, tag 1 with two channels. It ends before the place of the channel
    // mask, so the answer must be false and not a mask of zero.
    const unsigned char pcm[16] = { 1, 0, 2, 0 };
    EXPECT_FALSE(parse_format_channel_mask(pcm, sizeof pcm, &mask));
}

TEST(ChunkText, Utf8AsItIsOtherBytesAsLatin1)
{
    // In the fallback each byte is taken as a code point of its own: 0xE9 becomes C3 A9. Bytes
    // from 0x80 up thus double in length, as the three surrogate bytes turning into six show.
    const struct {
        std::string bytes;
        std::string shown;
    } cases[] = {
        { "plain", "plain" },
        { "caf\xc3\xa9", "caf\xc3\xa9" },
        { "caf\xe9", "caf\xc3\xa9" },              // ISO 8859-1 é
        { "\xc0\xaf", "\xc3\x80\xc2\xaf" },        // an overlong form is no UTF-8
        { "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80" },  // nor a surrogate
        { "\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5" },
        { "\xe2\x82", "\xc3\xa2\xc2\x82" },        // a sequence cut off
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_as_utf8(c.bytes), c.shown) << c.bytes;
    }
}

}  // namespace
