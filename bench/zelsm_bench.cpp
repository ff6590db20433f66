// bench-links: catalog
// The routing read of every store and retrieval: a storage set with its
// four nodes, read through the family (KovDB_StorageSetGetInfo) against the
// same two statements run directly through the driver into a node array.
// 100 sets of four nodes each. Reports both times per read and their ratio.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/benchdb.h"
#include "catalog/zelsm.h"

namespace {

constexpr int kSets = 100;
constexpr int kNodes = 4;
// With 100 sets, 1,000 reads visit each set ten times.
constexpr int kReads = 1000;

using benchdb::Die;

// Holds the seeded sets and the two readers. server is initialised from db, so db has to be
// declared first.
struct Sets {
    benchdb::Database db{"zelsm_bench"};
    KovServer* server = db.server();

    Sets() {
        for (KovSid sid = 1; sid <= kSets; ++sid) {
            KovStorageSet set{};
            set.sid = sid;
            std::strcpy(set.name, "SET");
            if (int rc = KovDB_StorageSetAdd(server, &set); rc != 0) Die("set", rc);
            // Node ids 1 to 4 repeat in every set, so a node is told apart only by its set id and
            // node id together.
            for (KovNid nid = 1; nid <= kNodes; ++nid) {
                KovStorageNode node{};
                node.nid = nid;
                node.status = 0x4;
                std::strcpy(node.name, "NODE");
                std::strcpy(node.server, "objsrv.example");
                if (int rc = KovDB_StorageNodeAdd(server, sid, &node); rc != 0) Die("node", rc);
            }
        }
        if (int rc = KovDB_Commit(server, 0, "bench", __LINE__); rc != 0) Die("commit", rc);
    }
    // The number of nodes of the set, through the family.
    int Family(KovSid sid) {
        // The node array is the caller's to free. num_nodes lies in the struct itself and is still
        // valid afterwards. A failed read gives -1, which can't match kNodes.
        KovStorageSet set{};
        if (KovDB_StorageSetGetInfo(server, sid, &set) != 0) return -1;
        std::free(set.nodes);
        return set.num_nodes;
    }
    // The same reads straight on the driver.
    int Raw(KovSid sid) {
        KovDBContext* ctx = server->conn.db;
        KovDBMSFuncs& f = ctx->funcs;
        KovStorageSet set{};
        // Ten indicators serve the node statement, the wider of the two; the set statement uses
        // the first six.
        ZelSQLLEN ind[10] = {};
        std::string sql =
            "SELECT sid, name, description, load_type, upd_userid, upd_date FROM ROOT.ZELSET "
            "WHERE sid = ? FOR READ ONLY";
        ZelSQLHSTMT s = nullptr;
        if (f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, ctx->hdbc, &s) != 0) return -1;
        // The driver is given the address of sid, not its value, and reads it on execution. The
        // parameter lives until the function returns, which covers both statements.
        f.ZelSQLBindParameter(s, 1, ZEL_SQL_PARAM_INPUT, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, 0,
                              &sid, 0, nullptr);
        // Becomes 0 only once a row is fetched, so a failed execution and an unknown set end the
        // same way, with -1.
        int found = -1;
        if (f.ZelSQLExecDirect(s, reinterpret_cast<ZelSQLCHAR*>(sql.data()), ZEL_SQL_NTS) == 0) {
            f.ZelSQLBindCol(s, 1, ZEL_SQL_C_LONG, &set.sid, 4, &ind[0]);
            f.ZelSQLBindCol(s, 2, ZEL_SQL_C_CHAR, set.name, sizeof set.name, &ind[1]);
            f.ZelSQLBindCol(s, 3, ZEL_SQL_C_CHAR, set.description, sizeof set.description, &ind[2]);
            // Bound as one raw byte, since a character binding would need room for a terminator as
            // well.
            f.ZelSQLBindCol(s, 4, ZEL_SQL_C_BINARY, &set.load_type, 1, &ind[3]);
            f.ZelSQLBindCol(s, 5, ZEL_SQL_C_CHAR, set.upd_userid, sizeof set.upd_userid, &ind[4]);
            f.ZelSQLBindCol(s, 6, ZEL_SQL_C_SBIGINT, &set.upd_date, 8, &ind[5]);
            if (f.ZelSQLFetch(s) == 0) found = 0;
        }
        // Freed before the result is tested, so the early return leaves no handle behind. The
        // variable then takes the handle of the second statement.
        f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
        if (found != 0) return -1;

