// Request operations that change folders: adding (code 16), deleting (17)
// and updating (18) a folder, adding (21), deleting (22), updating (23)
// and listing (24) its permission rows with their field settings, and
// adding (25), deleting (26) and updating (27) its mappings onto
// application groups. The query and the open of folders are in
// zelcs_folders_open.cpp.
//
// Folder administration is authority 0x14, or a permission row of the
// caller on the folder with 0x2 or 0x4. It is read inside the unit of work
// of the change, so rights a request carries never decide it. A new
// folder's row for everybody always holds 0x10 (field settings of its
// own), since the folder's default settings are stored for id 0.

#include "request/zelcs_folders.h"

#include <atomic>
#include <cstdlib>

#include "platform/zelmsgs.h"
#include "request/zelcs_folders_int.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_users_int.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_codes.h"

namespace {

// Authority that may add folders.
constexpr std::uint16_t kMayAddFolders = 0x16;
// The creator's row on a new folder: every bit but 0x10, no hit limit.
constexpr KovFolderIdPerms kCreatorPerms = 0xEF;

constexpr int kMsgFolderAdd = KovMSGS_IndexOf(44);
constexpr int kMsgFolderDelete = KovMSGS_IndexOf(45);
constexpr int kMsgFolderUpdate = KovMSGS_IndexOf(46);
constexpr int kMsgMapAdd = KovMSGS_IndexOf(47);
constexpr int kMsgMapDelete = KovMSGS_IndexOf(48);
constexpr int kMsgMapUpdate = KovMSGS_IndexOf(49);
constexpr int kMsgIdAdd = KovMSGS_IndexOf(50);
constexpr int kMsgIdDelete = KovMSGS_IndexOf(51);
constexpr int kMsgIdUpdate = KovMSGS_IndexOf(52);

std::atomic<const KovCSFolderCatalog*> g_catalog{nullptr};
std::atomic<int (*)(KovServer*, KovFid)> g_rd_check{nullptr};

// Not found counts as done: the rows a delete clears may not exist.
KovCS Cleared(KovCS rc) {
    return KovCSP_NoneIsSuccess(rc);
}

// The row that applies to the caller on folder `fid` into *row; 13 when
// none applies.
KovCS CallerRow(KovServer* server, const KovCSFolderCatalog& cat, KovFid fid, KovIdFolder* row) {
    *row = KovIdFolder{};
    const KovCS rc = cat.id_get_info(server, fid, server->sec_id->list, 0, row);
    return rc == kKovCSNotFound ? kKovCSNotAuthorised : rc;
}

// Whether the caller administers folder `fid`: 0, 13, or a failure.
KovCS FolderAdmin(KovServer* server, const KovCSFolderCatalog& cat, KovFid fid) {
    if (KovCSP_HasAuthority(server, kKovCSFolderAdmins)) return 0;
    KovIdFolder row{};
    const KovCS rc = CallerRow(server, cat, fid, &row);
    if (rc != 0) return rc;
    return (row.perms & kKovFolderAdminBits) != 0 ? 0 : kKovCSNotAuthorised;
}

// Runs `work(catalog)` in one unit of work after the folder
// administration check of `fid`. 6 without the catalogue or a logon.
template <typename Work>
KovCS AdminUnit(KovServer* server, KovFid fid, Work&& work) {
    const KovCSFolderCatalog* cat = KovCSP_FolderCatalog();
    if (cat == nullptr) return kKovCSFailed;
    if (server->sec_id == nullptr || server->sec_id->list == nullptr) return kKovCSNotAuthorised;
    return KovCSP_UnitOfWork(server, [&]() -> KovCS {
        const KovCS rc = FolderAdmin(server, *cat, fid);
        return rc != 0 ? rc : work(*cat);
    });
}

// Writes the folder's row for everybody (`write_row` is the catalogue's add
// or update) with the record's bits plus 0x10 and `hits`, and its field
// settings (`settings`), putting the record's own values back.
KovCS PublicRow(KovServer* server, KovFolder* folder,
                int (*write_row)(KovServer*, const KovFolder*, KovId),
                int (*settings)(KovServer*, const KovFolder*, KovId)) {
    const KovIdFolder own = folder->id_folder;
    folder->id_folder.perms |= kKovFolderHasFields;
    KovCS rc = write_row(server, folder, 0);
    if (rc == 0) rc = settings(server, folder, 0);
    folder->id_folder = own;
    return rc;
}

KovCS AddLocal(KovServer* server, KovFolder* folder) {
    const KovCSFolderCatalog* cat = KovCSP_FolderCatalog();
    if (cat == nullptr || folder == nullptr) return kKovCSFailed;
    if (!KovCSP_HasAuthority(server, kMayAddFolders)) return kKovCSNotAuthorised;
    const KovCS rc = KovCSP_UnitOfWork(server, [&]() -> KovCS {
        KovCS step = cat->next_fid(server, &folder->fid);
        if (step != 0) return step;
        KovCSP_Stamp(server, folder->upd_userid, &folder->upd_date);
        step = cat->folder_add(server, folder);
        if (step == 0) step = PublicRow(server, folder, cat->id_add, cat->flds_add);
        if (step != 0) return step;
        const KovIdFolder own = folder->id_folder;
        folder->id_folder.perms = kCreatorPerms;
        folder->id_folder.hits = -1;
        step = cat->id_add(server, folder, server->sec_id->user);
        folder->id_folder = own;
        return step;
    });
    if (rc == 0)
        KovCSP_ChangeMsg(server, kMsgFolderAdd, folder->name, static_cast<int>(folder->fid));
    return rc;
}

KovCS DeleteLocal(KovServer* server, KovFid fid) {
    // A folder that report distribution still uses stays, untouched; so
    // does one whose use could not be checked.
    if (const KovCS used = KovCS_RDRefConst_FolderDelete(server, fid); used != 0) return used;
    const KovCS rc = AdminUnit(server, fid, [&](const KovCSFolderCatalog& cat) -> KovCS {
        KovCS step = cat.folder_delete(server, fid);
        if (step == 0) step = Cleared(cat.id_delete(server, fid, 0));
        if (step == 0) step = Cleared(cat.flds_delete(server, fid, 0));
        if (step == 0) step = Cleared(cat.map_delete(server, 0, fid, 0));
        if (step == 0) step = Cleared(cat.named_query_delete(server, 0, fid, nullptr));
        if (step == 0) step = Cleared(cat.cabinet_folder_delete(server, 0, fid));
        return step;
    });
    if (rc == 0) KovCSP_ChangeMsg(server, kMsgFolderDelete, static_cast<int>(fid));
    return rc;
}

KovCS UpdateLocal(KovServer* server, KovFolder* folder) {
    if (folder == nullptr) return kKovCSFailed;
    const KovCS rc = AdminUnit(server, folder->fid, [&](const KovCSFolderCatalog& cat) -> KovCS {
        KovCSP_Stamp(server, folder->upd_userid, &folder->upd_date);
        const KovCS step = cat.folder_update(server, folder);
        return step != 0 ? step : PublicRow(server, folder, cat.id_update, cat.flds_update);
    });
    if (rc == 0) {
        KovCSP_ChangeMsg(server, kMsgFolderUpdate, folder->name, static_cast<int>(folder->fid));
    }
    return rc;
}

KovCS IdAddLocal(KovServer* server, KovFolder* folder, KovId id) {
    if (folder == nullptr) return kKovCSFailed;
    const KovCS rc = AdminUnit(server, folder->fid, [&](const KovCSFolderCatalog& cat) -> KovCS {
        KovCS step = cat.id_add(server, folder, id);
        if (step == 0 && (folder->id_folder.perms & kKovFolderHasFields) != 0)
            step = cat.flds_add(server, folder, id);
        return step;
    });
    if (rc == 0)
        KovCSP_ChangeMsg(server, kMsgIdAdd, static_cast<int>(id), static_cast<int>(folder->fid));
    return rc;
}

KovCS IdDeleteLocal(KovServer* server, KovFid fid, KovId id) {
    const KovCS rc = AdminUnit(server, fid, [&](const KovCSFolderCatalog& cat) -> KovCS {
        const KovCS step = cat.id_delete(server, fid, id);
        return step != 0 ? step : Cleared(cat.flds_delete(server, fid, id));
    });
    if (rc == 0)
        KovCSP_ChangeMsg(server, kMsgIdDelete, static_cast<int>(id), static_cast<int>(fid));
    return rc;
}

// A caller without folder administration may still replace the field
// settings of its own applying row when that row holds 0x8, as long as the
// record leaves the row's bits as they are.
KovCS IdUpdateLocal(KovServer* server, KovFolder* folder, KovId id) {
    const KovCSFolderCatalog* cat = KovCSP_FolderCatalog();
    if (cat == nullptr || folder == nullptr) return kKovCSFailed;
    if (server->sec_id == nullptr || server->sec_id->list == nullptr) return kKovCSNotAuthorised;
    const KovCS rc = KovCSP_UnitOfWork(server, [&]() -> KovCS {
        KovCS step = FolderAdmin(server, *cat, folder->fid);
        if (step == 0) {
            step = cat->id_update(server, folder, id);
        } else if (step == kKovCSNotAuthorised) {
            KovIdFolder own{};
            step = CallerRow(server, *cat, folder->fid, &own);
            if (step != 0) return step;
            if ((own.perms & kKovFolderReplacesFields) == 0 || own.id != id ||
                own.perms != folder->id_folder.perms)
                return kKovCSNotAuthorised;
        }
        if (step != 0) return step;
        step = Cleared(cat->flds_delete(server, folder->fid, id));
        if (step == 0 && (folder->id_folder.perms & kKovFolderHasFields) != 0)
            step = cat->flds_add(server, folder, id);
        return step;
    });
    if (rc == 0) {
        KovCSP_ChangeMsg(server, kMsgIdUpdate, static_cast<int>(id), static_cast<int>(folder->fid));
    }
    return rc;
}

KovCS IdQueryLocal(KovServer* server, KovFid fid, KovCSRowCallback row) {
    const KovCSFolderCatalog* cat = KovCSP_FolderCatalog();
    if (cat == nullptr) return kKovCSFailed;
    if (server->sec_id == nullptr) return kKovCSNotAuthorised;
    return KovCSP_UnitOfWork(server, [&] {
        return KovCSP_QueryHolderRows<KovIdFolder>(
            server, row, KovCS_FolderIdFree, [](const KovIdFolder* perms) { return perms->id; },
            [&](KovIdFolder* perms, bool first) {
                return first ? cat->id_query(server, fid, perms)
                             : cat->id_query_next(server, perms);
            });
    });
}

}  // namespace

