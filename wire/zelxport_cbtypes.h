// The callback types of the request operations, in one place for both
// sides of a call: the request layer, whose operations take and call them,
// and the transport, whose streaming callbacks (zelxport_cb.h) are passed
// for them on a server. A client library passes callbacks of the same
// types that keep what they get in memory.
//
// Every callback receives first the connection's callback user data
// (KovServer::row_user_data), which a server's dispatcher points at the
// connection's transport object for the duration of a request.
//
// Only forward declarations are needed here, so the connection record's
// header (zelserver.h) can include this one for the upload reader type it
// keeps with its message functions.

#ifndef WIRE_ZELXPORT_CBTYPES_H_
#define WIRE_ZELXPORT_CBTYPES_H_

#include <cstdint>

struct KovServer;
struct KovConnectInfo;
struct KovApplGroup;
struct KovAppl;
struct KovDoc;

// One newly allocated row of the operation's record type. 0: the callee
// keeps the row and frees it later with the family's free operation; any
// other value: the operation frees it at once.
typedef int (*KovCSRowCallback)(void* callback_data, void* row);

// One holder number (printer permission query); nothing is freed after it.
typedef int (*KovCSIdCallback)(void* callback_data, std::int32_t id);

// A piece of output data (document, resource, stored object, server file,
// bulk data). 0: the callee takes the buffer over; any other value: the
// buffer stays with the caller.
typedef int (*KovCSDataCallback)(void* callback_data, char* data, std::uint32_t length);

// Supplies the next piece of data to store, upload or attach to a log
// message: hands out the next buffer (owned by the caller from then on)
// and its length. On a server the dispatcher's reader returns 1 with a
// piece, or with a null piece at the end of the data, and -2 when the
// upload failed.
typedef int (*KovCSGetDataFunc)(void* callback_data, char** data, std::uint32_t* length);

// Bulk retrieval: the next document, with its group when it changes (the
// caller owns it), and the caller's index of it. 0 goes on (a null
// document ends the list), any other value stops.
typedef int (*KovCSBulkDocFunc)(void* callback_data, KovApplGroup** group, KovDoc** doc,
                                std::uint32_t* index);

// Bulk retrieval: announces the document whose data follows: its offset
// within the data that follows, its length, its annotation flag and the
// caller's index. A server's answer is the bulk request code.
typedef int (*KovCSBulkHandleFunc)(void* callback_data, std::uint32_t offset, std::uint32_t length,
                                   char annot, std::uint32_t index);

// Bulk retrieval: the compression type letter of the data that follows.
typedef int (*KovCSBulkCompFunc)(void* callback_data, char comp_type);

// Server print: the next document with its group and application (either
// may be left unchanged); a null document ends the list.
typedef int (*KovCSBulkPrintDocFunc)(void* callback_data, KovApplGroup** group, KovAppl** appl,
                                     KovDoc** doc);

// Bulk text search: the next document as for print, and the caller's index.
typedef int (*KovCSBulkSearchDocFunc)(void* callback_data, KovApplGroup** group, KovAppl** appl,
                                      KovDoc** doc, std::uint32_t* index);

// Bulk text search: the text was found `hits` times in document `index`.
// A `hits` of 0 on the wire ends the results for the client.
typedef int (*KovCSBulkFoundFunc)(void* callback_data, std::uint32_t index, std::int32_t hits);

// Storage-set read: offered each storage node's server (text without its
// port), the connection block of the node's new connection record and 1
// when the node is served by another object server (status 0x80); returns
// an existing connection to use for the node, or null to keep the new one.
typedef KovServer* (*KovCSNodeServerFunc)(void* callback_data, const char* server_text,
                                          KovConnectInfo* info, int flag);

// Unified logon: receive the client's next token (the caller owns it
// afterwards); 0 with a token, non-zero when none could be read.
typedef int (*KovCSTokenRecvFunc)(void* callback_data, void** token, std::uint32_t* length);
// Unified logon: send a token to the client; 0 when sent.
typedef int (*KovCSTokenSendFunc)(void* callback_data, void* token, std::uint32_t length);

#endif  // WIRE_ZELXPORT_CBTYPES_H_
