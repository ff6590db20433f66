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

ZELCSV_END_DECLS

#endif /* ZELCSV_CSV_HIT_H_ */
