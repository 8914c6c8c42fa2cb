// The kernel's file copy, seen through the linker's --wrap: a test can make
// it unsupported, as it is on some file systems and older kernels, so that
// sfsetstring copies through a buffer of its own.

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "tests/host/test_host.h"

extern "C" {
ssize_t __real_copy_file_range(int from, loff_t* fromOffset, int to, loff_t* toOffset, size_t length, unsigned flags);

ssize_t __wrap_copy_file_range(int from, loff_t* fromOffset, int to, loff_t* toOffset, size_t length, unsigned flags)
{
    if (test_host::should_fail("copy_file_range")) {
        errno = ENOSYS;
        return -1;
    }
    return __real_copy_file_range(from, fromOffset, to, toOffset, length, flags);
}
}
