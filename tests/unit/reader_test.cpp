// The reader core against libsndfile itself, in every format the catalogue
// names and libsndfile writes: the one-pass read in the file's own sample
// type gives the doubles of libsndfile's normalised read bit for bit; ranges
// give the rows of the whole read; runs on several threads give the matrix
// of one thread; integer matrices hold libsndfile's integer reads, or, for
// files that decode to fractions, the double read scaled.

#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/format_names.h"
#include "sound/reader.h"

namespace {

constexpr int FRAMES = 40003;  // crosses several 8192-frame blocks, and fills no codec block exactly

// Full scale, the clipping edges of 8 to 32 bits, and a tone between them.
double sample_at(int frame, int channel)
{
    static const double edges[] = { 1.0, -1.0, 32767.0 / 32768.0, -32767.0 / 32768.0, 127.0 / 128.0,
                                    8388607.0 / 8388608.0, 2147483647.0 / 2147483648.0, 1e-9, -1e-9, 0.0 };
    const int period = static_cast<int>(std::size(edges));
    if (frame % 1000 < period) {
        return edges[(frame % 1000 + channel) % period];
    }
    return 0.7 * std::sin(0.01 * frame * (channel + 1));
}

struct Written {
    std::string path;
    SF_INFO info{};
};

class Formats : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/sonatil-reader-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    // Every major x subtype pair of the catalogue that libsndfile writes,
    // in two channels where it takes them.
    std::vector<Written> write_every_format()
    {
        std::vector<Written> files;
        for (const FormatNameRow& major : MAJOR_FORMATS) {
            if (major.code == SF_FORMAT_RAW) {
                continue;  // headerless: it reads back only when told what it holds
            }
            for (const FormatNameRow& subtype : SUBTYPE_FORMATS) {
                Written file;
                if (write_one(major, subtype, &file)) {
                    files.push_back(file);
                }
            }
        }
        return files;
    }

