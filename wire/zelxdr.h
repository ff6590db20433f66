// The XDR stream: one record that knows whether it encodes, decodes or
// releases, which protocol levels are in force and how texts are converted
// for the peer, and one routine per wire primitive (integers, doubles, raw
// bytes, texts, counted arrays, optional records, byte blocks). The same
// routine serves all three operations, so a record routine built from these
// primitives encodes a record, decodes it (allocating what it needs) or
// releases what a decoded record owns.
//
// The bytes go to and come from the fragment layer (zelxport) through the two
// callbacks in the stream; this unit knows nothing of sockets or fragments.
// The record routines of the shared records are in zelxdrcs*.cpp.
//
// Wire form: every value in big-endian units of 4 bytes. 16-bit values travel
// as 32-bit words; 64-bit values and doubles as two words, high word first;
// raw bytes are padded with zeros to a multiple of 4. A text is a 32-bit
// length counting its bytes in the peer's code page including the
// terminator, then the bytes and the fill: the null text is the length 0,
// the empty text the length 2 with two zero bytes. A counted array sends its
// 16-bit count as a word; an optional record sends the marker 1 when absent
// and 0 when present, followed by the record.
//
// Memory: everything the decoder allocates (texts, byte blocks, array
// blocks, optional records) comes from malloc and is released in free mode
// (or with free()). Lengths from the peer are never trusted: texts, byte
// blocks and arrays grow as their bytes actually arrive, a text is capped at
// ZEL_XDR_TEXT_MAX bytes, and everything one message decodes shares an
// allocation budget (ZelXdrStream::alloc_left), so an over-limit value fails
// the decode instead of reserving memory the peer never pays for.
//
// Results: every routine returns 1 for success and 0 for failure; in free
// mode every primitive succeeds.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct KovIcuStartup;
struct KovIcuConverter;
struct KovXportRecord;  // fragment state, zelxport
struct KovApplGroup;    // shapes the value block of every KovDoc, zelxdrcs

// Operations of a stream.
enum : int32_t {
    ZEL_XDR_ENCODE = 0,
    ZEL_XDR_DECODE = 1,
    ZEL_XDR_FREE = 2,
};

// The argument that means "no maximum" (texts) or "no argument" (records).
constexpr uint32_t ZEL_XDR_NOMAX = 0xFFFFFFFFu;

// Longest text the decoder accepts, in wire bytes.
constexpr uint32_t ZEL_XDR_TEXT_MAX = 16u << 20;
// What the decoding of one message may allocate in all.
constexpr uint64_t ZEL_XDR_MESSAGE_ALLOC_MAX = uint64_t{256} << 20;

struct ZelXdrStream;

// Byte callbacks: move exactly `count` bytes; non-zero on success.
typedef int (*ZelXdrGetBytes)(ZelXdrStream* stream, void* buffer, uint32_t count);
typedef int (*ZelXdrPutBytes)(ZelXdrStream* stream, const void* buffer, uint32_t count);

// A record routine: (stream, record, argument). The argument is a maximum for
// text routines, a type letter or the like for a few records, and ignored by
// the rest. Usable as an array element routine and as a pointer routine.
typedef int (*ZelXdrProc)(ZelXdrStream* stream, void* record, uint32_t arg);

