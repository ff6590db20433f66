// Folders in "ZELFOL" with their field definitions in "ZELFOLFLD": the
// folder id counter, add, update, delete, the folder query and the read of
// one folder with its fields and field settings (see zelfol.h).
//
// The query joins each folder with its permission rows that the caller's
// list (or the public id) names, ordered by folder and id, and folds the
// rows of one folder into one record with the row that applies. Name
// conditions are parsed into an operator and bound names; a condition that
// reads like a statement of its own is refused before anything runs and
// reported in the system log.

#include "catalog/zelfol.h"

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/zelcatrow.h"
#include "db/zeldbdef.h"
#include "platform/zelmsgs.h"
#include "wire/zelcs_results.h"

namespace {

constexpr const char* kUnit = "zelfol";

#define FOL(f) offsetof(KovFolder, f)
// ZELFOL in table order; fid is not the first column, so the key of an
// update is written by hand.
constexpr KovDBColumn kFolderColumns[] = {
    {"name", kKovDBText, 60, FOL(name)},
    {"description", kKovDBText, 120, FOL(description)},
    {"fid", kKovDBInt, 0, FOL(fid)},
    {"ann_search", kKovDBByte, 1, FOL(ann_search)},
    {"upd_userid", kKovDBText, 128, FOL(upd_userid)},
    {"upd_date", kKovDBDate, 0, FOL(upd_date)},
};
#undef FOL
constexpr KovCatTable kFolders{kKovTblFol, kFolderColumns, 0};

// The folder row: a duplicate is "exists". Field rows: default 6.
constexpr KovCatHow kFolderWrite{.default_rc = 5, .warn = 1};

}  // namespace

int KovDB_GetNextFid(KovServer* server, KovFid* fid) {
    static constexpr const char* kFn = "KovDB_GetNextFid";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, fid ? KovDBP_GetNextId(server, fid) : 6);
}

int KovDBP_FolderAddUpdate(KovServer* server, int add, const KovFolder* folder) {
    static constexpr const char* kFn = "KovDBP_FolderAddUpdate";
    KovDBP_TraceEntry(kFn,
                      add ? "Adding new folder (fid=%d, name='%s') by user=%s"
                          : "Updating a folder (fid=%d, name='%s') by user=%s",
                      folder ? folder->fid : 0, folder ? folder->name : "",
                      KovDBP_TraceUser(server));
    const bool ok = folder && (folder->field_count == 0 || folder->fields);
    return KovCAT_Guarded(server, kFn, ok, [&] {
        int rc;
        if (add) {
            rc = KovCAT_Insert(server, kUnit, kFn, kFolders, folder, kFolderWrite);
        } else {
            const std::string sql =
                std::string("UPDATE ") + KovCAT_Table(server, kKovTblFol) +
                " SET name = ?, description = ?, ann_search = ?, upd_userid = ?, upd_date = ? "
                "WHERE fid = ?";
            rc = KovCAT_Write(
                server,
                {kUnit,
                 kFn,
                 sql,
                 {KovDBParam::Text(folder->name, 60), KovDBParam::Text(folder->description, 120),
                  KovDBParam::Byte(&folder->ann_search), KovDBParam::Text(folder->upd_userid, 128),
                  KovDBParam::Date(&folder->upd_date), KovDBParam::Int(&folder->fid)},
                 0,
                 kFolderWrite.default_rc,
                 kKovCatNoDataCheck,
                 kFolderWrite.warn});
        }
        if (rc != 0) return rc;
        const char* table = KovCAT_Table(server, kKovTblFolFld);
        const std::string sql =
            add ? KovDBP_InsertSql(table, 7)
                : std::string("UPDATE ") + table +
                      " SET name = ?, description = ? WHERE fid = ? AND field = ?";
        std::int16_t number = 0;
        return KovCAT_WriteRows(
            server, kUnit, kFn, sql, {}, folder->field_count, [&](std::size_t i) {
                number = static_cast<std::int16_t>(i);
                const KovFieldInfo& f = folder->fields[i];
                if (!add)
                    return std::vector<KovDBParam>{
                        KovDBParam::Text(f.name, 60), KovDBParam::Text(f.description, 120),
                        KovDBParam::Int(&folder->fid), KovDBParam::Short(&number)};
                return std::vector<KovDBParam>{
                    KovDBParam::Int(&folder->fid), KovDBParam::Short(&number),
                    KovDBParam::Text(f.name, 60),  KovDBParam::Text(f.description, 120),
                    KovDBParam::Byte(&f.type),     KovDBParam::Byte(&f.qual),
                    KovDBParam::Short(&f.map_type)};
            });
    });
}

int KovDB_FolderAdd(KovServer* server, const KovFolder* folder) {
    static constexpr const char* kFn = "KovDB_FolderAdd";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_FolderAddUpdate(server, 1, folder));
}

