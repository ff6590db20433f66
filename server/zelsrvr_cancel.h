// Cancellable requests: a long request (document query, document and
// resource retrieval, bulk retrieval, search and print) runs in a worker
// thread while its connection goes on reading the client, so that the
// client's acknowledgements reach the worker and a cancel reaches it
// through KovCS_Cancel.
//
// The connection and its worker talk over a socket pair (the worker
// channel) with one-byte acknowledgements: "O" done or acknowledged, "*"
// done while the sender is cancelling. A waiting side polls its end in
// steps and gives up after an overall limit; both limits can be shortened
// for tests. Nothing here runs in a signal handler: a cancel is a plain
// call from the connection thread, and the flags both threads look at are
// read and written atomically.
//
// Thread mode only: in process mode, and on a database server, requests run
// in the connection.

#ifndef SERVER_ZELSRVR_CANCEL_H_
#define SERVER_ZELSRVR_CANCEL_H_

#include <cstdint>

#include "wire/zelserver.h"

// Limits of an acknowledgement wait: 1,800 seconds in all, polls of 5,000
// milliseconds unless set. Values below 1 restore the defaults.
void KovSERVP_SetAckLimits(int total_seconds, int poll_milliseconds);

// Starts a worker thread for the current request of `context`: -1 when the
// request must run in the connection, else the process id (the worker is a
// thread of this process).
int KovSERVP_AllowCancel(KovServerContext* context, int with_child_handler);
// Body of a worker thread; `copy` is the worker's context, which it frees.
void* KovSERVP_AllowCancelThread(void* copy);

// Writes the acknowledgement byte to the other side. With the
// close-after-acknowledgement flag set the channel is closed after it, and
// a worker thread first lets go of its connection (peer pointers, worker
// lock) and of the client (its transport object forgets the descriptor).
int KovSERVP_SendAck(KovServerContext* context);
// Waits for the other side's acknowledgement: 0 received, 1 cancelled,
// 2 failed. Also the dispatcher's acknowledgement-wait callback.
int KovSERVP_RecvAck(void* context);
// Closes the worker channel.
void KovSERVP_AckDestroy(KovServerContext* context);
// Waits until the connection's running worker has finished; `new_request`
// 1 when a request is waiting (codes 0, 1 and 2 do not wait); with
// `signal` set the worker is first told to stop.
int KovSERVP_WaitForLastRequest(KovServerContext* context, int new_request, int signal);
// Sets the running worker's cancel state to `state` (1 cancel, -1 the
// client went away) unless it is set, and cancels its operation.
void KovSERVP_CancelWorker(KovServerContext* context, std::int32_t state);
// Whether `code` runs in a worker, and how: kKovWorkerCancellable for the
// document queries and retrievals; kKovWorkerBulk for bulk retrieval and
// search, whose worker reads the rest of the request (its pieces) from the
// client and acknowledges once it has it all, then answers the client;
// kKovWorkerBulkPrint for bulk print, whose worker also lets go of the
// client after that acknowledgement, so that the connection answers; else
// 0.
inline constexpr int kKovWorkerCancellable = 1;
inline constexpr int kKovWorkerBulk = 2;
inline constexpr int kKovWorkerBulkPrint = 3;
int KovSERVP_WorkerClass(int code);
// The connection's cancel-poll callback while a worker thread runs.
int KovSERVP_ThreadDoneMessageHandler();

#endif  // SERVER_ZELSRVR_CANCEL_H_
