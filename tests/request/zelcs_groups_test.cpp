// Group and membership requests on a local connection against a real
// catalogue: the number range and authority of an add, the owner who
// administers its group without the group administrator's authority (the
// stored owner decides, not the one a request carries), the caller's
// security-id list after it joins, leaves or deletes a group, what a
// delete removes, and which groups a plain user sees.

#include "request/zelcs_groups.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "catalog/zelprt.h"
#include "request/zelcs_printers_cat.h"
#include "request/zelcs_userlists.h"
#include "request/zelcs_users_int.h"
#include "tests/request/idtest.h"

namespace zelcs_groups_test {

namespace {

// The fixture keeps two views of a logon in step: the rows in the catalogue, written directly by
// the Put helpers, and the caller's security-id list, which Enter rebuilds. A test that stores a
// membership with PutGroup must therefore also name that group in Enter, or the caller acts
// without it.
class GroupRequests : public idtest::Requests {
  protected:
    void SetUp() override {
        Requests::SetUp();
        Put(1, "CALLER", 0x4);
        Put(2, "PLAIN", 0);
        Put(3, "OTHER", 0);
        Enter(1, "CALLER", 0x4);
    }
    void TearDown() override {
        if (owned_) std::free(caller_.list);
        Requests::TearDown();
    }
    // Logs on as LogOn does, with a heap list the operations may replace.
    void Enter(std::int32_t uid, const char* userid, std::uint16_t authority,
               const std::string& groups = "") {
        // The previous text is released while caller_.list still points at it, because the strdup
        // below overwrites the pointer. On the first call owned_ is false, so a pointer that did
        // not come from the heap is never passed to free.
        if (owned_) std::free(caller_.list);
        LogOn(uid, userid, authority, groups);
        caller_.list = strdup(list_.c_str());
        owned_ = true;
    }
    // Whether the caller's list holds `id`.
    bool Listed(std::int32_t id) const {
        // A hit counts if no digit stands on either side, so part of a longer number does not
        // match. In "IN (2, 80002)" the id 2 is found between "(" and ",", while 8000 is followed
        // by another 2 and is rejected. The ends of the text count as blanks.
        const std::string list = caller_.list;
        const std::string number = std::to_string(id);
        for (std::size_t at = list.find(number); at != std::string::npos;
             at = list.find(number, at + 1)) {
            const char before = at > 0 ? list[at - 1] : ' ';
            const char after = at + number.size() < list.size() ? list[at + number.size()] : ' ';
            // The casts matter because isdigit is undefined for a negative char.
            if (!std::isdigit(static_cast<unsigned char>(before)) &&
                !std::isdigit(static_cast<unsigned char>(after)))
                return true;
        }
        return false;
    }
    // Puts a group and its members straight into the catalogue.
    void PutGroup(std::int32_t gid, const char* name, std::int32_t owner,
                  const std::vector<std::int32_t>& members = {}) {
        // This goes past the request layer, so no authority is checked and the caller's list stays
        // unchanged. The first failing add stops the later ones through rc. The assertion leaves
        // this helper alone; the calling test still runs on.
        const KovGroup g = cattest::Group(gid, name, owner);
        ASSERT_EQ(cat_->Unit([&](KovServer* s) {
            int rc = KovDB_GroupAdd(s, &g);
            for (const std::int32_t uid : members) {
                const KovUser u = cattest::User(uid, "");
                if (rc == 0) rc = KovDB_UserAddToGroup(s, &u, &g);
            }
            return rc;
        }),
                  0);
    }
    std::string Members(std::int32_t gid) {
        // Each uid is followed by a blank, in ascending order, so members 2 and 3 give "2 3 " and
        // a group without members gives an empty text.
        std::string text;
        for (const auto& row : cat_->Rows("SELECT uid FROM ROOT.ZELUSRGRP WHERE gid = " +
                                              std::to_string(gid) + " ORDER BY uid",
                                          1))
            text += row[0] + " ";
        return text;
    }
    std::string StoredName(std::int32_t gid) {
        const auto rows =
            cat_->Rows("SELECT name FROM ROOT.ZELGROUP WHERE gid = " + std::to_string(gid), 1);
        // An empty text stands for a group that is not stored, which is how the tests recognise a
        // deleted or refused group.
        return rows.empty() ? "" : rows[0][0];
    }
    std::vector<std::int32_t> Query(const char* user_cond = nullptr) {
        std::vector<std::int32_t> gids;
        server()->row_user_data = &gids;
        // A non-fatal check is needed here, as the fatal kind cannot be used in a function that
        // returns a value.
        EXPECT_EQ(KovCS_GroupQuery(server(), user_cond, nullptr, 0, 0, 0,
                                   [](void* data, void* row) {
                                       static_cast<std::vector<std::int32_t>*>(data)->push_back(
                                           static_cast<KovGroup*>(row)->gid);
                                       // A nonzero answer declines to keep the row, so the
                                       // callback copies the gid out and holds no pointer to the
                                       // row afterwards.
                                       return 1;
                                   }),
                  0);
        // The vector is local, so the server must not keep its address after this call.
        server()->row_user_data = nullptr;
        return gids;
    }

