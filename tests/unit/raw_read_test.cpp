// Headerless files through the reader, against libsndfile itself: every raw
// subtype of the catalogue that libsndfile writes, in both byte orders,
// reads as libsndfile's own raw read gives it; after an offset, as
// libsndfile reads the bytes that follow it; on several threads as on one.
// Then the checks of a layout's fields, and files with a header of their own.

#include <sndfile.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "formats/format_names.h"
#include "sound/read_options.h"
#include "sound/reader.h"

namespace {

constexpr int FRAMES = 20011;  // crosses 8192-frame blocks, and fills no codec block exactly
constexpr int RATE = 8000;

// The fixture gives a test its own new directory, so files of the same name in two tests can't
// meet, and TearDown removes it with whatever the test left in it.
class RawFiles : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the six X's, so this must be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/sonatil-raw-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    std::string directory;
};

// A tone, a different one on each channel, with full-scale edges.
std::vector<double> tone(int frames, int channels)
{
    // The cast comes before the multiplication, so the product is formed in size_t and not in int.
    std::vector<double> samples(static_cast<std::size_t>(frames) * channels);
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            // Frame 0 is 1.0 and frame 1 is -1.0 on every channel. From frame 2 on the pitch grows
            // with the channel: at frame 2, channel 0 holds 0.6 * sin(0.026) and channel 1 holds
            // 0.6 * sin(0.052), so swapped channels show up in a comparison.
            samples[static_cast<std::size_t>(f) * channels + c] =
                f < 2 ? (f == 0 ? 1.0 : -1.0) : 0.6 * std::sin(0.013 * f * (c + 1));
        }
    }
    return samples;
}

// Writes a raw file of the format; false when libsndfile writes none.
bool write_raw(const std::string& path, int format, int channels)
{
    // The format brings its own major type, so a WAV format gives a file with a header; the test
    // of files with their own header relies on that. Opening for writing replaces an older file of
    // the same path, which lets the loops below use one name again.
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = RATE;
    SNDFILE* handle = sf_format_check(&info) ? sf_open(path.c_str(), SFM_WRITE, &info) : nullptr;
    if (handle == nullptr) {
        return false;
    }
    const std::vector<double> samples = tone(FRAMES, channels);
    sf_writef_double(handle, samples.data(), FRAMES);
    sf_close(handle);
    return true;
}

