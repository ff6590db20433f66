/* Storing and deleting documents, load ids and storage nodes.
 *
 * A document is stored into an application group of an open folder with
 * one value text per position: in add mode (CsvAddDoc) one per field of the
 * group, in the group's field order; in store mode (CsvStoreDoc) one per
 * field of the folder, each going to the group field the folder maps it to
 * (positions the group does not map are skipped). The application's
 * identifier field always takes the application's identifier, whatever
 * the caller passes at its position. Value texts are read by the group
 * field's type: integers (dates in the folder field's format), decimals,
 * strings no longer than the field. A text that does not read fails the
 * store before anything is sent, with result 9 and the reason (39 missing
 * date, 40 too long, 42 not an integer of the field's type and range, 43
 * not a decimal, 44 not a date) and its position in *failing_position.
 *
 * The data file is read from its start by the library and left rewound;
 * it stays the caller's. A read error of the file fails the store. */
#ifndef ZELCSV_CSV_STORE_H_
#define ZELCSV_CSV_STORE_H_

#include <stdio.h>

#include "zelcsv/csv_base.h"

ZELCSV_BEGIN_DECLS

struct KovFieldFixedInfo;
struct KovFieldInfo;

/* One value position of a store: the application-group field and the
 * folder field mapped onto it (an all-zero record when none is). Both
 * point into the open folder's records and are valid while it is open;
 * each record begins with the field's name. */
typedef struct CsvStoreDocField {
    const struct KovFieldFixedInfo* applgroup_field;
    const struct KovFieldInfo* folder_field;
} CsvStoreDocField;

/* The parts of a load id "agid-primary-secondary-name-first-last". */
#define CSV_LOAD_NAME_MAX 11
typedef struct CsvLoadId {
    int32_t agid;
    int16_t pri_nid;
    int16_t sec_nid;
    char name[CSV_LOAD_NAME_MAX + 1]; /* upper case */
    int64_t first_value;
    int64_t last_value;
} CsvLoadId;

/* Room a load-id text and a document-handle text need, at least. */
#define CSV_LOAD_ID_TEXT_SIZE 128
#define CSV_DOC_HANDLE_TEXT_SIZE 128

/* A storage node as CsvCompleteStorageNode completes it. */
typedef struct CsvStorageNodeRef {
    char set_name[61];  /* storage set; empty: any */
    char node_name[61]; /* node; empty: found by node_id */
    char server[255];   /* the node's server; empty: any */
    int16_t node_id;
    int16_t sec_node_id;
} CsvStorageNodeRef;

/* --- Storing ------------------------------------------------------------------------- */

/* Stores a document into group `group_name` of the open folder, as
 * application `appl_name`, with one value text per folder field (null or
 * empty: 0 for numbers, none for texts). `data` is the document's bytes,
 * or null for an index row only. `compress` asks the server to compress
 * the data. Before any conversion: 9/37 the folder has no such group, 6/35
 * the user may not add documents to it, 9/77 no such application. */
ZELCSV_API CsvStatus CsvStoreDoc(CsvServer* session, CsvFolder* folder, const char* group_name,
                                 const char* appl_name, char** values, int compress, FILE* data,
                                 int32_t* failing_position) ZELCSV_NOEXCEPT;
/* The same in add mode: one value text per group field (a missing date is
 * 9/39). Without `data`, a given hit's stored document is indexed again
 * with these values. */
ZELCSV_API CsvStatus CsvAddDoc(CsvServer* session, CsvFolder* folder, const char* group_name,
                               const char* appl_name, char** values, int compress, FILE* data,
                               CsvHit* hit, int32_t* failing_position) ZELCSV_NOEXCEPT;
/* The value positions of a store in add mode (`add_mode` non-zero) or
 * store mode into `fields`, which must have room for every field of the
 * group (add mode) or of the folder (store mode); *count says how many
 * were written. The same 9/37, 6/35 and 9/77 as a store. */
ZELCSV_API CsvStatus CsvGetStoreDocFlds(CsvServer* session, CsvFolder* folder,
                                        const char* group_name, const char* appl_name,
                                        CsvStoreDocField* fields, int32_t* count,
                                        int add_mode) ZELCSV_NOEXCEPT;

