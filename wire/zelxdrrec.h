// Flat records described as data. Most shared records are a fixed list of
// members, each with a wire kind, a width or maximum and perhaps a protocol
// level that gates it. Such a record is written down once, as a constexpr
// table of members over member pointers, and one visitor (ZelXdrRecord)
// encodes, decodes or releases it from that table. Because the table is the
// only statement of the wire order, a member that is wrongly gated cannot
// shift the members after it, and encode, decode and free cannot disagree.
// Irregular records (dates across level 2210, the identity block, documents
// shaped by their application group, chained lists, ...) are written by
// hand in their family's unit and may use the member helpers here as well.
//
// Usage:
//
//   struct KovIdCabinet { int32_t id; uint32_t perms; };
//   inline constexpr ZelXdrMember kKovIdCabinet[] = {
//       ZelXdrM<&KovIdCabinet::id>(),        // kind from the type: I32
//       ZelXdrM<&KovIdCabinet::perms>(),     // U32
//   };
//   int ZelXDR_KovIdCabinet(ZelXdrStream* s, void* r, uint32_t) {
//       return ZelXdrRecord(s, r, kKovIdCabinet);
//   }
//
// Member kinds and their helpers. Every helper takes an optional `gate` as
// its last argument but one (arrays) or last (the rest): the stream level
// bits that must all be on for the member to travel, e.g.
// ZEL_XDR_V2210 | ZEL_XDR_V7100; 0 means always.
//   ZelXdrM<&T::m>()                 integer, double or byte by m's type
//                                    (int16/uint16/int32/uint32/int64/uint64,
//                                    double; char, signed/unsigned char = B1)
//   ZelXdrMDate<&T::m>()             KovDateType: 64 bits at level 2210,
//                                    else its low 32 bits (sign-extended)
//   ZelXdrMText<&T::m>()             text in the fixed field char m[n] (Sn)
//   ZelXdrMText<&T::m>(w)            ... of wire width w <= n
//   ZelXdrMText2<&T::m>(wide, narrow[, gate, level])
//                                    width `wide` while `level` (default
//                                    7100) is on, `narrow` below it (S129|21)
//   ZelXdrMStr<&T::m>(maximum)       heap text char* (STR)
//   ZelXdrMOpaque<&T::m>()           raw bytes of the field unsigned char m[n]
//   ZelXdrMArray<&T::block, &T::count, Routine>(maximum[, gate, elem_arg])
//                                    counted array (A<E>; count uint16_t);
//                                    each element gets `elem_arg` (e.g. the
//                                    maximum of an array of heap texts)
//   ZelXdrMPointer<&T::m, Routine>() optional record E* (P<E>)
//   ZelXdrMData<&T::block, &T::length>()
//                                    byte block with its 32-bit length
//   ZelXdrMRecord<&T::m, Routine>(arg)
//                                    embedded record or value, passed to
//                                    Routine with `arg` (visited in free mode)
//
// Encoding: texts in fixed fields send at most width - 1 bytes (the
// receiver's room), cut from a copy; dates below 2210 are cut in a copy; so
// encoding never changes the caller's record. Decoding: fixed fields are
// filled up to their wire width and always terminated; heap texts, arrays,
// optional records and byte blocks are allocated (and capped) by the stream.
// Free mode visits only members that own memory, whatever their gate (a
// member never decoded is null and costs nothing), and always succeeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "wire/zelxdr.h"

enum class ZelXdrKind : uint8_t {
    kI16,
    kU16,
    kI32,
    kU32,
    kI64,
    kU64,
    kDouble,
    kByte,     // one byte, 4 on the wire
    kDate,     // KovDateType
    kText,     // fixed field
    kStr,      // heap text
    kOpaque,   // raw bytes
    kArray,    // counted array
    kPointer,  // optional record
    kData,     // byte block with length
    kRecord,   // embedded record through its routine
};

