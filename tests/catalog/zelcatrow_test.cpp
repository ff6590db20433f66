// The shared row access: filter texts and name conditions, statement texts
// in traces, the trace of a family's work (which names statements and keys
// but never a password or a filter value spliced into SQL), the results of
// writes and their releases, plain and folded queries, keyless and batched
// deletes.
#include "catalog/zelcatrow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/zelsm.h"
#include "db/zeldbdef.h"
#include "platform/zeltrace.h"
#include "tests/catalog/cattest.h"
#include "tests/db/faultshim.h"
#include "wire/zelcs_results.h"

namespace zelcatrow_test {

namespace {

// An unquoted list of numbers is read as ids, and one quoted literal as a pattern whose doubled
// quotes become single ones, so 'O''NEIL' gives O'NEIL. The number limit is that of a signed
// 32-bit integer: 2147483647 is taken and 2147483648 is refused. Blanks may stand around a comma
// but not before the first number, and anything after a closing quote refuses the whole text.
TEST(Filters, IdListsAndPatterns) {
    struct Case {
        const char* text;
        int rc;
        int is_pattern;
        std::vector<std::int32_t> ids;
        const char* pattern;
    } cases[] = {
        {"7", 0, 0, {7}, ""},
        {"7,8", 0, 0, {7, 8}, ""},
        {"7 , 80001 ,9", 0, 0, {7, 80001, 9}, ""},
        {"0", 0, 0, {0}, ""},
        {"2147483647", 0, 0, {2147483647}, ""},
        {"'A%'", 0, 1, {}, "A%"},
        {"''", 0, 1, {}, ""},
        {"'O''NEIL'", 0, 1, {}, "O'NEIL"},
        {"''''", 0, 1, {}, "'"},
        {"'a'' OR ''1''=''1'", 0, 1, {}, "a' OR '1'='1"},
        // Neither form.
        {"2147483648", 6, 0, {}, ""},
        {"7,", 6, 0, {}, ""},
        {"7 8", 6, 0, {}, ""},
        {"7)", 6, 0, {}, ""},
        {"-7", 6, 0, {}, ""},
        {" 7", 6, 0, {}, ""},
        {"'open", 6, 0, {}, ""},
        {"'a' OR 1=1", 6, 0, {}, ""},
        {"'a'--", 6, 0, {}, ""},
        {"name", 6, 0, {}, ""},
        {"", 6, 0, {}, ""},
    };
    for (const Case& c : cases) {
        // A new filter for each case keeps ids or a pattern from an earlier parse out of the
        // comparison.
        KovCatFilter f;
        EXPECT_EQ(KovCAT_ParseFilter(c.text, &f), c.rc) << c.text;
        // For a refused text just the result code is compared, so callers should not rely on what
        // the filter holds then.
        if (c.rc != 0) continue;
        EXPECT_EQ(f.is_pattern, c.is_pattern) << c.text;
        EXPECT_EQ(f.ids, c.ids) << c.text;
        EXPECT_EQ(f.pattern, c.pattern) << c.text;
    }
    KovCatFilter f;
    EXPECT_EQ(KovCAT_ParseFilter(nullptr, &f), kKovCSFailed);
    // The text starts with a blank because it is appended directly to a column name, and a single
    // id gets an equality instead of a list of one.
    EXPECT_EQ(KovCAT_IdMarkers(1), " = ?");
    EXPECT_EQ(KovCAT_IdMarkers(3), " IN (?, ?, ?)");
}

// The boundary is tested from both sides: 255 characters come back unchanged, and one more
// replaces the whole text with a fixed sentence rather than cutting it off.
TEST(Trace, LongStatementsAreShownOnlyUpTo255Characters) {
    std::string sql(255, 'x');
    EXPECT_EQ(std::string(KovDBP_SqlForTrace(sql.c_str())), sql);
    sql += 'x';
    EXPECT_EQ(std::string(KovDBP_SqlForTrace(sql.c_str())),
              "SQL statement too long for output.See database snapshot or CLI trace");
}

TEST(Trace, FamilyWorkIsTracedWithoutPasswords) {
    cattest::Catalog db("trace");
    const std::string path = db.dir + "/trace.log";
    ASSERT_EQ(KovTRACE_Init(path.c_str(), "FFFFFFFFFF", kKovTraceText, "cattest", 0, 0, 0), 0);
    KovUser u = cattest::User(3, "TRACED", "Tracy");
    // A distinctive text, so that finding it anywhere in the trace file can mean nothing but a
    // leaked password.
    std::strcpy(u.passwd, "SeCrEtHaSh");
    int add = db.Unit([&](KovServer* s) { return KovDB_UserAdd(s, &u); });
    // Adding the same user again must fail with 5, which also puts a driver error and its return
    // code into the trace for the searches below.
    int dup = db.Unit([&](KovServer* s) { return KovDB_UserAdd(s, &u); });
    int upd = db.Unit([&](KovServer* s) { return KovDB_UserUpdate(s, &u); });
    KovUser out{};
    int logon =
        db.Unit([&](KovServer* s) { return KovDB_UserQuery(s, "TRACED", nullptr, 2, &out); });
    // The trace is ended before the file is opened for reading, so that the searches work on a
    // finished file.
    KovTRACE_Term();
    EXPECT_EQ(add, 0);
    EXPECT_EQ(dup, 5);
    EXPECT_EQ(upd, 0);
    EXPECT_EQ(logon, 0);
    // The password has to arrive here, otherwise its absence from the trace would prove nothing:
    // this shows that it passed through the traced read.
    EXPECT_STREQ(out.passwd, "SeCrEtHaSh");

    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string trace = text.str();
    EXPECT_NE(trace.find("Adding new user (uid=3, userid=TRACED, name=Tracy) by user tester"),
              std::string::npos);
    EXPECT_NE(trace.find("Unable to execute.See CLI trace for more"), std::string::npos);
    EXPECT_NE(trace.find("KovDB_UserQuery"), std::string::npos);
    EXPECT_NE(trace.find("RC=5"), std::string::npos);
    EXPECT_EQ(trace.find("SeCrEtHaSh"), std::string::npos);
}

// Every family's statements go back to the driver whatever call fails,
// also when a query stops early and the unit of work ends.
TEST(RowAccess, HandlesAreFreedOnEveryWayOut) {
    using dbtest::FaultShim;
    cattest::Catalog db("rowfree");
    KovUser owner = cattest::User(1, "OWNER");
    KovGroup group = cattest::Group(80001, "GROUP", 1);
    KovUsrGrpId right{2, 1, {}};
    // The rows must exist before any failure is injected, since the updates, reads and deletes
    // below need something to work on. The first failing step skips the others and makes the unit
    // return its code.
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = KovDB_UserAdd(s, &owner);
        if (rc == 0) rc = KovDB_GroupAdd(s, &group);
        if (rc == 0) rc = KovDB_UserAddToGroup(s, &owner, &group);
        if (rc == 0) rc = KovDB_UserGroupIdAdd(s, &right);
        return rc;
    }),
              0);
    KovUser u{};
    KovGroup g{};
    KovUsrGrpId r{};
    KovUser added = cattest::User(9, "ADDED");
    // Each operation is run again for every injected failure, so it has to work from the rows set
    // up above and may leave no state that the next run depends on.
    struct Operation {
        const char* name;
        std::function<int(KovServer*)> run;
    } operations[] = {
        {"user add", [&](KovServer* s) { return KovDB_UserAdd(s, &added); }},
        {"user update", [&](KovServer* s) { return KovDB_UserUpdate(s, &owner); }},
        {"user listing",
         [&](KovServer* s) {
             // This listing reads until a call returns something other than 0, while the stopped
             // one below makes a single query and leaves the closing of its cursor to the end of
             // the unit.
             int rc = KovDB_UserQuery(s, nullptr, nullptr, 0, &u);
             while (rc == 0) rc = KovDB_UserQueryNext(s, &u);
             return rc;
         }},
        {"user listing stopped",
         [&](KovServer* s) { return KovDB_UserQuery(s, "1", "80001", 0, &u); }},
        {"logon read", [&](KovServer* s) { return KovDB_UserQuery(s, "OWNER", nullptr, 2, &u); }},
        {"groups of a user",
         [&](KovServer* s) { return KovDB_GroupQuery(s, nullptr, nullptr, 1, 0, &g); }},
        {"rights", [&](KovServer* s) { return KovDB_UserGroupIdQuery(s, 0, "IN (1, 5)", &r); }},
        {"right delete", [&](KovServer* s) { return KovDB_UserGroupIdDelete(s, &right); }},
        {"user delete", [&](KovServer* s) { return KovDB_UserDelete(s, &owner); }},
    };
    const FaultShim::Entry entries[] = {
        FaultShim::kAlloc,      FaultShim::kPrepare, FaultShim::kBindParameter, FaultShim::kExecute,
        FaultShim::kExecDirect, FaultShim::kBindCol, FaultShim::kFetch,         FaultShim::kFree};
    for (const Operation& op : operations) {
        for (FaultShim::Entry entry : entries) {
            // Nine operations, eight driver entries and three positions make 216 cases. An
            // operation that makes fewer calls of an entry than the position asks for simply runs
            // without a failure, and its handles are still counted.
            for (int nth : {1, 2, 3}) {
                FaultShim shim(db.ctx());
                shim.Fail(entry, nth, ZEL_SQL_ERROR);
                // The unit rolls back, so every case starts from the same rows.
                db.Unit([&](KovServer* s) {
                    int rc = op.run(s);
                    // A success is turned into 6 because a unit that returns 0 keeps its changes:
                    // "user add" would otherwise find user 9 already stored in the next case.
                    return rc != 0 ? rc : 6;
                });
                // The count is taken after the unit has ended, since a query that stopped early
                // may rightly hold its statement until then.
                EXPECT_EQ(shim.Open(), 0) << op.name << ", entry " << entry << ", call " << nth;
            }
        }
    }
}

