// The identity catalogue: users ("ZELUSER"), groups ("ZELGROUP"), the
// memberships of users in groups ("ZELUSRGRP") and the administration
// rights of users and groups over users and groups ("ZELUSRGRPID").
//
// Every function takes the connection's KovServer first and returns a KovCS
// result code: 0 success, kKovCSCancelled cancelled, kKovCSExists the row exists, kKovCSFailed
// database failure (or a filter text of neither accepted form), kKovCSNoMemory out of memory,
// kKovCSNotFound no such row or no more rows. None opens or ends a unit of work: the caller wraps
// them in KovDB_Init ... KovDB_Term. Rights checks, password hashing and
// system-log messages are the request layer's; the rows are stored as given.
//
// Filter texts of the user and group queries are either a list of decimal
// ids separated by commas ("7", "7, 80001") or a LIKE pattern written as an
// SQL string literal ("'AD%'", a doubled quote standing for one quote). Ids
// and patterns are always bound as parameters, never placed in a statement.
//
// A user row carries its stored password hash only for the single-row reads
// that the server itself makes (query type 2, the logon's read by logon
// name, and type 3, the read of the stored row before an update or delete);
// the rows of the listing queries, which go to clients, carry it blank.

#ifndef CATALOG_ZELID_H_
#define CATALOG_ZELID_H_

#include <cstdint>

#include "wire/zelserver.h"
#include "wire/zelxdrcs_users.h"

// Query types of KovDB_UserQuery.
inline constexpr int kKovUserQueryContinue = 1;  // next row of the open query
inline constexpr int kKovUserQueryLogon = 2;     // one user by plain logon name
inline constexpr int kKovUserQueryFirst = 3;     // first row only
inline constexpr int kKovUserQueryMaxUid = 5;    // the highest user number only
// Any other type (0, 4) opens a listing left open for KovDB_UserQueryNext.

// Table indexes that KovDBP_IdDelete accepts.
inline constexpr int kKovIdDeleteUser = 27;   // ZELUSER
inline constexpr int kKovIdDeleteGroup = 16;  // ZELGROUP

// --- Users ------------------------------------------------------------------

int KovDB_UserAdd(KovServer* server, const KovUser* user);
// Rewrites every non-key column of the row of user->uid (the password
// included: pass the stored one to keep it). 11 when there is no such row.
int KovDB_UserUpdate(KovServer* server, const KovUser* user);
// Deletes the user's row, its memberships, and its ownership of groups.
int KovDB_UserDelete(KovServer* server, const KovUser* user);
// Opens a user query and delivers its first row, or (type 1) the next row
// of the open one. With both filters a user passes when it matches either.
// Unfiltered listings come in ascending uid order. The record's
// `permissions` word is never touched; type 5 sets only uid.
int KovDB_UserQuery(KovServer* server, const char* user_filter, const char* group_filter, int type,
                    KovUser* user);
int KovDB_UserQueryNext(KovServer* server, KovUser* user);
// The user with the exact user id `user_id`, for the check of a caller on
// each request: only its number, authority and time-out are read (the rest
// of the record is left as it is). 11 when there is no such user.
int KovDB_UserCheckRead(KovServer* server, const char* user_id, KovUser* user);
// Clears printer `pid` as the default printer of every user. 11 when no
// user had it.
int KovDB_UserDeletePrinter(KovServer* server, std::int32_t pid);
// Deletes user or group `id` (table index 27 or 16), every membership of
// it, and its ownership of groups (their owner becomes 0).
int KovDBP_IdDelete(KovServer* server, std::int32_t id, int table);

// --- Groups and memberships ---------------------------------------------------

int KovDB_GroupAdd(KovServer* server, const KovGroup* group);
// Rewrites owner, name, description and update stamp of group->gid.
int KovDB_GroupUpdate(KovServer* server, const KovGroup* group);
int KovDB_GroupDelete(KovServer* server, const KovGroup* group);
int KovDB_UserAddToGroup(KovServer* server, const KovUser* user, const KovGroup* group);
int KovDB_UserDeleteFromGroup(KovServer* server, const KovUser* user, const KovGroup* group);
// With `uid` non-zero: the gids of that user's groups (filters ignored),
// gid only. Otherwise, mode 0: every group passing the filters (either
// suffices), ascending gid without filters, all fields; mode 1: the highest
// gid only. The group filter comes first here.
int KovDB_GroupQuery(KovServer* server, const char* group_filter, const char* user_filter,
                     std::int32_t uid, int mode, KovGroup* group);
int KovDB_GroupQueryNext(KovServer* server, KovGroup* group);

// --- Administration rights ---------------------------------------------------

int KovDB_UserGroupIdAdd(KovServer* server, const KovUsrGrpId* right);
// Sets the perms of the row (id, owner_id). 11 when there is no such row.
int KovDB_UserGroupIdUpdate(KovServer* server, const KovUsrGrpId* right);
// Deletes the rows of right->id, of right->owner_id, or the one row of
// both (a 0 leaves that key out). 6 when both are 0; kKovCSNotFound when none matched.
int KovDB_UserGroupIdDelete(KovServer* server, const KovUsrGrpId* right);
// The rows of administered `id` (0: any), only those whose holder is in
// `holders` (a security-id list "= n" or "IN (n, m, ...)") when given.
int KovDB_UserGroupIdQuery(KovServer* server, std::int32_t id, const char* holders,
                           KovUsrGrpId* right);
int KovDB_UserGroupIdQueryNext(KovServer* server, KovUsrGrpId* right);

#endif  // CATALOG_ZELID_H_
