// The accept loop and the connection request loop, run in this process on a
// loopback port with a fake operation table and the real client call:
// many clients in thread and in process mode (with the thread, descriptor
// and child counts back where they were), the identity token on every
// request, the internal-logon bit and log override from a client, the
// loader session's few requests and its mark, idle
// clients, a connection thread that cannot start, a full descriptor table
// and a stop by SIGTERM. The token module is tested on its own first.

#include "server/zelsrvr_loop.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/zelpriv.h"
#include "server/zelcs_core.h"
#include "server/zelsrvr_catgen.h"
#include "server/zelsrvr_request.h"
#include "server/zelsrvr_start.h"
#include "server/zelsrvr_threads.h"
#include "server/zelsrvr_token.h"
#include "tests/platform/testutil.h"
#include "tests/server/loop_testkit.h"
#include "wire/zelcs_results.h"
#include "wire/zelxdrcs_ident.h"
#include "wire/zelxdrcs_users.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_disp.h"

namespace zelsrvr_loop_test {

namespace {

using loopkit::Eventually;
using loopkit::Threads;

// ---------------------------------------------------------------------------
// Tokens.

TEST(Token, HmacMatchesTheKnownAnswer) {
    unsigned char out[32];
    const char* data = "what do ya want for nothing?";
    KovSERVP_TokenHmac(reinterpret_cast<const unsigned char*>("Jefe"), 4, data, std::strlen(data),
                       out);
    char hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", out[i]);
    EXPECT_STREQ(hex, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Token, VerifiesOnlyItsOwnUserTimeAndRun) {
    ASSERT_EQ(KovSERVP_TokenInit(1), 0);
    const std::int64_t t = 1700000000;
    char token[kKovTokenSize];
    ASSERT_EQ(KovSERVP_TokenIssue(7, "ALICE", t, 0, 42, token), 0);
    char flipped[kKovTokenSize];
    std::memcpy(flipped, token, sizeof token);
    flipped[30] = flipped[30] == 'a' ? 'b' : 'a';
    char internal_claimed[kKovTokenSize];
    std::memcpy(internal_claimed, token, sizeof token);
    internal_claimed[1] = '1';
    char other_session[kKovTokenSize];
    std::memcpy(other_session, token, sizeof token);
    other_session[25] = other_session[25] == '3' ? '4' : '3';

    struct Case {
        const char* name;
        const char* token;
        std::int32_t user;
        const char* user_id;
        std::int64_t now;
        int rc;
    } cases[] = {
        {"same user", token, 7, "ALICE", t + 5, 0},
        {"other user number", token, 8, "ALICE", t + 5, 13},
        {"other user id", token, 7, "BOB", t + 5, 13},
        {"changed character", flipped, 7, "ALICE", t + 5, 13},
        {"internal mark added", internal_claimed, 7, "ALICE", t + 5, 13},
        {"other session", other_session, 7, "ALICE", t + 5, 13},
        {"past its lifetime", token, 7, "ALICE", t + kKovTokenLifetime + 1, 13},
        {"from the future", token, 7, "ALICE", t - 3600, 13},
        {"empty", "", 7, "ALICE", t, 13},
        {"cut short", "10000", 7, "ALICE", t, 13},
    };
    for (const Case& c : cases) {
        KovTokenFacts facts;
        facts.internal = -1;
        EXPECT_EQ(KovSERVP_TokenVerify(c.token, c.user, c.user_id, c.now, &facts), c.rc) << c.name;
        if (c.rc == 0) {
            EXPECT_EQ(facts.internal, 0) << c.name;
            EXPECT_EQ(facts.logon_time, t) << c.name;
            EXPECT_EQ(facts.session, 42u) << c.name;
        }
    }

    char inside[kKovTokenSize];
    ASSERT_EQ(KovSERVP_TokenIssue(1, "ZELOBJD", t, 1, 43, inside), 0);
    KovTokenFacts facts;
    EXPECT_EQ(KovSERVP_TokenVerify(inside, 1, "ZELOBJD", t, &facts), 0);
    EXPECT_EQ(facts.internal, 1);
    EXPECT_EQ(facts.session, 43u);

    // The loader's kind is signed like the rest: it cannot be put on, nor
    // taken off, nor made up.
    char loader[kKovTokenSize];
    ASSERT_EQ(KovSERVP_TokenIssue(7, "ALICE", t, kKovLogonLoader, 44, loader), 0);
    EXPECT_EQ(KovSERVP_TokenVerify(loader, 7, "ALICE", t, &facts), 0);
    EXPECT_EQ(facts.loader, 1);
    EXPECT_EQ(facts.internal, 0);
    char shed[kKovTokenSize];
    std::memcpy(shed, loader, sizeof loader);
    shed[1] = '0';
    EXPECT_EQ(KovSERVP_TokenVerify(shed, 7, "ALICE", t, nullptr), kKovCSNotAuthorised);
    char put_on[kKovTokenSize];
    std::memcpy(put_on, token, sizeof token);
    put_on[1] = '2';
    EXPECT_EQ(KovSERVP_TokenVerify(put_on, 7, "ALICE", t, nullptr), kKovCSNotAuthorised);
    EXPECT_EQ(KovSERVP_TokenVerify(token, 7, "ALICE", t + 5, &facts), 0);
    EXPECT_EQ(facts.loader, 0);
    char unknown[kKovTokenSize];
    EXPECT_EQ(KovSERVP_TokenIssue(7, "ALICE", t, 3, 45, unknown), kKovCSFailed);
    EXPECT_EQ(unknown[0], '\0');

    // A new run's secret: earlier tokens are stale.
    ASSERT_EQ(KovSERVP_TokenInit(1), 0);
    EXPECT_EQ(KovSERVP_TokenVerify(token, 7, "ALICE", t + 5, nullptr), kKovCSNotAuthorised);
    KovSERVP_TokenTerm();
    EXPECT_EQ(KovSERVP_TokenIssue(7, "ALICE", t, 0, 42, token), kKovCSFailed);
}

// A thread verifies the token it saw last without hashing it again; every
// change of the token, the caller or the secret after such a verification
// is refused all the same, and the time is checked on each request.
TEST(Token, RepeatedTokenIsRefusedOnceAnythingChanges) {
    ASSERT_EQ(KovSERVP_TokenInit(1), 0);
    const std::int64_t t = 1700000000;
    char token[kKovTokenSize];
    ASSERT_EQ(KovSERVP_TokenIssue(7, "ALICE", t, 0, 42, token), 0);
    const std::string good(token);

    struct Case {
        const char* name;
        std::size_t at;  // the character changed (none past the token)
        std::int32_t user;
        const char* user_id;
        std::int64_t now;
    } cases[] = {
        {"first MAC character", 26, 7, "ALICE", t + 5},
        {"last MAC character", 57, 7, "ALICE", t + 5},
        {"logon time", 10, 7, "ALICE", t + 5},
        {"session", 25, 7, "ALICE", t + 5},
        {"kind", 1, 7, "ALICE", t + 5},
        {"other user number", 99, 8, "ALICE", t + 5},
        {"other user id", 99, 7, "ALIC", t + 5},
        {"past its lifetime", 99, 7, "ALICE", t + kKovTokenLifetime + 1},
    };
    ASSERT_EQ(good.size(), 58u);
    for (const Case& c : cases) {
        // The good token first, so that it is the one last verified.
        ASSERT_EQ(KovSERVP_TokenVerify(good.c_str(), 7, "ALICE", t + 5, nullptr), 0) << c.name;
        std::string changed = good;
        if (c.at < changed.size()) {
            changed[c.at] = changed[c.at] == '1' ? '2' : '1';
        }
        EXPECT_EQ(KovSERVP_TokenVerify(changed.c_str(), c.user, c.user_id, c.now, nullptr),
                  kKovCSNotAuthorised)
            << c.name;
    }
    // Verified again after a refusal, and from another thread.
    EXPECT_EQ(KovSERVP_TokenVerify(good.c_str(), 7, "ALICE", t + 6, nullptr), 0);
    int other = -1;
    std::thread([&] { other = KovSERVP_TokenVerify(good.c_str(), 7, "ALICE", t + 6, nullptr); })
        .join();
    EXPECT_EQ(other, 0);

    // A new secret refuses the token this thread verified a moment ago.
    ASSERT_EQ(KovSERVP_TokenInit(1), 0);
    EXPECT_EQ(KovSERVP_TokenVerify(good.c_str(), 7, "ALICE", t + 6, nullptr), kKovCSNotAuthorised);
    // And a token of the new secret verifies, again and again.
    ASSERT_EQ(KovSERVP_TokenIssue(7, "ALICE", t, 0, 42, token), 0);
    EXPECT_EQ(KovSERVP_TokenVerify(token, 7, "ALICE", t + 6, nullptr), 0);
    EXPECT_EQ(KovSERVP_TokenVerify(token, 7, "ALICE", t + 7, nullptr), 0);
    KovSERVP_TokenTerm();
    EXPECT_EQ(KovSERVP_TokenVerify(token, 7, "ALICE", t + 7, nullptr), kKovCSNotAuthorised);
}

TEST(ConnNumber, WrapsAfterTenMillion) {
    EXPECT_EQ(KovSERVP_NextConnNumber(10000), 10001);
    EXPECT_EQ(KovSERVP_NextConnNumber(9999999), 10000000);
    EXPECT_EQ(KovSERVP_NextConnNumber(10000000), 10000);
}

TEST(RequestLists, PreLogonAndRouting) {
    for (int code : {0, 3, 108, 109, 150}) EXPECT_EQ(KovSERVP_IsPreLogonCall(code), 1) << code;
    for (int code : {1, 2, 4, 5, 9, 59, 83}) EXPECT_EQ(KovSERVP_IsPreLogonCall(code), 0) << code;
    EXPECT_EQ(KovSERVP_IsSMCall(59), 0);
    EXPECT_EQ(KovSERVP_IsSMCall(60), 1);
    EXPECT_EQ(KovSERVP_IsDBCall(59), 1);
    EXPECT_EQ(KovSERVP_IsDBCall(60), 0);
}

// ---------------------------------------------------------------------------
// The fake request layer.

struct Seen {
    std::atomic<int> logons{0};
    std::atomic<int> logoffs{0};
    std::atomic<int> internal_bit{0};   // logons that saw 0x8000000
    std::atomic<int> log_override{0};   // logoffs that saw an override
    std::atomic<int> wrong_user{0};     // logoffs whose user was not 7 "= 7"
    std::atomic<int> set_reads{0};      // storage-set reads that ran
    std::atomic<int> loader_marked{0};  // of them, those under the loader's mark
    std::atomic<int> user_updates{0};   // user updates that ran
};
Seen* g_seen = nullptr;

// The password this fake logon takes for a loader credential: it marks the
// record as the request layer's logon does when it accepts one.
constexpr const char* kLoaderPassword = "loader";

KovCS FakeLogin(KovServer* s, const char* userid, const char* password, KovUser* row, char**) {
    if (g_seen) ++g_seen->logons;
    if (g_seen && (s->conn.flags1 & kKovCF1InternalLogon) != 0) ++g_seen->internal_bit;
    if (password != nullptr && std::strcmp(password, kLoaderPassword) == 0) {
        s->conn.flags1 |= kKovCF1LoaderSession;
    }
    loopkit::GrantUser7(s, userid, row);
    return 0;
}

KovCS FakeSetGetInfo(KovServer* s, KovSid, KovServer*, KovCSNodeServerFunc, KovStorageSet** set) {
    *set = nullptr;
    if (g_seen) {
        ++g_seen->set_reads;
        if ((s->conn.flags1 & kKovCF1LoaderSession) != 0) ++g_seen->loader_marked;
    }
    return 11;
}

KovCS FakeUserUpdate(KovServer*, KovUser*, const char*, KovPasswdRC* status) {
    *status = 0;
    if (g_seen) ++g_seen->user_updates;
    return 0;
}

KovCS FakeLogoff(KovServer* s) {
    if (g_seen) {
        ++g_seen->logoffs;
        if (s->msg_info.log_override != 0 || s->msg_info.syslog_mask != 0) ++g_seen->log_override;
        if (s->sec_id == nullptr || s->sec_id->user != 7 || s->sec_id->list == nullptr ||
            std::strcmp(s->sec_id->list, "= 7") != 0 || s->msg_info.identity[0] != '\0') {
            ++g_seen->wrong_user;
        }
    }
    if (s->sec_id != nullptr) {
        ZelXDR_Free(ZelXDR_KovSecId, s->sec_id);
        std::free(s->sec_id);
    }
    return 0;
}

KovXportOps FakeOps() {
    KovXportOps ops{};
    ops.server_login = FakeLogin;
    ops.server_logoff = FakeLogoff;
    ops.server_support = loopkit::FakeSupport;
    ops.storage_set_get_info = FakeSetGetInfo;
    ops.user_update = FakeUserUpdate;
    return ops;
}

// ---------------------------------------------------------------------------
// A server run in this process.

class Loop : public loopkit::ThreadServer {
  protected:
    void SetUp() override {
        g_seen = &seen_;
        ops_ = FakeOps();
        KovSERVP_SetThreadStarter(nullptr);
        ASSERT_NO_FATAL_FAILURE(Prepare("TESTLOOP"));
        // Requests open no database in this process unless a test says so.
        context_->own.conn.kind = 0;
    }

    void TearDown() override {
        if (server_.joinable()) StopServer();
        KovSERVP_SetThreadStarter(nullptr);
        KovSERVP_SetPoolLimits(-1, -1);
        Release();
        g_seen = nullptr;
    }

    void Start() { StartServer(); }
    void Stop() { StopServer(); }

    KovServer* NewClient() {
        KovServer* c = loopkit::NewClient(port_);
        return c;
    }

    static void FreeClient(KovServer* c) { loopkit::FreeClient(c); }

    static int Logon(KovServer* c) {
        KovUser user{};
        return KovXPORT_ClientLogon(c, "ALICE", "pw", &user, nullptr);
    }

    static int LogonAs(KovServer* c, const char* password) {
        KovUser user{};
        return KovXPORT_ClientLogon(c, "ALICE", password, &user, nullptr);
    }

    // A storage-set read (what the loader asks) and a user update (what it
    // never does); the request's result.
    static int SetGetInfo(KovServer* c) {
        KovXportClientArgs args;
        KovXPORT_ClientArgsInit(&args);
        args.body.i1 = 4;
        void* record = nullptr;
        args.out.record = &record;
        const int rc = KovXPORT_ClientRequest(c, XPORT_SSET_GET_INFO, &args);
        std::free(record);
        return rc;
    }
    static int SystemGetInfo(KovServer* c) {
        KovXportClientArgs args;
        KovXPORT_ClientArgsInit(&args);
        void* record = nullptr;
        args.out.record = &record;
        const int rc = KovXPORT_ClientRequest(c, XPORT_SYSTEM_GET_INFO, &args);
        std::free(record);
        return rc;
    }
    static int UserUpdate(KovServer* c) {
        KovUser user{};
        std::strcpy(user.userid, "BOB");
        KovPasswdRC status = 0;
        KovXportClientArgs args;
        KovXPORT_ClientArgsInit(&args);
        args.body.user = &user;
        args.out.word = &status;
        return KovXPORT_ClientRequest(c, XPORT_USER_UPDATE, &args);
    }

    static int Logoff(KovServer* c) {
        const int rc = KovXPORT_ClientRequest(c, 4, nullptr);
        return rc;
    }

    // A raw connection to the server.
    int Raw() {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    // Whether the server closes `fd` within `seconds`.
    static bool ClosedWithin(int fd, int seconds) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, seconds * 1000) != 1) return false;
        char byte;
        return recv(fd, &byte, 1, 0) <= 0;
    }

