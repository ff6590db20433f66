// Install layout: the directories and command paths that a program sees from
// where it lies. The resolving tests stage a small install tree under the
// test scratch directory, put a hard link to this test program in its bin/,
// and let that copy report what it resolves.

#include "platform/zelvt.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/platform/testutil.h"

extern char** environ;

namespace zelvt_test {

namespace fs = std::filesystem;

namespace {

std::string Path(int (*fn)(char*, std::size_t)) {
    char buf[ZELVT_PATH_SIZE];
    int n = fn(buf, sizeof buf);
    EXPECT_EQ(n, static_cast<int>(std::string(buf).size()));
    return buf;
}

std::string Command(int index) {
    char buf[ZELVT_PATH_SIZE];
    int n = ZelVT_GetCommandPath(index, buf, sizeof buf);
    EXPECT_EQ(n, static_cast<int>(std::string(buf).size()));
    return buf;
}

// Where each row of the command table lives, by index.
enum Dir { kBin, kConfig, kExits, kUserElseBin, kUserElseExits };
struct Row {
    int index;
    const char* name;
    Dir dir;
};
constexpr Row kRows[] = {
    {0, "zelmorva", kBin},
    {1, "zeladm", kBin},
    {2, "zeladmin", kBin},
    {3, "zel.ini", kConfig},
    {4, "zelload", kBin},
    {5, "zellog", kUserElseBin},
    {7, "zelpdoci", kBin},
    {8, "zelpdump", kBin},
    {9, "zelpprnt", kBin},
    {10, "zelprt", kUserElseBin},
    {12, "zelufax", kUserElseExits},
    {13, "zeluload", kUserElseExits},
    {14, "zeluperm", kUserElseExits},
    {15, "", kExits},
    {16, "zelusdoc", kExits},
    {17, "zelusec", kUserElseExits},
    {18, "zelusmxc", kUserElseExits},
    {19, "zelusxct", kExits},
    {20, "zelutbl", kUserElseExits},
    {21, "zeluupdt", kUserElseExits},
    {22, "zeluprep", kUserElseExits},
    {23, "zelview", kBin},
    {24, "zelzsmre", kBin},
    {25, "zelrdprt", kBin},
    {26, "zelufrm", kUserElseExits},
    {27, "zelsockd", kBin},
};

// Child side: a copy started by Staged below writes every directory and row
// it resolves, one "key<TAB>path" line each, and ends before any test runs.
void ReportAndExit(const char* out) {
    {
        std::ofstream f(out);
        f << "exec\t" << Path(ZelVT_GetExecDir) << "\n";
        f << "base\t" << Path(ZelVT_GetBaseDir) << "\n";
        f << "bin\t" << Path(ZelVT_GetBinDir) << "\n";
        f << "config\t" << Path(ZelVT_GetConfigDir) << "\n";
        f << "exits\t" << Path(ZelVT_GetExitDir) << "\n";
        f << "font\t" << Path(ZelVT_GetFontDir) << "\n";
        f << "fontmaps\t" << Path(ZelVT_GetFontMapsDir) << "\n";
        f << "lib\t" << Path(ZelVT_GetLibDir) << "\n";
        f << "locale\t" << Path(ZelVT_GetLocaleDir) << "\n";
        f << "null\t" << Path(ZelVT_GetNullDir) << "\n";
        for (const Row& row : kRows) f << row.index << "\t" << Command(row.index) << "\n";
    }
    std::exit(0);
}

[[maybe_unused]] const bool kIsChild = [] {
    if (const char* out = std::getenv("ZELVT_REPORT_TO")) ReportAndExit(out);
    return false;
}();

// A hard link to this program in <scratch>/vt.XXXXXX/bin/, so that the
// copy's install base is the staged tree.
class Staged : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string scratch = zeltest::MakeScratchDir("vt");
        ASSERT_FALSE(scratch.empty());
        // The program's path as the system reports it has no links in it.
        base_ = fs::canonical(scratch).string() + "/";
        fs::create_directories(base_ + "bin");
        program_ = base_ + "bin/zelsockd";
        std::error_code ec;
        fs::create_hard_link(fs::read_symlink("/proc/self/exe"), program_, ec);
        if (ec) fs::copy_file(fs::read_symlink("/proc/self/exe"), program_, ec);
        ASSERT_FALSE(ec) << ec.message();
    }
    void TearDown() override { fs::remove_all(base_); }

