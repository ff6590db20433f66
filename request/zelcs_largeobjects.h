// Large-object documents: the descriptor that lists a document's segments,
// page index names and page index values, read into a KovLargeObject and
// written back; and the search request on them (code 153).
//
// The descriptor's byte form (32-bit numbers big-endian, lengths one byte):
// flags; code page when flags 0x8 (else 850); total pages; pages per
// segment; for a document of two segments or more, one entry per segment
// after the first (offset, length, suffix length and suffix); the count of
// index names and the names; page entries (page number, a name when flags
// 0x4, value count, values of index number, number and text); a page number
// 0 ends the descriptor.
//
// In the record: version holds the flags, value1 the total pages, value2
// the pages per segment, value3 the code page; seg_count is the number of
// segments (entries: seg_count - 1, held in blocks of segs_per_block); each
// page entry holds its page number (value), name (text), value count (kind,
// one unsigned byte) and values; each value its index number (kind), number
// and text. A segment's suffix has at most three characters and is always
// terminated. `reserved` holds the reader's state while a descriptor is
// read.

#ifndef REQUEST_ZELCS_LARGEOBJECTS_H_
#define REQUEST_ZELCS_LARGEOBJECTS_H_

#include "wire/zelxport_ops.h"

struct KovIcuStartup;  // platform/zelicu.h

// Descriptor flags (KovLargeObject::version).
inline constexpr std::uint32_t kKovLOEveryOffset = 0x1;  // written: every entry has its offset
inline constexpr std::uint32_t kKovLOFirstOffset = 0x2;  // read: only the first entry has one
inline constexpr std::uint32_t kKovLOPageNames = 0x4;    // page entries carry a name
inline constexpr std::uint32_t kKovLOCodePage = 0x8;     // the code page follows the flags

// Searches the segments of a large-object document (from `start_segment`,
// all of them when `all_segments` is set) for `text_search`; the found
// lines (owned by the caller) and their size in bytes come back in `lines`
// and `size`.
KovCS KovCS_LargeObjectSearch(KovServer* server, KovApplGroup* group, KovAppl* appl,
                              std::int32_t all_segments, std::uint32_t start_segment,
                              KovStorageSet* set, KovDoc* doc, KovResHandle* res_handle,
                              char data_type, char comp_type, KovTextSearch* text_search,
                              std::int32_t exact_case, KovLargeObject* large_object,
                              KovFoundLine** lines, std::uint32_t* size);

// Frees each entry's text, then the array of `size` bytes (24 per entry),
// and sets *lines to null. Null is accepted.
void KovCS_KovFoundLineFree(KovFoundLine** lines, std::uint32_t size);
// Frees the list (KovCS_KovFoundLineFree) and sets *size to 0.
void KovCSP_resetFoundList(KovFoundLine** lines, std::uint32_t* size);
// 1 when the list of `size` bytes is over its limit: the sum over its
// entries of (text length + 20) exceeds 1,048,575; else 0.
std::int32_t KovCSP_isFoundListOverLimit(const KovFoundLine* lines, std::uint32_t size);

// The gathering record of one batch of the large-object search: the bytes
// gathered so far (malloc'd), the segment being read and the leading bytes
// of it still to skip (the descriptor at the head of segment 0). `failed`
// is set when the bytes could not grow; the batch is then not searched.
struct KovCSSearchSegmentData {
    std::uint32_t size;
    char* data;
    std::uint32_t segment;
    std::uint32_t skip;
    std::int32_t failed;
};

// The data callback of the segment retrievals (`data` a
// KovCSSearchSegmentData): appends every piece to the batch, except that
// while segment 0 is read the leading bytes still to skip are dropped
// first, also across pieces. Keeps no piece (answers 1).
int KovCSP_GetSearchSegmentDataCallBack(void* data, char* bytes, std::uint32_t length);

// The server-side text search of one batch (content/zelsrch.h,
// KovSRCH_Search). The content layer sits above this one, so the program
// installs it at start-up; until then a search answers 6.
typedef KovCS (*KovCSTextSearchFunc)(KovIcuStartup* icu, const KovApplGroup* group,
                                     const KovAppl* appl, const KovTextSearch* search,
                                     const char* path, const char* buffer, std::uint32_t length,
                                     std::int32_t lines_wanted, std::int32_t exact_case,
                                     std::uint32_t page_base, std::int32_t* found,
                                     KovFoundLine** lines, std::uint32_t* bytes);
// Installs the search (null removes it).
void KovCS_SetTextSearch(KovCSTextSearchFunc search);

// Reads a descriptor fed in pieces of any size. The first call (`first`
// non-zero) makes a new record in *object; every call consumes its bytes;
// the reader's state goes once the end mark is read, and later calls (and
// bytes after the end mark) change nothing. Results: 0 (more wanted, or
// done); 3 the code-page converter for the suffixes cannot be opened; 6 a
// descriptor this reader cannot take (pages per segment 0, a suffix longer
// than three bytes, more than 127 index names); 9 out of memory. On 3, 6
// and 9 the record is freed and *object set to null. `icu` is the
// code-page layer's start-up record.
KovCS KovCS_DocGetLargeObject(KovIcuStartup* icu, const char* data, std::uint32_t length,
                              std::int32_t first, KovLargeObject** object);

// Takes one piece of a written descriptor.
typedef void (*KovCSLargeObjectOutFunc)(void* user_data, const char* bytes, std::uint32_t length);

// Writes the descriptor of `object` through `out`, one piece at a time.
// Segment entries after the first carry their offset only when the flags
// have kKovLOEveryOffset; a suffix equal to the one before is written
// empty; page entries without values (and without a name to write) are
// left out. Results: 0; 3 converter; 6 a record that cannot be written (a
// text longer than 255 bytes, tables missing; nothing is written then); 9
// no buffer.
KovCS KovCS_DocPutLargeObject(KovIcuStartup* icu, const KovLargeObject* object, void* user_data,
                              KovCSLargeObjectOutFunc out);

// Frees the page names, page values, page table, index names and reader
// state of a record made by KovCS_DocGetLargeObject; with `whole` set also
// the segment table and the record. Null is accepted. Only for records the
// reader made: their page names and values live in storage of its page
// blocks, not in allocations of their own.
void KovCS_LargeObjectFree(KovLargeObject* object, std::int32_t whole);

// 1 when the handle's object name contains "$" (the document is a large
// object), else 0.
std::int32_t KovCS_DocIsLargeObject(const KovDocHandle* handle);

// Segment entry `index` (0 for the second segment) and page entry `index`
// of a record; null past the end.
KovLargeObjectSegment* KovCS_LargeObjectSegment(const KovLargeObject* object, std::uint32_t index);
KovLargeObjectPageInfo* KovCS_LargeObjectPage(const KovLargeObject* object, std::uint32_t index);

#endif  // REQUEST_ZELCS_LARGEOBJECTS_H_
