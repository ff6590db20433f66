// Application-group requests on a local connection against a real
// catalogue: what a new group gets (ids, rows, masks, message), who may add
// and administer groups, what a delete removes (objects, segments, rows)
// and that a report-distribution reference stops it, how an update alters
// the segment tables by the kind of change, the permission rows and their
// reads, and the listings through the caller's own and foreign lists; a
// session of the segment loader lists and reads "System Migration" alone.

#include "request/zelcs_applgroups.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "catalog/zelag.h"
#include "catalog/zelapp.h"
#include "catalog/zelfol.h"
#include "catalog/zelsm.h"
#include "db/zelseg.h"
#include "request/zelcs_applgroups_cat.h"
#include "request/zelcs_bind.h"
#include "request/zelcs_folders_cat.h"
#include "request/zelcs_objects.h"
#include "request/zelcs_storage.h"
#include "server/zelcsl.h"
#include "server/zelsrvr_token.h"
#include "tests/catalog/cattest.h"
#include "tests/db/zelseg_fixture.h"
#include "tests/request/idtest.h"
#include "tests/server/zelcsx_testexit.h"

namespace zelcs_applgroups_test {

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The removes the storage layer was asked for, as "node:pattern:internal
// name of the group".
std::vector<std::string> g_removed;

// Stands in for the storage layer's remove and only records the request. A null node, which means
// the server's cache, is written as 0, so "0:*:X" is the cache and "1:*:X" is node 1, each for the
// group with internal name X. It reports success with nothing counted.
KovCS FakeRemove(KovServer*, KovApplGroup* group, KovStorageNode* node, const char* pattern,
                 std::int32_t* count) {
    g_removed.push_back(std::to_string(node != nullptr ? node->nid : 0) + ":" + pattern + ":" +
                        group->agid_name);
    *count = 0;
    return 0;
}

// Only the remove entry is filled, so the tests must stay on paths that call no other storage
// function. The table is static because SetUp hands out its address.
const KovCSObjectStorage kFakeStorage = {nullptr, nullptr, nullptr, FakeRemove};

// A group record as a client sends it: "Loans" with the fields rdate (a
// date, mask 0x4001) and acct (text of 12), one index on rdate and the
// row for everybody `public_row`.
struct NewGroup {
    // The record points into its own object: g.fields into the vector, index to member. A copy of
    // the whole struct would still point into the original, so tests make a new NewGroup and copy
    // only g where they need the stored ids.
    explicit NewGroup(const char* name = "Loans",
                      KovIdApplGroup public_row = {0, 0x1, 0x1, 0x1, nullptr}) {
        fields = {dbtest::Field("rdate", 'D', 0x4001), dbtest::Field("acct", 'S', 0x1, 'V', 12)};
        std::strcpy(g.name, name);
        std::strcpy(g.description, "loan statements");
        g.ann_type = 'N';
        g.db_seg = 'N';
        g.id_applgroup = public_row;
        // Fields are numbered from 0 in an index, so this one sorts on rdate in ascending order.
        member = {0, 'A'};
        index = {1, 0, 1, &member};
        Sync();
    }
    // Has to run after each change to the vector's size, because push_back may move the elements
    // and leave g.fields pointing at released memory. It is also needed after g is copied from
    // another group, since the copy brings that group's field pointer along.
    void Sync() {
        g.field_count = static_cast<std::uint16_t>(fields.size());
        g.fields = fields.data();
    }
    KovApplGroup g{};
    std::vector<KovFieldFixedInfo> fields;
    KovApplGroupIndexField member{};
    KovApplGroupIndex index{};
};

// Runs the requests on a local session whose users are the administrator 1 and the plain users 2
// and 3. Adds go through the request itself, while rights, segments and storage sets are written
// directly to the catalogue, so a test can prepare a state without depending on the rights checks
// it is about to try.
class ApplGroupRequests : public idtest::Requests {
  protected:
    // The base class comes first because users and catalogue are set up on top of it. Each test
    // begins with load locks on, an empty list of removes and the administrator logged on.
    void SetUp() override {
        Requests::SetUp();
        KovDB_RegisterFolderCatalog();
        KovDB_RegisterApplGroupCatalog();
        KovDB_RegisterStorageCatalog();
        ASSERT_EQ(KovCSL_LockInit(0, -1), 0);
        g_removed.clear();
        KovCS_SetObjectStorage(&kFakeStorage);
        Put(1, "ADMIN", 0x4);
        Put(2, "PLAIN", 0);
        Put(3, "OTHER", 0);
        LogOn(1, "ADMIN", 0x4);
    }
    // The hooks and catalogues set here are shared by the whole process, so each is taken back
    // before the base class shuts down. The result of the lock call is ignored because one test
    // has already ended the locks itself.
    void TearDown() override {
        KovCS_SetRDApplGroupCheck(nullptr);
        KovCS_SetObjectStorage(nullptr);
        KovCSL_LockTerm();
        KovCS_SetApplGroupWrites(nullptr);
        KovCS_SetApplGroupCatalog(nullptr);
        KovCS_SetFolderCatalog(nullptr);
        KovCS_SetStorageCatalog(nullptr);
        Requests::TearDown();
    }