TEST(RowAccess, KeylessDeleteMakesNoStatement) {
    cattest::Catalog db("rowkeyless");
    dbtest::FaultShim shim(db.ctx());
    // Both numbers of the right are zero, so there is no key to delete by. The refusal has to come
    // before a statement handle is allocated, or a delete without a condition could reach the
    // whole table.
    KovUsrGrpId neither{};
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_UserGroupIdDelete(s, &neither); }),
              kKovCSFailed);
    EXPECT_EQ(shim.Calls(dbtest::FaultShim::kAlloc), 0);
}

// --- The core of every table module ---------------------------------------------

using dbtest::FaultShim;

// An administration-right row through a column table of the test's own.
struct Right {
    std::int32_t id, owner, perms;
};
// The offsets tie each column to a member of Right, so a change to the struct's member types has
// to be matched here.
constexpr KovDBColumn kRightColumns[] = {
    {"id", kKovDBInt, 0, offsetof(Right, id)},
    {"owner_id", kKovDBInt, 0, offsetof(Right, owner)},
    {"perms", kKovDBInt, 0, offsetof(Right, perms)},
};
constexpr KovCatTable kRightTable{kKovTblUsrGrpId, kRightColumns, 2};

// The caller's default_rc goes through unchanged, as it decides how a duplicate key is reported:
// as an existing row under 5, as a failure under 6.
int InsertRight(KovServer* s, const Right& r, int default_rc) {
    return KovCAT_Insert(s, "zeltest", "InsertRight", kRightTable, &r, {.default_rc = default_rc});
}

