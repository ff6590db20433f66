// Groups: the session's group list (every group, read once, or single
// groups appended), the information record of an entry, adding, changing
// and deleting groups, group numbers, memberships, and per group the lists
// of its users and of the application groups and folders it has permission
// rows for. The user unit's conventions hold (zelcsvus.h): a query fills its
// list through a row callback that finds the entry it works for in the
// session's row target, and a failed query leaves the list as it was.

#include <cstdlib>
#include <cstring>
#include <string>

#include "client/zelcsvus.h"
#include "request/zelcs_userlists.h"
#include "request/zelcs_users.h"

namespace {

// Takes over the record only on success: on null the record is still the caller's, which is why
// CsvGroupAdd frees its copy then. The zeroed allocation gives the entry empty user, application
// group and folder lists.
CsvGroupEntry* AddGroup(CsvServer* s, KovGroup* record) {
    auto* entry = static_cast<CsvGroupEntry*>(std::calloc(1, sizeof(CsvGroupEntry)));
    if (entry == nullptr) return nullptr;
    entry->group = record;
    entry->session = s;
    CsLinkLast(&s->admin_groups, entry);
    return entry;
}

// The lists live inside the entry, so their nodes go before it does. This neither unlinks the
// entry nor runs the destruct exit: DeleteGroup does both first, while a failed query hands this
// function to CsTrimTo, so the exit is not called from here for rolled back rows.
void FreeGroup(CsvGroupEntry* entry) {
    CsFreeGroupUsers(&entry->users);
    CsFreeIdApplGroups(&entry->applgroups);
    CsFreeIdFolders(&entry->folders);
    KovCS_GroupFree(entry->group);
    std::free(entry);
}

// Deletes an entry of the session's list: the group destruct exit gets it
// first.
void DeleteGroup(CsvServer* s, CsvGroupEntry* entry) {
    // The exit is loaded once, so the pointer tested is the one called even if it is replaced in
    // between. It runs while the entry is still linked and its record still readable; unlinking
    // and freeing have to follow in that order.
    if (CsvGroupDestructExit exit = CsGlobals().group_exit.load()) exit(entry);
    CsUnlink(&s->admin_groups, entry);
    FreeGroup(entry);
}

// Frees the user record along with the node, so a node must hold a record of its own and never one
// that a CsvUserEntry still uses. The node has to be out of its list by then.
void FreeGroupUser(CsvGroupUserEntry* node) {
    KovCS_UserFree(node->user);
    std::free(node);
}

// A member entry holding `record`; null when memory runs out.
CsvGroupUserEntry* MemberOf(KovUser* record) {
    auto* node = static_cast<CsvGroupUserEntry*>(std::calloc(1, sizeof(CsvGroupUserEntry)));
    if (node == nullptr) return nullptr;
    CsCopyCut(node->userid, sizeof node->userid, record->userid);
    // From here the node owns the record and FreeGroupUser releases it. When the allocation above
    // fails, ownership has not moved and the caller still has to deal with the record.
    node->user = record;
    return node;
}

// --- Row callbacks ------------------------------------------------------------------

int GroupQueryCallback(void* data, void* row) {
    auto* s = static_cast<CsvServer*>(data);
    if (AddGroup(s, static_cast<KovGroup*>(row)) != nullptr) return 0;
    // The flag stays in the session after the callback returns, so QueryGroups can tell a row lost
    // to memory from a plain end of the rows.
    s->target.failed = true;
    return 1;
}

// The delivered row of the target entry's group replaces its record.
int OneGroupQueryCallback(void* data, void* row) {
    auto* s = static_cast<CsvServer*>(data);
    const auto* group = static_cast<const KovGroup*>(row);
    CsvGroupEntry* entry = s->target.group;
    // The contents are copied and the pointer stays, so name and description pointers handed out
    // earlier remain valid and show the new text. A row with another gid is ignored, which leaves
    // the record as it was.
    if (entry != nullptr && group->gid == entry->group->gid) *entry->group = *group;
    return 1;
}

int GroupUserQueryCallback(void* data, void* row) {
    auto* s = static_cast<CsvServer*>(data);
    CsvGroupUserEntry* node = MemberOf(static_cast<KovUser*>(row));
    if (node == nullptr) {
        s->target.failed = true;
        return 1;
    }
    // The target group is used without a test here: CsvGroupUserQuery must set it before it starts
    // the request.
    CsLinkLast(&s->target.group->users, node);
    return 0;
}

// --- Requests ---------------------------------------------------------------------------

CsvStatus QueryGroups(CsvServer* s, const char* group_cond) {
    CsvStatus status = CsStatusStart(s);
    // Marks the end of the list before any row arrives; it is null for an empty list. With groups
    // A and B listed, this is B; if the query adds C and then fails, the trim below drops C and
    // keeps A and B.
    CsvGroupEntry* const before = s->admin_groups.last;
    CsNewTarget(s);
    const KovCS rc =
        CsCall(s, CsOps().req.group_query, nullptr, group_cond, 0, 0, 0, GroupQueryCallback);
    // Rows are linked while the call runs, so success is known only here, after the callback's
    // failure flag in the session has been weighed in together with the return code.
    CsConvertReturnCode(&status, s, CsWithRows(s, rc), kCsKindGroupQuery);
    if (status.rc != CSV_RC_SUCCESS) CsTrimTo(&s->admin_groups, before, FreeGroup);
    return status;
}

CsvStatus RetrieveGroups(CsvServer* s) {
    // A complete list is not requested again; the caller just gets a fresh status. The flag is set
    // below only after success, so a failed read is tried again by the next call.
    if (s->admin_groups.retrieved) return CsStatusStart(s);
    CsvStatus status = QueryGroups(s, nullptr);
    if (status.rc == CSV_RC_SUCCESS) s->admin_groups.retrieved = true;
    return status;
}

// A group record built from `info`, as an add or update sends it.
KovGroup BuildGroup(const CsvGroupInfo& info) {
    // Starts from zero, so record fields that CsvGroupInfo does not supply, such as the update
    // userid and date, are sent as zero.
    KovGroup group{};
    group.gid = static_cast<KovId>(info.gid);
    CsCopyCut(group.name, sizeof group.name, info.name);
    CsCopyCut(group.description, sizeof group.description, info.description);
    // The owner travels in the record's id field, while the group's own number is gid.
    // CsvRetrieveGroupInfo maps them back the same way, and the two must not be mixed up.
    group.id = static_cast<KovId>(info.owner);
    return group;
}

}  // namespace

