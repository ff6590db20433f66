// Line texts and the fixed view: which pages are structured, fields in
// display order with locked fields and delimiters, windows and word windows,
// the mappings between lines and records, rebuilding a record's line,
// finding the first line with field texts, and hostile field values.
#include <gtest/gtest.h>

#include "content/zelclv.h"
#include "tests/content/clv_testutil.h"

namespace zelcmldv_line_test {

namespace {

using clvtest::Context;
using clvtest::Document;
using clvtest::Opened;

// The fixed-view fixture opened with a parameter text, page loaded.
struct FixedView : Opened {
    explicit FixedView(const char* parms, int32_t page = 0) : Opened("fixedview.txt", parms) {
        EXPECT_EQ(ClvSetPage(view, page), 1);
    }
    std::string Line(int32_t line, int32_t scroll = 0, int32_t first = 0, int32_t count = 0,
                     uint8_t delimiter = 0, uint8_t words = 0) {
        const char* text = ClvGetLine(view, line, scroll, first, count, delimiter, words);
        return text ? text : "<none>";
    }
};

TEST(ClvLineTest, FieldsInDisplayOrderOnAValidatedPage) {
    FixedView f("fixedview.parms");
    ASSERT_EQ(f.view->validated, 1);
    EXPECT_EQ(f.view->fixed_width, 20);
    EXPECT_EQ(f.view->view_width, 25);
    EXPECT_EQ(f.view->first_data_line, 2);
    EXPECT_EQ(f.view->locked_width, 10);
    EXPECT_EQ(f.view->lock_header, 0);  // the view does not lock the header rows
    // The page-header line stays whole, the others take the fields.
    EXPECT_EQ(f.Line(0), "REPORT01 monthly accounts");
    EXPECT_EQ(f.Line(1), "NAME      ACCOUNT   ");
    EXPECT_EQ(f.Line(2), "ABCDEFGHIJ0123456789");
    // Fifteen characters after the control byte: columns 12-16, five
    // blanks, then columns 2-11.
    EXPECT_EQ(f.Line(3), "ABCDE     0123456789");
    EXPECT_EQ(f.Line(4), "                    ");
    EXPECT_EQ(f.Line(5), "          short     ");
    EXPECT_EQ(f.Line(6), "<none>");
}

TEST(ClvLineTest, PageWhoseValidationRowHoldsAnotherTextIsNotStructured) {
    FixedView f("fixedview.parms", 1);
    EXPECT_EQ(f.view->validated, 0);
    EXPECT_EQ(f.Line(0), "OTHER--- second page");
    EXPECT_EQ(f.Line(2), "9876543210KLMNOPQRST");
    EXPECT_EQ(f.Line(2, 10), "KLMNOPQRST");
    EXPECT_EQ(f.Line(2, 50), "");
    EXPECT_EQ(f.Line(0, 3), "ER--- second page");
}

TEST(ClvLineTest, EmptyValidationValueValidatesPagesThatHaveTheRow) {
    FixedView f("fixedview_emptyval.parms", 1);
    EXPECT_EQ(f.view->validated, 1);
    EXPECT_EQ(f.Line(2), "KLMNOPQRST9876543210");
    // A validation row that the page lacks.
    f.doc.desc.validation_row = 9;
    ClvProcessChangedLogView(f.view);
    ASSERT_EQ(ClvSetPage(f.view, 1), 1);
    EXPECT_EQ(f.view->validated, 0);
    EXPECT_EQ(f.Line(2), "9876543210KLMNOPQRST");
}

TEST(ClvLineTest, LockedFieldStaysWhileTheOthersScroll) {
    FixedView f("fixedview.parms");
    EXPECT_EQ(f.Line(2, 5), "ABCDEFGHIJ56789");
    EXPECT_EQ(f.Line(3, 5), "ABCDE     56789");
    EXPECT_EQ(f.Line(3, 50), "ABCDE     ");
    // Page-header lines of a page with locked fields stay whole.
    EXPECT_EQ(f.Line(0, 5), "REPORT01 monthly accounts");
    // Windows are cut from the locked text; the view is narrower by the scroll.
    EXPECT_EQ(f.Line(2, 5, 0, 12), "ABCDEFGHIJ56");
    EXPECT_EQ(f.Line(2, 5, 0, 12, 1), "ABCDEFGHIJ\t56");
    EXPECT_EQ(f.Line(2, 5, 19, 5), "");
    EXPECT_EQ(f.Line(2, 5, 20, 5), "");
}

TEST(ClvLineTest, WindowsOfJoinedFieldsWithDelimiters) {
    FixedView f("fixedview.parms");
    EXPECT_EQ(f.Line(2, 0, 5, 10), "FGHIJ01234");
    EXPECT_EQ(f.Line(2, 0, 5, 10, 1), "FGHIJ\t01234");
    EXPECT_EQ(f.Line(2, 0, 10, 10, 1), "0123456789");  // a field edge at the window's start
    ClvSetFieldDelimiter(f.view, ';', 1);
    EXPECT_EQ(f.Line(2, 0, 0, 100, 1), "ABCDEFGHIJ;0123456789");
    EXPECT_EQ(f.Line(2, 0, 25, 5), "");
    EXPECT_EQ(f.Line(2, 0, -1, 5), "<none>");
    // An empty display order shows nothing of the data lines.
    f.doc.desc.log_view.display_count = 0;
    ClvProcessChangedLogView(f.view);
    ASSERT_EQ(ClvSetPage(f.view, 0), 1);
    EXPECT_EQ(f.Line(2), "");
    EXPECT_EQ(f.Line(0), "REPORT01 monthly accounts");
}

TEST(ClvLineTest, WindowsOfWholeLines) {
    FixedView f("fixedview.parms");
    EXPECT_EQ(f.Line(0, 0, 9, 7), "monthly");
    EXPECT_EQ(f.Line(0, 0, 0, 1000), "REPORT01 monthly accounts");
    EXPECT_EQ(f.Line(0, 0, 24, 1000), "s");
    EXPECT_EQ(f.Line(0, 0, 25, 5), "");
    EXPECT_EQ(f.Line(0, 0, -1, 5), "<none>");
}

TEST(ClvLineTest, WordMode) {
    FixedView f("fixedview.parms");
    EXPECT_EQ(f.Line(0, 0, 10, 3, 0, 1), "monthly");
    EXPECT_EQ(f.Line(0, 0, 8, 3, 0, 1), "monthly");  // the window's blank is trimmed
    EXPECT_EQ(f.Line(0, 0, 3, 1, 0, 1), "REPORT01");
    EXPECT_EQ(f.Line(1, 0, 0, 20, 0, 1), "NAME ACCOUNT");
    EXPECT_EQ(f.Line(1, 0, 0, 20, 1, 1), "NAME\tACCOUNT");  // the delimiter stays inside
    EXPECT_EQ(f.Line(1, 0, 0, 20, 0, 0), "NAME      ACCOUNT   ");
    ClvSetFieldDelimiter(f.view, '\t', 0);  // no trimming
    EXPECT_EQ(f.Line(0, 0, 8, 3, 0, 1), " monthly");
    EXPECT_EQ(f.Line(1, 0, 0, 20, 0, 1), "NAME      ACCOUNT   ");
}

TEST(ClvLineTest, BlankLinesBelongToTheRecordThatFollows) {
    FixedView f("fixedview.parms");
    EXPECT_EQ(ClvIsPhysicalLine(f.view, 4), 0);
    EXPECT_EQ(ClvIsPhysicalLine(f.view, 5), 1);
    EXPECT_EQ(ClvIsPhysicalLine(f.view, 6), 0);
    EXPECT_EQ(ClvGetPhysicalLineForLogicalLine(f.view, 4), 5);
    EXPECT_EQ(ClvGetPhysicalLineForLogicalLine(f.view, 6), -1);
    EXPECT_EQ(ClvGetFirstLogicalLineForPhysicalLine(f.view, 5), 4);
    EXPECT_EQ(ClvGetLastLogicalLineForPhysicalLine(f.view, 5), 5);
    EXPECT_EQ(ClvGetLastLogicalLineForPhysicalLine(f.view, 3), 2);
    EXPECT_EQ(ClvGetFirstLogicalLineForPhysicalLine(f.view, 9), -1);
    EXPECT_EQ(ClvGetLastLogicalLineForPhysicalLine(f.view, 9), -1);
}

TEST(ClvLineTest, LogicalAndPhysicalPositions) {
    FixedView f("fixedview.parms");
    int32_t line = 3, count = 3, column = 2, length = 3;
    ASSERT_EQ(ClvConvertLogicalToPhysical(f.view, &line, &count, &column, &length, 1), 1);
    EXPECT_EQ(line, 4);
    EXPECT_EQ(count, 2);   // lines 3 to 5 hold two records' own lines
    EXPECT_EQ(column, 4);  // 1-based, after the control byte
    EXPECT_EQ(length, 3);
    line = 4, count = 1, column = 0, length = 0;
    ASSERT_EQ(ClvConvertLogicalToPhysical(f.view, &line, &count, &column, &length, 1), 1);
    EXPECT_EQ(line, -1);
    line = 4, count = 1;
    ASSERT_EQ(ClvConvertLogicalToPhysical(f.view, &line, &count, &column, &length, 0), 1);
    EXPECT_EQ(line, 5);

    line = 4, count = 2, column = 4, length = 3;
    ASSERT_EQ(ClvConvertPhysicalToLogical(f.view, &line, &count, &column, &length, 1), 1);
    EXPECT_EQ(line, 3);
    EXPECT_EQ(column, 2);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(count, 3);  // records 4 and 5: lines 3, 4 and 5
    line = 5, count = 1, column = 1, length = 4;
    ASSERT_EQ(ClvConvertPhysicalToLogical(f.view, &line, &count, &column, &length, 0), 1);
    EXPECT_EQ(line, 4);  // the blank line is the record's first
    EXPECT_EQ(count, 2);
    line = 9;
    EXPECT_EQ(ClvConvertPhysicalToLogical(f.view, &line, &count, &column, &length, 1), 0);
    line = 60;
    EXPECT_EQ(ClvConvertLogicalToPhysical(f.view, &line, &count, &column, &length, 1), 0);

    // A form feed taken off a line counts as a column of the record.
    Opened opened("nocc_ff.txt", "nocc_ff.parms");
    ClvDocView* view = opened.view;
    ASSERT_EQ(ClvSetPage(view, 1), 1);
    EXPECT_STREQ(ClvGetLine(view, 0, 0, 0, 0, 0, 0), "a2");
    line = 0, count = 1, column = 1, length = 1;
    ASSERT_EQ(ClvConvertLogicalToPhysical(view, &line, &count, &column, &length, 1), 1);
    EXPECT_EQ(column, 3);
    unsigned char control = 0;
    EXPECT_EQ(ClvGetCarriageControlChar(view, 1, &control), 0);  // a form feed
    ASSERT_EQ(ClvGetCarriageControlChar(view, 2, &control), 1);
    EXPECT_EQ(control, 0);
    char buffer[16];
    ASSERT_EQ(ClvRetrievePhysicalLine(view, 1, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "\fa2");
}

TEST(ClvLineTest, RetrievePhysicalLineRebuildsControlBytes) {
    Opened opened("trc.bin", "trc.parms");
    ClvDocView* view = opened.view;
    ASSERT_EQ(ClvSetPage(view, 0), 1);
    EXPECT_STREQ(ClvGetLine(view, 0, 0, 0, 0, 0, 0), "TITLE");
    struct Case {
        int32_t record;
        int32_t size;
        int result;
        const char* text;
    };
    const Case cases[] = {
        {1, 32, 1, "11TITLE"},
        {2, 32, 1, " 1DATA ONE"},
        {3, 32, 1, "01DATA TWO"},
        {1, 4, 1, "11T"},
        {1, 1, 1, ""},
        {1, 0, 0, "untouched"},
        {1, -5, 0, "untouched"},
        {4, 32, 0, "untouched"},
    };
    for (const Case& c : cases) {
        char buffer[32] = "untouched";
        EXPECT_EQ(ClvRetrievePhysicalLine(view, c.record, buffer, c.size), c.result) << c.record;
        EXPECT_STREQ(buffer, c.text) << c.record << ' ' << c.size;
    }
}

TEST(ClvLineTest, FindInitialLine) {
    FixedView f("fixedview.parms");
    struct Case {
        int32_t field;
        const char* text;
        int found;
        int32_t page, line;
    };
    const Case cases[] = {
        {1, "klmno", 1, 1, 2},  // without regard to case, on a page that is not structured
        {0, "456", 1, 0, 2},   {1, "ABCDE", 1, 0, 2},  {1, "zzz", 0, -1, -1},
        {5, "ABC", 0, -1, -1}, {-1, "ABC", 0, -1, -1}, {0, "ACCOUNT", 0, -1, -1},  // a header line
        {1, "", 0, -1, -1},
    };
    for (const Case& c : cases) {
        int32_t page = -1, line = -1;
        const char* texts[] = {c.text};
        EXPECT_EQ(ClvFindInitialLine(f.view, 1, &c.field, texts, &page, &line), c.found) << c.text;
        EXPECT_EQ(page, c.page) << c.text;
        EXPECT_EQ(line, c.line) << c.text;
    }
    // Several fields: the first line on which any of them holds its text.
    const int32_t fields[] = {0, 1};
    const char* texts[] = {"nothing", "pqrs"};
    int32_t page = -1, line = -1;
    EXPECT_EQ(ClvFindInitialLine(f.view, 2, fields, texts, &page, &line), 1);
    EXPECT_EQ(page, 1);
    EXPECT_EQ(line, 2);
}

// Fields in the control bytes or backwards, a field past any record, a display
// order naming fields that do not exist, more locked fields than the order
// holds, a validation column inside the control bytes: each is checked once
// and nothing reads outside a line.
TEST(ClvLineTest, HostileFixedViewValues) {
    FixedView f("fixedview_hostile.parms");
    ClvDocView* view = f.view;
    EXPECT_EQ(view->data_start, 2);
    EXPECT_EQ(view->field_width, (std::vector<int32_t>{0, 0, CLV_RECORD_MAX - 12 + 1}));
    EXPECT_EQ(view->order, (std::vector<int32_t>{2, 0, 1}));
    EXPECT_EQ(view->locked, 3);
    EXPECT_EQ(view->validation_offset, -2);
    EXPECT_EQ(view->validated, 0);

    auto every_line = [view] {
        size_t total = 0;
        for (int32_t page = 0; page < view->page_count; ++page) {
            EXPECT_EQ(ClvSetPage(view, page), 1);
            for (int32_t line = -1; line <= view->line_count; ++line) {
                for (const int32_t scroll : {0, 5, 40000}) {
                    for (const int32_t first : {0, 3, 33000}) {
                        for (const int32_t count : {0, 10, 100000}) {
                            for (const uint8_t flags : {0, 1, 2, 3}) {
                                const char* text = ClvGetLine(view, line, scroll, first, count,
                                                              flags & 1, flags & 2);
                                if (text) total += strlen(text);
                            }
                        }
                    }
                }
            }
        }
        return total;
    };
    EXPECT_GT(every_line(), 0u);

    // With an empty validation value the pages are structured and the one
    // wide field comes out padded to its width.
    f.doc.desc.validation_value[0] = '\0';
    ClvProcessChangedLogView(view);
    ASSERT_EQ(ClvSetPage(view, 0), 1);
    ASSERT_EQ(view->validated, 1);
    EXPECT_EQ(view->lock_header, 1);
    const std::string line = f.Line(2);
    EXPECT_EQ(line.size(), static_cast<size_t>(CLV_RECORD_MAX - 12 + 1));
    EXPECT_EQ(line.substr(0, 11), "ABCDEFGHIJ ");
    EXPECT_EQ(f.Line(2, 5).size(), line.size());  // every field is locked
    EXPECT_GT(every_line(), 0u);

    // Text output with the same values.
    Context ctx;
    Document doc("fixedview.txt", "fixedview_hostile.parms");
    doc.desc.validation_value[0] = '\0';
    ASSERT_EQ(ClvGetDocData(ctx.context, &doc.desc, 0), 1);
    EXPECT_EQ(doc.memory.written.size(), 9u);
}

}  // namespace
}  // namespace zelcmldv_line_test
