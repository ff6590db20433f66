// bench-links: db server wire platform
// The document search against the same statement run directly through the
// driver module: time to the first hit and to 1,000 hits of an indexed
// search over 20 segment tables. The tables (ZEL_BENCH_DOC_ROWS rows each,
// 100,000 unless set) are built once per run with a prepared insert through
// the module, one transaction per table. Each iteration runs the search
// and then the statement the search ran (captured from it) with the same
// bindings, and reports both times, their ratio and the target
// (1.5 x direct + 0.3 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/benchdb.h"
#include "db/zeldoc.h"
#include "db/zelseg.h"

namespace {

constexpr int kTables = 20;
// With 100,000 rows each value recurs every 2,000 rows. Setting ZEL_BENCH_DOC_ROWS to 50,000
// halves this to 25 hits per table and 500 in all, and Compare then gives up on the 1,000-hit run.
constexpr int kDistinct = 2000;  // acct values: 50 hits per table, 1,000 in all

// The info starts zeroed and the copy stops one byte short, so the name stays terminated even when
// it is cut.
KovFieldFixedInfo Field(const char* name, char type, std::uint16_t mask, std::uint16_t len = 0) {
    KovFieldFixedInfo f{};
    std::strncpy(f.name, name, sizeof f.name - 1);
    f.type = type;
    f.mask = mask;
    f.fixed_info.string_type = 'V';
    f.fixed_info.string_len = len;
    return f;
}

using benchdb::Die;

// Global because Capture is handed over as a plain function and has nowhere else to keep state.
// Each entry is a copy, so the caller's text need not outlive the call.
std::vector<std::string> g_sql;
void Capture(const char* sql) {
    g_sql.emplace_back(sql);
}

// group.fields points into the fields vector and list points into segs, so an Archive must stay
// where it was built and neither vector may grow afterwards. db comes before server because server
// is initialised from it.
struct Archive {
    benchdb::Database db{"zeldoc_query_bench"};
    KovServer* server = db.server();
    std::vector<KovFieldFixedInfo> fields;
    KovApplGroup group{};
    std::vector<KovSegment> segs;
    KovSegList list{};
    int rows = 100000;

