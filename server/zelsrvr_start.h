// Start-up and shutdown of a server process: the configuration of its two
// connection records, the start of the trace, the database, the message log
// and the storage layer in order, the pid file, the private temporary
// directories and the signal set-up, then the accept loop, and afterwards
// the release of all of it in reverse.
//
// The layers above the server runtime (the request operations, the
// parameter buffer, the database core) are not called from here directly:
// the program hands their entry points over in a KovSERVHooks table before
// it calls KovSERV_Main (server/zelsrvmn.h). The accept loop itself and the
// signal handlers that stop it are server/zelsrvr_loop.h's; what the
// process shares, its private files and its clean exit are
// server/zelsrvr_proc.h's.

#ifndef SERVER_ZELSRVR_START_H_
#define SERVER_ZELSRVR_START_H_

#include <sys/types.h>

#include <cstddef>

#include "server/zelcsx.h"
#include "server/zelsrvr.h"
#include "wire/zelxport_ops.h"

// Program kinds (KovSERVP_DetermineFunc).
inline constexpr int kKovProgObjectServer = 0;   // "zelobjd"
inline constexpr int kKovProgLibraryServer = 1;  // "zelsockd"
inline constexpr int kKovProgUnknown = 2;

// What the program hands the server runtime from the layers above it.
// Any entry may be null; the step that needs it is then skipped (the system
// parameters) or runs without it.
struct KovSERVHooks {
    // The dispatcher's operation table (KovXPORT_SetServerOps).
    const KovXportOps* ops;
    // The print-option setters the fax-options exit writes with.
    const KovCSXParmSetter* fax_setters;  // kKovCSXFaxOptionCount entries
    // Ends the caller's unit of work with a rollback (KovCSX_SetRollback).
    KovCSXRollbackFunc rollback;
    // Reads the system parameters into a new record, and frees one.
    KovCS (*system_get)(KovServer* server, KovSystem** system);
    void (*system_free)(KovSystem* system);
    // The parameter buffer's start-up hook, called with the code-page handle.
    void* (*parms_init)(void* handle, int code_page);
    // Forgets what the layers above keep in the calling thread for the
    // connection it served (answers kept for its caller). A connection
    // thread calls it when its connection has ended, before the thread
    // serves another.
    void (*connection_end)();
};

// Installs the table (kept by pointer; normally a static of the program)
// and hands its entries to the modules that call them: the dispatcher's
// operation table, the fax-options setters and the rollback of the user
// exits.
void KovSERV_SetHooks(const KovSERVHooks* hooks);
const KovSERVHooks* KovSERV_GetHooks();

// --- Pid file ----------------------------------------------------------------

// "/tmp/.<instance>.pid" ("ARCHIVE" for a null or empty instance) into
// `buffer` of `size` bytes; false when the name does not fit.
bool KovSERVP_GetPidFilename(const char* instance, char* buffer, std::size_t size);

// Opens the pid file of the instance for this start and takes its lock,
// which is held for the life of the server (and of the processes it forks).
// The file is never opened through a link and is accepted only as a plain
// file with one name, owned by this user (or taken over by the superuser).
// 0 with the lock held; 1 when a running server of the instance holds the
// lock (nothing is changed then); 2 when the file cannot be used (the
// start goes on without it).
int KovSERVP_PidFileLock(const char* instance);
// Hands the pid file to the instance owner before privileges are dropped.
void KovSERVP_PidFileChown(uid_t uid, gid_t gid);
// Writes this process's id into the locked file (decimal, no newline).
// 0, or kKovCSFailed when there is no file or the write fails.
int KovSERVP_PidFileWrite();
// Removes the pid file when it is still the one this start locked, and
// closes it. Safe to call more than once.
void KovSERVP_PidFileRemove();

// --- Configuration and start-up ---------------------------------------------

// Fills the server's own record and its library-server link from the
// instance configuration; *thread_mode gets ZEL_USE_THREADS_FOR_REQUEST.
// `kind` is kKovProgObjectServer or kKovProgLibraryServer and may change
// to an object server (ZEL_LOCAL_SRVR). 0, or the failing step's code.
int KovSERVP_ConfigureServer(KovServer* own, KovServer* link, const char* instance, int* kind,
                             int* thread_mode);

// Runs the server on `context` (the process's handle) once the process is
// set up: starts everything in order, runs the accept loop, shuts down in
// reverse. The accept loop's result, or the failing step's code.
int KovSERVP_ArchiveServer(KovServerContext* context, const char* instance,
                           const char* converted_instance, int thread_mode);

// The message-posting form that the configuration layer reports through.
int KovSERVP_CfgMsgPoster(int msg_index, int rc, const char* file, int line);

#endif  // SERVER_ZELSRVR_START_H_
