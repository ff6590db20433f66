// The small condition language of the database core: the lexer shared by
// every selection that reaches SQL from outside, and the grammar of the
// document search's conditions and sort orders.
//
// Text from a client never reaches a statement as it was written. It is cut
// into tokens here (a quoted literal is one token, so nothing inside it
// counts as a marker, a comma or a keyword), checked against a grammar, and
// written out again from the tokens: names as checked names, every literal
// as a parameter marker whose value the caller binds. Anything outside the
// language (statement separators, comments, subqueries, UNION, functions,
// unknown names) is refused. The segment-catalogue selection keeps its own
// narrower grammar over these tokens (zelseg_sql.cpp); the document search
// uses the one below (zeldoc_query.cpp).

#ifndef DB_ZELCOND_H_
#define DB_ZELCOND_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class KovCondTok {
    kWord,     // a name or keyword, upper-cased
    kNumber,   // an integer literal (value in `number`)
    kDecimal,  // a literal with a decimal point (value in `real`)
    kText,     // a quoted literal ('' inside stands for one quote)
    kPunct,    // an operator, a parenthesis, a comma, a marker "?" or a "."
    kEnd,
};

struct KovCondToken {
    KovCondTok kind;
    std::string text;  // upper-cased word, the literal's value, the operator
    std::int64_t number = 0;
    double real = 0;
};

// Cuts a text into tokens ending with kEnd. False for a character outside
// the language (";", "-" that does not start a number, "/", "*", "|",
// double quotes ...), an unterminated quote or a number out of range.
bool KovDBP_CondLex(const std::string& text, std::vector<KovCondToken>* out);

// Appends one output token to a statement text, with the spacing both
// grammars use ("a = ? AND (b IN (?, ?))").
void KovDBP_CondEmit(std::string* sql, const std::string& token);

// One value a written condition needs bound, in marker order: a literal
// taken from the text, or a marker of the text (the caller's own value).
struct KovCondValue {
    enum Kind { kInt, kReal, kText, kMarker } kind;
    std::int64_t number = 0;
    double real = 0;
    std::string text;
    int marker = 0;  // kMarker: 0 for the first marker of the text, 1 ...
};

// Resolves a name of the condition: the column name to write (empty when
// the name is not one the condition may use).
using KovCondNames = std::function<std::string(const std::string& upper_name)>;

// A search condition: an optional leading WHERE, then predicates joined by
// AND, OR, NOT and parentheses. A predicate compares two operands (a name,
// a literal or a marker) with = <> != < <= > >=, or is an operand followed
// by [NOT] LIKE, [NOT] BETWEEN .. AND .., [NOT] IN (..) or IS [NOT] NULL.
// Names may carry the table alias "VTTBL.". On success `sql` holds the
// condition without WHERE and `values` one entry per "?" of it; a blank
// text gives an empty `sql`. Returns 0, or kKovCSNotPossible for a text outside the
// language.
int KovDBP_CondSearch(const char* text, const KovCondNames& names, std::string* sql,
                      std::vector<KovCondValue>* values);

// A sort order: names, each optionally followed by ASC or DESC, separated
// by commas. 0 with the written order (empty for a blank text), or kKovCSNotPossible.
int KovDBP_CondOrderBy(const char* text, const KovCondNames& names, std::string* sql);

#endif  // DB_ZELCOND_H_
