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

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <span>
#include <string>

#include "db/zeldbdef.h"
#include "db/zelsys.h"
#include "server/zelcsl.h"
#include "wire/zelcs_results.h"

namespace {

constexpr const char* kFile = KovDBP_BaseName(__FILE__);

#define SYSTEM_FIELD(f) offsetof(KovSystem, f)
// The columns of the system row that the server reads, in the order it
// reads them; all but the last are the ones it writes.
constexpr KovDBColumn kSystemColumns[] = {
    {"passwd_exp", kKovDBInt, 0, SYSTEM_FIELD(passwd_exp)},
    {"passwd_min_len", kKovDBShort, 0, SYSTEM_FIELD(passwd_min_len)},
    {"time_out", kKovDBDate, 0, SYSTEM_FIELD(time_out)},
    {"syslog_mask", kKovDBInt, 0, SYSTEM_FIELD(syslog_mask)},
    {"exitlog_mask", kKovDBInt, 0, SYSTEM_FIELD(exitlog_mask)},
    {"sys_mask", kKovDBInt, 0, SYSTEM_FIELD(sys_mask)},
    {"upd_userid", kKovDBText, 128, SYSTEM_FIELD(upd_userid)},
    {"upd_date", kKovDBDate, 0, SYSTEM_FIELD(upd_date)},
    {"buf_resv", kKovDBLongText, kKovDBLongTextMax, SYSTEM_FIELD(buf_resv)},
    {"sys_mask2", kKovDBInt, 0, SYSTEM_FIELD(sys_mask2)},
    {"min_gid", kKovDBInt, 0, SYSTEM_FIELD(min_gid)},
};
#undef SYSTEM_FIELD
static_assert(sizeof(KovSystem::upd_userid) == 129 && sizeof(KovSystem::buf_resv) == 32701);
constexpr int kSystemWritten = 10;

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
    if (!ctx || !column || !table) return kKovCSFailed;
    if (!int_counter && !short_counter && (!name_counter || name_size < 2)) return kKovCSFailed;

    if (!ctx->counter_locked) {
        // Load lock 0 serialises id allocation across processes and threads.
        KovCSL_Lock(1, 0, 0, 0);
        ctx->counter_locked = 1;
    }

    static constexpr const char* kName = "KovDBP_NextId";
    KovDBStmt sel(server, kFile, kName);
    KovDBStmt upd(server, kFile, kName);
    auto done = [&](int rc) { return upd.Close(sel.Close(rc)); };

    // The counter's row through a locking cursor.
    int rc = sel.Alloc();
    if (rc == 0) rc = upd.Alloc();
    if (rc == 0) rc = sel.SetAttr(ZEL_SQL_ATTR_CONCURRENCY, ZEL_SQL_CONCUR_LOCK, 0);
    if (rc == 0 && where) rc = sel.BindParam(KovDBParam::Int(&where_param));
    if (rc == 0)
        rc = sel.ExecDirect(std::string("SELECT ") + column + " FROM " + table + " " +
                            (where ? where : "") + " FOR UPDATE OF " + column);
    std::int32_t int_value = 0;
    std::int16_t short_value = 0;
    std::string name(static_cast<std::size_t>(name_size > 0 ? name_size : 1), '\0');
    ZelSQLLEN indicator = 0;
    if (rc == 0) {
        if (int_counter) {
            rc = sel.BindResult(1, ZEL_SQL_C_LONG, &int_value, 4, &indicator);
        } else if (short_counter) {
            rc = sel.BindResult(1, ZEL_SQL_C_SHORT, &short_value, 2, &indicator);
        } else {
            rc = sel.BindResult(1, ZEL_SQL_C_CHAR, name.data(), name_size, &indicator);
        }
    }
    if (rc == 0) rc = sel.Fetch(kKovDBClassify);
    if (rc != 0) return done(rc);

    // The new value.
    KovDBParam value{};
    std::string next;
    if (int_counter) {
        int_value = static_cast<std::int32_t>(static_cast<std::uint32_t>(int_value) + 1u);
        value = KovDBParam::Int(&int_value);
    } else if (short_counter) {
        short_value = static_cast<std::int16_t>(static_cast<std::uint16_t>(short_value) + 1u);
        value = KovDBParam::Short(&short_value);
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
        if (next.size() > static_cast<std::size_t>(name_size - 1)) return done(6);
        value = KovDBParam::Text(next.c_str(), name_size - 1);
    }

