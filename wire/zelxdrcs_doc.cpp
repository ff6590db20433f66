// XDR routines of the document, segment, annotation, load, found-line and
// large-object records, and the one-block hits of KovCS_DocAllocate and
// KovCS_DocFree.
//
// Flat records are member tables walked by ZelXdrRecord. Written by hand
// are the documents (their value block is shaped by the stream's current
// application group), the chains and block tables (decoded and released
// iteratively, tables grown as entries arrive so that a count from the peer
// costs nothing until its entries are on the wire), the segment selection
// (narrowed below level 2210) and the large object.
//
// KovCS_DocAllocate and KovCS_DocFree belong with the request layer's
// document operations, but they live here: the document routines must
// decode into and release exactly the blocks they make, and the wire layer
// may not call up into the request layer.
#include "wire/zelxdrcs_doc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "wire/zelxdrrec.h"

namespace {

constexpr uint32_t kArrayMax = 65535;
constexpr uint32_t kAnnTextMax = 32701;

// Takes `n` bytes from the message's allocation budget.
bool Charge(ZelXdrStream* s, uint64_t n) {
    if (n > s->alloc_left) return false;
    s->alloc_left -= n;
    return true;
}

// Makes entry `i` of a decoder's table of `total` pointers usable: the
// table doubles (zeroed, charged) as entries arrive, never past `total`.
template <typename T>
bool TableRoom(ZelXdrStream* s, T*** table, uint64_t* cap, uint64_t i, uint64_t total) {
    if (i < *cap) return true;
    uint64_t grown = std::min<uint64_t>(total, *cap == 0 ? 16 : *cap * 2);
    if (!Charge(s, (grown - *cap) * sizeof(T*))) return false;
    T** p = static_cast<T**>(std::realloc(*table, grown * sizeof(T*)));
    if (p == nullptr) return false;
    std::memset(p + *cap, 0, (grown - *cap) * sizeof(T*));
    *table = p;
    *cap = grown;
    return true;
}

bool IsText(char type) {
    return type == 'S' || type == 'T' || type == 'A';
}

// A stream that releases, with every level open and the given group.
ZelXdrStream FreeStream(KovApplGroup* group) {
    ZelXdrStream s;
    s.op = ZEL_XDR_FREE;
    s.levels = ZEL_XDR_V_ALL;
    s.applgroup = group;
    return s;
}

// --- Flat records ----------------------------------------------------------

constexpr ZelXdrMember kDocHandle[] = {
    ZelXdrMText<&KovDocHandle::doc_name>(),
    ZelXdrM<&KovDocHandle::doc_off>(),
    ZelXdrM<&KovDocHandle::doc_len>(),
    ZelXdrM<&KovDocHandle::comp_off>(),
    ZelXdrM<&KovDocHandle::comp_len>(),
    ZelXdrM<&KovDocHandle::annot>(),
    ZelXdrM<&KovDocHandle::comp_type>(),
    ZelXdrM<&KovDocHandle::resource>(),
    ZelXdrM<&KovDocHandle::pri_nid>(),
    ZelXdrM<&KovDocHandle::sec_nid>(),
    ZelXdrMStr<&KovDocHandle::text>(ZEL_XDR_NOMAX, ZEL_XDR_V2114),
};

constexpr ZelXdrMember kResHandle[] = {
    ZelXdrM<&KovResHandle::agid>(),
    ZelXdrM<&KovResHandle::rid>(),
    ZelXdrM<&KovResHandle::pri_nid>(),
    ZelXdrM<&KovResHandle::sec_nid>(),
    ZelXdrM<&KovResHandle::comp_type>(),
    ZelXdrMDate<&KovResHandle::add_date>(ZEL_XDR_V7100),
    ZelXdrM<&KovResHandle::comp_size>(ZEL_XDR_V7128),
    ZelXdrM<&KovResHandle::decomp_size>(ZEL_XDR_V7128),
};

constexpr ZelXdrMember kSegment[] = {
    ZelXdrM<&KovSegment::agid>(),
    ZelXdrMText<&KovSegment::table_name>(),
    ZelXdrMDate<&KovSegment::start_date>(),
    ZelXdrMDate<&KovSegment::stop_date>(),
    ZelXdrMDate<&KovSegment::create_date>(),
    ZelXdrMDate<&KovSegment::closed_date>(),
    ZelXdrMDate<&KovSegment::reimported_date>(),
    ZelXdrMDate<&KovSegment::last_update>(),
    ZelXdrMDate<&KovSegment::last_backup>(),
    ZelXdrMDate<&KovSegment::last_stats>(),
    ZelXdrM<&KovSegment::mask>(),
    ZelXdrM<&KovSegment::ins_rows>(),
    ZelXdrM<&KovSegment::upd_rows>(),
    ZelXdrM<&KovSegment::del_rows>(),
    ZelXdrM<&KovSegment::mod_rows>(),
    ZelXdrM<&KovSegment::max_rows>(),
    ZelXdrMText<&KovSegment::database_name>(0, ZEL_XDR_V7128),
};

constexpr ZelXdrMember kAnnSearch[] = {
    ZelXdrM<&KovAnnSearch::number>(),
    ZelXdrM<&KovAnnSearch::flag>(),
    ZelXdrMStr<&KovAnnSearch::text>(),
};

constexpr ZelXdrMember kAnn[] = {
    ZelXdrM<&KovAnn::id>(),
    ZelXdrMText2<&KovAnn::userid>(129, 21),
    ZelXdrM<&KovAnn::type>(),
    ZelXdrMDate<&KovAnn::time_stamp>(),
    ZelXdrM<&KovAnn::page>(),
    ZelXdrMStr<&KovAnn::text_buf>(kAnnTextMax),
    ZelXdrM<&KovAnn::x_off>(),
    ZelXdrM<&KovAnn::y_off>(),
    ZelXdrMOpaque<&KovAnn::reserved>(),
    ZelXdrMData<&KovAnn::image_buf, &KovAnn::image_len>(ZEL_XDR_V2210),
    ZelXdrMText<&KovAnn::table_name>(0, ZEL_XDR_V2210 | ZEL_XDR_V7100),
    ZelXdrMDate<&KovAnn::doc_exp_date>(ZEL_XDR_V2210 | ZEL_XDR_V7100),
};

constexpr ZelXdrMember kLoad[] = {
    ZelXdrM<&KovLoad::agid>(),           ZelXdrM<&KovLoad::pri_nid>(),
    ZelXdrM<&KovLoad::sec_nid>(),        ZelXdrMText<&KovLoad::name>(),
    ZelXdrMDate<&KovLoad::first_date>(), ZelXdrMDate<&KovLoad::last_date>(),
    ZelXdrMDate<&KovLoad::exp_date>(),   ZelXdrM<&KovLoad::aid>(ZEL_XDR_V7128),
};

constexpr ZelXdrMember kFoundLine[] = {
    ZelXdrM<&KovFoundLine::value1>(),
    ZelXdrM<&KovFoundLine::value2>(),
    ZelXdrM<&KovFoundLine::length>(),
    ZelXdrMStr<&KovFoundLine::line>(),
};

constexpr ZelXdrMember kLOSegment[] = {
    ZelXdrM<&KovLargeObjectSegment::value1>(),
    ZelXdrM<&KovLargeObjectSegment::value2>(),
    // Three bytes wide on the wire, as ever; the fourth holds the terminator.
    ZelXdrMText<&KovLargeObjectSegment::text>(3),
};

constexpr ZelXdrMember kLOPageValue[] = {
    ZelXdrM<&KovLargeObjectPageValue::kind>(),
    ZelXdrM<&KovLargeObjectPageValue::value>(),
    ZelXdrMStr<&KovLargeObjectPageValue::text>(),
};

constexpr ZelXdrMember kLOPageInfo[] = {
    ZelXdrM<&KovLargeObjectPageInfo::value>(),
    ZelXdrMStr<&KovLargeObjectPageInfo::text>(),
    ZelXdrM<&KovLargeObjectPageInfo::kind>(),
    ZelXdrMPointer<&KovLargeObjectPageInfo::page_value, ZelXDR_KovLargeObjectPageValue>(),
};

constexpr ZelXdrMember kLOHead[] = {
    ZelXdrM<&KovLargeObject::version>(),        ZelXdrM<&KovLargeObject::value1>(),
    ZelXdrM<&KovLargeObject::value2>(),         ZelXdrM<&KovLargeObject::seg_count>(),
    ZelXdrM<&KovLargeObject::segs_per_block>(), ZelXdrM<&KovLargeObject::value3>(),
    ZelXdrM<&KovLargeObject::page_count>(),     ZelXdrM<&KovLargeObject::pages_per_block>(),
    ZelXdrM<&KovLargeObject::idx_count>(),
};

// --- Documents -------------------------------------------------------------

// The value block: its presence marker, then one value per field of the
// group. A block prepared by KovCS_DocAllocate takes each text up to the
// size reserved for it; any other slot that already holds a text has no
// known size and fails (the stream refuses it).
int DocValues(ZelXdrStream* s, KovDoc* d, const KovApplGroup* g) {
    uint32_t marker = d->values == nullptr ? 1 : 0;
    if (!ZelXDR_U32(s, &marker)) return 0;
    if (s->op == ZEL_XDR_DECODE) {
        if (marker == 1) {
            d->values = nullptr;  // a block's slots stay inside the block
            return 1;
        }
        if (d->values == nullptr) {
            const uint64_t size = uint64_t{8} * g->field_count;
            if (!Charge(s, size)) return 0;
            d->values = static_cast<KovField*>(std::calloc(g->field_count + 1u, 8));
            if (d->values == nullptr) return 0;
        }
    } else if (marker == 1) {
        return 1;
    }
    const bool block = d->one_block == ZEL_DOC_BLOCK;
    for (uint16_t i = 0; i < g->field_count; ++i) {
        const KovFieldFixedInfo* f = &g->fields[i];
        uint32_t cap = block ? ZelXdrFieldTextCapacity(f) : ZEL_XDR_NOMAX;
        if (!ZelXdrFieldSlot(s, &d->values[i], f->type, cap)) return 0;
    }
    return 1;
}

// Releases what a document owns. A one-block hit owns only its handle's
// text; a decoded one its handle, its texts and its value block.
void FreeDocParts(ZelXdrStream* s, KovDoc* d) {
    if (d->one_block != ZEL_DOC_PARTS) {
        if (d->handle != nullptr) {
            std::free(d->handle->text);
            d->handle->text = nullptr;
        }
        return;
    }
    ZelXdrPointer(s, &d->handle, ZelXDR_KovDocHandle);
    if (d->values != nullptr) {
        // Without a group the texts are unknown; the block itself still goes.
        const KovApplGroup* g = s->applgroup;
        if (g != nullptr) {
            for (uint16_t i = 0; i < g->field_count; ++i) {
                if (IsText(g->fields[i].type)) {
                    std::free(d->values[i].str);
                    d->values[i].str = nullptr;
                }
            }
        }
        std::free(d->values);
        d->values = nullptr;
    }
}

// Decoded documents go either into a fresh record or into a prepared
// block; parts of any other record have sizes nobody knows.
bool DocAcceptsDecode(const KovDoc* d) {
    // A prepared block keeps its handle and slots inside itself; once a
    // decode has let go of one, a new part would be lost at release.
    if (d->one_block == ZEL_DOC_BLOCK) return d->values != nullptr && d->handle != nullptr;
    return d->one_block == ZEL_DOC_PARTS && d->values == nullptr && d->handle == nullptr;
}

// Entry i of a document array.
KovDoc* ArrayDoc(const KovDocArray* a, uint32_t i) {
    return &a->blocks[i / a->block_size][i % a->block_size];
}

// Releases a document array's documents, blocks and table; `count` of them
// hold anything.
void FreeDocArrayParts(ZelXdrStream* s, KovDocArray* a) {
    if (a->blocks != nullptr && a->block_size != 0) {
        for (uint32_t i = 0; i < a->count; ++i) {
            if (a->blocks[i / a->block_size] != nullptr) FreeDocParts(s, ArrayDoc(a, i));
        }
        const uint32_t blocks = (a->count + a->block_size - 1) / a->block_size;
        for (uint32_t b = 0; b < blocks; ++b) std::free(a->blocks[b]);
    }
    std::free(a->blocks);
    a->blocks = nullptr;
    a->count = 0;
}

// --- Large objects ---------------------------------------------------------

struct BlockShape {
    uint64_t entries;  // all entries
    uint16_t per_block;
    uint64_t Blocks() const { return per_block == 0 ? 0 : (entries + per_block - 1) / per_block; }
    // Entries of block b: per_block, or the remainder for the last one.
    uint16_t CountOf(uint64_t b) const {
        uint64_t left = entries - b * per_block;
        return static_cast<uint16_t>(std::min<uint64_t>(left, per_block));
    }
};

template <typename E>
void FreeBlocks(ZelXdrStream* s, E*** table, BlockShape shape, uint64_t blocks, ZelXdrProc proc) {
    if (*table == nullptr) return;
    for (uint64_t b = 0; b < blocks; ++b) {
        uint16_t n = shape.CountOf(b);
        ZelXdrArray(s, &(*table)[b], &n, kArrayMax, proc);
    }
    std::free(*table);
    *table = nullptr;
}

// A table of blocks, each a counted array whose count must be the one the
// shape gives (the only count kept for it). A failing decoder releases
// everything it made.
template <typename E>
int Blocks(ZelXdrStream* s, E*** table, BlockShape shape, ZelXdrProc proc) {
    const uint64_t blocks = shape.Blocks();
    if (blocks == 0) return 1;
    if (s->op == ZEL_XDR_ENCODE) {
        if (*table == nullptr) return 0;
        for (uint64_t b = 0; b < blocks; ++b) {
            uint16_t n = shape.CountOf(b);
            if (!ZelXdrArray(s, &(*table)[b], &n, kArrayMax, proc)) return 0;
        }
        return 1;
    }
    if (*table != nullptr) return 0;
    uint64_t cap = 0;
    for (uint64_t b = 0; b < blocks; ++b) {
        uint16_t n = 0;
        bool ok = TableRoom(s, table, &cap, b, blocks);
        if (ok) {
            ok = ZelXdrArray(s, &(*table)[b], &n, kArrayMax, proc) && n == shape.CountOf(b);
        }
        if (!ok) {
            if (*table != nullptr && b < cap) {
                ZelXdrStream f = FreeStream(nullptr);
                ZelXdrArray(&f, &(*table)[b], &n, kArrayMax, proc);
            }
            ZelXdrStream f = FreeStream(nullptr);
            FreeBlocks(&f, table, shape, b, proc);
            return 0;
        }
    }
    return 1;
}

BlockShape SegShape(const KovLargeObject* o) {
    return {o->seg_count < 2 ? 0 : uint64_t{o->seg_count} - 1, o->segs_per_block};
}

BlockShape PageShape(const KovLargeObject* o) {
    return {o->page_count, o->pages_per_block};
}

int IdxNames(ZelXdrStream* s, KovLargeObject* o) {
    const int n = o->idx_count > 0 ? o->idx_count : 0;
    uint32_t marker = o->idx_names == nullptr ? 1 : 0;
    if (!ZelXDR_U32(s, &marker)) return 0;
    if (s->op == ZEL_XDR_DECODE) {
        if (marker == 1) {
            o->idx_names = nullptr;
            // Names without their block would have nowhere to go.
            return n == 0 ? 1 : 0;
        }
        if (!Charge(s, uint64_t{8} * (n + 1))) return 0;
        o->idx_names = static_cast<char**>(std::calloc(n + 1, sizeof(char*)));
        if (o->idx_names == nullptr) return 0;
    } else if (marker == 1) {
        return n == 0 ? 1 : 0;
    }
    for (int i = 0; i < n; ++i) {
        if (!ZelXDR_string(s, &o->idx_names[i], ZEL_XDR_NOMAX)) return 0;
    }
    return 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Flat records and scalars.

int ZelXDR_KovDocHandle(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kDocHandle);
}

int ZelXDR_KovResHandle(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kResHandle);
}

