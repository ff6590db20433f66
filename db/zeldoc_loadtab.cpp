// The load table "ZELLOAD": one row per load of an application group, with
// its storage nodes, the date range and expiry date of its documents and
// the application it belongs to.
//
// Inserts name no columns, so the eight columns' order is part of the
// stored format. Names of many loads are deleted in chunks of whole
// hundreds, tens or single names (see KovDBP_DocChunk) so that the same few
// statement texts come back. The one load query of a connection keeps its
// statement and row buffer in the context's load cursor until its end, a
// failure or the end of the unit of work. Nothing here commits. Removing a
// load's index rows is zeldoc_load.cpp's work.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "db/zeldbdef.h"
#include "db/zeldoc.h"

namespace {

// Database errors of the load table are reported under the segment unit's
// name, where operators look for them with the other segment messages.
constexpr const char* kFile = "zelseg";

bool Ok(ZelSQLRETURN rc) {
    return rc == ZEL_SQL_SUCCESS || rc == ZEL_SQL_SUCCESS_WITH_INFO;
}

// The fetch buffer of the load query (malloc'd: the context frees it).
struct LoadRow {
    std::int32_t agid;
    std::int16_t pri_nid;
    std::int16_t sec_nid;
    char name[12];
    std::int64_t first_date;
    std::int64_t last_date;
    std::int64_t exp_date;
    std::int32_t aid;
    ZelSQLLEN ind[8];
};

const char* LoadTable(KovDBContext* ctx) {
    return ctx->tables ? ctx->tables[kKovTblLoad] : nullptr;
}

// 64-bit values as the engine takes them: ORACLE binds them as INTEGER.
std::int64_t Clamp(const KovDBContext* ctx, std::int64_t v) {
    return ctx->kind == kKovDBOracle && v > 2147483647LL ? 2147483647LL : v;
}

// The values of one statement, kept in place until it has run.
struct Values {
    std::int32_t ints[3] = {};
    std::int16_t shorts[2] = {};
    std::int64_t dates[3] = {};
    char names[500][12] = {};
    ZelSQLLEN inds[500] = {};
};

class Statement {
  public:
    Statement(KovServer* server, const char* function)
        : server_(server), ctx_(KovDBP_Context(server)), function_(function) {}
    ~Statement() { Free(0); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    int Alloc() { return KovDBP_DocAllocStmt(server_, &stmt_, __LINE__, kFile); }
    int Int(int n, std::int32_t* v) {
        return KovDBP_DocSetParam(server_, 0, stmt_, n, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, v, 4,
                                  nullptr);
    }
    int Short(int n, std::int16_t* v) {
        return KovDBP_DocSetParam(server_, 0, stmt_, n, ZEL_SQL_C_SHORT, ZEL_SQL_SMALLINT, v, 5,
                                  nullptr);
    }
    int Date(int n, std::int64_t* v) {
        return KovDBP_DocSetParam(server_, 0, stmt_, n, ZEL_SQL_C_SBIGINT, ctx_->bigint_sql_type, v,
                                  8, nullptr);
    }
    // A load name, cut to the column's 11 characters.
    int Name(int n, char* buffer, const char* name, ZelSQLLEN* ind) {
        std::size_t len = strnlen(name, 11);
        std::memcpy(buffer, name, len);
        buffer[len] = '\0';
        *ind = ZEL_SQL_NTS;
        return KovDBP_DocSetParam(server_, 0, stmt_, n, ZEL_SQL_C_CHAR, ZEL_SQL_VARCHAR, buffer, 11,
                                  ind);
    }
    // Runs the text: 0, 100 when no row was touched (when `no_data_ok`),
    // else the classified failure.
    int Exec(std::string sql, bool no_data_ok) {
        ZelSQLRETURN r = ctx_->funcs.ZelSQLExecDirect(
            stmt_, reinterpret_cast<ZelSQLCHAR*>(sql.data()), ZEL_SQL_NTS);
        if (r == ZEL_SQL_SUCCESS || r == ZEL_SQL_SUCCESS_WITH_INFO) return 0;
        if (r == ZEL_SQL_NO_DATA && no_data_ok) return 100;
        int rc = KovDBP_ErrorCheck(server_, nullptr, nullptr, stmt_, r, 6, kKovDBModeObject,
                                   __LINE__, kFile);
        KovDBP_TraceExecute(function_, r, rc, sql.c_str());
        return rc;
    }
    int ResetParams() {
        ZelSQLRETURN r = ctx_->funcs.ZelSQLFreeStmt(stmt_, ZEL_SQL_RESET_PARAMS);
        if (Ok(r)) return 0;
        return KovDBP_ErrorCheck(server_, nullptr, nullptr, stmt_, r, 6, kKovDBModePlain, __LINE__,
                                 kFile);
    }
    int Free(int rc) { return KovDBP_DocFreeStmt(server_, &stmt_, rc, __LINE__, kFile); }

  private:
    KovServer* server_;
    KovDBContext* ctx_;
    const char* function_;
    ZelSQLHSTMT stmt_ = nullptr;
};

}  // namespace

// --- Texts -------------------------------------------------------------------------

std::string KovDBP_LoadDeleteSql(const char* table, int names) {
    std::string sql = std::string("DELETE FROM ") + table + " WHERE agid = ?";
    if (names == 1) {
        sql += " AND name = ?";
    } else if (names > 1) {
        sql += " AND name IN (";
        for (int i = 0; i < names; ++i) sql += i ? ", ?" : "?";
        sql += ")";
    }
    return sql;
}

std::string KovDBP_LoadQuerySql(KovServer* server, const char* table, std::int32_t aid,
                                int no_aid) {
    std::string sql = std::string("SELECT * FROM ") + table + " WHERE agid = ? AND ";
    if (no_aid) {
        // The loads without application: an application id given with
        // this selection could only select nothing, so it is not used.
        sql += "(aid = 0 OR aid is NULL)";
    } else {
        sql += "exp_date <= ?";
        if (aid != 0) sql += " AND aid = ?";
    }
    KovDBP_ReadOnly(server, &sql, 0, 0);
    return sql;
}

// --- Add, delete, update -------------------------------------------------------------

int KovDB_LoadAdd(KovServer* server, const KovLoad* load) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !ctx->hdbc || !LoadTable(ctx)) return 6;
    if (!load) return 8;
    if (KovDBP_TraceOn(kKovTraceInfo)) {
        KovTRACE_Function = "KovDB_LoadAdd";
        KovTRACE_PInfo("Adding new load (%d, %d, %d, %.11s, %lld, %lld, %d %lld) by user %s",
                       load->agid, load->pri_nid, load->sec_nid, load->name,
                       static_cast<long long>(load->first_date),
                       static_cast<long long>(load->last_date), load->aid,
                       static_cast<long long>(load->exp_date), KovDBP_TraceUser(server));
    }
    int rc = KovDB_LoadDelete(server, 1, load);
    if (rc != 0 && rc != 11) return rc;

    Statement st(server, "KovDB_LoadAdd");
    Values v;
    v.ints[0] = load->agid;
    v.ints[1] = load->aid;
    v.shorts[0] = load->pri_nid;
    v.shorts[1] = load->sec_nid;
    v.dates[0] = Clamp(ctx, load->first_date);
    v.dates[1] = Clamp(ctx, load->last_date);
    v.dates[2] = Clamp(ctx, load->exp_date);
    rc = st.Alloc();
    if (rc == 0) rc = st.Int(1, &v.ints[0]);
    if (rc == 0) rc = st.Short(2, &v.shorts[0]);
    if (rc == 0) rc = st.Short(3, &v.shorts[1]);
    if (rc == 0) rc = st.Name(4, v.names[0], load->name, &v.inds[0]);
    for (int i = 0; i < 3 && rc == 0; ++i) rc = st.Date(5 + i, &v.dates[i]);
    if (rc == 0) rc = st.Int(8, &v.ints[1]);
    if (rc == 0)
        rc = st.Exec(
            std::string("INSERT INTO ") + LoadTable(ctx) + " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            false);
    return st.Free(rc);
}

