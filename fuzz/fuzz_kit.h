// Pieces the fuzz targets share: a private scratch directory for targets
// whose decoder reads files, and the cutting of an input into texts.
#ifndef FUZZ_FUZZ_KIT_H_
#define FUZZ_FUZZ_KIT_H_

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// A directory of this process's own, in /dev/shm where there is one (so
// that writing an input per run costs no disk), made at the first call and
// removed with what it holds when the process ends.
inline const std::string& ZelFuzzScratchDir() {
    static const std::string* dir = [] {
        char shm[] = "/dev/shm/zelfuzzXXXXXX";
        char tmp[] = "/tmp/zelfuzzXXXXXX";
        const char* made = mkdtemp(shm);
        if (made == nullptr) made = mkdtemp(tmp);
        if (made == nullptr) std::abort();
        auto* d = new std::string(made);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(ZelFuzzScratchDir(), ignored);
        });
        return d;
    }();
    return *dir;
}

// The input cut at its first `count` - 1 NUL bytes into `count` texts;
// texts for which no NUL is left are empty, and the last keeps any NUL
// bytes after its start.
inline std::vector<std::string> ZelFuzzSplit(const std::uint8_t* data, std::size_t size,
                                             std::size_t count) {
    std::vector<std::string> parts(count);
    std::size_t part = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\0' && part + 1 < count) {
            ++part;
        } else {
            parts[part] += static_cast<char>(data[i]);
        }
    }
    return parts;
}

#endif  // FUZZ_FUZZ_KIT_H_
