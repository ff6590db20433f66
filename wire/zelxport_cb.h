// The streaming callbacks that the dispatcher hands to request operations
// on a server. Each has exactly the callback type (zelxport_cbtypes.h) of
// the operation argument it is passed for, so the dispatcher passes them
// as they are.
//
// A request operation that produces rows or data, or consumes uploaded
// data, never sees the wire: it calls a callback with the callback data it
// takes from the connection record (row_user_data). On a server the
// dispatcher points that word at the connection's transport object
// (KovXportPri, zelxport_srv.h), so every callback here gets the object
// first. The callbacks turn each row, hit or data chunk into a partial
// response of the current request, read each uploaded piece as a
// continuation request, and carry the server's side of the acknowledgement
// protocol:
//   - rows of ordinary queries are appended to one open message that the
//     final response ends (never acknowledged by the clients, which ask
//     for an interval of 0);
//   - hits of a document query and data chunks go as messages of their
//     own, each counted towards the client's acknowledgement;
//   - uploaded pieces are counted towards the server's acknowledgement,
//     which the reader sends itself (a response with code echo 1).
// The dispatcher fills the object's saved request code, hit group,
// transfer type and bulk state before it calls the operation.
//
// A failed send does not stop the senders: they keep returning 1, later
// responses of the request are not sent (the object is broken), and the
// operation learns of it from the connection, whose cancelled bit is set
// (KovCS_IsCancelled). The upload readers fail at once.
//
// Data chunks: a response body's data block with its length; for document
// data `b1` is the transfer type and `b2` the annotation flag ("U" in the
// chunks, the final response carries the real one); for resource data `b1`
// is the transfer type; for file data `b1` is "D"; for bulk data `kind` is
// 0 and (codes 97 and 156) `b1` the bulk data type.

#ifndef WIRE_ZELXPORT_CB_H_
#define WIRE_ZELXPORT_CB_H_

#include <cstdint>

#include "wire/zelxport_cbtypes.h"
#include "wire/zelxport_srv.h"

// ---------------------------------------------------------------------------
// Row senders (KovCSRowCallback): one partial response per row, appended
// to the open message (mode 1), code echo as noted. Each returns 1, so the
// operation frees the row once it has been encoded.

int KovXPORTP_UserQueryFunc(void* data, void* row);            // saved code (9, 171), KovUser
int KovXPORTP_GroupQueryFunc(void* data, void* row);           // saved code (13, 172), KovGroup
int KovXPORTP_UserGroupIdQueryFunc(void* data, void* row);     // 120, KovUsrGrpId
int KovXPORTP_CabinetQueryFunc(void* data, void* row);         // 176, KovCabinet
int KovXPORTP_CabinetIdQueryFunc(void* data, void* row);       // 182, KovIdCabinet
int KovXPORTP_FolderQueryFunc(void* data, void* row);          // saved code (19, 121), KovFolder
int KovXPORTP_FolderIdQueryFunc(void* data, void* row);        // 24, KovIdFolder
int KovXPORTP_ApplGroupQueryFunc(void* data, void* row);       // saved (31, 152, 163), KovApplGroup
int KovXPORTP_ApplGroupIdQueryFunc(void* data, void* row);     // 36, KovIdApplGroup
int KovXPORTP_ApplIdQueryFunc(void* data, void* row);          // 44, KovIdAppl
int KovXPORTP_SSetQueryFunc(void* data, void* row);            // 52, KovStorageSet
int KovXPORTP_ResHandleQueryFunc(void* data, void* row);       // saved (65, 161), KovResHandle
int KovXPORTP_AnnQueryFunc(void* data, void* row);             // 69, KovAnn, flag byte "Y"
int KovXPORTP_NamedQueryFunc(void* data, void* row);           // 73, KovNamedQuery
int KovXPORTP_SegmentQueryFunc(void* data, void* row);         // 74, KovSegment
int KovXPORTP_PrinterQueryFunc(void* data, void* row);         // 78, KovPrinter
int KovXPORTP_PrinterQueryOptionsFunc(void* data, void* row);  // 82, KovPrinterOptions
int KovXPORTP_RDBannerQueryFunc(void* data, void* row);        // 125, KovRDBanner
int KovXPORTP_RDReportQueryFunc(void* data, void* row);        // 129, KovRDReport
int KovXPORTP_RDSchedQueryFunc(void* data, void* row);         // 133, KovRDSchedule
int KovXPORTP_RDBundleQueryFunc(void* data, void* row);        // 142, KovRDBundle
int KovXPORTP_RDDistQueryFunc(void* data, void* row);          // 146, KovRDDist
int KovXPORTP_RDRecipQueryFunc(void* data, void* row);         // 149, KovRDRecipInfo
int KovXPORTP_RDLoadQueryFunc(void* data, void* row);          // 138, KovRDLoadInfo
int KovXPORTP_RdExeQueryFunc(void* data, void* row);           // 148, KovRDSchedInfo

