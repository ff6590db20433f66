// Request operations that change or remove a user: update (code 8), with
// or without a new password, and delete (code 7) with the removal of the
// user from every permission table and every administration right.
//
// A changed password is checked against the current one when the caller
// changes its own, or when the caller's authority does not reach the user
// (KovCSP_AuthorityReaches): a user administrator does not reset the
// password of an administrator above it. Such a caller also leaves that
// user's authority bits as they are stored. A caller without the system
// administrator's authority changes only authority bits it holds itself
// (and the revoked bit 0x100); the others keep their stored values.

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/zeldate.h"
#include "platform/zelmsgs.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_passwd.h"
#include "request/zelcs_session.h"
#include "request/zelcs_users.h"
#include "request/zelcs_users_int.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_codes.h"

namespace {

constexpr int kMsgUserDelete = KovMSGS_IndexOf(35);
constexpr int kMsgUserUpdate = KovMSGS_IndexOf(36);
constexpr int kMsgUserNewPassword = KovMSGS_IndexOf(37);
constexpr int kMsgUserNewPasswordFailed = KovMSGS_IndexOf(38);

constexpr std::size_t kTextSize = 129;  // a user id or password, NUL included

std::atomic<int (*)(KovServer*, KovId)> g_rd_cleanup{nullptr};

bool IsCaller(const KovServer* server, KovId uid) {
    return server->sec_id != nullptr && server->sec_id->user == uid;
}

// The rights test of a change of user `uid`: the caller itself, a system
// or user administrator, or a holder of right 0x2 over the user.
KovCS MayChange(KovServer* server, KovId uid) {
    if (IsCaller(server, uid) || KovCSP_HasAuthority(server, kKovCSUserAdmins)) return 0;
    if (server->sec_id == nullptr) return kKovCSNotAuthorised;
    KovUsrGrpIdPerms bits = 0;
    const KovCS rc = KovCSP_GetUserGroupId(server, uid, &bits);
    if (rc != 0 && rc != kKovCSNotFound) return rc;
    return (bits & kKovCSMayChange) != 0 ? 0 : kKovCSNotAuthorised;
}

// The typed current password against the stored hash.
KovCS VerifyCurrent(KovServer* server, const KovSystem& system, const KovUser& stored,
                    const char* typed) {
    return KovCSP_VerifyPasswd(server, system, stored.userid, typed, stored.passwd);
}

// The authority bits an update stores (see the opening paragraph); the
// given revoked bit is added where the caller may change the user's bits.
KovUsrAdmin NewAuthority(const KovServer* server, KovUsrAdmin given, const KovUser& stored,
                         bool self) {
    if (self && !KovCSP_HasAuthority(server, kKovCSUserAdmins))
        return stored.admin | (given & kKovCSRevoked);
    if (KovCSP_HasAuthority(server, kKovCSSystemAdmin)) return given;
    if (!KovCSP_AuthorityReaches(server, stored.admin)) return stored.admin;
    const auto mask = static_cast<KovUsrAdmin>(server->sec_id->authority | kKovCSRevoked);
    return static_cast<KovUsrAdmin>((given & mask) | (stored.admin & ~mask));
}

// The password rules of an update before its unit of work: folds the
// typed current password (the record's) and the new one, keeps a copy of
// each in `typed` and `fresh`, and checks their lengths.
KovCS UpdatePasswordRules(KovServer* server, const KovSystem& system, KovUser* user,
                          const char* new_password, char* typed, char* fresh, KovPasswdRC* status) {
    if ((system.sys_mask & kKovSysPasswordCase) == 0) KovCSP_Upper(user->passwd);
    std::snprintf(typed, kTextSize, "%s", user->passwd);
    KovCS rc = KovCSP_PasswordLength(server, typed);
    if (new_password == nullptr) return rc;
    std::snprintf(fresh, kTextSize, "%s", new_password);
    const KovCS fresh_rc = KovCSP_NewPasswordRules(server, system, fresh, status);
    return fresh_rc != 0 ? fresh_rc : rc;
}

KovCS UpdateLocal(KovServer* server, KovUser* user, const char* new_password, KovPasswdRC* status) {
    const KovCSUsersCatalog* cat = KovCSP_UsersCatalog();
    if (cat == nullptr || user == nullptr) return kKovCSFailed;
    KovCSP_UserSystem system(server);
    if (system.status() != 0) return system.status();
    if ((system->sys_mask & kKovSysUserIdCase) == 0) KovCSP_Upper(user->userid);
    const bool internal = KovCSP_InternalLogon(server);
    const bool exit_active = (server->conn.flags1 & kKovCF1SecurityExit) != 0;
    const bool self = IsCaller(server, user->uid);
    char typed[kTextSize] = {};
    char fresh[kTextSize] = {};
    KovCS rc = 0;
    if (internal) {
        if (new_password != nullptr) std::snprintf(fresh, sizeof fresh, "%s", new_password);
    } else {
        rc = UpdatePasswordRules(server, *system, user, new_password, typed, fresh, status);
    }
    if (rc == 0) {
        rc = KovCSP_UnitOfWork(server, [&]() -> KovCS {
            KovCS step = MayChange(server, user->uid);
            if (step != 0) return step;
            KovUser stored{};
            step = KovCSP_StoredUser(server, user->uid, &stored);
            if (step != 0) return step;
            char hash[kTextSize] = {};
            if (new_password != nullptr && internal) {
                std::memcpy(hash, fresh, sizeof hash);
            } else if (new_password != nullptr) {
                if (!exit_active && (self || !KovCSP_AuthorityReaches(server, stored.admin))) {
                    step = VerifyCurrent(server, *system, stored, typed);
                }
                if (step == 0) step = KovCSP_crypt(server, fresh, hash);
            }
            if (step == 0) {
                user->admin = NewAuthority(server, user->admin, stored, self);
                if (self && !KovCSP_HasAuthority(server, kKovCSUserAdmins)) {
                    std::memcpy(user->userid, stored.userid, sizeof user->userid);
                    user->time_out = stored.time_out;
                }
                if (new_password != nullptr) {
                    std::memcpy(user->passwd, hash, sizeof user->passwd);
                    user->last_update = self       ? KovDate_GetCurrent('Z')
                                        : internal ? stored.last_update
                                                   : 0;
                } else {
                    std::memcpy(user->passwd, stored.passwd, sizeof user->passwd);
                    user->last_update = stored.last_update;
                }
                KovCSP_Stamp(server, user->upd_userid, &user->upd_date);
                step = cat->user_update(server, user);
            }
            KovCSP_Wipe(hash, sizeof hash);
            KovCSP_Wipe(stored.passwd, sizeof stored.passwd);
            if (step == 0 &&
                (new_password != nullptr || std::strcmp(user->userid, stored.userid) != 0)) {
                step = KovCSP_SecurityExit(server, stored.userid, typed, user->userid,
                                           new_password != nullptr ? fresh : nullptr,
                                           kKovCSExitUserUpdated, status);
            }
            return step;
        });
    }
    KovCSP_Wipe(typed, sizeof typed);
    KovCSP_Wipe(fresh, sizeof fresh);
    if (!internal) KovCSP_Wipe(user->passwd, sizeof user->passwd);
    if (rc == 0) {
        KovCSP_ChangeMsg(server, new_password != nullptr ? kMsgUserNewPassword : kMsgUserUpdate,
                         user->userid, static_cast<int>(user->uid));
    } else if (rc == kKovCSNotAuthorised && new_password != nullptr) {
        KovCSP_ChangeMsg(server, kMsgUserNewPasswordFailed, user->userid,
                         static_cast<int>(user->uid));
    }
    return rc;
}

// One update as a whole operation on one connection.
KovCS UpdateOne(KovServer* server, KovUser* user, const char* new_password, KovPasswdRC* status) {
    *status = 0;
    return KovCSP_LocalOrSend(
        server, XPORT_USER_UPDATE, [&] { return UpdateLocal(server, user, new_password, status); },
        [&](KovXportClientArgs& args) {
            args.body.user = user;
            // The client's buffer: the request is sent before it goes.
            std::snprintf(args.body.text2, sizeof args.body.text2, "%s",
                          new_password != nullptr ? new_password : "");
            args.body.i1 = new_password != nullptr ? 1 : 0;
            args.out.word = status;
        });
}

// Removes every administration right over user `uid` and every one it
// holds; none there is no failure.
KovCS DeleteRights(KovServer* server, const KovCSUsersCatalog& cat, KovId uid) {
    for (const KovUsrGrpId key : {KovUsrGrpId{uid, 0, 0}, KovUsrGrpId{0, uid, 0}}) {
        const KovCS rc = cat.right_delete(server, &key);
        if (rc != 0 && rc != kKovCSNotFound) return rc;
    }
    return 0;
}

KovCS DeleteLocal(KovServer* server, KovUser* user) {
    const KovCSUsersCatalog* cat = KovCSP_UsersCatalog();
    if (cat == nullptr || user == nullptr) return kKovCSFailed;
    KovCSP_UserSystem system(server);
    if (system.status() != 0) return system.status();
    if ((system->sys_mask & kKovSysUserIdCase) == 0) KovCSP_Upper(user->userid);
    KovUser stored{};
    const KovCS rc = KovCSP_UnitOfWork(server, [&]() -> KovCS {
        KovCS step = KovCSP_StoredUser(server, user->uid, &stored);
        KovCSP_Wipe(stored.passwd, sizeof stored.passwd);
        if (step != 0) return step;
        // Without a right of its own the caller needs right 0x2 over the
        // user: a plain user, a user deleting itself, and a user
        // administrator deleting an administrator of a higher kind.
        const bool admin = KovCSP_HasAuthority(server, kKovCSUserAdmins);
        const bool above = !KovCSP_HasAuthority(server, kKovCSSystemAdmin) &&
                           (stored.admin & (kKovCSSystemAdmin | 0x10)) != 0;
        if (!admin || IsCaller(server, user->uid) || above) {
            KovUsrGrpIdPerms bits = 0;
            step = KovCSP_GetUserGroupId(server, user->uid, &bits);
            if (step != 0 && step != kKovCSNotFound) return step;
            if ((bits & kKovCSMayChange) == 0) return kKovCSNotAuthorised;
        }
        step = KovCSP_IdDelete(server, user->uid);
        if (step == 0) step = DeleteRights(server, *cat, user->uid);
        if (step == 0) step = cat->user_delete(server, user);
        if (step == 0) {
            step = KovCSP_SecurityExit(server, stored.userid, nullptr, nullptr, nullptr,
                                       kKovCSExitUserDeleted, nullptr);
        }
        if (step == 0) step = KovCS_RDRefConst_UserDeleteOrGroupDelete(server, user->uid);
        return step;
    });
    if (rc == 0) {
        KovCSP_ChangeMsg(server, kMsgUserDelete, stored.userid, static_cast<int>(user->uid));
    }
    return rc;
}

}  // namespace

