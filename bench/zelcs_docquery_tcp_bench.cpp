// bench-links: server catalog request platform Threads::Threads
// The document search over TCP: request 162 (KovCS_DocQuery) streaming
// every hit of an application group with 5 fields over 3 segment tables
// (100,000 rows unless ZEL_BENCH_DOC_ROWS says otherwise) from the real
// zelsockd (bench/sockdbench.h; with ZEL_BENCH_DBSRVR database servers when
// set) to a logged-on client, against a raw
// baseline that steps the same UNION ALL statement through the driver
// module on the same database and writes the bytes of each hit, as the
// search's stream carries them, to a loopback socket that a thread drains.
//
// Two figures: BM_DocQueryTcp runs the server as it starts by default, each
// request in a worker thread; BM_DocQueryTcpProcess in process mode, each
// request in a forked worker process.
//
// Every iteration times one round of each, their order alternating, so both
// see the same load of the machine. Counters:
//   vs_raw       median raw time / median own time: the search's rows per
//                second as a share of the baseline's (target: at least 0.5);
//   rows_per_s   the search's rows per second in its median round;
//   first_ms, raw_first_ms  median time to the first hit of each (target:
//                first_ms at most raw_first_ms + 1);
//   first_after_search_ms, first_after_raw_ms  first_ms split by what came
//                just before: another search (the alternation puts every
//                odd round right after the round before it, so the server
//                still holds the caller's check and the bound group, which
//                it keeps for a second) or a raw round (more than a second
//                since the last search: both are read again);
//   hit_bytes    bytes on the wire per hit;
//   srv_rss_kb   growth of the server's resident memory between the first
//                and the last hit of the last round (flat: near 0);
//   srv_cpu_ms   CPU time of the server per search.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchdb.h"
#include "bench/fragbench.h"
#include "bench/sockdbench.h"
#include "catalog/zelag.h"
#include "db/zeldoc.h"
#include "db/zelseg.h"
#include "platform/zelcfg.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_route.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchdb::Die;
using benchdb::Field;
using benchdb::Local;
using fragbench::Median;
using sockdbench::Client;
using sockdbench::Instance;

constexpr KovAgid kAgid = 5100;
constexpr int kTables = 3;

// The group: 5 fields, every one stored.
struct Group {
    Group() {
        fields = {Field("rdate", 'B'), Field("acct", 'S', 12), Field("amount", 'D'),
                  Field("pages", 'I'), Field("note", 'S', 20)};
        g.agid = kAgid;
        std::strcpy(g.name, "Bench");
        std::strcpy(g.agid_name, "BEN");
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
    KovField values[5] = {};
    KovDocHandle handle{};
    KovDoc doc{};
};

// Adds the group, a permission row for everybody, and the segment tables
// with their rows.
void Build(KovServer* s, Group& group, int rows) {
    if (int rc = KovDB_Init(s); rc != 0) Die("connect", rc);
    if (int rc = KovDB_ApplGroupAdd(s, &group.g); rc != 0) Die("group", rc);
    KovIdApplGroup everybody{0, 0x1, 0x1, 0x0, nullptr};
    if (int rc = KovDB_ApplGroupIdAdd(s, kAgid, 0, &everybody); rc != 0) Die("permission", rc);
    if (int rc = KovDB_Term(s, 0); rc != 0) Die("commit", rc);
    int first = 0;
    for (int t = 1; t <= kTables; ++t) {
        const int count = rows / kTables + (t <= rows % kTables ? 1 : 0);
        std::deque<Row> load;
        for (int i = 0; i < count; ++i) load.emplace_back(first + i);
        std::vector<KovDocList> list(load.size());
        for (std::size_t i = 0; i < load.size(); ++i)
            list[i] = {load[i].doc, i + 1 < load.size() ? &list[i + 1] : nullptr};
        KovSegment seg{};
        seg.agid = kAgid;
        std::snprintf(seg.table_name, sizeof seg.table_name, "BEN%d", t);
        seg.mask = kKovSegPresent;
        std::int32_t committed = 0;
        if (int rc = KovDB_Init(s); rc != 0) Die("connect", rc);
        if (int rc = KovDB_SegmentAdd(s, &group.g, 0, nullptr, &seg); rc != 0) Die("segment", rc);
        if (int rc = KovDB_DocLoad(s, &group.g, &seg, list.data(), nullptr, 0, count, &committed);
            rc != 0)
            Die("load", rc);
        if (int rc = KovDB_Term(s, 0); rc != 0) Die("commit", rc);
        first += count;
    }
}

std::vector<std::string> g_sql;
void Capture(const char* sql) {
    g_sql.emplace_back(sql);
}

// The statements the search runs, as the database layer writes them.
std::vector<std::string> Statements(KovServer* s, Group& group) {
    KovSegList* segs = nullptr;
    if (int rc = KovDB_Init(s); rc != 0) Die("connect", rc);
    if (int rc = KovCS_SegListCreate(s, kAgid, 0, nullptr, &segs); rc != 0) Die("segments", rc);
    g_sql.clear();
    KovDBP_DocSetSqlObserver(Capture);
    KovDoc* doc = nullptr;
    int rc = KovDB_DocQuery(s, &group.g, segs, nullptr, nullptr, 0, &doc, nullptr);
    while (rc == 0) rc = KovDB_DocQueryNext(s, &group.g, &doc, nullptr);
    KovDBP_DocSetSqlObserver(nullptr);
    KovCS_DocFree(&group.g, doc);
    KovCS_SegListFree(segs);
    KovDB_Term(s, 0);
    return g_sql;
}

// A loopback connection whose far end a thread drains.
struct Sink {
    int listener = -1, client = -1;
    std::thread reader;

