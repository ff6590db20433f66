// Records that describe stored documents and their surroundings: where a
// document's bytes lie (KovDocHandle), a resource (KovResHandle), a hit with
// its index values (KovDoc) alone, in a chain or in a large array, the
// segment tables of an application group and the segment selection of a
// search, text-search terms, annotations, loads, found lines and the
// description of a large object; one XDR routine for each.
//
// A KovDoc's value block has no shape of its own: it is one 8-byte KovField
// slot per field of an application group, typed by that group's field list.
// The stream's current application group (ZelXDR_SetKovApplicationGroup)
// supplies it for every document routine; without one they fail, except the
// release of a one-block hit, which needs none.
//
// This unit also makes and releases hits as one block (KovCS_DocAllocate,
// KovCS_DocFree): the search fills such blocks and the wire layer decodes
// into and releases them, so the block layout lives next to the routines
// that must respect it. The request layer declares nothing of its own for
// them and uses these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/zelxdr.h"
#include "wire/zelxdrcs_ag.h"

// ---------------------------------------------------------------------------
// Memory forms.

// Where a document's bytes lie, in the order of a segment table's document
// columns. `text` (level 2114) travels with the hit; it is the one part of
// a handle that is allocated on its own even inside a one-block hit.
struct KovDocHandle {
    char doc_name[12];
    uint32_t doc_off;
    uint32_t doc_len;
    uint32_t comp_off;
    uint32_t comp_len;
    char annot;
    char comp_type;
    int32_t resource;
    int16_t pri_nid;
    int16_t sec_nid;
    char* text;
};

struct KovResHandle {
    int32_t agid;
    int32_t rid;
    int16_t pri_nid;
    int16_t sec_nid;
    char comp_type;
    KovDateType add_date;
    uint32_t comp_size;
    uint32_t decomp_size;
    // Not on the wire: the connection the handle was read through
    // (request/zelcs_resources.h), else null.
    KovServer* owner;
};

// Values of KovDoc::one_block.
enum : uint8_t {
    ZEL_DOC_PARTS = 0,    // decoded: every part allocated on its own
    ZEL_DOC_BLOCK = 1,    // one block prepared for a row (mode 0)
    ZEL_DOC_COMPACT = 2,  // one block duplicated or compacted (modes 1, 2)
};

// One document (a hit). `one_block` never travels.
struct KovDoc {
    uint8_t one_block;
    uint8_t location;  // KovDocLocation
    char table_name[19];
    KovField* values;  // one slot per field of the group, or null
    KovDocHandle* handle;
};
static_assert(sizeof(KovDoc) == 40);

struct KovDocList {
    KovDoc doc;
    KovDocList* next;
};

// A large array of documents held in blocks of `block_size` entries: block
// i holds entries i * block_size onward, the last one only the remainder.
struct KovDocArray {
    uint32_t count;
    uint16_t block_size;
    KovDoc** blocks;
};

// Block size a decoder uses for KovDocArray.
constexpr uint16_t ZEL_DOC_ARRAY_BLOCK = 1000;

// A row of the segment catalogue.
struct KovSegment {
    int32_t agid;
    char table_name[19];
    KovDateType start_date;
    KovDateType stop_date;
    KovDateType create_date;
    KovDateType closed_date;
    KovDateType reimported_date;
    KovDateType last_update;
    KovDateType last_backup;
    KovDateType last_stats;
    uint32_t mask;
    uint32_t ins_rows;
    uint32_t upd_rows;
    uint32_t del_rows;
    uint32_t mod_rows;
    uint32_t max_rows;
    char database_name[9];
};

// The segment selection of a document search: a field, its type letter and
// the low and high values of that type. `reserved` is carried unchanged.
struct KovDBSeg {
    char name[19];
    char type;
    uint16_t reserved;
    KovField low;
    KovField high;
};

// A chain of text-search terms.
struct KovTextSearch {
    uint16_t options;
    char* term;
    KovTextSearch* next;
};

// An annotation search criterion; its members are carried unchanged.
struct KovAnnSearch {
    int32_t number;
    char flag;
    char* text;
};

struct KovAnn {
    int32_t id;
    char userid[129];
    uint32_t type;
    KovDateType time_stamp;
    uint32_t page;
    char* text_buf;
    int32_t x_off;
    int32_t y_off;
    unsigned char reserved[32];
    uint32_t image_len;
    void* image_buf;
    char table_name[19];
    KovDateType doc_exp_date;
};

// One load: the columns of the load table.
struct KovLoad {
    int32_t agid;
    int16_t pri_nid;
    int16_t sec_nid;
    char name[12];
    KovDateType first_date;
    KovDateType last_date;
    KovDateType exp_date;
    int32_t aid;
};

// One line found by a text search (24 bytes: arrays of them are sized in
// bytes on the wire).
struct KovFoundLine {
    uint32_t value1;
    uint32_t value2;
    int32_t length;
    char* line;
};
static_assert(sizeof(KovFoundLine) == 24);

// The parts of a large-object description. Their members are carried
// unchanged; the request layer gives them their meaning.
struct KovLargeObjectSegment {
    uint32_t value1;
    uint32_t value2;
    char text[4];  // up to three characters and their terminator
};

struct KovLargeObjectPageValue {
    char kind;
    uint32_t value;
    char* text;
};

