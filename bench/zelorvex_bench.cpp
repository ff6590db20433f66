// bench-links: SQLite::SQLite3 dl Threads::Threads
// The driver module's hot paths against SQLite alone on the same database
// file, the same tables and the same rows. The module is loaded with dlopen
// and used through its call table, as the database core uses it; the
// baselines are plain SQLite connections. Each iteration runs the module's
// path and each baseline in turns, the module first in one iteration and
// last in the next (bench/alternate.h), so all see the same machine; the
// counter "vs_raw" is the module's median time over the first baseline's,
// "vs_NAME" over the others' ("module_us", "NAME_us" the medians).
//
// The first baseline has the module's own settings and log handling (a
// checkpoint after a commit that leaves the log 2,000 pages long, the log
// written out in a thread of its own every 256 pages, the file read through
// a mapping); "raw_default" keeps the engine's defaults (a checkpoint at
// 1,000 pages, run in the commit), as an application using the engine
// alone would. Baselines that write use a database file of their own, so
// that no one runs the checkpoints of another's pages.
//
//   Insert       20,000 segment-like rows with a prepared insert, committed
//                every 5,000 rows, against the same insert prepared once in
//                SQLite into a twin table.
//   UnionSearch  the 16-table UNION ALL point search the core builds, run
//                through ExecDirect on a fresh statement handle, against the
//                engine's text of it prepared once and run again.
//   Connect      the core's connect sequence (environment, connection,
//                connect, attributes, version, one query, commit,
//                disconnect, free), which lends a connection the module
//                keeps open, against the same query in a transaction on a
//                kept SQLite connection ("raw") and against opening the
//                file with SQLite, running the query and closing it
//                ("raw_open").
//   Counter      the core's id counter: a locking cursor on the system
//                row, the update through its cursor name (a new name each
//                time, as the core allocates a statement per id) and a
//                commit, against BEGIN IMMEDIATE, the SELECT, the UPDATE
//                and COMMIT prepared once in SQLite. "translations" counts
//                the texts the module translated per id (-1: a module
//                that does not say).
//   Writers      8 threads each running short write units (connect, insert
//                one row, commit, disconnect) at once, against the same
//                units on 8 SQLite connections that take turns on a mutex:
//                what waiting on each other costs at best.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/alternate.h"
#include "db/zeldbms.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRows = 20000;
constexpr int kCommit = 5000;
constexpr int kTables = 16;

// The module sits in the tree's bin/exits, beside this bench/ folder.
std::string ZelorvexPath() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : ".";
    return dir.substr(0, dir.rfind('/')) + "/../bin/exits/zelorvex.so";
}

KovDBMSFuncs& F() {
    static KovDBMSFuncs f = [] {
        KovDBMSFuncs t{};
        void* lib = dlopen(ZelorvexPath().c_str(), RTLD_NOW);
        if (!lib) std::abort();
        reinterpret_cast<KovDBMS_GetFuncsFn>(dlsym(lib, KOVDBMS_GETFUNCS_NAME))(&t);
        return t;
    }();
    return f;
}

ZelSQLCHAR* U(const std::string& s) {
    return reinterpret_cast<ZelSQLCHAR*>(const_cast<char*>(s.c_str()));
}

[[noreturn]] void Die(const char* what) {
    std::fprintf(stderr, "benchmark setup failed: %s\n", what);
    std::exit(1);
}

const char* kCreate =
    "CREATE TABLE %s (f1 INTEGER, f2 BIGINT, s1 VARCHAR(20), doc_name VARCHAR(11), doc_off "
    "INTEGER, doc_len INTEGER, comp_off INTEGER, comp_len INTEGER, annot CHAR(1) FOR BIT DATA, "
    "comp_type CHAR(1) FOR BIT DATA, resource INTEGER, pri_nid SMALLINT, sec_nid SMALLINT)";
const char* kInsert = "INSERT INTO %s VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

std::string Fmt(const char* f, const std::string& t) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, f, t.c_str());
    return buf;
}

