/* Documents of hits and their resource groups.
 *
 * CsvOpenDoc fetches a hit's document and streams its bytes to the
 * application's data call-back; the library keeps no document bytes, only
 * the open document (CsvDoc): copies of the hit's values and location, its
 * resource group, its large-object descriptor when it is stored in
 * segments, its notes and its logical view. An open document is valid from
 * a successful CsvOpenDoc (or CsvOpenDocForResInfo) until CsvCloseDoc,
 * CsvCloseAllFolderDocs, CsvCloseAllDocs or the end of its session.
 *
 * A large object is stored in segments and begins with a descriptor that
 * lists them; opening one delivers the first segment's data after the
 * descriptor, and the further segments come with CsvGetDocSegment.
 *
 * Resource groups (fonts, overlays and the like a load's documents share)
 * are cached process-wide per server name: each is fetched to the
 * application once, which keeps the bytes under the CsvResourceGroup
 * handle until the library drops it (CsvFreeResGrp, CsvTerm; the resource
 * group destruct exit is called first). */
#ifndef ZELCSV_CSV_DOC_H_
#define ZELCSV_CSV_DOC_H_

#include "zelcsv/csv_base.h"

ZELCSV_BEGIN_DECLS

/* The descriptor of a large object (the request layer's record; the
 * library reads and frees it). */
typedef struct KovLargeObject KovLargeObject;

/* What a large object's descriptor says of its segments. */
typedef struct CsvLargeObjectInfo {
    KovLargeObject* descriptor;
    int32_t segment_count;
    int32_t pages_per_segment;
    int32_t pages_in_last_segment;
} CsvLargeObjectInfo;

/* Retrieval option bits (CsvSetDataRetrievalOptions). */
#define CSV_RETRIEVE_STORED_COMPRESSION 0x1 /* data in its stored compression */
#define CSV_RETRIEVE_SEGMENTS_AS_LINE 0x2   /* segments as line data */
#define CSV_RETRIEVE_OPTIONS_SET 0x8000     /* set by every call */

/* Reason of a segment index outside the document's segments. */
#define CSV_REASON_BAD_SEGMENT 80

/* --- Opening and closing ------------------------------------------------------ */

/* Fetches the document of `hit` of `folder` and hands its bytes to `data`
 * (which answers 0 to cancel: result 2 and no document). `offset` and
 * `length` select a part of the document (length 0: to its end). With
 * `no_data` set nothing is fetched: the document is made at once and
 * shares the descriptor of an already open document of the hit. With
 * `as_line_data` set the server delivers line data. `yield` (or null) is
 * called on this thread while the request runs. On success *doc is the
 * open document. Result 4 (data not available) carries the hit's
 * display name as its first insert. */
ZELCSV_API CsvStatus CsvOpenDoc(CsvServer* session, CsvFolder* folder, CsvHit* hit, CsvDoc** doc,
                                int no_data, int as_line_data, CsvDataCallback data,
                                CsvYieldFunction yield, uint32_t offset,
                                uint32_t length) ZELCSV_NOEXCEPT;
/* Makes an open document of `hit` without fetching anything, to learn its
 * resources: it shares the descriptor of an already open document of the
 * hit and the cached resource group of its load. */
ZELCSV_API CsvStatus CsvOpenDocForResInfo(CsvServer* session, CsvFolder* folder, CsvHit* hit,
                                          CsvDoc** doc) ZELCSV_NOEXCEPT;
/* Closes an open document (nothing for any other handle); the document
 * destruct exit is called first. */
ZELCSV_API void CsvCloseDoc(CsvDoc* doc) ZELCSV_NOEXCEPT;
/* Closes every open document of the folder, or of the session. */
ZELCSV_API void CsvCloseAllFolderDocs(CsvServer* session, CsvFolder* folder) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvCloseAllDocs(CsvServer* session) ZELCSV_NOEXCEPT;

/* --- The open documents ------------------------------------------------------- */

/* The session's open documents in the order they were opened; 0 or null
 * at either end and for a null session. */
