// Request operations on stored objects and loads, and their routing
// functions (see zelcs_objects.h).

#include "request/zelcs_objects.h"

#include "request/zelcs_frame.h"
#include "request/zelcs_route.h"
#include "request/zelcs_storage.h"
#include "storage/zelcssm_object.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_codes.h"

namespace {

// The caller's document permissions each operation needs.
constexpr std::uint16_t kDocView = 0x1;

const KovCSObjectStorage kStorageLayer = {
    KovCSSM_ObjectStore,
    KovCSSM_ObjectRetrieve,
    KovCSSM_ObjectQuery,
    KovCSSM_Delete,
};
const KovCSObjectStorage* g_storage = &kStorageLayer;

// The operation bracket of a request operation: `local` or `remote` (each
// a callable returning a result code) between the request's entry and
// exit, then the caller's cancel state cleared.
template <typename Local, typename Remote>
KovCS Framed(KovServer* server, Local&& local, Remote&& remote) {
    const KovCS rc = KovCSP_Operation(server, local, remote);
    KovCS_CancelClear(server);
    return rc;
}

// Whether the caller's permission row in `group` holds document right
// `right`.
bool Holds(const KovApplGroup* group, std::uint16_t right) {
    return (group->id_applgroup.doc_perms & right) != 0;
}

// A location reported for several places at once reads as archive storage
// (2) to a peer below protocol level 7125, which knows only the single
// places.
char PeerStatus(const KovServer* server, std::uint8_t location) {
    if (!(server->conn.flags2 & ZEL_CAP2_7125)) {
        switch (location) {
            case 18:
            case 34:
            case 50:
            case 66:
            case 82:
                return 2;
            default:
                break;
        }
    }
    return static_cast<char>(location);
}

// The routing common to the routing functions: the nodes `primary_nid` and
// `secondary_nid` of `set` (mode 0) into *primary and *secondary. 0 or the
// node choice's failure.
KovCS ChooseNodes(KovServer* server, KovStorageSet* set, KovNid primary_nid, KovNid secondary_nid,
                  KovStorageNode** primary, KovStorageNode** secondary) {
    return KovCS_StorageSetGetNodes(server, set, primary_nid, secondary_nid, 0, primary, secondary);
}

}  // namespace

void KovCS_SetObjectStorage(const KovCSObjectStorage* storage) {
    g_storage = storage != nullptr ? storage : &kStorageLayer;
}

// --- Query --------------------------------------------------------------------------

KovCS KovCSP_SMQuery(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                     KovStorageNode* secondary, KovSMLocationFlags flags, KovDoc* doc,
                     const char* object_name, std::uint32_t offset, std::uint32_t length,
                     char* status, char** text) {
    if (status != nullptr) *status = 0;
    if (text != nullptr) *text = nullptr;
    auto local = [&]() -> KovCS {
        if (!Holds(group, kDocView)) return kKovCSNotAuthorised;
        std::uint8_t location = 0;
        const KovCS rc = g_storage->query(server, group, primary, nullptr, flags, doc, object_name,
                                          nullptr, offset, length, &location, text);
        if (rc == 0 && status != nullptr) *status = PeerStatus(server, location);
        return rc;
    };
    auto remote = [&] {
        KovXportClientArgs args;
        KovXPORT_ClientArgsInit(&args);
        args.body.node = primary;
        args.body.node2 = secondary;
        args.body.b1 = flags;
        args.body.doc = doc;
        args.body.s1 = const_cast<char*>(object_name);
        args.body.u1 = offset;
        args.body.u2 = length;
        args.out.byte = status;
        args.out.text = text;
        return KovCSP_SendWithGroup(server, XPORT_SM_QUERY, group, &args);
    };
    return Framed(server, local, remote);
}

KovCS KovCS_SMQuery(KovServer* server, KovApplGroup* group, KovStorageSet* set,
                    KovSMLocationFlags flags, KovNid primary_nid, KovNid secondary_nid, KovDoc* doc,
                    const char* object_name, std::uint32_t offset, std::uint32_t length,
                    char* status, char** text) {
    KovStorageNode* primary = nullptr;
    KovStorageNode* secondary = nullptr;
    KovCS rc = ChooseNodes(server, set, primary_nid, secondary_nid, &primary, &secondary);
    if (rc == 0) {
        KovServer* on = KovCSP_GetServer(server, primary, secondary, &flags);
        rc = KovCSP_SMQuery(on, group, primary, secondary, flags, doc, object_name, offset, length,
                            status, text);
    }
    KovCS_CancelClear(server);
    return rc;
}
