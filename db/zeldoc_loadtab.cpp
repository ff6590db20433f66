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

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>

#include "db/zeldbdef.h"
#include "db/zeldoc.h"
#include "wire/zelcs_results.h"

namespace {

// Database errors of the load table are reported under the segment unit's
// name, where operators look for them with the other segment messages.
constexpr const char* kFile = "zelseg";

const char* LoadTable(KovDBContext* ctx) {
    return ctx->tables ? ctx->tables[kKovTblLoad] : nullptr;
}

// The eight columns of ZELLOAD in table order.
constexpr KovDBColumn kLoadColumns[] = {
    {"agid", kKovDBInt, 0, offsetof(KovLoad, agid)},
    {"pri_nid", kKovDBShort, 0, offsetof(KovLoad, pri_nid)},
    {"sec_nid", kKovDBShort, 0, offsetof(KovLoad, sec_nid)},
    {"name", kKovDBText, 11, offsetof(KovLoad, name)},
    {"first_date", kKovDBDate, 0, offsetof(KovLoad, first_date)},
    {"last_date", kKovDBDate, 0, offsetof(KovLoad, last_date)},
    {"exp_date", kKovDBDate, 0, offsetof(KovLoad, exp_date)},
    {"aid", kKovDBInt, 0, offsetof(KovLoad, aid)},
};

// 64-bit values as the engine takes them: ORACLE binds them as INTEGER.
std::int64_t Clamp(const KovDBContext* ctx, std::int64_t v) {
    return ctx->kind == kKovDBOracle && v > 2147483647LL ? 2147483647LL : v;
}

// A write of the load table: 0, 100 when no row was touched (when
// `no_data_ok`), else the classified failure.
KovDBRun WriteRun(bool no_data_ok) {
    return {.no_data = no_data_ok ? 100 : kKovDBClassify};
}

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
    if (!ctx || !ctx->hdbc || !LoadTable(ctx)) return kKovCSFailed;
    if (!load) return kKovCSNotPossible;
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

    KovLoad row = *load;
    row.first_date = Clamp(ctx, load->first_date);
    row.last_date = Clamp(ctx, load->last_date);
    row.exp_date = Clamp(ctx, load->exp_date);
    KovDBStmt st(server, kFile, "KovDB_LoadAdd");
    rc = st.Alloc();
    if (rc == 0) rc = st.BindFields(kLoadColumns, &row);
    if (rc == 0)
        rc = st.ExecDirect(
            KovDBP_InsertSql(LoadTable(ctx), static_cast<int>(std::size(kLoadColumns))),
            WriteRun(false));
    return st.Close(rc);
}

int KovDB_LoadDelete(KovServer* server, int count, const KovLoad* loads) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !ctx->hdbc || !LoadTable(ctx)) return kKovCSFailed;
    if (!loads || count < 0) return kKovCSNotPossible;
    if (KovDBP_TraceOn(kKovTraceInfo)) {
        KovTRACE_Function = "KovDB_LoadDelete";
        KovTRACE_PInfo("Deleting load (num_loads=%d, agid=%d) by user %s", count, loads[0].agid,
                       KovDBP_TraceUser(server));
    }
    KovDBStmt st(server, kFile, "KovDB_LoadDelete");
    const std::int32_t agid = loads[0].agid;
    int rc = st.Alloc();
    if (rc != 0) return rc;
    bool deleted = false;
    if (count == 0) {
        rc = st.BindParam(KovDBParam::Int(&agid));
        if (rc == 0) rc = st.ExecDirect(KovDBP_LoadDeleteSql(LoadTable(ctx), 0), WriteRun(true));
        if (rc == 0) deleted = true;
    } else {
        const int limit = KovDBP_DocNameLimit(server);
        for (int done = 0; done < count && (rc == 0 || rc == 100);) {
            int chunk = KovDBP_DocChunk(count - done, limit);
            rc = done ? st.ResetParams() : 0;
            if (rc == 0) rc = st.BindParam(1, KovDBParam::Int(&agid));
            for (int i = 0; i < chunk && rc == 0; ++i)
                rc = st.BindParam(2 + i, KovDBParam::Text(loads[done + i].name, 11));
            if (rc == 0)
                rc = st.ExecDirect(KovDBP_LoadDeleteSql(LoadTable(ctx), chunk), WriteRun(true));
            if (rc == 0) deleted = true;
            done += chunk;
        }
    }
    if (rc == 100) rc = 0;
    if (rc == 0 && !deleted) rc = 11;
    return st.Close(rc);
}

