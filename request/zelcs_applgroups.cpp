// Request operations on application groups: adding (codes 167 and 28),
// deleting (29), updating (168 and 30), listing (163, 152, 31) and reading
// (32) groups, reading their index definitions (170), and adding (33),
// deleting (34), updating (35), listing (36) and reading (37) their
// permission rows; with the frees of the records they hand out.
//
// A group is added with the authority 0x15; it is deleted, changed and its
// rows administered with the authority 0x14 or by a caller whose applying
// permission row on the group holds the id bit 0x2 or 0x4.
//
// A delete works from the group as the catalogue holds it, never from the
// record the caller sent: the unloads of its stored objects need the
// delete right in the record they are given, which the delete grants
// itself, and they name the group's internal name in cache paths. Segment
// tables are dropped and altered one at a time under the group's load
// lock, each committed at once.

#include "request/zelcs_applgroups.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "db/zeldoc.h"
#include "db/zelseg.h"
#include "db/zelsys.h"
#include "platform/zelmsgs.h"
#include "request/zelcs_applgroups_cat.h"
#include "request/zelcs_bind.h"
#include "request/zelcs_docs_int.h"
#include "request/zelcs_folders_int.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_objects.h"
#include "request/zelcs_route.h"
#include "request/zelcs_storage.h"
#include "request/zelcs_users_int.h"
#include "server/zelcsx.h"
#include "storage/zelcssm_object.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_codes.h"

