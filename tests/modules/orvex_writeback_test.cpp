// The driver's writeback thread: a file it is asked for is written out
// once, asking for no file asks nothing, and a child process is served by
// a thread of its own (its parent's is not there to serve it). Through the
// module: a connection whose commits grow the log asks as the log enters
// each new stretch, a connection that commits once only notes where the
// log stands, and commits that sync the log themselves ask nothing.
#include "modules/zelorvex/orvex_writeback.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/modules/zelorvex_testutil.h"
#include "tests/platform/testutil.h"

namespace orvex_writeback_test {

namespace {

using orvex::StartWriteback;
using orvex::WritebacksDone;

// Waits up to ten seconds for the thread to have finished `count`
// writebacks; the number it finished.
uint64_t AwaitDone(uint64_t count) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (WritebacksDone() < count && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return WritebacksDone();
}

// A file of `bytes` bytes just written, so its pages are dirty.
std::string DirtyFile(const std::string& name, size_t bytes) {
    const std::string path = orvex_test::TempPath(name);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    const std::string block(4096, 'w');
    for (size_t n = 0; n < bytes; n += block.size())
        EXPECT_EQ(write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    close(fd);
    return path;
}

// Waits until the count has not moved for a while (at most ten seconds);
// the count then.
uint64_t AwaitSettled() {
    uint64_t seen = WritebacksDone();
    for (int quiet = 0, rounds = 0; quiet < 5 && rounds < 500; ++rounds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const uint64_t now = WritebacksDone();
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
    }
    return seen;
}

}  // namespace

TEST(OrvexWriteback, AskedFilesAreWrittenOutOnceAndNoFileAsksNothing) {
    const std::string path = DirtyFile("writeback", 1 << 20);
    const uint64_t before = WritebacksDone();
    StartWriteback(nullptr);
    StartWriteback("");
    StartWriteback(path.c_str());
    EXPECT_EQ(AwaitDone(before + 1), before + 1);
    // A file removed before the thread came to it is no failure.
    StartWriteback((path + ".gone").c_str());
    EXPECT_EQ(AwaitDone(before + 2), before + 2);
    // Nothing else was queued: the count stays.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(WritebacksDone(), before + 2);
    unlink(path.c_str());
}

TEST(OrvexWriteback, AForkedChildIsServedByAThreadOfItsOwn) {
    const std::string path = DirtyFile("writeback_fork", 1 << 16);
    // The parent's thread runs.
    const uint64_t before = WritebacksDone();
    StartWriteback(path.c_str());
    ASSERT_EQ(AwaitDone(before + 1), before + 1);
    const pid_t pid = fork();
    if (pid == 0) {
        // The child counts its own writebacks from none.
        const bool fresh = WritebacksDone() == 0;
        StartWriteback(path.c_str());
        _exit(fresh && AwaitDone(1) == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    unlink(path.c_str());
}

// The module's connections ask this program's copy of the thread: the
// program exports its definitions, and those come first when the module's
// calls are bound, so the count here sees the module's asks.
// Commits of `count` rows of 3,000 bytes, one row each, numbered from
// `first`: a row fills most of a page, so 300 of them take the log past
// its first stretches and short of a checkpoint.
void CommitPages(orvex_test::Db& db, int first, int count) {
    const std::string text(3000, 'w');
    for (int k = first; k < first + count; ++k) {
        const std::string sql =
            "INSERT INTO ROOT.W VALUES (" + std::to_string(k) + ", '" + text + "')";
        ASSERT_EQ(db.Exec(sql.c_str()), 0);
        ASSERT_EQ(db.Commit(), 0);
    }
}

TEST(OrvexWriteback, AGrowingLogIsAskedForAndAOneCommitConnectionOnlyNotesIt) {
    // Commits that sync the log leave nothing to write out ahead.
    zeltest::PutEnv("ZEL_SYNC_COMMIT", "0");
    orvex_test::Db writer("writeback_log");
    ASSERT_EQ(writer.Exec("CREATE TABLE ROOT.W (k INTEGER, v VARCHAR(3000))"), 0);
    ASSERT_EQ(writer.Commit(), 0);
    const uint64_t before = AwaitSettled();
    CommitPages(writer, 0, 300);
    const uint64_t grown = AwaitSettled();
    EXPECT_GT(grown, before);

    orvex_test::Db once(writer);
    ASSERT_EQ(once.Exec("INSERT INTO ROOT.W VALUES (-1, 'once')"), 0);
    ASSERT_EQ(once.Commit(), 0);
    EXPECT_EQ(AwaitSettled(), grown);
    EXPECT_EQ(once.Scalar("SELECT COUNT(*) FROM ROOT.W"), 301);
    zeltest::PutEnv("ZEL_SYNC_COMMIT", nullptr);
}

TEST(OrvexWriteback, CommitsThatSyncTheLogAskForNoWriteback) {
    zeltest::PutEnv("ZEL_SYNC_COMMIT", "1");
    orvex_test::Db writer("writeback_synced");
    ASSERT_EQ(writer.Exec("CREATE TABLE ROOT.W (k INTEGER, v VARCHAR(3000))"), 0);
    ASSERT_EQ(writer.Commit(), 0);
    const uint64_t before = AwaitSettled();
    CommitPages(writer, 0, 300);
    EXPECT_EQ(AwaitSettled(), before);
    EXPECT_EQ(writer.Scalar("SELECT COUNT(*) FROM ROOT.W"), 300);
    zeltest::PutEnv("ZEL_SYNC_COMMIT", nullptr);
}

}  // namespace orvex_writeback_test
