// The texts of segment work for every engine, checked without a database:
// table and column layouts, ALTER, index statements, own spaces, the size
// estimate, name checks, the catalogue selection language and the retry
// schedule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/zelseg.h"
#include "tests/db/dbtest.h"
#include "wire/zelcs_results.h"

namespace zelseg_sql_test {

namespace {

using dbtest::Field;
using dbtest::Group;

// Kind, owner, table and database, in that order. The expected texts in this file are built from
// these values: ROOT.AAA1 is the qualified table, ROOT_AAA1 the own space or filegroup, and
// ARCHIVE shows up only in file paths and ALTER DATABASE.
KovSegNames Names(KovDBKind kind) {
    return KovSegNames{kind, "ROOT", "AAA1", "ARCHIVE"};
}

TEST(SegmentSql, FixedColumnsByGroupIdAndEngine) {
    // Ids below 5000 get the twelve-column layout with doc_type and res_comp_type. The NOT NULL
    // flag is passed here, yet the text carries no NOT NULL: the flag has no effect on this
    // layout.
    EXPECT_EQ(KovDBP_SegFixedColumns(kKovDBOrvex, 4999, kKovSegNotNull),
              "doc_name VARCHAR(11), doc_off INTEGER, doc_len INTEGER, comp_off INTEGER, comp_len "
              "INTEGER, annot CHAR(1) FOR BIT DATA, doc_type CHAR(1), comp_type CHAR(1) FOR BIT "
              "DATA, resource INTEGER, res_comp_type CHAR(1), pri_nid SMALLINT, sec_nid SMALLINT ");
    // From 5000 on there are ten columns and the flag counts. The trailing blank is part of the
    // text, so a caller that appends another column gets a blank before its comma.
    EXPECT_EQ(
        KovDBP_SegFixedColumns(kKovDBOrvex, 5000, kKovSegNotNull),
        "doc_name VARCHAR(11) NOT NULL, doc_off INTEGER NOT NULL, doc_len INTEGER NOT NULL, "
        "comp_off INTEGER NOT NULL, comp_len INTEGER NOT NULL, annot CHAR(1) FOR BIT DATA NOT "
        "NULL, comp_type CHAR(1) FOR BIT DATA NOT NULL, resource INTEGER NOT NULL, pri_nid "
        "SMALLINT NOT NULL, sec_nid SMALLINT NOT NULL ");
    // Oracle differs in more than types: RAW(1) replaces CHAR(1) FOR BIT DATA, and the resource
    // column is named res_id, so statements that name this column must follow the engine.
    EXPECT_EQ(KovDBP_SegFixedColumns(kKovDBOracle, 5000, 0),
              "doc_name VARCHAR(11), doc_off INTEGER, doc_len INTEGER, comp_off INTEGER, comp_len "
              "INTEGER, annot RAW(1), comp_type RAW(1), res_id INTEGER, pri_nid SMALLINT, sec_nid "
              "SMALLINT ");
    EXPECT_NE(KovDBP_SegFixedColumns(kKovDBMsSql, 5000, 0).find("annot BINARY"), std::string::npos);
}

TEST(SegmentSql, CreateTablePerEngine) {
    // Each mask steers the layout: note has mask 0 and gets no column, branch carries 0x4000 and
    // lands after the fixed columns, and acct, the one field with 0x100, becomes the partitioning
    // key when a partition of "1" or "2" is given.
    Group group(5000, {Field("rdate", 'D', 2), Field("acct", 'S', 0x102, 'F', 12),
                       Field("note", 'S', 0), Field("branch", 'N', 0x4001)});
    // Taken from the routine itself, so these cases pin only where the fixed columns stand; their
    // wording is pinned by the test above.
    std::string fixed = KovDBP_SegFixedColumns(kKovDBOrvex, 5000, kKovSegNotNull);
    struct Case {
        KovDBKind kind;
        std::uint32_t mask;
        const char* partition;
        std::string want;
    } cases[] = {
        {kKovDBOrvex, kKovSegNotNull, nullptr,
         "CREATE TABLE ROOT.AAA1 ( rdate FLOAT NOT NULL, acct CHAR(12) NOT NULL, " + fixed +
             ", branch SMALLINT NOT NULL) IN USERSPACE1"},
        {kKovDBOrvex, kKovSegNotNull | kKovSegOwnSpace, "1",
         "CREATE TABLE ROOT.AAA1 ( rdate FLOAT NOT NULL, acct CHAR(12) NOT NULL, " + fixed +
             ", branch SMALLINT NOT NULL) IN  ROOT_AAA1 PARTITIONING KEY ( acct )"},
        {kKovDBMsSql, 0, "0",
         "CREATE TABLE ROOT.AAA1 ( rdate FLOAT, acct CHAR(12), " +
             KovDBP_SegFixedColumns(kKovDBMsSql, 5000, 0) + ", branch SMALLINT) ON [PRIMARY]"},
        {kKovDBMsSql, kKovSegOwnSpace, nullptr,
         "CREATE TABLE ROOT.AAA1 ( rdate FLOAT, acct CHAR(12), " +
             KovDBP_SegFixedColumns(kKovDBMsSql, 5000, 0) + ", branch SMALLINT) ON ROOT_AAA1"},
        {kKovDBOracle, 0, nullptr,
         "CREATE TABLE ROOT.AAA1 ( rdate FLOAT, acct CHAR(12), " +
             KovDBP_SegFixedColumns(kKovDBOracle, 5000, 0) + ", branch SMALLINT)"},
        {kKovDBOracle, kKovSegOwnSpace, "2",
         "CREATE TABLE ROOT.AAA1 ( rdate FLOAT, acct CHAR(12), " +
             KovDBP_SegFixedColumns(kKovDBOracle, 5000, 0) +
             ", branch SMALLINT) TABLESPACE ROOT_AAA1 PARTITIONING KEY ( acct )"},
    };
    for (const Case& c : cases) {
        std::string sql;
        ASSERT_EQ(KovDBP_SegCreateTableSql(Names(c.kind), group.g, c.mask, c.partition, &sql), 0);
        EXPECT_EQ(sql, c.want) << c.kind;
    }
}

TEST(SegmentSql, NamesThatWouldChangeTheStatementAreRefused) {
    // "full" is a marker, not a bad name in itself: the loop swaps it for a name with no
    // terminator, which has to be refused without reading past the member.
    const char* bad[] = {"x; DROP TABLE y", "a b", "1abc", "", "na'me", "a-b", "full"};
    for (const char* name : bad) {
        Group group(5000, {Field(name, 'I', 1)});
        // A name member filled to its last byte, without a terminator.
        if (std::strcmp(name, "full") == 0) std::memset(group.fields[0].name, 'n', 19);
        // A refusal must leave the caller's string as it was, so that no half-built statement can
        // be run by mistake.
        std::string sql = "untouched";
        EXPECT_EQ(KovDBP_SegCreateTableSql(Names(kKovDBOrvex), group.g, 0, nullptr, &sql),
                  kKovCSNotPossible)
            << name;
        EXPECT_EQ(sql, "untouched");
    }
    // The field is valid here, so the refusal can only come from the table name, which is checked
    // as well as the column names.
    Group ok(5000, {Field("good_1", 'I', 1)});
    std::string sql;
    KovSegNames names = Names(kKovDBOrvex);
    names.table = "AAA1 ; DROP";
    EXPECT_EQ(KovDBP_SegCreateTableSql(names, ok.g, 0, nullptr, &sql), kKovCSNotPossible);

    // A path must be absolute and must not hold a quote, a line break or a \"..\" step, since it
    // is written into a quoted literal in the statement.
    EXPECT_TRUE(KovDBP_SegValidPath("/arch/dbfs1"));
    for (const char* p : {"relative/dir", "/a/../b", "/a/'b", "/a\nb", "", "/x/.."})
        EXPECT_FALSE(KovDBP_SegValidPath(p)) << p;
}

TEST(SegmentSql, AlterAddsAppendedFieldsWithDefaults) {
    struct Case {
        KovDBKind kind;
        std::uint32_t mask;
        const char* want;
    } cases[] = {
        {kKovDBOrvex, kKovSegNotNull,
         "ALTER TABLE ROOT.AAA1 ADD amount INTEGER DEFAULT 0 NOT NULL ADD memo VARCHAR(20) "
         "DEFAULT '' NOT NULL"},
        {kKovDBMsSql, 0,
         "ALTER TABLE ROOT.AAA1 ADD amount INTEGER DEFAULT 0, memo VARCHAR(20) DEFAULT ''"},
        {kKovDBOracle, 0,
         "ALTER TABLE ROOT.AAA1 ADD ( amount INTEGER DEFAULT 0, memo VARCHAR(20) DEFAULT '' )"},
    };
    for (const Case& c : cases) {
        // Built anew for each case because the call changes the group's masks. The 1 passed below
        // is the number of leading fields the table already has, so rdate is skipped and the rest
        // are candidates.
        Group group(5000, {Field("rdate", 'D', 2), Field("amount", 'I', 1),
                           Field("unstored", 'I', 0), Field("memo", 'S', 1, 'V', 20)});
        std::string sql;
        ASSERT_EQ(KovDBP_SegAlterAddSql(Names(c.kind), &group.g, 1, c.mask, &sql), 0);
        EXPECT_EQ(sql, c.want);
        EXPECT_EQ(group.fields[0].mask, 2);
        // Added fields gain 0x4000 (1 becomes 0x4001), the bit that makes a later CREATE TABLE put
        // them after the fixed columns, matching where ALTER leaves them in older tables. The
        // unstored field gets neither a column nor the bit.
        EXPECT_EQ(group.fields[1].mask, 0x4001);
        EXPECT_EQ(group.fields[2].mask, 0);
        EXPECT_EQ(group.fields[3].mask, 0x4001);
    }
    Group group(5000, {Field("rdate", 'D', 2)});
    std::string sql;
    // A start equal to the field count means nothing was appended: success with an empty text,
    // which the caller must not execute. A start beyond the count is refused.
    EXPECT_EQ(KovDBP_SegAlterAddSql(Names(kKovDBOrvex), &group.g, 1, 0, &sql), 0);
    EXPECT_EQ(sql, "");
    EXPECT_EQ(KovDBP_SegAlterAddSql(Names(kKovDBOrvex), &group.g, 2, 0, &sql), kKovCSNotPossible);
}

TEST(SegmentSql, IndexAndDropTexts) {
    // The space name is passed in both index cases, but only Oracle's text uses it. Without UNIQUE
    // two blanks remain after CREATE, and the comparison is exact.
    EXPECT_EQ(KovDBP_SegIndexSql(kKovDBOrvex, "ROOT.AAA1_0", "ROOT.AAA1", "rdate", false, false,
                                 "ROOT_AAA1"),
              "CREATE  INDEX ROOT.AAA1_0 ON ROOT.AAA1 ( rdate )");
    EXPECT_EQ(KovDBP_SegIndexSql(kKovDBOracle, "ROOT.AAA1_C3", "ROOT.AAA1", "a, b DESC", true, true,
                                 "ROOT_AAA1"),
              "CREATE UNIQUE INDEX ROOT.AAA1_C3 ON ROOT.AAA1 ( a, b DESC ) CLUSTER TABLESPACE "
              "ROOT_AAA1");
    // SQL Server names an index through its table, so the bare index name is prefixed with owner
    // and table. Elsewhere the name arrives already qualified and is used as it is; index_base
    // gives the matching stem for each engine.
    EXPECT_EQ(KovDBP_SegDropIndexSql(Names(kKovDBMsSql), "AAA1_2"), "DROP INDEX ROOT.AAA1.AAA1_2");
    EXPECT_EQ(KovDBP_SegDropIndexSql(Names(kKovDBOracle), "ROOT.AAA1_2"), "DROP INDEX ROOT.AAA1_2");
    EXPECT_EQ(Names(kKovDBMsSql).index_base(), "AAA1");
    EXPECT_EQ(Names(kKovDBOrvex).index_base(), "ROOT.AAA1");
}

TEST(SegmentSql, OwnSpacePerEngine) {
    char p1[] = "/dbfs/one", p2[] = "/dbfs/two", p3[] = "/dbfs/three";
    // The fourth value is the size in pages that the Orvex text prints. The third file system has
    // 0 there and is left out of both the Orvex and the SQL Server statements.
    KovDBFileSystem fs[3] = {
        {p1, 0, 0, 1281, 1, 0, 0}, {p2, 0, 0, 321, 2, 0, 0}, {p3, 0, 0, 0, 3, 0, 0}};
    std::vector<std::string> sql;
    ASSERT_EQ(KovDBP_SegTablespaceSql(Names(kKovDBOrvex), false, fs, 3, &sql), 0);
    EXPECT_EQ(sql, std::vector<std::string>{
                       "CREATE TABLESPACE ROOT_AAA1 MANAGED BY DATABASE USING (  FILE "
                       "'/dbfs/one/ARCHIVE/ROOT/AAA1. $N' 1281, FILE "
                       "'/dbfs/two/ARCHIVE/ROOT/AAA1. $N' 321 )"});
    KovDBFileSystem one[1] = {{p1, 1, 0, 1, 1, 0, 0}};
    ASSERT_EQ(KovDBP_SegTablespaceSql(Names(kKovDBOrvex), true, one, 1, &sql), 0);
    EXPECT_EQ(
        sql[0],
        "CREATE TABLESPACE ROOT_AAA1 MANAGED BY SYSTEM USING (  '/dbfs/one/ARCHIVE/ROOT/AAA1. "
        "$N' )");
    // The output is replaced, not appended to: sql still holds the previous engine's text here.
    // Order matters within the result, as the filegroup must exist before files are added to it,
    // and the second file takes the suffix _2 to keep its names distinct.
    ASSERT_EQ(KovDBP_SegTablespaceSql(Names(kKovDBMsSql), false, fs, 3, &sql), 0);
    EXPECT_EQ(sql,
              (std::vector<std::string>{
                  "ALTER DATABASE ARCHIVE ADD FILEGROUP ROOT_AAA1",
                  "ALTER DATABASE ARCHIVE ADD FILE ( NAME = AAA1, FILENAME = "
                  "'/dbfs/one/ARCHIVE_ROOT_AAA1.ndf', MAXSIZE = UNLIMITED ) , ( NAME = AAA1_2, "
                  "FILENAME = '/dbfs/two/ARCHIVE_ROOT_AAA1_2.ndf', MAXSIZE = UNLIMITED ) TO "
                  "FILEGROUP ROOT_AAA1"}));
    ASSERT_EQ(KovDBP_SegTablespaceSql(Names(kKovDBOracle), true, one, 1, &sql), 0);
    EXPECT_EQ(sql, (std::vector<std::string>{
                       "ALTER SYSTEM SET DB_CREATE_FILE_DEST='/dbfs/one'",
                       "CREATE TABLESPACE ROOT_AAA1 DATAFILE '/dbfs/one/ROOT_AAA1.dbf' SIZE 1M "
                       "AUTOEXTEND ON MAXSIZE UNLIMITED EXTENT MANAGEMENT LOCAL AUTOALLOCATE"}));

    char bad[] = "/dbfs/it's";
    KovDBFileSystem quoted[1] = {{bad, 1, 0, 1, 1, 0, 0}};
    EXPECT_EQ(KovDBP_SegTablespaceSql(Names(kKovDBOrvex), true, quoted, 1, &sql),
              kKovCSNotPossible);
    // The database name goes into ALTER DATABASE without quotes, so it passes the same kind of
    // check as the other names.
    KovSegNames weird = Names(kKovDBMsSql);
    weird.database = "ARCHIVE]; DROP";
    EXPECT_EQ(KovDBP_SegTablespaceSql(weird, true, one, 1, &sql), kKovCSNotPossible);
}

TEST(SegmentSql, SizeEstimate) {
    // Page counts come in whole extents of 32: 732448 is 22889 x 32, and a single short row still
    // takes 2 x 32 = 64.
    EXPECT_EQ(KovDBP_SegDataPages(kKovDBOrvex, 200, 10000000), 732448u);
    EXPECT_EQ(KovDBP_SegDataPages(kKovDBOrvex, 10, 1), 64u);  // at least two extents

    Group group(5000, {Field("rdate", 'D', 2), Field("acct", 'S', 1, 'V', 10)});
    KovSegment seg{};
    seg.mask = kKovSegNotNull;
    seg.max_rows = 1000;
    KovSegEstimate e = KovDBP_SegEstimate(kKovDBOrvex, group.g, 0, nullptr, seg);
    EXPECT_EQ(e.rows, 1000u);
    // A row sums to 82 bytes and the keys to 16 + 23 = 39. Only rdate is indexed among the fields,
    // since acct has mask 1; the second index is the one a segment table gets beyond those of its
    // fields.
    EXPECT_EQ(e.row_bytes, 8u + 14 + 15 + 37 + 8);
    EXPECT_EQ(e.key_bytes, (8u + 8) + (15 + 8));
    EXPECT_EQ(e.indexes, 2u);
    EXPECT_EQ(e.total_pages, e.data_pages + e.index_pages + 5 * 32);
    // Once a segment is closed its real content counts instead of max_rows: 30 inserted less 10
    // deleted gives 20 rows, not 1000.
    seg.closed_date = 5;
    seg.ins_rows = 30;
    seg.del_rows = 10;
    EXPECT_EQ(KovDBP_SegEstimate(kKovDBOrvex, group.g, 0, nullptr, seg).rows, 20u);
}

TEST(SegmentSql, SelectionBecomesBoundParameters) {
    struct Case {
        const char* in;
        int rc;
        const char* sql;
        std::size_t values;
    } cases[] = {
        {"AGID = 5001", 0, "agid = ?", 1},
        {"agid = 5001 AND (mask >= 1 OR table_name IN ('AAA1', 'AAA2'))", 0,
         "agid = ? AND (mask >= ? OR table_name IN (?, ?))", 4},
        {"closed_date NOT BETWEEN 1 AND 99999999999 AND database_name IS NULL", 0,
         "closed_date NOT BETWEEN ? AND ? AND database_name IS NULL", 2},
        {"table_name = 'it''s'", 0, "table_name = ?", 1},
        {"   ", 0, "", 0},
        {"agid = 1; DROP TABLE x", 8, "", 0},
        {"agid = 1 OR 1 = 1", 8, "", 0},
        {"nosuch = 1", 8, "", 0},
        {"table_name = 5", 8, "", 0},
        {"agid = 'x'", 8, "", 0},
        {"agid = 1 --", 8, "", 0},
        {"(agid = 1", 8, "", 0},
        {"agid = 99999999999", 8, "", 0},
        {"table_name = 'nineteen_characters'", 8, "", 0},
    };
    // Literals leave the text as question marks and come back as values in order, so the second
    // case yields 1 + 1 + 2 = 4, while IS NULL binds nothing. Number limits depend on the column:
    // 99999999999 is accepted for closed_date but refused for agid. A refused selection leaves
    // both outputs empty.
    for (const Case& c : cases) {
        std::string sql;
        std::vector<KovSegCondValue> values;
        EXPECT_EQ(KovDBP_SegCondition(c.in, &sql, &values), c.rc) << c.in;
        EXPECT_EQ(sql, c.sql) << c.in;
        EXPECT_EQ(values.size(), c.values) << c.in;
    }
    std::string sql;
    std::vector<KovSegCondValue> values;
    ASSERT_EQ(KovDBP_SegCondition("table_name = 'it''s' AND stop_date < -3", &sql, &values), 0);
    // The column is a zero-based position in the catalogue row, table_name being 1 and stop_date
    // 3. It decides whether text or number holds the value; the doubled quote is already reduced
    // to one.
    EXPECT_EQ(values[0].column, 1);
    EXPECT_EQ(values[0].text, "it's");
    EXPECT_EQ(values[1].column, 3);
    EXPECT_EQ(values[1].number, -3);
}

TEST(SegmentSql, RetryScheduleStaysInsideTheBudget) {
    // Sleeps grow by a second per attempt, and the whole schedule never
    // passes the budget: the group's load lock is held for a bounded time.
    long long elapsed = 0;
    // Starts at 1 because the first try needs no delay before it. The four fixed sleeps add up to
    // 10000, which alone gives the five attempts required below.
    int attempts = 1;
    for (int k = 0; k < 10; ++k) {
        int d = KovDBP_SegRetryDelay(k, elapsed, 20000);
        // A negative delay means give up. Later sleeps are not pinned to exact values, only held
        // by the budget.
        if (d < 0) break;
        if (k < 4) {
            EXPECT_EQ(d, (k + 1) * 1000);
        }
        elapsed += d;
        ++attempts;
    }
    EXPECT_LT(elapsed, 20000);
    EXPECT_GE(attempts, 5);
    // The number of attempts is capped too: the tenth delay is refused even with nearly all of a
    // large budget left.
    EXPECT_EQ(KovDBP_SegRetryDelay(9, 0, 1000000), -1);
    EXPECT_EQ(KovDBP_SegRetryDelay(0, 20000, 20000), -1);
}

TEST(SegmentSql, IndexDefinitionsCompareByIdTypeAndMembers) {
    KovApplGroupIndexField a[2] = {{0, 'A'}, {1, 'D'}};
    KovApplGroupIndexField b[2] = {{0, 'A'}, {1, 'A'}};
    KovApplGroupIndex def{3, 2, 2, a};
    KovApplGroupIndex same{3, 2, 2, a};
    // Differs from def only in the sort letter of its second member, D against A, which is enough
    // to make it another index.
    KovApplGroupIndex sort_changed{3, 2, 2, b};
    KovApplGroupIndex other_id{4, 2, 2, a};
    EXPECT_EQ(KovDBP_IndexFound(&def, 1, &same), 1);
    EXPECT_EQ(KovDBP_IndexFound(&def, 1, &sort_changed), 0);
    EXPECT_EQ(KovDBP_IndexFound(&def, 1, &other_id), 0);
    // With an empty list the answer is 0, and the null definition is accepted.
    EXPECT_EQ(KovDBP_IndexFound(&def, 0, nullptr), 0);
}

}  // namespace
}  // namespace zelseg_sql_test
