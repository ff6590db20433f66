// The catalogue generation and the write generation of a server run, in
// memory shared by the run's processes (see zelsrvr_catgen.h).

#include "server/zelsrvr_catgen.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <new>
#include <string>

#include "wire/zelcs_results.h"

namespace {

struct Numbers {
    std::atomic<std::uint64_t> catalog{1};
    std::atomic<std::uint64_t> writes{1};
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

// The process's own numbers, until (and unless) the shared ones are mapped.
Numbers g_local;
std::atomic<Numbers*> g_numbers{&g_local};

std::atomic<std::int64_t (*)()> g_clock{nullptr};

// What a look at one file of the watched database found.
struct FileLook {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const FileLook&) const = default;
};

std::int64_t Nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

FileLook Look(const std::string& path) {
    FileLook look;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return look;
    look.exists = true;
    look.dev = st.st_dev;
    look.ino = st.st_ino;
    look.size = st.st_size;
    look.mtime_ns = Nanoseconds(st.st_mtim);
    return look;
}

// The watch of the process's database: what the last look found and when
// (KovSERVP_KeepClock), and since when the files have been seen as they are
// now and settled; -1 while that is not known.
struct Watch {
    std::mutex mu;
    std::string path;  // empty: nothing is watched
    FileLook db, wal;
    std::int64_t looked_at = 0;
    std::int64_t quiet_since = -1;
};

// The process's watch. A forked child starts with a fresh one, which
// watches nothing until the child's first connect names the file: at the
// fork another thread may have held the parent's lock, half-way through a
// change. (Holding the lock across the fork instead would take it in the
// fork's order of handlers, while those who look take it under a lock of
// their own that another fork handler takes: two orders, which a check of
// lock order rightly reports.) The parent's watch is left as it was.
std::atomic<Watch*> g_watch{nullptr};

Watch& TheWatch() {
    static const bool made = [] {
        g_watch.store(new Watch);
        pthread_atfork(nullptr, nullptr, [] { g_watch.store(new Watch); });
        return true;
    }();
    (void)made;
    return *g_watch.load();
}

// Whether a file last changed at `look` has a stamp that any later change
// moves (see kKovSERVPSettledMs).
bool Settled(const FileLook& look, std::int64_t now_ns) {
    if (!look.exists) return true;
    const bool fine = look.mtime_ns % 1000000000 != 0;
    return now_ns - look.mtime_ns >= (fine ? kKovSERVPSettledFineMs : kKovSERVPSettledMs) * 1000000;
}

// Whether the watched database has not changed since a look made at or
// before `read_at`. Looks at its files again unless a look less than a
// second ago found them quiet: a change made since is younger than a
// second, and a kept answer may stand for that long after any change.
bool QuietSince(std::int64_t read_at) {
    Watch& w = TheWatch();
    std::lock_guard<std::mutex> hold(w.mu);
    if (w.path.empty()) return false;
    const std::int64_t now = KovSERVP_KeepClock();
    const std::int64_t since_look = now - w.looked_at;
    if (w.quiet_since >= 0 && since_look >= 0 && since_look <= kKovSERVPKeepLimitMs)
        return read_at >= w.quiet_since;
    w.looked_at = now;
    const FileLook db = Look(w.path);
    const FileLook wal = Look(w.path + "-wal");
    if (!db.exists) {
        w.quiet_since = -1;
        return false;
    }
    if (db != w.db || wal != w.wal || w.quiet_since < 0) {
        timespec real{};
        clock_gettime(CLOCK_REALTIME, &real);
        w.db = db;
        w.wal = wal;
        w.quiet_since =
            Settled(db, Nanoseconds(real)) && Settled(wal, Nanoseconds(real)) ? now : -1;
    }
    return w.quiet_since >= 0 && read_at >= w.quiet_since;
}

}  // namespace

int KovSERVP_CatalogGenerationInit() {
    if (g_numbers.load() != &g_local) return 0;
    void* page =
        mmap(nullptr, sizeof(Numbers), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return kKovCSNoMemory;
    auto* shared = new (page) Numbers;
    shared->catalog.store(g_local.catalog.load());
    shared->writes.store(g_local.writes.load());
    g_numbers.store(shared);
    return 0;
}

std::uint64_t KovSERVP_CatalogGeneration() {
    return g_numbers.load()->catalog.load();
}

void KovSERVP_CatalogChanged() {
    g_numbers.load()->catalog.fetch_add(1);
}

std::uint64_t KovSERVP_WriteGeneration() {
    return g_numbers.load()->writes.load();
}

void KovSERVP_Written() {
    g_numbers.load()->writes.fetch_add(1);
}

std::int64_t KovSERVP_KeepClock() {
    if (std::int64_t(*clock)() = g_clock.load(std::memory_order_relaxed)) return clock();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool KovSERVP_KeptFresh(std::int64_t read_at) {
    const std::int64_t age = KovSERVP_KeepClock() - read_at;
    if (age < 0 || age > kKovSERVPQuietKeepLimitMs) return false;
    return age <= kKovSERVPKeepLimitMs || QuietSince(read_at);
}

void KovSERVP_WatchDatabase(const char* path) {
    Watch& w = TheWatch();
    std::lock_guard<std::mutex> hold(w.mu);
    if (path == nullptr) path = "";
    if (w.path == path) return;
    w.path = path;
    w.db = w.wal = FileLook{};
    w.quiet_since = -1;
}

void KovSERVP_SetKeepClock(std::int64_t (*clock)()) {
    g_clock.store(clock);
}
