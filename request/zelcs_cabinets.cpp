// Request operations on cabinets: adding (code 173), deleting (174),
// updating (175) and listing (176) cabinets, linking a folder into a
// cabinet (177) and unlinking it (178), and adding (179), deleting (180),
// updating (181) and listing (182) a cabinet's permission rows; with the
// permission check that decides which cabinets a listing delivers.
//
// A cabinet is administered with the authority 0x14 or by a caller whose
// applying permission row (its own, one of its groups' or the public one)
// holds the administration bit 0x2. A listing through a security-id list
// other than the caller's own shows the cabinets that list may use; it is
// taken only from an administrator, or when every number in the list is
// one the caller may see, so that no user lists other users' cabinets.

#include "request/zelcs_cabinets.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/zelcfg.h"
#include "platform/zelmsgs.h"
#include "request/zelcs_cabinets_cat.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_users_int.h"
#include "server/zelcsx.h"
#include "wire/zelxdrcs_users.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_codes.h"

namespace {

// Authority that may add cabinets, and that administers every cabinet.
constexpr std::uint16_t kMayAddCabinets = 0x214;
constexpr std::uint16_t kCabinetAdmins = 0x14;

// Permission bits of a cabinet row: use, administer; either grants access.
constexpr KovCabinetIdPerms kUse = 0x1;
constexpr KovCabinetIdPerms kAdminister = 0x2;
constexpr KovCabinetIdPerms kAccess = kUse | kAdminister;

// The option word's bit that asks the administrator's rows to be tested.
constexpr KovClientFlags kOptionStrict = 0x1;

constexpr int kMsgAdd = KovMSGS_IndexOf(229);
constexpr int kMsgDelete = KovMSGS_IndexOf(230);
constexpr int kMsgUpdate = KovMSGS_IndexOf(231);
constexpr int kMsgFolderAdd = KovMSGS_IndexOf(232);
constexpr int kMsgFolderDelete = KovMSGS_IndexOf(233);
constexpr int kMsgIdAdd = KovMSGS_IndexOf(234);
constexpr int kMsgIdDelete = KovMSGS_IndexOf(235);
constexpr int kMsgIdUpdate = KovMSGS_IndexOf(236);

std::atomic<const KovCSCabinetsCatalog*> g_catalog{nullptr};

// Whether the caller administers cabinet `cid`: authority 0x14, or the
// permission row that applies to it holds 0x2. 0, 13, or the catalogue's
// failure. Runs inside the caller's unit of work.
KovCS MayAdminister(KovServer* server, const KovCSCabinetsCatalog& cat, KovCid cid) {
    if (KovCSP_HasAuthority(server, kCabinetAdmins)) return 0;
    const char* list = server->sec_id != nullptr ? server->sec_id->list : nullptr;
    if (list == nullptr) return kKovCSNotAuthorised;
    KovIdCabinet row{};
    const KovCS rc = cat.id_get_info(server, cid, list, 0, &row);
    if (rc == kKovCSNotFound) return kKovCSNotAuthorised;
    if (rc != 0) return rc;
    return (row.perms & kAdminister) != 0 ? 0 : kKovCSNotAuthorised;
}

// One change of cabinet `cabinet` by its administrator: `change(cat)` in a
// unit of work after the administration test; after the commit the message
// of `site` with the cabinet's name and number, after the folder or holder
// number `number` when the message names one.
template <typename Change>
KovCS AdministerLocal(KovServer* server, const KovCabinet* cabinet, Change&& change,
                      KovCSP_MsgSite site, std::optional<int> number = std::nullopt) {
    const KovCSCabinetsCatalog* cat = KovCSP_CabinetsCatalog();
    if (cat == nullptr || cabinet == nullptr) return kKovCSFailed;
    const KovCS rc = KovCSP_UnitOfWork(server, [&]() -> KovCS {
        const KovCS step = MayAdminister(server, *cat, cabinet->cid);
        return step != 0 ? step : change(*cat);
    });
    if (rc != 0) return rc;
    const int cid = static_cast<int>(cabinet->cid);
    if (number) {
        KovCSP_ChangeMsg(server, site, *number, cabinet->name, cid);
    } else {
        KovCSP_ChangeMsg(server, site, cabinet->name, cid);
    }
    return 0;
}

KovCS AddLocal(KovServer* server, KovCabinet* cabinet) {
    const KovCSCabinetsCatalog* cat = KovCSP_CabinetsCatalog();
    if (cat == nullptr || cabinet == nullptr) return kKovCSFailed;
    if (!KovCSP_HasAuthority(server, kMayAddCabinets)) return kKovCSNotAuthorised;
    const KovCS rc = KovCSP_UnitOfWork(server, [&]() -> KovCS {
        KovCS step = cat->next_cid(server, &cabinet->cid);
        if (step != 0) return step;
        KovCSP_Stamp(server, cabinet->upd_userid, &cabinet->upd_date);
        step = cat->cabinet_add(server, cabinet);
        // The row for everybody carries the bits sent; the creator gets
        // both bits, and the record its own bits back.
        if (step == 0) step = cat->id_add(server, cabinet, 0);
        if (step != 0) return step;
        const KovCabinetIdPerms sent = cabinet->id_perms.perms;
        cabinet->id_perms.perms = kAccess;
        step = cat->id_add(server, cabinet, server->sec_id->user);
        cabinet->id_perms.perms = sent;
        return step;
    });
    if (rc == 0) KovCSP_ChangeMsg(server, kMsgAdd, cabinet->name, static_cast<int>(cabinet->cid));
    return rc;
}

KovCS DeleteLocal(KovServer* server, KovCabinet* cabinet) {
    return AdministerLocal(
        server, cabinet,
        [&](const KovCSCabinetsCatalog& cat) {
            KovCS step = cat.cabinet_delete(server, cabinet);
            if (step == 0) step = KovCSP_NoneIsSuccess(cat.id_delete(server, cabinet->cid, 0));
            if (step == 0) step = KovCSP_NoneIsSuccess(cat.folder_delete(server, cabinet->cid, 0));
            return step;
        },
        kMsgDelete);
}

KovCS UpdateLocal(KovServer* server, KovCabinet* cabinet) {
    return AdministerLocal(
        server, cabinet,
        [&](const KovCSCabinetsCatalog& cat) {
            KovCSP_Stamp(server, cabinet->upd_userid, &cabinet->upd_date);
            const KovCS step = cat.cabinet_update(server, cabinet);
            return step != 0 ? step : cat.id_update(server, cabinet, 0);
        },
        kMsgUpdate);
}

// A folder link (`add`) or its removal. Folder 0 is the placeholder link
// every cabinet keeps, not a folder; as a key of the removal it would take
// every link of the cabinet with it.
KovCS FolderLocal(KovServer* server, KovCabinet* cabinet, KovFid fid, bool add) {
    if (fid == 0) return kKovCSNotPossible;
    return AdministerLocal(
        server, cabinet,
        [&](const KovCSCabinetsCatalog& cat) {
            return add ? cat.folder_add(server, cabinet->cid, fid)
                       : cat.folder_delete(server, cabinet->cid, fid);
        },
        add ? kMsgFolderAdd : kMsgFolderDelete, static_cast<int>(fid));
}

// Which permission-row change an operation makes.
enum class RowChange { kAdd, kUpdate, kDelete };

// Holder 0 of a removal would be no key and take every row of the cabinet;
// the row for everybody is changed (to bits 0), not removed.
KovCS RowLocal(KovServer* server, KovCabinet* cabinet, KovId id, RowChange change) {
    if (change == RowChange::kDelete && id == 0) return kKovCSNotPossible;
    const KovCSP_MsgSite site = change == RowChange::kAdd      ? kMsgIdAdd
                                : change == RowChange::kUpdate ? kMsgIdUpdate
                                                               : kMsgIdDelete;
    return AdministerLocal(
        server, cabinet,
        [&](const KovCSCabinetsCatalog& cat) {
            switch (change) {
                case RowChange::kAdd:
                    return cat.id_add(server, cabinet, id);
                case RowChange::kUpdate:
                    return cat.id_update(server, cabinet, id);
                case RowChange::kDelete:
                    break;
            }
            return cat.id_delete(server, cabinet->cid, id);
        },
        site, static_cast<int>(id));
}

enum class Mode { kAdministrator, kSelf, kOther };

Mode CheckMode(const KovServer* server, const char* sec_ids) {
    if (KovCSP_HasAuthority(server, kCabinetAdmins)) return Mode::kAdministrator;
    const char* own = server->sec_id != nullptr ? server->sec_id->list : nullptr;
    if (own != nullptr && sec_ids != nullptr && std::strcmp(own, sec_ids) == 0) return Mode::kSelf;
    return Mode::kOther;
}

KovCabinet* FreeCabinet(KovCabinet* cabinet) {
    return KovCSP_FreeOwned(cabinet, ZelXDR_KovCabinet);
}

KovCS QueryLocal(KovServer* server, KovCid cid, const char* name_cond, const char* sec_ids,
                 KovCSRowCallback row) {
    if (KovCSP_CabinetsCatalog() == nullptr) return kKovCSFailed;
    if (server->sec_id == nullptr) return kKovCSNotAuthorised;
    return KovCSP_UnitOfWork(server, [&]() -> KovCS {
        if (CheckMode(server, sec_ids) == Mode::kOther) {
            const KovCS rc = KovCSP_ForeignListCheck(server, sec_ids);
            if (rc != 0) return rc;
        }
        return KovCSP_QueryRows<KovCabinet>(
            server, row, [](KovCabinet* c) { FreeCabinet(c); },
            [&](KovCabinet* cabinet, bool first) {
                return KovCSP_CabinetQuery(server, first, cid, name_cond, sec_ids, cabinet);
            });
    });
}

KovCS IdQueryLocal(KovServer* server, KovCid cid, KovCSRowCallback row) {
    const KovCSCabinetsCatalog* cat = KovCSP_CabinetsCatalog();
    if (cat == nullptr) return kKovCSFailed;
    if (server->sec_id == nullptr) return kKovCSNotAuthorised;
    return KovCSP_UnitOfWork(server, [&] {
        return KovCSP_QueryHolderRows<KovIdCabinet>(
            server, row, [](KovIdCabinet* r) { KovCS_CabinetIdFree(r); },
            [](const KovIdCabinet* r) { return r->id; },
            [&](KovIdCabinet* entry, bool first) {
                return first ? cat->id_query(server, cid, entry)
                             : cat->id_query_next(server, entry);
            });
    });
}

// The bracket of the operations that send a cabinet and a number.
template <typename Local>
KovCS CabinetAndNumber(KovServer* server, KovXPortFunc code, KovCabinet* cabinet,
                       std::int32_t number, Local&& local) {
    return KovCSP_LocalOrSend(server, code, local, [&](KovXportClientArgs& args) {
        args.body.cabinet = cabinet;
        args.body.i1 = number;
    });
}

}  // namespace

