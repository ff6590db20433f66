// The session table: sessions that end at logoff, when idle past their
// limit and when the table is full; a session ended in one process is ended
// for every process of the run. The turns of logons: of a user id and of
// an address that keep failing, side by side or one after another, from
// ever new addresses, of the id's owner at a known address, and of the
// whole server past its rate; on a clock the tests give, so nothing here
// waits.

#include "server/zelsrvr_session.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "wire/zelcs_results.h"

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
    EXPECT_EQ(KovSERVP_SessionTouch(session, kUser + 1, kLogonTime, 101), kKovCSNotAuthorised);
    EXPECT_EQ(KovSERVP_SessionTouch(session, kUser, kLogonTime + 1, 101), kKovCSNotAuthorised);
    EXPECT_EQ(KovSERVP_SessionTouch(kKovNoSession, kUser, kLogonTime, 101), kKovCSNotAuthorised);

    KovSERVP_SessionEnd(session, kUser, kLogonTime);
    EXPECT_EQ(KovSERVP_SessionTouch(session, kUser, kLogonTime, 102), kKovCSNotAuthorised);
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
            EXPECT_EQ(KovSERVP_SessionTouch(session, kUser, kLogonTime, c.refused_at),
                      kKovCSNotAuthorised)
                << c.name;
            // Ended, not only late: a request with an earlier clock is refused too.
            EXPECT_EQ(KovSERVP_SessionTouch(session, kUser, kLogonTime, c.requests.back()),
                      kKovCSNotAuthorised)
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
    EXPECT_EQ(KovSERVP_SessionTouch(session, kUser, kLogonTime, 102), kKovCSNotAuthorised);
}

TEST_F(Sessions, AFullTableGivesUpTheSessionIdleTheLongest) {
    std::vector<std::uint32_t> sessions;
    sessions.reserve(kKovSessionSlots);
    for (int i = 0; i < kKovSessionSlots; ++i) sessions.push_back(Begin(0, 1000 + i));
    // The first one is the one idle the longest, until it is used.
    ASSERT_EQ(KovSERVP_SessionTouch(sessions[0], kUser, kLogonTime, 900000), 0);
    const std::uint32_t newest = Begin(0, 900001);
    EXPECT_EQ(KovSERVP_SessionTouch(newest, kUser, kLogonTime, 900002), 0);
    EXPECT_EQ(KovSERVP_SessionTouch(sessions[1], kUser, kLogonTime, 900002), kKovCSNotAuthorised);
    EXPECT_EQ(KovSERVP_SessionTouch(sessions[0], kUser, kLogonTime, 900002), 0);
    EXPECT_EQ(KovSERVP_SessionTouch(sessions[2], kUser, kLogonTime, 900002), 0);
}

// The limits of the logon tests: three free failures, turns 100 ms apart
// more with each further one up to a second, ten seconds' wait at most,
// and a server rate no test reaches unless it means to.
KovLogonLimits TestLimits() {
    KovLogonLimits limits;
    limits.free_failures = 3;
    limits.step_ms = 100;
    limits.max_ms = 1000;
    limits.wait_max_ms = 10000;
    limits.failures_per_second = 1000;
    return limits;
}

// "10.0.<n / 256>.<n % 256>": an address of its own for each n.
std::string Address(int n) {
    return "10.0." + std::to_string(n / 256) + "." + std::to_string(n % 256);
}

