/* Application groups and their applications: the session's cached list of
 * application groups, one entry per group with the group's fields, field
 * aliases and applications; single attributes of an entry; editable
 * information records to read, add and change groups and applications;
 * the permissions users and groups hold on a group, and the per-user views
 * of an application; copying groups and permissions to another server.
 *
 * Codes travel as the API's letters and bits:
 *   group type bits       0x001 0x002 0x008 0x010 0x020 0x040 0x080 0x100
 *                         0x200 0x400 (0x004 is never carried)
 *   database segments     'M' 'S'        annotation type 'N' 'Y' 'U'
 *   expiration type       'L' 'A' 'S' 'M'
 *   logging bits          0x1 to 0x1000
 *   identifier perms      0x1, 0x2 or 0x4 (either stands for both), 0x8
 *   document and note perms  0x01 to 0x40
 *   field type            'A' 'B' 'C' 'D' 'G' 'I' 'N' 'R' 'S' 'T'
 *   field qualifier       'B' 'C' 'D' 'T' 'Z'
 *   string case           'L' 'M' 'U' (anything else reads as 'L')
 *   string type           'F' 'V' (anything else reads as 'F')
 *   field mask            every bit 0x0001 to 0x8000
 *   document type         'A' 'B' 'C' 'D' 'E' 'F' 'G' 'L' 'M' 'N' 'O' 'P'
 *                         'Q' 'S' 'T' 'U' 'X'
 *   compression           'D' 'N' 'L' '3' '4' '5' 'Z' 'O' 'F'
 *   indexer type          'A' '3' '4' 'G' 'N' 'P' 'X'
 * A letter outside its list passes unchanged either way (the server judges
 * it), except the string case and type, which read as their first letter.
 *
 * Entries, permission entries and their texts belong to the library: an
 * entry stays valid until it is deleted (CsvDeleteApplGroup, a successful
 * CsvApplGroupDelete), the list is destroyed or the session ends.
 * Information records are the caller's and are freed with their Free
 * function. */
#ifndef ZELCSV_CSV_APPLGROUP_H_
#define ZELCSV_CSV_APPLGROUP_H_

#include "zelcsv/csv_base.h"

ZELCSV_BEGIN_DECLS

/* An entry of the session's application-group list, a permission row of a
 * group, and a per-user view row of an application. */
typedef struct CsvApplGroupEntry CsvApplGroupEntry;
typedef struct CsvApplGroupPermsEntry CsvApplGroupPermsEntry;
typedef struct CsvApplIdsEntry CsvApplIdsEntry;
/* The request layer's records of a group and of an application, for
 * programs that call request operations directly. */
typedef struct KovApplGroup KovApplGroup;
typedef struct KovAppl KovAppl;

/* --- Information records ---------------------------------------------------- */

/* One field of a group. The alias arrays hold alias_count texts each: the
 * value stored in the index, and the value shown for it. */
typedef struct CsvApplGroupField {
    char name[19];
    char type;
    char qual;
    struct {
        char type;       /* string type letter */
        uint16_t length; /* string length */
        char string_case;
        uint16_t reserved; /* kept from the stored field on update; 0 on add */
    } string;
    uint16_t mask;
    int32_t alias_count;
    char** int_alias;
    char** ext_alias;
    char leading[9];
    char strip[9];
    char trailing[9];
} CsvApplGroupField;

/* One field of an index and its order, 'A' ascending or 'D' descending. */
typedef struct CsvApplGroupIndexField {
    int32_t field;
    char order;
} CsvApplGroupIndexField;

/* An index of a group: its id, type bits 0x1 and 0x2, and its fields. */
typedef struct CsvApplGroupIndex {
    int32_t id;
    int64_t type;
    int32_t field_count;
    CsvApplGroupIndexField* fields;
} CsvApplGroupIndex;

