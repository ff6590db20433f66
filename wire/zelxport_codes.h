// The request codes and what each one is. Every request and response names
// its operation by a code, 0 to 183; a client sends the newest code of an
// operation and a server also takes the older codes of the same operation.
// The enumerators carry the names the trace gives the codes.
//
// One table (zelxport_code_rows.h) holds a row per code with everything
// that is decided per code outside the operation itself and the layout of
// its bodies: whether it may run before a logon, whether it is bound to the
// database or storage, whether the library-server identity is checked,
// whether it may write and whose rows, whether the server binds the
// catalogue records it carries, the worker it runs in, what follows the
// request and how the responses come back. The dispatcher, the client
// call, the server's request loop and its worker classes all read it;
// adding a request family means writing its operation, its adapter and
// body tables, and filling its rows there.
#pragma once

#include <cstddef>
#include <cstdint>

typedef std::int32_t KovXPortFunc;  // request code

enum : KovXPortFunc {
    XPORT_VERSION = 0,
    XPORT_ACK = 1,
    XPORT_CANCEL = 2,
    XPORT_SERVER_LOGIN = 3,
    XPORT_SERVER_LOGOFF = 4,
    XPORT_SERVER_DISCONNECT = 5,
    XPORT_USER_ADD = 6,
    XPORT_USER_DELETE = 7,
    XPORT_USER_UPDATE = 8,
    XPORT_USER_QUERY = 9,
    XPORT_GROUP_ADD = 10,
    XPORT_GROUP_DELETE = 11,
    XPORT_GROUP_UPDATE = 12,
    XPORT_GROUP_QUERY = 13,
    XPORT_GROUP_ADD_USER = 14,
    XPORT_GROUP_DELETE_USER = 15,
    XPORT_FOLDER_ADD = 16,
    XPORT_FOLDER_DELETE = 17,
    XPORT_FOLDER_UPDATE = 18,
    XPORT_FOLDER_QUERY = 19,
    XPORT_FOLDER_GET_INFO = 20,
    XPORT_FOLDER_ID_ADD = 21,
    XPORT_FOLDER_ID_DELETE = 22,
    XPORT_FOLDER_ID_UPDATE = 23,
    XPORT_FOLDER_ID_QUERY = 24,
    XPORT_FOLDER_APPLGROUP_ADD = 25,
    XPORT_FOLDER_APPLGROUP_DELETE = 26,
    XPORT_FOLDER_APPLGROUP_UPDATE = 27,
    XPORT_APPLGROUP_ADD = 28,
    XPORT_APPLGROUP_DELETE = 29,
    XPORT_APPLGROUP_UPDATE = 30,
    XPORT_APPLGROUP_QUERY = 31,
    XPORT_APPLGROUP_GET_INFO = 32,
    XPORT_APPLGROUP_ID_ADD = 33,
    XPORT_APPLGROUP_ID_DELETE = 34,
    XPORT_APPLGROUP_ID_UPDATE = 35,
    XPORT_APPLGROUP_ID_QUERY = 36,
    XPORT_APPLGROUP_ID_GET_INFO = 37,
    XPORT_APPL_ADD = 38,
    XPORT_APPL_DELETE = 39,
    XPORT_APPL_UPDATE = 40,
    XPORT_APPL_ID_ADD = 41,
    XPORT_APPL_ID_DELETE = 42,
    XPORT_APPL_ID_UPDATE = 43,
    XPORT_APPL_ID_QUERY = 44,
    XPORT_APPL_ID_GET_INFO = 45,
    XPORT_SNODE_ADD = 46,
    XPORT_SNODE_DELETE = 47,
    XPORT_SNODE_UPDATE = 48,
    XPORT_SSET_ADD = 49,
    XPORT_SSET_DELETE = 50,
    XPORT_SSET_UPDATE = 51,
    XPORT_SSET_QUERY = 52,
    XPORT_SSET_GET_INFO = 53,
    XPORT_DOC_ADD = 54,
    XPORT_DOC_DELETE = 55,
    XPORT_DOC_UPDATE = 56,
    XPORT_DOC_LOAD = 57,
    XPORT_DOC_UNLOAD = 58,
    XPORT_DOC_QUERY = 59,
    XPORT_DOC_GET = 60,
    XPORT_DOC_PRINTER_OPTIONS = 61,
    XPORT_RES_GET = 62,
    XPORT_RES_HANDLE_ADD = 63,
    XPORT_RES_HANDLE_GET_INFO = 64,
    XPORT_RES_HANDLE_QUERY = 65,
    XPORT_RES_GET_ID = 66,
    XPORT_ANN_ADD = 67,
    XPORT_ANN_DELETE = 68,
    XPORT_ANN_QUERY = 69,
    XPORT_NAMED_QUERY_ADD = 70,
    XPORT_NAMED_QUERY_UPDATE = 71,
    XPORT_NAMED_QUERY_DELETE = 72,
    XPORT_NAMED_QUERY_QUERY = 73,
    XPORT_SEGMENT_QUERY = 74,
    XPORT_PRINTER_ADD = 75,
    XPORT_PRINTER_DELETE = 76,
    XPORT_PRINTER_UPDATE = 77,
    XPORT_PRINTER_QUERY = 78,
    XPORT_PRINTER_OPTIONS_ADD = 79,
    XPORT_PRINTER_OPTIONS_DELETE = 80,
    XPORT_PRINTER_OPTIONS_UPDATE = 81,
    XPORT_PRINTER_OPTIONS_QUERY = 82,
    XPORT_SYSTEM_UPDATE = 83,
    XPORT_SYSTEM_GET_INFO = 84,
    XPORT_GET_CDID = 85,
    XPORT_GET_LOAD_ID = 86,
    XPORT_SM_STORE = 87,
    XPORT_SM_RETRIEVE = 88,
    XPORT_SM_UNLOAD = 89,
    XPORT_LOAD_ADD = 90,
    XPORT_SYSLOG_ADD = 91,
    XPORT_DOC_BULK_PROCESS = 92,
    XPORT_DOC_BULK_PRINT = 93,
    XPORT_INSTALL = 94,
    XPORT_DOC_ADD1 = 95,
    XPORT_DOC_ADD2 = 96,
    XPORT_DOC_BULK_PROCESS1 = 97,
    XPORT_INSTALL1 = 98,
    XPORT_ANN_UPDATE = 99,
    XPORT_DOC_QUERY1 = 100,
    XPORT_DOC_GET1 = 101,
    XPORT_SM_QUERY = 102,
    XPORT_DOC_LOAD1 = 103,
    XPORT_DOC_BULK_SEARCH = 104,
    XPORT_APPL_GROUP_MAINT = 105,
    XPORT_SEGMENT_IMPORT = 106,
    XPORT_SM_MAINT = 107,
    XPORT_SERVER_UNIFIED_LOGIN = 108,
    XPORT_SERVER_SUPPORT = 109,
    XPORT_STRING_LENGTH = 110,
    XPORT_FILE_GET = 111,
    XPORT_DOC_QUERY2 = 112,
    XPORT_PRINTER_ID_ADD = 113,
    XPORT_PRINTER_ID_DELETE = 114,
    XPORT_PRINTER_ID_QUERY = 115,
    XPORT_USER_GROUP_GET_ID = 116,
    XPORT_USER_GROUP_ID_ADD = 117,
    XPORT_USER_GROUP_ID_DELETE = 118,
    XPORT_USER_GROUP_ID_UPDATE = 119,
    XPORT_USER_GROUP_ID_QUERY = 120,
    XPORT_FOLDER_QUERY1 = 121,
    XPORT_RD_BANNER_ADD = 122,
    XPORT_RD_BANNER_UPDATE = 123,
    XPORT_RD_BANNER_DELETE = 124,
    XPORT_RD_BANNER_QUERY = 125,
    XPORT_RD_REPORT_ADD = 126,
    XPORT_RD_REPORT_UPDATE = 127,
    XPORT_RD_REPORT_DELETE = 128,
    XPORT_RD_REPORT_QUERY = 129,
    XPORT_RD_SCHEDULE_ADD = 130,
    XPORT_RD_SCHEDULE_UPDATE = 131,
    XPORT_RD_SCHEDULE_DELETE = 132,
    XPORT_RD_SCHEDULE_QUERY = 133,
    XPORT_RD_SYSTEM_UPDATE = 134,
    XPORT_RD_SYSTEM_GET_INFO = 135,
    XPORT_RD_LOAD_ADD = 136,
    XPORT_RD_LOAD_DELETE = 137,
    XPORT_RD_LOAD_QUERY = 138,
    XPORT_RD_BUNDLE_ADD = 139,
    XPORT_RD_BUNDLE_UPDATE = 140,
    XPORT_RD_BUNDLE_DELETE = 141,
    XPORT_RD_BUNDLE_QUERY = 142,
    XPORT_RD_DIST_ADD = 143,
    XPORT_RD_DIST_UPDATE = 144,
    XPORT_RD_DIST_DELETE = 145,
    XPORT_RD_DIST_QUERY = 146,
    XPORT_RD_GET_ID = 147,
    XPORT_RD_EXE_QUERY = 148,
    XPORT_RD_GET_RT_RECIPIENT = 149,
    XPORT_SERVER_VERSION = 150,
    XPORT_DOC_UNLOAD1 = 151,
    XPORT_APPLGROUP_QUERY1 = 152,
    XPORT_LO_SEARCH = 153,
    XPORT_RES_HANDLE_DELETE = 154,
    XPORT_DOC_BULK_PRINT1 = 155,
    XPORT_DOC_BULK_PROCESS2 = 156,
    XPORT_DOC_UPDATE1 = 157,
    XPORT_DOC_GET2 = 158,
    XPORT_DOC_DELETE1 = 159,
    XPORT_APPL_DELETE1 = 160,
    XPORT_RES_HANDLE_QUERY1 = 161,
    XPORT_DOC_QUERY3 = 162,
    XPORT_APPLGROUP_QUERY2 = 163,
    XPORT_SM_RETRIEVE1 = 164,
    XPORT_DOC_GET3 = 165,
    XPORT_RES_GET1 = 166,
    XPORT_APPLGROUP_ADD1 = 167,
    XPORT_APPLGROUP_UPDATE1 = 168,
    XPORT_USER_GROUP_GET_ID1 = 169,
    XPORT_APPLGROUP_INDEX_GET_INFO = 170,
    XPORT_USER_QUERY1 = 171,
    XPORT_GROUP_QUERY1 = 172,
    XPORT_CABINET_ADD = 173,
    XPORT_CABINET_DELETE = 174,
    XPORT_CABINET_UPDATE = 175,
    XPORT_CABINET_QUERY = 176,
    XPORT_CABINET_FOLDER_ADD = 177,
    XPORT_CABINET_FOLDER_DELETE = 178,
    XPORT_CABINET_ID_ADD = 179,
    XPORT_CABINET_ID_DELETE = 180,
    XPORT_CABINET_ID_UPDATE = 181,
    XPORT_CABINET_ID_QUERY = 182,
    XPORT_GET_LOAD_ID1 = 183,  // traced as "XPORT_GET_LOAD_ID", like code 86
};

