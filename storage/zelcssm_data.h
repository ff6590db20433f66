// The document data pipeline: moves object data between the storage tiers
// and a consumer, converting its compression on the way.
//
// A pipeline (KovDataProcessCtx) is fed compressed chunks by a reader
// through its sink (KovCSSMP_DataProcess), runs them through one converter
// of the compression front end (platform/zelcomp.h: expand, keep a window
// of the uncompressed bytes, compress to the output type) and hands the
// output to an output function in chunks no larger than the transport's
// response buffer and never above 131,068 bytes. Storing gathers the output
// in memory instead (KovDataBuffer and KovCSSMP_GetDataBufferFunc), pulling
// the data from the caller's data function.
//
// Who frees a buffer is the whole difficulty, so each one carries an
// ownership mark:
//   chunks coming in (input mark): 1 the pipeline owns each chunk and frees
//     it after use; -1 borrowed, valid until the operation ends, never
//     freed or written; 0 the producer keeps it.
//   the output buffer (buffer mark): 0 or 1 the pipeline frees it at the
//     end; -1 borrowed, never freed and never written again.
//   the gathered data (data mark): 1 adopted and owned; 0 an own copy; -1
//     a borrowed block, copied before anything is appended to it.
// In pass-through a chunk that the pipeline may keep and that fits the
// output limit (gathering takes any size) goes to the output function as it
// is, without a copy, and becomes the output buffer (its mark taken from the
// input mark); any other chunk is copied into output buffers. An output
// function that answers 0 takes the buffer over; a borrowed buffer is never
// written, so either way the pipeline then starts a new one. A chunk that
// went out whole and was left with the pipeline holds nothing more: the
// next owned chunk that may pass as it is replaces it (it is freed) rather
// than being copied into it; a borrowed one is copied into it. Readers
// that can choose ask KovCSSMP_DataPieceSize for the size that passes
// whole.
//
// A converting pipeline's converter writes into one buffer of its own for
// the whole run (`work`), as the compression front end requires: output it
// has not reported yet, or reported in place, stays there between calls.
// Each piece it reports is copied into an output buffer for the output
// function, which may take that over.
//
// Pieces are made and dropped through KovCSSMP_PieceGet and
// KovCSSMP_PiecePut: a piece that no one keeps goes to a small stock of
// the thread's and serves the next piece of about its size, so that a
// retrieval whose consumer copies what it is given (a transport) does not
// allocate and free its large pieces again for every document. A piece an
// output function takes over is its own to free, as always: only blocks
// this layer would free pass through the stock.
//
// Callbacks find their context through the connection's callback user data
// (KovServer::row_user_data): whoever installs a context saves the previous
// value and restores it on every way out.

#ifndef STORAGE_ZELCSSM_DATA_H_
#define STORAGE_ZELCSSM_DATA_H_

#include <cstdint>

#include "platform/zelcomp.h"
#include "wire/zelserver.h"
#include "wire/zelxport_ops.h"

// Largest output chunk, and the gathering step for a store into any group
// but "System Log".
inline constexpr std::uint32_t kKovDataChunkLimit = 131068;
inline constexpr std::uint32_t kKovDataGatherLimit = 16 * kKovDataChunkLimit;
// The first output buffer a gathering pipeline makes; each next one is
// twice the last, up to the gathering limit. Most stored documents are
// small, and a buffer of the full limit per document would be mapped and
// unmapped by the allocator every time.
inline constexpr std::uint32_t kKovDataFirstChunk = 32768;

// One pipeline.
struct KovDataProcessCtx {
    KovCS status;              // 0 while all goes well
    int ended;                 // the converter reported the end of its output
    std::int32_t input_mark;   // of the chunks coming in: 1, 0 or -1
    std::int32_t buffer_mark;  // of the output buffer: 0 or 1 own, -1 borrowed
    KovCompContext* converter;
    int pass_through;         // the converter passes the data unchanged
    std::uint32_t size;       // size of the current output buffer
    char* buffer;             // the output buffer, null until first needed
    char* work;               // converting: the converter's own output buffer
    std::uint32_t work_size;  // its size
    KovCSDataCallback output;
    void* user_data;      // the output function's (callback data at creation)
    std::uint32_t limit;  // kKovDataChunkLimit or kKovDataGatherLimit
    std::uint32_t step;   // size of the next buffer made, before the limits
    // In pass-through: the output buffer is a chunk that went to the output
    // function whole and was left with the pipeline; nothing in it waits.
    int spent;
    std::uint64_t taken;  // bytes handed to the sink
};

// Data gathered in memory for a store.
struct KovDataBuffer {
    KovCS status;
    int started;             // the data function was called once
    std::int32_t data_mark;  // of `data`: -1 borrowed, 0 own copy, 1 adoptable
    void* user_data;         // the data function's
    KovCSGetDataFunc data_function;
    char* data;
    std::uint32_t length;    // bytes in `data`
    std::uint32_t capacity;  // bytes allocated at `data` (own blocks only)
    std::uint64_t total;     // bytes received; a store stops at 2^32 - 1
};

