// Private directories and file names: which environment variable wins, how
// lists are cut, the form of the names, that threads never share one,
// that private files are never opened through a planted link, and that a
// thread's files are removed by name at its end, nobody else's.

#include "platform/zelpriv.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <barrier>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/testutil.h"

namespace zelpriv_test {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSize = 1025;

// Sets or unsets the four variables that choose the directories.
struct Env {
    const char* zel_tmp;
    const char* temp;
    const char* tmp;
    const char* print_path;
};

void Apply(const Env& env) {
    zeltest::PutEnv("ZEL_TMP", env.zel_tmp);
    zeltest::PutEnv("TEMP", env.temp);
    zeltest::PutEnv("TMP", env.tmp);
    zeltest::PutEnv("ZEL_PRINT_PATH", env.print_path);
}

std::string TmpDir() {
    char buf[kSize];
    char* r = KovPRIV_TmpDir(buf, sizeof buf);
    EXPECT_EQ(r, buf);
    return r ? r : "(null)";
}

std::string PrintDir(int n) {
    char buf[kSize];
    char* r = KovPRIV_PrintDir(buf, sizeof buf, n);
    return r ? r : "(null)";
}

TEST(KovPRIV, TemporaryDirectory) {
    struct Case {
        Env env;
        const char* want;
    } cases[] = {
        {{"/var/zel/tmp:/tmp", "/t", "/u", nullptr}, "/var/zel/tmp/"},
        {{"/var/zel/tmp/", nullptr, nullptr, nullptr}, "/var/zel/tmp/"},
        {{nullptr, "/a:/b", "/u", nullptr}, "/a:/b/"},  // TEMP is not split
        {{nullptr, nullptr, "/c:/d/", nullptr}, "/c:/d/"},
        {{nullptr, nullptr, nullptr, nullptr}, "/tmp/"},
        {{":/tmp", nullptr, nullptr, nullptr}, "/"},        // an empty entry
        {{nullptr, nullptr, nullptr, "/p1:/p2"}, "/tmp/"},  // print path plays no part
    };
    for (const Case& c : cases) {
        Apply(c.env);
        EXPECT_EQ(TmpDir(), c.want) << (c.env.zel_tmp ? c.env.zel_tmp : "(unset)");
    }
}

TEST(KovPRIV, PrintDirectories) {
    struct Case {
        Env env;
        std::vector<std::string> want;  // entries 1, 2, ... until null
    } cases[] = {
        {{nullptr, nullptr, nullptr, "/p1:/p2"}, {"/p1/", "/p2/"}},
        {{nullptr, nullptr, nullptr, "/p1/::/p3"}, {"/p1/", "/", "/p3/"}},
        {{nullptr, nullptr, nullptr, nullptr}, {"/tmp/"}},
        {{"/z1:/z2", "/t1:/t2", nullptr, nullptr}, {"/t1:/t2/"}},  // ZEL_TMP plays no part
        {{nullptr, nullptr, "/u", nullptr}, {"/u/"}},
    };
    for (const Case& c : cases) {
        Apply(c.env);
        std::vector<std::string> got;
        for (int n = 1; n < 10; ++n) {
            std::string dir = PrintDir(n);
            if (dir == "(null)") break;
            got.push_back(dir);
        }
        EXPECT_EQ(got, c.want) << (c.env.print_path ? c.env.print_path : "(unset)");
    }
    Apply({nullptr, nullptr, nullptr, "/p1"});
    EXPECT_EQ(PrintDir(0), "(null)");
    EXPECT_EQ(PrintDir(-1), "(null)");
}

TEST(KovPRIV, DirectoryIsCutToTheBuffer) {
    Apply({"/var/zel/tmp", nullptr, nullptr, nullptr});
    char buf[8];
    ASSERT_EQ(KovPRIV_TmpDir(buf, sizeof buf), buf);
    EXPECT_STREQ(buf, "/var/z/");  // size - 2 characters, then '/'
    char one[1] = {'x'};
    EXPECT_EQ(KovPRIV_TmpDir(one, sizeof one), nullptr);
    EXPECT_EQ(one[0], '\0');
}

// True when `name` is dir + "ZEL.<our pid>.<16 upper-case hex digits>" + tail.
bool IsPrivateName(std::string name, const std::string& dir, const std::string& tail) {
    std::string head = dir + "ZEL." + std::to_string(getpid()) + ".";
    if (name.size() != head.size() + 16 + tail.size()) return false;
    if (name.compare(0, head.size(), head) != 0) return false;
    if (name.compare(head.size() + 16, tail.size(), tail) != 0) return false;
    for (std::size_t i = head.size(); i < head.size() + 16; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])) && (name[i] < 'A' || name[i] > 'F'))
            return false;
    }
    return true;
}

