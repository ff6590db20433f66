// Distributions, their recipient rows, the execution table with the query
// of due executions, and the resolution of recipients into users and
// printers, on databases made by the driver module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "catalog/zelid.h"
#include "db/zeldbdef.h"
#include "distribution/zelrddb.h"
#include "distribution/zelrdfree.h"
#include "platform/zeldate.h"
#include "tests/distribution/rdtest.h"

namespace zelrddb_distr_test {

namespace {

using rdtest::Distribution;

// The record is value-initialised first, so the schedule fields and the recipient array that are
// not set here start as zero and null. Tests that need recipients set the pointer and the count
// afterwards.
KovRDDist Dist(KovDistId id, KovBundId bundle, const char* name) {
    KovRDDist d{};
    d.dis_id = id;
    d.bun_id = bundle;
    std::strcpy(d.name, name);
    std::strcpy(d.description, "Monthly 'statements'");
    d.delivery = 'E';
    d.notify = 'Y';
    // The top bit is set on purpose: the column holds a signed 32-bit number, so 0x80000009
    // (2147483657) is stored as 2147483657 - 4294967296 = -2147483639 and has to come back as the
    // same unsigned value.
    d.notify_type = 0x80000009u;
    d.notify_id = 80002;
    std::strcpy(d.created_by, "creator");
    d.create_date = 1700000000;
    std::strcpy(d.updated_by, "updater");
    d.update_date = 1700000001;
    return d;
}

// The distributions a query delivers, to its end; each record's recipient
// array is taken over as a vector and freed.
struct Delivered {
    // Its recipients pointer is null once the record is in the vector, because the array has been
    // freed by then; read the member below instead.
    KovRDDist dist;
    std::vector<KovRDRecipient> recipients;
};
// Runs the whole query in one unit, because first and next calls share cursors kept on the server
// object. A dis_id of 0 selects every distribution. The expected end code 11 is turned into 0 for
// the outer check, so any other code that stops the loop fails the test.
std::vector<Delivered> Query(Distribution* db, KovDistId dis_id) {
    std::vector<Delivered> rows;
    EXPECT_EQ(db->Unit([&](KovServer* s) {
        KovRDDist row{};
        int rc = KovDB_DistributionQuery(s, dis_id, &row);
        for (; rc == 0; rc = KovDB_DistributionQueryNext(s, &row)) {
            Delivered d{row, {}};
            // Without recipients the count is 0 and the range is empty, so the vector stays empty
            // too.
            d.recipients.assign(row.recipients, row.recipients + row.num_recipients);
            // The query hands the array over with each record, so it has to be freed once per row,
            // after the copy above and before row is cleared.
            std::free(row.recipients);
            d.dist.recipients = nullptr;
            rows.push_back(d);
            // Clearing the record keeps values of one distribution from showing up in the next if
            // a column were left unwritten.
            row = {};
        }
        // Reaching the end must close both the distribution cursor and the one used for its
        // recipients. A further next call then reports the end again and does not reopen anything.
        EXPECT_FALSE(KovCAT_Cursor(s, kKovRDCursorDist)->stmt.is_open());
        EXPECT_FALSE(KovCAT_Cursor(s, kKovRDCursorRecipient)->stmt.is_open());
        EXPECT_EQ(KovDB_DistributionQueryNext(s, &row), 11);
        return rc == 11 ? 0 : rc;
    }),
              0);
    return rows;
}

// --- Distributions -------------------------------------------------------------------

TEST(RDDistributions, RowsRoundTripWithoutScheduleReadD) {
    Distribution db("rd_dist_rows");
    KovRDDist d = Dist(10, 20, "Statements");
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_DistributionAdd(s, &d); }), 0);
    // The id is the key, so adding the same record again gives 5, the code for a row that exists
    // already.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_DistributionAdd(s, &d); }), 5);
    // Texts and one-byte values are bound: a quote is stored as it is.
    EXPECT_EQ(db.Value("SELECT description FROM ROOT.ZELRDDISDT"), "Monthly 'statements'");
    // Read as text, the unsigned flag word shows its signed form; the query below has to turn it
    // back into 0x80000009.
    EXPECT_EQ(db.Value("SELECT notify_type FROM ROOT.ZELRDDISDT"), "-2147483639");

    auto rows = Query(&db, 10);
    ASSERT_EQ(rows.size(), 1u);
    const KovRDDist& r = rows[0].dist;
    EXPECT_EQ(r.dis_id, 10);
    EXPECT_EQ(r.bun_id, 20);
    EXPECT_STREQ(r.name, "Statements");
    EXPECT_STREQ(r.description, "Monthly 'statements'");
    EXPECT_EQ(r.delivery, 'E');
    EXPECT_EQ(r.notify, 'Y');
    EXPECT_EQ(r.notify_type, 0x80000009u);
    EXPECT_EQ(r.notify_id, 80002);
    EXPECT_STREQ(r.created_by, "creator");
    EXPECT_EQ(r.create_date, 1700000000);
    EXPECT_STREQ(r.updated_by, "updater");
    EXPECT_EQ(r.update_date, 1700000001);
    // No execution row and no recipients.
    EXPECT_EQ(r.sched_id, 0);
    // Without an execution row the state still gets a letter, 'D', and not a zero byte, so callers
    // can compare it without first checking the schedule id.
    EXPECT_EQ(r.sched_state, 'D');
    EXPECT_EQ(r.num_recipients, 0);
    EXPECT_TRUE(rows[0].recipients.empty());

    // The update rewrites every column but the id, the bundle included.
    d.bun_id = 21;
    std::strcpy(d.name, "Renamed");
    d.create_date = 5;
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_DistributionUpdate(s, &d); }), 0);
    // The id 0 reads all distributions; one row coming back also shows that the update did not
    // insert a second one.
    rows = Query(&db, 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].dist.bun_id, 21);
    EXPECT_STREQ(rows[0].dist.name, "Renamed");
    EXPECT_EQ(rows[0].dist.create_date, 5);
    KovRDDist missing = Dist(11, 20, "None");
    // An update that matches no row is reported as 11 and does not add the row.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_DistributionUpdate(s, &missing); }), 11);
}

