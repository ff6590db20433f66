// bench-links: server catalog request platform Threads::Threads SQLite::SQLite3
// A load over TCP: request 103 (KovCS_DocLoad) sending the index rows of one
// load (100,000 rows of a group with 5 fields unless ZEL_BENCH_DOC_ROWS says
// otherwise) from a logged-on client to the real zelsockd
// (bench/sockdbench.h), which inserts them into the group's current segment
// table, against a raw baseline: SQLite alone on its own connection to the
// same database file, one INSERT prepared once and executed per row into
// the same table (same columns, same indexes), committed once at the end,
// as the server commits a load by default.
// The table is emptied after each round, outside the timing.
//
// Every iteration times one round of each, their order alternating, so both
// see the same load of the machine. Counters:
//   vs_raw       median raw time / median own time: the load's rows per
//                second as a share of the baseline's (target: at least 0.6);
//   rows_per_s   the load's rows per second in its median round;
//   raw_rows_per_s  the baseline's;
//   srv_cpu_ms   CPU time of the server per load.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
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
#include "db/zelseg.h"
#include "request/zelcs_docs.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchdb::Die;
using benchdb::Field;
using fragbench::Median;
using sockdbench::Client;
using sockdbench::Instance;

constexpr KovAgid kAgid = 5100;

// The group: 5 fields, every one stored, several loads per table.
struct Group {
    Group() {
        fields = {Field("rdate", 'B'), Field("acct", 'S', 12), Field("amount", 'D'),
                  Field("pages", 'I'), Field("note", 'S', 20)};
        g.agid = kAgid;
        std::strcpy(g.name, "Bench");
        std::strcpy(g.agid_name, "BEN");
        g.db_seg = 'M';
        g.field_count = static_cast<std::uint16_t>(fields.size());
        g.fields = fields.data();
    }
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;
    std::vector<KovFieldFixedInfo> fields;
    KovApplGroup g{};
};

