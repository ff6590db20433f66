// The table side of the reference checks (see zelrdref.h): the installed
// test, the count of reports naming a catalogue object, and the removal of
// a deleted user or group from bundles, distributions and recipient rows.
//
// Everything here runs inside the caller's unit of work and never commits.
// Unlike the other distribution tables' statements, these bind every
// value, numbers included: a count or id read is one statement text for
// every id, which the driver prepares once.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "db/zeldbdef.h"
#include "db/zelsys.h"
#include "distribution/zelrddb.h"
#include "distribution/zelrdref.h"
#include "platform/zelmsgs.h"
#include "server/zelmsg.h"

namespace {

constexpr int kMsgNoMemory = KovMSGS_IndexOf(150);  // "Unable to allocate enough memory..."

// Width of a bound name: the report's `nameq` and a group's name hold 60.
constexpr int kNameSize = 60;

// What a reset notification holds.
constexpr char kNotifyNone = 'D';
constexpr std::int32_t kNotifyTypeNone = 8;

// The count a "SELECT COUNT(*) ..." statement with the markers `params`
// reads into *count: 0, or the statement's failure (*count then 0). Read
// as 32 bits: a 16-bit count wraps past 32,767 rows, and a wrapped count
// would say that nothing uses an object that many reports use.
int CountRows(KovServer* server, const char* function, const std::string& sql,
              std::span<const KovDBParam> params, std::int32_t* count) {
    *count = 0;
    KovDBStmt st(server, kKovRDUnit, function);
    std::int32_t value = 0;
    ZelSQLLEN indicator = 0;
    int rc = st.Alloc();
    if (rc == 0) rc = st.BindParams(params);
    if (rc == 0) rc = st.ExecDirect(sql, {.mode = kKovDBModePlain});
    if (rc == 0) rc = st.BindResult(1, ZEL_SQL_C_SLONG, &value, sizeof value, &indicator);
    if (rc == 0) rc = st.Fetch(kKovDBClassify);
    rc = st.Close(rc);
    if (rc == 0 && indicator != ZEL_SQL_NULL_DATA) *count = value;
    return rc;
}

// The installed test: 0 and whether the group exists, or the count's
// failure.
int InstalledTest(KovServer* server, bool* installed) {
    *installed = false;
    if (!KovDBP_Context(server)) return 6;
    const KovDBParam name[] = {KovDBParam::Text(kKovRDInstalledGroup, kNameSize)};
    std::int32_t count = 0;
    const int rc = CountRows(
        server, "KovCSP_IsRDInstalled",
        std::string("SELECT COUNT(*) FROM ") + KovCAT_Table(server, kKovTblAg) + " WHERE name = ?",
        name, &count);
    *installed = rc == 0 && count > 0;
    return rc;
}

// An id list read for the clean-up, freed with the object.
struct IdList {
    IdList() = default;
    IdList(const IdList&) = delete;
    IdList& operator=(const IdList&) = delete;
    ~IdList() { std::free(ids); }
    std::int32_t* ids = nullptr;
    int filled = 0;
};

// Reads into `list` the `select` column of the rows of `table` whose
// `column` is `id`, as many as a count just before finds. 0 (also for no
// rows), 9 after message 150 when the list cannot be allocated, or the
// failure of the count or the read.
int ReadIds(KovServer* server, const char* function, int table, const char* select,
            const char* column, const KovId& id, IdList* list) {
    const std::string from =
        std::string(" FROM ") + KovCAT_Table(server, table) + " WHERE " + column + " = ?";
    const KovDBParam key[] = {KovDBParam::Int(&id)};
    std::int32_t count = 0;
    int rc = CountRows(server, function, "SELECT COUNT(*)" + from, key, &count);
    if (rc != 0 || count <= 0) return rc;
    list->ids = static_cast<std::int32_t*>(
        std::calloc(static_cast<std::size_t>(count), sizeof(std::int32_t)));
    if (!list->ids) {
        KovCS_Post(server, kMsgNoMemory, __FILE__, __LINE__);
        return 9;
    }
    return KovDBP_GetIDFromTableUsingQueryStr(server, std::string("SELECT ") + select + from, key,
                                              count, list->ids, &list->filled);
}

// 11 (the row went, or there was none to change) counts as done.
int Done(int rc) {
    return rc == 11 ? 0 : rc;
}

// Resets the notification of every bundle (or distribution) notifying
// `id`: 0 or the first failure.
int ResetNotified(KovServer* server, const char* function, bool bundles, KovId id) {
    IdList list;
    int rc = ReadIds(server, function, bundles ? kKovTblRdBundt : kKovTblRdDisdt,
                     bundles ? "bun_id" : "dis_id", "notify_id", id, &list);
    for (int i = 0; rc == 0 && i < list.filled; ++i) {
        rc = Done(bundles ? KovDBP_ResetUserNotifyInfo(server, list.ids[i], 0)
                          : KovDBP_ResetUserNotifyInfo(server, 0, list.ids[i]));
    }
    return rc;
}

// Removes the recipient rows of `id`; a distribution whose only recipient
// `id` was is no longer due (execution row state "D"). 0 or the first
// failure.
int RemoveRecipient(KovServer* server, const char* function, KovId id) {
    IdList dists;
    int rc = ReadIds(server, function, kKovTblRdDrm, "dis_id", "rec_id", id, &dists);
    if (rc != 0 || dists.filled == 0) return rc;
    const std::string others = std::string("SELECT COUNT(*) FROM ") +
                               KovCAT_Table(server, kKovTblRdDrm) + " WHERE dis_id = ?";
    for (int i = 0; rc == 0 && i < dists.filled; ++i) {
        const KovDBParam dist[] = {KovDBParam::Int(&dists.ids[i])};
        std::int32_t recipients = 0;
        rc = CountRows(server, function, others, dist, &recipients);
        // A distribution without an execution row has nothing to stop.
        if (rc == 0 && recipients == 1)
            rc = Done(KovDB_RDExecuteTblUpdate(server, dists.ids[i], 0, 0, 0, kNotifyNone));
    }
    if (rc == 0) rc = Done(KovDB_DistrRecipientMapDelete(server, 0, id));
    return rc;
}

}  // namespace

