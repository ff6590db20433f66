// The document data pipeline (zelcssm_data.h): the pipeline's sink and its
// output buffers, running one pipeline over a reader, and gathering data in
// memory for a store.

#include "storage/zelcssm_data.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "server/zelcs_info.h"
#include "wire/zelcs_results.h"
#include "wire/zelxport_cb.h"

namespace {

constexpr const char* kSystemLog = "System Log";

// The thread's stock of piece blocks. Eight blocks of the output limit
// serve a document of a mebibyte read ahead in one go; smaller blocks are
// cheap to allocate and not worth keeping, larger ones (gathering, whole
// objects) too dear to hold.
constexpr int kStockBlocks = 8;
constexpr std::uint32_t kStockSmallest = 16384;
constexpr std::uint32_t kStockLargest = kKovDataChunkLimit;
constexpr std::size_t kPage = 4096;

struct PieceStock {
    char* block[kStockBlocks] = {};
    std::uint32_t size[kStockBlocks] = {};  // bytes known to be in each
    int count = 0;
    void Release() {
        for (int i = 0; i < count; ++i) std::free(block[i]);
        count = 0;
    }
    ~PieceStock() { Release(); }
};
thread_local PieceStock t_stock;

constexpr std::uint64_t kMaxGathered = std::numeric_limits<std::uint32_t>::max();

// The mark of a buffer the pipeline makes itself: a converting pipeline's
// output is always its own.
std::int32_t OwnMark(const KovDataProcessCtx* c) {
    return c->pass_through ? 0 : 1;
}

// The size of the next output buffer: the transport's response buffer when
// the output function is a transport callback, never above the limit.
std::uint32_t ChunkSize(const KovDataProcessCtx* c) {
    const std::uint32_t transport = KovXPORT_ServerResponseBufferSize(c->user_data, c->output);
    return transport == 0 ? c->limit : std::min(transport, c->limit);
}

// Whether a chunk may serve as the output buffer as it is. A consumer
// downstream of a transport must never get more than its response buffer;
// gathering takes a chunk of any size, and must, since its ownership mark
// was fixed by the producer's first chunk.
bool Fits(const KovDataProcessCtx* c, std::uint32_t length) {
    return c->output == KovCSSMP_GetDataBufferFunc || length <= ChunkSize(c);
}

void ForgetBuffer(KovDataProcessCtx* c) {
    c->buffer = nullptr;
    c->size = 0;
    c->buffer_mark = OwnMark(c);
    c->spent = 0;
}

// Makes sure there is an output buffer; false (status 9) when none can be
// had.
// The size of the next buffer the pipeline makes: a gathering pipeline
// starts small and doubles, others take the chunk size at once.
std::uint32_t NextSize(KovDataProcessCtx* c) {
    const std::uint32_t size = std::min(ChunkSize(c), c->step);
    c->step = c->step > c->limit / 2 ? c->limit : 2 * c->step;
    return size;
}

bool HaveBuffer(KovDataProcessCtx* c) {
    if (c->buffer != nullptr) return true;
    // A converting pipeline's piece is at most its work buffer's size.
    const std::uint32_t size = std::max(NextSize(c), c->work_size);
    c->buffer = KovCSSMP_PieceGet(size);
    if (c->buffer == nullptr) {
        c->status = 9;
        return false;
    }
    c->size = size;
    c->buffer_mark = OwnMark(c);
    return true;
}

// Runs the converter over one input (none: flush) until it wants more input,
// ends or fails, handing every full buffer to the output function.
//
// The converter must see the same output buffer on every call: what it has
// not reported yet, and what it reported in place (its input, when nothing
// is compressed, is then the output buffer itself), stays there for the
// next call. An output function may keep what it is given, so a converting
// pipeline lets the converter write into a buffer of its own and hands out
// a copy of each piece. In pass-through the converter only copies each
// input into the output buffer, and after it reported a buffer nothing of
// that buffer is left to it: a new one may follow, and no piece is copied
// twice.
void Convert(KovDataProcessCtx* c, const char* input, std::uint32_t length) {
    const bool converting = !c->pass_through;
    // The converter may leave bytes waiting in the output buffer from here.
    c->spent = 0;
    // In pass-through whatever waits is in the output buffer: without one,
    // the end of the data has nothing left to flush.
    if (!converting && input == nullptr && c->buffer == nullptr) {
        c->ended = 1;
        return;
    }
    while (c->status == 0 && !c->ended) {
        if (converting && c->work == nullptr) {
            const std::uint32_t size = NextSize(c);
            c->work = static_cast<char*>(std::malloc(size));
            if (c->work == nullptr) {
                c->status = 9;
                return;
            }
            c->work_size = size;
        }
        if (!converting && !HaveBuffer(c)) return;
        char* target = converting ? c->work : c->buffer;
        const std::uint32_t target_size = converting ? c->work_size : c->size;
        std::uint32_t produced = 0;
        const int rc = KovCOMP_CompressData(
            c->converter, reinterpret_cast<const unsigned char*>(input), length,
            reinterpret_cast<unsigned char*>(target), target_size, &produced);
        if (rc == KOVCOMP_MORE_INPUT) return;
        if (rc == KOVCOMP_ENDED) {
            c->ended = 1;
            return;
        }
        if (rc != KOVCOMP_OUTPUT_READY) {
            c->status = KovCS_ConvertCompRC(rc);
            return;
        }
        if (converting) {
            // Every output buffer of a converting pipeline is made with the
            // size of the work buffer, so the piece fits.
            if (!HaveBuffer(c)) return;
            std::memcpy(c->buffer, c->work, produced);
        }
        // A buffer the output function took is its own now: the next piece
        // goes into a new one.
        if (c->output(c->user_data, c->buffer, produced) == 0) ForgetBuffer(c);
    }
}

}  // namespace

