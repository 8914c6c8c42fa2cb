// sfread(path): a whole sound file as a frames-by-channels matrix, with its
// sample rate and format name when asked for.
//
// The matrix is output 1 itself: it is allocated in the host at the file's
// announced size and the blocks that libsndfile delivers are de-interleaved
// straight into it, so the samples are copied once and the matrix exists once.

#include <sndfile.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "formats/format_names.h"
#include "gateway/command_table.h"
#include "gateway/host_text.h"
#include "gateway/owned.h"
#include "sound/block_frames.h"
#include "sound/open_for_reading.h"

extern "C" {
#include "charEncoding.h"
}

namespace {

// Asks the kernel for huge pages on the whole pages inside [data, data + bytes),
// before anything is written there. A hint only: its result does not matter.
void advise_huge_pages(double* data, std::size_t bytes)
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

// Reads the samples into the column-major matrix of rowCount rows and
// `channels` columns, block by block, and returns the number of frames stored.
sf_count_t read_samples(SNDFILE* handle, double* block, double* matrix, int rowCount, int channels)
{
    const std::size_t rows = static_cast<std::size_t>(rowCount);
    sf_count_t stored = 0;
    int blockCount = 0;
    do {
        const sf_count_t delivered = sf_readf_double(handle, block, BLOCK_FRAMES);
        // A result outside 0..BLOCK_FRAMES breaks libsndfile's contract; it
        // ends the reading rather than moving data that was never delivered.
        blockCount = delivered > 0 && delivered <= BLOCK_FRAMES ? static_cast<int>(delivered) : 0;
        if (stored + blockCount > rowCount) {
            blockCount = static_cast<int>(rowCount - stored);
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

extern "C" int sci_sfread(char* commandName, int /*nameLength*/)
{
    if (!checkOutputArgument(pvApiCtx, 1, 3)) {
        return 0;
    }
    if (!checkInputArgument(pvApiCtx, 1, 1)) {
        return 0;
    }

    int* address = nullptr;
    SciErr record = getVarAddressFromPosition(pvApiCtx, 1, &address);
    if (record.iErr) {
        printError(&record, 0);
        return 0;
    }
    if (!isStringType(pvApiCtx, address)) {
        Scierror(999, gettext("%s: Wrong type for input argument #%d: A string expected.\n"), commandName, 1);
        return 0;
    }
    if (!isScalar(pvApiCtx, address)) {
        Scierror(999, gettext("%s: Wrong size for input argument #%d: A string expected.\n"), commandName, 1);
        return 0;
    }

    wchar_t* hostPath = nullptr;
    const int fetched = getAllocatedSingleWideString(pvApiCtx, address, &hostPath);
    HostWideText pathString(hostPath);
    if (fetched != 0 || !pathString) {
        Scierror(999, gettext("%s: No more memory.\n"), commandName);
        return 0;
    }
    // libsndfile has no wide-character open here: the file system takes the
    // name as UTF-8 bytes, passed on unchanged.
    HeapText fileName(wide_string_to_UTF8(pathString.get()));
    if (!fileName) {
        Scierror(999, gettext("%s: No more memory.\n"), commandName);
        return 0;
    }

    SF_INFO info;
    OpenReason reason;
    SoundFile file(open_for_reading(fileName.get(), &info, &reason));
    if (!file) {
        Scierror(999, gettext("%s: couldn't open file %s : %s"), commandName, fileName.get(), reason.text);
        return 0;
    }

    // The host's matrix has 32-bit signed dimensions. libsndfile announces
    // SF_COUNT_MAX frames for a file whose length it cannot tell.
    if (info.frames < 0 || info.frames == SF_COUNT_MAX) {
        file.reset();
        Scierror(999, gettext("%s: Can not read file %s: its length is unknown.\n"), commandName, fileName.get());
        return 0;
    }
    if (info.frames > INT_MAX) {
        file.reset();
        Scierror(999, gettext("%s: Can not read file %s: it has %lld frames, more than the %d rows of a matrix.\n"),
                 commandName, fileName.get(), static_cast<long long>(info.frames), INT_MAX);
        return 0;
    }
    const int rowCount = static_cast<int>(info.frames);
    const int channels = info.channels;
    sf_command(file.get(), SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);

    const std::size_t channelCount = channels > 0 ? static_cast<std::size_t>(channels) : 0;
    HeapBlock<double> block(static_cast<double*>(std::malloc(BLOCK_FRAMES * channelCount * sizeof(double))));
    if (!block && channelCount != 0) {
        file.reset();
        Scierror(999, gettext("%s: No more memory.\n"), commandName);
        return 0;
    }

    // Output 1, in the host. Its element count is a 32-bit signed int there.
    const int inputCount = *getNbInputArgument(pvApiCtx);
    double* matrix = nullptr;
    bool allocated = false;
    if (channelCount == 0 || static_cast<std::size_t>(rowCount) <= static_cast<std::size_t>(INT_MAX) / channelCount) {
        record = allocMatrixOfDouble(pvApiCtx, inputCount + 1, rowCount, channels, &matrix);
        allocated = record.iErr == 0 && (matrix != nullptr || static_cast<std::size_t>(rowCount) * channelCount == 0);
    }
    if (!allocated) {
        block.reset();
        file.reset();
        Scierror(999, gettext("%s: No more memory.\n"), commandName);
        return 0;
    }
    const std::size_t elementCount = static_cast<std::size_t>(rowCount) * channelCount;
    advise_huge_pages(matrix, elementCount * sizeof(double));

    const sf_count_t stored = read_samples(file.get(), block.get(), matrix, rowCount, channels);
    // A file that delivers fewer frames than it announces leaves zeros below.
    if (stored < rowCount) {
        const std::size_t rows = static_cast<std::size_t>(rowCount);
        const std::size_t first = static_cast<std::size_t>(stored);
        for (std::size_t c = 0; c < channelCount; ++c) {
            std::memset(matrix + c * rows + first, 0, (rows - first) * sizeof(double));
        }
    }

    // Everything the reading needed goes before the outputs are made.
    block.reset();
    file.reset();
    fileName.reset();
    pathString.reset();

    *assignOutputVariable(pvApiCtx, 1) = inputCount + 1;

    const int outputCount = *getNbOutputArgument(pvApiCtx);
    if (outputCount > 1) {
        const double rate = static_cast<double>(info.samplerate);
        record = createMatrixOfDouble(pvApiCtx, inputCount + 2, 1, 1, &rate);
        if (record.iErr) {
            Scierror(999, gettext("%s: No more memory.\n"), commandName);
            return 0;
        }
        *assignOutputVariable(pvApiCtx, 2) = inputCount + 2;
    }
    if (outputCount > 2) {
        HeapText name(format_code_to_name(info.format));
        if (!name) {
            Scierror(999, gettext("%s: No more memory.\n"), commandName);
            return 0;
        }
        const char* names[] = { name.get() };
        record = createMatrixOfString(pvApiCtx, inputCount + 3, 1, 1, names);
        name.reset();
        if (record.iErr) {
            Scierror(999, gettext("%s: No more memory.\n"), commandName);
            return 0;
        }
        *assignOutputVariable(pvApiCtx, 3) = inputCount + 3;
    }

    returnArguments(pvApiCtx);
    return 0;
}
