// Hands the cabinet requests of the request layer the catalogue calls they
// need (request/zelcs_cabinets_cat.h).

#include "catalog/zelcab.h"
#include "request/zelcs_cabinets_cat.h"

// Only the KovDB_ entries go into the table; the KovDBP_ steps stay internal to the catalogue. A
// repeated call passes the same table again.
void KovDB_RegisterCabinetCatalog() {
    // Static storage keeps the table's address valid after this function returns. The designated
    // initializers must follow the struct's declaration order, and a member without an initializer
    // here would compile silently as null.
    static const KovCSCabinetsCatalog catalog = {
        .next_cid = KovDB_GetNextCid,
        .cabinet_add = KovDB_CabinetAdd,
        .cabinet_update = KovDB_CabinetUpdate,
        .cabinet_delete = KovDB_CabinetDelete,
        .cabinet_query = KovDB_CabinetQuery,
        .cabinet_query_next = KovDB_CabinetQueryNext,
        .get_info = KovDB_CabinetGetInfo,
        .id_add = KovDB_CabinetIdAdd,
        .id_update = KovDB_CabinetIdUpdate,
        .id_delete = KovDB_CabinetIdDelete,
        .id_query = KovDB_CabinetIdQuery,
        .id_query_next = KovDB_CabinetIdQueryNext,
        .id_get_info = KovDB_CabinetIdGetInfo,
        .folder_add = KovDB_CabinetFolderAdd,
        .folder_delete = KovDB_CabinetFolderDelete,
    };
    KovCS_SetCabinetsCatalog(&catalog);
}
