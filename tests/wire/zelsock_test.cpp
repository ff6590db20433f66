// Built-in TCP/IP transport tests over loopback: listeners on IPv4 and IPv6,
// connects with the address memo, exact and short transfers, transfers that
// fill the socket buffer on blocking and non-blocking sockets, cancel of an
// idle wait and of a wait half-way through, the disconnect modes, descriptor
// adoption, client names, the settings, the error log, and accepts by
// several threads on a handle's shared listeners. Every listener
// uses a port claimed for this process, so tests can run side by side.
#include "wire/zelsock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../platform/testutil.h"
#include "../platform/testport.h"

namespace zelsock_test {

namespace {

using Clock = std::chrono::steady_clock;

using zeltest::FreePort;

bool HaveIpv6Loopback() {
    addrinfo hints{};
    hints.ai_flags = AI_ADDRCONFIG;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_INET6;
    addrinfo* list = nullptr;
    if (getaddrinfo("::1", "1", &hints, &list) != 0) return false;
    freeaddrinfo(list);
    return true;
}

KovConnectInfo ClientBlock(const char* host, uint16_t port) {
    KovConnectInfo info{};
    info.kind = kKovConnTcpIp;
    std::snprintf(info.host, sizeof info.host, "%s", host);
    info.port = port;
    return info;
}

// A listening server on a fresh port, with the error log in a scratch
// directory of its own.
class SockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = zeltest::MakeScratchDir("zelsock");
        zeltest::PutEnv("ZEL_TMP", dir_.c_str());
        for (const char* name :
             {"ZELSOCK", "ZELSOCK_RECV_CLNT_SHUTDOWN", "ZELSOCK_TCP_NODELAY", "ZELSOCK_NO_LINGER",
              "ZELSOCK_LINGER_VAL", "ZELSOCK_NO_BLOCK_CLNT"}) {
            zeltest::PutEnv(name, nullptr);
        }
        port_ = FreePort();
        ASSERT_NE(port_, 0);
        KovConnectInfo server{};
        server.kind = kKovConnLocal;
        server.listener.port = port_;
        ASSERT_EQ(KovCOM_ServerInit(&server_, &server), 0);
    }
    void TearDown() override {
        if (server_ != nullptr) {
            KovCOM_ServerDisconnect(server_, kKovCOMCloseListeners);
            KovCOM_ServerTerm(server_);
        }
    }

    // Connects a client to `host` and accepts it; the server's accepted
    // socket is held in server_.
    void* Connect(KovConnectInfo* info, char* client_name = nullptr) {
        void* client = nullptr;
        EXPECT_EQ(KovCOM_ClientConnect(&client, info, nullptr), 0);
        if (client == nullptr) return nullptr;
        EXPECT_EQ(KovCOM_ServerConnect(server_, client_name), 0);
        return client;
    }

    // A second server handle on a port of its own, its listeners shared out
    // into `fds`; the port, or 0 when the handle could not be made.
    int ListenShared(void** shared, int (&fds)[kKovCOMMaxListeners], int* count) {
        KovConnectInfo server{};
        server.kind = kKovConnLocal;
        server.listener.port = FreePort();
        if (KovCOM_ServerInit(shared, &server) != 0) return 0;
        *count = KovCOMP_ShareListeners(*shared, fds, kKovCOMMaxListeners);
        return *count >= 1 ? server.listener.port : 0;
    }

    int AcceptedFd() {
        int fd = -1;
        KovCOM_Info(&server_, &fd, nullptr, 1);
        return fd;
    }

    std::string dir_;
    uint16_t port_ = 0;
    void* server_ = nullptr;
};

TEST(SockPort, PortZeroMeansTheDefaultPort) {
    const struct {
        uint16_t port;
        const char* text;
    } cases[] = {{0, "1445"}, {1445, "1445"}, {1, "1"}, {65535, "65535"}};
    for (const auto& c : cases) {
        char text[8];
        KovCOMP_PortText(c.port, text);
        EXPECT_STREQ(text, c.text);
    }
}

TEST(SockEntries, VersionInitTermAndTable) {
    EXPECT_EQ(KovCOM_Version(), 7);
    EXPECT_EQ(KovCOM_Init(), 6);
    EXPECT_EQ(KovCOM_Term(), 6);
    KovCOMFuncs t;
    std::memset(&t, 0x11, sizeof t);
    EXPECT_EQ(KovCOM_GetFuncs(&t), 0);
    EXPECT_EQ(t.library, nullptr);
    EXPECT_EQ(t.Recv, &KovCOM_Recv);
    EXPECT_EQ(t.Options, &KovCOM_Options);
}

