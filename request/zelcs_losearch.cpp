// The search in a large-object document (code 153): its segments are
// retrieved in batches (segment 0; 1 to 4; 5 to 8; ...), each batch is
// searched on the server with the text search the program installed, and
// the found lines come back in one array; with the found-line list's own
// release and limit, and the data callback that gathers a batch.
//
// Segment 0 is the document's own object, which begins with the
// descriptor; its first bytes, as many as the hit's document length, are
// skipped. A segment that cannot be retrieved is left out of its batch. A
// list that grows over its limit is dropped and the search ends with 1.
// The result is that of the last retrieval or search, except that the
// first search that fails is reported, so that lines missing from a
// failed batch never look like a complete answer.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/zelicu.h"
#include "request/zelcs_docs.h"
#include "request/zelcs_frame.h"
#include "request/zelcs_largeobjects.h"
#include "wire/zelxport_client.h"
#include "wire/zelxport_codes.h"

namespace {

// A batch ends after segment 0 and after every segment whose number is a
// multiple of this.
constexpr std::uint32_t kSegmentsPerBatch = 4;
// The found-line list's limit: the sum of (text length + 20) over its
// entries.
constexpr std::uint64_t kFoundListLimit = 0xFFFFF;
constexpr std::uint64_t kFoundLineOverhead = 20;

std::atomic<KovCSTextSearchFunc> g_search{nullptr};

// The batch buffer of one search, released with the object.
struct Batch {
    KovCSSearchSegmentData data{};
    std::uint32_t first_segment = 0;

    ~Batch() { Clear(); }
    void Clear() {
        std::free(data.data);
        data = KovCSSearchSegmentData{};
    }
};

// Searches the gathered batch and appends its found lines; the batch is
// emptied. 0, 1 when the list went over its limit (it is then dropped),
// 9 when the batch could not be gathered, or the search's failure.
KovCS SearchBatch(KovServer* server, const KovApplGroup* group, const KovAppl* appl,
                  const KovTextSearch* text_search, std::int32_t exact_case,
                  std::uint32_t pages_per_segment, Batch* batch, KovFoundLine** lines,
                  std::uint32_t* size) {
    KovCS rc = kKovCSFailed;
    if (batch->data.failed != 0) {
        rc = kKovCSNoMemory;
    } else if (const KovCSTextSearchFunc search = g_search.load(std::memory_order_acquire)) {
        std::int32_t found = 0;
        const std::uint64_t base =
            static_cast<std::uint64_t>(batch->first_segment) * pages_per_segment;
        rc = search(static_cast<KovIcuStartup*>(server->cvt_cache), group, appl, text_search,
                    nullptr, batch->data.data, batch->data.size, 1, exact_case,
                    static_cast<std::uint32_t>(base), &found, lines, size);
    }
    batch->Clear();
    if (KovCSP_isFoundListOverLimit(*lines, *size) != 0) {
        KovCSP_resetFoundList(lines, size);
        return kKovCSCancelled;
    }
    return rc;
}

KovCS SearchLocal(KovServer* server, KovApplGroup* group, KovAppl* appl, std::int32_t all_segments,
                  std::uint32_t start_segment, KovStorageSet* set, KovDoc* doc,
                  KovResHandle* res_handle, char data_type, char comp_type,
                  KovTextSearch* text_search, std::int32_t exact_case, KovLargeObject* large_object,
                  KovFoundLine** lines, std::uint32_t* size) {
    if (lines == nullptr || size == nullptr) return kKovCSNoMemory;
    *lines = nullptr;
    *size = 0;
    if (group == nullptr || doc == nullptr || doc->handle == nullptr) return kKovCSFailed;
    // The range: every segment from the start with the flag (none without a
    // descriptor), else the start segment alone; a segment after the first
    // is found only through a descriptor.
    std::uint32_t last = start_segment;
    if (all_segments != 0) {
        if (large_object == nullptr) return 0;
        if (large_object->seg_count == 0 || start_segment >= large_object->seg_count)
            return kKovCSFailed;
        last = large_object->seg_count - 1;
    } else if (start_segment != 0 && large_object == nullptr) {
        return kKovCSFailed;
    }
    const std::uint32_t pages_per_segment = large_object != nullptr ? large_object->value2 : 0;

    KovServer* conn = group->owner != nullptr ? group->owner : server;
    Batch batch;
    batch.first_segment = start_segment;
    KovCS result = 0;
    KovCS first_search_failure = 0;
    const auto search = [&] {
        const KovCS rc = SearchBatch(server, group, appl, text_search, exact_case,
                                     pages_per_segment, &batch, lines, size);
        if (rc != 0 && rc != kKovCSCancelled && first_search_failure == 0)
            first_search_failure = rc;
        result = rc;
        return rc;
    };
    for (std::uint64_t n = start_segment; n <= last; ++n) {
        const auto segment = static_cast<std::uint32_t>(n);
        batch.data.segment = segment;
        batch.data.skip = segment == 0 ? doc->handle->doc_len : 0;
        void* const saved = conn->row_user_data;
        conn->row_user_data = &batch.data;
        result = KovCS_DocGet(server, group, appl, set, doc, res_handle, data_type, comp_type, 'N',
                              1, 1, KovCSP_GetSearchSegmentDataCallBack,
                              segment == 0 ? nullptr : large_object, segment, 0, 0);
        conn->row_user_data = saved;
        if (segment != 0 && segment % kSegmentsPerBatch != 0) continue;
        if (batch.data.size != 0 || batch.data.failed != 0) {
            if (search() == kKovCSCancelled) return kKovCSCancelled;
        }
        batch.Clear();
        batch.first_segment = segment + 1;
    }
    if (batch.data.size != 0 || batch.data.failed != 0) {
        if (search() == kKovCSCancelled) return kKovCSCancelled;
    }
    return first_search_failure != 0 ? first_search_failure : result;
}

}  // namespace