std::string bytes_of(const std::string& path)
{
    // Binary mode and the stream buffer iterators keep the bytes as they are; formatted extraction
    // would skip those that look like white space.
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void put_bytes(const std::string& path, const std::string& bytes)
{
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the caller opens it again.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// libsndfile's own read of a raw file, de-interleaved into columns.
std::vector<double> libsndfile_read(const std::string& path, int format, int channels)
{
    // A raw file has no header to fill this from, so format, channels and rate must be set before
    // the open, for reading as well as for writing.
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = RATE;
    SNDFILE* handle = sf_open(path.c_str(), SFM_READ, &info);
    // ASSERT_NE returns without a value and can't be used in a function that returns a vector, so
    // the failure is recorded here and the empty result returned by hand.
    EXPECT_NE(handle, nullptr) << sf_strerror(nullptr);
    if (handle == nullptr) {
        return {};
    }
    // The loop asks for 8192 frames whatever is left, hence the spare block. With 20011 frames the
    // third read starts at 16384 and may ask up to 24576, which stays within the 28203 frames of
    // room.
    std::vector<double> interleaved(static_cast<std::size_t>(info.frames + 8192) * channels);
    sf_count_t got = 0;
    // The starting 1 only lets the loop in: the body replaces n before it is added to got. A read
    // that gives 0 ends the loop, even when fewer frames came than info.frames announced.
    for (sf_count_t n = 1; n > 0 && got < info.frames; got += n) {
        n = sf_readf_double(handle, interleaved.data() + got * channels, 8192);
    }
    sf_close(handle);
    const std::size_t rows = static_cast<std::size_t>(std::min(got, info.frames));
    std::vector<double> columns(rows * channels);
    for (std::size_t f = 0; f < rows; ++f) {
        for (int c = 0; c < channels; ++c) {
            // From frame after frame to column after column: with 3 channels and 10 rows, channel
            // 1 of frame 2 moves from index 7 to index 12.
            columns[c * rows + f] = interleaved[f * channels + c];
        }
    }
    return columns;
}

// Stands in for the host's matrix. The reader writes through a pointer into storage, so the object
// must outlive the read and storage must not be resized meanwhile.
struct MadeMatrix {
    std::vector<double> storage;
    int rows = -1;
};

// The callback that read_sound calls for its matrix; context is the MadeMatrix that read_raw put
// in the request. The sample type is ignored because read_raw leaves it at the request's default
// and its callers compare doubles.
bool make_matrix(void* context, int rows, int columns, SampleType, void** matrix)
{
    MadeMatrix& made = *static_cast<MadeMatrix*>(context);
    made.rows = rows;
    // -7.0 lies outside the range of the tone, so an element the reader fails to write doesn't
    // pass for a sample.
    made.storage.assign(static_cast<std::size_t>(rows) * columns, -7.0);
    *matrix = made.storage.empty() ? nullptr : made.storage.data();
    return true;
}

// sfread's core on the file with the layout: its status, its matrix.
Status read_raw(const std::string& path, const RawLayout& layout, std::vector<double>* matrix,
                SoundReadResult* result, std::vector<double> numbers = {})
{
    MadeMatrix made;
    SoundRequest request;
    // The source holds bare pointers to the caller's path and layout, which live until read_sound
    // has returned.
    request.source = SoundSource{ path.c_str(), &layout };
    // With no numbers the count is 0, which asks for the whole file. Otherwise they are frame
    // numbers counted from one, the last one included.
    request.frameNumbers = numbers.data();
    request.frameNumberCount = static_cast<int>(numbers.size());
    request.matrix = { make_matrix, &made };
    // When the read stops before it asks for a matrix, storage is still empty, and the caller's
    // matrix is emptied with it.
    const Status status = read_sound(request, result);
    *matrix = made.storage;
    return status;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b)
{
    // Comparing bytes is stricter than ==, which takes 0.0 and -0.0 as equal, and it also lets a
    // NaN match the same NaN. The sizes come first, and empty vectors skip memcmp because their
    // data() may be null.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

RawLayout layout_of(int format, int channels, sf_count_t offset = 0)
{
    RawLayout layout;
    layout.format = format;
    layout.samplerate = RATE;
    layout.channels = channels;
    layout.offset = offset;
    // The sample size must agree with the format. It is 0 for the subtypes that the offset test
    // passes over.
    layout.sampleBytes = fixed_sample_bytes(format);
    return layout;
}

}  // namespace

TEST_F(RawFiles, EveryRawSubtypeReadsAsLibsndfileReadsIt)
{
    int written = 0;
    for (const FormatNameRow& subtype : SUBTYPE_FORMATS) {
        for (const int endian : { SF_ENDIAN_LITTLE, SF_ENDIAN_BIG }) {
            const int format = SF_FORMAT_RAW | subtype.code | endian;
            const std::string path = directory + "/" + subtype.name + ".raw";
            int channels = 2;
            // The second call runs only when libsndfile refuses two channels, and its argument
            // sets channels to 1. Afterwards channels holds the count that was really written,
            // which the layout and the reference read both need.
            if (!write_raw(path, format, channels) && !write_raw(path, format, channels = 1)) {
                continue;
            }
            ++written;
            SCOPED_TRACE(std::string(subtype.name) + (endian == SF_ENDIAN_BIG ? ", big-endian" : ", little-endian"));
            std::vector<double> matrix;
            SoundReadResult result;
            ASSERT_EQ(read_raw(path, layout_of(format, channels), &matrix, &result), Status::Done) << result.reason.text;
            EXPECT_TRUE(same_bits(matrix, libsndfile_read(path, format, channels)));
            // The byte order bits are masked out, so this checks the major type and the subtype
            // only.
            EXPECT_EQ(result.info.format & ~SF_FORMAT_ENDMASK, SF_FORMAT_RAW | subtype.code);
            EXPECT_EQ(result.info.samplerate, RATE);
            EXPECT_EQ(result.info.channels, channels);
            // Not an equality, since a codec that stores whole blocks can give back more frames
            // than were written. GSM 6.10 has 160 samples to a block, so 20011 frames take 126
            // blocks and read as 20160.
            EXPECT_GE(result.info.frames, FRAMES);
        }
    }
    // libsndfile 1.2 writes 17 raw subtypes, each in both orders.
    EXPECT_GE(written, 2 * 17);
}

TEST_F(RawFiles, AnOffsetSkipsItsBytesOnEveryPath)
{
    for (const FormatNameRow& subtype : SUBTYPE_FORMATS) {
        const int bytes = fixed_sample_bytes(subtype.code);
        const int format = SF_FORMAT_RAW | subtype.code | SF_ENDIAN_BIG;
        const std::string path = directory + "/offset.raw";
        if (bytes == 0 || !write_raw(path, format, 3)) {
            continue;
        }
        // For 16-bit samples a frame of three channels is 6 bytes: offset 1 starts inside a
        // sample, 13 is two frames and one byte, and the last one is five whole frames, 30 bytes.
        for (const sf_count_t offset : { sf_count_t{ 1 }, sf_count_t{ 13 }, sf_count_t{ 5 } * 3 * bytes }) {
            SCOPED_TRACE(std::string(subtype.name) + ", offset " + std::to_string(offset));
            const std::string rest = directory + "/rest.raw";
            // The reference has the skipped bytes cut off and is read from its start, so it needs
            // no offset of its own. A cut inside a sample gives odd values, but both reads must
            // give the same ones.
            put_bytes(rest, bytes_of(path).substr(static_cast<std::size_t>(offset)));
            const std::vector<double> expected = libsndfile_read(rest, format, 3);
            const RawLayout layout = layout_of(format, 3, offset);

            std::vector<double> matrix;
            SoundReadResult result;
            ASSERT_EQ(read_raw(path, layout, &matrix, &result), Status::Done) << result.reason.text;
            // The division drops an incomplete last frame. With 16-bit samples and offset 13,
            // (120066 - 13) / 6 gives 20008 frames.
            const sf_count_t frames = (sf_count_t{ FRAMES } * 3 * bytes - offset) / (3 * bytes);
            EXPECT_EQ(result.info.frames, frames);
            EXPECT_TRUE(same_bits(matrix, expected));

            // The last frames, reached by a seek.
            ASSERT_EQ(read_raw(path, layout, &matrix, &result, { static_cast<double>(frames - 1), HUGE_VAL }),
                      Status::Done);
            // The range runs from frame number frames - 1, counted from one, to the end: two rows
            // of three channels.
            ASSERT_EQ(matrix.size(), 6u);
            for (int c = 0; c < 3; ++c) {
                for (int r = 0; r < 2; ++r) {
                    // matrix has 2 rows to a column and expected has frames rows, hence the two
                    // strides. Bytes are compared because float samples cut at an odd offset may
                    // be NaN, which == never finds equal.
                    EXPECT_EQ(std::memcmp(&matrix[c * 2 + r], &expected[c * frames + frames - 2 + r], sizeof(double)), 0);
                }
            }

            // Other threads open their own handles with the same layout.
            SoundReader reader;
            OpenReason reason;
            ASSERT_EQ(open_sound_reader(SoundSource{ path.c_str(), &layout }, &reader, &reason), Status::Done);
            std::vector<double> threaded(static_cast<std::size_t>(frames) * 3, -7.0);
            // Here the range is a first frame counted from zero and a count, unlike the frame
            // numbers of a request, and the caller supplies the memory for the matrix.
            ASSERT_EQ(read_frames_on_threads(reader, FrameRange{ 0, frames }, SampleType::Double, threaded.data(), 4),
                      Status::Done);
            EXPECT_TRUE(same_bits(threaded, expected));
        }
    }
}

TEST_F(RawFiles, ASizeOfNoWholeFrameCountReadsItsWholeFrames)
{
    const int format = SF_FORMAT_RAW | SF_FORMAT_PCM_24;
    const std::string path = directory + "/partial.raw";
    ASSERT_TRUE(write_raw(path, format, 2));
    const std::vector<double> whole = libsndfile_read(path, format, 2);
    // A frame is 6 bytes here, so five more bytes fall just short of another one.
    put_bytes(path, bytes_of(path) + "12345");
    for (const sf_count_t offset : { sf_count_t{ 0 }, sf_count_t{ 6 } }) {
        std::vector<double> matrix;
        SoundReadResult result;
        ASSERT_EQ(read_raw(path, layout_of(format, 2, offset), &matrix, &result), Status::Done);
        // The file now has 120071 bytes. From offset 0 that is 20011 whole frames and five bytes;
        // from offset 6 it is 20010 and five bytes.
        EXPECT_EQ(result.info.frames, offset == 0 ? FRAMES : FRAMES - 1);
        EXPECT_EQ(matrix.size(), static_cast<std::size_t>(result.info.frames) * 2);
    }
    // An offset at or past the end leaves no frame.
    for (const sf_count_t offset : { sf_count_t{ FRAMES } * 6 + 5, sf_count_t{ 1 } << 40 }) {
        SoundDescription sound;
        OpenReason reason;
        const RawLayout layout = layout_of(format, 2, offset);
        ASSERT_EQ(describe_sound(SoundSource{ path.c_str(), &layout }, &sound, &reason), Status::Done);
        EXPECT_EQ(sound.frames, 0);
    }
}

TEST_F(RawFiles, AFileWithItsOwnHeaderIsNotReadAsRaw)
{
    const std::string wav = directory + "/own.wav";
    ASSERT_TRUE(write_raw(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1));
    const RawLayout layout = layout_of(SF_FORMAT_RAW | SF_FORMAT_PCM_16, 1);
    std::vector<double> matrix;
    SoundReadResult result;
    EXPECT_EQ(read_raw(wav, layout, &matrix, &result), Status::HasHeader);
    // Though the read is refused, info tells the format found in the header, so a caller can name
    // it.
    EXPECT_EQ(result.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    SoundDescription sound;
    OpenReason reason;
    EXPECT_EQ(describe_sound(SoundSource{ wav.c_str(), &layout }, &sound, &reason), Status::HasHeader);
    EXPECT_EQ(sound.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

    // A name that libsndfile takes for headerless VOX: the layout decides.
    const std::string vox = directory + "/logger.vox";
    ASSERT_TRUE(write_raw(vox, SF_FORMAT_RAW | SF_FORMAT_PCM_16, 1));
    ASSERT_EQ(read_raw(vox, layout, &matrix, &result), Status::Done);
    EXPECT_EQ(result.info.format, SF_FORMAT_RAW | SF_FORMAT_PCM_16);
    // The count tells the two readings apart: as 4-bit VOX, two samples to a byte, the same 40022
    // bytes would make 80044 frames.
    EXPECT_EQ(result.info.frames, FRAMES);

    EXPECT_EQ(read_raw(directory + "/missing.raw", layout, &matrix, &result), Status::OpenFailed);
    EXPECT_STREQ(result.reason.text, "System error : No such file or directory.");
    EXPECT_EQ(read_raw(directory, layout, &matrix, &result), Status::OpenFailed);
    EXPECT_STREQ(result.reason.text, "A directory, not a regular file.");
}

// A pipe is refused at once, as by every read: with no writer its open
// would wait for good.
TEST_F(RawFiles, APipeIsRefusedAtOnce)
{
    const std::string pipe = directory + "/logger.fifo";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::vector<double> matrix;
    SoundReadResult result;
    EXPECT_EQ(read_raw(pipe, layout_of(SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_CPU, 2), &matrix, &result),
              Status::OpenFailed);
    EXPECT_STREQ(result.reason.text, "A FIFO (named pipe), not a regular file.");
}

TEST(RawOptions, EachFieldIsCheckedOnItsOwn)
{
    EXPECT_EQ(raw_format_of_name("raw-int16"), SF_FORMAT_RAW | SF_FORMAT_PCM_16);
    EXPECT_EQ(raw_format_of_name("raw-vox_adpcm"), SF_FORMAT_RAW | SF_FORMAT_VOX_ADPCM);
    // Near misses: another major type, an unknown subtype, a missing or empty subtype, the wrong
    // case, and nothing. 0 can mean "no such format" because a raw format has the bits of
    // SF_FORMAT_RAW set.
    for (const char* name : { "wav-int16", "raw-int12", "raw", "raw-", "RAW-int16", "" }) {
        EXPECT_EQ(raw_format_of_name(name), 0) << name;
    }
    EXPECT_EQ(raw_format_of_name(nullptr), 0);

    int channels = 0;
    EXPECT_TRUE(channel_count_of(2, &channels));
    EXPECT_EQ(channels, 2);
    // 1e10 is whole but doesn't fit an int, and converting such a double, a NaN or an infinity to
    // int is undefined, so the check has to come before the conversion.
    for (const double value : { 0.0, -1.0, 1.5, std::nan(""), HUGE_VAL, 1e10 }) {
        EXPECT_FALSE(channel_count_of(value, &channels)) << value;
    }
    sf_count_t offset = -1;
    EXPECT_TRUE(byte_offset_of(0, &offset));
    EXPECT_EQ(offset, 0);
    // 2^53 is the end of the range in which a double holds every whole number exactly. It is still
    // accepted, and 1e16 beyond it is refused.
    EXPECT_TRUE(byte_offset_of(9007199254740992.0, &offset));
    EXPECT_EQ(offset, sf_count_t{ 1 } << 53);
    for (const double value : { -1.0, 0.5, std::nan(""), HUGE_VAL, 1e16 }) {
        EXPECT_FALSE(byte_offset_of(value, &offset)) << value;
    }
    for (const EndianRow& row : ENDIANNESSES) {
        int endian = -1;
        EXPECT_TRUE(endian_of_name(row.name, &endian));
        EXPECT_EQ(endian, row.endian);
    }
    int endian = 0;
    EXPECT_FALSE(endian_of_name("Little", &endian));
    for (const RawFieldRow& row : RAW_FIELDS) {
        // The address is compared, so the lookup must return the row of the table itself and not a
        // copy.
        EXPECT_EQ(raw_field_of_name(row.field), &row);
    }
    EXPECT_EQ(raw_field_of_name("title"), nullptr);
}

TEST(RawOptions, TheWholeLayoutIsJudgedByLibsndfile)
{
    // format is the bare subtype; the loop adds the major type and the byte order. field is the
    // option to blame, and where fault is None it only fills the place and isn't checked.
    struct Case {
        const char* what;
        std::vector<RawField> given;
        int format;
        int channels;
        sf_count_t offset;
        RawFault fault;
        RawField field;
    };
    // The fields a layout can't do without. Offset and Endian are not marked as given, yet the
    // cases expect their values to count: an offset of 33 in a codec is refused, and the byte
    // order appears in the layout's format.
    const std::vector<RawField> all = { RawField::Format, RawField::Rate, RawField::Channels };
    const Case cases[] = {
        { "a good layout", all, SF_FORMAT_PCM_16, 2, 44, RawFault::None, RawField::Format },
        { "no format", { RawField::Rate, RawField::Channels }, SF_FORMAT_PCM_16, 2, 0, RawFault::Missing, RawField::Format },
        { "no rate", { RawField::Format, RawField::Channels, RawField::Endian }, SF_FORMAT_PCM_16, 2, 0, RawFault::Missing, RawField::Rate },
        { "no channels", { RawField::Format, RawField::Rate }, SF_FORMAT_PCM_16, 2, 0, RawFault::Missing, RawField::Channels },
        { "an offset in a codec", all, SF_FORMAT_GSM610, 1, 33, RawFault::OffsetNotApplied, RawField::Offset },
        { "no offset in a codec", all, SF_FORMAT_GSM610, 1, 0, RawFault::None, RawField::Format },
        { "a mono codec in stereo", all, SF_FORMAT_NMS_ADPCM_16, 2, 0, RawFault::ChannelsRefused, RawField::Channels },
        { "too many channels", all, SF_FORMAT_FLOAT, 100000, 0, RawFault::ChannelsRefused, RawField::Channels },
        { "a subtype raw files cannot hold", all, SF_FORMAT_VORBIS, 1, 0, RawFault::FormatRefused, RawField::Format },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawOptions options;
        for (const RawField field : c.given) {
            mark_given(&options, field);
        }
        EXPECT_TRUE(any_given(options));
        options.format = SF_FORMAT_RAW | c.format;
        options.rate = RATE;
        options.channels = c.channels;
        options.endian = SF_ENDIAN_BIG;
        options.offset = c.offset;
        RawLayout layout;
        // Both start at values that would be wrong for a good layout or for the field to blame, so
        // a result that raw_layout_of forgets to write is noticed.
        RawFault fault = RawFault::Missing;
        RawField field = RawField::Endian;
        const Status status = raw_layout_of(options, &layout, &fault, &field);
        EXPECT_EQ(fault, c.fault);
        if (c.fault != RawFault::None) {
            EXPECT_EQ(status, Status::OptionRefused);
            EXPECT_EQ(field, c.field);
            // After a refusal the layout isn't looked at; only the status, the fault and the field
            // count.
            continue;
        }
        EXPECT_EQ(status, Status::Done);
        EXPECT_EQ(layout.format, SF_FORMAT_RAW | c.format | SF_ENDIAN_BIG);
        EXPECT_EQ(layout.samplerate, RATE);
        EXPECT_EQ(layout.channels, c.channels);
        EXPECT_EQ(layout.offset, c.offset);
        EXPECT_EQ(layout.sampleBytes, fixed_sample_bytes(c.format));
    }
    EXPECT_FALSE(any_given(RawOptions{}));
}