KovCS KovCSSMP_DataProcessInit(KovServer* server, KovCompressType in, KovCompressType out_type,
                               std::uint32_t offset, std::uint32_t length,
                               const KovApplGroup* group, KovCSDataCallback out,
                               KovDataProcessCtx** context) {
    if (context == nullptr || out == nullptr) return kKovCSFailed;
    *context = nullptr;
    auto* c = static_cast<KovDataProcessCtx*>(std::calloc(1, sizeof(KovDataProcessCtx)));
    if (c == nullptr) return kKovCSNoMemory;
    // Data gathered for a store grows in large steps, except for the system
    // log, whose many small stores would each hold a large block.
    const bool gathers = out == KovCSSMP_GetDataBufferFunc && group != nullptr &&
                         std::strncmp(group->name, kSystemLog, sizeof group->name) != 0;
    c->limit = gathers ? kKovDataGatherLimit : kKovDataChunkLimit;
    c->step = gathers ? kKovDataFirstChunk : c->limit;
    int pass_through = 0;
    const int rc = KovCOMP_CompressInit(in, out_type, offset, length, &pass_through, &c->converter);
    if (rc != 0) {
        std::free(c);
        return KovCS_ConvertCompRC(rc);
    }
    c->pass_through = pass_through;
    c->buffer_mark = OwnMark(c);
    c->output = out;
    c->user_data = server != nullptr ? server->row_user_data : nullptr;
    *context = c;
    return 0;
}

int KovCSSMP_DataProcess(void* context, char* chunk, std::uint32_t length) {
    auto* c = static_cast<KovDataProcessCtx*>(context);
    const bool given = chunk != nullptr && length > 0;
    const bool working = c->status == 0 && !c->ended;
    if (given) c->taken += length;
    // In pass-through a chunk that the pipeline may keep goes to the output
    // function as it is and becomes the output buffer. The converter is not
    // asked: it would copy the data onto itself, and once the output
    // function has taken the chunk over, the input it would be asked about
    // again is gone. Only this chunk changes hands: later chunks keep the
    // input mark, so owned ones are still freed below. An output buffer
    // that is such a chunk, left with the pipeline, holds nothing that
    // waits: it gives way to a chunk the pipeline owns (copying the new
    // chunk into it would only cost a copy). A lent chunk is still copied
    // into it: its lender wants the copy.
    const bool room = c->buffer == nullptr || (c->spent && c->input_mark == 1);
    if (working && given && room && c->pass_through && c->input_mark != 0 && Fits(c, length)) {
        if (c->buffer != nullptr) {
            if (c->buffer_mark != -1) KovCSSMP_PiecePut(c->buffer, c->size);
            ForgetBuffer(c);
        }
        c->buffer = chunk;
        c->size = length;
        c->buffer_mark = c->input_mark;
        const int kept = c->output(c->user_data, chunk, length);
        if (kept == 0 || c->buffer_mark == -1)
            ForgetBuffer(c);
        else
            c->spent = 1;
        return 0;
    }
    if (working) Convert(c, given ? chunk : nullptr, given ? length : 0);
    if (chunk != nullptr && c->input_mark == 1) KovCSSMP_PiecePut(chunk, length);
    return 1;
}

