// Request operations on groups and memberships: adding (code 10), deleting
// (11), updating (12) and listing (172) groups, adding a user to a group
// (14) and removing it (15), and the special query of the caller's own
// groups and printers.
//
// A group's owner (a user or a group) administers it without the group
// administrator's authority (0x24): the caller may change the group when
// the owner stored in the group's row is the caller itself or one of its
// groups. The owner is read inside the unit of work, so the owner a
// request carries never decides who may change the row.
//
// The special query fills the connection's group list and printer list
// (and those of every chained connection) with the logged-on user's
// groups and the printers it may use.
//
// A membership change or deletion that concerns the caller is committed
// first; the caller's security-id list is then rebuilt from the catalogue,
// so the operations that follow on the same connection see the change.

#include "request/zelcs_groups.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "db/zelsys.h"
#include "platform/zelmsgs.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_passwd.h"
#include "request/zelcs_printers.h"
#include "request/zelcs_session.h"
#include "request/zelcs_userlists.h"
#include "request/zelcs_users_int.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_codes.h"

namespace {

// Authority that may add groups, and that changes any group.
constexpr std::uint16_t kMayAddGroups = 0xa4;
constexpr std::uint16_t kGroupAdmins = 0x24;

// Mode of the catalogue's group query that lists the rows with all fields.
constexpr int kGroupQueryList = 0;

constexpr int kMsgGroupAdd = KovMSGS_IndexOf(39);
constexpr int kMsgGroupDelete = KovMSGS_IndexOf(40);
constexpr int kMsgGroupUpdate = KovMSGS_IndexOf(41);
constexpr int kMsgMemberAdd = KovMSGS_IndexOf(42);
constexpr int kMsgMemberDelete = KovMSGS_IndexOf(43);

// Reads the stored row of group `gid` into *row, leaving the catalogue's
// group cursor closed. 0, 11 when there is no such group, or the
// catalogue's failure.
KovCS StoredGroup(KovServer* server, const KovCSLogonReads& reads, KovId gid, KovGroup* row) {
    const std::string cond = std::to_string(gid);
    *row = KovGroup{};
    KovCS rc = reads.group_query(server, cond.c_str(), nullptr, 0, kGroupQueryList, row);
    if (rc != 0) return rc;
    KovGroup rest{};
    KovCS next = 0;
    while ((next = reads.group_query_next(server, &rest)) == 0) {
    }
    return KovCSP_NoneIsSuccess(next);
}

// Reads group `gid` and checks that the caller may change it: authority
// 0x24, or the stored owner is the caller or one of its groups. 0, 11, 13
// or the catalogue's failure.
KovCS MayChangeGroup(KovServer* server, const KovCSLogonReads& reads, KovId gid, KovGroup* stored) {
    const KovCS rc = StoredGroup(server, reads, gid, stored);
    if (rc != 0) return rc;
    if (KovCSP_HasAuthority(server, kGroupAdmins)) return 0;
    return KovCSP_CheckSecIdToId(server, stored->id) == 0 ? 0 : kKovCSNotAuthorised;
}

// Replaces the caller's security-id list by one read afresh from the
// catalogue. 0, or the failure of building it (the old list stays).
KovCS RebuildSecIds(KovServer* server) {
    char* list = nullptr;
    const KovCS rc = KovCSP_CreateSecIds(server, server->sec_id->user, &list);
    if (rc != 0) return rc;
    std::free(server->sec_id->list);
    server->sec_id->list = list;
    return 0;
}

// The tables an operation of this unit reads and writes; false when the
// catalogue has not installed them.
struct Tables {
    const KovCSLogonReads* reads = KovCSP_LogonReads();
    const KovCSUsersCatalog* cat = KovCSP_UsersCatalog();
    bool ready() const {
        return reads != nullptr && reads->group_query != nullptr &&
               reads->group_query_next != nullptr && cat != nullptr;
    }
};

KovCS AddLocal(KovServer* server, KovGroup* group) {
    const Tables t;
    if (!t.ready() || group == nullptr) return kKovCSFailed;
    if (group->gid < KovCSP_MinGid(server)) return kKovCSFailed;
    if (!KovCSP_HasAuthority(server, kMayAddGroups)) return kKovCSNotAuthorised;
    const KovCS rc = KovCSP_UnitOfWork(server, [&] {
        KovCSP_Stamp(server, group->upd_userid, &group->upd_date);
        return t.cat->group_add(server, group);
    });
    if (rc == 0) KovCSP_ChangeMsg(server, kMsgGroupAdd, group->name, static_cast<int>(group->gid));
    return rc;
}

KovCS UpdateLocal(KovServer* server, KovGroup* group) {
    const Tables t;
    if (!t.ready() || group == nullptr) return kKovCSFailed;
    if (server->sec_id == nullptr) return kKovCSNotAuthorised;
    const KovCS rc = KovCSP_UnitOfWork(server, [&]() -> KovCS {
        KovGroup stored{};
        const KovCS step = MayChangeGroup(server, *t.reads, group->gid, &stored);
        if (step != 0) return step;
        KovCSP_Stamp(server, group->upd_userid, &group->upd_date);
        return t.cat->group_update(server, group);
    });
    if (rc == 0) {
        KovCSP_ChangeMsg(server, kMsgGroupUpdate, group->name, static_cast<int>(group->gid));
    }
    return rc;
}

KovCS DeleteLocal(KovServer* server, KovGroup* group) {
    const Tables t;
    if (!t.ready() || group == nullptr) return kKovCSFailed;
    if (server->sec_id == nullptr) return kKovCSNotAuthorised;
    KovGroup stored{};
    const KovCS rc = KovCSP_UnitOfWork(server, [&]() -> KovCS {
        KovCS step = MayChangeGroup(server, *t.reads, group->gid, &stored);
        if (step == 0) step = KovCSP_IdDelete(server, group->gid);
        // The rights the group holds, and those held over it: a later group
        // given the same number must not inherit them.
        for (const KovUsrGrpId key :
             {KovUsrGrpId{0, group->gid, 0}, KovUsrGrpId{group->gid, 0, 0}}) {
            if (step == 0) step = t.cat->right_delete(server, &key);
            if (step == kKovCSNotFound) step = 0;
        }
        if (step == 0) step = t.cat->group_delete(server, &stored);
        // Report distribution lets go of the number in the same commit: a
        // clean-up that fails leaves the group, not distribution rows that
        // name a group no longer there.
        if (step == 0) step = KovCS_RDRefConst_UserDeleteOrGroupDelete(server, group->gid);
        step = KovDB_Commit(server, step, __FILE__, __LINE__);
        if (step != 0) return step;
        if (KovCSP_CheckSecIdToId(server, group->gid) == 0) return RebuildSecIds(server);
        return 0;
    });
    if (rc == 0) {
        KovCSP_ChangeMsg(server, kMsgGroupDelete, stored.name, static_cast<int>(group->gid));
    }
    return rc;
}

// Adds (`add`) or removes a member of a group.
KovCS MemberLocal(KovServer* server, KovGroup* group, KovUser* user, bool add) {
    const Tables t;
    if (!t.ready() || group == nullptr || user == nullptr) return kKovCSFailed;
    if (server->sec_id == nullptr) return kKovCSNotAuthorised;
    KovGroup stored{};
    const KovCS rc = KovCSP_UnitOfWork(server, [&]() -> KovCS {
        KovCS step = MayChangeGroup(server, *t.reads, group->gid, &stored);
        if (step != 0) return step;
        step = add ? t.cat->user_add_to_group(server, user, group)
                   : t.cat->user_delete_from_group(server, user, group);
        step = KovDB_Commit(server, step, __FILE__, __LINE__);
        if (step != 0 || user->uid != server->sec_id->user) return step;
        return RebuildSecIds(server);
    });
    if (rc == 0) {
        KovCSP_ChangeMsg(server, add ? kMsgMemberAdd : kMsgMemberDelete, user->userid,
                         static_cast<int>(user->uid), stored.name, static_cast<int>(group->gid));
    }
    return rc;
}

KovCS QueryLocal(KovServer* server, const char* user_cond, const char* group_cond, KovAgid agid,
                 KovFid fid, KovCid cid, KovCSRowCallback row) {
    const Tables t;
    if (!t.ready()) return kKovCSFailed;
    if (server->sec_id == nullptr) return kKovCSNotAuthorised;
    KovCSP_UserSystem system(server);
    if (system.status() != 0) return system.status();
    std::string users = user_cond != nullptr ? user_cond : "";
    if ((system->sys_mask & kKovSysUserIdCase) == 0) KovCSP_Upper(users.data());
    return KovCSP_UnitOfWork(server, [&]() -> KovCS {
        int count = 0;
        std::int32_t* groups = nullptr;
        const KovCS init = KovCSP_AccessGroupInit(server, &count, &groups);
        if (init != 0) return init;
        const std::unique_ptr<std::int32_t, decltype(&std::free)> own(groups, &std::free);
        return KovCSP_QueryFilteredRows<KovGroup>(
            server, row, KovCS_GroupFree,
            [&](KovGroup* group, bool first) -> KovCS {
                return first ? t.reads->group_query(server, group_cond,
                                                    user_cond != nullptr ? users.c_str() : nullptr,
                                                    0, kGroupQueryList, group)
                             : t.reads->group_query_next(server, group);
            },
            [&](KovGroup* group, bool* passes) -> KovCS {
                *passes = KovCSP_AccessGroup(server, group, count, groups) != 0;
                if (!*passes) return 0;
                return KovCSP_HolderFilters(server, *t.cat, group->gid, agid, fid, cid, passes);
            });
    });
}

// Runs `read_rows` with the list head `head` as the connection's callback
// user data, which is put back afterwards. The query's failure, else the
// head's.
template <typename Head, typename ReadRows>
KovCS ListInto(KovServer* server, Head* head, ReadRows&& read_rows) {
    void* const saved = server->row_user_data;
    server->row_user_data = head;
    const KovCS rc = read_rows();
    server->row_user_data = saved;
    return rc != 0 ? rc : head->result;
}

}  // namespace