    bool owned_ = false;  // caller_.list is a heap text
};

TEST_F(GroupRequests, AddTakesNumbersFromTheFirstGroupIdWithGroupAuthority) {
    // The two numbers straddle the lower bound: 80000 fails with the general error and not the
    // authority one, and 80001 is accepted from the same caller.
    KovGroup below = cattest::Group(80000, "BELOW");
    EXPECT_EQ(KovCS_GroupAdd(server(), &below), kKovCSFailed);
    KovGroup first = cattest::Group(80001, "FIRST");
    ASSERT_EQ(KovCS_GroupAdd(server(), &first), 0);
    EXPECT_STREQ(first.upd_userid, "CALLER");
    EXPECT_EQ(StoredName(80001), "FIRST");
    EXPECT_NE(Console().find("Group Add: Group(FIRST) Id(80001)"), std::string::npos);

    // Authority 0 and 0x8 are refused, while 0x20 or 0x80 alone is enough.
    const struct {
        std::uint16_t authority;
        KovCS rc;
    } cases[] = {{0, kKovCSNotAuthorised}, {0x8, kKovCSNotAuthorised}, {0x20, 0}, {0x80, 0}};
    std::int32_t gid = 80002;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.authority);
        Enter(2, "PLAIN", c.authority);
        KovGroup g = cattest::Group(gid, "NEXT");
        EXPECT_EQ(KovCS_GroupAdd(server(), &g), c.rc);
        EXPECT_EQ(StoredName(gid), c.rc == 0 ? "NEXT" : "");
        // The number advances after a refusal too, so every case tests a gid that no earlier case
        // could have stored: 80002 to 80005.
        ++gid;
    }
}

TEST_F(GroupRequests, TheStoredOwnerAdministersItsGroup) {
    PutGroup(80001, "OWNERS", 0, {3});
    PutGroup(80002, "BYUSER", 2);
    PutGroup(80003, "BYGROUP", 80001);
    KovUser member = cattest::User(3, "OTHER");
    // The refusals come first because a successful case ends by deleting its group; 80002 and
    // 80003 must still exist when the first two cases are refused. In the last case user 3 owns
    // nothing directly but belongs to 80001, which owns 80003.
    const struct {
        std::int32_t uid;
        const char* groups;
        std::int32_t gid;
        KovCS rc;
    } cases[] = {
        {3, ", 80001", 80002, kKovCSNotAuthorised},
        {2, "", 80003, kKovCSNotAuthorised},
        {2, "", 80009, kKovCSNotFound},
        {2, "", 80002, 0},         // the owner itself
        {3, ", 80001", 80003, 0},  // a member of the owner group
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gid);
        SCOPED_TRACE(c.uid);
        Enter(c.uid, c.uid == 2 ? "PLAIN" : "OTHER", 0, c.groups);
        // Taken before the requests so that both outcomes can be compared with it: a refused add
        // changes nothing, and a successful add is undone by the delete of the same member.
        const std::string members = Members(c.gid);
        KovGroup g = cattest::Group(c.gid, "RENAMED", c.uid);  // claims the caller owns it
        EXPECT_EQ(KovCS_GroupUpdate(server(), &g, c.uid), c.rc);
        EXPECT_EQ(KovCS_GroupAddUser(server(), &g, &member), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(StoredName(c.gid), "RENAMED");
            EXPECT_EQ(Members(c.gid), "3 ");
            EXPECT_EQ(KovCS_GroupDeleteUser(server(), &g, &member), 0);
        } else {
            // This also holds for 80009, which is not stored and so reads as an empty name.
            EXPECT_NE(StoredName(c.gid), "RENAMED");
        }
        EXPECT_EQ(Members(c.gid), members);
        // The delete comes last since the earlier requests need the stored group, and it must give
        // the same answer as they did.
        EXPECT_EQ(KovCS_GroupDelete(server(), &g), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(StoredName(c.gid), "");
        }
    }
    const std::string console = Console();
    EXPECT_NE(console.find("Group Update: Group(RENAMED) Id(80002)"), std::string::npos);
    EXPECT_NE(console.find("User to Group Add: User(OTHER) Id(3), Group(RENAMED) Id(80003)"),
              std::string::npos);
    EXPECT_NE(console.find("User to Group Delete: User(OTHER) Id(3), Group(RENAMED) Id(80003)"),
              std::string::npos);
    EXPECT_NE(console.find("Group Delete: Group(RENAMED) Id(80002)"), std::string::npos);
}

