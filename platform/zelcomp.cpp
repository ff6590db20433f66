// Compression front end: the size rules that pick a compression type, and the
// pipeline that expands one type and compresses into another.
//
// A pipeline has two stages, an expand stage for the "from" type and a
// compress stage for the "to" type. Each stage runs one codec (none, LZW or
// zlib) over one input buffer into one output buffer and reports "input
// consumed", "output ready" or "ended". Between the stages lies a 32,767-byte
// intermediate buffer, where the window of wanted uncompressed bytes is cut
// out. When one side does not compress and no window offset is asked for,
// the pipeline skips the intermediate buffer: the expand stage writes straight
// into the caller's output (mode 1), the compress stage reads straight from
// the caller's input (mode -1), or the bytes are merely copied (mode -2).
//
// The LZW codec itself is in zellzwc.cpp and zellzwe.cpp; zlib does the rest.
#include "platform/zelcomp.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/zellzw.h"

namespace {

enum class Codec { kNone, kLzw, kZlib, kInvalid };

Codec CodecOf(KovCompressType letter) {
    switch (letter) {
        case 'N':
        case 'D':
            return Codec::kNone;
        case 'L':
        case '3':
        case '4':
        case '5':
        case 'Z':
            return Codec::kLzw;
        case 'O':
        case 'F':
            return Codec::kZlib;
        default:
            return Codec::kInvalid;
    }
}

bool Compresses(KovCompressType letter) {
    const Codec c = CodecOf(letter);
    return c == Codec::kLzw || c == Codec::kZlib;
}

// The LZW codec takes buffers of at most 65,535 bytes.
constexpr uint32_t kCodecChunk = 65535;
// A stage reports its output once fewer bytes than this remain free.
constexpr uint32_t kOutputSlack = 17;

}  // namespace

// One direction of one codec.
struct KovCompStage {
    KovCompressType letter = 0;
    bool compress = false;
    bool ended = false;
    bool shortcutReported = false;  // "N"/"D" in place: the input was reported as output
    uint32_t inOffset = 0;          // bytes of the current input already consumed
    uint32_t outPos = 0;            // bytes already placed in the current output
    CmCompState* lzwCompress = nullptr;
    CmExpState* lzwExpand = nullptr;
    z_stream* zlib = nullptr;
};

struct KovCompContext {
    int32_t state = KOVCOMP_MORE_INPUT;
    KovCompStage compress;  // to-type
    KovCompStage expand;    // from-type
    uint32_t bufferSize = 0;
    unsigned char* buffer = nullptr;  // intermediate buffer (mode 0 only)
    unsigned char* inputCopy = nullptr;
    uint32_t inputCopySize = 0;
    int32_t mode = 0;
    int32_t window = 0;  // 0 running, -1 draining the compress stage, 1 ended
    uint64_t seen = 0;   // uncompressed bytes produced so far
    uint32_t windowOffset = 0;
    uint32_t windowLength = 0;

    // Part of the uncompressed data still to go through the compress stage.
    const unsigned char* pass = nullptr;
    uint32_t passLength = 0;
    bool havePass = false;

    // The input being worked on: the caller's buffer or the private copy.
    const unsigned char* input = nullptr;
    uint32_t inputLength = 0;
    bool needInput = true;     // the next call brings a new input buffer
    bool inputPassed = false;  // modes -1/-2: the input went to the compress stage
};

