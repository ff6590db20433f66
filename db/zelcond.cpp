// The lexer of the condition language and the grammar of document-search
// conditions and sort orders (see zelcond.h). The parser is a plain
// recursive descent over the token list that writes the accepted text out
// again as it goes; its nesting is bounded so that no input can exhaust the
// stack.

#include "db/zelcond.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "wire/zelcs_results.h"

// Turns condition text into SQL in which every literal has become a "?" marker. The lexer cuts the
// whole text first, so a bad character near its end refuses it before any SQL is written. The
// parser then walks the tokens once, without backtracking, appending accepted tokens to the
// statement and recording a value for each "?" it writes. Names pass through the caller's
// resolver, and what that returns is written. Sort orders share the lexer but need just a flat
// loop, having no nesting and no values. A refused text leaves the output empty.
bool KovDBP_CondLex(const std::string& s, std::vector<KovCondToken>* out) {
    out->clear();
    std::size_t i = 0;
    auto digit = [&](std::size_t k) {
        return k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]));
    };
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (std::isspace(c)) {
            ++i;
            continue;
        }
        if (std::isalpha(c) || c == '_') {
            std::string w;
            while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_'))
                w += static_cast<char>(std::toupper(static_cast<unsigned char>(s[i++])));
            out->push_back({KovCondTok::kWord, w});
            continue;
        }
        // A minus belongs to a number only when a digit follows directly: "-5" is one token, while
        // "- 5" matches no branch and is refused. There is no subtraction, so "a-1" becomes the
        // word A and the number -1.
        if (digit(i) || (c == '-' && digit(i + 1))) {
            std::string v(1, static_cast<char>(c));
            std::size_t j = i + 1;
            while (digit(j)) v += s[j++];
            bool decimal = false;
            if (j < s.size() && s[j] == '.' && digit(j + 1)) {
                decimal = true;
                v += s[j++];
                while (digit(j)) v += s[j++];
            }
            // "12abc" or "1.2.3" is no literal of this language.
            if (j < s.size() &&
                (std::isalpha(static_cast<unsigned char>(s[j])) || s[j] == '.' || s[j] == '_'))
                return false;
            KovCondToken t{decimal ? KovCondTok::kDecimal : KovCondTok::kNumber, v};
            errno = 0;
            char* end = nullptr;
            if (decimal) {
                t.real = std::strtod(v.c_str(), &end);
            } else {
                t.number = std::strtoll(v.c_str(), &end, 10);
            }
            // The conversions set errno on failure but do not reset it on success, hence the
            // zeroing above. 9223372036854775808 is one past the 64-bit range: strtoll reports
            // ERANGE and the text is refused, not bound as the clamped maximum.
            if (errno != 0 || *end) return false;
            out->push_back(std::move(t));
            i = j;
            continue;
        }
        if (c == '\'') {
            std::string v;
            std::size_t j = i + 1;
            for (;;) {
                if (j >= s.size()) return false;
                // Two quotes in a row are data, so 'it''s' yields the text it's. A single one
                // closes the literal with j still on it, which is why scanning resumes at j + 1.
                if (s[j] == '\'') {
                    if (j + 1 < s.size() && s[j + 1] == '\'') {
                        v += '\'';
                        j += 2;
                        continue;
                    }
                    break;
                }
                v += s[j++];
            }
            out->push_back({KovCondTok::kText, v});
            i = j + 1;
            continue;
        }
        // The two-character operators must stand before their one-character prefixes: the first
        // match wins, and "<=" would otherwise be cut into "<" and "=".
        static const char* const kPuncts[] = {"<>", "!=", "<=", ">=", "=", "<",
                                              ">",  "(",  ")",  ",",  "?", "."};
        bool matched = false;
        for (const char* p : kPuncts) {
            std::size_t n = std::strlen(p);
            if (s.compare(i, n, p) == 0) {
                out->push_back({KovCondTok::kPunct, p});
                i += n;
                matched = true;
                break;
            }
        }
        if (!matched) return false;
    }
    out->push_back({KovCondTok::kEnd, ""});
    return true;
}

