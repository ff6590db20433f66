// Searching and cutting AFP and PDF documents through the installation's
// viewer and PDF dump programs (the stand-ins in modules/commands): found
// and not found by the marker, programs that fail or are missing, the exact
// argument vectors, the private marker directory, and documents held only
// in memory.
//
// The server finds the programs in the bin/ directory beside its own, so
// each test stages a small install tree under the scratch directory: hard
// links to this test program and to the two stand-ins in its bin/. The
// staged copy of this program, started with ZELSRCH_REPORT set, runs one
// search or extraction as the environment describes it and writes the
// result into the report file.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "content/zelsrch.h"
#include "tests/content/clv_testutil.h"
#include "tests/platform/testutil.h"

extern char** environ;

namespace zelsrch_program_test {

namespace {

namespace fs = std::filesystem;

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The staged copy's work: ZELSRCH_OP (search or extract), ZELSRCH_TYPE,
// ZELSRCH_TEXT, ZELSRCH_DOC (read into memory with ZELSRCH_MEMORY=1),
// ZELSRCH_PAGES and ZELSRCH_OUT.
void RunAndReport(const char* report) {
    KovAppl appl{};
    appl.doc_type = Env("ZELSRCH_TYPE")[0];
    const std::string document = Env("ZELSRCH_DOC");
    KovCS rc;
    int32_t found = -1;
    if (Env("ZELSRCH_OP") == "extract") {
        rc = KovSRCH_Extract(nullptr, nullptr, &appl, Env("ZELSRCH_PAGES").c_str(),
                             document.c_str(), Env("ZELSRCH_OUT").c_str());
    } else {
        std::string text = Env("ZELSRCH_TEXT");
        KovTextSearch search{0, text.data(), nullptr};
        const bool memory = Env("ZELSRCH_MEMORY") == "1";
        const std::string bytes = memory ? zeltest::ReadFile(document) : "";
        rc = KovSRCH_Search(nullptr, nullptr, &appl, &search, memory ? nullptr : document.c_str(),
                            bytes.data(), static_cast<uint32_t>(bytes.size()), 0, 0, 0, &found,
                            nullptr, nullptr);
    }
    std::ofstream(report) << rc << " " << found << "\n";
}

[[maybe_unused]] const bool kIsChild = [] {
    if (const char* report = std::getenv("ZELSRCH_REPORT")) {
        RunAndReport(report);
        std::exit(0);
    }
    return false;
}();

std::string FixturePath(const std::string& name) {
    return ZEL_SOURCE_DIR "/tests/data/linedata/" + name;
}

struct Result {
    KovCS rc;
    int32_t found;
};

class Programs : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string scratch = zeltest::MakeScratchDir("srchprog");
        ASSERT_FALSE(scratch.empty());
        base_ = fs::canonical(scratch).string() + "/";
        fs::create_directories(base_ + "bin");
        fs::create_directories(base_ + "tmp");
        program_ = base_ + "bin/content_tests";
        Link(fs::read_symlink("/proc/self/exe"), program_);
        Link(ZEL_BUILD_TREE "/bin/zelview", base_ + "bin/zelview");
        Link(ZEL_BUILD_TREE "/bin/zelpdump", base_ + "bin/zelpdump");
        env_ = {{"ZEL_TMP", base_ + "tmp/"}, {"ZEL_STANDIN_RECORD", base_ + "argv"}};
    }
    void TearDown() override { fs::remove_all(base_); }

    static void Link(const fs::path& from, const std::string& to) {
        std::error_code ec;
        fs::create_hard_link(from, to, ec);
        if (ec) fs::copy_file(from, to, ec);
        ASSERT_FALSE(ec) << from << ": " << ec.message();
    }

    // Runs the staged copy with the test's environment and these settings.
    Result Run(const std::map<std::string, std::string>& settings) {
        std::map<std::string, std::string> all = env_;
        for (const auto& [name, value] : settings) all[name] = value;
        all["ZELSRCH_REPORT"] = base_ + "report";
        std::vector<std::string> texts;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string text = *e;
            if (!all.contains(text.substr(0, text.find('=')))) texts.push_back(text);
        }
        for (const auto& [name, value] : all) texts.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& text : texts) envp.push_back(text.data());
        envp.push_back(nullptr);
        char* argv[] = {program_.data(), nullptr};
        pid_t pid;
        EXPECT_EQ(posix_spawn(&pid, program_.c_str(), nullptr, nullptr, argv, envp.data()), 0);
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        Result result{-99, -99};
        std::ifstream(base_ + "report") >> result.rc >> result.found;
        return result;
    }

    // The lines the programs recorded: their arguments, then the permission
    // bits of the marker and of its directory.
    std::vector<std::string> Recorded() {
        std::vector<std::string> lines;
        std::ifstream in(base_ + "argv");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        fs::remove(base_ + "argv");
        return lines;
    }

    // Nothing is left in the temporary directory after a run.
    void ExpectNothingLeft() { EXPECT_EQ(zeltest::CountEntries(base_ + "tmp"), 0); }

    std::string base_;
    std::string program_;
    std::map<std::string, std::string> env_;
};