namespace {

// ---- Stages -------------------------------------------------------------

int MapLzwResult(int rc) {
    switch (rc) {
        case CM_RC_NO_MEMORY:
            return KOVCOMP_NO_MEMORY;
        case CM_RC_TOO_WIDE:
            return KOVCOMP_LZW_TOO_WIDE;
        case CM_RC_BAD_SIGNATURE:
        case CM_RC_DAMAGED:
            return KOVCOMP_BAD_LZW;
        default:
            return KOVCOMP_ZLIB_FAILED;
    }
}

int MapZlibResult(int rc) {
    return rc == Z_MEM_ERROR ? KOVCOMP_NO_MEMORY : KOVCOMP_ZLIB_FAILED;
}

// Ends the codec of a stage; 0 or 8 when a zlib end call failed.
int StageClose(KovCompStage* st) {
    int rc = 0;
    cmEndCompress(st->lzwCompress);
    cmEndExpand(st->lzwExpand);
    st->lzwCompress = nullptr;
    st->lzwExpand = nullptr;
    if (st->zlib != nullptr) {
        const int zrc = st->compress ? deflateEnd(st->zlib) : inflateEnd(st->zlib);
        if (zrc != Z_OK) rc = KOVCOMP_ZLIB_FAILED;
        delete st->zlib;
        st->zlib = nullptr;
    }
    st->letter = 0;
    return rc;
}

// Prepares a stage for a new stream, reusing its codec state when the letter
// and the direction are unchanged.
int StageOpen(KovCompStage* st, KovCompressType letter, bool compress) {
    const bool reuse = st->letter == letter && st->compress == compress;
    if (!reuse) StageClose(st);
    st->letter = letter;
    st->compress = compress;
    st->ended = false;
    st->shortcutReported = false;
    st->inOffset = 0;
    st->outPos = 0;

    switch (CodecOf(letter)) {
        case Codec::kNone:
            return 0;
        case Codec::kInvalid:
            return KOVCOMP_ZLIB_FAILED;
        case Codec::kLzw: {
            const int rc = compress ? cmInitCompress(&st->lzwCompress, KovCOMP_Bits(letter))
                                    : cmInitExpand(&st->lzwExpand, KovCOMP_Bits(letter));
            return rc == CM_RC_OK ? 0 : MapLzwResult(rc);
        }
        case Codec::kZlib:
            break;
    }
    if (reuse && st->zlib != nullptr) {
        const int rc = compress ? deflateReset(st->zlib) : inflateReset(st->zlib);
        return rc == Z_OK ? 0 : MapZlibResult(rc);
    }
    st->zlib = new (std::nothrow) z_stream{};
    if (st->zlib == nullptr) return KOVCOMP_NO_MEMORY;
    const int level = letter == 'F' ? 1 : Z_DEFAULT_COMPRESSION;
    const int rc = compress
                       ? deflateInit2(st->zlib, level, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY)
                       : inflateInit2(st->zlib, MAX_WBITS);
    if (rc != Z_OK) {
        delete st->zlib;
        st->zlib = nullptr;
        return MapZlibResult(rc);
    }
    return 0;
}

// Each stage run returns 1 input consumed, 2 output ready or 3 ended (with
// *produced the bytes in the output), or an error result. An input length of
// 0 is the end of the data.

int StageReport(KovCompStage* st, int result, uint32_t* produced) {
    *produced = st->outPos;
    st->outPos = 0;
    if (result == KOVCOMP_ENDED) st->ended = true;
    if (result != KOVCOMP_OUTPUT_READY) st->inOffset = 0;
    return result;
}

int RunCopy(KovCompStage* st, const unsigned char* in, uint32_t inLen, unsigned char* out,
            uint32_t outSize, uint32_t* produced) {
    if (inLen == 0) return StageReport(st, KOVCOMP_ENDED, produced);
    // Data reported in place is consumed, whatever output the caller passes
    // next: a caller that kept the reported buffer passes a new one, and the
    // data must not be copied out of the kept one a second time.
    if (st->shortcutReported) {
        st->shortcutReported = false;
        *produced = 0;
        return KOVCOMP_MORE_INPUT;
    }
    if (in == out) {
        // The data is already where the caller wants it.
        st->shortcutReported = true;
        *produced = inLen;
        return KOVCOMP_OUTPUT_READY;
    }
    const uint32_t n = std::min(inLen - st->inOffset, outSize - st->outPos);
    std::memcpy(out + st->outPos, in + st->inOffset, n);
    st->inOffset += n;
    st->outPos += n;
    if (st->outPos == outSize) return StageReport(st, KOVCOMP_OUTPUT_READY, produced);
    *produced = 0;
    st->inOffset = 0;
    return KOVCOMP_MORE_INPUT;
}

int RunLzw(KovCompStage* st, const unsigned char* in, uint32_t inLen, unsigned char* out,
           uint32_t outSize, uint32_t* produced) {
    *produced = 0;
    const bool end = inLen == 0;
    for (;;) {
        if (!end && st->inOffset >= inLen) {
            st->inOffset = 0;
            return KOVCOMP_MORE_INPUT;
        }
        const uint32_t room = outSize - st->outPos;
        if (st->compress && room < kCmMinCompressOutput) {
            // Only a caller output smaller than one group gets here empty.
            if (st->outPos == 0) return KOVCOMP_ZLIB_FAILED;
            return StageReport(st, KOVCOMP_OUTPUT_READY, produced);
        }
        const uint16_t chunkIn =
            end ? 0 : static_cast<uint16_t>(std::min(kCodecChunk, inLen - st->inOffset));
        const uint16_t chunkOut = static_cast<uint16_t>(std::min(kCodecChunk, room));
        const unsigned char* chunk = end ? nullptr : in + st->inOffset;
        uint16_t made = 0;
        int status = 0;
        const int rc = st->compress ? cmCompressData(st->lzwCompress, chunk, chunkIn,
                                                     out + st->outPos, chunkOut, &made, &status)
                                    : cmExpandData(st->lzwExpand, chunk, chunkIn, out + st->outPos,
                                                   chunkOut, &made, &status);
        if (status == CM_STATUS_ENDED && (rc == CM_RC_OK || rc == CM_RC_ENDED)) {
            return StageReport(st, KOVCOMP_ENDED, produced);
        }
        if (rc != CM_RC_OK) return MapLzwResult(rc);
        if (end && status == CM_STATUS_NEED_INPUT) return KOVCOMP_ZLIB_FAILED;
        st->outPos += made;
        if (status == CM_STATUS_NEED_INPUT) st->inOffset += chunkIn;
        if (outSize - st->outPos < kOutputSlack)
            return StageReport(st, KOVCOMP_OUTPUT_READY, produced);
    }
}

int RunZlib(KovCompStage* st, const unsigned char* in, uint32_t inLen, unsigned char* out,
            uint32_t outSize, uint32_t* produced) {
    *produced = 0;
    const bool end = inLen == 0;
    if (!end && st->inOffset >= inLen) {
        // The output was filled exactly as the input ran out: whatever zlib
        // still holds comes with the next input or at the end.
        st->inOffset = 0;
        return KOVCOMP_MORE_INPUT;
    }
    z_stream* z = st->zlib;
    z->next_in = end ? Z_NULL : const_cast<Bytef*>(in + st->inOffset);
    z->avail_in = end ? 0 : inLen - st->inOffset;
    z->next_out = out + st->outPos;
    z->avail_out = outSize - st->outPos;
    const uInt availIn = z->avail_in;
    const int rc = st->compress ? deflate(z, end ? Z_FINISH : Z_NO_FLUSH) : inflate(z, Z_NO_FLUSH);
    st->inOffset += availIn - z->avail_in;
    st->outPos = outSize - z->avail_out;

    if (rc == Z_STREAM_END) return StageReport(st, KOVCOMP_ENDED, produced);
    // For the inflater "no progress possible" is an ordinary answer; whether
    // the stream is complete is decided below.
    if (rc != Z_OK && !(rc == Z_BUF_ERROR && !st->compress)) return MapZlibResult(rc);
    if (z->avail_out == 0) return StageReport(st, KOVCOMP_OUTPUT_READY, produced);
    // Room is left, so zlib has used all input. At the end of the data that
    // means an incomplete stream.
    if (end) return KOVCOMP_ZLIB_FAILED;
    st->inOffset = 0;
    return KOVCOMP_MORE_INPUT;
}

int StageRun(KovCompStage* st, const unsigned char* in, uint32_t inLen, unsigned char* out,
             uint32_t outSize, uint32_t* produced) {
    switch (CodecOf(st->letter)) {
        case Codec::kNone:
            return RunCopy(st, in, inLen, out, outSize, produced);
        case Codec::kLzw:
            return RunLzw(st, in, inLen, out, outSize, produced);
        case Codec::kZlib:
            return RunZlib(st, in, inLen, out, outSize, produced);
        case Codec::kInvalid:
            break;
    }
    *produced = 0;
    return KOVCOMP_ZLIB_FAILED;
}

// ---- Pipeline -----------------------------------------------------------

void FreeBuffers(KovCompContext* ctx) {
    delete[] ctx->buffer;
    delete[] ctx->inputCopy;
    ctx->buffer = nullptr;
    ctx->bufferSize = 0;
    ctx->inputCopy = nullptr;
    ctx->inputCopySize = 0;
}

// Takes from `count` freshly expanded bytes the part inside the window.
void ApplyWindow(KovCompContext* ctx, const unsigned char* data, uint32_t count) {
    const uint64_t seen = ctx->seen;
    const uint64_t total = seen + count;
    ctx->seen = total;
    const uint64_t offset = ctx->windowOffset;
    if (total <= offset) return;
    const uint64_t start = seen < offset ? offset - seen : 0;
    uint64_t stop = count;
    if (ctx->windowLength != 0) {
        const uint64_t windowEnd = offset + ctx->windowLength;
        if (windowEnd <= total) {
            stop = windowEnd - seen;
            ctx->window = -1;
        }
    }
    ctx->pass = data + start;
    ctx->passLength = static_cast<uint32_t>(stop - start);
    ctx->havePass = ctx->passLength > 0;
}

// Turns a compress stage result into the pipeline's answer.
int Deliver(KovCompContext* ctx, int result, uint32_t produced, uint32_t* outputLength) {
    if (result == KOVCOMP_OUTPUT_READY) {
        *outputLength = produced;
        return ctx->state = KOVCOMP_OUTPUT_READY;
    }
    if (result == KOVCOMP_ENDED) {
        // The last bytes are handed out first; the next call reports the end.
        ctx->window = 1;
        if (produced > 0) {
            *outputLength = produced;
            return ctx->state = KOVCOMP_OUTPUT_READY;
        }
        return ctx->state = KOVCOMP_ENDED;
    }
    if (result == KOVCOMP_MORE_INPUT) result = KOVCOMP_ZLIB_FAILED;  // cannot happen when draining
    return ctx->state = result;
}

}  // namespace

