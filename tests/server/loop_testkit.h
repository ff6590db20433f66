// Shared by the tests that run the accept and request loops in this
// process: counts of this process's threads and descriptors, a wait for a
// condition, a free loopback port, a check that the server accepts, TCP/IP
// client records and the logon a fake request layer grants; the set-up of
// a server of this process (its name and listening context), and a test
// fixture that runs one in a thread.
#ifndef TESTS_SERVER_LOOP_TESTKIT_H_
#define TESTS_SERVER_LOOP_TESTKIT_H_

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/zelcfg.h"
#include "server/zelsrvr_loop.h"
#include "server/zelsrvr_proc.h"
#include "server/zelsrvr_threads.h"
#include "tests/platform/testport.h"
#include "tests/platform/testutil.h"
#include "wire/zelxdrcs_ident.h"
#include "wire/zelxdrcs_users.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_disp.h"

namespace loopkit {

// This process's threads. ThreadSanitizer runs a thread of its own from the
// first thread a process starts on; it is started here before anything is
// counted and is not counted, so that a count is the same before and after
// a test's threads come and go.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerThreads = 1;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr int kSanitizerThreads = 1;
#else
inline constexpr int kSanitizerThreads = 0;
#endif
#else
inline constexpr int kSanitizerThreads = 0;
#endif
inline int Threads() {
    if constexpr (kSanitizerThreads != 0) {
        static const bool started = [] {
            std::thread([] {}).join();
            return true;
        }();
        (void)started;
    }
    return zeltest::CountEntries("/proc/self/task") - kSanitizerThreads;
}
// This process's threads less the connection threads idle in the server's
// pool: a thread that has served its connection waits there for the next
// one until the pool's idle wait runs out, and is then no thread left
// behind.
inline int BusyThreads() {
    const int threads = Threads();
    return threads - KovSERVP_PoolIdleThreads();
}
// Whether no thread of a server's pool is left in this process. A drained
// pool has counted its last thread out before that thread has quite
// ended; the thread keeps the pool's name until it is gone.
inline bool NoPooledThreadLeft() {
    bool none = true;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            const std::string path = std::string("/proc/self/task/") + e->d_name + "/comm";
            char name[32] = {};
            if (FILE* f = std::fopen(path.c_str(), "r")) {
                if (std::fgets(name, sizeof name, f) == nullptr) name[0] = '\0';
                std::fclose(f);
            }
            if (std::strncmp(name, "zelconn", 7) == 0) none = false;
        }
        closedir(dir);
    }
    return none;
}
// The open descriptors of this process, leaving out the console file,
// which the message layer opens at its first line and keeps open.
inline int Descriptors() {
    const char* console = std::getenv("ZEL_CONSOLE");
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.' || std::atoi(e->d_name) == dirfd(dir)) continue;
            char target[4096];
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n > 0 && console) {
                target[n] = '\0';
                if (std::strcmp(target, console) == 0) continue;
            }
            ++count;
        }
        closedir(dir);
    }
    return count;
}

// Waits until `f` holds or 60 seconds pass. The bound is generous so that
// a loaded machine (sanitizers, two cores shared by parallel tests) does
// not fail a test that only waits for a process or thread to settle; a
// test that passes never waits for it.
template <typename F>
bool Eventually(F f) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f();
}

using zeltest::FreePort;

// Whether the server on `port` (IPv4 loopback) takes a connection and lets
// it go again: the probe sends nothing and ends its side, and the server's
// connection closes once it has read that end. A connect alone is no
// proof: the connection may wait in the listen queue, and the connection
// thread or process it gets would then appear after the caller has counted
// what the server runs.
inline bool Serves(std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool served = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (served) {
        shutdown(fd, SHUT_WR);
        pollfd p{fd, POLLIN, 0};
        char byte;
        served = poll(&p, 1, 10000) == 1 && recv(fd, &byte, 1, 0) <= 0;
    }
    close(fd);
    return served;
}

// A TCP/IP client record for the server on `port`, not yet connected.
inline KovServer* NewClient(std::uint16_t port) {
    auto* c = static_cast<KovServer*>(std::calloc(1, sizeof(KovServer)));
    c->conn.kind = kKovConnTcpIp;
    std::strcpy(c->conn.host, "127.0.0.1");
    c->conn.port = port;
    c->conn.flags1 = kKovCF1AllLevels;
    c->conn.flags2 = kKovCF2AllLevels;
    return c;
}

inline void FreeClient(KovServer* c) {
    KovXPORT_ClientClose(c);
    if (c->sec_id != nullptr) {
        ZelXDR_Free(ZelXDR_KovSecId, c->sec_id);
        std::free(c->sec_id);
    }
    std::free(c->system);
    std::free(c);
}