void KovCS_SetTextSearch(KovCSTextSearchFunc search) {
    g_search.store(search, std::memory_order_release);
}

void KovCS_KovFoundLineFree(KovFoundLine** lines, std::uint32_t size) {
    if (lines == nullptr || *lines == nullptr) return;
    const std::uint32_t count = size / sizeof(KovFoundLine);
    for (std::uint32_t i = 0; i < count; ++i) std::free((*lines)[i].line);
    std::free(*lines);
    *lines = nullptr;
}

void KovCSP_resetFoundList(KovFoundLine** lines, std::uint32_t* size) {
    KovCS_KovFoundLineFree(lines, size != nullptr ? *size : 0);
    if (size != nullptr) *size = 0;
}

std::int32_t KovCSP_isFoundListOverLimit(const KovFoundLine* lines, std::uint32_t size) {
    if (lines == nullptr) return 0;
    const std::uint32_t count = size / sizeof(KovFoundLine);
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int32_t length = lines[i].length;
        sum += (length > 0 ? static_cast<std::uint64_t>(length) : 0) + kFoundLineOverhead;
        if (sum > kFoundListLimit) return 1;
    }
    return 0;
}

int KovCSP_GetSearchSegmentDataCallBack(void* data, char* bytes, std::uint32_t length) {
    auto* batch = static_cast<KovCSSearchSegmentData*>(data);
    if (batch == nullptr || bytes == nullptr || length == 0 || batch->failed != 0) return 1;
    if (batch->segment == 0 && batch->skip != 0) {
        const std::uint32_t dropped = length < batch->skip ? length : batch->skip;
        batch->skip -= dropped;
        bytes += dropped;
        length -= dropped;
        if (length == 0) return 1;
    }
    if (length > std::numeric_limits<std::uint32_t>::max() - batch->size) {
        batch->failed = 1;
        return 1;
    }
    void* grown = std::realloc(batch->data, static_cast<std::size_t>(batch->size) + length);
    if (grown == nullptr) {
        batch->failed = 1;
        return 1;
    }
    batch->data = static_cast<char*>(grown);
    std::memcpy(batch->data + batch->size, bytes, length);
    batch->size += length;
    return 1;
}

KovCS KovCS_LargeObjectSearch(KovServer* server, KovApplGroup* group, KovAppl* appl,
                              std::int32_t all_segments, std::uint32_t start_segment,
                              KovStorageSet* set, KovDoc* doc, KovResHandle* res_handle,
                              char data_type, char comp_type, KovTextSearch* text_search,
                              std::int32_t exact_case, KovLargeObject* large_object,
                              KovFoundLine** lines, std::uint32_t* size) {
    return KovCSP_LocalOrSend(
        server, XPORT_LO_SEARCH,
        [&] {
            return SearchLocal(server, group, appl, all_segments, start_segment, set, doc,
                               res_handle, data_type, comp_type, text_search, exact_case,
                               large_object, lines, size);
        },
        [&](KovXportClientArgs& args) {
            args.body.applgroup = group;
            args.body.appl = appl;
            args.body.i1 = all_segments;
            args.body.u1 = start_segment;
            args.body.storage_set = set;
            args.body.doc = doc;
            args.body.res_handle = res_handle;
            args.body.b1 = data_type;
            args.body.b2 = comp_type;
            args.body.text_search = text_search;
            args.body.i2 = exact_case;
            args.body.large_object = large_object;
            args.out.word = reinterpret_cast<std::int32_t*>(size);
            args.out.record = reinterpret_cast<void**>(lines);
        });
}