    std::string directory;

private:
    bool write_one(const FormatNameRow& major, const FormatNameRow& subtype, Written* file)
    {
        for (int channels : { 2, 1 }) {
            for (int rate : { 8000, 16000, 44100, 48000 }) {
                SF_INFO info{};
                info.format = major.code | subtype.code;
                info.channels = channels;
                info.samplerate = rate;
                if (!sf_format_check(&info)) {
                    break;  // perhaps in one channel
                }
                file->path = directory + "/" + major.name + "-" + subtype.name + "." + major.name;
                SNDFILE* handle = sf_open(file->path.c_str(), SFM_WRITE, &info);
                if (handle == nullptr) {
                    continue;
                }
                sf_command(handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
                std::vector<double> frames(static_cast<std::size_t>(FRAMES) * channels);
                for (int f = 0; f < FRAMES; ++f) {
                    for (int c = 0; c < channels; ++c) {
                        frames[static_cast<std::size_t>(f) * channels + c] = sample_at(f, c);
                    }
                }
                sf_writef_double(handle, frames.data(), FRAMES);
                sf_close(handle);
                SNDFILE* check = sf_open(file->path.c_str(), SFM_READ, &file->info);
                if (check == nullptr) {
                    return false;
                }
                sf_close(check);
                return true;
            }
        }
        return false;
    }
};

// libsndfile's own read of the whole file in blocks of 8192 frames, as the
// plain read makes it, de-interleaved into columns.
template <typename Sample>
std::vector<Sample> reference(const Written& file, sf_count_t (*read)(SNDFILE*, Sample*, sf_count_t))
{
    SF_INFO info{};
    SNDFILE* handle = sf_open(file.path.c_str(), SFM_READ, &info);
    sf_command(handle, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    const std::size_t rows = static_cast<std::size_t>(info.frames);
    const std::size_t channels = static_cast<std::size_t>(info.channels);
    std::vector<Sample> interleaved(rows * channels + 8192 * channels);
    sf_count_t got = 0;
    for (sf_count_t n = 1; n > 0 && got < info.frames; got += n) {
        n = read(handle, interleaved.data() + got * info.channels, 8192);
    }
    got = std::min(got, info.frames);
    sf_close(handle);
    std::vector<Sample> columns(rows * channels, Sample(0));
    for (std::size_t f = 0; f < static_cast<std::size_t>(got); ++f) {
        for (std::size_t c = 0; c < channels; ++c) {
            columns[c * rows + f] = interleaved[f * channels + c];
        }
    }
    return columns;
}

// An integer matrix of fractions x of full scale: round(x * 2^15) or
// round(x * 2^31), saturated, NaN as 0, written out here the long way.
template <typename Integer>
std::vector<Integer> scaled(const std::vector<double>& doubles)
{
    const double scale = sizeof(Integer) == 2 ? 32768.0 : 2147483648.0;
    const double most = sizeof(Integer) == 2 ? 32767.0 : 2147483647.0;
    std::vector<Integer> integers;
    for (double x : doubles) {
        const double y = std::isnan(x) ? 0.0 : std::round(x * scale);
        integers.push_back(static_cast<Integer>(y > most ? most : y < -most - 1 ? -most - 1 : y));
    }
    return integers;
}

// The path for frame counts that cannot be trusted: gathered, then stored.
template <typename Sample = double>
std::vector<Sample> as_delivered(const Written& file, FrameRange range, SampleType type = SampleType::Double)
{
    SoundReader reader;
    OpenReason reason;
    EXPECT_EQ(open_sound_reader(SoundSource{ file.path.c_str() }, &reader, &reason), Status::Done) << reason.text;
    DeliveredFrames delivered;
    EXPECT_EQ(read_delivered_frames(reader, range, type, &delivered), Status::Done);
    EXPECT_EQ(delivered.frames, range.count);
    std::vector<Sample> matrix(static_cast<std::size_t>(delivered.frames) * reader.info.channels);
    store_delivered_frames(delivered, reader.info.channels, type, matrix.data());
    return matrix;
}

template <typename Sample>
std::vector<Sample> through_reader(const Written& file, FrameRange range, SampleType type, int threads)
{
    SoundReader reader;
    OpenReason reason;
    EXPECT_EQ(open_sound_reader(SoundSource{ file.path.c_str() }, &reader, &reason), Status::Done) << reason.text;
    std::vector<Sample> matrix(static_cast<std::size_t>(range.count) * reader.info.channels, Sample(-7));
    EXPECT_EQ(read_frames_on_threads(reader, range, type, matrix.data(), threads), Status::Done);
    return matrix;
}

// Rows first .. first + count - 1 of a column-major matrix of `rows` rows.
template <typename Sample>
std::vector<Sample> rows_of(const std::vector<Sample>& whole, std::size_t rows, std::size_t channels,
                            FrameRange range)
{
    std::vector<Sample> part;
    for (std::size_t c = 0; c < channels; ++c) {
        const auto begin = whole.begin() + static_cast<std::ptrdiff_t>(c * rows + range.first);
        part.insert(part.end(), begin, begin + range.count);
    }
    return part;
}

template <typename Sample>
bool same_bits(const std::vector<Sample>& a, const std::vector<Sample>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Sample)) == 0);
}

std::string name_of(const Written& file)
{
    char* name = format_code_to_name(file.info.format);
    std::string text = name;
    std::free(name);
    return text;
}

}  // namespace

