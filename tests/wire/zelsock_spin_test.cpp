// The wait that looks before it sleeps: readable at once when bytes or the
// peer's end wait, readable as soon as bytes come during the look, not
// readable when the budget runs out, the waits after a miss skipping the
// look in a growing run that a hit ends, the waits of one kind sharing
// what they found (ends and misses make new connections skip, bytes end
// the run), no look at all without an idle core, no more threads of a
// process looking at once than half the cores (a forked child counting
// none of its parent's), and no look at all for a thread that may run on
// one core only. The tests decide whether the machine has an idle core;
// a peer sends once the wait is known to be looking, never after a sleep.
#include "wire/zelsock_spin.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zelsock_spin_test {

namespace {

using Clock = std::chrono::steady_clock;

// A connected pair of stream sockets.
struct Pair {
    int fd[2] = {-1, -1};
    Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
    ~Pair() {
        for (int f : fd)
            if (f >= 0) close(f);
    }
    void Send() const { ASSERT_EQ(send(fd[1], "x", 1, MSG_NOSIGNAL), 1); }
    void Take() const {
        char byte;
        ASSERT_EQ(recv(fd[0], &byte, 1, 0), 1);
    }
};

bool SeveralCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
}

// How long a wait took, in milliseconds, and what it said.
struct Waited {
    bool ready;
    double ms;
};
Waited Wait(KovCOMSpin* spin, int fd, int budget_us) {
    const Clock::time_point start = Clock::now();
    const bool ready = KovCOM_SpinWait(spin, fd, budget_us);
    return {ready, std::chrono::duration<double, std::milli>(Clock::now() - start).count()};
}

// Waits until `n` threads of this process look (a minute at most: a wait
// that never looks fails its test rather than hanging it).
void UntilLooking(int n) {
    const Clock::time_point end = Clock::now() + std::chrono::minutes(1);
    while (KovCOMP_SpinLooking() != n && Clock::now() < end) std::this_thread::yield();
}

constexpr int kLongUs = 5'000'000;  // far longer than any of these waits takes
constexpr int kShortUs = 20'000;

std::atomic<bool> g_idle{true};
bool Probe() {
    return g_idle.load();
}

// Each test starts with a machine that has an idle core and with nothing
// learnt by the waits.
class SpinWait : public ::testing::Test {
  protected:
    void SetUp() override {
        g_idle = true;
        KovCOMP_SpinSetIdleProbe(Probe);
    }
    void TearDown() override { KovCOMP_SpinSetIdleProbe(nullptr); }
};

TEST_F(SpinWait, ReadableAtOnceOrAsBytesCome) {
    if (!SeveralCores()) GTEST_SKIP() << "this thread may run on one core only";
    Pair p;
    KovCOMSpin spin{};
    // Bytes waiting make a receive not block.
    p.Send();
    Waited w = Wait(&spin, p.fd[0], kLongUs);
    EXPECT_TRUE(w.ready);
    EXPECT_LT(w.ms, 1000);
    p.Take();
    // Bytes that come while the wait looks end it.
    std::thread later([&] {
        UntilLooking(1);
        p.Send();
    });
    w = Wait(&spin, p.fd[0], kLongUs);
    later.join();
    EXPECT_TRUE(w.ready);
    EXPECT_LT(w.ms, 1000);
    p.Take();
    // So does the peer's end.
    close(p.fd[1]);
    p.fd[1] = -1;
    EXPECT_TRUE(Wait(&spin, p.fd[0], kLongUs).ready);
    EXPECT_EQ(spin.misses, 0u);
    // No descriptor at all is never looked at.
    EXPECT_FALSE(KovCOM_SpinWait(&spin, -1, kLongUs));
}

