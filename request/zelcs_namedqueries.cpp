// Request operations on named queries: adding (code 70), updating (71),
// deleting (72) and listing (73) the saved searches of a folder; and the
// segment query (74), which lists rows of the segment catalogue.
//
// The rights to change a named query are the folder's, read inside the
// unit of work of the change from the caller's applying permission row:
// the public query (holder 0) needs the bit 0x20, a query of a holder in
// the caller's own list 0x40, and any other holder's folder administration
// (0x2 or 0x4) or the authority 0x14, so that no user overwrites or deletes
// another user's query. A delete first asks report distribution whether a
// report definition still uses the query. The operations run on the
// connection the owner argument names (add and update: the query's own
// owner link), when there is one; the rows of a listing carry it.
//
// The segment query's condition is the client's text; the database core
// cuts it into tokens, checks it against its selection language over the
// segment catalogue's columns and binds every value, so the text never
// becomes statement text. A condition outside the language is refused with
// 6 before any row is read. Only the rows of groups the caller may see (as
// the application-group query decides it) are handed out; a condition that
// selects rows of hidden groups alone is refused with 13.

#include "request/zelcs_namedqueries.h"

#include <atomic>
#include <cstdlib>
#include <map>

#include "db/zelseg.h"
#include "platform/zelmsgs.h"
#include "request/zelcs_bind.h"
#include "request/zelcs_folders_int.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_namedqueries_cat.h"
#include "request/zelcs_secid.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_codes.h"

