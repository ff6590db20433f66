// The accept loop of a server and the connection workers it starts.
//
// The accepting process waits for clients on the listening sockets and gives
// each accepted connection a worker of its own: a thread with a 2 MiB stack
// that works on a heap copy of the server context (thread mode, the default)
// or a forked process (process mode). The worker runs the connection's
// request loop (zelsrvr_request.h, included here for the callers that set
// it up): it reads one request at a time, sets the connection up from
// the request header, checks the caller's identity, hands the request to the
// dispatcher and sends the response. A process ends with its connection; a
// thread forgets what it kept of the connection and waits in the pool of
// connection threads (zelsrvr_threads.h) for the next one.
//
// Start-up and shutdown of the whole server (configuration, pid file,
// subsystems, the process-group signal) are the server program's; it calls
// KovSERVP_Srvr once everything is up and removes its pid file when it
// returns. Logon itself is a request operation; the request loop only
// issues the logon's identity token and checks it on later requests
// (server/zelsrvr_token.h). Long requests run in a worker thread while the
// connection reads the client (server/zelsrvr_cancel.h); database servers
// are left to the module that builds them.
//
// Signal handlers only set the process's stop flag (zelsrvr_proc.h) and
// wake the loop that waits; the loops end in order from there.

#ifndef SERVER_ZELSRVR_LOOP_H_
#define SERVER_ZELSRVR_LOOP_H_

#include <cstddef>
#include <cstdint>

#include "server/zelsrvr.h"
#include "server/zelsrvr_request.h"
#include "server/zelsrvr_threads.h"

// Runs the accept loop on `context` (the accepting process's context, also
// the process's handle) until the server stops: 0 for an orderly stop, else
// the code that stopped it. A failed accept, fork or thread creation only
// refuses that connection. When the loop ends in thread mode it waits until
// every connection and worker thread has ended, the idle threads of the
// pool included.
int KovSERVP_Srvr(KovServerContext* context);

// An object server that does not know its identity yet learns it from its
// library server: the link logs on internally as "ZELOBJD" (nobody is
// logged on; the answer carries the library server's id), the id becomes
// this server's, and the link logs off. The accept loop calls it before
// each connection until it succeeds, so a library server that is down at
// first is tried again at the next connection. 0 when the id is known (or
// the server is no object server), else the logon's failure.
int KovSERVP_LibraryServerLogon(KovServerContext* context);

// SIGTERM of the accepting process (also called with 0 when the accept loop
// ends): stops the server and wakes the accept loop. Called with 0 it also
// sends SIGTERM to the process group when this process leads it (else to
// the connection processes it started).
void KovSERVP_TermHandler(int signal);
// SIGTERM of a connection process: stops it; the request loop ends at its
// next wait.
void KovSERVP_ClientServerHandler(int signal);

// How a connection thread is started when the pool has none idle;
// replaceable so that a failed start can be shown. Same contract as
// ZelOS_ThreadCreate.
void KovSERVP_SetThreadStarter(KovSERVPThreadStarter starter);  // null: the default

// The connection number after `current` in thread mode (10,000 after
// 10,000,000).
std::int32_t KovSERVP_NextConnNumber(std::int32_t current);

#endif  // SERVER_ZELSRVR_LOOP_H_