namespace {

// Authority that may add groups, and that administers every group.
constexpr std::uint16_t kMayAddGroups = 0x15;
constexpr std::uint16_t kGroupAdmins = kKovCSFolderAdmins;

// Id permission bits: any of 0x7 gives access, 0x2 and 0x4 administration.
constexpr std::uint16_t kIdAccess = 0x7;
constexpr std::uint16_t kIdAdministers = 0x6;

// The rights of a group's creator.
constexpr std::uint16_t kCreatorIdPerms = 0x0F;
constexpr std::uint16_t kCreatorDocPerms = 0x77;
constexpr std::uint16_t kCreatorAnnPerms = 0x73;

// Document right the unloads of a delete check.
constexpr std::uint16_t kDocDelete = 0x4;

// The group's records go through the record exit.
constexpr std::uint16_t kRecordExit = 0x100;
// Operations of the record exit.
constexpr std::int32_t kFrmAdd = 0;
constexpr std::int32_t kFrmDelete = 1;
constexpr std::int32_t kFrmUpdate = 2;

// Field mask bit a new group never keeps, and the two low bits whose
// change is a change of the segment tables.
constexpr std::uint16_t kMaskNotKept = 0x4000;
constexpr std::uint16_t kMaskTableBits = 0x03;

// Node status bits the delete reads: a node left alone, the node whose
// server also keeps a cache of the group, and a node that keeps its objects
// in the disk cache only.
constexpr KovNodeStatus kNodeSkipped = 0x80;
constexpr KovNodeStatus kNodeWithCache = 0x04;
constexpr KovNodeStatus kNodeCacheOnly = 0x10;

// Longest field name that may stand in a segment table.
constexpr std::size_t kFieldNameLongest = 18;

constexpr const char* kSystemLog = "System Log";

constexpr int kMsgAdd = KovMSGS_IndexOf(53);
constexpr int kMsgDelete = KovMSGS_IndexOf(54);
constexpr int kMsgUpdate = KovMSGS_IndexOf(55);
constexpr int kMsgIdAdd = KovMSGS_IndexOf(56);
constexpr int kMsgIdDelete = KovMSGS_IndexOf(57);
constexpr int kMsgIdUpdate = KovMSGS_IndexOf(58);
constexpr int kMsgSegmentExported = KovMSGS_IndexOf(168);

std::atomic<const KovCSApplGroupWrites*> g_writes{nullptr};
std::atomic<int (*)(KovServer*, KovAgid)> g_rd_check{nullptr};

// How an update changes the segment tables, the later finding winning.
enum Change : int {
    kNoChange = 0,
    kFieldCount = 1,
    kFieldMasks = 2,
    kIndexCount = 3,
    kIndexDefinitions = 4,
};

const char* OwnList(const KovServer* server) {
    return server->sec_id != nullptr ? server->sec_id->list : nullptr;
}

bool IsSystemLog(const KovApplGroup& group) {
    return strncmp(group.name, kSystemLog, sizeof group.name) == 0;
}

void FreeGroupParts(KovApplGroup* group) {
    (void)ZelXDR_Free(ZelXDR_KovApplGroup, group);
    *group = KovApplGroup{};
}

// The definition a client sends: every field name must be able to stand as
// a column of the segment tables, and every index member must name one of
// the fields. 0 or 6.
KovCS CheckDefinition(const KovApplGroup& group, std::uint16_t index_count,
                      const KovApplGroupIndex* indexes) {
    if (group.field_count != 0 && group.fields == nullptr) return kKovCSFailed;
    if (index_count != 0 && indexes == nullptr) return kKovCSFailed;
    for (std::uint16_t i = 0; i < group.field_count; ++i) {
        if (!KovDBP_SegValidName(group.fields[i].name, kFieldNameLongest)) return kKovCSFailed;
    }
    for (std::uint16_t i = 0; i < index_count; ++i) {
        const KovApplGroupIndex& index = indexes[i];
        if (index.field_count != 0 && index.fields == nullptr) return kKovCSFailed;
        for (std::uint16_t m = 0; m < index.field_count; ++m) {
            if (index.fields[m].ag_fld >= group.field_count) return kKovCSFailed;
        }
    }
    return 0;
}

// Whether the caller administers group `agid`: authority 0x14, or the
// permission row that applies to it holds 0x2 or 0x4. 0, 13, or the
// catalogue's failure. Runs inside the caller's unit of work.
KovCS MayAdminister(KovServer* server, KovAgid agid) {
    if (KovCSP_HasAuthority(server, kGroupAdmins)) return 0;
    const KovCSApplGroupCatalog* reads = KovCSP_ApplGroupCatalog();
    if (reads == nullptr || reads->group_id_get_info == nullptr) return kKovCSFailed;
    const char* list = OwnList(server);
    if (list == nullptr) return kKovCSNotAuthorised;
    KovIdApplGroup row{};
    const KovCS rc = reads->group_id_get_info(server, agid, list, 0, 0, &row);
    std::free(row.q_restrict);
    if (rc == kKovCSNotFound) return kKovCSNotAuthorised;
    if (rc != 0) return rc;
    return (row.id_perms & kIdAdministers) != 0 ? 0 : kKovCSNotAuthorised;
}

// Asks the record exit about a change of a group handled by it: 0, the
// exit's failure, or 13 when it does not allow the change.
KovCS AskRecordExit(KovServer* server, std::int32_t operation, KovApplGroup* group,
                    KovApplGroup* stored) {
    std::int32_t allowed = 1;
    const KovCS rc =
        KovCSX_FRM(server, operation, group, stored, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                   nullptr, nullptr, 0, nullptr, nullptr, nullptr, &allowed);
    if (rc != 0) return rc;
    return allowed == 0 ? kKovCSNotAuthorised : 0;
}

// Runs `work(segment)` for each segment of `list` under the load lock of
// `group`, committing each at once; the first failure stops. Where load
// locks are off (a local session, or a server started without them) there
// is no lock to take and the step runs on the database's own locking, as
// loads do.
template <typename Work>
KovCS EachSegmentLocked(KovServer* server, const KovApplGroup& group, KovSegList* list,
                        Work&& work) {
    for (std::uint16_t i = 0; i < list->count; ++i) {
        const KovCSP_LoadLock lock(&group, true);
        const KovCS rc = KovDB_Commit(server, work(&list->segs[i]), __FILE__, __LINE__);
        if (rc != 0) return rc;
    }
    return 0;
}

// The segment list of group `agid`, freed with the object.
class Segments {
  public:
    Segments(KovServer* server, KovAgid agid) {
        rc_ = KovCS_SegListCreate(server, agid, 0, nullptr, &list_);
    }
    ~Segments() { KovCS_SegListFree(list_); }
    Segments(const Segments&) = delete;
    Segments& operator=(const Segments&) = delete;
    KovCS status() const { return rc_; }
    KovSegList* list() const { return list_; }