int ZelXDR_KovSegment(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kSegment);
}

int ZelXDR_KovAnnSearch(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kAnnSearch);
}

int ZelXDR_KovAnn(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kAnn);
}

int ZelXDR_KovLoad(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kLoad);
}

int ZelXDR_KovFoundLine(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kFoundLine);
}

int ZelXDR_KovLargeObjectSegment(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kLOSegment);
}

int ZelXDR_KovLargeObjectPageValue(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kLOPageValue);
}

int ZelXDR_KovLargeObjectPageInfo(ZelXdrStream* s, void* r, uint32_t) {
    return ZelXdrRecord(s, r, kLOPageInfo);
}

int ZelXDR_KovLargeObjectIdxNames(ZelXdrStream* s, void* name, uint32_t) {
    return ZelXDR_string(s, static_cast<char**>(name), ZEL_XDR_NOMAX);
}

int ZelXDR_KovDocLocation(ZelXdrStream* s, void* v, uint32_t) {
    return ZelXdrByte(s, v);
}

int ZelXDR_KovAnnColor(ZelXdrStream* s, void* v, uint32_t) {
    return ZelXdrByte(s, v);
}

int ZelXDR_KovSegMask(ZelXdrStream* s, void* v, uint32_t) {
    return ZelXDR_U32(s, static_cast<uint32_t*>(v));
}