namespace {

// Folder permission bits for named queries: create (and change) public
// ones, create (and change) those of the caller's own ids.
constexpr KovFolderIdPerms kCreatePublic = 0x20;
constexpr KovFolderIdPerms kCreatePrivate = 0x40;

// The messages of a change: public (holder 0) and "Id" forms.
struct Msgs {
    int plain;
    int with_id;
};
constexpr Msgs kAddMsgs{KovMSGS_IndexOf(72), KovMSGS_IndexOf(73)};
constexpr Msgs kDeleteMsgs{KovMSGS_IndexOf(74), KovMSGS_IndexOf(75)};
constexpr Msgs kUpdateMsgs{KovMSGS_IndexOf(76), KovMSGS_IndexOf(77)};

// Result of the database core for a condition outside its language.
constexpr KovCS kConditionRefused = 8;

std::atomic<const KovCSNamedQueriesCatalog*> g_catalog{nullptr};

// The row callback of a listing running on this thread and the owner link
// its rows get.
struct OwnedRows {
    KovCSRowCallback row;
    KovServer* owner;
};
thread_local OwnedRows* t_owned_rows = nullptr;

int OwnedRow(void* data, void* row) {
    static_cast<KovNamedQuery*>(row)->owner = t_owned_rows->owner;
    return t_owned_rows->row(data, row);
}
std::atomic<int (*)(KovServer*, KovId, KovFid, const char*)> g_rd_check{nullptr};

// The caller's applying permission bits on folder `fid` into *perms (0
// when no row applies). 0 or the catalogue's failure.
KovCS CallerPerms(KovServer* server, const KovCSNamedQueriesCatalog& cat, KovFid fid,
                  KovFolderIdPerms* perms) {
    KovIdFolder row{};
    const KovCS rc = cat.folder_id_get_info(server, fid, server->sec_id->list, 0, &row);
    *perms = rc == 0 ? row.perms : 0;
    return KovCSP_NoneIsSuccess(rc);
}

// Whether the caller may change the named query of holder `id` in folder
// `fid`: 0, 13, or the catalogue's failure. Runs inside the caller's unit
// of work.
KovCS MayChange(KovServer* server, const KovCSNamedQueriesCatalog& cat, KovId id, KovFid fid) {
    if (KovCSP_HasAuthority(server, kKovCSFolderAdmins)) return 0;
    KovFolderIdPerms perms = 0;
    const KovCS rc = CallerPerms(server, cat, fid, &perms);
    if (rc != 0) return rc;
    if ((perms & kKovFolderAdminBits) != 0) return 0;
    if (id == 0) return (perms & kCreatePublic) != 0 ? 0 : kKovCSNotAuthorised;
    if (KovCSP_CheckSecIdToId(server, id) == 0)
        return (perms & kCreatePrivate) != 0 ? 0 : kKovCSNotAuthorised;
    return kKovCSNotAuthorised;
}

// Posts the change message of `msgs` for the query of holder `id`.
void ChangeMsg(KovServer* server, const Msgs& msgs, KovId id, const char* name, KovFid fid) {
    if (id == 0) {
        KovCSP_ChangeMsg(server, msgs.plain, name, static_cast<int>(fid));
    } else {
        KovCSP_ChangeMsg(server, msgs.with_id, static_cast<int>(id), name, static_cast<int>(fid));
    }
}

// One change of the query of holder `id`, folder `fid`, name `name`:
// `change(cat)` in a unit of work after the rights check, then the message.
template <typename Change>
KovCS ChangeLocal(KovServer* server, KovId id, KovFid fid, const char* name, const Msgs& msgs,
                  Change&& change) {
    const KovCSNamedQueriesCatalog* cat = KovCSP_NamedQueriesCatalog();
    if (cat == nullptr) return kKovCSFailed;
    if (server->sec_id == nullptr || server->sec_id->list == nullptr) return kKovCSNotAuthorised;
    const KovCS rc = KovCSP_UnitOfWork(server, [&]() -> KovCS {
        const KovCS step = MayChange(server, *cat, id, fid);
        return step != 0 ? step : change(*cat);
    });
    if (rc == 0) ChangeMsg(server, msgs, id, name, fid);
    return rc;
}

KovCS AddUpdateLocal(KovServer* server, const KovNamedQuery* query, bool add) {
    if (query == nullptr) return kKovCSNotPossible;
    return ChangeLocal(server, query->id, query->fid, query->name, add ? kAddMsgs : kUpdateMsgs,
                       [&](const KovCSNamedQueriesCatalog& cat) {
                           return add ? cat.named_add(server, query)
                                      : cat.named_update(server, query);
                       });
}

KovCS DeleteLocal(KovServer* server, KovId id, KovFid fid, const char* name) {
    // Without a name the catalogue's delete takes every query of the folder
    // or of the holder: never what a request for one query means.
    if (name == nullptr) return kKovCSNotPossible;
    // A query a report uses stays, and so does one whose use could not be
    // checked.
    if (const KovCS used = KovCS_RDRefConst_NamedQueryDelete(server, id, fid, name); used != 0)
        return used;
    return ChangeLocal(server, id, fid, name, kDeleteMsgs,
                       [&](const KovCSNamedQueriesCatalog& cat) {
                           return cat.named_delete(server, id, fid, name);
                       });
}

KovCS QueryLocal(KovServer* server, KovFid fid, KovCSRowCallback row) {
    const KovCSNamedQueriesCatalog* cat = KovCSP_NamedQueriesCatalog();
    if (cat == nullptr) return kKovCSFailed;
    if (row == nullptr) return kKovCSNotPossible;
    if (server->sec_id == nullptr || server->sec_id->list == nullptr) return kKovCSNotAuthorised;
    return KovCSP_UnitOfWork(server, [&]() -> KovCS {
        // Administrators of the system or of the folder see every query;
        // anybody else the public ones and those of its own ids.
        const char* ids = nullptr;
        if (!KovCSP_HasAuthority(server, kKovCSFolderAdmins)) {
            KovFolderIdPerms perms = 0;
            const KovCS rc = CallerPerms(server, *cat, fid, &perms);
            if (rc != 0) return rc;
            if ((perms & kKovFolderAdminBits) == 0) ids = server->sec_id->list;
        }
        return KovCSP_QueryRows<KovNamedQuery>(
            server, row, [](KovNamedQuery* q) { (void)KovCS_NamedQueryFree(q); },
            [&](KovNamedQuery* query, bool first) {
                return first ? cat->named_query(server, fid, ids, query)
                             : cat->named_query_next(server, query);
            });
    });
}

// Whether the caller may see application group `agid`: the check of the
// application-group query, on the caller's own applying permission row.
// 0 with *visible, or a failure of the catalogue.
KovCS SeesGroup(KovServer* server, KovAgid agid, bool* visible) {
    *visible = false;
    const KovCSApplGroupCatalog* reads = KovCSP_ApplGroupCatalog();
    if (reads == nullptr || reads->group_get_info == nullptr) return kKovCSFailed;
    const char* list = server->sec_id->list;
    KovApplGroup group{};
    KovCS rc = reads->group_get_info(server, agid, list, &group);
    if (rc == 0) rc = KovCSP_ApplGroupPermsCheck(server, 1, &group, kKovCSPermsWiden, list);
    (void)ZelXDR_Free(ZelXDR_KovApplGroup, &group);
    // No row that applies, or a row without access: not the caller's to see.
    if (rc == kKovCSNotFound || rc == kKovCSNotAuthorised) return 0;
    *visible = rc == 0;
    return rc;
}

// The segment rows of the groups the caller may see. Rows that the
// condition selects but that all belong to groups hidden from the caller
// give 13, so that asking about another's group is refused, not answered
// with an empty list.
KovCS SegmentQueryLocal(KovServer* server, const char* condition, KovCSRowCallback row) {
    if (row == nullptr) return kKovCSNotPossible;
    if (server->sec_id == nullptr || server->sec_id->list == nullptr) return kKovCSNotAuthorised;
    std::map<KovAgid, bool> seen;  // each group checked once
    std::size_t matched = 0, delivered = 0;
    const KovCS rc = KovCSP_UnitOfWork(server, [&]() -> KovCS {
        const KovCS queried = KovCSP_QueryFilteredRows<KovSegment>(
            server, row, [](KovSegment* s) { (void)KovCS_SegmentFree(s); },
            [&](KovSegment* segment, bool first) {
                return first ? KovDB_SegmentQuery(server, 0, 0, 0, 0, nullptr, condition, segment)
                             : KovDB_SegmentQueryNext(server, segment);
            },
            [&](KovSegment* segment, bool* passes) -> KovCS {
                ++matched;
                auto at = seen.find(segment->agid);
                if (at == seen.end()) {
                    bool visible = false;
                    const KovCS checked = SeesGroup(server, segment->agid, &visible);
                    if (checked != 0) return checked;
                    at = seen.emplace(segment->agid, visible).first;
                }
                *passes = at->second;
                if (*passes) ++delivered;
                return 0;
            });
        // A query that ended on a failure may still be open.
        if (queried != 0) (void)KovDB_SegmentQueryNext(server, nullptr);
        return queried;
    });
    if (rc == kConditionRefused) return kKovCSFailed;
    if (rc == 0 && matched != 0 && delivered == 0) return kKovCSNotAuthorised;
    return rc;
}

}  // namespace

