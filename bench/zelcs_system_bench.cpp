// bench-links: catalog request
// The request frame on a local connection: the system parameters read
// through KovCS_SystemGetInfo (entry, unit of work, read, exit, free)
// against the same row read with a prepared statement straight on the
// driver. Reports both times per read and their ratio. The frame runs on a
// connection record of its own that holds the database open across
// operations, as a server's does; each read begins and ends its own unit
// of work.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "bench/benchdb.h"
#include "request/zelcs.h"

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
};

void BM_SystemGetInfoLocal(benchmark::State& state) {
    SystemRow row;
    benchdb::CompareWithRaw(
        state, kReads, [&](long) { return row.Family(); }, [&](long) { return row.Raw(); });
}
BENCHMARK(BM_SystemGetInfoLocal)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
