// Request operations on applications and their per-holder view rows:
// adding (code 38), updating (40) and deleting (160; the older code 39 is
// refused by the dispatcher) an application, adding (41), deleting (42)
// and updating (43) a holder's view row, listing the rows (44) and reading
// the row that applies to one holder (45); and the frees of both records.
//
// The rights come from the caller's permission row on the owning
// application group, read inside the operation's unit of work: the system
// and group administrators (authority 0x14, or id permission 0x02 or 0x04
// on the group) change applications and every view row; a holder of id
// permission 0x08 changes only its own row. A group whose documents an
// exit manages (type bit 0x100) keeps its applications.

#include "request/zelcs_appls.h"

#include <atomic>
#include <cstdlib>

#include "platform/zelmsgs.h"
#include "request/zelcs_appls_cat.h"
#include "request/zelcs_bind.h"
#include "request/zelcs_folders_cat.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_route.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_codes.h"

namespace {

// Authority bits of the system and application-group administrators.
constexpr std::uint16_t kAdminAuthority = 0x14;
// Id permissions of the caller's row on a group: group administration,
// its own private views, and any id right at all.
constexpr std::uint16_t kGroupAdmin = 0x06;
constexpr std::uint16_t kOwnViews = 0x08;
constexpr std::uint16_t kAnyIdRight = 0x07;
// A group whose documents an exit manages.
constexpr std::uint16_t kExitManaged = 0x100;

constexpr int kMsgApplAdd = KovMSGS_IndexOf(59);
constexpr int kMsgApplDelete = KovMSGS_IndexOf(60);
constexpr int kMsgApplUpdate = KovMSGS_IndexOf(61);
constexpr int kMsgViewAdd = KovMSGS_IndexOf(62);
constexpr int kMsgViewDelete = KovMSGS_IndexOf(63);
constexpr int kMsgViewUpdate = KovMSGS_IndexOf(64);

std::atomic<const KovCSApplCatalog*> g_catalog{nullptr};

// The id permissions of the caller's row on group `agid` (the row that
// applies to it among its own ids): 0, 13 when no row applies, or the
// catalogue's failure.
KovCS CallerIdPerms(KovServer* server, KovAgid agid, std::uint16_t* id_perms) {
    *id_perms = 0;
    const KovCSApplGroupCatalog* groups = KovCSP_ApplGroupCatalog();
    if (groups == nullptr) return kKovCSFailed;
    if (server->sec_id == nullptr || server->sec_id->list == nullptr) return kKovCSNotAuthorised;
    KovIdApplGroup row{};
    const KovCS rc = groups->group_id_get_info(server, agid, server->sec_id->list, 0, 0, &row);
    std::free(row.q_restrict);
    if (rc == kKovCSNotFound) return kKovCSNotAuthorised;
    if (rc != 0) return rc;
    *id_perms = row.id_perms;
    return 0;
}

// Whether the caller administers the applications of group `agid`: 0, 13,
// or the failure of reading its row. Runs inside the unit of work.
KovCS MayAdminister(KovServer* server, KovAgid agid) {
    if (KovCSP_HasAuthority(server, kAdminAuthority)) return 0;
    std::uint16_t perms = 0;
    const KovCS rc = CallerIdPerms(server, agid, &perms);
    if (rc != 0) return rc;
    return (perms & kGroupAdmin) ? 0 : kKovCSNotAuthorised;
}

// Whether the caller may change the view row of holder `id`: an
// administrator's every row, a holder of 0x08 its own.
KovCS MayChangeView(KovServer* server, KovAgid agid, KovId id) {
    if (KovCSP_HasAuthority(server, kAdminAuthority)) return 0;
    std::uint16_t perms = 0;
    const KovCS rc = CallerIdPerms(server, agid, &perms);
    if (rc != 0) return rc;
    if (perms & kGroupAdmin) return 0;
    const bool own = server->sec_id != nullptr && id == server->sec_id->user;
    return (perms & kOwnViews) && own ? 0 : kKovCSNotAuthorised;
}

void ReleaseView(KovIdAppl* row) {
    (void)KovCS_ApplIdFree(row);
}

// An application's add or update on this connection.
KovCS ChangeLocal(KovServer* server, KovAgid agid, KovAppl* appl, bool add) {
    const KovCSApplCatalog* cat = KovCSP_ApplCatalog();
    if (cat == nullptr || appl == nullptr) return kKovCSFailed;
    const KovCS rc = KovCSP_UnitOfWork(server, [&]() -> KovCS {
        KovCS step = MayAdminister(server, agid);
        if (step == 0 && add) step = cat->next_aid(server, &appl->aid);
        if (step != 0) return step;
        KovCSP_Stamp(server, appl->upd_userid, &appl->upd_date);
        step = add ? cat->appl_add(server, agid, appl) : cat->appl_update(server, agid, appl);
        if (step != 0) return step;
        // The application's own view row goes with it.
        return add ? cat->id_add(server, agid, appl->aid, 0, &appl->id_appl)
                   : cat->id_update(server, agid, appl->aid, 0, &appl->id_appl);
    });
    if (rc == 0) {
        KovCSP_ChangeMsg(server, add ? kMsgApplAdd : kMsgApplUpdate, appl->name,
                         static_cast<int>(appl->aid), static_cast<int>(agid));
    }
    return rc;
}

KovCS DeleteLocal(KovServer* server, KovApplGroup* group, KovAid aid) {
    const KovCSApplCatalog* cat = KovCSP_ApplCatalog();
    const KovCSFolderCatalog* folders = KovCSP_FolderCatalog();
    if (cat == nullptr || folders == nullptr || group == nullptr) return kKovCSFailed;
    if (group->type & kExitManaged) return kKovCSNotAuthorised;
    const KovAgid agid = group->agid;
    // The folder mappings, the application and all its view rows go
    // together, or nothing does.
    const KovCS rc = KovCSP_UnitOfWork(server, [&]() -> KovCS {
        KovCS step = MayAdminister(server, agid);
        if (step == 0) step = KovCSP_NoneIsSuccess(folders->map_delete(server, agid, 0, aid));
        if (step == 0) step = cat->appl_delete(server, agid, aid);
        if (step == 0) step = KovCSP_NoneIsSuccess(cat->id_delete(server, agid, aid, 0));
        return step;
    });
    if (rc == 0)
        KovCSP_ChangeMsg(server, kMsgApplDelete, static_cast<int>(aid), static_cast<int>(agid));
    return rc;
}

// One view-row change (`change` on the catalogue table) with its rights
// check and message.
template <typename Change>
KovCS ViewLocal(KovServer* server, KovAgid agid, KovAid aid, KovId id, int msg, Change&& change) {
    const KovCSApplCatalog* cat = KovCSP_ApplCatalog();
    if (cat == nullptr) return kKovCSFailed;
    const KovCS rc = KovCSP_UnitOfWork(server, [&]() -> KovCS {
        const KovCS step = MayChangeView(server, agid, id);
        return step != 0 ? step : change(*cat);
    });
    if (rc == 0)
        KovCSP_ChangeMsg(server, msg, static_cast<int>(id), static_cast<int>(aid),
                         static_cast<int>(agid));
    return rc;
}

KovCS QueryLocal(KovServer* server, KovAgid agid, KovAid aid, KovCSRowCallback row) {
    const KovCSApplCatalog* cat = KovCSP_ApplCatalog();
    if (cat == nullptr || row == nullptr) return kKovCSFailed;
    return KovCSP_UnitOfWork(server, [&] {
        return KovCSP_QueryHolderRows<KovIdAppl>(
            server, row, ReleaseView, [](const KovIdAppl* view) { return view->id; },
            [&](KovIdAppl* view, bool first) {
                return first ? cat->id_query(server, agid, aid, view)
                             : cat->id_query_next(server, view);
            });
    });
}

KovCS GetInfoLocal(KovServer* server, KovAgid agid, KovAid aid, KovId id, KovIdAppl** out) {
    const KovCSApplCatalog* cat = KovCSP_ApplCatalog();
    if (cat == nullptr) return kKovCSFailed;
    return KovCSP_UnitOfWork(server, [&] {
        return KovCSP_GetInfo<KovIdAppl>(
            out,
            [&](KovIdAppl* view) -> KovCS {
                const bool self = server->sec_id != nullptr && id == server->sec_id->user;
                if (!KovCSP_HasAuthority(server, kAdminAuthority) && !self) {
                    std::uint16_t perms = 0;
                    const KovCS rc = CallerIdPerms(server, agid, &perms);
                    if (rc != 0) return rc;
                    if (!(perms & kAnyIdRight)) return kKovCSNotAuthorised;
                }
                const KovCS rc = cat->id_get_info(server, agid, aid, id, view);
                if (rc != 0) return rc;
                // The catalogue falls back on the everybody row; a holder
                // without a row of its own has none to read.
                return view->id == id ? 0 : kKovCSNotFound;
            },
            ReleaseView);
    });
}

}  // namespace

