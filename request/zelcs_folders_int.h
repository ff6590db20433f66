// What the folder units of the request layer share, and the routines the
// application-group requests take from them: the folder permission check,
// the folder query with its check, the group query and completion that
// opening a folder runs, the application read, the narrowing of a group to
// the folder's applications, and the reference check of report
// distribution that a folder delete asks first.
//
// zelcs_folders.cpp holds the change requests and the permission-row
// query, zelcs_folders_open.cpp the query, the open and the routines
// below. All run inside the caller's unit of work unless they say
// otherwise.

#ifndef REQUEST_ZELCS_FOLDERS_INT_H_
#define REQUEST_ZELCS_FOLDERS_INT_H_

#include <cstdint>

#include "request/zelcs_folders_cat.h"
#include "wire/zelcs_results.h"
#include "wire/zelserver.h"
#include "wire/zelxdrcs_ag.h"
#include "wire/zelxdrcs_users.h"

// Folder permission bits.
inline constexpr KovFolderIdPerms kKovFolderAccess = 0x7;          // any gives access
inline constexpr KovFolderIdPerms kKovFolderAdminBits = 0x6;       // administration
inline constexpr KovFolderIdPerms kKovFolderReplacesFields = 0x8;  // may replace own settings
inline constexpr KovFolderIdPerms kKovFolderHasFields = 0x10;      // settings of its own
inline constexpr KovFolderIdPerms kKovFolderExitGrant = 0x100;

// Authority bits that administer every folder and application group.
inline constexpr std::uint16_t kKovCSFolderAdmins = 0x14;

// Bits of an application-group field's mask: the field naming a
// document's application, and the one copied onto a merged group.
inline constexpr std::uint16_t kKovCSApplField = 0x8;
inline constexpr std::uint16_t kKovCSMergedField = 0x4;

// Checks the caller's rights on folder `fid` (`folder` gives the name the
// permission exit sees; it may be null) through `perms`, for the holders
// of `sec_ids`. Unless the row is known (`row_known` and `database`), the
// row that applies is read first. The caller is an administrator
// (authority 0x14), itself (`sec_ids` is its own list) or another. 0
// granted (the row may be widened), 13 denied, or a failure.
KovCS KovCSP_FolderPermsCheck(KovServer* server, int database, const KovFolder* folder, KovFid fid,
                              int row_known, const char* sec_ids, KovIdFolder* perms);

// The next folder that `sec_ids` may open into `folder` (cleared first):
// the first call (`first`) opens the catalogue's folder query with the two
// name conditions. The folder carries `link`; when it passes, *count
// counts it when it is of the kind `kind` asks for (kind 1: `perms` with
// 0x100; kind 2: without; any other kind counts nothing). 0 with a folder,
// 11 at the end, or the catalogue's failure.
KovCS KovCSP_FolderQuery(KovServer* server, int first, const char* sec_ids,
                         const char* applgroup_cond, const char* folder_cond, KovServer* link,
                         KovFolderQueryType kind, std::uint32_t* count, KovFolder* folder);

// The next application group that passes the group permission check, into
// `group` (cleared first). The first call opens the catalogue's query of
// the groups of folder `fid` (or of `name_cond` when `fid` is 0). The group
// is completed with KovCSP_ApplGroupGetInfo when `full` or `with_appls` is
// set (with the folder number only under `restrict_to_folder`); a failure
// there drops its restriction. The group carries `link`. 0, 11 at the end,
// or the catalogue's failure.
KovCS KovCSP_ApplGroupQuery(KovServer* server, int database, KovId user, const char* sec_ids,
                            const char* name_cond, const char* appl_name, KovFid fid,
                            KovServer* link, int first, int full, int with_appls, int extra_info,
                            int logical_view, int with_fields, int check_mode,
                            int restrict_to_folder, int* restriction, KovApplGroup* group);

// Completes `group`: its definition read afresh when `database` is 0 and
// `full` is set; with `with_appls` its applications (those that folder
// `fid` lists for the group, when it has an application field and `fid` is
// not 0), *restriction telling whether the read was limited to listed
// applications. 0, or the failure of a read.
KovCS KovCSP_ApplGroupGetInfo(KovServer* server, int database, KovAgid agid, const char* sec_ids,
                              const char* appl_name, KovId user, int full, int with_appls,
                              int extra_info, int logical_view, KovFid fid, int* restriction,
                              KovApplGroup* group);

// The applications of group `agid` (limited to `appl_name` and to the
// `count` numbers of `aids` when given) into a new array of *out_count
// entries; none (null, 0) when there are none. *restriction is 1 when the
// read was limited to `aids`. 0, 9, or the catalogue's failure (nothing
// then handed out).
KovCS KovCSP_ApplQuery(KovServer* server, KovAgid agid, const char* appl_name, KovId user,
                       int extra_info, int logical_view, std::uint16_t count, const KovAid* aids,
                       int* restriction, std::uint16_t* out_count, KovAppl** out);

// Reduces `group` to the applications that folder `fid` lists for it
// (`all_appls` 0), or keeps all (`all_appls` set: the group was read with
// those only), and narrows the group's restriction to them: "(<restriction>)
// AND <application field> IN (<values>)", text values quoted with their
// quotes doubled. Nothing changes for a group without an application
// field, with fewer than two applications (one, when `all_appls` is set),
// or when the folder lists none. 0, 8 for a stored value of a numeric
// application field that is no number, 9, or the catalogue's failure.
KovCS KovCSP_FolderApplRemove(KovServer* server, KovFid fid, int all_appls, KovApplGroup* group);

// Row callback of the chained group lookup: `holder` points at a
// KovApplGroup* that keeps the first group delivered (0); every later one
// is handed back for release (1).
int KovCSP_FolderGetInfoAGQueryFunc(void* holder, void* group);

// The application-group query that opening a folder runs on a chained
// connection to find a group kept on another server: KovCS_ApplGroupQuery,
// unless another query was installed in its place (null puts it back).
using KovCSChainedGroupQuery = KovCS (*)(KovServer* server, std::int32_t full,
                                         std::int32_t with_appls, std::int32_t with_fields,
                                         const char* sec_ids, const char* name_cond,
                                         const char* appl_cond, KovFid fid, KovCSRowCallback row);
void KovCS_SetChainedGroupQuery(KovCSChainedGroupQuery query);
KovCSChainedGroupQuery KovCSP_ChainedGroupQuery();

// The reference check of report distribution before a folder is deleted: 5
// when a distribution definition uses folder `fid`, 0 when none does or
// report distribution is not installed (it installs its check with
// KovCS_SetRDFolderCheck); another answer is a failure of the check.
// The delete goes ahead only on 0. Runs its own unit of work.
KovCS KovCS_RDRefConst_FolderDelete(KovServer* server, KovFid fid);
void KovCS_SetRDFolderCheck(int (*check)(KovServer* server, KovFid fid));

#endif  // REQUEST_ZELCS_FOLDERS_INT_H_
