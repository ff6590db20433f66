// The LZW codec: an incremental compressor (zellzwc.cpp) and expander
// (zellzwe.cpp) for the archive's own LZW stream format.
//
// A stream is the two signature bytes F1 D9, a flags byte (maximum code width
// in bits 0-4, bit 0x80 always set by the writer, bit 0x40 asking the reader
// not to look for shortened clear groups), then the codes. Codes start at 9
// bits and are packed least significant bit first in groups of eight codes (a
// group of width n is n bytes). Code 256 clears the dictionary; the first free
// code is 257. Many stored objects are in this format, so the byte layout,
// including the way a clear group is padded, must never change.
//
// Both directions work on caller buffers of at most 65,535 bytes and are
// called repeatedly until the stream ends; they keep no global state. The
// compression front end (zelcomp) is the only intended caller.
#ifndef ZEL_PLATFORM_ZELLZW_H
#define ZEL_PLATFORM_ZELLZW_H

#include <cstdint>

// Results of the cm functions.
enum {
    CM_RC_OK = 0,
    CM_RC_NO_MEMORY = 102,
    CM_RC_BAD_STATE = 114,  // null or corrupted state, or a call that breaks the protocol
    CM_RC_ENDED = 121,      // called after the end, or the first call had no input
    CM_RC_BAD_SIGNATURE = 129,
    CM_RC_TOO_WIDE = 130,  // the stream's code width is above the allowed one
    CM_RC_DAMAGED = 131,   // impossible code or truncated header: the stream is damaged
};

// Status of one cm*Data call.
enum {
    CM_STATUS_NEED_INPUT = 2,  // all input used; call again with the next input (none = end)
    CM_STATUS_OUTPUT = 3,      // output ready; call again with a fresh output and the same input
    CM_STATUS_ENDED = 4,       // the stream has ended
};

// Smallest and largest maximum code widths of a stream.
constexpr int kCmMinBits = 9;
constexpr int kCmMaxBits = 16;

// Flags byte bits.
constexpr uint8_t kCmFlagWriter = 0x80;
constexpr uint8_t kCmFlagPlainReader = 0x40;
constexpr uint8_t kCmFlagWidthMask = 0x1f;

// Smallest output buffer cmCompressData accepts: one whole group at 16 bits.
constexpr uint16_t kCmMinCompressOutput = 16;

struct CmCompState;
struct CmExpState;

// Creates *state for a maximum width (at most 9 becomes 9, above 15 becomes
// 16), or re-initialises an existing one for a new stream, reusing its tables
// when they are large enough. 0 or CM_RC_NO_MEMORY (then *state is freed and
// null).
int cmInitCompress(CmCompState** state, int maxBits);

// Compresses `input` (null or length 0: end of the data) into `output` of at
// least kCmMinCompressOutput bytes. *produced gets the bytes written, *status
// one of CM_STATUS_*. After CM_STATUS_OUTPUT the same input must be passed
// again.
int cmCompressData(CmCompState* state, const uint8_t* input, uint16_t inputLen, uint8_t* output,
                   uint16_t outputSize, uint16_t* produced, int* status);

// Frees the state and its tables (null is ignored).
void cmEndCompress(CmCompState* state);

// Creates *state for streams of up to `maxBits` (below 16: at least 9; 16 and
// above: 16), or re-initialises an existing one. 0 or CM_RC_NO_MEMORY.
int cmInitExpand(CmExpState** state, int maxBits);

// Expands `input` (null or length 0: end of the data) into `output`. The same
// calling pattern as cmCompressData; output may be of any non-zero size.
int cmExpandData(CmExpState* state, const uint8_t* input, uint16_t inputLen, uint8_t* output,
                 uint16_t outputSize, uint16_t* produced, int* status);

// Frees the state and its tables (null is ignored).
void cmEndExpand(CmExpState* state);

#endif  // ZEL_PLATFORM_ZELLZW_H
