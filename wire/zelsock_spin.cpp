// The wait that looks before it sleeps (see zelsock_spin.h).

#include "wire/zelsock_spin.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <chrono>

namespace {

// A connection whose waits keep outlasting the budget looks again only
// after 2^6 - 1 = 63 waits have skipped it.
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

// Whether a receive on `fd` would not block now. A failing poll says so
// too (but for a signal), so that the receive reports the failure.
bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    const int rc = poll(&p, 1, 0);
    return rc > 0 || (rc < 0 && errno != EINTR);
}

}  // namespace

bool KovCOM_SpinWait(KovCOMSpin* spin, int fd, int budget_us) {
    if (spin->skip > 0) {
        --spin->skip;
        return false;
    }
    if (budget_us <= 0 || fd < 0) return false;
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
        return true;
    }
    if (spin->misses < kMostMisses) ++spin->misses;
    spin->skip = (1u << spin->misses) - 1;
    return false;
}