  private:
    KovSegList* list_ = nullptr;
    KovCS rc_ = 0;
};

// --- Add ---------------------------------------------------------------------------

KovCS AddLocal(KovServer* server, KovApplGroup* group, KovSid sid, std::uint16_t index_count,
               KovApplGroupIndex* indexes) {
    const KovCSApplGroupWrites* cat = KovCSP_ApplGroupWrites();
    if (cat == nullptr || group == nullptr) return kKovCSFailed;
    if (!KovCSP_HasAuthority(server, kMayAddGroups)) return kKovCSNotAuthorised;
    KovCS rc = CheckDefinition(*group, index_count, indexes);
    if (rc != 0) return rc;
    rc = KovCSP_UnitOfWork(server, [&]() -> KovCS {
        KovCS step = cat->next_agid(server, &group->agid);
        if (step == 0) step = KovDB_GetNextAgName(server, group->agid_name);
        if (step != 0) return step;
        group->sid = sid;
        KovCSP_Stamp(server, group->upd_userid, &group->upd_date);
        group->last_doc_date = 0;
        std::memset(group->migr_srvr_str, 0, sizeof group->migr_srvr_str);
        for (std::uint16_t i = 0; i < group->field_count; ++i)
            group->fields[i].mask &= static_cast<std::uint16_t>(~kMaskNotKept);
        if ((group->type & kRecordExit) != 0) {
            step = AskRecordExit(server, kFrmAdd, group, nullptr);
            if (step != 0) return step;
        }
        step = cat->applgroup_add(server, group);
        if (step == 0 && index_count != 0)
            step = cat->index_add(server, group->agid, index_count, indexes);
        if (step == 0) step = cat->id_add(server, group->agid, 0, &group->id_applgroup);
        if (step != 0) return step;
        const KovId creator = server->sec_id->user;
        const KovIdApplGroup own{creator, kCreatorIdPerms, kCreatorDocPerms, kCreatorAnnPerms,
                                 nullptr};
        return cat->id_add(server, group->agid, creator, &own);
    });
    if (rc == 0) KovCSP_ChangeMsg(server, kMsgAdd, group->name, static_cast<int>(group->agid));
    return rc;
}

// --- Delete ------------------------------------------------------------------------

// A load description that matches every load of group `agid`.
KovLoad EveryLoad(KovAgid agid) {
    KovLoad load{};
    load.agid = agid;
    load.first_date = 0;
    load.last_date = std::numeric_limits<KovDateType>::max();
    load.exp_date = std::numeric_limits<KovDateType>::max();
    return load;
}

// Unloads every stored object of `group`: from the requesting
// connection's cache when it has no storage set, else node by node (see
// the top of the file). 0 or the first failure.
KovCS UnloadObjects(KovServer* server, KovApplGroup* group) {
    const KovLoad every = EveryLoad(group->agid);
    if (group->sid == 0) {
        KovLoad load = every;
        return KovCSP_SMUnLoad(server, group, nullptr, &load);
    }
    KovStorageSet* set = nullptr;
    void* const saved = server->row_user_data;
    server->row_user_data = server;
    KovCS rc =
        KovCS_StorageSetGetInfo(server, group->sid, group->owner, KovCSP_SSetNodeServer, &set);
    server->row_user_data = saved;
    if (rc != 0) return rc;
    for (std::uint16_t i = 0; rc == 0 && i < set->num_nodes; ++i) {
        KovStorageNode* node = &set->nodes[i];
        if ((node->status & kNodeSkipped) != 0) continue;
        KovLoad load = every;
        // A cache-only node has no objects but those in its server's
        // cache: it is unloaded there, or the group's documents would
        // outlive it.
        if ((node->status & (kNodeWithCache | kNodeCacheOnly)) != 0) {
            load.pri_nid = node->nid;
            KovSMLocationFlags tiers = kKovSMCache;
            KovServer* on = KovCSP_GetServer(server, node, nullptr, &tiers);
            rc = KovCSP_SMUnLoad(on, group, nullptr, &load);
            if (rc == 0) rc = KovCSP_SMUnLoad(on, group, node, &load);
        } else {
            load.sec_nid = node->nid;
            KovSMLocationFlags tiers = kKovSMSecondary;
            KovServer* on = KovCSP_GetServer(server, nullptr, node, &tiers);
            rc = KovCSP_SMUnLoad(on, group, node, &load);
        }
    }
    KovCS_StorageSetFree(set);
    return rc;
}

// Drops every segment of `group`, open ones too, each under the load lock
// and committed at once.
KovCS DropSegments(KovServer* server, KovApplGroup* group) {
    const Segments segments(server, group->agid);
    if (segments.status() != 0) return segments.status();
    return EachSegmentLocked(server, *group, segments.list(), [&](KovSegment* segment) {
        return KovCSP_SegmentDelete(server, group, segment, 1, 0);
    });
}

// The catalogue rows of the group and of everything that refers to it.
KovCS DeleteRows(KovServer* server, const KovCSApplGroupWrites& cat,
                 const KovCSApplGroupCatalog& reads, KovApplGroup* group) {
    const KovAgid agid = group->agid;
    const KovLoad every = EveryLoad(agid);
    KovCS rc = KovCSP_NoneIsSuccess(KovDB_LoadDelete(server, 0, &every));
    if (rc == 0) rc = KovCSP_NoneIsSuccess(cat.res_handle_delete(server, agid, 0, nullptr));
    if (rc == 0) {
        rc = KovCSP_NoneIsSuccess(
            reads.ann_delete(server, group, 0, nullptr, nullptr, nullptr, nullptr, 0, 0));
    }
    if (rc == 0) rc = KovDB_Commit(server, 0, __FILE__, __LINE__);
    if (rc == 0) rc = KovCSP_NoneIsSuccess(cat.folder_map_delete(server, agid, 0, 0));
    if (rc == 0) rc = cat.applgroup_delete(server, agid);
    if (rc == 0) rc = KovCSP_NoneIsSuccess(cat.index_delete(server, agid));
    if (rc == 0) rc = KovCSP_NoneIsSuccess(cat.id_delete(server, agid, 0));
    if (rc == 0) {
        rc = KovCSP_NoneIsSuccess(cat.appl_delete(server, agid, 0));
        if (rc == 0) rc = KovCSP_NoneIsSuccess(cat.appl_id_delete(server, agid, 0, 0));
    }
    return rc;
}

KovCS DeleteLocal(KovServer* server, KovApplGroup* group) {
    const KovCSApplGroupWrites* cat = KovCSP_ApplGroupWrites();
    const KovCSApplGroupCatalog* reads = KovCSP_ApplGroupCatalog();
    if (cat == nullptr || reads == nullptr || reads->group_get_info == nullptr ||
        reads->ann_delete == nullptr || group == nullptr)
        return kKovCSFailed;
    // A group that report distribution still uses stays, untouched; so
    // does one whose use could not be checked.
    if (const KovCS used = KovCS_RDRefConst_ApplGroupDelete(server, group->agid); used != 0)
        return used;
    KovApplGroup stored{};
    const KovCS rc = KovCSP_UnitOfWork(server, [&]() -> KovCS {
        KovCS step = MayAdminister(server, group->agid);
        if (step != 0) return step;
        // The group as the catalogue holds it, whatever the record says.
        step = reads->group_get_info(server, group->agid, OwnList(server), &stored);
        if (step != 0) return step;
        stored.owner = group->owner;
        if ((stored.type & kRecordExit) != 0) {
            step = AskRecordExit(server, kFrmDelete, &stored, nullptr);
            if (step != 0) return step;
        }
        stored.id_applgroup.doc_perms |= kDocDelete;
        step = UnloadObjects(server, &stored);
        if (step == 0) step = DropSegments(server, &stored);
        if (step == 0) step = DeleteRows(server, *cat, *reads, &stored);
        return step;
    });
    if (rc == 0) KovCSP_ChangeMsg(server, kMsgDelete, stored.name, static_cast<int>(stored.agid));
    FreeGroupParts(&stored);
    return rc;
}

// --- Update ------------------------------------------------------------------------

// The index definitions of a group as stored, freed with the object.
class StoredIndexes {
  public:
    ~StoredIndexes() { KovCS_ApplGroupIndexFree(count_, indexes_); }
    std::uint16_t count_ = 0;
    KovApplGroupIndex* indexes_ = nullptr;
};

Change Classify(const KovApplGroup& group, const KovApplGroup& stored, std::uint16_t index_count,
                const KovApplGroupIndex* indexes, const StoredIndexes& old) {
    Change change = kNoChange;
    if (group.field_count != stored.field_count) {
        change = kFieldCount;
    } else {
        for (std::uint16_t i = 0; i < group.field_count; ++i) {
            if (((group.fields[i].mask ^ stored.fields[i].mask) & kMaskTableBits) != 0)
                change = kFieldMasks;
        }
    }
    if (index_count != old.count_) {
        change = kIndexCount;
    } else {
        for (std::uint16_t i = 0; i < index_count; ++i) {
            if (KovCSP_IndexFound(&indexes[i], old.count_, old.indexes_) == 0)
                change = kIndexDefinitions;
        }
    }
    return change;
}

// Alters the segment tables for a structural change (see the top of the
// file). 0, 10 when the field count changes while a segment has been
// exported, 13 for the "System Log" group, or the first failure.
KovCS AlterSegments(KovServer* server, KovApplGroup* group, KovApplGroup* stored,
                    std::uint16_t index_count, const KovApplGroupIndex* indexes,
                    const StoredIndexes& old, std::int32_t force) {
    const Segments segments(server, stored->agid);
    if (segments.status() != 0) return segments.status();
    KovSegList* list = segments.list();
    const bool new_count = group->field_count != stored->field_count;
    if (new_count) {
        // Every exported segment is named before the change is refused.
        KovCS exported = 0;
        for (std::uint16_t i = 0; i < list->count; ++i) {
            if ((list->segs[i].mask & kKovSegExported) == 0) continue;
            KovCSP_ChangeMsg(server, kMsgSegmentExported, stored->name,
                             static_cast<int>(stored->agid), list->segs[i].table_name);
            exported = kKovCSNotAvailable;
        }
        if (exported != 0) return exported;
    }
    // Log documents go on being stored in the tables as they are.
    if (IsSystemLog(*stored)) return kKovCSNotAuthorised;
    if (!new_count && force == 0) return 0;
    return EachSegmentLocked(server, *stored, list, [&](KovSegment* segment) {
        return KovDB_SegmentModify(server, segment, group, stored, index_count, indexes, old.count_,
                                   old.indexes_, force);
    });
}

KovCS UpdateLocal(KovServer* server, KovApplGroup* group, KovSid sid, std::uint16_t index_count,
                  KovApplGroupIndex* indexes, std::int32_t force) {
    const KovCSApplGroupWrites* cat = KovCSP_ApplGroupWrites();
    const KovCSApplGroupCatalog* reads = KovCSP_ApplGroupCatalog();
    if (cat == nullptr || reads == nullptr || reads->group_get_info == nullptr || group == nullptr)
        return kKovCSFailed;
    KovCS rc = CheckDefinition(*group, index_count, indexes);
    if (rc != 0) return rc;
    KovApplGroup stored{};
    rc = KovCSP_UnitOfWork(server, [&]() -> KovCS {
        KovCS step = MayAdminister(server, group->agid);
        if (step == 0) step = reads->group_get_info(server, group->agid, OwnList(server), &stored);
        if (step != 0) return step;
        if (((group->type | stored.type) & kRecordExit) != 0) {
            step = AskRecordExit(server, kFrmUpdate, group, &stored);
            if (step != 0) return step;
        }
        StoredIndexes old;
        step = cat->index_get_info(server, stored.agid, &old.count_, &old.indexes_);
        if (step != 0) return step;
        // An update that names no index definitions (request 30 carries
        // none) keeps the stored ones: they are taken as its own.
        if (index_count == 0 && indexes == nullptr) {
            index_count = old.count_;
            indexes = old.indexes_;
            // They must still name fields the group keeps.
            step = CheckDefinition(*group, index_count, indexes);
            if (step != 0) return step;
        }
        const Change change = Classify(*group, stored, index_count, indexes, old);
        if (change != kNoChange) {
            step = AlterSegments(server, group, &stored, index_count, indexes, old, force);
            if (step != 0) return step;
        }
        if (group->sid == 0) group->sid = sid;
        KovCSP_Stamp(server, group->upd_userid, &group->upd_date);
        step = cat->applgroup_update(server, group, &stored);
        if (step == 0 && (change == kIndexCount || change == kIndexDefinitions)) {
            step = KovCSP_NoneIsSuccess(cat->index_delete(server, stored.agid));
            if (step == 0 && index_count != 0)
                step = cat->index_add(server, stored.agid, index_count, indexes);
        }
        if (step == 0) step = cat->id_update(server, stored.agid, 0, &group->id_applgroup);
        return step;
    });
    if (rc == 0) KovCSP_ChangeMsg(server, kMsgUpdate, group->name, static_cast<int>(group->agid));
    FreeGroupParts(&stored);
    return rc;
}

// --- Reads -------------------------------------------------------------------------

KovCS QueryLocal(KovServer* server, std::int32_t full, std::int32_t with_appls,
                 std::int32_t with_fields, const char* sec_ids, const char* name_cond,
                 const char* appl_cond, KovFid fid, KovCSRowCallback row) {
    if (KovCSP_FolderCatalog() == nullptr) return kKovCSFailed;
    if (server->sec_id == nullptr) return kKovCSNotAuthorised;
    const int database = KovDB_IsDatabase();
    const KovId user = server->sec_id->user;
    const int check_mode = full != 0 ? kKovCSPermsWiden : kKovCSPermsAsStored;
    return KovCSP_UnitOfWork(server, [&]() -> KovCS {
        const KovCS rc = KovCSP_ForeignListCheck(server, sec_ids);
        if (rc != 0) return rc;
        return KovCSP_QueryRows<KovApplGroup>(
            server, row, [](KovApplGroup* g) { KovCS_ApplGroupFree(g); },
            [&](KovApplGroup* group, bool first) {
                return KovCSP_ApplGroupQuery(server, database, user, sec_ids, name_cond, appl_cond,
                                             fid, nullptr, first ? 1 : 0, full, with_appls, 1, 1,
                                             with_fields, check_mode, 0, nullptr, group);
            });
    });
}

KovCS GetInfoLocal(KovServer* server, KovAgid agid, const char* sec_ids, KovApplGroup** out) {
    const KovCSApplGroupCatalog* reads = KovCSP_ApplGroupCatalog();
    if (reads == nullptr || reads->group_get_info == nullptr) return kKovCSFailed;
    if (server->sec_id == nullptr) return kKovCSNotAuthorised;
    const int database = KovDB_IsDatabase();
    return KovCSP_UnitOfWork(server, [&]() -> KovCS {
        const KovCS rc = KovCSP_ForeignListCheck(server, sec_ids);
        if (rc != 0) return rc;
        return KovCSP_GetInfo<KovApplGroup>(
            out,
            [&](KovApplGroup* group) -> KovCS {
                KovCS step = reads->group_get_info(server, agid, sec_ids, group);
                if (step == 0)
                    step = KovCSP_ApplGroupPermsCheck(server, database, group, kKovCSPermsWiden,
                                                      sec_ids);
                if (step == 0) {
                    step = KovCSP_ApplGroupGetInfo(server, database, agid, sec_ids, nullptr,
                                                   server->sec_id->user, 1, 1, 1, 1, 0, nullptr,
                                                   group);
                }
                return step;
            },
            [](KovApplGroup* group) { KovCS_ApplGroupFree(group); });
    });
}

KovCS IndexGetInfoLocal(KovServer* server, KovApplGroup* group, std::uint16_t* count,
                        KovApplGroupIndex** indexes) {
    const KovCSApplGroupWrites* cat = KovCSP_ApplGroupWrites();
    if (cat == nullptr || group == nullptr) return kKovCSFailed;
    if (server->sec_id == nullptr) return kKovCSNotAuthorised;
    return KovCSP_UnitOfWork(
        server, [&] { return cat->index_get_info(server, group->agid, count, indexes); });
}

// --- Permission rows ---------------------------------------------------------------

enum class RowChange { kAdd, kUpdate, kDelete };

// A removal needs both keys: without the group it would take the holder's
// rows on every group, without the holder every row of the group. The row
// for everybody is changed, not removed.
KovCS RowLocal(KovServer* server, KovAgid agid, KovId id, KovIdApplGroup* row, RowChange change) {
    const KovCSApplGroupWrites* cat = KovCSP_ApplGroupWrites();
    if (cat == nullptr) return kKovCSFailed;
    if (change != RowChange::kDelete && row == nullptr) return kKovCSFailed;
    if (change == RowChange::kDelete && (agid == 0 || id == 0)) return kKovCSNotPossible;
    const KovCS rc = KovCSP_UnitOfWork(server, [&]() -> KovCS {
        const KovCS step = MayAdminister(server, agid);
        if (step != 0) return step;
        switch (change) {
            case RowChange::kAdd:
                return cat->id_add(server, agid, id, row);
            case RowChange::kUpdate:
                return cat->id_update(server, agid, id, row);
            case RowChange::kDelete:
                break;
        }
        return cat->id_delete(server, agid, id);
    });
    if (rc != 0) return rc;
    const KovCSP_MsgSite site = change == RowChange::kAdd      ? kMsgIdAdd
                                : change == RowChange::kUpdate ? kMsgIdUpdate
                                                               : kMsgIdDelete;
    KovCSP_ChangeMsg(server, site, static_cast<int>(id), static_cast<int>(agid));
    return 0;
}

KovCS IdQueryLocal(KovServer* server, KovAgid agid, KovCSRowCallback row) {
    const KovCSApplGroupWrites* cat = KovCSP_ApplGroupWrites();
    if (cat == nullptr) return kKovCSFailed;
    if (server->sec_id == nullptr) return kKovCSNotAuthorised;
    return KovCSP_UnitOfWork(server, [&] {
        return KovCSP_QueryHolderRows<KovIdApplGroup>(
            server, row, [](KovIdApplGroup* r) { KovCS_ApplGroupIdFree(r); },
            [](const KovIdApplGroup* r) { return r->id; },
            [&](KovIdApplGroup* entry, bool first) {
                return first ? cat->id_query(server, agid, entry)
                             : cat->id_query_next(server, entry);
            });
    });
}

KovCS IdGetInfoLocal(KovServer* server, KovAgid agid, KovId id, KovIdApplGroup** out) {
    const KovCSApplGroupCatalog* reads = KovCSP_ApplGroupCatalog();
    if (reads == nullptr || reads->group_id_get_info == nullptr) return kKovCSFailed;
    const char* list = OwnList(server);
    if (list == nullptr) return kKovCSNotAuthorised;
    return KovCSP_UnitOfWork(server, [&]() -> KovCS {
        return KovCSP_GetInfo<KovIdApplGroup>(
            out,
            [&](KovIdApplGroup* row) -> KovCS {
                if (!KovCSP_HasAuthority(server, kGroupAdmins) && id != server->sec_id->user) {
                    // The caller's own row must give access to the group.
                    const KovCS rc = reads->group_id_get_info(server, agid, list, 0, 0, row);
                    if (rc == kKovCSNotFound) return kKovCSNotAuthorised;
                    if (rc != 0) return rc;
                    if ((row->id_perms & kIdAccess) == 0) return kKovCSNotAuthorised;
                    std::free(row->q_restrict);
                    *row = KovIdApplGroup{};
                }
                return reads->group_id_get_info(server, agid, nullptr, id, 1, row);
            },
            [](KovIdApplGroup* row) { KovCS_ApplGroupIdFree(row); });
    });
}

}  // namespace

