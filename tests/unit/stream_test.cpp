// The stream core against the whole read and the whole write: in every
// format libsndfile writes, blocks of random sizes, read in random types
// after random seeks (back into the last block, far back, forward), are the
// rows of the whole read bit for bit; files written block by block read back
// as one write of the same samples; appends keep what the file held and add
// the frames, or are refused with the file unchanged.

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/format_names.h"
#include "sound/append_trial.h"
#include "sound/handle_table.h"
#include "sound/reader.h"
#include "sound/stream.h"
#include "sound/writer.h"

namespace {

// The count is odd, so in a codec whose blocks hold an even number of frames the last block is
// never full, and reads near the end meet that partial block. The slices in the tests are also
// computed from it: channel 1 of a two-channel matrix starts at sample 30011.
constexpr int FRAMES = 30011;

// The bytes are taken unconverted, so two results compare equal only when the files are identical,
// header included. The refusal tests rest on this.
std::string read_bytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::string& bytes)
{
    // The stream is a temporary: it empties or creates the file on opening, and is flushed and
    // closed at the end of this statement. A caller may therefore open, stat or extend the file on
    // its next line.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A column-major matrix of `rows` frames of a tone, with full scale in it.
std::vector<double> tone(int rows, int channels, double phase = 0)
{
    std::vector<double> samples(static_cast<std::size_t>(rows) * channels);
    for (int c = 0; c < channels; ++c) {
        for (int r = 0; r < rows; ++r) {
            // Channel c runs at c + 1 times the pitch of channel 0, so exchanged or mixed channels
            // do not compare equal. The phase shifts the tone by that many frames.
            const double x = 0.8 * std::sin(0.013 * (r + phase) * (c + 1));
            // Channels lie one after the other: with 30011 rows, row 2 of channel 1 is sample
            // 30013. Every 997th row is full scale whatever the phase, with the sign from the
            // row's parity: row 0 gives -1, row 997 gives 1, row 1994 gives -1.
            samples[static_cast<std::size_t>(c) * rows + r] = r % 997 == 0 ? (r % 2 ? 1.0 : -1.0) : x;
        }
    }
    return samples;
}

// A whole matrix written as sfwrite writes it.
Status write_whole(const std::string& path, int format, int rate, const SampleMatrix& matrix)
{
    // The name is allocated for the caller and released with free below. The request only points
    // at it, at the path and at the options, so all three must live until write_sound returns.
    char* name = format_code_to_name(format);
    const WriteOptions options;
    WriteRequest request;
    request.path = path.c_str();
    request.formatName = name;
    request.rate = rate;
    request.samples = matrix;
    request.options = &options;
    WriteReport report;
    const Status written = write_sound(request, &report);
    std::free(name);
    return written;
}

// A stream that writes a new file of this format.
Stream* open_writing(const std::string& path, int format, int rate, int channels)
{
    // The name is freed, and the options and the request go out of scope, while the stream is
    // still in use. open_write_stream must therefore have finished with all of them when it
    // returns; a stream that kept one of these pointers would read dead memory at a later write.
    char* name = format_code_to_name(format);
    const WriteOptions options;
    WriteRequest request;
    request.path = path.c_str();
    request.formatName = name;
    request.rate = rate;
    // Only the column count is set: a new stream needs its number of channels before any samples
    // exist, and the rows come later with each write_stream.
    request.samples.columns = channels;
    request.options = &options;
    WriteReport report;
    Stream* stream = nullptr;
    // This is an EXPECT because ASSERT macros return without a value and cannot stand in a
    // function that returns a pointer. A failed open shows up as a null stream, which callers
    // check before they use it.
    EXPECT_EQ(open_write_stream(request, &stream, &report), Status::Done) << report.reason.text;
    std::free(name);
    return stream;
}

struct Written {
    std::string path;
    std::string name;
    // Filled by sf_open when the file is read back, so the frames, channels and format are those
    // libsndfile reports and not those asked for. The braces zero it, as sf_open expects before it
    // reads a file with a header.
    SF_INFO info{};
};

class Streams : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so this must be a writable array and not
        // a pointer to a literal. Each test gets a directory of its own.
        char pattern[] = "/tmp/sonatil-stream-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    void TearDown() override
    {
        Reason ignored;
        const char* path = nullptr;
        // Handles a test left in the table are closed before their files are removed. The table
        // outlives a single test, and the handle test counts on finding it empty, since it fills
        // it up to MOST_OPEN_HANDLES.
        close_every_handle(&ignored, &path);
        std::filesystem::remove_all(directory);
    }

    // A file of FRAMES frames through the writer core, in two channels where
    // the format takes them; false when libsndfile writes no such file.
    bool write_file(int format, Written* file)
    {
        for (int channels : { 2, 1 }) {
            // All four rates are tried with two channels before one channel is tried at all, so a
            // file is mono only when no rate worked in stereo. A combination refused by the check
            // or by the writer just moves on to the next.
            for (int rate : { 16000, 8000, 44100, 48000 }) {
                SF_INFO info{};
                info.format = format;
                info.channels = channels;
                info.samplerate = rate;
                if (!sf_format_check(&info)) {
                    continue;
                }
                char* name = format_code_to_name(format);
                file->name = name;
                std::free(name);
                // The path depends on the format alone, so a further attempt writes over the file
                // of the one before, and one file per format is left.
                file->path = directory + "/" + file->name;
                const std::vector<double> samples = tone(FRAMES, channels);
                SampleMatrix matrix;
                matrix.data = samples.data();
                matrix.rows = FRAMES;
                matrix.columns = channels;
                if (write_whole(file->path, format, rate, matrix) != Status::Done) {
                    continue;
                }
                // A file counts only once libsndfile opens it again. The frames it reports may
                // exceed FRAMES where a codec fills up its last block, so tests take the count
                // from the file.
                SNDFILE* check = sf_open(file->path.c_str(), SFM_READ, &file->info);
                if (check != nullptr) {
                    sf_close(check);
                    return true;
                }
            }
        }
        return false;
    }

    std::vector<Written> every_format()
    {
        std::vector<Written> files;
        for (const FormatNameRow& major : MAJOR_FORMATS) {
            for (const FormatNameRow& subtype : SUBTYPE_FORMATS) {
                Written file;
                // Raw files have no header: sf_open would need the format, channels and rate from
                // the caller, while the read back passes an empty SF_INFO. Every other pair of
                // container and subtype is tried, and write_file drops those that cannot exist.
                if (major.code != SF_FORMAT_RAW && write_file(major.code | subtype.code, &file)) {
                    files.push_back(file);
                }
            }
        }
        return files;
    }

    std::string directory;
};

