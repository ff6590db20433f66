// The trace: headers and line layouts byte for byte, levels from the
// settings file, where the file may lie and how it is opened, append,
// archiving and rotation, process mode (lines of several processes, the
// shared level array, the lock file), and the texts that must never reach a
// line (passwords) or reach it raw (XML).

#include "platform/zeltrace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zeltrace_test {

namespace fs = std::filesystem;

namespace {

// The dashes show the column widths 8, 8, 8, 8, 15 and 6. TIME has 15 places for eight of clock
// time, a dot and six of microseconds. A thread id has 16 digits, so in real lines the columns
// after TID stand further right than their titles.
const std::string kTextHeader =
    "PID      PPID     TID      DATE     TIME            LEVEL  OUTPUT\n"
    "-------- -------- -------- -------- --------------- ------ "
    "----------------------------------------\n";
const std::string kCsvHeader = "PID,PPID,TID,DATE,TIME,LEVEL,FUNCTION,OUTPUT\n";

// Binary mode keeps the bytes as they lie on disk. A file that cannot be opened reads as an empty
// string, so a case that expects an empty file has to check separately that it exists.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces existing content. The temporary stream closes at the end of the statement, so the text
// is in the file when the function returns.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Newlines are dropped, and a last line without one still counts, so exact endings must be checked
// on the whole text instead.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Writes one line with an identifier, as the level operations do without.
void TraceWithId(const char* identifier, const char* format, ...) {
    va_list args;
    va_start(args, format);
    KovTRACE_PTrace("INFO", kKovTraceInfo, "f", identifier, format, args);
    va_end(args);
}

// Sixteen upper-case digits with leading zeros, the form thread ids take in TEXT and CSV lines.
std::string Hex16(unsigned long long value) {
    char text[32];
    std::snprintf(text, sizeof text, "%016llX", value);
    return text;
}

// True when `text` has the shape of `pattern`, in which 'd' stands for a
// digit and every other character for itself.
bool Shape(const std::string& text, std::string_view pattern) {
    // Equal sizes are required first, which also keeps the index within the pattern. Since 'd'
    // means a digit, a pattern cannot ask for the letter d.
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (pattern[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                              : text[i] != pattern[i])
            return false;
    }
    return true;
}

// The fields of one TEXT line. `ok` says that the line was cut into fields
// that, set out again with the fixed widths, give back the very same bytes.
struct TextLine {
    bool ok = false;
    std::string pid, ppid, tid, date, time, usec, level, function, message;
};

// Cuts the line at white space, which loses the padding, then prints the fields again with their
// widths and compares. A field that is too narrow, misaligned or run into the next one thus leaves
// `ok` false. The function name must contain no space.
TextLine ParseText(const std::string& line) {
    TextLine t;
    std::istringstream in(line);
    std::string stamp;
    in >> t.pid >> t.ppid >> t.tid >> t.date >> stamp >> t.level >> t.function;
    // Fewer than seven words put the stream in a failed state; `ok` stays false.
    if (!in) return t;
    std::size_t dot = stamp.find('.');
    if (dot == std::string::npos) return t;
    t.time = stamp.substr(0, dot);
    // The microseconds are left-aligned in six places, so the level follows
    // after the padding: the stream skipped it.
    t.usec = stamp.substr(dot + 1);
    // What is left starts with the space after the function name. A line without a message still
    // ends in that space, so it gives an empty message and not a failure.
    std::getline(in, t.message);
    if (t.message.empty() || t.message[0] != ' ') return t;
    t.message.erase(0, 1);
    // A line of 8192 bytes or more would be cut here and come out as not ok, so payloads given to
    // this parser must stay well below that; the longest used is 3000.
    char rebuilt[8192];
    std::snprintf(rebuilt, sizeof rebuilt, "%-8s %-8s %-8s %s %-8s.%-6s %-6s %s %s", t.pid.c_str(),
                  t.ppid.c_str(), t.tid.c_str(), t.date.c_str(), t.time.c_str(), t.usec.c_str(),
                  t.level.c_str(), t.function.c_str(), t.message.c_str());
    t.ok = line == rebuilt && Shape(t.date, "dd/dd/dd") && Shape(t.time, "dd:dd:dd") &&
           t.tid.size() == 16 && t.tid.find_first_not_of("0123456789ABCDEF") == std::string::npos;
    return t;
}

// Empty fields are kept, so n separators give n + 1 fields: "a,,b" gives three. Quotes have no
// meaning here, and a message holding the separator would be split.
std::vector<std::string> Split(const std::string& line, char sep) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t at; (at = line.find(sep, start)) != std::string::npos; start = at + 1)
        fields.push_back(line.substr(start, at - start));
    fields.push_back(line.substr(start));
    return fields;
}

