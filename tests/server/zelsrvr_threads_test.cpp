// The pool of connection threads on its own: work goes to the thread that
// went idle last, at most the set number of threads wait, a thread whose
// wait runs out ends, a drain ends the idle ones and waits for the busy
// ones, and a start that fails leaves the work with the caller. Idle
// threads that wait at listening sockets take clients themselves, keep one
// of them waiting there while they serve, and still take handed work.

#include "server/zelsrvr_threads.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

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

// A loopback listener on a free port, non-blocking as the pool wants it.
int Listener(std::uint16_t* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

int Connect(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// What the listening tests' take and body share: the gate that holds the
// bodies, the sockets taken, and how often a take found no client.
Gate* g_gate = nullptr;
std::atomic<int> g_empty_takes{0};

int TakeClient(int listener, void** argument) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        ++g_empty_takes;
        return 1;
    }
    *argument = reinterpret_cast<void*>(static_cast<std::intptr_t>(fd));
    return 0;
}

// Serves a taken client: waits at the gate, then closes the socket.
void ServeClient(void* argument) {
    Work(g_gate);
    close(static_cast<int>(reinterpret_cast<std::intptr_t>(argument)));
}

// Whether the client on `fd` has been served (its socket closed by the
// server) within five seconds.
bool Served(int fd) {
    timeval t{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    char byte = 0;
    return read(fd, &byte, 1) == 0;
}

class ListeningThreads : public ConnThreads {
  protected:
    void SetUp() override {
        g_gate = &gate_;
        g_empty_takes = 0;
        fds_before_ = loopkit::Descriptors();
        listener_ = Listener(&port_);
        ASSERT_GE(listener_, 0);
        listen_.fds = &listener_;
        listen_.count = 1;
        listen_.take = TakeClient;
        listen_.body = ServeClient;
        listen_.starter = Starter;
        listen_.stack_size = 256 * 1024;
    }
    void TearDown() override {
        Release(&gate_);
        KovSERVP_PoolListen(nullptr);
        KovSERVP_PoolDrain();
        KovSERVP_SetPoolLimits(-1, -1);
        if (listener_ >= 0) close(listener_);
        // The threads' epoll sets and event descriptors went with them.
        EXPECT_TRUE(Eventually([&] { return loopkit::Descriptors() == fds_before_; }))
            << loopkit::Descriptors() << " " << fds_before_;
        g_gate = nullptr;
    }
    Gate gate_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    KovSERVPPoolListen listen_;
    int fds_before_ = 0;
};

TEST_F(ListeningThreads, OneThreadServesClientAfterClientWithNoneStartedForThem) {
    KovSERVP_SetPoolLimits(4, 60000);
    ASSERT_TRUE(KovSERVP_PoolCanListen());
    ASSERT_EQ(KovSERVP_PoolListen(&listen_), 0);
    ASSERT_TRUE(Eventually([] { return KovSERVP_PoolIdleThreads() == 1; }));
    for (int i = 0; i < 20; ++i) {
        const int fd = Connect(port_);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(Served(fd)) << i;
        close(fd);
        ASSERT_TRUE(Eventually([] { return KovSERVP_PoolIdleThreads() == 2; })) << i;
    }
    // The thread that took the first client started one to wait in its
    // place; from then on the two suffice.
    EXPECT_EQ(KovSERVP_PoolThreads(), 2);
    std::lock_guard<std::mutex> hold(gate_.lock);
    ASSERT_EQ(gate_.threads.size(), 20u);
    std::vector<pthread_t> distinct;
    for (pthread_t t : gate_.threads) {
        if (std::find(distinct.begin(), distinct.end(), t) == distinct.end()) distinct.push_back(t);
    }
    EXPECT_LE(distinct.size(), 2u);
}

// The system wakes one waiting thread per client. When work is handed to
// that same thread at that moment, no other thread was woken for the
// client: it is still taken, and served while the work runs.
TEST_F(ListeningThreads, AClientThatCameAsWorkWasHandedIsServedWhileTheWorkRuns) {
    KovSERVP_SetPoolLimits(8, 60000);
    ASSERT_EQ(KovSERVP_PoolListen(&listen_), 0);
    const int first = Connect(port_);
    ASSERT_GE(first, 0);
    EXPECT_TRUE(Served(first));
    close(first);
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(Eventually([] { return KovSERVP_PoolIdleThreads() >= 2; })) << i;
        Gate handed;
        handed.hold = true;
        const int client = Connect(port_);
        ASSERT_GE(client, 0);
        ASSERT_EQ(KovSERVP_PoolRun(Work, &handed, Starter, 256 * 1024), 0);
        EXPECT_TRUE(Served(client)) << i;
        close(client);
        Release(&handed);
        ASSERT_TRUE(Eventually([&] { return Done(&handed) == 1; })) << i;
    }
}

