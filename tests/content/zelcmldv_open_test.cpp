// The view engine's context and opening a document: record formats and
// delimiters, the rules that start pages and the page index, translation by
// tables and by converters with the table cache, long and expanding records,
// and the context's start and end.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "content/zelclv.h"
#include "content/zelcmldvp.h"
#include "tests/content/clv_testutil.h"

namespace zelcmldv_open_test {

namespace {

using clvtest::AllLines;
using clvtest::Context;
using clvtest::Document;
using clvtest::Lines;
using clvtest::Opened;
using clvtest::PageLines;

// Line counts of every page.
std::vector<int32_t> PageSizes(ClvDocView* view) {
    std::vector<int32_t> sizes;
    for (int32_t p = 0; p < view->page_count; ++p)
        sizes.push_back(static_cast<int32_t>(PageLines(view, p).size()));
    return sizes;
}

struct PagesCase {
    const char* data;
    const char* parms;
    std::vector<int32_t> page_lines;  // lines of each page
};

class PageIndex : public ::testing::TestWithParam<PagesCase> {};

TEST_P(PageIndex, PagesAndTheirLines) {
    const PagesCase& c = GetParam();
    Opened opened(c.data, c.parms);
    ClvDocView* view = opened.view;
    EXPECT_EQ(PageSizes(view), c.page_lines);
    // The index ends where reading ended, at the end of the data.
    EXPECT_EQ(ClvGetPageOffsetInFile(view, view->page_count),
              c.page_lines.empty() ? 0 : static_cast<int64_t>(opened.doc.memory.bytes.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Documents, PageIndex,
    ::testing::Values(
        // ANSI "1" starts a page; "0" and "-" add blank lines.
        PagesCase{"ansi_ascii.txt", "ansi_ascii.parms", {8, 2}},
        // Form feeds start pages in a document without carriage control.
        PagesCase{"nocc_ff.txt", "nocc_ff.parms", {2, 2, 1}},
        // 150 lines, 60 to a page.
        PagesCase{"lnct60.txt", "lnct60.parms", {60, 60, 30}},
        // Machine control: 0x89 ends a page after its record, 0x8B alone
        // starts one without a counted line (it shows as one blank line).
        PagesCase{"machine_V.bin", "machine_V.parms", {11, 1, 2}},
        // Record lengths 40,000 and 0 give no records, hence no pages.
        PagesCase{"F133_40000.bin", "f_lrecl40000.parms", {}},
        PagesCase{"F133_40000.bin", "f_lrecl0.parms", {}},
        PagesCase{"ten_pages.txt", "ten_pages.parms", {5, 5, 5, 5, 5, 5, 5, 5, 5, 5}}));

TEST(ClvOpen, EmptyDelimiterSplitsAtCrLfAndKeepsTheLastUndelimitedRecord) {
    Opened opened("stream_crlf.txt", "stream_crlf.parms", false);
    ASSERT_STREQ(opened.doc.desc.record_delimiter, "");
    EXPECT_EQ(AllLines(opened.Open()), (Lines{"alpha", "beta", "gamma"}));
    EXPECT_STREQ(opened.doc.desc.record_delimiter, "0D0A");
}

// A parameter text without the delimiter key means a line feed (what its
// getter returns), not carriage return and line feed.
TEST(ClvOpen, MissingDelimiterKeyMeansLineFeed) {
    Opened opened("stream_lf_nodelimkey.txt", "stream_lf_nodelimkey.parms");
    EXPECT_STREQ(opened.doc.desc.record_delimiter, "0A");
    EXPECT_EQ(AllLines(opened.view), (Lines{"alpha", "beta", "gamma"}));
}

// A line longer than a read block does not end the document: it comes out in
// pieces of a block and the lines after it stay.
TEST(ClvOpen, LongDelimitedLineIsSplitAndReadingGoesOn) {
    Opened opened("stream_longline.txt", "stream_longline.parms");
    const Lines lines = AllLines(opened.view);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "before");
    EXPECT_EQ(lines[1], std::string(CLV_STREAM_BLOCK, 'x'));
    EXPECT_EQ(lines[2], std::string(40000 - CLV_STREAM_BLOCK, 'x'));
    EXPECT_EQ(lines[3], "after");
    EXPECT_EQ(opened.view->longest_line, CLV_STREAM_BLOCK);
}

// Lines at the length where delimited records are cut, read with the
// engine's record buffer and with a caller's of the record size.
TEST(ClvOpen, DelimitedLinesAroundTheCutLength) {
    for (const bool caller_buffer : {false, true}) {
        for (const int32_t length :
             {CLV_STREAM_BLOCK - 1, CLV_STREAM_BLOCK, CLV_STREAM_BLOCK + 1}) {
            Context ctx;
            Document doc("stream_crlf.txt", "stream_crlf.parms");
            const std::string line(length, 'y');
            doc.memory.bytes = "a\r\n" + line + "\r\nb\r\n";
            std::vector<char> record(CLV_RECORD_MAX);
            ClvDocView* view = ClvInitDoc(ctx.context, &doc.desc, 0,
                                          caller_buffer ? record.data() : nullptr, nullptr);
            // Line lengths, so that a failure does not print the long line.
            std::vector<size_t> expected = {
                1, static_cast<size_t>(std::min(length, CLV_STREAM_BLOCK)), 1};
            if (length > CLV_STREAM_BLOCK) expected.insert(expected.begin() + 2, 1);
            std::vector<size_t> sizes;
            for (const std::string& l : AllLines(view)) sizes.push_back(l.size());
            EXPECT_EQ(sizes, expected) << length << ' ' << caller_buffer;
            ClvTermDoc(view);
        }
    }
}

// A page is read from its start to its end and no further.
TEST(ClvOpen, PageIsReadNoFurtherThanItsEnd) {
    static int64_t read_bytes = 0;
    auto counting = [](ClvDocDesc* doc, char operation, int64_t number, int64_t* result,
                       char* buffer) {
        const int ok = clvtest::MemoryCallback(doc, operation, number, result, buffer);
        if (operation == 'R') read_bytes += *result;
        return ok;
    };
    ClvContext* context = nullptr;
    ASSERT_EQ(
        ClvInit(&context, counting, clvtest::NoTables, nullptr, nullptr, 0, 0, 850, 0, nullptr), 1);
    Document doc("lnct60.txt", "lnct60.parms");
    ClvDocView* view = ClvInitDoc(context, &doc.desc, 0, nullptr, nullptr);
    read_bytes = 0;
    ASSERT_EQ(ClvSetPage(view, 1), 1);
    EXPECT_EQ(read_bytes, ClvGetPageOffsetInFile(view, 2) - ClvGetPageOffsetInFile(view, 1));
    EXPECT_STREQ(ClvGetLine(view, 59, 0, 0, 0, 0, 0), "line 120");
    ClvTerm(context);
}

TEST(ClvOpen, LongestRecordsInACallersRecordBuffer) {
    Context ctx;
    Document doc("v_20000.bin", "v_20000.parms");
    doc.memory.bytes = std::string("\x80\xE8", 2) + std::string(CLV_RECORD_MAX, '\xC1') +
                       std::string("\x00\x01\xC2", 3) + std::string("\x80\xE9", 2) +
                       std::string(CLV_RECORD_MAX + 1, '\xC3') + std::string("\x00\x01\xC4", 3);
    std::vector<char> record(CLV_RECORD_MAX);
    ClvDocView* view = ClvInitDoc(ctx.context, &doc.desc, 0, record.data(), nullptr);
    // A length above the longest record ends the data there.
    EXPECT_EQ(AllLines(view), (Lines{std::string(CLV_RECORD_MAX, 'A'), "B"}));
    EXPECT_EQ(ClvGetPageOffsetInFile(view, 1), 2 + CLV_RECORD_MAX + 3);
    ClvTermDoc(view);
}

TEST(ClvOpen, LengthPrefixedRecordOf20000Bytes) {
    Opened opened("v_20000.bin", "v_20000.parms");
    const Lines lines = AllLines(opened.view);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].size(), 20000u);
    EXPECT_EQ(lines[1].substr(19990), "TOTAL DUE!");
    EXPECT_EQ(lines[2], "AFTER");
}

TEST(ClvOpen, PageLimitKeepsThatManyPagesAndEndsTheIndexAtTheNext) {
    Opened opened("ten_pages.txt", "ten_pages.parms", false);
    ClvDocView* view = opened.Open(3);
    ASSERT_EQ(view->page_count, 3);
    const std::string& bytes = opened.doc.memory.bytes;
    const int64_t fourth = static_cast<int64_t>(bytes.find("1page 4"));
    EXPECT_EQ(ClvGetPageOffsetInFile(view, 3), fourth);
    EXPECT_EQ(ClvGetPageOffsetInFile(view, 7), fourth);
    EXPECT_EQ(ClvGetPageOffsetInFile(view, 1), static_cast<int64_t>(bytes.find("1page 2")));
    EXPECT_EQ(ClvGetPageOffsetInFile(view, -1), -1);
    EXPECT_EQ(PageLines(view, 2).back(), "page 3 line 5");
    EXPECT_EQ(ClvSetPage(view, 3), 0);
}

TEST(ClvOpen, CommentRecordsAreSkippedOnlyWithTheFlag) {
    for (const uint8_t ignore : {0, 1}) {
        Opened opened("machine_V.bin", "machine_V.parms", false);
        ClvIgnoreMachineCarriageControlComments(opened.ctx.context, ignore);
        const Lines page = PageLines(opened.Open(), 0);
        EXPECT_EQ(std::count(page.begin(), page.end(), "COMMENT"), ignore ? 0 : 1);
        EXPECT_EQ(page.size(), ignore ? 10u : 11u);
    }
}

// The ANSI fixture's lines, as both EBCDIC paths must give them.
const Lines kAnsiLines = {"PAGE ONE", "line a", "",      "line b",   "",
                          "",         "AB  -",  "  CD9", "PAGE TWO", "x y"};

TEST(ClvTranslate, Ebcdic037ByDefaultTableAndByConverterGiveTheSameLines) {
    for (const bool converters : {false, true}) {
        Context ctx(850, converters);
        Document doc("ansi_cp037_F133.bin", "ansi_cp037_F133.parms");
        ClvDocView* view = ClvInitDoc(ctx.context, &doc.desc, 0, nullptr, nullptr);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->converter != nullptr, converters);
        EXPECT_EQ(view->longest_line, 132);  // the record less its control byte
        Lines lines = AllLines(view);
        // Fixed records keep their blank padding.
        for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
        EXPECT_EQ(lines, kAnsiLines) << "converters " << converters;
        ClvTermDoc(view);
    }
}

