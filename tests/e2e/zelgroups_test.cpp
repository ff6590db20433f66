// Group and membership requests against the real server program over
// TCP/IP: the administrator adds a group below and at the first group id,
// a plain user who owns a group adds itself to it and gets its new
// security-id list in the answer, sees the group in its query, and deletes
// it again.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "request/zelcs_groups.h"
#include "request/zelcs_session.h"
#include "request/zelcs_users.h"
#include "tests/e2e/client_kit.h"
#include "tests/e2e/e2e_kit.h"

namespace zelgroups_test {

namespace {

using zele2e::Client;
using zele2e::ReadFile;

class GroupsOverTcp : public zele2e::AdminOnServer {};

int CollectGroups(void* data, void* row) {
    static_cast<std::vector<KovId>*>(data)->push_back(static_cast<KovGroup*>(row)->gid);
    return 1;  // not kept: freed at once
}

TEST_F(GroupsOverTcp, AnOwnerJoinsListsAndDeletesItsGroup) {
    KovServer* s = &admin_.server;
    // No group yet: the first free number is the first group id.
    KovId gid = 0;
    ASSERT_EQ(KovCS_GroupGetId(s, 0, &gid), 0);
    ASSERT_GT(gid, 1);
    KovGroup below{};
    below.gid = gid - 1;
    std::strcpy(below.name, "below");
    EXPECT_EQ(KovCS_GroupAdd(s, &below), kKovCSFailed);

    KovUser user{};
    user.uid = 401;
    std::strcpy(user.userid, "owner");
    std::strcpy(user.passwd, "owner123");
    KovPasswdRC status = 0;
    ASSERT_EQ(KovCS_UserAdd(s, &user, &status), 0);
    KovGroup group{};
    group.gid = gid;
    group.id = user.uid;  // the new user owns the group
    std::strcpy(group.name, "owned");
    ASSERT_EQ(KovCS_GroupAdd(s, &group), 0);
    EXPECT_STREQ(group.upd_userid, "admin");

    Client owner(inst_.port);
    KovUser row{};
    ASSERT_EQ(zele2e::LogOnAs(owner, "owner", "owner123", &row), 12);
    ASSERT_NE(owner.server.sec_id, nullptr);
    EXPECT_STREQ(owner.server.sec_id->list, "= 401");
    ASSERT_EQ(KovCS_GroupAddUser(&owner.server, &group, &row), 0);
    const std::string joined = "IN (401, " + std::to_string(gid) + ")";
    EXPECT_EQ(std::string(owner.server.sec_id->list), joined);

    std::vector<KovId> seen;
    owner.server.row_user_data = &seen;
    ASSERT_EQ(KovCS_GroupQuery(&owner.server, nullptr, nullptr, 0, 0, 0, CollectGroups), 0);
    EXPECT_EQ(seen, std::vector<KovId>{gid});

    ASSERT_EQ(KovCS_GroupDelete(&owner.server, &group), 0);
    EXPECT_STREQ(owner.server.sec_id->list, "= 401");
    seen.clear();
    ASSERT_EQ(KovCS_GroupQuery(&owner.server, nullptr, nullptr, 0, 0, 0, CollectGroups), 0);
    EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace zelgroups_test
