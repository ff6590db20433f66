// The routines every catalogue module shares: the id counters, the system
// row, the restriction built from a user's security-id list, and the
// read-only clauses of queries.
//
// None of them commits: they run inside the caller's unit of work. A
// counter is read with a locking cursor and updated through its cursor
// name, so the row stays locked in the database until the caller's
// transaction ends. The counter lock (load lock 0) orders the counters of
// every process and thread of the instance; it is held from the first id
// of a transaction until that transaction ends (KovDB_Commit releases it),
// never released while the row lock is still held. Releasing it earlier
// would let a second caller take the lock and then wait for the row, while
// the first caller, asking for its next id, waits for the lock: a deadlock.

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "db/zeldbdef.h"
#include "db/zelsys.h"
#include "server/zelcsl.h"

namespace {

constexpr const char* kFile = KovDBP_BaseName(__FILE__);

bool Ok(ZelSQLRETURN rc) {
    return rc == ZEL_SQL_SUCCESS || rc == ZEL_SQL_SUCCESS_WITH_INFO;
}

ZelSQLCHAR* Sql(std::string& text) {
    return reinterpret_cast<ZelSQLCHAR*>(text.data());
}

// Statement handles freed on every way out; failures of the frees are
// classified too, the first failure being the result.
class Statements {
  public:
    Statements(KovServer* server, KovDBContext* ctx) : server_(server), ctx_(ctx) {}
    ~Statements() { Free(); }
    ZelSQLHSTMT stmt[2] = {};
    int Free() {
        int result = 0;
        for (ZelSQLHSTMT& s : stmt) {
            if (!s) continue;
            ZelSQLRETURN rc = ctx_->funcs.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
            if (!Ok(rc) && result == 0)
                result = KovDBP_ErrorCheck(server_, nullptr, ctx_->hdbc, nullptr, rc, 6,
                                           kKovDBModePlain, __LINE__, kFile);
            s = nullptr;
        }
        return result;
    }

  private:
    KovServer* server_;
    KovDBContext* ctx_;
};

}  // namespace

std::string KovDBP_NextName(const std::string& name) {
    std::string next = name;
    for (char& c : next) {
        if (c != 'Z') {
            ++c;
            return next;
        }
        c = 'A';  // carry into the next letter
    }
    next += 'A';
    return next;
}