// The stream. A new stream must start zeroed (value-initialised, as the
// member initialisers below make it); ZelXDR_Create then opens its
// converters. The stream owns its two converters, nothing else.
struct ZelXdrStream {
    int32_t op = ZEL_XDR_FREE;
    // 1: texts travel bit-complemented (the logon identity texts only).
    // Accessed only through ZelXDR_Invert and ZelXDR_SetInvert.
    int32_t invert = 0;
    ZelXdrGetBytes get_bytes = nullptr;
    ZelXdrPutBytes put_bytes = nullptr;
    // The peer's code page is UCS-2 (1200 or 13488): texts are 16-bit units.
    bool peer_unicode = false;
    // Result of the last failed conversion or converter set-up (0 none).
    int32_t conv_rc = 0;
    KovIcuConverter* decode_conv = nullptr;  // peer code page to local
    KovIcuConverter* encode_conv = nullptr;  // local code page to peer
    // Whether the encode converter is known to turn each byte below 0x80
    // into the UCS-2 unit of the same value: 0 not yet known (looked at
    // the first time a text is sent), 1 yes, -1 no or not to be used.
    // Set by ZelXDR_Create.
    int8_t ascii_units = -1;
    // The same for the decode converter: whether it turns each UCS-2 unit
    // below 0x80 into the byte of the same value.
    int8_t ascii_bytes = -1;
    KovXportRecord* record = nullptr;        // what the callbacks work on
    KovApplGroup* applgroup = nullptr;       // current application group
    uint32_t levels = 0;                     // ZEL_XDR_V* bits in force
    // Bytes the decoder may still allocate for the current message; reset
    // by ZelXDR_Create and ZelXDR_Reset.
    uint64_t alloc_left = ZEL_XDR_MESSAGE_ALLOC_MAX;
    // Called once, when the decoder has read the length of the next byte
    // block and before any of its bytes: a reader that already knows what
    // the block means can act on it while the bytes are still arriving (a
    // client acknowledges a data chunk from here). The hook is cleared
    // before the call; a zero result fails the decode.
    int (*block_length_hook)(void* arg, uint32_t length) = nullptr;
    void* block_length_arg = nullptr;
};

// ---------------------------------------------------------------------------
// Stream life.

// Sets the operation to free and clears the invert flag. With local code
// page 0 the converters stay as they are (a stream reopened for the next
// request keeps those of its connection) and the call succeeds. Otherwise
// it closes converters the stream still holds, notes whether the peer is
// UCS-2 and opens the encode and then the decode converter; a failure is
// kept in conv_rc and leaves the stream without converters.
int ZelXDR_Create(ZelXdrStream* stream, KovIcuStartup* startup, int32_t local_cp, int32_t peer_cp);
// With `release` set closes both converters (conv_rc gets the first non-zero
// result; success only when both closed cleanly); otherwise clears conv_rc.
int ZelXDR_Destroy(ZelXdrStream* stream, int release);
// Start of a new message: clears the invert flag and conv_rc, renews the
// allocation budget.
int ZelXDR_Reset(ZelXdrStream* stream);
// The invert flag, read and written atomically: a client's cancel clears it
// from another thread while the stream may be coding a logon.
inline int32_t ZelXDR_Invert(const ZelXdrStream* stream) {
    return std::atomic_ref<int32_t>(const_cast<ZelXdrStream*>(stream)->invert).load();
}
inline void ZelXDR_SetInvert(ZelXdrStream* stream, int32_t on) {
    std::atomic_ref<int32_t>(stream->invert).store(on);
}
// Releases what a decoded record owns by running `routine` on a stream of its
// own in free mode. Every protocol level is open in that stream, so members
// that exist only at some level are released too; record routines keep such
// members zero when they do not decode them. A null record is accepted. The
// record itself stays with its owner.
int ZelXDR_Free(ZelXdrProc routine, void* record);
// Copies `from` into the zeroed record `to` with everything it owns, as the
// record would arrive from a peer that sent `from` (every protocol level
// open, no code-page conversion): what `to` owns is released with
// ZelXDR_Free. Members that do not travel stay zero. 1, or 0 when `from`
// cannot be sent or memory runs out (then `to` owns nothing).
int ZelXDR_Copy(ZelXdrProc routine, const void* from, void* to);
// The two halves of a copy, for a record copied many times: its bytes made
// once (replacing what `bytes` held; 0 when `record` cannot be sent or
// memory runs out), and each copy decoded from them into the zeroed record
// `to` as ZelXDR_Copy would make it (0 when the bytes are not those of
// `routine` or memory runs out; then `to` owns nothing).
int ZelXDR_Encode(ZelXdrProc routine, const void* record, std::vector<unsigned char>* bytes);
int ZelXDR_Decode(ZelXdrProc routine, std::span<const unsigned char> bytes, void* to);
void ZelXDR_SetKovApplicationGroup(ZelXdrStream* stream, KovApplGroup* group);

