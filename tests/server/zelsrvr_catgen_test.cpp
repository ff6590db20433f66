// The catalogue generation: every change moves it on, and once mapped it is
// one number for the process and every process it forks.

#include "server/zelsrvr_catgen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zelsrvr_catgen_test {

namespace {

TEST(CatalogGeneration, AChangeInAForkedProcessIsSeenByItsParent) {
    const std::uint64_t before = KovSERVP_CatalogGeneration();
    KovSERVP_CatalogChanged();
    ASSERT_GT(KovSERVP_CatalogGeneration(), before);
    // The shared number starts where the process's own stood.
    const std::uint64_t own = KovSERVP_CatalogGeneration();
    ASSERT_EQ(KovSERVP_CatalogGenerationInit(), 0);
    ASSERT_EQ(KovSERVP_CatalogGeneration(), own);
    ASSERT_EQ(KovSERVP_CatalogGenerationInit(), 0);  // a second time keeps it

    const std::uint64_t writes = KovSERVP_WriteGeneration();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        KovSERVP_CatalogChanged();
        KovSERVP_Written();
        KovSERVP_Written();
        _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(KovSERVP_CatalogGeneration(), own + 1);
    // The write generation is shared the same way and moves on its own.
    EXPECT_EQ(KovSERVP_WriteGeneration(), writes + 2);
}

std::int64_t FixedNow() {
    return 5000;
}

// A kept answer is good for a second after it was read, never for one read
// "later" than now.
TEST(CatalogGeneration, KeptAnswersAreFreshForASecond) {
    KovSERVP_SetKeepClock(FixedNow);
    const struct {
        std::int64_t read_at;
        bool fresh;
    } cases[] = {
        {5000, true},
        {5000 - kKovSERVPKeepLimitMs, true},
        {5000 - kKovSERVPKeepLimitMs - 1, false},
        {5001, false},
        {0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KovSERVP_KeptFresh(c.read_at), c.fresh) << c.read_at;
    }
    KovSERVP_SetKeepClock(nullptr);
    EXPECT_TRUE(KovSERVP_KeptFresh(KovSERVP_KeepClock()));
}

std::int64_t g_now = 0;
std::int64_t Now() {
    return g_now;
}

// Appends `bytes` to `path` and stamps it `age_s` seconds in the past (a
// negative age: now), on a whole second when `whole` is set.
void Write(const std::string& path, const char* bytes, int age_s, bool whole = false) {
    FILE* f = std::fopen(path.c_str(), "a");
    ASSERT_NE(f, nullptr);
    std::fputs(bytes, f);
    std::fclose(f);
    timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    if (age_s >= 0) {
        clock_gettime(CLOCK_REALTIME, &times[1]);
        times[1].tv_sec -= age_s;
        if (whole) times[1].tv_nsec = 0;
    }
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Past the second, a kept answer is used while the watched database file
// and its log have been seen unchanged, settled, since before it was read,
// for a minute at most; a commit of anyone (the log grows, even within its
// old stamp), a file replaced or a stamp too recent to trust end that.
TEST(CatalogGeneration, KeptAnswersOutliveTheSecondWhileTheDatabaseIsUnchanged) {
    char dir_template[] = "/tmp/catgen_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    const std::string db = dir + "/x.db";
    const std::string wal = db + "-wal";
    Write(db, "pages", 10);
    Write(wal, "frames", 10);
    KovSERVP_SetKeepClock(Now);
    g_now = 100000;
    KovSERVP_WatchDatabase(db.c_str());

    // Read before the watch first looked: read anew, then kept.
    EXPECT_FALSE(KovSERVP_KeptFresh(g_now - 5000));
    std::int64_t read_at = g_now;
    g_now += 5000;
    EXPECT_TRUE(KovSERVP_KeptFresh(read_at));
    g_now = read_at + kKovSERVPQuietKeepLimitMs;
    EXPECT_TRUE(KovSERVP_KeptFresh(read_at));
    g_now = read_at + kKovSERVPQuietKeepLimitMs + 1;
    EXPECT_FALSE(KovSERVP_KeptFresh(read_at));

    // A commit makes the log grow: an answer read before it is stale once
    // the last look is a second old (until then the commit is younger than
    // a second), and one read after the look that saw it is kept.
    read_at = g_now;
    g_now += 5000;
    EXPECT_TRUE(KovSERVP_KeptFresh(read_at));
    Write(wal, "more", 10);
    g_now += kKovSERVPKeepLimitMs;
    EXPECT_TRUE(KovSERVP_KeptFresh(read_at));
    g_now += 1;
    EXPECT_FALSE(KovSERVP_KeptFresh(read_at));
    read_at = g_now;
    g_now += 5000;
    EXPECT_TRUE(KovSERVP_KeptFresh(read_at));

    // The database file replaced.
    const std::string other = dir + "/y.db";
    Write(other, "pages", 10);
    ASSERT_EQ(std::rename(other.c_str(), db.c_str()), 0);
    g_now += 5000;
    EXPECT_FALSE(KovSERVP_KeptFresh(read_at));

    // A stamp of now may hide the next change: nothing outlives the second.
    Write(wal, "frames", -1);
    for (int i = 0; i < 2; ++i) {
        read_at = g_now;
        g_now += 5000;
        EXPECT_FALSE(KovSERVP_KeptFresh(read_at)) << i;
    }
    EXPECT_TRUE(KovSERVP_KeptFresh(g_now - kKovSERVPKeepLimitMs));
    // So may a stamp on a whole second that is not two seconds old; one
    // that is can be trusted.
    for (const auto& [age_s, kept] : {std::pair{1, false}, std::pair{10, true}}) {
        Write(wal, "", age_s, /*whole=*/true);
        EXPECT_FALSE(KovSERVP_KeptFresh(g_now - 5000)) << age_s;
        read_at = g_now;
        g_now += 5000;
        EXPECT_EQ(KovSERVP_KeptFresh(read_at), kept) << age_s;
    }

    // Without a watched database, a second is the limit.
    Write(wal, "", 10);
    KovSERVP_WatchDatabase(nullptr);
    read_at = g_now;
    g_now += 5000;
    EXPECT_FALSE(KovSERVP_KeptFresh(read_at));

    KovSERVP_SetKeepClock(nullptr);
    std::remove(wal.c_str());
    std::remove(db.c_str());
    rmdir(dir.c_str());
}

}  // namespace
}  // namespace zelsrvr_catgen_test