void KovCS_SetCabinetsCatalog(const KovCSCabinetsCatalog* catalog) {
    g_catalog.store(catalog, std::memory_order_release);
}

const KovCSCabinetsCatalog* KovCSP_CabinetsCatalog() {
    return g_catalog.load(std::memory_order_acquire);
}

KovCabinet* KovCS_CabinetFree(KovCabinet* cabinet) {
    return FreeCabinet(cabinet);
}

KovIdCabinet* KovCS_CabinetIdFree(KovIdCabinet* row) {
    return KovCSP_FreePlain(row);
}

KovCS KovCSP_CabinetPermsCheck(KovServer* server, KovCabinet* cabinet, const char* sec_ids) {
    const Mode mode = CheckMode(server, sec_ids);
    KovIdCabinet& row = cabinet->id_perms;
    const KovConnectFlags2 flags2 = server->conn.flags2;
    const bool strict = (server->client_flags & kOptionStrict) != 0;
    bool denied = false;
    if ((flags2 & kKovCF2CabinetExit) != 0) {
        const bool forced = (flags2 & kKovCF2ForceSecurity) != 0 && strict && mode != Mode::kOther;
        if (forced || (mode == Mode::kSelf && row.id == 0)) {
            KovExitPermRequest request{};
            request.kind = kKovExitPermCabinet;
            request.object.name = cabinet->name;
            std::int32_t answer = 1;
            const KovCS rc = KovCSX_PermissionExit(server, &request, &answer);
            if (rc == kKovCSNotFound && mode == Mode::kSelf) {
                denied = true;
            } else if (rc != 0 && rc != kKovCSNotAvailable) {
                return rc;
            } else if (rc == 0 && answer == 0) {
                denied = true;
            } else if (rc == 0 && answer != 1) {
                row.perms = kUse;
            }
        }
    }
    // A list other than the caller's own shows what that list may use: were
    // its rows without bits delivered, any user could list every cabinet
    // closed to it by sending a list of its own number alone.
    if (mode != Mode::kAdministrator && (row.perms & kAccess) == 0) denied = true;
    if (mode == Mode::kAdministrator && strict && row.id != 0 && (row.perms & kAccess) == 0)
        denied = true;
    if (!denied) return 0;
    std::free(cabinet->folders);
    cabinet->folders = nullptr;
    cabinet->num_folders = 0;
    return kKovCSNotAuthorised;
}

