// Linked into every test program. Before any test runs, console lines of
// the system log are pointed at a file in the build tree, so that tests
// never write to the machine's console. A run in which every case was
// skipped and none failed ends with status 77, which ctest reports as
// skipped: each ctest test runs a whole suite, and a suite that only
// skipped has shown nothing. And in a sanitizer build the processes a test
// starts write their reports to files of their own, which fail the test
// (see testenv.h).
#include "tests/testenv.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZEL_TEST_SANITIZERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZEL_TEST_SANITIZERS 1
#endif
#endif
#ifdef ZEL_TEST_SANITIZERS
#include <sanitizer/common_interface_defs.h>
#endif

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

// --- Sanitizer reports of the processes the tests start ----------------------

// Where they go, which of them have been looked at, and which process made
// the directory (and removes it at its end when nothing was written there).
// Never destroyed: forked children end through the exit handlers too.
struct Reports {
    std::string dir;
    std::string prefix;  // a report's path is "<prefix>.<pid>"
    pid_t maker = 0;
    std::map<std::string, std::size_t> seen;  // each file looked at, and how much of it
};

Reports& TheReports() {
    static auto* reports = new Reports;
    return *reports;
}

#ifdef ZEL_TEST_SANITIZERS
// Names the directory to the processes this one runs: each sanitizer's
// options get its log path (kept after what they already say), and a test
// program run by a test reports to the same directory.
constexpr const char* kReportDirVariable = "ZEL_SANITIZER_REPORTS";

void AddLogPath(const std::string& prefix) {
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* old = std::getenv(name);
        const std::string before = old != nullptr && *old != '\0' ? std::string(old) + ":" : "";
        setenv(name, (before + "log_path=" + prefix).c_str(), 1);
    }
}

const bool kReportsSet = [] {
    Reports& r = TheReports();
    if (const char* given = std::getenv(kReportDirVariable); given != nullptr && *given != '\0') {
        r.dir = given;
    } else {
        const char* tmp = std::getenv("ZEL_TEST_TMP");
        std::string dir =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/sanitizer.XXXXXX";
        if (mkdtemp(dir.data()) == nullptr) {
            std::perror(dir.c_str());
            return false;
        }
        r.dir = dir;
        r.maker = getpid();
        setenv(kReportDirVariable, r.dir.c_str(), 1);
    }
    r.prefix = r.dir + "/report";
    AddLogPath(r.prefix);
    // A forked child has this process's runtime, which reports to the
    // test's output: the child reports to a file of its own instead, so
    // that its report is neither lost nor mixed into another's.
    pthread_atfork(nullptr, nullptr,
                   [] { __sanitizer_set_report_path(TheReports().prefix.c_str()); });
    return true;
}();

// The directory goes when the process that made it ends with nothing in it.
struct RemoveEmptyReportDir {
    ~RemoveEmptyReportDir() {
        const Reports& r = TheReports();
        if (r.maker == getpid()) rmdir(r.dir.c_str());
    }
} g_remove_empty_report_dir;
#endif

// The text of a report file from `from` on. A sanitizer writes a report in
// pieces and ends it with its summary line, so a report found while it is
// being written is read once its summary is there (a process that died
// half-way is given a few seconds). A forked child of a process that
// reported only counts its parent's reports at its end, on one line.
std::string ReadReport(const std::string& path, std::size_t from) {
    using namespace std::chrono_literals;
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        std::string text;
        if (FILE* f = std::fopen(path.c_str(), "r")) {
            char buffer[4096];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
            std::fclose(f);
        }
        text.erase(0, std::min(from, text.size()));
        if (text.find("SUMMARY:") != std::string::npos ||
            text.find("Sanitizer: reported") != std::string::npos ||
            std::chrono::steady_clock::now() > give_up)
            return text;
        std::this_thread::sleep_for(20ms);
    }
}

// After each test, and once more after the last for processes that
// outlived theirs.
class ReportCheck : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        // The test is still the running one here, so a failure is its own.
        zeltest::ExpectNoSanitizerReports();
    }
};

class LateReportCheck : public ::testing::Environment {
    void TearDown() override {
        zeltest::ExpectNoSanitizerReports("a process that outlived its test");
    }
};

const bool kReportCheckSet = [] {
    if (TheReports().dir.empty()) return false;
    ::testing::UnitTest::GetInstance()->listeners().Append(new ReportCheck);
    ::testing::AddGlobalTestEnvironment(new LateReportCheck);
    return true;
}();

}  // namespace

namespace zeltest {

const std::string& SanitizerReportDir() {
    return TheReports().dir;
}

std::vector<SanitizerReport> TakeSanitizerReports() {
    Reports& r = TheReports();
    std::vector<SanitizerReport> found;
    if (r.dir.empty()) return found;
    DIR* d = opendir(r.dir.c_str());
    if (d == nullptr) return found;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind("report.", 0) != 0) continue;
        const std::string path = r.dir + "/" + name;
        // A file looked at before counts again when it has grown.
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) continue;
        const auto [at, first_look] = r.seen.try_emplace(path, 0);
        if (!first_look && static_cast<std::size_t>(st.st_size) <= at->second) continue;
        std::string text = ReadReport(path, at->second);
        at->second += text.size();
        found.push_back({path, std::move(text)});
    }
    closedir(d);
    return found;
}

void ExpectNoSanitizerReports(const std::string& whose) {
    constexpr std::size_t kShown = 20000;
    for (const SanitizerReport& report : TakeSanitizerReports()) {
        ADD_FAILURE() << whose << " wrote a sanitizer report (" << report.path << "):\n"
                      << report.text.substr(0, kShown)
                      << (report.text.size() > kShown ? "\n[...]" : "");
    }
}

}  // namespace zeltest
