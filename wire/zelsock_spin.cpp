// The wait that looks before it sleeps (see zelsock_spin.h).

#include "wire/zelsock_spin.h"

#include <poll.h>
#include <sched.h>

#include <cerrno>
#include <chrono>

namespace {

// A connection whose waits keep outlasting the budget looks again only
// after 2^6 - 1 = 63 waits have skipped it.
constexpr std::uint32_t kMostMisses = 6;

// Whether the calling thread may run on more than one core. Asked once per
// thread: a looking thread on the only core its peer may use would keep
// the peer from running.
bool SeveralCores() {
    thread_local const bool several = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
    }();
    return several;
}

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
    if (budget_us <= 0 || fd < 0 || !SeveralCores()) return false;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::microseconds(budget_us);
    do {
        if (Readable(fd)) {
            spin->misses = 0;
            return true;
        }
        // Another thread ready to run on this core goes first.
        sched_yield();
    } while (Clock::now() < end);
    if (spin->misses < kMostMisses) ++spin->misses;
    spin->skip = (1u << spin->misses) - 1;
    return false;
}