int KovDBP_NextId(KovServer* server, std::int32_t* int_counter, std::int16_t* short_counter,
                  char* name_counter, int name_size, const char* column, const char* table,
                  const char* where, std::int32_t where_param) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !column || !table) return 6;
    if (!int_counter && !short_counter && (!name_counter || name_size < 2)) return 6;
    KovDBMSFuncs& f = ctx->funcs;

    if (!ctx->counter_locked) {
        // Load lock 0 serialises id allocation across processes and threads.
        KovCSL_Lock(1, 0, 0, 0);
        ctx->counter_locked = 1;
    }

    Statements st(server, ctx);
    ZelSQLHSTMT& sel = st.stmt[0];
    ZelSQLHSTMT& upd = st.stmt[1];
    auto fail = [&](ZelSQLRETURN rc, ZelSQLHSTMT stmt, int mode, int line) {
        int r = KovDBP_ErrorCheck(server, nullptr, stmt ? nullptr : ctx->hdbc, stmt, rc, 6, mode,
                                  line, kFile);
        int fr = st.Free();
        return r != 0 ? r : (fr != 0 ? fr : 6);
    };

    ZelSQLRETURN rc = f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, ctx->hdbc, &sel);
    if (!Ok(rc)) return sel = nullptr, fail(rc, nullptr, kKovDBModePlain, __LINE__);
    rc = f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, ctx->hdbc, &upd);
    if (!Ok(rc)) return upd = nullptr, fail(rc, nullptr, kKovDBModePlain, __LINE__);
    rc = f.ZelSQLSetStmtAttr(sel, ZEL_SQL_ATTR_CONCURRENCY,
                             reinterpret_cast<ZelSQLPOINTER>(ZEL_SQL_CONCUR_LOCK), 0);
    if (!Ok(rc)) return fail(rc, sel, kKovDBModePlain, __LINE__);

    std::string select = std::string("SELECT ") + column + " FROM " + table + " " +
                         (where ? where : "") + " FOR UPDATE OF " + column;
    std::int32_t param = where_param;
    if (where) {
        rc = f.ZelSQLBindParameter(sel, 1, ZEL_SQL_PARAM_INPUT, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0,
                                   0, &param, 0, nullptr);
        if (!Ok(rc)) return fail(rc, sel, kKovDBModePlain, __LINE__);
    }
    rc = f.ZelSQLExecDirect(sel, Sql(select), ZEL_SQL_NTS);
    if (!Ok(rc)) return fail(rc, sel, kKovDBModeObject, __LINE__);

    std::int32_t int_value = 0;
    std::int16_t short_value = 0;
    std::string name(static_cast<std::size_t>(name_size > 0 ? name_size : 1), '\0');
    ZelSQLLEN indicator = 0;
    if (int_counter) {
        rc = f.ZelSQLBindCol(sel, 1, ZEL_SQL_C_LONG, &int_value, 4, &indicator);
    } else if (short_counter) {
        rc = f.ZelSQLBindCol(sel, 1, ZEL_SQL_C_SHORT, &short_value, 2, &indicator);
    } else {
        rc = f.ZelSQLBindCol(sel, 1, ZEL_SQL_C_CHAR, name.data(), name_size, &indicator);
    }
    if (!Ok(rc)) return fail(rc, sel, kKovDBModePlain, __LINE__);
    rc = f.ZelSQLFetch(sel);
    if (!Ok(rc)) return fail(rc, sel, kKovDBModePlain, __LINE__);

    // The new value.
    ZelSQLSMALLINT c_type = ZEL_SQL_C_LONG;
    ZelSQLSMALLINT sql_type = ZEL_SQL_INTEGER;
    void* value = nullptr;
    ZelSQLLEN value_indicator = 0;
    ZelSQLULEN column_size = 0;
    std::string next;
    if (int_counter) {
        int_value = static_cast<std::int32_t>(static_cast<std::uint32_t>(int_value) + 1u);
        value = &int_value;
    } else if (short_counter) {
        short_value = static_cast<std::int16_t>(static_cast<std::uint16_t>(short_value) + 1u);
        c_type = ZEL_SQL_C_SHORT;
        sql_type = ZEL_SQL_SMALLINT;
        value = &short_value;
    } else {
        std::size_t len = 0;
        if (indicator == ZEL_SQL_NTS) {
            len = strnlen(name.c_str(), name.size());
        } else if (indicator > 0) {
            len = static_cast<std::size_t>(indicator);
        }
        if (len > static_cast<std::size_t>(name_size - 1))
            len = static_cast<std::size_t>(name_size - 1);
        next = KovDBP_NextName(name.substr(0, len));
        // A name that has run through every letter of its field is refused
        // rather than cut into one that was handed out before.
        if (next.size() > static_cast<std::size_t>(name_size - 1)) {
            st.Free();
            return 6;
        }
        c_type = ZEL_SQL_C_CHAR;
        sql_type = ZEL_SQL_VARCHAR;
        value = next.data();
        value_indicator = ZEL_SQL_NTS;
        column_size = static_cast<ZelSQLULEN>(name_size - 1);
    }

    ZelSQLCHAR cursor[33] = {};
    ZelSQLSMALLINT cursor_len = 0;
    rc = f.ZelSQLGetCursorName(sel, cursor, 32, &cursor_len);
    if (!Ok(rc)) return fail(rc, sel, kKovDBModePlain, __LINE__);
    std::string update = std::string("UPDATE ") + table + " SET " + column +
                         " = ? WHERE CURRENT OF " + reinterpret_cast<char*>(cursor);
    rc = f.ZelSQLPrepare(upd, Sql(update), ZEL_SQL_NTS);
    if (!Ok(rc)) return fail(rc, upd, kKovDBModeObject, __LINE__);
    rc = f.ZelSQLBindParameter(upd, 1, ZEL_SQL_PARAM_INPUT, c_type, sql_type, column_size, 0, value,
                               0, int_counter || short_counter ? nullptr : &value_indicator);
    if (!Ok(rc)) return fail(rc, upd, kKovDBModePlain, __LINE__);
    rc = f.ZelSQLExecute(upd);
    if (!Ok(rc)) return fail(rc, upd, kKovDBModeObject, __LINE__);

    int freed = st.Free();
    if (freed != 0) return freed;
    if (int_counter) *int_counter = int_value;
    if (short_counter) *short_counter = short_value;
    if (name_counter) std::memcpy(name_counter, next.c_str(), next.size() + 1);
    return 0;
}