TEST_F(SpinWait, MissesSkipGrowingRunsUntilAHit) {
    if (!SeveralCores()) GTEST_SKIP() << "this thread may run on one core only";
    // The misses have budgets of their own, so that the runs counted here
    // are the connection's (the waits of each budget share theirs).
    Pair p;
    KovCOMSpin spin{};
    // A miss looks for the whole budget.
    Waited w = Wait(&spin, p.fd[0], kShortUs);
    EXPECT_FALSE(w.ready);
    EXPECT_GE(w.ms, kShortUs / 1000.0);
    EXPECT_EQ(spin.misses, 1u);
    EXPECT_EQ(spin.skip, 1u);
    // The next wait skips the look even with bytes waiting: the caller
    // waits as before and gets them then.
    p.Send();
    w = Wait(&spin, p.fd[0], kLongUs);
    EXPECT_FALSE(w.ready);
    EXPECT_LT(w.ms, 1000);
    p.Take();
    // Each miss in a row doubles the run of waits that skip, up to 63.
    const unsigned runs[] = {3, 7, 15, 31, 63, 63};
    int budget = 1000;
    for (unsigned run : runs) {
        EXPECT_FALSE(Wait(&spin, p.fd[0], ++budget).ready);
        EXPECT_EQ(spin.skip, run);
        for (unsigned i = 0; i < run; ++i) EXPECT_FALSE(KovCOM_SpinWait(&spin, p.fd[0], kLongUs));
        EXPECT_EQ(spin.skip, 0u);
    }
    // A hit ends the misses: the wait after it looks again.
    p.Send();
    EXPECT_TRUE(Wait(&spin, p.fd[0], kLongUs).ready);
    EXPECT_EQ(spin.misses, 0u);
    EXPECT_TRUE(Wait(&spin, p.fd[0], kLongUs).ready);
}

TEST_F(SpinWait, WaitsOfOneKindShareWhatTheyFound) {
    if (!SeveralCores()) GTEST_SKIP() << "this thread may run on one core only";
    // Each wait is a new connection's first (a client that sends one
    // request and closes), all with one budget. How many of `n` such
    // waits, with bytes waiting, do not look.
    constexpr int kBudget = 3000;
    auto skipped = [&](int n) {
        int count = 0;
        for (int i = 0; i < n; ++i) {
            Pair p;
            p.Send();
            KovCOMSpin fresh{};
            if (!KovCOM_SpinWait(&fresh, p.fd[0], kBudget)) ++count;
        }
        return count;
    };
    auto ended = [&] {
        Pair p;
        close(p.fd[1]);
        p.fd[1] = -1;
        KovCOMSpin fresh{};
        return KovCOM_SpinWait(&fresh, p.fd[0], kBudget);
    };
    auto missed = [&] {
        Pair p;
        KovCOMSpin fresh{};
        return KovCOM_SpinWait(&fresh, p.fd[0], kBudget);
    };
    EXPECT_EQ(skipped(3), 0);
    // A look that finds the peer's end reports it, but counts against the
    // kind: the next new connection's wait does not look.
    EXPECT_TRUE(ended());
    EXPECT_EQ(skipped(2), 1);
    // Misses in a row, ends or waits that outlast the budget, make the run
    // grow: 1, 3, 7.
    EXPECT_TRUE(ended());
    EXPECT_EQ(skipped(1), 1);
    EXPECT_TRUE(ended());
    EXPECT_EQ(skipped(3), 3);
    EXPECT_FALSE(missed());
    EXPECT_EQ(skipped(8), 7);
    // The look that brought bytes ended the run for all.
    EXPECT_EQ(skipped(4), 0);
    // Waits of another budget are another kind.
    EXPECT_TRUE(ended());
    Pair p;
    p.Send();
    KovCOMSpin fresh{};
    EXPECT_TRUE(KovCOM_SpinWait(&fresh, p.fd[0], kBudget + 1));
}

TEST_F(SpinWait, NoLookWithoutAnIdleCore) {
    // Every core busy: the wait does not look, even with bytes waiting,
    // and counts no miss; with a core idle again the next one looks.
    if (!SeveralCores()) GTEST_SKIP() << "this thread may run on one core only";
    Pair p;
    p.Send();
    KovCOMSpin spin{};
    g_idle = false;
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(KovCOM_SpinWait(&spin, p.fd[0], kLongUs));
    EXPECT_EQ(spin.misses, 0u);
    EXPECT_EQ(spin.skip, 0u);
    g_idle = true;
    EXPECT_TRUE(KovCOM_SpinWait(&spin, p.fd[0], kLongUs));
}

