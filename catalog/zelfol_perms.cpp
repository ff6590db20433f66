// The permission rows of a folder in "ZELFOLPERMS": add, update and
// delete (the delete also serves the field-settings rows), the lookup of
// the row that applies to a caller, and the query of a folder's rows (see
// zelfol.h).
//
// Writes run directly and classify a failed execute with default 5, so a
// duplicate row is "exists" and an update of a missing row "not found". A
// delete that matched nothing returns 11 without the error check: the
// callers take it as success and the unit of work must not be rolled back.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "catalog/zelcatrow.h"
#include "catalog/zelfol.h"
#include "db/zeldbdef.h"
#include "wire/zelcs_results.h"

namespace {

constexpr const char* kUnit = "zelfol";

constexpr KovDBColumn kPermColumns[] = {
    {"id", kKovDBInt, 0, offsetof(KovIdFolder, id)},
    {"perms", kKovDBShort, 0, offsetof(KovIdFolder, perms)},
    {"hits", kKovDBInt, 0, offsetof(KovIdFolder, hits)},
};
constexpr int kPermIdColumn = 0;

// Another candidate of a lookup replaces the row held when it applies
// instead.
int MergePerm(const KovDBRow& row, void* record, std::uint32_t) {
    auto* held = static_cast<KovIdFolder*>(record);
    if (KovCAT_Applies(held->id, row.Int(kPermIdColumn))) row.CopyTo(held);
    return 0;
}
constexpr KovCatFold kApplying{-1, MergePerm};

}  // namespace

int KovDBP_FolderIdAddUpdate(KovServer* server, int add, const KovFolder* folder, KovId id) {
    static constexpr const char* kFn = "KovDBP_FolderIdAddUpdate";
    const KovIdFolder none{};
    const KovIdFolder& p = folder ? folder->id_folder : none;
    KovDBP_TraceEntry(kFn,
                      add ? "Adding new fldr perm (id=%d, fid=%d, perms=%d, hits=%d) by user=%s"
                          : "Updating folder perm (id=%d, fid=%d, perms=%d, hits=%d) by user=%s",
                      id, folder ? folder->fid : 0, p.perms, p.hits, KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, folder != nullptr, [&] {
        return KovCAT_IdRowAddUpdate(server, kUnit, kFn, add,
                                     {kKovTblFolPerms,
                                      "fid",
                                      &folder->fid,
                                      &id,
                                      {"perms", "hits"},
                                      {KovDBParam::Short(&p.perms), KovDBParam::Int(&p.hits)}},
                                     {.direct = 1, .default_rc = 5, .warn = 1});
    });
}

int KovDB_FolderIdAdd(KovServer* server, const KovFolder* folder, KovId id) {
    static constexpr const char* kFn = "KovDB_FolderIdAdd";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_FolderIdAddUpdate(server, 1, folder, id));
}

int KovDB_FolderIdUpdate(KovServer* server, const KovFolder* folder, KovId id) {
    static constexpr const char* kFn = "KovDB_FolderIdUpdate";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_FolderIdAddUpdate(server, 0, folder, id));
}

int KovDBP_FolderIdDelete(KovServer* server, KovFid fid, KovId id, int flds) {
    static constexpr const char* kFn = "KovDBP_FolderIdDelete";
    KovDBP_TraceEntry(kFn, "Deleting folder perms (fid=%d, id=%d, flds=%d) by user=%s", fid, id,
                      flds, KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, true, [&] {
        const KovCatKey keys[] = {{"fid", &fid}, {"id", &id}};
        return KovCAT_DeleteByKeys(server, kUnit, kFn, flds ? kKovTblFolFldUsr : kKovTblFolPerms,
                                   keys, {.direct = 1, .no_data = kKovCatNoData11});
    });
}

int KovDB_FolderIdDelete(KovServer* server, KovFid fid, KovId id) {
    static constexpr const char* kFn = "KovDB_FolderIdDelete";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_FolderIdDelete(server, fid, id, 0));
}

int KovDBP_FolderIdQuery(KovServer* server, KovFid fid, const char* sec_ids, KovId id, int get_info,
                         KovIdFolder* perms) {
    static constexpr const char* kFn = "KovDBP_FolderIdQuery";
    // The line has never had its closing parenthesis; log readers match it
    // as it stands.
    KovDBP_TraceEntry(kFn, "Querying folder perms (fid=%d, ids='%s', id=%d, get_info=%d", fid,
                      sec_ids ? sec_ids : "", id, get_info);
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovCatCursorFolderId);
    return KovCAT_Guarded(server, kFn, perms && cursor, [&] {
        KovIdFolder read{};
        KovDBQueryCursor one;
        KovCatQuery q{kUnit, kFn, kKovCatCursorFolderId};
        q.open = get_info || cursor->state != 1;
        q.record = &read;
        std::vector<std::int32_t> ids;
        if (get_info) {
            // The applying row over every candidate, in a cursor of its own.
            q.cursor = &one;
            q.single_row = 1;
            q.fold = &kApplying;
        }
        if (q.open) {
            q.sql = "SELECT id, perms, hits FROM " +
                    std::string(KovCAT_Table(server, kKovTblFolPerms)) + " WHERE fid = ?";
            q.params = {KovDBParam::Int(&fid)};
            if (KovCAT_HolderRows(server, sec_ids, &id, &ids, get_info, &q) != 0)
                return kKovCSFailed;
            q.columns = kPermColumns;
            q.record_size = sizeof(KovIdFolder);
        }
        const int rc = KovCAT_Query(server, &q);
        if (rc == 0) *perms = read;
        return rc;
    });
}

int KovDB_FolderIdGetInfo(KovServer* server, KovFid fid, const char* sec_ids, KovId id,
                          KovIdFolder* perms) {
    static constexpr const char* kFn = "KovDB_FolderIdGetInfo";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_FolderIdQuery(server, fid, sec_ids, id, 1, perms));
}

int KovDB_FolderIdQuery(KovServer* server, KovFid fid, KovIdFolder* perms) {
    static constexpr const char* kFn = "KovDB_FolderIdQuery";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_FolderIdQuery(server, fid, nullptr, 0, 0, perms));
}

int KovDB_FolderIdQueryNext(KovServer* server, KovIdFolder* perms) {
    return KovCAT_QueryNext(server, "KovDB_FolderIdQueryNext", kKovCatCursorFolderId,
                            [&] { return KovDBP_FolderIdQuery(server, 0, nullptr, 0, 0, perms); });
}