// The whole read of a file in one type, as sfread makes it.
std::vector<unsigned char> whole_read(const std::string& path, SampleType type, sf_count_t* frames)
{
    SoundReader reader;
    OpenReason reason;
    EXPECT_EQ(open_sound_reader(SoundSource{ path.c_str(), nullptr }, &reader, &reason), Status::Done) << reason.text;
    *frames = reader.info.frames;
    // The result is column-major, one channel of reader.info.frames samples after the other. This
    // is the layout rows_match indexes, so the two must change together.
    std::vector<unsigned char> matrix(static_cast<std::size_t>(reader.info.frames) * reader.info.channels *
                                      sample_bytes(type));
    EXPECT_EQ(read_frames(reader, FrameRange{ 0, reader.info.frames }, type, matrix.data()), Status::Done);
    return matrix;
}

// The matrix a read asks for, kept in a vector.
struct Block {
    std::vector<unsigned char> bytes;
    // Stays -1 until make_block runs. read_block compares it with the rows the read reports, so a
    // read that returns 0 rows without asking for a matrix fails the test: 0 is not -1.
    int rows = -1;
    int columns = 0;
};

// The callback through which read_stream gets its memory: the context is the Block to fill. The
// vector owns the bytes, so the matrix pointer holds only as long as that Block keeps them.
bool make_block(void* context, int rows, int columns, SampleType type, void** matrix)
{
    Block& block = *static_cast<Block*>(context);
    block.rows = rows;
    block.columns = columns;
    // At least one byte is kept, so a read of no rows still gets a pointer that is not null. The
    // fill of 0xA5 makes samples the read never wrote differ from silence, which a fill of zeros
    // would hide.
    block.bytes.assign(std::max<std::size_t>(1, static_cast<std::size_t>(rows) * columns * sample_bytes(type)), 0xA5);
    *matrix = block.bytes.data();
    return true;
}

// Reads from the stream's current position and moves it on. A negative count, as in the -1 used
// below, asks for all frames that remain; a count past the end gives a shorter block and is not an
// error.
Block read_block(Stream& stream, sf_count_t wanted, SampleType type)
{
    Block block;
    sf_count_t rows = 0;
    EXPECT_EQ(read_stream(stream, wanted, type, MatrixRequest{ make_block, &block }, &rows), Status::Done);
    EXPECT_EQ(rows, block.rows);
    return block;
}

