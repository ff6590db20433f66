// The real zelsockd serving clients over TCP/IP on loopback, through the
// project's client calls: a version request, 200 clients in thread and in
// process mode with the server's thread, descriptor and child counts back
// where they were afterwards, and SIGTERM while clients are still
// connecting. Every test runs under a watchdog and ends what it started.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_kit.h"
#include "wire/zelxport_client.h"

namespace zelsockd_serve_test {

namespace {

using namespace std::chrono_literals;
using namespace zele2e;

constexpr std::uint32_t kLevel = 8400;

KovServer* NewClient(int port) {
    auto* c = static_cast<KovServer*>(std::calloc(1, sizeof(KovServer)));
    c->conn.kind = kKovConnTcpIp;
    std::strcpy(c->conn.host, "127.0.0.1");
    c->conn.port = static_cast<std::uint16_t>(port);
    c->conn.flags1 = kKovCF1AllLevels;
    c->conn.flags2 = kKovCF2AllLevels;
    return c;
}

void FreeClient(KovServer* c) {
    KovXPORT_ClientClose(c);
    std::free(c->system);
    std::free(c);
}

// The server's answers to the support request: the support bits, or 8
// while the session requests are not built into the server.
bool SupportAnswered(int rc) {
    return rc == 0 || rc == 8;
}

// One client's few requests, all allowed before a logon. True when every
// one of them was answered by the server.
bool FewRequests(int port) {
    KovServer* c = NewClient(port);
    const int a = KovXPORT_ClientVersion(c, kLevel);
    const int b = a == 0 ? KovXPORT_ClientServerSupport(c) : -1;
    const int d = SupportAnswered(b) ? KovXPORT_ClientVersion(c, kLevel) : -1;
    if (std::getenv("E2E_DEBUG")) std::fprintf(stderr, "client: %d %d %d\n", a, b, d);
    FreeClient(c);
    return d == 0;
}

using Counts = zeltest::ProcessCounts;
using zeltest::CountsOf;
using zeltest::Show;

const char* const kThreadMode = "";
const char* const kProcessMode = "ZEL_USE_THREADS_FOR_REQUEST=0\n";

TEST(ZelsockdServe, VersionRequestIsAnswered) {
    Server s;
    Watchdog dog(s, 240s);
    ASSERT_TRUE(s.StartForeground());
    KovServer* c = NewClient(s.port);
    EXPECT_EQ(KovXPORT_ClientVersion(c, kLevel), 0);
    FreeClient(c);
    EXPECT_TRUE(s.Stop());
    EXPECT_FALSE(dog.fired);
}

TEST(ZelsockdServe, TwoHundredClientsAreServedAndNothingIsLeftBehind) {
#if defined(__SANITIZE_THREAD__)
    // That sanitizer's runtime starts a thread of its own part-way, so the
    // server's thread counts before and after do not compare.
    GTEST_SKIP() << "thread counts do not compare under the thread sanitizer";
#endif
    struct Case {
        const char* name;
        const char* settings;
    } cases[] = {{"thread mode", kThreadMode}, {"process mode", kProcessMode}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server s(c.settings);
        Watchdog dog(s, 240s);
        ASSERT_TRUE(s.StartForeground());
        const pid_t pid = s.child;
        // Settled once the start-up probe's connection is gone.
        Counts before{};
        ASSERT_TRUE(WaitFor([&] {
            before = CountsOf(pid);
            std::this_thread::sleep_for(100ms);
            return before.children == 0 && CountsOf(pid) == before;
        }));
        const std::string files_before = zeltest::OpenFiles(pid);

        std::atomic<int> served{0};
        std::atomic<int> next{0};
        std::vector<std::thread> runners;
        for (int r = 0; r < 8; ++r) {
            runners.emplace_back([&] {
                while (next.fetch_add(1) < 200) {
                    if (FewRequests(s.port)) ++served;
                }
            });
        }
        for (std::thread& t : runners) t.join();
        EXPECT_EQ(served.load(), 200);
        // Nothing more than before: the server may also have let go of what
        // it held then (a worker thread's idle end, the database connections
        // the pool closes at a fork), which depends on when "before" fell.
        EXPECT_TRUE(WaitFor([&] {
            const Counts now = CountsOf(pid);
            return now.threads <= before.threads && now.fds <= before.fds && now.children == 0;
        }))
            << Show(CountsOf(pid)) << " against " << Show(before) << "\nopen now: "
            << zeltest::OpenFiles(pid) << "\nopen before: " << files_before;

        EXPECT_TRUE(s.Stop());
        EXPECT_FALSE(dog.fired);
    }
}

TEST(ZelsockdServe, SigtermUnderLoadEndsEverythingCleanly) {
    struct Case {
        const char* name;
        const char* settings;
    } cases[] = {{"thread mode", kThreadMode}, {"process mode", kProcessMode}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server s(c.settings);
        Watchdog dog(s, 240s);
        ASSERT_TRUE(s.StartForeground());

        // Clients keep connecting until the test has seen the end.
        std::atomic<bool> stop{false};
        std::atomic<int> served{0};
        std::vector<std::thread> runners;
        struct Joiner {
            std::atomic<bool>& stop;
            std::vector<std::thread>& runners;
            ~Joiner() {
                stop = true;
                for (std::thread& t : runners) t.join();
            }
        } joiner{stop, runners};
        for (int r = 0; r < 8; ++r) {
            runners.emplace_back([&] {
                while (!stop.load()) {
                    if (FewRequests(s.port)) ++served;
                }
            });
        }
        ASSERT_TRUE(WaitFor([&] { return served.load() >= 20; }));

        const auto sent = std::chrono::steady_clock::now();
        const ::testing::AssertionResult stopped = s.Stop();
        const auto took = std::chrono::steady_clock::now() - sent;
        EXPECT_TRUE(stopped);
        // Without waiting for its clients: far below the half hour a
        // connection may wait for a client's acknowledgement.
        EXPECT_LT(took, 30s);
        // Checked while the clients still try to connect.
        EXPECT_TRUE(WaitFor([&] { return s.ProgramsRunning() == 0; }))
            << s.ProgramsRunning() << " still running";
        EXPECT_FALSE(Listening(s.port));

        EXPECT_FALSE(std::filesystem::exists(s.pid_file));
        EXPECT_EQ(s.LoadLockSets(), 0);
        EXPECT_FALSE(dog.fired);
    }
}

}  // namespace
}  // namespace zelsockd_serve_test
