// The distribution id counter, the options row, the load monitor, the
// execution row's update and the shared statement texts, on databases made
// by the driver module.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/zeldbdef.h"
#include "distribution/zelrddb.h"
#include "tests/distribution/rdtest.h"

namespace zelrddb_sys_test {

namespace {

using rdtest::Distribution;

// Runs the distribution code against real databases and checks what it returned as well as what
// the tables then hold. Most tests build a Distribution, pass Unit a lambda that calls the
// database functions, and get back the lambda's code; a non-zero code rolls the unit's work back.
// Value and the raw statements read the rows by plain SQL, so a result does not rest only on the
// functions being tested. In these tests 0 is success and 11 means that no row was there, which
// also ends a query's loop.
KovRDSchedule Schedule(KovSchedId id, const char* name) {
    KovRDSchedule s{};
    s.sched_id = id;
    std::strcpy(s.name, name);
    s.repeat = KOVRD_REPEAT_DAILY;
    s.startdate = 1;
    return s;
}

TEST(RDIds, OneCounterForEveryTable) {
    Distribution db("rd_ids");
    std::int32_t first = 0, second = 0;
    // Two ids in one unit of work: increasing, and used by two tables.
    ASSERT_EQ(db.Unit([&](KovServer* s) {
        // The first non-zero rc skips the later steps and becomes the unit's result, so the
        // assertion shows the code of the step that failed.
        int rc = KovDB_GetNextRDId(s, &first);
        if (rc == 0) {
            KovRDSchedule sched = Schedule(first, "Nightly");
            rc = KovDB_ScheduleAdd(s, &sched);
        }
        if (rc == 0) rc = KovDB_GetNextRDId(s, &second);
        if (rc == 0) rc = KovDB_RDLoadAdd(s, second, 100, 5000, "5000-1-0-L-1-2");
        return rc;
    }),
              0);
    EXPECT_EQ(first, 2);  // the installation's counter stands at 1
    EXPECT_EQ(second, 3);
    EXPECT_EQ(db.Value("SELECT sched_id FROM ROOT.ZELRDSDT"), "2");
    EXPECT_EQ(db.Value("SELECT lmt_id FROM ROOT.ZELRDLMT"), "3");

    // A unit rolled back gives its id back.
    std::int32_t lost = 0, again = 0;
    EXPECT_EQ(db.Unit([&](KovServer* s) {
        EXPECT_EQ(KovDB_GetNextRDId(s, &lost), 0);
        // Any non-zero code would do here: it makes the unit roll back, and Unit hands the same 6
        // on. The counter goes from 3 to 4 and back to 3, so the next unit draws 4 again.
        return 6;
    }),
              6);
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_GetNextRDId(s, &again); }), 0);
    EXPECT_EQ(lost, 4);
    EXPECT_EQ(again, 4);
    EXPECT_EQ(db.Value("SELECT rdid FROM ROOT.ZELRDSYS"), "4");
}

TEST(RDIds, NoOptionsRowNoIds) {
    // A plain database has no options row. The counter is the rdid column of that row, so without
    // it there is nothing to count up and the call gives 11. Init and Term are called by hand here
    // because no Unit does it.
    dbtest::Database db("rd_noids");
    std::int32_t id = 0;
    ASSERT_EQ(KovDB_Init(db.server()), 0);
    EXPECT_EQ(KovDB_GetNextRDId(db.server(), &id), 11);
    EXPECT_EQ(KovDB_Term(db.server(), 11), 11);
}