    // Each of `clients` clients logs on, logs off and asks for the support
    // bits; the number of clients all of whose requests succeeded.
    int ServeMany(int clients) {
        std::atomic<int> good{0};
        std::atomic<int> next{0};
        std::vector<std::thread> runners;
        for (int r = 0; r < 8; ++r) {
            runners.emplace_back([&] {
                while (next.fetch_add(1) < clients) {
                    KovServer* c = NewClient();
                    const int a = Logon(c);
                    const int b = a == 0 ? Logoff(c) : -1;
                    const int d = b == 0 ? KovXPORT_ClientServerSupport(c) : -1;
                    if (d == 0) {
                        ++good;
                    } else if (getenv("LOOP_DEBUG")) {
                        std::fprintf(stderr, "client: %d %d %d\n", a, b, d);
                    }
                    FreeClient(c);
                }
            });
        }
        for (std::thread& t : runners) t.join();
        return good.load();
    }

    Seen seen_;
};

TEST_F(Loop, TwoHundredClientsInThreadModeAndNothingLeftBehind) {
    Start();
    EXPECT_EQ(ServeMany(200), 200);
    Stop();
    EXPECT_EQ(rc_, 0);
    EXPECT_EQ(seen_.logons.load(), 200);
    EXPECT_EQ(seen_.logoffs.load(), 200);
    EXPECT_EQ(seen_.wrong_user.load(), 0);
    EXPECT_EQ(KovSERVP_ActiveConnections(), 0);
    ExpectNothingLeft();
}

// The server runs in a process of its own, started while this one has a
// single thread, so that its connection processes are forked from a
// single-threaded process as in the real server.
using Counts = zeltest::ProcessCounts;
using zeltest::CountsOf;

TEST_F(Loop, TwoHundredClientsInProcessModeAndNothingLeftBehind) {
    // One connection per client serves all its requests.
    context_->pcb.thread_mode = 0;
    context_->own.conn.flags1 &= ~kKovCF1EndAfterRequest;
    ASSERT_EQ(Threads(), 1);
    const pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        signal(SIGCHLD, SIG_IGN);  // as the server's start-up leaves it
        _exit(KovSERVP_Srvr(context_));
    }
    // Served, so closed in the accepting process too.
    ASSERT_TRUE(Eventually([this] { return loopkit::Serves(port_); }));
    // Settled: the probes' connection processes gone.
    Counts before{};
    ASSERT_TRUE(Eventually([&] {
        before = CountsOf(server);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return before.children == 0 && CountsOf(server) == before;
    }));
    EXPECT_EQ(ServeMany(200), 200);
    EXPECT_TRUE(Eventually([&] { return CountsOf(server) == before; }))
        << CountsOf(server).threads << " " << CountsOf(server).fds << " "
        << CountsOf(server).children << " / " << before.threads << " " << before.fds << " "
        << before.children;
    kill(server, SIGTERM);
    int status = -1;
    EXPECT_TRUE(Eventually([&] { return waitpid(server, &status, WNOHANG) == server; }));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Loop, OnlyTheAllowedRequestsRunBeforeALogon) {
    Start();
    KovServer* c = NewClient();
    EXPECT_EQ(KovXPORT_ClientServerSupport(c), 0);
    EXPECT_EQ(KovXPORT_ClientVersion(c, 8400), 0);
    EXPECT_EQ(Logoff(c), 13);
    EXPECT_EQ(seen_.logoffs.load(), 0);
    FreeClient(c);
}