    // Adds the group as the administrator, with its index; its id.
    KovAgid Add(NewGroup& group, KovSid sid = 0) {
        LogOn(1, "ADMIN", 0x4);
        EXPECT_EQ(KovCS_ApplGroupAdd(server(), &group.g, sid, 1, &group.index), 0);
        return group.g.agid;
    }
    // Gives holder `id` the row `id_perms` on the group.
    void Grant(KovAgid agid, KovId id, std::uint16_t id_perms) {
        const KovIdApplGroup row{id, id_perms, 0x1, 0x1, nullptr};
        ASSERT_EQ(cat_->Unit([&](KovServer* s) { return KovDB_ApplGroupIdAdd(s, agid, id, &row); }),
                  0);
    }
    // Makes segment `table` of the group as stored, with `mask`.
    void AddSegment(KovAgid agid, const char* table, std::uint32_t mask = kKovSegPresent,
                    KovDateType closed = 1) {
        ASSERT_EQ(cat_->Unit([&](KovServer* s) {
            KovApplGroup stored{};
            int rc = KovDB_ApplGroupGetInfo(s, agid, nullptr, &stored);
            std::uint16_t count = 0;
            KovApplGroupIndex* indexes = nullptr;
            if (rc == 0) rc = KovDB_ApplGroupIndexGetInfo(s, agid, &count, &indexes);
            KovSegment seg = segtest::Segment(agid, table);
            seg.closed_date = closed;
            if (rc == 0) rc = KovDB_SegmentAdd(s, &stored, count, indexes, &seg);
            // Both releases run whether or not a step failed; count and indexes start as 0 and
            // null for the case that they were never read.
            KovCS_ApplGroupIndexFree(count, indexes);
            (void)ZelXDR_Free(ZelXDR_KovApplGroup, &stored);
            return rc;
        }),
                  0);
        // The mask is changed afterwards by plain SQL so that the segment is first made in the
        // usual way, even when the test wants a mask without kKovSegPresent.
        if (mask != kKovSegPresent) {
            ASSERT_EQ(cat_->Sql("UPDATE ROOT.ZELSEG SET mask = " + std::to_string(mask) +
                                " WHERE table_name = '" + table + "'"),
                      0);
        }
    }
    // Every table and index the database holds, with its statement.
    Rows Schema() {
        // SQLite keeps the text of each CREATE statement here and rewrites it when a column is
        // added. Two snapshots are therefore equal only if no table or index changed, and the
        // fixed order by name makes them comparable.
        return cat_->Rows("SELECT type, name, sql FROM sqlite_master ORDER BY name", 3);
    }
    std::size_t Count(const char* table, KovAgid agid) {
        return cat_
            ->Rows(std::string("SELECT agid FROM ROOT.") + table +
                       " WHERE agid = " + std::to_string(agid),
                   1)
            .size();
    }
    // Gives each row as "id:id_perms:doc_perms:ann_perms" in decimal, followed by a space. The
    // creator's row "1:15:119:115 " thus means the rights 0x0F, 0x77 and 0x73.
    std::string Perms(KovAgid agid) {
        std::string text;
        for (const auto& row : cat_->Rows("SELECT id, id_perms, doc_perms, ann_perms FROM "
                                          "ROOT.ZELAGPERMS WHERE agid = " +
                                              std::to_string(agid) + " ORDER BY id",
                                          4))
            text += row[0] + ":" + row[1] + ":" + row[2] + ":" + row[3] + " ";
        return text;
    }
    std::string Column(const char* column, KovAgid agid) {
        const Rows rows = cat_->Rows(std::string("SELECT ") + column +
                                         " FROM ROOT.ZELAG WHERE agid = " + std::to_string(agid),
                                     1);
        // A missing group and an empty column both give an empty string, so a test that must tell
        // them apart uses Count.
        return rows.empty() ? "" : rows[0][0];
    }
    // A storage set `sid` whose one node (id 1) has status `status`; its id.
    KovSid AddSet(KovNodeStatus status, KovSid sid = 31) {
        // The node's id is 1 in every set, which is why the expected removes name node 1 whatever
        // the set's number is.
        KovStorageNode node{};
        node.nid = 1;
        node.status = status;
        std::strcpy(node.name, "N1");
        KovStorageSet set{};
        set.sid = sid;
        std::snprintf(set.name, sizeof set.name, "S%d", static_cast<int>(sid));
        set.load_type = 0;
        EXPECT_EQ(cat_->Unit([&](KovServer* s) {
            int rc = KovDB_StorageSetAdd(s, &set);
            if (rc == 0) rc = KovDB_StorageNodeAdd(s, set.sid, &node);
            return rc;
        }),
                  0);
        return set.sid;
    }
    // The groups a query delivers, by name.
    KovCS Query(const char* ids, std::vector<std::string>* names, std::int32_t full = 0) {
        // The row callback is a plain function pointer and can capture nothing, so the vector
        // travels through the server's user data. It is reset afterwards because the vector
        // belongs to the caller. The callback copies the name and keeps no pointer to the row.
        server()->row_user_data = names;
        const KovCS rc = KovCS_ApplGroupQuery(
            server(), full, 0, 1, ids, nullptr, nullptr, 0, [](void* data, void* row) {
                static_cast<std::vector<std::string>*>(data)->push_back(
                    static_cast<KovApplGroup*>(row)->name);
                return 1;
            });
        server()->row_user_data = nullptr;
        return rc;
    }
};

// --- Add ------------------------------------------------------------------------------

TEST_F(ApplGroupRequests, ANewGroupGetsTheNextIdsTwoRowsCleanMasksAndItsMessage) {
    NewGroup first("Loans");
    NewGroup second("Deposits");
    // Neither value is the client's to set: the add is expected to empty both, in the stored
    // group's record as handed back.
    std::strcpy(first.g.migr_srvr_str, "ELSEWHERE");
    first.g.last_doc_date = 99;
    const KovAgid agid = Add(first, 7);
    const KovAgid next = Add(second);
    EXPECT_GT(agid, 0);
    EXPECT_GT(next, agid);
    EXPECT_NE(std::string(first.g.agid_name), "");
    EXPECT_NE(std::string(first.g.agid_name), second.g.agid_name);
    EXPECT_EQ(Column("agid_name", agid), first.g.agid_name);
    // Everybody with the rights sent, the creator with every right.
    EXPECT_EQ(Perms(agid), "0:1:1:1 1:15:119:115 ");
    // The add drops the bit 0x4000 from the mask, so 0x4001 becomes 0x1 in the caller's record as
    // well as in the stored field.
    EXPECT_EQ(first.fields[0].mask, 0x1);
    EXPECT_EQ(cat_->Rows("SELECT mask FROM ROOT.ZELAGFLD WHERE agid = " + std::to_string(agid) +
                             " ORDER BY field",
                         1),
              (Rows{{"1"}, {"1"}}));
    // The record carried no set, so the 7 comes from the argument of the request.
    EXPECT_EQ(first.g.sid, 7);
    EXPECT_EQ(Column("sid", agid), "7");
    EXPECT_STREQ(first.g.upd_userid, "ADMIN");
    EXPECT_NE(first.g.upd_date, 0);
    EXPECT_EQ(first.g.last_doc_date, 0);
    EXPECT_STREQ(first.g.migr_srvr_str, "");
    EXPECT_EQ(Count("ZELAGINDEX", agid), 1u);
    EXPECT_NE(Console().find("ApplGroup Add: Name(Loans) Agid(" + std::to_string(agid) + ")"),
              std::string::npos);
}

TEST_F(ApplGroupRequests, OnlyTheAuthority0x15AddsGroups) {
    const struct {
        std::uint16_t authority;
        KovCS rc;
    } cases[] = {{0x0, 13}, {0x8, 13}, {0x1, 0}, {0x4, 0}, {0x10, 0}};
    // A caller needs at least one bit of 0x15, which is 0x10, 0x4 and 0x1 together. Authority 0x8
    // shares none of them and is refused like 0. The three accepted groups are all named Loans, so
    // the count also shows that an equal name does not stop an add.
    for (const auto& c : cases) {
        NewGroup group;
        LogOn(2, "PLAIN", c.authority);
        EXPECT_EQ(KovCS_ApplGroupAdd(server(), &group.g, 0, 0, nullptr), c.rc) << c.authority;
    }
    EXPECT_EQ(cat_->Count("ZELAG"), 3u);
}

TEST_F(ApplGroupRequests, ADefinitionThatCannotMakeSegmentTablesIsRefusedWithNothingWritten) {
    // A field's name becomes a column name in each segment table. The cases are a leading digit, a
    // blank, a semicolon, an empty name and a hyphen; each is refused before a group row is
    // written.
    for (const char* name : {"1st", "a b", "x;DROP", "", "a-b"}) {
        NewGroup group;
        std::strcpy(group.fields[1].name, name);
        EXPECT_EQ(KovCS_ApplGroupAdd(server(), &group.g, 0, 0, nullptr), 6) << name;
    }
    NewGroup unknown;
    // With two fields the valid numbers are 0 and 1, so 2 is the first one out of range.
    unknown.member.ag_fld = 2;  // an index on a field the group does not have
    EXPECT_EQ(KovCS_ApplGroupAdd(server(), &unknown.g, 0, 1, &unknown.index), 6);
    EXPECT_EQ(cat_->Count("ZELAG"), 0u);
    NewGroup group;
    const KovAgid agid = Add(group);
    // The update applies the same check to names, and the stored fields keep their old names after
    // the refusal.
    std::strcpy(group.fields[0].name, "bad name");
    EXPECT_EQ(KovCS_ApplGroupUpdate(server(), &group.g, 0, 1, &group.index, 1), 6);
    EXPECT_EQ(cat_->Rows("SELECT name FROM ROOT.ZELAGFLD WHERE agid = " + std::to_string(agid) +
                             " ORDER BY field",
                         1),
              (Rows{{"rdate"}, {"acct"}}));
}

// --- Delete ---------------------------------------------------------------------------

// What the report-distribution check of a delete answers.
KovCS g_rd_answer = 0;

TEST_F(ApplGroupRequests, AGroupThatReportDistributionUsesOrCannotCheckIsNotDeleted) {
    NewGroup group;
    const KovAgid agid = Add(group);
    AddSegment(agid, "AAA1");
    KovCS_SetRDApplGroupCheck([](KovServer*, KovAgid) { return g_rd_answer; });
    // In use (5), or any failure of the check itself.
    for (const KovCS answer : {kKovCSExists, kKovCSFailed, kKovCSNotFound, kKovCSNoMemory}) {
        SCOPED_TRACE(answer);
        g_rd_answer = answer;
        EXPECT_EQ(KovCS_ApplGroupDelete(server(), &group.g), answer);
        EXPECT_EQ(Count("ZELAG", agid), 1u);
        EXPECT_EQ(Count("ZELSEG", agid), 1u);
        EXPECT_EQ(Perms(agid), "0:1:1:1 1:15:119:115 ");
        EXPECT_TRUE(g_removed.empty());
    }
    g_rd_answer = 0;
    EXPECT_EQ(KovCS_ApplGroupDelete(server(), &group.g), 0);
    EXPECT_EQ(Count("ZELAG", agid), 0u);
}

TEST_F(ApplGroupRequests, ASetWhoseOnlyNodeIsSkippedUnloadsNothingButDropsEverySegment) {
    // Bit 0x80 makes the delete pass over the node. The set has no other, so the storage layer is
    // not called at all, yet the segments must still be dropped.
    const KovSid sid = AddSet(0x80 | 0x1);
    NewGroup group;
    const KovAgid agid = Add(group, sid);
    AddSegment(agid, "AAA1");
    AddSegment(agid, "AAA2", kKovSegPresent, 0);  // the open one
    ASSERT_EQ(Count("ZELSEG", agid), 2u);
    EXPECT_EQ(KovCS_ApplGroupDelete(server(), &group.g), 0);
    EXPECT_TRUE(g_removed.empty());
    EXPECT_EQ(Count("ZELSEG", agid), 0u);
    // Looks at the names of tables and indexes alike, so an index left behind under a segment's
    // name would be found too.
    for (const auto& row : Schema()) EXPECT_EQ(row[1].find("AAA"), std::string::npos) << row[1];
    for (const char* table : {"ZELAG", "ZELAGFLD", "ZELAGPERMS", "ZELAGINDEX"})
        EXPECT_EQ(Count(table, agid), 0u) << table;
    EXPECT_NE(Console().find("ApplGroup Delete: Name(Loans) Agid(" + std::to_string(agid) + ")"),
              std::string::npos);
}

// Each kind of node is unloaded where its objects lie: a primary from its
// server's cache and then itself, a cache-only node from its server's
// cache (it has no other place), any other node as a secondary.
TEST_F(ApplGroupRequests, EachNodeOfTheSetIsUnloadedWhereItsObjectsLie) {
    const struct {
        KovNodeStatus status;
        std::vector<std::string> removed;  // "node:pattern", group name added
    } cases[] = {
        {0x1 | 0x2 | 0x4, {"0:*", "1:*"}},  // primary load node
        {0x1 | 0x2 | 0x10, {"0:*"}},        // cache-only load node
        {0x1 | 0x10, {"0:*"}},              // cache-only node
        {0x1 | 0x8, {"1:*"}},               // automatic secondary
    };
    KovSid sid = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        g_removed.clear();
        NewGroup group;
        // The sets stay in the catalogue between the cases, so each case takes a new number, from
        // 41 to 44.
        const KovAgid agid = Add(group, AddSet(c.status, ++sid));
        // The same table name can be used in each round only because the delete of the round
        // before dropped the table.
        AddSegment(agid, "AAA1");
        // Taken before the delete because each expected entry ends with the group's internal name.
        const std::string name = group.g.agid_name;
        EXPECT_EQ(KovCS_ApplGroupDelete(server(), &group.g), 0);
        std::vector<std::string> expected;
        for (const std::string& place : c.removed) expected.push_back(place + ":" + name);
        EXPECT_EQ(g_removed, expected);
        EXPECT_EQ(Count("ZELAG", agid), 0u);
        EXPECT_EQ(Count("ZELSEG", agid), 0u);
    }
}