int KovDB_LoadDelete(KovServer* server, int count, const KovLoad* loads) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !ctx->hdbc || !LoadTable(ctx)) return 6;
    if (!loads || count < 0) return 8;
    if (KovDBP_TraceOn(kKovTraceInfo)) {
        KovTRACE_Function = "KovDB_LoadDelete";
        KovTRACE_PInfo("Deleting load (num_loads=%d, agid=%d) by user %s", count, loads[0].agid,
                       KovDBP_TraceUser(server));
    }
    Statement st(server, "KovDB_LoadDelete");
    auto v = std::make_unique<Values>();
    v->ints[0] = loads[0].agid;
    int rc = st.Alloc();
    if (rc != 0) return rc;
    bool deleted = false;
    if (count == 0) {
        rc = st.Int(1, &v->ints[0]);
        if (rc == 0) rc = st.Exec(KovDBP_LoadDeleteSql(LoadTable(ctx), 0), true);
        if (rc == 0) deleted = true;
    } else {
        const int limit = KovDBP_DocNameLimit(server);
        for (int done = 0; done < count && (rc == 0 || rc == 100);) {
            int chunk = KovDBP_DocChunk(count - done, limit);
            rc = done ? st.ResetParams() : 0;
            if (rc == 0) rc = st.Int(1, &v->ints[0]);
            for (int i = 0; i < chunk && rc == 0; ++i)
                rc = st.Name(2 + i, v->names[i], loads[done + i].name, &v->inds[i]);
            if (rc == 0) rc = st.Exec(KovDBP_LoadDeleteSql(LoadTable(ctx), chunk), true);
            if (rc == 0) deleted = true;
            done += chunk;
        }
    }
    if (rc == 100) rc = 0;
    if (rc == 0 && !deleted) rc = 11;
    return st.Free(rc);
}