// One connection of the module on a fresh database with the system tables.
struct Module {
    ZelSQLHENV env = nullptr;
    ZelSQLHDBC dbc = nullptr;
    std::string path;
    explicit Module(const char* name)
        : path("/tmp/zelorvex_bench_" + std::string(name) + "_" + std::to_string(getpid()) +
               ".db") {
        Remove();
        if (F().KovDBMS_DatabaseCreate(nullptr, path.c_str(), "ROOT", nullptr) != 0)
            Die("database");
        F().ZelSQLAllocHandle(ZEL_SQL_HANDLE_ENV, nullptr, &env);
        F().ZelSQLAllocHandle(ZEL_SQL_HANDLE_DBC, env, &dbc);
        if (F().ZelSQLConnect(dbc, U(path), ZEL_SQL_NTS, nullptr, 0, nullptr, 0) != 0)
            Die("connect");
        F().ZelSQLSetConnectAttr(dbc, ZEL_SQL_ATTR_AUTOCOMMIT, nullptr, 0);
    }
    ~Module() {
        F().ZelSQLDisconnect(dbc);
        F().ZelSQLFreeHandle(ZEL_SQL_HANDLE_DBC, dbc);
        F().ZelSQLFreeHandle(ZEL_SQL_HANDLE_ENV, env);
        Remove();
    }
    void Remove() {
        for (const char* suffix : {"", "-wal", "-shm"}) unlink((path + suffix).c_str());
    }
    void Exec(const std::string& sql) {
        ZelSQLHSTMT s;
        F().ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, dbc, &s);
        if (F().ZelSQLExecDirect(s, U(sql), ZEL_SQL_NTS) < 0) Die(sql.c_str());
        F().ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
    }
    void Commit() { F().ZelSQLEndTran(ZEL_SQL_HANDLE_DBC, dbc, ZEL_SQL_COMMIT); }
};

// Writes a file's dirty pages out in a thread of its own, without waiting
// for them: what the module does for its log as it grows, so that the
// checkpoint's sync finds little left to write.
class Writeback {
  public:
    Writeback() : thread_([this] { Run(); }) {}
    ~Writeback() {
        {
            std::lock_guard<std::mutex> hold(mu_);
            stop_ = true;
        }
        asked_.notify_one();
        thread_.join();
    }
    void Ask(const std::string& path) {
        {
            std::lock_guard<std::mutex> hold(mu_);
            path_ = path;
        }
        asked_.notify_one();
    }

  private:
    void Run() {
        std::unique_lock<std::mutex> hold(mu_);
        for (;;) {
            asked_.wait(hold, [this] { return stop_ || !path_.empty(); });
            if (stop_) return;
            const std::string path = std::exchange(path_, std::string());
            hold.unlock();
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                if (sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) (void)fdatasync(fd);
                close(fd);
            }
            hold.lock();
        }
    }
    std::mutex mu_;
    std::condition_variable asked_;
    std::string path_;
    bool stop_ = false;
    std::thread thread_;
};

// A plain SQLite connection to the module's database file. `tuned`, it
// has the module's settings and log handling: a checkpoint after a commit
// that leaves the log 2,000 pages long, the log written out in the
// background every 256 pages on its way there, 256 MiB of the file read
// through a mapping and the log cut back to 16 MiB. Otherwise it keeps
// the engine's defaults (a checkpoint at 1,000 pages, in the commit).
struct Raw {
    sqlite3* db = nullptr;
    std::unique_ptr<Writeback> writeback;
    int stretch = -1;
    explicit Raw(const std::string& path, bool tuned = false) {
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            Die("raw open");
        sqlite3_busy_timeout(db, 30000);
        Exec("PRAGMA synchronous=NORMAL");
        if (tuned) {
            Exec("PRAGMA journal_size_limit=16777216");
            Exec("PRAGMA mmap_size=268435456");
            writeback = std::make_unique<Writeback>();
            sqlite3_wal_hook(db, &Raw::Committed, this);
        }
    }
    ~Raw() { sqlite3_close_v2(db); }
    static int Committed(void* self, sqlite3* db, const char* name, int pages) {
        Raw* r = static_cast<Raw*>(self);
        if (pages >= 2000) {
            sqlite3_wal_checkpoint(db, name);
            return SQLITE_OK;
        }
        const int now = pages / 256;
        if (r->stretch >= 0 && now != r->stretch && now != 0)
            r->writeback->Ask(sqlite3_filename_wal(sqlite3_db_filename(db, name)));
        r->stretch = now;
        return SQLITE_OK;
    }
    void Exec(const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Die(sql);
    }
    sqlite3_stmt* Prepare(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) !=
            SQLITE_OK)
            Die(sql.c_str());
        return st;
    }
};