void KovCS_SetApplGroupWrites(const KovCSApplGroupWrites* writes) {
    g_writes.store(writes, std::memory_order_release);
}

const KovCSApplGroupWrites* KovCSP_ApplGroupWrites() {
    return g_writes.load(std::memory_order_acquire);
}

void KovCS_SetRDApplGroupCheck(int (*check)(KovServer* server, KovAgid agid)) {
    g_rd_check.store(check, std::memory_order_release);
}

KovCS KovCS_RDRefConst_ApplGroupDelete(KovServer* server, KovAgid agid) {
    const auto check = g_rd_check.load(std::memory_order_acquire);
    return check != nullptr ? check(server, agid) : 0;
}

KovApplGroup* KovCS_ApplGroupFree(KovApplGroup* group) {
    return KovCSP_FreeOwned(group, ZelXDR_KovApplGroup);
}

KovIdApplGroup* KovCS_ApplGroupIdFree(KovIdApplGroup* row) {
    return KovCSP_FreeOwned(row, ZelXDR_KovIdApplGroup);
}

void KovCS_ApplGroupIndexFree(std::uint16_t count, KovApplGroupIndex* indexes) {
    // The routine releases the block with the definitions.
    if (count != 0) {
        (void)ZelXDR_FreeApplGroupIndex(count, indexes);
    } else {
        std::free(indexes);
    }
}