// The code-page table text of the fixture, as 80-byte lines.
struct TableText {
    ClvTableLine lines[300] = {};
    int32_t count = 0;
    TableText() {
        std::istringstream in(clvtest::Fixture("cp037_table.txt"));
        for (std::string text; count < 300 && std::getline(in, text); ++count) {
            strncpy(lines[count], (text + "\n").c_str(), sizeof lines[count] - 1);
        }
    }
};

const TableText& Table() {
    static const TableText table;
    return table;
}

std::atomic<int> g_table_calls{0};

int Table037(int32_t code_page, const ClvTableLine** lines, int32_t* count) {
    ++g_table_calls;
    if (code_page != 37) return 0;
    // Slow enough that a second opener arrives while the first asks.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    *lines = Table().lines;
    *count = Table().count;
    return 1;
}

TEST(ClvTranslate, TableTextOverridesBytesIgnoresZeroTargetsAndIsCachedOnce) {
    g_table_calls = 0;
    Context ctx(850, false, Table037);
    Document first("ansi_cp037_F133.bin", "ansi_cp037_F133.parms");
    Document second("ansi_cp037_F133.bin", "ansi_cp037_F133.parms");
    ClvDocView* views[2] = {};
    std::thread a([&] { views[0] = ClvInitDoc(ctx.context, &first.desc, 0, nullptr, nullptr); });
    std::thread b([&] { views[1] = ClvInitDoc(ctx.context, &second.desc, 0, nullptr, nullptr); });
    a.join();
    b.join();
    EXPECT_EQ(g_table_calls, 1);
    EXPECT_EQ(ctx.context->open_docs, 2);
    for (ClvDocView* view : views) {
        const Lines page = PageLines(view, 0);
        EXPECT_EQ(page[0].substr(0, 8), "PaGE ONE");  // C1 ("A") is mapped to "a"
        EXPECT_EQ(page[6].substr(0, 5), "aB  -");     // C2 keeps its first target
    }
    // Every other table of the context is made once as well.
    Document third("ansi_cp037_F133.bin", "ansi_cp037_F133.parms");
    ClvDocView* view = ClvInitDoc(ctx.context, &third.desc, 0, nullptr, nullptr);
    EXPECT_EQ(g_table_calls, 1);
    ClvTermDoc(view);
    // The context closes the views still open.
}

