// bench-links: catalog request
// The request frame on a local connection: the system parameters read
// through KovCS_SystemGetInfo (entry, unit of work, read, exit, free)
// against the same row read with a prepared statement straight on the
// driver. Reports both times per read and their ratio. The frame runs on a
// connection record of its own that holds the database open across
// operations, as a server's does; each read begins and ends its own unit
// of work. Such a connection keeps the row it read and answers the next
// reads from it for up to a second (request/zelcs_system.cpp), so most of
// the first benchmark's reads are answered from the kept row; the second
// one (BM_SystemGetInfoLocalRead) moves the catalogue generation before
// each read, so that every read runs the whole frame with its unit of work
// and its read of the row.
//
// A third benchmark measures the unit alone: the system row read in a
// read-only unit (KovDB_InitRead, as the frame reads it) against the same
// read in an ordinary unit (KovDB_Init: a transaction begun and committed
// around it), rounds of each alternating; counters read_unit_us,
// plain_unit_us (medians per read) and their ratio, and raw_fresh_us: the
// prepared read of the first benchmark with its transaction ended after
// each read, as a reader of the current row must end it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/benchdb.h"
#include "bench/fragbench.h"
#include "request/zelcs.h"
#include "server/zelsrvr_catgen.h"

namespace {

using benchdb::Die;

constexpr int kReads = 1000;

struct SystemRow {
    benchdb::Database db{"zelcs_system_bench"};
    KovServer* server = db.server();
    KovServer frame{};
    ZelSQLHSTMT raw = nullptr;
    std::int32_t passwd_exp = 0;
    ZelSQLLEN ind = 0;

    SystemRow() {
        KovDBMSFuncs& f = server->conn.db->funcs;
        std::string sql =
            "INSERT INTO ROOT.ZELSYS (id, nid, cdid, name, passwd_exp, passwd_min_len, time_out, "
            "syslog_mask, exitlog_mask, sys_mask) VALUES (0, 0, 0, '', 90, 6, 3600, 1, 2, 3)";
        ZelSQLHSTMT s = nullptr;
        if (f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, server->conn.db->hdbc, &s) != 0)
            Die("alloc", 1);
        if (int rc = f.ZelSQLExecDirect(s, reinterpret_cast<ZelSQLCHAR*>(sql.data()), ZEL_SQL_NTS))
            Die("seed", rc);
        f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
        if (int rc = KovDB_Commit(server, 0, "bench", __LINE__); rc != 0) Die("commit", rc);

        sql =
            "SELECT passwd_exp, passwd_min_len, time_out, syslog_mask, exitlog_mask, sys_mask, "
            "upd_userid, upd_date, buf_resv, sys_mask2, min_gid FROM ROOT.ZELSYS";
        if (f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, server->conn.db->hdbc, &raw) != 0)
            Die("alloc", 1);
        if (int rc = f.ZelSQLPrepare(raw, reinterpret_cast<ZelSQLCHAR*>(sql.data()), ZEL_SQL_NTS))
            Die("prepare", rc);
        f.ZelSQLBindCol(raw, 1, ZEL_SQL_C_LONG, &passwd_exp, 4, &ind);

        KovCS_RegisterSubsystems();
        frame.conn.kind = kKovConnLocal;
        frame.conn.instance = server->conn.instance;
        frame.conn.owner_uid = geteuid();
        frame.conn.owner_gid = getegid();
        if (int rc = KovCS_InitSubSystem(&frame, kKovCSSubDatabase); rc != 0) Die("hold", rc);
    }
    ~SystemRow() {
        KovCS_TermSubSystem(&frame, kKovCSSubDatabase);
        server->conn.db->funcs.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, raw);
        KovCS_SetSubsystems(nullptr);
    }
    bool Family() {
        KovSystem* system = nullptr;
        const bool ok = KovCS_SystemGetInfo(&frame, &system) == 0 && system->passwd_exp == 90;
        KovCS_SystemFree(system);
        return ok;
    }
    bool Raw() {
        KovDBMSFuncs& f = server->conn.db->funcs;
        passwd_exp = 0;
        const bool ok = f.ZelSQLExecute(raw) == 0 && f.ZelSQLFetch(raw) == 0 && passwd_exp == 90;
        f.ZelSQLFreeStmt(raw, ZEL_SQL_CLOSE);
        return ok;
    }
    // The prepared read with its transaction ended after it, so that the
    // next read sees what was committed meanwhile (Raw keeps the snapshot
    // of its first read for the whole run and so never pays the engine's
    // read locks).
    bool RawFresh() {
        return Raw() && server->conn.db->funcs.ZelSQLEndTran(
                            ZEL_SQL_HANDLE_DBC, server->conn.db->hdbc, ZEL_SQL_COMMIT) == 0;
    }
};

void BM_SystemGetInfoLocal(benchmark::State& state) {
    SystemRow row;
    benchdb::CompareWithRaw(
        state, kReads, [&](long) { return row.Family(); }, [&](long) { return row.Raw(); });
}
BENCHMARK(BM_SystemGetInfoLocal)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SystemGetInfoLocalRead(benchmark::State& state) {
    SystemRow row;
    benchdb::CompareWithRaw(
        state, kReads,
        [&](long) {
            KovSERVP_CatalogChanged();
            return row.Family();
        },
        [&](long) { return row.Raw(); });
}
BENCHMARK(BM_SystemGetInfoLocalRead)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SystemReadUnit(benchmark::State& state) {
    SystemRow row;
    KovServer* server = &row.frame;
    auto system = std::make_unique<KovSystem>();
    const auto read = [&](bool read_only) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kReads; ++i) {
            const int rc = read_only ? KovDB_InitRead(server) : KovDB_Init(server);
            if (rc != 0) return -1.0;
            const int got = KovDB_SystemGetInfo(server, system.get());
            const int end = read_only ? KovDB_TermRead(server, got) : KovDB_Term(server, got);
            if (got != 0 || end != 0 || system->passwd_exp != 90) return -1.0;
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const auto fresh = [&] {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kReads; ++i)
            if (!row.RawFresh()) return -1.0;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::vector<double> read_only, plain, raw;
    for (auto _ : state) {
        const bool first = read_only.size() % 2 == 0;
        if (first) read_only.push_back(read(true));
        plain.push_back(read(false));
        raw.push_back(fresh());
        if (!first) read_only.push_back(read(true));
        if (read_only.back() < 0 || plain.back() < 0 || raw.back() < 0) {
            state.SkipWithError("a read failed");
            return;
        }
        state.SetIterationTime(read_only.back());
    }
    const double ro = fragbench::Median(read_only), pl = fragbench::Median(plain);
    state.counters["read_unit_us"] = 1e6 * ro / kReads;
    state.counters["plain_unit_us"] = 1e6 * pl / kReads;
    state.counters["ratio"] = pl > 0 ? ro / pl : 0;
    state.counters["raw_fresh_us"] = 1e6 * fragbench::Median(raw) / kReads;
}
BENCHMARK(BM_SystemReadUnit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
