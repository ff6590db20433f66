/* Hit lists: the documents a search of an open folder found, one hit each,
 * kept in the order of the folder's sort fields while they arrive.
 *
 * A hit handle stays valid until its hit is removed: by a new search that
 * does not append, CsvDestroyAllHits, the removals below, or the folder's
 * close. The hit destruct exit (CsvSetHitDestructExit) is called with each
 * hit just before the library frees it. */
#ifndef ZELCSV_CSV_HIT_H_
#define ZELCSV_CSV_HIT_H_

#include "zelcsv/csv_base.h"
#include "zelcsv/csv_folder.h"
#include "zelcsv/csv_kov.h"

ZELCSV_BEGIN_DECLS

/* --- Navigation ----------------------------------------------------------------- */

/* The number of hits of the folder's list, and its first and last hit (null
 * for an empty list). */
ZELCSV_API int64_t CsvGetNumHits(CsvServer* session, CsvFolder* folder) ZELCSV_NOEXCEPT;
ZELCSV_API CsvHit* CsvGetFirstHit(CsvServer* session, CsvFolder* folder) ZELCSV_NOEXCEPT;
ZELCSV_API CsvHit* CsvGetLastHit(CsvServer* session, CsvFolder* folder) ZELCSV_NOEXCEPT;
/* The neighbouring hit, or null at either end. */
ZELCSV_API CsvHit* CsvGetNextHit(CsvHit* hit) ZELCSV_NOEXCEPT;
ZELCSV_API CsvHit* CsvGetPrevHit(CsvHit* hit) ZELCSV_NOEXCEPT;

/* --- Comparing hits ------------------------------------------------------------- */

/* Non-zero when both hits are the same stored document (same group, offsets,
 * lengths and object name). */
ZELCSV_API int CsvHitsAreForSameDoc(CsvHit* a, CsvHit* b) ZELCSV_NOEXCEPT;
/* 0 when both hits are the same document with the same index values, else
 * non-zero. */
ZELCSV_API int CsvCompareHits(CsvHit* a, CsvHit* b) ZELCSV_NOEXCEPT;

/* --- Removing hits ---------------------------------------------------------------- */

/* From `hit` to the end of the list, removes every hit equal
 * (CsvCompareHits) to an earlier one of that stretch: the first stays. */
ZELCSV_API void CsvRemoveDuplicatesFromHitlist(CsvServer* session, CsvFolder* folder,
                                               CsvHit* hit) ZELCSV_NOEXCEPT;
/* From `hit` to the end of the list, removes every hit that is not of the
 * load: of another application group, or whose document's object name does
 * not begin with the load's name (without regard to case). The load's `agid`
 * and `name` are read. */
ZELCSV_API void CsvRemoveNonLoadHitsFromHitlist(CsvServer* session, CsvFolder* folder, CsvHit* hit,
                                                const KovLoad* load) ZELCSV_NOEXCEPT;

/* --- Where hits come from ------------------------------------------------------------ */

/* Non-zero when the list is not empty and every hit comes from the server
 * the first one comes from. */
ZELCSV_API int CsvAllHitsAreFromSameServer(CsvServer* session, CsvFolder* folder) ZELCSV_NOEXCEPT;
/* Non-zero when the hit's group lives on the session's own server, not on a
 * chained one. */
ZELCSV_API int CsvHitIsFromPrimaryServer(CsvHit* hit) ZELCSV_NOEXCEPT;
/* Both of the above: every hit from the session's own server. */
ZELCSV_API int CsvAllHitsAreFromPrimaryServer(CsvServer* session,
                                              CsvFolder* folder) ZELCSV_NOEXCEPT;

/* --- Hit values ------------------------------------------------------------------ */

/* The text hit `hit` shows for folder field `field`: dates in the field's
 * display format, decimals with the field's precision and the application's
 * decimal character, a choice criterion's display text, the application
 * group's name for a group field, a document type's display text. The text
 * is in the session's value buffer (CSV_VALUE_TEXT_SIZE bytes): valid until
 * the next value request of the session. Null for a bad argument. */
ZELCSV_API const char* CsvGetHitValue(CsvServer* session, CsvFolder* folder, CsvHit* hit,
                                      int32_t field) ZELCSV_NOEXCEPT;