void KovCS_SetApplCatalog(const KovCSApplCatalog* catalog) {
    g_catalog.store(catalog, std::memory_order_release);
}

const KovCSApplCatalog* KovCSP_ApplCatalog() {
    return g_catalog.load(std::memory_order_acquire);
}

KovCS KovCS_ApplAdd(KovServer* server, KovAgid agid, KovAppl* appl) {
    return KovCSP_LocalOrSend(
        server, XPORT_APPL_ADD, [&] { return ChangeLocal(server, agid, appl, true); },
        [&](KovXportClientArgs& args) {
            args.body.i1 = agid;
            args.body.appl = appl;
        });
}

KovCS KovCS_ApplUpdate(KovServer* server, KovAgid agid, KovAppl* appl) {
    return KovCSP_LocalOrSend(
        server, XPORT_APPL_UPDATE, [&] { return ChangeLocal(server, agid, appl, false); },
        [&](KovXportClientArgs& args) {
            args.body.i1 = agid;
            args.body.appl = appl;
        });
}

KovCS KovCS_ApplDelete(KovServer* server, KovApplGroup* group, KovAid aid) {
    return KovCSP_Operation(
        server, [&] { return DeleteLocal(server, group, aid); },
        [&] {
            return KovCSP_SendWithGroup(server, XPORT_APPL_DELETE1, group,
                                        [&](KovXportClientArgs& args) { args.body.i1 = aid; });
        });
}

