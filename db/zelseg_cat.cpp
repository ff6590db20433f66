// The segment catalogue: queries of "ZELSEG" rows through the two nesting
// cursors of the database context, the current segment of a group, row
// reservations for loads, rewriting a row, recounting a segment table and
// deleting a segment.
//
// A query is nestable one level so that a row rewrite may run its own
// locking query while the caller walks an outer one. Reservations and
// rewrites take the group's load lock themselves (the lock is re-entrant)
// and read through locking cursors, so the row stays locked in the database
// until the caller ends its unit of work; nothing here commits. Dropping a
// table is zelseg_table.cpp's work, the SQL of selections zelseg_sql.cpp's.

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "db/zeldbdef.h"
#include "db/zelseg.h"
#include "server/zelcsl.h"

namespace {

constexpr const char* kFile = KovDBP_BaseName(__FILE__);
// The routine every segment query line is traced under.
constexpr const char* kQueryName = "KovDBP_SegmentQuery";

bool Ok(ZelSQLRETURN rc) {
    return rc == ZEL_SQL_SUCCESS || rc == ZEL_SQL_SUCCESS_WITH_INFO;
}

ZelSQLCHAR* Sql(std::string& text) {
    return reinterpret_cast<ZelSQLCHAR*>(text.data());
}

// The 17 bound result columns of one cursor, with their indicators.
struct SegRow {
    std::int32_t agid;
    char table_name[19];
    std::int64_t dates[8];
    std::int32_t counts[6];
    char database_name[9];
    ZelSQLLEN ind[17];
};

int Classify(KovServer* server, ZelSQLHSTMT stmt, ZelSQLRETURN rc, int def, int mode, int line) {
    KovDBContext* ctx = KovDBP_Context(server);
    return KovDBP_ErrorCheck(server, nullptr, stmt ? nullptr : ctx->hdbc, stmt, rc, def, mode, line,
                             kFile);
}

// Frees a statement; a failure is classified (default 1 after a cancel,
// else 6) and becomes the result only when `rc` is 0.
int FreeStmt(KovServer* server, ZelSQLHSTMT stmt, int rc) {
    if (!stmt) return rc;
    KovDBContext* ctx = KovDBP_Context(server);
    ZelSQLRETURN r = ctx->funcs.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, stmt);
    if (Ok(r)) return rc;
    int f = KovDBP_ErrorCheck(server, nullptr, ctx->hdbc, nullptr, r, rc == 1 ? 1 : 6,
                              kKovDBModePlain, __LINE__, kFile);
    return rc != 0 ? rc : f;
}

// Values bound to one statement; they stay in place until it has run.
class Params {
  public:
    // `function` names the routine in the trace line of a failed bind.
    Params(KovServer* server, ZelSQLHSTMT stmt, const char* function)
        : ctx_(KovDBP_Context(server)), stmt_(stmt), function_(function) {}
    ZelSQLRETURN Int(std::int32_t v) {
        ints_.push_back(v);
        ZelSQLRETURN rc = Bind(ZEL_SQL_C_SLONG, ZEL_SQL_INTEGER, 0, &ints_.back(), 0, nullptr);
        if (!Ok(rc)) KovDBP_TraceBindInt(function_, n_, v, rc);
        return rc;
    }
    ZelSQLRETURN Date(std::int64_t v) {
        dates_.push_back(v);
        ZelSQLRETURN rc =
            Bind(ZEL_SQL_C_SBIGINT, ctx_->bigint_sql_type, 0, &dates_.back(), 0, nullptr);
        if (!Ok(rc)) KovDBP_TraceBindDate(function_, n_, v, rc);
        return rc;
    }
    ZelSQLRETURN Text(const std::string& v, ZelSQLULEN size) {
        texts_.push_back(v);
        inds_.push_back(ZEL_SQL_NTS);
        ZelSQLRETURN rc = Bind(ZEL_SQL_C_CHAR, ZEL_SQL_CHAR, size, texts_.back().data(),
                               static_cast<ZelSQLLEN>(texts_.back().size() + 1), &inds_.back());
        if (!Ok(rc)) KovDBP_TraceBindText(function_, n_, v.c_str(), rc);
        return rc;
    }

