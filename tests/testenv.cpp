// Linked into every test program. Before any test runs, console lines of
// the system log are pointed at a file in the build tree, so that tests
// never write to the machine's console. And a run in which every case was
// skipped and none failed ends with status 77, which ctest reports as
// skipped: each ctest test runs a whole suite, and a suite that only
// skipped has shown nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const bool kConsoleSet = [] {
    if (std::getenv("ZEL_CONSOLE") == nullptr) {
        const char* tmp = std::getenv("ZEL_TEST_TMP");
        const std::string dir = tmp != nullptr ? tmp : ZEL_BUILD_TREE "/testtmp";
        setenv("ZEL_CONSOLE", (dir + "/console").c_str(), 0);
    }
    return true;
}();

constexpr int kAllSkipped = 77;

class SkipStatus : public ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest& run) override {
        if (run.Passed() && run.successful_test_count() == 0 && run.skipped_test_count() > 0) {
            // Listeners hear the end of the run last-added first, so the
            // framework's summary is not printed after this line. exit, not
            // _exit: the leak check and the other exit handlers still run.
            std::printf("All %d cases were skipped.\n", run.skipped_test_count());
            std::fflush(stdout);
            std::exit(kAllSkipped);
        }
    }
};

const bool kSkipStatusSet = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipStatus);
    return true;
}();

}  // namespace
