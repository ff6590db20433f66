// Document searches on the embedded database: batches of segment tables,
// absent segments, counts, sorted searches, the row limit, cancel, the
// restriction of a permission, conditions and sort orders that are refused,
// and the rows as delivered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "db/zelcond.h"
#include "db/zeldoc.h"
#include "db/zelseg.h"
#include "tests/db/dbtest.h"
#include "wire/zelcs_results.h"

namespace zeldoc_query_test {

namespace {

using dbtest::Field;

// rdate (D), acct (S 12), note (I), and a field without a column.
struct Group : dbtest::Group {
    // The order of the fields is the order of doc->values in the tests: Hits reads rdate from
    // values[0], and RowsAsDelivered expects memo in values[3].
    explicit Group(std::int32_t agid)
        : dbtest::Group(agid, {Field("rdate", 'D', 2), Field("acct", 'S', 0x2, 'V', 12),
                               Field("note", 'I', 1), Field("memo", 'S', 0, 'V', 8)}) {}
};

// Statements seen by the search.
std::mutex g_mu;
// Guarded by g_mu. It lives outside the fixture because the observer is a plain function that gets
// nothing but the text.
std::vector<std::string> g_sql;
void Observe(const char* sql) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_sql.emplace_back(sql);
}
// Counts the tables a statement reads, since each present table contributes one SELECT to the
// UNION ALL. A sub-select would be counted as well.
int Selects(const std::string& sql) {
    int n = 0;
    for (std::size_t at = sql.find("SELECT "); at != std::string::npos;
         at = sql.find("SELECT ", at + 1))
        ++n;
    return n;
}

class DocQuery : public ::testing::Test {
  protected:
    DocQuery() : db_("docq") {}
    // The observer goes in after the database is open, and the list is cleared last, so a test
    // starts without statements left by an earlier one.
    void SetUp() override {
        ASSERT_EQ(KovDB_Init(server()), 0);
        KovDBP_DocSetSqlObserver(Observe);
        std::lock_guard<std::mutex> lock(g_mu);
        g_sql.clear();
    }
    void TearDown() override {
        // The observer is set without reference to a server, so it would stay installed for later
        // tests if it were not removed here.
        KovDBP_DocSetSqlObserver(nullptr);
        KovDB_Term(server(), 0);
    }
    KovServer* server() { return db_.server(); }
    // Returns a copy taken under the lock, so that a test can inspect it without holding g_mu.
    std::vector<std::string> Statements() {
        std::lock_guard<std::mutex> lock(g_mu);
        return g_sql;
    }
    void ClearStatements() {
        std::lock_guard<std::mutex> lock(g_mu);
        g_sql.clear();
    }

    // Present segment tables T1..Tn of `group`, each with `rows` rows:
    // acct 'a' for even row numbers, 'b' for odd; note = row number.
    void MakeSegments(Group& group, int n, int rows, const char* prefix = "AAT") {
        // Table numbers start at 1 while segs_ starts at 0: AAT1 is segs_[0]. Tests that change a
        // mask by index have to allow for this.
        for (int i = 1; i <= n; ++i) {
            KovSegment s{};
            s.agid = group.g.agid;
            std::snprintf(s.table_name, sizeof s.table_name, "%s%d", prefix, i);
            s.create_date = 1000;
            s.mask = kKovSegPresent;
            ASSERT_EQ(KovDB_SegmentAdd(server(), &group.g, 0, nullptr, &s), 0) << i;
            for (int r = 0; r < rows; ++r) {
                char sql[512];
                // The dates of the tables overlap on purpose: table 1 has 1.5, 8.5 and 15.5 for
                // its first three rows, and table 17 starts 17.5, 1.5. Rows simply taken table
                // after table would thus not pass as sorted. The doc_name holds table and row
                // number and so is unique over all tables, which lets a test detect duplicates.
                std::snprintf(sql, sizeof sql,
                              "INSERT INTO ROOT.%s (rdate, acct, note, doc_name, doc_off, doc_len, "
                              "comp_off, comp_len, annot, comp_type, resource, pri_nid, sec_nid) "
                              "VALUES (%d.5, '%s', %d, 'D%d_%d', %d, 10, 0, 5, x'01', x'4f', 7, 3, "
                              "4)",
                              s.table_name, (r * 7 + i) % 23, r % 2 ? "b" : "a", r, i, r, r * 10);
                ASSERT_EQ(db_.Exec(sql), 0) << sql;
            }
            segs_.push_back(s);
        }
        // Set only after the loop, because push_back may move the storage of segs_. From here on
        // list_ shares that storage, so a later change to segs_[i].mask is seen by the next
        // search.
        list_ = {static_cast<std::uint16_t>(segs_.size()), static_cast<std::uint16_t>(segs_.size()),
                 segs_.data()};
    }

