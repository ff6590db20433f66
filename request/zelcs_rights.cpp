// Request operations on administration rights (codes 117 to 120): adding,
// changing, removing and listing the rows that let a user or a group
// administer a user.
//
// Changes need a user administrator or a system administrator (authority
// 0x4 or 0x8). A right over a user who holds authority 0x4 or 0x10 needs
// the caller's authority to reach that user (KovCSP_AuthorityReaches), so
// that nobody gives itself power over an administrator above it.

#include "request/zelcs_rights.h"

#include "platform/zelmsgs.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_passwd.h"
#include "request/zelcs_session.h"
#include "request/zelcs_users_int.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_codes.h"

namespace {

// Authority that changes administration rights: system or user
// administrator.
constexpr std::uint16_t kRightsAdmin = 0xc;

constexpr int kMsgUserAdd = KovMSGS_IndexOf(206);
constexpr int kMsgUserDelete = KovMSGS_IndexOf(207);
constexpr int kMsgUserUpdate = KovMSGS_IndexOf(208);
constexpr int kMsgGroupAdd = KovMSGS_IndexOf(209);
constexpr int kMsgGroupDelete = KovMSGS_IndexOf(210);
constexpr int kMsgGroupUpdate = KovMSGS_IndexOf(211);

// The holder's number: the holder user's, else the holder group's, else 0.
KovId HolderOf(const KovUser* holder_user, const KovGroup* holder_group) {
    if (holder_user != nullptr) return holder_user->uid;
    return holder_group != nullptr ? holder_group->gid : 0;
}

// The holder's name for a message: a user holder's full name, a group's
// name.
const char* HolderName(const KovUser* holder_user, const KovGroup* holder_group) {
    return holder_user != nullptr ? holder_user->name : holder_group->name;
}

// Add and update on a local connection: `write` stores the row, and a
// stored change posts `user_msg` or `group_msg`.
KovCS Change(KovServer* server, KovUser* user, KovUser* holder_user, KovGroup* holder_group,
             KovUsrGrpIdPerms perms,
             int (*const KovCSUsersCatalog::*write)(KovServer*, const KovUsrGrpId*), int user_msg,
             int group_msg) {
    const KovCSUsersCatalog* cat = KovCSP_UsersCatalog();
    if (cat == nullptr) return kKovCSFailed;
    if (user == nullptr || (holder_user == nullptr && holder_group == nullptr)) return kKovCSFailed;
    if (!KovCSP_HasAuthority(server, kRightsAdmin)) return kKovCSNotAuthorised;
    const KovUsrGrpId right{user->uid, HolderOf(holder_user, holder_group), perms};
    const KovCS rc = KovCSP_UnitOfWork(server, [&]() -> KovCS {
        KovUser stored{};
        const KovCS read = KovCSP_StoredUser(server, user->uid, &stored);
        KovCSP_Wipe(stored.passwd, sizeof stored.passwd);
        if (read != 0 && read != kKovCSNotFound) return read;
        if (!KovCSP_AuthorityReaches(server, stored.admin)) return kKovCSNotAuthorised;
        return (cat->*write)(server, &right);
    });
    if (rc != 0) return rc;
    KovCSP_ChangeMsg(server, holder_user != nullptr ? user_msg : group_msg, user->userid,
                     static_cast<int>(user->uid), HolderName(holder_user, holder_group),
                     static_cast<int>(right.owner_id), static_cast<int>(perms));
    return 0;
}

// The bracket of add, update and delete, with the records as the body of
// the request on a remote connection.
template <typename Local>
KovCS Run(KovServer* server, Local&& local, KovXPortFunc code, KovUser* user, KovUser* holder_user,
          KovGroup* holder_group, KovUsrGrpIdPerms perms) {
    return KovCSP_LocalOrSend(server, code, local, [&](KovXportClientArgs& args) {
        args.body.user = user;
        args.body.user2 = holder_user;
        args.body.group = holder_group;
        args.body.u1 = perms;
    });
}

}  // namespace

KovCS KovCS_UserGroupIdAdd(KovServer* server, KovUser* user, KovUser* holder_user,
                           KovGroup* holder_group, KovUsrGrpIdPerms perms) {
    auto local = [&] {
        return Change(server, user, holder_user, holder_group, perms, &KovCSUsersCatalog::right_add,
                      kMsgUserAdd, kMsgGroupAdd);
    };
    return Run(server, local, XPORT_USER_GROUP_ID_ADD, user, holder_user, holder_group, perms);
}

KovCS KovCS_UserGroupIdUpdate(KovServer* server, KovUser* user, KovUser* holder_user,
                              KovGroup* holder_group, KovUsrGrpIdPerms perms) {
    auto local = [&] {
        return Change(server, user, holder_user, holder_group, perms,
                      &KovCSUsersCatalog::right_update, kMsgUserUpdate, kMsgGroupUpdate);
    };
    return Run(server, local, XPORT_USER_GROUP_ID_UPDATE, user, holder_user, holder_group, perms);
}

KovCS KovCS_UserGroupIdDelete(KovServer* server, KovUser* user, KovUser* holder_user,
                              KovGroup* holder_group) {
    auto local = [&]() -> KovCS {
        const KovCSUsersCatalog* cat = KovCSP_UsersCatalog();
        if (cat == nullptr) return kKovCSFailed;
        if (!KovCSP_HasAuthority(server, kRightsAdmin)) return kKovCSNotAuthorised;
        const KovUsrGrpId key{user != nullptr ? user->uid : 0, HolderOf(holder_user, holder_group),
                              0};
        // Nothing to delete is reported, but closes the unit as a success.
        bool none = false;
        const KovCS rc = KovCSP_UnitOfWork(server, [&]() -> KovCS {
            const KovCS deleted = cat->right_delete(server, &key);
            none = deleted == kKovCSNotFound;
            return none ? 0 : deleted;
        });
        if (rc != 0) return rc;
        if (none) return kKovCSNotFound;
        if (user != nullptr && key.owner_id != 0) {
            KovCSP_ChangeMsg(server, holder_user != nullptr ? kMsgUserDelete : kMsgGroupDelete,
                             user->userid, static_cast<int>(user->uid),
                             HolderName(holder_user, holder_group), static_cast<int>(key.owner_id));
        }
        return 0;
    };
    return Run(server, local, XPORT_USER_GROUP_ID_DELETE, user, holder_user, holder_group, 0);
}

KovCS KovCS_UserGroupIdQuery(KovServer* server, KovId id, KovCSRowCallback row) {
    auto local = [&]() -> KovCS {
        const KovCSLogonReads* reads = KovCSP_LogonReads();
        if (reads == nullptr || reads->user_group_id_query == nullptr ||
            reads->user_group_id_query_next == nullptr) {
            return kKovCSFailed;
        }
        return KovCSP_UnitOfWork(server, [&] {
            return KovCSP_QueryRows<KovUsrGrpId>(
                server, row, [](KovUsrGrpId* r) { KovCS_UserGroupIdFree(r); },
                [&](KovUsrGrpId* right, bool first) -> KovCS {
                    return first ? reads->user_group_id_query(server, id, nullptr, right)
                                 : reads->user_group_id_query_next(server, right);
                });
        });
    };
    return KovCSP_LocalOrSend(server, XPORT_USER_GROUP_ID_QUERY, local,
                              [&](KovXportClientArgs& args) {
                                  args.body.i1 = id;
                                  args.cb.row = row;
                              });
}

KovUsrGrpId* KovCS_UserGroupIdFree(KovUsrGrpId* right) {
    return KovCSP_FreePlain(right);
}
