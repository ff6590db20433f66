// SIGTERM against the real zelsockd while its clients sit in waits, in
// thread mode, process mode and with pools of database servers in either
// mode: logged-on clients that stall half-way through an upload (the
// connection or database server waits for the next piece, a connection
// of a pool for the database server's acknowledgement) and clients that
// connected and send nothing. The server ends within a few seconds, and
// nothing of it is left: no process, no semaphore set, no pid file.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "request/zelcs_session.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/e2e_kit.h"
#include "wire/zelxport_client.h"

namespace zelsockd_stop_test {

namespace {

using namespace std::chrono_literals;
using namespace zele2e;

class Stop : public SetupTest {};

TEST_P(Stop, SigtermEndsEveryWaitWithinSeconds) {
    Start();
    Server& s = *server_;

    // Clients that stall until the test lets them go (or gives up on them).
    std::atomic<bool> release{false};
    std::atomic<int> stalled{0};
    auto hold = [&] {
        ++stalled;
        for (int i = 0; i < 600 && !release.load(); ++i) std::this_thread::sleep_for(100ms);
    };
    std::vector<std::future<int>> uploads;
    for (int i = 0; i < 4; ++i) {
        uploads.push_back(std::async(std::launch::async, [&, port = s.port] {
            Client c(port);
            if (LogOn(c) != 0) return -1;
            Feed feed;
            feed.before_piece = hold;
            return Upload(c, 54, feed);
        }));
    }
    std::vector<int> silent;
    for (int i = 0; i < 4; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(s.port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        silent.push_back(fd);
    }
    struct Release {
        std::atomic<bool>& release;
        std::vector<int>& silent;
        ~Release() {
            release = true;
            for (int fd : silent) close(fd);
        }
    } release_at_end{release, silent};
    ASSERT_TRUE(WaitFor([&] { return stalled.load() == 4; }));
    std::this_thread::sleep_for(500ms);  // the server waits for the next pieces

    const auto sent = std::chrono::steady_clock::now();
    const ::testing::AssertionResult stopped = s.Stop();
    EXPECT_TRUE(WaitFor([&] { return s.ProgramsRunning() == 0; }))
        << s.ProgramsRunning() << " still running";
    const auto took = std::chrono::steady_clock::now() - sent;
    EXPECT_TRUE(stopped);
    // A few seconds on a quiet machine; the bound leaves a loaded one
    // room and still catches a close that waits its ten seconds for the
    // client.
    EXPECT_LT(took, 9s);
    EXPECT_FALSE(std::filesystem::exists(s.pid_file));
    EXPECT_EQ(s.PoolSemaphoreSets(), 0);
    EXPECT_EQ(s.LoadLockSets(), 0);

    // The stalled clients learn that the server went.
    release = true;
    for (auto& u : uploads) {
        ASSERT_EQ(u.wait_for(30s), std::future_status::ready);
        EXPECT_NE(u.get(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Stop, FourModes(), SetupName);

}  // namespace
}  // namespace zelsockd_stop_test
