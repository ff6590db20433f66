// What every operation on an application group's storage or segment tables
// shares: the connection an operation on the group runs on, the connection
// a storage operation runs on, the in-memory list
// of a group's segment rows, the drop of one segment with its annotations,
// and the comparison of index definitions that a group update uses.
//
// The caller chooses the primary and secondary node
// (KovCS_StorageSetGetNodes), then asks KovCSP_GetServer for the connection,
// then runs its private operation there; every operation that used a node
// connection clears the cancel state of its own connection when it ends.

#ifndef REQUEST_ZELCS_ROUTE_H_
#define REQUEST_ZELCS_ROUTE_H_

#include <cstddef>
#include <cstdint>

#include "db/zeldoc.h"
#include "storage/zelcssm_object.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_ops.h"

// The storage target bits (storage/zelcssm_object.h) served by the server
// of the primary node: its disk cache, the primary's archive storage and
// its external cache (the storage exit, handled like the disk cache).
inline constexpr KovSMLocationFlags kKovSMPrimarySide = kKovSMCache | kKovSMPrimary | kKovSMExit;

// The connection an operation on `group`, its documents, their stored
// objects and annotations runs on: the group's owner link when the record
// was read through another connection (a session of the client library,
// a server of a folder's chain), else the request's own `server`.
inline KovServer* KovCSP_GroupServer(KovServer* server, const KovApplGroup* group) {
    return group != nullptr && group->owner != nullptr ? group->owner : server;
}

// The connection a storage operation with target bits *tiers runs on: the
// request's own `server`, or the node connection of `primary` or
// `secondary` (either may be null), which is then primed with the request's
// callbacks, logged-on user, storage-mode bits, server id and code page.
// A request for the primary side clears 0x04 unless the secondary is
// reached through the same connection (the caller then asks again with
// 0x04 alone); without a primary 0x02 and 0x04 are cleared; a request for
// the secondary alone without one clears every bit. Never fails.
KovServer* KovCSP_GetServer(KovServer* server, KovStorageNode* primary, KovStorageNode* secondary,
                            KovSMLocationFlags* tiers);

// A segment criterion's value read at the width its type letter gives:
// 'N' 16-bit, 'I' 32-bit, any other 64-bit.
KovDateType KovCSP_SegFilterValue(char type, const KovField& value);

// Reads the segment rows of group `agid` into a new list: every row, or
// with `filter` those of its table name when it has one, else those whose
// dates overlap its low to high range (read at the width of its type
// letter: 'N' 16-bit, 'I' 32-bit, any other 64-bit). `closed_bound` is
// passed to the segment query. 0 with the list (possibly empty), 9 or the
// database's failure with *list null.
KovCS KovCS_SegListCreate(KovServer* server, KovAgid agid, KovDateType closed_bound,
                          const KovDBSeg* filter, KovSegList** list);
// Frees the list and its rows; null is ignored.
void KovCS_SegListFree(KovSegList* list);
// Room for one more row: the array grows by 10 entries when it is full.
// 0, or 9 when memory runs out or the list would pass 65,535 entries (the
// caller then frees the list).
KovCS KovCSP_SegListAllocate(KovSegList* list);

// Drops `segment` of `group` (its table and catalogue row) and then the
// annotations of its documents. The open segment (closed date 0) stays
// unless `force`; with `only_if_empty` a segment with rows stays. 0 (also
// when it stayed) or the database's failure.
KovCS KovCSP_SegmentDelete(KovServer* server, KovApplGroup* group, KovSegment* segment, int force,
                           int only_if_empty);

// Whether `name` is 1 to `longest` capitals and digits, the form of the
// segment table names and load ids the server makes: such a name can stand
// in SQL and in cache and archive paths as it is.
bool KovCSP_CapitalsName(const char* name, std::size_t longest);

// Whether `table_name`, as a client named it, is a segment table of group
// `agid` that rows may be written to: a name of 1 to 18 capitals and digits
// that the segment catalogue holds for the group (else 11), present in the
// database and not exported (else 10). 0 or a database failure otherwise.
// Runs inside the caller's unit of work.
KovCS KovCSP_SegmentCheck(KovServer* server, KovAgid agid, const char* table_name);

// 1 when `index` is among the `count` definitions of `list` unchanged (the
// first with its id has its type, member count and every member's field
// and sort type), else 0.
int KovCSP_IndexFound(const KovApplGroupIndex* index, std::uint16_t count,
                      const KovApplGroupIndex* list);

#endif  // REQUEST_ZELCS_ROUTE_H_