TEST(RDDistributions, QueryCarriesRecipientsAndTheExecutionRow) {
    Distribution db("rd_dist_full");
    KovRDDist a = Dist(10, 20, "A");
    KovRDDist b = Dist(12, 20, "B");
    // The array belongs to the test, and the record only points to it while the rows are written.
    // This is unlike the arrays a query returns, which the caller must free.
    KovRDRecipient pairs[] = {{5, 'E'}, {80001, 'D'}};
    a.recipients = pairs;
    a.num_recipients = 2;
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = KovDB_DistributionAdd(s, &a);
        if (rc == 0) rc = KovDB_DistributionAdd(s, &b);
        // The recipients need their own call: KovDB_DistributionAdd writes only the distribution
        // row. If it wrote the pairs as well, the last insert here would be a duplicate and give
        // 5.
        if (rc == 0) rc = KovDB_DistrRecipientMapAdd(s, &a);
        if (rc == 0) rc = KovDB_RDExecuteTblAdd(s, 10, 30, 1234, KOVRD_REPEAT_DAILY, 'E');
        return rc;
    }),
              0);
    auto rows = Query(&db, 0);
    ASSERT_EQ(rows.size(), 2u);
    // No order is promised for the rows, so they are sorted by id before they are checked by
    // position.
    std::sort(rows.begin(), rows.end(),
              [](const Delivered& x, const Delivered& y) { return x.dist.dis_id < y.dist.dis_id; });
    EXPECT_EQ(rows[0].dist.sched_id, 30);
    EXPECT_EQ(rows[0].dist.sched_state, 'E');
    ASSERT_EQ(rows[0].recipients.size(), 2u);
    // A set makes the comparison independent of the order in which the recipient rows arrive, and
    // the size check before it rules out repeated pairs.
    std::set<std::pair<int, char>> got;
    for (const auto& p : rows[0].recipients) got.insert({p.rec_id, p.state});
    EXPECT_EQ(got, (std::set<std::pair<int, char>>{{5, 'E'}, {80001, 'D'}}));
    // Distribution 12 follows one that has both recipients and a schedule, so its zeros and its
    // 'D' also show that nothing is carried over from the record of distribution 10.
    EXPECT_EQ(rows[1].dist.sched_id, 0);
    EXPECT_EQ(rows[1].dist.sched_state, 'D');
    EXPECT_TRUE(rows[1].recipients.empty());
}

TEST(RDDistributions, DeleteLeavesRecipientsAndExecutionRow) {
    Distribution db("rd_dist_delete");
    KovRDDist d = Dist(10, 20, "A");
    KovRDRecipient pair{5, 'E'};
    d.recipients = &pair;
    d.num_recipients = 1;
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        int rc = KovDB_DistributionAdd(s, &d);
        if (rc == 0) rc = KovDB_DistrRecipientMapAdd(s, &d);
        if (rc == 0) rc = KovDB_RDExecuteTblAdd(s, 10, 30, 0, KOVRD_REPEAT_ONCE, 'E');
        return rc;
    }),
              0);
    // The first delete finds the row and gives 0, the second finds none and gives 11.
    EXPECT_EQ(db.Unit([](KovServer* s) { return KovDB_DistributionDelete(s, 10); }), 0);
    EXPECT_EQ(db.Unit([](KovServer* s) { return KovDB_DistributionDelete(s, 10); }), 11);
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM ROOT.ZELRDDISDT"), "0");
    // The recipient and execution rows outlive their distribution. Code that wants them gone has
    // to call KovDB_DistrRecipientMapDelete and KovDB_RDExecuteTblDelete itself.
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM ROOT.ZELRDDRM"), "1");
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM ROOT.ZELRDSET"), "1");
}

// --- Recipient rows ----------------------------------------------------------------------

TEST(RDRecipients, AddTriesEveryElementAndGivesTheLastResult) {
    Distribution db("rd_recip_add");
    ASSERT_EQ(db.Sql("INSERT INTO ROOT.ZELRDDRM VALUES (10, 6, 'E')"), 0);
    KovRDDist d = Dist(10, 20, "A");
    // The middle one exists: the rest are still inserted.
    KovRDRecipient pairs[] = {{5, 'E'}, {6, 'E'}, {7, 'D'}};
    d.recipients = pairs;
    d.num_recipients = 3;
    // The result is that of the last element alone: 5 goes in, 6 fails as a duplicate, 7 goes in,
    // so the call gives 0. A 0 therefore does not prove that each pair was inserted.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDB_DistrRecipientMapAdd(s, &d); }), 0);
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM ROOT.ZELRDDRM WHERE dis_id = 10"), "3");
    // Only 7 was given state 'D'; the row of 6 that was there before keeps its own state.
    EXPECT_EQ(db.Value("SELECT rec_id FROM ROOT.ZELRDDRM WHERE state = 'D'"), "7");
    // The last one failing is the result.
    KovRDRecipient again[] = {{8, 'E'}, {7, 'E'}};
    d.recipients = again;
    d.num_recipients = 2;
    EXPECT_EQ(db.Unit([&](KovServer* s) {
        const int rc = KovDB_DistrRecipientMapAdd(s, &d);
        // The expected 5 becomes 0 so that the unit itself ends with success. Other codes are
        // moved up by 100, so that a 0 from the call comes out as 100 and cannot pass for the
        // expected failure.
        return rc == 5 ? 0 : rc + 100;
    }),
              0);
    // Three rows from before plus recipient 8, which was inserted although the call as a whole
    // reported the failure of 7.
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM ROOT.ZELRDDRM WHERE dis_id = 10"), "4");
}

