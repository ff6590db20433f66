// Users: the session's user list (every user, read once, or single users
// appended), the information record of an entry, adding, changing and
// deleting users, user numbers, the administration rights over a user, the
// password-expiry test, and per user the lists of its groups and of the
// application groups and folders it has permission rows for; and what the
// user and group units share (zelcsvus.h).
//
// A query fills its list through a row callback that finds the entry it
// works for in the session's row target; a failed query leaves the list as
// it was. The records the library keeps never hold a password it sent: a
// kept copy of a record sent with one carries the password field the entry
// had before.

#include "client/zelcsvus.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/zelcatrow.h"
#include "request/zelcs_applgroups.h"
#include "request/zelcs_passwd.h"
#include "request/zelcs_secid.h"
#include "request/zelcs_system.h"
#include "request/zelcs_userlists.h"
#include "request/zelcs_users.h"

namespace {

// Capability bit of a connection whose passwords are stored as given.
constexpr KovConnectFlags1 kKeepPasswordsBit = kKovCF1InternalLogon;
// Folder query kind of the per-entry folder lists: no count wanted.
constexpr KovFolderQueryType kFolderQueryAll = 3;
// Rows of administration rights an entry's array grows by.
constexpr std::int32_t kRightsStep = 100;

// --- The texts of a user record --------------------------------------------------

struct UserText {
    // A pointer to member, so one table row serves both directions: CsPointUserInfo sets the
    // pointer, CsCopyUserTexts reads it and treats null as "not given".
    const char* CsvUserInfo::*info;
    std::size_t offset;  // of the record's field
    std::size_t size;    // of the record's field
};

// A text of both records, which name it alike.
#define ZEL_USER_TEXT(f) UserText(&CsvUserInfo::f, offsetof(KovUser, f), sizeof(KovUser::f))

// The descriptive texts, in the order of CsvUserInfo.
const UserText kUserTexts[] = {
    ZEL_USER_TEXT(description), ZEL_USER_TEXT(acct_info), ZEL_USER_TEXT(name),
    ZEL_USER_TEXT(company),     ZEL_USER_TEXT(title),     ZEL_USER_TEXT(dept),
    ZEL_USER_TEXT(building),    ZEL_USER_TEXT(room),      ZEL_USER_TEXT(email),
    ZEL_USER_TEXT(addr1),       ZEL_USER_TEXT(addr2),     ZEL_USER_TEXT(addr3),
    ZEL_USER_TEXT(addr4),       ZEL_USER_TEXT(phone),     ZEL_USER_TEXT(fax),
    ZEL_USER_TEXT(cover_page),  ZEL_USER_TEXT(uclass),    ZEL_USER_TEXT(banner),
    ZEL_USER_TEXT(dest),        ZEL_USER_TEXT(node),      ZEL_USER_TEXT(writer),
    ZEL_USER_TEXT(pagedef),     ZEL_USER_TEXT(formdef),   ZEL_USER_TEXT(forms),
    ZEL_USER_TEXT(routing),
};

#undef ZEL_USER_TEXT

// The result carries no bound of its own; a writer must limit itself to text.size, as
// CsCopyUserTexts does.
char* FieldOf(KovUser* user, const UserText& text) {
    return reinterpret_cast<char*>(user) + text.offset;
}

// --- Entries ------------------------------------------------------------------------

// Appends an entry owning `record`; null when memory runs out.
CsvUserEntry* AddUser(CsvServer* s, KovUser* record) {
    // Zeroed memory is what makes the new entry valid: its three lists are empty, not yet
    // retrieved, and its rights array is null with count and capacity 0, which the realloc in
    // UserIdQueryCallback starts from.
    auto* entry = static_cast<CsvUserEntry*>(std::calloc(1, sizeof(CsvUserEntry)));
    if (entry == nullptr) return nullptr;
    entry->user = record;
    entry->session = s;
    CsLinkLast(&s->users, entry);
    return entry;
}

// Frees an unlinked entry with everything it holds.
void FreeUser(CsvUserEntry* entry) {
    // The lists are embedded in the entry, so their nodes must go before the entry itself does.
    // Unlinking is the caller's part; nothing here touches the session's list.
    CsFreeUserGroups(&entry->groups);
    CsFreeIdApplGroups(&entry->applgroups);
    CsFreeIdFolders(&entry->folders);
    std::free(entry->rights);
    KovCS_UserFree(entry->user);
    std::free(entry);
}

// Deletes an entry of the session's list: the user destruct exit gets it
// first.
void DeleteUser(CsvServer* s, CsvUserEntry* entry) {
    // The exit is loaded once into a local, so the pointer tested is the pointer called. It runs
    // while the entry is still linked and its record whole. Entries dropped after a failed query
    // go straight to FreeUser and do not reach the exit.
    if (CsvUserDestructExit exit = CsGlobals().user_exit.load()) exit(entry);
    CsUnlink(&s->users, entry);
    FreeUser(entry);
}

// --- Row callbacks ------------------------------------------------------------------
// Each gets the session and one delivered record: 0 keeps the record, non-zero
// lets the request layer free it.

int UserQueryCallback(void* data, void* row) {
    auto* s = static_cast<CsvServer*>(data);
    // Returning 0 hands the row over to the new entry without copying it; on failure the 1 below
    // leaves the row with the request layer.
    if (AddUser(s, static_cast<KovUser*>(row)) != nullptr) return 0;
    s->target.failed = true;
    return 1;
}

// The delivered row of the target entry's user replaces its record.
int OneUserQueryCallback(void* data, void* row) {
    // The record is overwritten in place rather than exchanged, so text pointers handed out by
    // CsvRetrieveUserInfo keep pointing at it and show the new values.
    auto* s = static_cast<CsvServer*>(data);
    const auto* user = static_cast<const KovUser*>(row);
    CsvUserEntry* entry = s->target.user;
    // A row for another uid, or a session without a target user, changes nothing.
    if (entry != nullptr && user->uid == entry->user->uid)
        std::memcpy(entry->user, user, sizeof *user);
    return 1;
}

// Appends a copy of the row to the target user's rights array, so each path returns 1 and the
// request layer frees the row.
int UserIdQueryCallback(void* data, void* row) {
    auto* s = static_cast<CsvServer*>(data);
    CsvUserEntry* entry = s->target.user;
    // Grows in fixed steps when full: for 250 rows the capacity goes 0, 100, 200, 300, with a
    // realloc when the count stands at 0, 100 and 200.
    if (entry->right_count == entry->right_capacity) {
        const std::int32_t capacity = entry->right_capacity + kRightsStep;
        void* grown = std::realloc(entry->rights, sizeof(KovUsrGrpId) * capacity);
        // A failed realloc leaves the old block valid, so the entry keeps its pointer, count and
        // capacity unchanged and the rows gathered so far can still be freed.
        if (grown == nullptr) {
            s->target.failed = true;
            return 1;
        }
        entry->rights = static_cast<KovUsrGrpId*>(grown);
        entry->right_capacity = capacity;
    }
    entry->rights[entry->right_count++] = *static_cast<const KovUsrGrpId*>(row);
    return 1;
}

// Unlike the permission callbacks below, this one keeps the delivered record: the node owns it and
// the return value is 0, except when no node could be allocated.
int UserGroupQueryCallback(void* data, void* row) {
    auto* s = static_cast<CsvServer*>(data);
    auto* group = static_cast<KovGroup*>(row);
    auto* node = static_cast<CsvUserGroupEntry*>(std::calloc(1, sizeof(CsvUserGroupEntry)));
    if (node == nullptr) {
        s->target.failed = true;
        return 1;
    }
    // The node carries its own copy of the name, cut to the node's field if longer.
    CsCopyCut(node->name, sizeof node->name, group->name);
    node->group = group;
    CsLinkLast(&s->target.user->groups, node);
    return 0;
}

// An application group the target list's ids have a permission row of
// their own for (an id above 0) becomes an entry; the record is not kept.
int IdApplGroupCallback(void* data, void* row) {
    auto* s = static_cast<CsvServer*>(data);
    const auto* group = static_cast<const KovApplGroup*>(row);
    const KovIdApplGroup& perms = group->id_applgroup;
    // Skipped rows are not a failure: the flag in the target stays as it is and the query goes on.
    if (perms.id <= 0) return 1;
    auto* node = static_cast<CsvIdApplGroupEntry*>(std::calloc(1, sizeof(CsvIdApplGroupEntry)));
    // The restriction text belongs to the row, which the request layer frees after this call, so
    // the node needs its own copy.
    char* restriction = perms.q_restrict != nullptr ? strdup(perms.q_restrict) : nullptr;
    // A null restriction is legal and must not be taken for a failed strdup, hence the second half
    // of the test. Either allocation may have succeeded alone, so both are freed; free accepts
    // null.
    if (node == nullptr || (perms.q_restrict != nullptr && restriction == nullptr)) {
        std::free(node);
        std::free(restriction);
        s->target.failed = true;
        return 1;
    }
    CsCopyCut(node->name, sizeof node->name, group->name);
    node->id_perms = perms.id_perms;
    node->doc_perms = perms.doc_perms;
    node->ann_perms = perms.ann_perms;
    node->q_restrict = restriction;
    // The list comes from the target, not from a user entry, which lets CsQueryIdApplGroups fill
    // whichever list its caller passes.
    CsLinkLast(s->target.applgroups, node);
    return 1;
}

// Works like IdApplGroupCallback with the same test for an id above 0, but the node holds no
// allocated text, so one allocation is all that can fail.
int IdFolderCallback(void* data, void* row) {
    auto* s = static_cast<CsvServer*>(data);
    const auto* folder = static_cast<const KovFolderPartial*>(row);
    if (folder->id_folder.id <= 0) return 1;
    auto* node = static_cast<CsvIdFolderEntry*>(std::calloc(1, sizeof(CsvIdFolderEntry)));
    if (node == nullptr) {
        s->target.failed = true;
        return 1;
    }
    CsCopyCut(node->name, sizeof node->name, folder->name);
    node->perms = folder->id_folder.perms;
    node->hits = folder->id_folder.hits;
    CsLinkLast(s->target.folders, node);
    return 1;
}

// --- Queries ---------------------------------------------------------------------------

// Appends the users that `user_cond` selects (all without one).
CsvStatus QueryUsers(CsvServer* s, const char* user_cond, bool with_password) {
    CsvStatus status = CsStatusStart(s);
    // The tail before the query marks where a rollback has to stop; it is null when the list was
    // empty, and then the rollback removes everything.
    CsvUserEntry* const before = s->users.last;
    // The target is renewed before the call because the callback records a lack of memory there.
    // No entry is set in it: UserQueryCallback appends to the session's list directly.
    CsNewTarget(s);
    KovCS rc;
    {
        // Lives in a block of its own so that the connection's flag is back to its former state as
        // soon as the request returns.
        CsKeepPasswords keep(s, with_password);
        rc = CsCall(s, CsOps().req.user_query, user_cond, nullptr, 0, 0, 0, UserQueryCallback);
    }
    CsConvertReturnCode(&status, s, CsWithRows(s, rc), kCsKindUserQuery);
    // With 5 users listed and 3 rows appended before the failure, the 3 new entries are freed and
    // the fifth is the last again. Entries linked earlier, and pointers to them, stay valid.
    if (status.rc != CSV_RC_SUCCESS) CsTrimTo(&s->users, before, FreeUser);
    return status;
}

// The retrieved mark is set on success alone, so a failed read can be repeated. Once it is set, a
// later call sends no query, even if it now asks for passwords; CsDestroyUsersList clears the
// mark.
CsvStatus RetrieveUsers(CsvServer* s, bool with_password) {
    if (s->users.retrieved) return CsStatusStart(s);
    CsvStatus status = QueryUsers(s, nullptr, with_password);
    if (status.rc == CSV_RC_SUCCESS) s->users.retrieved = true;
    return status;
}

// A user record built from `info`, as an add or update sends it. The
// printer is the one the session's list names so; with `keep_pid`, the
// unknown-printer name keeps that printer.
void BuildUser(CsvServer* s, const CsvUserInfo& info, const KovPid* keep_pid, KovUser* user) {
    *user = KovUser{};
    // The record was reset just above, so a text the caller leaves null is sent as an empty field
    // and not as the entry's former value. Longer texts are cut to the field.
    CsCopyCut(user->userid, sizeof user->userid, info.userid);
    CsCopyCut(user->passwd, sizeof user->passwd, info.password);
    user->uid = static_cast<KovId>(info.uid);
    user->time_out = info.time_out;
    user->passwd_exp = static_cast<std::int32_t>(info.passwd_exp);
    user->admin = CsUserTypeToRecord(info.user_type);
    CsCopyUserTexts(info, user);
    // Without a printer name the pid stays as the reset record has it.
    if (info.printer_name != nullptr) {
        // An add passes no keep_pid, so there even the unknown-printer name goes through the
        // lookup; an update passes the pid of the entry it changes.
        user->pid = keep_pid != nullptr && std::strcmp(info.printer_name, kCsUnknownPrinter) == 0
                        ? *keep_pid
                        : CsPrinterIdForName(s, info.printer_name);
    }
}

// A heap copy of a record sent, with `password` (the entry's former
// password field, or none) in place of the one it was sent with.
KovUser* KeptCopy(const KovUser& sent, const char* password) {
    // The copy is on the heap because the entry that takes it releases it with KovCS_UserFree, as
    // it does with a queried record.
    auto* copy = static_cast<KovUser*>(std::malloc(sizeof(KovUser)));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, &sent, sizeof sent);
    // Overwrites the password field after the copy, so the one sent does not stay in the list; the
    // caller's own record must still be wiped separately.
    CsCopyCut(copy->passwd, sizeof copy->passwd, password);
    return copy;
}