TEST_F(SpinWait, TheSystemsCountDecidesWithoutAProbe) {
    // Without a probe the system's count of runnable threads decides; a
    // wait either looks (and finds the bytes) or waits as before, and
    // neither is a miss.
    KovCOMP_SpinSetIdleProbe(nullptr);
    Pair p;
    p.Send();
    KovCOMSpin spin{};
    (void)KovCOM_SpinWait(&spin, p.fd[0], kLongUs);
    EXPECT_EQ(spin.misses, 0u);
    EXPECT_EQ(spin.skip, 0u);
}

// Binds the calling thread to the first `count` cores it may run on.
bool BindToCores(int count) {
    cpu_set_t all, some;
    CPU_ZERO(&some);
    if (sched_getaffinity(0, sizeof all, &all) != 0) return false;
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &some);
            ++taken;
        }
    }
    return CPU_COUNT(&some) == count && sched_setaffinity(0, sizeof some, &some) == 0;
}

TEST_F(SpinWait, HalfTheCoresLookAtOnce) {
    if (!SeveralCores()) GTEST_SKIP() << "this thread may run on one core only";
    // On two cores one thread looks: a second wait meanwhile waits as
    // before at once, with no miss counted.
    Pair first, second;
    second.Send();
    bool first_ready = false;
    std::thread looker([&] {
        ASSERT_TRUE(BindToCores(2));
        KovCOMSpin spin{};
        first_ready = KovCOM_SpinWait(&spin, first.fd[0], kLongUs);
    });
    UntilLooking(1);
    std::thread other([&] {
        ASSERT_TRUE(BindToCores(2));
        KovCOMSpin spin{};
        const Waited w = Wait(&spin, second.fd[0], kLongUs);
        EXPECT_FALSE(w.ready);
        EXPECT_LT(w.ms, 1000);
        EXPECT_EQ(spin.misses, 0u);
        EXPECT_EQ(spin.skip, 0u);
    });
    other.join();
    first.Send();
    looker.join();
    EXPECT_TRUE(first_ready);
    // Once the first has stopped looking, the next wait looks again.
    KovCOMSpin spin{};
    EXPECT_TRUE(KovCOM_SpinWait(&spin, second.fd[0], kLongUs));
}

TEST_F(SpinWait, AForkedChildLooksWhileItsParentDoes) {
    if (!SeveralCores()) GTEST_SKIP() << "this thread may run on one core only";
    // On two cores, with one thread of the parent looking, the child of a
    // fork from another thread looks all the same: the looking thread did
    // not go with it.
    Pair first, second;
    second.Send();
    std::thread looker([&] {
        ASSERT_TRUE(BindToCores(2));
        KovCOMSpin spin{};
        (void)KovCOM_SpinWait(&spin, first.fd[0], kLongUs);
    });
    UntilLooking(1);
    int status = -1;
    std::thread forker([&] {
        ASSERT_TRUE(BindToCores(2));
        const pid_t child = fork();
        if (child == 0) {
            KovCOMSpin spin{};
            _exit(KovCOM_SpinWait(&spin, second.fd[0], kLongUs) ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        ASSERT_EQ(waitpid(child, &status, 0), child);
    });
    forker.join();
    first.Send();
    looker.join();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SpinWait, NoLookOnOneCore) {
    Pair p;
    p.Send();
    bool ready = true;
    // A thread of its own, bound to one core before its first wait.
    std::thread one([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(sched_getcpu(), &set);
        ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
        KovCOMSpin spin{};
        ready = KovCOM_SpinWait(&spin, p.fd[0], kLongUs);
        EXPECT_EQ(spin.misses, 0u);
    });
    one.join();
    EXPECT_FALSE(ready);
}

}  // namespace
}  // namespace zelsock_spin_test