TEST_F(SockTest, ListenerAcceptsOverIpv4AndIpv6AndMovesBytesBothWays) {
    std::vector<const char*> hosts = {"127.0.0.1"};
    if (HaveIpv6Loopback()) hosts.push_back("::1");
    for (const char* host : hosts) {
        SCOPED_TRACE(host);
        KovConnectInfo info = ClientBlock(host, port_);
        char name[kKovCOMClientNameMax + 1] = "x";
        void* client = Connect(&info, name);
        ASSERT_NE(client, nullptr);
        // The memo now names the family and the cached address is numeric.
        EXPECT_EQ(info.listener.rest[kKovCOMAddrMemoAt], std::strchr(host, ':') ? 6 : 4);
        EXPECT_STREQ(reinterpret_cast<char*>(info.listener.rest), host);
        // A peer whose address has no name gets an empty name.
        if (name[0] != '\0' || std::strchr(host, ':') == nullptr) {
            EXPECT_NE(std::string(name).find(host), std::string::npos) << name;
        }

        EXPECT_EQ(KovCOM_Send(client, "hello", 5), 5);
        char buf[8] = {};
        EXPECT_EQ(KovCOM_Recv(server_, buf, 5), 5);
        EXPECT_STREQ(buf, "hello");
        EXPECT_EQ(KovCOM_Send(server_, "back", 4), 4);
        EXPECT_EQ(KovCOM_Recv(client, buf, 4), 4);
        EXPECT_EQ(std::string(buf, 4), "back");

        // The server closes first, so the client's drain ends at once.
        EXPECT_EQ(KovCOM_ServerDisconnect(server_, kKovCOMCloseHard), 0);
        EXPECT_EQ(KovCOM_ClientDisconnect(client), 0);
    }
}

TEST_F(SockTest, MemoReusesTheCachedAddressAndAFailedConnectClearsIt) {
    KovConnectInfo info = ClientBlock("localhost", port_);
    void* client = Connect(&info);
    ASSERT_NE(client, nullptr);
    const uint8_t memo = info.listener.rest[kKovCOMAddrMemoAt];
    EXPECT_TRUE(memo == 4 || memo == 6);
    KovCOM_ServerDisconnect(server_, kKovCOMCloseHard);
    KovCOM_ClientDisconnect(client);

    // The host name no longer resolves, but the cached address still serves.
    std::snprintf(info.host, sizeof info.host, "%s", "no-such-host.invalid");
    client = Connect(&info);
    ASSERT_NE(client, nullptr);
    KovCOM_ServerDisconnect(server_, kKovCOMCloseHard);
    KovCOM_ClientDisconnect(client);

    // Nobody listens any more: the connect fails and forgets the address.
    KovCOM_ServerDisconnect(server_, kKovCOMCloseListeners);
    KovCOM_ServerTerm(server_);
    server_ = nullptr;
    EXPECT_EQ(KovCOM_ClientConnect(&client, &info, nullptr), 2);
    EXPECT_EQ(client, nullptr);
    EXPECT_EQ(info.listener.rest[kKovCOMAddrMemoAt], 0);
}

TEST_F(SockTest, ReceiveReturnsTheBytesSentBeforeThePeerClosed) {
    // Without the drain the client closes at once instead of waiting for
    // the server to close first.
    zeltest::PutEnv("ZELSOCK_RECV_CLNT_SHUTDOWN", "0");
    KovConnectInfo info = ClientBlock("127.0.0.1", port_);
    void* client = Connect(&info);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(KovCOM_Send(client, "abc", 3), 3);
    KovCOM_ClientDisconnect(client);
    char buf[8];
    EXPECT_EQ(KovCOM_Recv(server_, buf, 8), 3);
    KovCOM_ServerDisconnect(server_, kKovCOMCloseHard);
}

TEST_F(SockTest, CancelEndsAnIdleReceiveWithinAboutASecond) {
    KovConnectInfo info = ClientBlock("127.0.0.1", port_);
    void* client = Connect(&info);
    ASSERT_NE(client, nullptr);
    KovCOM_Flags(client, 0, 0, nullptr);

    std::atomic<int32_t> got{-1};
    const auto start = Clock::now();
    std::thread reader([&] {
        char buf[8];
        got = KovCOM_Recv(client, buf, 8);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    KovCOM_Cancel(client);
    reader.join();
    const auto waited = Clock::now() - start;
    EXPECT_EQ(got.load(), 0);
    EXPECT_LT(waited, std::chrono::milliseconds(2500));

    // Once a cancel count of 2 is noted, transfers are no longer interrupted:
    // the receive waits for its bytes.
    KovCOM_Cancel(client);
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        KovCOM_Send(server_, "12345678", 8);
    });
    char buf[8];
    EXPECT_EQ(KovCOM_Recv(client, buf, 8), 8);
    sender.join();

    // KovCOM_Flags resets the count; null handles are ignored.
    KovCOM_Flags(client, 0, 0, nullptr);
    EXPECT_EQ(KovCOM_Cancel(nullptr), 0);
    KovCOM_ServerDisconnect(server_, kKovCOMCloseHard);
    KovCOM_ClientDisconnect(client);
}

