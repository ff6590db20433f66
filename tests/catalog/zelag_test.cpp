// Application groups in the catalogue: the starting counters of a new
// group, the field passes and alias rewrites of updates, deletes, and the
// permission rows with the row that applies to a user and the query
// restriction checked on write and delivered only when it says something.
#include "catalog/zelag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/zelcatrow.h"
#include "tests/catalog/cattest.h"
#include "tests/db/faultshim.h"
#include "wire/zelcs_results.h"

namespace zelag_test {

namespace {

// A group with `count` fields F0, F1, ...; field i has mask 10+i, leading
// "L<i>" and one alias pair "i<i>"/"e<i>".
struct Group {
    explicit Group(KovAgid agid, int count, int mask_base = 10) {
        g.agid = agid;
        std::snprintf(g.name, sizeof g.name, "GROUP%d", agid);
        std::strcpy(g.agid_name, "AAA");
        g.db_seg = 'Y';
        g.exp_type = 'L';
        g.sid = 4;
        g.upd_date = 1700000000;
        std::strcpy(g.upd_userid, "ADMIN");
        fields.resize(static_cast<std::size_t>(count));
        ints.resize(fields.size());
        exts.resize(fields.size());
        for (int i = 0; i < count; ++i) {
            KovFieldFixedInfo& f = fields[static_cast<std::size_t>(i)];
            std::snprintf(f.name, sizeof f.name, "F%d", i);
            f.type = 'S';
            f.mask = static_cast<std::uint16_t>(mask_base + i);
            std::snprintf(f.leading, sizeof f.leading, "L%d", i % 10000000);
            ints[static_cast<std::size_t>(i)] = "i" + std::to_string(i);
            exts[static_cast<std::size_t>(i)] = "e" + std::to_string(i);
        }
        Link();
    }
    // Points the record at the fields and alias texts (after a copy too).
    void Link() {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            int_ptr.resize(fields.size());
            ext_ptr.resize(fields.size());
            int_ptr[i] = ints[i].data();
            ext_ptr[i] = exts[i].data();
            fields[i].alias_count = 1;
            fields[i].int_alias = &int_ptr[i];
            fields[i].ext_alias = &ext_ptr[i];
        }
        g.field_count = static_cast<std::uint16_t>(fields.size());
        g.fields = fields.empty() ? nullptr : fields.data();
    }
    KovApplGroup g{};
    std::vector<KovFieldFixedInfo> fields;
    std::vector<std::string> ints, exts;
    std::vector<char*> int_ptr, ext_ptr;
};

using Rows = std::vector<std::vector<std::string>>;

TEST(ApplGroups, ANewGroupStartsItsCountersWhateverTheRecordSays) {
    cattest::Catalog db("agnew");
    Group group(31, 2);
    group.g.reserved = 99;
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplGroupAdd(s, &group.g); }), 0);
    EXPECT_EQ(db.Rows("SELECT load_id, resgrp, load_id_suffix, seg_id, agid_name, db_seg, sid "
                      "FROM ROOT.ZELAG",
                      7),
              (Rows{{"1", "1", "FAA", "0", "AAA", "Y", "4"}}));
    EXPECT_EQ(
        db.Rows("SELECT field, name, mask, leading, strip FROM ROOT.ZELAGFLD ORDER BY field", 5),
        (Rows{{"0", "F0", "10", "L0", ""}, {"1", "F1", "11", "L1", ""}}));
    EXPECT_EQ(db.Rows("SELECT field, internal, external FROM ROOT.ZELAGFLDALIAS ORDER BY field", 3),
              (Rows{{"0", "i0", "e0"}, {"1", "i1", "e1"}}));
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplGroupAdd(s, &group.g); }), kKovCSExists);
}

