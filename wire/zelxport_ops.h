// The request operations as the server dispatcher reaches them.
//
// The dispatcher lives in the wire layer and may not include the request
// layer's headers, which sit above it. It calls every request operation
// through this table of function pointers instead, one slot per operation,
// each slot with the operation's exact type. The layers above fill the
// table (KovCS_RegisterOps in request/zelcs.h, KovCS_RDRegisterOps in
// distribution/zelrdcs.h; KovCS_ServerOps there hands out the server's
// complete table, made once), each slot with its operation. The request
// layer checks at compile time that every declared operation has exactly
// its slot's type, so the two cannot drift.
//
// The callback types the operations take are zelxport_cbtypes.h's, shared
// with the transport's streaming callbacks (zelxport_cb.h), which the
// dispatcher passes for them as they are.
//
// What the slots mean, argument by argument, is documented with each
// operation's declaration in the request layer; slots are grouped by family
// in the same order as the request layer's family headers.

#ifndef WIRE_ZELXPORT_OPS_H_
#define WIRE_ZELXPORT_OPS_H_

#include <cstdint>

#include "wire/zelserver.h"
#include "wire/zelxdrcs.h"
#include "wire/zelxport_cbtypes.h"

// One byte of storage places (disk cache 0x01, primary node 0x02,
// secondary node 0x04, append 0x08, storage exit 0x10, query: not found
// fails 0x20) that the stored-object operations take in and give back.
typedef char KovSMLocationFlags;

// --- The table --------------------------------------------------------------

// One slot per request operation that the dispatcher calls. Every slot of
// a table handed out by KovCS_RegisterOps is set.
struct KovXportOps {
    // Connection, logon and server information (codes 2 to 5, 91, 108 to 111,
    // 150).
    KovServer* (*cancel)(KovServer* server);
    // This slot and those after it return KovCS, the type of the response record's rc, so a result
    // can go into a response as it is; cancel above returns a connection record instead. userid
    // and password share one type and sit side by side, so the compiler accepts them exchanged.
    // migration_text is a pointer to a pointer: the operation can hand back the address of a text,
    // not just fill a buffer.
    KovCS (*server_login)(KovServer* server, const char* userid, const char* password,
                          KovUser* user_row, char** migration_text);
    // server_logoff, server_disconnect and server_support have one and the same type. The
    // compile-time type check cannot tell them apart, so filling the right one rests on the slot's
    // name alone.
    KovCS (*server_logoff)(KovServer* server);
    KovCS (*server_disconnect)(KovServer* server);
    // user_name is read only, while user_name_out is writable and has no size beside it, so caller
    // and operation must agree on its room outside this type. The receive callback comes before
    // the send callback.
    KovCS (*server_unified_login)(KovServer* server, const char* user_name, char* user_name_out,
                                  KovCSTokenRecvFunc recv, KovCSTokenSendFunc send);
    KovCS (*server_support)(KovServer* server);
    KovCS (*server_version)(KovServer* server, KovServerVersion** version);
    KovCS (*string_length)(KovServer* server, const char* text, std::uint32_t* length);
    // The fetching slots (this one, doc_get, res_get, sm_retrieve) take a KovCSDataCallback. The
    // storing ones (syslog_add, doc_add, sm_store) take a KovCSGetDataFunc in the same last place.
    KovCS (*file_get)(KovServer* server, const char* file_name, KovCSDataCallback data);
    // index and count are both plain int and adjacent, so exchanging them compiles. count stands
    // directly before the fields array and has to match it, since the array carries no length of
    // its own.
    KovCS (*syslog_add)(KovServer* server, int index, int count, const KovMsgField* fields,
                        KovDocHandle* handle, char doc_kind, KovCSGetDataFunc data);