void KovCS_SetFolderCatalog(const KovCSFolderCatalog* catalog) {
    g_catalog.store(catalog, std::memory_order_release);
}

const KovCSFolderCatalog* KovCSP_FolderCatalog() {
    return g_catalog.load(std::memory_order_acquire);
}

void KovCS_SetRDFolderCheck(int (*check)(KovServer* server, KovFid fid)) {
    g_rd_check.store(check, std::memory_order_release);
}

KovCS KovCS_RDRefConst_FolderDelete(KovServer* server, KovFid fid) {
    const auto check = g_rd_check.load(std::memory_order_acquire);
    return check != nullptr ? check(server, fid) : 0;
}

void KovCS_FolderFree(KovFolder* folder) {
    (void)KovCSP_FreeOwned(folder, ZelXDR_KovFolder);
}

void KovCS_FolderIdFree(KovIdFolder* perms) {
    (void)KovCSP_FreePlain(perms);
}

KovCS KovCS_FolderAdd(KovServer* server, KovFolder* folder) {
    return KovCSP_LocalOrSend(
        server, XPORT_FOLDER_ADD, [&] { return AddLocal(server, folder); },
        [&](KovXportClientArgs& args) { args.body.folder = folder; });
}

KovCS KovCS_FolderDelete(KovServer* server, KovFid fid) {
    return KovCSP_LocalOrSend(
        server, XPORT_FOLDER_DELETE, [&] { return DeleteLocal(server, fid); },
        [&](KovXportClientArgs& args) { args.body.i1 = fid; });
}

