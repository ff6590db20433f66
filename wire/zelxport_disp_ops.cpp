// The adapters of the request codes: for each code, which operation of the
// call table it reaches, which members of the request body become which
// arguments (with the defaults an older code lacks), which streaming
// callback is passed, and what goes into the response body afterwards.
// Every adapter is a few lines; codes of one operation share an adapter
// and tell their bodies apart by the code. The frame around them (set-up,
// compression, completion, version and logon) is zelxport_disp.cpp's.
//
// Records the operation fills in place and the response carries back are
// moved from the request body into the response body, so that releasing
// the request and the response never frees one record twice.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "platform/zelcomp.h"
#include "platform/zeldate.h"
#include "wire/zelxport_cb.h"
#include "wire/zelxport_disp.h"
#include "wire/zelxport_disp_int.h"

namespace zeldisp {

// Turns a request code into one call of an operation in the server's call table and shapes the
// response body from what comes back. The dispatcher takes the adapter from kAdapters; Lacks tells
// it beforehand whether the body holds the records that the code's row demands. An adapter reads
// the request body through the Call, goes through Op, and then fills the response body, while
// state the streaming callbacks need is put in the transport object before the operation starts.
// Adapters and needs come from one list of rows expanded at compile time, where a code listed
// twice reaches this function.
void CodeListedTwice();  // not constexpr: reaching it stops the build

namespace {

// Calls the operation in `Slot` with the connection first; 8 when the table
// has no such operation.
template <auto Slot, typename... A>
KovCS Op(Call& c, A&&... args) {
    // Slot is a pointer to member fixed at compile time, so one template serves operations with
    // quite different argument lists. When the entry is null the call is skipped, but the
    // adapter's own lines after Op still run: out arguments then hold whatever they held before,
    // and echoes come from the record as the client sent it.
    auto fn = c.ops->*Slot;
    return fn != nullptr ? fn(c.server, std::forward<A>(args)...) : kKovCSNotPossible;
}

// Hands a record over: the caller gets the pointer and the slot is left null, so one body alone
// still refers to it. A null slot gives null, which makes the absent record of a request an absent
// record in the response.
template <typename T>
T* Move(T*& slot) {
    T* record = slot;
    slot = nullptr;
    return record;
}

// The echo of an update: the acting user and the time.
template <typename R>
void Echo(KovXPortBody& out, const R* record) {
    // The client may have left the record out; the echo fields of the response then stay as they
    // were.
    if (record == nullptr) return;
    // The copy takes the full size of text1, not the length of a string, so a shorter upd_userid
    // would be read past its end. Equal sizes rule that out for each record type the template is
    // used with.
    static_assert(sizeof(out.text1) == sizeof(record->upd_userid));
    std::memcpy(out.text1, record->upd_userid, sizeof(out.text1));
    out.d1 = record->upd_date;
}

// The echo of a report-distribution add or update: creator and updater.
template <typename R>
void AuditEcho(KovXPortBody& out, const R* record) {
    // Same tolerance of an absent record as Echo. The copies below take the sizes of text1 and
    // text2, so created_by and updated_by have to be at least that long.
    if (record == nullptr) return;
    std::memcpy(out.text1, record->created_by, sizeof(out.text1));
    out.d1 = record->create_date;
    std::memcpy(out.text2, record->updated_by, sizeof(out.text2));
    out.d2 = record->update_date;
}

// Looks the sender up by the code being carried out, which lets codes and operations share an
// adapter without sharing a sender. A code missing from the sender table yields null, and the
// operation receives that null as its callback.
KovCSRowCallback Rows(const Call& c) {
    return RowSender(c.func);
}

// A null handle is not a large object. The search is bounded by the size of doc_name, so the name
// needs no terminator, and one '$' in the array is enough for a match. DocGet uses the answer to
// leave doc_len out of its choice of compression.
bool IsLargeObject(const KovDocHandle* handle) {
    return handle != nullptr && std::memchr(handle->doc_name, '$', sizeof(handle->doc_name));
}

// The type data chunks travel under: what the client asked for when it does
// not want documents recompressed, else what the compression front end
// chooses for the stored type (adjusting the requested one).
KovCompressType TransferType(const Call& c, KovCompressType stored, KovCompressType* requested,
                             std::uint32_t size) {
    if (c.server->conn.flags1 & kKovCF1NoRecompress) return *requested;
    // Starts as the requested type, which therefore stands if KovCOMP_CompType writes nothing. The
    // requested pointer refers to a member of the request body that the adapter passes to its
    // operation later, so this function has to run before that call if the operation is to see the
    // adjusted type.
    KovCompressType transfer = *requested;
    KovCOMP_CompType(stored, requested, &transfer, size);
    return transfer;
}

// The transport's per-request option (the built-in one sets TCP_NODELAY
// while hits or document data stream; it goes off after the final
// response).
void TransportOption(KovXportPri* pri, int flag) {
    // Adapters bracket a streaming operation with 1 before and 0 after. They have no return
    // between the two calls, so the option is switched back on failure as well; an early return
    // added there would leave it on.
    KovXPORTP_StreamOption(pri, flag);
}

using O = KovXportOps;

// ---------------------------------------------------------------------------
// Connection and server information.

KovCS Cancel(Call& c) {
    // Does not go through Op because the result is not wanted: the client is told the request was
    // cancelled whether the table has this entry or not.
    if (c.ops->cancel != nullptr) c.ops->cancel(c.server);
    return kKovCSCancelled;
}

KovCS Logoff(Call& c) {
    const KovCS rc = Op<&O::server_logoff>(c);
    // Cleared whatever the result was, so that later requests on this connection, the group
    // adapters with MoveSecIdList among them, see no logged-on user instead of following a pointer
    // to a released record.
    c.server->sec_id = nullptr;  // released by the logoff
    return rc;
}

KovCS Disconnect(Call& c) {
    return Op<&O::server_disconnect>(c);
}

// The data pointer must be the connection's KovXportPri, since the cast checks nothing.
// UnifiedLogon passes these two functions without such a pointer, so the operation has to supply
// it from the connection it was given. TokenSend depends on the same rule.
int TokenRecv(void* data, void** token, std::uint32_t* length) {
    return KovXPORTP_ServerUnifiedLoginRecv(static_cast<KovXportPri*>(data), token, length);
}
int TokenSend(void* data, void* token, std::uint32_t length) {
    return KovXPORTP_ServerUnifiedLoginSend(static_cast<KovXportPri*>(data), token, length);
}

KovCS UnifiedLogon(Call& c) {
    // The answer is the user-id form: the user the token exchange found.
    c.out.kind = 0;
    const KovCS rc = Op<&O::server_unified_login>(c, c.in.text1, c.out.text1, TokenRecv, TokenSend);
    // A failed exchange asks the connection loop to close after the final response. On success the
    // flag is left alone, so an earlier request to close is not withdrawn.
    if (rc != 0) *c.end_connection = 1;
    return rc;
}

KovCS ServerSupport(Call& c) {
    const KovCS rc = Op<&O::server_support>(c);
    // The value is read from the server record after the call, so it reflects what the operation
    // left there. It is filled in on failure too; the client has the result to tell the cases
    // apart.
    c.out.server_support = c.server->server_support;
    return rc;
}

KovCS ServerVersion(Call& c) {
    return Op<&O::server_version>(c, &c.out.server_version);
}
KovCS StringLength(Call& c) {
    return Op<&O::string_length>(c, c.in.s1, &c.out.u1);
}
KovCS FileGet(Call& c) {
    return Op<&O::file_get>(c, c.in.s1, KovXPORTP_FileGetFunc);
}

KovCS SysLogAdd(Call& c) {
    // The callback goes along only when the body announces data to follow. Otherwise it is null,
    // so the operation has no means of asking the client for a piece that will not come.
    return Op<&O::syslog_add>(c, c.in.i1, static_cast<int>(c.in.msg_field_count), c.in.msg_fields,
                              c.in.doc_handle, c.in.b1,
                              DataFollows(c.func, c.in) != 0 ? KovXPORTP_SysLogAddFunc : nullptr);
}

// Gives the older delete code an answer of its own. Without a row pointing here the code would be
// treated like an unknown one and answered with 8.
KovCS ApplDeleteRefused(Call&) {
    return kKovCSNotSupported;
}

// ---------------------------------------------------------------------------
// Users, groups, administration rights, cabinets.

KovCS UserAdd(Call& c) {
    const KovCS rc = Op<&O::user_add>(c, c.in.user, &c.out.i1);
    // The move comes after the call because the operation works on the record through the request
    // body; moving it first would pass null. It happens on failure too, so the client gets the
    // record back with either result. UserUpdate, GroupAdd and GroupUpdate keep the same order.
    c.out.user = Move(c.in.user);
    return rc;
}
KovCS UserDelete(Call& c) {
    return Op<&O::user_delete>(c, c.in.user);
}
KovCS UserUpdate(Call& c) {
    // i1 says whether text2 is meant as a password. With 0 the operation gets null, so the content
    // of text2 is not mistaken for one.
    const char* password = c.in.i1 != 0 ? c.in.text2 : nullptr;
    const KovCS rc = Op<&O::user_update>(c, c.in.user, password, &c.out.i1);
    c.out.user = Move(c.in.user);
    return rc;
}
KovCS UserQuery(Call& c) {
    // The older code has no such value in its body, so 0 is passed instead of reading i3.
    // GroupQuery follows the same rule.
    const KovCid cid = c.func == XPORT_USER_QUERY1 ? c.in.i3 : 0;
    return Op<&O::user_query>(c, c.in.s1, c.in.s2, c.in.i1, c.in.i2, cid, Rows(c));
}
KovCS UserGroupGetId(Call& c) {
    // The older code gets mode 0 and its i2 is ignored.
    const std::int32_t mode = c.func == XPORT_USER_GROUP_GET_ID1 ? c.in.i2 : 0;
    return Op<&O::user_group_get_id>(c, c.in.i1, mode, &c.out.i1);
}

KovCS GroupAdd(Call& c) {
    const KovCS rc = Op<&O::group_add>(c, c.in.group);
    c.out.group = Move(c.in.group);
    return rc;
}
KovCS GroupUpdate(Call& c) {
    const KovCS rc = Op<&O::group_update>(c, c.in.group, c.in.i1);
    c.out.group = Move(c.in.group);
    return rc;
}
KovCS GroupQuery(Call& c) {
    const KovCid cid = c.func == XPORT_GROUP_QUERY1 ? c.in.i3 : 0;
    return Op<&O::group_query>(c, c.in.s1, c.in.s2, c.in.i1, c.in.i2, cid, Rows(c));
}
// Membership changes answer with the caller's security-id list as it now
// stands; the text moves from the connection's logged-on user.
void MoveSecIdList(Call& c) {
    // The list is taken away from the logged-on user's record, which holds null afterwards, and
    // the response becomes its owner. Code that reads the list later on this connection has to
    // allow for that null. With nobody logged on, s1 is left as it was. The group adapters call
    // this after the operation, since a list taken earlier would not show the change.
    if (c.server->sec_id != nullptr) c.out.s1 = Move(c.server->sec_id->list);
}
KovCS GroupDelete(Call& c) {
    const KovCS rc = Op<&O::group_delete>(c, c.in.group);
    MoveSecIdList(c);
    return rc;
}
KovCS GroupAddUser(Call& c) {
    const KovCS rc = Op<&O::group_add_user>(c, c.in.group, c.in.user);
    MoveSecIdList(c);
    return rc;
}
KovCS GroupDeleteUser(Call& c) {
    const KovCS rc = Op<&O::group_delete_user>(c, c.in.group, c.in.user);
    MoveSecIdList(c);
    return rc;
}

KovCS UsrGrpIdAdd(Call& c) {
    return Op<&O::user_group_id_add>(c, c.in.user, c.in.user2, c.in.group, c.in.u1);
}
KovCS UsrGrpIdDelete(Call& c) {
    return Op<&O::user_group_id_delete>(c, c.in.user, c.in.user2, c.in.group);
}
KovCS UsrGrpIdUpdate(Call& c) {
    return Op<&O::user_group_id_update>(c, c.in.user, c.in.user2, c.in.group, c.in.u1);
}
KovCS UsrGrpIdQuery(Call& c) {
    return Op<&O::user_group_id_query>(c, c.in.i1, Rows(c));
}

KovCS CabinetAdd(Call& c) {
    const KovCS rc = Op<&O::cabinet_add>(c, c.in.cabinet);
    // Read after the call, because the id of a new record is known only once the operation has
    // stored it there. Just the id and the echo travel back, so the record itself stays in the
    // request body and is released with it. The folder, application and printer adds work the same
    // way.
    if (c.in.cabinet != nullptr) c.out.i1 = c.in.cabinet->cid;
    Echo(c.out, c.in.cabinet);
    return rc;
}
KovCS CabinetDelete(Call& c) {
    return Op<&O::cabinet_delete>(c, c.in.cabinet);
}
KovCS CabinetUpdate(Call& c) {
    const KovCS rc = Op<&O::cabinet_update>(c, c.in.cabinet);
    Echo(c.out, c.in.cabinet);
    return rc;
}
KovCS CabinetQuery(Call& c) {
    return Op<&O::cabinet_query>(c, c.in.i1, c.in.s1, c.in.s2, Rows(c));
}
KovCS CabinetFolderAdd(Call& c) {
    return Op<&O::cabinet_folder_add>(c, c.in.cabinet, c.in.i1);
}
KovCS CabinetFolderDelete(Call& c) {
    return Op<&O::cabinet_folder_delete>(c, c.in.cabinet, c.in.i1);
}
KovCS CabinetIdAdd(Call& c) {
    return Op<&O::cabinet_id_add>(c, c.in.cabinet, c.in.i1);
}
KovCS CabinetIdDelete(Call& c) {
    return Op<&O::cabinet_id_delete>(c, c.in.cabinet, c.in.i1);
}
KovCS CabinetIdUpdate(Call& c) {
    return Op<&O::cabinet_id_update>(c, c.in.cabinet, c.in.i1);
}
KovCS CabinetIdQuery(Call& c) {
    return Op<&O::cabinet_id_query>(c, c.in.i1, Rows(c));
}

// ---------------------------------------------------------------------------
// Folders.

KovCS FolderAdd(Call& c) {
    const KovCS rc = Op<&O::folder_add>(c, c.in.folder);
    if (c.in.folder != nullptr) c.out.i1 = c.in.folder->fid;
    Echo(c.out, c.in.folder);
    return rc;
}
KovCS FolderDelete(Call& c) {
    return Op<&O::folder_delete>(c, c.in.i1);
}
KovCS FolderUpdate(Call& c) {
    const KovCS rc = Op<&O::folder_update>(c, c.in.folder);
    Echo(c.out, c.in.folder);
    return rc;
}
KovCS FolderQuery(Call& c) {
    // XPORT_FOLDER_QUERY asks for folders of every kind and has no count.
    const KovFolderQueryType kind = c.func == XPORT_FOLDER_QUERY1 ? c.in.b1 : 3;
    std::uint32_t* count = nullptr;
    if (c.func == XPORT_FOLDER_QUERY1) {
        // Starts at 0, so a query that stops before counting reports none. The pointer goes into
        // the response before the operation runs, which means it is released with the response
        // even when the query fails. Running out of memory returns before any row has been sent.
        count = static_cast<std::uint32_t*>(std::calloc(1, sizeof(std::uint32_t)));
        if (count == nullptr) return kKovCSNoMemory;
        c.out.count = count;  // released with the response
    }
    return Op<&O::folder_query>(c, c.in.s1, c.in.s2, c.in.s3, kind, count, Rows(c));
}
KovCS FolderGetInfo(Call& c) {
    // The typed null fills a second server argument, as kNoOwner does further down. The operation
    // writes the folder pointer straight into the response body, so nothing has to be moved
    // afterwards.
    return Op<&O::folder_get_info>(c, c.in.i1, static_cast<KovServer*>(nullptr), c.in.s1,
                                   &c.out.folder);
}
KovCS FolderIdAdd(Call& c) {
    return Op<&O::folder_id_add>(c, c.in.folder, c.in.i1);
}
KovCS FolderIdDelete(Call& c) {
    return Op<&O::folder_id_delete>(c, c.in.i1, c.in.i2);
}
KovCS FolderIdUpdate(Call& c) {
    return Op<&O::folder_id_update>(c, c.in.folder, c.in.i1);
}
KovCS FolderIdQuery(Call& c) {
    return Op<&O::folder_id_query>(c, c.in.i1, Rows(c));
}
KovCS FolderAgAdd(Call& c) {
    return Op<&O::folder_applgroup_add>(c, c.in.i1, c.in.i2, c.in.i3, c.in.ag_field_count,
                                        c.in.ag_fields);
}
KovCS FolderAgDelete(Call& c) {
    return Op<&O::folder_applgroup_delete>(c, c.in.i1, c.in.i2, c.in.i3);
}
KovCS FolderAgUpdate(Call& c) {
    return Op<&O::folder_applgroup_update>(c, c.in.i1, c.in.i2, c.in.ag_field_count,
                                           c.in.ag_fields);
}

// ---------------------------------------------------------------------------
// Application groups and applications.

KovCS ApplGroupAdd(Call& c) {
    // XPORT_APPLGROUP_ADD carries no index definitions.
    const bool newer = c.func == XPORT_APPLGROUP_ADD1;
    // Count and pointer are replaced together for the older code, so the operation cannot be given
    // a count without the array it describes.
    const KovCS rc = Op<&O::applgroup_add>(c, c.in.applgroup, c.in.i1,
                                           newer ? c.in.index_count : std::uint16_t{0},
                                           newer ? c.in.indexes : nullptr);
    // The operation stores the new id and its name in the request's record, so both are picked up
    // after the call.
    if (c.in.applgroup != nullptr) {
        c.out.i1 = c.in.applgroup->agid;
        // The copy takes the size of agid_name, so the response field has to be at least that
        // large. Should the name grow beyond short_text, the build stops here instead of the copy
        // running over the fields that follow.
        static_assert(sizeof(c.out.short_text) >= sizeof(c.in.applgroup->agid_name));
        std::memcpy(c.out.short_text, c.in.applgroup->agid_name, sizeof(c.in.applgroup->agid_name));
    }
    Echo(c.out, c.in.applgroup);
    return rc;
}
KovCS ApplGroupDelete(Call& c) {
    return Op<&O::applgroup_delete>(c, c.in.applgroup);
}
KovCS ApplGroupUpdate(Call& c) {
    // XPORT_APPLGROUP_UPDATE carries no index definitions and always alters the tables.
    const bool newer = c.func == XPORT_APPLGROUP_UPDATE1;
    const KovCS rc = Op<&O::applgroup_update>(c, c.in.applgroup, c.in.i1,
                                              newer ? c.in.index_count : std::uint16_t{0},
                                              newer ? c.in.indexes : nullptr, newer ? c.in.i2 : 1);
    Echo(c.out, c.in.applgroup);
    return rc;
}
KovCS ApplGroupQuery(Call& c) {
    // 31: no application condition, applications and fields wanted;
    // 152: applications and fields wanted.
    const char* appl_cond = c.func == XPORT_APPLGROUP_QUERY ? nullptr : c.in.s3;
    // Traced by code: XPORT_APPLGROUP_QUERY passes a null condition, 1 and 1;
    // XPORT_APPLGROUP_QUERY1 passes s3, 1 and 1; XPORT_APPLGROUP_QUERY2 passes s3, i3 and i4. Only
    // the last can therefore turn applications or fields off, by sending 0.
    const std::int32_t with_appls = c.func == XPORT_APPLGROUP_QUERY2 ? c.in.i3 : 1;
    const std::int32_t with_fields = c.func == XPORT_APPLGROUP_QUERY2 ? c.in.i4 : 1;
    return Op<&O::applgroup_query>(c, c.in.i1, with_appls, with_fields, c.in.s1, c.in.s2, appl_cond,
                                   c.in.i2, Rows(c));
}
KovCS ApplGroupGetInfo(Call& c) {
    return Op<&O::applgroup_get_info>(c, c.in.i1, c.in.s1, &c.out.applgroup);
}
KovCS ApplGroupIndexGetInfo(Call& c) {
    // Count and array are written into the response as a pair; the request's group is only the key
    // and stays where it is.
    return Op<&O::applgroup_index_get_info>(c, c.in.applgroup, &c.out.index_count, &c.out.indexes);
}
KovCS ApplGroupIdAdd(Call& c) {
    return Op<&O::applgroup_id_add>(c, c.in.i1, c.in.i2, c.in.id_applgroup);
}
KovCS ApplGroupIdDelete(Call& c) {
    return Op<&O::applgroup_id_delete>(c, c.in.i1, c.in.i2);
}
KovCS ApplGroupIdUpdate(Call& c) {
    return Op<&O::applgroup_id_update>(c, c.in.i1, c.in.i2, c.in.id_applgroup);
}
KovCS ApplGroupIdQuery(Call& c) {
    return Op<&O::applgroup_id_query>(c, c.in.i1, Rows(c));
}
KovCS ApplGroupIdGetInfo(Call& c) {
    return Op<&O::applgroup_id_get_info>(c, c.in.i1, c.in.i2, &c.out.id_applgroup);
}
KovCS ApplGroupMaint(Call& c) {
    return Op<&O::applgroup_maint>(c, c.in.applgroup, c.in.u1, c.in.d1);
}

KovCS ApplAdd(Call& c) {
    const KovCS rc = Op<&O::appl_add>(c, c.in.i1, c.in.appl);
    if (c.in.appl != nullptr) c.out.i1 = c.in.appl->aid;
    Echo(c.out, c.in.appl);
    return rc;
}
KovCS ApplDelete(Call& c) {
    return Op<&O::appl_delete>(c, c.in.applgroup, c.in.i1);
}
KovCS ApplUpdate(Call& c) {
    const KovCS rc = Op<&O::appl_update>(c, c.in.i1, c.in.appl);
    Echo(c.out, c.in.appl);
    return rc;
}
// A null that already has pointer type, for operations with a server argument besides the
// connection Op puts first. Adapters in the application, resource, annotation, named query and
// segment groups share it.
constexpr KovServer* kNoOwner = nullptr;
KovCS ApplIdAdd(Call& c) {
    return Op<&O::appl_id_add>(c, c.in.i1, kNoOwner, c.in.i2, c.in.id_appl, c.in.i3);
}
KovCS ApplIdDelete(Call& c) {
    return Op<&O::appl_id_delete>(c, c.in.i1, kNoOwner, c.in.i2, c.in.i3);
}
KovCS ApplIdUpdate(Call& c) {
    return Op<&O::appl_id_update>(c, c.in.i1, kNoOwner, c.in.i2, c.in.id_appl, c.in.i3);
}
KovCS ApplIdQuery(Call& c) {
    return Op<&O::appl_id_query>(c, c.in.i1, c.in.i2, Rows(c));
}
KovCS ApplIdGetInfo(Call& c) {
    return Op<&O::appl_id_get_info>(c, c.in.i1, c.in.i2, c.in.i3, &c.out.id_appl);
}

// ---------------------------------------------------------------------------
// Storage sets and nodes.

KovCS NodeAdd(Call& c) {
    // The operation fills in the node held by the request body, so the id and the echo below are
    // valid only after this call.
    const KovCS rc = Op<&O::storage_node_add>(c, c.in.node, c.in.i1);
    c.out.nid = c.in.node->nid;  // the table makes sure of the node
    Echo(c.out, c.in.node);
    return rc;
}
KovCS NodeDelete(Call& c) {
    return Op<&O::storage_node_delete>(c, c.in.node, c.in.i1);
}
KovCS NodeUpdate(Call& c) {
    const KovCS rc = Op<&O::storage_node_update>(c, c.in.node, c.in.i1);
    Echo(c.out, c.in.node);
    return rc;
}
KovCS SetAdd(Call& c) {
    const KovCS rc = Op<&O::storage_set_add>(c, c.in.storage_set);
    c.out.i1 = c.in.storage_set->sid;  // the table makes sure of the set
    Echo(c.out, c.in.storage_set);
    return rc;
}
KovCS SetDelete(Call& c) {
    return Op<&O::storage_set_delete>(c, c.in.storage_set);
}
KovCS SetUpdate(Call& c) {
    const KovCS rc = Op<&O::storage_set_update>(c, c.in.storage_set);
    Echo(c.out, c.in.storage_set);
    return rc;
}
KovCS SetQuery(Call& c) {
    return Op<&O::storage_set_query>(c, Rows(c));
}
KovCS SetGetInfo(Call& c) {
    // The read runs as the server that serves the storage set.
    KovConnectFlags1& flags1 = c.server->conn.flags1;
    // Remembers how the connection came in, because the flags outlive the request. If the bit was
    // clear it is set for the call and cleared again; if it was already set, both steps leave it
    // set.
    const bool was_set = (flags1 & kKovCF1ServingStorageSet) != 0;
    flags1 |= kKovCF1ServingStorageSet;
    const KovCS rc = Op<&O::storage_set_get_info>(
        c, c.in.i1, kNoOwner, static_cast<KovCSNodeServerFunc>(nullptr), &c.out.storage_set);
    // Reached with every result Op returns, since there is no return in between. A bit left behind
    // would make later requests on this connection run as a server serving a storage set.
    if (!was_set) flags1 &= ~kKovCF1ServingStorageSet;
    return rc;
}

// ---------------------------------------------------------------------------
// Documents.

KovCS DocAdd(Call& c) {
    // Only XPORT_DOC_ADD2 carries the document's date; the older codes add today's.
    if (c.func != XPORT_DOC_ADD2) c.in.d1 = KovDate_GetCurrent('D');
    // The field values sit in the document embedded in the first list entry. An absent list passes
    // null instead of being followed.
    KovField* values = c.in.doc_list != nullptr ? c.in.doc_list->doc.values : nullptr;
    const KovCS rc = Op<&O::doc_add>(
        c, c.in.applgroup, c.in.node, c.in.node2, values, c.in.doc_handle, c.in.d1, c.in.b1,
        c.in.b2, DataFollows(c.func, c.in) != 0 ? KovXPORTP_DocAddFunc : nullptr);
    if (c.func != XPORT_DOC_ADD && c.in.doc_handle != nullptr) {
        // A plain structure copy, so for a moment two handles point to the same text. Clearing the
        // request's pointer on the next line leaves one owner; without it, releasing request and
        // response would free the text twice. XPORT_DOC_ADD returns no handle, so there the text
        // stays with the request.
        c.out.handle_rec = *c.in.doc_handle;
        c.in.doc_handle->text = nullptr;  // the response owns the handle's text now
    }
    return rc;
}
KovCS DocDelete(Call& c) {
    // The older code names one document, which is passed as an array of one. The count of 1 is
    // true only because its row asks for kNeedDoc; the newer code brings its own count and asks
    // for the group alone.
    if (c.func == XPORT_DOC_DELETE)
        return Op<&O::doc_delete>(c, c.in.applgroup, std::uint16_t{1}, c.in.doc);
    return Op<&O::doc_delete>(c, c.in.applgroup, c.in.doc_count, c.in.docs);
}
KovCS DocUpdate(Call& c) {
    if (c.func == XPORT_DOC_UPDATE) {
        return Op<&O::doc_update>(c, c.in.applgroup, std::uint16_t{1}, c.in.doc, c.in.doc_new);
    }
    // A single count covers both arrays, so old_docs and new_docs have to be equally long. The
    // older code above gets the same shape from two single records and a count of 1, which its row
    // backs with kNeedDoc and kNeedNewDoc.
    KovXPortDocPairs& pairs = c.in.doc_pairs;
    return Op<&O::doc_update>(c, c.in.applgroup, pairs.count, pairs.old_docs, pairs.new_docs);
}
KovCS DocLoad(Call& c) {
    // The segment and load records travel back updated.
    if (c.in.segment != nullptr) c.out.segment_rec = *c.in.segment;
    if (c.in.load != nullptr) c.out.load_rec = *c.in.load;
    // u1 is input and output at once: the operation gets the address of the response's member, so
    // that member has to start with the client's value.
    c.out.u1 = c.in.u1;
    // The segment and load arguments point at the copies in the response, so changes made by the
    // operation reach the client without a second copy. A record the client left out is passed as
    // null; passing the response's unfilled copy would look like a record that was sent.
    return Op<&O::doc_load>(c, c.in.applgroup, c.in.doc_list,
                            c.func == XPORT_DOC_LOAD1 ? c.in.doc_array : nullptr,
                            c.in.segment != nullptr ? &c.out.segment_rec : nullptr,
                            c.in.load != nullptr ? &c.out.load_rec : nullptr, &c.out.u1);
}
KovCS DocUnload(Call& c) {
    // The older body has no option word and at most one load. Presence becomes the count: a load
    // gives 1, an absent one gives 0 with a null pointer, so the operation does not take null for
    // a list of one.
    if (c.func == XPORT_DOC_UNLOAD) {
        return Op<&O::doc_unload>(c, std::int32_t{0}, c.in.applgroup,
                                  static_cast<std::uint16_t>(c.in.load != nullptr ? 1 : 0),
                                  c.in.load, &c.out.u1);
    }
    return Op<&O::doc_unload>(c, c.in.i1, c.in.applgroup, c.in.load_count, c.in.loads, &c.out.u1);
}

KovCS DocQuery(Call& c) {
    // Hits are encoded against the request's group; the older codes lack
    // the text and annotation searches (100, 112) and the sort order, the
    // hit limit and the count (162).
    c.pri->saved_applgroup = c.in.applgroup;
    // Each flag includes the newer codes, so the arguments grow step by step. XPORT_DOC_QUERY1,
    // for instance, has v1 alone: it passes text_search and b2, but null for ann_search, null for
    // s2, 0 for the limit and no count.
    const bool v1 = c.func != XPORT_DOC_QUERY;
    const bool v2 = c.func == XPORT_DOC_QUERY2 || c.func == XPORT_DOC_QUERY3;
    const bool v3 = c.func == XPORT_DOC_QUERY3;
    std::int32_t* count = v3 && c.in.i2 != 0 ? &c.out.i1 : nullptr;
    // Cleared before the query, because the operation writes here only when it was given the count
    // pointer. A client that asked for no count reads 0.
    c.out.i1 = 0;
    TransportOption(c.pri, 1);
    const KovCS rc = Op<&O::doc_query>(
        c, c.in.applgroup, c.in.s1, c.in.db_seg, v1 ? c.in.text_search : nullptr,
        v2 ? c.in.ann_search : nullptr, static_cast<std::uint8_t>(c.in.b1), v1 ? c.in.b2 : '\0',
        v3 ? c.in.s2 : nullptr, v3 ? c.in.i1 : 0, count, std::uint32_t{0}, Rows(c));
    TransportOption(c.pri, 0);
    c.out.doc = nullptr;  // the final response carries no hit
    return rc;
}

KovCS DocGet(Call& c) {
    // 60 and 101: no preview, whole document, option 1; 158 adds the
    // preview word; 165 carries all.
    const std::int32_t preview = c.func == XPORT_DOC_GET2 || c.func == XPORT_DOC_GET3 ? c.in.i1 : 0;
    // Example: XPORT_DOC_GET2 with i1 = 1 passes preview 1 and then the defaults 0, 0 and 1, while
    // XPORT_DOC_GET3 passes i1, u1, u2 and u3 from the body.
    const bool full = c.func == XPORT_DOC_GET3;
    // The row of these codes demands no record, so the document and its handle are both tested
    // here and again after the call. Without a handle there is no stored type to compare with, and
    // the requested type is used as it stands.
    KovDocHandle* handle = c.in.doc != nullptr ? c.in.doc->handle : nullptr;
    if (handle != nullptr) {
        const std::uint32_t size = IsLargeObject(handle) ? 0 : handle->doc_len;
        // Has to be settled before the operation starts, since the chunks go out while it runs. A
        // large object is weighed with size 0 instead of its doc_len.
        c.pri->transfer_type = TransferType(c, handle->comp_type, &c.in.b2, size);
    } else {
        c.pri->transfer_type = c.in.b2;
    }
    // The data streams in many responses: none of them may wait for the
    // acknowledgement of the one before.
    TransportOption(c.pri, 1);
    const KovCS rc =
        Op<&O::doc_get>(c, c.in.applgroup, c.in.appl, c.in.node, c.in.doc, c.in.res_handle, c.in.b1,
                        c.in.b2, c.in.b3, preview, full ? c.in.u1 : 0u, full ? c.in.u2 : 0u,
                        full ? c.in.u3 : 1u, KovXPORTP_DocGetFunc);
    TransportOption(c.pri, 0);
    // The final response: no data, the transfer type, the annotation flag
    // as the operation left it, the document's location.
    c.out.b1 = c.pri->transfer_type;
    if (c.in.doc != nullptr) {
        // The handle belongs to the request and the operation may have changed its flag in place,
        // which is why it is read only now.
        if (c.in.doc->handle != nullptr) c.out.b2 = c.in.doc->handle->annot;
        c.out.b3 = static_cast<char>(c.in.doc->location);
    }
    return rc;
}
KovCS DocPrinterOptions(Call& c) {
    return Op<&O::doc_printer_options>(c, c.in.applgroup, c.in.doc, &c.out.s1);
}

// ---------------------------------------------------------------------------
// Resources.

KovCS ResGet(Call& c) {
    const KovCompressType stored = c.in.res_handle != nullptr ? c.in.res_handle->comp_type : 'N';
    // The same choice as in DocGet, but with no size to weigh, so 0 is passed. b1 may be adjusted
    // on the way, and the operation below then receives the adjusted type. Without a handle the
    // client's type is used unchanged.
    c.pri->transfer_type =
        c.in.res_handle != nullptr ? TransferType(c, stored, &c.in.b1, 0) : c.in.b1;
    // The older code has no option word and gets 1, the same default that SMRetrieve gives its
    // older code.
    const std::uint32_t options = c.func == XPORT_RES_GET1 ? c.in.u1 : 1u;
    const KovCS rc = Op<&O::res_get>(c, c.in.applgroup, c.in.node, c.in.b1, c.in.res_handle,
                                     options, KovXPORTP_ResGetFunc);
    c.out.b1 = c.pri->transfer_type;
    return rc;
}
KovCS ResHandleAdd(Call& c) {
    return Op<&O::res_handle_add>(c, c.in.res_handle);
}
KovCS ResHandleGetInfo(Call& c) {
    return Op<&O::res_handle_get_info>(c, c.in.i1, kNoOwner, c.in.i2, &c.out.res_handle);
}
KovCS ResHandleQuery(Call& c) {
    return Op<&O::res_handle_query>(c, c.in.i1, c.func == XPORT_RES_HANDLE_QUERY1 ? c.in.i2 : 0,
                                    Rows(c));
}
KovCS ResGetId(Call& c) {
    return Op<&O::res_get_id>(c, c.in.i1, &c.out.i1);
}
KovCS ResHandleDelete(Call& c) {
    return Op<&O::res_handle_delete>(c, c.in.i1, c.in.rid_count, c.in.rids);
}

// ---------------------------------------------------------------------------
// Annotations, named queries, segments.

KovCS AnnAdd(Call& c) {
    // The operation completes the annotation held by the request body. Its time stamp, table name
    // and document expiry date are copied out afterwards, whatever the result; the record itself
    // is not returned.
    const KovCS rc = Op<&O::ann_add>(c, c.in.applgroup, c.in.doc, c.in.ann);
    // The table makes sure of the annotation.
    c.out.d1 = c.in.ann->time_stamp;
    static_assert(sizeof(c.out.short_text) >= sizeof(c.in.ann->table_name));
    std::memcpy(c.out.short_text, c.in.ann->table_name, sizeof(c.in.ann->table_name));
    c.out.d2 = c.in.ann->doc_exp_date;
    return rc;
}
KovCS AnnDelete(Call& c) {
    return Op<&O::ann_delete>(c, c.in.applgroup, c.in.doc, c.in.ann);
}
KovCS AnnUpdate(Call& c) {
    return Op<&O::ann_update>(c, c.in.applgroup, c.in.doc, c.in.ann);
}
KovCS AnnQuery(Call& c) {
    // Without rows wanted the operation only settles the annotation flag.
    const KovCS rc =
        Op<&O::ann_query>(c, c.in.i1, kNoOwner, c.in.doc_handle, c.in.i2 != 0 ? Rows(c) : nullptr);
    // The flag is the one in the handle after the call. Without a handle b1 keeps its earlier
    // value.
    if (c.in.doc_handle != nullptr) c.out.b1 = c.in.doc_handle->annot;
    return rc;
}
KovCS NamedQueryAdd(Call& c) {
    return Op<&O::named_query_add>(c, c.in.named_query);
}
KovCS NamedQueryUpdate(Call& c) {
    return Op<&O::named_query_update>(c, c.in.named_query);
}
KovCS NamedQueryDelete(Call& c) {
    return Op<&O::named_query_delete>(c, c.in.i1, c.in.i2, kNoOwner, c.in.s1);
}
KovCS NamedQueryQuery(Call& c) {
    return Op<&O::named_query_query>(c, c.in.i1, kNoOwner, Rows(c));
}
KovCS SegmentQuery(Call& c) {
    return Op<&O::segment_query>(c, kNoOwner, c.in.s1, Rows(c));
}

// ---------------------------------------------------------------------------
// Printers.

KovCS PrinterAdd(Call& c) {
    const KovCS rc = Op<&O::printer_add>(c, c.in.printer);
    if (c.in.printer != nullptr) c.out.i1 = c.in.printer->pid;
    Echo(c.out, c.in.printer);
    return rc;
}
KovCS PrinterDelete(Call& c) {
    return Op<&O::printer_delete>(c, c.in.printer);
}
KovCS PrinterUpdate(Call& c) {
    const KovCS rc = Op<&O::printer_update>(c, c.in.printer);
    Echo(c.out, c.in.printer);
    return rc;
}
KovCS PrinterQuery(Call& c) {
    return Op<&O::printer_query>(c, Rows(c));
}
KovCS PrinterIdAdd(Call& c) {
    return Op<&O::printer_id_add>(c, c.in.printer, c.in.user, c.in.group);
}
KovCS PrinterIdDelete(Call& c) {
    return Op<&O::printer_id_delete>(c, c.in.printer, c.in.user, c.in.group);
}
KovCS PrinterIdQuery(Call& c) {
    // Set before the operation so that it cannot overwrite anything stored during the query. The
    // sender is named directly in the call because the sender table has no entry for this code,
    // and Rows would give null.
    c.out.i1 = -1;
    return Op<&O::printer_id_query>(c, c.in.printer, KovXPORTP_QueryIdFunc);
}
KovCS PrinterOptionsAdd(Call& c) {
    return Op<&O::printer_options_add>(c, c.in.printer_options);
}
KovCS PrinterOptionsDelete(Call& c) {
    return Op<&O::printer_options_delete>(c, c.in.printer_options);
}
KovCS PrinterOptionsUpdate(Call& c) {
    return Op<&O::printer_options_update>(c, c.in.printer_options);
}
KovCS PrinterOptionsQuery(Call& c) {
    return Op<&O::printer_options_query>(c, Rows(c));
}

// ---------------------------------------------------------------------------
// System parameters and ids.

KovCS SystemUpdate(Call& c) {
    const KovCS rc = Op<&O::system_update>(c, c.in.system);
    Echo(c.out, c.in.system);
    return rc;
}
KovCS SystemGetInfo(Call& c) {
    return Op<&O::system_get_info>(c, &c.out.system);
}
KovCS GetCDid(Call& c) {
    return Op<&O::get_cdid>(c, &c.out.i1);
}
KovCS GetLoadId(Call& c) {
    if (c.func == XPORT_GET_LOAD_ID1)
        return Op<&O::get_load_id>(c, c.in.applgroup, c.out.short_text);
    // The older code names the group by its id alone.
    KovApplGroup group{};
    group.agid = c.in.i1;
    return Op<&O::get_load_id>(c, &group, c.out.short_text);
}

// ---------------------------------------------------------------------------
// Stored objects and loads.

KovCS SMStore(Call& c) {
    return Op<&O::sm_store>(c, c.in.applgroup, c.in.node, c.in.node2, c.in.b1, c.in.s1, c.in.b2,
                            c.in.b3, c.in.d1, &c.out.u1, KovXPORTP_SMStoreFunc);
}
KovCS SMRetrieve(Call& c) {
    const std::uint32_t option = c.func == XPORT_SM_RETRIEVE1 ? c.in.u3 : 1u;
    // b1 goes by address, so the operation can change the type in the request body. This adapter
    // copies nothing into the response afterwards; what the client gets comes through the callback
    // and the result.
    return Op<&O::sm_retrieve>(c, c.in.applgroup, c.in.node, c.in.node2, &c.in.b1, c.in.s1, c.in.u1,
                               c.in.u2, option, KovXPORTP_SMRetrieveFunc);
}
KovCS SMUnload(Call& c) {
    return Op<&O::sm_unload>(c, c.in.applgroup, c.in.node, c.in.load);
}
KovCS SMQuery(Call& c) {
    return Op<&O::sm_query>(c, c.in.applgroup, c.in.node, c.in.node2, c.in.b1, c.in.doc, c.in.s1,
                            c.in.u1, c.in.u2, &c.out.b1, &c.out.s1);
}
KovCS SMMaint(Call& c) {
    return Op<&O::sm_maint>(c, c.in.applgroup_list, c.in.i1, c.in.u1, c.in.d1, c.in.i2, c.in.i3,
                            c.in.i4);
}
KovCS LoadAdd(Call& c) {
    return Op<&O::load_add>(c, c.in.load);
}

// ---------------------------------------------------------------------------
// Bulk requests, segment import, large objects.

KovCS BulkProcess(Call& c) {
    // The reset comes first so that it cannot wipe the code stored on the next line. That code is
    // kept in the transport object because the operation never sees the Call, and the callbacks it
    // invokes serve several request codes.
    KovXPORTP_BulkReset(c.pri);
    c.pri->bulk_func = c.func;
    const std::int32_t option2 = c.func == XPORT_DOC_BULK_PROCESS2 ? c.in.i2 : 0;
    // Headers and data stream as the document search's hits do.
    TransportOption(c.pri, 1);
    // The three codes differ in two arguments. The oldest passes 0 for option2 and no compression
    // callback, XPORT_DOC_BULK_PROCESS1 adds the callback, and XPORT_DOC_BULK_PROCESS2 adds i2 as
    // well.
    const KovCS rc = Op<&O::doc_bulk_process>(
        c, c.in.i1, option2, c.in.b1, KovXPORTP_DocFunc, KovXPORTP_HandleFunc,
        c.func == XPORT_DOC_BULK_PROCESS ? nullptr : KovXPORTP_CompFunc, KovXPORTP_SendFunc);
    TransportOption(c.pri, 0);
    return rc;
}
KovCS BulkPrint(Call& c) {
    // Same preparation and order as in BulkProcess, needed here too because the transport object
    // is used again from request to request. The older code passes 0 where the newer one passes
    // i1.
    KovXPORTP_BulkReset(c.pri);
    c.pri->bulk_func = c.func;
    return Op<&O::doc_bulk_print>(c, c.in.printer, c.in.s1, c.in.s2,
                                  c.func == XPORT_DOC_BULK_PRINT1 ? c.in.i1 : 0,
                                  KovXPORTP_DocPrtFunc);
}
KovCS BulkSearch(Call& c) {
    // Bulk state is cleared here as well, so that nothing from an earlier bulk request on this
    // transport object carries over into the search.
    KovXPORTP_BulkReset(c.pri);
    c.pri->bulk_func = c.func;
    return Op<&O::doc_bulk_search>(c, c.in.text_search, KovXPORTP_DocSearchFunc,
                                   KovXPORTP_DocSearchFoundFunc);
}
KovCS SegmentImport(Call& c) {
    return Op<&O::segment_import>(c, c.in.applgroup, c.in.s1);
}
KovCS LargeObjectSearch(Call& c) {
    // Both results are written directly into the response's found member, so they need no copying
    // after the call.
    return Op<&O::large_object_search>(c, c.in.applgroup, c.in.appl, c.in.i1, c.in.u1,
                                       c.in.storage_set, c.in.doc, c.in.res_handle, c.in.b1,
                                       c.in.b2, c.in.text_search, c.in.i2, c.in.large_object,
                                       &c.out.found.lines, &c.out.found.size);
}

// ---------------------------------------------------------------------------
// Report distribution.

template <auto Slot, typename R, R* KovXPortBody::*Member>
KovCS RDAdd(Call& c) {
    // Member selects which record of the body an instance works on, so one template serves the
    // five adds below. The pointer is read once and the same record is echoed after the call. The
    // new id is left to the callers, because each record type keeps it under a different name.
    R* record = c.in.*Member;
    const KovCS rc = Op<Slot>(c, record);
    AuditEcho(c.out, record);
    return rc;
}
KovCS BannerAdd(Call& c) {
    const KovCS rc = RDAdd<&O::banner_add, KovRDBanner, &KovXPortBody::rd_banner>(c);
    // Read once RDAdd is back, when the operation has had its chance to store the id. The other
    // four adds follow this pattern with their own id member.
    if (c.in.rd_banner != nullptr) c.out.i1 = c.in.rd_banner->ban_id;
    return rc;
}
KovCS ReportAdd(Call& c) {
    const KovCS rc = RDAdd<&O::report_add, KovRDReport, &KovXPortBody::rd_report>(c);
    if (c.in.rd_report != nullptr) c.out.i1 = c.in.rd_report->rep_id;
    return rc;
}
KovCS ScheduleAdd(Call& c) {
    const KovCS rc = RDAdd<&O::schedule_add, KovRDSchedule, &KovXPortBody::rd_schedule>(c);
    if (c.in.rd_schedule != nullptr) c.out.i1 = c.in.rd_schedule->sched_id;
    return rc;
}
KovCS BundleAdd(Call& c) {
    const KovCS rc = RDAdd<&O::bundle_add, KovRDBundle, &KovXPortBody::rd_bundle>(c);
    if (c.in.rd_bundle != nullptr) c.out.i1 = c.in.rd_bundle->bun_id;
    return rc;
}
KovCS DistAdd(Call& c) {
    const KovCS rc = RDAdd<&O::distribution_add, KovRDDist, &KovXPortBody::rd_dist>(c);
    if (c.in.rd_dist != nullptr) c.out.i1 = c.in.rd_dist->dis_id;
    return rc;
}
KovCS DistUpdate(Call& c) {
    // Does not use RDUpdate because this operation takes a date, d1, after the record. The echo is
    // the same.
    const KovCS rc = Op<&O::distribution_update>(c, c.in.rd_dist, c.in.d1);
    AuditEcho(c.out, c.in.rd_dist);
    return rc;
}
KovCS RDSystemUpdate(Call& c) {
    const KovCS rc = Op<&O::rd_system_update>(c, c.in.rd_system);
    if (c.in.rd_system != nullptr) {
        // Here text1 and d1 carry the updater and the update date, whereas AuditEcho puts the
        // creator there and the updater in text2 and d2. Whoever reads the response has to go by
        // the request code.
        std::memcpy(c.out.text1, c.in.rd_system->updated_by, sizeof(c.out.text1));
        c.out.d1 = c.in.rd_system->update_date;
    }
    return rc;
}
KovCS RDSystemGetInfo(Call& c) {
    return Op<&O::rd_system_get_info>(c, &c.out.rd_system);
}
KovCS RDLoadAdd(Call& c) {
    return Op<&O::rd_load_add>(c, c.in.load);
}
KovCS RDLoadDelete(Call& c) {
    return Op<&O::rd_load_delete>(c, c.in.s1, c.in.d1);
}
KovCS RDLoadQuery(Call& c) {
    return Op<&O::rd_load_query>(c, c.in.i1, c.in.d1, Rows(c));
}
KovCS GetNextRDId(Call& c) {
    return Op<&O::get_next_rd_id>(c, &c.out.i1);
}
KovCS RDExeQuery(Call& c) {
    return Op<&O::rd_execute_tbl_query>(c, c.in.d1, Rows(c));
}
KovCS RecipQuery(Call& c) {
    return Op<&O::get_rt_recipient>(c, c.in.i1, Rows(c));
}
KovCS DistQuery(Call& c) {
    // Stands apart from ByTwoIds because the operation takes a single id.
    return Op<&O::distribution_query>(c, c.in.i1, Rows(c));
}

// Updates of report-distribution records, deletes by id and queries by two
// ids share their shape.
template <auto Slot, typename R, R* KovXPortBody::*Member>
KovCS RDUpdate(Call& c) {
    // Serves the banner, report, schedule and bundle updates. The record stays with the request;
    // the response gets the creator and updater, but no id, since the client already sent it.
    const KovCS rc = Op<Slot>(c, c.in.*Member);
    AuditEcho(c.out, c.in.*Member);
    return rc;
}
template <auto Slot>
KovCS ById(Call& c) {
    // Puts nothing into the response body; the result is the whole answer.
    return Op<Slot>(c, c.in.i1);
}
template <auto Slot>
KovCS ByTwoIds(Call& c) {
    // Four operations share this shape, yet each streams a different kind of row. Rows tells them
    // apart by request code, so a new use also needs an entry in the sender table.
    return Op<Slot>(c, c.in.i1, c.in.i2, Rows(c));
}

// ---------------------------------------------------------------------------
// The table.

struct Row {
    // Codes in one row share adapter and needs alike. Where codes of one operation need different
    // records, as XPORT_DOC_DELETE and XPORT_DOC_DELETE1 do, they take separate rows that name the
    // same adapter.
    std::initializer_list<KovXPortFunc> codes;
    Adapter run;
    // These bits stand in for null tests in the adapters. NodeAdd, SetAdd and AnnAdd follow their
    // record without looking, so removing a bit from such a row means adding the test to the
    // adapter.
    std::uint32_t needs = 0;  // Need bits
};

// Two arrays indexed by the same code. Build zeroes both, so a code without a row has a null
// adapter and needs nothing.
struct Table {
    Adapter adapters[kKovXPortFuncCount];
    std::uint32_t needs[kKovXPortFuncCount];
};

// Runs entirely in the compiler, because kTable is constexpr. A code outside the arrays therefore
// fails the build as an invalid constant expression instead of writing past their end.
constexpr Table Build(std::initializer_list<Row> rows) {
    Table t{};
    bool seen[kKovXPortFuncCount] = {};
    for (const Row& row : rows) {
        for (KovXPortFunc code : row.codes) {
            // Without this test a second row would silently replace the adapter and the needs of
            // the first. Listing XPORT_DOC_GET twice, for example, finds seen already true, calls
            // a function that is not constexpr, and kTable stops being a constant.
            if (seen[code]) CodeListedTwice();
            seen[code] = true;
            t.adapters[code] = row.run;
            t.needs[code] = row.needs;
        }
    }
    return t;
}

// The acknowledgement and the two codes without a body have no row: they
// are answered with 8.
constexpr Table kTable = Build({
    {{XPORT_VERSION}, Version},
    {{XPORT_CANCEL}, Cancel},
    {{XPORT_SERVER_LOGIN}, Logon},
    {{XPORT_SERVER_LOGOFF}, Logoff},
    {{XPORT_SERVER_DISCONNECT}, Disconnect},
    {{XPORT_USER_ADD}, UserAdd},
    {{XPORT_USER_DELETE}, UserDelete},
    {{XPORT_USER_UPDATE}, UserUpdate},
    {{XPORT_USER_QUERY, XPORT_USER_QUERY1}, UserQuery},
    {{XPORT_GROUP_ADD}, GroupAdd},
    {{XPORT_GROUP_DELETE}, GroupDelete},
    {{XPORT_GROUP_UPDATE}, GroupUpdate},
    {{XPORT_GROUP_QUERY, XPORT_GROUP_QUERY1}, GroupQuery},
    {{XPORT_GROUP_ADD_USER}, GroupAddUser},
    {{XPORT_GROUP_DELETE_USER}, GroupDeleteUser},
    {{XPORT_FOLDER_ADD}, FolderAdd},
    {{XPORT_FOLDER_DELETE}, FolderDelete},
    {{XPORT_FOLDER_UPDATE}, FolderUpdate},
    {{XPORT_FOLDER_QUERY, XPORT_FOLDER_QUERY1}, FolderQuery},
    {{XPORT_FOLDER_GET_INFO}, FolderGetInfo},
    {{XPORT_FOLDER_ID_ADD}, FolderIdAdd},
    {{XPORT_FOLDER_ID_DELETE}, FolderIdDelete},
    {{XPORT_FOLDER_ID_UPDATE}, FolderIdUpdate},
    {{XPORT_FOLDER_ID_QUERY}, FolderIdQuery},
    {{XPORT_FOLDER_APPLGROUP_ADD}, FolderAgAdd},
    {{XPORT_FOLDER_APPLGROUP_DELETE}, FolderAgDelete},
    {{XPORT_FOLDER_APPLGROUP_UPDATE}, FolderAgUpdate},
    {{XPORT_APPLGROUP_ADD, XPORT_APPLGROUP_ADD1}, ApplGroupAdd},
    {{XPORT_APPLGROUP_DELETE}, ApplGroupDelete},
    {{XPORT_APPLGROUP_UPDATE, XPORT_APPLGROUP_UPDATE1}, ApplGroupUpdate},
    {{XPORT_APPLGROUP_QUERY, XPORT_APPLGROUP_QUERY1, XPORT_APPLGROUP_QUERY2}, ApplGroupQuery},
    {{XPORT_APPLGROUP_GET_INFO}, ApplGroupGetInfo},
    {{XPORT_APPLGROUP_ID_ADD}, ApplGroupIdAdd},
    {{XPORT_APPLGROUP_ID_DELETE}, ApplGroupIdDelete},
    {{XPORT_APPLGROUP_ID_UPDATE}, ApplGroupIdUpdate},
    {{XPORT_APPLGROUP_ID_QUERY}, ApplGroupIdQuery},
    {{XPORT_APPLGROUP_ID_GET_INFO}, ApplGroupIdGetInfo},
    {{XPORT_APPL_ADD}, ApplAdd},
    {{XPORT_APPL_DELETE}, ApplDeleteRefused},  // deleted by XPORT_APPL_DELETE1 only
    {{XPORT_APPL_UPDATE}, ApplUpdate},
    {{XPORT_APPL_ID_ADD}, ApplIdAdd},
    {{XPORT_APPL_ID_DELETE}, ApplIdDelete},
    {{XPORT_APPL_ID_UPDATE}, ApplIdUpdate},
    {{XPORT_APPL_ID_QUERY}, ApplIdQuery},
    {{XPORT_APPL_ID_GET_INFO}, ApplIdGetInfo},
    {{XPORT_SNODE_ADD}, NodeAdd, kNeedNode},
    {{XPORT_SNODE_DELETE}, NodeDelete, kNeedNode},
    {{XPORT_SNODE_UPDATE}, NodeUpdate, kNeedNode},
    {{XPORT_SSET_ADD}, SetAdd, kNeedSet},
    {{XPORT_SSET_DELETE}, SetDelete, kNeedSet},
    {{XPORT_SSET_UPDATE}, SetUpdate, kNeedSet},
    {{XPORT_SSET_QUERY}, SetQuery},
    {{XPORT_SSET_GET_INFO}, SetGetInfo},
    {{XPORT_DOC_ADD, XPORT_DOC_ADD1, XPORT_DOC_ADD2}, DocAdd},
    {{XPORT_DOC_DELETE}, DocDelete, kNeedGroup | kNeedDoc},
    {{XPORT_DOC_DELETE1}, DocDelete, kNeedGroup},
    {{XPORT_DOC_UPDATE}, DocUpdate, kNeedGroup | kNeedDoc | kNeedNewDoc},
    {{XPORT_DOC_UPDATE1}, DocUpdate, kNeedGroup},
    {{XPORT_DOC_LOAD, XPORT_DOC_LOAD1}, DocLoad, kNeedGroup},
    {{XPORT_DOC_UNLOAD, XPORT_DOC_UNLOAD1}, DocUnload, kNeedGroup},
    {{XPORT_DOC_QUERY, XPORT_DOC_QUERY1, XPORT_DOC_QUERY2, XPORT_DOC_QUERY3}, DocQuery, kNeedGroup},
    {{XPORT_DOC_GET, XPORT_DOC_GET1, XPORT_DOC_GET2, XPORT_DOC_GET3}, DocGet},
    {{XPORT_DOC_PRINTER_OPTIONS}, DocPrinterOptions, kNeedGroup | kNeedDoc},
    {{XPORT_RES_GET, XPORT_RES_GET1}, ResGet},
    {{XPORT_RES_HANDLE_ADD}, ResHandleAdd},
    {{XPORT_RES_HANDLE_GET_INFO}, ResHandleGetInfo},
    {{XPORT_RES_HANDLE_QUERY, XPORT_RES_HANDLE_QUERY1}, ResHandleQuery},
    {{XPORT_RES_GET_ID}, ResGetId},
    {{XPORT_ANN_ADD}, AnnAdd, kNeedGroup | kNeedDoc | kNeedAnn},
    {{XPORT_ANN_DELETE}, AnnDelete, kNeedGroup | kNeedDoc | kNeedAnn},
    {{XPORT_ANN_QUERY}, AnnQuery},
    {{XPORT_NAMED_QUERY_ADD}, NamedQueryAdd},
    {{XPORT_NAMED_QUERY_UPDATE}, NamedQueryUpdate},
    {{XPORT_NAMED_QUERY_DELETE}, NamedQueryDelete},
    {{XPORT_NAMED_QUERY_QUERY}, NamedQueryQuery},
    {{XPORT_SEGMENT_QUERY}, SegmentQuery},
    {{XPORT_PRINTER_ADD}, PrinterAdd},
    {{XPORT_PRINTER_DELETE}, PrinterDelete},
    {{XPORT_PRINTER_UPDATE}, PrinterUpdate},
    {{XPORT_PRINTER_QUERY}, PrinterQuery},
    {{XPORT_PRINTER_OPTIONS_ADD}, PrinterOptionsAdd},
    {{XPORT_PRINTER_OPTIONS_DELETE}, PrinterOptionsDelete},
    {{XPORT_PRINTER_OPTIONS_UPDATE}, PrinterOptionsUpdate},
    {{XPORT_PRINTER_OPTIONS_QUERY}, PrinterOptionsQuery},
    {{XPORT_SYSTEM_UPDATE}, SystemUpdate, kNeedSystem},
    {{XPORT_SYSTEM_GET_INFO}, SystemGetInfo},
    {{XPORT_GET_CDID}, GetCDid},
    {{XPORT_GET_LOAD_ID}, GetLoadId},
    {{XPORT_GET_LOAD_ID1}, GetLoadId, kNeedGroup},
    {{XPORT_SM_STORE}, SMStore, kNeedGroup},
    {{XPORT_SM_RETRIEVE, XPORT_SM_RETRIEVE1}, SMRetrieve, kNeedGroup},
    {{XPORT_SM_UNLOAD}, SMUnload},
    {{XPORT_LOAD_ADD}, LoadAdd, kNeedLoad},
    {{XPORT_SYSLOG_ADD}, SysLogAdd},
    {{XPORT_DOC_BULK_PROCESS, XPORT_DOC_BULK_PROCESS1, XPORT_DOC_BULK_PROCESS2}, BulkProcess},
    {{XPORT_DOC_BULK_PRINT, XPORT_DOC_BULK_PRINT1}, BulkPrint},
    {{XPORT_ANN_UPDATE}, AnnUpdate, kNeedGroup | kNeedDoc | kNeedAnn},
    {{XPORT_SM_QUERY}, SMQuery, kNeedGroup},
    {{XPORT_DOC_BULK_SEARCH}, BulkSearch},
    {{XPORT_APPL_GROUP_MAINT}, ApplGroupMaint},
    {{XPORT_SEGMENT_IMPORT}, SegmentImport},
    {{XPORT_SM_MAINT}, SMMaint},
    {{XPORT_SERVER_UNIFIED_LOGIN}, UnifiedLogon},
    {{XPORT_SERVER_SUPPORT}, ServerSupport},
    {{XPORT_STRING_LENGTH}, StringLength},
    {{XPORT_FILE_GET}, FileGet},
    {{XPORT_PRINTER_ID_ADD}, PrinterIdAdd},
    {{XPORT_PRINTER_ID_DELETE}, PrinterIdDelete},
    {{XPORT_PRINTER_ID_QUERY}, PrinterIdQuery},
    {{XPORT_USER_GROUP_GET_ID, XPORT_USER_GROUP_GET_ID1}, UserGroupGetId},
    {{XPORT_USER_GROUP_ID_ADD}, UsrGrpIdAdd},
    {{XPORT_USER_GROUP_ID_DELETE}, UsrGrpIdDelete},
    {{XPORT_USER_GROUP_ID_UPDATE}, UsrGrpIdUpdate},
    {{XPORT_USER_GROUP_ID_QUERY}, UsrGrpIdQuery},
    {{XPORT_RD_BANNER_ADD}, BannerAdd},
    {{XPORT_RD_BANNER_UPDATE}, RDUpdate<&O::banner_update, KovRDBanner, &KovXPortBody::rd_banner>},
    {{XPORT_RD_BANNER_DELETE}, ById<&O::banner_delete>},
    {{XPORT_RD_BANNER_QUERY}, ByTwoIds<&O::banner_query>},
    {{XPORT_RD_REPORT_ADD}, ReportAdd},
    {{XPORT_RD_REPORT_UPDATE}, RDUpdate<&O::report_update, KovRDReport, &KovXPortBody::rd_report>},
    {{XPORT_RD_REPORT_DELETE}, ById<&O::report_delete>},
    {{XPORT_RD_REPORT_QUERY}, ByTwoIds<&O::report_query>},
    {{XPORT_RD_SCHEDULE_ADD}, ScheduleAdd},
    {{XPORT_RD_SCHEDULE_UPDATE},
     RDUpdate<&O::schedule_update, KovRDSchedule, &KovXPortBody::rd_schedule>},
    {{XPORT_RD_SCHEDULE_DELETE}, ById<&O::schedule_delete>},
    {{XPORT_RD_SCHEDULE_QUERY}, ByTwoIds<&O::schedule_query>},
    {{XPORT_RD_SYSTEM_UPDATE}, RDSystemUpdate},
    {{XPORT_RD_SYSTEM_GET_INFO}, RDSystemGetInfo},
    {{XPORT_RD_LOAD_ADD}, RDLoadAdd},
    {{XPORT_RD_LOAD_DELETE}, RDLoadDelete},
    {{XPORT_RD_LOAD_QUERY}, RDLoadQuery},
    {{XPORT_RD_BUNDLE_ADD}, BundleAdd},
    {{XPORT_RD_BUNDLE_UPDATE}, RDUpdate<&O::bundle_update, KovRDBundle, &KovXPortBody::rd_bundle>},
    {{XPORT_RD_BUNDLE_DELETE}, ById<&O::bundle_delete>},
    {{XPORT_RD_BUNDLE_QUERY}, ByTwoIds<&O::bundle_query>},
    {{XPORT_RD_DIST_ADD}, DistAdd},
    {{XPORT_RD_DIST_UPDATE}, DistUpdate},
    {{XPORT_RD_DIST_DELETE}, ById<&O::distribution_delete>},
    {{XPORT_RD_DIST_QUERY}, DistQuery},
    {{XPORT_RD_GET_ID}, GetNextRDId},
    {{XPORT_RD_EXE_QUERY}, RDExeQuery},
    {{XPORT_RD_GET_RT_RECIPIENT}, RecipQuery},
    {{XPORT_SERVER_VERSION}, ServerVersion},
    {{XPORT_LO_SEARCH}, LargeObjectSearch},
    {{XPORT_RES_HANDLE_DELETE}, ResHandleDelete},
    {{XPORT_APPL_DELETE1}, ApplDelete},
    {{XPORT_APPLGROUP_INDEX_GET_INFO}, ApplGroupIndexGetInfo},
    {{XPORT_CABINET_ADD}, CabinetAdd},
    {{XPORT_CABINET_DELETE}, CabinetDelete},
    {{XPORT_CABINET_UPDATE}, CabinetUpdate},
    {{XPORT_CABINET_QUERY}, CabinetQuery},
    {{XPORT_CABINET_FOLDER_ADD}, CabinetFolderAdd},
    {{XPORT_CABINET_FOLDER_DELETE}, CabinetFolderDelete},
    {{XPORT_CABINET_ID_ADD}, CabinetIdAdd},
    {{XPORT_CABINET_ID_DELETE}, CabinetIdDelete},
    {{XPORT_CABINET_ID_UPDATE}, CabinetIdUpdate},
    {{XPORT_CABINET_ID_QUERY}, CabinetIdQuery},
});

}  // namespace

// The extern declaration in the internal header gives this constant external linkage, so the other
// units can reach it. It is set at compile time and usable before any dynamic initialisation. The
// pointer carries no length, so whoever indexes it must check the code against kKovXPortFuncCount
// first.
const Adapter* const kAdapters = kTable.adapters;

bool Lacks(KovXPortFunc func, const KovXPortBody& body) {
    // An unknown code has no needs and so lacks nothing. False is therefore no sign that the code
    // is valid; that has to be settled separately.
    if (func < 0 || func >= kKovXPortFuncCount) return false;
    const std::uint32_t needs = kTable.needs[func];
    const auto lacks = [&](Need need, const void* record) {
        return (needs & need) != 0 && record == nullptr;
    };
    // Example: the row of XPORT_DOC_DELETE asks for kNeedGroup | kNeedDoc, which is 3. With a
    // group present and doc null, the first test is false and the second true, so the request is
    // refused. A null doc_new would not matter, because its bit, 4, is not set. A new Need bit has
    // no effect until it is tested here too.
    return lacks(kNeedGroup, body.applgroup) || lacks(kNeedDoc, body.doc) ||
           lacks(kNeedNewDoc, body.doc_new) || lacks(kNeedAnn, body.ann) ||
           lacks(kNeedNode, body.node) || lacks(kNeedSet, body.storage_set) ||
           lacks(kNeedLoad, body.load) || lacks(kNeedSystem, body.system);
}

}  // namespace zeldisp