ZELCSV_API int32_t CsvGetNumDocs(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API CsvDoc* CsvGetFirstDoc(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API CsvDoc* CsvGetLastDoc(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API CsvDoc* CsvGetNextDoc(CsvDoc* doc) ZELCSV_NOEXCEPT;
ZELCSV_API CsvDoc* CsvGetPrevDoc(CsvDoc* doc) ZELCSV_NOEXCEPT;
/* The first open document of the hit's document (not one marked with
 * CsvIgnoreDocDuringHitTest), or null. */
ZELCSV_API CsvDoc* CsvGetDocForHit(CsvServer* session, CsvHit* hit) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvIgnoreDocDuringHitTest(CsvDoc* doc) ZELCSV_NOEXCEPT;

/* The open folder of the document, its hit (null once the hit is
 * deleted), whether it is a large object, and its descriptor (valid while
 * the document is open). */
ZELCSV_API CsvFolder* CsvGetFolderForDoc(CsvDoc* doc) ZELCSV_NOEXCEPT;
ZELCSV_API CsvHit* CsvGetHitForDoc(CsvDoc* doc) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvDocIsLargeObject(CsvDoc* doc) ZELCSV_NOEXCEPT;
ZELCSV_API KovLargeObject* CsvGetLargeObjectPointer(CsvDoc* doc) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvGetLargeObjectInfoForDoc(CsvDoc* doc, CsvLargeObjectInfo* info) ZELCSV_NOEXCEPT;
/* Frees a descriptor CsvGetFirstDocSegmentForHit handed out. */
ZELCSV_API void CsvFreeLargeObjectData(KovLargeObject* descriptor) ZELCSV_NOEXCEPT;

/* The application's parameter text and the user's private view text of
 * the document's application, by pointer into the library's records
 * (valid while the document is open); 1, or 0 for a handle that is not an
 * open document. */
ZELCSV_API int CsvGetBuffers(CsvDoc* doc, const char** appl_text,
                             const char** private_text) ZELCSV_NOEXCEPT;
/* The compression letters of the document's resources and data. */
ZELCSV_API void CsvGetCompressionTypes(CsvDoc* doc, char* res_comp, char* doc_comp) ZELCSV_NOEXCEPT;

/* --- Hits --------------------------------------------------------------------- */

/* The document type letter of a hit's application ("N" when unknown). */
ZELCSV_API char CsvGetDocTypeForHit(CsvHit* hit) ZELCSV_NOEXCEPT;
/* The display name of a hit's document into `buffer` of `length` bytes:
 * the values of the folder's name criteria (or of all criteria) in display
 * order, joined by a blank, cut to fit and always terminated. */
ZELCSV_API void CsvGetDocNameForHit(CsvServer* session, CsvFolder* folder, CsvHit* hit,
                                    char* buffer, int32_t length) ZELCSV_NOEXCEPT;
/* The resource id of a hit's document and the storage-set id of its
 * application group. */
ZELCSV_API void CsvGetRidForHit(CsvHit* hit, int32_t* rid) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvGetSidForHit(CsvHit* hit, int32_t* sid) ZELCSV_NOEXCEPT;
/* The compression letters of a hit's resources (asked of the server; 0xFF
 * when it has none) and document; either pointer may be null. */
ZELCSV_API void CsvGetCompressionTypesForHit(CsvServer* session, CsvHit* hit, char* res_comp,
                                             char* doc_comp) ZELCSV_NOEXCEPT;

/* --- Segments of large objects and retrieval options -------------------------- */

/* Fetches segment `index` (0 to the segment count - 1) of an open
 * document to `data`; 9/80 for an index outside them. */
ZELCSV_API CsvStatus CsvGetDocSegment(CsvDoc* doc, int32_t index, CsvDataCallback data,
                                      CsvYieldFunction yield) ZELCSV_NOEXCEPT;
/* Fetches the start of a hit's document without opening it; `info` (or
 * null) gets its descriptor, which the caller frees with
 * CsvFreeLargeObjectData. */
ZELCSV_API CsvStatus CsvGetFirstDocSegmentForHit(CsvServer* session, CsvFolder* folder, CsvHit* hit,
                                                 CsvLargeObjectInfo* info,
                                                 CsvDataCallback data) ZELCSV_NOEXCEPT;
/* Fetches segment `index` of a hit's document with a descriptor the
 * caller holds. */
ZELCSV_API CsvStatus CsvGetDocSegmentForHit(CsvServer* session, CsvFolder* folder, CsvHit* hit,
                                            KovLargeObject* descriptor, int32_t index,
                                            CsvDataCallback data) ZELCSV_NOEXCEPT;
/* Sets (`on` non-zero) or clears the CSV_RETRIEVE_ bits of the session. */
ZELCSV_API void CsvSetDataRetrievalOptions(CsvServer* session, uint32_t bits,
                                           int on) ZELCSV_NOEXCEPT;

/* --- Resource groups ----------------------------------------------------------- */

/* Makes the cached group record of the document's resources without
 * fetching anything (when it has resources and no group yet). */
ZELCSV_API void CsvAllocateResGrp(CsvDoc* doc) ZELCSV_NOEXCEPT;
/* Fetches the document's resource group to `data` and caches it, when the
 * document has resources and no group yet; else result 0 at once. */
ZELCSV_API CsvStatus CsvGetResGrp(CsvDoc* doc, CsvDataCallback data,
                                  CsvYieldFunction yield) ZELCSV_NOEXCEPT;
/* Fetches the document's resource group to `data` without caching it. */
ZELCSV_API CsvStatus CsvGetResGrpNoCache(CsvDoc* doc, CsvDataCallback data,
                                         CsvYieldFunction yield) ZELCSV_NOEXCEPT;
/* Fetches again the cached resource group of `hit` for the document. */
ZELCSV_API CsvStatus CsvRetrieveResGrp(CsvDoc* doc, CsvHit* hit, CsvDataCallback data,
                                       CsvYieldFunction yield) ZELCSV_NOEXCEPT;
/* Drops a group from the cache (its destruct exit first); open documents
 * of `session` that refer to it lose it. */
ZELCSV_API void CsvFreeResGrp(CsvServer* session, CsvResourceGroup* group) ZELCSV_NOEXCEPT;
/* Reads the resource handle of the hit's load into the document (and its
 * cached group). */
ZELCSV_API CsvStatus CsvGetResHandleInfo(CsvServer* session, CsvHit* hit,
                                         CsvDoc* doc) ZELCSV_NOEXCEPT;

/* --- Attributes, page identifiers and find lists ------------------------------ */

/* One value of a document attribute: its text, the page it starts on and
 * its number. */
typedef struct CsvAttributeValue {
    const char* text;
    uint32_t page;
    int64_t number;
} CsvAttributeValue;

/* The found lines of a text search (the request layer's records, 24 bytes
 * each; the caller frees them). */
typedef struct KovFoundLine KovFoundLine;

/* The attributes a large object's descriptor names: their count (0
 * without a descriptor), the first (converted to the application's code
 * page on first use; null when it cannot be, tried again next time) and
 * the next, in order; null at the end. Valid while the document is open. */
ZELCSV_API int32_t CsvGetNumDocAttributes(CsvDoc* doc) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetFirstDocAttribute(CsvDoc* doc) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetNextDocAttribute(CsvDoc* doc) ZELCSV_NOEXCEPT;
/* The values of the attribute `name` in page order: the first, then the
 * next; null at the end or for an unknown name. The record is the
 * session's, valid until the next call. */
ZELCSV_API CsvAttributeValue* CsvGetFirstDocAttributeValue(CsvDoc* doc,
                                                           const char* name) ZELCSV_NOEXCEPT;
ZELCSV_API CsvAttributeValue* CsvGetNextDocAttributeValue(CsvDoc* doc) ZELCSV_NOEXCEPT;
/* The page identifier of page `page` (from 1), or null. */
ZELCSV_API const char* CsvGetPageIdentifierForPage(CsvDoc* doc, uint32_t page) ZELCSV_NOEXCEPT;
/* The attribute value in effect at `page`: the last value of the last page
 * entry at or before it. 1 with *name and *value filled, else 0. */
ZELCSV_API int CsvGetAttributeAndValueForPage(CsvDoc* doc, uint32_t page, const char** name,
                                              CsvAttributeValue* value) ZELCSV_NOEXCEPT;
/* Searches the document's segments from `first_segment` on, on the
 * server, for `text`; *lines gets the found lines (freed by the caller)
 * and *size their size in bytes. `unused` is not read. */
ZELCSV_API CsvStatus CsvCreateFindList(CsvServer* session, CsvDoc* doc, const char* text,
                                       int unused, uint32_t first_segment, char option,
                                       KovFoundLine** lines, uint32_t* size) ZELCSV_NOEXCEPT;
/* Writes the document-retrieved message of the hit's document into the
 * server's system log. */
ZELCSV_API CsvStatus CsvLogDocGetToSystemLog(CsvServer* session, CsvHit* hit) ZELCSV_NOEXCEPT;

ZELCSV_END_DECLS

#endif /* ZELCSV_CSV_DOC_H_ */
