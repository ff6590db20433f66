// bench-links: distribution server catalog request platform SQLite::SQLite3 Threads::Threads
// Request 122 (KovCS_BannerAdd) over TCP: round trips on one connection of
// a logged-on administrator to the real zelsockd (bench/sockdbench.h),
// each taking the next distribution id, inserting the banner row, posting
// its system-log message and writing its distribution-log lines, against
// a raw baseline that does the same database work and moves the same
// bytes: SQLite alone on a file of its own with the driver's settings,
// "UPDATE" of the id counter and "INSERT" of the row in one transaction
// (both prepared once), plus a raw ping-pong of the request's and the
// response's bytes on one loopback connection.
//
// Pairs of servers that keep the connection run: one without the distribution
// log and one with ZEL_RD_LOG set (for it and for the client, whose stub
// writes its entry and exit lines too). Every iteration times one round of
// each of the three, their order rotating, so all see the same load of the
// machine. A second benchmark measures the server's default mode (below),
// so that the kept connection's figures are not taken for the default's.
// Counters:
//   vs_raw    median own time / median raw time without the log (target:
//             at most 3);
//   log_cost  median time with the log / median time without (target: at
//             most 1.2);
//   add_us, add_log_us, raw_us  median microseconds per round trip;
//   srv_cpu_us  CPU time of the server without the log per add, over every
//             timed round (steadier than the times on a busy machine);
//   srv_log_cpu_us, log_cpu_cost  the same for the server with the log, and
//             its ratio to the server without it (the server's share of
//             log_cost);
//   vs_raw_paired, log_cost_paired  the median over the iterations of each
//             iteration's own ratio (its rounds ran side by side), steadier
//             than the ratio of medians when the load drifts.
//
// On two or more cores log_cost moved from run to run by far more than the
// log costs (0.76 to 1.57 in one series of runs with one pair of servers
// each, the logged server sometimes the faster): where the scheduler
// places each server's process against the client, and how deeply an idle
// core sleeps between two requests, decide how dear the wake-ups are, and
// a round trip has several. A new pair serves every kItersPerPair
// iterations, so that the paired medians take in several placements; the
// figures still move by tenths. On one core (taskset -c 0) every round
// pays the same switches and no core sleeps, and log_cost shows what the
// lines cost both sides (1.04 to 1.15).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "bench/fragbench.h"
#include "bench/sockdbench.h"
#include "distribution/zelrdcs.h"

namespace {

using Clock = std::chrono::steady_clock;
using fragbench::Median;
using sockdbench::Client;
using sockdbench::Instance;
using sockdbench::PingPong;

constexpr int kTrips = 100;
constexpr const char* kLogVar = "ZEL_RD_LOG";

bool AddBanner(Client& c) {
    KovRDBanner banner{};
    std::strcpy(banner.name, "benchmark banner");
    std::strcpy(banner.description, "a banner added over TCP");
    banner.type = 'H';
    return KovCS_BannerAdd(&c.server, &banner) == 0 && banner.ban_id > 0;
}

// The database work of an add by SQLite alone.
struct RawAdd {
    std::string path;
    sqlite3* db = nullptr;
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* counter = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* commit = nullptr;
    int next = 1;

    explicit RawAdd(const std::string& file) : path(file) {
        unlink(path.c_str());
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return;
        for (const char* sql :
             {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
              "CREATE TABLE rdsys (rdid INTEGER)", "INSERT INTO rdsys VALUES (1)",
              "CREATE TABLE banner (ban_id INTEGER PRIMARY KEY, name TEXT, description TEXT, "
              "type BLOB, seq INTEGER, format BLOB, created_by TEXT, create_date INTEGER, "
              "updated_by TEXT, update_date INTEGER)"})
            sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr);
        sqlite3_prepare_v2(db, "UPDATE rdsys SET rdid = rdid + 1 WHERE rdid <> 0", -1, &counter,
                           nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO banner VALUES (?, ?, ?, ?, 0, ?, ?, ?, ?, ?)", -1,
                           &insert, nullptr);
        sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
    }
    ~RawAdd() {
        for (sqlite3_stmt* st : {begin, counter, insert, commit}) sqlite3_finalize(st);
        sqlite3_close(db);
        for (const char* suffix : {"", "-wal", "-shm"}) unlink((path + suffix).c_str());
    }
    bool ok() const { return begin && counter && insert && commit; }

