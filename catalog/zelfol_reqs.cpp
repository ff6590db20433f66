// Hands the folder requests of the request layer their catalogue calls
// (request/zelcs_folders_cat.h): the folder, permission-row, field-setting
// and mapping rows, the groups a folder searches, and the named queries
// and cabinet links a folder delete removes.

#include "catalog/zelag.h"
#include "catalog/zelcab.h"
#include "catalog/zelfol.h"
#include "catalog/zelnq.h"
#include "request/zelcs_folders_cat.h"

void KovDB_RegisterFolderCatalog() {
    static const KovCSFolderCatalog catalog = {
        .next_fid = KovDB_GetNextFid,
        .folder_add = KovDB_FolderAdd,
        .folder_update = KovDB_FolderUpdate,
        .folder_delete = KovDB_FolderDelete,
        .folder_query = KovDB_FolderQuery,
        .folder_query_next = KovDB_FolderQueryNext,
        .get_info = KovDB_FolderGetInfo,
        .id_add = KovDB_FolderIdAdd,
        .id_update = KovDB_FolderIdUpdate,
        .id_delete = KovDB_FolderIdDelete,
        .id_get_info = KovDB_FolderIdGetInfo,
        .id_query = KovDB_FolderIdQuery,
        .id_query_next = KovDB_FolderIdQueryNext,
        .flds_add = KovDB_FolderIdFldsAdd,
        .flds_update = KovDB_FolderIdFldsUpdate,
        .flds_delete = KovDB_FolderIdFldsDelete,
        .map_add = KovDB_FolderApplGroupAdd,
        .map_delete = KovDB_FolderApplGroupDelete,
        .map_update = KovDB_FolderApplGroupUpdate,
        .map_fields = KovDB_FolderApplGroupFields,
        .appl_query = KovDB_FolderApplQuery,
        .appl_query_next = KovDB_FolderApplQueryNext,
        .group_query = KovDB_ApplGroupQuery,
        .group_query_next = KovDB_ApplGroupQueryNext,
        .named_query_delete = KovDB_NamedQueryDelete,
        .cabinet_folder_delete = KovDB_CabinetFolderDelete,
    };
    KovCS_SetFolderCatalog(&catalog);
}
