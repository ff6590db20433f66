// The stand-ins of the installation's outside commands (modules/commands),
// run as the server runs them, by argument vector: the shared option parser
// (an option's argument taken whole, "-S" "-Z" searching for "-Z"), each
// command's work, its refusals and exit statuses, the modes of the files
// it creates, zelprt moving the print file and its side files into the
// spool, zellog owning the document file it is given, and the loader
// naming the index-file line whose number is not a whole one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "modules/commands/options.h"
#include "tests/platform/testutil.h"

// Tests the option parser in process and the programs as child processes. ParseCase rows go
// straight to commands::ParseOptions; the other tests write input into the fixture's scratch
// directory, often built by Field, Page or Pdf, launch a program through Start, and judge it by
// exit status, captured output and the files it leaves or removes. Start takes environ as the base
// of the child's environment. The programs must already be built under the bin directory of
// ZEL_BUILD_TREE, since Start runs them from there.
extern char** environ;

namespace commands_test {

namespace {

namespace fs = std::filesystem;

// ---- Option parser --------------------------------------------------------

struct ParseCase {
    // Becomes the test's name suffix, so it must be unique and made of letters, digits or
    // underscores, as GoogleTest requires.
    const char* name;
    std::vector<std::string> words;  // after the program name
    // The option letters that take an argument: "SZ" stands for -S and -Z. An empty string makes
    // each word an operand, "--" and "" included.
    const char* with_argument;
    // When true, a word such as -x that names no known option joins the operands instead of
    // failing the parse.
    bool keep_unknown;
    bool ok;
    // Expected values and operands are compared only when ok is true; the refusal rows leave them
    // empty.
    std::map<char, std::string> values;
    std::vector<std::string> operands;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParseCase. Without it a failing case would be shown as a dump of raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class OptionParser : public ::testing::TestWithParam<ParseCase> {};

// Builds an argument vector as main would receive it, with the program name first and a null
// pointer last. The count passed to the parser leaves out the null.
TEST_P(OptionParser, ReadsTheWords) {
    const ParseCase& c = GetParam();
    std::vector<std::string> words{"cmd"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    std::vector<char*> argv;
    // The pointers refer to the strings held in words, so words must not grow or change after this
    // loop.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    commands::Options options;
    EXPECT_EQ(commands::ParseOptions(static_cast<int>(words.size()), argv.data(), c.with_argument,
                                     "", &options, c.keep_unknown),
              c.ok)
        << options.error;
    // A refusal has to explain itself in options.error. What the parser had gathered up to that
    // point is not checked.
    if (!c.ok) {
        EXPECT_FALSE(options.error.empty());
        return;
    }
    EXPECT_EQ(options.values, c.values);
    EXPECT_EQ(options.operands, c.operands);
}

// In the first row -S takes the next word whole, so S is "-Z"; the second -Z is then an option
// again and takes "m", which leaves "doc" as the operand. In MissingArgument -S is the last word
// and has nothing to take, which is an error and not an empty value; EmptyArgument shows that an
// explicit "" is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionParser,
    ::testing::Values(
        ParseCase{"ArgumentTakenWhole",
                  {"-S", "-Z", "-Z", "m", "doc"},
                  "SZ",
                  false,
                  true,
                  {{'S', "-Z"}, {'Z', "m"}},
                  {"doc"}},
        ParseCase{
            "EmptyArgument", {"-S", "", "-Z", "m"}, "SZ", false, true, {{'S', ""}, {'Z', "m"}}, {}},
        ParseCase{
            "OperandsAnywhere", {"a", "-f", "x", "b"}, "f", false, true, {{'f', "x"}}, {"a", "b"}},
        ParseCase{"DoubleDashEndsOptions",
                  {"-f", "x", "--", "-f"},
                  "f",
                  false,
                  true,
                  {{'f', "x"}},
                  {"-f"}},
        ParseCase{"LongerWordsAreOperands", {"-abc", "-"}, "f", false, true, {}, {"-abc", "-"}},
        ParseCase{"MissingArgument", {"-Z", "m", "-S"}, "SZ", false, false, {}, {}},
        ParseCase{"UnknownOption", {"-x", "doc"}, "SZ", false, false, {}, {}},
        ParseCase{"RepeatedOption", {"-S", "a", "-S", "b"}, "SZ", false, false, {}, {}},
        ParseCase{"UnknownKeptWhenAsked", {"-x", "doc"}, "SZ", true, true, {}, {"-x", "doc"}},
        ParseCase{"PositionalCommandTakesEveryWord",
                  {"q", "--", "-x", ""},
                  "",
                  false,
                  true,
                  {},
                  {"q", "--", "-x", ""}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// ---- Running the commands -------------------------------------------------

struct Outcome {
    int status = -1;  // exit status, or -1 when the command did not exit
    std::string out;
    std::string err;
};

// ZEL_BUILD_TREE must be a string literal for the concatenation to compile. A full path is needed
// because posix_spawn, unlike posix_spawnp, does not search PATH.
std::string Program(const std::string& name) {
    return std::string(ZEL_BUILD_TREE "/bin/") + name;
}

// Replaces any earlier content. The temporary stream is closed at the end of the statement, so the
// bytes are in the file before a command started afterwards reads it.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Returns the permission bits without the file type. A missing file gives 0, so a comparison with
// 0600 fails for it too.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class Commands : public ::testing::Test {
  protected:
    // GoogleTest makes a new fixture for each test, so the files of one test are not seen by the
    // next.
    void SetUp() override { dir_ = zeltest::MakeScratchDir("commands"); }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // Runs the program with the arguments and the environment of this
    // process plus `env` (NAME=value) less the commands' own variables.
    Outcome Start(const std::string& program, std::vector<std::string> args,
                  std::vector<std::string> env = {}) {
        // Each name ends in "=", so only that exact variable is dropped and not a longer one with
        // the same beginning. Dropping them keeps the developer's shell out of the results: the
        // runs without a spool or a log file depend on these being unset.
        static const char* const kOwn[] = {
            "ZEL_STANDIN_MODE=", "ZEL_STANDIN_RECORD=", "ZEL_PRT_SPOOL=", "ZELLOG_OUT="};
        std::vector<std::string> words{Program(program)};
        words.insert(words.end(), args.begin(), args.end());
        for (char** e = environ; *e != nullptr; ++e) {
            bool own = false;
            for (const char* name : kOwn) own = own || std::strncmp(*e, name, strlen(name)) == 0;
            // env was passed by value, so adding the inherited entries does not change the
            // caller's list.
            if (!own) env.push_back(*e);
        }
        // Both vectors point into words and env, which are complete by now. Adding to either one
        // later could move the strings and leave these pointers dangling.
        std::vector<char*> argv, envp;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        // Output goes to files and not pipes, so the parent can simply wait: a child with much to
        // write cannot block on a full pipe that nobody reads.
        const std::string out = Path(".stdout"), err = Path(".stderr");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = 0;
        Outcome run;
        // posix_spawn returns the error number itself and not -1 with errno. The check below is an
        // EXPECT because GoogleTest's ASSERT macros cannot be used in a function that returns a
        // value.
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0) << argv[0];
        int status = 0;
        // The order matters: after a failed spawn pid is of no use, and waitpid with 0 would wait
        // for any child in the process group. A child killed by a signal keeps status -1, so a
        // crash cannot pass for an expected 0, 1 or 2.
        if (rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
            run.status = WEXITSTATUS(status);
        }
        run.out = zeltest::ReadFile(out);
        run.err = zeltest::ReadFile(err);
        // Removed once read, so the scratch directory again holds just the files of the test and
        // its command.
        unlink(out.c_str());
        unlink(err.c_str());
        return run;
    }

    // A marker file, as the server leaves one for the command to remove.
    std::string Marker(const std::string& name = "marker") {
        // Creates the file again on each call, which the loops rely on after a command has removed
        // the previous one.
        WriteFile(Path(name), "");
        return Path(name);
    }

    std::string dir_;
};

// ---- AFP documents ---------------------------------------------------------

// Letters, digits and blanks in EBCDIC (code page 37).
std::string Ebcdic(const std::string& text) {
    std::string out;
    for (char c : text) {
        // EBCDIC blank, which also stands in for any character outside the ranges below,
        // punctuation included.
        unsigned char e = 0x40;
        // EBCDIC letters are not contiguous, so each case needs three runs with their own start.
        // For example 'k' is one past 'j' and becomes 0x91 + 1 = 0x92, while 's' starts again at
        // 0xA2.
        if (c >= 'a' && c <= 'i') e = 0x81 + (c - 'a');
        if (c >= 'j' && c <= 'r') e = 0x91 + (c - 'j');
        if (c >= 's' && c <= 'z') e = 0xA2 + (c - 's');
        if (c >= 'A' && c <= 'I') e = 0xC1 + (c - 'A');
        if (c >= 'J' && c <= 'R') e = 0xD1 + (c - 'J');
        if (c >= 'S' && c <= 'Z') e = 0xE2 + (c - 'S');
        if (c >= '0' && c <= '9') e = 0xF0 + (c - '0');
        out += static_cast<char>(e);
    }
    return out;
}

// Builds one AFP structured field: the 0x5A byte, a two-byte length, a three-byte type, three zero
// bytes and the data. The length counts everything but the 0x5A, so the data "D" gives 9 in a
// field of 10 bytes. Data beyond 65527 bytes would overflow the length.
std::string Field(uint32_t type, const std::string& data) {
    const size_t length = 8 + data.size();
    std::string f{'\x5A',
                  static_cast<char>(length >> 8),
                  static_cast<char>(length & 0xFF),
                  static_cast<char>(type >> 16),
                  static_cast<char>(type >> 8),
                  static_cast<char>(type),
                  '\0',
                  '\0',
                  '\0'};
    return f + data;
}

// A presentation text field: for each line a baseline move and the text.
std::string Text(const std::vector<std::string>& lines) {
    std::string data;
    for (const std::string& line : lines) {
        const std::string text = Ebcdic(line);
        // The 4 counts itself, the 0xD3 function byte and the two-byte amount 0x0064. The odd
        // function code chains to the next control, so the text below needs no 0x2B 0xD3 prefix of
        // its own. The braces keep the zero byte, which would end a plain string literal.
        data += std::string{'\x2B', '\xD3', '\x04', '\xD3', '\x00', '\x64'};
        // The length byte counts itself and the 0xDA, hence the + 2: "Hello world" has 11
        // characters and gives 13. One byte limits a line to 253 characters.
        data += std::string{static_cast<char>(text.size() + 2), '\xDA'} + text;
    }
    return Field(0xD3EE9B, data);
}

// The middle byte tells begin (A8) from end (A9) and the last byte tells the kind: A8 for a
// document, AF for a page.
constexpr uint32_t kBeginDocument = 0xD3A8A8, kEndDocument = 0xD3A9A8;
constexpr uint32_t kBeginPage = 0xD3A8AF, kEndPage = 0xD3A9AF;

// Only the lines are converted to EBCDIC; the name goes in as given, and the expected outputs do
// not contain it.
std::string Page(const std::string& name, const std::vector<std::string>& lines) {
    return Field(kBeginPage, name) + Text(lines) + Field(kEndPage, "");
}

// ---- zelview ---------------------------------------------------------------

TEST_F(Commands, ViewerSearchTakesTheTextWhole) {
    WriteFile(Path("doc"), "before -Z after");
    const std::string marker = Marker();
    EXPECT_EQ(Start("zelview", {"-S", "-Z", "-Z", marker, Path("doc")}).status, 0);
    EXPECT_FALSE(fs::exists(marker)) << "found: the marker goes";

    const std::string kept = Marker("kept");
    // A search without a hit also exits with 0, so the marker is the only sign that tells found
    // from not found.
    EXPECT_EQ(Start("zelview", {"-S", "-Q", "-Z", kept, Path("doc")}).status, 0);
    EXPECT_TRUE(fs::exists(kept)) << "not found: the marker stays";
}

TEST_F(Commands, ViewerSearchFindsTheTextOfAnAfpDocument) {
    WriteFile(Path("doc.afp"), Field(kBeginDocument, "D") + Page("P1", {"Account 42 due"}) +
                                   Field(kEndDocument, ""));
    const std::string marker = Marker();
    // The document holds "Account 42 due" in EBCDIC, so this match needs both the conversion to
    // text and a comparison that ignores case.
    EXPECT_EQ(Start("zelview", {"-S", "ACCOUNT 42", "-Z", marker, Path("doc.afp")}).status, 0);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(Commands, ViewerConvertsAfpTextToLines) {
    WriteFile(Path("doc.afp"), Field(kBeginDocument, "D") +
                                   Page("P1", {"Hello world", "Second line"}) +
                                   Page("P2", {"Page two"}) + Field(kEndDocument, ""));
    // The conversion parameters come first and mean nothing to the stand-in.
    const Outcome run = Start("zelview", {"-x", "--", "y", Path("doc.afp")});
    EXPECT_EQ(run.status, 0) << run.err;
    // Each line ends in a newline, and the form feed stands before a page that follows another,
    // not after the last one.
    EXPECT_EQ(run.out, "Hello world\nSecond line\n\fPage two\n");
}

TEST_F(Commands, ViewerResourcesBeforeTheDocumentAddNoText) {
    const std::string resources = Field(0xD3A8C6, "R") + Field(0xD3A9C6, "");
    WriteFile(Path("tmp"), resources + Field(kBeginDocument, "D") + Page("P1", {"Only text"}) +
                               Field(kEndDocument, ""));
    const Outcome run = Start("zelview", {Path("tmp")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Only text\n");
}

TEST_F(Commands, ViewerCopiesAFileWithoutStructuredFields) {
    // The zero byte is added as a character because inside the literal it would end the string.
    // With it, the form feed and the missing final newline, the test shows a byte-for-byte copy.
    const std::string bytes = std::string("line one\n\fZ line two\n") + '\0' + "end";
    WriteFile(Path("doc.txt"), bytes);
    const Outcome run = Start("zelview", {Path("doc.txt")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, bytes);
}

TEST_F(Commands, ViewerFailsOnACutAfpDocument) {
    const std::string whole = Field(kBeginDocument, "D") + Page("P1", {"Some text"});
    // The last field is the end of the page, 9 bytes without data, so the cut leaves 6 of them.
    // The page's text is still complete, so the empty output shows that nothing is written before
    // the whole input has been accepted.
    WriteFile(Path("cut.afp"), whole.substr(0, whole.size() - 3));
    const Outcome run = Start("zelview", {Path("cut.afp")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "") << "a cut document never passes for a converted one";
    EXPECT_NE(run.err, "");

    // An unreadable document is a failed run with status 1, unlike a wrong argument vector, which
    // gives 2.
    EXPECT_EQ(Start("zelview", {Path("missing")}).status, 1);
}

TEST_F(Commands, ViewerExtractsAfpPagesInListOrder) {
    const std::string head = Field(kBeginDocument, "D");
    const std::string p1 = Page("P1", {"one"}), p2 = Page("P2", {"two"}),
                      p3 = Page("P3", {"three"});
    WriteFile(Path("doc.afp"), head + p1 + p2 + p3 + Field(kEndDocument, ""));
    // Earlier content shows that the extract is appended to the output file.
    WriteFile(Path("out"), "was");
    const std::string marker = Marker();
    EXPECT_EQ(
        Start("zelview", {"-p", "3-3,1-2,5-9", "-z", Path("out"), "-Z", marker, Path("doc.afp")})
            .status,
        0);
    EXPECT_FALSE(fs::exists(marker));
    // Page 3 comes first as the list asks. The bytes before the first page travel with page 1, so
    // head precedes p1. The range 5-9 lies beyond the three pages and adds nothing, without an
    // error.
    EXPECT_EQ(zeltest::ReadFile(Path("out")), "was" + p3 + head + p1 + p2);
}

TEST_F(Commands, ViewerExtractsLinePagesAtFormFeeds) {
    WriteFile(Path("doc"), "one\n\ftwo\n\fthree\n");
    const std::string marker = Marker();
    EXPECT_EQ(
        Start("zelview", {"-p", "2-3,1-1", "-z", Path("out"), "-Z", marker, Path("doc")}).status,
        0);
    EXPECT_FALSE(fs::exists(marker));
    // A form feed belongs to the page it opens, so page 2 is "\ftwo\n". Page 1 has none and keeps
    // none when it is moved to the end.
    EXPECT_EQ(zeltest::ReadFile(Path("out")), "\ftwo\n\fthree\none\n");
}

TEST_F(Commands, ViewerRefusesABadPageListAndKeepsTheMarker) {
    WriteFile(Path("doc"), "one\n");
    // In turn: an empty list, no dash, no first page, no last page, letters, a page 0, and a
    // trailing comma with no range after it.
    for (const char* list : {"", "1", "-2", "1-", "a-b", "0-1", "1-2,"}) {
        const std::string marker = Marker();
        EXPECT_EQ(
            Start("zelview", {"-p", list, "-z", Path("out"), "-Z", marker, Path("doc")}).status, 1)
            << list;
        EXPECT_TRUE(fs::exists(marker)) << list;
    }
    // Checked after the loop, so it shows that none of the refused lists had created the output
    // file.
    EXPECT_FALSE(fs::exists(Path("out")));
}

// ---- zelpdump --------------------------------------------------------------

std::string Pdf(const std::string& content, bool compressed) {
    std::string stream = content;
    if (compressed) {
        // compressBound gives the worst-case size for the buffer, and compress then sets size to
        // the bytes really used. The resize drops the unused tail, which would otherwise be
        // counted in /Length.
        uLongf size = compressBound(content.size());
        stream.assign(size, '\0');
        compress(reinterpret_cast<Bytef*>(stream.data()), &size,
                 reinterpret_cast<const Bytef*>(content.data()), content.size());
        stream.resize(size);
    }
    // Just enough of a PDF for a scan of its streams: there is no cross-reference table. /Length
    // counts the bytes as stored, so the compressed size when the stream is deflated.
    return "%PDF-1.4\n1 0 obj\n<< /Length " + std::to_string(stream.size()) +
           (compressed ? " /Filter /FlateDecode" : "") + " >>\nstream\n" + stream +
           "\nendstream\nendobj\ntrailer\n%%EOF\n";
}

TEST_F(Commands, PdfDumpSearchesRawBytesAndInflatedStreams) {
    struct Case {
        const char* name;
        // The "cut stream" case keeps 60 bytes, which end inside the word "stream" before any
        // compressed data. The command still exits with 0 and reports the text as not found.
        std::string pdf;
        const char* text;
        bool found;
    } cases[] = {
        {"raw", Pdf("BT (Total due) Tj ET", false), "TOTAL DUE", true},
        {"inflated", Pdf("BT (Total due) Tj ET", true), "total due", true},
        {"absent", Pdf("BT (Total due) Tj ET", true), "balance", false},
        {"option-like text", Pdf("BT (a -f b) Tj ET", true), "-f", true},
        {"cut stream", Pdf("BT (Total due) Tj ET", true).substr(0, 60), "total", false},
    };
    for (const Case& c : cases) {
        WriteFile(Path("doc.pdf"), c.pdf);
        const std::string marker = Marker();
        EXPECT_EQ(Start("zelpdump", {"-S", c.text, "-f", Path("doc.pdf"), "-Z", marker}).status, 0)
            << c.name;
        EXPECT_EQ(!fs::exists(marker), c.found) << c.name;
        unlink(marker.c_str());
    }
    // A file that cannot be read gives status 1 and leaves the marker, so a failure cannot be
    // taken for a hit.
    const std::string marker = Marker();
    EXPECT_EQ(Start("zelpdump", {"-S", "x", "-f", Path("missing"), "-Z", marker}).status, 1);
    EXPECT_TRUE(fs::exists(marker));
}

// ---- zelpprnt --------------------------------------------------------------

TEST_F(Commands, PdfToPostScriptWritesAHeaderAndTheInput) {
    WriteFile(Path("doc.pdf"), Pdf("BT (x) Tj ET", true));
    const Outcome run = Start("zelpprnt", {"-f", Path("doc.pdf"), "-o", Path("doc.pdf.ps")});
    EXPECT_EQ(run.status, 0) << run.err;
    // The output is one header line followed by the input unchanged. Pdf returns the same bytes
    // for the same arguments, so the expected text can be built again here.
    EXPECT_EQ(zeltest::ReadFile(Path("doc.pdf.ps")),
              "%!PS-Adobe-3.0\n" + Pdf("BT (x) Tj ET", true));
    EXPECT_EQ(ModeOf(Path("doc.pdf.ps")), 0600u);
}

TEST_F(Commands, PdfToPostScriptRefusesWhatIsNotPdf) {
    // The signature is in the text but not at its start, so the test shows that merely containing
    // it does not make a file a PDF.
    WriteFile(Path("doc.txt"), "plain text, not %PDF-");
    const Outcome run = Start("zelpprnt", {"-f", Path("doc.txt"), "-o", Path("doc.ps")});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("not a PDF"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(Path("doc.ps")));

    // Here a missing input gives 2, where zelview and zelpdump give 1 for one.
    EXPECT_EQ(Start("zelpprnt", {"-f", Path("missing"), "-o", Path("m.ps")}).status, 2);
    EXPECT_FALSE(fs::exists(Path("m.ps")));
}

// ---- zelprt ----------------------------------------------------------------

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0, end;
    while ((end = text.find('\n', at)) != std::string::npos) {
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

TEST_F(Commands, PrintCommandMovesTheFileAndItsSideFilesIntoTheSpool) {
    fs::create_directory(Path("spool"));
    WriteFile(Path("job"), "print data");
    WriteFile(Path("job.opts"), "options");
    WriteFile(Path("job.notes"), "notes");
    const std::string spool = "ZEL_PRT_SPOOL=" + Path("spool");
    const Outcome run =
        Start("zelprt", {"LPQ", "2", "ALICE", "Group", "Appl", "-o dup", Path("job")}, {spool});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(zeltest::ReadFile(Path("spool/job")), "print data");
    EXPECT_EQ(zeltest::ReadFile(Path("spool/job.opts")), "options");
    EXPECT_EQ(zeltest::ReadFile(Path("spool/job.notes")), "notes");
    // A side file the job did not have is not created in the spool.
    EXPECT_FALSE(fs::exists(Path("spool/job.pages")));
    EXPECT_FALSE(fs::exists(Path("job")) || fs::exists(Path("job.opts")) ||
                 fs::exists(Path("job.notes")));
    EXPECT_EQ(ModeOf(Path("spool/zelprt.log")), 0600u);

    // The control-file run; a name the spool already holds is not replaced.
    WriteFile(Path("job"), "control");
    // Empty arguments still count, so the command gets its full seven and the log line below shows
    // them as adjacent tabs.
    EXPECT_EQ(Start("zelprt", {"LPQ", "", "ALICE", "", "", "", Path("job")}, {spool}).status, 0);
    EXPECT_EQ(zeltest::ReadFile(Path("spool/job")), "print data");
    EXPECT_EQ(zeltest::ReadFile(Path("spool/job.1")), "control");

    // The log gives the path as it was passed, so both runs show the same one although the second
    // file was stored as job.1.
    EXPECT_EQ(Lines(zeltest::ReadFile(Path("spool/zelprt.log"))),
              (std::vector<std::string>{
                  "LPQ\t2\tALICE\tGroup\tAppl\t-o dup\t" + Path("job"),
                  "LPQ\t\tALICE\t\t\t\t" + Path("job"),
              }));
}

TEST_F(Commands, PrintCommandKeepsEachRunOnOneLine) {
    fs::create_directory(Path("spool"));
    WriteFile(Path("job"), "x");
    EXPECT_EQ(Start("zelprt", {"Q", "1", "U", "G", "A", "a\tb\nc\\d", Path("job")},
                    {"ZEL_PRT_SPOOL=" + Path("spool")})
                  .status,
              0);
    // Tabs separate the fields and a newline ends the record, so both are written as two-character
    // escapes. The backslash is doubled as well, which keeps a real tab distinct from a backslash
    // followed by "t".
    EXPECT_EQ(zeltest::ReadFile(Path("spool/zelprt.log")),
              "Q\t1\tU\tG\tA\ta\\tb\\nc\\\\d\t" + Path("job") + "\n");
}

TEST_F(Commands, PrintCommandWithoutASpoolFails) {
    WriteFile(Path("job"), "x");
    const Outcome run = Start("zelprt", {"Q", "1", "U", "G", "A", "", Path("job")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("ZEL_PRT_SPOOL"), std::string::npos);
    // The print file stays where it was when there is no spool to move it to.
    EXPECT_TRUE(fs::exists(Path("job")));

    fs::create_directory(Path("spool"));
    const Outcome gone = Start("zelprt", {"Q", "1", "U", "G", "A", "", Path("gone")},
                               {"ZEL_PRT_SPOOL=" + Path("spool")});
    EXPECT_EQ(gone.status, 1) << "a file that cannot be moved";
}

// ---- zellog ----------------------------------------------------------------

std::vector<std::string> LogArgs(const std::string& file) {
    // Nine arguments, the document file last. An empty string there means a message without a
    // document.
    return {"INST", "2026-12-15 10:00:00", "123", "ADMIN", "id text", "2", "91", "a message", file};
}

TEST_F(Commands, LogCommandAppendsItsArgumentsAndOwnsTheDocument) {
    WriteFile(Path("logdoc"), "the stored document");
    const std::string out = "ZELLOG_OUT=" + Path("zellog.out");
    EXPECT_EQ(Start("zellog", LogArgs(Path("logdoc")), {out}).status, 0);
    EXPECT_EQ(Start("zellog", LogArgs(""), {out}).status, 0);

    // Both runs add to the same file. The second has no document, so its line ends in a tab with
    // nothing after it.
    EXPECT_EQ(zeltest::ReadFile(Path("zellog.out")),
              "INST\t2026-12-15 10:00:00\t123\tADMIN\tid text\t2\t91\ta message\t" +
                  Path("logdoc") + "\n" +
                  "INST\t2026-12-15 10:00:00\t123\tADMIN\tid text\t2\t91\ta message\t\n");
    EXPECT_EQ(ModeOf(Path("zellog.out")), 0600u);
    // The document is kept beside the log under the log's name, a dot and the document's own base
    // name.
    EXPECT_EQ(zeltest::ReadFile(Path("zellog.out.logdoc")), "the stored document");
    EXPECT_EQ(ModeOf(Path("zellog.out.logdoc")), 0600u);
    EXPECT_FALSE(fs::exists(Path("logdoc"))) << "the command owns the document";
}

TEST_F(Commands, LogCommandRemovesTheDocumentEvenWhenItCannotLog) {
    WriteFile(Path("logdoc"), "x");
    const Outcome run = Start("zellog", LogArgs(Path("logdoc")));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("ZELLOG_OUT"), std::string::npos);
    EXPECT_FALSE(fs::exists(Path("logdoc")));
}

// ---- The loader's index file ------------------------------------------------

// An index file whose piece has one line replaced: each number line must
// hold a whole number, and the loader names the line of the first one that
// does not before it connects anywhere.
TEST_F(Commands, LoaderRefusesAnIndexLineThatIsNoWholeNumberAndNamesIt) {
    // One valid piece, a value per line: the four named fields, then the data file, the offset and
    // the length. The length of 40 matches the file written below, so the replaced line is the
    // only thing wrong.
    const std::vector<std::string> piece = {"SEG1", "1", "5001", "D", Path("seg"), "0", "40"};
    struct Case {
        // Index into piece, where 1 is the sequence, 2 the group id, 5 the offset and 6 the
        // length. "70000" is all digits and still refused, so the sequence has an upper limit
        // below it; "4O" ends in the letter O.
        std::size_t line;  // of the piece, from 0
        const char* text;
        const char* what;
    } cases[] = {
        {1, "", "the sequence is not a number"},
        {1, "3x", "the sequence is not a number"},
        {1, "70000", "the sequence is not a number"},
        {2, "", "the application group id is not a number"},
        {2, " 5001", "the application group id is not a number"},
        {5, "", "the offset is not a number"},
        {5, "-1", "the offset is not a number"},
        {6, "", "the length is not a number"},
        {6, "4O", "the length is not a number"},
    };
    WriteFile(Path("seg"), std::string(40, 'x'));
    for (const Case& c : cases) {
        std::vector<std::string> lines = piece;
        lines[c.line] = c.text;
        std::string index =
            "FIELD NAMES BEGIN:\nobj_name\nsequence\nagid\nappl_id\nFIELD NAMES END:\n";
        for (const std::string& l : lines) index += l + "\n";
        WriteFile(Path("seg.ind"), index);
        const Outcome run = Start("zelload",
                                  {"-h", "NOSUCHINSTANCE", "-f", "-n", "-v", "-a", "A", "-g", "G",
                                   "-u", "admin", "-p", "", "-P", "00", Path("seg")},
                                  {"ZEL_LOADER_TOKEN=ab"});
        EXPECT_EQ(run.status, 1) << c.text;
        const std::string named =
            Path("seg.ind") + " line " + std::to_string(7 + c.line) + ": " + c.what;
        EXPECT_NE(run.err.find(named), std::string::npos) << "[" << c.text << "] " << run.err;
    }
}

// ---- Refusals ---------------------------------------------------------------

TEST_F(Commands, WrongArgumentVectorsAreRefusedWithStatusTwo) {
    // The rows cover missing option arguments, missing or conflicting options, surplus operands,
    // an unknown option, and zelprt and zellog one argument short. Names such as "doc" are not
    // created, so a command that opened its input before checking its arguments would report a
    // different error.
    struct Case {
        const char* program;
        std::vector<std::string> args;
    } cases[] = {
        {"zelview", {}},
        {"zelview", {"-S", "text", "-Z"}},
        {"zelview", {"-S", "text", "doc"}},
        {"zelview", {"-S", "t", "-Z", "m", "-z", "o", "doc"}},
        {"zelview", {"-p", "1-1", "-Z", "m", "doc"}},
        {"zelview", {"-S", "t", "-Z", "m", "a", "b"}},
        {"zelpdump", {"-S", "t", "-f", "doc"}},
        {"zelpdump", {"-S", "t", "-f", "doc", "-Z", "m", "extra"}},
        {"zelpdump", {"-S", "t", "-f", "doc", "-Z", "m", "-q"}},
        {"zelpprnt", {"-f", "doc"}},
        {"zelpprnt", {"-f", "doc", "-o"}},
        {"zelprt", {"Q", "1", "U", "G", "A", ""}},
        {"zellog", {"I", "D", "P", "U", "T", "S", "N", "text"}},
    };
    for (const Case& c : cases) {
        const Outcome run = Start(c.program, c.args);
        EXPECT_EQ(run.status, 2) << c.program << " " << c.args.size();
        // The status alone is not enough: zelpprnt also exits with 2 for an input that is not a
        // PDF.
        EXPECT_NE(run.err.find("usage"), std::string::npos) << c.program;
    }
}

}  // namespace
}  // namespace commands_test