    Sink() {
        uint16_t port = 0;
        listener = sockdbench::ListenLoopback(&port);
        if (listener < 0) return;
        reader = std::thread([this] {
            const int c = accept(listener, nullptr, nullptr);
            std::vector<char> buffer(1 << 16);
            while (c >= 0 && recv(c, buffer.data(), buffer.size(), 0) > 0) {
            }
            if (c >= 0) close(c);
        });
        client = sockdbench::ConnectTo(port);
    }
    ~Sink() {
        if (client >= 0) close(client);
        shutdown(listener, SHUT_RDWR);
        close(listener);
        if (reader.joinable()) reader.join();
    }
};

// One raw round: the statements stepped with every column bound as the
// search binds them, the bytes of one hit sent for each row. Seconds, or -1;
// *first the time to the first hit.
double RawRound(KovServer* s, const std::vector<std::string>& statements, int rows,
                std::size_t hit_bytes, int sink, double* first) {
    const auto start = Clock::now();
    if (KovDB_Init(s) != 0) return -1;
    KovDBContext* ctx = s->conn.db;
    KovDBMSFuncs& f = ctx->funcs;
    std::vector<char> bytes(hit_bytes, 'h');
    int n = 0;
    for (const std::string& text : statements) {
        ZelSQLHSTMT st = nullptr;
        f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, ctx->hdbc, &st);
        std::string sql = text;
        if (f.ZelSQLExecDirect(st, reinterpret_cast<ZelSQLCHAR*>(sql.data()), ZEL_SQL_NTS) != 0) {
            f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, st);
            KovDB_Term(s, 0);
            return -1;
        }
        std::int64_t rdate = 0;
        double amount = 0;
        char acct[13], note[21], name[12], table[19];
        std::int32_t ints[6];
        std::int16_t nids[2];
        char flags[2];
        ZelSQLLEN ind[12];
        ZelSQLUSMALLINT c = 1;
        f.ZelSQLBindCol(st, c++, ZEL_SQL_C_SBIGINT, &rdate, 0, &ind[0]);
        f.ZelSQLBindCol(st, c++, ZEL_SQL_C_CHAR, acct, sizeof acct, &ind[1]);
        f.ZelSQLBindCol(st, c++, ZEL_SQL_C_DOUBLE, &amount, 0, &ind[2]);
        f.ZelSQLBindCol(st, c++, ZEL_SQL_C_LONG, &ints[0], 0, &ind[3]);
        f.ZelSQLBindCol(st, c++, ZEL_SQL_C_CHAR, note, sizeof note, &ind[4]);
        f.ZelSQLBindCol(st, c++, ZEL_SQL_C_CHAR, name, sizeof name, &ind[5]);
        for (int k = 1; k <= 4; ++k) f.ZelSQLBindCol(st, c++, ZEL_SQL_C_LONG, &ints[k], 0, nullptr);
        f.ZelSQLBindCol(st, c++, ZEL_SQL_C_BINARY, &flags[0], 1, &ind[6]);
        f.ZelSQLBindCol(st, c++, ZEL_SQL_C_BINARY, &flags[1], 1, &ind[7]);
        f.ZelSQLBindCol(st, c++, ZEL_SQL_C_LONG, &ints[5], 0, nullptr);
        f.ZelSQLBindCol(st, c++, ZEL_SQL_C_SHORT, &nids[0], 0, &ind[8]);
        f.ZelSQLBindCol(st, c++, ZEL_SQL_C_SHORT, &nids[1], 0, &ind[9]);
        f.ZelSQLBindCol(st, c++, ZEL_SQL_C_CHAR, table, sizeof table, nullptr);
        while (f.ZelSQLFetch(st) == 0) {
            benchmark::DoNotOptimize(acct);
            if (send(sink, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(bytes.size())) {
                f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, st);
                KovDB_Term(s, 0);
                return -1;
            }
            if (n++ == 0) *first = std::chrono::duration<double>(Clock::now() - start).count();
        }
        f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, st);
    }
    KovDB_Term(s, 0);
    return n == rows ? std::chrono::duration<double>(Clock::now() - start).count() : -1;
}

