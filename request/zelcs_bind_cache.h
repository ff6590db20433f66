// The catalogue's answers that the binding of echoed records (zelcs_bind.h)
// keeps for the connection it serves.
//
// Binding a group, an application and a node reads five catalogue
// statements; a client repeats the same group request after request. So
// what the catalogue answered for a group and a caller is kept: the group
// with the permission row that applies to the caller (the binding checks
// the rights on it again on every request), the applications of it that
// were asked for, and the group's storage set. A request whose answers are
// all kept reads nothing and is bound outside any unit of work.
//
// An entry is keyed by everything its answers depend on: the group's id,
// the caller's user number, authority and security-id list (which changes
// when memberships change), and the connection's option bit that the
// permission check reads. A connection that asks the permission exit keeps
// nothing, since the exit may answer otherwise each time. It holds while the catalogue generation
// (server/zelsrvr_catgen.h) it was read under is still the current one;
// every write of a group, its fields or permission rows, an application or
// its view rows, a storage set or node moves the generation on.
//
// The cache lives with the thread that serves the connection (a connection
// has a thread or a process of its own), so it needs no lock and ends with
// the connection. Since the key holds the whole caller, a thread that later
// serves someone else never sees answers made for another.

#ifndef REQUEST_ZELCS_BIND_CACHE_H_
#define REQUEST_ZELCS_BIND_CACHE_H_

#include <cstdint>
#include <vector>

#include "request/zelcs_frame.h"

// The answers for one group and one caller. The records own their parts
// (freed with the entry); the binding hands out copies.
struct KovCSP_BindEntry {
    KovCSP_BindEntry() = default;
    ~KovCSP_BindEntry();
    KovCSP_BindEntry(const KovCSP_BindEntry&) = delete;
    KovCSP_BindEntry& operator=(const KovCSP_BindEntry&) = delete;

    std::uint64_t generation = 0;
    bool has_group = false;
    KovApplGroup group{};        // as stored, without applications
    std::vector<KovAppl> appls;  // the applications read so far, each once
    bool has_set = false;
    KovStorageSet set{};
};

// Starts the cache anew when it holds too many entries. Called before a
// binding asks for entries, so that none it holds goes away under it.
void KovCSP_BindCacheTrim();

// The entry of `agid` for the caller of `server`, valid at `generation`: an
// entry kept under another generation is emptied and takes this one. Null
// when the caller's answers cannot be kept (no logon).
KovCSP_BindEntry* KovCSP_BindCacheEntry(const KovServer* server, KovAgid agid,
                                        std::uint64_t generation);

// Drops every entry of this thread.
void KovCSP_BindCacheClear();

// Entries this thread holds (tests).
std::size_t KovCSP_BindCacheSize();

#endif  // REQUEST_ZELCS_BIND_CACHE_H_
