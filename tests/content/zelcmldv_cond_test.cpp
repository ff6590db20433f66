// Conditions of the find functions: which data lines they walk, numeric and
// textual comparisons, the wildcard match, arithmetic and rounding, text and
// date operators, and conditions that are malformed or ask for too much.
//
// Conditions are written here in a small postfix notation: 'text' a text,
// f0 a field reference, #8/2 operator 8 taking two values, anything else a
// number. Most cases compute a value and compare it with the expected one,
// so the condition holds on the page's first data line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>

#include "content/zelclv.h"
#include "tests/content/clv_testutil.h"

namespace zelcmldv_cond_test {

namespace {

using clvtest::Opened;

// A condition in postfix notation, as the find functions take it.
class Condition {
  public:
    explicit Condition(const std::string& notation) {
        size_t i = 0;
        while (i < notation.size()) {
            if (notation[i] == ' ') {
                ++i;
                continue;
            }
            ClvFindItem item{};
            if (notation[i] == '\'') {
                const size_t end = notation.find('\'', i + 1);
                texts_.push_back(notation.substr(i + 1, end - i - 1));
                item.kind = CLV_ITEM_TEXT;
                item.text = texts_.back().data();
                i = end + 1;
            } else {
                size_t end = notation.find(' ', i);
                if (end == std::string::npos) end = notation.size();
                const std::string token = notation.substr(i, end - i);
                if (token[0] == 'f') {
                    item.kind = CLV_ITEM_FIELD;
                    item.field = std::atoi(token.c_str() + 1);
                } else if (token[0] == '#') {
                    item.kind = CLV_ITEM_OPERATOR;
                    item.op = std::atoi(token.c_str() + 1);
                    item.operands = std::atoi(token.c_str() + token.find('/') + 1);
                } else if (token == "?") {
                    item.kind = 3;  // no such kind
                } else {
                    item.kind = CLV_ITEM_NUMBER;
                    item.number = std::strtod(token.c_str(), nullptr);
                }
                i = end;
            }
            items_.push_back(item);
        }
        for (size_t k = 0; k + 1 < items_.size(); ++k) items_[k].next = &items_[k + 1];
    }
    const ClvFindItem* first() const { return items_.empty() ? nullptr : &items_[0]; }