std::uint32_t KovCSSMP_DataPieceSize(const KovDataProcessCtx* context) {
    if (context == nullptr || context->output == KovCSSMP_GetDataBufferFunc) return 0;
    // A converting pipeline takes input of any size. Pieces of the largest
    // size the stock keeps come back to the next retrieval as they are,
    // where one block for a whole large range would be new memory every
    // time: mapped, faulted in page by page while the read fills it, and
    // unmapped again.
    return context->pass_through ? ChunkSize(context) : kStockLargest;
}

bool KovCSSMP_DataToTransport(const KovDataProcessCtx* context) {
    return context != nullptr &&
           KovXPORT_ServerResponseBufferSize(context->user_data, context->output) != 0;
}

KovCS KovCSSMP_DataProcessTerm(KovDataProcessCtx* context) {
    if (context == nullptr) return 0;
    const KovCS rc = KovCS_ConvertCompRC(KovCOMP_CompressTerm(context->converter));
    if (context->buffer != nullptr && context->buffer_mark != -1)
        KovCSSMP_PiecePut(context->buffer, context->size);
    std::free(context->work);
    std::free(context);
    return rc;
}

char* KovCSSMP_PieceGet(std::uint32_t size) {
    PieceStock& s = t_stock;
    // A block less than twice the size asked: a small piece that someone
    // keeps must not hold a large block.
    if (size >= kStockSmallest / 2) {
        for (int i = 0; i < s.count; ++i) {
            if (s.size[i] < size || s.size[i] / 2 >= size) continue;
            char* block = s.block[i];
            --s.count;
            s.block[i] = s.block[s.count];
            s.size[i] = s.size[s.count];
            return block;
        }
    }
    // A new block of a size the stock keeps starts on a page, wherever the
    // allocator would have put it. A read copies whole pages of a file into
    // it, which the kernel does fastest into page-aligned memory. Left to
    // malloc, a block of the output limit is mapped on its own (near a
    // page's start) until the process frees a larger block; from then on
    // such blocks are carved out of the heap at any 16-byte place, and every
    // later read into them was a tenth or more slower (a bulk span run after
    // a large sort, for one).
    if (size >= kStockSmallest && size <= kStockLargest) {
        const std::size_t rounded = (static_cast<std::size_t>(size) + kPage - 1) & ~(kPage - 1);
        return static_cast<char*>(std::aligned_alloc(kPage, rounded));
    }
    return static_cast<char*>(std::malloc(size > 0 ? size : 1));
}

void KovCSSMP_PiecePut(char* block, std::uint32_t size) {
    if (block == nullptr) return;
    PieceStock& s = t_stock;
    if (s.count == kStockBlocks || size < kStockSmallest || size > kStockLargest) {
        std::free(block);
        return;
    }
    s.block[s.count] = block;
    s.size[s.count] = size;
    ++s.count;
}

void KovCSSMP_PieceStockRelease() {
    t_stock.Release();
}

int KovCSSMP_PieceStockCount() {
    return t_stock.count;
}