  private:
    ZelSQLRETURN Bind(ZelSQLSMALLINT c_type, ZelSQLSMALLINT sql_type, ZelSQLULEN size, void* value,
                      ZelSQLLEN length, ZelSQLLEN* ind) {
        return ctx_->funcs.ZelSQLBindParameter(stmt_, ++n_, ZEL_SQL_PARAM_INPUT, c_type, sql_type,
                                               size, 0, value, length, ind);
    }
    KovDBContext* ctx_;
    ZelSQLHSTMT stmt_;
    const char* function_;
    ZelSQLUSMALLINT n_ = 0;
    // Deques keep every element where it is while more are added.
    std::deque<std::int32_t> ints_;
    std::deque<std::int64_t> dates_;
    std::deque<std::string> texts_;
    std::deque<ZelSQLLEN> inds_;
};

// Closes a cursor's query (when it has one) and steps the depth back.
int Close(KovServer* server, KovDBQueryCursor* c, int rc) {
    KovDBContext* ctx = KovDBP_Context(server);
    ctx->seg_depth = ctx->seg_depth == 2 ? 1 : 0;
    if (!c->stmt) return rc;
    c->state = 0;
    std::free(c->row);
    c->row = nullptr;
    ZelSQLHSTMT stmt = c->stmt;
    c->stmt = nullptr;
    c->rows = -1;
    ZelSQLRETURN r = ctx->funcs.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, stmt);
    if (!Ok(r))
        KovDBP_ErrorCheck(server, nullptr, ctx->hdbc, nullptr, r, rc == 1 ? 1 : 6, kKovDBModePlain,
                          __LINE__, kFile);
    return rc;
}

void CopyText(char* out, std::size_t size, const char* in, ZelSQLLEN ind) {
    if (ind == ZEL_SQL_NULL_DATA) {
        out[0] = '\0';
        return;
    }
    std::size_t n = strnlen(in, size - 1);
    std::memcpy(out, in, n);
    out[n] = '\0';
}

// Fetches the next row of a cursor into the record: 0, 11 at the end, 1
// cancelled, or the classified failure.
int Fetch(KovServer* server, KovDBQueryCursor* c, KovSegment* seg) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (KovDBP_BeginStatement(server, c->stmt)) return 1;
    ZelSQLRETURN rc = ctx->funcs.ZelSQLFetch(c->stmt);
    KovDBP_EndStatement(server);
    if (rc == ZEL_SQL_NO_DATA) return 11;
    if (!Ok(rc)) {
        KovDBP_TraceFetch(kQueryName, rc);
        return Classify(server, c->stmt, rc, 6, kKovDBModePlain, __LINE__);
    }
    ++c->rows;
    const auto* row = static_cast<const SegRow*>(c->row);
    *seg = KovSegment{};
    seg->agid = row->agid;
    CopyText(seg->table_name, sizeof seg->table_name, row->table_name, row->ind[1]);
    KovDateType* dates[8] = {&seg->start_date,  &seg->stop_date,       &seg->create_date,
                             &seg->closed_date, &seg->reimported_date, &seg->last_update,
                             &seg->last_backup, &seg->last_stats};
    for (int i = 0; i < 8; ++i)
        *dates[i] = row->ind[2 + i] == ZEL_SQL_NULL_DATA ? 0 : row->dates[i];
    std::uint32_t* counts[6] = {&seg->mask,     &seg->ins_rows, &seg->upd_rows,
                                &seg->del_rows, &seg->mod_rows, &seg->max_rows};
    for (int i = 0; i < 6; ++i)
        *counts[i] =
            row->ind[10 + i] == ZEL_SQL_NULL_DATA ? 0 : static_cast<std::uint32_t>(row->counts[i]);
    CopyText(seg->database_name, sizeof seg->database_name, row->database_name, row->ind[16]);
    return 0;
}

