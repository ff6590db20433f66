// Loading a page into lines: blank lines that carriage control inserts and
// their numbering, the three overstrike modes, blanks for NUL bytes, header
// line counts, pages outside the document, line padding, and the text output
// of a whole document.
#include <gtest/gtest.h>

#include <cctype>

#include "content/zelclv.h"
#include "tests/content/clv_testutil.h"

namespace zelcmldv_page_test {

namespace {

using clvtest::Context;
using clvtest::Document;
using clvtest::Lines;
using clvtest::Opened;
using clvtest::PageLines;

// A line as the page holds it: text, physical number, record number.
struct Row {
    std::string text;
    int32_t physical;
    int32_t record;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << '"' << row.text << "\" " << row.physical << '/' << row.record;
}

std::vector<Row> Rows(ClvDocView* view, int32_t page) {
    std::vector<Row> rows;
    if (!ClvSetPage(view, page)) return rows;
    for (const ClvLine* line = view->first_line; line; line = line->next) {
        rows.push_back({line->text, line->physical, line->record});
    }
    return rows;
}

TEST(ClvPage, AnsiBlankLinesAndOverstrikeModes) {
    struct Case {
        char mode;
        std::vector<Row> rows;
    };
    const std::vector<Row> head = {{"PAGE ONE", 1, 1}, {"line a", 2, 2}, {"", -1, 3},
                                   {"line b", 3, 3},   {"", -1, 4},      {"", -1, 4}};
    auto with = [&head](std::vector<Row> tail) {
        std::vector<Row> rows = head;
        rows.insert(rows.end(), tail.begin(), tail.end());
        return rows;
    };
    const Case cases[] = {
        {'S', with({{"AB  -", 4, 4}, {"  CD9", 5, 5}})},
        {'M', with({{"ABCD9", 4, 4}})},
        {'F', with({{"AB  -", 4, 4}})},
    };
    for (const Case& c : cases) {
        Opened opened("ansi_ascii.txt", "ansi_ascii.parms", false);
        opened.doc.desc.log_view.overstrike = c.mode;
        ClvDocView* view = opened.Open();
        EXPECT_EQ(Rows(view, 0), c.rows) << c.mode;
        if (c.mode == 'F') {
            EXPECT_EQ(view->last_line->overstruck, 1);
            EXPECT_STREQ(ClvGetOverstruckLine(view, 6, 1, 0), "  CD9");
            EXPECT_STREQ(ClvGetOverstruckLine(view, 6, 1, 2), "CD9");
            EXPECT_STREQ(ClvGetOverstruckLine(view, 6, 1, 9), "");
            EXPECT_STREQ(ClvGetOverstruckLine(view, 6, 0, 0), "AB  -");
            EXPECT_EQ(ClvGetOverstruckLine(view, 6, 2, 0), nullptr);
            EXPECT_EQ(ClvGetOverstruckLine(view, 6, 1, -1), nullptr);
            EXPECT_EQ(ClvGetOverstruckLine(view, 60, 1, 0), nullptr);
        }
        // The NUL byte of the last record shows as a blank.
        EXPECT_EQ(PageLines(view, 1), (Lines{"PAGE TWO", "x y"}));
        EXPECT_EQ(view->max_page_lines, 8);
        EXPECT_EQ(view->max_page_lines_shown, c.mode == 'S' ? 8 : 7);
    }
}

TEST(ClvPage, MachineControlBlankLinesAfterAndOverprint) {
    for (const char mode : {'S', 'M'}) {
        Opened opened("machine_V.bin", "machine_V.parms", false);
        ClvIgnoreMachineCarriageControlComments(opened.ctx.context, 1);
        opened.doc.desc.log_view.overstrike = mode;
        ClvDocView* view = opened.Open();
        std::vector<Row> rows = {{"FIRST", 1, 1},     {"ONE AFTER", 2, 2}, {"", -1, 2},
                                 {"TWO AFTER", 3, 3}, {"", -1, 3},         {"", -1, 3},
                                 {" ", 4, 4}};  // a control record that does not print
        if (mode == 'S') {
            rows.push_back({"BASE  -", 5, 5});
            rows.push_back({"  OVER9", 6, 6});
        } else {
            rows.push_back({"BASEER9", 5, 5});  // overprints the record written without spacing
        }
        rows.push_back({"EJECT AFTER", 7, 7});
        EXPECT_EQ(Rows(view, 0), rows) << mode;
        EXPECT_EQ(Rows(view, 1), (std::vector<Row>{{"PAGE TWO", 1, 1}}));
        EXPECT_EQ(Rows(view, 2), (std::vector<Row>{{" ", 1, 1}, {"PAGE THREE", 2, 2}}));
        unsigned char control = 0;
        ASSERT_EQ(ClvGetCarriageControlChar(view, 2, &control), 1);
        EXPECT_EQ(control, 0x09);
        EXPECT_EQ(ClvGetCarriageControlChar(view, 3, &control), 0);
    }
}

TEST(ClvPage, HeaderLineCounts) {
    Opened opened("fixedview.txt", "fixedview.parms", false);
    // Two header rows of which the second has blank lines: the blank line of
    // "0short" (record 5) belongs to the field-header rows.
    opened.doc.desc.page_header_rows = 2;
    opened.doc.desc.field_header_rows = 3;
    ClvDocView* view = opened.Open();
    ASSERT_EQ(ClvSetPage(view, 0), 1);
    EXPECT_EQ(view->page_header_lines, 2);
    EXPECT_EQ(view->field_header_lines, 4);
    EXPECT_EQ(view->first_data_line, 6);
    // Page 2 has only three records: its header rows take every line.
    ASSERT_EQ(ClvSetPage(view, 1), 1);
    EXPECT_EQ(view->page_header_lines, 2);
    EXPECT_EQ(view->field_header_lines, 1);
    EXPECT_EQ(view->first_data_line, 3);
}

TEST(ClvPage, PagesOutsideTheDocument) {
    Opened opened("ansi_ascii.txt", "ansi_ascii.parms");
    ClvDocView* view = opened.view;
    ASSERT_EQ(ClvSetPage(view, 1), 1);
    for (const int32_t page : {-1, 2, CLV_NO_PAGE}) {
        EXPECT_EQ(ClvSetPage(view, page), 0) << page;
        EXPECT_EQ(view->page_index, CLV_NO_PAGE);
        EXPECT_EQ(view->line_count, 0);
    }
    EXPECT_EQ(ClvGetLine(view, 0, 0, 0, 0, 0, 0), nullptr);
    ClvReleasePage(view);
    EXPECT_EQ(ClvSetPage(nullptr, 0), 0);
}

TEST(ClvPage, LinePadAndStringConversionExit) {
    Opened opened("ansi_ascii.txt", "ansi_ascii.parms");
    ClvDocView* view = opened.view;
    ASSERT_EQ(view->longest_line, 8);
    ClvSetLinePad(view, 1);
    ClvSetDocStringConversionExit(view, [](ClvDocDesc*, char* text, int32_t length) {
        for (int32_t i = 0; i < length; ++i) text[i] = static_cast<char>(tolower(text[i]));
    });
    // Padded to the longest line plus the control byte, control byte included.
    EXPECT_EQ(PageLines(view, 1), (Lines{"page two", "x y     "}));
}

TEST(ClvText, DocDataWritesEveryLine) {
    struct Case {
        char mode;
        Lines written;
    };
    const Case cases[] = {
        {'S', {"PAGE ONE", "line a", "", "line b", "", "", "AB  -", "  CD9", "PAGE TWO", "x y"}},
        {'M', {"PAGE ONE", "line a", "", "line b", "", "", "ABCD9", "PAGE TWO", "x y"}},
    };
    for (const Case& c : cases) {
        Context ctx;
        Document doc("ansi_ascii.txt", "ansi_ascii.parms");
        doc.desc.log_view.overstrike = c.mode;
        ASSERT_EQ(ClvGetDocData(ctx.context, &doc.desc, 0), 1);
        EXPECT_EQ(doc.memory.written, c.written) << c.mode;
        EXPECT_EQ(ctx.context->open_docs, 0);
        // Without fields the edited view text is the application's text.
        ASSERT_NE(doc.desc.edited_view, nullptr);
        EXPECT_EQ(std::string(doc.desc.edited_view).substr(0, 11), "[@_FIXED_@]");
    }
}

TEST(ClvText, DocDataMachineControlAfterLinesAndPageLimit) {
    Context ctx;
    ClvIgnoreMachineCarriageControlComments(ctx.context, 1);
    Document doc("machine_V.bin", "machine_V.parms");
    ASSERT_EQ(ClvGetDocData(ctx.context, &doc.desc, 1), 1);
    EXPECT_EQ(doc.memory.written, (Lines{"FIRST", "ONE AFTER", "", "TWO AFTER", "", "", " ",
                                         "BASE  -", "  OVER9", "EJECT AFTER"}));
}

// Data lines go out in the order of the fixed view; the edited view text
// describes the written lines: header rows by line, columns without the
// control byte.
TEST(ClvText, DocDataFixedViewAndRewrittenViewText) {
    Context ctx;
    Document doc("fixedview.txt", "fixedview.parms");
    ASSERT_EQ(ClvGetDocData(ctx.context, &doc.desc, 1), 1);
    EXPECT_EQ(doc.memory.written,
              (Lines{"REPORT01 monthly accounts", "NAME      ACCOUNT   ", "ABCDEFGHIJ0123456789",
                     "ABCDE     0123456789", "", "          short     "}));
    ASSERT_NE(doc.desc.edited_view, nullptr);
    const char* text = doc.desc.edited_view;
    EXPECT_EQ(ParmsGetNumPageHeaderRows(text), 1);
    EXPECT_EQ(ParmsGetNumFieldHeaderRows(text), 1);
    EXPECT_EQ(ParmsGetHeaderValidationRow(text), 1);
    EXPECT_EQ(ParmsGetHeaderValidationCol(text), 0);
    ParmsField* fields = ParmsGetFields(text);
    ASSERT_NE(fields, nullptr);
    // Columns 2-11 and 12-21 of the record, each reduced by the data start
    // column plus one.
    EXPECT_EQ(fields[0].start, 0);
    EXPECT_EQ(fields[0].end, 9);
    EXPECT_STREQ(fields[0].name, "");
    EXPECT_STREQ(fields[0].name2, "Acct");
    EXPECT_EQ(fields[1].start, 10);
    EXPECT_EQ(fields[1].end, 19);
    EXPECT_STREQ(fields[1].name2, "Name");
    free(fields);
    // The application's own text is left as it was.
    EXPECT_EQ(ParmsGetHeaderValidationCol(doc.parms.c_str()), 2);
}

TEST(ClvText, DocDataOfADocumentWithoutPages) {
    Context ctx;
    Document doc("F133_40000.bin", "f_lrecl0.parms");
    EXPECT_EQ(ClvGetDocData(ctx.context, &doc.desc, 0), 1);
    EXPECT_TRUE(doc.memory.written.empty());
    EXPECT_EQ(doc.desc.edited_view, nullptr);
    EXPECT_EQ(ClvGetDocData(nullptr, &doc.desc, 0), 0);
}

}  // namespace
}  // namespace zelcmldv_page_test
