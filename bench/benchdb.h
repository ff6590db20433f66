// A scratch database of the embedded driver module for the database
// benchmarks: made in /tmp, with a local connection record started on it
// and a unit of work open, and removed with the object; the timing of a
// call through a family against the same work straight on the driver; and
// a raw statement on the driver for that other side.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/zelag.h"
#include "catalog/zelapp.h"
#include "db/zelsys.h"
#include "tests/platform/testowner.h"
#include "wire/zelxdrcs_ag.h"

namespace benchdb {

[[noreturn]] inline void Die(const char* what, int rc) {
    std::fprintf(stderr, "setup failed: %s (%d)\n", what, rc);
    std::exit(1);
}

// One field of a benchmark group: stored, texts of varying length.
inline KovFieldFixedInfo Field(const char* name, char type, std::uint16_t len = 0) {
    KovFieldFixedInfo f{};
    std::strncpy(f.name, name, sizeof f.name - 1);
    f.type = type;
    f.mask = 0x1;
    f.fixed_info.string_type = 'V';
    f.fixed_info.string_len = len;
    return f;
}

// A local connection record started on an existing database (a served
// instance's, say).
struct Local {
    explicit Local(const std::string& path) {
        setenv("ZEL_USER_EXITS_DIR", ZEL_BUILD_TREE "/bin/exits", 1);
        server.conn.kind = kKovConnLocal;
        server.conn.instance = strdup(path.c_str());
        // The tables are the owner's that zelinit named.
        server.conn.cfg = settings.data();
        if (int rc = KovDB_Startup(&server); rc != 0) Die("start-up", rc);
    }
    ~Local() {
        KovDB_Shutdown(&server);
        std::free(server.conn.instance);
    }
    Local(const Local&) = delete;
    Local& operator=(const Local&) = delete;
    std::string settings = zeltest::OwnerSettings();
    KovServer server{};
};

// Adds `group` with its first application to the database at `path`,
// with a permission row that lets every user search and retrieve it.
inline void AddGroupForEverybody(const std::string& path, KovApplGroup* group) {
    Local local(path);
    KovServer* s = &local.server;
    KovIdAppl own_view{0, nullptr};
    KovIdApplGroup everybody{0, 0x1, 0x3, 0x0, nullptr};
    int rc = KovDB_Init(s);
    if (rc == 0) rc = KovDB_ApplGroupAdd(s, group);
    if (rc == 0) rc = KovDB_ApplAdd(s, group->agid, &group->appls[0]);
    if (rc == 0) rc = KovDB_ApplIdAdd(s, group->agid, group->appls[0].aid, 0, &own_view);
    if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, group->agid, 0, &everybody);
    KovDB_Term(s, rc);
    if (rc != 0) Die("catalogue", rc);
}

class Database {
  public:
    explicit Database(const char* tag) {
        setenv("ZEL_USER_EXITS_DIR", ZEL_BUILD_TREE "/bin/exits", 1);
        path_ = std::string("/tmp/") + tag + "_" + std::to_string(getpid()) + ".db";
        unlink(path_.c_str());
        server_ = new KovServer{};
        server_->conn.kind = kKovConnLocal;
        server_->conn.instance = strdup(path_.c_str());
        if (int rc = KovDB_Startup(server_); rc != 0) Die("start-up", rc);
        KovDBContext* ctx = server_->conn.db;
        if (int rc = ctx->funcs.KovDBMS_DatabaseCreate(nullptr, path_.c_str(), "ROOT", nullptr))
            Die("database", rc);
        if (int rc = KovDB_Init(server_); rc != 0) Die("connect", rc);
    }
    ~Database() {
        KovDB_Term(server_, 0);
        KovDB_Shutdown(server_);
        std::free(server_->conn.instance);
        delete server_;
        for (const char* suffix : {"", "-wal", "-shm"}) unlink((path_ + suffix).c_str());
    }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    KovServer* server() const { return server_; }
    KovDBContext* ctx() const { return server_->conn.db; }
    // The database file, for a raw connection of its own.
    const std::string& path() const { return path_; }

  private:
    KovServer* server_ = nullptr;
    std::string path_;
};

// The counters of a comparison: both times per call (in microseconds) and
// their ratio.
inline void ReportRatio(benchmark::State& state, double family_total, double raw_total,
                        double calls) {
    double family_us = family_total * 1e6 / calls, raw_us = raw_total * 1e6 / calls;
    state.counters["family_us"] = family_us;
    state.counters["raw_us"] = raw_us;
    state.counters["ratio"] = raw_us > 0 ? family_us / raw_us : 0;
}

