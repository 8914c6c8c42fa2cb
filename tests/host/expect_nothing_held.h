#pragma once
// After a call: none of the command's heap blocks held, every libsndfile
// handle closed, every host text given back.

#include <gtest/gtest.h>

#include "tests/host/test_host.h"

inline void expect_nothing_held()
{
    EXPECT_EQ(test_host::host.heapBlocksHeld, 0);
    EXPECT_EQ(test_host::host.sndfileHandlesOpen, 0);
    EXPECT_EQ(test_host::host.hostTextsGivenBack, test_host::host.hostTextsHandedOut);
}