// A local session runs without load locks (only a server sets them up):
// the segment steps of a delete and of an update run on the database's
// own locking instead of failing for want of a lock.
TEST_F(ApplGroupRequests, SegmentTablesAreAlteredAndDroppedWithLoadLocksOff) {
    ASSERT_EQ(KovCSL_LockTerm(), 0);
    // Proves that the locks are really off; otherwise the steps below would pass without trying
    // the case. A lock request now fails with 6, and neither the update nor the delete may pass
    // that failure on.
    ASSERT_EQ(KovCSL_Lock(1, 1, 0, 0), 6);
    NewGroup group;
    const KovAgid agid = Add(group);
    AddSegment(agid, "AAA1");
    AddSegment(agid, "AAA2", kKovSegPresent, 0);
    group.fields.push_back(dbtest::Field("branch", 'S', 0x1, 'V', 4));
    group.Sync();
    EXPECT_EQ(KovCS_ApplGroupUpdate(server(), &group.g, 0, 1, &group.index, 0), 0);
    for (const auto& row : Schema()) {
        // Only table statements are looked at, because the group's index is on rdate and its
        // statement has no reason to name the new column.
        if (row[0] == "table" && row[1].find("AAA") != std::string::npos) {
            EXPECT_NE(row[2].find("branch"), std::string::npos) << row[1];
        }
    }
    EXPECT_EQ(KovCS_ApplGroupDelete(server(), &group.g), 0);
    EXPECT_EQ(Count("ZELSEG", agid), 0u);
    for (const auto& row : Schema()) EXPECT_EQ(row[1].find("AAA"), std::string::npos) << row[1];
    for (const char* table : {"ZELAG", "ZELAGFLD", "ZELAGPERMS", "ZELAGINDEX"})
        EXPECT_EQ(Count(table, agid), 0u) << table;
}