int KovDB_LoadUpdate(KovServer* server, const KovLoad* load, int all_loads, std::int32_t aid) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !ctx->hdbc || !LoadTable(ctx)) return 6;
    if (!load) return 8;
    if (KovDBP_TraceOn(kKovTraceInfo)) {
        KovTRACE_Function = "KovDB_LoadUpdate";
        KovTRACE_PInfo(
            "Updating load (%d, %d, %d, %.11s, %lld, %lld, %d %lld) by user %s "
            "single_appl=%d, aid = %d",
            load->agid, load->pri_nid, load->sec_nid, load->name,
            static_cast<long long>(load->first_date), static_cast<long long>(load->last_date),
            load->aid, static_cast<long long>(load->exp_date), KovDBP_TraceUser(server), all_loads,
            aid);
    }
    Statement st(server, "KovDB_LoadUpdate");
    Values v;
    v.ints[0] = aid;
    v.ints[1] = load->agid;
    int rc = st.Alloc();
    if (rc == 0) rc = st.Int(1, &v.ints[0]);
    if (rc == 0) rc = st.Int(2, &v.ints[1]);
    if (rc == 0 && !all_loads) rc = st.Name(3, v.names[0], load->name, &v.inds[0]);
    if (rc == 0)
        rc = st.Exec(std::string("UPDATE ") + LoadTable(ctx) + " SET aid = ? WHERE agid = ?" +
                         (all_loads ? "" : " and name = ?"),
                     false);
    return st.Free(rc);
}

// --- Query -----------------------------------------------------------------------------

namespace {

// Forgets the cursor's statement and buffer and frees them.
int CloseCursor(KovServer* server, KovDBQueryCursor* c, int rc) {
    c->state = 0;
    std::free(c->row);
    c->row = nullptr;
    if (c->rows >= 0 || c->stmt) {
        ZelSQLHSTMT stmt = c->stmt;
        c->stmt = nullptr;
        c->rows = -1;
        rc = KovDBP_DocFreeStmt(server, &stmt, rc, __LINE__, kFile);
    }
    return rc;
}

int BindRow(KovServer* server, KovDBQueryCursor* c) {
    KovDBMSFuncs& f = KovDBP_Context(server)->funcs;
    auto* row = static_cast<LoadRow*>(c->row);
    struct Col {
        ZelSQLSMALLINT type;
        void* value;
        ZelSQLLEN length;
    } cols[8] = {{ZEL_SQL_C_LONG, &row->agid, 4},          {ZEL_SQL_C_SHORT, &row->pri_nid, 2},
                 {ZEL_SQL_C_SHORT, &row->sec_nid, 2},      {ZEL_SQL_C_CHAR, row->name, 12},
                 {ZEL_SQL_C_SBIGINT, &row->first_date, 8}, {ZEL_SQL_C_SBIGINT, &row->last_date, 8},
                 {ZEL_SQL_C_SBIGINT, &row->exp_date, 8},   {ZEL_SQL_C_LONG, &row->aid, 4}};
    for (int i = 0; i < 8; ++i) {
        ZelSQLRETURN r = f.ZelSQLBindCol(c->stmt, static_cast<ZelSQLUSMALLINT>(i + 1), cols[i].type,
                                         cols[i].value, cols[i].length, &row->ind[i]);
        if (!Ok(r))
            return KovDBP_ErrorCheck(server, nullptr, nullptr, c->stmt, r, 6, kKovDBModePlain,
                                     __LINE__, kFile);
    }
    return 0;
}

int Fetch(KovServer* server, KovDBQueryCursor* c, KovLoad* load) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!c->stmt) return 11;
    ZelSQLRETURN r = ctx->funcs.ZelSQLFetch(c->stmt);
    if (r == ZEL_SQL_NO_DATA) return CloseCursor(server, c, 11);
    if (!Ok(r)) {
        KovDBP_TraceFetch("KovDB_LoadQuery", r);
        int rc = KovDBP_ErrorCheck(server, nullptr, nullptr, c->stmt, r, 6, kKovDBModePlain,
                                   __LINE__, kFile);
        return CloseCursor(server, c, rc != 0 ? rc : 6);
    }
    ++c->rows;
    const auto* row = static_cast<const LoadRow*>(c->row);
    auto null = [&](int i) { return row->ind[i] == ZEL_SQL_NULL_DATA; };
    *load = KovLoad{};
    load->agid = null(0) ? 0 : row->agid;
    load->pri_nid = null(1) ? 0 : row->pri_nid;
    load->sec_nid = null(2) ? 0 : row->sec_nid;
    if (!null(3)) std::memcpy(load->name, row->name, sizeof load->name);
    load->name[sizeof load->name - 1] = '\0';
    load->first_date = null(4) ? 0 : row->first_date;
    load->last_date = null(5) ? 0 : row->last_date;
    load->exp_date = null(6) ? 0 : row->exp_date;
    load->aid = null(7) ? 0 : row->aid;
    return 0;
}

