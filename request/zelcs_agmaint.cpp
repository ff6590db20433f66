// Application-group maintenance (request 105): filling in the application
// of loads that lack one, expiry by document date, by load or by segment,
// the statistics of changed segment tables, the expiry of re-imported
// segments and the migration of old segment tables to the archive.
//
// The maintenance works on the group as the catalogue holds it, with every
// application, whatever record the caller passed: the caller's right to
// ask for it (authority 0x14 or the id bit 0x2 or 0x4 in the group) is
// checked, and then the server acts with the rights the work needs. The
// document search of the load pass therefore sees every document of the
// group, not those the caller's restriction leaves.
//
// Load rows are read into memory before they are worked on: the passes
// commit as they go and delete load rows, which an open cursor on the load
// table would not survive. A load name becomes part of a search pattern
// and of cache and archive paths, so only load ids (capitals and digits)
// are used; an empty name would mean every object of the group.
//
// Every change of a segment table is made under the group's load lock and
// committed at once, so loads and document requests interleave with a long
// run. Storage maintenance (request 107) is another unit's.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/zeldoc.h"
#include "db/zelimexp.h"
#include "db/zelseg.h"
#include "db/zelsys.h"
#include "platform/zeldate.h"
#include "platform/zelmsgs.h"
#include "platform/zelpriv.h"
#include "platform/zelutils.h"
#include "platform/zelvt.h"
#include "request/zelcs_applgroups.h"
#include "request/zelcs_bind.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_docs_int.h"
#include "request/zelcs_folders_int.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_impexp.h"
#include "request/zelcs_objects.h"
#include "request/zelcs_route.h"
#include "request/zelcs_storage.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_codes.h"

