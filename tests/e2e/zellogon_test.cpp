// Logon and logoff against the real server program over TCP/IP: an install
// tree and instance of its own made by zelinit, users added to its
// catalogue before the server starts, and clients that log on through the
// request layer's logon (which negotiates the protocol level first), and
// what a logged-on client learns of the server's versions.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "catalog/zelag.h"
#include "catalog/zelid.h"
#include "db/zeldbdef.h"
#include "db/zelstmt.h"
#include "db/zelsys.h"
#include "platform/zelcrypt.h"
#include "platform/zeldate.h"
#include "platform/zelicu.h"
#include "platform/zelos.h"
#include "request/zelcs_session.h"
#include "request/zelcs_system.h"
#include "server/zelcs_info.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/db_kit.h"
#include "tests/e2e/e2e_kit.h"
#include "wire/zelxport_client.h"

namespace zellogon_test {

namespace {

using namespace std::chrono_literals;
using zele2e::Client;
using zele2e::FreePort;
using zele2e::kAdminPassword;
using zele2e::MakeUser;
using zele2e::ReadFile;

// The instance's message of the day.
constexpr const char* kMotd = "Backups run tonight from 22:00.\nSave your work.";

class Logon : public zele2e::ServerPerSuite<Logon> {
  public:
    static int Seed(KovServer* s) {
        KovGroup staff{};
        staff.gid = 1001;
        std::strcpy(staff.name, "STAFF");
        int rc = KovDB_GroupAdd(s, &staff);
        KovUser admin{};
        admin.uid = 1;
        if (rc == 0) rc = KovDB_UserAddToGroup(s, &admin, &staff);

        KovUser revoked = MakeUser(20, "revoked", "pw1");
        revoked.admin = 0x100;
        KovUser expired = MakeUser(21, "expired", "pw2");
        expired.passwd_exp = 30;
        expired.last_update = KovDate_DateAdd(expired.last_update, -31, 0, 0, 0, 0, 0, 'Z');
        KovUser never = MakeUser(22, "never", "pw3");
        never.last_update = 0;
        never.passwd_exp = -1;
        KovUser longpw = MakeUser(23, "longpw", "abcdefghij");
        KovUser empty = MakeUser(24, "empty", "");
        KovUser later = MakeUser(25, "later", "pw5");
        for (const KovUser* u : {&revoked, &expired, &never, &longpw, &empty, &later}) {
            if (rc == 0) rc = KovDB_UserAdd(s, u);
        }
        // A first group id stored as 0 stands for the default.
        if (rc == 0) {
            KovDBStmt st(s, "zellogon_test", "Change");
            rc = st.Alloc();
            if (rc == 0)
                rc = st.ExecDirect(std::string("UPDATE ") + s->conn.db->tables[kKovTblSys] +
                                   " SET min_gid = 0");
        }
        // A group whose load ids the clients take.
        if (rc == 0) {
            KovDBStmt st(s, "zellogon_test", "Change");
            rc = st.Alloc();
            if (rc == 0)
                rc = st.ExecDirect(std::string("INSERT INTO ") + s->conn.db->tables[kKovTblAg] +
                                   " (name, agid, load_id, resgrp, load_id_suffix, seg_id) "
                                   "VALUES ('PAYROLL', 5001, 41, 1, 'FAA', 0)");
        }
        // The user who takes them may use the group.
        KovIdApplGroup may_use{25, 0x1, 0x1, 0x1, nullptr};
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, 5001, 25, &may_use);
        return rc;
    }
    static void BeforeStart(zele2e::StoppedServer& inst) {
        // Extra servers for clients that ask for them: this server once
        // more, ending each exchange, and one that nobody serves.
        inst.AddSettings("ZEL_MIGR_SERVERS=SELF 127.0.0.1 2 " + std::to_string(inst.port) +
                         " 0 1,DEAD 127.0.0.1 2 " + std::to_string(FreePort()) + " 0 0\n");
        // A message of the day for every logon.
        const std::string motd = inst.root + "/motd.txt";
        std::ofstream(motd) << kMotd;
        inst.AddSettings("ZEL_MESSAGE_OF_THE_DAY=" + motd + "\n");
    }
};

TEST_F(Logon, OutcomesByUserAndPassword) {
    struct Case {
        const char* userid;
        const char* password;
        KovCS rc;
    };
    const Case cases[] = {
        {"admin", kAdminPassword, 0},
        {"admin", "Secr3t!y", 13},      // wrong password
        {"ADMIN", kAdminPassword, 13},  // this instance keeps the case of user ids
        {"admin", "", 13},
        {"nobody", "whatever", 13},    // unknown user
        {"revoked", "pw1", 13},        // access revoked
        {"longpw", "abcdefghij", 13},  // more than 8 characters
        {"longpw", "abcdefgh", 0},     // the hash covers the first 8
        {"empty", "", 13},             // no stored password opens nothing while the
        {"empty", "x", 13},            // system asks for a minimum length
        {"expired", "pw2", 12},        // 30 days, changed 31 days ago
        {"never", "pw3", 12},          // never expires, but was never changed
    };
    for (const Case& c : cases) {
        Client client(inst_->port);
        KovUser row{};
        const KovCS rc = zele2e::LogOnAs(client, c.userid, c.password, &row);
        EXPECT_EQ(rc, c.rc) << c.userid << " / " << c.password;
        if (rc == 0 || rc == 12) {
            ASSERT_NE(client.server.sec_id, nullptr) << c.userid;
            EXPECT_STREQ(row.userid, c.userid);
            // The stored hash never travels.
            EXPECT_EQ(row.passwd[0], '\0');
            EXPECT_EQ(row.permissions, 3u);
            EXPECT_NE(client.server.conn.flags2 & 0x027D0345u, 0u);  // newest level taken
        } else {
            EXPECT_EQ(client.server.sec_id, nullptr) << c.userid;
        }
    }
}

TEST_F(Logon, AdminGetsItsSecurityIdsAndAWorkingSessionUntilLogoff) {
    Client client(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(client, "admin", kAdminPassword), 0);
    ASSERT_NE(client.server.sec_id, nullptr);
    EXPECT_EQ(client.server.sec_id->user, 1);
    EXPECT_STREQ(client.server.sec_id->list, "IN (1, 1001)");
    EXPECT_STREQ(client.server.msg_info.user_id, "admin");
    EXPECT_NE(client.server.server_support, 0u);  // the server's configured bits

    // A request that needs a logon is carried out, on a new connection.
    KovXPORT_ClientClose(&client.server);
    KovSystem* system = nullptr;
    EXPECT_EQ(KovCS_SystemGetInfo(&client.server, &system), 0);
    KovCS_SystemFree(system);
    KovXPORT_ClientClose(&client.server);

    // Logoff ends the session on the client: later requests are refused.
    ASSERT_EQ(KovCS_ServerLogoff(&client.server), 0);
    EXPECT_EQ(client.server.sec_id, nullptr);
    KovXPORT_ClientClose(&client.server);
    EXPECT_EQ(KovXPORT_ClientRequest(&client.server, 4, nullptr), 13);
}

TEST_F(Logon, TheResponseCarriesTheMessageOfTheDay) {
    Client client(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(client, "admin", kAdminPassword), 0);
    EXPECT_STREQ(client.server.msg_text, kMotd);
    // A failed logon gets no message of the day.
    Client refused(inst_->port);
    EXPECT_EQ(zele2e::LogOnAs(refused, "admin", "Secr3t!y"), 13);
    EXPECT_STRNE(refused.server.msg_text, kMotd);
}

TEST_F(Logon, AServerFileComesBackWholeInSeveralPieces) {
    const std::string name = "zellogon_file.txt";
    std::string bytes;
    for (int i = 0; i < 300000; ++i) bytes += static_cast<char>('a' + i % 26);
    std::ofstream(inst_->root + "/bin/" + name, std::ios::binary) << bytes;
    Client client(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(client, "admin", kAdminPassword), 0);
    std::string got;
    client.server.row_user_data = &got;
    const KovCSDataCallback collect = [](void* data, char* chunk, std::uint32_t length) {
        static_cast<std::string*>(data)->append(chunk, length);
        return 1;
    };
    EXPECT_EQ(KovCS_FileGet(&client.server, name.c_str(), collect), 0);
    client.server.row_user_data = nullptr;
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes);
}