int Query(KovServer* server, std::int32_t agid, std::int32_t aid, KovDateType exp_date, int no_aid,
          KovLoad* load) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !ctx->hdbc || !LoadTable(ctx)) return 6;
    if (!load) return 8;
    KovDBQueryCursor* c = &ctx->cursors[kKovDBLoadCursor];
    if (c->state == 1) {
        c->state = 0;
        if (KovDBP_TraceOn(kKovTraceInfo)) {
            KovTRACE_Function = "KovDB_LoadQuery";
            KovTRACE_PInfo("Fetches the next rowset of data from the result set (current cnt = %d)",
                           c->rows);
        }
        return Fetch(server, c, load);
    }
    if (KovDBP_TraceOn(kKovTraceInfo)) {
        KovTRACE_Function = "KovDB_LoadQuery";
        KovTRACE_PInfo("Querying load (agid=%d, aid=%d, no_aid=%d, exp_date=%lld)", agid, aid,
                       no_aid, static_cast<long long>(exp_date));
    }
    // One load query at a time: a query left open is ended first.
    int rc = CloseCursor(server, c, 0);
    if (rc != 0) return rc;
    std::string sql = KovDBP_LoadQuerySql(server, LoadTable(ctx), aid, no_aid);
    c->rows = -1;
    ZelSQLRETURN r = ctx->funcs.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, ctx->hdbc, &c->stmt);
    if (!Ok(r)) {
        c->stmt = nullptr;
        return KovDBP_ErrorCheck(server, nullptr, ctx->hdbc, nullptr, r, 6, kKovDBModePlain,
                                 __LINE__, kFile);
    }
    c->rows = 0;
    // The bound values must outlive the execution only.
    std::int32_t ids[2] = {agid, aid};
    std::int64_t date = Clamp(ctx, exp_date);
    rc = KovDBP_DocSetParam(server, 0, c->stmt, 1, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, &ids[0], 4,
                            nullptr);
    if (rc == 0 && !no_aid) {
        rc = KovDBP_DocSetParam(server, 0, c->stmt, 2, ZEL_SQL_C_SBIGINT, ctx->bigint_sql_type,
                                &date, 8, nullptr);
        if (rc == 0 && aid != 0)
            rc = KovDBP_DocSetParam(server, 0, c->stmt, 3, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, &ids[1],
                                    4, nullptr);
    }
    if (rc == 0) {
        r = ctx->funcs.ZelSQLExecDirect(c->stmt, reinterpret_cast<ZelSQLCHAR*>(sql.data()),
                                        ZEL_SQL_NTS);
        if (!Ok(r)) {
            rc = KovDBP_ErrorCheck(server, nullptr, nullptr, c->stmt, r, 6, kKovDBModeObject,
                                   __LINE__, kFile);
            if (rc == 0) rc = 6;
            KovDBP_TraceExecute("KovDB_LoadQuery", r, rc, sql.c_str());
        }
    }
    if (rc == 0) {
        c->row = std::calloc(1, sizeof(LoadRow));
        rc = c->row ? BindRow(server, c) : 9;
    }
    if (rc != 0) return CloseCursor(server, c, rc);
    return Fetch(server, c, load);
}

}  // namespace

int KovDB_LoadQuery(KovServer* server, std::int32_t agid, std::int32_t aid, KovDateType exp_date,
                    int no_aid, KovLoad* load) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (ctx) ctx->cursors[kKovDBLoadCursor].state = 0;
    return Query(server, agid, aid, exp_date, no_aid, load);
}

int KovDB_LoadQueryNext(KovServer* server, KovLoad* load) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx) return 6;
    ctx->cursors[kKovDBLoadCursor].state = 1;
    return Query(server, 0, 0, 0, 0, load);
}
