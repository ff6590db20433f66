// Named-query and segment-query requests on a local connection against a
// real catalogue: who may add, change and delete a public query, one of
// its own ids and another holder's; what a listing shows with and without
// folder administration; that a report-distribution reference stops a
// delete; the messages; and the segment query's condition, which matches
// rows, matches none, or is refused with the tables left as they were.

#include "request/zelcs_namedqueries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "catalog/zelag.h"
#include "catalog/zelfol.h"
#include "catalog/zelnq.h"
#include "catalog/zelnq_reqs.h"
#include "request/zelcs_bind.h"
#include "request/zelcs_namedqueries_cat.h"
#include "tests/request/idtest.h"

namespace zelcs_namedqueries_test {

namespace {

// The caller's group in the tests.
constexpr KovId kOwnGroup = 80001;
constexpr KovId kOtherGroup = 80002;

// Folder bits for named queries, and administration.
constexpr KovFolderIdPerms kPublic = 0x20;
constexpr KovFolderIdPerms kPrivate = 0x40;
constexpr KovFolderIdPerms kAdmin = 0x2;

// What a report-distribution check was asked, and what it answers.
struct RDCheck {
    int calls = 0;
    KovId id = -1;
    KovFid fid = -1;
    std::string name;
    int answer = 5;
};
RDCheck* g_check = nullptr;

int CheckReference(KovServer*, KovId id, KovFid fid, const char* name) {
    ++g_check->calls;
    g_check->id = id;
    g_check->fid = fid;
    g_check->name = name != nullptr ? name : "";
    return g_check->answer;
}

class NamedQueries : public idtest::Requests {
  protected:
    void SetUp() override {
        Requests::SetUp();
        KovDB_RegisterNamedQueriesCatalog();
        Put(1, "ADMIN", 0x4);
        Put(2, "PLAIN", 0);
        Put(3, "OTHER", 0);
        g_check = &check_;
    }
    void TearDown() override {
        KovCS_SetRDNamedQueryCheck(nullptr);
        g_check = nullptr;
        KovCS_SetNamedQueriesCatalog(nullptr);
        Requests::TearDown();
    }

    // Makes PLAIN (a member of kOwnGroup) the caller.
    void AsPlain(std::uint16_t authority = 0) {
        LogOn(2, "PLAIN", authority, ", " + std::to_string(kOwnGroup));
    }
    // Gives holder `id` the row `perms` on folder `fid`.
    void Grant(KovFid fid, KovId id, KovFolderIdPerms perms) {
        KovFolder row{};
        row.fid = fid;
        row.id_folder = {id, perms, -1};
        ASSERT_EQ(cat_->Unit([&](KovServer* s) { return KovDB_FolderIdAdd(s, &row, id); }), 0);
    }
    // Puts a named query straight into the catalogue.
    void Store(KovFid fid, KovId id, const char* name, const char* text = "F1 = 'x'") {
        KovNamedQuery q = Query(fid, id, name, text);
        ASSERT_EQ(cat_->Unit([&](KovServer* s) { return KovDB_NamedQueryAdd(s, &q); }), 0);
    }
    KovNamedQuery Query(KovFid fid, KovId id, const char* name, const char* text) {
        KovNamedQuery q{};
        q.fid = fid;
        q.id = id;
        std::strcpy(q.name, name);
        q.buf = const_cast<char*>(text);
        return q;
    }
    // The stored queries of folder `fid` as "id:name=text " in key order.
    std::string Stored(KovFid fid) {
        std::string text;
        for (const auto& row : cat_->Rows("SELECT id, name, buf FROM ROOT.ZELNAMEQ WHERE fid = " +
                                              std::to_string(fid) + " ORDER BY id, name",
                                          3))
            text += row[0] + ":" + row[1] + "=" + row[2] + " ";
        return text;
    }
    // The listing of folder `fid` as "id:name " in delivery order.
    std::string Listed(KovFid fid, KovCS* rc) {
        std::vector<std::string> seen;
        server()->row_user_data = &seen;
        *rc = KovCS_NamedQueryQuery(server(), fid, nullptr, [](void* data, void* row) {
            auto* q = static_cast<KovNamedQuery*>(row);
            static_cast<std::vector<std::string>*>(data)->push_back(std::to_string(q->id) + ":" +
                                                                    q->name);
            return 1;  // released by the operation
        });
        server()->row_user_data = nullptr;
        std::sort(seen.begin(), seen.end());
        std::string text;
        for (const std::string& s : seen) text += s + " ";
        return text;
    }

