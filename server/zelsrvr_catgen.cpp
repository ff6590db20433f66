// The catalogue generation of a server run, in memory shared by the run's
// processes (see zelsrvr_catgen.h).

#include "server/zelsrvr_catgen.h"

#include <sys/mman.h>

#include <atomic>
#include <new>

namespace {

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

// The process's own number, until (and unless) the shared one is mapped.
std::atomic<std::uint64_t> g_local{1};
std::atomic<std::atomic<std::uint64_t>*> g_number{&g_local};

}  // namespace

int KovSERVP_CatalogGenerationInit() {
    if (g_number.load() != &g_local) return 0;
    void* page = mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return 9;
    auto* shared = new (page) std::atomic<std::uint64_t>(g_local.load());
    g_number.store(shared);
    return 0;
}

std::uint64_t KovSERVP_CatalogGeneration() {
    return g_number.load()->load();
}

void KovSERVP_CatalogChanged() {
    g_number.load()->fetch_add(1);
}
