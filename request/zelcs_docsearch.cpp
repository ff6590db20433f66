// What the document search does to one hit after the database found it:
// the annotation search, the hit's details (annotation flag, stored-object
// status) and the server-side text search, which collects hits per storage
// node and hands each batch to the storage layer of the node's server (see
// zelcs_docs_int.h). The search itself is zelcs_docquery.cpp's.

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/zelcfg.h"
#include "platform/zelos.h"
#include "request/zelcs.h"
#include "request/zelcs_bulk.h"
#include "request/zelcs_docs_int.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_route.h"

namespace {

// Annotation flag bit of an annotation that carries a text.
constexpr std::uint32_t kAnnHasText = 0x4;
// Option bit that asks for the stored-object status of each hit.
constexpr std::uint8_t kOptObjectStatus = 0x10;
// Query flags of the stored-object status: cache, primary, external cache
// and not-found-is-a-failure.
constexpr KovSMLocationFlags kStatusQuery = 0x13;

bool TextMatches(const KovAnn& ann, const char* text) {
    if ((ann.type & kAnnHasText) && ann.text_buf != nullptr &&
        ZelOS_stristr(ann.text_buf, text) != nullptr)
        return true;
    char userid[sizeof ann.userid + 1] = {};
    std::memcpy(userid, ann.userid, sizeof ann.userid);
    return ZelOS_stristr(userid, text) != nullptr;
}

// The stored-object status of a hit's object, 0 when it cannot be had.
std::uint8_t ObjectStatus(KovServer* server, KovApplGroup* group, KovStorageSet* set, KovDoc* hit) {
    const KovDocHandle* handle = hit->handle;
    char status = 0;
    char* text = nullptr;
    const KovCS rc =
        KovCS_SMQuery(server, group, set, kStatusQuery, handle->pri_nid, handle->sec_nid, hit,
                      handle->doc_name, handle->comp_off, handle->comp_len, &status, &text);
    std::free(text);
    return rc == 0 ? static_cast<std::uint8_t>(status) : 0;
}

// The bulk search of a node's hits (see KovCSP_SetDocBulkSearch).
std::atomic<KovCSP_DocBulkSearchFunc> g_bulk_search{KovCS_DocBulkSearch};

// Takes the hit at `i` out of the entry (it now belongs to whoever kept it).
void TakeOut(KovDocNodeBatch* entry, std::uint32_t i) {
    entry->hits[i] = nullptr;
}

// Searches one entry on its node's server and delivers the hits found.
KovCS SearchEntry(KovServer* server, KovApplGroup* group, KovStorageSet* set,
                  KovTextSearch* text_search, std::uint16_t appl_field, std::uint8_t options,
                  char ann_wanted, KovCSRowCallback row, KovDocNodeBatch* entry) {
    if (entry->used == 0) return 0;
    const KovDocHandle* first = entry->hits[0]->handle;
    KovStorageNode* primary = nullptr;
    KovStorageNode* secondary = nullptr;
    KovCS rc = set == nullptr ? kKovCSNotFound
                              : KovCS_StorageSetGetNodes(server, set, first->pri_nid,
                                                         first->sec_nid, 0, &primary, &secondary);
    if (rc == kKovCSNotFound) return 0;  // the node is gone: its hits are not searched
    if (rc != 0) return rc;
    KovSMLocationFlags tiers = kKovSMPrimarySide;
    KovServer* node_server = KovCSP_GetServer(server, primary, secondary, &tiers);
    KovCSP_DocSearchData data{group, group, entry, appl_field, 0, nullptr, 0};
    std::memset(entry->found, 0, entry->used);
    void* saved = node_server->row_user_data;
    node_server->row_user_data = &data;
    rc = g_bulk_search.load()(node_server, text_search, KovCSP_DocSearchFunc,
                              KovCSP_DocSearchFoundFunc);
    node_server->row_user_data = saved;
    if (node_server != server) KovCS_CancelClear(server);
    for (std::uint32_t i = 0; rc == 0 && i < entry->used; ++i) {
        KovDoc* hit = entry->hits[i];
        if (entry->found[i] == 0 || hit == nullptr) continue;
        rc = KovCSP_CheckDocInfo(server, group, set, appl_field, options, ann_wanted, hit);
        if (rc == 0 && row(server->row_user_data, hit) == 0) TakeOut(entry, i);
    }
    return rc;
}

}  // namespace

int KovCSP_DocQueryAnnFunc(void* data, void* row) {
    auto* match = static_cast<KovCSP_AnnMatch*>(data);
    const auto* ann = static_cast<const KovAnn*>(row);
    const KovAnnSearch* search = match->search;
    ++match->seen;
    const bool has_text = search->text != nullptr && search->text[0] != '\0';
    bool matches = false;
    if (search->number != 0) {
        const bool colour = static_cast<char>(ann->reserved[0]) == search->flag;
        matches = colour && (!has_text || TextMatches(*ann, search->text));
    } else {
        matches = has_text && TextMatches(*ann, search->text);
    }
    if (matches) ++match->matched;
    return 1;
}