KovCS KovCS_ApplGroupAdd(KovServer* server, KovApplGroup* group, KovSid sid,
                         std::uint16_t index_count, KovApplGroupIndex* indexes) {
    return KovCSP_LocalOrSend(
        server, XPORT_APPLGROUP_ADD1,
        [&] { return AddLocal(server, group, sid, index_count, indexes); },
        [&](KovXportClientArgs& args) {
            args.body.applgroup = group;
            args.body.i1 = sid;
            args.body.index_count = index_count;
            args.body.indexes = indexes;
        });
}

KovCS KovCS_ApplGroupDelete(KovServer* server, KovApplGroup* group) {
    return KovCSP_LocalOrSend(
        server, XPORT_APPLGROUP_DELETE, [&] { return DeleteLocal(server, group); },
        [&](KovXportClientArgs& args) { args.body.applgroup = group; });
}

KovCS KovCS_ApplGroupUpdate(KovServer* server, KovApplGroup* group, KovSid sid,
                            std::uint16_t index_count, KovApplGroupIndex* indexes,
                            std::int32_t force) {
    return KovCSP_LocalOrSend(
        server, XPORT_APPLGROUP_UPDATE1,
        [&] { return UpdateLocal(server, group, sid, index_count, indexes, force); },
        [&](KovXportClientArgs& args) {
            args.body.applgroup = group;
            args.body.i1 = sid;
            args.body.index_count = index_count;
            args.body.indexes = indexes;
            args.body.i2 = force;
        });
}

