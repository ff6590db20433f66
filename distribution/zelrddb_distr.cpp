// Distributions (ZELRDDISDT) and their recipient rows (ZELRDDRM): adds,
// updates, deletes and the query families, on the shared row access of
// zelrddb.cpp. A delivered distribution carries its recipients and the
// schedule id and state of its execution row; the execution table itself is
// zelrddb_exec's, and the resolution of recipients into users and printers
// zelrddb_recip's.

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "db/zeldbdef.h"
#include "distribution/zelrddb.h"
#include "platform/zelmsgs.h"
#include "server/zelmsg.h"

namespace {

// Stores distribution definitions and the recipient pairs belonging to them, and reads both back
// through server cursors. A query call opens its cursor when none is open and otherwise fetches
// the next row, so the Next functions simply call the query again through KovCAT_QueryNext. Each
// distribution fetched is then passed to Complete, which counts and loads its recipients and looks
// up its execution row. Writing is not joined in the same way: the definition and its recipient
// rows are added and deleted by separate calls.
#define DIST_FIELD(f) offsetof(KovRDDist, f)
// The columns of ZELRDDISDT in table order; the distribution id is the key.
constexpr KovDBColumn kDistColumns[] = {
    {"dis_id", kKovDBInt, 0, DIST_FIELD(dis_id)},
    {"bun_id", kKovDBInt, 0, DIST_FIELD(bun_id)},
    {"name", kKovDBText, 60, DIST_FIELD(name)},
    {"description", kKovDBText, 120, DIST_FIELD(description)},
    {"delivery", kKovDBByte, 1, DIST_FIELD(delivery)},
    {"notify", kKovDBByte, 1, DIST_FIELD(notify)},
    {"notify_id", kKovDBInt, 0, DIST_FIELD(notify_id)},
    {"notify_type", kKovDBInt, 0, DIST_FIELD(notify_type)},
    {"created_by", kKovDBText, 128, DIST_FIELD(created_by)},
    {"create_date", kKovDBDate, 0, DIST_FIELD(create_date)},
    {"updated_by", kKovDBText, 128, DIST_FIELD(updated_by)},
    {"update_date", kKovDBDate, 0, DIST_FIELD(update_date)},
};
#undef DIST_FIELD
// The column table reads and writes this field by offset as a kKovDBInt, so its declared type must
// keep the width of a 32-bit integer.
static_assert(sizeof(KovRDDist::notify_type) == sizeof(std::int32_t));
constexpr KovCatTable kDistributions{kKovTblRdDisdt, kDistColumns, 1};

// The recipient pair as a recipient row delivers it.
constexpr KovDBColumn kRecipientColumns[] = {
    {"rec_id", kKovDBInt, 0, offsetof(KovRDRecipient, rec_id)},
    {"state", kKovDBByte, 1, offsetof(KovRDRecipient, state)},
};

constexpr int kMsgNoMemory = KovMSGS_IndexOf(150);  // "Unable to allocate enough memory..."

// Completes a delivered distribution: its recipients and the schedule id
// and state of its execution row.
void Complete(KovServer* server, const char* function, KovRDDist* dist) {
    // Cleared first, so that a failed count or allocation still leaves a matching pair of 0 and
    // null. A pointer already held in the record is overwritten, not freed, so a caller reusing
    // one record for several rows must take or free the array before the next fetch.
    dist->num_recipients = 0;
    dist->recipients = nullptr;
    const std::int16_t count =
        KovRDP_Count(server, function, kKovTblRdDrm, "dis_id = " + std::to_string(dist->dis_id));
    if (count > 0) {
        // Zeroed memory matters here: if 5 rows are counted and 2 are deleted before the read, the
        // last two elements stay all zero instead of holding garbage.
        auto* pairs = static_cast<KovRDRecipient*>(
            std::calloc(static_cast<std::size_t>(count), sizeof(KovRDRecipient)));
        if (pairs) {
            // This read runs on the server's shared recipient cursor, so no other walk of
            // recipient rows may be open when a distribution is completed. Its result is not used,
            // and num_recipients is the counted number, not the number of rows read.
            KovDBP_GetRecipientsByDistributionID2(server, dist->dis_id, count, pairs);
            dist->recipients = pairs;
            dist->num_recipients = static_cast<std::uint16_t>(count);
        } else {
            // Lack of memory is only posted as a message; the distribution is still delivered,
            // with no recipients.
            KovCS_Post(server, kMsgNoMemory, __FILE__, __LINE__);
        }
    }
    // Without an execution row: schedule 0, state "D".
    dist->sched_id = 0;
    // Not delivered to the caller, but the lookup requires all four output pointers to be
    // non-null.
    KovDateType exetime = 0;
    KovRDScheduleRepeat repeat = 0;
    // The lookup sets the state to 'D' before it queries and writes the other outputs only on
    // success, so the defaults above survive a missing row. It uses a cursor of its own, which
    // leaves the distribution cursor open for the next fetch.
    KovDBP_GetSchedInfoByDistributionID(server, dist->dis_id, &dist->sched_id, &exetime, &repeat,
                                        &dist->sched_state);
}

}  // namespace