// Rows first .. first + rows - 1 of a whole read of `frames` rows.
bool rows_match(const std::vector<unsigned char>& whole, sf_count_t frames, int channels, SampleType type,
                sf_count_t first, const Block& block)
{
    const std::size_t element = sample_bytes(type);
    for (int c = 0; c < channels; ++c) {
        // The two matrices have different column heights, so each has its own stride. With 30011
        // frames of Int16, row 100 of channel 1 is at byte (30011 + 100) * 2 = 60222 of the whole
        // read, while the block's channel 1 starts at block.rows * 2.
        const unsigned char* expected = whole.data() + (static_cast<std::size_t>(c) * frames + first) * element;
        const unsigned char* got = block.bytes.data() + static_cast<std::size_t>(c) * block.rows * element;
        // memcmp compares bits, not values, so 0.0 and -0.0 count as different. A block of no rows
        // matches anywhere, also at the end of the file.
        if (block.rows > 0 && std::memcmp(expected, got, static_cast<std::size_t>(block.rows) * element) != 0) {
            return false;
        }
    }
    return true;
}

Stream* open_reading(const std::string& path)
{
    Stream* stream = nullptr;
    Reason reason;
    int ownFormat = 0;
    EXPECT_EQ(open_read_stream(path.c_str(), nullptr, &stream, &reason, &ownFormat), Status::Done) << reason.text;
    return stream;
}

}  // namespace

TEST_F(Streams, BlocksAfterAnySeeksAreTheWholeReadsRowsInEveryFormatAndType)
{
    const std::vector<Written> files = every_format();
    // Without this floor the loop would pass on an empty or short list, for example if the writer
    // began to refuse formats that write_file then silently skips.
    ASSERT_GT(files.size(), 50u);
    // The order matters: whole[t] holds the read in types[t], and the check of the full read at
    // the end takes whole[0] to be Double.
    const SampleType types[] = { SampleType::Double, SampleType::Int16, SampleType::Int32 };
    for (const Written& file : files) {
        SCOPED_TRACE(file.name);
        sf_count_t frames = 0;
        std::vector<unsigned char> whole[3];
        for (int t = 0; t < 3; ++t) {
            whole[t] = whole_read(file.path, types[t], &frames);
        }
        const int channels = file.info.channels;
        Stream* stream = open_reading(file.path);
        ASSERT_NE(stream, nullptr);
        // Seeded with the format code, and mt19937 gives the same sequence everywhere, so the step
        // named in a failure can be repeated.
        std::mt19937 random(static_cast<unsigned>(file.info.format));
        sf_count_t position = 0;
        sf_count_t last = 0;
        for (int step = 0; step < 24; ++step) {
            // Seeks: none, back into the last block, far back, forward.
            const int move = static_cast<int>(random() % 5);
            // The guard keeps the modulus above zero: with last == 1 it would be % 0. After a
            // block of 100 frames this steps back 1 to 99 frames, so the new position is always
            // inside that block, past its first frame.
            if (move == 1 && last > 1) {
                position -= 1 + static_cast<sf_count_t>(random() % static_cast<unsigned>(last - 1));
            } else if (move == 2) {
                position = static_cast<sf_count_t>(random() % static_cast<unsigned>(frames));
            } else if (move == 3) {
                // The position may land exactly on the end, which is a valid seek; the block that
                // follows then has no rows.
                position = std::min(frames, position + static_cast<sf_count_t>(random() % 9000));
            }
            // Moves 0 and 4 read on without a seek, so about two steps in five test the position
            // the stream keeps by itself. Move 1 after a block of one frame or none still seeks,
            // to where the stream already is.
            if (move != 0 && move != 4) {
                // Seeks count frames from 1 while position counts from 0: the first frame is
                // position 0 and seek 1.
                ASSERT_EQ(seek_stream(*stream, static_cast<double>(position) + 1), Status::Done);
            }
            // The type is drawn anew at each step, so samples the stream may hold over from one
            // type must not leak into a read in another.
            const int t = static_cast<int>(random() % 3);
            const sf_count_t wanted = 1 + static_cast<sf_count_t>(random() % 12000);
            const Block block = read_block(*stream, wanted, types[t]);
            const sf_count_t expected = std::min(wanted, frames - position);
            // Near the end the block is cut: at position 30000 of 30011, a request for 100 gives
            // 11 rows. This must be an ASSERT, since with too many rows the comparison below would
            // run past the end of the whole read.
            ASSERT_EQ(block.rows, expected) << "step " << step;
            EXPECT_TRUE(rows_match(whole[t], frames, channels, types[t], position, block))
                << "step " << step << ": frames " << position + 1 << " to " << position + block.rows;
            position += block.rows;
            last = block.rows;
            EXPECT_EQ(stream_state(*stream).position, position);
        }
        // All that remains, then nothing past the end.
        ASSERT_EQ(seek_stream(*stream, 1), Status::Done);
        const Block rest = read_block(*stream, -1, SampleType::Double);
        EXPECT_EQ(rest.rows, frames);
        EXPECT_TRUE(rows_match(whole[0], frames, channels, SampleType::Double, 0, rest));
        EXPECT_EQ(read_block(*stream, 10, SampleType::Int16).rows, 0);
        Reason reason;
        EXPECT_EQ(close_stream(stream, &reason), Status::Done);
    }
}