        std::vector<KovStorageNode> nodes;
        // A single row buffer: each fetch overwrites n, and push_back copies it into the vector
        // before the next one.
        KovStorageNode n{};
        sql =
            "SELECT nid, name, description, logon, passwd, server, status, sec_nid, upd_userid, "
            "upd_date FROM ROOT.ZELNODE WHERE sid = ? ORDER BY nid";
        if (f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, ctx->hdbc, &s) != 0) return -1;
        // Parameter bindings belong to a handle, so the new one needs sid bound again.
        f.ZelSQLBindParameter(s, 1, ZEL_SQL_PARAM_INPUT, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, 0,
                              &sid, 0, nullptr);
        if (f.ZelSQLExecDirect(s, reinterpret_cast<ZelSQLCHAR*>(sql.data()), ZEL_SQL_NTS) == 0) {
            // Column numbers follow the select list above, and the C type and width follow the
            // field in KovStorageNode; a change to one needs the same change in the others.
            f.ZelSQLBindCol(s, 1, ZEL_SQL_C_SHORT, &n.nid, 2, &ind[0]);
            f.ZelSQLBindCol(s, 2, ZEL_SQL_C_CHAR, n.name, sizeof n.name, &ind[1]);
            f.ZelSQLBindCol(s, 3, ZEL_SQL_C_CHAR, n.description, sizeof n.description, &ind[2]);
            f.ZelSQLBindCol(s, 4, ZEL_SQL_C_CHAR, n.logon, sizeof n.logon, &ind[3]);
            f.ZelSQLBindCol(s, 5, ZEL_SQL_C_CHAR, n.passwd, sizeof n.passwd, &ind[4]);
            f.ZelSQLBindCol(s, 6, ZEL_SQL_C_CHAR, n.server, sizeof n.server, &ind[5]);
            f.ZelSQLBindCol(s, 7, ZEL_SQL_C_LONG, &n.status, 4, &ind[6]);
            f.ZelSQLBindCol(s, 8, ZEL_SQL_C_SHORT, &n.sec_nid, 2, &ind[7]);
            f.ZelSQLBindCol(s, 9, ZEL_SQL_C_CHAR, n.upd_userid, sizeof n.upd_userid, &ind[8]);
            f.ZelSQLBindCol(s, 10, ZEL_SQL_C_SBIGINT, &n.upd_date, 8, &ind[9]);
            while (f.ZelSQLFetch(s) == 0) nodes.push_back(n);
        }
        f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
        // If the second statement fails the vector is still empty and the result is 0, which the
        // check against kNodes rejects too.
        return static_cast<int>(nodes.size());
    }
};

void BM_SetReadVsRaw(benchmark::State& state) {
    // Seeded once, on the first entry, and shared by later runs of the benchmark.
    static Sets c;
    // Maps a call index to a seeded id: 0 gives 1, 99 gives 100 and 100 gives 1 again. Both sides
    // use it, so they read the same set for the same index.
    auto sid = [](long k) { return static_cast<KovSid>(1 + k % kSets); };
    benchdb::CompareWithRaw(
        state, kReads, [&](long k) { return c.Family(sid(k)) == kNodes; },
        [&](long k) { return c.Raw(sid(k)) == kNodes; });
}
BENCHMARK(BM_SetReadVsRaw)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
