// Tests of the LZW codec: exact stream bytes for small inputs worked out by
// hand, the layout of the clear group, round trips at every width through
// buffers of every size, and damaged streams.
#include "platform/zellzw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/platform/testutil.h"

namespace zellzw_test {

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromString(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Compresses `data`, handing it over `inChunk` bytes at a time and draining
// into output buffers of `outSize` bytes.
Bytes Compress(const Bytes& data, int maxBits, size_t inChunk = 65535, uint16_t outSize = 65535) {
    CmCompState* st = nullptr;
    EXPECT_EQ(cmInitCompress(&st, maxBits), CM_RC_OK);
    Bytes stream;
    std::vector<uint8_t> out(outSize);
    size_t pos = 0;
    for (;;) {
        const bool end = pos >= data.size();
        const uint16_t len = end ? 0 : static_cast<uint16_t>(std::min(inChunk, data.size() - pos));
        uint16_t made = 0;
        int status = 0;
        const int rc = cmCompressData(st, end ? nullptr : data.data() + pos, len, out.data(),
                                      outSize, &made, &status);
        stream.insert(stream.end(), out.begin(), out.begin() + made);
        if (status == CM_STATUS_ENDED) break;
        EXPECT_EQ(rc, CM_RC_OK);
        if (rc != CM_RC_OK) break;
        if (status == CM_STATUS_NEED_INPUT) pos += len;
    }
    cmEndCompress(st);
    return stream;
}

struct Expanded {
    int rc = CM_RC_OK;
    Bytes data;
};

// Expands `stream` in input pieces of `inChunk` bytes into outputs of
// `outSize` bytes; rc is the first non-zero result (or 0).
Expanded Expand(const Bytes& stream, int maxBits, size_t inChunk = 65535,
                uint16_t outSize = 65535) {
    CmExpState* st = nullptr;
    Expanded result;
    EXPECT_EQ(cmInitExpand(&st, maxBits), CM_RC_OK);
    std::vector<uint8_t> out(outSize);
    size_t pos = 0;
    for (int guard = 0; guard < 50000000; ++guard) {
        const bool end = pos >= stream.size();
        const uint16_t len =
            end ? 0 : static_cast<uint16_t>(std::min(inChunk, stream.size() - pos));
        uint16_t made = 0;
        int status = 0;
        const int rc = cmExpandData(st, end ? nullptr : stream.data() + pos, len, out.data(),
                                    outSize, &made, &status);
        result.data.insert(result.data.end(), out.begin(), out.begin() + made);
        if (rc != CM_RC_OK && rc != CM_RC_ENDED) result.rc = rc;
        if (status == CM_STATUS_ENDED) break;
        if (status == CM_STATUS_NEED_INPUT) pos += len;
    }
    cmEndExpand(st);
    return result;
}

using zeltest::RandomBytes;
using zeltest::TextBytes;

// ---- Exact bytes ---------------------------------------------------------

TEST(LzwStream, SmallInputsMatchHandWorkedBytes) {
    // Codes are packed least significant bit first at 9 bits:
    //  "a": one code 0x061 -> 61 00.
    //  "abab": a (0x061), b (0x062), "ab" (257 = 0x101): bits 0-8, 9-17, 18-26
    //          -> 61, (0x62 << 1) = C4, (0x101 & 0x3f) << 2 = 04, 0x101 >> 6 = 04.
    //  "aaa": a (0x061), then "aa" is the code being defined (257):
    //          -> 61, (0x101 & 0x7f) << 1 = 02, 0x101 >> 7 = 02.
    struct Case {
        const char* input;
        int bits;
        Bytes stream;
    } cases[] = {
        {"a", 12, {0xF1, 0xD9, 0x8C, 0x61, 0x00}},
        {"a", 16, {0xF1, 0xD9, 0x90, 0x61, 0x00}},
        {"abab", 12, {0xF1, 0xD9, 0x8C, 0x61, 0xC4, 0x04, 0x04}},
        {"aaa", 13, {0xF1, 0xD9, 0x8D, 0x61, 0x02, 0x02}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(Compress(FromString(c.input), c.bits), c.stream);
        EXPECT_EQ(Compress(FromString(c.input), c.bits, 1, 16), c.stream);
        const Expanded back = Expand(c.stream, 16);
        EXPECT_EQ(back.rc, CM_RC_OK);
        EXPECT_EQ(back.data, FromString(c.input));
    }
}

TEST(LzwStream, EmptyInputGivesNoBytes) {
    CmCompState* st = nullptr;
    ASSERT_EQ(cmInitCompress(&st, 12), CM_RC_OK);
    uint8_t out[16];
    uint16_t made = 99;
    int status = 0;
    EXPECT_EQ(cmCompressData(st, nullptr, 0, out, sizeof out, &made, &status), CM_RC_ENDED);
    EXPECT_EQ(status, CM_STATUS_ENDED);
    EXPECT_EQ(made, 0);
    cmEndCompress(st);

    CmExpState* ex = nullptr;
    ASSERT_EQ(cmInitExpand(&ex, 12), CM_RC_OK);
    EXPECT_EQ(cmExpandData(ex, nullptr, 0, out, sizeof out, &made, &status), CM_RC_ENDED);
    EXPECT_EQ(status, CM_STATUS_ENDED);
    EXPECT_EQ(made, 0);
    cmEndExpand(ex);
}

TEST(LzwStream, CallsAfterTheEndReportEnded) {
    CmCompState* st = nullptr;
    ASSERT_EQ(cmInitCompress(&st, 12), CM_RC_OK);
    const uint8_t in[] = {'x', 'y'};
    uint8_t out[32];
    uint16_t made = 0;
    int status = 0;
    ASSERT_EQ(cmCompressData(st, in, 2, out, sizeof out, &made, &status), CM_RC_OK);
    EXPECT_EQ(status, CM_STATUS_NEED_INPUT);
    ASSERT_EQ(cmCompressData(st, nullptr, 0, out, sizeof out, &made, &status), CM_RC_OK);
    EXPECT_EQ(status, CM_STATUS_OUTPUT);
    EXPECT_EQ(made, 3);  // two 9-bit codes
    EXPECT_EQ(cmCompressData(st, nullptr, 0, out, sizeof out, &made, &status), CM_RC_OK);
    EXPECT_EQ(status, CM_STATUS_ENDED);
    EXPECT_EQ(cmCompressData(st, in, 2, out, sizeof out, &made, &status), CM_RC_ENDED);
    EXPECT_EQ(status, CM_STATUS_ENDED);
    EXPECT_EQ(made, 0);
    cmEndCompress(st);
}

// Offset of the group holding the first clear code: header, then at each
// width n from 9 to max, 2^(n-4) groups of n bytes.
size_t ClearGroupOffset(int maxBits) {
    size_t off = 3;
    for (int n = 9; n <= maxBits; ++n) off += (size_t{1} << (n - 4)) * n;
    return off;
}

TEST(LzwStream, ClearGroupCarriesThePreviousGroupsBytes) {
    for (int bits : {9, 12}) {
        SCOPED_TRACE(bits);
        const Bytes data = RandomBytes(size_t{3} << bits, 7);
        const Bytes whole = Compress(data, bits);
        const size_t at = ClearGroupOffset(bits);
        ASSERT_GT(whole.size(), at + bits);
        EXPECT_EQ(whole[at], 0x00);
        EXPECT_EQ(whole[at + 1], 0x01);
        // The fill bytes are those the last full group left in the buffer.
        EXPECT_TRUE(std::equal(whole.begin() + at + 2, whole.begin() + at + bits,
                               whole.begin() + at - bits + 2));

        // Buffers of 16 bytes never have room for the whole clear group, so
        // only the two bytes that carry the code are written.
        const Bytes tight = Compress(data, bits, 65535, 16);
        // Every clear group loses its fill bytes; compare the first one.
        ASSERT_GT(tight.size(), at + 2);
        EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + at + 2, tight.begin()));
        EXPECT_TRUE(std::equal(whole.begin() + at + bits, whole.begin() + at + bits + 32,
                               tight.begin() + at + 2));

        // The compatible reader takes both; the plain reader the whole one.
        EXPECT_EQ(Expand(whole, 16).data, data);
        EXPECT_EQ(Expand(tight, 16).data, data);
        EXPECT_EQ(Expand(tight, 16, 1, 7).data, data);
        Bytes plain = whole;
        plain[2] |= kCmFlagPlainReader;
        EXPECT_EQ(Expand(plain, 16).data, data);
    }
}

// FNV-1a of a stream: a short stand-in for its bytes.
uint64_t Digest(const Bytes& b) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t x : b) {
        h ^= x;
        h *= 0x100000001b3ull;
    }
    return h;
}