TEST(RowAccess, ADuplicateIsExistsUnderDefault5AndAnErrorUnderDefault6) {
    cattest::Catalog db("rowdup");
    const Right r{7, 8, 1};
    ASSERT_EQ(db.Unit([&](KovServer* s) { return InsertRight(s, r, 5); }), 0);
    // Watching starts after the first insert, so the messages counted below come from the two
    // duplicates. The one under default 5 is an expected outcome and posts nothing, while the one
    // under default 6 posts a single message.
    dbtest::WatchMessages();
    EXPECT_EQ(db.Unit([&](KovServer* s) { return InsertRight(s, r, 5); }), kKovCSExists);
    EXPECT_TRUE(dbtest::Messages().empty());
    EXPECT_EQ(db.Unit([&](KovServer* s) { return InsertRight(s, r, 6); }), kKovCSFailed);
    const auto posted = dbtest::Messages();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].number, 13);
}

TEST(RowAccess, AFailedReleaseCountsOnlyWhenNothingFailedBefore) {
    cattest::Catalog db("rowfirst");
    ASSERT_EQ(db.Unit([&](KovServer* s) { return InsertRight(s, {1, 1, 1}, 5); }), 0);
    {
        // After a write that worked, the release's failure is the result.
        FaultShim shim(db.ctx());
        // The insert itself succeeds and the first release after it fails. Because the unit then
        // returns a failure, row 2 is rolled back even though the driver had accepted it.
        shim.Fail(FaultShim::kFree, 1, ZEL_SQL_ERROR);
        EXPECT_EQ(db.Unit([&](KovServer* s) {
            return InsertRight(s, {2, 2, 2}, 5);
        }),
                  kKovCSFailed);
        // A release that reports an error must still not leave the handle counted as open.
        EXPECT_EQ(shim.Open(), 0);
    }
    {
        // After a write that failed, its own result stands.
        FaultShim shim(db.ctx());
        shim.Fail(FaultShim::kFree, 1, ZEL_SQL_ERROR);
        EXPECT_EQ(db.Unit([&](KovServer* s) {
            // Row 1 is already stored, so the write returns kKovCSExists before the release fails.
            // Letting the later failure win would hide from the caller that the row was a
            // duplicate.
            return InsertRight(s, {1, 1, 1}, 5);
        }),
                  kKovCSExists);
        EXPECT_EQ(shim.Open(), 0);
    }
    // Neither change was kept.
    EXPECT_EQ(db.Count("ZELUSRGRPID"), 1u);
}