int ZelXDR_KovAnnMask(ZelXdrStream* s, void* v, uint32_t) {
    return ZelXDR_U32(s, static_cast<uint32_t*>(v));
}

int ZelXDR_KovLargeObjectVersion(ZelXdrStream* s, void* v, uint32_t) {
    return ZelXDR_U32(s, static_cast<uint32_t*>(v));
}

// ---------------------------------------------------------------------------
// Documents.

int ZelXDR_KovDoc(ZelXdrStream* s, void* record, uint32_t) {
    auto* d = static_cast<KovDoc*>(record);
    if (s->op == ZEL_XDR_FREE) {
        FreeDocParts(s, d);
        return 1;
    }
    const KovApplGroup* g = s->applgroup;
    if (g == nullptr || (g->field_count > 0 && g->fields == nullptr)) return 0;
    if (s->op == ZEL_XDR_DECODE && !DocAcceptsDecode(d)) return 0;
    if ((s->levels & ZEL_XDR_V2114) && !ZelXdrByte(s, &d->location)) return 0;
    return ZelXdrFixedText(s, d->table_name, sizeof d->table_name) &&
           ZelXdrPointer(s, &d->handle, ZelXDR_KovDocHandle) && DocValues(s, d, g);
}

int ZelXDR_KovDocList(ZelXdrStream* s, void* record, uint32_t) {
    auto* node = static_cast<KovDocList*>(record);
    switch (s->op) {
        case ZEL_XDR_ENCODE:
            for (; node != nullptr; node = node->next) {
                uint32_t marker = node->next == nullptr ? 1 : 0;
                if (!ZelXDR_KovDoc(s, &node->doc, 0) || !ZelXDR_U32(s, &marker)) return 0;
            }
            return 1;
        case ZEL_XDR_DECODE:
            for (;;) {
                if (node->next != nullptr) return 0;  // a chain of unknown nodes
                uint32_t marker = 0;
                if (!ZelXDR_KovDoc(s, &node->doc, 0) || !ZelXDR_U32(s, &marker)) return 0;
                if (marker == 1) return 1;
                if (!Charge(s, sizeof(KovDocList))) return 0;
                node->next = static_cast<KovDocList*>(std::calloc(1, sizeof(KovDocList)));
                if (node->next == nullptr) return 0;
                node = node->next;
            }
        default: {
            // The first node belongs to whoever holds the record.
            FreeDocParts(s, &node->doc);
            KovDocList* next = node->next;
            node->next = nullptr;
            while (next != nullptr) {
                KovDocList* after = next->next;
                FreeDocParts(s, &next->doc);
                std::free(next);
                next = after;
            }
            return 1;
        }
    }
}

