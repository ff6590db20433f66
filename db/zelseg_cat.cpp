// The segment catalogue: queries of "ZELSEG" rows through the two nesting
// cursors of the database context, the current segment of a group, row
// reservations for loads, rewriting a row, recounting a segment table and
// deleting a segment.
//
// A query is nestable one level so that a row rewrite may run its own
// locking query while the caller walks an outer one. Reservations and
// rewrites take the group's load lock themselves (the lock is re-entrant)
// and read through locking cursors, so the row stays locked in the database
// until the caller ends its unit of work; nothing here commits. A single
// document's reservation may instead rewrite the row its thread reserved in
// last directly, under conditions that stand for the locking read. Dropping a
// table is zelseg_table.cpp's work, the SQL of selections zelseg_sql.cpp's.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "db/zeldbdef.h"
#include "db/zelseg.h"
#include "server/zelcsl.h"
#include "wire/zelcs_results.h"

namespace {

constexpr const char* kFile = KovDBP_BaseName(__FILE__);
// The routine every segment query line is traced under.
constexpr const char* kQueryName = "KovDBP_SegmentQuery";

// Closes a cursor's query (when it has one) and steps the depth back. The
// result is `rc`: a failing release is classified, never the result.
int Close(KovServer* server, KovDBQueryCursor* c, int rc) {
    KovDBContext* ctx = KovDBP_Context(server);
    ctx->seg_depth = ctx->seg_depth == 2 ? 1 : 0;
    if (!c->stmt.is_open()) return rc;
    c->rows = -1;
    c->Close(rc);
    return rc;
}

// Fetches the next row of a cursor into the record: 0, 11 at the end, 1
// cancelled, or the classified failure.
int Fetch(KovDBQueryCursor* c, KovSegment* seg) {
    int rc = c->Fetch();
    if (rc != 0) return rc;
    *seg = KovSegment{};
    c->row.CopyTo(seg);
    return 0;
}

// A condition's text value: compared whole, also when it is longer than
// its column.
KovDBParam ConditionText(const std::string& text, int column_size) {
    const int size = static_cast<int>(text.size());
    return KovDBParam::Text(text.c_str(), size > column_size ? size : column_size);
}

const char* Seg(KovDBContext* ctx) {
    return ctx->tables[kKovTblSeg];
}

}  // namespace

// --- Queries ----------------------------------------------------------------

void KovDB_SetSegQueryInfoNext(KovServer* server, int mode) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx) return;
    ctx->seg_cursors[ctx->seg_depth == 0 ? 0 : 1].state = mode;
}

