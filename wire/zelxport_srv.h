// The server side of the transport: the connection object (KovXportPri)
// that hangs on a connection record, and the operations through which the
// server runtime opens, accepts, reads requests, sends responses, hands a
// connection to a worker or a database server, and closes.
//
// One object serves one transport connection. It owns an XDR stream with
// its fragment state (zelxport.h) and the transport's call table, the
// request and response records of the request in progress, and the
// streaming state that the dispatcher arms for each request: the
// connection loop's three callbacks, the acknowledgement intervals and
// counter, the response mode and the broken flag. Partial responses (rows,
// hits, data chunks) go through KovXPORTP_ServerResponseSendCont, which
// hands them to the connection loop's response-send callback; that callback
// normally calls KovXPORT_ServerResponseSend.
//
// Request ids: a request is read under the id after the last one (fragments
// of other ids before it are skipped), and every response goes out under
// the id of the fragments last read.
//
// Reading ahead: an object that the server allows it
// (KovXPORTP_ServerReadAhead) takes whatever the client has sent, as far as
// its read buffer has room, in the receives that bring the bytes it needs,
// so that an upload's data mostly comes with its request in one receive.
// The bytes read ahead stay in the object for its next reads. Where a request
// changes hands, the fragments read ahead that carry its id go with it
// (to a worker thread's object at KovXPORT_ServerThreadInit; a worker
// process has them in its copy, and KovXPORTP_ServerRequestForked drops
// them from the connection's), and the connection keeps those of later
// requests. Nothing is read ahead while the reading is lent to a worker,
// by a worker's object, or through an alternative transport; where the
// socket itself goes to another process (database servers) the server
// does not allow it.
//
// An object is used by one thread at a time. KovXPORT_ServerThreadInit is
// the hand-over point to a worker: the worker's object takes over the read
// state, the buffers (duplicated) and the inflater and deflater (moved: the
// parent's pointers are cleared, nothing is copied byte for byte). The two
// flags that a connection loop may look at from its own thread while the
// operation runs (done callback called, broken) are atomic.
//
// Results are KovCS codes: 0, 2 the connection failed, 3 a text could not
// be converted, 4 the transport library was refused, 9 out of memory.
//
// The dispatcher (KovXPORT_ServerRequestProcess) and the streaming
// callbacks of the request operations (zelxport_cb.h) are built on this.

#ifndef WIRE_ZELXPORT_SRV_H_
#define WIRE_ZELXPORT_SRV_H_

#include <atomic>
#include <cstdint>

#include "wire/zelxport.h"
#include "wire/zelxport_hdr.h"

// The connection loop's callbacks, each called with the user data that the
// loop gave the dispatcher.
//   acknowledgement wait: blocks until the client has acknowledged the
//     partial responses sent so far; 0 when it did, non-zero when the
//     exchange is cancelled or broken;
//   done: the whole request, every uploaded piece included, has been read;
//   response send: sends the response the object's current-response
//     pointer names (normally through KovXPORT_ServerResponseSend); 0 on
//     success.
typedef int (*KovXportAckWaitFunc)(void* user_data);
typedef int (*KovXportDoneFunc)(void* user_data);
typedef int (*KovXportResponseSendFunc)(void* user_data);

// Response modes of a partial response.
inline constexpr int32_t kKovXportModeAppend = 1;  // append to the open message, keep it open
inline constexpr int32_t kKovXportModeOwn = 0;     // a message of its own, ended at once
inline constexpr int32_t kKovXportModeEnd = -1;    // append when one is open, end the message
inline constexpr int32_t kKovXportModeIdle = -2;   // no request in progress / final response
inline constexpr int32_t kKovXportModeHeld = -3;   // no message: what the stream holds back goes

// The transport connection object of a connection record.
struct KovXportPri {
    void* saved_cb_data;  // the owner's row_user_data when the request began
    KovServer* owner;
    KovXPortRequest request;
    KovXPortResponse response;
    // Normally &request and &response; redirected while a continuation
    // request is read or a partial response is sent.
    KovXPortRequest* cur_request;
    KovXPortResponse* cur_response;
    ZelXdrStream* stream;  // its record is the fragment state