TEST(KovPRIV, FileNames) {
    Apply({"/var/zel/tmp:/other", "/t", nullptr, "/p1:/p2"});
    struct Case {
        const char* s1;
        const char* s2;
        const char* tail;  // what follows the thread id
    } cases[] = {
        {nullptr, nullptr, ""},         {"seg_exp", nullptr, ".seg_exp"},
        {nullptr, "out", ".out"},       {"seg_exp", "out", ".seg_exp.out"},
        {"a/../b", "/c", ".a_.._b._c"},  // never leaves the directory
    };
    for (const Case& c : cases) {
        char buf[kSize];
        ASSERT_EQ(KovPRIV_CreateTmpFileName(buf, sizeof buf, c.s1, c.s2), buf);
        EXPECT_TRUE(IsPrivateName(buf, "/var/zel/tmp/", c.tail)) << buf;
        ASSERT_EQ(KovPRIV_CreatePrintFileName(buf, sizeof buf, 2, c.s1, c.s2), buf);
        EXPECT_TRUE(IsPrivateName(buf, "/p2/", c.tail)) << buf;
    }

    // The same thread gets the same name every time.
    char a[kSize], b[kSize];
    KovPRIV_CreateTmpFileName(a, sizeof a, "x", "y");
    KovPRIV_CreateTmpFileName(b, sizeof b, "x", "y");
    EXPECT_STREQ(a, b);

    // No third print directory: no name.
    a[0] = 'x';
    EXPECT_EQ(KovPRIV_CreatePrintFileName(a, sizeof a, 3, "x", nullptr), nullptr);
    EXPECT_STREQ(a, "");

    // A name that does not fit is not written cut short.
    std::string full(b);
    std::vector<char> small(full.size());
    EXPECT_EQ(KovPRIV_CreateTmpFileName(small.data(), small.size(), "x", "y"), nullptr);
    EXPECT_EQ(small[0], '\0');
    small.resize(full.size() + 1);
    EXPECT_EQ(KovPRIV_CreateTmpFileName(small.data(), small.size(), "x", "y"), small.data());
    EXPECT_EQ(full, small.data());
}

TEST(KovPRIV, ThreadsNeverShareAName) {
    Apply({"/var/zel/tmp", nullptr, nullptr, nullptr});
    constexpr int kThreads = 16;
    std::vector<std::string> names(kThreads);
    // All threads are alive at once when they ask, as the threads of a
    // server are while they hold their files.
    std::barrier alive(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            alive.arrive_and_wait();
            char buf[kSize];
            for (int k = 0; k < 100; ++k) KovPRIV_CreateTmpFileName(buf, sizeof buf, "seg", "out");
            names[i] = buf;
            alive.arrive_and_wait();
        });
    }
    for (auto& t : threads) t.join();
    std::set<std::string> unique(names.begin(), names.end());
    EXPECT_EQ(unique.size(), static_cast<std::size_t>(kThreads));

    char mine[kSize];
    KovPRIV_CreateTmpFileName(mine, sizeof mine, "seg", "out");
    EXPECT_EQ(unique.count(mine), 0u);
}

