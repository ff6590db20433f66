// Password guessing against the real zelsockd in thread mode and in process
// mode: 128 guessers side by side, from ever new addresses or from one, and
// one guesser that comes from a new address each time, all at one user id,
// get only a few guesses carried out; the user itself, at the address it
// logged on from before, still logs on at once. The turns are set so far
// apart (an hour) and the wait for one so short (none) that every guess past
// the free ones and the first turn is refused unheard, however fast or slow
// the machine runs: the tests count the guesses carried out (each writes
// "Failed login"), never time them. A relay in the test gives each
// connection the client address the test chooses.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/client_kit.h"
#include "tests/e2e/db_kit.h"
#include "tests/e2e/e2e_kit.h"

namespace zellogon_guard_test {

namespace {

using namespace std::chrono_literals;
using namespace zele2e;

// Relays each connection made to its own port to the server's, from the
// loopback address 127.0.<n / 256>.<n % 256> that `source` gives for it.
class Relay {
  public:
    Relay(int server_port, std::function<int()> source)
        : server_port_(server_port), source_(std::move(source)) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listener_, 256) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            ADD_FAILURE() << "no relay";
            return;
        }
        port = ntohs(a.sin_port);
        accepting_ = std::thread([this] { Accept(); });
    }
    ~Relay() {
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        if (accepting_.joinable()) accepting_.join();
        std::lock_guard<std::mutex> hold(lock_);
        for (std::thread& t : pumps_) t.join();
    }
    int port = 0;

  private:
    void Accept() {
        for (;;) {
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            const int n = source_();
            const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(0x7f000000u | static_cast<std::uint32_t>(n));
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<std::uint16_t>(server_port_));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(server, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
                connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
                close(server);
                close(client);
                continue;
            }
            std::lock_guard<std::mutex> hold(lock_);
            pumps_.emplace_back([client, server] { Pump(client, server); });
        }
    }
    // Copies each way until either side ends, then ends both.
    static void Pump(int a, int b) {
        char buffer[16384];
        pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        bool open = true;
        while (open && poll(p, 2, -1) > 0) {
            for (int i = 0; i < 2 && open; ++i) {
                if (p[i].revents == 0) continue;
                const ssize_t n = recv(p[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0 || send(p[1 - i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
                    open = false;
            }
        }
        close(a);
        close(b);
    }

    int server_port_;
    std::function<int()> source_;
    int listener_ = -1;
    std::thread accepting_;
    std::mutex lock_;
    std::vector<std::thread> pumps_;
};

// A logon of `userid` on a connection of its own to `port`: its result.
KovCS LogOnAs(int port, const char* userid, const char* password) {
    Client c(port);
    return zele2e::LogOnAs(c, userid, password);
}

class Guessing : public SetupTest {
  protected:
    void SetUp() override {
        SetupTest::SetUp();
        // Three free failures, then one turn an hour, and no wait for one;
        // room for every guesser's connection whatever the descriptor
        // limit.
        server_->AddSettings(
            "ZEL_LOGON_FREE_FAILURES=3\nZEL_LOGON_DELAY_STEP_MS=3600000\n"
            "ZEL_LOGON_DELAY_MAX_MS=3600000\nZEL_LOGON_WAIT_MAX_MS=0\n"
            "ZEL_MAX_CONNECTIONS=1000\nZEL_MAX_CONNECTIONS_PER_ADDRESS=1000\n"
            // The relay's addresses are not looked up by name.
            "ZELSOCK_RESOLVE_CLIENT_NAME=0\n");
        ChangeCatalog(*server_, [](KovServer* s) {
            KovUser clerk = MakeUser(30, "clerk", "pw30");
            int rc = KovDB_UserAdd(s, &clerk);
            if (rc == 0) rc = LogEveryClass(s);
            return rc;
        });
        ASSERT_TRUE(server_->StartWithConsole());
        // The clerk has logged on from its own place (127.0.0.1) before.
        ASSERT_EQ(LogOnAs(server_->port, "clerk", "pw30"), 0);
    }
    // The guesses the server carried out and refused for their password.
    int GuessesCarriedOut() const {
        const std::string logged = Logged(*server_);
        int n = 0;
        for (std::size_t at = logged.find("Failed login:"); at != std::string::npos;
             at = logged.find("Failed login:", at + 1)) {
            const std::size_t end = logged.find('\n', at);
            if (logged.substr(at, end - at).find("wait their turn") == std::string::npos) ++n;
        }
        return n;
    }
    // `count` wrong guesses at the clerk's password side by side, each on
    // a connection of its own through `relay`; each must be refused.
    void SideBySide(const Relay& relay, int count) {
        std::mutex lock;
        std::condition_variable go;
        bool started = false;
        std::atomic<int> refused{0};
        std::vector<std::thread> guessers;
        for (int i = 0; i < count; ++i) {
            guessers.emplace_back([&, i] {
                {
                    std::unique_lock<std::mutex> hold(lock);
                    go.wait(hold, [&] { return started; });
                }
                const std::string guess = "guess" + std::to_string(i);
                if (LogOnAs(relay.port, "clerk", guess.c_str()) == kKovCSNotAuthorised) ++refused;
            });
        }
        {
            std::lock_guard<std::mutex> hold(lock);
            started = true;
        }
        go.notify_all();
        for (std::thread& t : guessers) t.join();
        EXPECT_EQ(refused.load(), count);
    }
};

// Each test is a suite, and so a CTest test, of its own: 128 connections
// at once take their time in a sanitizer build on a loaded machine.
class SideBySideFromEverNewAddresses : public Guessing {};
class SideBySideFromOneAddress : public Guessing {};
class FromANewAddressEachTime : public Guessing {};

TEST_P(SideBySideFromEverNewAddresses, GuessersGetAFewGuesses) {
    std::atomic<int> next{256};
    const Relay relay(server_->port, [&] { return next++; });
    SideBySide(relay, 128);
    // The three free ones and the first turn, at most.
    const int carried_out = GuessesCarriedOut();
    EXPECT_GE(carried_out, 1);
    EXPECT_LE(carried_out, 4);
    // The count it names is the failures and the guesses under way when
    // that turn began: three, or more when guesses ended while it began.
    const std::string logged = Logged(*server_);
    EXPECT_TRUE(std::regex_search(
        logged,
        std::regex(R"(\(user id >clerk<: ([3-9]|[1-9][0-9]+) failed logons; its logons now wait)")))
        << carried_out << " carried out\n"
        << logged;
    // The clerk at its own place is not held up.
    EXPECT_EQ(LogOnAs(server_->port, "clerk", "pw30"), 0);
}

TEST_P(SideBySideFromOneAddress, GuessersGetAFewGuesses) {
    const Relay relay(server_->port, [] { return 2 * 256 + 1; });
    SideBySide(relay, 128);
    const int carried_out = GuessesCarriedOut();
    EXPECT_GE(carried_out, 1);
    EXPECT_LE(carried_out, 4);
    EXPECT_EQ(LogOnAs(server_->port, "clerk", "pw30"), 0);
}

TEST_P(FromANewAddressEachTime, AGuesserGetsAFewGuesses) {
    std::atomic<int> next{3 * 256};
    const Relay relay(server_->port, [&] { return next++; });
    for (int i = 0; i < 40; ++i) {
        const std::string guess = "guess" + std::to_string(i);
        EXPECT_EQ(LogOnAs(relay.port, "clerk", guess.c_str()), kKovCSNotAuthorised) << i;
    }
    const int carried_out = GuessesCarriedOut();
    EXPECT_GE(carried_out, 3);
    EXPECT_LE(carried_out, 4);
    EXPECT_EQ(LogOnAs(server_->port, "clerk", "pw30"), 0);
    // The right password from a new address waits its turn as any other.
    EXPECT_EQ(LogOnAs(relay.port, "clerk", "pw30"), kKovCSNotAuthorised);
}

const auto kModes =
    ::testing::Values(Setup{"Threads", ""}, Setup{"Processes", "ZEL_USE_THREADS_FOR_REQUEST=0\n"});
INSTANTIATE_TEST_SUITE_P(Modes, SideBySideFromEverNewAddresses, kModes, SetupName);
INSTANTIATE_TEST_SUITE_P(Modes, SideBySideFromOneAddress, kModes, SetupName);
INSTANTIATE_TEST_SUITE_P(Modes, FromANewAddressEachTime, kModes, SetupName);

}  // namespace
}  // namespace zellogon_guard_test
