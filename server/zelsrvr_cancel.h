// Cancellable requests: a long request (document query, document and
// resource retrieval, bulk retrieval, search and print) runs in a worker
// (a thread, or a forked process in process mode) while its connection
// goes on reading the client, so that the client's acknowledgements reach
// the worker and a cancel reaches it. The same machinery lets a database
// server (server/zelsrvr_pool.h) and its connection tell each other that a
// request is done or cancelled.
//
// The connection and its worker talk over a channel (the worker channel;
// for a database server its hand-over channel) with one-byte
// acknowledgements: "O" done or acknowledged, "*" done while the sender is
// cancelling. A waiting side polls its end in steps and gives up after an
// overall limit; both limits can be shortened for tests.
//
// Threads reach each other with plain calls under the context locks. Between
// processes the signals of the protocol are used (SIGCHLD a worker process
// ended, SIGUSR1 a database server is done or the client went away, SIGUSR2
// cancel, SIGTERM stop a worker process), but no handler does more than set
// a flag: the connection acts on the flags in its own waits
// (KovSERVP_HandleSignals), and a database server or worker process takes
// its cancel signals in a thread of its own with sigwaitinfo, which then
// cancels the running operation as an ordinary call.

#ifndef SERVER_ZELSRVR_CANCEL_H_
#define SERVER_ZELSRVR_CANCEL_H_

#include <signal.h>

#include <cstdint>

#include "server/zelsrvr.h"
#include "wire/zelxport_codes.h"

// Limits of an acknowledgement wait: 1,800 seconds in all, polls of 5,000
// milliseconds unless set. Values below 1 restore the defaults.
void KovSERVP_SetAckLimits(int total_seconds, int poll_milliseconds);

// What a worker thread runs: the request of its context, which the
// request layer carries out (KovSERVP_ProcessRequest). Its result is not
// used: the worker answers the client itself.
typedef int (*KovSERVPRunRequest)(KovServerContext* worker);

// Starts a worker for the current request of `context`: -1 when the
// request must run in the connection; in thread mode the process id (the
// worker is a thread of this process that runs `run` on a copy of the
// context: a kept thread of the server's pool when one is idle, which
// forgets the request before the connection goes on); in process mode the
// worker process's id in the connection and 0 in the worker process, which
// goes on to carry out the request itself.
int KovSERVP_AllowCancel(KovServerContext* context, int with_child_handler, KovSERVPRunRequest run);

// Writes the acknowledgement byte to the other side. With the
// close-after-acknowledgement flag set the channel is closed after it, and
// a worker thread first lets go of its connection (peer pointers, worker
// lock) and of the client (its transport object forgets the descriptor).
int KovSERVP_SendAck(KovServerContext* context);
// Waits for the other side's acknowledgement: 0 received, 1 cancelled,
// 2 failed. Also the dispatcher's acknowledgement-wait callback.
int KovSERVP_RecvAck(void* context);
// Closes the connection's or the worker's end of the worker channel (a
// database server's context keeps its hand-over channel).
void KovSERVP_AckDestroy(KovServerContext* context);
// Destroys the locks a connection made for its worker or database server.
void KovSERVP_DropWorkerLocks(KovServerContext* context);
// Waits until the connection's running worker has finished; `new_request`
// 1 when a request is waiting (codes 0, 1 and 2 do not wait); with
// `signal` set the worker is first told to stop.
int KovSERVP_WaitForLastRequest(KovServerContext* context, int new_request, int signal);
// Sets the running worker's cancel state to `state` (1 cancel, -1 the
// client went away) unless it is set, and cancels its operation.
void KovSERVP_CancelWorker(KovServerContext* context, std::int32_t state);
// Whether `code` runs in a worker, and how: the worker class of its row in
// the code table (KovXPortWorker, wire/zelxport_codes.h), 0 for none.
int KovSERVP_WorkerClass(int code);

// --- Process mode -----------------------------------------------------------

// Signal handlers of a connection process: SIGCHLD while a worker process
// runs, SIGUSR1 while a request is with a database server. They only set a
// flag.
void KovSERVP_ChildHandler(int signal);
void KovSERVP_SubSrvrDoneHandler(int signal);
// Acts on the flags those handlers set: a finished worker process is
// reaped, a database server that is done is acknowledged, and a database
// server that died with the request (its hand-over channel at end of file
// without a done signal) ends the connection, so that the client sees an
// error instead of waiting for ever. Called from the connection's waits.
void KovSERVP_HandleSignals(KovServerContext* context);
// The handler SIGUSR1 and SIGUSR2 have while database servers are forked;
// a database server takes them in its cancel thread instead.
void KovSERVP_SubSrvrCancelHandler(int signal);
// Starts the cancel thread of a database server or worker process: the
// calling thread blocks `signals` for good and the cancel thread waits for
// them; each one cancels the running operation (SIGUSR1: the client went
// away, SIGUSR2 and SIGTERM: cancel) and marks the done signal. 0, or kKovCSFailed
// when the thread cannot start.
int KovSERVP_StartCancelThread(KovServerContext* context, const sigset_t* signals);
void KovSERVP_StopCancelThread(KovServerContext* context);
// A database server after its acknowledgement: waits until a cancel signal
// that is on its way has been taken, then clears the cancel and done
// states, so that the next request starts clean.
void KovSERVP_CancelThreadSettle(KovServerContext* context);

#endif  // SERVER_ZELSRVR_CANCEL_H_
