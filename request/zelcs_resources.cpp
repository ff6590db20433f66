// Request operations on resource groups and their handles: a group's next
// resource id (code 66), adding a handle (63), reading one (64), listing a
// group's handles (161, older 65), deleting handles (154) and retrieving a
// resource group's bytes from the node that holds it (166, older 62); the
// routing functions that choose the node for a retrieval and that delete
// the handles of resources whose objects are gone; the handle's compare
// and free.
//
// A handle names where a stored object lies, so changing or removing one
// takes the rights of storing (document permission 0x2) or deleting
// (0x4) documents in the group, read from the catalogue with the caller's
// own ids; the server's own internal connections are not asked. A client's
// retrieval names its handle by resource id only: the handle it sends is
// replaced by the stored one of the bound group.

#include "request/zelcs_resources.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/zelmsgs.h"
#include "request/zelcs_bind.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_objects.h"
#include "request/zelcs_resources_cat.h"
#include "request/zelcs_route.h"
#include "request/zelcs_storage.h"
#include "storage/zelcssm_docget.h"
#include "storage/zelcssm_object.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_codes.h"

namespace {

// The caller's document permissions the operations need.
constexpr std::uint16_t kDocView = 0x1;
constexpr std::uint16_t kDocAdd = 0x2;
constexpr std::uint16_t kDocDelete = 0x4;
// A primary node that keeps its objects in the cache only.
constexpr KovNodeStatus kCacheOnly = 0x10;

constexpr int kMsgResGet = KovMSGS_IndexOf(67);

std::atomic<const KovCSResourceCatalog*> g_catalog{nullptr};

bool Internal(const KovServer* server) {
    return (server->conn.flags1 & kKovCF1InternalLogon) != 0;
}

// The caller's document permissions on group `agid`, as the binding of a
// client's group record reads them: the group with the row that applies to
// the caller's own ids, passed through the group permission check. 0, 13
// when no row applies or the check denies, or the catalogue's failure.
KovCS CallerDocPerms(KovServer* server, KovAgid agid, std::uint16_t* doc_perms) {
    *doc_perms = 0;
    const KovCSApplGroupCatalog* groups = KovCSP_ApplGroupCatalog();
    if (groups == nullptr) return kKovCSFailed;
    if (server->sec_id == nullptr || server->sec_id->list == nullptr) return kKovCSNotAuthorised;
    const char* list = server->sec_id->list;
    KovApplGroup stored{};
    KovCS rc = groups->group_get_info(server, agid, list, &stored);
    if (rc == 0) rc = KovCSP_ApplGroupPermsCheck(server, 1, &stored, kKovCSPermsWiden, list);
    if (rc == 0) *doc_perms = stored.id_applgroup.doc_perms;
    (void)ZelXDR_Free(ZelXDR_KovApplGroup, &stored);
    return rc == kKovCSNotFound ? kKovCSNotAuthorised : rc;
}

// Whether the caller holds document right `right` on group `agid`: 0, 13,
// or a failure. Runs inside the unit of work.
KovCS MayChange(KovServer* server, KovAgid agid, std::uint16_t right) {
    if (Internal(server)) return 0;
    std::uint16_t perms = 0;
    const KovCS rc = CallerDocPerms(server, agid, &perms);
    if (rc != 0) return rc;
    return (perms & right) ? 0 : kKovCSNotAuthorised;
}

void Release(KovResHandle* handle) {
    (void)KovCS_ResHandleFree(handle);
}

// Message 67 for a retrieval of `handle` found at `where`.
void PostRetrieved(KovServer* server, const KovApplGroup& group, const KovStorageNode* node,
                   const KovResHandle& handle, KovSMLocationFlags where, double seconds) {
    KovNodeLog log;
    node_log(server, static_cast<std::uint8_t>(where), node, nullptr, &log);
    // The document handle names the resource only.
    KovDocHandle named{};
    named.resource = handle.rid;
    (void)KovCS_HandleMsg(server, kMsgResGet, &named, 'D', nullptr, 'S', group.name, 'I',
                          static_cast<int>(group.agid), 'S', log.node, 'I',
                          static_cast<int>(log.nid), 'S', log.server, 'D', seconds, 'V');
}

// Compares two values: negative, 0 or positive.
template <typename T>
int Order(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

void KovCS_SetResourceCatalog(const KovCSResourceCatalog* catalog) {
    g_catalog.store(catalog, std::memory_order_release);
}

const KovCSResourceCatalog* KovCSP_ResourceCatalog() {
    return g_catalog.load(std::memory_order_acquire);
}

KovCS KovCS_ResGetId(KovServer* server, KovAgid agid, KovRid* rid) {
    return KovCSP_LocalOrSend(
        server, XPORT_RES_GET_ID,
        [&]() -> KovCS {
            const KovCSResourceCatalog* cat = KovCSP_ResourceCatalog();
            if (cat == nullptr || rid == nullptr) return kKovCSFailed;
            return KovCSP_UnitOfWork(server, [&] { return cat->next_rid(server, agid, rid); });
        },
        [&](KovXportClientArgs& args) {
            args.body.i1 = agid;
            args.out.word = rid;
        });
}

KovCS KovCS_ResHandleAdd(KovServer* server, KovResHandle* handle) {
    return KovCSP_LocalOrSend(
        server, XPORT_RES_HANDLE_ADD,
        [&]() -> KovCS {
            const KovCSResourceCatalog* cat = KovCSP_ResourceCatalog();
            if (cat == nullptr || handle == nullptr) return kKovCSFailed;
            return KovCSP_UnitOfWork(server, [&] {
                const KovCS rc = MayChange(server, handle->agid, kDocAdd);
                return rc != 0 ? rc : cat->handle_add(server, handle);
            });
        },
        [&](KovXportClientArgs& args) { args.body.res_handle = handle; });
}

KovCS KovCSP_ResHandleDelete(KovServer* server, KovAgid agid, std::uint16_t count, KovRid* rids) {
    return KovCSP_LocalOrSend(
        server, XPORT_RES_HANDLE_DELETE,
        [&]() -> KovCS {
            const KovCSResourceCatalog* cat = KovCSP_ResourceCatalog();
            if (cat == nullptr || (count != 0 && rids == nullptr)) return kKovCSFailed;
            return KovCSP_UnitOfWork(server, [&] {
                KovCS rc = MayChange(server, agid, kDocDelete);
                // The catalogue reads no ids as every handle of the group;
                // a request that names none deletes none.
                if (rc == 0 && count != 0) rc = cat->handle_delete(server, agid, count, rids);
                return rc;
            });
        },
        [&](KovXportClientArgs& args) {
            args.body.i1 = agid;
            args.body.rid_count = count;
            args.body.rids = rids;
        });
}

KovCS KovCS_ResHandleGetInfo(KovServer* server, KovAgid agid, KovServer* owner, KovRid rid,
                             KovResHandle** handle) {
    *handle = nullptr;
    const KovCS rc = KovCSP_OperationOn(
        server, owner != nullptr ? owner : server,
        [&](KovServer* on) -> KovCS {
            const KovCSResourceCatalog* cat = KovCSP_ResourceCatalog();
            if (cat == nullptr) return kKovCSFailed;
            return KovCSP_UnitOfWork(on, [&] {
                return KovCSP_GetInfo<KovResHandle>(
                    handle, [&](KovResHandle* read) { return cat->get_info(on, agid, rid, read); },
                    Release);
            });
        },
        [&](KovServer* on) -> KovCS {
            void* record = nullptr;
            const KovCS sent =
                KovCSP_Send(on, XPORT_RES_HANDLE_GET_INFO, [&](KovXportClientArgs& args) {
                    args.body.i1 = agid;
                    args.body.i2 = rid;
                    args.out.record = &record;
                });
            if (sent != 0 || record == nullptr) {
                Release(static_cast<KovResHandle*>(record));
                return sent != 0 ? sent : kKovCSFailed;
            }
            *handle = static_cast<KovResHandle*>(record);
            return 0;
        });
    // The handle remembers the connection it was read through.
    if (rc == 0 && *handle != nullptr) (*handle)->owner = owner;
    return rc;
}

KovCS KovCS_ResHandleQuery(KovServer* server, KovAgid agid, std::int32_t count,
                           KovCSRowCallback row) {
    return KovCSP_LocalOrSend(
        server, XPORT_RES_HANDLE_QUERY1,
        [&]() -> KovCS {
            const KovCSResourceCatalog* cat = KovCSP_ResourceCatalog();
            if (cat == nullptr || row == nullptr) return kKovCSFailed;
            const std::int32_t limit = count > 0 ? count : 0;
            return KovCSP_UnitOfWork(server, [&] {
                return KovCSP_QueryRows<KovResHandle>(
                    server, row, Release, [&](KovResHandle* handle, bool first) {
                        return first ? cat->handle_query(server, agid, limit, handle)
                                     : cat->handle_query_next(server, handle);
                    });
            });
        },
        [&](KovXportClientArgs& args) {
            args.body.i1 = agid;
            args.body.i2 = count;
            args.cb.row = row;
        });
}

KovCS KovCSP_ResGet(KovServer* server, KovApplGroup* group, KovStorageNode* node, char comp_type,
                    KovResHandle* handle, std::uint32_t options, KovCSDataCallback data) {
    if (group == nullptr || handle == nullptr) return kKovCSFailed;
    KovServer* on = group->owner != nullptr ? group->owner : server;
    return KovCSP_Operation(
        on,
        [&]() -> KovCS {
            if (!(group->id_applgroup.doc_perms & kDocView)) return kKovCSNotAuthorised;
            const bool logged = (KovCSP_GroupLogFlags(on, group) & kKovAGLogRetrieve) != 0;
            const auto start = std::chrono::steady_clock::now();
            KovSMLocationFlags where = 0;
            const KovCS rc =
                KovCSSM_ResGet(on, group, node, comp_type, handle, &options, &where, data);
            if (rc == 0 && logged) {
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                PostRetrieved(on, *group, node, *handle, where, seconds);
            }
            return rc;
        },
        [&] {
            return KovCSP_SendWithGroup(on, XPORT_RES_GET1, group, [&](KovXportClientArgs& args) {
                args.body.node = node;
                args.body.b1 = comp_type;
                args.body.res_handle = handle;
                args.body.u1 = options;
                args.cb.data = data;
            });
        });
}

KovCS KovCSP_ResGetRequest(KovServer* server, KovApplGroup* group, KovStorageNode* node,
                           char comp_type, KovResHandle* handle, std::uint32_t options,
                           KovCSDataCallback data) {
    if (group == nullptr || handle == nullptr) return kKovCSFailed;
    if (!KovCSP_IsLocal(server) || Internal(server))
        return KovCSP_ResGet(server, group, node, comp_type, handle, options, data);
    // The group is the bound one; of the client's handle only the resource
    // id is taken.
    const KovCSResourceCatalog* cat = KovCSP_ResourceCatalog();
    if (cat == nullptr) return kKovCSFailed;
    KovResHandle stored{};
    KovCS rc = KovCS_Startup(server);
    if (rc != 0) return rc;
    rc = KovCS_Shutdown(server, KovCSP_UnitOfWork(server, [&] {
                            return cat->get_info(server, group->agid, handle->rid, &stored);
                        }));
    if (rc != 0) return rc;
    return KovCSP_ResGet(server, group, node, comp_type, &stored, options, data);
}

KovCS KovCS_ResGet(KovServer* server, KovApplGroup* group, KovStorageSet* set, char comp_type,
                   KovResHandle* handle, std::uint32_t options, KovCSDataCallback data) {
    if (group == nullptr || handle == nullptr) return kKovCSFailed;
    KovServer* chooser = group->owner != nullptr ? group->owner : server;
    KovStorageNode* primary = nullptr;
    KovStorageNode* secondary = nullptr;
    KovCS rc = KovCS_StorageSetGetNodes(chooser, set, handle->pri_nid, handle->sec_nid, 0, &primary,
                                        &secondary);
    if (rc == 0) {
        KovSMLocationFlags tiers = kKovSMCache;
        KovServer* on = KovCSP_GetServer(server, primary, secondary, &tiers);
        rc = KovCSP_ResGet(on, group, primary, comp_type, handle, options, data);
    }
    KovCS_CancelClear(server);
    return rc;
}

KovCS KovCS_ResHandleDelete(KovServer* server, KovApplGroup* group, KovStorageSet* set,
                            KovNid primary_nid, KovNid secondary_nid, std::uint16_t count,
                            KovRid* rids) {
    if (group == nullptr || (count != 0 && rids == nullptr)) return kKovCSFailed;
    KovStorageNode* primary = nullptr;
    KovStorageNode* secondary = nullptr;
    KovCS rc =
        KovCS_StorageSetGetNodes(server, set, primary_nid, secondary_nid, 0, &primary, &secondary);
    if (rc != 0) return rc;
    // Without a primary, or on a node that keeps nothing but cache copies,
    // there is no archive copy to miss.
    if (primary == nullptr || (primary->status & kCacheOnly)) return 0;
    KovSMLocationFlags tiers = kKovSMPrimary;
    KovServer* on = KovCSP_GetServer(server, primary, secondary, &tiers);
    std::vector<KovRid> gone;
    gone.reserve(count);
    for (std::uint16_t i = 0; i < count && rc == 0; ++i) {
        const std::string name = std::to_string(rids[i]);
        char status = 0;
        rc = KovCSP_SMQuery(on, group, primary, secondary, kKovSMPrimary | kKovSMMustFind, nullptr,
                            name.c_str(), 0, 0, &status, nullptr);
        // An object that is not found is what is looked for; any other
        // failure stops the walk.
        if (rc == kKovCSNotFound) {
            gone.push_back(rids[i]);
            rc = 0;
        }
    }
    if (rc == 0 && !gone.empty()) {
        rc = KovCSP_ResHandleDelete(server, group->agid, static_cast<std::uint16_t>(gone.size()),
                                    gone.data());
    }
    KovCS_CancelClear(server);
    return rc;
}

int KovCS_ResHandleCmp(const KovResHandle* a, const KovResHandle* b) {
    // Field by field, in the record's order: the padding between them holds
    // nothing.
    if (int c = Order(a->agid, b->agid)) return c;
    if (int c = Order(a->rid, b->rid)) return c;
    if (int c = Order(a->pri_nid, b->pri_nid)) return c;
    if (int c = Order(a->sec_nid, b->sec_nid)) return c;
    if (int c = Order(static_cast<unsigned char>(a->comp_type),
                      static_cast<unsigned char>(b->comp_type)))
        return c;
    if (int c = Order(a->add_date, b->add_date)) return c;
    if (int c = Order(a->comp_size, b->comp_size)) return c;
    if (int c = Order(a->decomp_size, b->decomp_size)) return c;
    // Handles read through two connections are two servers' handles.
    return Order(reinterpret_cast<std::uintptr_t>(a->owner),
                 reinterpret_cast<std::uintptr_t>(b->owner));
}

KovResHandle* KovCS_ResHandleFree(KovResHandle* handle) {
    return KovCSP_FreePlain(handle);
}