KovCS KovCS_ApplGroupQuery(KovServer* server, std::int32_t full, std::int32_t with_appls,
                           std::int32_t with_fields, const char* sec_ids, const char* name_cond,
                           const char* appl_cond, KovFid fid, KovCSRowCallback row) {
    return KovCSP_LocalOrSend(
        server, XPORT_APPLGROUP_QUERY2,
        [&] {
            return QueryLocal(server, full, with_appls, with_fields, sec_ids, name_cond, appl_cond,
                              fid, row);
        },
        [&](KovXportClientArgs& args) {
            // The texts are only encoded.
            args.body.i1 = full;
            args.body.s1 = const_cast<char*>(sec_ids);
            args.body.s2 = const_cast<char*>(name_cond);
            args.body.s3 = const_cast<char*>(appl_cond);
            args.body.i2 = fid;
            args.body.i3 = with_appls;
            args.body.i4 = with_fields;
            args.cb.row = row;
        });
}

KovCS KovCS_ApplGroupGetInfo(KovServer* server, KovAgid agid, const char* sec_ids,
                             KovApplGroup** group) {
    *group = nullptr;
    KovApplGroup* read = nullptr;
    const KovCS rc = KovCSP_LocalOrSend(
        server, XPORT_APPLGROUP_GET_INFO,
        [&] { return GetInfoLocal(server, agid, sec_ids, &read); },
        [&](KovXportClientArgs& args) {
            args.body.i1 = agid;
            args.body.s1 = const_cast<char*>(sec_ids);  // only encoded
            args.out.record = reinterpret_cast<void**>(&read);
        });
    if (rc != 0) {
        KovCS_ApplGroupFree(read);
        return rc;
    }
    if (read == nullptr) return kKovCSFailed;
    *group = read;
    return 0;
}

