// The security-id checks (zelcs_secid.h).

#include "request/zelcs_secid.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "request/zelcs_frame.h"
#include "request/zelcs_session.h"
#include "request/zelcs_system.h"

namespace {

// Authority bits that see every user, and every group.
constexpr std::uint16_t kSeesUsers = 0xc;
// The two masks share 0x4, which sees users and groups alike; 0x8 adds users alone and 0x20 groups
// alone.
constexpr std::uint16_t kSeesGroups = 0x24;

// Administration-right bits that let the holder see a user or group.
constexpr KovUsrGrpIdPerms kRightSees = 0x3;

// The group array grows by this many entries at a time.
constexpr int kGroupStep = 100;

// Whether the "IN (" list holds `id` as one of its numbers. An occurrence
// of the digits counts only when it follows "(" or ", " and the list's next
// "," (or, after the last number, ")") begins right where it ends.
bool InListHolds(std::string_view list, std::int32_t id) {
    // For id 20 in "IN (120, 20)" the first hit lies inside 120 and has no opening before it, so
    // the search resumes after the comma; the second follows ", " and ends at ")", which counts.
    // Id 12 in "IN (120)" opens rightly but ends one character early.
    const std::string digits = std::to_string(id);
    std::size_t from = 0;
    while (from < list.size()) {
        const std::size_t at = list.find(digits, from);
        if (at == std::string_view::npos) return false;
        const bool opens =
            (at >= 1 && list[at - 1] == '(') || (at >= 2 && list.substr(at - 2, 2) == ", ");
        std::size_t end = list.find(',', at);
        if (end == std::string_view::npos) end = list.find(')', at);
        if (opens && end == at + digits.size()) return true;
        if (end == std::string_view::npos) return false;
        // The rest of the entry just tested cannot match, since a match has to begin at the
        // entry's start.
        from = end + 1;
    }
    return false;
}

}  // namespace

// Numbers below this one are users, the others groups. A missing system record and a stored 0 both
// give the default.
std::int32_t KovCSP_MinGid(const KovServer* server) {
    const std::int32_t stored = server->system != nullptr ? server->system->min_gid : 0;
    return stored != 0 ? stored : kKovDefaultMinGid;
}

// Works on the text of the caller's own list, without a query: either "IN (" with several numbers
// or "= " with a single one.
KovCS KovCSP_CheckSecIdToId(const KovServer* server, std::int32_t id) {
    const char* list = server->sec_id != nullptr ? server->sec_id->list : nullptr;
    if (list == nullptr) return kKovCSNotAuthorised;
    const std::string_view text(list);
    if (text.starts_with("IN (")) return InListHolds(text, id) ? 0 : kKovCSNotAuthorised;
    if (text.size() < 2 || text[0] != '=' || text[1] != ' ') return kKovCSNotAuthorised;
    std::int32_t user = 0;
    const auto [end, ec] = std::from_chars(text.data() + 2, text.data() + text.size(), user);
    (void)end;
    // The error code has to be tested as well: after a failed conversion `user` is still 0 and
    // would match id 0.
    return ec == std::errc() && user == id ? 0 : kKovCSNotAuthorised;
}

KovCS KovCSP_GetUserGroupId(KovServer* server, std::int32_t id, KovUsrGrpIdPerms* bits) {
    *bits = 0;
    const KovCSLogonReads* reads = KovCSP_LogonReads();
    if (reads == nullptr || reads->user_group_id_query == nullptr ||
        reads->user_group_id_query_next == nullptr) {
        return kKovCSFailed;
    }
    // A caller without a list holds nothing: no query, which without a
    // holder condition would count every holder's rights.
    const char* list = server->sec_id != nullptr ? server->sec_id->list : nullptr;
    if (list == nullptr) return 0;
    KovUsrGrpId right{};
    // The caller's list is the holder condition, and the rows' bits are joined: a right of 0x1
    // held directly and one of 0x2 held through a group give 0x3.
    int rc = reads->user_group_id_query(server, id, list, &right);
    while (rc == 0) {
        *bits |= right.perms;
        rc = reads->user_group_id_query_next(server, &right);
    }
    return KovCSP_NoneIsSuccess(rc);
}

// Collects the group numbers that KovCSP_AccessGroup later compares with. The caller owns the
// array and releases it with std::free; it is null when the count is 0.
KovCS KovCSP_AccessGroupInit(KovServer* server, int* count, std::int32_t** groups) {
    *count = 0;
    *groups = nullptr;
    // No list is needed here, because KovCSP_AccessGroup tests the same authority before it looks
    // at the array.
    if (KovCSP_HasAuthority(server, kSeesGroups)) return 0;
    const KovCSLogonReads* reads = KovCSP_LogonReads();
    if (reads == nullptr || reads->group_query == nullptr || reads->group_query_next == nullptr) {
        return kKovCSFailed;
    }
    if (server->sec_id == nullptr) return 0;
    std::int32_t* array = nullptr;
    int used = 0;
    int room = 0;
    KovGroup group{};
    int rc = reads->group_query(server, nullptr, nullptr, server->sec_id->user, 0, &group);
    while (rc == 0) {
        if (used == room) {
            // The result goes to a separate pointer so that the old array can still be freed when
            // memory runs out.
            void* grown = std::realloc(array, sizeof(std::int32_t) * (room + kGroupStep));
            if (grown == nullptr) {
                rc = kKovCSNoMemory;
                break;
            }
            array = static_cast<std::int32_t*>(grown);
            room += kGroupStep;
        }
        array[used++] = group.gid;
        rc = reads->group_query_next(server, &group);
    }
    if (rc != kKovCSNotFound) {
        std::free(array);
        return rc;
    }
    *count = used;
    *groups = array;
    return 0;
}