namespace {

// Maintenance mask bits.
constexpr KovApplGroupMaintMask kMaintExpire = 0x01;
constexpr KovApplGroupMaintMask kMaintStats = 0x02;
constexpr KovApplGroupMaintMask kMaintReimport = 0x04;
constexpr KovApplGroupMaintMask kMaintMigrate = 0x08;
constexpr KovApplGroupMaintMask kMaintLoadAppl = 0x10;
constexpr KovApplGroupMaintMask kMaintSegmentPass = kMaintStats | kMaintReimport | kMaintMigrate;

// Field mask bits: the segment field, the application field, the expiry
// date field.
constexpr std::uint16_t kFieldSegment = 0x04;
constexpr std::uint16_t kFieldAppl = 0x08;
constexpr std::uint16_t kFieldExpiry = 0x10;

// Group type bit of a group handled by the application-group exit.
constexpr std::uint16_t kTypeRecordExit = 0x100;

// Id permission bits that administer a group.
constexpr std::uint16_t kIdAdministers = 0x6;
// The rights the maintenance acts with once the caller may ask for it.
constexpr KovIdApplGroup kMaintRights = {0, 0xF, 0x77, 0x73, nullptr};

// Segment-field search operators of a criterion.
constexpr std::uint16_t kOpEquals = 1;
constexpr std::uint16_t kOpBetween = 1024;

// The load pass commits after this many loads.
constexpr std::size_t kLoadCommitEvery = 1000;
// Longest load id.
constexpr std::size_t kLoadIdLongest = 11;

constexpr int kMsgDocExpire = KovMSGS_IndexOf(126);
constexpr int kMsgLoadExpire = KovMSGS_IndexOf(127);
constexpr int kMsgSegExpire = KovMSGS_IndexOf(128);
constexpr int kMsgSegStats = KovMSGS_IndexOf(164);
constexpr int kMsgSegReimportExpire = KovMSGS_IndexOf(165);
constexpr int kMsgSegExport = KovMSGS_IndexOf(166);
constexpr int kMsgSegMissing = KovMSGS_IndexOf(168);
constexpr int kMsgNoDocuments = KovMSGS_IndexOf(227);
constexpr int kMsgNoAppl = KovMSGS_IndexOf(228);

const char* OwnList(const KovServer* server) {
    return server->sec_id != nullptr ? server->sec_id->list : nullptr;
}

int SystemLog(const KovApplGroup* group) {
    return KovCSP_IsSystemLogGroup(group) ? 1 : 0;
}

// The index of the first field with `bit` in its mask, else the field
// count.
std::uint16_t FirstField(const KovApplGroup& group, std::uint16_t bit) {
    for (std::uint16_t i = 0; i < group.field_count; ++i)
        if (group.fields[i].mask & bit) return i;
    return group.field_count;
}

// The same for the last such field.
std::uint16_t LastField(const KovApplGroup& group, std::uint16_t bit) {
    std::uint16_t found = group.field_count;
    for (std::uint16_t i = 0; i < group.field_count; ++i)
        if (group.fields[i].mask & bit) found = i;
    return found;
}

// The date type of a field ('D' when it names none).
char DateType(const KovFieldFixedInfo& field) {
    return field.qual != 0 ? field.qual : 'D';
}

// `date` less `days`, at least 1.
KovDateType CutOff(KovDateType date, std::uint32_t days) {
    const KovDateType day = date - static_cast<KovDateType>(days);
    return day < 1 ? 1 : day;
}

// A load's name as a text, never read past its array.
std::string LoadName(const KovLoad& load) {
    return std::string(load.name, strnlen(load.name, sizeof load.name));
}

// Whether the load's name is a load id, and so may stand in a search
// pattern and in cache and archive paths.
bool UsableLoadName(const KovLoad& load) {
    const std::string name = LoadName(load);
    return KovCSP_CapitalsName(name.c_str(), kLoadIdLongest);
}

// Writes one of the messages that name a load (127, 227, 228).
void PostLoad(KovServer* server, int index, const KovApplGroup& group, const KovLoad& load) {
    const std::string name = LoadName(load);
    (void)KovCS_Post(
        server, index, static_cast<const char*>(group.name), static_cast<int>(group.agid),
        static_cast<int>(load.pri_nid), static_cast<int>(load.sec_nid), name.c_str(),
        static_cast<long long>(load.first_date), static_cast<long long>(load.last_date));
}

// The segment criterion over the segment field from `low` to `high`.
KovDBSeg Criterion(KovDateType low, KovDateType high) {
    KovDBSeg filter{};
    filter.type = 'B';
    filter.reserved = low == high ? kOpEquals : kOpBetween;
    filter.low.i64 = low;
    filter.high.i64 = high;
    return filter;
}

// The segment list of a group, freed with the object.
class Segments {
  public:
    Segments(KovServer* server, KovAgid agid, const KovDBSeg* filter) {
        rc_ = KovCS_SegListCreate(server, agid, 0, filter, &list_);
    }
    ~Segments() { KovCS_SegListFree(list_); }
    Segments(const Segments&) = delete;
    Segments& operator=(const Segments&) = delete;
    KovCS status() const { return rc_; }
    std::uint16_t count() const { return list_ != nullptr ? list_->count : 0; }
    KovSegment& operator[](std::uint16_t i) const { return list_->segs[i]; }

