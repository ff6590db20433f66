// Cancellable requests in process mode, with the accept loop run in a
// server process forked from this test. A streamed document query runs in
// a worker process forked from its connection process; a cancel from the
// client ends it with 1, the worker is gone and the same connection serves
// the next request. Without a pool and with a pool of two database
// servers: a client that drops its socket mid-stream takes its connection
// process (and worker) with it, and a storm of cancelling clients is
// answered in full and leaves no process behind. With workers turned off the query
// runs in the connection process itself, which reads the client's cancel
// only at the next acknowledgement. What the fake operations see in the
// server's processes is kept in memory shared with this test.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "server/zelsrvr_cancel.h"
#include "tests/server/loop_testkit.h"
#include "tests/server/proc_testkit.h"
#include "tests/server/query_testkit.h"
#include "wire/zelxport_client.h"

namespace zelsrvr_workproc_test {

namespace {

using loopkit::Eventually;
using prockit::Children;
using prockit::Gone;
using querykit::g_seen;
using querykit::kMaxQueries;
using querykit::Query;
using querykit::RunQuery;

// The server runs in a process of its own with connections that serve
// many requests; `pool` database servers beside it. The fake request layer
// (a logon and a document query that sends one hit a millisecond until it
// has sent `hits` or is cancelled) reports through memory shared with it.
class WorkProc : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(querykit::MapSeen());
        querykit::UseFakeOps(&ops_);
        prockit::UseFakeDatabase();
        signal(SIGPIPE, SIG_IGN);
        server_.Prepare("TESTWORKPROC");
    }

    void TearDown() override {
        server_.Kill();
        KovXPORT_SetServerOps(nullptr);
        KovCS_SetSubsystems(nullptr);
        querykit::UnmapSeen();
    }

    // Every query's process has ended. (A worker process that is
    // cancelled while it waits for an acknowledgement ends there, in the
    // middle of its operation, so the count of running queries is no
    // measure in process mode.)
    static bool QueriesGone() {
        const int n = std::min(g_seen->queries.load(), kMaxQueries);
        for (int i = 0; i < n; ++i) {
            if (!Gone(g_seen->pid[i])) return false;
        }
        return true;
    }

    KovServer* LoggedOn() { return loopkit::LoggedOnClient(server_.port); }

    KovXportOps ops_{};
    prockit::Server server_;
};

TEST_F(WorkProc, ACancelEndsTheWorkerProcessAndTheConnectionServesTheNextRequest) {
    server_.Start(0);
    Query q;
    q.conn = LoggedOn();
    q.cancel_at = 40;  // past the first acknowledgement
    EXPECT_EQ(RunQuery(&q), 1);
    EXPECT_EQ(q.hits, 40);
    ASSERT_EQ(g_seen->queries.load(), 1);
    // The query ran in a worker process, a child of the connection process.
    const pid_t worker = g_seen->pid[0];
    const pid_t connection = g_seen->parent[0];
    EXPECT_NE(connection, server_.pid);
    const std::vector<pid_t> kids = Children(server_.pid);
    EXPECT_EQ(kids, std::vector<pid_t>{connection});
    EXPECT_TRUE(Eventually([&] { return Gone(worker); }));
    EXPECT_TRUE(Eventually([&] { return Children(connection).empty(); }));

    // The same connection serves the next requests, a query to its end
    // with its acknowledgements passed on to a new worker.
    g_seen->hits = 60;
    q.cancel_at = -1;
    EXPECT_EQ(RunQuery(&q), 0);
    EXPECT_EQ(q.hits, 60);
    EXPECT_EQ(KovXPORT_ClientServerSupport(q.conn), 0);
    ASSERT_EQ(g_seen->queries.load(), 2);
    EXPECT_EQ(g_seen->parent[1].load(), connection);
    EXPECT_NE(g_seen->pid[1].load(), worker);
    EXPECT_TRUE(Eventually([&] { return QueriesGone(); }));
    loopkit::FreeClient(q.conn);

    EXPECT_TRUE(Eventually([&] { return Children(server_.pid).empty(); }));
    EXPECT_EQ(server_.Stop(), 0);
}