TEST_F(SockTest, CancelEndsAReceiveThatGotPartOfItsBytes) {
    KovConnectInfo info = ClientBlock("127.0.0.1", port_);
    void* client = Connect(&info);
    ASSERT_NE(client, nullptr);
    KovCOM_Flags(client, 0, 0, nullptr);
    ASSERT_EQ(KovCOM_Send(server_, "abc", 3), 3);

    std::atomic<int32_t> got{-1};
    const auto start = Clock::now();
    std::thread reader([&] {
        char buf[8];
        got = KovCOM_Recv(client, buf, 8);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    KovCOM_Cancel(client);
    reader.join();
    EXPECT_EQ(got.load(), 3);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
    KovCOM_ServerDisconnect(server_, kKovCOMCloseHard);
    KovCOM_ClientDisconnect(client);
}

TEST_F(SockTest, TransfersLargerThanTheSocketBufferComplete) {
    // The sender outruns a reader that starts late, and the receiver asks
    // for everything while the bytes come in pieces: both wait on the
    // socket part-way through, on a blocking and on a non-blocking socket.
    std::string out(8u << 20, '\0');
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i * 7 + i / 4096);
    const auto size = static_cast<int32_t>(out.size());
    for (const char* no_block : {"0", "1"}) {
        SCOPED_TRACE(no_block);
        zeltest::PutEnv("ZELSOCK_NO_BLOCK_CLNT", no_block);
        KovConnectInfo info = ClientBlock("127.0.0.1", port_);
        void* client = Connect(&info);
        ASSERT_NE(client, nullptr);

        std::string in(out.size(), '\0');
        std::atomic<int32_t> got{-1};
        std::thread reader([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            got = KovCOM_Recv(server_, in.data(), size);
        });
        EXPECT_EQ(KovCOM_Send(client, out.data(), size), size);
        reader.join();
        EXPECT_EQ(got.load(), size);
        EXPECT_TRUE(in == out);

        std::string back(out.size(), '\0');
        std::thread sender([&] {
            constexpr int32_t kPiece = 1 << 20;
            for (int32_t at = 0; at < size; at += kPiece) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                KovCOM_Send(server_, out.data() + at, kPiece);
            }
        });
        EXPECT_EQ(KovCOM_Recv(client, back.data(), size), size);
        sender.join();
        EXPECT_TRUE(back == out);
        KovCOM_ServerDisconnect(server_, kKovCOMCloseHard);
        KovCOM_ClientDisconnect(client);
    }
}

int yields = 0;
int CountingYield() {
    ++yields;
    return 0;
}

TEST_F(SockTest, IdleTicksCallTheYieldCallback) {
    KovConnectInfo info = ClientBlock("127.0.0.1", port_);
    void* client = nullptr;
    ASSERT_EQ(KovCOM_ClientConnect(&client, &info, CountingYield), 0);
    ASSERT_EQ(KovCOM_ServerConnect(server_, nullptr), 0);
    yields = 0;
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        KovCOM_Send(server_, "x", 1);
    });
    char c;
    EXPECT_EQ(KovCOM_Recv(client, &c, 1), 1);
    sender.join();
    EXPECT_GE(yields, 1);
    KovCOM_ServerDisconnect(server_, kKovCOMCloseHard);
    KovCOM_ClientDisconnect(client);
}

