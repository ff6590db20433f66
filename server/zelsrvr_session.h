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
// The same table keeps the failed logons of each client address, so that
// the delay before a logon from an address that keeps failing holds
// whichever process or thread takes that address's next logon.

#ifndef SERVER_ZELSRVR_SESSION_H_
#define SERVER_ZELSRVR_SESSION_H_

#include <cstdint>

// The number of no session.
inline constexpr std::uint32_t kKovNoSession = 0;

// Sessions the table holds at once; a logon beyond them takes the slot of
// the session idle the longest.
inline constexpr int kKovSessionSlots = 1 << 16;

// Maps the table of this process (and of the processes it forks after
// this) when there is none yet. 0, or 9 when it cannot be mapped.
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
// or 6 without a table.
int KovSERVP_SessionBegin(std::int32_t user, std::int64_t logon_time, std::int64_t limit,
                          std::int64_t now, std::uint32_t* session);

// A request of the session at `now`: 0 when the session lives (its idle
// time starts anew), else 13. A session found idle past its limit ends
// here. `user` and `logon_time` are those of the token that names it.
int KovSERVP_SessionTouch(std::uint32_t session, std::int32_t user, std::int64_t logon_time,
                          std::int64_t now);

// Ends the session (its logoff); nothing when it has already ended.
void KovSERVP_SessionEnd(std::uint32_t session, std::int32_t user, std::int64_t logon_time);

// --- Failed logons by client address ---------------------------------------

// Counts a failed logon from `address` at `now`.
void KovSERVP_LogonFailed(const char* address, std::int64_t now);

// Milliseconds that a logon from `address` waits at `now` before it is
// carried out: 0 for an address without recent failures, growing with
// each failure and capped at kKovLogonDelayCapMs. Failures older than
// kKovLogonFailureMemory seconds are forgotten.
std::int64_t KovSERVP_LogonDelay(const char* address, std::int64_t now);

inline constexpr std::int64_t kKovLogonDelayStepMs = 25;
inline constexpr std::int64_t kKovLogonDelayCapMs = 3000;
inline constexpr std::int64_t kKovLogonFailureMemory = 15 * 60;

#endif  // SERVER_ZELSRVR_SESSION_H_
