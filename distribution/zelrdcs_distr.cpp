// Request operations on distributions (codes 143 to 146) with their
// recipients and execution row, and the resolved recipients of a
// distribution (149).
//
// A distribution's row, its recipient rows and its execution row are
// written in units of work of their own, one after the other; a later step
// that fails leaves the earlier ones in place. The execution time of a
// load-driven schedule is the time of the change, any other schedule's the
// next run after it.

#include <cstddef>
#include <cstdlib>
#include <string>

#include "distribution/zelrdcs.h"
#include "distribution/zelrdcs_int.h"
#include "distribution/zelrddate.h"
#include "platform/zelmsgs.h"

namespace {

constexpr int kMsgDistAdd = KovMSGS_IndexOf(8013);
constexpr int kMsgDistUpdate = KovMSGS_IndexOf(8015);
constexpr int kMsgDistDelete = KovMSGS_IndexOf(8038);

KovCS CheckDist(KovCS rights, const KovRDDist* dist) {
    const KovCS rc = KovRDP_Check(rights, dist);
    if (rc != 0) return rc;
    return dist->num_recipients > 0 && dist->recipients == nullptr ? kKovCSNotPossible : 0;
}

// The execution time of a schedule as of `now`: now for a load-driven
// schedule, else its next run (0 when it has none).
KovDateType ExecTime(const KovRDSchedule& schedule, KovDateType now) {
    if ((schedule.repeat & KOVRD_REPEAT_LOAD) != 0) return now;
    KovDateType next = 0;
    (void)KovDate_GetNextRDScheduleTime(now, &next, &schedule);
    return next;
}

// Runs `step(schedule)` on the distribution's schedule read in the
// caller's unit of work (9 when no record can be had).
template <typename Step>
KovCS WithSchedule(KovServer* server, KovSchedId sched_id, Step&& step) {
    auto* schedule = static_cast<KovRDSchedule*>(std::calloc(1, sizeof(KovRDSchedule)));
    if (schedule == nullptr) return kKovCSNoMemory;
    KovCS rc = KovRDP_ReadSchedule(server, sched_id, schedule);
    if (rc == 0) rc = step(*schedule);
    std::free(schedule);
    return rc;
}

// Replaces the stored recipients by the record's: the old rows go in one
// unit (none is no failure), the new ones come in another.
KovCS ReplaceRecipients(KovServer* server, const KovRDDist* dist) {
    KovCS rc = KovCSP_UnitOfWork(server, [&] {
        return KovCSP_NoneIsSuccess(KovDB_DistrRecipientMapDelete(server, dist->dis_id, 0));
    });
    if (rc == 0)
        rc = KovCSP_UnitOfWork(server, [&] { return KovDB_DistrRecipientMapAdd(server, dist); });
    return rc;
}

// The execution row of a changed definition: its schedule id, time,
// repeat flags and state set, or the row inserted when there is none.
KovCS SetExecution(KovServer* server, const KovRDDist* dist, KovDateType now) {
    return KovCSP_UnitOfWork(server, [&] {
        return WithSchedule(server, dist->sched_id, [&](const KovRDSchedule& schedule) {
            const bool load = (schedule.repeat & KOVRD_REPEAT_LOAD) != 0;
            const KovDateType exetime = ExecTime(schedule, now);
            const KovCS rc =
                load ? KovDB_RDExecuteTblUpdate(server, dist->dis_id, 0, 0, 0, dist->sched_state)
                     : KovDB_RDExecuteTblUpdate(server, dist->dis_id, dist->sched_id, exetime,
                                                schedule.repeat, dist->sched_state);
            if (rc != kKovCSNotFound) return rc;
            return KovDB_RDExecuteTblAdd(server, dist->dis_id, dist->sched_id, exetime,
                                         schedule.repeat, dist->sched_state);
        });
    });
}

KovCS AddSteps(KovServer* server, KovRDDist* dist) {
    KovCS rc = KovRDP_AddRow(server, dist, &dist->dis_id, KovDB_DistributionAdd);
    const KovDateType now = dist->create_date;
    if (rc == 0 && dist->num_recipients > 0)
        rc = KovCSP_UnitOfWork(server, [&] { return KovDB_DistrRecipientMapAdd(server, dist); });
    if (rc == 0 && dist->sched_id != 0) {
        rc = KovCSP_UnitOfWork(server, [&] {
            return WithSchedule(server, dist->sched_id, [&](const KovRDSchedule& schedule) {
                return KovDB_RDExecuteTblAdd(server, dist->dis_id, dist->sched_id,
                                             ExecTime(schedule, now), schedule.repeat,
                                             dist->sched_state);
            });
        });
    }
    return rc;
}

KovCS UpdateSteps(KovServer* server, KovRDDist* dist, KovDateType run_time) {
    if (run_time < 0) {
        return KovCSP_UnitOfWork(server,
                                 [&] { return KovDB_RDExecuteTblDelete(server, dist->dis_id); });
    }
    if (run_time > 0) {
        // Only the execution time moves.
        return KovCSP_UnitOfWork(server, [&] {
            return KovDB_RDExecuteTblUpdate(server, dist->dis_id, 0, run_time, 0, 0);
        });
    }
    KovCS rc = KovRDP_UpdateRow(server, dist, KovDB_DistributionUpdate);
    const KovDateType now = dist->update_date;
    // A record without recipients leaves the stored ones alone.
    if (rc == 0 && dist->num_recipients > 0) rc = ReplaceRecipients(server, dist);
    if (rc == 0 && dist->sched_id != 0) rc = SetExecution(server, dist, now);
    return rc;
}

// The resolved recipients, delivered after the unit of work that read
// them; each record is built just before its callback, so that one freed
// by the callback lends its memory to the next.
KovCS RecipientsLocal(KovServer* server, KovDistId dis_id, KovCSRowCallback row, KovCS rights) {
    if (rights != 0) return rights;
    if (row == nullptr) return kKovCSNotPossible;
    KovRDRecipients recipients;
    // Only memory running out before any user is read fails the request.
    const KovCS rc = KovCSP_UnitOfWork(server, [&]() -> KovCS {
        return KovDBP_ResolveRecipients(server, dis_id, &recipients) == kKovCSNoMemory
                   ? kKovCSNoMemory
                   : 0;
    });
    if (rc != 0) return rc;
    for (std::size_t i = 0; i < recipients.users.size(); ++i) {
        KovRDRecipInfo* info = KovDBP_RecipientRecord(recipients, i);
        if (info == nullptr) break;  // message 150 is posted; the rest are lost
        if (row(server->row_user_data, info) != 0) KovCS_KovRDRecipInfoFree(info);
    }
    return 0;
}

}  // namespace

