// bench-links: distribution SQLite::SQLite3
// The query of due executions (KovDB_RDExecuteTblQuery and QueryNext to the
// end) against its raw baseline: the same statement as the driver runs it
// (owner qualifiers and read-only tail taken off), prepared, stepped to the
// end and finalised by SQLite alone on its own connection to the same file.
//
// 11,000 execution rows: 10,000 time-driven (100 past their time) and
// 1,000 load-driven (repeat 0x41), each load-driven distribution with a
// bundle of two reports in groups of their own; 100,000 load-monitor rows
// over the first reports' 1,000 groups, all outside the 24-hour window but
// those of 48 groups, which have one load a minute ago. 148 executions are
// due (100 + 48; the load-driven ones only once their schedule's 00:00 has
// passed, so not in the first minute of the day). Reports both times per
// query and their ratio (target 1.3 or less).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <ctime>
#include <string>

#include "bench/benchdb.h"
#include "distribution/zelrddb.h"
#include "platform/zeldate.h"

namespace {

constexpr int kTimeDriven = 10000;
constexpr int kLoadDriven = 1000;
constexpr int kLoadsPerGroup = 100;
constexpr int kDue = 148;

using benchdb::Die;

struct Executions {
    benchdb::Database db{"zelrddb_due_bench"};
    KovServer* server = db.server();
    sqlite3* raw = nullptr;
    KovDateType now = KovDate_GetCurrent('Z');
    std::string raw_sql;

    Executions() {
        // The execution rows as the family writes them.
        for (int i = 1; i <= kTimeDriven; ++i)
            if (int rc = KovDB_RDExecuteTblAdd(server, i, 1, i % 100 == 0 ? now - 10 : now + 3600,
                                               KOVRD_REPEAT_DAILY, 'E');
                rc != 0)
                Die("time-driven row", rc);
        for (int i = 0; i < kLoadDriven; ++i)
            if (int rc = KovDB_RDExecuteTblAdd(server, 20000 + i, 1, now - 7200, 0x41, 'E');
                rc != 0)
                Die("load-driven row", rc);
        if (int rc = KovDB_Commit(server, 0, "bench", __LINE__); rc != 0) Die("commit", rc);

        if (sqlite3_open_v2(db.path().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            Die("raw open", 6);
        sqlite3_busy_timeout(raw, 5000);
        Exec("BEGIN");
        Exec("INSERT INTO ZELRDSYS VALUES ('E', 60, '', '', '', '', 3, NULL, 24, 'admin', 0, 1)");
        Exec("INSERT INTO ZELRDSDT (sched_id, schour, scmin) VALUES (1, 0, 0)");
        for (int i = 0; i < kLoadDriven; ++i) {
            const std::string d = std::to_string(20000 + i), b = std::to_string(30000 + i);
            const std::string m1 = std::to_string(40000 + 2 * i),
                              m2 = std::to_string(40001 + 2 * i);
            const std::string r1 = std::to_string(50000 + 2 * i),
                              r2 = std::to_string(50001 + 2 * i);
            Exec("INSERT INTO ZELRDDISDT (dis_id, bun_id) VALUES (" + d + ", " + b + ")");
            Exec("INSERT INTO ZELRDBRF VALUES (" + m1 + ", " + b + ", 1)");
            Exec("INSERT INTO ZELRDBRF VALUES (" + m2 + ", " + b + ", 2)");
            Exec("INSERT INTO ZELRDBRM VALUES (" + m1 + ", " + r1 + ")");
            Exec("INSERT INTO ZELRDBRM VALUES (" + m2 + ", " + r2 + ")");
            Exec("INSERT INTO ZELRDREPDT (rep_id, agid) VALUES (" + r1 + ", " +
                 std::to_string(5000 + i) + ")");
            Exec("INSERT INTO ZELRDREPDT (rep_id, agid) VALUES (" + r2 + ", " +
                 std::to_string(7000 + i) + ")");
        }
        sqlite3_stmt* load = nullptr;
        if (sqlite3_prepare_v2(raw, "INSERT INTO ZELRDLMT VALUES (?, ?, ?, 'L')", -1, &load,
                               nullptr) != SQLITE_OK)
            Die("load insert", 6);
        int id = 100000;
        for (int g = 0; g < kLoadDriven; ++g)
            for (int k = 0; k < kLoadsPerGroup; ++k) {
                // One recent load in 48 groups; the rest two days old and more.
                const bool recent = k == 0 && g % 20 == 0 && g < 960;
                sqlite3_bind_int(load, 1, ++id);
                sqlite3_bind_int(load, 2, 5000 + g);
                sqlite3_bind_int64(load, 3, recent ? now - 60 : now - 172800 - k * 60);
                if (sqlite3_step(load) != SQLITE_DONE) Die("load row", 6);
                sqlite3_reset(load);
            }
        sqlite3_finalize(load);
        Exec("COMMIT");

        // The statement the family runs, in the engine's own text.
        std::time_t t = static_cast<std::time_t>(now);
        std::tm local{};
        localtime_r(&t, &local);
        raw_sql = KovRDP_DueSql(server, now, 24, local.tm_hour * 60 + local.tm_min);
        for (std::size_t at; (at = raw_sql.find("ROOT.")) != std::string::npos;)
            raw_sql.erase(at, 5);
        std::fprintf(stderr, "due executions: %d (family), %d (raw)\nplan:\n", Family(), Raw());
        sqlite3_stmt* plan = nullptr;
        if (sqlite3_prepare_v2(raw, ("EXPLAIN QUERY PLAN " + raw_sql).c_str(), -1, &plan,
                               nullptr) == SQLITE_OK)
            while (sqlite3_step(plan) == SQLITE_ROW)
                std::fprintf(stderr, "  %s\n",
                             reinterpret_cast<const char*>(sqlite3_column_text(plan, 3)));
        sqlite3_finalize(plan);
    }
    ~Executions() { sqlite3_close(raw); }

    void Exec(const std::string& sql) {
        if (sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            Die(sqlite3_errmsg(raw), 6);
    }

    int Family() {
        KovRDSchedInfo info{};
        int n = 0, rc = KovDB_RDExecuteTblQuery(server, now, &info);
        for (; rc == 0; rc = KovDB_RDExecuteTblQueryNext(server, &info)) ++n;
        return rc == 11 ? n : -rc;
    }
    int Raw() {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(raw, raw_sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return -1;
        int n = 0;
        KovRDSchedInfo info{};
        while (sqlite3_step(st) == SQLITE_ROW) {
            info.dis_id = sqlite3_column_int(st, 0);
            info.sched_id = sqlite3_column_int(st, 1);
            info.exetime = sqlite3_column_int64(st, 2);
            ++n;
        }
        sqlite3_finalize(st);
        benchmark::DoNotOptimize(info);
        return n;
    }
};

void BM_DueExecutionsVsRaw(benchmark::State& state) {
    static Executions e;
    benchdb::CompareWithRaw(
        state, 20, [&](long) { return e.Family() == kDue; }, [&](long) { return e.Raw() == kDue; });
}
BENCHMARK(BM_DueExecutionsVsRaw)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
