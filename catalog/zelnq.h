// Named queries ("ZELNAMEQ"): saved search criteria of one folder, kept under
// a name either publicly (owner 0) or for one user or group. A row is
// addressed by folder, owner and name together; the criteria text is stored
// and returned unchanged.
//
// Every function takes the connection's KovServer first and returns a KovCS
// result code: 0 success, kKovCSFailed database failure (also a duplicate name, which
// is reported as a database error), kKovCSNoMemory out of memory, kKovCSNotFound no such row or no
// more rows. None opens or ends a unit of work: the caller wraps them in
// KovDB_Init ... KovDB_Term. Rights checks and system-log messages are the
// request layer's.

#ifndef CATALOG_ZELNQ_H_
#define CATALOG_ZELNQ_H_

#include "wire/zelserver.h"
#include "wire/zelxdrcs_ident.h"
#include "wire/zelxdrcs_users.h"

// Inserts the row of `query` (a missing text is stored as the empty text).
int KovDB_NamedQueryAdd(KovServer* server, const KovNamedQuery* query);
// Replaces the criteria text of the row of the record's folder, owner and
// name; kKovCSNotFound when there is none.
int KovDB_NamedQueryUpdate(KovServer* server, const KovNamedQuery* query);
// Deletes the rows selected by the keys given: one query (owner, folder and
// name; owner 0 for a public one), every query of a folder (owner 0, no
// name) or every query of an owner (folder 0, no name). 11 when none
// matched: quietly without a name, classified with one. 6 without any key:
// a delete of every named query is never what a caller means.
int KovDB_NamedQueryDelete(KovServer* server, KovId id, KovFid fid, const char* name);
// Opens the query of folder `fid`'s named queries (all of them without
// `sec_ids`, else the public ones and those of the ids of the KovSecIdList)
// and delivers the first / the next; kKovCSNotFound at the end. A delivered text is
// malloc'd for the caller; an empty or NULL text is delivered as null.
int KovDB_NamedQueryQuery(KovServer* server, KovFid fid, const char* sec_ids, KovNamedQuery* query);
int KovDB_NamedQueryQueryNext(KovServer* server, KovNamedQuery* query);

// The step behind the add (`add` 1) and the update (0).
int KovDBP_NamedQueryAddUpdate(KovServer* server, int add, const KovNamedQuery* query);

#endif  // CATALOG_ZELNQ_H_