int KovDBP_GetNextId(KovServer* server, std::int32_t* id) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx) return 6;
    return KovDBP_NextId(server, id, nullptr, nullptr, 0, "id", ctx->tables[kKovTblSys], nullptr,
                         0);
}

int KovDBP_GetNextShortId(KovServer* server, std::int16_t* id) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx) return 6;
    return KovDBP_NextId(server, nullptr, id, nullptr, 0, "nid", ctx->tables[kKovTblSys], nullptr,
                         0);
}

int KovDB_GetNextCDid(KovServer* server, std::int32_t* id) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx) return 6;
    return KovDBP_NextId(server, id, nullptr, nullptr, 0, "cdid", ctx->tables[kKovTblSys], nullptr,
                         0);
}

int KovDB_GetNextAgName(KovServer* server, char* name) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx) return 6;
    return KovDBP_NextId(server, nullptr, nullptr, name, 9, "name", ctx->tables[kKovTblSys],
                         nullptr, 0);
}

// --- The system row --------------------------------------------------------

int KovDB_SystemGetInfo(KovServer* server, KovSystem* system) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !system) return 6;
    KovDBMSFuncs& f = ctx->funcs;
    std::string sql =
        std::string(
            "SELECT passwd_exp, passwd_min_len, time_out, syslog_mask, exitlog_mask, sys_mask, "
            "upd_userid, upd_date, buf_resv, sys_mask2, min_gid FROM ") +
        ctx->tables[kKovTblSys];
    KovDBP_ReadOnly(server, &sql, 1, 1);

    Statements st(server, ctx);
    ZelSQLHSTMT& s = st.stmt[0];
    auto fail = [&](ZelSQLRETURN rc, int line) {
        int r = KovDBP_ErrorCheck(server, nullptr, s ? nullptr : ctx->hdbc, s, rc, 6,
                                  kKovDBModePlain, line, kFile);
        int fr = st.Free();
        return r != 0 ? r : (fr != 0 ? fr : 6);
    };
    ZelSQLRETURN rc = f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, ctx->hdbc, &s);
    if (!Ok(rc)) return s = nullptr, fail(rc, __LINE__);
    rc = f.ZelSQLPrepare(s, Sql(sql), ZEL_SQL_NTS);
    if (!Ok(rc)) return fail(rc, __LINE__);

    KovSystem row{};
    ZelSQLLEN ind[11] = {};
    struct Col {
        ZelSQLSMALLINT type;
        void* value;
        ZelSQLLEN size;
    } cols[11] = {
        {ZEL_SQL_C_LONG, &row.passwd_exp, 4},
        {ZEL_SQL_C_SHORT, &row.passwd_min_len, 2},
        {ZEL_SQL_C_SBIGINT, &row.time_out, 8},
        {ZEL_SQL_C_LONG, &row.syslog_mask, 4},
        {ZEL_SQL_C_LONG, &row.exitlog_mask, 4},
        {ZEL_SQL_C_LONG, &row.sys_mask, 4},
        {ZEL_SQL_C_CHAR, row.upd_userid, sizeof row.upd_userid},
        {ZEL_SQL_C_SBIGINT, &row.upd_date, 8},
        {ZEL_SQL_C_CHAR, row.buf_resv, sizeof row.buf_resv},
        {ZEL_SQL_C_LONG, &row.sys_mask2, 4},
        {ZEL_SQL_C_LONG, &row.min_gid, 4},
    };
    for (int i = 0; i < 11; ++i) {
        rc = f.ZelSQLBindCol(s, static_cast<ZelSQLUSMALLINT>(i + 1), cols[i].type, cols[i].value,
                             cols[i].size, &ind[i]);
        if (!Ok(rc)) return fail(rc, __LINE__);
    }
    rc = f.ZelSQLExecute(s);
    if (!Ok(rc)) return fail(rc, __LINE__);
    rc = f.ZelSQLFetch(s);
    if (!Ok(rc)) return fail(rc, __LINE__);

    if (ind[6] == ZEL_SQL_NULL_DATA) row.upd_userid[0] = '\0';
    if (ind[7] == ZEL_SQL_NULL_DATA) row.upd_date = 0;
    if (ind[8] == ZEL_SQL_NULL_DATA) row.buf_resv[0] = '\0';
    if (ind[9] == ZEL_SQL_NULL_DATA) row.sys_mask2 = 0;
    if (ind[10] == ZEL_SQL_NULL_DATA) row.min_gid = 0;
    row.upd_userid[sizeof row.upd_userid - 1] = '\0';
    row.buf_resv[sizeof row.buf_resv - 1] = '\0';
    int freed = st.Free();
    if (freed != 0) return freed;
    std::memcpy(system, &row, sizeof row);
    return 0;
}

