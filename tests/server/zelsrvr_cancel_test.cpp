// Cancellable requests over the in-process server loop: a slow document
// query streams hits from a worker thread while the connection reads the
// client. A cancel from the client ends the query with 1 and the next
// request is served; a client that drops its socket mid-stream leaves the
// server's threads and descriptors as they were; a storm of clients that
// cancel at random moments is answered in full with nothing left running.
// The acknowledgement wait's own limits are tested on a bare channel.

#include "server/zelsrvr_cancel.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "server/zelcs_core.h"
#include "server/zelsrvr_loop.h"
#include "tests/server/loop_testkit.h"
#include "wire/zelxdrcs_ident.h"
#include "wire/zelxdrcs_users.h"
#include "wire/zelxport_cancel.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_disp.h"

namespace {

using loopkit::Descriptors;
using loopkit::Eventually;
using loopkit::FreePort;
using loopkit::Threads;

// ---------------------------------------------------------------------------
// The fake request layer: a logon and a document query that sends one hit
// a millisecond until it has sent `hits` or is cancelled.

struct Seen {
    std::atomic<int> hits{1000000};  // per query
    std::atomic<int> running{0};     // queries in progress
    std::atomic<int> cancelled{0};   // queries that saw their cancel
    std::atomic<int> queries{0};
};
Seen* g_seen = nullptr;

KovCS FakeLogin(KovServer* s, const char* userid, const char*, KovUser* row, char**) {
    loopkit::GrantUser7(s, userid, row);
    return 0;
}

KovCS FakeSupport(KovServer* s) {
    s->server_support = 0x228;
    return 0;
}

KovCS SlowDocQuery(KovServer* s, KovApplGroup*, const char*, KovDBSeg*, KovTextSearch*,
                   KovAnnSearch*, std::uint8_t, char, const char*, std::int32_t,
                   std::int32_t* count, std::uint32_t, KovCSRowCallback row) {
    ++g_seen->running;
    ++g_seen->queries;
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
    }
    if (count != nullptr) *count = sent;
    --g_seen->running;
    return rc;
}

// Cuts every client socket of this process connected to `port`.
void CutClients(std::uint16_t port) {
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d)) {
        const int fd = std::atoi(e->d_name);
        if (e->d_name[0] == '.' || fd == dirfd(d)) continue;
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
        std::uint16_t p = 0;
        if (peer.ss_family == AF_INET) p = ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
        if (peer.ss_family == AF_INET6) {
            p = ntohs(reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port);
        }
        if (p == port) shutdown(fd, SHUT_RDWR);
    }
    closedir(d);
}

// What a client's hit callback does.
struct Client {
    KovServer* conn = nullptr;
    int hits = 0;
    int cancel_at = -1;  // cancel from another thread at this hit
    int cut_at = -1;     // drop the connection at this hit
    std::uint16_t port = 0;
    int threads_at_tenth = 0;  // this process's threads while the stream runs
};
thread_local Client* t_client = nullptr;

int OnHit(void*, void*) {
    Client* c = t_client;
    ++c->hits;
    if (c->hits == 10) c->threads_at_tenth = Threads();
    if (c->hits == c->cancel_at) {
        std::thread canceller([conn = c->conn] {
            std::atomic_ref<KovConnectFlags1>(conn->conn.flags1).fetch_or(kKovCF1Cancelled);
            KovXPORT_ClientCancel(conn);
        });
        canceller.join();
    }
    if (c->hits == c->cut_at) CutClients(c->port);
    return 1;
}

class Cancel : public ::testing::Test {
  protected:
    void SetUp() override {
        g_seen = &seen_;
        ops_.server_login = FakeLogin;
        ops_.server_support = FakeSupport;
        ops_.doc_query = SlowDocQuery;
        KovXPORT_SetServerOps(&ops_);
        ZelSVCTerminate = 0;
        std::memset(ServerId, 0, sizeof ServerId);
        std::snprintf(ServerId, sizeof ServerId, "TESTCANCEL");
        ServerIdInit = 1;
        KovSERVP_SetIdleLimit(600);
        context_ = static_cast<KovServerContext*>(std::calloc(1, sizeof(KovServerContext)));
        port_ = FreePort();
        ASSERT_NE(port_, 0);
        context_->own.conn.kind = kKovConnLocal;
        context_->own.conn.listener.port = port_;
        context_->own.conn.listener_protocol = 2;
        context_->own.conn.flags1 =
            kKovCF1EndAfterExchange | kKovCF1OwnRecord | kKovCF1EndAfterRequest;
        context_->pcb.thread_mode = 1;
        context_->pcb.stale_index = 0;
        threads_ = Threads();
        fds_ = Descriptors();
        server_ = std::thread([this] { rc_ = KovSERVP_Srvr(context_); });
        ASSERT_TRUE(Eventually([this] { return loopkit::Accepts(port_); }));
    }

