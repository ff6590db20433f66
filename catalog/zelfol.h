// The folder catalogue: one row per folder in "ZELFOL" and one per folder
// field in "ZELFOLFLD" (zelfol.cpp); the permission rows of users, groups
// and the public (id 0) on a folder in "ZELFOLPERMS" (zelfol_perms.cpp);
// each holder's settings of the folder's fields in "ZELFOLFLDUSR"
// (zelfol_flds.cpp); and the reads of the folder's mappings onto
// application groups, which the group catalogue writes into "ZELAG2FOL"
// (zelfol_map.cpp).
//
// Every function takes the connection's KovServer first and returns a KovCS
// result code: 0 success, kKovCSExists the row exists, kKovCSFailed database failure (or a call
// without the keys it needs), kKovCSNotPossible a refused condition or stored value, kKovCSNoMemory
// out of memory, kKovCSNotFound no such row or no more rows. None opens or ends a unit of work: the
// caller wraps them in KovDB_Init ... KovDB_Term. Rights checks, ids, update stamps and system-log
// messages are the request layer's; the permission bits are stored as given.
//
// The permission row that applies to a caller among a folder's rows is
// the one of the smallest non-zero id of the caller's security-id list (a
// KovSecIdList: "= n" or "IN (n, m, ...)"); the public row applies only
// when no other matched. Bit 0x10 of a row's permissions means that its
// holder has field settings of its own; otherwise those of id 0 apply.

#ifndef CATALOG_ZELFOL_H_
#define CATALOG_ZELFOL_H_

#include <cstdint>

#include "wire/zelserver.h"
#include "wire/zelxdrcs_ag.h"
#include "wire/zelxdrcs_ident.h"

// Installs the catalogue calls of the request layer's folder requests
// (zelfol_reqs.cpp).
void KovDB_RegisterFolderCatalog();

// Query cursors of the folder families (indexes into KovDBContext::cursors).
inline constexpr int kKovCatCursorFolder = 16;
inline constexpr int kKovCatCursorFolderId = 17;
inline constexpr int kKovCatCursorFolderAppl = 18;

// The holder's own field settings: bit 0x10 of a permission row.
inline constexpr std::uint16_t kKovFolderPermOwnFields = 0x10;

// --- Folders (zelfol.cpp) ---------------------------------------------------------

// The next folder id, from the shared object-id counter.
int KovDB_GetNextFid(KovServer* server, KovFid* fid);
// Stores a new folder and one field row per entry of its field array,
// numbered from 0. 5 when the folder id exists (no field row is written).
int KovDB_FolderAdd(KovServer* server, const KovFolder* folder);
// Rewrites the folder's row and the name and description of each listed
// field; types, qualifiers and mapping kinds never change. 11 when the
// folder, or a listed field, has no row.
int KovDB_FolderUpdate(KovServer* server, const KovFolder* folder);
// Deletes the folder's row, then its field rows. 11 when there is no such
// folder (its field rows are then left alone).
int KovDB_FolderDelete(KovServer* server, KovFid fid);
// The folders visible to `sec_ids` (or to the public alone when null), one
// per call in folder-id order, each with the permission row that applies
// to it and without fields: those whose name meets `folder_cond` and that
// are mapped to a group whose name meets `ag_cond` (each a name condition,
// see KovCAT_ParseNameCond; null or blank: no condition). 11 when there is
// none or no more; kKovCSNotPossible for a condition outside the accepted forms or one that
// holds the words SELECT and FROM (the latter also posts message 13).
int KovDB_FolderQuery(KovServer* server, const char* folder_cond, const char* ag_cond,
                      const char* sec_ids, KovFolder* folder);
int KovDB_FolderQueryNext(KovServer* server, KovFolder* folder);
// One folder visible to `sec_ids` with its fields (a malloc'd array of
// exactly its field count; the caller releases it with the record) and the
// field settings of holder `id_for_flds`, or, when that is 0, of the
// applying row's holder when that row carries bit 0x10, else of id 0. A
// stored field number below 0 gives kKovCSNotPossible; numbers skipped in the stored rows
// leave zeroed entries. A query of the family left open is not disturbed.
int KovDB_FolderGetInfo(KovServer* server, KovFid fid, const char* sec_ids, KovId id_for_flds,
                        KovFolder* folder);

