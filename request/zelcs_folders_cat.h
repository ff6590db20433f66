// The catalogue calls of the folder requests (zelcs_folders.h): folders,
// their permission rows and field settings, their mappings onto
// application groups, the groups a folder searches, and the rows a folder
// delete takes with it.
//
// The catalogue sits above this layer and fills the table at start-up
// (KovDB_RegisterFolderCatalog in catalog/zelfol.h); until then every local
// folder operation answers 6. Each call has the meaning of the catalogue
// function it stands for (catalog/zelfol.h, zelag.h, zelnq.h, zelcab.h).
// The reads of one group and its applications come from the
// application-group table (KovCSApplGroupCatalog, zelcs_bind.h).

#ifndef REQUEST_ZELCS_FOLDERS_CAT_H_
#define REQUEST_ZELCS_FOLDERS_CAT_H_

#include <cstdint>

#include "wire/zelserver.h"
#include "wire/zelxdrcs_ag.h"
#include "wire/zelxdrcs_ident.h"

struct KovCSFolderCatalog {
    // Folders: KovDB_GetNextFid, KovDB_FolderAdd, ...Update, ...Delete,
    // ...Query, ...QueryNext, ...GetInfo.
    int (*next_fid)(KovServer* server, KovFid* fid);
    int (*folder_add)(KovServer* server, const KovFolder* folder);
    int (*folder_update)(KovServer* server, const KovFolder* folder);
    int (*folder_delete)(KovServer* server, KovFid fid);
    int (*folder_query)(KovServer* server, const char* folder_cond, const char* ag_cond,
                        const char* sec_ids, KovFolder* folder);
    int (*folder_query_next)(KovServer* server, KovFolder* folder);
    int (*get_info)(KovServer* server, KovFid fid, const char* sec_ids, KovId id_for_flds,
                    KovFolder* folder);
    // Permission rows: KovDB_FolderIdAdd, ...Update, ...Delete, ...GetInfo,
    // ...Query, ...QueryNext.
    int (*id_add)(KovServer* server, const KovFolder* folder, KovId id);
    int (*id_update)(KovServer* server, const KovFolder* folder, KovId id);
    int (*id_delete)(KovServer* server, KovFid fid, KovId id);
    int (*id_get_info)(KovServer* server, KovFid fid, const char* sec_ids, KovId id,
                       KovIdFolder* perms);
    int (*id_query)(KovServer* server, KovFid fid, KovIdFolder* perms);
    int (*id_query_next)(KovServer* server, KovIdFolder* perms);
    // Field settings: KovDB_FolderIdFldsAdd, ...Update, ...Delete.
    int (*flds_add)(KovServer* server, const KovFolder* folder, KovId id);
    int (*flds_update)(KovServer* server, const KovFolder* folder, KovId id);
    int (*flds_delete)(KovServer* server, KovFid fid, KovId id);
    // Mappings: KovDB_FolderApplGroupAdd, ...Delete, ...Update (written by
    // the group catalogue), KovDB_FolderApplGroupFields, and the folder's
    // applications of a group, KovDB_FolderApplQuery, ...QueryNext.
    int (*map_add)(KovServer* server, KovAgid agid, KovFid fid, KovAid aid,
                   const KovFolAgFld* mapping, std::uint16_t count);
    int (*map_delete)(KovServer* server, KovAgid agid, KovFid fid, KovAid aid);
    int (*map_update)(KovServer* server, KovAgid agid, KovFid fid, const KovFolAgFld* mapping,
                      std::uint16_t count);
    int (*map_fields)(KovServer* server, KovFid fid, KovAgid agid, std::uint16_t count,
                      KovFolAgFld* mapping);
    int (*appl_query)(KovServer* server, KovFid fid, KovAgid agid, KovAid* aid);
    int (*appl_query_next)(KovServer* server, KovAid* aid);
    // The groups of a folder or of a name condition: KovDB_ApplGroupQuery,
    // ...QueryNext.
    int (*group_query)(KovServer* server, const char* name_cond, KovFid fid, const char* sec_ids,
                       int read_fields, int read_aliases, KovApplGroup* group);
    int (*group_query_next)(KovServer* server, KovApplGroup* group);
    // What a folder delete removes besides its own rows:
    // KovDB_NamedQueryDelete, KovDB_CabinetFolderDelete.
    int (*named_query_delete)(KovServer* server, KovId id, KovFid fid, const char* name);
    int (*cabinet_folder_delete)(KovServer* server, KovCid cid, KovFid fid);
};

// Installs the table (kept by pointer; null removes it).
void KovCS_SetFolderCatalog(const KovCSFolderCatalog* catalog);
// The installed table, or null.
const KovCSFolderCatalog* KovCSP_FolderCatalog();

#endif  // REQUEST_ZELCS_FOLDERS_CAT_H_
