// Cache maintenance: one pass over the server's disk cache that migrates
// the objects waiting for archive storage, expires objects to bring the
// cache file systems back between two fill percentages, validates the
// tree and reports the fill (KovCSSM_Maint), with the migration and
// expiry reports written through the bulk log.
//
// The cache's iterators and their commits are the disk cache's
// (zelsmcac_expire.cpp, zelsmcac_validate.cpp); this unit decides which
// objects are handled and moves their data through the storage-object
// retrieve and store.

#include "storage/zelcssm_maint.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/zelmsgs.h"
#include "server/zelmsg.h"
#include "storage/zelcssm.h"
#include "storage/zelcssm_bulk.h"
#include "storage/zelcssm_object.h"
#include "storage/zelsmcac.h"
#include "storage/zelsmsms_bridge.h"
#include "wire/zelcs_results.h"

namespace {

constexpr int kMsgExpireStart = 109;
constexpr int kMsgMigrateStart = 110;
constexpr int kMsgMigrateFailed = 113;
constexpr int kMsgExpireReport = 196;
constexpr int kMsgMigrateReport = 197;

// The logging options that the storage-object retrieve and store consult;
// a migration is no user's retrieval or load.
constexpr std::uint32_t kLogQuiet = kKovAGLogStore | kKovAGLogObjectRetrieve;

constexpr const char* kMigrateHeader =
    "CACHE OBJECT MIGRATION\n\nApplication Group                                            Agid"
    "         Object Name Nid Size RetrieveTime StoreTime ServerName\n"
    "-----------------------------------------------------------------------------------------"
    "---------------------------------------\n";
constexpr const char* kExpireHeader =
    "CACHE OBJECT EXPIRATION\n\nApplication Group                                            "
    "Agid         Object Name Date ServerName\n"
    "-----------------------------------------------------------------------------------------"
    "------------\n";

// Takes the message number and turns it into the index KovCS_Post expects, so callers here pass
// the plain constants above.
template <typename... Values>
void Post(KovServer* server, int number, Values... values) {
    KovCS_Post(server, KovMSGS_IndexOf(number), values...);
}

const char* ServerName(const KovServer* server) {
    return server->server_name;
}

// The start of one report line: a new page every 60 lines, then the group
// name and id on the first line of a group, blanks on its later lines.
std::string LineHead(KovBulkLog* log, const char* header, const KovApplGroup* group) {
    std::string text;
    // The count is also 0 before the first line, so the first page gets its header without a form
    // feed; with 60 lines written, the 61st starts with a form feed and a new header.
    if (log->lines % kKovBulkLogPageLines == 0) {
        if (log->lines > 0) text += "\f";
        text += header;
        // Forgetting the group makes the first line of a new page name it again, even when the
        // group goes on from the page before.
        log->has_group = 0;
    }
    // Counted before the line is written, so the count includes a line whose write then fails.
    ++log->lines;
    const bool first = !log->has_group || log->last_agid != group->agid;
    log->has_group = 1;
    log->last_agid = group->agid;
    char agid[16] = "";
    if (first) std::snprintf(agid, sizeof agid, "%d", group->agid);
    char head[96];
    // The precision cuts a longer name to 60 characters to keep the columns aligned. Name, id and
    // their two spaces take 74 characters, which fits the buffer.
    std::snprintf(head, sizeof head, "%-*.*s %-12s ", 60, 60, first ? group->name : "", agid);
    return text + head;
}

// The node of `set` with id `nid`, or null.
KovStorageNode* NodeOf(KovStorageSet* set, KovNid nid) {
    // An entry whose group has no storage set comes here with null and gets null nodes.
    if (set == nullptr) return nullptr;
    for (std::uint16_t i = 0; i < set->num_nodes; ++i) {
        if (set->nodes[i].nid == nid) return &set->nodes[i];
    }
    return nullptr;
}

// Elapsed seconds by the steady clock, so a change of the system time during a migration does not
// distort the reported times.
double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

KovApplGroup* KovCSSMP_MaintFindApplGroup(const char* dir, KovApplGroupList* list,
                                          KovApplGroupList** last) {
    if (dir == nullptr) return nullptr;
    auto matches = [dir](const KovApplGroupList* entry) {
        // The comparison stops at the size of agid_name, so a name that fills the whole field
        // needs no terminator.
        return entry->applgroup != nullptr && strncasecmp(entry->applgroup->agid_name, dir,
                                                          sizeof entry->applgroup->agid_name) == 0;
    };
    // Successive objects of one group are found here without walking the list. The entry in *last
    // has to belong to a list that is still alive; a search without a match leaves it unchanged.
    if (last != nullptr && *last != nullptr && matches(*last)) return (*last)->applgroup;
    for (KovApplGroupList* entry = list; entry != nullptr; entry = entry->next) {
        if (matches(entry)) {
            if (last != nullptr) *last = entry;
            return entry->applgroup;
        }
    }
    return nullptr;
}

// Only the set pointer decides whether an entry counts as having no set; its primary id is then
// ignored. Entries with primaries 3, (no set), 1 end up as (no set), 1, 3.
int KovCSSMP_MigrateFileCmp(const KovMaintEntry* a, const KovMaintEntry* b) {
    if (a->set == nullptr || b->set == nullptr) {
        if (a->set == nullptr && b->set == nullptr) return 0;
        return a->set == nullptr ? -1 : 1;
    }
    return a->primary < b->primary ? -1 : a->primary > b->primary ? 1 : 0;
}

KovCS KovCSSMP_BulkLogPrintMaint(KovServer* server, KovBulkLog* log, const KovMaintEntry* entry) {
    if (log == nullptr || entry == nullptr || entry->group == nullptr) return kKovCSFailed;
    // A failure of the log sticks: once it has a status, later lines are refused with the same
    // status and nothing more is formatted.
    if (log->status != 0) return log->status;
    std::string line = LineHead(log, kMigrateHeader, entry->group);
    char tail[256];
    // The object name is padded or cut to 11 characters, the size of the entry's field less its
    // terminator.
    std::snprintf(tail, sizeof tail, "%-*.*s %hd %d %.3f %.3f ", 11, 11, entry->object,
                  entry->primary, static_cast<int>(entry->size), entry->retrieve_seconds,
                  entry->store_seconds);
    line += tail;
    line += ServerName(server);
    line += '\n';
    // The finished line goes in as an argument, not as the format, so a percent sign in a group or
    // server name is printed as it is.
    return KovCSSMP_BulkLogWrite(log, "%s", line.c_str());
}

// Works as the migration line does, with the same paging and the same sticky status, but under the
// expiry header and with the object's date as its only figure.
KovCS KovCSSMP_BulkLogPrintExpire(KovServer* server, KovBulkLog* log, const KovApplGroup* group,
                                  const char* object, long long date) {
    if (log == nullptr || group == nullptr || object == nullptr) return kKovCSFailed;
    if (log->status != 0) return log->status;
    std::string line = LineHead(log, kExpireHeader, group);
    char tail[256];
    std::snprintf(tail, sizeof tail, "%-*.*s %lld ", 11, 11, object, date);
    line += tail;
    line += ServerName(server);
    line += '\n';
    return KovCSSMP_BulkLogWrite(log, "%s", line.c_str());
}

namespace {

// Moves one object from the cache into archive storage.
KovCS MigrateOne(KovServer* server, KovCache* cache, KovMaintEntry* e) {
    KovStorageNode* primary = NodeOf(e->set, e->primary);
    KovStorageNode* secondary = NodeOf(e->set, e->secondary);
    // The options are changed in the shared group record, not in a copy, so they have to be put
    // back whatever the outcome.
    const std::uint32_t log_options = e->group->log;
    e->group->log &= ~kLogQuiet;
    KovInMemoryObject object{};
    auto start = std::chrono::steady_clock::now();
    // The cache copy is read under a read lock on the data file: an append
    // that found the marker before the first commit dropped it finishes
    // before the copy is taken, and none starts while it is read.
    char* data = nullptr;
    std::uint64_t length = 0;
    KovCS rc = KovCSSMP_ProcessSMRC(
        KovCACHE_MigrateRead(server, cache, e->group->agid_name, e->object, &data, &length));
    // The in-memory object holds a 32-bit length. A longer copy is freed here because the object
    // has not taken it over and the common clean-up would not reach it.
    if (rc == 0 && length > UINT32_MAX) {
        std::free(data);
        rc = 9;
    } else if (rc == 0) {
        object.data = data;
        object.length = object.capacity = static_cast<std::uint32_t>(length);
    }
    e->retrieve_seconds = Since(start);
    e->size = object.length;
    if (rc == 0) {
        start = std::chrono::steady_clock::now();
        // The cache bit is left out on purpose: with it, KovCSSMP_StorePlan would clear both
        // archive bits for a group that has a migration period, and nothing would reach archive
        // storage. The secondary bit is dropped there when the entry has no secondary node.
        KovSMLocationFlags to = kKovSMPrimary | kKovSMSecondary;
        std::uint32_t stored = 0;
        void* saved = server->row_user_data;
        // The put function's source is handed over through this connection-wide pointer. It refers
        // to a local object, so the caller's value must be back in place before this function
        // returns.
        server->row_user_data = &object;
        rc = KovCSSM_ObjectStore(server, e->group, primary, secondary, &to, e->object, 'D', 'D',
                                 e->date, &stored, KovCSSMP_InMemoryPutFunc);
        server->row_user_data = saved;
        e->store_seconds = Since(start);
    }
    // The final commit, marked by the last argument 1, comes only after the archive store has
    // succeeded; after a failed read or store the cache is not told that the object has moved.
    if (rc == 0) {
        rc = KovCSSMP_ProcessSMRC(KovCACHE_MigrateCommit(
            server, cache, e->group->agid_name, e->object, e->primary, e->secondary, e->date, 1));
    }
    // Set only when both the store and the final commit succeeded; the report lists just these
    // entries.
    if (rc == 0) e->migrated = 1;
    e->group->log = log_options;
    KovCSSMP_InMemoryFree(&object);
    return rc;
}

// Moves the entries in order (KovCSSMP_MigrateFileCmp); the first failure
// is posted (113) and ends the migration, leaving the rest waiting.
KovCS KovCSSMP_MigrateFiles(KovServer* server, std::vector<KovMaintEntry>* entries,
                            KovCache* cache) {
    // Sorting brings the objects of one primary node together, and being stable it keeps the order
    // in which the cache returned them: primaries 3, 1, 3 become 1, 3, 3.
    std::stable_sort(entries->begin(), entries->end(),
                     [](const KovMaintEntry& a, const KovMaintEntry& b) {
                         return KovCSSMP_MigrateFileCmp(&a, &b) < 0;
                     });
    // Stopping at the first failure means the migrated entries are always an unbroken run at the
    // front, which the report in Migrate relies on.
    for (KovMaintEntry& e : *entries) {
        const KovCS rc = MigrateOne(server, cache, &e);
        if (rc != 0) {
            Post(server, kMsgMigrateFailed, e.group->name, static_cast<int>(e.group->agid),
                 e.object, e.date, ServerName(server));
            return rc;
        }
    }
    return 0;
}

// Ends a report: rewound, and attached to `message` when anything was
// written; closed and ended in any case.
void FileReport(KovServer* server, KovBulkLog* log, int message, bool send) {
    // The log is rewound before it is attached so that it is read from its start. The result of
    // attaching it is ignored: a report that cannot be sent does not change the outcome of the
    // maintenance.
    if (KovCSSMP_BulkLogProcess(log, kKovBulkLogRewind) == 0 && send) {
        void* saved = server->row_user_data;
        server->row_user_data = log;
        (void)KovCS_HandleMsg(server, KovMSGS_IndexOf(message), nullptr, 'D', KovCSSMP_BulkLogFunc,
                              'V');
        server->row_user_data = saved;
    }
    KovCSSMP_BulkLogProcess(log, kKovBulkLogClose);
    KovCSSMP_BulkLogProcess(log, kKovBulkLogEnd);
}

// Works in two phases: first it collects all due objects, giving each its first commit, then it
// sorts and moves them. The sorting needs the full list, so no data is moved before the iterator
// has ended.
KovCS Migrate(KovServer* server, KovCache* cache, KovApplGroupList* groups, long long date) {
    Post(server, kMsgMigrateStart, date, ServerName(server));
    std::vector<KovMaintEntry> entries;
    KovCSSMSetList* sets = nullptr;
    KovApplGroupList* last = nullptr;
    KovCS rc = 0;
    for (;;) {
        KovMaintEntry e{};
        char group_dir[9];
        short primary = 0;
        short secondary = 0;
        const int found = KovCACHE_Migrate(server, cache, date, group_dir, e.object, &primary,
                                           &secondary, &e.date);
        // Running out of objects is the normal end and leaves the result at 0; other codes than
        // success end the collection as a failure.
        if (found == kKovCacheNotFound) break;
        if (found != kKovCacheOk) {
            rc = KovCSSMP_ProcessSMRC(found);
            break;
        }
        e.group = KovCSSMP_MaintFindApplGroup(group_dir, groups, &last);
        // An object whose directory matches no listed group is passed over without a commit.
        if (e.group == nullptr) continue;
        e.primary = primary;
        e.secondary = secondary;
        // Closed for appending before it is copied.
        rc = KovCSSMP_ProcessSMRC(KovCACHE_MigrateCommit(server, cache, e.group->agid_name,
                                                         e.object, primary, secondary, e.date, 0));
        if (rc == 0)
            rc = KovCSSMP_StorageSetGet(server, e.group->sid, e.group->owner, &sets, &e.set);
        if (rc != 0) break;
        try {
            // Grows the list by 1000 entries at a time. Both this and the insertion may throw, and
            // the handler turns that into result 9 so that the sets are still freed below.
            if (entries.size() == entries.capacity()) entries.reserve(entries.size() + 1000);
            entries.push_back(e);
        } catch (const std::bad_alloc&) {
            rc = 9;
            break;
        }
    }
    // After a failure while collecting, nothing is moved, not even the entries already in the
    // list.
    if (rc == 0) rc = KovCSSMP_MigrateFiles(server, &entries, cache);
    // The report is also written after a failed migration. If the third of five objects fails, the
    // first two are listed and the failure is still returned; trouble with the report itself does
    // not alter the result.
    if (!entries.empty() && entries.front().migrated) {
        KovBulkLog log{};
        log.server = server;
        KovCS logged = KovCSSMP_BulkLogProcess(&log, kKovBulkLogInit);
        if (logged == 0) logged = KovCSSMP_BulkLogProcess(&log, kKovBulkLogOpen);
        for (const KovMaintEntry& e : entries) {
            if (!e.migrated || logged != 0) break;
            logged = KovCSSMP_BulkLogPrintMaint(server, &log, &e);
        }
        FileReport(server, &log, kMsgMigrateReport, logged == 0);
    }
    // The entries point into these sets, so they may be freed only after the last object has been
    // moved.
    KovCSSMP_StorageSetFree(&sets);
    return rc;
}

KovCS Expire(KovServer* server, KovCache* cache, KovApplGroupList* groups, long long date, int low,
             int high) {
    Post(server, kMsgExpireStart, date, low, high, ServerName(server));
    KovBulkLog log{};
    log.server = server;
    KovCS rc = KovCSSMP_BulkLogProcess(&log, kKovBulkLogInit);
    if (rc == 0) rc = KovCSSMP_BulkLogProcess(&log, kKovBulkLogOpen);
    // A log that could not be started is still closed and ended, as FileReport does for one that
    // could.
    if (rc != 0) {
        KovCSSMP_BulkLogProcess(&log, kKovBulkLogClose);
        KovCSSMP_BulkLogProcess(&log, kKovBulkLogEnd);
        return rc;
    }
    KovApplGroupList* last = nullptr;
    for (;;) {
        char group_dir[9];
        char object[12];
        long long object_date = 0;
        const int found =
            KovCACHE_Expire(server, cache, date, low, high, group_dir, object, &object_date);
        if (found == kKovCacheNotFound) break;
        if (found != kKovCacheOk) {
            rc = KovCSSMP_ProcessSMRC(found);
            break;
        }
        KovApplGroup* group = KovCSSMP_MaintFindApplGroup(group_dir, groups, &last);
        // An object is due once its date plus the group's sm_cache_delta has been reached. With
        // object date 19000 and a delta of 30 it is kept on day 19020 and expires from day 19030
        // on. Objects without a listed group are kept too.
        if (group == nullptr || object_date + group->sm_cache_delta > date) continue;
        // The line is written before the commit, so no object is expired without having been
        // logged; a failed write ends the pass with this object still uncommitted.
        rc = KovCSSMP_BulkLogPrintExpire(server, &log, group, object, object_date);
        if (rc == 0) rc = KovCSSMP_ProcessSMRC(KovCACHE_ExpireCommit(server, cache));
        if (rc != 0) break;
    }
    // Unlike the migration report, this one is sent only when the pass ended without failure and
    // wrote at least one line.
    FileReport(server, &log, kMsgExpireReport, rc == 0 && log.lines > 0);
    return rc;
}

// Runs the cache's validation iterator to its end. With check_groups set, a directory that matches
// no listed group is reported back to the cache as failed, and the pass goes on with the next one.
KovCS Validate(KovServer* server, KovCache* cache, KovApplGroupList* groups, int check_groups) {
    KovApplGroupList* last = nullptr;
    char group_dir[9];
    int found;
    while ((found = KovCACHE_Validate(server, cache, group_dir)) == kKovCacheOk) {
        if (check_groups && KovCSSMP_MaintFindApplGroup(group_dir, groups, &last) == nullptr) {
            KovCACHE_ValidateFailed(server, cache);
        }
    }
    return found == kKovCacheNotFound ? 0 : KovCSSMP_ProcessSMRC(found);
}

}  // namespace

KovCS KovCSSM_Maint(KovServer* server, KovApplGroupList* groups, std::int32_t check_groups,
                    KovSMMaintMask options, long long date, std::int32_t low_percent,
                    std::int32_t high_percent, std::int32_t threshold_percent) {
    if (server == nullptr) return kKovCSFailed;
    KovCSSMState* state = server->conn.sm;
    if (state == nullptr || state->cache == nullptr) return kKovCSNotAvailable;
    KovCache* cache = nullptr;
    KovCS rc = KovCSSMP_ProcessSMRC(KovCACHE_Init(server, state->cache, &cache));
    if (rc != 0) return rc;
    // The option bits are 0x1 expire, 0x2 migrate, 0x4 validate and 0x8 for the statistics' flag.
    // Migration comes before expiry whatever the combination.
    if (options & 0x2) rc = Migrate(server, cache, groups, date);
    // Expiry runs after a failed migration too, and its outcome replaces
    // the migration's.
    if (options & 0x1) rc = Expire(server, cache, groups, date, low_percent, high_percent);
    // Looks at the latest result only: with 0x7, a failed migration followed by a good expiry
    // still validates, whereas with 0x6 the failed migration prevents it.
    if ((options & 0x4) && rc == 0) rc = Validate(server, cache, groups, check_groups);
    // The statistics run on every pass, even after a failure; bit 0x8 only changes an argument.
    // Their result counts only if nothing failed before.
    const KovCS stats = KovCSSMP_ProcessSMRC(
        KovCACHE_Statistics(server, cache, (options & 0x8) ? 1 : 0, threshold_percent));
    if (rc == 0) rc = stats;
    // The cache is closed whatever happened above, and a failure in closing it never hides an
    // earlier one.
    const KovCS ended = KovCSSMP_ProcessSMRC(KovCACHE_Term(server, cache));
    if (rc == 0) rc = ended;
    return rc;
}