// Every case gets its own temporary directory as ZEL_TMP and a trace that
// is ended again, so cases can run in parallel and one after another.
class TraceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // ZEL_TEST_TMP must be set by whoever runs the tests; without it each case on this fixture
        // fails here.
        const char* base = std::getenv("ZEL_TEST_TMP");
        ASSERT_NE(base, nullptr);
        fs::create_directories(base);
        std::string pattern = std::string(base) + "/trace.XXXXXX";
        // mkdtemp writes the chosen name over the X's in place, so `pattern` holds the real
        // directory afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        setenv("ZEL_TMP", dir_.c_str(), 1);
        // The environment outlives a case, so a settings file named by an earlier one must not be
        // picked up by a case that sets none.
        unsetenv("ZEL_TRACE_SETTINGS");
        setenv("TZ", "UTC0", 1);
        tzset();
    }

    void TearDown() override {
        // Comes before the directory is removed, as a case that stopped at a failed assertion may
        // still have its trace running. Cases that ended their trace come here too, so a second
        // KovTRACE_Term has to be harmless.
        KovTRACE_Term();
        fs::remove_all(dir_);
    }

    // Writes the settings file (a null value leaves its key out) and names
    // it in ZEL_TRACE_SETTINGS.
    void Settings(const char* levels, const char* file, const char* format,
                  const char* append = nullptr) {
        // A null argument leaves its key out, while an empty string writes the key with no value;
        // the two are different cases for the trace. Nothing takes effect until the next Start.
        std::string text = "[TRACE]\n";
        if (levels) text += std::string("COMPONENT_LEVEL=") + levels + "\n";
        if (file) text += std::string("TRACE_FILE=") + file + "\n";
        if (format) text += std::string("TRACE_FORMAT=") + format + "\n";
        if (append) text += std::string("APPEND=") + append + "\n";
        std::string path = dir_ + "/settings.ini";
        WriteFile(path, text);
        setenv("ZEL_TRACE_SETTINGS", path.c_str(), 1);
    }

    // The server's start: no path, no level text, XML, no limit, no append.
    int Start(int max_mib = 0, int proc_lock = 0) {
        // The XML given here is just the default: TRACE_FORMAT in the settings file replaces it.
        // The two parameters are the size limit in MiB and the lock descriptor, with 0 meaning
        // none for either.
        return KovTRACE_Init(nullptr, nullptr, kKovTraceXml, "ZELSOCKD", max_mib, 0, proc_lock);
    }

    // Has to match the name "srv.trc" that the cases pass to Settings.
    std::string Trace() const { return dir_ + "/srv.trc"; }

    // Names of the files in the directory that begin with `prefix`.
    std::vector<std::string> Files(const std::string& prefix) const {
        // The prefix decides what is counted: "srv.trc." finds just the files set aside, while
        // "srv.trc" finds the current file as well. The names are sorted because a directory is
        // listed in no fixed order.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            std::string name = entry.path().filename();
            if (name.rfind(prefix, 0) == 0) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dir_;
};

// ---------------------------------------------------------------------------
// Layouts.

struct LineCase {
    int format;
    const char* level;
    // Null leaves the identifier out. Otherwise TEXT puts it in brackets before the message, CSV
    // adds a ninth field, and XML adds an ID element.
    const char* identifier;
    // With a null message TEXT and CSV keep the separator before it, while XML leaves out the
    // whole MESSAGE element.
    const char* message;
    const char* expected;
};

TEST(TraceFormat, LinesMatchTheirLayoutsByteForByte) {
    setenv("TZ", "UTC0", 1);
    tzset();
    // tm_year counts from 1900 and tm_mon from 0, so 2 is March and the date prints as 03/05/24.
    // timegm below reads these fields as UTC, and TZ is UTC too, so the hour comes back as 6.
    struct tm when = {};
    when.tm_year = 2024 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 5;
    when.tm_hour = 6;
    when.tm_min = 7;
    when.tm_sec = 8;

    // The one thread id, 1, prints as 16 hexadecimal digits in TEXT and CSV but as a plain decimal
    // in XML. The microseconds get no leading zeros: 5 prints as ".5", and TEXT pads it on the
    // right to six places.
    const LineCase cases[] = {
        {kKovTraceText, "INFO", nullptr, "hello",
         "123      45       0000000000000001 03/05/24 06:07:08.5      INFO   KovX_Fn hello\n"},
        {kKovTraceText, "RETURN", "ID7", "RC=0",
         "123      45       0000000000000001 03/05/24 06:07:08.5      RETURN KovX_Fn [ID7] RC=0\n"},
        {kKovTraceText, "ENTER", nullptr, nullptr,
         "123      45       0000000000000001 03/05/24 06:07:08.5      ENTER  KovX_Fn \n"},
        {kKovTraceCsv, "INFO", nullptr, "hello",
         "123,45,0000000000000001,03/05/24,06:07:08.5,INFO,KovX_Fn,hello\n"},
        {kKovTraceCsv, "ERROR", "ID7", "bad",
         "123,45,0000000000000001,03/05/24,06:07:08.5,ERROR,KovX_Fn,ID7,bad\n"},
        {kKovTraceCsv, "ENTER", nullptr, nullptr,
         "123,45,0000000000000001,03/05/24,06:07:08.5,ENTER,KovX_Fn,\n"},
        {kKovTraceXml, "INFO", nullptr, "hello",
         "<TRACEMSG PROGRAM=\"ZELSOCKD\">\n\t<PID>123</PID>\n\t<PPID>45</PPID>\n"
         "\t<TID>1</TID>\n\t<DATE>03/05/24</DATE>\n\t<TIME>06:07:08.5</TIME>\n"
         "\t<LEVEL>INFO</LEVEL>\n\t<FUNCTION>KovX_Fn</FUNCTION>\n"
         "\t<MESSAGE>hello</MESSAGE>\n</TRACEMSG>\n"},
        {kKovTraceXml, "ENTER", "ID7", nullptr,
         "<TRACEMSG PROGRAM=\"ZELSOCKD\">\n\t<PID>123</PID>\n\t<PPID>45</PPID>\n"
         "\t<TID>1</TID>\n\t<DATE>03/05/24</DATE>\n\t<TIME>06:07:08.5</TIME>\n"
         "\t<ID>ID7</ID>\n\t<LEVEL>ENTER</LEVEL>\n\t<FUNCTION>KovX_Fn</FUNCTION>\n"
         "</TRACEMSG>\n"},
    };
    for (const LineCase& c : cases) {
        KovTraceLine line;
        line.pid = 123;
        line.ppid = 45;
        line.tid = 1;
        line.when.tv_sec = timegm(&when);
        line.when.tv_usec = 5;
        line.level = c.level;
        line.function = "KovX_Fn";
        line.identifier = c.identifier;
        line.message = c.message;
        line.program = "ZELSOCKD";
        EXPECT_EQ(KovTRACEP_FormatLine(c.format, line), c.expected) << c.format << " " << c.level;
    }
}

