// Request operations on cabinets (codes 173 to 182).

#ifndef REQUEST_ZELCS_CABINETS_H_
#define REQUEST_ZELCS_CABINETS_H_

#include "wire/zelxport_ops.h"

// Adds `cabinet`; its new `cid`, updater and update time are written back.
KovCS KovCS_CabinetAdd(KovServer* server, KovCabinet* cabinet);
KovCS KovCS_CabinetDelete(KovServer* server, KovCabinet* cabinet);
KovCS KovCS_CabinetUpdate(KovServer* server, KovCabinet* cabinet);
// Delivers each cabinet (`cid` 0: all) matching `name_cond` that the
// security-id list `sec_ids` may use, one KovCabinet per call of `row`.
KovCS KovCS_CabinetQuery(KovServer* server, KovCid cid, const char* name_cond, const char* sec_ids,
                         KovCSRowCallback row);
KovCS KovCS_CabinetFolderAdd(KovServer* server, KovCabinet* cabinet, KovFid fid);
KovCS KovCS_CabinetFolderDelete(KovServer* server, KovCabinet* cabinet, KovFid fid);
// The permission row of holder `id` is the record's KovIdCabinet.
KovCS KovCS_CabinetIdAdd(KovServer* server, KovCabinet* cabinet, KovId id);
KovCS KovCS_CabinetIdDelete(KovServer* server, KovCabinet* cabinet, KovId id);
KovCS KovCS_CabinetIdUpdate(KovServer* server, KovCabinet* cabinet, KovId id);
// Delivers each KovIdCabinet of cabinet `cid` whose holder the caller may see.
KovCS KovCS_CabinetIdQuery(KovServer* server, KovCid cid, KovCSRowCallback row);

// Free a delivered record (a cabinet with its folder array); null is
// allowed. Each hands back the pointer it was given.
KovCabinet* KovCS_CabinetFree(KovCabinet* cabinet);
KovIdCabinet* KovCS_CabinetIdFree(KovIdCabinet* row);

// Fills the cleared `cabinet` with the next cabinet of the listing that
// passes KovCSP_CabinetPermsCheck: the one cabinet `cid`, or (`cid` 0)
// those matching `name_cond`, as seen through `sec_ids`; `first` opens
// the listing. Denied cabinets are skipped. 0, 11 at the end, or the
// failure of the catalogue or the check. Runs inside the caller's unit of
// work.
KovCS KovCSP_CabinetQuery(KovServer* server, bool first, KovCid cid, const char* name_cond,
                          const char* sec_ids, KovCabinet* cabinet);

// Whether a listing through `sec_ids` delivers `cabinet`, as read with its
// applying permission row. The caller is an administrator (authority
// 0x14), itself (`sec_ids` is its own list) or other. The permission exit,
// when the connection asks for it, is consulted in self mode on the row
// for everybody (and in administrator and self mode when the connection
// forces security and the option word's bit 0x1 is set): 0 denies, 1 has
// no opinion, another answer grants use (the row's perms become 1). Then
// in self and other mode a row without 0x3 is denied (another list shows
// the cabinets that list may use, no more), and in administrator mode with
// the option word's bit 0x1 a holder's own row without 0x3. 0 granted; 13
// denied (the folder array is released); or the exit's failure.
KovCS KovCSP_CabinetPermsCheck(KovServer* server, KovCabinet* cabinet, const char* sec_ids);

#endif  // REQUEST_ZELCS_CABINETS_H_