// The resident memory of a server and its connection processes, in KiB.
long ServerRssKb(pid_t pid) {
    long total = 0;
    const auto add = [&](pid_t p) {
        std::istringstream status(sockdbench::ReadAll("/proc/" + std::to_string(p) + "/status"));
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0) total += std::atol(line.c_str() + 6);
        }
    };
    add(pid);
    std::istringstream children(sockdbench::ReadAll("/proc/" + std::to_string(pid) + "/task/" +
                                                    std::to_string(pid) + "/children"));
    pid_t child = 0;
    while (children >> child) add(child);
    return total;
}

// What the client's callback sees of one search.
struct Stream {
    Clock::time_point start;
    double first = 0;
    int hits = 0;
    int rows = 0;
    pid_t server = 0;
    long rss_first = 0, rss_last = 0;
    // With `port` set: bytes received on the client's connection at the
    // first and the last hit (a connection of thread mode lives only as
    // long as its request).
    std::uint16_t port = 0;
    int fd = -1;
    std::uint64_t rx_first = 0, rx_last = 0;
};

int OnHit(void* data, void*) {
    auto* stream = static_cast<Stream*>(data);
    std::uint64_t sent = 0;
    if (stream->hits++ == 0) {
        stream->first = std::chrono::duration<double>(Clock::now() - stream->start).count();
        stream->rss_first = ServerRssKb(stream->server);
        if (stream->port != 0) {
            stream->fd = sockdbench::SocketTo(stream->port);
            sockdbench::WireCounts(stream->fd, &sent, &stream->rx_first);
        }
    }
    if (stream->hits == stream->rows) {
        stream->rss_last = ServerRssKb(stream->server);
        if (stream->port != 0) sockdbench::WireCounts(stream->fd, &sent, &stream->rx_last);
    }
    return 1;
}

// One round of the search. Seconds, or -1.
double OwnRound(Client& c, Group& group, Stream* stream) {
    stream->hits = 0;
    stream->start = Clock::now();
    c.server.row_user_data = stream;
    const KovCS rc = KovCS_DocQuery(&c.server, &group.g, nullptr, nullptr, nullptr, nullptr, 0, 'N',
                                    nullptr, 0, nullptr, 72, OnHit);
    c.server.row_user_data = nullptr;
    const double seconds = std::chrono::duration<double>(Clock::now() - stream->start).count();
    return rc == 0 && stream->hits == stream->rows ? seconds : -1;
}