TEST(ClvTranslate, TableTextParsing) {
    EXPECT_EQ(clvtest::Fixture("cp037_table.txt").substr(0, 1), ";");
    struct Case {
        const char* line;
        int source;
        int target;  // -1: nothing stored
    };
    const Case cases[] = {
        {"001 C1 -> 61\n", 0xC1, 0x61},
        {"001 c1 -> 7a\n", 0xC1, 0x7A},
        {"  001   C1   ->   62", 0xC1, 0x62},
        {"; 001 C1 -> 63\n", 0xC1, -1},
        {"001 C1 ->\n", 0xC1, -1},
        {"001 C1 -> 00\n", 0xC1, -1},
        {"001 C1 -> G1\n", 0xC1, -1},  // not a hexadecimal digit: 0, not stored
    };
    for (const Case& c : cases) {
        static ClvTableLine line;
        memset(line, 0, sizeof line);
        strncpy(line, c.line, sizeof line - 1);
        static const ClvTableLine* text = &line;
        auto one = [](int32_t, const ClvTableLine** lines, int32_t* count) {
            *lines = text;
            *count = 1;
            return 1;
        };
        Context ctx(850, false, one);
        Document doc("ansi_cp037_F133.bin", "ansi_cp037_F133.parms");
        ClvDocView* view = ClvInitDoc(ctx.context, &doc.desc, 0, nullptr, nullptr);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->table[c.source], c.target < 0 ? 0x20 : c.target) << c.line;
        EXPECT_EQ(view->table[0x40], 0x20);  // unlisted bytes are blanks
        ClvTermDoc(view);
    }
}