// One member of a record table. Made by the helpers below, not by hand.
struct ZelXdrMember {
    ZelXdrKind kind;
    uint32_t gate;                      // level bits that must all be on; 0: always
    uint32_t width;                     // kText: wire width; kStr: maximum; kOpaque: bytes;
                                        // kArray: maximum count; kRecord: routine argument
    uint32_t narrow;                    // kText: width while `narrow_level` is off (0: none)
    uint32_t narrow_level;              // kText: level bit that selects `width`
    uint32_t size;                      // kArray: element size; kPointer: record size
    void* (*at)(void* record);          // the member's address
    void* (*at2)(void* record);         // kArray: its uint16_t count; kData: its uint32_t length
    ZelXdrProc proc;                    // kArray, kPointer, kRecord: the routine
    uint32_t elem_arg = ZEL_XDR_NOMAX;  // kArray: the argument of each element
};

// Encodes, decodes or releases `record` member by member. Returns 1, or 0 at
// the first member that fails (never in free mode).
int ZelXdrRecord(ZelXdrStream* stream, void* record, std::span<const ZelXdrMember> members);

// A KovDateType (int64_t) by the date rule: at level 2210 as a 64-bit value;
// below it as the low 32 bits, sign-extended on decode. The caller's value
// is not changed when encoding. Nothing in free mode.
int ZelXdrDate(ZelXdrStream* stream, int64_t* value);

// B1: one byte travelling as 4. Nothing in free mode.
int ZelXdrByte(ZelXdrStream* stream, void* byte);

// A text in a fixed field of `width` bytes: encodes at most width - 1 bytes
// of it (cut in a copy), decodes into the first `width` bytes, terminated.
int ZelXdrFixedText(ZelXdrStream* stream, char* field, uint32_t width);

// True when every bit of `gate` is on in the stream.
inline bool ZelXdrGateOpen(const ZelXdrStream* stream, uint32_t gate) {
    return (stream->levels & gate) == gate;
}

// A routine for a table: ZelXdrTableProc<kKovIdCabinet> has the record
// routine form, for use where a ZelXdrProc is wanted directly.
template <const auto& Table>
int ZelXdrTableProc(ZelXdrStream* stream, void* record, uint32_t) {
    return ZelXdrRecord(stream, record, Table);
}

// ---------------------------------------------------------------------------
// Member helpers. Implementation details first.

namespace zelxdr_detail {

template <auto M>
struct MemberOf;
template <typename C, typename T, T C::*M>
struct MemberOf<M> {
    using Class = C;
    using Type = T;
};

template <auto M>
void* At(void* record) {
    using C = typename MemberOf<M>::Class;
    return &(static_cast<C*>(record)->*M);
}

template <typename T>
constexpr ZelXdrKind ScalarKind() {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_enum_v<U>) {
        return ScalarKind<std::underlying_type_t<U>>();
    } else if constexpr (std::is_same_v<U, char> || std::is_same_v<U, signed char> ||
                         std::is_same_v<U, unsigned char> || std::is_same_v<U, bool>) {
        return ZelXdrKind::kByte;
    } else if constexpr (std::is_same_v<U, double>) {
        return ZelXdrKind::kDouble;
    } else {
        static_assert(std::is_integral_v<U> && (sizeof(U) == 2 || sizeof(U) == 4 || sizeof(U) == 8),
                      "member has no scalar wire kind");
        if constexpr (sizeof(U) == 2) {
            return std::is_signed_v<U> ? ZelXdrKind::kI16 : ZelXdrKind::kU16;
        } else if constexpr (sizeof(U) == 4) {
            return std::is_signed_v<U> ? ZelXdrKind::kI32 : ZelXdrKind::kU32;
        } else {
            return std::is_signed_v<U> ? ZelXdrKind::kI64 : ZelXdrKind::kU64;
        }
    }
}

}  // namespace zelxdr_detail

template <auto M>
constexpr ZelXdrMember ZelXdrM(uint32_t gate = 0) {
    using T = typename zelxdr_detail::MemberOf<M>::Type;
    return {zelxdr_detail::ScalarKind<T>(), gate,    0,      0, 0, sizeof(T),
            zelxdr_detail::At<M>,           nullptr, nullptr};
}

template <auto M>
constexpr ZelXdrMember ZelXdrMDate(uint32_t gate = 0) {
    using T = typename zelxdr_detail::MemberOf<M>::Type;
    static_assert(std::is_same_v<T, int64_t>, "a date member is a KovDateType");
    return {ZelXdrKind::kDate, gate, 0, 0, 0, 8, zelxdr_detail::At<M>, nullptr, nullptr};
}

