// The answers the binding keeps per connection (see zelcs_bind_cache.h).

#include "request/zelcs_bind_cache.h"

#include <map>
#include <memory>
#include <string>
#include <tuple>

namespace {

// Entries one connection keeps at most; past them the cache starts anew.
// A client that walks through more groups than this gains little, and an
// entry may hold applications with long parameter texts.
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

thread_local std::map<Key, std::unique_ptr<KovCSP_BindEntry>> t_entries;

void Empty(KovCSP_BindEntry* entry) {
    if (entry->has_group) (void)ZelXDR_Free(ZelXDR_KovApplGroup, &entry->group);
    for (KovAppl& appl : entry->appls) (void)ZelXDR_Free(ZelXDR_KovAppl, &appl);
    if (entry->has_set) (void)ZelXDR_Free(ZelXDR_KovStorageSet, &entry->set);
    entry->group = KovApplGroup{};
    entry->appls.clear();
    entry->set = KovStorageSet{};
    entry->has_group = false;
    entry->has_set = false;
}

}  // namespace

KovCSP_BindEntry::~KovCSP_BindEntry() {
    Empty(this);
}

KovCSP_BindEntry* KovCSP_BindCacheEntry(const KovServer* server, KovAgid agid,
                                        std::uint64_t generation) {
    const KovSecId* me = server->sec_id;
    if (me == nullptr || me->list == nullptr) return nullptr;
    Key key{agid, me->user, me->authority, server->client_flags & kKovClientMigrServers, me->list};
    auto it = t_entries.find(key);
    if (it == t_entries.end()) {
        it = t_entries.emplace(std::move(key), std::make_unique<KovCSP_BindEntry>()).first;
    }
    KovCSP_BindEntry* entry = it->second.get();
    if (entry->generation != generation) {
        Empty(entry);
        entry->generation = generation;
    }
    return entry;
}

void KovCSP_BindCacheTrim() {
    if (t_entries.size() >= kMaxEntries) t_entries.clear();
}

void KovCSP_BindCacheClear() {
    t_entries.clear();
}

std::size_t KovCSP_BindCacheSize() {
    return t_entries.size();
}