TEST(RDOptions, ReadTakesTheRowAndItsDefaults) {
    Distribution db("rd_opts_read");
    ASSERT_EQ(db.Sql("UPDATE ROOT.ZELRDSYS SET smtp = 'mail.example', max_retry = 70000, "
                     "update_date = 1700000000"),
              0);
    KovRDSystemOptions o{};
    // Non-zero filler makes a field that the read leaves alone visible. With the zeros of o{} the
    // empty from_addr and attach would pass even if they were never written.
    std::memset(&o, 0x55, sizeof o);
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_RDSystemGetInfo(s, &o); }), 0);
    EXPECT_EQ(o.status, 'E');
    EXPECT_EQ(o.interval, 60);
    EXPECT_EQ(o.load_window, 24);
    // 70000 is 65536 + 4464, so 4464 is what remains.
    EXPECT_EQ(o.max_retry, 70000 & 0xFFFF);  // the low 16 bits
    EXPECT_STREQ(o.smtp, "mail.example");
    EXPECT_STREQ(o.from_addr, "");
    EXPECT_STREQ(o.attach, "");
    EXPECT_EQ(o.process_log, 224u);  // NULL in the row
    EXPECT_STREQ(o.updated_by, "admin");
    EXPECT_EQ(o.update_date, 1700000000);

    // The two columns treat NULL differently: process_log falls back to 224, load_window to 0. The
    // record still holds 24 from the first read, so the 0 below must have been written by the
    // second.
    ASSERT_EQ(db.Sql("UPDATE ROOT.ZELRDSYS SET process_log = 7, load_window = NULL"), 0);
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_RDSystemGetInfo(s, &o); }), 0);
    EXPECT_EQ(o.process_log, 7u);
    EXPECT_EQ(o.load_window, 0);
    // The window itself comes back as the unit's result, so this 0 is a number of hours.
    EXPECT_EQ(db.Unit([&](KovServer* s) { return KovDBP_GetLoadWindow(s); }), 0);
}

TEST(RDOptions, UpdateWritesTheConnectionsUserAndNow) {
    Distribution db("rd_opts_update");
    KovRDSystemOptions o{};
    o.status = 'D';
    o.interval = 15;
    o.load_window = 48;
    o.max_retry = 9;
    // The highest and lowest bits are both set, so the round trip fails if the column loses the
    // sign bit or any part of the 32-bit value is cut.
    o.process_log = 0x80000001u;
    std::strcpy(o.smtp, "smtp.example");
    std::strcpy(o.from_addr, "from@example");
    std::strcpy(o.to_addr, "reply@example");
    // The zeros of o{} behind the 1000 letters end the text, so attach must be larger than that.
    // The row keeps the first 254 letters, and the update succeeds all the same.
    std::memset(o.attach, 'a', 1000);
    // The caller's user and date must be ignored: the row gets the connection's user, "tester",
    // and the current time.
    std::strcpy(o.updated_by, "forged");
    o.update_date = 42;
    // The clock is read on both sides of the update, so the check still holds if the second
    // changes in between.
    const KovDateType before = KovDate_GetCurrent('Z');
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_RDSystemUpdate(s, &o); }), 0);
    const KovDateType after = KovDate_GetCurrent('Z');

    KovRDSystemOptions back{};
    ASSERT_EQ(db.Unit([&](KovServer* s) { return KovDB_RDSystemGetInfo(s, &back); }), 0);
    EXPECT_EQ(back.status, 'D');
    EXPECT_EQ(back.interval, 15);
    EXPECT_EQ(back.load_window, 48);
    EXPECT_EQ(back.max_retry, 9);
    EXPECT_EQ(back.process_log, 0x80000001u);
    EXPECT_STREQ(back.smtp, "smtp.example");
    EXPECT_STREQ(back.from_addr, "from@example");
    EXPECT_STREQ(back.to_addr, "reply@example");
    EXPECT_EQ(std::string(back.attach), std::string(254, 'a'));
    EXPECT_STREQ(back.updated_by, "tester");
    EXPECT_GE(back.update_date, before);
    EXPECT_LE(back.update_date, after);
    EXPECT_EQ(db.Value("SELECT rdid FROM ROOT.ZELRDSYS"), "1");  // the counter stays
}

