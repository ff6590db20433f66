// Folder mappings of application groups: field-map rows numbered by folder
// field, application-list rows, deletes by the keys given (never by none),
// and updates that replace only the field map.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/zelag.h"
#include "tests/catalog/cattest.h"
#include "wire/zelcs_results.h"

namespace zelag_fol_test {

namespace {

using Rows = std::vector<std::vector<std::string>>;

const char* kAll =
    "SELECT fid, agid, aid, folder_field, appgrp_field1, appgrp_field2 FROM ROOT.ZELAG2FOL "
    "ORDER BY fid, agid, aid, folder_field";

// Folder 9 with group 4 mapped (2,0), (5,6), (1,1) and application 7 of
// group 4 listed; folder 8 with group 4 and group 5 mapped.
void Fill(cattest::Catalog& db) {
    const KovFolAgFld map[] = {{2, 0}, {5, 6}, {1, 1}};
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = KovDB_FolderApplGroupAdd(s, 4, 9, 0, map, 3);
        if (rc == 0) rc = KovDB_FolderApplGroupAdd(s, 4, 9, 7, map, 3);
        if (rc == 0) rc = KovDB_FolderApplGroupAdd(s, 4, 8, 0, map, 1);
        if (rc == 0) rc = KovDB_FolderApplGroupAdd(s, 5, 8, 0, map + 1, 2);
        return rc;
    }),
              0);
}

TEST(FolderMappings, RowsPerFolderFieldAndPerListedApplication) {
    cattest::Catalog db("folmap");
    Fill(db);
    EXPECT_EQ(db.Rows(kAll, 6), (Rows{{"8", "4", "0", "0", "2", "0"},
                                      {"8", "5", "0", "0", "5", "6"},
                                      {"8", "5", "0", "1", "1", "1"},
                                      {"9", "4", "0", "0", "2", "0"},
                                      {"9", "4", "0", "1", "5", "6"},
                                      {"9", "4", "0", "2", "1", "1"},
                                      {"9", "4", "7", "0", "0", "0"}}));
    // The same application again, and an empty map.
    const KovFolAgFld map[] = {{1, 1}};
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_FolderApplGroupAdd(s, 4, 9, 7, map, 1); }),
              kKovCSExists);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_FolderApplGroupAdd(s, 6, 9, 0, map, 0); }),
              0);
    EXPECT_EQ(db.Count("ZELAG2FOL"), 7u);
}

TEST(FolderMappings, DeletesTakeTheKeysGiven) {
    struct Case {
        KovAgid agid;
        KovFid fid;
        KovAid aid;
        int rc;
        std::size_t left;
    } cases[] = {
        {0, 9, 0, 0, 3},   // a folder: every group's maps and lists
        {4, 0, 0, 0, 2},   // a group in every folder
        {4, 9, 7, 0, 6},   // one application
        {4, 9, 0, 0, 3},   // one group in one folder
        {0, 7, 0, 11, 7},  // a folder without rows
        {0, 0, 0, 6, 7},   // no key at all
        {0, 0, 7, 0, 6},   // an application alone
    };
    for (const Case& c : cases) {
        cattest::Catalog db("foldel");
        Fill(db);
        dbtest::WatchMessages();
        EXPECT_EQ(db.Unit([&](KovServer* s) {
            return KovDB_FolderApplGroupDelete(s, c.agid, c.fid, c.aid);
        }),
                  c.rc)
            << c.agid << "/" << c.fid << "/" << c.aid;
        EXPECT_EQ(db.Count("ZELAG2FOL"), c.left) << c.agid << "/" << c.fid << "/" << c.aid;
        // "Not found" on one side is quiet.
        if (c.rc == 11) {
            EXPECT_TRUE(dbtest::Messages().empty());
        }
    }
    // A field-map-only delete without group and folder would reach every
    // folder: refused.
    cattest::Catalog db("foldelmap");
    Fill(db);
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDBP_FolderApplGroupDelete(s, 0, 0, 0, 1); }),
              kKovCSFailed);
    EXPECT_EQ(db.Count("ZELAG2FOL"), 7u);
}

TEST(FolderMappings, UpdatesReplaceTheMapAndKeepTheApplicationList) {
    cattest::Catalog db("folupd");
    Fill(db);
    const KovFolAgFld map[] = {{3, 3}, {4, 0}};
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_FolderApplGroupUpdate(s, 4, 9, map, 2); }),
              0);
    EXPECT_EQ(
        db.Rows(std::string(kAll).replace(std::string(kAll).find("ORDER"), 0, "WHERE fid = 9 "), 6),
        (Rows{{"9", "4", "0", "0", "3", "3"},
              {"9", "4", "0", "1", "4", "0"},
              {"9", "4", "7", "0", "0", "0"}}));
    // No map of group 5 in folder 9: 11, and nothing added.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_FolderApplGroupUpdate(s, 5, 9, map, 2); }),
              kKovCSNotFound);
    EXPECT_EQ(db.Count("ZELAG2FOL"), 6u);
}

}  // namespace
}  // namespace zelag_fol_test