TEST(LzwStream, LongStreamsKeepTheirRecordedBytes) {
    // Stored objects must expand forever, and peers compare nothing but the
    // bytes, so the stream of a given input never changes, however the
    // dictionary is kept. These streams run through many dictionary fills,
    // clears, shortened clear groups and cut input, at several widths; the
    // digests were taken from streams known to be read by every reader.
    struct Case {
        int bits;
        bool text;
        size_t size;
        uint32_t seed;
        size_t inChunk;
        uint16_t outSize;
        size_t streamSize;
        uint64_t digest;
    };
    const Case cases[] = {
        {9, true, 200000, 21, 65535, 65535, 134188, 0xDBFD36E25E779B51ull},
        {9, false, 100000, 22, 65535, 16, 113079, 0xD7CCE644061FF142ull},
        {12, true, 1048576, 23, 65535, 65535, 368055, 0x4FEBEB8BC2D5D635ull},
        {13, false, 300000, 24, 1000, 4099, 431083, 0xD0212E935F238072ull},
        {14, true, 300000, 25, 7, 31, 88269, 0x14D177363624C0AFull},
        {16, true, 2097152, 26, 65535, 65535, 583647, 0x270FC3EE9480BCAEull},
        {16, false, 1048576, 27, 65535, 17, 1443779, 0xD694E02D9EE66A50ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, seed " + std::to_string(c.seed));
        const Bytes data = c.text ? TextBytes(c.size, c.seed) : RandomBytes(c.size, c.seed);
        const Bytes stream = Compress(data, c.bits, c.inChunk, c.outSize);
        EXPECT_EQ(stream.size(), c.streamSize);
        EXPECT_EQ(Digest(stream), c.digest);
    }
}

// ---- Round trips -----------------------------------------------------------

TEST(LzwRoundTrip, EveryWidthOverEveryKindOfInput) {
    const std::vector<std::pair<const char*, Bytes>> inputs = {
        {"empty", {}},
        {"one", {0x42}},
        {"tiny", FromString("hello, hello")},
        {"199", TextBytes(199, 1)},
        {"200", TextBytes(200, 2)},
        {"201", RandomBytes(201, 3)},
        {"same byte", Bytes(150000, 'a')},
        {"pattern", TextBytes(300000, 4)},
        {"random", RandomBytes(200000, 5)},
    };
    for (int bits = 9; bits <= 16; ++bits) {
        for (const auto& [name, data] : inputs) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(bits));
            const Bytes stream = Compress(data, bits);
            if (data.empty()) {
                EXPECT_TRUE(stream.empty());
            }
            const Expanded back = Expand(stream, bits);
            EXPECT_EQ(back.rc, CM_RC_OK);
            EXPECT_EQ(back.data, data);
        }
    }
}

