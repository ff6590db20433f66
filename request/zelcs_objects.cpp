// Request operations on stored objects and loads, and their routing
// functions (see zelcs_objects.h). The operations on a group's objects run
// on the group's owner link when it has one (the connection the group was
// read through), whatever connection the routing chose.

#include "request/zelcs_objects.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "db/zeldoc.h"
#include "platform/zeldate.h"
#include "platform/zelmsgs.h"
#include "request/zelcs_bind.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_route.h"
#include "request/zelcs_storage.h"
#include "request/zelcs_users_int.h"
#include "server/zelcs_info.h"
#include "storage/zelcssm.h"
#include "storage/zelcssm_object.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_codes.h"

namespace {

// The caller's document permissions each operation needs.
constexpr std::uint16_t kDocView = 0x1;
constexpr std::uint16_t kDocAdd = 0x2;
constexpr std::uint16_t kDocDelete = 0x4;
// A node whose objects another instance keeps, and one that keeps its
// objects in the cache only.
constexpr KovNodeStatus kOtherInstance = 0x80;
constexpr KovNodeStatus kCacheOnly = 0x10;
// The longest load id: object names (11 characters) begin with it.
constexpr std::size_t kLoadIdLongest = 11;

constexpr int kMsgRetrieve = KovMSGS_IndexOf(81);
constexpr int kMsgStore = KovMSGS_IndexOf(82);
constexpr int kMsgUnload = KovMSGS_IndexOf(85);

const KovCSObjectStorage kStorageLayer = {
    KovCSSM_ObjectStore,
    KovCSSM_ObjectRetrieve,
    KovCSSM_ObjectQuery,
    KovCSSM_Delete,
};
const KovCSObjectStorage* g_storage = &kStorageLayer;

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

// The request body members the stored-object requests share: the two
// nodes, the tier byte and the object name.
void ObjectBody(KovXportClientArgs& args, KovStorageNode* primary, KovStorageNode* secondary,
                KovSMLocationFlags tiers, const char* object_name) {
    args.body.node = primary;
    args.body.node2 = secondary;
    args.body.b1 = tiers;
    args.body.s1 = const_cast<char*>(object_name);
}

// A routing function's frame: the nodes `primary_nid` and `secondary_nid`
// of `set`, then `op(connection, primary, secondary)` on the connection
// that serves the places of *tiers (narrowed by that choice), then the
// caller's cancel state cleared. The node choice's failure or what `op`
// returns.
template <typename Op>
KovCS Routed(KovServer* server, KovStorageSet* set, KovNid primary_nid, KovNid secondary_nid,
             KovSMLocationFlags* tiers, Op&& op) {
    KovStorageNode* primary = nullptr;
    KovStorageNode* secondary = nullptr;
    KovCS rc = ChooseNodes(server, set, primary_nid, secondary_nid, &primary, &secondary);
    if (rc == 0) rc = op(KovCSP_GetServer(server, primary, secondary, tiers), primary, secondary);
    KovCS_CancelClear(server);
    return rc;
}

// Seconds since `start`, for the time of a logged store or retrieval.
double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The load's name, bounded by its field.
std::string LoadName(const KovLoad& load) {
    return {load.name, strnlen(load.name, sizeof load.name)};
}

// Message 82 for each place of `stored`, in the order primary archive,
// secondary archive, cache; only the first carries the time.
void PostStored(KovServer* server, const KovApplGroup& group, const KovStorageNode* primary,
                const KovStorageNode* secondary, KovSMLocationFlags stored, const char* object,
                double seconds) {
    for (const KovSMLocationFlags tier : {kKovSMPrimary, kKovSMSecondary, kKovSMCache}) {
        if (!(stored & tier)) continue;
        KovNodeLog log;
        node_log(server, static_cast<std::uint8_t>(tier), primary, secondary, &log);
        KovCSP_ChangeMsg(server, kMsgStore, group.name, static_cast<int>(group.agid), log.node,
                         static_cast<int>(log.nid), log.server, object, seconds);
        seconds = 0;
    }
}

// The data of one store, read once from the caller's data function and
// handed whole to each store that replays it (Next, with the replay as the
// connection's callback user data).
class Replay {
  public:
    // Reads every piece `data` gives (with the connection's callback user
    // data). 0, 6 when the data function fails, 9 for data of 4 GiB or
    // more.
    KovCS Gather(KovServer* server, KovCSGetDataFunc data) {
        for (;;) {
            char* piece = nullptr;
            std::uint32_t length = 0;
            const int mark = data(server->row_user_data, &piece, &length);
            // 1 hands the piece over; 0 and -1 lend it.
            if (mark != 1 && mark != 0 && mark != -1) return kKovCSFailed;
            const bool more = piece != nullptr && length != 0;
            if (more && bytes_.size() + length >= 0xFFFFFFFFull) {
                if (mark == 1) std::free(piece);
                return kKovCSNoMemory;
            }
            if (more) bytes_.append(piece, length);
            if (mark == 1) std::free(piece);
            if (!more) return 0;
        }
    }
    // Runs `store_with` (a callable taking the data function) on `server` with
    // the data ready to be read once more.
    template <typename Store>
    KovCS Run(KovServer* server, Store&& store_with) {
        handed_ = false;
        void* saved = server->row_user_data;
        server->row_user_data = this;
        const KovCS rc = store_with(&Replay::Next);
        server->row_user_data = saved;
        return rc;
    }