// Removes entries from the end through DeleteGroup, so the destruct exit sees each one. The
// session is used unchecked here; CsvDestroyGroupsList is the form that checks it.
void CsDestroyGroupsList(CsvServer* session) {
    while (session->admin_groups.last != nullptr) DeleteGroup(session, session->admin_groups.last);
    // Also clears the retrieved flag, so that the next CsvRetrieveGroups asks the server again
    // instead of reporting an empty list as complete.
    session->admin_groups = CsList<CsvGroupEntry>{};
}

// --- The group list -------------------------------------------------------------------------

CsvStatus CsvRetrieveGroups(CsvServer* session) noexcept {
    return CsGuarded(session, [&] {
        CsvServer* s = CsSession(session);
        return s != nullptr ? RetrieveGroups(s) : CsStatusStart(nullptr);
    });
}

CsvStatus CsvRetrieveOneGroup(CsvServer* session, const char* name) noexcept {
    return CsGuarded(session, [&] {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsStatusStart(nullptr);
        if (name == nullptr) return CsRefused(s, kCsKindGroupQuery);
        // The quoted text is a temporary that lives until the end of this return statement, which
        // covers the whole query. The retrieved flag is not set, since one group does not make the
        // list complete.
        return QueryGroups(s, CsQuoted(name).c_str());
    });
}

void CsvDestroyGroupsList(CsvServer* session) noexcept {
    if (CsvServer* s = CsSession(session)) CsDestroyGroupsList(s);
}

