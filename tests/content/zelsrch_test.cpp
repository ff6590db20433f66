// Server-side search and extraction of line and stream data: the view
// description the server builds, how records are cut from raw bytes and read
// in blocks, the search in files and in memory with its found lines, the
// result codes, and page extraction with checked page lists.
//
// The tests run under the C.UTF-8 locale, so the server's local code page is
// UTF-8 (1208), as on an installed server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "content/zelparms.h"
#include "content/zelsrchp.h"
#include "tests/content/clv_testutil.h"
#include "tests/platform/testutil.h"

namespace zelsrch_test {

namespace {

namespace fs = std::filesystem;
using clvtest::Fixture;
using clvtest::Hit;

// ZEL_SOURCE_DIR has to expand to a string literal, because it is joined to the next literal at
// compile time before the name is appended.
std::string FixturePath(const std::string& name) {
    return ZEL_SOURCE_DIR "/tests/data/linedata/" + name;
}

// An application of a data type over a parameter text.
struct Application {
    // Owns the text that appl.fixed_view points into. A copied or moved Application would keep a
    // pointer into the object it came from, so the tests build each one in place and keep it alive
    // through the call.
    std::string parms;
    KovAppl appl{};
    // The view pointer is taken from the member, not the argument, since the argument has been
    // moved from by then. A type passed in is stored unchecked, which lets the tests hand over
    // types the server refuses.
    Application(char type, std::string text) : parms(std::move(text)) {
        appl.doc_type = type;
        appl.fixed_view = parms.data();
    }
};

// The starting values differ from what the tests expect, so a call that leaves `found` untouched
// shows as -1 and is not mistaken for "not found" (0).
struct Outcome {
    KovCS rc = -99;
    int32_t found = -1;
    std::vector<Hit> hits;
};

// Runs under the C.UTF-8 locale and in a scratch directory of its own.
class Srch : public ::testing::Test {
  protected:
    // A failed assertion here skips the test body but still runs TearDown. setlocale returns null
    // where the locale is not installed, which stops the test before any text is converted.
    void SetUp() override {
        ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
        // Asked after setlocale because the code page follows the locale. The search texts below
        // are written as UTF-8 bytes, so another code page would make the non-ASCII cases
        // meaningless.
        ASSERT_EQ(ZelOS_GetCodePage(), 1208);
        dir_ = zeltest::MakeScratchDir("zelsrch");
    }
    // The locale belongs to the whole process, so it goes back to "C", the one a C program starts
    // in, for tests that run afterwards.
    void TearDown() override {
        fs::remove_all(dir_);
        setlocale(LC_ALL, "C");
    }

    // Searches a fixture document, in its file or (with `memory`) in memory.
    Outcome Search(const std::string& document, const std::string& parms, const char* text,
                   bool memory, bool exact = false, bool lines = false, uint32_t base = 0,
                   char type = 'L') {
        Application a(type, Fixture(parms));
        // Just one source is filled in: a memory search gets the bytes and a null path, a file
        // search gets the path and empty bytes. The temporary path string lives until the SearchIn
        // call has returned.
        const std::string bytes = memory ? Fixture(document) : "";
        return SearchIn(a, text, memory ? nullptr : FixturePath(document).c_str(), bytes, exact,
                        lines, base);
    }

    // Makes the call and turns its raw result list into an Outcome. It is static and takes the
    // Application from outside, so tests can search bytes and types that have no fixture.
    static Outcome SearchIn(const Application& a, const char* text, const char* path,
                            const std::string& bytes, bool exact, bool lines, uint32_t base) {
        KovTextSearch search{0, const_cast<char*>(text), nullptr};
        Outcome out;
        // Null and 0 are set beforehand so that a search which lists nothing still leaves defined
        // values for the two helpers below.
        KovFoundLine* array = nullptr;
        uint32_t size = 0;
        out.rc = KovSRCH_Search(clvtest::Icu(), nullptr, &a.appl, &search, path, bytes.data(),
                                static_cast<uint32_t>(bytes.size()), lines, exact, base, &out.found,
                                &array, &size);
        // The hits are taken over before the list is freed; the other order would read released
        // memory.
        out.hits = clvtest::Hits(array, size);
        ClvFreeFindList(array, size);
        return out;
    }

