#include "metadata/string_store.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/locked_file.h"
#include "files/side_copy.h"
#include "formats/format_names.h"
#include "metadata/metadata_keys.h"
#include "metadata/string_lists.h"
#include "sndfile/sound_file.h"

namespace {

// Frames compared per read when checking that decoded samples are unchanged.
constexpr sf_count_t COMPARE_FRAMES = 4096;
// Bytes compared per read when the file's bytes are its samples.
constexpr sf_count_t COMPARE_BYTES = 1 << 20;


void set_system_reason(char* reason, int error)
{
    // libsndfile's own wording for a failed system call.
    std::snprintf(reason, STORE_REASON_SIZE, "System error : %s.", std::strerror(error));
}

void set_sndfile_reason(char* reason)
{
    std::snprintf(reason, STORE_REASON_SIZE, "%s", sf_strerror(nullptr));
}

void set_open_reason(char* reason, const OpenReason& why)
{
    std::snprintf(reason, STORE_REASON_SIZE, "%s", why.text);
}

// The next block of sample data, as bytes: as they lie in the file, or decoded to doubles.
sf_count_t read_block(SNDFILE* file, char* block, sf_count_t frames, sf_count_t frameBytes, bool raw)
{
    if (raw) {
        return sf_read_raw(file, block, frames * frameBytes);
    }
    const sf_count_t got = sf_readf_double(file, reinterpret_cast<double*>(block), frames);
    return got > 0 ? got * frameBytes : got;
}

// Done when both have the same frame count, rate, channels, format and
// bit-identical samples (Refused otherwise, or NoMemory), in one
// pass over the sample data of each: their bytes where those are the samples.
Status same_sound(const char* original, const char* copy)
{
    OpenReason ignored;
    SF_INFO originalInfo;
    SoundFile originalFile(open_for_reading(original, &originalInfo, &ignored));
    SF_INFO copyInfo;
    SoundFile copyFile(open_for_reading(copy, &copyInfo, &ignored));
    if (!originalFile || !copyFile || originalInfo.frames != copyInfo.frames ||
        originalInfo.samplerate != copyInfo.samplerate || originalInfo.channels != copyInfo.channels ||
        originalInfo.format != copyInfo.format) {
        return Status::Refused;
    }
    const int sampleBytes = fixed_sample_bytes(originalInfo.format);
    const bool raw = sampleBytes > 0;
    // Whole frames, which is all sf_read_raw reads.
    const sf_count_t frameBytes =
        static_cast<sf_count_t>(originalInfo.channels) * (raw ? sampleBytes : static_cast<sf_count_t>(sizeof(double)));
    const sf_count_t frames = raw ? (COMPARE_BYTES / frameBytes > 0 ? COMPARE_BYTES / frameBytes : 1) : COMPARE_FRAMES;
    const std::size_t blockBytes = static_cast<std::size_t>(frames * frameBytes);
    HeapText originalBlock(static_cast<char*>(std::malloc(blockBytes)));
    HeapText copyBlock(static_cast<char*>(std::malloc(blockBytes)));
    if (!originalBlock || !copyBlock) {
        return Status::NoMemory;
    }
    for (;;) {
        const sf_count_t originalBytes = read_block(originalFile.get(), originalBlock.get(), frames, frameBytes, raw);
        const sf_count_t copyBytes = read_block(copyFile.get(), copyBlock.get(), frames, frameBytes, raw);
        if (originalBytes != copyBytes) {
            return Status::Refused;
        }
        if (originalBytes <= 0) {
            return Status::Done;
        }
        // Bytes, not values: NaN and -0.0 must match too.
        if (std::memcmp(originalBlock.get(), copyBlock.get(), static_cast<std::size_t>(originalBytes)) != 0) {
            return Status::Refused;
        }
    }
}

bool starts_with(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Why a file cannot be set: libsndfile's reason when it cannot read the file
// either, else the system's for the read/write open.
Status open_failure(const char* fileName, int error, char* reason)
{
    TextList probe;
    OpenReason why;
    const Status read = read_all_metadata(fileName, &probe, &why);
    if (read == Status::NoMemory) {
        return Status::NoMemory;
    }
    if (read == Status::OpenFailed) {
        set_open_reason(reason, why);
    } else {
        set_system_reason(reason, error);
    }
    return Status::OpenFailed;
}

}  // namespace

Status store_metadata_string(const char* fileName, int slot, const char* text, char* reason)
{
    // The file itself, not a link to it, is what the copy replaces.
    HeapText target(realpath(fileName, nullptr));
    if (!target) {
        return errno == ENOMEM ? Status::NoMemory : open_failure(fileName, errno, reason);
    }
    // Read/write, as writing must be as allowed as it would be in place; and
    // locked from the read of the texts to the rename, so that two calls on
    // one file take turns and the second keeps the first one's text.
    Descriptor source(-1);
    struct stat status {};
    const int lockError = open_locked(target.get(), &source, &status);
    if (lockError != 0) {
        if (source.fd < 0) {
            return open_failure(fileName, lockError, reason);
        }
        set_system_reason(reason, lockError);
        return Status::OpenFailed;
    }

    SideCopy copy;
    if (!name_side_copy(target.get(), &copy)) {
        return Status::NoMemory;
    }

    TextList before;
    OpenReason why;
    const Status read = read_all_metadata(target.get(), &before, &why);
    if (read == Status::OpenFailed) {
        set_open_reason(reason, why);
    }
    if (read != Status::Done) {
        return read;
    }

    const int copyError = make_side_copy(source.fd, status, &copy);
    if (copyError == ENOMEM) {
        return Status::NoMemory;
    }
    if (copyError != 0) {
        set_system_reason(reason, copyError);
        return Status::OpenFailed;
    }

    SF_INFO info{};
    SoundFile file(sf_open(copy.path, SFM_RDWR, &info));
    if (!file) {
        set_sndfile_reason(reason);
        return Status::OpenFailed;
    }
    // Some formats (CAF) forget on a read/write open the texts the file held.
    for (int other = 1; other <= METADATA_SLOT_COUNT; ++other) {
        const char* held = before.entries[other - 1];
        if (other == slot || held[0] == '\0') {
            continue;
        }
        const char* seen = sf_get_string(file.get(), other);
        if (seen == nullptr || std::strcmp(seen, held) != 0) {
            sf_set_string(file.get(), other, held);
        }
    }
    const int setResult = sf_set_string(file.get(), slot, text);
    file.reset();  // the texts reach the copy on close
    if (setResult != 0) {
        return Status::Refused;
    }

    // Accepted is not stored: check what the copy now holds.
    TextList after;
    const Status reread = read_all_metadata(copy.path, &after, &why);
    if (reread == Status::NoMemory) {
        return Status::NoMemory;
    }
    if (reread != Status::Done) {
        return Status::Refused;
    }
    // libsndfile may append its own name to a text ("software").
    if (!starts_with(after.entries[slot - 1], text)) {
        return Status::Refused;
    }
    for (int other = 1; other <= METADATA_SLOT_COUNT; ++other) {
        const char* held = before.entries[other - 1];
        if (other != slot && held[0] != '\0' && std::strcmp(after.entries[other - 1], held) != 0) {
            return Status::Refused;
        }
    }
    const Status sameSound = same_sound(target.get(), copy.path);
    if (sameSound != Status::Done) {
        return sameSound;
    }

    // On disk before it takes the file's place, so a crash leaves one whole file.
    return put_side_copy_in_place(&copy, target.get()) == 0 ? Status::Done : Status::Refused;
}