TEST_F(Loop, ForgedOrStaleTokensAreRefused) {
    Start();
    KovServer* c = NewClient();
    ASSERT_EQ(Logon(c), 0);
    ASSERT_NE(c->sec_id, nullptr);
    const std::string token = c->msg_info.identity;
    ASSERT_FALSE(token.empty());

    struct Case {
        const char* name;
        void (*change)(KovServer*);
    } cases[] = {
        {"character changed",
         [](KovServer* s) {
             s->msg_info.identity[20] = s->msg_info.identity[20] == 'a' ? 'b' : 'a';
         }},
        {"other user number", [](KovServer* s) { s->sec_id->user = 8; }},
        {"other user id", [](KovServer* s) { std::strcpy(s->msg_info.user_id, "MALLORY"); }},
        {"no token", [](KovServer* s) { s->msg_info.identity[0] = '\0'; }},
        {"stale: the server's secret renewed", [](KovServer*) { KovSERVP_TokenInit(1); }},
    };
    for (const Case& k : cases) {
        KovServer saved = *c;
        KovSecId saved_id = *c->sec_id;
        k.change(c);
        EXPECT_EQ(Logoff(c), 13) << k.name;
        std::memcpy(c->msg_info.identity, saved.msg_info.identity, sizeof saved.msg_info.identity);
        std::memcpy(c->msg_info.user_id, saved.msg_info.user_id, sizeof saved.msg_info.user_id);
        c->sec_id->user = saved_id.user;
    }
    EXPECT_EQ(seen_.logoffs.load(), 0);
    // A fresh logon under the new secret works again.
    ASSERT_EQ(Logon(c), 0);
    EXPECT_EQ(Logoff(c), 0);
    EXPECT_EQ(seen_.wrong_user.load(), 0);
    FreeClient(c);
}