// ---------------------------------------------------------------------------
// Primitives: (stream, pointer to the value[, argument]).

int ZelXDR_I16(ZelXdrStream* stream, int16_t* value);
int ZelXDR_U16(ZelXdrStream* stream, uint16_t* value);
int ZelXDR_I32(ZelXdrStream* stream, int32_t* value);
int ZelXDR_U32(ZelXdrStream* stream, uint32_t* value);
int ZelXDR_I64(ZelXdrStream* stream, int64_t* value);
int ZelXDR_U64(ZelXdrStream* stream, uint64_t* value);
int ZelXDR_double(ZelXdrStream* stream, double* value);
// No bytes: the routine of a presence-only optional record.
int ZelXDR_void(ZelXdrStream* stream, void* record, uint32_t arg);
// `n` raw bytes and their fill (nothing at all for n = 0).
int ZelXDR_opaque(ZelXdrStream* stream, void* bytes, uint32_t n);

// A NUL-terminated text member. Decoding into a null member allocates the
// text; into a non-null member it converts into that storage of `maximum`
// bytes, cutting a text that does not fit at a character boundary and always
// terminating it (a non-null member with no maximum fails: its capacity is
// unknown). The null text decodes as a null member, or as an empty text in
// existing storage. Free mode releases the text and nulls the member.
int ZelXDR_string(ZelXdrStream* stream, char** text, uint32_t maximum);
// A text held in a fixed field of `size` bytes: encoded up to its terminator
// or the end of the field, decoded into the field (cut to fit, terminated;
// a null text arrives as an empty field). Owns no memory.
int ZelXDR_opaque_string(ZelXdrStream* stream, char* field, uint32_t size);

// A counted array: *count elements of `size` bytes at *block, each passed to
// `routine` with `arg`. A count above `maximum` fails encode and decode.
// Decode allocates the block itself (zeroed, growing as elements arrive) and
// refuses a non-null block (its size is unknown); when it fails part way,
// *count is the number of elements that hold anything, so the block frees
// cleanly. Free mode releases the elements, then the block, and sets the
// block to null and the count to 0.
int ZelXDR_array(ZelXdrStream* stream, void** block, uint16_t* count, uint32_t maximum,
                 uint32_t size, ZelXdrProc routine, uint32_t arg);
// An optional record of `size` bytes: decode allocates it (zeroed) when the
// member is null; free mode releases its members, then the record.
int ZelXDR_pointer(ZelXdrStream* stream, void** member, uint32_t size, ZelXdrProc routine);
// A byte block with its 32-bit length. Decode allocates the block (a length
// of 0 gives a null block) and refuses a non-null one; free mode releases it
// and sets the length to 0.
int ZelXDR_Data(ZelXdrStream* stream, void** block, uint32_t* length);

// Typed forms of the three routines above, for members of a known type.
// The member is written only when the routine changed it (decode and free
// mode): encoding leaves the record untouched, so threads may encode one
// record side by side.
template <typename T>
inline void ZelXdrStore(T** member, void* p) {
    if (static_cast<void*>(*member) != p) *member = static_cast<T*>(p);
}
template <typename T>
inline int ZelXdrArray(ZelXdrStream* stream, T** block, uint16_t* count, uint32_t maximum,
                       ZelXdrProc routine, uint32_t arg = ZEL_XDR_NOMAX) {
    void* p = *block;
    int ok = ZelXDR_array(stream, &p, count, maximum, sizeof(T), routine, arg);
    ZelXdrStore(block, p);
    return ok;
}
template <typename T>
inline int ZelXdrPointer(ZelXdrStream* stream, T** member, ZelXdrProc routine) {
    void* p = *member;
    int ok = ZelXDR_pointer(stream, &p, sizeof(T), routine);
    ZelXdrStore(member, p);
    return ok;
}
template <typename T>
inline int ZelXdrData(ZelXdrStream* stream, T** block, uint32_t* length) {
    void* p = *block;
    int ok = ZelXDR_Data(stream, &p, length);
    ZelXdrStore(block, p);
    return ok;
}

