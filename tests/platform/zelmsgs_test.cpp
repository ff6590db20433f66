// Tests of the message table and catalogue: the table's shape and texts
// (every message has one, with well-formed inserts), lookups by index and by
// number, the positional formatter, catalogues built with gencat for another
// language, a missing catalogue, concurrent lazy loading, and the
// report-distribution strings.
#include "platform/zelmsgs.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/platform/testutil.h"

// Drives the message module through its calls and checks return codes, texts and, where caching
// matters, the pointers themselves. Tests that need a translation have gencat compile one into a
// directory, open it with KovMSGS_Init and read rows back, going from message number to row index
// to row. The open catalogue and the texts loaded from it are state of the whole process, so the
// fixtures close the module after each test and some tests close it midway to start afresh. The
// report-distribution tests use a handle of their own and the locale directory beside the program.
// The environment declared here is passed on to gencat.
extern char** environ;

namespace zelmsgs_test {

namespace {

namespace fs = std::filesystem;

using Entries = std::vector<std::pair<int, std::string>>;

// Writes gencat source for set 1 and compiles it to `dir`/`lang`/zel.cat.
void BuildCatalog(const std::string& dir, const std::string& lang, const Entries& entries) {
    std::string sub = dir + "/" + lang;
    fs::create_directories(sub);
    std::string source = sub + "/zel.msg";
    {
        // The inner block closes the stream, which flushes the source to disk before gencat reads
        // it.
        std::ofstream out(source);
        out << "$set 1\n";
        for (const auto& [id, text] : entries) {
            out << id << ' ';
            // A gencat source holds one message per line, so a newline inside a text has to become
            // the two characters \n, and a backslash has to be doubled so that it is not taken for
            // the start of an escape.
            for (char c : text) {
                if (c == '\n')
                    out << "\\n";
                else if (c == '\\')
                    out << "\\\\";
                else
                    out << c;
            }
            out << '\n';
        }
    }
    std::string catalog = sub + "/zel.cat";
    // gencat takes the output catalogue first and the source second. The null pointer ends the
    // argument list.
    const char* argv[] = {"gencat", catalog.c_str(), source.c_str(), nullptr};
    pid_t pid = 0;
    // posix_spawnp searches PATH and returns an error number directly, 0 meaning success. The
    // ASSERT macros return from the enclosing function, which therefore has to be void, and they
    // end this helper but not the test that called it.
    ASSERT_EQ(posix_spawnp(&pid, "gencat", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    int status = 0;
    // Waiting here makes sure the catalogue is completely written before the caller opens it.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "gencat failed";
}

// Fetches a row and records a failure if the index is refused. It uses EXPECT and not ASSERT
// because a function that returns a value cannot contain a fatal assertion.
KovMsgsInfo Row(int index) {
    KovMsgsInfo row{};
    EXPECT_EQ(KovMSGS_GetMessage(index, &row), 0) << "index " << index;
    return row;
}

// Goes from number to index to row. A row without a text gives "(null)", since a std::string must
// not be built from a null pointer.
std::string TextOf(int number) {
    KovMsgsInfo row = Row(KovMSGS_IndexOf(number));
    return row.text ? row.text : "(null)";
}

// Formats into a local buffer and returns the result. The formatter gets an array of nine
// pointers, one for each insert %1$s to %9$s; slots without a value stay null and print as
// nothing.
std::string Format(const char* text, std::vector<const char*> values) {
    const char* v[9] = {};
    for (std::size_t i = 0; i < values.size() && i < 9; ++i) v[i] = values[i];
    char buf[512];
    int n = KovMSGS_FormatString(buf, sizeof buf, text, v);
    // The return value is the length written without the terminator, so it has to agree with
    // strlen.
    EXPECT_EQ(static_cast<std::size_t>(n), std::strlen(buf));
    return buf;
}

// Captures what a print routine writes to a stream.
template <typename Fn>
std::string Printed(Fn fn) {
    char* data = nullptr;
    std::size_t size = 0;
    // The stream allocates and grows the buffer itself. The pointer and size are dependable only
    // after a flush or close, so the stream is closed before the string is built, and the buffer
    // is then freed here.
    std::FILE* f = open_memstream(&data, &size);
    fn(f);
    std::fclose(f);
    std::string out(data, size);
    std::free(data);
    return out;
}

// Every test leaves the module closed, as a fresh process finds it.
class MsgsTest : public ::testing::Test {
  protected:
    // Closing drops the catalogue and the loaded texts, so that one test's language cannot show up
    // in the next.
    void TearDown() override { KovMSGS_Term(); }
};

// --- The table --------------------------------------------------------------

TEST_F(MsgsTest, TableShapeAndRowOrder) {
    int with_message = 0, information = 0, severity1 = 0, severity5 = 0;
    int last = 0;
    for (int i = 0; i < kKovMsgsRows; ++i) {
        KovMsgsInfo row = Row(i);
        EXPECT_EQ(row.cat_num, row.msg_num) << i;
        // These ten rows hold no message. They stand where numbers 179 to 186 and 201 to 202 would
        // fall: row 155 is message 178 and row 164 is 187, row 177 is 200 and row 180 is 203.
        bool empty_row = (i >= 156 && i <= 163) || i == 178 || i == 179;
        if (i == 0) {
            EXPECT_EQ(row.msg_num, 0);
            EXPECT_EQ(row.severity, 5);
            EXPECT_EQ(row.text, nullptr);
        } else if (empty_row) {
            EXPECT_EQ(row.msg_num, 0) << i;
            EXPECT_EQ(row.severity, 0) << i;
            EXPECT_EQ(row.flags, 0) << i;
            EXPECT_EQ(row.log_class, 0u) << i;
            EXPECT_EQ(row.text, nullptr) << i;
        } else {
            ++with_message;
            // Numbers rise strictly from row to row, also across the empty rows, because last is
            // left alone there. This rules out duplicates, so a number leads to one row at most.
            EXPECT_GT(row.msg_num, last) << i;
            last = row.msg_num;
            // The number must lead back to the row it came from, which ties KovMSGS_IndexOf to the
            // table's order.
            EXPECT_EQ(KovMSGS_IndexOf(row.msg_num), i) << row.msg_num;
            EXPECT_TRUE(row.flags == 1 || row.flags == 2 || row.flags == 3 || row.flags == 5 ||
                        row.flags == 7)
                << row.msg_num;
            EXPECT_GE(row.severity, 1);
            EXPECT_LE(row.severity, 4);
        }
        // Each comparison adds 0 or 1. Row 0 has severity 5 and the empty rows have 0, so neither
        // is counted as information or as severity 1.
        information += row.severity == 4;
        severity1 += row.severity == 1;
        severity5 += row.severity == 5;
    }
    // The 11 are row 0, the eight rows 156 to 163, and rows 178 and 179. With 2244 rows that
    // leaves 2233 messages.
    EXPECT_EQ(with_message, kKovMsgsRows - 11);
    EXPECT_GT(information, kKovMsgsRows / 2);
    EXPECT_EQ(severity1, 1);
    EXPECT_EQ(severity5, 1);
    EXPECT_EQ(Row(KovMSGS_IndexOf(129)).severity, 1);

    EXPECT_EQ(Row(1).msg_num, 13);
    EXPECT_EQ(Row(155).msg_num, 178);
    EXPECT_EQ(Row(164).msg_num, 187);
    EXPECT_EQ(Row(180).msg_num, 203);
    EXPECT_EQ(Row(13).msg_num, 30);
    EXPECT_STREQ(Row(13).text, "Login: %1$s");
    EXPECT_EQ(Row(2243).msg_num, 8376);

    KovMsgsInfo row{};
    // Row 2243 is the last one, so 2244 is the first index past the end. A bad index and a null
    // output pointer are both reported by returning 1.
    EXPECT_EQ(KovMSGS_GetMessage(2244, &row), 1);
    EXPECT_EQ(KovMSGS_GetMessage(-1, &row), 1);
    EXPECT_EQ(KovMSGS_GetMessage(0, nullptr), 1);
}

// Whether every '%' of `text` starts "%%" or an insert "%n$s" (n 1 to 9),
// and the inserts used run from 1 without a gap.
testing::AssertionResult WellFormedInserts(const char* text) {
    // Indexed by the insert's digit, so slot 0 stays unused.
    bool used[10] = {};
    int highest = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            // Steps over the second '%' so that it is not taken for the start of another insert.
            ++p;
        } else if (p[1] >= '1' && p[1] <= '9' && p[2] == '$' && p[3] == 's') {
            // The tests before this run from left to right and stop at the first mismatch, so a
            // text ending in "%1" fails on its terminator and nothing behind it is read.
            used[p[1] - '0'] = true;
            highest = std::max(highest, p[1] - '0');
            // Three steps here and one from the loop pass the four characters of "%n$s".
            p += 3;
        } else {
            return testing::AssertionFailure() << "stray '%' at " << (p - text);
        }
    }
    // Inserts may come in any order and may repeat, but none may be left out. "%1$s %3$s" has
    // highest 3 and fails at 2; "%2$s" fails at 1.
    for (int n = 1; n < highest; ++n) {
        if (!used[n]) return testing::AssertionFailure() << "no insert " << n;
    }
    return testing::AssertionSuccess();
}

TEST_F(MsgsTest, EveryMessageHasAWellFormedText) {
    for (int i = 0; i < kKovMsgsRows; ++i) {
        // The built-in text as the table holds it, without any catalogue.
        const char* text = KovMSGS_GetMessageText(i);
        // A row without a message gives an empty string here and not a null pointer, although the
        // text field of the row itself is null.
        if (Row(i).msg_num == 0) {
            EXPECT_STREQ(text, "") << "row " << i << " holds no message";
            continue;
        }
        EXPECT_STRNE(text, "") << "message " << Row(i).msg_num;
        EXPECT_TRUE(WellFormedInserts(text)) << "message " << Row(i).msg_num << ": " << text;
    }
    // The checker itself.
    for (const char* good : {"Logoff", "%1$s", "%2$s %1$s", "Data(%1$s%%)", "%%"}) {
        EXPECT_TRUE(WellFormedInserts(good)) << good;
    }
    for (const char* bad : {"%s", "%1$d", "%0$s", "100%", "%2$s", "%1$s %3$s", "%1$"}) {
        EXPECT_FALSE(WellFormedInserts(bad)) << bad;
    }
}

// The misses cover numbers below the first (12), above the last (8377), in gaps between rows, and
// negative ones. 0 must miss as well, although row 0 and the empty rows carry the number 0.
TEST_F(MsgsTest, LookupByNumber) {
    const struct {
        int number, index;
    } cases[] = {{13, 1},    {16, 4},    {20, 5},     {30, 13},     {178, 155}, {187, 164},
                 {200, 177}, {203, 180}, {1000, 224}, {8376, 2243}, {12, -1},   {17, -1},
                 {121, -1},  {148, -1},  {177, -1},   {201, -1},    {1200, -1}, {3181, -1},
                 {7344, -1}, {8084, -1}, {8377, -1},  {0, -1},      {-30, -1}};
    for (const auto& c : cases) EXPECT_EQ(KovMSGS_IndexOf(c.number), c.index) << c.number;
    // A wrong index here stops the build, as does any change that makes KovMSGS_IndexOf unusable
    // in a constant expression.
    static_assert(KovMSGS_IndexOf(30) == 13, "usable at compile time");
}

TEST_F(MsgsTest, TextsSeveritiesAndFlagsAsGiven) {
    const struct {
        int number, severity, flags;
        unsigned log_class;
        const char* text;
    } cases[] = {
        {13, 2, 3, 0x1, "DB Error: %1$s -- SQLSTATE=%2$s, SQLCODE=%3$s, File=%4$s, Line=%5$s"},
        {14, 4, 1, 0x1, "DB Info: %1$s"},
        {30, 4, 1, 0x2, "Login: %1$s"},
        {31, 3, 1, 0x8, "Failed login: %1$s"},
        {32, 4, 1, 0x4, "Logoff"},
        {33, 4, 1, 0x4, "Logoff Timeout"},
        {108, 2, 7, 0x1, "Unable to validate library server"},
        {129, 1, 7, 0x1, "Filesystem Full Name(%1$s) Data(%2$s%%) Inodes(%3$s%%)"},
        {187, 4, 5, 0x1, "Unable to establish thread server connection.  rc=%1$s"},
        {237, 2, 3, 0x1,
         "Tokenized query string format failed at marker (%1$s), input value (%2$s):\nA type "
         "string is expected; the value must be enclosed in single quotes.\n"},
        {2212, 4, 2, 0x1, "Login succeeded, however additional server logons failed"},
        {2213, 4, 2, 0x1, ".  Unable to logon to >%1$s<"},
    };
    // Severity, flags and log class are compared along with the text, so an edit to any column of
    // these messages has to be repeated in the list above.
    for (const auto& c : cases) {
        KovMsgsInfo row = Row(KovMSGS_IndexOf(c.number));
        EXPECT_EQ(row.msg_num, c.number);
        EXPECT_EQ(row.severity, c.severity) << c.number;
        EXPECT_EQ(row.flags, c.flags) << c.number;
        EXPECT_EQ(row.log_class, c.log_class) << c.number;
        EXPECT_STREQ(row.text, c.text) << c.number;
    }
    // Texts that other parts of the system post, taken as they give them.
    EXPECT_EQ(TextOf(34), "User Add: Userid(%1$s) Id(%2$s)");
    EXPECT_EQ(TextOf(87),
              "ApplGroup Load: Name(%1$s) LoadId(%2$s) File(%3$s) InputSize(%4$s) "
              "OutputSize(%5$s) Rows(%6$s) Time(%7$s) Appl(%8$s)");
    EXPECT_EQ(TextOf(1122), "Unable to open the %1$s to %2$s icu converter");
    EXPECT_EQ(TextOf(8017), "%1$s Enters function...");
    EXPECT_EQ(TextOf(8040), "Load Monitor Table Delete: Agid(%1$s) LoadId(%2$s)");
}

// No row is fetched first, so this shows the built-in texts. An index outside the table gives a
// fixed notice, while a row inside it that holds no message gives an empty string.
TEST_F(MsgsTest, MessageTextByIndex) {
    EXPECT_STREQ(KovMSGS_GetMessageText(13), "Login: %1$s");
    EXPECT_STREQ(KovMSGS_GetMessageText(-1), "***MESSAGE NOT FOUND***");
    EXPECT_STREQ(KovMSGS_GetMessageText(2244), "***MESSAGE NOT FOUND***");
    EXPECT_STREQ(KovMSGS_GetMessageText(0), "");
    EXPECT_STREQ(KovMSGS_GetMessageText(160), "") << "a row that holds no message";
}

// --- Formatting ---------------------------------------------------------------

TEST_F(MsgsTest, FormatsPositionalInserts) {
    // An insert may be moved, repeated or left without a value. The value "%2$s %n %%" comes out
    // unchanged, which shows that inserted text is not scanned again. A null text formats as an
    // empty string.
    const struct {
        const char* text;
        std::vector<const char*> values;
        const char* expected;
    } cases[] = {
        {"Unable to open file >%1$s<.  errno=%2$s",
         {"/tmp/x", "2"},
         "Unable to open file >/tmp/x<.  errno=2"},
        {"%2$s before %1$s", {"one", "two"}, "two before one"},
        {"%1$s and %1$s", {"a"}, "a and a"},
        {"first %1$s second %2$s.", {"x"}, "first x second ."},
        {"missing %3$s", {"a", nullptr, nullptr}, "missing "},
        {"Data(%2$s%%)", {"n", "97"}, "Data(97%)"},
        {"%9$s|%1$s", {"1", "2", "3", "4", "5", "6", "7", "8", "9"}, "9|1"},
        // Anything that is not one of our inserts is shown, never interpreted.
        {"%d %n %s %0$s %1$d 100%", {"v"}, "%d %n %s %0$s %1$d 100%"},
        {"value %1$s", {"%2$s %n %%"}, "value %2$s %n %%"},
        {"", {"v"}, ""},
        {nullptr, {"v"}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Format(c.text, c.values), c.expected) << (c.text ? c.text : "(null)");
    }
    char buf[32];
    // A null value array counts as nine missing values, so just the hyphen between the inserts
    // remains and the length is 1.
    EXPECT_EQ(KovMSGS_FormatString(buf, sizeof buf, "%1$s-%2$s", nullptr), 1);
    EXPECT_STREQ(buf, "-");
}

TEST_F(MsgsTest, FormattingIsBounded) {
    const char* v[9] = {"0123456789"};
    char buf[8];
    // The filler is not zero, so a terminator the formatter failed to write would show up in the
    // string comparison.
    std::memset(buf, 'Z', sizeof buf);
    // Eight bytes hold seven characters and the terminator: "ab" and the first five digits of the
    // value. The return value is the length stored, not the length the full text would have had.
    EXPECT_EQ(KovMSGS_FormatString(buf, sizeof buf, "ab%1$scd", v), 7);
    EXPECT_STREQ(buf, "ab01234");

    char one[1] = {'Z'};
    // With one byte there is room just for the terminator. With size 0 the buffer may be null and
    // nothing is written.
    EXPECT_EQ(KovMSGS_FormatString(one, 1, "text", v), 0);
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(KovMSGS_FormatString(nullptr, 0, "text", v), 0);

    std::string big(5000, 'x');
    const char* bigv[9] = {big.c_str()};
    char out[100];
    // Of 100 bytes, 99 are text: the opening bracket and 98 of the 5000 x's. The closing bracket
    // is cut off.
    EXPECT_EQ(KovMSGS_FormatString(out, sizeof out, "[%1$s]", bigv), 99);
    EXPECT_EQ(std::string(out), "[" + big.substr(0, 98));
}

// What counts is how many inserts there are, not the highest number: "%1$s%2$s%9$s" gives 3 and
// not 9. "%%" and a stray '%' do not count, and a null text gives 0.
TEST_F(MsgsTest, CountsFormatInserts) {
    const struct {
        const char* text;
        int count;
    } cases[] = {{"Logoff", 0},
                 {"Login: %1$s", 1},
                 {"Filesystem Full Name(%1$s) Data(%2$s%%) Inodes(%3$s%%)", 3},
                 {"%% 100%", 0},
                 {"%1$s%2$s%9$s", 3},
                 {"", 0},
                 {nullptr, 0}};
    for (const auto& c : cases) EXPECT_EQ(KovMSGS_GetNumberOfFormatInserts(c.text), c.count);
}

TEST_F(MsgsTest, PrintsRowsWithValues) {
    const int open_file = KovMSGS_IndexOf(114);
    // The values are a variable argument list, ended by a null pointer when there are fewer than
    // nine.
    EXPECT_EQ(Printed([&](std::FILE* f) {
                  EXPECT_EQ(KovMSGS_PrintString(f, open_file, "/tmp/x", "2", nullptr), 0);
              }),
              "Unable to open file >/tmp/x<.  errno=2");
    // A missing second value prints as an empty insert.
    EXPECT_EQ(Printed([&](std::FILE* f) { KovMSGS_PrintString(f, open_file, "/tmp/x", nullptr); }),
              "Unable to open file >/tmp/x<.  errno=");
    // An index outside the table still prints something, the notice with the index in brackets,
    // and the call returns 1.
    EXPECT_EQ(Printed([&](std::FILE* f) { EXPECT_EQ(KovMSGS_PrintString(f, 2244, nullptr), 1); }),
              "***MESSAGE NOT FOUND*** (2244)");
    EXPECT_EQ(Printed([&](std::FILE* f) { KovMSGS_PrintString(f, -7, nullptr); }),
              "***MESSAGE NOT FOUND*** (-7)");
    // Nine values fill every insert; the list needs no terminator then.
    EXPECT_EQ(Printed([&](std::FILE* f) {
                  // The value "a='%s'" has to appear as it stands, so the finished text must not
                  // be used as a printf format.
                  KovMSGS_PrintString(f, KovMSGS_IndexOf(226), "g", "5001", "3", "10", "*",
                                      "a='%s'", "r", "o", "t");
              }),
              "ApplGroup Query: Name(g) Agid(5001) Time(3) Hits(10) Count(*) Sql(a='%s') SqlR(r) "
              "OrderBy(o) TextSearch(t)");
    EXPECT_EQ(KovMSGS_PrintString(nullptr, 13, "x", nullptr), 1);
}

// --- Catalogues ---------------------------------------------------------------

TEST_F(MsgsTest, CatalogueServesAnotherLanguage) {
    std::string dir = zeltest::MakeScratchDir("zelmsgs");
    // The text for 114 uses its second insert first, which tests that values follow their number
    // and not their place. The literal is split after \x96 because a hex escape takes in all hex
    // digits that follow, and the next letters, "ff", would be read as part of it.
    BuildCatalog(dir, "deu",
                 {{30, "Anmeldung: %1$s"},
                  {114,
                   "Fehler %2$s beim \xC3\x96"
                   "ffnen von >%1$s<"},
                  {237, "Zeile eins %1$s\nZeile zwei %2$s"}});
    // The directory gets its '/', the language is cut to three letters.
    ASSERT_EQ(KovMSGS_Init(dir.c_str(), "DEUTSCH"), 0);
    EXPECT_STREQ(KovMSGS_GetHandle()->language, "deu");
    EXPECT_EQ(std::string(KovMSGS_GetHandle()->path), dir + "/deu/zel.cat");
    EXPECT_EQ(KovMSGS_GetCodePage(), 819);

    // The first lookup loads the text from the catalogue. The next one has to return the same
    // pointer, so a caller may keep it while the module stays open.
    KovMsgsInfo first = Row(13);
    EXPECT_EQ(first.msg_num, 30);
    EXPECT_STREQ(first.text, "Anmeldung: %1$s");
    EXPECT_EQ(Row(13).text, first.text) << "the second lookup uses the kept text";
    EXPECT_EQ(TextOf(237), "Zeile eins %1$s\nZeile zwei %2$s");

    // Translated texts keep their insert positions.
    EXPECT_EQ(Printed([](std::FILE* f) {
                  KovMSGS_PrintString(f, KovMSGS_IndexOf(114), "/tmp/x", "2", nullptr);
              }),
              "Fehler 2 beim \xC3\x96"
              "ffnen von >/tmp/x<");
    // A text the catalogue lacks reads as the default with the number.
    EXPECT_EQ(TextOf(31), "Unable to find message number (0X0000001F)");
    // Text lookups without loading show what is loaded, else English.
    EXPECT_STREQ(KovMSGS_GetMessageText(13), "Anmeldung: %1$s");
    // Message 33 has not been looked up since the catalogue was opened, so its English text is
    // still what this call returns.
    EXPECT_STREQ(KovMSGS_GetMessageText(KovMSGS_IndexOf(33)), "Logoff Timeout");

    // Already open: a second start changes nothing.
    EXPECT_EQ(KovMSGS_Init(dir.c_str(), "FRA"), 0);
    EXPECT_STREQ(KovMSGS_GetHandle()->language, "deu");

    // After the end the catalogue texts are gone and English serves again.
    EXPECT_EQ(KovMSGS_Term(), 0);
    EXPECT_STREQ(Row(13).text, "Login: %1$s");
    EXPECT_STREQ(KovMSGS_GetMessageText(13), "Login: %1$s");
}

TEST_F(MsgsTest, MissingCatalogueKeepsEnglish) {
    std::string dir = zeltest::MakeScratchDir("zelmsgs");
    EXPECT_EQ(KovMSGS_Init(dir.c_str(), "FRA"), 1);
    // A failed start leaves no catalogue handle and the flag unset, and this is what keeps lookups
    // on the built-in texts.
    EXPECT_EQ(KovMSGS_GetHandle()->catd.load(), nullptr);
    EXPECT_FALSE(KovMSGS_GetHandle()->from_catalog.load());
    EXPECT_STREQ(Row(13).text, "Login: %1$s");
    EXPECT_EQ(TextOf(129), "Filesystem Full Name(%1$s) Data(%2$s%%) Inodes(%3$s%%)");

    // A catalogue file that is not a catalogue fails the same way.
    fs::create_directories(dir + "/ita");
    // The temporary stream is destroyed at the end of the statement, so the file is complete
    // before the module tries to open it.
    std::ofstream(dir + "/ita/zel.cat") << "not a catalogue\n";
    EXPECT_EQ(KovMSGS_Init(dir.c_str(), "ITA"), 1);
    EXPECT_STREQ(Row(13).text, "Login: %1$s");

    // A language may not lead out of the directory, and the path is bounded.
    EXPECT_EQ(KovMSGS_Init(dir.c_str(), "../x"), 1);
    EXPECT_EQ(KovMSGS_Init(dir.c_str(), ".."), 1);
    EXPECT_EQ(KovMSGS_Init(std::string(1100, 'd').c_str(), "deu"), 1);

    // The same process can still open a catalogue that exists.
    BuildCatalog(dir, "deu", {{30, "Anmeldung: %1$s"}});
    // Opening has to work after several failures in a row, so a failed start must leave nothing
    // behind that blocks a later one.
    EXPECT_EQ(KovMSGS_Init(dir.c_str(), "deu"), 0);
    EXPECT_STREQ(Row(13).text, "Anmeldung: %1$s");
}

// Lookups open the default catalogue when none is open; where there is none
// to open, one lookup tries and those right after it do not, while a close
// lets the next lookup try again.
TEST_F(MsgsTest, LookupsTryTheDefaultCatalogueOnceAWhile) {
    // The counter also holds tries made by earlier tests in the same process, so the test compares
    // differences and not absolute values.
    const int before = KovMSGSP_DefaultCatalogTries();
    KovMsgsInfo row{};
    // The first of the five lookups makes the try. It reads row 0, so even a row without a message
    // sets it off.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(KovMSGS_GetMessage(i, &row), 0);
    EXPECT_EQ(KovMSGSP_DefaultCatalogTries() - before, 1);
    KovMSGS_Term();
    ASSERT_EQ(KovMSGS_GetMessage(0, &row), 0);
    EXPECT_EQ(KovMSGSP_DefaultCatalogTries() - before, 2);
}

TEST_F(MsgsTest, EnglishCatalogueNeverReplacesBuiltInTexts) {
    std::string dir = zeltest::MakeScratchDir("zelmsgs");
    const int index1000 = KovMSGS_IndexOf(1000);
    BuildCatalog(dir, "enu", {{30, "Catalogue login"}, {1000, "Catalogue text 1000"}});
    ASSERT_EQ(KovMSGS_Init(dir.c_str(), nullptr), 0);
    EXPECT_STREQ(KovMSGS_GetHandle()->language, "enu");
    // The flag stays unset although a catalogue is open, and lookups go by it: message 30 is in
    // the catalogue but still reads as built in.
    EXPECT_FALSE(KovMSGS_GetHandle()->from_catalog.load());
    // Every message has a built-in text, so English never reads the catalogue.
    EXPECT_STREQ(Row(13).text, "Login: %1$s");
    // Compares pointers, not characters: both calls have to hand out the same built-in string.
    EXPECT_EQ(Row(index1000).text, KovMSGS_GetMessageText(index1000));
    EXPECT_STRNE(Row(index1000).text, "Catalogue text 1000");
    // Rows that hold no message are never looked up.
    EXPECT_EQ(Row(0).text, nullptr);
    EXPECT_EQ(Row(160).text, nullptr);
}

TEST_F(MsgsTest, DefaultTextDoesNotHideACatalogueOpenedLater) {
    // A handle that says the texts come from a catalogue but holds none:
    // a lookup reads the default text...
    KovMsgsHandle foreign;
    foreign.from_catalog.store(true);
    // Four bytes take in the terminator after the three letters.
    std::memcpy(foreign.language, "deu", 4);
    KovMSGS_SetHandle(&foreign);
    EXPECT_EQ(TextOf(30), "Unable to find message number (0X0000001E)");
    // ...which gives way to the catalogue once one is open.
    std::string dir = zeltest::MakeScratchDir("zelmsgs");
    BuildCatalog(dir, "deu", {{30, "Anmeldung: %1$s"}});
    // The handle set above holds no catalogue, so the module does not count as already open and
    // this start really opens one.
    ASSERT_EQ(KovMSGS_Init(dir.c_str(), "deu"), 0);
    // Message 30 was looked up before and got the default text. If that text were kept like a
    // loaded one, the translation would not appear here.
    EXPECT_EQ(TextOf(30), "Anmeldung: %1$s");
}

TEST_F(MsgsTest, ConcurrentLookupsLoadEachTextOnce) {
    std::string dir = zeltest::MakeScratchDir("zelmsgs");
    Entries entries;
    // Just the even rows get a translation, so the threads meet both texts that are found and
    // texts that are missing.
    for (int i = 0; i < kKovMsgsRows; i += 2) {
        KovMsgsInfo row = Row(i);
        if (row.msg_num != 0) entries.push_back({row.msg_num, "DE " + std::to_string(i) + " %1$s"});
    }
    // The Row calls above have already used the module, so it is closed to let the threads start
    // with nothing loaded.
    KovMSGS_Term();
    BuildCatalog(dir, "deu", entries);
    ASSERT_EQ(KovMSGS_Init(dir.c_str(), "deu"), 0);

    constexpr int kThreads = 8;
    // Sized in full before the threads start. Each thread writes to its own inner vector, so no
    // lock is needed; the shared error count is atomic.
    std::vector<std::vector<const char*>> seen(kThreads, std::vector<const char*>(kKovMsgsRows));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The rest is
        // captured by reference and stays alive until the joins.
        threads.emplace_back([&, t] {
            for (int n = 0; n < kKovMsgsRows; ++n) {
                // Each thread walks the rows from another starting point.
                int i = (n + t * 281) % kKovMsgsRows;
                KovMsgsInfo row{};
                if (KovMSGS_GetMessage(i, &row) != 0) ++wrong;
                seen[t][i] = row.text;
                char buf[64];
                const char* v[9] = {"x"};
                KovMSGS_FormatString(buf, sizeof buf, row.text, v);
                // Formatting reads the whole text, so a half-loaded one would be noticed: row 14
                // has to give "DE 14 x". Odd rows and rows without a message are not compared
                // here.
                if (row.msg_num != 0 && i % 2 == 0 &&
                    std::string(buf) != "DE " + std::to_string(i) + " x") {
                    ++wrong;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int i = 0; i < kKovMsgsRows; ++i) {
        // The pointers are compared, so two threads that each loaded a copy of the same row would
        // fail even if the copies read alike.
        for (int t = 1; t < kThreads; ++t) ASSERT_EQ(seen[t][i], seen[0][i]) << "row " << i;
    }
    // Odd rows are not in this catalogue: row 13 (message 30) reads the default.
    EXPECT_EQ(TextOf(30), "Unable to find message number (0X0000001E)");
}

TEST_F(MsgsTest, CatalogueFileNames) {
    char path[kKovMsgsPathMax + 1];
    ASSERT_EQ(KovMSGSP_GetCatalogFileName("/d/locale", "deu", path, sizeof path), 0);
    EXPECT_STREQ(path, "/d/locale/deu/zel.cat");
    // A directory that already ends in '/' must not get a second one.
    ASSERT_EQ(KovMSGSP_GetCatalogFileName("/d/locale/", "deu", path, sizeof path), 0);
    EXPECT_STREQ(path, "/d/locale/deu/zel.cat");
    EXPECT_EQ(KovMSGSP_GetCatalogFileName("/d", "a/b", path, sizeof path), 1);
    EXPECT_EQ(KovMSGSP_GetCatalogFileName("/d", "", path, sizeof path), 1);
    // "/d/deu/zel.cat" needs 14 characters and a terminator. Ten bytes are too few, and the call
    // fails instead of giving a shortened path.
    EXPECT_EQ(KovMSGSP_GetCatalogFileName("/d", "deu", path, 10), 1);

    // Without a directory: the locale directory beside the program's own.
    char locale[kKovMsgsPathMax + 1];
    ASSERT_EQ(KovMSGSP_GetLocaleDir(locale, sizeof locale), 0);
    fs::path exe = fs::read_symlink("/proc/self/exe");
    // Goes up two levels from the executable: a program at /a/bin/x looks in /a/locale/. The
    // result ends in '/', which the fixture further down relies on.
    EXPECT_EQ(std::string(locale), exe.parent_path().parent_path().string() + "/locale/");
    ASSERT_EQ(KovMSGSP_GetCatalogFileName(nullptr, "enu", path, sizeof path), 0);
    EXPECT_EQ(std::string(path), std::string(locale) + "enu/zel.cat");
}

TEST_F(MsgsTest, CodePagesOfLanguages) {
    // The two code pages come from separate calls and differ for some languages: hrv gives 912 and
    // 819, cze gives 912 twice. Capital letters are accepted, and an unknown language gives 819.
    const struct {
        const char* language;
        int code_page, rd_code_page;
    } cases[] = {{"ara", 1089, 1089}, {"CHS", 1383, 1383}, {"cht", 964, 964}, {"cze", 912, 912},
                 {"hrv", 912, 819},   {"HUN", 912, 819},   {"plk", 912, 819}, {"sky", 912, 819},
                 {"slo", 912, 819},   {"ell", 813, 819},   {"heb", 916, 819}, {"jpn", 954, 954},
                 {"kor", 970, 970},   {"rus", 915, 819},   {"deu", 819, 819}, {"enu", 819, 819},
                 {"xyz", 819, 819}};
    for (const auto& c : cases) {
        KovMsgsHandle handle;
        std::snprintf(handle.language, sizeof handle.language, "%s", c.language);
        // Setting a handle is enough to change the current language; no catalogue has to be open
        // for the code page.
        KovMSGS_SetHandle(&handle);
        EXPECT_EQ(KovMSGS_GetCodePage(), c.code_page) << c.language;
        EXPECT_EQ(KovMSGS_RDStrings_GetCodePage(c.language), c.rd_code_page) << c.language;
    }
}

TEST_F(MsgsTest, SharedHandleReadsThroughTheSameCatalogue) {
    std::string dir = zeltest::MakeScratchDir("zelmsgs");
    BuildCatalog(dir, "deu", {{30, "Anmeldung: %1$s"}});
    ASSERT_EQ(KovMSGS_Init(dir.c_str(), "deu"), 0);
    // What a loaded module does with the process's handle: a copy into its
    // own (here: copying it back and forth through a second handle).
    KovMsgsHandle copy;
    // Both handles now refer to one open catalogue. The members are taken over one by one, the
    // catalogue and the flag through load and store.
    copy.catd.store(KovMSGS_GetHandle()->catd.load());
    copy.from_catalog.store(true);
    std::memcpy(copy.path, KovMSGS_GetHandle()->path, sizeof copy.path);
    std::memcpy(copy.language, "deu", 4);
    KovMSGS_SetHandle(&copy);
    EXPECT_EQ(KovMSGS_GetHandle()->catd.load(), copy.catd.load());
    EXPECT_STREQ(Row(13).text, "Anmeldung: %1$s");
}

// --- Report-distribution strings ------------------------------------------------

// The distribution strings come from the locale directory beside the program;
// the test places a catalogue under a language of its own there.
class RDStringsTest : public MsgsTest {
  protected:
    // KovMSGS_RDStringsInit takes no directory, so a scratch directory cannot be used. The process
    // id in the language name keeps test runs that go on at the same time out of each other's
    // files.
    void SetUp() override {
        char locale[kKovMsgsPathMax + 1];
        ASSERT_EQ(KovMSGSP_GetLocaleDir(locale, sizeof locale), 0);
        locale_ = locale;
        lang_ = "rd" + std::to_string(getpid());
    }
    void TearDown() override {
        // Removes just this test's language directory and leaves the locale directory in place. It
        // does no harm where no catalogue was built, since removing a missing path is not an
        // error.
        fs::remove_all(locale_ + lang_);
        MsgsTest::TearDown();
    }
    std::string locale_, lang_;
};

TEST_F(RDStringsTest, ReadsStringsWithPlainInserts) {
    BuildCatalog(locale_, lang_,
                 {{114, "Datei >%1$s< errno=%2$s"},
                  {30, "%2$s vor %1$s und nochmals %1$s"},
                  {8017, "%1$s Beginn..."}});
    KovRDStringsHandle handle;
    std::string upper = "RD" + lang_.substr(2);
    // The call changes the language text in place, so it needs a writable buffer with its own
    // terminator and not a string literal.
    std::vector<char> language(upper.begin(), upper.end());
    language.push_back('\0');
    ASSERT_EQ(KovMSGS_RDStringsInit(&handle, language.data()), 0);
    EXPECT_STREQ(language.data(), lang_.c_str()) << "the caller's text is lower-cased";

    char text[128];
    ASSERT_EQ(KovMSGS_GetRDString(&handle, KovMSGS_IndexOf(114), text, sizeof text), 0);
    EXPECT_STREQ(text, "Datei >%s< errno=%s");
    KovMSGS_GetRDString(&handle, KovMSGS_IndexOf(30), text, sizeof text);
    // The first insert of each number loses its position, while a repeat of a number already seen
    // stays as it is.
    EXPECT_STREQ(text, "%s vor %s und nochmals %1$s");
    KovMSGS_GetRDString(&handle, KovMSGS_IndexOf(8017), text, sizeof text);
    EXPECT_STREQ(text, "%s Beginn...");
    // Missing strings read as the default text with the row index.
    KovMSGS_GetRDString(&handle, 14, text, sizeof text);
    EXPECT_STREQ(text, "Unable to find message number (0X0000000E)");
    // Bounded output, and an empty text for a row outside the table.
    char small[8];
    KovMSGS_GetRDString(&handle, KovMSGS_IndexOf(114), small, sizeof small);
    // Eight bytes hold seven characters and the terminator.
    EXPECT_STREQ(small, "Datei >");
    // The buffer still holds the previous text, so the empty string afterwards shows that the
    // failing call clears it.
    EXPECT_EQ(KovMSGS_GetRDString(&handle, 2244, text, sizeof text), 1);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(KovMSGS_RDStringsTerm(&handle), 0);
}

TEST_F(RDStringsTest, MissingCatalogueFails) {
    KovRDStringsHandle handle;
    char language[32];
    std::snprintf(language, sizeof language, "%s", lang_.c_str());
    EXPECT_EQ(KovMSGS_RDStringsInit(&handle, language), 1);
    char text[128];
    // After a failed start the handle can still be read from and closed: the read returns 0 and
    // gives the default text, with 13 shown as 0x0D.
    EXPECT_EQ(KovMSGS_GetRDString(&handle, 13, text, sizeof text), 0);
    EXPECT_STREQ(text, "Unable to find message number (0X0000000D)");
    EXPECT_EQ(KovMSGS_RDStringsTerm(&handle), 0);
    // An array and not a pointer to a literal, because the call may write to it. A language name
    // that climbs out of the locale directory has to be refused.
    char climbing[] = "../etc";
    EXPECT_EQ(KovMSGS_RDStringsInit(&handle, climbing), 1);
}

}  // namespace
}  // namespace zelmsgs_test