// Tokens arrive one at a time, so the blank is decided from the last character written. IN, (, ?,
// comma, ?, ) builds "IN (?, ?)": no blank after "(" nor before a comma or ")".
void KovDBP_CondEmit(std::string* sql, const std::string& s) {
    if (!sql->empty() && sql->back() != '(' && s != ")" && s != ",") *sql += ' ';
    *sql += s;
}

namespace {

// NOT and "(" share this budget, each adding one level. 32 nested levels pass and the 33rd is
// refused.
constexpr int kMaxDepth = 32;

bool IsComparison(const KovCondToken& t) {
    if (t.kind != KovCondTok::kPunct) return false;
    for (const char* op : {"=", "<>", "!=", "<", "<=", ">", ">="})
        if (t.text == op) return true;
    return false;
}

// Each rule returns false at the first mismatch and leaves what it has written in place;
// KovDBP_CondSearch discards it. Tokens and resolver are held by reference, so both must outlive
// the parser.
class SearchParser {
  public:
    SearchParser(const std::vector<KovCondToken>& t, const KovCondNames& names, std::string* sql,
                 std::vector<KovCondValue>* values)
        : t_(t), names_(names), sql_(sql), values_(values) {}

    bool Parse() {
        // The leading WHERE is stepped over without being emitted, because the output is the bare
        // condition.
        if (IsWord("WHERE")) ++pos_;
        if (!Expr(0)) return false;
        // Without this check, tokens left over after a complete condition, as in "a = 1 b", would
        // be dropped silently.
        return Peek().kind == KovCondTok::kEnd;
    }

  private:
    const KovCondToken& Peek(std::size_t ahead = 0) const {
        std::size_t k = pos_ + ahead;
        // Looking past the end yields the closing kEnd token, so lookahead needs no bounds checks
        // in the rules.
        return k < t_.size() ? t_[k] : t_.back();
    }
    bool IsWord(const char* w) const {
        return Peek().kind == KovCondTok::kWord && Peek().text == w;
    }
    bool IsPunct(const char* p) const {
        return Peek().kind == KovCondTok::kPunct && Peek().text == p;
    }
    // Takes a keyword and writes it.
    bool Keyword(const char* w) {
        // A mismatch neither moves on nor writes, so a rule can try one keyword after another.
        if (!IsWord(w)) return false;
        ++pos_;
        KovDBP_CondEmit(sql_, w);
        return true;
    }
    bool Punct(const char* p) {
        if (!IsPunct(p)) return false;
        ++pos_;
        KovDBP_CondEmit(sql_, p);
        return true;
    }

    bool Expr(int depth) {
        if (depth > kMaxDepth || !Term(depth)) return false;
        while (Keyword("OR"))
            if (!Term(depth)) return false;
        return true;
    }
    bool Term(int depth) {
        if (!Factor(depth)) return false;
        while (Keyword("AND"))
            if (!Factor(depth)) return false;
        return true;
    }
    bool Factor(int depth) {
        if (depth > kMaxDepth) return false;
        if (Keyword("NOT")) return Factor(depth + 1);
        if (Punct("(")) return Expr(depth + 1) && Punct(")");
        return Predicate();
    }

    // A name, a literal or a marker.
    bool Operand() {
        const KovCondToken& t = Peek();
        KovCondValue v{};
        switch (t.kind) {
            case KovCondTok::kWord: {
                std::string name = t.text;
                // The alias counts only when a dot and a word follow, and it is dropped from the
                // output. VTTBL on its own is resolved like any other name.
                if (name == "VTTBL" && Peek(1).kind == KovCondTok::kPunct && Peek(1).text == "." &&
                    Peek(2).kind == KovCondTok::kWord) {
                    pos_ += 2;
                    name = Peek().text;
                }
                std::string column = names_(name);
                if (column.empty()) return false;
                ++pos_;
                KovDBP_CondEmit(sql_, column);
                return true;
            }
            case KovCondTok::kNumber:
                v.kind = KovCondValue::kInt;
                v.number = t.number;
                break;
            case KovCondTok::kDecimal:
                v.kind = KovCondValue::kReal;
                v.real = t.real;
                break;
            case KovCondTok::kText:
                v.kind = KovCondValue::kText;
                v.text = t.text;
                break;
            case KovCondTok::kPunct:
                if (t.text != "?") return false;
                v.kind = KovCondValue::kMarker;
                // Markers of the text are numbered apart from literals. In "a = 5 AND b = ?" the
                // second value is marker 0, although it belongs to the second "?" written.
                v.marker = markers_++;
                break;
            default:
                return false;
        }
        ++pos_;
        // Writing the "?" and storing its value happen together; this keeps values in the order of
        // the markers in the statement.
        KovDBP_CondEmit(sql_, "?");
        values_->push_back(std::move(v));
        return true;
    }

