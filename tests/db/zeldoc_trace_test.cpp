// Trace lines of the document index on the embedded database: with the
// database component on, a search leaves its entry, continuation, binding
// and RC lines, and loads, updates, unloads, expiries and the load table
// their entry lines; failed statements and refused bindings leave a line
// that names them (long statements replaced by a pointer to the database's
// own diagnostics); with the component off the same work writes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/db/tracefile.h"
#include "tests/db/zeldoc_testutil.h"
#include "wire/zelcs_results.h"

namespace zeldoc_trace_test {

namespace {

using doctest::Doc;
using doctest::Load;

class DocTrace : public doctest::Fixture {
  protected:
    void SetUp() override {
        ASSERT_TRUE(trace_.Start("doctrace", Levels()));
        std::strcpy(server()->msg_info.user_id, "tracer");
        Fixture::SetUp();
    }
    void TearDown() override {
        Fixture::TearDown();
        trace_.Stop();
    }
    virtual const char* Levels() const { return "00000000F"; }

    // Runs a search to its end: the rows (or counts) delivered and the
    // last result.
    int Search(const KovSegList& list, const char* condition, int* delivered, bool counts = false) {
        KovDoc* doc = nullptr;
        std::int32_t n = 0;
        std::int32_t* count = counts ? &n : nullptr;
        *delivered = 0;
        int rc = KovDB_DocQuery(server(), &group_.g, &list, condition, nullptr, 0, &doc, count);
        while (rc == 0) {
            ++*delivered;
            rc = KovDB_DocQueryNext(server(), &group_.g, &doc, count);
        }
        KovCS_DocFree(&group_.g, doc);
        return rc;
    }
    // A list of `n` entries naming the fixture's segment.
    KovSegList List(int n) {
        segs_.assign(static_cast<std::size_t>(n), seg_);
        return KovSegList{static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(n),
                          segs_.data()};
    }
    void ExpectLine(const char* level, const char* function, const std::string& message) {
        EXPECT_EQ(trace_.Count(level, function, message), 1)
            << level << " " << function << " " << message << "\n"
            << trace_.Dump();
    }

