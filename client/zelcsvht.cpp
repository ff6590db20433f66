// Hit lists: the per-session list of a folder entry (CsvHitInfo), the
// sorted insertion with its finger pointers, navigation, the comparison of
// hits by the folder's sort fields, and the removal and freeing of hits.
//
// A hit is the node inside its document (zelcsvht.h). The list is doubly
// linked; its seven fingers divide it into eight stretches. An insertion
// into a list of 33 hits or more compares the new hit with the last hit
// (hits that arrive in order cost that one comparison), else with up to
// three fingers, and walks on from the nearest finger before it; then each
// finger moves one place on or stays, by ShiftDivThisTime, so that the
// fingers keep their share of the list in constant time per insertion.
// Below 33 hits, or when the session asks for it, the walk starts at the
// head. Equal hits keep their arrival order: a new hit goes after them.
//
// The values a hit shows and the re-sorting of a list are in
// zelcsvht_values.cpp, saved hits in zelcsvht_saved.cpp; the documents a
// hit is opened into are documents'.

#include "client/zelcsvht.h"

#include <cstdlib>
#include <cstring>

#include "client/zelcsvfl.h"
#include "request/zelcs_docs.h"
#include "wire/zelxdrcs_doc.h"

const std::uint8_t ShiftDivThisTime[kCsFingers][8] = {
    {1, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0}, {1, 0, 0, 1, 0, 0, 1, 0},
    {1, 0, 1, 0, 1, 0, 1, 0}, {1, 0, 1, 0, 1, 1, 0, 1}, {1, 0, 1, 1, 1, 0, 1, 1},
    {1, 0, 1, 1, 1, 1, 1, 1},
};