    bool Predicate() {
        if (!Operand()) return false;
        if (Keyword("IS")) {
            // The result is ignored because NOT is optional here; NULL must follow either way.
            Keyword("NOT");
            return Keyword("NULL");
        }
        // NOT is already written at this point, so one of the three keywords has to come next. "a
        // NOT = 1" is refused here.
        if (Keyword("NOT") && !IsWord("LIKE") && !IsWord("BETWEEN") && !IsWord("IN")) return false;
        if (Keyword("LIKE")) return Operand();
        // BETWEEN takes its own AND, so the loop in Term sees only the one after the upper bound:
        // "a BETWEEN 1 AND 5 AND b = 2" is two predicates.
        if (Keyword("BETWEEN")) return Operand() && Keyword("AND") && Operand();
        if (Keyword("IN")) {
            if (!Punct("(")) return false;
            for (int n = 0;; ++n) {
                // A list holds 1 to 256 operands. "IN ()" fails because ")" is no operand.
                if (n >= 256 || !Operand()) return false;
                if (Punct(")")) return true;
                if (!Punct(",")) return false;
            }
        }
        if (!IsComparison(Peek())) return false;
        KovDBP_CondEmit(sql_, Peek().text == "!=" ? "<>" : Peek().text);
        ++pos_;
        return Operand();
    }

    const std::vector<KovCondToken>& t_;
    const KovCondNames& names_;
    std::string* sql_;
    std::vector<KovCondValue>* values_;
    std::size_t pos_ = 0;
    int markers_ = 0;
};

}  // namespace

int KovDBP_CondSearch(const char* text, const KovCondNames& names, std::string* sql,
                      std::vector<KovCondValue>* values) {
    sql->clear();
    values->clear();
    if (!text) return 0;
    std::vector<KovCondToken> tokens;
    if (!KovDBP_CondLex(text, &tokens)) return kKovCSNotPossible;
    if (tokens.size() == 1) return 0;  // blank: no condition
    SearchParser parser(tokens, names, sql, values);
    // Both outputs may hold part of the condition by now and are cleared together, so no caller
    // sees values without their markers.
    if (!parser.Parse()) {
        sql->clear();
        values->clear();
        return kKovCSNotPossible;
    }
    return 0;
}

int KovDBP_CondOrderBy(const char* text, const KovCondNames& names, std::string* sql) {
    sql->clear();
    if (!text) return 0;
    std::vector<KovCondToken> t;
    if (!KovDBP_CondLex(text, &t)) return kKovCSNotPossible;
    if (t.size() == 1) return 0;
    std::size_t i = 0;
    for (;;) {
        if (t[i].kind != KovCondTok::kWord) break;
        std::string name = t[i].text;
        // Indexing ahead stays inside the list: a word is never the last token, since kEnd closes
        // the list, and t[i + 2] is read only after t[i + 1] proved to be a dot.
        if (name == "VTTBL" && t[i + 1].kind == KovCondTok::kPunct && t[i + 1].text == "." &&
            t[i + 2].kind == KovCondTok::kWord) {
            i += 2;
            name = t[i].text;
        }
        std::string column = names(name);
        if (column.empty()) break;
        KovDBP_CondEmit(sql, column);
        ++i;
        if (t[i].kind == KovCondTok::kWord && (t[i].text == "ASC" || t[i].text == "DESC"))
            KovDBP_CondEmit(sql, t[i++].text);
        if (t[i].kind == KovCondTok::kEnd) return 0;
        // After a comma the loop demands another name, so a trailing comma as in "a DESC," is
        // refused. Every break leads to the clearing below.
        if (t[i].kind != KovCondTok::kPunct || t[i].text != ",") break;
        KovDBP_CondEmit(sql, ",");
        ++i;
    }
    sql->clear();
    return kKovCSNotPossible;
}