TEST(TraceFormat, XmlLinesEscapeEveryText) {
    KovTraceLine line;
    line.level = "INFO";
    line.program = "A\"B";
    line.function = "f<x>";
    line.identifier = "i&d";
    // The ampersand stands next to a '<' so that a second pass over the text would show as
    // "&amp;amp;" or "&amp;lt;". The backslash stays single here, whereas KovTRACE_EscapeString
    // doubles it.
    line.message = "<a href='x'>&</a> \\";
    std::string xml = KovTRACEP_FormatLine(kKovTraceXml, line);
    EXPECT_NE(xml.find("<TRACEMSG PROGRAM=\"A&quot;B\">\n"), std::string::npos) << xml;
    EXPECT_NE(xml.find("\t<ID>i&amp;d</ID>\n"), std::string::npos) << xml;
    EXPECT_NE(xml.find("\t<FUNCTION>f&lt;x&gt;</FUNCTION>\n"), std::string::npos) << xml;
    EXPECT_NE(xml.find("\t<MESSAGE>&lt;a href=&apos;x&apos;&gt;&amp;&lt;/a&gt; \\</MESSAGE>\n"),
              std::string::npos)
        << xml;
}

// A new file starts with its layout's header (none for XML), and a trace
// file is a plain file of mode 0640.
TEST_F(TraceTest, NewFilesStartWithTheirHeader) {
    const struct {
        const char* format;
        const std::string& header;
    } cases[] = {{"TEXT", kTextHeader}, {"csv", kCsvHeader}, {"XML", std::string()}};
    // The header-only case further down repeats 166 and 45 as plain numbers, so a changed header
    // must fail here first.
    ASSERT_EQ(kTextHeader.size(), 166u);
    ASSERT_EQ(kCsvHeader.size(), 45u);
    for (const auto& c : cases) {
        Settings("0", "srv.trc", c.format);
        ASSERT_EQ(Start(), 0) << c.format;
        // With every level 0 the start and end lines are not written either, which is why the
        // whole file can be compared with the header.
        EXPECT_EQ(KovTRACE_TraceArray[kKovTraceOnByte], 0);
        KovTRACE_Term();
        EXPECT_EQ(ReadAll(Trace()), c.header) << c.format;
        struct stat st;
        // lstat does not follow links, so a link at this path would not pass for a plain file. It
        // also proves that the file exists, which the empty text expected for XML does not.
        ASSERT_EQ(lstat(Trace().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0640u) << c.format;
        // Otherwise the next start would find an old file and have to deal with it before making a
        // new one.
        fs::remove(Trace());
    }
}

// Lines written by the module: the start and end lines, and a caller's line
// in the calling pattern, each in the exact layout with this process's ids.
TEST_F(TraceTest, WrittenTextLinesCarryTheirIds) {
    // The third digit belongs to component 2 and F sets its mask to 15; the check on
    // kKovTraceCompRequest below relies on that position.
    Settings("00F", "srv.trc", "TEXT");
    ASSERT_EQ(Start(), 0);
    ASSERT_TRUE(KovTRACE_On(kKovTraceCompRequest, kKovTraceInfo));
    // The name is stored first and the next line written by this thread carries it, so it must be
    // set before the call that writes.
    KovTRACE_Function = "KovCS_Sample";
    KovTRACE_PInfo("value %d of %s", 7, "eight");
    KovTRACE_Term();

    std::vector<std::string> lines = Lines(ReadAll(Trace()));
    // Two header lines, the start line, the caller's line and the end line.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0] + "\n" + lines[1] + "\n", kTextHeader);
    const std::string expected[][3] = {{"INFO", "KovTRACE_Init", "Trace function initiated"},
                                       {"INFO", "KovCS_Sample", "value 7 of eight"},
                                       {"INFO", "KovTRACE_Term", "Trace function terminated"}};
    for (int i = 0; i < 3; ++i) {
        TextLine t = ParseText(lines[2 + i]);
        ASSERT_TRUE(t.ok) << lines[2 + i];
        EXPECT_EQ(std::stol(t.pid), getpid());
        EXPECT_EQ(std::stol(t.ppid), getppid());
        EXPECT_EQ(t.tid, Hex16(static_cast<unsigned long long>(pthread_self())));
        EXPECT_EQ(t.level, expected[i][0]);
        EXPECT_EQ(t.function, expected[i][1]);
        EXPECT_EQ(t.message, expected[i][2]);
    }
}

TEST_F(TraceTest, WrittenCsvAndXmlLinesCarryTheirIds) {
    // The same thread id in its two printed forms: hexadecimal for CSV, decimal for XML.
    const std::string tid_hex = Hex16(static_cast<unsigned long long>(pthread_self()));
    const std::string tid_dec = std::to_string(static_cast<long long>(pthread_self()));

    Settings("00F", "srv.trc", "CSV");
    ASSERT_EQ(Start(), 0);
    KovTRACE_Function = "KovCS_Sample";
    KovTRACE_PWarning("w=%d", 3);
    KovTRACE_Term();
    std::vector<std::string> lines = Lines(ReadAll(Trace()));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0] + "\n", kCsvHeader);
    std::vector<std::string> f = Split(lines[2], ',');
    // Eight fields, as there is no identifier and the message holds no comma.
    ASSERT_EQ(f.size(), 8u) << lines[2];
    EXPECT_EQ(f[0], std::to_string(getpid()));
    EXPECT_EQ(f[1], std::to_string(getppid()));
    EXPECT_EQ(f[2], tid_hex);
    EXPECT_TRUE(Shape(f[3], "dd/dd/dd")) << f[3];
    // The first nine characters are the clock time and its dot. The number of microsecond digits
    // varies, so the check just asks for at least one.
    EXPECT_TRUE(Shape(f[4].substr(0, 9), "dd:dd:dd.") && f[4].size() > 9) << f[4];
    EXPECT_EQ(f[5], "WARN");
    EXPECT_EQ(f[6], "KovCS_Sample");
    EXPECT_EQ(f[7], "w=3");
    fs::remove(Trace());

    Settings("00F", "srv.trc", "XML");
    ASSERT_EQ(Start(), 0);
    KovTRACE_Function = "KovCS_Sample";
    KovTRACE_PEnter(nullptr);
    KovTRACE_Term();
    std::string xml = ReadAll(Trace());
    // The last element is the end line; the one before it is ours.
    std::size_t end = xml.rfind("<TRACEMSG");
    // Searching backwards from just before the last element finds the start of the one before it.
    std::size_t ours = xml.rfind("<TRACEMSG", end - 1);
    ASSERT_NE(ours, std::string::npos) << xml;
    std::string element = xml.substr(ours, end - ours);
    // Everything except the clock is known in advance, so the element is compared as an exact head
    // and an exact tail, and the date and time between them by shape.
    const std::string head = "<TRACEMSG PROGRAM=\"ZELSOCKD\">\n\t<PID>" + std::to_string(getpid()) +
                             "</PID>\n\t<PPID>" + std::to_string(getppid()) + "</PPID>\n\t<TID>" +
                             tid_dec + "</TID>\n\t<DATE>";
    const std::string tail =
        "</TIME>\n\t<LEVEL>ENTER</LEVEL>\n\t<FUNCTION>KovCS_Sample</FUNCTION>\n</TRACEMSG>\n";
    ASSERT_EQ(element.rfind(head, 0), 0u) << element;
    // Guards the subtraction below: with a shorter element the unsigned length of `middle` would
    // wrap round.
    ASSERT_GT(element.size(), head.size() + tail.size());
    EXPECT_EQ(element.substr(element.size() - tail.size()), tail) << element;
    std::string middle = element.substr(head.size(), element.size() - head.size() - tail.size());
    const std::string_view stamp = "dd/dd/dd</DATE>\n\t<TIME>dd:dd:dd.";
    EXPECT_TRUE(Shape(middle.substr(0, stamp.size()), stamp)) << middle;
    EXPECT_GT(middle.size(), stamp.size()) << "microseconds follow the seconds";
    EXPECT_EQ(xml.rfind("<TRACEMSG", 0), 0u) << "no header before the first element";
}