TEST(RDRecipients, QueryOfADistributionOrOneRecipient) {
    Distribution db("rd_recip_query");
    for (const char* row : {"(10, 5, 'E')", "(10, 6, 'D')", "(11, 5, 'E')"})
        ASSERT_EQ(db.Sql(std::string("INSERT INTO ROOT.ZELRDDRM VALUES ") + row), 0);
    // A rec_id of 0 asks for all recipients of the distribution. The code that ended the loop is
    // passed out through end, since an empty result alone does not tell the end of the rows (11)
    // from a refused call (8).
    auto query = [&](KovId rec_id, KovDistId dis_id, int* end) {
        std::vector<std::pair<int, char>> rows;
        db.Unit([&](KovServer* s) {
            KovRDRecipient p{};
            int rc = KovDBP_DistrRecipientMapQuery(s, rec_id, dis_id, &p);
            for (; rc == 0; rc = KovDBP_DistrRecipientMapQueryNext(s, &p))
                rows.push_back({p.rec_id, p.state});
            *end = rc;
            return 0;
        });
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    int end = 0;
    EXPECT_EQ(query(0, 10, &end), (std::vector<std::pair<int, char>>{{5, 'E'}, {6, 'D'}}));
    EXPECT_EQ(end, 11);
    // Both ids narrow the result: distribution 10 also has recipient 5, and only the row of 6 is
    // returned.
    EXPECT_EQ(query(6, 10, &end), (std::vector<std::pair<int, char>>{{6, 'D'}}));
    EXPECT_TRUE(query(0, 12, &end).empty());
    EXPECT_EQ(end, 11);
    // The distribution must be given.
    EXPECT_TRUE(query(5, 0, &end).empty());
    // Recipient 5 has rows in two distributions, yet with dis_id 0 the call is refused with 8
    // before it returns a row. The zero that means "all" for the recipient is not accepted for the
    // distribution.
    EXPECT_EQ(end, 8);
}

TEST(RDRecipients, DeleteByDistributionRecipientOrBoth) {
    Distribution db("rd_recip_delete");
    for (const char* row : {"(10, 5, 'E')", "(10, 6, 'E')", "(11, 5, 'E')", "(12, 7, 'E')"})
        ASSERT_EQ(db.Sql(std::string("INSERT INTO ROOT.ZELRDDRM VALUES ") + row), 0);
    // A zero for either id leaves that column out of the condition, so one call can remove a
    // single pair, a recipient everywhere or all recipients of a distribution.
    auto del = [&](KovDistId d, KovId r) {
        return db.Unit([&](KovServer* s) { return KovDB_DistrRecipientMapDelete(s, d, r); });
    };
    EXPECT_EQ(del(10, 6), 0);
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM ROOT.ZELRDDRM"), "3");
    // Recipient 5 in every distribution.
    EXPECT_EQ(del(0, 5), 0);
    // Of the three rows left, (10, 5) and (11, 5) go and (12, 7) stays.
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM ROOT.ZELRDDRM"), "1");
    // A distribution without recipient rows: 11.
    EXPECT_EQ(del(10, 0), 11);
    EXPECT_EQ(del(0, 5), 11);
    EXPECT_EQ(del(12, 0), 0);
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM ROOT.ZELRDDRM"), "0");
}

TEST(RDRecipients, ArrayTakesAtMostCountAndLeavesTheRestZeroed) {
    Distribution db("rd_recip_array");
    for (const char* row : {"(10, 5, 'E')", "(10, 6, 'D')", "(10, 7, 'E')"})
        ASSERT_EQ(db.Sql(std::string("INSERT INTO ROOT.ZELRDDRM VALUES ") + row), 0);
    db.Unit([](KovServer* s) {
        KovRDRecipient five[5] = {};
        // Five elements are asked for and three rows exist, so the fetch runs into the end and the
        // call gives 11. The three filled elements are valid all the same; 11 here means that the
        // array was not filled up.
        EXPECT_EQ(KovDBP_GetRecipientsByDistributionID2(s, 10, 5, five), 11);
        std::set<int> ids;
        for (int i = 0; i < 3; ++i) ids.insert(five[i].rec_id);
        // The rows may come in any order, so the first three elements are compared as a set.
        EXPECT_EQ(ids, (std::set<int>{5, 6, 7}));
        EXPECT_EQ(five[3].rec_id, 0);
        EXPECT_EQ(five[3].state, 0);
        EXPECT_EQ(five[4].rec_id, 0);

        // Fewer than the rows: the query is ended all the same.
        KovRDRecipient two[2] = {};
        // Here the count is reached before the rows run out, so the result is 0, and nothing tells
        // the caller that a third recipient exists.
        EXPECT_EQ(KovDBP_GetRecipientsByDistributionID2(s, 10, 2, two), 0);
        EXPECT_NE(two[1].rec_id, 0);
        // The call stopped with a row still unread, so it has to close the cursor itself; the next
        // use of the recipient cursor would otherwise meet an open statement.
        EXPECT_FALSE(KovCAT_Cursor(s, kKovRDCursorRecipient)->stmt.is_open());

        // A null array is accepted as long as nothing is to be written to it; with a count of 1
        // the same null gives 9.
        EXPECT_EQ(KovDBP_GetRecipientsByDistributionID2(s, 10, 0, nullptr), 0);
        EXPECT_EQ(KovDBP_GetRecipientsByDistributionID2(s, 10, 1, nullptr), 9);
        return 0;
    });
}

// --- The execution table ---------------------------------------------------------------

TEST(RDExecuteRows, AddReadAndDelete) {
    Distribution db("rd_exec_rows");
    ASSERT_EQ(db.Unit([](KovServer* s) {
        // The time 1 << 33 (8589934592) does not fit in 32 bits, so a column or binding of that
        // width would lose it.
        return KovDB_RDExecuteTblAdd(s, 10, 30, 1LL << 33, 0x41, 'E');
    }),
              0);
    // A distribution has at most one execution row: a different schedule for distribution 10 is
    // still a duplicate and gives 5. The values read below are those of the first add.
    EXPECT_EQ(db.Unit([](KovServer* s) { return KovDB_RDExecuteTblAdd(s, 10, 31, 5, 8, 'E'); }), 5);
    // The state is stored as the letter itself.
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM ROOT.ZELRDSET WHERE state = 'E'"), "1");

    // The starting values differ from those stored, so an output that was not written is noticed.
    KovSchedId sched = -1;
    KovDateType exetime = -1;
    KovRDScheduleRepeat repeat = 99;
    char state = 'x';
    db.Unit([&](KovServer* s) {
        EXPECT_EQ(KovDBP_GetSchedInfoByDistributionID(s, 10, &sched, &exetime, &repeat, &state), 0);
        return 0;
    });
    EXPECT_EQ(sched, 30);
    EXPECT_EQ(exetime, 1LL << 33);
    EXPECT_EQ(repeat, 0x41u);
    EXPECT_EQ(state, 'E');

    // No row: the state reads "D", the rest stays as it was.
    sched = -1;
    exetime = -1;
    repeat = 99;
    state = 'x';
    db.Unit([&](KovServer* s) {
        // Callers have to set the schedule, time and repeat flags themselves before the call,
        // because on 11 only the state has been written.
        EXPECT_EQ(KovDBP_GetSchedInfoByDistributionID(s, 11, &sched, &exetime, &repeat, &state),
                  11);
        return 0;
    });
    EXPECT_EQ(state, 'D');
    EXPECT_EQ(sched, -1);
    EXPECT_EQ(exetime, -1);
    EXPECT_EQ(repeat, 99u);

    EXPECT_EQ(db.Unit([](KovServer* s) { return KovDB_RDExecuteTblDelete(s, 10); }), 0);
    EXPECT_EQ(db.Unit([](KovServer* s) { return KovDB_RDExecuteTblDelete(s, 10); }), 11);
    // Updating the row of a distribution that has none: 11.
    EXPECT_EQ(db.Unit([](KovServer* s) { return KovDB_RDExecuteTblUpdate(s, 10, 0, 0, 0, 'D'); }),
              11);
}

// A database with load-driven distributions: distribution 10 delivers
// bundle 20 (reports 40 and 41 of groups 5001 and 5002, and a banner);
// distribution 11 bundle 21 (a banner only). Schedules: 30 at 00:00, 31 at
// 12:00.
class Due : public ::testing::Test {
  protected:
    // A fixed clock keeps the date comparisons repeatable; the tests place runs and loads relative
    // to it.
    static constexpr KovDateType kNow = 1800000000;
    // A load reaches a distribution through a chain of rows: distribution 10 has bundle 20, whose
    // entries 100 and 101 lead to reports 40 and 41 and so to groups 5001 and 5002. Entry 103, the
    // only one of bundle 21, has no report row, so the chain of distribution 11 ends there.
    Due() : db("rd_due") {
        const char* rows[] = {
            "INSERT INTO ROOT.ZELRDDISDT (dis_id, bun_id) VALUES (10, 20)",
            "INSERT INTO ROOT.ZELRDDISDT (dis_id, bun_id) VALUES (11, 21)",
            "INSERT INTO ROOT.ZELRDBRF VALUES (100, 20, 1)",
            "INSERT INTO ROOT.ZELRDBRF VALUES (101, 20, 2)",
            "INSERT INTO ROOT.ZELRDBRF VALUES (102, 20, 3)",
            "INSERT INTO ROOT.ZELRDBRF VALUES (103, 21, 1)",
            "INSERT INTO ROOT.ZELRDBRM VALUES (100, 40)",
            "INSERT INTO ROOT.ZELRDBRM VALUES (101, 41)",
            "INSERT INTO ROOT.ZELRDBBM VALUES (102, 50)",
            "INSERT INTO ROOT.ZELRDBBM VALUES (103, 50)",
            "INSERT INTO ROOT.ZELRDREPDT (rep_id, agid) VALUES (40, 5001)",
            "INSERT INTO ROOT.ZELRDREPDT (rep_id, agid) VALUES (41, 5002)",
            "INSERT INTO ROOT.ZELRDSDT (sched_id, schour, scmin) VALUES (30, 0, 0)",
            "INSERT INTO ROOT.ZELRDSDT (sched_id, schour, scmin) VALUES (31, 12, 0)",
        };
        for (const char* sql : rows) EXPECT_EQ(db.Sql(sql), 0) << sql;
    }
    // A failed assertion in a helper returns from the helper only. The test goes on, but is marked
    // as failed.
    void Exec(KovDistId dis, KovSchedId sched, KovDateType exetime, int repeat, char state) {
        ASSERT_EQ(db.Unit([&](KovServer* s) {
            return KovDB_RDExecuteTblAdd(s, dis, sched, exetime, repeat, state);
        }),
                  0);
    }
    void Load(std::int32_t id, std::int32_t agid, KovDateType date) {
        ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_RDLoadAdd(s, id, date, agid, "L"); }),
                  0);
    }
    // No load-monitor rows (a delete of none is the driver's 100).
    void ClearLoads() {
        const int rc = db.Sql("DELETE FROM ROOT.ZELRDLMT");
        EXPECT_TRUE(rc == 0 || rc == 100) << rc;
    }
    // The distribution ids of the statement's rows (with their count).
    std::multiset<int> DueBy(KovDateType now, std::int32_t window, int minutes) {
        std::multiset<int> ids;
        db.Unit([&](KovServer* s) {
            const std::string sql = KovRDP_DueSql(s, now, window, minutes);
            dbtest::RawStmt st(db.ctx()->funcs, db.ctx()->hdbc);
            EXPECT_EQ(st.ExecDirect(sql), 0) << sql;
            std::int32_t id = 0;
            ZelSQLLEN ind = 0;
            // The first column is bound once, before the fetches, and each successful fetch writes
            // the next distribution id into the same variable.
            db.ctx()->funcs.ZelSQLBindCol(st.get(), 1, ZEL_SQL_C_LONG, &id, 0, &ind);
            while (db.ctx()->funcs.ZelSQLFetch(st.get()) == 0) ids.insert(id);
            return 0;
        });
        return ids;
    }
    // The due executions at `now` through the query family.
    std::vector<KovRDSchedInfo> Query(KovDateType now) {
        std::vector<KovRDSchedInfo> rows;
        // Reads through the public calls in one unit, like the query helper for distributions: 11
        // is the normal end, after which the cursor is closed and stays ended.
        EXPECT_EQ(db.Unit([&](KovServer* s) {
            KovRDSchedInfo info{};
            int rc = KovDB_RDExecuteTblQuery(s, now, &info);
            for (; rc == 0; rc = KovDB_RDExecuteTblQueryNext(s, &info)) rows.push_back(info);
            EXPECT_FALSE(KovCAT_Cursor(s, kKovRDCursorExecute)->stmt.is_open());
            EXPECT_EQ(KovDB_RDExecuteTblQueryNext(s, &info), 11);
            return rc == 11 ? 0 : rc;
        }),
                  0);
        return rows;
    }
    Distribution db;
};

