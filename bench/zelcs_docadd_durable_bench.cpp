// bench-links: server catalog request platform Threads::Threads SQLite::SQLite3
// Durable document adds over TCP from 1, 8 and 32 clients at once: request
// 96 (KovCS_DocAdd) of 1 KiB documents on the real zelsockd as it runs by
// default (one request per connection, every answered add synced:
// ZEL_SYNC_COMMIT=1), into a group of the storage set that zelinit makes,
// with the server's requests on threads (processes:0, the default) or in
// a process per connection (processes:1: ZEL_USE_THREADS_FOR_REQUEST=0).
// Each client adds its share of the round's documents one after another,
// all into one group or (groups:8) client i into group i % 8: adds to one
// group take turns on its load lock in process mode, adds to several
// groups overlap there and share the syncs of the engine's log.
//
// The raw baseline does the same durable work with the same group commit,
// from as many threads: per document one 1 KiB append to a file of the same
// cache directory synced through the platform's grouped sync
// (platform/zelsync.h), then one engine transaction with the index row
// insert into a table of the group table's columns and index and the
// segment row update (statements prepared once, values bound, one engine
// connection per thread, writers taking turns on a process lock instead of
// the engine's polling busy wait), then the grouped sync of the engine's log.
//
// Every iteration times one round of each (ZEL_BENCH_DOCS documents, 640
// unless set), their order alternating, so both see the same load of the
// machine. Counters:
//   vs_raw      median raw time / median own time (target: at least 0.5);
//   docs_per_s  documents added per second in the median own round
//               (target: at least 5,000 at 8 and at 32 clients);
//   raw_docs_per_s  the same for the raw baseline;
//   srv_cpu_us  CPU time of the server per document added;
//   p50_ms, p99_ms  latency of one add as its client saw it, over every
//               own round;
//   syncs_per_add, log_syncs_per_add  data syncs the server made per add
//               (all, and those of the engine's log), counted from its
//               sync log; only with ZEL_BENCH_COUNT_SYNCS=1, since writing
//               the log costs a little per sync.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchdb.h"
#include "bench/docaddbench.h"
#include "bench/fragbench.h"
#include "bench/sockdbench.h"
#include "catalog/zelag.h"
#include "catalog/zelsm.h"
#include "db/zelstmt.h"
#include "db/zelsys.h"
#include "platform/zelsync.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_storage.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchdb::Local;
using docaddbench::Body;
using docaddbench::Build;
using docaddbench::Group;
using docaddbench::Lend;
using fragbench::Median;
using sockdbench::Client;
using sockdbench::Instance;

// One client of the server, logged on, with the group's storage set.
struct Adder {
    explicit Adder(uint16_t port) : client(port) {}
    ~Adder() {
        if (set != nullptr) KovCS_StorageSetFree(set);
    }
    bool LogOn(KovSid sid) {
        KovUser row{};
        return KovCS_ServerLogin(&client.server, "admin", sockdbench::kPassword, &row) == 0 &&
               KovCS_StorageSetGetInfo(&client.server, sid, nullptr, nullptr, &set) == 0;
    }
    // Adds `count` documents; false when one failed. Each add's seconds go
    // to *latencies.
    bool Add(Group& group, int count, int round, int who, std::vector<double>* latencies) {
        Body body;
        body.bytes.assign(1024, static_cast<char>('a' + (round + who) % 26));
        for (int n = 0; n < count; ++n) {
            char title[41];
            std::snprintf(title, sizeof title, "doc %d-%d-%d", round, who, n);
            KovField values[1] = {};
            values[0].str = title;
            body.given = false;
            client.server.row_user_data = &body;
            KovDocHandle handle{};
            const auto start = Clock::now();
            const KovCS rc =
                KovCS_DocAdd(&client.server, &group.g, set, values, &handle, 'D', 'N', Lend);
            latencies->push_back(std::chrono::duration<double>(Clock::now() - start).count());
            client.server.row_user_data = nullptr;
            if (rc != 0) {
                std::fprintf(stderr, "add failed: %d\n", rc);
                return false;
            }
        }
        return true;
    }
    Client client;
    KovStorageSet* set = nullptr;
};