    std::string dir_;
};

// ---- The view description --------------------------------------------------------

TEST_F(Srch, ServerViewDescription) {
    // Both objects are reused for several texts below, so each call has to replace what the one
    // before it left behind.
    ClvDocDesc desc;
    std::vector<ClvViewField> fields;
    KovCSXITP_CsvDocInit(Fixture("fixedview.parms").c_str(), &desc, &fields);
    EXPECT_EQ(desc.record_format, 'S');
    EXPECT_STREQ(desc.record_delimiter, "0A");
    EXPECT_EQ(desc.carriage_control, 'A');
    EXPECT_EQ(desc.code_page, 850);
    ASSERT_EQ(desc.field_count, 2);
    // The description borrows its field array from the vector. The vector must therefore outlive
    // it and must not be resized while the description is in use.
    EXPECT_EQ(desc.fields, fields.data());
    EXPECT_EQ(fields[1].start, 12);
    EXPECT_EQ(fields[1].end, 21);
    EXPECT_STREQ(fields[1].name, "Name");
    EXPECT_STREQ(desc.validation_value, "REPORT01");
    EXPECT_STREQ(desc.log_view.name, "Main");
    ASSERT_EQ(desc.log_view.display_count, 2);
    EXPECT_EQ(desc.log_view.display_order[0], 2);
    EXPECT_EQ(desc.log_view.locked_fields, 1);

    // Pages never break by line count on the server; without the key the
    // delimiter is a line feed, as on the client; an empty one stays empty
    // (carriage return and line feed).
    KovCSXITP_CsvDocInit(Fixture("lnct60.parms").c_str(), &desc, &fields);
    EXPECT_EQ(desc.lines_per_page, 0);
    EXPECT_EQ(desc.log_view.display_count, -1);
    KovCSXITP_CsvDocInit(Fixture("stream_lf_nodelimkey.parms").c_str(), &desc, &fields);
    EXPECT_STREQ(desc.record_delimiter, "0A");
    KovCSXITP_CsvDocInit(Fixture("stream_crlf.parms").c_str(), &desc, &fields);
    EXPECT_STREQ(desc.record_delimiter, "");

    // Shows how long or wordy values are reduced: 150 letters of PRTOPT are cut to 100, and most
    // other values shrink to one character. ORIENT=90 keeps '9', PAGES=SEL keeps 'S' and CC=MACH
    // keeps 'M', but PR=SOSI3 keeps its last character, '3'.
    const std::string long_options = "[@_FIXED_@]\nPRTOPT=" + std::string(150, 'o') +
                                     "\nORIENT=90\nPAGES=SEL\nPR=SOSI3\nCC=MACH\nRECFM=V\n";
    KovCSXITP_CsvDocInit(long_options.c_str(), &desc, &fields);
    EXPECT_EQ(strlen(desc.print_options), 100u);
    EXPECT_EQ(desc.orientation, '9');
    EXPECT_EQ(desc.page_selection, 'S');
    EXPECT_EQ(desc.print_mode, '3');
    EXPECT_EQ(desc.carriage_control, 'M');
    EXPECT_EQ(desc.record_format, 'V');
}

// ---- Records --------------------------------------------------------------------

// Reads a fixture's records through the reader, noting every read asked for.
struct ReadRecords {
    // Sizes are noted before the failure check, so a read that fails is listed too.
    std::vector<size_t> asked;
    std::vector<std::string> records;
    // What the final call of Next returned: 0 at the end of the data, -1 after a failed read. A
    // value of 1 means a record was delivered and keeps the loop going.
    int last = 0;