// A server's receive that waits for the peer's next bytes blocks in the
// receive itself, the socket's timeout of a second ending each tick: the
// bytes, the yield callback at every tick, a cancel at the tick, and a
// socket made non-blocking by another holder (the wait then polls) all
// behave as with a poll before the receive.
TEST_F(SockTest, ServerWaitsInTheReceiveWithTheSameTicksYieldsAndCancels) {
    const struct {
        const char* what;
        bool non_blocking;
        int bytes_after_ms;  // < 0: none come, a cancel ends the wait
        int32_t got;
        int min_yields;
    } cases[] = {
        {"bytes within the first tick", false, 200, 1, 0},
        {"bytes after a tick", false, 1200, 1, 1},
        {"a cancel at the tick", false, -1, 0, 1},
        {"non-blocking, bytes within the first tick", true, 300, 1, 0},
        {"non-blocking, a cancel at the tick", true, -1, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KovConnectInfo info = ClientBlock("127.0.0.1", port_);
        void* client = Connect(&info);
        ASSERT_NE(client, nullptr);
        const int fd = AcceptedFd();
        ASSERT_GE(fd, 0);
        if (c.non_blocking) {
            ASSERT_EQ(fcntl(fd, F_SETFL, O_NONBLOCK), 0);
        }
        KovCOM_Flags(server_, 0, 0, CountingYield);
        // An answer went out: the next receive waits for the peer.
        ASSERT_EQ(KovCOM_Send(server_, "a", 1), 1);
        char c1;
        ASSERT_EQ(KovCOM_Recv(client, &c1, 1), 1);

        yields = 0;
        const auto start = Clock::now();
        std::thread peer([&] {
            if (c.bytes_after_ms >= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.bytes_after_ms));
                KovCOM_Send(client, "x", 1);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                KovCOM_Cancel(server_);
            }
        });
        char got = 0;
        EXPECT_EQ(KovCOM_Recv(server_, &got, 1), c.got);
        const auto waited = Clock::now() - start;
        peer.join();
        if (c.got == 1) {
            EXPECT_EQ(got, 'x');
        }
        EXPECT_GE(yields, c.min_yields);
        if (c.bytes_after_ms >= 0) {
            EXPECT_GE(waited, std::chrono::milliseconds(c.bytes_after_ms - 20));
        }
        EXPECT_LT(waited, std::chrono::milliseconds(2500));
        // The wait set the tick as the socket's receive timeout, once.
        timeval tv{};
        socklen_t tv_len = sizeof tv;
        ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &tv_len), 0);
        EXPECT_EQ(tv.tv_sec, 1);
        EXPECT_EQ(tv.tv_usec, 0);
        KovCOM_Flags(server_, 0, 0, nullptr);
        KovCOM_ServerDisconnect(server_, kKovCOMCloseHard);
        KovCOM_ClientDisconnect(client);
    }
}

// The listener is found ready once a client's first bytes came or it
// closed, not at the handshake alone; a client that sends nothing is still
// accepted, about a second later.
TEST_F(SockTest, ListenerIsReadyOnceTheClientSentOrClosed) {
    void* shared = nullptr;
    int fds[kKovCOMMaxListeners];
    int count = 0;
    const int port = ListenShared(&shared, fds, &count);
    ASSERT_NE(port, 0);
    const struct {
        const char* what;
        int send_after_ms;  // < 0: nothing is sent
        bool close_at_once;
        int not_before_ms;
        int by_ms;
    } cases[] = {
        {"the request came with the connect", 0, false, 0, 500},
        {"the request came later", 300, false, 250, 900},
        {"the client closed at once", -1, true, 0, 500},
        {"the client sends nothing", -1, false, 500, 4000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        const auto start = Clock::now();
        std::thread peer([&] {
            if (c.send_after_ms > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.send_after_ms));
            }
            if (c.send_after_ms >= 0) {
                EXPECT_EQ(send(client, "r", 1, MSG_NOSIGNAL), 1);
            }
            if (c.close_at_once) shutdown(client, SHUT_WR);
        });
        int accepted = -1;
        while (accepted < 0 && Clock::now() - start < std::chrono::seconds(6)) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 20) == 1) accepted = KovCOMP_AcceptOn(shared, fds[0]);
        }
        const auto waited = Clock::now() - start;
        peer.join();
        ASSERT_GE(accepted, 0);
        EXPECT_GE(waited, std::chrono::milliseconds(c.not_before_ms));
        EXPECT_LT(waited, std::chrono::milliseconds(c.by_ms));
        char byte = 0;
        EXPECT_EQ(recv(accepted, &byte, 1, MSG_DONTWAIT),
                  c.send_after_ms >= 0 ? 1 : (c.close_at_once ? 0 : -1));
        KovCOMP_CloseAccepted(accepted);
        close(client);
    }
    KovCOM_ServerDisconnect(shared, kKovCOMCloseListeners);
    KovCOM_ServerTerm(shared);
}

