// Application-group queries: by folder, by name and by id, each group with
// the permission row that applies to the caller, its restriction, and its
// fields and aliases when asked for; stored field numbers out of range and
// name conditions outside the accepted forms; the definition of a group
// read without any permission row, which segment work reads once the
// catalogue is registered.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/zelag.h"
#include "db/zelseg.h"
#include "request/zelcs_bind.h"
#include "tests/catalog/cattest.h"
#include "wire/zelcs_results.h"
#include "wire/zelxdr.h"

namespace zelag_query_test {

namespace {

// Adds group `agid` named `name` with fields "userid" (length 8), "F1" and
// "F2" (lengths 30, 40), one alias pair on F1, and the given permission
// rows (holder, id_perms, restriction).
struct Perm {
    KovId id;
    std::uint16_t id_perms;
    const char* restriction;
};
void AddGroup(cattest::Catalog& db, KovAgid agid, const char* name, std::vector<Perm> perms) {
    dbtest::Group g(agid,
                    {dbtest::Field("userid", 'S', 1, 'V', 8), dbtest::Field("F1", 'S', 1, 'V', 30),
                     dbtest::Field("F2", 'S', 1, 'V', 40)});
    std::strcpy(g.g.name, name);
    char in[] = "i1", ex[] = "e1";
    char* ins[] = {in};
    char* exs[] = {ex};
    g.fields[1].alias_count = 1;
    g.fields[1].int_alias = ins;
    g.fields[1].ext_alias = exs;
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = KovDB_ApplGroupAdd(s, &g.g);
        for (const Perm& p : perms) {
            KovIdApplGroup row{p.id, p.id_perms, 1, 2, const_cast<char*>(p.restriction)};
            if (rc == 0) rc = KovDB_ApplGroupIdAdd(s, agid, p.id, &row);
        }
        return rc;
    }),
              0);
}

void Release(KovApplGroup* g) {
    for (std::uint16_t f = 0; g->fields && f < g->field_count; ++f) {
        for (std::uint16_t a = 0; a < g->fields[f].alias_count; ++a) {
            std::free(g->fields[f].int_alias[a]);
            std::free(g->fields[f].ext_alias[a]);
        }
        std::free(g->fields[f].int_alias);
        std::free(g->fields[f].ext_alias);
    }
    std::free(g->fields);
    std::free(g->id_applgroup.q_restrict);
    *g = KovApplGroup{};
}

// What a query delivered: per group its id, the applying holder and
// id_perms.
struct Seen {
    KovAgid agid;
    KovId id;
    std::uint16_t id_perms;
    bool operator==(const Seen&) const = default;
};

// Runs a query to its end in one unit; the first result if not 0 or 11.
int Query(cattest::Catalog& db, const char* cond, KovFid fid, const char* ids,
          std::vector<Seen>* seen) {
    seen->clear();
    return db.Unit([&](KovServer* s) {
        KovApplGroup g{};
        int rc = KovDB_ApplGroupQuery(s, cond, fid, ids, 0, 0, &g);
        while (rc == 0) {
            seen->push_back({g.agid, g.id_applgroup.id, g.id_applgroup.id_perms});
            Release(&g);
            rc = KovDB_ApplGroupQueryNext(s, &g);
        }
        return rc == 11 ? 0 : rc;
    });
}

TEST(ApplGroupQueries, EveryVisibleGroupOnceInGroupOrderWithTheApplyingRow) {
    cattest::Catalog db("agquery");
    // User 100 is in groups 7 and 9.
    AddGroup(db, 5003, "C", {{0, 0x1, ""}, {9, 0x9, ""}, {7, 0x7, ""}, {100, 0x64, ""}});
    AddGroup(db, 5001, "A", {{0, 0x1, ""}});
    AddGroup(db, 5002, "B", {{55, 0x55, ""}});  // only another user's row
    AddGroup(db, 5004, "D", {{9, 0x9, ""}, {0, 0x1, ""}});
    std::vector<Seen> seen;
    ASSERT_EQ(Query(db, nullptr, 0, "IN (100, 7, 9)", &seen), 0);
    EXPECT_EQ(seen, (std::vector<Seen>{{5001, 0, 0x1}, {5003, 7, 0x7}, {5004, 9, 0x9}}));
    // The user alone: the public rows, and its own row.
    ASSERT_EQ(Query(db, "", 0, "= 100", &seen), 0);
    EXPECT_EQ(seen, (std::vector<Seen>{{5001, 0, 0x1}, {5003, 100, 0x64}, {5004, 0, 0x1}}));
    // By name.
    ASSERT_EQ(Query(db, "LIKE 'C%'", 0, "= 100", &seen), 0);
    EXPECT_EQ(seen, (std::vector<Seen>{{5003, 100, 0x64}}));
    ASSERT_EQ(Query(db, "'D'", 0, "= 100", &seen), 0);
    EXPECT_EQ(seen, (std::vector<Seen>{{5004, 0, 0x1}}));
    ASSERT_EQ(Query(db, "= 'B'", 0, "= 100", &seen), 0);
    EXPECT_TRUE(seen.empty());
}

