// The process's writeback thread (orvex_writeback.h): a queue of file paths
// under one lock, and a thread that takes them off and starts the writing
// out of each file's dirty pages without waiting for it to end.
#include "modules/zelorvex/orvex_writeback.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvex {
namespace {

struct Writeback {
    std::mutex mu;
    std::condition_variable asked;
    std::vector<std::string> waiting;
    bool running = false;
    uint64_t done = 0;
    // The parent's queue, left as the fork found it (its lock may be held
    // by a thread the child does not have) but still reachable.
    Writeback* inherited = nullptr;
};

// Never destroyed: the detached thread may still wait on it while the
// process ends.
Writeback* g_writeback = new Writeback;
__attribute__((constructor)) void RenewWritebackInChildren() {
    pthread_atfork(nullptr, nullptr, [] {
        auto* fresh = new Writeback;
        fresh->inherited = g_writeback;
        g_writeback = fresh;
    });
}

// Starts writing out the file's dirty pages. Where the system cannot start
// a writeback without waiting, the file is synced: later, but the same
// pages leave the cache before the checkpoint needs them to.
void WriteOut(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;  // gone meanwhile: nothing to write
#if defined(__linux__)
    if (::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) (void)::fdatasync(fd);
#else
    (void)::fdatasync(fd);
#endif
    ::close(fd);
}

void Run(Writeback* w) {
    std::unique_lock<std::mutex> hold(w->mu);
    for (;;) {
        w->asked.wait(hold, [w] { return !w->waiting.empty(); });
        std::vector<std::string> paths;
        paths.swap(w->waiting);
        hold.unlock();
        for (const std::string& path : paths) WriteOut(path);
        hold.lock();
        w->done += paths.size();
    }
}

}  // namespace

void StartWriteback(const char* path) {
    if (path == nullptr || *path == '\0') return;
    Writeback* w = g_writeback;
    {
        std::lock_guard<std::mutex> hold(w->mu);
        if (std::find(w->waiting.begin(), w->waiting.end(), path) != w->waiting.end()) return;
        if (!w->running) {
            try {
                std::thread(Run, w).detach();
            } catch (...) {
                return;  // no thread: the checkpoint writes the log out itself
            }
            w->running = true;
        }
        try {
            w->waiting.emplace_back(path);
        } catch (...) {
            return;
        }
    }
    w->asked.notify_one();
}

uint64_t WritebacksDone() {
    Writeback* w = g_writeback;
    std::lock_guard<std::mutex> hold(w->mu);
    return w->done;
}

}  // namespace orvex