KovStorageSet NamedSet(KovSid sid) {
    KovStorageSet set{};
    set.sid = sid;
    std::snprintf(set.name, sizeof set.name, "SET%d", sid);
    return set;
}

// The storage-set query is tested for which rows it delivers, not for their order, so results are
// sorted before they are compared.
std::vector<int> Sorted(std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The sids a storage-set query delivers from Query on, to the end.
std::vector<int> Sids(KovServer* s) {
    std::vector<int> sids;
    KovStorageSet set{};
    // The query call already delivers the first row, so the loop stores the record before it asks
    // for the next one. Starting with the continuation would lose that row.
    int rc = KovDB_StorageSetQuery(s, &set);
    while (rc == 0) {
        sids.push_back(set.sid);
        rc = KovDB_StorageSetQueryNext(s, &set);
    }
    EXPECT_EQ(rc, kKovCSNotFound);
    return sids;
}

TEST(RowAccess, QueriesDeliverEveryRowOnceAndLeaveNothingOpen) {
    cattest::Catalog db("rowquery");
    FaultShim shim(db.ctx());
    // Nothing there: 11 at once, and no statement left behind.
    KovStorageSet set{};
    EXPECT_EQ(db.Unit([&](KovServer* s) {
        int rc = KovDB_StorageSetQuery(s, &set);
        // Both checks stand inside the unit, because the end of the unit could close a forgotten
        // cursor and hide the mistake.
        EXPECT_EQ(shim.Open(), 0);
        EXPECT_FALSE(KovCAT_Cursor(s, kKovCatCursorStorageSet)->stmt.is_open());
        return rc;
    }),
              kKovCSNotFound);

    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = 0;
        for (KovSid sid : {5001, 5002, 5003}) {
            KovStorageSet add = NamedSet(sid);
            // Once an add has failed the remaining ones are skipped, so the unit returns the first
            // error and rolls back.
            if (rc == 0) rc = KovDB_StorageSetAdd(s, &add);
        }
        return rc;
    }),
              0);
    db.Unit([&](KovServer* s) {
        EXPECT_EQ(Sorted(Sids(s)), (std::vector<int>{5001, 5002, 5003}));
        EXPECT_EQ(shim.Open(), 0);
        // A query after the end opens a new result set.
        EXPECT_EQ(Sids(s).size(), 3u);
        // So does a query after one that stopped early.
        EXPECT_EQ(KovDB_StorageSetQuery(s, &set), 0);
        // The query just before has taken one row of three and is still open. Getting three here
        // shows that a new query starts over instead of going on with the two rows left.
        EXPECT_EQ(Sids(s).size(), 3u);
        return 0;
    });
    // A continuation with nothing open ends at once.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_StorageSetQueryNext(s, &set); }),
              kKovCSNotFound);
}

