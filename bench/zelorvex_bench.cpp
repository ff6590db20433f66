// bench-links: SQLite::SQLite3 dl
// The driver module's hot paths against SQLite alone on the same rows: a
// prepared insert of segment-like rows committed every 5,000 rows, and a
// 16-table UNION ALL point search. The module is loaded with dlopen and used
// through its call table, as the database core uses it.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sqlite3.h>
#include <unistd.h>

#include <string>

#include "db/zeldbms.h"

namespace {

constexpr int kRows = 20000;
constexpr int kCommit = 5000;
constexpr int kTables = 16;

KovDBMSFuncs& F() {
    static KovDBMSFuncs f = [] {
        KovDBMSFuncs t{};
        // The module sits in the tree's bin/exits, beside this bench/ folder.
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : ".";
        dir = dir.substr(0, dir.rfind('/'));
        void* lib = dlopen((dir + "/../bin/exits/zelorvex.so").c_str(), RTLD_NOW);
        if (!lib) abort();
        reinterpret_cast<KovDBMS_GetFuncsFn>(dlsym(lib, KOVDBMS_GETFUNCS_NAME))(&t);
        return t;
    }();
    return f;
}

ZelSQLCHAR* U(const std::string& s) {
    return reinterpret_cast<ZelSQLCHAR*>(const_cast<char*>(s.c_str()));
}

std::string Path(const char* name) {
    return std::string("/tmp/zelorvex_bench_") + name + "_" + std::to_string(getpid()) + ".db";
}

const char* kCreate =
    "CREATE TABLE %s (f1 INTEGER, f2 BIGINT, s1 VARCHAR(20), doc_name VARCHAR(11), doc_off "
    "INTEGER, "
    "doc_len INTEGER, comp_off INTEGER, comp_len INTEGER, annot CHAR(1) FOR BIT DATA, comp_type "
    "CHAR(1) "
    "FOR BIT DATA, resource INTEGER, pri_nid SMALLINT, sec_nid SMALLINT)";
// The same layout in SQLite's own words, for the raw baseline.
const char* kCreateRaw =
    "CREATE TABLE %s (f1 INTEGER, f2 BIGINT, s1 VARCHAR(20) COLLATE RTRIM, doc_name VARCHAR(11) "
    "COLLATE RTRIM, doc_off INTEGER, doc_len INTEGER, comp_off INTEGER, comp_len INTEGER, annot "
    "CHAR(1), comp_type CHAR(1), resource INTEGER, pri_nid SMALLINT, sec_nid SMALLINT)";
const char* kInsert = "INSERT INTO %s VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

std::string Fmt(const char* f, const std::string& t) {
    char buf[1024];
    snprintf(buf, sizeof buf, f, t.c_str());
    return buf;
}

struct Module {
    ZelSQLHENV env;
    ZelSQLHDBC dbc;
    std::string path;
    explicit Module(const char* name) : path(Path(name)) {
        unlink(path.c_str());
        F().KovDBMS_DatabaseCreate(nullptr, path.c_str(), "ROOT", nullptr);
        F().ZelSQLAllocHandle(ZEL_SQL_HANDLE_ENV, nullptr, &env);
        F().ZelSQLAllocHandle(ZEL_SQL_HANDLE_DBC, env, &dbc);
        F().ZelSQLConnect(dbc, U(path), ZEL_SQL_NTS, nullptr, 0, nullptr, 0);
        F().ZelSQLSetConnectAttr(dbc, 102, nullptr, 0);
    }
    ~Module() {
        F().ZelSQLDisconnect(dbc);
        F().ZelSQLFreeHandle(ZEL_SQL_HANDLE_DBC, dbc);
        F().ZelSQLFreeHandle(ZEL_SQL_HANDLE_ENV, env);
        unlink(path.c_str());
    }
    void Exec(const std::string& sql) {
        ZelSQLHSTMT s;
        F().ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, dbc, &s);
        F().ZelSQLExecDirect(s, U(sql), ZEL_SQL_NTS);
        F().ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
    }
    void Commit() { F().ZelSQLEndTran(ZEL_SQL_HANDLE_DBC, dbc, ZEL_SQL_COMMIT); }
};