TEST(ApplGroupQueries, AFolderDeliversEachMappedGroupOnce) {
    cattest::Catalog db("agfolder");
    AddGroup(db, 5001, "A", {{0, 0x1, ""}});
    AddGroup(db, 5002, "B", {{0, 0x1, ""}});
    AddGroup(db, 5003, "C", {{0, 0x1, ""}});
    ASSERT_EQ(db.Sql("INSERT INTO ROOT.ZELFOL (name, fid) VALUES ('Folder', 9)"), 0);
    std::vector<KovFolAgFld> map(40, KovFolAgFld{1, 2});
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = KovDB_FolderApplGroupAdd(s, 5001, 9, 0, map.data(), 40);
        if (rc == 0) rc = KovDB_FolderApplGroupAdd(s, 5003, 9, 0, map.data(), 40);
        // An application row of a group without a field map is no mapping.
        if (rc == 0) rc = KovDB_FolderApplGroupAdd(s, 5002, 9, 7, nullptr, 0);
        return rc;
    }),
              0);
    std::vector<Seen> seen;
    ASSERT_EQ(Query(db, nullptr, 9, nullptr, &seen), 0);
    EXPECT_EQ(seen, (std::vector<Seen>{{5001, 0, 0x1}, {5003, 0, 0x1}}));
    ASSERT_EQ(Query(db, "= 'C'", 9, nullptr, &seen), 0);
    EXPECT_EQ(seen, (std::vector<Seen>{{5003, 0, 0x1}}));
}

TEST(ApplGroupQueries, GetInfoReadsFieldsAliasesAndRestrictionBesideAnOpenQuery) {
    cattest::Catalog db("aginfo");
    AddGroup(db, 5001, "System Log", {{0, 0x1, "   "}, {100, 0x64, "F1 = 'x'"}});
    AddGroup(db, 5002, "Other", {{0, 0x1, "   "}});
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        KovApplGroup first{};
        // Fields without their aliases.
        int rc = KovDB_ApplGroupQuery(s, nullptr, 0, nullptr, 1, 0, &first);
        EXPECT_EQ(first.agid, 5001);
        EXPECT_EQ(first.id_applgroup.q_restrict, nullptr);  // blanks: none
        EXPECT_EQ(first.field_count, 3);
        if (first.field_count == 3) {
            EXPECT_EQ(first.fields[1].alias_count, 0);
        }
        Release(&first);

        // A read of one group in between.
        KovApplGroup g{};
        EXPECT_EQ(KovDB_ApplGroupGetInfo(s, 5001, "= 100", &g), 0);
        EXPECT_EQ(g.id_applgroup.id, 100);
        EXPECT_STREQ(g.id_applgroup.q_restrict, "F1 = 'x'");
        EXPECT_EQ(g.field_count, 3);
        if (g.field_count == 3) {
            EXPECT_STREQ(g.fields[0].name, "userid");
            EXPECT_EQ(g.fields[0].fixed_info.reserved, 20);  // System Log
            EXPECT_EQ(g.fields[1].fixed_info.reserved, 30);
            EXPECT_EQ(g.fields[2].fixed_info.reserved, 40);
            EXPECT_EQ(g.fields[0].alias_count, 0);
            EXPECT_EQ(g.fields[1].alias_count, 1);
            if (g.fields[1].alias_count == 1) {
                EXPECT_STREQ(g.fields[1].int_alias[0], "i1");
                EXPECT_STREQ(g.fields[1].ext_alias[0], "e1");
            }
        }
        Release(&g);
        EXPECT_EQ(KovDB_ApplGroupGetInfo(s, 5009, nullptr, &g), kKovCSNotFound);

        // The query goes on where it was.
        rc = KovDB_ApplGroupQueryNext(s, &g);
        EXPECT_EQ(g.agid, 5002);
        EXPECT_EQ(g.field_count, 3);
        if (g.field_count == 3) {
            EXPECT_EQ(g.fields[0].fixed_info.reserved, 8);  // not a system group
            EXPECT_EQ(g.fields[1].alias_count, 0);
        }
        Release(&g);
        EXPECT_EQ(KovDB_ApplGroupQueryNext(s, &g), kKovCSNotFound);
        return rc;
    }),
              0);
}

