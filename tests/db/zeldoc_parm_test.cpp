// The parameter form of search conditions: splitting, typing and the
// messages of every way it can be wrong, as one table; then the pieces
// that decide what a value is (quoting, trimming, decimal separators).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/zeldoc.h"
#include "tests/db/dbtest.h"
#include "wire/zelcs_results.h"

namespace zeldoc_parm_test {

namespace {

using dbtest::Field;

// Outcome of one Run. The texts are copied out as strings because Run frees the typed arrays
// before it returns, so a test can still look at them afterwards.
struct Parsed {
    int rc = 0;
    int number = 0;
    std::string sql;
    std::vector<KovDocTkParam> params;
    std::vector<std::string> texts;  // value texts after typing
    std::vector<int> messages;
};

class DocParm : public ::testing::Test {
  protected:
    DocParm() {
        fields_ = {Field("name", 'S', 1, 'V', 10), Field("city", 'S', 2, 'F', 5),
                   Field("amount", 'D', 1),        Field("qty", 'I', 1),
                   Field("small", 'N', 1),         Field("big", 'B', 1),
                   Field("memo", 'S', 0, 'V', 8)};
        // The group only points at the storage of fields_, so the vector must not grow or be
        // replaced once this is set.
        group_.agid = 5000;
        group_.field_count = static_cast<std::uint16_t>(fields_.size());
        group_.fields = fields_.data();
    }

    // Parses and types a text as a search does.
    Parsed Run(const char* text) {
        dbtest::WatchMessages();
        Parsed out;
        // Each output part is a piece of the text, so a buffer as long as the whole text,
        // terminator included, holds any of them.
        std::size_t size = std::strlen(text) + 1;
        std::vector<char> names(size), values(size), sql(size);
        out.rc = KovDBP_DocTkParse(rec_.server, text, &out.number, names.data(), values.data(),
                                   sql.data());
        out.sql = sql.data();
        // A form with no parameters has nothing to type: "0;;;WHERE doc_off > 0" skips this block
        // and leaves params and texts empty.
        if (out.rc == 0 && out.number > 0) {
            std::size_t n = static_cast<std::size_t>(out.number);
            // Both arrays start zeroed, so a slot that a failing KovDBP_DocTkInit never reached
            // reads as a null text and becomes "" below.
            auto* params = static_cast<KovDocTkParam*>(std::calloc(n, sizeof(KovDocTkParam)));
            auto** texts = static_cast<char**>(std::calloc(n, sizeof(char*)));
            // This overwrites the result of the parse, so the rc of a case can come from either
            // step: the splitting or the typing.
            out.rc = KovDBP_DocTkInit(rec_.server, names.data(), values.data(), out.number, &group_,
                                      texts, params, static_cast<int>(size));
            for (std::size_t i = 0; i < n; ++i) {
                out.params.push_back(params[i]);
                // A 'V' value is a single raw byte rather than a C string, so exactly one
                // character is taken; strlen would give an empty text for a zero byte.
                out.texts.emplace_back(
                    texts[i]
                        ? std::string(texts[i], params[i].type == 'V' ? 1 : std::strlen(texts[i]))
                        : "");
            }
            KovDBP_DocTkFree(params, texts, nullptr, out.number);
        }
        for (const dbtest::Posted& p : dbtest::Messages()) out.messages.push_back(p.number);
        KovDBP_SetMsgObserver(nullptr);
        return out;
    }

