// Request operations that maintain storage sets and storage nodes (codes 46
// to 51) and the query of all sets (52). The read of one set with its node
// connections is zelcs_storage_info.cpp's, the choice of nodes
// zelcs_storage_nodes.cpp's.
//
// A delete names the set or node in its message as the catalogue holds it,
// not as the caller's record has it: the record of a remote client counts
// only for its ids.

#include <cstring>

#include "platform/zelmsgs.h"
#include "platform/zelsrcloc.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_storage_int.h"
#include "server/zelmsg.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_codes.h"
#include "wire/zelxport_srv.h"

namespace {

// Authority to change storage sets and nodes: system administrator or
// application-group administrator.
constexpr std::uint16_t kStorageAdmin = 0x14;

constexpr int kMsgNodeAdd = KovMSGS_IndexOf(92);
constexpr int kMsgNodeDelete = KovMSGS_IndexOf(93);
constexpr int kMsgNodeUpdate = KovMSGS_IndexOf(94);
constexpr int kMsgSetAdd = KovMSGS_IndexOf(95);
constexpr int kMsgSetDelete = KovMSGS_IndexOf(96);
constexpr int kMsgSetUpdate = KovMSGS_IndexOf(97);

const KovCSStorageCatalog* g_catalog = nullptr;

void PostNode(KovServer* server, int index, const KovStorageNode& node, KovSid sid,
              ZelSrcLoc where = ZelSrcLoc::current()) {
    (void)KovCS_Post(server, index, node.name, node.server, static_cast<short>(node.nid),
                     static_cast<int>(sid), "zelcs", static_cast<int>(where.line()));
}

void PostSet(KovServer* server, int index, const KovStorageSet& set,
             ZelSrcLoc where = ZelSrcLoc::current()) {
    (void)KovCS_Post(server, index, set.name, static_cast<int>(set.sid), "zelcs",
                     static_cast<int>(where.line()));
}

// The local frame of a maintenance operation: the catalogue and the
// authority are checked inside one unit of work, `work(catalogue)` runs in
// it, and `post` follows a commit.
template <typename Work, typename Post>
KovCS Maintain(KovServer* server, Work&& work, Post&& post) {
    const KovCSStorageCatalog* cat = g_catalog;
    if (cat == nullptr) return kKovCSFailed;
    const KovCS rc = KovCSP_UnitOfWork(server, [&]() -> KovCS {
        if (!KovCSP_HasAuthority(server, kStorageAdmin)) return kKovCSNotAuthorised;
        return work(*cat);
    });
    if (rc == 0) post();
    return rc;
}

// The operation bracket around a local frame or the remote request, which
// has a node or a set as its body.
template <typename Local>
KovCS Run(KovServer* server, Local&& local, KovXPortFunc code, KovStorageNode* node, KovSid sid,
          KovStorageSet* set) {
    return KovCSP_LocalOrSend(server, code, local, [&](KovXportClientArgs& args) {
        args.body.node = node;
        args.body.i1 = sid;
        args.body.storage_set = set;
    });
}

// The stored row of node `nid` of set `sid` into `out`; 11 when either is
// not there.
KovCS StoredNode(KovServer* server, const KovCSStorageCatalog& cat, KovSid sid, KovNid nid,
                 KovStorageNode* out) {
    KovStorageSet stored{};
    KovCS rc = cat.set_get_info(server, sid, &stored);
    if (rc == 0) {
        rc = kKovCSNotFound;
        for (std::uint16_t i = 0; i < stored.num_nodes; ++i) {
            if (stored.nodes[i].nid != nid) continue;
            *out = stored.nodes[i];
            rc = 0;
            break;
        }
    }
    std::free(stored.nodes);
    return rc;
}

void FreeRow(KovStorageSet* set) {
    KovCS_StorageSetFree(set);
}

}  // namespace

void KovCS_SetStorageCatalog(const KovCSStorageCatalog* catalog) {
    g_catalog = catalog;
}

const KovCSStorageCatalog* KovCSP_StorageCatalog() {
    return g_catalog;
}

void KovCSP_HideNodeLogons(const KovServer* server, KovStorageSet* set) {
    if (set == nullptr || (server->conn.flags1 & kKovCF1InternalLogon) != 0) return;
    const KovXportPri* pri = server->conn.xport_pri;
    const bool to_peer = (server->conn.flags1 & kKovCF1ServingStorageSet) != 0 ||
                         (pri != nullptr && (pri->saved_func == XPORT_SSET_QUERY ||
                                             pri->saved_func == XPORT_SSET_GET_INFO));
    if (!to_peer) return;
    for (std::uint16_t i = 0; i < set->num_nodes; ++i) {
        std::memset(set->nodes[i].logon, 0, sizeof set->nodes[i].logon);
        std::memset(set->nodes[i].passwd, 0, sizeof set->nodes[i].passwd);
    }
}