// ---------------------------------------------------------------------------
// Settings.

TEST_F(TraceTest, ComponentLevelDigits) {
    // Digit i sets the mask of component i. In "1G2" the G is no hexadecimal digit and counts as
    // 0, yet the 2 after it still reaches component 2.
    const struct {
        std::string digits;
        std::vector<int> masks;  // of components 0, 1, ...; the rest are 0
        int on;
    } cases[] = {
        {"00F", {0, 0, 15}, 1},
        {"000", {}, 0},
        {"00f", {}, 0},  // lower case counts as 0
        {"1G2", {1, 0, 2}, 1},
        {"0123456789ABCDEF", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 1},
        {std::string(50, '0') + "7777", {}, 0},  // only 50 digits are used
        {std::string(49, '0') + "A", std::vector<int>(49, 0), 1},
        {"", {}, 0},
    };
    for (const auto& c : cases) {
        Settings(c.digits.c_str(), "srv.trc", "TEXT");
        ASSERT_EQ(Start(), 0) << c.digits;
        for (int i = 0; i < kKovTraceComponents; ++i) {
            int expected = i < static_cast<int>(c.masks.size()) ? c.masks[i] : 0;
            // Just the row of 49 zeros and an A has 50 digits. Its mask list stops at component
            // 48, so the A, 10, is expected here for component 49.
            if (c.digits.size() == 50 && i == 49) expected = 10;
            EXPECT_EQ(KovTRACE_TraceArray[i], expected) << c.digits << " component " << i;
        }
        // The on byte sums up the array: 1 as soon as one component has a level, else 0. The
        // digits beyond the fiftieth do not count towards it.
        EXPECT_EQ(KovTRACE_TraceArray[kKovTraceOnByte], c.on) << c.digits;
        KovTRACE_Term();
        EXPECT_EQ(KovTRACE_TraceArray, nullptr);
    }
}