// A socket accepted on the handle's listeners has the tick as its receive
// timeout from the listener, whichever way it was accepted, and its wait
// for the client's next bytes ticks, calls the yield callback and ends at
// a cancel as one the wait set itself. A socket that only got the number
// of one accepted and closed unadopted gets the tick from its own wait.
TEST_F(SockTest, AcceptedSocketsTakeTheTickFromTheirListener) {
    const struct {
        const char* what;
        bool shared;        // accepted on the shared listeners and adopted
        bool pair_instead;  // the accepted socket closed, a socket pair's end adopted
    } cases[] = {
        {"the handle's own accept", false, false},
        {"a shared listener's accept, adopted", true, false},
        {"a socket pair adopted after an accepted socket was closed", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KovConnectInfo info = ClientBlock("127.0.0.1", port_);
        void* client = nullptr;
        ASSERT_EQ(KovCOM_ClientConnect(&client, &info, nullptr), 0);
        ASSERT_EQ(KovCOM_Send(client, "r", 1), 1);
        void* server = server_;
        void* adopted = nullptr;
        int peer_fd = -1;
        int fd = -1;
        if (!c.shared) {
            ASSERT_EQ(KovCOM_ServerConnect(server_, nullptr), 0);
            fd = AcceptedFd();
        } else {
            int fds[kKovCOMMaxListeners];
            ASSERT_GE(KovCOMP_ShareListeners(server_, fds, kKovCOMMaxListeners), 1);
            const auto end = Clock::now() + std::chrono::seconds(5);
            while (fd < 0 && Clock::now() < end) {
                pollfd p{fds[0], POLLIN, 0};
                if (poll(&p, 1, 20) == 1) fd = KovCOMP_AcceptOn(server_, fds[0]);
            }
            ASSERT_GE(fd, 0);
            if (c.pair_instead) {
                const int number = fd;
                KovCOMP_CloseAccepted(fd);
                int pair[2];
                ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
                fd = pair[0] == number ? pair[0] : pair[1];
                peer_fd = pair[0] == number ? pair[1] : pair[0];
            }
            int descriptor = fd;
            ASSERT_EQ(KovCOM_Info(&adopted, &descriptor, nullptr, 0), 0);
            server = adopted;
        }
        ASSERT_GE(fd, 0);
        timeval tv{};
        socklen_t tv_len = sizeof tv;
        ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &tv_len), 0);
        EXPECT_EQ(tv.tv_sec, c.pair_instead ? 0 : 1);
        EXPECT_EQ(tv.tv_usec, 0);
        if (!c.pair_instead) {
            char r = 0;
            ASSERT_EQ(KovCOM_Recv(server, &r, 1), 1);
        }
        // An answer went out: the next receive waits for the peer.
        KovCOM_Flags(server, 0, 0, CountingYield);
        ASSERT_EQ(KovCOM_Send(server, "a", 1), 1);
        yields = 0;
        const auto start = Clock::now();
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            KovCOM_Cancel(server);
        });
        char got = 0;
        EXPECT_EQ(KovCOM_Recv(server, &got, 1), 0);
        const auto waited = Clock::now() - start;
        canceller.join();
        EXPECT_GE(yields, 1);
        EXPECT_GE(waited, std::chrono::milliseconds(900));
        EXPECT_LT(waited, std::chrono::milliseconds(2500));
        ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &tv_len), 0);
        EXPECT_EQ(tv.tv_sec, 1);
        KovCOM_Flags(server, 0, 0, nullptr);
        if (adopted != nullptr) {
            KovCOM_ServerDisconnect(adopted, kKovCOMCloseHard);
            KovCOM_ServerTerm(adopted);
        } else {
            KovCOM_ServerDisconnect(server_, kKovCOMCloseHard);
        }
        if (peer_fd >= 0) close(peer_fd);
        KovCOM_ClientDisconnect(client);
    }
}

