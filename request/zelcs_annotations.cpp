// Request operations on annotations: add, update, delete, the query of a
// document's annotations and the check whether it has any (see
// zelcs_annotations.h). They run on the server the group (or, for the
// query, the owner argument) names through its owner link. The catalogue rows are reached through
// the table of zelcs_bind.h; the document's annotation flag through the database core's document
// update.

#include "request/zelcs_annotations.h"

#include <cstdlib>
#include <cstring>

#include "db/zeldoc.h"
#include "platform/zeldate.h"
#include "request/zelcs_bind.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_route.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_codes.h"

namespace {

// The caller's annotation rights of a group record.
constexpr std::uint16_t kAnnAdd = 0x02;
constexpr std::uint16_t kAnnDelete = 0x04;
constexpr std::uint16_t kAnnUpdate = 0x08;
// Bits of the system parameters' second mask that forbid annotations of a
// kind of holder.
constexpr KovSystemMask2 kNoPublicAnn = 0x01;
constexpr KovSystemMask2 kNoUserAnn = 0x02;
constexpr KovSystemMask2 kNoGroupAnn = 0x04;
// Mask bit of the field whose value decides a document's expiry.
constexpr std::uint16_t kExpiryField = 0x10;

// The messages of a change: for the annotations of everybody and of one
// holder.
struct Messages {
    int everybody;
    int holder;
};
constexpr Messages kAddMsgs{KovMSGS_IndexOf(68), KovMSGS_IndexOf(69)};
constexpr Messages kDeleteMsgs{KovMSGS_IndexOf(70), KovMSGS_IndexOf(71)};
constexpr Messages kUpdateMsgs{KovMSGS_IndexOf(173), KovMSGS_IndexOf(174)};

void Post(KovServer* server, const Messages& msgs, const KovApplGroup& group, const KovAnn& ann,
          ZelSrcLoc where = ZelSrcLoc::current()) {
    if (ann.id == 0) {
        KovCSP_ChangeMsg(server, KovCSP_MsgSite(msgs.everybody, where), group.name,
                         static_cast<int>(group.agid));
    } else {
        KovCSP_ChangeMsg(server, KovCSP_MsgSite(msgs.holder, where), static_cast<int>(ann.id),
                         group.name, static_cast<int>(group.agid));
    }
}

// Whether the system parameters forbid annotations of this holder's kind.
bool Forbidden(const KovServer* server, KovId holder) {
    const KovSystemMask2 mask = server->system != nullptr ? server->system->sys_mask2 : 0;
    if (holder == 0) return (mask & kNoPublicAnn) != 0;
    if (holder < KovCSP_MinGid(server)) return (mask & kNoUserAnn) != 0;
    return (mask & kNoGroupAnn) != 0;
}

// The document's expiry value: for a group that expires documents by their
// date, the value of the first field marked for expiry, read at its width.
KovDateType ExpiryValue(const KovApplGroup& group, const KovDoc& doc) {
    if (group.exp_type != 'A' || doc.values == nullptr) return 0;
    for (std::uint16_t i = 0; i < group.field_count; ++i) {
        if (!(group.fields[i].mask & kExpiryField)) continue;
        switch (group.fields[i].type) {
            case 'I':
                return doc.values[i].i32;
            case 'N':
                return doc.values[i].i16;
            case 'B':
                return doc.values[i].i64;
            default:
                return 0;
        }
    }
    return 0;
}

// Sets the document's annotation flag in its index row when the group
// keeps one there; the document's segment table must be one of the group's
// writable segments.
KovCS SetDocFlag(KovServer* server, KovApplGroup* group, const KovDoc* doc, char flag) {
    if (group->ann_type != 'Y') return 0;
    if (doc->handle == nullptr) return kKovCSFailed;
    KovCS rc = KovCSP_SegmentCheck(server, group->agid, doc->table_name);
    if (rc != 0) return rc;
    // The row is found by the document's values and location; the flag the
    // client's copy holds may be stale, so the old one is taken to be the
    // other one and the column is always written.
    KovDocHandle old_handle = *doc->handle;
    old_handle.annot = flag == 'Y' ? 'N' : 'Y';
    KovDoc old_doc = *doc;
    old_doc.handle = &old_handle;
    KovDocHandle new_handle = *doc->handle;
    new_handle.annot = flag;
    KovDoc new_doc = *doc;
    new_doc.handle = &new_handle;
    return KovDB_DocUpdate(server, group, nullptr, &old_doc, &new_doc);
}

// One add, update or delete, on the group's owner link when it has one
// (the annotations are those of the server the group was read from), else
// on `server`: the remote request with the group sent without its
// applications, or `local(on, catalogue)` in one unit of work followed by
// the message when the log flag asks for it.
template <typename Local>
KovCS Change(KovServer* server, KovXPortFunc code, KovApplGroup* group, KovDoc* doc, KovAnn* ann,
             std::uint32_t log_bit, const Messages& msgs, Local&& local) {
    KovServer* on = KovCSP_GroupServer(server, group);
    // Not KovCSP_OperationOn: an entry that fails on `on` returns at once,
    // leaving the requesting connection's cancel state as it is.
    KovCS rc = KovCS_Startup(on);
    if (rc != 0) return rc;
    rc = KovCSP_LocalOrRemote(
        on,
        [&] {
            const KovCSApplGroupCatalog* cat = KovCSP_ApplGroupCatalog();
            const KovCS changed = cat == nullptr
                                      ? kKovCSFailed
                                      : KovCSP_UnitOfWork(on, [&] { return local(on, *cat); });
            if (changed == 0 && (KovCSP_GroupLogFlags(on, group) & log_bit))
                Post(on, msgs, *group, *ann);
            return changed;
        },
        [&] {
            return KovCSP_SendWithGroup(on, code, group, [&](KovXportClientArgs& args) {
                args.body.doc = doc;
                args.body.ann = ann;
            });
        });
    rc = KovCS_Shutdown(on, rc);
    KovCS_CancelClear(server);
    return rc;
}

}  // namespace

