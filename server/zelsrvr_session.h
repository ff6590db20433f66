// The sessions of a server run: which logons are still alive.
//
// An identity token (zelsrvr_token.h) proves that this run issued it, but
// a proof alone cannot be taken back. So every completed logon also begins
// a session here, whose number the token carries, and a request's token
// counts only while its session lives. A session ends at its logoff, when
// it has been idle for longer than its limit, or when the table needs its
// slot for a new logon and it is the one idle the longest.
//
// The table lies in memory shared by every process of the run: it is
// mapped once, before the first connection process or database server is
// forked, and threads see it as it is. Every field of it is a lock-free
// atomic, so that a connection of one process ends the session that a
// request of another process checks, with no lock between processes that
// a killed process could leave held.
//
// The same table keeps the failed logons of each user id and of each
// client address, so that the turn a logon is given holds whichever
// process or thread takes it (KovSERVP_LogonBegin).

#ifndef SERVER_ZELSRVR_SESSION_H_
#define SERVER_ZELSRVR_SESSION_H_

#include <cstdint>

// The number of no session.
inline constexpr std::uint32_t kKovNoSession = 0;

// Sessions the table holds at once; a logon beyond them takes the slot of
// the session idle the longest.
inline constexpr int kKovSessionSlots = 1 << 16;

// Maps the table of this process (and of the processes it forks after
// this) when there is none yet. 0, or kKovCSNoMemory when it cannot be mapped.
int KovSERVP_SessionsInit();

// Ends every session and forgets every failed logon (a server run starts
// anew; tests). Nothing without a table.
void KovSERVP_SessionsClear();

// Seconds on the clock that every process of the machine shares and that
// never goes back, which sessions count their idle time on.
std::int64_t KovSERVP_SessionClock();

// Begins the session of a logon of `user` at `logon_time` (the token's
// time) that ends once idle for more than `limit` seconds (none when 0 or
// less), at `now` (KovSERVP_SessionClock). 0 with its number in *session,
// or kKovCSFailed without a table.
int KovSERVP_SessionBegin(std::int32_t user, std::int64_t logon_time, std::int64_t limit,
                          std::int64_t now, std::uint32_t* session);

// A request of the session at `now`: 0 when the session lives (its idle
// time starts anew), else kKovCSNotAuthorised. A session found idle past its limit ends
// here. `user` and `logon_time` are those of the token that names it.
int KovSERVP_SessionTouch(std::uint32_t session, std::int32_t user, std::int64_t logon_time,
                          std::int64_t now);

// Ends the session (its logoff); nothing when it has already ended.
void KovSERVP_SessionEnd(std::uint32_t session, std::int32_t user, std::int64_t logon_time);

// --- Failed logons ----------------------------------------------------------
//
// Passwords are not to be guessed at the speed of the server. Failed
// logons are counted by user id, by client address and by the pair of
// both. Once a user id or an address has more failed logons than the free
// ones (among them those still running: each logon counts as failed until
// it ends otherwise, so that logons sent side by side count from the
// first on), each further logon of it waits for its turn in a queue of
// its own, the turns spaced further apart with each failure; one whose turn
// lies further off than the longest wait gets none and is refused without
// being carried out (KovSERVP_LogonStanding tells its caller when). While
// the whole server fails more logons a second than its limit, logons also
// queue for the server. A user id that has logged on from an address, and
// has not failed there since, is held up neither by its id's queue nor by
// the server's: the attack on an id from elsewhere does not slow its owner
// down. Failures are forgotten after a quarter of an hour without one.

// The limits in force (ZEL_LOGON_* settings; see KovSERVP_LogonLimits).
struct KovLogonLimits {
    long free_failures = 3;
    std::int64_t step_ms = 250;
    std::int64_t max_ms = 5000;
    std::int64_t wait_max_ms = 10000;
    long failures_per_second = 20;
    std::int64_t memory_ms = 15 * 60 * 1000;
};

// Reads the limits from the settings.
KovLogonLimits KovSERVP_LogonLimits();

// Milliseconds on the clock that every process of the machine shares and
// that never goes back, which the logon turns are taken on.
std::int64_t KovSERVP_LogonClock();

// Logons of one user id from one address that may run side by side and
// still pass as its owner's; more than that queue as any other logons do.
inline constexpr std::uint32_t kKovLogonKnownSideBySide = 32;

// The turn of one logon.
struct KovLogonTurn {
    std::int64_t wait_ms = 0;  // how long it waits before it is carried out
    bool too_far = false;      // its turn would be too far off: it has none
    // This logon is the first held up since the id's (address's) failures
    // passed the free ones: the crossing is to be logged.
    bool user_crossed = false;
    bool address_crossed = false;
    // Failed and running logons of the id and of the address before it.
    std::uint32_t user_failures = 0;
    std::uint32_t address_failures = 0;
};

// Counts a logon of `user_id` from `address` (either may be empty) that
// begins at `now` (KovSERVP_LogonClock) and gives it its turn. Every logon
// begun is ended with KovSERVP_LogonEnd, one refused for its turn as
// failed. Without a table every logon runs at once.
KovLogonTurn KovSERVP_LogonBegin(const char* user_id, const char* address, std::int64_t now,
                                 const KovLogonLimits& limits);

// Where a waiting logon stands now.
struct KovLogonStanding {
    // The user id has logged on from the address and not failed there
    // since: the logon need wait no longer.
    bool known = false;
    // Logons of the id and of the address that have failed (not those
    // still running).
    std::uint32_t user_failures = 0;
    std::uint32_t address_failures = 0;
};
KovLogonStanding KovSERVP_LogonStanding(const char* user_id, const char* address, std::int64_t now,
                                        const KovLogonLimits& limits);

// How a logon ended: refused for its user id or password (or refused for
// its turn), logged on, or neither (it was not carried out, or failed for
// another reason).
enum class KovLogonOutcome { kFailed, kLoggedOn, kOther };

// Ends a logon begun by KovSERVP_LogonBegin.
void KovSERVP_LogonEnd(const char* user_id, const char* address, KovLogonOutcome outcome,
                       std::int64_t now, const KovLogonLimits& limits);

#endif  // SERVER_ZELSRVR_SESSION_H_
