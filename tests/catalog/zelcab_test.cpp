// Cabinets in the catalogue: the placeholder link of an add, the folding of
// a cabinet's joined rows into its record (exact folder lists, the applying
// permission), the filters of the query, and the quiet and classified "not
// found" of deletes and lookups.
#include "catalog/zelcab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/catalog/cattest.h"
#include "tests/db/faultshim.h"
#include "wire/zelcs_results.h"

namespace zelcab_test {

namespace {

using Rows = std::vector<std::vector<std::string>>;

KovCabinet Cabinet(KovCid cid, const char* name, KovCabinetIdPerms perms = 1) {
    KovCabinet c{};
    c.cid = cid;
    std::strcpy(c.name, name);
    std::strcpy(c.description, "a cabinet");
    std::strcpy(c.upd_userid, "ADMIN");
    c.upd_date = 1700000000;
    c.id_perms = {0, perms};
    return c;
}

// A cabinet as the request layer makes it: its row, the public row and the
// folders; then the rows of `holders` with their perms.
int Make(KovServer* s, KovCid cid, const char* name, std::vector<KovFid> folders,
         std::vector<std::pair<KovId, KovCabinetIdPerms>> holders = {}) {
    KovCabinet c = Cabinet(cid, name);
    int rc = KovDB_CabinetAdd(s, &c);
    if (rc == 0) rc = KovDB_CabinetIdAdd(s, &c, 0);
    for (KovFid fid : folders)
        if (rc == 0) rc = KovDB_CabinetFolderAdd(s, cid, fid);
    for (const auto& [id, perms] : holders) {
        c.id_perms.perms = perms;
        if (rc == 0) rc = KovDB_CabinetIdAdd(s, &c, id);
    }
    return rc;
}

struct Seen {
    KovCid cid;
    std::string name;
    KovId id;
    KovCabinetIdPerms perms;
    std::vector<KovFid> folders;
    bool operator==(const Seen&) const = default;
};

Seen Take(KovCabinet* c) {
    Seen s{c->cid, c->name, c->id_perms.id, c->id_perms.perms, {}};
    if (c->num_folders == 0) {
        EXPECT_EQ(c->folders, nullptr);
    }
    s.folders.assign(c->folders, c->folders + c->num_folders);
    std::sort(s.folders.begin(), s.folders.end());
    std::free(c->folders);
    return s;
}

// Every cabinet a query delivers; its final result in *rc_out.
std::vector<Seen> Query(cattest::Catalog& db, KovFid fid, const char* name, const char* ids,
                        int* rc_out = nullptr) {
    std::vector<Seen> seen;
    int rc = db.Unit([&](KovServer* s) {
        KovCabinet c{};
        int rc = KovDB_CabinetQuery(s, fid, name, ids, &c);
        for (; rc == 0; rc = KovDB_CabinetQueryNext(s, &c)) seen.push_back(Take(&c));
        return rc == 11 ? 0 : rc;
    });
    if (rc_out) *rc_out = rc;
    return seen;
}

TEST(Cabinets, AnAddWritesThePlaceholderAndReadsBackWithoutFolders) {
    cattest::Catalog db("cabadd");
    KovCid cid = 0;
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = KovDB_GetNextCid(s, &cid);
        return rc != 0 ? rc : Make(s, cid, "Empty", {});
    }),
              0);
    EXPECT_GT(cid, 0);
    EXPECT_EQ(db.Rows("SELECT cid, fid FROM ROOT.ZELCAB2FOL", 2),
              (Rows{{std::to_string(cid), "0"}}));
    KovCabinet got{};
    got.folders = reinterpret_cast<KovFid*>(&got);  // overwritten by the read
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_CabinetGetInfo(s, cid, nullptr, &got); }),
              0);
    EXPECT_STREQ(got.description, "a cabinet");
    EXPECT_STREQ(got.upd_userid, "ADMIN");
    EXPECT_EQ(got.upd_date, 1700000000);
    EXPECT_EQ(Take(&got), (Seen{cid, "Empty", 0, 1, {}}));

    // An update rewrites the row; a duplicate add is "exists".
    KovCabinet changed = Cabinet(cid, "Renamed");
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_CabinetUpdate(s, &changed); }), 0);
    EXPECT_EQ(db.Rows("SELECT name FROM ROOT.ZELCAB", 1), (Rows{{"Renamed"}}));
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_CabinetAdd(s, &changed); }), kKovCSExists);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_CabinetFolderAdd(s, cid, 0); }),
              kKovCSExists);
}

