// The wait that looks before it sleeps: readable at once when bytes or the
// peer's end wait, readable as soon as bytes come during the look, not
// readable when the budget runs out, the waits after a miss skipping the
// look in a growing run that a hit ends, no more threads of a process
// looking at once than half the cores (a forked child counting none of its
// parent's), and no look at all for a thread that may run on one core
// only.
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

constexpr int kLongUs = 5'000'000;  // far longer than any of these waits takes
constexpr int kShortUs = 20'000;

}  // namespace

TEST(SpinWait, ReadableAtOnceOrAsBytesCome) {
    if (!SeveralCores()) GTEST_SKIP() << "this thread may run on one core only";
    Pair p;
    KovCOMSpin spin{};
    // Bytes waiting, then the peer's end: both make a receive not block.
    p.Send();
    Waited w = Wait(&spin, p.fd[0], kLongUs);
    EXPECT_TRUE(w.ready);
    EXPECT_LT(w.ms, 1000);
    char byte;
    ASSERT_EQ(recv(p.fd[0], &byte, 1, 0), 1);
    // Bytes that come while the wait looks end it.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        p.Send();
    });
    w = Wait(&spin, p.fd[0], kLongUs);
    later.join();
    EXPECT_TRUE(w.ready);
    EXPECT_LT(w.ms, 1000);
    ASSERT_EQ(recv(p.fd[0], &byte, 1, 0), 1);
    close(p.fd[1]);
    p.fd[1] = -1;
    EXPECT_TRUE(Wait(&spin, p.fd[0], kLongUs).ready);
    EXPECT_EQ(spin.misses, 0u);
    // No descriptor at all is never looked at.
    EXPECT_FALSE(KovCOM_SpinWait(&spin, -1, kLongUs));
}

TEST(SpinWait, MissesSkipGrowingRunsUntilAHit) {
    if (!SeveralCores()) GTEST_SKIP() << "this thread may run on one core only";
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
    char byte;
    ASSERT_EQ(recv(p.fd[0], &byte, 1, 0), 1);
    // Each miss in a row doubles the run of waits that skip, up to 63.
    const unsigned runs[] = {3, 7, 15, 31, 63, 63};
    for (unsigned run : runs) {
        EXPECT_FALSE(Wait(&spin, p.fd[0], 1000).ready);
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

TEST(SpinWait, HalfTheCoresLookAtOnce) {
    if (!SeveralCores()) GTEST_SKIP() << "this thread may run on one core only";
    // On two cores one thread looks: a second wait meanwhile waits as
    // before at once, with no miss counted.
    Pair first, second;
    second.Send();
    std::atomic<bool> looking{false};
    bool first_ready = false;
    std::thread looker([&] {
        ASSERT_TRUE(BindToCores(2));
        KovCOMSpin spin{};
        looking = true;
        first_ready = KovCOM_SpinWait(&spin, first.fd[0], kLongUs);
    });
    while (!looking) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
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

TEST(SpinWait, AForkedChildLooksWhileItsParentDoes) {
    if (!SeveralCores()) GTEST_SKIP() << "this thread may run on one core only";
    // On two cores, with one thread of the parent looking, the child of a
    // fork from another thread looks all the same: the looking thread did
    // not go with it.
    Pair first, second;
    second.Send();
    std::atomic<bool> looking{false};
    std::thread looker([&] {
        ASSERT_TRUE(BindToCores(2));
        KovCOMSpin spin{};
        looking = true;
        (void)KovCOM_SpinWait(&spin, first.fd[0], kLongUs);
    });
    while (!looking) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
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

TEST(SpinWait, NoLookOnOneCore) {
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

}  // namespace zelsock_spin_test
