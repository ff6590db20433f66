// Bulk requests over the in-process server loop, in thread mode, and over
// a process-mode server forked from the test, whose workers are processes.
// A bulk
// retrieval or search sends its documents in pieces after the request;
// its worker reads them from the client while the connection waits for the
// worker's acknowledgement, then answers the client itself. A bulk print's
// worker lets go of the client once it has the pieces; the connection
// answers with the acknowledgement's result while the print goes on.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "server/zelcs_core.h"
#include "server/zelsrvr_cancel.h"
#include "server/zelsrvr_loop.h"
#include "tests/server/bulk_testkit.h"
#include "tests/server/loop_testkit.h"
#include "tests/server/proc_testkit.h"
#include "wire/zelxdrcs_ag.h"
#include "wire/zelxdrcs_doc.h"
#include "wire/zelxport_cancel.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_disp.h"

namespace zelsrvr_bulk_test {

namespace {

using loopkit::Eventually;
using loopkit::Threads;
using namespace bulkkit;

class Bulk : public loopkit::ThreadServer {
  protected:
    void SetUp() override {
        g_seen = &seen_;
        SetOps(&ops_);
        ASSERT_NO_FATAL_FAILURE(Prepare("TESTBULK"));
        if (keep_connections_) {
            context_->own.conn.flags1 &= ~(kKovCF1EndAfterExchange | kKovCF1EndAfterRequest);
        }
        // Connections hold a database (a marker, never opened: no
        // database layer is installed) that workers must not take along
        // where they outlive their request.
        context_->own.conn.db = reinterpret_cast<KovDBContext*>(&seen_);
        context_->own.conn.flags1 |= kKovCF1DbStarted | kKovCF1DbHeld;
        StartServer();
    }

    void TearDown() override {
        seen_.release = true;
        EXPECT_TRUE(Eventually([&] { return seen_.running.load() == 0; }));
        StopAndCheckServer();
        EXPECT_TRUE(seen_.names_ok.load());
        ExpectNothingLeft();
        Release();
        g_seen = nullptr;
    }

    bool keep_connections_ = false;  // a connection serves many requests
    Seen seen_;
};

// More pieces than the client sends between two acknowledgements of the
// server, and more documents back than between two of the client's.
TEST_F(Bulk, RetrievalAndSearchReadTheirPiecesInTheWorkerAndAnswerTheClient) {
    struct Case {
        KovXPortFunc func;
        int pieces;
        int back;
    };
    const Case cases[] = {{156, 120, 7}, {97, 3, 1}, {104, 120, 5}, {156, 0, 0}};
    Client client;
    client.conn = LoggedOn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.func);
        seen_.send = c.back;
        EXPECT_EQ(Send(&client, c.func, c.pieces), 0);
        EXPECT_EQ(seen_.pieces.load(), c.pieces);
        EXPECT_EQ(client.starts, c.back);
        if (c.func != 104) {
            EXPECT_EQ(client.bytes, std::uint64_t{kDataPerDoc} * c.back);
        }
        // The next request is served.
        EXPECT_EQ(KovXPORT_ClientServerSupport(client.conn), 0);
        EXPECT_EQ(client.conn->server_support, 0x228u);
    }
    loopkit::FreeClient(client.conn);
}

TEST_F(Bulk, ACancelDuringARetrievalEndsItWithOneAndTheNextIsServed) {
    Client client;
    client.conn = LoggedOn();
    seen_.send = 1000000;
    seen_.slow = true;
    client.cancel_at = 30;  // past several acknowledgements
    EXPECT_EQ(Send(&client, 156, 60), 1);
    EXPECT_EQ(client.starts, 30);
    EXPECT_EQ(seen_.pieces.load(), 60);
    EXPECT_TRUE(Eventually([&] { return seen_.running.load() == 0; }));
    EXPECT_EQ(seen_.cancelled.load(), 1);
    // The accept loop.
    EXPECT_TRUE(Eventually([&] { return loopkit::BusyThreads() == threads_ + 1; }))
        << Threads() << " " << threads_;

    seen_.send = 3;
    seen_.slow = false;
    client.cancel_at = -1;
    EXPECT_EQ(Send(&client, 156, 2), 0);
    EXPECT_EQ(client.starts, 3);
    EXPECT_EQ(KovXPORT_ClientServerSupport(client.conn), 0);
    loopkit::FreeClient(client.conn);
}