TEST_F(Sessions, LogonsOfAnIdSentSideBySideQueueOneBehindTheOther) {
    const KovLogonLimits limits = TestLimits();
    const std::int64_t now = 50000;
    // 128 guesses at once, each from an address of its own, none ended.
    std::vector<KovLogonTurn> turns;
    for (int i = 0; i < 128; ++i)
        turns.push_back(KovSERVP_LogonBegin("ADMIN", Address(i).c_str(), now, limits));
    int crossings = 0;
    std::int64_t last = -1;
    int carried_out = 0;
    for (int i = 0; i < 128; ++i) {
        SCOPED_TRACE(i);
        const KovLogonTurn& t = turns[static_cast<std::size_t>(i)];
        crossings += t.user_crossed ? 1 : 0;
        EXPECT_FALSE(t.address_crossed);
        if (i < 3) {
            EXPECT_EQ(t.wait_ms, 0);  // the free ones
            EXPECT_FALSE(t.too_far);
        }
        if (t.too_far) continue;
        ++carried_out;
        if (i >= 3) {
            // Each after the free ones later than the one before it.
            EXPECT_GT(t.wait_ms, last);
            last = t.wait_ms;
        }
        EXPECT_LE(t.wait_ms, limits.wait_max_ms);
    }
    EXPECT_EQ(crossings, 1);
    // Within the longest wait the turns, spaced 100, 200, ... 1000 ms
    // apart, give room to a handful of guesses, not to 128.
    EXPECT_LT(carried_out, 20);
    EXPECT_TRUE(turns.back().too_far);
}

TEST_F(Sessions, AnIdGuessedFromEverNewAddressesIsSpacedOutAllTheSame) {
    const KovLogonLimits limits = TestLimits();
    std::int64_t now = 50000;
    std::int64_t previous_turn = -1;
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        const std::string address = Address(1000 + i);
        const KovLogonTurn t = KovSERVP_LogonBegin("ADMIN", address.c_str(), now, limits);
        ASSERT_FALSE(t.too_far);
        const std::int64_t turn = now + t.wait_ms;
        if (i > 3) {
            // One guess a spacing at most, however fast they come.
            EXPECT_GE(turn - previous_turn, std::min<std::int64_t>((i - 3) * 100, 1000));
        }
        previous_turn = turn;
        // The guesser comes back as soon as its answer is in.
        now = turn;
        KovSERVP_LogonEnd("ADMIN", address.c_str(), KovLogonOutcome::kFailed, now, limits);
    }
    // Another id is not held up by it.
    EXPECT_EQ(KovSERVP_LogonBegin("CLERK", Address(1).c_str(), now, limits).wait_ms, 0);
}

TEST_F(Sessions, TheOwnerOfAnIdUnderAttackLogsOnAtOnceFromWhereItDidBefore) {
    const KovLogonLimits limits = TestLimits();
    const std::int64_t now = 50000;
    const char* home = "192.0.2.7";
    KovLogonTurn own = KovSERVP_LogonBegin("ADMIN", home, now, limits);
    EXPECT_EQ(own.wait_ms, 0);
    KovSERVP_LogonEnd("ADMIN", home, KovLogonOutcome::kLoggedOn, now, limits);
    for (int i = 0; i < 30; ++i) KovSERVP_LogonBegin("ADMIN", Address(i).c_str(), now, limits);
    // A stranger waits or is refused; the owner at home does neither.
    const KovLogonTurn stranger = KovSERVP_LogonBegin("ADMIN", "198.51.100.1", now, limits);
    EXPECT_TRUE(stranger.too_far || stranger.wait_ms > 0);
    own = KovSERVP_LogonBegin("ADMIN", home, now, limits);
    EXPECT_EQ(own.wait_ms, 0);
    EXPECT_FALSE(own.too_far);
    KovSERVP_LogonEnd("ADMIN", home, KovLogonOutcome::kLoggedOn, now, limits);
    // Once the id fails at home past the free failures, home is no better
    // place than any other.
    for (int i = 0; i < 3; ++i) {
        KovSERVP_LogonBegin("ADMIN", home, now, limits);
        KovSERVP_LogonEnd("ADMIN", home, KovLogonOutcome::kFailed, now, limits);
    }
    own = KovSERVP_LogonBegin("ADMIN", home, now, limits);
    EXPECT_TRUE(own.too_far || own.wait_ms > 0);
}

