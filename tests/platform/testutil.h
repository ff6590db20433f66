// Helpers shared by the platform tests: scratch directories that test
// processes running side by side never share, and setting or clearing an
// environment variable in one step (a case table can then say "unset" with
// a null value).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace zeltest {

// Sets `name` to `value`, or removes it from the environment when `value`
// is null.
inline void PutEnv(const char* name, const char* value) {
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

// Makes a new, empty directory (mode 0700) under the test scratch area,
// $ZEL_TEST_TMP or /tmp when that is unset, named `prefix` and a unique
// suffix, and returns its path. A failure is reported to the running test
// and gives the empty text.
inline std::string MakeScratchDir(const std::string& prefix) {
    const char* base = std::getenv("ZEL_TEST_TMP");
    std::string root = base != nullptr && *base != '\0' ? base : "/tmp";
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    std::string dir = root + "/" + prefix + ".XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a scratch directory " << dir;
        return "";
    }
    return dir;
}

}  // namespace zeltest
