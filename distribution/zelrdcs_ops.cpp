// Fills the dispatcher's call table with the report-distribution
// operations, and makes the server's complete table.

#include "distribution/zelrdcs.h"
#include "request/zelcs.h"
#include "request/zelcs_bind.h"

// Puts the report-distribution operations into their slots of the dispatcher's call table, and
// builds the one complete table the server uses. KovCS_ServerOps starts from an empty table, has
// KovCS_RegisterOps and then this function fill it, and hands out a pointer to the result. A new
// operation of this family needs its own line here to get into that table.
void KovCS_RDRegisterOps(KovXportOps* ops) {
    // Report distribution.
    KOVCS_BUILT(ops, banner_add, KovCS_BannerAdd);
    KOVCS_BUILT(ops, banner_update, KovCS_BannerUpdate);
    KOVCS_BUILT(ops, banner_delete, KovCS_BannerDelete);
    KOVCS_BUILT(ops, banner_query, KovCS_BannerQuery);
    KOVCS_BUILT(ops, report_add, KovCS_ReportAdd);
    KOVCS_BUILT(ops, report_update, KovCS_ReportUpdate);
    KOVCS_BUILT(ops, report_delete, KovCS_ReportDelete);
    KOVCS_BUILT(ops, report_query, KovCS_ReportQuery);
    KOVCS_BUILT(ops, schedule_add, KovCS_ScheduleAdd);
    KOVCS_BUILT(ops, schedule_update, KovCS_ScheduleUpdate);
    KOVCS_BUILT(ops, schedule_delete, KovCS_ScheduleDelete);
    KOVCS_BUILT(ops, schedule_query, KovCS_ScheduleQuery);
    KOVCS_BUILT(ops, rd_system_update, KovCS_RDSystemUpdate);
    KOVCS_BUILT(ops, rd_system_get_info, KovCS_RDSystemGetInfo);
    KOVCS_BUILT(ops, rd_load_add, KovCS_RDLoadAdd);
    KOVCS_BUILT(ops, rd_load_delete, KovCS_RDLoadDelete);
    KOVCS_BUILT(ops, rd_load_query, KovCS_RDLoadQuery);
    KOVCS_BUILT(ops, bundle_add, KovCS_BundleAdd);
    KOVCS_BUILT(ops, bundle_update, KovCS_BundleUpdate);
    KOVCS_BUILT(ops, bundle_delete, KovCS_BundleDelete);
    KOVCS_BUILT(ops, bundle_query, KovCS_BundleQuery);
    KOVCS_BUILT(ops, distribution_add, KovCS_DistributionAdd);
    KOVCS_BUILT(ops, distribution_update, KovCS_DistributionUpdate);
    KOVCS_BUILT(ops, distribution_delete, KovCS_DistributionDelete);
    KOVCS_BUILT(ops, distribution_query, KovCS_DistributionQuery);
    KOVCS_BUILT(ops, get_next_rd_id, KovCS_GetNextRDId);
    KOVCS_BUILT(ops, rd_execute_tbl_query, KovCS_RDExecuteTblQuery);
    KOVCS_BUILT(ops, get_rt_recipient, KovCS_GetRTRecipientByDistributionID);
}

const KovXportOps* KovCS_ServerOps() {
    // The lambda runs on the first call only, and threads that arrive meanwhile wait until the
    // table is complete.
    static const KovXportOps table = [] {
        // The empty braces clear the slots, so one that neither function fills does not hold a
        // stray pointer.
        KovXportOps ops{};
        KovCS_RegisterOps(&ops);
        KovCS_RDRegisterOps(&ops);
        return ops;
    }();
    // The table has static storage, so callers may keep the pointer and must not free it.
    return &table;
}
