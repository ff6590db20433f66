// The server's request dispatcher: from a decoded request to the request
// operation its code names, and back to the final response.
//
// The connection loop reads one request (KovXPORT_ServerRequestGet), checks
// the connection and calls KovXPORT_ServerRequestProcess, which arms the
// per-request streaming state of the transport object, decides whether
// responses are deflated, calls the operation with the members of the
// request body and the streaming callbacks (zelxport_cb.h), and leaves the
// result, the code echo, the message text and the response body in the
// object's response record. The loop then sends that response itself.
//
// Older request codes of an operation reach the same operation as its
// newest code, with defaults for the arguments their bodies lack. Codes
// outside 0 to 183, code 1 outside an acknowledgement exchange and codes 94
// and 98 are answered with 8; code 39 with 16.
//
// The operations live in the request layer above this one; the dispatcher
// reaches them through the call table the request layer fills
// (KovCS_RegisterOps), which the server hands over once at start-up with
// KovXPORT_SetServerOps. Without a table every operation answers 8.
#ifndef WIRE_ZELXPORT_DISP_H_
#define WIRE_ZELXPORT_DISP_H_

#include <cstdint>

#include "wire/zelxport_ops.h"
#include "wire/zelxport_srv.h"

// The table of request operations the dispatcher calls (kept by pointer;
// it must outlive every request). Null removes it. Safe to call while other
// threads dispatch, though a server sets it once before it accepts.
void KovXPORT_SetServerOps(const KovXportOps* ops);
const KovXportOps* KovXPORT_GetServerOps();

// Carries out the request held in the transport object of `server`.
//   callback_data: passed unchanged to the three callbacks;
//   refuse: non-zero answers 6 without calling any operation;
//   ack_wait, done, response_send: the connection loop's callbacks
//     (zelxport_srv.h); done may be null;
//   end_connection (out): set to 1 when the connection is to be closed
//     after the final response, to 0 when a version request was accepted,
//     otherwise left as it was.
// Returns 0, or 2 when the operation reported 2 (no connection to a
// server; the client is answered 6). The client's result is in the
// object's response record. A server record without a transport object
// gives 2 and nothing else happens.
int KovXPORT_ServerRequestProcess(KovServer* server, void* callback_data, int refuse,
                                  KovXportAckWaitFunc ack_wait, KovXportDoneFunc done,
                                  KovXportResponseSendFunc response_send, int* end_connection);

// Whether a version request proposing `level` is accepted.
bool KovXPORTP_VersionAccepted(std::uint32_t level);

#endif  // WIRE_ZELXPORT_DISP_H_
