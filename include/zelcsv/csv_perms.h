/* Permission predicates: whether the logged-on user may do something with
 * a folder, a hit or an open document, answered from the permission words
 * the server delivered with the session's folder and application-group
 * records. No request is sent; the server checks every operation again.
 *
 * Every predicate answers 1 or 0 (0 for a null or stale argument); the
 * word getters answer the whole 16-bit word, 0 when there is none. The
 * application group is the hit's, the open document's, or the folder's
 * group of the given name (compared exactly, in the folder's order). */
#ifndef ZELCSV_CSV_PERMS_H_
#define ZELCSV_CSV_PERMS_H_

#include "zelcsv/csv_base.h"

ZELCSV_BEGIN_DECLS

/* --- Named queries of a folder (the user's folder word) -------------------------- */

ZELCSV_API int CsvPermToRetrieveNQs(CsvFolder* folder) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvPermToCreatePublicNQs(CsvFolder* folder) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvPermToCreatePrivateNQs(CsvFolder* folder) ZELCSV_NOEXCEPT;
/* Public or private ones. */
ZELCSV_API int CsvPermToCreateNQs(CsvFolder* folder) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvPermToDeletePublicNQs(CsvFolder* folder) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvPermToDeletePrivateNQs(CsvFolder* folder) ZELCSV_NOEXCEPT;

/* --- Logical views (the group's administration word) ------------------------------- */

/* Always 1: every user may read the views. */
ZELCSV_API int CsvPermToRetrieveLogViews(void) ZELCSV_NOEXCEPT;
/* Whether the user may keep private views of the group's applications. */
ZELCSV_API int CsvPermToCreatePrivateLogViews(CsvDoc* doc) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvPermToCreatePrivateLogViewsForHit(CsvHit* hit) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvPermToDeletePrivateLogViews(CsvDoc* doc) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvPermToResetLogView(CsvDoc* doc) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvPermToChangeDefaultLogView(CsvDoc* doc) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvPermToChangeDefaultLogViewForHit(CsvHit* hit) ZELCSV_NOEXCEPT;

/* --- Documents (the group's document word) ---------------------------------------- */

ZELCSV_API int CsvPermToViewHit(CsvHit* hit) ZELCSV_NOEXCEPT;
/* View and copy: a hit the user may only view cannot be retrieved. */
ZELCSV_API int CsvPermToRetrieveHit(CsvHit* hit) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvPermToPrintHit(CsvHit* hit) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvPermToDeleteHit(CsvHit* hit) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvPermToUpdateHit(CsvHit* hit) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvPermToUpdateDoc(CsvDoc* doc) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvPermToPrintDoc(CsvDoc* doc) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvPermToCopyFromDoc(CsvDoc* doc) ZELCSV_NOEXCEPT;
/* Whether the user may add documents to the folder's group `group_name`;
 * 0 when the folder has no group of that name. */
ZELCSV_API int CsvPermToAddDoc(CsvFolder* folder, const char* group_name) ZELCSV_NOEXCEPT;

/* --- Notes (the group's annotation word) ---------------------------------------------- */

ZELCSV_API int CsvPermToViewNotes(CsvDoc* doc) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvPermToViewNotesForHit(CsvHit* hit) ZELCSV_NOEXCEPT;
/* The add right, and the server's note-sharing rule lets notes be added
 * (CsvAllowsAddingAnnToDocWithShare with share kind 3). */
ZELCSV_API int CsvPermToAddNotes(CsvDoc* doc) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvPermToAddNotesForHit(CsvServer* session, CsvHit* hit) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvPermToDeleteNotes(CsvDoc* doc) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvPermToDeleteNotesForHit(CsvHit* hit) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvPermToUpdateNotes(CsvDoc* doc) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvPermToUpdateNotesForHit(CsvHit* hit) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvPermToCopyFromNotes(CsvDoc* doc) ZELCSV_NOEXCEPT;

/* --- Whole words ---------------------------------------------------------------------- */

/* The document word (0x01 view, 0x02 add, 0x04 delete, 0x08 update, 0x10
 * print, 0x40 copy) and the administration word (0x08 private logical
 * views) of the folder's group `group_name`; 0 when the folder has none. */
ZELCSV_API uint16_t CsvGetAGDocPerms(CsvFolder* folder, const char* group_name) ZELCSV_NOEXCEPT;
ZELCSV_API uint16_t CsvGetAGIdPerms(CsvFolder* folder, const char* group_name) ZELCSV_NOEXCEPT;
/* The hit's document word and annotation word (0x01 view, 0x02 add, 0x04
 * delete, 0x08 update, 0x40 copy). */
ZELCSV_API uint16_t CsvGetDocPermsForHit(CsvHit* hit) ZELCSV_NOEXCEPT;
ZELCSV_API uint16_t CsvGetNotePermsForHit(CsvHit* hit) ZELCSV_NOEXCEPT;

ZELCSV_END_DECLS

#endif /* ZELCSV_CSV_PERMS_H_ */