// ---- Size rules -----------------------------------------------------------

int KovCOMP_DoICompressWithSize(KovCompressType letter, uint32_t size) {
    switch (CodecOf(letter)) {
        case Codec::kInvalid:
            return -1;
        case Codec::kNone:
            return 0;
        default:
            return size >= kKovCompMinSize ? 1 : 0;
    }
}

int KovCOMP_DoICompress(KovCompressType letter) {
    return KovCOMP_DoICompressWithSize(letter, kKovCompMinSize);
}

int KovCOMP_Bits(KovCompressType letter) {
    switch (letter) {
        case 'L':
            return 12;
        case '3':
            return 13;
        case '4':
            return 14;
        case '5':
            return 15;
        case 'Z':
            return 16;
        default:
            return 0;
    }
}

namespace {

// The size rule: the letter data of `size` bytes is produced in, starting
// from `letter` (kept for size 0, the size of data not known in advance).
KovCompressType SizeRule(KovCompressType letter, uint32_t size) {
    if (size == 0) return letter;
    if (size < kKovCompMinSize) return 'N';
    if (size < 30000) return 'L';
    if (size < 60000) return '3';
    if (size < 90000) return '4';
    if (size < 120000) return '5';
    return 'Z';
}

}  // namespace

KovCompressType* KovCOMP_DetermineCompType(KovCompressType* letter, uint32_t size) {
    if (letter != nullptr) *letter = SizeRule('Z', size);
    return letter;
}