/* A group as the API reads and writes it. */
typedef struct CsvApplGroupInfo {
    char name[61];
    char description[121];
    uint16_t type;
    char db_seg;
    int64_t seg_rows; /* rows per segment table */
    char ann_type;
    int32_t sid; /* storage set */
    char exp_type;
    int64_t db_exp_date;       /* database expiry age */
    int64_t db_mgrt_date;      /* database migration age */
    int64_t reimport_exp_date; /* expiry age of re-imported segments */
    int64_t sm_cache_doc;      /* cache expiry age: 0 and -1 see CsvApplGroupAdd */
    int64_t mgrt_cache_date;   /* cache migration age */
    char database_name[9];
    uint64_t log;
    int64_t obj_size; /* kilobytes */
    int32_t field_count;
    CsvApplGroupField* fields;
    uint32_t id_perms; /* the public permission row */
    uint16_t doc_perms;
    uint16_t ann_perms;
    char* q_restrict; /* the caller's text, or null */
    int32_t index_count;
    CsvApplGroupIndex* indexes;
    int32_t seg_change; /* update only: non-zero changes every segment table */
    int64_t last_doc_date;
    char migr_srvr_str[256];
} CsvApplGroupInfo;

/* The permissions of one user or group on a group. */
typedef struct CsvIdApplGroupInfo {
    int32_t id;
    uint32_t id_perms;
    uint16_t doc_perms;
    uint16_t ann_perms;
    char* q_restrict;
} CsvIdApplGroupInfo;

/* An application as the API reads and writes it. The texts are the
 * record's own (freed by CsvApplInfoFree), except `printer`, which names a
 * printer of the session's printer list and is not freed. */
typedef struct CsvApplInfo {
    char name[61];
    char description[121];
    char* alias;
    char doc_type;
    char doc_comp_type;
    char res_comp_type;
    char idx_type;
    int64_t comp_obj_size;
    /* The printer's name, or null for none. CsvGetApplInfo names a printer
     * the session does not know "**********"; given back to CsvApplUpdate
     * that name keeps the application's printer. */
    const char* printer;
    char* fixed_view;   /* a parameter buffer, or null */
    char* indexer;      /* indexer parameters, or null */
    char* preprocessor; /* a parameter buffer, or null */
    int64_t db_exp_date;
} CsvApplInfo;

/* The view text of one user on an application. */
typedef struct CsvIdApplInfo {
    int32_t user_id;
    char* view; /* a parameter buffer, or null */
} CsvIdApplInfo;

/* --- The list ------------------------------------------------------------------- */

/* Appends an entry for every group the user may use; a group already
 * listed is listed again (destroy the list first for a fresh one). */
ZELCSV_API CsvStatus CsvRetrieveApplGroups(CsvServer* session) ZELCSV_NOEXCEPT;
/* Appends the group named exactly `name` (at most 60 characters), with
 * only the application that `appl_condition` names when it is a quoted
 * name ('name' or = 'name', quotes inside doubled); an empty or null
 * condition takes every application. Another condition, or a longer name,
 * is refused before anything is sent. */
ZELCSV_API CsvStatus CsvRetrieveOneApplGroup(CsvServer* session, const char* name,
                                             const char* appl_condition) ZELCSV_NOEXCEPT;
ZELCSV_API CsvStatus CsvRetrieveOneApplGroupFromId(CsvServer* session,
                                                   int32_t agid) ZELCSV_NOEXCEPT;