TEST_F(Logon, SystemParametersAndCdIdsOverTheNetwork) {
    Client client(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(client, "admin", kAdminPassword), 0);
    KovSystem* system = nullptr;
    ASSERT_EQ(KovCS_SystemGetInfo(&client.server, &system), 0);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->min_gid, 80001);

    // The connection's cached copy follows a successful update at once.
    KovSystem cached = *system;
    client.server.system = &cached;
    system->passwd_min_len = static_cast<std::uint16_t>(cached.passwd_min_len + 1);
    ASSERT_EQ(KovCS_SystemUpdate(&client.server, system), 0);
    EXPECT_EQ(cached.passwd_min_len, system->passwd_min_len);
    EXPECT_STREQ(system->upd_userid, "admin");
    client.server.system = nullptr;
    KovSystem* again = nullptr;
    ASSERT_EQ(KovCS_SystemGetInfo(&client.server, &again), 0);
    EXPECT_EQ(again->passwd_min_len, system->passwd_min_len);
    KovCS_SystemFree(again);
    // The other tests run with the parameters as they were.
    system->passwd_min_len = cached.passwd_min_len =
        static_cast<std::uint16_t>(system->passwd_min_len - 1);
    EXPECT_EQ(KovCS_SystemUpdate(&client.server, system), 0);
    KovCS_SystemFree(system);

    KovCDid first = 0;
    KovCDid second = 0;
    ASSERT_EQ(KovCS_GetCDid(&client.server, &first), 0);
    ASSERT_EQ(KovCS_GetCDid(&client.server, &second), 0);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(KovCS_ServerLogoff(&client.server), 0);
}

