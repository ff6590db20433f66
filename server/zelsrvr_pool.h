// The pool of database servers of a library server.
//
// With ZEL_NUM_DBSRVR set, a library server starts database servers:
// processes (threads in thread mode) that each hold one database
// connection for their whole life. A connection that receives a
// database-bound request hands the request, with the client's socket, to a
// free database server, which reads the request from the connection over a
// channel of its own, carries it out, answers the client directly and then
// tells the connection that it is done.
//
// Channels: a UNIX-domain socket pair (process mode), two pipes (thread
// mode, where descriptors travel as numbers). Every database server holds
// one end of the pool's shared request channel and every connection the
// other; a database server makes a fresh hand-over channel per request and
// passes one end of it to the connection over the request channel. Pool
// locks pair exactly one connection with one database server per exchange:
// System V semaphores or lock files between processes, mutexes between
// threads.
//
// How the connection and its database server tell each other that a
// request is done or cancelled is the cancellable-request layer's
// (server/zelsrvr_cancel.h); the request loop routes requests here
// (server/zelsrvr_request.h) and hands the pool, at its start, the request
// loop each database server runs. The settings of the pool's process locks
// are the process's (server/zelsrvr_proc.h).

#ifndef SERVER_ZELSRVR_POOL_H_
#define SERVER_ZELSRVR_POOL_H_

#include <cstdint>

#include "server/zelsrvr.h"
#include "wire/zelxport_srv.h"

// Makes a channel of `kind` (kKovChannel*): 0 or kKovCSFailed (message posted).
// Every descriptor starts at -1 and stays -1 on failure.
int KovSERVP_CreateFullDuplex(KovServerContext* context, int kind, KovChannel* a, KovChannel* b);

// The request loop a database server runs for each request handed to it:
// the request layer's KovSERVP_WaitForRequest, with `transport` the
// hand-over channel's record and `saved` its transport object.
typedef int (*KovSERVPRequestLoop)(KovServerContext* context, KovServer* transport,
                                   KovXportPri* saved);

// Starts the pool, whose database servers run `serve`: 0, kKovCSFailed or kKovCSNoMemory. Without
// database servers nothing is started.
int KovSERVP_SubSrvrInit(KovServerContext* context, KovSERVPRequestLoop serve);
// Closes the connections' side of the pool and, in the accepting process,
// removes its semaphore sets; in thread mode waits (up to 30 seconds) until
// the database-server threads have ended.
void KovSERVP_SubSrvrTerm(KovServerContext* context);

// The hand-over exchange; `side` 0 connection, 1 database server. In
// thread mode `peer` receives the other side's context. 0 or kKovCSFailed.
int KovSERVP_SubSrvrRequest(KovServerContext* context, int side, KovServerContext** peer);

// Hands the request just read to a database server (the connection's side
// of a hand-over): 0, or the failure that left the request unanswered.
int KovSERVP_HandToDbServer(KovServerContext* context);

// Takes (1) or releases (0) a pool lock: the mutex first, then the process
// lock (semaphore id or lock-file descriptor; -1 none). 0 or kKovCSFailed.
int KovSERVP_Lock(KovServerContext* context, int lock, ZelOSMutex* thread_lock, int take);
int KovSERVP_ProcessLock(KovServerContext* context, int lock, int take);
int KovSERVP_SemaphoreLock(KovServerContext* context, int semaphore, int take);

// Passes one descriptor (`descriptor` given) or `length` bytes of `data`
// over `channel`. 0 or kKovCSFailed (message posted).
int KovSERVP_SubSrvrXferRequest(KovServerContext* context, int send, int kind,
                                const KovChannel* channel, int* descriptor, void* data,
                                std::int32_t length);

// Byte loops on a channel end (`channel` a KovChannel*): the count moved.
// The transport reads and writes a handed-over request through them.
std::int32_t KovSERVP_SubSrvrRecv(void* channel, void* buffer, std::int32_t length);
std::int32_t KovSERVP_SubSrvrSend(void* channel, const void* buffer, std::int32_t length);

#endif  // SERVER_ZELSRVR_POOL_H_
