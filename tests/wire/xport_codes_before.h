// What each request code was before its properties were gathered into one
// table, recorded from the code as it stood: the server's routing lists,
// its worker classes, the dispatcher's flags and the client's handling of
// the pieces and responses. The wire and server tests hold the code table
// and the server's answers to these rows.
//
// The words of a row:
//   pre          may run before a logon (KovSERVP_IsPreLogonCall)
//   db           database-bound, handed to a database server (KovSERVP_IsDBCall)
//   sm           carried out by an object server (KovSERVP_IsSMCall)
//   anyid        exempt from the library-server identity check
//   cancellable, bulk, bulkprint
//                the worker class (KovSERVP_WorkerClass); none: run by the connection
//   nocompress   responses never deflated
//   doneifnodata the end of the request is reported at set-up only when no
//                data follows the first piece
//   donelater    the streaming callbacks report the end of the request
//   docquery     hits sent uncompressed when the client asks
//   ends         the connection ends after the response
//   upload       data pieces follow the request
//   bulkpieces   document pieces follow the request
//   none, rows, ids, hits, data, raw, bulkdata, found
//                how the client call takes the responses: not a request of
//                its own; rows, ids or document hits to a callback; data
//                expanded or as stored; bulk documents with their data;
//                found counts. Without one of these: one final response.
//
// Codes outside 0 to 183 were database-bound and had no other property.
#pragma once

#include <string_view>

#include "wire/zelxport_codes.h"

