// The connection a storage operation runs on, segment lists, the drop of
// one segment and the comparison of index definitions (zelcs_route.h).

#include "request/zelcs_route.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "db/zelseg.h"
#include "platform/zelcfg.h"
#include "request/zelcs_bind.h"
#include "request/zelcs_frame.h"
#include "server/zelcs_core.h"
#include "server/zelcs_info.h"

namespace {

// The storage-mode bits of the second capability word that node
// connections take over from the request's connection.
constexpr KovConnectFlags2 kStorageModeBits = kKovCF2StoreReplace | kKovCF2SingleArchiveLogin;

// The connection a node is reached through: its own, else the request's.
KovServer* Through(KovServer* server, const KovStorageNode* node) {
    return node->conn != nullptr ? node->conn : server;
}

// Primes node connection `node` to act for the request's connection.
void Prime(KovServer* server, KovServer* node) {
    // The order counts: the link is primed first, then the mode bits, server id and code page are
    // laid over it.
    KovCSP_PrimeLink(server, node);
    // Just the storage-mode bits are replaced; the node connection keeps its other flags in this
    // word.
    node->conn.flags2 =
        (node->conn.flags2 & ~kStorageModeBits) | (server->conn.flags2 & kStorageModeBits);
    std::memcpy(node->server_id, server->server_id, sizeof node->server_id);
    // Without a local request connection that has a code page, the node connection keeps the page
    // it had.
    if (server->conn.kind == kKovConnLocal && server->os.code_page != 0)
        node->peer_os.code_page = server->os.code_page;
}

}  // namespace

KovDateType KovCSP_SegFilterValue(char type, const KovField& value) {
    switch (type) {
        case 'N':
            return value.i16;
        case 'I':
            return value.i32;
        default:
            return value.i64;
    }
}

// The answer is in both the returned connection and *tiers. Asked for 0x06 with the two nodes on
// different connections, it returns the primary's connection and leaves 0x02; the caller then asks
// again with 0x04 for the secondary.
KovServer* KovCSP_GetServer(KovServer* server, KovStorageNode* primary, KovStorageNode* secondary,
                            KovSMLocationFlags* tiers) {
    KovServer* chosen = server;
    if (*tiers & kKovSMPrimarySide) {
        if (primary == nullptr) {
            // No archive storage to reach, and no secondary without a primary.
            *tiers = static_cast<KovSMLocationFlags>(*tiers & ~(kKovSMPrimary | kKovSMSecondary));
        } else {
            chosen = Through(server, primary);
            // Two nodes without a connection of their own compare equal here (both null), so one
            // run on the request's connection serves both.
            if (secondary == nullptr || secondary->conn != primary->conn)
                *tiers = static_cast<KovSMLocationFlags>(*tiers & ~kKovSMSecondary);
        }
    } else if (!(*tiers & kKovSMSecondary) || secondary == nullptr) {
        *tiers = 0;
    } else {
        chosen = Through(server, secondary);
    }
    // This also holds for a node without its own connection. Nothing is primed then; the message
    // name is set back to the connection's own server name.
    if (chosen == server) {
        server->lib_conn = nullptr;
        static_assert(sizeof server->msg_name == sizeof server->server_name);
        // The size assertion above keeps this copy inside both arrays, and the last byte is set
        // apart so that the name ends in any case.
        std::memcpy(server->msg_name, server->server_name, sizeof server->msg_name - 1);
        server->msg_name[sizeof server->msg_name - 1] = '\0';
    } else {
        Prime(server, chosen);
    }
    return chosen;
}

KovCS KovCSP_SegListAllocate(KovSegList* list) {
    if (list->count < list->alloc) return 0;
    static constexpr unsigned kStep = 10;
    // At 65,530 entries the next step would give 65,540, which 16 bits cannot hold, so the array
    // stops growing at 65,530.
    if (list->alloc + kStep > std::numeric_limits<std::uint16_t>::max()) return kKovCSNoMemory;
    list->alloc = static_cast<std::uint16_t>(list->alloc + kStep);
    void* grown = std::realloc(list->segs, list->alloc * sizeof(KovSegment));
    // A failed realloc leaves the old block in `segs` for KovCS_SegListFree to release. `alloc`
    // has been raised by then, so the list may not be filled further.
    if (grown == nullptr) return kKovCSNoMemory;
    list->segs = static_cast<KovSegment*>(grown);
    return 0;
}

void KovCS_SegListFree(KovSegList* list) {
    if (list == nullptr) return;
    std::free(list->segs);
    std::free(list);
}