TEST_F(Due, TimeDrivenRowsInForceArePastTheirTime) {
    // Distributions 1 to 5 have no row in ZELRDDISDT. The time-driven part delivers them from the
    // execution table alone, without looking up the distribution.
    Exec(1, 30, 0, KOVRD_REPEAT_ONCE, 'E');  // time 0: due at once
    Exec(2, 30, kNow - 1, KOVRD_REPEAT_DAILY | KOVRD_REPEAT_FOREVER, 'E');
    // The comparison is strict: a time equal to now is not yet due, while kNow - 1 in the row
    // above is.
    Exec(3, 30, kNow, KOVRD_REPEAT_DAILY, 'E');        // not before now
    Exec(4, 30, kNow - 100, KOVRD_REPEAT_DAILY, 'D');  // not in force
    Exec(5, 30, 0, 0, 'D');
    auto rows = Query(kNow);
    std::set<int> ids;
    for (const auto& r : rows) ids.insert(r.dis_id);
    EXPECT_EQ(ids, (std::set<int>{1, 2}));
    // The set above would hide a distribution delivered twice, so the number of rows is checked as
    // well.
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& r : rows) {
        EXPECT_EQ(r.sched_id, 30);
        EXPECT_EQ(r.exetime, r.dis_id == 1 ? 0 : kNow - 1);
    }
}