// Counts what the session holds now and sends no request, so the result is 0 until a retrieve or
// an add has filled the list.
std::int32_t CsvGetNumGroups(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    return s != nullptr ? s->admin_groups.count : 0;
}

CsvGroupEntry* CsvGetFirstGroup(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    return s != nullptr ? s->admin_groups.first : nullptr;
}

CsvGroupEntry* CsvGetLastGroup(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    return s != nullptr ? s->admin_groups.last : nullptr;
}

CsvGroupEntry* CsvGetNextGroup(CsvGroupEntry* group) noexcept {
    return group != nullptr ? group->next : nullptr;
}

// The caller provides the array, with room for every group in the list. Calling first with null
// names loads the list, after which CsvGetNumGroups gives the size needed; the second call then
// finds the list retrieved and sends no new query.
CsvStatus CsvGetAllGroupNames(CsvServer* session, CsvNamePair* names) noexcept {
    return CsGuarded(session, [&] {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsStatusStart(nullptr);
        CsvStatus status = RetrieveGroups(s);
        if (names == nullptr) return status;
        std::int32_t i = 0;
        for (CsvGroupEntry* e = s->admin_groups.first; e != nullptr; e = e->next, ++i) {
            // These are pointers into the entry's record, not copies. They end with the entry, and
            // an update of the group changes the text behind them.
            names[i].name = e->group->name;
            names[i].description = e->group->description;
        }
        return status;
    });
}

const char* CsvGetGroupName(CsvGroupEntry* group) noexcept {
    return group != nullptr ? group->group->name : nullptr;
}

// Needs a non-null entry, unlike CsvGetGroupGID, which answers 0 for null.
KovId CsGroupEntryNumber(CsvGroupEntry* group) {
    return group->group->gid;
}

// Numbers belong to one server, so the match goes by name: if id 7 is CLERKS in the source list
// and the target lists CLERKS as 12, the entry with 12 is returned. Both lists are searched as
// they stand, without a request, so a group not loaded on either side gives null. The name
// comparison is case-sensitive.
CsvGroupEntry* CsGroupEntryFor(CsvServer* source, KovId id, CsvServer* target) {
    const CsvGroupEntry* own = source->admin_groups.first;
    while (own != nullptr && own->group->gid != id) own = own->next;
    if (own == nullptr) return nullptr;
    CsvGroupEntry* there = target->admin_groups.first;
    while (there != nullptr && std::strcmp(there->group->name, own->group->name) != 0) {
        there = there->next;
    }
    return there;
}

bool CsRowHolderOn(CsvServer* target, CsvServer* source, KovId id, std::int32_t first_group_id,
                   CsvUserEntry* user, CsvGroupEntry* group, KovId* holder) {
    // The number alone tells users from groups: with a first_group_id of 100, id 42 is looked up
    // as a user and id 100 as a group. An entry passed in by the caller replaces the lookup by
    // name, and holder is written only when the result is true.
    if (id < first_group_id) {
        if (user == nullptr) user = CsUserEntryFor(source, id, target);
        if (user != nullptr) *holder = CsUserEntryNumber(user);
        return user != nullptr;
    }
    if (group == nullptr) group = CsGroupEntryFor(source, id, target);
    if (group != nullptr) *holder = CsGroupEntryNumber(group);
    return group != nullptr;
}

std::int64_t CsvGetGroupGID(CsvGroupEntry* group) noexcept {
    return group != nullptr ? group->group->gid : 0;
}

const char* CsvGetGroupUpdateUserid(CsvGroupEntry* group) noexcept {
    return group != nullptr ? group->group->upd_userid : nullptr;
}

std::int64_t CsvGetGroupUpdateDate(CsvGroupEntry* group) noexcept {
    return group != nullptr ? group->group->upd_date : 0;
}

void CsvRetrieveGroupInfo(CsvGroupEntry* group, CsvGroupInfo** info) noexcept {
    if (info == nullptr) return;
    *info = nullptr;
    if (group == nullptr) return;
    // The information record is part of the entry, so the caller must not free it, and it ends
    // with the entry. The name and description point into the group record and follow later
    // updates, while gid and owner are copies that stay as they are until the next call.
    group->info.gid = group->group->gid;
    group->info.name = group->group->name;
    group->info.description = group->group->description;
    group->info.owner = group->group->id;
    *info = &group->info;
}