struct KovLargeObjectPageInfo {
    uint32_t value;
    char* text;
    char kind;
    KovLargeObjectPageValue* page_value;
};

// A large object: seg_count - 1 segment entries in blocks of segs_per_block
// (none when seg_count is below 2), page_count page entries in blocks of
// pages_per_block, and idx_count index names.
struct KovLargeObject {
    uint32_t version;
    uint32_t value1;
    uint32_t value2;
    uint32_t seg_count;
    uint16_t segs_per_block;
    uint32_t value3;
    uint32_t page_count;
    uint16_t pages_per_block;
    int8_t idx_count;
    void* reserved;  // an 8-byte block, present or not
    KovLargeObjectSegment** seg_blocks;
    KovLargeObjectPageInfo** page_blocks;
    char** idx_names;
};

// ---------------------------------------------------------------------------
// Record routines.

int ZelXDR_KovDocHandle(ZelXdrStream* stream, void* handle, uint32_t arg);
int ZelXDR_KovResHandle(ZelXdrStream* stream, void* handle, uint32_t arg);
int ZelXDR_KovDocLocation(ZelXdrStream* stream, void* value, uint32_t arg);
// A document shaped by the stream's application group. A decoder writes
// into a fresh (zeroed) record, or into a block that KovCS_DocAllocate
// prepared in mode 0, whose text slots it fills up to their reserved size.
int ZelXDR_KovDoc(ZelXdrStream* stream, void* doc, uint32_t arg);
// The chain and the array are walked, built and released without recursion.
int ZelXDR_KovDocList(ZelXdrStream* stream, void* list, uint32_t arg);
int ZelXDR_KovDocArray(ZelXdrStream* stream, void* array, uint32_t arg);
int ZelXDR_KovSegMask(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovSegment(ZelXdrStream* stream, void* segment, uint32_t arg);
// Below level 2210 a 64-bit selection travels as 32-bit ('I', low halves);
// the caller's record is not changed.
int ZelXDR_KovDBSeg(ZelXdrStream* stream, void* seg, uint32_t arg);
int ZelXDR_KovTextSearch(ZelXdrStream* stream, void* search, uint32_t arg);
int ZelXDR_KovAnnMask(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovAnnColor(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovAnnSearch(ZelXdrStream* stream, void* search, uint32_t arg);
int ZelXDR_KovAnn(ZelXdrStream* stream, void* ann, uint32_t arg);
int ZelXDR_KovLoad(ZelXdrStream* stream, void* load, uint32_t arg);
int ZelXDR_KovFoundLine(ZelXdrStream* stream, void* line, uint32_t arg);
// `size` bytes of found lines (24 each). The count comes from `size`, which
// a decoder has read just before; the size word this routine reads is not
// used. A decoder allocates *lines (which must be null) as lines arrive.
int ZelXDR_KovFoundLineArray(ZelXdrStream* stream, uint32_t size, KovFoundLine** lines);
int ZelXDR_KovLargeObjectVersion(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovLargeObjectSegment(ZelXdrStream* stream, void* segment, uint32_t arg);
int ZelXDR_KovLargeObjectPageValue(ZelXdrStream* stream, void* value, uint32_t arg);
int ZelXDR_KovLargeObjectPageInfo(ZelXdrStream* stream, void* info, uint32_t arg);
int ZelXDR_KovLargeObjectIdxNames(ZelXdrStream* stream, void* name, uint32_t arg);
int ZelXDR_KovLargeObject(ZelXdrStream* stream, void* object, uint32_t arg);

// Release a document, a chain or an array shaped by `group`, and the record
// itself (the chain's first node and the array record included). Null is
// accepted.
int ZelXDR_FreeDoc(KovDoc* doc, KovApplGroup* group);
int ZelXDR_FreeDocList(KovDocList* list, KovApplGroup* group);
int ZelXDR_FreeDocArray(KovDocArray* array, KovApplGroup* group);

// ---------------------------------------------------------------------------
// Hits as one block.

// Modes of KovCS_DocAllocate.
enum : int32_t {
    ZEL_DOC_ALLOC_PREPARE = 0,    // (re)prepare a block for the next row
    ZEL_DOC_ALLOC_DUPLICATE = 1,  // copy a hit into a block of its own size
    ZEL_DOC_ALLOC_COMPACT = 2,    // pack the texts and shrink the block
};

// Block layout: the KovDoc, the caller's extra area (`extra` rounded up to
// a multiple of 8), the handle, one value slot per field, then the texts.
// Mode 0 reserves ZelXdrFieldTextCapacity bytes for each text field and
// points its slot there; a hit passed in as such a block is prepared again
// in place, any other hit is released first. Mode 1 points *hit at a copy
// (the source stays with the caller); mode 2 compacts a block in place.
// Returns 0, or 9 when memory runs out (*hit is then null).
int32_t KovCS_DocAllocate(KovApplGroup* group, KovDoc** hit, uint32_t extra, int32_t mode);
// The allocator of hit blocks, std::calloc. Module-private, declared for
// tests, which replace it to reach the out-of-memory path.
extern void* (*ZelXdrDocBlockCalloc)(size_t count, size_t size);
// Releases a hit of `group`, one block or decoded part by part. Null is
// accepted. Returns the group.
KovApplGroup* KovCS_DocFree(KovApplGroup* group, KovDoc* hit);
