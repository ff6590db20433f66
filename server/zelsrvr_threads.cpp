// The pool of connection threads (see zelsrvr_threads.h).
//
// Each idle thread waits on a slot of its own that the pool lists while the
// thread is idle. Handing work over takes the slot off the list and fills
// it in under the pool's lock, and wakes that one thread once the lock is
// let go, so that the thread does not wake only to wait for the lock. A
// thread whose wait runs out takes its own slot off the list before it
// ends, and a drain empties the list, marking every slot to leave.
//
// Slots are never freed: a thread that ends gives its slot back for the
// next thread to take, so a wake-up that comes late finds a slot that is
// still there (at worst it wakes a later thread, which looks again and
// waits on). The pool's state is never destroyed either: a detached thread
// may still be returning from its last unlock while the process exits.
//
// What a burst of connections freed goes back to the system when the burst
// is over: once every thread has been idle for a second (the last
// thread of the burst to go idle, or to leave, waits that long and then
// trims), and again once the burst's idle threads have left.

#include "server/zelsrvr_threads.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Threads a burst must have had for the memory they freed to be given
// back once they are all idle and again once the last of them has left.
constexpr int kTrimAfter = 16;

// How long every thread must have been idle before the memory a burst
// freed is given back: a trim walks every heap under its lock and stops
// every CPU running the process's threads to flush its address cache, so
// it waits for the burst to be over rather than for the moment no
// connection happens to be open, which a steady load of many clients passes
// through several times a second.
constexpr auto kTrimSettle = std::chrono::seconds(1);

// Work handed to a thread.
struct Work {
    KovSERVPPooledBody body = nullptr;
    void* argument = nullptr;
};

// An idle thread's place in the pool.
struct Slot {
    std::condition_variable wake;
    Work work;           // set when work is handed over
    bool leave = false;  // set when the pool is drained
};

struct Pool {
    std::mutex lock;
    std::vector<Slot*> idle;   // the thread idle longest at the front
    std::vector<Slot*> spare;  // slots of threads that have ended
    int threads = 0;           // started and not yet ended
    int peak = 0;              // the most threads since the last trim
    int busy_peak = 0;         // the most busy threads since the last settled trim
    std::uint64_t handed = 0;  // work handed out so far
    int trims = 0;             // memory given back so far
    bool draining = false;
    std::condition_variable ended;  // `threads` reached 0
    int max_idle = kKovPoolMaxIdle;
    int idle_ms = kKovPoolIdleMs;
};

Pool& ThePool() {
    static Pool* pool = new Pool;
    return *pool;
}

// Waits in `slot` for the next work; false when the thread is to end
// instead. Called and returns with the pool's lock held.
bool AwaitWork(Pool& pool, Slot& slot, std::unique_lock<std::mutex>& hold) {
    if (pool.draining || static_cast<int>(pool.idle.size()) >= pool.max_idle) return false;
    slot.work = Work{};
    slot.leave = false;
    pool.idle.push_back(&slot);
    const Clock::time_point now = Clock::now();
    auto until = now + std::chrono::milliseconds(pool.idle_ms);
    // The last thread of a burst to go idle gives its memory back once no
    // work has come for a while.
    const bool settles = pool.busy_peak >= kTrimAfter &&
                         static_cast<int>(pool.idle.size()) == pool.threads;
    const std::uint64_t handed = pool.handed;
    Clock::time_point settled = settles ? now + kTrimSettle : Clock::time_point::max();
    while (slot.work.body == nullptr && !slot.leave) {
        if (slot.wake.wait_until(hold, std::min(until, settled)) == std::cv_status::timeout &&
            slot.work.body == nullptr && !slot.leave) {
            if (settled != Clock::time_point::max() && Clock::now() >= settled) {
                settled = Clock::time_point::max();
                if (pool.handed == handed && pool.busy_peak >= kTrimAfter) {
                    pool.busy_peak = 0;
                    ++pool.trims;
                    // The thread stays listed: work handed over meanwhile is
                    // seen once the lock is back.
                    hold.unlock();
                    malloc_trim(0);
                    hold.lock();
                }
                continue;
            }
            if (Clock::now() < until) continue;
            // The last idle thread stays for the next connection.
            if (static_cast<int>(pool.idle.size()) <= kKovPoolKeptIdle) {
                until = Clock::now() + std::chrono::milliseconds(pool.idle_ms);
                continue;
            }
            // Still listed, since nothing has taken it off.
            pool.idle.erase(std::find(pool.idle.begin(), pool.idle.end(), &slot));
            return false;
        }
    }
    return slot.work.body != nullptr;
}

