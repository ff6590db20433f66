// Clients that hold connections without finishing a request, against the
// real zelsockd in thread mode and in process mode: a client that sends
// half a request and then nothing, or the rest a byte now and then, is cut
// off once the deadline of a request before logon has passed; a thousand
// such connections are refused at once past the caps on connections (from
// one address and in all) or cut off at the deadline, and a client that
// comes after them logs on. Deadlines are set short through their setting
// and the tests wait for the server's close; nothing races a sleep.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/client_kit.h"
#include "tests/e2e/db_kit.h"
#include "tests/e2e/e2e_kit.h"

namespace zelstall_test {

namespace {

using namespace std::chrono_literals;
using namespace zele2e;

// A connection to `port` from the loopback address 127.0.0.<last> (or
// 127.0.<last / 250>.<last % 250 + 2> for larger numbers), which sends the
// start of a request and nothing more: the header of a fragment that
// announces 64 KiB. The socket, or -1.
int Stall(int port, int from) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(0x7f000000u | static_cast<std::uint32_t>(from / 250) << 8 |
                                   static_cast<std::uint32_t>(from % 250 + 2));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const unsigned char start[8] = {0, 0, 0, 1, 0, 1, 0, 0};
    if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
        send(fd, start, sizeof start, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof start)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether the server has closed `fd`: its end of stream (or a reset) has
// come.
bool Closed(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char byte;
    const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// How many of `fds` the server has closed.
int ClosedCount(const std::vector<int>& fds) {
    int n = 0;
    for (int fd : fds) n += Closed(fd) ? 1 : 0;
    return n;
}

// Room for a thousand sockets and more in this process.
bool EnoughDescriptors() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur < 4096 && limit.rlim_max > limit.rlim_cur) {
        limit.rlim_cur = limit.rlim_max < 4096 ? limit.rlim_max : 4096;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur >= 1200;
}

class Stalls : public SetupTest {
  protected:
    void Start(const std::string& settings) {
        // The clients' addresses are not looked up: a name server that
        // knows nothing of 127.0.x.y would make every accept wait for it.
        server_->AddSettings("ZELSOCK_RESOLVE_CLIENT_NAME=0\n" + settings);
        ChangeCatalog(*server_, [](KovServer* s) { return LogEveryClass(s); });
        ASSERT_TRUE(server_->StartWithConsole());
    }
    void TearDown() override {
        for (int fd : fds_) close(fd);
        SetupTest::TearDown();
    }
    // Whether the server serves each connection in a process of its own.
    static bool Processes() {
        return std::string(GetParam().settings).find("ZEL_USE_THREADS_FOR_REQUEST=0") !=
               std::string::npos;
    }
    // Whether a client that comes now logs on, tried until it does (the
    // server may still be giving back the places of connections that just
    // ended).
    bool ANewClientLogsOn() {
        return WaitFor([&] {
            Client c(server_->port);
            return LogOn(c) == 0;
        });
    }

    std::vector<int> fds_;
};

// Each test is a suite, and so a CTest test, of its own: a thousand
// connections take their time in a sanitizer build on a loaded machine.
class SlowSender : public Stalls {};
class ConnectionCaps : public Stalls {};
class StalledThousand : public Stalls {};

TEST_P(SlowSender, IsCutOffAtTheDeadline) {
    Start("ZEL_REQUEST_DEADLINE_PRELOGON=1\n");
    const int fd = Stall(server_->port, 0);
    ASSERT_GE(fd, 0);
    fds_.push_back(fd);
    // The 64 KiB the header announced, a byte each tenth of a second,
    // until the server closes the connection: far sooner than they end.
    int sent = 0;
    bool closed = false;
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (!closed && sent < 65536 && std::chrono::steady_clock::now() < give_up) {
        const char byte = 'x';
        if (send(fd, &byte, 1, MSG_NOSIGNAL) != 1) {
            closed = true;
            break;
        }
        ++sent;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) closed = Closed(fd);
    }
    EXPECT_TRUE(closed) << sent << " bytes sent";
    EXPECT_LT(sent, 65536);
    EXPECT_TRUE(ANewClientLogsOn());
}

TEST_P(ConnectionCaps, AThousandStalledConnectionsAreRefusedPastThem) {
    ASSERT_TRUE(EnoughDescriptors());
    // Each address may hold 15 connections, all of them 200; none is cut
    // off by the deadline during the test.
    Start(
        "ZEL_REQUEST_DEADLINE_PRELOGON=3600\nZEL_MAX_CONNECTIONS_PER_ADDRESS=15\n"
        "ZEL_MAX_CONNECTIONS=200\n");
    // Ten addresses a hundred times each: 15 of each are held, the rest
    // closed at once.
    for (int i = 0; i < 1000; ++i) {
        const int fd = Stall(server_->port, i % 10);
        ASSERT_GE(fd, 0) << i;
        fds_.push_back(fd);
    }
    EXPECT_TRUE(WaitFor([&] { return ClosedCount(fds_) >= 850; }, 180s)) << ClosedCount(fds_);
    EXPECT_EQ(ClosedCount(fds_), 850);
    // Sixty more addresses once each: 50 fill the server, 10 find it full.
    for (int i = 0; i < 60; ++i) {
        const int fd = Stall(server_->port, 10 + i);
        ASSERT_GE(fd, 0) << i;
        fds_.push_back(fd);
    }
    EXPECT_TRUE(WaitFor([&] { return ClosedCount(fds_) >= 860; })) << ClosedCount(fds_);
    EXPECT_EQ(ClosedCount(fds_), 860);
    // Meanwhile no one else gets in, and the refusals are logged.
    {
        Client c(server_->port);
        EXPECT_NE(LogOn(c), 0);
    }
    const std::string console = Logged(*server_);
    EXPECT_NE(console.find("Connection limit of 15 connections from one address ("),
              std::string::npos)
        << console;
    // Once they go, a client logs on.
    for (int fd : fds_) close(fd);
    fds_.clear();
    EXPECT_TRUE(ANewClientLogsOn());
}

TEST_P(StalledThousand, AreCutOffAtTheDeadline) {
    ASSERT_TRUE(EnoughDescriptors());
    // From a thousand addresses, each within its own cap; a process-mode
    // server holds 100 of them at once (a process each), a thread-mode one
    // all of them.
    Start(std::string("ZEL_REQUEST_DEADLINE_PRELOGON=1\n") +
          (Processes() ? "ZEL_MAX_CONNECTIONS=100\n" : ""));
    for (int i = 0; i < 1000; ++i) {
        const int fd = Stall(server_->port, 100 + i);
        ASSERT_GE(fd, 0) << i;
        fds_.push_back(fd);
    }
    // A loaded machine takes its time over a thousand accepts (and forks).
    EXPECT_TRUE(WaitFor([&] { return ClosedCount(fds_) == 1000; }, 180s)) << ClosedCount(fds_);
    EXPECT_TRUE(ANewClientLogsOn());
}

const auto kModes =
    ::testing::Values(Setup{"Threads", ""}, Setup{"Processes", "ZEL_USE_THREADS_FOR_REQUEST=0\n"});
INSTANTIATE_TEST_SUITE_P(Modes, SlowSender, kModes, SetupName);
INSTANTIATE_TEST_SUITE_P(Modes, ConnectionCaps, kModes, SetupName);
INSTANTIATE_TEST_SUITE_P(Modes, StalledThousand, kModes, SetupName);

}  // namespace
}  // namespace zelstall_test