// A database file of its own for a raw baseline that writes, beside the
// module's: the two would otherwise share one log, and each would run the
// checkpoints of the other's pages. Made by the module like the module's
// own (its tables in the module's form, with their checks), with the
// tables `setup` makes; removed again with the object. The module's
// connection to it stays idle.
struct RawFile {
    Module made;
    std::string path;
    RawFile(const char* name, const std::vector<std::string>& setup) : made(name), path(made.path) {
        for (const std::string& sql : setup) made.Exec(sql);
        made.Commit();
    }
};

// Times `own` against each baseline of `bases` (name and path), all in
// turns within each iteration (bench/alternate.h). Counters: module_us and,
// for each baseline, NAME_us (the medians per iteration) and vs_NAME
// (module over baseline; the first baseline's is "vs_raw").
void Compare(benchmark::State& state, const std::function<void()>& own,
             const std::vector<std::pair<std::string, std::function<void()>>>& bases) {
    std::vector<std::function<void()>> paths{own};
    for (const auto& b : bases) paths.push_back(b.second);
    const std::vector<double> ns = alternate::RunAll(state, 1, paths);
    state.counters["module_us"] = ns[0] * 1e-3;
    for (size_t i = 0; i < bases.size(); ++i) {
        const std::string& name = bases[i].first;
        state.counters[name + "_us"] = ns[i + 1] * 1e-3;
        state.counters[i == 0 ? "vs_raw" : "vs_" + name] = ns[i + 1] > 0 ? ns[0] / ns[i + 1] : 0;
    }
}

void BM_Insert(benchmark::State& state) {
    Module m("ins");
    m.Exec(Fmt(kCreate, "ROOT.SEG"));
    m.Commit();
    auto& f = F();
    ZelSQLHSTMT s;
    f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, m.dbc, &s);
    f.ZelSQLPrepare(s, U(Fmt(kInsert, "ROOT.SEG")), ZEL_SQL_NTS);
    int32_t f1, off, len, res = 3;
    int64_t f2;
    char s1[21] = "account-0001", name[12] = "1ABCD", annot = 0, ctype = 'O';
    int16_t pri = 1, sec = 0;
    ZelSQLLEN nts = ZEL_SQL_NTS, one = 1;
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

    // The raw inserts, each on a file of its own: with the module's
    // settings and log handling, and with the engine's defaults.
    const std::vector<std::string> table = {Fmt(kCreate, "ROOT.RAWSEG")};
    RawFile tuned_file("ins-tuned", table), default_file("ins-default", table);
    Raw tuned(tuned_file.path, true), plain(default_file.path);
    sqlite3_stmt* st = tuned.Prepare(Fmt(kInsert, "RAWSEG"));
    sqlite3_stmt* plain_st = plain.Prepare(Fmt(kInsert, "RAWSEG"));
    auto raw_insert = [](Raw& r, sqlite3_stmt* st) {
        r.Exec("BEGIN IMMEDIATE");
        for (int i = 0; i < kRows; ++i) {
            sqlite3_bind_int(st, 1, i);
            sqlite3_bind_int64(st, 2, 1700000000LL + i);
            sqlite3_bind_text(st, 3, "account-0001", -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 4, "1ABCD", -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(st, 5, i * 100);
            sqlite3_bind_int(st, 6, 100);
            sqlite3_bind_int(st, 7, i * 100);
            sqlite3_bind_int(st, 8, 100);
            sqlite3_bind_blob(st, 9, "\0", 1, SQLITE_TRANSIENT);
            sqlite3_bind_blob(st, 10, "O", 1, SQLITE_TRANSIENT);
            sqlite3_bind_int(st, 11, 3);
            sqlite3_bind_int(st, 12, 1);
            sqlite3_bind_int(st, 13, 0);
            sqlite3_step(st);
            sqlite3_reset(st);
            if ((i + 1) % kCommit == 0) r.Exec("COMMIT; BEGIN IMMEDIATE");
        }
        r.Exec("COMMIT");
    };
    Compare(state,
            [&] {
                for (int i = 0; i < kRows; ++i) {
                    f1 = i, f2 = 1700000000LL + i, off = i * 100, len = 100;
                    f.ZelSQLExecute(s);
                    if ((i + 1) % kCommit == 0) m.Commit();
                }
                m.Commit();
            },
            {{"raw", [&] { raw_insert(tuned, st); }},
             {"raw_default", [&] { raw_insert(plain, plain_st); }}});
    sqlite3_finalize(plain_st);
    sqlite3_finalize(st);
    f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Insert)->Unit(benchmark::kMillisecond)->UseManualTime();

