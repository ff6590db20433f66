// The frame the report-distribution request operations share (zelrdcs.h):
// the entry and exit lines of the distribution log around KovCS_Startup
// and KovCS_Shutdown, the request sent on a remote connection, the rights
// a local one needs, the success and failure lines of a change, and the
// query loop that hands each record to the caller's row callback.
//
// Rights: the definitions decide where reports are delivered and the
// resolved recipients carry users' contact fields, so every operation
// needs a logged-on user, and the changes, the options read and the
// recipient resolution need the system administrator's authority (0x4) or
// a caller who may see the "System Report Distribution" application group.
// Both checks are made here, before the first unit of work.

#ifndef DISTRIBUTION_ZELRDCS_INT_H_
#define DISTRIBUTION_ZELRDCS_INT_H_

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "distribution/zelrddb.h"
#include "distribution/zelrdfree.h"
#include "distribution/zelrdlog.h"
#include "request/zelcs_frame.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_codes.h"

// The most banners and reports one bundle may hold together: a delivered
// bundle carries a full report record (about 33 KB) per report, so the
// number decides what every bundle query allocates.
inline constexpr int kKovRDMaxBundleContents = 256;

// The application group whose visibility lets a caller without the system
// administrator's authority change the definitions.
inline constexpr const char* kKovRDSystemGroup = "System Report Distribution";

// What an operation asks of its caller.
enum class KovRDNeed {
    kLogon,   // a logged-on user
    kManage,  // and authority 0x4 or sight of the distribution group
};

// 0 when the caller of a local connection meets `need`, else 13. The group
// check runs an application-group query of its own, so it is made outside
// any unit of work.
KovCS KovRDP_Rights(KovServer* server, KovRDNeed need);

// The kinds of change, for their log lines.
enum class KovRDChange { kAdd, kUpdate, kDelete };

// Writes the success ("... success: id = ") or failure ("... failed: rc =
// , id = ") line of a change of kind `kind` for result `rc`.
void KovRDP_LogChange(KovServer* server, int log_op, KovRDChange kind, KovCS rc,
                      const std::string& id);
// Writes "Query failed" for a failed query (nothing for 0).
void KovRDP_LogQueryFailed(KovServer* server, int log_op, KovCS rc, const std::string& id);

// The id as the log lines show it.
inline std::string KovRDP_IdText(std::int64_t id) {
    return std::to_string(id);
}

// The bracket of one operation: "Enters function", KovCS_Startup (whose
// failure is returned at once), then on a local connection the rights
// check and `local()`, on a remote one the request `code` with the
// arguments `fill(args)` puts in; "Leaves function", and the result of
// KovCS_Shutdown. `log_op` below 0 writes no lines (the id request).
template <typename Local, typename Fill>
KovCS KovRDP_Op(KovServer* server, int log_op, KovXPortFunc code, KovRDNeed need, Local&& local,
                Fill&& fill) {
    const KovRDP_LogHold hold(server, !KovCSP_IsLocal(server));
    if (log_op >= 0) zelrdlog(server, kKovRDMsgEnters, kKovRDLogRequest, log_op);
    KovCS rc = KovCS_Startup(server);
    if (rc != 0) return rc;
    if (KovCSP_IsLocal(server)) {
        rc = local(KovRDP_Rights(server, need));
    } else {
        KovXportClientArgs args;
        KovXPORT_ClientArgsInit(&args);
        fill(args);
        rc = KovXPORT_ClientRequest(server, code, &args);
    }
    if (log_op >= 0) zelrdlog(server, kKovRDMsgLeaves, kKovRDLogRequest, log_op);
    return KovCS_Shutdown(server, rc);
}

// A change on a local connection: `work()` runs when the rights check
// `rights` passed; on 0 `posted()` posts the system-log message; then the
// success or failure line with `id()` is written.
template <typename Work, typename Posted, typename Id>
KovCS KovRDP_Change(KovServer* server, int log_op, KovRDChange kind, KovCS rights, Work&& work,
                    Posted&& posted, Id&& id) {
    const KovCS rc = rights != 0 ? rights : work();
    if (rc == 0) posted();
    KovRDP_LogChange(server, log_op, kind, rc, id());
    return rc;
}

