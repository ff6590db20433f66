// One document's index row updated and deleted on the embedded database,
// and the load table: replacing, deleting in chunks, assigning
// applications, querying expired loads and loads without application.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/zeldbdef.h"
#include "tests/db/zeldoc_testutil.h"
#include "wire/zelcs_results.h"

namespace zeldoc_rows_test {

namespace {

using doctest::Doc;
using doctest::Load;

class DocRow : public doctest::Fixture {};

TEST_F(DocRow, UpdateSetsOnlyWhatChangedOnExactlyOneOfIdenticalRows) {
    // Two rows with the same values (the same document loaded twice) and
    // one other.
    Load twice(group_, "L1", 1);
    ASSERT_EQ(LoadRows(twice), 0);
    ASSERT_EQ(LoadRows(twice), 0);
    Load other(group_, "L1", 1, 5);
    ASSERT_EQ(LoadRows(other), 0);
    ASSERT_EQ(Rows(), 3);

    const Doc& old_doc = twice.docs[0];
    Doc changed(old_doc);
    changed.handle.annot = 'Y';
    watch_.direct.clear();
    ASSERT_EQ(KovDB_DocUpdate(server(), &group_.g, &seg_, &old_doc.doc, &changed.doc), 0);
    ASSERT_FALSE(watch_.direct.empty());
    EXPECT_EQ(watch_.direct.back().rfind("UPDATE ROOT.AAA1 SET ANNOT = ? WHERE CURRENT OF ", 0), 0u)
        << watch_.direct.back();
    // The match holds every stored field and the five handle columns.
    const std::string& select = watch_.direct[watch_.direct.size() - 2];
    for (const char* column : {"rdate", "acct", "amount", "pages", "kind", "code", "extra",
                               "DOC_NAME", "DOC_OFF", "DOC_LEN", "COMP_OFF", "COMP_LEN"})
        EXPECT_NE(select.find(std::string(column) + " = ?"), std::string::npos) << column;
    EXPECT_EQ(select.find("note"), std::string::npos);
    EXPECT_EQ(Rows("annot = 'Y'"), 1);
    EXPECT_EQ(Rows("doc_off = 0"), 2);

    // Several columns at once; the row is found by its old values.
    changed.SetText(1, "NEWACCT");
    changed.values[3].i32 = 4242;
    changed.handle.pri_nid = 7;
    changed.handle.resource = 99;
    Doc current(old_doc);
    current.handle.annot = 'Y';
    ASSERT_EQ(KovDB_DocUpdate(server(), &group_.g, &seg_, &current.doc, &changed.doc), 0);
    EXPECT_EQ(Rows("acct = 'NEWACCT' AND pages = 4242 AND pri_nid = 7 AND resource = 99"), 1);
    EXPECT_EQ(Rows("acct = 'ACCT0'"), 1);

    // Nothing differs: nothing runs, even for a row that is not there.
    Doc ghost(group_, "ZZ", 999);
    watch_.direct.clear();
    EXPECT_EQ(KovDB_DocUpdate(server(), &group_.g, &seg_, &ghost.doc, &ghost.doc), 0);
    EXPECT_TRUE(watch_.direct.empty());
    // A row that is not there is not found.
    Doc ghost2(ghost);
    ghost2.values[3].i32 = 1;
    EXPECT_EQ(KovDB_DocUpdate(server(), &group_.g, &seg_, &ghost.doc, &ghost2.doc), kKovCSNotFound);
}

TEST_F(DocRow, DeleteRemovesOneRowAndMatchesNullOrEmptyTexts) {
    Load twice(group_, "L2", 1);
    ASSERT_EQ(LoadRows(twice), 0);
    ASSERT_EQ(LoadRows(twice), 0);
    ASSERT_EQ(KovDB_DocDelete(server(), &group_.g, &seg_, &twice.docs[0].doc), 0);
    EXPECT_EQ(Rows(), 1);
    ASSERT_EQ(KovDB_DocDelete(server(), &group_.g, &seg_, &twice.docs[0].doc), 0);
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(KovDB_DocDelete(server(), &group_.g, &seg_, &twice.docs[0].doc), kKovCSNotFound);
}

TEST_F(DocRow, TableNamesFieldNamesAndShareMode) {
    Load one(group_, "L4", 1);
    ASSERT_EQ(LoadRows(one), 0);
    // The segment's table holds, whatever the document names.
    Doc named(one.docs[0]);
    std::strcpy(named.doc.table_name, "NOSUCH");
    ASSERT_EQ(KovDB_DocDelete(server(), &group_.g, &seg_, &named.doc), 0);
    EXPECT_EQ(Rows(), 0);
    // Without a segment the document's table is used, and it is checked.
    ASSERT_EQ(LoadRows(one), 0);
    std::strcpy(named.doc.table_name, "AAA1; DROP");
    watch_.direct.clear();
    EXPECT_EQ(KovDB_DocDelete(server(), &group_.g, nullptr, &named.doc), kKovCSNotPossible);
    std::strcpy(named.doc.table_name, "AAA1");
    EXPECT_EQ(KovDB_DocDelete(server(), &group_.g, nullptr, &named.doc), 0);
    // A field name that is not an identifier never reaches SQL.
    ASSERT_EQ(LoadRows(one), 0);
    doctest::Group bad(5100);
    std::strcpy(bad.fields[1].name, "acct=acct OR");
    bad.g.fields = bad.fields.data();
    EXPECT_EQ(KovDB_DocDelete(server(), &bad.g, &seg_, &one.docs[0].doc), kKovCSNotPossible);
    EXPECT_EQ(Rows(), 1);

    // With a share mode the table is locked first; a mode that is not a
    // plain word is refused before anything runs.
    ctx()->table_share = strdup("EXCLUSIVE");
    watch_.direct.clear();
    Doc changed(one.docs[0]);
    changed.values[4].i16 = 42;
    EXPECT_EQ(KovDB_DocUpdate(server(), &group_.g, &seg_, &one.docs[0].doc, &changed.doc), 0);
    ASSERT_GE(watch_.direct.size(), 1u);
    EXPECT_EQ(watch_.direct[0], "LOCK TABLE ROOT.AAA1 IN EXCLUSIVE MODE");
    std::free(ctx()->table_share);
    ctx()->table_share = strdup("SHARE MODE; DELETE FROM ROOT.AAA1 --");
    watch_.direct.clear();
    EXPECT_EQ(KovDB_DocDelete(server(), &group_.g, &seg_, &changed.doc), kKovCSNotPossible);
    EXPECT_TRUE(watch_.direct.empty());
    std::free(ctx()->table_share);
    ctx()->table_share = nullptr;
    EXPECT_EQ(Rows("kind = 42"), 1);
}

// Tables made without NOT NULL (as on ORACLE) may hold NULL texts: a text
// stored as NULL or as the empty text is found by a document delivered
// without that text (absent or empty).
class NullableRow : public doctest::Fixture {
  protected:
    void SetUp() override {
        Fixture::SetUp();
        ASSERT_EQ(Exec("DROP TABLE ROOT.AAA1"), 0);
        KovSegNames names{kKovDBOrvex, "ROOT", "AAA1", ""};
        std::string sql;
        ASSERT_EQ(KovDBP_SegCreateTableSql(names, group_.g, 0, nullptr, &sql), 0);
        ASSERT_EQ(Exec(sql), 0);
        ASSERT_EQ(KovDB_Commit(server(), 0, "t", __LINE__), 0);
    }
};

TEST_F(NullableRow, NullOrEmptyStoredTextsAreFound) {
    Load rows(group_, "L3", 3);
    ASSERT_EQ(LoadRows(rows), 0);
    ASSERT_EQ(Exec("UPDATE ROOT.AAA1 SET acct = NULL, doc_name = NULL WHERE pages = 0"), 0);
    ASSERT_EQ(Exec("UPDATE ROOT.AAA1 SET acct = '' WHERE pages = 1"), 0);
    Doc absent(rows.docs[0]);
    absent.ClearText(1);
    std::memset(absent.handle.doc_name, 0, sizeof absent.handle.doc_name);
    Doc empty(rows.docs[1]);
    empty.SetText(1, "");
    Doc changed(empty);
    changed.values[4].i16 = 6;
    ASSERT_EQ(KovDB_DocDelete(server(), &group_.g, &seg_, &absent.doc), 0);
    ASSERT_EQ(KovDB_DocUpdate(server(), &group_.g, &seg_, &empty.doc, &changed.doc), 0);
    EXPECT_EQ(Rows(), 2);
    EXPECT_EQ(Rows("pages = 1 AND kind = 6"), 1);
    // Absent and empty are the same value: no change to make.
    Doc absent2(changed);
    absent2.ClearText(1);
    watch_.direct.clear();
    EXPECT_EQ(KovDB_DocUpdate(server(), &group_.g, &seg_, &changed.doc, &absent2.doc), 0);
    EXPECT_TRUE(watch_.direct.empty());

    // On ORACLE the empty text is NULL: the match is IS NULL, with no
    // marker.
    ASSERT_EQ(Exec("UPDATE ROOT.AAA1 SET acct = NULL WHERE pages = 2"), 0);
    Doc third(rows.docs[2]);
    third.ClearText(1);
    ctx()->kind = kKovDBOracle;
    watch_.direct.clear();
    EXPECT_EQ(KovDB_DocDelete(server(), &group_.g, &seg_, &third.doc), 0);
    ctx()->kind = kKovDBOrvex;
    ASSERT_FALSE(watch_.direct.empty());
    EXPECT_NE(watch_.direct[0].find(" acct IS NULL AND "), std::string::npos) << watch_.direct[0];
    EXPECT_EQ(Rows("pages = 2"), 0);
}

// --- Load table -------------------------------------------------------------

KovLoad MakeLoad(std::int32_t agid, const std::string& name, KovDateType exp = 100,
                 std::int32_t aid = 0) {
    KovLoad l{};
    l.agid = agid;
    l.pri_nid = 1;
    l.sec_nid = 2;
    std::strncpy(l.name, name.c_str(), 11);
    l.first_date = 10;
    l.last_date = 20;
    l.exp_date = exp;
    l.aid = aid;
    return l;
}

class LoadTable : public doctest::Fixture {
  protected:
    long long Loads(const std::string& where) {
        return Number("SELECT COUNT(*) FROM ROOT.ZELLOAD WHERE " + where);
    }
    // The number of names in each DELETE of the load table that ran.
    std::vector<int> DeleteChunks() {
        std::vector<int> out;
        for (const std::string& t : watch_.direct) {
            if (t.rfind("DELETE FROM ROOT.ZELLOAD", 0) != 0) continue;
            int markers = 0;
            for (char c : t) markers += c == '?';
            out.push_back(markers - 1);
        }
        return out;
    }
    std::vector<std::string> Query(std::int32_t agid, std::int32_t aid, KovDateType exp,
                                   int no_aid) {
        std::vector<std::string> names;
        KovLoad l{};
        int rc = KovDB_LoadQuery(server(), agid, aid, exp, no_aid, &l);
        while (rc == 0) {
            names.push_back(std::string(l.name) + ":" + std::to_string(l.aid));
            rc = KovDB_LoadQueryNext(server(), &l);
        }
        EXPECT_EQ(rc, kKovCSNotFound);
        return names;
    }
};

TEST_F(LoadTable, AddReplacesAndDeleteByGroup) {
    KovLoad a = MakeLoad(5100, "1FAA");
    ASSERT_EQ(KovDB_LoadAdd(server(), &a), 0);
    a.exp_date = 300;
    a.aid = 9;
    ASSERT_EQ(KovDB_LoadAdd(server(), &a), 0);
    EXPECT_EQ(Loads("agid = 5100"), 1);
    EXPECT_EQ(Number("SELECT exp_date FROM ROOT.ZELLOAD WHERE name = '1FAA'"), 300);
    EXPECT_EQ(Number("SELECT aid FROM ROOT.ZELLOAD WHERE name = '1FAA'"), 9);
    // The columns keep their stored order.
    EXPECT_EQ(Text("SELECT name FROM pragma_table_info('ZELLOAD') WHERE cid = 6"), "exp_date");

    KovLoad b = MakeLoad(5100, "2FAA");
    KovLoad other = MakeLoad(5200, "1FAA");
    ASSERT_EQ(KovDB_LoadAdd(server(), &b), 0);
    ASSERT_EQ(KovDB_LoadAdd(server(), &other), 0);
    EXPECT_EQ(KovDB_LoadDelete(server(), 0, &a), 0);
    EXPECT_EQ(Loads("agid = 5100"), 0);
    EXPECT_EQ(Loads("agid = 5200"), 1);
    EXPECT_EQ(KovDB_LoadDelete(server(), 0, &a), kKovCSNotFound);
    EXPECT_EQ(KovDB_LoadDelete(server(), 1, &a), kKovCSNotFound);
}

TEST_F(LoadTable, DeleteInChunksOfHundredsTensAndSingles) {
    struct Case {
        KovDBKind kind;
        int loads;
        std::vector<int> chunks;
    } cases[] = {
        {kKovDBOrvex, 1234, {500, 500, 200, 30, 4}},
        {kKovDBOrvex, 1, {1}},
        {kKovDBOrvex, 257, {200, 50, 7}},
        {kKovDBOracle, 1234, {}},
    };
    cases[3].chunks.assign(123, 10);
    cases[3].chunks.push_back(4);
    for (const Case& c : cases) {
        std::vector<KovLoad> loads;
        for (int i = 0; i < c.loads; ++i) {
            loads.push_back(MakeLoad(5100, "N" + std::to_string(i)));
            ASSERT_EQ(KovDB_LoadAdd(server(), &loads.back()), 0);
        }
        KovLoad keep = MakeLoad(5100, "KEEP");
        ASSERT_EQ(KovDB_LoadAdd(server(), &keep), 0);
        ctx()->kind = c.kind;
        watch_.direct.clear();
        EXPECT_EQ(KovDB_LoadDelete(server(), c.loads, loads.data()), 0);
        ctx()->kind = kKovDBOrvex;
        EXPECT_EQ(DeleteChunks(), c.chunks) << c.loads;
        EXPECT_EQ(Loads("agid = 5100"), 1);
        if (c.loads == 1) {
            EXPECT_EQ(watch_.direct.back(), "DELETE FROM ROOT.ZELLOAD WHERE agid = ? AND name = ?");
        }
        ASSERT_EQ(KovDB_LoadDelete(server(), 1, &keep), 0);
    }
    EXPECT_EQ(KovDBP_LoadDeleteSql("T", 3), "DELETE FROM T WHERE agid = ? AND name IN (?, ?, ?)");
}

TEST_F(LoadTable, ApplicationsAndQueries) {
    KovLoad l1 = MakeLoad(5100, "A1", 100, 0);
    KovLoad l2 = MakeLoad(5100, "A2", 200, 3);
    KovLoad l3 = MakeLoad(5100, "A3", 300, 4);
    KovLoad l4 = MakeLoad(5200, "B1", 100, 0);
    for (KovLoad* l : {&l1, &l2, &l3, &l4}) ASSERT_EQ(KovDB_LoadAdd(server(), l), 0);
    ASSERT_EQ(Exec("INSERT INTO ROOT.ZELLOAD VALUES (5100, 1, 2, 'A4', 1, 2, 50, NULL)"), 0);

    // Without application: aid 0 or NULL, delivered as 0.
    EXPECT_EQ(Query(5100, 0, 0, 1), (std::vector<std::string>{"A1:0", "A4:0"}));
    // Expired by a date, narrowed to an application.
    EXPECT_EQ(Query(5100, 0, 200, 0), (std::vector<std::string>{"A1:0", "A2:3", "A4:0"}));
    EXPECT_EQ(Query(5100, 3, 1000, 0), (std::vector<std::string>{"A2:3"}));
    EXPECT_EQ(Query(5300, 0, 1000, 0), std::vector<std::string>{});
    // A new query while one is open starts afresh.
    KovLoad got{};
    ASSERT_EQ(KovDB_LoadQuery(server(), 5100, 0, 1000, 0, &got), 0);
    EXPECT_EQ(Query(5200, 0, 1000, 0), (std::vector<std::string>{"B1:0"}));
    EXPECT_EQ(KovDB_LoadQueryNext(server(), &got), kKovCSNotFound);

    // One load, then all loads of the group.
    ASSERT_EQ(KovDB_LoadUpdate(server(), &l1, 0, 8), 0);
    EXPECT_EQ(Loads("agid = 5100 AND aid = 8"), 1);
    ASSERT_EQ(KovDB_LoadUpdate(server(), &l1, 1, 6), 0);
    EXPECT_EQ(Loads("agid = 5100 AND aid = 6"), 4);
    EXPECT_EQ(Loads("agid = 5200 AND aid = 0"), 1);

    // On ORACLE a date beyond 32 bits is stored and queried as 2^31 - 1.
    ctx()->kind = kKovDBOracle;
    KovLoad big = MakeLoad(5300, "BIG", 3000000000LL);
    ASSERT_EQ(KovDB_LoadAdd(server(), &big), 0);
    EXPECT_EQ(Query(5300, 0, 3000000000LL, 0), (std::vector<std::string>{"BIG:0"}));
    ctx()->kind = kKovDBOrvex;
    EXPECT_EQ(Number("SELECT exp_date FROM ROOT.ZELLOAD WHERE agid = 5300"), 2147483647LL);
}

}  // namespace
}  // namespace zeldoc_rows_test