    // Users (codes 6 to 9, 116, 169, 171).
    KovCS (*user_add)(KovServer* server, KovUser* user, KovPasswdRC* status);
    // Codes and slots do not pair off one to one: this family names seven codes but has five
    // slots. A new code therefore does not always mean a new slot, and a slot's position says
    // nothing about its code.
    KovCS (*user_delete)(KovServer* server, KovUser* user);
    // The new password is an argument of its own beside the user record, which user_add does not
    // have. Like user_add, this slot has a second result: the KovPasswdRC is separate from the
    // returned KovCS, and neither can stand in for the other.
    KovCS (*user_update)(KovServer* server, KovUser* user, const char* new_password,
                         KovPasswdRC* status);
    // Queries take a row callback instead of returning a list. The same KovCSRowCallback type
    // serves users, groups, folders and the rest, so the slot's type does not show which record a
    // callback will be given; caller and operation have to agree on that.
    KovCS (*user_query)(KovServer* server, const char* user_cond, const char* group_cond,
                        KovAgid agid, KovFid fid, KovCid cid, KovCSRowCallback row);
    KovCS (*user_group_get_id)(KovServer* server, std::int32_t is_user, std::int32_t mode,
                               KovId* number);

    // Groups and memberships (codes 10 to 15, 172).
    KovCS (*group_add)(KovServer* server, KovGroup* group);
    KovCS (*group_delete)(KovServer* server, KovGroup* group);
    // The owner's id is passed beside the group record, so changing an owner involves this
    // argument and not just the record. group_add has no such argument.
    KovCS (*group_update)(KovServer* server, KovGroup* group, KovId owner);
    // This has exactly user_query's argument list, down to the order of the two conditions.
    // Exchanging the two operations in a table would pass the type check.
    KovCS (*group_query)(KovServer* server, const char* user_cond, const char* group_cond,
                         KovAgid agid, KovFid fid, KovCid cid, KovCSRowCallback row);
    KovCS (*group_add_user)(KovServer* server, KovGroup* group, KovUser* user);
    KovCS (*group_delete_user)(KovServer* server, KovGroup* group, KovUser* user);

    // Administration rights (codes 117 to 120).
    KovCS (*user_group_id_add)(KovServer* server, KovUser* user, KovUser* holder_user,
                               KovGroup* holder_group, KovUsrGrpIdPerms perms);
    // The first KovUser is the one the right concerns, and the second, with the group after it,
    // describes the holder. Both users have the same type, so their order must be kept by hand.
    // The permissions argument of the add and update slots is absent here.
    KovCS (*user_group_id_delete)(KovServer* server, KovUser* user, KovUser* holder_user,
                                  KovGroup* holder_group);
    KovCS (*user_group_id_update)(KovServer* server, KovUser* user, KovUser* holder_user,
                                  KovGroup* holder_group, KovUsrGrpIdPerms perms);
    // Add, update and delete take whole records, but the query takes a single plain id.
    KovCS (*user_group_id_query)(KovServer* server, KovId id, KovCSRowCallback row);

    // Cabinets (codes 173 to 182).
    KovCS (*cabinet_add)(KovServer* server, KovCabinet* cabinet);
    KovCS (*cabinet_delete)(KovServer* server, KovCabinet* cabinet);
    KovCS (*cabinet_update)(KovServer* server, KovCabinet* cabinet);
    // The name condition comes before the security ids here, whereas folder_query and
    // applgroup_query put the security ids first. All of them are const char*, so copying a call
    // from one family to another compiles with the two texts exchanged.
    KovCS (*cabinet_query)(KovServer* server, KovCid cid, const char* name_cond,
                           const char* sec_ids, KovCSRowCallback row);
    // The folder is given by its id while the cabinet is given as a record. The add and delete
    // slots have the same type, as do the three cabinet_id slots that change a row.
    KovCS (*cabinet_folder_add)(KovServer* server, KovCabinet* cabinet, KovFid fid);
    KovCS (*cabinet_folder_delete)(KovServer* server, KovCabinet* cabinet, KovFid fid);
    KovCS (*cabinet_id_add)(KovServer* server, KovCabinet* cabinet, KovId id);
    KovCS (*cabinet_id_delete)(KovServer* server, KovCabinet* cabinet, KovId id);
    KovCS (*cabinet_id_update)(KovServer* server, KovCabinet* cabinet, KovId id);
    KovCS (*cabinet_id_query)(KovServer* server, KovCid cid, KovCSRowCallback row);