namespace {

int QueryRows(KovServer* server, std::int32_t agid, KovDateType closed_limit, KovDateType low,
              KovDateType high, const char* table_name, const char* condition, KovSegment* segment,
              char* cursor_name, int continue_query) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !ctx->tables) return kKovCSFailed;

    if (continue_query) {
        KovDBQueryCursor* c = &ctx->seg_cursors[ctx->seg_depth == 2 ? 1 : 0];
        if (!segment || !c->stmt.is_open()) return Close(server, c, 11);
        c->state = 1;
        int rc = Fetch(c, segment);
        return rc == 0 ? 0 : Close(server, c, rc);
    }

    KovDBQueryCursor* c;
    if (ctx->seg_depth == 0) {
        c = &ctx->seg_cursors[0];
        ctx->seg_depth = 1;
    } else {
        c = &ctx->seg_cursors[1];
        // A third query in a row replaces the nested one still open.
        if (c->stmt.is_open()) {
            int mode = c->state;
            ctx->seg_depth = 2;
            Close(server, c, 11);
            c->state = mode;
        }
        ctx->seg_depth = 2;
    }
    if (!segment) return Close(server, c, 11);
    const bool update = c->state == kKovSegModeUpdate;
    const bool current = c->state == kKovSegModeCurrent;
    c->state = 0;

    // The caller's selection is checked and made into parameter markers
    // before anything is allocated.
    std::string selection;
    std::vector<KovSegCondValue> values;
    if (KovDBP_SegCondition(condition, &selection, &values) != 0) return Close(server, c, 8);
    if (table_name && std::strlen(table_name) > 18) return Close(server, c, 8);

    c->rows = -1;
    KovDBStmt st(server, kFile, kQueryName);
    int rc = st.Alloc();
    if (rc != 0) return Close(server, c, rc);
    c->stmt = std::move(st);
    c->rows = 0;
    KovDBStmt& stmt = c->stmt;
    stmt.SetCancellable(true);
    if (update || current) {
        rc = stmt.SetAttr(ZEL_SQL_ATTR_CONCURRENCY, ZEL_SQL_CONCUR_LOCK, ZEL_SQL_IS_UINTEGER);
    } else if (ctx->kind == kKovDBOrvex) {
        rc = stmt.SetAttr(1261, 1, ZEL_SQL_IS_UINTEGER);
    }
    if (rc != 0) return Close(server, c, rc);
    std::string sql = std::string("SELECT * from ") + Seg(ctx);
    std::string where;
    if (!selection.empty()) where = "(" + selection + ")";
    const bool with_range = low > 0;
    const bool two_dates = low != high;
    if (agid != 0) {
        where += std::string(where.empty() ? "" : " AND ") + "agid = ?";
        if (current) where += " AND closed_date = 0";
        if (closed_limit > 0) where += " AND closed_date BETWEEN 1 AND ?";
        std::string range;
        if (with_range) {
            range = "(? BETWEEN start_date AND stop_date";
            if (two_dates)
                range +=
                    " OR ? BETWEEN start_date AND stop_date OR (start_date > ? AND stop_date < ?)";
            range += ")";
        }
        if (table_name) {
            where += " AND (table_name = ?";
            if (with_range) where += " OR " + range;
            where += ")";
        } else if (with_range) {
            where += " AND " + range;
        }
    }
    if (!where.empty()) sql += " WHERE " + where;
    if (agid != 0) {
        // Several open segments give one current segment: the earliest
        // created, then the lowest name.
        if (current) sql += " ORDER BY create_date, table_name";
        if (update) {
            sql +=
                " FOR UPDATE OF start_date, stop_date, closed_date, reimported_date, "
                "last_update, last_backup, last_stats, mask, ins_rows, upd_rows, del_rows, "
                "mod_rows";
        } else if (current && cursor_name) {
            sql += " FOR UPDATE OF start_date, stop_date, last_update, ins_rows";
        } else {
            KovDBP_ReadOnly(server, &sql, table_name ? 1 : 0, table_name ? 1 : 0);
        }
    }

    if ((rc = stmt.Prepare(std::move(sql))) != 0) return Close(server, c, rc);

    for (const KovSegCondValue& v : values) {
        if (v.column == 1 || v.column == 16) {
            rc = stmt.BindParam(ConditionText(v.text, v.column == 1 ? 18 : 8));
        } else if (v.column >= 2 && v.column <= 9) {
            rc = stmt.BindParam(KovDBParam::Date(&v.number));
        } else {
            const std::int32_t n = static_cast<std::int32_t>(v.number);
            rc = stmt.BindParam(KovDBParam::Int(&n));
        }
        if (rc != 0) break;
    }
    if (rc == 0 && agid != 0) {
        rc = stmt.BindParam(KovDBParam::Int(&agid));
        if (rc == 0 && closed_limit > 0) rc = stmt.BindParam(KovDBParam::Date(&closed_limit));
        if (rc == 0 && table_name) rc = stmt.BindParam(KovDBParam::Text(table_name, 18));
        if (rc == 0 && with_range) {
            rc = stmt.BindParam(KovDBParam::Date(&low));
            if (rc == 0 && two_dates) rc = stmt.BindParam(KovDBParam::Date(&high));
            if (rc == 0 && two_dates) rc = stmt.BindParam(KovDBParam::Date(&low));
            if (rc == 0 && two_dates) rc = stmt.BindParam(KovDBParam::Date(&high));
        }
    }
    if (rc == 0) rc = stmt.Execute();
    if (rc != 0) return Close(server, c, rc);

    if (cursor_name) {
        std::string name;
        if ((rc = stmt.CursorName(&name)) != 0) return Close(server, c, rc);
        std::snprintf(cursor_name, 32, "%s", name.c_str());
    }

    if ((rc = c->row.Make(kKovSegColumns, sizeof(KovSegment))) != 0) return Close(server, c, rc);
    if ((rc = c->row.Bind(&stmt)) != 0) return Close(server, c, rc);

    rc = Fetch(c, segment);
    return rc == 0 ? 0 : Close(server, c, rc);
}

}  // namespace