// A folded family of the test's own: the permission rows of each group as
// one object, counting its rows and holding the applying one.
struct Folded {
    std::int32_t agid, id;
    int rows;
};
// The order has to match the SELECT list of the test below: the merge step reads id by its
// position 1, and the fold compares agid by its position 0.
constexpr KovDBColumn kFoldedColumns[] = {
    {"agid", kKovDBInt, 0, offsetof(Folded, agid)},
    {"id", kKovDBInt, 0, offsetof(Folded, id)},
};
// The first row of a group fills the object and sets its count to 1, which also clears what the
// previous object left in the same record.
int StartFolded(const KovDBRow& row, void* record, std::uint32_t) {
    auto* f = static_cast<Folded*>(record);
    row.CopyTo(f);
    f->rows = 1;
    return 0;
}
// Each further row of the group raises the count, but its values replace the held ones just when
// its id takes precedence. For ids 0, 3, 5 the object starts with 0, changes to 3, keeps 3 when 5
// arrives, and ends with a count of 3.
int MergeFolded(const KovDBRow& row, void* record, std::uint32_t) {
    auto* f = static_cast<Folded*>(record);
    ++f->rows;
    if (KovCAT_Applies(f->id, row.Int(1))) row.CopyTo(f, 1);
    return 0;
}
constexpr KovCatFold kFoldByGroup{0, MergeFolded};

TEST(RowAccess, AFoldedReadDeliversTheLastObjectCompleteThenEnds) {
    cattest::Catalog db("rowfold");
    // The ids of group 1 are stored out of order, so the result depends on the sorting of the
    // query and not on the order of insertion.
    ASSERT_EQ(db.Sql("INSERT INTO ROOT.ZELAGPERMS (id, agid) VALUES (0, 1), (5, 1), (3, 1), "
                     "(0, 2), (9, 2), (12, 2)"),
              0);
    // The cursor lives outside the unit so that its state can still be examined once the reading
    // has ended.
    KovDBQueryCursor cursor;
    std::vector<Folded> got;
    const int end = db.Unit([&](KovServer* s) {
        Folded f{};
        KovCatQuery q{"zeltest", "Folded", 0};
        q.cursor = &cursor;
        q.fold = &kFoldByGroup;
        q.deliver = StartFolded;
        q.record = &f;
        q.columns = kFoldedColumns;
        q.record_size = sizeof(Folded);
        // With open set the call starts the query; it is cleared afterwards so that the calls in
        // the loop continue the same result set instead of starting it again.
        q.open = 1;
        // Sorting by agid first is essential: folding joins neighbouring rows, and a group whose
        // rows were scattered would come out as several objects.
        q.sql = "SELECT agid, id FROM ROOT.ZELAGPERMS ORDER BY agid, id";
        int rc = KovCAT_Query(s, &q);
        q.open = 0;
        while (rc == 0) {
            // The record is copied before the next call, because every delivery writes into the
            // same f.
            got.push_back(f);
            rc = KovCAT_Query(s, &q);
        }
        return rc;
    });
    EXPECT_EQ(end, 11);
    // Reaching the end must give back both the statement and the row buffer, without waiting for
    // the unit of work to finish.
    EXPECT_FALSE(cursor.stmt.is_open());
    EXPECT_FALSE(cursor.row.made());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].agid, 1);
    EXPECT_EQ(got[0].id, 3);
    EXPECT_EQ(got[0].rows, 3);
    // The object whose rows end the result set, complete.
    EXPECT_EQ(got[1].agid, 2);
    // Group 2 is read as 0, 9, 12: 9 replaces the public 0, and 12 does not replace 9.
    EXPECT_EQ(got[1].id, 9);
    EXPECT_EQ(got[1].rows, 3);
}

