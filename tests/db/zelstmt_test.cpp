// The statement type on the embedded database: its handle freed on every
// way out, the first failure kept (also over a failing free), values copied
// when they are bound, failures classified once and named by the place the
// statement was made, a failed call never reported as a success, rows
// copied by their column table (through a buffer that is kept between
// queries and grows for a wider record), the lines of refused bindings,
// the cancel protocol, and the statement texts of column tables.
#include "db/zelstmt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "db/zeldoc.h"
#include "db/zelseg.h"
#include "tests/db/dbtest.h"
#include "tests/db/faultshim.h"
#include "tests/db/tracefile.h"
#include "wire/zelcs_results.h"

namespace zelstmt_test {

namespace {

using dbtest::FaultShim;

// One row of the scratch table ROOT.T as a record.
struct Row {
    std::int32_t n;
    char s[21];
    std::int64_t d;
    std::int16_t b;
};
constexpr KovDBColumn kRowColumns[] = {
    {"n", kKovDBInt, 0, offsetof(Row, n)},
    {"s", kKovDBText, 20, offsetof(Row, s)},
    {"d", kKovDBDate, 0, offsetof(Row, d)},
    {"b", kKovDBShort, 0, offsetof(Row, b)},
};

class Stmt : public ::testing::Test {
  protected:
    Stmt() : db_("stmt") {}
    void SetUp() override {
        db_.SeedSystemRow();
        ASSERT_EQ(KovDB_Init(server()), 0);
        // The text column is wider than the record's field, which cuts it.
        ASSERT_EQ(db_.Exec("CREATE TABLE ROOT.T (n INTEGER, s VARCHAR(40), d BIGINT, b SMALLINT)"),
                  0);
        ASSERT_EQ(db_.Exec("CREATE UNIQUE INDEX ROOT.T_N ON ROOT.T (n)"), 0);
        ASSERT_EQ(KovDB_Commit(server(), 0, "t", __LINE__), 0);
    }
    void TearDown() override { KovDB_Term(server(), 0); }
    KovServer* server() { return db_.server(); }
    KovDBContext* ctx() { return db_.ctx(); }

    // The rows of ROOT.T in the order of n, through a fetch buffer laid out
    // by the column table `columns` of a Row.
    std::vector<Row> Rows(std::span<const KovDBColumn> columns = kRowColumns) {
        std::vector<Row> rows;
        KovDBStmt st(server(), "t", "Rows");
        KovDBRow buffer;
        int rc = st.Alloc();
        if (rc == 0)
            rc = st.ExecDirect("SELECT " + KovDBP_ColumnList(server(), columns) +
                               " FROM ROOT.T ORDER BY n");
        if (rc == 0) rc = buffer.Make(columns, sizeof(Row));
        if (rc == 0) rc = buffer.Bind(&st);
        if (rc == 0)
            rc = KovDBP_EachRow(&st, [&] {
                Row r;
                std::memset(&r, 0x5A, sizeof r);  // what the copy leaves alone stays visible
                buffer.CopyTo(&r);
                rows.push_back(r);
                return 0;
            });
        EXPECT_EQ(st.Close(rc), 0);
        return rows;
    }