TEST(RDOptions, NoRowIsAFailure) {
    dbtest::Database db("rd_opts_norow");
    KovRDSystemOptions o{};
    ASSERT_EQ(KovDB_Init(db.server()), 0);
    EXPECT_EQ(KovDB_RDSystemGetInfo(db.server(), &o), 11);
    // This lookup has no failure code of its own: a missing row reads as a window of 0 hours,
    // which lets a load query deliver nothing.
    EXPECT_EQ(KovDBP_GetLoadWindow(db.server()), 0);
    EXPECT_EQ(KovDB_Term(db.server(), 11), 11);
}

// Load monitor rows of `ids` added in one unit, ids from 10 on, dated
// `date`, group 12.
void AddLoads(Distribution* db, const std::vector<std::string>& ids, KovDateType date) {
    // Shared by all calls, so two AddLoads into one database never repeat an id, which would be
    // refused with 5. The numbers run on from test to test; no test may count on a particular one.
    static std::int32_t next = 10;
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(db->Unit([&](KovServer* s) {
        for (const std::string& id : ids)
            if (int rc = KovDB_RDLoadAdd(s, next++, date, 12, id.c_str())) return rc;
        return 0;
    }),
              0);
}

// The distinct load ids in the table, read by a raw statement rather than by the load functions.
// Being a set, it shows two rows with the same load id as one.
std::set<std::string> LoadIds(Distribution* db) {
    std::set<std::string> ids;
    db->Unit([&](KovServer*) {
        dbtest::RawStmt st(db->ctx()->funcs, db->ctx()->hdbc);
        st.ExecDirect("SELECT load_id FROM ROOT.ZELRDLMT");
        char buf[61] = {};
        ZelSQLLEN ind = 0;
        // Each fetch overwrites this one buffer; insert copies the text into a string before the
        // next fetch.
        db->ctx()->funcs.ZelSQLBindCol(st.get(), 1, ZEL_SQL_C_CHAR, buf, sizeof buf, &ind);
        while (db->ctx()->funcs.ZelSQLFetch(st.get()) == 0) ids.insert(buf);
        return 0;
    });
    return ids;
}

// The cases share one database and run in order, so each starts from what the one before left. The
// last two parts of a load id do not count: "12-1-0-ABC-100-200" also takes "12-1-0-ABC-300-400".
// If '_' were a wildcard, "12-1-0-A_C-7-7" would take the "A%C" row too.
TEST(RDLoads, DeleteByLoadIdTakesEveryRowOfThatLoadOnly) {
    struct Case {
        const char* load_id;
        int rc;
        // The load ids still in the table after this case and all those before it.
        std::set<std::string> left;
    } cases[] = {
        {"12-1-0-ABC-100-200",
         0,
         {"12-1-0-ABD-100-200", "12-1-0-ABCD-100-200", "12-1-0-A_C-100-200", "12-1-0-A%C-100-200"}},
        // The load's own '_' and '%' match only themselves.
        {"12-1-0-A_C-7-7", 0, {"12-1-0-ABD-100-200", "12-1-0-ABCD-100-200", "12-1-0-A%C-100-200"}},
        {"12-1-0-A%C-7-7", 0, {"12-1-0-ABD-100-200", "12-1-0-ABCD-100-200"}},
        {"12-1-0-XYZ-100-200", 11, {"12-1-0-ABD-100-200", "12-1-0-ABCD-100-200"}},
        // No load can be named: refused, nothing deleted.
        {"12-ABC", 8, {"12-1-0-ABD-100-200", "12-1-0-ABCD-100-200"}},
        {"-", 8, {"12-1-0-ABD-100-200", "12-1-0-ABCD-100-200"}},
        {"", 8, {"12-1-0-ABD-100-200", "12-1-0-ABCD-100-200"}},
        {nullptr, 8, {"12-1-0-ABD-100-200", "12-1-0-ABCD-100-200"}},
    };
    Distribution db("rd_load_delete");
    AddLoads(&db,
             {"12-1-0-ABC-100-200", "12-1-0-ABC-300-400", "12-1-0-ABD-100-200",
              "12-1-0-ABCD-100-200", "12-1-0-A_C-100-200", "12-1-0-A%C-100-200"},
             1000);
    for (const Case& c : cases) {
        // With the date 0 only the load id can choose rows, so an id that is null, empty or has
        // fewer than two dashes leaves no criterion and gives 8.
        const int rc = db.Unit([&](KovServer* s) { return KovDB_RDLoadDelete(s, c.load_id, 0); });
        EXPECT_EQ(rc, c.rc) << (c.load_id ? c.load_id : "(null)");
        EXPECT_EQ(LoadIds(&db), c.left) << (c.load_id ? c.load_id : "(null)");
    }
}

