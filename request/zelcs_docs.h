// Request operations on documents: add, delete, update, load, unload,
// search, retrieval and print options (codes 54 to 61, 95, 96, 100, 101,
// 103, 112, 151, 157 to 159, 162, 165).

#ifndef REQUEST_ZELCS_DOCS_H_
#define REQUEST_ZELCS_DOCS_H_

#include <cstddef>
#include <cstdint>

#include "wire/zelxport_ops.h"

// Adds one document to `group`: its bytes, when `data` supplies them, go
// to the storage nodes of `set` (which must be the group's set unless the
// group has none: else 8) and its index row gets `values` (one slot per
// field of the group). Without a handle, or with data, an empty handle is
// filled; a handle given without data names bytes stored already. The
// document's date is its segment field's value as a day number, or today
// without one. 6 for a group with one load per segment table, or with
// expiry by load when data is given or the handle names no object.
// Starts no request frame itself; clears the caller's cancel state.
KovCS KovCS_DocAdd(KovServer* server, KovApplGroup* group, KovStorageSet* set, KovField* values,
                   KovDocHandle* handle, char in_comp_type, char store_comp_type,
                   KovCSGetDataFunc data);
// The storage layer's append of one document to the group's open stored
// object (storage/zelcssm_object.h KovCSSM_ObjectAppend).
typedef KovCS (*KovCSObjectAppendFunc)(KovServer* server, KovApplGroup* group,
                                       KovStorageNode* primary, KovStorageNode* secondary,
                                       KovDocHandle* handle, long long date, char in_comp_type,
                                       char store_comp_type, KovCSGetDataFunc data);
// Module-private, for tests: installs the append a document add uses (null
// puts the storage layer's back).
void KovCSP_SetObjectAppend(KovCSObjectAppendFunc append);
// Stores one document's data (supplied by `data`, or none: index only) on
// the nodes given and indexes it with `values` (one slot per field of the
// group, or null: store only); `date` is its day number. An index-only add
// takes the group's administration right (permission bits 0x2 or 0x4) or
// a handle that a row the caller may see points at already (else 13).
KovCS KovCSP_DocAdd(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                    KovStorageNode* secondary, KovField* values, KovDocHandle* handle,
                    KovDateType date, char in_comp_type, char store_comp_type,
                    KovCSGetDataFunc data);
KovCS KovCS_DocDelete(KovServer* server, KovApplGroup* group, std::uint16_t count, KovDoc* docs);
// Replaces the index values of `count` documents: `old_docs[i]` as indexed,
// `new_docs[i]` as it is to be.
KovCS KovCS_DocUpdate(KovServer* server, KovApplGroup* group, std::uint16_t count, KovDoc* old_docs,
                      KovDoc* new_docs);
// Inserts the index rows of a load; `segment` and `load` are updated and
// `rows` (in: non-zero asks for the closing exit call) receives the rows
// loaded.
KovCS KovCS_DocLoad(KovServer* server, KovApplGroup* group, KovDocList* list, KovDocArray* array,
                    KovSegment* segment, KovLoad* load, std::uint32_t* rows);
// Removes the index rows (or only the annotations, `ann_only`) of `count`
// loads; `rows` receives the rows deleted.
KovCS KovCS_DocUnLoad(KovServer* server, std::int32_t ann_only, KovApplGroup* group,
                      std::uint16_t count, KovLoad* loads, std::uint32_t* rows);
// Frees a decoded document list or array of `group` (each part, then the
// record); null is accepted.
void KovCS_DocListFree(KovApplGroup* group, KovDocList* list);
void KovCS_DocArrayFree(KovApplGroup* group, KovDocArray* array);
// The application of a loaded batch, for the record exit: the group's only
// application, else the one whose alias equals the first document's value
// of the application-id field (mask bit 0x8, written as KovCSP_FindAppl
// writes it), else none. `list` is used when given, else `array`.
KovAppl* KovCSP_FindApplFromDoc(const KovApplGroup* group, const KovDocList* list,
                                const KovDocArray* array);
// Connection flag (KovConnectFlags2) of a load that adds one document: its
// message is "DocAdd" rather than "Load DB".
inline constexpr KovConnectFlags2 kKovCF2SingleDocAdd = 0x20;
// Searches the group's segment tables and delivers each hit to `row`, or
// only counts them into `count` when it is not null. `extra` bytes are
// reserved behind each hit (0xFFFFFFFF: no hit records are made here). A
// group with an owner link is searched on that connection, whose callback
// user data `row` then gets.
KovCS KovCS_DocQuery(KovServer* server, KovApplGroup* group, const char* where, KovDBSeg* segment,
                     KovTextSearch* text_search, KovAnnSearch* ann_search, std::uint8_t options,
                     char ann_wanted, const char* order_by, std::int32_t max_hits,
                     std::int32_t* count, std::uint32_t extra, KovCSRowCallback row);
