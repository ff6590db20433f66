// The execution table (ZELRDSET), one row per scheduled distribution: its
// add, partial update, delete and single-row read, and the query of due
// executions that the distribution runner polls, on the shared row access
// of zelrddb.cpp.

#include <cstddef>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "db/zeldbdef.h"
#include "db/zelsys.h"
#include "distribution/zelrddb.h"
#include "platform/zeldate.h"

namespace {

// An execution row as a single-row read takes it.
struct ExecRow {
    KovSchedId sched_id;
    KovDateType exetime;
    std::int32_t repeat;
    char state;
};
#define EXEC_FIELD(f) offsetof(ExecRow, f)
constexpr KovDBColumn kExecColumns[] = {
    {"sched_id", kKovDBInt, 0, EXEC_FIELD(sched_id)},
    {"exetime", kKovDBDate, 0, EXEC_FIELD(exetime)},
    {"repeat", kKovDBInt, 0, EXEC_FIELD(repeat)},
    {"state", kKovDBByte, 1, EXEC_FIELD(state)},
};
#undef EXEC_FIELD

// A due execution as the query delivers it.
constexpr KovDBColumn kDueColumns[] = {
    {"dis_id", kKovDBInt, 0, offsetof(KovRDSchedInfo, dis_id)},
    {"sched_id", kKovDBInt, 0, offsetof(KovRDSchedInfo, sched_id)},
    {"exetime", kKovDBDate, 0, offsetof(KovRDSchedInfo, exetime)},
};

// The repeat words of the load-driven schedules.
constexpr const char* kLoadRepeats = "(64, 65, 66)";

// The condition "column holds the letter" in the engine's form of a
// one-byte binary value; the letter is the only text of the statement.
std::string StateIs(KovDBKind kind, const char* column, char letter) {
    const std::string quoted = std::string("'") + letter + "'";
    if (kind == kKovDBOracle) return std::string(column) + " = RAWTOHEX(" + quoted + ")";
    if (kind == kKovDBMsSql) return std::string(column) + " = CAST(" + quoted + " AS BINARY(1))";
    return std::string(column) + " = " + quoted;
}

// The minutes since midnight of the server's time of day.
int MinutesOfDay() {
    char text[KOVDATE_STRING_SIZE] = {};
    const KovDateType now = KovDate_Convert(KovDate_GetCurrent('Z'), 'Z', 'T');
    int hours = 0, minutes = 0;
    if (!KovDate_DateToString(text, now, "%H:%M", 'T') ||
        std::sscanf(text, "%d:%d", &hours, &minutes) != 2)
        return 0;
    return hours * 60 + minutes;
}

}  // namespace

std::string KovRDP_DueSql(KovServer* server, KovDateType now, std::int32_t window, int minutes) {
    const KovDBKind kind = KovDBP_Context(server)->kind;
    const std::string at = std::to_string(now);
    // The window's start, held at the end of the range for a `now` that
    // comes from a client and may lie at its very edge.
    const KovDateType span = static_cast<KovDateType>(window) * 3600;
    KovDateType since = 0;
    if (__builtin_sub_overflow(now, span, &since)) {
        since = span > 0 ? std::numeric_limits<KovDateType>::min()
                         : std::numeric_limits<KovDateType>::max();
    }
    const std::string set = KovCAT_Table(server, kKovTblRdSet);
    // Load-driven: a load into the group of one of the bundle's reports
    // after the last run, inside the window, once the time of day is past.
    std::string sql =
        "SELECT e.dis_id, e.sched_id, e.exetime FROM " + set + " e, " +
        KovCAT_Table(server, kKovTblRdDisdt) + " d, " + KovCAT_Table(server, kKovTblRdBrf) +
        " f, " + KovCAT_Table(server, kKovTblRdBrm) + " m, " +
        KovCAT_Table(server, kKovTblRdRepdt) + " r, " + KovCAT_Table(server, kKovTblRdLmt) +
        " l, " + KovCAT_Table(server, kKovTblRdSdt) + " s WHERE " + StateIs(kind, "e.state", 'E') +
        " AND e.exetime < " + at + " AND e.repeat IN " + kLoadRepeats +
        " AND d.dis_id = e.dis_id AND f.bun_id = d.bun_id AND m.mapid = f.mapid"
        " AND r.rep_id = m.rep_id AND l.agid = r.agid AND l.load_date > e.exetime"
        " AND l.load_date < " +
        at + " AND l.load_date > " + std::to_string(since) +
        " AND s.sched_id = e.sched_id AND s.schour * 60 + s.scmin < " + std::to_string(minutes);
    // Time-driven: due once the execution time has passed.
    sql += " UNION SELECT dis_id, sched_id, exetime FROM " + set + " WHERE " +
           StateIs(kind, "state", 'E') + " AND exetime < " + at + " AND repeat NOT IN " +
           kLoadRepeats;
    return sql;
}

int KovDB_RDExecuteTblAdd(KovServer* server, KovDistId dis_id, KovSchedId sched_id,
                          KovDateType exetime, KovRDScheduleRepeat repeat, char state) {
    static constexpr const char* kFn = "KovDB_RDExecuteTblAdd";
    KovDBP_TraceEntry(kFn, "Add execution row [%d, %d, %lld, %u, 0x%X] by user=%s", dis_id,
                      sched_id, static_cast<long long>(exetime), repeat,
                      static_cast<unsigned char>(state), KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, true, [&] {
        return KovRDP_Write(server, kFn,
                            std::string("INSERT INTO ") + KovCAT_Table(server, kKovTblRdSet) +
                                " VALUES (" + std::to_string(dis_id) + ", " +
                                std::to_string(sched_id) + ", " + std::to_string(exetime) + ", " +
                                std::to_string(static_cast<std::int32_t>(repeat)) + ", ?)",
                            {KovDBParam::Byte(&state)}, {.default_rc = 5});
    });
}