// One row of the load.
struct Row {
    explicit Row(int n) {
        std::snprintf(acct, sizeof acct, "K%06d", n);
        std::snprintf(note, sizeof note, "note %d", n);
        values[0].i64 = 20000 + n % 300;
        values[1].str = acct;
        values[2].dbl = n * 1.25;
        values[3].i32 = n % 50;
        values[4].str = note;
        std::snprintf(handle.doc_name, sizeof handle.doc_name, "1FAA%d", (n / 1000) % 1000000);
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
    KovField values[5] = {};
    KovDocHandle handle{};
    KovDoc doc{};
};

// Adds the group and a permission row for everybody.
void Build(const std::string& path, Group& group) {
    setenv("ZEL_USER_EXITS_DIR", ZEL_BUILD_TREE "/bin/exits", 1);
    KovServer s{};
    s.conn.kind = kKovConnLocal;
    s.conn.instance = strdup(path.c_str());
    if (int rc = KovDB_Startup(&s); rc != 0) Die("start-up", rc);
    if (int rc = KovDB_Init(&s); rc != 0) Die("connect", rc);
    if (int rc = KovDB_ApplGroupAdd(&s, &group.g); rc != 0) Die("group", rc);
    KovIdApplGroup everybody{0, 0x1, 0xF, 0x0, nullptr};
    if (int rc = KovDB_ApplGroupIdAdd(&s, kAgid, 0, &everybody); rc != 0) Die("permission", rc);
    if (int rc = KovDB_Term(&s, 0); rc != 0) Die("commit", rc);
    KovDB_Shutdown(&s);
    std::free(s.conn.instance);
}

bool Exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// One raw round into `table`. Seconds, or -1.
double RawRound(sqlite3* db, const std::string& table, const std::deque<Row>& rows) {
    const auto start = Clock::now();
    const std::string sql =
        "INSERT INTO " + table + " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return -1;
    bool ok = Exec(db, "BEGIN IMMEDIATE");
    for (const Row& r : rows) {
        if (!ok) break;
        const KovDoc& d = r.doc;
        const KovDocHandle& h = *d.handle;
        sqlite3_bind_int64(st, 1, d.values[0].i64);
        sqlite3_bind_text(st, 2, d.values[1].str, -1, SQLITE_STATIC);
        sqlite3_bind_double(st, 3, d.values[2].dbl);
        sqlite3_bind_int(st, 4, d.values[3].i32);
        sqlite3_bind_text(st, 5, d.values[4].str, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 6, h.doc_name, -1, SQLITE_STATIC);
        sqlite3_bind_int64(st, 7, h.doc_off);
        sqlite3_bind_int64(st, 8, h.doc_len);
        sqlite3_bind_int64(st, 9, h.comp_off);
        sqlite3_bind_int64(st, 10, h.comp_len);
        sqlite3_bind_text(st, 11, &h.annot, 1, SQLITE_STATIC);
        sqlite3_bind_text(st, 12, &h.comp_type, 1, SQLITE_STATIC);
        sqlite3_bind_int(st, 13, h.resource);
        sqlite3_bind_int(st, 14, h.pri_nid);
        sqlite3_bind_int(st, 15, h.sec_nid);
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    ok = Exec(db, "COMMIT") && ok;
    sqlite3_finalize(st);
    return ok ? std::chrono::duration<double>(Clock::now() - start).count() : -1;
}

// One load over TCP. Seconds, or -1; *table the segment table used.
double OwnRound(Client& c, Group& group, std::vector<KovDocList>& list, std::uint32_t count,
                std::string* table) {
    const auto start = Clock::now();
    KovSegment seg{};
    KovLoad load{};
    load.agid = kAgid;
    load.pri_nid = 1;
    std::strcpy(load.name, "1FAA");
    load.first_date = 20000;
    load.last_date = 20299;
    std::uint32_t rows = 0;
    const KovCS rc = KovCS_DocLoad(&c.server, &group.g, list.data(), nullptr, &seg, &load, &rows);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    *table = seg.table_name;
    return rc == 0 && rows == count ? seconds : -1;
}

void BM_DocLoadTcp(benchmark::State& state) {
    int count = 100000;
    if (const char* r = std::getenv("ZEL_BENCH_DOC_ROWS")) count = std::atoi(r);
    Instance inst("ZEL_USE_THREADS_FOR_REQUEST=0\n", {{"SRVR_FLAGS_DISCONNECT", "0"}});
    if (!inst.ok) {
        state.SkipWithError("no server");
        return;
    }
    Group group;
    const std::string path = inst.root + "/data/" + inst.instance + "/db/" + inst.instance + ".db";
    Build(path, group);
    std::deque<Row> rows;
    for (int i = 0; i < count; ++i) rows.emplace_back(i);
    std::vector<KovDocList> list(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        list[i] = {rows[i].doc, i + 1 < rows.size() ? &list[i + 1] : nullptr};

    Client c(inst.port);
    KovUser row{};
    if (KovCS_ServerLogin(&c.server, "admin", sockdbench::kPassword, &row) != 0) {
        state.SkipWithError("logon failed");
        return;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        state.SkipWithError("no raw connection");
        return;
    }
    sqlite3_busy_timeout(db, 10000);
    // The first load makes the table; both sides then fill it from empty.
    std::string table;
    if (OwnRound(c, group, list, static_cast<std::uint32_t>(count), &table) < 0 ||
        !Exec(db, "DELETE FROM " + table)) {
        sqlite3_close_v2(db);
        state.SkipWithError("the first load failed");
        return;
    }
    sockdbench::Rounds rounds;
    const bool ok = sockdbench::Interleave(
        state, inst.server,
        [&] {
            std::string used;
            const double t = OwnRound(c, group, list, static_cast<std::uint32_t>(count), &used);
            return used == table && Exec(db, "DELETE FROM " + table) ? t : -1;
        },
        [&] {
            const double t = RawRound(db, table, rows);
            return Exec(db, "DELETE FROM " + table) ? t : -1;
        },
        &rounds);
    sqlite3_close_v2(db);
    if (!ok) return;
    const double own_median = Median(rounds.own);
    const double raw_median = Median(rounds.raw);
    state.counters["vs_raw"] = own_median > 0 ? raw_median / own_median : 0;
    state.counters["rows_per_s"] = own_median > 0 ? count / own_median : 0;
    state.counters["raw_rows_per_s"] = raw_median > 0 ? count / raw_median : 0;
    state.counters["srv_cpu_ms"] =
        1000 * rounds.server_cpu / static_cast<double>(std::max<std::size_t>(rounds.own.size(), 1));
}

BENCHMARK(BM_DocLoadTcp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
