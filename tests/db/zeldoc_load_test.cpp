// Index rows in bulk on the embedded database: loads committed in batches,
// a failure part-way keeping exactly the committed batches, unloads by load
// name in chunks per node pair, expiry by date (in one statement, or in
// batches or walked when it commits part-way), and an unload running while
// another connection loads into the same table.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/db/faultshim.h"
#include "tests/db/zeldoc_testutil.h"
#include "wire/zelcs_results.h"

namespace zeldoc_load_test {

namespace {

using doctest::Doc;
using doctest::Load;

class Bulk : public doctest::Fixture {
  protected:
    void ResetWatch() { watch_ = doctest::Watch{}; }
    // The number of load names in each unload SELECT that ran.
    std::vector<int> UnloadChunks() {
        std::vector<int> out;
        for (const std::string& t : watch_.direct) {
            if (t.rfind("SELECT 1 FROM ROOT.AAA1 WHERE pri_nid", 0) != 0) continue;
            int likes = 0;
            for (std::size_t at = t.find(" LIKE "); at != t.npos; at = t.find(" LIKE ", at + 1))
                ++likes;
            out.push_back(likes);
        }
        return out;
    }
    KovLoad LoadOf(const std::string& name, std::int16_t pri = 1, KovDateType first = 0,
                   KovDateType last = 0) {
        KovLoad l{};
        l.agid = group_.g.agid;
        l.pri_nid = pri;
        std::strncpy(l.name, name.c_str(), 11);
        l.first_date = first;
        l.last_date = last;
        return l;
    }
};

TEST(DocChunk, HundredsTensAndSingles) {
    struct Case {
        int remaining, limit, chunk;
    } cases[] = {{1234, 500, 500}, {234, 500, 200}, {34, 500, 30}, {4, 500, 4},    {1, 500, 1},
                 {257, 500, 200},  {57, 500, 50},   {7, 500, 7},   {1234, 10, 10}, {4, 10, 4},
                 {100, 500, 100},  {99, 500, 90},   {10, 10, 10}};
    for (const Case& c : cases)
        EXPECT_EQ(KovDBP_DocChunk(c.remaining, c.limit), c.chunk) << c.remaining << "/" << c.limit;
    EXPECT_EQ(KovDBP_DocLoadPattern("1FAA"), "1FAA%");
    EXPECT_EQ(KovDBP_DocLoadPattern("A_%!"), "A!_!%!!%");
}

TEST_F(Bulk, LoadCommitsAtBatchBoundariesAndKeepsThemOnFailure) {
    ASSERT_EQ(ctx()->load_commit, 5000);  // the default setting
    Load load(group_, "L1", 12000);
    ResetWatch();
    std::int32_t committed = -1;
    ASSERT_EQ(LoadRows(load, &committed), 0);
    EXPECT_EQ(committed, 12000);
    EXPECT_EQ(watch_.commits, (std::vector<int>{5000, 10000, 12000}));
    EXPECT_EQ(Rows(), 12000);
    ASSERT_EQ(Exec("DELETE FROM ROOT.AAA1"), 0);

    // Row 7,000 breaks a unique key: the first batch stays, the rest goes.
    ASSERT_EQ(Exec("CREATE UNIQUE INDEX ROOT.AAA1_U ON ROOT.AAA1 (doc_name, doc_off)"), 0);
    ASSERT_EQ(KovDB_Commit(server(), 0, "t", __LINE__), 0);
    load.docs[6999].handle.doc_off = load.docs[6998].handle.doc_off;
    ResetWatch();
    EXPECT_EQ(LoadRows(load, &committed), kKovCSExists);
    EXPECT_EQ(committed, 5000);
    EXPECT_EQ(watch_.commits, std::vector<int>{5000});
    EXPECT_EQ(Rows(), 5000);

    // No intermediate commits; no rows at all.
    ASSERT_EQ(Exec("DELETE FROM ROOT.AAA1"), 0);
    ctx()->load_commit = 0;
    Load small(group_, "L2", 300);
    ResetWatch();
    ASSERT_EQ(LoadRows(small, &committed), 0);
    EXPECT_EQ(watch_.commits, std::vector<int>{300});
    ResetWatch();
    EXPECT_EQ(KovDB_DocLoad(server(), &group_.g, &seg_, small.list(), nullptr, 0, 0, &committed),
              0);
    EXPECT_EQ(committed, 0);
    EXPECT_EQ(watch_.commits, std::vector<int>{0});
    EXPECT_EQ(Rows(), 300);
}

// Without intermediate commits (ZEL_DB_DOC_LOAD_COMMIT_CNT=0) a load's rows
// reach searches only when the whole load has committed: a search on
// another connection at any point of a load larger than a batch of the
// default finds none of its rows, and a load that fails part-way leaves
// none behind.
TEST_F(Bulk, WithoutIntermediateCommitsALoadIsSeenOnlyOnceItCommitsWhole) {
    dbtest::Record other("", db_.path.c_str());
    ASSERT_EQ(KovDB_Startup(other.server), 0);
    ctx()->load_commit = 0;
    KovSegList segs{1, 1, &seg_};
    // The rows of the table a count search on the other connection finds.
    const auto seen = [&] {
        if (KovDB_Init(other.server) != 0) return -1;
        std::int32_t n = 0, total = 0;
        int rc = KovDB_DocQuery(other.server, &group_.g, &segs, nullptr, nullptr, 0, nullptr, &n);
        while (rc == 0) {
            total += n;
            rc = KovDB_DocQueryNext(other.server, &group_.g, nullptr, &n);
        }
        KovDB_Term(other.server, 0);
        return rc == kKovCSNotFound ? total : -1;
    };
    std::vector<int> during;
    watch_.before_execute = [&](int done) {
        if (done % 2500 == 1) during.push_back(seen());
    };

    Load load(group_, "V1", 12000);
    std::int32_t committed = -1;
    ASSERT_EQ(LoadRows(load, &committed), 0);
    EXPECT_EQ(committed, 12000);
    EXPECT_EQ(watch_.commits, std::vector<int>{12000});
    EXPECT_EQ(during, std::vector<int>(5, 0));
    EXPECT_EQ(seen(), 12000);

    // Row 11,000 breaks a unique key: nothing of the load stays.
    ASSERT_EQ(Exec("DELETE FROM ROOT.AAA1"), 0);
    ASSERT_EQ(Exec("CREATE UNIQUE INDEX ROOT.AAA1_U ON ROOT.AAA1 (doc_name, doc_off)"), 0);
    ASSERT_EQ(KovDB_Commit(server(), 0, "t", __LINE__), 0);
    load.docs[10999].handle.doc_off = load.docs[10998].handle.doc_off;
    ResetWatch();
    during.clear();
    watch_.before_execute = [&](int done) {
        if (done % 2500 == 1) during.push_back(seen());
    };
    EXPECT_EQ(LoadRows(load, &committed), kKovCSExists);
    EXPECT_EQ(committed, 0);
    EXPECT_EQ(during, std::vector<int>(5, 0));
    EXPECT_EQ(seen(), 0);
    EXPECT_EQ(Rows(), 0);
}

TEST_F(Bulk, LoadRangesValuesAndBadInput) {
    Load load(group_, "L3", 10);
    load.docs[3].SetText(1, "ABCDEFGHIJKLMNOP");  // longer than the field's 10
    load.docs[3].SetText(6, "WXYZ");              // fixed 3
    load.docs[4].ClearText(7);
    std::int32_t committed = 0;
    // From a chain: the first rows skipped.
    ASSERT_EQ(KovDB_DocLoad(server(), &group_.g, &seg_, load.list(), nullptr, 3, 4, &committed), 0);
    EXPECT_EQ(committed, 4);
    EXPECT_EQ(Number("SELECT MIN(pages) FROM ROOT.AAA1"), 3);
    EXPECT_EQ(Number("SELECT MAX(pages) FROM ROOT.AAA1"), 6);
    EXPECT_EQ(Text("SELECT acct FROM ROOT.AAA1 WHERE pages = 3"), "ABCDEFGHIJ");
    EXPECT_EQ(Text("SELECT code FROM ROOT.AAA1 WHERE pages = 3"), "WXY");
    EXPECT_EQ(Text("SELECT extra FROM ROOT.AAA1 WHERE pages = 4"), "");
    EXPECT_EQ(Number("SELECT amount * 2 FROM ROOT.AAA1 WHERE pages = 6"), 18);
    EXPECT_EQ(Number("SELECT rdate FROM ROOT.AAA1 WHERE pages = 5"), 1005);
    EXPECT_EQ(Text("SELECT hex(comp_type) FROM ROOT.AAA1 WHERE pages = 5"), "4F");
    EXPECT_EQ(Text("SELECT hex(annot) FROM ROOT.AAA1 WHERE pages = 5"), "00");
    EXPECT_EQ(Text("SELECT doc_name FROM ROOT.AAA1 WHERE pages = 5"), "L3A");

    // From an array in blocks of 4.
    std::vector<KovDoc> blocks[3];
    for (int i = 0; i < 10; ++i) blocks[i / 4].push_back(load.docs[i].doc);
    KovDoc* heads[3] = {blocks[0].data(), blocks[1].data(), blocks[2].data()};
    KovDocArray array{10, 4, heads};
    ASSERT_EQ(Exec("DELETE FROM ROOT.AAA1"), 0);
    ASSERT_EQ(KovDB_DocLoad(server(), &group_.g, &seg_, nullptr, &array, 5, 5, &committed), 0);
    EXPECT_EQ(Number("SELECT SUM(pages) FROM ROOT.AAA1"), 5 + 6 + 7 + 8 + 9);

    // Ranges past the end, a missing handle, a bad table name: refused,
    // nothing written.
    ASSERT_EQ(Exec("DELETE FROM ROOT.AAA1"), 0);
    EXPECT_EQ(KovDB_DocLoad(server(), &group_.g, &seg_, nullptr, &array, 8, 3, &committed),
              kKovCSNotPossible);
    EXPECT_EQ(KovDB_DocLoad(server(), &group_.g, &seg_, load.list(), nullptr, 8, 3, &committed),
              kKovCSNotPossible);
    load.nodes[5].doc.handle = nullptr;
    EXPECT_EQ(KovDB_DocLoad(server(), &group_.g, &seg_, load.list(), nullptr, 0, 10, &committed),
              kKovCSNotPossible);
    KovSegment evil = seg_;
    std::strcpy(evil.table_name, "AAA1 --");
    EXPECT_EQ(KovDB_DocLoad(server(), &group_.g, &evil, load.list(), nullptr, 0, 2, &committed),
              kKovCSNotPossible);
    EXPECT_EQ(Rows(), 0);
}

TEST_F(Bulk, ShareModeLocksTheTableForEveryBatch) {
    ctx()->table_share = strdup("SHARE");
    ctx()->load_commit = 5;
    ctx()->unload_commit = 5;
    Load load(group_, "S1", 12);
    ResetWatch();
    ASSERT_EQ(LoadRows(load), 0);
    // Twelve inserts and a lock before rows 1, 6 and 11.
    EXPECT_EQ(watch_.executes, 15);
    EXPECT_EQ(watch_.commits, (std::vector<int>{6, 12, 15}));
    ResetWatch();
    KovLoad l = LoadOf("S1");
    std::int32_t deleted = 0;
    ASSERT_EQ(KovDB_DocUnLoad(server(), &seg_, 1, &l, &deleted), 0);
    EXPECT_EQ(deleted, 12);
    EXPECT_EQ(watch_.executes, 15);
    EXPECT_EQ(watch_.commits, (std::vector<int>{6, 12, 15}));
    std::free(ctx()->table_share);
    ctx()->table_share = nullptr;
}

class Legacy : public doctest::Fixture {
  protected:
    Legacy() : Fixture(4999) {}
};

TEST_F(Legacy, OldGroupsWriteTheirTwoExtraColumnsAsNull) {
    Load load(group_, "L4", 3);
    ASSERT_EQ(LoadRows(load), 0);
    EXPECT_EQ(Rows("doc_type IS NULL AND res_comp_type IS NULL AND comp_type = 'O'"), 3);
    // Seven stored fields and twelve fixed columns.
    EXPECT_EQ(Number("SELECT COUNT(*) FROM pragma_table_info('AAA1')"), 19);
}

TEST_F(Bulk, UnloadCommitsInBatchesAndLeavesOtherLoads) {
    Load mine(group_, "U1", 12000);
    Load other(group_, "U2", 500, 20000);
    ASSERT_EQ(LoadRows(mine), 0);
    ASSERT_EQ(LoadRows(other), 0);
    ResetWatch();
    KovLoad l = LoadOf("U1");
    std::int32_t deleted = -1;
    ASSERT_EQ(KovDB_DocUnLoad(server(), &seg_, 1, &l, &deleted), 0);
    EXPECT_EQ(deleted, 12000);
    EXPECT_EQ(watch_.commits, (std::vector<int>{5000, 10000, 12000}));
    EXPECT_EQ(Rows("doc_name LIKE 'U1%'"), 0);
    EXPECT_EQ(Rows("doc_name LIKE 'U2%'"), 500);
    ASSERT_FALSE(watch_.direct.empty());
    EXPECT_EQ(watch_.direct[0],
              "SELECT 1 FROM ROOT.AAA1 WHERE pri_nid = ? AND sec_nid = ? AND (doc_name LIKE ? "
              "ESCAPE '!') FOR UPDATE");

    // Nothing left to match.
    EXPECT_EQ(KovDB_DocUnLoad(server(), &seg_, 1, &l, &deleted), 0);
    EXPECT_EQ(deleted, 0);
}

TEST_F(Bulk, UnloadChunksNamesPerNodePair) {
    struct Case {
        KovDBKind kind;
        std::vector<int> chunks;
    } cases[] = {{kKovDBOrvex, {200, 50, 7}}, {kKovDBOracle, {}}};
    cases[1].chunks.assign(25, 10);
    cases[1].chunks.push_back(7);
    for (const Case& c : cases) {
        std::vector<KovLoad> loads;
        for (int i = 0; i < 257; ++i) {
            std::string name = "C" + std::to_string(i) + "X";
            ASSERT_EQ(LoadRows(Load(group_, name, 1, i)), 0);
            loads.push_back(LoadOf(name));
        }
        ctx()->kind = c.kind;
        ResetWatch();
        std::int32_t deleted = 0;
        EXPECT_EQ(KovDB_DocUnLoad(server(), &seg_, 257, loads.data(), &deleted), 0);
        ctx()->kind = kKovDBOrvex;
        EXPECT_EQ(deleted, 257);
        EXPECT_EQ(UnloadChunks(), c.chunks);
        EXPECT_EQ(Rows(), 0);
    }
}

TEST_F(Bulk, AFailingNodePairDoesNotStopTheOthers) {
    Load first(group_, "P1", 20);
    Load second(group_, "P2", 30, 100);
    for (Doc& d : second.docs) d.handle.pri_nid = 2;
    for (std::size_t i = 0; i < second.docs.size(); ++i) second.nodes[i].doc = second.docs[i].doc;
    ASSERT_EQ(LoadRows(first), 0);
    ASSERT_EQ(LoadRows(second), 0);
    KovLoad loads[2] = {LoadOf("P1", 1), LoadOf("P2", 2)};
    ResetWatch();
    watch_.fail_direct_containing = "SELECT 1 FROM";
    watch_.fail_direct_containing_count = 1;
    std::int32_t deleted = 0;
    EXPECT_EQ(KovDB_DocUnLoad(server(), &seg_, 2, loads, &deleted), kKovCSFailed);
    EXPECT_EQ(UnloadChunks(), (std::vector<int>{1, 1}));
    EXPECT_EQ(deleted, 30);
    EXPECT_EQ(Rows("doc_name = 'P1A'"), 20);
    EXPECT_EQ(Rows("doc_name = 'P2A'"), 0);
}

TEST_F(Bulk, UnloadSkipsLoadsOutsideTheSegmentAndNamesAreNotPatterns) {
    for (const char* name : {"D1", "D2", "A_", "AB"}) ASSERT_EQ(LoadRows(Load(group_, name, 5)), 0);
    KovLoad loads[3] = {LoadOf("D1", 1, 6000, 7000),  // after the segment's stop date
                        LoadOf("D2"),                 // no dates: always searched
                        LoadOf("A_")};
    std::int32_t deleted = 0;
    ASSERT_EQ(KovDB_DocUnLoad(server(), &seg_, 3, loads, &deleted), 0);
    EXPECT_EQ(deleted, 10);
    EXPECT_EQ(Rows("doc_name = 'D1A'"), 5);
    EXPECT_EQ(Rows("doc_name = 'D2A'"), 0);
    EXPECT_EQ(Rows("doc_name = 'A_A'"), 0);
    EXPECT_EQ(Rows("doc_name = 'ABA'"), 5);  // "_" matched itself only
    EXPECT_EQ(KovDB_DocUnLoad(server(), &seg_, 0, loads, &deleted), 0);
    EXPECT_EQ(deleted, 0);
}

TEST_F(Bulk, ExpiryByDateAndSecondField) {
    Load load(group_, "E1", 200);  // rdate 1000 to 1099, twice each
    for (int i = 0; i < 200; i += 4) load.docs[i].SetText(6, "Y");
    for (std::size_t i = 0; i < load.docs.size(); ++i) load.nodes[i].doc = load.docs[i].doc;
    ASSERT_EQ(LoadRows(load), 0);
    std::int32_t deleted = -1;
    ASSERT_EQ(KovDB_DocExpire(server(), &seg_, "rdate", 999, nullptr, nullptr, 0, 0, &deleted), 0);
    EXPECT_EQ(deleted, 0);
    ASSERT_EQ(KovDB_DocExpire(server(), &seg_, "rdate", 1049, "code", "Y", 3, 0, &deleted), 0);
    EXPECT_EQ(deleted, 26);  // every fourth of the 100 rows up to 1049
    EXPECT_EQ(Rows("rdate <= 1049 AND code = 'Y'"), 0);
    ASSERT_EQ(KovDB_DocExpire(server(), &seg_, "rdate", 1049, nullptr, nullptr, 0, 0, &deleted), 0);
    EXPECT_EQ(deleted, 74);
    EXPECT_EQ(Rows(), 100);
    EXPECT_EQ(Rows("rdate <= 1049"), 0);
    EXPECT_EQ(
        KovDB_DocExpire(server(), &seg_, "rdate) OR (1=1", 2000, nullptr, nullptr, 0, 0, &deleted),
        kKovCSNotPossible);
    EXPECT_EQ(
        KovDB_DocExpire(server(), &seg_, "rdate", 2000, "code = code OR x", "Y", 3, 0, &deleted),
        kKovCSNotPossible);
    EXPECT_EQ(Rows(), 100);
}

// An expiry with no periodic commit deletes with one statement; one that
// commits every N rows deletes batches of at most N rows, or walks a cursor
// on an engine without a batch statement. Over the same rows every way gives
// the same count and leaves the same rows, with and without the second
// field, for commit intervals of 0, 1, 2, 5000 and exactly the number of
// rows to go (a last batch that finds nothing).
TEST_F(Bulk, ExpiryBatchesWalkAndOneStatementAgree) {
    struct Case {
        const char* field2;
        const char* value;
        std::int32_t expected;
    } cases[] = {{nullptr, nullptr, 100}, {"code", "Y", 26}};
    for (const Case& c : cases) {
        for (std::int32_t every : {0, 1, 2, 5000, c.expected}) {
            struct Outcome {
                std::int32_t deleted;
                long long rows, pages;
            } outcome[2] = {};
            for (int walk = 0; walk < 2; ++walk) {
                SCOPED_TRACE(std::string(c.field2 ? c.field2 : "date only") + ", every " +
                             std::to_string(every) + (walk ? ", walked" : ""));
                Exec("DELETE FROM ROOT.AAA1");
                ASSERT_EQ(KovDB_Commit(server(), 0, "t", __LINE__), 0);
                Load load(group_, "E2", 200);  // rdate 1000 to 1099, twice each
                for (int i = 0; i < 200; i += 4) load.docs[i].SetText(6, "Y");
                for (std::size_t i = 0; i < load.docs.size(); ++i)
                    load.nodes[i].doc = load.docs[i].doc;
                ASSERT_EQ(LoadRows(load), 0);
                ASSERT_EQ(KovDB_Commit(server(), 0, "t", __LINE__), 0);
                ctx()->unload_commit = every;
                // An engine with no batch statement walks.
                ctx()->kind = walk ? kKovDBOtherKind : kKovDBOrvex;
                ResetWatch();
                std::int32_t deleted = -1;
                const int rc = KovDB_DocExpire(server(), &seg_, "rdate", 1049, c.field2, c.value, 3,
                                               0, &deleted);
                ctx()->kind = kKovDBOrvex;
                ASSERT_EQ(rc, 0);
                outcome[walk] = {deleted, Rows(), Number("SELECT SUM(pages) FROM ROOT.AAA1")};
                EXPECT_EQ(deleted, c.expected);
                const std::string cond =
                    c.field2 ? "rdate <= 1049 AND code = 'Y'" : "rdate <= 1049";
                EXPECT_EQ(Rows(cond), 0);
                bool whole = false;
                for (const std::string& d : watch_.direct)
                    whole |= d.rfind("DELETE FROM ROOT.AAA1 WHERE rdate BETWEEN 0 AND ?", 0) == 0;
                EXPECT_EQ(whole, every == 0);
                if (every == 0) {
                    EXPECT_EQ(watch_.commits.size(), 1u);
                    continue;
                }
                // A commit after every full interval and after the rest.
                const std::size_t commits =
                    static_cast<std::size_t>((c.expected + every - 1) / every);
                EXPECT_EQ(watch_.commits.size(), commits);
                if (walk) {
                    EXPECT_EQ(watch_.executes, c.expected);  // one positioned delete a row
                } else {
                    // A look for the batch's end and a delete a batch; a last
                    // batch as full as the others is followed by one that
                    // finds nothing.
                    EXPECT_EQ(watch_.executes, 2 * (c.expected / every + 1));
                }
            }
            EXPECT_EQ(outcome[0].deleted, outcome[1].deleted);
            EXPECT_EQ(outcome[0].rows, outcome[1].rows);
            EXPECT_EQ(outcome[0].pages, outcome[1].pages);
            EXPECT_EQ(outcome[0].rows, 200 - c.expected);
        }
    }
}

// Batches lock the table first with a table-share mode, again after every
// commit; a failing batch goes back to the last commit and the count says
// what is gone; nothing to expire commits nothing; a driver module without
// the row count walks.
TEST_F(Bulk, ExpiryBatchesLockFirstStopOnFailureAndKeepWhatWasCommitted) {
    Load load(group_, "E4", 100);  // rdate 1000 to 1099
    ASSERT_EQ(LoadRows(load), 0);
    ASSERT_EQ(KovDB_Commit(server(), 0, "t", __LINE__), 0);
    ctx()->unload_commit = 4;

    ResetWatch();
    std::int32_t deleted = -1;
    ASSERT_EQ(KovDB_DocExpire(server(), &seg_, "rdate", 999, nullptr, nullptr, 0, 0, &deleted), 0);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(watch_.executes, 2);
    EXPECT_TRUE(watch_.commits.empty());
    EXPECT_TRUE(watch_.rollbacks.empty());

    // Ten rows in batches of four: 4, 4, 2, each after the lock.
    ctx()->table_share = strdup("SHARE");
    ResetWatch();
    ASSERT_EQ(KovDB_DocExpire(server(), &seg_, "rdate", 1009, nullptr, nullptr, 0, 0, &deleted), 0);
    EXPECT_EQ(deleted, 10);
    EXPECT_EQ(watch_.executes, 9);
    EXPECT_EQ(watch_.commits, (std::vector<int>{3, 6, 9}));
    EXPECT_EQ(Rows(), 90);
    std::free(ctx()->table_share);
    ctx()->table_share = nullptr;

    // The third batch's delete fails: two batches stay deleted, the third
    // comes back.
    {
        dbtest::FaultShim shim(ctx());
        shim.Fail(dbtest::FaultShim::kExecute, 6, ZEL_SQL_ERROR);
        ResetWatch();
        EXPECT_NE(KovDB_DocExpire(server(), &seg_, "rdate", 1029, nullptr, nullptr, 0, 0, &deleted),
                  0);
        EXPECT_EQ(shim.Open(), 0);
    }
    EXPECT_EQ(deleted, 8);
    EXPECT_EQ(watch_.commits.size(), 2u);
    EXPECT_EQ(watch_.rollbacks.size(), 1u);
    EXPECT_EQ(Rows(), 82);
    EXPECT_EQ(Rows("rdate <= 1017"), 0);

    // A driver module that cannot count the rows of a delete: the walk.
    ZelOSLibHandle* kept = ctx()->library;
    ZelOSLibHandle older{nullptr};
    ctx()->library = &older;
    ResetWatch();
    const int rc =
        KovDB_DocExpire(server(), &seg_, "rdate", 1021, nullptr, nullptr, 0, 0, &deleted);
    ctx()->library = kept;
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(deleted, 4);
    EXPECT_EQ(watch_.executes, 4);  // one positioned delete a row
    EXPECT_EQ(watch_.commits.size(), 1u);
    EXPECT_EQ(Rows(), 78);
}

TEST_F(Bulk, ExpiryInOneStatementNothingToDoLockFirstAndFailure) {
    Load load(group_, "E3", 100);  // rdate 1000 to 1099
    ASSERT_EQ(LoadRows(load), 0);
    ASSERT_EQ(KovDB_Commit(server(), 0, "t", __LINE__), 0);
    ctx()->unload_commit = 0;

    // No row old enough: 0, a count of 0, no delete and no commit.
    ResetWatch();
    std::int32_t deleted = -1;
    ASSERT_EQ(KovDB_DocExpire(server(), &seg_, "rdate", 999, nullptr, nullptr, 0, 0, &deleted), 0);
    EXPECT_EQ(deleted, 0);
    EXPECT_TRUE(watch_.commits.empty());
    for (const std::string& d : watch_.direct) EXPECT_EQ(d.rfind("DELETE", 0), d.npos) << d;

    // A failing delete rolls back: nothing counted, nothing gone.
    ResetWatch();
    watch_.fail_direct_containing = "DELETE FROM ROOT.AAA1 WHERE rdate";
    watch_.fail_direct_containing_count = 1;
    EXPECT_NE(KovDB_DocExpire(server(), &seg_, "rdate", 1049, nullptr, nullptr, 0, 0, &deleted), 0);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(watch_.rollbacks.size(), 1u);
    EXPECT_EQ(Rows(), 100);

    // With a table-share mode the table is locked once, before the count.
    ctx()->table_share = strdup("SHARE");
    ResetWatch();
    ASSERT_EQ(KovDB_DocExpire(server(), &seg_, "rdate", 1009, nullptr, nullptr, 0, 0, &deleted), 0);
    EXPECT_EQ(deleted, 10);
    EXPECT_EQ(watch_.executes, 1);
    EXPECT_EQ(Rows(), 90);
    std::free(ctx()->table_share);
    ctx()->table_share = nullptr;
}

TEST_F(Bulk, UnloadWhileAnotherConnectionLoads) {
    Load mine(group_, "U3", 6000);
    ASSERT_EQ(LoadRows(mine), 0);
    ASSERT_EQ(KovDB_Commit(server(), 0, "t", __LINE__), 0);

    Load theirs(group_, "W1", 2000, 100000);
    std::atomic<int> writer_rc{-1};
    std::atomic<int> writer_rows{0};
    std::thread writer([&] {
        dbtest::Record other("", db_.path.c_str());
        if (KovDB_Startup(other.server) != 0 || KovDB_Init(other.server) != 0) return;
        other.ctx()->load_commit = 100;
        int rc = 0;
        for (int begin = 0; begin < 2000 && rc == 0; begin += 250) {
            std::int32_t committed = 0;
            rc = KovDB_DocLoad(other.server, &group_.g, &seg_, theirs.list(), nullptr, begin, 250,
                               &committed);
            writer_rows += committed;
        }
        writer_rc = rc;
        KovDB_Term(other.server, 0);
    });
    ctx()->unload_commit = 500;
    KovLoad l = LoadOf("U3");
    std::int32_t deleted = 0;
    int rc = KovDB_DocUnLoad(server(), &seg_, 1, &l, &deleted);
    writer.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(deleted, 6000);
    EXPECT_EQ(writer_rc.load(), 0);
    EXPECT_EQ(writer_rows.load(), 2000);
    EXPECT_EQ(Rows("doc_name = 'U3A'"), 0);
    EXPECT_EQ(Rows("doc_name = 'W1A'"), 2000);
}

}  // namespace
}  // namespace zeldoc_load_test
