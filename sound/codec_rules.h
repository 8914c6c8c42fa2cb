#pragma once
// What libsndfile's coders need from a write, format by format, as measured
// on libsndfile 1.2.0 and 1.2.2 (tests/scilab/sound_clipping.sce and
// sfwrite_texts.sce ask both again): where samples saturate, where texts go,
// which channel counts and texts read back. Every such rule the writer
// applies comes from these tables.

#include <sndfile.h>

#include <cstddef>
#include <cstdint>

// Saturation. Every subtype but float and double takes doubles from -1 to 1:
// values beyond are stored as full scale, NaN as negative full scale (as
// libsndfile's own integer conversion stores it). Some coders break before
// full scale; their rows give the largest and smallest level they take, on
// the 16-bit scale (32767 is 32767/32768), for doubles, and for int16 and
// int32 samples too where those break as well.
struct SampleLimitRow {
    int major;    // an SF_FORMAT_* major type, or 0 for every major type
    int subtype;  // an SF_FORMAT_* subtype
    int highest;  // on the 16-bit scale
    int lowest;
    bool integersToo;
};

inline constexpr SampleLimitRow SAMPLE_LIMITS[] = {
    // A double of exactly 1.0 reads back as negative full scale; the integer
    // paths and 32767/32768 are right. No upstream report is known.
    { SF_FORMAT_SDS, SF_FORMAT_PCM_S8, 32767, -32768, false },
    { SF_FORMAT_SDS, SF_FORMAT_PCM_16, 32767, -32768, false },
    { SF_FORMAT_SDS, SF_FORMAT_PCM_24, 32767, -32768, false },
    { 0, SF_FORMAT_NMS_ADPCM_16, 32767, -32768, false },
    { 0, SF_FORMAT_NMS_ADPCM_24, 32767, -32768, false },
    { 0, SF_FORMAT_NMS_ADPCM_32, 32767, -32768, false },
    // G.721 and G.723: the decoder returns its reconstructed sample shifted
    // up unsaturated (src/G72x, "sr << 2"), so loud passages come back
    // wrapped, 1.0 near 0. Ten seconds of constant levels of either sign and
    // of sines come back unwrapped up to 0.93, 0.84 and 0.92 of full scale;
    // these limits keep a margin. Full-scale steps can still wrap from about
    // 0.8. No upstream report is known.
    { 0, SF_FORMAT_G721_32, 29491, -29491, true },
    { 0, SF_FORMAT_G723_24, 26214, -26214, true },
    { 0, SF_FORMAT_G723_40, 29491, -29491, true },
};

// Coders whose double path is wrong: 24-bit PAF stores about a third of all
// doubles one step off, and with 3 channels or more rows wrong by far, while
// 24-bit integers go in exactly. Doubles are written as such integers.
struct FormatRow {
    int major;
    int subtype;
};
inline constexpr FormatRow DOUBLES_AS_INT24[] = { { SF_FORMAT_PAF, SF_FORMAT_PCM_24 } };

// Formats that read back wrong unless the channel count is a power of two:
// 24-bit PAF with 3, 5, 6, 7, 9, ... channels reads back wrong as doubles and
// int16 however it was written (only int32 reads are right). No upstream
// report is known.
inline constexpr FormatRow POWER_OF_TWO_CHANNELS[] = { { SF_FORMAT_PAF, SF_FORMAT_PCM_24 } };

// Formats whose texts go after the samples. Before them libsndfile can no
// longer open a WAV, WAVEX or RF64 file read/write ("string data in
// header"); everywhere else they go before: after them libsndfile refuses an
// AIFF file read/write ("SSND chunk at end of file"), its CAF reader stops
// at an ALAC packet table before reaching them, and FLAC, Ogg and MP3 take
// texts only before the first sample.
inline constexpr int TEXTS_AFTER_SAMPLES[] = { SF_FORMAT_WAV, SF_FORMAT_WAVEX, SF_FORMAT_RF64 };