KovCS KovCSP_CabinetQuery(KovServer* server, bool first, KovCid cid, const char* name_cond,
                          const char* sec_ids, KovCabinet* cabinet) {
    const KovCSCabinetsCatalog* cat = KovCSP_CabinetsCatalog();
    if (cat == nullptr) return kKovCSFailed;
    for (;; first = false) {
        // One cabinet by number is read once.
        KovCS rc = kKovCSNotFound;
        if (cid != 0) {
            if (first) rc = cat->get_info(server, cid, sec_ids, cabinet);
        } else {
            rc = first ? cat->cabinet_query(server, 0, name_cond, sec_ids, cabinet)
                       : cat->cabinet_query_next(server, cabinet);
        }
        if (rc != 0) return rc;
        rc = KovCSP_CabinetPermsCheck(server, cabinet, sec_ids);
        if (rc != kKovCSNotAuthorised) return rc;
        *cabinet = KovCabinet{};
    }
}

KovCS KovCS_CabinetAdd(KovServer* server, KovCabinet* cabinet) {
    return KovCSP_LocalOrSend(
        server, XPORT_CABINET_ADD, [&] { return AddLocal(server, cabinet); },
        [&](KovXportClientArgs& args) { args.body.cabinet = cabinet; });
}

KovCS KovCS_CabinetDelete(KovServer* server, KovCabinet* cabinet) {
    return KovCSP_LocalOrSend(
        server, XPORT_CABINET_DELETE, [&] { return DeleteLocal(server, cabinet); },
        [&](KovXportClientArgs& args) { args.body.cabinet = cabinet; });
}

