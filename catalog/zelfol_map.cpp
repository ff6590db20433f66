// The folder's reads of its mappings onto application groups in
// "ZELAG2FOL", whose rows the group catalogue writes (catalog/zelag_fol.cpp):
// the field map of one folder and group, and the applications the folder
// names for a group (see zelfol.h).

#include <cstddef>
#include <string>

#include "catalog/zelcatrow.h"
#include "catalog/zelfol.h"
#include "db/zeldbdef.h"

namespace {

constexpr const char* kUnit = "zelfol";

// The record of this query is a bare 32-bit integer rather than a struct, so its only column lies
// at offset 0.
constexpr KovDBColumn kApplColumns[] = {{"aid", kKovDBInt, 0, 0}};

}  // namespace

// Folder fields index `mapping` directly: with `count` 3, a row whose folder_field is 2 fills
// mapping[2], while one with 3 is skipped with a warning. Entries are assigned only from rows
// found, so the caller must set the defaults beforehand.
int KovDB_FolderApplGroupFields(KovServer* server, KovFid fid, KovAgid agid, std::uint16_t count,
                                KovFolAgFld* mapping) {
    static constexpr const char* kFn = "KovDB_FolderApplGroupFields";
    KovDBP_TraceEntry(kFn, "Querying appl grp and folder field mappings (fid=%d, agid=%d)", fid,
                      agid);
    // A null `mapping` is accepted with a count of 0: the query still runs, but each row then
    // fails the range test before the array is touched.
    return KovCAT_Guarded(server, kFn, count == 0 || mapping, [&] {
        // Rows with aid 0 carry the field map; those with another aid name applications and are
        // read by KovDB_FolderApplQuery.
        std::string sql = "SELECT folder_field, appgrp_field1, appgrp_field2 FROM " +
                          std::string(KovCAT_Table(server, kKovTblAg2Fol)) +
                          " WHERE fid = ? AND agid = ? AND aid = 0";
        // The field count only as the optimizer's hint: a stray row must not
        // crowd out a real one.
        KovDBP_ReadOnly(server, &sql, 0, count);
        // Each fetch overwrites these bound buffers, so they must outlive the row loop below.
        std::int16_t field = 0;
        KovFolAgFld read{};
        ZelSQLLEN ind[3] = {};
        KovDBStmt st(server, kUnit, kFn);
        int rc = st.Alloc();
        if (rc == 0) rc = st.BindParam(KovDBParam::Int(&fid));
        if (rc == 0) rc = st.BindParam(KovDBParam::Int(&agid));
        if (rc == 0) rc = st.ExecDirect(std::move(sql));
        if (rc == 0) rc = st.BindResult(1, ZEL_SQL_C_SHORT, &field, 2, &ind[0]);
        if (rc == 0) rc = st.BindResult(2, ZEL_SQL_C_SHORT, &read.appgrp_field1, 2, &ind[1]);
        if (rc == 0) rc = st.BindResult(3, ZEL_SQL_C_SHORT, &read.appgrp_field2, 2, &ind[2]);
        if (rc == 0) {
            rc = KovDBP_EachRow(&st, [&] {
                // A row of a field the folder does not have has no entry.
                if (ind[0] == ZEL_SQL_NULL_DATA || field < 0 || field >= count) {
                    KovDBP_TraceWarn(kFn,
                                     "Mapping of a field out of range skipped (fid=%d, "
                                     "agid=%d, field=%d)",
                                     fid, agid, field);
                    return 0;
                }
                KovFolAgFld& entry = mapping[field];
                // A NULL column sets only its indicator, and the buffer may still hold the
                // previous row's number; hence the test before using it.
                entry.appgrp_field1 = ind[1] == ZEL_SQL_NULL_DATA ? 0 : read.appgrp_field1;
                entry.appgrp_field2 = ind[2] == ZEL_SQL_NULL_DATA ? 0 : read.appgrp_field2;
                return 0;
            });
        }
        return st.Close(rc);
    });
}

// The first call opens the query; while the cursor's state is 1, a call continues it and `fid` and
// `agid` reach only the trace.
int KovDB_FolderApplQuery(KovServer* server, KovFid fid, KovAgid agid, KovAid* aid) {
    static constexpr const char* kFn = "KovDB_FolderApplQuery";
    KovDBP_TraceEntry(kFn, "Querying folder application mapping (fid=%d, agid=%d)", fid, agid);
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovCatCursorFolderAppl);
    return KovCAT_Guarded(server, kFn, aid && cursor, [&] {
        // Fetched into a local so that `*aid` stays unchanged on an error or at the end of the
        // rows.
        std::int32_t read = 0;
        KovCatQuery q{kUnit, kFn, kKovCatCursorFolderAppl};
        q.open = cursor->state != 1;
        q.record = &read;
        if (q.open) {
            q.sql = "SELECT aid FROM " + std::string(KovCAT_Table(server, kKovTblAg2Fol)) +
                    " WHERE fid = ? AND agid = ? AND aid <> 0";
            KovDBP_ReadOnly(server, &q.sql, 0, 0);
            q.params = {KovDBParam::Int(&fid), KovDBParam::Int(&agid)};
            q.columns = kApplColumns;
            q.record_size = sizeof read;
        }
        const int rc = KovCAT_Query(server, &q);
        if (rc == 0) *aid = read;
        return rc;
    });
}

int KovDB_FolderApplQueryNext(KovServer* server, KovAid* aid) {
    // The zero keys select nothing: with the cursor open, the SQL and its parameters are not built
    // again.
    return KovCAT_QueryNext(server, "KovDB_FolderApplQueryNext", kKovCatCursorFolderAppl,
                            [&] { return KovDB_FolderApplQuery(server, 0, 0, aid); });
}