// Runs `work(i)` on `threads` threads at once; seconds, or -1 when one
// failed.
template <typename Work>
double Together(int threads, const Work& work) {
    std::vector<char> ok(static_cast<std::size_t>(threads), 0);
    std::vector<std::thread> running;
    const auto start = Clock::now();
    for (int i = 0; i < threads; ++i)
        running.emplace_back([&, i] { ok[static_cast<std::size_t>(i)] = work(i) ? 1 : 0; });
    for (std::thread& t : running) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; }) ? seconds : -1;
}

// One raw writer: its engine connection with the statements prepared once,
// its log opened for syncing, and its append file.
struct RawWriter {
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* update = nullptr;
    int log = -1;
    int file = -1;
    bool ok = false;

    RawWriter(const std::string& database, const std::string& path) {
        ok =
            sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_busy_timeout(db, 5000) == SQLITE_OK &&
            sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, "PRAGMA mmap_size=0", nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(
                db, "INSERT INTO RAWDOCS VALUES (?, 'RAW1', 0, 0, ?, 1024, 'N', 'N', 0, 0, 0)", -1,
                &insert, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db,
                               "UPDATE RAWSEG SET ins_rows = ins_rows + 1, last_update = ? "
                               "WHERE agid = 1",
                               -1, &update, nullptr) == SQLITE_OK;
        log = open((database + "-wal").c_str(), O_RDONLY | O_CLOEXEC);
        file = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ok = ok && log >= 0 && file >= 0;
    }
    ~RawWriter() {
        sqlite3_finalize(insert);
        sqlite3_finalize(update);
        sqlite3_close(db);
        if (log >= 0) close(log);
        if (file >= 0) close(file);
    }
    RawWriter(const RawWriter&) = delete;
    RawWriter& operator=(const RawWriter&) = delete;

    bool Add(std::mutex* turn, const std::string& bytes, const char* title, int n) {
        if (write(file, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
            ZelSync_DataGrouped(file) != 0)
            return false;
        {
            std::lock_guard<std::mutex> hold(*turn);
            if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
                return false;
            sqlite3_bind_text(insert, 1, title, -1, SQLITE_STATIC);
            sqlite3_bind_int64(insert, 2, n * 1024);
            bool done = sqlite3_step(insert) == SQLITE_DONE;
            sqlite3_reset(insert);
            sqlite3_bind_int(update, 1, n);
            done = done && sqlite3_step(update) == SQLITE_DONE;
            sqlite3_reset(update);
            if (!done) {
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                return false;
            }
            if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
        }
        return ZelSync_DataGrouped(log) == 0;
    }
};

// The data syncs of the sync log at `path`: all of them, and those of a
// file whose name ends in "-wal" (the engine's log).
std::pair<long, long> CountSyncs(const std::string& path) {
    long all = 0, log = 0;
    std::FILE* in = std::fopen(path.c_str(), "r");
    if (in == nullptr) return {0, 0};
    char line[8192];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        if (std::strncmp(line, "data ", 5) != 0) continue;
        ++all;
        const char* size = std::strrchr(line, ' ');
        if (size - line >= 4 && std::strncmp(size - 4, "-wal", 4) == 0) ++log;
    }
    std::fclose(in);
    return {all, log};
}

