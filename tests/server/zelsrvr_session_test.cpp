// The session table: sessions that end at logoff, when idle past their
// limit and when the table is full; a session ended in one process is ended
// for every process of the run; the delay before logons from an address
// that keeps failing.

#include "server/zelsrvr_session.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace zelsrvr_session_test {

namespace {

constexpr std::int32_t kUser = 7;
constexpr std::int64_t kLogonTime = 1700000000;

class Sessions : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(KovSERVP_SessionsInit(), 0);
        KovSERVP_SessionsClear();
    }
    void TearDown() override { KovSERVP_SessionsClear(); }

    std::uint32_t Begin(std::int64_t limit, std::int64_t now) {
        std::uint32_t session = kKovNoSession;
        EXPECT_EQ(KovSERVP_SessionBegin(kUser, kLogonTime, limit, now, &session), 0);
        EXPECT_NE(session, kKovNoSession);
        return session;
    }
};

TEST_F(Sessions, LiveUntilLogoffAndOnlyForTheirOwnToken) {
    const std::uint32_t session = Begin(0, 100);
    const std::uint32_t other = Begin(0, 100);
    EXPECT_NE(session, other);
    EXPECT_EQ(KovSERVP_SessionTouch(session, kUser, kLogonTime, 101), 0);
    EXPECT_EQ(KovSERVP_SessionTouch(session, kUser + 1, kLogonTime, 101), 13);
    EXPECT_EQ(KovSERVP_SessionTouch(session, kUser, kLogonTime + 1, 101), 13);
    EXPECT_EQ(KovSERVP_SessionTouch(kKovNoSession, kUser, kLogonTime, 101), 13);

    KovSERVP_SessionEnd(session, kUser, kLogonTime);
    EXPECT_EQ(KovSERVP_SessionTouch(session, kUser, kLogonTime, 102), 13);
    // Ending it again changes nothing, and the other session lives on.
    KovSERVP_SessionEnd(session, kUser, kLogonTime);
    EXPECT_EQ(KovSERVP_SessionTouch(other, kUser, kLogonTime, 102), 0);
}

TEST_F(Sessions, EndWhenIdlePastTheirLimit) {
    struct Case {
        const char* name;
        std::int64_t limit;
        std::vector<std::int64_t> requests;  // times of requests that are served
        std::int64_t refused_at;             // -1: never refused
    } cases[] = {
        {"each request starts the idle time anew", 10, {105, 115, 125}, 136},
        {"exactly the limit is not past it", 10, {110}, 121},
        {"no limit", 0, {100000, 200000}, -1},
        {"a negative limit is none", -5, {100000}, -1},
    };
    for (const Case& c : cases) {
        const std::uint32_t session = Begin(c.limit, 100);
        for (std::int64_t t : c.requests) {
            EXPECT_EQ(KovSERVP_SessionTouch(session, kUser, kLogonTime, t), 0)
                << c.name << " " << t;
        }
        if (c.refused_at >= 0) {
            EXPECT_EQ(KovSERVP_SessionTouch(session, kUser, kLogonTime, c.refused_at), 13)
                << c.name;
            // Ended, not only late: a request with an earlier clock is refused too.
            EXPECT_EQ(KovSERVP_SessionTouch(session, kUser, kLogonTime, c.requests.back()), 13)
                << c.name;
        }
    }
}

TEST_F(Sessions, AnEndInOneProcessHoldsForEveryProcess) {
    const std::uint32_t session = Begin(0, 100);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool live = KovSERVP_SessionTouch(session, kUser, kLogonTime, 101) == 0;
        KovSERVP_SessionEnd(session, kUser, kLogonTime);
        _exit(live ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(KovSERVP_SessionTouch(session, kUser, kLogonTime, 102), 13);
}

TEST_F(Sessions, AFullTableGivesUpTheSessionIdleTheLongest) {
    std::vector<std::uint32_t> sessions;
    sessions.reserve(kKovSessionSlots);
    for (int i = 0; i < kKovSessionSlots; ++i) sessions.push_back(Begin(0, 1000 + i));
    // The first one is the one idle the longest, until it is used.
    ASSERT_EQ(KovSERVP_SessionTouch(sessions[0], kUser, kLogonTime, 900000), 0);
    const std::uint32_t newest = Begin(0, 900001);
    EXPECT_EQ(KovSERVP_SessionTouch(newest, kUser, kLogonTime, 900002), 0);
    EXPECT_EQ(KovSERVP_SessionTouch(sessions[1], kUser, kLogonTime, 900002), 13);
    EXPECT_EQ(KovSERVP_SessionTouch(sessions[0], kUser, kLogonTime, 900002), 0);
    EXPECT_EQ(KovSERVP_SessionTouch(sessions[2], kUser, kLogonTime, 900002), 0);
}

TEST_F(Sessions, LogonsFromAnAddressThatKeepsFailingWaitLongerUpToTheCap) {
    const char* a = "192.0.2.7";
    EXPECT_EQ(KovSERVP_LogonDelay(a, 100), 0);
    KovSERVP_LogonFailed(a, 100);
    const std::int64_t first = KovSERVP_LogonDelay(a, 100);
    EXPECT_GT(first, 0);
    for (int i = 1; i < 20; ++i) KovSERVP_LogonFailed(a, 100 + i);
    const std::int64_t twentieth = KovSERVP_LogonDelay(a, 120);
    EXPECT_GT(twentieth, first);
    EXPECT_LE(twentieth, kKovLogonDelayCapMs);
    for (int i = 0; i < 1000; ++i) KovSERVP_LogonFailed(a, 121);
    EXPECT_EQ(KovSERVP_LogonDelay(a, 121), kKovLogonDelayCapMs);

    // Another address is not held back, and failures long past are
    // forgotten.
    EXPECT_EQ(KovSERVP_LogonDelay("192.0.2.8", 121), 0);
    EXPECT_EQ(KovSERVP_LogonDelay(a, 121 + kKovLogonFailureMemory + 1), 0);
    KovSERVP_LogonFailed(a, 121 + kKovLogonFailureMemory + 1);
    EXPECT_EQ(KovSERVP_LogonDelay(a, 121 + kKovLogonFailureMemory + 1), first);
}

}  // namespace
}  // namespace zelsrvr_session_test
