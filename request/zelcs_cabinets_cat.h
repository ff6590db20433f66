// The catalogue calls of the cabinet requests (zelcs_cabinets.h).
//
// The catalogue sits above this layer and fills the table at start-up
// (KovDB_RegisterCabinetCatalog in catalog/zelcab.h); until then every
// local operation of the family answers 6. Each call has the meaning of the
// catalogue function of catalog/zelcab.h it stands for.

#ifndef REQUEST_ZELCS_CABINETS_CAT_H_
#define REQUEST_ZELCS_CABINETS_CAT_H_

#include "wire/zelserver.h"
#include "wire/zelxdrcs_users.h"

struct KovCSCabinetsCatalog {
    int (*next_cid)(KovServer* server, KovCid* cid);
    int (*cabinet_add)(KovServer* server, const KovCabinet* cabinet);
    int (*cabinet_update)(KovServer* server, const KovCabinet* cabinet);
    int (*cabinet_delete)(KovServer* server, const KovCabinet* cabinet);
    // The cabinets by name condition (fid 0 here), each with the permission
    // row that applies to `sec_ids` and its folders; one cabinet by id.
    int (*cabinet_query)(KovServer* server, KovFid fid, const char* name_cond, const char* sec_ids,
                         KovCabinet* cabinet);
    int (*cabinet_query_next)(KovServer* server, KovCabinet* cabinet);
    int (*get_info)(KovServer* server, KovCid cid, const char* sec_ids, KovCabinet* cabinet);
    int (*id_add)(KovServer* server, const KovCabinet* cabinet, KovId id);
    int (*id_update)(KovServer* server, const KovCabinet* cabinet, KovId id);
    // 0 for either key is no condition.
    int (*id_delete)(KovServer* server, KovCid cid, KovId id);
    int (*id_query)(KovServer* server, KovCid cid, KovIdCabinet* entry);
    int (*id_query_next)(KovServer* server, KovIdCabinet* entry);
    int (*id_get_info)(KovServer* server, KovCid cid, const char* sec_ids, KovId id,
                       KovIdCabinet* entry);
    int (*folder_add)(KovServer* server, KovCid cid, KovFid fid);
    // 0 for either key is no condition.
    int (*folder_delete)(KovServer* server, KovCid cid, KovFid fid);
};

// Installs the table (kept by pointer; null removes it).
void KovCS_SetCabinetsCatalog(const KovCSCabinetsCatalog* catalog);
// The installed table, or null.
const KovCSCabinetsCatalog* KovCSP_CabinetsCatalog();

#endif  // REQUEST_ZELCS_CABINETS_CAT_H_