  private:
    KovSegList* list_ = nullptr;
    KovCS rc_ = 0;
};

// Reads the load rows of `agid`: those without an application with
// `no_aid`, else those of application `aid` (0: any) that expire on or
// before `cutoff`. 0 or the query's failure.
KovCS ReadLoads(KovServer* server, KovAgid agid, KovAid aid, KovDateType cutoff, int no_aid,
                std::vector<KovLoad>* loads) {
    KovLoad load{};
    KovCS rc = KovDB_LoadQuery(server, agid, aid, cutoff, no_aid, &load);
    while (rc == 0) {
        loads->push_back(load);
        load = KovLoad{};
        rc = KovDB_LoadQueryNext(server, &load);
    }
    return KovCSP_NoneIsSuccess(rc);
}

// --- Rights and the group -------------------------------------------------------

// Whether the caller may ask for the maintenance of `agid`: authority
// 0x14, or the permission row that applies to it holds 0x2 or 0x4. 0, 13
// or the catalogue's failure. The read is committed or rolled back on its
// own.
KovCS MayMaintain(KovServer* server, KovAgid agid) {
    if (KovCSP_HasAuthority(server, kKovCSFolderAdmins)) return 0;
    const KovCSApplGroupCatalog* reads = KovCSP_ApplGroupCatalog();
    if (reads == nullptr || reads->group_id_get_info == nullptr) return kKovCSFailed;
    const char* list = OwnList(server);
    if (list == nullptr) return kKovCSNotAuthorised;
    KovIdApplGroup row{};
    KovCS rc = reads->group_id_get_info(server, agid, list, 0, 0, &row);
    std::free(row.q_restrict);
    if (rc == 0 && (row.id_perms & kIdAdministers) == 0) rc = kKovCSNotAuthorised;
    if (rc == kKovCSNotFound) rc = kKovCSNotAuthorised;
    const KovCS ended =
        KovDB_Commit(server, rc == kKovCSNotAuthorised ? 0 : rc, __FILE__, __LINE__);
    return rc != 0 ? rc : ended;
}

// The group as the catalogue holds it with all its applications in id
// order, acting with the maintenance's rights; freed with the object.
class StoredGroup {
  public:
    ~StoredGroup() { (void)ZelXDR_Free(ZelXDR_KovApplGroup, &group_); }
    StoredGroup() = default;
    StoredGroup(const StoredGroup&) = delete;
    StoredGroup& operator=(const StoredGroup&) = delete;

    KovCS Read(KovServer* server, KovAgid agid, KovServer* owner) {
        const KovCSApplGroupCatalog* reads = KovCSP_ApplGroupCatalog();
        if (reads == nullptr || reads->group_get_info == nullptr || reads->appl_query == nullptr ||
            reads->appl_query_next == nullptr)
            return kKovCSFailed;
        // Read through the caller's list, as the server entry binds it: the
        // read needs a permission row that applies.
        KovCS rc = reads->group_get_info(server, agid, OwnList(server), &group_);
        if (rc != 0) return rc;
        // The applications come from their own table, complete.
        for (std::uint16_t i = 0; i < group_.appl_count && group_.appls != nullptr; ++i)
            (void)ZelXDR_Free(ZelXDR_KovAppl, &group_.appls[i]);
        std::free(group_.appls);
        group_.appls = nullptr;
        group_.appl_count = 0;
        std::vector<KovAppl> appls;
        int filter = 0;
        KovAppl appl{};
        rc = reads->appl_query(server, agid, nullptr, 0, 1, 0, 0, nullptr, &filter, &appl);
        while (rc == 0) {
            appls.push_back(appl);
            appl = KovAppl{};
            rc = reads->appl_query_next(server, agid, nullptr, 0, 1, 0, &appl);
        }
        if (rc != kKovCSNotFound) {
            for (KovAppl& a : appls) (void)ZelXDR_Free(ZelXDR_KovAppl, &a);
            return rc;
        }
        std::sort(appls.begin(), appls.end(),
                  [](const KovAppl& a, const KovAppl& b) { return a.aid < b.aid; });
        if (!appls.empty()) {
            group_.appls = static_cast<KovAppl*>(std::calloc(appls.size(), sizeof(KovAppl)));
            if (group_.appls == nullptr) {
                for (KovAppl& a : appls) (void)ZelXDR_Free(ZelXDR_KovAppl, &a);
                return kKovCSNoMemory;
            }
            std::copy(appls.begin(), appls.end(), group_.appls);
            group_.appl_count = static_cast<std::uint16_t>(appls.size());
        }
        std::free(group_.id_applgroup.q_restrict);
        group_.id_applgroup = kMaintRights;
        group_.owner = owner;
        return 0;
    }
    KovApplGroup* get() { return &group_; }