// Runs `calls` reads through the family, then as many raw ones, per
// iteration; each read gets a running number (0, 1, ... over all
// iterations) and says whether it found what it should. The iteration time
// is the family's; the counters give both times per read and their ratio.
template <typename Family, typename Raw>
void CompareWithRaw(benchmark::State& state, int calls, Family family, Raw raw) {
    double family_total = 0, raw_total = 0;
    long next = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i)
            if (!family(next + i)) state.SkipWithError("family read");
        auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i)
            if (!raw(next + i)) state.SkipWithError("raw read");
        auto t2 = std::chrono::steady_clock::now();
        next += calls;
        double spent = std::chrono::duration<double>(t1 - t0).count();
        family_total += spent;
        raw_total += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(spent);
    }
    ReportRatio(state, family_total, raw_total, static_cast<double>(state.iterations()) * calls);
}

// Per iteration: `fixture` (untimed), `family` (timed), `fixture` again
// (untimed), `raw` (timed): for calls that consume what they work on (a
// delete). Each call says whether it did what it should. The iteration
// time is the family's; the counters as above.
template <typename Fixture, typename Family, typename Raw>
void CompareConsuming(benchmark::State& state, Fixture fixture, Family family, Raw raw) {
    double family_total = 0, raw_total = 0;
    for (auto _ : state) {
        if (!fixture()) state.SkipWithError("fixture");
        auto t0 = std::chrono::steady_clock::now();
        if (!family()) state.SkipWithError("family call");
        auto t1 = std::chrono::steady_clock::now();
        if (!fixture()) state.SkipWithError("fixture");
        auto t2 = std::chrono::steady_clock::now();
        if (!raw()) state.SkipWithError("raw call");
        auto t3 = std::chrono::steady_clock::now();
        double spent = std::chrono::duration<double>(t1 - t0).count();
        family_total += spent;
        raw_total += std::chrono::duration<double>(t3 - t2).count();
        state.SetIterationTime(spent);
    }
    ReportRatio(state, family_total, raw_total, static_cast<double>(state.iterations()));
}

// One statement straight on the driver: integer and text parameters bound
// in place, run directly, the rows fetched to the end into the columns
// given, and freed. The caller keeps the values alive until Run returns.
class RawStmt {
  public:
    explicit RawStmt(KovDBContext* ctx) : f_(ctx->funcs) {
        f_.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, ctx->hdbc, &s_);
    }
    ~RawStmt() { f_.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s_); }
    RawStmt(const RawStmt&) = delete;
    RawStmt& operator=(const RawStmt&) = delete;

    void Int(const std::int32_t* v) {
        f_.ZelSQLBindParameter(s_, ++n_, ZEL_SQL_PARAM_INPUT, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, 0,
                               const_cast<std::int32_t*>(v), 0, nullptr);
    }
    void Text(const char* v, int size) {
        f_.ZelSQLBindParameter(s_, ++n_, ZEL_SQL_PARAM_INPUT, ZEL_SQL_C_CHAR, ZEL_SQL_VARCHAR,
                               static_cast<ZelSQLULEN>(size), 0, const_cast<char*>(v), size, &nts_);
    }
    // A result column: its buffer type, buffer and length.
    struct Column {
        ZelSQLSMALLINT c_type;
        void* buffer;
        ZelSQLLEN length;
    };
    // Runs the text; with `columns`, binds them and fetches every row. The
    // rows fetched (0 without columns), or -1.
    int Run(std::string sql, const std::vector<Column>& columns = {}) {
        if (f_.ZelSQLExecDirect(s_, reinterpret_cast<ZelSQLCHAR*>(sql.data()), ZEL_SQL_NTS) !=
            ZEL_SQL_SUCCESS)
            return -1;
        if (columns.empty()) return 0;
        std::vector<ZelSQLLEN> ind(columns.size());
        for (std::size_t c = 0; c < columns.size(); ++c)
            f_.ZelSQLBindCol(s_, static_cast<ZelSQLUSMALLINT>(c + 1), columns[c].c_type,
                             columns[c].buffer, columns[c].length, &ind[c]);
        int rows = 0;
        while (KovDBStmt::Ok(f_.ZelSQLFetch(s_))) ++rows;
        return rows;
    }

  private:
    KovDBMSFuncs& f_;
    ZelSQLHSTMT s_ = nullptr;
    ZelSQLUSMALLINT n_ = 0;
    ZelSQLLEN nts_ = ZEL_SQL_NTS;
};

}  // namespace benchdb