// The query loop of one family in one unit of work. `fetch(row, first)`
// fills a zeroed record (the family's Query on the first turn, QueryNext
// after); 11 ends the rows as success. Each record filled gets "Query
// success" with `id(row)` and goes to `callback`, which keeps it (0) or
// has it freed with `release` (the family's free, arrays included). The
// record allocated for the turn that ends the loop is freed with `discard`
// (plain blocks). A failure writes "Query failed" with `queried`.
template <typename Row, typename Fetch, typename Id>
KovCS KovRDP_QueryLoop(KovServer* server, int log_op, KovCS rights, KovCSRowCallback callback,
                       void (*release)(Row*), void (*discard)(Row*), const std::string& queried,
                       Fetch&& fetch, Id&& id) {
    KovCS rc = rights;
    if (rc == 0 && callback == nullptr) rc = kKovCSNotPossible;
    if (rc == 0) {
        rc = KovCSP_UnitOfWork(server, [&]() -> KovCS {
            Row* row = static_cast<Row*>(std::calloc(1, sizeof(Row)));
            if (row == nullptr) return kKovCSNoMemory;
            for (bool first = true;; first = false) {
                std::memset(static_cast<void*>(row), 0, sizeof(Row));
                const KovCS step = fetch(row, first);
                if (step != 0) {
                    discard(row);
                    return KovCSP_NoneIsSuccess(step);
                }
                const std::string text = id(row);
                zelrdlog(server, kKovRDMsgQueryOk, kKovRDLogRequest, log_op, text.c_str());
                if (callback(server->row_user_data, row) != 0) release(row);
                row = static_cast<Row*>(std::calloc(1, sizeof(Row)));
                if (row == nullptr) return kKovCSNoMemory;
            }
        });
    }
    KovRDP_LogQueryFailed(server, log_op, rc, queried);
    return rc;
}

// Checks and stamps of the definition records (every one ends with
// created_by, create_date, updated_by, update_date).

// The creator and both dates of a new record: the connection's user and
// the current time ("Z"), the updater and update date equal to them.
template <typename Record>
void KovRDP_StampNew(const KovServer* server, Record* record) {
    KovCSP_Stamp(server, record->created_by, &record->create_date);
    std::memcpy(record->updated_by, record->created_by, sizeof record->updated_by);
    record->update_date = record->create_date;
}

// The first unit of work of an add: the next distribution id into *id,
// the stamps, then `insert(server, record)`.
template <typename Record, typename Insert>
KovCS KovRDP_AddRow(KovServer* server, Record* record, std::int32_t* id, Insert&& insert) {
    return KovCSP_UnitOfWork(server, [&]() -> KovCS {
        const KovCS rc = KovDB_GetNextRDId(server, id);
        if (rc != 0) return rc;
        KovRDP_StampNew(server, record);
        return insert(server, record);
    });
}

// The unit of work of an update: the updater and update date, then
// `update(server, record)`; creator and creation date stay as passed.
template <typename Record, typename Update>
KovCS KovRDP_UpdateRow(KovServer* server, Record* record, Update&& update) {
    return KovCSP_UnitOfWork(server, [&]() -> KovCS {
        KovCSP_Stamp(server, record->updated_by, &record->update_date);
        return update(server, record);
    });
}

// The unit of work of a delete by id.
template <typename Delete>
KovCS KovRDP_DeleteRow(KovServer* server, std::int32_t id, Delete&& remove) {
    return KovCSP_UnitOfWork(server, [&] { return remove(server, id); });
}

// The result of a check before the work: the rights, else 8 for a missing
// record.
inline KovCS KovRDP_Check(KovCS rights, const void* record) {
    if (rights != 0) return rights;
    return record == nullptr ? kKovCSNotPossible : 0;
}

// The query loop routines of the families, and the bundle contents
// writer; `rights` is the caller's check (0 to run).
KovCS KovCSP_BannerQuery(KovServer* server, KovBanId ban_id, KovBundId bun_id, KovCSRowCallback row,
                         KovCS rights);
KovCS KovCSP_ReportQuery(KovServer* server, KovReptId rep_id, KovBundId bun_id,
                         KovCSRowCallback row, KovCS rights);
KovCS KovCSP_BundleQuery(KovServer* server, KovBundId bun_id, KovDistId dis_id,
                         KovCSRowCallback row, KovCS rights);
KovCS KovCSP_ScheduleQuery(KovServer* server, KovSchedId sched_id, KovDistId dis_id,
                           KovCSRowCallback row, KovCS rights);
KovCS KovCSP_DistributionQuery(KovServer* server, KovDistId dis_id, KovCSRowCallback row,
                               KovCS rights);
KovCS KovCSP_RDLoadQuery(KovServer* server, KovAgid agid, KovDateType last_run,
                         KovCSRowCallback row, KovCS rights);
KovCS KovCSP_RDExecuteTblQuery(KovServer* server, KovDateType now, KovCSRowCallback row,
                               KovCS rights);
// Writes the bundle's banners, then its reports, as contents rows, each
// item in units of work of its own; a failed item does not stop the
// others. The result of the last unit closed (0 without items).
KovCS KovCSP_AddBannerReportMapping(KovServer* server, const KovRDBundle* bundle);

// Reads schedule `sched_id` into `schedule` in the caller's unit of work
// and closes the schedule cursor again. 0, 11 without it, or the failure.
KovCS KovRDP_ReadSchedule(KovServer* server, KovSchedId sched_id, KovRDSchedule* schedule);

#endif  // DISTRIBUTION_ZELRDCS_INT_H_