    static bool Step(sqlite3_stmt* st) {
        const bool done = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
        return done;
    }
    bool Add() {
        const auto now = static_cast<sqlite3_int64>(time(nullptr));
        sqlite3_bind_int(insert, 1, ++next);
        sqlite3_bind_text(insert, 2, "benchmark banner", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, "a banner added over TCP", -1, SQLITE_STATIC);
        sqlite3_bind_blob(insert, 4, "H", 1, SQLITE_STATIC);
        sqlite3_bind_blob(insert, 5, "", 0, SQLITE_STATIC);
        sqlite3_bind_text(insert, 6, "admin", -1, SQLITE_STATIC);
        sqlite3_bind_int64(insert, 7, now);
        sqlite3_bind_text(insert, 8, "admin", -1, SQLITE_STATIC);
        sqlite3_bind_int64(insert, 9, now);
        return Step(begin) && Step(counter) && Step(insert) && Step(commit);
    }
};

// The bytes of one add on the wire, as the kept connection measured them,
// for the default mode's baseline.
size_t g_trip_request = 0, g_trip_response = 0;

template <typename Op>
double TimeTrips(Op op) {
    const auto start = Clock::now();
    for (int i = 0; i < kTrips; ++i) {
        if (!op()) return -1;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A served instance kept between requests, with its administrator logged
// on and one request made.
struct Served {
    Instance inst;
    Client client;
    bool ok = false;
    // A server in process mode that keeps a connection for more than one
    // request, or (`kept` false) one in the default mode: a connection
    // thread that ends after one request, the client connecting anew for
    // the next.
    explicit Served(bool kept = true)
        : inst(kept ? "ZEL_USE_THREADS_FOR_REQUEST=0\n" : "",
               kept ? std::vector<std::pair<std::string, std::string>>{{"SRVR_FLAGS_DISCONNECT",
                                                                        "0"}}
                    : std::vector<std::pair<std::string, std::string>>{}),
          client(inst.port) {
        KovUser row{};
        ok = inst.ok &&
             KovCS_ServerLogin(&client.server, "admin", sockdbench::kPassword, &row) == 0 &&
             AddBanner(client);
    }
};

// One server without the log and one with it, started together.
struct Pair {
    std::unique_ptr<Served> plain, logged;
    bool ok() const { return plain && logged && plain->ok && logged->ok; }
};

Pair StartPair(const std::string& log) {
    Pair pair;
    unsetenv(kLogVar);
    pair.plain = std::make_unique<Served>();
    // The second server inherits the variable; the client sets it only for
    // that server's rounds.
    setenv(kLogVar, log.c_str(), 1);
    pair.logged = std::make_unique<Served>();
    unsetenv(kLogVar);
    return pair;
}

// A new pair of servers serves each run of this many iterations, so that no
// one placement of two processes decides the ratios (see the top).
constexpr int kItersPerPair = 5;

void BM_BannerAddTcp(benchmark::State& state) {
    const std::string log = ZEL_BUILD_TREE "/benchtmp/rdlog." + std::to_string(getpid());
    Pair pair = StartPair(log);
    if (!pair.ok()) {
        state.SkipWithError("no server, or its logon or first request failed");
        return;
    }
    size_t request = 0, response = 0;
    if (!sockdbench::TripBytes(
            pair.plain->inst.port, 10, [&] { return AddBanner(pair.plain->client); }, &request,
            &response)) {
        state.SkipWithError("the request did not keep its connection");
        return;
    }
    g_trip_request = request;
    g_trip_response = response;
    PingPong pong(request, response);
    RawAdd raw(ZEL_BUILD_TREE "/benchtmp/rdraw." + std::to_string(getpid()) + ".db");
    if (pong.client < 0 || !pong.Trip() || !raw.ok() || !raw.Add()) {
        state.SkipWithError("no raw baseline");
        return;
    }

    double server_cpu = 0, logged_cpu = 0;
    const std::array<std::function<double()>, 3> rounds = {
        [&] { return TimeTrips([&] { return raw.Add() && pong.Trip(); }); },
        [&] {
            Served& plain = *pair.plain;
            const double cpu = sockdbench::ServerCpuSeconds(plain.inst.server);
            const double t = TimeTrips([&] { return AddBanner(plain.client); });
            server_cpu += sockdbench::ServerCpuSeconds(plain.inst.server) - cpu;
            return t;
        },
        [&] {
            Served& logged = *pair.logged;
            setenv(kLogVar, log.c_str(), 1);
            const double cpu = sockdbench::ServerCpuSeconds(logged.inst.server);
            const double t = TimeTrips([&] { return AddBanner(logged.client); });
            logged_cpu += sockdbench::ServerCpuSeconds(logged.inst.server) - cpu;
            unsetenv(kLogVar);
            return t;
        },
    };
    std::array<std::vector<double>, 3> times;
    int turn = 0;
    for (auto _ : state) {
        if (turn > 0 && turn % kItersPerPair == 0) {
            pair = Pair{};  // the old servers end before the new ones start
            pair = StartPair(log);
            if (!pair.ok()) {
                state.SkipWithError("no server, or its logon or first request failed");
                return;
            }
        }
        for (int k = 0; k < 3; ++k) {
            const int which = (turn + k) % 3;
            const double t = rounds[which]();
            if (t < 0) {
                static const char* const kFailed[] = {"a raw add failed",
                                                      "an add without the log failed",
                                                      "an add with the log failed"};
                state.SkipWithError(kFailed[which]);
                return;
            }
            times[which].push_back(t);
        }
        ++turn;
        state.SetIterationTime(times[1].back());
    }
    const double raw_m = Median(times[0]), own_m = Median(times[1]), log_m = Median(times[2]);
    state.counters["vs_raw"] = raw_m > 0 ? own_m / raw_m : 0;
    state.counters["log_cost"] = own_m > 0 ? log_m / own_m : 0;
    state.counters["add_us"] = 1e6 * own_m / kTrips;
    state.counters["add_log_us"] = 1e6 * log_m / kTrips;
    state.counters["raw_us"] = 1e6 * raw_m / kTrips;
    state.counters["srv_cpu_us"] =
        1e6 * server_cpu / (static_cast<double>(times[1].size()) * kTrips);
    state.counters["srv_log_cpu_us"] =
        1e6 * logged_cpu / (static_cast<double>(times[2].size()) * kTrips);
    state.counters["log_cpu_cost"] = server_cpu > 0 ? logged_cpu / server_cpu : 0;
    // The same ratios taken within each iteration, whose rounds ran next to
    // each other, then their median: a load that drifts over the run moves
    // both rounds of a pair alike.
    std::vector<double> own_raw, log_own;
    for (size_t i = 0; i < times[1].size(); ++i) {
        if (times[0][i] > 0) own_raw.push_back(times[1][i] / times[0][i]);
        if (times[1][i] > 0) log_own.push_back(times[2][i] / times[1][i]);
    }
    state.counters["vs_raw_paired"] = Median(own_raw);
    state.counters["log_cost_paired"] = Median(log_own);
    state.counters["req_bytes"] = static_cast<double>(request);
    state.counters["rsp_bytes"] = static_cast<double>(response);
    unlink(log.c_str());
}

BENCHMARK(BM_BannerAddTcp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

// The same add against a server in the default mode (connection threads,
// each connection ending after one request, so the client connects anew
// for every add), with the same baseline: raw add and a ping-pong of the
// add's bytes on one kept loopback connection. Counters: vs_raw, add_us,
// raw_us as above.
void BM_BannerAddTcpDefaultMode(benchmark::State& state) {
    Served served(false);
    if (!served.ok) {
        state.SkipWithError("no server, or its logon or first request failed");
        return;
    }
    if (g_trip_request == 0 || g_trip_response == 0) {
        state.SkipWithError("the kept connection's byte counts are missing");
        return;
    }
    PingPong pong(g_trip_request, g_trip_response);
    RawAdd raw(ZEL_BUILD_TREE "/benchtmp/rdrawd." + std::to_string(getpid()) + ".db");
    if (pong.client < 0 || !pong.Trip() || !raw.ok() || !raw.Add()) {
        state.SkipWithError("no raw baseline");
        return;
    }
    std::vector<double> own, base;
    for (auto _ : state) {
        const bool raw_first = own.size() % 2 == 0;
        if (raw_first) base.push_back(TimeTrips([&] { return raw.Add() && pong.Trip(); }));
        own.push_back(TimeTrips([&] { return AddBanner(served.client); }));
        if (!raw_first) base.push_back(TimeTrips([&] { return raw.Add() && pong.Trip(); }));
        if (own.back() < 0 || base.back() < 0) {
            state.SkipWithError("an operation failed");
            return;
        }
        state.SetIterationTime(own.back());
    }
    const double own_m = Median(own), raw_m = Median(base);
    state.counters["vs_raw"] = raw_m > 0 ? own_m / raw_m : 0;
    state.counters["add_us"] = 1e6 * own_m / kTrips;
    state.counters["raw_us"] = 1e6 * raw_m / kTrips;
}

BENCHMARK(BM_BannerAddTcpDefaultMode)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