// Retrieves a document's data from `node` and hands it to `data` in pieces
// (request 165): the caller needs the view right of the group (else 13) and
// the record exit's consent when the group asks for it (13 when it
// refuses); the hit's stored-object status becomes 1 (cache), 4 (external
// cache) or 2, and a wanted annotation flag that is not yet known is
// settled.
KovCS KovCSP_DocGet(KovServer* server, KovApplGroup* group, KovAppl* appl, KovStorageNode* node,
                    KovDoc* doc, KovResHandle* res_handle, char data_type, char comp_type,
                    char ann_wanted, std::int32_t preview, std::uint32_t offset,
                    std::uint32_t length, std::uint32_t option, KovCSDataCallback data);
// Retrieves a document, or with `large_object` segment `segment` (1-based)
// of a large-object document, from the nodes of `set` that hold it: the
// nodes the hit's handle names are chosen (11 when one is not there) and
// KovCSP_DocGet runs on the connection that serves them with the primary.
// `offset` is added to the document's offset; `length` 0 is the whole
// document. With a descriptor the hit's handle keeps its own offsets and
// name and takes the segment's annotation flag.
KovCS KovCS_DocGet(KovServer* server, KovApplGroup* group, KovAppl* appl, KovStorageSet* set,
                   KovDoc* doc, KovResHandle* res_handle, char data_type, char comp_type,
                   char ann_wanted, std::int32_t preview, std::uint32_t option,
                   KovCSDataCallback data, KovLargeObject* large_object, std::uint32_t segment,
                   std::uint32_t offset, std::uint32_t length);
// The handle of segment `segment` (1 to the descriptor's segment count - 1:
// entry segment - 1 of its table) of a large-object document: `handle`
// with no document offset or length, the entry's compressed offset and
// length, and, when a letter stands among the first 8 characters of the
// name, the entry's two suffix characters 3 and 4 places after that letter
// with the name ended after them. 0, or 6 for a segment outside the table
// or a name whose suffix would not fit (`out` then untouched).
KovCS KovCS_DocHandleSegmentInfo(const KovLargeObject* large_object, std::uint32_t segment,
                                 const KovDocHandle* handle, KovDocHandle* out);
// Whether a row of `group` that the caller may see (the group's
// restriction, as bound for the caller, ANDed in) points at the bytes of
// `handle`: its object name, document offset and length, compressed offset
// and length. A hit's `table_name`, when it names one of the group's
// segment tables, is looked in first. 0, 13 when no such row does, or a
// database failure. Opens its own unit of work.
KovCS KovCSP_DocHandleCheck(KovServer* server, const KovApplGroup* group, const char* table_name,
                            const KovDocHandle* handle);
// The print and fax options stored with a document, as a parameter text
// the caller frees (or null); asked on the group's owner link when it has
// one.
KovCS KovCS_DocPrinterOptions(KovServer* server, KovApplGroup* group, KovDoc* doc, char** options);

// --- Document records and handles (zelcs_docrec.cpp) ---------------------------

// 0 when the two hits are the same document with the same values: the
// handles first (KovCS_DocHandleCmp), then each field of `group1`: numbers
// must be equal (else 1), texts present on both sides compare with strcmp,
// an absent text equals an absent or empty one (else 1), other type
// letters give 1.
int KovCS_DocCmp(const KovApplGroup* group1, const KovDoc* doc1, const KovApplGroup* group2,
                 const KovDoc* doc2);
// 1 unless both handles belong to the same group id of the same server
// (the groups' owner links are the same) and have the same document and
// compressed offsets and lengths; then strcmp of their object names.
int KovCS_DocHandleCmp(const KovApplGroup* group1, const KovDocHandle* handle1,
                       const KovApplGroup* group2, const KovDocHandle* handle2);
// Frees a decoded handle's parts and the handle; null is accepted.
void KovCS_DocHandleFree(KovDocHandle* handle);

// Room a caller gives KovCSP_LogFields.
inline constexpr std::size_t kKovCSLogFieldsSize = 512;
// The values of the group's logged fields (mask bit 0x20; types 'B', 'D',
// 'I', 'N' and 'S') of `doc`, comma-separated, texts in single quotes, into
// `buffer` (kKovCSLogFieldsSize bytes). Stops after the value that takes the
// text past 254 characters and never writes past the buffer: the text is
// cut at its last byte and always terminated. Returns `buffer`.
char* KovCSP_LogFields(const KovApplGroup* group, const KovDoc* doc, char* buffer);

// Where a storage operation found or put a document, for the log.
struct KovNodeLog {
    char node[61];     // the node's name or "-CACHE-", "-EXTERNAL CACHE-", "-UNKNOWN-"
    KovNid nid;        // the node's id, 0 without one
    char server[255];  // the node's server, the connection's own or "-LOCAL-"
};
// Fills `log` from the storage layer's status byte (0x1 cache, 0x10
// external cache, 0x2 primary, 0x4 secondary) and the nodes (either may be
// null).
void node_log(const KovServer* server, std::uint8_t status, const KovStorageNode* primary,
              const KovStorageNode* secondary, KovNodeLog* log);

#endif  // REQUEST_ZELCS_DOCS_H_
