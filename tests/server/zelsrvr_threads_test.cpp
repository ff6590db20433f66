// The pool of connection threads on its own: work goes to the thread that
// went idle last, at most the set number of threads wait, a thread whose
// wait runs out ends, a drain ends the idle ones and waits for the busy
// ones, and a start that fails leaves the work with the caller.

#include "server/zelsrvr_threads.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/zelos.h"
#include "tests/server/loop_testkit.h"

namespace zelsrvr_threads_test {

namespace {

using loopkit::Eventually;

int Starter(void* (*start)(void*), std::size_t stack_size, void* argument) {
    ZelOSThreadId thread;
    return ZelOS_ThreadCreate(start, stack_size, argument, &thread);
}

int FailingStarter(void* (*)(void*), std::size_t, void*) {
    return 11;
}

// Work that notes the thread it ran on and, while `hold` is set, waits
// until it is let go.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool hold = false;
    int running = 0;
    int done = 0;
    std::vector<pthread_t> threads;
};

void Work(void* argument) {
    auto* gate = static_cast<Gate*>(argument);
    std::unique_lock<std::mutex> hold(gate->lock);
    gate->threads.push_back(pthread_self());
    ++gate->running;
    gate->changed.notify_all();
    gate->changed.wait(hold, [&] { return !gate->hold; });
    --gate->running;
    ++gate->done;
    gate->changed.notify_all();
}

void Release(Gate* gate) {
    std::lock_guard<std::mutex> hold(gate->lock);
    gate->hold = false;
    gate->changed.notify_all();
}

int Done(Gate* gate) {
    std::lock_guard<std::mutex> hold(gate->lock);
    return gate->done;
}

class ConnThreads : public ::testing::Test {
  protected:
    void TearDown() override {
        KovSERVP_PoolDrain();
        KovSERVP_SetPoolLimits(-1, -1);
    }
};

TEST_F(ConnThreads, WorkGoesToTheThreadIdleLastAndAtMostTheLimitWait) {
    KovSERVP_SetPoolLimits(2, 60000);
    Gate gate;
    gate.hold = true;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(KovSERVP_PoolRun(Work, &gate, Starter, 0), 0);
    {
        std::unique_lock<std::mutex> hold(gate.lock);
        ASSERT_TRUE(gate.changed.wait_for(hold, std::chrono::seconds(60),
                                          [&] { return gate.running == 4; }));
    }
    EXPECT_EQ(KovSERVP_PoolThreads(), 4);
    EXPECT_EQ(KovSERVP_PoolIdleThreads(), 0);
    Release(&gate);
    // Two of the four wait for more; the other two end.
    EXPECT_TRUE(Eventually([] { return KovSERVP_PoolThreads() == 2; }));
    EXPECT_EQ(KovSERVP_PoolIdleThreads(), 2);

    // One at a time, each piece of work runs on the thread that went idle
    // last, which is the one that ran the piece before.
    Gate again;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(Eventually([] { return KovSERVP_PoolIdleThreads() == 2; }));
        ASSERT_EQ(KovSERVP_PoolRun(Work, &again, Starter, 0), 0);
        ASSERT_TRUE(Eventually([&] { return Done(&again) == i + 1; }));
    }
    // Back in the pool, so done with the work's gate.
    EXPECT_TRUE(Eventually([] { return KovSERVP_PoolIdleThreads() == 2; }));
    EXPECT_EQ(KovSERVP_PoolThreads(), 2);
    for (pthread_t t : again.threads) EXPECT_TRUE(pthread_equal(t, again.threads[0]));
}

TEST_F(ConnThreads, AnIdleThreadEndsWhenItsWaitRunsOutButTheLastStays) {
    KovSERVP_SetPoolLimits(8, 100);
    Gate gate;
    gate.hold = true;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(KovSERVP_PoolRun(Work, &gate, Starter, 0), 0);
    ASSERT_TRUE(Eventually([] { return KovSERVP_PoolThreads() == 3; }));
    Release(&gate);
    EXPECT_TRUE(Eventually([&] { return Done(&gate) == 3; }));
    EXPECT_TRUE(Eventually([] { return KovSERVP_PoolThreads() == kKovPoolKeptIdle; }));
    // Several waits later the last one is still there, and takes work.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(KovSERVP_PoolThreads(), kKovPoolKeptIdle);
    EXPECT_EQ(KovSERVP_PoolIdleThreads(), kKovPoolKeptIdle);
    Gate again;
    ASSERT_EQ(KovSERVP_PoolRun(Work, &again, Starter, 0), 0);
    EXPECT_TRUE(Eventually([&] { return Done(&again) == 1; }));
    EXPECT_TRUE(Eventually([] { return KovSERVP_PoolIdleThreads() == kKovPoolKeptIdle; }));
    EXPECT_EQ(again.threads.size(), 1u);
    EXPECT_EQ(KovSERVP_PoolThreads(), kKovPoolKeptIdle);
}

