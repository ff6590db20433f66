// User requests on a local connection against a real catalogue: the next
// free user and group numbers, adding users (authority, the authority bits
// a creator may grant, the password rules, what an add leaves behind) and
// listing them with the caller's rights.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/zelcrypt.h"
#include "request/zelcs_passwd.h"
#include "tests/request/idtest.h"

namespace zelcs_users_test {

namespace {

// Drives user and group requests through the server record of a local connection, then checks the
// return code and status, the caller's own KovUser, and the rows and console lines left behind. An
// add test sets the caller's authority with LogOn where it matters, builds the request with
// NewUser and, to see the outcome, reads the row back with Stored. NewUser copies its strings with
// strcpy, so they must fit the record's fields. Query tests put their result vector in the
// connection's row_user_data, from where Collect receives it.
class UserRequests : public idtest::Requests {
  protected:
    // A new user as a client sends it.
    static KovUser NewUser(std::int32_t uid, const char* userid, const char* password,
                           KovUsrAdmin admin = 0) {
        KovUser u{};
        u.uid = uid;
        std::strcpy(u.userid, userid);
        std::strcpy(u.passwd, password);
        std::strcpy(u.name, userid);
        u.admin = admin;
        // The add test expects 0 here afterwards, which proves something only if the request
        // starts with another value.
        u.last_update = 12345;
        return u;
    }
    // The stored row of `uid`, hash included.
    KovUser Stored(std::int32_t uid) {
        KovUser row{};
        EXPECT_EQ(cat_->Unit([&](KovServer* s) { return KovCSP_StoredUser(s, uid, &row); }), 0);
        return row;
    }
};

// Mode 0 gives the lowest free number, mode 1 the one after the highest in use. With users 1, 2
// and 4 that is 3 and 5; with users 2 and 3, mode 0 goes back to 1. An empty table gives 1 in both
// modes.
TEST_F(UserRequests, NextFreeUserAndGroupNumbers) {
    const struct {
        std::vector<std::int32_t> users;
        std::int32_t mode;
        KovId expected;
    } cases[] = {
        {{1, 2, 4}, 0, 3}, {{2, 3}, 0, 1}, {{}, 0, 1}, {{1, 2, 4}, 1, 5}, {{}, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // The cases share one table: a user 1 left from the first would spoil the 1 expected for
        // {2, 3}.
        cat_->Sql("DELETE FROM ROOT.ZELUSER");
        for (std::int32_t uid : c.users) Put(uid, ("U" + std::to_string(uid)).c_str(), 0);
        KovId number = -1;
        ASSERT_EQ(KovCS_UserGetId(server(), c.mode, &number), 0);
        EXPECT_EQ(number, c.expected);
    }
    // Groups count from 80001, just above the highest user number. Once 80001, 80002 and 80004
    // exist, mode 0 fills the gap at 80003 and mode 1 gives 80005.
    for (std::int32_t mode : {0, 1}) {
        KovId number = -1;
        ASSERT_EQ(KovCS_GroupGetId(server(), mode, &number), 0);
        EXPECT_EQ(number, 80001);
    }
    for (std::int32_t gid : {80001, 80002, 80004}) {
        const KovGroup group = cattest::Group(gid, ("G" + std::to_string(gid)).c_str());
        ASSERT_EQ(cat_->Unit([&](KovServer* s) { return KovDB_GroupAdd(s, &group); }), 0);
    }
    KovId number = -1;
    ASSERT_EQ(KovCS_GroupGetId(server(), 0, &number), 0);
    EXPECT_EQ(number, 80003);
    ASSERT_EQ(KovCS_GroupGetId(server(), 1, &number), 0);
    EXPECT_EQ(number, 80005);
}

TEST_F(UserRequests, AddNeedsAnAdministratorAndAUserNumber) {
    const std::string console = Console();
    KovPasswdRC status = -1;
    // Every authority bit except 0x4, 0x8 and 0x40, that is 0xffb3. The refusal shows that none of
    // the others lets a caller add users; further down, 0x40 alone is enough.
    LogOn(1, "CALLER", 0xffff & ~0x4c);
    KovUser user = NewUser(7, "NEW", "secret1");
    EXPECT_EQ(KovCS_UserAdd(server(), &user, &status), kKovCSNotAuthorised);
    EXPECT_EQ(status, 0);
    LogOn(1, "CALLER", 0x40);
    // 80001 is the first group number, so it is refused even with the right authority, while 80000
    // is still taken for a user.
    user = NewUser(80001, "NEW", "secret1");
    EXPECT_EQ(KovCS_UserAdd(server(), &user, &status), kKovCSFailed);
    EXPECT_EQ(cat_->Count("ZELUSER"), 0u);
    EXPECT_EQ(Console(), console);
    user = NewUser(80000, "NEW", "secret1");
    EXPECT_EQ(KovCS_UserAdd(server(), &user, &status), 0);
}

// Without bit 0x4, a caller's request is cut down to the bits it holds: 0x1c asked by 0x8 leaves
// 0x8. The caller with 0x40 asks for 0x3c3 and gets 0x40 plus 0x100, which it may set without
// holding it. A caller with 0x4 grants all it asks for. Bits cut away are not an error: the add
// still returns 0.
TEST_F(UserRequests, ACreatorGrantsOnlyTheAuthorityItHolds) {
    const struct {
        std::uint16_t caller;
        KovUsrAdmin asked;
        KovUsrAdmin stored;
    } cases[] = {
        {0x8, 0x1c, 0x8},    {0x18, 0x1c, 0x18},
        {0x4, 0x1c, 0x1c},   {0x40, 0x3c3, 0x140},  // only its own bit and the revoked bit
        {0xc, 0x3ff, 0x3ff},
    };
    std::int32_t uid = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caller);
        LogOn(1, "CALLER", c.caller);
        KovUser user = NewUser(uid, ("U" + std::to_string(uid)).c_str(), "secret1", c.asked);
        KovPasswdRC status = -1;
        ASSERT_EQ(KovCS_UserAdd(server(), &user, &status), 0);
        EXPECT_EQ(Stored(uid).admin, c.stored);
        ++uid;
    }
}

// Too short and too long fail differently. Five characters or none give kKovCSNotAuthorised with
// status 1 and no text; nine give kKovCSFailed with status 0 and a message. Six and eight
// characters are accepted.
TEST_F(UserRequests, PasswordRulesComeBeforeTheUnitOfWork) {
    const struct {
        const char* password;
        KovCS rc;
        KovPasswdRC status;
    } cases[] = {
        {"abcdef", 0, 0},   {"abcde", kKovCSNotAuthorised, 1}, {"", kKovCSNotAuthorised, 1},
        {"abcdefgh", 0, 0}, {"abcdefghi", kKovCSFailed, 0},
    };
    std::int32_t uid = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        // Cleared for each case, so that the comparison below sees only text written by this add.
        server()->msg_text[0] = '\0';
        KovUser user = NewUser(uid, ("P" + std::to_string(uid)).c_str(), c.password);
        KovPasswdRC status = -1;
        EXPECT_EQ(KovCS_UserAdd(server(), &user, &status), c.rc);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(std::string(server()->msg_text),
                  c.rc == kKovCSFailed ? "Password must not exceed 8 characters in length" : "");
        ++uid;
    }
    // The rows of the six- and eight-character passwords; the three refused adds left none.
    EXPECT_EQ(cat_->Count("ZELUSER"), 2u);
    // Nine characters pass on a connection that takes long passwords.
    server()->conn.flags2 |= kKovCF2LongPasswords;
    KovUser user = NewUser(uid, "LONG", "abcdefghi");
    EXPECT_EQ(KovCS_UserAdd(server(), &user, nullptr), 0);
    // Without a minimum the empty password is taken.
    system_.passwd_min_len = 0;
    user = NewUser(uid + 1, "EMPTY", "");
    EXPECT_EQ(KovCS_UserAdd(server(), &user, nullptr), 0);
}

