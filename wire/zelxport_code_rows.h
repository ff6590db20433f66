// The rows of the request-code table, one per code 0 to 183 in code order,
// with the code's trace name and properties (zelxport_codes.h says what
// each means). They sit in a header so that the layers above can read a
// code's properties at compile time (the request layer decides from them
// which call-table slots bind catalogue records); everyone else reads them
// through KovXPORT_CodeInfo. Include zelxport_codes.h, which includes this.
#pragma once

#include "wire/zelxport_codes.h"

namespace zelcodes {

// Not constexpr: reaching one of these while the table is built stops the
// build.
void RowOutOfOrder();
void NameTooLong();

// Short names keep each row of the table on one line. The flags are single bits joined with |,
// which widens them to int; Row takes them as unsigned and narrows them back to 16 bits, so a flag
// added above bit 15 would be lost. This one marks five codes: the two logons and the version,
// support and server-version requests.
inline constexpr std::uint16_t kPre = kKovCodePreLogon;
// The commonest flag in the table. kOutside carries it too, so a code with no row is routed as if
// it were database work.
inline constexpr std::uint16_t kDb = kKovCodeDatabase;
// May be combined with kDb: the three XPORT_DOC_ADD forms carry both, while the XPORT_DOC_GET
// forms carry only this one.
inline constexpr std::uint16_t kSm = kKovCodeStorage;
// Independent of where the work is done: it appears with kPre, kDb and kSm alike, so it has to be
// decided for each row separately. XPORT_DOC_GET1, for one, has it where XPORT_DOC_GET does not.
inline constexpr std::uint16_t kAnyId = kKovCodeAnyServerId;
// Set on logoff and disconnect only.
inline constexpr std::uint16_t kEnds = kKovCodeEndsConnection;
// Each row with a kRows reply has this flag, and so does XPORT_SYSTEM_GET_INFO. The other
// information requests lack it, as does XPORT_PRINTER_ID_QUERY, and a code without it counts as
// one that may write. Leaving it off is therefore the cautious choice for a new row.
inline constexpr std::uint16_t kReads = kKovCodeReadsOnly;
// Carried by logon and logoff, the document adds and queries, and each XPORT_RD_ row. A new
// report-distribution code should follow its neighbours here.
inline constexpr std::uint16_t kKeeps = kKovCodeKeepsCallers;
// The request layer reads this flag at compile time to decide which call-table slots bind
// catalogue records, so changing it on a row changes that layer's behaviour and needs it rebuilt.
inline constexpr std::uint16_t kBinds = kKovCodeBindsRecords;

// Used for document queries, document retrievals and resource retrievals. XPORT_FILE_GET also
// replies with kData but keeps the default worker.
inline constexpr KovXPortWorker kCancellable = kKovWorkerCancellable;
// Shared by the bulk process and bulk search codes, whose rows also need kDocPieces; the two
// properties are stated separately and nothing here ties them together.
inline constexpr KovXPortWorker kBulk = kKovWorkerBulk;
// The two bulk print codes have a worker of their own and, unlike the other bulk codes, keep the
// default final reply: no data comes back to the client.
inline constexpr KovXPortWorker kBulkPrint = kKovWorkerBulkPrint;

// The client call treats this and kUploadAlways alike when it asks whether a code is an upload;
// the difference matters only to code that reads the pieces property directly.
inline constexpr KovXPortPieces kUpload = kKovPiecesUpload;
// Used by XPORT_SM_STORE alone.
inline constexpr KovXPortPieces kUploadAlways = kKovPiecesUploadAlways;
// Goes with the six bulk rows, and is what the client call's IsBulkPieces looks for.
inline constexpr KovXPortPieces kDocPieces = kKovPiecesDocs;

// For acknowledgements, cancels and the two install codes. The client's response handler answers a
// response to such a code with a failure.
inline constexpr KovXPortReply kNotSent = kKovReplyNotSent;
// A row marked with this also needs a case in the client's RowSlotOf, which says where in the body
// the record lies. Without one the client would treat the first row as a plain final answer.
inline constexpr KovXPortReply kRows = kKovReplyRows;
// For XPORT_PRINTER_ID_QUERY, whose responses carry a bare number each and end with -1, in place
// of a decoded record.
inline constexpr KovXPortReply kIds = kKovReplyIds;
// Also what the client call's IsDocQuery tests, so giving it to a code makes that code a document
// query there.
inline constexpr KovXPortReply kHits = kKovReplyHits;
// Data that the client runs through its expanding pipeline before the caller sees it.
inline constexpr KovXPortReply kData = kKovReplyData;
// For the two XPORT_SM_RETRIEVE forms, whose bytes the client passes on exactly as they arrive.
inline constexpr KovXPortReply kRawData = kKovReplyRawData;
// Like kData, but with many documents in one reply, each opened by a start marker.
inline constexpr KovXPortReply kBulkData = kKovReplyBulkData;
// For the bulk search: each response names a document and its number of matches, and a number of 0
// ends the reply.
inline constexpr KovXPortReply kFound = kKovReplyFound;

// Three overloads, told apart by the type of the property alone. This is why a row may list its
// properties in any order, and why the constants above must keep their exact types.
constexpr void Set(KovXPortCodeInfo& info, KovXPortWorker worker) {
    info.worker = worker;
}
// Given two properties of the same type, a row would silently keep the later one, as each call
// overwrites the field.
constexpr void Set(KovXPortCodeInfo& info, KovXPortPieces pieces) {
    info.pieces = pieces;
}
// A property of a new type needs another overload like these, or the rows that use it will not
// compile.
constexpr void Set(KovXPortCodeInfo& info, KovXPortReply reply) {
    info.reply = reply;
}

// A row: the code, its name, its flags, then its worker, pieces and reply
// where they are not the default, in any order.
template <typename... More>
constexpr KovXPortCodeInfo Row(KovXPortFunc code, const char* name, unsigned flags = 0,
                               More... more) {
    // Filled by position, so the order must match the field order of KovXPortCodeInfo. The last
    // three values are the defaults that the row's extra arguments then overwrite. The cast is
    // needed because braces do not allow an unsigned value to be narrowed implicitly.
    KovXPortCodeInfo info{code,           name,           static_cast<std::uint16_t>(flags),
                          kKovWorkerNone, kKovPiecesNone, kKovReplyFinal};
    (Set(info, more), ...);
    // For XPORT_SM_STORE, which passes only kUploadAlways, the result has no worker, pieces set to
    // upload-always and a final reply. A row with a property but no flags must still write the 0,
    // as XPORT_FILE_GET does, because the third argument is always taken as the flags.
    return info;
}

// Wraps the array in a structure because a function can't take or return a plain array by value,
// and Check has to do both.
struct Table {
    // The fixed size catches surplus rows, which do not compile. Rows missing at the end are
    // zero-filled instead: with 183 of 184 given, rows[183].code is 0, which Check then rejects.
    KovXPortCodeInfo rows[kKovXPortFuncCount];
};

// Guarantees that a code is also its row's index, so a lookup can index the array directly without
// a search. Only the order is checked; flags and properties are taken as written.
constexpr Table Check(const Table& table) {
    for (KovXPortFunc code = 0; code < kKovXPortFuncCount; ++code) {
        // The table is a constexpr variable, so this runs in the compiler, where calling a
        // function that is not constexpr is an error. Swapping the rows of codes 6 and 7, for
        // example, puts code 7 at index 6 and the build stops there.
        if (table.rows[code].code != code) RowOutOfOrder();
    }
    // Hands back a copy, which becomes kTable itself, so the table can't exist without having
    // passed the check.
    return table;
}

// clang-format off
inline constexpr Table kTable = Check({{
    Row(XPORT_VERSION, "XPORT_VERSION", kPre | kAnyId),
    Row(XPORT_ACK, "XPORT_ACK", kSm | kAnyId, kNotSent),
    Row(XPORT_CANCEL, "XPORT_CANCEL", kSm | kAnyId, kNotSent),
    Row(XPORT_SERVER_LOGIN, "XPORT_SERVER_LOGIN", kPre | kDb | kAnyId | kKeeps),
    Row(XPORT_SERVER_LOGOFF, "XPORT_SERVER_LOGOFF", kDb | kEnds | kKeeps),
    Row(XPORT_SERVER_DISCONNECT, "XPORT_SERVER_DISCONNECT", kSm | kEnds),
    Row(XPORT_USER_ADD, "XPORT_USER_ADD", kDb),
    Row(XPORT_USER_DELETE, "XPORT_USER_DELETE", kDb),
    Row(XPORT_USER_UPDATE, "XPORT_USER_UPDATE", kDb),
    Row(XPORT_USER_QUERY, "XPORT_USER_QUERY", kDb | kReads, kRows),
    Row(XPORT_GROUP_ADD, "XPORT_GROUP_ADD", kDb),
    Row(XPORT_GROUP_DELETE, "XPORT_GROUP_DELETE", kDb),
    Row(XPORT_GROUP_UPDATE, "XPORT_GROUP_UPDATE", kDb),
    Row(XPORT_GROUP_QUERY, "XPORT_GROUP_QUERY", kDb | kReads, kRows),
    Row(XPORT_GROUP_ADD_USER, "XPORT_GROUP_ADD_USER", kDb),
    Row(XPORT_GROUP_DELETE_USER, "XPORT_GROUP_DELETE_USER", kDb),
    Row(XPORT_FOLDER_ADD, "XPORT_FOLDER_ADD", kDb),
    Row(XPORT_FOLDER_DELETE, "XPORT_FOLDER_DELETE", kDb),
    Row(XPORT_FOLDER_UPDATE, "XPORT_FOLDER_UPDATE", kDb),
    Row(XPORT_FOLDER_QUERY, "XPORT_FOLDER_QUERY", kDb | kReads, kRows),
    Row(XPORT_FOLDER_GET_INFO, "XPORT_FOLDER_GET_INFO", kDb),
    Row(XPORT_FOLDER_ID_ADD, "XPORT_FOLDER_ID_ADD", kDb),
    Row(XPORT_FOLDER_ID_DELETE, "XPORT_FOLDER_ID_DELETE", kDb),
    Row(XPORT_FOLDER_ID_UPDATE, "XPORT_FOLDER_ID_UPDATE", kDb),
    Row(XPORT_FOLDER_ID_QUERY, "XPORT_FOLDER_ID_QUERY", kDb | kReads, kRows),
    Row(XPORT_FOLDER_APPLGROUP_ADD, "XPORT_FOLDER_APPLGROUP_ADD", kDb),
    Row(XPORT_FOLDER_APPLGROUP_DELETE, "XPORT_FOLDER_APPLGROUP_DELETE", kDb),
    Row(XPORT_FOLDER_APPLGROUP_UPDATE, "XPORT_FOLDER_APPLGROUP_UPDATE", kDb),
    Row(XPORT_APPLGROUP_ADD, "XPORT_APPLGROUP_ADD", kDb),
    Row(XPORT_APPLGROUP_DELETE, "XPORT_APPLGROUP_DELETE", kDb | kBinds),
    Row(XPORT_APPLGROUP_UPDATE, "XPORT_APPLGROUP_UPDATE", kDb),
    Row(XPORT_APPLGROUP_QUERY, "XPORT_APPLGROUP_QUERY", kDb | kReads, kRows),
    Row(XPORT_APPLGROUP_GET_INFO, "XPORT_APPLGROUP_GET_INFO", kDb),
    Row(XPORT_APPLGROUP_ID_ADD, "XPORT_APPLGROUP_ID_ADD", kDb),
    Row(XPORT_APPLGROUP_ID_DELETE, "XPORT_APPLGROUP_ID_DELETE", kDb),
    Row(XPORT_APPLGROUP_ID_UPDATE, "XPORT_APPLGROUP_ID_UPDATE", kDb),
    Row(XPORT_APPLGROUP_ID_QUERY, "XPORT_APPLGROUP_ID_QUERY", kDb | kReads, kRows),
    Row(XPORT_APPLGROUP_ID_GET_INFO, "XPORT_APPLGROUP_ID_GET_INFO", kDb),
    Row(XPORT_APPL_ADD, "XPORT_APPL_ADD", kDb),
    Row(XPORT_APPL_DELETE, "XPORT_APPL_DELETE", kDb),
    Row(XPORT_APPL_UPDATE, "XPORT_APPL_UPDATE", kDb),
    Row(XPORT_APPL_ID_ADD, "XPORT_APPL_ID_ADD", kDb),
    Row(XPORT_APPL_ID_DELETE, "XPORT_APPL_ID_DELETE", kDb),
    Row(XPORT_APPL_ID_UPDATE, "XPORT_APPL_ID_UPDATE", kDb),
    Row(XPORT_APPL_ID_QUERY, "XPORT_APPL_ID_QUERY", kDb | kReads, kRows),
    Row(XPORT_APPL_ID_GET_INFO, "XPORT_APPL_ID_GET_INFO", kDb),
    Row(XPORT_SNODE_ADD, "XPORT_SNODE_ADD", kDb),
    Row(XPORT_SNODE_DELETE, "XPORT_SNODE_DELETE", kDb),
    Row(XPORT_SNODE_UPDATE, "XPORT_SNODE_UPDATE", kDb),
    Row(XPORT_SSET_ADD, "XPORT_SSET_ADD", kDb),
    Row(XPORT_SSET_DELETE, "XPORT_SSET_DELETE", kDb),
    Row(XPORT_SSET_UPDATE, "XPORT_SSET_UPDATE", kDb),
    Row(XPORT_SSET_QUERY, "XPORT_SSET_QUERY", kDb | kReads, kRows),
    Row(XPORT_SSET_GET_INFO, "XPORT_SSET_GET_INFO", kDb | kAnyId),
    Row(XPORT_DOC_ADD, "XPORT_DOC_ADD", kDb | kSm | kKeeps | kBinds, kUpload),
    Row(XPORT_DOC_DELETE, "XPORT_DOC_DELETE", kDb | kBinds),
    Row(XPORT_DOC_UPDATE, "XPORT_DOC_UPDATE", kDb | kBinds),
    Row(XPORT_DOC_LOAD, "XPORT_DOC_LOAD", kDb | kBinds),
    Row(XPORT_DOC_UNLOAD, "XPORT_DOC_UNLOAD", kDb | kBinds),
    Row(XPORT_DOC_QUERY, "XPORT_DOC_QUERY", kDb | kKeeps | kBinds, kCancellable, kHits),
    Row(XPORT_DOC_GET, "XPORT_DOC_GET", kSm | kBinds, kCancellable, kData),
    Row(XPORT_DOC_PRINTER_OPTIONS, "XPORT_DOC_PRINTER_OPTIONS", kBinds),
    Row(XPORT_RES_GET, "XPORT_RES_GET", kSm | kBinds, kCancellable, kData),
    Row(XPORT_RES_HANDLE_ADD, "XPORT_RES_HANDLE_ADD", kDb),
    Row(XPORT_RES_HANDLE_GET_INFO, "XPORT_RES_HANDLE_GET_INFO", kDb),
    Row(XPORT_RES_HANDLE_QUERY, "XPORT_RES_HANDLE_QUERY", kDb | kReads, kRows),
    Row(XPORT_RES_GET_ID, "XPORT_RES_GET_ID", kDb),
    Row(XPORT_ANN_ADD, "XPORT_ANN_ADD", kDb | kBinds),
    Row(XPORT_ANN_DELETE, "XPORT_ANN_DELETE", kDb | kBinds),
    Row(XPORT_ANN_QUERY, "XPORT_ANN_QUERY", kDb | kAnyId | kReads, kRows),
    Row(XPORT_NAMED_QUERY_ADD, "XPORT_NAMED_QUERY_ADD", kDb),
    Row(XPORT_NAMED_QUERY_UPDATE, "XPORT_NAMED_QUERY_UPDATE", kDb),
    Row(XPORT_NAMED_QUERY_DELETE, "XPORT_NAMED_QUERY_DELETE", kDb),
    Row(XPORT_NAMED_QUERY_QUERY, "XPORT_NAMED_QUERY_QUERY", kDb | kReads, kRows),
    Row(XPORT_SEGMENT_QUERY, "XPORT_SEGMENT_QUERY", kDb | kReads, kRows),
    Row(XPORT_PRINTER_ADD, "XPORT_PRINTER_ADD", kDb),
    Row(XPORT_PRINTER_DELETE, "XPORT_PRINTER_DELETE", kDb),
    Row(XPORT_PRINTER_UPDATE, "XPORT_PRINTER_UPDATE", kDb),
    Row(XPORT_PRINTER_QUERY, "XPORT_PRINTER_QUERY", kDb | kReads, kRows),
    Row(XPORT_PRINTER_OPTIONS_ADD, "XPORT_PRINTER_OPTIONS_ADD", kDb),
    Row(XPORT_PRINTER_OPTIONS_DELETE, "XPORT_PRINTER_OPTIONS_DELETE", kDb),
    Row(XPORT_PRINTER_OPTIONS_UPDATE, "XPORT_PRINTER_OPTIONS_UPDATE", kDb),
    Row(XPORT_PRINTER_OPTIONS_QUERY, "XPORT_PRINTER_OPTIONS_QUERY", kDb | kReads, kRows),
    Row(XPORT_SYSTEM_UPDATE, "XPORT_SYSTEM_UPDATE", kDb),
    Row(XPORT_SYSTEM_GET_INFO, "XPORT_SYSTEM_GET_INFO", kDb | kReads),
    Row(XPORT_GET_CDID, "XPORT_GET_CDID", kDb),
    Row(XPORT_GET_LOAD_ID, "XPORT_GET_LOAD_ID", kDb | kBinds),
    Row(XPORT_SM_STORE, "XPORT_SM_STORE", kSm | kBinds, kUploadAlways),
    Row(XPORT_SM_RETRIEVE, "XPORT_SM_RETRIEVE", kSm | kAnyId | kBinds, kRawData),
    Row(XPORT_SM_UNLOAD, "XPORT_SM_UNLOAD", kSm | kBinds),
    Row(XPORT_LOAD_ADD, "XPORT_LOAD_ADD", kDb),
    Row(XPORT_SYSLOG_ADD, "XPORT_SYSLOG_ADD", kDb | kAnyId, kUpload),
    Row(XPORT_DOC_BULK_PROCESS, "XPORT_DOC_BULK_PROCESS", kSm, kBulk, kDocPieces, kBulkData),
    Row(XPORT_DOC_BULK_PRINT, "XPORT_DOC_BULK_PRINT", 0, kBulkPrint, kDocPieces),
    Row(XPORT_INSTALL, "XPORT_INSTALL", kDb, kNotSent),
    Row(XPORT_DOC_ADD1, "XPORT_DOC_ADD1", kDb | kSm | kKeeps | kBinds, kUpload),
    Row(XPORT_DOC_ADD2, "XPORT_DOC_ADD2", kDb | kSm | kKeeps | kBinds, kUpload),
    Row(XPORT_DOC_BULK_PROCESS1, "XPORT_DOC_BULK_PROCESS1", kSm | kAnyId, kBulk, kDocPieces, kBulkData),
    Row(XPORT_INSTALL1, "XPORT_INSTALL1", kDb, kNotSent),
    Row(XPORT_ANN_UPDATE, "XPORT_ANN_UPDATE", kDb | kBinds),
    Row(XPORT_DOC_QUERY1, "XPORT_DOC_QUERY1", kDb | kKeeps | kBinds, kCancellable, kHits),
    Row(XPORT_DOC_GET1, "XPORT_DOC_GET1", kSm | kAnyId | kBinds, kCancellable, kData),
    Row(XPORT_SM_QUERY, "XPORT_SM_QUERY", kSm | kAnyId | kBinds),
    Row(XPORT_DOC_LOAD1, "XPORT_DOC_LOAD1", kDb | kBinds),
    Row(XPORT_DOC_BULK_SEARCH, "XPORT_DOC_BULK_SEARCH", kSm, kBulk, kDocPieces, kFound),
    Row(XPORT_APPL_GROUP_MAINT, "XPORT_APPL_GROUP_MAINT", kDb | kBinds),
    Row(XPORT_SEGMENT_IMPORT, "XPORT_SEGMENT_IMPORT", kDb | kBinds),
    Row(XPORT_SM_MAINT, "XPORT_SM_MAINT", kSm | kBinds),
    Row(XPORT_SERVER_UNIFIED_LOGIN, "XPORT_SERVER_UNIFIED_LOGIN", kPre | kAnyId),
    Row(XPORT_SERVER_SUPPORT, "XPORT_SERVER_SUPPORT", kPre | kAnyId),
    Row(XPORT_STRING_LENGTH, "XPORT_STRING_LENGTH"),
    Row(XPORT_FILE_GET, "XPORT_FILE_GET", 0, kData),
    Row(XPORT_DOC_QUERY2, "XPORT_DOC_QUERY2", kDb | kKeeps | kBinds, kCancellable, kHits),
    Row(XPORT_PRINTER_ID_ADD, "XPORT_PRINTER_ID_ADD", kDb),
    Row(XPORT_PRINTER_ID_DELETE, "XPORT_PRINTER_ID_DELETE", kDb),
    Row(XPORT_PRINTER_ID_QUERY, "XPORT_PRINTER_ID_QUERY", kDb, kIds),
    Row(XPORT_USER_GROUP_GET_ID, "XPORT_USER_GROUP_GET_ID", kDb),
    Row(XPORT_USER_GROUP_ID_ADD, "XPORT_USER_GROUP_ID_ADD", kDb),
    Row(XPORT_USER_GROUP_ID_DELETE, "XPORT_USER_GROUP_ID_DELETE", kDb),
    Row(XPORT_USER_GROUP_ID_UPDATE, "XPORT_USER_GROUP_ID_UPDATE", kDb),
    Row(XPORT_USER_GROUP_ID_QUERY, "XPORT_USER_GROUP_ID_QUERY", kDb | kReads, kRows),
    Row(XPORT_FOLDER_QUERY1, "XPORT_FOLDER_QUERY1", kDb | kReads, kRows),
    Row(XPORT_RD_BANNER_ADD, "XPORT_RD_BANNER_ADD", kDb | kKeeps),
    Row(XPORT_RD_BANNER_UPDATE, "XPORT_RD_BANNER_UPDATE", kDb | kKeeps),
    Row(XPORT_RD_BANNER_DELETE, "XPORT_RD_BANNER_DELETE", kDb | kKeeps),
    Row(XPORT_RD_BANNER_QUERY, "XPORT_RD_BANNER_QUERY", kDb | kReads | kKeeps, kRows),
    Row(XPORT_RD_REPORT_ADD, "XPORT_RD_REPORT_ADD", kDb | kKeeps),
    Row(XPORT_RD_REPORT_UPDATE, "XPORT_RD_REPORT_UPDATE", kDb | kKeeps),
    Row(XPORT_RD_REPORT_DELETE, "XPORT_RD_REPORT_DELETE", kDb | kKeeps),
    Row(XPORT_RD_REPORT_QUERY, "XPORT_RD_REPORT_QUERY", kDb | kReads | kKeeps, kRows),
    Row(XPORT_RD_SCHEDULE_ADD, "XPORT_RD_SCHEDULE_ADD", kDb | kKeeps),
    Row(XPORT_RD_SCHEDULE_UPDATE, "XPORT_RD_SCHEDULE_UPDATE", kDb | kKeeps),
    Row(XPORT_RD_SCHEDULE_DELETE, "XPORT_RD_SCHEDULE_DELETE", kDb | kKeeps),
    Row(XPORT_RD_SCHEDULE_QUERY, "XPORT_RD_SCHEDULE_QUERY", kDb | kReads | kKeeps, kRows),
    Row(XPORT_RD_SYSTEM_UPDATE, "XPORT_RD_SYSTEM_UPDATE", kDb | kKeeps),
    Row(XPORT_RD_SYSTEM_GET_INFO, "XPORT_RD_SYSTEM_GET_INFO", kDb | kKeeps),
    Row(XPORT_RD_LOAD_ADD, "XPORT_RD_LOAD_ADD", kDb | kKeeps),
    Row(XPORT_RD_LOAD_DELETE, "XPORT_RD_LOAD_DELETE", kDb | kKeeps),
    Row(XPORT_RD_LOAD_QUERY, "XPORT_RD_LOAD_QUERY", kDb | kReads | kKeeps, kRows),
    Row(XPORT_RD_BUNDLE_ADD, "XPORT_RD_BUNDLE_ADD", kDb | kKeeps),
    Row(XPORT_RD_BUNDLE_UPDATE, "XPORT_RD_BUNDLE_UPDATE", kDb | kKeeps),
    Row(XPORT_RD_BUNDLE_DELETE, "XPORT_RD_BUNDLE_DELETE", kDb | kKeeps),
    Row(XPORT_RD_BUNDLE_QUERY, "XPORT_RD_BUNDLE_QUERY", kDb | kReads | kKeeps, kRows),
    Row(XPORT_RD_DIST_ADD, "XPORT_RD_DIST_ADD", kDb | kKeeps),
    Row(XPORT_RD_DIST_UPDATE, "XPORT_RD_DIST_UPDATE", kDb | kKeeps),
    Row(XPORT_RD_DIST_DELETE, "XPORT_RD_DIST_DELETE", kDb | kKeeps),
    Row(XPORT_RD_DIST_QUERY, "XPORT_RD_DIST_QUERY", kDb | kReads | kKeeps, kRows),
    Row(XPORT_RD_GET_ID, "XPORT_RD_GET_ID", kDb | kKeeps),
    Row(XPORT_RD_EXE_QUERY, "XPORT_RD_EXE_QUERY", kDb | kReads | kKeeps, kRows),
    Row(XPORT_RD_GET_RT_RECIPIENT, "XPORT_RD_GET_RT_RECIPIENT", kDb | kReads | kKeeps, kRows),
    Row(XPORT_SERVER_VERSION, "XPORT_SERVER_VERSION", kPre | kDb),
    Row(XPORT_DOC_UNLOAD1, "XPORT_DOC_UNLOAD1", kDb | kBinds),
    Row(XPORT_APPLGROUP_QUERY1, "XPORT_APPLGROUP_QUERY1", kDb | kReads, kRows),
    Row(XPORT_LO_SEARCH, "XPORT_LO_SEARCH", kDb | kBinds),
    Row(XPORT_RES_HANDLE_DELETE, "XPORT_RES_HANDLE_DELETE", kDb),
    Row(XPORT_DOC_BULK_PRINT1, "XPORT_DOC_BULK_PRINT1", 0, kBulkPrint, kDocPieces),
    Row(XPORT_DOC_BULK_PROCESS2, "XPORT_DOC_BULK_PROCESS2", kSm | kAnyId, kBulk, kDocPieces, kBulkData),
    Row(XPORT_DOC_UPDATE1, "XPORT_DOC_UPDATE1", kDb | kBinds),
    Row(XPORT_DOC_GET2, "XPORT_DOC_GET2", kSm | kAnyId | kBinds, kCancellable, kData),
    Row(XPORT_DOC_DELETE1, "XPORT_DOC_DELETE1", kDb | kBinds),
    Row(XPORT_APPL_DELETE1, "XPORT_APPL_DELETE1", kDb | kBinds),
    Row(XPORT_RES_HANDLE_QUERY1, "XPORT_RES_HANDLE_QUERY1", kDb | kReads, kRows),
    Row(XPORT_DOC_QUERY3, "XPORT_DOC_QUERY3", kDb | kKeeps | kBinds, kCancellable, kHits),
    Row(XPORT_APPLGROUP_QUERY2, "XPORT_APPLGROUP_QUERY2", kDb | kReads, kRows),
    Row(XPORT_SM_RETRIEVE1, "XPORT_SM_RETRIEVE1", kSm | kAnyId | kBinds, kRawData),
    Row(XPORT_DOC_GET3, "XPORT_DOC_GET3", kSm | kAnyId | kBinds, kCancellable, kData),
    Row(XPORT_RES_GET1, "XPORT_RES_GET1", kSm | kBinds, kCancellable, kData),
    Row(XPORT_APPLGROUP_ADD1, "XPORT_APPLGROUP_ADD1", kDb),
    Row(XPORT_APPLGROUP_UPDATE1, "XPORT_APPLGROUP_UPDATE1", kDb),
    Row(XPORT_USER_GROUP_GET_ID1, "XPORT_USER_GROUP_GET_ID1", kDb),
    Row(XPORT_APPLGROUP_INDEX_GET_INFO, "XPORT_APPLGROUP_INDEX_GET_INFO", kDb),
    Row(XPORT_USER_QUERY1, "XPORT_USER_QUERY1", kDb | kReads, kRows),
    Row(XPORT_GROUP_QUERY1, "XPORT_GROUP_QUERY1", kDb | kReads, kRows),
    Row(XPORT_CABINET_ADD, "XPORT_CABINET_ADD", kDb),
    Row(XPORT_CABINET_DELETE, "XPORT_CABINET_DELETE", kDb),
    Row(XPORT_CABINET_UPDATE, "XPORT_CABINET_UPDATE", kDb),
    Row(XPORT_CABINET_QUERY, "XPORT_CABINET_QUERY", kDb | kReads, kRows),
    Row(XPORT_CABINET_FOLDER_ADD, "XPORT_CABINET_FOLDER_ADD", kDb),
    Row(XPORT_CABINET_FOLDER_DELETE, "XPORT_CABINET_FOLDER_DELETE", kDb),
    Row(XPORT_CABINET_ID_ADD, "XPORT_CABINET_ID_ADD", kDb),
    Row(XPORT_CABINET_ID_DELETE, "XPORT_CABINET_ID_DELETE", kDb),
    Row(XPORT_CABINET_ID_UPDATE, "XPORT_CABINET_ID_UPDATE", kDb),
    Row(XPORT_CABINET_ID_QUERY, "XPORT_CABINET_ID_QUERY", kDb | kReads, kRows),
    Row(XPORT_GET_LOAD_ID1, "XPORT_GET_LOAD_ID", kDb | kBinds),
}});
// clang-format on

// A code outside the table has no operation. Like 94 and 98 it counts as
// bound to the database, so that on a server with database servers one of
// them answers it, as it answers every code it has no operation for; not
// marked as one that only reads, it counts as one that may write.
inline constexpr KovXPortCodeInfo kOutside = Row(-1, nullptr, kDb);

}  // namespace zelcodes