/* For application-group field `index` of the hit's group: *value the
 * field's value as the hit shows it (the session's value buffer, as
 * above), *label a new copy of its name (with `name_flag`) or of the label
 * the application's preprocessing gives it (null for a field that is not
 * queryable); the caller frees the label with free(). 0 when the index is
 * not below the group's field count, else 1. */
ZELCSV_API int CsvGetApplGroupFieldAndValue(CsvServer* session, CsvFolder* folder, CsvHit* hit,
                                            int32_t index, char** label, const char** value,
                                            int name_flag) ZELCSV_NOEXCEPT;

/* --- Sorting -------------------------------------------------------------------- */

/* Negative when `a` goes before `b` in the order of the `count` keys,
 * positive when after, 0 when equal (or for a missing hit, or no keys). A
 * hit whose group does not map a key's field goes first in ascending order. */
ZELCSV_API int CsvCompareHitsForSorting(CsvServer* session, CsvFolder* folder, CsvHit* a, CsvHit* b,
                                        int32_t count, const CsvSortField* keys) ZELCSV_NOEXCEPT;
/* Called by CsvSortHits first with (folder, hits, 0), then after each hit
 * placed with the number placed: 0 stops the sort. */
typedef int (*CsvSortProgressFunction)(CsvFolder* folder, int64_t hits, int64_t done);
/* Called after each hit placed with the position it took. */
typedef void (*CsvSortPositionFunction)(CsvFolder* folder, int64_t position);
/* Sorts the folder's hit list by the `count` keys (equal hits keep their
 * order). A stop (progress function, CsvCancelOperation) leaves the hits
 * placed so far sorted at the head, followed by the others in their old
 * order. Both functions may be null. */
ZELCSV_API void CsvSortHits(CsvServer* session, CsvFolder* folder, int32_t count,
                            const CsvSortField* keys, CsvSortProgressFunction progress,
                            CsvSortPositionFunction position) ZELCSV_NOEXCEPT;

/* --- Changing index values ------------------------------------------------------ */

/* Sets, in the documents of the `hit_count` hits, the `field_count`
 * application-group fields `fields` to the texts `values` (read as the
 * field's type: dates in the mapped folder field's default format or as a
 * shorthand for today, within its bounds; numbers within the type's and the
 * folder field's range; texts no longer than the field, in its case), and
 * updates them on the server. On success each handle of `hits` is replaced
 * by the hit rebuilt at the same place in the list. On failure
 * *failed_value (when given) is the index of the value that did not read,
 * or -1, and *failed_hit the index of the hit it failed for, or -1; nothing
 * of the failing batch (65,535 hits) was sent. */
ZELCSV_API CsvStatus CsvUpdateDoc(CsvServer* session, CsvFolder* folder, CsvHit** hits,
                                  int32_t hit_count, int32_t field_count, const int32_t* fields,
                                  const char* const* values, int32_t* failed_value,
                                  int32_t* failed_hit) ZELCSV_NOEXCEPT;
/* Sets the value of folder field `field` of the hit's document to `value`
 * and updates it on the server; *hit becomes the rebuilt hit. 8/34 when the
 * hit's group does not map the field or the value does not read. */
ZELCSV_API CsvStatus CsvChangeCritValueInHit(CsvServer* session, CsvFolder* folder, CsvHit** hit,
                                             int32_t field, const char* value) ZELCSV_NOEXCEPT;

/* --- What a hit's document is ---------------------------------------------------- */

/* Where the document was last found: 1 disk cache, 2 archive, 3 external
 * cache, 0 not known. */
ZELCSV_API int CsvGetHitDocLocation(CsvHit* hit) ZELCSV_NOEXCEPT;
/* Where the hit's document lies, into *location: 1 disk cache, 2 archive,
 * 3 external cache, 4 to 8 the archive's further places, 0 not known.
 * Unless `cached`, the place is asked of the server first (the storage
 * set of the hit's group, then the stored object) and kept with the hit. */
ZELCSV_API CsvStatus CsvGetDocLocationForHit(CsvServer* session, CsvHit* hit, int cached,
                                             int* location) ZELCSV_NOEXCEPT;
/* The server that holds the node the hit's document is stored on (its
 * primary node) into `name` (at least 255 bytes), and in *flag (when
 * given) 1 when that node's status has bit 0x10, else 0; the storage set
 * of the hit's group is read for it. */
ZELCSV_API CsvStatus CsvGetObjectServerNameForHit(CsvServer* session, CsvHit* hit, char* name,
                                                  int* flag) ZELCSV_NOEXCEPT;
