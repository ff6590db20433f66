// bench-links: client server catalog request platform SQLite::SQLite3 Threads::Threads
// A folder search from the client library to its hit list: CsvSearchFolder
// with one criterion (Account = 'K03') over a group of 100,000 rows of which
// 10,000 match, sent over TCP to the real zelsockd (bench/sockdbench.h)
// and every hit made and listed in the folder's hit list, against a raw
// baseline that runs the SELECT the server runs for the same condition on
// the same database file with SQLite directly, reading every column of
// every row.
//
// Each iteration times one round of each, their order alternating
// (sockdbench::Interleave); the hits the search listed are destroyed
// outside its timing. Counters:
//   ratio          median search time / median SQLite time;
//   target_ratio   (3 x median SQLite time + 5 ms) / median SQLite time:
//                  the search is within its target while ratio stays at
//                  or below it;
//   search_ms, sqlite_ms  the medians of both;
//   first_ms, sqlite_first_ms  median time to the first hit listed in the
//                  client and to the first row stepped by SQLite.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "bench/benchdb.h"
#include "bench/fragbench.h"
#include "bench/sockdbench.h"
#include "catalog/zelag.h"
#include "catalog/zelapp.h"
#include "client/zelcsv_ops.h"
#include "client/zelcsvfl.h"
#include "client/zelcsvht.h"
#include "db/zeldoc.h"
#include "db/zelseg.h"
#include "request/zelcs_folders.h"
#include "request/zelcs_route.h"
#include "zelcsv/csv_search.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchdb::Die;
using benchdb::Field;
using benchdb::Local;
using fragbench::Median;
using sockdbench::Instance;

constexpr KovAgid kAgid = 5200;
constexpr int kAccounts = 10;  // every tenth row has the account searched for
constexpr const char* kSearched = "K03";

// The group: a date, the account searched and a note; one application.
struct Group {
    Group() {
        fields = {Field("rdate", 'B'), Field("acct", 'S', 12), Field("note", 'S', 20)};
        g.agid = kAgid;
        std::strcpy(g.name, "Bench");
        std::strcpy(g.agid_name, "BEN");
        g.ann_type = 'N';
        g.field_count = static_cast<std::uint16_t>(fields.size());
        g.fields = fields.data();
        appl.alias.str = alias;
        appl.doc_type = 'A';
        std::strcpy(appl.name, "Text");
        g.appl_count = 1;
        g.appls = &appl;
    }
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;
    std::vector<KovFieldFixedInfo> fields;
    char alias[2] = "";
    KovAppl appl{};
    KovApplGroup g{};
};

// One row of the load.
struct Row {
    explicit Row(int n) {
        std::snprintf(acct, sizeof acct, "K%02d", n % kAccounts);
        std::snprintf(note, sizeof note, "note %d", n);
        values[0].i64 = 20000 + n % 300;
        values[1].str = acct;
        values[2].str = note;
        std::snprintf(handle.doc_name, sizeof handle.doc_name, "%uFAA1",
                      static_cast<unsigned>(n / 1000) % 1000);
        handle.doc_off = static_cast<std::uint32_t>(n % 1000) * 100;
        handle.doc_len = 100;
        handle.comp_len = 100;
        handle.annot = 'N';
        handle.comp_type = 'O';
        handle.pri_nid = 1;
        doc.values = values;
        doc.handle = &handle;
    }
    Row(const Row&) = delete;
    Row& operator=(const Row&) = delete;
    char acct[13] = "";
    char note[21] = "";
    KovField values[3] = {};
    KovDocHandle handle{};
    KovDoc doc{};
};

// Adds the group with its application, readable by everybody, and one
// segment table with its rows.
void Build(KovServer* s, Group& group, int rows) {
    if (int rc = KovDB_Init(s); rc != 0) Die("connect", rc);
    if (int rc = KovDB_ApplGroupAdd(s, &group.g); rc != 0) Die("group", rc);
    const KovIdApplGroup everybody{0, 0x1, 0x1, 0x0, nullptr};
    if (int rc = KovDB_ApplGroupIdAdd(s, kAgid, 0, &everybody); rc != 0) Die("permission", rc);
    if (int rc = KovDB_GetNextAid(s, &group.appl.aid); rc != 0) Die("application id", rc);
    if (int rc = KovDB_ApplAdd(s, kAgid, &group.appl); rc != 0) Die("application", rc);
    const KovIdAppl view{0, nullptr};
    if (int rc = KovDB_ApplIdAdd(s, kAgid, group.appl.aid, 0, &view); rc != 0)
        Die("application permission", rc);
    std::deque<Row> load;
    for (int i = 0; i < rows; ++i) load.emplace_back(i);
    std::vector<KovDocList> list(load.size());
    for (std::size_t i = 0; i < load.size(); ++i)
        list[i] = {load[i].doc, i + 1 < load.size() ? &list[i + 1] : nullptr};
    KovSegment seg{};
    seg.agid = kAgid;
    std::strcpy(seg.table_name, "BEN1");
    seg.stop_date = 99999;
    seg.mask = kKovSegPresent;
    std::int32_t committed = 0;
    if (int rc = KovDB_SegmentAdd(s, &group.g, 0, nullptr, &seg); rc != 0) Die("segment", rc);
    if (int rc = KovDB_DocLoad(s, &group.g, &seg, list.data(), nullptr, 0, rows, &committed);
        rc != 0)
        Die("load", rc);
    if (int rc = KovDB_Term(s, 0); rc != 0) Die("commit", rc);
}