TEST_F(Due, LoadDrivenRowsFollowLoadsOfTheirReportsGroups) {
    // The stored time acts as the last run, two hours before now. Only loads later than that can
    // make the distribution due.
    Exec(10, 30, kNow - 7200, 0x41, 'E');
    Exec(11, 30, kNow - 7200, 0x40, 'E');  // a banner-only bundle
    // The window is in hours and minutes is the minute of the day. With a window of 1 the cut-off
    // is kNow - 3600, so a load at kNow - 3700 is too old although it came after the last run.
    // Schedule 30 stands at minute 0, which is below 600 but not below 0.
    struct Case {
        const char* what;
        KovDateType load;  // into group 5001
        std::int32_t window;
        int minutes;
        int due;
    } cases[] = {
        {"a load after the last run, inside the window", kNow - 60, 24, 600, 1},
        {"window 0", kNow - 60, 0, 600, 0},
        {"the load before the last run", kNow - 7300, 24, 600, 0},
        {"the load outside the window", kNow - 3700, 1, 600, 0},
        {"the load not before now", kNow, 24, 600, 0},
        {"the time of day not yet past", kNow - 60, 24, 0, 0},
    };
    int id = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Loads of earlier cases must go first, since any one of them inside the window would make
        // distribution 10 due again.
        ClearLoads();
        Load(++id, 5001, c.load);
        // The banner-only distribution is never due.
        EXPECT_EQ(DueBy(kNow, c.window, c.minutes).count(10), static_cast<std::size_t>(c.due));
        EXPECT_EQ(DueBy(kNow, c.window, c.minutes).count(11), 0u);
    }
    // A load into a group of no report of the bundle.
    ClearLoads();
    Load(++id, 5003, kNow - 60);
    // Group 5003 belongs to neither report 40 nor 41, so the load is recent enough but leads to no
    // distribution. It stays in the table for the checks that follow.
    EXPECT_TRUE(DueBy(kNow, 24, 600).empty());
    // Loads through both reports, two into one of them: delivered once.
    Load(++id, 5001, kNow - 60);
    Load(++id, 5001, kNow - 30);
    Load(++id, 5002, kNow - 60);
    // Three loads match, two through report 40 and one through report 41. The UNION in the
    // statement drops equal rows, which leaves a single 10; with UNION ALL it would appear once
    // for each match.
    EXPECT_EQ(DueBy(kNow, 24, 600), (std::multiset<int>{10}));
    // The schedule's time of day: 12:00 needs minutes of day above 720.
    ASSERT_EQ(db.Sql("UPDATE ROOT.ZELRDSET SET sched_id = 31 WHERE dis_id = 10"), 0);
    // Schedule 31 stands at 12 * 60 + 0 = 720. At minute 720 the strict comparison still fails,
    // and at 721 it holds.
    EXPECT_TRUE(DueBy(kNow, 24, 720).empty());
    EXPECT_EQ(DueBy(kNow, 24, 721), (std::multiset<int>{10}));
    // Not in force: never.
    ASSERT_EQ(db.Sql("UPDATE ROOT.ZELRDSET SET state = 'D' WHERE dis_id = 10"), 0);
    EXPECT_TRUE(DueBy(kNow, 24, 721).empty());
    // A clock at either end of the range (a client's): the window stops
    // there.
    EXPECT_TRUE(DueBy(std::numeric_limits<KovDateType>::min(), 24, 721).empty());
    EXPECT_TRUE(DueBy(std::numeric_limits<KovDateType>::max(), -24, 721).empty());
}

