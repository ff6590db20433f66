// The reference checks of report distribution: what the catalogue asks
// before it deletes an application group, a folder or a named query that a
// report names, and the clean-up after a user or group that bundles,
// distributions or recipient rows name is deleted.
//
// Report distribution counts as installed when an application group named
// "System Report Distribution" exists. That test looks at the catalogue as
// it is, whoever the caller is: were it made through the caller's own
// groups, an administrator who cannot see that group would delete groups
// and folders that reports still use, and leave a deleted user's recipient
// rows for the next user given the same number.
//
// The request layer reaches the checks through the hooks it offers
// (KovCS_SetRDApplGroupCheck, KovCS_SetRDFolderCheck, KovCS_SetRDIdCleanup);
// KovCS_RDRegisterChecks installs them. Every value in the statements here
// is a bound parameter.

#ifndef DISTRIBUTION_ZELRDREF_H_
#define DISTRIBUTION_ZELRDREF_H_

#include <cstdint>
#include <span>
#include <string>

#include "db/zelstmt.h"
#include "wire/zelserver.h"
#include "wire/zelxdrcs_rd.h"

// The application group whose existence means report distribution is
// installed.
inline constexpr const char* kKovRDInstalledGroup = "System Report Distribution";

// --- The installed test (zelrdref_db.cpp) ------------------------------------------

// 1 when the application group "System Report Distribution" exists, else 0
// (also when the count fails). Runs inside the caller's unit of work.
int KovCSP_IsRDInstalled(KovServer* server);
// The same test for a caller that must tell a failed count from a missing
// group: 0 and *installed, or the count's failure.
int KovRDP_InstalledTest(KovServer* server, bool* installed);

// --- Checks and clean-up as the request layer calls them (zelrdref.cpp) -----------

// Row callback of an application-group query that only asks whether a row
// came: sets the int that `user_data` points to and returns 1, so that the
// row is freed.
int RDApplGrpCallback(void* user_data, void* row);

// Before an application group, a folder or a named query of folder `fid`
// is deleted: 0 when report distribution is not installed or no report
// names the object, 5 when one does, else the failure of the request entry
// or of the unit of work (which each runs on its own, ending it with a
// commit since it only reads: call it before the deletion opens its unit).
// The owner of a named query plays no part: a report names the query by
// folder and name.
int KovRDP_RefConstApplGroupDelete(KovServer* server, KovAgid agid);
int KovRDP_RefConstFolderDelete(KovServer* server, KovFid fid);
int KovRDP_RefConstNamedQueryDelete(KovServer* server, KovId owner, KovFid fid, const char* name);

// After user or group `id` was deleted, inside that deletion's unit of
// work: 0 when report distribution is not installed, else the result of
// KovDB_RDUserGroupDeleteAll, whose failure rolls the unit back. An
// installed test that fails is such a failure.
int KovRDP_RefConstUserDeleteOrGroupDelete(KovServer* server, KovId id);

// Installs the checks above in the request layer's hooks (for the
// application-group and folder deletes and the user and group deletes).
// The named-query delete's hook takes KovRDP_RefConstNamedQueryDelete.
void KovCS_RDRegisterChecks();

// --- The tables (zelrdref_db.cpp); inside the caller's unit of work --------------

// 5 when a report row names the object, 11 when none does (also when
// nothing is given or the count fails): with `agid` (not 0) the reports of
// that group; else with `fid` (not 0) those of that folder, and of query
// `name` in it when a name is given; else with a name those naming it.
int KovDB_RDCheck_IsUsedInReportDef(KovServer* server, KovFid fid, KovAgid agid, const char* name);

// Removes user or group `id` from the distribution definitions: bundles
// and distributions notifying it are reset (KovDBP_ResetUserNotifyInfo),
// a distribution left without recipients has its execution row set to
// "D", and its recipient rows go. 0, or the first failure (9 with message
// 150 when an id list cannot be allocated), which ends the clean-up.
int KovDB_RDUserGroupDeleteAll(KovServer* server, KovId id);

// Resets the notification of bundle `bun_id` (with `dis_id` 0) or of
// distribution `dis_id` (with `bun_id` 0): notify "D", notify_id 0,
// notify_type 8. 11 without the row, 8 with neither id.
int KovDBP_ResetUserNotifyInfo(KovServer* server, KovBundId bun_id, KovDistId dis_id);

// Runs `sql`, a statement selecting one integer column whose markers
// `params` bind, and stores the values of its rows in array[0], array[1],
// ... until the rows end or `count` are stored (*filled, when given, says
// how many). 0, the failure of the statement, or 9 without an array.
int KovDBP_GetIDFromTableUsingQueryStr(KovServer* server, const std::string& sql,
                                       std::span<const KovDBParam> params, int count,
                                       std::int32_t* array, int* filled = nullptr);

#endif  // DISTRIBUTION_ZELRDREF_H_
