// Request and response records and their headers. Every request a client
// sends and every response a server returns is one XDR message: a header,
// then the body of the request code (zelxport_body.h).
//
// The request header carries the caller's connection record, whose
// capability words decide the protocol levels of the whole exchange: as
// soon as the record has been coded, the levels are set in the stream and
// in the fragment layer's switches, and every later member, the body's
// included, follows them. Then come the request code, the pacing of the
// exchange (acknowledgement intervals, response chunk size), a reserved
// text and, at the higher levels, the rest of the caller's identity block.
// The response header carries the result, the code it answers, flags, a
// reserved text and the server's message.
//
// A header decodes even when its code has no body (outside 0 to 183, or 94
// and 98): the request routine then fails without touching any table, and
// a server that reads the header alone (KovXPORTP_XDRRequestHeader) can
// answer 8 and let the rest of the message be skipped with the next read.
// A log-mask override in a request header is only data here; whether it is
// honoured is the server's decision.
//
// The fragment layer that carries the messages is zelxport.h's; the client
// request call and the dispatcher fill and read these records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/zelxport_body.h"

typedef std::uint32_t KovXPortAck;            // acknowledgement interval
typedef std::uint32_t KovXPortVersion;        // a proposed protocol level
typedef std::uint32_t KovXPortResponseFlags;  // response flag bits

// Response flag: the server ends the connection after this response.
inline constexpr KovXPortResponseFlags kKovXPortRespClose = 0x1;

// What a client asks for as the response chunk size (no limit of its own),
// and what a server takes for 0 or a header without the member.
inline constexpr std::uint32_t kKovXPortChunkAny = 0xFFFFFFFFu;
inline constexpr std::uint32_t kKovXPortChunkDefault = 32767;

// Room of the response message text: 1,024 characters.
inline constexpr std::size_t kKovXPortMessageSize = 1025;

// A request. Cleared to zero before use (KovXPORTP_InitRequest).
struct KovXPortRequest {
    // The caller's connection record: the client's own when encoding; a
    // decoder allocates it (optional on the wire).
    KovServer* server;
    KovXPortFunc func;
    KovXPortAck req_ack;   // uploaded pieces per server acknowledgement
    KovXPortAck resp_ack;  // partial responses per client acknowledgement
    std::uint32_t chunk_size;
    char* reserved;  // always sent null
    KovXPortBody body;
};

// A response. Cleared to zero before use (KovXPORTP_InitResponse).
struct KovXPortResponse {
    KovCS rc;
    KovXPortFunc func;  // the code answered; 2 for a cancelled request
    KovXPortResponseFlags flags;
    char* reserved;  // always sent null
    char message[kKovXPortMessageSize];
    // Not on the wire: the application group the request was sent with,
    // which shapes the documents of the body (document queries).
    KovApplGroup* applgroup;
    KovXPortBody body;
};

// The 32-bit members: the request code signed, the others unsigned.
// Nothing in free mode. Record-routine form.
int KovXDR_KovXPortFunc(ZelXdrStream* stream, void* value, std::uint32_t arg);
int KovXDRP_KovXPortAck(ZelXdrStream* stream, void* value, std::uint32_t arg);
int KovXDRP_KovXPortVersion(ZelXdrStream* stream, void* value, std::uint32_t arg);
int KovXDRP_KovXPortResponseFlags(ZelXdrStream* stream, void* value, std::uint32_t arg);

// Members 3 to 5 of the response header (flags from 2114; reserved text and
// message from 2208), by the levels of the exchange: the fragment layer's
// switches when the stream has them, else the stream's own bits.
int KovXDRP_KovXPortResponseVersion(ZelXdrStream* stream, KovXPortResponse* response);

// The request header alone (members 1 to 11), setting the levels of the
// exchange from the connection record.
int KovXPORTP_XDRRequestHeader(ZelXdrStream* stream, KovXPortRequest* request);
// A whole request, header and body, by the stream's operation. Fails for a
// code without a body, after the header.
int KovXPORTP_XDRRequest(ZelXdrStream* stream, KovXPortRequest* request);
// A whole response. Fails for a code echo without a body.
int KovXPORTP_XDRResponse(ZelXdrStream* stream, KovXPortResponse* response);
// The two in record-routine form, for ZelXDR_Free and the like:
// ZelXDR_Free(KovXPORTP_XDRRequestProc, &request) releases everything a
// decoded request owns (its connection record included).
int KovXPORTP_XDRRequestProc(ZelXdrStream* stream, void* request, std::uint32_t arg);
int KovXPORTP_XDRResponseProc(ZelXdrStream* stream, void* response, std::uint32_t arg);

// Clears the whole request when `clear` is non-zero, then sets the
// connection record, the code, the two intervals and the chunk size.
void KovXPORTP_InitRequest(KovXPortRequest* request, int clear, KovServer* server,
                           KovXPortFunc func, KovXPortAck req_ack, KovXPortAck resp_ack,
                           std::uint32_t chunk_size);
// Clears the whole response.
void KovXPORTP_InitResponse(KovXPortResponse* response);