KovCS KovCS_ApplGroupIndexGetInfo(KovServer* server, KovApplGroup* group, std::uint16_t* count,
                                  KovApplGroupIndex** indexes) {
    *count = 0;
    *indexes = nullptr;
    return KovCSP_LocalOrSend(
        server, XPORT_APPLGROUP_INDEX_GET_INFO,
        [&] { return IndexGetInfoLocal(server, group, count, indexes); },
        [&](KovXportClientArgs& args) {
            args.body.applgroup = group;
            args.out.count16 = count;
            args.out.record = reinterpret_cast<void**>(indexes);
        });
}

KovCS KovCS_ApplGroupIdAdd(KovServer* server, KovAgid agid, KovId id, KovIdApplGroup* row) {
    return KovCSP_LocalOrSend(
        server, XPORT_APPLGROUP_ID_ADD,
        [&] { return RowLocal(server, agid, id, row, RowChange::kAdd); },
        [&](KovXportClientArgs& args) {
            args.body.i1 = agid;
            args.body.id_applgroup = row;
            args.body.i2 = id;
        });
}

KovCS KovCS_ApplGroupIdDelete(KovServer* server, KovAgid agid, KovId id) {
    return KovCSP_LocalOrSend(
        server, XPORT_APPLGROUP_ID_DELETE,
        [&] { return RowLocal(server, agid, id, nullptr, RowChange::kDelete); },
        [&](KovXportClientArgs& args) {
            args.body.i1 = agid;
            args.body.i2 = id;
        });
}