KovCS KovCSSMP_DataGet(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                       KovStorageNode* secondary, KovDoc* doc, const char* object,
                       const char* handle_text, std::uint32_t doc_offset, std::uint32_t doc_length,
                       std::uint32_t comp_offset, std::uint32_t comp_length, KovCompressType stored,
                       KovCompressType output, void* bridge_value, KovSMLocationFlags* flags,
                       KovCSSMReader reader, KovCSDataCallback out) {
    if (server == nullptr || reader == nullptr) return kKovCSFailed;
    // Whole data in a type that agrees with the wanted one passes untouched.
    const auto zlib = [](KovCompressType t) { return t == 'O' || t == 'F'; };
    if (doc_offset == 0 && doc_length == 0 &&
        (stored == output || (zlib(stored) && zlib(output)))) {
        stored = output = 'D';
    }
    // Storage that cannot return part of an object gives everything after
    // the offset.
    if (primary != nullptr && (primary->status & (0x100 | 0x200))) doc_length = 0;

    KovDataProcessCtx* c = nullptr;
    KovCS rc =
        KovCSSMP_DataProcessInit(server, stored, output, doc_offset, doc_length, group, out, &c);
    if (rc != 0) return rc;
    if (flags != nullptr) *flags = 0x17;
    // Every piece a retrieval delivers belongs to the pipeline; a store's
    // reader sets the mark of each chunk itself.
    c->input_mark = reader == KovCSSMP_GetDataFuncProcess ? 0 : 1;

    void* saved = server->row_user_data;
    server->row_user_data = c;
    rc = reader(server, group, primary, secondary, flags, doc, object, handle_text, comp_offset,
                comp_length, bridge_value, KovCSSMP_DataProcess);
    server->row_user_data = saved;
    if (rc != 0) {
        KovCSSMP_DataProcessTerm(c);
        return rc;
    }
    rc = c->status;
    const KovCS term = KovCSSMP_DataProcessTerm(c);
    return rc != 0 ? rc : term;
}

// --- Gathering for a store ------------------------------------------------------------

void KovCSSMP_GetDataFuncInit(KovServer* server, KovCSGetDataFunc data_function,
                              KovDataBuffer* buffer) {
    *buffer = KovDataBuffer{};
    buffer->data_function = data_function;
    buffer->user_data = server != nullptr ? server->row_user_data : nullptr;
}

KovCS KovCSSMP_GetDataFuncProcess(KovServer* server, KovApplGroup*, KovStorageNode*,
                                  KovStorageNode*, KovSMLocationFlags*, KovDoc*, const char*,
                                  const char*, std::uint32_t, std::uint32_t, void*,
                                  KovCSDataCallback sink) {
    auto* c = static_cast<KovDataProcessCtx*>(server->row_user_data);
    auto* buffer = static_cast<KovDataBuffer*>(c->user_data);
    for (;;) {
        char* chunk = nullptr;
        std::uint32_t length = 0;
        const int mark = buffer->data_function(buffer->user_data, &chunk, &length);
        if (mark != 1 && mark != 0 && mark != -1) return kKovCSCancelled;
        if (!buffer->started) {
            buffer->started = 1;
            buffer->data_mark = c->pass_through ? mark : 1;
        }
        c->input_mark = mark;
        sink(c, chunk, length);
        if (chunk == nullptr || length == 0) return 0;
    }
}

int KovCSSMP_GetDataBufferFunc(void* data, char* chunk, std::uint32_t length) {
    auto* b = static_cast<KovDataBuffer*>(data);
    if (b->status != 0 || chunk == nullptr || length == 0) return 1;
    // The stored length is a 32-bit count: refuse what would not fit.
    if (b->total + length > kMaxGathered) {
        b->status = 9;
        return 1;
    }
    b->total += length;
    if (b->data == nullptr && b->data_mark != 0) {
        b->data = chunk;
        b->length = b->capacity = length;
        return 0;
    }
    const std::uint64_t needed = static_cast<std::uint64_t>(b->length) + length;
    if (b->data == nullptr || b->data_mark == -1 || needed > b->capacity) {
        // Geometric growth keeps a large store to a few copies.
        const std::uint64_t grown = std::min<std::uint64_t>(
            std::max<std::uint64_t>(needed, 2ull * b->capacity), kMaxGathered);
        char* block = b->data_mark == -1 || b->data == nullptr
                          ? static_cast<char*>(std::malloc(grown))
                          : static_cast<char*>(std::realloc(b->data, grown));
        if (block == nullptr) {
            b->status = 9;
            return 1;
        }
        if (b->data_mark == -1 && b->data != nullptr) std::memcpy(block, b->data, b->length);
        b->data = block;
        b->capacity = static_cast<std::uint32_t>(grown);
        if (b->data_mark == -1) b->data_mark = 0;
    }
    std::memcpy(b->data + b->length, chunk, length);
    b->length += length;
    return 1;
}

void KovCSSMP_GetDataFuncTerm(KovDataBuffer* buffer) {
    if (buffer == nullptr) return;
    if (buffer->data != nullptr && buffer->data_mark != -1) std::free(buffer->data);
    buffer->data = nullptr;
    buffer->length = buffer->capacity = 0;
}
