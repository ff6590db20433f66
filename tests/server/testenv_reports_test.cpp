// Tests of the test programs' own watch on sanitizer reports (tests/testenv.h):
// a fault planted in a process that a test forks, or in a program that it
// runs, leaves a report in a file named after that process, which the watch
// finds. (The test takes the planted report, so that the watch does not
// fail it.) Without sanitizers there is nothing to watch and the cases skip.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/testenv.h"

namespace testenv_reports_test {

namespace {

// The report heading the build's sanitizer writes for the planted fault.
#if defined(__SANITIZE_THREAD__)
constexpr const char* kHeading = "WARNING: ThreadSanitizer: data race";
#else
constexpr const char* kHeading = "ERROR: AddressSanitizer: heap-use-after-free";
#endif

int g_shared = 0;

// A fault the build's sanitizer reports: under ThreadSanitizer two threads
// write one word with nothing ordering the writes (the flag between them is
// relaxed, so it orders them in time only); under AddressSanitizer a freed
// block is read, which ends the process.
void PlantFault() {
#if defined(__SANITIZE_THREAD__)
    std::atomic<bool> written{false};
    std::thread writer([&] {
        g_shared = 1;
        written.store(true, std::memory_order_relaxed);
    });
    while (!written.load(std::memory_order_relaxed)) std::this_thread::yield();
    g_shared = 2;
    writer.join();
#else
    auto* block = new int(1);
    delete block;
    g_shared = *static_cast<volatile int*>(block);
#endif
}

// Forks a child that plants the fault, itself or (`run_program`) by running
// this program anew with only the case that plants it; the child's report
// must be found, alone and in its own file.
void ExpectReportOfChild(bool run_program) {
    if (zeltest::SanitizerReportDir().empty()) GTEST_SKIP() << "a build without sanitizers";
    ASSERT_TRUE(zeltest::TakeSanitizerReports().empty());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (run_program) {
            // Its own test output would only confuse this test's.
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl("/proc/self/exe", "server_tests",
                  "--gtest_filter=SanitizerReports.DISABLED_PlantedFault",
                  "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
            _exit(98);
        }
        PlantFault();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    const std::vector<zeltest::SanitizerReport> found = zeltest::TakeSanitizerReports();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, zeltest::SanitizerReportDir() + "/report." + std::to_string(child));
    EXPECT_NE(found[0].text.find(kHeading), std::string::npos) << found[0].text;
    unlink(found[0].path.c_str());
}

TEST(SanitizerReports, OfAForkedChildAreFound) {
    ExpectReportOfChild(false);
}

TEST(SanitizerReports, OfAProgramRunAreFound) {
    ExpectReportOfChild(true);
}

// Run only by the case above, in a program of its own.
TEST(SanitizerReports, DISABLED_PlantedFault) {
    PlantFault();
}

}  // namespace

}  // namespace testenv_reports_test