// The first logon held up after the free failures is reported even when
// its turn is too far off and it is refused unheard: a crowd of guesses
// whose turns all lie beyond the longest wait is reported too.
TEST_F(Sessions, TheFirstLogonHeldUpIsReportedEvenWhenItsTurnIsTooFarOff) {
    KovLogonLimits limits = TestLimits();
    limits.wait_max_ms = 0;          // no waiting: a later turn is too far
    limits.failures_per_second = 1;  // the server's rate queues every guess after the first
    const std::int64_t now = 50000;
    std::vector<KovLogonTurn> turns;
    for (int i = 0; i < 5; ++i) {
        turns.push_back(KovSERVP_LogonBegin("ADMIN", Address(i).c_str(), now, limits));
        KovSERVP_LogonEnd("ADMIN", Address(i).c_str(), KovLogonOutcome::kFailed, now, limits);
    }
    EXPECT_FALSE(turns[0].too_far);
    EXPECT_FALSE(turns[1].too_far);  // the server's first queued turn
    for (int i = 2; i < 5; ++i) EXPECT_TRUE(turns[static_cast<std::size_t>(i)].too_far) << i;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(turns[static_cast<std::size_t>(i)].user_crossed, i == 3) << i;
}

TEST_F(Sessions, AnAddressThatKeepsFailingQueuesForEveryId) {
    const KovLogonLimits limits = TestLimits();
    const char* a = "192.0.2.9";
    std::int64_t now = 50000;
    for (int i = 0; i < 3; ++i) {
        const std::string id = "USER" + std::to_string(i);
        EXPECT_EQ(KovSERVP_LogonBegin(id.c_str(), a, now, limits).wait_ms, 0);
        KovSERVP_LogonEnd(id.c_str(), a, KovLogonOutcome::kFailed, now, limits);
    }
    const KovLogonTurn t = KovSERVP_LogonBegin("USER9", a, now, limits);
    EXPECT_TRUE(t.address_crossed);
    EXPECT_FALSE(t.user_crossed);
    EXPECT_EQ(t.address_failures, 3u);
    EXPECT_EQ(t.wait_ms, 0);  // first in the queue
    KovSERVP_LogonEnd("USER9", a, KovLogonOutcome::kFailed, now, limits);
    EXPECT_GT(KovSERVP_LogonBegin("USER10", a, now, limits).wait_ms, 0);
    // Logons that end well leave nothing counted.
    const char* b = "192.0.2.10";
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(KovSERVP_LogonBegin("CLERK", b, now, limits).wait_ms, 0);
        KovSERVP_LogonEnd("CLERK", b, KovLogonOutcome::kLoggedOn, now, limits);
        KovSERVP_LogonBegin("OTHER", b, now, limits);
        KovSERVP_LogonEnd("OTHER", b, KovLogonOutcome::kOther, now, limits);
    }
    // Failures a quarter of an hour old are forgotten.
    now += limits.memory_ms + 1;
    const KovLogonTurn later = KovSERVP_LogonBegin("USER11", a, now, limits);
    EXPECT_EQ(later.wait_ms, 0);
    EXPECT_EQ(later.address_failures, 0u);
}

TEST_F(Sessions, PastItsRateTheServerQueuesLogonsFromUnknownPlaces) {
    KovLogonLimits limits = TestLimits();
    limits.failures_per_second = 5;
    const std::int64_t now = 50000;
    KovSERVP_LogonBegin("CLERK", "192.0.2.1", now, limits);
    KovSERVP_LogonEnd("CLERK", "192.0.2.1", KovLogonOutcome::kLoggedOn, now, limits);
    // Five ids guessed once each from five addresses: none of them is past
    // its own free failures, the server is at its rate.
    for (int i = 0; i < 5; ++i) {
        const std::string id = "SPRAY" + std::to_string(i);
        EXPECT_EQ(KovSERVP_LogonBegin(id.c_str(), Address(i).c_str(), now, limits).wait_ms, 0);
        KovSERVP_LogonEnd(id.c_str(), Address(i).c_str(), KovLogonOutcome::kFailed, now, limits);
    }
    const KovLogonTurn first = KovSERVP_LogonBegin("SPRAY9", Address(9).c_str(), now, limits);
    const KovLogonTurn second = KovSERVP_LogonBegin("SPRAY10", Address(10).c_str(), now, limits);
    EXPECT_EQ(second.wait_ms - first.wait_ms, 1000 / 5);
    // A known user at its known address is not held up.
    EXPECT_EQ(KovSERVP_LogonBegin("CLERK", "192.0.2.1", now, limits).wait_ms, 0);
    // The next second starts afresh.
    EXPECT_EQ(KovSERVP_LogonBegin("SPRAY11", Address(11).c_str(), now + 1000, limits).wait_ms, 0);
}