KovCS KovCSP_CheckAnnSearch(KovServer* server, KovApplGroup* group, KovAnnSearch* search,
                            KovDoc* hit) {
    if (hit->handle == nullptr) return kKovCSFailed;
    KovCSP_AnnMatch match{0, 0, search};
    // The annotations are the group's server's, and its connection hands
    // the callback its data.
    KovServer* on = KovCSP_GroupServer(server, group);
    void* saved = on->row_user_data;
    on->row_user_data = &match;
    const KovCS rc =
        KovCS_AnnQuery(server, group->agid, group->owner, hit->handle, KovCSP_DocQueryAnnFunc);
    on->row_user_data = saved;
    if (rc != 0) return rc;
    hit->handle->annot = match.seen != 0 ? 'Y' : 'N';
    return match.matched != 0 ? 0 : kKovCSNotFound;
}

KovCS KovCSP_CheckDocInfo(KovServer* server, KovApplGroup* group, KovStorageSet* set,
                          std::uint16_t appl_field, std::uint8_t options, char ann_wanted,
                          KovDoc* hit) {
    KovCS rc = 0;
    KovDocHandle* handle = hit->handle;
    if (ann_wanted == 'Y' && handle != nullptr && handle->annot != 'Y' && handle->annot != 'N')
        rc = KovCS_AnnQuery(server, group->agid, group->owner, handle, nullptr);
    hit->location = 0;
    if (rc != 0) return rc;
    if (!(options & kOptObjectStatus) || set == nullptr || handle == nullptr) return 0;
    const KovAppl* appl = KovCSP_FindAppl(group, appl_field, hit);
    if (appl == nullptr || appl->doc_type == 'N') return 0;
    // Where the object lies is a detail: a failed query leaves the status 0.
    hit->location = ObjectStatus(server, group, set, hit);
    return 0;
}

void KovCSP_SetDocBulkSearch(KovCSP_DocBulkSearchFunc search) {
    g_bulk_search.store(search != nullptr ? search : KovCS_DocBulkSearch);
}

// --- Pending hits of a text search ---------------------------------------------

KovCS KovCSP_DocNodeListAdd(KovDocNodeBatch** list, KovDoc* hit, std::uint32_t batch) {
    const KovNid nid = hit->handle != nullptr ? hit->handle->pri_nid : 0;
    KovDocNodeBatch* entry = *list;
    while (entry != nullptr && entry->nid != nid) entry = entry->next;
    if (entry == nullptr) {
        entry = static_cast<KovDocNodeBatch*>(std::calloc(1, sizeof(KovDocNodeBatch)));
        if (entry == nullptr) return kKovCSNoMemory;
        entry->nid = nid;
        entry->next = *list;
        *list = entry;
    }
    if (entry->used == entry->alloc) {
        const std::uint32_t alloc = entry->alloc + batch;
        auto* hits = static_cast<KovDoc**>(std::realloc(entry->hits, alloc * sizeof(KovDoc*)));
        if (hits == nullptr) return kKovCSNoMemory;
        entry->hits = hits;
        auto* found = static_cast<std::uint8_t*>(std::realloc(entry->found, alloc));
        if (found == nullptr) return kKovCSNoMemory;
        entry->found = found;
        entry->alloc = alloc;
    }
    entry->hits[entry->used] = hit;
    entry->found[entry->used] = 0;
    ++entry->used;
    return 0;
}

KovCS KovCSP_DocSearchNodeList(KovServer* server, KovApplGroup* group, KovStorageSet* set,
                               KovTextSearch* text_search, std::uint16_t appl_field,
                               std::uint8_t options, char ann_wanted, KovCSRowCallback row,
                               KovDocNodeBatch** list) {
    KovCS rc = 0;
    for (KovDocNodeBatch* entry = *list; rc == 0 && entry != nullptr; entry = entry->next) {
        rc = SearchEntry(server, group, set, text_search, appl_field, options, ann_wanted, row,
                         entry);
    }
    KovCSP_DocNodeListFree(group, *list);
    *list = nullptr;
    return rc;
}

int KovCSP_DocSearchFunc(void* data, KovApplGroup** group, KovAppl** appl, KovDoc** doc,
                         std::uint32_t* index) {
    auto* search = static_cast<KovCSP_DocSearchData*>(data);
    *group = nullptr;
    *appl = nullptr;
    *doc = nullptr;
    KovDocNodeBatch* entry = search->entry;
    while (search->position < entry->used) {
        const std::uint32_t at = search->position++;
        KovDoc* hit = entry->hits[at];
        if (hit == nullptr) continue;
        KovAppl* found = KovCSP_FindAppl(search->group, search->appl_field, hit);
        if (found != nullptr && std::strchr("ALRS", found->doc_type) == nullptr) continue;
        if (found != nullptr && found != search->last_appl) {
            *appl = found;
            search->last_appl = found;
        }
        *group = search->send_group;
        search->send_group = nullptr;
        *doc = hit;
        *index = at;
        return 0;
    }
    return 0;
}

int KovCSP_DocSearchFoundFunc(void* data, std::uint32_t index, std::int32_t hits) {
    auto* search = static_cast<KovCSP_DocSearchData*>(data);
    if (index < search->entry->used) {
        search->entry->found[index] = hits != 0 ? 1 : 0;
        ++search->found;
    }
    return 0;
}

void KovCSP_DocNodeListFree(KovApplGroup* group, KovDocNodeBatch* list) {
    while (list != nullptr) {
        KovDocNodeBatch* next = list->next;
        for (std::uint32_t i = 0; i < list->used; ++i) (void)KovCS_DocFree(group, list->hits[i]);
        std::free(list->hits);
        std::free(list->found);
        std::free(list);
        list = next;
    }
}
