// bench-links: server catalog request platform Threads::Threads SQLite::SQLite3
// Document add over TCP: request 96 (KovCS_DocAdd) of 1 KiB documents, one
// after another on one logged-on connection, into a group of the storage
// set that zelinit makes (the instance's disk cache) on the real zelsockd
// (bench/sockdbench.h): the bytes are appended to the group's open cached
// object and each document gets its index row in its own load. The raw
// baseline does, per document, what an add needs at least on the same
// database: one transaction with the index row insert into a table of the
// group table's columns and index and the segment row update, through the
// engine with both statements prepared once and their values bound, and
// one 1 KiB append to a file of the same cache directory (the cache syncs
// neither, the database its WAL as the driver sets it). A second baseline
// does the same through the driver module with each statement's text made
// anew per document, as the old benchmark did. A third does the raw
// baseline's work plus one raw loopback round trip of the bytes an add
// moves each way, to a raw server in a process of its own whose receives,
// as the client's, look for the bytes a moment before they wait, as the
// real ones do: what any server behind a connection pays at least on this
// machine.
//
// Every iteration times one round of each (ZEL_BENCH_DOCS documents, 2,000
// unless set), their order alternating, so both see the same load of the
// machine. Counters:
//   vs_raw      median raw time / median own time (target: at least 0.5);
//   vs_driver   the same against the driver baseline, timed after the
//               other two in each iteration;
//   floor_vs_raw  median raw time / median time of the raw work with its
//               round trip: the best vs_raw a server could reach here;
//   vs_floor    median floor time / median own time: how near the server
//               comes to that floor (1.0: no cost beyond it);
//   docs_per_s  documents added per second in the median round (target:
//               at least 5,000);
//   srv_cpu_ms  CPU time of the server per round;
//   cli_cpu_us, srv_cpu_us  CPU time of the client's thread and of the
//               server per document added: less noisy than the times on
//               a busy machine.
//   raw_cpu_us  CPU time of the raw baseline's thread per document (its
//               system calls included, as the server's are);
//   cpu_vs_raw  raw_cpu_us / (cli_cpu_us + srv_cpu_us): what vs_raw would
//               be if no side ever waited for the other, so that a low
//               vs_raw can be told apart from waiting.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/benchdb.h"
#include "bench/docaddbench.h"
#include "bench/fragbench.h"
#include "bench/sockdbench.h"
#include "catalog/zelag.h"
#include "catalog/zelsm.h"
#include "db/zelstmt.h"
#include "db/zelsys.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_storage.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchdb::Local;
using docaddbench::Body;
using docaddbench::Build;
using docaddbench::Exec;
using docaddbench::Group;
using docaddbench::Lend;
using fragbench::Median;
using sockdbench::Client;
using sockdbench::Instance;
using sockdbench::PingPong;