KovCS KovCS_GroupAdd(KovServer* server, KovGroup* group) {
    return KovCSP_LocalOrSend(
        server, XPORT_GROUP_ADD, [&] { return AddLocal(server, group); },
        [&](KovXportClientArgs& args) { args.body.group = group; });
}

KovCS KovCS_GroupUpdate(KovServer* server, KovGroup* group, KovId owner) {
    return KovCSP_LocalOrSend(
        server, XPORT_GROUP_UPDATE, [&] { return UpdateLocal(server, group); },
        [&](KovXportClientArgs& args) {
            args.body.group = group;
            args.body.i1 = owner;
        });
}

KovCS KovCS_GroupDelete(KovServer* server, KovGroup* group) {
    return KovCSP_LocalOrSend(
        server, XPORT_GROUP_DELETE, [&] { return DeleteLocal(server, group); },
        [&](KovXportClientArgs& args) { args.body.group = group; });
}

KovCS KovCS_GroupAddUser(KovServer* server, KovGroup* group, KovUser* user) {
    return KovCSP_LocalOrSend(
        server, XPORT_GROUP_ADD_USER, [&] { return MemberLocal(server, group, user, true); },
        [&](KovXportClientArgs& args) {
            args.body.group = group;
            args.body.user = user;
        });
}

