// What the users, groups and administration-rights units share
// (zelcs_users_int.h) and their installed catalogue table
// (zelcs_users_cat.h).

#include "request/zelcs_users_int.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "db/zelsys.h"
#include "platform/zelmsgs.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_passwd.h"
#include "request/zelcs_session.h"
#include "server/zelcsx.h"

namespace {

// Query type of the logon reads' user query that reads one row, its hash
// included, by the user number given as text.
constexpr int kUserQueryFirst = 3;

// Null until a table is installed. Only the pointer is kept, so the installed table has to outlive
// its use here; the release store and acquire load let a thread that sees the pointer also see
// what was written to the table before it was installed.
std::atomic<const KovCSUsersCatalog*> g_catalog{nullptr};

}  // namespace

void KovCS_SetUsersCatalog(const KovCSUsersCatalog* catalog) {
    g_catalog.store(catalog, std::memory_order_release);
}

const KovCSUsersCatalog* KovCSP_UsersCatalog() {
    return g_catalog.load(std::memory_order_acquire);
}

KovCS KovCSP_StoredUser(KovServer* server, KovId uid, KovUser* row) {
    const KovCSLogonReads* reads = KovCSP_LogonReads();
    // Without the logon reads this ends before *row is touched; past this point the row is cleared
    // first, so nothing from an earlier read stays in it.
    if (reads == nullptr || reads->user_query == nullptr) return kKovCSFailed;
    *row = KovUser{};
    const std::string text = std::to_string(uid);
    return reads->user_query(server, text.c_str(), nullptr, kUserQueryFirst, row);
}

bool KovCSP_AuthorityReaches(const KovServer* server, KovUsrAdmin admin) {
    if ((admin & kKovCSSystemAdmin) != 0 && !KovCSP_HasAuthority(server, kKovCSSystemAdmin))
        return false;
    // The two tests add up: stored bits 0x14 need a caller who passes both, so 0x10 alone fails at
    // the first. Stored bits with neither 0x4 nor 0x10, such as 0x8, are reached without any test.
    if ((admin & 0x10) != 0 && !KovCSP_HasAuthority(server, 0x14)) return false;
    return true;
}

KovCSP_UserSystem::KovCSP_UserSystem(KovServer* server) : system_(server->system) {
    if (system_ != nullptr) return;
    // Comes from calloc because the deleter of own_ calls std::free; the connection's cached
    // parameters are only borrowed and never freed here.
    own_.reset(static_cast<KovSystem*>(std::calloc(1, sizeof(KovSystem))));
    if (own_ == nullptr) {
        rc_ = kKovCSNoMemory;
        return;
    }
    // A failed read still leaves system_ pointing at the copy, and a failed allocation leaves it
    // null, so status() must be 0 before the parameters are used.
    rc_ = KovCSP_UnitOfWork(server, [&] { return KovDB_SystemGetInfo(server, own_.get()); });
    system_ = own_.get();
}

bool KovCSP_InternalLogon(const KovServer* server) {
    return (server->conn.flags1 & kKovCF1InternalLogon) != 0;
}

KovCS KovCSP_PasswordLength(KovServer* server, const char* password) {
    const bool long_allowed = (server->conn.flags1 & kKovCF1SecurityExit) != 0 ||
                              (server->conn.flags2 & kKovCF2LongPasswords) != 0;
    if (long_allowed || std::strlen(password) <= kKovCSShortPassword) return 0;
    std::snprintf(server->msg_text, sizeof server->msg_text, "%s",
                  KovMSGS_GetMessageText(KovMSGS_IndexOf(2214)));
    return kKovCSFailed;
}

KovCS KovCSP_NewPasswordRules(KovServer* server, const KovSystem& system, char* password,
                              KovPasswdRC* status) {
    // Folds in the caller's buffer, so the caller goes on with the folded password.
    if ((system.sys_mask & kKovSysPasswordCase) == 0) KovCSP_Upper(password);
    if (std::strlen(password) < system.passwd_min_len) {
        *status = kKovCSPasswordTooShort;
        return kKovCSNotAuthorised;
    }
    // A refusal here leaves *status as it was: with a minimum of 6, "abc" gives 13 and status 1,
    // while a password over the upper limit gives 6 and no status.
    return KovCSP_PasswordLength(server, password);
}

KovCS KovCSP_SecurityExit(KovServer* server, const char* user_id, const char* password,
                          const char* new_user_id, const char* new_password, int action,
                          KovPasswdRC* status) {
    if ((server->conn.flags1 & kKovCF1SecurityExit) == 0) return 0;
    const std::string address = KovCSP_ClientAddress(server);
    const KovCS rc = KovCSX_Security(server, server->msg_info.user_id, user_id, password,
                                     new_user_id, new_password, action, address.c_str());
    // An exit that reports itself not available counts as no exit, and the change goes ahead.
    if (rc == 0 || rc == kKovCSNotAvailable) return 0;
    if (status != nullptr) *status = kKovCSExitRefused;
    return rc;
}

KovCS KovCSP_HolderFilters(KovServer* server, const KovCSUsersCatalog& cat, KovId id, KovAgid agid,
                           KovFid fid, KovCid cid, bool* passes) {
    const struct {
        std::int32_t key;
        int (*holder)(KovServer*, std::int32_t, KovId);
    } filters[] = {
        {cid, cat.cabinet_holder}, {fid, cat.folder_holder}, {agid, cat.applgroup_holder}};
    *passes = true;
    for (const auto& filter : filters) {
        // A zero key sets no condition: cid 5, fid 0, agid 7 asks the cabinet, then the
        // application group.
        if (filter.key == 0) continue;
        const KovCS rc = filter.holder(server, filter.key, id);
        // A missing row is an answer, not a failure, and one is enough to end the search.
        if (rc == kKovCSNotFound) {
            *passes = false;
            return 0;
        }
        // *passes is still true here, so callers must look at the result first.
        if (rc != 0) return rc;
    }
    return 0;
}