// Formats whose texts must be ASCII for other programs to read what
// libsndfile reads: libsndfile hands MP3 texts to LAME, which tags them as
// Latin-1, so UTF-8 bytes read as "CafÃ©" elsewhere, and Latin-1 bytes in a
// short (ID3v1) tag do not come back through libsndfile as they went in.
inline constexpr int ASCII_TEXTS[] = { SF_FORMAT_MPEG };

// Coders that take and give frames two at a time: libsndfile's VOX ADPCM
// codes two frames a byte (vox_read_block, vox_write_block; 1.2.0, and the
// same in 1.2.2; no upstream report is known). Asked to read an odd count
// it stores one frame more (past the buffer, for shorts), answers one more
// and starts the next read a frame late; given an odd count to write it
// adds a zero frame and counts it. So reads go in even counts from even
// frames, a write of an odd count is taken with its zero frame at the end,
// and a handle holds an odd block's last frame back for the next.
inline constexpr FormatRow CODED_IN_PAIRS[] = { { SF_FORMAT_RAW, SF_FORMAT_VOX_ADPCM } };

// Containers that count their bytes in 32 bits: libsndfile lets their sizes
// wrap past 4 GiB without a word (1.2.0 and 1.2.2; a WAV file of 4 GiB and
// a million bytes says it holds a million), so no write may take them there.
inline constexpr int SIZES_IN_32_BITS[] = { SF_FORMAT_WAV, SF_FORMAT_WAVEX, SF_FORMAT_AIFF, SF_FORMAT_AU };
inline constexpr std::uint64_t SIZE_LIMIT_32_BITS = 0xFFFFFFFFu;
// Room kept for what libsndfile writes beside the samples (header, texts, peaks).
inline constexpr std::uint64_t ROOM_BESIDE_SAMPLES = 1 << 16;

// Coders of no fixed sample size whose size does not depend on the sound:
// a fixed number of bits a sample, or blocks of a fixed size (ADPCM, GSM).
// Measured on full-scale noise with 1 and 2 channels (libsndfile 1.2.0):
// 0.63 bytes a sample at most, so one byte bounds them where a write must
// be judged before it is made (a handle's block). DWVW, whose size depends
// on the sound, is not here.
inline constexpr int AT_MOST_A_BYTE_A_SAMPLE[] = {
    SF_FORMAT_IMA_ADPCM, SF_FORMAT_MS_ADPCM, SF_FORMAT_GSM610, SF_FORMAT_VOX_ADPCM,
    SF_FORMAT_G721_32, SF_FORMAT_G723_24, SF_FORMAT_G723_40,
    SF_FORMAT_NMS_ADPCM_16, SF_FORMAT_NMS_ADPCM_24, SF_FORMAT_NMS_ADPCM_32,
};

// The limits a write of this format code applies to its samples.
struct SampleLimits {
    bool doubles = false;  // doubles are saturated at lowest and highest
    double lowest = -1.0;
    double highest = 1.0;
    bool integers = false;  // int16 and int32 samples are saturated too
    short lowest16 = -32768;
    short highest16 = 32767;
    int lowest32 = -2147483647 - 1;
    int highest32 = 2147483647;
    bool doublesAsInt24 = false;  // doubles go as 24-bit integers, on the int32 scale
    bool inPairs = false;         // CODED_IN_PAIRS: an odd last block is written with a zero frame more
};
SampleLimits sample_limits_of(int format);

bool reads_back_with_channels(int format, int channels);
bool texts_after_samples(int format);
bool texts_must_be_ascii(int format);
bool coded_in_pairs(int format);
// The most bytes a sample of this format takes: its fixed size, 1 for
// AT_MOST_A_BYTE_A_SAMPLE, else 0 (not known before it is written).
int most_sample_bytes(int format);

// Whether `sampleBytes` more bytes of samples could take a file of this
// format, now of `fileBytes`, past what its sizes count (SIZES_IN_32_BITS).
bool past_size_limit_of(int format, std::uint64_t fileBytes, std::uint64_t sampleBytes);