void* PooledThread(void* argument) {
    Pool& pool = ThePool();
    Work* first = static_cast<Work*>(argument);
    Work work = *first;
    delete first;
    // Named so that the threads that serve connections can be told from
    // the rest of the server's (a thread's name is inherited by the
    // threads it starts, so the name is its own only from here).
    pthread_setname_np(pthread_self(), "zelconn");
    // Each piece of work starts with the signals blocked that a new thread
    // would have blocked, whatever the last one left.
    sigset_t started_with;
    pthread_sigmask(SIG_SETMASK, nullptr, &started_with);
    Slot* slot = nullptr;
    std::unique_lock<std::mutex> hold(pool.lock, std::defer_lock);
    for (;;) {
        work.body(work.argument);
        hold.lock();
        if (slot == nullptr) {
            if (!pool.spare.empty()) {
                slot = pool.spare.back();
                pool.spare.pop_back();
            } else {
                slot = new (std::nothrow) Slot;
                if (slot == nullptr) break;
            }
        }
        if (!AwaitWork(pool, *slot, hold)) break;
        work = slot->work;
        hold.unlock();
        pthread_sigmask(SIG_SETMASK, &started_with, nullptr);
    }
    if (slot != nullptr) pool.spare.push_back(slot);
    bool trim = false;
    // The last busy thread of a burst leaves while the others wait idle (the
    // pool kept as many as it may): it gives the burst's memory back once no
    // work has come for a while, as the last to go idle would. It stays
    // counted meanwhile, so a drain waits for it.
    const bool burst_left = pool.threads - 1 <= kKovPoolKeptIdle && pool.peak >= kTrimAfter;
    if (!burst_left && !pool.draining && pool.busy_peak >= kTrimAfter && pool.threads > 1 &&
        static_cast<int>(pool.idle.size()) == pool.threads - 1) {
        const std::uint64_t handed = pool.handed;
        hold.unlock();
        std::this_thread::sleep_for(kTrimSettle);
        hold.lock();
        trim = pool.handed == handed && pool.busy_peak >= kTrimAfter;
        if (trim) {
            pool.busy_peak = 0;
            ++pool.trims;
        }
    }
    if (--pool.threads <= kKovPoolKeptIdle && !trim && pool.peak >= kTrimAfter) {
        trim = true;
        pool.peak = pool.threads;
        pool.busy_peak = 0;
        ++pool.trims;
    }
    if (pool.threads == 0) pool.ended.notify_all();
    hold.unlock();
    // The threads of a burst have left (or have all been idle a while):
    // what they freed goes back to the system, which a trim while they
    // waited could not give from their own heaps' free lists.
    if (trim) malloc_trim(0);
    return nullptr;
}

}  // namespace

int KovSERVP_PoolRun(KovSERVPPooledBody body, void* argument, KovSERVPThreadStarter starter,
                     std::size_t stack_size) {
    Pool& pool = ThePool();
    Slot* handed = nullptr;
    {
        std::lock_guard<std::mutex> hold(pool.lock);
        if (!pool.idle.empty()) {
            handed = pool.idle.back();
            pool.idle.pop_back();
            handed->work = Work{body, argument};
        } else {
            pool.peak = std::max(pool.peak, ++pool.threads);
        }
        ++pool.handed;
        pool.busy_peak =
            std::max(pool.busy_peak, pool.threads - static_cast<int>(pool.idle.size()));
    }
    if (handed != nullptr) {
        handed->wake.notify_one();
        return 0;
    }
    Work* first = new (std::nothrow) Work{body, argument};
    const int rc = first != nullptr ? starter(PooledThread, stack_size, first) : 12;
    if (rc != 0) {
        delete first;
        std::lock_guard<std::mutex> hold(pool.lock);
        if (--pool.threads == 0) pool.ended.notify_all();
    }
    return rc;
}

void KovSERVP_PoolDrain() {
    Pool& pool = ThePool();
    std::unique_lock<std::mutex> hold(pool.lock);
    pool.draining = true;
    for (Slot* slot : pool.idle) {
        slot->leave = true;
        slot->wake.notify_one();
    }
    pool.idle.clear();
    pool.ended.wait(hold, [&] { return pool.threads == 0; });
    pool.draining = false;
}

void KovSERVP_SetPoolLimits(int max_idle, int idle_ms) {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> hold(pool.lock);
    pool.max_idle = max_idle < 0 ? kKovPoolMaxIdle : max_idle;
    pool.idle_ms = idle_ms < 0 ? kKovPoolIdleMs : idle_ms;
}

int KovSERVP_PoolIdleThreads() {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> hold(pool.lock);
    return static_cast<int>(pool.idle.size());
}

int KovSERVP_PoolTrims() {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> hold(pool.lock);
    return pool.trims;
}

int KovSERVP_PoolThreads() {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> hold(pool.lock);
    return pool.threads;
}
