// Session lists against scripted queries: the order of the folder list and
// its duplicates, lookups by name and pattern and the condition each
// sends, cabinets, and the groups of the user and of chained servers.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/client/csvtest.h"

namespace zelcsvlg_lists_test {

using namespace zelcsvtest;

// The tests script the folder, cabinet and group queries and then read the session's lists
// directly. Folder lists are checked through Names, so a wrong link in either direction or a wrong
// count fails along with a wrong order.
class Lists : public ScriptedTest {
  protected:
    // The folder query delivers `names` in this order.
    void Delivers(std::vector<std::string> names) {
        // The lambda copies the names because it runs later, when a folder query calls it, after
        // the argument of Delivers is gone.
        script_.folder_query = [names](KovServer* c, const char*, const char*,
                                       KovCSRowCallback row) -> KovCS {
            for (const std::string& n : names) Deliver(c, row, Folder(n.c_str()));
            return 0;
        };
    }

    // Returns the display names from head to tail and checks the list's structure on the way, so a
    // test that calls it also verifies the prev links and the stored count.
    static std::vector<std::string> Names(CsvServer* s) {
        std::vector<std::string> out;
        for (CsvFolderEntry* e = s->folders.first; e != nullptr; e = e->next) {
            out.push_back(e->display_name);
        }
        // The links agree both ways.
        std::vector<std::string> back;
        // Inserting at the front reverses the walk from the tail, so a sound list gives the same
        // sequence as the forward walk.
        for (CsvFolderEntry* e = s->folders.last; e != nullptr; e = e->prev) {
            back.insert(back.begin(), e->display_name);
        }
        EXPECT_EQ(out, back);
        EXPECT_EQ(static_cast<std::size_t>(s->folders.count), out.size());
        return out;
    }
};

// Names compare without regard to case, and a new one goes before the first that is not less.
// Traced: b; then A, b; then A, b, c; and the final "a" equals "A", so it lands in front of it.
TEST_F(Lists, FoldersListByNameAndALaterEqualNameGoesFirst) {
    Delivers({"b", "A", "c", "a"});
    CsvServer* s = LogOn();
    EXPECT_EQ(CsvFolderQuery(s).rc, 0);
    EXPECT_EQ(Names(s), (std::vector<std::string>{"a", "A", "b", "c"}));
    // A filled list is not asked for again.
    EXPECT_EQ(CsvFolderQuery(s).rc, 0);
    EXPECT_EQ(script_.calls["folder_query"], 1);
}

// The same delivery as in the test before, but with the suppress setting on, "a" meets the equal
// "A" and is dropped. The first spelling to arrive is the one that stays.
TEST_F(Lists, WithTheListKeptDuplicatesByDisplayNameAreDropped) {
    Delivers({"b", "A", "c", "a"});
    CsvServer* s = LogOn();
    CsvSetSuppressFolderListDestroyDuringQuery(s, 1);
    EXPECT_EQ(CsvFolderQuery(s).rc, 0);
    EXPECT_EQ(Names(s), (std::vector<std::string>{"A", "b", "c"}));
}

// The halving insertion places every name where a walk from the head
// would: after every name less than it, before the first that is not.
TEST_F(Lists, HalvingInsertionAgreesWithAWalkFromTheHead) {
    // The fixed seed gives the same deliveries on each run. The 12 pool names with 7 digits make
    // 84 possible spellings, so 200 draws must repeat some, and pairs such as "alpha" and "Alpha"
    // add names equal only without case.
    std::mt19937 random(42);
    const std::vector<std::string> pool = {"alpha", "Alpha", "beta", "BETA", "gamma", "delta",
                                           "Delta", "eps",   "zeta", "eta",  "Theta", "iota"};
    std::vector<std::string> delivered;
    for (int i = 0; i < 200; ++i)
        delivered.push_back(pool[random() % pool.size()] + std::to_string(random() % 7));
    std::vector<std::string> expected;
    for (const std::string& n : delivered) {
        // The plain model of the insertion rule: find the first name that is not less, ignoring
        // case, and insert before it. Equal names therefore end up in reverse order of arrival,
        // and a name greater than the rest goes to the end.
        auto at = std::find_if(expected.begin(), expected.end(), [&](const std::string& e) {
            return ZelOS_stricmp(e.c_str(), n.c_str()) >= 0;
        });
        expected.insert(at, n);
    }
    Delivers(delivered);
    CsvServer* s = LogOn();
    EXPECT_EQ(CsvFolderQuery(s).rc, 0);
    // The comparison is case sensitive, so it also checks the order among names that differ only
    // in case.
    EXPECT_EQ(Names(s), expected);
}

TEST_F(Lists, AChainedServersFolderShowsTheServersName) {
    KovServer chained{};
    std::strcpy(chained.server_name, "ARCHIVE2");
    script_.folder_query = [&](KovServer* c, const char*, const char*, KovCSRowCallback row) {
        // The chained folder arrives first but is listed second, because the sort uses the display
        // name: "Payroll" is a prefix of "Payroll (ARCHIVE2)" and so comes before it.
        Deliver(c, row, Folder("Payroll", 1, &chained));
        Deliver(c, row, Folder("Payroll", 2));
        return 0;
    };
    CsvServer* s = LogOn();
    CsvFolderQuery(s);
    EXPECT_EQ(Names(s), (std::vector<std::string>{"Payroll", "Payroll (ARCHIVE2)"}));
    // CsvGetAllFolderNames receives no array size, so the caller must size the array from
    // CsvGetNumFolders beforehand.
    std::vector<CsvFolderName> names(static_cast<std::size_t>(CsvGetNumFolders(s)));
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(CsvGetAllFolderNames(s, names.data()).rc, 0);
    EXPECT_STREQ(names[1].name, "Payroll (ARCHIVE2)");
    // The server's name is added to the display name only; the description still speaks of plain
    // "Payroll".
    EXPECT_STREQ(names[1].description, "about Payroll");
}

TEST_F(Lists, TheQueryIsRestrictedToTheUsersGroupsAndNeedsFolderSupport) {
    std::string restriction;
    script_.folder_query = [&](KovServer*, const char* sec_ids, const char*, KovCSRowCallback) {
        // A null condition is recorded as "(none)", which keeps it apart from the empty string
        // that means the query was never sent.
        restriction = sec_ids != nullptr ? sec_ids : "(none)";
        return 0;
    };
    CsvServer* s = LogOn();
    EXPECT_EQ(CsvFolderQuery(s).rc, 0);
    EXPECT_EQ(restriction, "IN (7, 80001)");
    CsGlobals().folders_supported = false;
    // With the text cleared, an empty string after the next call proves that no query went out.
    // The flag sits in the global state rather than in the session, so it affects a session that
    // is already logged on.
    restriction.clear();
    EXPECT_EQ(CsvFolderQuery(s).rc, 0);
    EXPECT_EQ(restriction, "");
    EXPECT_EQ(CsvFolderQuery(nullptr).rc, 0);
}

// The reason depends on the operation as well as on the result: 6 gives reason 10 here, while the
// same 6 from a group query gives 85 further down.
TEST_F(Lists, AQueryFailureIsConvertedWithTheFolderQueryKind) {
    script_.folder_query = [](KovServer* c, const char*, const char*, KovCSRowCallback row) {
        Deliver(c, row, Folder("kept"));
        return 6;
    };
    CsvServer* s = LogOn();
    const CsvStatus st = CsvFolderQuery(s);
    EXPECT_EQ(st.rc, 9);
    EXPECT_EQ(st.reason, 10);
    EXPECT_EQ(Names(s), (std::vector<std::string>{"kept"}));  // rows before a failure stay
}

TEST_F(Lists, ByNameAListedNameSendsNothingAndANewOneTravelsQuoted) {
    std::vector<std::string> conditions;
    script_.folder_query = [&](KovServer* c, const char*, const char* cond, KovCSRowCallback row) {
        // One entry is stored per query, null conditions included, so the size of the vector is
        // also the number of queries sent.
        conditions.push_back(cond != nullptr ? cond : "");
        if (conditions.size() == 1) Deliver(c, row, Folder("Claims"));
        // The row is delivered only for this exact condition, so finding the folder shows that the
        // quote in the name was doubled.
        if (std::string(cond ? cond : "") == "IN ('Pay''roll')") {
            Deliver(c, row, Folder("Pay'roll"));
        }
        return 0;
    };
    CsvServer* s = LogOn();
    CsvFolderQuery(s);
    // "Claims" came with the first query, so the lookup is answered from the list and the number
    // of conditions stays at 1.
    EXPECT_EQ(CsvFolderQueryByName(s, "Claims").rc, 0);
    EXPECT_EQ(conditions.size(), 1u);
    EXPECT_EQ(CsvFolderQueryByName(s, "Pay'roll").rc, 0);
    ASSERT_EQ(conditions.size(), 2u);
    EXPECT_EQ(conditions[1], "IN ('Pay''roll')");
    // A lookup by plain name adds its folder to the list and leaves the earlier entries in place.
    EXPECT_EQ(Names(s), (std::vector<std::string>{"Claims", "Pay'roll"}));
    // The exact listed name, case and all: "claims" is asked for.
    EXPECT_EQ(CsvFolderQueryByName(s, "claims").rc, 0);
    ASSERT_EQ(conditions.size(), 3u);
    EXPECT_EQ(conditions[2], "IN ('claims')");
}

TEST_F(Lists, APatternReplacesTheListAndFindingNothingIsNinetySeventySeven) {
    std::vector<std::string> conditions;
    script_.folder_query = [&](KovServer* c, const char*, const char* cond, KovCSRowCallback row) {
        conditions.push_back(cond != nullptr ? cond : "");
        // Only the first query gets a row. The pattern lookup below therefore finds nothing, and
        // the old entry has to disappear without a new one taking its place.
        if (conditions.size() == 1) Deliver(c, row, Folder("Claims"));
        return 0;
    };
    CsvServer* s = LogOn();
    CsvFolderQuery(s);
    // The percent sign turns the condition from IN into LIKE. The old list is emptied even though
    // the lookup fails, as the count of 0 below shows.
    const CsvStatus st = CsvFolderQueryByName(s, "Pay%");
    EXPECT_EQ(st.rc, 9);
    EXPECT_EQ(st.reason, 77);
    ASSERT_EQ(conditions.size(), 2u);
    EXPECT_EQ(conditions[1], "LIKE 'Pay%'");
    EXPECT_EQ(s->folders.count, 0);

    // Kept when the session says so; force-LIKE asks with a pattern even
    // for a plain name.
    conditions.clear();
    script_.folder_query = [&](KovServer* c, const char*, const char* cond, KovCSRowCallback row) {
        conditions.push_back(cond != nullptr ? cond : "");
        Deliver(c, row, Folder("Payroll"));
        return 0;
    };
    // This script delivers "Payroll" whatever is asked for, so this lookup puts "Payroll" into the
    // empty list before the two settings are switched on.
    CsvFolderQueryByName(s, "Claims");
    CsvSetSuppressFolderListDestroyDuringQuery(s, 1);
    CsvSetForceLikeOprDuringFolderQuery(s, 1);
    // "Payroll" is already listed, and a plain lookup would send nothing. Force-LIKE sends the
    // query anyway, and since the list is kept, the row delivered again is dropped as a duplicate.
    EXPECT_EQ(CsvFolderQueryByName(s, "Payroll").rc, 0);
    EXPECT_EQ(conditions.back(), "LIKE 'Payroll'");
    EXPECT_EQ(Names(s), (std::vector<std::string>{"Payroll"}));
}

// The entry is built from the caller's folder without any query, and the id and description can be
// read back through the entry's delivered folder.
TEST_F(Lists, ASpecialFolderGoesIntoTheListAsIfDelivered) {
    CsvServer* s = LogOn();
    KovFolder folder{};
    folder.fid = 42;
    std::strcpy(folder.name, "Own");
    std::strcpy(folder.description, "made by the application");
    EXPECT_EQ(CsvSpecialFolderQuery(s, &folder).rc, 0);
    ASSERT_EQ(s->folders.count, 1);
    EXPECT_EQ(s->folders.first->delivered->fid, 42);
    EXPECT_STREQ(s->folders.first->delivered->description, "made by the application");
    EXPECT_EQ(script_.calls["folder_query"], 0);
}

TEST_F(Lists, CabinetsListByNameWhenTheServerKeepsThem) {
    script_.cabinet_query = [](KovServer* c, const char*, KovCSRowCallback row) {
        for (const char* n : {"m", "B", "a", "Z"}) Deliver(c, row, Cabinet(n));
        return 0;
    };
    CsvServer* s = LogOn();
    EXPECT_EQ(CsvRetrieveCabinets(s).rc, 0);
    EXPECT_EQ(script_.calls["cabinet_query"], 0);  // no cabinet capability
    // Without this bit the call succeeds and asks nothing. That earlier call must not count as a
    // retrieval, or the next one would not send the query.
    s->conn.conn.flags2 |= 0x2000000;
    EXPECT_EQ(CsvRetrieveCabinets(s).rc, 0);
    std::vector<std::string> names;
    for (CsvCabinetEntry* e = s->cabinets.first; e != nullptr; e = e->next) {
        names.push_back(e->cabinet->name);
    }
    // The order ignores case as it does for folders; comparing by character code would give B, Z,
    // a, m.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "B", "m", "Z"}));
    EXPECT_EQ(CsvRetrieveCabinets(s).rc, 0);
    EXPECT_EQ(script_.calls["cabinet_query"], 1);
}

// Groups keep the order of delivery, "clerks" before "auditors", unlike folders and cabinets,
// which are sorted. The count and the names share one query.
TEST_F(Lists, GroupsOfTheUserAreAskedForOnceAndOneIsMadeCurrent) {
    std::string user;
    script_.group_query = [&](KovServer* c, const char* user_cond, KovCSRowCallback row) {
        user = user_cond;
        Deliver(c, row, Group("clerks", 80001));
        Deliver(c, row, Group("auditors", 80002));
        return 0;
    };
    CsvServer* s = LogOn();
    std::int32_t count = -1;
    EXPECT_EQ(CsvGetNumGroupsForUser(s, &count).rc, 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(user, "7");
    CsvGroupName names[2] = {};
    CsvGetGroupNamesForUser(s, names);
    EXPECT_STREQ(names[0].name, "clerks");
    EXPECT_STREQ(names[1].description, "about auditors");
    EXPECT_EQ(script_.calls["group_query"], 1);

    CsvSetCurrentGroupNameForUser(s, "auditors");
    ASSERT_NE(s->current_group, nullptr);
    EXPECT_EQ(s->current_group->group->gid, 80002);
    // A name that matches no group clears the current group instead of leaving "auditors"
    // selected.
    CsvSetCurrentGroupNameForUser(s, "AUDITORS");  // exactly that name only
    EXPECT_EQ(s->current_group, nullptr);
    CsvSetCurrentGroupNameForUser(s, nullptr);
    EXPECT_EQ(s->current_group, nullptr);
}

// A failure does not mark the groups as retrieved, so the second call asks again. The caller's -1
// is overwritten with 0 here, whereas the calls for a hit or document leave it alone on failure.
TEST_F(Lists, AFailedGroupQueryIsAskedAgainAndKeepsTheCount) {
    script_.group_query = [](KovServer*, const char*, KovCSRowCallback) -> KovCS { return 6; };
    CsvServer* s = LogOn();
    std::int32_t count = -1;
    const CsvStatus st = CsvGetNumGroupsForUser(s, &count);
    EXPECT_EQ(st.rc, 9);
    EXPECT_EQ(st.reason, 85);
    EXPECT_EQ(count, 0);
    CsvGetNumGroupsForUser(s, &count);
    EXPECT_EQ(script_.calls["group_query"], 2);
}

TEST_F(Lists, GroupsOfTheServerHoldingADocumentComeFromItsConnection) {
    script_.group_query_special = [](KovServer* c) -> KovCS {
        // The last node is built first so that the first can point to it. The zeroed memory leaves
        // its next pointer null, which ends the list.
        KovGroupNode* second = static_cast<KovGroupNode*>(std::calloc(1, sizeof(KovGroupNode)));
        second->group = Group("second", 2);
        KovGroupNode* first = static_cast<KovGroupNode*>(std::calloc(1, sizeof(KovGroupNode)));
        first->group = Group("first", 1);
        first->next = second;
        c->groups = first;
        return 0;
    };
    CsvServer* s = LogOn();
    // A hit of the session's own server (its group names no chained one).
    CsvHit* hit = reinterpret_cast<CsvHit*>(&script_);
    std::int32_t count = 0;
    EXPECT_EQ(CsvGetNumGroupsForHit(s, hit, &count).rc, 0);
    EXPECT_EQ(count, 2);
    CsvGroupName names[2] = {};
    CsvGetGroupNamesForHit(s, hit, names);
    EXPECT_STREQ(names[1].name, "second");
    CsvSetCurrentGroupNameForHit(s, hit, "first");
    ASSERT_NE(s->current_group, nullptr);
    EXPECT_EQ(s->current_group->group->gid, 1);
    // Counting, naming and selecting a group all work from the single list retrieved by the first
    // call.
    EXPECT_EQ(script_.calls["group_query_special"], 1);
    // A failure leaves the count alone.
    script_.group_query_special = [](KovServer*) -> KovCS { return 6; };
    // Resetting this flag forces a new retrieval; otherwise the groups already fetched would be
    // used and the failing script would never run.
    s->groups_of_all_retrieved = false;
    count = -1;
    EXPECT_EQ(CsvGetNumGroupsForDoc(s, reinterpret_cast<CsvDoc*>(&script_), &count).rc, 9);
    EXPECT_EQ(count, -1);
}

}  // namespace zelcsvlg_lists_test
