// The main of every GoogleTest program: the tests run with a home of their
// own, so that a program under test that falls back on its user folder
// (~/MmsScheduler) writes there and never into the real home.
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const test_support::TempDir home;
    if (home.Path().empty()) {
        fprintf(stderr, "no temporary home for the tests\n");
        return 1;
    }
    setenv("HOME", home.Path().c_str(), 1);
    unsetenv("MMS_DIR");
    return RUN_ALL_TESTS();
}