TEST_F(Sessions, ALogonRefusedForItsTurnTakesNoTurnAndStaysCounted) {
    KovLogonLimits limits = TestLimits();
    limits.free_failures = 1;
    limits.step_ms = 60000;
    limits.max_ms = 60000;
    limits.wait_max_ms = 0;
    const std::int64_t now = 50000;
    EXPECT_FALSE(KovSERVP_LogonBegin("ADMIN", "192.0.2.1", now, limits).too_far);  // free
    EXPECT_FALSE(KovSERVP_LogonBegin("ADMIN", "192.0.2.2", now, limits).too_far);  // first turn
    for (int i = 0; i < 50; ++i) {
        const std::string address = Address(i);
        const KovLogonTurn t = KovSERVP_LogonBegin("ADMIN", address.c_str(), now, limits);
        EXPECT_TRUE(t.too_far);
        EXPECT_EQ(t.user_failures, 2u + static_cast<unsigned>(i));
        KovSERVP_LogonEnd("ADMIN", address.c_str(), KovLogonOutcome::kFailed, now, limits);
    }
    EXPECT_EQ(KovSERVP_LogonStanding("ADMIN", "192.0.2.9", now, limits).user_failures, 50u);
    // A minute on, the next turn is free again.
    EXPECT_FALSE(KovSERVP_LogonBegin("ADMIN", "192.0.2.3", now + 60000, limits).too_far);
}

TEST_F(Sessions, FailuresCountedInOneProcessHoldInAnother) {
    const KovLogonLimits limits = TestLimits();
    const std::int64_t now = 50000;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < 10; ++i) {
            KovSERVP_LogonBegin("ADMIN", Address(i).c_str(), now, limits);
            KovSERVP_LogonEnd("ADMIN", Address(i).c_str(), KovLogonOutcome::kFailed, now, limits);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const KovLogonTurn t = KovSERVP_LogonBegin("ADMIN", "198.51.100.1", now, limits);
    EXPECT_EQ(t.user_failures, 10u);
    EXPECT_GT(t.wait_ms, 0);
}

TEST_F(Sessions, LogonsOfOneUserSideBySideFromOnePlaceStandKnownOnceOneLoggedOn) {
    const KovLogonLimits limits = TestLimits();
    const std::int64_t now = 50000;
    const char* app = "192.0.2.20";
    std::vector<KovLogonTurn> turns;
    for (int i = 0; i < 20; ++i) turns.push_back(KovSERVP_LogonBegin("BATCH", app, now, limits));
    EXPECT_FALSE(KovSERVP_LogonStanding("BATCH", app, now, limits).known);
    // The free ones run at once and log on; the rest may go ahead.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(turns[static_cast<std::size_t>(i)].wait_ms, 0);
        KovSERVP_LogonEnd("BATCH", app, KovLogonOutcome::kLoggedOn, now, limits);
    }
    const KovLogonStanding standing = KovSERVP_LogonStanding("BATCH", app, now, limits);
    EXPECT_TRUE(standing.known);
    EXPECT_EQ(standing.user_failures, 0u);
    EXPECT_FALSE(KovSERVP_LogonStanding("BATCH", "192.0.2.21", now, limits).known);
}

}  // namespace
}  // namespace zelsrvr_session_test
