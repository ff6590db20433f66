// Protocol-level negotiation over TCP/IP against a loopback server that takes
// one level only (or none): the levels offered from the newest down, the
// capability bits of the one taken, the gates that end the search early,
// and the support query whose negotiation fails.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "request/zelcs_session.h"
#include "tests/wire/xport_testkit.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_srv.h"

namespace zelcs_version_test {

namespace {

// Runs the client's level negotiation against a small server in the same process and checks which
// levels were offered and which bits stay in the client record. Accept gives each connection a
// worker running Serve, which notes the level asked for in offered_ and accepts only taken_. A
// refusal ends the connection, so the next offer arrives on a new one. A test sets taken_ before
// it negotiates and reads the offers through Offered, since the workers share that list under mu_.
class Negotiation : public ::testing::Test {
  protected:
    void SetUp() override {
        std::uint16_t port = 0;
        ASSERT_NO_FATAL_FAILURE(xportkit::ListenLoopback(&listener_, &port));
        accepter_ = std::thread([this] { Accept(); });
        client_.conn.kind = kKovConnTcpIp;
        std::strcpy(client_.conn.host, "127.0.0.1");
        client_.conn.port = port;
    }
    // The order matters. Closing the client first ends the connection on which a worker may still
    // wait for a request; otherwise joining the accepter, which joins the workers, would hang. The
    // listener is closed last because the accepter uses it until it has ended.
    void TearDown() override {
        KovXPORT_ClientClose(&client_);
        stop_ = true;
        accepter_.join();
        close(listener_);
    }

    // Each connection answers version requests: 0 for the one level taken,
    // 16 (and the end of the connection) for every other.
    void Serve(int fd) {
        KovServer record{};
        if (KovXPORT_ServerInit(&record, 1, fd) != 0) {
            close(fd);
            return;
        }
        while (KovXPORT_ServerRequestGet(&record) == 0) {
            KovXportPri* pri = KovXPORTP_ServerObject(&record);
            const std::uint32_t level = pri->request.body.u1;
            {
                std::lock_guard<std::mutex> lock(mu_);
                offered_.push_back(level);
            }
            KovXPORTP_InitResponse(&pri->response);
            // A taken_ of 0 means no level at all, so even a request carrying level 0 is refused
            // then.
            const bool taken = taken_ != 0 && level == taken_;
            pri->response.rc = taken ? 0 : 16;
            KovXPORT_ServerResponseFlags(&record, taken ? 0 : kKovXPortRespClose);
            const int sent = KovXPORT_ServerResponseSend(&record);
            // Request and response are released on each turn, because an accepted connection stays
            // in the loop and reuses the same record.
            KovXPORT_RequestFree(&record);
            ZelXDR_Free(KovXPORTP_XDRResponseProc, &pri->response);
            if (sent != 0 || !taken) break;
        }
        KovXPORT_ServerClientDisconnect(&record, 1);
        KovXPORT_ServerTerm(&record);
    }

    void Accept() {
        std::vector<std::thread> workers;
        while (!stop_) {
            // The bounded wait lets the loop notice stop_ when no client comes.
            const int fd = xportkit::AcceptWithin50ms(listener_);
            if (fd >= 0) workers.emplace_back([this, fd] { Serve(fd); });
        }
        for (std::thread& t : workers) t.join();
    }

    std::vector<std::uint32_t> Offered() {
        std::lock_guard<std::mutex> lock(mu_);
        return offered_;
    }

    std::uint32_t taken_ = 0;
    KovServer client_{};
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread accepter_;
    std::mutex mu_;
    std::vector<std::uint32_t> offered_;
};

// The server refuses seven levels and takes the eighth. Level 7100 keeps 0x345 of the second word,
// so the 0x027D0000 part set beforehand must be gone, while 0x8 and 0x4000 are no level bits and
// survive.
TEST_F(Negotiation, StepsDownToTheLevelTheServerTakes) {
    taken_ = 7100;
    client_.conn.flags1 = 0x8 | 0x50100000;  // own bits kept, old level bits replaced
    client_.conn.flags2 = 0x4000 | 0x027D0345;
    EXPECT_EQ(KovCSP_Version(&client_, 0, 0), 0);
    const std::vector<std::uint32_t> expected = {8400, 7128, 7125, 7123, 7122, 7112, 7110, 7100};
    EXPECT_EQ(Offered(), expected);
    EXPECT_EQ(client_.conn.flags1, 0x8u | 0x50100000u);
    EXPECT_EQ(client_.conn.flags2, 0x4000u | 0x345u);
}

TEST_F(Negotiation, TheOldestLevelsAndTheirBits) {
    struct Case {
        std::uint32_t taken;
        KovConnectFlags1 flags1;
        KovConnectFlags2 flags2;
    };
    // Older levels carry fewer bits: 2207 lacks the 0x40000000 that 22014 has, 2114 also lacks
    // 0x10000000, and 210 has none. Both words start full for each case, so a bit not cleared
    // would show.
    const Case cases[] = {
        {22014, 0x50100000, 0x5}, {2207, 0x10100000, 0}, {2114, 0x00100000, 0}, {210, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.taken);
        taken_ = c.taken;
        client_.conn.flags1 = 0x50100000;
        client_.conn.flags2 = 0x027D0345;
        EXPECT_EQ(KovCSP_Version(&client_, 0, 0), 0);
        EXPECT_EQ(client_.conn.flags1, c.flags1);
        EXPECT_EQ(client_.conn.flags2, c.flags2);
        KovXPORT_ClientClose(&client_);
    }
}

TEST_F(Negotiation, GatesEndTheSearchWith16) {
    // The server would take 210, so the 16 comes from the client ending its search and not from a
    // refusal of the oldest level. Each stop argument keeps its own level from being offered: with
    // stop_2207 the last offer is 2208, with stop_2114 it is 2207.
    taken_ = 210;
    struct Case {
        KovClientFlags client_flags;
        int stop_2114;
        int stop_2207;
        std::uint32_t last;
    };
    const Case cases[] = {
        {0x20, 0, 0, 2210},  // gives up after 2210, never offers 22014
        {0, 0, 1, 2208},
        {0, 1, 0, 2207},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        {
            std::lock_guard<std::mutex> lock(mu_);
            offered_.clear();
        }
        client_.client_flags = c.client_flags;
        client_.conn.flags1 = 0x8;
        EXPECT_EQ(KovCSP_Version(&client_, c.stop_2114, c.stop_2207), 16);
        // Ends the test here if nothing was offered, since back() on an empty vector is undefined.
        ASSERT_FALSE(Offered().empty());
        EXPECT_EQ(Offered().back(), c.last);
        EXPECT_EQ(client_.conn.flags1, 0x8u);  // no level bits
        EXPECT_EQ(client_.conn.flags2, 0u);
        KovXPORT_ClientClose(&client_);
    }
}

TEST_F(Negotiation, ASupportQueryWhoseNegotiationFailsLeavesNoBits) {
    taken_ = 0;  // refuses everything
    // Bits from an earlier answer, which the failed query must clear instead of leaving them to
    // look current.
    client_.server_support = 0x620;
    EXPECT_EQ(KovCS_ServerSupport(&client_), 16);
    EXPECT_EQ(client_.server_support, 0u);
    KovUser row{};
    EXPECT_EQ(KovCS_ServerLogin(&client_, "admin", "x", &row), 16);
    EXPECT_EQ(client_.sec_id, nullptr);
}

}  // namespace
}  // namespace zelcs_version_test