KovCS KovCS_CabinetUpdate(KovServer* server, KovCabinet* cabinet) {
    return KovCSP_LocalOrSend(
        server, XPORT_CABINET_UPDATE, [&] { return UpdateLocal(server, cabinet); },
        [&](KovXportClientArgs& args) { args.body.cabinet = cabinet; });
}

KovCS KovCS_CabinetQuery(KovServer* server, KovCid cid, const char* name_cond, const char* sec_ids,
                         KovCSRowCallback row) {
    return KovCSP_LocalOrSend(
        server, XPORT_CABINET_QUERY,
        [&] { return QueryLocal(server, cid, name_cond, sec_ids, row); },
        [&](KovXportClientArgs& args) {
            // The texts are only encoded.
            args.body.i1 = cid;
            args.body.s1 = const_cast<char*>(name_cond);
            args.body.s2 = const_cast<char*>(sec_ids);
            args.cb.row = row;
        });
}

KovCS KovCS_CabinetFolderAdd(KovServer* server, KovCabinet* cabinet, KovFid fid) {
    return CabinetAndNumber(server, XPORT_CABINET_FOLDER_ADD, cabinet, fid,
                            [&] { return FolderLocal(server, cabinet, fid, true); });
}

KovCS KovCS_CabinetFolderDelete(KovServer* server, KovCabinet* cabinet, KovFid fid) {
    return CabinetAndNumber(server, XPORT_CABINET_FOLDER_DELETE, cabinet, fid,
                            [&] { return FolderLocal(server, cabinet, fid, false); });
}

KovCS KovCS_CabinetIdAdd(KovServer* server, KovCabinet* cabinet, KovId id) {
    return CabinetAndNumber(server, XPORT_CABINET_ID_ADD, cabinet, id,
                            [&] { return RowLocal(server, cabinet, id, RowChange::kAdd); });
}

KovCS KovCS_CabinetIdDelete(KovServer* server, KovCabinet* cabinet, KovId id) {
    return CabinetAndNumber(server, XPORT_CABINET_ID_DELETE, cabinet, id,
                            [&] { return RowLocal(server, cabinet, id, RowChange::kDelete); });
}

KovCS KovCS_CabinetIdUpdate(KovServer* server, KovCabinet* cabinet, KovId id) {
    return CabinetAndNumber(server, XPORT_CABINET_ID_UPDATE, cabinet, id,
                            [&] { return RowLocal(server, cabinet, id, RowChange::kUpdate); });
}

KovCS KovCS_CabinetIdQuery(KovServer* server, KovCid cid, KovCSRowCallback row) {
    return KovCSP_LocalOrSend(
        server, XPORT_CABINET_ID_QUERY, [&] { return IdQueryLocal(server, cid, row); },
        [&](KovXportClientArgs& args) {
            args.body.i1 = cid;
            args.cb.row = row;
        });
}