// The administration-right changes: `change` gets the records of the
// administered user and of the holder (a user, else a group).
enum class RightChange { kAdd, kUpdate, kDelete };

// Common path of the three right changes. It sends the request and reports the result; the rights
// array of the entry is not altered, so a caller who wants to see the change must free it and
// query again.
CsvStatus ChangeRight(CsvServer* session, CsvUserEntry* user, CsvUserEntry* holder_user,
                      CsvGroupEntry* holder_group, KovUsrGrpIdPerms perms, RightChange change) {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsStatusStart(nullptr);
    // An update has no kind of its own and is reported under that of an add.
    const int kind = change == RightChange::kDelete ? kCsKindRightDelete : kCsKindRightAdd;
    // Checked before an entry is dereferenced. The administered user is required, while a null
    // holder passes; a holder given must belong to this session.
    if (CsOwnEntry(s, user) == nullptr ||
        (holder_user != nullptr && CsOwnEntry(s, holder_user) == nullptr) ||
        (holder_group != nullptr && CsOwnEntry(s, holder_group) == nullptr)) {
        return CsRefused(s, kind);
    }
    // The request gets local copies, so whatever it writes into them does not reach the entries.
    KovUser administered = *user->user;
    KovUser holder{};
    KovGroup group{};
    KovUser* by_user = nullptr;
    KovGroup* by_group = nullptr;
    // At most one holder is sent: if both are given, the user is taken and the group ignored. If
    // neither is given, both pointers go out null.
    if (holder_user != nullptr) {
        holder = *holder_user->user;
        by_user = &holder;
    } else if (holder_group != nullptr) {
        group = *holder_group->group;
        by_group = &group;
    }
    const KovXportOps& ops = CsOps().req;
    KovCS rc;
    switch (change) {
        case RightChange::kAdd:
            rc = CsCall(s, ops.user_group_id_add, &administered, by_user, by_group, perms);
            break;
        case RightChange::kUpdate:
            rc = CsCall(s, ops.user_group_id_update, &administered, by_user, by_group, perms);
            break;
        default:
            // A delete sends no permissions; the perms argument is unused on this path.
            rc = CsCall(s, ops.user_group_id_delete, &administered, by_user, by_group);
            break;
    }
    CsvStatus status = CsStatusStart(s);
    return CsConvertReturnCode(&status, s, rc, kind);
}

}  // namespace

