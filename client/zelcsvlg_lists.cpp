// Session lists: the folders, cabinets and groups a session's user may
// see, each filled on first demand by a request-layer query whose row
// callback inserts every delivered record, and the teardown of what a
// folder entry holds.
//
// The folder and cabinet lists are kept in order of name without regard to
// case. A new entry goes before the first entry whose name is not less
// than its own, found by comparing with the tail first (most queries
// deliver in order) and otherwise by halving the span of the list, so that
// an insertion costs about log2 of the count comparisons (the walks
// between the compared entries are pointer steps).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/zelcsv_ops.h"
#include "client/zelcsvfl.h"
#include "client/zelcsvlg.h"
#include "request/zelcs.h"
#include "wire/zelcs_results.h"

namespace {

// Folder query kind of the session lists: no count wanted.
constexpr KovFolderQueryType kFolderQueryAll = 3;
// Capability word 2 bit of a server that keeps cabinets.
constexpr KovConnectFlags2 kCF2Cabinets = 0x2000000;
// Folder permission bit reported by CsvGetAllFolderNames.
constexpr std::uint16_t kFolderFlagBit = 0x100;

// --- Ordered lists -------------------------------------------------------------

// The entry of `list` before which an entry named `name` goes: the first
// whose name (`name_of`) is not less than `name` without regard to case;
// null when it goes after the tail.
template <typename Entry, typename NameOf>
Entry* InsertionPoint(const CsList<Entry>& list, const char* name, NameOf name_of) {
    if (list.count == 0 || ZelOS_stricmp(name, name_of(list.last)) > 0) return nullptr;
    if (list.count == 1 || ZelOS_stricmp(name_of(list.first), name) >= 0) return list.first;
    // The head is less and the tail not less: the point lies at a position
    // from 1 to count - 1. `at` walks to each halving point in turn.
    std::int32_t low = 1, high = list.count - 1, position = 1;
    Entry* at = list.first->next;
    auto walk = [&](std::int32_t to) {
        for (; position < to; ++position) at = at->next;
        for (; position > to; --position) at = at->prev;
    };
    while (low < high) {
        const std::int32_t middle = low + (high - low) / 2;
        walk(middle);
        if (ZelOS_stricmp(name_of(at), name) < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    walk(low);
    return at;
}

// Links `entry` into `list` before `before` (null: at the end).
template <typename Entry>
void LinkBefore(CsList<Entry>* list, Entry* entry, Entry* before) {
    entry->next = before;
    entry->prev = before != nullptr ? before->prev : list->last;
    if (entry->prev != nullptr) {
        entry->prev->next = entry;
    } else {
        list->first = entry;
    }
    if (before != nullptr) {
        before->prev = entry;
    } else {
        list->last = entry;
    }
    ++list->count;
}

const char* FolderName(const CsvFolderEntry* e) {
    return e->display_name;
}
const char* CabinetName(const CsvCabinetEntry* e) {
    return e->cabinet->name;
}

// The security-id text that restricts the session's queries: the one an
// operation set, else the logged-on user's group list.
const char* GroupRestriction(const CsvServer* s) {
    if (s->group_restriction != nullptr) return s->group_restriction;
    return s->conn.sec_id != nullptr ? s->conn.sec_id->list : nullptr;
}

// --- Row callbacks ---------------------------------------------------------------

// Keeps a delivered folder in the session's folder list (`data` is the
// session, `row` a KovFolderPartial). 0: the entry owns the record;
// non-zero when the entry cannot be made (the request layer frees it).
int FolderQueryCallback(void* data, void* row) {
    auto* s = static_cast<CsvServer*>(data);
    auto* folder = static_cast<KovFolderPartial*>(row);
    auto* entry = static_cast<CsvFolderEntry*>(std::calloc(1, sizeof(CsvFolderEntry)));
    if (entry == nullptr) return 1;
    entry->delivered = folder;
    entry->session = s;
    if (folder->owner != nullptr) {
        std::snprintf(entry->display_name, sizeof entry->display_name, "%s (%s)", folder->name,
                      folder->owner->server_name);
    } else {
        std::snprintf(entry->display_name, sizeof entry->display_name, "%s", folder->name);
    }
    CsvFolderEntry* before = InsertionPoint(s->folders, entry->display_name, FolderName);
    if (s->suppress_folder_list_destroy && before != nullptr &&
        ZelOS_stricmp(before->display_name, entry->display_name) == 0) {
        // Listed already: a pattern query that adds to the list drops it.
        std::free(folder);
        std::free(entry);
        return 0;
    }
    LinkBefore(&s->folders, entry, before);
    return 0;
}

int CabinetQueryCallback(void* data, void* row) {
    auto* s = static_cast<CsvServer*>(data);
    auto* entry = static_cast<CsvCabinetEntry*>(std::calloc(1, sizeof(CsvCabinetEntry)));
    if (entry == nullptr) return 1;
    entry->cabinet = static_cast<KovCabinet*>(row);
    LinkBefore(&s->cabinets, entry, InsertionPoint(s->cabinets, CabinetName(entry), CabinetName));
    return 0;
}

int GroupQueryCallback(void* data, void* row) {
    auto* s = static_cast<CsvServer*>(data);
    auto* node = static_cast<KovGroupNode*>(std::calloc(1, sizeof(KovGroupNode)));
    if (node == nullptr) return 1;
    node->group = static_cast<KovGroup*>(row);
    if (s->groups.last != nullptr) {
        s->groups.last->next = node;
    } else {
        s->groups.first = node;
    }
    s->groups.last = node;
    ++s->groups.count;
    return 0;
}

// --- Queries ---------------------------------------------------------------------------

// The folder query of the session with condition `condition` (or none).
CsvStatus QueryFolders(CsvServer* s, const char* condition) {
    CsvStatus status = CsStatusStart(s);
    const CsOpTable& ops = CsOps();
    KovCS rc = kKovCSNotPossible;
    if (ops.req.folder_query != nullptr) {
        CsRequest running(s);
        rc = ops.req.folder_query(&s->conn, GroupRestriction(s), nullptr, condition,
                                  kFolderQueryAll, nullptr, FolderQueryCallback);
    }
    return CsConvertReturnCode(&status, s, rc, kCsKindFolderQuery);
}

CsvStatus RetrieveGroupsForUser(CsvServer* s) {
    CsvStatus status = CsStatusStart(s);
    if (s->groups.retrieved) return status;
    const CsOpTable& ops = CsOps();
    KovCS rc = kKovCSNotPossible;
    if (ops.req.group_query != nullptr) {
        const std::string user = std::to_string(s->user_number);
        CsRequest running(s);
        rc = ops.req.group_query(&s->conn, user.c_str(), nullptr, 0, 0, 0, GroupQueryCallback);
    }
    CsConvertReturnCode(&status, s, rc, kCsKindGroupQuery);
    if (status.rc == CSV_RC_SUCCESS) s->groups.retrieved = true;
    return status;
}

CsvStatus RetrieveGroupsForUserSpecial(CsvServer* s) {
    CsvStatus status = CsStatusStart(s);
    if (s->groups_of_all_retrieved) return status;
    const CsOpTable& ops = CsOps();
    KovCS rc = kKovCSNotPossible;
    if (ops.group_query_special != nullptr) {
        CsRequest running(s);
        rc = ops.group_query_special(&s->conn);
    }
    CsConvertReturnCode(&status, s, rc, kCsKindGroupQuery);
    if (status.rc == CSV_RC_SUCCESS) s->groups_of_all_retrieved = true;
    return status;
}

// The group list of the connection that holds `group`'s documents: the
// session's own, or that of the chained connection the group points at
// (null when the session has no such connection).
KovGroupNode* HeldGroups(CsvServer* s, const KovApplGroup* group) {
    if (group == nullptr || group->owner == nullptr) return s->conn.groups;
    for (KovServerChain* node = s->conn.chain; node != nullptr; node = node->next) {
        if (&node->server == group->owner) return node->server.groups;
    }
    return nullptr;
}

std::int32_t CountOf(const KovGroupNode* node) {
    std::int32_t n = 0;
    for (; node != nullptr; node = node->next) ++n;
    return n;
}

void NamesOf(KovGroupNode* node, CsvGroupName* names) {
    for (std::int32_t i = 0; node != nullptr; node = node->next, ++i) {
        names[i].name = node->group->name;
        names[i].description = node->group->description;
    }
}

// The node of `first`'s list whose group is named exactly `name`, or null.
KovGroupNode* Named(KovGroupNode* first, const char* name) {
    if (name == nullptr) return nullptr;
    for (KovGroupNode* node = first; node != nullptr; node = node->next) {
        if (std::strcmp(node->group->name, name) == 0) return node;
    }
    return nullptr;
}

CsvStatus GroupCountHeld(CsvServer* session, const KovApplGroup* group, std::int32_t* count) {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return CsStatusStart(nullptr);
    CsvStatus status = RetrieveGroupsForUserSpecial(s);
    if (status.rc == CSV_RC_SUCCESS && count != nullptr) *count = CountOf(HeldGroups(s, group));
    return status;
}

void GroupNamesHeld(CsvServer* session, const KovApplGroup* group, CsvGroupName* names) {
    CsvServer* s = CsSession(session);
    if (s == nullptr || names == nullptr) return;
    (void)RetrieveGroupsForUserSpecial(s);
    NamesOf(HeldGroups(s, group), names);
}

void CurrentGroupHeld(CsvServer* session, const KovApplGroup* group, const char* name) {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return;
    s->current_group = nullptr;
    (void)RetrieveGroupsForUserSpecial(s);
    s->current_group = Named(HeldGroups(s, group), name);
}

}  // namespace

// --- Folders ------------------------------------------------------------------------------

CsvStatus CsvFolderQuery(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr || s->folders.count != 0 || !CsGlobals().folders_supported) {
        return CsStatusStart(s);
    }
    return QueryFolders(s, nullptr);
}

CsvStatus CsvSpecialFolderQuery(CsvServer* session, const KovFolder* folder) noexcept {
    CsvServer* s = CsSession(session);
    CsvStatus status = CsStatusStart(s);
    if (s == nullptr || folder == nullptr) return status;
    auto* made = static_cast<KovFolderPartial*>(std::calloc(1, sizeof(KovFolderPartial)));
    if (made == nullptr) return status;
    made->fid = folder->fid;
    std::strncpy(made->name, folder->name, sizeof made->name - 1);
    std::strncpy(made->description, folder->description, sizeof made->description - 1);
    if (FolderQueryCallback(s, made) != 0) std::free(made);
    return status;
}

CsvStatus CsvFolderQueryByName(CsvServer* session, const char* name) noexcept {
    try {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return CsStatusStart(s);
        const char* wanted = name != nullptr ? name : "";
        std::string condition;
        if (!s->force_like_folder_query) {
            for (CsvFolderEntry* e = s->folders.first; e != nullptr; e = e->next) {
                if (std::strcmp(e->display_name, wanted) == 0) return CsStatusStart(s);
            }
            if (std::strchr(wanted, '%') == nullptr) condition = "IN (" + CsQuoted(wanted) + ")";
        }
        if (condition.empty()) {
            if (!s->suppress_folder_list_destroy) CsDestroyFolderList(s);
            condition = "LIKE " + CsQuoted(wanted);
        }
        CsvStatus status = QueryFolders(s, condition.c_str());
        if (status.rc == CSV_RC_SUCCESS && s->folders.count == 0) {
            CsSetStatus(&status, CSV_RC_FAILURE, CSV_REASON_NO_FOLDER_FOUND);
        }
        return status;
    } catch (...) {
        return CsNoMemory(CsSession(session));
    }
}

std::int32_t CsvGetNumFolders(CsvServer* session) noexcept {
    (void)CsvFolderQuery(session);
    return CsvGetNumFoldersNoQuery(session);
}

std::int32_t CsvGetNumFoldersNoQuery(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    return s != nullptr ? s->folders.count : 0;
}

CsvStatus CsvGetAllFolderNames(CsvServer* session, CsvFolderName* names) noexcept {
    CsvStatus status = CsvFolderQuery(session);
    CsvServer* s = CsSession(session);
    if (s == nullptr || names == nullptr) return status;
    std::int32_t i = 0;
    for (CsvFolderEntry* e = s->folders.first; e != nullptr; e = e->next, ++i) {
        names[i].name = e->display_name[0] != '\0' ? e->display_name : e->delivered->name;
        names[i].description = e->delivered->description;
        names[i].flag = (e->delivered->id_folder.perms & kFolderFlagBit) != 0 ? 1 : 0;
    }
    return status;
}

// --- Cabinets -------------------------------------------------------------------------------

CsvStatus CsvRetrieveCabinets(CsvServer* session) noexcept {
    CsvServer* s = CsSession(session);
    CsvStatus status = CsStatusStart(s);
    if (s == nullptr || (s->conn.conn.flags2 & kCF2Cabinets) == 0 || s->cabinets.count != 0) {
        return status;
    }
    const CsOpTable& ops = CsOps();
    KovCS rc = kKovCSNotPossible;
    if (ops.req.cabinet_query != nullptr) {
        CsRequest running(s);
        rc = ops.req.cabinet_query(&s->conn, 0, nullptr, GroupRestriction(s), CabinetQueryCallback);
    }
    return CsConvertReturnCode(&status, s, rc, kCsKindFolderQuery);
}

// --- Groups of the user ------------------------------------------------------------------------

CsvStatus CsvGetNumGroupsForUser(CsvServer* session, std::int32_t* count) noexcept {
    try {
        CsvServer* s = CsSession(session);
        if (s == nullptr) {
            if (count != nullptr) *count = 0;
            return CsStatusStart(nullptr);
        }
        CsvStatus status = RetrieveGroupsForUser(s);
        if (count != nullptr) *count = s->groups.count;
        return status;
    } catch (...) {
        return CsNoMemory(CsSession(session));
    }
}

void CsvGetGroupNamesForUser(CsvServer* session, CsvGroupName* names) noexcept {
    try {
        CsvServer* s = CsSession(session);
        if (s == nullptr || names == nullptr) return;
        (void)RetrieveGroupsForUser(s);
        NamesOf(s->groups.first, names);
    } catch (...) {
    }
}

void CsvSetCurrentGroupNameForUser(CsvServer* session, const char* name) noexcept {
    try {
        CsvServer* s = CsSession(session);
        if (s == nullptr) return;
        s->current_group = nullptr;
        (void)RetrieveGroupsForUser(s);
        s->current_group = Named(s->groups.first, name);
    } catch (...) {
    }
}

CsvStatus CsvGetNumGroupsForDoc(CsvServer* session, CsvDoc* doc, std::int32_t* count) noexcept {
    return GroupCountHeld(session, doc != nullptr ? CsDocApplGroup(doc) : nullptr, count);
}
CsvStatus CsvGetNumGroupsForHit(CsvServer* session, CsvHit* hit, std::int32_t* count) noexcept {
    return GroupCountHeld(session, hit != nullptr ? CsHitApplGroup(hit) : nullptr, count);
}
void CsvGetGroupNamesForDoc(CsvServer* session, CsvDoc* doc, CsvGroupName* names) noexcept {
    GroupNamesHeld(session, doc != nullptr ? CsDocApplGroup(doc) : nullptr, names);
}
void CsvGetGroupNamesForHit(CsvServer* session, CsvHit* hit, CsvGroupName* names) noexcept {
    GroupNamesHeld(session, hit != nullptr ? CsHitApplGroup(hit) : nullptr, names);
}
void CsvSetCurrentGroupNameForDoc(CsvServer* session, CsvDoc* doc, const char* name) noexcept {
    CurrentGroupHeld(session, doc != nullptr ? CsDocApplGroup(doc) : nullptr, name);
}
void CsvSetCurrentGroupNameForHit(CsvServer* session, CsvHit* hit, const char* name) noexcept {
    CurrentGroupHeld(session, hit != nullptr ? CsHitApplGroup(hit) : nullptr, name);
}

// --- Shared routines
// --------------------------------------------------------------------------------

std::string CsQuoted(const char* text) {
    std::string quoted = "'";
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        quoted += *p;
        if (*p == '\'') quoted += '\'';
    }
    return quoted + "'";
}