std::map<std::string, std::string> Searching(const char* type, const char* document,
                                             const char* text) {
    return {{"ZELSRCH_OP", "search"},
            {"ZELSRCH_TYPE", type},
            {"ZELSRCH_DOC", FixturePath(document)},
            {"ZELSRCH_TEXT", text}};
}

TEST_F(Programs, FoundWhenTheProgramRemovesTheMarker) {
    struct Case {
        const char* type;
        const char* document;
        const char* text;
        const char* mode;
        KovCS rc;
        int32_t found;
    } cases[] = {
        {"A", "afp_dummy.afp", "invoice 4711", "", kKovCSOk, 1},
        {"A", "afp_dummy.afp", "absent", "", kKovCSOk, 0},
        {"A", "afp_dummy.afp", "invoice", "keep", kKovCSOk, 0},  // the marker stays
        {"A", "afp_dummy.afp", "invoice", "fail", kKovCSFailed, 0},
        {"R", "plain.pdf", "INVOICE 4711", "", kKovCSOk, 1},
        {"R", "plain.pdf", "absent", "", kKovCSOk, 0},
        {"R", "plain.pdf", "invoice", "fail", kKovCSFailed, 0},
        {"A", "no_such_document", "invoice", "", kKovCSFailed, 0},  // the program fails
    };
    for (const Case& c : cases) {
        auto settings = Searching(c.type, c.document, c.text);
        settings["ZEL_STANDIN_MODE"] = c.mode;
        const Result result = Run(settings);
        EXPECT_EQ(result.rc, c.rc) << c.type << " " << c.text << " " << c.mode;
        EXPECT_EQ(result.found, c.found) << c.type << " " << c.text << " " << c.mode;
        ExpectNothingLeft();
    }
}

// The programs' exact argument vectors, with the marker in a private 0700
// directory of the run and the marker itself 0600.
TEST_F(Programs, ArgumentVectorsAndPrivateMarkers) {
    const std::string afp = FixturePath("afp_dummy.afp");
    const std::string pdf = FixturePath("plain.pdf");
    const std::string out = base_ + "pages";
    const std::string tmp = base_ + "tmp/ZEL.";

    auto expect = [&](const std::vector<std::string>& got, std::vector<std::string> want,
                      size_t marker, const char* suffix) {
        ASSERT_EQ(got.size(), want.size() + 2);
        // The marker: <tmp>/ZEL.<pid>.<thread>.SRCH.<random>/ZEL.<pid>.<thread>.<suffix>
        const std::string& path = got[marker];
        EXPECT_EQ(path.rfind(tmp, 0), 0u) << path;
        EXPECT_NE(path.find(".SRCH."), std::string::npos) << path;
        EXPECT_TRUE(path.ends_with(std::string(".") + suffix)) << path;
        want[marker] = path;
        want.push_back("marker-mode 600");
        want.push_back("directory-mode 700");
        EXPECT_EQ(got, want);
    };

    Run(Searching("A", "afp_dummy.afp", "-p"));  // a text like an option stays one argument
    expect(Recorded(), {base_ + "bin/zelview", "-S", "-p", "-Z", "", afp}, 4, "USDOC_AFP");
    Run(Searching("R", "plain.pdf", "two words"));
    expect(Recorded(), {base_ + "bin/zelpdump", "-S", "two words", "-f", pdf, "-Z", ""}, 6,
           "USDOC_PDF");
    const Result cut = Run({{"ZELSRCH_OP", "extract"},
                            {"ZELSRCH_TYPE", "A"},
                            {"ZELSRCH_DOC", afp},
                            {"ZELSRCH_PAGES", "1-3"},
                            {"ZELSRCH_OUT", out}});
    EXPECT_EQ(cut.rc, kKovCSOk);
    expect(Recorded(), {base_ + "bin/zelview", "-p", "1-3", "-z", out, "-Z", "", afp}, 6,
           "USXCT_AFP");
    ExpectNothingLeft();
}

