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
// While the pool listens, an idle thread waits in an epoll set of its own
// holding its slot's event descriptor (how work and the drain reach it) and
// the listeners, which it shares exclusively with the other idle threads:
// the system wakes one of them per client rather than all. Work is then
// handed over by writing the event descriptor, under the pool's lock, so
// that the descriptor is never written after its thread has closed it. A
// thread that takes a client leaves the idle list before it accepts, so no
// work can be handed to it meanwhile, and goes back on it when no client
// was there after all. The set is made when the thread first waits while
// the pool listens and closed when the thread ends; a change of listeners
// wakes every idle thread to make its set anew.
//
// What a burst of connections freed goes back to the system when the burst
// is over: once every thread has been idle for a second (the last
// thread of the burst to go idle, or to leave, waits that long and then
// trims), and again once the burst's idle threads have left.

#include "server/zelsrvr_threads.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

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
    // While its thread waits at the listeners: its event descriptor and
    // epoll set (both -1 otherwise), and the listeners' generation the set
    // was made for.
    int event = -1;
    int poller = -1;
    unsigned generation = 0;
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
    // The listeners idle threads wait on (none: they wait for work only),
    // changed with `generation`, and the threads taking a client now.
    std::vector<int> listeners;
    KovSERVPPoolListen listen{};
    unsigned generation = 1;
    int taking = 0;
    std::condition_variable taken;  // `taking` reached 0
};

Pool& ThePool() {
    static Pool* pool = new Pool;
    return *pool;
}