// Large blocks, read on several threads where libsndfile seeks exactly,
// between small ones that overlap them: the rows of the whole read.
TEST_F(Streams, LargeBlocksBetweenSmallOnesAreTheWholeReadsRows)
{
    const int formats[] = { SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
                            SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, SF_FORMAT_AIFF | SF_FORMAT_FLOAT,
                            SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III };
    // Over 23 times FRAMES, so that single blocks of several hundred thousand frames fit in.
    const int rows = 700001;
    const std::vector<double> samples = tone(rows, 2);
    SampleMatrix matrix;
    matrix.data = samples.data();
    matrix.rows = rows;
    matrix.columns = 2;
    for (const int format : formats) {
        char* name = format_code_to_name(format);
        const std::string path = directory + "/large-" + name;
        SCOPED_TRACE(name);
        // SCOPED_TRACE has copied the text and the path is built, so the name can be released
        // here.
        std::free(name);
        ASSERT_EQ(write_whole(path, format, 44100, matrix), Status::Done);
        sf_count_t frames = 0;
        const std::vector<unsigned char> whole = whole_read(path, SampleType::Double, &frames);
        const std::vector<unsigned char> shorts = whole_read(path, SampleType::Int16, &frames);
        Stream* stream = open_reading(path);
        ASSERT_NE(stream, nullptr);
        // Each entry is a 0-based first frame and a count, and the order is part of the test. The
        // second read starts 500 frames inside the first, the third 500 before the second's end at
        // 300500, and the fifth exactly where the fourth stopped, at 400001. The sixth ends on
        // frame 700001, and the seventh asks for more than the 1001 frames left in a file of that
        // length.
        const struct {
            sf_count_t first;
            sf_count_t count;
            SampleType type;
        } reads[] = {
            { 0, 1000, SampleType::Double },         { 500, 300000, SampleType::Double },
            { 300000, 2000, SampleType::Double },    { 1, 400000, SampleType::Int16 },
            { 400001, 10, SampleType::Int16 },       { 250000, 450001, SampleType::Double },
            { 699000, 5000, SampleType::Double },    { 123456, 262144, SampleType::Int16 },
        };
        for (const auto& read : reads) {
            SCOPED_TRACE("frames " + std::to_string(read.first + 1) + " on, " + std::to_string(read.count));
            ASSERT_EQ(seek_stream(*stream, static_cast<double>(read.first) + 1), Status::Done);
            const Block block = read_block(*stream, read.count, read.type);
            // The bound is the count read from the file, not rows, because a lossy codec may give
            // back a different number of frames.
            ASSERT_EQ(block.rows, std::min(read.count, frames - read.first));
            EXPECT_TRUE(rows_match(read.type == SampleType::Int16 ? shorts : whole, frames, 2, read.type, read.first,
                                   block));
        }
        Reason reason;
        EXPECT_EQ(close_stream(stream, &reason), Status::Done);
    }
}

TEST_F(Streams, SeeksAreCheckedAgainstTheFramesAndMoveNothingWhenRefused)
{
    Written file;
    ASSERT_TRUE(write_file(SF_FORMAT_WAV | SF_FORMAT_PCM_16, &file));
    Stream* stream = open_reading(file.path);
    ASSERT_NE(stream, nullptr);
    // Moves the position to 100, away from the start, so a refused seek that reset the stream
    // would be seen.
    read_block(*stream, 100, SampleType::Double);
    const double frames = static_cast<double>(FRAMES);
    // Each status has its own edge. NaN fails every comparison, so a test for "below one" alone
    // lets it through; infinity counts as not whole; 1e300 is whole but too large for a frame
    // count, so it has to be compared as a double before any conversion.
    const struct {
        double frame;
        Status status;
    } cases[] = {
        { 0, Status::BelowOne },        { -1, Status::BelowOne },       { 1.5, Status::NotWhole },
        { std::nan(""), Status::NotWhole }, { HUGE_VAL, Status::NotWhole }, { frames + 2, Status::PastTheEnd },
        { 1e300, Status::PastTheEnd },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(seek_stream(*stream, c.frame), c.status) << c.frame;
        EXPECT_EQ(stream_state(*stream).position, 100);
    }
    // frames + 1 is the highest seek accepted and leaves nothing to read, frames + 2 is the first
    // one refused, and a seek to frames leaves exactly the last frame.
    EXPECT_EQ(seek_stream(*stream, frames + 1), Status::Done);  // the end
    EXPECT_EQ(read_block(*stream, 5, SampleType::Double).rows, 0);
    EXPECT_EQ(seek_stream(*stream, frames), Status::Done);
    EXPECT_EQ(read_block(*stream, 5, SampleType::Double).rows, 1);
    Reason reason;
    EXPECT_EQ(close_stream(stream, &reason), Status::Done);
}