    dbtest::Database db_;
};

TEST_F(Stmt, HandlesAreFreedOnEveryWayOut) {
    KovLoad load{};
    load.agid = 5000;
    std::strcpy(load.name, "L1");
    std::int32_t id = 0;
    KovSystem system{};
    KovSegment segment{};
    struct Operation {
        const char* name;
        std::function<int()> run;
    } operations[] = {
        {"system read", [&] { return KovDB_SystemGetInfo(server(), &system); }},
        {"system write", [&] { return KovDB_SystemUpdate(server(), &system); }},
        {"counter", [&] { return KovDBP_GetNextId(server(), &id); }},
        {"load add", [&] { return KovDB_LoadAdd(server(), &load); }},
        {"load query",
         [&] {
             int rc = KovDB_LoadQuery(server(), 5000, 0, 0, 1, &load);
             while (rc == 0) rc = KovDB_LoadQueryNext(server(), &load);
             return rc == 11 ? 0 : rc;
         }},
        {"segment query",
         [&] {
             int rc = KovDB_SegmentQuery(server(), 5000, 0, 0, 0, nullptr, nullptr, &segment);
             while (rc == 0) rc = KovDB_SegmentQueryNext(server(), &segment);
             return rc == 11 ? 0 : rc;
         }},
    };
    const FaultShim::Entry entries[] = {
        FaultShim::kAlloc,   FaultShim::kPrepare,    FaultShim::kBindParameter,
        FaultShim::kExecute, FaultShim::kExecDirect, FaultShim::kBindCol,
        FaultShim::kFetch,   FaultShim::kCursorName, FaultShim::kFree};
    for (const Operation& op : operations) {
        for (FaultShim::Entry entry : entries) {
            for (int nth : {1, 2}) {
                FaultShim shim(ctx());
                shim.Fail(entry, nth, ZEL_SQL_ERROR);
                const int rc = op.run();
                EXPECT_EQ(shim.Open(), 0) << op.name << ", entry " << entry << ", call " << nth;
                // A query's last free follows its end (11), which stays the
                // result.
                if (shim.Calls(entry) >= nth && entry != FaultShim::kFree) {
                    EXPECT_NE(rc, 0) << op.name << ", entry " << entry << ", call " << nth;
                }
                KovDB_Commit(server(), kKovCSFailed, "t", __LINE__);
            }
        }
    }
}

TEST_F(Stmt, FirstFailureWinsAlsoOverTheFree) {
    FaultShim shim(ctx());
    {
        // Success, then a failing free: the free's failure is the result.
        KovDBStmt st(server(), "t", "T");
        ASSERT_EQ(st.Alloc(), 0);
        EXPECT_EQ(st.ExecDirect("INSERT INTO ROOT.T (n) VALUES (1)"), 0);
        shim.Fail(FaultShim::kFree, 1, ZEL_SQL_ERROR);
        EXPECT_EQ(st.Close(0), kKovCSFailed);
    }
    {
        // A duplicate that the caller takes as "exists", then a failing
        // free: the duplicate stays the result.
        KovDBStmt st(server(), "t", "T");
        ASSERT_EQ(st.Alloc(), 0);
        int rc = st.ExecDirect("INSERT INTO ROOT.T (n) VALUES (1)", {.default_rc = 5});
        EXPECT_EQ(rc, kKovCSExists);
        shim.Fail(FaultShim::kFree, 1, ZEL_SQL_ERROR);
        EXPECT_EQ(st.Close(rc), kKovCSExists);
    }
    {
        // Left without Close: the destructor frees it.
        KovDBStmt st(server(), "t", "T");
        ASSERT_EQ(st.Alloc(), 0);
        EXPECT_EQ(shim.Open(), 1);
    }
    EXPECT_EQ(shim.Open(), 0);
    // A write of the database core whose free fails.
    KovSystem system{};
    ASSERT_EQ(KovDB_SystemGetInfo(server(), &system), 0);
    shim.Fail(FaultShim::kFree, 1, ZEL_SQL_ERROR);
    EXPECT_EQ(KovDB_SystemUpdate(server(), &system), kKovCSFailed);
    EXPECT_EQ(shim.Open(), 0);
}

TEST_F(Stmt, ValuesAreCopiedWhenBound) {
    KovDBStmt st(server(), "t", "T");
    ASSERT_EQ(st.Alloc(), 0);
    ASSERT_EQ(st.Prepare("INSERT INTO ROOT.T (n, s, d, b) VALUES (?, ?, ?, ?)"), 0);
    {
        std::int32_t n = 7;
        std::string s = "seven";
        std::int64_t d = std::int64_t{1} << 40;
        std::int16_t b = -3;
        ASSERT_EQ(st.BindParam(KovDBParam::Int(&n)), 0);
        ASSERT_EQ(st.BindParam(KovDBParam::Text(s.c_str(), 20)), 0);
        ASSERT_EQ(st.BindParam(KovDBParam::Date(&d)), 0);
        ASSERT_EQ(st.BindParam(KovDBParam::Short(&b)), 0);
        // The caller's values change (and go) before the statement runs.
        n = 8;
        s = "changed after the bind";
        d = 0;
        b = 0;
    }
    ASSERT_EQ(st.Execute(), 0);
    ASSERT_EQ(st.Close(0), 0);
    std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].n, 7);
    EXPECT_STREQ(rows[0].s, "seven");
    EXPECT_EQ(rows[0].d, std::int64_t{1} << 40);
    EXPECT_EQ(rows[0].b, -3);
}

TEST_F(Stmt, RowsAreCopiedByTheirColumnTable) {
    ASSERT_EQ(db_.Exec("INSERT INTO ROOT.T VALUES (1, 'abcdefghijklmnopqrstuvwxyz', 5, 6)"), 0);
    ASSERT_EQ(db_.Exec("INSERT INTO ROOT.T (n) VALUES (2)"), 0);
    std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_STREQ(rows[0].s, "abcdefghijklmnopqrst");  // cut to the field
    EXPECT_EQ(rows[0].d, 5);
    // NULL texts are empty, NULL numbers 0.
    EXPECT_STREQ(rows[1].s, "");
    EXPECT_EQ(rows[1].d, 0);
    EXPECT_EQ(rows[1].b, 0);
    // A fetch buffer of the first columns copies only those.
    rows = Rows(std::span(kRowColumns).first(1));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].n, 2);
    EXPECT_EQ(rows[1].d, 0x5A5A5A5A5A5A5A5A);
}