// Request codes 0 to 183.
inline constexpr KovXPortFunc kKovXPortFuncCount = 184;

// Properties of a code, any number at once.
enum : std::uint16_t {
    // May run before a logon: every other code needs a completed logon.
    kKovCodePreLogon = 0x01,
    // Bound to the database: on a server with database servers, one of them
    // carries it out.
    kKovCodeDatabase = 0x02,
    // Carried out by an object server (storage); an object server refuses
    // every other code.
    kKovCodeStorage = 0x04,
    // Exempt from the library-server identity check of the request header.
    kKovCodeAnyServerId = 0x08,
    // The connection ends after the response.
    kKovCodeEndsConnection = 0x10,
    // Bound to the database but only reads it (the queries answered row by
    // row, the system parameters): the catalogue's write generation stays
    // where it is. Every other database-bound code may write.
    kKovCodeReadsOnly = 0x20,
    // May write, but no row a caller is built from (user, group,
    // membership, rights): the report-distribution requests, the document
    // adds and searches, logon and logoff. The kept checks of callers
    // stand after it.
    kKovCodeKeepsCallers = 0x40,
    // Its body echoes catalogue records back (an application group, its
    // applications, storage nodes or set): the server binds them to the
    // catalogue's rows before the operation runs (request/zelcs_bind.h).
    kKovCodeBindsRecords = 0x80,
};