TEST_F(Formats, EveryReadPathGivesLibsndfilesOwnSamplesBitForBit)
{
    const std::vector<Written> files = write_every_format();
    ASSERT_GT(files.size(), 50u);
    for (const Written& file : files) {
        SCOPED_TRACE(name_of(file));
        const std::size_t rows = static_cast<std::size_t>(file.info.frames);
        const std::size_t channels = static_cast<std::size_t>(file.info.channels);
        const FrameRange whole{ 0, file.info.frames };
        const std::vector<double> doubles = reference<double>(file, sf_readf_double);

        EXPECT_TRUE(same_bits(through_reader<double>(file, whole, SampleType::Double, 1), doubles));
        EXPECT_TRUE(same_bits(as_delivered(file, whole), doubles));
        const bool fractions = decodes_to_fractions(file.info.format);
        const std::vector<short> shorts = fractions ? scaled<short>(doubles) : reference<short>(file, sf_readf_short);
        const std::vector<int> ints = fractions ? scaled<int>(doubles) : reference<int>(file, sf_readf_int);
        EXPECT_TRUE(same_bits(through_reader<short>(file, whole, SampleType::Int16, 1), shorts));
        EXPECT_TRUE(same_bits(through_reader<int>(file, whole, SampleType::Int32, 1), ints));
        EXPECT_TRUE(same_bits(as_delivered<short>(file, whole, SampleType::Int16), shorts));
        EXPECT_TRUE(same_bits(as_delivered<int>(file, whole, SampleType::Int32), ints));

        // Runs on several threads, each through its own handle.
        for (int threads : { 2, 3, 8 }) {
            EXPECT_TRUE(same_bits(through_reader<double>(file, whole, SampleType::Double, threads), doubles))
                << threads << " threads";
        }

        // First frame, last frame, a block edge, runs across blocks.
        const sf_count_t n = file.info.frames;
        const FrameRange ranges[] = { { 0, 1 }, { n - 1, 1 }, { 8191, 2 }, { 5000, 12001 }, { 100, n - 200 } };
        for (const FrameRange& range : ranges) {
            if (range.first < 0 || range.first + range.count > n || range.count <= 0) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << "frames " << range.first + 1 << " to " << range.first + range.count);
            const std::vector<double> expected = rows_of(doubles, rows, channels, range);
            EXPECT_TRUE(same_bits(through_reader<double>(file, range, SampleType::Double, 1), expected));
            EXPECT_TRUE(same_bits(through_reader<double>(file, range, SampleType::Double, 3), expected));
            EXPECT_TRUE(same_bits(as_delivered(file, range), expected));
        }
    }
}