    // Runs the staged copy and reads back what it resolved.
    std::map<std::string, std::string> Report() {
        std::string out = base_ + "report.txt";
        setenv("ZELVT_REPORT_TO", out.c_str(), 1);
        char* argv[] = {program_.data(), nullptr};
        pid_t pid;
        EXPECT_EQ(posix_spawn(&pid, program_.c_str(), nullptr, nullptr, argv, environ), 0);
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        unsetenv("ZELVT_REPORT_TO");

        std::map<std::string, std::string> seen;
        std::ifstream f(out);
        std::string line;
        while (std::getline(f, line)) {
            auto tab = line.find('\t');
            if (tab != std::string::npos) seen[line.substr(0, tab)] = line.substr(tab + 1);
        }
        return seen;
    }

    std::string base_;
    std::string program_;
};

TEST_F(Staged, DirectoriesFollowTheProgram) {
    unsetenv("ZEL_USER_EXITS_DIR");
    auto seen = Report();
    EXPECT_EQ(seen["exec"], base_ + "bin/");
    EXPECT_EQ(seen["base"], base_);
    EXPECT_EQ(seen["bin"], base_ + "bin/");
    EXPECT_EQ(seen["config"], base_ + "config/");
    EXPECT_EQ(seen["exits"], base_ + "bin/exits/");
    EXPECT_EQ(seen["font"], base_ + "font/");
    EXPECT_EQ(seen["fontmaps"], base_ + "font/maps/");
    EXPECT_EQ(seen["lib"], base_ + "lib/");
    EXPECT_EQ(seen["locale"], base_ + "locale/");
    EXPECT_EQ(seen["null"], "/dev/null");
}

TEST_F(Staged, CommandRowsWithAndWithoutUserExitsDir) {
    struct Case {
        const char* user_exits;  // null: unset
        const char* user_dir;    // what rows of user exits resolve to; null: the row's own
    };
    const Case cases[] = {
        {nullptr, nullptr},          {"", nullptr},  // set but empty counts as unset
        {"/u/exits", "/u/exits/"},   {"/u/exits/", "/u/exits/"},
        {"/u/a:/u/b", "/u/a:/u/b/"},  // one directory, not a list
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user_exits ? c.user_exits : "(unset)");
        zeltest::PutEnv("ZEL_USER_EXITS_DIR", c.user_exits);
        auto seen = Report();
        for (const Row& row : kRows) {
            std::string dir;
            switch (row.dir) {
                case kBin:
                    dir = base_ + "bin/";
                    break;
                case kConfig:
                    dir = base_ + "config/";
                    break;
                case kExits:
                    dir = base_ + "bin/exits/";
                    break;
                case kUserElseBin:
                    dir = c.user_dir ? c.user_dir : base_ + "bin/";
                    break;
                case kUserElseExits:
                    dir = c.user_dir ? c.user_dir : base_ + "bin/exits/";
                    break;
            }
            EXPECT_EQ(seen[std::to_string(row.index)], dir + row.name) << "row " << row.index;
        }
    }
    unsetenv("ZEL_USER_EXITS_DIR");
}

// The test program itself lies in <build>/tests/platform/.
TEST(ZelVT, BaseIsTheParentOfTheProgramDirectory) {
    char real[PATH_MAX];
    ASSERT_NE(realpath(ZEL_BUILD_TREE, real), nullptr);
    EXPECT_EQ(Path(ZelVT_GetExecDir), std::string(real) + "/tests/platform/");
    EXPECT_EQ(Path(ZelVT_GetBaseDir), std::string(real) + "/tests/");
}

TEST(ZelVT, PathThatDoesNotFitIsNotCutShort) {
    std::string full = Path(ZelVT_GetConfigDir);
    std::vector<char> buf(full.size());  // one byte short of the terminator
    buf[0] = 'x';
    EXPECT_EQ(ZelVT_GetConfigDir(buf.data(), buf.size()), 0);
    EXPECT_EQ(buf[0], '\0');

    buf.resize(full.size() + 1);
    EXPECT_EQ(ZelVT_GetConfigDir(buf.data(), buf.size()), static_cast<int>(full.size()));
    EXPECT_EQ(std::string(buf.data()), full);

    setenv("ZEL_USER_EXITS_DIR", std::string(2000, 'u').c_str(), 1);
    char small[ZELVT_PATH_SIZE] = "x";
    EXPECT_EQ(ZelVT_GetCommandPath(ZELVT_CMD_ZELUSEC, small, sizeof small), 0);
    EXPECT_STREQ(small, "");
    unsetenv("ZEL_USER_EXITS_DIR");
}

TEST(ZelVTDeathTest, RowsThatDoNotExistEndTheProcess) {
    char buf[ZELVT_PATH_SIZE];
    for (int index : {-1, 6, 11, 28, 1000}) {
        SCOPED_TRACE(index);
        EXPECT_DEATH(ZelVT_GetCommandPath(index, buf, sizeof buf), "");
    }
}

}  // namespace
}  // namespace zelvt_test