TEST(LzwRoundTrip, BufferSizesDoNotChangeTheData) {
    // Input chunks from 1 byte to 64 KiB, outputs from 16 bytes up, mixed on
    // both sides.
    const size_t inChunks[] = {1, 2, 15, 4093, 65535};
    const uint16_t outSizes[] = {16, 17, 31, 1000, 65535};
    const Bytes data = TextBytes(90000, 9);
    for (int bits : {9, 12, 16}) {
        const Bytes reference = Compress(data, bits);
        for (size_t i = 0; i < std::size(inChunks); ++i) {
            for (size_t o = 0; o < std::size(outSizes); ++o) {
                SCOPED_TRACE(std::to_string(bits) + " bits, in " + std::to_string(inChunks[i]) +
                             ", out " + std::to_string(outSizes[o]));
                const Bytes stream = Compress(data, bits, inChunks[i], outSizes[o]);
                if (outSizes[o] == 65535) {
                    EXPECT_EQ(stream, reference);
                }
                const size_t j = (i + o) % std::size(inChunks);
                const Expanded back = Expand(stream, 16, inChunks[j], outSizes[(o + 2) % 5]);
                EXPECT_EQ(back.rc, CM_RC_OK);
                EXPECT_EQ(back.data, data);
            }
        }
    }
}

TEST(LzwRoundTrip, MultiMegabyteStreamsClearManyTimes) {
    const Bytes text = TextBytes(4 << 20, 11);
    const Bytes noise = RandomBytes(1 << 20, 12);
    for (int bits : {12, 16}) {
        for (const Bytes* data : {&text, &noise}) {
            const Bytes stream = Compress(*data, bits, 65535, 4099);
            const Expanded back = Expand(stream, bits, 8191, 65535);
            EXPECT_EQ(back.rc, CM_RC_OK);
            EXPECT_TRUE(back.data == *data);
        }
    }
    EXPECT_LT(Compress(text, 16).size(), text.size() / 2);
}

TEST(LzwRoundTrip, StateIsReusedForANewStream) {
    CmCompState* c = nullptr;
    CmExpState* e = nullptr;
    ASSERT_EQ(cmInitCompress(&c, 16), CM_RC_OK);
    ASSERT_EQ(cmInitExpand(&e, 16), CM_RC_OK);
    CmCompState* const firstC = c;
    CmExpState* const firstE = e;
    for (int bits : {16, 9, 12}) {
        ASSERT_EQ(cmInitCompress(&c, bits), CM_RC_OK);
        ASSERT_EQ(cmInitExpand(&e, bits), CM_RC_OK);
        const Bytes data = TextBytes(20000, bits);
        uint8_t stream[65535];
        uint8_t back[65535];
        uint16_t made = 0, total = 0, got = 0;
        int status = 0;
        ASSERT_EQ(cmCompressData(c, data.data(), 20000, stream, 65535, &made, &status), 0);
        total = made;
        ASSERT_EQ(cmCompressData(c, nullptr, 0, stream + total, 65535 - total, &made, &status), 0);
        total += made;
        ASSERT_EQ(cmExpandData(e, stream, total, back, 65535, &got, &status), 0);
        uint16_t more = 0;
        ASSERT_EQ(cmExpandData(e, nullptr, 0, back + got, 65535 - got, &more, &status), 0);
        ASSERT_EQ(got + more, 20000);
        EXPECT_EQ(0, std::memcmp(back, data.data(), 20000));
    }
    EXPECT_EQ(c, firstC);
    EXPECT_EQ(e, firstE);
    cmEndCompress(c);
    cmEndExpand(e);
}