// Where a code runs on the server.
enum KovXPortWorker : std::uint8_t {
    kKovWorkerNone = 0,  // the connection carries it out itself
    // A cancellable worker, while the connection goes on reading the client
    // (the document queries and retrievals).
    kKovWorkerCancellable = 1,
    // A worker that reads the rest of the request (its pieces) from the
    // client, acknowledges once it has it all, then answers the client
    // (bulk retrieval and search).
    kKovWorkerBulk = 2,
    // As kKovWorkerBulk, but after that acknowledgement the worker lets go
    // of the client and the connection answers (bulk print).
    kKovWorkerBulkPrint = 3,
};

// What follows the request message.
enum KovXPortPieces : std::uint8_t {
    kKovPiecesNone = 0,
    // Data pieces, when the body's data-follows word says so (uploads).
    kKovPiecesUpload = 1,
    // Data pieces, always (stored-object store).
    kKovPiecesUploadAlways = 2,
    // One piece per document, then a last piece without one (bulk requests).
    kKovPiecesDocs = 3,
};

// How the responses come back: partial responses the client call hands to
// its callbacks, then the final one.
enum KovXPortReply : std::uint8_t {
    kKovReplyFinal = 0,  // the final response alone
    // Not a request the client call makes: the acknowledgement, the cancel
    // (sent on its own) and the codes without a body.
    kKovReplyNotSent = 1,
    kKovReplyRows = 2,      // a record per row, never acknowledged
    kKovReplyIds = 3,       // an id per row, never acknowledged
    kKovReplyHits = 4,      // a document per hit, acknowledged every few
    kKovReplyData = 5,      // document, resource or file data, expanded by the client
    kKovReplyRawData = 6,   // stored-object data as stored
    kKovReplyBulkData = 7,  // each document's start, then its data
    kKovReplyFound = 8,     // search results per document
};