// The formats that are read from the start for a range: where libsndfile's
// seek lands on the asked frame, the table must say it seeks.
TEST_F(Formats, TheSeekTableClaimsExactSeeksOnlyWhereLibsndfileMakesThem)
{
    for (const Written& file : write_every_format()) {
        if (!file.info.seekable || !seeks_exactly(file.info.format)) {
            continue;
        }
        SCOPED_TRACE(name_of(file));
        const std::vector<double> doubles = reference<double>(file, sf_readf_double);
        SF_INFO info{};
        SNDFILE* handle = sf_open(file.path.c_str(), SFM_READ, &info);
        sf_command(handle, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
        for (sf_count_t frame : { sf_count_t{ 1 }, sf_count_t{ 8193 }, info.frames / 2, info.frames - 1 }) {
            EXPECT_EQ(sf_seek(handle, frame, SEEK_SET), frame);
            std::vector<double> got(static_cast<std::size_t>(info.channels));
            ASSERT_EQ(sf_readf_double(handle, got.data(), 1), 1);
            for (int c = 0; c < info.channels; ++c) {
                EXPECT_EQ(got[static_cast<std::size_t>(c)],
                          doubles[static_cast<std::size_t>(c) * info.frames + frame]) << "frame " << frame;
            }
        }
        sf_close(handle);
    }
}

TEST(FrameRanges, PickRowsCountedFromOneAndInclusive)
{
    struct Case {
        std::vector<double> numbers;
        Status status;
        sf_count_t first;
        sf_count_t count;
        double offending;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        { {}, Status::Done, 0, 100, 0 },
        { { 10 }, Status::Done, 0, 10, 0 },
        { { 100 }, Status::Done, 0, 100, 0 },
        { { 5, 5 }, Status::Done, 4, 1, 0 },
        { { 1, 100 }, Status::Done, 0, 100, 0 },
        { { 0 }, Status::BelowOne, 0, 0, 0 },
        { { -3, 5 }, Status::BelowOne, 0, 0, -3 },
        { { 2.5 }, Status::NotWhole, 0, 0, 2.5 },
        { { 1, nan }, Status::NotWhole, 0, 0, nan },
        // +Inf as the last number is the last frame; as the first, or -Inf, it is no frame number
        { { HUGE_VAL }, Status::Done, 0, 100, 0 },
        { { 1, HUGE_VAL }, Status::Done, 0, 100, 0 },
        { { 40, HUGE_VAL }, Status::Done, 39, 61, 0 },
        { { 100, HUGE_VAL }, Status::Done, 99, 1, 0 },
        { { 101, HUGE_VAL }, Status::PastTheEnd, 0, 0, 101 },
        { { 0, HUGE_VAL }, Status::BelowOne, 0, 0, 0 },
        { { 2.5, HUGE_VAL }, Status::NotWhole, 0, 0, 2.5 },
        { { HUGE_VAL, 5 }, Status::NotWhole, 0, 0, HUGE_VAL },
        { { HUGE_VAL, HUGE_VAL }, Status::NotWhole, 0, 0, HUGE_VAL },
        { { -HUGE_VAL }, Status::NotWhole, 0, 0, -HUGE_VAL },
        { { 1, -HUGE_VAL }, Status::NotWhole, 0, 0, -HUGE_VAL },
        { { 7, 6 }, Status::Reversed, 0, 0, 6 },
        { { 101 }, Status::PastTheEnd, 0, 0, 101 },
        { { 50, 9007199254740992.0 }, Status::PastTheEnd, 0, 0, 9007199254740992.0 },
    };
    for (const Case& c : cases) {
        FrameRange range{ -1, -1 };
        double offending = 0;
        const Status status = frame_range_of(c.numbers.data(), static_cast<int>(c.numbers.size()), 100, &range,
                                             &offending);
        EXPECT_EQ(status, c.status) << testing::PrintToString(c.numbers);
        if (status == Status::Done) {
            EXPECT_EQ(range.first, c.first);
            EXPECT_EQ(range.count, c.count);
        } else if (!std::isnan(c.offending)) {
            EXPECT_EQ(offending, c.offending);
        }
    }
    // %inf alone is the whole of an empty file; from frame 1, past its end.
    FrameRange range;
    double offending = 0;
    const double toTheEnd[] = { 1, HUGE_VAL };
    ASSERT_EQ(frame_range_of(toTheEnd + 1, 1, 0, &range, &offending), Status::Done);
    EXPECT_EQ(range.count, 0);
    EXPECT_EQ(frame_range_of(toTheEnd, 2, 0, &range, &offending), Status::PastTheEnd);
    EXPECT_EQ(offending, 1);
    // Frame numbers up to 2^53 are taken exactly.
    const double big = 9007199254740992.0;  // 2^53
    ASSERT_EQ(frame_range_of(&big, 1, sf_count_t{ 1 } << 60, &range, &offending), Status::Done);
    EXPECT_EQ(range.count, sf_count_t{ 1 } << 53);
}

TEST(ReadThreads, FollowOmpNumThreadsWithinTheCores)
{
    const char* saved = std::getenv("OMP_NUM_THREADS");
    const std::string kept = saved != nullptr ? saved : "";
    unsetenv("OMP_NUM_THREADS");
    const int byCores = read_thread_count();
    EXPECT_GE(byCores, 1);
    EXPECT_LE(byCores, MAX_READ_THREADS);
    setenv("OMP_NUM_THREADS", "1", 1);
    EXPECT_EQ(read_thread_count(), 1);
    setenv("OMP_NUM_THREADS", "0", 1);
    EXPECT_EQ(read_thread_count(), byCores);
    setenv("OMP_NUM_THREADS", "many", 1);
    EXPECT_EQ(read_thread_count(), byCores);
    if (saved != nullptr) {
        setenv("OMP_NUM_THREADS", kept.c_str(), 1);
    } else {
        unsetenv("OMP_NUM_THREADS");
    }
}

namespace {

// A file of the given layout holding the interleaved samples, and texts by
// libsndfile's string slot.
void write_sound(const std::string& path, int format, int channels, int rate, const std::vector<double>& samples,
                 const std::vector<std::pair<int, const char*>>& texts = {})
{
    SF_INFO layout{ 0, rate, channels, format, 0, 0 };  // frames, rate, channels, format, sections, seekable
    SNDFILE* handle = sf_open(path.c_str(), SFM_WRITE, &layout);
    ASSERT_NE(handle, nullptr) << sf_strerror(nullptr);
    for (const auto& [slot, text] : texts) {
        sf_set_string(handle, slot, text);
    }
    sf_writef_double(handle, samples.data(), static_cast<sf_count_t>(samples.size()) / channels);
    sf_close(handle);
}

// A matrix maker that stands in for the host: it records what it was asked
// for, and refuses when told to.
struct MadeMatrix {
    bool refuse = false;
    int calls = 0;
    int rows = -1;
    int columns = -1;
    SampleType type = SampleType::Double;
    std::vector<double> storage;
};

bool make_test_matrix(void* context, int rows, int columns, SampleType type, void** matrix)
{
    MadeMatrix& made = *static_cast<MadeMatrix*>(context);
    ++made.calls;
    made.rows = rows;
    made.columns = columns;
    made.type = type;
    if (made.refuse) {
        return false;
    }
    made.storage.assign(static_cast<std::size_t>(rows) * columns, -7.0);  // room for any element type
    *matrix = made.storage.empty() ? nullptr : made.storage.data();
    return true;
}

}  // namespace

// The one call of sfread: every answer it can give from a real file, the
// matrix asked for only when the read can go ahead, and nothing held after.
TEST_F(Formats, TheReadEntryAnswersWithTheStatusAndTheNumbersOfItsMessages)
{
    const std::string path = directory + "/entry.wav";
    std::vector<short> frames(2 * 100);
    std::vector<double> scaled(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        frames[i] = static_cast<short>(i * 100);
        scaled[i] = frames[i] / 32768.0;
    }
    write_sound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, scaled);

    struct Case {
        const char* what;
        std::string path;
        std::vector<double> numbers;
        SampleType type;
        bool refuse;
        Status status;
        int rows;  // asked of the maker; -1: never asked
        double offending;
    };
    const Case cases[] = {
        { "whole", path, {}, SampleType::Double, false, Status::Done, 100, 0 },
        { "a range", path, { 11, 20 }, SampleType::Int16, false, Status::Done, 10, 0 },
        { "the host refuses", path, {}, SampleType::Int32, true, Status::HostRefused, 100, 0 },
        { "past the end", path, { 101 }, SampleType::Double, false, Status::PastTheEnd, -1, 101 },
        { "reversed", path, { 7, 6 }, SampleType::Double, false, Status::Reversed, -1, 6 },
        { "below one", path, { 0 }, SampleType::Double, false, Status::BelowOne, -1, 0 },
        { "not whole", path, { 2.5 }, SampleType::Double, false, Status::NotWhole, -1, 2.5 },
        { "missing", directory + "/missing.wav", {}, SampleType::Double, false, Status::OpenFailed, -1, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MadeMatrix made;
        made.refuse = c.refuse;
        SoundRequest request;
        request.source.path = c.path.c_str();
        request.frameNumbers = c.numbers.data();
        request.frameNumberCount = static_cast<int>(c.numbers.size());
        request.type = c.type;
        request.matrix = { make_test_matrix, &made };
        SoundReadResult result;
        EXPECT_EQ(read_sound(request, &result), c.status);
        EXPECT_EQ(made.calls, c.rows < 0 ? 0 : 1);
        if (c.rows >= 0) {
            EXPECT_EQ(made.rows, c.rows);
            EXPECT_EQ(made.columns, 2);
            EXPECT_EQ(made.type, c.type);
        }
        if (c.status == Status::OpenFailed) {
            EXPECT_STREQ(result.reason.text, "System error : No such file or directory.");
            continue;
        }
        EXPECT_EQ(result.info.frames, 100);
        EXPECT_EQ(result.info.samplerate, 8000);
        if (c.rows < 0) {
            EXPECT_EQ(result.offending, c.offending);
        }
    }

    // The samples, as libsndfile's own read gives them.
    MadeMatrix made;
    const double range[] = { 11, 20 };
    SoundRequest request;
    request.source.path = path.c_str();
    request.frameNumbers = range;
    request.frameNumberCount = 2;
    request.type = SampleType::Int16;
    request.matrix = { make_test_matrix, &made };
    SoundReadResult result;
    ASSERT_EQ(read_sound(request, &result), Status::Done);
    const short* samples = reinterpret_cast<const short*>(made.storage.data());
    for (int row = 0; row < 10; ++row) {
        for (int channel = 0; channel < 2; ++channel) {
            EXPECT_EQ(samples[channel * 10 + row], frames[static_cast<std::size_t>(10 + row) * 2 + channel]);
        }
    }
}

// sfinfo's one call: the record of a file's layout and texts.
TEST_F(Formats, TheDescriptionHoldsTheLayoutAndTheTextsOfTheFile)
{
    const std::string path = directory + "/described.wav";
    write_sound(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 3, 22050, std::vector<double>(3 * 441, 0.25),
                { { SF_STR_TITLE, "A title" }, { SF_STR_ARTIST, "An artist" } });

    SoundDescription sound;
    OpenReason reason;
    ASSERT_EQ(describe_sound(SoundSource{ path.c_str() }, &sound, &reason), Status::Done) << reason.text;
    EXPECT_EQ(sound.frames, 441);
    EXPECT_EQ(sound.duration, 441.0 / 22050);
    EXPECT_EQ(sound.rate, 22050);
    EXPECT_EQ(sound.channels, 3);
    EXPECT_EQ(sound.sections, 1);
    EXPECT_TRUE(sound.seekable);
    EXPECT_EQ(sound.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    for (std::size_t i = 0; i < std::size(METADATA_KEYS); ++i) {
        const std::string key = METADATA_KEYS[i].key;
        const std::string text = sound.texts[i] != nullptr ? sound.texts[i] : "";
        EXPECT_EQ(text, key == "title" ? "A title" : key == "artist" ? "An artist" : "") << key;
    }

    SoundDescription missing;
    EXPECT_EQ(describe_sound(SoundSource{ (directory + "/missing.wav").c_str() }, &missing, &reason),
              Status::OpenFailed);
    EXPECT_STREQ(reason.text, "System error : No such file or directory.");
}

// A name replaced between the open and the read (an atomic rename, as
// editors and sfsetstring do) changes nothing: every thread reads the file
// the open opened, and writes its own rows only, even when the new file has
// more channels.
TEST_F(Formats, EveryThreadReadsTheFileTheOpenOpenedWhateverItsNameNamesMeanwhile)
{
    const sf_count_t frames = 4 * RUN_FRAMES_MIN + 1001;
    const std::string path = directory + "/renamed.wav";
    // libsndfile writes a double d to 16 bits as round(d * 32767).
    std::vector<short> written(static_cast<std::size_t>(frames) * 2);
    std::vector<double> first(written.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        written[i] = static_cast<short>(static_cast<int>(i % 60000) - 30000);
        first[i] = written[i] / 32767.0;
    }
    write_sound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, first);
    struct Replacement {
        const char* what;
        int channels;
    };
    for (const Replacement& replacement : { Replacement{ "the same layout", 2 }, Replacement{ "more channels", 5 } }) {
        SCOPED_TRACE(replacement.what);
        SoundReader reader;
        OpenReason reason;
        ASSERT_EQ(open_sound_reader(SoundSource{ path.c_str() }, &reader, &reason), Status::Done) << reason.text;
        const std::string other = directory + "/other.wav";
        write_sound(other, SF_FORMAT_WAV | SF_FORMAT_PCM_16, replacement.channels, 8000,
                    std::vector<double>(static_cast<std::size_t>(frames) * replacement.channels, 0.5));
        ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);

        // Room for the matrix and as much again after it, which must stay untouched.
        const std::size_t elements = static_cast<std::size_t>(frames) * 2;
        std::vector<short> matrix(2 * elements, short(-7));
        ASSERT_EQ(read_frames_on_threads(reader, FrameRange{ 0, frames }, SampleType::Int16, matrix.data(), 4),
                  Status::Done);
        bool same = true;
        for (std::size_t f = 0; f < static_cast<std::size_t>(frames) && same; ++f) {
            for (std::size_t c = 0; c < 2; ++c) {
                same = same && matrix[c * static_cast<std::size_t>(frames) + f] == written[f * 2 + c];
            }
        }
        EXPECT_TRUE(same);
        EXPECT_TRUE(std::all_of(matrix.begin() + static_cast<std::ptrdiff_t>(elements), matrix.end(),
                                [](short s) { return s == -7; }));

        // Put the first file back under its name for the next round.
        write_sound(other, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, first);
        ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
    }
}

