// Groups against scripted operations: the group list and what each query
// sends, the records an add or update sends, memberships and the group's
// cached user list, and the lists of application groups of a group.
#include <string>
#include <vector>

#include "client/zelcsvus.h"
#include "tests/client/csvtest.h"

namespace zelcsvgp_test {

using namespace zelcsvtest;

// The record comes zeroed from calloc, so copying at most size minus one bytes leaves the last
// byte zero and a long id is cut but still terminated. The caller owns the result; the scripted
// query hands it straight to Deliver.
KovUser* Member(const char* userid, KovId uid) {
    auto* u = static_cast<KovUser*>(std::calloc(1, sizeof(KovUser)));
    std::strncpy(u->userid, userid, sizeof u->userid - 1);
    u->uid = uid;
    return u;
}

// The handlers installed in SetUp write what the client passed into the fixture's members, and a
// test reads those members after the call. A test that needs other rows or answers replaces a
// handler or sets answer_ before the call concerned.
class Groups : public ScriptedTest {
  protected:
    // The group query delivers CLERKS (80001) and AUDIT (80002) for any
    // condition; the user query ANN (10) and BOB (11).
    void SetUp() override {
        ScriptedTest::SetUp();
        script_.groups_query = [this](KovServer* c, const char*, const char* group_cond,
                                      KovCSRowCallback row) {
            // A null condition is kept as "(all)", since a std::string cannot be assigned from
            // null and a test can then tell it from an empty condition. The last query's value
            // wins.
            group_condition_ = group_cond != nullptr ? group_cond : "(all)";
            Deliver(c, row, Group("CLERKS", 80001));
            Deliver(c, row, Group("AUDIT", 80002));
            return 0;
        };
        script_.user_query = [this](KovServer* c, const char*, const char* group_cond,
                                    KovCSRowCallback row) {
            user_group_condition_ = group_cond != nullptr ? group_cond : "(none)";
            Deliver(c, row, Member("ANN", 10));
            Deliver(c, row, Member("BOB", 11));
            return 0;
        };
        script_.group_change = [this](const std::string& op, KovServer*, KovGroup* g, KovUser* u,
                                      KovId owner) {
            // The group and user id are copied, so a test can read them whatever happens to the
            // client's records afterwards. The entry is pushed before answer_ is returned, so a
            // refused change is recorded too.
            sent_.push_back({op, *g, u != nullptr ? u->userid : "", owner});
            return answer_;
        };
    }

    // Walks the links from the first user, so the result is in list order. An empty vector does
    // not tell a list never asked for from one that was emptied.
    static std::vector<std::string> Members(CsvGroupEntry* group) {
        std::vector<std::string> out;
        for (CsvGroupUserEntry* u = CsvGetFirstGroupUser(group); u != nullptr;
             u = CsvGetNextGroupUser(u)) {
            out.emplace_back(u->userid);
        }
        return out;
    }