// --- Shared with the group unit ------------------------------------------------------

void CsFreeUserGroups(CsList<CsvUserGroupEntry>* list) {
    // A null stop mark trims the whole list. The reset after it also clears the retrieved mark,
    // which is what allows the next query to read the groups afresh.
    CsTrimTo(list, static_cast<CsvUserGroupEntry*>(nullptr), [](CsvUserGroupEntry* node) {
        KovCS_GroupFree(node->group);
        std::free(node);
    });
    *list = CsList<CsvUserGroupEntry>{};
}

// The counterpart for a group's users: each node owns a user record, which must be released before
// the node.
void CsFreeGroupUsers(CsList<CsvGroupUserEntry>* list) {
    CsTrimTo(list, static_cast<CsvGroupUserEntry*>(nullptr), [](CsvGroupUserEntry* node) {
        KovCS_UserFree(node->user);
        std::free(node);
    });
    *list = CsList<CsvGroupUserEntry>{};
}

namespace {

// The restriction was duplicated in IdApplGroupCallback and is owned by the node. Used both for
// freeing a whole list and for rolling back a failed query.
void FreeIdApplGroup(CsvIdApplGroupEntry* node) {
    std::free(node->q_restrict);
    std::free(node);
}

void FreeIdFolder(CsvIdFolderEntry* node) {
    std::free(node);
}

}  // namespace