int KovDBP_SegmentQuery(KovServer* server, std::int32_t agid, KovDateType closed_limit,
                        KovDateType low, KovDateType high, const char* table_name,
                        const char* condition, KovSegment* segment, char* cursor_name,
                        int continue_query) {
    KovDBP_TraceEnter(kQueryName);
    if (!continue_query && KovDBP_TraceOn(kKovTraceInfo)) {
        KovTRACE_Function = kQueryName;
        KovTRACE_PInfo("Querying segment (agid=%d, closed_date=%lld, min=%lld, max=%lld, table=%s)",
                       agid, static_cast<long long>(closed_limit), static_cast<long long>(low),
                       static_cast<long long>(high), table_name ? table_name : "");
    }
    return KovDBP_TraceReturn(
        kQueryName, QueryRows(server, agid, closed_limit, low, high, table_name, condition, segment,
                              cursor_name, continue_query));
}

int KovDB_SegmentQuery(KovServer* server, std::int32_t agid, KovDateType closed_limit,
                       KovDateType low, KovDateType high, const char* table_name,
                       const char* condition, KovSegment* segment) {
    return KovDBP_SegmentQuery(server, agid, closed_limit, low, high, table_name, condition,
                               segment, nullptr, 0);
}

int KovDB_SegmentQueryNext(KovServer* server, KovSegment* segment) {
    return KovDBP_SegmentQuery(server, 0, 0, 0, 0, nullptr, nullptr, segment, nullptr, 1);
}

int KovDB_SegmentGetCurrent(KovServer* server, std::int32_t agid, KovSegment* segment) {
    constexpr const char* kName = "KovDB_SegmentGetCurrent";
    KovDBP_TraceEnter(kName);
    KovDB_SetSegQueryInfoNext(server, kKovSegModeCurrent);
    int rc = KovDBP_SegmentQuery(server, agid, 0, 0, 0, nullptr, nullptr, segment, nullptr, 0);
    if (rc == 0) {
        rc = KovDB_SegmentQueryNext(server, nullptr);
        if (rc == 11) rc = 0;
    }
    return KovDBP_TraceReturn(kName, rc);
}

int KovDB_SegmentLoad(KovServer* server, std::int32_t agid, int is_system_log, std::uint32_t wanted,
                      std::uint32_t* granted, KovSegment* segment) {
    return KovDB_SegmentLoadStamped(server, agid, is_system_log, wanted, nullptr, granted, segment,
                                    nullptr);
}