int ZelXDR_KovDocArray(ZelXdrStream* s, void* record, uint32_t) {
    auto* a = static_cast<KovDocArray*>(record);
    if (s->op == ZEL_XDR_FREE) {
        FreeDocArrayParts(s, a);
        return 1;
    }
    if (s->applgroup == nullptr) return 0;
    if (s->op == ZEL_XDR_ENCODE) {
        if (a->count > 0 && (a->block_size == 0 || a->blocks == nullptr)) return 0;
        if (!ZelXDR_U32(s, &a->count)) return 0;
        for (uint32_t i = 0; i < a->count; ++i) {
            KovDoc* d = a->blocks[i / a->block_size];
            if (d == nullptr || !ZelXDR_KovDoc(s, &d[i % a->block_size], 0)) return 0;
        }
        return 1;
    }

    if (a->blocks != nullptr) return 0;
    uint32_t total = 0;
    if (!ZelXDR_U32(s, &total)) return 0;
    a->count = 0;
    a->block_size = ZEL_DOC_ARRAY_BLOCK;
    const uint32_t bs = a->block_size;
    const uint64_t blocks = (uint64_t{total} + bs - 1) / bs;
    uint64_t cap = 0;
    // Each block is made when its first document arrives; count always
    // covers what holds anything, so a failed decode frees cleanly.
    for (uint32_t i = 0; i < total; ++i) {
        const uint32_t b = i / bs;
        if (i % bs == 0) {
            const uint32_t n = std::min(bs, total - i);
            if (!TableRoom(s, &a->blocks, &cap, b, blocks) ||
                !Charge(s, uint64_t{n} * sizeof(KovDoc))) {
                return 0;
            }
            a->blocks[b] = static_cast<KovDoc*>(std::calloc(n, sizeof(KovDoc)));
            if (a->blocks[b] == nullptr) return 0;
        }
        a->count = i + 1;
        if (!ZelXDR_KovDoc(s, &a->blocks[b][i % bs], 0)) return 0;
    }
    return 1;
}