namespace codeskit {

struct Before {
    int code;
    const char* name;
    const char* words;
};

// clang-format off
inline constexpr Before kBefore[] = {
    {0, "XPORT_VERSION", "pre anyid"},
    {1, "XPORT_ACK", "sm anyid none"},
    {2, "XPORT_CANCEL", "sm anyid none"},
    {3, "XPORT_SERVER_LOGIN", "pre db anyid"},
    {4, "XPORT_SERVER_LOGOFF", "db ends"},
    {5, "XPORT_SERVER_DISCONNECT", "sm ends"},
    {6, "XPORT_USER_ADD", "db"},
    {7, "XPORT_USER_DELETE", "db"},
    {8, "XPORT_USER_UPDATE", "db"},
    {9, "XPORT_USER_QUERY", "db rows"},
    {10, "XPORT_GROUP_ADD", "db"},
    {11, "XPORT_GROUP_DELETE", "db"},
    {12, "XPORT_GROUP_UPDATE", "db"},
    {13, "XPORT_GROUP_QUERY", "db rows"},
    {14, "XPORT_GROUP_ADD_USER", "db"},
    {15, "XPORT_GROUP_DELETE_USER", "db"},
    {16, "XPORT_FOLDER_ADD", "db"},
    {17, "XPORT_FOLDER_DELETE", "db"},
    {18, "XPORT_FOLDER_UPDATE", "db"},
    {19, "XPORT_FOLDER_QUERY", "db rows"},
    {20, "XPORT_FOLDER_GET_INFO", "db"},
    {21, "XPORT_FOLDER_ID_ADD", "db"},
    {22, "XPORT_FOLDER_ID_DELETE", "db"},
    {23, "XPORT_FOLDER_ID_UPDATE", "db"},
    {24, "XPORT_FOLDER_ID_QUERY", "db rows"},
    {25, "XPORT_FOLDER_APPLGROUP_ADD", "db"},
    {26, "XPORT_FOLDER_APPLGROUP_DELETE", "db"},
    {27, "XPORT_FOLDER_APPLGROUP_UPDATE", "db"},
    {28, "XPORT_APPLGROUP_ADD", "db"},
    {29, "XPORT_APPLGROUP_DELETE", "db"},
    {30, "XPORT_APPLGROUP_UPDATE", "db"},
    {31, "XPORT_APPLGROUP_QUERY", "db rows"},
    {32, "XPORT_APPLGROUP_GET_INFO", "db"},
    {33, "XPORT_APPLGROUP_ID_ADD", "db"},
    {34, "XPORT_APPLGROUP_ID_DELETE", "db"},
    {35, "XPORT_APPLGROUP_ID_UPDATE", "db"},
    {36, "XPORT_APPLGROUP_ID_QUERY", "db rows"},
    {37, "XPORT_APPLGROUP_ID_GET_INFO", "db"},
    {38, "XPORT_APPL_ADD", "db"},
    {39, "XPORT_APPL_DELETE", "db"},
    {40, "XPORT_APPL_UPDATE", "db"},
    {41, "XPORT_APPL_ID_ADD", "db"},
    {42, "XPORT_APPL_ID_DELETE", "db"},
    {43, "XPORT_APPL_ID_UPDATE", "db"},
    {44, "XPORT_APPL_ID_QUERY", "db rows"},
    {45, "XPORT_APPL_ID_GET_INFO", "db"},
    {46, "XPORT_SNODE_ADD", "db"},
    {47, "XPORT_SNODE_DELETE", "db"},
    {48, "XPORT_SNODE_UPDATE", "db"},
    {49, "XPORT_SSET_ADD", "db"},
    {50, "XPORT_SSET_DELETE", "db"},
    {51, "XPORT_SSET_UPDATE", "db"},
    {52, "XPORT_SSET_QUERY", "db rows"},
    {53, "XPORT_SSET_GET_INFO", "db anyid"},
    {54, "XPORT_DOC_ADD", "db sm doneifnodata upload"},
    {55, "XPORT_DOC_DELETE", "db"},
    {56, "XPORT_DOC_UPDATE", "db"},
    {57, "XPORT_DOC_LOAD", "db"},
    {58, "XPORT_DOC_UNLOAD", "db"},
    {59, "XPORT_DOC_QUERY", "db cancellable docquery hits"},
    {60, "XPORT_DOC_GET", "sm cancellable nocompress data"},
    {61, "XPORT_DOC_PRINTER_OPTIONS", ""},
    {62, "XPORT_RES_GET", "sm cancellable nocompress data"},
    {63, "XPORT_RES_HANDLE_ADD", "db"},
    {64, "XPORT_RES_HANDLE_GET_INFO", "db"},
    {65, "XPORT_RES_HANDLE_QUERY", "db rows"},
    {66, "XPORT_RES_GET_ID", "db"},
    {67, "XPORT_ANN_ADD", "db"},
    {68, "XPORT_ANN_DELETE", "db"},
    {69, "XPORT_ANN_QUERY", "db anyid rows"},
    {70, "XPORT_NAMED_QUERY_ADD", "db"},
    {71, "XPORT_NAMED_QUERY_UPDATE", "db"},
    {72, "XPORT_NAMED_QUERY_DELETE", "db"},
    {73, "XPORT_NAMED_QUERY_QUERY", "db rows"},
    {74, "XPORT_SEGMENT_QUERY", "db rows"},
    {75, "XPORT_PRINTER_ADD", "db"},
    {76, "XPORT_PRINTER_DELETE", "db"},
    {77, "XPORT_PRINTER_UPDATE", "db"},
    {78, "XPORT_PRINTER_QUERY", "db rows"},
    {79, "XPORT_PRINTER_OPTIONS_ADD", "db"},
    {80, "XPORT_PRINTER_OPTIONS_DELETE", "db"},
    {81, "XPORT_PRINTER_OPTIONS_UPDATE", "db"},
    {82, "XPORT_PRINTER_OPTIONS_QUERY", "db rows"},
    {83, "XPORT_SYSTEM_UPDATE", "db"},
    {84, "XPORT_SYSTEM_GET_INFO", "db"},
    {85, "XPORT_GET_CDID", "db"},
    {86, "XPORT_GET_LOAD_ID", "db"},
    {87, "XPORT_SM_STORE", "sm donelater upload"},
    {88, "XPORT_SM_RETRIEVE", "sm anyid nocompress raw"},
    {89, "XPORT_SM_UNLOAD", "sm"},
    {90, "XPORT_LOAD_ADD", "db"},
    {91, "XPORT_SYSLOG_ADD", "db anyid doneifnodata upload"},
    {92, "XPORT_DOC_BULK_PROCESS", "sm bulk nocompress donelater bulkpieces bulkdata"},
    {93, "XPORT_DOC_BULK_PRINT", "bulkprint donelater bulkpieces"},
    {94, "XPORT_INSTALL", "db none"},
    {95, "XPORT_DOC_ADD1", "db sm doneifnodata upload"},
    {96, "XPORT_DOC_ADD2", "db sm doneifnodata upload"},
    {97, "XPORT_DOC_BULK_PROCESS1", "sm anyid bulk nocompress donelater bulkpieces bulkdata"},
    {98, "XPORT_INSTALL1", "db none"},
    {99, "XPORT_ANN_UPDATE", "db"},
    {100, "XPORT_DOC_QUERY1", "db cancellable docquery hits"},
    {101, "XPORT_DOC_GET1", "sm anyid cancellable nocompress data"},
    {102, "XPORT_SM_QUERY", "sm anyid"},
    {103, "XPORT_DOC_LOAD1", "db"},
    {104, "XPORT_DOC_BULK_SEARCH", "sm bulk donelater bulkpieces found"},
    {105, "XPORT_APPL_GROUP_MAINT", "db"},
    {106, "XPORT_SEGMENT_IMPORT", "db"},
    {107, "XPORT_SM_MAINT", "sm"},
    {108, "XPORT_SERVER_UNIFIED_LOGIN", "pre anyid"},
    {109, "XPORT_SERVER_SUPPORT", "pre anyid"},
    {110, "XPORT_STRING_LENGTH", ""},
    {111, "XPORT_FILE_GET", "nocompress data"},
    {112, "XPORT_DOC_QUERY2", "db cancellable docquery hits"},
    {113, "XPORT_PRINTER_ID_ADD", "db"},
    {114, "XPORT_PRINTER_ID_DELETE", "db"},
    {115, "XPORT_PRINTER_ID_QUERY", "db ids"},
    {116, "XPORT_USER_GROUP_GET_ID", "db"},
    {117, "XPORT_USER_GROUP_ID_ADD", "db"},
    {118, "XPORT_USER_GROUP_ID_DELETE", "db"},
    {119, "XPORT_USER_GROUP_ID_UPDATE", "db"},
    {120, "XPORT_USER_GROUP_ID_QUERY", "db rows"},
    {121, "XPORT_FOLDER_QUERY1", "db rows"},
    {122, "XPORT_RD_BANNER_ADD", "db"},
    {123, "XPORT_RD_BANNER_UPDATE", "db"},
    {124, "XPORT_RD_BANNER_DELETE", "db"},
    {125, "XPORT_RD_BANNER_QUERY", "db rows"},
    {126, "XPORT_RD_REPORT_ADD", "db"},
    {127, "XPORT_RD_REPORT_UPDATE", "db"},
    {128, "XPORT_RD_REPORT_DELETE", "db"},
    {129, "XPORT_RD_REPORT_QUERY", "db rows"},
    {130, "XPORT_RD_SCHEDULE_ADD", "db"},
    {131, "XPORT_RD_SCHEDULE_UPDATE", "db"},
    {132, "XPORT_RD_SCHEDULE_DELETE", "db"},
    {133, "XPORT_RD_SCHEDULE_QUERY", "db rows"},
    {134, "XPORT_RD_SYSTEM_UPDATE", "db"},
    {135, "XPORT_RD_SYSTEM_GET_INFO", "db"},
    {136, "XPORT_RD_LOAD_ADD", "db"},
    {137, "XPORT_RD_LOAD_DELETE", "db"},
    {138, "XPORT_RD_LOAD_QUERY", "db rows"},
    {139, "XPORT_RD_BUNDLE_ADD", "db"},
    {140, "XPORT_RD_BUNDLE_UPDATE", "db"},
    {141, "XPORT_RD_BUNDLE_DELETE", "db"},
    {142, "XPORT_RD_BUNDLE_QUERY", "db rows"},
    {143, "XPORT_RD_DIST_ADD", "db"},
    {144, "XPORT_RD_DIST_UPDATE", "db"},
    {145, "XPORT_RD_DIST_DELETE", "db"},
    {146, "XPORT_RD_DIST_QUERY", "db rows"},
    {147, "XPORT_RD_GET_ID", "db"},
    {148, "XPORT_RD_EXE_QUERY", "db rows"},
    {149, "XPORT_RD_GET_RT_RECIPIENT", "db rows"},
    {150, "XPORT_SERVER_VERSION", "pre db"},
    {151, "XPORT_DOC_UNLOAD1", "db"},
    {152, "XPORT_APPLGROUP_QUERY1", "db rows"},
    {153, "XPORT_LO_SEARCH", "db"},
    {154, "XPORT_RES_HANDLE_DELETE", "db"},
    {155, "XPORT_DOC_BULK_PRINT1", "bulkprint donelater bulkpieces"},
    {156, "XPORT_DOC_BULK_PROCESS2", "sm anyid bulk nocompress donelater bulkpieces bulkdata"},
    {157, "XPORT_DOC_UPDATE1", "db"},
    {158, "XPORT_DOC_GET2", "sm anyid cancellable nocompress data"},
    {159, "XPORT_DOC_DELETE1", "db"},
    {160, "XPORT_APPL_DELETE1", "db"},
    {161, "XPORT_RES_HANDLE_QUERY1", "db rows"},
    {162, "XPORT_DOC_QUERY3", "db cancellable docquery hits"},
    {163, "XPORT_APPLGROUP_QUERY2", "db rows"},
    {164, "XPORT_SM_RETRIEVE1", "sm anyid nocompress raw"},
    {165, "XPORT_DOC_GET3", "sm anyid cancellable nocompress data"},
    {166, "XPORT_RES_GET1", "sm cancellable nocompress data"},
    {167, "XPORT_APPLGROUP_ADD1", "db"},
    {168, "XPORT_APPLGROUP_UPDATE1", "db"},
    {169, "XPORT_USER_GROUP_GET_ID1", "db"},
    {170, "XPORT_APPLGROUP_INDEX_GET_INFO", "db"},
    {171, "XPORT_USER_QUERY1", "db rows"},
    {172, "XPORT_GROUP_QUERY1", "db rows"},
    {173, "XPORT_CABINET_ADD", "db"},
    {174, "XPORT_CABINET_DELETE", "db"},
    {175, "XPORT_CABINET_UPDATE", "db"},
    {176, "XPORT_CABINET_QUERY", "db rows"},
    {177, "XPORT_CABINET_FOLDER_ADD", "db"},
    {178, "XPORT_CABINET_FOLDER_DELETE", "db"},
    {179, "XPORT_CABINET_ID_ADD", "db"},
    {180, "XPORT_CABINET_ID_DELETE", "db"},
    {181, "XPORT_CABINET_ID_UPDATE", "db"},
    {182, "XPORT_CABINET_ID_QUERY", "db rows"},
    {183, "XPORT_GET_LOAD_ID", "db"},
};
// clang-format on

// Whether the row's words include `word`.
inline bool Has(const Before& row, std::string_view word) {
    std::string_view rest = row.words;
    while (!rest.empty()) {
        const size_t end = rest.find(' ');
        if (rest.substr(0, end) == word) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

// The worker class the row's words name.
inline KovXPortWorker WorkerOf(const Before& row) {
    if (Has(row, "cancellable")) return kKovWorkerCancellable;
    if (Has(row, "bulk")) return kKovWorkerBulk;
    if (Has(row, "bulkprint")) return kKovWorkerBulkPrint;
    return kKovWorkerNone;
}

}  // namespace codeskit
