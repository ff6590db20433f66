// Cabinets: the rows of "ZELCAB", "ZELCABPERMS" and "ZELCAB2FOL" (see
// zelcab.h). Statements, binding, error classification, name conditions and
// cursors are the shared row access of zelcatrow; this unit holds the
// tables' columns, their statement texts and the folding of one cabinet's
// joined rows into one record.
//
// The cabinet query selects the join of the three tables ordered by cabinet
// and permission id, so each cabinet comes as consecutive rows: one per
// permission row that takes part and folder link. The folder list is
// collected from the rows of the first permission id (the public row, which
// every cabinet has and every query includes), so each folder comes once;
// the applying permission is that of the smallest non-zero id, else the
// public row.

#include "catalog/zelcab.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "catalog/zelcatrow.h"
#include "db/zeldbdef.h"
#include "wire/zelcs_results.h"

namespace {

constexpr const char* kUnit = "zelcab";

// A write of any of the three tables: a duplicate is "exists".
constexpr KovCatHow kWrite{.default_rc = 5};

#define CAB_FIELD(f) offsetof(KovCabinet, f)
// The columns of "ZELCAB" in table order, and with the key first for the
// update.
constexpr KovDBColumn kCabColumns[] = {
    {"name", kKovDBText, 60, CAB_FIELD(name)},
    {"description", kKovDBText, 120, CAB_FIELD(description)},
    {"cid", kKovDBInt, 0, CAB_FIELD(cid)},
    {"upd_userid", kKovDBText, 128, CAB_FIELD(upd_userid)},
    {"upd_date", kKovDBDate, 0, CAB_FIELD(upd_date)},
};
constexpr KovDBColumn kCabByKey[] = {
    kCabColumns[2], kCabColumns[0], kCabColumns[1], kCabColumns[3], kCabColumns[4],
};
constexpr KovCatTable kCabinets{kKovTblCab, kCabColumns, 0};
constexpr KovCatTable kCabinetsByKey{kKovTblCab, kCabByKey, 1};

// One row of the cabinet query: the cabinet's columns at the record's
// offsets, the permission row's id and perms in its permission entry, then
// the permission row's cid and the folder id.
struct CabRow {
    KovCabinet cabinet;
    KovCid perm_cid;
    KovFid fid;
};
static_assert(offsetof(CabRow, cabinet) == 0);
constexpr KovDBColumn kCabRead[] = {
    kCabColumns[0],
    kCabColumns[1],
    kCabColumns[2],
    kCabColumns[3],
    kCabColumns[4],
    {"id", kKovDBInt, 0, CAB_FIELD(id_perms.id)},
    {"cid", kKovDBInt, 0, offsetof(CabRow, perm_cid)},
    {"perms", kKovDBInt, 0, CAB_FIELD(id_perms.perms)},
    {"fid", kKovDBInt, 0, offsetof(CabRow, fid)},
};
#undef CAB_FIELD
static_assert(sizeof(KovCabinetIdPerms) == 4);
constexpr int kCidColumn = 2;
constexpr int kPermIdColumn = 5;
constexpr int kFidColumn = 8;

// The cabinet being folded: the row that applies so far, the permission id
// whose rows carry the folder list, and the folders collected.
struct Folding {
    CabRow held;
    KovId list_id;
    std::vector<KovFid> folders;
};

// Adds a folder of the list (never the placeholder 0). 0, or 9.
int AddFolder(Folding* f, KovFid fid) {
    if (fid == 0) return 0;
    try {
        f->folders.push_back(fid);
    } catch (const std::bad_alloc&) {
        return KovCAT_OutOfMemory("KovDBP_CabinetQuery");
    }
    return 0;
}

int StartCabinet(const KovDBRow& row, void* record, std::uint32_t) {
    auto* f = static_cast<Folding*>(record);
    f->held = CabRow{};
    row.CopyTo(&f->held);
    f->list_id = row.Int(kPermIdColumn);
    f->folders.clear();
    return AddFolder(f, row.Int(kFidColumn));
}

int MergeCabinet(const KovDBRow& row, void* record, std::uint32_t) {
    auto* f = static_cast<Folding*>(record);
    const KovId id = row.Int(kPermIdColumn);
    if (id == f->list_id) {
        if (int rc = AddFolder(f, row.Int(kFidColumn)); rc != 0) return rc;
    }
    if (id != f->held.cabinet.id_perms.id && KovCAT_Applies(f->held.cabinet.id_perms.id, id))
        row.CopyTo(&f->held, kPermIdColumn, kFidColumn);
    return 0;
}
constexpr KovCatFold kByCabinet{kCidColumn, MergeCabinet};

// The permission rows a read selects.
constexpr KovDBColumn kPermRead[] = {
    {"id", kKovDBInt, 0, offsetof(KovIdCabinet, id)},
    {"perms", kKovDBInt, 0, offsetof(KovIdCabinet, perms)},
};

int MergePerm(const KovDBRow& row, void* record, std::uint32_t) {
    auto* held = static_cast<KovIdCabinet*>(record);
    if (KovCAT_Applies(held->id, row.Int(0))) row.CopyTo(held);
    return 0;
}
constexpr KovCatFold kApplying{-1, MergePerm};

// A delete by up to two keys, each a condition when it is not 0; none
// matched is a quiet 11, neither key 6.
int DeleteByTwo(KovServer* server, const char* function, int table, const char* first_column,
                const std::int32_t* first, const char* second_column, const std::int32_t* second) {
    const KovCatKey keys[] = {{first_column, first}, {second_column, second}};
    return KovCAT_DeleteByKeys(server, kUnit, function, table, keys,
                               {.direct = 1, .no_data = kKovCatNoData11});
}

}  // namespace