// The read of one group takes the row that applies and its restriction
// whatever order its permission rows were stored in: the smallest holder
// of the list, the public row only when no holder has one; a blank
// restriction is none.
TEST(ApplGroupQueries, GetInfoTakesTheApplyingRowInAnyStoredOrder) {
    struct Case {
        std::vector<Perm> rows;  // in the order they are stored
        const char* list;
        KovId id;
        const char* restriction;  // null: none
    };
    const Case cases[] = {
        {{{7, 0x1, "F1 = '7'"}, {0, 0x1, "F1 = '0'"}, {3, 0x1, "F1 = '3'"}},
         "IN (3, 7)",
         3,
         "F1 = '3'"},
        {{{3, 0x1, "F1 = '3'"}, {0, 0x1, "F1 = '0'"}, {7, 0x1, "F1 = '7'"}},
         "IN (7, 3)",
         3,
         "F1 = '3'"},
        {{{7, 0x1, "F1 = '7'"}, {0, 0x1, "F1 = '0'"}}, "IN (5, 7)", 7, "F1 = '7'"},
        {{{7, 0x1, "F1 = '7'"}, {0, 0x1, "F1 = '0'"}}, "= 5", 0, "F1 = '0'"},
        {{{0, 0x1, nullptr}, {7, 0x1, "  "}}, "= 7", 7, nullptr},
        {{{0, 0x1, nullptr}}, "= 7", 0, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        cattest::Catalog db("agapply" + std::to_string(n++));
        AddGroup(db, 5001, "A", c.rows);
        KovApplGroup g{};
        EXPECT_EQ(
            db.Unit([&](KovServer* s) { return KovDB_ApplGroupGetInfo(s, 5001, c.list, &g); }), 0)
            << c.list;
        EXPECT_EQ(g.id_applgroup.id, c.id) << c.list;
        if (c.restriction == nullptr)
            EXPECT_EQ(g.id_applgroup.q_restrict, nullptr) << c.list;
        else
            EXPECT_STREQ(g.id_applgroup.q_restrict, c.restriction) << c.list;
        EXPECT_EQ(g.field_count, 3);
        Release(&g);
    }
}

TEST(ApplGroupQueries, TheDefinitionIsReadWithoutAnyPermissionRowBesideAnOpenQuery) {
    cattest::Catalog db("agdef");
    AddGroup(db, 5001, "Open", {{0, 0x1, nullptr}});
    AddGroup(db, 5002, "System Migration", {});  // no row at all
    AddGroup(db, 5003, "Restricted", {{100, 0x64, "F1 = 'x'"}});
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        KovApplGroup first{};
        int rc = KovDB_ApplGroupQuery(s, nullptr, 0, nullptr, 1, 0, &first);
        EXPECT_EQ(first.agid, 5001);
        Release(&first);

        for (const KovAgid agid : {5002, 5003}) {
            KovApplGroup g{};
            // The public row alone does not see these groups.
            EXPECT_EQ(KovDB_ApplGroupGetInfo(s, agid, nullptr, &g), kKovCSNotFound) << agid;
            EXPECT_EQ(KovDB_ApplGroupDefinition(s, agid, &g), 0) << agid;
            EXPECT_EQ(g.agid, agid);
            EXPECT_EQ(g.id_applgroup.id, 0);
            EXPECT_EQ(g.id_applgroup.id_perms, 0);
            EXPECT_EQ(g.id_applgroup.doc_perms, 0);
            EXPECT_EQ(g.id_applgroup.q_restrict, nullptr);
            EXPECT_EQ(g.field_count, 3);
            if (g.field_count == 3 && g.fields[1].alias_count == 1) {
                EXPECT_STREQ(g.fields[1].int_alias[0], "i1");
                EXPECT_STREQ(g.fields[1].ext_alias[0], "e1");
            } else {
                ADD_FAILURE() << "aliases of " << agid;
            }
            Release(&g);
        }
        KovApplGroup none{};
        EXPECT_EQ(KovDB_ApplGroupDefinition(s, 5009, &none), kKovCSNotFound);

        // The query goes on where it was: the rowless groups are not its.
        KovApplGroup next{};
        EXPECT_EQ(KovDB_ApplGroupQueryNext(s, &next), kKovCSNotFound);
        return rc;
    }),
              0);
}