// Each row is read straight into the free slot behind the counted ones, and counted once the query
// has returned it. Room is therefore made before each read, and the slot left over at the end
// stays outside `count`.
KovCS KovCS_SegListCreate(KovServer* server, KovAgid agid, KovDateType closed_bound,
                          const KovDBSeg* filter, KovSegList** out) {
    *out = nullptr;
    // Zeroed memory gives count 0, alloc 0 and null `segs`, so the first allocation works as a
    // plain malloc and an early free is harmless.
    auto* list = static_cast<KovSegList*>(std::calloc(1, sizeof(KovSegList)));
    if (list == nullptr) return kKovCSNoMemory;
    KovDateType low = 0;
    KovDateType high = 0;
    const char* table = nullptr;
    if (filter != nullptr) {
        low = KovCSP_SegFilterValue(filter->type, filter->low);
        high = KovCSP_SegFilterValue(filter->type, filter->high);
        if (filter->name[0] != '\0') table = filter->name;
    }
    KovCS rc = KovCSP_SegListAllocate(list);
    if (rc == 0) {
        KovSegment* next = &list->segs[list->count];
        *next = KovSegment{};
        rc = KovDB_SegmentQuery(server, agid, closed_bound, low, high, table, nullptr, next);
    }
    while (rc == 0) {
        ++list->count;
        rc = KovCSP_SegListAllocate(list);
        if (rc != 0) {
            KovDB_SegmentQueryNext(server, nullptr);  // closes the query
            break;
        }
        // The slot's address is taken anew each round because the allocation may have moved the
        // array: after the tenth row, count 10 equals alloc 10 and it grows to 20.
        KovSegment* next = &list->segs[list->count];
        *next = KovSegment{};
        rc = KovDB_SegmentQueryNext(server, next);
    }
    // Not found is the normal end of the rows, also when the first query finds none; other codes
    // discard what was read.
    if (rc != kKovCSNotFound) {
        KovCS_SegListFree(list);
        return rc;
    }
    *out = list;
    return 0;
}

KovCS KovCSP_SegmentDelete(KovServer* server, KovApplGroup* group, KovSegment* segment, int force,
                           int only_if_empty) {
    // The open segment is the one loads still fill.
    if (!force && segment->closed_date == 0) return 0;
    std::int32_t deleted = 0;
    KovCS rc = KovDB_SegmentDelete(server, segment, only_if_empty, &deleted);
    // A segment kept because it has rows reports 0 deleted, and its annotations must then stay
    // too.
    if (rc != 0 || deleted == 0) return rc;
    const KovCSApplGroupCatalog* catalog = KovCSP_ApplGroupCatalog();
    if (catalog == nullptr || catalog->ann_delete == nullptr) return kKovCSFailed;
    rc =
        catalog->ann_delete(server, group, 0, nullptr, nullptr, nullptr, segment->table_name, 0, 0);
    // A segment whose documents have no annotations is no failure.
    return KovCSP_NoneIsSuccess(rc);
}

bool KovCSP_CapitalsName(const char* name, std::size_t longest) {
    // Looking at one character more than allowed tells a name that is too long from one that just
    // fits, without reading on through an unterminated one.
    const std::size_t length = strnlen(name, longest + 1);
    if (length == 0 || length > longest) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

KovCS KovCSP_SegmentCheck(KovServer* server, KovAgid agid, const char* table_name) {
    // The form is tested before the name reaches a query; a malformed name gets the same answer as
    // an unknown one.
    if (!KovCSP_CapitalsName(table_name, 18)) return kKovCSNotFound;
    KovSegment segment{};
    const KovCS rc = KovDB_SegmentQuery(server, agid, 0, 0, 0, table_name, nullptr, &segment);
    if (rc != 0) return rc;
    KovDB_SegmentQueryNext(server, nullptr);  // closes the query
    if (!(segment.mask & kKovSegPresent) || (segment.mask & kKovSegExported)) return 10;
    return 0;
}

int KovCSP_IndexFound(const KovApplGroupIndex* index, std::uint16_t count,
                      const KovApplGroupIndex* list) {
    const KovApplGroupIndex* match = nullptr;
    for (std::uint16_t i = 0; i < count && match == nullptr; ++i) {
        // The first definition with the id decides; a later one with the same id is not looked at.
        if (list[i].iid == index->iid) match = &list[i];
    }
    if (match == nullptr || match->type != index->type || match->field_count != index->field_count)
        return 0;
    // Equal member counts were established above, so one bound serves both arrays. Members are
    // compared by position: fields 3, 5 against 5, 3 count as changed.
    for (std::uint16_t i = 0; i < index->field_count; ++i) {
        if (match->fields[i].ag_fld != index->fields[i].ag_fld ||
            match->fields[i].sort_type != index->fields[i].sort_type)
            return 0;
    }
    return 1;
}