    // Folders (codes 16 to 27, 121).
    KovCS (*folder_add)(KovServer* server, KovFolder* folder);
    // A folder is deleted by its id alone, unlike users, groups and cabinets, whose delete slots
    // take the record.
    KovCS (*folder_delete)(KovServer* server, KovFid fid);
    KovCS (*folder_update)(KovServer* server, KovFolder* folder);
    // This query has two ways to answer: a 32-bit count through a pointer and rows through the
    // callback. The three texts share one type, in the order security ids, application group
    // condition, folder condition.
    KovCS (*folder_query)(KovServer* server, const char* sec_ids, const char* applgroup_cond,
                          const char* folder_cond, KovFolderQueryType kind, std::uint32_t* count,
                          KovCSRowCallback row);
    // link is a second connection record, next to the one the operation runs on. The folder comes
    // back through a pointer to a pointer, so the caller passes the address of its own pointer and
    // not a record to fill.
    KovCS (*folder_get_info)(KovServer* server, KovFid fid, KovServer* link, const char* sec_ids,
                             KovFolder** folder);
    KovCS (*folder_id_add)(KovServer* server, KovFolder* folder, KovId id);
    // Only the folder's id is needed to remove a permission row, while the add and update slots
    // beside it take the folder record.
    KovCS (*folder_id_delete)(KovServer* server, KovFid fid, KovId id);
    KovCS (*folder_id_update)(KovServer* server, KovFolder* folder, KovId id);
    KovCS (*folder_id_query)(KovServer* server, KovFid fid, KovCSRowCallback row);
    // count must equal the number of elements at fields, as nothing else carries the array's
    // length. The add and delete slots also name an application (aid); the update slot has none
    // and covers its fields by folder and application group.
    KovCS (*folder_applgroup_add)(KovServer* server, KovFid fid, KovAgid agid, KovAid aid,
                                  std::uint16_t count, KovFolAgFld* fields);
    KovCS (*folder_applgroup_delete)(KovServer* server, KovFid fid, KovAgid agid, KovAid aid);
    KovCS (*folder_applgroup_update)(KovServer* server, KovFid fid, KovAgid agid,
                                     std::uint16_t count, KovFolAgFld* fields);

    // Application groups (codes 28 to 37, 105, 152, 163, 167, 168, 170).
    KovCS (*applgroup_add)(KovServer* server, KovApplGroup* group, KovSid sid,
                           std::uint16_t index_count, KovApplGroupIndex* indexes);
    KovCS (*applgroup_delete)(KovServer* server, KovApplGroup* group);
    // Same arguments as applgroup_add with force appended. index_count and indexes go together, as
    // in the add slot.
    KovCS (*applgroup_update)(KovServer* server, KovApplGroup* group, KovSid sid,
                              std::uint16_t index_count, KovApplGroupIndex* indexes,
                              std::int32_t force);
    // The three leading switches are all 32-bit integers, so the compiler does not notice a wrong
    // order: full, with_appls, with_fields.
    KovCS (*applgroup_query)(KovServer* server, std::int32_t full, std::int32_t with_appls,
                             std::int32_t with_fields, const char* sec_ids, const char* name_cond,
                             const char* appl_cond, KovFid fid, KovCSRowCallback row);
    KovCS (*applgroup_get_info)(KovServer* server, KovAgid agid, const char* sec_ids,
                                KovApplGroup** group);
    // The counterpart of the index arguments of applgroup_add: here both count and array are
    // passed by address so that they can be given back. The count keeps the same 16-bit width, so
    // it can be passed on to applgroup_update unchanged.
    KovCS (*applgroup_index_get_info)(KovServer* server, KovApplGroup* group, std::uint16_t* count,
                                      KovApplGroupIndex** indexes);
    // The id comes before the row here, but after it in appl_id_add and appl_id_update.
    KovCS (*applgroup_id_add)(KovServer* server, KovAgid agid, KovId id, KovIdApplGroup* row);
    KovCS (*applgroup_id_delete)(KovServer* server, KovAgid agid, KovId id);
    KovCS (*applgroup_id_update)(KovServer* server, KovAgid agid, KovId id, KovIdApplGroup* row);
    KovCS (*applgroup_id_query)(KovServer* server, KovAgid agid, KovCSRowCallback row);
    KovCS (*applgroup_id_get_info)(KovServer* server, KovAgid agid, KovId id, KovIdApplGroup** row);
    KovCS (*applgroup_maint)(KovServer* server, KovApplGroup* group, KovApplGroupMaintMask mask,
                             KovDateType date);

