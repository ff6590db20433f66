// The server context of a process and its copies.
//
// The accepting process keeps its context in `Handle` (signal handlers find
// it there). Every connection thread, database-server thread and worker
// thread works on a heap copy of a context, made here, and frees that copy
// when it ends. A copy shares with its source only what the source owns and
// outlives it (the kept configuration, the instance copy, the cached user
// and system records of a connection); it owns its own block, the private
// system parameters inside it and the locks it makes itself, and nothing
// else. Start-up, the accept loop and the connection loops that use these
// are left to the rest of the server runtime.

#ifndef SERVER_ZELSRVR_H_
#define SERVER_ZELSRVR_H_

#include "wire/zelserver.h"

// The context of this process, for signal handlers; set by the accepting
// process before anything else.
extern KovServerContext* Handle;

// Returns Handle.
KovServerContext* KovSERVP_GetHandle();

// Whom a context copy is for.
enum KovContextCopyKind : int {
    kKovCopyConnection = 0,  // a connection thread
    kKovCopyDbServer = 1,    // a database-server thread
    kKovCopyWorker = 2,      // the worker of a cancellable request
};

// Makes a heap copy of `source` for a thread: the transport-record slot and
// the transport word are cleared; a link pointer that pointed at the
// source's own link record points at the copy's, whose transport state is
// cleared; for a connection or worker on a library server the system
// parameters pointer points at the copy's private record, filled from the
// source's cached parameters (null on an object server and for a database
// server); `stale_index` becomes the copy's stale-flag index (-1 for a
// connection thread). The copy owns no lock of the source. Result 0 with
// *copy, or 9 when memory runs out (*copy null).
int KovSERVP_CopyContext(const KovServerContext* source, KovContextCopyKind kind, int stale_index,
                         KovServerContext** copy);

// Ends a copy: destroys the locks it owns and frees its block. What it
// shares with its source is left alone.
void KovSERVP_FreeContextCopy(KovServerContext* copy);

// Makes lock `lock` of `context` (owned by it); 0, or 9 when out of memory.
int KovSERVP_MakeContextLock(KovServerContext* context, KovContextLock lock);

// Lets `to` use the lock `lock` of `from` without owning it.
void KovSERVP_ShareContextLock(KovServerContext* to, const KovServerContext* from,
                               KovContextLock lock);

// Destroys the locks that `context` owns and clears every lock slot.
void KovSERVP_DestroyContextLocks(KovServerContext* context);

#endif  // SERVER_ZELSRVR_H_
