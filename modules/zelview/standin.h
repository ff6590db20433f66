// What the stand-ins for the installation's viewer (zelview) and PDF dump
// program (zelpdump) share: reading a document, the case-insensitive search,
// the marker by which they report success, and the switch through which a
// test makes them misbehave.
//
// ZEL_STANDIN_MODE=keep: the program does its work but leaves the marker,
// as a real program does when it finds nothing. ZEL_STANDIN_MODE=fail: the
// program does nothing and exits with 1.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

namespace standin {

inline std::optional<std::string> ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// The text occurs in the bytes, letters compared without regard to case.
inline bool Contains(const std::string& bytes, const std::string& text) {
    auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    };
    return !text.empty() &&
           std::search(bytes.begin(), bytes.end(), text.begin(), text.end(), same) != bytes.end();
}

inline bool Mode(const char* mode) {
    const char* set = std::getenv("ZEL_STANDIN_MODE");
    return set != nullptr && std::strcmp(set, mode) == 0;
}

// Success is told by removing the marker; 0, or 1 when it cannot be removed.
inline int Succeed(const char* marker) {
    if (Mode("keep")) return 0;
    return unlink(marker) == 0 ? 0 : 1;
}

inline int Usage(const char* program, const char* forms) {
    std::cerr << "usage: " << program << " " << forms << "\n";
    return 2;
}

}  // namespace standin