// The condition the client library sends, taken from its document query.
std::string g_condition;
KovCS (*g_doc_query)(KovServer*, KovApplGroup*, const char*, KovDBSeg*, KovTextSearch*,
                     KovAnnSearch*, std::uint8_t, char, const char*, std::int32_t, std::int32_t*,
                     std::uint32_t, KovCSRowCallback) = nullptr;
KovCS CapturingDocQuery(KovServer* c, KovApplGroup* group, const char* where, KovDBSeg* seg,
                        KovTextSearch* terms, KovAnnSearch* note, std::uint8_t options,
                        char note_wanted, const char* order_by, std::int32_t rows,
                        std::int32_t* count, std::uint32_t extra, KovCSRowCallback row) {
    g_condition = where != nullptr ? where : "";
    return g_doc_query(c, group, where, seg, terms, note, options, note_wanted, order_by, rows,
                       count, extra, row);
}

std::vector<std::string> g_sql;
void Capture(const char* sql) {
    g_sql.emplace_back(sql);
}

// The statements the server runs for `condition`, as the database layer
// writes them; each "?" takes the value searched for.
std::vector<std::string> Statements(KovServer* s, Group& group, const std::string& condition) {
    KovSegList* segs = nullptr;
    if (int rc = KovDB_Init(s); rc != 0) Die("connect", rc);
    if (int rc = KovCS_SegListCreate(s, kAgid, 0, nullptr, &segs); rc != 0) Die("segments", rc);
    g_sql.clear();
    KovDBP_DocSetSqlObserver(Capture);
    KovDoc* doc = nullptr;
    int rc = KovDB_DocQuery(s, &group.g, segs, condition.c_str(), nullptr, 0, &doc, nullptr);
    while (rc == 0) rc = KovDB_DocQueryNext(s, &group.g, &doc, nullptr);
    KovDBP_DocSetSqlObserver(nullptr);
    KovCS_DocFree(&group.g, doc);
    KovCS_SegListFree(segs);
    KovDB_Term(s, 0);
    // In SQLite's own words: the tables without the schema the driver
    // names them in, and no read-only clause.
    for (std::string& sql : g_sql) {
        for (std::size_t at; (at = sql.find("ROOT.")) != std::string::npos;) sql.erase(at, 5);
        if (std::size_t at = sql.rfind(" FOR READ ONLY"); at != std::string::npos) sql.erase(at);
    }
    return g_sql;
}

// The first hit's time of the search running.
Clock::time_point g_start;
double g_first = 0;
int OnHit(CsvFolder*, CsvHit*, std::int64_t, std::int64_t found, std::int64_t) {
    if (found == 1) g_first = std::chrono::duration<double>(Clock::now() - g_start).count();
    return 1;
}

// One search. Seconds, or -1 when it failed or listed other than `hits`.
double SearchRound(CsvServer* s, CsvFolder* f, int hits) {
    g_start = Clock::now();
    CsvSearchError error{};
    const CsvStatus st =
        CsvSearchFolder(s, f, 0, 0, nullptr, 0, 0, 0, 0, nullptr, OnHit, nullptr, &error);
    const double seconds = std::chrono::duration<double>(Clock::now() - g_start).count();
    const bool all = st.rc == 0 && CsvGetNumHits(s, f) == hits;
    if (!all)
        std::fprintf(stderr, "search: %ld/%ld, %lld hits\n", st.rc, st.reason,
                     static_cast<long long>(CsvGetNumHits(s, f)));
    CsvDestroyAllHits(s, f);
    return all ? seconds : -1;
}

