// The schedule table: rows written and read back whole, the query by
// distribution through the execution rows, deletes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "distribution/zelrddb.h"
#include "tests/distribution/rdtest.h"

namespace zelrddb_sched_test {

namespace {

using rdtest::Distribution;

// Each field that ExpectSame compares gets a value other than zero, so a column that is not
// written or not read shows up as a difference.
KovRDSchedule Full(KovSchedId id) {
    KovRDSchedule s{};
    s.sched_id = id;
    std::strcpy(s.name, "Month end");
    std::strcpy(s.description, "Statements on the last day, 'quoted' too");
    s.retry = 'Y';
    // The top bit makes the stored 32-bit number negative, which checks that the sign is handled
    // both when writing and when reading.
    s.repeat = KOVRD_REPEAT_UNTIL | KOVRD_REPEAT_MONTHLY | 0x80000000u;
    s.scday = 31;
    s.schour = 23;
    s.scmin = 59;
    s.startdate = 19784;
    s.enddate = 2932897;
    std::strcpy(s.created_by, "creator");
    s.create_date = 1700000000;
    std::strcpy(s.updated_by, "updater");
    s.update_date = 1700000001;
    return s;
}

// Compares field by field and not as memory, since bytes behind the end of a string and padding
// need not be equal.
void ExpectSame(const KovRDSchedule& a, const KovRDSchedule& b) {
    EXPECT_EQ(a.sched_id, b.sched_id);
    EXPECT_STREQ(a.name, b.name);
    EXPECT_STREQ(a.description, b.description);
    EXPECT_EQ(a.retry, b.retry);
    EXPECT_EQ(a.repeat, b.repeat);
    EXPECT_EQ(a.scday, b.scday);
    EXPECT_EQ(a.schour, b.schour);
    EXPECT_EQ(a.scmin, b.scmin);
    EXPECT_EQ(a.startdate, b.startdate);
    EXPECT_EQ(a.enddate, b.enddate);
    EXPECT_STREQ(a.created_by, b.created_by);
    EXPECT_EQ(a.create_date, b.create_date);
    EXPECT_STREQ(a.updated_by, b.updated_by);
    EXPECT_EQ(a.update_date, b.update_date);
}

// The schedules a query delivers, to its end.
std::vector<KovRDSchedule> Query(Distribution* db, KovSchedId sched_id, KovDistId dis_id) {
    std::vector<KovRDSchedule> rows;
    EXPECT_EQ(db->Unit([&](KovServer* s) {
        KovRDSchedule row{};
        int rc = KovDB_ScheduleQuery(s, sched_id, dis_id, &row);
        for (; rc == 0; rc = KovDB_ScheduleQueryNext(s, &row)) {
            rows.push_back(row);
            row = {};
        }
        EXPECT_FALSE(KovCAT_Cursor(s, kKovRDCursorSchedule)->stmt.is_open());
        // After the end the rows stay ended.
        EXPECT_EQ(KovDB_ScheduleQueryNext(s, &row), 11);
        return rc == 11 ? 0 : rc;
    }),
              0);
    return rows;
}

TEST(RDSchedules, RowsRoundTripWithEveryColumn) {
    Distribution db("rd_sched_rows");
    KovRDSchedule s = Full(40);
    ASSERT_EQ(db.Unit([&](KovServer* srv) { return KovDB_ScheduleAdd(srv, &s); }), 0);
    std::vector<KovRDSchedule> rows = Query(&db, 40, 0);
    ASSERT_EQ(rows.size(), 1u);
    ExpectSame(rows[0], s);
    EXPECT_EQ(db.Value("SELECT retry FROM ROOT.ZELRDSDT"), "Y");
    // Bound numbers are stored as the integers their literals were: the
    // 32-bit flag word with its sign, the dates whole.
    EXPECT_EQ(db.Value("SELECT typeof(sched_id) || typeof(repeat) || typeof(scday) || "
                       "typeof(enddate) || typeof(create_date) FROM ROOT.ZELRDSDT"),
              "integerintegerintegerintegerinteger");
    EXPECT_EQ(db.Value("SELECT repeat FROM ROOT.ZELRDSDT"),
              std::to_string(static_cast<std::int32_t>(s.repeat)));
    EXPECT_EQ(db.Value("SELECT create_date FROM ROOT.ZELRDSDT"), "1700000000");

    // An update rewrites every column but the id, creator included.
    s.retry = 'N';
    s.repeat = KOVRD_REPEAT_WEEKLY;
    s.scday = 1;
    s.enddate = 0;
    std::strcpy(s.name, "Sundays");
    std::strcpy(s.created_by, "someone else");
    s.create_date = 5;
    ASSERT_EQ(db.Unit([&](KovServer* srv) { return KovDB_ScheduleUpdate(srv, &s); }), 0);
    rows = Query(&db, 40, 0);
    ASSERT_EQ(rows.size(), 1u);
    ExpectSame(rows[0], s);

    // The key exists already / does not exist.
    EXPECT_EQ(db.Unit([&](KovServer* srv) { return KovDB_ScheduleAdd(srv, &s); }), 5);
    s.sched_id = 41;
    EXPECT_EQ(db.Unit([&](KovServer* srv) { return KovDB_ScheduleUpdate(srv, &s); }), 11);
    EXPECT_EQ(db.Unit([](KovServer* srv) { return KovDB_ScheduleAdd(srv, nullptr); }), 6);
}

TEST(RDSchedules, NullColumnsReadAsZeroAndEmpty) {
    Distribution db("rd_sched_nulls");
    ASSERT_EQ(db.Sql("INSERT INTO ROOT.ZELRDSDT (sched_id, name) VALUES (3, 'bare')"), 0);
    KovRDSchedule row;
    // The record is filled with non-zero bytes first, so a field that the query skips for a NULL
    // column would keep them and fail the checks below.
    std::memset(&row, 0x7F, sizeof row);
    // Only the first row is fetched, so the query has not reached its end when the unit finishes.
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_ScheduleQuery(s, 3, 0, &row); }), 0);
    EXPECT_EQ(row.sched_id, 3);
    EXPECT_STREQ(row.name, "bare");
    EXPECT_STREQ(row.description, "");
    EXPECT_EQ(row.retry, 0);
    EXPECT_EQ(row.repeat, 0u);
    EXPECT_EQ(row.scday, 0);
    EXPECT_EQ(row.schour, 0);
    EXPECT_EQ(row.scmin, 0);
    EXPECT_EQ(row.startdate, 0);
    EXPECT_EQ(row.enddate, 0);
    EXPECT_STREQ(row.created_by, "");
    EXPECT_EQ(row.update_date, 0);
    // The query left open above gives way to a new one.
    EXPECT_EQ(Query(&db, 3, 0).size(), 1u);
}