    Archive() {
        // atoi yields 0 for text that is not a number, which leaves the tables without rows.
        if (const char* r = std::getenv("ZEL_BENCH_DOC_ROWS")) rows = std::atoi(r);
        // Load binds its first three parameters in this order: a double, a text of 12 and an
        // integer. A change here needs the same change there and in the columns bound by Direct.
        fields = {Field("rdate", 'D', 2), Field("acct", 'S', 2, 12), Field("note", 'I', 1)};
        group.agid = 5100;
        std::strcpy(group.name, "Bench");
        std::strcpy(group.agid_name, "BEN");
        group.field_count = static_cast<std::uint16_t>(fields.size());
        group.fields = fields.data();
        KovApplGroupIndexField members[1] = {{1, 'A'}};
        KovApplGroupIndex index{1, 0, 1, members};  // plain, not unique
        auto start = std::chrono::steady_clock::now();
        for (int t = 1; t <= kTables; ++t) {
            KovSegment s{};
            s.agid = group.agid;
            std::snprintf(s.table_name, sizeof s.table_name, "BEN%d", t);
            s.mask = kKovSegPresent;
            // The segment has to be added before Load, which inserts into the table by name.
            if (int rc = KovDB_SegmentAdd(server, &group, 1, &index, &s); rc != 0)
                Die("segment", rc);
            Load(s.table_name, t);
            segs.push_back(s);
        }
        // Taken after the loop because push_back may move the array, and an earlier data() pointer
        // would then dangle.
        list = {kTables, kTables, segs.data()};
        std::fprintf(
            stderr, "built %d tables of %d rows in %.1f s\n", kTables, rows,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // A prepared insert through the database core, one transaction for the
    // table; the buffers are bound once and refilled for every row.
    void Load(const char* table, int t) {
        KovDBStmt s(server, "bench", "Load");
        if (int rc = s.Alloc(); rc != 0) Die("alloc", rc);
        if (int rc = s.Prepare(std::string("INSERT INTO ROOT.") + table +
                               " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
            rc != 0)
            Die("prepare", rc);
        double rdate = 0;
        char acct[16] = {}, name[24] = {};
        std::int32_t note = 0, off = 0, len = 100, zero = 0, res = 1;
        std::int16_t nid = 0;
        char annot = 0, comp = 'O';
        // One terminated-string indicator serves both texts, so their lengths need no update from
        // row to row.
        ZelSQLLEN nts = ZEL_SQL_NTS, one = 1;
        // The length l serves as both the column size and the buffer length; number types pass 0.
        // The bound variables are read again at each Execute, so they must live until the loop
        // ends.
        auto bind = [&](int n, ZelSQLSMALLINT c, ZelSQLSMALLINT q, void* v, ZelSQLLEN l,
                        ZelSQLLEN* i) {
            if (int rc = s.BindBuffer(n, c, q, static_cast<ZelSQLULEN>(l), v, l, i); rc != 0)
                Die("bind", rc);
        };
        bind(1, ZEL_SQL_C_DOUBLE, ZEL_SQL_DOUBLE, &rdate, 0, nullptr);
        bind(2, ZEL_SQL_C_CHAR, ZEL_SQL_VARCHAR, acct, 12, &nts);
        bind(3, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, &note, 0, nullptr);
        // Table 20, row 99999 gives 20FAA99999, which is 10 characters. Up to a million rows per
        // table stay within 11.
        bind(4, ZEL_SQL_C_CHAR, ZEL_SQL_VARCHAR, name, 11, &nts);  // at most 11 used
        bind(5, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, &off, 0, nullptr);
        bind(6, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, &len, 0, nullptr);
        bind(7, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, &zero, 0, nullptr);
        bind(8, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, &len, 0, nullptr);
        bind(9, ZEL_SQL_C_BINARY, ZEL_SQL_BINARY, &annot, 1, &one);
        bind(10, ZEL_SQL_C_BINARY, ZEL_SQL_BINARY, &comp, 1, &one);
        bind(11, ZEL_SQL_C_LONG, ZEL_SQL_INTEGER, &res, 0, nullptr);
        bind(12, ZEL_SQL_C_SHORT, ZEL_SQL_SMALLINT, &nid, 0, nullptr);
        bind(13, ZEL_SQL_C_SHORT, ZEL_SQL_SMALLINT, &nid, 0, nullptr);
        for (int r = 0; r < rows; ++r) {
            rdate = r;
            // K0042 falls on rows 42, 2042, 4042 and so on, spread through the table rather than
            // adjacent.
            std::snprintf(acct, sizeof acct, "K%04d", r % kDistinct);
            std::snprintf(name, sizeof name, "%dFAA%d", t, r);
            note = r;
            // Each record is len (100) long, so offsets follow on without gaps: row 3 starts at
            // 300.
            off = r * 100;
            if (int rc = s.Execute(); rc != 0) Die("insert", rc);
        }
        if (int rc = s.Close(0); rc != 0) Die("free", rc);
        if (int rc = KovDB_Commit(server, 0, "bench", __LINE__); rc != 0) Die("commit", rc);
    }
};

// Built on the first call and shared by both benchmarks. Compare calls it before its timed loop,
// which keeps the build out of the measurements.
Archive& A() {
    static Archive a;
    return a;
}

// The value must equal the one Direct binds, or the two sides count different rows.
const char* kCondition = "1;acct;'K0042';WHERE acct = ?";

// The search: `hits` rows (or all). Returns the rows fetched.
int Search(int hits) {
    Archive& a = A();
    KovDoc* doc = nullptr;
    int n = 0;
    // A non-zero code ends the loop whether the hits ran out or the call failed. A failure
    // therefore shows up as a short count, which Compare checks.
    int rc = KovDB_DocQuery(a.server, &a.group, &a.list, kCondition, nullptr, 0, &doc, nullptr);
    while (rc == 0) {
        benchmark::DoNotOptimize(doc->values[1].str);
        // Tested before the next fetch, so a search for one hit never calls KovDB_DocQueryNext.
        if (++n >= hits) break;
        rc = KovDB_DocQueryNext(a.server, &a.group, &doc, nullptr);
    }
    KovCS_DocFree(&a.group, doc);
    return n;
}

// The statements the search ran, run directly: the same text, the value
// bound once per SELECT, every column bound, rows fetched until `hits`.
int Direct(const std::vector<std::string>& statements, int hits) {
    // Uses the same connection and driver functions as the module, so the difference in time is
    // the module's own work.
    KovDBContext* ctx = A().server->conn.db;
    KovDBMSFuncs& f = ctx->funcs;
    int n = 0;
    char value[] = "K0042";
    for (const std::string& text : statements) {
        ZelSQLHSTMT s = nullptr;
        f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, ctx->hdbc, &s);
        ZelSQLLEN nts = ZEL_SQL_NTS;
        int markers = 0;
        // Counts every question mark, so the statement must not contain one inside a literal.
        for (char c : text) markers += c == '?';
        for (int m = 1; m <= markers; ++m)
            f.ZelSQLBindParameter(s, static_cast<ZelSQLUSMALLINT>(m), ZEL_SQL_PARAM_INPUT,
                                  ZEL_SQL_C_CHAR, ZEL_SQL_VARCHAR, 12, 0, value, 12, &nts);
        // The driver takes a non-const pointer, hence a private copy of the text.
        std::string sql = text;
        if (f.ZelSQLExecDirect(s, reinterpret_cast<ZelSQLCHAR*>(sql.data()), ZEL_SQL_NTS) != 0)
            abort();
        double rdate;
        // Each text buffer has one byte more than its longest value, for the terminator: 12 + 1,
        // 11 + 1 and 18 + 1.
        char acct[13], name[12], table[19];
        std::int32_t ints[6];
        std::int16_t nids[2];
        char bytes[2];
        ZelSQLLEN ind[16];
        // The columns are the 13 that Load fills, in the same order, followed by a text column
        // received in table.
        int c = 1;
        f.ZelSQLBindCol(s, c++, ZEL_SQL_C_DOUBLE, &rdate, 0, &ind[0]);
        f.ZelSQLBindCol(s, c++, ZEL_SQL_C_CHAR, acct, sizeof acct, &ind[1]);
        f.ZelSQLBindCol(s, c++, ZEL_SQL_C_LONG, &ints[0], 0, &ind[2]);
        f.ZelSQLBindCol(s, c++, ZEL_SQL_C_CHAR, name, sizeof name, &ind[3]);
        for (int k = 1; k <= 4; ++k) f.ZelSQLBindCol(s, c++, ZEL_SQL_C_LONG, &ints[k], 0, nullptr);
        f.ZelSQLBindCol(s, c++, ZEL_SQL_C_BINARY, &bytes[0], 1, &ind[4]);
        f.ZelSQLBindCol(s, c++, ZEL_SQL_C_BINARY, &bytes[1], 1, &ind[5]);
        f.ZelSQLBindCol(s, c++, ZEL_SQL_C_LONG, &ints[5], 0, nullptr);
        f.ZelSQLBindCol(s, c++, ZEL_SQL_C_SHORT, &nids[0], 0, &ind[6]);
        f.ZelSQLBindCol(s, c++, ZEL_SQL_C_SHORT, &nids[1], 0, &ind[7]);
        f.ZelSQLBindCol(s, c++, ZEL_SQL_C_CHAR, table, sizeof table, nullptr);
        bool done = false;
        // n carries over from one statement to the next, so hits is a limit over all of them.
        while (f.ZelSQLFetch(s) == 0) {
            benchmark::DoNotOptimize(acct);
            if (++n >= hits) {
                done = true;
                break;
            }
        }
        f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, s);
        if (done) break;
    }
    return n;
}

void Compare(benchmark::State& state, int hits) {
    Archive& a = A();
    // The statements of the search, as it ran them.
    g_sql.clear();
    // This untimed search has a limit far above the expected 1,000 hits, so it runs to its end and
    // all its statements are captured. The observer is removed before timing, so that copying text
    // does not count against the search.
    KovDBP_DocSetSqlObserver(Capture);
    int expected = Search(1000000);
    KovDBP_DocSetSqlObserver(nullptr);
    std::vector<std::string> statements = g_sql;
    if (expected < hits) {
        state.SkipWithError("fewer hits than wanted");
        return;
    }
    (void)a;
    double doc_total = 0, raw_total = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int got = Search(hits);
        auto t1 = std::chrono::steady_clock::now();
        int raw = Direct(statements, hits);
        auto t2 = std::chrono::steady_clock::now();
        // Times are comparable only if both sides fetched the same number of rows.
        if (got != hits || raw != hits) state.SkipWithError("hit counts differ");
        double doc = std::chrono::duration<double>(t1 - t0).count();
        doc_total += doc;
        raw_total += std::chrono::duration<double>(t2 - t1).count();
        // Only the search counts as the benchmark's own time; the direct run appears just in the
        // counters.
        state.SetIterationTime(doc);
    }
    double n = static_cast<double>(state.iterations());
    double doc_ms = doc_total * 1000 / n, raw_ms = raw_total * 1000 / n;
    state.counters["search_ms"] = doc_ms;
    state.counters["direct_ms"] = raw_ms;
    state.counters["ratio"] = raw_ms > 0 ? doc_ms / raw_ms : 0;
    // A direct time of 2 ms gives a target of 3.3 ms.
    state.counters["target_ms"] = 1.5 * raw_ms + 0.3;
}

void BM_DocQueryFirstHit(benchmark::State& state) {
    Compare(state, 1);
}
void BM_DocQuery1000Hits(benchmark::State& state) {
    Compare(state, 1000);
}
BENCHMARK(BM_DocQueryFirstHit)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocQuery1000Hits)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
