// The catalogue reads that the logon and the security-id checks share: the
// table the catalogue installs (KovCS_SetLogonReads), the per-request check
// of a caller that it makes possible, and the security-id list of a user
// built from that user's groups. It sits below the logon (zelcs_logon.cpp)
// and the checks (zelcs_secid.cpp), which both read the table through here
// and never through each other.

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/zelsys.h"
#include "platform/zeltrace.h"
#include "request/zelcs_session.h"
#include "request/zelcs_users_int.h"
#include "server/zelsrvr_request.h"

namespace {

constexpr std::size_t kSecIdListSize = 30720;  // the security-id list's buffer

std::atomic<const KovCSLogonReads*> g_reads{nullptr};

void Trace(const char* function, const char* format, int value) {
    if (!KovTRACE_On(kKovTraceCompRequest, kKovTraceInfo)) return;
    KovTRACE_Function = function;
    KovTRACE_PInfo(format, value);
}

// The request loop's check of a caller whose identity token verified: the
// user must still exist under that user number with access not revoked,
// and the request's rights come from the catalogue as they are now.
int CatalogUserCheck(KovServer* connection, std::int32_t user, const char* user_id,
                     KovSecId** sec_id) {
    *sec_id = nullptr;
    const KovCSLogonReads* reads = KovCSP_LogonReads();
    if (reads == nullptr || reads->user_check == nullptr) return kKovCSNotAuthorised;
    KovCS rc = KovCS_Startup(connection);
    if (rc != 0) return rc;
    rc = KovDB_Init(connection);
    if (rc != 0) return KovCS_Shutdown(connection, rc);
    // Only what the check uses is read: the number, authority and time-out.
    KovUser row{};
    rc = reads->user_check(connection, user_id != nullptr ? user_id : "", &row);
    if (rc == kKovCSNotFound ||
        (rc == 0 && (row.uid != user || (row.admin & kKovCSRevoked) != 0))) {
        rc = kKovCSNotAuthorised;
    }
    char* list = nullptr;
    if (rc == 0) rc = KovCSP_CreateSecIds(connection, user, &list);
    KovDB_Term(connection, rc);
    if (rc == 0) {
        auto* id = static_cast<KovSecId*>(std::calloc(1, sizeof(KovSecId)));
        if (id == nullptr) {
            std::free(list);
            rc = kKovCSNoMemory;
        } else {
            id->user = user;
            id->list = list;
            id->authority = row.admin;
            id->time_out = row.time_out;
            *sec_id = id;
        }
    }
    return KovCS_Shutdown(connection, rc);
}

}  // namespace

void KovCS_SetLogonReads(const KovCSLogonReads* reads) {
    g_reads.store(reads, std::memory_order_release);
    KovSERVP_SetUserCheck(reads != nullptr ? CatalogUserCheck : nullptr);
}

const KovCSLogonReads* KovCSP_LogonReads() {
    return g_reads.load(std::memory_order_acquire);
}

KovCS KovCSP_CreateSecIds(KovServer* server, std::int32_t user, char** list) {
    *list = nullptr;
    const KovCSLogonReads* reads = KovCSP_LogonReads();
    if (reads == nullptr || reads->group_query == nullptr || reads->group_query_next == nullptr) {
        return kKovCSFailed;
    }
    std::vector<std::int32_t> groups;
    KovGroup group{};
    int rc = reads->group_query(server, nullptr, nullptr, user, 0, &group);
    while (rc == 0) {
        groups.push_back(group.gid);
        rc = reads->group_query_next(server, &group);
    }
    if (rc != kKovCSNotFound) return rc;

    std::string text = groups.empty() ? "= " + std::to_string(user) : "IN (" + std::to_string(user);
    for (std::int32_t gid : groups) text += ", " + std::to_string(gid);
    if (!groups.empty()) text += ")";
    // A list that does not fit is refused whole: a cut list would drop
    // groups from the user's rights without a word.
    if (text.size() + 1 > kSecIdListSize) {
        Trace("KovCSP_CreateSecIds", "Security-id list too long for user %d", user);
        return kKovCSFailed;
    }
    *list = strdup(text.c_str());
    return *list != nullptr ? 0 : kKovCSNoMemory;
}