TEST(RDSchedules, QueryByDistributionGoesThroughItsExecutionRow) {
    Distribution db("rd_sched_dist");
    for (KovSchedId id : {50, 51, 52}) {
        KovRDSchedule s = Full(id);
        ASSERT_EQ(db.Unit([&](KovServer* srv) { return KovDB_ScheduleAdd(srv, &s); }), 0);
    }
    // Distribution 100 is tied to schedule 51. Its execution row has repeat flags of its own, 8,
    // which differ from those of the schedule.
    ASSERT_EQ(db.Sql("INSERT INTO ROOT.ZELRDSET VALUES (100, 51, 0, 8, 'E')"), 0);
    ASSERT_EQ(db.Sql("INSERT INTO ROOT.ZELRDSET VALUES (101, 52, 0, 8, 'D')"), 0);

    auto ids = [](const std::vector<KovRDSchedule>& rows) {
        std::vector<KovSchedId> out;
        for (const KovRDSchedule& r : rows) out.push_back(r.sched_id);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(ids(Query(&db, 0, 100)), std::vector<KovSchedId>{51});
    EXPECT_EQ(ids(Query(&db, 51, 100)), std::vector<KovSchedId>{51});
    // Both filters must hold: schedule 52 exists, but distribution 100 runs 51, so nothing
    // matches.
    EXPECT_EQ(ids(Query(&db, 52, 100)), std::vector<KovSchedId>{});
    EXPECT_EQ(ids(Query(&db, 0, 102)), std::vector<KovSchedId>{});
    EXPECT_EQ(ids(Query(&db, 0, 0)), (std::vector<KovSchedId>{50, 51, 52}));
    EXPECT_EQ(ids(Query(&db, 52, 0)), std::vector<KovSchedId>{52});
    // Read through the join, the schedule's own repeat flags.
    std::vector<KovRDSchedule> rows = Query(&db, 0, 100);
    ASSERT_EQ(rows.size(), 1u);
    // Had the join delivered the execution row's flags, repeat would be 8 here and not the value
    // from Full.
    ExpectSame(rows[0], Full(51));
}

TEST(RDSchedules, DeleteLeavesExecutionRows) {
    Distribution db("rd_sched_delete");
    KovRDSchedule s = Full(60);
    ASSERT_EQ(db.Unit([&](KovServer* srv) { return KovDB_ScheduleAdd(srv, &s); }), 0);
    ASSERT_EQ(db.Sql("INSERT INTO ROOT.ZELRDSET VALUES (100, 60, 0, 8, 'E')"), 0);
    EXPECT_EQ(db.Unit([](KovServer* srv) { return KovDB_ScheduleDelete(srv, 60); }), 0);
    EXPECT_EQ(db.Unit([](KovServer* srv) { return KovDB_ScheduleDelete(srv, 60); }), 11);
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM ROOT.ZELRDSDT"), "0");
    // The execution row still names schedule 60 after that schedule is gone. Code that deletes a
    // schedule has to deal with such rows itself.
    EXPECT_EQ(db.Value("SELECT sched_id FROM ROOT.ZELRDSET WHERE dis_id = 100"), "60");
}

}  // namespace
}  // namespace zelrddb_sched_test