// --- Distributions ------------------------------------------------------------------

int KovDBP_DistributionAddUpdate(KovServer* server, const KovRDDist* dist, int add) {
    static constexpr const char* kFn = "KovDBP_DistributionAddUpdate";
    if (add) {
        // Traced before the null check below, hence the substitutes for a null dist.
        KovDBP_TraceEntry(kFn, "Add new distribution definition [%d, %s] by user=%s",
                          dist ? dist->dis_id : 0, dist ? dist->name : "",
                          KovDBP_TraceUser(server));
    } else {
        KovDBP_TraceEntry(kFn, "Update distribution definition [%d, %s] by user=%s",
                          dist ? dist->dis_id : 0, dist ? dist->name : "",
                          KovDBP_TraceUser(server));
    }
    return KovCAT_Guarded(server, kFn, dist != nullptr, [&] {
        // Only the columns of kDistColumns are written. The recipients array in dist is ignored
        // here and is stored by KovDB_DistrRecipientMapAdd.
        return add ? KovRDP_Insert(server, kFn, kDistributions, dist)
                   : KovRDP_Update(server, kFn, kDistributions, dist);
    });
}

int KovDB_DistributionAdd(KovServer* server, const KovRDDist* dist) {
    return KovDBP_DistributionAddUpdate(server, dist, 1);
}

int KovDB_DistributionUpdate(KovServer* server, const KovRDDist* dist) {
    return KovDBP_DistributionAddUpdate(server, dist, 0);
}

int KovDB_DistributionDelete(KovServer* server, KovDistId dis_id) {
    static constexpr const char* kFn = "KovDB_DistributionDelete";
    KovDBP_TraceEntry(kFn, "Delete a distribution (dis_id=%d) by user=%s", dis_id,
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, true, [&] {
        // Names the distribution table alone; recipient rows and the execution row have their own
        // deletes.
        return KovRDP_DeleteById(server, kFn, kKovTblRdDisdt, "dis_id", dis_id);
    });
}

int KovDB_DistributionQuery(KovServer* server, KovDistId dis_id, KovRDDist* dist) {
    static constexpr const char* kFn = "KovDB_DistributionQuery";
    KovDBP_TraceEntry(kFn, "Querying distribution (dis_id=%d)", dis_id);
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovRDCursorDist);
    return KovCAT_Guarded(server, kFn, dist && cursor, [&] {
        KovCatQuery q{kKovRDUnit, kFn, kKovRDCursorDist};
        // State 1 means a query is already open. The call then fetches its next row and ignores
        // dis_id: asking for 7 during a walk over all distributions gives the next one of the
        // walk, not 7.
        q.open = cursor->state != 1;
        q.record = dist;
        if (q.open) {
            q.sql = "SELECT " + KovRDP_SelectList(kDistColumns, "") + " FROM " +
                    KovCAT_Table(server, kKovTblRdDisdt);
            // An id of 0 selects every distribution.
            if (dis_id != 0) q.sql += " WHERE dis_id = " + std::to_string(dis_id);
            KovDBP_ReadOnly(server, &q.sql, 0, 0);
            q.columns = kDistColumns;
            q.record_size = sizeof(KovRDDist);
        }
        const int rc = KovCAT_Query(server, &q);
        // Only after a successful fetch, because Complete looks up the recipients by the dis_id
        // just read into the record.
        if (rc == 0) Complete(server, kFn, dist);
        return rc;
    });
}

int KovDB_DistributionQueryNext(KovServer* server, KovRDDist* dist) {
    // The 0 is never used as a filter while the cursor is open, since the condition belongs to the
    // statement that opened it.
    return KovCAT_QueryNext(server, "KovDB_DistributionQueryNext", kKovRDCursorDist,
                            [&] { return KovDB_DistributionQuery(server, 0, dist); });
}

// --- Recipient rows -------------------------------------------------------------------

int KovDBP_DistrRecipientMapInsert(KovServer* server, KovDistId dis_id,
                                   const KovRDRecipient* recipient) {
    static constexpr const char* kFn = "KovDBP_DistrRecipientMapInsert";
    KovDBP_TraceEntry(kFn, "Add recipient [%d, %d] by user=%s", dis_id,
                      recipient ? recipient->rec_id : 0, KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, recipient != nullptr, [&] {
        // The values are given without column names, so they must follow the table's order:
        // distribution, recipient, state. The ids are integers written into the text, while the
        // state byte is bound as a parameter.
        return KovRDP_Write(server, kFn,
                            std::string("INSERT INTO ") + KovCAT_Table(server, kKovTblRdDrm) +
                                " VALUES (" + std::to_string(dis_id) + ", " +
                                std::to_string(recipient->rec_id) + ", ?)",
                            {KovDBParam::Byte(&recipient->state)}, {.default_rc = 5});
    });
}

