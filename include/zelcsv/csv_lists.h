/* The lists a session keeps of what its user may see: the folders, the
 * cabinets and the groups of the user, of the session's own server and of
 * the servers chained to it. Each list is filled on first demand and kept
 * until the session ends (or, for folders, until a pattern query replaces
 * it). The folder list is in order of display name, without regard to
 * case; a folder a chained server delivered shows that server's name in
 * parentheses after its own. */
#ifndef ZELCSV_CSV_LISTS_H_
#define ZELCSV_CSV_LISTS_H_

#include "zelcsv/csv_base.h"
#include "zelcsv/csv_kov.h"

ZELCSV_BEGIN_DECLS

/* --- Folders ----------------------------------------------------------------- */

/* Fills the folder list when it is empty and the application supports
 * folders (CsvInitParms). */
ZELCSV_API CsvStatus CsvFolderQuery(CsvServer* session) ZELCSV_NOEXCEPT;

/* Adds a folder the application describes (its fid, name and description
 * are read) to the folder list as if the server had delivered it. Always
 * success. */
ZELCSV_API CsvStatus CsvSpecialFolderQuery(CsvServer* session,
                                           const KovFolder* folder) ZELCSV_NOEXCEPT;

/* Makes sure the folder `name` is listed: a listed name sends nothing; a
 * name without '%' is asked for and added; a pattern with '%' replaces the
 * list by the folders that match it (unless the session suppresses that).
 * Result 9, reason 77 when no folder is listed afterwards. */
ZELCSV_API CsvStatus CsvFolderQueryByName(CsvServer* session, const char* name) ZELCSV_NOEXCEPT;

/* One element of CsvGetAllFolderNames. The texts are the library's, valid
 * until the folder list changes. */
typedef struct CsvFolderName {
    const char* name; /* the display name */
    const char* description;
    char flag; /* 1 when the folder permission has bit 0x100 */
} CsvFolderName;

/* The number of listed folders after CsvFolderQuery, and without it. */
ZELCSV_API int32_t CsvGetNumFolders(CsvServer* session) ZELCSV_NOEXCEPT;
ZELCSV_API int32_t CsvGetNumFoldersNoQuery(CsvServer* session) ZELCSV_NOEXCEPT;
/* After CsvFolderQuery, one element per listed folder in list order into
 * `names`, which has room for CsvGetNumFolders elements. */
ZELCSV_API CsvStatus CsvGetAllFolderNames(CsvServer* session, CsvFolderName* names) ZELCSV_NOEXCEPT;

/* --- Cabinets -------------------------------------------------------------------- */

/* Fills the cabinet list when it is empty and the server keeps cabinets. */
ZELCSV_API CsvStatus CsvRetrieveCabinets(CsvServer* session) ZELCSV_NOEXCEPT;

/* --- Groups of the user -------------------------------------------------------------
 * Of the session's own server (...ForUser), or of the server that holds a
 * document or hit (...ForDoc, ...ForHit). */

/* One element of the CsvGetGroupNames functions; texts valid until the
 * session's logoff. */
typedef struct CsvGroupName {
    const char* name;
    const char* description;
} CsvGroupName;

/* The number of groups into *count, after asking the server once. */
ZELCSV_API CsvStatus CsvGetNumGroupsForUser(CsvServer* session, int32_t* count) ZELCSV_NOEXCEPT;
ZELCSV_API CsvStatus CsvGetNumGroupsForDoc(CsvServer* session, CsvDoc* doc,
                                           int32_t* count) ZELCSV_NOEXCEPT;
ZELCSV_API CsvStatus CsvGetNumGroupsForHit(CsvServer* session, CsvHit* hit,
                                           int32_t* count) ZELCSV_NOEXCEPT;
/* One element per group, in the order the server delivered them, into
 * `names`, which has room for the count. */
ZELCSV_API void CsvGetGroupNamesForUser(CsvServer* session, CsvGroupName* names) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvGetGroupNamesForDoc(CsvServer* session, CsvDoc* doc,
                                       CsvGroupName* names) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvGetGroupNamesForHit(CsvServer* session, CsvHit* hit,
                                       CsvGroupName* names) ZELCSV_NOEXCEPT;
/* Makes the group with exactly that name the current one (notes the
 * library adds carry its id); another name or null leaves none. */
ZELCSV_API void CsvSetCurrentGroupNameForUser(CsvServer* session, const char* name) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvSetCurrentGroupNameForDoc(CsvServer* session, CsvDoc* doc,
                                             const char* name) ZELCSV_NOEXCEPT;
ZELCSV_API void CsvSetCurrentGroupNameForHit(CsvServer* session, CsvHit* hit,
                                             const char* name) ZELCSV_NOEXCEPT;

ZELCSV_END_DECLS

#endif /* ZELCSV_CSV_LISTS_H_ */
