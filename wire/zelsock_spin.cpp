// The wait that looks before it sleeps, where that pays (see
// zelsock_spin.h).

#include "wire/zelsock_spin.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

// A connection or kind whose waits keep missing looks again only after
// 2^6 - 1 = 63 waits have skipped it.
constexpr std::uint32_t kMostMisses = 6;

// How many threads of the process may look at once: half the cores the
// calling thread may run on, so that looking threads (many clients of one
// program, many connections of one server) leave the other half to those
// with work. None on one core: a looking thread on the only core its peer
// may use would keep the peer from running. Asked once per thread.
int MostLooking() {
    thread_local const int most = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) / 2 : 0;
    }();
    return most;
}

// The threads of the process looking now. A child of fork starts with
// none: only the forking thread lives on in it, and it was not looking.
std::atomic<int> g_looking{0};
const int g_reset_in_child =
    pthread_atfork(nullptr, nullptr, [] { g_looking.store(0, std::memory_order_relaxed); });

// --- Whether a core is idle ------------------------------------------------

// The system's answer is read again after this long; in between, waits
// take the last one (reading it costs three calls).
constexpr std::int64_t kIdleKeptNs = 5'000'000;

std::atomic<bool (*)()> g_probe{nullptr};
std::atomic<std::int64_t> g_idle_read_at{-kIdleKeptNs};
std::atomic<bool> g_idle{true};

// Whether fewer threads are runnable than the machine has cores (the
// fourth field of /proc/loadavg counts the runnable ones, this one among
// them). Where that cannot be read, the machine is taken as idle, as
// before the question was asked.
bool SystemHasIdleCore() {
    const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char text[128];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return true;
    text[n] = '\0';
    const char* p = text;
    for (int field = 0; field < 3 && p != nullptr; ++field) {
        p = std::strchr(p, ' ');
        if (p != nullptr) ++p;
    }
    if (p == nullptr) return true;
    static const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return cores <= 0 || std::strtol(p, nullptr, 10) < cores;
}

bool IdleCore() {
    if (bool (*probe)() = g_probe.load(std::memory_order_acquire)) return probe();
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    const std::int64_t now = std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
    if (now - g_idle_read_at.load(std::memory_order_relaxed) < kIdleKeptNs)
        return g_idle.load(std::memory_order_relaxed);
    const bool idle = SystemHasIdleCore();
    g_idle.store(idle, std::memory_order_relaxed);
    g_idle_read_at.store(now, std::memory_order_relaxed);
    return idle;
}

// --- What the waits of one kind found ---------------------------------------

// The waits of one budget: how many are still to skip the looking, and how
// many looks in a row found no bytes.
struct Kind {
    std::atomic<int> budget{0};  // 0: a free slot
    std::atomic<std::uint32_t> skip{0};
    std::atomic<std::uint32_t> misses{0};
};
constexpr int kKinds = 8;
Kind g_kinds[kKinds];

// The kind of `budget_us`, or null when every slot is taken by others.
Kind* KindOf(int budget_us) {
    for (Kind& k : g_kinds) {
        int b = k.budget.load(std::memory_order_relaxed);
        if (b == budget_us) return &k;
        if (b == 0 && k.budget.compare_exchange_strong(b, budget_us)) return &k;
        if (b == budget_us) return &k;
    }
    return nullptr;
}

// Takes one skip of the kind's run, if it has one.
bool KindSkips(Kind* k) {
    if (k == nullptr) return false;
    std::uint32_t left = k->skip.load(std::memory_order_relaxed);
    while (left > 0 && !k->skip.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0;
}

void KindMissed(Kind* k) {
    if (k == nullptr) return;
    std::uint32_t m = k->misses.load(std::memory_order_relaxed);
    if (m < kMostMisses) ++m;
    k->misses.store(m, std::memory_order_relaxed);
    k->skip.store((1u << m) - 1, std::memory_order_relaxed);
}

void KindHit(Kind* k) {
    if (k != nullptr) k->misses.store(0, std::memory_order_relaxed);
}

// Whether a receive on `fd` would not block now. A failing poll says so
// too (but for a signal), so that the receive reports the failure.
bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    const int rc = poll(&p, 1, 0);
    return rc > 0 || (rc < 0 && errno != EINTR);
}

// Whether what made `fd` readable is bytes (rather than the peer's end or
// a failure). Something that is no socket is taken to have bytes.
bool HasBytes(int fd) {
    char byte;
    const ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 || (n < 0 && errno == ENOTSOCK);
}

}  // namespace

bool KovCOM_SpinWait(KovCOMSpin* spin, int fd, int budget_us) {
    if (spin->skip > 0) {
        --spin->skip;
        return false;
    }
    if (budget_us <= 0 || fd < 0) return false;
    Kind* kind = KindOf(budget_us);
    if (KindSkips(kind)) return false;
    // No idle core: no wake-up to save, and the look's time is someone's.
    if (!IdleCore()) return false;
    // With as many looking already, this wait waits as before; that is no
    // miss of its own.
    if (g_looking.fetch_add(1, std::memory_order_relaxed) >= MostLooking()) {
        g_looking.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::microseconds(budget_us);
    bool readable = false;
    do {
        readable = Readable(fd);
        if (readable) break;
        // Another thread ready to run on this core goes first.
        sched_yield();
    } while (Clock::now() < end);
    g_looking.fetch_sub(1, std::memory_order_relaxed);
    if (readable) {
        spin->misses = 0;
        // The peer's end is no request or answer that the look brought
        // sooner: it counts against the kind.
        if (HasBytes(fd)) {
            KindHit(kind);
        } else {
            KindMissed(kind);
        }
        return true;
    }
    if (spin->misses < kMostMisses) ++spin->misses;
    spin->skip = (1u << spin->misses) - 1;
    KindMissed(kind);
    return false;
}

void KovCOMP_SpinSetIdleProbe(bool (*probe)()) {
    g_probe.store(probe, std::memory_order_release);
    g_idle_read_at.store(-kIdleKeptNs, std::memory_order_relaxed);
    for (Kind& k : g_kinds) {
        k.skip.store(0, std::memory_order_relaxed);
        k.misses.store(0, std::memory_order_relaxed);
        k.budget.store(0, std::memory_order_relaxed);
    }
}

int KovCOMP_SpinLooking() {
    return g_looking.load(std::memory_order_relaxed);
}