TEST_F(Bulk, APrintIsAnsweredByTheConnectionWhileTheWorkerGoesOn) {
    Client client;
    client.conn = LoggedOn();
    EXPECT_EQ(Send(&client, 155, 70), 0);
    // The print never shares the database its connection holds.
    EXPECT_EQ(seen_.print_db.load(), nullptr);
    // Answered with the acknowledgement's result, not the operation's.
    EXPECT_EQ(seen_.pieces.load(), 70);
    EXPECT_EQ(seen_.running.load(), 1);
    EXPECT_EQ(seen_.printed.load(), 0);
    loopkit::FreeClient(client.conn);

    // The connection is gone; only the accept loop and the print remain.
    EXPECT_TRUE(Eventually([&] { return loopkit::BusyThreads() == threads_ + 2; }))
        << Threads() << " " << threads_;
    Client next;
    next.conn = LoggedOn();
    EXPECT_EQ(KovXPORT_ClientServerSupport(next.conn), 0);
    loopkit::FreeClient(next.conn);

    // A stop does not end the server under the running print: the accept
    // loop returns once the print is done.
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        StopServer();
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(returned.load());
    EXPECT_EQ(seen_.running.load(), 1);
    seen_.release = true;
    waiter.join();
    EXPECT_EQ(rc_, 0);
    EXPECT_EQ(seen_.running.load(), 0);
    EXPECT_EQ(seen_.printed.load(), 1);
    EXPECT_TRUE(Eventually([&] { return Threads() == threads_; })) << Threads() << " " << threads_;
}

// A connection that serves many requests reads on after a bulk request
// from where its worker left off: the pieces and the acknowledgements the
// worker read, and the request ids they moved on, are accounted for.
class BulkKeep : public Bulk {
  protected:
    void SetUp() override {
        keep_connections_ = true;
        Bulk::SetUp();
    }
};

TEST_F(BulkKeep, TheConnectionReadsOnAfterEachBulkRequest) {
    Client client;
    client.conn = LoggedOn();
    seen_.send = 9;
    EXPECT_EQ(Send(&client, 156, 120), 0);
    EXPECT_EQ(client.starts, 9);
    EXPECT_EQ(KovXPORT_ClientServerSupport(client.conn), 0);
    EXPECT_EQ(Send(&client, 104, 60), 0);
    EXPECT_EQ(client.starts, 9);

    // The print goes on while the same connection serves the next request.
    EXPECT_EQ(Send(&client, 155, 55), 0);
    EXPECT_EQ(seen_.running.load(), 1);
    EXPECT_EQ(KovXPORT_ClientServerSupport(client.conn), 0);
    EXPECT_EQ(Send(&client, 97, 4), 0);
    EXPECT_EQ(seen_.pieces.load(), 4);
    EXPECT_EQ(KovSERVP_ActiveConnections(), 1);  // all on one connection
    seen_.release = true;
    EXPECT_TRUE(Eventually([&] { return seen_.printed.load() == 1; }));
    loopkit::FreeClient(client.conn);
}

// ---------------------------------------------------------------------------
// Process mode: the workers are processes forked from the connection
// process, whose operations report through memory shared with the test.

