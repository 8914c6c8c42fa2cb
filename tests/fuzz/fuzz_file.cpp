/*
 * Keeps one in-memory file for the whole process and overwrites its contents for each input, so
 * the returned name stays the same while the bytes behind it change.
 */
#include "tests/fuzz/fuzz_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace fuzz_file {

const std::string& holding(const std::uint8_t* data, std::size_t size)
{
    static const int descriptor = memfd_create("fuzz-input", MFD_CLOEXEC);
    static const std::string name = "/proc/self/fd/" + std::to_string(descriptor);
    // Cutting the file to zero first drops the tail of a longer previous input, and a short write
    // counts as a failure.
    if (descriptor < 0 || ftruncate(descriptor, 0) != 0 ||
        (size != 0 && pwrite(descriptor, data, size, 0) != static_cast<ssize_t>(size))) {
        std::perror("fuzz input file");
        std::abort();
    }
    return name;
}

}  // namespace fuzz_file
