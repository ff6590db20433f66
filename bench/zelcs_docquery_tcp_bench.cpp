// bench-links: server catalog request platform SQLite::SQLite3 Threads::Threads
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
// A third, BM_DocQueryReads, measures the search's reads alone: every row
// of the segment tables stepped by the engine with the database file read
// by read calls, as the driver reads it, against the same statement with
// the file read through a 256 MiB shared mapping, as the driver read it
// before a file cut short under the mapping could end the server with a
// bus error. Each connection has the engine's default page cache, as the
// driver's have; the log is checkpointed first, so that every page comes
// from the database file. Counters: vs_mapped (median mapped time / median
// own time: the share of the mapped rate kept), rows_per_s and
// mapped_rows_per_s.
//
// Every iteration times one round of each, their order alternating (raw
// first in even iterations, the search first in odd ones), so both see the
// same load of the machine and each kind's rounds take the same places: as
// many right after a round of their own kind as right after one of the
// other, with two rounds of the other kind since their own kind last ran
// (more than a second for either). The raw baseline runs in a thread of
// its own that sleeps between its rounds, as the server's threads sleep
// between searches, and a raw round ends once its reader has taken in every
// byte, so that none of the reading falls into the search after it. Each
// first hit is timed from the start of its round, before the client
// connects or the raw thread is woken: the search's until its client has
// decoded it, the raw baseline's until its bytes were written (its reader,
// which nothing waits for, runs when the writer's time slice ends).
// Counters:
//   vs_raw       median raw time / median own time: the search's rows per
//                second as a share of the baseline's (target: at least 0.5);
//   rows_per_s   the search's rows per second in its median round;
//   first_ms, raw_first_ms  median time to the first hit of each (target:
//                first_ms at most raw_first_ms + 1);
//   first_after_search_ms, first_after_raw_ms  first_ms split by what came
//                just before: another search (the server still holds the
//                caller's check and the bound group, which it keeps for a
//                second) or a raw round (more than a second since the last
//                search: both are read again);
//   raw_first_after_search_ms, raw_first_after_raw_ms  raw_first_ms split
//                the same way: the first after a search is to be held
//                against first_after_raw_ms (each after the other kind),
//                the first after a raw round against first_after_search_ms;
//   hit_bytes    bytes on the wire per hit;
//   srv_rss_kb   growth of the server's resident memory between the first
//                and the last hit of the last round (flat: near 0);
//   srv_cpu_ms   CPU time of the server per search.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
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
// with their rows; with `indexed` each table has an index on acct.
void Build(KovServer* s, Group& group, int rows, bool indexed = false) {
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
        KovApplGroupIndexField acct[1] = {{1, 'A'}};
        KovApplGroupIndex index{1, 0, 1, acct};  // plain, not unique
        if (int rc =
                KovDB_SegmentAdd(s, &group.g, indexed ? 1 : 0, indexed ? &index : nullptr, &seg);
            rc != 0)
            Die("segment", rc);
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
std::vector<std::string> Statements(KovServer* s, Group& group, const char* where = nullptr) {
    KovSegList* segs = nullptr;
    if (int rc = KovDB_Init(s); rc != 0) Die("connect", rc);
    if (int rc = KovCS_SegListCreate(s, kAgid, 0, nullptr, &segs); rc != 0) Die("segments", rc);
    g_sql.clear();
    KovDBP_DocSetSqlObserver(Capture);
    KovDoc* doc = nullptr;
    int rc = KovDB_DocQuery(s, &group.g, segs, where, nullptr, 0, &doc, nullptr);
    while (rc == 0) rc = KovDB_DocQueryNext(s, &group.g, &doc, nullptr);
    KovDBP_DocSetSqlObserver(nullptr);
    KovCS_DocFree(&group.g, doc);
    KovCS_SegListFree(segs);
    KovDB_Term(s, 0);
    return g_sql;
}

// A loopback connection whose far end a thread drains, counting what it
// took in.
struct Sink {
    int listener = -1, client = -1;
    std::thread reader;
    std::mutex lock;
    std::condition_variable grew;
    std::uint64_t received = 0;  // bytes taken in so far
    std::uint64_t sent = 0;      // bytes written to `client` so far

    Sink() {
        uint16_t port = 0;
        listener = sockdbench::ListenLoopback(&port);
        if (listener < 0) return;
        reader = std::thread([this] {
            const int c = accept(listener, nullptr, nullptr);
            std::vector<char> buffer(1 << 16);
            ssize_t n = 0;
            while (c >= 0 && (n = recv(c, buffer.data(), buffer.size(), 0)) > 0) {
                std::lock_guard<std::mutex> hold(lock);
                received += static_cast<std::uint64_t>(n);
                grew.notify_all();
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
    // Waits (at most a second) until the reader has taken in all that was
    // written; false when it has not.
    bool Drained() {
        std::unique_lock<std::mutex> hold(lock);
        return grew.wait_for(hold, std::chrono::seconds(1), [&] { return received >= sent; });
    }
};

// A thread of the benchmark that runs each raw round when handed it and
// sleeps between rounds, as the server's threads sleep between searches.
class RawThread {
  public:
    RawThread() : thread_([this] { Serve(); }) {}
    ~RawThread() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    RawThread(const RawThread&) = delete;
    RawThread& operator=(const RawThread&) = delete;

    // Runs `job` in the thread and waits for it to end.
    void Run(const std::function<void()>& job) {
        std::unique_lock<std::mutex> hold(lock_);
        job_ = &job;
        wake_.notify_all();
        done_.wait(hold, [&] { return job_ == nullptr; });
    }

  private:
    void Serve() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            wake_.wait(hold, [&] { return quit_ || job_ != nullptr; });
            if (job_ == nullptr) return;
            hold.unlock();
            (*job_)();
            hold.lock();
            job_ = nullptr;
            done_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_, done_;
    const std::function<void()>* job_ = nullptr;
    bool quit_ = false;
    std::thread thread_;
};

// One raw round: the statements stepped with every column bound as the
// search binds them, the bytes of one hit sent for each row, in `worker`.
// Seconds, or -1; *first the time until the first hit had been written.
// Both are timed from before `worker` is woken, as the search is timed from
// before it connects; the round ends once the reader has taken in every
// byte, so that none of its reading falls into the next round.
double RawRound(KovServer* s, const std::vector<std::string>& statements, int rows,
                std::size_t hit_bytes, Sink& sink, RawThread& worker, double* first) {
    const auto start = Clock::now();
    int n = -1;
    worker.Run([&] {
        if (KovDB_Init(s) != 0) return;
        KovDBContext* ctx = s->conn.db;
        KovDBMSFuncs& f = ctx->funcs;
        std::vector<char> bytes(hit_bytes, 'h');
        n = 0;
        for (const std::string& text : statements) {
            ZelSQLHSTMT st = nullptr;
            f.ZelSQLAllocHandle(ZEL_SQL_HANDLE_STMT, ctx->hdbc, &st);
            std::string sql = text;
            if (f.ZelSQLExecDirect(st, reinterpret_cast<ZelSQLCHAR*>(sql.data()), ZEL_SQL_NTS) !=
                0) {
                f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, st);
                n = -1;
                break;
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
            for (int k = 1; k <= 4; ++k)
                f.ZelSQLBindCol(st, c++, ZEL_SQL_C_LONG, &ints[k], 0, nullptr);
            f.ZelSQLBindCol(st, c++, ZEL_SQL_C_BINARY, &flags[0], 1, &ind[6]);
            f.ZelSQLBindCol(st, c++, ZEL_SQL_C_BINARY, &flags[1], 1, &ind[7]);
            f.ZelSQLBindCol(st, c++, ZEL_SQL_C_LONG, &ints[5], 0, nullptr);
            f.ZelSQLBindCol(st, c++, ZEL_SQL_C_SHORT, &nids[0], 0, &ind[8]);
            f.ZelSQLBindCol(st, c++, ZEL_SQL_C_SHORT, &nids[1], 0, &ind[9]);
            f.ZelSQLBindCol(st, c++, ZEL_SQL_C_CHAR, table, sizeof table, nullptr);
            while (f.ZelSQLFetch(st) == 0) {
                benchmark::DoNotOptimize(acct);
                if (send(sink.client, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(bytes.size())) {
                    n = -1;
                    break;
                }
                sink.sent += bytes.size();
                if (n++ == 0) *first = std::chrono::duration<double>(Clock::now() - start).count();
            }
            f.ZelSQLFreeHandle(ZEL_SQL_HANDLE_STMT, st);
            if (n < 0) break;
        }
        KovDB_Term(s, 0);
    });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return n == rows && sink.Drained() ? seconds : -1;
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
    RawThread raw_thread;
    if (sink.client < 0) {
        state.SkipWithError("no raw connection");
        return;
    }

    // Each kind's first hits, all and split by the kind of round just
    // before. Even iterations run the raw round first, odd ones the search;
    // the first raw round follows the search that measured the hit's size.
    struct Firsts {
        std::vector<double> all, after_search, after_raw;
        void Add(double first, bool follows_search) {
            all.push_back(first);
            (follows_search ? after_search : after_raw).push_back(first);
        }
    };
    Firsts own, raw;
    sockdbench::Rounds rounds;
    if (!sockdbench::Interleave(
            state, inst.server,
            [&] {
                const bool follows_search = own.all.size() % 2 == 1;
                const double t = OwnRound(c, group, &stream);
                own.Add(stream.first, follows_search);
                return t;
            },
            [&] {
                const std::size_t k = raw.all.size();
                const bool follows_search = k == 0 || k % 2 == 1;
                double first = 0;
                const double t =
                    RawRound(&local.server, statements, rows, hit_bytes, sink, raw_thread, &first);
                raw.Add(first, follows_search);
                return t;
            },
            &rounds)) {
        return;
    }
    const double own_median = Median(rounds.own);
    state.counters["vs_raw"] = own_median > 0 ? Median(rounds.raw) / own_median : 0;
    state.counters["rows_per_s"] = own_median > 0 ? rows / own_median : 0;
    state.counters["first_ms"] = 1000 * Median(own.all);
    state.counters["raw_first_ms"] = 1000 * Median(raw.all);
    state.counters["first_after_search_ms"] = 1000 * Median(own.after_search);
    state.counters["first_after_raw_ms"] = 1000 * Median(own.after_raw);
    state.counters["raw_first_after_search_ms"] = 1000 * Median(raw.after_search);
    state.counters["raw_first_after_raw_ms"] = 1000 * Median(raw.after_raw);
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

// The first hit of an indexed equality search (acct = one value; one row
// matches) over the 3 segment tables, each with an index on acct, against
// the same statement run by SQLite alone on its own connection to the same
// database file: compiled, the value bound, stepped to its row with every
// column read, and finalized (the driver keeps the search's statement
// compiled from one search to the next, so the baseline does more work
// than the search's engine does). The value changes every iteration, the
// same for both. After the raw round the database layer's part of the
// search runs in this process on a connection of its own (unit of work,
// segment list, the search to its first hit): what the search costs
// without the request's transport.
// Counters: first_ms and raw_first_ms (medians), ratio (first_ms /
// raw_first_ms; target: at most 3), local_first_ms (the database layer's
// part, median), srv_cpu_ms per search.
void BM_DocQueryTcpIndexed(benchmark::State& state) {
    int rows = 100000;
    if (const char* r = std::getenv("ZEL_BENCH_DOC_ROWS")) rows = std::atoi(r);
    Instance inst("", {{"SRVR_FLAGS_DISCONNECT", "0"}});
    if (!inst.ok) {
        state.SkipWithError("no server");
        return;
    }
    Group group;
    const std::string path = inst.root + "/data/" + inst.instance + "/db/" + inst.instance + ".db";
    Local local(path);
    Build(&local.server, group, rows, true);
    std::vector<std::string> statements = Statements(&local.server, group, "acct = 'K000001'");
    if (statements.size() != 1) {
        state.SkipWithError("not one statement");
        return;
    }
    // The statement as the driver hands it to the engine: the owner before
    // each table name and the read-only clause dropped.
    std::string& text = statements[0];
    for (std::size_t at; (at = text.find("ROOT.")) != std::string::npos;) text.erase(at, 5);
    if (const std::size_t at = text.rfind(" FOR READ ONLY"); at != std::string::npos)
        text.erase(at);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        Die("open", 1);
    Client c(inst.port);
    c.server.conn.flags2 |= kKovCF2NoDocQueryCompress;
    KovUser row{};
    if (KovCS_ServerLogin(&c.server, "admin", sockdbench::kPassword, &row) != 0) {
        state.SkipWithError("logon failed");
        return;
    }
    char value[16] = "";
    const auto raw = [&] {
        const auto start = Clock::now();
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, statements[0].c_str(), -1, &st, nullptr) != SQLITE_OK)
            return -1.0;
        for (int m = 1; m <= sqlite3_bind_parameter_count(st); ++m)
            sqlite3_bind_text(st, m, value, -1, SQLITE_STATIC);
        int n = 0;
        if (sqlite3_step(st) == SQLITE_ROW) {
            for (int k = 0; k < sqlite3_column_count(st); ++k)
                benchmark::DoNotOptimize(sqlite3_column_text(st, k));
            ++n;
        }
        sqlite3_finalize(st);
        const double t = std::chrono::duration<double>(Clock::now() - start).count();
        return n == 1 ? t : -1.0;
    };
    Stream stream;
    stream.rows = 1;
    stream.server = inst.server;
    // The database layer's part of the search, in this process.
    std::vector<double> local_firsts;
    const auto in_process = [&] {
        const std::string where = std::string("acct = '") + value + "'";
        const auto start = Clock::now();
        KovServer* srv = &local.server;
        KovSegList* segs = nullptr;
        KovDoc* doc = nullptr;
        int rc = KovDB_Init(srv);
        if (rc == 0) rc = KovCS_SegListCreate(srv, kAgid, 0, nullptr, &segs);
        if (rc == 0)
            rc = KovDB_DocQuery(srv, &group.g, segs, where.c_str(), nullptr, 0, &doc, nullptr);
        if (rc == 0)
            local_firsts.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        while (rc == 0) rc = KovDB_DocQueryNext(srv, &group.g, &doc, nullptr);
        KovCS_DocFree(&group.g, doc);
        KovCS_SegListFree(segs);
        KovDB_Term(srv, 0);
    };
    const auto own = [&] {
        const std::string where = std::string("acct = '") + value + "'";
        stream.hits = 0;
        stream.start = Clock::now();
        c.server.row_user_data = &stream;
        const KovCS rc = KovCS_DocQuery(&c.server, &group.g, where.c_str(), nullptr, nullptr,
                                        nullptr, 0, 'N', nullptr, 0, nullptr, 72, OnHit);
        c.server.row_user_data = nullptr;
        return rc == 0 && stream.hits == 1 ? stream.first : -1.0;
    };
    // Whichever of the pair runs first picks the iteration's value.
    int calls = 0;
    const auto next = [&] {
        if (calls++ % 2 == 0) std::snprintf(value, sizeof value, "K%06d", (calls * 7919) % rows);
    };
    sockdbench::Rounds rounds;
    const bool ok = sockdbench::Interleave(
        state, inst.server,
        [&] {
            next();
            return own();
        },
        [&] {
            next();
            const double t = raw();
            in_process();
            return t;
        },
        &rounds);
    sqlite3_close(db);
    if (!ok) return;
    const double own_median = Median(rounds.own), raw_median = Median(rounds.raw);
    state.counters["first_ms"] = 1000 * own_median;
    state.counters["raw_first_ms"] = 1000 * raw_median;
    state.counters["ratio"] = raw_median > 0 ? own_median / raw_median : 0;
    state.counters["local_first_ms"] = 1000 * Median(local_firsts);
    state.counters["srv_cpu_ms"] =
        1000 * rounds.server_cpu / static_cast<double>(std::max<std::size_t>(rounds.own.size(), 1));
}

// One engine connection to `path` reading the database file through a
// mapping of `mapped` bytes (0: by read calls), with the search's UNION ALL
// over the segment tables prepared.
struct Reader {
    Reader(const std::string& path, long long mapped) {
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            Die("open", 1);
        const std::string pragma = "PRAGMA mmap_size=" + std::to_string(mapped);
        std::string sql;
        for (int t = 1; t <= kTables; ++t)
            sql +=
                std::string(t > 1 ? " UNION ALL " : "") + "SELECT * FROM BEN" + std::to_string(t);
        if (sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            Die("prepare", 1);
    }
    ~Reader() {
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    // Steps every row, reading each column. Seconds, or -1 when not every
    // row came.
    double Round(int rows) {
        const auto start = Clock::now();
        int n = 0;
        const int columns = sqlite3_column_count(st);
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                const unsigned char* text = sqlite3_column_text(st, c);
                benchmark::DoNotOptimize(text);
            }
            ++n;
        }
        sqlite3_reset(st);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return n == rows ? seconds : -1;
    }
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
};

void BM_DocQueryReads(benchmark::State& state) {
    int rows = 100000;
    if (const char* r = std::getenv("ZEL_BENCH_DOC_ROWS")) rows = std::atoi(r);
    Instance inst;
    if (!inst.ok) {
        state.SkipWithError("no server");
        return;
    }
    const std::string path = inst.root + "/data/" + inst.instance + "/db/" + inst.instance + ".db";
    {
        Group group;
        Local local(path);
        Build(&local.server, group, rows);
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) != SQLITE_OK)
        Die("checkpoint", 1);
    sqlite3_close(db);
    Reader own(path, 0);
    Reader mapped(path, 256LL << 20);
    std::vector<double> own_times, mapped_times;
    for (auto _ : state) {
        // The order alternates, so that each kind as often follows the
        // other as itself.
        const bool mapped_first = own_times.size() % 2 == 0;
        double m = 0;
        if (mapped_first) m = mapped.Round(rows);
        const double o = own.Round(rows);
        if (!mapped_first) m = mapped.Round(rows);
        if (o < 0 || m < 0) {
            state.SkipWithError("a round lost rows");
            return;
        }
        own_times.push_back(o);
        mapped_times.push_back(m);
        state.SetIterationTime(o);
    }
    const double own_median = Median(own_times);
    const double mapped_median = Median(mapped_times);
    state.counters["vs_mapped"] = own_median > 0 ? mapped_median / own_median : 0;
    state.counters["rows_per_s"] = own_median > 0 ? rows / own_median : 0;
    state.counters["mapped_rows_per_s"] = mapped_median > 0 ? rows / mapped_median : 0;
}

BENCHMARK(BM_DocQueryTcp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DocQueryTcpProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DocQueryTcpIndexed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(401);
BENCHMARK(BM_DocQueryReads)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);

}  // namespace