TEST_F(UserRequests, AnAddLeavesTheHashTheCreatorsRightsAndOneMessage) {
    system_.sys_mask = 0;  // ids and passwords folded to upper case
    KovUser user = NewUser(7, "newbie", "Secret1", 0);
    KovPasswdRC status = -1;
    ASSERT_EQ(KovCS_UserAdd(server(), &user, &status), 0);
    EXPECT_EQ(status, 0);
    const KovUser blank{};
    // The whole field is compared, because characters left behind a leading zero byte would escape
    // a string compare.
    EXPECT_EQ(std::memcmp(user.passwd, blank.passwd, sizeof user.passwd), 0);
    EXPECT_STREQ(user.userid, "NEWBIE");
    EXPECT_EQ(user.last_update, 0);
    EXPECT_STREQ(user.upd_userid, "CALLER");
    const KovUser stored = Stored(7);
    EXPECT_EQ(stored.last_update, 0);
    EXPECT_EQ(std::strlen(stored.passwd), static_cast<std::size_t>(kZelCryptHashLength));
    // The hash was made from the folded password, and the check does not fold what it is given:
    // SECRET1 matches, Secret1 as first typed does not.
    EXPECT_EQ(KovCSP_CheckPasswd(server(), "NEWBIE", "SECRET1", stored.passwd), 0);
    EXPECT_EQ(KovCSP_CheckPasswd(server(), "NEWBIE", "Secret1", stored.passwd),
              kKovCSNotAuthorised);
    EXPECT_EQ(Rights(), "7:1:3\n");
    EXPECT_NE(Console().find("User Add: Userid(NEWBIE) Id(7)"), std::string::npos);
    // A second add of the number is a duplicate and writes no message.
    user = NewUser(7, "OTHER", "secret1");
    EXPECT_EQ(KovCS_UserAdd(server(), &user, &status), kKovCSExists);
    // The password is wiped on this failure too, so a caller that tries again must fill it in
    // anew.
    EXPECT_EQ(user.passwd[0], '\0');
    EXPECT_EQ(Console().find("Userid(OTHER)"), std::string::npos);
}