TEST_F(ApplGroupRequests, AGroupWithoutASetIsUnloadedFromTheCacheWithTheDeleteRight) {
    // The row for everybody has no delete right: the delete grants it to
    // its own record, whatever the caller's record says.
    NewGroup group;
    const KovAgid agid = Add(group);
    const std::string name = group.g.agid_name;
    // Both values in the caller's record are made wrong on purpose. The delete must work from the
    // stored group, so the remove is still recorded under the internal name saved above and not
    // under OTHER. As the group has no set, the cache is the only place asked.
    group.g.id_applgroup.doc_perms = 0;
    std::strcpy(group.g.agid_name, "OTHER");
    EXPECT_EQ(KovCS_ApplGroupDelete(server(), &group.g), 0);
    EXPECT_EQ(g_removed, (std::vector<std::string>{"0:*:" + name}));
    EXPECT_EQ(Count("ZELAG", agid), 0u);
}

TEST_F(ApplGroupRequests, AGroupIsDeletedByItsAdministratorsOnly) {
    NewGroup group;
    const KovAgid agid = Add(group);
    // Holder 2 gets the right to use the group and holder 3 the right 0x2, which is enough to
    // delete it without any authority of the user's own.
    Grant(agid, 2, 0x1);
    Grant(agid, 3, 0x2);
    LogOn(2, "PLAIN", 0);
    EXPECT_EQ(KovCS_ApplGroupDelete(server(), &group.g), 13);
    EXPECT_EQ(Count("ZELAG", agid), 1u);
    LogOn(3, "OTHER", 0);
    EXPECT_EQ(KovCS_ApplGroupDelete(server(), &group.g), 0);
    EXPECT_EQ(Count("ZELAG", agid), 0u);
}

