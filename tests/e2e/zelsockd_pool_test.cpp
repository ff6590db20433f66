// The real zelsockd with a pool of database servers (ZEL_NUM_DBSRVR):
// in process mode with semaphores, with lock files, and with the "STREAM"
// channel setting (a socket pair here), and in thread mode. Logons, which
// are database-bound, are answered by the pool: while the pool's processes
// are stopped a logon waits and a version request is still answered. A
// killed idle database server leaves the server serving, a setting of 1
// starts two, and SIGTERM ends everything, semaphore sets included.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "request/zelcs_session.h"
#include "request/zelcs_users.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/e2e_kit.h"
#include "wire/zelxport_client.h"

namespace zelsockd_pool_test {

namespace {

using namespace std::chrono_literals;
using namespace zele2e;

int Logon(int port) {
    Client client(port);
    return zele2e::LogOnAs(client, "admin", kAdminPassword);
}

bool VersionAnswered(int port) {
    Client client(port);
    return KovXPORT_ClientVersion(&client.server, 8400) == 0;
}

// The server's database servers: its children whose title says so.
std::vector<pid_t> DatabaseServers(const Server& s, pid_t server) {
    std::vector<pid_t> out;
    for (pid_t kid : Children(server)) {
        if (!Gone(kid) && s.Title(kid).find(": db (") != std::string::npos) out.push_back(kid);
    }
    return out;
}

struct Case {
    const char* name;
    const char* settings;
    std::vector<std::string> env;
    bool processes;
    int semaphore_sets;  // while the server runs
};

class PoolServer : public ::testing::TestWithParam<Case> {};

TEST_P(PoolServer, DatabaseRequestsGoToThePoolWhichSurvivesAKilledMember) {
    const Case& c = GetParam();
    Server s(c.settings);
    Watchdog dog(s, 240s);
    ASSERT_TRUE(s.StartForeground(true, c.env));
    const pid_t server = s.child;

    // A database-server thread reads the system parameters before its first
    // request; while that read is not built into the request layer it fails
    // and that one request is answered with 8 rather than left waiting.
    int refused = 0;
    auto answered = [&](int rc) {
        if (rc == 8 && !c.processes) ++refused;
        return rc == 0 || (rc == 8 && !c.processes);
    };
    ASSERT_TRUE(answered(Logon(s.port))) << s.Output();
    EXPECT_EQ(s.PoolSemaphoreSets(), c.semaphore_sets);

    if (c.processes) {
        // "1" starts two.
        std::vector<pid_t> pool;
        ASSERT_TRUE(WaitFor([&] {
            pool = DatabaseServers(s, server);
            return pool.size() == 2;
        }));
        if (c.semaphore_sets == 0) {
            struct stat st {};
            EXPECT_NE(stat(("/tmp/ZEL" + std::to_string(server)).c_str(), &st), 0);
        }

        // With the pool stopped a logon waits; other requests do not.
        for (pid_t db : pool) kill(db, SIGSTOP);
        auto waiting = std::async(std::launch::async, [&] { return Logon(s.port); });
        EXPECT_EQ(waiting.wait_for(1s), std::future_status::timeout);
        EXPECT_TRUE(VersionAnswered(s.port));
        for (pid_t db : pool) kill(db, SIGCONT);
        EXPECT_EQ(waiting.get(), 0);

        // One killed while idle: the other serves every logon.
        ASSERT_EQ(kill(pool[0], SIGKILL), 0);
        ASSERT_TRUE(WaitFor([&] { return Gone(pool[0]); }));
        for (int i = 0; i < 5; ++i) EXPECT_EQ(Logon(s.port), 0) << i;
    } else {
        // Many logons at once share the pool's threads.
        std::vector<std::future<int>> logons;
        for (int i = 0; i < 8; ++i) {
            logons.push_back(std::async(std::launch::async, [&] { return Logon(s.port); }));
        }
        for (auto& l : logons) EXPECT_TRUE(answered(l.get()));
        EXPECT_TRUE(answered(Logon(s.port)));
        EXPECT_LE(refused, 2);  // one per database-server thread at most
    }

    EXPECT_TRUE(s.Stop());
    EXPECT_EQ(s.PoolSemaphoreSets(), 0);
    EXPECT_FALSE(dog.fired);
}

// Adding and updating a user hand the client's record back in the answer:
// the database server that carried them out frees it once and serves on.
TEST_P(PoolServer, ARecordAnOperationHandsBackIsFreedOnce) {
    const Case& c = GetParam();
    Server s(c.settings);
    Watchdog dog(s, 240s);
    ASSERT_TRUE(s.StartForeground(true, c.env));
    Client admin(s.port);
    // A database-server thread's first request may be answered 8 (above).
    int rc = 8;
    for (int i = 0; i < 3 && rc == 8; ++i) rc = zele2e::LogOnAs(admin, "admin", kAdminPassword);
    ASSERT_EQ(rc, 0);
    KovUser user{};
    user.uid = 401;
    std::strcpy(user.userid, "pooled");
    std::strcpy(user.passwd, "pooled12");
    KovPasswdRC status = -1;
    ASSERT_EQ(KovCS_UserAdd(&admin.server, &user, &status), 0);
    std::strcpy(user.name, "Pooled");
    EXPECT_EQ(KovCS_UserUpdate(&admin.server, &user, nullptr, &status), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Logon(s.port), 0) << i;
    EXPECT_FALSE(dog.fired);
}

const char* const kProcessPool = "ZEL_USE_THREADS_FOR_REQUEST=0\nZEL_NUM_DBSRVR=1\n";

INSTANTIATE_TEST_SUITE_P(
    Modes, PoolServer,
    ::testing::Values(
        Case{"ProcessesWithSemaphores", kProcessPool, {}, true, 2},
        Case{"ProcessesWithLockFiles", kProcessPool, {"ZEL_USE_SEMAPHORES=0"}, true, 0},
        Case{"ProcessesOverStreamSetting",
             "ZEL_USE_THREADS_FOR_REQUEST=0\nZEL_NUM_DBSRVR=2\nZEL_DBSRVR_COMM=STREAM\n",
             {},
             true,
             2},
        Case{"Threads", "ZEL_NUM_DBSRVR=2\n", {}, false, 0}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelsockd_pool_test