namespace {

// Below this many hits an insertion walks from the head.
constexpr std::int64_t kFingerMinimum = 33;

bool Before(const CsHitOrder& order, CsvHit* a, CsvHit* b) {
    return order.compare(&order, a, b) < 0;
}

void LinkBefore(CsvHit* hit, CsvHit* at, CsvHit** first) {
    hit->next = at;
    hit->prev = at->prev;
    if (at->prev != nullptr) {
        at->prev->next = hit;
    } else {
        *first = hit;
    }
    at->prev = hit;
}

void Append(CsvHit* hit, CsvHit** first, CsvHit** last) {
    hit->next = nullptr;
    hit->prev = *last;
    if (*last != nullptr) {
        (*last)->next = hit;
    } else {
        *first = hit;
    }
    *last = hit;
}

// Places the fingers of a list of `count` hits (count > 0) at positions
// count * (i + 1) / 8, with one walk.
void PlaceFingers(CsvHit* first, std::int64_t count, CsvHit** fingers, std::int64_t* positions) {
    CsvHit* at = first;
    std::int64_t position = 0;
    for (int i = 0; i < kCsFingers; ++i) {
        const std::int64_t target = count * (i + 1) / 8;
        for (; position < target; ++position) at = at->next;
        fingers[i] = at;
        positions[i] = position;
    }
}

// Keeps each finger on its share of the list after an insertion at
// `position` into a list that held `count` hits (count > 0): a finger at
// or after the insertion either stays on its node, which moved one place
// on, or steps back to keep its position; one before it steps on or stays.
void MoveFingers(CsvHit** fingers, std::int64_t* positions, std::int64_t count,
                 std::int64_t position) {
    const int column = static_cast<int>((count + 1) % 8);
    for (int i = 0; i < kCsFingers; ++i) {
        const bool on = ShiftDivThisTime[i][column] != 0;
        if (positions[i] >= position) {
            if (on) {
                ++positions[i];
            } else {
                fingers[i] = fingers[i]->prev;
            }
        } else if (on) {
            fingers[i] = fingers[i]->next;
            ++positions[i];
        }
    }
}

void SetAllFingers(CsvHit** fingers, std::int64_t* positions, CsvHit* hit) {
    for (int i = 0; i < kCsFingers; ++i) {
        fingers[i] = hit;
        positions[i] = 0;
    }
}

// Calls the hit destruct exit and frees the document of every hit from
// `hit` on.
void FreeChain(CsvHit* hit) {
    const CsvHitDestructExit exit = CsGlobals().hit_exit.load();
    while (hit != nullptr) {
        CsvHit* next = hit->next;
        if (exit != nullptr) exit(hit);
        CsFreeKovDoc(hit->doc, hit->group);
        hit = next;
    }
}

// The group field that folder field `c` maps to for `hit`, or -1.
int HitField(const KovFolder* record, const CsvHit* hit, int c) {
    if (hit->doc == nullptr || hit->doc->values == nullptr || hit->group == nullptr) return -1;
    const int g = CsMappedField(record, hit->group_index, c, 0);
    return g < hit->group->field_count ? g : -1;
}

int Sign(long long a, long long b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

// Compares the raw values of one field by the folder field's type; 2 when
// the type is not compared.
int CompareRaw(char type, const KovField& a, const KovField& b) {
    switch (type) {
        case 'B':
            return Sign(a.i64, b.i64);
        case 'D':
            return a.dbl < b.dbl ? -1 : a.dbl > b.dbl ? 1 : 0;
        case 'I':
            return Sign(a.i32, b.i32);
        case 'N':
            return Sign(a.i16, b.i16);
        case 'S': {
            const int r = std::strcmp(a.str != nullptr ? a.str : "", b.str != nullptr ? b.str : "");
            return r < 0 ? -1 : r > 0 ? 1 : 0;
        }
        default:
            return 2;
    }
}

// Compares what two hits show for folder field `c`; 2 while hit values
// cannot be shown.
int CompareShown(CsvServer* session, CsvFolderEntry* entry, CsvHit* a, CsvHit* b, int c) {
    const char* shown = CsGetHitValue(session, entry, a, c, false);
    if (shown == nullptr) return 2;
    char first[kCsValueTextSize];
    std::strncpy(first, shown, sizeof first - 1);
    first[sizeof first - 1] = '\0';
    const char* second = CsGetHitValue(session, entry, b, c, false);
    if (second == nullptr) return 2;
    const int r = std::strcmp(first, second);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

int FolderCompare(const CsHitOrder* order, CsvHit* a, CsvHit* b) {
    return CsCompareHitsForSorting(order->session, order->entry, a, b, order->key_count,
                                   order->keys);
}

// The session's list of `folder`, or null.
CsvHitInfo* InfoOf(CsvServer* session, CsvFolder* folder) {
    CsvServer* s = CsSession(session);
    CsvFolderEntry* entry = CsFolderEntryOf(folder);
    return s != nullptr && entry != nullptr ? CsGetHitInfo(s, entry) : nullptr;
}

// The application of `doc` in `group`: the first whose identifying value
// equals the document's value of the group's application-id field (null
// as empty); the first application without such a field or a match.
KovAppl* ApplOfDoc(KovApplGroup* group, const KovDoc* doc) {
    if (group->appl_count == 0 || group->appls == nullptr) return nullptr;
    for (std::uint16_t f = 0; f < group->field_count; ++f) {
        const KovFieldFixedInfo& field = group->fields[f];
        if ((field.mask & kCsFieldApplId) == 0) continue;
        if (doc->values == nullptr || (field.type != 'S' && field.type != 'T')) break;
        const char* value = doc->values[f].str != nullptr ? doc->values[f].str : "";
        for (std::uint16_t i = 0; i < group->appl_count; ++i) {
            const char* alias = group->appls[i].alias.str;
            if (std::strcmp(alias != nullptr ? alias : "", value) == 0) return &group->appls[i];
        }
        break;
    }
    return &group->appls[0];
}

}  // namespace

KovAppl* CsApplOfDoc(KovApplGroup* group, const KovDoc* doc) {
    return group != nullptr && doc != nullptr ? ApplOfDoc(group, doc) : nullptr;
}

CsvHit* CsMakeHit(KovDoc* doc, KovApplGroup* group, int group_index, KovAppl* appl) {
    CsvHit* hit = CsHitOfDoc(doc);
    *hit = CsvHit{};
    hit->self = hit;
    hit->group_index = static_cast<std::uint16_t>(group_index);
    hit->group = group;
    hit->appl = appl;
    hit->doc = doc;
    return hit;
}

// --- The records -----------------------------------------------------------------

CsvHitInfo* CsGetHitInfo(CsvServer* session, CsvFolderEntry* entry) {
    if (entry == nullptr) return nullptr;
    for (CsvHitInfo* info = entry->hit_infos_first; info != nullptr; info = info->next) {
        if (info->session == session) return info;
    }
    return nullptr;
}

CsvHitInfo* CsAllocateHitInfo(CsvServer* session, CsvFolderEntry* entry) {
    if (entry == nullptr) return nullptr;
    if (CsvHitInfo* info = CsGetHitInfo(session, entry)) return info;
    auto* info = static_cast<CsvHitInfo*>(std::calloc(1, sizeof(CsvHitInfo)));
    if (info == nullptr) return nullptr;
    info->session = session;
    info->prev = entry->hit_infos_last;
    if (entry->hit_infos_last != nullptr) {
        entry->hit_infos_last->next = info;
    } else {
        entry->hit_infos_first = info;
    }
    entry->hit_infos_last = info;
    ++entry->hit_info_count;
    return info;
}

void CsDestroyHitInfo(CsvServer* session, CsvFolderEntry* entry) {
    CsvHitInfo* info = CsGetHitInfo(session, entry);
    if (info == nullptr) return;
    if (info->prev != nullptr) {
        info->prev->next = info->next;
    } else {
        entry->hit_infos_first = info->next;
    }
    if (info->next != nullptr) {
        info->next->prev = info->prev;
    } else {
        entry->hit_infos_last = info->prev;
    }
    --entry->hit_info_count;
    std::free(info);
}

std::int64_t CsGetNumHits(CsvServer* session, CsvFolderEntry* entry) {
    const CsvHitInfo* info = CsGetHitInfo(session, entry);
    return info != nullptr ? info->count : 0;
}

CsvHit* CsGetFirstHit(CsvServer* session, CsvFolderEntry* entry) {
    const CsvHitInfo* info = CsGetHitInfo(session, entry);
    return info != nullptr && info->count != 0 ? info->first : nullptr;
}

CsvHit* CsGetLastHit(CsvServer* session, CsvFolderEntry* entry) {
    const CsvHitInfo* info = CsGetHitInfo(session, entry);
    return info != nullptr && info->count != 0 ? info->last : nullptr;
}

void CsInvalidateFingers(CsvHitInfo* info) {
    if (info != nullptr) info->fingers[0] = nullptr;
}

// Frees the hit infos of a folder entry with every hit they hold, kept or
// put aside, and the full-load list the entry holds.
void DestroyHitInfos(CsvFolderEntry* entry) {
    while (CsvHitInfo* info = entry->hit_infos_first) {
        entry->hit_infos_first = info->next;
        FreeChain(info->first);
        FreeChain(info->saved_first);
        std::free(info);
    }
    entry->hit_infos_last = nullptr;
    entry->hit_info_count = 0;
    if (CsvFullLoadHits* held = entry->full_load_hits) {
        FreeChain(held->info.first);
        std::free(held);
        entry->full_load_hits = nullptr;
    }
}

KovApplGroup* CsHitApplGroup(CsvHit* hit) {
    return hit != nullptr ? hit->group : nullptr;
}

// --- Order --------------------------------------------------------------------------

int CsCompareHitsForSorting(CsvServer* session, CsvFolderEntry* entry, CsvHit* a, CsvHit* b,
                            int key_count, const CsvSortField* keys) {
    if (a == nullptr || b == nullptr || key_count < 1 || entry == nullptr || entry->full == nullptr)
        return 0;
    const KovFolder* record = entry->full;
    const CsvFolder* folder = entry->open;
    for (int k = 0; k < key_count; ++k) {
        const int c = keys[k].field;
        if (c < 0 || c >= record->field_count) continue;
        const bool ascending = keys[k].ascending != 0;
        const char type = record->fields[c].type;
        const int fa = HitField(record, a, c);
        const int fb = HitField(record, b, c);
        if ((fa >= 0 && fb >= 0) || type == 'G' || type == 'E') {
            int r = 2;
            if (folder != nullptr && c < folder->crit_count &&
                folder->crit[c].kind == CSV_CRIT_CHOICE) {
                r = CompareShown(session, entry, a, b, c);
            }
            if (r == 2 && fa >= 0 && fb >= 0) {
                r = CompareRaw(type, a->doc->values[fa], b->doc->values[fb]);
            }
            if (r == 2 || r == 0) continue;
            return (ascending && r < 0) || (!ascending && r > 0) ? -1 : 1;
        }
        // Hits whose group does not map the field go first in ascending
        // order.
        if (fa >= 0) return ascending ? 1 : -1;
        if (fb >= 0) return ascending ? -1 : 1;
    }
    return 0;
}

CsHitOrder CsFolderOrder(CsvServer* session, CsvFolderEntry* entry, int key_count,
                         const CsvSortField* keys) {
    CsHitOrder order;
    order.compare = FolderCompare;
    order.session = session;
    order.entry = entry;
    order.key_count = key_count;
    order.keys = keys;
    return order;
}

// --- Insertion ----------------------------------------------------------------------

std::int64_t CsInsertHit(CsvHit* hit, CsvHit** first, CsvHit** last, CsvHit** fingers,
                         std::int64_t* positions, std::int64_t count, bool head_walk,
                         const CsHitOrder& order) {
    if (count == 0) {
        hit->prev = hit->next = nullptr;
        *first = *last = hit;
        SetAllFingers(fingers, positions, hit);
        return 0;
    }
    bool fingers_placed = fingers[0] != nullptr;
    // Where the walk starts, and whether the new hit is known not to go
    // before that hit (it then starts at its successor).
    CsvHit* start = *first;
    std::int64_t position = 0;
    bool past_start = false;
    auto from = [&](int i) {
        start = fingers[i];
        position = positions[i];
        past_start = true;
    };
    if (head_walk || count < kFingerMinimum) {
        // From the head.
    } else if (!Before(order, hit, *last)) {
        start = *last;
        position = count - 1;
        past_start = true;
    } else {
        if (!fingers_placed) {
            PlaceFingers(*first, count, fingers, positions);
            fingers_placed = true;
        }
        if (Before(order, hit, fingers[3])) {
            if (Before(order, hit, fingers[1])) {
                if (!Before(order, hit, fingers[0])) from(0);
            } else if (!Before(order, hit, fingers[2])) {
                from(2);
            } else {
                from(1);
            }
        } else if (Before(order, hit, fingers[5])) {
            if (Before(order, hit, fingers[4])) {
                from(3);
            } else {
                from(4);
            }
        } else if (Before(order, hit, fingers[6])) {
            from(5);
        } else {
            from(6);
        }
    }
    CsvHit* at = start;
    if (past_start) {
        at = start->next;
        ++position;
    }
    while (at != nullptr && !Before(order, hit, at)) {
        at = at->next;
        ++position;
    }
    if (at != nullptr) {
        LinkBefore(hit, at, first);
    } else {
        Append(hit, first, last);
    }
    if (fingers_placed) MoveFingers(fingers, positions, count, position);
    return position;
}

std::int64_t CsAddToHitlist(CsvServer* session, CsvFolderEntry* entry, CsvHit* hit, CsvHit** first,
                            CsvHit** last, CsvHit** fingers, std::int64_t* positions,
                            std::int64_t count, int key_count, const CsvSortField* keys) {
    if (key_count < 1) {
        Append(hit, first, last);
        if (count == 0) SetAllFingers(fingers, positions, hit);
        return count;
    }
    const bool head_walk = session != nullptr && session->suppress_hitlist_sort_optimization;
    return CsInsertHit(hit, first, last, fingers, positions, count, head_walk,
                       CsFolderOrder(session, entry, key_count, keys));
}

CsvHit* InsertDocIntoHitlist(CsvServer* session, KovDoc* doc, std::int64_t position) {
    if (session == nullptr || doc == nullptr) return nullptr;
    CsSearchContext& search = session->search;
    if (search.entry == nullptr || search.group == nullptr) return nullptr;
    CsvHitInfo* info = CsAllocateHitInfo(session, search.entry);
    if (info == nullptr) return nullptr;
    CsvHit* hit = CsMakeHit(doc, search.group, search.group_index, ApplOfDoc(search.group, doc));
    const std::int64_t count = info->count;
    if (position < 0) position = 0;
    if (count == 0) {
        hit->prev = hit->next = nullptr;
        info->first = info->last = hit;
        SetAllFingers(info->fingers, info->positions, hit);
    } else if (position >= count) {
        position = count;
        Append(hit, &info->first, &info->last);
        if (info->fingers[0] != nullptr)
            MoveFingers(info->fingers, info->positions, count, position);
    } else {
        CsvHit* at = info->first;
        for (std::int64_t i = 0; i < position; ++i) at = at->next;
        LinkBefore(hit, at, &info->first);
        if (info->fingers[0] != nullptr)
            MoveFingers(info->fingers, info->positions, count, position);
    }
    ++info->count;
    ++search.found;
    return hit;
}

// --- Removal --------------------------------------------------------------------------

void CsFreeKovDoc(KovDoc* doc, KovApplGroup* group) {
    if (doc != nullptr) KovCS_DocFree(group, doc);
}

void CsDestroyHits(CsvServer* session, CsvFolderEntry* entry) {
    CsvHitInfo* info = CsGetHitInfo(session, entry);
    if (info == nullptr) return;
    CsvHit* hit = info->first;
    info->first = info->last = nullptr;
    info->count = 0;
    CsInvalidateFingers(info);
    FreeChain(hit);
    CsForgetHitsInOpenDocs(session, entry, nullptr);
}

void CsDeleteHit(CsvServer* session, CsvFolderEntry* entry, CsvHit* hit) {
    CsvHitInfo* info = CsGetHitInfo(session, entry);
    if (info == nullptr || hit == nullptr) return;
    const CsvHitDestructExit exit = CsGlobals().hit_exit.load();
    if (exit != nullptr) exit(hit);
    if (hit->prev != nullptr) {
        hit->prev->next = hit->next;
    } else {
        info->first = hit->next;
    }
    if (hit->next != nullptr) {
        hit->next->prev = hit->prev;
    } else {
        info->last = hit->prev;
    }
    --info->count;
    // The fingers may point at the hit, and those after it are one place
    // too far: they are placed again when next needed.
    CsInvalidateFingers(info);
    CsForgetHitsInOpenDocs(session, entry, hit);
    CsFreeKovDoc(hit->doc, hit->group);
}

// --- The public functions ---------------------------------------------------------------

std::int64_t CsvGetNumHits(CsvServer* session, CsvFolder* folder) noexcept {
    const CsvHitInfo* info = InfoOf(session, folder);
    return info != nullptr ? info->count : 0;
}

CsvHit* CsvGetFirstHit(CsvServer* session, CsvFolder* folder) noexcept {
    const CsvHitInfo* info = InfoOf(session, folder);
    return info != nullptr && info->count != 0 ? info->first : nullptr;
}

CsvHit* CsvGetLastHit(CsvServer* session, CsvFolder* folder) noexcept {
    const CsvHitInfo* info = InfoOf(session, folder);
    return info != nullptr && info->count != 0 ? info->last : nullptr;
}

CsvHit* CsvGetNextHit(CsvHit* hit) noexcept {
    return hit != nullptr ? hit->self->next : nullptr;
}

CsvHit* CsvGetPrevHit(CsvHit* hit) noexcept {
    return hit != nullptr ? hit->self->prev : nullptr;
}

int CsvHitsAreForSameDoc(CsvHit* a, CsvHit* b) noexcept {
    if (a == nullptr || b == nullptr) return 0;
    return KovCS_DocHandleCmp(a->group, a->doc->handle, b->group, b->doc->handle) == 0 ? 1 : 0;
}

int CsvCompareHits(CsvHit* a, CsvHit* b) noexcept {
    if (a == nullptr || b == nullptr) return 1;
    return KovCS_DocCmp(a->group, a->doc, b->group, b->doc);
}

void CsvRemoveDuplicatesFromHitlist(CsvServer* session, CsvFolder* folder, CsvHit* hit) noexcept {
    CsvServer* s = CsSession(session);
    CsvFolderEntry* entry = CsFolderEntryOf(folder);
    if (s == nullptr || entry == nullptr) return;
    for (CsvHit* kept = hit; kept != nullptr; kept = kept->next) {
        for (CsvHit* later = kept->next; later != nullptr;) {
            CsvHit* next = later->next;
            if (CsvCompareHits(kept, later) == 0) CsDeleteHit(s, entry, later);
            later = next;
        }
    }
}

void CsvRemoveNonLoadHitsFromHitlist(CsvServer* session, CsvFolder* folder, CsvHit* hit,
                                     const KovLoad* load) noexcept {
    CsvServer* s = CsSession(session);
    CsvFolderEntry* entry = CsFolderEntryOf(folder);
    if (s == nullptr || entry == nullptr || load == nullptr) return;
    const std::size_t length = strnlen(load->name, sizeof load->name);
    while (hit != nullptr) {
        CsvHit* next = hit->next;
        const KovDocHandle* handle = hit->doc->handle;
        const bool of_load = hit->group != nullptr && hit->group->agid == load->agid &&
                             handle != nullptr &&
                             ZelOS_strnicmp(handle->doc_name, load->name, length) == 0;
        if (!of_load) CsDeleteHit(s, entry, hit);
        hit = next;
    }
}

int CsvAllHitsAreFromSameServer(CsvServer* session, CsvFolder* folder) noexcept {
    const CsvHitInfo* info = InfoOf(session, folder);
    if (info == nullptr || info->count == 0) return 0;
    const KovServer* owner = info->first->group->owner;
    for (const CsvHit* hit = info->first; hit != nullptr; hit = hit->next) {
        if (hit->group->owner != owner) return 0;
    }
    return 1;
}

int CsvHitIsFromPrimaryServer(CsvHit* hit) noexcept {
    return hit != nullptr && hit->group != nullptr && hit->group->owner == nullptr ? 1 : 0;
}

int CsvAllHitsAreFromPrimaryServer(CsvServer* session, CsvFolder* folder) noexcept {
    return CsvAllHitsAreFromSameServer(session, folder) != 0 &&
                   CsvHitIsFromPrimaryServer(CsvGetFirstHit(session, folder)) != 0
               ? 1
               : 0;
}