    uint32_t ack_count;  // partial responses sent or pieces read
    // 1: the client's acknowledgement of the data chunks sent so far is due
    // and not yet read (KovXPORTP_CountRespAck); it is read before anything
    // else goes out or comes in.
    int32_t ack_deferred;
    uint32_t resp_ack;   // partial responses per client acknowledgement
    uint32_t req_ack;    // uploaded pieces per server acknowledgement

    KovXportAckWaitFunc ack_wait;
    KovXportDoneFunc done;
    std::atomic<int32_t> done_called;
    KovXportResponseSendFunc response_send;
    void* user_data;

    int32_t record_closed;        // 1: no response message is open
    int32_t response_mode;        // kKovXportMode*
    std::atomic<int32_t> broken;  // 1 after a send failed
    int32_t continuation;         // 1 while a request is processed: reads go to cont_request
    // The transport's streaming option was switched off by the request and
    // is switched off once its final response has gone (see
    // KovXPORTP_StreamOption).
    int32_t option_off_pending;
    // The server allows this object to read ahead (see above).
    int32_t read_ahead;
    KovXPortRequest cont_request;
    KovXPortResponseFlags response_flags;  // copied into every response sent
    char message[kKovXPortMessageSize];    // message text of the final response

    // Streaming state the dispatcher sets for the callbacks (zelxport_cb.h).
    uint32_t chunk_size;            // response chunk size; 0 counts as 32,767
    KovXPortFunc saved_func;        // code echo of partial responses
    KovApplGroup* saved_applgroup;  // hits are encoded against it (borrowed)
    KovCompressType transfer_type;  // stamped on document and resource chunks
    int32_t first_call;             // bulk search: the found sender has not run yet
    // Bulk retrieval: the pending document response, its flag, the bulk
    // code, the type of the data chunks ("D" until set), and the record that
    // the continuation pieces of a bulk request are read into (its group
    // shapes the documents of later pieces and belongs to the operation).
    KovXPortResponse bulk_response;
    int32_t bulk_pending;
    KovXPortFunc bulk_func;
    KovCompressType bulk_type;
    KovXPortRequest bulk_request;

    // Reading lent to a worker thread (KovXPORTP_LendReading). In the
    // connection's object: `lent` while the worker may read the client
    // through this object, `turn` who reads it now (kKovXportTurn*),
    // `left` a request the worker read that was not its acknowledgement
    // and now waits in `lent_request` for the connection, the descriptor
    // that wakes a connection standing aside and the client's. In the
    // worker's object: `reader`, the connection's object, and the
    // descriptor that wakes the connection.
    std::atomic<int32_t> lent;
    std::atomic<int32_t> turn;
    std::atomic<int32_t> left;
    std::atomic<uint32_t> conn_reads;  // reads the connection made while lent
    KovXPortRequest lent_request;
    int lend_wait_fd;
    int lend_client_fd;
    KovXportPri* reader;
    int lend_poke_fd;
};

// Who reads a lent client now.
inline constexpr int32_t kKovXportTurnFree = 0;
inline constexpr int32_t kKovXportTurnWorker = 1;
inline constexpr int32_t kKovXportTurnConnection = 2;

// Results of KovXPORTP_ReadLent.
inline constexpr int kKovXportLentAck = 0;     // the acknowledgement, read and dropped
inline constexpr int kKovXportLentLeft = 1;    // another request, left for the connection
inline constexpr int kKovXportLentFailed = 2;  // the read failed; the client is cut off
inline constexpr int kKovXportLentBusy = 3;    // the connection reads, or nothing is there yet

// ---------------------------------------------------------------------------
// Set-up and teardown.

