// The database-server pool with the accept and request loops run from this
// test on a loopback port, a fake operation table and the real client
// calls. Thread mode: database-bound requests (logon, a streamed document
// query) are carried out by the pool's threads, a cancel reaches them, and
// everything is gone after the stop. Process mode, with semaphores and with
// lock files: the pool's processes answer; killing an idle one leaves the
// server serving; killing a busy one ends its client's request with an
// error instead of a hang; with no database server left a request is
// answered with 6. The channels are tested on their own first: descriptors
// pass whole, and a message with extra descriptors is refused and closes
// them all.

#include "server/zelsrvr_pool.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server/zelcs_core.h"
#include "server/zelsrvr_cancel.h"
#include "tests/server/loop_testkit.h"
#include "tests/server/proc_testkit.h"
#include "tests/server/query_testkit.h"
#include "wire/zelcs_results.h"
#include "wire/zelxport_client.h"

namespace zelsrvr_pool_test {

namespace {

using loopkit::Descriptors;
using loopkit::Eventually;
using loopkit::Threads;
using prockit::Children;
using prockit::Gone;
using querykit::g_seen;
using querykit::Query;
using querykit::RunQuery;

// The fake request layer (a logon and a document query that sends one hit
// a millisecond until it has sent `hits` or is cancelled) reports through
// memory shared with the server's processes; its database opens nothing.
void UseFakeLayer(KovXportOps* ops) {
    ASSERT_NO_FATAL_FAILURE(querykit::MapSeen());
    querykit::UseFakeOps(ops);
    prockit::UseFakeDatabase();
    signal(SIGPIPE, SIG_IGN);  // as the server's start-up leaves it
}

void DropFakeLayer() {
    KovXPORT_SetServerOps(nullptr);
    KovCS_SetSubsystems(nullptr);
    querykit::UnmapSeen();
}

int Logon(KovServer* c) {
    KovUser user{};
    return KovXPORT_ClientLogon(c, "ALICE", "pw", &user, nullptr);
}

// Thread mode: the pool's two threads, then the accept loop in a thread.
class Pool : public loopkit::ThreadServer {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(UseFakeLayer(&ops_));
        ASSERT_NO_FATAL_FAILURE(Prepare("TESTPOOL"));
        context_->pcb.num_db_servers = 2;
        ASSERT_EQ(KovSERVP_SubSrvrInit(context_, KovSERVP_WaitForRequest), 0);
        StartServer();
    }

    void TearDown() override {
        if (server_.joinable()) {
            StopAndCheckServer();
            KovSERVP_SubSrvrTerm(context_);
            ExpectNothingLeft();
        }
        Release();
        DropFakeLayer();
    }

    KovServer* NewClient() { return loopkit::NewClient(port_); }
};

TEST_F(Pool, ThreadModeDatabaseRequestsAreCarriedOutByThePoolAndCancelled) {
    // The accept loop and the two database servers.
    EXPECT_TRUE(Eventually([&] { return loopkit::BusyThreads() == threads_ + 3; })) << Threads();

    KovServer* c = NewClient();
    ASSERT_EQ(Logon(c), 0);
    EXPECT_EQ(g_seen->on_pool.load(), 1);

    Query q;
    q.conn = c;
    g_seen->hits = 60;
    EXPECT_EQ(RunQuery(&q), 0);
    EXPECT_EQ(q.hits, 60);
    EXPECT_EQ(g_seen->on_pool.load(), 2);

    // A cancel reaches the database server's operation; the next request
    // is served.
    g_seen->hits = 1000000;
    q.cancel_at = 40;
    EXPECT_EQ(RunQuery(&q), 1);
    EXPECT_EQ(q.hits, 40);
    EXPECT_TRUE(Eventually([&] { return g_seen->running.load() == 0; }));
    EXPECT_EQ(KovXPORT_ClientServerSupport(c), 0);
    EXPECT_EQ(Logon(c), 0);
    loopkit::FreeClient(c);

    // Many clients at once share the two database servers.
    g_seen->hits = 20;
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i) {
        clients.emplace_back([&] {
            KovServer* mine = NewClient();
            Query mq;
            mq.conn = mine;
            if (Logon(mine) == 0 && RunQuery(&mq) == 0 && mq.hits == 20) ++answered;
            loopkit::FreeClient(mine);
        });
    }
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(answered.load(), 8);
}

