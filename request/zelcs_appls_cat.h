// The catalogue calls of the application requests (zelcs_appls.h).
//
// The catalogue sits above this layer and fills the table at start-up
// (KovDB_RegisterApplCatalog in catalog/zelapp.h); until then every local
// operation of the family answers 6. Each call has the meaning of the
// catalogue function of catalog/zelapp.h it stands for. The caller's
// permission row on the owning group comes from the application-group
// table (KovCSApplGroupCatalog, zelcs_bind.h), a deleted application's
// folder mappings go through the folder table (zelcs_folders_cat.h).

#ifndef REQUEST_ZELCS_APPLS_CAT_H_
#define REQUEST_ZELCS_APPLS_CAT_H_

#include "wire/zelserver.h"
#include "wire/zelxdrcs_ag.h"
#include "wire/zelxdrcs_ident.h"

struct KovCSApplCatalog {
    // Applications: KovDB_GetNextAid, KovDB_ApplAdd, ...Update, ...Delete.
    int (*next_aid)(KovServer* server, KovAid* aid);
    int (*appl_add)(KovServer* server, KovAgid agid, const KovAppl* appl);
    int (*appl_update)(KovServer* server, KovAgid agid, const KovAppl* appl);
    int (*appl_delete)(KovServer* server, KovAgid agid, KovAid aid);
    // View rows: KovDB_ApplIdAdd, ...Update, ...Delete, ...Query,
    // ...QueryNext, ...GetInfo.
    int (*id_add)(KovServer* server, KovAgid agid, KovAid aid, KovId id, const KovIdAppl* view);
    int (*id_update)(KovServer* server, KovAgid agid, KovAid aid, KovId id, const KovIdAppl* view);
    int (*id_delete)(KovServer* server, KovAgid agid, KovAid aid, KovId id);
    int (*id_query)(KovServer* server, KovAgid agid, KovAid aid, KovIdAppl* view);
    int (*id_query_next)(KovServer* server, KovIdAppl* view);
    int (*id_get_info)(KovServer* server, KovAgid agid, KovAid aid, KovId id, KovIdAppl* view);
};

// Installs the table (kept by pointer; null removes it).
void KovCS_SetApplCatalog(const KovCSApplCatalog* catalog);
// The installed table, or null.
const KovCSApplCatalog* KovCSP_ApplCatalog();

#endif  // REQUEST_ZELCS_APPLS_CAT_H_