/* --- Deleting -------------------------------------------------------------------------- */

/* Deletes the documents of `count` hits of the folder, one request per
 * application group in the order of the groups' first hits; stops at the
 * first group that fails and returns its status. The hits of every group
 * deleted are removed from the hit list (and their handles become
 * invalid); those of the failed group and of later groups stay. */
ZELCSV_API CsvStatus CsvDeleteDoc(CsvServer* session, CsvFolder* folder, int32_t count,
                                  CsvHit** hits) ZELCSV_NOEXCEPT;

/* --- Fields of a group ------------------------------------------------------------------- */

/* 1 when the folder has group `agid` and folder field `folder_field` maps
 * onto a field of it: *applgroup_field_number and *applgroup_field (each
 * may be null) are set. Else 0. `session` is not used. */
ZELCSV_API int CsvGetApplGroupFieldNameAndIndex(
    CsvServer* session, CsvFolder* folder, int32_t agid, int32_t folder_field,
    int32_t* applgroup_field_number,
    const struct KovFieldFixedInfo** applgroup_field) ZELCSV_NOEXCEPT;
/* Field `applgroup_field_number` of group `group_name` (null when the
 * number is out of range) and the first folder field mapped onto it (-1
 * when none); 9/37 when the folder has no such group. */
ZELCSV_API CsvStatus CsvGetApplGroupFieldName(CsvServer* session, CsvFolder* folder,
                                              const char* group_name,
                                              int32_t applgroup_field_number,
                                              const struct KovFieldFixedInfo** applgroup_field,
                                              int32_t* folder_field) ZELCSV_NOEXCEPT;

/* --- Handles and load ids --------------------------------------------------------------- */

/* Writes the hit's document handle as text into `buffer` (at least
 * CSV_DOC_HANDLE_TEXT_SIZE bytes), its parts separated by `separator`:
 * object name, offset, length, compressed offset, compressed length, note
 * letter, compression letter, resource id, primary and secondary node.
 * Nothing is written without a hit. */
ZELCSV_API void CsvGetDocHandleString(CsvHit* hit, char* buffer, char separator) ZELCSV_NOEXCEPT;
/* The load id of the hit's document as far as the hit knows it (its
 * segment date value for both first and last value) into `text` (at least
 * CSV_LOAD_ID_TEXT_SIZE bytes); empty without a hit. */
ZELCSV_API void CsvGetLoadIDStringPartial(CsvHit* hit, char* text) ZELCSV_NOEXCEPT;
/* The whole load id of the hit's document as the system log recorded its
 * load, into `text` (at least CSV_LOAD_ID_TEXT_SIZE bytes; empty when no
 * load message names it). The log is searched through the first
 * application group of `syslog_folder`, newest first: the last hour, the
 * day before, then 90 days at a time. The first failing search is
 * returned and `text` is not written then. */
ZELCSV_API CsvStatus CsvGetLoadIDString(CsvServer* session, CsvFolder* syslog_folder, CsvHit* hit,
                                        char* text) ZELCSV_NOEXCEPT;
/* 1 when `text` is a complete load id, its parts in *load; else 0. */
ZELCSV_API int CsvLoadIDValid(const char* text, CsvLoadId* load) ZELCSV_NOEXCEPT;

/* --- Storage nodes -------------------------------------------------------------------- */

/* Completes `node` from the storage sets of the server (read once per
 * session): the first node of a set of the record's set name (any set when
 * empty) whose name equals the record's node name, or, without one, whose
 * id equals its node id; a node on the record's server is preferred when
 * it names one. *found is 1 and the record filled, or 0 and the record
 * unchanged; neither is written when the read fails. */
ZELCSV_API CsvStatus CsvCompleteStorageNode(CsvServer* session, int* found,
                                            CsvStorageNodeRef* node) ZELCSV_NOEXCEPT;

ZELCSV_END_DECLS

#endif /* ZELCSV_CSV_STORE_H_ */
