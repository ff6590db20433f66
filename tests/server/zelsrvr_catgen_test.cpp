// The catalogue generation: every change moves it on, and once mapped it is
// one number for the process and every process it forks.

#include "server/zelsrvr_catgen.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace
}  // namespace zelsrvr_catgen_test