KovCS KovCS_FolderUpdate(KovServer* server, KovFolder* folder) {
    return KovCSP_LocalOrSend(
        server, XPORT_FOLDER_UPDATE, [&] { return UpdateLocal(server, folder); },
        [&](KovXportClientArgs& args) { args.body.folder = folder; });
}

KovCS KovCS_FolderIdAdd(KovServer* server, KovFolder* folder, KovId id) {
    return KovCSP_LocalOrSend(
        server, XPORT_FOLDER_ID_ADD, [&] { return IdAddLocal(server, folder, id); },
        [&](KovXportClientArgs& args) {
            args.body.folder = folder;
            args.body.i1 = id;
        });
}

KovCS KovCS_FolderIdDelete(KovServer* server, KovFid fid, KovId id) {
    return KovCSP_LocalOrSend(
        server, XPORT_FOLDER_ID_DELETE, [&] { return IdDeleteLocal(server, fid, id); },
        [&](KovXportClientArgs& args) {
            args.body.i1 = fid;
            args.body.i2 = id;
        });
}

KovCS KovCS_FolderIdUpdate(KovServer* server, KovFolder* folder, KovId id) {
    return KovCSP_LocalOrSend(
        server, XPORT_FOLDER_ID_UPDATE, [&] { return IdUpdateLocal(server, folder, id); },
        [&](KovXportClientArgs& args) {
            args.body.folder = folder;
            args.body.i1 = id;
        });
}