int KovDB_SystemUpdate(KovServer* server, const KovSystem* system) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !system) return 6;
    KovDBMSFuncs& f = ctx->funcs;
    std::string sql = std::string("UPDATE ") + ctx->tables[kKovTblSys] +
                      " SET passwd_exp = ?, passwd_min_len = ?, time_out = ?, syslog_mask = ?, "
                      "exitlog_mask = ?, sys_mask = ?, upd_userid = ?, upd_date = ?, buf_resv = ?, "
                      "sys_mask2 = ? WHERE name IS NOT NULL";

    // Parameter buffers of our own: the texts are cut at their fields'
    // ends even when the caller's record lacks a terminator.
    KovSystem row;
    std::memcpy(&row, system, sizeof row);
    row.upd_userid[sizeof row.upd_userid - 1] = '\0';
    row.buf_resv[sizeof row.buf_resv - 1] = '\0';
    ZelSQLLEN nts = ZEL_SQL_NTS;
    ZelSQLLEN nts2 = ZEL_SQL_NTS;

    Statements st(server, ctx);
    ZelSQLHSTMT& s = st.stmt[0];
    auto fail = [&](ZelSQLRETURN rc, int mode, int line) {
        int r = KovDBP_ErrorCheck(server, nullptr, s ? nullptr : ctx->hdbc, s, rc, 6, mode, line,
                                  kFile);
        int fr = st.Free();
        return r != 0 ? r : (fr != 0 ? fr : 6);
    };
    ZelSQLRETURN rc = f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, ctx->hdbc, &s);
    if (!Ok(rc)) return s = nullptr, fail(rc, kKovDBModePlain, __LINE__);
    rc = f.ZelSQLPrepare(s, Sql(sql), ZEL_SQL_NTS);
    if (!Ok(rc)) return fail(rc, kKovDBModePlain, __LINE__);

    const ZelSQLSMALLINT big = ctx->bigint_sql_type;
    struct Param {
        ZelSQLSMALLINT c_type;
        ZelSQLSMALLINT sql_type;
        ZelSQLULEN size;
        void* value;
        ZelSQLLEN* indicator;
    } params[10] = {
        {ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, &row.passwd_exp, nullptr},
        {ZEL_SQL_C_SHORT, ZEL_SQL_SMALLINT, 0, &row.passwd_min_len, nullptr},
        {ZEL_SQL_C_SBIGINT, big, 0, &row.time_out, nullptr},
        {ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, &row.syslog_mask, nullptr},
        {ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, &row.exitlog_mask, nullptr},
        {ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, &row.sys_mask, nullptr},
        {ZEL_SQL_C_CHAR, ZEL_SQL_VARCHAR, 128, row.upd_userid, &nts},
        {ZEL_SQL_C_SBIGINT, big, 0, &row.upd_date, nullptr},
        {ZEL_SQL_C_CHAR, ZEL_SQL_LONGVARCHAR, 32700, row.buf_resv, &nts2},
        {ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, &row.sys_mask2, nullptr},
    };
    for (int i = 0; i < 10; ++i) {
        rc = f.ZelSQLBindParameter(s, static_cast<ZelSQLUSMALLINT>(i + 1), ZEL_SQL_PARAM_INPUT,
                                   params[i].c_type, params[i].sql_type, params[i].size, 0,
                                   params[i].value, 0, params[i].indicator);
        if (!Ok(rc)) return fail(rc, kKovDBModePlain, __LINE__);
    }
    rc = f.ZelSQLExecute(s);
    if (!Ok(rc)) return fail(rc, kKovDBModeObject, __LINE__);
    return st.Free();
}

// --- Shared clauses ------------------------------------------------------