    std::vector<KovFieldFixedInfo> fields_;
    KovApplGroup group_{};
    dbtest::Record rec_;
};

// Each case compares the complete list of messages, so an additional message fails it just as a
// missing one does. A message does not imply a failure: the too long name (246) and "12abc" (238)
// are reported with rc 0, while 99999999999 gives the same 238 with rc 6 because it does not fit
// the field.
TEST_F(DocParm, FormsAndTheirMessages) {
    struct Case {
        const char* text;
        int rc;
        std::vector<int> messages;
        const char* first_value;  // value text of the first parameter, or null
    } cases[] = {
        {"2;name,amount;'Smith',12.5;WHERE name = ? AND amount > ?", 0, {}, "Smith"},
        {"2;name,amount;'Smith',12#5;WHERE name = ? AND amount > ?", 0, {}, "Smith"},
        {"0;;;WHERE doc_off > 0", 0, {}, nullptr},
        {"1;name;'a;b';WHERE name = ?", 0, {}, "a;b"},
        {"1;name;'a';WHERE name = ?; x", 6, {241}, nullptr},
        {"1;name;Smith;WHERE name = ?", 6, {237}, nullptr},
        {"1;name,city;'A';WHERE name = ?", 0, {}, "A"},
        {"1;name;'A';WHERE name = ? OR name = ?", 6, {241}, nullptr},
        {"2;name,city;'x';WHERE name = ? AND city = ?", 6, {240}, nullptr},
        {"2;name;'x','y';WHERE name = ? AND city = ?", 6, {239}, nullptr},
        {"1;nosuch;1;WHERE nosuch = ?", 6, {242}, nullptr},
        {"1;memo;'x';WHERE memo = ?", 6, {242}, nullptr},
        {"1;res_id;1;WHERE res_id = ?", 6, {242}, nullptr},
        {"1;RESOURCE;7;WHERE resource = ?", 0, {}, "7"},
        {"1;name;'much too long';WHERE name = ?", 0, {246}, "much too long"},
        {"1;annot;1;WHERE annot = ?", 0, {}, "\x01"},
        {"1;comp_type;4F;WHERE comp_type = ?", 0, {}, "O"},
        {"1;qty;12abc;WHERE qty = ?", 0, {238}, "12abc"},
        {"1;qty;99999999999;WHERE qty = ?", 6, {238}, nullptr},
        {"1;small;40000;WHERE small = ?", 6, {238}, nullptr},
        {"1;doc_name;D1;WHERE doc_name = ?", 6, {237}, nullptr},
        {"no semicolons", 6, {244}, nullptr},
        {"1;name", 6, {244}, nullptr},
        {"1;name;WHERE name = ?", 6, {244}, nullptr},
        // Quoted literals: a "?" inside one is no marker, a "," inside one
        // does not end the value, a quote inside one stays part of it.
        {"1;name;'a';WHERE name = ? OR city = 'x?'", 0, {}, "a"},
        {"2;name,city;'a', 'b,c';WHERE name = ? AND city = ?", 0, {}, "a"},
        {"2;name,city;'O'Brien' , 'x';WHERE name = ? AND city = ?", 0, {}, "O'Brien"},
        {"1;name;'it,s';WHERE name = ?", 0, {}, "it,s"},
    };
    for (const Case& c : cases) {
        Parsed p = Run(c.text);
        EXPECT_EQ(p.rc, c.rc) << c.text;
        EXPECT_EQ(p.messages, c.messages) << c.text;
        // The assertion on texts comes first because texts[0] on an empty vector would be
        // undefined behaviour.
        if (c.first_value) {
            ASSERT_FALSE(p.texts.empty()) << c.text;
            EXPECT_EQ(p.texts[0], c.first_value) << c.text;
        }
    }
}

// Names are matched without regard to case or surrounding blanks (AMOUNT, " city "), and each
// value lands in the union member that belongs to the type of its field.
TEST_F(DocParm, ValuesAreTypedByTheirFields) {
    Parsed p =
        Run("6;name,AMOUNT, city ,qty,small,big;'Smith',-12#5,'ab',42,-7,9000000000;"
            "WHERE name = ? AND amount > ? AND city = ? AND qty = ? AND small = ? AND "
            "big = ?");
    ASSERT_EQ(p.rc, 0);
    ASSERT_EQ(p.params.size(), 6u);
    EXPECT_EQ(p.params[0].type, 'S');
    // The size is the declared length of the field, 10 for name, not the 5 characters of the
    // value.
    EXPECT_EQ(p.params[0].size, 10);
    EXPECT_EQ(p.params[1].type, 'D');
    EXPECT_DOUBLE_EQ(p.params[1].value.dbl, -12.5);
    EXPECT_EQ(p.params[2].kind, 'F');
    EXPECT_EQ(p.texts[2], "ab");
    EXPECT_EQ(p.params[3].value.i32, 42);
    EXPECT_EQ(p.params[4].value.i16, -7);
    // The value exceeds the 32-bit maximum of 2147483647, so it would come out wrong if it passed
    // through an int on the way.
    EXPECT_EQ(p.params[5].value.i64, 9000000000LL);
    // The statement text is what follows the third separator, with its markers untouched; the
    // values travel only in params.
    EXPECT_EQ(p.sql,
              "WHERE name = ? AND amount > ? AND city = ? AND qty = ? AND small = ? AND "
              "big = ?");

    // Neither name is in the field list of the fixture, yet both are typed: doc_name as a text,
    // pri_nid as a 16-bit number.
    Parsed doc = Run("2;doc_name,pri_nid;'ABC',3;WHERE doc_name = ? AND pri_nid = ?");
    ASSERT_EQ(doc.rc, 0);
    EXPECT_EQ(doc.params[0].kind, 12);
    EXPECT_EQ(doc.params[0].size, 11);
    EXPECT_EQ(doc.params[1].type, 'N');
    EXPECT_EQ(doc.params[1].value.i16, 3);
}

TEST(DocParmPieces, ValuesTrimmingQuotesAndDecimals) {
    // Taking values one after the other.
    const char* list = " 'a,b' , c,'d'e',";
    std::vector<char> out(std::strlen(list) + 1);
    // The first call gets the list, later ones pass null and continue from the cursor, which turns
    // null after the last value. The comma at the end of the list therefore yields a fourth, empty
    // value. Quotes are kept here; removing them is a separate step.
    const char* cursor = nullptr;
    std::vector<std::string> got;
    KovDBP_DocTkGetValue(list, out.data(), &cursor);
    got.emplace_back(out.data());
    while (cursor) {
        KovDBP_DocTkGetValue(nullptr, out.data(), &cursor);
        got.emplace_back(out.data());
    }
    EXPECT_EQ(got, (std::vector<std::string>{"'a,b'", "c", "'d'e'", ""}));

    char text[] = "  x y \t";
    EXPECT_EQ(KovDBP_DocTkTrimString(text, -1), 3);
    EXPECT_STREQ(text, "x y");
    char blanks[] = "   ";
    EXPECT_EQ(KovDBP_DocTkTrimString(blanks, -1), 0);

    // The starting 9 matches neither string, so the 2 and the 0 checked below prove that the call
    // sets the length, on failure too.
    int len = 9;
    char quoted[] = "'ab'";
    EXPECT_EQ(KovDBP_DocTkRemoveSingleQuotes(quoted, &len), 0);
    EXPECT_STREQ(quoted, "ab");
    EXPECT_EQ(len, 2);
    char lone[] = "'";
    EXPECT_EQ(KovDBP_DocTkRemoveSingleQuotes(lone, &len), kKovCSFailed);
    EXPECT_EQ(len, 0);

    // The field end is the number of characters consumed: "1e2" uses all 3, while "abc" uses none
    // and gives 0.
    struct Dec {
        const char* in;
        double value;
        std::size_t end;
    } decs[] = {{"12.5", 12.5, 4},   {"12#5", 12.5, 4}, {"12x5", 12.5, 2},
                {"-12#5", -12.5, 5}, {"1e2", 100, 3},   {"abc", 0, 0}};
    for (const Dec& d : decs) {
        char* end = nullptr;
        EXPECT_DOUBLE_EQ(KovDBP_DocStrToDouble(d.in, &end), d.value) << d.in;
        EXPECT_EQ(static_cast<std::size_t>(end - d.in), d.end) << d.in;
    }

    // Three names are announced but the list has two, so the call fails, yet it sets count to 2
    // and delivers both names trimmed and in upper case. The strings belong to the caller; the
    // unused third slot stays null, which free accepts.
    char* names[3] = {};
    int count = 3;
    EXPECT_EQ(KovDBP_DocStrToArray(" a ,bB", names, &count), kKovCSFailed);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(names[0], "A");
    EXPECT_STREQ(names[1], "BB");
    for (char* n : names) std::free(n);
}

}  // namespace
}  // namespace zeldoc_parm_test