TEST(RowAccess, TheApplyingRowIsTheSmallestNonPublicId) {
    struct Case {
        std::vector<std::int32_t> ids;  // in the order they are read
        std::int32_t applies;
    } cases[] = {
        {{0}, 0}, {{0, 12, 30, 7}, 7}, {{12, 0, 7}, 7}, {{30, 12}, 12}, {{7, 0}, 7},
    };
    for (const Case& c : cases) {
        // This repeats by hand what a fold does, holding the first id and offering each later one.
        // For 0, 12, 30, 7 the held id goes from 0 to 12, stays at 12 for 30, and ends at 7, so
        // the outcome does not depend on sorted input.
        std::int32_t held = c.ids[0];
        for (std::size_t i = 1; i < c.ids.size(); ++i)
            if (KovCAT_Applies(held, c.ids[i])) held = c.ids[i];
        EXPECT_EQ(held, c.applies);
    }
}

// Accepted conditions are reduced to an operator and markers, with the quoted names kept apart as
// values to bind; no text of the caller's goes into the statement. A single quote inside a name is
// tolerated after "=", as in 'it's', but not in an IN list, where it would be unclear which name
// ends there.
TEST(NameConditions, OnlyListedOperatorsAndQuotedNames) {
    struct Case {
        const char* text;
        int rc;
        const char* sql;
        std::vector<std::string> values;
    } cases[] = {
        {"= 'INV'", 0, "= ?", {"INV"}},
        {"== 'INV'", 0, "= ?", {"INV"}},
        {"=='INV'", 0, "= ?", {"INV"}},
        {"  =  'INV'  ", 0, "= ?", {"INV"}},
        {"'x'", 0, "= ?", {"x"}},
        {"LIKE 'IN%'", 0, "LIKE ?", {"IN%"}},
        {"like 'IN%'", 0, "LIKE ?", {"IN%"}},
        {"IN ('a', 'b''c')", 0, "IN (?, ?)", {"a", "b'c"}},
        {"in('a')", 0, "IN (?)", {"a"}},
        {"= 'it''s'", 0, "= ?", {"it's"}},
        {"= 'it's'", 0, "= ?", {"it's"}},
        {"= ''", 0, "= ?", {""}},
        // What would carry text of its own into the statement.
        {"IS NOT NULL OR 1=1", 8, "", {}},
        {"IS NOT NULL OR ZELAG.agid > 0 AND ZELAG.name = 'x'", 8, "", {}},
        {"'x' OR 1=1", 8, "", {}},
        {"<> 'x'", 8, "", {}},
        {"= 'x' --", 8, "", {}},
        {"IN ('a') OR 1=1", 8, "", {}},
        {"IN ('a' 'b')", 8, "", {}},
        {"IN ('a', b)", 8, "", {}},
        {"IN ('it's')", 8, "", {}},
        {"IN (('a'))", 8, "", {}},
        {"= 'x", 8, "", {}},
        {"", 8, "", {}},
        {"=", 8, "", {}},
    };
    for (const Case& c : cases) {
        KovCatNameCond cond;
        ASSERT_EQ(KovCAT_ParseNameCond(c.text, &cond), c.rc) << c.text;
        if (c.rc != 0) continue;
        // The SQL text and the values are compared separately, since the number and order of
        // markers must agree with the values bound to them.
        EXPECT_EQ(KovCAT_NameCondSql(cond), c.sql) << c.text;
        EXPECT_EQ(cond.values, c.values) << c.text;
    }
    KovCatNameCond cond;
    EXPECT_EQ(KovCAT_ParseNameCond(nullptr, &cond), kKovCSNotPossible);
    // A name longer than its column is no name of it.
    EXPECT_EQ(KovCAT_ParseNameCond(("= '" + std::string(60, 'n') + "'").c_str(), &cond), 0);
    EXPECT_EQ(KovCAT_ParseNameCond(("= '" + std::string(61, 'n') + "'").c_str(), &cond),
              kKovCSNotPossible);
}

