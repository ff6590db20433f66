// The identity catalogue on a real database: users, groups, memberships and
// administration rights round-trip through add, update, every query form and
// delete, with the classified results callers rely on.
#include "catalog/zelid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "catalog/zelcatrow.h"
#include "tests/catalog/cattest.h"
#include "wire/zelcs_results.h"

namespace zelid_test {

namespace {

using cattest::Catalog;
using cattest::Group;
using cattest::User;

// The uids a user query delivers, to the end.
std::vector<int> Uids(KovServer* s, const char* users, const char* groups, int type = 0) {
    std::vector<int> out;
    KovUser u{};
    int rc = KovDB_UserQuery(s, users, groups, type, &u);
    while (rc == 0) {
        out.push_back(u.uid);
        u = KovUser{};
        rc = KovDB_UserQueryNext(s, &u);
    }
    EXPECT_EQ(rc, kKovCSNotFound);
    return out;
}

std::vector<int> Gids(KovServer* s, const char* groups, const char* users, int uid = 0) {
    std::vector<int> out;
    KovGroup g{};
    int rc = KovDB_GroupQuery(s, groups, users, uid, 0, &g);
    while (rc == 0) {
        out.push_back(g.gid);
        g = KovGroup{};
        rc = KovDB_GroupQueryNext(s, &g);
    }
    EXPECT_EQ(rc, kKovCSNotFound);
    return out;
}

std::vector<int> Sorted(std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Fills every column with a value of its own, so a column bound or copied
// in the wrong place shows.
KovUser FullUser(std::int32_t uid) {
    KovUser u = User(uid, "FULL", "Full Name");
    std::strcpy(u.description, "desc");
    std::strcpy(u.acct_info, "acct");
    std::strcpy(u.company, "comp");
    std::strcpy(u.title, "title");
    std::strcpy(u.addr1, "a1");
    std::strcpy(u.addr2, "a2");
    std::strcpy(u.addr3, "a3");
    std::strcpy(u.addr4, "a4");
    std::strcpy(u.dept, "dept");
    std::strcpy(u.building, "bldg");
    std::strcpy(u.room, "room");
    std::strcpy(u.phone, "555");
    std::strcpy(u.fax, "556");
    std::strcpy(u.cover_page, "cover");
    u.pid = 42;
    u.admin = 0x8c;
    u.last_update = 1700000000;
    u.time_out = 900;
    std::strcpy(u.email, "full@example.org");
    std::strcpy(u.upd_userid, "tester");
    u.upd_date = 1700000001;
    u.passwd_exp = -1;
    std::strcpy(u.uclass, "A");
    std::strcpy(u.banner, "Y");
    std::strcpy(u.dest, "dest");
    std::strcpy(u.node, "node");
    std::strcpy(u.writer, "writer");
    std::strcpy(u.pagedef, "pdef");
    std::strcpy(u.formdef, "fdef");
    std::strcpy(u.forms, "forms");
    std::strcpy(u.routing, "routing");
    std::strcpy(u.miscVarda, "misc");
    return u;
}

TEST(Users, EveryColumnRoundTripsAndThePasswordStaysWithTheServer) {
    Catalog db("users_columns");
    KovUser in = FullUser(7);
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_UserAdd(s, &in); }), 0);

    // The logon's read by name carries the stored hash; the record's
    // rights word is the caller's own and stays as it was.
    KovUser out{};
    out.permissions = 0xabc;
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_UserQuery(s, "FULL", nullptr, 2, &out); }),
              0);
    KovUser expect = in;
    expect.permissions = 0xabc;
    EXPECT_EQ(std::memcmp(&out, &expect, sizeof out), 0);

    // The update's read of the stored row carries it too.
    out = KovUser{};
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_UserQuery(s, "7", nullptr, 3, &out); }), 0);
    EXPECT_STREQ(out.passwd, "hash0123456");

    // A listing, which goes to clients, never does.
    out = KovUser{};
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = KovDB_UserQuery(s, "7", nullptr, 0, &out);
        EXPECT_EQ(KovDB_UserQueryNext(s, &out), kKovCSNotFound);
        return rc;
    }),
              0);
    EXPECT_EQ(out.uid, 7);
    EXPECT_STREQ(out.email, "full@example.org");
    EXPECT_STREQ(out.passwd, "");
}

