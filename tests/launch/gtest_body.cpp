// The entry of a GoogleTest program that the launcher starts.
#include <gtest/gtest.h>

extern "C" int body_main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
