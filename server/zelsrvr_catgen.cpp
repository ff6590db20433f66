// The catalogue generation and the write generation of a server run, in
// memory shared by the run's processes (see zelsrvr_catgen.h).

#include "server/zelsrvr_catgen.h"

#include <sys/mman.h>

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

int KovSERVP_WrittenFrom(std::uint64_t noted) {
    std::atomic<std::uint64_t>& writes = g_numbers.load()->writes;
    if (writes.compare_exchange_strong(noted, noted + 1)) return 1;
    writes.fetch_add(1);
    return 0;
}