    // Applications (codes 38, 40 to 45, 160).
    KovCS (*appl_add)(KovServer* server, KovAgid agid, KovAppl* appl);
    // Deleting takes the application group as a record, while adding and updating take only its
    // id. The application itself is named by id here and by record there.
    KovCS (*appl_delete)(KovServer* server, KovApplGroup* group, KovAid aid);
    KovCS (*appl_update)(KovServer* server, KovAgid agid, KovAppl* appl);
    // The three slots that change an application's permission rows take a second connection
    // record, owner, after the group id; appl_id_query and appl_id_get_info do without it.
    KovCS (*appl_id_add)(KovServer* server, KovAgid agid, KovServer* owner, KovAid aid,
                         KovIdAppl* row, KovId id);
    KovCS (*appl_id_delete)(KovServer* server, KovAgid agid, KovServer* owner, KovAid aid,
                            KovId id);
    KovCS (*appl_id_update)(KovServer* server, KovAgid agid, KovServer* owner, KovAid aid,
                            KovIdAppl* row, KovId id);
    KovCS (*appl_id_query)(KovServer* server, KovAgid agid, KovAid aid, KovCSRowCallback row);
    KovCS (*appl_id_get_info)(KovServer* server, KovAgid agid, KovAid aid, KovId id,
                              KovIdAppl** row);

    // Storage sets and storage nodes (codes 46 to 53).
    KovCS (*storage_node_add)(KovServer* server, KovStorageNode* node, KovSid sid);
    KovCS (*storage_node_delete)(KovServer* server, KovStorageNode* node, KovSid sid);
    KovCS (*storage_node_update)(KovServer* server, KovStorageNode* node, KovSid sid);
    KovCS (*storage_set_add)(KovServer* server, KovStorageSet* set);
    KovCS (*storage_set_delete)(KovServer* server, KovStorageSet* set);
    KovCS (*storage_set_update)(KovServer* server, KovStorageSet* set);
    KovCS (*storage_set_query)(KovServer* server, KovCSRowCallback row);
    // Besides the owner's connection record, this takes a callback of type KovCSNodeServerFunc,
    // which no other slot in the table uses.
    KovCS (*storage_set_get_info)(KovServer* server, KovSid sid, KovServer* owner,
                                  KovCSNodeServerFunc node_server, KovStorageSet** set);

