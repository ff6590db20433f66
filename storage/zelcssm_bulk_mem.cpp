// The in-memory object of bulk retrieval (zelcssm_bulk.h): gathering one
// fetched span of a stored object, serving windows of it to the data
// pipeline and handing it out whole; and the orders of the entry array.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "storage/zelcssm_bulk.h"
#include "storage/zelcssm_data.h"
#include "wire/zelcs_results.h"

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
    if (server == nullptr || o == nullptr || sink == nullptr) return kKovCSFailed;
    if (o->status != 0) return o->status;
    // The window is the stored object's; the object holds [o->offset,
    // o->offset + o->length) of it.
    if (offset < o->offset || offset - o->offset > o->length) return kKovCSFailed;
    const std::uint32_t from = offset - o->offset;
    const std::uint32_t held = o->length - from;
    if (length == 0) length = held;
    if (length > held) return kKovCSFailed;
    void* context = server->row_user_data;
    auto* pipeline =
        sink == KovCSSMP_DataProcess ? static_cast<KovDataProcessCtx*>(context) : nullptr;
    // Served in pieces no larger than an output chunk (the pipeline's, when
    // it tells one), so that a pipeline that passes the data through hands
    // each piece on without a copy.
    const std::uint32_t told = pipeline != nullptr ? KovCSSMP_DataPieceSize(pipeline) : 0;
    const std::uint32_t piece = told != 0 ? std::min(told, kKovDataChunkLimit) : kKovDataChunkLimit;
    for (std::uint32_t done = 0; done < length;) {
        const std::uint32_t n = std::min(length - done, piece);
        if (pipeline != nullptr && pipeline->pass_through && pipeline->buffer != nullptr &&
            pipeline->buffer_mark != -1) {
            // A pipeline that still holds an output buffer of its own (its
            // output function did not take the last one) copies the piece
            // into it: the piece is lent, not copied first.
            const std::int32_t mark = pipeline->input_mark;
            pipeline->input_mark = -1;
            sink(context, o->data + from + done, n);
            pipeline->input_mark = mark;
            done += n;
            if (pipeline->status != 0) break;
            continue;
        }
        char* buffer = KovCSSMP_PieceGet(n);
        if (buffer == nullptr) return kKovCSNoMemory;
        std::memcpy(buffer, o->data + from + done, n);
        // The pipeline owns what it is given; any other sink leaves a
        // buffer it does not take with us.
        if (sink(context, buffer, n) != 0 && sink != KovCSSMP_DataProcess)
            KovCSSMP_PiecePut(buffer, n);
        done += n;
        if (sink == KovCSSMP_DataProcess && static_cast<KovDataProcessCtx*>(context)->status != 0)
            break;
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

// The keys of an entry that its orders read, in one record, for the
// comparators of two entries (the sort packs them its own way, below).
struct SortKey {
    std::uint32_t index;  // the entry's place before sorting
    std::int16_t nid;
    std::uint8_t has_node;
    std::uint32_t qorder[5];
    std::int32_t agid;
    char name[sizeof KovDocHandle::doc_name];
    std::uint32_t comp_off, comp_len, doc_off, length;
};

SortKey KeyOf(const KovBulkItem* e, std::uint32_t index = 0) {
    SortKey k;
    k.index = index;
    k.has_node = e->node != nullptr ? 1 : 0;
    k.nid = e->node != nullptr ? e->node->nid : 0;
    std::memcpy(k.qorder, e->qorder, sizeof k.qorder);
    k.agid = e->group != nullptr && e->group->group != nullptr ? e->group->group->agid : 0;
    const KovDocHandle* h = e->doc != nullptr ? e->doc->handle : nullptr;
    if (h != nullptr) {
        std::memcpy(k.name, h->doc_name, sizeof k.name);
        k.comp_off = h->comp_off;
        k.comp_len = h->comp_len;
        k.doc_off = h->doc_off;
    } else {
        std::memset(k.name, 0, sizeof k.name);
        k.comp_off = k.comp_len = k.doc_off = 0;
    }
    k.length = e->length;
    return k;
}

int NameCmp(const char* x, const char* y, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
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

// The node order (`full` false) or the retrieval order (`full` true).
int CompareKeys(const SortKey& a, const SortKey& b, bool full) {
    // Entries without a node first; node ids signed.
    if (int c = Cmp(a.has_node, b.has_node); c != 0) return c;
    if (int c = Cmp(a.nid, b.nid); c != 0) return c;
    if (full) {
        for (int i = 0; i < 5; ++i) {
            if (int c = Cmp(a.qorder[i], b.qorder[i]); c != 0) return c;
        }
    }
    if (int c = Cmp(a.agid, b.agid); c != 0) return c;
    if (int c = NameCmp(a.name, b.name, sizeof a.name); c != 0) return c;
    if (!full) return 0;
    if (int c = Cmp(a.comp_off, b.comp_off); c != 0) return c;
    if (int c = Cmp(a.comp_len, b.comp_len); c != 0) return c;
    if (int c = Cmp(a.doc_off, b.doc_off); c != 0) return c;
    return Cmp(a.length, b.length);
}

// The keys of the sort, packed for comparison: each field in turn as
// big-endian bytes that compare as unsigned bytes in the field's order
// (signed values with their sign bit flipped, a name's characters likewise,
// its end and everything after it as the code of NUL), then the entry's
// place; read as W native words, the first word that differs decides.
// The retrieval order takes 59 bytes (eight words), the node order 23
// (three).
template <int W>
struct PackedKey {
    std::uint64_t word[W];
};

class KeyWriter {
  public:
    explicit KeyWriter(unsigned char* bytes) : at_(bytes) {}
    void U8(std::uint8_t v) { *at_++ = v; }
    void U16(std::uint16_t v) {
        U8(static_cast<std::uint8_t>(v >> 8));
        U8(static_cast<std::uint8_t>(v));
    }
    void U32(std::uint32_t v) {
        U16(static_cast<std::uint16_t>(v >> 16));
        U16(static_cast<std::uint16_t>(v));
    }
    void Name(const char* name, std::size_t size) {
        // A large object's name is its document's with a trailing '$':
        // the key holds the name without it.
        std::size_t n = strnlen(name, size);
        if (n != 0 && name[n - 1] == '$') --n;
        for (std::size_t i = 0; i < size; ++i)
            U8(static_cast<std::uint8_t>((i < n ? name[i] : 0) ^ 0x80));
    }

  private:
    unsigned char* at_;
};

template <int W>
void PackKey(const KovBulkItem& e, std::uint32_t index, bool full, PackedKey<W>* key) {
    unsigned char bytes[W * 8] = {};
    KeyWriter w(bytes);
    // Entries without a node first; node ids signed.
    w.U8(e.node != nullptr ? 1 : 0);
    w.U16(static_cast<std::uint16_t>((e.node != nullptr ? e.node->nid : 0) ^ 0x8000));
    if (full)
        for (std::uint32_t v : e.qorder) w.U32(v);
    const KovApplGroup* group = e.group != nullptr ? e.group->group : nullptr;
    w.U32(static_cast<std::uint32_t>(group != nullptr ? group->agid : 0) ^ 0x80000000u);
    const KovDocHandle* h = e.doc != nullptr ? e.doc->handle : nullptr;
    static const KovDocHandle kNone{};
    if (h == nullptr) h = &kNone;
    w.Name(h->doc_name, sizeof h->doc_name);
    if (full) {
        w.U32(h->comp_off);
        w.U32(h->comp_len);
        w.U32(h->doc_off);
        w.U32(e.length);
    }
    // The place last, in the low half of the last word.
    unsigned char* tail = bytes + W * 8 - 4;
    KeyWriter(tail).U32(index);
    for (int i = 0; i < W; ++i) {
        std::uint64_t v;
        std::memcpy(&v, bytes + 8 * i, 8);
        key->word[i] = __builtin_bswap64(v);
    }
}

template <int W>
bool KeyLess(const PackedKey<W>& a, const PackedKey<W>& b) {
    for (int i = 0; i < W - 1; ++i)
        if (a.word[i] != b.word[i]) return a.word[i] < b.word[i];
    return a.word[W - 1] < b.word[W - 1];
}

// Sorting memory kept by each thread between sorts: a fresh array of a
// batch's keys costs more in first touches of its pages than the sort
// itself. What a batch of kKovBulkBatch entries needs is kept; a larger
// array is given back after its sort.
struct SortArena {
    std::vector<PackedKey<8>> full;
    std::vector<PackedKey<3>> node;
    std::vector<PackedKey<8>>& Of(PackedKey<8>*) { return full; }
    std::vector<PackedKey<3>>& Of(PackedKey<3>*) { return node; }
};
thread_local SortArena t_arena;

// Sorts the keys of the entries and puts the entries in their order.
//
// The '$' rule is not a strict order where a name holds a character below
// '$' or a '$' before its end ("A" equals "A$" while "A#" sorts between
// them), and an introsort given such an order may run out of its array.
// The keys therefore hold each name without its one trailing '$' and
// compare names byte by byte: for the names storage accepts (letters and
// digits, a large object's '$' last) that is the same order, and for any
// other name still a strict one. Ties go by the entries' places, so equal
// entries keep their order. False when memory for the keys is lacking.
template <int W>
bool SortByKeys(KovBulkItem* items, std::uint32_t count, bool full) {
    try {
        std::vector<PackedKey<W>>& keys = t_arena.Of(static_cast<PackedKey<W>*>(nullptr));
        keys.resize(count);
        for (std::uint32_t i = 0; i < count; ++i) PackKey<W>(items[i], i, full, &keys[i]);
        std::sort(keys.begin(), keys.end(), KeyLess<W>);
        // Every entry moves once, along the cycles of the permutation; a
        // key's place is set to its own to mark it done.
        const auto place = [&keys](std::uint32_t at) {
            return static_cast<std::uint32_t>(keys[at].word[W - 1]);
        };
        const auto done = [&keys](std::uint32_t at) {
            keys[at].word[W - 1] = (keys[at].word[W - 1] & ~std::uint64_t{0xFFFFFFFF}) | at;
        };
        for (std::uint32_t start = 0; start < count; ++start) {
            if (place(start) == start) continue;
            const KovBulkItem first = items[start];
            std::uint32_t at = start;
            while (place(at) != start) {
                const std::uint32_t from = place(at);
                items[at] = items[from];
                done(at);
                at = from;
            }
            items[at] = first;
            done(at);
        }
        if (keys.capacity() > kKovBulkBatch) {
            std::vector<PackedKey<W>>().swap(keys);
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

int KovCSSMP_ObjNameCmp(const KovDocHandle* a, const KovDocHandle* b) {
    return NameCmp(a->doc_name, b->doc_name, sizeof a->doc_name);
}

int KovCSSMP_DocsNodeCompare(const KovBulkItem* a, const KovBulkItem* b) {
    return CompareKeys(KeyOf(a), KeyOf(b), false);
}

int KovCSSMP_DocsCompare(const KovBulkItem* a, const KovBulkItem* b) {
    return CompareKeys(KeyOf(a), KeyOf(b), true);
}

void KovCSSMP_BulkSort(KovBulkItem* items, std::uint32_t count,
                       int (*compare)(const KovBulkItem*, const KovBulkItem*)) {
    if (items == nullptr || count < 2 || compare == nullptr) return;
    if (compare == KovCSSMP_DocsCompare && SortByKeys<8>(items, count, true)) return;
    if (compare == KovCSSMP_DocsNodeCompare && SortByKeys<3>(items, count, false)) return;
    std::stable_sort(items, items + count, [compare](const KovBulkItem& a, const KovBulkItem& b) {
        return compare(&a, &b) < 0;
    });
}
