// Text search on the pages of an opened document and find lists: case,
// direction and start lines, field searches on structured pages, overstruck
// texts, UTF-8 case folding, and found lines with their page base.
#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "content/zelclv.h"
#include "tests/content/clv_testutil.h"
#include "wire/zelxdrcs_doc.h"

namespace zelcmldv_find_test {

namespace {

using clvtest::Context;
using clvtest::Document;
using clvtest::Hit;
using clvtest::Hits;
using clvtest::Opened;

// The line found from a start, or -1.
int32_t Find(ClvDocView* view, int32_t page, int32_t start, bool forward, int32_t field,
             const char* text, bool exact = false) {
    int32_t line = -2;
    if (!ClvFindString(view, page, start, forward ? 1 : 0, field, text, exact ? 1 : 0, &line, 0)) {
        return -1;
    }
    return line;
}

TEST(ClvFind, CaseAndDirection) {
    Opened f("findlist.txt", "findlist.parms");
    struct Case {
        int32_t page, start;
        bool forward, exact;
        const char* text;
        int32_t line;
    } cases[] = {
        {2, -1, true, false, "total", 3},  // lower case finds capitals
        {2, -1, true, true, "total", -1},  // not with the exact case
        {2, -1, true, true, "TOTAL", 3},
        {2, 4, true, false, "total", 7},  // from a start line on
        {2, 8, true, false, "total", -1},
        {2, -1, false, false, "total", 7},  // backward from the last line
        {2, 6, false, false, "total", 3},
        {2, 2, false, false, "total", -1},
        {2, 10, true, false, "total", -1},  // a start line the page lacks
        {2, 10, false, false, "total", -1},
        {1, -1, true, false, "total", -1},  // page 1 holds none
        {3, -1, true, false, "total", -1},  // pages outside the document
        {0, -1, true, false, "total", -1},
        {2, -1, true, false, "", -1},  // an empty text finds nothing
        {2, -1, true, false, "PAID 7", 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Find(f.view, c.page, c.start, c.forward, -1, c.text, c.exact), c.line)
            << "page " << c.page << " from " << c.start << " " << c.text;
    }
}

// Fields Acct (columns 2-11) and Name (12-21) in display order Name, Acct:
// the data line "0123456789ABCDEFGHIJ" shows as "ABCDEFGHIJ0123456789".
TEST(ClvFind, FieldSearchOnlyOnStructuredPages) {
    Opened f("fixedview.txt", "fixedview.parms");
    struct Case {
        int32_t page, field;
        const char* text;
        int32_t line;
    } cases[] = {
        {1, 0, "0123456789", 2},
        {1, 1, "abcde", 2},
        {1, 0, "01234567890", -1},  // longer than the field
        {1, -1, "J0123", 2},        // across the fields of the arranged line
        {1, 1, "J0123", -1},
        {1, 0, "accounts", -1},  // only in the page header, which fields skip
        {1, -1, "accounts", 0},
        {1, 2, "0", -1},  // no such field
        {1, -5, "0", -1},
        {2, 1, "KLMNO", -1},  // page 2 fails its validation
        {2, -1, "KLMNO", 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Find(f.view, c.page, -1, true, c.field, c.text), c.line)
            << "page " << c.page << " field " << c.field << " " << c.text;
    }
}

// Fields that cannot be shown, a display order of fields that do not exist:
// field searches find nothing there and never read outside a line.
TEST(ClvFind, HostileFieldValues) {
    Opened f("fixedview.txt", "fixedview_hostile.parms", false);
    f.doc.desc.validation_value[0] = '\0';
    f.Open();
    for (int32_t field = -2; field <= 4; ++field) {
        for (const char* text : {"A", "ABCDEFGHIJ", "0123456789ABCDEFGHIJKLMN"}) {
            const int32_t line = Find(f.view, 1, -1, true, field, text);
            if (field == 0 || field == 1) {
                EXPECT_EQ(line, -1);
            }
        }
    }
    EXPECT_EQ(Find(f.view, 1, -1, true, 2, "ABCDE"), 2);
}

TEST(ClvFind, FullOverstrikeSearchesEveryOverstruckText) {
    Opened f("ansi_ascii.txt", "ansi_ascii.parms", false);
    f.doc.desc.log_view.overstrike = 'F';
    f.Open();
    EXPECT_EQ(Find(f.view, 1, -1, true, -1, "CD9"), 6);
    f.doc.desc.log_view.overstrike = 'M';
    ClvProcessChangedLogView(f.view);
    EXPECT_EQ(Find(f.view, 1, -1, true, -1, "ABCD9"), 6);  // merged into one text
}

// On a UTF-8 local page case folds for every character, not just ASCII.
TEST(ClvFind, Utf8TextsFoldEveryCharacter) {
    Context ctx(1208, true);
    Document doc("stream_lf_nodelimkey.txt", "stream_lf_nodelimkey.parms");
    doc.memory.bytes =
        "\x8E"
        "PFEL UND BIRNEN\n";  // code page 850: an A-umlaut
    ClvDocView* view = ClvInitDoc(ctx.context, &doc.desc, 0, nullptr, nullptr);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(Find(view, 1, -1, true, -1, "\xC3\xA4pfel"), 0);
    EXPECT_EQ(Find(view, 1, -1, true, -1, "\xC3\xA4pfel", true), -1);
    EXPECT_EQ(Find(view, 1, -1, true, -1, "birnen"), 0);
    ClvTermDoc(view);
}

TEST(ClvFindList, HitsOfThePageWithThePageBase) {
    Context ctx;
    Document doc("findlist.txt", "findlist.parms");
    // An entry already in the array stays first.
    auto* array = static_cast<KovFoundLine*>(calloc(1, sizeof(KovFoundLine)));
    array[0] = {1, 1, 3, strdup("old")};
    uint32_t bytes = sizeof(KovFoundLine);
    ASSERT_EQ(ClvCreateFindList(ctx.context, &doc.desc, 10, -1, "total", 0, &array, &bytes), 1);
    EXPECT_EQ(Hits(array, bytes),
              (std::vector<Hit>{{1, 1, "old"}, {12, 4, "TOTAL DUE 12"}, {12, 8, "TOTAL PAID 7"}}));
    // No hit: 1, and the array as it was.
    KovFoundLine* before = array;
    ASSERT_EQ(ClvCreateFindList(ctx.context, &doc.desc, 10, -1, "absent", 0, &array, &bytes), 1);
    EXPECT_EQ(array, before);
    EXPECT_EQ(bytes, 3 * sizeof(KovFoundLine));
    ClvFreeFindList(array, bytes);

    KovFoundLine* none = nullptr;
    uint32_t none_bytes = 0;
    ASSERT_EQ(ClvCreateFindList(ctx.context, &doc.desc, 0, -1, "TOTAL", 1, &none, &none_bytes), 1);
    EXPECT_EQ(none_bytes, 2 * sizeof(KovFoundLine));
    ClvFreeFindList(none, none_bytes);
    none = nullptr;
    none_bytes = 0;
    ASSERT_EQ(ClvCreateFindList(ctx.context, &doc.desc, 0, -1, "total", 1, &none, &none_bytes), 1);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(none_bytes, 0u);
    EXPECT_EQ(ctx.context->open_docs, 0);  // the list closes its view
}

// The found lines of a find list over the document.
std::vector<Hit> ListHits(ClvContext* context, ClvDocDesc* desc, int32_t field, const char* text,
                          bool exact) {
    KovFoundLine* array = nullptr;
    uint32_t bytes = 0;
    EXPECT_EQ(ClvCreateFindList(context, desc, 0, field, text, exact ? 1 : 0, &array, &bytes), 1);
    std::vector<Hit> hits = Hits(array, bytes);
    ClvFreeFindList(array, bytes);
    return hits;
}

// The same lines found page by page with ClvFindString, which reads every
// record of a page whole.
std::vector<Hit> PageHits(ClvContext* context, ClvDocDesc* desc, int32_t field, const char* text,
                          bool exact) {
    std::vector<Hit> hits;
    ClvDocView* view = ClvInitDoc(context, desc, 0, nullptr, nullptr);
    if (view == nullptr) return hits;
    for (int32_t page = 1; page <= view->page_count; ++page) {
        int32_t line = -1;
        for (int32_t start = -1;
             ClvFindString(view, page, start, 1, field, text, exact ? 1 : 0, &line, 0);
             start = line + 1) {
            hits.push_back({static_cast<uint32_t>(page), static_cast<uint32_t>(line) + 1,
                            ClvGetLine(view, line, 0, 0, 0, 0, 0)});
        }
    }
    ClvTermDoc(view);
    return hits;
}

// A find list translates whole only the records whose bytes may hold the
// text; it finds exactly the lines that reading every record whole finds,
// whatever the code pages, case, carriage control, record format, fields,
// overstrike mode and BiDi setting.
TEST(ClvFindList, FindsWhatReadingEveryRecordWholeFinds) {
    const struct {
        const char* data;
        const char* parms;
        int32_t local;
        bool converters;
        bool bidi;
        char overstrike;  // 0: the view's own
    } documents[] = {
        {"findlist.txt", "findlist.parms", 850, false, false, 0},
        {"findlist.txt", "findlist.parms", 1208, true, false, 0},
        {"findlist.txt", "findlist.parms", 850, false, true, 0},
        {"ansi_cp037_F133.bin", "ansi_cp037_F133.parms", 1208, true, false, 0},
        {"ansi_cp037_F133.bin", "ansi_cp037_F133.parms", 850, true, false, 0},
        {"ansi_cp037_F133.bin", "ansi_cp037_F133.parms", 1208, true, true, 0},
        {"machine_V.bin", "machine_V.parms", 1208, true, false, 0},
        {"trc.bin", "trc.parms", 850, false, false, 0},
        {"nocc_ff.txt", "nocc_ff.parms", 850, false, false, 0},
        {"lnct60.txt", "lnct60.parms", 850, false, false, 0},
        {"stream_crlf.txt", "stream_crlf.parms", 1208, true, false, 0},
        {"ansi_ascii.txt", "ansi_ascii.parms", 850, false, false, 'F'},
        {"ansi_ascii.txt", "ansi_ascii.parms", 850, false, false, 'M'},
        {"ansi_ascii.txt", "ansi_ascii.parms", 1208, true, false, 'S'},
        {"fixedview.txt", "fixedview.parms", 850, false, false, 0},
        {"fixedview.txt", "fixedview.parms", 1208, true, false, 0},
    };
    const char* texts[] = {"total", "TOTAL", "Total due", "A",   "e",   "9",  "CD",      "0123",
                           "J0123", "abcde", "accounts",  "B D", " 12", "zz", "\xC3\xA9"};
    for (const auto& d : documents) {
        Context ctx(d.local, d.converters);
        ClvSetBidiSystem(ctx.context, d.bidi ? 1 : 0);
        Document doc(d.data, d.parms);
        if (d.overstrike != 0) doc.desc.log_view.overstrike = d.overstrike;
        for (const char* text : texts) {
            for (bool exact : {false, true}) {
                for (int32_t field : {-1, 0, 1}) {
                    SCOPED_TRACE(::testing::Message()
                                 << d.data << " local " << d.local << " bidi " << d.bidi
                                 << " overstrike " << (d.overstrike != 0 ? d.overstrike : '-')
                                 << " \"" << text << "\" exact " << exact << " field " << field);
                    EXPECT_EQ(ListHits(ctx.context, &doc.desc, field, text, exact),
                              PageHits(ctx.context, &doc.desc, field, text, exact));
                }
            }
        }
    }
}

// Lines of a document with ANSI carriage control for the table below: the
// text at the start and at the end of records, on a page's first and last
// line, before an overprint and a double space, twice in one line, and on a
// page whose only hit is its last record. The last line fills a record of
// 133 bytes.
std::vector<std::string> PlacedLines() {
    return {"1TOTAL AT THE START",
            " middle line",
            "0ends with TOTAL",
            "+overprint TOTAL",
            " last of the page TOTAL",
            "1no hit here",
            " TOTALTOTAL",
            " x",
            "1plain",
            "-plain",
            " the last line holds total",
            "1" + std::string(127, 'y') + "TOTAL"};
}

// The lines as a stream document (code page 850, LF after each) or as fixed
// records of 133 EBCDIC bytes (code page 37, padded with blanks).
std::string PlacedBytes(bool ebcdic) {
    std::string out;
    for (const std::string& line : PlacedLines()) {
        if (!ebcdic) {
            out += line + "\n";
            continue;
        }
        char record[133];
        UErrorCode err = U_ZERO_ERROR;
        const int32_t n = ucnv_convert("cp037", "US-ASCII", record, sizeof record, line.data(),
                                       static_cast<int32_t>(line.size()), &err);
        EXPECT_TRUE(U_SUCCESS(err)) << line;
        std::fill(record + n, record + sizeof record, '\x40');
        out.append(record, sizeof record);
    }
    return out;
}

// Texts where records begin and end, on single-byte pages whose bytes
// translate one to one: the find list, which searches the records' bytes and
// reads pages only up to their last record that may hold the text, finds
// what reading every record whole finds.
TEST(ClvFindList, TextsAtRecordStartsAndEndsAsReadingWholeFindsThem) {
    const struct {
        bool ebcdic;
        int32_t local;
        bool converters;
    } documents[] = {
        {false, 850, false}, {false, 1208, true}, {true, 850, false},
        {true, 1208, true},  {true, 850, true},
    };
    const struct {
        const char* text;
        bool exact;
        size_t hits;  // lines found
    } texts[] = {
        {"TOTAL", true, 6},  {"total", false, 7}, {"total", true, 1}, {"TOTAL AT", true, 1},
        {"T", true, 6},      {"L", true, 6},      {"yT", true, 1},    {"ends", false, 1},
        {"plain", false, 2}, {"zzz", false, 0},
    };
    for (const auto& d : documents) {
        Context ctx(d.local, d.converters);
        Document doc(d.ebcdic ? "ansi_cp037_F133.bin" : "ansi_ascii.txt",
                     d.ebcdic ? "ansi_cp037_F133.parms" : "ansi_ascii.parms");
        doc.memory.bytes = PlacedBytes(d.ebcdic);
        for (const auto& t : texts) {
            SCOPED_TRACE(::testing::Message()
                         << "ebcdic " << d.ebcdic << " local " << d.local << " converters "
                         << d.converters << " \"" << t.text << "\" exact " << t.exact);
            const std::vector<Hit> hits = ListHits(ctx.context, &doc.desc, -1, t.text, t.exact);
            EXPECT_EQ(hits, PageHits(ctx.context, &doc.desc, -1, t.text, t.exact));
            EXPECT_EQ(hits.size(), t.hits) << ::testing::PrintToString(hits);
        }
    }
}

// A NUL in a record reads as a blank, and a text is found across it; a text
// that begins or ends with a blank is found in a line's padding too.
TEST(ClvFindList, NulsAndBlanksAsReadingWholeFindsThem) {
    Context ctx(1208, true);
    Document doc("stream_lf_nodelimkey.txt", "stream_lf_nodelimkey.parms");
    static const char kBytes[] = "AB\0CD\nTOTAL\nxTOTAL\nTOTALx total\n";
    doc.memory.bytes.assign(kBytes, sizeof kBytes - 1);
    for (const char* text : {"B C", "b c", "TOTAL ", " TOTAL", "total", "TOTAL"}) {
        for (bool exact : {false, true}) {
            SCOPED_TRACE(::testing::Message() << '"' << text << "\" exact " << exact);
            const std::vector<Hit> hits = ListHits(ctx.context, &doc.desc, -1, text, exact);
            EXPECT_EQ(hits, PageHits(ctx.context, &doc.desc, -1, text, exact));
            if (std::string(text) == "B C") {
                EXPECT_EQ(hits, (std::vector<Hit>{{1, 1, "AB CD"}}));
            }
        }
    }
}

// Every line a hit: the array grows to 11,000 entries in order.
TEST(ClvFindList, ManyHits) {
    Context ctx;
    Document doc("stream_lf_nodelimkey.txt", "stream_lf_nodelimkey.parms");
    doc.memory.bytes.clear();
    for (int i = 0; i < 11000; ++i) doc.memory.bytes += "total " + std::to_string(i) + "\n";
    KovFoundLine* array = nullptr;
    uint32_t bytes = 0;
    ASSERT_EQ(ClvCreateFindList(ctx.context, &doc.desc, 0, -1, "TOTAL", 0, &array, &bytes), 1);
    ASSERT_EQ(bytes, 11000 * sizeof(KovFoundLine));
    for (uint32_t i = 0; i < 11000; i += 1999) {
        EXPECT_EQ(array[i].value1, 1u);
        EXPECT_EQ(array[i].value2, i + 1);
        EXPECT_EQ(std::string(array[i].line), "total " + std::to_string(i));
    }
    ClvFreeFindList(array, bytes);
}

}  // namespace
}  // namespace zelcmldv_find_test