TEST_F(Due, TheQueryTakesTheWindowAndTheClock) {
    // The real clock is used because the query family works out the window and the minute of the
    // day without help from the test.
    const KovDateType now = KovDate_GetCurrent('Z');
    Exec(10, 30, now - 7200, 0x42, 'E');
    Exec(1, 30, 0, KOVRD_REPEAT_ONCE, 'E');
    // This load goes into group 5002, so it reaches distribution 10 through its second report.
    Load(1000, 5002, now - 60);
    // The schedule at 00:00 has passed unless it is midnight's own minute.
    std::time_t t = static_cast<std::time_t>(now);
    std::tm local{};
    localtime_r(&t, &local);
    // At 00:00 the minute of the day is 0 and the strict test 0 < 0 fails, so distribution 10 is
    // left out during that one minute. The expected set allows for it, and the test can run at any
    // time of day.
    const bool midnight = local.tm_hour == 0 && local.tm_min == 0;
    std::set<int> ids;
    for (const auto& r : Query(now)) ids.insert(r.dis_id);
    EXPECT_EQ(ids, (midnight ? std::set<int>{1} : std::set<int>{1, 10}));
    // A load window of 0: load-driven rows are never due.
    ASSERT_EQ(db.Sql("UPDATE ROOT.ZELRDSYS SET load_window = 0"), 0);
    ids.clear();
    for (const auto& r : Query(now)) ids.insert(r.dis_id);
    EXPECT_EQ(ids, std::set<int>{1});
}

TEST_F(Due, TheStateIsTheOnlyTextAndNumbersAreLiterals) {
    db.Unit([](KovServer* s) {
        const std::string sql = KovRDP_DueSql(s, 1800000000, 24, 601);
        // Two quoted literals make four quotes: the letter 'E' appears once in each half of the
        // UNION. Another quoted text in the statement would change the count.
        EXPECT_EQ(std::count(sql.begin(), sql.end(), '\''), 4) << sql;
        EXPECT_NE(sql.find("state = 'E'"), std::string::npos);
        // The lower bound is worked out before the text is built: 1800000000 - 24 * 3600 =
        // 1799913600.
        EXPECT_NE(sql.find("l.load_date > 1799913600"), std::string::npos);
        EXPECT_NE(sql.find("< 601"), std::string::npos);
        EXPECT_NE(sql.find(" UNION "), std::string::npos);
        // Without parameter markers there is nothing to bind, so the text can be executed
        // directly.
        EXPECT_EQ(sql.find('?'), std::string::npos);
        return 0;
    });
    // Engines that keep one-byte values as binary compare with the letter's
    // binary form.
    const KovDBKind kind = db.ctx()->kind;
    // Only the text is built for the other engines and nothing is executed, so the open connection
    // is not affected by the changed kind.
    db.ctx()->kind = kKovDBOracle;
    std::string sql = KovRDP_DueSql(db.server(), 1800000000, 24, 601);
    EXPECT_NE(sql.find("e.state = RAWTOHEX('E')"), std::string::npos) << sql;
    db.ctx()->kind = kKovDBMsSql;
    sql = KovRDP_DueSql(db.server(), 1800000000, 24, 601);
    EXPECT_NE(sql.find("state = CAST('E' AS BINARY(1)) AND exetime"), std::string::npos) << sql;
    // The real kind has to be back before the fixture closes its database.
    db.ctx()->kind = kind;
}

// --- Recipient resolution ------------------------------------------------------------------

KovUser User(KovId uid, const char* userid, KovPid pid = 0) {
    KovUser u{};
    u.uid = uid;
    std::strcpy(u.userid, userid);
    std::strcpy(u.passwd, "PlAnTeDhAsH");
    u.pid = pid;
    return u;
}