// The pattern is the id up to and including its second-last dash, with '!' put before each '!',
// '_' and '%', then a closing '%'. So "5-1-0-a!b_c%d-1-2" is cut to "5-1-0-a!b_c%d-" and becomes
// "5-1-0-a!!b!_c!%d-%". An id needs two dashes; the part before them may be empty, as in "-1-2".
TEST(RDLoads, PatternOfALoadId) {
    struct Case {
        const char* load_id;
        bool ok;
        const char* pattern;
    } cases[] = {
        {"12-1-0-ABC-100-200", true, "12-1-0-ABC-%"},
        {"5-1-0-a!b_c%d-1-2", true, "5-1-0-a!!b!_c!%d-%"},
        {"x-1-2", true, "x-%"},
        {"-1-2", true, "-%"},
        {"12-ABC", false, ""},
        {"ABC-", false, ""},
        {"nodash", false, ""},
        {nullptr, false, ""},
    };
    for (const Case& c : cases) {
        std::string pattern;
        const char* shown = c.load_id ? c.load_id : "(null)";
        EXPECT_EQ(KovRDP_LoadPattern(c.load_id, &pattern), c.ok) << shown;
        EXPECT_EQ(pattern, c.pattern) << shown;
    }
}

// A null or empty load id leaves the choice to the date, and the date itself is included: 999
// finds nothing and gives 11, while 1000 deletes the row dated 1000 and keeps the one dated 2000.
TEST(RDLoads, DeleteByExpirationDate) {
    Distribution db("rd_load_expire");
    AddLoads(&db, {"12-1-0-OLD-1-2"}, 1000);
    AddLoads(&db, {"12-1-0-NEW-1-2"}, 2000);
    EXPECT_EQ(db.Unit([](KovServer* s) { return KovDB_RDLoadDelete(s, nullptr, 999); }), 11);
    EXPECT_EQ(db.Unit([](KovServer* s) { return KovDB_RDLoadDelete(s, "", 1000); }), 0);
    EXPECT_EQ(LoadIds(&db), std::set<std::string>{"12-1-0-NEW-1-2"});
}

// The row id alone must be unique: the second add has another load id and is still refused.
TEST(RDLoads, AddOfAnExistingIdIs5) {
    Distribution db("rd_load_dup");
    EXPECT_EQ(db.Unit([](KovServer* s) { return KovDB_RDLoadAdd(s, 7, 1, 12, "a-b-c"); }), 0);
    EXPECT_EQ(db.Unit([](KovServer* s) { return KovDB_RDLoadAdd(s, 7, 1, 12, "d-e-f"); }), 5);
}

