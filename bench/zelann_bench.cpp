// bench-links: catalog SQLite::SQLite3
// Annotations against the same statements straight on the driver module,
// over 100,000 notes on 10,000 documents (ten each, owners 0, 7, 12 and
// others) and 1,000 documents with one public note:
//   - the existence check KovDB_AnnCount of a user in one group, once per
//     document hit when notes are searched; the plan of its statement must
//     use an index of "ZELANN" (checked at start-up, the run fails else);
//   - the query of a one-note document (KovDB_AnnQuery and the QueryNext
//     that ends it), whose open allocates the 1.06 MB row buffer; the raw
//     side binds the same twelve columns into buffers made once;
//   - the delete by 1,234 loads (statements of 500, 500, 200, 30 and 4
//     terms) against raw statements of 500, 500 and 234 bound patterns
//     (one statement of 1,234 terms is deeper than SQLite takes), each side
//     deleting 1,234 notes.
// Reports both times per call and their ratio.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/benchdb.h"
#include "catalog/zelann.h"

namespace {

constexpr int kDocs = 10000;
constexpr int kNotesPerDoc = 10;
constexpr int kSingles = 1000;
constexpr int kLoads = 1234;
constexpr const char* kIds = "IN (7, 12)";

using benchdb::Die;
using benchdb::RawStmt;

KovDocHandle Handle(const char* prefix, int k) {
    KovDocHandle h{};
    std::snprintf(h.doc_name, sizeof h.doc_name, "%s%05d", prefix, k);
    h.doc_off = static_cast<std::uint32_t>(k);
    h.doc_len = 100;
    return h;
}

struct Notes {
    benchdb::Database db{"zelann_bench"};
    KovServer* server = db.server();
    KovApplGroup group{};
    std::vector<KovLoad> loads = std::vector<KovLoad>(kLoads);

    Notes() {
        group.agid = 5001;
        const KovId owners[] = {0, 7, 12, 99, 100, 101, 102, 103, 104, 105};
        for (int k = 0; k < kDocs; ++k)
            for (int n = 0; n < kNotesPerDoc; ++n) Add(Handle("D", k), owners[n], n);
        for (int k = 0; k < kSingles; ++k) Add(Handle("S", k), 0, 0);
        for (int i = 0; i < kLoads; ++i)
            std::snprintf(loads[i].name, sizeof loads[i].name, "L%04d", i);
        if (int rc = KovDB_Commit(server, 0, "bench", __LINE__); rc != 0) Die("commit", rc);
        CheckPlan();
    }

    void Add(KovDocHandle handle, KovId id, int n) {
        KovDoc doc{};
        doc.handle = &handle;
        KovAnn a{};
        a.id = id;
        std::strcpy(a.userid, "bench");
        a.time_stamp = 1700000000 + n;
        a.text_buf = const_cast<char*>("a note of a few words");
        if (int rc = KovDB_AnnAdd(server, &group, &doc, &a); rc != 0) Die("note", rc);
    }

    // The existence check's statement must find its rows by an index.
    void CheckPlan() {
        sqlite3* raw = nullptr;
        if (sqlite3_open_v2(db.path().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            Die("plan connection", 0);
        sqlite3_stmt* st = nullptr;
        const char* sql =
            "EXPLAIN QUERY PLAN SELECT id FROM ZELANN WHERE agid = 5001 AND doc_name = 'D00001' "
            "AND doc_off = 1 AND doc_len = 100 AND comp_off = 0 AND comp_len = 0 AND id IN (0, "
            "7, 12) LIMIT 1";
        std::string plan;
        if (sqlite3_prepare_v2(raw, sql, -1, &st, nullptr) != SQLITE_OK) Die("plan", 0);
        while (sqlite3_step(st) == SQLITE_ROW)
            plan += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 3))) + "; ";
        sqlite3_finalize(st);
        sqlite3_close(raw);
        std::fprintf(stderr, "existence check plan: %s\n", plan.c_str());
        if (plan.find("USING INDEX") == std::string::npos &&
            plan.find("USING COVERING INDEX") == std::string::npos)
            Die("the existence check does not use an index", 0);
    }

    // The location parameters of a document on a raw statement.
    static void BindLocation(RawStmt* st, const std::int32_t* agid, const KovDocHandle& h,
                             std::int32_t offsets[4]) {
        offsets[0] = static_cast<std::int32_t>(h.doc_off);
        offsets[1] = static_cast<std::int32_t>(h.doc_len);
        offsets[2] = static_cast<std::int32_t>(h.comp_off);
        offsets[3] = static_cast<std::int32_t>(h.comp_len);
        st->Int(agid);
        st->Text(h.doc_name, 11);
        for (int i = 0; i < 4; ++i) st->Int(&offsets[i]);
    }
};

Notes& Fixture() {
    static Notes notes;
    return notes;
}

constexpr const char* kWhere =
    " FROM ROOT.ZELANN WHERE agid = ? AND doc_name = ? AND doc_off = ? AND doc_len = ? AND "
    "comp_off = ? AND comp_len = ?";

