// The client side of every exchange: KovXPORT_ClientRequest sends one
// request of a remote connection to its server and reads the answer.
//
// On first use (and after every close) the call opens the connection
// through the transport call table; then, one exchange at a time per
// connection, it sends the request header and body, streams uploaded data
// as continuation pieces, reads the final response and any partial ones,
// hands rows, hits and data to the caller's callbacks, acknowledges partial
// responses at the agreed interval, replaces a newest request code by an
// older one when the server lacks the protocol level, and closes the
// connection when the exchange asks for it.
//
// Arguments are typed: the caller fills a KovXportClientArgs, whose body is
// the request body record of the code (KovXPortBody, zelxport_body.h),
// whose callbacks have the request operations' own callback types, and
// whose out-slots receive what the response carries back. Records the
// caller puts into the body stay the caller's; the call never frees them.
// A few typed wrappers below fill the record for the most used codes.
//
// The cancel exchange, the data delivery and the asynchronous cancel are
// zelxport_cancel.h's; the level negotiation that steps down from the
// newest protocol level belongs to the request layer above, which sends the
// version requests through this call.

#ifndef WIRE_ZELXPORT_CLIENT_H_
#define WIRE_ZELXPORT_CLIENT_H_

#include <cstdint>

#include "wire/zelxport_cancel.h"
#include "wire/zelxport_hdr.h"
#include "wire/zelxport_ops.h"

// Besides the transport's results, a second exchange on a busy connection
// fails with kKovCSBusy, and an unexpected response or a request an older
// server cannot take with kKovCSFailed (wire/zelcs_results.h).

// Unified logon: turns the server's token into the next one. `done` is set
// when the security layer has nothing more to send. Non-zero fails the
// logon with 6. The next token is malloc'ed; the call frees it.
typedef int (*KovXportTokenFunc)(KovServer* server, const void* token, std::uint32_t length,
                                 void** next, std::uint32_t* next_length, int* done);

// The caller's callbacks; each gets the connection's row_user_data first.
struct KovXportClientCallbacks {
    KovCSRowCallback row;                // rows and hits; 0 keeps the row
    KovCSRowCallback row2;               // the named-query rows of code 73
    KovCSIdCallback id;                  // code 115
    KovCSDataCallback data;              // retrieved data; 0 keeps the buffer
    KovCSGetDataFunc get_data;           // uploaded data; 1: the call frees the buffer
    KovCSBulkDocFunc bulk_doc;           // next document of 92, 97, 156
    KovCSBulkPrintDocFunc bulk_print;    // next document of 93, 155
    KovCSBulkSearchDocFunc bulk_search;  // next document of 104
    KovCSBulkHandleFunc doc_start;       // a document of a bulk retrieval begins
    KovCSBulkFoundFunc found;            // a bulk-search result
    KovXportTokenFunc token;             // unified logon
};

// What the response hands back beyond the records of the request body,
// which are updated in place (ids, echoes, handles, segment and load).
struct KovXportClientOuts {
    std::int32_t* word;      // a 32-bit result word (ids, counts, sizes, status)
    void** record;           // a decoded record (the caller frees it)
    char** text;             // a text (logon notes, stored-object query; caller frees)
    char* text_buf;          // a fixed text: load id (12 bytes), unified-logon user (129)
    char* byte;              // the byte of a stored-object query
    std::uint16_t* count16;  // the 16-bit count of code 170
    KovUser* user;           // the logon's user row
    // Documents of retrievals and annotation queries: the handle's
    // annotation flag and the document's location come back into it.
    KovDoc* doc;
    KovDocHandle* handle;
};

// One request's typed arguments.
struct KovXportClientArgs {
    KovXPortBody body;  // the request body; cleared by KovXPORT_ClientArgsInit
    KovXportClientCallbacks cb;
    KovXportClientOuts out;
    // Document queries: the bytes reserved behind each delivered hit for
    // the caller's own record of it (0: none).
    std::uint32_t hit_room;
};

// Clears every member.
void KovXPORT_ClientArgsInit(KovXportClientArgs* args);

// Sends request `func` on the remote connection `server` with `args` and
// reads its answer. The server's result (0 on success), or 1 cancelled, 2
// the connection failed, 3 a text could not be converted, 4 the transport
// cannot be loaded (or its connect result), 6 an unexpected response or a
// request an older server cannot take, 7 the connection is busy, 9 out of
// memory. `args` may be null for a code without arguments.
int KovXPORT_ClientRequest(KovServer* server, KovXPortFunc func, KovXportClientArgs* args);

// Closes the connection's stream and transport when it is open (a client
// that is done with a connection). Not while an exchange runs.
void KovXPORT_ClientClose(KovServer* server);

// The request code that goes out for `func` on a connection with these
// capability words: `func` itself, an older code of the same operation, or
// -1 when the server cannot take the request (result 6).
KovXPortFunc KovXPORTP_ClientFallback(KovXPortFunc func, KovConnectFlags1 flags1,
                                      KovConnectFlags2 flags2, const KovXPortBody& body);

// ---------------------------------------------------------------------------
// Typed wrappers.

// Version request offering protocol level `level`.
int KovXPORT_ClientVersion(KovServer* server, std::uint32_t level);
// Logon; the user row is copied into `user`, the notes into *text.
int KovXPORT_ClientLogon(KovServer* server, const char* userid, const char* password, KovUser* user,
                         char** text);
// Server-support request: fills server->server_support.
int KovXPORT_ClientServerSupport(KovServer* server);
// Document query (code 162 or an older one): every hit to `hit`, the count
// to *count when given.
int KovXPORT_ClientDocQuery(KovServer* server, KovApplGroup* group, const char* where,
                            std::int32_t max_hits, std::int32_t* count, KovCSRowCallback hit);
// Document retrieval (code 165 or an older one) asking for `comp_type`;
// the expanded data goes to `data`.
int KovXPORT_ClientDocGet(KovServer* server, KovApplGroup* group, KovDoc* doc, char comp_type,
                          KovCSDataCallback data);
// Stored-object upload (code 87) of data of type `comp_type`; the stored
// size to *stored.
int KovXPORT_ClientSMStore(KovServer* server, KovApplGroup* group, const char* object_name,
                           char comp_type, KovCSGetDataFunc data, std::int32_t* stored);

#endif  // WIRE_ZELXPORT_CLIENT_H_