TEST_F(Logon, LoadIdsOverTheNetwork) {
    Client client(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(client, "later", "pw5"), 0);
    KovApplGroup group{};
    group.agid = 5001;
    std::strcpy(group.name, "PAYROLL");
    char first[13] = "junk";
    char second[13] = "junk";
    ASSERT_EQ(KovCS_GetLoadId(&client.server, &group, first), 0);
    ASSERT_EQ(KovCS_GetLoadId(&client.server, &group, second), 0);
    EXPECT_STREQ(first, "41FAA");
    EXPECT_STREQ(second, "42FAA");
    // A group the user has no row on, here one that does not exist, is
    // refused before any load id is taken.
    group.agid = 5009;
    EXPECT_EQ(KovCS_GetLoadId(&client.server, &group, first), kKovCSNotAuthorised);
    EXPECT_EQ(KovCS_ServerLogoff(&client.server), 0);
}

// In process mode every connection is a process of its own, forked from
// the accepting process with that process's copy of the parameters: an
// update made on one connection must reach the accepting process, or the
// connections after it would keep the old parameters. Here: once
// passwords no longer keep their case, the administrator's stored
// password (kept with its case) no longer matches what a logon sends.
TEST(LogonProcessMode, ASystemUpdateReachesTheConnectionsAfterIt) {
    zele2e::StoppedServer inst("ZEL_USE_THREADS_FOR_REQUEST=0\n");
    ASSERT_TRUE(inst.StartForeground(false));
    auto log_on = [&] {
        Client client(inst.port);
        const int rc = zele2e::LogOnAs(client, "admin", kAdminPassword);
        if (rc == 0) KovCS_ServerLogoff(&client.server);
        return rc;
    };
    ASSERT_EQ(log_on(), 0);

    Client admin(inst.port);
    ASSERT_EQ(zele2e::LogOnAs(admin, "admin", kAdminPassword), 0);
    KovSystem* system = nullptr;
    ASSERT_EQ(KovCS_SystemGetInfo(&admin.server, &system), 0);
    ASSERT_NE(system->sys_mask & kKovSysPasswordCase, 0u);
    system->sys_mask &= ~kKovSysPasswordCase;
    ASSERT_EQ(KovCS_SystemUpdate(&admin.server, system), 0);
    KovCS_SystemFree(system);

    EXPECT_TRUE(zele2e::WaitFor([&] { return log_on() != 0; }))
        << "new connections still fold no passwords";
}

TEST_F(Logon, AUserWithoutSystemAuthorityCannotUpdateTheParameters) {
    Client client(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(client, "later", "pw5"), 0);
    KovSystem* system = nullptr;
    ASSERT_EQ(KovCS_SystemGetInfo(&client.server, &system), 0);
    const std::uint16_t before = system->passwd_min_len;
    system->passwd_min_len = static_cast<std::uint16_t>(before + 5);
    EXPECT_EQ(KovCS_SystemUpdate(&client.server, system), 13);
    KovSystem* again = nullptr;
    ASSERT_EQ(KovCS_SystemGetInfo(&client.server, &again), 0);
    EXPECT_EQ(again->passwd_min_len, before);
    KovCS_SystemFree(again);
    KovCS_SystemFree(system);
    EXPECT_EQ(KovCS_ServerLogoff(&client.server), 0);
}

TEST_F(Logon, TheServerVersionNamesTheStorageOfACacheOnlyInstance) {
    Client client(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(client, "admin", kAdminPassword), 0);
    KovXPORT_ClientClose(&client.server);
    KovServerVersion* version = nullptr;
    ASSERT_EQ(KovCS_ServerVersion(&client.server, &version), 0);
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version->sm_name, "CACHE_ONLY");
    EXPECT_STREQ(version->sm_version, "5.4.0");
    KovCS_ServerVersionFree(version);
    KovXPORT_ClientClose(&client.server);
    EXPECT_EQ(KovCS_ServerLogoff(&client.server), 0);
}