int KovDB_RDExecuteTblUpdate(KovServer* server, KovDistId dis_id, KovSchedId sched_id,
                             KovDateType exetime, KovRDScheduleRepeat repeat, char state) {
    static constexpr const char* kFn = "KovDB_RDExecuteTblUpdate";
    KovDBP_TraceEntry(kFn,
                      "Update execution row (dis_id=%d, sched_id=%d, exetime=%lld, repeat=%u, "
                      "state=0x%X) by user=%s",
                      dis_id, sched_id, static_cast<long long>(exetime), repeat,
                      static_cast<unsigned char>(state), KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, true, [&] {
        const std::string row = "dis_id = " + std::to_string(dis_id);
        // On Microsoft SQL Server and ORACLE the row is looked for first, so
        // that a missing row gives 11 there as well.
        const KovDBKind kind = KovDBP_Context(server)->kind;
        if ((kind == kKovDBMsSql || kind == kKovDBOracle) &&
            KovRDP_Count(server, kFn, kKovTblRdSet, row) == 0)
            return 11;

        // Only the values given (not 0) are set.
        std::string set;
        std::vector<KovDBParam> params;
        auto assign = [&set](const std::string& part) { set += (set.empty() ? "" : ", ") + part; };
        if (sched_id != 0) assign("sched_id = " + std::to_string(sched_id));
        if (exetime != 0) assign("exetime = " + std::to_string(exetime));
        if (repeat != 0) assign("repeat = " + std::to_string(static_cast<std::int32_t>(repeat)));
        if (state != 0) {
            assign("state = ?");
            params.push_back(KovDBParam::Byte(&state));
        }
        // Nothing to change: no statement (an empty SET is no statement at
        // all), and nothing is wrong with asking for no change.
        if (set.empty()) return 0;
        return KovRDP_Write(server, kFn,
                            std::string("UPDATE ") + KovCAT_Table(server, kKovTblRdSet) + " SET " +
                                set + " WHERE " + row,
                            std::move(params), {.no_data = kKovCatNoData11});
    });
}

int KovDBP_GetSchedInfoByDistributionID(KovServer* server, KovDistId dis_id, KovSchedId* sched_id,
                                        KovDateType* exetime, KovRDScheduleRepeat* repeat,
                                        char* state) {
    static constexpr const char* kFn = "KovDBP_GetSchedInfoByDistributionID";
    KovDBP_TraceEntry(kFn, "Querying execution row (dis_id=%d)", dis_id);
    // Without a row the distribution is not scheduled.
    if (state) *state = 'D';
    return KovCAT_Guarded(server, kFn, sched_id && exetime && repeat && state, [&] {
        ExecRow row{};
        KovDBQueryCursor own;
        KovCatQuery q{kKovRDUnit, kFn, kKovRDCursorExecute};
        q.open = 1;
        q.cursor = &own;
        q.single_row = 1;
        q.record = &row;
        q.sql = "SELECT " + KovRDP_SelectList(kExecColumns, "") + " FROM " +
                KovCAT_Table(server, kKovTblRdSet) + " WHERE dis_id = " + std::to_string(dis_id);
        KovDBP_ReadOnly(server, &q.sql, 1, 1);
        q.columns = kExecColumns;
        q.record_size = sizeof row;
        const int rc = KovCAT_Query(server, &q);
        if (rc != 0) return rc;
        *sched_id = row.sched_id;
        *exetime = row.exetime;
        *repeat = static_cast<KovRDScheduleRepeat>(row.repeat);
        *state = row.state;
        return 0;
    });
}

int KovDB_RDExecuteTblDelete(KovServer* server, KovDistId dis_id) {
    static constexpr const char* kFn = "KovDB_RDExecuteTblDelete";
    KovDBP_TraceEntry(kFn, "Delete execution row (dis_id=%d) by user=%s", dis_id,
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, true, [&] {
        return KovRDP_DeleteById(server, kFn, kKovTblRdSet, "dis_id", dis_id);
    });
}

int KovDB_RDExecuteTblQuery(KovServer* server, KovDateType now, KovRDSchedInfo* info) {
    static constexpr const char* kFn = "KovDB_RDExecuteTblQuery";
    KovDBP_TraceEntry(kFn, "Querying due executions (current time=%lld)",
                      static_cast<long long>(now));
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, kKovRDCursorExecute);
    return KovCAT_Guarded(server, kFn, info && cursor, [&] {
        KovCatQuery q{kKovRDUnit, kFn, kKovRDCursorExecute};
        q.open = cursor->state != 1;
        q.record = info;
        if (!q.open) return KovCAT_Query(server, &q);
        q.sql = KovRDP_DueSql(server, now, KovDBP_GetLoadWindow(server), MinutesOfDay());
        KovDBP_ReadOnly(server, &q.sql, 0, 0);
        q.columns = kDueColumns;
        q.record_size = sizeof(KovRDSchedInfo);
        return KovCAT_Query(server, &q);
    });
}

int KovDB_RDExecuteTblQueryNext(KovServer* server, KovRDSchedInfo* info) {
    return KovCAT_QueryNext(server, "KovDB_RDExecuteTblQueryNext", kKovRDCursorExecute,
                            [&] { return KovDB_RDExecuteTblQuery(server, 0, info); });
}