// Pure comparison without a query; `count` and `groups` are those KovCSP_AccessGroupInit
// delivered.
int KovCSP_AccessGroup(const KovServer* server, const KovGroup* group, int count,
                       const std::int32_t* groups) {
    if (KovCSP_HasAuthority(server, kSeesGroups)) return 1;
    for (int i = 0; i < count; ++i) {
        if (groups[i] == group->gid || groups[i] == group->id) return 1;
    }
    return server->sec_id != nullptr && group->id == server->sec_id->user ? 1 : 0;
}

// Tests go from cheap to costly: authority and the caller's own number, then administration
// rights, then the group's row. An id that may not be seen is no failure: the result is 0 with
// *visible 0, so callers must test both.
KovCS KovCSP_IdAccess(KovServer* server, std::int32_t id, int count, const std::int32_t* groups,
                      int* visible) {
    *visible = 0;
    if (id == 0) {
        *visible = 1;
        return 0;
    }
    const bool is_user = id < KovCSP_MinGid(server);
    if (is_user && (KovCSP_HasAuthority(server, kSeesUsers) ||
                    (server->sec_id != nullptr && server->sec_id->user == id))) {
        *visible = 1;
        return 0;
    }
    if (!is_user && KovCSP_HasAuthority(server, kSeesGroups)) {
        *visible = 1;
        return 0;
    }
    KovUsrGrpIdPerms bits = 0;
    KovCS rc = KovCSP_GetUserGroupId(server, id, &bits);
    if (rc != 0) return rc;
    if ((bits & kRightSees) != 0) {
        *visible = 1;
        return 0;
    }
    // A user has no further way to become visible; what follows applies to groups.
    if (is_user) return 0;

    // The group's own row decides: read it, and read on to the end so that
    // the cursor closes.
    const KovCSLogonReads* reads = KovCSP_LogonReads();
    const std::string filter = std::to_string(id);
    KovGroup row{};
    KovGroup found{};
    bool any = false;
    rc = reads->group_query(server, filter.c_str(), nullptr, 0, 0, &row);
    while (rc == 0) {
        // `row` is overwritten by each read, so the first match is kept aside for the test after
        // the loop.
        if (!any) found = row;
        any = true;
        rc = reads->group_query_next(server, &row);
    }
    if (rc != kKovCSNotFound) return rc;
    if (any) *visible = KovCSP_AccessGroup(server, &found, count, groups);
    return 0;
}

// Stricter than KovCSP_CheckSecIdToId: the whole text must fit one of the two forms. After false,
// `ids` may hold the numbers read so far.
bool KovCSP_ParseSecIdList(std::string_view text, std::vector<std::int32_t>* ids) {
    std::size_t p = 0;
    const auto blanks = [&] {
        while (p < text.size() && text[p] == ' ') ++p;
    };
    const auto number = [&] {
        blanks();
        std::int32_t id = 0;
        const auto [end, ec] = std::from_chars(text.data() + p, text.data() + text.size(), id);
        // Besides text that is no number, this refuses a value beyond 32 bits and a list longer
        // than the limit.
        if (ec != std::errc() || ids->size() == kKovDBMaxListIds) return false;
        ids->push_back(id);
        p = static_cast<std::size_t>(end - text.data());
        blanks();
        return true;
    };
    if (text.starts_with("=")) {
        ++p;
        return number() && p == text.size();
    }
    if (!text.starts_with("IN (")) return false;
    p = 4;
    for (;;) {
        // A number is required after the bracket and after each comma, so "IN ()" and "IN (3,)"
        // fail.
        if (!number()) return false;
        if (p < text.size() && text[p] == ',') {
            ++p;
            continue;
        }
        // The length is compared first, which keeps text[p] inside the text and refuses anything
        // behind the bracket.
        return p + 1 == text.size() && text[p] == ')';
    }
}

KovCS KovCSP_ForeignListCheck(KovServer* server, const char* sec_ids) {
    if (sec_ids == nullptr) return 0;
    const KovSecId* me = server->sec_id;
    if (me == nullptr || me->list == nullptr) return kKovCSNotAuthorised;
    // The caller's own list, character for character, needs no check of its ids.
    if (std::strcmp(sec_ids, me->list) == 0) return 0;
    std::vector<std::int32_t> ids;
    if (!KovCSP_ParseSecIdList(sec_ids, &ids)) return kKovCSNotPossible;
    int count = 0;
    std::int32_t* groups = nullptr;
    // The groups are read once and serve all ids of the list.
    KovCS rc = KovCSP_AccessGroupInit(server, &count, &groups);
    for (std::size_t i = 0; rc == 0 && i < ids.size(); ++i) {
        int visible = 0;
        rc = KovCSP_IdAccess(server, ids[i], count, groups, &visible);
        // One id the caller may not see refuses the whole list: with 5 visible and 9 not, "IN (5,
        // 9)" is not authorised.
        if (rc == 0 && visible == 0) rc = kKovCSNotAuthorised;
    }
    std::free(groups);
    return rc;
}