  private:
    // The data function of a replay: the whole data as one piece the
    // receiver owns, then the end.
    static int Next(void* callback_data, char** data, std::uint32_t* length) {
        auto* replay = static_cast<Replay*>(callback_data);
        *data = nullptr;
        *length = 0;
        if (replay->handed_ || replay->bytes_.empty()) return 1;
        replay->handed_ = true;
        char* copy = static_cast<char*>(std::malloc(replay->bytes_.size()));
        if (copy == nullptr) return -2;
        std::memcpy(copy, replay->bytes_.data(), replay->bytes_.size());
        *data = copy;
        *length = static_cast<std::uint32_t>(replay->bytes_.size());
        return 1;
    }

    std::string bytes_;
    bool handed_ = false;
};

// Whether the caller may add loads to group `agid`: its permission row
// there, read with its own list, must hold the add right.
KovCS MayAddLoads(KovServer* server, KovAgid agid) {
    if (server->conn.flags1 & kKovCF1InternalLogon) return 0;
    const KovCSApplGroupCatalog* reads = KovCSP_ApplGroupCatalog();
    if (reads == nullptr || reads->group_get_info == nullptr) return kKovCSFailed;
    if (server->sec_id == nullptr || server->sec_id->list == nullptr) return kKovCSNotAuthorised;
    const char* list = server->sec_id->list;
    KovApplGroup group{};
    KovCS rc = reads->group_get_info(server, agid, list, &group);
    if (rc == 0) rc = KovCSP_ApplGroupPermsCheck(server, 1, &group, kKovCSPermsWiden, list);
    if (rc == 0 && !Holds(&group, kDocAdd)) rc = kKovCSNotAuthorised;
    (void)ZelXDR_Free(ZelXDR_KovApplGroup, &group);
    return rc == kKovCSNotFound ? kKovCSNotAuthorised : rc;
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
    auto local = [&](KovServer* on) -> KovCS {
        if (!Holds(group, kDocView)) return kKovCSNotAuthorised;
        std::uint8_t location = 0;
        const KovCS rc =
            g_storage->object_query(on, group, primary, nullptr, flags, doc, object_name, nullptr,
                                    offset, length, &location, text);
        if (rc == 0 && status != nullptr) *status = PeerStatus(on, location);
        return rc;
    };
    auto remote = [&](KovServer* on) {
        return KovCSP_SendWithGroup(on, XPORT_SM_QUERY, group, [&](KovXportClientArgs& args) {
            ObjectBody(args, primary, secondary, flags, object_name);
            args.body.doc = doc;
            args.body.u1 = offset;
            args.body.u2 = length;
            args.out.byte = status;
            args.out.text = text;
        });
    };
    return KovCSP_OperationOn(server, KovCSP_GroupServer(server, group), local, remote);
}

KovCS KovCS_SMQuery(KovServer* server, KovApplGroup* group, KovStorageSet* set,
                    KovSMLocationFlags flags, KovNid primary_nid, KovNid secondary_nid, KovDoc* doc,
                    const char* object_name, std::uint32_t offset, std::uint32_t length,
                    char* status, char** text) {
    return Routed(server, set, primary_nid, secondary_nid, &flags,
                  [&](KovServer* on, KovStorageNode* primary, KovStorageNode* secondary) {
                      return KovCSP_SMQuery(on, group, primary, secondary, flags, doc, object_name,
                                            offset, length, status, text);
                  });
}

// --- Store ----------------------------------------------------------------------------

KovCS KovCSP_SMStore(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                     KovStorageNode* secondary, KovSMLocationFlags tiers, const char* object_name,
                     char in_comp_type, char store_comp_type, KovDateType date,
                     std::uint32_t* stored_size, KovCSGetDataFunc data) {
    auto local = [&](KovServer* on) -> KovCS {
        if (!Holds(group, kDocAdd)) return kKovCSNotAuthorised;
        const auto start = std::chrono::steady_clock::now();
        KovSMLocationFlags stored = tiers;
        std::uint32_t size = 0;
        const KovCS rc =
            g_storage->object_store(on, group, primary, secondary, &stored, object_name,
                                    in_comp_type, store_comp_type, date, &size, data);
        if (rc != 0) return rc;
        if (stored_size != nullptr) *stored_size = size;
        if (KovCSP_GroupLogFlags(on, group) & kKovAGLogStore)
            PostStored(on, *group, primary, secondary, stored, object_name, Since(start));
        return 0;
    };
    auto remote = [&](KovServer* on) {
        return KovCSP_SendWithGroup(on, XPORT_SM_STORE, group, [&](KovXportClientArgs& args) {
            ObjectBody(args, primary, secondary, tiers, object_name);
            args.body.b2 = in_comp_type;
            args.body.b3 = store_comp_type;
            args.body.d1 = date;
            args.cb.get_data = data;
            args.out.word = reinterpret_cast<std::int32_t*>(stored_size);
        });
    };
    return KovCSP_OperationOn(server, KovCSP_GroupServer(server, group), local, remote);
}

KovCS KovCS_SMStore(KovServer* server, KovApplGroup* group, KovStorageSet* set, KovNid primary_nid,
                    KovNid secondary_nid, KovSMLocationFlags tiers, const char* object_name,
                    char in_comp_type, char store_comp_type, KovDateType date,
                    std::uint32_t* stored_size, KovCSGetDataFunc data) {
    // A group that migrates its cache gets its archive copies from the
    // migration.
    if ((tiers & kKovSMCache) && group->mgrt_cache_date >= 0) tiers = kKovSMCache;
    KovStorageNode* primary = nullptr;
    KovStorageNode* secondary = nullptr;
    KovCS rc = ChooseNodes(server, set, primary_nid, secondary_nid, &primary, &secondary);
    if (rc == 0) {
        KovSMLocationFlags first = tiers;
        KovServer* on = KovCSP_GetServer(server, primary, secondary, &first);
        const auto store_at = [&](KovServer* where, KovSMLocationFlags places, std::uint32_t* size,
                                  KovCSGetDataFunc from) {
            return KovCSP_SMStore(where, group, primary, secondary, places, object_name,
                                  in_comp_type, store_comp_type, date, size, from);
        };
        // A group read through another connection is stored there, with
        // every place asked: its server reaches the secondary node itself.
        if (group->owner != nullptr) first = tiers;
        const bool elsewhere = group->owner == nullptr && secondary != nullptr &&
                               (tiers & kKovSMSecondary) && !(first & kKovSMSecondary);
        if (!elsewhere) {
            rc = store_at(on, first, stored_size, data);
        } else {
            // Two stores read the same data: it is read from the caller once.
            Replay replay;
            rc = replay.Gather(server, data);
            if (rc == 0)
                rc = replay.Run(on, [&](KovCSGetDataFunc from) {
                    return store_at(on, first, stored_size, from);
                });
            KovSMLocationFlags second = kKovSMSecondary;
            KovServer* there = rc == 0 ? KovCSP_GetServer(server, primary, secondary, &second) : on;
            if (rc == 0 && (second & kKovSMSecondary)) {
                std::uint32_t size = 0;
                rc = replay.Run(there, [&](KovCSGetDataFunc from) {
                    return store_at(there, second, &size, from);
                });
            }
        }
    }
    KovCS_CancelClear(server);
    return rc;
}

// --- Retrieval ------------------------------------------------------------------------

KovCS KovCSP_SMRetrieve(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                        KovStorageNode* secondary, KovSMLocationFlags* tiers,
                        const char* object_name, std::uint32_t offset, std::uint32_t length,
                        std::uint32_t option, KovCSDataCallback data) {
    auto local = [&](KovServer* on) -> KovCS {
        if (!Holds(group, kDocView)) return kKovCSNotAuthorised;
        const auto start = std::chrono::steady_clock::now();
        const KovCS rc =
            g_storage->object_retrieve(on, group, primary, secondary, tiers, object_name, nullptr,
                                       offset, length, &option, data);
        if (rc == 0 && (KovCSP_GroupLogFlags(on, group) & kKovAGLogObjectRetrieve)) {
            KovNodeLog log;
            node_log(on, static_cast<std::uint8_t>(*tiers), primary, secondary, &log);
            KovCSP_ChangeMsg(on, kMsgRetrieve, group->name, static_cast<int>(group->agid),
                             object_name, log.node, static_cast<int>(log.nid), log.server,
                             static_cast<long long>(offset), static_cast<long long>(length),
                             Since(start));
        }
        return rc;
    };
    auto remote = [&](KovServer* on) {
        return KovCSP_SendWithGroup(on, XPORT_SM_RETRIEVE1, group, [&](KovXportClientArgs& args) {
            ObjectBody(args, primary, secondary, *tiers, object_name);
            args.body.u1 = offset;
            args.body.u2 = length;
            args.body.u3 = option;
            args.cb.data = data;
        });
    };
    return KovCSP_OperationOn(server, KovCSP_GroupServer(server, group), local, remote);
}

KovCS KovCS_SMRetrieve(KovServer* server, KovApplGroup* group, KovStorageSet* set,
                       KovSMLocationFlags* tiers, KovNid primary_nid, KovNid secondary_nid,
                       const char* object_name, std::uint32_t offset, std::uint32_t length,
                       std::uint32_t option, KovCSDataCallback data) {
    return Routed(server, set, primary_nid, secondary_nid, tiers,
                  [&](KovServer* on, KovStorageNode* primary, KovStorageNode* secondary) {
                      return KovCSP_SMRetrieve(on, group, primary, secondary, tiers, object_name,
                                               offset, length, option, data);
                  });
}

// --- Unload -----------------------------------------------------------------------------

KovCS KovCSP_SMUnLoad(KovServer* server, KovApplGroup* group, KovStorageNode* node, KovLoad* load) {
    auto local = [&](KovServer* on) -> KovCS {
        if (!Holds(group, kDocDelete)) return kKovCSNotAuthorised;
        const std::string name = LoadName(*load);
        if (!name.empty() && !KovCSP_CapitalsName(name.c_str(), kLoadIdLongest))
            return kKovCSFailed;
        if (node != nullptr && (node->status & kCacheOnly)) return 0;
        const std::string pattern = name + "*";
        std::int32_t count = 0;
        const KovCS rc = g_storage->object_delete(on, group, node, pattern.c_str(), &count);
        if (rc == 0 || count > 0) {
            KovNodeLog log;
            node_log(on, node != nullptr ? kKovSMPrimary : kKovSMCache, node, nullptr, &log);
            KovCSP_ChangeMsg(on, kMsgUnload, group->name, static_cast<int>(group->agid), log.node,
                             static_cast<int>(log.nid), log.server, name.c_str(),
                             static_cast<int>(count));
        }
        return rc;
    };
    auto remote = [&](KovServer* on) {
        return KovCSP_SendWithGroup(on, XPORT_SM_UNLOAD, group, [&](KovXportClientArgs& args) {
            args.body.node = node;
            args.body.load = load;
        });
    };
    return KovCSP_OperationOn(server, KovCSP_GroupServer(server, group), local, remote);
}

KovCS KovCSP_SMUnLoadRequest(KovServer* server, KovApplGroup* group, KovStorageNode* node,
                             KovLoad* load) {
    if (load == nullptr) return kKovCSFailed;
    if (LoadName(*load).empty() && !(server->conn.flags1 & kKovCF1InternalLogon))
        return kKovCSFailed;
    return KovCSP_SMUnLoad(server, group, node, load);
}

KovCS KovCS_SMUnLoad(KovServer* server, KovApplGroup* group, KovStorageSet* set, KovLoad* load) {
    KovStorageNode* primary = nullptr;
    KovStorageNode* secondary = nullptr;
    KovCS rc = ChooseNodes(server, set, load->pri_nid, load->sec_nid, &primary, &secondary);
    if (rc == 0 && !(primary != nullptr && (primary->status & kOtherInstance))) {
        // The cache copies, then the primary's, then the secondary's.
        const struct {
            KovSMLocationFlags tier;
            KovStorageNode* node;
            bool wanted;
        } steps[] = {{kKovSMCache, nullptr, true},
                     {kKovSMPrimary, primary, primary != nullptr},
                     {kKovSMSecondary, secondary, secondary != nullptr}};
        for (const auto& step : steps) {
            if (!step.wanted) continue;
            KovSMLocationFlags tier = step.tier;
            KovServer* on = KovCSP_GetServer(server, primary, secondary, &tier);
            rc = KovCSP_SMUnLoad(on, group, step.node, load);
            if (rc != 0) break;
        }
    }
    KovCS_CancelClear(server);
    return rc;
}

// --- Cache maintenance ------------------------------------------------------------------

KovCS KovCSP_SMMaint(KovServer* server, KovApplGroupList* groups, std::int32_t check_groups,
                     KovSMMaintMask mask, KovDateType date, std::int32_t low_percent,
                     std::int32_t high_percent, std::int32_t stats_percent) {
    auto local = [&]() -> KovCS {
        // Expiry deletes the only copy of a cache-only group's documents.
        if (!(server->conn.flags1 & kKovCF1InternalLogon) &&
            !KovCSP_HasAuthority(server, kKovCSSystemAdmin))
            return kKovCSNotAuthorised;
        // A date after today would expire what is not yet due.
        if (date > KovDate_GetCurrent('D')) return kKovCSFailed;
        if (low_percent < 0 || low_percent > high_percent || high_percent > 100)
            return kKovCSFailed;
        return KovCSSM_Maint(server, groups, check_groups, mask, date, low_percent, high_percent,
                             stats_percent);
    };
    auto fill = [&](KovXportClientArgs& args) {
        args.body.applgroup_list = groups;
        args.body.i1 = check_groups;
        args.body.u1 = mask;
        args.body.d1 = date;
        args.body.i2 = low_percent;
        args.body.i3 = high_percent;
        args.body.i4 = stats_percent;
    };
    return KovCSP_LocalOrSend(server, XPORT_SM_MAINT, local, fill);
}

KovCS KovCS_SMMaint(KovServer* server, KovServer* other, KovApplGroupList* groups,
                    std::int32_t check_groups, KovSMMaintMask mask, KovDateType date,
                    std::int32_t low_percent, std::int32_t high_percent,
                    std::int32_t stats_percent) {
    if (other == nullptr) other = server;
    if (other != server) KovCSP_PrimeLink(server, other);
    return KovCSP_SMMaint(other, groups, check_groups, mask, date, low_percent, high_percent,
                          stats_percent);
}

// --- Loads ------------------------------------------------------------------------------

KovCS KovCS_LoadAdd(KovServer* server, KovLoad* load) {
    auto local = [&]() -> KovCS {
        if (!KovCSP_CapitalsName(LoadName(*load).c_str(), kLoadIdLongest)) return kKovCSFailed;
        return KovCSP_UnitOfWork(server, [&] {
            const KovCS rc = MayAddLoads(server, load->agid);
            return rc != 0 ? rc : KovDB_LoadAdd(server, load);
        });
    };
    return KovCSP_LocalOrSend(server, XPORT_LOAD_ADD, local,
                              [&](KovXportClientArgs& args) { args.body.load = load; });
}

KovLoad* KovCS_LoadFree(KovLoad* load) {
    return KovCSP_FreePlain(load);
}
