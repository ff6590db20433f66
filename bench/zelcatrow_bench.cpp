// bench-links: catalog
// A catalogue read through the row layer against the same statement run
// directly through the driver module: 1,000 reads of one administration
// right by object and holder (KovDB_UserGroupIdQuery and its QueryNext to
// the end) out of 10,000 rows, each read a statement of its own. The raw
// side allocates, binds the two keys, runs the text the family runs, binds
// the three columns, fetches to the end and frees. Reports both times per
// read and their ratio; the row layer (owned parameter copies, a fetch
// buffer from a column table, classification and trace gates) should stay
// within a few per cent of the raw driver.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench/benchdb.h"
#include "catalog/zelid.h"

namespace {

constexpr int kRights = 10000;
constexpr int kReads = 1000;

using benchdb::Die;

struct Catalog {
    benchdb::Database db{"zelcatrow_bench"};
    KovServer* server = db.server();

    Catalog() {
        for (int i = 0; i < kRights; ++i) {
            KovUsrGrpId right{i + 1, 7 + i % 50, {}};
            if (int rc = KovDB_UserGroupIdAdd(server, &right); rc != 0) Die("right", rc);
        }
        if (int rc = KovDB_Commit(server, 0, "bench", __LINE__); rc != 0) Die("commit", rc);
    }
    // The right of object `id` for its holder, through the family.
    int Family(std::int32_t id) {
        const std::string holder = "= " + std::to_string(7 + (id - 1) % 50);
        KovUsrGrpId right{};
        int rc = KovDB_UserGroupIdQuery(server, id, holder.c_str(), &right);
        int rows = 0;
        while (rc == 0) {
            ++rows;
            rc = KovDB_UserGroupIdQueryNext(server, &right);
        }
        return rc == 11 ? rows : -1;
    }

    // The same read straight on the driver.
    int Raw(std::int32_t id) {
        KovDBContext* ctx = server->conn.db;
        KovDBMSFuncs& f = ctx->funcs;
        std::int32_t keys[2] = {id, 7 + (id - 1) % 50};
        std::int32_t row[3] = {};
        ZelSQLLEN ind[3] = {};
        std::string sql =
            "SELECT id, owner_id, perms FROM ROOT.ZELUSRGRPID WHERE id = ? AND owner_id = ? FOR "
            "READ ONLY";
        ZelSQLHSTMT s = nullptr;
        if (f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, ctx->hdbc, &s) != 0) return -1;
        for (int k = 0; k < 2; ++k)
            f.ZelSQLBindParameter(s, static_cast<ZelSQLUSMALLINT>(k + 1), ZEL_SQL_PARAM_INPUT,
                                  ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, 0, 0, &keys[k], 0, nullptr);
        int rows = -1;
        if (f.ZelSQLExecDirect(s, reinterpret_cast<ZelSQLCHAR*>(sql.data()), ZEL_SQL_NTS) == 0) {
            for (int c = 0; c < 3; ++c)
                f.ZelSQLBindCol(s, static_cast<ZelSQLUSMALLINT>(c + 1), ZEL_SQL_C_LONG, &row[c], 4,
                                &ind[c]);
            rows = 0;
            while (f.ZelSQLFetch(s) == 0) ++rows;
        }
        f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
        return rows;
    }
};

void BM_RightReadVsRaw(benchmark::State& state) {
    static Catalog c;
    double family_total = 0, raw_total = 0;
    std::int32_t next = 1;
    for (auto _ : state) {
        const std::int32_t first = next;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kReads; ++i)
            if (c.Family(first + i) != 1) state.SkipWithError("family read");
        auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < kReads; ++i)
            if (c.Raw(first + i) != 1) state.SkipWithError("raw read");
        auto t2 = std::chrono::steady_clock::now();
        next = first + kReads > kRights ? 1 : first + kReads;
        double family = std::chrono::duration<double>(t1 - t0).count();
        family_total += family;
        raw_total += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(family);
    }
    double n = static_cast<double>(state.iterations()) * kReads;
    double family_us = family_total * 1e6 / n, raw_us = raw_total * 1e6 / n;
    state.counters["family_us"] = family_us;
    state.counters["raw_us"] = raw_us;
    state.counters["ratio"] = raw_us > 0 ? family_us / raw_us : 0;
}
BENCHMARK(BM_RightReadVsRaw)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