    struct Sent {
        std::string op;
        KovGroup group;
        std::string userid;
        KovId owner;
    };
    std::vector<Sent> sent_;
    // Zero accepts a change. A test sets another value to have the next changes refused, and it
    // stays in force until set again.
    KovCS answer_ = 0;
    std::string group_condition_;
    std::string user_group_condition_;
};

TEST_F(Groups, TwoRetrievalsSendOneRequestAndOneGroupIsAppendedAgain) {
    CsvServer* s = LogOn();
    EXPECT_EQ(CsvRetrieveGroups(s).rc, 0);
    EXPECT_EQ(CsvRetrieveGroups(s).rc, 0);
    EXPECT_EQ(script_.calls["group_query"], 1);
    EXPECT_EQ(group_condition_, "(all)");
    ASSERT_EQ(CsvGetNumGroups(s), 2);
    // CsvGetAllGroupNames gets no array length, so the vector must already hold as many pairs as
    // there are cached groups, which the assertion before it has fixed at 2.
    std::vector<CsvNamePair> names(2);
    EXPECT_EQ(CsvGetAllGroupNames(s, names.data()).rc, 0);
    EXPECT_STREQ(names[1].name, "AUDIT");
    EXPECT_STREQ(names[1].description, "about AUDIT");

    // The name goes out as a quoted literal with its inner quote doubled. The scripted query
    // ignores the condition and delivers both groups, so the list grows from 2 to 4 and its last
    // entry is AUDIT once more.
    EXPECT_EQ(CsvRetrieveOneGroup(s, "Pay'roll").rc, 0);
    EXPECT_EQ(group_condition_, "'Pay''roll'");
    EXPECT_EQ(CsvGetNumGroups(s), 4);  // cached groups are appended again
    EXPECT_EQ(CsvGetGroupGID(CsvGetLastGroup(s)), 80002);
}

TEST_F(Groups, AnAddSendsTheTextsCutToTheirFields) {
    CsvServer* s = LogOn();
    const std::string description(150, 'd');
    const std::string name(200, 'n');
    // The structure holds pointers into the two local strings, so these must outlive the adds. The
    // 7 is the owner, which travels in the id field of the sent group.
    CsvGroupInfo info{80005, name.c_str(), description.c_str(), 7};
    ASSERT_EQ(CsvGroupAdd(s, &info).rc, 0);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].op, "group_add");
    EXPECT_EQ(std::string(sent_[0].group.description), description.substr(0, 120));
    EXPECT_EQ(std::string(sent_[0].group.name), name.substr(0, 128));
    EXPECT_EQ(sent_[0].group.gid, 80005);
    EXPECT_EQ(sent_[0].group.id, 7);
    ASSERT_EQ(CsvGetNumGroups(s), 1);
    CsvGroupInfo* kept = nullptr;
    CsvRetrieveGroupInfo(CsvGetFirstGroup(s), &kept);
    ASSERT_NE(kept, nullptr);
    // The cached record is compared with the cut text, not the 150 characters passed in, so cache
    // and server hold the same description.
    EXPECT_EQ(std::string(kept->description), description.substr(0, 120));
    EXPECT_EQ(kept->owner, 7);

    // A description not given is sent empty.
    info.description = nullptr;
    ASSERT_EQ(CsvGroupAdd(s, &info).rc, 0);
    EXPECT_STREQ(sent_[1].group.description, "");
}

TEST_F(Groups, AnUpdateSendsTheAdministeringNumberAndReplacesTheRecord) {
    CsvServer* s = LogOn();
    ASSERT_EQ(CsvRetrieveGroups(s).rc, 0);
    CsvGroupEntry* clerks = CsvGetFirstGroup(s);
    CsvGroupInfo* info = nullptr;
    CsvRetrieveGroupInfo(clerks, &info);
    // This copies pointers, not texts: change.name still points at the text held by the entry that
    // is about to be updated. An update must therefore take the new texts before it lets go of the
    // old ones.
    CsvGroupInfo change = *info;
    change.description = "the clerks";
    ASSERT_EQ(CsvGroupUpdate(s, clerks, &change, 10).rc, 0);
    EXPECT_EQ(sent_[0].op, "group_update");
    EXPECT_EQ(sent_[0].owner, 10);
    EXPECT_STREQ(info->description, "the clerks");  // the record changed in place

    // The server's 5 reaches the caller as 9 with reason 7. The cached record may change after the
    // server has accepted, not before, so it still reads "the clerks".
    answer_ = 5;
    change.description = "not kept";
    const CsvStatus refused = CsvGroupUpdate(s, clerks, &change, 10);
    EXPECT_EQ(refused.rc, 9);
    EXPECT_EQ(refused.reason, 7);
    EXPECT_STREQ(info->description, "the clerks");
}

