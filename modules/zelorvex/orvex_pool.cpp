// The pool of engine connections: idle connections per database file, the
// file check at each connect, and what happens to the pool at fork and at
// the end of the process.
#include "modules/zelorvex/orvex_pool.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace orvex {
namespace {

// Idle connections kept per database file; more are closed. The bound is
// above the number of connections a busy server has in use at once: with
// a bound below it (16), a burst of more connections closed the surplus
// engine connections at their ends, and the next burst opened them again
// and parsed the schema anew. An idle engine connection keeps its parsed
// schema, its kept statements and the pages it read, and two open files
// (the database and its log).
constexpr size_t kIdlePerFile = 64;

using Idle = std::vector<std::unique_ptr<PooledConnection>>;

struct Pool {
    std::mutex mu;
    std::map<std::string, Idle> idle;  // by file path
    bool ending = false;               // the process ends: connections given back are closed
    Idle foreign;                      // given back here but opened by a parent: never closed
    Pool* inherited = nullptr;         // the parent's, left as it was
};

pid_t g_pid = getpid();
Pool* g_pool = new Pool;

// Closes every idle connection; the caller holds the pool's lock.
void CloseIdle() {
    for (auto& [path, list] : g_pool->idle) list.clear();
    g_pool->idle.clear();
}

// Before a fork the idle connections are closed, and none is given back
// until the fork is done: SQLite keeps per-process records of the locks on
// each open file, which a child would inherit without the locks they
// describe. The child then starts with an empty pool of its own and leaves
// its parent's (and the connections in use there) alone. The forking thread
// holds the pool's lock on both sides of the fork and lets go of it on both:
// a lock the child kept would stay held by its thread for good, and every
// lock it took later would seem to be taken under it.
__attribute__((constructor)) void WatchForks() {
    pthread_atfork(
        [] {
            g_pool->mu.lock();
            CloseIdle();
        },
        [] { g_pool->mu.unlock(); },
        [] {
            g_pool->mu.unlock();
            g_pid = getpid();
            g_pool = new Pool{{}, {}, false, {}, g_pool};
        });
}

// At the end of the process idle connections close cleanly, so that the
// last one checkpoints the log into the database file.
__attribute__((destructor)) void CloseIdleAtExit() {
    std::lock_guard<std::mutex> hold(g_pool->mu);
    g_pool->ending = true;
    CloseIdle();
}

std::unique_ptr<PooledConnection> Open(const std::string& path, DbError* err) {
    auto c = std::make_unique<PooledConnection>();
    c->be = OpenSqlite(path, false, err);
    if (!c->be) return nullptr;
    struct stat st {};
    // The file identity recorded must be that of the file opened.
    if (stat(path.c_str(), &st) != 0 || c->be->FileMoved()) {
        *err = DbError{"08001", -1031, "database " + path + " was removed or replaced"};
        c->be->Forsake();
        return nullptr;
    }
    c->path = path;
    c->dev = st.st_dev;
    c->ino = st.st_ino;
    c->pid = g_pid;
    return c;
}

}  // namespace

pid_t CurrentPid() {
    return g_pid;
}

std::unique_ptr<PooledConnection> TakeConnection(const std::string& path, DbError* err) {
    struct stat st {};
    const bool exists = stat(path.c_str(), &st) == 0;
    std::unique_ptr<PooledConnection> lent;
    Idle stale;
    {
        std::lock_guard<std::mutex> hold(g_pool->mu);
        auto it = g_pool->idle.find(path);
        if (it != g_pool->idle.end()) {
            Idle& list = it->second;
            for (auto& c : list) {
                if (!exists || c->dev != st.st_dev || c->ino != st.st_ino)
                    stale.push_back(std::move(c));
            }
            std::erase(list, nullptr);
            if (!list.empty()) {
                lent = std::move(list.back());
                list.pop_back();
            }
        }
    }
    for (auto& c : stale) c->be->Forsake();
    stale.clear();
    return lent ? std::move(lent) : Open(path, err);
}

void GiveBackConnection(std::unique_ptr<PooledConnection> c) {
    if (!c) return;
    // One opened by a parent process, which may still use it, is kept and
    // never closed here.
    const bool foreign = c->pid != g_pid;
    if (!foreign && !(c->reusable && c->be->ResetForReuse())) return;
    std::lock_guard<std::mutex> hold(g_pool->mu);
    if (foreign) {
        g_pool->foreign.push_back(std::move(c));
        return;
    }
    Idle& list = g_pool->idle[c->path];
    if (!g_pool->ending && list.size() < kIdlePerFile) list.push_back(std::move(c));
    // Otherwise `c` closes on return, after the lock is released.
}

}  // namespace orvex
