// The security-id checks that read the catalogue, against a real database:
// the administration rights the caller holds over a number, the caller's
// groups, and the holders of permission rows that only those decide.

#include "request/zelcs_secid.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "catalog/zelid_logon.h"
#include "cattest.h"
#include "request/zelcs_session.h"

namespace zelcs_secid_test {

namespace {

class SecIdReads : public ::testing::Test {
  protected:
    void SetUp() override {
        cat_ = std::make_unique<cattest::Catalog>("zelcs_secid");
        KovDB_RegisterLogonReads();
        // User 12 in group 80001; group 80002 owned by user 12 without
        // membership; group 80003 owned by group 80001; group 80004 owned by
        // somebody else, over which group 80001 holds a right to see; group
        // 80005 nobody's concern. User 14 is seen through a right of user 12.
        ASSERT_EQ(cat_->Unit([&](KovServer* s) {
            KovUser caller = cattest::User(12, "U12");
            KovUser other = cattest::User(13, "U13");
            KovUser seen = cattest::User(14, "U14");
            int rc = KovDB_UserAdd(s, &caller);
            if (rc == 0) rc = KovDB_UserAdd(s, &other);
            if (rc == 0) rc = KovDB_UserAdd(s, &seen);
            const KovGroup groups[] = {cattest::Group(80001, "G1"), cattest::Group(80002, "G2", 12),
                                       cattest::Group(80003, "G3", 80001),
                                       cattest::Group(80004, "G4", 13),
                                       cattest::Group(80005, "G5", 13)};
            for (const KovGroup& g : groups) {
                if (rc == 0) rc = KovDB_GroupAdd(s, &g);
            }
            if (rc == 0) rc = KovDB_UserAddToGroup(s, &caller, &groups[0]);
            const KovUsrGrpId rights[] = {
                {80004, 80001, 0x1}, {14, 12, 0x2}, {14, 13, 0x8}, {80005, 13, 0x3}};
            for (const KovUsrGrpId& r : rights) {
                if (rc == 0) rc = KovDB_UserGroupIdAdd(s, &r);
            }
            return rc;
        }),
                  0);
        std::strcpy(list_, "IN (12, 80001)");
        user_.user = 12;
        user_.list = list_;
        server()->sec_id = &user_;
    }
    void TearDown() override {
        server()->sec_id = nullptr;
        KovCS_SetLogonReads(nullptr);
    }
    KovServer* server() const { return cat_->server(); }

    std::unique_ptr<cattest::Catalog> cat_;
    char list_[32] = {};
    KovSecId user_{};
};

TEST_F(SecIdReads, RightsHeldByCallerOrItsGroups) {
    const struct {
        std::int32_t id;
        KovUsrGrpIdPerms bits;
    } cases[] = {{80004, 0x1}, {14, 0x2}, {80005, 0}, {13, 0}};
    for (const auto& c : cases) {
        KovUsrGrpIdPerms bits = 99;
        EXPECT_EQ(cat_->Unit([&](KovServer* s) { return KovCSP_GetUserGroupId(s, c.id, &bits); }),
                  0);
        EXPECT_EQ(bits, c.bits) << c.id;
    }
}

TEST_F(SecIdReads, CallersGroups) {
    int count = -1;
    std::int32_t* groups = nullptr;
    ASSERT_EQ(cat_->Unit([&](KovServer* s) { return KovCSP_AccessGroupInit(s, &count, &groups); }),
              0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(groups[0], 80001);
    std::free(groups);

    // A group administrator needs no array.
    user_.authority = 0x20;
    count = -1;
    ASSERT_EQ(cat_->Unit([&](KovServer* s) { return KovCSP_AccessGroupInit(s, &count, &groups); }),
              0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(groups, nullptr);
}

TEST_F(SecIdReads, HoldersOfPermissionRows) {
    const struct {
        std::int32_t holder;
        int visible;
    } cases[] = {
        {0, 1},     {12, 1}, {13, 0},  // everybody, the caller, another user
        {14, 1},                       // a user the caller holds a right over
        {80001, 1},                    // the caller's group
        {80002, 1},                    // owned by the caller, not a member
        {80003, 1},                    // owned by the caller's group
        {80004, 1},                    // the caller's group holds a right over it
        {80005, 0},                    // nobody's concern of the caller
        {80099, 0},                    // no such group
    };
    int count = 0;
    std::int32_t* groups = nullptr;
    ASSERT_EQ(cat_->Unit([&](KovServer* s) { return KovCSP_AccessGroupInit(s, &count, &groups); }),
              0);
    for (const auto& c : cases) {
        int visible = -1;
        EXPECT_EQ(cat_->Unit([&](KovServer* s) {
            return KovCSP_IdAccess(s, c.holder, count, groups, &visible);
        }),
                  0)
            << c.holder;
        EXPECT_EQ(visible, c.visible) << c.holder;
    }
    std::free(groups);
}

}  // namespace
}  // namespace zelcs_secid_test