// Problems the context was told of.
std::vector<int> g_problems;
void Problem(ClvDocDesc*, int code) {
    g_problems.push_back(code);
}

// A 33,000-byte record of accented letters is 66,000 bytes of UTF-8: the
// engine's own line buffer holds it whole; a caller's buffer of the record
// size gets it cut at a character and the cut is reported.
TEST(ClvTranslate, ExpandingRecordNeverOverflowsTheLineBuffer) {
    for (const bool caller_buffer : {false, true}) {
        g_problems.clear();
        Context ctx(1208, true, clvtest::NoTables, Problem);
        Document doc("expand_cp037.bin", "expand_cp037.parms");
        std::vector<char> record(CLV_RECORD_MAX), line(CLV_RECORD_MAX);
        ClvDocView* view =
            ClvInitDoc(ctx.context, &doc.desc, 0, caller_buffer ? record.data() : nullptr,
                       caller_buffer ? line.data() : nullptr);
        ASSERT_NE(view, nullptr);
        const Lines lines = AllLines(view);
        ASSERT_EQ(lines.size(), 1u);
        const std::string umlaut = "\xC3\xA4";
        if (caller_buffer) {
            EXPECT_EQ(lines[0].size() % 2, 0u);
            EXPECT_LT(lines[0].size(), static_cast<size_t>(CLV_RECORD_MAX));
            EXPECT_FALSE(g_problems.empty());
            EXPECT_EQ(g_problems[0], CLV_PROBLEM_BAD_TEXT);
        } else {
            EXPECT_EQ(lines[0].size(), 66000u);
            EXPECT_TRUE(g_problems.empty());
            EXPECT_EQ(view->longest_line, 33000);  // characters, not bytes
        }
        EXPECT_EQ(lines[0].substr(0, 4), umlaut + umlaut);
        ClvTermDoc(view);
    }
}

TEST(ClvTranslate, ConverterThatCannotOpenIsReportedAndTablesTranslate) {
    g_problems.clear();
    Context ctx(850, true, clvtest::NoTables, Problem);
    Document doc("ansi_cp037_F133.bin", "ansi_cp037_F133.parms");
    doc.desc.code_page = 4711;  // no converter for it, and not an EBCDIC page
    ClvDocView* view = ClvInitDoc(ctx.context, &doc.desc, 0, nullptr, nullptr);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(g_problems, std::vector<int>{CLV_PROBLEM_NO_CONVERTER});
    EXPECT_EQ(view->converter, nullptr);
    EXPECT_EQ(view->table[0xC1], 0xC1);  // the identity table
    EXPECT_EQ(view->page_count, 1);      // so no ANSI "1" starts a page
    ClvTermDoc(view);
}

// Code page 939: "AB", shift-out, two double-byte characters, shift-in, "CD".
// Through tables every double-byte code becomes 0x4040; the shift bytes give
// blanks by the shift-out/shift-in mode.
TEST(ClvTranslate, CombinedCodePageByTableAndByConverter) {
    struct Case {
        char mode;
        bool converters;
        const char* line;
    };
    const Case cases[] = {
        {'1', false, "AB @@@@ CD"},
        {'3', false, "AB@@@@  CD"},
        {'2', false, "AB@@@@CD"},
        {'N', false, "AB@@@@CD"},
        {'1', true, "AB \xE6\x97\xA5\xE6\x9C\xAC CD"},
        {'3', true, "AB\xE6\x97\xA5\xE6\x9C\xAC  CD"},
        {'2', true,
         "AB\xE6\x97\xA5\xE6\x9C\xAC"
         "CD"},
    };
    for (const Case& c : cases) {
        Context ctx(1208, c.converters);
        Document doc("dbcs_939.bin", "dbcs_939.parms");
        doc.desc.print_mode = c.mode;
        ClvDocView* view = ClvInitDoc(ctx.context, &doc.desc, 0, nullptr, nullptr);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->table_kind, c.converters ? 0 : 'C');
        EXPECT_EQ(AllLines(view), (Lines{c.line, "XY"})) << c.mode << c.converters;
        ClvTermDoc(view);
    }
}

