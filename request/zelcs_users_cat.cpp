// The installed catalogue table of the users and administration-rights
// requests, and the read of one stored user row (zelcs_users_cat.h).

#include "request/zelcs_users_cat.h"

#include <atomic>
#include <string>

#include "request/zelcs_frame.h"
#include "request/zelcs_session.h"

namespace {

// Query type of the logon reads' user query that reads one row, its hash
// included, by the user number given as text.
constexpr int kUserQueryFirst = 3;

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
    if (reads == nullptr || reads->user_query == nullptr) return kKovCSFailed;
    *row = KovUser{};
    const std::string text = std::to_string(uid);
    return reads->user_query(server, text.c_str(), nullptr, kUserQueryFirst, row);
}

bool KovCSP_AuthorityReaches(const KovServer* server, KovUsrAdmin admin) {
    if ((admin & 0x4) != 0 && !KovCSP_HasAuthority(server, 0x4)) return false;
    if ((admin & 0x10) != 0 && !KovCSP_HasAuthority(server, 0x14)) return false;
    return true;
}
