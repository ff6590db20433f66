// The catalogue generation and the write generation of a server run, in
// memory shared by the run's processes (see zelsrvr_catgen.h).

#include "server/zelsrvr_catgen.h"

#include <sys/mman.h>
#include <time.h>

#include <atomic>
#include <new>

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

}  // namespace

int KovSERVP_CatalogGenerationInit() {
    if (g_numbers.load() != &g_local) return 0;
    void* page =
        mmap(nullptr, sizeof(Numbers), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return 9;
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
    if (std::int64_t (*clock)() = g_clock.load(std::memory_order_relaxed)) return clock();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool KovSERVP_KeptFresh(std::int64_t read_at) {
    const std::int64_t age = KovSERVP_KeepClock() - read_at;
    return age >= 0 && age <= kKovSERVPKeepLimitMs;
}

void KovSERVP_SetKeepClock(std::int64_t (*clock)()) {
    g_clock.store(clock);
}