TEST(ClvTranslate, DoubleByteCodesThroughTheContextsTable) {
    // Entry i holds 0x1000 + i, so the index a code takes shows in its result.
    std::vector<uint16_t> table(20000);
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint16_t>(0x1000 + i);
    struct Case {
        int32_t kind;
        uint16_t entries;
        uint16_t code;
        uint16_t result;
    };
    const Case cases[] = {
        {0, 0, 0x4562, 0x4040},       // no table: every code is a blank
        {0, 20000, 0xFCFC, 0x4040},   // the code of an unknown character
        {0, 20000, 0x4040, 0x1000},   // the blank is the first entry
        {0, 20000, 0x4100, 0x4040},   // below the table
        {0, 20000, 0x4141, 0x1001},   //
        {0, 20000, 0x4562, 0x1422},   // 0x4562 - 0x4140
        {0, 100, 0x4562, 0x4040},     // past the table's entries
        {16, 20000, 0x5041, 0x1ABE},  // 0x5041 - 0x4583
        {16, 20000, 0x8441, 0x3710},  // 0x8441 - 0x5D31
        {16, 20000, 0x5040, 0x1F00},  // 0x5040 - 0x4140
    };
    for (const Case& c : cases) {
        ClvContext* context = nullptr;
        ASSERT_EQ(ClvInit(&context, clvtest::MemoryCallback, clvtest::NoTables, nullptr,
                          c.entries ? table.data() : nullptr, c.entries, c.kind, 850, 0, nullptr),
                  1);
        EXPECT_EQ(clvp::ConvertDbcsChar(context, c.code), c.result) << std::hex << c.code;
        ClvTerm(context);
    }
}

TEST(ClvTranslate, HexadecimalDigits) {
    EXPECT_EQ(clvp::atox("0A", 2), 10);
    EXPECT_EQ(clvp::atox("fF", 2), 255);
    EXPECT_EQ(clvp::atox("0D0A", 4), 0x0D0A);
    EXPECT_EQ(clvp::atox("1G", 2), 0);
    EXPECT_EQ(clvp::atox("1", 2), 0);  // the terminator is no digit
    EXPECT_EQ(ClvIsSpace('\t'), 1);
    EXPECT_EQ(ClvIsSpace('x'), 0);
}

TEST(ClvContextTest, InitNeedsBothCallbacks) {
    ClvContext* context = reinterpret_cast<ClvContext*>(1);
    EXPECT_EQ(
        ClvInit(&context, nullptr, clvtest::NoTables, nullptr, nullptr, 0, 0, 850, 0, nullptr), 0);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(ClvInit(&context, clvtest::MemoryCallback, nullptr, nullptr, nullptr, 0, 0, 850, 0,
                      nullptr),
              0);
    EXPECT_EQ(ClvInit(nullptr, clvtest::MemoryCallback, clvtest::NoTables, nullptr, nullptr, 0, 0,
                      850, 0, nullptr),
              0);
}

TEST(ClvContextTest, TermClosesOpenViews) {
    Context ctx;
    Document a("ansi_ascii.txt", "ansi_ascii.parms");
    Document b("lnct60.txt", "lnct60.parms");
    ClvDocView* first = ClvInitDoc(ctx.context, &a.desc, 0, nullptr, nullptr);
    ClvDocView* second = ClvInitDoc(ctx.context, &b.desc, 0, nullptr, nullptr);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(ctx.context->open_docs, 2);
    EXPECT_EQ(ctx.context->first_view, first);
    EXPECT_EQ(ctx.context->last_view, second);
    ASSERT_EQ(ClvSetPage(second, 1), 1);
    ClvTermDoc(first);
    EXPECT_EQ(ctx.context->open_docs, 1);
    EXPECT_EQ(ctx.context->first_view, second);
    EXPECT_EQ(ctx.context->thousands_separator, ',');
    // The second view, with its loaded page, goes with the context.
}

}  // namespace
}  // namespace zelcmldv_open_test
