// Compression front end: which compression type applies to data of a given
// size, and a pipeline that turns a byte stream of one type into another in
// a single pass.
//
// A type is one letter: "N" not compressed, "D" bytes to pass untouched, "L",
// "3", "4", "5", "Z" the LZW format with codes of up to 12, 13, 14, 15 and 16
// bits (zellzw.h), "O" and "F" a zlib stream (zlib header and check value, no
// gzip) deflated at the default level and at level 1.
//
// The pipeline expands the input of the "from" type, optionally keeps only a
// window of the uncompressed bytes, and compresses the rest to the "to" type,
// buffer by buffer, so that no side ever holds a whole document. Mapping the
// pipeline's results to request result codes is left to the callers.
#ifndef ZEL_PLATFORM_ZELCOMP_H
#define ZEL_PLATFORM_ZELCOMP_H

#include <cstdint>

typedef char KovCompressType;

// Pipeline states and results.
enum {
    KOVCOMP_MORE_INPUT = 1,    // input consumed; call again with the next (length 0: end)
    KOVCOMP_OUTPUT_READY = 2,  // output ready; call again with the same input
    KOVCOMP_ENDED = 3,         // the stream has ended
    KOVCOMP_LZW_TOO_WIDE = 4,  // an LZW stream wider than its type letter allows
    KOVCOMP_NO_MEMORY = 5,
    KOVCOMP_BAD_LZW = 6,      // not an LZW stream (bad signature), or a damaged one
    KOVCOMP_BAD_TYPE = 7,     // an invalid type letter
    KOVCOMP_ZLIB_FAILED = 8,  // a zlib call failed or its stream is damaged or incomplete
};

// Size below which data is not compressed.
constexpr uint32_t kKovCompMinSize = 200;
// Intermediate buffer of a pipeline that both expands and compresses.
constexpr uint32_t kKovCompBufferSize = 32767;

struct KovCompContext;

// Largest input KovCOMP_DeflateSmall takes.
constexpr uint32_t kKovCompSmallMax = 2048;

// Deflates `length` bytes (at most kKovCompSmallMax) in one call into one
// whole zlib stream with the header of level 1, the format of type "F"
// (window bits 15): any inflater of that type reads it. One block of the
// format's fixed codes, or a stored block when that is shorter, at a tenth
// of the cost of a pipeline's encoder on a short message; the bytes may
// differ from a pipeline's (zelcomp_small.cpp). 0 with *produced the
// stream's length; 8 when the input is too long or the stream does not fit
// in `size` bytes.
int KovCOMP_DeflateSmall(const unsigned char* input, uint32_t length, unsigned char* output,
                         uint32_t size, uint32_t* produced);

// Callbacks of KovCOMP_CompressDataWFunc. The get-input callback hands out
// the next input buffer (length 0 marks the end of the data); a non-zero
// return means there is nothing more to ask for. The put-output callback
// receives each output buffer; a non-zero return stops the loop.
typedef int (*KovCompGetInputFunc)(unsigned char** data, uint32_t* length);
typedef int (*KovCompPutOutputFunc)(unsigned char* data, uint32_t length);

// -1 for an invalid letter, 0 when the letter does not compress ("N", "D")
// or the data is smaller than 200 bytes, else 1.
int KovCOMP_DoICompressWithSize(KovCompressType letter, uint32_t size);
// 1 for every compressing letter, 0 for "N" and "D", -1 for an invalid one.
int KovCOMP_DoICompress(KovCompressType letter);
// The LZW code width of a letter; 0 for letters that are not LZW.
int KovCOMP_Bits(KovCompressType letter);

// Sets *letter by the size rule, starting from "Z": size 0 keeps "Z", below
// 200 "N", then "L", "3", "4", "5", "Z" by size. Returns letter.
KovCompressType* KovCOMP_DetermineCompType(KovCompressType* letter, uint32_t size);

// Chooses the type an object stored as `stored` is produced in (*requested,
// adjusted) and the type it travels under (*transfer).
void KovCOMP_CompType(KovCompressType stored, KovCompressType* requested, KovCompressType* transfer,
                      uint32_t size);

// Creates *context, or resets an existing one, for a pipeline from `from` to
// `to` keeping the uncompressed bytes [offset, offset + length) (length 0:
// to the end). *passThrough (optional) becomes 1 when the data can be used
// unchanged: neither side compresses and the window is the whole data. 0,
// or 5, 7, 8; on failure *context is freed and null.
int KovCOMP_CompressInit(KovCompressType from, KovCompressType to, uint32_t offset, uint32_t length,
                         int* passThrough, KovCompContext** context);

// Runs the pipeline on one input buffer into one output buffer and returns
// the new state; *outputLength is the number of bytes ready (0 unless the
// state is 2). Output not yet reported stays at the start of the output
// buffer between calls, so every call passes the same output buffer. Input
// and output may be the same buffer. An error state stays: later calls
// return it at once.
int KovCOMP_CompressData(KovCompContext* context, const unsigned char* input, uint32_t inputLength,
                         unsigned char* output, uint32_t outputSize, uint32_t* outputLength);

// Drives KovCOMP_CompressData with the two callbacks. 1 when the get-input
// callback stopped the loop, 2 when the put-output callback did, else the
// state that ended it (3 at the end of the stream, or an error).
int KovCOMP_CompressDataWFunc(KovCompContext* context, unsigned char* output, uint32_t outputSize,
                              KovCompGetInputFunc getInput, KovCompPutOutputFunc putOutput);

// Ends both stages and frees the context (null is ignored). 0, or the first
// failure of a stage (8).
int KovCOMP_CompressTerm(KovCompContext* context);

#endif  // ZEL_PLATFORM_ZELCOMP_H
