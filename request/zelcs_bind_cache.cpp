// The answers the binding keeps for the process (see zelcs_bind_cache.h).

#include "request/zelcs_bind_cache.h"

#include <pthread.h>

#include <map>
#include <mutex>
#include <new>
#include <string>
#include <tuple>
#include <utility>

#include "server/zelsrvr_catgen.h"

namespace {

// Entries the process keeps at most. Each is a group, the caller's row and
// the applications asked for; a client that walks through more groups than
// this within a second gains little from keeping them.
constexpr std::size_t kMaxEntries = 128;

struct Key {
    KovAgid agid;
    std::int32_t user;
    std::uint16_t authority;
    KovClientFlags options;  // those the permission check reads
    std::string list;
    bool operator<(const Key& other) const {
        return std::tie(agid, user, authority, options, list) <
               std::tie(other.agid, other.user, other.authority, other.options, other.list);
    }
};

using Entries = std::map<Key, std::shared_ptr<const KovCSP_BindEntry>>;

std::mutex g_mutex;
Entries g_entries;

// A process forked while another thread holds the lock would find it held
// for ever: the fork waits for it, and both sides let it go.
void LockForFork() {
    g_mutex.lock();
}
void UnlockAfterFork() {
    g_mutex.unlock();
}
const bool g_fork_safe = [] {
    return pthread_atfork(LockForFork, UnlockAfterFork, UnlockAfterFork) == 0;
}();

Key KeyOf(const KovServer* server, KovAgid agid) {
    const KovSecId* me = server->sec_id;
    return Key{agid, me->user, me->authority, server->client_flags & kKovClientMigrServers,
               me->list};
}

bool Good(const KovCSP_BindEntry& entry, std::uint64_t generation) {
    return entry.generation == generation && KovSERVP_KeptFresh(entry.read_at);
}

}  // namespace

KovCSP_BindEntry::~KovCSP_BindEntry() {
    for (KovAppl& appl : appls) (void)ZelXDR_Free(ZelXDR_KovAppl, &appl);
    if (has_set) (void)ZelXDR_Free(ZelXDR_KovStorageSet, &set);
}

std::shared_ptr<KovCSP_BindEntry> KovCSP_BindEntryCopy(const KovCSP_BindEntry& from) {
    auto copy = std::make_shared<KovCSP_BindEntry>();
    copy->generation = from.generation;
    copy->read_at = from.read_at;
    if (from.has_group) {
        try {
            copy->group = from.group;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        copy->has_group = true;
    }
    copy->appls.reserve(from.appls.size());
    for (const KovAppl& appl : from.appls) {
        KovAppl one{};
        if (!ZelXDR_Copy(ZelXDR_KovAppl, &appl, &one)) return nullptr;
        copy->appls.push_back(one);
    }
    if (from.has_set) {
        if (!ZelXDR_Copy(ZelXDR_KovStorageSet, &from.set, &copy->set)) return nullptr;
        copy->has_set = true;
    }
    return copy;
}

bool KovCSP_BindCacheKeeps(const KovServer* server) {
    return server->sec_id != nullptr && server->sec_id->list != nullptr;
}

std::shared_ptr<const KovCSP_BindEntry> KovCSP_BindCacheFind(const KovServer* server, KovAgid agid,
                                                             std::uint64_t generation) {
    if (!KovCSP_BindCacheKeeps(server)) return nullptr;
    const Key key = KeyOf(server, agid);
    std::shared_ptr<const KovCSP_BindEntry> found;
    std::shared_ptr<const KovCSP_BindEntry> stale;  // freed outside the lock
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_entries.find(key);
        if (it == g_entries.end()) return nullptr;
        if (Good(*it->second, generation)) {
            found = it->second;
        } else {
            stale = std::move(it->second);
            g_entries.erase(it);
        }
    }
    return found;
}

void KovCSP_BindCachePut(const KovServer* server, KovAgid agid,
                         std::shared_ptr<const KovCSP_BindEntry> entry) {
    if (!KovCSP_BindCacheKeeps(server) || entry == nullptr) return;
    Key key = KeyOf(server, agid);
    const std::uint64_t generation = KovSERVP_CatalogGeneration();
    Entries dropped;  // freed outside the lock
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_entries.find(key);
    if (it != g_entries.end()) {
        std::swap(it->second, entry);
    } else {
        if (g_entries.size() >= kMaxEntries) {
            for (auto at = g_entries.begin(); at != g_entries.end();) {
                auto next = std::next(at);
                if (!Good(*at->second, generation)) dropped.insert(g_entries.extract(at));
                at = next;
            }
            if (g_entries.size() >= kMaxEntries) dropped.merge(g_entries);
        }
        g_entries.emplace(std::move(key), std::move(entry));
    }
    // The entry replaced (now in `entry`) and `dropped` are freed after the
    // guard lets go.
    (void)g_fork_safe;
}

void KovCSP_BindCacheClear() {
    Entries dropped;
    std::lock_guard<std::mutex> lock(g_mutex);
    dropped.swap(g_entries);
}

std::size_t KovCSP_BindCacheSize() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_entries.size();
}
