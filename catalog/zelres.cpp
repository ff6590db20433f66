// Resource handles: the rows of "ZELRES" (see zelres.h). Statements,
// binding, error classification, batched deletes and the cursor are the
// shared row access of zelcatrow; this unit holds the table's columns, its
// statement texts and the replace of an add.

#include "catalog/zelres.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "catalog/zelcatrow.h"
#include "db/zeldbdef.h"

namespace {

// Stores, deletes and reads the rows that say where a group's resources lie. An add first runs the
// delete for its own key and then inserts. The three public reads share one routine: a read of one
// handle opens a private cursor, while a list opens the connection's cursor on the first call and
// fetches from it on later ones. The group id is not selected but kept with the cursor and written
// into each delivered record.
constexpr const char* kUnit = "zelres";

// Gives each column the byte offset of its record field. The order matters beyond the insert:
// kResRead picks columns by index and skips index 1, agid, so a column put in between shifts its
// choice.
#define RES_FIELD(f) offsetof(KovResHandle, f)
// The columns of "ZELRES" in table order.
constexpr KovDBColumn kResColumns[] = {
    {"rid", kKovDBInt, 0, RES_FIELD(rid)},
    {"agid", kKovDBInt, 0, RES_FIELD(agid)},
    {"pri_nid", kKovDBShort, 0, RES_FIELD(pri_nid)},
    {"sec_nid", kKovDBShort, 0, RES_FIELD(sec_nid)},
    {"comp_type", kKovDBByte, 1, RES_FIELD(comp_type)},
    {"add_date", kKovDBDate, 0, RES_FIELD(add_date)},
    {"comp_size", kKovDBInt, 0, RES_FIELD(comp_size)},
    {"decomp_size", kKovDBInt, 0, RES_FIELD(decomp_size)},
};
#undef RES_FIELD
// Both sizes are described as kKovDBInt columns, so a wider record field must stop the build.
static_assert(sizeof(KovResHandle::comp_size) == 4 && sizeof(KovResHandle::decomp_size) == 4);
// Used by the insert; the deletes name their key columns themselves and the reads go by kResRead.
constexpr KovCatTable kHandles{kKovTblRes, kResColumns, 0};
// What a read selects: every column but the group's id, which the caller
// gave.
constexpr KovDBColumn kResRead[] = {
    kResColumns[0], kResColumns[2], kResColumns[3], kResColumns[4],
    kResColumns[5], kResColumns[6], kResColumns[7],
};

// A read delivers the fetched columns and the group id the open kept in the
// cursor's options.
int DeliverHandle(const KovDBRow& row, void* record, std::uint32_t agid) {
    // The copy leaves agid untouched because it is not among the columns read, so it is set here
    // for every row.
    auto* out = static_cast<KovResHandle*>(record);
    row.CopyTo(out);
    out->agid = static_cast<KovAgid>(agid);
    return 0;
}

}  // namespace

// Delete and insert are two statements, so the caller's unit of work must cover both: if the
// insert fails, a rollback is what brings the replaced handle back.
int KovDB_ResHandleAdd(KovServer* server, const KovResHandle* handle) {
    static constexpr const char* kFn = "KovDB_ResHandleAdd";
    KovDBP_TraceEntry(kFn, "Insert into afp resource table (agid=%d, rid=%d) by user=%s",
                      handle ? handle->agid : 0, handle ? handle->rid : 0,
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, handle != nullptr, [&] {
        // A handle of the same group and resource id gives way.
        int rc = KovDB_ResHandleDelete(server, handle->agid, 1, &handle->rid);
        // 11 means there was nothing to replace, the normal case for a new handle. Any other
        // failure ends the add before the insert.
        if (rc != 0 && rc != 11) return rc;
        return KovCAT_Insert(server, kUnit, kFn, kHandles, handle, {.default_rc = 5});
    });
}