// The trace file lies in the private temporary directory, under a plain name.
TEST_F(TraceTest, TraceFileStaysInTheTemporaryDirectory) {
    // The directory is made so that "sub/x.trc" could be opened if it were tried; the refusal then
    // comes from the name and not from a missing directory.
    fs::create_directories(dir_ + "/sub");
    const char* refused[] = {"", ".", "..", "../escape.trc", "sub/x.trc", "/etc/zel.trc"};
    for (const char* name : refused) {
        Settings("F", name, "TEXT");
        EXPECT_EQ(Start(), 6) << name;
        // A failed start still leaves an array, with tracing off. Callers can go on testing levels
        // and even write, and the line is dropped.
        ASSERT_NE(KovTRACE_TraceArray, nullptr);
        EXPECT_EQ(KovTRACE_TraceArray[kKovTraceOnByte], 0) << name;
        KovTRACE_Function = "x";
        KovTRACE_PInfo("dropped");
        KovTRACE_Term();
    }
    EXPECT_FALSE(fs::exists(fs::path(dir_).parent_path() / "escape.trc"));
    EXPECT_FALSE(fs::exists(dir_ + "/sub/x.trc"));
    EXPECT_FALSE(fs::exists("/etc/zel.trc"));

    Settings("F", nullptr, "TEXT");  // TRACE_FILE is required
    EXPECT_EQ(Start(), 6);
    KovTRACE_Term();

    // Only the first entry of a ZEL_TMP list is the directory.
    std::string other = dir_ + "/other";
    fs::create_directories(other);
    // The settings file still lies in dir_, found by its full path; just the place of the trace
    // file moves.
    setenv("ZEL_TMP", (other + ":" + dir_).c_str(), 1);
    Settings("F", "srv.trc", "TEXT");
    EXPECT_EQ(Start(), 0);
    KovTRACE_Term();
    EXPECT_TRUE(fs::exists(other + "/srv.trc"));
    EXPECT_FALSE(fs::exists(Trace()));

    // Without ZEL_TMP the temporary directory comes from TEMP, never "/".
    unsetenv("ZEL_TMP");
    setenv("TEMP", dir_.c_str(), 1);
    EXPECT_EQ(Start(), 0);
    KovTRACE_Term();
    // Unset again so that later cases in this process do not inherit it.
    unsetenv("TEMP");
    EXPECT_TRUE(fs::exists(Trace()));
}

// Without ZEL_TRACE_SETTINGS the caller's path, levels and defaults hold; a
// second start is refused and leaves the first untouched.
TEST_F(TraceTest, CallerPathAndLevelsWithoutSettings) {
    std::string path = dir_ + "/own.trc";
    // A path passed by the caller may name a directory, unlike TRACE_FILE in the settings file. In
    // "0F" the second digit gives component 1 the mask 15.
    ASSERT_EQ(KovTRACE_Init(path.c_str(), "0F", kKovTraceCsv, "prog", 0, 0, 0), 0);
    EXPECT_EQ(KovTRACE_TraceArray[1], 15);
    EXPECT_TRUE(KovTRACE_On(1, kKovTraceError));
    EXPECT_EQ(KovTRACE_Init(nullptr, "FFFF", kKovTraceText, "other", 0, 0, 0), 6);
    // Component 0 would be 15 had the refused start's "FFFF" been taken over.
    EXPECT_EQ(KovTRACE_TraceArray[0], 0);
    KovTRACE_Term();
    std::vector<std::string> lines = Lines(ReadAll(path));
    // The header, one start line and one end line: the refused start wrote nothing.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0] + "\n", kCsvHeader);
    EXPECT_NE(lines[1].find(",INFO,KovTRACE_Init,Trace function initiated"), std::string::npos);
    EXPECT_NE(lines[2].find(",INFO,KovTRACE_Term,Trace function terminated"), std::string::npos);
}

// A link, a second name or another user's file at the trace path is never
// written through.
TEST_F(TraceTest, RefusesPlantedFiles) {
    std::string victim = dir_ + "/victim";
    WriteFile(victim, "precious\n");

    fs::create_symlink(victim, Trace());
    // Append is on so that an open which followed the link would add to the victim in place, where
    // the comparison below would show it.
    Settings("F", "srv.trc", "TEXT", "1");
    EXPECT_EQ(Start(), 6);
    KovTRACE_Term();
    EXPECT_EQ(ReadAll(victim), "precious\n");
    fs::remove(Trace());

    // A hard link looks like a plain file, so checking the file type is not enough to refuse it.
    fs::create_hard_link(victim, Trace());
    EXPECT_EQ(Start(), 6);
    KovTRACE_Term();
    EXPECT_EQ(ReadAll(victim), "precious\n");
    fs::remove(Trace());

    // Giving a file to another user takes root, so other users skip this part. Root could write
    // the file anyway, so the refusal has to come from a look at the owner.
    if (geteuid() == 0) {
        WriteFile(Trace(), "theirs\n");
        ASSERT_EQ(chown(Trace().c_str(), 12345, 12345), 0);
        EXPECT_EQ(Start(), 6);
        KovTRACE_Term();
        EXPECT_EQ(ReadAll(Trace()), "theirs\n");
    }
}

// ---------------------------------------------------------------------------
// Append, archive, rotation.

TEST_F(TraceTest, AppendContinuesTheFileWithoutHeader) {
    WriteFile(Trace(), "old line\n");
    Settings("0", "srv.trc", "TEXT", "1");
    ASSERT_EQ(Start(), 0);
    KovTRACE_Function = "f";
    // The line is written although its level is 0: KovTRACE_PInfo does not ask the level array.
    // Callers are expected to test KovTRACE_On first, as the case for TEXT lines does.
    KovTRACE_PInfo("new");
    KovTRACE_Term();
    std::string text = ReadAll(Trace());
    EXPECT_EQ(text.rfind("old line\n", 0), 0u);
    // A header in the middle of an appended file would show as its first title.
    EXPECT_EQ(text.find("PID"), std::string::npos);
    EXPECT_NE(text.find(" f new\n"), std::string::npos);
    EXPECT_EQ(Files("srv.trc.").size(), 0u);
}

TEST_F(TraceTest, StartWithoutAppendArchivesTheOldFile) {
    WriteFile(Trace(), "old line\n");
    Settings("0", "srv.trc", "CSV", "0");
    ASSERT_EQ(Start(), 0);
    KovTRACE_Term();
    EXPECT_EQ(ReadAll(Trace()), kCsvHeader);
    std::vector<std::string> archives = Files("srv.trc.");
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_TRUE(Shape(archives[0], "srv.trc.dddddddd.dddddd")) << archives[0];
    EXPECT_EQ(ReadAll(dir_ + "/" + archives[0]), "old line\n");
}