// A server stopped while a worker process streams: the query ends for
// the client, the connection and its worker end, and the server ends with 0.
TEST_F(WorkProc, AStopWhileAWorkerStreamsEndsEverything) {
    server_.Start(0);
    Query q;
    q.conn = LoggedOn();
    q.stop_at = 20;
    q.server = server_.pid;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(RunQuery(&q), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    loopkit::FreeClient(q.conn);
    ASSERT_EQ(g_seen->queries.load(), 1);
    const pid_t connection = g_seen->parent[0];
    EXPECT_EQ(server_.Stop(), 0);
    EXPECT_TRUE(Eventually([&] { return QueriesGone(); }));
    EXPECT_TRUE(Eventually([&] { return Gone(connection); }));
}

// A worker process that dies with the request (killed) never leaves its
// client waiting: the connection ends, and the server serves on.
TEST_F(WorkProc, AKilledWorkerProcessEndsItsClientsRequestWithAnError) {
    server_.Start(0);
    Query q;
    q.conn = LoggedOn();
    q.kill_at = 10;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(RunQuery(&q), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    loopkit::FreeClient(q.conn);
    ASSERT_EQ(g_seen->queries.load(), 1);
    EXPECT_TRUE(Eventually([&] { return Gone(g_seen->parent[0]); }));
    EXPECT_TRUE(Eventually([&] { return Children(server_.pid).empty(); }));

    querykit::ExpectAFullQuery(server_.port, 10);
    EXPECT_EQ(server_.Stop(), 0);
}

// A worker process whose client stops acknowledging gives up after the
// acknowledgement limit (here 1 second) and ends; the client then finds its
// connection closed instead of waiting for ever for the rest.
TEST_F(WorkProc, AWorkerWhoseClientStopsAcknowledgingEndsAndTheClientIsCutOff) {
    KovSERVP_SetAckLimits(1, 50);  // the server's processes inherit them
    server_.Start(0);
    KovSERVP_SetAckLimits(0, 0);
    Query q;
    q.conn = LoggedOn();
    q.stall_at = 1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(RunQuery(&q), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_LT(q.hits, 100);
    loopkit::FreeClient(q.conn);
    ASSERT_EQ(g_seen->queries.load(), 1);
    EXPECT_TRUE(Eventually([&] { return QueriesGone(); }));
    EXPECT_TRUE(Eventually([&] { return Children(server_.pid).empty(); }));
    EXPECT_EQ(server_.Stop(), 0);
}

// Without workers the query runs in the connection process, and the
// client's cancel waits unread until the query asks for the next
// acknowledgement (every 25 hits): the query sends on to the 50th hit.
TEST_F(WorkProc, WithoutWorkersTheCancelIsReadAtTheNextAcknowledgement) {
    server_.Start(0, /*no_worker=*/1);
    Query q;
    q.conn = LoggedOn();
    q.cancel_at = 40;
    EXPECT_EQ(RunQuery(&q), 1);
    EXPECT_EQ(q.hits, 40);
    ASSERT_EQ(g_seen->queries.load(), 1);
    EXPECT_EQ(g_seen->parent[0].load(), server_.pid);  // the connection process itself
    EXPECT_TRUE(Eventually([&] { return g_seen->running.load() == 0; }));
    EXPECT_EQ(g_seen->last_sent.load(), 50);
    EXPECT_EQ(g_seen->cancelled.load(), 1);

    g_seen->hits = 30;
    q.cancel_at = -1;
    EXPECT_EQ(RunQuery(&q), 0);
    EXPECT_EQ(q.hits, 30);
    EXPECT_EQ(g_seen->parent[1].load(), server_.pid);
    EXPECT_EQ(KovXPORT_ClientServerSupport(q.conn), 0);
    loopkit::FreeClient(q.conn);
    EXPECT_EQ(server_.Stop(), 0);
}

// Without a pool and with a pool of two database servers.
class WorkProcPools : public WorkProc, public ::testing::WithParamInterface<int> {};

// A client that drops its socket mid-stream: its connection process ends,
// and with it the worker process; a database server that had the request
// is cancelled and serves the next one.
TEST_P(WorkProcPools, AClientThatDropsMidStreamLeavesNothingRunning) {
    const int pool = GetParam();
    server_.Start(pool);
    const std::vector<pid_t> db_servers = Children(server_.pid);
    Query q;
    q.conn = LoggedOn();
    q.cut_at = 5;
    q.port = server_.port;
    EXPECT_NE(RunQuery(&q), 0);
    loopkit::FreeClient(q.conn);
    ASSERT_EQ(g_seen->queries.load(), 1);
    if (pool == 0) {
        EXPECT_TRUE(Eventually([&] { return QueriesGone(); }));
        EXPECT_TRUE(Eventually([&] { return Gone(g_seen->parent[0]); }));
    } else {
        EXPECT_TRUE(Eventually([&] { return g_seen->running.load() == 0; }));
        EXPECT_EQ(g_seen->cancelled.load(), 1);
    }
    EXPECT_TRUE(Eventually([&] { return Children(server_.pid) == db_servers; }));

    // The server goes on serving.
    querykit::ExpectAFullQuery(server_.port, 10);
    EXPECT_EQ(server_.Stop(), 0);
    for (pid_t db : db_servers) EXPECT_TRUE(Eventually([&] { return Gone(db); })) << db;
}

// A storm of clients, most cancelling at random hits.
TEST_P(WorkProcPools, EveryClientIsAnsweredAndNothingIsLeftRunning) {
    const int pool = GetParam();
    server_.Start(pool);
    const std::vector<pid_t> db_servers = Children(server_.pid);
    constexpr int kClients = 20;
    // Most cancel somewhere in the stream, some let it finish and some
    // cancel at its last hit, as the worker ends.
    EXPECT_EQ(querykit::Storm(server_.port, kClients, 4321, /*cancel_at_end=*/true), kClients);
    ASSERT_EQ(g_seen->queries.load(), kClients);
    if (pool == 0) {
        // Every query ran in a worker process of its own, and all are gone.
        for (int i = 0; i < kClients; ++i) EXPECT_NE(g_seen->parent[i].load(), server_.pid);
        EXPECT_TRUE(Eventually([&] { return QueriesGone(); }));
    } else {
        // The database servers ran them all and are idle again.
        for (int i = 0; i < kClients; ++i) {
            const pid_t ran = g_seen->pid[i];
            EXPECT_TRUE(ran == db_servers[0] || ran == db_servers[1]) << ran;
        }
        EXPECT_TRUE(Eventually([&] { return g_seen->running.load() == 0; }));
    }
    // Back to the database servers alone.
    EXPECT_TRUE(Eventually([&] { return Children(server_.pid) == db_servers; }))
        << Children(server_.pid).size();
    EXPECT_EQ(server_.Stop(), 0);
    // The database servers end with the server.
    for (pid_t db : db_servers) EXPECT_TRUE(Eventually([&] { return Gone(db); })) << db;
}

INSTANTIATE_TEST_SUITE_P(Pools, WorkProcPools, ::testing::Values(0, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param != 0 ? "PoolOfTwo" : "NoPool";
                         });

}  // namespace
}  // namespace zelsrvr_workproc_test
