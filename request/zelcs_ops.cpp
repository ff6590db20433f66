// Fills the dispatcher's call table with this layer's request operations,
// and the request-operation bracket's table of the layers it opens.
//
// Each family is one block below, listing its operations with KOVCS_BUILT
// (zelcs_bind.h).

#include "db/zelsys.h"
#include "request/zelcs.h"
#include "request/zelcs_bind.h"
#include "server/zelmsg.h"
#include "storage/zelcssm.h"

// Two registration steps connect the layers through tables of function pointers, so a caller can
// run an operation without naming its function. KovCS_RegisterOps is the wider entry: it first
// calls KovCS_RegisterSubsystems, then binds a handler to each slot it names in the call table its
// caller passes. KovCS_RegisterSubsystems needs no such table. It hands over the addresses of two
// constant tables, one with calls of the database, message and storage layers, the other with what
// the system log needs from the request layer. A repeated call passes the same two addresses
// again.
void KovCS_RegisterSubsystems() {
    // The message log: the system log's open and close.
    static const KovCSSubsystems table = {
        .db_startup = KovDB_Startup,
        .db_shutdown = KovDB_Shutdown,
        .db_init = KovDB_Init,
        .db_term = KovDB_Term,
        .db_cancel = KovDB_Cancel,
        .db_get_code_page = KovDB_GetCodePage,
        .db_get_dbms_version = KovDB_GetDBMSVersion,
        .msg_init = KovMsg_Init,
        .msg_term = [] { KovMsg_Term(); },
        .sm_startup = KovCSSM_Startup,
        .sm_shutdown = KovCSSM_Shutdown,
        .sm_version = KovCSSM_Version,
        .sm_file_get = KovCSSM_FileGet,
    };
    // The table is static because its address leaves this function: an automatic one would end
    // with the call, and a receiver that kept the pointer would read dead storage. C++ requires
    // designated initializers in the order the struct declares its members, so a new entry goes
    // where its member stands, and a pointer member left out is null unless the struct gives it a
    // default. The lambda for msg_term captures nothing, which lets it convert to a plain function
    // pointer; any value KovMsg_Term returns is dropped there and does not reach the caller of the
    // slot.
    KovCS_SetSubsystems(&table);

    // The system log's forward to the library server, its group reading and
    // its store through document add.
    static const KovMsgLogOps log_ops = {
        .forward = KovCS_SysLogAdd,
        .find_group = KovCS_MsgInit,
        .store_row = KovCS_SysLogStore,
    };
    // Control runs upward through this table: the message log reaches these three request-layer
    // functions by pointer instead of calling them by name. It must outlive this call for the same
    // reason as the subsystem table, hence static.
    KovMsg_SetLogOps(&log_ops);
}

