// A wait for a peer's bytes that looks again and again for a moment before
// it sleeps, where that pays.
//
// A process that blocks in a receive sleeps, and when its core has nothing
// else to run the core sleeps too. Waking both when the peer's bytes come
// costs the peer's send an interrupt to that core, and on some machines (a
// virtual machine whose idle cores halt at once, most of all) that costs
// tens of microseconds: more than serving a small request. A wait that
// mostly ends within microseconds (the answer to a request just sent, the
// next request of a client sending one after another) is spent better
// looking at the socket without blocking: the bytes are seen as they come,
// and the send that brings them wakes nobody.
//
// Looking costs the waiting core its time, and that pays only where the
// core would otherwise sit idle and the bytes do come within the look:
//   - A machine with no idle core (every core has a thread to run, by the
//     system's count of runnable threads, read at most every few
//     milliseconds) has no sleeping core to save a wake-up of: the time a
//     look takes is taken from other work. No wait looks then.
//   - At most half the cores a thread may run on have a thread of its
//     process looking at once, and a thread that may run on one core only
//     never looks: it would keep its peer from that core.
//   - A wait that outlasted its budget makes the next ones of the same
//     connection skip the looking, more of them the more often it missed,
//     until one ends within the budget again.
//   - Waits of one kind (one budget) in a process share what they found: a
//     look that saw the peer's end rather than bytes (a client that closes
//     after its one request) or that outlasted its budget counts against
//     the kind, and after misses in a row the waits of that kind (of every
//     connection, new ones too) skip the looking in a growing run. A look
//     that brings bytes ends the run. So a server whose connections end
//     after one request soon stops looking for a next one that never
//     comes, and one whose clients send requests one after another keeps
//     looking.
//
// The look only says that a receive will not block (bytes, the end of the
// stream or a failure): the caller receives as it would after a poll, so
// that every outcome is reported as it always was.

#ifndef WIRE_ZELSOCK_SPIN_H_
#define WIRE_ZELSOCK_SPIN_H_

#include <cstdint>

// How long a wait looks, in microseconds: for the answer to a request just
// sent (a small request's service fits), and for a client's next request
// after an answer (a client sending one after another has it ready).
inline constexpr int kKovCOMSpinAnswerUs = 200;
inline constexpr int kKovCOMSpinNextUs = 50;

// One connection's waits: how many are still to skip the looking, and how
// many in a row outlasted their budget. Zeroed, the next wait looks.
struct KovCOMSpin {
    std::uint32_t skip;
    std::uint32_t misses;
};

// Looks whether `fd` is readable (bytes, the end or a failure) for up to
// `budget_us`. True when it is; false when the budget ran out, or when this
// wait skips the looking (see above): the caller then waits as before.
bool KovCOM_SpinWait(KovCOMSpin* spin, int fd, int budget_us);

// Whether the machine has a core with nothing to run, as the waits ask it:
// null restores the system's count. The waits' shared findings are
// forgotten too. Module-private, for tests, which decide it themselves.
void KovCOMP_SpinSetIdleProbe(bool (*probe)());

// The threads of this process looking now. Module-private, for tests.
int KovCOMP_SpinLooking();

#endif  // WIRE_ZELSOCK_SPIN_H_