namespace {

// The segment a thread's last stamped reservation went to: the next single
// document of the same group goes there by one rewrite of the row, guarded
// by what the locking read would have found. Only a hint: the rewrite's own
// conditions decide, so a hint of another database or a stale one costs
// one rewrite that changes nothing.
struct ReservationHint {
    std::int32_t agid = 0;
    char table_name[sizeof(KovSegment::table_name)] = {};
    KovDateType create_date = 0;
};
thread_local ReservationHint t_hint;

void Remember(const KovSegment& segment) {
    t_hint.agid = segment.agid;
    std::memcpy(t_hint.table_name, segment.table_name, sizeof t_hint.table_name);
    t_hint.table_name[sizeof t_hint.table_name - 1] = '\0';
    t_hint.create_date = segment.create_date;
}

// Reserves all `wanted` rows in the hinted segment and stamps its row, when
// that segment is still the one remembered (same name and creation date)
// and current (open, and no open segment of the group created before it or
// at the same time with a lower name) and the rows
// leave it below its maximum. 0 with *done set when it did; 0 with *done
// clear when it changed nothing (the caller takes the locking read); or the
// classified failure. Only the engine's own dialect is spoken here.
int HintedReservation(KovServer* server, std::int32_t agid, std::uint32_t wanted,
                      const KovSegLoadStamp& stamp, KovSegment* segment, bool* done) {
    *done = false;
    KovDBContext* ctx = KovDBP_Context(server);
    if (ctx->kind != kKovDBOrvex || t_hint.agid != agid || t_hint.table_name[0] == '\0' ||
        wanted == 0 || wanted > static_cast<std::uint32_t>(INT32_MAX))
        return 0;
    const std::string seg = Seg(ctx);
    std::string sql = "UPDATE " + seg +
                      " SET ins_rows = ins_rows + ?,"
                      " start_date = CASE WHEN start_date > ? THEN ? ELSE start_date END,"
                      " stop_date = CASE WHEN stop_date < ? THEN ? ELSE stop_date END,"
                      " last_update = ?"
                      " WHERE agid = ? AND table_name = ? AND create_date = ? AND closed_date = 0"
                      " AND (max_rows = 0 OR ins_rows + ? < max_rows)"
                      " AND NOT EXISTS (SELECT 1 FROM " +
                      seg +
                      " WHERE agid = ? AND closed_date = 0 AND (create_date < ?"
                      " OR (create_date = ? AND table_name < ?)))";
    const std::int32_t delta = static_cast<std::int32_t>(wanted);
    const ReservationHint hint = t_hint;
    KovDBStmt st(server, kFile, "KovDB_SegmentLoad");
    st.SetCancellable(true);
    if (!st.CountsRows()) return 0;
    int rc = st.Alloc();
    if (rc == 0) rc = st.Prepare(std::move(sql));
    if (rc == 0) {
        const KovDBParam params[] = {
            KovDBParam::Int(&delta),
            KovDBParam::Date(&stamp.first_date),
            KovDBParam::Date(&stamp.first_date),
            KovDBParam::Date(&stamp.last_date),
            KovDBParam::Date(&stamp.last_date),
            KovDBParam::Date(&stamp.last_update),
            KovDBParam::Int(&agid),
            KovDBParam::Text(hint.table_name, 18),
            KovDBParam::Date(&hint.create_date),
            KovDBParam::Int(&delta),
            KovDBParam::Int(&agid),
            KovDBParam::Date(&hint.create_date),
            KovDBParam::Date(&hint.create_date),
            KovDBParam::Text(hint.table_name, 18),
        };
        rc = st.BindParams(params);
    }
    // A rewrite that found no such row answers "no data": not done.
    KovDBRun run;
    run.no_data = 11;
    if (rc == 0) rc = st.Execute(run);
    std::int32_t rows = 0;
    if (rc == 0) rc = st.RowCount(&rows);
    if (rc == 11) rc = 0;
    rc = st.Close(rc);
    if (rc != 0) return rc;
    // More than one row cannot be: a segment table's name is its row's own.
    if (rows != 1) return 0;
    if (KovDBP_TraceOn(kKovTraceInfo)) {
        KovTRACE_Function = "KovDB_SegmentLoad";
        KovTRACE_PInfo("Updating segment tab for inserted rows (agid=%d, rows=%d, tableName=%s)",
                       agid, static_cast<int>(wanted), hint.table_name);
    }
    *segment = KovSegment{};
    segment->agid = agid;
    std::memcpy(segment->table_name, hint.table_name, sizeof segment->table_name);
    segment->create_date = hint.create_date;
    segment->mask = kKovSegPresent;
    *done = true;
    return 0;
}

}  // namespace

