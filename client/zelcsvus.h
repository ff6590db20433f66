// Users and groups as the administration units keep them (zelcsvus.cpp
// users, zelcsvus_passwd.cpp the logged-on user's password and user
// information, zelcsvgp.cpp groups), and what those units and the cabinet
// unit (zelcsvfl_cabinets.cpp) share: the entries of the session's user
// and group lists, the lists an entry keeps, the bracket of one request,
// the checks of the condition texts an application passes, the bracket of
// the password-keeping capability, and the reasons of password refusals.

#ifndef CLIENT_ZELCSVUS_H_
#define CLIENT_ZELCSVUS_H_

#include <cstdint>
#include <utility>

#include "client/zelcsv_ops.h"
#include "client/zelcsvlg.h"
#include "wire/zelcs_results.h"

// A user of the session's user list, in delivery order; the handle is the
// entry's address.
struct CsvUserEntry {
    KovUser* user;     // owned (KovCS_UserFree)
    CsvUserInfo info;  // filled on request; its texts point into `user`
    CsList<CsvUserGroupEntry> groups;
    CsList<CsvIdApplGroupEntry> applgroups;
    CsList<CsvIdFolderEntry> folders;
    KovUsrGrpId* rights;  // administration rights over the user
    std::int32_t right_count;
    std::int32_t right_capacity;
    CsvServer* session;
    CsvUserEntry* prev;
    CsvUserEntry* next;
};

// A group of the session's group list, in delivery order.
struct CsvGroupEntry {
    KovGroup* group;    // owned (KovCS_GroupFree)
    CsvGroupInfo info;  // filled on request; its texts point into `group`
    CsList<CsvGroupUserEntry> users;
    CsList<CsvIdApplGroupEntry> applgroups;
    CsList<CsvIdFolderEntry> folders;
    CsvServer* session;
    CsvGroupEntry* prev;
    CsvGroupEntry* next;
};

// --- Lists ------------------------------------------------------------------------

// Empty an entry's lists (with what their nodes own) and clear their flags.
void CsFreeUserGroups(CsList<CsvUserGroupEntry>* list);
void CsFreeGroupUsers(CsList<CsvGroupUserEntry>* list);
void CsFreeIdApplGroups(CsList<CsvIdApplGroupEntry>* list);
void CsFreeIdFolders(CsList<CsvIdFolderEntry>* list);

// Fill an entry's lists of the application groups and the folders that the
// security-id list `sec_ids` has its own permission rows for, once (a
// retrieved list sends nothing); a malformed list is refused. A failed
// request leaves the list as it was.
CsvStatus CsQueryIdApplGroups(CsvServer* s, CsList<CsvIdApplGroupEntry>* list, const char* sec_ids);
CsvStatus CsQueryIdFolders(CsvServer* s, CsList<CsvIdFolderEntry>* list, const char* sec_ids);

// --- Requests -----------------------------------------------------------------------

// Runs request operation `op` of the session's connection with `args` in a
// CsRequest bracket; 8 when the operation table has none.
template <typename Op, typename... Args>
KovCS CsCall(CsvServer* s, Op op, Args&&... args) {
    if (op == nullptr) return kKovCSNotPossible;
    CsRequest running(s);
    return op(&s->conn, std::forward<Args>(args)...);
}

// The kind of the per-entry application-group queries.
inline constexpr int kCsKindIdApplGroupQuery = 48;

// `entry` when it is an entry of the session's lists, else null (a null
// entry, or one of another session).
template <typename Entry>
Entry* CsOwnEntry(const CsvServer* s, Entry* entry) {
    return entry != nullptr && entry->session == s ? entry : nullptr;
}

// Runs `body`, the work of a public function of `session`, turning an
// exception (no memory) into 9/1.
template <typename Body>
CsvStatus CsGuarded(CsvServer* session, Body body) noexcept {
    try {
        return body();
    } catch (...) {
        return CsNoMemory(CsSession(session));
    }
}

// A user number (`of_user`) or group number of the server: `mode` 0 the
// first free, 1 the highest used plus one.
CsvStatus CsIdNumber(CsvServer* session, bool of_user, std::int32_t mode, std::int64_t* id);

// Whether a user or group condition text is a quoted SQL string literal or
// one decimal number, and whether a security-id list is "= n" or
// "IN (n, n, ...)": the forms the server takes.
bool CsConditionOk(const char* text);
bool CsSecIdListOk(const char* text);

// While it lives, the session's connection asks for passwords as they are
// stored (capability bit 0x08000000), when `on`: a local session's
// operations then hand out stored hashes and store a password as given; a
// server never takes the bit from a client.
class CsKeepPasswords {
  public:
    CsKeepPasswords(CsvServer* s, bool on);
    ~CsKeepPasswords();
    CsKeepPasswords(const CsKeepPasswords&) = delete;
    CsKeepPasswords& operator=(const CsKeepPasswords&) = delete;

  private:
    CsvServer* s_;
    bool set_;
};

// Refines a status of result 6 by the password-rule result of a user add
// or update: 1 (shorter than the minimum) reason 29 with the first insert
// at the cached minimum length (empty without cached parameters), 2 (the
// security exit) 30, 0 reason 32, or 0 with `keep_password`.
void CsPasswordRuleReason(CsvServer* s, CsvStatus* status, KovPasswdRC rule, bool keep_password);

// --- User records --------------------------------------------------------------------

// Points the texts of `info` at the record's and sets its user number;
// the other members are the caller's.
void CsPointUserInfo(KovUser* user, CsvUserInfo* info);
// Copies the descriptive texts `info` gives (every text but the user id,
// the password and the printer name) into the record, each cut to its
// field.
void CsCopyUserTexts(const CsvUserInfo& info, KovUser* user);

#endif  // CLIENT_ZELCSVUS_H_