// Makes the record's object and opens its stream between the record's
// local code page (os.code_page; 0 converts nothing) and UCS-2, with the
// code-page service the record names (cvt_cache, a KovIcuStartup). With a
// non-zero first request id the object adopts `descriptor` and its first
// request is the one with that id; with 0 it opens the listening sockets of
// the record's connect block. 0, 2, 3, 4 or 9; on failure the record is
// left without an object.
int KovXPORT_ServerInit(KovServer* server, uint32_t first_request_id, int descriptor);
// Ends the transport handle, releases the converters, unloads the
// transport and frees the object. The transport's result.
int KovXPORT_ServerTerm(KovServer* server);
// An object whose stream reads and writes through `recv` and `send` with
// `user_data` as their handle: the channel between a connection and a
// database server. No code-page conversion, no transport library; the
// write id is `request_id`. 0 or 9.
int KovXPORT_ServerSpecialInit(KovServer* server, void* user_data, uint32_t request_id,
                               KovCOMRecvFunc recv, KovCOMSendFunc send);
int KovXPORT_ServerSpecialTerm(KovServer* server);
// Gives `worker` its own object on the same socket. With `copy` set the
// worker's object takes over the parent's state (see above) and the parent
// must not use the connection until the worker is done.
int KovXPORT_ServerThreadInit(KovServer* server, KovServer* worker, int copy);
// With `keep` set only clears the request record (0). Otherwise closes the
// client (graceful 1) or forgets the descriptor without closing it (0:
// another process or thread owns it now); then with `terminate` ends the
// transport. A graceful close that ends the transport frees the object
// and its stream before it waits for the client. The first failure is the
// result.
int KovXPORT_ServerThreadTerm(KovServer* server, int terminate, int graceful, int keep);
// Start and end of one request on the stream; the converters stay.
int KovXPORT_ServerRequestInit(KovServer* server);
int KovXPORT_ServerRequestTerm(KovServer* server);
// Passes the capability words and the cancel-poll callback to the transport.
int KovXPORT_ServerFlags(KovServer* server);

// Limits how long the reads of the client of `server` may go on (from
// now, or with `from_first_byte` from the next byte that comes; 0: no
// limit): past it a read ends as if the client had closed. Over the
// built-in TCP/IP transport (KovCOMP_ReadLimit); a transport loaded at
// run time has no such limit.
void KovXPORTP_ServerReadLimit(KovServer* server, std::int64_t milliseconds, int from_first_byte);

// Allows (1) or forbids (0) the object of `server` to read ahead.
void KovXPORTP_ServerReadAhead(KovServer* server, int on);
// The request just read goes on in a process forked for it, which has a
// copy of the connection's memory. In that process (`worker` 1) the object
// reads no more ahead: it takes only its request's bytes from the socket,
// which the connection goes on reading. In the connection (`worker` 0) the
// fragments of the request read ahead are dropped (they are the worker's
// now) and only the bytes behind them stay.
void KovXPORTP_ServerRequestForked(KovServer* server, int worker);

// ---------------------------------------------------------------------------
// Connections.

int KovXPORT_ServerClientConnect(KovServer* server);
int KovXPORT_ServerDisconnect(KovServer* server);
int KovXPORT_ServerClientDisconnect(KovServer* server, int graceful);
// Only for a server's own record (KovConnectFlags1 bit 0x8; otherwise 0 and
// nothing filled): the current write id, the descriptor, and the client's
// host text into `host` (kKovCOMClientNameMax + 1 bytes) when given and
// still empty.
int KovXPORT_ServerClientInfo(KovServer* server, uint32_t* request_id, int* descriptor, char* host);

// ---------------------------------------------------------------------------
// Requests.

