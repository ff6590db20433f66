// Shared by the tests of the application-group and document records: a
// stream over memory with the converter pair a connection opens (local
// UTF-8, UCS-2 peer), level sets of the protocol levels, and builders of
// expected wire bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/zelicu.h"
#include "wire/zelxdr.h"

using Bytes = std::vector<unsigned char>;

// The stream bits of a connection at `level` (every lower level included).
inline uint32_t LevelsUpTo(uint32_t level) {
    uint32_t bits = 0;
    for (const ZelXdrLevel& l : kZelXdrLevels) {
        if (l.level <= level) bits |= l.stream_bit;
    }
    return bits;
}

inline constexpr uint32_t kMatrix[] = {2114, 7100, 7125, 8400};

// Wire builders: a word, a 64-bit value, a UCS-2 text of ASCII characters,
// the null text and the empty one.
inline void W(Bytes& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
inline void W64(Bytes& b, uint64_t v) {
    W(b, static_cast<uint32_t>(v >> 32));
    W(b, static_cast<uint32_t>(v));
}
inline void Text(Bytes& b, const char* ascii) {
    size_t n = std::strlen(ascii);
    if (n == 0) {
        W(b, 2);
        W(b, 0);
        return;
    }
    W(b, static_cast<uint32_t>(2 * n + 2));
    for (size_t i = 0; i <= n; ++i) {
        b.push_back(0);
        b.push_back(static_cast<unsigned char>(ascii[i]));
    }
    while (b.size() % 4) b.push_back(0);
}
inline void Byte(Bytes& b, char c) {
    b.push_back(static_cast<unsigned char>(c));
    b.push_back(0);
    b.push_back(0);
    b.push_back(0);
}

// A stream over memory: encoding appends to `out`, decoding reads `in`.
class XdrMem : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("VTLOCPATH", ZEL_BUILD_TREE "/locale", 1);
        ASSERT_EQ(KovICU_Startup(&startup_, nullptr), 0);
        ASSERT_EQ(ZelXDR_Create(&xdr_, startup_, 1208, 13488), 1);
        xdr_.record = reinterpret_cast<KovXportRecord*>(this);
        xdr_.put_bytes = [](ZelXdrStream* s, const void* p, uint32_t n) {
            auto* m = reinterpret_cast<XdrMem*>(s->record);
            const auto* b = static_cast<const unsigned char*>(p);
            m->out_.insert(m->out_.end(), b, b + n);
            return 1;
        };
        xdr_.get_bytes = [](ZelXdrStream* s, void* p, uint32_t n) {
            auto* m = reinterpret_cast<XdrMem*>(s->record);
            if (m->in_.size() - m->pos_ < n) return 0;
            std::memcpy(p, m->in_.data() + m->pos_, n);
            m->pos_ += n;
            return 1;
        };
    }
    void TearDown() override {
        ZelXDR_Destroy(&xdr_, 1);
        KovICU_Shutdown(startup_);
    }

    ZelXdrStream* Encoder(uint32_t level) {
        xdr_.op = ZEL_XDR_ENCODE;
        xdr_.levels = LevelsUpTo(level);
        out_.clear();
        return &xdr_;
    }
    ZelXdrStream* Decoder(const Bytes& bytes, uint32_t level) {
        xdr_.op = ZEL_XDR_DECODE;
        xdr_.levels = LevelsUpTo(level);
        in_ = bytes;
        pos_ = 0;
        ZelXDR_Reset(&xdr_);
        return &xdr_;
    }
    // Encodes `record` with `routine` at `level`; empty on failure.
    Bytes Encode(ZelXdrProc routine, void* record, uint32_t level, uint32_t arg = ZEL_XDR_NOMAX) {
        if (!routine(Encoder(level), record, arg)) return {};
        return out_;
    }
    // Encodes, decodes into a zeroed T, encodes that again: both encodings
    // must be equal and the decoder must use every byte. Returns the bytes.
    template <typename T>
    Bytes RoundTrip(ZelXdrProc routine, T* record, uint32_t level, uint32_t arg = ZEL_XDR_NOMAX) {
        Bytes first = Encode(routine, record, level, arg);
        EXPECT_FALSE(first.empty()) << "encode at " << level;
        T back{};
        EXPECT_EQ(routine(Decoder(first, level), &back, arg), 1) << "decode at " << level;
        EXPECT_EQ(pos_, first.size()) << "decode at " << level;
        Bytes second = Encode(routine, &back, level, arg);
        EXPECT_EQ(first, second) << "re-encode at " << level;
        ZelXDR_Free(routine, &back);
        return first;
    }

    KovIcuStartup* startup_ = nullptr;
    ZelXdrStream xdr_;
    Bytes out_;
    Bytes in_;
    size_t pos_ = 0;
};

inline char* Dup(const char* s) {
    return strdup(s);
}

template <typename T>
T* Alloc(size_t n) {
    return static_cast<T*>(std::calloc(n, sizeof(T)));
}
