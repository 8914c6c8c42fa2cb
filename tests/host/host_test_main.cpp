#include <clocale>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Host texts are UTF-8, as in Scilab.
    std::setlocale(LC_ALL, "C.UTF-8");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