// --- Update ---------------------------------------------------------------------------

TEST_F(ApplGroupRequests, ADescriptionOnlyUpdateAltersNoSegmentTable) {
    NewGroup group;
    const KovAgid agid = Add(group);
    AddSegment(agid, "AAA1");
    // The snapshot is taken after the segment exists, so the comparison covers its table and index
    // as well as the catalogue's tables.
    const Rows before = Schema();
    std::strcpy(group.g.description, "changed");
    EXPECT_EQ(KovCS_ApplGroupUpdate(server(), &group.g, 0, 1, &group.index, 1), 0);
    EXPECT_EQ(Schema(), before);
    EXPECT_EQ(Column("description", agid), "changed");
    EXPECT_NE(Console().find("ApplGroup Update: Name(Loans) Agid(" + std::to_string(agid) + ")"),
              std::string::npos);
}

TEST_F(ApplGroupRequests, AnAddedFieldWithExportedSegmentsIsRefusedNamingEach) {
    NewGroup group;
    const KovAgid agid = Add(group);
    // AAA1 is present and exported, AAA2 exported only, and AAA3 merely present. The exported bit
    // alone decides, so the first two block the new column. Both are named on the console, which
    // means the search goes on after the first one found.
    AddSegment(agid, "AAA1", kKovSegPresent | kKovSegExported);
    AddSegment(agid, "AAA2", kKovSegExported);
    AddSegment(agid, "AAA3");
    const Rows before = Schema();
    group.fields.push_back(dbtest::Field("branch", 'S', 0x1, 'V', 4));
    group.Sync();
    EXPECT_EQ(KovCS_ApplGroupUpdate(server(), &group.g, 0, 1, &group.index, 0), 10);
    const std::string console = Console();
    for (const char* table : {"AAA1", "AAA2"}) {
        EXPECT_NE(console.find("ApplGroup Segment Not Available: Name(Loans) Agid(" +
                               std::to_string(agid) + ") SegName(" + table + ")"),
                  std::string::npos)
            << table;
    }
    EXPECT_EQ(console.find("SegName(AAA3)"), std::string::npos);
    // The refusal comes before any change: the third field is not stored and AAA3, which could
    // have taken the column, keeps its old statement.
    EXPECT_EQ(Count("ZELAGFLD", agid), 2u);
    EXPECT_EQ(Schema(), before);
}

TEST_F(ApplGroupRequests, AnAddedFieldAddsItsColumnToEverySegment) {
    NewGroup group;
    const KovAgid agid = Add(group);
    AddSegment(agid, "AAA1");
    // The open segment is altered together with the closed one; a table left without the column
    // would no longer match the group's fields.
    AddSegment(agid, "AAA2", kKovSegPresent, 0);
    group.fields.push_back(dbtest::Field("branch", 'S', 0x1, 'V', 4));
    group.Sync();
    EXPECT_EQ(KovCS_ApplGroupUpdate(server(), &group.g, 0, 1, &group.index, 0), 0);
    EXPECT_EQ(Count("ZELAGFLD", agid), 3u);
    for (const auto& row : Schema()) {
        if (row[0] == "table" && row[1].find("AAA") != std::string::npos) {
            EXPECT_NE(row[2].find("branch"), std::string::npos) << row[1];
        }
    }
}

TEST_F(ApplGroupRequests, AChangedSortTypeRebuildsTheIndexesOfEverySegment) {
    NewGroup group;
    const KovAgid agid = Add(group);
    AddSegment(agid, "AAA1");
    AddSegment(agid, "AAA2", kKovSegPresent, 0);
    // Counts the indexes whose statement sorts downwards. SQLite cannot alter an index in place,
    // so a new direction shows only if the index was dropped and made again.
    const auto descending = [&] {
        int n = 0;
        for (const auto& row : Schema())
            n += row[0] == "index" && row[2].find("DESC") != std::string::npos;
        return n;
    };
    ASSERT_EQ(descending(), 0);
    group.member.sort_type = 'D';
    EXPECT_EQ(KovCS_ApplGroupUpdate(server(), &group.g, 0, 1, &group.index, 1), 0);
    // One index definition on two segments makes 2; a count of 1 would mean that one of the tables
    // kept its old order.
    EXPECT_EQ(descending(), 2);
    EXPECT_EQ(
        cat_->Rows("SELECT sort_type FROM ROOT.ZELAGINDEX WHERE agid = " + std::to_string(agid), 1),
        (Rows{{"D"}}));
}

TEST_F(ApplGroupRequests, AnUpdateWithoutASetKeepsTheSetOfTheArgument) {
    NewGroup group;
    const KovAgid agid = Add(group, 5);
    // With no set in the record, the argument 9 is used and not the stored 5. The value is also
    // written back into the record, so the caller sees which set applies.
    group.g.sid = 0;
    EXPECT_EQ(KovCS_ApplGroupUpdate(server(), &group.g, 9, 1, &group.index, 0), 0);
    EXPECT_EQ(Column("sid", agid), "9");
    EXPECT_EQ(group.g.sid, 9);
}