TEST(ApplGroupQueries, SegmentWorkReadsGroupsThroughTheCatalogueOnceRegistered) {
    cattest::Catalog db("agsegreads");
    AddGroup(db, 5002, "System Migration", {});
    KovApplGroupIndexField members[] = {{1, 'A'}, {0, 'D'}};
    const KovApplGroupIndex index{2, 0, 2, members};
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplGroupIndexAdd(s, 5002, 1, &index); }),
              0);
    KovDB_SetApplGroupReads(nullptr);
    KovDB_RegisterApplGroupCatalog();
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        KovApplGroup g{};
        int rc = KovDBP_ApplGroupGet(s, 5002, &g);
        EXPECT_STREQ(g.name, "System Migration");
        EXPECT_EQ(g.field_count, 3);
        ZelXDR_Free(ZelXDR_KovApplGroup, &g);
        std::uint16_t count = 0;
        KovApplGroupIndex* defs = nullptr;
        if (rc == 0) rc = KovDBP_ApplGroupIndexGet(s, 5002, &count, &defs);
        EXPECT_EQ(count, 1);
        if (count == 1) {
            EXPECT_EQ(defs[0].iid, 2);
            EXPECT_EQ(defs[0].field_count, 2);
            if (defs[0].field_count == 2) {
                EXPECT_EQ(defs[0].fields[0].ag_fld, 1);
                EXPECT_EQ(defs[0].fields[1].sort_type, 'D');
            }
        }
        ZelXDR_FreeApplGroupIndex(count, defs);
        KovApplGroup none{};
        EXPECT_EQ(KovDBP_ApplGroupGet(s, 5009, &none), kKovCSNotFound);
        return rc;
    }),
              0);
    KovDB_SetApplGroupReads(nullptr);
    KovCS_SetApplGroupCatalog(nullptr);
}

TEST(ApplGroupQueries, StoredFieldNumbersOutOfRange) {
    cattest::Catalog db("agrange");
    AddGroup(db, 5001, "A", {{0, 0x1, ""}});
    // Alias rows of a field beyond the count and of a negative one.
    ASSERT_EQ(db.Sql("INSERT INTO ROOT.ZELAGFLDALIAS VALUES (5001, 3, 'x', 'y')"), 0);
    ASSERT_EQ(db.Sql("INSERT INTO ROOT.ZELAGFLDALIAS VALUES (5001, -1, 'x', 'y')"), 0);
    KovApplGroup g{};
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplGroupGetInfo(s, 5001, nullptr, &g); }),
              0);
    ASSERT_EQ(g.field_count, 3);
    EXPECT_EQ(g.fields[0].alias_count + g.fields[1].alias_count + g.fields[2].alias_count, 1);
    Release(&g);
    // A negative field number is refused: nothing is delivered.
    ASSERT_EQ(db.Sql("UPDATE ROOT.ZELAGFLD SET field = -2 WHERE field = 2"), 0);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_ApplGroupGetInfo(s, 5001, nullptr, &g); }),
              kKovCSNotPossible);
    EXPECT_EQ(g.fields, nullptr);
    EXPECT_EQ(g.field_count, 0);
}

TEST(ApplGroupQueries, NameConditionsOutsideTheFormsAreRefused) {
    cattest::Catalog db("aginject");
    AddGroup(db, 5001, "A", {{0, 0x1, ""}});
    AddGroup(db, 5002, "B", {{55, 0x55, ""}});
    std::vector<Seen> seen;
    for (const char* bad : {"IS NOT NULL OR ZELAG.agid > 0 AND ZELAG.name = 'x'", "> 'A'"})
        EXPECT_EQ(Query(db, bad, 0, "= 100", &seen), kKovCSNotPossible) << bad;
    EXPECT_TRUE(seen.empty());
    // Text after an operator is a name, bound as it stands.
    EXPECT_EQ(Query(db, "= 'A' OR 1=1 --'", 0, "= 100", &seen), 0);
    EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace zelag_query_test
