// The chunk check against libsndfile itself: each file is refused exactly
// when the libsndfile the suite runs with would never return from opening it
// (asked in a child process that may use a second of processor time), and
// every other file opens, or fails, as libsndfile alone opens it.

#include "sndfile/open_for_reading.h"
#include "sndfile/wav_chunk_check.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/scratch_directory.h"

namespace {

std::string le16(unsigned v)
{
    return { static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff) };
}

std::string le32(std::uint32_t v)
{
    return le16(v & 0xffff) + le16(v >> 16);
}

std::string be32(std::uint32_t v)
{
    return { static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 8) & 0xff),
             static_cast<char>(v & 0xff) };
}

using Size32 = std::string (*)(std::uint32_t);

// A chunk with its pad byte; the size may be any, the body is what follows.
std::string chunk(const std::string& id, std::uint32_t size, const std::string& body, Size32 size32 = le32)
{
    return id + size32(size) + body + ((body.size() & 1) != 0 ? std::string(1, '\0') : std::string());
}

std::string chunk(const std::string& id, const std::string& body, Size32 size32 = le32)
{
    return chunk(id, static_cast<std::uint32_t>(body.size()), body, size32);
}

// Mono 16-bit PCM at 8000 Hz.
std::string fmt_body(Size32 size32 = le32)
{
    const std::string le = le16(1) + le16(1) + le32(8000) + le32(16000) + le16(2) + le16(16);
    if (size32 == le32) {
        return le;
    }
    // The same fields, big-endian, as a RIFX file holds them.
    return std::string{ 0, 1, 0, 1 } + be32(8000) + be32(16000) + std::string{ 0, 2, 0, 16 };
}

std::string samples(int frames)
{
    std::string bytes;
    for (int i = 0; i < frames; ++i) {
        bytes += le16(static_cast<unsigned>(i * 1000));
    }
    return bytes;
}

std::string riff(const std::string& chunks, const char* id = "RIFF", Size32 size32 = le32)
{
    return id + size32(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

std::string wav(const std::string& before, const std::string& after = "")
{
    return riff(chunk("fmt ", fmt_body()) + before + chunk("data", samples(8)) + after);
}

// A LIST INFO chunk: its sub-chunks, then texts enough for the walk to have
// somewhere to go after a jump.
std::string list(const std::string& subchunks)
{
    return chunk("LIST", "INFO" + subchunks + chunk("INAM", "A title"));
}

// An unknown sub-chunk of this size with four bytes of body; the first
// one in a LIST chunk has 12 bytes of the chunk read before its body.
std::string odd(std::uint32_t size)
{
    return "abcd" + le32(size) + "body";
}

constexpr std::uint32_t WRAPS_AFTER_12 = 0xfffffff4u;  // 2^32 - 12

struct Case {
    const char* name;
    std::string bytes;
};

std::vector<Case> cases()
{
    const std::string rf64Body = chunk("ds64", std::string(8, '\0') + le32(16) + le32(0) + std::string(8, '\0') + le32(0)) +
                                 chunk("fmt ", fmt_body());
    const std::string id3 = std::string("ID3\x03\0\0", 6) + std::string{ 0, 0, 0, 6 } + std::string(6, 'x');
    return {
        { "sub-chunk size wrapping to the start of the list", wav(list(odd(WRAPS_AFTER_12))) },
        { "odd sub-chunk size whose pad byte makes it wrap", wav(list(odd(WRAPS_AFTER_12 - 1))) },
        { "sub-chunk two bytes short of wrapping", wav(list(odd(WRAPS_AFTER_12 - 2))) },
        { "sub-chunk wrapping to four bytes after the start", wav(list(odd(WRAPS_AFTER_12 + 4))) },
        { "sub-chunk of 2 GB", wav(list(odd(0x80000000u))) },
        { "sub-chunk whose pad byte makes it empty", wav(list(odd(0xffffffffu))) },
        { "title sub-chunk whose size wraps", wav(list("INAM" + le32(WRAPS_AFTER_12) + "body")) },
        { "label sub-chunk shorter than its cue number", wav(list("labl" + le32(3) + "body")) },
        { "wrapping sub-chunk after a text", wav(list(chunk("ICMT", "Note") + odd(WRAPS_AFTER_12 - 12))) },
        { "wrapping sub-chunk in the list after the data", wav("", list(odd(WRAPS_AFTER_12))) },
        { "wrapping sub-chunk in a list cut off by the end of the file",
          wav("", "LIST" + le32(400) + "INFO" + odd(WRAPS_AFTER_12) + "INAM" + le32(20) + "cut") },
        { "wrapping sub-chunk in an INFO chunk outside any list",
          wav(chunk("INFO", odd(WRAPS_AFTER_12 + 4) + chunk("INAM", "A title"))) },
        { "wrapping sub-chunk after a data chunk inside the list",
          wav(chunk("LIST", "INFO" + chunk("data", "xy")) + list(odd(WRAPS_AFTER_12))) },
        // libsndfile counts four bytes more than it reads in such an entry, so that
        // each round through it comes back four bytes further on, until it leaves.
        { "sub-chunk going back over an exif entry too long to read",
          wav(list("exif" + std::string("eucm") + le32(5000) + odd(WRAPS_AFTER_12 - 12))) },
        { "sub-chunk going back to a text after an exif entry too long to read",
          wav(list("exif" + std::string("eucm") + le32(5000) + chunk("ICMT", "Note") + odd(0xffffffecu))) },
        { "wrapping sub-chunk in a list read as the body of a second fmt chunk",
          riff(chunk("fmt ", fmt_body()) + "fmt " + le32(8) + list(odd(WRAPS_AFTER_12)) + chunk("data", samples(8))) },
        { "wrapping sub-chunk after an odd smpl chunk, whose pad byte libsndfile skips twice",
          riff(chunk("fmt ", fmt_body()) + chunk("smpl", 35, std::string(35, '\0')) + "?" +
               list(odd(WRAPS_AFTER_12)) + chunk("data", samples(8))) },
        { "wrapping sub-chunk in a big-endian RIFX file",
          riff(chunk("fmt ", fmt_body(be32), be32) + chunk("data", samples(8), be32) +
               chunk("LIST", "INFO" + std::string("abcd") + be32(WRAPS_AFTER_12) + "body" + chunk("INAM", "A title", be32), be32),
               "RIFX", be32) },
        { "wrapping sub-chunk in an RF64 file", "RF64" + le32(0xffffffffu) + "WAVE" + rf64Body +
          list(odd(WRAPS_AFTER_12)) + chunk("data", samples(8)) },
        { "wrapping sub-chunk after an ID3 tag", id3 + wav(list(odd(WRAPS_AFTER_12))) },
        { "ID3 tag before a sound file", id3 + wav(list(chunk("ICMT", "Note"))) },
        { "LIST before the data", wav(list(chunk("IART", "An artist"))) },
        { "LIST after the data", wav("", list(chunk("IART", "An artist"))) },
        { "trailing LIST cut off inside a text", wav("", list(chunk("IART", "An artist"))).substr(0, 100) },
    };
}

// Whether libsndfile alone returns from opening each file, all asked at once.
std::vector<bool> libsndfile_returns(const std::vector<std::string>& files)
{
    std::vector<pid_t> children;
    for (const std::string& file : files) {
        const pid_t child = fork();
        if (child == 0) {
            const rlimit seconds{ 1, 2 };
            setrlimit(RLIMIT_CPU, &seconds);
            SF_INFO info{};
            if (SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &info)) {
                sf_close(handle);
            }
            _exit(0);
        }
        children.push_back(child);
    }
    std::vector<bool> returned;
    for (pid_t child : children) {
        int status = 0;
        returned.push_back(child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status));
    }
    return returned;
}