// A second handle is on the open file, not on the name.
TEST_F(Formats, AnotherHandleOpensTheFileTheFirstOpenedAndRefusesAnotherLayout)
{
    const std::string path = directory + "/first.wav";
    write_sound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, std::vector<double>(100, 0.25));
    SF_INFO info{};
    OpenReason reason;
    FileDescriptor kept;
    SoundFile file = open_for_reading(path.c_str(), &info, &reason, &kept);
    ASSERT_TRUE(file) << reason.text;
    ASSERT_GE(kept.fd, 0);
    ASSERT_EQ(std::remove(path.c_str()), 0);  // gone from the directory, still open
    SoundFile again = open_another_handle(kept, info);
    ASSERT_TRUE(again);
    double sample = 0;
    EXPECT_EQ(sf_readf_double(again.get(), &sample, 1), 1);
    EXPECT_EQ(sample, 0.25);
    SF_INFO other = info;
    other.channels = 2;
    EXPECT_FALSE(open_another_handle(kept, other));
    EXPECT_FALSE(open_another_handle(FileDescriptor(), info));
}

// Integer reads of float and double files: the double read scaled by 2^15
// or 2^31, rounded half away from zero, saturated, NaN as 0; not
// libsndfile's unscaled conversion (0.5 as 0) nor its wrapping (40000 as
// -25536).
TEST_F(Formats, IntegerReadsOfFractionsScaleRoundAndSaturate)
{
    const double nan = std::nan("");
    const double inf = HUGE_VAL;
    struct Case {
        double x;
        short int16;
        int int32;
    };
    const Case cases[] = {
        { 0.5, 16384, 1073741824 },
        { -0.75, -24576, -1610612736 },
        { -1.0, -32768, -2147483647 - 1 },
        { 1.0, 32767, 2147483647 },
        { 1.5, 32767, 2147483647 },
        { -1.5, -32768, -2147483647 - 1 },
        { 40000.0, 32767, 2147483647 },
        { inf, 32767, 2147483647 },
        { -inf, -32768, -2147483647 - 1 },
        { nan, 0, 0 },
        { 0.5 / 32768, 1, 32768 },     // a half rounds away from zero
        { -0.5 / 32768, -1, -32768 },
        { 0.25 / 32768, 0, 16384 },
        { 32767.5 / 32768, 32767, 2147450880 },
        { 0.0, 0, 0 },
    };
    const std::size_t count = std::size(cases);
    std::vector<double> samples;
    for (const Case& c : cases) {
        samples.push_back(c.x);
    }
    for (const int subtype : { SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE }) {
        SCOPED_TRACE(subtype == SF_FORMAT_FLOAT ? "float" : "double");
        const std::string path = directory + "/fractions.wav";
        write_sound(path, SF_FORMAT_WAV | subtype, 1, 8000, samples);
        for (const SampleType type : { SampleType::Int16, SampleType::Int32 }) {
            MadeMatrix made;
            SoundRequest request;
            request.source.path = path.c_str();
            request.type = type;
            request.matrix = { make_test_matrix, &made };
            SoundReadResult result;
            ASSERT_EQ(read_sound(request, &result), Status::Done);
            ASSERT_EQ(made.rows, static_cast<int>(count));
            for (std::size_t i = 0; i < count; ++i) {
                if (type == SampleType::Int16) {
                    EXPECT_EQ(reinterpret_cast<const short*>(made.storage.data())[i], cases[i].int16) << cases[i].x;
                } else {
                    EXPECT_EQ(reinterpret_cast<const int*>(made.storage.data())[i], cases[i].int32) << cases[i].x;
                }
            }
        }
    }
}

