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

#endif  // REQUEST_ZELCS_CABINETS_H_