// A record laid out wider than Row: its text field lies past Row's end.
struct WideRow {
    std::int32_t n;
    char pad[200];
    char s[41];
};
constexpr KovDBColumn kWideColumns[] = {
    {"n", kKovDBInt, 0, offsetof(WideRow, n)},
    {"s", kKovDBText, 40, offsetof(WideRow, s)},
};

TEST_F(Stmt, ABufferKeptBetweenQueriesGrowsForAWiderRecord) {
    ASSERT_EQ(db_.Exec("INSERT INTO ROOT.T VALUES (1, 'abcdefghijklmnopqrstuvwxyz0123456789ABCD', "
                       "5, 6)"),
              0);
    KovDBRow buffer;
    ASSERT_EQ(buffer.Make(kRowColumns, sizeof(Row)), 0);
    buffer.Clear();
    EXPECT_FALSE(buffer.made());
    // Made again for a wider record, the fetch writes past the first
    // record's size (the sanitizer sees a write beyond the buffer).
    ASSERT_EQ(buffer.Make(kWideColumns, sizeof(WideRow)), 0);
    KovDBStmt st(server(), "t", "Wide");
    int rc = st.Alloc();
    if (rc == 0)
        rc = st.ExecDirect("SELECT " + KovDBP_ColumnList(server(), kWideColumns) + " FROM ROOT.T");
    if (rc == 0) rc = buffer.Bind(&st);
    if (rc == 0) rc = st.Fetch();
    WideRow row{};
    if (rc == 0) buffer.CopyTo(&row);
    EXPECT_EQ(st.Close(rc), 0);
    EXPECT_STREQ(row.s, "abcdefghijklmnopqrstuvwxyz0123456789ABCD");
}

TEST_F(Stmt, FailuresNameTheUnitAndLineWhereTheStatementWasMade) {
    dbtest::WatchMessages();
    const int line = __LINE__ + 1;
    KovDBStmt st(server(), "unit.cpp", "T");
    ASSERT_EQ(st.Alloc(), 0);
    EXPECT_EQ(st.ExecDirect("SELEC nonsense"), kKovCSFailed);
    std::vector<dbtest::Posted> posted = dbtest::Messages();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].number, 13);
    EXPECT_EQ(posted[0].values[3], "unit.cpp");
    EXPECT_EQ(posted[0].values[4], std::to_string(line));
    // A statement made for a caller names the caller's place.
    st.At("caller.cpp", 77);
    EXPECT_EQ(st.Prepare("SELEC nonsense"), kKovCSFailed);
    posted = dbtest::Messages();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1].values[3], "caller.cpp");
    EXPECT_EQ(posted[1].values[4], "77");
}

TEST_F(Stmt, AFailedCallIsNeverReportedAsASuccess) {
    // A warning record that the classification finds harmless on a call
    // that failed.
    FaultShim shim(ctx());
    ctx()->kind = kKovDBMsSql;
    KovDBStmt st(server(), "t", "T");
    ASSERT_EQ(st.Alloc(), 0);
    shim.Fail(FaultShim::kExecDirect, 1, ZEL_SQL_ERROR, "01S02");
    EXPECT_EQ(st.ExecDirect("INSERT INTO ROOT.T (n) VALUES (3)"), kKovCSFailed);
    shim.Fail(FaultShim::kExecDirect, 1, ZEL_SQL_ERROR, "01S02");
    EXPECT_EQ(st.ExecDirect("INSERT INTO ROOT.T (n) VALUES (3)", {.default_rc = 0}), kKovCSFailed);
    // The same record on a success with information is a success.
    shim.Fail(FaultShim::kExecDirect, 1, ZEL_SQL_SUCCESS_WITH_INFO, "01S02");
    EXPECT_EQ(st.ExecDirect("INSERT INTO ROOT.T (n) VALUES (3)", {.info_ok = false}), 0);
    ctx()->kind = kKovDBOrvex;
}

