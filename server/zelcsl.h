// Load locks: a small fixed table of lock slots that keeps changes to one
// application group's segment tables, the id counters and the System Log
// group's inserts from running at the same time.
//
// An application-group id is hashed onto a slot (id modulo N - 2); the
// System Log group and the id counters (id 0) share slot N - 2, and slot
// N - 1 is the special lock. A slot is re-entrant for the thread that holds
// it. Inside a process a mutex per slot orders the threads; in process mode
// (one forked process per connection) a System V semaphore per slot orders
// the processes as well. A semaphore is always taken with SEM_UNDO, so a
// holder that dies, however it dies, gives its slot back.
//
// When process mode is asked for with semaphores switched off
// (ZEL_LOCK_SEMAPHORE=0), each slot orders the processes with a whole-file
// record lock on a private lock file instead: created exclusively in the
// private temporary directory, never through a link, mode 0600, and removed
// at once so that only the descriptors inherited by the forked processes
// remain.
//
// The table lives in the process and is inherited by forked children; the
// semaphore sets belong to the server instance and are removed by the
// accepting process (KovCSL_LockTerm). The trace of this module is
// component 25.

#ifndef SERVER_ZELCSL_H_
#define SERVER_ZELCSL_H_

#include "platform/zelsettings.h"

// Modes of KovCSL_LockInit.
inline constexpr int kKovCSLThreadMode = 0;   // mutexes only
inline constexpr int kKovCSLProcessMode = 1;  // mutexes and semaphores
// Any negative mode: not a server, mutexes only.

// Slot counts.
inline constexpr int kKovCSLDefaultLocks = 7;
inline constexpr int kKovCSLMaxLocks = 256;

// The listener port that a port of 0 stands for.
inline constexpr int kKovCSLDefaultPort = kKovDefaultPort;

// Builds the slot table: ZEL_LOAD_LOCK=0 switches load locks off (no slot,
// every lock request answers kKovCSFailed); ZEL_LOCK_NUM sets the number of slots
// (clamped to 7..256); ZEL_LOCK_SEMAPHORE switches semaphores on or off in
// process mode. The semaphore keys come from the library-server program's
// path and `port`. Result 0, or kKovCSFailed when a slot cannot be made (nothing is
// left behind then).
int KovCSL_LockInit(int port, int mode);

// Locks (operation 1) or unlocks (operation 0) the slot of an application
// group. `is_system_log` marks the System Log group (its id is remembered
// the first time), `special` asks for the special lock. Result 0; kKovCSFailed when
// load locks are off or not set up, the id is negative, or the semaphore
// or file lock fails (the slot is then not held). Unlocking a slot the
// caller does not hold does nothing and answers 0.
int KovCSL_Lock(int operation, int agid, int is_system_log, int special);

// Gives back every slot the calling thread holds, however often it took
// each: a connection that ends holding a slot must not leave it to the
// next connection its thread serves (the slot is re-entrant for the
// thread). Result 0, or kKovCSFailed when the cross-process layer could not be
// unlocked (the slot is given back to the threads all the same).
int KovCSL_UnlockThread();

// Removes every semaphore set and mutex and forgets the System Log id.
// Result 0, or kKovCSFailed when a semaphore set could not be removed.
int KovCSL_LockTerm();

// Mainframe resource-name locking; it has no lock step on this platform.
// Unless ZEL_LOAD_LOCK is 0, ZEL_CSL_NOENQ is a non-zero number or the
// prefix is empty, switches it on and forms the 256 names "<prefix>.<n>"
// (prefix cut to 63 characters). Result 0.
int KovCSL_LockInitVarda(const char* prefix);

// --- Module internals, open to the module's tests. ---

// KovCSL_LockInit with the file whose identity the semaphore keys are
// derived from given by the caller.
int KovCSLP_LockInitAt(const char* key_path, int port, int mode);

// The slot of a request among `slots` slots, given the remembered System
// Log id (0: none): -1 for a negative id.
int KovCSLP_SlotOf(int slots, int system_log_agid, int agid, int is_system_log, int special);

// The semaphore key of slot `slot`: ftok(key_path, slot + 4) plus the port
// (0 meaning kKovDefaultPort). False when ftok fails.
bool KovCSLP_SemaphoreKey(const char* key_path, int port, int slot, int* key);

// The number of slots (0 when none), the semaphore set id of a slot (-1
// when none) and the lock-file descriptor of a slot (-1 when none).
int KovCSLP_LockNum();
int KovCSLP_SemaphoreId(int slot);
int KovCSLP_LockFileFD(int slot);

// The resource name of a slot for the mainframe variant ("" when off).
const char* KovCSLP_EnqName(int slot);

#endif  // SERVER_ZELCSL_H_