// --- Cabinets -----------------------------------------------------------------------

int KovDB_GetNextCid(KovServer* server, KovCid* cid) {
    static constexpr const char* kFn = "KovDB_GetNextCid";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, cid ? KovDBP_GetNextId(server, cid) : 6);
}

int KovDBP_CabinetAddUpdate(KovServer* server, int add, const KovCabinet* cabinet) {
    static constexpr const char* kFn = "KovDBP_CabinetAddUpdate";
    KovDBP_TraceEntry(kFn,
                      add ? "Adding new cabinet (cid=%d, name='%s') by user=%s"
                          : "Updating a cabinet (cid=%d, name='%s') by user=%s",
                      cabinet ? cabinet->cid : 0, cabinet ? cabinet->name : "",
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, cabinet != nullptr, [&] {
        return add ? KovCAT_Insert(server, kUnit, kFn, kCabinets, cabinet, kWrite)
                   : KovCAT_Update(server, kUnit, kFn, kCabinetsByKey, cabinet, kWrite);
    });
}

int KovDB_CabinetAdd(KovServer* server, const KovCabinet* cabinet) {
    static constexpr const char* kFn = "KovDB_CabinetAdd";
    KovDBP_TraceEnter(kFn);
    int rc = KovDBP_CabinetAddUpdate(server, 1, cabinet);
    // The placeholder link lets the cabinet query find a cabinet without
    // folders.
    if (rc == 0) rc = KovDB_CabinetFolderAdd(server, cabinet->cid, 0);
    return KovDBP_TraceReturn(kFn, rc);
}

int KovDB_CabinetUpdate(KovServer* server, const KovCabinet* cabinet) {
    static constexpr const char* kFn = "KovDB_CabinetUpdate";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_CabinetAddUpdate(server, 0, cabinet));
}

int KovDB_CabinetDelete(KovServer* server, const KovCabinet* cabinet) {
    static constexpr const char* kFn = "KovDB_CabinetDelete";
    KovDBP_TraceEntry(kFn, "Deleting a cabinet (cid=%d) by user=%s", cabinet ? cabinet->cid : 0,
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, cabinet != nullptr, [&] {
        const KovCatKey key[] = {{"cid", &cabinet->cid, kKovDBInt, 1}};
        return KovCAT_DeleteByKeys(server, kUnit, kFn, kKovTblCab, key, {.direct = 1});
    });
}

