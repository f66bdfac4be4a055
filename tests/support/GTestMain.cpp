// The main of the GoogleTest executables: like gtest_main, but a run in which tests were skipped and
// none failed exits 77, so that CTest shows the test as skipped instead of passed.
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (result == 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0)
        return 77;
    return result;
}
