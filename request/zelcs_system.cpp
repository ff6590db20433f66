// Request operations on the system parameters and the two id counters:
// the CD volume id of the system row and the load id of an application
// group.

#include "request/zelcs_system.h"

#include <cstring>
#include <string_view>

#include "platform/zelmsgs.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_session.h"
#include "wire/zelxport_client.h"

namespace {

// Authority needed to change the system parameters: system administrator.
constexpr std::uint16_t kSystemAdmin = 0x4;

// Message "System Update".
constexpr int kMsgSystemUpdate = KovMSGS_IndexOf(78);

// The group whose load ids are taken under the system log's own load lock.
constexpr const char* kSystemLogGroup = "System Log";

// The system row is one query: a read-only unit, with no begin and commit
// around it.
KovCS ReadLocal(KovServer* server, KovSystem** system) {
    return KovCSP_ReadUnit(server, [&] {
        return KovCSP_GetInfo(
            system, [&](KovSystem* row) { return KovDB_SystemGetInfo(server, row); },
            KovCS_SystemFree);
    });
}

KovCS ReadRemote(KovServer* server, KovSystem** system) {
    KovXportClientArgs args;
    KovXPORT_ClientArgsInit(&args);
    void* record = nullptr;
    args.out.record = &record;
    const KovCS rc = KovXPORT_ClientRequest(server, XPORT_SYSTEM_GET_INFO, &args);
    if (rc != 0) {
        std::free(record);
        return rc;
    }
    *system = static_cast<KovSystem*>(record);
    return *system != nullptr ? 0 : kKovCSFailed;
}

KovCS UpdateLocal(KovServer* server, KovSystem* system) {
    const KovCS rc = KovCSP_UnitOfWork(server, [&]() -> KovCS {
        if (!KovCSP_HasAuthority(server, kSystemAdmin)) return kKovCSNotAuthorised;
        KovCSP_Stamp(server, system->upd_userid, &system->upd_date);
        return KovDB_SystemUpdate(server, system);
    });
    if (rc == 0) KovCSP_ChangeMsg(server, kMsgSystemUpdate);
    return rc;
}

KovCS UpdateRemote(KovServer* server, KovSystem* system) {
    KovXportClientArgs args;
    KovXPORT_ClientArgsInit(&args);
    args.body.system = system;
    return KovXPORT_ClientRequest(server, XPORT_SYSTEM_UPDATE, &args);
}

}  // namespace

KovCS KovCS_SystemGetInfo(KovServer* server, KovSystem** system) {
    *system = nullptr;
    KovCS rc = KovCS_Startup(server);
    if (rc != 0) return rc;
    rc = KovCSP_IsLocal(server) ? ReadLocal(server, system) : ReadRemote(server, system);
    rc = KovCS_Shutdown(server, rc);
    if (rc != 0) {
        // A cancel noticed at the exit loses the record too.
        std::free(*system);
        *system = nullptr;
        return rc;
    }
    if ((*system)->min_gid == 0) (*system)->min_gid = kKovDefaultMinGid;
    return 0;
}

KovSystem* KovCS_SystemFree(KovSystem* system) {
    return KovCSP_FreePlain(system);
}

KovCS KovCS_SystemUpdate(KovServer* server, KovSystem* system) {
    KovCS rc = KovCS_Startup(server);
    if (rc != 0) return rc;
    rc = KovCSP_IsLocal(server) ? UpdateLocal(server, system) : UpdateRemote(server, system);
    rc = KovCS_Shutdown(server, rc);
    if (rc == 0 && server->system != nullptr && server->system != system) {
        std::memcpy(server->system, system, sizeof *system);
    }
    return rc;
}

KovCS KovCS_GetCDid(KovServer* server, KovCDid* cdid) {
    KovCS rc = KovCS_Startup(server);
    if (rc != 0) return rc;
    if (KovCSP_IsLocal(server)) {
        rc = KovCSP_UnitOfWork(server, [&] { return KovDB_GetNextCDid(server, cdid); });
    } else {
        KovXportClientArgs args;
        KovXPORT_ClientArgsInit(&args);
        args.out.word = cdid;
        rc = KovXPORT_ClientRequest(server, XPORT_GET_CDID, &args);
    }
    return KovCS_Shutdown(server, rc);
}

KovCS KovCS_GetLoadId(KovServer* server, KovApplGroup* group, char* load_id) {
    KovCS rc = KovCS_Startup(server);
    if (rc != 0) return rc;
    if (KovCSP_IsLocal(server)) {
        const KovCSLogonReads* reads = KovCSP_LogonReads();
        const std::string_view name(group->name, strnlen(group->name, sizeof group->name));
        const int is_system_log = name == kSystemLogGroup ? 1 : 0;
        rc = reads == nullptr || reads->next_ag_load_id == nullptr
                 ? kKovCSFailed
                 : KovCSP_UnitOfWork(server, [&] {
                       return reads->next_ag_load_id(server, group->agid, is_system_log, load_id);
                   });
    } else {
        KovXportClientArgs args;
        KovXPORT_ClientArgsInit(&args);
        args.body.applgroup = group;
        args.out.text_buf = load_id;
        rc = KovXPORT_ClientRequest(server, XPORT_GET_LOAD_ID1, &args);
    }
    return KovCS_Shutdown(server, rc);
}
