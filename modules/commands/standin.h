// What the stand-ins for the installation's outside commands share: reading
// a document, the case-insensitive search, the marker by which the search
// programs report success, the private files the spool and log commands
// write, and the switch through which a test makes them misbehave.
//
// ZEL_STANDIN_MODE=keep: the program does its work but leaves the marker,
// as a real program does when it finds nothing. ZEL_STANDIN_MODE=fail: the
// program does nothing and exits with 1. ZEL_STANDIN_RECORD=file: the
// program first appends to the file its arguments, one a line, and the
// permission bits of the marker and of the marker's directory.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// One line of a log: the words joined by tabs. A backslash, tab, newline or
// carriage return inside a word is written as \\, \t, \n or \r, so every run
// stays one line whose fields split at tabs.
inline std::string LogLine(const std::vector<std::string>& words) {
    std::string line;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) line += '\t';
        for (char c : words[i]) {
            switch (c) {
                case '\\':
                    line += "\\\\";
                    break;
                case '\t':
                    line += "\\t";
                    break;
                case '\n':
                    line += "\\n";
                    break;
                case '\r':
                    line += "\\r";
                    break;
                default:
                    line += c;
            }
        }
    }
    return line + '\n';
}

inline bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Appends to a file only its owner may read, created 0600 when missing. The
// text goes in one write, so lines of runs at the same time do not mix.
inline bool AppendPrivate(const std::string& path, std::string_view text) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const bool ok = WriteAll(fd, text);
    return close(fd) == 0 && ok;
}

// Copies a file to a new file (0600) that must not exist yet; a copy that
// fails half-way is removed.
inline bool CopyPrivate(const std::string& from, const std::string& to) {
    const auto bytes = ReadFile(from.c_str());
    if (!bytes) return false;
    const int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const bool ok = WriteAll(fd, *bytes);
    if (close(fd) != 0 || !ok) {
        unlink(to.c_str());
        return false;
    }
    return true;
}

// Moves a file to a name that must not exist yet: a hard link and the old
// name removed, or a copy across file systems.
inline bool MoveTo(const std::string& from, const std::string& to) {
    if (link(from.c_str(), to.c_str()) == 0) return unlink(from.c_str()) == 0;
    if (errno != EXDEV && errno != EPERM) return false;
    return CopyPrivate(from, to) && unlink(from.c_str()) == 0;
}

inline bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace standin