// The list header itself belongs to the caller, usually as part of an entry, and is left empty and
// ready for another query.
void CsFreeIdApplGroups(CsList<CsvIdApplGroupEntry>* list) {
    CsTrimTo(list, static_cast<CsvIdApplGroupEntry*>(nullptr), FreeIdApplGroup);
    *list = CsList<CsvIdApplGroupEntry>{};
}

// Leaves the list empty with its retrieved mark cleared, so CsQueryIdFolders will query again.
void CsFreeIdFolders(CsList<CsvIdFolderEntry>* list) {
    CsTrimTo(list, static_cast<CsvIdFolderEntry*>(nullptr), FreeIdFolder);
    *list = CsList<CsvIdFolderEntry>{};
}

// Fills a caller's list with the application groups that have a row for one of the ids in sec_ids.
// The list is read once: while its retrieved mark is set, a call with other ids also returns
// without a query, so it must be freed first to ask for different ids.
CsvStatus CsQueryIdApplGroups(CsvServer* s, CsList<CsvIdApplGroupEntry>* list,
                              const char* sec_ids) {
    // The id list is checked first, so a malformed one is refused even when the list has already
    // been read.
    if (!CsSecIdListOk(sec_ids)) return CsRefused(s, kCsKindIdApplGroupQuery);
    CsvStatus status = CsStatusStart(s);
    if (list->retrieved) return status;
    CsvIdApplGroupEntry* const before = list->last;
    // The callback finds its list through the target alone, so this must be set before the request
    // starts.
    CsNewTarget(s).applgroups = list;
    const KovCS rc = CsCall(s, CsOps().req.applgroup_query, 0, 0, 0, sec_ids, nullptr, nullptr, 0,
                            IdApplGroupCallback);
    CsConvertReturnCode(&status, s, CsWithRows(s, rc), kCsKindIdApplGroupQuery);
    // The mark and the rollback exclude each other: either all rows stay and the list counts as
    // read, or the new ones go and the query can be repeated.
    if (status.rc == CSV_RC_SUCCESS) {
        list->retrieved = true;
    } else {
        CsTrimTo(list, before, FreeIdApplGroup);
    }
    return status;
}

// Same sequence as CsQueryIdApplGroups: check the ids, return early if already read, remember the
// tail, set the target, then mark or roll back.
CsvStatus CsQueryIdFolders(CsvServer* s, CsList<CsvIdFolderEntry>* list, const char* sec_ids) {
    if (!CsSecIdListOk(sec_ids)) return CsRefused(s, kCsKindFolderQuery);
    CsvStatus status = CsStatusStart(s);
    if (list->retrieved) return status;
    CsvIdFolderEntry* const before = list->last;
    CsNewTarget(s).folders = list;
    const KovCS rc = CsCall(s, CsOps().req.folder_query, sec_ids, nullptr, nullptr, kFolderQueryAll,
                            nullptr, IdFolderCallback);
    CsConvertReturnCode(&status, s, CsWithRows(s, rc), kCsKindFolderQuery);
    if (status.rc == CSV_RC_SUCCESS) {
        list->retrieved = true;
    } else {
        CsTrimTo(list, before, FreeIdFolder);
    }
    return status;
}

// Accepts a pattern, or a condition that parses to exactly one id; one that parses to two ids and
// is no pattern is refused, as is null. This keeps a per-entry query from naming several entries
// by number.
bool CsConditionOk(const char* text) {
    KovCatFilter filter;
    return text != nullptr && KovCAT_ParseFilter(text, &filter) == 0 &&
           (filter.is_pattern != 0 || filter.ids.size() == 1);
}

// The parsed ids are thrown away; what counts is that the text parses. Null is refused before the
// parser sees it.
bool CsSecIdListOk(const char* text) {
    std::vector<std::int32_t> ids;
    return text != nullptr && KovCSP_ParseSecIdList(text, &ids);
}

// Shared by the user and group number calls. Mode 0 asks for the first available number and mode 1
// for the highest, as the user calls below pass them.
CsvStatus CsIdNumber(CsvServer* session, bool of_user, std::int32_t mode, std::int64_t* id) {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsStatusStart(nullptr);
    CsvStatus status = CsStatusStart(s);
    KovId number = 0;
    const KovCS rc = CsCall(s, CsOps().req.user_group_get_id, of_user ? 1 : 0, mode, &number);
    CsConvertReturnCode(&status, s, rc, of_user ? kCsKindUserQuery : kCsKindGroupQuery);
    // The caller's variable is written on success alone, so it keeps its former value after a
    // failure.
    if (status.rc == CSV_RC_SUCCESS && id != nullptr) *id = number;
    return status;
}

// Remembers whether it was this object that set the bit. If the connection already had it, or `on`
// is false, the destructor must leave the flag alone; so a nested use cannot clear the bit too
// early for an outer one.
CsKeepPasswords::CsKeepPasswords(CsvServer* s, bool on)
    : s_(s), set_(on && (s->conn.conn.flags1 & kKeepPasswordsBit) == 0) {
    if (set_) s_->conn.conn.flags1 |= kKeepPasswordsBit;
}