// The search text the core builds over 16 segment tables, and the engine's
// text of it.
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

void BM_UnionSearch(benchmark::State& state) {
    Module m("search");
    for (int t = 0; t < kTables; ++t) {
        std::string name = "ROOT.SEG" + std::to_string(t);
        m.Exec(Fmt(kCreate, name));
        m.Exec("CREATE INDEX ROOT.IX" + std::to_string(t) + " ON " + name + " (f1)");
        m.Exec(
            "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 2000) INSERT "
            "INTO " +
            name + " SELECT x, x, 'acct', 'd', 0, 0, 0, 0, 'A', 'O', 0, 1, 0 FROM n");
    }
    m.Commit();
    const std::string sql = UnionSearch(true);
    auto& f = F();
    int32_t f1;
    char table[19];
    ZelSQLLEN ind, tind;
    // Reads only: both raw connections use the module's file, one with
    // its mapping of the file, one with the engine's defaults.
    Raw r(m.path, true), plain(m.path);
    sqlite3_stmt* st = r.Prepare(UnionSearch(false));
    sqlite3_stmt* plain_st = plain.Prepare(UnionSearch(false));
    int module_rows = 0, raw_rows = 0;
    auto raw_search = [&](Raw& r, sqlite3_stmt* st) {
        r.Exec("BEGIN");
        raw_rows = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_int(st, 0));
            benchmark::DoNotOptimize(sqlite3_column_text(st, 13));
            ++raw_rows;
        }
        sqlite3_reset(st);
        r.Exec("COMMIT");
    };
    Compare(state,
            [&] {
                ZelSQLHSTMT s;
                f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, m.dbc, &s);
                f.ZelSQLSetStmtAttr(s, ZEL_SQL_ATTR_CONCURRENCY,
                                    reinterpret_cast<void*>(ZEL_SQL_CONCUR_READ_ONLY),
                                    ZEL_SQL_IS_UINTEGER);
                f.ZelSQLExecDirect(s, U(sql), ZEL_SQL_NTS);
                f.ZelSQLBindCol(s, 1, ZEL_SQL_C_LONG, &f1, 4, &ind);
                f.ZelSQLBindCol(s, 14, ZEL_SQL_C_CHAR, table, 19, &tind);
                module_rows = 0;
                while (f.ZelSQLFetch(s) == 0) ++module_rows;
                f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
                m.Commit();
            },
            {{"raw", [&] { raw_search(r, st); }},
             {"raw_default", [&] { raw_search(plain, plain_st); }}});
    if (module_rows != 10 || raw_rows != 10) state.SkipWithError("wrong number of hits");
    sqlite3_finalize(st);
    sqlite3_finalize(plain_st);
}
BENCHMARK(BM_UnionSearch)->Unit(benchmark::kMicrosecond)->UseManualTime();