KovCS KovCS_DistributionAdd(KovServer* server, KovRDDist* dist) {
    return KovRDP_Op(
        server, kKovRDOpDistributionAdd, XPORT_RD_DIST_ADD, KovRDNeed::kManage,
        [&](KovCS rights) {
            return KovRDP_Change(
                server, kKovRDOpDistributionAdd, KovRDChange::kAdd, CheckDist(rights, dist),
                [&] { return AddSteps(server, dist); },
                [&] { KovCSP_ChangeMsg(server, kMsgDistAdd, dist->name, dist->dis_id); },
                [&] { return KovRDP_IdText(dist ? dist->dis_id : 0); });
        },
        [&](KovXportClientArgs& args) { args.body.rd_dist = dist; });
}

KovCS KovCS_DistributionUpdate(KovServer* server, KovRDDist* dist, KovDateType run_time) {
    return KovRDP_Op(
        server, kKovRDOpDistributionUpdate, XPORT_RD_DIST_UPDATE, KovRDNeed::kManage,
        [&](KovCS rights) {
            return KovRDP_Change(
                server, kKovRDOpDistributionUpdate, KovRDChange::kUpdate, CheckDist(rights, dist),
                [&] { return UpdateSteps(server, dist, run_time); },
                [&] { KovCSP_ChangeMsg(server, kMsgDistUpdate, dist->name, dist->dis_id); },
                [&] { return KovRDP_IdText(dist ? dist->dis_id : 0); });
        },
        [&](KovXportClientArgs& args) {
            args.body.rd_dist = dist;
            args.body.d1 = run_time;
        });
}

KovCS KovCS_DistributionDelete(KovServer* server, KovDistId dis_id) {
    return KovRDP_Op(
        server, kKovRDOpDistributionDelete, XPORT_RD_DIST_DELETE, KovRDNeed::kManage,
        [&](KovCS rights) {
            return KovRDP_Change(
                server, kKovRDOpDistributionDelete, KovRDChange::kDelete, rights,
                [&] { return KovRDP_DeleteRow(server, dis_id, KovDB_DistributionDelete); },
                [&] { KovCSP_ChangeMsg(server, kMsgDistDelete, dis_id); },
                [&] { return KovRDP_IdText(dis_id); });
        },
        [&](KovXportClientArgs& args) { args.body.i1 = dis_id; });
}

KovCS KovCSP_DistributionQuery(KovServer* server, KovDistId dis_id, KovCSRowCallback row,
                               KovCS rights) {
    return KovRDP_QueryLoop<KovRDDist>(
        server, kKovRDOpDistributionQuery, rights, row, KovCS_KovRDDistFree, KovCSP_KovRDDistFree,
        KovRDP_IdText(dis_id),
        [&](KovRDDist* dist, bool first) {
            return first ? KovDB_DistributionQuery(server, dis_id, dist)
                         : KovDB_DistributionQueryNext(server, dist);
        },
        [](const KovRDDist* dist) { return KovRDP_IdText(dist->dis_id); });
}

KovCS KovCS_DistributionQuery(KovServer* server, KovDistId dis_id, KovCSRowCallback row) {
    return KovRDP_Op(
        server, kKovRDOpDistributionQuery, XPORT_RD_DIST_QUERY, KovRDNeed::kLogon,
        [&](KovCS rights) { return KovCSP_DistributionQuery(server, dis_id, row, rights); },
        [&](KovXportClientArgs& args) {
            args.body.i1 = dis_id;
            args.cb.row = row;
        });
}

KovCS KovCS_GetRTRecipientByDistributionID(KovServer* server, KovDistId dis_id,
                                           KovCSRowCallback row) {
    return KovRDP_Op(
        server, kKovRDOpRecipients, XPORT_RD_GET_RT_RECIPIENT, KovRDNeed::kManage,
        [&](KovCS rights) { return RecipientsLocal(server, dis_id, row, rights); },
        [&](KovXportClientArgs& args) {
            args.body.i1 = dis_id;
            args.cb.row = row;
        });
}