    // Written through the cursor, so the row stays locked until the
    // caller's transaction ends.
    std::string cursor;
    rc = sel.CursorName(&cursor);
    if (rc == 0)
        rc = upd.Prepare(std::string("UPDATE ") + table + " SET " + column +
                         " = ? WHERE CURRENT OF " + cursor);
    if (rc == 0) rc = upd.BindParam(value);
    if (rc == 0) rc = upd.Execute();
    if ((rc = done(rc)) != 0) return rc;
    if (int_counter) *int_counter = int_value;
    if (short_counter) *short_counter = short_value;
    if (name_counter) std::memcpy(name_counter, next.c_str(), next.size() + 1);
    return 0;
}

int KovDBP_GetNextId(KovServer* server, std::int32_t* id) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx) return kKovCSFailed;
    return KovDBP_NextId(server, id, nullptr, nullptr, 0, "id", ctx->tables[kKovTblSys], nullptr,
                         0);
}

int KovDBP_GetNextShortId(KovServer* server, std::int16_t* id) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx) return kKovCSFailed;
    return KovDBP_NextId(server, nullptr, id, nullptr, 0, "nid", ctx->tables[kKovTblSys], nullptr,
                         0);
}

int KovDB_GetNextCDid(KovServer* server, std::int32_t* id) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx) return kKovCSFailed;
    return KovDBP_NextId(server, id, nullptr, nullptr, 0, "cdid", ctx->tables[kKovTblSys], nullptr,
                         0);
}

int KovDB_GetNextAgName(KovServer* server, char* name) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx) return kKovCSFailed;
    return KovDBP_NextId(server, nullptr, nullptr, name, 9, "name", ctx->tables[kKovTblSys],
                         nullptr, 0);
}

// --- The system row --------------------------------------------------------

int KovDB_SystemGetInfo(KovServer* server, KovSystem* system) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !system) return kKovCSFailed;
    std::string sql =
        "SELECT " + KovDBP_ColumnList(server, kSystemColumns) + " FROM " + ctx->tables[kKovTblSys];
    KovDBP_ReadOnly(server, &sql, 1, 1);

    // The row is fetched straight into the caller's record: a fetch buffer
    // of its 32 KB reserved text would cost more than the read itself. On
    // a failure the record's contents are undefined.
    KovDBStmt st(server, kFile, "KovDB_SystemGetInfo");
    ZelSQLLEN indicators[std::size(kSystemColumns)] = {};
    int rc = st.Alloc();
    if (rc == 0) rc = st.Prepare(std::move(sql));
    if (rc == 0) rc = st.BindResults(kSystemColumns, system, indicators);
    if (rc == 0) rc = st.Execute({.mode = kKovDBModePlain});
    if (rc == 0) rc = st.Fetch(kKovDBClassify);
    if ((rc = st.Close(rc)) != 0) return rc;
    KovDBP_SettleRow(kSystemColumns, system, indicators);
    return 0;
}

int KovDB_SystemUpdate(KovServer* server, const KovSystem* system) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx || !system) return kKovCSFailed;
    const auto written = std::span(kSystemColumns).first(kSystemWritten);
    std::string sql = std::string("UPDATE ") + ctx->tables[kKovTblSys] + " SET ";
    for (const KovDBColumn& c : written)
        sql += std::string(c.name) + (&c == &written.back() ? " = ?" : " = ?, ");
    sql += " WHERE name IS NOT NULL";

    KovDBStmt st(server, kFile, "KovDB_SystemUpdate");
    int rc = st.Alloc();
    if (rc == 0) rc = st.Prepare(std::move(sql));
    // Texts are cut at their fields' ends even when the caller's record
    // lacks a terminator.
    if (rc == 0) rc = st.BindFields(written, system);
    if (rc == 0) rc = st.Execute();
    return st.Close(rc);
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
                if (numbers.size() == kKovDBMaxListIds) return kKovDBTooManyIds;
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