// Wakes the thread of an idle slot that work or the drain has reached.
// Called with the pool's lock held; a slot waiting for work only is
// notified by the caller once the lock is let go.
void WakeListening(Slot& slot) {
    if (slot.event < 0) return;
    const std::uint64_t one = 1;
    while (write(slot.event, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Closes what a slot's thread waited at the listeners with.
void CloseWaitSet(Slot& slot) {
    if (slot.poller >= 0) close(slot.poller);
    if (slot.event >= 0) close(slot.event);
    slot.poller = -1;
    slot.event = -1;
    // A slot given back is taken by the next thread, which makes its own.
    slot.generation = 0;
}

// Makes the slot's epoll set for the pool's listeners; false (and the slot
// waits for work only) when a descriptor cannot be had.
bool MakeWaitSet(Pool& pool, Slot& slot) {
    CloseWaitSet(slot);
    slot.generation = pool.generation;
    if (pool.listeners.empty()) return false;
    slot.event = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    slot.poller = epoll_create1(EPOLL_CLOEXEC);
    bool ok = slot.event >= 0 && slot.poller >= 0;
    if (ok) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = slot.event;
        ok = epoll_ctl(slot.poller, EPOLL_CTL_ADD, slot.event, &e) == 0;
    }
    for (std::size_t i = 0; ok && i < pool.listeners.size(); ++i) {
        epoll_event e{};
        e.events = EPOLLIN | EPOLLEXCLUSIVE;
        e.data.fd = pool.listeners[i];
        ok = epoll_ctl(slot.poller, EPOLL_CTL_ADD, pool.listeners[i], &e) == 0;
    }
    if (!ok) CloseWaitSet(slot);
    return ok;
}

// Idle threads that stay however long they wait.
int KeptIdle(const Pool& pool) {
    return pool.listeners.empty() ? kKovPoolKeptIdle : kKovPoolKeptListening;
}

// Whether an idle thread waits at the listeners (one that could not make
// its set waits for work only).
bool SomeoneListens(const Pool& pool) {
    for (const Slot* slot : pool.idle) {
        if (slot->poller >= 0) return true;
    }
    return false;
}

// Milliseconds from now until `at`, rounded up (-1: no end).
int MsUntil(Clock::time_point at) {
    if (at == Clock::time_point::max()) return -1;
    const auto left = at - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 24 * 3600 * 1000 ? 24 * 3600 * 1000 : static_cast<int>(ms);
}

// Waits for work, a client at the listeners or `until`, with the lock let
// go meanwhile. The listener found ready, or -1.
int WaitListening(Slot& slot, Clock::time_point until, std::unique_lock<std::mutex>& hold) {
    const int poller = slot.poller;
    const int event = slot.event;
    hold.unlock();
    epoll_event ready[4];
    const int n = epoll_wait(poller, ready, 4, MsUntil(until));
    int listener = -1;
    for (int i = 0; i < n; ++i) {
        if (ready[i].data.fd == event) {
            std::uint64_t count = 0;
            while (read(event, &count, sizeof count) < 0 && errno == EINTR) {
            }
        } else if (listener < 0) {
            listener = ready[i].data.fd;
        }
    }
    hold.lock();
    return listener;
}

// A thread that leaves the idle list to take a client: takes it with the
// lock let go. True with the slot's work set to serve it; false when none
// came (the thread is back on the idle list unless the pool drains).
bool TakeClient(Pool& pool, Slot& slot, int listener, std::unique_lock<std::mutex>& hold,
                bool* spare) {
    pool.idle.erase(std::find(pool.idle.begin(), pool.idle.end(), &slot));
    ++pool.taking;
    const KovSERVPPoolListen listen = pool.listen;
    hold.unlock();
    void* argument = nullptr;
    const int rc = listen.take(listener, &argument);
    hold.lock();
    if (--pool.taking == 0) pool.taken.notify_all();
    if (rc == 0) {
        slot.work = Work{listen.body, argument};
        ++pool.handed;
        pool.busy_peak =
            std::max(pool.busy_peak, pool.threads - static_cast<int>(pool.idle.size()));
        // The last thread at the listeners has someone else wait there.
        *spare = !pool.draining && !pool.listeners.empty() && !SomeoneListens(pool);
        return true;
    }
    if (!pool.draining) pool.idle.push_back(&slot);
    return false;
}

// Waits in `slot` for the next work; false when the thread is to end
// instead. Called and returns with the pool's lock held. `spare` is set
// when the thread took a client as the last one waiting at the listeners;
// `pending` is the listener of a client that woke the thread just as work
// was handed to it (-1: none), counted in `taking` (see HandOnClient).
bool AwaitWork(Pool& pool, Slot& slot, std::unique_lock<std::mutex>& hold, bool* spare,
               int* pending) {
    if (pool.draining || static_cast<int>(pool.idle.size()) >= pool.max_idle) return false;
    slot.work = Work{};
    slot.leave = false;
    if (slot.generation != pool.generation) MakeWaitSet(pool, slot);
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
        bool timed_out;
        if (slot.poller >= 0) {
            const Clock::time_point end = std::min(until, settled);
            const int listener = WaitListening(slot, end, hold);
            if (slot.work.body != nullptr || slot.leave) {
                // The system woke this thread alone for the client, so no
                // other waits for it: it is taken here too.
                if (listener >= 0 && slot.work.body != nullptr && !pool.draining &&
                    slot.generation == pool.generation) {
                    ++pool.taking;
                    *pending = listener;
                }
                break;
            }
            if (listener >= 0 && slot.generation == pool.generation) {
                if (TakeClient(pool, slot, listener, hold, spare)) return true;
                if (pool.draining) return false;
                continue;
            }
            if (slot.generation != pool.generation) {
                // The listeners changed: the set is made anew.
                MakeWaitSet(pool, slot);
                continue;
            }
            timed_out = Clock::now() >= end;
        } else {
            timed_out =
                slot.wake.wait_until(hold, std::min(until, settled)) == std::cv_status::timeout;
            if (!timed_out && slot.generation != pool.generation) MakeWaitSet(pool, slot);
        }
        if (timed_out && slot.work.body == nullptr && !slot.leave) {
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
            if (static_cast<int>(pool.idle.size()) <= KeptIdle(pool)) {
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

void* PooledThread(void* argument);

// Takes the client that woke a thread on `listener` as work was handed to
// it, and hands the client to another thread of the pool (an idle one or a
// new one), as a single accepting thread would; a client no thread can be
// started for is served here, before the work. Undoes the `taking` count
// AwaitWork made.
void HandOnClient(Pool& pool, const KovSERVPPoolListen& listen, int listener) {
    void* argument = nullptr;
    const int rc = listen.take(listener, &argument);
    {
        std::lock_guard<std::mutex> hold(pool.lock);
        if (--pool.taking == 0) pool.taken.notify_all();
    }
    if (rc != 0) return;
    if (KovSERVP_PoolRun(listen.body, argument, listen.starter, listen.stack_size) != 0)
        listen.body(argument);
}

// Starts a thread that waits at the listeners (without the pool's lock).
// 0 or the starter's error.
int StartWaiting(Pool& pool, const KovSERVPPoolListen& listen) {
    if (listen.starter == nullptr) return 22;
    {
        std::lock_guard<std::mutex> hold(pool.lock);
        pool.peak = std::max(pool.peak, ++pool.threads);
    }
    Work* first = new (std::nothrow) Work{};
    const int rc = first != nullptr ? listen.starter(PooledThread, listen.stack_size, first) : 12;
    if (rc != 0) {
        delete first;
        std::lock_guard<std::mutex> hold(pool.lock);
        if (--pool.threads == 0) pool.ended.notify_all();
    }
    return rc;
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
        // A thread started to wait at the listeners begins idle.
        if (work.body != nullptr) work.body(work.argument);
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
        bool spare = false;
        int pending = -1;
        if (!AwaitWork(pool, *slot, hold, &spare, &pending)) break;
        work = slot->work;
        const KovSERVPPoolListen listen = pool.listen;
        hold.unlock();
        if (spare) StartWaiting(pool, listen);
        if (pending >= 0) HandOnClient(pool, listen, pending);
        pthread_sigmask(SIG_SETMASK, &started_with, nullptr);
    }
    if (slot != nullptr) {
        CloseWaitSet(*slot);
        pool.spare.push_back(slot);
    }
    bool trim = false;
    // The last busy thread of a burst leaves while the others wait idle (the
    // pool kept as many as it may): it gives the burst's memory back once no
    // work has come for a while, as the last to go idle would. It stays
    // counted meanwhile, so a drain waits for it.
    const bool burst_left = pool.threads - 1 <= KeptIdle(pool) && pool.peak >= kTrimAfter;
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
    if (--pool.threads <= KeptIdle(pool) && !trim && pool.peak >= kTrimAfter) {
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
    bool spare = false;
    KovSERVPPoolListen listen;
    {
        std::lock_guard<std::mutex> hold(pool.lock);
        if (!pool.idle.empty()) {
            handed = pool.idle.back();
            pool.idle.pop_back();
            handed->work = Work{body, argument};
            WakeListening(*handed);
            // Work that takes the last thread at the listeners has another
            // wait there in its place.
            spare = !pool.draining && !pool.listeners.empty() && !SomeoneListens(pool);
            listen = pool.listen;
        } else {
            pool.peak = std::max(pool.peak, ++pool.threads);
        }
        ++pool.handed;
        pool.busy_peak =
            std::max(pool.busy_peak, pool.threads - static_cast<int>(pool.idle.size()));
    }
    if (handed != nullptr) {
        handed->wake.notify_one();
        if (spare) StartWaiting(pool, listen);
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
        WakeListening(*slot);
        slot->wake.notify_one();
    }
    pool.idle.clear();
    pool.ended.wait(hold, [&] { return pool.threads == 0; });
    pool.draining = false;
}

bool KovSERVP_PoolCanListen() {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> hold(pool.lock);
    return pool.max_idle > 0;
}

int KovSERVP_PoolListen(const KovSERVPPoolListen* listen) {
    Pool& pool = ThePool();
    std::unique_lock<std::mutex> hold(pool.lock);
    std::vector<int> fds;
    if (listen != nullptr && listen->fds != nullptr) {
        fds.assign(listen->fds, listen->fds + listen->count);
    }
    if (fds != pool.listeners) {
        pool.listeners = fds;
        ++pool.generation;
        // Idle threads make their sets anew: those waiting at the old
        // listeners leave them, those waiting for work only join.
        for (Slot* slot : pool.idle) {
            WakeListening(*slot);
            slot->wake.notify_one();
        }
    }
    pool.listen = listen != nullptr ? *listen : KovSERVPPoolListen{};
    pool.listen.fds = nullptr;
    if (listen == nullptr || fds.empty()) {
        pool.taken.wait(hold, [&] { return pool.taking == 0; });
        return 0;
    }
    if (pool.draining) return 0;
    // Idle threads that could not make their sets (for want of
    // descriptors) try again; with none idle, one is started.
    if (SomeoneListens(pool)) return 0;
    for (Slot* slot : pool.idle) {
        slot->generation = 0;
        slot->wake.notify_one();
    }
    if (!pool.idle.empty()) return 0;
    const KovSERVPPoolListen copy = pool.listen;
    hold.unlock();
    return StartWaiting(pool, copy);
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
