// Document add (requests 54, 95 and 96): the routing function that callers
// use (KovCS_DocAdd: the document's date, the group's refusals, the choice
// of nodes and of the connection that stores the bytes) and the request
// operation (KovCSP_DocAdd) that appends the bytes to the group's open
// stored object in the disk cache, or stores them as a new object under a
// new load id, and then indexes the document as a load of one through
// KovCS_DocLoad.
//
// The bytes are stored before the index unit of work starts: an index
// insert that fails leaves them stored, and the caller gets its failure.
//
// An add without data indexes bytes stored already, named by a handle
// the client sends. A new row is what later retrievals trust, so a caller
// whose view of the group is restricted could otherwise make a row its
// restriction lets through for bytes it may not see. Such an add takes
// the group's administration right (whose holder may change the group's
// permissions, its own restriction among them), or a handle that a row
// the caller may see already points at. The server's own internal
// connections are trusted.

#include <cctype>
#include <cstring>

#include "platform/zelcfg.h"
#include "platform/zeldate.h"
#include "platform/zelmsgs.h"
#include "request/zelcs.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_objects.h"
#include "request/zelcs_route.h"
#include "request/zelcs_storage.h"
#include "request/zelcs_system.h"
#include "server/zelcs_info.h"
#include "storage/zelcssm_object.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_codes.h"

namespace {

// The caller's document permission an add needs.
constexpr std::uint16_t kDocAddRight = 0x2;
// The permission bits that administer the group itself.
constexpr std::uint16_t kGroupAdminRights = 0x2 | 0x4;
// Segment field and logged field of the group's field list.
constexpr std::uint16_t kSegmentField = 0x4;
// The connection bit the system-log writer sets around its add, and the
// bit it is exchanged for while the add runs.
constexpr KovConnectFlags1 kStoringSwapped = 0x8000;
// Store flags of a new object: cache, both archive nodes and the append
// mark, so the next add appends to it.
constexpr KovSMLocationFlags kNewObjectFlags =
    kKovSMCache | kKovSMPrimary | kKovSMSecondary | kKovSMAppend;

constexpr int kMsgAppend = KovMSGS_IndexOf(83);

constexpr char kSystemLog[] = "System Log";

KovCS DefaultAppend(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                    KovStorageNode* secondary, KovDocHandle* handle, long long date,
                    KovCompressType in, KovCompressType out, KovCSGetDataFunc data) {
    return KovCSSM_ObjectAppend(server, group, primary, secondary, handle, date, in, out, data);
}
KovCSObjectAppendFunc g_append = DefaultAppend;

// Whether the object name an index-only add was given can name a stored
// object: 1 to 11 letters, digits or '$'. The name goes into the index row
// and from there into cache and archive paths of later retrievals.
bool StoredObjectName(const char (&name)[12]) {
    const std::size_t length = strnlen(name, sizeof name);
    if (length == 0 || length == sizeof name) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = name[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '$') return false;
    }
    return true;
}

// Whether the caller may index the stored bytes `handle` names without
// bringing them: 0 or 13 (or the look-up's failure).
KovCS MayIndexStored(KovServer* server, const KovApplGroup* group, const KovDocHandle* handle) {
    if ((server->conn.flags1 & kKovCF1InternalLogon) != 0) return 0;
    if (group->id_applgroup.id_perms & kGroupAdminRights) return 0;
    return KovCSP_DocHandleCheck(server, group, nullptr, handle);
}

// The group's segment field, or null.
const KovFieldFixedInfo* SegmentField(const KovApplGroup& group) {
    if (group.fields == nullptr) return nullptr;
    for (std::uint16_t i = 0; i < group.field_count; ++i)
        if (group.fields[i].mask & kSegmentField) return &group.fields[i];
    return nullptr;
}

// The segment field's value in `values`, read at the width of its type;
// 0 without a segment field or a value block.
KovDateType SegmentValue(const KovApplGroup& group, const KovField* values) {
    const KovFieldFixedInfo* field = SegmentField(group);
    if (field == nullptr || values == nullptr) return 0;
    return KovCSP_SegFilterValue(field->type, values[field - group.fields]);
}

// The connection that does a group's work: its own server's when it was
// read through one, else the caller's.
KovServer* GroupServer(KovServer* server, const KovApplGroup* group) {
    return group->owner != nullptr ? group->owner : server;
}