CsKeepPasswords::~CsKeepPasswords() {
    if (set_) s_->conn.conn.flags1 &= ~kKeepPasswordsBit;
}

// Refines a not-authorised status by the password rule the request layer reported; with another
// return code the status is left as converted.
void CsPasswordRuleReason(CsvServer* s, CsvStatus* status, KovPasswdRC rule, bool keep_password) {
    if (status->rc != CSV_RC_NOT_AUTHORISED) return;
    switch (rule) {
        case 1:
            status->reason = CSV_REASON_PASSWORD_TOO_SHORT;
            // The system record may not be there, and then the minimum length cannot be named: the
            // insert is set with a null value instead.
            if (s->conn.system != nullptr) {
                CsSetInsert(s, 0, &s->conn.system->passwd_min_len, CSV_INSERT_INT16);
            } else {
                CsSetInsert(s, 0, nullptr, CSV_INSERT_NUMBER);
            }
            break;
        case 2:
            status->reason = CSV_REASON_PASSWORD_EXIT;
            break;
        default:
            // When passwords are to be stored as given, the refusal is not put down to the
            // password and no reason is reported.
            status->reason = keep_password ? 0 : CSV_REASON_PASSWORD_REFUSED;
            break;
    }
}

// Fills the info with pointers into the record, not copies: they are valid as long as the record
// lives and follow changes made to it in place. The printer, type and time values are left to the
// caller.
void CsPointUserInfo(KovUser* user, CsvUserInfo* info) {
    info->userid = user->userid;
    info->password = user->passwd;
    for (const UserText& text : kUserTexts) info->*text.info = FieldOf(user, text);
    info->uid = user->uid;
}

// Null texts are skipped, so the field keeps what the record held before the call.
void CsCopyUserTexts(const CsvUserInfo& info, KovUser* user) {
    for (const UserText& text : kUserTexts) {
        if (const char* given = info.*text.info) CsCopyCut(FieldOf(user, text), text.size, given);
    }
}

// Takes the entries from the tail, each through DeleteUser, so the destruct exit sees every one of
// them.
void CsDestroyUsersList(CsvServer* session) {
    while (session->users.last != nullptr) DeleteUser(session, session->users.last);
    // Unlinking empties the list but the retrieved mark needs this reset; without it the next
    // CsvRetrieveUsers would find the mark set and send no query.
    session->users = CsList<CsvUserEntry>{};
}

// --- The user list ----------------------------------------------------------------------

CsvStatus CsvRetrieveUsers(CsvServer* session) noexcept {
    return CsvRetrieveUsersWithPassword(session, 0);
}

CsvStatus CsvRetrieveUsersWithPassword(CsvServer* session, int with_password) noexcept {
    // The work runs inside CsGuarded because an exception that left a noexcept function would end
    // the program.
    return CsGuarded(session, [&] {
        CsvServer* s = CsSession(session);
        return s != nullptr ? RetrieveUsers(s, with_password != 0) : CsStatusStart(nullptr);
    });
}

// Appends the user to the session's list without setting the retrieved mark, so a later
// CsvRetrieveUsers still sends its query.
CsvStatus CsvRetrieveOneUser(CsvServer* session, const char* userid) noexcept {
    return CsGuarded(session, [&] {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsStatusStart(nullptr);
        if (userid == nullptr) return CsRefused(s, kCsKindUserQuery);
        // The quoted text is a temporary that lives until the end of the full expression, hence
        // until QueryUsers has returned.
        return QueryUsers(s, CsQuoted(userid).c_str(), false);
    });
}

// All user entries and the pointers into them are invalid afterwards.
void CsvDestroyUsersList(CsvServer* session) noexcept {
    if (CsvServer* s = CsSession(session)) CsDestroyUsersList(s);
}

// Counts what is in the list now and sends no query; 0 also stands for an unusable session.
std::int32_t CsvGetNumUsers(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    return s != nullptr ? s->users.count : 0;
}

CsvUserEntry* CsvGetFirstUser(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    return s != nullptr ? s->users.first : nullptr;
}

CsvUserEntry* CsvGetLastUser(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    return s != nullptr ? s->users.last : nullptr;
}

// To delete while walking, fetch the next entry before deleting the current one, since the link is
// read from the entry.
CsvUserEntry* CsvGetNextUser(CsvUserEntry* user) noexcept {
    return user != nullptr ? user->next : nullptr;
}

// The array must have room for every listed user. A call with null names just reads the list,
// after which CsvGetNumUsers tells the size to allocate.
CsvStatus CsvGetAllUserNames(CsvServer* session, CsvNamePair* names) noexcept {
    return CsGuarded(session, [&] {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsStatusStart(nullptr);
        CsvStatus status = RetrieveUsers(s, false);
        if (names == nullptr) return status;
        std::int32_t i = 0;
        for (CsvUserEntry* e = s->users.first; e != nullptr; e = e->next, ++i) {
            // The names point into the entries' records and are not copies, so they end with the
            // entries.
            names[i].name = e->user->userid;
            names[i].description = e->user->description;
        }
        return status;
    });
}

const char* CsvGetUserName(CsvUserEntry* user) noexcept {
    return user != nullptr ? user->user->userid : nullptr;
}

// The entry must not be null here, unlike in CsvGetUserUID.
KovId CsUserEntryNumber(CsvUserEntry* user) {
    return user->user->uid;
}

