// Shared by the tests that cancel or cut a streamed request: a fake request
// layer whose document query sends one hit a millisecond until it has sent
// the number asked for or sees its cancel, and the client's side of such a
// query, whose hit callback can cancel it, cut the socket, stop the server,
// kill the process that runs the query or stall. What the fake operations
// see lives in memory mapped shared before any fork, so a test reads it
// whichever process (or thread) of the server ran them.
#ifndef TESTS_SERVER_QUERY_TESTKIT_H_
#define TESTS_SERVER_QUERY_TESTKIT_H_

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "server/zelcs_core.h"
#include "server/zelsrvr_cancel.h"
#include "tests/server/loop_testkit.h"
#include "tests/server/proc_testkit.h"
#include "wire/zelxport_cancel.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_disp.h"

namespace querykit {

constexpr int kMaxQueries = 64;

// What the fake operations see, in whichever process they run.
struct Seen {
    std::atomic<int> hits;                   // per query
    std::atomic<int> running;                // queries in progress
    std::atomic<int> cancelled;              // queries that saw their cancel
    std::atomic<int> queries;                // queries begun
    std::atomic<int> last_sent;              // hits the last query sent
    std::atomic<int> on_pool;                // operations run by a database server
    std::atomic<int> pause_after;            // hits before a pause of up to 10 s (0: none)
    std::atomic<pid_t> pid[kMaxQueries];     // the process of each query
    std::atomic<pid_t> parent[kMaxQueries];  // and its parent
    std::atomic<pid_t> thread[kMaxQueries];  // and its thread
    std::atomic<int> cancelled_at_start;     // queries that began cancelled
    std::atomic<int> stale_at_start;         // queries whose thread had run one not forgotten
};
inline Seen* g_seen = nullptr;

// Set in a thread once it has run a query, cleared when the server has the
// thread forget what it kept (ForgetQueries, from the forgetting hook of a
// test that installs one).
inline thread_local bool t_ran_query = false;
inline void ForgetQueries() {
    t_ran_query = false;
}

// Maps `g_seen` afresh, shared with the processes forked from here on;
// queries send a million hits until a test says otherwise.
inline void MapSeen() {
    void* shared =
        mmap(nullptr, sizeof(Seen), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    g_seen = new (shared) Seen{};
    g_seen->hits = 1000000;
}

inline void UnmapSeen() {
    if (g_seen != nullptr) munmap(g_seen, sizeof(Seen));
    g_seen = nullptr;
}

// A database server works on a copy of the accepting context; connections
// are marked as handing their database work to the pool.
inline void NoteWhere(KovServer* s) {
    if ((s->conn.flags1 & kKovCF1DbServers) == 0) ++g_seen->on_pool;
}

inline KovCS FakeLogin(KovServer* s, const char* userid, const char* password, KovUser* row,
                       char** message) {
    NoteWhere(s);
    return loopkit::FakeLogin(s, userid, password, row, message);
}

inline KovCS SlowDocQuery(KovServer* s, KovApplGroup*, const char*, KovDBSeg*, KovTextSearch*,
                          KovAnnSearch*, std::uint8_t, char, const char*, std::int32_t,
                          std::int32_t* count, std::uint32_t, KovCSRowCallback row) {
    NoteWhere(s);
    ++g_seen->running;
    const int n = g_seen->queries++;
    if (n < kMaxQueries) {
        g_seen->pid[n] = getpid();
        g_seen->parent[n] = getppid();
        g_seen->thread[n] = static_cast<pid_t>(gettid());
    }
    if (KovCS_IsCancelled(s)) ++g_seen->cancelled_at_start;
    if (t_ran_query) ++g_seen->stale_at_start;
    t_ran_query = true;
    int sent = 0;
    KovCS rc = 0;
    const int limit = g_seen->hits.load();
    for (; sent < limit; ++sent) {
        if (KovCS_IsCancelled(s)) {
            ++g_seen->cancelled;
            rc = 1;
            break;
        }
        auto* doc = static_cast<KovDoc*>(std::calloc(1, sizeof(KovDoc)));
        doc->handle = static_cast<KovDocHandle*>(std::calloc(1, sizeof(KovDocHandle)));
        std::snprintf(doc->handle->doc_name, sizeof doc->handle->doc_name, "%dFA", sent % 100);
        std::strcpy(doc->table_name, "ABC1");
        if (row(s->row_user_data, doc) != 0) {
            std::free(doc->handle);
            std::free(doc);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (sent + 1 == g_seen->pause_after.load()) {
            // A long step with nothing to send (a slow statement): only a
            // cancel ends it early.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!KovCS_IsCancelled(s) && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    if (count != nullptr) *count = sent;
    g_seen->last_sent = sent;
    --g_seen->running;
    return rc;
}

// Fills `ops` with the fake logon, support request and document query and
// makes it the server's table.
inline void UseFakeOps(KovXportOps* ops) {
    ops->server_login = FakeLogin;
    ops->server_support = loopkit::FakeSupport;
    ops->doc_query = SlowDocQuery;
    KovXPORT_SetServerOps(ops);
}

// The process that runs the latest query, 0 before the first.
inline pid_t LatestQueryProcess() {
    const int n = std::min(g_seen->queries.load(), kMaxQueries);
    return n > 0 ? g_seen->pid[n - 1].load() : 0;
}

// A client's view of a streamed query, and what its hit callback does
// (each at the hit named, -1 for never).
struct Query {
    KovServer* conn = nullptr;
    int hits = 0;
    int cancel_at = -1;  // cancel from another thread
    int cut_at = -1;     // drop the sockets to `port`
    std::uint16_t port = 0;
    int stop_at = -1;  // stop the server process `server` (SIGTERM)
    pid_t server = 0;
    int kill_at = -1;  // kill the query's process, noted in `killed`
    pid_t killed = 0;
    int stall_at = -1;         // stop reading (and acknowledging) for 2 s
    // This process's busy threads while the stream runs: the fewest seen
    // from the tenth hit to the twentieth. One look could count a pool
    // thread that is being started to wait at the listeners and is not
    // counted idle yet.
    int threads_at_tenth = 0;
};
inline thread_local Query* t_query = nullptr;

inline int OnHit(void*, void*) {
    Query* q = t_query;
    ++q->hits;
    if (q->hits >= 10 && q->hits <= 20) {
        const int busy = loopkit::BusyThreads();
        if (q->hits == 10 || busy < q->threads_at_tenth) q->threads_at_tenth = busy;
    }
    if (q->hits == q->cancel_at) {
        std::thread canceller([conn = q->conn] {
            std::atomic_ref<KovConnectFlags1>(conn->conn.flags1).fetch_or(kKovCF1Cancelled);
            KovXPORT_ClientCancel(conn);
        });
        canceller.join();
    }
    if (q->hits == q->cut_at) prockit::CutClients(q->port);
    if (q->hits == q->stop_at) kill(q->server, SIGTERM);
    if (q->hits == q->kill_at) {
        // Never this test itself, should the query run in a thread here.
        q->killed = LatestQueryProcess();
        if (q->killed > 1 && q->killed != getpid()) kill(q->killed, SIGKILL);
    }
    if (q->hits == q->stall_at) std::this_thread::sleep_for(std::chrono::seconds(2));
    return 1;
}

// Runs the document query of `q`: its result. A cancel mark left on the
// connection is cleared for the next request.
inline int RunQuery(Query* q) {
    KovApplGroup group{};
    t_query = q;
    q->hits = 0;
    const int rc = KovXPORT_ClientDocQuery(q->conn, &group, "WHERE 1 = 1", 0, nullptr, OnHit);
    t_query = nullptr;
    q->conn->conn.flags1 &= ~kKovCF1Cancelled;
    return rc;
}

// A new client's query of `hits` hits runs to its end: the server on
// `port` goes on serving.
inline void ExpectAFullQuery(std::uint16_t port, int hits) {
    g_seen->hits = hits;
    Query next;
    next.conn = loopkit::LoggedOnClient(port);
    EXPECT_EQ(RunQuery(&next), 0);
    EXPECT_EQ(next.hits, hits);
    loopkit::FreeClient(next.conn);
}

// `clients` clients at once, each with a query of 200 hits: every fifth
// lets it finish, with `cancel_at_end` the one after it cancels at the last
// hit (as the query ends), and the rest cancel at a random hit (from
// `seed` and the client's number). The number of clients whose query ended
// as it should and whose next request was served.
inline int Storm(std::uint16_t port, int clients, unsigned seed, bool cancel_at_end) {
    constexpr int kHits = 200;
    g_seen->hits = kHits;
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            std::mt19937 random(seed + i);
            Query q;
            q.conn = loopkit::LoggedOnClient(port);
            q.cancel_at = i % 5 == 0                    ? -1
                          : cancel_at_end && i % 5 == 1 ? kHits
                                                        : 1 + static_cast<int>(random() % 120);
            const int rc = RunQuery(&q);
            // A cancel at the last hit may come after the query's end.
            const bool ok = q.cancel_at == -1      ? rc == 0 && q.hits == kHits
                            : q.cancel_at == kHits ? (rc == 0 || rc == 1) && q.hits == kHits
                                                   : rc == 1;
            if (ok && KovXPORT_ClientServerSupport(q.conn) == 0) {
                ++answered;
            } else {
                ADD_FAILURE() << "client " << i << " cancel_at " << q.cancel_at << " rc " << rc
                              << " hits " << q.hits;
            }
            loopkit::FreeClient(q.conn);
        });
    }
    for (std::thread& t : threads) t.join();
    return answered.load();
}

}  // namespace querykit

#endif  // TESTS_SERVER_QUERY_TESTKIT_H_
