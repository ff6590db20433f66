// What the environment of every test program (testenv.cpp) gives its tests:
// the sanitizer reports of the processes a test starts.
//
// In a sanitizer build, every process that a test program forks or runs
// (and whatever those start in turn) writes its sanitizer reports to a file
// of its own, "report.<pid>" in one directory per test program run, instead
// of to an output that others share or that nobody reads. After each test
// any report found there fails that test and is shown; the test program's
// own reports go to its output as before and fail it by its exit status.
#ifndef TESTS_TESTENV_H_
#define TESTS_TESTENV_H_

#include <string>
#include <vector>

namespace zeltest {

// The directory the reports go to; empty in a build without sanitizers.
const std::string& SanitizerReportDir();

// The report files written since the last look, each with its text; from
// then on they count as seen. A test that plants a report takes it here.
struct SanitizerReport {
    std::string path;
    std::string text;
};
std::vector<SanitizerReport> TakeSanitizerReports();

// Fails the running test for each report written since the last look,
// showing it. Run after every test; a kit may call it earlier to name the
// process whose end it has just waited for.
void ExpectNoSanitizerReports(const std::string& whose = "a process the test started");

}  // namespace zeltest

#endif  // TESTS_TESTENV_H_
