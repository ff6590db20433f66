// Request operations on schedules (codes 130 to 133), the distribution
// options row (134, 135), the load monitor (136 to 138), the distribution
// id counter (147) and the due executions (148).

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "distribution/zelrdcs.h"
#include "distribution/zelrdcs_int.h"
#include "platform/zeldate.h"
#include "platform/zelmsgs.h"

namespace {

// Carries out the schedule, options, load monitor, id counter and due-execution requests, either
// in the local database or by sending them over a remote connection. Each public operation hands
// KovRDP_Op two lambdas: one does the local work with the result of the rights check, the other
// fills the same arguments into the request, and at most one of them runs. Local changes run in a
// unit of work, then post a system-log message on success and write a log line. Queries share
// KovRDP_QueryLoop, which reads with a first call and then next calls and passes the rows to the
// caller's callback.
constexpr int kMsgScheduleAdd = KovMSGS_IndexOf(8007);
constexpr int kMsgScheduleUpdate = KovMSGS_IndexOf(8009);
constexpr int kMsgOptionsUpdate = KovMSGS_IndexOf(8016);
constexpr int kMsgScheduleDelete = KovMSGS_IndexOf(8036);
constexpr int kMsgLoadAdd = KovMSGS_IndexOf(8039);
constexpr int kMsgLoadDelete = KovMSGS_IndexOf(8040);

// The load id text of a load: "agid-pri-sec-name-first-last".
std::string LoadIdText(const KovLoad* load) {
    char text[128];
    // The precision limits the name to its field size, so a name that fills the field without a
    // terminator is not read past its end. Application group 12, ids 3 and 4, name F1 and dates
    // 100 and 200 give "12-3-4-F1-100-200". LoadDeleteLocal relies on the group coming first.
    std::snprintf(text, sizeof text, "%d-%hd-%hd-%.*s-%" PRId64 "-%" PRId64, load->agid,
                  load->pri_nid, load->sec_nid, static_cast<int>(sizeof load->name), load->name,
                  static_cast<std::int64_t>(load->first_date),
                  static_cast<std::int64_t>(load->last_date));
    return text;
}

KovCS LoadAddLocal(KovServer* server, KovLoad* load, KovCS rights) {
    // The text is built before the check because the log line needs it even when the add is
    // refused. A null load gives an empty id here, and KovRDP_Check then stops the lambdas that
    // read the load.
    const std::string load_id = load != nullptr ? LoadIdText(load) : std::string();
    return KovRDP_Change(
        server, kKovRDOpLoadAdd, KovRDChange::kAdd, KovRDP_Check(rights, load),
        [&] {
            // Drawing the number and inserting the row share one unit of work, and a failed draw
            // returns before the insert. The number stays local: the message and the log line show
            // the text id instead.
            return KovCSP_UnitOfWork(server, [&]() -> KovCS {
                std::int32_t lmt_id = 0;
                const KovCS rc = KovDB_GetNextRDId(server, &lmt_id);
                if (rc != 0) return rc;
                return KovDB_RDLoadAdd(server, lmt_id, KovDate_GetCurrent('Z'), load->agid,
                                       load_id.c_str());
            });
        },
        [&] {
            const std::string agid = std::to_string(load->agid);
            KovCSP_ChangeMsg(server, kMsgLoadAdd, agid.c_str(), load_id.c_str());
        },
        [&] { return load_id; });
}

// Deletes by load id or by expiry date; both values go to the database function. KovRDP_Change is
// not used because the message and the id in the log line depend on which of the two was given.
KovCS LoadDeleteLocal(KovServer* server, const char* load_id, KovDateType expiration,
                      KovCS rights) {
    // A null id, as in an expiry sweep, becomes an empty string, so the code below can test for it
    // with empty().
    const std::string id = load_id != nullptr ? load_id : "";
    const std::string date = std::to_string(static_cast<long long>(expiration));
    const KovCS rc = rights != 0 ? rights : KovCSP_UnitOfWork(server, [&] {
        return KovDB_RDLoadDelete(server, id.c_str(), expiration);
    });
    // For "12-3-4-F1-100-200" the message names group 12. An id without a dash is used whole,
    // since find then returns npos.
    if (rc == 0 && !id.empty()) {
        // The application group is the load id's first part.
        const std::string agid = id.substr(0, id.find('-'));
        KovCSP_ChangeMsg(server, kMsgLoadDelete, agid.c_str(), id.c_str());
        KovRDP_LogChange(server, kKovRDOpLoadDelete, KovRDChange::kDelete, rc, id);
    } else if (rc == 0) {
        // An expiry sweep posts no message.
        KovRDP_LogChange(server, kKovRDOpLoadDelete, KovRDChange::kDelete, rc, date);
    } else {
        // A refused or failed delete logs the date when an expiry was given, else the id. No
        // message is posted.
        KovRDP_LogChange(server, kKovRDOpLoadDelete, KovRDChange::kDelete, rc,
                         expiration != 0 ? date : id);
    }
    return rc;
}

KovCS SystemUpdateLocal(KovServer* server, KovRDSystemOptions* options, KovCS rights) {
    // The options row has no id, so the log line gets an empty one. A null record is turned away
    // by KovRDP_Check before the stamp writes to it.
    return KovRDP_Change(
        server, kKovRDOpOptionsUpdate, KovRDChange::kUpdate, KovRDP_Check(rights, options),
        [&] {
            // The database function stamps the row itself; the record gets
            // the same stamp for the caller.
            KovCSP_Stamp(server, options->updated_by, &options->update_date);
            return KovCSP_UnitOfWork(server, [&] { return KovDB_RDSystemUpdate(server, options); });
        },
        [&] { KovCSP_ChangeMsg(server, kMsgOptionsUpdate); }, [] { return std::string(); });
}

// Allocates the record and passes it to the caller through *options on success; the caller then
// owns it. On failure nothing is left for the caller to free.
KovCS SystemGetInfoLocal(KovServer* server, KovRDSystemOptions** options, KovCS rights) {
    KovCS rc = KovRDP_Check(rights, options);
    // The check also covers a null options pointer, which must not be written through.
    if (rc == 0) {
        *options = static_cast<KovRDSystemOptions*>(std::calloc(1, sizeof(KovRDSystemOptions)));
        // When the allocation fails, the unit of work is skipped and the result is the no-memory
        // code.
        rc = *options == nullptr ? kKovCSNoMemory : KovCSP_UnitOfWork(server, [&] {
            return KovDB_RDSystemGetInfo(server, *options);
        });
        // The pointer is cleared after the free, so the caller cannot use or free the record a
        // second time.
        if (rc != 0) {
            KovCS_RDSystemFree(*options);
            *options = nullptr;
        }
    }
    KovRDP_LogQueryFailed(server, kKovRDOpOptionsRead, rc, "");
    return rc;
}

}  // namespace