void BM_AnnCountVsRaw(benchmark::State& state) {
    Notes& n = Fixture();
    auto doc = [](long k) { return Handle("D", static_cast<int>(k % kDocs)); };
    benchdb::CompareWithRaw(
        state, 1000,
        [&](long k) {
            const KovDocHandle h = doc(k);
            std::int32_t count = 0;
            return KovDB_AnnCount(n.server, n.group.agid, &h, kIds, &count) == 0 && count == 1;
        },
        [&](long k) {
            const KovDocHandle h = doc(k);
            RawStmt st(n.db.ctx());
            std::int32_t offsets[4], ids[2] = {7, 12}, id = 0;
            Notes::BindLocation(&st, &n.group.agid, h, offsets);
            st.Int(&ids[0]);
            st.Int(&ids[1]);
            return st.Run(std::string("SELECT id") + kWhere +
                              " AND id IN (0, ?, ?) FETCH FIRST 1 ROW ONLY OPTIMIZE FOR 1 ROW FOR "
                              "READ ONLY",
                          {{ZEL_SQL_C_LONG, &id, 4}}) == 1;
        });
}
BENCHMARK(BM_AnnCountVsRaw)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AnnQueryFirstRowVsRaw(benchmark::State& state) {
    Notes& n = Fixture();
    // The raw side's buffers, made once.
    struct RawRow {
        std::int32_t id, page, type, x, y;
        char userid[129], table[19];
        std::int64_t stamp, exp;
        std::vector<char> text = std::vector<char>(kKovDBLongTextMax + 1);
        unsigned char reserved[32];
        std::vector<unsigned char> image = std::vector<unsigned char>(kKovAnnImageMax);
    } r;
    auto doc = [](long k) { return Handle("S", static_cast<int>(k % kSingles)); };
    benchdb::CompareWithRaw(
        state, 200,
        [&](long k) {
            const KovDocHandle h = doc(k);
            KovAnn a{};
            int rc = KovDB_AnnQuery(n.server, n.group.agid, &h, nullptr, &a);
            std::free(a.text_buf);
            const bool found = rc == 0;
            if (found) rc = KovDB_AnnQueryNext(n.server, &a);
            return found && rc == 11;
        },
        [&](long k) {
            const KovDocHandle h = doc(k);
            RawStmt st(n.db.ctx());
            std::int32_t offsets[4];
            Notes::BindLocation(&st, &n.group.agid, h, offsets);
            return st.Run(std::string("SELECT id, userid, time_stamp, page, type, x_off, y_off, "
                                      "table_name, doc_exp_date, text_buf, reserved, image_buf") +
                              kWhere + " FOR READ ONLY",
                          {{ZEL_SQL_C_LONG, &r.id, 4},
                           {ZEL_SQL_C_CHAR, r.userid, 129},
                           {ZEL_SQL_C_SBIGINT, &r.stamp, 8},
                           {ZEL_SQL_C_LONG, &r.page, 4},
                           {ZEL_SQL_C_LONG, &r.type, 4},
                           {ZEL_SQL_C_LONG, &r.x, 4},
                           {ZEL_SQL_C_LONG, &r.y, 4},
                           {ZEL_SQL_C_CHAR, r.table, 19},
                           {ZEL_SQL_C_SBIGINT, &r.exp, 8},
                           {ZEL_SQL_C_CHAR, r.text.data(), kKovDBLongTextMax + 1},
                           {ZEL_SQL_C_BINARY, r.reserved, 32},
                           {ZEL_SQL_C_BINARY, r.image.data(), kKovAnnImageMax}}) == 1;
        });
}
BENCHMARK(BM_AnnQueryFirstRowVsRaw)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AnnDeleteLoadsVsRaw(benchmark::State& state) {
    Notes& n = Fixture();
    // One note in every load.
    auto fixture = [&] {
        for (int i = 0; i < kLoads; ++i) {
            KovDocHandle h{};
            std::strcpy(h.doc_name, (std::string(n.loads[i].name) + "A").c_str());
            n.Add(h, 0, 0);
        }
        return true;
    };
    benchdb::CompareConsuming(
        state, fixture,
        [&] {
            return KovDB_AnnDelete(n.server, &n.group, kLoads, n.loads.data(), nullptr, nullptr,
                                   nullptr, 0, 0) == 0;
        },
        [&] {
            // SQLite takes at most 1,000 levels of expression, so the raw
            // side too deletes in statements of at most 500 terms.
            std::vector<std::string> patterns;
            patterns.reserve(kLoads);
            for (int first = 0; first < kLoads; first += 500) {
                const int last = first + 500 < kLoads ? first + 500 : kLoads;
                RawStmt st(n.db.ctx());
                st.Int(&n.group.agid);
                std::string sql = "DELETE FROM ROOT.ZELANN WHERE agid = ? AND (";
                for (int i = first; i < last; ++i) {
                    patterns.push_back(std::string(n.loads[i].name) + "%");
                    st.Text(patterns.back().c_str(), 12);
                    sql += i > first ? " OR doc_name LIKE ?" : "doc_name LIKE ?";
                }
                if (st.Run(sql + ")") != 0) return false;
            }
            return true;
        });
}
BENCHMARK(BM_AnnDeleteLoadsVsRaw)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