void BM_Counter(benchmark::State& state) {
    Module m("counter");
    m.Exec("INSERT INTO ROOT.ZELSYS (id, name) VALUES (0, '')");
    m.Commit();
    auto& f = F();
    using CountFn = uint64_t (*)();
    void* lib = dlopen(ZelorvexPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto count = lib ? reinterpret_cast<CountFn>(dlsym(lib, "ZelOrvexTranslations")) : nullptr;
    // The raw counters, each on a file of its own: with the module's
    // settings and log handling, and with the engine's defaults.
    const std::vector<std::string> table = {"INSERT INTO ROOT.ZELSYS (id, name) VALUES (0, '')"};
    RawFile tuned_file("counter-tuned", table), default_file("counter-default", table);
    Raw r(tuned_file.path, true), plain(default_file.path);
    sqlite3_stmt* sel = r.Prepare("SELECT id FROM ZELSYS");
    sqlite3_stmt* upd = r.Prepare("UPDATE ZELSYS SET id = ?");
    sqlite3_stmt* plain_sel = plain.Prepare("SELECT id FROM ZELSYS");
    sqlite3_stmt* plain_upd = plain.Prepare("UPDATE ZELSYS SET id = ?");
    bool ok = true;
    auto raw_counter = [&](Raw& r, sqlite3_stmt* sel, sqlite3_stmt* upd) {
        r.Exec("BEGIN IMMEDIATE");
        ok = ok && sqlite3_step(sel) == SQLITE_ROW;
        const int id = sqlite3_column_int(sel, 0) + 1;
        sqlite3_reset(sel);
        sqlite3_bind_int(upd, 1, id);
        ok = ok && sqlite3_step(upd) == SQLITE_DONE;
        sqlite3_reset(upd);
        r.Exec("COMMIT");
    };
    const uint64_t before = count ? count() : 0;
    Compare(
        state,
        [&] {
            ZelSQLHSTMT s, u;
            f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, m.dbc, &s);
            f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, m.dbc, &u);
            f.ZelSQLSetStmtAttr(s, ZEL_SQL_ATTR_CONCURRENCY,
                                reinterpret_cast<void*>(ZEL_SQL_CONCUR_LOCK), ZEL_SQL_IS_UINTEGER);
            int32_t id = 0;
            ZelSQLLEN ind;
            ok = ok && f.ZelSQLExecDirect(s, U("SELECT id FROM ROOT.ZELSYS FOR UPDATE OF id"),
                                          ZEL_SQL_NTS) == 0;
            f.ZelSQLBindCol(s, 1, ZEL_SQL_C_LONG, &id, 4, &ind);
            ok = ok && f.ZelSQLFetch(s) == 0;
            ++id;
            char name[33] = {};
            ZelSQLSMALLINT len = 0;
            f.ZelSQLGetCursorName(s, reinterpret_cast<ZelSQLCHAR*>(name), 32, &len);
            ok = ok && f.ZelSQLPrepare(u,
                                       U(std::string("UPDATE ROOT.ZELSYS SET id = ? WHERE "
                                                     "CURRENT OF ") +
                                         name),
                                       ZEL_SQL_NTS) == 0;
            f.ZelSQLBindParameter(u, 1, 1, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, 0, &id, 0, nullptr);
            ok = ok && f.ZelSQLExecute(u) == 0;
            f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
            f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, u);
            m.Commit();
        },
        {{"raw", [&] { raw_counter(r, sel, upd); }},
         {"raw_default", [&] { raw_counter(plain, plain_sel, plain_upd); }}});
    state.counters["translations"] =
        count ? static_cast<double>(count() - before) / static_cast<double>(state.iterations())
              : -1;
    if (!ok) state.SkipWithError("a counter step failed");
    sqlite3_finalize(sel);
    sqlite3_finalize(upd);
    sqlite3_finalize(plain_sel);
    sqlite3_finalize(plain_upd);
}
BENCHMARK(BM_Counter)->Unit(benchmark::kMicrosecond)->UseManualTime();

// The statements of one short request: a point query on a system table.
constexpr const char* kUserQuery = "SELECT COUNT(*) FROM ROOT.ZELUSER WHERE uid = 'admin'";

// The connect sequence of the database core, one query, and the end of it.
bool ModuleRequest(const std::string& path, const char* insert) {
    auto& f = F();
    ZelSQLHENV env;
    ZelSQLHDBC dbc;
    ZelSQLHSTMT s;
    char version[64];
    ZelSQLSMALLINT len;
    f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_ENV, nullptr, &env);
    f.ZelSQLSetEnvAttr(env, 200, reinterpret_cast<void*>(3), 0);
    f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_DBC, env, &dbc);
    bool ok = f.ZelSQLConnect(dbc, U(path), ZEL_SQL_NTS, nullptr, 0, nullptr, 0) == 0;
    f.ZelSQLSetConnectAttr(dbc, ZEL_SQL_ATTR_AUTOCOMMIT, nullptr, 0);
    f.ZelSQLSetConnectAttr(dbc, ZEL_SQL_ATTR_NOSCAN, reinterpret_cast<void*>(1), 0);
    f.ZelSQLGetInfo(dbc, ZEL_SQL_DBMS_VER, version, sizeof version, &len);
    f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, dbc, &s);
    ok = ok && f.ZelSQLExecDirect(s, U(insert ? insert : kUserQuery), ZEL_SQL_NTS) == 0;
    if (!insert) ok = ok && f.ZelSQLFetch(s) == 0;
    f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
    ok = f.ZelSQLEndTran(ZEL_SQL_HANDLE_ENV, env, ZEL_SQL_COMMIT) == 0 && ok;
    f.ZelSQLDisconnect(dbc);
    f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_DBC, dbc);
    f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_ENV, env);
    return ok;
}