int KovDBP_ReadOnly(KovServer* server, std::string* sql, int fetch_rows, int optimize_rows) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (ctx && ctx->kind == kKovDBOrvex) {
        if (fetch_rows == 1) {
            *sql += " FETCH FIRST 1 ROW ONLY";
        } else if (fetch_rows != 0) {
            *sql += " FETCH FIRST " + std::to_string(fetch_rows) + " ROWS ONLY";
        }
        if (optimize_rows == 1) {
            *sql += " OPTIMIZE FOR 1 ROW";
        } else if (optimize_rows != 0) {
            *sql += " OPTIMIZE FOR " + std::to_string(optimize_rows) + " ROWS";
        }
        *sql += " FOR READ ONLY";
    }
    return static_cast<int>(sql->size());
}

int KovDBP_SplitIds(KovServer* server, const char* list, std::int32_t user, std::string* sql,
                    int mode, int hint, const char* tail, std::vector<std::int32_t>* ids) {
    ids->clear();

    // The list: "= n" (the user alone) or "IN (n, m, ...)". Anything else
    // is refused: this text decides what a user may see.
    bool single = false;
    std::vector<long long> numbers;
    if (list) {
        const char* p = list;
        auto number = [&p](long long* out) {
            while (*p == ' ') ++p;
            char* end = nullptr;
            long long v = std::strtoll(p, &end, 10);
            if (end == p || v < INT32_MIN || v > INT32_MAX) return false;
            p = end;
            *out = v;
            return true;
        };
        long long v = 0;
        if (*p == '=') {
            ++p;
            if (!number(&v)) return -1;
            while (*p == ' ') ++p;
            if (*p) return -1;
            single = true;
            numbers.push_back(v);
        } else if (std::strncmp(p, "IN (", 4) == 0) {
            p += 4;
            for (;;) {
                if (!number(&v)) return -1;
                numbers.push_back(v);
                while (*p == ' ') ++p;
                if (*p == ',') {
                    ++p;
                    continue;
                }
                if (*p == ')' && p[1] == '\0') break;
                return -1;
            }
        } else {
            return -1;
        }
    }

    const char* prefix = mode == 2 ? " WHERE" : " AND";
    const char* literal = mode == 0 ? "?" : "0";
    // Composes the restriction; with `literals` the ids are written into
    // the text instead of being returned for binding.
    int r = 0;  // rows for a positive hint
    auto compose = [&](bool literals, std::string* add, std::vector<std::int32_t>* out) {
        auto marker = [&](long long n) { return literals ? std::to_string(n) : std::string("?"); };
        if (!list) {
            if (mode == 0) {
                *add = std::string(prefix) + " id = ?";
                r = 1;
            }
        } else if (single && numbers[0] == user) {
            if (mode == 0) {
                *add = std::string(prefix) + " id = ?";
                r = 1;
            } else if (mode == 2) {
                *add = std::string(prefix) + " id = 0";
                r = 1;
            }
        } else if (single) {
            if (mode == -1) {
                *add = "= " + marker(numbers[0]);
                r = 1;
            } else {
                *add = std::string(prefix) + " id IN (" + literal + ", " + marker(numbers[0]) + ")";
                r = 2;
            }
            if (!literals) out->push_back(static_cast<std::int32_t>(numbers[0]));
        } else {
            const int k = static_cast<int>(numbers.size());
            *add = mode == -1 ? "IN (" : std::string(prefix) + " id IN (" + literal + ", ";
            for (int i = 0; i < k; ++i) {
                if (i > 0) *add += ", ";
                *add += marker(numbers[static_cast<std::size_t>(i)]);
                if (!literals)
                    out->push_back(static_cast<std::int32_t>(numbers[static_cast<std::size_t>(i)]));
            }
            *add += ")";
            r = mode == -1 ? k + 1 : k + 2;
        }
    };
    std::string add;
    try {
        compose(false, &add, ids);
    } catch (const std::bad_alloc&) {
        // No room for the id array: the ids go into the text as literals.
        ids->clear();
        ids->shrink_to_fit();
        add.clear();
        compose(true, &add, nullptr);
    }
    *sql += add;
    if (tail) *sql += tail;
    int rows = hint > 0 ? r : (hint < 0 ? 1 : 0);
    KovDBP_ReadOnly(server, sql, rows, rows);
    return static_cast<int>(ids->size());
}
