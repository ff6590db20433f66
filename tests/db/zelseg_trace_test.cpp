// Trace lines of the segment routines on the embedded database: with the
// database component on, creating, querying, reserving, rewriting,
// recounting and dropping a segment each leave their line, the calls their
// RC line, and failed statements a line at the level their result calls
// for (an error, or a warning for a duplicate the caller may accept); with
// the component off the same work writes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/zeltrace.h"
#include "tests/db/tracefile.h"
#include "tests/db/zelseg_fixture.h"
#include "wire/zelcs_results.h"

namespace zelseg_trace_test {

namespace {

using namespace segtest;

// Keeps a trace file open around the whole life of the base fixture: it starts before the base
// sets up and stops after the base tears down, so lines from both phases are in the file too.
// Tests run the routines against server() and then read the file back through the helpers below,
// which is why they compare with a baseline or a minimum where setup may have written the same
// line.
class SegTrace : public Seg {
  protected:
    void SetUp() override {
        ASSERT_TRUE(trace_.Start("segtrace", "00000000F"));
        // The expected lines carry this id ("by user tracer", "by tracer"), so it must be changed
        // together with them.
        std::strcpy(server()->msg_info.user_id, "tracer");
        Seg::SetUp();
    }
    void TearDown() override {
        Seg::TearDown();
        trace_.Stop();
    }

    std::vector<std::string> Lines() const { return trace_.Lines(); }
    int Count(const char* level, const std::string& function, const std::string& message) const {
        return trace_.Count(level, function, message);
    }
    std::string Dump() const { return trace_.Dump(); }
    // Lines written by any segment routine.
    int SegmentLines() const {
        // The leading blank ties each match to the start of a name. A line holding two of these
        // names counts twice, so the sum is exact only as a test for zero.
        return trace_.Containing(" KovDB_Segment") + trace_.Containing(" KovDBP_Seg") +
               trace_.Containing(" KovDBP_CreateIndex ");
    }