// The search against its baseline, the server in process mode (a worker
// process per search) or as it starts by default (a worker thread).
void DocQueryTcp(benchmark::State& state, bool process_mode) {
    int rows = 100000;
    if (const char* r = std::getenv("ZEL_BENCH_DOC_ROWS")) rows = std::atoi(r);
    // ZEL_BENCH_DBSRVR=n hands the searches to n database servers started
    // ahead.
    const char* dbsrvr = std::getenv("ZEL_BENCH_DBSRVR");
    std::string settings = process_mode ? "ZEL_USE_THREADS_FOR_REQUEST=0\n" : "";
    if (dbsrvr != nullptr) settings += "ZEL_NUM_DBSRVR=" + std::to_string(std::atoi(dbsrvr)) + "\n";
    Instance inst(settings, {{"SRVR_FLAGS_DISCONNECT", "0"}});
    if (!inst.ok) {
        state.SkipWithError("no server");
        return;
    }
    Group group;
    Local local(inst.root + "/data/" + inst.instance + "/db/" + inst.instance + ".db");
    Build(&local.server, group, rows);
    const std::vector<std::string> statements = Statements(&local.server, group);

    // Hits travel plain, as a configured client asks by default.
    Client c(inst.port);
    c.server.conn.flags2 |= kKovCF2NoDocQueryCompress;
    KovUser row{};
    if (KovCS_ServerLogin(&c.server, "admin", sockdbench::kPassword, &row) != 0) {
        state.SkipWithError("logon failed");
        return;
    }
    Stream stream;
    stream.rows = rows;
    stream.server = inst.server;
    // The bytes of one hit, from the client's connection while it streams.
    stream.port = inst.port;
    if (OwnRound(c, group, &stream) < 0 || stream.fd < 0 || rows < 2) {
        state.SkipWithError("the first search failed");
        return;
    }
    stream.port = 0;
    const std::size_t hit_bytes =
        static_cast<std::size_t>((stream.rx_last - stream.rx_first) / (rows - 1));
    Sink sink;
    if (sink.client < 0) {
        state.SkipWithError("no raw connection");
        return;
    }

    std::vector<double> firsts, raw_firsts, after_search, after_raw;
    sockdbench::Rounds rounds;
    if (!sockdbench::Interleave(
            state, inst.server,
            [&] {
                // Even rounds run after their raw round, odd ones first.
                const bool follows_search = firsts.size() % 2 == 1;
                const double t = OwnRound(c, group, &stream);
                firsts.push_back(stream.first);
                (follows_search ? after_search : after_raw).push_back(stream.first);
                return t;
            },
            [&] {
                double first = 0;
                const double t =
                    RawRound(&local.server, statements, rows, hit_bytes, sink.client, &first);
                raw_firsts.push_back(first);
                return t;
            },
            &rounds)) {
        return;
    }
    const double own_median = Median(rounds.own);
    state.counters["vs_raw"] = own_median > 0 ? Median(rounds.raw) / own_median : 0;
    state.counters["rows_per_s"] = own_median > 0 ? rows / own_median : 0;
    state.counters["first_ms"] = 1000 * Median(firsts);
    state.counters["raw_first_ms"] = 1000 * Median(raw_firsts);
    state.counters["first_after_search_ms"] = 1000 * Median(after_search);
    state.counters["first_after_raw_ms"] = 1000 * Median(after_raw);
    state.counters["hit_bytes"] = static_cast<double>(hit_bytes);
    state.counters["srv_rss_kb"] = static_cast<double>(stream.rss_last - stream.rss_first);
    state.counters["srv_cpu_ms"] =
        1000 * rounds.server_cpu / static_cast<double>(std::max<std::size_t>(rounds.own.size(), 1));
}

void BM_DocQueryTcp(benchmark::State& state) {
    DocQueryTcp(state, false);
}
void BM_DocQueryTcpProcess(benchmark::State& state) {
    DocQueryTcp(state, true);
}

BENCHMARK(BM_DocQueryTcp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DocQueryTcpProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