void BM_DurableAdds(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    const bool processes = state.range(1) != 0;
    state.SetLabel(processes ? "processes" : "threads");
    int docs = 640;
    if (const char* d = std::getenv("ZEL_BENCH_DOCS")) docs = std::atoi(d);
    const int each = std::max(1, docs / clients);
    docs = each * clients;
    const char* count = std::getenv("ZEL_BENCH_COUNT_SYNCS");
    const bool counted = count != nullptr && std::strcmp(count, "1") == 0;
    // The log goes beside the benchmark's instances, named after this run.
    const std::string sync_log = std::string(ZEL_BUILD_TREE "/benchtmp/durable-syncs.") +
                                 std::to_string(getpid()) + "." + std::to_string(clients) +
                                 (processes ? "p" : "t");
    std::vector<std::string> env;
    if (counted) {
        std::remove(sync_log.c_str());
        env.push_back("ZEL_SYNC_LOG=" + sync_log);
    }
    Instance inst(processes ? "ZEL_USE_THREADS_FOR_REQUEST=0\n" : "", {}, env);
    if (!inst.ok) {
        state.SkipWithError("no server");
        return;
    }
    Group group;
    const std::string data = inst.root + "/data/" + inst.instance + "/";
    const std::string database = data + "db/" + inst.instance + ".db";
    Local local(database);
    const KovSid sid = Build(&local.server, group);
    // The groups after the first: the same group under another id, name
    // and object prefix, which everybody may add to.
    const int group_count = static_cast<int>(state.range(2));
    std::vector<std::unique_ptr<Group>> groups;
    for (int k = 1; k < group_count; ++k) {
        auto more = std::make_unique<Group>();
        more->g.agid = docaddbench::kAgid + k;
        more->g.sid = sid;
        std::snprintf(more->g.name, sizeof more->g.name, "Bench %d", k);
        std::snprintf(more->g.agid_name, sizeof more->g.agid_name, "BE%c", 'A' + k);
        const KovIdApplGroup everybody{0, 0x1, 0x1 | 0x2, 0x0, nullptr};
        int rc = KovDB_Init(&local.server);
        if (rc == 0) rc = KovDB_ApplGroupAdd(&local.server, &more->g);
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(&local.server, more->g.agid, 0, &everybody);
        rc = KovDB_Term(&local.server, rc);
        if (rc != 0) {
            std::fprintf(stderr, "adding group %d: %d\n", more->g.agid, rc);
            state.SkipWithError("adding a group failed");
            return;
        }
        groups.push_back(std::move(more));
    }
    auto group_of = [&](int client) -> Group& {
        const int k = client % group_count;
        return k == 0 ? group : *groups[static_cast<std::size_t>(k - 1)];
    };

    std::vector<std::unique_ptr<Adder>> adders;
    std::vector<std::unique_ptr<RawWriter>> writers;
    for (int i = 0; i < clients; ++i) {
        adders.push_back(std::make_unique<Adder>(inst.port));
        writers.push_back(std::make_unique<RawWriter>(database, data + "cache/RAWBENCH"));
        if (!adders.back()->LogOn(sid) || !writers.back()->ok) {
            state.SkipWithError("logon or raw writer failed");
            return;
        }
    }
    // A first add opens each group's object, as a running archive has one.
    std::vector<double> first;
    for (int k = 0; k < group_count; ++k) {
        if (!adders[0]->Add(group_of(k), 1, 0, k, &first)) {
            state.SkipWithError("the first add failed");
            return;
        }
    }
    std::mutex turn;
    const std::string bytes(1024, 'r');
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
    sockdbench::Rounds rounds;
    int round = 0;
    const bool ok = sockdbench::Interleave(
        state, inst.server,
        [&] {
            ++round;
            return Together(clients, [&](int i) {
                return adders[static_cast<std::size_t>(i)]->Add(
                    group_of(i), each, round, i, &latencies[static_cast<std::size_t>(i)]);
            });
        },
        [&] {
            return Together(clients, [&](int i) {
                for (int n = 0; n < each; ++n) {
                    char title[41];
                    std::snprintf(title, sizeof title, "raw %d-%d-%d", round, i, n);
                    if (!writers[static_cast<std::size_t>(i)]->Add(&turn, bytes, title, n))
                        return false;
                }
                return true;
            });
        },
        &rounds);
    if (!ok) return;
    const double own = Median(rounds.own);
    const double raw = Median(rounds.raw);
    state.counters["vs_raw"] = own > 0 ? raw / own : 0;
    state.counters["docs_per_s"] = own > 0 ? docs / own : 0;
    state.counters["raw_docs_per_s"] = raw > 0 ? docs / raw : 0;
    const double added = static_cast<double>(docs) * static_cast<double>(rounds.own.size());
    state.counters["srv_cpu_us"] = added > 0 ? 1e6 * rounds.server_cpu / added : 0;
    std::vector<double> all;
    for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    auto at = [&](double q) {
        return all.empty() ? 0 : 1000 * all[static_cast<std::size_t>(q * (all.size() - 1))];
    };
    state.counters["p50_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    if (counted) {
        // Every add the server answered: the rounds' and the first ones.
        const auto [syncs, log_syncs] = CountSyncs(sync_log);
        const double answered = added + group_count;
        state.counters["syncs_per_add"] = static_cast<double>(syncs) / answered;
        state.counters["log_syncs_per_add"] = static_cast<double>(log_syncs) / answered;
        std::remove(sync_log.c_str());
    }
}

BENCHMARK(BM_DurableAdds)
    ->ArgNames({"clients", "processes", "groups"})
    ->ArgsProduct({{1, 8, 32}, {0, 1}, {1}})
    ->Args({8, 1, 8})
    ->Args({32, 1, 8})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