// Reads and decodes the next request (into the continuation record while
// the continuation flag is set). 0, 2 or 3; on failure the record is
// cleared.
int KovXPORT_ServerRequestGet(KovServer* server);
// The same into `record`. With `read` 0 no new message is started: the
// record is decoded from the message in progress (a continuation piece).
int KovXPORTP_ServerRequestGetCont2(KovXportPri* object, KovXPortRequest* record, int read);
int KovXPORTP_ServerRequestGetCont(KovXportPri* object, KovXPortRequest* record);
// Releases what `record` holds but the group its body names, which is
// someone else's (the group a bulk request's pieces are read against):
// documents decoded against it are released in its shape. The record is
// left cleared.
void KovXPORTP_RequestFreeBesideGroup(KovXPortRequest* record);
// Advances the read id by 1.
int KovXPORT_ServerRequestNextId(KovServer* server);
// The decoded connection record of the current request, or null.
KovServer* KovXPORT_ServerRequestServer(KovServer* server);
// The code of the request in progress (of the continuation request while
// the continuation flag is set); -1 without an object.
KovXPortFunc KovXPORT_GetCurrentFunc(KovServer* server);
// Releases what the current request (continuation record while the flag is
// set) owns.
int KovXPORT_RequestFree(KovServer* server);
// Encodes the current request again as a message of its own under the
// current write id (forwarding to a database server). 0, 2 or 3.
int KovXPORT_ServerRequestSend(KovServer* server);
// Takes the level switches and the request record of another object.
int KovXPORT_ServerRequestCopy(KovServer* server, KovXportPri* source);

// ---------------------------------------------------------------------------
// Responses.

int KovXPORT_ServerResponseFlags(KovServer* server, KovXPortResponseFlags flags);
// Sends the current response with the object's response mode (a negative
// mode counts as -1). 0, 2 or 3.
int KovXPORT_ServerResponseSend(KovServer* server);
// Sends one response with `mode` (above). After a failure the object is
// broken: every later send of the request fails at once with 2 (3 when a
// conversion failed) and writes nothing.
int KovXPORTP_ServerResponseSend(KovXportPri* object, int32_t mode);
// One partial response through the response-send callback (the owner's
// callback-data word holds its saved value during the call). The callback's
// result (the send's when there is no callback).
int KovXPORTP_ServerResponseSendCont(KovXportPri* object, KovXPortResponse* response, int32_t mode);
int KovXPORT_ServerResponseCopy(KovServer* server, const KovXPortResponse* response);
KovCS KovXPORT_ResponseGetRC(KovServer* server);
int KovXPORT_ResponseFree(KovServer* server);
// Marks the current response as the answer to a cancel (code echo 2).
int KovXPORT_SetCancelResponse(KovServer* server);

// ---------------------------------------------------------------------------
// Acknowledgements and unified logon (dispatcher and callbacks).

// After a partial response: counts it and, every resp_ack responses, waits
// for the client's acknowledgement through the acknowledgement-wait
// callback. The callback's result, or 0 when none was due.
int KovXPORTP_SendRespAck(KovXportPri* object);
// The same for a data chunk, except that a wait that falls due is put off
// until the stream is next used (KovXPORTP_SettleRespAck): the operation
// may prepare its next chunk (read it from storage) while the client still
// takes in the last ones. 0.
int KovXPORTP_CountRespAck(KovXportPri* object);
// Waits for an acknowledgement put off by KovXPORTP_CountRespAck, if any.
// Every send, receive and the end of the request come through here first,
// so the wire sees the same exchange in the same order as with the wait at
// once. The callback's result, or 0 when none was put off.
int KovXPORTP_SettleRespAck(KovXportPri* object);
// Whether the client acknowledges the next partial response: whatever is
// held back must go out with it, before the wait.
bool KovXPORTP_AckDueNext(const KovXportPri* object);
// Sends what the stream holds back (KovXportRecord::hold). 0, or the
// failure, after which the object is broken as after any failed send.
int KovXPORTP_ServerReleaseHeld(KovXportPri* object);
// After an uploaded piece: counts it; 1 when a server acknowledgement is
// due (every req_ack pieces), else 0.
int KovXPORTP_CheckReqAck(KovXportPri* object);
// Calls the done callback once per request.
int KovXPORTP_SendBackRespAck(KovXportPri* object);
// Reads the next unified-logon token (code 108): 0 with the token (owned by
// the caller), else 1.
int KovXPORTP_ServerUnifiedLoginRecv(KovXportPri* object, void** token, uint32_t* length);
// Sends a token as a partial response of its own. 0, or the send's failure.
int KovXPORTP_ServerUnifiedLoginSend(KovXportPri* object, const void* token, uint32_t length);