TEST_F(Loop, InternalLogonBitAndLogOverrideFromAClientAreIgnored) {
    Start();
    KovServer* c = NewClient();
    c->conn.flags1 |= kKovCF1InternalLogon;
    ASSERT_EQ(Logon(c), 0);
    c->msg_info.log_override = -1;
    c->msg_info.syslog_mask = 0xFF;
    EXPECT_EQ(Logoff(c), 0);
    EXPECT_EQ(seen_.logons.load(), 1);
    EXPECT_EQ(seen_.internal_bit.load(), 0);
    EXPECT_EQ(seen_.log_override.load(), 0);
    FreeClient(c);
}

TEST_F(Loop, ALoaderSessionMakesOnlyTheLoadersRequestsAndCarriesItsMark) {
    Start();
    KovServer* c = NewClient();
    ASSERT_EQ(LogonAs(c, kLoaderPassword), 0);
    EXPECT_EQ(SetGetInfo(c), kKovCSNotFound);
    EXPECT_EQ(UserUpdate(c), 13);
    EXPECT_EQ(seen_.set_reads.load(), 1);
    EXPECT_EQ(seen_.loader_marked.load(), 1);
    EXPECT_EQ(seen_.user_updates.load(), 0);
    // A client that sets the mark's bit itself changes nothing.
    c->conn.flags1 &= ~kKovCF1LoaderSession;
    EXPECT_EQ(UserUpdate(c), 13);
    EXPECT_EQ(Logoff(c), 0);
    FreeClient(c);

    // The same user's ordinary logon: every request, no mark, even when
    // the client sends the bit.
    c = NewClient();
    c->conn.flags1 |= kKovCF1LoaderSession;
    ASSERT_EQ(LogonAs(c, "pw"), 0);
    EXPECT_EQ(SetGetInfo(c), kKovCSNotFound);
    EXPECT_EQ(UserUpdate(c), 0);
    EXPECT_EQ(seen_.set_reads.load(), 2);
    EXPECT_EQ(seen_.loader_marked.load(), 1);
    EXPECT_EQ(seen_.user_updates.load(), 1);
    EXPECT_EQ(Logoff(c), 0);
    FreeClient(c);
}