TEST(BatchedDeletes, BatchSizesOfBothRules) {
    // This plays through a whole delete by asking the rule for the next batch and taking it off
    // the remainder. A rule must return at least 1 and at most what is left: 0 would loop forever,
    // and more would wrap the unsigned remainder.
    auto batches = [](std::size_t count, std::size_t (*rule)(std::size_t, int), int kind) {
        std::vector<std::size_t> sizes;
        for (std::size_t left = count; left > 0;) {
            sizes.push_back(rule(left, kind));
            left -= sizes.back();
        }
        return sizes;
    };
    using V = std::vector<std::size_t>;
    // Here each batch takes the highest decimal place of what is left, so 1234 splits into 1000,
    // 200, 30 and 4.
    EXPECT_EQ(batches(1234, KovCAT_BatchBlocks, kKovDBOrvex), (V{1000, 200, 30, 4}));
    EXPECT_EQ(batches(109, KovCAT_BatchBlocks, kKovDBOrvex), (V{100, 9}));
    EXPECT_EQ(batches(100, KovCAT_BatchBlocks, kKovDBOrvex), (V{100}));
    EXPECT_EQ(batches(1, KovCAT_BatchBlocks, kKovDBOrvex), (V{1}));
    // For this database kind the batch is the largest multiple of ten, up to 10000, and the last
    // few make a batch of their own: 1230, then 4.
    EXPECT_EQ(batches(1234, KovCAT_BatchBlocks, kKovDBOracle), (V{1230, 4}));
    EXPECT_EQ(batches(25000, KovCAT_BatchBlocks, kKovDBOracle), (V{10000, 10000, 5000}));
    // The other rule has a ceiling of 500: two batches of 500 leave 234, which is then split by
    // decimal places into 200, 30 and 4.
    EXPECT_EQ(batches(1234, KovCAT_BatchRuns, kKovDBOrvex), (V{500, 500, 200, 30, 4}));
    EXPECT_EQ(batches(347, KovCAT_BatchRuns, kKovDBOrvex), (V{300, 40, 7}));
    EXPECT_EQ(batches(109, KovCAT_BatchRuns, kKovDBOrvex), (V{100, 9}));
    // Here batches stay at ten: 123 of them cover 1230, and the remaining 4 form the last batch.
    V oracle(123, 10);
    oracle.push_back(4);
    EXPECT_EQ(batches(1234, KovCAT_BatchRuns, kKovDBOracle), oracle);
}