// `width` 0 means the whole field.
template <auto M>
constexpr ZelXdrMember ZelXdrMText(uint32_t width = 0, uint32_t gate = 0) {
    using T = typename zelxdr_detail::MemberOf<M>::Type;
    static_assert(std::is_array_v<T> && std::is_same_v<std::remove_extent_t<T>, char>,
                  "a text member is a char array");
    constexpr uint32_t n = sizeof(T);
    return {ZelXdrKind::kText,
            gate,
            width == 0 || width > n ? n : width,
            0,
            0,
            n,
            zelxdr_detail::At<M>,
            nullptr,
            nullptr};
}

template <auto M>
constexpr ZelXdrMember ZelXdrMText2(uint32_t wide, uint32_t narrow, uint32_t gate = 0,
                                    uint32_t level = ZEL_XDR_V7100) {
    ZelXdrMember m = ZelXdrMText<M>(wide, gate);
    m.narrow = narrow < m.width ? narrow : m.width;
    m.narrow_level = level;
    return m;
}

template <auto M>
constexpr ZelXdrMember ZelXdrMStr(uint32_t maximum = ZEL_XDR_NOMAX, uint32_t gate = 0) {
    using T = typename zelxdr_detail::MemberOf<M>::Type;
    static_assert(std::is_same_v<T, char*>, "a heap text member is a char*");
    return {ZelXdrKind::kStr, gate, maximum, 0, 0, 0, zelxdr_detail::At<M>, nullptr, nullptr};
}

template <auto M>
constexpr ZelXdrMember ZelXdrMOpaque(uint32_t gate = 0) {
    using T = typename zelxdr_detail::MemberOf<M>::Type;
    static_assert(std::is_array_v<T>, "raw bytes are an array member");
    return {ZelXdrKind::kOpaque,  gate,    sizeof(T), 0, 0, sizeof(T),
            zelxdr_detail::At<M>, nullptr, nullptr};
}

template <auto Block, auto Count, ZelXdrProc Routine>
constexpr ZelXdrMember ZelXdrMArray(uint32_t maximum = 65535, uint32_t gate = 0,
                                    uint32_t elem_arg = ZEL_XDR_NOMAX) {
    using B = typename zelxdr_detail::MemberOf<Block>::Type;
    using C = typename zelxdr_detail::MemberOf<Count>::Type;
    static_assert(std::is_pointer_v<B> && std::is_same_v<C, uint16_t>,
                  "an array is an element pointer with a uint16_t count");
    return {ZelXdrKind::kArray,
            gate,
            maximum,
            0,
            0,
            sizeof(std::remove_pointer_t<B>),
            zelxdr_detail::At<Block>,
            zelxdr_detail::At<Count>,
            Routine,
            elem_arg};
}

template <auto M, ZelXdrProc Routine>
constexpr ZelXdrMember ZelXdrMPointer(uint32_t gate = 0) {
    using P = typename zelxdr_detail::MemberOf<M>::Type;
    static_assert(std::is_pointer_v<P>, "an optional record is a pointer member");
    return {ZelXdrKind::kPointer, gate,    0,      0, 0, sizeof(std::remove_pointer_t<P>),
            zelxdr_detail::At<M>, nullptr, Routine};
}

template <auto Block, auto Length>
constexpr ZelXdrMember ZelXdrMData(uint32_t gate = 0) {
    using B = typename zelxdr_detail::MemberOf<Block>::Type;
    using L = typename zelxdr_detail::MemberOf<Length>::Type;
    static_assert(std::is_pointer_v<B> && std::is_same_v<L, uint32_t>,
                  "a byte block is a pointer with a uint32_t length");
    return {ZelXdrKind::kData,         gate,   0, 0, 0, 0, zelxdr_detail::At<Block>,
            zelxdr_detail::At<Length>, nullptr};
}

template <auto M, ZelXdrProc Routine>
constexpr ZelXdrMember ZelXdrMRecord(uint32_t arg = ZEL_XDR_NOMAX, uint32_t gate = 0) {
    using T = typename zelxdr_detail::MemberOf<M>::Type;
    return {ZelXdrKind::kRecord,  gate,    arg,    0, 0, sizeof(T),
            zelxdr_detail::At<M>, nullptr, Routine};
}