int KovDB_SegmentLoadHinted(KovServer* server, std::int32_t agid, std::uint32_t wanted,
                            const KovSegLoadStamp* stamp, std::uint32_t* granted,
                            KovSegment* segment) {
    constexpr const char* kName = "KovDB_SegmentLoad";
    KovDBP_TraceEnter(kName);
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !ctx->tables || !stamp || !granted || !segment)
        return KovDBP_TraceReturn(kName, kKovCSFailed);
    *granted = 0;
    // A caller that reads the row back takes the locking read.
    if (stamp->row_wanted) return KovDBP_TraceReturn(kName, 0);
    bool done = false;
    const int rc = HintedReservation(server, agid, wanted, *stamp, segment, &done);
    if (rc == 0 && done) *granted = wanted;
    return KovDBP_TraceReturn(kName, rc);
}

int KovDB_SegmentLoadStamped(KovServer* server, std::int32_t agid, int is_system_log,
                             std::uint32_t wanted, const KovSegLoadStamp* stamp,
                             std::uint32_t* granted, KovSegment* segment, int* stamped) {
    constexpr const char* kName = "KovDB_SegmentLoad";
    KovDBP_TraceEnter(kName);
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !ctx->tables) return KovDBP_TraceReturn(kName, kKovCSFailed);
    *granted = 0;
    if (stamped) *stamped = 0;
    KovCSL_Lock(1, agid, is_system_log, 0);
    if (stamp != nullptr && !stamp->row_wanted) {
        bool done = false;
        const int rc = HintedReservation(server, agid, wanted, *stamp, segment, &done);
        if (rc != 0 || done) {
            if (done) {
                *granted = wanted;
                if (stamped) *stamped = 1;
            }
            KovCSL_Lock(0, agid, is_system_log, 0);
            return KovDBP_TraceReturn(kName, rc);
        }
    }
    KovDB_SetSegQueryInfoNext(server, kKovSegModeCurrent);
    char cursor[33] = {};
    int rc = KovDBP_SegmentQuery(server, agid, 0, 0, 0, nullptr, nullptr, segment, cursor, 0);
    if (rc == 0) {
        std::uint32_t grant;
        if (segment->max_rows == 0) {
            grant = wanted;
        } else if (segment->ins_rows > segment->max_rows) {
            grant = 0;
        } else {
            std::uint32_t room = segment->max_rows - segment->ins_rows;
            grant = wanted < room ? wanted : room;
        }
        *granted = grant;
        segment->ins_rows += grant;
        if (KovDBP_TraceOn(kKovTraceInfo)) {
            KovTRACE_Function = kName;
            KovTRACE_PInfo(
                "Updating segment tab for inserted rows (agid=%d, rows=%d, tableName=%s)", agid,
                static_cast<int>(grant), segment->table_name);
        }

        // The load's dates and the time of the change go into the row with
        // the reservation, so that the load needs no second rewrite of it;
        // a segment the grant fills is recounted by the caller instead.
        const bool stamp_now = stamp != nullptr && grant != 0 &&
                               (segment->max_rows == 0 || segment->ins_rows < segment->max_rows);
        std::string sql = std::string("UPDATE ") + Seg(ctx) + " SET ins_rows = ins_rows + ?";
        std::vector<std::int64_t> dates;
        if (stamp_now) {
            if (stamp->first_date < segment->start_date) {
                segment->start_date = stamp->first_date;
                sql += ", start_date = ?";
                dates.push_back(segment->start_date);
            }
            if (stamp->last_date > segment->stop_date) {
                segment->stop_date = stamp->last_date;
                sql += ", stop_date = ?";
                dates.push_back(segment->stop_date);
            }
            segment->last_update = stamp->last_update;
            sql += ", last_update = ?";
            dates.push_back(segment->last_update);
        }
        // The row the locking cursor holds (locked until the caller's unit
        // of work ends) by its key: a segment table's name is the row's
        // alone. Unlike a positioned change through the cursor's name, which
        // is new for every cursor, the text is the same for every load, so
        // the driver prepares it once.
        sql += " WHERE agid = ? AND table_name = ?";

        KovDBStmt st(server, kFile, kName);
        st.SetCancellable(true);
        const std::int32_t delta = static_cast<std::int32_t>(grant);
        rc = st.Alloc();
        if (rc == 0) rc = st.Prepare(std::move(sql));
        if (rc == 0) rc = st.BindParam(KovDBParam::Int(&delta));
        for (std::size_t i = 0; rc == 0 && i < dates.size(); ++i)
            rc = st.BindParam(KovDBParam::Date(&dates[i]));
        if (rc == 0) rc = st.BindParam(KovDBParam::Int(&agid));
        if (rc == 0) rc = st.BindParam(KovDBParam::Text(segment->table_name, 18));
        if (rc == 0) rc = st.Execute();
        rc = st.Close(rc);
        int close = KovDB_SegmentQueryNext(server, nullptr);
        if (rc == 0 && close != 11) rc = close;
        if (rc != 0) *granted = 0;
        if (rc == 0 && stamped) *stamped = stamp_now ? 1 : 0;
        if (rc == 0 && stamp_now) Remember(*segment);
    }
    KovCSL_Lock(0, agid, is_system_log, 0);
    return KovDBP_TraceReturn(kName, rc);
}