int ZelXDR_FreeDoc(KovDoc* doc, KovApplGroup* group) {
    ZelXdrStream s = FreeStream(group);
    ZelXdrPointer(&s, &doc, ZelXDR_KovDoc);
    return 1;
}

int ZelXDR_FreeDocList(KovDocList* list, KovApplGroup* group) {
    ZelXdrStream s = FreeStream(group);
    ZelXdrPointer(&s, &list, ZelXDR_KovDocList);
    return 1;
}

int ZelXDR_FreeDocArray(KovDocArray* array, KovApplGroup* group) {
    ZelXdrStream s = FreeStream(group);
    ZelXdrPointer(&s, &array, ZelXDR_KovDocArray);
    return 1;
}

// ---------------------------------------------------------------------------
// Segment selection, text search, found lines.

int ZelXDR_KovDBSeg(ZelXdrStream* s, void* record, uint32_t) {
    auto* g = static_cast<KovDBSeg*>(record);
    if (s->op == ZEL_XDR_FREE) {
        ZelXDR_KovField(s, &g->low, static_cast<unsigned char>(g->type));
        ZelXDR_KovField(s, &g->high, static_cast<unsigned char>(g->type));
        return 1;
    }
    if (!ZelXdrFixedText(s, g->name, sizeof g->name)) return 0;
    if (s->op == ZEL_XDR_ENCODE && g->type == 'B' && !(s->levels & ZEL_XDR_V2210)) {
        // A peer below 2210 has no 64-bit selections: send the low halves
        // as type 'I', from a copy.
        char type = 'I';
        uint16_t reserved = g->reserved;
        KovField low{}, high{};
        low.i32 = static_cast<int32_t>(static_cast<uint32_t>(g->low.i64));
        high.i32 = static_cast<int32_t>(static_cast<uint32_t>(g->high.i64));
        return ZelXdrByte(s, &type) && ZelXDR_U16(s, &reserved) && ZelXDR_KovField(s, &low, 'I') &&
               ZelXDR_KovField(s, &high, 'I');
    }
    return ZelXdrByte(s, &g->type) && ZelXDR_U16(s, &g->reserved) &&
           ZelXDR_KovField(s, &g->low, static_cast<unsigned char>(g->type)) &&
           ZelXDR_KovField(s, &g->high, static_cast<unsigned char>(g->type));
}

