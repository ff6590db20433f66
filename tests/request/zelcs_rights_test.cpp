// Administration-rights requests on a local connection against a real
// catalogue: who may change rights (and over whom), the rows and messages
// of a change, deletes by holder and of a missing right, and the query.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/request/idtest.h"

namespace zelcs_rights_test {

namespace {

// The five users cover the authorities that matter here: 0x4 for the system administrator, 0x8 for
// the user administrator, 0x10 as a further one, and none. They are both callers and users over
// whom rights are given.
class RightsRequests : public idtest::Requests {
  protected:
    void SetUp() override {
        Requests::SetUp();
        Put(1, "CALLER", 0x4);
        Put(2, "PLAIN", 0);
        Put(3, "SYSADM", 0x4);
        Put(4, "AGADM", 0x10);
        Put(5, "USRADM", 0x8);
    }
    // The user id serves as the name too, so messages show it unless a test overwrites the name.
    KovUser Row(std::int32_t uid, const char* userid) { return cattest::User(uid, userid, userid); }
};

TEST_F(RightsRequests, ChangesNeedUserOrSystemAdministrator) {
    KovUser user = Row(2, "PLAIN");
    KovUser holder = Row(5, "USRADM");
    KovGroup group = cattest::Group(80001, "G1");
    // An existing right over user 2 gives the refused delete something it could wrongly remove.
    Grant(2, 1, 0x3);
    const std::string before = Rights();
    const std::string console = Console();
    const std::vector<std::pair<const char*, std::function<KovCS()>>> cases = {
        {"add", [&] { return KovCS_UserGroupIdAdd(server(), &user, &holder, nullptr, 1); }},
        {"update", [&] { return KovCS_UserGroupIdUpdate(server(), &user, nullptr, &group, 1); }},
        {"delete", [&] { return KovCS_UserGroupIdDelete(server(), &user, nullptr, nullptr); }},
    };
    // The mask gives 0xfff3, all bits but 0x4 and 0x8. No mix of other authorities may replace
    // those two.
    LogOn(5, "USRADM", 0xffff & ~0xc);
    for (const auto& [name, call] : cases) EXPECT_EQ(call(), kKovCSNotAuthorised) << name;
    // A connection without a security identity must be refused in the same way, not read through
    // the null pointer.
    server()->sec_id = nullptr;
    for (const auto& [name, call] : cases) EXPECT_EQ(call(), kKovCSNotAuthorised) << name;
    EXPECT_EQ(Rights(), before);
    EXPECT_EQ(Console(), console);
}

TEST_F(RightsRequests, RightsOverAnAdministratorNeedTheAuthorityThatReachesIt) {
    // Who the caller is, over whom it grants, and the answer.
    const struct {
        // A user administrator (0x8) reaches plain users. Over a holder of 0x10 it needs that bit
        // as well, so 0x8 fails and 0x18 passes. Over a system administrator even 0x18 fails, and
        // just 0x4 will do.
        std::uint16_t caller;
        std::int32_t uid;
        const char* userid;
        KovCS rc;
    } cases[] = {
        {0x8, 3, "SYSADM", kKovCSNotAuthorised},  // a system administrator
        {0x18, 3, "SYSADM", kKovCSNotAuthorised},
        {0x8, 4, "AGADM", kKovCSNotAuthorised},  // holds 0x10
        {0x18, 4, "AGADM", 0},
        {0x8, 2, "PLAIN", 0},
        {0x4, 3, "SYSADM", 0},
        {0x4, 4, "AGADM", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.userid);
        SCOPED_TRACE(c.caller);
        // The authority comes from the logon, not from the caller's row: user 5 is stored with 0x8
        // but passes as 0x4 in the last cases.
        LogOn(5, "USRADM", c.caller);
        // Row() passes on just the number and the names. The authority of the administered user
        // was stored by SetUp.
        KovUser user = Row(c.uid, c.userid);
        KovUser self = Row(5, "USRADM");
        EXPECT_EQ(KovCS_UserGroupIdAdd(server(), &user, &self, nullptr, 0x2), c.rc);
        EXPECT_EQ(KovCS_UserGroupIdUpdate(server(), &user, &self, nullptr, 0x3), c.rc);
        // Removes the right again, so the next case can add its own without meeting a duplicate
        // and the table is empty at the end.
        if (c.rc == 0) {
            EXPECT_EQ(KovCS_UserGroupIdDelete(server(), &user, &self, nullptr), 0);
        }
    }
    EXPECT_EQ(Rights(), "");
}

TEST_F(RightsRequests, ChangesWriteRowsAndOneMessageEach) {
    KovUser user = Row(2, "PLAIN");
    KovUser holder = Row(5, "USRADM");
    // Makes the name differ from the user id. The messages expected below say "User Admin", so
    // they are built from the name.
    std::strcpy(holder.name, "User Admin");
    KovGroup group = cattest::Group(80001, "G1");
    ASSERT_EQ(KovCS_UserGroupIdAdd(server(), &user, &holder, nullptr, 0x1), 0);
    ASSERT_EQ(KovCS_UserGroupIdAdd(server(), &user, nullptr, &group, 0x2), 0);
    // The same user and group a second time: the add is refused and must not overwrite the
    // permissions.
    EXPECT_EQ(KovCS_UserGroupIdAdd(server(), &user, nullptr, &group, 0x2), kKovCSExists);
    ASSERT_EQ(KovCS_UserGroupIdUpdate(server(), &user, &holder, nullptr, 0x3), 0);
    ASSERT_EQ(KovCS_UserGroupIdUpdate(server(), &user, nullptr, &group, 0x1), 0);
    // A line reads administered user, holder, permissions. Each update changed its own row alone:
    // holder 5 went from 1 to 3 and group 80001 from 2 to 1.
    EXPECT_EQ(Rights(), "2:5:3\n2:80001:1\n");
    ASSERT_EQ(KovCS_UserGroupIdDelete(server(), &user, &holder, nullptr), 0);
    ASSERT_EQ(KovCS_UserGroupIdDelete(server(), &user, nullptr, &group), 0);
    EXPECT_EQ(Rights(), "");
    const std::string console = Console();
    for (const char* text : {
             "User Id Add: User(PLAIN) Id(2), User(User Admin) Id(5), Perms(1)",
             "User Id Add: User(PLAIN) Id(2), Group(G1) Id(80001), Perms(2)",
             "User Id Update: User(PLAIN) Id(2), User(User Admin) Id(5), Perms(3)",
             "User Id Update: User(PLAIN) Id(2), Group(G1) Id(80001), Perms(1)",
             "User Id Delete: User(PLAIN) Id(2), User(User Admin) Id(5)",
             "User Id Delete: User(PLAIN) Id(2), Group(G1) Id(80001)",
         }) {
        EXPECT_NE(console.find(text), std::string::npos) << text;
    }
    // The duplicate add wrote nothing.
    std::size_t adds = 0;
    // Continues one character past each hit until none is left. Three adds were made, and two
    // messages are expected.
    for (std::size_t at = console.find("User Id Add:"); at != std::string::npos;
         at = console.find("User Id Add:", at + 1))
        ++adds;
    EXPECT_EQ(adds, 2u);
}

TEST_F(RightsRequests, DeleteByHolderAloneRemovesAllItsRightsWithoutAMessage) {
    Grant(2, 5, 0x3);
    Grant(3, 5, 0x1);
    Grant(2, 1, 0x3);
    KovUser holder = Row(5, "USRADM");
    const std::string console = Console();
    // Without an administered user the holder decides: the rights of 5 over users 2 and 3 go,
    // while that of user 1 over 2 stays.
    EXPECT_EQ(KovCS_UserGroupIdDelete(server(), nullptr, &holder, nullptr), 0);
    EXPECT_EQ(Rights(), "2:1:3\n");
    EXPECT_EQ(Console(), console);
}

TEST_F(RightsRequests, DeletingAMissingRightAnswersElevenAndCommits) {
    KovUser user = Row(2, "PLAIN");
    KovUser holder = Row(5, "USRADM");
    const std::string console = Console();
    EXPECT_EQ(KovCS_UserGroupIdDelete(server(), &user, &holder, nullptr), kKovCSNotFound);
    EXPECT_EQ(Console(), console);
    // The unit was closed: the next operation opens its own and works.
    EXPECT_EQ(KovCS_UserGroupIdAdd(server(), &user, &holder, nullptr, 0x3), 0);
    EXPECT_EQ(Rights(), "2:5:3\n");
}

int Collect(void* data, void* row) {
    auto* rows = static_cast<std::vector<KovUsrGrpId>*>(data);
    // Copies the struct, because the row itself is gone once the query has freed it. The tests
    // read just the ids from the copies.
    rows->push_back(*static_cast<KovUsrGrpId*>(row));
    return 1;  // not kept: the query frees it
}

TEST_F(RightsRequests, QueryDeliversTheRowsOfOneAdministeredUser) {
    Grant(2, 5, 0x3);
    Grant(2, 80001, 0x1);
    Grant(3, 5, 0x2);
    std::vector<KovUsrGrpId> rows;
    server()->row_user_data = &rows;
    ASSERT_EQ(KovCS_UserGroupIdQuery(server(), 2, Collect), 0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, 2);
    // The query promises no order here, so the two holders are checked by their sum, 80006.
    EXPECT_EQ(rows[0].owner_id + rows[1].owner_id, 5 + 80001);
    rows.clear();
    // A user over whom nobody has rights is no error: the answer is 0 and the callback is not
    // called.
    EXPECT_EQ(KovCS_UserGroupIdQuery(server(), 4, Collect), 0);
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(KovCS_UserGroupIdFree(nullptr), nullptr);
}

}  // namespace
}  // namespace zelcs_rights_test
