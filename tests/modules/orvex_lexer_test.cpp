// Golden rewrites of the dialect translation, one case per construct.
#include "modules/zelorvex/orvex_lexer.h"

#include <gtest/gtest.h>

#include "modules/zelorvex/orvex_lexer.cpp"

namespace orvex_lexer_test {

namespace {

using orvex::StmtKind;
using orvex::Translate;

// One statement and the exact text its translation must give. The comparison is of whole strings,
// so a changed space in the output fails a case just as a changed word does.
struct Golden {
    const char* in;
    const char* out;
};

// Each case is translated with ROOT as its one owner and with the locking argument false, so a
// rowid put into a select list here comes from the statement's own FOR UPDATE.
TEST(OrvexLexer, GoldenRewrites) {
    // The same words are dropped or kept depending on where they stand: ROOT.X FOR READ ONLY
    // inside quotes comes through untouched, while the clause outside them goes. The width check
    // measures the value cast to a blob, which counts bytes and not characters: six two-byte
    // characters make 12 bytes and break a limit of 11.
    const Golden cases[] = {
        {"SELECT id FROM ROOT.ZELSYS FOR UPDATE OF id", "SELECT rowid, id FROM ZELSYS"},
        {"SELECT * FROM ROOT.T WHERE a = 'ROOT.X FOR READ ONLY' FETCH FIRST 1 ROW ONLY OPTIMIZE "
         "FOR 1 ROW FOR READ ONLY",
         "SELECT * FROM T WHERE a = 'ROOT.X FOR READ ONLY' LIMIT 1"},
        {"SELECT VTTBL.*, 'S1' FROM ROOT.S1 VTTBL WHERE x = 1 UNION ALL SELECT VTTBL.*, 'S2' FROM "
         "ROOT.S2 VTTBL FETCH FIRST 20 ROWS ONLY",
         "SELECT VTTBL.*, 'S1' FROM S1 VTTBL WHERE x = 1 UNION ALL SELECT VTTBL.*, 'S2' FROM S2 "
         "VTTBL LIMIT 20"},
        {"UPDATE ROOT.ZELSEG SET ins_rows = ins_rows + ? WHERE CURRENT OF SQLCUR3",
         "UPDATE ZELSEG SET ins_rows = ins_rows + ? WHERE rowid = @zel_rowid"},
        {"DELETE FROM ROOT.S1 WHERE CURRENT OF SQLCUR1", "DELETE FROM S1 WHERE rowid = @zel_rowid"},
        {"CREATE TABLE ROOT.S1 ( a VARCHAR(11) NOT NULL, f CHAR(1) FOR BIT DATA, l LONG VARCHAR ) "
         "IN  ROOT_S1 PARTITIONING KEY ( a )",
         "CREATE TABLE S1 ( a VARCHAR(11) COLLATE RTRIM CONSTRAINT ZEL_WIDTH CHECK "
         "(length(CAST(a AS BLOB)) <= 11) NOT NULL, f CHAR(1) CONSTRAINT ZEL_WIDTH CHECK "
         "(length(CAST(f AS BLOB)) <= 1), l TEXT )"},
        {"CREATE UNIQUE INDEX ROOT.S1_1 ON ROOT.S1 ( a ) CLUSTER ALLOW REVERSE SCANS",
         "CREATE UNIQUE INDEX S1_1 ON S1 ( a )"},
        {"SELECT 1 FROM T WHERE f = x'4A'", "SELECT 1 FROM T WHERE f = CAST(x'4A' AS TEXT)"},
    };
    for (const Golden& g : cases) {
        auto t = Translate(g.in, {"ROOT"}, false);
        // These two checks stop the test at a bad case, because sql[0] below may be read only once
        // a statement is known to be there.
        ASSERT_TRUE(t.error.empty()) << g.in << ": " << t.error;
        ASSERT_EQ(t.sql.size(), 1u) << g.in;
        EXPECT_EQ(t.sql[0], g.out);
    }
}

TEST(OrvexLexer, SpecialStatements) {
    // One ALTER with two ADD clauses becomes two statements, in the order of the clauses, each
    // repeating the table name.
    auto alter =
        Translate("ALTER TABLE ROOT.S1 ADD f2 INTEGER DEFAULT 0 ADD s2 VARCHAR(5) DEFAULT ''",
                  {"ROOT"}, false);
    ASSERT_EQ(alter.sql.size(), 2u);
    EXPECT_EQ(alter.sql[0], "ALTER TABLE S1 ADD COLUMN f2 INTEGER DEFAULT 0");
    // The collation and the width check go between the type and the DEFAULT clause, and the limit
    // of 5 is taken from VARCHAR(5).
    EXPECT_EQ(alter.sql[1],
              "ALTER TABLE S1 ADD COLUMN s2 VARCHAR(5) COLLATE RTRIM CONSTRAINT ZEL_WIDTH CHECK "
              "(length(CAST(s2 AS BLOB)) <= 5) DEFAULT ''");
    EXPECT_EQ(Translate("LOCK TABLE ROOT.S1 IN SHARE MODE", {"ROOT"}, false).kind,
              StmtKind::kLockTable);
    auto ts =
        Translate("CREATE TABLESPACE ROOT_S1 MANAGED BY SYSTEM USING ( '/a/b. $N' )", {}, false);
    EXPECT_EQ(ts.kind, StmtKind::kCreateTablespace);
    EXPECT_EQ(ts.tablespace, "ROOT_S1");
    EXPECT_EQ(Translate("DROP TABLESPACE ROOT_S1", {}, false).kind, StmtKind::kDropTablespace);
    // Here the lock is asked for by the argument, as the text has no FOR UPDATE; with a single
    // table the rowid is selected too.
    auto locked = Translate("SELECT a FROM T", {}, true);
    EXPECT_TRUE(locked.locking && locked.rowid_column);
    // FOR UPDATE over two tables still counts as locking, but no rowid is added: a bare rowid
    // would not tell whether it belongs to T or U.
    auto join = Translate("SELECT a FROM T, U FOR UPDATE", {}, false);
    EXPECT_TRUE(join.locking && !join.rowid_column);
    // In turn: a second statement after the semicolon, a literal left open, a missing cursor name,
    // and a FETCH FIRST without its closing ONLY.
    for (const char* bad : {"SELECT 1; SELECT 2", "SELECT 'open", "DELETE FROM T WHERE CURRENT OF",
                            "SELECT 1 FROM T FETCH FIRST 2 ROWS"})
        EXPECT_FALSE(Translate(bad, {}, false).error.empty()) << bad;
    // A semicolon with nothing after it is accepted, unlike the one followed by another statement
    // above.
    EXPECT_TRUE(Translate("SELECT 1 FROM T;", {}, false).error.empty());
}

// A rewrite that drops a clause or an owner brings together the tokens on
// either side; where they had no white space of their own they must not
// read as other tokens: a comment that swallows the rest, one literal made
// of two, a hexadecimal literal, a two-character operator.
TEST(OrvexLexer, TokensARewriteBringsTogetherStaySeparate) {
    // In the second case, dropping the clause without leaving a space would give 1 --1, where the
    // two dashes start a comment; the expected text is 1 - -1. The last case drops nothing, and
    // its -1 must stay as written.
    const Golden cases[] = {
        {"SELECT/  FOR UPDATE*ld", "SELECT rowid,/ *ld"},
        {"SELECT a FROM T WHERE b = 1 -  FOR UPDATE-1", "SELECT rowid, a FROM T WHERE b = 1 - -1"},
        {"SELECT 'a'  FOR UPDATE'b' FROM T", "SELECT rowid, 'a' 'b' FROM T"},
        {"SELECT x  FOR UPDATE'41' FROM T", "SELECT rowid, x '41' FROM T"},
        {"SELECT \"a\"ROOT.\"b\" FROM T", "SELECT \"a\" \"b\" FROM T"},
        {"SELECT a FROM T WHERE b < FOR READ ONLY> 1", "SELECT a FROM T WHERE b < > 1"},
        {"SELECT a FROM T WHERE b = -1", "SELECT a FROM T WHERE b = -1"},
    };
    for (const Golden& g : cases) {
        auto t = Translate(g.in, {"ROOT"}, false);
        ASSERT_TRUE(t.error.empty()) << g.in << ": " << t.error;
        ASSERT_EQ(t.sql.size(), 1u) << g.in;
        EXPECT_EQ(t.sql[0], g.out) << g.in;
        // What the engine is given cuts into the same tokens again.
        auto again = Translate(t.sql[0], {}, false);
        EXPECT_TRUE(again.error.empty()) << t.sql[0] << ": " << again.error;
    }
}

// A positioned change splits into its text without the cursor name and the
// name; anything that is not a plain name after OF at the end stays whole.
TEST(OrvexLexer, SplitsTheCursorNameOffAPositionedChange) {
    // The stem keeps the white space after OF, even a tab, while white space after the name is
    // dropped and the name is folded to upper case: cur_1 followed by a space and a newline gives
    // CUR_1. Both expected values are null together.
    struct Case {
        const char* in;
        const char* stem;  // null: not split
        const char* cursor;
    } cases[] = {
        {"UPDATE T SET a = ? WHERE CURRENT OF SQLCUR12", "UPDATE T SET a = ? WHERE CURRENT OF ",
         "SQLCUR12"},
        {"DELETE FROM T WHERE CURRENT OF\tcur_1 \n", "DELETE FROM T WHERE CURRENT OF\t", "CUR_1"},
        {"update t set a = 1 where current of c", "update t set a = 1 where current of ", "C"},
        {"UPDATE T SET a = ? WHERE CURRENT OF \"c\"", nullptr, nullptr},  // quoted: kept whole
        {"UPDATE T SET a = ? WHERE CURRENT OF 12", nullptr, nullptr},
        {"UPDATE T SET a = ? WHERE CURRENT OF", nullptr, nullptr},
        {"UPDATE T SET a = ? WHERE CURRENT OFc", nullptr, nullptr},
        {"UPDATE T SET a = ? WHERE CURRENT OF.c", nullptr, nullptr},
        {"UPDATE T SET a = ? WHERE CURRENT OF c;", nullptr, nullptr},
        {"SELECT a FROM T", nullptr, nullptr},
        {"c", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        std::string_view stem;
        std::string cursor;
        const bool split = orvex::SplitCursorName(c.in, &stem, &cursor);
        EXPECT_EQ(split, c.stem != nullptr) << c.in;
        // A wrong split has already been reported by the check above; going on from here would
        // compare against a null stem.
        if (!split || !c.stem) continue;
        EXPECT_EQ(stem, c.stem) << c.in;
        EXPECT_EQ(cursor, c.cursor) << c.in;
        // The name the split gives is the one Translate records.
        EXPECT_EQ(Translate(c.in, {}, false).current_of, cursor) << c.in;
    }
}

}  // namespace
}  // namespace orvex_lexer_test
