// The dialect lexer and the clause rewrites on its token list.
//
// Every rewrite works on tokens at parenthesis depth 0 of the statement (or
// of the column list of a CREATE TABLE), never on raw text, so a literal that
// happens to read "FOR UPDATE" is left alone. Output is rebuilt from the
// tokens with single blanks where the input had white space, and where
// tokens a rewrite brought together would otherwise read as others.
#include "modules/zelorvex/orvex_lexer.h"

#include <cctype>

namespace orvex {
namespace {

// Keywords and plain names are both kWord, so the rewrites tell them apart by spelling and
// position. kPunct is the fallback for whatever no other branch of the lexer claims.
enum class Tok { kWord, kQuoted, kString, kHex, kNumber, kParam, kPunct };

struct Token {
    Tok kind;
    std::string text;
    // A skipped comment sets this as well, so the words on either side of it stay apart when Join
    // writes them out.
    bool space = false;  // white space before it
};

std::string Upper(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

// Bytes with the high bit set count as letters, which keeps a name in UTF-8 in one token without
// decoding it.
bool IsWordStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#' ||
           c == '@' || (c & 0x80);
}
bool IsWordChar(char c) {
    return IsWordStart(c) || std::isdigit(static_cast<unsigned char>(c));
}

// Cuts the text into tokens; returns false on an unterminated literal.
bool Lex(std::string_view s, std::vector<Token>* out, std::string* error) {
    // A pass of the loop either skips white space or a comment, or appends one token. It moves `i`
    // on by at least one character, so the loop ends.
    size_t i = 0;
    bool space = false;
    while (i < s.size()) {
        char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            space = true;
            ++i;
            continue;
        }
        if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            while (i < s.size() && s[i] != '\n') ++i;
            space = true;
            continue;
        }
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            size_t e = s.find("*/", i + 2);
            if (e == std::string_view::npos) {
                *error = "unterminated comment";
                return false;
            }
            i = e + 2;
            space = true;
            continue;
        }
        Token t{Tok::kPunct, "", space};
        space = false;
        size_t start = i;
        // Tested before the word branch, which would otherwise take the x as a name and leave a
        // plain string behind it. The x must touch the quote.
        bool hex = (c == 'x' || c == 'X') && i + 1 < s.size() && s[i + 1] == '\'';
        if (c == '\'' || hex) {
            i += hex ? 2 : 1;
            for (;;) {
                if (i >= s.size()) {
                    *error = "unterminated string literal";
                    return false;
                }
                if (s[i] == '\'') {
                    // A doubled quote stands for one quote inside the literal, so 'it''s' is a
                    // single token. Both quotes stay in its text, which is written out again as it
                    // came.
                    if (i + 1 < s.size() && s[i + 1] == '\'') {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
            t.kind = hex ? Tok::kHex : Tok::kString;
        } else if (c == '"') {
            ++i;
            for (;;) {
                if (i >= s.size()) {
                    *error = "unterminated quoted name";
                    return false;
                }
                if (s[i] == '"') {
                    if (i + 1 < s.size() && s[i + 1] == '"') {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
            t.kind = Tok::kQuoted;
        } else if (IsWordStart(c)) {
            while (i < s.size() && IsWordChar(s[i])) ++i;
            t.kind = Tok::kWord;
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && i + 1 < s.size() &&
                    std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            // A sign belongs to the number only right after an e: 1.5E-3 is one token, 1-3 is
            // three. Reading s[i - 1] stays inside the token, because the first character is a
            // digit or a dot and is taken before a sign can be tested.
            while (i < s.size() &&
                   (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.' ||
                    ((s[i] == '+' || s[i] == '-') && (s[i - 1] == 'e' || s[i - 1] == 'E'))))
                ++i;
            t.kind = Tok::kNumber;
        } else if (c == '?') {
            ++i;
            t.kind = Tok::kParam;
        } else {
            static const char* two[] = {"<>", "<=", ">=", "!=", "||", "^="};
            ++i;
            // One character is taken by default and two when the pair is in the table, so "<=" is
            // one token while "(" and ")" stand alone, as the depth counting needs.
            for (const char* op : two)
                if (start + 1 < s.size() && s[start] == op[0] && s[start + 1] == op[1])
                    i = start + 2;
        }
        t.text = std::string(s.substr(start, i - start));
        out->push_back(std::move(t));
    }
    return true;
}

// `word` must be in upper case, since only the token's letters are folded. An index past the end
// gives false, which lets callers look several tokens ahead without a bounds check. A quoted name
// never matches, so a column called "ORDER" in quotes is not taken for the clause.
bool Is(const std::vector<Token>& t, size_t i, const char* word) {
    if (i >= t.size() || t[i].kind != Tok::kWord) return false;
    const std::string& w = t[i].text;
    size_t n = 0;
    for (; word[n]; ++n)
        if (n >= w.size() || std::toupper(static_cast<unsigned char>(w[n])) != word[n])
            return false;
    // The loop has matched all of `word`; this refuses a longer token that merely begins with it,
    // such as ORDERS for ORDER.
    return n == w.size();
}
bool IsPunct(const std::vector<Token>& t, size_t i, const char* p) {
    return i < t.size() && t[i].kind == Tok::kPunct && t[i].text == p;
}

// Whether two tokens written side by side would read as something else.
// A rewrite that drops tokens brings together two that had none of their
// own white space between them: "/" and "*" would open a comment, "-" and
// "-" comment out the rest, two literals read as one, "x" and a string as
// a hexadecimal literal.
bool Glues(const Token& a, const Token& b) {
    // Asks the lexer itself instead of keeping a table of risky pairs: "<" and "=" come back as
    // one token, 'a' and 'b' as the single literal 'a''b', and "/" with "*" fails as an open
    // comment. All three count as glued.
    std::vector<Token> again;
    std::string error;
    return !Lex(a.text + b.text, &again, &error) || again.size() != 2 ||
           again[0].text != a.text || again[1].text != b.text;
}

// The text of tokens [from, to): a single blank where the input had white
// space, and wherever two tokens would otherwise run into one another.
std::string Join(const std::vector<Token>& t, size_t from = 0, size_t to = std::string::npos) {
    std::string r;
    if (to > t.size()) to = t.size();
    for (size_t i = from; i < to; ++i) {
        // `r` is empty only at the first token, so no blank leads the text and t[i - 1] is not
        // read before the range starts.
        if (!r.empty() && (t[i].space || Glues(t[i - 1], t[i]))) r += ' ';
        r += t[i].text;
    }
    return r;
}

Token Word(const char* w, bool space = true) {
    return Token{Tok::kWord, w, space};
}

// Index of the matching ")" for the "(" at i, or t.size().
size_t Close(const std::vector<Token>& t, size_t i) {
    // Expects a "(" at i. When i is already t.size() the loop does not run and t.size() comes
    // back, the same answer as for a parenthesis that is never closed, so callers need a single
    // test.
    int depth = 0;
    for (; i < t.size(); ++i) {
        if (IsPunct(t, i, "(")) ++depth;
        if (IsPunct(t, i, ")") && --depth == 0) return i;
    }
    return t.size();
}

// Removes "OWNER ." in front of a name, for every known owner.
void StripOwners(std::vector<Token>* t, const std::vector<std::string>& owners) {
    std::vector<Token> out;
    for (size_t i = 0; i < t->size(); ++i) {
        const Token& k = (*t)[i];
        // Needs name, dot, name. With the owner APP, APP.T.C becomes T.C: the first two tokens go,
        // T is copied without being tested as an owner itself, and the loop goes on at the second
        // dot.
        if ((k.kind == Tok::kWord || k.kind == Tok::kQuoted) && IsPunct(*t, i + 1, ".") &&
            i + 2 < t->size() &&
            ((*t)[i + 2].kind == Tok::kWord || (*t)[i + 2].kind == Tok::kQuoted)) {
            // Owners are compared in upper case: a plain name is folded first, while a quoted one
            // loses its quotes and must match exactly as written.
            std::string name =
                k.kind == Tok::kQuoted ? k.text.substr(1, k.text.size() - 2) : Upper(k.text);
            bool owner = false;
            for (const auto& o : owners) owner = owner || o == name;
            if (owner) {
                Token next = (*t)[i + 2];
                // The kept name moves to where the qualifier stood and takes over the white space
                // before it.
                next.space = k.space;
                out.push_back(next);
                i += 2;
                continue;
            }
        }
        out.push_back(k);
    }
    *t = std::move(out);
}

// Hexadecimal literals become text values, so that a one-byte binary column
// holding 'A' compares equal to both 'A' and x'41'.
void HexToText(std::vector<Token>* t) {
    // Works at any parenthesis depth and turns x'41' into CAST(x'41' AS TEXT). The literal goes
    // into the new list still as kHex, so running this twice would wrap it twice.
    std::vector<Token> out;
    for (const Token& k : *t) {
        if (k.kind != Tok::kHex) {
            out.push_back(k);
            continue;
        }
        out.push_back(Token{Tok::kWord, "CAST", k.space});
        out.push_back(Token{Tok::kPunct, "(", false});
        out.push_back(Token{Tok::kHex, k.text, false});
        out.push_back(Word("AS"));
        out.push_back(Word("TEXT"));
        out.push_back(Token{Tok::kPunct, ")", false});
    }
    *t = std::move(out);
}

// The check that keeps the values of a text or binary column within its
// declared width in bytes. A value too long fails the statement with the
// constraint's name, which the backend reports as string data right
// truncation (22001).
void WidthCheck(const Token& column, const Token& width, std::vector<Token>* out) {
    // For NAME CHAR(8) this appends CONSTRAINT ZEL_WIDTH CHECK (length(CAST(NAME AS BLOB)) <= 8).
    // The cast is what makes it a limit in bytes, as SQLite's length counts characters for text
    // and bytes for a blob. A null passes, because a check that yields null is not a violation.
    Token name = column;
    name.space = false;
    for (Token t :
         {Word("CONSTRAINT"), Word(kWidthConstraint), Word("CHECK"), Token{Tok::kPunct, "(", true},
          Word("length", false), Token{Tok::kPunct, "(", false}, Word("CAST", false),
          Token{Tok::kPunct, "(", false}, name, Word("AS"), Word("BLOB"),
          Token{Tok::kPunct, ")", false}, Token{Tok::kPunct, ")", false},
          Token{Tok::kPunct, "<=", true}, Token{Tok::kNumber, width.text, true},
          Token{Tok::kPunct, ")", false}})
        out->push_back(std::move(t));
}

// Rewrites column types of a column list (tokens [from, to)).
void RewriteTypes(const std::vector<Token>& in, size_t from, size_t to, std::vector<Token>* out) {
    // Appends to `out` and copies tokens it does not recognise. Branches that consume several
    // tokens leave `i` on the last one used, since the loop header adds one more.
    for (size_t i = from; i < to; ++i) {
        // Has to come before the VARCHAR branch, which would otherwise match the second word and
        // leave LONG standing in the output.
        if (Is(in, i, "LONG") && Is(in, i + 1, "VARCHAR")) {
            bool bit = Is(in, i + 2, "FOR") && Is(in, i + 3, "BIT") && Is(in, i + 4, "DATA");
            out->push_back(Token{Tok::kWord, bit ? "BLOB" : "TEXT", in[i].space});
            i += bit ? 4 : 1;
            continue;
        }
        if ((Is(in, i, "BLOB") || Is(in, i, "CLOB") || Is(in, i, "DBCLOB")) &&
            IsPunct(in, i + 1, "(")) {
            out->push_back(Token{Tok::kWord, Is(in, i, "BLOB") ? "BLOB" : "TEXT", in[i].space});
            // The declared size is dropped: BLOB(1M) becomes BLOB and CLOB(2000) becomes TEXT,
            // with no width check.
            i = Close(in, i + 1);
            continue;
        }
        if (Is(in, i, "CHAR") || Is(in, i, "VARCHAR") || Is(in, i, "CHARACTER")) {
            size_t j = i + 1;
            out->push_back(in[i]);
            const Token* width = nullptr;
            if (IsPunct(in, j, "(")) {
                size_t e = Close(in, j);
                // `e == j + 2` means exactly one token between the parentheses, as in VARCHAR(10).
                // The pointer stays valid while `out` grows because it points into `in`, which
                // must therefore be a different list.
                if (e == j + 2 && in[j + 1].kind == Tok::kNumber) width = &in[j + 1];
                for (; j <= e && j < to; ++j) out->push_back(in[j]);
            }
            if (Is(in, j, "FOR") && Is(in, j + 1, "BIT") && Is(in, j + 2, "DATA")) {
                j += 3;  // binary: bytes kept as they are, compared exactly
            } else {
                // RTRIM makes comparisons ignore trailing blanks, so 'AB' equals 'AB  '. It
                // follows the type directly, ahead of whatever the column says next, such as NOT
                // NULL.
                out->push_back(Word("COLLATE"));
                out->push_back(Word("RTRIM"));
            }
            // The engine keeps any length; the declared width is a limit in
            // bytes that readers size their buffers by.
            const bool column = i > from &&
                                (in[i - 1].kind == Tok::kWord || in[i - 1].kind == Tok::kQuoted) &&
                                (i - 1 == from || IsPunct(in, i - 2, ","));
            if (width && column) WidthCheck(in[i - 1], *width, out);
            i = j - 1;
            continue;
        }
        out->push_back(in[i]);
    }
}

// The kind stays kOther and no statement is set; a non-empty error is what marks the text as
// refused.
Translation Fail(std::string msg) {
    Translation r;
    r.error = std::move(msg);
    return r;
}

Translation TranslateQuery(std::vector<Token> t, bool lock_cursor) {
    Translation r;
    r.kind = StmtKind::kQuery;
    // Filled by FETCH FIRST and written at the end of the statement, because in the input other
    // clauses may follow it. Empty means there was no such clause.
    std::string limit;
    std::vector<Token> out;
    int depth = 0;
    bool simple = true;  // one table, no union or join: rows can carry their row id
    bool in_from = false;
    for (size_t i = 0; i < t.size(); ++i) {
        // Depth changes before the tests below, so commas and keywords inside a function call or a
        // subselect are copied without a look.
        if (IsPunct(t, i, "(")) ++depth;
        if (IsPunct(t, i, ")")) --depth;
        if (depth == 0) {
            if (Is(t, i, "UNION") || Is(t, i, "JOIN") || Is(t, i, "INTERSECT") ||
                Is(t, i, "EXCEPT") || Is(t, i, "GROUP") || Is(t, i, "DISTINCT"))
                simple = false;
            if (Is(t, i, "FROM")) in_from = true;
            if (Is(t, i, "WHERE") || Is(t, i, "ORDER")) in_from = false;
            // A comma here separates tables. Those in the select list come before FROM, and WHERE
            // or ORDER ends the range, so ORDER BY A, B does not count as a join.
            if (in_from && IsPunct(t, i, ",")) simple = false;
            if (Is(t, i, "FETCH") && Is(t, i + 1, "FIRST")) {
                size_t j = i + 2;
                // Without a number the clause means one row. FETCH FIRST 5 ROWS ONLY leaves
                // `limit` at 5 and ends as LIMIT 5.
                limit.assign(1, '1');
                if (j < t.size() && t[j].kind == Tok::kNumber) limit = t[j++].text;
                if (!(Is(t, j, "ROW") || Is(t, j, "ROWS")) || !Is(t, j + 1, "ONLY"))
                    return Fail("malformed FETCH FIRST clause");
                i = j + 1;
                continue;
            }
            // Only a hint about how many rows will be read, so it is dropped and does not limit
            // the result.
            if (Is(t, i, "OPTIMIZE") && Is(t, i + 1, "FOR")) {
                size_t j = i + 2;
                if (j < t.size() && t[j].kind == Tok::kNumber) ++j;
                if (!(Is(t, j, "ROW") || Is(t, j, "ROWS")))
                    return Fail("malformed OPTIMIZE FOR clause");
                i = j;
                continue;
            }
            if (Is(t, i, "FOR") && (Is(t, i + 1, "READ") || Is(t, i + 1, "FETCH")) &&
                Is(t, i + 2, "ONLY")) {
                i += 2;
                continue;
            }
            if (Is(t, i, "FOR") && Is(t, i + 1, "UPDATE")) {
                r.locking = true;
                size_t j = i + 2;
                // The column list is skipped by hand because it has no end mark: a name without a
                // comma behind it is the last one. In FOR UPDATE OF A, B WITH RS the scan stops at
                // WITH, which the next pass then handles.
                if (Is(t, j, "OF")) {
                    ++j;
                    while (j < t.size() && (t[j].kind == Tok::kWord || t[j].kind == Tok::kQuoted)) {
                        ++j;
                        if (!IsPunct(t, j, ",")) break;
                        ++j;
                    }
                }
                i = j - 1;
                continue;
            }
            // Isolation clauses are dropped. WITH before any other word, as in a leading common
            // table expression, is copied.
            if (Is(t, i, "WITH") && (Is(t, i + 1, "UR") || Is(t, i + 1, "CS") ||
                                     Is(t, i + 1, "RS") || Is(t, i + 1, "RR"))) {
                ++i;
                continue;
            }
        }
        out.push_back(t[i]);
    }
    if (depth != 0) return Fail("unbalanced parentheses");
    r.locking = r.locking || lock_cursor;
    // SELECT A FROM T FOR UPDATE becomes SELECT rowid, A FROM T. A query over several tables, or
    // one that starts with WITH or a parenthesis, still reports `locking` but carries no row id,
    // so callers must test `rowid_column` before they skip the first column.
    if (r.locking && simple && !out.empty() && Is(out, 0, "SELECT")) {
        out.insert(out.begin() + 1, {Word("rowid"), Token{Tok::kPunct, ",", false}});
        r.rowid_column = true;
    }
    if (!limit.empty()) {
        out.push_back(Word("LIMIT"));
        out.push_back(Token{Tok::kNumber, limit, true});
    }
    r.sql.push_back(Join(out));
    return r;
}

Translation TranslateModify(std::vector<Token> t) {
    Translation r;
    r.kind = StmtKind::kModify;
    // Written as i + 2 < size because size - 2 would wrap around for a list of fewer than two
    // tokens. A statement without the three words is joined back as it stands.
    for (size_t i = 0; i + 2 < t.size(); ++i) {
        if (Is(t, i, "WHERE") && Is(t, i + 1, "CURRENT") && Is(t, i + 2, "OF")) {
            if (i + 3 >= t.size()) return Fail("missing cursor name");
            const Token& c = t[i + 3];
            if (c.kind != Tok::kWord && c.kind != Tok::kQuoted) return Fail("missing cursor name");
            // The cursor name has to be the last token. SplitCursorName relies on the same rule
            // when it cuts the name off the end of the text.
            if (i + 4 != t.size()) return Fail("text after WHERE CURRENT OF");
            // Copied out before the resize below, which destroys the token `c` refers to.
            r.current_of =
                c.kind == Tok::kQuoted ? c.text.substr(1, c.text.size() - 2) : Upper(c.text);
            // WHERE itself is kept. DELETE FROM T WHERE CURRENT OF c1 becomes DELETE FROM T WHERE
            // rowid = @zel_rowid, with C1 in `current_of`; the driver has to bind the row id under
            // that name.
            t.resize(i + 1);
            t.push_back(Word("rowid"));
            t.push_back(Token{Tok::kPunct, "=", true});
            t.push_back(Token{Tok::kParam, kRowIdParam, true});
            break;
        }
    }
    r.sql.push_back(Join(t));
    return r;
}

Translation TranslateCreateTable(const std::vector<Token>& t) {
    Translation r;
    r.kind = StmtKind::kDdl;
    size_t open = 0;
    while (open < t.size() && !IsPunct(t, open, "(")) ++open;
    // CREATE, TABLE and a name must come before the "(", so its index is at least 3 and the token
    // in front of it is the table name.
    if (open < 3 || open >= t.size()) return Fail("malformed CREATE TABLE");
    r.table = Upper(t[open - 1].text);
    size_t close = Close(t, open);
    if (close >= t.size()) return Fail("unbalanced parentheses");
    std::vector<Token> out(t.begin(), t.begin() + open + 1);
    RewriteTypes(t, open + 1, close, &out);
    out.push_back(t[close]);
    // Storage and distribution clauses after the column list have no
    // meaning for an embedded file; the table space is remembered.
    for (size_t i = close + 1; i < t.size(); ++i) {
        // These place the indexes or the long columns, not the table, so the name after them is
        // skipped and does not reach `tablespace`.
        if ((Is(t, i, "INDEX") || Is(t, i, "LONG")) && Is(t, i + 1, "IN")) {
            i += 2;
            continue;
        }
        if (Is(t, i, "IN") && i + 1 < t.size()) {
            // The first plain IN decides; a later one is skipped.
            if (r.tablespace.empty()) r.tablespace = Upper(t[i + 1].text);
            ++i;
            continue;
        }
        // Covers both PARTITIONING KEY (A) USING HASHING and DISTRIBUTE BY HASH (A). The key
        // columns are dropped with the clause.
        if ((Is(t, i, "PARTITIONING") && Is(t, i + 1, "KEY")) ||
            (Is(t, i, "DISTRIBUTE") && Is(t, i + 1, "BY"))) {
            size_t j = i + 2;
            if (Is(t, j, "HASH")) ++j;
            if (!IsPunct(t, j, "(")) return Fail("malformed partitioning clause");
            i = Close(t, j);
            if (Is(t, i + 1, "USING") && Is(t, i + 2, "HASHING")) i += 2;
            continue;
        }
        if (Is(t, i, "NOT") && Is(t, i + 1, "LOGGED") && Is(t, i + 2, "INITIALLY")) {
            i += 2;
            continue;
        }
        // A clause not listed above refuses the whole statement, so nothing the caller asked for
        // is dropped unnoticed.
        return Fail("unexpected text after the column list: " + t[i].text);
    }
    // Naming USERSPACE1 is reported the same way as naming no table space.
    if (r.tablespace == "USERSPACE1") r.tablespace.clear();
    r.sql.push_back(Join(out));
    return r;
}

// ALTER TABLE t ADD a ... ADD b ...: one engine statement per column.
Translation TranslateAlter(const std::vector<Token>& t) {
    Translation r;
    r.kind = StmtKind::kDdl;
    if (t.size() < 4) return Fail("malformed ALTER TABLE");
    // Index 3 is the first word after ALTER TABLE and the name. These actions give kNoop with an
    // empty statement list, so there is nothing to run.
    if (Is(t, 3, "MOVE") || Is(t, 3, "ACTIVATE") || Is(t, 3, "VOLATILE") || Is(t, 3, "APPEND") ||
        Is(t, 3, "LOCKSIZE") || Is(t, 3, "PCTFREE")) {
        r.kind = StmtKind::kNoop;
        return r;
    }
    if (!Is(t, 3, "ADD")) {
        r.sql.push_back(Join(t));
        return r;
    }
    std::string head = "ALTER TABLE ";
    head.append(t[2].text).append(" ADD COLUMN ");
    size_t i = 3;
    int depth = 0;
    // At the top of each pass `i` stands on an ADD. ALTER TABLE T ADD A INT ADD COLUMN B CHAR(2)
    // gives two statements, one for A INT and one for B with its collation and width check. An ADD
    // inside parentheses does not start a new column.
    while (i < t.size()) {
        size_t j = i + 1;
        if (Is(t, j, "COLUMN")) ++j;
        size_t start = j;
        for (; j < t.size(); ++j) {
            if (IsPunct(t, j, "(")) ++depth;
            if (IsPunct(t, j, ")")) --depth;
            if (depth == 0 && Is(t, j, "ADD")) break;
        }
        // Catches an ADD at the end of the text and one followed directly by another ADD.
        if (start >= j) return Fail("missing column after ADD");
        std::vector<Token> col;
        RewriteTypes(t, start, j, &col);
        r.sql.push_back(std::string(head).append(Join(col)));
        i = j;
    }
    return r;
}

Translation TranslateCreateIndex(const std::vector<Token>& t) {
    Translation r;
    r.kind = StmtKind::kDdl;
    size_t open = 0;
    while (open < t.size() && !IsPunct(t, open, "(")) ++open;
    size_t close = Close(t, open);
    // Without any "(" the index `open` is t.size() and Close returns t.size() too, so a missing
    // column list and an unclosed one are both caught here.
    if (close >= t.size()) return Fail("malformed CREATE INDEX");
    // CLUSTER, ALLOW REVERSE SCANS, PCTFREE and the like follow the column
    // list; they tune storage only.
    r.sql.push_back(Join(t, 0, close + 1));
    return r;
}

}  // namespace

bool SplitCursorName(std::string_view text, std::string_view* stem, std::string* cursor) {
    // Reads backwards from the end: trailing blanks, then the name, then the white space that must
    // precede it. The outputs are set only on success.
    size_t end = text.size();
    while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    size_t start = end;
    while (start > 0 && IsWordChar(text[start - 1])) --start;
    // A word the lexer reads whole from its first character: the stem must
    // end in white space, so the name cannot continue a token before it.
    if (start == end || !IsWordStart(text[start]) || start == 0 ||
        !std::isspace(static_cast<unsigned char>(text[start - 1])))
        return false;
    std::string_view head = text.substr(0, start);
    // Trims only for the test that follows; the stem itself keeps its trailing white space, so a
    // name can be appended directly. "... WHERE CURRENT OF c1" gives the stem "... WHERE CURRENT
    // OF " and the cursor C1. The stem is a view into `text` and lives no longer than it.
    size_t of = head.size();
    while (of > 0 && std::isspace(static_cast<unsigned char>(head[of - 1]))) --of;
    if (of < 2 || std::toupper(static_cast<unsigned char>(head[of - 2])) != 'O' ||
        std::toupper(static_cast<unsigned char>(head[of - 1])) != 'F')
        return false;
    *stem = head;
    *cursor = Upper(text.substr(start, end - start));
    return true;
}

Translation Translate(std::string_view text, const std::vector<std::string>& owners,
                      bool lock_cursor) {
    std::vector<Token> t;
    std::string error;
    if (!Lex(text, &t, &error)) return Fail(error);
    // Cuts the list at the first ";" and accepts nothing but more of them behind it. A semicolon
    // inside a literal or a comment is no token of its own and does not count.
    for (size_t i = 0; i < t.size(); ++i) {
        if (!IsPunct(t, i, ";")) continue;
        for (size_t j = i + 1; j < t.size(); ++j)
            if (!IsPunct(t, j, ";")) return Fail("more than one statement in one text");
        t.resize(i);
        break;
    }
    // Also reached by a text of nothing but comments, blanks or semicolons.
    if (t.empty()) return Fail("empty statement");
    // Both passes run before the statement kind is decided. The branches below find names by
    // position, such as t[2] after CREATE TABLE or LOCK TABLE, which holds only once a qualifier
    // like APP. is gone.
    StripOwners(&t, owners);
    HexToText(&t);

    if (Is(t, 0, "SELECT") || Is(t, 0, "WITH") || Is(t, 0, "VALUES") ||
        (IsPunct(t, 0, "(") && Is(t, 1, "SELECT")))
        return TranslateQuery(std::move(t), lock_cursor);
    if (Is(t, 0, "INSERT") || Is(t, 0, "UPDATE") || Is(t, 0, "DELETE"))
        return TranslateModify(std::move(t));
    // The lock mode and anything else after the name is ignored, and no engine statement is
    // produced.
    if (Is(t, 0, "LOCK") && Is(t, 1, "TABLE") && t.size() >= 3) {
        Translation r;
        r.kind = StmtKind::kLockTable;
        r.table = Upper(t[2].text);
        return r;
    }
    if (Is(t, 0, "CREATE") && Is(t, 1, "TABLE")) return TranslateCreateTable(t);
    if (Is(t, 0, "CREATE") && (Is(t, 1, "INDEX") || (Is(t, 1, "UNIQUE") && Is(t, 2, "INDEX"))))
        return TranslateCreateIndex(t);
    if (Is(t, 0, "ALTER") && Is(t, 1, "TABLE")) return TranslateAlter(t);
    if ((Is(t, 0, "CREATE") || Is(t, 0, "DROP")) && t.size() >= 3) {
        size_t k = 1;
        // `k` is where TABLESPACE should stand: 1 in DROP TABLESPACE TS1, 2 in CREATE LARGE
        // TABLESPACE TS1. The name follows it, and the rest of the text is not read.
        if (Is(t, 1, "REGULAR") || Is(t, 1, "LARGE") || Is(t, 1, "LONG")) k = 2;
        if (Is(t, k, "TABLESPACE")) {
            Translation r;
            r.kind = Is(t, 0, "CREATE") ? StmtKind::kCreateTablespace : StmtKind::kDropTablespace;
            if (k + 1 >= t.size()) return Fail("missing table space name");
            r.tablespace = Upper(t[k + 1].text);
            return r;
        }
    }
    // Everything else runs as joined, with owners removed and hexadecimal literals cast. DROP
    // TABLE also reports its table, in upper case, as CREATE TABLE does.
    Translation r;
    r.kind = (Is(t, 0, "DROP") || Is(t, 0, "CREATE")) ? StmtKind::kDdl : StmtKind::kOther;
    if (Is(t, 0, "DROP") && Is(t, 1, "TABLE") && t.size() >= 3) r.table = Upper(t[2].text);
    r.sql.push_back(Join(t));
    return r;
}

}  // namespace orvex