// Finds in `target` the user that `id` denotes in `source`. Numbers may differ between two
// servers, so the match goes over the userid: uid 1001 named ANNA in the source yields the
// target's ANNA even if her uid there is 2005. Both lists are searched as they stand, without a
// query, and a user missing from either gives null.
CsvUserEntry* CsUserEntryFor(CsvServer* source, KovId id, CsvServer* target) {
    const CsvUserEntry* own = source->users.first;
    while (own != nullptr && own->user->uid != id) own = own->next;
    if (own == nullptr) return nullptr;
    CsvUserEntry* there = target->users.first;
    while (there != nullptr && std::strcmp(there->user->userid, own->user->userid) != 0) {
        there = there->next;
    }
    return there;
}

std::int64_t CsvGetUserUID(CsvUserEntry* user) noexcept {
    return user != nullptr ? user->user->uid : 0;
}

const char* CsvGetUserUpdateUserid(CsvUserEntry* user) noexcept {
    return user != nullptr ? user->user->upd_userid : nullptr;
}

std::int64_t CsvGetUserUpdateDate(CsvUserEntry* user) noexcept {
    return user != nullptr ? user->user->upd_date : 0;
}

// Returns the record embedded in the entry, refilled at each call. The caller must not free it,
// and values held in it from an earlier call are replaced.
CsvUserInfo* CsvRetrieveUserInfo(CsvUserEntry* user) noexcept {
    try {
        if (user == nullptr) return nullptr;
        CsvUserInfo& info = user->info;
        info = CsvUserInfo{};
        CsPointUserInfo(user->user, &info);
        info.user_type = CsUserTypeFromRecord(user->user->admin);
        info.passwd_exp = user->user->passwd_exp;
        info.time_out = user->user->time_out;
        // The printer name needs a usable session; without one the field stays null and the rest
        // of the record is still delivered.
        if (CsvServer* s = CsSession(user->session)) {
            info.printer_name = CsPrinterNameForId(s, user->user->pid);
        }
        return &info;
    } catch (...) {
        // Nothing may leave a noexcept function, so a failure while the record is filled becomes a
        // null result.
        return nullptr;
    }
}

// --- Adding, changing and deleting ----------------------------------------------------------

CsvStatus CsvUserAdd(CsvServer* session, const CsvUserInfo* info, int keep_password) noexcept {
    return CsGuarded(session, [&] {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsStatusStart(nullptr);
        if (info == nullptr) return CsRefused(s, kCsKindUserAdd);
        KovUser record;
        // No printer to keep is passed, as there is no earlier entry.
        BuildUser(s, *info, nullptr, &record);
        KovPasswdRC rule = 0;
        KovCS rc;
        {
            CsKeepPasswords keep(s, keep_password != 0);
            rc = CsCall(s, CsOps().req.user_add, &record, &rule);
        }
        // The clear password is no longer needed once the request has returned, so it is wiped
        // before any of the returns below.
        KovCSP_Wipe(record.passwd, sizeof record.passwd);
        CsvStatus status = CsStatusStart(s);
        CsConvertReturnCode(&status, s, rc, kCsKindUserAdd);
        CsPasswordRuleReason(s, &status, rule, keep_password != 0);
        if (status.rc != CSV_RC_SUCCESS) return status;
        // Copied after the request, so anything the request wrote into the record is kept too. The
        // null password leaves the field empty.
        KovUser* kept = KeptCopy(record, nullptr);
        // Either allocation may fail. AddUser takes ownership on success only, so the copy is
        // freed here otherwise.
        if (kept == nullptr || AddUser(s, kept) == nullptr) {
            std::free(kept);
            return CsNoMemory(s);
        }
        return status;
    });
}

// Sends a complete record built from `info`. Mode 0 sends no new password, any other mode passes
// `new_password`, and mode 2 also sets the flag for passwords stored as given.
CsvStatus CsvUserUpdate(CsvServer* session, CsvUserEntry* user, const CsvUserInfo* info,
                        const char* new_password, int password_mode) noexcept {
    return CsGuarded(session, [&] {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsStatusStart(nullptr);
        if (CsOwnEntry(s, user) == nullptr || info == nullptr)
            return CsRefused(s, kCsKindUserUpdate);
        KovUser record;
        // The entry's present pid is handed over so that an info record carrying the
        // unknown-printer name does not change the printer.
        BuildUser(s, *info, &user->user->pid, &record);
        KovPasswdRC rule = 0;
        KovCS rc;
        {
            CsKeepPasswords keep(s, password_mode == 2);
            rc = CsCall(s, CsOps().req.user_update, &record,
                        password_mode != 0 ? new_password : nullptr, &rule);
        }
        // Puts the entry's former password field back over the one from `info`, before the record
        // can be stored in the entry below.
        CsCopyCut(record.passwd, sizeof record.passwd, user->user->passwd);
        CsvStatus status = CsStatusStart(s);
        CsConvertReturnCode(&status, s, rc, kCsKindUserUpdate);
        // Always passes false, so even in mode 2 a refusal by another rule carries the
        // password-refused reason.
        CsPasswordRuleReason(s, &status, rule, false);
        // In place: the entry's information record keeps pointing at it.
        if (status.rc == CSV_RC_SUCCESS) *user->user = record;
        // Has to follow the assignment above, which still needs the restored password field. It
        // also runs after a failed update.
        KovCSP_Wipe(record.passwd, sizeof record.passwd);
        return status;
    });
}