TEST_F(Groups, ADeleteGivesTheEntryToTheDestructExit) {
    // A lambda without captures is needed to pass as a plain function, and it can reach a static
    // vector but not an ordinary local. Being static, the vector keeps its contents between runs
    // in one process, hence the clear.
    static std::vector<std::string> dropped;
    dropped.clear();
    // The exit reads the group's name, so it has to be called while the entry is still intact.
    CsvSetGroupDestructExit([](CsvGroupEntry* g) { dropped.emplace_back(CsvGetGroupName(g)); });
    CsvServer* s = LogOn();
    ASSERT_EQ(CsvRetrieveGroups(s).rc, 0);
    ASSERT_EQ(CsvGroupDelete(s, CsvGetFirstGroup(s)).rc, 0);
    EXPECT_EQ(dropped, (std::vector<std::string>{"CLERKS"}));
    EXPECT_EQ(CsvGetNumGroups(s), 1);
    CsvDestroyGroupsList(s);
    EXPECT_EQ(dropped, (std::vector<std::string>{"CLERKS", "AUDIT"}));
    // The exit is set without naming a server, so it would outlast this test and be called for
    // other tests' groups.
    CsvSetGroupDestructExit(nullptr);
}

TEST_F(Groups, MembershipsChangeTheCachedUserListOnlyWhereTheyMatch) {
    CsvServer* s = LogOn();
    ASSERT_EQ(CsvRetrieveGroups(s).rc, 0);
    ASSERT_EQ(CsvRetrieveUsers(s).rc, 0);
    CsvGroupEntry* clerks = CsvGetFirstGroup(s);
    CsvUserEntry* ann = CsvGetFirstUser(s);
    CsvUserEntry* bob = CsvGetLastUser(s);

    // An uncached member's removal is still sent; the list stays.
    ASSERT_EQ(CsvGroupUserDelete(s, clerks, bob).rc, 0);
    EXPECT_EQ(script_.calls["group_delete_user"], 1);
    EXPECT_EQ(sent_.back().userid, "BOB");
    EXPECT_TRUE(Members(clerks).empty());

    // An add joins the cached list, retrieved or not.
    ASSERT_EQ(CsvGroupUserAdd(s, clerks, ann).rc, 0);
    EXPECT_EQ(Members(clerks), (std::vector<std::string>{"ANN"}));
    EXPECT_EQ(CsvGroupUserDelete(s, clerks, bob).rc, 0);
    EXPECT_EQ(Members(clerks), (std::vector<std::string>{"ANN"}));
    EXPECT_EQ(CsvGroupUserDelete(s, clerks, ann).rc, 0);
    EXPECT_TRUE(Members(clerks).empty());

    // A refused change leaves the list.
    answer_ = 13;
    // The server's 13 comes back as 6, whereas the 5 in the update test gives 9, so the client
    // translates codes instead of passing them through.
    EXPECT_EQ(CsvGroupUserAdd(s, clerks, ann).rc, 6);
    EXPECT_TRUE(Members(clerks).empty());
}

TEST_F(Groups, TheUsersOfAGroupAreAskedForOnceByACheckedCondition) {
    CsvServer* s = LogOn();
    ASSERT_EQ(CsvRetrieveGroups(s).rc, 0);
    CsvGroupEntry* audit = CsvGetLastGroup(s);
    // The condition is refused before anything is sent, as the count of 0 shows. The refusal does
    // not mark the list as retrieved either: the plain number that follows is sent, and its repeat
    // is answered without a second request.
    const CsvStatus refused = CsvGroupUserQuery(s, audit, "80002 OR 1=1");
    EXPECT_EQ(refused.rc, 9);
    EXPECT_EQ(refused.reason, 21);
    EXPECT_EQ(script_.calls["user_query"], 0);
    ASSERT_EQ(CsvGroupUserQuery(s, audit, "80002").rc, 0);
    EXPECT_EQ(user_group_condition_, "80002");
    EXPECT_EQ(Members(audit), (std::vector<std::string>{"ANN", "BOB"}));
    EXPECT_EQ(CsvGroupUserQuery(s, audit, "80002").rc, 0);
    EXPECT_EQ(script_.calls["user_query"], 1);
    CsvGroupUserFree(audit);
    EXPECT_TRUE(Members(audit).empty());
}