struct RawDb {
    sqlite3* db;
    std::string path;
    explicit RawDb(const char* name) : path(Path(name)) {
        unlink(path.c_str());
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr,
                     nullptr);
    }
    ~RawDb() {
        sqlite3_close(db);
        unlink(path.c_str());
    }
};

void BM_ModuleInsert(benchmark::State& state) {
    Module m("ins");
    m.Exec(Fmt(kCreate, "ROOT.SEG"));
    m.Commit();
    ZelSQLHSTMT s;
    F().ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, m.dbc, &s);
    F().ZelSQLPrepare(s, U(Fmt(kInsert, "ROOT.SEG")), ZEL_SQL_NTS);
    int32_t f1, off, len, res = 3;
    int64_t f2;
    char s1[21] = "account-0001", name[12] = "1ABCD", annot = 0, ctype = 'O';
    int16_t pri = 1, sec = 0;
    ZelSQLLEN nts = ZEL_SQL_NTS, one = 1;
    auto& f = F();
    f.ZelSQLBindParameter(s, 1, 1, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, 0, &f1, 0, nullptr);
    f.ZelSQLBindParameter(s, 2, 1, ZEL_SQL_C_SBIGINT, ZEL_SQL_BIGINT, 0, 0, &f2, 0, nullptr);
    f.ZelSQLBindParameter(s, 3, 1, ZEL_SQL_C_CHAR, ZEL_SQL_VARCHAR, 20, 0, s1, 20, &nts);
    f.ZelSQLBindParameter(s, 4, 1, ZEL_SQL_C_CHAR, ZEL_SQL_VARCHAR, 11, 0, name, 11, &nts);
    f.ZelSQLBindParameter(s, 5, 1, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, 0, &off, 0, nullptr);
    f.ZelSQLBindParameter(s, 6, 1, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, 0, &len, 0, nullptr);
    f.ZelSQLBindParameter(s, 7, 1, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, 0, &off, 0, nullptr);
    f.ZelSQLBindParameter(s, 8, 1, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, 0, &len, 0, nullptr);
    f.ZelSQLBindParameter(s, 9, 1, ZEL_SQL_C_BINARY, ZEL_SQL_BINARY, 1, 0, &annot, 1, &one);
    f.ZelSQLBindParameter(s, 10, 1, ZEL_SQL_C_BINARY, ZEL_SQL_BINARY, 1, 0, &ctype, 1, &one);
    f.ZelSQLBindParameter(s, 11, 1, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, 0, &res, 0, nullptr);
    f.ZelSQLBindParameter(s, 12, 1, ZEL_SQL_C_SHORT, ZEL_SQL_SMALLINT, 0, 0, &pri, 0, nullptr);
    f.ZelSQLBindParameter(s, 13, 1, ZEL_SQL_C_SHORT, ZEL_SQL_SMALLINT, 0, 0, &sec, 0, nullptr);
    for (auto _ : state) {
        for (int i = 0; i < kRows; ++i) {
            f1 = i, f2 = 1700000000LL + i, off = i * 100, len = 100;
            f.ZelSQLExecute(s);
            if ((i + 1) % kCommit == 0) m.Commit();
        }
        m.Commit();
    }
    f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ModuleInsert)->Unit(benchmark::kMillisecond);