// The check of a caller reads its number, authority and time-out by exact
// user id, the same values the logon's read of the whole row gives, and
// leaves the rest of the record (the stored hash above all) as it was.
TEST(Users, TheCheckReadTakesNumberAuthorityAndTimeOutOnly) {
    Catalog db("users_check");
    const KovUser in = FullUser(7);
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_UserAdd(s, &in); }), 0);
    struct Case {
        const char* user_id;
        int rc;
    } cases[] = {{"FULL", 0}, {"full", 11}, {"FUL%", 11}, {"", 11}, {"FULL ", 0}};
    for (const Case& c : cases) {
        KovUser out{};
        std::strcpy(out.name, "untouched");
        EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_UserCheckRead(s, c.user_id, &out); }),
                  c.rc)
            << c.user_id;
        KovUser expect{};
        std::strcpy(expect.name, "untouched");
        if (c.rc == 0) {
            expect.uid = in.uid;
            expect.admin = in.admin;
            expect.time_out = in.time_out;
        }
        EXPECT_EQ(std::memcmp(&out, &expect, sizeof out), 0) << c.user_id;
    }
    // The same user as the logon's read finds it.
    KovUser logon{};
    ASSERT_EQ(
        db.Unit([&](KovServer* s) { return KovDB_UserQuery(s, "FULL ", nullptr, 2, &logon); }), 0);
    EXPECT_EQ(logon.uid, in.uid);
}

TEST(Users, AddUpdateDeleteAndTheirResults) {
    Catalog db("users_write");
    dbtest::WatchMessages();
    KovUser a = User(1, "ALICE", "Alice");
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_UserAdd(s, &a); }), 0);

    // A second row with the same uid is refused as "exists", quietly, and
    // the stored row is unchanged.
    KovUser dup = User(1, "MALLORY");
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_UserAdd(s, &dup); }), kKovCSExists);
    EXPECT_TRUE(dbtest::Messages().empty());
    KovUser out{};
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_UserQuery(s, "1", nullptr, 3, &out); }), 0);
    EXPECT_STREQ(out.userid, "ALICE");

    // Update rewrites every column; a uid without row gives 11 and no
    // message.
    a.admin = 0x4;
    std::strcpy(a.name, "Alice B");
    std::strcpy(a.passwd, "newhash");
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_UserUpdate(s, &a); }), 0);
    KovUser ghost = User(99, "GHOST");
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_UserUpdate(s, &ghost); }), kKovCSNotFound);
    EXPECT_TRUE(dbtest::Messages().empty());
    out = KovUser{};
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_UserQuery(s, "ALICE", nullptr, 2, &out); }),
              0);
    EXPECT_EQ(out.admin, 0x4);
    EXPECT_STREQ(out.name, "Alice B");
    EXPECT_STREQ(out.passwd, "newhash");

    // The default printer is cleared from every user that names it.
    a.pid = 5;
    KovUser b = User(2, "BOB");
    b.pid = 5;
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = KovDB_UserUpdate(s, &a);
        return rc ? rc : KovDB_UserAdd(s, &b);
    }),
              0);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_UserDeletePrinter(s, 5); }), 0);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_UserDeletePrinter(s, 5); }), kKovCSNotFound);
    out = KovUser{};
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_UserQuery(s, "2", nullptr, 3, &out); }), 0);
    EXPECT_EQ(out.pid, 0);

    // Delete; a second delete finds no row.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_UserDelete(s, &b); }), 0);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_UserDelete(s, &b); }), kKovCSNotFound);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_UserQuery(s, "BOB", nullptr, 2, &out); }),
              kKovCSNotFound);
}