int KovDBP_CabinetQuery(KovServer* server, KovCid cid, KovFid fid, const char* name_cond,
                        const char* sec_ids, KovCabinet* cabinet) {
    static constexpr const char* kFn = "KovDBP_CabinetQuery";
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovCatCursorCabinet);
    const bool single = cid != 0;
    const bool open = single || !cursor || cursor->state != 1;
    if (open)
        KovDBP_TraceEntry(kFn, "Querying cabinet (ids=%s)", sec_ids ? sec_ids : "");
    else
        KovDBP_TraceEntry(kFn, "Querying next cabinet");
    return KovCAT_Guarded(server, kFn, cabinet && cursor, [&] {
        cabinet->num_folders = 0;
        cabinet->folders = nullptr;
        auto folding = std::make_unique<Folding>();
        // A read of one cabinet runs in a cursor of its own, so a query of
        // the family left open is not disturbed.
        KovDBQueryCursor one;
        KovCatQuery q{kUnit, kFn, kKovCatCursorCabinet};
        q.open = open;
        q.deliver = StartCabinet;
        q.fold = &kByCabinet;
        q.record = folding.get();
        if (single) {
            q.cursor = &one;
            q.single_row = 1;
        }
        KovCatNameCond cond;
        std::vector<std::int32_t> ids;
        static constexpr std::int32_t kPublic = 0;
        if (open) {
            bool has_name = false;
            for (const char* p = name_cond; !single && p && *p && !has_name; ++p)
                has_name = !std::isspace(static_cast<unsigned char>(*p));
            if (has_name && KovCAT_ParseNameCond(name_cond, &cond) != 0) {
                KovDBP_TraceError(kFn, "Invalid name condition");
                return kKovCSNotPossible;
            }
            const std::string cab = KovCAT_Table(server, kKovTblCab);
            const std::string perms = KovCAT_Table(server, kKovTblCabPerms);
            const std::string links = KovCAT_Table(server, kKovTblCab2Fol);
            std::string& sql = q.sql;
            sql = "SELECT " + cab + ".*, " + perms + ".*, " + links + ".fid FROM " + cab + ", " +
                  perms + ", " + links + " WHERE";
            // One filter, the first that applies.
            if (single) {
                sql += " " + cab + ".cid = ? AND";
                q.params.push_back(KovDBParam::Int(&cid));
            } else if (has_name) {
                sql += " " + cab + ".name " + KovCAT_NameCondSql(cond) + " AND";
                KovCAT_NameCondParams(cond, &q.params);
            } else if (fid != 0) {
                sql += " " + links + ".fid = ? AND";
                q.params.push_back(KovDBParam::Int(&fid));
            }
            sql += " " + cab + ".cid = " + perms + ".cid AND " + cab + ".cid = " + links + ".cid";
            // The public row (bound first) and the rows of the listed ids.
            const std::string tail = " ORDER BY " + perms + ".cid, " + perms + ".id";
            if (const int n =
                    KovDBP_SplitIds(server, sec_ids, kPublic, &sql, 0, 0, tail.c_str(), &ids);
                n < 0)
                return KovDBP_SplitIdsRc(n);
            q.params.push_back(KovDBParam::Int(&kPublic));
            for (const std::int32_t& id : ids) q.params.push_back(KovDBParam::Int(&id));
            q.columns = kCabRead;
            q.record_size = sizeof(CabRow);
        }
        int rc = KovCAT_Query(server, &q);
        if (rc != 0) return rc;

        const KovCabinet& held = folding->held.cabinet;
        const std::vector<KovFid>& folders = folding->folders;
        if (folders.size() > std::numeric_limits<std::uint16_t>::max()) {
            KovDBP_TraceError(kFn, "Too many folders (cid=%d, count=%zu)", held.cid,
                              folders.size());
            rc = 8;
        }
        KovFid* array = nullptr;
        if (rc == 0 && !folders.empty()) {
            array = static_cast<KovFid*>(std::malloc(folders.size() * sizeof(KovFid)));
            if (!array) rc = KovCAT_OutOfMemory(kFn);
        }
        if (rc != 0) {
            if (!single) cursor->Close(rc);
            return rc;
        }
        if (array) std::memcpy(array, folders.data(), folders.size() * sizeof(KovFid));
        cabinet->cid = held.cid;
        std::memcpy(cabinet->name, held.name, sizeof cabinet->name);
        std::memcpy(cabinet->description, held.description, sizeof cabinet->description);
        std::memcpy(cabinet->upd_userid, held.upd_userid, sizeof cabinet->upd_userid);
        cabinet->upd_date = held.upd_date;
        cabinet->id_perms = held.id_perms;
        cabinet->num_folders = static_cast<std::uint16_t>(folders.size());
        cabinet->folders = array;
        return 0;
    });
}

