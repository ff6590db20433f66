// Shared by the tests that run the accept loop in process mode: a server
// process forked from the (single-threaded) test, as the start-up leaves
// it (SIGCHLD and SIGPIPE ignored, the identity secret made before the
// database servers), with connections that serve many requests; a fake
// database that opens nothing, and a way to cut this process's client
// sockets. What /proc tells of a process comes from the shared test
// helpers.
#ifndef TESTS_SERVER_PROC_TESTKIT_H_
#define TESTS_SERVER_PROC_TESTKIT_H_

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/zelcs_core.h"
#include "server/zelsrvr_loop.h"
#include "server/zelsrvr_pool.h"
#include "server/zelsrvr_session.h"
#include "server/zelsrvr_token.h"
#include "tests/platform/testutil.h"
#include "tests/server/loop_testkit.h"

namespace prockit {

using zeltest::Children;
using zeltest::Gone;
using zeltest::ReadFile;

// Shuts down every socket of this process connected to `port`.
inline void CutClients(std::uint16_t port) {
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

// "The database": nothing to open or close.
inline int DbOk(KovServer*) {
    return 0;
}
inline int DbTermOk(KovServer*, int) {
    return 0;
}
inline void DbCancel(KovServer*, int) {}
inline void UseFakeDatabase() {
    static const KovCSSubsystems subsystems = [] {
        KovCSSubsystems t{};
        t.db_startup = DbOk;
        t.db_shutdown = DbOk;
        t.db_init = DbOk;
        t.db_term = DbTermOk;
        t.db_cancel = DbCancel;
        return t;
    }();
    KovCS_SetSubsystems(&subsystems);
}

// A process-mode server of this test.
struct Server {
    KovServerContext* context = nullptr;
    std::uint16_t port = 0;
    pid_t pid = 0;
    // Semaphore keys are this, the test's process number and the set's
    // number: a test file of its own keeps clear of the others' sets.
    std::uint32_t key_prefix = 0x5B000000;

    void Prepare(const char* id) {
        port = loopkit::FreePort();
        context = loopkit::NewServerContext(id, port);
        // A connection serves many requests.
        context->own.conn.flags1 &= ~kKovCF1EndAfterRequest;
        context->pcb.thread_mode = 0;
        context->pcb.channel_kind = kKovChannelSocketPair;
    }

    // Forks the server with `pool` database servers; with `no_worker` set
    // long requests run in their connection; with `semaphores` cleared the
    // pool's locks are files instead of semaphores.
    void Start(int pool, int no_worker = 0, int semaphores = 1) {
        context->pcb.num_db_servers = pool;
        context->pcb.no_worker = no_worker;
        // Keys of this test's own: nobody else's sets are touched.
        KovSERVP_SetPoolLocks(semaphores != 0,
                              static_cast<key_t>(key_prefix | (getpid() & 0xFFFF) << 4 | 2),
                              static_cast<key_t>(key_prefix | (getpid() & 0xFFFF) << 4 | 3));
        ASSERT_EQ(loopkit::Threads(), 1);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Gone with the test, should the test die first.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            signal(SIGCHLD, SIG_IGN);
            int rc = KovSERVP_SessionsInit();
            if (rc == 0) rc = KovSERVP_TokenInit(0);
            if (rc == 0) rc = KovSERVP_SubSrvrInit(context, KovSERVP_WaitForRequest);
            if (rc == 0) rc = KovSERVP_Srvr(context);
            KovSERVP_SubSrvrTerm(context);
            _exit(rc);
        }
        ASSERT_TRUE(loopkit::Eventually([this] { return loopkit::Serves(port); }));
        // Settled: the probes' connection processes are gone.
        ASSERT_TRUE(loopkit::Eventually(
            [&] { return Children(pid).size() == static_cast<std::size_t>(pool); }));
    }

    // Stops the server with SIGTERM: its exit status, -1 when it did not
    // end.
    int Stop() {
        kill(pid, SIGTERM);
        int status = -1;
        if (!loopkit::Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
            return -1;
        }
        pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Whatever is still there after a failed test.
    void Kill() {
        if (pid > 0) {
            for (pid_t child : Children(pid)) {
                for (pid_t grandchild : Children(child)) kill(grandchild, SIGKILL);
                kill(child, SIGKILL);
            }
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = 0;
        }
        KovSERVP_FreeContext(context);
        context = nullptr;
        KovSERVP_ClearStop();
        signal(SIGTERM, SIG_DFL);
    }
};

}  // namespace prockit

#endif  // TESTS_SERVER_PROC_TESTKIT_H_