// ---- Readers and damaged streams ------------------------------------------

TEST(LzwExpand, WidthOfTheStreamAgainstTheAllowedOne) {
    const Bytes data = TextBytes(50000, 21);
    const Bytes wide = Compress(data, 16);
    EXPECT_EQ(Expand(wide, 12).rc, CM_RC_TOO_WIDE);
    const Bytes narrow = Compress(data, 12);
    const Expanded back = Expand(narrow, 16);
    EXPECT_EQ(back.rc, CM_RC_OK);
    EXPECT_EQ(back.data, data);
}

TEST(LzwExpand, DamagedStreamsEndWithAnError) {
    struct Case {
        const char* name;
        Bytes stream;
        int rc;
    } cases[] = {
        {"not the signature", {0x1F, 0x9D, 0x8C, 0x61, 0x00}, CM_RC_BAD_SIGNATURE},
        {"second signature byte", {0xF1, 0x00, 0x8C, 0x61, 0x00}, CM_RC_BAD_SIGNATURE},
        {"cut in the signature", {0xF1}, CM_RC_DAMAGED},
        {"header only", {0xF1, 0xD9, 0x8C}, CM_RC_DAMAGED},
        {"first code cut short", {0xF1, 0xD9, 0x8C, 0x61}, CM_RC_DAMAGED},
        {"width below 9", {0xF1, 0xD9, 0x88, 0x61, 0x00}, CM_RC_DAMAGED},
        {"width above 16", {0xF1, 0xD9, 0x91, 0x61, 0x00}, CM_RC_TOO_WIDE},
        // First code 257: a dictionary code before there is a dictionary.
        {"first code above 255", {0xF1, 0xD9, 0x8C, 0x01, 0x01}, CM_RC_DAMAGED},
        // 0x61 then 258 while the next free code is 257.
        {"code above the next free one", {0xF1, 0xD9, 0x8C, 0x61, 0x04, 0x02}, CM_RC_DAMAGED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Expand(c.stream, 16).rc, c.rc);
        EXPECT_EQ(Expand(c.stream, 16, 1, 1).rc, c.rc);
    }
}

TEST(LzwExpand, AFailedStreamStaysFailed) {
    CmExpState* st = nullptr;
    ASSERT_EQ(cmInitExpand(&st, 16), CM_RC_OK);
    const uint8_t bad[] = {0x00, 0x00, 0x00};
    uint8_t out[16];
    uint16_t made = 0;
    int status = 0;
    EXPECT_EQ(cmExpandData(st, bad, 3, out, 16, &made, &status), CM_RC_BAD_SIGNATURE);
    EXPECT_EQ(status, CM_STATUS_ENDED);
    EXPECT_EQ(cmExpandData(st, bad, 3, out, 16, &made, &status), CM_RC_BAD_SIGNATURE);
    EXPECT_EQ(made, 0);
    cmEndExpand(st);
}

TEST(LzwExpand, MutatedStreamsNeverEscapeTheirBuffers) {
    // Flipped, dropped and duplicated bytes anywhere in valid streams: the
    // expander must end (with data or an error) without touching memory it
    // does not own; the sanitizers watch the rest.
    const Bytes data = TextBytes(60000, 31);
    std::mt19937 gen(99);
    for (int bits : {9, 12, 16}) {
        const Bytes good = Compress(data, bits, 65535, 16);
        for (int round = 0; round < 60; ++round) {
            Bytes bad = good;
            const size_t at = 3 + gen() % (bad.size() - 3);
            switch (round % 3) {
                case 0:
                    bad[at] ^= static_cast<uint8_t>(1 + gen() % 255);
                    break;
                case 1:
                    bad.erase(bad.begin() + at);
                    break;
                default:
                    bad.insert(bad.begin() + at, bad[at]);
                    break;
            }
            const Expanded back = Expand(bad, 16, 1 + gen() % 5000, 1 + gen() % 3000);
            EXPECT_LE(back.data.size(), size_t{1} << 24);
        }
    }
}

}  // namespace
}  // namespace zellzw_test