// A document held only in memory goes to a private file for the program.
TEST_F(Programs, DocumentInMemory) {
    for (const char* type : {"A", "R"}) {
        auto settings = Searching(type, *type == 'A' ? "afp_dummy.afp" : "plain.pdf", "4711");
        settings["ZELSRCH_MEMORY"] = "1";
        const Result result = Run(settings);
        EXPECT_EQ(result.rc, kKovCSOk) << type;
        EXPECT_EQ(result.found, 1) << type;
        const std::vector<std::string> argv = Recorded();
        ASSERT_GE(argv.size(), 6u);
        const std::string& document = *type == 'A' ? argv[5] : argv[4];
        EXPECT_NE(document.find(".SRCH."), std::string::npos) << document;
        EXPECT_TRUE(document.ends_with(".USDOC_DOC")) << document;
        ExpectNothingLeft();
    }
}

TEST_F(Programs, MissingProgramIsAFailure) {
    fs::remove(base_ + "bin/zelview");
    fs::remove(base_ + "bin/zelpdump");
    for (const char* type : {"A", "R"}) {
        const Result result = Run(Searching(type, "afp_dummy.afp", "invoice"));
        EXPECT_EQ(result.rc, kKovCSFailed) << type;
        EXPECT_EQ(result.found, 0) << type;
        ExpectNothingLeft();
    }
    const Result cut = Run({{"ZELSRCH_OP", "extract"},
                            {"ZELSRCH_TYPE", "A"},
                            {"ZELSRCH_DOC", FixturePath("afp_dummy.afp")},
                            {"ZELSRCH_PAGES", "1-1"},
                            {"ZELSRCH_OUT", base_ + "pages"}});
    EXPECT_EQ(cut.rc, kKovCSFailed);
    ExpectNothingLeft();
}

TEST_F(Programs, ExtractionThroughTheViewer) {
    const std::string afp = FixturePath("afp_dummy.afp");
    const std::string page1("\x5a\x00\x10PAGE 1 INVOICE 4711\n", 23);
    const std::string page2 = "\fPAGE 2 TOTALS\n";
    const std::string page3 = "\fPAGE 3 END\n";
    struct Case {
        const char* type;
        const char* pages;
        const char* mode;
        KovCS rc;
        std::string written;
        bool ran;
    } cases[] = {
        {"A", "2-3,1-1", "", kKovCSOk, page2 + page3 + page1, true},
        {"S", "3-9", "", kKovCSOk, page3, true},
        {"A", "1-1", "keep", kKovCSFailed, page1, true},  // the marker stays
        {"A", "1-1", "fail", kKovCSFailed, "", true},
        {"A", "3", "", kKovCSFailed, "", false},  // refused before the program runs
        {"S", "0-2", "", kKovCSFailed, "", false},
    };
    for (const Case& c : cases) {
        const std::string out = base_ + "pages";
        const Result result = Run({{"ZELSRCH_OP", "extract"},
                                   {"ZELSRCH_TYPE", c.type},
                                   {"ZELSRCH_DOC", afp},
                                   {"ZELSRCH_PAGES", c.pages},
                                   {"ZELSRCH_OUT", out},
                                   {"ZEL_STANDIN_MODE", c.mode}});
        EXPECT_EQ(result.rc, c.rc) << c.type << " " << c.pages << " " << c.mode;
        EXPECT_EQ(zeltest::ReadFile(out), c.written) << c.type << " " << c.pages << " " << c.mode;
        EXPECT_EQ(Recorded().empty(), !c.ran) << c.type << " " << c.pages;
        ExpectNothingLeft();
        fs::remove(out);
    }
}

// Without a temporary directory no marker can be made: a search fails, an
// extraction reports the marker.
TEST_F(Programs, NoMarkerDirectory) {
    env_["ZEL_TMP"] = base_ + "missing/";
    EXPECT_EQ(Run(Searching("A", "afp_dummy.afp", "invoice")).rc, kKovCSFailed);
    EXPECT_EQ(Run({{"ZELSRCH_OP", "extract"},
                   {"ZELSRCH_TYPE", "A"},
                   {"ZELSRCH_DOC", FixturePath("afp_dummy.afp")},
                   {"ZELSRCH_PAGES", "1-1"},
                   {"ZELSRCH_OUT", base_ + "pages"}})
                  .rc,
              kKovSRCHNoMarker);
    EXPECT_TRUE(Recorded().empty());
}

}  // namespace
}  // namespace zelsrch_program_test