void KovCOMP_CompType(KovCompressType stored, KovCompressType* requested, KovCompressType* transfer,
                      uint32_t size) {
    if (requested == nullptr || transfer == nullptr) return;
    switch (*requested) {
        case '3':
        case '4':
        case '5':
        case 'D':
        case 'F':
        case 'L':
        case 'O':
        case 'Z':
            // Produced in the asked type, and not to be compressed again.
            *transfer = 'D';
            return;
        case 'N':
            break;
        default:
            return;
    }
    KovCompressType start;
    switch (stored) {
        case '3':
        case '4':
        case '5':
        case 'F':
        case 'L':
        case 'O':
        case 'Z':
            start = stored;
            break;
        case 'N':
            start = 'Z';
            break;
        case 'D':
            *transfer = 'D';
            return;
        default:
            return;
    }
    const KovCompressType chosen = SizeRule(start, size);
    *requested = chosen;
    *transfer = chosen == 'N' ? 'D' : chosen;
}

// ---- Pipeline entry points ---------------------------------------------

int KovCOMP_CompressInit(KovCompressType from, KovCompressType to, uint32_t offset, uint32_t length,
                         int* passThrough, KovCompContext** context) {
    if (passThrough != nullptr) *passThrough = 0;
    if (context == nullptr) return KOVCOMP_ZLIB_FAILED;
    KovCompContext* ctx = *context;
    if (ctx == nullptr) {
        ctx = new (std::nothrow) KovCompContext;
        if (ctx == nullptr) return KOVCOMP_NO_MEMORY;
        *context = ctx;
    }
    FreeBuffers(ctx);

    auto fail = [&](int rc) {
        KovCOMP_CompressTerm(ctx);
        *context = nullptr;
        return rc;
    };
    if (CodecOf(from) == Codec::kInvalid || CodecOf(to) == Codec::kInvalid) {
        return fail(KOVCOMP_BAD_TYPE);
    }

    ctx->state = KOVCOMP_MORE_INPUT;
    ctx->window = 0;
    ctx->seen = 0;
    ctx->windowOffset = offset;
    ctx->windowLength = length;
    ctx->pass = nullptr;
    ctx->passLength = 0;
    ctx->havePass = false;
    ctx->input = nullptr;
    ctx->inputLength = 0;
    ctx->needInput = true;
    ctx->inputPassed = false;

    ctx->mode = 0;
    if (offset == 0) {
        if (!Compresses(to)) {
            ctx->mode = Compresses(from) ? 1 : -2;
        } else if (!Compresses(from)) {
            ctx->mode = -1;
        }
    }
    if (ctx->mode == 0) {
        ctx->buffer = new (std::nothrow) unsigned char[kKovCompBufferSize];
        if (ctx->buffer == nullptr) return fail(KOVCOMP_NO_MEMORY);
        ctx->bufferSize = kKovCompBufferSize;
    }

    int rc = StageOpen(&ctx->expand, from, false);
    if (rc == 0) rc = StageOpen(&ctx->compress, to, true);
    if (rc != 0) return fail(rc);

    // Unchanged only when nothing is cut: a window of the bytes, at the
    // start too, ends where its length says.
    if (passThrough != nullptr && !Compresses(from) && !Compresses(to) && offset == 0 &&
        length == 0) {
        *passThrough = 1;
    }
    return 0;
}

