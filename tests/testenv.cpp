// Linked into every test program: before any test runs, console lines of
// the system log are pointed at a file in the build tree, so that tests
// never write to the machine's console.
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

}  // namespace