// The statements stepped on the database file by SQLite directly, every
// column of every row read. Seconds, or -1 when other than `hits` rows
// came; *first the time to the first row.
double SqliteRound(sqlite3* db, const std::vector<std::string>& statements, int hits,
                   double* first) {
    const auto start = Clock::now();
    int n = 0;
    for (const std::string& sql : statements) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return -1;
        for (int k = 1; k <= sqlite3_bind_parameter_count(st); ++k)
            sqlite3_bind_text(st, k, kSearched, -1, SQLITE_STATIC);
        const int columns = sqlite3_column_count(st);
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                const unsigned char* text = sqlite3_column_text(st, c);
                benchmark::DoNotOptimize(text);
            }
            if (n++ == 0) *first = std::chrono::duration<double>(Clock::now() - start).count();
        }
        sqlite3_finalize(st);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return n == hits ? seconds : -1;
}

// The folder "Accounts": Account searches the group's acct; no hit limit.
void AddFolder(CsvServer* s) {
    KovFieldInfo field{};
    std::strcpy(field.name, "Account");
    field.type = 'S';
    field.map_type = 1;
    field.id_info.query_order = field.id_info.dspl_order = 1;
    field.id_info.ops = 0xFFF;
    field.id_info.def_op = 0x1;
    KovFolder folder{};
    std::strcpy(folder.name, "Accounts");
    folder.field_count = 1;
    folder.fields = &field;
    folder.id_folder = {0, 0, -1};
    KovServer* c = CsvGetKovServer(s);
    if (int rc = KovCS_FolderAdd(c, &folder); rc != 0) Die("folder", rc);
    KovFolAgFld map[1] = {{1, 0xFFFF}};
    if (int rc = KovCS_FolderApplGroupAdd(c, folder.fid, kAgid, 0, 1, map); rc != 0)
        Die("folder group", rc);
}

void BM_SearchToHitList(benchmark::State& state) {
    const int rows = 100000;
    const int hits = rows / kAccounts;
    Instance inst;
    if (!inst.ok) {
        state.SkipWithError("no server");
        return;
    }
    const std::string path = inst.root + "/data/" + inst.instance + "/db/" + inst.instance + ".db";
    Group group;
    Local local(path);
    Build(&local.server, group, rows);

    CsvInitParms p{};
    p.gui_type = 'A';
    p.folders_supported = 1;
    p.gui_codepage = 819;
    p.icu_handle = sockdbench::Icu();
    if (CsvInit(&p) != 1) Die("client library", 1);
    CsvServer* s = nullptr;
    CsvStatus st = CsvLogon(inst.instance.c_str(), "127.0.0.1", "admin", sockdbench::kPassword, 'T',
                            inst.port, nullptr, &s);
    if (st.rc != 0) Die("logon", st.rc);
    AddFolder(s);
    CsvFolder* f = nullptr;
    if (st = CsvOpenFolder(s, "Accounts", &f); st.rc != 0) Die("open folder", st.rc);
    std::string value = kSearched;
    f->crit[0].opr = CSV_OPR_EQ;
    f->crit[0].value1 = value.data();

    // The first search gives the condition the server is sent, and so the
    // statements it runs.
    CsOpTable ops = CsRealOps();
    g_doc_query = ops.req.doc_query;
    ops.req.doc_query = CapturingDocQuery;
    CsSetOps(&ops);
    if (SearchRound(s, f, hits) < 0) {
        state.SkipWithError("the first search failed");
        return;
    }
    CsSetOps(nullptr);
    const std::vector<std::string> statements = Statements(&local.server, group, g_condition);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        Die("open", 1);

    std::vector<double> firsts, sqlite_firsts;
    sockdbench::Rounds rounds;
    const bool done = sockdbench::Interleave(
        state, inst.server,
        [&] {
            const double t = SearchRound(s, f, hits);
            firsts.push_back(g_first);
            return t;
        },
        [&] {
            double first = 0;
            const double t = SqliteRound(db, statements, hits, &first);
            sqlite_firsts.push_back(first);
            return t;
        },
        &rounds);
    sqlite3_close(db);
    CsvLogoff(s, 0);
    CsvTerm();
    if (!done) return;
    const double own = Median(rounds.own);
    const double raw = Median(rounds.raw);
    state.counters["search_ms"] = 1000 * own;
    state.counters["sqlite_ms"] = 1000 * raw;
    state.counters["ratio"] = raw > 0 ? own / raw : 0;
    state.counters["target_ratio"] = raw > 0 ? (3 * raw + 0.005) / raw : 0;
    state.counters["first_ms"] = 1000 * Median(firsts);
    state.counters["sqlite_first_ms"] = 1000 * Median(sqlite_firsts);
}
BENCHMARK(BM_SearchToHitList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(11);

}  // namespace