int BindColumns(KovServer* server, KovDBQueryCursor* c) {
    KovDBContext* ctx = KovDBP_Context(server);
    auto* row = static_cast<SegRow*>(c->row);
    KovDBMSFuncs& f = ctx->funcs;
    ZelSQLUSMALLINT n = 1;
    auto check = [&](ZelSQLRETURN rc) { return Ok(rc); };
    if (!check(f.ZelSQLBindCol(c->stmt, n, ZEL_SQL_C_SLONG, &row->agid, 4, &row->ind[0]))) return 6;
    ++n;
    if (!check(f.ZelSQLBindCol(c->stmt, n, ZEL_SQL_C_CHAR, row->table_name, 19, &row->ind[1])))
        return 6;
    for (int i = 0; i < 8; ++i) {
        ++n;
        if (!check(f.ZelSQLBindCol(c->stmt, n, ZEL_SQL_C_SBIGINT, &row->dates[i], 8,
                                   &row->ind[2 + i])))
            return 6;
    }
    for (int i = 0; i < 6; ++i) {
        ++n;
        if (!check(f.ZelSQLBindCol(c->stmt, n, ZEL_SQL_C_SLONG, &row->counts[i], 4,
                                   &row->ind[10 + i])))
            return 6;
    }
    ++n;
    if (!check(f.ZelSQLBindCol(c->stmt, n, ZEL_SQL_C_CHAR, row->database_name, 9, &row->ind[16])))
        return 6;
    return 0;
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
    if (!ctx || !ctx->tables) return 6;
    KovDBMSFuncs& f = ctx->funcs;

    if (continue_query) {
        KovDBQueryCursor* c = &ctx->seg_cursors[ctx->seg_depth == 2 ? 1 : 0];
        if (!segment || !c->stmt) return Close(server, c, 11);
        c->state = 1;
        int rc = Fetch(server, c, segment);
        return rc == 0 ? 0 : Close(server, c, rc);
    }

    KovDBQueryCursor* c;
    if (ctx->seg_depth == 0) {
        c = &ctx->seg_cursors[0];
        ctx->seg_depth = 1;
    } else {
        c = &ctx->seg_cursors[1];
        // A third query in a row replaces the nested one still open.
        if (c->stmt) {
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
    ZelSQLHSTMT stmt = nullptr;
    ZelSQLRETURN rc = f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, ctx->hdbc, &stmt);
    if (!Ok(rc))
        return Close(server, c, Classify(server, nullptr, rc, 6, kKovDBModePlain, __LINE__));
    c->stmt = stmt;
    c->rows = 0;
    if (update || current) {
        rc = f.ZelSQLSetStmtAttr(stmt, ZEL_SQL_ATTR_CONCURRENCY,
                                 reinterpret_cast<ZelSQLPOINTER>(ZEL_SQL_CONCUR_LOCK),
                                 ZEL_SQL_IS_UINTEGER);
    } else if (ctx->kind == kKovDBOrvex) {
        rc = f.ZelSQLSetStmtAttr(stmt, 1261, reinterpret_cast<ZelSQLPOINTER>(1),
                                 ZEL_SQL_IS_UINTEGER);
    }
    if (!Ok(rc)) return Close(server, c, Classify(server, stmt, rc, 6, kKovDBModePlain, __LINE__));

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
            sql += " FOR UPDATE OF ins_rows";
        } else {
            KovDBP_ReadOnly(server, &sql, table_name ? 1 : 0, table_name ? 1 : 0);
        }
    }

    rc = f.ZelSQLPrepare(stmt, Sql(sql), ZEL_SQL_NTS);
    if (!Ok(rc)) {
        KovDBP_TracePrepare(kQueryName, rc, sql.c_str());
        return Close(server, c, Classify(server, stmt, rc, 6, kKovDBModePlain, __LINE__));
    }

    Params p(server, stmt, kQueryName);
    for (const KovSegCondValue& v : values) {
        if (v.column == 1 || v.column == 16) {
            rc = p.Text(v.text, v.column == 1 ? 18 : 8);
        } else if (v.column >= 2 && v.column <= 9) {
            rc = p.Date(v.number);
        } else {
            rc = p.Int(static_cast<std::int32_t>(v.number));
        }
        if (!Ok(rc)) break;
    }
    if (Ok(rc) && agid != 0) {
        rc = p.Int(agid);
        if (Ok(rc) && closed_limit > 0) rc = p.Date(closed_limit);
        if (Ok(rc) && table_name) rc = p.Text(table_name, 18);
        if (Ok(rc) && with_range) {
            rc = p.Date(low);
            if (Ok(rc) && two_dates) rc = p.Date(high);
            if (Ok(rc) && two_dates) rc = p.Date(low);
            if (Ok(rc) && two_dates) rc = p.Date(high);
        }
    }
    if (!Ok(rc)) return Close(server, c, Classify(server, stmt, rc, 6, kKovDBModePlain, __LINE__));

    rc = f.ZelSQLExecute(stmt);
    if (!Ok(rc)) {
        int r = Classify(server, stmt, rc, 6, kKovDBModeObject, __LINE__);
        KovDBP_TraceExecute(kQueryName, rc, r, sql.c_str());
        return Close(server, c, r);
    }

    if (cursor_name) {
        ZelSQLSMALLINT len = 0;
        rc = f.ZelSQLGetCursorName(stmt, reinterpret_cast<ZelSQLCHAR*>(cursor_name), 32, &len);
        if (!Ok(rc))
            return Close(server, c, Classify(server, stmt, rc, 6, kKovDBModePlain, __LINE__));
        cursor_name[len < 0 ? 0 : (len > 31 ? 31 : len)] = '\0';
    }

    c->row = std::calloc(1, sizeof(SegRow));
    if (!c->row) return Close(server, c, 9);
    if (BindColumns(server, c) != 0)
        return Close(server, c,
                     Classify(server, stmt, ZEL_SQL_ERROR, 6, kKovDBModePlain, __LINE__));

    int r = Fetch(server, c, segment);
    return r == 0 ? 0 : Close(server, c, r);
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
    constexpr const char* kName = "KovDB_SegmentLoad";
    KovDBP_TraceEnter(kName);
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !ctx->tables) return KovDBP_TraceReturn(kName, 6);
    *granted = 0;
    KovCSL_Lock(1, agid, is_system_log, 0);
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

        KovDBMSFuncs& f = ctx->funcs;
        ZelSQLHSTMT stmt = nullptr;
        ZelSQLRETURN r = f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, ctx->hdbc, &stmt);
        if (!Ok(r)) {
            rc = Classify(server, nullptr, r, 6, kKovDBModePlain, __LINE__);
            stmt = nullptr;
        } else {
            std::string sql = std::string("UPDATE ") + Seg(ctx) +
                              " SET ins_rows = ins_rows + ? WHERE CURRENT OF " + cursor;
            Params p(server, stmt, kName);
            r = f.ZelSQLPrepare(stmt, Sql(sql), ZEL_SQL_NTS);
            if (!Ok(r))
                KovDBP_TracePrepare(kName, r, sql.c_str());
            else
                r = p.Int(static_cast<std::int32_t>(grant));
            if (!Ok(r)) {
                rc = Classify(server, stmt, r, 6, kKovDBModePlain, __LINE__);
            } else if (KovDBP_BeginStatement(server, stmt)) {
                rc = 1;
            } else {
                r = f.ZelSQLExecute(stmt);
                KovDBP_EndStatement(server);
                if (!Ok(r)) {
                    rc = Classify(server, stmt, r, 6, kKovDBModeObject, __LINE__);
                    KovDBP_TraceExecute(kName, r, rc, sql.c_str());
                }
            }
            rc = FreeStmt(server, stmt, rc);
        }
        int close = KovDB_SegmentQueryNext(server, nullptr);
        if (rc == 0 && close != 11) rc = close;
        if (rc != 0) *granted = 0;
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
    KovDBMSFuncs& f = ctx->funcs;
    ZelSQLHSTMT stmt = nullptr;
    ZelSQLRETURN r = f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, ctx->hdbc, &stmt);
    if (!Ok(r)) return Classify(server, nullptr, r, 6, kKovDBModePlain, __LINE__);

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

    int rc = 0;
    Params p(server, stmt, kUpdateName);
    r = f.ZelSQLPrepare(stmt, Sql(sql), ZEL_SQL_NTS);
    if (!Ok(r)) KovDBP_TracePrepare(kUpdateName, r, sql.c_str());
    for (std::size_t i = 0; Ok(r) && i < binds.size(); ++i)
        r = binds[i].first ? p.Date(binds[i].second)
                           : p.Int(static_cast<std::int32_t>(binds[i].second));
    if (!Ok(r)) {
        rc = Classify(server, stmt, r, 6, kKovDBModePlain, __LINE__);
    } else if (KovDBP_BeginStatement(server, stmt)) {
        rc = 1;
    } else {
        r = f.ZelSQLExecute(stmt);
        KovDBP_EndStatement(server);
        if (!Ok(r)) {
            rc = Classify(server, stmt, r, 6, kKovDBModeObject, __LINE__);
            KovDBP_TraceExecute(kUpdateName, r, rc, sql.c_str());
        }
    }
    return FreeStmt(server, stmt, rc);
}

}  // namespace