TEST(Users, QueryForms) {
    Catalog db("users_query");
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        // Added out of order: the unfiltered listing sorts by uid.
        for (auto [uid, name] :
             {std::pair{30, "CAROL"}, {10, "ADAM"}, {20, "ABE"}, {40, "O'NEIL"}}) {
            KovUser u = User(uid, name);
            if (int rc = KovDB_UserAdd(s, &u)) return rc;
        }
        KovGroup g = Group(80001, "STAFF");
        KovUser carol = User(30, "CAROL");
        int rc = KovDB_GroupAdd(s, &g);
        return rc ? rc : KovDB_UserAddToGroup(s, &carol, &g);
    }),
              0);

    db.Unit([&](KovServer* s) {
        EXPECT_EQ(Uids(s, nullptr, nullptr), (std::vector<int>{10, 20, 30, 40}));
        EXPECT_EQ(Uids(s, nullptr, nullptr, 4), (std::vector<int>{10, 20, 30, 40}));
        EXPECT_EQ(Sorted(Uids(s, "10, 30", nullptr)), (std::vector<int>{10, 30}));
        EXPECT_EQ(Sorted(Uids(s, "'A%'", nullptr)), (std::vector<int>{10, 20}));
        EXPECT_EQ(Sorted(Uids(s, "'A_E'", nullptr)), (std::vector<int>{20}));
        // The quote of O'NEIL, doubled in the literal, is data.
        EXPECT_EQ(Uids(s, "'O''NEIL'", nullptr), (std::vector<int>{40}));
        EXPECT_EQ(Uids(s, "'x'' OR ''1''=''1'", nullptr), (std::vector<int>{}));
        // Group filters: members of listed groups or of groups by name;
        // with a user filter too either suffices, and a user matching
        // both comes once.
        EXPECT_EQ(Uids(s, nullptr, "80001"), (std::vector<int>{30}));
        EXPECT_EQ(Uids(s, nullptr, "'ST%'"), (std::vector<int>{30}));
        EXPECT_EQ(Sorted(Uids(s, "10", "80001")), (std::vector<int>{10, 30}));
        EXPECT_EQ(Sorted(Uids(s, "30", "80001")), (std::vector<int>{30}));
        EXPECT_EQ(Sorted(Uids(s, "0", "80001")), (std::vector<int>{30}));

        // The highest uid, and nothing else of the record.
        KovUser u{};
        std::strcpy(u.name, "untouched");
        EXPECT_EQ(KovDB_UserQuery(s, nullptr, nullptr, 5, &u), 0);
        EXPECT_EQ(u.uid, 40);
        EXPECT_STREQ(u.name, "untouched");
        EXPECT_EQ(KovDB_UserQuery(s, "'Z%'", nullptr, 5, &u), kKovCSNotFound);

        // Type 3 delivers the first row and closes.
        EXPECT_EQ(KovDB_UserQuery(s, nullptr, nullptr, 3, &u), 0);
        EXPECT_EQ(u.uid, 10);
        EXPECT_EQ(KovDB_UserQueryNext(s, &u), kKovCSNotFound);

        // Filters of neither form fail before any statement runs.
        for (const char* bad :
             {"'open", "'a' OR 1=1", "1; DROP TABLE X", "7,", "x", "", "1 2", "99999999999"})
            EXPECT_EQ(KovDB_UserQuery(s, bad, nullptr, 0, &u), kKovCSFailed) << bad;
        EXPECT_EQ(KovDB_UserQuery(s, nullptr, "'open", 0, &u), kKovCSFailed);
        return 0;
    });

    // No user at all: 11 at once, and for the highest number too.
    Catalog empty("users_empty");
    empty.Unit([&](KovServer* s) {
        KovUser u{};
        EXPECT_EQ(KovDB_UserQuery(s, nullptr, nullptr, 0, &u), kKovCSNotFound);
        EXPECT_EQ(KovDB_UserQuery(s, nullptr, nullptr, 5, &u), kKovCSNotFound);
        EXPECT_FALSE(KovCAT_Cursor(s, kKovCatCursorUser)->stmt.is_open());
        return 0;
    });
}