// Exchanges the system log's storing bit for its stand-in while an add
// runs and puts it back afterwards (see KovCSP_DocAdd).
class StoringBitSwap {
  public:
    explicit StoringBitSwap(KovServer* server) : server_(server) {
        KovConnectFlags1& flags = server_->conn.flags1;
        swapped_ = (flags & kKovCF1StoringSysLog) && !(flags & kStoringSwapped);
        if (swapped_) flags = (flags & ~kKovCF1StoringSysLog) | kStoringSwapped;
    }
    ~StoringBitSwap() {
        if (swapped_)
            server_->conn.flags1 = (server_->conn.flags1 | kKovCF1StoringSysLog) & ~kStoringSwapped;
    }
    StoringBitSwap(const StoringBitSwap&) = delete;
    StoringBitSwap& operator=(const StoringBitSwap&) = delete;

  private:
    KovServer* server_;
    bool swapped_ = false;
};

// Message 83 for an append to `handle`'s object on `primary`.
void PostAppend(KovServer* server, const KovApplGroup& group, KovStorageNode* primary,
                KovStorageNode* secondary, const KovDocHandle& handle) {
    KovNodeLog log;
    node_log(server, static_cast<std::uint8_t>(kKovSMCache), primary, secondary, &log);
    char object[sizeof handle.doc_name + 1] = {};
    std::memcpy(object, handle.doc_name, sizeof handle.doc_name);
    KovCSP_ChangeMsg(server, kMsgAppend, group.name, static_cast<int>(group.agid), log.node,
                     static_cast<int>(log.nid), log.server, object,
                     static_cast<long long>(handle.comp_off),
                     static_cast<long long>(handle.comp_len));
}

// Stores the document's bytes: appended to the open object of the disk
// cache or, when there is none to append to (11), stored as a new object
// under a new load id. Either way a document that goes to the cache alone
// is written as it arrives, never held whole in memory.
KovCS StoreBytes(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                 KovStorageNode* secondary, KovDocHandle* handle, KovDateType date,
                 char in_comp_type, char store_comp_type, KovCSGetDataFunc data) {
    KovCS rc = g_append(server, group, primary, secondary, handle, date, in_comp_type,
                        store_comp_type, data);
    if (rc == 0) {
        if (KovCSP_GroupLogFlags(server, group) & kKovAGLogStore)
            PostAppend(server, *group, primary, secondary, *handle);
        return 0;
    }
    if (rc != kKovCSNotFound) return rc;

    char load_id[sizeof handle->doc_name + 1] = {};
    rc = KovCS_GetLoadId(KovCS_GetLibraryServer(server), group, load_id);
    if (rc != 0) return rc;
    std::memcpy(handle->doc_name, load_id, sizeof handle->doc_name);
    handle->doc_name[sizeof handle->doc_name - 1] = '\0';
    std::uint32_t stored = 0;
    rc = KovCSP_SMStore(server, group, primary, secondary, kNewObjectFlags, handle->doc_name,
                        in_comp_type, store_comp_type, date, &stored, data);
    if (rc != 0) return rc;
    handle->doc_off = 0;
    handle->doc_len = 0;
    handle->comp_off = 0;
    handle->comp_len = stored;
    handle->comp_type = store_comp_type;
    handle->pri_nid = primary != nullptr ? primary->nid : 0;
    handle->sec_nid = secondary != nullptr ? secondary->nid : 0;
    return 0;
}

// Inserts the document's index row as a load of one document.
KovCS IndexDocument(KovServer* server, KovApplGroup* group, KovField* values, KovDocHandle* handle,
                    KovDateType date) {
    KovDocList list{};
    list.doc.values = values;
    list.doc.handle = handle;
    KovSegment segment{};
    KovLoad load{};
    load.agid = group->agid;
    load.pri_nid = handle->pri_nid;
    load.sec_nid = handle->sec_nid;
    std::memcpy(load.name, handle->doc_name, sizeof load.name);
    load.name[sizeof load.name - 1] = '\0';
    load.first_date = load.last_date = SegmentValue(*group, values);
    load.exp_date = date;  // the add date
    std::uint32_t rows = 0;
    KovConnectFlags2& flags2 = server->conn.flags2;
    const bool was_set = (flags2 & kKovCF2SingleDocAdd) != 0;
    flags2 |= kKovCF2SingleDocAdd;
    const KovCS rc = KovCS_DocLoad(server, group, &list, nullptr, &segment, &load, &rows);
    if (!was_set) flags2 &= ~kKovCF2SingleDocAdd;
    return rc;
}

// The request on a remote connection: the group without its applications,
// a one-document list with the value block, both nodes, the handle (which
// comes back filled), the date, both compression types and the data.
KovCS SendAdd(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
              KovStorageNode* secondary, KovField* values, KovDocHandle* handle, KovDateType date,
              char in_comp_type, char store_comp_type, KovCSGetDataFunc data) {
    KovDocList list{};
    list.doc.values = values;
    list.doc.handle = handle;
    return KovCSP_SendWithGroup(server, XPORT_DOC_ADD2, group, [&](KovXportClientArgs& args) {
        args.body.doc_list = &list;
        args.body.node = primary;
        args.body.node2 = secondary;
        args.body.doc_handle = handle;
        args.body.d1 = date;
        args.body.b1 = in_comp_type;
        args.body.b2 = store_comp_type;
        args.cb.get_data = data;
    });
}

}  // namespace