int ZelXDR_KovTextSearch(ZelXdrStream* s, void* record, uint32_t) {
    auto* t = static_cast<KovTextSearch*>(record);
    switch (s->op) {
        case ZEL_XDR_ENCODE:
            for (; t != nullptr; t = t->next) {
                uint32_t marker = t->next == nullptr ? 1 : 0;
                if (!ZelXDR_U16(s, &t->options) || !ZelXDR_string(s, &t->term, ZEL_XDR_NOMAX) ||
                    !ZelXDR_U32(s, &marker)) {
                    return 0;
                }
            }
            return 1;
        case ZEL_XDR_DECODE:
            for (;;) {
                if (t->next != nullptr) return 0;
                uint32_t marker = 0;
                if (!ZelXDR_U16(s, &t->options) || !ZelXDR_string(s, &t->term, ZEL_XDR_NOMAX) ||
                    !ZelXDR_U32(s, &marker)) {
                    return 0;
                }
                if (marker == 1) return 1;
                if (!Charge(s, sizeof(KovTextSearch))) return 0;
                t->next = static_cast<KovTextSearch*>(std::calloc(1, sizeof(KovTextSearch)));
                if (t->next == nullptr) return 0;
                t = t->next;
            }
        default: {
            std::free(t->term);
            t->term = nullptr;
            KovTextSearch* next = t->next;
            t->next = nullptr;
            while (next != nullptr) {
                KovTextSearch* after = next->next;
                std::free(next->term);
                std::free(next);
                next = after;
            }
            return 1;
        }
    }
}

int ZelXDR_KovFoundLineArray(ZelXdrStream* s, uint32_t size, KovFoundLine** lines) {
    const uint32_t n = size / sizeof(KovFoundLine);
    if (s->op == ZEL_XDR_FREE) {
        if (*lines != nullptr) {
            for (uint32_t i = 0; i < n; ++i) ZelXDR_KovFoundLine(s, &(*lines)[i], 0);
        }
        std::free(*lines);
        *lines = nullptr;
        return 1;
    }
    if (s->op == ZEL_XDR_ENCODE) {
        if (n > 0 && *lines == nullptr) return 0;
        if (!ZelXDR_U32(s, &size)) return 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (!ZelXDR_KovFoundLine(s, &(*lines)[i], 0)) return 0;
        }
        return 1;
    }
    if (*lines != nullptr) return 0;
    uint32_t wire_size = 0;
    if (!ZelXDR_U32(s, &wire_size)) return 0;
    // The block grows as lines arrive; a failure releases what came.
    KovFoundLine* block = nullptr;
    uint32_t cap = 0;
    uint32_t i = 0;
    bool ok = true;
    for (; i < n && ok; ++i) {
        if (i == cap) {
            uint32_t grown = std::min<uint32_t>(n, cap == 0 ? 64 : cap * 2);
            ok = Charge(s, uint64_t{grown - cap} * sizeof(KovFoundLine));
            auto* p = ok ? static_cast<KovFoundLine*>(
                               std::realloc(block, size_t{grown} * sizeof(KovFoundLine)))
                         : nullptr;
            if (p == nullptr) {
                ok = false;
                break;
            }
            std::memset(p + cap, 0, size_t{grown - cap} * sizeof(KovFoundLine));
            block = p;
            cap = grown;
        }
        ok = ZelXDR_KovFoundLine(s, &block[i], 0);
    }
    if (!ok) {
        ZelXdrStream f = FreeStream(nullptr);
        for (uint32_t j = 0; j < cap; ++j) ZelXDR_KovFoundLine(&f, &block[j], 0);
        std::free(block);
        return 0;
    }
    *lines = block;
    return 1;
}

// ---------------------------------------------------------------------------
// Large objects.