TEST(Users, DeleteTakesMembershipsAndOwnershipAlong) {
    Catalog db("users_cascade");
    KovUser u = User(5, "OWNER");
    KovUser other = User(6, "OTHER");
    KovGroup owned = Group(80001, "OWNED", 5);
    KovGroup kept = Group(80002, "KEPT", 6);
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = 0;
        for (KovUser* x : {&u, &other})
            if (!rc) rc = KovDB_UserAdd(s, x);
        for (KovGroup* g : {&owned, &kept}) {
            if (!rc) rc = KovDB_GroupAdd(s, g);
            if (!rc) rc = KovDB_UserAddToGroup(s, &u, g);
        }
        if (!rc) rc = KovDB_UserAddToGroup(s, &other, &kept);
        return rc;
    }),
              0);
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_UserDelete(s, &u); }), 0);
    db.Unit([&](KovServer* s) {
        EXPECT_EQ(Gids(s, nullptr, nullptr, 5), (std::vector<int>{}));
        EXPECT_EQ(Gids(s, nullptr, nullptr, 6), (std::vector<int>{80002}));
        KovGroup g{};
        EXPECT_EQ(KovDB_GroupQuery(s, "80001", nullptr, 0, 0, &g), 0);
        EXPECT_EQ(g.id, 0);
        EXPECT_EQ(KovDB_GroupQuery(s, "80002", nullptr, 0, 0, &g), 0);
        EXPECT_EQ(g.id, 6);
        EXPECT_EQ(KovDB_GroupQueryNext(s, &g), kKovCSNotFound);
        return 0;
    });
    // A user with nothing attached is deleted alone.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_UserDelete(s, &other); }), 0);
}

TEST(Groups, RowsMembershipsAndQueryForms) {
    Catalog db("groups");
    KovUser ann = User(1, "ANN");
    KovUser ben = User(2, "BEN");
    KovGroup g1 = Group(80001, "SALES");
    KovGroup g2 = Group(80002, "SUPPORT");
    KovGroup g3 = Group(80003, "ADMINS");
    std::strcpy(g1.description, "sales team");
    g1.upd_date = 123;
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = 0;
        for (KovUser* u : {&ann, &ben})
            if (!rc) rc = KovDB_UserAdd(s, u);
        for (KovGroup* g : {&g3, &g1, &g2})
            if (!rc) rc = KovDB_GroupAdd(s, g);
        for (KovGroup* g : {&g1, &g2, &g3})
            if (!rc) rc = KovDB_UserAddToGroup(s, &ann, g);
        if (!rc) rc = KovDB_UserAddToGroup(s, &ben, &g2);
        return rc;
    }),
              0);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_GroupAdd(s, &g1); }), kKovCSExists);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_UserAddToGroup(s, &ann, &g1); }),
              kKovCSExists);

    db.Unit([&](KovServer* s) {
        // The groups of one user: gids only, also on the continuation.
        KovGroup g{};
        std::vector<int> gids;
        int rc = KovDB_GroupQuery(s, nullptr, nullptr, 1, 0, &g);
        while (rc == 0) {
            gids.push_back(g.gid);
            EXPECT_STREQ(g.name, "");
            EXPECT_STREQ(g.description, "");
            rc = KovDB_GroupQueryNext(s, &g);
        }
        EXPECT_EQ(rc, kKovCSNotFound);
        EXPECT_EQ(Sorted(gids), (std::vector<int>{80001, 80002, 80003}));
        EXPECT_EQ(Gids(s, nullptr, nullptr, 99), (std::vector<int>{}));

        // Every group, ascending, with all fields.
        EXPECT_EQ(Gids(s, nullptr, nullptr), (std::vector<int>{80001, 80002, 80003}));
        g = KovGroup{};
        EXPECT_EQ(KovDB_GroupQuery(s, "80001", nullptr, 0, 0, &g), 0);
        EXPECT_STREQ(g.name, "SALES");
        EXPECT_STREQ(g.description, "sales team");
        EXPECT_EQ(g.upd_date, 123);
        EXPECT_EQ(KovDB_GroupQueryNext(s, &g), kKovCSNotFound);

        // Filters: group ids or name pattern OR user ids or logon pattern.
        EXPECT_EQ(Sorted(Gids(s, "'S%'", nullptr)), (std::vector<int>{80001, 80002}));
        EXPECT_EQ(Sorted(Gids(s, nullptr, "2")), (std::vector<int>{80002}));
        EXPECT_EQ(Sorted(Gids(s, nullptr, "'B%'")), (std::vector<int>{80002}));
        EXPECT_EQ(Sorted(Gids(s, "'AD%'", "2")), (std::vector<int>{80002, 80003}));

        // The highest gid, the rest of the record untouched.
        g = KovGroup{};
        std::strcpy(g.name, "keep");
        EXPECT_EQ(KovDB_GroupQuery(s, nullptr, nullptr, 0, 1, &g), 0);
        EXPECT_EQ(g.gid, 80003);
        EXPECT_STREQ(g.name, "keep");
        EXPECT_EQ(KovDB_GroupQuery(s, "'none'", nullptr, 0, 1, &g), kKovCSNotFound);
        EXPECT_EQ(KovDB_GroupQuery(s, "80001)", nullptr, 0, 0, &g), kKovCSFailed);
        return 0;
    });

    // Update, membership removal and their missing-row results.
    g2.id = 1;
    std::strcpy(g2.name, "HELPDESK");
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_GroupUpdate(s, &g2); }), 0);
    KovGroup none = Group(89999, "NONE");
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_GroupUpdate(s, &none); }), kKovCSNotFound);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_UserDeleteFromGroup(s, &ben, &g2); }), 0);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_UserDeleteFromGroup(s, &ben, &g2); }),
              kKovCSNotFound);

    // Deleting a group takes its memberships and its ownership along.
    KovGroup sub = Group(80004, "SUB", 80001);
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_GroupAdd(s, &sub); }), 0);
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_GroupDelete(s, &g1); }), 0);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_GroupDelete(s, &g1); }), kKovCSNotFound);
    db.Unit([&](KovServer* s) {
        EXPECT_EQ(Sorted(Gids(s, nullptr, nullptr, 1)), (std::vector<int>{80002, 80003}));
        KovGroup g{};
        EXPECT_EQ(KovDB_GroupQuery(s, "80004", nullptr, 0, 0, &g), 0);
        EXPECT_EQ(g.id, 0);
        EXPECT_EQ(KovDB_GroupQuery(s, "80002", nullptr, 0, 0, &g), 0);
        EXPECT_STREQ(g.name, "HELPDESK");
        EXPECT_EQ(g.id, 1);
        EXPECT_EQ(KovDB_GroupQueryNext(s, &g), kKovCSNotFound);
        return 0;
    });
}

