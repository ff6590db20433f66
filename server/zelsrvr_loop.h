// The accept loop of a server, the connection workers it starts and the
// request loop every connection runs.
//
// The accepting process waits for clients on the listening sockets and gives
// each accepted connection a worker of its own: a thread with a 2 MiB stack
// that works on a heap copy of the server context (thread mode, the default)
// or a forked process (process mode). The worker runs the connection's
// request loop: it reads one request at a time, sets the connection up from
// the request header, checks the caller's identity, hands the request to the
// dispatcher and sends the response; it ends with the connection.
//
// Start-up and shutdown of the whole server (configuration, pid file,
// subsystems, the process-group signal) are the server program's; it calls
// KovSERVP_Srvr once everything is up and removes its pid file when it
// returns. Logon itself is a request operation; this layer only issues the
// logon's identity token and checks it on later requests
// (server/zelsrvr_token.h). Long requests run in a worker thread while the
// connection reads the client (server/zelsrvr_cancel.h); database servers
// are left to the module that builds them.
//
// Signal handlers only set ZelSVCTerminate and wake the loop that waits; the
// loops end in order from there.

#ifndef SERVER_ZELSRVR_LOOP_H_
#define SERVER_ZELSRVR_LOOP_H_

#include <signal.h>

#include <cstddef>
#include <cstdint>

#include "wire/zelserver.h"
#include "wire/zelxport_srv.h"

// ---------------------------------------------------------------------------
// Process globals shared by the accepting process and its workers.

// Set when the server stops; every loop ends at its next step.
extern volatile sig_atomic_t ZelSVCTerminate;
// This server's identity and whether it is known (an object server learns
// it from its library server).
extern char ServerId[64];
extern int ServerIdInit;
// Stale flags of the cached system parameters: one per database server plus
// one for the accepting process (index 0). Made and freed by the start-up;
// null when there are none.
extern std::uint32_t* UpdateableSystemInfo;
extern int UpdateableSystemCount;
// The program title ("zelsockd" or "zelsockd-PROD") that process titles
// begin with; set by the start-up.
extern char VantrelTitleStr[256];

// Stack size of every worker thread of the runtime.
inline constexpr std::size_t kKovWorkerStackSize = 0x200000;

// Seconds a connection may wait for (or spend reading) a request before it
// is dropped; 0 waits for ever. 600 unless set.
void KovSERVP_SetIdleLimit(int seconds);
int KovSERVP_GetIdleLimit();

// ---------------------------------------------------------------------------
// Accept loop and connection workers.

// Runs the accept loop on `context` (the accepting process's context, also
// in Handle) until the server stops: 0 for an orderly stop, else the code
// that stopped it. A failed accept, fork or thread creation only refuses
// that connection. When the loop ends in thread mode it waits until every
// connection thread has ended.
int KovSERVP_Srvr(KovServerContext* context);

// Body of a connection thread; `copy` is a KovServerContext copy that the
// thread owns and frees.
void* KovSERVP_ServerThread(void* copy);

// SIGTERM of the accepting process (also called with 0 when the accept loop
// ends): sets ZelSVCTerminate and wakes the accept loop. Called with 0 it
// also sends SIGTERM to the process group when this process leads it (else
// to the connection processes it started).
void KovSERVP_TermHandler(int signal);
// SIGTERM of a connection process: sets ZelSVCTerminate; the request loop
// ends at its next wait.
void KovSERVP_ClientServerHandler(int signal);

// Connection threads still running in this process.
int KovSERVP_ActiveConnections();
// Counts a worker thread as it starts (1) and ends (-1): a worker may
// outlive its connection (a bulk print goes on after the answer), and the
// accept loop waits for the workers as for the connections before it
// returns.
void KovSERVP_CountWorkerThread(int delta);

// How a connection worker is started; replaceable so that a failed start
// can be shown. Same contract as ZelOS_ThreadCreate.
typedef int (*KovSERVPThreadStarter)(void* (*start)(void*), std::size_t stack_size, void* argument);
void KovSERVP_SetThreadStarter(KovSERVPThreadStarter starter);  // null: the default

// ---------------------------------------------------------------------------
// Connection request loop.

// The request loop of a connection: `transport` is the record whose
// transport object carries the connection (normally &context->own);
// `saved` the handing connection's object on a database server, else null.
// The code that ended it, 0 for an orderly end.
int KovSERVP_WaitForRequest(KovServerContext* context, KovServer* transport, KovXportPri* saved);

// Carries out the request just read; `header` is its decoded connection
// record (may be null); `worker` -1 from the request loop, 0 inside a
// worker. The dispatcher's result.
int KovSERVP_ProcessRequest(KovServerContext* context, KovServer* header, int worker);

// Per-request set-up from the header. 0, or 13 when the caller's identity is
// not that of a completed logon (the request is then answered with 13).
int KovSERVP_ServerSetup(KovServerContext* context, KovServer* header);

// Whether the connection ends after this request; sets the response flags.
// 1 ends it.
int KovSERVP_CheckForDoneStatus(KovServerContext* context, KovServer* header);

// Sends the current response: 0, 1 without sending when the connection's
// cancel state is set, or the send's failure.
int KovSERVP_SendResponse(void* context);

// The routing lists of request codes.
int KovSERVP_IsDBCall(int code);
int KovSERVP_IsSMCall(int code);
// Whether `code` may run before a logon.
int KovSERVP_IsPreLogonCall(int code);

// The check of a caller whose identity token verified: the request layer
// installs one that reads the user from the catalogue (the user number and
// user id name the same user, access not revoked) and builds the request's
// logged-on user from it. 0 with *sec_id (heap block and list, freed with
// the request), or the result the request is answered with (13). Without
// one the request gets the user number alone: no groups, no authority.
typedef int (*KovSERVPUserCheck)(KovServer* connection, std::int32_t user, const char* user_id,
                                 KovSecId** sec_id);
void KovSERVP_SetUserCheck(KovSERVPUserCheck check);  // null: the default

// Cached system parameters: refresh when marked stale (0 or a code), and
// mark every worker's copy stale.
int KovSERVP_GetSystemInfo(KovServerContext* context);
void KovSERVP_SystemHandler(int signal);

// The connection number after `current` in thread mode (10,000 after
// 10,000,000).
std::int32_t KovSERVP_NextConnNumber(std::int32_t current);

#endif  // SERVER_ZELSRVR_LOOP_H_