// A scratch directory of this test, standing in for a shared /tmp.
class PrivateFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = zeltest::MakeScratchDir("priv");
        ASSERT_FALSE(dir_.empty());
        Apply({dir_.c_str(), nullptr, nullptr, nullptr});
        char buf[kSize];
        ASSERT_NE(KovPRIV_CreateTmpFileName(buf, sizeof buf, "seg_exp", nullptr), nullptr);
        name_ = buf;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string dir_;
    std::string name_;
};

TEST_F(PrivateFile, CreatedEmptyWithMode0600) {
    EXPECT_EQ(name_.rfind(dir_ + "/ZEL.", 0), 0u);
    int fd = KovPRIV_CreatePrivateFile(name_.c_str());
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
}

// A request on another thread may have left the process any mask (here
// one that takes the owner's write bit away): the file is still the
// owner's to read and write, and no one else's.
TEST_F(PrivateFile, CreatedWithMode0600WhateverTheProcessMask) {
    for (const mode_t mask : {mode_t{0}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        const mode_t before = umask(mask);
        const int fd = KovPRIV_CreatePrivateFile(name_.c_str());
        umask(before);
        ASSERT_GE(fd, 0);
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        close(fd);
        unlink(name_.c_str());
    }
}

TEST_F(PrivateFile, LeftOverFileOfOursIsReplaced) {
    std::ofstream(name_) << "stale data";
    int fd = KovPRIV_CreatePrivateFile(name_.c_str());
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    close(fd);
}

TEST_F(PrivateFile, PlantedLinkIsNeverFollowed) {
    std::string victim = dir_ + "/victim";
    std::ofstream(victim) << "keep me";
    ASSERT_EQ(symlink(victim.c_str(), name_.c_str()), 0);
    errno = 0;
    EXPECT_EQ(KovPRIV_CreatePrivateFile(name_.c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    std::ifstream in(victim);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
    EXPECT_TRUE(fs::is_symlink(name_));  // left for the owner to look at

    // A dangling link is no better: nothing is created through it.
    std::string nowhere = dir_ + "/nowhere";
    fs::remove(name_);
    ASSERT_EQ(symlink(nowhere.c_str(), name_.c_str()), 0);
    EXPECT_EQ(KovPRIV_CreatePrivateFile(name_.c_str()), -1);
    EXPECT_FALSE(fs::exists(nowhere));
}

TEST_F(PrivateFile, DirectoryInTheWayIsLeftAlone) {
    fs::create_directory(name_);
    EXPECT_EQ(KovPRIV_CreatePrivateFile(name_.c_str()), -1);
    EXPECT_TRUE(fs::is_directory(name_));
}

TEST_F(PrivateFile, AThreadsFilesAreRemovedByNameAndNoOneElses) {
    const auto close_made = [](const std::string& path) {
        const int fd = KovPRIV_CreatePrivateFile(path.c_str());
        if (fd >= 0) close(fd);
        return fd >= 0;
    };
    ASSERT_TRUE(close_made(name_));
    const std::string plain = dir_ + "/trace.xml";  // not a private name
    ASSERT_TRUE(close_made(plain));
    std::string others;
    std::thread([&] {
        char buf[kSize];
        KovPRIV_CreateTmpFileName(buf, sizeof buf, "other", nullptr);
        others = buf;
        close_made(others);
    }).join();
    const std::string removed_early = name_ + ".gone";
    ASSERT_TRUE(close_made(removed_early));
    ASSERT_EQ(unlink(removed_early.c_str()), 0);

    const long pid = getpid();
    const auto tid = static_cast<unsigned long long>(pthread_self());
    KovPRIV_RemoveThreadFiles(pid, tid, true);
    EXPECT_FALSE(fs::exists(name_));
    EXPECT_TRUE(fs::exists(plain));
    EXPECT_TRUE(fs::exists(others));

    // Forgotten without removing: a later call removes nothing.
    ASSERT_TRUE(close_made(name_));
    KovPRIV_RemoveThreadFiles(pid, tid, false);
    KovPRIV_RemoveThreadFiles(pid, tid, true);
    EXPECT_TRUE(fs::exists(name_));
}

}  // namespace
}  // namespace zelpriv_test
