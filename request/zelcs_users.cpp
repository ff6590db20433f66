// Request operations on users: the next free user or group number (code
// 169), adding (6) and listing (171) users, and freeing a delivered user
// record. Changing and deleting users is zelcs_users_change.cpp's.
//
// Passwords are folded, length-checked and hashed here before they reach
// the catalogue; a password leaves no buffer of this unit unwiped and is
// never echoed back: the caller's record goes back with it blanked. A
// creator without the system administrator's authority (0x4) grants a new
// user only authority bits it holds itself (and the revoked bit 0x100).

#include "request/zelcs_users.h"

#include <cstring>
#include <memory>
#include <string>

#include "db/zelsys.h"
#include "platform/zelmsgs.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_passwd.h"
#include "request/zelcs_session.h"
#include "request/zelcs_users_int.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_codes.h"

namespace {

// Authority that may add users: system, user or "add only" administrator.
constexpr std::uint16_t kMayAddUsers = 0x4c;

// Query types of the logon reads' user query: all users in ascending
// number, and the highest number only.
constexpr int kUserQueryAll = 4;
constexpr int kUserQueryList = 0;
constexpr int kUserQueryMaxUid = 5;
// Modes of the group query: every group in ascending number, the highest.
constexpr int kGroupQueryAll = 0;
constexpr int kGroupQueryHighest = 1;

constexpr int kMsgUserAdd = KovMSGS_IndexOf(34);

// The first user number. Below it lie 0, which every permission row for
// everybody names, and numbers no user may have: a user given one would
// hold the rights of everybody's rows as its own.
constexpr KovId kFirstUserId = 1;

// The first number from `first` on that `next_row` does not deliver, given
// rows in ascending order: the candidate moves past each row equal to it,
// the first row above it that differs marks the gap; rows below `first`
// (left by older releases, which took any number) are passed over. The
// rows are read to the end. `next_row(first_call, &number)` returns 0 with
// a number, 11 at the end, or a failure, which is returned.
template <typename NextRow>
KovCS FirstFree(KovId first, NextRow&& next_row, KovId* number) {
    KovId candidate = first;
    bool gap = false;
    KovId row = 0;
    KovCS rc = next_row(true, &row);
    for (; rc == 0; rc = next_row(false, &row)) {
        if (gap || row < first) continue;
        if (row == candidate) {
            ++candidate;
        } else {
            gap = true;
        }
    }
    if (rc != kKovCSNotFound) return rc;
    *number = candidate;
    return 0;
}

KovCS UserNumber(KovServer* server, const KovCSLogonReads& reads, const KovCSUsersCatalog& cat,
                 std::int32_t mode, KovId* number) {
    KovUser user{};
    if (mode != 0) {
        const KovCS rc = reads.user_query(server, nullptr, nullptr, kUserQueryMaxUid, &user);
        if (rc != 0 && rc != kKovCSNotFound) return rc;
        *number = rc == 0 && user.uid >= kFirstUserId ? user.uid + 1 : kFirstUserId;
        return 0;
    }
    return FirstFree(
        kFirstUserId,
        [&](bool first, KovId* uid) {
            const KovCS rc = first
                                 ? reads.user_query(server, nullptr, nullptr, kUserQueryAll, &user)
                                 : cat.user_query_next(server, &user);
            *uid = user.uid;
            return rc;
        },
        number);
}

KovCS GroupNumber(KovServer* server, const KovCSLogonReads& reads, std::int32_t mode,
                  KovId* number) {
    const KovId min_gid = KovCSP_MinGid(server);
    KovGroup group{};
    if (mode != 0) {
        const KovCS rc = reads.group_query(server, nullptr, nullptr, 0, kGroupQueryHighest, &group);
        if (rc != 0 && rc != kKovCSNotFound) return rc;
        *number = rc == 0 && group.gid != 0 ? group.gid + 1 : min_gid;
        return 0;
    }
    return FirstFree(
        min_gid,
        [&](bool first, KovId* gid) {
            const KovCS rc =
                first ? reads.group_query(server, nullptr, nullptr, 0, kGroupQueryAll, &group)
                      : reads.group_query_next(server, &group);
            *gid = group.gid;
            return rc;
        },
        number);
}

// Gives the new user only the authority bits its creator may grant: all of
// them for a system administrator, else those the creator holds and the
// revoked bit.
void CapNewAuthority(const KovServer* server, KovUsrAdmin* admin) {
    if (KovCSP_HasAuthority(server, kKovCSSystemAdmin)) return;
    *admin &= static_cast<KovUsrAdmin>(server->sec_id->authority | kKovCSRevoked);
}

KovCS AddLocal(KovServer* server, KovUser* user, KovPasswdRC* status) {
    const KovCSUsersCatalog* cat = KovCSP_UsersCatalog();
    if (cat == nullptr || user == nullptr) return kKovCSFailed;
    KovCSP_UserSystem system(server);
    if (system.status() != 0) return system.status();
    if (user->uid < kFirstUserId || user->uid >= KovCSP_MinGid(server)) return kKovCSFailed;
    if (!KovCSP_HasAuthority(server, kMayAddUsers)) return kKovCSNotAuthorised;
    if ((system->sys_mask & kKovSysUserIdCase) == 0) KovCSP_Upper(user->userid);

    const bool internal = KovCSP_InternalLogon(server);
    char clear[sizeof user->passwd] = {};
    KovCS rc = 0;
    if (!internal) {
        rc = KovCSP_NewPasswordRules(server, *system, user->passwd, status);
        std::memcpy(clear, user->passwd, sizeof clear);
    }
    if (rc == 0) {
        rc = KovCSP_UnitOfWork(server, [&]() -> KovCS {
            user->last_update = 0;
            CapNewAuthority(server, &user->admin);
            if (!internal) {
                const KovCS hashed = KovCSP_crypt(server, clear, user->passwd);
                if (hashed != 0) return hashed;
            }
            KovCSP_Stamp(server, user->upd_userid, &user->upd_date);
            KovCS added = cat->user_add(server, user);
            if (!internal) KovCSP_Wipe(user->passwd, sizeof user->passwd);
            if (added != 0) return added;
            const KovUsrGrpId creator{user->uid, server->sec_id->user, kKovCSAllRights};
            added = cat->right_add(server, &creator);
            if (added != 0) return added;
            return KovCSP_SecurityExit(server, nullptr, nullptr, user->userid, clear,
                                       kKovCSExitUserAdded, status);
        });
    }
    KovCSP_Wipe(clear, sizeof clear);
    if (!internal) KovCSP_Wipe(user->passwd, sizeof user->passwd);
    if (rc == 0) KovCSP_ChangeMsg(server, kMsgUserAdd, user->userid, static_cast<int>(user->uid));
    return rc;
}

// The rights word of a listed user, into *perms (0: the caller may not see
// it).
KovCS RowRights(KovServer* server, const KovUser& row, KovUsrGrpIdPerms* perms) {
    if (KovCSP_HasAuthority(server, kKovCSUserAdmins) || row.uid == server->sec_id->user) {
        *perms = kKovCSAllRights;
        return 0;
    }
    const KovCS rc = KovCSP_GetUserGroupId(server, row.uid, perms);
    if (rc == kKovCSNotFound) *perms = 0;
    return KovCSP_NoneIsSuccess(rc);
}

KovCS QueryLocal(KovServer* server, const char* user_cond, const char* group_cond, KovAgid agid,
                 KovFid fid, KovCid cid, KovCSRowCallback row) {
    const KovCSLogonReads* reads = KovCSP_LogonReads();
    const KovCSUsersCatalog* cat = KovCSP_UsersCatalog();
    if (reads == nullptr || reads->user_query == nullptr || cat == nullptr) return kKovCSFailed;
    if (server->sec_id == nullptr) return kKovCSNotAuthorised;
    KovCSP_UserSystem system(server);
    if (system.status() != 0) return system.status();
    std::string users = user_cond != nullptr ? user_cond : "";
    if ((system->sys_mask & kKovSysUserIdCase) == 0) KovCSP_Upper(users.data());
    const bool internal = KovCSP_InternalLogon(server);
    return KovCSP_UnitOfWork(server, [&] {
        return KovCSP_QueryFilteredRows<KovUser>(
            server, row, [](KovUser* u) { KovCS_UserFree(u); },
            [&](KovUser* user, bool first) -> KovCS {
                return first ? reads->user_query(server,
                                                 user_cond != nullptr ? users.c_str() : nullptr,
                                                 group_cond, kUserQueryList, user)
                             : cat->user_query_next(server, user);
            },
            [&](KovUser* user, bool* passes) -> KovCS {
                if (!internal) KovCSP_Wipe(user->passwd, sizeof user->passwd);
                KovCS rc = RowRights(server, *user, &user->permissions);
                *passes = rc == 0 && (user->permissions & kKovCSAllRights) != 0;
                if (rc != 0 || !*passes) return rc;
                return KovCSP_HolderFilters(server, *cat, user->uid, agid, fid, cid, passes);
            });
    });
}

}  // namespace