int KovCOMP_CompressData(KovCompContext* ctx, const unsigned char* input, uint32_t inputLength,
                         unsigned char* output, uint32_t outputSize, uint32_t* outputLength) {
    uint32_t ignored = 0;
    if (outputLength == nullptr) outputLength = &ignored;
    *outputLength = 0;
    if (ctx == nullptr) return KOVCOMP_ZLIB_FAILED;
    if (ctx->state > KOVCOMP_ENDED) return ctx->state;
    if (ctx->window == 1) return ctx->state = KOVCOMP_ENDED;
    // A caller error, not a fault of the data: the context stays usable.
    if (output == nullptr || outputSize == 0 || (input == nullptr && inputLength > 0)) {
        return KOVCOMP_ZLIB_FAILED;
    }

    if (ctx->needInput) {
        ctx->needInput = false;
        ctx->inputPassed = false;
        ctx->input = input;
        ctx->inputLength = inputLength;
        if (input == output && inputLength > 0 && ctx->mode != -2) {
            // The output would overwrite input not yet read.
            if (ctx->inputCopySize < inputLength) {
                delete[] ctx->inputCopy;
                ctx->inputCopy = new (std::nothrow) unsigned char[inputLength];
                ctx->inputCopySize = ctx->inputCopy != nullptr ? inputLength : 0;
                if (ctx->inputCopy == nullptr) return ctx->state = KOVCOMP_NO_MEMORY;
            }
            std::memcpy(ctx->inputCopy, input, inputLength);
            ctx->input = ctx->inputCopy;
        }
    }
    // Otherwise the caller passes the input of the previous call again; the
    // saved pointer stands for it (it may be the private copy).

    for (;;) {
        uint32_t produced = 0;
        if (ctx->havePass) {
            const int rc =
                StageRun(&ctx->compress, ctx->pass, ctx->passLength, output, outputSize, &produced);
            if (rc == KOVCOMP_MORE_INPUT) {
                ctx->havePass = false;
                continue;
            }
            return Deliver(ctx, rc, produced, outputLength);
        }
        if (ctx->window == -1) {
            const int rc = StageRun(&ctx->compress, nullptr, 0, output, outputSize, &produced);
            return Deliver(ctx, rc, produced, outputLength);
        }

        // Uncompressed data for the next pass.
        if (ctx->mode == -1 || ctx->mode == -2) {
            if (ctx->inputPassed || ctx->inputLength == 0) {
                if (ctx->inputLength == 0) {
                    ctx->window = -1;
                    continue;
                }
                ctx->needInput = true;
                return ctx->state = KOVCOMP_MORE_INPUT;
            }
            ctx->inputPassed = true;
            ApplyWindow(ctx, ctx->input, ctx->inputLength);
            continue;
        }
        unsigned char* target = ctx->mode == 1 ? output : ctx->buffer;
        const uint32_t targetSize = ctx->mode == 1 ? outputSize : ctx->bufferSize;
        const int rc =
            StageRun(&ctx->expand, ctx->input, ctx->inputLength, target, targetSize, &produced);
        if (rc == KOVCOMP_MORE_INPUT) {
            ctx->needInput = true;
            return ctx->state = KOVCOMP_MORE_INPUT;
        }
        if (rc != KOVCOMP_OUTPUT_READY && rc != KOVCOMP_ENDED) return ctx->state = rc;
        ApplyWindow(ctx, target, produced);
        if (rc == KOVCOMP_ENDED) ctx->window = -1;
    }
}

int KovCOMP_CompressDataWFunc(KovCompContext* ctx, unsigned char* output, uint32_t outputSize,
                              KovCompGetInputFunc getInput, KovCompPutOutputFunc putOutput) {
    if (getInput == nullptr || putOutput == nullptr) return KOVCOMP_ZLIB_FAILED;
    for (;;) {
        unsigned char* data = nullptr;
        uint32_t length = 0;
        if (getInput(&data, &length) != 0) return KOVCOMP_MORE_INPUT;
        int rc;
        do {
            uint32_t made = 0;
            rc = KovCOMP_CompressData(ctx, data, length, output, outputSize, &made);
            if (rc == KOVCOMP_OUTPUT_READY && putOutput(output, made) != 0) {
                return KOVCOMP_OUTPUT_READY;
            }
        } while (rc == KOVCOMP_OUTPUT_READY);
        if (rc != KOVCOMP_MORE_INPUT) return rc;
    }
}

int KovCOMP_CompressTerm(KovCompContext* ctx) {
    if (ctx == nullptr) return 0;
    const int a = StageClose(&ctx->compress);
    const int b = StageClose(&ctx->expand);
    FreeBuffers(ctx);
    delete ctx;
    return a != 0 ? a : b;
}