// Files written in blocks hold the samples of one whole write, read back.
TEST_F(Streams, BlockWritesReadBackAsOneWriteOfTheSameSamples)
{
    const int formats[] = {
        SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_WAV | SF_FORMAT_FLOAT,  SF_FORMAT_RF64 | SF_FORMAT_PCM_24,
        SF_FORMAT_W64 | SF_FORMAT_PCM_16, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, SF_FORMAT_CAF | SF_FORMAT_PCM_16,
        SF_FORMAT_AU | SF_FORMAT_ULAW,    SF_FORMAT_FLAC | SF_FORMAT_PCM_16, SF_FORMAT_OGG | SF_FORMAT_VORBIS,
        SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM,
    };
    const std::vector<double> samples = tone(FRAMES, 2);
    for (int format : formats) {
        char* name = format_code_to_name(format);
        SCOPED_TRACE(name);
        std::free(name);
        // Both paths serve every format in turn, each write replacing the file before it. They
        // have no extension, so the format comes from the name in the request alone.
        const std::string once = directory + "/once";
        const std::string blocks = directory + "/blocks";
        SampleMatrix matrix;
        matrix.data = samples.data();
        matrix.rows = FRAMES;
        matrix.columns = 2;
        Reason reason;
        ASSERT_EQ(write_whole(once, format, 16000, matrix), Status::Done);
        Stream* stream = open_writing(blocks, format, 16000, 2);
        ASSERT_NE(stream, nullptr);
        // The same seed for each format gives the same block sizes, from 1 to 7000 frames, with
        // the last one cut to what remains.
        std::mt19937 random(7);
        std::vector<double> part;
        for (int done = 0; done < FRAMES;) {
            const int rows = std::min(FRAMES - done, 1 + static_cast<int>(random() % 7000));
            part.assign(static_cast<std::size_t>(rows) * 2, 0);
            for (int c = 0; c < 2; ++c) {
                // A range of rows is not contiguous in a column-major matrix, so each channel is
                // copied by itself. With done = 7000 and rows = 2000, channel 1 goes from sample
                // 37011 of the whole to sample 2000 of the part.
                std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(c) * FRAMES + done, rows,
                            part.begin() + static_cast<std::ptrdiff_t>(c) * rows);
            }
            SampleMatrix block;
            // Taken after the assign above, which may move the vector's memory; a pointer kept
            // from the last round could dangle.
            block.data = part.data();
            block.rows = rows;
            block.columns = 2;
            ASSERT_EQ(write_stream(*stream, block, &reason), Status::Done) << reason.text;
            done += rows;
            EXPECT_EQ(stream_state(*stream).info.frames, done);
        }
        // The close comes before the read back: libsndfile completes the header and writes a
        // codec's unfinished last block when the file is closed.
        ASSERT_EQ(close_stream(stream, &reason), Status::Done) << reason.text;
        sf_count_t onceFrames = 0;
        sf_count_t blockFrames = 0;
        const std::vector<unsigned char> fromBlocks = whole_read(blocks, SampleType::Double, &blockFrames);
        const std::vector<unsigned char> fromOnce = whole_read(once, SampleType::Double, &onceFrames);
        EXPECT_EQ(blockFrames, onceFrames);
        // Lossy formats other than Ogg are held to equality too: u-law codes each sample alone,
        // and IMA ADPCM must cut its blocks at the same frames however the writes are divided.
        if ((format & SF_FORMAT_TYPEMASK) != SF_FORMAT_OGG) {
            EXPECT_EQ(fromBlocks, fromOnce);
            continue;
        }
        // Vorbis analyses what each write hands it: other blocks, other
        // rounding, the same sound.
        ASSERT_EQ(fromBlocks.size(), samples.size() * sizeof(double));
        const double* got = reinterpret_cast<const double*>(fromBlocks.data());
        double error = 0;
        double power = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            error += (got[i] - samples[i]) * (got[i] - samples[i]);
            power += samples[i] * samples[i];
        }
        // The root of the error's energy over the signal's: the difference must stay under a tenth
        // of the signal's level, that is 20 dB below it. Lost or shifted blocks would exceed this
        // by far.
        EXPECT_LT(std::sqrt(error / power), 0.1);
    }
}

