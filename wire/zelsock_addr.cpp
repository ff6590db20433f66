// The cache of resolved server addresses (see zelsock_addr.h): a small
// table of targets under one lock, each with the addresses its resolution
// gave, and one of peer addresses with their names, both replaced by age
// of last use. The lock is held across a fork, so a
// child process always finds it free.

#include "wire/zelsock_addr.h"

#include <netinet/in.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace {

struct Entry {
    std::string host;
    std::string service;
    int family = 0;
    uint64_t used = 0;  // 0: empty slot
    KovCOMAddressList addresses;
};

// A peer's numeric address with its name or the failure of its lookup.
struct PeerEntry {
    std::string numeric;
    uint64_t used = 0;  // 0: empty slot
    int rc = 0;
    std::string name;
};

struct Cache {
    std::mutex lock;
    uint64_t clock = 0;
    Entry entries[kKovCOMAddrCacheEntries];
    PeerEntry peers[kKovCOMPeerNameEntries];
};

Cache& TheCache();

// A fork while another thread holds the lock would leave the child a lock
// that nobody releases: the forking thread holds it across the fork.
void LockForFork() {
    TheCache().lock.lock();
}
void UnlockAfterFork() {
    TheCache().lock.unlock();
}

// Made once and never destroyed: a connect in a thread that outlives the
// program's static objects still finds it.
Cache& TheCache() {
    static Cache* cache = [] {
        auto* c = new Cache;
        pthread_atfork(LockForFork, UnlockAfterFork, UnlockAfterFork);
        return c;
    }();
    return *cache;
}

Entry* Find(Cache& c, const char* host, const char* service, int family) {
    for (Entry& e : c.entries) {
        if (e.used != 0 && e.family == family && e.host == host && e.service == service) return &e;
    }
    return nullptr;
}

// The list of `resolve`'s answer; false when it cannot be held.
bool Collect(const addrinfo* list, KovCOMAddressList* out) {
    try {
        out->clear();
        for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
            if (ai->ai_addr == nullptr || ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
            KovCOMAddress a;
            a.family = ai->ai_family;
            a.socktype = ai->ai_socktype;
            a.protocol = ai->ai_protocol;
            a.length = ai->ai_addrlen;
            std::memcpy(&a.address, ai->ai_addr, ai->ai_addrlen);
            out->push_back(a);
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Keeps `addresses` for the three in the slot used longest ago (or the
// target's own). A copy that cannot be made leaves the target uncached.
void Keep(const char* host, const char* service, int family, const KovCOMAddressList& addresses) {
    Cache& c = TheCache();
    std::lock_guard<std::mutex> hold(c.lock);
    Entry* slot = Find(c, host, service, family);
    if (slot == nullptr) {
        slot = &c.entries[0];
        for (Entry& e : c.entries) {
            if (e.used < slot->used) slot = &e;
        }
    }
    try {
        slot->host = host;
        slot->service = service;
        slot->family = family;
        slot->addresses = addresses;
        slot->used = ++c.clock;
    } catch (const std::bad_alloc&) {
        slot->used = 0;
    }
}

}  // namespace

bool operator==(const KovCOMAddress& a, const KovCOMAddress& b) {
    return a.family == b.family && a.socktype == b.socktype && a.protocol == b.protocol &&
           a.length == b.length && std::memcmp(&a.address, &b.address, a.length) == 0;
}

int KovCOMP_ResolveClient(const char* host, const char* service, int family,
                          KovCOMResolveFunc resolve, KovCOMAddressList* out, bool* cached) {
    *cached = false;
    {
        Cache& c = TheCache();
        std::lock_guard<std::mutex> hold(c.lock);
        if (Entry* e = Find(c, host, service, family)) {
            try {
                *out = e->addresses;
                e->used = ++c.clock;
                *cached = true;
                return 0;
            } catch (const std::bad_alloc&) {
                return EAI_MEMORY;
            }
        }
    }
    // The resolver runs outside the lock: a slow name server holds up no
    // connect to another target.
    addrinfo hints{};
    hints.ai_flags = AI_ADDRCONFIG;
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const int rc = resolve(host, service, &hints, &list);
    if (rc != 0) return rc;
    const int err = errno;
    const bool held = Collect(list, out);
    freeaddrinfo(list);
    if (!held) return EAI_MEMORY;
    if (!out->empty()) Keep(host, service, family, *out);
    errno = err;
    return 0;
}

void KovCOMP_ForgetClient(const char* host, const char* service, int family) {
    Cache& c = TheCache();
    std::lock_guard<std::mutex> hold(c.lock);
    if (Entry* e = Find(c, host, service, family)) {
        e->used = 0;
        e->addresses.clear();
    }
}

int KovCOMP_PeerName(const sockaddr* addr, socklen_t length, const char* numeric,
                     KovCOMNameInfoFunc lookup, char* host, size_t size, bool* cached) {
    *cached = false;
    if (size == 0) return EAI_OVERFLOW;
    Cache& c = TheCache();
    {
        std::lock_guard<std::mutex> hold(c.lock);
        for (PeerEntry& e : c.peers) {
            if (e.used == 0 || e.numeric != numeric) continue;
            e.used = ++c.clock;
            *cached = true;
            const size_t n = std::min(e.name.size(), size - 1);
            std::memcpy(host, e.name.data(), n);
            host[n] = '\0';
            return e.rc;
        }
    }
    // The lookup runs outside the lock: a slow name server holds up no
    // other connection.
    host[0] = '\0';
    const int rc =
        lookup(addr, length, host, static_cast<socklen_t>(size), nullptr, 0, NI_NAMEREQD);
    const int err = errno;
    std::lock_guard<std::mutex> hold(c.lock);
    PeerEntry* slot = &c.peers[0];
    for (PeerEntry& e : c.peers) {
        if (e.used < slot->used) slot = &e;
    }
    try {
        slot->numeric = numeric;
        slot->name = rc == 0 ? host : "";
        slot->rc = rc;
        slot->used = ++c.clock;
    } catch (const std::bad_alloc&) {
        slot->used = 0;
    }
    errno = err;
    return rc;
}
