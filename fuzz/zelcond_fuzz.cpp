// fuzz-links: db
// Search conditions, sort orders and segment-catalogue selections as a
// client writes them. Whatever the grammars accept must come out as one
// statement fragment made only of column names, keywords, operators and
// markers, with one value to bind for each marker: no literal, quote or
// separator of the client's text may reach the statement. A written search
// condition, read again, is accepted and written the same way.
//
// Input: a selector byte (0 search condition, 1 sort order, 2 segment
// selection), then the text (up to its first NUL).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "db/zelcond.h"
#include "db/zelseg.h"

namespace {

constexpr std::size_t kMaxInput = 4096;

void Check(bool condition) {
    if (!condition) std::abort();
}

// The names of a small application group and the fixed document columns,
// each written as its column name.
const char* const kColumns[] = {"name",    "city",    "amount",   "qty",      "doc_name",
                                "doc_off", "doc_len", "comp_off", "comp_len", "pri_nid"};

std::string Column(const std::string& upper) {
    for (const char* c : kColumns) {
        std::string u = c;
        for (char& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (u == upper) return c;
    }
    return "";
}

// Words a written condition may hold besides column names.
const std::set<std::string>& Keywords() {
    static const std::set<std::string> words = {"AND", "OR", "NOT",  "LIKE", "BETWEEN",
                                                "IN",  "IS", "NULL", "ASC",  "DESC"};
    return words;
}

// Cuts a written fragment into tokens and checks that each is a known
// column name (by `is_column`), a keyword, an operator or a marker, and
// that parentheses balance. The number of markers.
template <typename IsColumn>
std::size_t CheckWritten(const std::string& sql, IsColumn is_column) {
    std::vector<KovCondToken> tokens;
    Check(KovDBP_CondLex(sql, &tokens));
    std::size_t markers = 0;
    int depth = 0;
    for (const KovCondToken& t : tokens) {
        switch (t.kind) {
            case KovCondTok::kWord:
                Check(Keywords().count(t.text) == 1 || is_column(t.text));
                break;
            case KovCondTok::kPunct:
                if (t.text == "?") ++markers;
                if (t.text == "(") ++depth;
                if (t.text == ")") --depth;
                Check(depth >= 0 && t.text != ".");
                break;
            case KovCondTok::kEnd:
                break;
            default:
                std::abort();  // a literal of the client's text
        }
    }
    Check(depth == 0);
    return markers;
}

void SearchCondition(const char* text) {
    std::string sql;
    std::vector<KovCondValue> values;
    if (KovDBP_CondSearch(text, Column, &sql, &values) != 0) {
        Check(sql.empty() && values.empty());
        return;
    }
    auto is_column = [](const std::string& w) { return !Column(w).empty(); };
    Check(CheckWritten(sql, is_column) == values.size());
    int next_marker = 0;
    for (const KovCondValue& v : values)
        if (v.kind == KovCondValue::kMarker) Check(v.marker == next_marker++);

    // The written form is itself a condition of the language.
    std::string again;
    std::vector<KovCondValue> markers;
    Check(KovDBP_CondSearch(sql.c_str(), Column, &again, &markers) == 0);
    Check(again == sql && markers.size() == values.size());
}

void SortOrder(const char* text) {
    std::string sql;
    if (KovDBP_CondOrderBy(text, Column, &sql) != 0) {
        Check(sql.empty());
        return;
    }
    auto is_column = [](const std::string& w) { return !Column(w).empty(); };
    Check(CheckWritten(sql, is_column) == 0);
}

void SegmentSelection(const char* text) {
    std::string sql;
    std::vector<KovSegCondValue> values;
    if (KovDBP_SegCondition(text, &sql, &values) != 0) {
        Check(sql.empty() && values.empty());
        return;
    }
    // The catalogue's columns are plain names of letters and underscores.
    auto is_column = [](const std::string& w) {
        for (char c : w)
            if (!(std::isupper(static_cast<unsigned char>(c)) || c == '_')) return false;
        return !w.empty();
    };
    Check(CheckWritten(sql, is_column) == values.size());
    for (const KovSegCondValue& v : values) Check(v.column >= 0 && v.column < 17);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<KovCondToken> tokens;
    KovDBP_CondLex(text, &tokens);
    switch (data[0] % 3) {
        case 0:
            SearchCondition(text.c_str());
            break;
        case 1:
            SortOrder(text.c_str());
            break;
        default:
            SegmentSelection(text.c_str());
    }
    return 0;
}