CsvStatus CsvUserDelete(CsvServer* session, CsvUserEntry* user) noexcept {
    return CsGuarded(session, [&] {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsStatusStart(nullptr);
        if (CsOwnEntry(s, user) == nullptr) return CsRefused(s, kCsKindUserDelete);
        // The request works on a copy, so the entry is unchanged if the deletion fails.
        KovUser record = *user->user;
        const KovCS rc = CsCall(s, CsOps().req.user_delete, &record);
        CsvStatus status = CsStatusStart(s);
        CsConvertReturnCode(&status, s, rc, kCsKindUserDelete);
        // After success the entry is gone and the caller's pointer with it; after a failure the
        // entry stays listed.
        if (status.rc == CSV_RC_SUCCESS) DeleteUser(s, user);
        return status;
    });
}

// --- User numbers ------------------------------------------------------------------------------

CsvStatus CsvGetFirstAvailUserUID(CsvServer* session, std::int64_t* uid) noexcept {
    return CsGuarded(session, [&] { return CsIdNumber(session, true, 0, uid); });
}

CsvStatus CsvGetMaxAvailUserUID(CsvServer* session, std::int64_t* uid) noexcept {
    return CsGuarded(session, [&] { return CsIdNumber(session, true, 1, uid); });
}

CsvStatus CsvGetLastUID(CsvServer* session, std::int64_t* uid) noexcept {
    return CsGuarded(session, [&] {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsStatusStart(nullptr);
        // Starts null so that the free below has a defined value even if the request delivers
        // nothing.
        KovSystem* system = nullptr;
        const KovCS rc = CsCall(s, CsOps().req.system_get_info, &system);
        CsvStatus status = CsStatusStart(s);
        CsConvertReturnCode(&status, s, rc, kCsKindLastUid);
        // User numbers end just below the smallest group number: with min_gid 5000 the result is
        // 4999. The widening comes before the subtraction, so it is done in 64 bits.
        if (status.rc == CSV_RC_SUCCESS && system != nullptr && uid != nullptr) {
            *uid = static_cast<std::int64_t>(system->min_gid) - 1;
        }
        // The system record belongs to this call and is released whatever the status, after its
        // value has been taken.
        KovCS_SystemFree(system);
        return status;
    });
}

// Refreshes one entry's record from the server without appending to the list; the entry's address
// and the pointers into its record stay the same.
CsvStatus CsvGetLatestUserInfo(CsvServer* session, CsvUserEntry* user, int with_password) noexcept {
    return CsGuarded(session, [&] {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsStatusStart(nullptr);
        if (CsOwnEntry(s, user) == nullptr) return CsRefused(s, kCsKindUserQuery);
        // Asks by number, which is also what OneUserQueryCallback compares. The string must
        // outlive the request that reads it.
        const std::string uid = std::to_string(user->user->uid);
        CsNewTarget(s).user = user;
        KovCS rc;
        {
            CsKeepPasswords keep(s, with_password != 0);
            // The return code is converted without CsWithRows, unlike in the list queries: this
            // callback allocates nothing and never sets the failed flag.
            rc = CsCall(s, CsOps().req.user_query, uid.c_str(), nullptr, 0, 0, 0,
                        OneUserQueryCallback);
        }
        CsvStatus status = CsStatusStart(s);
        return CsConvertReturnCode(&status, s, rc, kCsKindUserQuery);
    });
}

// --- The lists of a user ------------------------------------------------------------------------

CsvStatus CsvUserGroupQuery(CsvServer* session, CsvUserEntry* user,
                            const char* user_condition) noexcept {
    return CsGuarded(session, [&] {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsStatusStart(nullptr);
        // The entry says where the groups go and the condition which are asked for; the two are
        // not compared, so the caller must pass the condition that belongs to this user.
        if (CsOwnEntry(s, user) == nullptr || !CsConditionOk(user_condition)) {
            return CsRefused(s, kCsKindGroupQuery);
        }
        CsvStatus status = CsStatusStart(s);
        // Groups already read are not read again, even for another condition; CsvUserGroupFree
        // makes a new query possible.
        if (user->groups.retrieved) return status;
        CsvUserGroupEntry* const before = user->groups.last;
        CsNewTarget(s).user = user;
        const KovCS rc = CsCall(s, CsOps().req.group_query, user_condition, nullptr, 0, 0, 0,
                                UserGroupQueryCallback);
        CsConvertReturnCode(&status, s, CsWithRows(s, rc), kCsKindGroupQuery);
        if (status.rc == CSV_RC_SUCCESS) {
            user->groups.retrieved = true;
        } else {
            // Frees just the nodes appended by this query, each with the group record it took
            // over.
            CsTrimTo(&user->groups, before, [](CsvUserGroupEntry* node) {
                KovCS_GroupFree(node->group);
                std::free(node);
            });
        }
        return status;
    });
}

CsvUserGroupEntry* CsvGetFirstUserGroup(CsvUserEntry* user) noexcept {
    return user != nullptr ? user->groups.first : nullptr;
}

CsvUserGroupEntry* CsvGetNextUserGroup(CsvUserGroupEntry* group) noexcept {
    return group != nullptr ? group->next : nullptr;
}

// Frees the nodes and their group records; pointers from CsvGetFirstUserGroup and
// CsvGetNextUserGroup are invalid afterwards.
void CsvUserGroupFree(CsvUserEntry* user) noexcept {
    if (user != nullptr) CsFreeUserGroups(&user->groups);
}

CsvStatus CsvUserApplGroupQuery(CsvServer* session, CsvUserEntry* user,
                                const char* sec_ids) noexcept {
    return CsGuarded(session, [&] {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsStatusStart(nullptr);
        if (CsOwnEntry(s, user) == nullptr) return CsRefused(s, kCsKindIdApplGroupQuery);
        // The entry supplies the list and `sec_ids` decides which permission rows are taken; the
        // user's own number is not added to it.
        return CsQueryIdApplGroups(s, &user->applgroups, sec_ids);
    });
}