int KovDB_FolderUpdate(KovServer* server, const KovFolder* folder) {
    static constexpr const char* kFn = "KovDB_FolderUpdate";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_FolderAddUpdate(server, 0, folder));
}

int KovDB_FolderDelete(KovServer* server, KovFid fid) {
    static constexpr const char* kFn = "KovDB_FolderDelete";
    KovDBP_TraceEntry(kFn, "Deleting a folder (fid=%d) by user=%s", fid, KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, true, [&] {
        // The fid is always a condition, also fid 0: no delete of every row.
        const KovCatKey key[] = {{"fid", &fid, kKovDBInt, 1}};
        // No folder row: classified, 11, and its field rows stay.
        int rc = KovCAT_DeleteByKeys(server, kUnit, kFn, kKovTblFol, key, {.direct = 1});
        if (rc == 0)
            rc = KovCAT_DeleteByKeys(server, kUnit, kFn, kKovTblFolFld, key,
                                     {.direct = 1, .no_data = kKovCatNoDataOk});
        return rc;
    });
}

// --- Query ---------------------------------------------------------------------------

namespace {

// A row of the folder query: the folder's columns, then the permission
// row joined to it.
struct FolderRow {
    char name[61];
    char description[121];
    std::int32_t fid;
    char ann_search;
    char upd_userid[129];
    std::int64_t upd_date;
    std::int32_t perm_id;
    std::int32_t perm_fid;
    std::uint16_t perms;
    std::int32_t hits;
};
#define ROW(f) offsetof(FolderRow, f)
constexpr KovDBColumn kFolderRead[] = {
    {"name", kKovDBText, 60, ROW(name)},
    {"description", kKovDBText, 120, ROW(description)},
    {"fid", kKovDBInt, 0, ROW(fid)},
    {"ann_search", kKovDBByte, 1, ROW(ann_search)},
    {"upd_userid", kKovDBText, 128, ROW(upd_userid)},
    {"upd_date", kKovDBDate, 0, ROW(upd_date)},
    {"id", kKovDBInt, 0, ROW(perm_id)},
    {"fid", kKovDBInt, 0, ROW(perm_fid)},
    {"perms", kKovDBShort, 0, ROW(perms)},
    {"hits", kKovDBInt, 0, ROW(hits)},
};
#undef ROW
constexpr int kFolderFidColumn = 2;
constexpr int kFolderPermIdColumn = 6;

int DeliverFolder(const KovDBRow& row, void* record, std::uint32_t) {
    row.CopyTo(record);
    return 0;
}

// A further permission row of the same folder replaces the one held when
// it applies instead.
int MergeFolder(const KovDBRow& row, void* record, std::uint32_t) {
    auto* held = static_cast<FolderRow*>(record);
    if (KovCAT_Applies(held->perm_id, row.Int(kFolderPermIdColumn))) row.CopyTo(held);
    return 0;
}
constexpr KovCatFold kByFolder{kFolderFidColumn, MergeFolder};

bool Given(const char* cond) {
    for (const char* p = cond; p && *p; ++p)
        if (!std::isspace(static_cast<unsigned char>(*p))) return true;
    return false;
}

// A condition text as message 13 shows it: on one line.
std::string Printable(const char* text) {
    std::string s = text ? text : "";
    for (char& c : s)
        if (std::iscntrl(static_cast<unsigned char>(c))) c = ' ';
    return s;
}

// True for a condition that holds the words SELECT and FROM in any case.
bool ReadsLikeStatement(const char* cond) {
    return cond && ZelOS_stristr(cond, "SELECT") && ZelOS_stristr(cond, "FROM");
}

}  // namespace