/* Non-zero when the document has no object name. */
ZELCSV_API int CsvIsEmptyDoc(CsvHit* hit) ZELCSV_NOEXCEPT;
/* Non-zero when the document is a large object. */
ZELCSV_API int CsvIsHitForLargeObjectDoc(CsvHit* hit) ZELCSV_NOEXCEPT;
/* Non-zero when the document has a resource group (an "A" or "K"
 * application with a resource id). */
ZELCSV_API int CsvHitHasResGrp(CsvHit* hit) ZELCSV_NOEXCEPT;
/* The names (library texts, valid while the hit lives) and the ids of the
 * hit's application group and application; null outputs are skipped. */
ZELCSV_API void CsvGetApplGroupAndApplNames(CsvHit* hit, const char** group,
                                            const char** appl) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvGetApplGroupAndApplIds(CsvHit* hit, int32_t* group,
                                          int32_t* appl) ZELCSV_NOEXCEPT;
/* The type letter (A B C D G I N R S T) and the date qualifier (B C D T Z)
 * of field `index` of the hit's group; 0 for another letter or a bad
 * index. */
ZELCSV_API char CsvGetApplGroupFieldType(CsvHit* hit, int32_t index) ZELCSV_NOEXCEPT;
ZELCSV_API char CsvGetApplGroupFieldTypeQual(CsvHit* hit, int32_t index) ZELCSV_NOEXCEPT;
/* The document's length, offset, compressed length and compressed offset,
 * and the node ids of its handle (0 without a hit). */
ZELCSV_API uint32_t CsvGetDocLenForHit(CsvHit* hit) ZELCSV_NOEXCEPT;
ZELCSV_API uint32_t CsvGetDocOffForHit(CsvHit* hit) ZELCSV_NOEXCEPT;
ZELCSV_API uint32_t CsvGetDocCompLenForHit(CsvHit* hit) ZELCSV_NOEXCEPT;
ZELCSV_API uint32_t CsvGetDocCompOffForHit(CsvHit* hit) ZELCSV_NOEXCEPT;
ZELCSV_API int16_t CsvGetDocPrimaryNodeIdForHit(CsvHit* hit) ZELCSV_NOEXCEPT;
ZELCSV_API int16_t CsvGetDocSecondaryNodeIdForHit(CsvHit* hit) ZELCSV_NOEXCEPT;
/* Copies the object name (at least 13 bytes) and the segment table name
 * (at least 19 bytes) into `out`; nothing for a null output. */
ZELCSV_API void CsvGetDocInternalNameForHit(CsvHit* hit, char* out) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvGetDocTableNameForHit(CsvHit* hit, char* out) ZELCSV_NOEXCEPT;
/* The value of the group's segment date field into `out`
 * (CSV_DATE_TEXT_SIZE bytes): in decimal, or with `as_date` a date text in
 * `format`; nothing when the group has no such field. */
ZELCSV_API void CsvGetDocSegmentDateForHit(CsvHit* hit, char* out, int as_date,
                                           const char* format) ZELCSV_NOEXCEPT;
/* The load id of the hit's document into `out` (at least 64 bytes): group
 * id, primary node id, secondary node id and load name joined by "-". */
ZELCSV_API void CsvRetrieveLoadIdForHit(CsvHit* hit, char* out) ZELCSV_NOEXCEPT;
/* The file extension of a document of type "U" (a library text valid while
 * the hit lives), else null. */
ZELCSV_API const char* CsvGetExtensionForHit(CsvHit* hit) ZELCSV_NOEXCEPT;
/* The application's fixed-view parameter text (library text), and the
 * number of line-data fields it defines. */
ZELCSV_API const char* CsvGetFixedView(CsvHit* hit) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvGetNumLinedataFieldsForHit(CsvHit* hit) ZELCSV_NOEXCEPT;
/* One field of an application's fixed view, as CsvGetLinedataFieldsForHit
 * gives it (40 bytes). */
typedef struct CsvLinedataField {
    uint8_t criterion_match; /* 1 when the field matches a criterion of the folder */
    int32_t criterion_index; /* the folder field of that criterion */
    int32_t start;           /* first column */
    int32_t end;             /* last column */
    char name[24];           /* the field's second name, up to 20 characters */
} CsvLinedataField;
/* Fills `fields` (room for CsvGetNumLinedataFieldsForHit(hit) records)
 * with the fields of the fixed view of the hit's application; a field
 * matches the first criterion, in the folder's query order, whose folder
 * field maps a group field of the view field's name for the hit's group
 * (a field named "1": the first whose folder field is not mapped one to
 * one). Returns the number of records written (0 for a bad argument). */