int KovDB_CabinetQuery(KovServer* server, KovFid fid, const char* name_cond, const char* sec_ids,
                       KovCabinet* cabinet) {
    static constexpr const char* kFn = "KovDB_CabinetQuery";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn,
                              KovDBP_CabinetQuery(server, 0, fid, name_cond, sec_ids, cabinet));
}

int KovDB_CabinetQueryNext(KovServer* server, KovCabinet* cabinet) {
    return KovCAT_QueryNext(server, "KovDB_CabinetQueryNext", kKovCatCursorCabinet, [&] {
        return KovDBP_CabinetQuery(server, 0, 0, nullptr, nullptr, cabinet);
    });
}

int KovDB_CabinetGetInfo(KovServer* server, KovCid cid, const char* sec_ids, KovCabinet* cabinet) {
    static constexpr const char* kFn = "KovDB_CabinetGetInfo";
    KovDBP_TraceEnter(kFn);
    // Cabinet id 0 names no cabinet (it would open a query of them all).
    return KovDBP_TraceReturn(
        kFn, cid != 0 ? KovDBP_CabinetQuery(server, cid, 0, nullptr, sec_ids, cabinet) : 11);
}

// --- Permission rows ---------------------------------------------------------------------

int KovDBP_CabinetIdAddUpdate(KovServer* server, int add, const KovCabinet* cabinet, KovId id) {
    static constexpr const char* kFn = "KovDBP_CabinetIdAddUpdate";
    KovDBP_TraceEntry(kFn,
                      add ? "Adding cabinet perm (id=%d, cid=%d, perms=%d) by user=%s"
                          : "Updating cabinet perm (id=%d, cid=%d, perms=%d) by user=%s",
                      id, cabinet ? cabinet->cid : 0,
                      cabinet ? static_cast<int>(cabinet->id_perms.perms) : 0,
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, cabinet != nullptr, [&] {
        const auto* perms = reinterpret_cast<const std::int32_t*>(&cabinet->id_perms.perms);
        return KovCAT_IdRowAddUpdate(
            server, kUnit, kFn, add,
            {kKovTblCabPerms, "cid", &cabinet->cid, &id, {"perms"}, {KovDBParam::Int(perms)}},
            {.direct = 1, .default_rc = kWrite.default_rc});
    });
}

int KovDB_CabinetIdAdd(KovServer* server, const KovCabinet* cabinet, KovId id) {
    static constexpr const char* kFn = "KovDB_CabinetIdAdd";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_CabinetIdAddUpdate(server, 1, cabinet, id));
}

int KovDB_CabinetIdUpdate(KovServer* server, const KovCabinet* cabinet, KovId id) {
    static constexpr const char* kFn = "KovDB_CabinetIdUpdate";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_CabinetIdAddUpdate(server, 0, cabinet, id));
}

