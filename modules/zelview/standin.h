// What the stand-ins for the installation's viewer (zelview) and PDF dump
// program (zelpdump) share: reading a document, the case-insensitive search,
// the marker by which they report success, and the switch through which a
// test makes them misbehave.
//
// ZEL_STANDIN_MODE=keep: the program does its work but leaves the marker,
// as a real program does when it finds nothing. ZEL_STANDIN_MODE=fail: the
// program does nothing and exits with 1. ZEL_STANDIN_RECORD=file: the
// program first appends to the file its arguments, one a line, and the
// permission bits of the marker and of the marker's directory.
#pragma once

#include <sys/stat.h>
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

inline void Record(int argc, char** argv, const char* marker) {
    const char* path = std::getenv("ZEL_STANDIN_RECORD");
    if (path == nullptr) return;
    std::ofstream out(path, std::ios::app);
    for (int i = 0; i < argc; ++i) out << argv[i] << "\n";
    auto mode = [](const std::string& file) {
        struct stat st;
        return stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    };
    const std::string marker_path = marker != nullptr ? marker : "";
    out << "marker-mode " << std::oct << mode(marker_path) << "\n";
    out << "directory-mode " << mode(marker_path.substr(0, marker_path.rfind('/'))) << std::dec
        << "\n";
}

inline int Usage(const char* program, const char* forms) {
    std::cerr << "usage: " << program << " " << forms << "\n";
    return 2;
}

}  // namespace standin