ZELCSV_API int32_t CsvGetLinedataFieldsForHit(CsvFolder* folder, CsvHit* hit,
                                              CsvLinedataField* fields) ZELCSV_NOEXCEPT;
/* Called by CsvRetrievePrintOverlayInfo with the name and the file of one
 * local print image overlay (texts valid during the call). */
typedef void (*CsvPrintOverlayFunction)(const char* name, const char* file);
/* Calls `function` for the local print image overlays 1, 2, ... of the
 * application of a hit (`is_hit` non-zero: `hit_or_doc` is a CsvHit*) or
 * of an open document (a CsvDoc*), until one is missing. */
ZELCSV_API void CsvRetrievePrintOverlayInfo(int is_hit, void* hit_or_doc,
                                            CsvPrintOverlayFunction function) ZELCSV_NOEXCEPT;

/* --- What an open document is ---------------------------------------------------- */

/* The names of the document's application group and application (library
 * texts valid while the document is open); null outputs are skipped. */
ZELCSV_API void CsvGetApplGroupAndApplNamesForDoc(CsvDoc* doc, const char** group,
                                                  const char** appl) ZELCSV_NOEXCEPT;
/* The document's length (0 without a document). */
ZELCSV_API uint32_t CsvGetLenForDoc(CsvDoc* doc) ZELCSV_NOEXCEPT;
/* The load id of the document into `out` (at least 64 bytes), as
 * CsvRetrieveLoadIdForHit writes it. */
ZELCSV_API void CsvRetrieveLoadIdForDoc(CsvDoc* doc, char* out) ZELCSV_NOEXCEPT;
/* The file extension of a document of type "U" (valid until the next
 * extension asked for on the thread), else null. */
ZELCSV_API const char* CsvGetExtensionForDoc(CsvDoc* doc) ZELCSV_NOEXCEPT;

/* --- Copied hits ----------------------------------------------------------------- */

/* Bytes of a copied hit's record that hold the library's copies. */
#define CSV_COPIED_HIT_ROOM 2048

/* A hit copied out of its list (CsvCopyHit) into a record the application
 * provides. `hit` is a hit handle the getters of this header take (in no
 * list: it has no neighbours); it stays valid after the hit, or its whole
 * list, is freed, until CsvReleaseCopiedHit. It carries its own copies of
 * the hit's values, handle, application-group fields and application
 * texts; the choice lists of the group's fields stay the open folder's.
 * The room is the library's and is not read by the application. */
typedef struct CsvCopiedHit {
    CsvHit* hit;
    union {
        uint64_t align;
        double align_double;
        void* align_pointer;
        unsigned char bytes[CSV_COPIED_HIT_ROOM];
    } room;
} CsvCopiedHit;

/* Copies `hit` into *copy. 1, or 0 for a bad argument or without memory
 * (the record is then empty and needs no release). */
ZELCSV_API int CsvCopyHit(CsvHit* hit, CsvCopiedHit* copy) ZELCSV_NOEXCEPT;
/* Frees what CsvCopyHit allocated for the copy and empties the record
 * (an empty record is left alone). */
ZELCSV_API void CsvReleaseCopiedHit(CsvCopiedHit* copy) ZELCSV_NOEXCEPT;

/* --- Saved hits ------------------------------------------------------------------ */

/* Writes the hit buffer of `hit`: the text that identifies its document
 * (group, application, folder, table and object name, offsets, node ids,
 * handle text), and with `values` the values of all its group's fields.
 * With a table name the four numbers given replace the handle's. Returns
 * the size in bytes the text needs, terminator included (0 for a bad
 * argument); with a buffer (of at least that size) the text is also
 * written. Call it first without a buffer to learn the size. */
ZELCSV_API int64_t CsvSaveHitInBuffer(CsvServer* session, CsvFolder* folder, CsvHit* hit,
                                      const char* table_name, uint32_t offset, uint32_t length,
                                      uint32_t comp_offset, uint32_t comp_length, char* buffer,
                                      int values) ZELCSV_NOEXCEPT;
/* Rebuilds a hit from a hit buffer text (with or without its leading
 * version field) at `position` of the folder's list (0 empties the list
 * first; a position past the end appends); with `values` its values are
 * read too. The caller's text is not changed. The new hit, or null. */