TEST_F(GroupRequests, JoiningAndLeavingChangeTheCallersListAtOnce) {
    PutGroup(80001, "MINE", 2);
    PutGroup(80002, "ALSO", 2, {2});
    Enter(2, "PLAIN", 0, ", 80002");
    KovGroup g = cattest::Group(80001, "MINE");
    KovUser self = cattest::User(2, "PLAIN");
    ASSERT_EQ(KovCS_GroupAddUser(server(), &g, &self), 0);
    EXPECT_TRUE(Listed(80001));
    EXPECT_TRUE(Listed(80002));
    ASSERT_EQ(KovCS_GroupDeleteUser(server(), &g, &self), 0);
    EXPECT_FALSE(Listed(80001));
    // Leaving takes out just the one number and its separator; 80002, which was there from the
    // logon, remains.
    EXPECT_STREQ(caller_.list, "IN (2, 80002)");
    // Adding someone else leaves the caller's list as it is.
    KovUser other = cattest::User(3, "OTHER");
    ASSERT_EQ(KovCS_GroupAddUser(server(), &g, &other), 0);
    EXPECT_STREQ(caller_.list, "IN (2, 80002)");
}

TEST_F(GroupRequests, DeletingAGroupRemovesItsRowsRightsAndListEntry) {
    PutGroup(80001, "GONE", 2, {2, 3});
    Grant(3, 80001, 0x3);  // a right the group holds
    Grant(2, 1, 0x3);      // another
    Grant(80001, 3, 0x3);  // a right over the group, which a later group of
                           // the same number must not inherit
    KovPrinter printer{};
    printer.pid = 7;
    ASSERT_EQ(cat_->Unit([&](KovServer* s) { return KovDB_PrinterIdAdd(s, &printer, 80001); }), 0);
    Enter(2, "PLAIN", 0, ", 80001");
    KovGroup g = cattest::Group(80001, "");
    ASSERT_EQ(KovCS_GroupDelete(server(), &g), 0);
    // With the last group gone, the list changes from the IN form to a plain comparison with the
    // user's own id.
    EXPECT_STREQ(caller_.list, "= 2");
    EXPECT_EQ(Members(80001), "");
    // Of the three rights, the one that names 80001 on neither side survives.
    EXPECT_EQ(Rights(), "2:1:3\n");
    EXPECT_TRUE(cat_->Rows("SELECT pid FROM ROOT.ZELPRTUSR", 1).empty());
    // The request carried an empty name, so the GONE in the message comes from the stored group.
    EXPECT_NE(Console().find("Group Delete: Group(GONE) Id(80001)"), std::string::npos);
}

TEST_F(GroupRequests, AFailedDistributionCleanUpLeavesTheGroupAsItWas) {
    PutGroup(80001, "KEPT", 2, {2, 3});
    Grant(3, 80001, 0x3);
    Enter(2, "PLAIN", 0, ", 80001");
    // The clean-up is a process-wide hook, so it is set back to nullptr after use to keep it out
    // of later tests. Its failure code must come back from the delete, with the name, members,
    // rights and list entry all intact and no message written.
    KovCS_SetRDIdCleanup([](KovServer*, KovId) { return kKovCSFailed; });
    KovGroup g = cattest::Group(80001, "");
    EXPECT_EQ(KovCS_GroupDelete(server(), &g), kKovCSFailed);
    KovCS_SetRDIdCleanup(nullptr);
    EXPECT_EQ(StoredName(80001), "KEPT");
    EXPECT_EQ(Members(80001), "2 3 ");
    EXPECT_EQ(Rights(), "3:80001:3\n");
    EXPECT_TRUE(Listed(80001));
    EXPECT_EQ(Console().find("Group Delete:"), std::string::npos);
    // A clean-up that succeeds goes with the group.
    static KovId cleaned = 0;
    // A lambda passed as a plain function pointer cannot capture, which is why the id it receives
    // goes into a static variable.
    KovCS_SetRDIdCleanup([](KovServer*, KovId id) {
        cleaned = id;
        return 0;
    });
    EXPECT_EQ(KovCS_GroupDelete(server(), &g), 0);
    KovCS_SetRDIdCleanup(nullptr);
    EXPECT_EQ(cleaned, 80001);
    EXPECT_EQ(StoredName(80001), "");
    EXPECT_FALSE(Listed(80001));
}