// A raw client socket bound to `source` and connected to the listener.
int RawConnect(const char* source, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The client's name is kept for the connection it was looked up for: asked
// again, the same connection gives what a fresh look-up gives, and the next
// connection accepted on the handle (which usually gets the same descriptor
// number) gives its own. Here only 127.0.0.1 has a name (localhost).
TEST_F(SockTest, ClientNameIsKeptPerConnection) {
    for (const char* source : {"127.0.0.1", "127.0.0.2", "127.0.0.1"}) {
        SCOPED_TRACE(source);
        const int client = RawConnect(source, port_);
        ASSERT_GE(client, 0);
        ASSERT_EQ(KovCOM_ServerConnect(server_, nullptr), 0);
        for (int ask = 0; ask < 2; ++ask) {
            char name[kKovCOMClientNameMax + 1] = "";
            int fd = -1;
            ASSERT_EQ(KovCOM_Info(&server_, &fd, name, 1), 0);
            // A handle adopting a copy of the descriptor looks the name up.
            int copy = dup(fd);
            void* fresh = nullptr;
            char looked_up[kKovCOMClientNameMax + 1] = "";
            ASSERT_EQ(KovCOM_Info(&fresh, &copy, looked_up, 0), 0);
            KovCOM_ServerDisconnect(fresh, kKovCOMForget);
            KovCOM_ServerTerm(fresh);
            close(copy);
            EXPECT_STREQ(name, looked_up);
            const bool named = std::strstr(name, "127.0.0.1") != nullptr;
            EXPECT_EQ(named, std::strcmp(source, "127.0.0.1") == 0) << "[" << name << "]";
        }
        close(client);
        EXPECT_EQ(KovCOM_ServerDisconnect(server_, kKovCOMCloseGraceful), 0);
    }
}

TEST_F(SockTest, ForgetLeavesTheDescriptorOpenAndAdoptionServesIt) {
    KovConnectInfo info = ClientBlock("127.0.0.1", port_);
    void* client = Connect(&info);
    ASSERT_NE(client, nullptr);
    const int fd = AcceptedFd();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(KovCOM_ServerDisconnect(server_, kKovCOMForget), 0);
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(AcceptedFd(), -1);

    // Another owner adopts the descriptor.
    void* adopted = nullptr;
    int descriptor = fd;
    char name[kKovCOMClientNameMax + 1] = "";
    ASSERT_EQ(KovCOM_Info(&adopted, &descriptor, name, 0), 0);
    EXPECT_NE(std::string(name).find("127.0.0.1"), std::string::npos) << name;
    EXPECT_EQ(KovCOM_Send(client, "ping", 4), 4);
    char buf[4];
    EXPECT_EQ(KovCOM_Recv(adopted, buf, 4), 4);
    int back = -1;
    EXPECT_EQ(KovCOM_Info(&adopted, &back, nullptr, 1), 0);
    EXPECT_EQ(back, fd);
    // Both sides close gracefully at once: each half-closes or closes and
    // its drain sees the other's end, so neither waits out its ten seconds.
    const auto start = Clock::now();
    std::thread closer([&] { KovCOM_ServerDisconnect(adopted, kKovCOMCloseGraceful); });
    KovCOM_ClientDisconnect(client);
    closer.join();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    KovCOM_ServerTerm(adopted);
}

// A graceful close waits for the peer to close its end, unless a receive
// has already found that end. The accepted socket is swapped for one end
// of a socket pair whose other end closes only after a while, so a close
// that waits shows in its time.
TEST_F(SockTest, GracefulCloseWaitsForThePeerOnlyUntilItsEndIsRead) {
    zeltest::PutEnv("ZELSOCK_RECV_CLNT_SHUTDOWN", "0");
    struct Case {
        bool end_read;  // the server read the client's end before closing
        bool waits;
    };
    for (const Case& c : {Case{true, false}, Case{false, true}}) {
        KovConnectInfo info = ClientBlock("127.0.0.1", port_);
        void* client = Connect(&info);
        ASSERT_NE(client, nullptr);
        ASSERT_EQ(KovCOM_Send(client, "abc", 3), 3);
        char buf[8];
        if (c.end_read) {
            KovCOM_ClientDisconnect(client);
            client = nullptr;
            EXPECT_EQ(KovCOM_Recv(server_, buf, 8), 3);
        } else {
            EXPECT_EQ(KovCOM_Recv(server_, buf, 3), 3);
        }
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        ASSERT_GE(dup2(pair[0], AcceptedFd()), 0);
        close(pair[0]);
        const auto start = Clock::now();
        std::thread peer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            close(pair[1]);
        });
        EXPECT_EQ(KovCOM_ServerDisconnect(server_, kKovCOMCloseGraceful), 0);
        const auto took = Clock::now() - start;
        peer.join();
        if (c.waits) {
            EXPECT_GE(took, std::chrono::milliseconds(1000)) << c.end_read;
        } else {
            EXPECT_LT(took, std::chrono::milliseconds(1000)) << c.end_read;
        }
        EXPECT_EQ(AcceptedFd(), -1);
        if (client != nullptr) KovCOM_ClientDisconnect(client);
    }
}

TEST_F(SockTest, DefaultClientSocketLingersWithTimeZeroAndOptionsSetsNoDelay) {
    KovConnectInfo info = ClientBlock("127.0.0.1", port_);
    void* client = Connect(&info);
    ASSERT_NE(client, nullptr);
    int fd = -1;
    KovCOM_Info(&client, &fd, nullptr, 1);
    linger lg{};
    socklen_t len = sizeof lg;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, &len), 0);
    EXPECT_EQ(lg.l_onoff, 1);
    EXPECT_EQ(lg.l_linger, 0);
    int keep = 0;
    len = sizeof keep;
    getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keep, &len);
    EXPECT_EQ(keep, 1);
    for (int flag : {1, 0}) {
        EXPECT_EQ(KovCOM_Options(client, flag), 0);
        int nodelay = -1;
        len = sizeof nodelay;
        getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len);
        EXPECT_EQ(nodelay != 0, flag != 0);
    }
    KovCOM_ServerDisconnect(server_, kKovCOMCloseHard);
    KovCOM_ClientDisconnect(client);
}