TEST(PoolChannels, DescriptorsPassWholeAndExtraOnesAreRefusedAndClosed) {
    KovServerContext c{};
    KovChannel a, b;
    ASSERT_EQ(KovSERVP_CreateFullDuplex(&c, kKovChannelSocketPair, &a, &b), 0);
    const int fds_before = Descriptors();

    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    int given = pipe_fds[1];
    ASSERT_EQ(KovSERVP_SubSrvrXferRequest(&c, 1, kKovChannelSocketPair, &b, &given, nullptr, 0), 0);
    int got = -1;
    ASSERT_EQ(KovSERVP_SubSrvrXferRequest(&c, 0, kKovChannelSocketPair, &a, &got, nullptr, 0), 0);
    ASSERT_GE(got, 0);
    EXPECT_NE(got, given);
    ASSERT_EQ(write(got, "x", 1), 1);
    char byte = 0;
    ASSERT_EQ(read(pipe_fds[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
    close(got);

    // A peer that sends two descriptors in one message: refused, both
    // closed, nothing left open.
    {
        char data = 'F';
        iovec iov{&data, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 2)] = {};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* h = CMSG_FIRSTHDR(&msg);
        h->cmsg_level = SOL_SOCKET;
        h->cmsg_type = SCM_RIGHTS;
        h->cmsg_len = CMSG_LEN(sizeof(int) * 2);
        int two[2] = {pipe_fds[0], pipe_fds[1]};
        std::memcpy(CMSG_DATA(h), two, sizeof two);
        ASSERT_EQ(sendmsg(b.write_fd, &msg, 0), 1);
    }
    got = 7;
    EXPECT_EQ(KovSERVP_SubSrvrXferRequest(&c, 0, kKovChannelSocketPair, &a, &got, nullptr, 0),
              kKovCSFailed);
    EXPECT_EQ(got, -1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    EXPECT_EQ(Descriptors(), fds_before);

    // Data blocks both ways; a closed peer fails the transfer.
    std::int32_t word = 0x12345678;
    ASSERT_EQ(KovSERVP_SubSrvrXferRequest(&c, 1, kKovChannelSocketPair, &a, nullptr, &word, 4), 0);
    std::int32_t back = 0;
    ASSERT_EQ(KovSERVP_SubSrvrXferRequest(&c, 0, kKovChannelSocketPair, &b, nullptr, &back, 4), 0);
    EXPECT_EQ(back, word);
    KovSERVP_CloseChannel(&b);
    EXPECT_EQ(KovSERVP_SubSrvrXferRequest(&c, 0, kKovChannelSocketPair, &a, nullptr, &back, 4),
              kKovCSFailed);
    KovSERVP_CloseChannel(&a);
    EXPECT_EQ(a.read_fd, -1);

    // Pipes carry descriptor numbers (threads share one table).
    c.pcb.thread_mode = 1;
    ASSERT_EQ(KovSERVP_CreateFullDuplex(&c, kKovChannelPipes, &a, &b), 0);
    given = 42;
    ASSERT_EQ(KovSERVP_SubSrvrXferRequest(&c, 1, kKovChannelPipes, &b, &given, nullptr, 0), 0);
    ASSERT_EQ(KovSERVP_SubSrvrXferRequest(&c, 0, kKovChannelPipes, &a, &got, nullptr, 0), 0);
    EXPECT_EQ(got, 42);
    KovSERVP_CloseChannel(&a);
    KovSERVP_CloseChannel(&b);
}

// A database server that signals it is done and closes its channel at
// once (its request failed): the connection sees the end of file and the
// signal together. A wait that lets the signal through ends as soon as the
// descriptor is ready, before the signal is delivered; the signal is still
// taken, and the request counts as done rather than lost. Run in a child
// process, which an alarm ends should the wait never return.
TEST(PoolSignals, ADoneSignalThatArrivesWithTheEndOfTheChannelIsTaken) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(5);
        struct sigaction done {};
        done.sa_handler = KovSERVP_SubSrvrDoneHandler;
        sigaction(SIGUSR1, &done, nullptr);
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) _exit(2);
        close(fds[1]);  // the database server has closed its end
        KovServerContext c{};
        c.pcb.thread_mode = 0;
        c.pcb.handed_over = 1;
        c.pcb.worker_pid = getppid();  // not signalled: nothing is cancelled
        c.pcb.request_code = 3;
        c.pcb.worker_conn = KovChannel{fds[0], fds[0]};
        c.pcb.worker_own = KovChannel{-1, -1};
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        sigprocmask(SIG_BLOCK, &usr1, nullptr);
        raise(SIGUSR1);  // pending while blocked, as it arrived
        KovSERVP_WaitForLastRequest(&c, 1, 0);
        // Done, not lost: the connection goes on.
        _exit(c.pcb.worker_pid == -1 && c.pcb.end_connection == 0 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the wait never returned";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Process mode: a server process of its own, as the start-up leaves it,
// with its two database-server processes; their locks are semaphores or
// lock files.
class PoolProcesses : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(UseFakeLayer(&ops_));
        server_.Prepare("TESTPOOL");
        server_.key_prefix = 0x5A000000;
    }

    void TearDown() override {
        server_.Kill();
        DropFakeLayer();
    }

    KovServer* NewClient() { return loopkit::NewClient(server_.port); }

    KovXportOps ops_{};
    prockit::Server server_;
};

TEST_P(PoolProcesses, KilledDatabaseServersNeverLeaveAClientHanging) {
    const int semaphores = GetParam();
    server_.Start(2, /*no_worker=*/0, semaphores);
    const std::vector<pid_t> pool = Children(server_.pid);
    ASSERT_EQ(pool.size(), 2u);
    if (semaphores != 0) {
        EXPECT_GE(semget(KovSERVP_Process().db_semaphore_key, 0, 0), 0);
        EXPECT_GE(semget(KovSERVP_Process().client_semaphore_key, 0, 0), 0);
    } else {
        EXPECT_LT(semget(KovSERVP_Process().db_semaphore_key, 0, 0), 0);
        struct stat st {};
        const std::string lock = "/tmp/ZEL" + std::to_string(server_.pid);
        EXPECT_NE(stat(lock.c_str(), &st), 0);
    }

    // Database-bound requests are answered by the pool's processes.
    KovServer* c = NewClient();
    ASSERT_EQ(Logon(c), 0);
    Query q;
    q.conn = c;
    g_seen->hits = 30;
    ASSERT_EQ(RunQuery(&q), 0);
    EXPECT_EQ(q.hits, 30);
    const pid_t ran = querykit::LatestQueryProcess();
    EXPECT_TRUE(ran == pool[0] || ran == pool[1]) << ran;
    // A cancel reaches the database server's operation.
    g_seen->hits = 1000000;
    q.cancel_at = 25;
    EXPECT_EQ(RunQuery(&q), 1);
    EXPECT_EQ(KovXPORT_ClientServerSupport(c), 0);
    loopkit::FreeClient(c);

    // An idle database server killed: the other one serves.
    ASSERT_EQ(kill(pool[0], SIGKILL), 0);
    ASSERT_TRUE(Eventually([&] { return Gone(pool[0]); }));
    for (int i = 0; i < 5; ++i) {
        KovServer* again = NewClient();
        EXPECT_EQ(Logon(again), 0) << i;
        loopkit::FreeClient(again);
    }

    // The busy one killed mid-stream: the client's query fails, promptly.
    KovServer* d = NewClient();
    ASSERT_EQ(Logon(d), 0);
    Query busy;
    busy.conn = d;
    busy.kill_at = 10;
    g_seen->hits = 1000000;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(RunQuery(&busy), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(busy.killed, pool[1]);
    loopkit::FreeClient(d);

    // No database server left: refused at once, and the rest still served.
    KovServer* e = NewClient();
    EXPECT_EQ(KovXPORT_ClientServerSupport(e), 0);
    KovXPORT_ClientClose(e);
    EXPECT_EQ(Logon(e), kKovCSFailed);
    loopkit::FreeClient(e);

    EXPECT_EQ(server_.Stop(), 0);
    EXPECT_LT(semget(KovSERVP_Process().db_semaphore_key, 0, 0), 0);
    EXPECT_LT(semget(KovSERVP_Process().client_semaphore_key, 0, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Locks, PoolProcesses, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param != 0 ? "Semaphores" : "LockFiles";
                         });

}  // namespace
}  // namespace zelsrvr_pool_test