// A primitive as an element routine, for arrays of plain values:
// ZelXdrProcOf<uint32_t, ZelXDR_U32>. Texts take the argument as maximum.
template <typename T, int (*F)(ZelXdrStream*, T*)>
int ZelXdrProcOf(ZelXdrStream* stream, void* value, uint32_t) {
    return F(stream, static_cast<T*>(value));
}
inline int ZelXdrStringProc(ZelXdrStream* stream, void* text, uint32_t maximum) {
    return ZelXDR_string(stream, static_cast<char**>(text), maximum);
}

// ---------------------------------------------------------------------------
// Byte access without a stream: big-endian at any alignment (fragment headers,
// the large-object descriptor).

uint16_t ZelXDR_GetU16(const void* p);
int16_t ZelXDR_GetI16(const void* p);
uint32_t ZelXDR_GetU32(const void* p);
int32_t ZelXDR_GetI32(const void* p);
uint64_t ZelXDR_GetU64(const void* p);
int64_t ZelXDR_GetI64(const void* p);
float ZelXDR_GetFloat(const void* p);
double ZelXDR_GetDouble(const void* p);
void ZelXDR_PutU16(void* p, uint16_t v);
void ZelXDR_PutI16(void* p, int16_t v);
void ZelXDR_PutU32(void* p, uint32_t v);
void ZelXDR_PutI32(void* p, int32_t v);
void ZelXDR_PutU64(void* p, uint64_t v);
void ZelXDR_PutI64(void* p, int64_t v);
void ZelXDR_PutFloat(void* p, float v);
void ZelXDR_PutDouble(void* p, double v);

// ---------------------------------------------------------------------------
// Protocol levels. A connection's level decides which record members travel
// and how wide some are; a level includes every level below it. Each level
// has a bit in the stream (levels) and one in the connection's capability
// words (word 1 = KovConnectFlags1, word 2 = KovConnectFlags2).

enum : uint32_t {
    ZEL_XDR_V2114 = 0x1,
    ZEL_XDR_V2208 = 0x2,
    ZEL_XDR_V2209 = 0x4,
    ZEL_XDR_V2210 = 0x8,
    ZEL_XDR_V2219 = 0x10,
    ZEL_XDR_V7100 = 0x20,
    ZEL_XDR_V7110 = 0x40,
    ZEL_XDR_V7112 = 0x80,
    ZEL_XDR_V7122 = 0x100,
    ZEL_XDR_V7123 = 0x200,
    ZEL_XDR_V7125 = 0x400,
    ZEL_XDR_V7128 = 0x800,
    ZEL_XDR_V8400 = 0x1000,
    ZEL_XDR_V_ALL = 0x1FFF,
};

// Capability bits of the levels.
enum : uint32_t {
    ZEL_CAP1_2114 = 0x100000,
    ZEL_CAP1_2207 = 0x10000000,  // capability only: no stream bit, no member
    ZEL_CAP1_2208 = 0x40000000,
    ZEL_CAP2_2209 = 0x1,
    ZEL_CAP2_22014 = 0x4,  // capability only
    ZEL_CAP2_2210 = 0x40,
    ZEL_CAP2_2219 = 0x100,
    ZEL_CAP2_7100 = 0x200,
    ZEL_CAP2_7110 = 0x10000,
    ZEL_CAP2_7112 = 0x40000,
    ZEL_CAP2_7122 = 0x80000,
    ZEL_CAP2_7123 = 0x100000,
    ZEL_CAP2_7125 = 0x200000,
    ZEL_CAP2_7128 = 0x400000,
    ZEL_CAP2_8400 = 0x2000000,
};