TEST(Rights, StoredChangedQueriedAndDeleted) {
    Catalog db("rights");
    struct Row {
        int id, owner, perms;
    };
    const Row rows[] = {{5, 7, 1}, {5, 80001, 2}, {5, 9, 3}, {6, 7, 3}};
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        for (const Row& r : rows) {
            KovUsrGrpId x{r.id, r.owner, static_cast<KovUsrGrpIdPerms>(r.perms)};
            if (int rc = KovDB_UserGroupIdAdd(s, &x)) return rc;
        }
        return 0;
    }),
              0);
    KovUsrGrpId dup{5, 7, 9};
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_UserGroupIdAdd(s, &dup); }), kKovCSExists);

    auto query = [](KovServer* s, int id, const char* holders) {
        std::set<std::vector<int>> out;
        KovUsrGrpId r{};
        int rc = KovDB_UserGroupIdQuery(s, id, holders, &r);
        while (rc == 0) {
            out.insert({r.id, r.owner_id, static_cast<int>(r.perms)});
            rc = KovDB_UserGroupIdQueryNext(s, &r);
        }
        EXPECT_EQ(rc, kKovCSNotFound);
        return out;
    };
    using Set = std::set<std::vector<int>>;
    db.Unit([&](KovServer* s) {
        EXPECT_EQ(query(s, 5, "IN (7, 80001)"), (Set{{5, 7, 1}, {5, 80001, 2}}));
        EXPECT_EQ(query(s, 5, "= 9"), (Set{{5, 9, 3}}));
        EXPECT_EQ(query(s, 0, "= 7"), (Set{{5, 7, 1}, {6, 7, 3}}));
        EXPECT_EQ(query(s, 6, nullptr), (Set{{6, 7, 3}}));
        EXPECT_EQ(query(s, 0, nullptr).size(), 4u);
        EXPECT_EQ(query(s, 8, nullptr), Set{});
        KovUsrGrpId r{};
        EXPECT_EQ(KovDB_UserGroupIdQuery(s, 5, "7) OR (1=1", &r), kKovCSFailed);
        return 0;
    });

    KovUsrGrpId change{5, 7, 0x2};
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_UserGroupIdUpdate(s, &change); }), 0);
    KovUsrGrpId missing{5, 8, 1};
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_UserGroupIdUpdate(s, &missing); }),
              kKovCSNotFound);
    db.Unit([&](KovServer* s) {
        EXPECT_EQ(query(s, 5, "= 7"), (Set{{5, 7, 2}}));
        return 0;
    });

    // Deletes by both keys, by holder, by id; none matched gives 11; no key
    // at all deletes nothing.
    KovUsrGrpId both{5, 9, 0}, holder{0, 7, 0}, id{5, 0, 0}, neither{0, 0, 0};
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_UserGroupIdDelete(s, &neither); }),
              kKovCSFailed);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_UserGroupIdDelete(s, &both); }), 0);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_UserGroupIdDelete(s, &both); }),
              kKovCSNotFound);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_UserGroupIdDelete(s, &holder); }), 0);
    db.Unit([&](KovServer* s) {
        EXPECT_EQ(query(s, 0, nullptr), (Set{{5, 80001, 2}}));
        return 0;
    });
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_UserGroupIdDelete(s, &id); }), 0);
    db.Unit([&](KovServer* s) {
        EXPECT_EQ(query(s, 0, nullptr), Set{});
        return 0;
    });
}