// The steps of the functions above.
int KovDBP_FolderAddUpdate(KovServer* server, int add, const KovFolder* folder);
int KovDBP_FolderQuery(KovServer* server, KovFid fid, const char* folder_cond, const char* ag_cond,
                       const char* sec_ids, KovFolder* folder);

// --- Permission rows (zelfol_perms.cpp) -------------------------------------------

// Inserts / rewrites the row of holder `id` on the folder, with the perms
// and hits of the record's own permission entry (its id is not used). 5
// for an existing row; kKovCSNotFound when an update finds none.
int KovDB_FolderIdAdd(KovServer* server, const KovFolder* folder, KovId id);
int KovDB_FolderIdUpdate(KovServer* server, const KovFolder* folder, KovId id);
// Deletes the rows of one folder and holder, of one folder (id 0) or of one
// holder on every folder (fid 0). 11 (quietly, nothing rolled back) when no
// row matched; kKovCSFailed without either key.
int KovDB_FolderIdDelete(KovServer* server, KovFid fid, KovId id);
// The row that applies on folder `fid` among the rows of `id` and of the
// ids of `sec_ids`: a rights check passes the caller's list and id 0, the
// question whether one holder has a row passes no list and that id. 11 when
// none matched. A query of the family left open is not disturbed.
int KovDB_FolderIdGetInfo(KovServer* server, KovFid fid, const char* sec_ids, KovId id,
                          KovIdFolder* perms);
// Every permission row of a folder, one per call, in no particular order;
// kKovCSNotFound at the end.
int KovDB_FolderIdQuery(KovServer* server, KovFid fid, KovIdFolder* perms);
int KovDB_FolderIdQueryNext(KovServer* server, KovIdFolder* perms);

// The steps of the functions above; `flds` selects the field-settings
// table for the delete.
int KovDBP_FolderIdAddUpdate(KovServer* server, int add, const KovFolder* folder, KovId id);
int KovDBP_FolderIdDelete(KovServer* server, KovFid fid, KovId id, int flds);
int KovDBP_FolderIdQuery(KovServer* server, KovFid fid, const char* sec_ids, KovId id, int get_info,
                         KovIdFolder* perms);

// --- Field settings (zelfol_flds.cpp) ---------------------------------------------

// Stores / rewrites the settings of every field of the folder for holder
// `id`, one row per field numbered from 0, through one statement. A "D"
// default that does not fit its column as text gives kKovCSNotPossible. An update of a
// field without a row stops there with 11.
int KovDB_FolderIdFldsAdd(KovServer* server, const KovFolder* folder, KovId id);
int KovDB_FolderIdFldsUpdate(KovServer* server, const KovFolder* folder, KovId id);
// Deletes the settings rows of one folder and holder, of one folder or of
// one holder (see KovDB_FolderIdDelete).
int KovDB_FolderIdFldsDelete(KovServer* server, KovFid fid, KovId id);

// The steps of the functions above; FieldsGet reads holder `id`'s settings
// into the entries of a folder whose fid and fields are filled. Rows of
// fields the folder does not have are skipped. Text defaults are malloc'd
// for the record; a holder without rows leaves the entries as they were,
// text defaults cleared.
int KovDBP_FolderIdFldsAddUpdate(KovServer* server, int add, const KovFolder* folder, KovId id);
int KovDBP_FolderIdFieldsGet(KovServer* server, KovFolder* folder, KovId id);

// --- Mapping reads (zelfol_map.cpp) -----------------------------------------------

// Fills entry n of `mapping` (`count` entries) from the field-map row of
// folder field n of the folder and group; entries without a row, and rows
// of fields beyond the count (skipped), leave the array as it was. 0 also
// when there are no rows.
int KovDB_FolderApplGroupFields(KovServer* server, KovFid fid, KovAgid agid, std::uint16_t count,
                                KovFolAgFld* mapping);
// The applications that the folder names for the group, one per call in no
// particular order; kKovCSNotFound when there is none or no more.
int KovDB_FolderApplQuery(KovServer* server, KovFid fid, KovAgid agid, KovAid* aid);
int KovDB_FolderApplQueryNext(KovServer* server, KovAid* aid);

#endif  // CATALOG_ZELFOL_H_
