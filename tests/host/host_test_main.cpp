#include <clocale>

#include <gtest/gtest.h>

#include "tests/host/ownership_check.h"

int main(int argc, char** argv)
{
    // Host texts are UTF-8, as in Scilab.
    std::setlocale(LC_ALL, "C.UTF-8");
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(test_host::new_ownership_listener());
    return RUN_ALL_TESTS();
}