TEST_F(ApplGroupRequests, TheSystemLogRefusesEveryStructuralChange) {
    NewGroup group("System Log");
    const KovAgid agid = Add(group);
    // The log takes its messages' kind from the group's text application:
    // without one every request would fail as the log opens.
    KovAppl text{};
    text.aid = 1;
    std::strcpy(text.name, "LOG");
    text.doc_type = 'T';
    text.doc_comp_type = 'N';
    text.res_comp_type = 'N';
    ASSERT_EQ(cat_->Unit([&](KovServer* s) { return KovDB_ApplAdd(s, agid, &text); }), 0);
    NewGroup masked("System Log");
    // The copy brings the stored group's ids and name, but also its pointer to the other object's
    // fields. Sync turns that pointer back to this object's own list, without which the changed
    // mask would never reach the request.
    masked.g = group.g;
    masked.fields[1].mask = 0x3;
    masked.Sync();
    EXPECT_EQ(KovCS_ApplGroupUpdate(server(), &masked.g, 0, 1, &masked.index, 0), 13);
    NewGroup more("System Log");
    more.g = group.g;
    more.fields.push_back(dbtest::Field("extra", 'S', 0x1, 'V', 4));
    more.Sync();
    EXPECT_EQ(KovCS_ApplGroupUpdate(server(), &more.g, 0, 1, &more.index, 0), 13);
    // An empty list of index definitions (not no list, which keeps them)
    // would take the group's index away.
    KovApplGroupIndex none{};
    EXPECT_EQ(KovCS_ApplGroupUpdate(server(), &group.g, 0, 0, &none, 0), 13);
    // Three refusals have passed by now, for a mask, a field and the index, and none may have
    // written a part of its change.
    EXPECT_EQ(Count("ZELAGFLD", agid), 2u);
    EXPECT_EQ(Count("ZELAGINDEX", agid), 1u);
    // The same group with its own fields and index is accepted, so the refusals depend on the
    // structure and not on the group's name alone.
    std::strcpy(group.g.description, "only the text");
    EXPECT_EQ(KovCS_ApplGroupUpdate(server(), &group.g, 0, 1, &group.index, 0), 0);
}

TEST_F(ApplGroupRequests, AGroupIsChangedByItsAdministratorsOnly) {
    NewGroup group;
    const KovAgid agid = Add(group);
    Grant(agid, 2, 0x1);
    // Right 0x4 allows the change here, while the plain right 0x1 does not. The group then carries
    // the userid of the caller who made the accepted change, even though an administrator created
    // it.
    Grant(agid, 3, 0x4);
    std::strcpy(group.g.description, "by plain");
    LogOn(2, "PLAIN", 0);
    EXPECT_EQ(KovCS_ApplGroupUpdate(server(), &group.g, 0, 1, &group.index, 0), 13);
    EXPECT_EQ(Column("description", agid), "loan statements");
    LogOn(3, "OTHER", 0);
    EXPECT_EQ(KovCS_ApplGroupUpdate(server(), &group.g, 0, 1, &group.index, 0), 0);
    EXPECT_EQ(Column("description", agid), "by plain");
    EXPECT_EQ(Column("upd_userid", agid), "OTHER");
}

TEST_F(ApplGroupRequests, TheRecordExitIsAskedAboutEveryChangeOfItsGroups) {
    // The exit's record is shared by the process and may hold values from an earlier test, so it
    // starts empty.
    ZelTestExit = {};
    const idtest::TestExits exits(server(), "zelcs_ag_exit", "zelufrm");
    NewGroup group;
    // This type marks the group as one whose changes the exit is asked about.
    group.g.type = 0x100;
    // The exit is asked before anything is written, so its refusal ends the add with 6 and an
    // empty group table.
    ZelTestExit.answer = 1;  // a failing exit stops the add
    EXPECT_EQ(KovCS_ApplGroupAdd(server(), &group.g, 0, 0, nullptr), 6);
    EXPECT_EQ(cat_->Count("ZELAG"), 0u);
    ZelTestExit.answer = 0;
    const struct {
        const char* step;
        std::function<KovCS()> run;
        std::int32_t operation;
    } steps[] = {
        {"add", [&] { return KovCS_ApplGroupAdd(server(), &group.g, 0, 1, &group.index); }, 0},
        {"update", [&] { return KovCS_ApplGroupUpdate(server(), &group.g, 0, 1, &group.index, 0); },
         2},
        {"delete", [&] { return KovCS_ApplGroupDelete(server(), &group.g); }, 1},
    };
    // The steps share one record and must run in this order: the add gives it the id that the
    // update and the delete then use. The exit sees 0 for an add, 2 for an update and 1 for a
    // delete.
    for (const auto& step : steps) {
        ZelTestExit.calls = 0;
        // Starts at -1 because 0 is the code of an add; a call that never came could otherwise
        // look like one.
        ZelTestExit.action = -1;
        EXPECT_EQ(step.run(), 0) << step.step;
        EXPECT_EQ(ZelTestExit.calls, 1) << step.step;
        EXPECT_EQ(ZelTestExit.action, step.operation) << step.step;
    }
    EXPECT_EQ(cat_->Count("ZELAG"), 0u);
}

// --- Permission rows ------------------------------------------------------------------

TEST_F(ApplGroupRequests, PermissionRowsAreChangedByAdministratorsWithTheirMessages) {
    NewGroup group;
    const KovAgid agid = Add(group);
    // The holder is taken from the request's argument and not from the row: this row says 0, yet
    // it is stored for holder 2.
    KovIdApplGroup row{0, 0x1, 0x3, 0x1, nullptr};
    EXPECT_EQ(KovCS_ApplGroupIdAdd(server(), agid, 2, &row), 0);
    row.doc_perms = 0x7;
    EXPECT_EQ(KovCS_ApplGroupIdUpdate(server(), agid, 2, &row), 0);
    EXPECT_EQ(Perms(agid), "0:1:1:1 1:15:119:115 2:1:7:1 ");
    LogOn(2, "PLAIN", 0);
    EXPECT_EQ(KovCS_ApplGroupIdAdd(server(), agid, 3, &row), 13);
    // Holder 2 may use the group but not administer it, so it cannot remove even its own row.
    EXPECT_EQ(KovCS_ApplGroupIdDelete(server(), agid, 2), 13);
    LogOn(1, "ADMIN", 0x4);
    EXPECT_EQ(KovCS_ApplGroupIdDelete(server(), agid, 2), 0);
    // Neither key may be left out of a removal: it would take every row of
    // the group, or the holder's rows on every group.
    EXPECT_EQ(KovCS_ApplGroupIdDelete(server(), agid, 0), 8);
    EXPECT_EQ(KovCS_ApplGroupIdDelete(server(), 0, 1), 8);
    EXPECT_EQ(Perms(agid), "0:1:1:1 1:15:119:115 ");
    const std::string console = Console();
    const std::string at = " Agid(" + std::to_string(agid) + ")";
    EXPECT_NE(console.find("Id to ApplGroup Add: Id(2)" + at), std::string::npos);
    EXPECT_NE(console.find("Id to ApplGroup Update: Id(2)" + at), std::string::npos);
    EXPECT_NE(console.find("Id to ApplGroup Delete: Id(2)" + at), std::string::npos);
}