CsvUserApplGroupEntry* CsvGetFirstUserApplGroup(CsvUserEntry* user) noexcept {
    return user != nullptr ? user->applgroups.first : nullptr;
}

CsvUserApplGroupEntry* CsvGetLastUserApplGroup(CsvUserEntry* user) noexcept {
    return user != nullptr ? user->applgroups.last : nullptr;
}

CsvUserApplGroupEntry* CsvGetNextUserApplGroup(CsvUserApplGroupEntry* group) noexcept {
    return group != nullptr ? group->next : nullptr;
}

// Needed before a query with other ids, since a list already read is not queried again.
void CsvUserApplGroupFree(CsvUserEntry* user) noexcept {
    if (user != nullptr) CsFreeIdApplGroups(&user->applgroups);
}

CsvStatus CsvUserFolderQuery(CsvServer* session, CsvUserEntry* user, const char* sec_ids) noexcept {
    return CsGuarded(session, [&] {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsStatusStart(nullptr);
        if (CsOwnEntry(s, user) == nullptr) return CsRefused(s, kCsKindFolderQuery);
        // Refuses a malformed id list and returns at once if the folders have already been read.
        return CsQueryIdFolders(s, &user->folders, sec_ids);
    });
}

CsvUserFolderEntry* CsvGetFirstUserFolder(CsvUserEntry* user) noexcept {
    return user != nullptr ? user->folders.first : nullptr;
}

CsvUserFolderEntry* CsvGetLastUserFolder(CsvUserEntry* user) noexcept {
    return user != nullptr ? user->folders.last : nullptr;
}

CsvUserFolderEntry* CsvGetNextUserFolder(CsvUserFolderEntry* folder) noexcept {
    return folder != nullptr ? folder->next : nullptr;
}

void CsvUserFolderFree(CsvUserEntry* user) noexcept {
    if (user != nullptr) CsFreeIdFolders(&user->folders);
}

// --- Administration rights -------------------------------------------------------------------

CsvStatus CsvRetrieveIdsUser(CsvServer* session, CsvUserEntry* user) noexcept {
    return CsGuarded(session, [&] {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsStatusStart(nullptr);
        if (CsOwnEntry(s, user) == nullptr) return CsRefused(s, kCsKindUserQuery);
        const std::int32_t before = user->right_count;
        CsNewTarget(s).user = user;
        const KovCS rc =
            CsCall(s, CsOps().req.user_group_id_query, user->user->uid, UserIdQueryCallback);
        CsvStatus status = CsStatusStart(s);
        CsConvertReturnCode(&status, s, CsWithRows(s, rc), kCsKindUserQuery);
        // Rolls back by count alone: with 40 rows before and 25 added, the count returns to 40.
        // The array keeps its larger capacity, and later rows overwrite the unused part.
        if (status.rc != CSV_RC_SUCCESS) user->right_count = before;
        return status;
    });
}

std::int32_t CsvGetNumIdsUser(CsvUserEntry* user) noexcept {
    return user != nullptr ? user->right_count : 0;
}

KovUsrGrpId CsvGetIdUser(CsvUserEntry* user, std::int32_t index) noexcept {
    // An index outside 0 to count minus 1 gives a zeroed record, not an error, so callers should
    // take the limit from CsvGetNumIdsUser.
    if (user == nullptr || index < 0 || index >= user->right_count) return KovUsrGrpId{};
    // Returned by value, so it stays usable after the array is regrown or freed.
    return user->rights[index];
}

void CsvIdsUserFree(CsvUserEntry* user) noexcept {
    if (user == nullptr) return;
    // Pointer, count and capacity must be reset together: a capacity left above 0 would make the
    // next query write through the null pointer.
    std::free(user->rights);
    user->rights = nullptr;
    user->right_count = user->right_capacity = 0;
}

CsvStatus CsvIdUserAdd(CsvServer* session, CsvUserEntry* user, CsvUserEntry* holder_user,
                       CsvGroupEntry* holder_group, std::uint32_t perms) noexcept {
    return CsGuarded(session, [&] {
        return ChangeRight(session, user, holder_user, holder_group, perms, RightChange::kAdd);
    });
}

CsvStatus CsvIdUserUpdate(CsvServer* session, CsvUserEntry* user, CsvUserEntry* holder_user,
                          CsvGroupEntry* holder_group, std::uint32_t perms) noexcept {
    return CsGuarded(session, [&] {
        return ChangeRight(session, user, holder_user, holder_group, perms, RightChange::kUpdate);
    });
}

CsvStatus CsvIdUserDelete(CsvServer* session, CsvUserEntry* user, CsvUserEntry* holder_user,
                          CsvGroupEntry* holder_group) noexcept {
    return CsGuarded(session, [&] {
        // The 0 merely fills the parameter; ChangeRight does not send it for a delete.
        return ChangeRight(session, user, holder_user, holder_group, 0, RightChange::kDelete);
    });
}

// --- Password expiry -----------------------------------------------------------------------------

int CsvUserExpired(CsvUserEntry* user, const char* date, const char* format) noexcept {
    if (user == nullptr || date == nullptr) return 0;
    KovDateType low = 0;
    KovDateType high = 0;
    // A date text stands for a span from low to high, and just its beginning is used. A text that
    // cannot be converted counts as not expired.
    if (KovDate_StringToDate(date, format, 'Z', &low, &high) != 0) return 0;
    // A date equal to the last update already counts as expired: with last_update 100, a low of
    // 100 gives 1 and a low of 99 gives 0.
    return low >= user->user->last_update ? 1 : 0;
}
