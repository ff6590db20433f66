// The catalogue's answers that the binding of echoed records (zelcs_bind.h)
// keeps for the process that serves the connections.
//
// Binding a group, an application and a node reads five catalogue
// statements; a client repeats the same group request after request, on
// one connection or on one connection per request. So what the catalogue
// answered for a group and a caller is kept: the group with the permission
// row that applies to the caller (the binding checks the rights on it
// again on every request), the applications of it that were asked for, and
// the group's storage set. A request whose answers are all kept reads
// nothing and is bound outside any unit of work.
//
// An entry is keyed by everything its answers depend on: the group's id,
// the caller's user number, authority and security-id list (which changes
// when memberships change), and the connection's option bit that the
// permission check reads. So a thread that serves someone else, or the
// worker that serves a connection's request, never sees answers made for
// another caller. A connection that asks the permission exit keeps nothing,
// since the exit may answer otherwise each time.
//
// An entry holds while the catalogue generation (server/zelsrvr_catgen.h)
// it was read under is still the current one, and while it is fresh
// (KovSERVP_KeptFresh: a second, or longer while the database's files are
// unchanged), so that a change another program makes to the same database
// reaches new requests within a second. Every write of a group,
// its fields or permission rows, an application or its view rows, a storage
// set or node made by the server's own processes moves the generation on.
//
// The entries are shared by the threads of the process (connection threads
// and the workers they start) under one lock. A kept entry never changes:
// a binding that must read more makes a copy, fills it and keeps the copy
// in its place, so an entry a binding holds stays as it was. The process
// keeps a bounded number of entries; an idle thread holds none.

#ifndef REQUEST_ZELCS_BIND_CACHE_H_
#define REQUEST_ZELCS_BIND_CACHE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "request/zelcs_frame.h"

// The answers for one group and one caller. The records own their parts
// (freed with the entry); the binding hands out copies.
struct KovCSP_BindEntry {
    KovCSP_BindEntry() = default;
    ~KovCSP_BindEntry();
    KovCSP_BindEntry(const KovCSP_BindEntry&) = delete;
    KovCSP_BindEntry& operator=(const KovCSP_BindEntry&) = delete;

    std::uint64_t generation = 0;  // the catalogue generation read under
    std::int64_t read_at = 0;      // KovSERVP_KeepClock before the first read
    bool has_group = false;
    // The group as stored, without applications, in the bytes each request's
    // copy of it is decoded from (ZelXDR_Decode with ZelXDR_KovApplGroup):
    // every request gets a copy of its own, and one decoding costs half of
    // a copy of the record.
    std::vector<unsigned char> group;
    std::vector<KovAppl> appls;  // the applications read so far, each once
    bool has_set = false;
    KovStorageSet set{};
};

// A deep copy of `from` (generation and time included); null when out of
// memory.
std::shared_ptr<KovCSP_BindEntry> KovCSP_BindEntryCopy(const KovCSP_BindEntry& from);

// Whether answers for the caller of `server` can be kept at all (it has a
// security-id list).
bool KovCSP_BindCacheKeeps(const KovServer* server);

// The kept entry of `agid` for the caller of `server` when it was read
// under `generation` and is still fresh; null otherwise (a stale one is
// dropped). The entry must not be changed.
std::shared_ptr<const KovCSP_BindEntry> KovCSP_BindCacheFind(const KovServer* server, KovAgid agid,
                                                             std::uint64_t generation);

// Keeps `entry` as the answers of `agid` for the caller of `server`, in
// place of any kept before; from now on it must not be changed. Past the
// bound, stale entries go first, then all.
void KovCSP_BindCachePut(const KovServer* server, KovAgid agid,
                         std::shared_ptr<const KovCSP_BindEntry> entry);

// Drops every kept entry.
void KovCSP_BindCacheClear();

// Entries the process keeps (tests).
std::size_t KovCSP_BindCacheSize();

#endif  // REQUEST_ZELCS_BIND_CACHE_H_
