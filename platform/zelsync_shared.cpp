// Group commit across processes (ZelSync_SharedGrouped in zelsync.h): the
// rounds of a file's syncs kept in memory that every process of a server
// instance shares, so that a connection's process joins the sync another
// process runs instead of making one of its own.
//
// The table lives in an anonymous shared mapping made when the program (or
// the module that carries this code) is loaded, before the server forks its
// connection and pool processes, which all inherit it; an instance runs no
// other way. Nothing is written to disk beside the synced files, and a
// restarted server starts with a clean table. A program not forked from a
// common ancestor has its own table, and its syncs are simply not shared.
//
// A process may be killed at any point, so everything shared is built to
// survive its holder's death:
// - the locks are robust: the next to take one whose holder died is told
//   so, and puts the few fields it guards back in order;
// - the process whose sync runs holds the slot's `syncing` lock for as long
//   as it runs; the caller that will start the next round waits by taking
//   that lock, which the kernel hands on when the holder ends, normally or
//   not;
// - the other callers wait on a futex word, not on a condition variable: a
//   waiter killed inside a process-shared condition variable can leave it
//   waiting for a wake-up that never comes, and no condition variable has
//   a robust form. Their waits are bounded (kLivenessCheck), and one that
//   ends with the round still open looks whether anyone holds `syncing`:
//   nobody does when the process that ran the round (or was to start the
//   next) died, and the waiter then runs the next round itself.
// A round whose sync died with its process has no result; the next round
// covers its callers, since it starts after all of them came.

#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>

#include "platform/zelsync.h"

namespace {

// Files with rounds at one time: one per file being synced (the engine's
// log and the objects that groups append to). A file finding the table
// full syncs alone.
constexpr int kSlots = 256;
// Failed rounds remembered; a caller that finds more failures than this
// since it came cannot tell whether its own was one, and reports failure.
constexpr std::uint64_t kFailures = 8;
// How long a waiter waits before it looks whether the round's process is
// still there. Only a process killed during its sync makes this matter.
constexpr long kLivenessCheckNs = 50 * 1000 * 1000;

struct Failure {
    std::uint64_t from = 0, to = 0;  // the rounds the failed sync covered
    int rc = 0;
};

struct Slot {
    // Under the table's lock:
    dev_t dev = 0;
    ino_t ino = 0;
    std::uint32_t users = 0;    // callers using the slot now; a killed one stays counted
    bool made = false;          // its locks are set up
    pthread_mutex_t syncing;    // held by the caller whose sync runs
    pthread_mutex_t mu;         // the fields below
    std::uint64_t next = 1;     // the round callers join now: `started` + 1
    std::uint64_t started = 0;  // the last round whose sync started
    bool has_starter = false;   // a caller of round `next` waits to start it
    std::uint64_t failed = 0;   // failures recorded so far
    Failure failures[kFailures];
    std::uint64_t syncs = 0;    // syncs that ended
    std::uint64_t callers = 0;  // callers in ZelSync_SharedGrouped now
    // Written under `mu`, read without it by waiters:
    std::atomic<std::uint64_t> ended{0};          // the last round that ended, and every one before
    std::atomic<std::uint32_t> word[2] = {};      // changes when a round of its parity ends
    std::atomic<std::uint32_t> sleepers[2] = {};  // callers waiting on word[i]
};

struct Table {
    pthread_mutex_t mu;  // slot keys and users
    Slot slots[kSlots];
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free,
              "the shared rounds need atomics that work across processes");

Table* g_table = nullptr;

void MakeRobust(pthread_mutex_t* m) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
}

// Made at load, before any fork, so that every process of the instance
// has the same table. A failed mapping leaves every file syncing alone.
__attribute__((constructor)) void MakeTable() {
    void* p =
        mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    auto* table = new (p) Table;
    MakeRobust(&table->mu);
    g_table = table;
}

// Takes a robust lock; true when its last holder died holding it (the lock
// is then held, and marked usable again: the caller mends what it guards).
bool Lock(pthread_mutex_t* m) {
    if (pthread_mutex_lock(m) != EOWNERDEAD) return false;
    pthread_mutex_consistent(m);
    return true;
}

// Takes the slot's lock, mending what a holder that died may have left half
// done: a round started without `next` moved past it, or a starter that
// will never come.
void LockRounds(Slot* s) {
    if (!Lock(&s->mu)) return;
    s->next = std::max(s->next, s->started + 1);
    s->has_starter = false;
}

Slot* Claim(dev_t dev, ino_t ino) {
    if (g_table == nullptr) return nullptr;
    Lock(&g_table->mu);
    Slot* found = nullptr;
    Slot* idle = nullptr;
    for (Slot& s : g_table->slots) {
        if (s.made && s.dev == dev && s.ino == ino) {
            found = &s;
            break;
        }
        if (idle == nullptr && s.users == 0) idle = &s;
    }
    if (found == nullptr && idle != nullptr) {
        // Nobody is inside an idle slot, so its rounds can be taken over
        // as they stand; only a file's own callers ever join them.
        found = idle;
        if (!found->made) {
            MakeRobust(&found->syncing);
            MakeRobust(&found->mu);
            found->made = true;
        }
        found->dev = dev;
        found->ino = ino;
        found->has_starter = false;
        found->callers = 0;
        found->syncs = 0;
    }
    if (found != nullptr) ++found->users;
    pthread_mutex_unlock(&g_table->mu);
    return found;
}

