// Folder requests on a local connection against a real catalogue: the rows
// a new folder gets, who administers a folder and the own-settings rule,
// what a delete removes (and that a report-distribution reference stops
// it), the messages, the counts of a folder query, a foreign security-id
// list, and the open of a folder: its groups reduced to the folder's
// applications, an administrator's widened row, a group another server of
// the chain keeps, and no folder after a failure.

#include "request/zelcs_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/zelag.h"
#include "catalog/zelapp.h"
#include "catalog/zelfol.h"
#include "request/zelcs_bind.h"
#include "request/zelcs_folders_int.h"
#include "server/zelcsx.h"
#include "tests/db/dbtest.h"
#include "tests/platform/testutil.h"
#include "tests/request/folder_kit.h"
#include "tests/request/idtest.h"
#include "tests/server/zelcsx_testexit.h"

namespace zelcs_folders_test {

namespace {

using folderkit::kAgid;

// A folder named `name` with `count` text fields F0, F1, ... and the
// permission row for everybody `perms`, `hits`.
struct NewFolder {
    // The record points into its own `fields` vector, so pass it by reference and don't copy it.
    // With no fields the pointer is null.
    NewFolder(const char* name, int count, KovFolderIdPerms perms, std::int32_t hits = 100)
        : fields(static_cast<std::size_t>(count)) {
        std::strcpy(f.name, name);
        std::strcpy(f.description, "about it");
        f.ann_search = 'N';
        for (std::size_t i = 0; i < fields.size(); ++i) {
            std::snprintf(fields[i].name, sizeof fields[i].name, "F%zu", i);
            fields[i].type = 'S';
        }
        f.field_count = static_cast<std::uint16_t>(fields.size());
        f.fields = fields.empty() ? nullptr : fields.data();
        // Holder 0 is the row for everybody; it applies to a user who has no row of their own.
        f.id_folder = {0, perms, hits};
    }
    KovFolder f{};
    std::vector<KovFieldInfo> fields;
};

class FolderRequests : public idtest::Requests {
  protected:
    // The base comes first because Put and LogOn build on it. Numbers 1, 2 and 3 are the holders
    // that the grants and expected rows below refer to. Each test starts logged on as 1.
    void SetUp() override {
        Requests::SetUp();
        KovDB_RegisterFolderCatalog();
        KovDB_RegisterApplGroupCatalog();
        Put(1, "ADMIN", 0x4);
        Put(2, "PLAIN", 0);
        Put(3, "OTHER", 0);
        LogOn(1, "ADMIN", 0x4);
    }
    // The hooks are installed without naming a server, so they would outlive the test. Clearing
    // them here also covers the check and the group query that single tests install.
    void TearDown() override {
        KovCS_SetRDFolderCheck(nullptr);
        KovCS_SetChainedGroupQuery(nullptr);
        KovCS_SetApplGroupCatalog(nullptr);
        KovCS_SetFolderCatalog(nullptr);
        Requests::TearDown();
    }

    // Adds a folder as the administrator; its number.
    KovFid Add(NewFolder& folder) {
        // Leaves the administrator logged on, so a test about another user must call LogOn after
        // this, not before.
        LogOn(1, "ADMIN", 0x4);
        EXPECT_EQ(KovCS_FolderAdd(server(), &folder.f), 0);
        return folder.f.fid;
    }
    // Gives holder `id` the row `perms` on the folder (no field settings).
    void Grant(KovFid fid, KovId id, KovFolderIdPerms perms) {
        // Writes through the catalogue and not through a request, so the logged-on user needs no
        // right to do it and stays logged on. The record has no fields, hence no field settings
        // are stored.
        KovFolder row{};
        row.fid = fid;
        row.id_folder = {id, perms, -1};
        ASSERT_EQ(cat_->Unit([&](KovServer* s) { return KovDB_FolderIdAdd(s, &row, id); }), 0);
    }
    // The folder's rows of `table` as "id:perms:hits" (permissions) or a
    // count of rows.
    std::string Perms(KovFid fid) {
        // Numbers come back in decimal and each row ends with a space: 0x11 with 100 hits for
        // holder 0 reads "0:17:100 ". The sort by id keeps the text the same from run to run.
        std::string text;
        for (const auto& row : cat_->Rows(
                 "SELECT id, perms, hits FROM ROOT.ZELFOLPERMS WHERE fid = " + std::to_string(fid) +
                     " ORDER BY id",
                 3))
            text += row[0] + ":" + row[1] + ":" + row[2] + " ";
        return text;
    }
    // `extra` is pasted straight behind the condition, so it has to begin with " AND".
    std::size_t Count(const char* table, KovFid fid, const char* extra = "") {
        return cat_
            ->Rows(std::string("SELECT fid FROM ROOT.") + table +
                       " WHERE fid = " + std::to_string(fid) + extra,
                   1)
            .size();
    }