TEST_F(Logon, AnExpiredPasswordStillGivesAWorkingSession) {
    Client client(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(client, "expired", "pw2"), 12);
    ASSERT_NE(client.server.sec_id, nullptr);
    EXPECT_STREQ(client.server.sec_id->list, "= 21");
    KovXPORT_ClientClose(&client.server);
    EXPECT_EQ(KovCS_ServerLogoff(&client.server), 0);
}

TEST_F(Logon, AForgedIdentityIsRefused) {
    // Right user number and user id, but no token of this server.
    Client forged(inst_->port);
    forged.server.conn.flags1 = 0x50100000;
    forged.server.conn.flags2 = 0x027D0345;
    forged.server.sec_id = static_cast<KovSecId*>(std::calloc(1, sizeof(KovSecId)));
    forged.server.sec_id->user = 1;
    forged.server.sec_id->list = strdup("= 1");
    std::strcpy(forged.server.msg_info.user_id, "admin");
    std::strcpy(forged.server.msg_info.identity, "anything at all");
    EXPECT_EQ(KovXPORT_ClientRequest(&forged.server, 4, nullptr), 13);
    KovXPORT_ClientClose(&forged.server);

    // A token issued to someone else does not speak for admin either.
    Client other(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(other, "longpw", "abcdefgh"), 0);
    KovXPORT_ClientClose(&other.server);
    other.server.sec_id->user = 1;
    std::strcpy(other.server.msg_info.user_id, "admin");
    EXPECT_EQ(KovXPORT_ClientRequest(&other.server, 4, nullptr), 13);
}

TEST_F(Logon, ARevokedUsersSessionEndsAtItsNextRequest) {
    Client client(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(client, "later", "pw5"), 0);
    KovXPORT_ClientClose(&client.server);
    zele2e::ChangeCatalog(*inst_, [](KovServer* s) {
        KovUser u{};
        int rc = KovDB_UserQuery(s, "later", nullptr, kKovUserQueryLogon, &u);
        u.admin |= 0x100;
        return rc == 0 ? KovDB_UserUpdate(s, &u) : rc;
    });
    EXPECT_EQ(KovXPORT_ClientRequest(&client.server, 4, nullptr), 13);
}

TEST_F(Logon, ExtraServersAreChainedAndFailuresListed) {
    Client client(inst_->port);
    client.server.client_flags = 0x1;  // log on to the extra servers too
    ASSERT_EQ(zele2e::LogOnAs(client, "admin", kAdminPassword), 0);
    KovServerChain* node = client.server.chain;
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(node->server.server_name, "SELF");
    EXPECT_NE(node->server.sec_id, nullptr);
    EXPECT_EQ(node->word2, 1);  // ends after each request
    EXPECT_EQ(node->server.conn.flags1 & 0x1u, 0x1u);
    EXPECT_EQ(node->next, nullptr);  // the unreachable one is not chained
    EXPECT_NE(std::string(client.server.msg_text)
                  .find("Login succeeded, however additional server logons failed"
                        ".  Unable to logon to >DEAD<"),
              std::string::npos)
        << client.server.msg_text;

    // Logoff and disconnect reach the chain; disconnect lets it go.
    KovXPORT_ClientClose(&client.server);
    EXPECT_EQ(KovCS_ServerLogoff(&client.server), 0);
    EXPECT_EQ(node->server.sec_id, nullptr);
    EXPECT_EQ(KovCS_ServerDisconnect(&client.server), 0);
    EXPECT_EQ(client.server.chain, nullptr);

    // Without the client flag nobody else is logged on.
    Client plain(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(plain, "admin", kAdminPassword), 0);
    EXPECT_EQ(plain.server.chain, nullptr);
}

TEST_F(Logon, NegotiationStepsDownToTheServersLevel) {
    // The server takes 8400: found at the first offer, every bit of it set,
    // the client's own bits kept.
    Client client(inst_->port);
    client.server.conn.flags1 = 0x8;
    EXPECT_EQ(KovCSP_Version(&client.server, 0, 0), 0);
    EXPECT_EQ(client.server.conn.flags1, 0x50100000u | 0x8u);
    EXPECT_EQ(client.server.conn.flags2, 0x027D0345u);

    // A local connection has nothing to negotiate.
    KovServer local{};
    local.conn.kind = kKovConnLocal;
    EXPECT_EQ(KovCSP_Version(&local, 0, 0), 0);
    EXPECT_EQ(local.conn.flags1, 0u);
}

TEST_F(Logon, UnifiedLogonIsNotAvailable) {
    Client client(inst_->port);
    KovUser row{};
    EXPECT_EQ(KovCS_ServerUnifiedLogin(&client.server, &row), 13);
    EXPECT_EQ(client.server.sec_id, nullptr);
}

}  // namespace
}  // namespace zellogon_test