int KovDB_ResHandleDelete(KovServer* server, KovAgid agid, std::int32_t count,
                          const std::int32_t* rids) {
    static constexpr const char* kFn = "KovDB_ResHandleDelete";
    KovDBP_TraceEntry(kFn, "Deleting afp resource (agid=%d, res_cnt=%d) by user=%s", agid, count,
                      KovDBP_TraceUser(server));
    // A null list is accepted with count 0 alone; a negative count is refused.
    return KovCAT_Guarded(server, kFn, count == 0 || (count > 0 && rids), [&] {
        // Zero means the whole group, not "nothing to do", so a caller whose list turned out empty
        // must not call this.
        if (count == 0) {
            const KovCatKey key[] = {{"agid", &agid, kKovDBInt, 1}};
            return KovCAT_DeleteByKeys(server, kUnit, kFn, kKovTblRes, key,
                                       {.direct = 1, .no_data = kKovCatNoData11});
        }
        KovCatBatch batch{kUnit, kFn};
        batch.head =
            std::string("DELETE FROM ") + KovCAT_Table(server, kKovTblRes) + " WHERE agid = ?";
        batch.fixed = {KovDBParam::Int(&agid)};
        batch.count = static_cast<std::size_t>(count);
        batch.size = KovCAT_BatchBlocks;
        // Builds the part after the head for n ids: 1 gives " AND rid = ?", 3 gives " AND rid IN
        // (?, ?, ?)". The marker count must equal the ids bound after agid.
        batch.clause = [](std::size_t n) {
            if (n == 1) return std::string(" AND rid = ?");
            std::string in = " AND rid IN (?";
            for (std::size_t i = 1; i < n; ++i) in += ", ?";
            return in + ")";
        };
        batch.bind = [&](KovDBStmt* st, std::size_t i) {
            return st->BindParam(KovDBParam::Int(&rids[i]));
        };
        return KovCAT_BatchDelete(server, batch);
    });
}

// With `single` set, always opens a read for agid and rid; otherwise opens the group's list or
// takes its next row.
int KovDBP_ResHandleQuery(KovServer* server, KovAgid agid, std::int32_t rid, int single,
                          std::int32_t limit, KovResHandle* handle) {
    static constexpr const char* kFn = "KovDBP_ResHandleQuery";
    KovDBP_TraceEntry(kFn, "Querying afp resource (agid=%d, rid=%d)", agid, rid);
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovCatCursorResHandle);
    return KovCAT_Guarded(server, kFn, handle && cursor && limit >= 0, [&] {
        // A read of one handle runs in a cursor of its own.
        KovDBQueryCursor one;
        KovCatQuery q{kUnit, kFn, kKovCatCursorResHandle};
        // While the list's cursor is in state 1 the call continues it, and agid and limit are not
        // looked at.
        q.open = single || cursor->state != 1;
        q.deliver = DeliverHandle;
        q.record = handle;
        if (single) {
            q.cursor = &one;
            q.single_row = 1;
        }
        if (q.open) {
            q.sql = "SELECT " + KovDBP_ColumnList(server, kResRead) + " FROM " +
                    KovCAT_Table(server, kKovTblRes) + " WHERE agid = ?";
            q.params = {KovDBParam::Int(&agid)};
            if (single) {
                // Markers are filled in order, so rid is pushed after agid, matching the text.
                q.sql += " AND rid = ?";
                q.params.push_back(KovDBParam::Int(&rid));
                limit = 1;
            } else {
                q.sql += " ORDER BY rid DESC";
            }
            // Takes the finished text by pointer, so the WHERE and ORDER BY parts must be in place
            // before it.
            KovDBP_ReadOnly(server, &q.sql, limit, limit);
            q.columns = kResRead;
            q.record_size = sizeof(KovResHandle);
            // Kept for DeliverHandle, since a continuation passes agid 0.
            q.options = static_cast<std::uint32_t>(agid);
        }
        return KovCAT_Query(server, &q);
    });
}

int KovDB_ResHandleGetInfo(KovServer* server, KovAgid agid, std::int32_t rid,
                           KovResHandle* handle) {
    static constexpr const char* kFn = "KovDB_ResHandleGetInfo";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_ResHandleQuery(server, agid, rid, 1, 1, handle));
}

int KovDB_ResHandleQuery(KovServer* server, KovAgid agid, std::int32_t limit,
                         KovResHandle* handle) {
    static constexpr const char* kFn = "KovDB_ResHandleQuery";
    KovDBP_TraceEnter(kFn);
    return KovDBP_TraceReturn(kFn, KovDBP_ResHandleQuery(server, agid, 0, 0, limit, handle));
}

// The zeros stand in for arguments that matter when a list is opened; group and limit were fixed
// then.
int KovDB_ResHandleQueryNext(KovServer* server, KovResHandle* handle) {
    return KovCAT_QueryNext(server, "KovDB_ResHandleQueryNext", kKovCatCursorResHandle,
                            [&] { return KovDBP_ResHandleQuery(server, 0, 0, 0, 0, handle); });
}