KovCS KovCS_ApplIdAdd(KovServer* server, KovAgid agid, KovServer* owner, KovAid aid, KovIdAppl* row,
                      KovId id) {
    return KovCSP_OnOwner(
        server, owner, XPORT_APPL_ID_ADD,
        [&](KovServer* on) {
            if (row == nullptr) return kKovCSFailed;
            return ViewLocal(on, agid, aid, id, kMsgViewAdd, [&](const KovCSApplCatalog& cat) {
                return cat.id_add(on, agid, aid, id, row);
            });
        },
        [&](KovXportClientArgs& args) {
            args.body.i1 = agid;
            args.body.i2 = aid;
            args.body.id_appl = row;
            args.body.i3 = id;
        });
}

KovCS KovCS_ApplIdDelete(KovServer* server, KovAgid agid, KovServer* owner, KovAid aid, KovId id) {
    return KovCSP_OnOwner(
        server, owner, XPORT_APPL_ID_DELETE,
        [&](KovServer* on) {
            return ViewLocal(on, agid, aid, id, kMsgViewDelete, [&](const KovCSApplCatalog& cat) {
                return cat.id_delete(on, agid, aid, id);
            });
        },
        [&](KovXportClientArgs& args) {
            args.body.i1 = agid;
            args.body.i2 = aid;
            args.body.i3 = id;
        });
}

KovCS KovCS_ApplIdUpdate(KovServer* server, KovAgid agid, KovServer* owner, KovAid aid,
                         KovIdAppl* row, KovId id) {
    return KovCSP_OnOwner(
        server, owner, XPORT_APPL_ID_UPDATE,
        [&](KovServer* on) {
            if (row == nullptr) return kKovCSFailed;
            return ViewLocal(on, agid, aid, id, kMsgViewUpdate, [&](const KovCSApplCatalog& cat) {
                return cat.id_update(on, agid, aid, id, row);
            });
        },
        [&](KovXportClientArgs& args) {
            args.body.i1 = agid;
            args.body.i2 = aid;
            args.body.id_appl = row;
            args.body.i3 = id;
        });
}

KovCS KovCS_ApplIdQuery(KovServer* server, KovAgid agid, KovAid aid, KovCSRowCallback row) {
    return KovCSP_LocalOrSend(
        server, XPORT_APPL_ID_QUERY, [&] { return QueryLocal(server, agid, aid, row); },
        [&](KovXportClientArgs& args) {
            args.body.i1 = agid;
            args.body.i2 = aid;
            args.cb.row = row;
        });
}

KovCS KovCS_ApplIdGetInfo(KovServer* server, KovAgid agid, KovAid aid, KovId id, KovIdAppl** row) {
    *row = nullptr;
    return KovCSP_Operation(
        server, [&] { return GetInfoLocal(server, agid, aid, id, row); },
        [&] {
            void* record = nullptr;
            const KovCS rc =
                KovCSP_Send(server, XPORT_APPL_ID_GET_INFO, [&](KovXportClientArgs& args) {
                    args.body.i1 = agid;
                    args.body.i2 = aid;
                    args.body.i3 = id;
                    args.out.record = &record;
                });
            if (rc != 0) {
                (void)KovCS_ApplIdFree(static_cast<KovIdAppl*>(record));
                return rc;
            }
            *row = static_cast<KovIdAppl*>(record);
            return *row != nullptr ? 0 : kKovCSFailed;
        });
}

KovAppl* KovCS_ApplFree(KovAppl* appl) {
    return KovCSP_FreeOwned(appl, ZelXDR_KovAppl);
}

KovIdAppl* KovCS_ApplIdFree(KovIdAppl* row) {
    return KovCSP_FreeOwned(row, ZelXDR_KovIdAppl);
}
