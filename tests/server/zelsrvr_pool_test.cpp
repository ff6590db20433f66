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

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "server/zelcs_core.h"
#include "server/zelsrvr_cancel.h"
#include "server/zelsrvr_loop.h"
#include "server/zelsrvr_token.h"
#include "tests/server/loop_testkit.h"
#include "wire/zelxport_cancel.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_disp.h"

namespace {

using loopkit::Descriptors;
using loopkit::Eventually;
using loopkit::Threads;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<pid_t> Children(pid_t pid) {
    std::vector<pid_t> out;
    const std::string kids =
        ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::size_t at = 0;
    while (at < kids.size()) {
        const std::size_t end = kids.find(' ', at);
        const std::string word = kids.substr(at, end - at);
        if (!word.empty()) out.push_back(static_cast<pid_t>(std::atoi(word.c_str())));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

bool Gone(pid_t pid) {
    if (kill(pid, 0) != 0) return true;
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t p = stat.rfind(')');
    return p != std::string::npos && p + 2 < stat.size() && stat[p + 2] == 'Z';
}

// ---------------------------------------------------------------------------
// The fake request layer. What the operations see is written to files, so
// that a test can read it whichever process ran them.

std::string g_busy_file;  // pid of the process running a query
std::string g_hits_file;  // hits per query
std::atomic<int> g_running{0};
std::atomic<int> g_on_pool{0};  // operations run by a database server

// A database server works on a copy of the accepting context; connections
// are marked as handing their database work to the pool.
void NoteWhere(KovServer* s) {
    if ((s->conn.flags1 & kKovCF1DbServers) == 0) ++g_on_pool;
}

KovCS FakeLogin(KovServer* s, const char* userid, const char*, KovUser* row, char**) {
    NoteWhere(s);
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
    NoteWhere(s);
    ++g_running;
    std::ofstream(g_busy_file, std::ios::trunc) << getpid() << "\n";
    int sent = 0;
    KovCS rc = 0;
    const int limit = std::atoi(ReadFile(g_hits_file).c_str());
    for (; sent < limit; ++sent) {
        if (KovCS_IsCancelled(s)) {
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
    --g_running;
    return rc;
}

// Database servers open and hold "the database": nothing to open here.
int DbOk(KovServer*) {
    return 0;
}
int DbTermOk(KovServer*, int) {
    return 0;
}
void DbCancel(KovServer*, int) {}
const KovCSSubsystems kSubsystems = [] {
    KovCSSubsystems t{};
    t.db_startup = DbOk;
    t.db_shutdown = DbOk;
    t.db_init = DbOk;
    t.db_term = DbTermOk;
    t.db_cancel = DbCancel;
    return t;
}();

// A client's view of a streamed query.
struct Query {
    KovServer* conn = nullptr;
    int hits = 0;
    int cancel_at = -1;     // cancel at this hit
    int kill_busy_at = -1;  // kill the process running the query at this hit
    pid_t killed = 0;
};
thread_local Query* t_query = nullptr;

int OnHit(void*, void*) {
    Query* q = t_query;
    ++q->hits;
    if (q->hits == q->cancel_at) {
        std::thread canceller([conn = q->conn] {
            std::atomic_ref<KovConnectFlags1>(conn->conn.flags1).fetch_or(kKovCF1Cancelled);
            KovXPORT_ClientCancel(conn);
        });
        canceller.join();
    }
    if (q->hits == q->kill_busy_at) {
        q->killed = static_cast<pid_t>(std::atoi(ReadFile(g_busy_file).c_str()));
        if (q->killed > 1 && q->killed != getpid()) kill(q->killed, SIGKILL);
    }
    return 1;
}

int RunQuery(Query* q) {
    KovApplGroup group{};
    t_query = q;
    q->hits = 0;
    const int rc = KovXPORT_ClientDocQuery(q->conn, &group, "WHERE 1 = 1", 0, nullptr, OnHit);
    t_query = nullptr;
    q->conn->conn.flags1 &= ~kKovCF1Cancelled;
    return rc;
}

class Pool : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& ch : name) {
            if (ch == '/') ch = '_';
        }
        g_busy_file = std::string(std::getenv("ZEL_TEST_TMP")) + "/pool_busy." +
                      std::to_string(getpid()) + "." + name;
        g_hits_file = g_busy_file + ".hits";
        SetHits(1000000);
        g_on_pool = 0;
        g_running = 0;
        ops_.server_login = FakeLogin;
        ops_.server_support = FakeSupport;
        ops_.doc_query = SlowDocQuery;
        KovXPORT_SetServerOps(&ops_);
        KovCS_SetSubsystems(&kSubsystems);
        signal(SIGPIPE, SIG_IGN);  // as the server's start-up leaves it
        ZelSVCTerminate = 0;
        std::memset(ServerId, 0, sizeof ServerId);
        std::snprintf(ServerId, sizeof ServerId, "TESTPOOL");
        ServerIdInit = 1;
        KovSERVP_SetIdleLimit(600);
        context_ = static_cast<KovServerContext*>(std::calloc(1, sizeof(KovServerContext)));
        port_ = loopkit::FreePort();
        ASSERT_NE(port_, 0);
        context_->own.conn.kind = kKovConnLocal;
        context_->own.conn.listener.port = port_;
        context_->own.conn.listener_protocol = 2;
        context_->own.conn.flags1 =
            kKovCF1EndAfterExchange | kKovCF1OwnRecord | kKovCF1EndAfterRequest;
        context_->pcb.stale_index = 0;
        context_->pcb.num_db_servers = 2;
        threads_ = Threads();
        fds_ = Descriptors();
    }

    void TearDown() override {
        if (server_.joinable()) {
            KovSERVP_TermHandler(SIGTERM);
            server_.join();
            EXPECT_EQ(rc_, 0);
            KovSERVP_SubSrvrTerm(context_);
            EXPECT_EQ(KovSERVP_ActiveConnections(), 0);
            EXPECT_TRUE(Eventually([&] { return Threads() == threads_; }))
                << Threads() << " " << threads_;
            EXPECT_TRUE(Eventually([&] { return Descriptors() == fds_; }))
                << Descriptors() << " " << fds_;
        }
        if (server_pid_ > 0) {
            kill(server_pid_, SIGKILL);
            for (pid_t db : Children(server_pid_)) kill(db, SIGKILL);
            waitpid(server_pid_, nullptr, 0);
        }
        KovXPORT_SetServerOps(nullptr);
        KovCS_SetSubsystems(nullptr);
        std::free(context_);
        ZelSVCTerminate = 0;
        signal(SIGTERM, SIG_DFL);
        unlink(g_busy_file.c_str());
        unlink(g_hits_file.c_str());
    }

    static void SetHits(int hits) { std::ofstream(g_hits_file, std::ios::trunc) << hits << "\n"; }

    // Thread mode: the pool's threads, then the accept loop in a thread.
    void StartThreads() {
        context_->pcb.thread_mode = 1;
        ASSERT_EQ(KovSERVP_SubSrvrInit(context_), 0);
        server_ = std::thread([this] { rc_ = KovSERVP_Srvr(context_); });
        ASSERT_TRUE(Eventually([this] { return loopkit::Accepts(port_); }));
    }

    // Process mode: a server process of its own, as the start-up leaves it,
    // with its two database-server processes.
    void StartProcess(int semaphores) {
        context_->pcb.thread_mode = 0;
        context_->own.conn.flags1 &= ~kKovCF1EndAfterRequest;
        context_->pcb.channel_kind = kKovChannelSocketPair;
        use_sem = semaphores;
        // Keys of this test's own: nobody else's sets are touched.
        sem_key2 = static_cast<key_t>(0x5A000000 | (getpid() & 0xFFFF) << 4 | 2);
        sem_key3 = static_cast<key_t>(0x5A000000 | (getpid() & 0xFFFF) << 4 | 3);
        ASSERT_EQ(Threads(), 1);
        server_pid_ = fork();
        ASSERT_GE(server_pid_, 0);
        if (server_pid_ == 0) {
            signal(SIGCHLD, SIG_IGN);
            // As the start-up does: the identity secret exists before the
            // database servers do.
            int rc = KovSERVP_TokenInit(0);
            if (rc == 0) rc = KovSERVP_SubSrvrInit(context_);
            if (rc == 0) rc = KovSERVP_Srvr(context_);
            KovSERVP_SubSrvrTerm(context_);
            _exit(rc);
        }
        ASSERT_TRUE(Eventually([this] { return loopkit::Accepts(port_); }));
        // Settled: the probes' connection processes are gone and the two
        // database servers are there.
        ASSERT_TRUE(Eventually([this] { return Children(server_pid_).size() == 2; }));
    }

    // Stops the process-mode server: its exit status.
    int StopProcess() {
        kill(server_pid_, SIGTERM);
        int status = -1;
        if (!Eventually([&] { return waitpid(server_pid_, &status, WNOHANG) == server_pid_; })) {
            return -1;
        }
        server_pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    KovServer* NewClient() { return loopkit::NewClient(port_); }
    static int Logon(KovServer* c) {
        KovUser user{};
        return KovXPORT_ClientLogon(c, "ALICE", "pw", &user, nullptr);
    }

    KovXportOps ops_{};
    KovServerContext* context_ = nullptr;
    std::uint16_t port_ = 0;
    std::thread server_;
    pid_t server_pid_ = 0;
    int rc_ = -1;
    int threads_ = 0;
    int fds_ = 0;
};

TEST_F(Pool, ThreadModeDatabaseRequestsAreCarriedOutByThePoolAndCancelled) {
    StartThreads();
    // The accept loop and the two database servers.
    EXPECT_TRUE(Eventually([&] { return Threads() == threads_ + 3; })) << Threads();

    KovServer* c = NewClient();
    ASSERT_EQ(Logon(c), 0);
    EXPECT_EQ(g_on_pool.load(), 1);

    Query q;
    q.conn = c;
    SetHits(60);
    EXPECT_EQ(RunQuery(&q), 0);
    EXPECT_EQ(q.hits, 60);
    EXPECT_EQ(g_on_pool.load(), 2);

    // A cancel reaches the database server's operation; the next request
    // is served.
    SetHits(1000000);
    q.cancel_at = 40;
    EXPECT_EQ(RunQuery(&q), 1);
    EXPECT_EQ(q.hits, 40);
    EXPECT_TRUE(Eventually([&] { return g_running.load() == 0; }));
    EXPECT_EQ(KovXPORT_ClientServerSupport(c), 0);
    EXPECT_EQ(Logon(c), 0);
    loopkit::FreeClient(c);

    // Many clients at once share the two database servers.
    SetHits(20);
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
    EXPECT_EQ(KovSERVP_SubSrvrXferRequest(&c, 0, kKovChannelSocketPair, &a, &got, nullptr, 0), 6);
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
    EXPECT_EQ(KovSERVP_SubSrvrXferRequest(&c, 0, kKovChannelSocketPair, &a, nullptr, &back, 4), 6);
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

class PoolProcesses : public Pool, public ::testing::WithParamInterface<int> {};

TEST_P(PoolProcesses, KilledDatabaseServersNeverLeaveAClientHanging) {
    const int semaphores = GetParam();
    StartProcess(semaphores);
    const std::vector<pid_t> pool = Children(server_pid_);
    ASSERT_EQ(pool.size(), 2u);
    if (semaphores != 0) {
        EXPECT_GE(semget(sem_key2, 0, 0), 0);
        EXPECT_GE(semget(sem_key3, 0, 0), 0);
    } else {
        EXPECT_LT(semget(sem_key2, 0, 0), 0);
        struct stat st {};
        const std::string lock = "/tmp/ZEL" + std::to_string(server_pid_);
        EXPECT_NE(stat(lock.c_str(), &st), 0);
    }

    // Database-bound requests are answered by the pool's processes.
    KovServer* c = NewClient();
    ASSERT_EQ(Logon(c), 0);
    Query q;
    q.conn = c;
    SetHits(30);
    ASSERT_EQ(RunQuery(&q), 0);
    EXPECT_EQ(q.hits, 30);
    const pid_t ran = static_cast<pid_t>(std::atoi(ReadFile(g_busy_file).c_str()));
    EXPECT_TRUE(ran == pool[0] || ran == pool[1]) << ran;
    // A cancel reaches the database server's operation.
    SetHits(1000000);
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
    busy.kill_busy_at = 10;
    SetHits(1000000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(RunQuery(&busy), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(busy.killed, pool[1]);
    loopkit::FreeClient(d);

    // No database server left: refused at once, and the rest still served.
    KovServer* e = NewClient();
    EXPECT_EQ(KovXPORT_ClientServerSupport(e), 0);
    KovXPORT_ClientClose(e);
    EXPECT_EQ(Logon(e), 6);
    loopkit::FreeClient(e);

    EXPECT_EQ(StopProcess(), 0);
    EXPECT_LT(semget(sem_key2, 0, 0), 0);
    EXPECT_LT(semget(sem_key3, 0, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Locks, PoolProcesses, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param != 0 ? "Semaphores" : "LockFiles";
                         });

}  // namespace