TEST_F(Loop, IdleClientIsDropped) {
    KovSERVP_SetIdleLimit(1);
    Start();
    const int fd = Raw();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(ClosedWithin(fd, 5));
    close(fd);
    EXPECT_TRUE(Eventually([] { return KovSERVP_ActiveConnections() == 0; }));
}

int g_starts_to_fail = 0;
int FailingStarter(void* (*start)(void*), std::size_t stack_size, void* argument) {
    if (g_starts_to_fail > 0) {
        --g_starts_to_fail;
        return 11;
    }
    ZelOSThreadId thread;
    return ZelOS_ThreadCreate(start, stack_size, argument, &thread);
}

TEST_F(Loop, ThreadThatCannotStartRefusesOnlyItsConnection) {
    // No idle thread of the pool takes the connection in place of a start.
    KovSERVP_SetPoolLimits(0, -1);
    KovSERVP_SetThreadStarter(FailingStarter);
    Start();
    // Every connection so far has been accepted once one has been answered.
    KovServer* first = NewClient();
    EXPECT_EQ(KovXPORT_ClientServerSupport(first), 0);
    FreeClient(first);
    ASSERT_TRUE(Eventually([] { return KovSERVP_ActiveConnections() == 0; }));
    g_starts_to_fail = 1;
    const int refused = Raw();
    ASSERT_GE(refused, 0);
    EXPECT_TRUE(ClosedWithin(refused, 5));
    close(refused);
    KovServer* c = NewClient();
    EXPECT_EQ(KovXPORT_ClientServerSupport(c), 0);
    FreeClient(c);
}

// Clients that connect and send nothing hold their connection threads; the
// next client is served all the same.
TEST_F(Loop, ClientsThatSendNothingDoNotStopTheNextBeingServed) {
    Start();
    std::vector<int> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(Raw());
        ASSERT_GE(silent.back(), 0);
        ASSERT_TRUE(Eventually([&] { return KovSERVP_ActiveConnections() == i + 1; })) << i;
    }
    KovServer* c = NewClient();
    EXPECT_EQ(KovXPORT_ClientServerSupport(c), 0);
    FreeClient(c);
    EXPECT_TRUE(Eventually([] { return KovSERVP_ActiveConnections() == 3; }));
    for (int fd : silent) close(fd);
    EXPECT_TRUE(Eventually([] { return KovSERVP_ActiveConnections() == 0; }));
}