TEST_F(ConnThreads, NoIdleThreadIsKeptWithALimitOfNone) {
    KovSERVP_SetPoolLimits(0, 60000);
    Gate gate;
    ASSERT_EQ(KovSERVP_PoolRun(Work, &gate, Starter, 0), 0);
    EXPECT_TRUE(Eventually([&] { return Done(&gate) == 1; }));
    EXPECT_TRUE(Eventually([] { return KovSERVP_PoolThreads() == 0; }));
}

TEST_F(ConnThreads, ADrainEndsTheIdleThreadsAndWaitsForTheBusyOnes) {
    KovSERVP_SetPoolLimits(8, 60000);
    // Three threads at once, which then all wait.
    Gate idle;
    idle.hold = true;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(KovSERVP_PoolRun(Work, &idle, Starter, 0), 0);
    ASSERT_TRUE(Eventually([] { return KovSERVP_PoolThreads() == 3; }));
    Release(&idle);
    ASSERT_TRUE(Eventually([] { return KovSERVP_PoolIdleThreads() == 3; }));
    Gate busy;
    busy.hold = true;
    ASSERT_EQ(KovSERVP_PoolRun(Work, &busy, Starter, 0), 0);
    ASSERT_TRUE(Eventually([] { return KovSERVP_PoolIdleThreads() == 2; }));

    std::atomic<bool> drained{false};
    std::thread drain([&] {
        KovSERVP_PoolDrain();
        drained = true;
    });
    EXPECT_TRUE(Eventually([] { return KovSERVP_PoolThreads() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(drained.load());
    Release(&busy);
    drain.join();
    EXPECT_EQ(KovSERVP_PoolThreads(), 0);
    EXPECT_EQ(Done(&busy), 1);

    // The pool takes work again afterwards.
    Gate after;
    ASSERT_EQ(KovSERVP_PoolRun(Work, &after, Starter, 0), 0);
    EXPECT_TRUE(Eventually([&] { return Done(&after) == 1; }));
    EXPECT_TRUE(Eventually([] { return KovSERVP_PoolIdleThreads() == 1; }));
}

// The memory of a burst of connections goes back once the burst is over,
// never while a connection of it is still served, and once per burst: when
// the last of its threads goes idle (the pool keeps them all) or leaves
// (the pool keeps fewer).
TEST_F(ConnThreads, ABurstGivesItsMemoryBackOnceItIsOver) {
    struct Case {
        const char* name;
        int max_idle;
    } cases[] = {{"all stay idle", 32}, {"most leave", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KovSERVP_SetPoolLimits(c.max_idle, 60000);
        Gate most, last;
        most.hold = last.hold = true;
        for (int i = 0; i < 19; ++i) ASSERT_EQ(KovSERVP_PoolRun(Work, &most, Starter, 0), 0);
        ASSERT_EQ(KovSERVP_PoolRun(Work, &last, Starter, 0), 0);
        {
            std::unique_lock<std::mutex> hold(most.lock);
            ASSERT_TRUE(most.changed.wait_for(hold, std::chrono::seconds(60),
                                              [&] { return most.running == 19; }));
        }
        const int before = KovSERVP_PoolTrims();
        Release(&most);
        ASSERT_TRUE(Eventually([&] { return Done(&most) == 19; }));
        // One connection of the burst is still served.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_EQ(KovSERVP_PoolTrims(), before);
        Release(&last);
        EXPECT_TRUE(Eventually([&] { return KovSERVP_PoolTrims() == before + 1; }));
        EXPECT_TRUE(Eventually([&] { return KovSERVP_PoolThreads() == std::min(c.max_idle, 20); }));
        // Idle threads that stay give nothing back again.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_EQ(KovSERVP_PoolTrims(), before + 1);
        KovSERVP_PoolDrain();
    }
}

TEST_F(ConnThreads, AStartThatFailsLeavesTheWorkWithTheCaller) {
    Gate gate;
    EXPECT_EQ(KovSERVP_PoolRun(Work, &gate, FailingStarter, 0), 11);
    EXPECT_EQ(KovSERVP_PoolThreads(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Done(&gate), 0);
}

}  // namespace
}  // namespace zelsrvr_threads_test