int KovDBP_FolderQuery(KovServer* server, KovFid fid, const char* folder_cond, const char* ag_cond,
                       const char* sec_ids, KovFolder* folder) {
    static constexpr const char* kFn = "KovDBP_FolderQuery";
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovCatCursorFolder);
    const bool single = fid != 0;
    const bool open = single || !cursor || cursor->state != 1;
    KovDBP_TraceEnter(kFn);
    return KovCAT_Guarded(server, kFn, folder && cursor, [&] {
        FolderRow read;
        KovDBQueryCursor one;
        KovCatQuery q{kUnit, kFn, kKovCatCursorFolder};
        q.open = open;
        q.deliver = DeliverFolder;
        q.record = &read;
        q.fold = &kByFolder;
        if (single) {
            q.cursor = &one;
            q.single_row = 1;
        }
        if (!open) KovDBP_TraceInfo(kFn, "Querying for next folder");
        KovCatNameCond fcond, acond;
        std::vector<std::int32_t> ids;
        static constexpr std::int32_t kPublic = 0;
        if (open) {
            if (ReadsLikeStatement(folder_cond) || ReadsLikeStatement(ag_cond)) {
                const std::string f = Printable(folder_cond), a = Printable(ag_cond);
                KovDBP_Post(server, KovMSGS_IndexOf(13), f.c_str(), a.c_str(), 0, kUnit, __LINE__);
                KovDBP_TraceError(kFn,
                                  "Invalid SQL is attempting to be run.  folder_ws=%s ag_ws=%s",
                                  f.c_str(), a.c_str());
                if (!single) cursor->Close(0);
                return kKovCSNotPossible;
            }
            const bool has_folder = !single && Given(folder_cond);
            const bool has_ag = !single && Given(ag_cond);
            if ((has_folder && KovCAT_ParseNameCond(folder_cond, &fcond) != 0) ||
                (has_ag && KovCAT_ParseNameCond(ag_cond, &acond) != 0)) {
                KovDBP_TraceError(kFn, "Invalid name condition (folder_ws=%s ag_ws=%s)",
                                  Printable(folder_cond).c_str(), Printable(ag_cond).c_str());
                if (!single) cursor->Close(0);
                return kKovCSNotPossible;
            }
            KovDBP_TraceInfo(kFn, "Querying folder (ids=%s)", sec_ids ? sec_ids : "");
            const std::string fol = KovCAT_Table(server, kKovTblFol);
            const std::string perms = KovCAT_Table(server, kKovTblFolPerms);
            const std::string map = KovCAT_Table(server, kKovTblAg2Fol);
            const std::string ag = KovCAT_Table(server, kKovTblAg);
            std::string& sql = q.sql;
            sql = "SELECT " + fol + ".*, " + perms + ".* FROM " + fol + ", " + perms;
            if (has_ag) sql += ", " + map + ", " + ag;
            sql += " WHERE";
            bool condition = true;
            if (single) {
                sql += " " + fol + ".fid = ?";
            } else if (has_ag) {
                if (has_folder) sql += " " + fol + ".name " + KovCAT_NameCondSql(fcond) + " AND";
                // One of the field-map rows that every mapping has, so that
                // a folder is not multiplied by its field count.
                sql += " " + ag + ".name " + KovCAT_NameCondSql(acond) + " AND " + map +
                       ".agid = " + ag + ".agid AND " + map + ".fid = " + fol + ".fid AND " + map +
                       ".aid = 0 AND " + map + ".folder_field = 0";
            } else if (has_folder) {
                sql += " " + fol + ".name " + KovCAT_NameCondSql(fcond);
            } else {
                condition = false;
            }
            sql += std::string(condition ? " AND " : " ") + fol + ".fid = " + perms + ".fid";
            const std::string tail = " ORDER BY " + perms + ".fid, " + perms + ".id";
            if (const int n =
                    KovDBP_SplitIds(server, sec_ids, kPublic, &sql, 0, 0, tail.c_str(), &ids);
                n < 0)
                return KovDBP_SplitIdsRc(n);
            if (single) q.params.push_back(KovDBParam::Int(&fid));
            if (has_folder) KovCAT_NameCondParams(fcond, &q.params);
            if (has_ag) KovCAT_NameCondParams(acond, &q.params);
            q.params.push_back(KovDBParam::Int(&kPublic));
            for (const std::int32_t& id : ids) q.params.push_back(KovDBParam::Int(&id));
            q.columns = kFolderRead;
            q.record_size = sizeof(FolderRow);
        }
        const int rc = KovCAT_Query(server, &q);
        if (rc != 0) return rc;
        std::memcpy(folder->name, read.name, sizeof folder->name);
        std::memcpy(folder->description, read.description, sizeof folder->description);
        folder->fid = read.fid;
        folder->ann_search = read.ann_search;
        std::memcpy(folder->upd_userid, read.upd_userid, sizeof folder->upd_userid);
        folder->upd_date = read.upd_date;
        folder->id_folder = {read.perm_id, read.perms, read.hits};
        return 0;
    });
}

int KovDB_FolderQuery(KovServer* server, const char* folder_cond, const char* ag_cond,
                      const char* sec_ids, KovFolder* folder) {
    static constexpr const char* kFn = "KovDB_FolderQuery";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn,
                              KovDBP_FolderQuery(server, 0, folder_cond, ag_cond, sec_ids, folder));
}

int KovDB_FolderQueryNext(KovServer* server, KovFolder* folder) {
    return KovCAT_QueryNext(server, "KovDB_FolderQueryNext", kKovCatCursorFolder, [&] {
        return KovDBP_FolderQuery(server, 0, nullptr, nullptr, nullptr, folder);
    });
}

// --- One folder ----------------------------------------------------------------------