void BM_Connect(benchmark::State& state) {
    Module m("connect");
    m.Commit();
    // A connection that stays open, as the server's others do: the file's
    // WAL stays in place for the baseline's connections too.
    Raw keep(m.path);
    bool ok = true;
    // The module lends a connection it keeps open; the raw baselines do
    // both: one takes a kept connection (with the module's settings) and
    // runs the query in a transaction, the other opens the file anew.
    Raw pooled(m.path, true);
    sqlite3_stmt* pooled_st = pooled.Prepare("SELECT COUNT(*) FROM ZELUSER WHERE uid = 'admin'");
    Compare(state, [&] { ok = ModuleRequest(m.path, nullptr) && ok; },
            {{"raw",
              [&] {
                  pooled.Exec("BEGIN");
                  ok = sqlite3_step(pooled_st) == SQLITE_ROW && ok;
                  sqlite3_reset(pooled_st);
                  pooled.Exec("COMMIT");
              }},
             {"raw_open", [&] {
                  Raw r(m.path);
                  sqlite3_stmt* st = r.Prepare("SELECT COUNT(*) FROM ZELUSER WHERE uid = 'admin'");
                  ok = sqlite3_step(st) == SQLITE_ROW && ok;
                  sqlite3_finalize(st);
              }}});
    sqlite3_finalize(pooled_st);
    if (!ok) state.SkipWithError("a request failed");
}
BENCHMARK(BM_Connect)->Unit(benchmark::kMicrosecond)->UseManualTime();

constexpr int kWriters = 8;
constexpr int kUnits = 200;  // per thread and iteration

void BM_Writers(benchmark::State& state) {
    Module m("writers");
    m.Exec("CREATE TABLE ROOT.LOG (who INTEGER, n INTEGER, note VARCHAR(40))");
    m.Commit();
    // The raw writers on a file of their own, with the module's settings.
    RawFile file("writers-raw",
                 {"CREATE TABLE ROOT.LOG (who INTEGER, n INTEGER, note VARCHAR(40))"});
    std::vector<Raw*> raws;
    for (int t = 0; t < kWriters; ++t) raws.push_back(new Raw(file.path, true));
    std::mutex turn;
    bool ok = true;
    std::mutex ok_mu;
    auto run = [&](auto unit) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kWriters; ++t)
            threads.emplace_back([&, t] {
                bool mine = true;
                for (int i = 0; i < kUnits; ++i) mine = unit(t, i) && mine;
                std::lock_guard<std::mutex> hold(ok_mu);
                ok = ok && mine;
            });
        for (auto& th : threads) th.join();
    };
    Compare(state,
            [&] {
                run([&](int t, int i) {
                    std::string sql = "INSERT INTO ROOT.LOG VALUES (" + std::to_string(t) + ", " +
                                      std::to_string(i) + ", 'logon')";
                    return ModuleRequest(m.path, sql.c_str());
                });
            },
            {{"raw", [&] {
                  run([&](int t, int i) {
                      std::string sql = "INSERT INTO LOG VALUES (" + std::to_string(t) + ", " +
                                        std::to_string(i) + ", 'logon')";
                      std::lock_guard<std::mutex> hold(turn);
                      return sqlite3_exec(raws[static_cast<size_t>(t)]->db,
                                          ("BEGIN IMMEDIATE; " + sql + "; COMMIT").c_str(), nullptr,
                                          nullptr, nullptr) == SQLITE_OK;
                  });
              }}});
    for (Raw* r : raws) delete r;
    if (!ok) state.SkipWithError("a write unit failed");
    state.SetItemsProcessed(state.iterations() * kWriters * kUnits);
}
BENCHMARK(BM_Writers)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