// One level: its number, stream bit (0 for the capability-only levels) and
// capability bit in word 1 or word 2.
struct ZelXdrLevel {
    uint32_t level;
    uint32_t stream_bit;
    int word;
    uint32_t cap_bit;
};

// Every level with a bit, from the oldest up (levels 2207 and 22014 sit
// where their numbers order them: 2207 before 2208, 22014 after 2209).
inline constexpr ZelXdrLevel kZelXdrLevels[] = {
    {2114, ZEL_XDR_V2114, 1, ZEL_CAP1_2114}, {2207, 0, 1, ZEL_CAP1_2207},
    {2208, ZEL_XDR_V2208, 1, ZEL_CAP1_2208}, {2209, ZEL_XDR_V2209, 2, ZEL_CAP2_2209},
    {22014, 0, 2, ZEL_CAP2_22014},           {2210, ZEL_XDR_V2210, 2, ZEL_CAP2_2210},
    {2219, ZEL_XDR_V2219, 2, ZEL_CAP2_2219}, {7100, ZEL_XDR_V7100, 2, ZEL_CAP2_7100},
    {7110, ZEL_XDR_V7110, 2, ZEL_CAP2_7110}, {7112, ZEL_XDR_V7112, 2, ZEL_CAP2_7112},
    {7122, ZEL_XDR_V7122, 2, ZEL_CAP2_7122}, {7123, ZEL_XDR_V7123, 2, ZEL_CAP2_7123},
    {7125, ZEL_XDR_V7125, 2, ZEL_CAP2_7125}, {7128, ZEL_XDR_V7128, 2, ZEL_CAP2_7128},
    {8400, ZEL_XDR_V8400, 2, ZEL_CAP2_8400},
};

// Set (on non-zero) or clear one level's stream bit; return the stream.
ZelXdrStream* ZelXDR_SetVersion2114(ZelXdrStream* stream, int on);
ZelXdrStream* ZelXDR_SetVersion2208(ZelXdrStream* stream, int on);
ZelXdrStream* ZelXDR_SetVersion2209(ZelXdrStream* stream, int on);
ZelXdrStream* ZelXDR_SetVersion2210(ZelXdrStream* stream, int on);
ZelXdrStream* ZelXDR_SetVersion2219(ZelXdrStream* stream, int on);
ZelXdrStream* ZelXDR_SetVersion7100(ZelXdrStream* stream, int on);
ZelXdrStream* ZelXDR_SetVersion7110(ZelXdrStream* stream, int on);
ZelXdrStream* ZelXDR_SetVersion7112(ZelXdrStream* stream, int on);
ZelXdrStream* ZelXDR_SetVersion7122(ZelXdrStream* stream, int on);
ZelXdrStream* ZelXDR_SetVersion7123(ZelXdrStream* stream, int on);
ZelXdrStream* ZelXDR_SetVersion7125(ZelXdrStream* stream, int on);
ZelXdrStream* ZelXDR_SetVersion7128(ZelXdrStream* stream, int on);
ZelXdrStream* ZelXDR_SetVersion8400(ZelXdrStream* stream, int on);

// The stream bits that a connection's two capability words switch on.
uint32_t ZelXDR_LevelBits(uint32_t word1, uint32_t word2);
// The capability bits a connection holds at an accepted level (210, 2114,
// 2207, 2208, 2209, 22014, 2210, 2219, 7100, 7110, 7112, 7122, 7123, 7125,
// 7128 or 8400): 1 with both words set, 0 for an unknown level.
int ZelXDR_LevelCapabilities(uint32_t level, uint32_t* word1, uint32_t* word2);