// Sender of the printer permission holders (KovCSIdCallback form): one
// partial response per number, code echo 115, appended like a row.
int KovXPORTP_QueryIdFunc(void* data, std::int32_t id);

// Hit sender of the document query (KovCSRowCallback): one message per hit (mode 0), code
// echo the saved code, encoded against the saved application group.
// Returns 1.
int KovXPORTP_DocQueryFunc(void* data, void* hit);

// ---------------------------------------------------------------------------
// Data senders (KovCSDataCallback): the data cut into chunks of at most the chunk size, each a
// message of its own (mode 0) counted towards the client's acknowledgement;
// a length of 0 sends nothing. Each returns 1 (the buffer stays with the
// caller).

int KovXPORTP_DocGetFunc(void* data, char* bytes, uint32_t length);      // saved code
int KovXPORTP_ResGetFunc(void* data, char* bytes, uint32_t length);      // saved code
int KovXPORTP_SMRetrieveFunc(void* data, char* bytes, uint32_t length);  // saved code
int KovXPORTP_FileGetFunc(void* data, char* bytes, uint32_t length);     // 111, type "D"
// Bulk data: first sends a pending document response, ending the message
// it is in; a length of 0 only does that.
int KovXPORTP_SendFunc(void* data, char* bytes, uint32_t length);

// The chunk size of the current request when `sender` is one of
// KovXPORTP_SendFunc, KovXPORTP_DocGetFunc, KovXPORTP_ResGetFunc or
// KovXPORTP_SMRetrieveFunc, else 0.
uint32_t KovXPORT_ServerResponseBufferSize(void* data, KovCSDataCallback sender);

// ---------------------------------------------------------------------------
// Upload readers (KovCSGetDataFunc): the next continuation piece of the
// current request, the caller's from then on. 1 with a piece, or with a
// null piece at the end of the data; -2 when the piece cannot be had.

int KovXPORTP_DocAddFunc(void* data, char** bytes, uint32_t* length);     // codes 54, 95, 96
int KovXPORTP_SMStoreFunc(void* data, char** bytes, uint32_t* length);    // code 87
int KovXPORTP_SysLogAddFunc(void* data, char** bytes, uint32_t* length);  // code 91

// Bulk readers (KovCSBulkDocFunc, KovCSBulkPrintDocFunc,
// KovCSBulkSearchDocFunc): 0 with a piece, or with a null document at the
// end; 1 on failure. The group is set only when the piece brings a new one
// (the operation owns it); `value` is the number the piece carries.
int KovXPORTP_DocFunc(void* data, KovApplGroup** group, KovDoc** doc, uint32_t* value);
int KovXPORTP_DocPrtFunc(void* data, KovApplGroup** group, KovAppl** appl, KovDoc** doc);
int KovXPORTP_DocSearchFunc(void* data, KovApplGroup** group, KovAppl** appl, KovDoc** doc,
                            uint32_t* value);

// Bulk retrieval stream (KovCSBulkHandleFunc, KovCSBulkCompFunc; the
// handle sender answers the bulk request code) and bulk search results
// (KovCSBulkFoundFunc).
int KovXPORTP_HandleFunc(void* data, uint32_t offset, uint32_t length, char annot, uint32_t index);
int KovXPORTP_CompFunc(void* data, KovCompressType type);
int KovXPORTP_DocSearchFoundFunc(void* data, uint32_t value1, int32_t value2);

// Resets the bulk state of the object for a new request (no pending
// document response, data type "D", first-call flag set) and releases what
// an earlier bulk request left in it. The group of the bulk record belongs
// to the operation and is not freed.
void KovXPORTP_BulkReset(KovXportPri* object);

#endif  // WIRE_ZELXPORT_CB_H_