// The de-interleaving has its own loop for some channel counts and a
// general one for the others: every count up to 9 in each sample type the
// reader asks libsndfile for gives libsndfile's own samples, on one thread
// and on three, whole and from a frame inside a block.
TEST_F(Formats, EveryChannelCountGivesLibsndfilesOwnSamplesBitForBit)
{
    const int subtypes[] = { SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE };
    for (int channels = 1; channels <= 9; ++channels) {
        std::vector<double> samples;
        for (int f = 0; f < FRAMES; ++f) {
            for (int c = 0; c < channels; ++c) {
                samples.push_back(sample_at(f, c));
            }
        }
        for (const int subtype : subtypes) {
            Written file;
            file.path = directory + "/channels.wav";
            write_sound(file.path, SF_FORMAT_WAV | subtype, channels, 8000, samples);
            SNDFILE* check = sf_open(file.path.c_str(), SFM_READ, &file.info);
            ASSERT_NE(check, nullptr);
            sf_close(check);
            SCOPED_TRACE(testing::Message() << name_of(file) << ", " << channels << " channels");
            const bool fractions = decodes_to_fractions(file.info.format);
            const std::vector<double> doubles = reference<double>(file, sf_readf_double);
            const std::vector<short> shorts = fractions ? scaled<short>(doubles) : reference<short>(file, sf_readf_short);
            const std::vector<int> ints = fractions ? scaled<int>(doubles) : reference<int>(file, sf_readf_int);
            const std::size_t rows = static_cast<std::size_t>(file.info.frames);
            const std::size_t width = static_cast<std::size_t>(channels);
            for (const FrameRange range : { FrameRange{ 0, file.info.frames }, FrameRange{ 8190, 20001 } }) {
                for (int threads : { 1, 3 }) {
                    SCOPED_TRACE(testing::Message() << "from frame " << range.first + 1 << ", " << threads << " threads");
                    EXPECT_TRUE(same_bits(through_reader<double>(file, range, SampleType::Double, threads),
                                          rows_of(doubles, rows, width, range)));
                    EXPECT_TRUE(same_bits(through_reader<short>(file, range, SampleType::Int16, threads),
                                          rows_of(shorts, rows, width, range)));
                    EXPECT_TRUE(same_bits(through_reader<int>(file, range, SampleType::Int32, threads),
                                          rows_of(ints, rows, width, range)));
                }
            }
        }
    }
}