int ZelXDR_KovLargeObject(ZelXdrStream* s, void* record, uint32_t) {
    auto* o = static_cast<KovLargeObject*>(record);
    if (s->op == ZEL_XDR_FREE) {
        const BlockShape segs = SegShape(o), pages = PageShape(o);
        FreeBlocks(s, &o->seg_blocks, segs, segs.Blocks(), ZelXDR_KovLargeObjectSegment);
        FreeBlocks(s, &o->page_blocks, pages, pages.Blocks(), ZelXDR_KovLargeObjectPageInfo);
        if (o->idx_names != nullptr) {
            for (int i = 0; i < o->idx_count; ++i) std::free(o->idx_names[i]);
            std::free(o->idx_names);
            o->idx_names = nullptr;
        }
        std::free(o->reserved);
        o->reserved = nullptr;
        return 1;
    }
    if (s->op == ZEL_XDR_DECODE &&
        (o->seg_blocks != nullptr || o->page_blocks != nullptr || o->idx_names != nullptr)) {
        return 0;
    }
    if (!ZelXdrRecord(s, o, kLOHead)) return 0;
    // Until its table decodes, a count must not describe blocks that are
    // not there: the free above walks the tables by the counts.
    const uint32_t seg_count = o->seg_count, page_count = o->page_count;
    const int8_t idx_count = o->idx_count;
    if (s->op == ZEL_XDR_DECODE) {
        o->seg_count = o->page_count = 0;
        o->idx_count = 0;
    }
    const BlockShape segs{seg_count < 2 ? 0 : uint64_t{seg_count} - 1, o->segs_per_block};
    const BlockShape pages{page_count, o->pages_per_block};
    // No block size to divide by.
    if ((segs.entries > 0 && segs.per_block == 0) || (pages.entries > 0 && pages.per_block == 0)) {
        return 0;
    }
    if (!ZelXDR_pointer(s, &o->reserved, 8, ZelXDR_void)) return 0;
    if (!Blocks(s, &o->seg_blocks, segs, ZelXDR_KovLargeObjectSegment)) return 0;
    if (s->op == ZEL_XDR_DECODE) o->seg_count = seg_count;
    if (!Blocks(s, &o->page_blocks, pages, ZelXDR_KovLargeObjectPageInfo)) return 0;
    if (s->op == ZEL_XDR_DECODE) {
        o->page_count = page_count;
        o->idx_count = idx_count;
    }
    return IdxNames(s, o);
}

// ---------------------------------------------------------------------------
// Hits as one block.

void* (*ZelXdrDocBlockCalloc)(size_t count, size_t size) = std::calloc;