TEST_F(ApplGroupRequests, RestrictionsAreCheckedWhenStoredNotOnlyWhenUsed) {
    NewGroup group;
    const KovAgid agid = Add(group);
    const std::string before = Perms(agid);
    // The first text ends the condition and begins a second statement, and the second reads
    // another table from inside the condition; both are refused. The third only doubles a quote
    // within a value, which is ordinary SQL, and must pass. They are arrays because the row takes
    // a pointer to writable text.
    char injected[] = "ACCOUNT = 'A1'; DROP TABLE ZELAG";
    char subquery[] = "ACCOUNT IN (SELECT name FROM ZELUSER)";
    char sound[] = "ACCOUNT = 'O''NEIL'";
    for (char* text : {injected, subquery}) {
        SCOPED_TRACE(text);
        KovIdApplGroup row{0, 0x1, 0x3, 0x1, text};
        EXPECT_EQ(KovCS_ApplGroupIdAdd(server(), agid, 2, &row), kKovCSNotPossible);
        EXPECT_EQ(Perms(agid), before);
        // Holder 0 already has a row, so this tries the change of an existing row where the
        // request above tried a new one.
        EXPECT_EQ(KovCS_ApplGroupIdUpdate(server(), agid, 0, &row), kKovCSNotPossible);
        EXPECT_EQ(Perms(agid), before);
        // The group's own row for everybody, with a new group or an update.
        NewGroup bad("Injected");
        bad.g.id_applgroup.q_restrict = text;
        EXPECT_EQ(KovCS_ApplGroupAdd(server(), &bad.g, 0, 1, &bad.index), kKovCSNotPossible);
        bad.g.id_applgroup.q_restrict = nullptr;
        EXPECT_TRUE(cat_->Rows("SELECT agid FROM ROOT.ZELAG WHERE name = 'Injected'", 1).empty());
        // Works on a copy so that group.g keeps its null restriction for the next round. The copy
        // shares the field list, which the request may use because group outlives it.
        KovApplGroup changed = group.g;
        changed.id_applgroup.q_restrict = text;
        EXPECT_EQ(KovCS_ApplGroupUpdate(server(), &changed, 0, 1, &group.index, 0),
                  kKovCSNotPossible);
        EXPECT_TRUE(
            cat_->Rows("SELECT q_restrict FROM ROOT.ZELAGPERMS WHERE q_restrict <> ''", 1).empty());
    }
    KovIdApplGroup row{0, 0x1, 0x3, 0x1, sound};
    EXPECT_EQ(KovCS_ApplGroupIdAdd(server(), agid, 2, &row), 0);
    // The text is stored exactly as sent, with the quote still doubled, ready to be used as a
    // condition.
    EXPECT_EQ(cat_->Rows("SELECT q_restrict FROM ROOT.ZELAGPERMS WHERE id = 2", 1),
              (Rows{{"ACCOUNT = 'O''NEIL'"}}));
}

TEST_F(ApplGroupRequests, AHoldersRowIsReadByItselfAnAdministratorOrAGroupUser) {
    NewGroup group("Loans", {0, 0x0, 0x0, 0x0, nullptr});
    const KovAgid agid = Add(group);
    Grant(agid, 2, 0x1);
    // Sets perms only when a row was delivered, so a refused read leaves the value of the read
    // before. The row is released here in each case, which is why the lambda hands out a number
    // and not the row.
    const auto read = [&](KovId id, std::uint16_t* perms) {
        KovIdApplGroup* row = nullptr;
        const KovCS rc = KovCS_ApplGroupIdGetInfo(server(), agid, id, &row);
        if (row != nullptr) *perms = row->id_perms;
        KovCS_ApplGroupIdFree(row);
        return rc;
    };
    std::uint16_t perms = 0;
    LogOn(3, "OTHER", 0);
    // Holder 3 has no row and everybody's row grants nothing, so another holder's row is refused
    // with 13. Asking for its own passes the rights check and fails later with 11, as there is
    // nothing to read.
    EXPECT_EQ(read(2, &perms), 13);
    EXPECT_EQ(read(3, &perms), 11);  // its own, which it does not have
    LogOn(2, "PLAIN", 0);
    // The use right 0x1 is enough to read the rows of other holders, here the creator's with all
    // four bits set.
    EXPECT_EQ(read(1, &perms), 0);
    EXPECT_EQ(perms, 0x0F);
    // The same user without a row, now with authority 0x10, reads any holder's row.
    LogOn(3, "OTHER", 0x10);
    EXPECT_EQ(read(2, &perms), 0);
    EXPECT_EQ(perms, 0x1);
}

