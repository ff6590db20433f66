// Entry and exit of request operations, and the cancel state of a
// connection.
//
// Every request operation begins with KovCS_Startup(server) and ends by
// returning what KovCS_Shutdown(server, result) returns. On a local
// connection the outermost pair runs the operation as the instance owner
// (effective group, then effective user), with a file-creation mask of 077,
// and opens on demand what the operation may need: the database, the
// message log and the storage layer. Nested operations share that opening;
// the outermost exit closes what the entry opened and puts the ids and the
// mask back. Every connection, local or remote, is checked against its
// inactivity limit and its cancel mark. KovCS_InitSubSystem and
// KovCS_TermSubSystem hold one subsystem open across operations (a server
// holds the message log and the storage layer for its whole life, a
// database server the database).
//
// The database and the storage layer sit above this one. They are reached
// through a table of their entry points (KovCSSubsystems) that the layer
// above both fills (KovCS_RegisterSubsystems in request/zelcs.h) before any
// local operation runs. A database or storage entry that is missing from
// the table makes the opening fail with kKovCSFailed; the message log, which has no
// opening of its own yet, counts as opened when its entries are missing.
//
// What runs inside the bracket, and the logon that makes a user known to
// the inactivity check, belong to the request operations themselves.

#ifndef SERVER_ZELCS_CORE_H_
#define SERVER_ZELCS_CORE_H_

#include <cstdint>

#include "wire/zelserver.h"
#include "wire/zelxport_ops.h"

// Subsystem type numbers of KovCS_InitSubSystem and KovCS_TermSubSystem.
inline constexpr int kKovCSSubDatabase = 0;
inline constexpr int kKovCSSubStorage = 1;
inline constexpr int kKovCSSubMessages = 2;

// Results besides 0 that the bracket itself gives: kKovCSCancelled and
// kKovCSTimedOut (wire/zelcs_results.h).

// The entry points of the layers that a local operation opens on demand.
struct KovCSSubsystems {
    // Database (db/zelsys.h).
    int (*db_startup)(KovServer* server);
    int (*db_shutdown)(KovServer* server);
    int (*db_init)(KovServer* server);
    int (*db_term)(KovServer* server, int rc);
    void (*db_cancel)(KovServer* server, int flag);
    int (*db_get_code_page)(KovServer* server, std::int32_t* code_page);
    int (*db_get_dbms_version)(KovServer* server, char* buffer);
    // Message log: opened for the connection and closed again. Both may be
    // null while the system log has nothing to open.
    int (*msg_init)(KovServer* server, int mode);
    void (*msg_term)();
    // Storage layer (storage/zelcssm.h).
    KovCS (*sm_startup)(KovServer* server);
    KovCS (*sm_shutdown)(KovServer* server);
    KovCS (*sm_version)(KovServer* server, char* version);
    KovCS (*sm_file_get)(KovServer* server, const char* file_name, KovCSDataCallback data);
};

// Installs the table (kept by pointer: it must outlive every operation,
// normally a static). Call before local operations run; null removes it.
void KovCS_SetSubsystems(const KovCSSubsystems* table);
// The installed table, or a table of null entries.
const KovCSSubsystems* KovCS_GetSubsystems();

// Declares that this process, and every process it forks from now on, runs
// as the owner `uid`/`gid` (real, effective and saved ids alike) under the
// file-creation mask 077 for good: a server says so once it has become the
// instance owner at its start. The outermost entry of an operation of a
// connection owned by these ids then neither asks for nor switches the ids
// and the mask, which are already what the operation needs. Nothing else
// may change the ids or the mask of such a process afterwards.
void KovCS_SettleProcess(std::uint32_t uid, std::uint32_t gid);

// Entry of a request operation: 0, 1 (cancelled), 15 (inactivity limit
// exceeded, and every later entry of the connection too) or the code of a
// subsystem that could not be opened. On any non-zero result the exit has
// already been done and the caller returns the result at once.
KovCS KovCS_Startup(KovServer* server);

// Exit of a request operation: closes what the outermost entry opened and
// returns the operation's final result (0 becomes 1 when the connection
// was cancelled).
KovCS KovCS_Shutdown(KovServer* server, KovCS result);

// Holds subsystem `type` open across operations until KovCS_TermSubSystem.
// 0 or a code.
KovCS KovCS_InitSubSystem(KovServer* server, int type);
// Releases a held subsystem; the outermost exit then closes it. 0, kKovCSFailed when
// the subsystem was not started, or a code.
KovCS KovCS_TermSubSystem(KovServer* server, int type);

// Cancels the running operation of the connection and of its chain of
// extra connections: marks them cancelled and interrupts what they wait
// on. Called in the thread that carries out the connection's operations,
// which alone writes the record. Returns the connection. Request code 2 is
// answered with 1 by the dispatcher.
KovServer* KovCS_Cancel(KovServer* server);
// From another thread: interrupts the database statement the running
// operation of a local connection waits on, when a unit of work is open.
// The record itself is left alone; the thread that carries out its
// operations marks it cancelled (KovCS_Cancel), normally from its
// cancel-poll callback, which KovCS_IsCancelled calls.
void KovCS_Interrupt(KovServer* server);
// 1 when the connection is cancelled, else 0; the cancel-poll callback, if
// any, is called until it answers 0 first.
int KovCS_IsCancelled(KovServer* server);
// Clears the cancel mark of the chain and the connection, except on a local
// connection whose operation is still open.
void KovCS_CancelClear(KovServer* server);

// The inactivity check alone: 0, 1 (cancelled) or 15.
KovCS KovCS_ServerTimeout(KovServer* server);

// The database's code page on a local connection; kKovCSFailed on a remote one or
// when the database cannot tell.
KovCS KovCS_ServerCodePage(KovServer* server, std::int32_t* code_page);

#endif  // SERVER_ZELCS_CORE_H_