namespace {

constexpr const char* kUpdateName = "KovDB_SegmentUpdate";

// Rewrites the row the update cursor stands on: only what changed, and
// last_update always.
int RewriteRow(KovServer* server, const KovSegment* seg, const KovSegment& old,
               std::int32_t inserted, std::int32_t updated, std::int32_t deleted,
               const char* cursor) {
    KovDBContext* ctx = KovDBP_Context(server);
    // Each SET item and how its value is bound, in the order of the text.
    std::string sql = std::string("UPDATE ") + Seg(ctx) + " SET ";
    std::vector<std::pair<bool, std::int64_t>> binds;  // (date, value)
    auto date = [&](const char* item, std::int64_t v) {
        sql += item;
        binds.emplace_back(true, v);
    };
    auto word = [&](const char* item, std::int64_t v) {
        sql += item;
        binds.emplace_back(false, v);
    };
    if (seg->start_date != old.start_date) date("start_date = ?, ", seg->start_date);
    if (seg->stop_date != old.stop_date) date("stop_date = ?, ", seg->stop_date);
    // These dates only move forward: a record holding an older value never
    // lowers what is stored.
    if (seg->closed_date > old.closed_date) date("closed_date = ?, ", seg->closed_date);
    if (seg->reimported_date > old.reimported_date)
        date("reimported_date = ?, ", seg->reimported_date);
    if (seg->last_backup > old.last_backup) date("last_backup = ?, ", seg->last_backup);
    if (seg->last_stats > old.last_stats) date("last_stats = ?, mod_rows = 0, ", seg->last_stats);
    if (seg->mask != old.mask) word("mask = ?, ", static_cast<std::int32_t>(seg->mask));
    if (inserted != 0) {
        word("ins_rows = ins_rows + ?, ", inserted);
    } else if (seg->ins_rows != old.ins_rows) {
        word("ins_rows = ?, ", static_cast<std::int32_t>(seg->ins_rows));
    }
    if (updated != 0) word("upd_rows = upd_rows + ?, ", updated);
    if (deleted != 0) word("del_rows = del_rows + ?, ", deleted);
    std::int64_t sum = static_cast<std::int64_t>(inserted) + updated + deleted;
    if (sum != 0) word("mod_rows = mod_rows + ?, ", static_cast<std::int32_t>(sum));
    sql += std::string("last_update = ? WHERE CURRENT OF ") + cursor;
    binds.emplace_back(true, seg->last_update);

    KovDBStmt st(server, kFile, kUpdateName);
    st.SetCancellable(true);
    int rc = st.Alloc();
    if (rc == 0) rc = st.Prepare(std::move(sql));
    for (std::size_t i = 0; rc == 0 && i < binds.size(); ++i) {
        const std::int32_t word_value = static_cast<std::int32_t>(binds[i].second);
        rc = st.BindParam(binds[i].first ? KovDBParam::Date(&binds[i].second)
                                         : KovDBParam::Int(&word_value));
    }
    if (rc == 0) rc = st.Execute();
    return st.Close(rc);
}

}  // namespace