void KovCS_SetRDIdCleanup(int (*cleanup)(KovServer* server, KovId id)) {
    g_rd_cleanup.store(cleanup, std::memory_order_release);
}

KovCS KovCS_RDRefConst_UserDeleteOrGroupDelete(KovServer* server, KovId id) {
    const auto cleanup = g_rd_cleanup.load(std::memory_order_acquire);
    return cleanup != nullptr ? cleanup(server, id) : 0;
}

KovCS KovCSP_IdDelete(KovServer* server, KovId id) {
    const KovCSUsersCatalog* cat = KovCSP_UsersCatalog();
    if (cat == nullptr) return kKovCSFailed;
    for (const auto holder_delete : cat->holder_delete) {
        const KovCS rc = holder_delete(server, id);
        if (rc != 0 && rc != kKovCSNotFound) return rc;
    }
    return 0;
}

KovCS KovCS_UserUpdate(KovServer* server, KovUser* user, const char* new_password,
                       KovPasswdRC* status) {
    KovPasswdRC unused = 0;
    if (status == nullptr) status = &unused;
    // A user's own new password goes to every server of its chain first,
    // each with that server's row of the user and the typed current
    // password; a failure stops the walk, and the servers already done keep
    // the new password.
    if (new_password == nullptr || server->chain == nullptr || user == nullptr ||
        !IsCaller(server, user->uid)) {
        return UpdateOne(server, user, new_password, status);
    }
    return KovCSP_EveryServer(server, [&](KovServer* each) -> KovCS {
        if (each == server) return UpdateOne(server, user, new_password, status);
        KovUser row{};
        std::memcpy(&row, each->user_row, sizeof row);
        std::memcpy(row.passwd, user->passwd, sizeof row.passwd);
        const KovCS rc = UpdateOne(each, &row, new_password, status);
        KovCSP_Wipe(row.passwd, sizeof row.passwd);
        return rc;
    });
}

KovCS KovCS_UserDelete(KovServer* server, KovUser* user) {
    return KovCSP_LocalOrSend(
        server, XPORT_USER_DELETE, [&] { return DeleteLocal(server, user); },
        [&](KovXportClientArgs& args) { args.body.user = user; });
}