void KovCS_SetNamedQueriesCatalog(const KovCSNamedQueriesCatalog* catalog) {
    g_catalog.store(catalog, std::memory_order_release);
}

const KovCSNamedQueriesCatalog* KovCSP_NamedQueriesCatalog() {
    return g_catalog.load(std::memory_order_acquire);
}

void KovCS_SetRDNamedQueryCheck(int (*check)(KovServer* server, KovId id, KovFid fid,
                                             const char* name)) {
    g_rd_check.store(check, std::memory_order_release);
}

KovCS KovCS_RDRefConst_NamedQueryDelete(KovServer* server, KovId id, KovFid fid, const char* name) {
    const auto check = g_rd_check.load(std::memory_order_acquire);
    return check != nullptr ? check(server, id, fid, name) : 0;
}

KovCS KovCS_NamedQueryAdd(KovServer* server, KovNamedQuery* query) {
    return KovCSP_OnOwner(
        server, query != nullptr ? query->owner : nullptr, XPORT_NAMED_QUERY_ADD,
        [&](KovServer* on) { return AddUpdateLocal(on, query, true); },
        [&](KovXportClientArgs& args) { args.body.named_query = query; });
}

KovCS KovCS_NamedQueryUpdate(KovServer* server, KovNamedQuery* query) {
    return KovCSP_OnOwner(
        server, query != nullptr ? query->owner : nullptr, XPORT_NAMED_QUERY_UPDATE,
        [&](KovServer* on) { return AddUpdateLocal(on, query, false); },
        [&](KovXportClientArgs& args) { args.body.named_query = query; });
}

KovCS KovCS_NamedQueryDelete(KovServer* server, KovId id, KovFid fid, KovServer* owner,
                             const char* name) {
    return KovCSP_OnOwner(
        server, owner, XPORT_NAMED_QUERY_DELETE,
        [&](KovServer* on) { return DeleteLocal(on, id, fid, name); },
        [&](KovXportClientArgs& args) {
            args.body.i1 = id;
            args.body.i2 = fid;
            args.body.s1 = const_cast<char*>(name);  // only encoded
        });
}

KovCS KovCS_NamedQueryQuery(KovServer* server, KovFid fid, KovServer* owner, KovCSRowCallback row) {
    // Each row is handed on with its owner link set.
    OwnedRows rows{row, owner};
    OwnedRows* outer = t_owned_rows;
    t_owned_rows = &rows;
    const KovCS rc = KovCSP_OnOwner(
        server, owner, XPORT_NAMED_QUERY_QUERY,
        [&](KovServer* on) { return QueryLocal(on, fid, row != nullptr ? OwnedRow : nullptr); },
        [&](KovXportClientArgs& args) {
            args.body.i1 = fid;
            args.cb.row2 = row != nullptr ? OwnedRow : nullptr;
        });
    t_owned_rows = outer;
    return rc;
}

KovNamedQuery* KovCS_NamedQueryFree(KovNamedQuery* query) {
    return KovCSP_FreeOwned(query, ZelXDR_KovNamedQuery);
}

KovCS KovCS_SegmentQuery(KovServer* server, KovServer* owner, const char* condition,
                         KovCSRowCallback row) {
    return KovCSP_OnOwner(
        server, owner, XPORT_SEGMENT_QUERY,
        [&](KovServer* on) { return SegmentQueryLocal(on, condition, row); },
        [&](KovXportClientArgs& args) {
            args.body.s1 = const_cast<char*>(condition);  // only encoded
            args.cb.row = row;
        });
}

KovSegment* KovCS_SegmentFree(KovSegment* segment) {
    return KovCSP_FreePlain(segment);
}