    RDCheck check_;
};

TEST_F(NamedQueries, ChangesNeedTheFoldersBitForTheHolder) {
    struct Case {
        const char* what;
        KovFolderIdPerms perms;  // PLAIN's row (0: none)
        std::uint16_t authority;
        KovId holder;
        KovCS rc;
    };
    const Case cases[] = {
        {"public without 0x20", 0x1 | kPrivate, 0, 0, kKovCSNotAuthorised},
        {"public with 0x20", 0x1 | kPublic, 0, 0, 0},
        {"own without 0x40", 0x1 | kPublic, 0, 2, kKovCSNotAuthorised},
        {"own with 0x40", 0x1 | kPrivate, 0, 2, 0},
        {"own group with 0x40", 0x1 | kPrivate, 0, kOwnGroup, 0},
        {"another holder", 0x1 | kPublic | kPrivate, 0, 3, kKovCSNotAuthorised},
        {"another group", 0x1 | kPublic | kPrivate, 0, kOtherGroup, kKovCSNotAuthorised},
        {"no row", 0, 0, 2, kKovCSNotAuthorised},
        {"folder administration", kAdmin, 0, 3, 0},
        {"folder administration 0x4", 0x4, 0, kOtherGroup, 0},
        {"authority 0x10", 0, 0x10, 3, 0},
        {"authority 0x4", 0, 0x4, 0, 0},
        {"authority 0x8 is none", 0, 0x8, 0, kKovCSNotAuthorised},
    };
    KovFid fid = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++fid;
        if (c.perms != 0) Grant(fid, 2, c.perms);
        AsPlain(c.authority);
        KovNamedQuery q = Query(fid, c.holder, "Mine", "F1 = 'a'");
        EXPECT_EQ(KovCS_NamedQueryAdd(server(), &q), c.rc);
        const std::string added = std::to_string(c.holder) + ":Mine=F1 = 'a' ";
        EXPECT_EQ(Stored(fid), c.rc == 0 ? added : "");

        // The update and the delete of a stored one take the same rights.
        if (c.rc != 0) Store(fid, c.holder, "Mine", "F1 = 'a'");
        q.buf = const_cast<char*>("F1 = 'b'");
        EXPECT_EQ(KovCS_NamedQueryUpdate(server(), &q), c.rc);
        const std::string updated = std::to_string(c.holder) + ":Mine=F1 = 'b' ";
        EXPECT_EQ(Stored(fid), c.rc == 0 ? updated : added);
        EXPECT_EQ(KovCS_NamedQueryDelete(server(), c.holder, fid, nullptr, "Mine"), c.rc);
        EXPECT_EQ(Stored(fid), c.rc == 0 ? "" : added);
    }
}

TEST_F(NamedQueries, WithoutAdministrationOnlyPublicOwnAndOwnGroupsQueriesAreListed) {
    const KovFid fid = 7;
    for (const KovId holder : {KovId{0}, KovId{2}, KovId{3}, kOwnGroup, kOtherGroup})
        Store(fid, holder, "Q");
    Store(8, 2, "Elsewhere");
    const std::string own = "0:Q 2:Q 80001:Q ";
    const std::string all = "0:Q 2:Q 3:Q 80001:Q 80002:Q ";
    struct Case {
        const char* what;
        KovFolderIdPerms perms;  // 0: no row
        std::uint16_t authority;
        const std::string& listed;
    };
    const Case cases[] = {
        {"no row", 0, 0, own},
        {"access only", 0x1, 0, own},
        {"create bits are no administration", 0x1 | kPublic | kPrivate, 0, own},
        {"administration 0x2", kAdmin, 0, all},
        {"administration 0x4", 0x4, 0, all},
        {"authority 0x14", 0, 0x10, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case with a fresh row of the caller.
        (void)cat_->Sql("DELETE FROM ROOT.ZELFOLPERMS");  // none at first
        if (c.perms != 0) Grant(fid, 2, c.perms);
        AsPlain(c.authority);
        KovCS rc = -1;
        EXPECT_EQ(Listed(fid, &rc), c.listed);
        EXPECT_EQ(rc, 0);
    }
    // A folder without queries lists none.
    KovCS rc = -1;
    EXPECT_EQ(Listed(99, &rc), "");
    EXPECT_EQ(rc, 0);
}

TEST_F(NamedQueries, AReportReferenceStopsTheDeleteBeforeAnythingIsDeleted) {
    Store(7, 0, "Used");
    Store(7, 2, "Used");
    KovCS_SetRDNamedQueryCheck(CheckReference);
    LogOn(1, "ADMIN", 0x4);
    EXPECT_EQ(KovCS_NamedQueryDelete(server(), 2, 7, nullptr, "Used"), kKovCSExists);
    EXPECT_EQ(check_.calls, 1);
    EXPECT_EQ(check_.id, 2);
    EXPECT_EQ(check_.fid, 7);
    EXPECT_EQ(check_.name, "Used");
    EXPECT_EQ(Stored(7), "0:Used=F1 = 'x' 2:Used=F1 = 'x' ");
    EXPECT_EQ(Console().find("Named Query Delete"), std::string::npos);
    // A check that fails stops the delete as well, with its result.
    check_.answer = kKovCSFailed;
    EXPECT_EQ(KovCS_NamedQueryDelete(server(), 2, 7, nullptr, "Used"), kKovCSFailed);
    EXPECT_EQ(Stored(7), "0:Used=F1 = 'x' 2:Used=F1 = 'x' ");

    // Not referred to: the one query goes, and the message names it.
    check_.answer = 0;
    EXPECT_EQ(KovCS_NamedQueryDelete(server(), 2, 7, nullptr, "Used"), 0);
    EXPECT_EQ(Stored(7), "0:Used=F1 = 'x' ");
    EXPECT_NE(Console().find("Id Named Query Delete: Id(2) Name(Used) Fid(7)"), std::string::npos);
    EXPECT_EQ(KovCS_NamedQueryDelete(server(), 0, 7, nullptr, "Used"), 0);
    EXPECT_NE(Console().find("Named Query Delete: Name(Used) Fid(7)"), std::string::npos);
    EXPECT_EQ(Stored(7), "");
    // Without report distribution nothing is asked.
    KovCS_SetRDNamedQueryCheck(nullptr);
    Store(7, 0, "Used");
    EXPECT_EQ(KovCS_NamedQueryDelete(server(), 0, 7, nullptr, "Used"), 0);
    EXPECT_EQ(check_.calls, 4);
}

TEST_F(NamedQueries, ADeleteWithoutANameIsRefusedAndAMissingQueryIsNotFound) {
    Store(7, 0, "A");
    Store(7, 0, "B");
    LogOn(1, "ADMIN", 0x4);
    // The catalogue's delete without a name would take every query of the
    // folder.
    EXPECT_EQ(KovCS_NamedQueryDelete(server(), 0, 7, nullptr, nullptr), kKovCSNotPossible);
    EXPECT_EQ(Stored(7), "0:A=F1 = 'x' 0:B=F1 = 'x' ");
    EXPECT_EQ(KovCS_NamedQueryDelete(server(), 0, 7, nullptr, "C"), kKovCSNotFound);
    EXPECT_EQ(Stored(7), "0:A=F1 = 'x' 0:B=F1 = 'x' ");
}

TEST_F(NamedQueries, AddsAndUpdatesPostThePublicOrTheIdMessage) {
    LogOn(1, "ADMIN", 0x4);
    KovNamedQuery pub = Query(7, 0, "Open", "a = 1");
    KovNamedQuery own = Query(7, 1, "Mine", "a = 2");
    ASSERT_EQ(KovCS_NamedQueryAdd(server(), &pub), 0);
    ASSERT_EQ(KovCS_NamedQueryAdd(server(), &own), 0);
    ASSERT_EQ(KovCS_NamedQueryUpdate(server(), &pub), 0);
    ASSERT_EQ(KovCS_NamedQueryUpdate(server(), &own), 0);
    const std::string console = Console();
    EXPECT_NE(console.find("Named Query Add: Name(Open) Fid(7)"), std::string::npos);
    EXPECT_NE(console.find("Id Named Query Add: Id(1) Name(Mine) Fid(7)"), std::string::npos);
    EXPECT_NE(console.find("Named Query Update: Name(Open) Fid(7)"), std::string::npos);
    EXPECT_NE(console.find("Id Named Query Update: Id(1) Name(Mine) Fid(7)"), std::string::npos);
    // A duplicate is the catalogue's failure, and no message.
    EXPECT_EQ(KovCS_NamedQueryAdd(server(), &pub), kKovCSFailed);
    // An update of a query that is not there.
    KovNamedQuery missing = Query(7, 0, "Gone", "a = 3");
    EXPECT_EQ(KovCS_NamedQueryUpdate(server(), &missing), kKovCSNotFound);
    EXPECT_EQ(Stored(7), "0:Open=a = 1 1:Mine=a = 2 ");
}

TEST_F(NamedQueries, TheCatalogueFillsEveryCall) {
    const KovCSNamedQueriesCatalog* cat = KovCSP_NamedQueriesCatalog();
    ASSERT_NE(cat, nullptr);
    EXPECT_EQ(cat->named_add, &KovDB_NamedQueryAdd);
    EXPECT_EQ(cat->named_update, &KovDB_NamedQueryUpdate);
    EXPECT_EQ(cat->named_delete, &KovDB_NamedQueryDelete);
    EXPECT_EQ(cat->named_query, &KovDB_NamedQueryQuery);
    EXPECT_EQ(cat->named_query_next, &KovDB_NamedQueryQueryNext);
    EXPECT_EQ(cat->folder_id_get_info, &KovDB_FolderIdGetInfo);
}

TEST_F(NamedQueries, WithoutTheCatalogueEveryOperationAnswersSix) {
    KovCS_SetNamedQueriesCatalog(nullptr);
    KovNamedQuery q = Query(7, 0, "Open", "a = 1");
    EXPECT_EQ(KovCS_NamedQueryAdd(server(), &q), kKovCSFailed);
    EXPECT_EQ(KovCS_NamedQueryDelete(server(), 0, 7, nullptr, "Open"), kKovCSFailed);
    KovCS rc = -1;
    Listed(7, &rc);
    EXPECT_EQ(rc, kKovCSFailed);
    KovCS_NamedQueryFree(nullptr);
}

// --- The segment query -----------------------------------------------------------

// Groups 5001 to 5003 with their segment rows: everybody may use 5001,
// on 5002 the row for everybody gives no access (only an administrator
// sees it), 5003 has no row at all; user 41 has a row of its own on 5001.
class SegmentQueries : public idtest::Requests {
  protected:
    void SetUp() override {
        Requests::SetUp();
        KovDB_RegisterApplGroupCatalog();
        Group(5001, "ONE", 0x1);
        Group(5002, "TWO", 0x0);
        Group(5003, "THREE", std::nullopt);
        const KovIdApplGroup own{41, 0x1, 0x1, 0x0, nullptr};
        ASSERT_EQ(cat_->Unit([&](KovServer* s) { return KovDB_ApplGroupIdAdd(s, 5001, 41, &own); }),
                  0);
        Segment(5001, "AAA1", 10, 0x1);
        Segment(5001, "AAA2", 3, 0x1);
        Segment(5002, "BAA1", 50, 0x3);
        Segment(5003, "CAA1", 1, 0x1);
    }
    void TearDown() override {
        KovCS_SetApplGroupCatalog(nullptr);
        Requests::TearDown();
    }
    // A group whose row for everybody, when it has one, has the id
    // permissions `id_perms`.
    void Group(KovAgid agid, const char* name, std::optional<std::uint16_t> id_perms) {
        KovApplGroup group{};
        group.agid = agid;
        std::strcpy(group.name, name);
        ASSERT_EQ(cat_->Unit([&](KovServer* s) {
            int rc = KovDB_ApplGroupAdd(s, &group);
            const KovIdApplGroup everybody{0, id_perms.value_or(0), 0x1, 0x0, nullptr};
            if (rc == 0 && id_perms) rc = KovDB_ApplGroupIdAdd(s, agid, 0, &everybody);
            return rc;
        }),
                  0);
    }
    void Segment(KovAgid agid, const char* table, int rows, int mask) {
        ASSERT_EQ(cat_->Sql("INSERT INTO ROOT.ZELSEG VALUES (" + std::to_string(agid) + ", '" +
                            table + "', 100, 200, 100, 0, 0, 0, 0, 0, " + std::to_string(mask) +
                            ", " + std::to_string(rows) + ", 0, 0, 0, 1000, '')"),
                  0);
    }
    // Runs the query; the tables delivered as "agid/table " in order of
    // table name, and the number of callbacks.
    std::string Run(const char* condition, KovCS* rc, int* calls = nullptr) {
        std::vector<std::string> seen;
        server()->row_user_data = &seen;
        *rc = KovCS_SegmentQuery(server(), nullptr, condition, [](void* data, void* row) {
            auto* s = static_cast<KovSegment*>(row);
            static_cast<std::vector<std::string>*>(data)->push_back(std::to_string(s->agid) + "/" +
                                                                    s->table_name);
            KovCS_SegmentFree(s);
            return 0;  // kept, and freed here
        });
        server()->row_user_data = nullptr;
        if (calls != nullptr) *calls = static_cast<int>(seen.size());
        std::sort(seen.begin(), seen.end());
        std::string text;
        for (const std::string& s : seen) text += s + " ";
        return text;
    }
    std::size_t SegmentRows() { return cat_->Rows("SELECT agid FROM ROOT.ZELSEG", 1).size(); }
};

TEST_F(SegmentQueries, TheConditionSelectsRowsOfTheGroupsTheCallerMaySee) {
    struct Case {
        const char* condition;
        const char* listed;
    };
    const Case cases[] = {
        {"", "5001/AAA1 5001/AAA2 5002/BAA1 "},
        {nullptr, "5001/AAA1 5001/AAA2 5002/BAA1 "},
        {"agid = 5001", "5001/AAA1 5001/AAA2 "},
        {"ins_rows > 5 AND (mask = 1 OR mask = 3)", "5001/AAA1 5002/BAA1 "},
        {"table_name IN ('AAA2', 'BAA1')", "5001/AAA2 5002/BAA1 "},
        {"ins_rows BETWEEN 4 AND 20", "5001/AAA1 "},
        {"TABLE_NAME = 'AAA1'", "5001/AAA1 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition != nullptr ? c.condition : "null");
        KovCS rc = -1;
        EXPECT_EQ(Run(c.condition, &rc), c.listed);
        EXPECT_EQ(rc, 0);
    }
}

TEST_F(SegmentQueries, NoMatchIsZeroWithoutACallback) {
    KovCS rc = -1;
    int calls = -1;
    EXPECT_EQ(Run("agid = 4999", &rc, &calls), "");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(calls, 0);
}

TEST_F(SegmentQueries, AConditionOutsideTheLanguageIsSixAndTheTablesStay) {
    ASSERT_EQ(cat_->Sql("CREATE TABLE x (a INTEGER)"), 0);
    const char* refused[] = {
        "1=1; DROP TABLE x",  "agid = 5001; DROP TABLE ROOT.ZELSEG",
        "nosuch = 1",         "agid = 5001 -- comment",
        "agid = (SELECT 1)",  "agid = 5001 UNION SELECT * FROM ROOT.ZELNAMEQ",
        "table_name = 'AAA1",
    };
    for (const char* condition : refused) {
        SCOPED_TRACE(condition);
        KovCS rc = -1;
        int calls = -1;
        EXPECT_EQ(Run(condition, &rc, &calls), "");
        EXPECT_EQ(rc, kKovCSFailed);
        EXPECT_EQ(calls, 0);
    }
    EXPECT_EQ(SegmentRows(), 4u);
    EXPECT_EQ(cat_->Rows("SELECT a FROM x", 1).size(), 0u);  // still there
    // A quote inside a literal is a value, not text of the statement.
    KovCS rc = -1;
    EXPECT_EQ(Run("table_name = 'x''; DROP x'", &rc), "");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(SegmentRows(), 4u);
    // The next query runs as before.
    EXPECT_EQ(Run("agid = 5002", &rc), "5002/BAA1 ");
    EXPECT_EQ(rc, 0);
}

// Rows of a group the caller may not use stay out; a condition that
// selects only such rows is refused.
TEST_F(SegmentQueries, AGroupHiddenFromTheCallerIsNotListedAndAskingForItIsThirteen) {
    struct Case {
        std::int32_t uid;
        const char* condition;
        const char* listed;
        KovCS rc;
    };
    const Case cases[] = {
        {1, "", "5001/AAA1 5001/AAA2 5002/BAA1 ", 0},
        {1, "agid = 5003", "", kKovCSNotAuthorised},
        {1, "agid = 5004", "", 0},
        {41, "", "5001/AAA1 5001/AAA2 ", 0},
        {41, "agid = 5002", "", kKovCSNotAuthorised},
        {41, "table_name IN ('AAA2', 'BAA1')", "5001/AAA2 ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.uid) + ": " + c.condition);
        if (c.uid == 41)
            LogOn(41, "PLAIN", 0);
        else
            LogOn(1, "CALLER", 0x4);
        KovCS rc = -1;
        EXPECT_EQ(Run(c.condition, &rc), c.listed);
        EXPECT_EQ(rc, c.rc);
    }
}

}  // namespace
}  // namespace zelcs_namedqueries_test
