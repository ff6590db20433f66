// The catalogue generation of a server run: a number that changes whenever
// the catalogue rows that describe application groups, their applications
// and permission rows, storage sets or nodes change.
//
// Whoever keeps answers read from those rows (the request layer keeps the
// records it bound for a connection) notes the generation before it reads
// them and uses them again only while the generation is still the same.
// The writers change the number when they write such a row and again when
// their unit of work commits, so a reader that read before the commit sees
// a newer number afterwards and reads again.
//
// The number lies in memory shared by every process of the run: it is
// mapped once, before the first connection process or database server is
// forked, and threads see it as it is. A process without the mapping (a
// program with a local connection, tests) counts in a number of its own,
// which is right for its own writes and reads.
//
// The numbers see only the writes of this server run. Another program or
// server on the same database writes without moving them, so a kept answer
// is also given up once it is older than a second (KovSERVP_KeptFresh):
// a change made elsewhere reaches new requests within that time. Past the
// second, an answer is still used while the database file and its
// write-ahead log have not changed since before it was read (every commit,
// whoever makes it, writes one of them), for a minute at most.

#ifndef SERVER_ZELSRVR_CATGEN_H_
#define SERVER_ZELSRVR_CATGEN_H_

#include <cstdint>

// Maps the shared number of this process (and of the processes it forks
// after this) when there is none yet; it starts where the process's own
// number stands. 0, or kKovCSNoMemory when it cannot be mapped.
int KovSERVP_CatalogGenerationInit();

// The current generation.
std::uint64_t KovSERVP_CatalogGeneration();

// A catalogue row of the kinds above has changed or is about to be
// committed: the generation moves on.
void KovSERVP_CatalogChanged();

// The write generation, kept beside it in the same shared memory: a number
// that moves after every request that may have written the rows a caller
// is built from (KovSERVP_RequestMayChangeCallers), before the request is
// answered. Whoever keeps what it read of those rows (the user check keeps
// the rights of a request's caller, built from the user and group rows)
// uses it again only while the number is still the one it noted before the
// reading.
std::uint64_t KovSERVP_WriteGeneration();
void KovSERVP_Written();

// How long a kept answer may be used after it was read, in milliseconds,
// and how long while the watched database is unchanged.
constexpr std::int64_t kKovSERVPKeepLimitMs = 1000;
constexpr std::int64_t kKovSERVPQuietKeepLimitMs = 60000;

// A file's last change counts only once it is this old: a file system
// stamps a change with a clock that moves in steps, so a change in the same
// step as the one before leaves the stamp as it was; older than a step, any
// later change moves it. A stamp with a fraction of a second comes from a
// system that stamps in ticks of a few milliseconds at most; one on a whole
// second may come from one that stamps in steps of up to two seconds.
constexpr std::int64_t kKovSERVPSettledMs = 2000;
constexpr std::int64_t kKovSERVPSettledFineMs = 50;

// The database file whose changes the kept answers of this process are
// held against (its write-ahead log is the same path with "-wal"): set by
// the database layer at each connect; another file starts the watch anew,
// and null or "" ends it.
void KovSERVP_WatchDatabase(const char* path);

// Milliseconds on a clock that never goes back (tests may set another).
std::int64_t KovSERVP_KeepClock();

// Whether an answer read at `read_at` (KovSERVP_KeepClock, noted before the
// reading) may be used again: it is at most a second old, or at most a
// minute old and the watched database's files have been seen unchanged, and
// settled, since a moment before `read_at` (a look at them stands for a
// second, so a change made elsewhere still counts within a second).
bool KovSERVP_KeptFresh(std::int64_t read_at);

// Replaces the clock (tests); null restores the monotonic one.
void KovSERVP_SetKeepClock(std::int64_t (*clock)());

#endif  // SERVER_ZELSRVR_CATGEN_H_
