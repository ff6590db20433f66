// The non-template pieces of the report-distribution request frame
// (zelrdcs_int.h): the rights check, the log lines of changes and failed
// queries, and the reading of one schedule.

#include <string>

#include "distribution/zelrdcs_int.h"
#include "request/zelcs_applgroups.h"
#include "request/zelcs_users_int.h"

namespace {

// Row callback of the group check: marks the flag the user data points to
// and lets the query free the group.
int SawGroup(void* data, void* /*row*/) {
    *static_cast<int*>(data) = 1;
    return 1;
}

// Whether the caller's security-id list may see the distribution group.
// A query that fails counts as not seen.
bool SeesSystemGroup(KovServer* server) {
    const std::string condition = std::string("='") + kKovRDSystemGroup + "'";
    int seen = 0;
    void* saved = server->row_user_data;
    server->row_user_data = &seen;
    const KovCS rc = KovCS_ApplGroupQuery(server, 0, 0, 0, server->sec_id->list, condition.c_str(),
                                          nullptr, 0, SawGroup);
    server->row_user_data = saved;
    return rc == 0 && seen != 0;
}

struct ChangeLines {
    int ok;
    int failed;
};

ChangeLines LinesOf(KovRDChange kind) {
    switch (kind) {
        case KovRDChange::kAdd:
            return {kKovRDMsgAddOk, kKovRDMsgAddFailed};
        case KovRDChange::kUpdate:
            return {kKovRDMsgUpdateOk, kKovRDMsgUpdateFailed};
        default:
            return {kKovRDMsgDeleteOk, kKovRDMsgDeleteFailed};
    }
}

}  // namespace

KovCS KovRDP_Rights(KovServer* server, KovRDNeed need) {
    if (server->sec_id == nullptr) return kKovCSNotAuthorised;
    if (need == KovRDNeed::kLogon) return 0;
    if (KovCSP_HasAuthority(server, kKovCSSystemAdmin)) return 0;
    if (server->sec_id->list == nullptr) return kKovCSNotAuthorised;
    return SeesSystemGroup(server) ? 0 : kKovCSNotAuthorised;
}

void KovRDP_LogChange(KovServer* server, int log_op, KovRDChange kind, KovCS rc,
                      const std::string& id) {
    const ChangeLines lines = LinesOf(kind);
    if (rc == 0) {
        zelrdlog(server, lines.ok, kKovRDLogRequest, log_op, id.c_str());
        return;
    }
    const std::string result = std::to_string(rc);
    zelrdlog(server, lines.failed, kKovRDLogRequest, log_op, result.c_str(), id.c_str());
}

void KovRDP_LogQueryFailed(KovServer* server, int log_op, KovCS rc, const std::string& id) {
    if (rc == 0) return;
    const std::string result = std::to_string(rc);
    zelrdlog(server, kKovRDMsgQueryFailed, kKovRDLogRequest, log_op, result.c_str(), id.c_str());
}

KovCS KovRDP_ReadSchedule(KovServer* server, KovSchedId sched_id, KovRDSchedule* schedule) {
    const KovCS rc = KovDB_ScheduleQuery(server, sched_id, 0, schedule);
    if (rc != 0) return rc;
    // One row at most; reading on to the end closes the cursor, so that the
    // next schedule query opens a new one.
    KovRDSchedule rest{};
    KovCS next = 0;
    while ((next = KovDB_ScheduleQueryNext(server, &rest)) == 0) {
    }
    return next == kKovCSNotFound ? 0 : next;
}