ZELCSV_API CsvHit* CsvRestoreHitFromBuffer(CsvServer* session, CsvFolder* folder, const char* text,
                                           int values, int64_t position) ZELCSV_NOEXCEPT;
/* Copies field `field` of a hit buffer text (1 group id, 2 application
 * id, 3 folder id, 4 table name, ... 15 handle text) into `out` (`size`
 * bytes, cut to fit): 1, or 0 when the text has no such field. */
ZELCSV_API int CsvGetValueFromDocId(const char* text, char* out, int32_t size,
                                    int32_t field) ZELCSV_NOEXCEPT;
/* Appends the hit record of `hit` (group id, values and handle, each
 * followed by `separator`, a tab when 0) to the terminated text `text`.
 * Returns the size in bytes the record needs, terminator included (0 for
 * a bad argument); `text` needs room for that many bytes after its
 * present end. Call it first with a null text to learn the size. */
ZELCSV_API int64_t CsvSaveHitInRecord(CsvServer* session, CsvFolder* folder, CsvHit* hit,
                                      char separator, char* text) ZELCSV_NOEXCEPT;
/* Rebuilds a hit of group `group` (the folder's first group), or of the
 * folder's group with id `agid` when `group` is null, from a hit record
 * given from its first value on (a line of a load's index object), at
 * `position`; `location` 1 to 8 gives the document's stored-object
 * location. The new hit, or null for a malformed record. */
ZELCSV_API CsvHit* CsvRestoreHitFromRecord(CsvServer* session, CsvFolder* folder,
                                           KovApplGroup* group, int32_t agid, int32_t location,
                                           int64_t position, char separator,
                                           const char* record) ZELCSV_NOEXCEPT;
/* Puts the folder's hit list aside and leaves it empty (one list can be
 * put aside at a time), and brings it back, freeing the hits listed
 * meanwhile. */
ZELCSV_API void CsvSaveHitlist(CsvServer* session, CsvFolder* folder) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvRestoreHitlist(CsvServer* session, CsvFolder* folder) ZELCSV_NOEXCEPT;
/* Adds to the folder's hit list one hit per line of the index object of
 * the load that holds object `object_name` of `group`, stored on the
 * given nodes. *resgrp (when given) becomes 1 when a hit has a resource
 * group. 9/34 for an index object that cannot be read or a line that is
 * refused (the hits before it stay). */
ZELCSV_API CsvStatus CsvBuildHitListFromIndexFile(CsvServer* session, CsvFolder* folder,
                                                  KovApplGroup* group, const char* object_name,
                                                  int16_t primary, int16_t secondary,
                                                  int* resgrp) ZELCSV_NOEXCEPT;
/* Builds the list of every document of the load that holds `hit`, as far
 * as the server still has them, and keeps it with the folder until a
 * document takes it; the folder's own hit list is unchanged. When more
 * than one document remains, *full_load is 1 and *first_hit the list's
 * first hit. */
ZELCSV_API CsvStatus CsvCreateHitlistForLoad(CsvServer* session, CsvFolder* folder, CsvHit* hit,
                                             CsvHit** first_hit, int* full_load) ZELCSV_NOEXCEPT;
/* Non-zero when the server and the folder let the user step through a
 * whole load. */
ZELCSV_API int CsvFullLoadViewPermitted(CsvServer* session, CsvFolder* folder) ZELCSV_NOEXCEPT;
/* Hands the load's list that CsvCreateHitlistForLoad kept with the folder
 * to the open document `doc`, which frees it when it closes (a list the
 * document held before is freed); the folder keeps none. Nothing when the
 * folder keeps no list. */
ZELCSV_API void CsvPrepareDocForFullLoad(CsvFolder* folder, CsvDoc* doc) ZELCSV_NOEXCEPT;
/* The hit after `hit` (a hit of the document's load list, or one this
 * function returned) in the document's load list, as an unlinked copy
 * held in the document, which becomes the document's hit; null at the end
 * of the list or for a hit the list does not hold. The copy is valid
 * until the next call for the document or its close. */
ZELCSV_API CsvHit* CsvUnlinkNextHit(CsvDoc* doc, CsvHit* hit) ZELCSV_NOEXCEPT;

ZELCSV_END_DECLS

#endif /* ZELCSV_CSV_HIT_H_ */