TEST(Cabinets, FoldersComeBackExactlyWhereverTheCabinetSits) {
    cattest::Catalog db("cabfold");
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = Make(s, 100, "First", {20, 10});
        if (rc == 0) rc = Make(s, 200, "Middle", {10, 20, 30}, {{7, 3}, {12, 2}});
        if (rc == 0) rc = Make(s, 300, "NoFolders", {});
        return rc != 0 ? rc : Make(s, 400, "Last", {10, 20});
    }),
              0);
    const std::vector<Seen> want = {{100, "First", 0, 1, {10, 20}},
                                    {200, "Middle", 7, 3, {10, 20, 30}},
                                    {300, "NoFolders", 0, 1, {}},
                                    {400, "Last", 0, 1, {10, 20}}};
    EXPECT_EQ(Query(db, 0, nullptr, "IN (7, 12)"), want);
    // The public alone: the public rows.
    std::vector<Seen> pub = want;
    pub[1].id = 0;
    pub[1].perms = 1;
    EXPECT_EQ(Query(db, 0, nullptr, nullptr), pub);
    EXPECT_EQ(Query(db, 0, "", "= 99"), pub);
    // A query by folder lists only that folder.
    EXPECT_EQ(Query(db, 30, nullptr, "= 12"), (std::vector<Seen>{{200, "Middle", 12, 2, {30}}}));
    EXPECT_EQ(Query(db, 10, nullptr, nullptr).size(), 3u);
    EXPECT_TRUE(Query(db, 99, nullptr, nullptr).empty());
    // Without its public row a cabinet still comes with all its folders.
    ASSERT_EQ(db.Sql("DELETE FROM ROOT.ZELCABPERMS WHERE cid = 200 AND id = 0"), 0);
    EXPECT_EQ(Query(db, 0, "= 'Middle'", "IN (7, 12)"),
              (std::vector<Seen>{{200, "Middle", 7, 3, {10, 20, 30}}}));
}

TEST(Cabinets, TheApplyingPermissionOfAReader) {
    cattest::Catalog db("cabperm");
    ASSERT_EQ(db.Unit([&](KovServer* s) { return Make(s, 100, "C", {10}, {{7, 3}, {12, 2}}); }), 0);
    struct Case {
        const char* ids;
        KovId id;
        KovCabinetIdPerms perms;
    } cases[] = {{"IN (7, 12)", 7, 3}, {"IN (12, 40)", 12, 2}, {"= 40", 0, 1}, {"= 7", 7, 3}};
    for (const Case& c : cases) {
        KovCabinet got{};
        ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_CabinetGetInfo(s, 100, c.ids, &got); }),
                  0)
            << c.ids;
        EXPECT_EQ(Take(&got), (Seen{100, "C", c.id, c.perms, {10}})) << c.ids;
        KovIdCabinet entry{};
        ASSERT_EQ(
            db.Unit([&](KovServer* s) { return KovDB_CabinetIdGetInfo(s, 100, c.ids, 0, &entry); }),
            0);
        EXPECT_EQ(entry.id, c.id) << c.ids;
        EXPECT_EQ(entry.perms, c.perms) << c.ids;
    }
    // Neither a public row nor one of the ids.
    ASSERT_EQ(db.Sql("DELETE FROM ROOT.ZELCABPERMS WHERE id = 0"), 0);
    KovIdCabinet entry{};
    EXPECT_EQ(
        db.Unit([&](KovServer* s) { return KovDB_CabinetIdGetInfo(s, 100, "= 40", 0, &entry); }),
        kKovCSNotFound);
    // Every row of the cabinet, with the lookup of one inside the open query.
    std::vector<KovId> all;
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = KovDB_CabinetIdQuery(s, 100, &entry);
        for (; rc == 0; rc = KovDB_CabinetIdQueryNext(s, &entry)) {
            all.push_back(entry.id);
            KovIdCabinet one{};
            if (int info = KovDB_CabinetIdGetInfo(s, 100, "= 12", 0, &one); info != 0) return info;
        }
        return rc == 11 ? 0 : rc;
    }),
              0);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<KovId>{7, 12}));
    // An update of a holder's perms.
    KovCabinet c = Cabinet(100, "C", 9);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_CabinetIdUpdate(s, &c, 12); }), 0);
    EXPECT_EQ(db.Rows("SELECT perms FROM ROOT.ZELCABPERMS WHERE id = 12", 1), (Rows{{"9"}}));
}