void Release(Slot* s) {
    Lock(&g_table->mu);
    --s->users;
    pthread_mutex_unlock(&g_table->mu);
}

// The result of the round `round` once it ended (under the slot's lock):
// the failure of the sync that covered it, if one did. `seen` is the count
// of failures when the caller came; none before it can concern it.
int ResultOf(const Slot* s, std::uint64_t round, std::uint64_t seen) {
    if (s->failed - seen > kFailures) return EIO;
    for (std::uint64_t k = std::max(seen, s->failed - std::min(s->failed, kFailures));
         k < s->failed; ++k) {
        const Failure& f = s->failures[k % kFailures];
        if (f.from <= round && round <= f.to) return f.rc;
    }
    return 0;
}

void Wake(Slot* s, int parity) {
    s->word[parity].fetch_add(1);
    if (s->sleepers[parity].load() > 0)
        syscall(SYS_futex, &s->word[parity], FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// With `syncing` held: the caller's round `mine` ended meanwhile, or no
// sync runs and this caller runs the next round, which covers every caller
// that came so far (itself among them) and any round whose sync died.
int RunRound(Slot* s, std::uint64_t mine, std::uint64_t seen, int (*sync)(void*), void* arg) {
    LockRounds(s);
    if (s->ended.load() >= mine) {
        const int rc = ResultOf(s, mine, seen);
        pthread_mutex_unlock(&s->mu);
        pthread_mutex_unlock(&s->syncing);
        return rc;
    }
    const std::uint64_t round = s->next;
    const std::uint64_t from = s->ended.load() + 1;
    s->started = round;
    s->next = round + 1;
    s->has_starter = false;
    pthread_mutex_unlock(&s->mu);

    const int rc = sync(arg);

    LockRounds(s);
    if (rc != 0) {
        s->failures[s->failed % kFailures] = Failure{from, round, rc};
        ++s->failed;
    }
    ++s->syncs;
    s->ended.store(round);
    pthread_mutex_unlock(&s->mu);
    pthread_mutex_unlock(&s->syncing);
    Wake(s, static_cast<int>(round & 1));
    if (from < round) Wake(s, static_cast<int>((round - 1) & 1));
    return rc;
}

// A caller of round `mine` that does not start it: waits for its end on
// the word of its round's parity (a round of the other parity ending wakes
// nobody here), looking now and then whether the round lost its process.
int WaitForRound(Slot* s, std::uint64_t mine, std::uint64_t seen, int (*sync)(void*), void* arg) {
    const int parity = static_cast<int>(mine & 1);
    while (s->ended.load() < mine) {
        s->sleepers[parity].fetch_add(1);
        const std::uint32_t word = s->word[parity].load();
        long r = 0;
        if (s->ended.load() < mine) {
            const timespec wait{0, kLivenessCheckNs};
            r = syscall(SYS_futex, &s->word[parity], FUTEX_WAIT, word, &wait, nullptr, 0);
        }
        const int err = r != 0 ? errno : 0;
        s->sleepers[parity].fetch_sub(1);
        if (err != ETIMEDOUT || s->ended.load() >= mine) continue;
        // Nobody holding `syncing` while the round is open means the
        // process that held or was to take it is gone.
        const int t = pthread_mutex_trylock(&s->syncing);
        if (t == EBUSY) continue;
        if (t == EOWNERDEAD) pthread_mutex_consistent(&s->syncing);
        if (t == 0 || t == EOWNERDEAD) return RunRound(s, mine, seen, sync, arg);
    }
    LockRounds(s);
    const int rc = ResultOf(s, mine, seen);
    pthread_mutex_unlock(&s->mu);
    return rc;
}

}  // namespace

int ZelSync_SharedGrouped(dev_t dev, ino_t ino, int (*sync)(void* arg), void* arg) {
    Slot* s = Claim(dev, ino);
    if (s == nullptr) return sync(arg);
    LockRounds(s);
    const std::uint64_t mine = s->next;
    const std::uint64_t seen = s->failed;
    // The first caller of a round starts it, once the sync before has
    // ended; the others wait for it to end.
    const bool starter = !s->has_starter;
    s->has_starter = true;
    ++s->callers;
    pthread_mutex_unlock(&s->mu);

    int rc;
    if (starter) {
        Lock(&s->syncing);  // a holder that died has nothing to mend here
        rc = RunRound(s, mine, seen, sync, arg);
    } else {
        rc = WaitForRound(s, mine, seen, sync, arg);
    }

    LockRounds(s);
    --s->callers;
    pthread_mutex_unlock(&s->mu);
    Release(s);
    return rc;
}

bool ZelSync_SharedCounts(dev_t dev, ino_t ino, ZelSyncSharedCounts* counts) {
    if (g_table == nullptr) return false;
    Lock(&g_table->mu);
    bool found = false;
    for (Slot& s : g_table->slots) {
        if (!s.made || s.dev != dev || s.ino != ino) continue;
        LockRounds(&s);
        counts->syncs = s.syncs;
        counts->callers = s.callers;
        pthread_mutex_unlock(&s.mu);
        found = true;
        break;
    }
    pthread_mutex_unlock(&g_table->mu);
    return found;
}