// --- Adding, changing and deleting ----------------------------------------------------------

CsvStatus CsvGroupAdd(CsvServer* session, const CsvGroupInfo* info) noexcept {
    return CsGuarded(session, [&] {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsStatusStart(nullptr);
        if (info == nullptr) return CsRefused(s, kCsKindGroupAdd);
        KovGroup record = BuildGroup(*info);
        const KovCS rc = CsCall(s, CsOps().req.group_add, &record);
        CsvStatus status = CsStatusStart(s);
        CsConvertReturnCode(&status, s, rc, kCsKindGroupAdd);
        if (status.rc != CSV_RC_SUCCESS) return status;
        auto* kept = static_cast<KovGroup*>(std::malloc(sizeof(KovGroup)));
        if (kept != nullptr) *kept = record;
        // The server has accepted the group by this point, so a memory status from here does not
        // mean that the add was refused; only the local entry is missing. The record is copied
        // after the call, which keeps anything the request wrote into it.
        if (kept == nullptr || AddGroup(s, kept) == nullptr) {
            // Right for both failures: freeing null does nothing, and AddGroup has not taken the
            // record when it returns null.
            std::free(kept);
            return CsNoMemory(s);
        }
        return status;
    });
}

CsvStatus CsvGroupUpdate(CsvServer* session, CsvGroupEntry* group, const CsvGroupInfo* info,
                         std::int64_t administering) noexcept {
    return CsGuarded(session, [&] {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsStatusStart(nullptr);
        if (CsOwnEntry(s, group) == nullptr || info == nullptr)
            return CsRefused(s, kCsKindGroupUpdate);
        // Built in a separate record because info may be the one CsvRetrieveGroupInfo returned,
        // whose texts point into this very group. The record is replaced as a whole, so the caller
        // has to fill in all the fields of info, not just the changed ones.
        KovGroup record = BuildGroup(*info);
        const KovCS rc =
            CsCall(s, CsOps().req.group_update, &record, static_cast<KovId>(administering));
        CsvStatus status = CsStatusStart(s);
        CsConvertReturnCode(&status, s, rc, kCsKindGroupUpdate);
        // In place: the entry's information record keeps pointing at it.
        if (status.rc == CSV_RC_SUCCESS) *group->group = record;
        return status;
    });
}

CsvStatus CsvGroupDelete(CsvServer* session, CsvGroupEntry* group) noexcept {
    return CsGuarded(session, [&] {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsStatusStart(nullptr);
        if (CsOwnEntry(s, group) == nullptr) return CsRefused(s, kCsKindGroupDelete);
        // The request works on a copy, so the entry is unchanged when the server refuses.
        KovGroup record = *group->group;
        const KovCS rc = CsCall(s, CsOps().req.group_delete, &record);
        CsvStatus status = CsStatusStart(s);
        CsConvertReturnCode(&status, s, rc, kCsKindGroupDelete);
        // After success the entry is gone, and so are its member and permission lists; the
        // caller's group pointer and everything obtained through it must not be used again.
        if (status.rc == CSV_RC_SUCCESS) DeleteGroup(s, group);
        return status;
    });
}

CsvStatus CsvGetFirstAvailGroupGID(CsvServer* session, std::int64_t* gid) noexcept {
    // Differs from CsvGetMaxAvailGroupGID only in the third argument, 0 here and 1 there.
    return CsGuarded(session, [&] { return CsIdNumber(session, false, 0, gid); });
}

CsvStatus CsvGetMaxAvailGroupGID(CsvServer* session, std::int64_t* gid) noexcept {
    return CsGuarded(session, [&] { return CsIdNumber(session, false, 1, gid); });
}