// --- Schedules --------------------------------------------------------------------

KovCS KovCS_ScheduleAdd(KovServer* server, KovRDSchedule* schedule) {
    return KovRDP_Op(
        server, kKovRDOpScheduleAdd, XPORT_RD_SCHEDULE_ADD, KovRDNeed::kManage,
        [&](KovCS rights) {
            return KovRDP_Change(
                server, kKovRDOpScheduleAdd, KovRDChange::kAdd, KovRDP_Check(rights, schedule),
                [&] {
                    // The new id is written into the caller's record before the insert. The
                    // message and the log line therefore show the new number, while an add refused
                    // by the rights check logs whatever id the record came with.
                    return KovRDP_AddRow(server, schedule, &schedule->sched_id, KovDB_ScheduleAdd);
                },
                [&] {
                    // Runs only after a result of 0, so the schedule is known not to be null here.
                    // The id lambda below runs on failures too and has to test for null itself,
                    // logging 0.
                    KovCSP_ChangeMsg(server, kMsgScheduleAdd, schedule->name, schedule->sched_id);
                },
                [&] { return KovRDP_IdText(schedule ? schedule->sched_id : 0); });
        },
        [&](KovXportClientArgs& args) { args.body.rd_schedule = schedule; });
}

KovCS KovCS_ScheduleUpdate(KovServer* server, KovRDSchedule* schedule) {
    return KovRDP_Op(
        server, kKovRDOpScheduleUpdate, XPORT_RD_SCHEDULE_UPDATE, KovRDNeed::kManage,
        [&](KovCS rights) {
            // The update stamp goes into the caller's own record before the database call, so the
            // record keeps the new updater and date even if the update then fails.
            return KovRDP_Change(
                server, kKovRDOpScheduleUpdate, KovRDChange::kUpdate,
                KovRDP_Check(rights, schedule),
                [&] { return KovRDP_UpdateRow(server, schedule, KovDB_ScheduleUpdate); },
                [&] {
                    KovCSP_ChangeMsg(server, kMsgScheduleUpdate, schedule->name,
                                     schedule->sched_id);
                },
                [&] { return KovRDP_IdText(schedule ? schedule->sched_id : 0); });
        },
        [&](KovXportClientArgs& args) { args.body.rd_schedule = schedule; });
}