  private:
    std::deque<std::string> texts_;
    std::deque<ClvFindItem> items_;
};

// The fixed-view fixture: page 1 is structured, its data lines 2 to 5 show
// "ABCDEFGHIJ0123456789", "ABCDE     0123456789", a blank line and
// "          short     "; field 0 is Acct, field 1 Name.
struct Page : Opened {
    Page() : Opened("fixedview.txt", "fixedview.parms") {}
    // The line the condition finds from `start`, or -1.
    int32_t Line(const std::string& condition, int32_t start = -1, bool forward = true,
                 int32_t page = 1) {
        Condition c(condition);
        int32_t line = -2;
        if (!ClvFindString(view, page, start, forward ? 1 : 0, -1, c.first(), 0, &line, 1)) {
            return -1;
        }
        return line;
    }
    bool Holds(const std::string& condition) { return Line(condition) == 2; }
};

TEST(ClvCondition, WalksDataLinesOfStructuredPages) {
    Page p;
    EXPECT_EQ(p.Line("1"), 2);  // the first data line
    EXPECT_EQ(p.Line("1", 0), 2);
    EXPECT_EQ(p.Line("1", 4), 4);
    EXPECT_EQ(p.Line("1", -1, false), 5);  // backward from the last
    EXPECT_EQ(p.Line("1", 1, false), -1);  // header lines are not walked
    EXPECT_EQ(p.Line("1", 9), -1);         // a start the page lacks
    EXPECT_EQ(p.Line("#37/0 4 #0/2"), 3);  // line numbers from 1
    EXPECT_EQ(p.Line("f1 'ABCDE*' #0/2 #37/0 3 #4/2 #6/2"), 3);
    EXPECT_EQ(p.Line("1", -1, true, 2), -1);  // page 2 is not structured
    EXPECT_EQ(p.Line("0"), -1);
    EXPECT_EQ(p.Line("'1'"), -1);  // a text never holds
    EXPECT_EQ(p.Line("f0"), -1);
}

TEST(ClvCondition, Wildcards) {
    Page p;
    struct Case {
        const char* text;
        const char* pattern;
        bool match;
    } cases[] = {
        {"XABCABC", "*ABC", true}, {"XABCABD", "*ABC", false}, {"ABCD", "ABC*", true},
        {"XABCD", "ABC*", false},  {"ABC", "A?C", true},       {"ABCD", "A?C", false},
        {"ABC", "*B*", true},      {"AC", "*B*", false},       {"", "*", true},
        {"ABC", "ABC", true},      {"abc", "ABC", false},      {"A", "?", true},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("'") + c.text + "' '" + c.pattern + "'";
        EXPECT_EQ(p.Holds(text + " #0/2"), c.match) << c.text << " " << c.pattern;
        EXPECT_EQ(p.Holds(text + " #1/2"), !c.match) << c.text << " " << c.pattern;
    }
}

TEST(ClvCondition, NumbersOrTextsDecideTheComparison) {
    Page p;
    const char* holding[] = {
        "f0 123456788 #4/2",      // a field text with digits against a number
        "f0 f0 #0/2",             // two field texts with digits: numeric
        "'10' '9' #2/2",          // two texts that are not fields: bytes
        "'1,234.5' 1234.5 #0/2",  // the thousands separator between digits
        "'abc-5x' -5 #0/2",       // from the first sign on
        "'' 0 #0/2",              // an empty text is a number
        "'  ' 0 #0/2",
        "5 'A' #2/2",                    // "5.000000" before "A" by bytes
        "'A' 5 #8/2 'A 5.000000' #0/2",  // text and number joined
        "'AB  ' 'C' #9/2 'AB C' #0/2",
        "'B' 'A' #16/2 'A' #0/2",
        "'B' 'A' #17/2 'B' #0/2",
        "'x' 'y' #10/2 1 #0/2",  // arithmetic on texts gives 1
        "0 7 #7/2",
        "3 7 #6/2",
    };
    for (const char* c : holding) EXPECT_TRUE(p.Holds(c)) << c;
    const char* failing[] = {"10 9 #2/2", "'A' 5 #2/2", "0 0 #7/2", "3 0 #6/2"};
    for (const char* c : failing) EXPECT_FALSE(p.Holds(c)) << c;
}

TEST(ClvCondition, Arithmetic) {
    Page p;
    const char* cases[] = {
        "1249 -2 #40/2 1200 #0/2",
        "1250 -2 #40/2 1300 #0/2",
        "-1250 -2 #40/2 -1300 #0/2",
        "2.345 1 #40/2 2.3 #0/2",
        "2.25 1 #40/2 2.2 #0/2",
        "7 0 #11/2 7 #0/2",
        "7 2 #11/2 3.5 #0/2",
        "7.9 0 #12/2 0 #0/2",
        "-7 3 #12/2 -1 #0/2",
        "7.5 2.9 #12/2 1 #0/2",
        "2 10 #13/2 1024 #0/2",
        "-3 #15/1 3 #0/2",
        "-3 #24/1 3 #0/2",
        "'x' #24/1 'x' #0/2",
        "16 #38/1 4 #0/2",
        "'none' #39/1 1 #0/2",
        "'12abc' #25/1 12 #0/2",
        "2 3 #8/2 5 #0/2",
        "2 3 #9/2 -1 #0/2",
        "6 7 #10/2 42 #0/2",
        // Beyond every integer: defined, whatever the value.
        "1e300 7 #12/2 1e300 #2/2",
        "1e300 1e-300 #12/2 0 #0/2",
    };
    for (const char* c : cases) EXPECT_TRUE(p.Holds(c)) << c;
}

TEST(ClvCondition, TextOperators) {
    Page p;
    const char* cases[] = {
        "2.5 8 2 #26/3 '    2.50' #0/2",
        "'t' 8 2 #26/3 't' #0/2",
        "'ABCDEF' 2 3 #27/3 'BCD' #0/2",
        "'ABCDEF' -4 2 #27/3 'AB' #0/2",
        "'ABCDEF' 5 99 #27/3 'EF' #0/2",
        "'ABCDEF' 'CD' #28/2 3 #0/2",
        "'ABCDEF' 'X' #28/2 0 #0/2",
        "'ABCDEF' #29/1 6 #0/2",
        "12 #29/1 0 #0/2",
        "'  A B  ' #30/1 'A B  ' #0/2",
        "'  A B  ' #31/1 '  A B' #0/2",
        "'ABCDEF' 2 #32/2 'AB' #0/2",
        "'ABCDEF' 2 #33/2 'EF' #0/2",
        "'ABC' 9 #33/2 'ABC' #0/2",
        "'ABC' -1 #32/2 '' #0/2",
        "'a;b;c;d' 3 ';' 2 #34/4 'b' #0/2",
        "'a;b;c;d' 3 ';' 3 #34/4 'c;d' #0/2",
        "'a;b;c;d' 3 ';' 4 #34/4 '' #0/2",
        "'a;b' 0 ';' 1 #34/4 '' #0/2",
        "'a;b;c' 5000 ';' 3 #34/4 'c' #0/2",  // a count above 100 is 100
        "'a;b;c' 500 ';' 500 #34/4 '' #0/2",  // so is k
        "'MiXed' #35/1 'MIXED' #0/2",
        "'MiXed' #36/1 'mixed' #0/2",
        "3 #41/1 '   ' #0/2",
        "5000 #41/1 #29/1 1000 #0/2",  // at most 1,000 blanks
        "-5 #41/1 '' #0/2",
        "'a1' #42/1",
        "'1a' #43/1",
        "'Ab' #45/1",
        "'aB' #46/1",
        "0 #44/1",
        "'  ' #44/1",
        "'1' 'yes' 'no' #47/3 'yes' #0/2",
        "0 'yes' 'no' #47/3 'no' #0/2",
        "'' 'yes' 'no' #47/3 'no' #0/2",
        "'1,234,567' ',' #48/2 '1234567' #0/2",
    };
    for (const char* c : cases) EXPECT_TRUE(p.Holds(c)) << c;
    const char* failing[] = {"'1a' #42/1", "'a1' #43/1", "'aB' #45/1",
                             "'Ab' #46/1", "1 #44/1",    "'x' #44/1"};
    for (const char* c : failing) EXPECT_FALSE(p.Holds(c)) << c;
}

TEST(ClvCondition, Dates) {
    Page p;
    const char* cases[] = {
        "' 2024-03-15 ' '%Y-%m-%d' 0 0 0 #18/5 #22/1 2024 #0/2",
        "'2024-03-15' '%Y-%m-%d' 0 0 0 #18/5 #21/1 3 #0/2",
        "'2024-03-15' '%Y-%m-%d' 0 0 0 #18/5 #23/1 1 #0/2",
        "'2024-03-15' '%Y-%m-%d' 17 0 0 #18/5 #20/1 1 #0/2",  // into April
        "'2024-03-15' '%Y-%m-%d' 0 7 0 #18/5 #23/1 4 #0/2",
        "'2024-03-15' '%Y-%m-%d' 0 0 1 #18/5 '2025-03-15' '%Y-%m-%d' 0 0 0 #18/5 #0/2",
        "'not a date' '%Y-%m-%d' 0 0 0 #18/5 0 #0/2",
        "'2024-03-15' '%Y-%m-%d' 1e12 0 0 #18/5 0 #0/2",  // beyond every day
        "0 0 0 #19/3 1 #4/2",                             // today is a day
        "0 0 0 #19/3 1 0 0 #19/3 #2/2",
        "99999999 #22/1 0 #0/2",
    };
    for (const char* c : cases) EXPECT_TRUE(p.Holds(c)) << c;
}

// A malformed condition never holds; values that ask for too much are bounded.
TEST(ClvCondition, MalformedOrExcessive) {
    Page p;
    const char* never[] = {
        "#8/2",      // nothing to pop
        "1 #8/2",    // one value short
        "1 2 #8/3",  // an operand count the operator does not take
        "1 2 3 #8/3",
        "1 2 #49/2",  // no such operator
        "1 2 #-1/2",
        "1 ?",       // no such item kind
        "-1 #38/1",  // not a number
        "",
    };
    for (const char* c : never) EXPECT_EQ(p.Line(c), -1) << c;
    const char* bounded[] = {
        "1 1e12 2 #26/3 #29/1 1000 #0/2",  // width
        "1 0 1e12 #26/3 #29/1 1002 #0/2",  // precision
        "1 -1e12 -1e12 #26/3 '1' #0/2",
        "1e308 0 1e12 #26/3 #29/1 1310 #0/2",  // the longest number printed
        "1234.5678 99 #40/2 1234.5678 #0/2",   // digits within -15..15
        "1234.5678 -99 #40/2 0 #0/2",          "'ABC' 1e300 1e300 #27/3 '' #0/2",
        "'ABC' -1e300 2 #27/3 'AB' #0/2",      "'ABC' 1e300 #32/2 'ABC' #0/2",
        "'a;b' 1e300 ';' 1e300 #34/4 '' #0/2",
    };
    for (const char* c : bounded) EXPECT_TRUE(p.Holds(c)) << c;
}

}  // namespace
}  // namespace zelcmldv_cond_test