KovCS KovCS_StorageNodeAdd(KovServer* server, KovStorageNode* node, KovSid sid) {
    auto local = [&] {
        return Maintain(
            server,
            [&](const KovCSStorageCatalog& cat) -> KovCS {
                KovCS rc = cat.next_nid(server, node);
                if (rc != 0) return rc;
                KovCSP_Stamp(server, node->upd_userid, &node->upd_date);
                return cat.node_add(server, sid, node);
            },
            [&] { PostNode(server, kMsgNodeAdd, *node, sid); });
    };
    return Run(server, local, XPORT_SNODE_ADD, node, sid, nullptr);
}

KovCS KovCS_StorageNodeDelete(KovServer* server, KovStorageNode* node, KovSid sid) {
    KovStorageNode stored{};
    auto local = [&] {
        return Maintain(
            server,
            [&](const KovCSStorageCatalog& cat) -> KovCS {
                const KovCS rc = StoredNode(server, cat, sid, node->nid, &stored);
                return rc != 0 ? rc : cat.node_delete(server, sid, node->nid);
            },
            [&] { PostNode(server, kMsgNodeDelete, stored, sid); });
    };
    return Run(server, local, XPORT_SNODE_DELETE, node, sid, nullptr);
}

KovCS KovCS_StorageNodeUpdate(KovServer* server, KovStorageNode* node, KovSid sid) {
    auto local = [&] {
        return Maintain(
            server,
            [&](const KovCSStorageCatalog& cat) -> KovCS {
                KovCSP_Stamp(server, node->upd_userid, &node->upd_date);
                return cat.node_update(server, sid, node);
            },
            [&] { PostNode(server, kMsgNodeUpdate, *node, sid); });
    };
    return Run(server, local, XPORT_SNODE_UPDATE, node, sid, nullptr);
}

KovCS KovCS_StorageSetAdd(KovServer* server, KovStorageSet* set) {
    auto local = [&] {
        return Maintain(
            server,
            [&](const KovCSStorageCatalog& cat) -> KovCS {
                KovCS rc = cat.next_sid(server, &set->sid);
                if (rc != 0) return rc;
                KovCSP_Stamp(server, set->upd_userid, &set->upd_date);
                return cat.set_add(server, set);
            },
            [&] { PostSet(server, kMsgSetAdd, *set); });
    };
    return Run(server, local, XPORT_SSET_ADD, nullptr, 0, set);
}

KovCS KovCS_StorageSetDelete(KovServer* server, KovStorageSet* set) {
    KovStorageSet stored{};
    auto local = [&] {
        return Maintain(
            server,
            [&](const KovCSStorageCatalog& cat) -> KovCS {
                KovCS rc = cat.set_get_info(server, set->sid, &stored);
                std::free(stored.nodes);
                stored.nodes = nullptr;
                stored.num_nodes = 0;
                if (rc != 0) return rc;
                // The nodes go with the set; a set in use (5) rolls the
                // whole unit back, so it keeps them.
                rc = cat.node_delete(server, set->sid, 0);
                if (rc != 0 && rc != kKovCSNotFound) return rc;
                return cat.set_delete(server, set->sid);
            },
            [&] { PostSet(server, kMsgSetDelete, stored); });
    };
    return Run(server, local, XPORT_SSET_DELETE, nullptr, 0, set);
}

KovCS KovCS_StorageSetUpdate(KovServer* server, KovStorageSet* set) {
    auto local = [&] {
        return Maintain(
            server,
            [&](const KovCSStorageCatalog& cat) -> KovCS {
                KovCSP_Stamp(server, set->upd_userid, &set->upd_date);
                return cat.set_update(server, set);
            },
            [&] { PostSet(server, kMsgSetUpdate, *set); });
    };
    return Run(server, local, XPORT_SSET_UPDATE, nullptr, 0, set);
}

KovCS KovCS_StorageSetQuery(KovServer* server, KovCSRowCallback row) {
    auto local = [&]() -> KovCS {
        if (g_catalog == nullptr) return kKovCSFailed;
        const KovCSStorageCatalog& cat = *g_catalog;
        return KovCSP_UnitOfWork(server, [&] {
            return KovCSP_QueryRows<KovStorageSet>(
                server, row, FreeRow, [&](KovStorageSet* set, bool first) -> KovCS {
                    const KovCS read =
                        first ? cat.set_query(server, set) : cat.set_query_next(server, set);
                    if (read == 0) KovCSP_HideNodeLogons(server, set);
                    return read;
                });
        });
    };
    return KovCSP_LocalOrSend(server, XPORT_SSET_QUERY, local,
                              [&](KovXportClientArgs& args) { args.cb.row = row; });
}
