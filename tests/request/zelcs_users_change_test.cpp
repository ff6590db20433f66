// User update and delete on a local connection against a real catalogue:
// when the current password must be typed, what an update may change of
// the authority bits and of the caller itself, the password's dates, the
// delete's removal of the user from every permission table and every
// right (all or nothing), who may delete whom, the security exit's refusal
// and a password change across a chain of two servers.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/zeldate.h"
#include "request/zelcs_passwd.h"
#include "server/zelcsx.h"
#include "tests/platform/testutil.h"
#include "tests/request/idtest.h"
#include "tests/server/zelcsx_testexit.h"

extern "C" {
ZelTestExitState ZelTestExit;
}

namespace zelcs_users_change_test {

namespace {

class UserChanges : public idtest::Requests {
  protected:
    void SetUp() override {
        Requests::SetUp();
        Put(1, "CALLER", 0x4);
    }
    // Adds a user with a password through the request, as the system
    // administrator; the caller is logged on again as before.
    void AddUser(std::int32_t uid, const char* userid, const char* password, KovUsrAdmin admin) {
        const KovSecId before = caller_;
        const std::string list = list_;
        LogOn(1, "CALLER", 0x4);
        KovUser u{};
        u.uid = uid;
        std::strcpy(u.userid, userid);
        std::strcpy(u.passwd, password);
        u.admin = admin;
        u.time_out = 600;
        ASSERT_EQ(KovCS_UserAdd(server(), &u, nullptr), 0);
        list_ = list;
        caller_ = before;
        caller_.list = list_.data();
    }
    // The record a client sends for user `uid`: its stored row without the
    // hash, with `typed` as the current password.
    KovUser Record(std::int32_t uid, const char* typed = "") {
        KovUser row = Stored(uid);
        std::strcpy(row.passwd, typed);
        return row;
    }
    KovUser Stored(std::int32_t uid) {
        KovUser row{};
        EXPECT_EQ(cat_->Unit([&](KovServer* s) { return KovCSP_StoredUser(s, uid, &row); }), 0);
        return row;
    }
    bool Opens(std::int32_t uid, const char* typed) {
        const KovUser row = Stored(uid);
        return KovCSP_CheckPasswd(server(), row.userid, typed, row.passwd) == 0;
    }
    KovCS Update(KovUser* user, const char* fresh, KovPasswdRC* status = nullptr) {
        return KovCS_UserUpdate(server(), user, fresh, status);
    }
};

TEST_F(UserChanges, APlainUserTypesItsCurrentPasswordToChangeIt) {
    AddUser(2, "PLAIN", "first1", 0);
    LogOn(2, "PLAIN", 0);
    KovUser user = Record(2, "wrong1");
    KovPasswdRC status = -1;
    EXPECT_EQ(Update(&user, "second2", &status), kKovCSNotAuthorised);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(Opens(2, "first1"));
    EXPECT_NE(Console().find("User Failed Update with new Password: Userid(PLAIN) Id(2)"),
              std::string::npos);

    user = Record(2, "first1");
    const KovDateType before = KovDate_GetCurrent('Z');
    ASSERT_EQ(Update(&user, "second2", &status), 0);
    EXPECT_EQ(user.passwd[0], '\0');
    EXPECT_TRUE(Opens(2, "second2"));
    EXPECT_GE(Stored(2).last_update, before);
    EXPECT_NE(Console().find("User Update with new Password: Userid(PLAIN) Id(2)"),
              std::string::npos);

    // Nor may it change another user's.
    AddUser(3, "OTHER", "other1", 0);
    user = Record(3, "other1");
    EXPECT_EQ(Update(&user, "second2"), kKovCSNotAuthorised);
    EXPECT_TRUE(Opens(3, "other1"));
}

TEST_F(UserChanges, WhoResetsAPasswordWithoutTheCurrentOne) {
    AddUser(2, "PLAIN", "plain1", 0);
    AddUser(3, "SYSADM", "sysadm1", 0x4);
    AddUser(4, "AGADM", "agadm1", 0x10);
    const struct {
        std::uint16_t caller;
        std::int32_t uid;
        KovCS rc;
    } cases[] = {
        {0x4, 2, 0},
        {0x8, 2, 0},
        {0x8, 3, kKovCSNotAuthorised},  // a system administrator
        {0x18, 3, kKovCSNotAuthorised},
        {0x8, 4, kKovCSNotAuthorised},  // holds 0x10
        {0x18, 4, 0},
        {0x4, 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caller);
        SCOPED_TRACE(c.uid);
        LogOn(5, "ADMIN5", c.caller);
        KovUser user = Record(c.uid);
        const std::string fresh = "reset" + std::to_string(c.caller);
        EXPECT_EQ(Update(&user, fresh.c_str()), c.rc);
        EXPECT_EQ(Opens(c.uid, fresh.c_str()), c.rc == 0);
        if (c.rc == 0) {
            EXPECT_EQ(Stored(c.uid).last_update, 0);
        }
    }
    // With the current password typed, the user administrator may change
    // a system administrator's.
    LogOn(5, "ADMIN5", 0x8);
    KovUser user = Record(3, "sysadm1");
    EXPECT_EQ(Update(&user, "newsys1"), 0);
    EXPECT_TRUE(Opens(3, "newsys1"));
    EXPECT_EQ(Stored(3).admin, 0x4);
}

TEST_F(UserChanges, AnUpdateChangesOnlyTheAuthorityTheCallerMayGrant) {
    AddUser(2, "PLAIN", "plain1", 0x40);
    AddUser(3, "SYSADM", "sysadm1", 0x4);
    const struct {
        std::uint16_t caller;
        std::int32_t uid;
        KovUsrAdmin given;
        KovUsrAdmin stored;
    } cases[] = {
        {0x4, 2, 0x3ff, 0x3ff},
        // 0x40 is not the caller's to change: it keeps its stored value.
        {0x8, 2, 0x1c, 0x48},
        {0x48, 2, 0x100, 0x100},
        {0x18, 2, 0x18, 0x58},
        // An administrator above the caller keeps its bits, not revoked.
        {0x8, 3, 0x100, 0x4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caller);
        LogOn(5, "ADMIN5", c.caller);
        KovUser user = Record(c.uid);
        user.admin = c.given;
        ASSERT_EQ(Update(&user, nullptr), 0);
        EXPECT_EQ(Stored(c.uid).admin, c.stored);
        LogOn(1, "CALLER", 0x4);
        user = Record(c.uid);
        user.admin = c.uid == 2 ? 0x40 : 0x4;
        ASSERT_EQ(Update(&user, nullptr), 0);
    }
}

TEST_F(UserChanges, AUserUpdatingItselfKeepsItsIdAuthorityAndTimeOut) {
    AddUser(2, "PLAIN", "plain1", 0x40);
    const KovUser before = Stored(2);
    LogOn(2, "PLAIN", 0x40);
    KovUser user = Record(2, "plain1");
    std::strcpy(user.userid, "RENAMED");
    user.admin = 0x4c;
    user.time_out = -1;
    std::strcpy(user.name, "Plain User");
    ASSERT_EQ(Update(&user, nullptr), 0);
    const KovUser after = Stored(2);
    EXPECT_STREQ(after.userid, "PLAIN");
    EXPECT_EQ(after.admin, 0x40);
    EXPECT_EQ(after.time_out, 600);
    EXPECT_STREQ(after.name, "Plain User");
    // Without a new password the hash and its date stay.
    EXPECT_STREQ(after.passwd, before.passwd);
    EXPECT_EQ(after.last_update, before.last_update);
    EXPECT_NE(Console().find("User Update: Userid(PLAIN) Id(2)"), std::string::npos);
}

TEST_F(UserChanges, AnEmptyStoredHashOpensOnlyWithoutAMinimumLength) {
    Put(2, "EMPTY", 0);
    cat_->Sql("UPDATE ROOT.ZELUSER SET passwd = '' WHERE uid = 2");
    LogOn(2, "EMPTY", 0);
    KovUser user = Record(2, "");
    EXPECT_EQ(Update(&user, "fresh1"), kKovCSNotAuthorised);
    system_.passwd_min_len = 0;
    user = Record(2, "");
    EXPECT_EQ(Update(&user, "fresh1"), 0);
    EXPECT_TRUE(Opens(2, "fresh1"));
}

// One row of user 2 in each permission table, and rights both ways.
void FillPermissionTables(cattest::Catalog& cat) {
    for (const char* sql : {
             "INSERT INTO ROOT.ZELCABPERMS (id, cid, perms) VALUES (2, 1, 1)",
             "INSERT INTO ROOT.ZELFOLPERMS (id, fid, perms, hits) VALUES (2, 1, 1, 0)",
             "INSERT INTO ROOT.ZELFOLFLDUSR (id, fid, field) VALUES (2, 1, 1)",
             "INSERT INTO ROOT.ZELAGPERMS (id, agid, id_perms, doc_perms, ann_perms) "
             "VALUES (2, 5001, 1, 1, 1)",
             "INSERT INTO ROOT.ZELAPPUSR (agid, aid, id, user_view) VALUES (5001, 1, 2, 'v')",
             "INSERT INTO ROOT.ZELNAMEQ (fid, id, name, buf) VALUES (1, 2, 'Q', 'x')",
             "INSERT INTO ROOT.ZELANN (id, userid, agid, doc_name, doc_off, time_stamp) "
             "VALUES (2, 'PLAIN', 5001, 'ABA1', 0, 1)",
             "INSERT INTO ROOT.ZELPRTOPTS (id, name, type, buf) VALUES (2, 'O', 'P', 'x')",
             "INSERT INTO ROOT.ZELPRTUSR (pid, id) VALUES (1, 2)",
             "INSERT INTO ROOT.ZELUSRGRPID (id, owner_id, perms) VALUES (2, 1, 3)",
             "INSERT INTO ROOT.ZELUSRGRPID (id, owner_id, perms) VALUES (3, 2, 3)",
             "INSERT INTO ROOT.ZELUSRGRPID (id, owner_id, perms) VALUES (3, 1, 3)",
             "INSERT INTO ROOT.ZELUSRGRP (gid, uid) VALUES (80001, 2)",
         })
        ASSERT_EQ(cat.Sql(sql), 0) << sql;
}

const char* const kPermissionTables[] = {"ZELCABPERMS", "ZELFOLPERMS", "ZELFOLFLDUSR",
                                         "ZELAGPERMS",  "ZELAPPUSR",   "ZELNAMEQ",
                                         "ZELANN",      "ZELPRTOPTS",  "ZELPRTUSR"};

int Fails(KovServer*, KovId) {
    return kKovCSFailed;
}

TEST_F(UserChanges, ADeleteRemovesTheUserFromEveryTableOrFromNone) {
    Put(2, "PLAIN", 0);
    Put(3, "OTHER", 0);
    FillPermissionTables(*cat_);
    KovUser user = Record(2);

    // A failing table, or a failing report-distribution clean-up, leaves
    // everything in place.
    KovCSUsersCatalog failing = *KovCSP_UsersCatalog();
    failing.holder_delete[kKovCSHolderTables - 1] = Fails;
    KovCS_SetUsersCatalog(&failing);
    EXPECT_EQ(KovCS_UserDelete(server(), &user), kKovCSFailed);
    KovDB_RegisterUsersCatalog();
    KovCS_SetRDIdCleanup(Fails);
    EXPECT_EQ(KovCS_UserDelete(server(), &user), kKovCSFailed);
    KovCS_SetRDIdCleanup(nullptr);
    for (const char* table : kPermissionTables) EXPECT_EQ(cat_->Count(table), 1u) << table;
    EXPECT_EQ(Rights(), "2:1:3\n3:1:3\n3:2:3\n");
    EXPECT_EQ(cat_->Count("ZELUSER"), 3u);
    EXPECT_EQ(Console().find("User Delete:"), std::string::npos);

    ASSERT_EQ(KovCS_UserDelete(server(), &user), 0);
    for (const char* table : kPermissionTables) EXPECT_EQ(cat_->Count(table), 0u) << table;
    EXPECT_EQ(Rights(), "3:1:3\n");
    EXPECT_EQ(cat_->Count("ZELUSER"), 2u);
    EXPECT_EQ(cat_->Count("ZELUSRGRP"), 0u);
    EXPECT_NE(Console().find("User Delete: Userid(PLAIN) Id(2)"), std::string::npos);
    EXPECT_EQ(KovCS_UserDelete(server(), &user), kKovCSNotFound);
}

TEST_F(UserChanges, WhoMayDeleteWhom) {
    Put(2, "PLAIN", 0);
    Put(3, "SYSADM", 0x4);
    Put(4, "AGADM", 0x10);
    Put(5, "USRADM", 0x8);
    const struct {
        std::int32_t caller;
        std::uint16_t authority;
        std::int32_t uid;
        KovCS rc;
    } cases[] = {
        {5, 0x8, 3, kKovCSNotAuthorised},   // an administrator above it
        {5, 0x8, 4, kKovCSNotAuthorised},   //
        {5, 0x8, 5, kKovCSNotAuthorised},   // itself
        {4, 0x10, 2, kKovCSNotAuthorised},  // no user authority, no right
        {5, 0x8, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid);
        LogOn(c.caller, "X", c.authority);
        KovUser user = Record(c.uid);
        EXPECT_EQ(KovCS_UserDelete(server(), &user), c.rc);
    }
    EXPECT_EQ(cat_->Count("ZELUSER"), 4u);
    // A right 0x2 over the user lets a plain user delete it.
    Put(2, "PLAIN", 0);
    Grant(2, 4, 0x2);
    LogOn(4, "AGADM", 0x10);
    KovUser user = Record(2);
    EXPECT_EQ(KovCS_UserDelete(server(), &user), 0);
}

class UserChangesWithExit : public UserChanges {
  protected:
    void SetUp() override {
        UserChanges::SetUp();
        ZelTestExit = {};
        exits_ = std::make_unique<idtest::TestExits>(server(), "zelcs_users_exit", "zelusec");
        server()->conn.flags1 |= kKovCF1SecurityExit;
    }
    void TearDown() override {
        exits_.reset();
        UserChanges::TearDown();
    }
    std::unique_ptr<idtest::TestExits> exits_;
};

TEST_F(UserChangesWithExit, ARefusalRollsTheChangeBack) {
    KovUser user{};
    user.uid = 2;
    std::strcpy(user.userid, "NEW");
    std::strcpy(user.passwd, "longer-than-8");  // the exit decides lengths
    ZelTestExit.answer = 0;
    KovPasswdRC status = -1;
    ASSERT_EQ(KovCS_UserAdd(server(), &user, &status), 0);
    EXPECT_EQ(ZelTestExit.action, 1);

    ZelTestExit.answer = 99;
    user = Record(2, "");
    EXPECT_EQ(Update(&user, "another1", &status), kKovCSFailed);
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(Opens(2, "longer-than-8"));
    EXPECT_NE(Console().find("The userexit >"), std::string::npos);

    user = Record(2);
    EXPECT_EQ(KovCS_UserDelete(server(), &user), kKovCSFailed);
    EXPECT_EQ(cat_->Count("ZELUSER"), 2u);  // the caller and the user
    EXPECT_EQ(Rights(), "2:1:3\n");
    EXPECT_EQ(ZelTestExit.action, 2);
}

TEST_F(UserChanges, AChainedServerKeepsTheNewPasswordWhenALaterOneFails) {
    // The chain's server: a second catalogue with the same user.
    cattest::Catalog other("zelcs_users_chain");
    AddUser(2, "PLAIN", "first1", 0);
    KovUser copy = Stored(2);
    ASSERT_EQ(other.Unit([&](KovServer* s) { return KovDB_UserAdd(s, &copy); }), 0);
    idtest::ChainedServer link(server(), other.path, &system_, 2, "PLAIN", "= 2");
    std::memcpy(link.server()->user_row, &copy, sizeof copy);

    // Here the user's password differs: the chained server changes first
    // and keeps the change, this one refuses.
    ASSERT_EQ(cat_->Sql("DELETE FROM ROOT.ZELUSER WHERE uid = 2"), 0);
    ASSERT_EQ(cat_->Sql("DELETE FROM ROOT.ZELUSRGRPID"), 0);
    AddUser(2, "PLAIN", "differ1", 0);
    LogOn(2, "PLAIN", 0);
    KovUser user = Record(2, "first1");
    EXPECT_EQ(Update(&user, "second2"), kKovCSNotAuthorised);
    KovUser chained{};
    ASSERT_EQ(other.Unit([&](KovServer* s) { return KovCSP_StoredUser(s, 2, &chained); }), 0);
    EXPECT_EQ(KovCSP_CheckPasswd(server(), "PLAIN", "second2", chained.passwd), 0);
    EXPECT_TRUE(Opens(2, "differ1"));
}

}  // namespace
}  // namespace zelcs_users_change_test
