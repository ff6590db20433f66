// The in-memory object of bulk retrieval (zelcssm_bulk.h): gathering one
// fetched span of a stored object, serving windows of it to the data
// pipeline and handing it out whole; and the orders of the entry array.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "storage/zelcssm_bulk.h"
#include "storage/zelcssm_data.h"

// --- In-memory object ------------------------------------------------------------------

int KovCSSMP_InMemoryGetFunc(void* object, char* data, std::uint32_t length) {
    auto* o = static_cast<KovInMemoryObject*>(object);
    if (o == nullptr || length == 0 || data == nullptr || o->status != 0) return 1;
    if (o->data == nullptr) {
        o->data = data;
        o->length = length;
        o->capacity = length;
        return 0;
    }
    if (length > UINT32_MAX - o->length) {
        o->status = 9;
        return 1;
    }
    const std::uint32_t needed = o->length + length;
    if (needed > o->capacity) {
        // Doubling keeps a span read in many pieces linear.
        std::uint64_t grown = std::max<std::uint64_t>(needed, 2ull * o->capacity);
        if (grown > UINT32_MAX) grown = UINT32_MAX;
        void* bigger = std::realloc(o->data, static_cast<std::size_t>(grown));
        if (bigger == nullptr) {
            o->status = 9;
            return 1;
        }
        o->data = static_cast<char*>(bigger);
        o->capacity = static_cast<std::uint32_t>(grown);
    }
    std::memcpy(o->data + o->length, data, length);
    o->length = needed;
    return 1;
}

KovCS KovCSSMP_InMemorySaveFunc(KovServer* server, KovApplGroup*, KovStorageNode*, KovStorageNode*,
                                KovSMLocationFlags*, KovDoc*, const char*, const char*,
                                std::uint32_t offset, std::uint32_t length, void* bridge_value,
                                KovCSDataCallback sink) {
    auto* o = static_cast<KovInMemoryObject*>(bridge_value);
    if (server == nullptr || o == nullptr || sink == nullptr) return 6;
    if (o->status != 0) return o->status;
    // The window is the stored object's; the object holds [o->offset,
    // o->offset + o->length) of it.
    if (offset < o->offset || offset - o->offset > o->length) return 6;
    const std::uint32_t from = offset - o->offset;
    const std::uint32_t held = o->length - from;
    if (length == 0) length = held;
    if (length > held) return 6;
    void* context = server->row_user_data;
    if (length != 0) {
        char* buffer = static_cast<char*>(std::malloc(length));
        if (buffer == nullptr) return 9;
        std::memcpy(buffer, o->data + from, length);
        // The pipeline owns what it is given; any other sink leaves a
        // buffer it does not take with us.
        if (sink(context, buffer, length) != 0 && sink != KovCSSMP_DataProcess) std::free(buffer);
    }
    const bool ended =
        sink == KovCSSMP_DataProcess && static_cast<KovDataProcessCtx*>(context)->ended != 0;
    if (!ended) sink(context, nullptr, 0);
    return o->status;
}

int KovCSSMP_InMemoryPutFunc(void* object, char** data, std::uint32_t* length) {
    auto* o = static_cast<KovInMemoryObject*>(object);
    if (data != nullptr) *data = nullptr;
    if (length != nullptr) *length = 0;
    if (o == nullptr || data == nullptr || length == nullptr) return -1;
    if (!o->handed_out) {
        o->handed_out = 1;
        *data = o->data;
        *length = o->length;
    }
    return -1;
}

void KovCSSMP_InMemoryFree(KovInMemoryObject* object) {
    if (object == nullptr) return;
    std::free(object->data);
    *object = KovInMemoryObject{};
}

// --- Orders ----------------------------------------------------------------------------

namespace {

template <typename T>
int Cmp(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

int NodeCmp(const KovBulkItem* a, const KovBulkItem* b) {
    if (a->node == nullptr || b->node == nullptr) {
        return Cmp(a->node != nullptr ? 1 : 0, b->node != nullptr ? 1 : 0);
    }
    return Cmp<std::int16_t>(a->node->nid, b->node->nid);
}

KovAgid AgidOf(const KovBulkItem* e) {
    return e->group != nullptr && e->group->group != nullptr ? e->group->group->agid : 0;
}

const KovDocHandle* HandleOf(const KovBulkItem* e) {
    static const KovDocHandle kNone{};
    return e->doc != nullptr && e->doc->handle != nullptr ? e->doc->handle : &kNone;
}

}  // namespace

int KovCSSMP_ObjNameCmp(const KovDocHandle* a, const KovDocHandle* b) {
    const char* x = a->doc_name;
    const char* y = b->doc_name;
    constexpr std::size_t kSize = sizeof a->doc_name;
    for (std::size_t i = 0; i < kSize; ++i) {
        const signed char cx = static_cast<signed char>(x[i]);
        const signed char cy = static_cast<signed char>(y[i]);
        if (cx == cy) {
            if (cx == 0) return 0;
            continue;
        }
        // A large object's name is its document's with a trailing '$'.
        if ((cx == '$' && cy == 0) || (cx == 0 && cy == '$')) return 0;
        return cx < cy ? -1 : 1;
    }
    return 0;
}

int KovCSSMP_DocsNodeCompare(const KovBulkItem* a, const KovBulkItem* b) {
    if (int c = NodeCmp(a, b); c != 0) return c;
    if (int c = Cmp<std::int32_t>(AgidOf(a), AgidOf(b)); c != 0) return c;
    return KovCSSMP_ObjNameCmp(HandleOf(a), HandleOf(b));
}

int KovCSSMP_DocsCompare(const KovBulkItem* a, const KovBulkItem* b) {
    if (int c = NodeCmp(a, b); c != 0) return c;
    for (int i = 0; i < 5; ++i) {
        if (int c = Cmp(a->qorder[i], b->qorder[i]); c != 0) return c;
    }
    if (int c = Cmp<std::int32_t>(AgidOf(a), AgidOf(b)); c != 0) return c;
    const KovDocHandle* ha = HandleOf(a);
    const KovDocHandle* hb = HandleOf(b);
    if (int c = KovCSSMP_ObjNameCmp(ha, hb); c != 0) return c;
    if (int c = Cmp(ha->comp_off, hb->comp_off); c != 0) return c;
    if (int c = Cmp(ha->comp_len, hb->comp_len); c != 0) return c;
    if (int c = Cmp(ha->doc_off, hb->doc_off); c != 0) return c;
    return Cmp(a->length, b->length);
}

void KovCSSMP_BulkSort(KovBulkItem* items, std::uint32_t count,
                       int (*compare)(const KovBulkItem*, const KovBulkItem*)) {
    if (items == nullptr || count < 2 || compare == nullptr) return;
    // The '$' rule makes "A" equal "A$" while "A#" sorts between them, so
    // the order is not strict: a merge sort stays inside the array where an
    // unguarded insertion sort would not.
    std::stable_sort(items, items + count, [compare](const KovBulkItem& a, const KovBulkItem& b) {
        return compare(&a, &b) < 0;
    });
}
