// The visitor of record tables (zelxdrrec.h) and the three member forms it
// adds to the stream's primitives: dates, one-byte values and fixed text
// fields cut to their wire width. The tables themselves live with their
// record families in zelxdrcs_*.cpp.
#include "wire/zelxdrrec.h"

#include <cstring>
#include <string>

namespace {

// Runs a record's member table against a stream, so that one table serves encoding, decoding and
// release. ZelXdrRecord drives the walk and Member hands each entry to the primitive for its kind,
// with the stream's op and levels steering both. Nested records and array elements go through the
// routine their entry names. A new kind that holds heap memory must be added to both switches, or
// free mode will pass it by.
bool OwnsMemory(ZelXdrKind kind) {
    switch (kind) {
        case ZelXdrKind::kStr:
        case ZelXdrKind::kArray:
        case ZelXdrKind::kPointer:
        case ZelXdrKind::kData:
        case ZelXdrKind::kRecord:
            return true;
        default:
            return false;
    }
}

int Member(ZelXdrStream* s, void* record, const ZelXdrMember& m) {
    void* p = m.at(record);
    switch (m.kind) {
        case ZelXdrKind::kI16:
            return ZelXDR_I16(s, static_cast<int16_t*>(p));
        case ZelXdrKind::kU16:
            return ZelXDR_U16(s, static_cast<uint16_t*>(p));
        case ZelXdrKind::kI32:
            return ZelXDR_I32(s, static_cast<int32_t*>(p));
        case ZelXdrKind::kU32:
            return ZelXDR_U32(s, static_cast<uint32_t*>(p));
        case ZelXdrKind::kI64:
            return ZelXDR_I64(s, static_cast<int64_t*>(p));
        case ZelXdrKind::kU64:
            return ZelXDR_U64(s, static_cast<uint64_t*>(p));
        case ZelXdrKind::kDouble:
            return ZelXDR_double(s, static_cast<double*>(p));
        case ZelXdrKind::kByte:
            return ZelXdrByte(s, p);
        case ZelXdrKind::kDate:
            return ZelXdrDate(s, static_cast<int64_t*>(p));
        case ZelXdrKind::kText: {
            uint32_t width = m.width;
            // A narrow of 0 means the member has one width at every level. For a user id (129,
            // narrow 21) the width becomes 21 when the level bit is off.
            if (m.narrow != 0 && (s->levels & m.narrow_level) == 0) width = m.narrow;
            return ZelXdrFixedText(s, static_cast<char*>(p), width);
        }
        case ZelXdrKind::kStr:
            return ZelXDR_string(s, static_cast<char**>(p), m.width);
        case ZelXdrKind::kOpaque:
            return s->op == ZEL_XDR_FREE ? 1 : ZelXDR_opaque(s, p, m.width);
        case ZelXdrKind::kArray:
            return ZelXDR_array(s, static_cast<void**>(p), static_cast<uint16_t*>(m.at2(record)),
                                m.width, m.size, m.proc, m.elem_arg);
        case ZelXdrKind::kPointer:
            return ZelXDR_pointer(s, static_cast<void**>(p), m.size, m.proc);
        case ZelXdrKind::kData:
            return ZelXDR_Data(s, static_cast<void**>(p), static_cast<uint32_t*>(m.at2(record)));
        case ZelXdrKind::kRecord:
            // For this kind, width is no size but the argument for the routine.
            return m.proc(s, p, m.width);
    }
    return 0;
}

}  // namespace

int ZelXdrRecord(ZelXdrStream* stream, void* record, std::span<const ZelXdrMember> members) {
    if (stream->op == ZEL_XDR_FREE) {
        // Gates are ignored: a member that was never decoded is null.
        for (const ZelXdrMember& m : members) {
            // The result is dropped so that one member cannot keep the later ones from being
            // released.
            if (OwnsMemory(m.kind)) Member(stream, record, m);
        }
        return 1;
    }
    for (const ZelXdrMember& m : members) {
        // A skipped member takes no bytes on the wire.
        if (!ZelXdrGateOpen(stream, m.gate)) continue;
        if (!Member(stream, record, m)) return 0;
    }
    return 1;
}

int ZelXdrDate(ZelXdrStream* stream, int64_t* value) {
    if (stream->op == ZEL_XDR_FREE) return 1;
    if (stream->levels & ZEL_XDR_V2210) return ZelXDR_I64(stream, value);
    if (stream->op == ZEL_XDR_ENCODE) {
        // Going through unsigned types keeps just the low 32 bits: 0x100000005 travels as 5.
        int32_t low = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(*value)));
        return ZelXDR_I32(stream, &low);
    }
    // Widening the signed low word extends its sign, so 0xFFFFFFFF decodes to -1. On failure the
    // caller's value stays unchanged.
    int32_t low = 0;
    if (!ZelXDR_I32(stream, &low)) return 0;
    *value = low;
    return 1;
}

int ZelXdrByte(ZelXdrStream* stream, void* byte) {
    if (stream->op == ZEL_XDR_FREE) return 1;
    return ZelXDR_opaque(stream, byte, 1);
}

// A width of 0 is tested before subtracting, since 0 - 1 in uint32_t would wrap to 4294967295 and
// lift the limit.
int ZelXdrFixedText(ZelXdrStream* stream, char* field, uint32_t width) {
    switch (stream->op) {
        case ZEL_XDR_ENCODE:
            // At most width - 1 bytes travel: what the receiver can store
            // with its terminator. The stream copies a text it must cut.
            return ZelXDR_opaque_string(stream, field, width == 0 ? 0 : width - 1);
        case ZEL_XDR_DECODE:
            return ZelXDR_opaque_string(stream, field, width);
        default:
            return 1;
    }
}
