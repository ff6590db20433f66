// Test helpers shared by the record-family tests: a stream over memory, the
// wire forms written out by hand (words, texts, dates), the level matrix,
// and the round trip every record goes through at every level (encode,
// decode into a fresh record, encode again to the same bytes, release what
// the decoder allocated; the caller's record must not change by encoding).
// Texts travel without converters here, so a text's wire bytes are its
// local bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wire/zelxdr.h"

namespace xdrkit {

using Bytes = std::vector<unsigned char>;

struct MemStream {
    ZelXdrStream xdr;
    Bytes out;
    Bytes in;
    size_t pos = 0;

    explicit MemStream(uint32_t levels = ZEL_XDR_V_ALL) {
        xdr.levels = levels;
        xdr.record = reinterpret_cast<KovXportRecord*>(this);
        xdr.put_bytes = [](ZelXdrStream* s, const void* p, uint32_t n) {
            MemStream* m = reinterpret_cast<MemStream*>(s->record);
            const unsigned char* b = static_cast<const unsigned char*>(p);
            m->out.insert(m->out.end(), b, b + n);
            return 1;
        };
        xdr.get_bytes = [](ZelXdrStream* s, void* p, uint32_t n) {
            MemStream* m = reinterpret_cast<MemStream*>(s->record);
            if (m->in.size() - m->pos < n) return 0;
            std::memcpy(p, m->in.data() + m->pos, n);
            m->pos += n;
            return 1;
        };
    }
    ZelXdrStream* Encoder() {
        xdr.op = ZEL_XDR_ENCODE;
        out.clear();
        return &xdr;
    }
    ZelXdrStream* Decoder(const Bytes& bytes) {
        xdr.op = ZEL_XDR_DECODE;
        in = bytes;
        pos = 0;
        ZelXDR_Reset(&xdr);
        return &xdr;
    }
};

// Builder of expected wire bytes.
struct Wire {
    Bytes b;
    Wire& U32(uint32_t v) {
        for (int i = 3; i >= 0; --i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
        return *this;
    }
    Wire& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    Wire& U64(uint64_t v) {
        return U32(static_cast<uint32_t>(v >> 32)).U32(static_cast<uint32_t>(v));
    }
    Wire& Byte(unsigned char c) { return U32(uint32_t{c} << 24); }
    // A text: its length with terminator, the bytes, the fill; "" is the
    // empty form (length 2 with two zero bytes).
    Wire& Text(const std::string& t) {
        if (t.empty()) return U32(2).U32(0);
        const uint32_t n = static_cast<uint32_t>(t.size() + 1);
        U32(n);
        b.insert(b.end(), t.begin(), t.end());
        b.push_back(0);
        while (b.size() % 4) b.push_back(0);
        return *this;
    }
    Wire& Raw(const void* p, size_t n) {
        const unsigned char* c = static_cast<const unsigned char*>(p);
        b.insert(b.end(), c, c + n);
        while (b.size() % 4) b.push_back(0);
        return *this;
    }
};

// The level matrix: the stream bits a connection has at each level.
inline uint32_t LevelBits(uint32_t level) {
    uint32_t w1 = 0, w2 = 0;
    ZelXDR_LevelCapabilities(level, &w1, &w2);
    return ZelXDR_LevelBits(w1, w2);
}
inline constexpr uint32_t kMatrix[] = {2114, 7100, 7125, 8400};

// Fills a record's bytes with letters, so that every fixed text is full
// (the encoder must cut it) and every number is non-zero. Pointers are set
// by the caller afterwards.
inline void Pattern(void* record, size_t size) {
    unsigned char* p = static_cast<unsigned char*>(record);
    for (size_t i = 0; i < size; ++i) p[i] = static_cast<unsigned char>('A' + i % 26);
}

inline Bytes Encode(ZelXdrProc proc, void* record, uint32_t levels) {
    MemStream m(levels);
    EXPECT_EQ(proc(m.Encoder(), record, ZEL_XDR_NOMAX), 1);
    return m.out;
}

// One record type of a family: its routine, its size, and a filler that
// makes a fully populated record (every pointer owning heap memory).
struct RecordCase {
    const char* name;
    ZelXdrProc proc;
    size_t size;
    void (*fill)(void* record);
};

// Round trip of one fully populated record at one level. Both records are
// released through the routine; LeakSanitizer reports anything left.
inline void RoundTrip(const RecordCase& c, uint32_t level) {
    SCOPED_TRACE(std::string(c.name) + " at level " + std::to_string(level));
    const uint32_t levels = LevelBits(level);
    void* original = std::calloc(1, c.size);
    c.fill(original);
    std::vector<unsigned char> before(static_cast<unsigned char*>(original),
                                      static_cast<unsigned char*>(original) + c.size);

    const Bytes first = Encode(c.proc, original, levels);
    EXPECT_EQ(first.size() % 4, 0u);
    EXPECT_EQ(std::memcmp(before.data(), original, c.size), 0) << "encoding changed the record";

    MemStream m(levels);
    void* copy = std::calloc(1, c.size);
    ASSERT_EQ(c.proc(m.Decoder(first), copy, ZEL_XDR_NOMAX), 1);
    EXPECT_EQ(m.pos, first.size()) << "decoder left bytes";
    EXPECT_EQ(Encode(c.proc, copy, levels), first);

    // Every prefix of the message fails to decode, and what it decoded
    // before failing is released cleanly.
    for (size_t cut : {first.size() / 3, first.size() / 2, first.size() - 1}) {
        Bytes part(first.begin(), first.begin() + static_cast<long>(cut));
        MemStream p(levels);
        void* half = std::calloc(1, c.size);
        EXPECT_EQ(c.proc(p.Decoder(part), half, ZEL_XDR_NOMAX), 0) << "prefix " << cut;
        ZelXDR_Free(c.proc, half);
        std::free(half);
    }

    ZelXDR_Free(c.proc, copy);
    ZelXDR_Free(c.proc, original);
    std::free(copy);
    std::free(original);
}

// Every record of a family at every level of the matrix.
template <size_t N>
void RoundTripAll(const RecordCase (&cases)[N]) {
    for (const RecordCase& c : cases) {
        for (uint32_t level : kMatrix) RoundTrip(c, level);
    }
}

}  // namespace xdrkit