KovCS KovCS_AnnAdd(KovServer* server, KovApplGroup* group, KovDoc* doc, KovAnn* ann) {
    return Change(server, XPORT_ANN_ADD, group, doc, ann, kKovAGLogAnnAdd, kAddMsgs,
                  [&](KovServer* on, const KovCSApplGroupCatalog& cat) -> KovCS {
                      if (!(group->id_applgroup.ann_perms & kAnnAdd) || Forbidden(on, ann->id))
                          return kKovCSNotAuthorised;
                      // The author is the caller, whoever the client named.
                      std::memcpy(ann->userid, on->msg_info.user_id, sizeof ann->userid);
                      ann->userid[sizeof ann->userid - 1] = '\0';
                      if (ann->time_stamp <= 0) ann->time_stamp = KovDate_GetCurrent('Z');
                      std::memcpy(ann->table_name, doc->table_name, sizeof ann->table_name);
                      ann->table_name[sizeof ann->table_name - 1] = '\0';
                      ann->doc_exp_date = ExpiryValue(*group, *doc);
                      const KovCS rc = cat.ann_add(on, group, doc, ann);
                      return rc != 0 ? rc : SetDocFlag(on, group, doc, 'Y');
                  });
}

KovCS KovCS_AnnUpdate(KovServer* server, KovApplGroup* group, KovDoc* doc, KovAnn* ann) {
    return Change(server, XPORT_ANN_UPDATE, group, doc, ann, kKovAGLogAnnUpdate, kUpdateMsgs,
                  [&](KovServer* on, const KovCSApplGroupCatalog& cat) -> KovCS {
                      if (!(group->id_applgroup.ann_perms & kAnnUpdate)) return kKovCSNotAuthorised;
                      return cat.ann_update(on, group, doc, ann);
                  });
}

KovCS KovCS_AnnDelete(KovServer* server, KovApplGroup* group, KovDoc* doc, KovAnn* ann) {
    return Change(server, XPORT_ANN_DELETE, group, doc, ann, kKovAGLogAnnDelete, kDeleteMsgs,
                  [&](KovServer* on, const KovCSApplGroupCatalog& cat) -> KovCS {
                      if (!(group->id_applgroup.ann_perms & kAnnDelete)) return kKovCSNotAuthorised;
                      KovCS rc =
                          cat.ann_delete(on, group, 0, nullptr, doc, ann, nullptr, ann->id, 0);
                      if (rc != 0 || group->ann_type != 'Y') return rc;
                      std::int32_t count = 0;
                      rc = cat.ann_count(on, group->agid, doc->handle, nullptr, &count);
                      if (rc == kKovCSNotFound && count == 0)
                          return SetDocFlag(on, group, doc, 'N');
                      return rc;
                  });
}

KovCS KovCS_AnnQuery(KovServer* server, KovAgid agid, KovServer* owner, KovDocHandle* handle,
                     KovCSRowCallback row) {
    KovServer* on = owner != nullptr ? owner : server;
    // Not KovCSP_OperationOn: an entry that fails on `on` returns at once,
    // leaving the requesting connection's cancel state as it is.
    KovCS rc = KovCS_Startup(on);
    if (rc != 0) return rc;
    auto local = [&]() -> KovCS {
        const KovCSApplGroupCatalog* cat = KovCSP_ApplGroupCatalog();
        if (cat == nullptr || on->sec_id == nullptr) return kKovCSFailed;
        return KovCSP_UnitOfWork(on, [&] {
            // Administrators of the system or of the group see every
            // annotation; anybody else those of its own ids.
            const char* ids = on->sec_id->list;
            if (KovCSP_HasAuthority(on, 0x14)) {
                ids = nullptr;
            } else {
                KovIdApplGroup applying{};
                const KovCS read = cat->group_id_get_info(on, agid, ids, 0, 0, &applying);
                std::free(applying.q_restrict);
                if (read == 0 && (applying.id_perms & 0x06))
                    ids = nullptr;
                else if (read != 0 && read != kKovCSNotFound)
                    return read;
            }
            if (row == nullptr) {
                std::int32_t count = 0;
                const KovCS counted = cat->ann_count(on, agid, handle, ids, &count);
                if (counted == 0) handle->annot = 'Y';
                if (counted == kKovCSNotFound) handle->annot = 'N';
                return KovCSP_NoneIsSuccess(counted);
            }
            return KovCSP_QueryRows<KovAnn>(
                on, row, [](KovAnn* a) { (void)KovCS_AnnFree(a); },
                [&](KovAnn* a, bool first) {
                    return first ? cat->ann_query(on, agid, handle, ids, a)
                                 : cat->ann_query_next(on, a);
                });
        });
    };
    auto remote = [&] {
        return KovCSP_Send(on, XPORT_ANN_QUERY, [&](KovXportClientArgs& args) {
            args.body.i1 = agid;
            args.body.doc_handle = handle;
            args.body.i2 = row != nullptr ? 1 : 0;
            args.cb.row = row;
        });
    };
    rc = KovCS_Shutdown(on, KovCSP_LocalOrRemote(on, local, remote));
    KovCS_CancelClear(server);
    return rc;
}

KovAnn* KovCS_AnnFree(KovAnn* ann) {
    return KovCSP_FreeOwned(ann, ZelXDR_KovAnn);
}