    // Documents (codes 54 to 61, 95, 96, 100, 101, 103, 112, 151, 157 to 159,
    // 162, 165).
    KovCS (*doc_add)(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                     KovStorageNode* secondary, KovField* values, KovDocHandle* handle,
                     KovDateType date, char in_comp_type, char store_comp_type,
                     KovCSGetDataFunc data);
    // count is 16 bits wide, so one call covers at most 65,535 documents. A larger number would be
    // reduced silently on conversion, 70,000 becoming 4,464, so a bigger batch has to be split
    // before the call.
    KovCS (*doc_delete)(KovServer* server, KovApplGroup* group, std::uint16_t count, KovDoc* docs);
    // One count serves both arrays, so old_docs and new_docs must have the same number of
    // elements. They have the same type, and only their order tells the old rows from the new.
    KovCS (*doc_update)(KovServer* server, KovApplGroup* group, std::uint16_t count,
                        KovDoc* old_docs, KovDoc* new_docs);
    KovCS (*doc_load)(KovServer* server, KovApplGroup* group, KovDocList* list, KovDocArray* array,
                      KovSegment* segment, KovLoad* load, std::uint32_t* rows);
    // The ann_only switch comes before the group, unlike in the neighbouring slots where the group
    // follows the server directly.
    KovCS (*doc_unload)(KovServer* server, std::int32_t ann_only, KovApplGroup* group,
                        std::uint16_t count, KovLoad* loads, std::uint32_t* rows);
    // A response's applgroup member has this group's type, and KovXPORTP_XDRResponse hands it to
    // the body routine. KovXPORTP_InitResponse clears that member, so it must be set after the
    // initialiser and before rows are coded. options is one byte, so a bit from 0x100 up would be
    // lost in it; extra has 32 bits.
    KovCS (*doc_query)(KovServer* server, KovApplGroup* group, const char* where, KovDBSeg* segment,
                       KovTextSearch* text_search, KovAnnSearch* ann_search, std::uint8_t options,
                       char ann_wanted, const char* order_by, std::int32_t max_hits,
                       std::int32_t* count, std::uint32_t extra, KovCSRowCallback row);
    // Three char codes in a row, then a signed preview and three unsigned 32-bit numbers: integer
    // conversions let these be misplaced without an error. The order to keep is data type,
    // compression type, annotations wanted, preview, offset, length, option.
    KovCS (*doc_get)(KovServer* server, KovApplGroup* group, KovAppl* appl, KovStorageNode* node,
                     KovDoc* doc, KovResHandle* res_handle, char data_type, char comp_type,
                     char ann_wanted, std::int32_t preview, std::uint32_t offset,
                     std::uint32_t length, std::uint32_t option, KovCSDataCallback data);
    KovCS (*doc_printer_options)(KovServer* server, KovApplGroup* group, KovDoc* doc,
                                 char** options);

    // Resources (codes 62 to 66, 154, 161, 166).
    KovCS (*res_get)(KovServer* server, KovApplGroup* group, KovStorageNode* node, char comp_type,
                     KovResHandle* handle, std::uint32_t options, KovCSDataCallback data);
    KovCS (*res_handle_add)(KovServer* server, KovResHandle* handle);
    KovCS (*res_handle_get_info)(KovServer* server, KovAgid agid, KovServer* owner, KovRid rid,
                                 KovResHandle** handle);
    KovCS (*res_handle_query)(KovServer* server, KovAgid agid, std::int32_t count,
                              KovCSRowCallback row);
    KovCS (*res_get_id)(KovServer* server, KovAgid agid, KovRid* rid);
    // The count is 16 bits here but a signed 32-bit number in res_handle_query, so a value taken
    // from there needs a range check before it is used here.
    KovCS (*res_handle_delete)(KovServer* server, KovAgid agid, std::uint16_t count, KovRid* rids);

    // Annotations (codes 67 to 69, 99).
    KovCS (*ann_add)(KovServer* server, KovApplGroup* group, KovDoc* doc, KovAnn* ann);
    KovCS (*ann_delete)(KovServer* server, KovApplGroup* group, KovDoc* doc, KovAnn* ann);
    KovCS (*ann_update)(KovServer* server, KovApplGroup* group, KovDoc* doc, KovAnn* ann);
    // Annotations are queried by group id, owner and document handle, whereas the three changing
    // slots take the group and document records.
    KovCS (*ann_query)(KovServer* server, KovAgid agid, KovServer* owner, KovDocHandle* handle,
                       KovCSRowCallback row);

    // Named queries and segment queries (codes 70 to 74).
    KovCS (*named_query_add)(KovServer* server, KovNamedQuery* query);
    KovCS (*named_query_update)(KovServer* server, KovNamedQuery* query);
    // Deletion has no query record to draw on: id, folder, owner and name are passed one by one.
    KovCS (*named_query_delete)(KovServer* server, KovId id, KovFid fid, KovServer* owner,
                                const char* name);
    KovCS (*named_query_query)(KovServer* server, KovFid fid, KovServer* owner,
                               KovCSRowCallback row);
    // server and owner are adjacent and of one type, so the compiler cannot catch them exchanged.
    KovCS (*segment_query)(KovServer* server, KovServer* owner, const char* condition,
                           KovCSRowCallback row);