// Each file the writer makes in an appendable container takes frames at its
// end: read back, it is the file followed by them, with its texts.
TEST_F(Streams, AppendsAddTheFramesAndKeepTheTextsInEveryAppendableFormat)
{
    int appended = 0;
    for (const Written& file : every_format()) {
        if (!container_takes_appends(file.info.format)) {
            continue;
        }
        SCOPED_TRACE(file.name);
        const std::string before = read_bytes(file.path);
        sf_count_t frames = 0;
        const std::vector<unsigned char> old = whole_read(file.path, SampleType::Double, &frames);
        Stream* stream = nullptr;
        Reason reason;
        const Status opened = open_append_stream(file.path.c_str(), &stream, &reason);
        if (opened != Status::Done) {
            // Refused: a codec libsndfile cannot append with; nothing changed.
            EXPECT_EQ(opened, Status::Refused) << reason.text;
            EXPECT_EQ(read_bytes(file.path), before);
            EXPECT_GT(std::strlen(reason.text), 0u);
            // A refusal is accepted only for codecs without a fixed sample size. If a plain PCM or
            // float file were refused, this would fail even though the file is unchanged.
            EXPECT_EQ(fixed_sample_bytes(file.info.format), 0) << reason.text;
            continue;
        }
        ++appended;
        const int channels = file.info.channels;
        // The phase of 3 makes the added frames differ from the first frames of the file, apart
        // from the full-scale rows.
        const std::vector<double> more = tone(5000, channels, 3);
        SampleMatrix block;
        block.data = more.data();
        block.rows = 5000;
        block.columns = channels;
        ASSERT_EQ(write_stream(*stream, block, &reason), Status::Done) << reason.text;
        ASSERT_EQ(close_stream(stream, &reason), Status::Done) << reason.text;
        sf_count_t now = 0;
        const std::vector<unsigned char> all = whole_read(file.path, SampleType::Double, &now);
        // An ASSERT, since the comparison below relies on this length for its offsets.
        ASSERT_EQ(now, frames + 5000);
        for (int c = 0; c < channels; ++c) {
            // The columns have grown, so the same channel starts elsewhere in each matrix: for
            // 30011 old frames, channel 1 is at sample 35011 of the new read and 30011 of the old.
            EXPECT_EQ(std::memcmp(all.data() + static_cast<std::size_t>(c) * now * sizeof(double),
                                  old.data() + static_cast<std::size_t>(c) * frames * sizeof(double),
                                  static_cast<std::size_t>(frames) * sizeof(double)),
                      0)
                << "channel " << c + 1 << " of the frames there before";
        }
    }
    // Keeps the loop from passing when nearly every file was refused.
    EXPECT_GT(appended, 20);

    // AIFF texts before the samples, as other programs place them.
    const std::string aiff = directory + "/texts.aiff";
    SF_INFO info{};
    info.format = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
    info.channels = 1;
    info.samplerate = 8000;
    SNDFILE* made = sf_open(aiff.c_str(), SFM_WRITE, &info);
    ASSERT_NE(made, nullptr);
    // Set before the first samples are written, so libsndfile puts the title in the header; set
    // afterwards it would belong behind the samples.
    sf_set_string(made, SF_STR_TITLE, "Before the samples");
    std::vector<short> silence(1000, 0);
    sf_writef_short(made, silence.data(), 1000);
    sf_close(made);
    Stream* stream = nullptr;
    Reason reason;
    ASSERT_EQ(open_append_stream(aiff.c_str(), &stream, &reason), Status::Done) << reason.text;
    const std::vector<double> more = tone(500, 1);
    SampleMatrix block;
    block.data = more.data();
    block.rows = 500;
    block.columns = 1;
    ASSERT_EQ(write_stream(*stream, block, &reason), Status::Done);
    ASSERT_EQ(close_stream(stream, &reason), Status::Done) << reason.text;
    SF_INFO back{};
    SNDFILE* reading = sf_open(aiff.c_str(), SFM_READ, &back);
    ASSERT_NE(reading, nullptr);
    EXPECT_EQ(back.frames, 1500);
    EXPECT_STREQ(sf_get_string(reading, SF_STR_TITLE), "Before the samples");
    sf_close(reading);
}

