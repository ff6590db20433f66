// bench-links: catalog request
// Document expiry of application-group maintenance (KovCSP_DocApplExpire:
// the segment list, the expiry delete under the load lock, the annotation
// delete, the segment row rewritten, each committed) against the raw
// baseline: one "DELETE FROM <table> WHERE DAY <= ?" with the cut-off
// bound, straight on the driver, committed, on the same table.
//
// The table holds ZEL_BENCH_ROWS rows (default 100,000) over 1,000 days;
// the cut-off takes half of them. Before each of the two timed calls the
// table is filled again (untimed). The counters give both times per call
// and "ratio" (expiry time / raw time); the target is raw / expiry of 0.8
// or more, that is a ratio of 1.25 or less.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "bench/benchdb.h"
#include "catalog/zelag.h"
#include "db/zeldoc.h"
#include "db/zelseg.h"
#include "request/zelcs.h"
#include "request/zelcs_applgroups.h"
#include "request/zelcs_bind.h"

namespace {

constexpr KovAgid kAgid = 5001;
constexpr int kDays = 1000;
constexpr KovDateType kCutOff = kDays / 2;

using benchdb::Die;

int Rows() {
    const char* v = std::getenv("ZEL_BENCH_ROWS");
    const int n = v != nullptr ? std::atoi(v) : 0;
    return n > 0 ? n : 100000;
}

struct Expiry {
    benchdb::Database db{"zelcs_agmaint_bench"};
    KovServer* server = db.server();
    std::vector<KovFieldFixedInfo> fields;
    KovApplGroup group{};
    KovSegment seg{};
    std::vector<KovField> values;
    std::vector<KovDocHandle> handles;
    std::vector<KovDocList> list;
    char app[3] = "A1";

    Expiry() {
        fields.resize(2);
        std::strcpy(fields[0].name, "APP");
        fields[0].type = 'S';
        fields[0].fixed_info.string_type = 'V';
        fields[0].fixed_info.string_len = 8;
        fields[0].mask = 0x8 | 0x1;
        std::strcpy(fields[1].name, "DAY");
        fields[1].type = 'I';
        fields[1].qual = 'D';
        fields[1].mask = 0x10 | 0x1;
        group.agid = kAgid;
        std::strcpy(group.name, "LEDGER");
        std::strcpy(group.agid_name, "LDG");
        group.ann_type = 'N';
        group.field_count = 2;
        group.fields = fields.data();
        group.id_applgroup = {0, 0xF, 0x77, 0x73, nullptr};
        int rc = KovDB_ApplGroupAdd(server, &group);
        seg.agid = kAgid;
        std::strcpy(seg.table_name, "LDG1");
        seg.start_date = 1;
        seg.stop_date = kDays;
        seg.closed_date = kDays;
        seg.mask = kKovSegPresent;
        if (rc == 0) rc = KovDB_SegmentAdd(server, &group, 0, nullptr, &seg);
        if (rc == 0) rc = KovDB_Commit(server, 0, "bench", __LINE__);
        if (rc != 0) Die("group", rc);
        KovCS_RegisterSubsystems();
        KovDB_RegisterApplGroupCatalog();

        const int rows = Rows();
        values.resize(static_cast<std::size_t>(rows) * 2);
        handles.resize(static_cast<std::size_t>(rows));
        list.resize(static_cast<std::size_t>(rows));
        for (int r = 0; r < rows; ++r) {
            KovField* v = &values[static_cast<std::size_t>(r) * 2];
            v[0].str = app;
            v[1].i32 = 1 + r % kDays;
            KovDocHandle& h = handles[static_cast<std::size_t>(r)];
            std::snprintf(h.doc_name, sizeof h.doc_name, "1FAA%d", r / 1000);
            h.doc_off = static_cast<std::uint32_t>(r) * 100;
            h.doc_len = 100;
            h.comp_len = 100;
            h.comp_type = 'O';
            h.annot = 'N';
            h.pri_nid = 1;
            list[static_cast<std::size_t>(r)] = {
                KovDoc{}, r + 1 < rows ? &list[static_cast<std::size_t>(r) + 1] : nullptr};
            list[static_cast<std::size_t>(r)].doc.values = v;
            list[static_cast<std::size_t>(r)].doc.handle = &h;
        }
    }

    // Empties the table and loads every row again.
    bool Fill() {
        {
            // An empty table answers "no data": not a failure here.
            benchdb::RawStmt empty(db.ctx());
            (void)empty.Run("DELETE FROM ROOT.LDG1");
        }
        std::int32_t committed = 0;
        const int rc =
            KovDB_DocLoad(server, &group, &seg, list.data(), nullptr, 0, Rows(), &committed);
        return rc == 0 && KovDB_Commit(server, 0, "bench", __LINE__) == 0;
    }
    bool Expire() { return KovCSP_DocApplExpire(server, &group, nullptr, kCutOff) == 0; }
    // The database layer's expiry delete alone, committed.
    bool DbExpire() {
        std::int32_t deleted = 0;
        const int rc =
            KovDB_DocExpire(server, &seg, "DAY", kCutOff, nullptr, nullptr, 0, 0, &deleted);
        return rc == 0 && deleted == Rows() / 2 && KovDB_Commit(server, 0, "bench", __LINE__) == 0;
    }
    bool Raw() {
        benchdb::RawStmt del(db.ctx());
        const std::int32_t cutoff = static_cast<std::int32_t>(kCutOff);
        del.Int(&cutoff);
        return del.Run("DELETE FROM ROOT.LDG1 WHERE DAY <= ?") == 0 &&
               KovDB_Commit(server, 0, "bench", __LINE__) == 0;
    }
};

Expiry& Fixture() {
    static Expiry e;
    return e;
}

void BM_DocApplExpireVsRaw(benchmark::State& state) {
    Expiry& e = Fixture();
    benchdb::CompareConsuming(
        state, [&] { return e.Fill(); }, [&] { return e.Expire(); }, [&] { return e.Raw(); });
}
BENCHMARK(BM_DocApplExpireVsRaw)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The same comparison for the database layer's expiry delete alone: how much
// of the gap is that delete's, and how much the maintenance's own.
void BM_DbDocExpireVsRaw(benchmark::State& state) {
    Expiry& e = Fixture();
    benchdb::CompareConsuming(
        state, [&] { return e.Fill(); }, [&] { return e.DbExpire(); }, [&] { return e.Raw(); });
}
BENCHMARK(BM_DbDocExpireVsRaw)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