// Fills the table the caller provides and returns nothing, so a caller has no result to check. In
// each entry the second argument is the slot and the third the function bound to it. That pairing
// decides which checks stand between a client and the work, so a function that leaves a check to
// its caller must not be bound directly; res_get and sm_unload go through server entries for this
// reason.
void KovCS_RegisterOps(KovXportOps* ops) {
    // The subsystem and log tables are installed without reference to `ops`, so they do not belong
    // to the one call table being filled; filling a second one installs the same pair again.
    // Without this call, a program that registers only through this function would have neither
    // installed.
    KovCS_RegisterSubsystems();

    // Connection, logon and server information. Cancel, version, string
    // length, file get, the logon family and the system-log message are
    // built.
    KOVCS_BUILT(ops, cancel, KovCS_Cancel);
    KOVCS_BUILT(ops, server_login, KovCSP_ServerLogin);
    KOVCS_BUILT(ops, server_logoff, KovCS_ServerLogoff);
    KOVCS_BUILT(ops, server_disconnect, KovCS_ServerDisconnect);
    KOVCS_BUILT(ops, server_unified_login, KovCSP_ServerUnifiedLogin);
    KOVCS_BUILT(ops, server_support, KovCS_ServerSupport);
    KOVCS_BUILT(ops, server_version, KovCS_ServerVersion);
    KOVCS_BUILT(ops, string_length, KovCS_StringLength);
    KOVCS_BUILT(ops, file_get, KovCS_FileGet);
    // The same function is the `forward` entry of the system log's table above, so a change to it
    // affects both a client's request and the log's own forwarding.
    KOVCS_BUILT(ops, syslog_add, KovCS_SysLogAdd);

    // Users.
    KOVCS_BUILT(ops, user_add, KovCS_UserAdd);
    KOVCS_BUILT(ops, user_delete, KovCS_UserDelete);
    KOVCS_BUILT(ops, user_update, KovCS_UserUpdate);
    KOVCS_BUILT(ops, user_query, KovCS_UserQuery);
    KOVCS_BUILT(ops, user_group_get_id, KovCSP_UserGroupGetId);

    // Groups and memberships.
    KOVCS_BUILT(ops, group_add, KovCS_GroupAdd);
    KOVCS_BUILT(ops, group_delete, KovCS_GroupDelete);
    KOVCS_BUILT(ops, group_update, KovCS_GroupUpdate);
    KOVCS_BUILT(ops, group_query, KovCS_GroupQuery);
    KOVCS_BUILT(ops, group_add_user, KovCS_GroupAddUser);
    KOVCS_BUILT(ops, group_delete_user, KovCS_GroupDeleteUser);

    // Administration rights.
    KOVCS_BUILT(ops, user_group_id_add, KovCS_UserGroupIdAdd);
    KOVCS_BUILT(ops, user_group_id_delete, KovCS_UserGroupIdDelete);
    KOVCS_BUILT(ops, user_group_id_update, KovCS_UserGroupIdUpdate);
    KOVCS_BUILT(ops, user_group_id_query, KovCS_UserGroupIdQuery);

    // Cabinets.
    KOVCS_BUILT(ops, cabinet_add, KovCS_CabinetAdd);
    KOVCS_BUILT(ops, cabinet_delete, KovCS_CabinetDelete);
    KOVCS_BUILT(ops, cabinet_update, KovCS_CabinetUpdate);
    KOVCS_BUILT(ops, cabinet_query, KovCS_CabinetQuery);
    KOVCS_BUILT(ops, cabinet_folder_add, KovCS_CabinetFolderAdd);
    KOVCS_BUILT(ops, cabinet_folder_delete, KovCS_CabinetFolderDelete);
    KOVCS_BUILT(ops, cabinet_id_add, KovCS_CabinetIdAdd);
    KOVCS_BUILT(ops, cabinet_id_delete, KovCS_CabinetIdDelete);
    KOVCS_BUILT(ops, cabinet_id_update, KovCS_CabinetIdUpdate);
    KOVCS_BUILT(ops, cabinet_id_query, KovCS_CabinetIdQuery);

    // Folders.
    KOVCS_BUILT(ops, folder_add, KovCS_FolderAdd);
    KOVCS_BUILT(ops, folder_delete, KovCS_FolderDelete);
    KOVCS_BUILT(ops, folder_update, KovCS_FolderUpdate);
    KOVCS_BUILT(ops, folder_query, KovCS_FolderQuery);
    KOVCS_BUILT(ops, folder_get_info, KovCS_FolderGetInfo);
    KOVCS_BUILT(ops, folder_id_add, KovCS_FolderIdAdd);
    KOVCS_BUILT(ops, folder_id_delete, KovCS_FolderIdDelete);
    KOVCS_BUILT(ops, folder_id_update, KovCS_FolderIdUpdate);
    KOVCS_BUILT(ops, folder_id_query, KovCS_FolderIdQuery);
    KOVCS_BUILT(ops, folder_applgroup_add, KovCS_FolderApplGroupAdd);
    KOVCS_BUILT(ops, folder_applgroup_delete, KovCS_FolderApplGroupDelete);
    KOVCS_BUILT(ops, folder_applgroup_update, KovCS_FolderApplGroupUpdate);

    // Application groups.
    KOVCS_BUILT(ops, applgroup_add, KovCS_ApplGroupAdd);
    KOVCS_BUILT(ops, applgroup_delete, KovCS_ApplGroupDelete);
    KOVCS_BUILT(ops, applgroup_update, KovCS_ApplGroupUpdate);
    KOVCS_BUILT(ops, applgroup_query, KovCS_ApplGroupQuery);
    KOVCS_BUILT(ops, applgroup_get_info, KovCS_ApplGroupGetInfo);
    KOVCS_BUILT(ops, applgroup_index_get_info, KovCS_ApplGroupIndexGetInfo);
    KOVCS_BUILT(ops, applgroup_id_add, KovCS_ApplGroupIdAdd);
    KOVCS_BUILT(ops, applgroup_id_delete, KovCS_ApplGroupIdDelete);
    KOVCS_BUILT(ops, applgroup_id_update, KovCS_ApplGroupIdUpdate);
    KOVCS_BUILT(ops, applgroup_id_query, KovCS_ApplGroupIdQuery);
    KOVCS_BUILT(ops, applgroup_id_get_info, KovCS_ApplGroupIdGetInfo);
    KOVCS_BUILT(ops, applgroup_maint, KovCS_ApplGroupMaint);

    // Applications.
    KOVCS_BUILT(ops, appl_add, KovCS_ApplAdd);
    KOVCS_BUILT(ops, appl_delete, KovCS_ApplDelete);
    KOVCS_BUILT(ops, appl_update, KovCS_ApplUpdate);
    KOVCS_BUILT(ops, appl_id_add, KovCS_ApplIdAdd);
    KOVCS_BUILT(ops, appl_id_delete, KovCS_ApplIdDelete);
    KOVCS_BUILT(ops, appl_id_update, KovCS_ApplIdUpdate);
    KOVCS_BUILT(ops, appl_id_query, KovCS_ApplIdQuery);
    KOVCS_BUILT(ops, appl_id_get_info, KovCS_ApplIdGetInfo);

    // Storage sets and storage nodes.
    KOVCS_BUILT(ops, storage_node_add, KovCS_StorageNodeAdd);
    KOVCS_BUILT(ops, storage_node_delete, KovCS_StorageNodeDelete);
    KOVCS_BUILT(ops, storage_node_update, KovCS_StorageNodeUpdate);
    KOVCS_BUILT(ops, storage_set_add, KovCS_StorageSetAdd);
    KOVCS_BUILT(ops, storage_set_delete, KovCS_StorageSetDelete);
    KOVCS_BUILT(ops, storage_set_update, KovCS_StorageSetUpdate);
    KOVCS_BUILT(ops, storage_set_query, KovCS_StorageSetQuery);
    KOVCS_BUILT(ops, storage_set_get_info, KovCS_StorageSetGetInfo);

    // Documents: every operation of the family is built.
    KOVCS_BUILT(ops, doc_add, KovCSP_DocAdd);
    KOVCS_BUILT(ops, doc_delete, KovCS_DocDelete);
    KOVCS_BUILT(ops, doc_update, KovCS_DocUpdate);
    KOVCS_BUILT(ops, doc_load, KovCS_DocLoad);
    KOVCS_BUILT(ops, doc_unload, KovCS_DocUnLoad);
    KOVCS_BUILT(ops, doc_query, KovCS_DocQuery);
    KOVCS_BUILT(ops, doc_get, KovCSP_DocGet);
    KOVCS_BUILT(ops, doc_printer_options, KovCS_DocPrinterOptions);

    // Resources. A client's retrieval goes through its server entry, which
    // takes the stored handle of the bound group.
    KOVCS_BUILT(ops, res_get, KovCSP_ResGetRequest);
    KOVCS_BUILT(ops, res_handle_add, KovCS_ResHandleAdd);
    KOVCS_BUILT(ops, res_handle_get_info, KovCS_ResHandleGetInfo);
    KOVCS_BUILT(ops, res_handle_query, KovCS_ResHandleQuery);
    KOVCS_BUILT(ops, res_get_id, KovCS_ResGetId);
    KOVCS_BUILT(ops, res_handle_delete, KovCSP_ResHandleDelete);

    // Annotations.
    KOVCS_BUILT(ops, ann_add, KovCS_AnnAdd);
    KOVCS_BUILT(ops, ann_delete, KovCS_AnnDelete);
    KOVCS_BUILT(ops, ann_update, KovCS_AnnUpdate);
    KOVCS_BUILT(ops, ann_query, KovCS_AnnQuery);

    // Named queries and segment queries.
    KOVCS_BUILT(ops, named_query_add, KovCS_NamedQueryAdd);
    KOVCS_BUILT(ops, named_query_update, KovCS_NamedQueryUpdate);
    KOVCS_BUILT(ops, named_query_delete, KovCS_NamedQueryDelete);
    KOVCS_BUILT(ops, named_query_query, KovCS_NamedQueryQuery);
    KOVCS_BUILT(ops, segment_query, KovCS_SegmentQuery);

    // Printers and printer options.
    KOVCS_BUILT(ops, printer_add, KovCS_PrinterAdd);
    KOVCS_BUILT(ops, printer_delete, KovCS_PrinterDelete);
    KOVCS_BUILT(ops, printer_update, KovCS_PrinterUpdate);
    KOVCS_BUILT(ops, printer_query, KovCS_PrinterQuery);
    KOVCS_BUILT(ops, printer_id_add, KovCS_PrinterIdAdd);
    KOVCS_BUILT(ops, printer_id_delete, KovCS_PrinterIdDelete);
    KOVCS_BUILT(ops, printer_id_query, KovCS_PrinterIdQuery);
    KOVCS_BUILT(ops, printer_options_add, KovCS_PrinterOptionsAdd);
    KOVCS_BUILT(ops, printer_options_delete, KovCS_PrinterOptionsDelete);
    KOVCS_BUILT(ops, printer_options_update, KovCS_PrinterOptionsUpdate);
    KOVCS_BUILT(ops, printer_options_query, KovCS_PrinterOptionsQuery);

    // System parameters and ids.
    KOVCS_BUILT(ops, system_update, KovCS_SystemUpdate);
    KOVCS_BUILT(ops, system_get_info, KovCS_SystemGetInfo);
    KOVCS_BUILT(ops, get_cdid, KovCS_GetCDid);
    KOVCS_BUILT(ops, get_load_id, KovCS_GetLoadId);

    // Stored objects, loads and the cache maintenance. A client's unload
    // goes through its server entry, which refuses an empty load name.
    KOVCS_BUILT(ops, sm_store, KovCSP_SMStore);
    // Binds the request operation, not the routing function KovCS_SMRetrieve. Routing turns a
    // storage set and node ids into nodes and picks the connection before the request is made, so
    // this side receives the nodes already chosen.
    KOVCS_BUILT(ops, sm_retrieve, KovCSP_SMRetrieve);
    // KovCSP_SMUnLoad takes an empty load name as every object of the group, so binding it here
    // would let one client request empty a whole group. Both functions have the same parameters,
    // so their signatures would not reveal a swap.
    KOVCS_BUILT(ops, sm_unload, KovCSP_SMUnLoadRequest);
    // The answer depends on the peer's protocol level: location byte 18 reaches a peer at level
    // 7125 as 18, but one at 7124 as 2. An older client therefore cannot conclude from 2 that
    // archive storage is the only place.
    KOVCS_BUILT(ops, sm_query, KovCSP_SMQuery);
    // KovCS_SMMaint takes a further connection to run the pass on, a choice made on the calling
    // side; the bound form works on the connection the request came in on. Limits of low 80 and
    // high 70 give 6, because low may not exceed high.
    KOVCS_BUILT(ops, sm_maint, KovCSP_SMMaint);
    // This one has no separate routing layer, so the name and permission checks are its own. A
    // load named A1 passes the name check, while a1 or a name of 12 characters gives 6. The row is
    // inserted in its own unit of work, so it cannot be grouped with other changes.
    KOVCS_BUILT(ops, load_add, KovCS_LoadAdd);

    // Bulk requests and segment import.
    KOVCS_BUILT(ops, doc_bulk_process, KovCSP_DocBulkProcess);
    KOVCS_BUILT(ops, doc_bulk_print, KovCS_DocBulkPrint);
    KOVCS_BUILT(ops, doc_bulk_search, KovCS_DocBulkSearch);
    KOVCS_BUILT(ops, segment_import, KovCS_SegmentImport);

    // Large objects.
    KOVCS_BUILT(ops, large_object_search, KovCS_LargeObjectSearch);
}
