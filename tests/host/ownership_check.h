#pragma once
// Fails every test-host test in which a command call left something held.

#include <gtest/gtest.h>

namespace test_host {

// Owned by gtest once appended to its listeners.
testing::TestEventListener* new_ownership_listener();

}  // namespace test_host
