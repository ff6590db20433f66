// bench-links: catalog
// The delete of 1,234 resource handles of a group by their ids
// (KovDB_ResHandleDelete: batches of 1,000, 200, 30 and 4 markers) against
// one DELETE with the 1,234 ids bound, straight on the driver module, each
// side deleting the same 1,234 handles of a table of 20,000. Reports both
// times per delete and their ratio.
#include <benchmark/benchmark.h>

#include <numeric>
#include <string>
#include <vector>

#include "bench/benchdb.h"
#include "catalog/zelres.h"

namespace {

constexpr int kOthers = 20000;
constexpr int kIds = 1234;

using benchdb::Die;

struct Handles {
    benchdb::Database db{"zelres_bench"};
    KovServer* server = db.server();
    std::vector<std::int32_t> rids = std::vector<std::int32_t>(kIds);

    Handles() {
        for (int i = 0; i < kOthers; ++i) Add(5000 + i % 10, i + 1);
        std::iota(rids.begin(), rids.end(), 1);
        if (int rc = KovDB_Commit(server, 0, "bench", __LINE__); rc != 0) Die("commit", rc);
    }
    bool Add(KovAgid agid, std::int32_t rid) {
        KovResHandle h{agid, rid, 1, 0, 'O', 1700000000, 100, 300, nullptr};
        return KovDB_ResHandleAdd(server, &h) == 0;
    }
};

void BM_ResHandleDeleteVsRaw(benchmark::State& state) {
    static Handles h;
    static const KovAgid kGroup = 7001;
    auto fixture = [&] {
        for (std::int32_t rid : h.rids)
            if (!h.Add(kGroup, rid)) return false;
        return true;
    };
    benchdb::CompareConsuming(
        state, fixture,
        [&] { return KovDB_ResHandleDelete(h.server, kGroup, kIds, h.rids.data()) == 0; },
        [&] {
            benchdb::RawStmt st(h.db.ctx());
            st.Int(&kGroup);
            std::string sql = "DELETE FROM ROOT.ZELRES WHERE agid = ? AND rid IN (";
            for (int i = 0; i < kIds; ++i) {
                st.Int(&h.rids[static_cast<std::size_t>(i)]);
                sql += i ? ", ?" : "?";
            }
            return st.Run(sql + ")") == 0;
        });
}
BENCHMARK(BM_ResHandleDeleteVsRaw)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
