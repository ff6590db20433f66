// Helpers shared by the platform tests: scratch directories that test
// processes running side by side never share, setting or clearing an
// environment variable in one step (a case table can then say "unset" with
// a null value), and seeded sample data for the codec tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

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

// `n` bytes of noise from `seed`: what no codec can shrink.
inline std::vector<unsigned char> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<unsigned char> b(n);
    for (auto& x : b) x = static_cast<unsigned char>(gen());
    return b;
}

// `n` bytes of text with the repetition of a print stream: lines of words
// and numbers, the same for the same `seed`.
inline std::vector<unsigned char> TextBytes(size_t n, uint32_t seed) {
    static const char* const kWords[] = {"ACCOUNT", "BALANCE", "STATEMENT", "TOTAL", "DUE",
                                         "CREDIT",  "DEBIT",   "PAGE",      "  ",    "INVOICE"};
    std::mt19937 gen(seed);
    std::string s;
    while (s.size() < n) {
        s += kWords[gen() % 10];
        s += ' ';
        s += std::to_string(gen() % 100000);
        s += (gen() % 6 == 0) ? "\n" : "   ";
    }
    s.resize(n);
    return std::vector<unsigned char>(s.begin(), s.end());
}

}  // namespace zeltest
