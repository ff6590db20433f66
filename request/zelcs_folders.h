// Request operations on folders, their permission rows and their
// application-group mappings (codes 16 to 27, 121).

#ifndef REQUEST_ZELCS_FOLDERS_H_
#define REQUEST_ZELCS_FOLDERS_H_

#include "wire/zelxport_ops.h"

// Adds `folder`; its new `fid`, updater and update time are written back.
KovCS KovCS_FolderAdd(KovServer* server, KovFolder* folder);
KovCS KovCS_FolderDelete(KovServer* server, KovFid fid);
KovCS KovCS_FolderUpdate(KovServer* server, KovFolder* folder);
// Delivers each folder that `sec_ids` may open, from every chained
// connection and then this one, one KovFolderPartial per call of `row`
// (released with a plain free when not kept), each carrying the chained
// connection it came from; `count` (or null) receives the number of folders
// of the kind `kind` asks for (1: with bit 0x100, 2: without; others: none).
// A list other than the caller's own is taken only when the caller may see
// every holder in it.
KovCS KovCS_FolderQuery(KovServer* server, const char* sec_ids, const char* applgroup_cond,
                        const char* folder_cond, KovFolderQueryType kind, std::uint32_t* count,
                        KovCSRowCallback row);
// Reads folder `fid` as `sec_ids` sees it into a new record, with the
// application groups it searches (each reduced to the folder's
// applications) and their field mappings; `link` is the chained connection
// it is read through, or null. *folder stays null unless it succeeds.
KovCS KovCS_FolderGetInfo(KovServer* server, KovFid fid, KovServer* link, const char* sec_ids,
                          KovFolder** folder);
// The permission row and field settings of holder `id` are the record's.
KovCS KovCS_FolderIdAdd(KovServer* server, KovFolder* folder, KovId id);
KovCS KovCS_FolderIdDelete(KovServer* server, KovFid fid, KovId id);
KovCS KovCS_FolderIdUpdate(KovServer* server, KovFolder* folder, KovId id);
KovCS KovCS_FolderIdQuery(KovServer* server, KovFid fid, KovCSRowCallback row);
// Maps group `agid` into the folder with `count` field mappings (`aid` 0),
// or adds application `aid` of the group.
KovCS KovCS_FolderApplGroupAdd(KovServer* server, KovFid fid, KovAgid agid, KovAid aid,
                               std::uint16_t count, KovFolAgFld* fields);
KovCS KovCS_FolderApplGroupDelete(KovServer* server, KovFid fid, KovAgid agid, KovAid aid);
KovCS KovCS_FolderApplGroupUpdate(KovServer* server, KovFid fid, KovAgid agid, std::uint16_t count,
                                  KovFolAgFld* fields);
// Release a folder with its owned parts, and a permission row; null is
// allowed.
void KovCS_FolderFree(KovFolder* folder);
void KovCS_FolderIdFree(KovIdFolder* perms);

#endif  // REQUEST_ZELCS_FOLDERS_H_