void BM_RawInsert(benchmark::State& state) {
    RawDb r("rawins");
    sqlite3_exec(r.db, Fmt(kCreateRaw, "SEG").c_str(), nullptr, nullptr, nullptr);
    sqlite3_stmt* st;
    sqlite3_prepare_v2(r.db, Fmt(kInsert, "SEG").c_str(), -1, &st, nullptr);
    for (auto _ : state) {
        sqlite3_exec(r.db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < kRows; ++i) {
            sqlite3_bind_int(st, 1, i);
            sqlite3_bind_int64(st, 2, 1700000000LL + i);
            sqlite3_bind_text(st, 3, "account-0001", -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 4, "1ABCD", -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(st, 5, i * 100);
            sqlite3_bind_int(st, 6, 100);
            sqlite3_bind_int(st, 7, i * 100);
            sqlite3_bind_int(st, 8, 100);
            sqlite3_bind_text(st, 9, "\0", 1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 10, "O", 1, SQLITE_TRANSIENT);
            sqlite3_bind_int(st, 11, 3);
            sqlite3_bind_int(st, 12, 1);
            sqlite3_bind_int(st, 13, 0);
            sqlite3_step(st);
            sqlite3_reset(st);
            if ((i + 1) % kCommit == 0)
                sqlite3_exec(r.db, "COMMIT; BEGIN", nullptr, nullptr, nullptr);
        }
        sqlite3_exec(r.db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(st);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RawInsert)->Unit(benchmark::kMillisecond);

// The search text the core builds over 16 segment tables, and what SQLite
// runs for it.
std::string UnionSearch(bool dialect) {
    std::string sql;
    for (int t = 0; t < kTables; ++t) {
        std::string name = "SEG" + std::to_string(t);
        if (t) sql += " UNION ALL ";
        sql += "SELECT VTTBL.*, '" + name + "' FROM " + (dialect ? "ROOT." : "") + name +
               " VTTBL WHERE f1 = 777";
    }
    sql += dialect ? " FETCH FIRST 10 ROWS ONLY OPTIMIZE FOR 10 ROWS FOR READ ONLY" : " LIMIT 10";
    return sql;
}

template <typename Exec>
void FillSearchTables(Exec exec, const char* owner, const char* create) {
    for (int t = 0; t < kTables; ++t) {
        std::string name = std::string(owner) + "SEG" + std::to_string(t);
        exec(Fmt(create, name));
        exec("CREATE INDEX " + std::string(owner) + "IX" + std::to_string(t) + " ON " + name +
             " (f1)");
        exec(
            "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 2000) INSERT "
            "INTO " +
            name + " SELECT x, x, 'acct', 'd', 0, 0, 0, 0, 'A', 'O', 0, 1, 0 FROM n");
    }
}

void BM_ModuleUnionSearch(benchmark::State& state) {
    Module m("search");
    FillSearchTables([&](const std::string& s) { m.Exec(s); }, "ROOT.", kCreate);
    m.Commit();
    std::string sql = UnionSearch(true);
    auto& f = F();
    int32_t f1;
    char table[19];
    ZelSQLLEN ind, tind;
    for (auto _ : state) {
        ZelSQLHSTMT s;
        f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, m.dbc, &s);
        f.ZelSQLSetStmtAttr(s, 1261, reinterpret_cast<void*>(1), ZEL_SQL_IS_UINTEGER);
        f.ZelSQLExecDirect(s, U(sql), ZEL_SQL_NTS);
        f.ZelSQLBindCol(s, 1, ZEL_SQL_C_LONG, &f1, 4, &ind);
        f.ZelSQLBindCol(s, 14, ZEL_SQL_C_CHAR, table, 19, &tind);
        int n = 0;
        while (f.ZelSQLFetch(s) == 0) ++n;
        benchmark::DoNotOptimize(n);
        f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
        m.Commit();
    }
}
BENCHMARK(BM_ModuleUnionSearch)->Unit(benchmark::kMicrosecond);

void BM_RawUnionSearch(benchmark::State& state) {
    RawDb r("rawsearch");
    FillSearchTables(
        [&](const std::string& s) { sqlite3_exec(r.db, s.c_str(), nullptr, nullptr, nullptr); }, "",
        kCreateRaw);
    std::string sql = UnionSearch(false);
    for (auto _ : state) {
        sqlite3_stmt* st;
        sqlite3_exec(r.db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(r.db, sql.c_str(), -1, &st, nullptr);
        int n = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_int(st, 0));
            benchmark::DoNotOptimize(sqlite3_column_text(st, 13));
            ++n;
        }
        benchmark::DoNotOptimize(n);
        sqlite3_finalize(st);
        sqlite3_exec(r.db, "COMMIT", nullptr, nullptr, nullptr);
    }
}
BENCHMARK(BM_RawUnionSearch)->Unit(benchmark::kMicrosecond);

}  // namespace
