// The security-id checks: whether the logged-on user may see a user, a
// group or the holder of a permission row.
//
// They read the caller's security-id list ("= n" for a user in no group,
// else "IN (n, g1, g2, ...)", the user number first), the caller's
// authority bits, the administration rights held over a number and the
// caller's groups. One number space holds users and groups: 0 is
// everybody, a number below the first group id a user, any other a group.
// The checks that read the catalogue run inside the caller's unit of work
// and reach it through the table of zelcs_session.h; without that table
// they fail with 6.

#ifndef REQUEST_ZELCS_SECID_H_
#define REQUEST_ZELCS_SECID_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "wire/zelcs_results.h"
#include "wire/zelserver.h"
#include "wire/zelxdrcs_users.h"

// The first group id of the connection's system parameters; 80001 when
// they are missing or hold 0.
std::int32_t KovCSP_MinGid(const KovServer* server);

// 0 when `id` is in the caller's security-id list (the caller's own number
// or one of its groups); 13 otherwise, and when the caller has no list.
KovCS KovCSP_CheckSecIdToId(const KovServer* server, std::int32_t id);

// The OR of the permission bits of every administration right over `id`
// that the caller or one of its groups holds (0 when none) into *bits.
// 0 or the catalogue's failure.
KovCS KovCSP_GetUserGroupId(KovServer* server, std::int32_t id, KovUsrGrpIdPerms* bits);

// The caller's own group numbers, into a malloc'ed *groups of *count
// entries (the caller frees it). A caller with authority 0x24 needs none,
// and a caller in no group has none: count 0, no array. On a failure
// count 0, no array, and the catalogue's failure (or 9).
KovCS KovCSP_AccessGroupInit(KovServer* server, int* count, std::int32_t** groups);

// 1 when the caller may see `group`: authority 0x24, or the group or its
// owner is among the caller's `groups`, or the caller owns it; else 0.
int KovCSP_AccessGroup(const KovServer* server, const KovGroup* group, int count,
                       const std::int32_t* groups);

// Whether the caller may see holder `id` of a permission row, into
// *visible (1 or 0), given the caller's groups from
// KovCSP_AccessGroupInit. Everybody (0) is always visible, without reading
// the catalogue. 0 or the catalogue's failure.
KovCS KovCSP_IdAccess(KovServer* server, std::int32_t id, int count, const std::int32_t* groups,
                      int* visible);

// The ids of a security-id list of the form "= n" or "IN (n, n, ...)"
// (blanks allowed around numbers and commas) into *ids; false for any
// other text or more than kKovDBMaxListIds ids.
bool KovCSP_ParseSecIdList(std::string_view text, std::vector<std::int32_t>* ids);

// Whether a foreign security-id list `sec_ids` may be used by the caller:
// 0 when it is the caller's own, when it is null, or when the caller may see
// every id in it (KovCSP_IdAccess, inside the caller's unit of work); 13
// when one id is hidden from the caller; 8 when the list is not "= n" or
// "IN (n, n, ...)" of at most 1,000 ids. A list decides which rows a query hands out, so a caller
// may only look through the eyes of holders it administers.
KovCS KovCSP_ForeignListCheck(KovServer* server, const char* sec_ids);

#endif  // REQUEST_ZELCS_SECID_H_