KovCS KovCS_ScheduleDelete(KovServer* server, KovSchedId sched_id) {
    return KovRDP_Op(
        server, kKovRDOpScheduleDelete, XPORT_RD_SCHEDULE_DELETE, KovRDNeed::kManage,
        [&](KovCS rights) {
            // There is no record to check, so the rights result goes in directly. The message
            // carries the id alone, as the schedule's name is not read.
            return KovRDP_Change(
                server, kKovRDOpScheduleDelete, KovRDChange::kDelete, rights,
                [&] { return KovRDP_DeleteRow(server, sched_id, KovDB_ScheduleDelete); },
                [&] { KovCSP_ChangeMsg(server, kMsgScheduleDelete, sched_id); },
                [&] { return KovRDP_IdText(sched_id); });
        },
        [&](KovXportClientArgs& args) { args.body.i1 = sched_id; });
}

KovCS KovCSP_ScheduleQuery(KovServer* server, KovSchedId sched_id, KovDistId dis_id,
                           KovCSRowCallback row, KovCS rights) {
    // Two free functions are needed: the first releases a filled row that the callback did not
    // keep, the second drops the unfilled record of the last turn.
    return KovRDP_QueryLoop<KovRDSchedule>(
        server, kKovRDOpScheduleQuery, rights, row, KovCS_KovRDScheduleFree,
        KovCSP_KovRDScheduleFree, KovRDP_IdText(sched_id),
        [&](KovRDSchedule* schedule, bool first) {
            // The ids matter only on the first turn, which opens the cursor; later turns read on
            // from it. The row callback therefore runs while the schedule cursor is still open.
            return first ? KovDB_ScheduleQuery(server, sched_id, dis_id, schedule)
                         : KovDB_ScheduleQueryNext(server, schedule);
        },
        [](const KovRDSchedule* schedule) { return KovRDP_IdText(schedule->sched_id); });
}

KovCS KovCS_ScheduleQuery(KovServer* server, KovSchedId sched_id, KovDistId dis_id,
                          KovCSRowCallback row) {
    // A logged-on user is enough to read schedules, unlike the changes above, which need kManage.
    return KovRDP_Op(
        server, kKovRDOpScheduleQuery, XPORT_RD_SCHEDULE_QUERY, KovRDNeed::kLogon,
        [&](KovCS rights) { return KovCSP_ScheduleQuery(server, sched_id, dis_id, row, rights); },
        [&](KovXportClientArgs& args) {
            args.body.i1 = sched_id;
            args.body.i2 = dis_id;
            args.cb.row = row;
        });
}

// --- The options row --------------------------------------------------------------

KovCS KovCS_RDSystemUpdate(KovServer* server, KovRDSystemOptions* options) {
    return KovRDP_Op(
        server, kKovRDOpOptionsUpdate, XPORT_RD_SYSTEM_UPDATE, KovRDNeed::kManage,
        [&](KovCS rights) { return SystemUpdateLocal(server, options, rights); },
        [&](KovXportClientArgs& args) { args.body.rd_system = options; });
}

KovCS KovCS_RDSystemGetInfo(KovServer* server, KovRDSystemOptions** options) {
    // Cleared before KovRDP_Op, because a failed startup returns without running either lambda and
    // the caller would otherwise be left with an old pointer.
    if (options != nullptr) *options = nullptr;
    return KovRDP_Op(
        server, kKovRDOpOptionsRead, XPORT_RD_SYSTEM_GET_INFO, KovRDNeed::kManage,
        [&](KovCS rights) { return SystemGetInfoLocal(server, options, rights); },
        [&](KovXportClientArgs& args) { args.out.record = reinterpret_cast<void**>(options); });
}

// --- The load monitor -------------------------------------------------------------