// A reader: fetches the object's compressed bytes [offset, offset + length)
// (length 0: to the end) and pushes them into `sink`, whose context is the
// connection's callback user data. KovCSSMP_GetDataFuncProcess and the
// stored-object retrieval are readers.
typedef KovCS (*KovCSSMReader)(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                               KovStorageNode* secondary, KovSMLocationFlags* flags, KovDoc* doc,
                               const char* object, const char* handle_text, std::uint32_t offset,
                               std::uint32_t length, void* bridge_value, KovCSDataCallback sink);

// Runs one pipeline: `reader` reads `comp_length` bytes at `comp_offset` of
// object `object`, the converter turns type `stored` into type `output`
// keeping the uncompressed bytes [doc_offset, doc_offset + doc_length) (0:
// the rest), and `out` receives the result. When no window is cut and the
// types agree ("O" and "F" agree) the data passes untouched. `flags`, when
// given, become 0x17. 0 or the first failure.
KovCS KovCSSMP_DataGet(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                       KovStorageNode* secondary, KovDoc* doc, const char* object,
                       const char* handle_text, std::uint32_t doc_offset, std::uint32_t doc_length,
                       std::uint32_t comp_offset, std::uint32_t comp_length, KovCompressType stored,
                       KovCompressType output, void* bridge_value, KovSMLocationFlags* flags,
                       KovCSSMReader reader, KovCSDataCallback out);

// Makes a pipeline from `in` to `out_type` over the window [offset, offset +
// length); its output goes to `out` with the connection's current callback
// user data. 0, kKovCSNoMemory, or the converter's failure (kKovCSFailed).
KovCS KovCSSMP_DataProcessInit(KovServer* server, KovCompressType in, KovCompressType out_type,
                               std::uint32_t offset, std::uint32_t length,
                               const KovApplGroup* group, KovCSDataCallback out,
                               KovDataProcessCtx** context);
// The sink: one incoming chunk (none, or length 0: flush the converter).
// 0 when the chunk was kept as the output buffer, else 1.
int KovCSSMP_DataProcess(void* context, char* chunk, std::uint32_t length);
// The largest piece a reader should deliver: in pass-through the output
// chunk size, so that the pipeline passes each piece on as it is; a
// converting pipeline the largest block the piece stock keeps, so that a
// large range is read into reused blocks; 0 (any size) when the output
// function gathers.
std::uint32_t KovCSSMP_DataPieceSize(const KovDataProcessCtx* context);
// Whether the pipeline's output is a server transport's data sender, which
// sends the first pieces while later ones are still being read.
bool KovCSSMP_DataToTransport(const KovDataProcessCtx* context);
// Ends the converter and frees the context and its buffer (unless
// borrowed). 0 or the converter's failure, mapped.
KovCS KovCSSMP_DataProcessTerm(KovDataProcessCtx* context);

// A block of at least `size` bytes for a piece (whoever takes it over
// frees it with free): one from the thread's stock when it holds one of
// about that size, else a new one, which starts on a page when it is of a
// size the stock keeps. Null without memory.
char* KovCSSMP_PieceGet(std::uint32_t size);
// Drops a block this layer owns (null: nothing) that holds at least `size`
// bytes: kept in the thread's stock when that is a piece's size and the
// stock has room, else freed.
void KovCSSMP_PiecePut(char* block, std::uint32_t size);
// Frees the calling thread's stock (a thread that goes idle may give its
// memory back; the stock is freed anyway when the thread ends).
void KovCSSMP_PieceStockRelease();
// Blocks in the calling thread's stock (for tests).
int KovCSSMP_PieceStockCount();

// Gathering for a store.
void KovCSSMP_GetDataFuncInit(KovServer* server, KovCSGetDataFunc data_function,
                              KovDataBuffer* buffer);
// The reader of a store: pulls chunks from the data function of the
// gathering buffer (the output user data of the pipeline installed as the
// connection's callback user data) until one of length 0. 0, or 1 when the
// data function answers anything but 1, 0 or -1.
KovCS KovCSSMP_GetDataFuncProcess(KovServer* server, KovApplGroup* group, KovStorageNode* primary,
                                  KovStorageNode* secondary, KovSMLocationFlags* flags, KovDoc* doc,
                                  const char* object, const char* handle_text, std::uint32_t offset,
                                  std::uint32_t length, void* bridge_value, KovCSDataCallback sink);
// The output function that gathers into a KovDataBuffer. 0 when the chunk
// was adopted, else 1.
int KovCSSMP_GetDataBufferFunc(void* buffer, char* chunk, std::uint32_t length);
// Frees the gathered data unless it is borrowed.
void KovCSSMP_GetDataFuncTerm(KovDataBuffer* buffer);

#endif  // STORAGE_ZELCSSM_DATA_H_
