/* Folder administration: a folder's whole definition in an editable
 * record, adding, changing and deleting folders and the settings of single
 * users and groups on them, a folder's permission rows, the application
 * groups and applications a folder searches, and copies of folders to
 * another server.
 *
 * Folders are named as the session's folder list shows them (CsvLogon's
 * list, csv_lists.h); the functions that take a name act on a folder of
 * the session's own server named exactly so, and answer result 9, reason
 * 77 for any other name. Functions that take an open folder (CsvFolder)
 * read the definition the open read.
 *
 * Codes travel as the API's letters and bits; each is the catalogue's own,
 * with these exceptions:
 *   permissions     0x2 or 0x4 stands for both; bits above 0x400 are
 *                   dropped
 *   field mask      bits above 0x10 are dropped
 *   operators       bits above 0x800 are dropped
 *   date defaults   a kind other than 'D' 'H' 'I' 'M' 'S' 'Y' becomes 0 */
#ifndef ZELCSV_CSV_FOLDERADMIN_H_
#define ZELCSV_CSV_FOLDERADMIN_H_

#include "zelcsv/csv_applgroup.h"
#include "zelcsv/csv_base.h"

ZELCSV_BEGIN_DECLS

/* A permission row of a folder, as CsvFolderPermsQuery lists them. */
typedef struct CsvFolderPermsEntry CsvFolderPermsEntry;

/* A default value of a folder field, by the field's type: a text for 'A',
 * 'S' and 'T', a 64-bit integer for 'B' and 'I', a double for 'D', a
 * 16-bit integer for 'N'. */
typedef union CsvFolderFieldValue {
    char* text;
    int64_t i64;
    double dbl;
    int16_t i16;
} CsvFolderFieldValue;

/* One field (search criterion) of a folder. */
typedef struct CsvFolderFieldInfo {
    char name[61];
    char description[121];
    char type;
    char qual;
    uint16_t map_type;
    /* Limits by the field's type. */
    union {
        struct { /* 'B', 'I', 'N' */
            int64_t min;
            int64_t max;
            char date_fmt[61]; /* with a date qualifier 'C' 'D' 'T' 'Z' */
            char dspl_date_fmt[61];
            char datedef_type;   /* the default date's unit */
            int32_t datedef_arg; /* and how many of them */
        } integer;
        struct { /* 'D' */
            double min;
            double max;
            uint16_t decimal_pt_pos;
        } decimal;
        char string_wild; /* 'S': the wildcard letter */
    } limits;
    int32_t query_order;
    int32_t dspl_order;
    int32_t sort_order;
    char sort_type;
    uint16_t mask;
    uint32_t ops;
    uint32_t def_op;
    CsvFolderFieldValue default1;
    CsvFolderFieldValue default2;
} CsvFolderFieldInfo;

/* The application-group fields one folder field searches. */
typedef struct CsvFolderFieldMap {
    int32_t field1;
    int32_t field2;
} CsvFolderFieldMap;

/* A folder as the API reads and writes it. */
typedef struct CsvFolderDefinition {
    int64_t id;
    char name[321]; /* 60 characters are kept */
    char description[121];
    char search_type;
    int32_t field_count;
    CsvFolderFieldInfo* fields;
    int32_t applgroup_count;
    char (*applgroup_names)[61];
    CsvFolderFieldMap** mappings; /* per group, one map per folder field */
    int64_t identifier;           /* the user or group of the settings; 0 */
    uint16_t perms;
    int64_t hit_limit;
    char upd_userid[129];
    int64_t upd_date;
} CsvFolderDefinition;

/* --- Definitions ------------------------------------------------------------ */

/* The definition of folder `name` into a new record for *definition, which
 * the caller frees with CsvFreeFolderInfo, and the open folder for *folder
 * (null while the folder is not open). With `id_list` (decimal ids
 * separated by commas), the folder as those users and groups see it;
 * another text is refused before anything is sent. Text default values
 * point into the library's copy of the folder, valid until the folder is
 * read again, closed with release, or the session ends. */
ZELCSV_API CsvStatus CsvGetFolderInfo(CsvServer* session, const char* name, const char* id_list,
                                      CsvFolder** folder,
                                      CsvFolderDefinition** definition) ZELCSV_NOEXCEPT;
/* Frees the record with its names, mappings and fields (not the texts the
 * default values point at). */
ZELCSV_API void CsvFreeFolderInfo(CsvFolderDefinition* definition) ZELCSV_NOEXCEPT;
/* Adds the folder (id 0), or the settings of user or group `id` on the
 * folder the definition names by its id. A folder's application groups are
 * attached with CsvAddApplGroupToFolder. */
ZELCSV_API CsvStatus CsvAddFolder(CsvServer* session, int64_t id,
                                  CsvFolderDefinition* definition) ZELCSV_NOEXCEPT;
ZELCSV_API CsvStatus CsvUpdateFolder(CsvServer* session, int64_t id,
                                     CsvFolderDefinition* definition) ZELCSV_NOEXCEPT;
/* Deletes folder `name` (id 0; its open folder is closed and it leaves the
 * session's folder list), or the settings of user or group `id` on it. */
ZELCSV_API CsvStatus CsvDeleteFolder(CsvServer* session, const char* name,
                                     int64_t id) ZELCSV_NOEXCEPT;