int KovDB_SegmentUpdate(KovServer* server, KovSegment* segment, int is_system_log,
                        std::int32_t inserted, std::int32_t updated, std::int32_t deleted) {
    KovDBP_TraceEnter(kUpdateName);
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !ctx->tables || !segment) return KovDBP_TraceReturn(kUpdateName, kKovCSFailed);
    if (KovDBP_TraceOn(kKovTraceInfo)) {
        KovTRACE_Function = kUpdateName;
        KovTRACE_PInfo("Updating segment (tableName=%s, insRow=%d, updRows=%d, delRow=%d) by %s",
                       segment->table_name, inserted, updated, deleted, KovDBP_TraceUser(server));
    }
    KovCSL_Lock(1, segment->agid, is_system_log, 0);
    KovDB_SetSegQueryInfoNext(server, kKovSegModeUpdate);
    char cursor[33] = {};
    KovSegment old{};
    int rc = KovDBP_SegmentQuery(server, segment->agid, 0, 0, 0, segment->table_name, nullptr, &old,
                                 cursor, 0);
    bool was_present = false;
    while (rc == 0) {
        was_present = (old.mask & kKovSegPresent) != 0;
        rc = RewriteRow(server, segment, old, inserted, updated, deleted, cursor);
        if (rc != 0) {
            KovDB_SegmentQueryNext(server, nullptr);
            break;
        }
        rc = KovDB_SegmentQueryNext(server, &old);
        if (rc == 11) {
            rc = 0;
            if (!(segment->mask & kKovSegPresent) && was_present)
                rc = KovDBP_SegmentDelete(server, segment, 1);
            break;
        }
    }
    KovCSL_Lock(0, segment->agid, is_system_log, 0);
    return KovDBP_TraceReturn(kUpdateName, rc);
}

namespace {

constexpr const char* kMinMaxName = "KovDB_SegmentMinMax";

int CountRows(KovServer* server, KovSegment* segment, const char* date_field) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !segment) return kKovCSFailed;
    if (!KovDBP_SegValidName(segment->table_name, 18) || !KovDBP_SegValidName(ctx->owner) ||
        (date_field && !KovDBP_SegValidName(date_field, 18)))
        return kKovCSNotPossible;
    std::string sql = "SELECT COUNT(*)";
    if (date_field) sql += std::string(", MIN(") + date_field + "), MAX(" + date_field + ")";
    sql += std::string(" FROM ") + ctx->owner + "." + segment->table_name;

    KovDBStmt st(server, kFile, kMinMaxName);
    st.SetCancellable(true);
    std::int32_t count = 0;
    std::int64_t lo = 0, hi = 0;
    ZelSQLLEN ind[3] = {};
    int rc = st.Alloc();
    if (rc == 0) rc = st.Prepare(std::move(sql));
    if (rc == 0) rc = st.BindResult(1, ZEL_SQL_C_SLONG, &count, 4, &ind[0]);
    if (rc == 0 && date_field) rc = st.BindResult(2, ZEL_SQL_C_SBIGINT, &lo, 8, &ind[1]);
    if (rc == 0 && date_field) rc = st.BindResult(3, ZEL_SQL_C_SBIGINT, &hi, 8, &ind[2]);
    if (rc == 0) rc = st.Execute();
    if (rc == 0) rc = st.Fetch();
    if (rc == 0) {
        std::uint32_t rows = segment->del_rows + static_cast<std::uint32_t>(count);
        if (segment->ins_rows != rows) segment->ins_rows = rows;
        if (count > 0 && date_field && ind[1] != ZEL_SQL_NULL_DATA && ind[2] != ZEL_SQL_NULL_DATA) {
            segment->start_date = lo;
            segment->stop_date = hi;
        }
    }
    return st.Close(rc);
}

}  // namespace