TEST(ApplGroups, UpdatesPassOverOldFieldsAndAddNewOnes) {
    cattest::Catalog db("agupdate");
    Group old(32, 5);
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplGroupAdd(s, &old.g); }), 0);
    ASSERT_EQ(db.Sql("UPDATE ROOT.ZELAG SET load_id = 40, seg_id = 3"), 0);

    // Seven fields with new masks, new names and types that do not count,
    // and new aliases.
    Group wider(32, 7, 50);
    for (std::size_t i = 0; i < 5; ++i) {
        std::strcpy(wider.fields[i].name, "RENAMED");
        wider.fields[i].type = 'D';
        std::strcpy(wider.fields[i].strip, "");
        wider.exts[i] = "x" + std::to_string(i);
    }
    wider.Link();
    std::strcpy(wider.g.description, "changed");
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplGroupUpdate(s, &wider.g, &old.g); }), 0);
    EXPECT_EQ(db.Rows("SELECT field, name, type, mask, leading, strip, trailing FROM "
                      "ROOT.ZELAGFLD ORDER BY field",
                      7),
              (Rows{{"0", "F0", "S", "50", "L0", "", ""},
                    {"1", "F1", "S", "51", "L1", "", ""},
                    {"2", "F2", "S", "52", "L2", "", ""},
                    {"3", "F3", "S", "53", "L3", "", ""},
                    {"4", "F4", "S", "54", "L4", "", ""},
                    {"5", "F5", "S", "55", "L5", "", ""},
                    {"6", "F6", "S", "56", "L6", "", ""}}));
    EXPECT_EQ(db.Rows("SELECT description, load_id, seg_id FROM ROOT.ZELAG", 3),
              (Rows{{"changed", "40", "3"}}));
    EXPECT_EQ(db.Rows("SELECT field, external FROM ROOT.ZELAGFLDALIAS ORDER BY field", 2),
              (Rows{{"0", "x0"},
                    {"1", "x1"},
                    {"2", "x2"},
                    {"3", "x3"},
                    {"4", "x4"},
                    {"5", "e5"},
                    {"6", "e6"}}));

    // Back to three fields: the rows of the fields it no longer has go, and
    // the aliases follow the record.
    Group narrower(32, 3, 70);
    ASSERT_EQ(
        db.Unit([&](KovServer* s) { return KovDB_ApplGroupUpdate(s, &narrower.g, &wider.g); }), 0);
    EXPECT_EQ(db.Rows("SELECT field, mask FROM ROOT.ZELAGFLD ORDER BY field", 2),
              (Rows{{"0", "70"}, {"1", "71"}, {"2", "72"}}));
    EXPECT_EQ(db.Count("ZELAGFLDALIAS"), 3u);

    // Without the old record the count is not known beforehand: the rows
    // still end at the new count.
    Group two(32, 2, 80);
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplGroupUpdate(s, &two.g, nullptr); }), 0);
    EXPECT_EQ(db.Rows("SELECT field, mask FROM ROOT.ZELAGFLD ORDER BY field", 2),
              (Rows{{"0", "80"}, {"1", "81"}}));
}

TEST(ApplGroups, DeleteTakesFieldsAndAliasesAlong) {
    cattest::Catalog db("agdelete");
    Group group(33, 2);
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplGroupAdd(s, &group.g); }), 0);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplGroupDelete(s, 33); }), 0);
    EXPECT_EQ(db.Count("ZELAG"), 0u);
    EXPECT_EQ(db.Count("ZELAGFLD"), 0u);
    EXPECT_EQ(db.Count("ZELAGFLDALIAS"), 0u);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplGroupDelete(s, 33); }), kKovCSNotFound);
}

// --- Permissions -------------------------------------------------------------------

KovIdApplGroup Perms(std::uint16_t doc, const char* restriction = nullptr) {
    KovIdApplGroup p{};
    p.id_perms = 1;
    p.doc_perms = doc;
    p.ann_perms = 3;
    p.q_restrict = const_cast<char*>(restriction);
    return p;
}

// The applying row of `list` and `id` on group `agid`: its doc_perms (the
// test's mark of a row) or -rc.
int Applying(cattest::Catalog& db, KovAgid agid, const char* list, KovId id,
             std::string* text = nullptr) {
    KovIdApplGroup got{};
    int rc = db.Unit([&](KovServer* s) {
        return KovDB_ApplGroupIdGetInfo(s, agid, list, id, text != nullptr, &got);
    });
    if (text) *text = got.q_restrict ? got.q_restrict : "(none)";
    std::free(got.q_restrict);
    return rc == 0 ? got.doc_perms : -rc;
}

TEST(ApplGroupPermissions, TheApplyingRowOfAUserAndItsGroups) {
    cattest::Catalog db("agapply");
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = 0;
        // Group 1: the user's row and its two groups' rows. Group 2: public
        // only. Group 3: somebody else's.
        for (KovId id : {12, 30, 7}) {
            KovIdApplGroup p = Perms(static_cast<std::uint16_t>(id));
            if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, 1, id, &p);
        }
        KovIdApplGroup pub = Perms(100), other = Perms(99);
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, 2, 0, &pub);
        if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, 3, 55, &other);
        return rc;
    }),
              0);
    EXPECT_EQ(Applying(db, 1, "IN (12, 30, 7)", 0), 7);
    EXPECT_EQ(Applying(db, 2, "IN (12, 30, 7)", 0), 100);
    EXPECT_EQ(Applying(db, 3, "IN (12, 30, 7)", 0), -11);
    // One holder's own row.
    EXPECT_EQ(Applying(db, 1, nullptr, 30), 30);
    EXPECT_EQ(Applying(db, 2, nullptr, 30), -11);

    // A second add is a duplicate; the query delivers every row of a group.
    KovIdApplGroup again = Perms(1);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplGroupIdAdd(s, 1, 12, &again); }),
              kKovCSExists);
    std::vector<int> ids;
    db.Unit([&](KovServer* s) {
        KovIdApplGroup p{};
        int rc = KovDB_ApplGroupIdQuery(s, 1, &p);
        while (rc == 0) {
            ids.push_back(p.id);
            std::free(p.q_restrict);
            // A rights check in between leaves the query where it was.
            EXPECT_EQ(Applying(db, 1, "IN (12, 30, 7)", 0), 7);
            rc = KovDB_ApplGroupIdQueryNext(s, &p);
        }
        EXPECT_EQ(rc, kKovCSNotFound);
        return 0;
    });
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{7, 12, 30}));
}