int KovCSP_IsRDInstalled(KovServer* server) {
    bool installed = false;
    (void)InstalledTest(server, &installed);
    return installed ? 1 : 0;
}

int KovRDP_InstalledTest(KovServer* server, bool* installed) {
    return InstalledTest(server, installed);
}

int KovDB_RDCheck_IsUsedInReportDef(KovServer* server, KovFid fid, KovAgid agid, const char* name) {
    static constexpr const char* kFn = "KovDB_RDCheck_IsUsedInReportDef";
    const bool named = name != nullptr && name[0] != '\0';
    KovDBP_TraceEntry(kFn, "Reports using (fid=%d, agid=%d, name=%s)", fid, agid,
                      named ? name : "");
    return KovCAT_Guarded(server, kFn, true, [&] {
        std::string where;
        std::vector<KovDBParam> params;
        if (agid != 0) {
            where = "agid = ?";
            params.push_back(KovDBParam::Int(&agid));
        } else if (fid != 0) {
            where = "fid = ?";
            params.push_back(KovDBParam::Int(&fid));
            if (named) {
                where += " AND nameq = ?";
                params.push_back(KovDBParam::Text(name, kNameSize));
            }
        } else if (named) {
            where = "nameq = ?";
            params.push_back(KovDBParam::Text(name, kNameSize));
        } else {
            return 11;
        }
        std::int32_t count = 0;
        const int rc = CountRows(server, kFn,
                                 std::string("SELECT COUNT(*) FROM ") +
                                     KovCAT_Table(server, kKovTblRdRepdt) + " WHERE " + where,
                                 params, &count);
        // A failed count is taken as no use.
        return rc == 0 && count > 0 ? 5 : 11;
    });
}

