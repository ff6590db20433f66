// Request operations of report distribution (codes 122 to 149): banners,
// reports, schedules, bundles, distributions with their recipients, the
// execution table, the load monitor and the distribution options. Like
// every request operation each is the client stub on a remote connection
// and the server handler on a local one; a query hands each record to its
// row callback, which keeps it (0) or lets the operation free it.
//
// Every operation needs a logged-on user (13 otherwise). The changes, the
// options read and the resolved recipients (which carry users' contact
// fields) also need the system administrator's authority (0x4) or a
// caller who may see the "System Report Distribution" application group:
// the definitions decide where reports and mail go. A bundle holds at most
// kKovRDMaxBundleContents banners and reports together (zelrdcs_int.h).
//
// Also here: the filling of the dispatcher's call table for these
// operations, and the whole table of the server (this layer is the highest
// that fills it).

#ifndef DISTRIBUTION_ZELRDCS_H_
#define DISTRIBUTION_ZELRDCS_H_

#include "wire/zelxport_ops.h"

// Banners. Add writes the new id, creator, updater and both dates back.
KovCS KovCS_BannerAdd(KovServer* server, KovRDBanner* banner);
KovCS KovCS_BannerUpdate(KovServer* server, KovRDBanner* banner);
KovCS KovCS_BannerDelete(KovServer* server, KovBanId ban_id);
// One banner, all banners (both ids 0) or the banners of a bundle.
KovCS KovCS_BannerQuery(KovServer* server, KovBanId ban_id, KovBundId bun_id, KovCSRowCallback row);

// Reports.
KovCS KovCS_ReportAdd(KovServer* server, KovRDReport* report);
KovCS KovCS_ReportUpdate(KovServer* server, KovRDReport* report);
KovCS KovCS_ReportDelete(KovServer* server, KovReptId rep_id);
KovCS KovCS_ReportQuery(KovServer* server, KovReptId rep_id, KovBundId bun_id,
                        KovCSRowCallback row);

// Schedules.
KovCS KovCS_ScheduleAdd(KovServer* server, KovRDSchedule* schedule);
KovCS KovCS_ScheduleUpdate(KovServer* server, KovRDSchedule* schedule);
KovCS KovCS_ScheduleDelete(KovServer* server, KovSchedId sched_id);
KovCS KovCS_ScheduleQuery(KovServer* server, KovSchedId sched_id, KovDistId dis_id,
                          KovCSRowCallback row);

// The distribution options row.
KovCS KovCS_RDSystemUpdate(KovServer* server, KovRDSystemOptions* options);
KovCS KovCS_RDSystemGetInfo(KovServer* server, KovRDSystemOptions** options);

// The load monitor. Delete removes the rows of `load_id`, or (when it is
// empty) those dated at or before `expiration`; query delivers the loads of
// group `agid` after `last_run`.
KovCS KovCS_RDLoadAdd(KovServer* server, KovLoad* load);
KovCS KovCS_RDLoadDelete(KovServer* server, const char* load_id, KovDateType expiration);
KovCS KovCS_RDLoadQuery(KovServer* server, KovAgid agid, KovDateType last_run,
                        KovCSRowCallback row);

// Bundles, with their banners and reports.
KovCS KovCS_BundleAdd(KovServer* server, KovRDBundle* bundle);
KovCS KovCS_BundleUpdate(KovServer* server, KovRDBundle* bundle);
KovCS KovCS_BundleDelete(KovServer* server, KovBundId bun_id);
KovCS KovCS_BundleQuery(KovServer* server, KovBundId bun_id, KovDistId dis_id,
                        KovCSRowCallback row);

// Distributions, with their recipients and schedule state. Update by
// `run_time`: below 0 deletes the execution row, above 0 only moves the
// execution time, 0 updates the definition.
KovCS KovCS_DistributionAdd(KovServer* server, KovRDDist* dist);
KovCS KovCS_DistributionUpdate(KovServer* server, KovRDDist* dist, KovDateType run_time);
KovCS KovCS_DistributionDelete(KovServer* server, KovDistId dis_id);
KovCS KovCS_DistributionQuery(KovServer* server, KovDistId dis_id, KovCSRowCallback row);

// The next value of the distribution id counter.
KovCS KovCS_GetNextRDId(KovServer* server, KovId* id);
// The executions due at `now` (seconds since the epoch), one KovRDSchedInfo
// per call of `row`.
KovCS KovCS_RDExecuteTblQuery(KovServer* server, KovDateType now, KovCSRowCallback row);
// The resolved recipients of distribution `dis_id`, one KovRDRecipInfo per
// call of `row`.
KovCS KovCS_GetRTRecipientByDistributionID(KovServer* server, KovDistId dis_id,
                                           KovCSRowCallback row);

// Fills the report-distribution slots of `ops` with their operations.
void KovCS_RDRegisterOps(KovXportOps* ops);

// The server's complete call table: every slot filled by
// KovCS_RegisterOps and KovCS_RDRegisterOps. Made once, on first use (safe
// from several threads), and never changed afterwards.
const KovXportOps* KovCS_ServerOps();

#endif  // DISTRIBUTION_ZELRDCS_H_