int KovDB_CabinetIdDelete(KovServer* server, KovCid cid, KovId id) {
    static constexpr const char* kFn = "KovDB_CabinetIdDelete";
    KovDBP_TraceEntry(kFn, "Deleting cabinet perms (cid=%d, id=%d) by user=%s", cid, id,
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, true, [&] {
        return DeleteByTwo(server, kFn, kKovTblCabPerms, "cid", &cid, "id", &id);
    });
}

int KovDBP_CabinetIdQuery(KovServer* server, KovCid cid, const char* sec_ids, KovId id,
                          int get_info, KovIdCabinet* entry) {
    static constexpr const char* kFn = "KovDBP_CabinetIdQuery";
    KovDBP_TraceEntry(kFn, "Querying cabinet perms (cid=%d, ids='%s', id=%d, info=%d)", cid,
                      sec_ids ? sec_ids : "", id, get_info);
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovCatCursorCabinetId);
    return KovCAT_Guarded(server, kFn, entry && cursor, [&] {
        KovDBQueryCursor one;
        KovCatQuery q{kUnit, kFn, kKovCatCursorCabinetId};
        q.open = get_info || cursor->state != 1;
        q.record = entry;
        std::vector<std::int32_t> ids;
        if (get_info) {
            // The applying row over every candidate; a read of its own.
            q.cursor = &one;
            q.single_row = 1;
            q.fold = &kApplying;
        }
        if (q.open) {
            q.sql = "SELECT id, perms FROM " + std::string(KovCAT_Table(server, kKovTblCabPerms)) +
                    " WHERE cid = ?";
            q.params = {KovDBParam::Int(&cid)};
            if (KovCAT_HolderRows(server, sec_ids, &id, &ids, get_info, &q) != 0)
                return kKovCSFailed;
            q.columns = kPermRead;
            q.record_size = sizeof(KovIdCabinet);
        }
        return KovCAT_Query(server, &q);
    });
}

int KovDB_CabinetIdQuery(KovServer* server, KovCid cid, KovIdCabinet* entry) {
    static constexpr const char* kFn = "KovDB_CabinetIdQuery";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_CabinetIdQuery(server, cid, nullptr, 0, 0, entry));
}

int KovDB_CabinetIdQueryNext(KovServer* server, KovIdCabinet* entry) {
    return KovCAT_QueryNext(server, "KovDB_CabinetIdQueryNext", kKovCatCursorCabinetId,
                            [&] { return KovDBP_CabinetIdQuery(server, 0, nullptr, 0, 0, entry); });
}

int KovDB_CabinetIdGetInfo(KovServer* server, KovCid cid, const char* sec_ids, KovId id,
                           KovIdCabinet* entry) {
    static constexpr const char* kFn = "KovDB_CabinetIdGetInfo";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_CabinetIdQuery(server, cid, sec_ids, id, 1, entry));
}

// --- Folder links ------------------------------------------------------------------------

int KovDB_CabinetFolderAdd(KovServer* server, KovCid cid, KovFid fid) {
    static constexpr const char* kFn = "KovDB_CabinetFolderAdd";
    KovDBP_TraceEntry(kFn, "Adding cabinet folder (cid=%d, fid=%d) by user=%s", cid, fid,
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, true, [&] {
        return KovCAT_Write(server, {kUnit,
                                     kFn,
                                     KovDBP_InsertSql(KovCAT_Table(server, kKovTblCab2Fol), 2),
                                     {KovDBParam::Int(&cid), KovDBParam::Int(&fid)},
                                     1,
                                     kWrite.default_rc});
    });
}

int KovDB_CabinetFolderDelete(KovServer* server, KovCid cid, KovFid fid) {
    static constexpr const char* kFn = "KovDB_CabinetFolderDelete";
    KovDBP_TraceEntry(kFn, "Deleting cabinet folder (cid=%d, fid=%d) by user=%s", cid, fid,
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, true, [&] {
        return DeleteByTwo(server, kFn, kKovTblCab2Fol, "cid", &cid, "fid", &fid);
    });
}
