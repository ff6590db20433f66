// Request operations on named queries, and the segment query (codes 70 to
// 74).

#ifndef REQUEST_ZELCS_NAMEDQUERIES_H_
#define REQUEST_ZELCS_NAMEDQUERIES_H_

#include "wire/zelxport_ops.h"

KovCS KovCS_NamedQueryAdd(KovServer* server, KovNamedQuery* query);
KovCS KovCS_NamedQueryUpdate(KovServer* server, KovNamedQuery* query);
// Deletes the named query `name` of holder `id` in folder `fid`; `owner` is
// the connection to run on, or null.
KovCS KovCS_NamedQueryDelete(KovServer* server, KovId id, KovFid fid, KovServer* owner,
                             const char* name);
KovCS KovCS_NamedQueryQuery(KovServer* server, KovFid fid, KovServer* owner, KovCSRowCallback row);
// Delivers each segment row matching `condition`, one KovSegment per call.
KovCS KovCS_SegmentQuery(KovServer* server, KovServer* owner, const char* condition,
                         KovCSRowCallback row);

#endif  // REQUEST_ZELCS_NAMEDQUERIES_H_