    // `most` caps the bytes one read hands back, and `fail_at` is the number of reads that succeed
    // before one fails; -1 lets them all succeed.
    ReadRecords(const std::string& bytes, const std::string& parms, size_t most = SIZE_MAX,
                int fail_at = -1) {
        ClvDocDesc desc;
        std::vector<ClvViewField> fields;
        KovCSXITP_CsvDocInit(parms.c_str(), &desc, &fields);
        unsigned char delimiter[16];
        const int32_t n = formatingRecordDelimiter(&desc, delimiter);
        // Captured by reference, so it carries the position in `bytes` from one read to the next.
        size_t at = 0;
        KovSrchRecords reader(desc, delimiter, n, [&](char* to, size_t size) -> int64_t {
            asked.push_back(size);
            // With fail_at 1 the first read makes the count 1, which is not above 1, and succeeds;
            // the second makes it 2 and returns -1.
            if (fail_at >= 0 && asked.size() > static_cast<size_t>(fail_at)) return -1;
            // The third limit keeps `at` from passing the end, so the subtraction cannot wrap.
            // Once everything is handed out it gives 0, which tells the reader that the data has
            // ended.
            const size_t take = std::min({size, most, bytes.size() - at});
            memcpy(to, bytes.data() + at, take);
            at += take;
            return static_cast<int64_t>(take);
        });
        // Next sets these to the current record. Each record is copied into a string before the
        // following call, because they may point into a buffer that the next read changes.
        const char* data;
        int32_t length;
        while ((last = reader.Next(&data, &length)) == 1) records.emplace_back(data, length);
    }
};

TEST_F(Srch, FixedRecordsAreReadInBlocksOfWholeRecords) {
    ClvDocDesc desc{};
    desc.record_format = 'F';
    struct Case {
        int32_t length, block;
    } cases[] = {{133, 16359}, {1, 16384}, {16384, 16384}, {20000, 20000}, {33000, 33000}};
    // The block is the largest multiple of the record length within 16384, or one record if that
    // is longer. For 133 bytes, 123 records fit, and 123 * 133 is 16359; a record of 20000 bytes
    // gets a block of 20000.
    for (const Case& c : cases) {
        desc.record_length = c.length;
        EXPECT_EQ(KovSrchRecords::BlockSize(desc), c.block) << c.length;
    }
    // Varying records have no common length to round to, so the full 16384 applies.
    desc.record_format = 'V';
    EXPECT_EQ(KovSrchRecords::BlockSize(desc), 16384);

    ReadRecords r(Fixture("F133_40000.bin"), Fixture("F133_40000.parms"));
    EXPECT_EQ(r.last, 0);
    // The request stays at a full block even near the end: after two blocks only 7282 of the 40000
    // bytes remain, and 16359 are still asked for.
    for (size_t size : r.asked) EXPECT_EQ(size, 16359u);
    ASSERT_EQ(r.records.size(), 301u);
    // 300 whole records take 39900 bytes, so the last one has 100 and is delivered instead of
    // dropped.
    EXPECT_EQ(r.records[300].size(), 40000u - 300 * 133);  // a short last record
}

// Records that a block leaves unfinished come whole from the next read, also
// when reads give a byte at a time; records longer than a block come whole;
// a delimited line longer than the longest record is cut as the view engine
// cuts it; a length above the longest record ends the data.
TEST_F(Srch, RecordsAcrossReads) {
    // A read that returns less than was asked for is not the end of the data; only 0 is. One byte
    // splits every length field and delimiter longer than a byte, 7 does not divide the block
    // evenly, and SIZE_MAX lets reads fill it.
    for (const size_t most : {size_t{1}, size_t{7}, SIZE_MAX}) {
        ReadRecords cross(Fixture("stream_cross16k.txt"), Fixture("stream_cross16k.parms"), most);
        // Guards the index below, where size() - 2 would wrap around for fewer than two records.
        ASSERT_GE(cross.records.size(), 3u);
        EXPECT_EQ(cross.records[cross.records.size() - 2], "THE GRAND TOTAL IS HERE");
        EXPECT_EQ(cross.records.back(), "last");

        ReadRecords v(Fixture("v_20000.bin"), Fixture("v_20000.parms"), most);
        ASSERT_EQ(v.records.size(), 3u);
        // Longer than the 16384-byte block for varying records, so the reader must hold more than
        // one block to return it whole.
        EXPECT_EQ(v.records[1].size(), 20000u);

        ReadRecords shift(Fixture("v_shift939.bin"), Fixture("v_shift939.parms"), most);
        ASSERT_EQ(shift.records.size(), 2u);
        // The two length bytes are 0x0E and 0x0F, which are also the shift-out and shift-in codes
        // of mixed EBCDIC text. They have to count as a length: 14 * 256 + 15 = 3599.
        EXPECT_EQ(shift.records[0].size(), 0x0E0Fu);
    }
    ReadRecords line(Fixture("stream_longline.txt"), Fixture("stream_longline.parms"));
    std::vector<size_t> sizes;
    for (const std::string& record : line.records) sizes.push_back(record.size());
    // The cut makes two records out of one line: the first CLV_STREAM_BLOCK bytes, then the rest.
    // The lines before and after it are unaffected.
    EXPECT_EQ(sizes, (std::vector<size_t>{6, CLV_STREAM_BLOCK, 40000 - CLV_STREAM_BLOCK, 5}));

    // No delimiter occurs at all, so the first record ends at the cut and the second at the end of
    // the data.
    ReadRecords nothing(std::string(40000, 'x'), "[@_FIXED_@]\nRECFM=D\n");
    EXPECT_EQ(nothing.records.size(), 2u);

    // A length of 33,001 after a record of three bytes.
    std::string huge(
        "\x00\x03"
        "abc"
        "\x80\xE9",
        7);
    // The length is big-endian and unsigned: 0x80E9 is 33001, where a signed 16-bit reading would
    // be negative. With 40000 bytes following, the record is refused for its length and not for
    // missing data.
    huge += std::string(40000, 'x');
    ReadRecords v(huge, "[@_FIXED_@]\nRECFM=V\n");
    EXPECT_EQ(v.records, (std::vector<std::string>{"abc"}));
    // The excessive length counts as the end of the data, not as a failed read, so the earlier
    // record stands and the result is 0.
    EXPECT_EQ(v.last, 0);

    // The first read succeeds and the second fails. The 123 records of the first block are still
    // delivered before Next reports -1.
    ReadRecords failing(Fixture("F133_40000.bin"), Fixture("F133_40000.parms"), SIZE_MAX, 1);
    EXPECT_EQ(failing.records.size(), 16359u / 133);
    EXPECT_EQ(failing.last, -1);
}

// ---- The search -----------------------------------------------------------------

TEST_F(Srch, FindsTextInFilesAndInMemory) {
    // `found` is a yes-or-no answer, not a count of matches. Texts are given in the local code
    // page, so the byte escapes are UTF-8 whatever the document's code page is. A text is matched
    // within one record, which is why "a\nb" is not found.
    struct Case {
        const char* document;
        const char* parms;
        const char* text;
        bool exact;
        int32_t found;
    } cases[] = {
        {"F133_40000.bin", "F133_40000.parms", "total", false, 1},
        {"F133_40000.bin", "F133_40000.parms", "total", true, 0},
        {"F133_40000.bin", "F133_40000.parms", "TOTAL DUE", true, 1},
        {"F133_40000.bin", "F133_40000.parms", "record 00300", false, 1},  // the short last
        {"F133_40000.bin", "F133_40000.parms", "RECORD 00001", true, 1},
        {"F133_40000.bin", "F133_40000.parms", " RECORD 00001", true, 0},  // that is the CC
        {"F133_40000.bin", "F133_40000.parms", "absent", false, 0},
        {"stream_cross16k.txt", "stream_cross16k.parms", "grand total", false, 1},
        {"stream_lf_nodelimkey.txt", "stream_lf_nodelimkey.parms", "beta", true, 1},
        {"stream_lf_nodelimkey.txt", "stream_lf_nodelimkey.parms", "a\nb", true, 0},
        {"stream_crlf.txt", "stream_crlf.parms", "gamma", true, 1},
        {"stream_longline.txt", "stream_longline.parms", "AFTER", false, 1},
        {"stream_longline.txt", "stream_longline.parms", "xxxxxxxxxxxxxxxxxxxx", false, 1},
        {"stream_longline.txt", "stream_longline.parms", "zzz", false, 0},
        {"v_20000.bin", "v_20000.parms", "total due!", false, 1},
        {"v_20000.bin", "v_20000.parms", "after", false, 1},
        {"v_shift939.bin", "v_shift939.parms", "TOTAL", true, 1},
        {"v_shift939.bin", "v_shift939.parms", "\xE6\x97\xA5\xE6\x9C\xAC", true, 1},
        {"ansi_cp037_F133.bin", "ansi_cp037_F133.parms", "x y", true, 1},  // NUL as blank
        {"ansi_cp037_F133.bin", "ansi_cp037_F133.parms", "page two", false, 1},
        {"machine_V.bin", "machine_V.parms", "hidden", false, 1},
        {"expand_cp037.bin", "expand_cp037.parms", "\xC3\x84\xC3\x84", false, 1},
        {"expand_cp037.bin", "expand_cp037.parms", "\xC3\x84", true, 0},
        {"ten_pages.txt", "ten_pages.parms", "page 10 line 5", true, 1},
    };
    for (const Case& c : cases) {
        // Both sources must give the same answer, so each row runs twice.
        for (const bool memory : {false, true}) {
            const Outcome out = Search(c.document, c.parms, c.text, memory, c.exact);
            EXPECT_EQ(out.rc, kKovCSOk) << c.document << " " << c.text << " " << memory;
            EXPECT_EQ(out.found, c.found) << c.document << " " << c.text << " " << memory;
        }
    }
}

// A memory search with lines wanted lists the lines; a file search tells
// only that the text is there.
TEST_F(Srch, MemorySearchListsTheFoundLines) {
    Outcome out = Search("findlist.txt", "findlist.parms", "total", true, false, true, 10);
    ASSERT_EQ(out.rc, kKovCSOk);
    EXPECT_EQ(out.found, 1);
    // The base of 10 is added to the page number, so page 12 is the document's second page. Line
    // numbers count from 1 within the page, and two hits still give a `found` of 1.
    EXPECT_EQ(out.hits, (std::vector<Hit>{{12, 4, "TOTAL DUE 12"}, {12, 8, "TOTAL PAID 7"}}));

    out = Search("F133_40000.bin", "F133_40000.parms", "total due", true, false, true, 40);
    ASSERT_EQ(out.hits.size(), 1u);
    EXPECT_EQ(out.hits[0].page, 41u);
    EXPECT_EQ(out.hits[0].line, 201u);
    // The text is the whole line with its trailing blanks: 22 characters and 110 blanks make 132,
    // the 133-byte record without its carriage control byte.
    EXPECT_EQ(out.hits[0].text, "RECORD 00200 TOTAL DUE" + std::string(110, ' '));

    out = Search("findlist.txt", "findlist.parms", "total", false, false, true, 10);
    EXPECT_EQ(out.found, 1);
    EXPECT_TRUE(out.hits.empty());
    out = Search("findlist.txt", "findlist.parms", "absent", true, false, true, 10);
    EXPECT_EQ(out.found, 0);
    EXPECT_TRUE(out.hits.empty());

    // The view of an administrator's text, hostile as it may be, only reads.
    out = Search("fixedview.txt", "fixedview_hostile.parms", "DATA", true, false, true);
    EXPECT_EQ(out.rc, kKovCSOk);
}

TEST_F(Srch, ResultCodes) {
    const std::string stream = "[@_FIXED_@]\nRECFM=D\n";
    const std::string bytes = "one\ntwo\n";
    struct Case {
        char type;
        std::string parms;
        const char* text;
        // A path takes precedence over the bytes, which are passed in every row. The rows with an
        // unreadable path fail although "two" is in memory.
        const char* path;
        bool exact;
        KovCS rc;
        // Failing rows expect 0, not the -1 set beforehand, so the search has to write this value
        // even when it returns an error.
        int32_t found;
    } cases[] = {
        {'L', stream, "two", nullptr, false, kKovCSOk, 1},
        {'S', stream, "TWO", nullptr, false, kKovCSOk, 1},
        {'L', stream, "two", "/nonexistent/document", false, kKovSRCHNoFile, 0},
        {'L', stream, "two", "/", false, kKovSRCHNoFile, 0},  // a directory cannot be read
        {'L', stream + "CDPG=4711\n", "two", nullptr, false, kKovCSConvertFailed, 0},
        {'L', stream,
         "stra\xC3\x9F"
         "e",
         nullptr, false, kKovCSConvertFailed, 0},
        {'L', stream,
         "stra\xC3\x9F"
         "e",
         nullptr, true, kKovCSOk, 0},
        {'L', "[@_FIXED_@]\nRECFM=F\nLRECL=0\n", "two", nullptr, false, kKovCSFailed, 0},
        {'L', "[@_FIXED_@]\nRECFM=F\nLRECL=40000\n", "two", nullptr, false, kKovCSFailed, 0},
        {'T', stream, "two", nullptr, false, kKovCSFailed, 0},
        {'\0', stream, "two", nullptr, false, kKovCSFailed, 0},
        {'L', stream, "", nullptr, false, kKovCSOk, 0},  // an empty text finds nothing
    };
    for (const Case& c : cases) {
        Application a(c.type, c.parms);
        const Outcome out = SearchIn(a, c.text, c.path, bytes, c.exact, true, 0);
        EXPECT_EQ(out.rc, c.rc) << c.type << " " << c.text << " " << c.parms;
        EXPECT_EQ(out.found, c.found) << c.type << " " << c.text << " " << c.parms;
    }
    int32_t found = -1;
    EXPECT_EQ(KovSRCH_Search(clvtest::Icu(), nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0,
                             0, &found, nullptr, nullptr),
              kKovCSFailed);
    // An application without a search is no error: the call succeeds and finds nothing. The list
    // pointers may be null here because no lines are wanted; 8 is the length of `bytes`.
    Application a('L', stream);
    EXPECT_EQ(KovSRCH_Search(clvtest::Icu(), nullptr, &a.appl, nullptr, nullptr, bytes.data(), 8, 0,
                             0, 0, &found, nullptr, nullptr),
              kKovCSOk);
    EXPECT_EQ(found, 0);
}

// Case is ignored as ICU upper-cases whole texts: the sharp s of code page
// 037 (0x59) becomes "SS", longer than itself.
TEST_F(Srch, UpperCaseThatIsLongerThanItsCharacter) {
    // LRECL=6 cuts the 12 bytes below into two records. Upper-cased, the first grows from 6 to 7
    // characters and the second from 6 to 8, so space for a record's own length would not hold the
    // result.
    Application a('L', "[@_FIXED_@]\nRECFM=F\nLRECL=6\nCDPG=37\n");
    const std::string bytes =
        "\xE2\xE3\xD9\xC1\x59\xC5"   // STRAßE
        "\xC1\xC2\xC3\x59\x59\x40";  // ABCßß
    // The exact rows show that no upper-casing happens there: the sharp s matches itself and
    // "STRASSE" is not found.
    struct Case {
        const char* text;
        bool exact;
        int32_t found;
    } cases[] = {
        {"strasse", false, 1},
        {"abcssss", false, 1},
        {"STRA\xC3\x9F"
         "E",
         true, 1},
        {"STRASSE", true, 0},
        {"abcd", false, 0},
    };
    for (const Case& c : cases) {
        const Outcome out = SearchIn(a, c.text, nullptr, bytes, c.exact, false, 0);
        EXPECT_EQ(out.rc, kKovCSOk) << c.text;
        EXPECT_EQ(out.found, c.found) << c.text;
    }
}

// ---- Extraction -----------------------------------------------------------------

// ten_pages.txt: ten pages of five lines "Xpage P line L".
std::string TenPages(std::initializer_list<int> pages) {
    // Builds the expected output without the view engine, by counting newlines. Pages must lie
    // between 1 and 10: past the last newline find returns npos, and adding 1 would wrap to the
    // start of the text.
    const std::string all = Fixture("ten_pages.txt");
    std::string out;
    for (int page : pages) {
        size_t from = 0;
        // Skips the lines of all earlier pages; page 3 skips 10 newlines and starts at the
        // eleventh line.
        for (int line = 0; line < 5 * (page - 1); ++line) from = all.find('\n', from) + 1;
        size_t to = from;
        // Ends just behind the fifth newline, so the page keeps its closing line end.
        for (int line = 0; line < 5; ++line) to = all.find('\n', to) + 1;
        out += all.substr(from, to - from);
    }
    return out;
}

TEST_F(Srch, ExtractionAppendsPagesInListOrder) {
    Application a('L', Fixture("ten_pages.parms"));
    const std::string in = FixturePath("ten_pages.txt");
    const std::string out = dir_ + "/pages";
    {
        // An existing file with content of its own shows that extraction adds to the output and
        // does not truncate it.
        FILE* f = fopen(out.c_str(), "wb");
        fputs("HEAD\n", f);
        fclose(f);
    }
    ASSERT_EQ(KovSRCH_Extract(clvtest::Icu(), nullptr, &a.appl, "2-3,1-1", in.c_str(), out.c_str()),
              kKovCSOk);
    EXPECT_EQ(zeltest::ReadFile(out), "HEAD\n" + TenPages({2, 3, 1}));

    // Ranges of many pages, the whole document, one page, overlapping
    // ranges: page by page in list order.
    const struct {
        const char* list;
        std::initializer_list<int> pages;
    } lists[] = {
        {"1-10", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"4-4", {4}},
        {"3-5,4-6,10-10,1-2", {3, 4, 5, 4, 5, 6, 10, 1, 2}},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.list);
        // Extraction appends, so without this the pages of the previous list would still stand in
        // front.
        fs::remove(out);
        ASSERT_EQ(
            KovSRCH_Extract(clvtest::Icu(), nullptr, &a.appl, l.list, in.c_str(), out.c_str()),
            kKovCSOk);
        EXPECT_EQ(zeltest::ReadFile(out), TenPages(l.pages));
    }