int KovDB_LoadUpdate(KovServer* server, const KovLoad* load, int all_loads, std::int32_t aid) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !ctx->hdbc || !LoadTable(ctx)) return kKovCSFailed;
    if (!load) return kKovCSNotPossible;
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
    KovDBStmt st(server, kFile, "KovDB_LoadUpdate");
    int rc = st.Alloc();
    if (rc == 0) rc = st.BindParam(KovDBParam::Int(&aid));
    if (rc == 0) rc = st.BindParam(KovDBParam::Int(&load->agid));
    if (rc == 0 && !all_loads) rc = st.BindParam(KovDBParam::Text(load->name, 11));
    if (rc == 0)
        rc = st.ExecDirect(std::string("UPDATE ") + LoadTable(ctx) + " SET aid = ? WHERE agid = ?" +
                               (all_loads ? "" : " and name = ?"),
                           WriteRun(false));
    return st.Close(rc);
}

// --- Query -----------------------------------------------------------------------------

namespace {

// Ends the load query: its statement and buffer freed (first failure
// wins).
int CloseCursor(KovDBQueryCursor* c, int rc) {
    if (c->rows >= 0 || c->stmt.is_open()) c->rows = -1;
    return c->Close(rc);
}

int Fetch(KovDBQueryCursor* c, KovLoad* load) {
    if (!c->stmt.is_open()) return kKovCSNotFound;
    int rc = c->Fetch();
    if (rc != 0) return CloseCursor(c, rc);
    *load = KovLoad{};
    c->row.CopyTo(load);
    return 0;
}

int Query(KovServer* server, std::int32_t agid, std::int32_t aid, KovDateType exp_date, int no_aid,
          KovLoad* load) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !ctx->hdbc || !LoadTable(ctx)) return kKovCSFailed;
    if (!load) return kKovCSNotPossible;
    KovDBQueryCursor* c = &ctx->cursors[kKovDBLoadCursor];
    if (c->state == 1) {
        c->state = 0;
        if (KovDBP_TraceOn(kKovTraceInfo)) {
            KovTRACE_Function = "KovDB_LoadQuery";
            KovTRACE_PInfo("Fetches the next rowset of data from the result set (current cnt = %d)",
                           c->rows);
        }
        return Fetch(c, load);
    }
    if (KovDBP_TraceOn(kKovTraceInfo)) {
        KovTRACE_Function = "KovDB_LoadQuery";
        KovTRACE_PInfo("Querying load (agid=%d, aid=%d, no_aid=%d, exp_date=%lld)", agid, aid,
                       no_aid, static_cast<long long>(exp_date));
    }
    // One load query at a time: a query left open is ended first.
    int rc = CloseCursor(c, 0);
    if (rc != 0) return rc;
    c->rows = -1;
    KovDBStmt st(server, kFile, "KovDB_LoadQuery");
    if ((rc = st.Alloc()) != 0) return rc;
    c->rows = 0;
    const std::int64_t date = Clamp(ctx, exp_date);
    rc = st.BindParam(KovDBParam::Int(&agid));
    if (rc == 0 && !no_aid) {
        rc = st.BindParam(KovDBParam::Date(&date));
        if (rc == 0 && aid != 0) rc = st.BindParam(KovDBParam::Int(&aid));
    }
    if (rc == 0) rc = st.ExecDirect(KovDBP_LoadQuerySql(server, LoadTable(ctx), aid, no_aid));
    if (rc == 0) rc = c->row.Make(kLoadColumns, sizeof(KovLoad));
    if (rc == 0) rc = c->row.Bind(&st);
    c->stmt = std::move(st);
    if (rc != 0) return CloseCursor(c, rc);
    return Fetch(c, load);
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
    if (!ctx) return kKovCSFailed;
    ctx->cursors[kKovDBLoadCursor].state = 1;
    return Query(server, 0, 0, 0, 0, load);
}
