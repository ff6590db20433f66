// The read of one storage set with a connection for each of its nodes
// (code 53), and the release of such a set.
//
// A node's connection is shared with the first earlier node of the same
// server text, lent by the caller's callback, or made here: a connection
// record modelled on the requesting connection (its identity, code pages,
// server id, install path, and by reference its cached system parameters,
// logged-on user and converter cache), pointed at the node's host and port.
// The server text of a node that gets a record of its own keeps only its
// host part; a later node whose text still carries the same port therefore
// no longer matches it and gets a record of its own.

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/zelcfg.h"
#include "platform/zelos.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_storage_int.h"
#include "wire/zelxdr.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_codes.h"

namespace {

// Node status bits read here.
constexpr KovNodeStatus kNoConnection = 0x01;   // served through the requesting connection
constexpr KovNodeStatus kOtherInstance = 0x80;  // the description names the server's instance

void CopyText(char* to, std::size_t size, std::string_view text) {
    const std::size_t n = text.size() < size ? text.size() : size - 1;
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

// Cuts the port off `text` (at its last ':') and returns it: 0 when there
// is none or it is not a decimal number from 1 to 65,535 (the default port
// is then used, as for a text without one).
std::uint16_t SplitPort(char* text) {
    char* colon = std::strrchr(text, ':');
    if (colon == nullptr) return 0;
    *colon = '\0';
    const char* digits = colon + 1;
    unsigned long port = 0;
    if (*digits == '\0') return 0;
    for (const char* p = digits; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return 0;
        port = port * 10 + static_cast<unsigned long>(*p - '0');
        if (port > 65535) return 0;
    }
    return static_cast<std::uint16_t>(port);
}

// Releases a connection record made here: its transport when it was
// opened, the settings the callback may have put into its block, the
// record. What it shares with the requesting connection stays.
void ReleaseNodeServer(KovServer* node_server) {
    if (node_server->conn.kind == kKovConnTcpIp) KovXPORT_ClientClose(node_server);
    KovPRIV_FreeServerConnectionInfo(&node_server->conn);
    std::free(node_server);
}

// Gives `node` a new connection record, or the one the callback lends. 0
// or 9.
KovCS Connect(KovServer* req, KovStorageNode* node, KovCSNodeServerFunc callback) {
    const std::uint16_t port = SplitPort(node->server);
    auto* s = static_cast<KovServer*>(std::calloc(1, sizeof(KovServer)));
    if (s == nullptr) return kKovCSNoMemory;
    const std::string_view host(node->server, strnlen(node->server, sizeof node->server));
    const bool other_instance = (node->status & kOtherInstance) != 0;
    CopyText(s->server_name, sizeof s->server_name, host);
    CopyText(s->instance, sizeof s->instance,
             other_instance ? std::string_view(node->description,
                                               strnlen(node->description, sizeof node->description))
                            : host);
    CopyText(s->msg_name, sizeof s->msg_name, host);
    CopyText(s->conn.host, sizeof s->conn.host, host);
    s->msg_info = req->msg_info;
    s->os = req->os;
    std::memcpy(s->server_id, req->server_id, sizeof s->server_id);
    std::memcpy(s->conn.exit_dir, req->conn.exit_dir, sizeof s->conn.exit_dir);
    s->system = req->system;
    s->sec_id = req->sec_id;
    s->cvt_cache = req->cvt_cache;
    s->library = req;

    if (req->conn.kind == kKovConnLocal && req->conn.listener_protocol == kKovConnTcpIp) {
        s->conn.kind = kKovConnTcpIp;
        s->conn.port = port != 0 ? port : req->conn.listener.port;
    } else if (req->conn.kind == kKovConnTcpIp) {
        s->conn.kind = kKovConnTcpIp;
        s->conn.port = port != 0 ? port : req->conn.port;
    }

    if (callback != nullptr) {
        KovServer* lent =
            callback(req->row_user_data, s->conn.host, &s->conn, other_instance ? 1 : 0);
        if (lent != nullptr) {
            ReleaseNodeServer(s);
            lent->conn.flags1 |= kKovCF1NotOwned;
            node->conn = lent;
            return 0;
        }
    }
    s->conn.flags1 =
        kKovCF1EndAfterExchange | kKovCF1MsgHeld | (req->conn.flags1 & kKovCF1AllLevels);
    s->conn.flags2 = req->conn.flags2 & kKovCF2AllLevels;
    if (s->conn.kind == kKovConnLocal) {
        std::memcpy(s->conn.transport, req->conn.transport, sizeof s->conn.transport);
        s->conn.owner_uid = req->conn.owner_uid;
        s->conn.owner_gid = req->conn.owner_gid;
        s->conn.nesting = 0;
        s->conn.saved_umask = 0;
        s->conn.db = nullptr;
        s->conn.sm = nullptr;
    }
    node->conn = s;
    return 0;
}

// Gives every node of the set its connection (see the file comment). 0 or
// 9.
KovCS ConnectNodes(KovServer* req, KovStorageSet* set, KovCSNodeServerFunc callback) {
    for (std::uint16_t i = 0; i < set->num_nodes; ++i) {
        KovStorageNode& node = set->nodes[i];
        node.conn = nullptr;
        if (node.status & kNoConnection) continue;
        for (std::uint16_t j = 0; j < i && node.conn == nullptr; ++j) {
            const KovStorageNode& earlier = set->nodes[j];
            if ((earlier.status & kNoConnection) == 0 &&
                ZelOS_stricmp(earlier.server, node.server) == 0) {
                node.conn = earlier.conn;
            }
        }
        if (node.conn != nullptr) continue;
        const KovCS rc = Connect(req, &node, callback);
        if (rc != 0) return rc;
    }
    return 0;
}

KovCS ReadLocal(KovServer* server, KovSid sid, KovStorageSet** out) {
    const KovCSStorageCatalog* cat = KovCSP_StorageCatalog();
    if (cat == nullptr) return kKovCSFailed;
    return KovCSP_UnitOfWork(server, [&]() -> KovCS {
        auto* set = static_cast<KovStorageSet*>(std::calloc(1, sizeof(KovStorageSet)));
        if (set == nullptr) return kKovCSNoMemory;
        const KovCS rc = cat->set_get_info(server, sid, set);
        if (rc != 0) {
            KovCS_StorageSetFree(set);
            return rc;
        }
        KovCSP_HideNodeLogons(server, set);
        *out = set;
        return 0;
    });
}

KovCS ReadRemote(KovServer* server, KovSid sid, KovStorageSet** out) {
    void* record = nullptr;
    const KovCS rc = KovCSP_Send(server, XPORT_SSET_GET_INFO, [&](KovXportClientArgs& args) {
        args.body.i1 = sid;
        args.out.record = &record;
    });
    auto* set = static_cast<KovStorageSet*>(record);
    if (rc != 0 || set == nullptr) {
        KovCS_StorageSetFree(set);
        return rc != 0 ? rc : kKovCSFailed;
    }
    // Nothing the peer sent stands for a connection of this side.
    set->owner = nullptr;
    for (std::uint16_t i = 0; i < set->num_nodes; ++i) set->nodes[i].conn = nullptr;
    *out = set;
    return 0;
}

}  // namespace

KovCS KovCS_StorageSetGetInfo(KovServer* server, KovSid sid, KovServer* owner,
                              KovCSNodeServerFunc node_server, KovStorageSet** set) {
    *set = nullptr;
    KovStorageSet* read = nullptr;
    // The nodes are connected inside the operation, once the set is read.
    const auto connected = [&](KovCS rc) {
        if (rc == 0 && (server->conn.flags1 & kKovCF1ServingStorageSet) == 0)
            rc = ConnectNodes(server, read, node_server);
        return rc;
    };
    const KovCS rc = KovCSP_OperationOn(
        server, owner != nullptr ? owner : server,
        [&](KovServer* run) { return connected(ReadLocal(run, sid, &read)); },
        [&](KovServer* run) { return connected(ReadRemote(run, sid, &read)); });
    if (rc == 0) {
        read->owner = owner;
        *set = read;
    } else {
        KovCS_StorageSetFree(read);
    }
    return rc;
}

void KovCS_StorageSetFree(KovStorageSet* set) {
    if (set == nullptr) return;
    for (std::uint16_t i = 0; i < set->num_nodes; ++i) {
        KovServer* conn = set->nodes[i].conn;
        if (conn == nullptr || (conn->conn.flags1 & kKovCF1NotOwned) != 0) continue;
        for (std::uint16_t j = i; j < set->num_nodes; ++j) {
            if (set->nodes[j].conn == conn) set->nodes[j].conn = nullptr;
        }
        ReleaseNodeServer(conn);
    }
    ZelXDR_Free(ZelXDR_KovStorageSet, set);
    std::free(set);
}

KovServer* KovCSP_SSetNodeServer(void* callback_data, const char* server_text, KovConnectInfo* info,
                                 int flag) {
    return static_cast<KovServer*>(KovPRIV_SSetGetInfoFunc(callback_data, server_text, info, flag));
}