TEST_F(Loop, FullDescriptorTableRefusesTheConnectionAndKeepsServing) {
    Start();
    // The start's probe has gone with its descriptor: else the descriptor
    // it frees later lets the next connection in after all.
    ASSERT_TRUE(Eventually([] { return KovSERVP_ActiveConnections() == 0; }));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // No descriptor above the lowest free one may be made.
    const int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    const bool closed = connected && ClosedWithin(fd, 5);
    setrlimit(RLIMIT_NOFILE, &saved);
    close(fd);
    EXPECT_TRUE(connected);
    EXPECT_TRUE(closed);
    KovServer* c = NewClient();
    EXPECT_EQ(KovXPORT_ClientServerSupport(c), 0);
    FreeClient(c);
}

TEST_F(Loop, SigtermOnlySetsTheFlagAndTheLoopEndsInOrder) {
    Start();
    // The start's probe has gone: the connection counted below is the idle
    // one, which the listener hands on only after about a second.
    ASSERT_TRUE(Eventually([] { return KovSERVP_ActiveConnections() == 0; }));
    const int fd = Raw();  // an idle connection the stop must end
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(Eventually([] { return KovSERVP_ActiveConnections() == 1; }));
    kill(getpid(), SIGTERM);
    server_.join();
    EXPECT_EQ(rc_, 0);
    EXPECT_TRUE(KovSERVP_Stopping());
    EXPECT_EQ(KovSERVP_ActiveConnections(), 0);
    EXPECT_TRUE(ClosedWithin(fd, 1));
    close(fd);
}

// ---------------------------------------------------------------------------
// What a connection holds and leaves behind.

// A support request that leaves a private file behind, as a request that
// fails half-way would.
KovCS SupportLeavingAFile(KovServer* s) {
    char path[1100];
    if (KovPRIV_CreateTmpFileName(path, sizeof path, "left", nullptr) == nullptr) return 6;
    const int fd = KovPRIV_CreatePrivateFile(path);
    if (fd < 0) return 6;
    close(fd);
    return loopkit::FakeSupport(s);
}

TEST_F(Loop, PrivateFilesGoWithTheirConnectionInBothModes) {
    const std::string dir =
        std::string(std::getenv("ZEL_TEST_TMP") ? std::getenv("ZEL_TEST_TMP") : "/tmp") +
        "/loop_priv_" + std::to_string(getpid());
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    setenv("ZEL_TMP", dir.c_str(), 1);
    KovSERVP_CollectTmpDirs();
    ops_.server_support = SupportLeavingAFile;

    // Thread mode: each connection thread's file is gone once it ends.
    Start();
    for (int i = 0; i < 5; ++i) {
        KovServer* c = NewClient();
        EXPECT_EQ(KovXPORT_ClientServerSupport(c), 0);
        FreeClient(c);
    }
    Stop();
    EXPECT_EQ(zeltest::CountEntries(dir), 0);
    ASSERT_TRUE(Eventually([] { return Threads() == 1; }));

    // Process mode: the connection process removes its files as it exits.
    KovSERVP_ClearStop();
    context_->pcb.thread_mode = 0;
    context_->own.conn.flags1 &= ~kKovCF1EndAfterRequest;
    const pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        signal(SIGCHLD, SIG_IGN);
        _exit(KovSERVP_Srvr(context_));
    }
    ASSERT_TRUE(Eventually([this] {
        const int fd = Raw();
        if (fd >= 0) close(fd);
        return fd >= 0;
    }));
    for (int i = 0; i < 5; ++i) {
        KovServer* c = NewClient();
        EXPECT_EQ(KovXPORT_ClientServerSupport(c), 0);
        FreeClient(c);
    }
    EXPECT_TRUE(Eventually([&] { return zeltest::CountEntries(dir) == 0; }))
        << zeltest::CountEntries(dir);
    kill(server, SIGTERM);
    int status = -1;
    EXPECT_TRUE(Eventually([&] { return waitpid(server, &status, WNOHANG) == server; }));
    unsetenv("ZEL_TMP");
    KovSERVP_ClearTmpDirs();
    cmd = "rm -rf '" + dir + "'";
    std::system(cmd.c_str());
}

// A database that counts how it is opened, held, released and closed.
std::atomic<int> g_db_startups{0}, g_db_inits{0}, g_db_terms{0}, g_db_shutdowns{0};
int DbStartup(KovServer*) {
    ++g_db_startups;
    return 0;
}
int DbShutdown(KovServer*) {
    ++g_db_shutdowns;
    return 0;
}
int DbInit(KovServer*) {
    ++g_db_inits;
    return 0;
}
int DbTerm(KovServer*, int) {
    ++g_db_terms;
    return 0;
}