// A long read of samples of a fixed size is cut into more pieces than it
// has threads, taken by whichever thread is free: the matrix is the one
// thread's, whole and for a range that starts and ends inside pieces.
TEST_F(Formats, ManyPiecesOnFewThreadsGiveTheOneThreadsMatrix)
{
    constexpr int LONG_FRAMES = 300001;
    std::vector<double> samples;
    for (int f = 0; f < LONG_FRAMES; ++f) {
        for (int c = 0; c < 2; ++c) {
            samples.push_back(sample_at(f, c));
        }
    }
    for (const int subtype : { SF_FORMAT_PCM_16, SF_FORMAT_FLOAT }) {
        Written file;
        file.path = directory + "/long.wav";
        write_sound(file.path, SF_FORMAT_WAV | subtype, 2, 44100, samples);
        SNDFILE* check = sf_open(file.path.c_str(), SFM_READ, &file.info);
        ASSERT_NE(check, nullptr);
        sf_close(check);
        SCOPED_TRACE(name_of(file));
        const std::vector<double> doubles = reference<double>(file, sf_readf_double);
        for (const FrameRange range : { FrameRange{ 0, LONG_FRAMES }, FrameRange{ 12345, 250000 } }) {
            const std::vector<double> expected = rows_of(doubles, static_cast<std::size_t>(LONG_FRAMES), 2, range);
            for (int threads : { 2, 3, 8 }) {
                SCOPED_TRACE(testing::Message() << "from frame " << range.first + 1 << ", " << threads << " threads");
                EXPECT_TRUE(same_bits(through_reader<double>(file, range, SampleType::Double, threads), expected));
                const std::vector<short> shorts = through_reader<short>(file, range, SampleType::Int16, threads);
                EXPECT_TRUE(same_bits(shorts, through_reader<short>(file, range, SampleType::Int16, 1)));
            }
        }
    }
}