TEST_F(ListeningThreads, ClientsAreTakenWhileEveryOtherThreadServes) {
    KovSERVP_SetPoolLimits(8, 60000);
    gate_.hold = true;
    ASSERT_EQ(KovSERVP_PoolListen(&listen_), 0);
    std::vector<int> clients;
    for (int i = 0; i < 6; ++i) {
        clients.push_back(Connect(port_));
        ASSERT_GE(clients.back(), 0);
        // Each held client keeps its thread, and another waits for the next.
        ASSERT_TRUE(Eventually([&] {
            std::lock_guard<std::mutex> hold(gate_.lock);
            return gate_.running == i + 1;
        })) << i;
    }
    EXPECT_TRUE(Eventually([] { return KovSERVP_PoolIdleThreads() >= 1; }));
    EXPECT_EQ(KovSERVP_PoolThreads(), 7);
    // Work handed to the pool goes to the idle thread at the listeners,
    // which has another wait there in its place.
    Gate handed;
    handed.hold = true;
    ASSERT_EQ(KovSERVP_PoolRun(Work, &handed, FailingStarter, 0), 0);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> hold(handed.lock);
        return handed.running == 1;
    }));
    EXPECT_TRUE(Eventually([] { return KovSERVP_PoolIdleThreads() >= 1; }));
    clients.push_back(Connect(port_));
    ASSERT_GE(clients.back(), 0);
    EXPECT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> hold(gate_.lock);
        return gate_.running == 7;
    }));
    Release(&handed);
    EXPECT_TRUE(Eventually([&] { return Done(&handed) == 1; }));
    Release(&gate_);
    for (int fd : clients) {
        EXPECT_TRUE(Served(fd));
        close(fd);
    }
}

// Threads that ended gave their slots back; the threads started later take
// them and wait at the listeners all the same.
TEST_F(ListeningThreads, ThreadsOnSlotsGivenBackStillTakeClients) {
    KovSERVP_SetPoolLimits(2, 60000);
    ASSERT_EQ(KovSERVP_PoolListen(&listen_), 0);
    for (int round = 0; round < 2; ++round) {
        gate_.hold = true;
        std::vector<int> clients;
        for (int i = 0; i < 5; ++i) {
            clients.push_back(Connect(port_));
            ASSERT_GE(clients.back(), 0);
            ASSERT_TRUE(Eventually([&] {
                std::lock_guard<std::mutex> hold(gate_.lock);
                return gate_.running == i + 1;
            })) << round * 10 + i;
        }
        Release(&gate_);
        for (int fd : clients) {
            EXPECT_TRUE(Served(fd)) << round;
            close(fd);
        }
        // All but the two the pool keeps have ended.
        ASSERT_TRUE(Eventually([] { return KovSERVP_PoolThreads() == 2; })) << round;
    }
}

TEST_F(ListeningThreads, NoThreadTakesAClientOnceTheListenersAreGiven) {
    KovSERVP_SetPoolLimits(4, 60000);
    ASSERT_EQ(KovSERVP_PoolListen(&listen_), 0);
    const int first = Connect(port_);
    ASSERT_GE(first, 0);
    EXPECT_TRUE(Served(first));
    close(first);
    ASSERT_EQ(KovSERVP_PoolListen(nullptr), 0);
    // The idle threads wait for work only now: a client stays queued.
    const int queued = Connect(port_);
    ASSERT_GE(queued, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Done(&gate_), 1);
    Gate handed;
    ASSERT_EQ(KovSERVP_PoolRun(Work, &handed, FailingStarter, 0), 0);
    EXPECT_TRUE(Eventually([&] { return Done(&handed) == 1; }));
    // Listening again, the idle threads take the queued client.
    ASSERT_EQ(KovSERVP_PoolListen(&listen_), 0);
    EXPECT_TRUE(Served(queued));
    close(queued);
    EXPECT_EQ(Done(&gate_), 2);
}

TEST_F(ListeningThreads, APoolThatKeepsNoIdleThreadCannotListen) {
    KovSERVP_SetPoolLimits(0, -1);
    EXPECT_FALSE(KovSERVP_PoolCanListen());
    KovSERVP_SetPoolLimits(1, -1);
    EXPECT_TRUE(KovSERVP_PoolCanListen());
}

}  // namespace
}  // namespace zelsrvr_threads_test