// One round of `count` adds. Seconds, or -1. *cpu grows by the client
// thread's CPU time of the round.
double OwnRound(Client& c, Group& group, KovStorageSet* set, int count, int round, double* cpu) {
    Body body;
    body.bytes.resize(1024);
    for (std::size_t i = 0; i < body.bytes.size(); ++i)
        body.bytes[i] = static_cast<char>('a' + (i * 7 + round) % 26);
    const double cpu_start = fragbench::ThreadCpu();
    const auto start = Clock::now();
    for (int n = 0; n < count; ++n) {
        char title[41];
        std::snprintf(title, sizeof title, "doc %d-%d", round, n);
        KovField values[1] = {};
        values[0].str = title;
        body.given = false;
        c.server.row_user_data = &body;
        KovDocHandle handle{};
        const KovCS rc = KovCS_DocAdd(&c.server, &group.g, set, values, &handle, 'D', 'N', Lend);
        c.server.row_user_data = nullptr;
        if (rc != 0) {
            std::fprintf(stderr, "add %d failed: %d\n", n, rc);
            return -1;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    *cpu += fragbench::ThreadCpu() - cpu_start;
    return seconds;
}

// The raw baseline's own engine connection on the instance's database,
// with the driver's settings and its two statements prepared once.
struct RawEngine {
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* update = nullptr;
    bool ok = false;

    explicit RawEngine(const std::string& path) {
        ok =
            sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_busy_timeout(db, 5000) == SQLITE_OK &&
            sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(
                db, "INSERT INTO RAWDOCS VALUES (?, 'RAW1', 0, 0, ?, 1024, 'N', 'N', 0, 0, 0)", -1,
                &insert, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db,
                               "UPDATE RAWSEG SET ins_rows = ins_rows + 1, last_update = ? "
                               "WHERE agid = 1",
                               -1, &update, nullptr) == SQLITE_OK;
    }
    ~RawEngine() {
        sqlite3_finalize(insert);
        sqlite3_finalize(update);
        sqlite3_close(db);
    }
    RawEngine(const RawEngine&) = delete;
    RawEngine& operator=(const RawEngine&) = delete;

    bool Add(const char* title, std::uint32_t offset, int n) {
        if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;
        sqlite3_bind_text(insert, 1, title, -1, SQLITE_STATIC);
        sqlite3_bind_int64(insert, 2, offset);
        bool done = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
        sqlite3_bind_int(update, 1, n);
        done = done && sqlite3_step(update) == SQLITE_DONE;
        sqlite3_reset(update);
        if (!done) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
        return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
};

// Appends one document's bytes to the raw baseline's file.
bool RawAppend(const std::string& file, const std::string& bytes) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return false;
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    close(fd);
    return n == static_cast<ssize_t>(bytes.size());
}

// One raw round of `count` documents through the engine, each after a
// round trip of `trip` when given. Seconds, or -1.
double EngineRound(RawEngine* engine, const std::string& file, int count, int round,
                   PingPong* trip = nullptr) {
    std::string bytes(1024, static_cast<char>('a' + round % 26));
    const auto start = Clock::now();
    std::uint32_t offset = 0;
    for (int n = 0; n < count; ++n) {
        char title[40];
        std::snprintf(title, sizeof title, "doc %d-%d", round, n);
        if ((trip != nullptr && !trip->Trip()) || !RawAppend(file, bytes) ||
            !engine->Add(title, offset, n))
            return -1;
        offset += 1024;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One round of `count` documents through the driver, each statement's text
// made anew. Seconds, or -1.
double DriverRound(KovServer* s, const std::string& file, int count, int round) {
    std::string bytes(1024, static_cast<char>('a' + round % 26));
    const auto start = Clock::now();
    std::uint32_t offset = 0;
    for (int n = 0; n < count; ++n) {
        if (!RawAppend(file, bytes) || KovDB_Init(s) != 0) return -1;
        char sql[200];
        std::snprintf(sql, sizeof sql,
                      "INSERT INTO RAWDOCS VALUES ('doc %d-%d', 'RAW1', 0, 0, %u, 1024, 'N', "
                      "'N', 0, 0, 0)",
                      round, n, offset);
        int rc = Exec(s, sql);
        std::snprintf(sql, sizeof sql,
                      "UPDATE RAWSEG SET ins_rows = ins_rows + 1, last_update = %d WHERE "
                      "agid = 1",
                      n);
        if (rc == 0) rc = Exec(s, sql);
        if (KovDB_Term(s, rc) != 0 || rc != 0) return -1;
        offset += 1024;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_DocAddTcp(benchmark::State& state) {
    int docs = 2000;
    if (const char* d = std::getenv("ZEL_BENCH_DOCS")) docs = std::atoi(d);
    Instance inst("ZEL_USE_THREADS_FOR_REQUEST=0\n", {{"SRVR_FLAGS_DISCONNECT", "0"}});
    if (!inst.ok) {
        state.SkipWithError("no server");
        return;
    }
    Group group;
    const std::string data = inst.root + "/data/" + inst.instance + "/";
    Local local(data + "db/" + inst.instance + ".db");
    const KovSid sid = Build(&local.server, group);

    Client c(inst.port);
    KovUser row{};
    if (KovCS_ServerLogin(&c.server, "admin", sockdbench::kPassword, &row) != 0) {
        state.SkipWithError("logon failed");
        return;
    }
    KovStorageSet* set = nullptr;
    if (KovCS_StorageSetGetInfo(&c.server, sid, nullptr, nullptr, &set) != 0) {
        state.SkipWithError("no storage set");
        return;
    }
    // A first add opens the group's object, as a running archive has one.
    double client_cpu = 0;
    if (OwnRound(c, group, set, 1, 0, &client_cpu) < 0) {
        state.SkipWithError("the first add failed");
        KovCS_StorageSetFree(set);
        return;
    }
    const std::string raw_file = data + "cache/RAWBENCH";
    RawEngine engine(data + "db/" + inst.instance + ".db");
    if (!engine.ok) {
        state.SkipWithError("raw engine");
        KovCS_StorageSetFree(set);
        return;
    }
    // The floor's round trip moves the bytes an add moves each way.
    size_t request = 0, response = 0;
    if (!sockdbench::TripBytes(
            inst.port, 10,
            [&] {
                double cpu = 0;
                return OwnRound(c, group, set, 1, 0, &cpu) >= 0;
            },
            &request, &response)) {
        state.SkipWithError("the add did not keep its connection");
        KovCS_StorageSetFree(set);
        return;
    }
    PingPong trip(request, response, false);
    if (trip.client < 0) {
        state.SkipWithError("raw round trip");
        KovCS_StorageSetFree(set);
        return;
    }
    sockdbench::Rounds rounds;
    std::vector<double> driver;
    int round = 0;
    client_cpu = 0;
    double raw_cpu = 0;
    const bool ok = sockdbench::Interleave(
        state, inst.server, [&] { return OwnRound(c, group, set, docs, ++round, &client_cpu); },
        [&] {
            const double cpu_start = fragbench::ThreadCpu();
            const double r = EngineRound(&engine, raw_file, docs, round);
            raw_cpu += fragbench::ThreadCpu() - cpu_start;
            driver.push_back(DriverRound(&local.server, raw_file, docs, round));
            return driver.back() < 0 ? -1 : r;
        },
        &rounds, [&] { return EngineRound(&engine, raw_file, docs, round, &trip); });
    KovCS_StorageSetFree(set);
    if (!ok) return;
    const double own_median = Median(rounds.own);
    state.counters["vs_raw"] = own_median > 0 ? Median(rounds.raw) / own_median : 0;
    state.counters["vs_driver"] = own_median > 0 ? Median(driver) / own_median : 0;
    const double floor_median = Median(rounds.raw_process);
    state.counters["floor_vs_raw"] = floor_median > 0 ? Median(rounds.raw) / floor_median : 0;
    state.counters["vs_floor"] = own_median > 0 ? floor_median / own_median : 0;
    state.counters["docs_per_s"] = own_median > 0 ? docs / own_median : 0;
    state.counters["srv_cpu_ms"] =
        1000 * rounds.server_cpu / static_cast<double>(std::max<std::size_t>(rounds.own.size(), 1));
    const double added = static_cast<double>(docs) * static_cast<double>(rounds.own.size());
    state.counters["cli_cpu_us"] = added > 0 ? 1e6 * client_cpu / added : 0;
    state.counters["srv_cpu_us"] = added > 0 ? 1e6 * rounds.server_cpu / added : 0;
    const double raw_docs = static_cast<double>(docs) * static_cast<double>(rounds.raw.size());
    const double raw_cpu_us = raw_docs > 0 ? 1e6 * raw_cpu / raw_docs : 0;
    const double own_cpu_us = added > 0 ? 1e6 * (client_cpu + rounds.server_cpu) / added : 0;
    state.counters["raw_cpu_us"] = raw_cpu_us;
    state.counters["cpu_vs_raw"] = own_cpu_us > 0 ? raw_cpu_us / own_cpu_us : 0;
}

BENCHMARK(BM_DocAddTcp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