TEST(Cabinets, NameConditionsBindTheName) {
    cattest::Catalog db("cabname");
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = Make(s, 100, "a'b", {});
        if (rc == 0) rc = Make(s, 200, "ab", {});
        return rc != 0 ? rc : Make(s, 300, "Other", {});
    }),
              0);
    auto cids = [&](const char* cond, int* rc) {
        std::vector<KovCid> got;
        for (const Seen& s : Query(db, 0, cond, nullptr, rc)) got.push_back(s.cid);
        return got;
    };
    struct Case {
        const char* cond;
        std::vector<KovCid> cids;
        int rc;
    } cases[] = {
        {"= 'a'b'", {100}, 0},
        {"= 'a''b'", {100}, 0},
        {"'ab'", {200}, 0},
        {"LIKE 'a%'", {100, 200}, 0},
        {"IN ('ab', 'Other')", {200, 300}, 0},
        // Anything else is refused before a statement is made.
        {"IS NOT NULL OR 1 = 1", {}, 8},
        // The text between the outer quotes is one name, bound as it is.
        {"= 'ab' OR name = 'Other'", {}, 0},
    };
    for (const Case& c : cases) {
        int rc = -1;
        EXPECT_EQ(cids(c.cond, &rc), c.cids) << c.cond;
        EXPECT_EQ(rc, c.rc) << c.cond;
    }
    // A name condition comes before a folder filter.
    EXPECT_EQ(Query(db, 99, "= 'ab'", nullptr).size(), 1u);
}

TEST(Cabinets, DeletesOfCabinetsPermissionsAndLinks) {
    cattest::Catalog db("cabdel");
    ASSERT_EQ(db.Unit([&](KovServer* s) { return Make(s, 100, "C", {10, 20}, {{7, 3}}); }), 0);
    dbtest::WatchMessages();
    // A folder in no cabinet, a holder without rows: a quiet 11.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_CabinetFolderDelete(s, 0, 55); }),
              kKovCSNotFound);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_CabinetIdDelete(s, 0, 55); }),
              kKovCSNotFound);
    EXPECT_TRUE(dbtest::Messages().empty());
    // A duplicate folder link is "exists".
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_CabinetFolderAdd(s, 100, 10); }),
              kKovCSExists);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_CabinetFolderDelete(s, 0, 10); }), 0);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_CabinetIdDelete(s, 0, 7); }), 0);
    {
        dbtest::FaultShim shim(db.ctx());
        EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_CabinetFolderDelete(s, 0, 0); }),
                  kKovCSFailed);
        EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_CabinetIdDelete(s, 0, 0); }),
                  kKovCSFailed);
        EXPECT_EQ(shim.Calls(dbtest::FaultShim::kAlloc), 0);
    }
    const KovCabinet c = Cabinet(100, "C");
    EXPECT_EQ(db.Unit([&](KovServer* s) {
        int rc = KovDB_CabinetDelete(s, &c);
        if (rc == 0) rc = KovDB_CabinetIdDelete(s, 100, 0);
        return rc != 0 ? rc : KovDB_CabinetFolderDelete(s, 100, 0);
    }),
              0);
    EXPECT_EQ(db.Count("ZELCAB") + db.Count("ZELCABPERMS") + db.Count("ZELCAB2FOL"), 0u);
    // A cabinet that is not there: 11 through the classification.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_CabinetDelete(s, &c); }), kKovCSNotFound);
    KovCabinet got{};
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_CabinetGetInfo(s, 100, nullptr, &got); }),
              kKovCSNotFound);
}

}  // namespace
}  // namespace zelcab_test