/* Empties the session's folder list, closing the open folders. */
ZELCSV_API void CsvDestroyFoldersList(CsvServer* session) ZELCSV_NOEXCEPT;
/* Adds a copy of the open folder (without its application groups) to the
 * server of `target`. */
ZELCSV_API CsvStatus CsvFolderExport(CsvServer* target, CsvFolder* source) ZELCSV_NOEXCEPT;

/* --- Permission rows ----------------------------------------------------------- */

/* Lists the folder's permission rows once; a second call sends nothing
 * until CsvFolderPermsFree. Entries stay valid until then. */
ZELCSV_API CsvStatus CsvFolderPermsQuery(CsvServer* session, CsvFolder* folder) ZELCSV_NOEXCEPT;
ZELCSV_API CsvFolderPermsEntry* CsvGetFirstFolderPerms(CsvFolder* folder) ZELCSV_NOEXCEPT;
ZELCSV_API CsvFolderPermsEntry* CsvGetNextFolderPerms(CsvFolderPermsEntry* perms) ZELCSV_NOEXCEPT;
ZELCSV_API uint16_t CsvGetFolderPermsIdPerms(CsvFolderPermsEntry* perms) ZELCSV_NOEXCEPT;
ZELCSV_API int32_t CsvGetFolderPermsIdHits(CsvFolderPermsEntry* perms) ZELCSV_NOEXCEPT;
/* 1 when the row's holder has field settings of its own. */
ZELCSV_API int CsvIdHasFolderFields(CsvFolderPermsEntry* perms) ZELCSV_NOEXCEPT;
/* Reads the folder as the row's holder sees it; the entry keeps it. */
ZELCSV_API CsvStatus CsvGetIdFolderFields(CsvServer* session, CsvFolder* folder,
                                          CsvFolderPermsEntry* perms) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvFolderPermsFree(CsvFolder* folder) ZELCSV_NOEXCEPT;
/* Adds the row of `perms` to folder `target_folder` of the server of
 * `target`, for the user or group of that server the entry refers to (a
 * user when the row's id is below `first_group_id`); result 9, reason 77
 * when it refers to none. */
ZELCSV_API CsvStatus CsvFolderPermsExport(CsvServer* target, CsvFolder* target_folder,
                                          int32_t first_group_id,
                                          CsvFolderPermsEntry* perms) ZELCSV_NOEXCEPT;

/* --- Application groups of a folder -------------------------------------------------- */

ZELCSV_API int32_t CsvGetNumApplGroupsInFolder(CsvFolder* folder) ZELCSV_NOEXCEPT;
/* Null when the index is not below the count. */
ZELCSV_API const char* CsvGetApplGroupNameFromFolder(CsvFolder* folder,
                                                     int32_t index) ZELCSV_NOEXCEPT;
/* The expiration letter ('A', 'L', 'S', 'M') and the segment letter ('M',
 * else 'S') of the folder's group named `name`; 0 when it has none. */
ZELCSV_API char CsvGetApplGrpExpireTypeFromFolder(CsvFolder* folder,
                                                  const char* name) ZELCSV_NOEXCEPT;
ZELCSV_API char CsvGetApplGrpDBSegFromFolder(CsvFolder* folder, const char* name) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvApplGrpIsValidForFolder(CsvFolder* folder, const char* name) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvApplGrpAgidIsValidForFolder(CsvFolder* folder, int32_t agid) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvApplIsValidForApplGrpInFolder(CsvFolder* folder, const char* group,
                                                const char* application) ZELCSV_NOEXCEPT;

/* Attaches the group of `entry` to folder `name`, folder field i searching
 * the group fields of mappings[i] (`count` mappings, one per folder
 * field). */
ZELCSV_API CsvStatus CsvAddApplGroupToFolder(CsvServer* session, const char* name,
                                             CsvApplGroupEntry* entry, int32_t count,
                                             const CsvFolderFieldMap* mappings) ZELCSV_NOEXCEPT;
ZELCSV_API CsvStatus CsvUpdateApplGroupInFolder(CsvServer* session, const char* name,
                                                CsvApplGroupEntry* entry, int32_t count,
                                                const CsvFolderFieldMap* mappings) ZELCSV_NOEXCEPT;
ZELCSV_API CsvStatus CsvRemoveApplGroupFromFolder(CsvServer* session, const char* name,
                                                  CsvApplGroupEntry* entry) ZELCSV_NOEXCEPT;
/* Adds or removes one application of the group (named without regard to
 * case among the entry's applications) in the folder; result 9, reason 77
 * when the group has no such application. */
ZELCSV_API CsvStatus CsvAddApplToApplGrpInFolder(CsvServer* session, const char* name,
                                                 CsvApplGroupEntry* entry,
                                                 const char* application) ZELCSV_NOEXCEPT;
ZELCSV_API CsvStatus CsvRemoveApplFromApplGrpInFolder(CsvServer* session, const char* name,
                                                      CsvApplGroupEntry* entry,
                                                      const char* application) ZELCSV_NOEXCEPT;
/* Attaches the group of `target_entry` to `target_folder` on the server of
 * `target` with the mappings group `index` of `source` has. */
ZELCSV_API CsvStatus CsvApplGroupToFolderExport(CsvServer* target, CsvFolder* source,
                                                CsvFolder* target_folder,
                                                CsvApplGroupEntry* target_entry,
                                                int32_t index) ZELCSV_NOEXCEPT;

ZELCSV_END_DECLS

#endif /* ZELCSV_CSV_FOLDERADMIN_H_ */
