// Helpers shared by the tests: scratch directories that test processes
// running side by side never share, setting or clearing an environment
// variable in one step (a case table can then say "unset" with a null
// value), seeded sample data for the codec tests, and what /proc tells of
// a process (a file's text, its children, whether it has ended, its counts
// of threads, descriptors and children), and children treated as the server
// treats them.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <thread>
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

// The file's text; empty when it cannot be read. A /proc file whose
// process ends while it is read may come back cut short.
inline std::string ReadFile(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
    return out;
}

// The children of `pid` (those of its main thread), as /proc lists them.
inline std::vector<pid_t> Children(pid_t pid) {
    std::vector<pid_t> out;
    const std::string kids =
        ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::size_t at = 0;
    while (at < kids.size()) {
        const std::size_t end = kids.find(' ', at);
        const std::string word = kids.substr(at, end - at);
        if (!word.empty()) out.push_back(static_cast<pid_t>(std::atoi(word.c_str())));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

// Ended: no such process, or a zombie waiting to be reaped. A number of 0
// or below counts as ended too: a signal to it would reach a whole group
// and say nothing of one process.
inline bool Gone(pid_t pid) {
    if (pid <= 0 || kill(pid, 0) != 0) return true;
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t p = stat.rfind(')');
    return p != std::string::npos && p + 2 < stat.size() && stat[p + 2] == 'Z';
}

// The entries of a directory, "." and ".." not counted; -1 when it cannot
// be opened.
inline int CountEntries(const std::string& path) {
    DIR* d = opendir(path.c_str());
    if (d == nullptr) return -1;
    int n = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    return n;
}

// A process's threads, open descriptors and children: what a server
// must be back to once its clients are gone.
struct ProcessCounts {
    int threads;
    int fds;
    int children;
    bool operator==(const ProcessCounts&) const = default;
};

inline ProcessCounts CountsOf(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    return ProcessCounts{CountEntries(base + "/task"), CountEntries(base + "/fd"),
                         static_cast<int>(Children(pid).size())};
}

inline std::string Show(const ProcessCounts& c) {
    return std::to_string(c.threads) + " threads, " + std::to_string(c.fds) + " fds, " +
           std::to_string(c.children) + " children";
}

// What each open descriptor of a process names ("3 -> /tmp/x.pid; ..."),
// for a report of counts that do not match.
inline std::string OpenFiles(pid_t pid) {
    std::error_code ec;
    std::string out;
    for (const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code gone;
        const std::filesystem::path target = std::filesystem::read_symlink(e.path(), gone);
        out += e.path().filename().string() + " -> " + (gone ? "?" : target.string()) + "; ";
    }
    return out;
}

// While it lives, this process treats its children as the server does:
// SIGCHLD ignored (the system reaps ended children at once) and another
// thread reaping with waitpid(-1), as the accept loop does.
class ServerReaping {
  public:
    ServerReaping() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGCHLD, &ignore, &saved_);
        reaper_ = std::thread([this] {
            while (!stop_.load()) {
                waitpid(-1, nullptr, WNOHANG);
                usleep(200);
            }
        });
    }
    ~ServerReaping() {
        stop_.store(true);
        reaper_.join();
        sigaction(SIGCHLD, &saved_, nullptr);
    }
    ServerReaping(const ServerReaping&) = delete;
    ServerReaping& operator=(const ServerReaping&) = delete;

  private:
    struct sigaction saved_ {};
    std::atomic<bool> stop_{false};
    std::thread reaper_;
};

}  // namespace zeltest