TEST_F(Loop, AConnectionOfManyRequestsHoldsTheDatabaseOnce) {
    static const KovCSSubsystems table = [] {
        KovCSSubsystems t{};
        t.db_startup = DbStartup;
        t.db_shutdown = DbShutdown;
        t.db_init = DbInit;
        t.db_term = DbTerm;
        return t;
    }();
    KovCS_SetSubsystems(&table);
    // A server whose requests open the database in this process.
    context_->own.conn.kind = kKovConnLocal;
    context_->own.conn.owner_uid = geteuid();
    context_->own.conn.owner_gid = getegid();

    // A connection that ends after its one request holds the database from
    // that request on too: its user check and the request then share one
    // opening, which is closed after the response has gone out.
    const int db_requests = KovSERVP_IsDBCall(XPORT_SERVER_LOGIN) +
                            KovSERVP_IsDBCall(XPORT_SERVER_LOGOFF) +
                            KovSERVP_IsDBCall(XPORT_SERVER_SUPPORT);
    ASSERT_GT(db_requests, 0);
    struct Case {
        const char* name;
        bool one_request_per_connection;
    } cases[] = {
        {"connection stays open", false},
        {"one request per connection", true},
    };
    for (const Case& c : cases) {
        g_db_startups = g_db_inits = g_db_terms = g_db_shutdowns = 0;
        KovSERVP_ClearStop();
        if (c.one_request_per_connection) {
            context_->own.conn.flags1 |= kKovCF1EndAfterRequest;
        } else {
            context_->own.conn.flags1 &= ~kKovCF1EndAfterRequest;
        }
        Start();
        EXPECT_EQ(ServeMany(3), 3) << c.name;
        Stop();
        // Held once per connection, never once per request: each client
        // makes three requests, on one connection or on one each.
        if (!c.one_request_per_connection) {
            EXPECT_GE(g_db_inits.load(), 3) << c.name;
            EXPECT_LT(g_db_inits.load(), 9) << c.name;
        } else {
            EXPECT_EQ(g_db_inits.load(), 3 * db_requests) << c.name;
        }
        EXPECT_EQ(g_db_terms.load(), g_db_inits.load()) << c.name;
        EXPECT_EQ(g_db_startups.load(), g_db_shutdowns.load()) << c.name;
    }
    KovCS_SetSubsystems(nullptr);
}

// ---------------------------------------------------------------------------
// The pool of connection threads.

// What a read of the system parameters (a request that writes nothing, so
// that a kept user check stays good) saw of its connection. It then
// changes the connection's record and leaves a private file, as a request
// that fails half-way may, so that whatever the next connection of the
// same thread finds of it shows.
struct Traces {
    std::atomic<int> reads{0};
    std::atomic<std::uint64_t> thread{0};
    std::atomic<std::uint32_t> code_page{0};
    std::atomic<int> syslog_mask{-1};
    std::atomic<int> user{-1};
    std::atomic<int> list_ok{0};
    std::atomic<int> cancelled{-1};
    std::atomic<int> user_checks{0};
    std::atomic<int> forgotten{0};  // calls of the program's connection-end hook
};
Traces* g_traces = nullptr;

KovCS SystemReadThatLeavesTraces(KovServer* s, KovSystem** system) {
    *system = nullptr;
    Traces& t = *g_traces;
    t.thread = static_cast<std::uint64_t>(ZelOS_GetThreadID());
    t.code_page = s->os.code_page;
    t.syslog_mask = s->msg_info.syslog_mask;
    t.user = s->sec_id != nullptr ? s->sec_id->user : -1;
    t.list_ok = s->sec_id != nullptr && s->sec_id->list != nullptr &&
                std::strcmp(s->sec_id->list, "= 7") == 0;
    t.cancelled = KovCS_IsCancelled(s);
    ++t.reads;

    s->os.code_page = 1208;
    s->msg_info.syslog_mask = 0x3F;
    s->msg_info.log_override = -1;
    s->client_flags = 0x7FFFFFFF;
    s->conn.flags1 |= kKovCF1Cancelled;
    char path[1100];
    if (KovPRIV_CreateTmpFileName(path, sizeof path, "left", nullptr) != nullptr) {
        const int fd = KovPRIV_CreatePrivateFile(path);
        if (fd >= 0) close(fd);
    }
    return 11;
}

int CountingUserCheck(KovServer*, std::int32_t user, const char*, KovSecId** sec_id) {
    ++g_traces->user_checks;
    auto* id = static_cast<KovSecId*>(std::calloc(1, sizeof(KovSecId)));
    id->user = user;
    id->list = strdup("= 7");
    *sec_id = id;
    return 0;
}

void CountForgetting() {
    ++g_traces->forgotten;
}

std::atomic<std::int64_t> g_now_ms{0};
std::int64_t FakeNow() {
    return g_now_ms.load();
}

