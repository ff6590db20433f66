// User and administration-rights requests against the real server program
// over TCP/IP: the administrator finds a free number, adds a user (the
// record comes back with its password blanked and the status word), the
// new user logs on, the password rules answer a client as they answer a
// local caller, rights are granted and listed, the user query streams its
// rows, passwords are changed and users deleted. A user number outside the
// users' range is refused.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "catalog/zelid.h"
#include "request/zelcs_rights.h"
#include "request/zelcs_session.h"
#include "request/zelcs_system.h"
#include "request/zelcs_users.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/db_kit.h"
#include "tests/e2e/e2e_kit.h"

namespace zelusers_test {

namespace {

using zele2e::Client;
using zele2e::ReadFile;

// The server the suite shares, and the administrator's session of each
// test on it.
class UsersOverTcp : public zele2e::ServerPerSuite<UsersOverTcp> {
  protected:
    void SetUp() override { ASSERT_EQ(zele2e::LogOn(admin_), 0); }
    static KovUser NewUser(KovId uid, const char* userid, const char* password) {
        KovUser u{};
        u.uid = uid;
        std::strcpy(u.userid, userid);
        std::strcpy(u.passwd, password);
        std::strcpy(u.name, userid);
        return u;
    }

    Client admin_{inst_->port};
};

int Collect(void* data, void* row) {
    static_cast<std::vector<KovUser>*>(data)->push_back(*static_cast<KovUser*>(row));
    return 1;  // not kept: freed at once
}

int CollectRights(void* data, void* row) {
    static_cast<std::vector<KovUsrGrpId>*>(data)->push_back(*static_cast<KovUsrGrpId*>(row));
    return 1;
}

TEST_F(UsersOverTcp, AnAdministratorAddsAUserWhoThenLogsOn) {
    KovServer* s = &admin_.server;

    KovId uid = 0;
    ASSERT_EQ(KovCS_UserGetId(s, 0, &uid), 0);
    EXPECT_GT(uid, 0);
    KovId highest = 0;
    ASSERT_EQ(KovCS_UserGetId(s, 1, &highest), 0);
    EXPECT_GE(highest, uid);

    KovUser user = NewUser(uid, "tcpuser", "tcppass1");
    user.admin = 0x8;
    KovPasswdRC status = -1;
    ASSERT_EQ(KovCS_UserAdd(s, &user, &status), 0);
    EXPECT_EQ(status, 0);
    // The stored record comes back, its password blank.
    EXPECT_EQ(user.passwd[0], '\0');
    EXPECT_EQ(user.last_update, 0);
    EXPECT_EQ(user.admin, 0x8);
    EXPECT_STREQ(user.upd_userid, "admin");
    std::strcpy(user.passwd, "tcppass1");
    EXPECT_EQ(KovCS_UserAdd(s, &user, &status), kKovCSExists);

    // The password rules, with the status word and the message text.
    KovUser shorter = NewUser(uid + 1, "short", "abc");
    EXPECT_EQ(KovCS_UserAdd(s, &shorter, &status), kKovCSNotAuthorised);
    EXPECT_EQ(status, 1);
    KovUser longer = NewUser(uid + 1, "long", "abcdefghi");
    status = -1;
    EXPECT_EQ(KovCS_UserAdd(s, &longer, &status), kKovCSFailed);
    EXPECT_STREQ(s->msg_text, "Password must not exceed 8 characters in length");

    // The creator holds every right over the new user.
    std::vector<KovUsrGrpId> rights;
    s->row_user_data = &rights;
    ASSERT_EQ(KovCS_UserGroupIdQuery(s, uid, CollectRights), 0);
    ASSERT_EQ(rights.size(), 1u);
    EXPECT_EQ(rights[0].perms, 3u);

    // The new password has never been set by its user: it counts as
    // expired at the first logon.
    Client newbie(inst_->port);
    EXPECT_EQ(zele2e::LogOnAs(newbie, "tcpuser", "tcppass1"), 12);
    Client wrong(inst_->port);
    EXPECT_EQ(zele2e::LogOnAs(wrong, "tcpuser", "tcppass2"), 13);
}

// Number 0 is everybody's in every permission row: a user given it would
// hold everybody's rights as its own. Numbers below the first user number
// and those of groups are refused; a row an older release left at 0 does
// not make the next free number one that is taken.
TEST_F(UsersOverTcp, NumbersOutsideTheUsersRangeAreRefused) {
    KovServer* s = &admin_.server;
    KovSystem* system = nullptr;
    ASSERT_EQ(KovCS_SystemGetInfo(s, &system), 0);
    const KovId min_gid = system->min_gid != 0 ? system->min_gid : 80001;
    KovCS_SystemFree(system);
    for (const KovId uid : {KovId{0}, KovId{-1}, KovId{-80001}, std::numeric_limits<KovId>::min(),
                            min_gid, min_gid + 1, std::numeric_limits<KovId>::max()}) {
        SCOPED_TRACE(uid);
        KovUser user = NewUser(uid, "nobodys", "pass1234");
        KovPasswdRC status = -1;
        EXPECT_EQ(KovCS_UserAdd(s, &user, &status), kKovCSFailed);
    }
    std::vector<KovUser> rows;
    s->row_user_data = &rows;
    ASSERT_EQ(KovCS_UserQuery(s, "'NOBODYS'", nullptr, 0, 0, 0, Collect), 0);
    s->row_user_data = nullptr;
    EXPECT_TRUE(rows.empty());

    zele2e::ChangeCatalog(*inst_, [](KovServer* db) {
        KovUser old = zele2e::MakeUser(0, "OLDZERO", "");
        return KovDB_UserAdd(db, &old);
    });
    KovId uid = 0;
    ASSERT_EQ(KovCS_UserGetId(s, 0, &uid), 0);
    EXPECT_GE(uid, 1);
    KovUser next = NewUser(uid, "nextfree", "pass1234");
    EXPECT_EQ(KovCS_UserAdd(s, &next, nullptr), 0);
    ASSERT_EQ(KovCS_UserGetId(s, 1, &uid), 0);
    EXPECT_GT(uid, next.uid);
    zele2e::ChangeCatalog(*inst_, [](KovServer* db) {
        KovDBStmt st(db, "zelusers_test", "RemoveOldZero");
        int rc = st.Alloc();
        if (rc == 0) rc = st.ExecDirect("DELETE FROM ZELUSER WHERE userid = 'OLDZERO'");
        return st.Close(rc);
    });
    EXPECT_EQ(KovCS_ServerLogoff(s), 0);
}

TEST_F(UsersOverTcp, TheQueryDeliversEveryVisibleUserWithItsRights) {
    KovServer* s = &admin_.server;
    KovPasswdRC status = 0;
    for (KovId uid : {201, 202, 203}) {
        KovUser user = NewUser(uid, ("q" + std::to_string(uid)).c_str(), "qpass123");
        ASSERT_EQ(KovCS_UserAdd(s, &user, &status), 0);
    }
    KovUser holder = NewUser(201, "q201", "");
    KovUser user = NewUser(202, "q202", "");
    ASSERT_EQ(KovCS_UserGroupIdAdd(s, &user, &holder, nullptr, 0x1), 0);

    std::vector<KovUser> rows;
    s->row_user_data = &rows;
    ASSERT_EQ(KovCS_UserQuery(s, "'q%'", nullptr, 0, 0, 0, Collect), 0);
    ASSERT_EQ(rows.size(), 3u);
    for (const KovUser& row : rows) {
        EXPECT_EQ(row.passwd[0], '\0');
        EXPECT_EQ(row.permissions, 3u);
    }

    // A plain user sees itself and the user it holds a right over.
    Client plain(inst_->port);
    ASSERT_EQ(zele2e::LogOnAs(plain, "q201", "qpass123"), 12);
    rows.clear();
    plain.server.row_user_data = &rows;
    ASSERT_EQ(KovCS_UserQuery(&plain.server, nullptr, nullptr, 0, 0, 0, Collect), 0);
    std::string seen;
    for (const KovUser& u : rows)
        seen += std::string(u.userid) + ":" + std::to_string(u.permissions) + " ";
    EXPECT_EQ(seen, "q201:3 q202:1 ");
}

TEST_F(UsersOverTcp, PasswordsChangeAndUsersGo) {
    KovPasswdRC status = -1;
    KovUser user = NewUser(301, "mover", "first11");
    ASSERT_EQ(KovCS_UserAdd(&admin_.server, &user, &status), 0);

    // The administrator sets a password without the current one; the user
    // must change it at its next logon.
    user = NewUser(301, "mover", "");
    ASSERT_EQ(KovCS_UserUpdate(&admin_.server, &user, "second2", &status), 0);
    EXPECT_EQ(user.passwd[0], '\0');
    EXPECT_EQ(user.last_update, 0);
    Client mover(inst_->port);
    KovUser row{};
    ASSERT_EQ(zele2e::LogOnAs(mover, "mover", "second2", &row), 12);

    // The user changes its own, typing the current one.
    user = row;
    std::strcpy(user.passwd, "wrong00");
    EXPECT_EQ(KovCS_UserUpdate(&mover.server, &user, "third33", &status), kKovCSNotAuthorised);
    user = row;
    std::strcpy(user.passwd, "second2");
    ASSERT_EQ(KovCS_UserUpdate(&mover.server, &user, "third33", &status), 0);
    Client again(inst_->port);
    EXPECT_EQ(zele2e::LogOnAs(again, "mover", "third33"), 0);

    // A user may not delete itself without a right over itself; the
    // administrator may, and the user can no longer log on.
    user = NewUser(301, "mover", "");
    EXPECT_EQ(KovCS_UserDelete(&again.server, &user), kKovCSNotAuthorised);
    ASSERT_EQ(KovCS_UserDelete(&admin_.server, &user), 0);
    Client gone(inst_->port);
    EXPECT_EQ(zele2e::LogOnAs(gone, "mover", "third33"), 13);
}

// A connection that stays open checks its caller once and again only
// after a request that may have written to the database ended anywhere in
// the server run: rights changed by another connection (another process
// here) count from the caller's very next request, and a removed user is
// refused there.
class UsersKeptConnections : public zele2e::AdminOnServer {
  protected:
    void BeforeStart() override { inst_.KeepConnections(); }
};

TEST_F(UsersKeptConnections, AChangeMadeElsewhereCountsFromTheNextRequest) {
    KovPasswdRC status = -1;
    KovUser user{};
    user.uid = 302;
    std::strcpy(user.userid, "keeper");
    std::strcpy(user.passwd, "keep123");
    std::strcpy(user.name, "keeper");
    ASSERT_EQ(KovCS_UserAdd(&admin_.server, &user, &status), 0);

    // A new user changes its password at its first logon.
    Client first(inst_.port);
    KovUser row{};
    ASSERT_EQ(zele2e::LogOnAs(first, "keeper", "keep123", &row), 12);
    KovUser own = row;
    std::strcpy(own.passwd, "keep123");
    ASSERT_EQ(KovCS_UserUpdate(&first.server, &own, "kept456", &status), 0);
    Client keeper(inst_.port);
    ASSERT_EQ(zele2e::LogOnAs(keeper, "keeper", "kept456", &row), 0);

    KovSystem* system = nullptr;
    for (int i = 0; i < 3; ++i) {
        KovCS_SystemFree(system);
        system = nullptr;
        ASSERT_EQ(KovCS_SystemGetInfo(&keeper.server, &system), 0);
    }
    // Without the system administrator's authority the update is refused;
    // granted it by the administrator, the very next request may.
    EXPECT_EQ(KovCS_SystemUpdate(&keeper.server, system), kKovCSNotAuthorised);
    // A read after it: the rights the connection holds are the refused ones.
    KovSystem* again = nullptr;
    ASSERT_EQ(KovCS_SystemGetInfo(&keeper.server, &again), 0);
    KovCS_SystemFree(again);
    KovUser granted = row;
    granted.passwd[0] = '\0';
    granted.admin = static_cast<KovUsrAdmin>(granted.admin | 0x4);
    ASSERT_EQ(KovCS_UserUpdate(&admin_.server, &granted, nullptr, &status), 0);
    EXPECT_EQ(KovCS_SystemUpdate(&keeper.server, system), 0);
    KovCS_SystemFree(system);

    ASSERT_EQ(KovCS_UserDelete(&admin_.server, &user), 0);
    system = nullptr;
    EXPECT_EQ(KovCS_SystemGetInfo(&keeper.server, &system), kKovCSNotAuthorised);
    KovCS_SystemFree(system);
}

}  // namespace
}  // namespace zelusers_test