TEST(BatchedDeletes, AnyBatchThatDeletesMakesTheResult) {
    cattest::Catalog db("rowbatch");
    // Group 1 holds ids 101 to 109; the list names 1 to 109.
    for (int id = 101; id <= 109; ++id)
        ASSERT_EQ(
            db.Sql("INSERT INTO ROOT.ZELAGPERMS (id, agid) VALUES (" + std::to_string(id) + ", 1)"),
            0);
    // Id 5 is also in the list to be deleted but belongs to group 2. It has to survive, which
    // shows that the fixed condition on agid applies to every batch.
    ASSERT_EQ(db.Sql("INSERT INTO ROOT.ZELAGPERMS (id, agid) VALUES (5, 2)"), 0);
    std::vector<std::int32_t> ids;
    for (int id = 1; id <= 109; ++id) ids.push_back(id);
    // The parameters hold the addresses of agid and of the elements of ids, so both must stay
    // alive and unmoved until the delete has run.
    std::int32_t agid = 1;
    auto run = [&](KovServer* s) {
        KovCatBatch batch{"zeltest", "Batch"};
        batch.head = "DELETE FROM ROOT.ZELAGPERMS WHERE agid = ?";
        batch.fixed = {KovDBParam::Int(&agid)};
        batch.count = ids.size();
        batch.size = KovCAT_BatchBlocks;
        // The clause must contain exactly n markers, because that many ids are bound for the
        // batch.
        batch.clause = [](std::size_t n) {
            if (n == 1) return std::string(" AND id = ?");
            std::string in = " AND id IN (?";
            for (std::size_t i = 1; i < n; ++i) in += ", ?";
            return in + ")";
        };
        // The index runs through the whole list and not just the batch. If it restarted, the
        // second batch would bind 1 to 9 instead of 101 to 109 and delete nothing.
        batch.bind = [&](KovDBStmt* st, std::size_t i) {
            return st->BindParam(KovDBParam::Int(&ids[i]));
        };
        return KovCAT_BatchDelete(s, batch);
    };
    FaultShim shim(db.ctx());
    // The first batch (1 to 100) finds nothing, the second deletes.
    EXPECT_EQ(db.Unit(run), 0);
    // The 109 ids make a batch of 100 and one of 9, executed on a single statement handle that is
    // reused.
    EXPECT_EQ(shim.Calls(FaultShim::kExecDirect), 2);
    EXPECT_EQ(shim.Calls(FaultShim::kAlloc), 1);
    EXPECT_EQ(db.Count("ZELAGPERMS"), 1u);
    // Nothing left to find.
    EXPECT_EQ(db.Unit(run), kKovCSNotFound);
    EXPECT_EQ(shim.Open(), 0);
    // A failing batch ends the delete with its classified result.
    shim.Fail(FaultShim::kExecDirect, 1, ZEL_SQL_ERROR);
    EXPECT_EQ(db.Unit(run), kKovCSFailed);
    EXPECT_EQ(shim.Open(), 0);
}

TEST(RowAccess, KeylessDeletesRefuseBeforeTheDriver) {
    cattest::Catalog db("rowkeys");
    FaultShim shim(db.ctx());
    const std::int32_t zero = 0;
    const std::int16_t none = 0;
    // Keys of both integer widths are zero here, so the check for an empty key has to read each
    // value in its own width.
    const KovCatKey keys[] = {{"agid", &zero}, {"nid", &none, kKovDBShort}};
    EXPECT_EQ(db.Unit([&](KovServer* s) {
        return KovCAT_DeleteByKeys(s, "zeltest", "Keyless", kKovTblNode, keys, {});
    }),
              kKovCSFailed);
    EXPECT_EQ(shim.Calls(FaultShim::kAlloc), 0);
}

TEST(Trace, AStatementOf255CharactersIsShownWholeAndOneOf256IsNot) {
    cattest::Catalog db("tracelen");
    const std::string path = db.dir + "/trace.log";
    ASSERT_EQ(KovTRACE_Init(path.c_str(), "FFFFFFFFFF", kKovTraceText, "cattest", 0, 0, 0), 0);
    auto failing = [&](std::size_t length) {
        std::string sql = "DELETE FROM ROOT.ZELSET WHERE sid = 1";
        // Trailing blanks bring the statement to the wanted length without changing what it means.
        sql.resize(length, ' ');
        FaultShim shim(db.ctx());
        // The execution is made to fail because the statement text is looked for in the trace of
        // the error.
        shim.Fail(FaultShim::kExecDirect, 1, ZEL_SQL_ERROR);
        db.Unit([&](KovServer* s) {
            return KovCAT_Write(s, {"zeltest", "Long", sql, {}, 1, 6, kKovCatNoDataCheck, 0});
        });
        return sql;
    };
    const std::string whole = failing(255);
    failing(256);
    KovTRACE_Term();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string trace = text.str();
    // The closing quote and bracket belong to the search text: they prove that the statement ends
    // there complete, where a search for its beginning would also match a shortened one.
    EXPECT_NE(trace.find("sql='" + whole + "')"), std::string::npos);
    EXPECT_NE(trace.find("sql='SQL statement too long for output.See database snapshot or CLI "
                         "trace')"),
              std::string::npos);
}

}  // namespace
}  // namespace zelcatrow_test