KovCS KovCS_GroupDeleteUser(KovServer* server, KovGroup* group, KovUser* user) {
    return KovCSP_LocalOrSend(
        server, XPORT_GROUP_DELETE_USER, [&] { return MemberLocal(server, group, user, false); },
        [&](KovXportClientArgs& args) {
            args.body.group = group;
            args.body.user = user;
        });
}

KovCS KovCS_GroupQuerySpecial(KovServer* server) {
    return KovCSP_EveryServer(server, [](KovServer* s) -> KovCS {
        if (s->sec_id == nullptr) return kKovCSNotAuthorised;
        const std::string user = std::to_string(s->sec_id->user);
        KovGroupListHead groups{};
        KovCS rc = ListInto(s, &groups, [&] {
            return KovCS_GroupQuery(s, user.c_str(), nullptr, 0, 0, 0,
                                    KovCSP_GroupQuerySpecialFunc);
        });
        KovPrinterListHead printers{};
        if (rc == 0) {
            rc = ListInto(s, &printers,
                          [&] { return KovCS_PrinterQuery(s, KovCSP_PrinterQuerySpecialFunc); });
        }
        if (rc != 0) {
            KovCSP_GroupListFree(groups.first);
            KovCSP_PrinterListFree(printers.first);
            return rc;
        }
        KovCS_GroupListFree(s);
        KovCS_PrinterListFree(s);
        s->groups = groups.first;
        s->printers = printers.first;
        return 0;
    });
}

KovCS KovCS_GroupQuery(KovServer* server, const char* user_cond, const char* group_cond,
                       KovAgid agid, KovFid fid, KovCid cid, KovCSRowCallback row) {
    return KovCSP_UsersQueryOp(
        server, XPORT_GROUP_QUERY1,
        [&] { return QueryLocal(server, user_cond, group_cond, agid, fid, cid, row); }, user_cond,
        group_cond, agid, fid, cid, row);
}