  private:
    KovApplGroup group_{};
};

// --- Load pass ----------------------------------------------------------------------

// Fills in the application of the group's loads that have none.
KovCS LoadPass(KovServer* server, KovApplGroup* group) {
    if (group->appl_count == 0) return 0;
    if (group->appl_count == 1) {
        KovLoad every{};
        every.agid = group->agid;
        const KovCS rc =
            KovCSP_NoneIsSuccess(KovDB_LoadUpdate(server, &every, 1, group->appls[0].aid));
        return KovDB_Commit(server, rc, __FILE__, __LINE__);
    }
    std::vector<KovLoad> loads;
    KovCS rc = ReadLoads(server, group->agid, 0, 0, 1, &loads);
    if (rc != 0) return rc;
    const std::uint16_t appl_field = FirstField(*group, kFieldAppl);
    for (std::size_t i = 0; i < loads.size(); ++i) {
        KovLoad& load = loads[i];
        // Only a load id goes into the search pattern: a quote, "%" or "_"
        // in a planted name would change what the pattern matches.
        if (!UsableLoadName(load)) {
            PostLoad(server, kMsgNoDocuments, *group, load);
            continue;
        }
        const std::string where = "1;doc_name;'" + LoadName(load) + "%';WHERE doc_name LIKE ?";
        KovDBSeg filter = Criterion(load.first_date, load.last_date);
        KovCSP_LoadFindState state{group, appl_field, 0, 0};
        void* const saved = server->row_user_data;
        server->row_user_data = &state;
        rc = KovCS_DocQuery(server, group, where.c_str(), &filter, nullptr, nullptr, 0, 'N',
                            nullptr, 1, nullptr, 0, KovCSP_KovLoadFind);
        server->row_user_data = saved;
        if (rc != 0) return rc;
        if (state.aid != 0) {
            rc = KovCSP_NoneIsSuccess(KovDB_LoadUpdate(server, &load, 0, state.aid));
            if (rc != 0) {
                (void)KovDB_Commit(server, 0, __FILE__, __LINE__);
                return rc;
            }
        } else if (state.hits != 0) {
            PostLoad(server, kMsgNoAppl, *group, load);
            (void)KovDB_Commit(server, 0, __FILE__, __LINE__);
            return kKovCSNotPossible;
        } else {
            PostLoad(server, kMsgNoDocuments, *group, load);
        }
        if ((i + 1) % kLoadCommitEvery == 0) {
            rc = KovDB_Commit(server, 0, __FILE__, __LINE__);
            if (rc != 0) return rc;
        }
    }
    return KovDB_Commit(server, 0, __FILE__, __LINE__);
}

// --- Expiry -------------------------------------------------------------------------

// The cut-off day of an application: the maintenance date less its own
// retention, else the group's; 0 when it has neither.
KovDateType ApplCutOff(const KovApplGroup& group, const KovAppl& appl, KovDateType date) {
    if (appl.db_exp_date != 0) return CutOff(date, appl.db_exp_date);
    if (group.db_exp_date != 0) return CutOff(date, group.db_exp_date);
    return 0;
}

bool AnyApplRetention(const KovApplGroup& group) {
    for (std::uint16_t i = 0; i < group.appl_count; ++i)
        if (group.appls[i].db_exp_date != 0) return true;
    return false;
}

KovCS ExpireByDocument(KovServer* server, KovApplGroup* group, KovDateType date) {
    if (group->type & kTypeRecordExit) return kKovCSNotAuthorised;
    if (!AnyApplRetention(*group))
        return KovCSP_DocApplExpire(server, group, nullptr, CutOff(date, group->db_exp_date));
    KovCS rc = 0;
    for (std::uint16_t i = 0; i < group->appl_count; ++i) {
        const KovAppl& appl = group->appls[i];
        const KovDateType cutoff = ApplCutOff(*group, appl, date);
        if (cutoff == 0) continue;
        rc = KovCSP_DocApplExpire(server, group, appl.alias.str != nullptr ? appl.alias.str : "",
                                  cutoff);
    }
    return rc;
}

KovCS ExpireByLoad(KovServer* server, KovApplGroup* group, KovDateType date, KovCS load_rc) {
    KovStorageSet* set = nullptr;
    if (group->sid != 0) {
        void* const saved = server->row_user_data;
        server->row_user_data = server;
        const KovCS rc =
            KovCS_StorageSetGetInfo(server, group->sid, group->owner, KovCSP_SSetNodeServer, &set);
        server->row_user_data = saved;
        if (rc != 0) return rc;
    } else if (load_rc != 0) {
        return load_rc;
    }
    KovCS rc = 0;
    if (AnyApplRetention(*group)) {
        for (std::uint16_t i = 0; rc == 0 && i < group->appl_count; ++i) {
            const KovAppl& appl = group->appls[i];
            const KovDateType cutoff = ApplCutOff(*group, appl, date);
            if (cutoff != 0) rc = KovCSP_LoadApplExpire(server, group, appl.aid, cutoff, set);
        }
    } else {
        rc = KovCSP_LoadApplExpire(server, group, 0, CutOff(date, group->db_exp_date), set);
    }
    KovCS_StorageSetFree(set);
    return rc;
}

KovCS ExpireBySegment(KovServer* server, KovApplGroup* group, KovDateType date) {
    if (AnyApplRetention(*group)) return kKovCSNotPossible;
    const std::uint16_t seg_field = FirstField(*group, kFieldSegment);
    if (seg_field == group->field_count) return 0;
    const KovDateType cutoff =
        KovDate_Convert(CutOff(date, group->db_exp_date), 'D', DateType(group->fields[seg_field]));
    if (group->type & kTypeRecordExit) return kKovCSNotAuthorised;
    KovDBSeg filter = Criterion(1, cutoff);
    filter.reserved = kOpBetween;
    const Segments segs(server, group->agid, &filter);
    if (segs.status() != 0) return segs.status();
    const KovDateType idle_since = KovDate_DateAdd(KovDate_GetCurrent('Z'), -1, 0, 0, 0, 0, 0, 'Z');
    for (std::uint16_t i = 0; i < segs.count(); ++i) {
        KovSegment& seg = segs[i];
        if (seg.stop_date > cutoff) continue;
        const bool expires = seg.closed_date != 0 || seg.last_update < idle_since;
        if (!expires) continue;
        KovCS rc = 0;
        {
            const KovCSP_LoadLock lock(group, true);
            rc = KovCSP_SegmentDelete(server, group, &seg, 1, 0);
            rc = KovDB_Commit(server, rc, __FILE__, __LINE__);
        }
        if (rc != 0) return rc;
        (void)KovCS_Post(server, kMsgSegExpire, static_cast<const char*>(group->name),
                         static_cast<int>(group->agid), static_cast<const char*>(seg.table_name));
    }
    return 0;
}

// The expiry step; `load_rc` is the load pass's result, which stands when
// nothing is expired.
KovCS Expire(KovServer* server, KovApplGroup* group, KovDateType date, KovCS load_rc) {
    if (group->db_exp_date == 0 && !AnyApplRetention(*group)) return load_rc;
    switch (group->exp_type) {
        case 'A':
            return ExpireByDocument(server, group, date);
        case 'L':
            return ExpireByLoad(server, group, date, load_rc);
        case 'S':
            return ExpireBySegment(server, group, date);
        case 'M':
            return 0;
        default:
            return kKovCSFailed;
    }
}

// --- Segment pass -------------------------------------------------------------------

// The index definitions of a group, freed with the object.
struct Indexes {
    ~Indexes() { KovCS_ApplGroupIndexFree(count, list); }
    std::uint16_t count = 0;
    KovApplGroupIndex* list = nullptr;
};

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

// Exports segment `seg` into the archive and marks it exported and out of
// the database.
KovCS Migrate(KovServer* server, KovApplGroup* group, KovSegment* seg) {
    Indexes indexes;
    KovCS rc = KovCS_ApplGroupIndexGetInfo(server, group, &indexes.count, &indexes.list);
    if (rc != 0) return rc;
    char file[ZELVT_PATH_SIZE] = {};
    if (KovPRIV_CreateTmpFileName(file, sizeof file, group->agid_name, "seg_exp") == nullptr)
        return kKovCSFailed;
    KovTimer timer{};
    KovUTIL_StartTime(&timer);
    rc = KovDB_SegmentImpExp(server, group, indexes.count, indexes.list, seg, file, kKovSegExport);
    rc = KovDB_Commit(server, rc, __FILE__, __LINE__);
    const double seconds = KovUTIL_StopTime(&timer);
    if (rc == 0) {
        (void)KovCS_Post(server, kMsgSegExport, static_cast<const char*>(group->name),
                         static_cast<int>(group->agid), static_cast<const char*>(seg->table_name),
                         Seconds(seconds).c_str());
        rc = KovCSIMPEXP_SegmentExport(server, group, seg->table_name, file);
    }
    if (rc == 0) {
        const KovCSP_LoadLock lock(group, true);
        seg->mask = (seg->mask & ~kKovSegPresent) | kKovSegExported;
        rc = KovDB_SegmentUpdate(server, seg, SystemLog(group), 0, 0, 0);
        rc = KovDB_Commit(server, rc, __FILE__, __LINE__);
    }
    unlink(file);
    return rc;
}

// The steps of the segment pass for one segment.
KovCS MaintainSegment(KovServer* server, KovApplGroup* group, KovApplGroupMaintMask mask,
                      KovDateType date, KovSegment* seg) {
    const bool present = (seg->mask & kKovSegPresent) != 0;
    const bool exported = (seg->mask & kKovSegExported) != 0;
    if (mask & kMaintReimport) {
        if (!present) return 0;
        if (exported && seg->reimported_date != 0 &&
            seg->reimported_date + group->reimport_exp_date <= date) {
            seg->mask &= ~kKovSegPresent;
            seg->reimported_date = 0;
            KovCS rc = 0;
            {
                const KovCSP_LoadLock lock(group, true);
                rc = KovDB_SegmentMaint(server, group, seg, kKovSegMaintRewrite);
                rc = KovDB_Commit(server, rc, __FILE__, __LINE__);
            }
            if (rc != 0) return rc;
            (void)KovCS_Post(server, kMsgSegReimportExpire, static_cast<const char*>(group->name),
                             static_cast<int>(group->agid),
                             static_cast<const char*>(seg->table_name));
            return 0;
        }
    }
    KovCS rc = 0;
    if ((mask & kMaintStats) && present && seg->last_stats < seg->last_update) {
        seg->last_stats = KovDate_GetCurrent('Z');
        KovTimer timer{};
        KovUTIL_StartTime(&timer);
        {
            const KovCSP_LoadLock lock(group, true);
            rc = KovDB_SegmentMaint(server, group, seg, kKovSegMaintStats);
            rc = KovDB_Commit(server, rc, __FILE__, __LINE__);
        }
        const double seconds = KovUTIL_StopTime(&timer);
        if (rc == 0) {
            (void)KovCS_Post(server, kMsgSegStats, static_cast<const char*>(group->name),
                             static_cast<int>(group->agid),
                             static_cast<const char*>(seg->table_name),
                             static_cast<long long>(mask), Seconds(seconds).c_str());
        }
    }
    if ((mask & kMaintMigrate) && group->db_mgrt_date != 0 && present && !exported &&
        seg->closed_date != 0 && seg->closed_date + group->db_mgrt_date <= date)
        rc = Migrate(server, group, seg);
    return rc;
}

// --- The request --------------------------------------------------------------------

KovCS MaintLocal(KovServer* server, KovApplGroup* group, KovApplGroupMaintMask mask,
                 KovDateType date) {
    if (group == nullptr) return kKovCSFailed;
    if (server->sec_id == nullptr) return kKovCSNotAuthorised;
    return KovCSP_UnitOfWork(server, [&]() -> KovCS {
        KovCS rc = MayMaintain(server, group->agid);
        if (rc != 0) return rc;
        StoredGroup stored;
        rc = stored.Read(server, group->agid, group->owner);
        if (rc != 0) return rc;
        KovApplGroup* g = stored.get();
        rc = 0;
        if (mask & kMaintLoadAppl) rc = LoadPass(server, g);
        if (mask & kMaintExpire) rc = Expire(server, g, date, rc);
        if (rc == 0) rc = KovCSP_ApplGroupDBMaint(server, g, mask, date);
        return rc;
    });
}

}  // namespace