    // A range beyond the document ends at its last page.
    fs::remove(out);
    ASSERT_EQ(
        KovSRCH_Extract(clvtest::Icu(), nullptr, &a.appl, "9-2000000000", in.c_str(), out.c_str()),
        kKovCSOk);
    EXPECT_EQ(zeltest::ReadFile(out), TenPages({9, 10}));
    fs::remove(out);
    ASSERT_EQ(
        KovSRCH_Extract(clvtest::Icu(), nullptr, &a.appl, "11-12,3-2", in.c_str(), out.c_str()),
        kKovCSOk);
    // Page 11 lies beyond the document and 3-2 runs backwards. Both are accepted and select no
    // pages, unlike 1-0 in the next test, which is refused.
    EXPECT_EQ(zeltest::ReadFile(out), "");
}

TEST_F(Srch, ExtractionRefusesBeforeWriting) {
    Application a('L', Fixture("ten_pages.parms"));
    const std::string in = FixturePath("ten_pages.txt");
    const std::string out = dir_ + "/pages";
    // Each entry must be two page numbers of at least 1 joined by a dash, with single commas
    // between entries and no blanks. Even one page needs the form 3-3.
    const char* lists[] = {"3",  "0-1",  "1-0",  "",     "1-2,", ",1-2",   "1-2,x",
                           "-1", "1--2", " 1-2", "1-2 ", "a-b",  "1-2;3-4"};
    for (const char* list : lists) {
        EXPECT_EQ(KovSRCH_Extract(clvtest::Icu(), nullptr, &a.appl, list, in.c_str(), out.c_str()),
                  kKovCSFailed)
            << list;
        // In "1-2,x" the first range is good, yet no file appears: the whole list is checked
        // before the output is created.
        EXPECT_FALSE(fs::exists(out)) << list;
    }
    EXPECT_EQ(KovSRCH_Extract(clvtest::Icu(), nullptr, &a.appl, nullptr, in.c_str(), out.c_str()),
              kKovCSFailed);

    struct Case {
        char type;
        const char* in;
        // A string of its own because one row builds its path on the spot; `in` can stay a
        // pointer, as the strings it refers to outlive the table.
        std::string out;
        KovCS rc;
    } cases[] = {
        {'R', in.c_str(), out, kKovCSFailed},
        {'T', in.c_str(), out, kKovCSFailed},
        {'L', "/nonexistent/input", out, kKovSRCHNoFile},
        {'L', in.c_str(), dir_ + "/missing/pages", kKovSRCHNoFile},
    };
    for (const Case& c : cases) {
        Application b(c.type, Fixture("ten_pages.parms"));
        EXPECT_EQ(KovSRCH_Extract(clvtest::Icu(), nullptr, &b.appl, "1-1", c.in, c.out.c_str()),
                  c.rc)
            << c.type << " " << c.in << " " << c.out;
        // Covers the missing input as well, so the input has to be opened before the output is
        // created.
        EXPECT_FALSE(fs::exists(c.out));
    }
}

// The other mode of the page writer: each line's text and a newline.
TEST_F(Srch, PageWriterTextMode) {
    clvtest::Opened f("findlist.txt", "findlist.parms");
    const std::string out = dir_ + "/text";
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Pages are counted from 0 here, while the page lists of KovSRCH_Extract count from 1.
    EXPECT_TRUE(WritePageDataToFile(f.view, 0, -1, fd, KovSrchPageMode::kText));
    // A page the writer cannot deliver returns false and adds nothing, as the file compared below
    // holds the first page alone.
    EXPECT_FALSE(WritePageDataToFile(f.view, 5, -1, fd, KovSrchPageMode::kText));
    close(fd);
    EXPECT_EQ(zeltest::ReadFile(out),
              "FIRST PAGE\nfirst 1\nfirst 2\nfirst 3\nfirst 4\nfirst 5\nfirst 6\nfirst 7\n"
              "first 8\n");
}

}  // namespace
}  // namespace zelsrch_test
