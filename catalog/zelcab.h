// Cabinets: named sets of folders that users open as one unit. A cabinet is
// its row in "ZELCAB", one permission row per user or group in
// "ZELCABPERMS" (id 0 is the public row) and one row per folder in
// "ZELCAB2FOL", where the placeholder link (cid, 0) that every cabinet has
// lets the cabinet query find a cabinet without folders; folder id 0 is
// never part of a folder list.
//
// Every function takes the connection's KovServer first and returns a KovCS
// result code: 0 success, kKovCSExists the row exists, kKovCSFailed database failure or a call
// without the keys it needs, kKovCSNotPossible a name condition outside the accepted forms
// (see KovCAT_ParseNameCond), kKovCSNoMemory out of memory, kKovCSNotFound no such row or no more
// rows. None opens or ends a unit of work: the caller wraps them in
// KovDB_Init ... KovDB_Term. Ids, update stamps, rights checks and
// system-log messages are the request layer's; permission words are stored
// as given.

#ifndef CATALOG_ZELCAB_H_
#define CATALOG_ZELCAB_H_

#include "wire/zelserver.h"
#include "wire/zelxdrcs_ident.h"
#include "wire/zelxdrcs_users.h"

// --- Cabinets ------------------------------------------------------------------

// The next cabinet id, from the shared object-id counter.
int KovDB_GetNextCid(KovServer* server, KovCid* cid);
// Inserts the cabinet's row and its placeholder link; its permission rows
// are the caller's.
int KovDB_CabinetAdd(KovServer* server, const KovCabinet* cabinet);
// Rewrites name, description, update user and date of the cabinet's row.
int KovDB_CabinetUpdate(KovServer* server, const KovCabinet* cabinet);
// Deletes the cabinet's row (kKovCSNotFound, classified, when there is none); its
// permission rows and folder links have deletes of their own.
int KovDB_CabinetDelete(KovServer* server, const KovCabinet* cabinet);
// The cabinets that the public or the ids of `sec_ids` (a KovSecIdList, or
// null: the public alone) have a permission row on, each with the row that
// applies (the smallest non-zero id that has one, else the public row) and
// its folders, ordered by cabinet id. Filtered by the first of: the
// cabinet id `cid` (get-info), a name condition `name_cond`, the folder
// `fid` (whose cabinets are listed with that folder alone). The folder
// array is malloc'd with exactly the count of entries (null for none).
int KovDB_CabinetQuery(KovServer* server, KovFid fid, const char* name_cond, const char* sec_ids,
                       KovCabinet* cabinet);
int KovDB_CabinetQueryNext(KovServer* server, KovCabinet* cabinet);
// One cabinet by id. A query of the family left open is not disturbed.
int KovDB_CabinetGetInfo(KovServer* server, KovCid cid, const char* sec_ids, KovCabinet* cabinet);

// --- Permission rows ------------------------------------------------------------

// Inserts / rewrites the row of holder `id` with the cid and perms of the
// record (its permission entry's perms).
int KovDB_CabinetIdAdd(KovServer* server, const KovCabinet* cabinet, KovId id);
int KovDB_CabinetIdUpdate(KovServer* server, const KovCabinet* cabinet, KovId id);
// Deletes the rows of a cabinet, of a holder, or the one row (0: not a
// condition); kKovCSNotFound quietly when none matched; kKovCSFailed with neither.
int KovDB_CabinetIdDelete(KovServer* server, KovCid cid, KovId id);
// Every permission row of a cabinet, one per call; kKovCSNotFound at the end.
int KovDB_CabinetIdQuery(KovServer* server, KovCid cid, KovIdCabinet* entry);
int KovDB_CabinetIdQueryNext(KovServer* server, KovIdCabinet* entry);
// The row that applies on the cabinet among those of `id` and of the ids of
// `sec_ids`: the smallest non-zero id that has one, else the row of `id`;
// kKovCSNotFound when none. A query of the family left open is not disturbed.
int KovDB_CabinetIdGetInfo(KovServer* server, KovCid cid, const char* sec_ids, KovId id,
                           KovIdCabinet* entry);

// --- Folder links ---------------------------------------------------------------

int KovDB_CabinetFolderAdd(KovServer* server, KovCid cid, KovFid fid);
// Deletes the links of a cabinet, of a folder, or the one link (0: not a
// condition); kKovCSNotFound quietly when none matched; kKovCSFailed with neither.
int KovDB_CabinetFolderDelete(KovServer* server, KovCid cid, KovFid fid);

// --- Steps ------------------------------------------------------------------------

int KovDBP_CabinetAddUpdate(KovServer* server, int add, const KovCabinet* cabinet);
int KovDBP_CabinetIdAddUpdate(KovServer* server, int add, const KovCabinet* cabinet, KovId id);
// The reads of cabinets: get-info when `cid` is not 0, else the next cabinet
// of the query (opened unless the cursor continues).
int KovDBP_CabinetQuery(KovServer* server, KovCid cid, KovFid fid, const char* name_cond,
                        const char* sec_ids, KovCabinet* cabinet);
// The reads of permission rows: the lookup (`get_info`) or the next row of
// a cabinet's rows.
int KovDBP_CabinetIdQuery(KovServer* server, KovCid cid, const char* sec_ids, KovId id,
                          int get_info, KovIdCabinet* entry);

// Hands the cabinet requests these calls (request/zelcs_cabinets_cat.h).
// Call once before the server takes requests.
void KovDB_RegisterCabinetCatalog();

#endif  // CATALOG_ZELCAB_H_