TEST_F(TraceTest, HeaderOnlyFileIsRemovedNotArchived) {
    const struct {
        std::string content;
        bool archived;
    } cases[] = {
        {"", false},
        {kCsvHeader, false},
        {kTextHeader, false},
        {std::string(45, 'z'), true},  // a header's size alone is not a header
        {std::string(166, 'z'), true},
    };
    for (const auto& c : cases) {
        WriteFile(Trace(), c.content);
        // The new trace is XML, yet files holding just the CSV or TEXT header are recognised too,
        // so the check does not depend on the format now in force.
        Settings("0", "srv.trc", "XML", "0");
        ASSERT_EQ(Start(), 0);
        KovTRACE_Term();
        std::vector<std::string> archives = Files("srv.trc.");
        EXPECT_EQ(archives.size(), c.archived ? 1u : 0u) << c.content.size();
        // Each row counts its own archive, so the one from the row before must be gone.
        for (const std::string& name : archives) fs::remove(dir_ + "/" + name);
    }
}

// With a size limit the full file is set aside and a new one begun; files
// rotated within one second keep distinct names, so no line is lost.
TEST_F(TraceTest, RotationsInOneSecondKeepEveryLine) {
    Settings("00F", "srv.trc", "TEXT", "0");
    ASSERT_EQ(Start(1), 0);
    // The payload is 61440 bytes and the limit 1048576. Seventeen payloads make 1044480, and the
    // eighteenth line crosses the limit; 70 lines therefore fill three files of 18 and leave 16
    // for the last.
    const std::string payload(60 * 1024, 'p');
    const int kLines = 70;  // about four files of 1 MiB
    KovTRACE_Function = "KovCS_Big";
    for (int i = 0; i < kLines; ++i) KovTRACE_PInfo("#%d %s", i, payload.c_str());
    KovTRACE_Term();

    std::vector<std::string> files = Files("srv.trc");
    ASSERT_GE(files.size(), 4u);
    std::vector<bool> seen(kLines, false);
    for (const std::string& name : files) {
        std::string text = ReadAll(dir_ + "/" + name);
        EXPECT_EQ(text.rfind(kTextHeader, 0), 0u) << name;
        if (name != "srv.trc") {
            // A file set aside is larger than the limit, because the line that crosses it still
            // goes into that file whole.
            EXPECT_GT(text.size(), 1u << 20) << name;
        }
        for (const std::string& line : Lines(text)) {
            std::size_t hash = line.find(" #");
            // The header and the trace's own start and end lines have no number mark and are
            // passed over.
            if (hash == std::string::npos) continue;
            int n = std::atoi(line.c_str() + hash + 2);
            ASSERT_TRUE(n >= 0 && n < kLines);
            EXPECT_FALSE(seen[n]) << n;
            seen[n] = true;
            // The payload has no spaces, so what follows the last space must be all of it; a line
            // that was cut would be shorter.
            EXPECT_EQ(line.size() - line.rfind(' ') - 1, payload.size());
        }
    }
    for (int i = 0; i < kLines; ++i) EXPECT_TRUE(seen[i]) << "line " << i << " lost";
}

// ---------------------------------------------------------------------------
// Process mode.

TEST_F(TraceTest, ProcessesNeverInterleaveLines) {
    int lock = KovTRACEP_CreateLockFile((dir_ + "/lock").c_str());
    ASSERT_GT(lock, 0);
    Settings("00F", "srv.trc", "TEXT");
    // The trace takes over the lock descriptor, and KovTRACE_Term closes it; the case must not
    // close it again.
    ASSERT_EQ(Start(0, lock), 0);

    const int kProcesses = 4, kLines = 40;
    const std::size_t kPayload = 3000;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each child writes a letter of its own, so bytes from another process inside a line
            // would show.
            std::string payload(kPayload, static_cast<char>('a' + p));
            KovTRACE_Function = "KovSERV_Child";
            for (int i = 0; i < kLines; ++i) KovTRACE_PInfo("%d %s", i, payload.c_str());
            // Leaves without KovTRACE_Term and without the test program's own exit work; the trace
            // belongs to the parent, which ends it after all children are done.
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    KovTRACE_Term();

    std::vector<std::string> lines = Lines(ReadAll(Trace()));
    std::map<long, int> per_process;
    int written = 0;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        if (lines[i].find("KovTRACE_") != std::string::npos) continue;
        TextLine t = ParseText(lines[i]);
        ASSERT_TRUE(t.ok) << "line " << i;
        EXPECT_EQ(t.function, "KovSERV_Child");
        EXPECT_EQ(std::stol(t.ppid), getpid());
        std::vector<std::string> words = Split(t.message, ' ');
        // The message is the line number, one space and the payload, so a third word would mean
        // that something got mixed in.
        ASSERT_EQ(words.size(), 2u) << "line " << i;
        const std::string& payload = words[1];
        ASSERT_EQ(payload.size(), kPayload) << "line " << i;
        EXPECT_EQ(payload.find_first_not_of(payload[0]), std::string::npos) << "line " << i;
        ++per_process[std::stol(t.pid)];
        ++written;
    }
    // Four processes with 40 lines each make 160; the counts per process then show that none lost
    // lines while another had too many.
    EXPECT_EQ(written, kProcesses * kLines);
    EXPECT_EQ(per_process.size(), static_cast<std::size_t>(kProcesses));
    for (const auto& [pid, count] : per_process) EXPECT_EQ(count, kLines) << pid;
}