TEST(Cursors, FamiliesNestAndEachKeepsItsOwn) {
    Catalog db("nesting");
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = 0;
        for (int uid = 1; uid <= 3 && !rc; ++uid) {
            std::string name = "U" + std::to_string(uid);
            KovUser u = User(uid, name.c_str());
            rc = KovDB_UserAdd(s, &u);
            for (int gid = 80001; gid < 80001 + uid && !rc; ++gid) {
                KovGroup g = Group(gid, "G");
                if (uid == 1 || gid == 80000 + uid) rc = KovDB_GroupAdd(s, &g);
                if (!rc) rc = KovDB_UserAddToGroup(s, &u, &g);
            }
            KovUsrGrpId r{uid, 1, 3};
            if (!rc) rc = KovDB_UserGroupIdAdd(s, &r);
        }
        return rc;
    }),
              0);

    // For each user of an open listing, its groups and its rights, each
    // read to the end, while the listing goes on.
    db.Unit([&](KovServer* s) {
        std::vector<std::pair<int, int>> seen;
        KovUser u{};
        int rc = KovDB_UserQuery(s, nullptr, nullptr, 0, &u);
        while (rc == 0) {
            int groups = static_cast<int>(Gids(s, nullptr, nullptr, u.uid).size());
            KovUsrGrpId r{};
            EXPECT_EQ(KovDB_UserGroupIdQuery(s, u.uid, "= 1", &r), 0);
            EXPECT_EQ(r.id, u.uid);
            // Stopped early: the next open of the family replaces it.
            seen.emplace_back(u.uid, groups);
            rc = KovDB_UserQueryNext(s, &u);
        }
        EXPECT_EQ(rc, kKovCSNotFound);
        EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {3, 3}}));
        // A new query after the end opens afresh.
        EXPECT_EQ(Uids(s, nullptr, nullptr), (std::vector<int>{1, 2, 3}));
        return 0;
    });

    // A query left open is released when the unit of work ends.
    ASSERT_EQ(KovDB_Init(db.server()), 0);
    KovUser u{};
    ASSERT_EQ(KovDB_UserQuery(db.server(), nullptr, nullptr, 0, &u), 0);
    EXPECT_TRUE(KovCAT_Cursor(db.server(), kKovCatCursorUser)->stmt.is_open());
    ASSERT_EQ(KovDB_Term(db.server(), 0), 0);
    EXPECT_FALSE(KovCAT_Cursor(db.server(), kKovCatCursorUser)->stmt.is_open());
    EXPECT_FALSE(KovCAT_Cursor(db.server(), kKovCatCursorUser)->row.made());
    // A continuation with nothing open ends at once.
    db.Unit([&](KovServer* s) {
        EXPECT_EQ(KovDB_UserQueryNext(s, &u), kKovCSNotFound);
        KovGroup g{};
        EXPECT_EQ(KovDB_GroupQueryNext(s, &g), kKovCSNotFound);
        return 0;
    });
}

}  // namespace
}  // namespace zelid_test
