// Cancellable requests over the in-process server loop: a slow document
// query streams hits from a worker thread while the connection reads the
// client. A cancel from the client ends the query with 1 and the next
// request is served; a client that drops its socket mid-stream leaves the
// server's threads and descriptors as they were; a cancel or a cut while
// the worker is in a long step between its acknowledgements still ends
// it; a worker thread kept between requests serves the next ones afresh
// and is cancelled as a new one would be; a storm of clients that cancel
// at random moments is answered in full with nothing left running.
// The acknowledgement wait's own limits are tested on a bare channel.

#include "server/zelsrvr_cancel.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "server/zelsrvr_loop.h"
#include "server/zelsrvr_start.h"
#include "server/zelsrvr_threads.h"
#include "tests/server/loop_testkit.h"
#include "tests/server/query_testkit.h"
#include "wire/zelxport_client.h"

namespace zelsrvr_cancel_test {

namespace {

using loopkit::Eventually;
using loopkit::Threads;
using querykit::g_seen;
using querykit::Query;
using querykit::RunQuery;

// The server runs in a thread of this test with the fake request layer:
// a logon and a document query that sends one hit a millisecond until it
// has sent `hits` or is cancelled.
class Cancel : public loopkit::ThreadServer {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(querykit::MapSeen());
        querykit::UseFakeOps(&ops_);
        ASSERT_NO_FATAL_FAILURE(Prepare("TESTCANCEL"));
        StartServer();
    }