// The listener's handle serves one accepted connection after another: each
// takes the per-request option, not only the first (a process-mode server
// closes its copy of every connection it hands over), and each keeps its
// connection alive, over IPv4 and IPv6.
TEST_F(SockTest, EveryAcceptedConnectionTakesTheNoDelayOption) {
    const bool v6 = HaveIpv6Loopback();
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        KovConnectInfo info = ClientBlock(v6 && round % 2 != 0 ? "::1" : "127.0.0.1", port_);
        void* client = Connect(&info);
        ASSERT_NE(client, nullptr);
        const int fd = AcceptedFd();
        int keep = 0;
        socklen_t keep_len = sizeof keep;
        ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keep, &keep_len), 0);
        EXPECT_EQ(keep, 1);
        for (int flag : {1, 0}) {
            EXPECT_EQ(KovCOM_Options(server_, flag), 0);
            int nodelay = -1;
            socklen_t len = sizeof nodelay;
            getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len);
            EXPECT_EQ(nodelay != 0, flag != 0);
        }
        KovCOM_ServerDisconnect(server_, kKovCOMCloseHard);
        KovCOM_ClientDisconnect(client);
    }
}

TEST_F(SockTest, ConfiguredNoDelayWinsOverOptions) {
    zeltest::PutEnv("ZELSOCK_TCP_NODELAY", "1");
    KovConnectInfo info = ClientBlock("127.0.0.1", port_);
    void* client = Connect(&info);
    ASSERT_NE(client, nullptr);
    int fd = -1;
    KovCOM_Info(&client, &fd, nullptr, 1);
    EXPECT_EQ(KovCOM_Options(client, 0), 0);
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len);
    EXPECT_NE(nodelay, 0);
    KovCOM_ServerDisconnect(server_, kKovCOMCloseHard);
    KovCOM_ClientDisconnect(client);
}

TEST_F(SockTest, SecondListenerOnTheSamePortIsRefused) {
    // Every address is in use: no listener is left that could accept.
    KovConnectInfo server{};
    server.listener.port = port_;
    void* second = nullptr;
    zeltest::PutEnv("ZEL_TMP", dir_.c_str());
    // SO_REUSEADDR does not let a second listener share a listening port.
    EXPECT_EQ(KovCOM_ServerInit(&second, &server), 2);
    EXPECT_EQ(second, nullptr);
}

