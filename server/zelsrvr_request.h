// The request loop of a connection: reading each request, the per-request
// set-up from its header with the identity check, the request checks, the
// dispatcher, the end of the connection and the response.
//
// Every connection (a thread or a forked process of the accept loop,
// zelsrvr_loop.h) runs KovSERVP_WaitForRequest until its client goes; a
// database server runs it for each request handed to it. Long requests are
// given to a worker (zelsrvr_cancel.h) and database-bound ones to the
// database-server pool (zelsrvr_pool.h); both call back into this unit
// only through the functions they are handed (KovSERVPRunRequest,
// KovSERVPRequestLoop), so neither depends on it.

#ifndef SERVER_ZELSRVR_REQUEST_H_
#define SERVER_ZELSRVR_REQUEST_H_

#include <cstdint>

#include "server/zelsrvr.h"
#include "wire/zelxport_srv.h"

// Seconds a connection may wait for (or spend reading) a request before it
// is dropped; 0 waits for ever. 600 unless set.
void KovSERVP_SetIdleLimit(int seconds);
int KovSERVP_GetIdleLimit();

// The request loop of a connection: `transport` is the record whose
// transport object carries the connection (normally &context->own);
// `saved` the handing connection's object on a database server, else null.
// The code that ended it, 0 for an orderly end.
int KovSERVP_WaitForRequest(KovServerContext* context, KovServer* transport, KovXportPri* saved);

// Carries out the request just read; `header` is its decoded connection
// record (may be null); `worker` -1 from the request loop, 0 inside a
// worker. The dispatcher's result.
int KovSERVP_ProcessRequest(KovServerContext* context, KovServer* header, int worker);

// Per-request set-up from the header. 0, or kKovCSNotAuthorised when the caller's identity is
// not that of a completed logon (the request is then answered with kKovCSNotAuthorised).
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
// Whether request `code` may write to the database: every request bound to
// it but those its row marks as reading only (kKovCodeReadsOnly).
int KovSERVP_RequestMayWrite(int code);
// Whether request `code` may write rows the user check reads (users,
// groups, memberships, rights): every request that may write but those its
// row marks as keeping them (kKovCodeKeepsCallers). After each
// such request the write generation moves (zelsrvr_catgen.h), so that
// every connection checks its caller again.
int KovSERVP_RequestMayChangeCallers(int code);

// The check of a caller whose identity token verified: the request layer
// installs one that reads the user from the catalogue (the user number and
// user id name the same user, access not revoked) and builds the request's
// logged-on user from it. 0 with *sec_id (heap block and list, freed with
// the request), or the result the request is answered with (kKovCSNotAuthorised). Without
// one the request gets the user number alone: no groups, no authority.
typedef int (*KovSERVPUserCheck)(KovServer* connection, std::int32_t user, const char* user_id,
                                 KovSecId** sec_id);
// The check's answer for a caller is used again, in the same thread, for
// that caller's next requests (on this connection or the next ones the
// thread serves) while the write generation stands where it stood before
// the check read it, for a second at most; setting a check forgets it.
void KovSERVP_SetUserCheck(KovSERVPUserCheck check);  // null: the default

// Forgets what the calling thread kept for the connection it served (the
// state of its waits), so that the next connection the thread serves
// starts afresh. The user check's kept answer stays: it is keyed by the
// caller and holds for a second at most.
void KovSERVP_ForgetThreadState();

// Cached system parameters: refresh when marked stale (0 or a code), and
// mark every worker's copy stale (SIGINT of a process-mode server).
int KovSERVP_GetSystemInfo(KovServerContext* context);
void KovSERVP_SystemHandler(int signal);

#endif  // SERVER_ZELSRVR_REQUEST_H_