int KovCSP_KovLoadFind(void* data, void* row) {
    auto* state = static_cast<KovCSP_LoadFindState*>(data);
    const auto* hit = static_cast<const KovDoc*>(row);
    ++state->hits;
    // Without values the hit names no application (the lookup would answer
    // the first one).
    if (state->aid == 0 && state->appl_field < state->group->field_count && hit != nullptr &&
        hit->values != nullptr) {
        const KovAppl* appl = KovCSP_FindAppl(state->group, state->appl_field, hit);
        if (appl != nullptr) state->aid = appl->aid;
    }
    return 1;
}

KovCS KovCSP_DocApplExpire(KovServer* server, KovApplGroup* group, const char* alias,
                           KovDateType cutoff) {
    if (group->field_count == 0 || group->fields == nullptr) return kKovCSNotPossible;
    const std::uint16_t appl_index = FirstField(*group, kFieldAppl);
    const std::uint16_t exp_index = LastField(*group, kFieldExpiry);
    if (exp_index == group->field_count) return kKovCSNotPossible;
    if (alias != nullptr && appl_index == group->field_count) return kKovCSNotPossible;
    const KovFieldFixedInfo& exp_field = group->fields[exp_index];
    const KovFieldFixedInfo* appl_field = alias != nullptr ? &group->fields[appl_index] : nullptr;
    const KovDateType limit = KovDate_Convert(cutoff, 'D', DateType(exp_field));
    KovDBSeg filter = Criterion(1, limit);
    filter.reserved = kOpBetween;
    const Segments segs(server, group->agid, (exp_field.mask & kFieldSegment) ? &filter : nullptr);
    if (segs.status() != 0) return segs.status();
    const KovCSApplGroupCatalog* reads = KovCSP_ApplGroupCatalog();
    const int system_log = SystemLog(group);
    int missing = 0;
    KovCS rc = 0;
    for (std::uint16_t i = 0; i < segs.count(); ++i) {
        KovSegment& seg = segs[i];
        if (!(seg.mask & kKovSegPresent)) {
            ++missing;
            (void)KovCS_Post(server, kMsgSegMissing, static_cast<const char*>(group->name),
                             static_cast<int>(group->agid),
                             static_cast<const char*>(seg.table_name));
            continue;
        }
        std::int32_t deleted = 0;
        {
            const KovCSP_LoadLock lock(group, true);
            rc = KovDB_DocExpire(server, &seg, exp_field.name, limit,
                                 appl_field != nullptr ? appl_field->name : nullptr, alias,
                                 appl_field != nullptr ? appl_field->fixed_info.string_len : 0,
                                 appl_field != nullptr && appl_field->fixed_info.string_type == 'V',
                                 &deleted);
            rc = KovDB_Commit(server, rc, __FILE__, __LINE__);
            // Annotations follow their documents only when the whole
            // segment's expiry ran: with an alias those of other
            // applications would go too.
            if (rc == 0 && alias == nullptr) {
                rc =
                    reads != nullptr && reads->ann_delete != nullptr
                        ? KovCSP_NoneIsSuccess(reads->ann_delete(server, group, 0, nullptr, nullptr,
                                                                 nullptr, seg.table_name, 0, limit))
                        : kKovCSFailed;
                rc = KovDB_Commit(server, rc, __FILE__, __LINE__);
            }
        }
        if (deleted > 0) {
            (void)KovCS_Post(server, kMsgDocExpire, static_cast<const char*>(group->name),
                             static_cast<int>(group->agid), static_cast<int>(deleted));
        }
        if (rc != 0) return rc;
        if (deleted > 0) {
            const KovCSP_LoadLock lock(group, true);
            seg.last_update = KovDate_GetCurrent('Z');
            rc = KovDB_SegmentUpdate(server, &seg, system_log, 0, 0, deleted);
            rc = KovDB_Commit(server, rc, __FILE__, __LINE__);
            if (rc == 0) rc = KovCSP_SegmentDelete(server, group, &seg, 0, 1);
            rc = KovDB_Commit(server, rc, __FILE__, __LINE__);
            if (rc != 0) return rc;
        }
    }
    return missing != 0 ? kKovCSNotAvailable : rc;
}