void KovCSP_SetObjectAppend(KovCSObjectAppendFunc append) {
    g_append = append != nullptr ? append : DefaultAppend;
}

KovCS KovCSP_DocAdd(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                    KovStorageNode* secondary, KovField* values, KovDocHandle* handle,
                    KovDateType date, char in_comp_type, char store_comp_type,
                    KovCSGetDataFunc data) {
    if (server == nullptr || group == nullptr || handle == nullptr) return kKovCSFailed;
    KovServer* on = GroupServer(server, group);
    KovCS rc;
    {
        const StoringBitSwap swap(on);
        auto local = [&]() -> KovCS {
            if (!(group->id_applgroup.doc_perms & kDocAddRight)) return kKovCSNotAuthorised;
            if (data == nullptr && handle->doc_name[0] != '\0' &&
                !StoredObjectName(handle->doc_name))
                return kKovCSFailed;
            if (data == nullptr && values != nullptr) {
                const KovCS may = MayIndexStored(on, group, handle);
                if (may != 0) return may;
            }
            if (data != nullptr) {
                const KovCS stored = StoreBytes(on, group, primary, secondary, handle, date,
                                                in_comp_type, store_comp_type, data);
                if (stored != 0) return stored;
            }
            if (values == nullptr) return 0;
            // The system log's own messages, added while the log is told
            // to keep no entries of them, are stored without a row.
            if (data != nullptr && std::strcmp(group->name, kSystemLog) == 0 &&
                (on->conn.flags2 & kKovCF2StopSysLogEntry))
                return 0;
            return IndexDocument(on, group, values, handle, date);
        };
        auto remote = [&] {
            return SendAdd(on, group, primary, secondary, values, handle, date, in_comp_type,
                           store_comp_type, data);
        };
        rc = KovCSP_Operation(on, local, remote);
    }
    KovCS_CancelClear(server);
    return rc;
}

KovCS KovCS_DocAdd(KovServer* server, KovApplGroup* group, KovStorageSet* set, KovField* values,
                   KovDocHandle* handle, char in_comp_type, char store_comp_type,
                   KovCSGetDataFunc data) {
    if (server == nullptr || group == nullptr) return kKovCSFailed;
    // A handle given without data names bytes stored already and is used
    // as it is; any other add starts from an empty one.
    KovDocHandle own{};
    if (handle == nullptr) {
        handle = &own;
    } else if (data != nullptr) {
        char* text = handle->text;
        *handle = KovDocHandle{};
        handle->text = text;
    }
    if (handle == &own || data != nullptr) handle->annot = group->ann_type == 'Y' ? 'N' : 'U';

    KovDateType date = KovDate_GetCurrent('D');
    if (const KovFieldFixedInfo* field = SegmentField(*group); field != nullptr && values) {
        date = KovDate_Convert(SegmentValue(*group, values), field->qual, 'D');
    }

    KovCS rc = 0;
    if (group->db_seg == 'S' ||
        (group->exp_type == 'L' && (data != nullptr || handle->doc_name[0] == '\0'))) {
        rc = kKovCSFailed;
    } else if (data == nullptr) {
        rc = KovCSP_DocAdd(GroupServer(server, group), group, nullptr, nullptr, values, handle,
                           date, in_comp_type, store_comp_type, nullptr);
    } else if (group->sid != 0 && (set == nullptr || set->sid != group->sid)) {
        rc = kKovCSNotPossible;
    } else {
        KovStorageNode* primary = nullptr;
        KovStorageNode* secondary = nullptr;
        rc = KovCS_StorageSetGetNodes(server, set, 0, -1, 1, &primary, &secondary);
        if (rc == 0) {
            KovServer* lib = GroupServer(server, group);
            KovSMLocationFlags tiers = kKovSMCache | kKovSMPrimary | kKovSMSecondary;
            KovServer* store_on = KovCSP_GetServer(lib, primary, secondary, &tiers);
            if (store_on == lib) {
                rc = KovCSP_DocAdd(lib, group, primary, secondary, values, handle, date,
                                   in_comp_type, store_comp_type, data);
            } else {
                rc = KovCSP_DocAdd(store_on, group, primary, secondary, nullptr, handle, date,
                                   in_comp_type, store_comp_type, data);
                if (rc == 0 && values != nullptr)
                    rc = KovCSP_DocAdd(lib, group, nullptr, nullptr, values, handle, date,
                                       in_comp_type, store_comp_type, nullptr);
            }
        }
    }
    KovCS_CancelClear(server);
    return rc;
}
