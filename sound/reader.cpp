#include "sound/reader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sound/block_frames.h"

namespace {

// Reads the samples block by block and returns the number of frames stored.
int read_samples(SNDFILE* handle, double* block, double* matrix, int rowCount, int channels)
{
    const std::size_t rows = static_cast<std::size_t>(rowCount);
    int stored = 0;
    int blockCount = 0;
    do {
        const sf_count_t delivered = sf_readf_double(handle, block, BLOCK_FRAMES);
        // A result outside 0..BLOCK_FRAMES breaks libsndfile's contract; it
        // ends the reading rather than moving data that was never delivered.
        blockCount = delivered > 0 && delivered <= BLOCK_FRAMES ? static_cast<int>(delivered) : 0;
        if (blockCount > rowCount - stored) {
            blockCount = rowCount - stored;
        }
        const std::size_t first = static_cast<std::size_t>(stored);
        const std::size_t count = static_cast<std::size_t>(blockCount);
        if (count == 0) {
            // Nothing to move.
        } else if (channels == 1) {
            std::memcpy(matrix + first, block, count * sizeof(double));
        } else {
            for (int c = 0; c < channels; ++c) {
                double* column = matrix + static_cast<std::size_t>(c) * rows + first;
                const double* source = block + c;
                for (std::size_t j = 0; j < count; ++j) {
                    column[j] = source[j * static_cast<std::size_t>(channels)];
                }
            }
        }
        stored += blockCount;
    } while (blockCount > 0 && stored < rowCount);
    return stored;
}

}  // namespace

Status open_sound_reader(const char* path, SoundReader* reader, OpenReason* reason)
{
    reader->file = open_for_reading(path, &reader->info, reason);
    if (!reader->file) {
        return Status::OpenFailed;
    }
    // libsndfile announces SF_COUNT_MAX frames for a file whose length it cannot tell.
    if (reader->info.frames < 0 || reader->info.frames == SF_COUNT_MAX) {
        reader->file.reset();
        return Status::LengthUnknown;
    }
    if (reader->info.frames > INT_MAX) {
        reader->file.reset();
        return Status::TooManyFrames;
    }
    sf_command(reader->file.get(), SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);

    const std::size_t channels = reader->info.channels > 0 ? static_cast<std::size_t>(reader->info.channels) : 0;
    reader->block.reset(static_cast<double*>(std::malloc(BLOCK_FRAMES * channels * sizeof(double))));
    if (!reader->block && channels != 0) {
        reader->file.reset();
        return Status::NoMemory;
    }
    return Status::Done;
}

void read_into_matrix(SoundReader& reader, double* matrix, int rows)
{
    const int channels = reader.info.channels;
    const std::size_t width = channels > 0 ? static_cast<std::size_t>(channels) : 0;
    const std::size_t height = static_cast<std::size_t>(rows);
    advise_huge_pages(matrix, height * width * sizeof(double));

    const int stored = read_samples(reader.file.get(), reader.block.get(), matrix, rows, channels);
    // A file that delivers fewer frames than it announces leaves zeros below.
    if (stored < rows) {
        const std::size_t first = static_cast<std::size_t>(stored);
        for (std::size_t c = 0; c < width; ++c) {
            std::memset(matrix + c * height + first, 0, (height - first) * sizeof(double));
        }
    }
}

void advise_huge_pages(void* data, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (data == nullptr || bytes == 0 || pageSize <= 0) {
        return;
    }
    const std::uintptr_t page = static_cast<std::uintptr_t>(pageSize);
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t end = begin + bytes;
    const std::uintptr_t insideBegin = (begin + page - 1) / page * page;
    const std::uintptr_t insideEnd = end / page * page;
    if (insideEnd > insideBegin) {
        madvise(reinterpret_cast<void*>(insideBegin), insideEnd - insideBegin, MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)bytes;
#endif
}
