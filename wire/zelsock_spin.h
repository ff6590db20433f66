// A wait for a peer's bytes that looks again and again for a moment before
// it sleeps.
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
// Looking costs the waiting core its time, so a wait looks only for a
// short budget, and a wait that outlasted its budget makes the next ones
// of the same connection skip the looking, more of them the more often it
// missed, until one ends within the budget again. At most half the cores
// a thread may run on have a thread of its process looking at once, and a
// thread that may run on one core only never looks: it would keep its peer
// from that core.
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

#endif  // WIRE_ZELSOCK_SPIN_H_