TEST_F(UserRequests, AStoredHashOfTwoCharactersAcceptsNothing) {
    // The last value typed equals the stored text itself; accepting it would mean the field was
    // compared as a plain password.
    for (const char* typed : {"x", "", "ab"})
        EXPECT_EQ(KovCSP_CheckPasswd(server(), "U", typed, "ab"), kKovCSNotAuthorised) << typed;
}

// Copies the record by value, because a pointer to the row would dangle once the query has freed
// it.
int Collect(void* data, void* row) {
    auto* rows = static_cast<std::vector<KovUser>*>(data);
    rows->push_back(*static_cast<KovUser*>(row));
    return 1;  // not kept: the query frees it
}

// The caller sees itself with 3 without any grant, MINE with 2 through its own number 1, and OURS
// with 1 through group 80001, which LogOn adds to its list. OTHER is granted to 9, which is not in
// that list, so it stays out.
TEST_F(UserRequests, AQueryShowsAPlainCallerItselfAndTheUsersItAdministers) {
    Put(1, "CALLER", 0);
    Put(2, "MINE", 0);
    Put(3, "OURS", 0);
    Put(4, "OTHER", 0);
    Put(5, "SEEN", 0);
    Grant(2, 1, 0x2);
    Grant(3, 80001, 0x1);
    Grant(5, 1, 0x4);  // a bit the request layer does not read: not visible
    Grant(4, 9, 0x3);
    LogOn(1, "CALLER", 0x10, ", 80001");
    std::vector<KovUser> rows;
    server()->row_user_data = &rows;
    ASSERT_EQ(KovCS_UserQuery(server(), nullptr, nullptr, 0, 0, 0, Collect), 0);
    std::string seen;
    for (const KovUser& u : rows) {
        seen += std::string(u.userid) + ":" + std::to_string(u.permissions) + " ";
        EXPECT_EQ(u.passwd[0], '\0');
    }
    EXPECT_EQ(seen, "CALLER:3 MINE:2 OURS:1 ");

    // An administrator sees everybody with every right.
    rows.clear();
    LogOn(1, "CALLER", 0x8);
    // The pattern carries its own SQL quotes. It matches OTHER and OURS, and both come with 3
    // although no grant has changed.
    ASSERT_EQ(KovCS_UserQuery(server(), "'O%'", nullptr, 0, 0, 0, Collect), 0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].permissions, 3u);
    EXPECT_EQ(rows[1].permissions, 3u);
}

TEST_F(UserRequests, AQueryNamingACabinetShowsOnlyItsHolders) {
    Put(2, "A", 0);
    Put(3, "B", 0);
    ASSERT_EQ(cat_->Sql("INSERT INTO ROOT.ZELCABPERMS (cid, id, perms) VALUES (4, 3, 1)"), 0);
    std::vector<KovUser> rows;
    server()->row_user_data = &rows;
    // The 4 is the cabinet number. Only user 3 has a permission row for it, so A is left out
    // although it is in the user table.
    ASSERT_EQ(KovCS_UserQuery(server(), nullptr, nullptr, 0, 0, 4, Collect), 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_STREQ(rows[0].userid, "B");
}

}  // namespace
}  // namespace zelcs_users_test
