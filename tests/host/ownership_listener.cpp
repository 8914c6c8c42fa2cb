// Turns what command calls left held into failures of the test that made them.

#include "tests/host/ownership_check.h"

#include <string>

#include "tests/host/test_host.h"

namespace test_host {

namespace {

class OwnershipListener : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { take_what_calls_left_held(); }

    void OnTestEnd(const testing::TestInfo&) override
    {
        for (const std::string& finding : take_what_calls_left_held()) {
            ADD_FAILURE() << finding;
        }
    }
};

}  // namespace

testing::TestEventListener* new_ownership_listener()
{
    return new OwnershipListener;
}

}  // namespace test_host