int KovDB_SegmentUpdate(KovServer* server, KovSegment* segment, int is_system_log,
                        std::int32_t inserted, std::int32_t updated, std::int32_t deleted) {
    KovDBP_TraceEnter(kUpdateName);
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !ctx->tables || !segment) return KovDBP_TraceReturn(kUpdateName, 6);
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
    if (!ctx || !segment) return 6;
    if (!KovDBP_SegValidName(segment->table_name, 18) || !KovDBP_SegValidName(ctx->owner) ||
        (date_field && !KovDBP_SegValidName(date_field, 18)))
        return 8;
    KovDBMSFuncs& f = ctx->funcs;
    std::string sql = "SELECT COUNT(*)";
    if (date_field) sql += std::string(", MIN(") + date_field + "), MAX(" + date_field + ")";
    sql += std::string(" FROM ") + ctx->owner + "." + segment->table_name;

    ZelSQLHSTMT stmt = nullptr;
    ZelSQLRETURN r = f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, ctx->hdbc, &stmt);
    if (!Ok(r)) return Classify(server, nullptr, r, 6, kKovDBModePlain, __LINE__);
    std::int32_t count = 0;
    std::int64_t lo = 0, hi = 0;
    ZelSQLLEN ind[3] = {};
    int rc = 0;
    r = f.ZelSQLPrepare(stmt, Sql(sql), ZEL_SQL_NTS);
    if (Ok(r)) r = f.ZelSQLBindCol(stmt, 1, ZEL_SQL_C_SLONG, &count, 4, &ind[0]);
    if (Ok(r) && date_field) r = f.ZelSQLBindCol(stmt, 2, ZEL_SQL_C_SBIGINT, &lo, 8, &ind[1]);
    if (Ok(r) && date_field) r = f.ZelSQLBindCol(stmt, 3, ZEL_SQL_C_SBIGINT, &hi, 8, &ind[2]);
    if (!Ok(r)) {
        KovDBP_TracePrepare(kMinMaxName, r, sql.c_str());
        return FreeStmt(server, stmt, Classify(server, stmt, r, 6, kKovDBModePlain, __LINE__));
    }
    r = f.ZelSQLExecute(stmt);
    if (!Ok(r)) {
        rc = Classify(server, stmt, r, 6, kKovDBModeObject, __LINE__);
        KovDBP_TraceExecute(kMinMaxName, r, rc, sql.c_str());
        return FreeStmt(server, stmt, rc);
    }
    if (KovDBP_BeginStatement(server, stmt)) return FreeStmt(server, stmt, 1);
    r = f.ZelSQLFetch(stmt);
    KovDBP_EndStatement(server);
    if (r == ZEL_SQL_NO_DATA) {
        rc = 11;
    } else if (!Ok(r)) {
        KovDBP_TraceFetch(kMinMaxName, r);
        rc = Classify(server, stmt, r, 6, kKovDBModePlain, __LINE__);
    } else {
        std::uint32_t rows = segment->del_rows + static_cast<std::uint32_t>(count);
        if (segment->ins_rows != rows) segment->ins_rows = rows;
        if (count > 0 && date_field && ind[1] != ZEL_SQL_NULL_DATA && ind[2] != ZEL_SQL_NULL_DATA) {
            segment->start_date = lo;
            segment->stop_date = hi;
        }
    }
    return FreeStmt(server, stmt, rc);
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
    if (!ctx || !ctx->tables || !segment) return 6;
    if (!KovDBP_SegValidName(segment->table_name, 18) || !KovDBP_SegValidName(ctx->owner)) return 8;
    KovDBMSFuncs& f = ctx->funcs;
    const std::string qualified = std::string(ctx->owner) + "." + segment->table_name;

    bool empty = true;
    if (only_if_empty) {
        std::string sql = ctx->kind == kKovDBOrvex
                              ? "SELECT 1 FROM " + qualified + " FETCH FIRST 1 ROW ONLY"
                              : "SELECT COUNT(*) FROM " + qualified + " ";
        ZelSQLHSTMT stmt = nullptr;
        ZelSQLRETURN r = f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, ctx->hdbc, &stmt);
        if (!Ok(r)) return Classify(server, nullptr, r, 6, kKovDBModePlain, __LINE__);
        std::int32_t value = 0;
        ZelSQLLEN ind = 0;
        int rc = 0;
        r = f.ZelSQLPrepare(stmt, Sql(sql), ZEL_SQL_NTS);
        if (!Ok(r)) KovDBP_TracePrepare(kDeleteName, r, sql.c_str());
        if (Ok(r)) r = f.ZelSQLBindCol(stmt, 1, ZEL_SQL_C_SLONG, &value, 4, &ind);
        if (Ok(r)) {
            r = f.ZelSQLExecute(stmt);
            if (r > 1 || r < 0) {
                rc = Classify(server, stmt, r, 6, kKovDBModePlain, __LINE__);
                KovDBP_TraceExecute(kDeleteName, r, rc, sql.c_str());
            }
        } else {
            rc = Classify(server, stmt, r, 6, kKovDBModePlain, __LINE__);
        }
        if (rc == 0 && KovDBP_BeginStatement(server, stmt)) {
            rc = 1;
        } else if (rc == 0) {
            r = f.ZelSQLFetch(stmt);
            KovDBP_EndStatement(server);
            if (Ok(r)) {
                empty = ind == ZEL_SQL_NULL_DATA || value == 0;
            } else if (r != ZEL_SQL_NO_DATA) {
                KovDBP_TraceFetch(kDeleteName, r);
                rc = Classify(server, stmt, r, 6, kKovDBModePlain, __LINE__);
            }
        }
        rc = FreeStmt(server, stmt, rc);
        if (rc != 0) return rc;
    }
    if (!empty) return 0;

    std::string sql = std::string("DELETE FROM ") + Seg(ctx) + " WHERE agid = ? AND table_name = ?";
    ZelSQLHSTMT stmt = nullptr;
    ZelSQLRETURN r = f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, ctx->hdbc, &stmt);
    if (!Ok(r)) return Classify(server, nullptr, r, 6, kKovDBModePlain, __LINE__);
    int rc = 0;
    Params p(server, stmt, kDeleteName);
    r = p.Int(segment->agid);
    if (Ok(r)) r = p.Text(segment->table_name, 18);
    if (!Ok(r)) {
        rc = Classify(server, stmt, r, 6, kKovDBModePlain, __LINE__);
    } else {
        r = f.ZelSQLExecDirect(stmt, Sql(sql), ZEL_SQL_NTS);
        if (!(r == 0 || (r == 1 && ctx->kind == kKovDBMsSql))) {
            rc = Classify(server, stmt, r, 6, kKovDBModeObject, __LINE__);
            KovDBP_TraceExecute(kDeleteName, r, rc, sql.c_str());
        }
    }
    rc = FreeStmt(server, stmt, rc);
    if (rc != 0) return rc;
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
