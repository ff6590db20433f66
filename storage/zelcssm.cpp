// The storage front end (zelcssm.h): the connection's storage state, the
// start and stop of the two tiers, the mapping of tier results, the kind of
// archive storage of a node and the per-call list of storage sets.

#include "storage/zelcssm.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "server/zelcs_info.h"
#include "storage/zelsmcac.h"
#include "storage/zelsmsms_bridge.h"
#include "wire/zelcs_results.h"

namespace {

std::atomic<const KovCSSMRequestCalls*> g_requests{nullptr};

// Node status bits that select the kind of archive storage, in test order.
struct KindBit {
    KovNodeStatus bit;
    int kind;
};
constexpr KindBit kKinds[] = {{0x20, 0}, {0x40, 1}, {0x100, 2}, {0x400, 5}, {0x200, 3}};
constexpr int kKindNone = 6;

}  // namespace

void KovCSSM_SetRequestCalls(const KovCSSMRequestCalls* calls) {
    g_requests.store(calls);
}

KovCS KovCSSMP_ProcessSMRC(int code) {
    switch (code) {
        case 0:
            return 0;
        case 1:
            return kKovCSCancelled;
        case 2:
            return kKovCSFailed;
        case 3:
            return kKovCSExists;
        case 4:
            return kKovCSNotFound;
        case 5:
            return kKovCSNotAvailable;
        default:
            return kKovCSFailed;
    }
}

int KovCSSMP_GetSMType(const KovStorageNode* node) {
    if (node == nullptr) return kKindNone;
    for (const KindBit& k : kKinds) {
        if (node->status & k.bit) return k.kind;
    }
    return kKindNone;
}

KovCS KovCSSM_Startup(KovServer* server) {
    if (server == nullptr) return kKovCSFailed;
    if (server->conn.sm != nullptr) return 0;  // already started
    auto* state = static_cast<KovCSSMState*>(std::calloc(1, sizeof(KovCSSMState)));
    if (state == nullptr) return kKovCSNoMemory;
    server->conn.sm = state;
    // Both tiers are configured by the instance configuration: a connection
    // that has none (a bare local record) runs with neither.
    if (server->conn.cfg == nullptr) return 0;

    // A tier that is not configured (10) is left off; any other failure
    // stops what was started.
    KovCS rc = KovCSSMP_ProcessSMRC(KovCACHE_Startup(server, &state->cache));
    if (rc == 0) {
        state->flags |= kKovCSSMCacheStarted;
    } else if (rc != kKovCSSMNotConfigured) {
        KovCSSM_Shutdown(server);
        return rc;
    }
    rc = KovCSSMP_ProcessSMRC(KovSMS_Startup(server, state));
    if (rc == 0) {
        state->flags |= kKovCSSMArchiveStarted;
    } else if (rc != kKovCSSMNotConfigured) {
        KovCSSM_Shutdown(server);
        return rc;
    }
    return 0;
}

KovCS KovCSSM_Shutdown(KovServer* server) {
    if (server == nullptr || server->conn.sm == nullptr) return 0;
    KovCSSMState* state = server->conn.sm;
    KovCS rc = 0;
    if (state->flags & kKovCSSMCacheStarted)
        rc = KovCSSMP_ProcessSMRC(KovCACHE_Shutdown(server, state->cache));
    if (state->flags & kKovCSSMArchiveStarted) {
        const KovCS archive = KovCSSMP_ProcessSMRC(KovSMS_Shutdown(server, state));
        if (rc == 0) rc = archive;
    }
    std::free(state);
    server->conn.sm = nullptr;
    return rc;
}

KovCS KovCSSM_Version(KovServer* server, char* version) {
    if (version == nullptr) return kKovCSFailed;
    version[0] = '\0';
    return KovCSSMP_ProcessSMRC(
        KovSMS_GetSMSVersion(server, version, static_cast<std::size_t>(kKovCSSMVersionSize)));
}

extern "C" void ZelCSSM_Cancel() {}

KovCS KovCSSMP_StorageSetGet(KovServer* server, KovSid sid, KovServer* owner, KovCSSMSetList** list,
                             KovStorageSet** set) {
    if (set == nullptr || list == nullptr) return kKovCSFailed;
    *set = nullptr;
    if (sid == 0) return 0;
    for (KovCSSMSetList* entry = *list; entry != nullptr; entry = entry->next) {
        if (entry->set != nullptr && entry->set->sid == sid) {
            *set = entry->set;
            return 0;
        }
    }

    const KovCSSMRequestCalls* calls = g_requests.load();
    if (calls == nullptr || calls->storage_set_get_info == nullptr) return kKovCSFailed;
    // The library server reads the set; a node served by this very server
    // must find this connection through the node callback, which gets the
    // library server's callback user data.
    KovServer* library = KovCS_GetLibraryServer(server);
    if (library == nullptr) return kKovCSFailed;
    void* saved = library->row_user_data;
    library->row_user_data = server;
    KovStorageSet* read = nullptr;
    const KovCS rc = calls->storage_set_get_info(library, sid, owner, calls->node_server, &read);
    library->row_user_data = saved;
    if (rc != 0) return rc;

    auto* entry = new (std::nothrow) KovCSSMSetList{read, *list};
    if (entry == nullptr) {
        if (calls->storage_set_free) calls->storage_set_free(read);
        return kKovCSNoMemory;
    }
    *list = entry;
    *set = read;
    return 0;
}

void KovCSSMP_StorageSetFree(KovCSSMSetList** list) {
    if (list == nullptr) return;
    const KovCSSMRequestCalls* calls = g_requests.load();
    while (*list != nullptr) {
        KovCSSMSetList* entry = *list;
        *list = entry->next;
        if (calls != nullptr && calls->storage_set_free != nullptr)
            calls->storage_set_free(entry->set);
        delete entry;
    }
}

KovCS KovCSSMP_ResGet(KovServer* server, KovApplGroup* group, KovStorageNode* node, char comp_type,
                      KovResHandle* handle, KovCSDataCallback data) {
    const KovCSSMRequestCalls* calls = g_requests.load();
    if (calls == nullptr || calls->res_get == nullptr) return kKovCSFailed;
    return calls->res_get(server, group, node, comp_type, handle, 0, data);
}