int KovDB_DistrRecipientMapAdd(KovServer* server, const KovRDDist* dist) {
    static constexpr const char* kFn = "KovDB_DistrRecipientMapAdd";
    KovDBP_TraceEntry(kFn, "Add recipients of distribution (dis_id=%d) by user=%s",
                      dist ? dist->dis_id : 0, KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, dist != nullptr, [&] {
        // Every element is tried; the result is the last insert's.
        int rc = 0;
        // A null or empty array gives 0. With results 5, 0, 0 the caller also gets 0, and the
        // first failure shows only in the trace.
        for (std::uint16_t i = 0; dist->recipients && i < dist->num_recipients; ++i) {
            rc = KovDBP_DistrRecipientMapInsert(server, dist->dis_id, &dist->recipients[i]);
            if (rc != 0)
                KovDBP_TraceWarn(kFn, "Failed to add recipient (%d) to distribution (%d), rc = %d",
                                 dist->recipients[i].rec_id, dist->dis_id, rc);
        }
        return rc;
    });
}

int KovDBP_DistrRecipientMapQuery(KovServer* server, KovId rec_id, KovDistId dis_id,
                                  KovRDRecipient* pair) {
    static constexpr const char* kFn = "KovDBP_DistrRecipientMapQuery";
    KovDBP_TraceEntry(kFn, "Querying recipients (rec_id=%d, dis_id=%d)", rec_id, dis_id);
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovRDCursorRecipient);
    return KovCAT_Guarded(server, kFn, pair && cursor, [&] {
        KovCatQuery q{kKovRDUnit, kFn, kKovRDCursorRecipient};
        q.open = cursor->state != 1;
        q.record = pair;
        // Fetching on needs no ids, which is why the Next function can pass 0 for both; the check
        // for a distribution id below applies only to opening.
        if (!q.open) return KovCAT_Query(server, &q);
        // The rows of one distribution only.
        if (dis_id == 0) return 8;
        q.sql = "SELECT " + KovRDP_SelectList(kRecipientColumns, "") + " FROM " +
                KovCAT_Table(server, kKovTblRdDrm) + " WHERE dis_id = " + std::to_string(dis_id);
        if (rec_id != 0) q.sql += " AND rec_id = " + std::to_string(rec_id);
        KovDBP_ReadOnly(server, &q.sql, 0, 0);
        q.columns = kRecipientColumns;
        q.record_size = sizeof(KovRDRecipient);
        return KovCAT_Query(server, &q);
    });
}

int KovDBP_DistrRecipientMapQueryNext(KovServer* server, KovRDRecipient* pair) {
    return KovCAT_QueryNext(server, "KovDBP_DistrRecipientMapQueryNext", kKovRDCursorRecipient,
                            [&] { return KovDBP_DistrRecipientMapQuery(server, 0, 0, pair); });
}

int KovDB_DistrRecipientMapDelete(KovServer* server, KovDistId dis_id, KovId rec_id) {
    static constexpr const char* kFn = "KovDB_DistrRecipientMapDelete";
    KovDBP_TraceEntry(kFn, "Delete recipients (dis_id=%d, rec_id=%d) by user=%s", dis_id, rec_id,
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, true, [&] {
        std::string where;
        // Ids 7 and 12 delete one pair, 7 and 0 all recipients of distribution 7, 0 and 12
        // recipient 12 everywhere. With both 0 the condition is still "rec_id = 0", so the
        // statement never lacks a WHERE.
        if (dis_id != 0) {
            where = "dis_id = " + std::to_string(dis_id);
            if (rec_id != 0) where += " AND rec_id = " + std::to_string(rec_id);
        } else {
            // The recipient in every distribution.
            where = "rec_id = " + std::to_string(rec_id);
        }
        return KovRDP_Write(
            server, kFn,
            std::string("DELETE FROM ") + KovCAT_Table(server, kKovTblRdDrm) + " WHERE " + where,
            {}, {.direct = 1, .no_data = kKovCatNoData11});
    });
}

int KovDBP_GetRecipientsByDistributionID2(KovServer* server, KovDistId dis_id, int count,
                                          KovRDRecipient* array) {
    static constexpr const char* kFn = "KovDBP_GetRecipientsByDistributionID2";
    KovDBP_TraceEnter(kFn);
    if (count <= 0) return KovDBP_TraceReturn(kFn, 0);
    if (!array) {
        KovCS_Post(server, kMsgNoMemory, __FILE__, __LINE__);
        return KovDBP_TraceReturn(kFn, 9);
    }
    // Rows removed since they were counted leave their elements as they
    // are (zeroed by the caller).
    int filled = 0;
    int rc = KovDBP_DistrRecipientMapQuery(server, 0, dis_id, &array[filled]);
    // With count 3 and three rows, the loop stops at filled = 3 with rc 0 and fetches no further.
    // With only two rows, the third fetch ends it with a nonzero rc, which is returned although
    // two elements are valid; Complete and KovDBP_ResolveRecipients therefore ignore the result.
    while (rc == 0 && ++filled < count)
        rc = KovDBP_DistrRecipientMapQueryNext(server, &array[filled]);
    // A query still open after count rows is ended, so its statement is freed.
    if (rc == 0)
        if (KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovRDCursorRecipient))
            cursor->Close(0);
    return KovDBP_TraceReturn(kFn, rc);
}