CsvStatus CsvGetLatestGroupInfo(CsvServer* session, CsvGroupEntry* group) noexcept {
    return CsGuarded(session, [&] {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsStatusStart(nullptr);
        if (CsOwnEntry(s, group) == nullptr) return CsRefused(s, kCsKindGroupQuery);
        // The group is asked for by number, sent as plain decimal digits such as 5001, whereas
        // CsvRetrieveOneGroup sends a quoted name. A group renamed on the server is therefore
        // still found.
        const std::string gid = std::to_string(group->group->gid);
        CsNewTarget(s).group = group;
        const KovCS rc = CsCall(s, CsOps().req.group_query, nullptr, gid.c_str(), 0, 0, 0,
                                OneGroupQueryCallback);
        CsvStatus status = CsStatusStart(s);
        // The return code is converted directly, without CsWithRows, because OneGroupQueryCallback
        // allocates nothing and never sets the failure flag.
        return CsConvertReturnCode(&status, s, rc, kCsKindGroupQuery);
    });
}

// --- Members ----------------------------------------------------------------------------------

CsvStatus CsvGroupUserQuery(CsvServer* session, CsvGroupEntry* group,
                            const char* group_condition) noexcept {
    return CsGuarded(session, [&] {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsStatusStart(nullptr);
        if (CsOwnEntry(s, group) == nullptr || !CsConditionOk(group_condition)) {
            return CsRefused(s, kCsKindUserQuery);
        }
        CsvStatus status = CsStatusStart(s);
        // Once the members have been read, a further call succeeds without a request, even when it
        // brings a different condition.
        if (group->users.retrieved) return status;
        CsvGroupUserEntry* const before = group->users.last;
        CsNewTarget(s).group = group;
        const KovCS rc = CsCall(s, CsOps().req.user_query, nullptr, group_condition, 0, 0, 0,
                                GroupUserQueryCallback);
        CsConvertReturnCode(&status, s, CsWithRows(s, rc), kCsKindUserQuery);
        if (status.rc == CSV_RC_SUCCESS) {
            group->users.retrieved = true;
        } else {
            // Drops only the members this query linked; those that CsvGroupUserAdd put there
            // earlier come before the mark and stay.
            CsTrimTo(&group->users, before, FreeGroupUser);
        }
        return status;
    });
}

CsvGroupUserEntry* CsvGetFirstGroupUser(CsvGroupEntry* group) noexcept {
    return group != nullptr ? group->users.first : nullptr;
}

CsvGroupUserEntry* CsvGetNextGroupUser(CsvGroupUserEntry* user) noexcept {
    return user != nullptr ? user->next : nullptr;
}

void CsvGroupUserFree(CsvGroupEntry* group) noexcept {
    if (group != nullptr) CsFreeGroupUsers(&group->users);
}

CsvStatus CsvGroupUserAdd(CsvServer* session, CsvGroupEntry* group, CsvUserEntry* user) noexcept {
    return CsGuarded(session, [&] {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsStatusStart(nullptr);
        // Both entries have to belong to this session, since their records go into one request to
        // its server.
        if (CsOwnEntry(s, group) == nullptr || CsOwnEntry(s, user) == nullptr) {
            return CsRefused(s, kCsKindGroupUserAdd);
        }
        KovGroup group_record = *group->group;
        KovUser user_record = *user->user;
        const KovCS rc = CsCall(s, CsOps().req.group_add_user, &group_record, &user_record);
        CsvStatus status = CsStatusStart(s);
        CsConvertReturnCode(&status, s, rc, kCsKindGroupUserAdd);
        if (status.rc != CSV_RC_SUCCESS) return status;
        // The member needs a record of its own: FreeGroupUser frees it with the node, and sharing
        // user->user would free that twice. It is copied from the user entry, not from
        // user_record, which was passed to the request.
        auto* copy = static_cast<KovUser*>(std::malloc(sizeof(KovUser)));
        if (copy != nullptr) *copy = *user->user;
        CsvGroupUserEntry* node = copy != nullptr ? MemberOf(copy) : nullptr;
        if (node == nullptr) {
            std::free(copy);
            return CsNoMemory(s);
        }
        CsLinkLast(&group->users, node);
        return status;
    });
}