    // Printers and printer options (codes 75 to 82, 113 to 115).
    KovCS (*printer_add)(KovServer* server, KovPrinter* printer);
    KovCS (*printer_delete)(KovServer* server, KovPrinter* printer);
    KovCS (*printer_update)(KovServer* server, KovPrinter* printer);
    KovCS (*printer_query)(KovServer* server, KovCSRowCallback row);
    KovCS (*printer_id_add)(KovServer* server, KovPrinter* printer, KovUser* user, KovGroup* group);
    KovCS (*printer_id_delete)(KovServer* server, KovPrinter* printer, KovUser* user,
                               KovGroup* group);
    // This is the one query in the table that reports through a KovCSIdCallback instead of the row
    // callback.
    KovCS (*printer_id_query)(KovServer* server, KovPrinter* printer, KovCSIdCallback id);
    KovCS (*printer_options_add)(KovServer* server, KovPrinterOptions* options);
    KovCS (*printer_options_delete)(KovServer* server, KovPrinterOptions* options);
    KovCS (*printer_options_update)(KovServer* server, KovPrinterOptions* options);
    KovCS (*printer_options_query)(KovServer* server, KovCSRowCallback row);

    // System parameters and ids (codes 83 to 86, 183).
    KovCS (*system_update)(KovServer* server, KovSystem* system);
    KovCS (*system_get_info)(KovServer* server, KovSystem** system);
    KovCS (*get_cdid)(KovServer* server, KovCDid* cdid);
    // load_id is a writable text without a size, so its room must be settled between caller and
    // operation.
    KovCS (*get_load_id)(KovServer* server, KovApplGroup* group, char* load_id);

    // Stored objects and loads (codes 87 to 90, 102, 107, 164).
    KovCS (*sm_store)(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                      KovStorageNode* secondary, KovSMLocationFlags tiers, const char* object_name,
                      char in_comp_type, char store_comp_type, KovDateType date,
                      std::uint32_t* stored_size, KovCSGetDataFunc data);
    // The place flags go in by address here, so the operation can change them; sm_store and
    // sm_query take them by value. The byte combines bits: disk cache and primary node give 0x01 +
    // 0x02 = 0x03. All six together give 0x3F, which stays positive even where char is signed.
    KovCS (*sm_retrieve)(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                         KovStorageNode* secondary, KovSMLocationFlags* tiers,
                         const char* object_name, std::uint32_t offset, std::uint32_t length,
                         std::uint32_t option, KovCSDataCallback data);
    KovCS (*sm_unload)(KovServer* server, KovApplGroup* group, KovStorageNode* node, KovLoad* load);
    KovCS (*sm_query)(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                      KovStorageNode* secondary, KovSMLocationFlags flags, KovDoc* doc,
                      const char* object_name, std::uint32_t offset, std::uint32_t length,
                      char* status, char** text);
    // The three percentages are all signed 32-bit integers in the order low, high, statistics, so
    // only their position keeps them apart.
    KovCS (*sm_maint)(KovServer* server, KovApplGroupList* groups, std::int32_t check_groups,
                      KovSMMaintMask mask, KovDateType date, std::int32_t low_percent,
                      std::int32_t high_percent, std::int32_t stats_percent);
    KovCS (*load_add)(KovServer* server, KovLoad* load);

    // Bulk requests and segment import (codes 92, 93, 97, 104, 106, 155, 156).
    KovCS (*doc_bulk_process)(KovServer* server, std::int32_t option1, std::int32_t option2,
                              char security, KovCSBulkDocFunc next_doc, KovCSBulkHandleFunc handle,
                              KovCSBulkCompFunc comp, KovCSDataCallback data);
    // The bulk slots carry no document count or array. Documents come through next_doc, whose type
    // differs between process, print and search, so the 16-bit limit of doc_delete does not apply
    // to them.
    KovCS (*doc_bulk_print)(KovServer* server, KovPrinter* printer, const char* options,
                            const char* notes, std::int32_t option, KovCSBulkPrintDocFunc next_doc);
    KovCS (*doc_bulk_search)(KovServer* server, KovTextSearch* text_search,
                             KovCSBulkSearchDocFunc next_doc, KovCSBulkFoundFunc found);
    KovCS (*segment_import)(KovServer* server, KovApplGroup* group, const char* table_name);