TEST(SockClientName, NamesAreNotLookedUpWhenSwitchedOff) {
    // The setting is read once per process, so each value gets its own.
    for (const char* value : {"0", "1"}) {
        SCOPED_TRACE(value);
        EXPECT_EXIT(
            {
                setenv("ZELSOCK_RESOLVE_CLIENT_NAME", value, 1);
                setenv("ZEL_TMP", "/nonexistent", 1);
                const uint16_t port = FreePort();
                KovConnectInfo server{};
                server.listener.port = port;
                void* srv = nullptr;
                if (KovCOM_ServerInit(&srv, &server) != 0) _exit(2);
                KovConnectInfo info = ClientBlock("127.0.0.1", port);
                void* client = nullptr;
                if (KovCOM_ClientConnect(&client, &info, nullptr) != 0) _exit(3);
                char name[kKovCOMClientNameMax + 1] = "";
                if (KovCOM_ServerConnect(srv, name) != 0) _exit(4);
                const bool unknown = std::strcmp(name, "UNKNOWN CLIENT") == 0;
                const bool numeric = std::strstr(name, "127.0.0.1") != nullptr;
                _exit(value[0] == '0' ? (unknown ? 0 : 5) : (numeric && !unknown ? 0 : 6));
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST_F(SockTest, FailuresGoToTheErrorLogWhichFollowsNoLink) {
    KovConnectInfo info = ClientBlock("no-such-host.invalid", port_);
    void* client = nullptr;
    EXPECT_EQ(KovCOM_ClientConnect(&client, &info, nullptr), 2);
    const std::string log = dir_ + "/zelsock.err";
    std::ifstream in(log);
    std::string line;
    ASSERT_TRUE(std::getline(in, line)) << log;
    EXPECT_NE(line.find(": Vantrel("), std::string::npos) << line;
    EXPECT_NE(line.find(") -> getaddrinfo errno = "), std::string::npos) << line;
    EXPECT_NE(line.find(" rc = "), std::string::npos) << line;
    EXPECT_EQ((std::filesystem::status(log).permissions() & std::filesystem::perms::others_read),
              std::filesystem::perms::none);

    // A link planted in place of the log receives nothing.
    std::filesystem::remove(log);
    const std::string target = dir_ + "/target";
    { std::ofstream(target) << ""; }
    std::filesystem::create_symlink(target, log);
    EXPECT_EQ(KovCOM_ClientConnect(&client, &info, nullptr), 2);
    EXPECT_EQ(std::filesystem::file_size(target), 0u);
}

// Threads that accept on a handle's shared listeners each get a client of
// their own, the handle's own accepted socket stays as it was, and a
// listener with no client waiting answers at once.
TEST_F(SockTest, SharedListenersGiveEachAcceptingThreadItsOwnClient) {
    zeltest::PutEnv("ZELSOCK_NO_LINGER_SRVR", "1");
    zeltest::PutEnv("ZELSOCK_LINGER_VAL_SRVR", "3");
    void* shared = nullptr;
    int fds[kKovCOMMaxListeners];
    int count = 0;
    const int port = ListenShared(&shared, fds, &count);
    ASSERT_NE(port, 0);
    for (int i = 0; i < count; ++i) {
        EXPECT_NE(fcntl(fds[i], F_GETFL) & O_NONBLOCK, 0) << i;
        errno = 0;
        EXPECT_EQ(KovCOMP_AcceptOn(shared, fds[i]), -1) << i;
        EXPECT_EQ(errno, EAGAIN) << i;
    }
    EXPECT_EQ(KovCOMP_ShareListeners(nullptr, fds, kKovCOMMaxListeners), 0);
    EXPECT_EQ(KovCOMP_AcceptOn(nullptr, fds[0]), -1);

    constexpr int kThreads = 4;
    KovConnectInfo block = ClientBlock("127.0.0.1", port);
    void* clients[kThreads] = {};
    for (void*& c : clients) ASSERT_EQ(KovCOM_ClientConnect(&c, &block, nullptr), 0);
    std::atomic<int> accepted[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        accepted[t] = -1;
        threads.emplace_back([&, t] {
            const auto end = Clock::now() + std::chrono::seconds(5);
            while (Clock::now() < end) {
                for (int i = 0; i < count; ++i) {
                    const int fd = KovCOMP_AcceptOn(shared, fds[i]);
                    if (fd >= 0) {
                        accepted[t] = fd;
                        return;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    for (auto& t : threads) t.join();
    std::vector<int> seen;
    for (int t = 0; t < kThreads; ++t) {
        const int fd = accepted[t].load();
        ASSERT_GE(fd, 0) << t;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), fd), 0) << t;
        seen.push_back(fd);
        // Accepted sockets block, and take the handle's settings.
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << t;
        linger lg{};
        socklen_t len = sizeof lg;
        ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, &len), 0);
        EXPECT_EQ(lg.l_onoff, 1) << t;
        EXPECT_EQ(lg.l_linger, 3) << t;
    }
    // Each client reaches the socket its thread accepted.
    for (int t = 0; t < kThreads; ++t) {
        const char byte = static_cast<char>('a' + t);
        ASSERT_EQ(KovCOM_Send(clients[t], &byte, 1), 1);
    }
    std::string got;
    for (int fd : seen) {
        char byte = 0;
        ASSERT_EQ(read(fd, &byte, 1), 1);
        got += byte;
        close(fd);
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, "abcd");
    // The handle holds no accepted socket of its own.
    int own = 0;
    ASSERT_EQ(KovCOM_Info(&shared, &own, nullptr, 1), 0);
    EXPECT_EQ(own, -1);
    for (void* c : clients) KovCOM_ClientDisconnect(c);
    KovCOM_ServerDisconnect(shared, kKovCOMCloseListeners);
    KovCOM_ServerTerm(shared);
    zeltest::PutEnv("ZELSOCK_NO_LINGER_SRVR", nullptr);
    zeltest::PutEnv("ZELSOCK_LINGER_VAL_SRVR", nullptr);
}

TEST(SockHostInfo, FillsNameAddressAndTheLocalHostText) {
    KovConnectInfo info{};
    info.kind = kKovConnLocal;
    char name[kKovCOMHostTextSize] = "";
    char address[kKovCOMHostTextSize] = "";
    const int rc = KovCOM_HostInfo(&info, name, address);
    ASSERT_TRUE(rc == 0 || rc == 6);
    EXPECT_STRNE(name, "");
    EXPECT_STRNE(address, "");
    if (rc == 0) {
        EXPECT_EQ(std::string(info.host), std::string(name) + " " + address);
    } else {
        EXPECT_STREQ(info.host, "localhost");
        EXPECT_STREQ(address, "localhost 127.0.0.1");
    }
    // A client's block keeps the server it reaches.
    KovConnectInfo client = ClientBlock("server.example", 1);
    KovCOM_HostInfo(&client, name, address);
    EXPECT_STREQ(client.host, "server.example");
}

}  // namespace
}  // namespace zelsock_test
