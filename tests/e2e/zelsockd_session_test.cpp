// Sessions against the real zelsockd in thread mode, process mode and with
// pools of database servers in either mode: a logon's header copied to
// another client speaks for the logon until its logoff and never after, on
// any connection; a session idle past the instance's inactivity time ends;
// logons from an address that keeps failing wait longer and longer, but a
// right password still logs on.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/zeldbdef.h"
#include "db/zelstmt.h"
#include "request/zelcs_session.h"
#include "request/zelcs_system.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/db_kit.h"
#include "tests/e2e/e2e_kit.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_codes.h"

namespace zelsockd_session_test {

namespace {

using namespace std::chrono_literals;
using namespace zele2e;

// A request that needs a logon, on a connection of its own: its result.
int Ask(Client& c) {
    KovXPORT_ClientClose(&c.server);
    KovSystem* system = nullptr;
    const int rc = KovCS_SystemGetInfo(&c.server, &system);
    KovCS_SystemFree(system);
    KovXPORT_ClientClose(&c.server);
    return rc;
}

// Makes `to` send the request headers of `from`'s logon, as a client that
// copied them off the wire would.
void CopyLogon(const Client& from, Client& to) {
    to.server.conn.flags1 = from.server.conn.flags1;
    to.server.conn.flags2 = from.server.conn.flags2;
    to.server.client_flags = from.server.client_flags;
    to.server.server_support = from.server.server_support;
    to.server.msg_info = from.server.msg_info;
    std::memcpy(to.server.server_id, from.server.server_id, sizeof to.server.server_id);
    to.server.sec_id = static_cast<KovSecId*>(std::calloc(1, sizeof(KovSecId)));
    *to.server.sec_id = *from.server.sec_id;
    to.server.sec_id->list = strdup(from.server.sec_id->list);
}

class Sessions : public SetupTest {};

TEST_P(Sessions, ATokenReplayedAfterLogoffIsRefused) {
    Start();
    Client client(Port());
    ASSERT_EQ(LogOn(client), 0);
    Client copy(Port());
    CopyLogon(client, copy);
    // Before the logoff the copied header speaks for the logon ...
    EXPECT_EQ(Ask(client), 0);
    EXPECT_EQ(Ask(copy), 0);

    // ... and after it for nobody, on any connection, a second logoff
    // included.
    KovXPORT_ClientClose(&client.server);
    ASSERT_EQ(KovCS_ServerLogoff(&client.server), 0);
    EXPECT_EQ(Ask(copy), 13);
    KovXPORT_ClientClose(&copy.server);
    EXPECT_EQ(KovXPORT_ClientRequest(&copy.server, XPORT_SERVER_LOGOFF, nullptr), 13);

    // A new logon is a new session.
    Client again(Port());
    ASSERT_EQ(LogOn(again), 0);
    EXPECT_EQ(Ask(again), 0);
    EXPECT_EQ(Ask(copy), 13);
}

TEST_P(Sessions, ASessionIdlePastTheInactivityTimeEnds) {
    ChangeCatalog(*server_, [](KovServer* s) {
        KovDBStmt st(s, "zelsockd_session_test", "InactivityTime");
        int rc = st.Alloc();
        if (rc == 0) {
            rc = st.ExecDirect(std::string("UPDATE ") + s->conn.db->tables[kKovTblSys] +
                               " SET time_out = 5");
        }
        return rc;
    });
    Start();
    Client client(Port());
    ASSERT_EQ(LogOn(client), 0);
    Client busy(Port());
    ASSERT_EQ(LogOn(busy), 0);
    // Requests keep a session alive past the limit; idleness ends it. The
    // limit leaves a loaded machine four seconds for each request.
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(Ask(busy), 0) << i;
    }
    EXPECT_EQ(Ask(client), 13);
    std::this_thread::sleep_for(6500ms);
    EXPECT_EQ(Ask(busy), 13);
}

TEST_P(Sessions, LogonsFromAnAddressThatKeepsFailingWaitLongerButARightPasswordWorks) {
    // Every failure counts and spaces the logons that follow 40 ms more.
    server_->AddSettings(
        "ZEL_LOGON_FREE_FAILURES=0\nZEL_LOGON_DELAY_STEP_MS=40\nZEL_LOGON_DELAY_MAX_MS=3000\n");
    Start();
    // Time of one logon of the administrator with `password`, and its result.
    auto logon = [&](const char* password, int* rc) {
        Client c(Port());
        const auto start = std::chrono::steady_clock::now();
        *rc = zele2e::LogOnAs(c, "admin", password);
        return std::chrono::steady_clock::now() - start;
    };
    int rc = 0;
    // A pool's database-server thread answers its first logon 8 (see LogOn).
    for (int i = 0; i < 5; ++i) {
        logon(kAdminPassword, &rc);
        if (rc != 8) break;
    }
    ASSERT_EQ(rc, 0);

    // Twenty failures; each logon's turn comes 40 ms for every failure
    // before it after the turn of the one before it. A loaded machine can
    // make one logon so late that the next one's turn has already come, so
    // no single logon is bound to wait; but the turns of the twenty-one
    // logons lie at least 40 ms x (1 + ... + 20) = 8.4 s apart in all,
    // which no run without the delay has to take. The bound below leaves
    // room for counting the first failure or not.
    const auto first = std::chrono::steady_clock::now();
    std::vector<std::chrono::steady_clock::duration> took;
    for (int i = 1; i <= 20; ++i) {
        took.push_back(logon("wrong", &rc));
        EXPECT_EQ(rc, 13) << i;
    }
    EXPECT_LT(std::min({took[17], took[18], took[19]}), 30s);  // capped, not growing without end

    // The right password is only delayed.
    logon(kAdminPassword, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - first, 6s);
}

INSTANTIATE_TEST_SUITE_P(Modes, Sessions, FourModes(), SetupName);

}  // namespace
}  // namespace zelsockd_session_test