ZELCSV_API int32_t CsvGetNumApplGroups(CsvServer* session) ZELCSV_NOEXCEPT;
/* Null at the ends of the list. */
ZELCSV_API CsvApplGroupEntry* CsvGetFirstApplGroup(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API CsvApplGroupEntry* CsvGetLastApplGroup(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API CsvApplGroupEntry* CsvGetNextApplGroup(CsvApplGroupEntry* entry) ZELCSV_NOEXCEPT;
/* Empties the list; every entry handle of it ends. */
ZELCSV_API void CsvDestroyApplGroupsList(CsvServer* session) ZELCSV_NOEXCEPT;
/* Takes the entry out of the list and frees it; nothing is sent. */
ZELCSV_API void CsvDeleteApplGroup(CsvServer* session, CsvApplGroupEntry* entry) ZELCSV_NOEXCEPT;
/* The entry's record, valid as long as the entry and until the next
 * change of the group through the library. */
ZELCSV_API KovApplGroup* CsvGetKovApplGroup(CsvApplGroupEntry* entry) ZELCSV_NOEXCEPT;

/* --- Attributes of an entry ----------------------------------------------------------
 * Texts are the entry's, valid as its record is. A null entry gives null
 * or 0. */

ZELCSV_API const char* CsvGetApplGroupName(CsvApplGroupEntry* entry) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetApplGroupDesc(CsvApplGroupEntry* entry) ZELCSV_NOEXCEPT;
ZELCSV_API int32_t CsvGetApplGroupId(CsvApplGroupEntry* entry) ZELCSV_NOEXCEPT;
/* The group's 8-character internal name. */
ZELCSV_API const char* CsvGetApplGroupAGIDName(CsvApplGroupEntry* entry) ZELCSV_NOEXCEPT;
ZELCSV_API int32_t CsvGetApplGroupSID(CsvApplGroupEntry* entry) ZELCSV_NOEXCEPT;
ZELCSV_API int64_t CsvGetApplGroupSegRows(CsvApplGroupEntry* entry) ZELCSV_NOEXCEPT;
ZELCSV_API int64_t CsvGetApplGroupExpDate(CsvApplGroupEntry* entry) ZELCSV_NOEXCEPT;
ZELCSV_API int64_t CsvGetApplGroupMgrtDate(CsvApplGroupEntry* entry) ZELCSV_NOEXCEPT;
ZELCSV_API int64_t CsvGetApplGroupReimportExpDate(CsvApplGroupEntry* entry) ZELCSV_NOEXCEPT;
ZELCSV_API int64_t CsvGetApplGroupSMCacheExpDoc(CsvApplGroupEntry* entry) ZELCSV_NOEXCEPT;
ZELCSV_API int64_t CsvGetApplGroupSMCacheMgrt(CsvApplGroupEntry* entry) ZELCSV_NOEXCEPT;
/* Bytes, as stored. */
ZELCSV_API int64_t CsvGetApplGroupObjSize(CsvApplGroupEntry* entry) ZELCSV_NOEXCEPT;
ZELCSV_API int64_t CsvGetApplGroupLastDocDate(CsvApplGroupEntry* entry) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetApplGroupMigrSrvrStr(CsvApplGroupEntry* entry) ZELCSV_NOEXCEPT;
/* Who changed the group last, and when; null when the entry has no
 * record. */
ZELCSV_API const char* CsvGetApplGroupUpdateUserid(CsvApplGroupEntry* entry) ZELCSV_NOEXCEPT;
ZELCSV_API const int64_t* CsvGetApplGroupUpdateDate(CsvApplGroupEntry* entry) ZELCSV_NOEXCEPT;
ZELCSV_API uint16_t CsvGetApplGroupType(CsvApplGroupEntry* entry) ZELCSV_NOEXCEPT;
ZELCSV_API uint64_t CsvGetApplGroupLog(CsvApplGroupEntry* entry) ZELCSV_NOEXCEPT;
/* The logged-on user's own identifier permissions on the group. */
ZELCSV_API uint32_t CsvGetApplGroupIdPerms(CsvApplGroupEntry* entry) ZELCSV_NOEXCEPT;
ZELCSV_API char CsvGetApplGroupDBSeg(CsvApplGroupEntry* entry) ZELCSV_NOEXCEPT;
ZELCSV_API char CsvGetApplGroupAnnType(CsvApplGroupEntry* entry) ZELCSV_NOEXCEPT;
ZELCSV_API char CsvGetApplGroupExpType(CsvApplGroupEntry* entry) ZELCSV_NOEXCEPT;

/* Fields by index, from 0. An index (field or alias) outside the entry's
 * counts gives null or 0. */
ZELCSV_API int32_t CsvGetNumApplGrpFields(CsvApplGroupEntry* entry) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetApplGrpFieldName(CsvApplGroupEntry* entry,
                                              int32_t field) ZELCSV_NOEXCEPT;
ZELCSV_API char CsvGetApplGrpFieldType(CsvApplGroupEntry* entry, int32_t field) ZELCSV_NOEXCEPT;
ZELCSV_API char CsvGetApplGrpFieldQual(CsvApplGroupEntry* entry, int32_t field) ZELCSV_NOEXCEPT;
ZELCSV_API uint16_t CsvGetApplGrpFieldMask(CsvApplGroupEntry* entry, int32_t field) ZELCSV_NOEXCEPT;
ZELCSV_API char CsvGetApplGrpFieldCase(CsvApplGroupEntry* entry, int32_t field) ZELCSV_NOEXCEPT;
ZELCSV_API char CsvGetApplGrpFieldStringType(CsvApplGroupEntry* entry,
                                             int32_t field) ZELCSV_NOEXCEPT;
ZELCSV_API int32_t CsvGetApplGrpFieldStringLen(CsvApplGroupEntry* entry,
                                               int32_t field) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetApplGrpFieldQLeading(CsvApplGroupEntry* entry,
                                                  int32_t field) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetApplGrpFieldQTrailing(CsvApplGroupEntry* entry,
                                                   int32_t field) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetApplGrpFieldQStrip(CsvApplGroupEntry* entry,
                                                int32_t field) ZELCSV_NOEXCEPT;
ZELCSV_API int32_t CsvGetApplGrpFieldAliasNum(CsvApplGroupEntry* entry,
                                              int32_t field) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetApplGrpFieldAliasInternal(CsvApplGroupEntry* entry, int32_t field,
                                                       int32_t alias) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetApplGrpFieldAliasExternal(CsvApplGroupEntry* entry, int32_t field,
                                                       int32_t alias) ZELCSV_NOEXCEPT;

/* --- Reading, adding, changing and deleting groups ------------------------------------ */

/* Reads the group afresh (the entry takes the fresh record) with its
 * public permissions and its indexes into a new record for *info, which
 * the caller frees with CsvApplGroupInfoFree; *info is null on failure.
 * When only the indexes cannot be read the record is handed out and the
 * status says what failed. On a server that keeps cache ages by type bits,
 * a cache expiry age of -1 or 0 is reported as it was given to
 * CsvApplGroupAdd. */
ZELCSV_API CsvStatus CsvGetApplGroupInfo(CsvServer* session, CsvApplGroupEntry* entry,
                                         CsvApplGroupInfo** info) ZELCSV_NOEXCEPT;
/* Frees the record with its restriction, fields, aliases and indexes. */
ZELCSV_API void CsvApplGroupInfoFree(CsvApplGroupInfo* info) ZELCSV_NOEXCEPT;
/* Adds the group; on success the list gets an entry for it. A cache
 * expiry age of 0 (no expiry) or -1 (never cached) is kept as type bits
 * on servers that support them. */
ZELCSV_API CsvStatus CsvApplGroupAdd(CsvServer* session, CsvApplGroupInfo* info) ZELCSV_NOEXCEPT;
/* Changes the group to `info`; fields may only be appended. On success the
 * entry holds the changed group; on failure it is unchanged. */
ZELCSV_API CsvStatus CsvApplGroupUpdate(CsvServer* session, CsvApplGroupEntry* entry,
                                        CsvApplGroupInfo* info) ZELCSV_NOEXCEPT;
/* Deletes the group on the server; on success the entry is deleted too. */
ZELCSV_API CsvStatus CsvApplGroupDelete(CsvServer* session,
                                        CsvApplGroupEntry* entry) ZELCSV_NOEXCEPT;
/* The number of documents loaded into the group's segment tables. */
ZELCSV_API CsvStatus CsvGetNumLoadedDocs(CsvServer* session, CsvApplGroupEntry* entry,
                                         int64_t* count) ZELCSV_NOEXCEPT;
/* Adds a copy of `source` (an entry of any session) to the server of
 * `target` on storage set `sid`, then each of its applications, each with
 * the printer id CsvSetApplPID gave it; the target's list gets an entry
 * for the copy. Stops at the first application that fails. */
ZELCSV_API CsvStatus CsvApplGroupExport(CsvServer* target, CsvApplGroupEntry* source,
                                        int32_t sid) ZELCSV_NOEXCEPT;

/* --- Permissions of users and groups on a group ------------------------------------- */

/* Lists the group's permission rows once; a second call sends nothing
 * until CsvApplGroupPermsFree. */
ZELCSV_API CsvStatus CsvApplGroupPermsQuery(CsvServer* session,
                                            CsvApplGroupEntry* entry) ZELCSV_NOEXCEPT;
ZELCSV_API CsvApplGroupPermsEntry* CsvGetFirstApplGroupPerms(CsvApplGroupEntry* entry)
    ZELCSV_NOEXCEPT;
ZELCSV_API CsvApplGroupPermsEntry* CsvGetNextApplGroupPerms(CsvApplGroupPermsEntry* perms)
    ZELCSV_NOEXCEPT;
ZELCSV_API uint32_t CsvGetApplGrpPermsIdPerms(CsvApplGroupPermsEntry* perms) ZELCSV_NOEXCEPT;
ZELCSV_API uint16_t CsvGetApplGrpPermsDocPerms(CsvApplGroupPermsEntry* perms) ZELCSV_NOEXCEPT;
ZELCSV_API uint16_t CsvGetApplGrpPermsAnnotPerms(CsvApplGroupPermsEntry* perms) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetApplGrpPermsQRestrict(CsvApplGroupPermsEntry* perms) ZELCSV_NOEXCEPT;
/* Frees the listed rows; their entries end. */
ZELCSV_API void CsvApplGroupPermsFree(CsvApplGroupEntry* entry) ZELCSV_NOEXCEPT;
/* The row of user or group `id` into a new record for *info (freed with
 * CsvIdApplGroupInfoFree); null on failure. */
ZELCSV_API CsvStatus CsvGetIdApplGroupInfo(CsvServer* session, CsvApplGroupEntry* entry, int32_t id,
                                           CsvIdApplGroupInfo** info) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvIdApplGroupInfoFree(CsvIdApplGroupInfo* info) ZELCSV_NOEXCEPT;
ZELCSV_API CsvStatus CsvIdApplGroupAdd(CsvServer* session, CsvApplGroupEntry* entry,
                                       CsvIdApplGroupInfo* info) ZELCSV_NOEXCEPT;
ZELCSV_API CsvStatus CsvIdApplGroupUpdate(CsvServer* session, CsvApplGroupEntry* entry,
                                          CsvIdApplGroupInfo* info) ZELCSV_NOEXCEPT;
ZELCSV_API CsvStatus CsvIdApplGroupDelete(CsvServer* session, CsvApplGroupEntry* entry,
                                          int32_t id) ZELCSV_NOEXCEPT;
/* Adds the row of `perms` to the group of `target_entry` on the server of
 * `target`, for the user or group of the target server that the entry
 * refers to (a user when the row's id is below `first_group_id`, else a
 * group). Result 9, reason 77 when the entry refers to none. */
ZELCSV_API CsvStatus CsvApplGroupPermsExport(CsvServer* target, CsvApplGroupEntry* target_entry,
                                             int32_t first_group_id,
                                             CsvApplGroupPermsEntry* perms) ZELCSV_NOEXCEPT;

/* --- Applications of an entry, by index from 0 or by name ----------------------------- */

ZELCSV_API int32_t CsvGetNumAppls(CsvApplGroupEntry* entry) ZELCSV_NOEXCEPT;
/* By name without regard to case; null when none has it. */
ZELCSV_API KovAppl* CsvGetKovAppl(CsvApplGroupEntry* entry, const char* name) ZELCSV_NOEXCEPT;
/* 0, or null, when no application has that name. */
ZELCSV_API int32_t CsvGetApplId(CsvApplGroupEntry* entry, const char* name) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetApplUpdateUserid(CsvApplGroupEntry* entry,
                                              const char* name) ZELCSV_NOEXCEPT;
ZELCSV_API const int64_t* CsvGetApplUpdateDate(CsvApplGroupEntry* entry,
                                               const char* name) ZELCSV_NOEXCEPT;
/* Null or 0 when the index is not below the application count. */
ZELCSV_API const char* CsvGetApplName(CsvApplGroupEntry* entry, int32_t index) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetApplDesc(CsvApplGroupEntry* entry, int32_t index) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetApplAlias(CsvApplGroupEntry* entry, int32_t index) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetApplIndexer(CsvApplGroupEntry* entry, int32_t index) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetApplFixedView(CsvApplGroupEntry* entry, int32_t index) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetApplPreprocessor(CsvApplGroupEntry* entry,
                                              int32_t index) ZELCSV_NOEXCEPT;
ZELCSV_API char CsvGetApplDocType(CsvApplGroupEntry* entry, int32_t index) ZELCSV_NOEXCEPT;
ZELCSV_API char CsvGetApplDocCompType(CsvApplGroupEntry* entry, int32_t index) ZELCSV_NOEXCEPT;
ZELCSV_API char CsvGetApplResCompType(CsvApplGroupEntry* entry, int32_t index) ZELCSV_NOEXCEPT;
ZELCSV_API char CsvGetApplIndexerType(CsvApplGroupEntry* entry, int32_t index) ZELCSV_NOEXCEPT;
ZELCSV_API int32_t CsvGetApplPID(CsvApplGroupEntry* entry, int32_t index) ZELCSV_NOEXCEPT;
ZELCSV_API int64_t CsvGetApplCompObjSize(CsvApplGroupEntry* entry, int32_t index) ZELCSV_NOEXCEPT;
/* The printer id CsvApplGroupExport gives the application's copy; kept
 * until an application of the entry is added or deleted. */
ZELCSV_API void CsvSetApplPID(CsvApplGroupEntry* entry, int32_t index,
                              int32_t value) ZELCSV_NOEXCEPT;

/* --- Reading, adding, changing and deleting applications ------------------------------ */

/* Reads the group afresh and the application named `name` (without regard
 * to case) of it into a new record for *info (freed with
 * CsvApplInfoFree); null on failure, result 9, reason 7 when the group
 * has no such application. The entry is not changed. */
ZELCSV_API CsvStatus CsvGetApplInfo(CsvServer* session, CsvApplGroupEntry* entry, const char* name,
                                    CsvApplInfo** info) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvApplInfoFree(CsvApplInfo* info) ZELCSV_NOEXCEPT;
/* Adds an application to the group; on success the entry lists it last.
 * Adding or deleting an application drops the entry's view rows and the
 * values of CsvSetApplPID. */
ZELCSV_API CsvStatus CsvApplAdd(CsvServer* session, CsvApplGroupEntry* entry,
                                CsvApplInfo* info) ZELCSV_NOEXCEPT;
/* Changes the application at `index` to `info` (the document type stays);
 * on success the entry holds the changed values. */
ZELCSV_API CsvStatus CsvApplUpdate(CsvServer* session, CsvApplGroupEntry* entry, CsvApplInfo* info,
                                   int32_t index) ZELCSV_NOEXCEPT;
ZELCSV_API CsvStatus CsvApplDelete(CsvServer* session, CsvApplGroupEntry* entry,
                                   int32_t index) ZELCSV_NOEXCEPT;

/* --- Per-user views of an application -------------------------------------------------- */

/* Lists the application's view rows once; a second call sends nothing
 * until CsvApplIdsFree. */
ZELCSV_API CsvStatus CsvApplIdsQuery(CsvServer* session, CsvApplGroupEntry* entry,
                                     int32_t index) ZELCSV_NOEXCEPT;
ZELCSV_API CsvApplIdsEntry* CsvGetFirstApplIds(CsvApplGroupEntry* entry,
                                               int32_t index) ZELCSV_NOEXCEPT;
ZELCSV_API CsvApplIdsEntry* CsvGetNextApplIds(CsvApplIdsEntry* ids) ZELCSV_NOEXCEPT;
ZELCSV_API const char* CsvGetApplIdView(CsvApplIdsEntry* ids) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvApplIdsFree(CsvApplGroupEntry* entry, int32_t index) ZELCSV_NOEXCEPT;
/* The view row of `user_id` into a new record (freed with
 * CsvIdApplInfoFree); null on failure. */
ZELCSV_API CsvStatus CsvGetIdApplInfo(CsvServer* session, CsvApplGroupEntry* entry, int32_t index,
                                      int32_t user_id, CsvIdApplInfo** info) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvIdApplInfoFree(CsvIdApplInfo* info) ZELCSV_NOEXCEPT;
ZELCSV_API CsvStatus CsvIdApplAdd(CsvServer* session, CsvApplGroupEntry* entry, int32_t index,
                                  CsvIdApplInfo* info) ZELCSV_NOEXCEPT;
ZELCSV_API CsvStatus CsvIdApplUpdate(CsvServer* session, CsvApplGroupEntry* entry, int32_t index,
                                     CsvIdApplInfo* info) ZELCSV_NOEXCEPT;
ZELCSV_API CsvStatus CsvIdApplDelete(CsvServer* session, CsvApplGroupEntry* entry, int32_t index,
                                     int32_t user_id) ZELCSV_NOEXCEPT;
/* Adds the view row of `ids` to the application at `index` of
 * `target_entry` on the server of `target`, for the user of the target
 * server the entry refers to; result 9, reason 77 when it refers to
 * none. */
ZELCSV_API CsvStatus CsvApplIdsExport(CsvServer* target, CsvApplGroupEntry* target_entry,
                                      int32_t index, CsvApplIdsEntry* ids) ZELCSV_NOEXCEPT;

ZELCSV_END_DECLS

#endif /* ZELCSV_CSV_APPLGROUP_H_ */