    // Every hit of a search, as "table/doc_name"; the search's last result
    // in *rc.
    std::vector<std::string> Hits(Group& group, const char* condition, const char* order_by,
                                  int max_rows, int* rc, std::vector<double>* rdates = nullptr) {
        std::vector<std::string> hits;
        // Starts null, so the first call has to supply the record; later calls get the same
        // pointer back, and one free after the loop is enough.
        KovDoc* doc = nullptr;
        int r = KovDB_DocQuery(server(), &group.g, &list_, condition, order_by, max_rows, &doc,
                               nullptr);
        // The loop ends on the first nonzero result, whatever it is. The caller must check *rc to
        // tell the normal end, kKovCSNotFound, from a refusal that also gives no hits.
        while (r == 0) {
            hits.push_back(std::string(doc->table_name) + "/" + doc->handle->doc_name);
            if (rdates) rdates->push_back(doc->values[0].dbl);
            r = KovDB_DocQueryNext(server(), &group.g, &doc, nullptr);
        }
        KovCS_DocFree(&group.g, doc);
        *rc = r;
        return hits;
    }

    dbtest::Database db_;
    std::vector<KovSegment> segs_;
    KovSegList list_{};
};

TEST_F(DocQuery, TwentySegmentsRunInTwoStatementsAndEveryHitComesOnce) {
    Group group(5100);
    MakeSegments(group, 20, 3);
    int rc = 0;
    std::vector<std::string> hits = Hits(group, nullptr, nullptr, 0, &rc);
    EXPECT_EQ(rc, kKovCSNotFound);
    EXPECT_EQ(hits.size(), 60u);
    // As many distinct names as hits means no row came twice, which the count of 60 alone would
    // not show.
    EXPECT_EQ(std::set<std::string>(hits.begin(), hits.end()).size(), 60u);
    std::vector<std::string> st = Statements();
    ASSERT_EQ(st.size(), 2u);
    // A statement takes at most 16 tables, so 20 tables split into 16 and 4.
    EXPECT_EQ(Selects(st[0]), 16);
    EXPECT_EQ(Selects(st[1]), 4);
    // The statement has been freed at the end.
    EXPECT_FALSE(db_.ctx()->doc_cursor.stmt.is_open());

    // The same with the parameter form: the value is bound in every SELECT.
    ClearStatements();
    // With 3 rows per table only row 1 has acct 'b', so each of the 20 tables gives one hit and
    // its name ends in _1. A value bound only in the first SELECT would lose the others.
    hits = Hits(group, "1;acct;'b';WHERE acct = ?", nullptr, 0, &rc);
    EXPECT_EQ(rc, kKovCSNotFound);
    EXPECT_EQ(hits.size(), 20u);
    for (const std::string& h : hits) EXPECT_NE(h.find("_1"), std::string::npos) << h;

    // The row limit holds across batches.
    hits = Hits(group, nullptr, nullptr, 50, &rc);
    EXPECT_EQ(rc, kKovCSNotFound);
    EXPECT_EQ(hits.size(), 50u);

    // A count search delivers one count per table of a batch.
    std::int32_t total = 0, n = 0, calls = 0;
    // Without a record pointer and with a count pointer the search counts instead of delivering
    // rows. Rows 1 and 2 of each table match, so 20 tables give 40.
    rc = KovDB_DocQuery(server(), &group.g, &list_, "WHERE note >= 1", nullptr, 0, nullptr, &n);
    while (rc == 0) {
        total += n;
        ++calls;
        rc = KovDB_DocQueryNext(server(), &group.g, nullptr, &n);
    }
    EXPECT_EQ(rc, kKovCSNotFound);
    EXPECT_EQ(calls, 20);
    EXPECT_EQ(total, 40);
}

TEST_F(DocQuery, AbsentSegmentsProduceNoSelectButAdvanceTheBatch) {
    Group group(5101);
    MakeSegments(group, 20, 2);
    // The tables still exist with their rows; the cleared mask alone keeps them out. Index 2 falls
    // into the first batch of 16 and index 17 into the second, so each batch loses one table and
    // 18 * 2 = 36 hits remain.
    segs_[2].mask = 0;
    segs_[17].mask = 0;
    int rc = 0;
    std::vector<std::string> hits = Hits(group, "WHERE note < 5", nullptr, 0, &rc);
    EXPECT_EQ(rc, kKovCSNotFound);
    EXPECT_EQ(hits.size(), 36u);
    std::vector<std::string> st = Statements();
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(Selects(st[0]), 15);  // 16 segments, one absent
    EXPECT_EQ(Selects(st[1]), 3);   // the last 4, one absent

    // A batch with no present segment runs nothing; the search goes on.
    for (int i = 0; i < 16; ++i) segs_[i].mask = 0;
    // Makes the last four segments complete again, so the 8 hits are 4 tables with 2 rows each,
    // all from the second batch.
    segs_[17].mask = kKovSegPresent;
    ClearStatements();
    hits = Hits(group, nullptr, nullptr, 0, &rc);
    EXPECT_EQ(rc, kKovCSNotFound);
    EXPECT_EQ(hits.size(), 8u);
    EXPECT_EQ(Statements().size(), 1u);

    // No segments at all: nothing to deliver.
    list_.count = 0;
    hits = Hits(group, nullptr, nullptr, 0, &rc);
    EXPECT_EQ(rc, kKovCSNotFound);
    EXPECT_TRUE(hits.empty());
}

TEST_F(DocQuery, CancelledSearchEndsWithOneAndFreesItsStatement) {
    Group group(5102);
    MakeSegments(group, 2, 3);
    KovDoc* doc = nullptr;
    // Only the first of six rows is read, so the search still has rows to deliver and the end seen
    // below can only come from the cancel.
    ASSERT_EQ(KovDB_DocQuery(server(), &group.g, &list_, nullptr, nullptr, 0, &doc, nullptr), 0);
    ASSERT_TRUE(db_.ctx()->doc_cursor.stmt.is_open());
    KovDB_Cancel(server(), 1);
    EXPECT_EQ(KovDB_DocQueryNext(server(), &group.g, &doc, nullptr), 1);
    EXPECT_FALSE(db_.ctx()->doc_cursor.stmt.is_open());
    // A search started while the cancel is pending runs nothing either.
    EXPECT_EQ(KovDB_DocQuery(server(), &group.g, &list_, nullptr, nullptr, 0, &doc, nullptr), 1);
    EXPECT_FALSE(db_.ctx()->doc_cursor.stmt.is_open());
    KovDB_Cancel(server(), 0);
    KovCS_DocFree(&group.g, doc);
}

TEST_F(DocQuery, RestrictionHoldsWhateverTheCondition) {
    Group group(5103);
    MakeSegments(group, 3, 4);
    char restriction[] = "acct = 'a'";
    group.g.id_applgroup.q_restrict = restriction;
    // Each OR would escape a restriction merely appended with AND, because AND binds tighter: "1=1
    // OR 1=1 AND acct = 'a'" is true for every row. The null and the blank condition check that
    // the restriction also applies on its own.
    const char* conds[] = {"WHERE 1=1 OR 1=1", " WHERE note = 1 OR 1 = 1",
                           "1;acct;'b';WHERE acct = ? OR 1 = 1", nullptr, "  "};
    for (const char* cond : conds) {
        int rc = 0;
        std::vector<std::string> hits = Hits(group, cond, nullptr, 0, &rc);
        EXPECT_EQ(rc, kKovCSNotFound) << (cond ? cond : "none");
        EXPECT_EQ(hits.size(), 6u) << (cond ? cond : "none");  // rows 0 and 2 of each table
        for (const std::string& h : hits) EXPECT_TRUE(h.back() == '0' || h.back() == '2') << h;
    }
}

TEST_F(DocQuery, StatementTexts) {
    Group group(5104);
    // Only texts are built here, so no table is created. The second entry keeps a mask of 0, which
    // is why AAA2 appears in none of the expected statements.
    KovSegment segs[3] = {};
    std::strcpy(segs[0].table_name, "AAA1");
    std::strcpy(segs[1].table_name, "AAA2");
    std::strcpy(segs[2].table_name, "AAA3");
    segs[0].mask = segs[2].mask = kKovSegPresent;
    // The texts are compared exactly, blanks included: without any condition the empty WHERE part
    // leaves two blanks before UNION. A condition is in brackets even when it stands alone, a
    // restriction only when it follows one. Count statements carry neither a row limit nor FOR
    // READ ONLY.
    struct Case {
        const char* condition;
        const char* restriction;
        bool count;
        const char* order_by;
        const char* sql;
    } cases[] = {
        {"x = ?", "y = 2", false, "",
         "SELECT VTTBL.*, 'AAA1' FROM ROOT.AAA1 VTTBL WHERE (x = ?) AND (y = 2) UNION ALL SELECT "
         "VTTBL.*, 'AAA3' FROM ROOT.AAA3 VTTBL WHERE (x = ?) AND (y = 2) FETCH FIRST 5 ROWS ONLY "
         "OPTIMIZE FOR 5 ROWS FOR READ ONLY"},
        {"", "y = 2", true, "",
         "SELECT COUNT(*) FROM ROOT.AAA1 VTTBL WHERE y = 2 UNION ALL SELECT COUNT(*) FROM "
         "ROOT.AAA3 VTTBL WHERE y = 2"},
        {"", "", true, "",
         "SELECT COUNT(*) FROM ROOT.AAA1 VTTBL  UNION ALL SELECT COUNT(*) FROM ROOT.AAA3 VTTBL "},
        {"a = ? OR b = ?", "", false, "rdate DESC",
         "SELECT VTTBL.*, 'AAA1' FROM ROOT.AAA1 VTTBL WHERE (a = ? OR b = ?) UNION ALL SELECT "
         "VTTBL.*, 'AAA3' FROM ROOT.AAA3 VTTBL WHERE (a = ? OR b = ?) ORDER BY rdate DESC FETCH "
         "FIRST 5 ROWS ONLY OPTIMIZE FOR 5 ROWS FOR READ ONLY"},
    };
    for (const Case& c : cases) {
        KovDocBatchText text{"ROOT", c.condition, c.restriction, c.order_by, c.count};
        int selects = 0;
        // The three entries and the limit of 5 rows are passed here; selects reports the tables
        // actually used, 2 because one is absent.
        EXPECT_EQ(KovDBP_DocBatchSql(server(), text, segs, 0, 3, 5, &selects), c.sql);
        EXPECT_EQ(selects, 2);
    }

    // Batch sizes: at most 16, fewer when the condition is long; a sorted
    // search that needs more than 16 tables is refused.
    struct Size {
        std::size_t condition_length;
        const char* order_by;
        int remaining, rc, n;
    } sizes[] = {{10, "", 20, 0, 16},      {10, "", 5, 0, 5},          {10, "rdate", 20, 8, 0},
                 {10, "rdate", 16, 0, 16}, {2100, "rdate", 20, 0, 14}, {40000, "", 20, 0, 1}};
    for (const Size& s : sizes) {
        KovDocBatchText text{"ROOT", std::string(s.condition_length, 'x'), "", s.order_by, false};
        int n = 0;
        EXPECT_EQ(KovDBP_DocBatchSize(text, 0, s.remaining, &n), s.rc) << s.condition_length;
        // The size is compared only on success; after a refusal nothing is expected of n.
        if (s.rc == 0) {
            EXPECT_EQ(n, s.n) << s.condition_length;
        }
    }
}

TEST_F(DocQuery, SortedSearches) {
    Group group(5105);
    MakeSegments(group, 20, 3);
    int rc = 0;
    // 20 tables in one sorted statement do not fit: nothing runs.
    std::vector<std::string> hits = Hits(group, nullptr, "rdate DESC", 0, &rc);
    // Rows are ordered only within one statement, so 20 tables split over two could not come out
    // sorted as a whole. The refusal comes before anything is run.
    EXPECT_EQ(rc, kKovCSNotPossible);
    EXPECT_TRUE(hits.empty());
    EXPECT_TRUE(Statements().empty());

    // A long condition makes the batches smaller; each is sorted.
    std::string cond = "WHERE note >= 0";
    while (cond.size() < 2100) cond += " OR note = 0";
    std::vector<double> rdates;
    // The first comparison already matches every row and the repeated ones only add length, so all
    // 60 rows are still expected.
    hits = Hits(group, cond.c_str(), "rdate DESC", 0, &rc, &rdates);
    EXPECT_EQ(rc, kKovCSNotFound);
    EXPECT_EQ(hits.size(), 60u);
    std::vector<std::string> st = Statements();
    ASSERT_EQ(st.size(), 2u);
    // Number of rows from the first statement, 3 for each of its tables. It is taken from the
    // statement itself, so the test does not depend on the exact batch size for this length.
    const std::size_t first = static_cast<std::size_t>(Selects(st[0])) * 3;
    EXPECT_EQ(first + Selects(st[1]) * 3u, 60u);
    // The two ranges are checked separately because the order starts again with each batch: the
    // first date of the second batch may be higher than the last of the first.
    EXPECT_TRUE(std::is_sorted(rdates.begin(), rdates.begin() + first, std::greater<double>()));
    EXPECT_TRUE(std::is_sorted(rdates.begin() + first, rdates.end(), std::greater<double>()));
}

TEST_F(DocQuery, ConditionsAndSortOrdersOutsideTheLanguageAreRefused) {
    Group group(5106);
    MakeSegments(group, 2, 2);
    const char* conditions[] = {
        "WHERE note = 1; DROP TABLE ROOT.AAT1",
        "WHERE note = 1 --",
        "WHERE note = 1 /* x */",
        "WHERE note = 1 UNION SELECT * FROM ROOT.ZELUSER",
        "WHERE acct IN (SELECT acct FROM ROOT.AAT2)",
        "WHERE (SELECT 1) = 1",
        "WHERE nosuch = 1",
        "WHERE memo = 'x'",
        "WHERE note = 1 ORDER BY rdate",
        "WHERE note = \"x\"",
        "WHERE note = 1)",
        "WHERE upper(acct) = 'A'",
        "1;note;1;WHERE note = ? UNION SELECT * FROM ROOT.ZELUSER",
    };
    // Only the result matters here, so the hits are dropped. The last condition shows that the SQL
    // part of the parameter form passes the same check as a plain condition.
    for (const char* c : conditions) {
        int rc = 0;
        Hits(group, c, nullptr, 0, &rc);
        EXPECT_EQ(rc, kKovCSNotPossible) << c;
    }
    // A sort order is limited to known columns with a direction: a column position such as "1" and
    // a comma with nothing after it are refused too.
    const char* orders[] = {"rdate; DROP TABLE ROOT.AAT1",
                            "rdate --",
                            "(SELECT 1)",
                            "rdate UNION SELECT 1",
                            "nosuch",
                            "rdate DESC,",
                            "1"};
    for (const char* o : orders) {
        int rc = 0;
        Hits(group, nullptr, o, 0, &rc);
        EXPECT_EQ(rc, kKovCSNotPossible) << o;
    }
    // Covers both lists at once: every refusal came before a statement reached the database.
    EXPECT_TRUE(Statements().empty());

    // What the language does allow, with quotes and markers inside literals.
    for (const char* c : {"WHERE acct = 'it''s; -- ?' OR NOT (note BETWEEN 5 AND 9)",
                          "WHERE VTTBL.acct LIKE 'a%' AND rdate IS NOT NULL AND note IN (0, 1)",
                          "WHERE doc_name NOT LIKE 'X%' AND annot IS NOT NULL"}) {
        int rc = 0;
        std::vector<std::string> hits = Hits(group, c, "acct ASC, note DESC", 0, &rc);
        EXPECT_EQ(rc, kKovCSNotFound) << c;
        EXPECT_FALSE(hits.empty()) << c;
    }
}

TEST_F(DocQuery, RowsAsDelivered) {
    // A table without NOT NULL columns, of a legacy group with the two
    // extra columns.
    Group group(4999);
    KovSegment s{};
    s.agid = 4999;
    std::strcpy(s.table_name, "AAL1");
    s.mask = kKovSegPresent | kKovSegTableOnly;
    ASSERT_EQ(KovDB_SegmentAdd(server(), &group.g, 0, nullptr, &s), 0);
    // The NULLs sit in different columns of the two rows, acct and pri_nid in the first and
    // sec_nid in the second, so each column is seen with and without a value while one record is
    // reused. The bytes x'4f' and x'46' are the letters O and F expected in comp_type.
    ASSERT_EQ(db_.Exec("INSERT INTO ROOT.AAL1 (rdate, acct, note, doc_name, doc_off, doc_len, "
                       "comp_off, comp_len, annot, doc_type, comp_type, resource, res_comp_type, "
                       "pri_nid, sec_nid) VALUES (1.5, NULL, 1, 'D1', 1, 2, 3, 4, x'01', 'x', "
                       "x'4f', 9, 'y', NULL, 6), (2.5, 'abc', 2, 'D2', 5, 6, 7, 8, x'00', 'x', "
                       "x'46', 10, 'y', 5, NULL)"),
              0);
    segs_ = {s};
    list_ = {1, 1, segs_.data()};
    // One record of the caller's, filled row after row.
    KovDoc* doc = nullptr;
    ASSERT_EQ(KovCS_DocAllocate(&group.g, &doc, 16, ZEL_DOC_ALLOC_PREPARE), 0);
    // Remembers the address, so that the checks below can tell a filled record from a newly
    // allocated one.
    KovDoc* mine = doc;
    // The sort by note fixes which row comes first; the checks that follow depend on D1 before D2.
    ASSERT_EQ(
        KovDB_DocQuery(server(), &group.g, &list_, "WHERE note > 0", "note", 0, &doc, nullptr), 0);
    EXPECT_EQ(doc, mine);
    EXPECT_STREQ(doc->table_name, "AAL1");
    EXPECT_DOUBLE_EQ(doc->values[0].dbl, 1.5);
    EXPECT_EQ(doc->values[1].str, nullptr);  // NULL text: no text
    EXPECT_EQ(doc->values[2].i32, 1);
    EXPECT_EQ(doc->values[3].str, nullptr);  // no column
    EXPECT_STREQ(doc->handle->doc_name, "D1");
    EXPECT_EQ(doc->handle->doc_off, 1u);
    EXPECT_EQ(doc->handle->comp_len, 4u);
    EXPECT_EQ(doc->handle->annot, 1);
    EXPECT_EQ(doc->handle->comp_type, 'O');
    EXPECT_EQ(doc->handle->resource, 9);
    EXPECT_EQ(doc->handle->pri_nid, 0);  // NULL
    EXPECT_EQ(doc->handle->sec_nid, 6);
    ASSERT_EQ(KovDB_DocQueryNext(server(), &group.g, &doc, nullptr), 0);
    EXPECT_EQ(doc, mine);
    // The slot the first row left empty still takes the next row's text.
    ASSERT_NE(doc->values[1].str, nullptr);
    EXPECT_STREQ(doc->values[1].str, "abc");
    EXPECT_EQ(doc->handle->comp_type, 'F');
    EXPECT_EQ(doc->handle->pri_nid, 5);
    // The record still held 6 from the first row, so a NULL has to be written as 0 and not merely
    // skipped.
    EXPECT_EQ(doc->handle->sec_nid, 0);
    EXPECT_EQ(KovDB_DocQueryNext(server(), &group.g, &doc, nullptr), kKovCSNotFound);
    KovCS_DocFree(&group.g, doc);

    // The parameter form with a fixed column and a bad value.
    doc = nullptr;
    // The pointer is null again, so the search supplies a record itself, and the following calls
    // are handed that one.
    EXPECT_EQ(KovDB_DocQuery(server(), &group.g, &list_, "1;doc_name;'D2';WHERE doc_name = ?",
                             nullptr, 0, &doc, nullptr),
              0);
    EXPECT_STREQ(doc->handle->doc_name, "D2");
    // A value list that cannot be read is a malformed condition.
    EXPECT_EQ(KovDB_DocQuery(server(), &group.g, &list_, "1;acct;abc;WHERE acct = ?", nullptr, 0,
                             &doc, nullptr),
              kKovCSNotPossible);
    // Runs after a search that was left unfinished and one that was refused, so neither may block
    // the next. It has no parameters and returns a row, since both documents have a doc_off above
    // 0.
    EXPECT_EQ(KovDB_DocQuery(server(), &group.g, &list_, "0;;;WHERE doc_off > 0", nullptr, 0, &doc,
                             nullptr),
              0);
    KovCS_DocFree(&group.g, doc);
}

}  // namespace
}  // namespace zeldoc_query_test