    void TearDown() override {
        StopAndCheckServer();
        EXPECT_EQ(g_seen->running.load(), 0);
        ExpectNothingLeft();
        Release();
        querykit::UnmapSeen();
    }
};

TEST_F(Cancel, AStreamedQueryCancelledByTheClientEndsWithOneAndTheNextIsServed) {
    Query client;
    client.conn = LoggedOn();
    client.cancel_at = 40;  // past the first acknowledgement
    EXPECT_EQ(RunQuery(&client), 1);
    EXPECT_EQ(client.hits, 40);
    // The accept loop, the connection and the query's worker.
    EXPECT_EQ(client.threads_at_tenth, threads_ + 3);
    EXPECT_TRUE(Eventually([&] { return g_seen->running.load() == 0; }));
    EXPECT_EQ(g_seen->cancelled.load(), 1);

    // The next query runs to its end, acknowledgements passed on.
    g_seen->hits = 60;
    client.cancel_at = -1;
    EXPECT_EQ(RunQuery(&client), 0);
    EXPECT_EQ(client.hits, 60);
    EXPECT_EQ(KovXPORT_ClientServerSupport(client.conn), 0);
    loopkit::FreeClient(client.conn);
}

TEST_F(Cancel, AClientThatDropsMidStreamLeavesNothingBehind) {
    Query client;
    client.conn = LoggedOn();
    client.cut_at = 5;
    client.port = port_;
    EXPECT_NE(RunQuery(&client), 0);
    loopkit::FreeClient(client.conn);
    // The worker saw the cancel and is gone with its connection.
    EXPECT_TRUE(Eventually([&] { return g_seen->running.load() == 0; }));
    EXPECT_EQ(g_seen->cancelled.load(), 1);
    EXPECT_TRUE(
        Eventually([&] { return loopkit::BusyThreads() == threads_ + 1; }))  // the accept loop
        << Threads() << " " << threads_;

    // And the server goes on serving.
    querykit::ExpectAFullQuery(port_, 10);
}

TEST_F(Cancel, ACancelOrACutDuringALongStepWithNothingToSendEndsTheStream) {
    // The worker reads its acknowledgements itself; between them, in a
    // step that sends nothing, the connection still watches the client.
    struct Case {
        const char* what;
        bool cut;
    };
    for (const Case& c : {Case{"cancel", false}, Case{"cut", true}}) {
        SCOPED_TRACE(c.what);
        g_seen->hits = 1000;
        g_seen->pause_after = 1;
        g_seen->cancelled = 0;
        Query client;
        client.conn = LoggedOn();
        client.port = port_;
        (c.cut ? client.cut_at : client.cancel_at) = 1;
        const auto start = std::chrono::steady_clock::now();
        const int rc = RunQuery(&client);
        if (c.cut) {
            EXPECT_NE(rc, 0);
        } else {
            EXPECT_EQ(rc, 1);
        }
        EXPECT_EQ(client.hits, 1);
        EXPECT_TRUE(Eventually([&] { return g_seen->running.load() == 0; }));
        // Well before the step would have ended by itself.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(g_seen->cancelled.load(), 1);
        EXPECT_EQ(g_seen->last_sent.load(), 1);
        loopkit::FreeClient(client.conn);
    }
    g_seen->pause_after = 0;
    querykit::ExpectAFullQuery(port_, 60);
}

// The server's per-thread forgetting (a connection thread's at the end of
// its connection, a worker thread's at the end of its request) reaches the
// fake query's own thread state.
void NoteForget() {
    querykit::ForgetQueries();
}

TEST_F(Cancel, AKeptWorkerThreadServesTheNextQueriesAfreshAndCancellable) {
    // The server keeps the table by pointer, and its threads read it until
    // they end: a static table, taken back however the test ends.
    static KovSERVHooks hooks{};
    hooks.ops = &ops_;
    hooks.connection_end = NoteForget;
    KovSERV_SetHooks(&hooks);
    struct Restore {
        KovXportOps* ops;
        ~Restore() {
            KovSERV_SetHooks(nullptr);
            KovXPORT_SetServerOps(ops);
        }
    } restore{&ops_};
    Query client;
    client.conn = LoggedOn();
    // Queries in a row, one of them cancelled. Each runs in a thread the
    // pool kept once the first ones have started them (the connection's
    // and the worker's threads swap roles when the client connects anew,
    // and a worker that is not back in the pool yet when the next request
    // comes leaves that one to a new thread); none finds anything of the
    // query its thread ran before.
    struct Step {
        int hits;
        int cancel_at;
        int rc;
        int got;
    };
    const Step steps[] = {{30, -1, 0, 30}, {60, -1, 0, 60}, {200, 40, 1, 40},
                          {50, -1, 0, 50}, {20, -1, 0, 20}, {40, -1, 0, 40}};
    constexpr int kQueries = 6;
    for (int i = 0; i < kQueries; ++i) {
        SCOPED_TRACE(i);
        const Step& step = steps[i];
        g_seen->hits = step.hits;
        client.cancel_at = step.cancel_at;
        EXPECT_EQ(RunQuery(&client), step.rc);
        EXPECT_EQ(client.hits, step.got);
        // The worker forgets its request and goes back to the pool.
        ASSERT_TRUE(Eventually([] {
            return g_seen->running.load() == 0 &&
                   KovSERVP_PoolIdleThreads() >= KovSERVP_PoolThreads() - 1;
        })) << KovSERVP_PoolIdleThreads()
            << " idle of " << KovSERVP_PoolThreads();
    }
    // Threads were kept: a thread per query would make them all distinct.
    std::set<pid_t> workers;
    for (int i = 0; i < kQueries; ++i) workers.insert(g_seen->thread[i].load());
    EXPECT_LT(workers.size(), static_cast<std::size_t>(kQueries));
    // The cancel reached its worker, and no query found the state of an
    // earlier one, nor its cancel.
    EXPECT_EQ(g_seen->queries.load(), kQueries);
    EXPECT_EQ(g_seen->cancelled.load(), 1);
    EXPECT_EQ(g_seen->stale_at_start.load(), 0);
    EXPECT_EQ(g_seen->cancelled_at_start.load(), 0);
    EXPECT_EQ(KovXPORT_ClientServerSupport(client.conn), 0);
    loopkit::FreeClient(client.conn);
}

TEST_F(Cancel, AStormOfCancelsIsAnsweredInFull) {
    constexpr int kClients = 20;
    // Most cancel somewhere in the stream, some let it finish.
    EXPECT_EQ(querykit::Storm(port_, kClients, 1234, /*cancel_at_end=*/false), kClients);
    EXPECT_TRUE(Eventually([&] { return g_seen->running.load() == 0; }));
    EXPECT_EQ(g_seen->queries.load(), kClients);
}

// ---------------------------------------------------------------------------
// The acknowledgement wait on a bare channel.

TEST(AckWait, LimitsFailuresAndCancel) {
    KovSERVP_SetAckLimits(1, 20);
    KovServerContext conn{};
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    conn.pcb.worker_pid = getpid();
    conn.pcb.worker_conn = KovChannel{fds[0], fds[0]};
    conn.pcb.worker_own = KovChannel{-1, -1};

    // "O" and "*" both count as received.
    ASSERT_EQ(write(fds[1], "O*", 2), 2);
    EXPECT_EQ(KovSERVP_RecvAck(&conn), 0);
    EXPECT_EQ(KovSERVP_RecvAck(&conn), 0);

    // Nothing within the limit: failed, and failed at once from then on.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(KovSERVP_RecvAck(&conn), 2);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    ASSERT_EQ(write(fds[1], "O", 1), 1);
    EXPECT_EQ(KovSERVP_RecvAck(&conn), 2);

    // A cancel set from another thread ends the wait with 1.
    conn.pcb.ack_failed = 0;
    char drain;
    ASSERT_EQ(read(fds[0], &drain, 1), 1);
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        conn.pcb.cancel_state = 1;
    });
    EXPECT_EQ(KovSERVP_RecvAck(&conn), 1);
    canceller.join();

    // A byte that is no acknowledgement, or the other end gone: 2.
    conn.pcb.cancel_state = 0;
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_EQ(KovSERVP_RecvAck(&conn), 2);
    conn.pcb.ack_failed = 0;
    close(fds[1]);
    EXPECT_EQ(KovSERVP_RecvAck(&conn), 2);

    KovSERVP_AckDestroy(&conn);
    EXPECT_EQ(conn.pcb.worker_conn.read_fd, -1);
    KovSERVP_SetAckLimits(0, 0);
}

}  // namespace
}  // namespace zelsrvr_cancel_test