KovCS KovCS_RDLoadAdd(KovServer* server, KovLoad* load) {
    return KovRDP_Op(
        server, kKovRDOpLoadAdd, XPORT_RD_LOAD_ADD, KovRDNeed::kManage,
        [&](KovCS rights) { return LoadAddLocal(server, load, rights); },
        [&](KovXportClientArgs& args) { args.body.load = load; });
}

KovCS KovCS_RDLoadDelete(KovServer* server, const char* load_id, KovDateType expiration) {
    // Both arguments are sent as they are, so a null id reaches the request as null; only the
    // local path turns it into an empty string.
    return KovRDP_Op(
        server, kKovRDOpLoadDelete, XPORT_RD_LOAD_DELETE, KovRDNeed::kManage,
        [&](KovCS rights) { return LoadDeleteLocal(server, load_id, expiration, rights); },
        [&](KovXportClientArgs& args) {
            args.body.s1 = const_cast<char*>(load_id);  // only encoded
            args.body.d1 = expiration;
        });
}

KovCS KovCSP_RDLoadQuery(KovServer* server, KovAgid agid, KovDateType last_run,
                         KovCSRowCallback row, KovCS rights) {
    // No single load is asked for, so a failure is logged with an empty id. The rows are logged by
    // their load id text, not by a number.
    return KovRDP_QueryLoop<KovRDLoadInfo>(
        server, kKovRDOpLoadQuery, rights, row, KovCS_KovRDLoadInfoFree, KovCSP_KovRDLoadInfoFree,
        "",
        [&](KovRDLoadInfo* info, bool first) {
            return first ? KovDB_RDLoadQuery(server, agid, last_run, info)
                         : KovDB_RDLoadQueryNext(server, info);
        },
        [](const KovRDLoadInfo* info) { return std::string(info->load_id); });
}

KovCS KovCS_RDLoadQuery(KovServer* server, KovAgid agid, KovDateType last_run,
                        KovCSRowCallback row) {
    return KovRDP_Op(
        server, kKovRDOpLoadQuery, XPORT_RD_LOAD_QUERY, KovRDNeed::kLogon,
        [&](KovCS rights) { return KovCSP_RDLoadQuery(server, agid, last_run, row, rights); },
        [&](KovXportClientArgs& args) {
            args.body.i1 = agid;
            args.body.d1 = last_run;
            args.cb.row = row;
        });
}

// --- Ids and due executions -------------------------------------------------------

KovCS KovCS_GetNextRDId(KovServer* server, KovId* id) {
    // The -1 turns off the enter and leave lines, and no other log line is written here. The
    // rights result still has to pass, and a null id pointer gives the not-possible code.
    return KovRDP_Op(
        server, -1, XPORT_RD_GET_ID, KovRDNeed::kLogon,
        [&](KovCS rights) -> KovCS {
            const KovCS rc = KovRDP_Check(rights, id);
            if (rc != 0) return rc;
            // The number is drawn in a unit of work of its own, apart from any add the caller
            // makes with it later.
            return KovCSP_UnitOfWork(server, [&] { return KovDB_GetNextRDId(server, id); });
        },
        [&](KovXportClientArgs& args) { args.out.word = id; });
}

KovCS KovCSP_RDExecuteTblQuery(KovServer* server, KovDateType now, KovCSRowCallback row,
                               KovCS rights) {
    // Rows are logged by distribution id, although each describes a scheduled execution.
    return KovRDP_QueryLoop<KovRDSchedInfo>(
        server, kKovRDOpExecuteQuery, rights, row, KovCS_KovRDSchedInfoFree,
        KovCSP_KovRDSchedInfoFree, "",
        [&](KovRDSchedInfo* info, bool first) {
            return first ? KovDB_RDExecuteTblQuery(server, now, info)
                         : KovDB_RDExecuteTblQueryNext(server, info);
        },
        [](const KovRDSchedInfo* info) { return KovRDP_IdText(info->dis_id); });
}

// The time comes from the caller and is also sent on a remote connection, so what counts as due
// follows the caller's value and not the server's clock.
KovCS KovCS_RDExecuteTblQuery(KovServer* server, KovDateType now, KovCSRowCallback row) {
    return KovRDP_Op(
        server, kKovRDOpExecuteQuery, XPORT_RD_EXE_QUERY, KovRDNeed::kLogon,
        [&](KovCS rights) { return KovCSP_RDExecuteTblQuery(server, now, row, rights); },
        [&](KovXportClientArgs& args) {
            args.body.d1 = now;
            args.cb.row = row;
        });
}