int KovDB_SegmentMinMax(KovServer* server, KovSegment* segment, const char* date_field) {
    KovDBP_TraceEnter(kMinMaxName);
    if (segment && KovDBP_TraceOn(kKovTraceInfo)) {
        KovTRACE_Function = kMinMaxName;
        KovTRACE_PInfo("Querying min/max from data segment (table_name=%s, db_name = %s)",
                       segment->table_name, date_field ? date_field : "");
    }
    return KovDBP_TraceReturn(kMinMaxName, CountRows(server, segment, date_field));
}

namespace {

constexpr const char* kDeleteName = "KovDB_SegmentDelete";

int DeleteSegment(KovServer* server, KovSegment* segment, int only_if_empty,
                  std::int32_t* deleted) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !ctx->tables || !segment) return kKovCSFailed;
    if (!KovDBP_SegValidName(segment->table_name, 18) || !KovDBP_SegValidName(ctx->owner))
        return kKovCSNotPossible;
    const std::string qualified = std::string(ctx->owner) + "." + segment->table_name;

    bool empty = true;
    if (only_if_empty) {
        KovDBStmt st(server, kFile, kDeleteName);
        st.SetCancellable(true);
        std::int32_t value = 0;
        ZelSQLLEN ind = 0;
        int rc = st.Alloc();
        if (rc == 0)
            rc = st.Prepare(ctx->kind == kKovDBOrvex
                                ? "SELECT 1 FROM " + qualified + " FETCH FIRST 1 ROW ONLY"
                                : "SELECT COUNT(*) FROM " + qualified + " ");
        if (rc == 0) rc = st.BindResult(1, ZEL_SQL_C_SLONG, &value, 4, &ind);
        if (rc == 0) rc = st.Execute({.mode = kKovDBModePlain});
        if (rc == 0) {
            rc = st.Fetch();
            if (rc == 0) empty = ind == ZEL_SQL_NULL_DATA || value == 0;
            if (rc == 11) rc = 0;  // no row: empty
        }
        if ((rc = st.Close(rc)) != 0) return rc;
    }
    if (!empty) return 0;

    KovDBStmt st(server, kFile, kDeleteName);
    int rc = st.Alloc();
    if (rc == 0) rc = st.BindParam(KovDBParam::Int(&segment->agid));
    if (rc == 0) rc = st.BindParam(KovDBParam::Text(segment->table_name, 18));
    // A warning is classified, except on Microsoft SQL Server.
    if (rc == 0)
        rc = st.ExecDirect(
            std::string("DELETE FROM ") + Seg(ctx) + " WHERE agid = ? AND table_name = ?",
            {.info_ok = ctx->kind == kKovDBMsSql});
    if ((rc = st.Close(rc)) != 0) return rc;
    rc = KovDBP_SegmentDelete(server, segment, 0);
    if (rc == 0) *deleted = 1;
    return rc;
}

}  // namespace

int KovDB_SegmentDelete(KovServer* server, KovSegment* segment, int only_if_empty,
                        std::int32_t* deleted) {
    KovDBP_TraceEnter(kDeleteName);
    *deleted = 0;
    if (segment && KovDBP_TraceOn(kKovTraceInfo)) {
        KovTRACE_Function = kDeleteName;
        KovTRACE_PInfo("Deleting segment (table_name=%s, only_if_empty=%d) by user %s",
                       segment->table_name, only_if_empty, KovDBP_TraceUser(server));
    }
    return KovDBP_TraceReturn(kDeleteName, DeleteSegment(server, segment, only_if_empty, deleted));
}