KovCS KovCS_FolderIdQuery(KovServer* server, KovFid fid, KovCSRowCallback row) {
    return KovCSP_LocalOrSend(
        server, XPORT_FOLDER_ID_QUERY, [&] { return IdQueryLocal(server, fid, row); },
        [&](KovXportClientArgs& args) {
            args.body.i1 = fid;
            args.cb.row = row;
        });
}

KovCS KovCS_FolderApplGroupAdd(KovServer* server, KovFid fid, KovAgid agid, KovAid aid,
                               std::uint16_t count, KovFolAgFld* fields) {
    const auto local = [&] {
        const KovCS rc = AdminUnit(server, fid, [&](const KovCSFolderCatalog& cat) {
            // An application row carries no field mapping.
            return cat.map_add(server, agid, fid, aid, aid == 0 ? fields : nullptr, count);
        });
        if (rc == 0) {
            KovCSP_ChangeMsg(server, kMsgMapAdd, static_cast<int>(agid), static_cast<int>(aid),
                             static_cast<int>(fid));
        }
        return rc;
    };
    return KovCSP_LocalOrSend(server, XPORT_FOLDER_APPLGROUP_ADD, local,
                              [&](KovXportClientArgs& args) {
                                  args.body.i1 = fid;
                                  args.body.i2 = agid;
                                  args.body.i3 = aid;
                                  args.body.ag_field_count = count;
                                  args.body.ag_fields = fields;
                              });
}

KovCS KovCS_FolderApplGroupDelete(KovServer* server, KovFid fid, KovAgid agid, KovAid aid) {
    const auto local = [&] {
        const KovCS rc = AdminUnit(server, fid, [&](const KovCSFolderCatalog& cat) {
            return cat.map_delete(server, agid, fid, aid);
        });
        if (rc == 0) {
            KovCSP_ChangeMsg(server, kMsgMapDelete, static_cast<int>(agid), static_cast<int>(aid),
                             static_cast<int>(fid));
        }
        return rc;
    };
    return KovCSP_LocalOrSend(server, XPORT_FOLDER_APPLGROUP_DELETE, local,
                              [&](KovXportClientArgs& args) {
                                  args.body.i1 = fid;
                                  args.body.i2 = agid;
                                  args.body.i3 = aid;
                              });
}

KovCS KovCS_FolderApplGroupUpdate(KovServer* server, KovFid fid, KovAgid agid, std::uint16_t count,
                                  KovFolAgFld* fields) {
    const auto local = [&] {
        const KovCS rc = AdminUnit(server, fid, [&](const KovCSFolderCatalog& cat) {
            return cat.map_update(server, agid, fid, fields, count);
        });
        if (rc == 0) {
            KovCSP_ChangeMsg(server, kMsgMapUpdate, static_cast<int>(agid), static_cast<int>(fid));
        }
        return rc;
    };
    return KovCSP_LocalOrSend(server, XPORT_FOLDER_APPLGROUP_UPDATE, local,
                              [&](KovXportClientArgs& args) {
                                  args.body.i1 = fid;
                                  args.body.i2 = agid;
                                  args.body.ag_field_count = count;
                                  args.body.ag_fields = fields;
                              });
}
