// The choice of the primary and the secondary storage node of a set for a
// store or a retrieval.
//
// A load candidate is a node that takes loads (status 0x02) of one of the
// two kinds that can (0x04 or 0x10). A fixed set ('F') stores to its first
// load candidate. A local set ('L') stores preferably on this side: to the
// first candidate whose connection is a local one, else to the candidate
// that the setting ZEL_LOCAL_SRVR names, else to the first served through
// the requesting connection, else to the first candidate at all. A
// retrieval without a node id uses the first primary node open to
// retrievals (0x04 with 0x08). The secondary step is the same for every
// way the primary was found, on a local connection and over TCP/IP alike.

#include <cstdlib>
#include <string>

#include "platform/zelcfg.h"
#include "platform/zelos.h"
#include "platform/zelprof.h"
#include "platform/zelsettings.h"
#include "request/zelcs_storage.h"

namespace {

constexpr KovNodeStatus kNoConnection = 0x01;
constexpr KovNodeStatus kLoad = 0x02;
constexpr KovNodeStatus kPrimary = 0x04;
constexpr KovNodeStatus kRetrieval = 0x08;  // with 0x04; without it: automatic secondary
constexpr KovNodeStatus kCacheOnly = 0x10;
constexpr KovNodeStatus kOtherInstance = 0x80;

// Storage-set status bit: no automatic secondary node.
constexpr std::uint32_t kNoAutoSecondary = 0x01;

bool IsLoadCandidate(const KovStorageNode& node) {
    return (node.status & kLoad) != 0 && (node.status & (kPrimary | kCacheOnly)) != 0;
}

bool HasLocalConnection(const KovStorageNode& node) {
    return node.conn != nullptr && node.conn->conn.kind == kKovConnLocal;
}

template <typename Test>
KovStorageNode* First(KovStorageSet* set, Test&& test) {
    for (std::uint16_t i = 0; i < set->num_nodes; ++i) {
        if (test(set->nodes[i])) return &set->nodes[i];
    }
    return nullptr;
}

KovStorageNode* ById(KovStorageSet* set, KovNid nid) {
    return First(set, [nid](const KovStorageNode& n) { return n.nid == nid; });
}

// The name of the local server (ZEL_LOCAL_SRVR of section "CFG"): from the
// connection's own settings when it is local, from a fresh read of its
// instance's settings over TCP/IP; empty when there is none.
std::string LocalServerName(const KovServer* server) {
    std::string name;
    if (server->conn.kind == kKovConnLocal) {
        name = KovSET_CfgString(kKovSetLocalSrvr, server->conn.cfg);
    } else {
        KovProfileBuffer cfg = nullptr;
        if (KovCFG_InitEnvironment(server->instance, &cfg) == 0) {
            name = KovSET_CfgString(kKovSetLocalSrvr, cfg);
        }
        std::free(cfg);
    }
    // As long as the node names it is compared with.
    if (name.size() > 255) name.resize(255);
    return name;
}

KovStorageNode* LocalLoadNode(const KovServer* server, KovStorageSet* set) {
    KovStorageNode* node = First(
        set, [](const KovStorageNode& n) { return IsLoadCandidate(n) && HasLocalConnection(n); });
    if (node != nullptr) return node;
    const std::string local = LocalServerName(server);
    if (!local.empty()) {
        node = First(set, [&](const KovStorageNode& n) {
            return IsLoadCandidate(n) && n.conn != nullptr && !HasLocalConnection(n) &&
                   ZelOS_stricmp(n.server, local.c_str()) == 0;
        });
        if (node != nullptr) return node;
    }
    node = First(set, [](const KovStorageNode& n) {
        return IsLoadCandidate(n) && (n.status & kNoConnection) != 0;
    });
    if (node != nullptr) return node;
    return First(set, IsLoadCandidate);
}

// The secondary of primary `p`; 0 or 11.
KovCS Secondary(KovStorageSet* set, const KovStorageNode& p, KovNid secondary_nid,
                KovStorageNode** secondary) {
    const bool own_instance = (p.status & kOtherInstance) == 0;
    if (secondary_nid > 0 && own_instance) {
        *secondary = ById(set, secondary_nid);
        return *secondary != nullptr ? 0 : kKovCSNotFound;
    }
    if (secondary_nid < 0) {
        if (p.sec_nid == 0) return 0;
        *secondary = ById(set, p.sec_nid);
        return *secondary != nullptr ? 0 : kKovCSNotFound;
    }
    if (set->word_7128 & kNoAutoSecondary) return 0;
    *secondary = First(set, [](const KovStorageNode& n) {
        return ((n.status & kRetrieval) != 0 && (n.status & kPrimary) == 0) || n.nid == 0;
    });
    return 0;
}

}  // namespace

KovCS KovCS_StorageSetGetNodes(KovServer* server, KovStorageSet* set, KovNid primary_nid,
                               KovNid secondary_nid, std::int32_t store, KovStorageNode** primary,
                               KovStorageNode** secondary) {
    *primary = nullptr;
    *secondary = nullptr;
    if (set == nullptr || set->num_nodes == 0 || set->nodes == nullptr) return 0;

    KovStorageNode* p = nullptr;
    if (store != 0) {
        if (set->load_type == 'F') {
            p = First(set, IsLoadCandidate);
        } else if (set->load_type == 'L') {
            p = LocalLoadNode(server, set);
        } else {
            return kKovCSFailed;
        }
        if (p == nullptr) return primary_nid != 0 ? kKovCSNotFound : 0;
    } else if (primary_nid == 0) {
        p = First(set, [](const KovStorageNode& n) {
            return (n.status & (kPrimary | kRetrieval)) == (kPrimary | kRetrieval);
        });
        if (p == nullptr) return 0;
    } else {
        p = ById(set, primary_nid);
        if (p == nullptr) return kKovCSNotFound;
    }
    *primary = p;
    return Secondary(set, *p, secondary_nid, secondary);
}