TEST(ApplGroupPermissions, RestrictionsAreCheckedOnWriteAndDeliveredWhenTheySaySomething) {
    cattest::Catalog db("agrestrict");
    struct Case {
        const char* stored;
        int rc;
        const char* delivered;
    } cases[] = {
        {nullptr, 0, "(none)"},
        {"", 0, "(none)"},
        {"  \t\r\n ", 0, "(none)"},
        {"ACCOUNT = 'A1'", 0, "ACCOUNT = 'A1'"},
        {" REGION IN ('N', 'S') AND AMOUNT > 10", 0, " REGION IN ('N', 'S') AND AMOUNT > 10"},
        // What the document search could not take as its condition.
        {"ACCOUNT = ?", 8, ""},
        {"WHERE ACCOUNT = 'A1'", 8, ""},
        {"ACCOUNT = 'A1'; DROP TABLE ZELAG", 8, ""},
        {"ACCOUNT = 'A1' OR (", 8, ""},
    };
    KovId id = 0;
    for (const Case& c : cases) {
        ++id;
        KovIdApplGroup p = Perms(static_cast<std::uint16_t>(id), c.stored);
        ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplGroupIdAdd(s, 1, id, &p); }), c.rc)
            << (c.stored ? c.stored : "(null)");
        if (c.rc != 0) continue;
        std::string text;
        EXPECT_EQ(Applying(db, 1, nullptr, id, &text), id);
        EXPECT_EQ(text, c.delivered);
    }
    // A missing restriction is stored as the empty text.
    EXPECT_EQ(db.Rows("SELECT q_restrict FROM ROOT.ZELAGPERMS WHERE id = 1", 1), (Rows{{""}}));
    // Without the text asked for, none is delivered.
    KovIdApplGroup got{};
    EXPECT_EQ(
        db.Unit([&](KovServer* s) { return KovDB_ApplGroupIdGetInfo(s, 1, nullptr, 4, 0, &got); }),
        0);
    EXPECT_EQ(got.q_restrict, nullptr);
    // An update is checked the same way and changes nothing when refused.
    KovIdApplGroup bad = Perms(1, "ACCOUNT = ?");
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplGroupIdUpdate(s, 1, 4, &bad); }),
              kKovCSNotPossible);
    KovIdApplGroup good = Perms(44, "ACCOUNT = 'B2'");
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplGroupIdUpdate(s, 1, 4, &good); }), 0);
    std::string text;
    EXPECT_EQ(Applying(db, 1, nullptr, 4, &text), 44);
    EXPECT_EQ(text, "ACCOUNT = 'B2'");
}

TEST(ApplGroupPermissions, DeletesByGroupByHolderAndNeither) {
    cattest::Catalog db("agpermdel");
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = 0;
        for (KovAgid agid : {1, 2}) {
            KovIdApplGroup p = Perms(1);
            if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, agid, 12, &p);
            if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, agid, 0, &p);
        }
        return rc;
    }),
              0);
    dbtest::WatchMessages();
    // A holder with no rows anywhere: quietly not found.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplGroupIdDelete(s, 0, 77); }),
              kKovCSNotFound);
    EXPECT_TRUE(dbtest::Messages().empty());
    {
        dbtest::FaultShim shim(db.ctx());
        EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplGroupIdDelete(s, 0, 0); }),
                  kKovCSFailed);
        EXPECT_EQ(shim.Calls(dbtest::FaultShim::kAlloc), 0);
    }
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplGroupIdDelete(s, 1, 12); }), 0);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplGroupIdDelete(s, 0, 12); }), 0);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplGroupIdDelete(s, 2, 0); }), 0);
    EXPECT_EQ(db.Rows("SELECT agid, id FROM ROOT.ZELAGPERMS", 2), (Rows{{"1", "0"}}));
    // A group without rows is classified.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplGroupIdDelete(s, 2, 0); }),
              kKovCSNotFound);
}

}  // namespace
}  // namespace zelag_test