// What a fake logon grants: user number 7 with the list "= 7".
inline void GrantUser7(KovServer* s, const char* userid, KovUser* row) {
    std::snprintf(row->userid, sizeof row->userid, "%s", userid);
    std::snprintf(s->msg_info.user_id, sizeof s->msg_info.user_id, "%s", userid);
    s->sec_id = static_cast<KovSecId*>(std::calloc(1, sizeof(KovSecId)));
    s->sec_id->user = 7;
    s->sec_id->list = strdup("= 7");
}

// A fake logon that grants user 7, and a fake support request that
// answers the support bits 0x228.
inline KovCS FakeLogin(KovServer* s, const char* userid, const char*, KovUser* row, char**) {
    GrantUser7(s, userid, row);
    return 0;
}

inline KovCS FakeSupport(KovServer* s) {
    s->server_support = 0x228;
    return 0;
}

// A client of the server on `port`, logged on as ALICE.
inline KovServer* LoggedOnClient(std::uint16_t port) {
    KovServer* c = NewClient(port);
    KovUser user{};
    EXPECT_EQ(KovXPORT_ClientLogon(c, "ALICE", "pw", &user, nullptr), 0);
    return c;
}

// Names this process's server `id` (no stop asked for yet, idle clients
// kept ten minutes) and makes the context it accepts with, freed by the
// caller with KovSERVP_FreeContext: requests run in this process, the listener on
// `port` takes the current protocol, and a connection ends after one
// request. A test changes what it needs before the server starts.
inline KovServerContext* NewServerContext(const char* id, std::uint16_t port) {
    KovSERVP_ClearStop();
    KovSERVP_SetServerId(id);
    KovSERVP_SetIdleLimit(600);
    KovServerContext* context = KovSERVP_NewContext();
    context->own.conn.kind = kKovConnLocal;
    // Requests run as the owner, who is whoever runs the tests.
    context->own.conn.owner_uid = geteuid();
    context->own.conn.owner_gid = getegid();
    context->own.conn.listener.port = port;
    context->own.conn.listener_protocol = 2;
    context->own.conn.flags1 = kKovCF1EndAfterExchange | kKovCF1OwnRecord | kKovCF1EndAfterRequest;
    context->pcb.stale_index = 0;
    return context;
}

// A fixture whose server runs in thread mode in a thread of this test.
// Prepare() sets it up, a test or its SetUp() starts it, and Release()
// undoes what Prepare() did; the stop and the checks on what it leaves are
// the caller's to choose.
class ThreadServer : public ::testing::Test {
  protected:
    // Makes the server's context on a free port, installs the operation
    // table `ops_` (the caller fills it in before the server starts), and
    // notes this process's threads and descriptors.
    void Prepare(const char* id) {
        KovXPORT_SetServerOps(&ops_);
        port_ = FreePort();
        ASSERT_NE(port_, 0);
        context_ = NewServerContext(id, port_);
        context_->pcb.thread_mode = 1;
        ASSERT_TRUE(Eventually(NoPooledThreadLeft));
        threads_ = Threads();
        fds_ = Descriptors();
    }

    // Runs the accept loop in a thread; ready once a connection has been
    // served.
    void StartServer() {
        server_ = std::thread([this] { rc_ = KovSERVP_Srvr(context_); });
        ASSERT_TRUE(Eventually([this] { return Serves(port_); }));
    }

    // Stops the server as SIGTERM would and waits for its thread.
    void StopServer() {
        if (!server_.joinable()) return;
        KovSERVP_TermHandler(SIGTERM);
        server_.join();
    }

    // Stops the server, which must end with 0 and no connection left.
    void StopAndCheckServer() {
        StopServer();
        EXPECT_EQ(rc_, 0);
        EXPECT_EQ(KovSERVP_ActiveConnections(), 0);
    }

    // This process's threads and descriptors are back as Prepare() found
    // them.
    void ExpectNothingLeft() {
        EXPECT_TRUE(Eventually([&] { return Threads() == threads_; }))
            << Threads() << " " << threads_;
        EXPECT_TRUE(Eventually([&] { return Descriptors() == fds_; }))
            << Descriptors() << " " << fds_;
    }

    void Release() {
        KovXPORT_SetServerOps(nullptr);
        KovSERVP_FreeContext(context_);
        context_ = nullptr;
        KovSERVP_ClearStop();
        signal(SIGTERM, SIG_DFL);
    }

    KovServer* LoggedOn() { return LoggedOnClient(port_); }

    KovXportOps ops_{};
    KovServerContext* context_ = nullptr;
    std::uint16_t port_ = 0;
    std::thread server_;
    int rc_ = -1;
    int threads_ = 0;
    int fds_ = 0;
};

}  // namespace loopkit

#endif  // TESTS_SERVER_LOOP_TESTKIT_H_
