// Request operations on named queries, and the segment query (codes 70 to
// 74).
//
// A named query belongs to a folder and a holder: 0 for a public one, else
// a user or a group. Changing one needs the folder's rights: a public one
// the folder bit 0x20 (create public), one of a holder in the caller's own
// security-id list 0x40 (create private), any other folder administration
// (0x2 or 0x4) or the authority 0x14. The listing shows every query of the
// folder to those who administer it, else the public ones and those of the
// caller's own ids. The segment query hands out rows of the segment
// catalogue that satisfy a condition in the catalogue's small selection
// language (db/zelseg.h); a condition outside it answers 6.

#ifndef REQUEST_ZELCS_NAMEDQUERIES_H_
#define REQUEST_ZELCS_NAMEDQUERIES_H_

#include "wire/zelxport_ops.h"

// Add and update run on the query's owner link when it has one (the
// connection it was read through), else on `server`.
KovCS KovCS_NamedQueryAdd(KovServer* server, KovNamedQuery* query);
KovCS KovCS_NamedQueryUpdate(KovServer* server, KovNamedQuery* query);
// Deletes the named query `name` of holder `id` in folder `fid`; `owner` is
// the connection to run on, or null.
KovCS KovCS_NamedQueryDelete(KovServer* server, KovId id, KovFid fid, KovServer* owner,
                             const char* name);
// Lists the named queries of folder `fid` on `owner` (or `server`); each
// row gets `owner` as its owner link.
KovCS KovCS_NamedQueryQuery(KovServer* server, KovFid fid, KovServer* owner, KovCSRowCallback row);
// Releases a named query a listing delivered (its text, then the record);
// null is accepted. Hands back the pointer it was given.
KovNamedQuery* KovCS_NamedQueryFree(KovNamedQuery* query);
// Delivers each segment row matching `condition`, one KovSegment per call.
KovCS KovCS_SegmentQuery(KovServer* server, KovServer* owner, const char* condition,
                         KovCSRowCallback row);
// Releases a segment row the segment query delivered; null is accepted.
KovSegment* KovCS_SegmentFree(KovSegment* segment);

// The reference check of report distribution before a named query is
// deleted: 5 when a report definition refers to the query of holder `id`
// (not looked at), folder `fid` and name `name`; 0 when none does or report
// distribution is not installed (it installs its check with
// KovCS_SetRDNamedQueryCheck); another answer is a failure of the check.
KovCS KovCS_RDRefConst_NamedQueryDelete(KovServer* server, KovId id, KovFid fid, const char* name);
void KovCS_SetRDNamedQueryCheck(int (*check)(KovServer* server, KovId id, KovFid fid,
                                             const char* name));

#endif  // REQUEST_ZELCS_NAMEDQUERIES_H_
