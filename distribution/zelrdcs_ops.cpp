// Fills the dispatcher's call table with the report-distribution
// operations, and makes the server's complete table.
//
// The report-distribution family is not built yet: its slots get the
// family's placeholder (answer 8), after a check that each declared
// operation has its slot's type. Building the family turns each
// KOVCS_NOT_BUILT line into KOVCS_BUILT.

#include "distribution/zelrdcs.h"
#include "request/zelcs.h"
#include "request/zelcs_placeholder.h"

void KovCS_RDRegisterOps(KovXportOps* ops) {
    // Report distribution. Not built yet.
    KOVCS_NOT_BUILT(ops, KovCSFamily::kDistribution, banner_add, KovCS_BannerAdd);
    KOVCS_NOT_BUILT(ops, KovCSFamily::kDistribution, banner_update, KovCS_BannerUpdate);
    KOVCS_NOT_BUILT(ops, KovCSFamily::kDistribution, banner_delete, KovCS_BannerDelete);
    KOVCS_NOT_BUILT(ops, KovCSFamily::kDistribution, banner_query, KovCS_BannerQuery);
    KOVCS_NOT_BUILT(ops, KovCSFamily::kDistribution, report_add, KovCS_ReportAdd);
    KOVCS_NOT_BUILT(ops, KovCSFamily::kDistribution, report_update, KovCS_ReportUpdate);
    KOVCS_NOT_BUILT(ops, KovCSFamily::kDistribution, report_delete, KovCS_ReportDelete);
    KOVCS_NOT_BUILT(ops, KovCSFamily::kDistribution, report_query, KovCS_ReportQuery);
    KOVCS_NOT_BUILT(ops, KovCSFamily::kDistribution, schedule_add, KovCS_ScheduleAdd);
    KOVCS_NOT_BUILT(ops, KovCSFamily::kDistribution, schedule_update, KovCS_ScheduleUpdate);
    KOVCS_NOT_BUILT(ops, KovCSFamily::kDistribution, schedule_delete, KovCS_ScheduleDelete);
    KOVCS_NOT_BUILT(ops, KovCSFamily::kDistribution, schedule_query, KovCS_ScheduleQuery);
    KOVCS_NOT_BUILT(ops, KovCSFamily::kDistribution, rd_system_update, KovCS_RDSystemUpdate);
    KOVCS_NOT_BUILT(ops, KovCSFamily::kDistribution, rd_system_get_info, KovCS_RDSystemGetInfo);
    KOVCS_NOT_BUILT(ops, KovCSFamily::kDistribution, rd_load_add, KovCS_RDLoadAdd);
    KOVCS_NOT_BUILT(ops, KovCSFamily::kDistribution, rd_load_delete, KovCS_RDLoadDelete);
    KOVCS_NOT_BUILT(ops, KovCSFamily::kDistribution, rd_load_query, KovCS_RDLoadQuery);
    KOVCS_NOT_BUILT(ops, KovCSFamily::kDistribution, bundle_add, KovCS_BundleAdd);
    KOVCS_NOT_BUILT(ops, KovCSFamily::kDistribution, bundle_update, KovCS_BundleUpdate);
    KOVCS_NOT_BUILT(ops, KovCSFamily::kDistribution, bundle_delete, KovCS_BundleDelete);
    KOVCS_NOT_BUILT(ops, KovCSFamily::kDistribution, bundle_query, KovCS_BundleQuery);
    KOVCS_NOT_BUILT(ops, KovCSFamily::kDistribution, distribution_add, KovCS_DistributionAdd);
    KOVCS_NOT_BUILT(ops, KovCSFamily::kDistribution, distribution_update, KovCS_DistributionUpdate);
    KOVCS_NOT_BUILT(ops, KovCSFamily::kDistribution, distribution_delete, KovCS_DistributionDelete);
    KOVCS_NOT_BUILT(ops, KovCSFamily::kDistribution, distribution_query, KovCS_DistributionQuery);
    KOVCS_NOT_BUILT(ops, KovCSFamily::kDistribution, get_next_rd_id, KovCS_GetNextRDId);
    KOVCS_NOT_BUILT(ops, KovCSFamily::kDistribution, rd_execute_tbl_query, KovCS_RDExecuteTblQuery);
    KOVCS_NOT_BUILT(ops, KovCSFamily::kDistribution, get_rt_recipient,
                    KovCS_GetRTRecipientByDistributionID);
}

const KovXportOps* KovCS_ServerOps() {
    static const KovXportOps table = [] {
        KovXportOps ops{};
        KovCS_RegisterOps(&ops);
        KovCS_RDRegisterOps(&ops);
        return ops;
    }();
    return &table;
}