KovCS KovCSP_LoadApplExpire(KovServer* server, KovApplGroup* group, KovAid aid, KovDateType cutoff,
                            KovStorageSet* set) {
    std::vector<KovLoad> loads;
    KovCS rc = ReadLoads(server, group->agid, aid, cutoff, 0, &loads);
    if (rc != 0) return rc;
    bool skipped = false;
    for (KovLoad& load : loads) {
        // An empty name would unload every object of the group, and any
        // other that is not a load id would reach into other names or
        // paths: such a row is left as it is.
        if (!UsableLoadName(load)) {
            skipped = true;
            continue;
        }
        std::uint32_t rows = 0;
        rc = KovCSP_DocUnLoadIndex(server, group, 1, &load, &rows);
        // The load row goes last, so that a load whose objects could not
        // be removed is found again by the next run.
        if (rc == 0) rc = KovCS_SMUnLoad(server, group, set, &load);
        if (rc == 0) rc = KovCSP_NoneIsSuccess(KovDB_LoadDelete(server, 1, &load));
        rc = KovDB_Commit(server, rc, __FILE__, __LINE__);
        if (rc != 0) return rc;
        PostLoad(server, kMsgLoadExpire, *group, load);
    }
    return skipped ? kKovCSFailed : 0;
}

KovCS KovCSP_ApplGroupDBMaint(KovServer* server, KovApplGroup* group, KovApplGroupMaintMask mask,
                              KovDateType date) {
    if ((mask & kMaintSegmentPass) == 0) return 0;
    const Segments segs(server, group->agid, nullptr);
    if (segs.status() != 0) return segs.status();
    for (std::uint16_t i = 0; i < segs.count(); ++i) {
        const KovCS rc = MaintainSegment(server, group, mask, date, &segs[i]);
        if (rc != 0) return rc;
    }
    return 0;
}

KovCS KovCS_ApplGroupMaint(KovServer* server, KovApplGroup* group, KovApplGroupMaintMask mask,
                           KovDateType date) {
    return KovCSP_Operation(
        server, [&] { return MaintLocal(server, group, mask, date); },
        [&] {
            return KovCSP_SendWithGroup(server, XPORT_APPL_GROUP_MAINT, group,
                                        [&](KovXportClientArgs& args) {
                                            args.body.u1 = mask;
                                            args.body.d1 = date;
                                        });
        });
}