// Users 1 to 3 in group 80001, user 4 in none; user 1 prints on printer 7.
class Recipients : public ::testing::Test {
  protected:
    Recipients() : db("rd_recipients") {
        EXPECT_EQ(db.Unit([](KovServer* s) {
            KovGroup g{};
            g.gid = 80001;
            std::strcpy(g.name, "CLERKS");
            int rc = KovDB_GroupAdd(s, &g);
            for (KovId uid = 1; rc == 0 && uid <= 4; ++uid) {
                const std::string name = "USER" + std::to_string(uid);
                KovUser u = User(uid, name.c_str(), uid == 1 ? 7 : 0);
                rc = KovDB_UserAdd(s, &u);
                // User 4 is added but kept out of the group, so it can be reached only by a
                // recipient row of its own.
                if (rc == 0 && uid <= 3) rc = KovDB_UserAddToGroup(s, &u, &g);
            }
            return rc;
        }),
                  0);
        // The description is NULL, which has to be read back as an empty string.
        EXPECT_EQ(db.Sql("INSERT INTO ROOT.ZELPRT VALUES (7, 'Laser', NULL, 'q7', 'P', 'admin', "
                         "99)"),
                  0);
    }
    // The resolved users of the distribution, by uid, with their printers.
    std::vector<KovRDRecipInfo> Resolve(KovDistId dis_id) {
        std::vector<KovRDRecipInfo> out;
        db.Unit([&](KovServer* s) {
            KovRDRecipInfoList* list = KovDB_GetRecipInfoByDistributionID(s, dis_id);
            EXPECT_NE(list, nullptr);
            if (!list) return 0;
            int count = 0;
            for (auto* n = list->first; n; n = n->next) ++count;
            KovRDRecipInfo* array = KovDBP_KovRDRecipInfo_ListToArray(count, list);
            EXPECT_EQ(list->first, nullptr);
            EXPECT_EQ(list->last, nullptr);
            // This copies the pointers only. The array can be freed below, while the records they
            // point to must stay.
            for (int i = 0; i < count; ++i) out.push_back(array[i]);
            std::free(array);
            KovCSP_KovRDRecipInfo_ListFree(list);
            return 0;
        });
        std::sort(out.begin(), out.end(), [](const KovRDRecipInfo& a, const KovRDRecipInfo& b) {
            return a.user->uid < b.user->uid;
        });
        return out;
    }
    // User and printer are separate allocations and are freed one by one. The vector keeps its old
    // pointers, so it must not be read or freed again afterwards.
    static void Free(std::vector<KovRDRecipInfo>* infos) {
        for (KovRDRecipInfo& i : *infos) {
            std::free(i.user);
            std::free(i.printer);
        }
    }
    Distribution db;
};

TEST_F(Recipients, AGroupAndOneOfItsMembersGiveEachUserOnce) {
    // The group gives users 1, 2 and 3, the second row names user 2 again, and user 4 is in state
    // 'D'. Three users are left, with uids 1 to 3 after sorting.
    for (const char* row : {"(10, 80001, 'E')", "(10, 2, 'E')", "(10, 4, 'D')"})
        ASSERT_EQ(db.Sql(std::string("INSERT INTO ROOT.ZELRDDRM VALUES ") + row), 0);
    auto infos = Resolve(10);
    ASSERT_EQ(infos.size(), 3u);
    for (std::size_t i = 0; i < infos.size(); ++i) {
        ASSERT_NE(infos[i].user, nullptr);
        ASSERT_NE(infos[i].printer, nullptr);
        EXPECT_EQ(infos[i].user->uid, static_cast<KovId>(i + 1));
        // Never a password.
        EXPECT_STREQ(infos[i].user->passwd, "");
    }
    EXPECT_STREQ(infos[0].user->userid, "USER1");
    EXPECT_EQ(infos[0].printer->pid, 7);
    EXPECT_STREQ(infos[0].printer->name, "Laser");
    EXPECT_STREQ(infos[0].printer->description, "");
    EXPECT_STREQ(infos[0].printer->queue, "q7");
    EXPECT_EQ(infos[0].printer->type, 'P');
    EXPECT_STREQ(infos[0].printer->upd_userid, "admin");
    EXPECT_EQ(infos[0].printer->upd_date, 99);
    // Without a printer: a zeroed one.
    EXPECT_EQ(infos[1].printer->pid, 0);
    EXPECT_STREQ(infos[1].printer->name, "");
    Free(&infos);
}

TEST_F(Recipients, UsersInStateDAndUnknownIdsAreNotResolved) {
    // Only the row of user 3 counts: 4 is in state 'D', 77 is no user and 80009 is no group.
    // Unknown ids are passed over and do not make the whole resolution fail.
    for (const char* row : {"(10, 4, 'D')", "(10, 3, 'E')", "(10, 77, 'E')", "(10, 80009, 'E')"})
        ASSERT_EQ(db.Sql(std::string("INSERT INTO ROOT.ZELRDDRM VALUES ") + row), 0);
    auto infos = Resolve(10);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].user->uid, 3);
    Free(&infos);
    // A distribution without recipients: an empty list.
    EXPECT_TRUE(Resolve(11).empty());
}

// The fields a resolved user carries, compared with the user query's read.
void ExpectSameUser(const KovUser& got, const KovUser& read) {
    EXPECT_EQ(got.uid, read.uid);
    EXPECT_STREQ(got.userid, read.userid);
    EXPECT_STREQ(got.passwd, "");
    EXPECT_STREQ(got.description, read.description);
    EXPECT_STREQ(got.name, read.name);
    EXPECT_STREQ(got.email, read.email);
    EXPECT_STREQ(got.miscVarda, read.miscVarda);
    EXPECT_EQ(got.pid, read.pid);
    EXPECT_EQ(got.time_out, read.time_out);
    EXPECT_EQ(got.last_update, read.last_update);
    EXPECT_EQ(std::memcmp(got.routing, read.routing, sizeof got.routing), 0);
}