    dbtest::TraceFile trace_;
    std::vector<KovSegment> segs_;
};

TEST_F(DocTrace, SearchLeavesEntryContinuationBindAndReturnLines) {
    Load load(group_, "L1", 3);
    ASSERT_EQ(LoadRows(load), 0);
    int rows = 0;
    EXPECT_EQ(Search(List(1), "1;acct;'ACCT1';WHERE acct = ?", &rows), kKovCSNotFound);
    EXPECT_EQ(rows, 1);
    ExpectLine("INFO", "KovDBP_DocQuery",
               "Querying documents (ag[5100,'Statements'], rows=0 ws='1;acct;'ACCT1';WHERE acct "
               "= ?')");
    ExpectLine("INFO", "KovDBP_DocTkBind",
               "Bind parameter marker for DocQuery: ag=[5100, Statements], ag flds num=8, "
               "num_param=1");
    ExpectLine("INFO", "KovDBP_DocTkBind",
               "SQLBindParam #1: ctype=1, sqltype=12, datalen=10, value=\"ACCT1\", avl=-3");
    ExpectLine("INFO", "KovDBP_DocQuery",
               "Fetches the next rowset of data from the result set (current cnt = 1)");
    ExpectLine("RETURN", "KovDB_DocQuery", "RC=0");
    ExpectLine("RETURN", "KovDB_DocQueryNext", "RC=11");
    EXPECT_GE(trace_.Count("RETURN", "KovDBP_DocBuildParam", "RC=0"), 1);
    EXPECT_GE(trace_.Count("RETURN", "KovDBP_DocSetParam", "RC=0"), 1);

    // Seventeen tables take two statements: the second is announced.
    EXPECT_EQ(Search(List(17), nullptr, &rows, true), kKovCSNotFound);
    EXPECT_EQ(rows, 17);
    ExpectLine("INFO", "KovDBP_DocQueryNext",
               "Querying documents for the next segments (done 16 of 17)");
    // A condition of 256 characters or more is not copied into a line.
    std::string longer = "WHERE acct = 'ACCT1'" + std::string(260, ' ');
    EXPECT_EQ(Search(List(1), longer.c_str(), &rows), kKovCSNotFound);
    ExpectLine("INFO", "KovDBP_DocQuery",
               "Querying documents (ag[5100,'Statements'], rows=0 ws='SQL statement too long for "
               "output.See database snapshot or CLI trace')");
}

TEST_F(DocTrace, FailedStatementsAreNamed) {
    Load load(group_, "L1", 3);
    ASSERT_EQ(LoadRows(load), 0);
    int rows = 0;
    // A search statement the driver refuses, short and long.
    watch_.fail_direct_containing = "SELECT VTTBL";
    watch_.fail_direct_containing_count = 2;
    EXPECT_NE(Search(List(1), "WHERE acct = 'ACCT1'", &rows), kKovCSNotFound);
    EXPECT_EQ(trace_.Containing(
                  "ERROR  KovDBP_DocQuery Unable to execute.See CLI trace for more (sql_rc=-1, "
                  "rc=6, sql='SELECT VTTBL.*, 'AAA1' FROM ROOT.AAA1 VTTBL WHERE (acct = ?)"),
              1)
        << trace_.Dump();
    EXPECT_NE(Search(List(16), nullptr, &rows), kKovCSNotFound);
    ExpectLine("ERROR", "KovDBP_DocQuery",
               "Unable to execute.See CLI trace for more (sql_rc=-1, rc=6, sql='SQL statement too "
               "long for output.See database snapshot or CLI trace')");

    // A load into a table that is not there cannot prepare its INSERT.
    KovSegment missing = seg_;
    std::strcpy(missing.table_name, "NOPE1");
    std::int32_t committed = 0;
    EXPECT_NE(KovDB_DocLoad(server(), &group_.g, &missing, load.list(), nullptr, 0, 3, &committed),
              0);
    std::string insert = "INSERT INTO ROOT.NOPE1 VALUES (?";
    for (int i = 1; i < 17; ++i) insert += ", ?";  // ten fixed columns, seven stored fields
    ExpectLine("ERROR", "KovDB_DocLoad",
               "Unable to prepare stmt (sql_rc=-1, sql='" + insert + ")').Check table definition");

    // A parameter name that is neither a field nor a document column.
    EXPECT_NE(Search(List(1), "1;nosuch;'x';WHERE acct = ?", &rows), kKovCSNotFound);
    ExpectLine("ERROR", "KovDBP_DocTkParamBind",
               "The param (1,NOSUCH) not found in the VT doc flds or the ag (Statements) flds");
}

// A bind that the driver refuses for one parameter number, or for one
// buffer type.
int g_refused = 0;
int g_refused_type = 0;
KovDBMSFuncs g_funcs;
ZelSQLRETURN RefuseOne(ZelSQLHSTMT s, ZelSQLUSMALLINT n, ZelSQLSMALLINT io, ZelSQLSMALLINT c,
                       ZelSQLSMALLINT sql, ZelSQLULEN size, ZelSQLSMALLINT digits, ZelSQLPOINTER v,
                       ZelSQLLEN len, ZelSQLLEN* ind) {
    if (n == g_refused || (g_refused_type != 0 && c == g_refused_type)) return ZEL_SQL_ERROR;
    return g_funcs.ZelSQLBindParameter(s, n, io, c, sql, size, digits, v, len, ind);
}

TEST_F(DocTrace, RefusedBindsShowTheirValueByType) {
    Load load(group_, "L1", 2);
    ASSERT_EQ(LoadRows(load), 0);
    const Doc& doc = load.docs[1];  // rdate 1001, acct ACCT1, amount 1.5
    Doc annotated(doc);
    annotated.handle.annot = 1;
    struct Case {
        int param;
        int type;     // a buffer type refused wherever it is bound
        bool update;  // the annotation flag alone changes: ANNOT is bound
        const char* message;
    } cases[] = {
        {1, 0, false, "Bind Parameter (param=1, value=1001, sql_rc=-1).Check col definition"},
        {2, 0, false, "Bind Parameter (param=2, value='ACCT1', sql_rc=-1).Check col definition"},
        {3, 0, false, "Bind Parameter (param=3, value=1.500000, sql_rc=-1).Check col definition"},
        {0, ZEL_SQL_C_BINARY, true, "Unknown data type; Check CLI trace"},
    };
    g_funcs = ctx()->funcs;
    for (const Case& c : cases) {
        g_refused = c.param;
        g_refused_type = c.type;
        ctx()->funcs.ZelSQLBindParameter = RefuseOne;
        int rc = c.update ? KovDB_DocUpdate(server(), &group_.g, &seg_, &doc.doc, &annotated.doc)
                          : KovDB_DocDelete(server(), &group_.g, &seg_, &doc.doc);
        ctx()->funcs.ZelSQLBindParameter = g_funcs.ZelSQLBindParameter;
        EXPECT_NE(rc, 0) << c.message;
        ExpectLine("ERROR", "KovDBP_DocSetParam", c.message);
    }
    EXPECT_EQ(Rows(), 2);
}

TEST_F(DocTrace, RowsLoadsUnloadsAndTheLoadTableLeaveTheirLines) {
    Load load(group_, "L1", 3);
    ASSERT_EQ(LoadRows(load), 0);
    Doc changed(load.docs[0]);
    changed.values[4].i16 = 5;
    ASSERT_EQ(KovDB_DocUpdate(server(), &group_.g, &seg_, &load.docs[0].doc, &changed.doc), 0);
    KovLoad l{};
    l.agid = group_.g.agid;
    l.pri_nid = 1;
    std::strcpy(l.name, "L1");
    ASSERT_EQ(KovDB_LoadAdd(server(), &l), 0);
    std::int32_t deleted = 0;
    ASSERT_EQ(KovDB_DocUnLoad(server(), &seg_, 1, &l, &deleted), 0);
    EXPECT_EQ(deleted, 3);
    ASSERT_EQ(KovDB_DocExpire(server(), &seg_, "rdate", 1500, nullptr, nullptr, 0, 0, &deleted), 0);

    ExpectLine("INFO", "KovDB_DocLoad",
               "Loading document (ag[5100,'Statements'], segTable=AAA1, bgnRow=0, numRows=3");
    ExpectLine("INFO", "KovDB_DocUpdate",
               "Updating document (ag[5100,'Statements'], segTable=AAA1)");
    ExpectLine("INFO", "KovDB_LoadAdd",
               "Adding new load (5100, 1, 0, L1, 0, 0, 0 0) by user tracer");
    ExpectLine("INFO", "KovDB_DocUnLoad",
               "Unloading documents (agid=5100, segTable=AAA1, num_loads=1)");
    ExpectLine("INFO", "KovDBP_DocUnLoad",
               "Unloading doc (segTable=AAA1, numLoad=1, dbName=, date=0");
    ExpectLine("INFO", "KovDBP_DocUnLoad",
               "Unloading doc (segTable=AAA1, numLoad=0, dbName=rdate, date=1500");
}

class DocTraceOff : public DocTrace {
  protected:
    // Another component keeps the trace on; the database component is 0.
    const char* Levels() const override { return "00F"; }
};

TEST_F(DocTraceOff, NothingWhenTheComponentIsOff) {
    Load load(group_, "L1", 3);
    ASSERT_EQ(LoadRows(load), 0);
    int rows = 0;
    EXPECT_EQ(Search(List(1), "1;acct;'ACCT1';WHERE acct = ?", &rows), kKovCSNotFound);
    watch_.fail_direct_containing = "SELECT VTTBL";
    watch_.fail_direct_containing_count = 1;
    EXPECT_NE(Search(List(1), nullptr, &rows), kKovCSNotFound);
    std::int32_t deleted = 0;
    ASSERT_EQ(KovDB_DocExpire(server(), &seg_, "rdate", 1500, nullptr, nullptr, 0, 0, &deleted), 0);
    EXPECT_EQ(trace_.Containing(" KovDB_Doc"), 0) << trace_.Dump();
    EXPECT_EQ(trace_.Containing(" KovDBP_Doc"), 0) << trace_.Dump();
}

}  // namespace
}  // namespace zeldoc_trace_test