namespace {

// Releases the field array with the default texts of its entries, and
// leaves the record without fields.
void FreeFields(KovFolder* folder) {
    for (std::uint16_t n = 0; folder->fields && n < folder->field_count; ++n) {
        KovFieldInfo& f = folder->fields[n];
        if (f.type == 'S' || f.type == 'T' || f.type == 'A') {
            std::free(f.id_info.def_value1.str);
            std::free(f.id_info.def_value2.str);
        }
    }
    std::free(folder->fields);
    folder->fields = nullptr;
    folder->field_count = 0;
}

// A field row as read: the field's columns at the entry's offsets, then its
// number.
struct FieldRow {
    KovFieldInfo field;
    std::int16_t number;
};
static_assert(offsetof(FieldRow, field) == 0);
#define FLD(f) offsetof(FieldRow, f)
constexpr KovDBColumn kFieldRead[] = {
    {"field", kKovDBShort, 0, FLD(number)},
    {"name", kKovDBText, 60, FLD(field.name)},
    {"description", kKovDBText, 120, FLD(field.description)},
    {"type", kKovDBByte, 1, FLD(field.type)},
    {"qual", kKovDBByte, 1, FLD(field.qual)},
    {"map_type", kKovDBShort, 0, FLD(field.map_type)},
};
#undef FLD

// Reads the folder's field rows into a malloc'd array of exactly its field
// count, each entry at the position of its number. A negative number names
// no position: 8.
int ReadFields(KovServer* server, const char* fn, KovFolder* folder) {
    std::string sql = "SELECT " + KovDBP_ColumnList(server, kFieldRead) + " FROM " +
                      KovCAT_Table(server, kKovTblFolFld) + " WHERE fid = ?";
    KovDBP_ReadOnly(server, &sql, 0, 0);
    KovDBStmt st(server, kUnit, fn);
    KovDBRow row;
    std::vector<KovFieldInfo> read;
    int rc = st.Alloc();
    if (rc == 0) rc = st.BindParam(KovDBParam::Int(&folder->fid));
    if (rc == 0) rc = st.ExecDirect(std::move(sql));
    if (rc == 0 && row.Make(kFieldRead, sizeof(FieldRow)) != 0) rc = KovCAT_OutOfMemory(fn);
    if (rc == 0) rc = row.Bind(&st);
    if (rc == 0) {
        rc = KovDBP_EachRow(&st, [&] {
            FieldRow r{};
            row.CopyTo(&r);
            if (r.number < 0) {
                KovDBP_TraceError(fn, "Invalid field number (fid=%d, field=%d)", folder->fid,
                                  r.number);
                return kKovCSNotPossible;
            }
            const auto at = static_cast<std::size_t>(r.number);
            // Numbers skipped in the stored rows leave zeroed entries.
            if (read.size() <= at) read.resize(at + 1, KovFieldInfo{});
            read[at] = r.field;
            return 0;
        });
    }
    if ((rc = st.Close(rc)) != 0 || read.empty()) return rc;
    auto* fields = static_cast<KovFieldInfo*>(std::malloc(read.size() * sizeof(KovFieldInfo)));
    if (!fields) return KovCAT_OutOfMemory(fn);
    std::memcpy(fields, read.data(), read.size() * sizeof(KovFieldInfo));
    folder->fields = fields;
    folder->field_count = static_cast<std::uint16_t>(read.size());
    return 0;
}

}  // namespace

int KovDB_FolderGetInfo(KovServer* server, KovFid fid, const char* sec_ids, KovId id_for_flds,
                        KovFolder* folder) {
    static constexpr const char* kFn = "KovDB_FolderGetInfo";
    KovDBP_TraceEntry(kFn, "Querying folder fields (fid=%d, ids='%s', id_for_flds=%d)", fid,
                      sec_ids ? sec_ids : "", id_for_flds);
    return KovCAT_Guarded(server, kFn, folder != nullptr, [&] {
        folder->field_count = 0;
        folder->fields = nullptr;
        // Folder 0 is never stored; without this it would read as a query.
        if (fid == 0) return kKovCSNotFound;
        int rc = KovDBP_FolderQuery(server, fid, nullptr, nullptr, sec_ids, folder);
        if (rc != 0) return rc;
        rc = ReadFields(server, kFn, folder);
        if (rc == 0 && folder->field_count > 0) {
            // The caller's choice first; else the applying row's own
            // settings when it has them, else the folder's.
            KovId holder = id_for_flds;
            if (holder == 0 && (folder->id_folder.perms & kKovFolderPermOwnFields))
                holder = folder->id_folder.id;
            rc = KovDBP_FolderIdFieldsGet(server, folder, holder);
        }
        if (rc != 0) FreeFields(folder);
        return rc;
    });
}