    // A non-empty `migr_srvr` names the server that also keeps the group; the chained tests pass
    // "ELDER".
    void AddGroup(const char* restriction = "F1 = 'x'", const char* migr_srvr = "") {
        ASSERT_EQ(cat_->Unit(
                      [&](KovServer* s) { return folderkit::AddGroup(s, restriction, migr_srvr); }),
                  0);
    }
    // Maps the folder's two fields onto the group, and lists `aids`.
    void Map(KovFid fid, std::vector<KovAid> aids,
             std::vector<KovFolAgFld> map = {{0, 1}, {1, 0xffff}}) {
        // The field mapping is stored once, under application 0; the listed applications follow as
        // rows without a mapping. 0xffff stands for no field. Like Add, this leaves the
        // administrator logged on.
        LogOn(1, "ADMIN", 0x4);
        ASSERT_EQ(KovCS_FolderApplGroupAdd(server(), fid, kAgid, 0,
                                           static_cast<std::uint16_t>(map.size()), map.data()),
                  0);
        for (const KovAid aid : aids)
            ASSERT_EQ(KovCS_FolderApplGroupAdd(server(), fid, kAgid, aid, 0, nullptr), 0);
    }

    // Runs a folder query; its result.
    KovCS Query(const char* ids, KovFolderQueryType kind, std::uint32_t* count,
                std::vector<KovFid>* fids) {
        // The row function captures nothing, so the list travels through the server record. It is
        // taken out again afterwards because it belongs to the caller and may be gone by the next
        // request.
        server()->row_user_data = fids;
        const KovCS rc = KovCS_FolderQuery(server(), ids, nullptr, nullptr, kind, count,
                                           [](void* data, void* row) {
                                               static_cast<std::vector<KovFid>*>(data)->push_back(
                                                   static_cast<KovFolderPartial*>(row)->fid);
                                               // Only the number is kept, not the row. In
                                               // FakeChainedQuery below, a result other than 0
                                               // likewise means that the receiver has not taken the
                                               // row over.
                                               return 1;
                                           });
        server()->row_user_data = nullptr;
        return rc;
    }
};

TEST_F(FolderRequests, NewFolderHasThePublicRowTheCreatorsRowAndDefaultSettings) {
    NewFolder folder("Loans", 2, 0x7, 250);
    const KovFid fid = Add(folder);
    EXPECT_GT(fid, 0);
    EXPECT_EQ(Perms(fid), "0:23:250 1:239:-1 ");  // 0x7 | 0x10; 0xEF
    // One settings row for each of the two fields, stored for holder 0.
    EXPECT_EQ(Count("ZELFOLFLDUSR", fid, " AND id = 0"), 2u);
    EXPECT_EQ(Count("ZELFOLFLD", fid), 2u);
    // The record keeps what the caller put in.
    EXPECT_EQ(folder.f.id_folder.perms, 0x7);
    EXPECT_EQ(folder.f.id_folder.hits, 250);
    EXPECT_STREQ(folder.f.upd_userid, "ADMIN");

    // None of these authority bits lets a user add a folder, not even 0x8, which is enough to see
    // other users further down. 0x2 does, and so does the 0x4 that Add logs on with.
    for (const std::uint16_t authority : {0, 0x8, 0x20}) {
        SCOPED_TRACE(authority);
        LogOn(2, "PLAIN", authority);
        NewFolder refused("Refused", 1, 0x1);
        EXPECT_EQ(KovCS_FolderAdd(server(), &refused.f), kKovCSNotAuthorised);
    }
    LogOn(2, "PLAIN", 0x2);
    NewFolder allowed("Allowed", 1, 0x1);
    EXPECT_EQ(KovCS_FolderAdd(server(), &allowed.f), 0);
}

TEST_F(FolderRequests, AdministrationIsAuthorityOrARowWithTwoOrFour) {
    NewFolder folder("Loans", 1, 0x1);
    const KovFid fid = Add(folder);
    // The row holds 0x4 and nothing else, not even 0x1, and is enough to update the folder without
    // any authority.
    Grant(fid, 2, 0x4);
    // 0x9 has neither 0x2 nor 0x4, so the update, the delete and the removal of a holder are all
    // refused.
    Grant(fid, 3, 0x1 | 0x8);
    LogOn(2, "PLAIN", 0);
    std::strcpy(folder.f.description, "changed");
    EXPECT_EQ(KovCS_FolderUpdate(server(), &folder.f), 0);
    LogOn(3, "OTHER", 0);
    EXPECT_EQ(KovCS_FolderUpdate(server(), &folder.f), kKovCSNotAuthorised);
    EXPECT_EQ(KovCS_FolderDelete(server(), fid), kKovCSNotAuthorised);
    EXPECT_EQ(KovCS_FolderIdDelete(server(), fid, 2), kKovCSNotAuthorised);
    // Holder 2 is still listed, so the refused removal changed nothing.
    EXPECT_EQ(Perms(fid), "0:17:100 1:239:-1 2:4:-1 3:9:-1 ");
}

TEST_F(FolderRequests, OwnSettingsRuleReplacesSettingsButNeverBits) {
    NewFolder folder("Loans", 2, 0x1);
    const KovFid fid = Add(folder);
    // Makes 25 in decimal. This is the row that applies to user 3, and its 0x8 is what allows the
    // user to change their own settings.
    Grant(fid, 3, 0x1 | 0x8 | 0x10);
    LogOn(3, "OTHER", 0);
    struct Case {
        KovId holder;
        KovFolderIdPerms perms;
        KovCS rc;
    };
    const Case cases[] = {
        {3, 0x1 | 0x8 | 0x10, 0},                          // its own row, bits unchanged
        {3, 0x1 | 0x8 | 0x10 | 0x4, kKovCSNotAuthorised},  // more bits
        {3, 0x1 | 0x10, kKovCSNotAuthorised},              // fewer bits
        {0, 0x11, kKovCSNotAuthorised},                    // not its applying row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.perms);
        // The bits sent must equal the stored ones exactly. For holder 3 that is 0x19: adding 0x4
        // is refused, and so is dropping 0x8.
        folder.f.id_folder = {c.holder, c.perms, -1};
        EXPECT_EQ(KovCS_FolderIdUpdate(server(), &folder.f, c.holder), c.rc);
        // Checked after the accepted case as well: even then the permission rows read the same.
        EXPECT_EQ(Perms(fid), "0:17:100 1:239:-1 3:25:-1 ");
    }
    // Grant stored no settings, so both rows come from the one accepted update, one for each
    // field.
    EXPECT_EQ(Count("ZELFOLFLDUSR", fid, " AND id = 3"), 2u);
    // Without 0x8 nothing at all.
    Grant(fid, 2, 0x1 | 0x10);
    LogOn(2, "PLAIN", 0);
    // The bits match the stored row, which leaves the lack of 0x8 as the only reason for the
    // refusal.
    folder.f.id_folder = {2, 0x11, -1};
    EXPECT_EQ(KovCS_FolderIdUpdate(server(), &folder.f, 2), kKovCSNotAuthorised);
    EXPECT_EQ(Count("ZELFOLFLDUSR", fid, " AND id = 2"), 0u);
}

// What the report-distribution check of a delete answers.
KovCS g_rd_answer = 0;

TEST_F(FolderRequests, ReportDistributionReferenceOrAFailedCheckStopsADeleteBeforeAnyChange) {
    NewFolder folder("Loans", 1, 0x1);
    const KovFid fid = Add(folder);
    // The lambda captures nothing and reads its answer from the global, so the loop can change the
    // answer without installing the check again.
    KovCS_SetRDFolderCheck([](KovServer*, KovFid) { return g_rd_answer; });
    // In use (5), or any failure of the check itself.
    for (const KovCS answer : {kKovCSExists, kKovCSFailed, kKovCSNotFound, kKovCSNoMemory}) {
        SCOPED_TRACE(answer);
        g_rd_answer = answer;
        // The answer of the check is handed back unchanged, whether it means "in use" or that the
        // check itself failed.
        EXPECT_EQ(KovCS_FolderDelete(server(), fid), answer);
        EXPECT_EQ(Count("ZELFOL", fid), 1u);
        EXPECT_EQ(Perms(fid), "0:17:100 1:239:-1 ");
        EXPECT_EQ(Console().find("Folder Delete"), std::string::npos);
    }
    // The same folder can be deleted once the check answers 0, so the refusals above came from the
    // check alone.
    g_rd_answer = 0;
    EXPECT_EQ(KovCS_FolderDelete(server(), fid), 0);
    EXPECT_EQ(Count("ZELFOL", fid), 0u);
}

TEST_F(FolderRequests, DeleteRemovesEveryRowOfTheFolder) {
    NewFolder folder("Loans", 2, 0x1);
    const KovFid fid = Add(folder);
    NewFolder other("Other", 1, 0x1);
    const KovFid kept = Add(other);
    // Both folders get rows in every table looked at below. The second one shows that the delete
    // is limited to the folder's own number and doesn't empty a table.
    for (const KovFid f : {fid, kept}) {
        Map(f, {2});
        // The next two tables get their rows by plain SQL, since none of the requests used in this
        // test fills them.
        const std::string id = std::to_string(f);
        ASSERT_EQ(cat_->Sql("INSERT INTO ROOT.ZELNAMEQ (fid, id, name, buf) VALUES (" + id +
                            ", 0, 'q', 'x')"),
                  0);
        ASSERT_EQ(cat_->Sql("INSERT INTO ROOT.ZELCAB2FOL (cid, fid) VALUES (7, " + id + ")"), 0);
    }
    ASSERT_EQ(KovCS_FolderDelete(server(), fid), 0);
    for (const char* table : {"ZELFOL", "ZELFOLFLD", "ZELFOLPERMS", "ZELFOLFLDUSR", "ZELAG2FOL",
                              "ZELNAMEQ", "ZELCAB2FOL"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(Count(table, fid), 0u);
        EXPECT_GT(Count(table, kept), 0u);
    }
    // A second delete finds nothing to remove and says so instead of succeeding.
    EXPECT_EQ(KovCS_FolderDelete(server(), fid), kKovCSNotFound);
}

TEST_F(FolderRequests, EveryChangeWritesItsMessage) {
    NewFolder folder("Loans", 2, 0x1);
    const KovFid fid = Add(folder);
    // Messages show the folder number in decimal, so the expected texts are built from the number
    // this folder was given.
    const std::string f = std::to_string(fid);
    ASSERT_EQ(KovCS_FolderUpdate(server(), &folder.f), 0);
    folder.f.id_folder = {2, 0x11, -1};
    ASSERT_EQ(KovCS_FolderIdAdd(server(), &folder.f, 2), 0);
    ASSERT_EQ(KovCS_FolderIdUpdate(server(), &folder.f, 2), 0);
    // Leaves two messages: one with Aid(0) for the mapping and one with Aid(4) for the listed
    // application.
    Map(fid, {4});
    // Replaces the mapping as a whole, so there must be one entry for each of the folder's two
    // fields. Its message carries no application number.
    KovFolAgFld map[] = {{1, 0}, {0, 0xffff}};
    ASSERT_EQ(KovCS_FolderApplGroupUpdate(server(), fid, kAgid, 2, map), 0);
    ASSERT_EQ(KovCS_FolderApplGroupDelete(server(), fid, kAgid, 4), 0);
    ASSERT_EQ(KovCS_FolderIdDelete(server(), fid, 2), 0);
    ASSERT_EQ(KovCS_FolderDelete(server(), fid), 0);
    const std::string console = Console();
    for (const std::string& text : {
             "Folder Add: Name(Loans) Fid(" + f + ")",
             "Folder Update: Name(Loans) Fid(" + f + ")",
             "Id to Folder Add: Id(2) Fid(" + f + ")",
             "Id to Folder Update: Id(2) Fid(" + f + ")",
             "ApplGroup to Folder Add: Agid(5001) Aid(0) Fid(" + f + ")",
             "ApplGroup to Folder Add: Agid(5001) Aid(4) Fid(" + f + ")",
             "ApplGroup to Folder Update: Agid(5001) Fid(" + f + ")",
             "ApplGroup to Folder Delete: Agid(5001) Aid(4) Fid(" + f + ")",
             "Id to Folder Delete: Id(2) Fid(" + f + ")",
             "Folder Delete: Fid(" + f + ")",
         }) {
        // Looks only for the presence of each text; the order of the messages is not checked.
        EXPECT_NE(console.find(text), std::string::npos) << text;
    }
}

TEST_F(FolderRequests, QueryCountsOnlyTheKindAsked) {
    NewFolder marked("Marked", 1, 0x101);
    NewFolder plain("Plain", 1, 0x1);
    // Has 0x8 but not 0x1, and 0x1 is what lets a user see the folder, so this one must not be
    // delivered for any kind.
    NewFolder hidden("Hidden", 1, 0x8);
    const KovFid m = Add(marked);
    const KovFid p = Add(plain);
    Add(hidden);
    // This user has no row on any of the three folders, so the public rows decide.
    LogOn(2, "PLAIN", 0);
    struct Case {
        KovFolderQueryType kind;
        std::uint32_t count;
    };
    for (const Case c : {Case{3, 0}, Case{0, 0}, Case{1, 1}, Case{2, 1}}) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        // Starts at a value no case expects, so the zeros for kinds 0 and 3 must have been written
        // by the query.
        std::uint32_t count = 99;
        std::vector<KovFid> fids;
        ASSERT_EQ(Query(list_.c_str(), c.kind, &count, &fids), 0);
        // The kind changes only the count. The same two folders are delivered each time, in the
        // order they were added.
        EXPECT_EQ(fids, (std::vector<KovFid>{m, p}));
        EXPECT_EQ(count, c.count);
    }
}

TEST_F(FolderRequests, AForeignListNeedsEveryHolderVisible) {
    NewFolder folder("Loans", 1, 0x1);
    const KovFid fid = Add(folder);
    Grant(fid, 3, 0x1);
    std::vector<KovFid> fids;
    LogOn(2, "PLAIN", 0);
    // User 3 exists and may use the folder, but this user may not see user 3. That is a different
    // answer from the next one, where the list itself, with its semicolon, is not accepted.
    EXPECT_EQ(Query("= 3", 3, nullptr, &fids), kKovCSNotAuthorised);
    EXPECT_EQ(Query("IN (3; 4)", 3, nullptr, &fids), kKovCSNotPossible);
    KovFolder* opened = nullptr;
    // Opening a folder follows the same rule as the query and leaves the result null.
    EXPECT_EQ(KovCS_FolderGetInfo(server(), fid, nullptr, "= 3", &opened), kKovCSNotAuthorised);
    EXPECT_EQ(opened, nullptr);
    // A user administrator sees the user, and so the folders as it sees them.
    LogOn(1, "ADMIN", 0x8);
    EXPECT_EQ(Query("= 3", 3, nullptr, &fids), 0);
    // The list was not cleared after the refused queries, so a single entry also shows that they
    // delivered no rows.
    EXPECT_EQ(fids, std::vector<KovFid>{fid});
}

TEST_F(FolderRequests, OpenKeepsTheListedApplicationsAndNarrowsTheRestriction) {
    NewFolder folder("Loans", 2, 0x1);
    const KovFid fid = Add(folder);
    AddGroup();
    // Lists two of the group's three applications; the folder opened at the end of this test shows
    // all three.
    Map(fid, {1, 3});
    LogOn(2, "PLAIN", 0);
    KovFolder* opened = nullptr;
    ASSERT_EQ(KovCS_FolderGetInfo(server(), fid, nullptr, list_.c_str(), &opened), 0);
    ASSERT_NE(opened, nullptr);
    ASSERT_EQ(opened->ag_count, 1);
    const KovApplGroup& g = opened->applgroups[0];
    ASSERT_EQ(g.appl_count, 2);
    // The order of the applications is not fixed, so the sum is compared: 1 + 3 = 4.
    EXPECT_EQ(g.appls[0].aid + g.appls[1].aid, 4);
    const std::string restriction = g.id_applgroup.q_restrict;
    // The group's own restriction is put in parentheses so that the added AND applies to all of
    // it; a restriction with an OR would otherwise let in rows of other applications.
    EXPECT_TRUE(restriction.starts_with("(F1 = 'x') AND appl IN ("));
    // The quote in O'NEIL is doubled so that the name stays one SQL literal. Both orders are
    // accepted, as above.
    EXPECT_TRUE(restriction == "(F1 = 'x') AND appl IN ('A', 'O''NEIL')" ||
                restriction == "(F1 = 'x') AND appl IN ('O''NEIL', 'A')")
        << restriction;
    EXPECT_EQ(g.reserved, 1);
    ASSERT_EQ(g.fields[0].alias_count, 2);
    EXPECT_STREQ(g.fields[0].int_alias[0], "A");
    EXPECT_STREQ(g.fields[0].ext_alias[1], "Oneil");
    // The first index is the group, the second the folder field. Folder field 0 maps to group
    // fields 0 and 1, folder field 1 to a single one.
    EXPECT_EQ(opened->ag_maps[0][0].appgrp_field1, 0);
    EXPECT_EQ(opened->ag_maps[0][0].appgrp_field2, 1);
    EXPECT_EQ(opened->ag_maps[0][1].appgrp_field2, 0xffff);
    EXPECT_EQ(opened->id_folder.perms, 0x11);
    // The caller owns the opened folder, and `g` refers to memory inside it, so nothing may use
    // `g` from here on.
    KovCS_FolderFree(opened);

    // A folder that lists no application of the group leaves it whole.
    NewFolder all("All", 2, 0x1);
    const KovFid whole = Add(all);
    Map(whole, {});
    LogOn(2, "PLAIN", 0);
    ASSERT_EQ(KovCS_FolderGetInfo(server(), whole, nullptr, list_.c_str(), &opened), 0);
    EXPECT_EQ(opened->applgroups[0].appl_count, 3);
    // Without listed applications the stored text comes back as it is, with no parentheses and no
    // condition on applications.
    EXPECT_STREQ(opened->applgroups[0].id_applgroup.q_restrict, "F1 = 'x'");
    KovCS_FolderFree(opened);
}

TEST_F(FolderRequests, AnAdministratorOnThePublicRowGetsFullBitsAndNoLimit) {
    // Has bits above the low byte on purpose, to see what becomes of them when the row is widened.
    NewFolder folder("Loans", 1, 0x601);
    const KovFid fid = Add(folder);
    // Adding the folder gave its creator a row. With that gone, the administrator falls back to
    // the public row, which is the case under test.
    ASSERT_EQ(cat_->Sql("DELETE FROM ROOT.ZELFOLPERMS WHERE id = 1"), 0);
    LogOn(1, "ADMIN", 0x10);
    KovFolder* opened = nullptr;
    ASSERT_EQ(KovCS_FolderGetInfo(server(), fid, nullptr, list_.c_str(), &opened), 0);
    EXPECT_EQ(opened->id_folder.id, 0);
    // The stored row is 0x601 | 0x10 = 0x611. Widening sets the whole low byte and keeps the
    // higher bits, so 0x611 | 0xFF = 0x6FF.
    EXPECT_EQ(opened->id_folder.perms, 0x6FF);
    EXPECT_EQ(opened->id_folder.hits, -1);
    KovCS_FolderFree(opened);
    // A plain user on the same row keeps it as stored.
    LogOn(2, "PLAIN", 0);
    ASSERT_EQ(KovCS_FolderGetInfo(server(), fid, nullptr, list_.c_str(), &opened), 0);
    EXPECT_EQ(opened->id_folder.perms, 0x611);
    EXPECT_EQ(opened->id_folder.hits, 100);
    KovCS_FolderFree(opened);
}

// The permission exit of the test library answers 2 (grant use) to every
// question it is asked.
class FolderRequestsWithExit : public FolderRequests {
  protected:
    // Both links and the directory variable are in place before KovCSX_Startup is called, so the
    // exit it loads is the test one. The record of calls is reset first so that nothing carries
    // over from an earlier test.
    void SetUp() override {
        FolderRequests::SetUp();
        ZelTestExit = {};
        dir_ = zeltest::MakeScratchDir("zelcs_folders_exit");
        std::filesystem::create_symlink(ZEL_BUILD_TREE "/bin/exits/zelorvex.so",
                                        dir_ + "/zelorvex.so");
        zeltest::PutEnv("ZEL_USER_EXITS_DIR", dir_.c_str());
        std::filesystem::create_symlink(ZELCSX_TESTEXIT, dir_ + "/zeluperm");
        ASSERT_EQ(KovCSX_Startup(server()), 0);
    }
    // Undoes this class's own changes before the base takes its part down. The connection and
    // client flags go back to 0 so that nothing asks for an exit that has been shut down.
    void TearDown() override {
        server()->conn.flags2 = 0;
        server()->client_flags = 0;
        KovCSX_Shutdown();
        dbtest::UseBuiltModule();
        FolderRequests::TearDown();
    }
    std::string dir_;
};

TEST_F(FolderRequestsWithExit, TheExitIsAskedAboutOwnPublicRowsOrEveryRowUnderTheOptionBit) {
    NewFolder folder("Loans", 1, 0x1, 100);
    const KovFid fid = Add(folder);
    // Leaves the administrator on the public row, while user 3 gets a row of their own. The table
    // needs both kinds of holder.
    ASSERT_EQ(cat_->Sql("DELETE FROM ROOT.ZELFOLPERMS WHERE id = 1"), 0);
    Grant(fid, 3, 0x1);
    struct Case {
        const char* what;
        std::int32_t uid;
        std::uint16_t authority;
        KovConnectFlags2 flags2;
        KovClientFlags options;
        int calls;
        KovFolderIdPerms perms;
        std::int32_t hits;
    };
    constexpr KovConnectFlags2 kExit = kKovCF2FolderApplGrpExit;
    constexpr KovConnectFlags2 kEvery = kExit | kKovCF2ForceSecurity;
    // A grant by the exit turns 0x11 or 0x1 into 0xF1 and lifts the limit of 100. A user's own row
    // is put to the exit only with kEvery and the client option together. An administrator's row
    // is widened to 0xFF without a question, but once the exit is asked its 0xF1 is the result.
    const Case cases[] = {
        {"no exit asked for", 2, 0, 0, 0, 0, 0x11, 100},
        {"own public row", 2, 0, kExit, 0, 1, 0xF1, -1},
        {"own row of a holder", 3, 0, kExit, 0, 0, 0x1, -1},
        {"every row", 3, 0, kEvery, kKovClientMigrServers, 1, 0xF1, -1},
        {"administrator widened", 1, 0x14, kExit, 0, 0, 0xFF, -1},
        {"administrator asked", 1, 0x14, kEvery, kKovClientMigrServers, 1, 0xF1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogOn(c.uid, "X", c.authority);
        server()->conn.flags2 = c.flags2;
        server()->client_flags = c.options;
        // The exit keeps counting across calls, so the counter has to start at 0 for each case.
        ZelTestExit.calls = 0;
        KovFolder* opened = nullptr;
        ASSERT_EQ(KovCS_FolderGetInfo(server(), fid, nullptr, list_.c_str(), &opened), 0);
        EXPECT_EQ(ZelTestExit.calls, c.calls);
        EXPECT_EQ(opened->id_folder.perms, c.perms);
        EXPECT_EQ(opened->id_folder.hits, c.hits);
        KovCS_FolderFree(opened);
    }
}

// The group a fake chained server delivers, and what the lookup asked.
struct Chained {
    // Stays empty when the look-up is never made, which one test below relies on.
    std::string cond;
    std::uint16_t fields = 2;
    KovCS rc = 0;
};
// The query is installed as a plain function, so it reaches the current test's data through this
// pointer. It is set only between SetUp and TearDown of ChainedFolder.
Chained* g_chained = nullptr;

// Plays the group query of a chained server: it notes the name condition, then either fails with
// the set result or delivers one group with `fields` fields. A failure returns before anything is
// allocated.
KovCS FakeChainedQuery(KovServer* server, std::int32_t, std::int32_t, std::int32_t, const char*,
                       const char* name_cond, const char*, KovFid, KovCSRowCallback row) {
    g_chained->cond = name_cond;
    if (g_chained->rc != 0) return g_chained->rc;
    auto* g = static_cast<KovApplGroup*>(std::calloc(1, sizeof(KovApplGroup)));
    g->agid = 9001;
    g->field_count = g_chained->fields;
    g->fields =
        static_cast<KovFieldFixedInfo*>(std::calloc(g->field_count, sizeof(KovFieldFixedInfo)));
    // The receiver takes the group over by returning 0. With another result it still belongs to
    // this function, which has to free it together with its field array.
    if (row(server->row_user_data, g) != 0) KovCSP_FreeOwned(g, ZelXDR_KovApplGroup);
    return 0;
}

class ChainedFolder : public FolderRequests {
  protected:
    void SetUp() override {
        FolderRequests::SetUp();
        node_ = static_cast<KovServerChain*>(std::calloc(1, sizeof(KovServerChain)));
        // The look-up matches this name with the server name stored in the group, so it must be
        // the same "ELDER" that the tests pass to AddGroup.
        std::strcpy(node_->server.server_name, "ELDER");
        node_->word2 = 1;
        server()->chain = node_;
        server()->client_flags |= kKovClientMigrServers;
        g_chained = &chained_;
        KovCS_SetChainedGroupQuery(FakeChainedQuery);
    }
    void TearDown() override {
        // The node is taken off the server before it is freed, so the base TearDown never finds a
        // pointer to freed memory.
        server()->chain = nullptr;
        std::free(node_);
        g_chained = nullptr;
        FolderRequests::TearDown();
    }
    KovServerChain* node_ = nullptr;
    Chained chained_;
};

TEST_F(ChainedFolder, AGroupKeptElsewhereIsAppendedWithItsMappingClipped) {
    NewFolder folder("Loans", 4, 0x1);
    const KovFid fid = Add(folder);
    AddGroup("", "ELDER");
    // The remote group has two fields: numbers 2 and 3 are beyond it.
    Map(fid, {}, {{0, 1}, {2, 0}, {1, 3}, {0xffff, 0xffff}});
    KovFolder* opened = nullptr;
    ASSERT_EQ(KovCS_FolderGetInfo(server(), fid, nullptr, list_.c_str(), &opened), 0);
    // The group is looked up by its name and not by its number: the numbers differ between
    // servers, here 5001 and 9001.
    EXPECT_EQ(chained_.cond, "= 'Statemen'");
    ASSERT_EQ(opened->ag_count, 2);
    const KovApplGroup& local = opened->applgroups[0];
    const KovApplGroup& remote = opened->applgroups[1];
    // The local group has no owner, and its date is cleared because the remote group now carries
    // it.
    EXPECT_EQ(local.owner, nullptr);
    EXPECT_EQ(local.last_doc_date, 0);
    EXPECT_EQ(remote.agid, 9001);
    // Points into the chain node and is not a copy, so the node must outlive the opened folder.
    EXPECT_EQ(remote.owner, &node_->server);
    EXPECT_EQ(remote.last_doc_date, folderkit::kLastDocDate);
    // The fake delivers its fields zeroed, so this bit was set while the folder was opened.
    EXPECT_EQ(remote.fields[0].mask & 0x4, 0x4);
    const KovFolAgFld* map = opened->ag_maps[1];
    // {2, 0} loses both numbers: with the first beyond the group's two fields, the valid second
    // one is dropped too. {1, 3} loses only its second number, and the unmapped last entry stays
    // as it is.
    const std::vector<std::pair<int, int>> want = {
        {0, 1}, {0xffff, 0xffff}, {1, 0xffff}, {0xffff, 0xffff}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(map[i].appgrp_field1, want[i].first) << i;
        EXPECT_EQ(map[i].appgrp_field2, want[i].second) << i;
    }
    // The local group's own mapping is left as stored.
    EXPECT_EQ(opened->ag_maps[0][2].appgrp_field2, 3);
    KovCS_FolderFree(opened);
}

TEST_F(ChainedFolder, NamesAreQuotedAndUnknownServersClearTheDate) {
    NewFolder folder("Loans", 1, 0x1);
    const KovFid fid = Add(folder);
    AddGroup("", "ELDER");
    // The condition is built as an SQL literal, so a quote in the name must arrive doubled at the
    // chained server.
    ASSERT_EQ(cat_->Sql("UPDATE ROOT.ZELAG SET name = 'O''Neil' WHERE agid = 5001"), 0);
    Map(fid, {}, {{0, 1}});
    node_->word2 = 0;
    KovFolder* opened = nullptr;
    ASSERT_EQ(KovCS_FolderGetInfo(server(), fid, nullptr, list_.c_str(), &opened), 0);
    EXPECT_EQ(chained_.cond, "= 'O''Neil'");
    KovCS_FolderFree(opened);

    // No server in the chain has the stored name any more. The open still succeeds, but without a
    // look-up and with the local group alone.
    std::strcpy(node_->server.server_name, "NEWER");
    // Removes the condition noted by the first open, so an empty text really means that no query
    // was made.
    chained_.cond.clear();
    ASSERT_EQ(KovCS_FolderGetInfo(server(), fid, nullptr, list_.c_str(), &opened), 0);
    EXPECT_EQ(chained_.cond, "");
    ASSERT_EQ(opened->ag_count, 1);
    EXPECT_EQ(opened->applgroups[0].last_doc_date, 0);
    KovCS_FolderFree(opened);
}

TEST_F(ChainedFolder, AFailureOnAnyStepReturnsNoFolder) {
    NewFolder folder("Loans", 1, 0x1);
    const KovFid fid = Add(folder);
    AddGroup("", "ELDER");
    Map(fid, {}, {{0, 1}});
    chained_.rc = kKovCSFailed;
    // Starts as a pointer that isn't null, so the check for null passes only if the failing call
    // wrote it. It is never followed.
    KovFolder* opened = reinterpret_cast<KovFolder*>(&chained_);
    EXPECT_EQ(KovCS_FolderGetInfo(server(), fid, nullptr, list_.c_str(), &opened), kKovCSFailed);
    EXPECT_EQ(opened, nullptr);
    // Denied, and no such folder.
    LogOn(2, "PLAIN", 0);
    // Leaves the public row without 0x1, and PLAIN has no other row, so the open is refused.
    ASSERT_EQ(cat_->Sql("UPDATE ROOT.ZELFOLPERMS SET perms = 8 WHERE id = 0"), 0);
    opened = reinterpret_cast<KovFolder*>(&chained_);
    EXPECT_EQ(KovCS_FolderGetInfo(server(), fid, nullptr, list_.c_str(), &opened),
              kKovCSNotAuthorised);
    EXPECT_EQ(opened, nullptr);
    EXPECT_NE(KovCS_FolderGetInfo(server(), fid + 100, nullptr, list_.c_str(), &opened), 0);
    EXPECT_EQ(opened, nullptr);
}

}  // namespace

namespace {

// Without a query installed in its place the lookup runs the group query of
// the application-group requests on the chained connection.
TEST_F(FolderRequests, AGroupKeptOnAChainedServerIsFoundByTheGroupQuery) {
    NewFolder folder("Loans", 1, 0x1);
    const KovFid fid = Add(folder);
    AddGroup("", "ELDER");
    Map(fid, {}, {{0, 1}});
    // The second server works on the same catalogue, so the look-up finds the very group that is
    // also local. That is why the folder ends up with two groups and the second has the number
    // kAgid again.
    idtest::ChainedServer elder(server(), cat_->path, &system_, 1, "ADMIN", "= 1");
    // The name has to match the one given to AddGroup, otherwise the look-up would not go to this
    // server.
    std::strcpy(elder.server()->server_name, "ELDER");
    server()->client_flags |= kKovClientMigrServers;
    KovFolder* opened = nullptr;
    ASSERT_EQ(KovCS_FolderGetInfo(server(), fid, nullptr, list_.c_str(), &opened), 0);
    ASSERT_NE(opened, nullptr);
    ASSERT_EQ(opened->ag_count, 2);
    EXPECT_EQ(opened->applgroups[1].agid, kAgid);
    EXPECT_EQ(opened->applgroups[1].owner, elder.server());
    EXPECT_EQ(opened->applgroups[1].last_doc_date, folderkit::kLastDocDate);
    KovCS_FolderFree(opened);
    // Neither this test nor the FolderRequests TearDown clears the option elsewhere, so it is
    // taken back here.
    server()->client_flags &= ~kKovClientMigrServers;
}

}  // namespace
}  // namespace zelcs_folders_test