namespace {

size_t Round8(size_t n) {
    return (n + 7) & ~size_t{7};
}

// Offsets of a hit block's parts.
struct DocLayout {
    size_t handle;
    size_t slots;
    size_t texts;
};

DocLayout LayoutOf(const KovApplGroup* g, uint32_t extra) {
    DocLayout l;
    l.handle = sizeof(KovDoc) + Round8(extra);
    l.slots = l.handle + sizeof(KovDocHandle);
    l.texts = l.slots + size_t{8} * (g != nullptr ? g->field_count : 0);
    return l;
}

uint16_t FieldCount(const KovApplGroup* g) {
    return g != nullptr && g->fields != nullptr ? g->field_count : 0;
}

// Points every text slot of a prepared block at its reserved place, empty.
void PrepareSlots(const KovApplGroup* g, KovDoc* d, char* base, const DocLayout& l) {
    size_t at = l.texts;
    for (uint16_t i = 0; i < FieldCount(g); ++i) {
        const uint32_t cap = ZelXdrFieldTextCapacity(&g->fields[i]);
        d->values[i].i64 = 0;
        if (cap > 0) {
            d->values[i].str = base + at;
            base[at] = 0;
            at += cap;
        }
    }
}

int32_t Prepare(const KovApplGroup* g, KovDoc** hit, uint32_t extra) {
    const DocLayout l = LayoutOf(g, extra);
    size_t size = l.texts;
    for (uint16_t i = 0; i < FieldCount(g); ++i) size += ZelXdrFieldTextCapacity(&g->fields[i]);

    KovDoc* d = *hit;
    if (d != nullptr && d->one_block == ZEL_DOC_BLOCK) {
        // Reused as it is: the caller's extra area stays.
        if (d->handle != nullptr) std::free(d->handle->text);
    } else {
        if (d != nullptr) ZelXDR_FreeDoc(d, const_cast<KovApplGroup*>(g));
        *hit = d = static_cast<KovDoc*>(ZelXdrDocBlockCalloc(1, size));
        if (d == nullptr) return 9;
    }
    char* base = reinterpret_cast<char*>(d);
    d->one_block = ZEL_DOC_BLOCK;
    d->location = 0;
    d->table_name[0] = 0;
    d->handle = reinterpret_cast<KovDocHandle*>(base + l.handle);
    std::memset(d->handle, 0, sizeof(KovDocHandle));
    d->values = reinterpret_cast<KovField*>(base + l.slots);
    PrepareSlots(g, d, base, l);
    return 0;
}

// Length of a slot's text (0 for none), at most `limit` bytes.
size_t SlotText(const KovField& v, size_t limit) {
    return v.str == nullptr ? 0 : strnlen(v.str, limit);
}

int32_t Duplicate(const KovApplGroup* g, KovDoc** hit, uint32_t extra) {
    const KovDoc* src = *hit;
    const DocLayout l = LayoutOf(g, extra);
    const uint16_t nf = src->values != nullptr ? FieldCount(g) : 0;
    size_t size = l.texts;
    for (uint16_t i = 0; i < nf; ++i) {
        if (IsText(g->fields[i].type)) {
            size_t n = SlotText(src->values[i], SIZE_MAX);
            if (n > 0) size += n + 1;
        }
    }
    char* handle_text = nullptr;
    if (src->handle != nullptr && src->handle->text != nullptr) {
        handle_text = strdup(src->handle->text);
        if (handle_text == nullptr) {
            *hit = nullptr;
            return 9;
        }
    }
    char* base = static_cast<char*>(ZelXdrDocBlockCalloc(1, size));
    if (base == nullptr) {
        std::free(handle_text);
        *hit = nullptr;
        return 9;
    }
    auto* d = reinterpret_cast<KovDoc*>(base);
    *d = *src;
    // Only a block has an extra area to copy.
    if (src->one_block != ZEL_DOC_PARTS) {
        std::memcpy(base + sizeof(KovDoc), reinterpret_cast<const char*>(src) + sizeof(KovDoc),
                    Round8(extra));
    }
    d->one_block = ZEL_DOC_COMPACT;
    d->handle = nullptr;
    if (src->handle != nullptr) {
        d->handle = reinterpret_cast<KovDocHandle*>(base + l.handle);
        *d->handle = *src->handle;
        d->handle->text = handle_text;
    }
    d->values = nullptr;
    if (src->values != nullptr) {
        d->values = reinterpret_cast<KovField*>(base + l.slots);
        size_t at = l.texts;
        for (uint16_t i = 0; i < nf; ++i) {
            d->values[i] = src->values[i];
            if (!IsText(g->fields[i].type)) continue;
            size_t n = SlotText(src->values[i], SIZE_MAX);
            d->values[i].str = nullptr;
            if (n == 0) continue;
            std::memcpy(base + at, src->values[i].str, n);
            base[at + n] = 0;
            d->values[i].str = base + at;
            at += n + 1;
        }
    }
    *hit = d;
    return 0;
}

int32_t Compact(const KovApplGroup* g, KovDoc** hit, uint32_t extra) {
    KovDoc* d = *hit;
    // Parts allocated one by one, and a block duplicated or compacted
    // before, are as small as they get.
    if (d->one_block != ZEL_DOC_BLOCK) return 0;
    const DocLayout l = LayoutOf(g, extra);
    char* base = reinterpret_cast<char*>(d);
    // Slots elsewhere than the layout says: nothing can be moved safely.
    if (d->values != nullptr && reinterpret_cast<char*>(d->values) != base + l.slots) return 0;
    size_t at = l.texts;
    for (uint16_t i = 0; d->values != nullptr && i < FieldCount(g); ++i) {
        if (!IsText(g->fields[i].type)) continue;
        // A slot holds at most its reserved size, so the packed texts never
        // pass the end of the reserved area.
        const uint32_t cap = ZelXdrFieldTextCapacity(&g->fields[i]);
        size_t n = d->values[i].str == nullptr || cap == 0 ? 0 : strnlen(d->values[i].str, cap - 1);
        if (n == 0) {
            d->values[i].str = nullptr;
            continue;
        }
        // Texts move toward the slots in field order; each lies at or after
        // its new place, so a move never overwrites one still to go.
        std::memmove(base + at, d->values[i].str, n);
        base[at + n] = 0;
        d->values[i].str = base + at;
        at += n + 1;
    }
    d->one_block = ZEL_DOC_COMPACT;
    char* shrunk = static_cast<char*>(std::realloc(base, at));
    if (shrunk == nullptr || shrunk == base) return 0;  // a failed shrink keeps the block
    // The block moved: its inner pointers follow it. The texts lie packed
    // in field order behind the slots.
    auto* nd = reinterpret_cast<KovDoc*>(shrunk);
    if (nd->handle != nullptr) nd->handle = reinterpret_cast<KovDocHandle*>(shrunk + l.handle);
    if (nd->values != nullptr) {
        nd->values = reinterpret_cast<KovField*>(shrunk + l.slots);
        at = l.texts;
        for (uint16_t i = 0; i < FieldCount(g); ++i) {
            if (IsText(g->fields[i].type) && nd->values[i].str != nullptr) {
                nd->values[i].str = shrunk + at;
                at += std::strlen(shrunk + at) + 1;
            }
        }
    }
    *hit = nd;
    return 0;
}

}  // namespace

int32_t KovCS_DocAllocate(KovApplGroup* group, KovDoc** hit, uint32_t extra, int32_t mode) {
    switch (mode) {
        case ZEL_DOC_ALLOC_PREPARE:
            return Prepare(group, hit, extra);
        case ZEL_DOC_ALLOC_DUPLICATE:
            return *hit == nullptr ? 0 : Duplicate(group, hit, extra);
        case ZEL_DOC_ALLOC_COMPACT:
            return *hit == nullptr ? 0 : Compact(group, hit, extra);
        default:
            return 8;
    }
}

KovApplGroup* KovCS_DocFree(KovApplGroup* group, KovDoc* hit) {
    ZelXDR_FreeDoc(hit, group);
    return group;
}