    // Large objects (code 153).
    KovCS (*large_object_search)(KovServer* server, KovApplGroup* group, KovAppl* appl,
                                 std::int32_t all_segments, std::uint32_t start_segment,
                                 KovStorageSet* set, KovDoc* doc, KovResHandle* res_handle,
                                 char data_type, char comp_type, KovTextSearch* text_search,
                                 std::int32_t exact_case, KovLargeObject* large_object,
                                 KovFoundLine** lines, std::uint32_t* size);

    // Report distribution (codes 122 to 149).
    KovCS (*banner_add)(KovServer* server, KovRDBanner* banner);
    KovCS (*banner_update)(KovServer* server, KovRDBanner* banner);
    KovCS (*banner_delete)(KovServer* server, KovBanId ban_id);
    // The query's first id is the family's own and the second belongs to another family: a bundle
    // for banners and reports, a distribution for schedules and bundles. distribution_query has
    // only its own.
    KovCS (*banner_query)(KovServer* server, KovBanId ban_id, KovBundId bun_id,
                          KovCSRowCallback row);
    KovCS (*report_add)(KovServer* server, KovRDReport* report);
    KovCS (*report_update)(KovServer* server, KovRDReport* report);
    KovCS (*report_delete)(KovServer* server, KovReptId rep_id);
    KovCS (*report_query)(KovServer* server, KovReptId rep_id, KovBundId bun_id,
                          KovCSRowCallback row);
    KovCS (*schedule_add)(KovServer* server, KovRDSchedule* schedule);
    KovCS (*schedule_update)(KovServer* server, KovRDSchedule* schedule);
    KovCS (*schedule_delete)(KovServer* server, KovSchedId sched_id);
    KovCS (*schedule_query)(KovServer* server, KovSchedId sched_id, KovDistId dis_id,
                            KovCSRowCallback row);
    KovCS (*rd_system_update)(KovServer* server, KovRDSystemOptions* options);
    KovCS (*rd_system_get_info)(KovServer* server, KovRDSystemOptions** options);
    // Same type as load_add in the stored-object family, so the type check does not separate the
    // two; the name is what tells them apart.
    KovCS (*rd_load_add)(KovServer* server, KovLoad* load);
    KovCS (*rd_load_delete)(KovServer* server, const char* load_id, KovDateType expiration);
    KovCS (*rd_load_query)(KovServer* server, KovAgid agid, KovDateType last_run,
                           KovCSRowCallback row);
    KovCS (*bundle_add)(KovServer* server, KovRDBundle* bundle);
    KovCS (*bundle_update)(KovServer* server, KovRDBundle* bundle);
    KovCS (*bundle_delete)(KovServer* server, KovBundId bun_id);
    KovCS (*bundle_query)(KovServer* server, KovBundId bun_id, KovDistId dis_id,
                          KovCSRowCallback row);
    KovCS (*distribution_add)(KovServer* server, KovRDDist* dist);
    // The run time is passed beside the record, which the add slot does not do.
    KovCS (*distribution_update)(KovServer* server, KovRDDist* dist, KovDateType run_time);
    KovCS (*distribution_delete)(KovServer* server, KovDistId dis_id);
    KovCS (*distribution_query)(KovServer* server, KovDistId dis_id, KovCSRowCallback row);
    KovCS (*get_next_rd_id)(KovServer* server, KovId* id);
    // The time is an argument, so the caller decides which moment the query is made for.
    KovCS (*rd_execute_tbl_query)(KovServer* server, KovDateType now, KovCSRowCallback row);
    // Same type as distribution_query: a distribution id and a row callback. A table with the two
    // exchanged would still compile.
    KovCS (*get_rt_recipient)(KovServer* server, KovDistId dis_id, KovCSRowCallback row);
};

#endif  // WIRE_ZELXPORT_OPS_H_