TEST_F(Loop, APooledThreadServesItsNextConnectionWithNothingOfTheLast) {
    const std::string dir =
        std::string(std::getenv("ZEL_TEST_TMP") ? std::getenv("ZEL_TEST_TMP") : "/tmp") +
        "/loop_pool_" + std::to_string(getpid());
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    setenv("ZEL_TMP", dir.c_str(), 1);
    KovSERVP_CollectTmpDirs();
    Traces traces;
    g_traces = &traces;
    ops_.system_get_info = SystemReadThatLeavesTraces;
    KovSERVP_SetUserCheck(CountingUserCheck);
    KovSERVHooks hooks{};
    hooks.ops = &ops_;
    hooks.connection_end = CountForgetting;
    KovSERV_SetHooks(&hooks);
    // Two idle threads at most: the one that waits at the listeners while
    // a connection is served, and the one that served it. Connections one
    // after another then go to these two, so some of them find a thread
    // that has served a connection before.
    KovSERVP_SetPoolLimits(2, 60000);
    Start();
    const auto one_idle = [] {
        return KovSERVP_PoolIdleThreads() >= 1 && KovSERVP_ActiveConnections() == 0;
    };
    std::vector<std::uint64_t> threads;

    // Every request of this client is a connection of its own.
    KovServer* c = NewClient();
    ASSERT_TRUE(Eventually(one_idle));
    ASSERT_EQ(Logon(c), 0);
    KovSERVP_SetKeepClock(FakeNow);
    // The caller's check is kept by the thread from one connection to the
    // next, until a request that may change callers is answered or it is a
    // second old. Which of the two threads takes a connection is the
    // system's choice, so each thread's kept check is followed.
    std::map<std::uint64_t, bool> kept;
    int checks = 0;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(Eventually(one_idle)) << i;
        if (i == 2) KovSERVP_Written();
        if (i == 3) g_now_ms += kKovSERVPKeepLimitMs + 1;
        if (i >= 2) kept.clear();
        const int forgotten = traces.forgotten.load();
        EXPECT_EQ(SystemGetInfo(c), 11) << i;
        ASSERT_EQ(traces.reads.load(), i + 1);
        const std::uint64_t thread = traces.thread.load();
        threads.push_back(thread);
        EXPECT_GE(forgotten, i + 1) << i;
        if (!kept[thread]) ++checks;
        kept[thread] = true;
        EXPECT_EQ(traces.user_checks.load(), checks) << i;
        EXPECT_EQ(traces.user.load(), 7) << i;
        EXPECT_EQ(traces.list_ok.load(), 1) << i;
        // The code page and log settings are the client's, and the cancel
        // the last connection left is gone.
        EXPECT_EQ(traces.code_page.load(), c->os.code_page) << i;
        EXPECT_EQ(traces.syslog_mask.load(), 0) << i;
        EXPECT_EQ(traces.cancelled.load(), 0) << i;
        // The private file the last connection left went with it.
        ASSERT_TRUE(Eventually(one_idle)) << i;
        EXPECT_EQ(zeltest::CountEntries(dir), 0) << i;
    }
    // A thread served more than one of the four, its last connection
    // ended each time.
    std::sort(threads.begin(), threads.end());
    EXPECT_LT(std::unique(threads.begin(), threads.end()) - threads.begin(), 3);
    // A thread that found the idle ones complete stays counted until it
    // has left: the pool comes back to its two.
    EXPECT_TRUE(Eventually([] { return KovSERVP_PoolThreads() <= 2; }));
    EXPECT_EQ(Logoff(c), 0);
    EXPECT_EQ(seen_.wrong_user.load(), 0);
    FreeClient(c);
    Stop();
    EXPECT_EQ(rc_, 0);
    EXPECT_EQ(KovSERVP_PoolThreads(), 0);
    ExpectNothingLeft();

    KovSERVP_SetKeepClock(nullptr);
    KovSERV_SetHooks(nullptr);
    KovSERVP_SetUserCheck(nullptr);
    g_traces = nullptr;
    unsetenv("ZEL_TMP");
    KovSERVP_ClearTmpDirs();
    cmd = "rm -rf '" + dir + "'";
    std::system(cmd.c_str());
}

TEST_F(Loop, IdleThreadsOfThePoolLeaveAfterTheirWaitAndAtTheStop) {
    KovSERVP_SetPoolLimits(4, 300);
    Start();
    EXPECT_EQ(ServeMany(40), 40);
    // A pause longer than the idle wait: only the threads the pool always
    // keeps while it waits at the listeners are left.
    EXPECT_TRUE(Eventually([] { return KovSERVP_PoolThreads() == kKovPoolKeptListening; }));
    EXPECT_TRUE(Eventually([&] { return Threads() == threads_ + 1 + kKovPoolKeptListening; }))
        << Threads();

    // Threads waiting when the server stops end with it.
    KovSERVP_SetPoolLimits(4, 60000);
    EXPECT_EQ(ServeMany(40), 40);
    EXPECT_TRUE(Eventually([] { return KovSERVP_ActiveConnections() == 0; }));
    EXPECT_GE(KovSERVP_PoolIdleThreads(), 1);
    // A thread whose connection just ended may not have left yet.
    EXPECT_TRUE(Eventually([] { return KovSERVP_PoolThreads() <= 4; }))
        << KovSERVP_PoolThreads();
    Stop();
    EXPECT_EQ(rc_, 0);
    EXPECT_EQ(KovSERVP_PoolThreads(), 0);
    ExpectNothingLeft();
}

}  // namespace
}  // namespace zelsrvr_loop_test