    void TearDown() override {
        KovSERVP_TermHandler(SIGTERM);
        server_.join();
        EXPECT_EQ(rc_, 0);
        EXPECT_EQ(KovSERVP_ActiveConnections(), 0);
        EXPECT_EQ(seen_.running.load(), 0);
        EXPECT_TRUE(Eventually([&] { return Threads() == threads_; }))
            << Threads() << " " << threads_;
        EXPECT_TRUE(Eventually([&] { return Descriptors() == fds_; }))
            << Descriptors() << " " << fds_;
        KovXPORT_SetServerOps(nullptr);
        std::free(context_);
        g_seen = nullptr;
        ZelSVCTerminate = 0;
        signal(SIGTERM, SIG_DFL);
    }

    KovServer* NewClient() {
        KovServer* c = loopkit::NewClient(port_);
        KovUser user{};
        EXPECT_EQ(KovXPORT_ClientLogon(c, "ALICE", "pw", &user, nullptr), 0);
        return c;
    }

    static void FreeClient(KovServer* c) { loopkit::FreeClient(c); }

    // A document query of `client`; its result.
    static int Query(Client* client) {
        KovApplGroup group{};
        t_client = client;
        client->hits = 0;
        const int rc =
            KovXPORT_ClientDocQuery(client->conn, &group, "WHERE 1 = 1", 0, nullptr, OnHit);
        t_client = nullptr;
        client->conn->conn.flags1 &= ~kKovCF1Cancelled;
        return rc;
    }

    Seen seen_;
    KovXportOps ops_{};
    KovServerContext* context_ = nullptr;
    std::uint16_t port_ = 0;
    std::thread server_;
    int rc_ = -1;
    int threads_ = 0;
    int fds_ = 0;
};

TEST_F(Cancel, AStreamedQueryCancelledByTheClientEndsWithOneAndTheNextIsServed) {
    Client client;
    client.conn = NewClient();
    client.cancel_at = 40;  // past the first acknowledgement
    EXPECT_EQ(Query(&client), 1);
    EXPECT_EQ(client.hits, 40);
    // The accept loop, the connection and the query's worker.
    EXPECT_EQ(client.threads_at_tenth, threads_ + 3);
    EXPECT_TRUE(Eventually([&] { return seen_.running.load() == 0; }));
    EXPECT_EQ(seen_.cancelled.load(), 1);

    // The next query runs to its end, acknowledgements passed on.
    seen_.hits = 60;
    client.cancel_at = -1;
    EXPECT_EQ(Query(&client), 0);
    EXPECT_EQ(client.hits, 60);
    EXPECT_EQ(KovXPORT_ClientServerSupport(client.conn), 0);
    FreeClient(client.conn);
}

TEST_F(Cancel, AClientThatDropsMidStreamLeavesNothingBehind) {
    Client client;
    client.conn = NewClient();
    client.cut_at = 5;
    client.port = port_;
    EXPECT_NE(Query(&client), 0);
    FreeClient(client.conn);
    // The worker saw the cancel and is gone with its connection.
    EXPECT_TRUE(Eventually([&] { return seen_.running.load() == 0; }));
    EXPECT_EQ(seen_.cancelled.load(), 1);
    EXPECT_TRUE(Eventually([&] { return Threads() == threads_ + 1; }))  // the accept loop
        << Threads() << " " << threads_;

    // And the server goes on serving.
    Client next;
    next.conn = NewClient();
    seen_.hits = 10;
    EXPECT_EQ(Query(&next), 0);
    EXPECT_EQ(next.hits, 10);
    FreeClient(next.conn);
}

TEST_F(Cancel, AStormOfCancelsIsAnsweredInFull) {
    constexpr int kClients = 20;
    seen_.hits = 200;
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            std::mt19937 random(1234 + i);
            Client client;
            client.conn = NewClient();
            // Most cancel somewhere in the stream, some let it finish.
            client.cancel_at = i % 5 == 0 ? -1 : 1 + static_cast<int>(random() % 120);
            const int rc = Query(&client);
            const bool ok = client.cancel_at == -1 ? rc == 0 && client.hits == 200 : rc == 1;
            if (ok && KovXPORT_ClientServerSupport(client.conn) == 0) ++answered;
            FreeClient(client.conn);
        });
    }
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(answered.load(), kClients);
    EXPECT_TRUE(Eventually([&] { return seen_.running.load() == 0; }));
    EXPECT_EQ(seen_.queries.load(), kClients);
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
        std::atomic_ref<std::int32_t>(conn.pcb.cancel_state).store(1);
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