TEST_F(Stmt, PendingCancelStopsRunsAndFetches) {
    FaultShim shim(ctx());
    KovDBStmt cancellable(server(), "t", "T");
    cancellable.SetCancellable(true);
    KovDBStmt plain(server(), "t", "T");
    ASSERT_EQ(cancellable.Alloc(), 0);
    ASSERT_EQ(plain.Alloc(), 0);
    KovDB_Cancel(server(), 1);
    EXPECT_EQ(cancellable.ExecDirect("SELECT n FROM ROOT.T"), 1);
    EXPECT_EQ(cancellable.Fetch(), 1);
    EXPECT_EQ(shim.Calls(FaultShim::kExecDirect), 0);
    EXPECT_EQ(shim.Calls(FaultShim::kFetch), 0);
    EXPECT_EQ(ctx()->running, nullptr);
    EXPECT_EQ(plain.ExecDirect("SELECT n FROM ROOT.T"), 0);
    KovDB_Cancel(server(), 0);
    EXPECT_EQ(cancellable.ExecDirect("SELECT n FROM ROOT.T"), 0);
    EXPECT_EQ(cancellable.Fetch(), kKovCSNotFound);
}

TEST_F(Stmt, RefusedBindsShowTheirValueByKind) {
    dbtest::TraceFile trace;
    ASSERT_TRUE(trace.Start("stmtbind", "00000000F"));
    const std::int32_t n = 42;
    const std::int16_t b = -3;
    const std::int64_t d = 1099511627776;
    const std::string longer(300, 'x');
    struct Case {
        KovDBParam param;
        std::string line;
    } cases[] = {
        {KovDBParam::Int(&n), "Bind Parameter (param=1, value=42, sql_rc=-1).Check col definition"},
        {KovDBParam::Short(&b),
         "Bind Parameter (param=1, value=-3, sql_rc=-1).Check col definition"},
        {KovDBParam::Date(&d),
         "Bind Parameter (param=1, value=1099511627776, sql_rc=-1).Check col definition"},
        {KovDBParam::Byte("A"),
         "Bind Parameter (param=1, value=0x41, sql_rc=-1).Check col definition"},
        {KovDBParam::Text("abc", 8),
         "Bind Parameter (param=1, value='abc', sql_rc=-1).Check col definition"},
        {KovDBParam::Text(longer.c_str(), 300),
         "Bind Parameter (param=1, len=300, sql_rc=-1).Check col def, CLI trace"},
        {KovDBParam::Text("SeCrEt", 8, true),
         "Bind Parameter (param=1, sql_rc=-1).Check col definition"},
    };
    FaultShim shim(ctx());
    for (const Case& c : cases) {
        KovDBStmt st(server(), "t", "BindCase");
        ASSERT_EQ(st.Alloc(), 0);
        shim.Fail(FaultShim::kBindParameter, 1, ZEL_SQL_ERROR);
        EXPECT_EQ(st.BindParam(c.param), kKovCSFailed);
        EXPECT_EQ(trace.Count("ERROR", "BindCase", c.line), 1) << c.line << "\n" << trace.Dump();
    }
    // A buffer bound in place is shown by its buffer type.
    KovDBStmt st(server(), "t", "BindBuffer");
    ASSERT_EQ(st.Alloc(), 0);
    char byte = 'B';
    shim.Fail(FaultShim::kBindParameter, 1, ZEL_SQL_ERROR);
    EXPECT_EQ(st.BindBuffer(1, ZEL_SQL_C_BINARY, ZEL_SQL_BINARY, 1, &byte, 1, nullptr),
              kKovCSFailed);
    EXPECT_EQ(trace.Count("ERROR", "BindBuffer", "Unknown data type; Check CLI trace"), 1);
    EXPECT_EQ(trace.Containing("SeCrEt"), 0);
    trace.Stop();
}

TEST(StmtTexts, ColumnTablesMakeTheStatementTexts) {
    dbtest::Record rec;
    rec.server->conn.db = new KovDBContext{};
    constexpr KovDBColumn kColumns[] = {
        {nullptr, kKovDBInt, 0, 0}, {"a", kKovDBText, 8, 4}, {"b", kKovDBDate, 0, 16}};
    for (KovDBKind kind : {kKovDBOrvex, kKovDBOracle}) {
        rec.ctx()->kind = kind;
        const std::string uid = kind == kKovDBOracle ? "user_uid" : "uid";
        EXPECT_EQ(KovDBP_ColumnList(rec.server, kColumns), uid + ", a, b");
        EXPECT_EQ(KovDBP_UpdateSql(rec.server, "O.T", kColumns, 1),
                  "UPDATE O.T SET a = ?, b = ? WHERE " + uid + " = ?");
        EXPECT_EQ(KovDBP_UpdateSql(rec.server, "O.T", kColumns, 2),
                  "UPDATE O.T SET b = ? WHERE " + uid + " = ? AND a = ?");
    }
    EXPECT_EQ(KovDBP_InsertSql("O.T", 3), "INSERT INTO O.T VALUES (?, ?, ?)");
}

}  // namespace
}  // namespace zelstmt_test