std::string opened(const std::string& file, bool guarded)
{
    SF_INFO info{};
    OpenReason reason;
    SoundFile handle(guarded ? open_for_reading(file.c_str(), &info, &reason) : SoundFile(sf_open(file.c_str(), SFM_READ, &info)));
    if (!handle) {
        return guarded ? reason.text : sf_strerror(nullptr);
    }
    return "frames " + std::to_string(info.frames) + ", format " + std::to_string(info.format) + ", title " +
           (sf_get_string(handle.get(), SF_STR_TITLE) != nullptr ? sf_get_string(handle.get(), SF_STR_TITLE) : "none");
}

class WavChunkCheck : public ScratchDirectoryTest {};

}  // namespace

TEST_F(WavChunkCheck, RefusesExactlyTheFilesLibsndfileNeverReturnsFrom)
{
    const std::vector<Case> table = cases();
    std::vector<std::string> files;
    for (std::size_t i = 0; i < table.size(); ++i) {
        files.push_back(path("case-" + std::to_string(i) + ".wav"));
        std::ofstream(files.back(), std::ios::binary) << table[i].bytes;
    }
    const std::vector<bool> returns = libsndfile_returns(files);
    int refused = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        char reason[256] = "";
        const bool endless = check_wav_chunks(files[i].c_str(), reason, sizeof reason) == CHUNKS_ENDLESS;
        EXPECT_EQ(endless, !returns[i]) << table[i].name << (endless ? ": refused: " : ": let through") << reason;
        if (returns[i]) {
            EXPECT_EQ(opened(files[i], true), opened(files[i], false)) << table[i].name;
        }
        refused += endless ? 1 : 0;
    }
    // Both kinds are in the table.
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, static_cast<int>(table.size()));
}

TEST_F(WavChunkCheck, NamesTheChunkAndTheSizeItClaims)
{
    const std::string file = path("refused.wav");
    std::ofstream(file, std::ios::binary) << wav(list(odd(WRAPS_AFTER_12)));
    SF_INFO info{};
    OpenReason reason;
    EXPECT_FALSE(open_for_reading(file.c_str(), &info, &reason));
    EXPECT_STREQ(reason.text,
                 "Error in WAV file. A sub-chunk of its LIST chunk, at byte 48, claims 4294967284 bytes, more than the "
                 "file holds.");
}