    dbtest::TraceFile trace_;
};

TEST_F(SegTrace, EachStepOfASegmentLeavesItsLine) {
    Group group = Statements(5700);
    KovSegment seg = Segment(5700, "AAT1", 1000);
    // This one call has to yield four of the lines expected below: the INFO and RC=0 lines of the
    // add, and those of the index it creates.
    ASSERT_EQ(KovDB_SegmentAdd(server(), &group.g, 0, nullptr, &seg), 0);

    KovSegment row{};
    ASSERT_EQ(KovDB_SegmentQuery(server(), 5700, 0, 150, 150, "AAT1", nullptr, &row), 0);
    // The query must be read to its end: the table below expects RC=11, the result for no more
    // rows, while the call above found its row and returned 0.
    EXPECT_EQ(KovDB_SegmentQueryNext(server(), nullptr), kKovCSNotFound);
    std::uint32_t granted = 0;
    // The row filled here is the one the update, min/max and delete calls below work on.
    ASSERT_EQ(KovDB_SegmentLoad(server(), 5700, 0, 10, &granted, &row), 0);
    // Three different counts, so that a swap shows: they must come out as insRow=3, updRows=2,
    // delRow=1.
    ASSERT_EQ(KovDB_SegmentUpdate(server(), &row, 0, 3, 2, 1), 0);
    ASSERT_EQ(KovDB_SegmentMinMax(server(), &row, "rdate"), 0);
    std::int32_t deleted = 0;
    ASSERT_EQ(KovDB_SegmentDelete(server(), &row, 0, &deleted), 0);
    ASSERT_EQ(deleted, 1);

    struct Line {
        const char* level;
        const char* function;
        const char* message;
    };
    // The order of this table is not checked, only that each line is present. The names in the
    // index line derive from the segment's: AAT1 gives table ROOT.AAT1, index ROOT.AAT1_1 and
    // tablespace ROOT_AAT1.
    const Line expected[] = {
        {"INFO", "KovDBP_SegmentAdd",
         "Creating new segment (table_name=AAT1, ag[5700,Statements], action=F) by user tracer"},
        {"INFO", "KovDBP_CreateIndex",
         "Create index: ag=Statements, idx_exit_name=ROOT.AAT1_1, table=ROOT.AAT1, "
         "tablespace=ROOT_AAT1, columns=acct"},
        {"RETURN", "KovDBP_CreateIndex", "RC=0"},
        {"RETURN", "KovDBP_SegmentAdd", "RC=0"},
        {"INFO", "KovDBP_SegmentQuery",
         "Querying segment (agid=5700, closed_date=0, min=150, max=150, table=AAT1)"},
        {"RETURN", "KovDBP_SegmentQuery", "RC=11"},
        {"INFO", "KovDB_SegmentLoad",
         "Updating segment tab for inserted rows (agid=5700, rows=10, tableName=AAT1)"},
        {"RETURN", "KovDB_SegmentLoad", "RC=0"},
        {"INFO", "KovDB_SegmentUpdate",
         "Updating segment (tableName=AAT1, insRow=3, updRows=2, delRow=1) by tracer"},
        {"RETURN", "KovDB_SegmentUpdate", "RC=0"},
        {"INFO", "KovDB_SegmentMinMax",
         "Querying min/max from data segment (table_name=AAT1, db_name = rdate)"},
        {"INFO", "KovDB_SegmentDelete",
         "Deleting segment (table_name=AAT1, only_if_empty=0) by user tracer"},
        {"INFO", "KovDBP_SegmentDelete",
         "Dropping data segment table (table_name=AAT1, force=0) by user tracer"},
        {"RETURN", "KovDB_SegmentDelete", "RC=0"},
    };
    // At least one rather than exactly one, since general lines such as RC=0 may be written more
    // than once while the trace is on.
    for (const Line& l : expected)
        EXPECT_GE(Count(l.level, l.function, l.message), 1)
            << l.level << " " << l.function << " " << l.message << "\n"
            << Dump();
    // Every traced entry has its return.
    const char* const routines[] = {"KovDBP_SegmentAdd",   "KovDBP_CreateIndex",
                                    "KovDBP_SegmentQuery", "KovDB_SegmentLoad",
                                    "KovDB_SegmentUpdate", "KovDB_SegmentDelete"};
    for (const char* r : routines) {
        const std::string name = std::string(" ") + r;
        int enters = 0, returns = 0;
        // Taken by value because the trailing blanks are cut off before the comparison with the
        // end of the line.
        for (std::string line : Lines()) {
            // An entry line carries no message: it ends with the name.
            while (!line.empty() && line.back() == ' ') line.pop_back();
            // The size check must come before compare: for a line shorter than the name the
            // unsigned difference would wrap, and compare would throw out_of_range.
            if (line.find(" ENTER ") != std::string::npos && line.size() >= name.size() &&
                line.compare(line.size() - name.size(), name.size(), name) == 0)
                ++enters;
            // Requiring " RC=" right after the name keeps out return lines of other routines that
            // merely mention this one.
            if (line.find(" RETURN ") != std::string::npos &&
                line.find(name + " RC=") != std::string::npos)
                ++returns;
        }
        // Without this check a routine that is never traced would pass the next one with 0 equal
        // to 0.
        EXPECT_GT(enters, 0) << r;
        // A difference means that some way out of the routine skips its RC line, or writes it
        // twice.
        EXPECT_EQ(enters, returns) << r;
    }
}

TEST_F(SegTrace, FailedStatementsAreTracedAtTheirLevel) {
    Group group = Statements(5710);
    KovSegment seg = Segment(5710, "AAU1");
    // The segment must exist first: the duplicate index case further down relies on the indexes
    // that come with it.
    ASSERT_EQ(KovDB_SegmentAdd(server(), &group.g, 0, nullptr, &seg), 0);
    dbtest::WatchMessages();

    // A statement the engine refuses: an error naming it.
    EXPECT_EQ(KovDBP_SegSQL(server(), "SELEC nonsense", 0, 0, nullptr, 0, 6, __LINE__, "t"),
              kKovCSFailed);
    // The sql_rc of -1 is the driver's ZEL_SQL_ERROR, and the rc is the result the failure was
    // classified as. Exactly one line is allowed, so a failure traced at two levels of the call
    // chain would show.
    EXPECT_EQ(Count("ERROR", "KovDBP_SegSQL",
                    "Unable to execute.See CLI trace for more (sql_rc=-1, rc=6, sql='SELEC "
                    "nonsense')"),
              1)
        << Dump();

    // A long statement is not copied into the line.
    std::string longer = "SELEC " + std::string(300, 'x');
    EXPECT_EQ(KovDBP_SegSQL(server(), longer.c_str(), 0, 0, nullptr, 0, 6, __LINE__, "t"),
              kKovCSFailed);
    // The statement has 306 characters (6 + 300) and is replaced by the fixed text, while the 14
    // of "SELEC nonsense" above are printed. The exact limit between them is not pinned here.
    EXPECT_EQ(Count("ERROR", "KovDBP_SegSQL",
                    "Unable to execute.See CLI trace for more (sql_rc=-1, rc=6, sql='SQL statement "
                    "too long for output.See database snapshot or CLI trace')"),
              1)
        << Dump();

    // An index that already stands, where the caller accepts it: a warning.
    EXPECT_EQ(KovDBP_CreateIndex(server(), &group.g, &seg, "ROOT.AAU1_3", "ROOT.AAU1", "ROOT_AAU1",
                                 "doc_name", 0, 0, 0, 1, 1),
              0);
    // The index call returns 0, yet the line keeps the duplicate's rc=5; only the level drops to
    // WARN. The two blanks after CREATE belong to the statement text.
    EXPECT_EQ(Count("WARN", "KovDBP_SegSQL",
                    "Unable to execute.See CLI trace for more (sql_rc=-1, rc=5, sql='CREATE  INDEX "
                    "ROOT.AAU1_3 ON ROOT.AAU1 ( doc_name )')"),
              1)
        << Dump();

    // A statement that cannot be prepared.
    KovSegment missing = Segment(5710, "NOSUCH");
    // No segment NOSUCH was added, so its table is absent. With a null column name the statement
    // is the bare COUNT(*) seen in the expected line.
    EXPECT_NE(KovDB_SegmentMinMax(server(), &missing, nullptr), 0);
    EXPECT_EQ(Count("ERROR", "KovDB_SegmentMinMax",
                    "Unable to prepare stmt (sql_rc=-1, sql='SELECT COUNT(*) FROM "
                    "ROOT.NOSUCH').Check table definition"),
              1)
        << Dump();
}

// A bind the driver refuses names the parameter and its value.
ZelSQLRETURN RefuseBind(ZelSQLHSTMT, ZelSQLUSMALLINT, ZelSQLSMALLINT, ZelSQLSMALLINT,
                        ZelSQLSMALLINT, ZelSQLULEN, ZelSQLSMALLINT, ZelSQLPOINTER, ZelSQLLEN,
                        ZelSQLLEN*) {
    // Fails without looking at its arguments, so a routine that stops at its first refused bind
    // reports param=1.
    return ZEL_SQL_ERROR;
}

TEST_F(SegTrace, RefusedBindsNameTheirValue) {
    dbtest::WatchMessages();
    KovDBContext* ctx = db_.ctx();
    // The real entry is kept to be put back below; the fixture's teardown still uses this context.
    auto bind = ctx->funcs.ZelSQLBindParameter;
    ctx->funcs.ZelSQLBindParameter = RefuseBind;
    KovSegment row{};
    // No segment 5720 is needed, because the call fails at its first bind, before anything runs.
    // That parameter is the agid, hence value=5720 in the line.
    EXPECT_EQ(KovDB_SegmentQuery(server(), 5720, 0, 0, 0, "AAV1", nullptr, &row), kKovCSFailed);
    KovSegment seg = Segment(5720, "AAV1");
    const std::string insert = std::string("INSERT INTO ") + ctx->tables[kKovTblSeg] +
                               " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    // Passing the segment makes the routine bind its fields to the placeholders; the calls in the
    // other tests pass null and bind nothing.
    EXPECT_EQ(KovDBP_SegSQL(server(), insert.c_str(), 0, 0, &seg, 77, 6, __LINE__, "t"),
              kKovCSFailed);
    ctx->funcs.ZelSQLBindParameter = bind;

    EXPECT_EQ(Count("ERROR", "KovDBP_SegmentQuery",
                    "Bind Parameter (param=1, value=5720, sql_rc=-1).Check col definition"),
              1)
        << Dump();
    EXPECT_EQ(Count("ERROR", "KovDBP_SegSQL",
                    "Bind Parameter (param=1, value=5720, sql_rc=-1).Check col definition"),
              1)
        << Dump();
    // Both refused calls must leave the depth counter as balanced as a successful one would.
    EXPECT_EQ(db_.ctx()->seg_depth, 0);
}

TEST_F(SegTrace, NothingWhenTheComponentIsOff) {
    // Another component keeps the trace on; the database component is 0.
    char levels[50] = {};
    levels[0] = 1;
    levels[2] = 0x1F;
    KovTRACE_Update(levels);
    // Counted after the levels change, so that lines written by the setup or by the switch itself
    // are not held against the work below.
    const std::size_t before = Lines().size();

    Group group = Statements(5730);
    KovSegment seg = Segment(5730, "AAW1");
    ASSERT_EQ(KovDB_SegmentAdd(server(), &group.g, 0, nullptr, &seg), 0);
    dbtest::WatchMessages();
    // An error is provoked on purpose: with the component off even ERROR lines must stay out, not
    // just the INFO and RC lines.
    EXPECT_EQ(KovDBP_SegSQL(server(), "SELEC nonsense", 0, 0, nullptr, 0, 6, __LINE__, "t"),
              kKovCSFailed);
    std::int32_t deleted = 0;
    ASSERT_EQ(KovDB_SegmentDelete(server(), &seg, 0, &deleted), 0);

    // Compares all lines, whichever routine wrote them, whereas the next check looks for segment
    // routines in the whole file, including what the fixture's setup left there.
    EXPECT_EQ(Lines().size(), before) << Dump();
    EXPECT_EQ(SegmentLines(), 0);
}

}  // namespace
}  // namespace zelseg_trace_test
