// Request operations on the system parameters and the two id counters:
// the CD volume id of the system row and the load id of an application
// group.

#include "request/zelcs_system.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/zelmsgs.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_session.h"
#include "server/zelsrvr.h"
#include "server/zelsrvr_catgen.h"
#include "wire/zelxport_client.h"

namespace {

// Authority needed to change the system parameters: system administrator.
constexpr std::uint16_t kSystemAdmin = 0x4;

// Message "System Update".
constexpr int kMsgSystemUpdate = KovMSGS_IndexOf(78);

// The group whose load ids are taken under the system log's own load lock.
constexpr const char* kSystemLogGroup = "System Log";

// The connection keeps the row it last read (in its database context) and
// answers the next read from it, as the binding keeps its catalogue answers:
// while the catalogue generation it was read under still stands and while
// it is fresh (KovSERVP_KeptFresh). A client that asks for the parameters request after
// request would otherwise open a unit of work, take the engine's read lock
// and fetch the row's 32 KB of text each time for a row that hardly ever
// changes. A system update moves the generation (UpdateLocal), so it reaches
// every connection of the server run at its next read; a change another
// program makes reaches it within the second.
bool FromKept(KovServer* server, std::uint64_t generation, KovSystem** system) {
    const KovDBContext* ctx = KovDBP_Context(server);
    if (ctx == nullptr || ctx->kept_system == nullptr ||
        ctx->kept_system_generation != generation || !KovSERVP_KeptFresh(ctx->kept_system_at)) {
        return false;
    }
    auto* copy = static_cast<KovSystem*>(std::malloc(sizeof(KovSystem)));
    if (copy == nullptr) return false;
    std::memcpy(copy, ctx->kept_system, sizeof *copy);
    *system = copy;
    return true;
}

void Keep(KovServer* server, const KovSystem* row, std::uint64_t generation, std::int64_t read_at) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (ctx == nullptr) return;
    if (ctx->kept_system == nullptr) {
        ctx->kept_system = static_cast<KovSystem*>(std::malloc(sizeof(KovSystem)));
        if (ctx->kept_system == nullptr) return;
    }
    std::memcpy(ctx->kept_system, row, sizeof *row);
    ctx->kept_system_generation = generation;
    ctx->kept_system_at = read_at;
}

void Forget(KovServer* server) {
    if (KovDBContext* ctx = KovDBP_Context(server)) {
        std::free(ctx->kept_system);
        ctx->kept_system = nullptr;
    }
}

// The system row is one query: a read-only unit, with no begin and commit
// around it. The generation and the time are noted before the reading, so
// that an update committed meanwhile makes the kept row stale.
KovCS ReadLocal(KovServer* server, KovSystem** system) {
    const std::uint64_t generation = KovSERVP_CatalogGeneration();
    if (FromKept(server, generation, system)) return 0;
    const std::int64_t read_at = KovSERVP_KeepClock();
    const KovCS rc = KovCSP_ReadUnit(server, [&] {
        return KovCSP_GetInfo(
            system, [&](KovSystem* row) { return KovDB_SystemGetInfo(server, row); },
            KovCS_SystemFree);
    });
    if (rc == 0) Keep(server, *system, generation, read_at);
    return rc;
}

KovCS ReadRemote(KovServer* server, KovSystem** system) {
    void* record = nullptr;
    const KovCS rc = KovCSP_Send(server, XPORT_SYSTEM_GET_INFO,
                                 [&](KovXportClientArgs& args) { args.out.record = &record; });
    if (rc != 0) {
        std::free(record);
        return rc;
    }
    *system = static_cast<KovSystem*>(record);
    return *system != nullptr ? 0 : kKovCSFailed;
}

// The row kept for reads is dropped rather than replaced by the caller's
// record: the update writes only some of the columns, and cuts texts, so the
// next read reads what was stored. Writing the row moves the catalogue
// generation now and again at the commit, so the rows other connections
// keep are read again too.
KovCS UpdateLocal(KovServer* server, KovSystem* system) {
    const KovCS rc = KovCSP_UnitOfWork(server, [&]() -> KovCS {
        if (!KovCSP_HasAuthority(server, kSystemAdmin)) return kKovCSNotAuthorised;
        KovCSP_Stamp(server, system->upd_userid, &system->upd_date);
        Forget(server);
        KovDBP_CatalogChanged(server);
        return KovDB_SystemUpdate(server, system);
    });
    if (rc == 0) KovCSP_ChangeMsg(server, kMsgSystemUpdate);
    return rc;
}

KovCS UpdateRemote(KovServer* server, KovSystem* system) {
    return KovCSP_Send(server, XPORT_SYSTEM_UPDATE,
                       [&](KovXportClientArgs& args) { args.body.system = system; });
}

}  // namespace

KovCS KovCS_SystemGetInfo(KovServer* server, KovSystem** system) {
    *system = nullptr;
    const KovCS rc = KovCSP_Operation(
        server, [&] { return ReadLocal(server, system); },
        [&] { return ReadRemote(server, system); });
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
    const KovCS rc = KovCSP_Operation(
        server, [&] { return UpdateLocal(server, system); },
        [&] { return UpdateRemote(server, system); });
    // The connection's cached parameters follow the change. A server's
    // connection shares them with others, which see the change only once
    // they read the parameters again: it gets a record of its own. For
    // want of memory for it the connection goes on with the parameters
    // it had.
    if (rc == 0 && server->system != nullptr && server->system != system) {
        KovSERVP_ChangeSystem(&server->system, system);
    }
    return rc;
}

KovCS KovCS_GetCDid(KovServer* server, KovCDid* cdid) {
    return KovCSP_LocalOrSend(
        server, XPORT_GET_CDID,
        [&] { return KovCSP_UnitOfWork(server, [&] { return KovDB_GetNextCDid(server, cdid); }); },
        [&](KovXportClientArgs& args) { args.out.word = cdid; });
}

KovCS KovCS_GetLoadId(KovServer* server, KovApplGroup* group, char* load_id) {
    auto local = [&]() -> KovCS {
        const KovCSLogonReads* reads = KovCSP_LogonReads();
        const std::string_view name(group->name, strnlen(group->name, sizeof group->name));
        const int is_system_log = name == kSystemLogGroup ? 1 : 0;
        if (reads == nullptr || reads->next_ag_load_id == nullptr) return kKovCSFailed;
        return KovCSP_UnitOfWork(server, [&] {
            return reads->next_ag_load_id(server, group->agid, is_system_log, load_id);
        });
    };
    return KovCSP_LocalOrSend(server, XPORT_GET_LOAD_ID1, local, [&](KovXportClientArgs& args) {
        args.body.applgroup = group;
        args.out.text_buf = load_id;
    });
}