KovCS KovCS_ApplGroupIdUpdate(KovServer* server, KovAgid agid, KovId id, KovIdApplGroup* row) {
    return KovCSP_LocalOrSend(
        server, XPORT_APPLGROUP_ID_UPDATE,
        [&] { return RowLocal(server, agid, id, row, RowChange::kUpdate); },
        [&](KovXportClientArgs& args) {
            args.body.i1 = agid;
            args.body.id_applgroup = row;
            args.body.i2 = id;
        });
}

KovCS KovCS_ApplGroupIdQuery(KovServer* server, KovAgid agid, KovCSRowCallback row) {
    return KovCSP_LocalOrSend(
        server, XPORT_APPLGROUP_ID_QUERY, [&] { return IdQueryLocal(server, agid, row); },
        [&](KovXportClientArgs& args) {
            args.body.i1 = agid;
            args.cb.row = row;
        });
}

KovCS KovCS_ApplGroupIdGetInfo(KovServer* server, KovAgid agid, KovId id, KovIdApplGroup** row) {
    *row = nullptr;
    KovIdApplGroup* read = nullptr;
    const KovCS rc = KovCSP_LocalOrSend(
        server, XPORT_APPLGROUP_ID_GET_INFO,
        [&] { return IdGetInfoLocal(server, agid, id, &read); },
        [&](KovXportClientArgs& args) {
            args.body.i1 = agid;
            args.body.i2 = id;
            args.out.record = reinterpret_cast<void**>(&read);
        });
    if (rc != 0) {
        KovCS_ApplGroupIdFree(read);
        return rc;
    }
    if (read == nullptr) return kKovCSFailed;
    *row = read;
    return 0;
}