CsvStatus CsvGroupUserDelete(CsvServer* session, CsvGroupEntry* group,
                             CsvUserEntry* user) noexcept {
    return CsGuarded(session, [&] {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsStatusStart(nullptr);
        if (CsOwnEntry(s, group) == nullptr || CsOwnEntry(s, user) == nullptr) {
            return CsRefused(s, kCsKindGroupUserDelete);
        }
        KovGroup group_record = *group->group;
        KovUser user_record = *user->user;
        const KovCS rc = CsCall(s, CsOps().req.group_delete_user, &group_record, &user_record);
        CsvStatus status = CsStatusStart(s);
        CsConvertReturnCode(&status, s, rc, kCsKindGroupUserDelete);
        if (status.rc != CSV_RC_SUCCESS) return status;
        // The server has already removed the member, so the local list only follows. When the
        // members were never read the search finds nothing, and the result is still success.
        for (CsvGroupUserEntry* node = group->users.first; node != nullptr; node = node->next) {
            if (std::strcmp(node->userid, user->user->userid) == 0) {
                CsUnlink(&group->users, node);
                FreeGroupUser(node);
                // Needed for more than speed: the node has just been freed, and the loop step
                // would read its next pointer.
                break;
            }
        }
        return status;
    });
}

// --- Application groups and folders of a group ----------------------------------------------

CsvStatus CsvGroupApplGroupQuery(CsvServer* session, CsvGroupEntry* group,
                                 const char* sec_ids) noexcept {
    return CsGuarded(session, [&] {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsStatusStart(nullptr);
        if (CsOwnEntry(s, group) == nullptr) return CsRefused(s, kCsKindIdApplGroupQuery);
        // The group only supplies the list to fill. Its gid is not passed on, so sec_ids has to
        // name the ids whose permission rows are wanted.
        return CsQueryIdApplGroups(s, &group->applgroups, sec_ids);
    });
}

CsvGroupApplGroupEntry* CsvGetFirstGroupApplGroup(CsvGroupEntry* group) noexcept {
    return group != nullptr ? group->applgroups.first : nullptr;
}

CsvGroupApplGroupEntry* CsvGetLastGroupApplGroup(CsvGroupEntry* group) noexcept {
    return group != nullptr ? group->applgroups.last : nullptr;
}

// Read the next entry before freeing the list: CsvGroupApplGroupFree and the deletion of the group
// both end the entries being walked.
CsvGroupApplGroupEntry* CsvGetNextGroupApplGroup(CsvGroupApplGroupEntry* entry) noexcept {
    return entry != nullptr ? entry->next : nullptr;
}

void CsvGroupApplGroupFree(CsvGroupEntry* group) noexcept {
    if (group != nullptr) CsFreeIdApplGroups(&group->applgroups);
}

CsvStatus CsvGroupFolderQuery(CsvServer* session, CsvGroupEntry* group,
                              const char* sec_ids) noexcept {
    return CsGuarded(session, [&] {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsStatusStart(nullptr);
        if (CsOwnEntry(s, group) == nullptr) return CsRefused(s, kCsKindFolderQuery);
        // As with the application groups, only the list and sec_ids are passed on, so the caller's
        // ids decide which rows land in this group's folder list.
        return CsQueryIdFolders(s, &group->folders, sec_ids);
    });
}

CsvGroupFolderEntry* CsvGetFirstGroupFolder(CsvGroupEntry* group) noexcept {
    return group != nullptr ? group->folders.first : nullptr;
}

CsvGroupFolderEntry* CsvGetLastGroupFolder(CsvGroupEntry* group) noexcept {
    return group != nullptr ? group->folders.last : nullptr;
}

CsvGroupFolderEntry* CsvGetNextGroupFolder(CsvGroupFolderEntry* entry) noexcept {
    return entry != nullptr ? entry->next : nullptr;
}

// Releases the folder list alone and leaves the group entry in place; a null group is ignored.
// FreeGroup makes the same call when the entry itself goes.
void CsvGroupFolderFree(CsvGroupEntry* group) noexcept {
    if (group != nullptr) CsFreeIdFolders(&group->folders);
}