// Sixty members whose records fill many words, more than one block of the
// packed form holds; every other one on printer 7. The second resolution
// in the thread packs into the blocks the first one kept.
TEST_F(Recipients, PackedUsersComeBackAsTheUserQueryReadsThem) {
    constexpr int kMany = 60;
    ASSERT_EQ(db.Unit([](KovServer* s) {
        KovGroup g{};
        g.gid = 80002;
        std::strcpy(g.name, "MANY");
        int rc = KovDB_GroupAdd(s, &g);
        for (int i = 0; rc == 0 && i < kMany; ++i) {
            const std::string name = "WIDE" + std::to_string(i);
            KovUser u = User(100 + i, name.c_str(), i % 2 == 0 ? 7 : 0);
            // Each text is filled up to its last byte but one. The final zero comes from the
            // value-initialised record and ends the string.
            std::memset(u.description, 'd', sizeof u.description - 1);
            // The letter changes with the user, so packed records that were mixed up would not
            // compare equal. The name and the time-out differ per user for the same purpose.
            std::memset(u.email, 'a' + i % 26, sizeof u.email - 1);
            std::memset(u.miscVarda, 'm', sizeof u.miscVarda - 1);
            std::strcpy(u.name, name.c_str());
            u.time_out = (std::int64_t{1} << 40) + i;
            rc = KovDB_UserAdd(s, &u);
            if (rc == 0) rc = KovDB_UserAddToGroup(s, &u, &g);
        }
        return rc;
    }),
              0);
    // The group brings uids 100 to 159, and 120 is one of them, so its own row must not add a
    // second record. User 1 comes from outside the group, which makes 60 + 1 = 61 users.
    for (const char* row : {"(12, 80002, 'E')", "(12, 1, 'E')", "(12, 120, 'E')"})
        ASSERT_EQ(db.Sql(std::string("INSERT INTO ROOT.ZELRDDRM VALUES ") + row), 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        db.Unit([&](KovServer* s) {
            KovRDRecipients r;
            EXPECT_EQ(KovDBP_ResolveRecipients(s, 12, &r), 0);
            EXPECT_EQ(r.users.size(), static_cast<std::size_t>(kMany + 1));
            EXPECT_GT(r.blocks.list.size(), 1u);
            // Printer 7 read once for all who print on it.
            EXPECT_EQ(r.printers.size(), 1u);
            std::set<KovId> uids;
            for (std::size_t i = 0; i < r.users.size(); ++i) {
                // Builds a separate record from the packed form for the given index. It belongs to
                // the caller and is freed at the end of each turn.
                KovRDRecipInfo* info = KovDBP_RecipientRecord(r, i);
                if (info == nullptr) {
                    ADD_FAILURE() << "no record " << i;
                    break;
                }
                uids.insert(info->user->uid);
                KovUser read{};
                const std::string id = std::to_string(info->user->uid);
                EXPECT_EQ(KovDB_UserQuery(s, id.c_str(), "0", 0, &read), 0) << id;
                // Reads the user query to its end, so that it is not left open when the next turn
                // starts another one.
                for (KovUser rest{}; KovDB_UserQueryNext(s, &rest) == 0;) {
                }
                ExpectSameUser(*info->user, read);
                if (info->user->pid == 7) {
                    EXPECT_STREQ(info->printer->name, "Laser");
                    EXPECT_STREQ(info->printer->queue, "q7");
                } else {
                    EXPECT_EQ(info->printer->pid, 0);
                }
                KovCSP_KovRDRecipInfoFree(info);
            }
            EXPECT_EQ(uids.size(), r.users.size());
            // The smallest uid is that of the user named directly, which shows that it was
            // resolved along with the group.
            EXPECT_EQ(*uids.begin(), 1);
            // An index equal to the number of users is already past the last one and gives null.
            EXPECT_EQ(KovDBP_RecipientRecord(r, r.users.size()), nullptr);
            return 0;
        });
    }
}

// Node, info, user and printer are four allocations made with calloc, because the list functions
// release them one by one. All other fields are zero; the uid alone matters for finding repeats.
KovRDRecipInfoNode* Node(KovId uid) {
    auto* node = static_cast<KovRDRecipInfoNode*>(std::calloc(1, sizeof(KovRDRecipInfoNode)));
    node->info = static_cast<KovRDRecipInfo*>(std::calloc(1, sizeof(KovRDRecipInfo)));
    node->info->user = static_cast<KovUser*>(std::calloc(1, sizeof(KovUser)));
    node->info->printer = static_cast<KovPrinter*>(std::calloc(1, sizeof(KovPrinter)));
    node->info->user->uid = uid;
    return node;
}

TEST(RDRecipInfoList, AppendsInOrderAndDropsARepeatedUser) {
    KovRDRecipInfoList list{};
    int count = 0;
    EXPECT_EQ(KovDBP_KovRDRecipInfoAddToList(&list, Node(5), &count), 0);
    EXPECT_EQ(KovDBP_KovRDRecipInfoAddToList(&list, Node(3), &count), 0);
    KovRDRecipInfoNode* again = Node(5);
    // The nodes are different objects; they count as equal because their users have the same uid.
    EXPECT_EQ(KovDBP_RecipInfoNodeExist(&list, again), 1);
    // The list takes the node over in either case, so it must not be touched after this call. The
    // result is 0 although nothing was appended; only the unchanged count shows that the user was
    // a repeat.
    EXPECT_EQ(KovDBP_KovRDRecipInfoAddToList(&list, again, &count), 0);  // freed
    EXPECT_EQ(count, 2);
    KovRDRecipInfoNode* other = Node(4);
    EXPECT_EQ(KovDBP_RecipInfoNodeExist(&list, other), 0);
    // The check for existence does not take the node over, so the test still has to free this one.
    KovCSP_KovRDRecipInfo_ListNodeFree(other);
    // A node that could not be allocated.
    EXPECT_EQ(KovDBP_KovRDRecipInfoAddToList(&list, nullptr, &count), 9);
    EXPECT_EQ(count, 2);

    // Into an array, in list order; the list is used up.
    KovRDRecipInfo* array = KovDBP_KovRDRecipInfo_ListToArray(count, &list);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array[0].user->uid, 5);
    EXPECT_EQ(array[1].user->uid, 3);
    EXPECT_EQ(list.first, nullptr);
    EXPECT_EQ(list.last, nullptr);
    for (int i = 0; i < count; ++i) {
        std::free(array[i].user);
        std::free(array[i].printer);
    }
    std::free(array);
    // With a count of 0 there is no array at all, so a null result does not by itself mean a
    // failure.
    EXPECT_EQ(KovDBP_KovRDRecipInfo_ListToArray(0, &list), nullptr);
}

}  // namespace
}  // namespace zelrddb_distr_test