TEST_F(GroupRequests, APlainUserSeesItsGroupsTheirGroupsAndTheGroupsItOwns) {
    PutGroup(80001, "MEMBER", 0, {2});
    PutGroup(80002, "OWNEDBYMEMBER", 80001);
    PutGroup(80003, "OWNED", 2);
    PutGroup(80004, "FOREIGN", 3, {3});
    PutGroup(80005, "OWNEDBYFOREIGN", 80004);
    Enter(2, "PLAIN", 0, ", 80001");
    // 80002 is visible because its owner, 80001, is a group of the caller. 80005 is not, as its
    // owner 80004 is foreign to user 2.
    EXPECT_EQ(Query(), (std::vector<std::int32_t>{80001, 80002, 80003}));
    // A user condition narrows the rows before the visibility test.
    EXPECT_EQ(Query("3"), (std::vector<std::int32_t>{}));
    Enter(1, "CALLER", 0x24);
    EXPECT_EQ(Query(), (std::vector<std::int32_t>{80001, 80002, 80003, 80004, 80005}));
    EXPECT_EQ(Query("3"), (std::vector<std::int32_t>{80004}));
}

TEST_F(GroupRequests, TheSpecialQueryFillsTheListsOfEveryChainedServer) {
    KovDB_RegisterPrinterCatalog();
    // The chain's server: a second catalogue where the user is in another
    // group and may use another printer.
    cattest::Catalog other("zelcs_groups_chain");
    // Each catalogue gets one group with user 2 in it and one printer assigned to that group. The
    // steps depend on each other, so the first error skips the rest.
    const auto fill = [](KovServer* s, std::int32_t gid, KovPid pid) {
        const KovGroup g = cattest::Group(gid, "G");
        const KovUser u = cattest::User(2, "PLAIN");
        KovPrinter p{};
        p.pid = pid;
        int rc = KovDB_GroupAdd(s, &g);
        if (rc == 0) rc = KovDB_UserAddToGroup(s, &u, &g);
        if (rc == 0) rc = KovDB_PrinterAdd(s, &p);
        if (rc == 0) rc = KovDB_PrinterIdAdd(s, &p, gid);
        return rc;
    };
    ASSERT_EQ(cat_->Unit([&](KovServer* s) { return fill(s, 80001, 7); }), 0);
    ASSERT_EQ(other.Unit([&](KovServer* s) { return fill(s, 80002, 8); }), 0);
    PutGroup(80003, "NOTMINE", 3, {3});
    // The chained server has its own security-id list naming 80002, whereas the caller's own list
    // names 80001, so each server must be queried with its own identity.
    idtest::ChainedServer link(server(), other.path, &system_, 2, "PLAIN", "IN (2, 80002)");
    Enter(2, "PLAIN", 0, ", 80001");

    // Twice: the second run replaces the lists of the first.
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(KovCS_GroupQuerySpecial(server()), 0);
        for (const auto& [s, gid, pid] :
             {std::tuple{server(), 80001, 7}, std::tuple{link.server(), 80002, 8}}) {
            ASSERT_NE(s->groups, nullptr);
            EXPECT_EQ(s->groups->group->gid, gid);
            // A null next proves two things: 80003, which has just user 3, was left out, and the
            // second run did not append to the first run's list.
            EXPECT_EQ(s->groups->next, nullptr);
            ASSERT_NE(s->printers, nullptr);
            EXPECT_EQ(s->printers->printer->pid, pid);
            EXPECT_EQ(s->printers->next, nullptr);
        }
    }

    // The lists hang on the servers and outlive the request, so they are freed here, while the
    // link and the second catalogue still exist.
    KovCS_GroupListFree(link.server());
    KovCS_PrinterListFree(link.server());
    KovCS_GroupListFree(server());
    KovCS_PrinterListFree(server());
    KovCS_SetPrintersCatalog(nullptr);
}

}  // namespace
}  // namespace zelcs_groups_test