// Arms the streaming state for a request and disarms it again. The
// dispatcher calls these around every request: Begin saves the owner's
// callback-data word and points it at the object, takes the callbacks and
// the header's intervals and chunk size, and sets the continuation flag;
// End calls the done callback when it has not run, sets the response mode
// back to idle, clears the broken and continuation flags and restores the
// callback-data word.
void KovXPORTP_StreamBegin(KovXportPri* object, void* user_data, KovXportAckWaitFunc ack_wait,
                           KovXportDoneFunc done, KovXportResponseSendFunc response_send);
void KovXPORTP_StreamEnd(KovXportPri* object);
// Whether a send of the current request has failed.
bool KovXPORTP_ServerBroken(const KovXportPri* object);

// The transport's per-request option (the built-in transport sets
// TCP_NODELAY while hits or document data stream). Switching it on takes
// effect at once; switching it off waits until the request's final
// response has ended, or the next request is read, or the object is
// handed back: the final response is a small message right behind the
// stream's last, still unacknowledged piece, and with the option off it
// would wait for the peer's delayed acknowledgement. On a connection that
// ends after the exchange (response flag kKovXPortRespClose) it is left
// on: nothing more goes out on that socket.
void KovXPORTP_StreamOption(KovXportPri* object, int flag);

// Streamed responses and the client's acknowledgements. While a worker
// thread streams, the client sends nothing but its acknowledgement at each
// interval and perhaps a cancel. A connection that read those for the
// worker and passed each on over the worker channel cost three thread
// wake-ups per acknowledgement; instead the worker reads them itself,
// through the connection's object, so that the fragment state and the
// request ids stay in the one place the connection reads from later.
//
// From the lending on, a read of the connection's next request stands
// aside: it waits on `wait_fd` (the connection's end of the worker
// channel), and in ticks of 50 ms runs the record's cancel-poll callback
// and looks at the client. When the client has sent something while the
// worker is not reading (a cancel during a long step of the operation,
// the end of the connection), the connection takes the turn and reads it
// as before; an acknowledgement it reads that way goes to the worker over
// the channel as it always did. A request the worker read that is not its
// acknowledgement is left for the connection, which takes it as the next
// request it reads: a cancel is answered where it always was. The lending
// ends when the worker closes its channel or its object is handed back.
//
// Lends the reading of `connection`'s client to `worker` (whose object was
// just made by KovXPORT_ServerThreadInit with copy set). `poke_fd` is the
// worker's end of the channel. 0, or -1 when the transport gives no
// descriptor to watch (nothing is lent then).
int KovXPORTP_LendReading(KovServer* connection, KovServer* worker, int wait_fd, int poke_fd);
// Worker: the client's descriptor while it reads the client itself, else -1;
// with `reads` the count of the connection's own reads so far.
int KovXPORTP_LentDescriptor(KovServer* worker, uint32_t* reads);
// Worker: reads the client's next message when it is there and nobody
// else reads (kKovXportLent*). `reads` is the count taken before the
// worker saw the client readable: while the connection has read nothing
// since, the bytes seen are still there. After a failed read the client
// is shut down, so the connection fails its next read too and ends.
int KovXPORTP_ReadLent(KovServer* worker, uint32_t reads);
// Worker: ends the lending and wakes the connection. Harmless when nothing
// is lent; called before the worker's end of the channel is closed.
void KovXPORTP_EndLending(KovServer* worker);
// Connection: forgets its wake-up descriptor (its channel end is closing).
void KovXPORTP_ForgetLendWait(KovServer* connection);

// The object of a connection record, or null.
KovXportPri* KovXPORTP_ServerObject(KovServer* server);

#endif  // WIRE_ZELXPORT_SRV_H_