// --- Teardown ------------------------------------------------------------------------------------

void DestroyCDROMs(CsvFolderEntry* entry) {
    while (CsvCdromEntry* node = entry->cdroms) {
        entry->cdroms = node->next;
        std::free(node);
    }
    entry->cdrom_count = 0;
}

void CsFreeFolderEntry(CsvServer* session, CsvFolderEntry* entry) {
    CsUnlink(&session->folders, entry);
    // An open folder is closed (its destruct exit runs), and a kept one
    // freed with its full record, with what its entry built for it.
    CsReleaseEntryFolder(session, entry);
    DestroyNamedQs(entry);
    DestroyCDROMs(entry);
    DestroyHitInfos(entry);
    CsFreeFolderPerms(entry);
    KovCS_FolderFree(entry->known);
    std::free(entry->delivered);
    std::free(entry);
}

void CsDestroyFolderList(CsvServer* session) {
    CsList<CsvFolderEntry>& list = session->folders;
    while (list.last != nullptr) CsFreeFolderEntry(session, list.last);
    list = CsList<CsvFolderEntry>{};
}

void CsDestroyCabinetList(CsvServer* session) {
    CsList<CsvCabinetEntry>& list = session->cabinets;
    while (CsvCabinetEntry* entry = list.last) {
        list.last = entry->prev;
        CsReleaseCabinetEntry(entry);
        KovCS_CabinetFree(entry->cabinet);
        std::free(entry);
    }
    list.first = nullptr;
    list.count = 0;
}

void CsDestroyUserGroups(CsvServer* session) {
    KovCSP_GroupListFree(session->groups.first);
    session->groups = CsList<KovGroupNode>{};
    session->current_group = nullptr;
}

KovGroupNode* CsHeldGroups(CsvServer* session, const KovApplGroup* group) {
    return HeldGroups(session, group);
}

CsvStatus CsRetrieveGroupsForUserSpecial(CsvServer* session) {
    return RetrieveGroupsForUserSpecial(session);
}