TEST_F(ApplGroupRequests, ARowQueryDeliversTheRowsOfHoldersTheCallerSees) {
    NewGroup group;
    const KovAgid agid = Add(group);
    Grant(agid, 3, 0x1);
    std::vector<KovId> ids;
    server()->row_user_data = &ids;
    LogOn(2, "PLAIN", 0);
    EXPECT_EQ(KovCS_ApplGroupIdQuery(server(), agid,
                                     [](void* data, void* row) {
                                         static_cast<std::vector<KovId>*>(data)->push_back(
                                             static_cast<KovIdApplGroup*>(row)->id);
                                         return 1;
                                     }),
              0);
    server()->row_user_data = nullptr;
    // The group has rows for 0, 1 and 3. User 2 sees neither of the other two holders, so only the
    // row for everybody is delivered.
    EXPECT_EQ(ids, (std::vector<KovId>{0}));
}

// --- Reads ----------------------------------------------------------------------------

TEST_F(ApplGroupRequests, APlainUserListsOnlyTheGroupsItHasARowIn) {
    // The row for everybody exists in both groups but grants nothing, so it does not make Closed
    // visible to user 2.
    NewGroup closed("Closed", {0, 0x0, 0x0, 0x0, nullptr});
    NewGroup mine("Mine", {0, 0x0, 0x0, 0x0, nullptr});
    Add(closed);
    const KovAgid agid = Add(mine);
    Grant(agid, 2, 0x1);
    std::vector<std::string> names;
    LogOn(2, "PLAIN", 0);
    EXPECT_EQ(Query(list_.c_str(), &names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"Mine"}));
    // Another holder's eyes are refused to a caller that cannot see it.
    names.clear();
    // The list is checked against the caller before any group is read, so the query fails as a
    // whole and does not just deliver less.
    EXPECT_EQ(Query("= 3", &names), 13);
    EXPECT_TRUE(names.empty());
    LogOn(1, "ADMIN", 0x4);
    names.clear();
    EXPECT_EQ(Query(list_.c_str(), &names, 1), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"Closed", "Mine"}));
}

TEST_F(ApplGroupRequests, ALoaderSessionSeesSystemMigrationAloneAndAnOrdinaryOneEveryGroup) {
    NewGroup loans("Loans", {0, 0x0, 0x0, 0x0, nullptr});
    NewGroup migration("System Migration", {0, 0x0, 0x0, 0x0, nullptr});
    const KovAgid loans_agid = Add(loans);
    const KovAgid migration_agid = Add(migration);
    Grant(loans_agid, 2, 0x1);
    Grant(migration_agid, 2, 0x1);
    // The same users, once logged on with the loader credential and once
    // as themselves: the administrator widened, the plain user by its rows.
    for (const auto& [uid, userid, authority] :
         {std::tuple{1, "ADMIN", std::uint16_t{0x4}}, std::tuple{2, "PLAIN", std::uint16_t{0}}}) {
        LogOn(uid, userid, authority);
        // Set after LogOn and on the same connection, so the two halves of the round differ in
        // this one bit and nothing else.
        server()->conn.flags1 |= kKovCF1LoaderSession;
        std::vector<std::string> names;
        EXPECT_EQ(Query(list_.c_str(), &names, 1), 0) << userid;
        EXPECT_EQ(names, (std::vector<std::string>{"System Migration"})) << userid;
        KovApplGroup* read = nullptr;
        // Refused although the administrator has the authority and user 2 has a row in this group:
        // the limit of a loader session comes on top of the caller's rights.
        EXPECT_EQ(KovCS_ApplGroupGetInfo(server(), loans_agid, list_.c_str(), &read), 13) << userid;
        EXPECT_EQ(read, nullptr);
        ASSERT_EQ(KovCS_ApplGroupGetInfo(server(), migration_agid, list_.c_str(), &read), 0)
            << userid;
        KovCS_ApplGroupFree(read);

        server()->conn.flags1 &= ~kKovCF1LoaderSession;
        names.clear();
        EXPECT_EQ(Query(list_.c_str(), &names, 1), 0) << userid;
        EXPECT_EQ(names, (std::vector<std::string>{"Loans", "System Migration"})) << userid;
        // The record read above has been released, so the pointer is cleared before it is used as
        // an output again.
        read = nullptr;
        ASSERT_EQ(KovCS_ApplGroupGetInfo(server(), loans_agid, list_.c_str(), &read), 0) << userid;
        KovCS_ApplGroupFree(read);
    }
}

TEST_F(ApplGroupRequests, AGroupIsReadWithItsFieldsForAUserOfIt) {
    NewGroup group("Loans", {0, 0x0, 0x0, 0x0, nullptr});
    const KovAgid agid = Add(group);
    KovApplGroup* read = nullptr;
    LogOn(2, "PLAIN", 0);
    EXPECT_EQ(KovCS_ApplGroupGetInfo(server(), agid, list_.c_str(), &read), 13);
    EXPECT_EQ(read, nullptr);
    // Holder 1 has every right on the group, but naming it in the list does not lend those rights
    // to user 2.
    EXPECT_EQ(KovCS_ApplGroupGetInfo(server(), agid, "= 1", &read), 13);
    Grant(agid, 2, 0x1);
    ASSERT_EQ(KovCS_ApplGroupGetInfo(server(), agid, list_.c_str(), &read), 0);
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(read->name, "Loans");
    EXPECT_EQ(read->field_count, 2);
    // The record carries the row that applies to the caller, here the one granted to holder 2, and
    // not the empty row for everybody.
    EXPECT_EQ(read->id_applgroup.id, 2);
    KovCS_ApplGroupFree(read);

    std::uint16_t count = 0;
    KovApplGroupIndex* indexes = nullptr;
    // The indexes are not part of the group's record and are read by a request of their own. The
    // caller releases the array with the count it was given.
    ASSERT_EQ(KovCS_ApplGroupIndexGetInfo(server(), &group.g, &count, &indexes), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(indexes[0].fields[0].sort_type, 'A');
    KovCS_ApplGroupIndexFree(count, indexes);
}

}  // namespace
}  // namespace zelcs_applgroups_test