// A level change in one process reaches the others; the segment goes at the
// end.
TEST_F(TraceTest, SharedLevelsReachEveryProcess) {
    int lock = KovTRACEP_CreateLockFile((dir_ + "/lock").c_str());
    ASSERT_GT(lock, 0);
    Settings("3", "srv.trc", "TEXT");
    ASSERT_EQ(Start(0, lock), 0);
    // ftok needs the file to exist, so the key can be made just after the start. It has to be the
    // key the trace itself uses, or the check at the end would prove nothing.
    key_t key = ftok(Trace().c_str(), 'R');
    ASSERT_NE(key, -1);
    ASSERT_EQ(KovTRACE_TraceArray[0], 3);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char levels[kKovTraceComponents] = {};
        // Component 0 starts at 3 and the child asks for 1; the parent must still see 3
        // afterwards.
        levels[0] = 1;
        levels[5] = 0x1F;  // DEBUG reachable only through an update
        KovTRACE_Update(levels);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(KovTRACE_TraceArray[kKovTraceOnByte], 1);
    EXPECT_EQ(KovTRACE_TraceArray[5], 0x1F);
    EXPECT_EQ(KovTRACE_TraceArray[0], 3) << "component 0 keeps its mask";
    EXPECT_TRUE(KovTRACE_On(5, kKovTraceDebug));

    KovTRACE_Term();
    // Without IPC_CREAT shmget merely looks the key up, so ENOENT means that no segment is left
    // under it.
    EXPECT_EQ(shmget(key, 0, 0), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(fcntl(lock, F_GETFD), -1) << "the lock descriptor is closed at the end";
}

TEST_F(TraceTest, UpdateSwitchesTracingWhileStarted) {
    char levels[kKovTraceComponents] = {};
    KovTRACE_Update(levels);  // before a start: nothing happens
    EXPECT_EQ(KovTRACE_TraceArray, nullptr);

    Settings("3", "srv.trc", "TEXT");
    ASSERT_EQ(Start(), 0);
    // An update with all zeros turns the on byte off but leaves 3 in component 0. KovTRACE_On
    // still says no, so it goes by the on byte as well as by the mask.
    KovTRACE_Update(levels);
    EXPECT_EQ(KovTRACE_TraceArray[kKovTraceOnByte], 0);
    EXPECT_FALSE(KovTRACE_On(0, kKovTraceError));
    EXPECT_EQ(KovTRACE_TraceArray[0], 3);

    // The 7 for component 0 is passed over, while components 1 and 49 take their new masks and
    // tracing is on again.
    levels[0] = 7;
    levels[1] = 31;
    levels[49] = 2;
    KovTRACE_Update(levels);
    EXPECT_EQ(KovTRACE_TraceArray[kKovTraceOnByte], 1);
    EXPECT_EQ(KovTRACE_TraceArray[0], 3);
    EXPECT_EQ(KovTRACE_TraceArray[1], 31);
    EXPECT_EQ(KovTRACE_TraceArray[49], 2);
    KovTRACE_Term();
    KovTRACE_Update(levels);  // after the end: nothing happens
    EXPECT_EQ(KovTRACE_TraceArray, nullptr);
}

TEST_F(TraceTest, LockFileIsMadeSafely) {
    std::string path = dir_ + "/ZELTRACE1";
    int fd = KovTRACEP_CreateLockFile(path.c_str());
    ASSERT_GT(fd, 0);
    // The name is already gone while the descriptor stays usable. symlink_status does not follow a
    // link, so a dangling one would count as still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    // Start and length are 0, which covers the whole file. F_SETLK does not wait, and a write lock
    // needs a descriptor open for writing, so this also checks how the file was opened.
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    EXPECT_EQ(fcntl(fd, F_SETLK, &fl), 0);
    close(fd);

    // A planted link is neither followed nor replaced.
    std::string victim = dir_ + "/victim";
    WriteFile(victim, "precious\n");
    fs::create_symlink(victim, path);
    EXPECT_EQ(KovTRACEP_CreateLockFile(path.c_str()), -1);
    EXPECT_EQ(ReadAll(victim), "precious\n");
    EXPECT_TRUE(fs::is_symlink(path));
    fs::remove(path);

    // Descriptor 0 means "no lock", so it is never the result.
    int saved = dup(0);
    close(0);
    fd = KovTRACEP_CreateLockFile(path.c_str());
    EXPECT_GT(fd, 0);
    EXPECT_EQ(fcntl(0, F_GETFD), -1) << "descriptor 0 is given back";
    dup2(saved, 0);
    close(saved);
    close(fd);

    fd = KovTRACE_CreateProcessLock();
    EXPECT_GT(fd, 0);
    // The name is built from the process id, and after the call nothing may be left under it.
    EXPECT_FALSE(fs::exists(fs::symlink_status("/tmp/ZELTRACE" + std::to_string(getpid()))));
    close(fd);
}

// ---------------------------------------------------------------------------
// Texts that must not reach a line as they are.

TEST(TraceMask, MaskPasswordHidesTheWord) {
    // The keyword matches in either case and inside a longer word, and the text keeps its own
    // spelling. The blanks, '=' or ':' after it become one space, and a quoted password goes as a
    // whole. The mask has a fixed eight x's, so it does not show the password's length.
    const struct {
        const char* text;
        const char* keyword;
        const char* expected;  // null: no result
    } cases[] = {
        {"PASSWORD abc user=x", "PASSWORD", "PASSWORD \"xxxxxxxx\" user=x"},
        {"PASSWORD   abc   user=x", "PASSWORD", "PASSWORD \"xxxxxxxx\" user=x"},
        {"logon password=abc user=x", "PASSWORD", "logon password \"xxxxxxxx\" user=x"},
        {"pwd: 'a b c' tail", "PWD", "pwd \"xxxxxxxx\" tail"},
        {"-p \"two words\" -u me", "-p", "-p \"xxxxxxxx\" -u me"},
        {"PASSWORD a PASSWORD b end", "PASSWORD",
         "PASSWORD \"xxxxxxxx\" PASSWORD \"xxxxxxxx\" end"},
        {"at the end PASSWORD", "PASSWORD", "at the end PASSWORD \"xxxxxxxx\" "},
        {"no secret here", "PASSWORD", nullptr},
        {nullptr, "PASSWORD", nullptr},
        {"PASSWORD abc", nullptr, nullptr},
        {"PASSWORD abc", "", nullptr},
    };
    for (const auto& c : cases) {
        // The result is a new block that the caller frees; null means there was nothing to mask,
        // and freeing that does nothing.
        char* masked = KovTRACE_MaskPassword(c.text, c.keyword);
        if (c.expected == nullptr) {
            EXPECT_EQ(masked, nullptr) << (c.text ? c.text : "(null)");
        } else {
            ASSERT_NE(masked, nullptr) << c.text;
            EXPECT_STREQ(masked, c.expected);
        }
        std::free(masked);
    }

    // A long text is masked whole, never cut before its password.
    std::string longer = std::string(5000, 'a') + " PASSWORD secret " + std::string(5000, 'b');
    char* masked = KovTRACE_MaskPassword(longer.c_str(), "PASSWORD");
    ASSERT_NE(masked, nullptr);
    EXPECT_EQ(std::string(masked),
              std::string(5000, 'a') + " PASSWORD \"xxxxxxxx\" " + std::string(5000, 'b'));
    std::free(masked);
}

TEST_F(TraceTest, NoPasswordReachesATraceLine) {
    const char* formats[] = {"TEXT", "CSV", "XML"};
    for (const char* format : formats) {
        Settings("00F", "srv.trc", format);
        ASSERT_EQ(Start(), 0);
        KovTRACE_Function = "KovSERV_Logon";
        // The password comes in as an argument, so masking the format text alone would miss it;
        // the finished line has to be masked.
        KovTRACE_PInfo("logon user=%s PASSWORD %s", "bob", "s3cr3t");
        KovTRACE_PInfo("bind ZEL_LDAP_BIND_DN_PWD=%s done", "hunter2");
        KovTRACE_PInfo("new passwd: \"two words\"");
        // The identifier is a text apart from the message and must be masked as well.
        TraceWithId("Password=idsecret", "x");
        KovTRACE_Term();
        std::string text = ReadAll(Trace());
        for (const char* secret : {"s3cr3t", "hunter2", "two words", "idsecret"})
            EXPECT_EQ(text.find(secret), std::string::npos) << format << ": " << secret;
        // Proves that the line was written with its harmless part, so the secrets are not missing
        // merely because the line was dropped. The x's are looked for without quotes, which XML
        // writes as &quot;.
        EXPECT_NE(text.find("user=bob"), std::string::npos) << format;
        EXPECT_NE(text.find("xxxxxxxx"), std::string::npos) << format;
        fs::remove(Trace());
    }
}

TEST_F(TraceTest, EscapeStringOnlyForXml) {
    Settings("0", "srv.trc", "TEXT");
    ASSERT_EQ(Start(), 0);
    // The result depends on the format of the running trace; for TEXT it is null, and the caller
    // has to use its own text.
    EXPECT_EQ(KovTRACE_EscapeString("a<b"), nullptr);
    KovTRACE_Term();

    Settings("0", "srv.trc", "XML");
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(KovTRACE_EscapeString(nullptr), nullptr);
    char* escaped = KovTRACE_EscapeString("\"&'<>\\ok");
    ASSERT_NE(escaped, nullptr);
    // The backslash comes out doubled, which the escaping of whole XML lines does not do.
    EXPECT_STREQ(escaped, "&quot;&amp;&apos;&lt;&gt;\\\\ok");
    std::free(escaped);
}

// Threads tracing at once keep whole lines and their own function names.
TEST_F(TraceTest, ThreadsKeepTheirLinesAndNames) {
    Settings("00F", "srv.trc", "CSV");
    ASSERT_EQ(Start(), 0);
    const char* names[] = {"KovA_One", "KovB_Two", "KovC_Three", "KovD_Four"};
    const int kLines = 50;
    std::vector<std::thread> threads;
    for (const char* name : names) {
        threads.emplace_back([name] {
            for (int i = 0; i < kLines; ++i) {
                // The name is set again in each turn, and the yield gives other threads a chance
                // to set theirs before the line is written. If the name were shared, fields 6 and
                // 7 would differ.
                KovTRACE_Function = name;
                std::this_thread::yield();
                KovTRACE_PInfo("%s", name);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    KovTRACE_Term();

    std::map<std::string, int> counts;
    for (const std::string& line : Lines(ReadAll(Trace()))) {
        if (line.find("KovTRACE_") != std::string::npos ||
            line == "PID,PPID,TID,DATE,TIME,LEVEL,FUNCTION,OUTPUT")
            continue;
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
        // No name holds a comma, so a line with more or fewer than eight fields was mixed with
        // another or cut.
        ASSERT_EQ(fields.size(), 8u) << line;
        EXPECT_EQ(fields[6], fields[7]) << "a thread printed another's name";
        ++counts[fields[7]];
    }
    for (const char* name : names) EXPECT_EQ(counts[name], kLines) << name;
}

}  // namespace
}  // namespace zeltrace_test