class BulkProc : public ::testing::Test {
  protected:
    void SetUp() override {
        void* shared =
            mmap(nullptr, sizeof(Seen), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(shared, MAP_FAILED);
        g_seen = new (shared) Seen{};
        SetOps(&ops_);
        KovXPORT_SetServerOps(&ops_);
        prockit::UseFakeDatabase();
        signal(SIGPIPE, SIG_IGN);
        server_.Prepare("TESTBULKPROC");
        server_.Start(0);
    }

    void TearDown() override {
        g_seen->release = true;
        server_.Kill();
        KovXPORT_SetServerOps(nullptr);
        KovCS_SetSubsystems(nullptr);
        munmap(g_seen, sizeof(Seen));
        g_seen = nullptr;
    }

    KovServer* LoggedOn() { return loopkit::LoggedOnClient(server_.port); }

    // The connection process of the test's one client.
    pid_t Connection() {
        std::vector<pid_t> kids;
        Eventually([&] {
            kids = prockit::Children(server_.pid);
            return kids.size() == 1;
        });
        return kids.size() == 1 ? kids[0] : -1;
    }

    KovXportOps ops_{};
    prockit::Server server_;
};

TEST_F(BulkProc, RetrievalAndSearchRunInWorkerProcessesAndTheConnectionReadsOn) {
    struct Case {
        KovXPortFunc func;
        int pieces;
        int back;
    };
    const Case cases[] = {{156, 120, 7}, {97, 3, 1}, {104, 120, 5}, {92, 60, 2}, {156, 0, 0}};
    Client client;
    client.conn = LoggedOn();
    const pid_t connection = Connection();
    ASSERT_GT(connection, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.func);
        g_seen->send = c.back;
        EXPECT_EQ(Send(&client, c.func, c.pieces), 0);
        EXPECT_EQ(g_seen->pieces.load(), c.pieces);
        EXPECT_EQ(client.starts, c.back);
        if (c.func != 104) {
            EXPECT_EQ(client.bytes, std::uint64_t{kDataPerDoc} * c.back);
        }
        // A worker process of the connection ran it, and has ended.
        const pid_t worker = g_seen->pid;
        EXPECT_NE(worker, connection);
        EXPECT_TRUE(Eventually([&] { return prockit::Gone(worker); }));
        // The same connection serves the next request.
        EXPECT_EQ(KovXPORT_ClientServerSupport(client.conn), 0);
        EXPECT_EQ(client.conn->server_support, 0x228u);
        EXPECT_EQ(Connection(), connection);
    }

    // A cancel in the middle of a retrieval ends it with 1; the next
    // retrieval is served.
    g_seen->send = 1000000;
    g_seen->slow = true;
    client.cancel_at = 30;
    EXPECT_EQ(Send(&client, 156, 60), 1);
    EXPECT_EQ(client.starts, 30);
    EXPECT_EQ(g_seen->pieces.load(), 60);
    const pid_t cancelled = g_seen->pid;
    EXPECT_TRUE(Eventually([&] { return prockit::Gone(cancelled); }));
    g_seen->send = 3;
    g_seen->slow = false;
    client.cancel_at = -1;
    EXPECT_EQ(Send(&client, 156, 2), 0);
    EXPECT_EQ(client.starts, 3);
    EXPECT_EQ(KovXPORT_ClientServerSupport(client.conn), 0);
    loopkit::FreeClient(client.conn);

    EXPECT_TRUE(Eventually([&] { return prockit::Children(server_.pid).empty(); }));
    EXPECT_TRUE(g_seen->names_ok.load());
    EXPECT_EQ(server_.Stop(), 0);
}

TEST_F(BulkProc, APrintIsAnsweredByTheConnectionWhileTheWorkerProcessGoesOn) {
    Client client;
    client.conn = LoggedOn();
    const pid_t connection = Connection();
    EXPECT_EQ(Send(&client, 155, 70), 0);
    // Answered with the acknowledgement's result, not the operation's.
    EXPECT_EQ(g_seen->pieces.load(), 70);
    EXPECT_EQ(g_seen->running.load(), 1);
    EXPECT_EQ(g_seen->printed.load(), 0);
    const pid_t printer = g_seen->pid;
    EXPECT_NE(printer, connection);
    EXPECT_FALSE(prockit::Gone(printer));

    // The connection serves more requests, bulk ones too, while the print
    // goes on.
    EXPECT_EQ(KovXPORT_ClientServerSupport(client.conn), 0);
    g_seen->send = 2;
    EXPECT_EQ(Send(&client, 97, 4), 0);
    EXPECT_EQ(g_seen->pieces.load(), 4);
    EXPECT_EQ(client.starts, 2);
    EXPECT_EQ(Connection(), connection);
    EXPECT_EQ(g_seen->printed.load(), 0);

    g_seen->release = true;
    EXPECT_TRUE(Eventually([&] { return g_seen->printed.load() == 1; }));
    EXPECT_TRUE(Eventually([&] { return prockit::Gone(printer); }));
    EXPECT_TRUE(Eventually([&] { return g_seen->running.load() == 0; }));
    loopkit::FreeClient(client.conn);
    EXPECT_TRUE(Eventually([&] { return prockit::Children(server_.pid).empty(); }));
    EXPECT_TRUE(g_seen->names_ok.load());
    EXPECT_EQ(server_.Stop(), 0);
}

}  // namespace
}  // namespace zelsrvr_bulk_test