TEST_F(Groups, TheLatestInformationReplacesTheEntrysRecord) {
    CsvServer* s = LogOn();
    ASSERT_EQ(CsvRetrieveGroups(s).rc, 0);
    CsvGroupEntry* audit = CsvGetLastGroup(s);
    // Replacing the handler after the retrieval leaves the cached entry as AUDIT while the server
    // now answers AUDITORS for the same number.
    script_.groups_query = [this](KovServer* c, const char*, const char* group_cond,
                                  KovCSRowCallback row) {
        group_condition_ = group_cond;
        KovGroup* g = Group("AUDITORS", 80002);
        g->id = 10;
        Deliver(c, row, g);
        // A second row with another number must neither overwrite the entry nor join the list, so
        // the name stays AUDITORS and the count stays 2.
        Deliver(c, row, Group("OTHER", 80009));
        return 0;
    };
    ASSERT_EQ(CsvGetLatestGroupInfo(s, audit).rc, 0);
    EXPECT_EQ(group_condition_, "80002");
    EXPECT_STREQ(CsvGetGroupName(audit), "AUDITORS");
    EXPECT_EQ(CsvGetNumGroups(s), 2);
}

TEST_F(Groups, GroupNumbersComeFromTheServer) {
    // A request for a user number would yield -1 and fail the test. For groups the mode is added
    // to 80010, so the first available number is asked for with mode 0 and the highest with mode
    // 1, giving 80011.
    script_.get_id = [](KovServer*, std::int32_t is_user, std::int32_t mode, KovId* n) {
        *n = is_user == 0 ? 80010 + mode : -1;
        return 0;
    };
    CsvServer* s = LogOn();
    std::int64_t gid = 0;
    EXPECT_EQ(CsvGetFirstAvailGroupGID(s, &gid).rc, 0);
    EXPECT_EQ(gid, 80010);
    EXPECT_EQ(CsvGetMaxAvailGroupGID(s, &gid).rc, 0);
    EXPECT_EQ(gid, 80011);
}

TEST_F(Groups, AGroupsApplicationGroupsAreThoseItHasRowsOfItsOwnFor) {
    script_.sec_id_applgroup_query = [](KovServer* c, const char* sec_ids, KovCSRowCallback row) {
        EXPECT_STREQ(sec_ids, "= 80001");
        // Two rows are delivered, with ids 0 and 80001. The client keeps the one whose id equals
        // the group's own number, so the list has the single entry "group80001" and no next one.
        for (const KovId id : {0, 80001}) {
            auto* g = static_cast<KovApplGroup*>(std::calloc(1, sizeof(KovApplGroup)));
            std::snprintf(g->name, sizeof g->name, "group%d", id);
            g->id_applgroup.id = id;
            Deliver(c, row, g);
        }
        return 0;
    };
    CsvServer* s = LogOn();
    ASSERT_EQ(CsvRetrieveGroups(s).rc, 0);
    CsvGroupEntry* clerks = CsvGetFirstGroup(s);
    ASSERT_EQ(CsvGroupApplGroupQuery(s, clerks, "= 80001").rc, 0);
    ASSERT_NE(CsvGetFirstGroupApplGroup(clerks), nullptr);
    EXPECT_STREQ(CsvGetFirstGroupApplGroup(clerks)->name, "group80001");
    EXPECT_EQ(CsvGetNextGroupApplGroup(CsvGetFirstGroupApplGroup(clerks)), nullptr);
    CsvGroupApplGroupFree(clerks);
    EXPECT_EQ(CsvGetLastGroupApplGroup(clerks), nullptr);
}

}  // namespace zelcsvgp_test
