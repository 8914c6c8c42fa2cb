// libsndfile's list of simple formats seen through the linker's --wrap, so
// that a test can make libsndfile report another count.

#include <sndfile.h>

#include "tests/host/test_host.h"

extern "C" {
int __real_sf_command(SNDFILE* handle, int command, void* data, int size);

int __wrap_sf_command(SNDFILE* handle, int command, void* data, int size)
{
    if (command == SFC_GET_SIMPLE_FORMAT_COUNT && test_host::host.simpleFormatCount >= 0) {
        *static_cast<int*>(data) = test_host::host.simpleFormatCount;
        return 0;
    }
    return __real_sf_command(handle, command, data, size);
}
}