// What libsndfile would lose is found on the trial, and the file is untouched.
TEST_F(Streams, AppendsThatWouldLoseAChunkOrMoveTheSamplesAreRefusedUntouched)
{
    Written wav;
    ASSERT_TRUE(write_file(SF_FORMAT_WAV | SF_FORMAT_PCM_16, &wav));
    const std::string plain = read_bytes(wav.path);
    // RIFF sizes are stored low byte first: 6 becomes 06 00 00 00.
    const auto le32 = [](std::uint32_t v) {
        return std::string{ static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                            static_cast<char>(v >> 24) };
    };
    const auto with_tail = [&](const std::string& tail) {
        std::string bytes = plain + tail;
        // Bytes 4 to 7 hold the RIFF size, which counts all that follows them, hence the length
        // less 8. Left at its old value, it would place the added chunk outside the RIFF form.
        bytes.replace(4, 4, le32(static_cast<std::uint32_t>(bytes.size() - 8)));
        return bytes;
    };
    // The lengths are given to std::string because a literal would otherwise end at its first zero
    // byte. The list is 4 + 14 + 12 = 30 bytes, and each chunk's data has an even length, so no
    // padding byte is needed.
    const std::string info = std::string("INFO") + "INAM" + le32(6) + std::string("Title\0", 6) + "IKEY" + le32(4) +
                             std::string("k1\0\0", 4);
    const struct {
        const char* what;
        std::string bytes;
        const char* reason;
    } cases[] = {
        { "an iXML chunk after the samples", with_tail("iXML" + le32(10) + "<x>hi</x>\n"),
          "libsndfile would drop its iXML chunk" },
        { "an INFO entry libsndfile does not read", with_tail("LIST" + le32(static_cast<std::uint32_t>(info.size())) + info),
          "libsndfile would rewrite its LIST chunk" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case is built from the plain bytes and replaces the whole file, so the cases do not
        // build on each other.
        write_bytes(wav.path, c.bytes);
        Stream* stream = nullptr;
        Reason reason;
        EXPECT_EQ(open_append_stream(wav.path.c_str(), &stream, &reason), Status::Refused);
        EXPECT_STREQ(reason.text, c.reason);
        EXPECT_EQ(read_bytes(wav.path), c.bytes);
    }
    // A CAF file with a channel layout, where libsndfile's own header has
    // room to spare: it would drop the layout; with the samples further on,
    // its read/write mode reads the file otherwise.
    Written caf;
    ASSERT_TRUE(write_file(SF_FORMAT_CAF | SF_FORMAT_PCM_16, &caf));
    const std::string own = read_bytes(caf.path);
    // CAF sizes are 64 bits, high byte first: 12 becomes seven zero bytes and 0C.
    const auto be64 = [](std::uint64_t v) {
        std::string bytes(8, '\0');
        for (int i = 0; i < 8; ++i) {
            bytes[static_cast<std::size_t>(i)] = static_cast<char>(v >> (56 - 8 * i));
        }
        return bytes;
    };
    // The splices below cut at fixed offsets: 8 bytes of file header, 12 of chunk header and 32 of
    // description put the next chunk at 52. If libsndfile laid out its header differently, this
    // stops the test before it builds a broken file.
    ASSERT_EQ(own.substr(52, 4), "free");
    const std::uint64_t room = 4016;
    const std::string chan = "chan" + be64(12) + std::string(12, '\0');
    // The chan chunk takes 4 + 8 + 12 = 24 bytes out of the free chunk, whose size drops from 4016
    // to 3992. Since 24 + 12 + 3992 equals 12 + 4016, all that follows stays at its old offset,
    // 4080.
    const std::string inRoom = own.substr(0, 52) + chan + "free" + be64(room - chan.size()) +
                               std::string(room - chan.size(), '\0') + own.substr(52 + 12 + room);
    // Here the free chunk keeps its size, so everything from byte 52 on, samples included, moves
    // 24 bytes further.
    const std::string pushed = own.substr(0, 52) + chan + own.substr(52);
    for (const auto& [bytes, expected] : { std::pair<std::string, const char*>{ inRoom, "libsndfile would drop its chan chunk" },
                                           std::pair<std::string, const char*>{ pushed, "libsndfile reads its header otherwise for writing" } }) {
        SCOPED_TRACE(expected);
        write_bytes(caf.path, bytes);
        Stream* stream = nullptr;
        Reason reason;
        EXPECT_EQ(open_append_stream(caf.path.c_str(), &stream, &reason), Status::Refused);
        EXPECT_STREQ(reason.text, expected);
        EXPECT_EQ(read_bytes(caf.path), bytes);
    }
    // Formats libsndfile has no read/write mode for, and files it reads
    // otherwise for writing.
    for (int format : { SF_FORMAT_FLAC | SF_FORMAT_PCM_16, SF_FORMAT_OGG | SF_FORMAT_VORBIS, SF_FORMAT_SDS | SF_FORMAT_PCM_16 }) {
        Written file;
        ASSERT_TRUE(write_file(format, &file));
        SCOPED_TRACE(file.name);
        const std::string bytes = read_bytes(file.path);
        Stream* stream = nullptr;
        Reason reason;
        EXPECT_EQ(open_append_stream(file.path.c_str(), &stream, &reason), Status::Refused);
        EXPECT_STREQ(reason.text, "sonatil appends to wav, wavx, rf64, w64, aiff, caf and au files only");
        EXPECT_EQ(read_bytes(file.path), bytes);
    }
}

// A WAV file just under 4 GiB, sparse: the block that would pass it is
// refused, and the file keeps its size.
TEST_F(Streams, NoWriteTakesAFileOf32BitSizesPast4GiB)
{
    const std::string path = directory + "/big.wav";
    // 4294767292 bytes, or 1073691823 frames. With the 36 header bytes the RIFF size counts,
    // 119967 bytes are left below the 32-bit limit: enough for the 80000 of the first block, not
    // for the 400000 of the second.
    const std::uint32_t dataBytes = 0xFFFFFFFFu - 200003u;  // whole frames of 4 bytes
    {
        std::string header = "RIFF";
        const auto le32 = [](std::uint32_t v) {
            return std::string{ static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                                static_cast<char>(v >> 24) };
        };
        const auto le16 = [](std::uint16_t v) { return std::string{ static_cast<char>(v), static_cast<char>(v >> 8) }; };
        header += le32(36 + dataBytes) + "WAVEfmt " + le32(16) + le16(1) + le16(2) + le32(8000) + le32(32000) + le16(4) +
                  le16(16) + "data" + le32(dataBytes);
        write_bytes(path, header);
        // Extends the 44-byte header to the full length. The new range reads as zeros and takes
        // almost no disk space where the file system supports sparse files.
        ASSERT_EQ(truncate(path.c_str(), 44 + static_cast<off_t>(dataBytes)), 0);
    }
    Stream* stream = nullptr;
    Reason reason;
    ASSERT_EQ(open_append_stream(path.c_str(), &stream, &reason), Status::Done) << reason.text;
    const std::vector<double> samples(2 * 100000, 0.25);
    SampleMatrix block;
    block.data = samples.data();
    block.rows = 20000;
    block.columns = 2;
    EXPECT_EQ(write_stream(*stream, block, &reason), Status::Done);
    block.rows = 100000;
    // The block is refused as a whole: although part of it would fit, the frame count below has
    // grown only by the first block's 20000. The stream must still close normally after the
    // refusal.
    EXPECT_EQ(write_stream(*stream, block, &reason), Status::PastTheSizeLimit);
    EXPECT_EQ(stream_state(*stream).info.frames, dataBytes / 4 + 20000);
    ASSERT_EQ(close_stream(stream, &reason), Status::Done) << reason.text;
    // The keyword is needed because stat is also the name of the function called on the next line.
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // The size proves that the refused block left no bytes behind: the header, the old data and
    // 20000 frames of 4 bytes.
    EXPECT_EQ(status.st_size, 44 + static_cast<off_t>(dataBytes) + 80000);
}

TEST_F(Streams, TheTableHandsOutNumbersThatCloseForGoodAndCountsWriters)
{
    Written file;
    ASSERT_TRUE(write_file(SF_FORMAT_WAV | SF_FORMAT_PCM_16, &file));
    std::vector<double> ids;
    // Fills the table to its limit, which works only if it starts out empty. From add_handle on,
    // the table answers for the stream, so these are closed by number and never with close_stream.
    for (int i = 0; i < MOST_OPEN_HANDLES; ++i) {
        Stream* stream = open_reading(file.path);
        ASSERT_NE(stream, nullptr);
        double id = 0;
        ASSERT_EQ(add_handle(stream, &id), Status::Done);
        ids.push_back(id);
    }
    EXPECT_TRUE(handle_table_full());
    Stream* extra = open_reading(file.path);
    double id = 0;
    EXPECT_EQ(add_handle(extra, &id), Status::TooManyHandles);
    Reason reason;
    // A refused stream stays with the caller, so it is closed here directly.
    close_stream(extra, &reason);
    EXPECT_FALSE(file_has_open_write_handle(file.path.c_str()));
    for (double each : ids) {
        EXPECT_EQ(close_handle(each, &reason), Status::Done);
        EXPECT_EQ(find_handle(each), nullptr);
    }
    std::sort(ids.begin(), ids.end());
    // unique finds only neighbouring duplicates, hence the sort; it returns the end when no number
    // was handed out twice. The sort also makes ids.back() the highest number, which is used
    // below.
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());

    Stream* appending = nullptr;
    ASSERT_EQ(open_append_stream(file.path.c_str(), &appending, &reason), Status::Done);
    ASSERT_EQ(add_handle(appending, &id), Status::Done);
    EXPECT_TRUE(file_has_open_write_handle(file.path.c_str()));
    const std::string link = directory + "/link";
    // A hard link is the same file under another path, so the check has to identify the file
    // itself and not compare path strings. The :: is needed because the local string named link
    // hides the function.
    ASSERT_EQ(::link(file.path.c_str(), link.c_str()), 0);
    EXPECT_TRUE(file_has_open_write_handle(link.c_str()));
    EXPECT_FALSE(file_has_open_write_handle((directory + "/none").c_str()));
    // The places of the closed handles are free again, but their numbers are not reused: a new one
    // is higher than all before, so an old number cannot reach a new stream.
    EXPECT_GT(id, ids.back());
    EXPECT_EQ(close_handle(id, &reason), Status::Done);
    EXPECT_FALSE(file_has_open_write_handle(file.path.c_str()));
}