// The row of a code.
struct KovXPortCodeInfo {
    KovXPortFunc code;
    const char* name;  // as trace lines print it
    std::uint16_t flags;
    KovXPortWorker worker;
    KovXPortPieces pieces;
    KovXPortReply reply;
};

// The row of `code`. A code outside 0 to 183 gets a row of its own with no
// name, bound to the database and nothing else (so it counts as one that
// may write): it has no operation, and whoever carries it out answers it
// with 8.
constexpr const KovXPortCodeInfo& KovXPORT_CodeInfo(KovXPortFunc code);

// Whether `code` has any of the properties in `flags`.
constexpr bool KovXPORT_CodeHas(KovXPortFunc code, std::uint16_t flags) {
    return (KovXPORT_CodeInfo(code).flags & flags) != 0;
}

// The names of the request codes for trace lines, one 35-byte field per
// code 0 to 183 ("XPORT_VERSION" to "XPORT_GET_LOAD_ID"), made from the
// table.
inline constexpr std::size_t kKovTraceFuncNameSize = 35;
extern const char (&KovTRACE_FUNC)[kKovXPortFuncCount][kKovTraceFuncNameSize];
// The name of a code, or null for a code outside 0 to 183.
const char* KovXPORTP_FuncName(KovXPortFunc func);

#include "wire/zelxport_code_rows.h"

constexpr const KovXPortCodeInfo& KovXPORT_CodeInfo(KovXPortFunc code) {
    if (code < 0 || code >= kKovXPortFuncCount) return zelcodes::kOutside;
    return zelcodes::kTable.rows[code];
}