// A FLAC file that announces more frames than it holds: the pieces past its
// samples fall short, and the read on one thread that follows gives what
// the file delivers, whichever pieces the reader's own thread took.
TEST_F(Formats, AFileHoldingFewerFramesThanItsHeaderSaysReadsAsOnOneThread)
{
    constexpr int HELD = 64;
    std::vector<double> samples;
    for (int f = 0; f < HELD; ++f) {
        samples.push_back(sample_at(f + 100, 0));
        samples.push_back(sample_at(f + 100, 1));
    }
    Written file;
    file.path = directory + "/claims.flac";
    write_sound(file.path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 8000, samples);
    // STREAMINFO's 36-bit sample count, bytes 22 to 26: a million frames.
    std::FILE* patch = std::fopen(file.path.c_str(), "r+b");
    ASSERT_NE(patch, nullptr);
    const unsigned char million[] = { 0x00, 0x0F, 0x42, 0x40 };
    std::fseek(patch, 22, SEEK_SET);
    std::fwrite(million, 1, sizeof million, patch);
    std::fclose(patch);
    const FrameRange whole{ 0, 1000000 };
    const std::vector<double> one = through_reader<double>(file, whole, SampleType::Double, 1);
    ASSERT_NE(one[0], 0.0);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        EXPECT_TRUE(same_bits(through_reader<double>(file, whole, SampleType::Double, 8), one));
    }
}