KovCS KovCSP_UserGroupGetId(KovServer* server, std::int32_t is_user, std::int32_t mode,
                            KovId* number) {
    auto local = [&]() -> KovCS {
        const KovCSLogonReads* reads = KovCSP_LogonReads();
        const KovCSUsersCatalog* cat = KovCSP_UsersCatalog();
        if (reads == nullptr || reads->user_query == nullptr || reads->group_query == nullptr ||
            cat == nullptr) {
            return kKovCSFailed;
        }
        KovId found = 0;
        const KovCS rc = KovCSP_UnitOfWork(server, [&] {
            return is_user != 0 ? UserNumber(server, *reads, *cat, mode, &found)
                                : GroupNumber(server, *reads, mode, &found);
        });
        if (rc == 0) *number = found;
        return rc;
    };
    return KovCSP_LocalOrSend(server, XPORT_USER_GROUP_GET_ID1, local,
                              [&](KovXportClientArgs& args) {
                                  args.body.i1 = is_user;
                                  args.body.i2 = mode;
                                  args.out.word = number;
                              });
}

KovCS KovCS_UserGetId(KovServer* server, std::int32_t mode, KovId* number) {
    return KovCSP_UserGroupGetId(server, 1, mode, number);
}

KovCS KovCS_GroupGetId(KovServer* server, std::int32_t mode, KovId* number) {
    return KovCSP_UserGroupGetId(server, 0, mode, number);
}

KovCS KovCS_UserAdd(KovServer* server, KovUser* user, KovPasswdRC* status) {
    KovPasswdRC unused = 0;
    if (status == nullptr) status = &unused;
    *status = 0;
    return KovCSP_LocalOrSend(
        server, XPORT_USER_ADD, [&] { return AddLocal(server, user, status); },
        [&](KovXportClientArgs& args) {
            args.body.user = user;
            args.out.word = status;
        });
}

KovCS KovCS_UserQuery(KovServer* server, const char* user_cond, const char* group_cond,
                      KovAgid agid, KovFid fid, KovCid cid, KovCSRowCallback row) {
    return KovCSP_UsersQueryOp(
        server, XPORT_USER_QUERY1,
        [&] { return QueryLocal(server, user_cond, group_cond, agid, fid, cid, row); }, user_cond,
        group_cond, agid, fid, cid, row);
}

KovUser* KovCS_UserFree(KovUser* user) {
    return KovCSP_FreePlain(user);
}