// The loads of group `agid` that a load query delivers, in load-id order.
std::vector<std::string> QueryLoads(Distribution* db, std::int32_t agid, KovDateType last_run) {
    std::vector<std::string> ids;
    EXPECT_EQ(db->Unit([&](KovServer* s) {
        KovRDLoadInfo info{};
        int rc = KovDB_RDLoadQuery(s, agid, last_run, &info);
        for (; rc == 0; rc = KovDB_RDLoadQueryNext(s, &info)) {
            EXPECT_EQ(info.agid, agid);
            ids.push_back(info.load_id);
            // Cleared so that a field the next row fails to fill cannot pass with the previous
            // row's value.
            info = {};
        }
        // 11 is the normal end of the rows and counts as success; another code stays as it is and
        // fails the expectation around the unit.
        return rc == 11 ? 0 : rc;
    }),
              0);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Waits for the next second of the clock; returns it.
KovDateType NextSecond() {
    const KovDateType now = KovDate_GetCurrent('Z');
    KovDateType t;
    while ((t = KovDate_GetCurrent('Z')) == now)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return t;
}

// A load is delivered if its date lies after the start of the window, after the last run and
// before now. The HOUR load is dated now - 3600: a last run at that same second excludes it, one
// at now - 3601 lets it through.
TEST(RDLoads, QueryTakesTheWindowAndTheLastRunBothExclusive) {
    Distribution db("rd_load_query");
    const KovDateType now = KovDate_GetCurrent('Z');
    AddLoads(&db, {"12-1-0-OLD-1-2"}, now - 25 * 3600);  // outside the 24 hours
    AddLoads(&db, {"12-1-0-HOUR-1-2"}, now - 3600);      // inside
    AddLoads(&db, {"12-1-0-LATER-1-2"}, now + 3600);     // not yet
    EXPECT_EQ(QueryLoads(&db, 12, 0), std::vector<std::string>{"12-1-0-HOUR-1-2"});
    EXPECT_EQ(QueryLoads(&db, 13, 0), std::vector<std::string>{});
    // A last run after every load: nothing; at the load's date: nothing.
    EXPECT_EQ(QueryLoads(&db, 12, now), std::vector<std::string>{});
    EXPECT_EQ(QueryLoads(&db, 12, now - 3600), std::vector<std::string>{});
    EXPECT_EQ(QueryLoads(&db, 12, now - 3601), std::vector<std::string>{"12-1-0-HOUR-1-2"});
    // A window of 0 hours holds nothing.
    ASSERT_EQ(db.Sql("UPDATE ROOT.ZELRDSYS SET load_window = 0"), 0);
    // The window counts back from now, so with 0 hours its start and end meet and no date lies
    // between them.
    EXPECT_EQ(QueryLoads(&db, 12, 0), std::vector<std::string>{});
}

TEST(RDLoads, ALoadOfThisSecondComesWithTheNext) {
    Distribution db("rd_load_now");
    // Added and queried within one second of the clock: not delivered.
    for (int attempt = 0;; ++attempt) {
        const KovDateType t = NextSecond();
        AddLoads(&db, {"12-1-0-NOW-" + std::to_string(attempt) + "-0"}, t);
        const std::vector<std::string> seen = QueryLoads(&db, 12, 0);
        // If the second changed, the query may rightly have delivered the load, so the attempt
        // proves nothing. The fourth such attempt fails the test instead of looping on.
        if (KovDate_GetCurrent('Z') != t) {
            ASSERT_LT(attempt, 3) << "the clock moved on during every attempt";
            continue;
        }
        EXPECT_EQ(seen, std::vector<std::string>{});
        NextSecond();
        // Each attempt has left one load, and all of them now lie in past seconds: one load after
        // attempt 0, two after attempt 1.
        EXPECT_EQ(QueryLoads(&db, 12, 0).size(), static_cast<std::size_t>(attempt + 1));
        break;
    }
}

// The arguments after the row's id are schedule, time, repeat and state, and a 0 leaves its column
// alone. The row goes from "7,1000,8,D" to "7,2000,8,D" when only the time is given, then to
// "9,2000,65,E" when everything but the time is.
TEST(RDExecuteRows, UpdateSetsOnlyWhatIsGiven) {
    Distribution db("rd_exec_update");
    ASSERT_EQ(db.Sql("INSERT INTO ROOT.ZELRDSET VALUES (100, 7, 1000, 8, 'D')"), 0);
    // Joins the columns into one text, so that a single comparison also catches a change to a
    // column that should have stayed.
    auto row = [&] {
        return db.Value(
            "SELECT CAST(sched_id AS VARCHAR(10)) || ',' || CAST(exetime AS "
            "VARCHAR(20)) || ',' || CAST(repeat AS VARCHAR(10)) || ',' || state FROM "
            "ROOT.ZELRDSET WHERE dis_id = 100");
    };
    EXPECT_EQ(db.Unit([](KovServer* s) { return KovDB_RDExecuteTblUpdate(s, 100, 0, 2000, 0, 0); }),
              0);
    EXPECT_EQ(row(), "7,2000,8,D");
    // The state is a bound one-byte value that the letter still matches.
    EXPECT_EQ(
        db.Unit([](KovServer* s) { return KovDB_RDExecuteTblUpdate(s, 100, 9, 0, 0x41, 'E'); }), 0);
    EXPECT_EQ(row(), "9,2000,65,E");
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM ROOT.ZELRDSET WHERE state = 'E'"), "1");
    // Nothing to set: no statement, no failure.
    EXPECT_EQ(db.Unit([](KovServer* s) { return KovDB_RDExecuteTblUpdate(s, 100, 0, 0, 0, 0); }),
              0);
    EXPECT_EQ(row(), "9,2000,65,E");
    // Here there is something to set but no row 101, so the statement runs and finds nothing. That
    // gives 11, unlike the call with nothing to set, which gives 0 without looking for a row.
    EXPECT_EQ(db.Unit([](KovServer* s) { return KovDB_RDExecuteTblUpdate(s, 101, 0, 5, 0, 0); }),
              11);
}

TEST(RDDriver, AOneByteBinaryValueIsTheLetterItself) {
    // Bound as the tables bind it: binary of one byte, length 1.
    Distribution db("rd_driver_b1");
    const KovDBMSFuncs& f = db.ctx()->funcs;
    // 'E' goes into the row with rec_id 1 and the zero byte into the one with rec_id 2; the checks
    // below tell the two apart by that number.
    for (char state : {'E', '\0'}) {
        ASSERT_EQ(db.Unit([&](KovServer*) {
            dbtest::RawStmt st(f, db.ctx()->hdbc);
            std::string sql = "INSERT INTO ROOT.ZELRDDRM VALUES (1, " +
                              std::to_string(state == 'E' ? 1 : 2) + ", ?)";
            EXPECT_EQ(
                f.ZelSQLPrepare(st.get(), reinterpret_cast<ZelSQLCHAR*>(sql.data()), ZEL_SQL_NTS),
                0);
            char value = state;
            // The explicit length is what carries the zero byte; read as a terminated string, it
            // would be an empty value.
            ZelSQLLEN length = 1;
            EXPECT_EQ(f.ZelSQLBindParameter(st.get(), 1, 1, ZEL_SQL_C_BINARY, ZEL_SQL_BINARY, 1, 0,
                                            &value, 1, &length),
                      0);
            // The driver reads value and length only now, through the bound pointers, so the
            // execute has to happen while both are still in scope.
            return f.ZelSQLExecute(st.get());
        }),
                  0);
    }
    EXPECT_EQ(db.Value("SELECT rec_id FROM ROOT.ZELRDDRM WHERE state = 'E'"), "1");
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM ROOT.ZELRDDRM WHERE state = 'D'"), "0");
    EXPECT_EQ(db.Value("SELECT typeof(state) FROM ROOT.ZELRDDRM WHERE rec_id = 1"), "text");
    // The zero byte keeps its length of one.
    EXPECT_EQ(db.Value("SELECT length(CAST(state AS BLOB)) FROM ROOT.ZELRDDRM WHERE rec_id = 2"),
              "1");
    EXPECT_EQ(db.Value("SELECT hex(state) FROM ROOT.ZELRDDRM WHERE rec_id = 2"), "00");
}

TEST(RDRows, StatementTextsBindEveryValue) {
    // The apostrophe, the repeat with its top bit set, the negative date and the one beyond 32
    // bits would each need care if written into the SQL. The values text must show only one "?"
    // for each column, whatever the record holds.
    KovRDSchedule s = Schedule(17, "It's mine");
    s.repeat = 0x80000000u;
    s.enddate = -5;
    s.create_date = 1LL << 40;
    // Each entry gives a column's name, type, size and place in the record. The static order of
    // this array decides the order of the placeholders, the parameters and the select list.
    constexpr KovDBColumn kColumns[] = {
        {"sched_id", kKovDBInt, 0, offsetof(KovRDSchedule, sched_id)},
        {"name", kKovDBText, 60, offsetof(KovRDSchedule, name)},
        {"retry", kKovDBByte, 1, offsetof(KovRDSchedule, retry)},
        {"repeat", kKovDBInt, 0, offsetof(KovRDSchedule, repeat)},
        {"enddate", kKovDBDate, 0, offsetof(KovRDSchedule, enddate)},
        {"create_date", kKovDBDate, 0, offsetof(KovRDSchedule, create_date)},
    };
    const KovCatTable table{0, kColumns, 1};
    std::vector<KovDBParam> params;
    EXPECT_EQ(KovRDP_Values(table, &s, &params), "?, ?, ?, ?, ?, ?");
    // Each parameter points at its field, in column order.
    ASSERT_EQ(params.size(), std::size(kColumns));
    // A byte pointer, because the column offsets count bytes from the start of the record.
    const auto* base = reinterpret_cast<const unsigned char*>(&s);
    for (std::size_t i = 0; i < params.size(); ++i) {
        SCOPED_TRACE(kColumns[i].name);
        EXPECT_EQ(params[i].type, kColumns[i].type);
        EXPECT_EQ(params[i].size, kColumns[i].size);
        // The parameter points into the record and holds no copy, so the record must outlive the
        // statement that uses it.
        EXPECT_EQ(params[i].value, base + kColumns[i].offset);
    }
    EXPECT_EQ(KovRDP_SelectList(kColumns, "s."),
              "s.sched_id, s.name, s.retry, s.repeat, s.enddate, s.create_date");
}

TEST(RDRows, CountsAreShortAndAFailedCountIsZero) {
    Distribution db("rd_count");
    ASSERT_EQ(db.Sql("INSERT INTO ROOT.ZELRDDRM VALUES (1, 5, 'E')"), 0);
    ASSERT_EQ(db.Sql("INSERT INTO ROOT.ZELRDDRM VALUES (1, 6, 'D')"), 0);
    ASSERT_EQ(db.Sql("INSERT INTO ROOT.ZELRDDRM VALUES (2, 5, 'E')"), 0);
    db.Unit([](KovServer* s) {
        // An empty condition counts the whole table: three rows, two of them with dis_id 1.
        EXPECT_EQ(KovRDP_Count(s, "count", kKovTblRdDrm, ""), 3);
        EXPECT_EQ(KovRDP_Count(s, "count", kKovTblRdDrm, "dis_id = 1"), 2);
        EXPECT_EQ(KovRDP_Count(s, "count", kKovTblRdDrm, "dis_id = 3"), 0);
        return 0;
    });
    EXPECT_EQ(db.Unit([](KovServer* s) {
        // The unknown column makes the statement fail, and the count is still 0, the same as for
        // dis_id 3 above. A caller therefore cannot tell a failed count from an empty one by the
        // result alone.
        return KovRDP_Count(s, "count", kKovTblRdDrm, "no_such_column = 1");
    }),
              0);
}

}  // namespace
}  // namespace zelrddb_sys_test