int KovDB_RDUserGroupDeleteAll(KovServer* server, KovId id) {
    static constexpr const char* kFn = "KovDB_RDUserGroupDeleteAll";
    KovDBP_TraceEntry(kFn, "Remove id %d from the distributions by user=%s", id,
                      KovDBP_TraceUser(server));
    return KovCAT_Guarded(server, kFn, true, [&] {
        // The first failure ends the clean-up: a later step that succeeds
        // must not hide it, or the deletion would commit while bundles,
        // distributions or recipient rows still name the id that the next
        // user or group may be given.
        int rc = ResetNotified(server, kFn, true, id);
        if (rc == 0) rc = ResetNotified(server, kFn, false, id);
        if (rc == 0) rc = RemoveRecipient(server, kFn, id);
        return rc;
    });
}

int KovDBP_ResetUserNotifyInfo(KovServer* server, KovBundId bun_id, KovDistId dis_id) {
    static constexpr const char* kFn = "KovDBP_ResetUserNotifyInfo";
    KovDBP_TraceEntry(kFn, "Reset notification (bun_id=%d, dis_id=%d) by user=%s", bun_id, dis_id,
                      KovDBP_TraceUser(server));
    if (bun_id == 0 && dis_id == 0) return KovDBP_TraceReturn(kFn, 8);
    return KovCAT_Guarded(server, kFn, true, [&] {
        const bool bundle = bun_id != 0;
        const char notify = kNotifyNone;
        const std::int32_t notify_id = 0;
        const std::int32_t notify_type = kNotifyTypeNone;
        const std::int32_t key = bundle ? bun_id : dis_id;
        std::vector<KovDBParam> params = {KovDBParam::Byte(&notify), KovDBParam::Int(&notify_id),
                                          KovDBParam::Int(&notify_type), KovDBParam::Int(&key)};
        return KovRDP_Write(server, kFn,
                            std::string("UPDATE ") +
                                KovCAT_Table(server, bundle ? kKovTblRdBundt : kKovTblRdDisdt) +
                                " SET notify = ?, notify_id = ?, notify_type = ? WHERE " +
                                (bundle ? "bun_id" : "dis_id") + " = ?",
                            std::move(params), {.no_data = kKovCatNoData11});
    });
}

int KovDBP_GetIDFromTableUsingQueryStr(KovServer* server, const std::string& sql,
                                       std::span<const KovDBParam> params, int count,
                                       std::int32_t* array, int* filled) {
    static constexpr const char* kFn = "KovDBP_GetIDFromTableUsingQueryStr";
    KovDBP_TraceEntry(kFn, "Reading up to %d ids", count);
    if (filled) *filled = 0;
    if (!array) return KovDBP_TraceReturn(kFn, 9);
    if (count <= 0) return KovDBP_TraceReturn(kFn, 0);
    return KovCAT_Guarded(server, kFn, true, [&] {
        KovDBStmt st(server, kKovRDUnit, kFn);
        std::int32_t value = 0;
        ZelSQLLEN indicator = 0;
        int n = 0;
        int rc = st.Alloc();
        if (rc == 0) rc = st.BindParams(params);
        if (rc == 0) rc = st.ExecDirect(sql, {.mode = kKovDBModePlain});
        if (rc == 0) rc = st.BindResult(1, ZEL_SQL_C_SLONG, &value, sizeof value, &indicator);
        while (rc == 0 && n < count) {
            rc = st.Fetch();
            if (rc == 0) array[n++] = indicator == ZEL_SQL_NULL_DATA ? 0 : value;
        }
        if (rc == 11) rc = 0;
        if (filled) *filled = n;
        KovDBP_TraceInfo(kFn, "Read %d ids", n);
        return st.Close(rc);
    });
}
