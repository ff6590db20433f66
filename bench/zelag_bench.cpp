// bench-links: catalog
// The rights check of every document operation: the permission row that
// applies to a user on an application group, read through the family
// (KovDB_ApplGroupIdGetInfo with the user's list of itself and its three
// groups) against the same statement run directly through the driver with
// the choice of the applying row written out by hand. The table holds 500
// rows: on each of 100 groups the rows of the user, of its three groups and
// of the public. Reports both times per check and their ratio.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/benchdb.h"
#include "catalog/zelag.h"

namespace {

constexpr int kGroups = 100;
constexpr int kChecks = 1000;
constexpr const char* kList = "IN (12, 30, 7, 41)";

using benchdb::Die;

struct Perms {
    benchdb::Database db{"zelag_bench"};
    KovServer* server = db.server();

    Perms() {
        for (KovAgid agid = 1; agid <= kGroups; ++agid) {
            for (KovId id : {0, 12, 30, 7, 41}) {
                KovIdApplGroup p{};
                p.doc_perms = static_cast<std::uint16_t>(id);
                p.q_restrict = const_cast<char*>(id == 7 ? "ACCOUNT = 'A1'" : "");
                if (int rc = KovDB_ApplGroupIdAdd(server, agid, id, &p); rc != 0) Die("perms", rc);
            }
        }
        if (int rc = KovDB_Commit(server, 0, "bench", __LINE__); rc != 0) Die("commit", rc);
    }
    // The doc_perms of the applying row, through the family.
    int Family(KovAgid agid) {
        KovIdApplGroup p{};
        if (KovDB_ApplGroupIdGetInfo(server, agid, kList, 0, 1, &p) != 0) return -1;
        std::free(p.q_restrict);
        return p.doc_perms;
    }
    // The same read straight on the driver.
    int Raw(KovAgid agid) {
        KovDBContext* ctx = server->conn.db;
        KovDBMSFuncs& f = ctx->funcs;
        std::int32_t keys[6] = {agid, 0, 12, 30, 7, 41};
        static char text[32701];
        std::int16_t words[3] = {};
        std::int32_t id = 0;
        ZelSQLLEN ind[5] = {};
        std::string sql =
            "SELECT q_restrict, id_perms, doc_perms, ann_perms, id FROM ROOT.ZELAGPERMS WHERE agid "
            "= ? AND id IN (?, ?, ?, ?, ?) FOR READ ONLY";
        ZelSQLHSTMT s = nullptr;
        if (f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, ctx->hdbc, &s) != 0) return -1;
        for (int k = 0; k < 6; ++k)
            f.ZelSQLBindParameter(s, static_cast<ZelSQLUSMALLINT>(k + 1), ZEL_SQL_PARAM_INPUT,
                                  ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, 0, &keys[k], 0, nullptr);
        int best_id = -1, best_perms = -1;
        std::string best_text;
        if (f.ZelSQLExecDirect(s, reinterpret_cast<ZelSQLCHAR*>(sql.data()), ZEL_SQL_NTS) == 0) {
            f.ZelSQLBindCol(s, 1, ZEL_SQL_C_CHAR, text, sizeof text, &ind[0]);
            for (int c = 0; c < 3; ++c)
                f.ZelSQLBindCol(s, static_cast<ZelSQLUSMALLINT>(c + 2), ZEL_SQL_C_SHORT, &words[c],
                                2, &ind[c + 1]);
            f.ZelSQLBindCol(s, 5, ZEL_SQL_C_LONG, &id, 4, &ind[4]);
            while (f.ZelSQLFetch(s) == 0) {
                if (best_id < 0 || best_id == 0 || (id != 0 && id < best_id)) {
                    best_id = id;
                    best_perms = words[1];
                    best_text = text;
                }
            }
        }
        f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
        return best_perms;
    }
};

void BM_ApplyingRowVsRaw(benchmark::State& state) {
    static Perms c;
    auto agid = [](long k) { return static_cast<KovAgid>(1 + k % kGroups); };
    benchdb::CompareWithRaw(
        state, kChecks, [&](long k) { return c.Family(agid(k)) == 7; },
        [&](long k) { return c.Raw(agid(k)) == 7; });
}
BENCHMARK(BM_ApplyingRowVsRaw)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
