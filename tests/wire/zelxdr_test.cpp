// XDR stream tests: byte-exact wire forms of every primitive and of texts in
// UCS-2 and complemented form, round trips, level-gated members, and the
// caps that keep hostile lengths from costing memory or writing past a
// field. Streams here write to and read from memory.
#include "wire/zelxdr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/zelicu.h"

namespace zelxdr_test {

namespace {

using Bytes = std::vector<unsigned char>;

Bytes B(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<unsigned char>(x));
    return b;
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A stream over memory: encoding appends to `out`, decoding reads `in`.
// The record slot carries the object back to the callbacks.
struct MemStream {
    ZelXdrStream xdr;
    Bytes out;
    Bytes in;
    size_t pos = 0;
    int puts = 0;
    size_t largest_get = 0;

    MemStream() {
        xdr.record = reinterpret_cast<KovXportRecord*>(this);
        xdr.put_bytes = [](ZelXdrStream* s, const void* p, uint32_t n) {
            MemStream* m = reinterpret_cast<MemStream*>(s->record);
            const unsigned char* b = static_cast<const unsigned char*>(p);
            m->out.insert(m->out.end(), b, b + n);
            ++m->puts;
            return 1;
        };
        xdr.get_bytes = [](ZelXdrStream* s, void* p, uint32_t n) {
            MemStream* m = reinterpret_cast<MemStream*>(s->record);
            m->largest_get = std::max<size_t>(m->largest_get, n);
            if (m->in.size() - m->pos < n) return 0;
            std::memcpy(p, m->in.data() + m->pos, n);
            m->pos += n;
            return 1;
        };
    }
    ZelXdrStream* Encoder() {
        xdr.op = ZEL_XDR_ENCODE;
        out.clear();
        puts = 0;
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

// ---------------------------------------------------------------------------
// Integers, doubles and raw bytes.

TEST(XdrPrimitives, IntegersTravelBigEndianInWords) {
    MemStream m;
    int16_t i16 = -2;
    uint16_t u16 = 0xFFFF;
    int32_t i32 = -1;
    uint32_t u32 = 0x01020304;
    int64_t i64 = (int64_t{1} << 32) + 2;
    int64_t neg64 = -2;
    uint64_t u64 = 0x0102030405060708;
    double d = 1.0;
    ZelXdrStream* s = m.Encoder();
    ASSERT_TRUE(ZelXDR_I16(s, &i16) && ZelXDR_U16(s, &u16) && ZelXDR_I32(s, &i32) &&
                ZelXDR_U32(s, &u32) && ZelXDR_I64(s, &i64) && ZelXDR_I64(s, &neg64) &&
                ZelXDR_U64(s, &u64) && ZelXDR_double(s, &d));
    EXPECT_EQ(m.out, B({0xFF, 0xFF, 0xFF, 0xFE, 0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                        1,    2,    3,    4,    0,    0,    0,    1,    0,    0,    0,    2,
                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 1,    2,    3,    4,
                        5,    6,    7,    8,    0x3F, 0xF0, 0,    0,    0,    0,    0,    0}));
    EXPECT_EQ(m.puts, 8);  // one write a value

    s = m.Decoder(m.out);
    int16_t i16b = 0;
    uint16_t u16b = 0;
    int32_t i32b = 0;
    uint32_t u32b = 0;
    int64_t i64b = 0, neg64b = 0;
    uint64_t u64b = 0;
    double db = 0;
    ASSERT_TRUE(ZelXDR_I16(s, &i16b) && ZelXDR_U16(s, &u16b) && ZelXDR_I32(s, &i32b) &&
                ZelXDR_U32(s, &u32b) && ZelXDR_I64(s, &i64b) && ZelXDR_I64(s, &neg64b) &&
                ZelXDR_U64(s, &u64b) && ZelXDR_double(s, &db));
    EXPECT_EQ(i16b, i16);
    EXPECT_EQ(u16b, u16);
    EXPECT_EQ(i32b, i32);
    EXPECT_EQ(u32b, u32);
    EXPECT_EQ(i64b, i64);
    EXPECT_EQ(neg64b, neg64);
    EXPECT_EQ(u64b, u64);
    EXPECT_EQ(db, d);
    EXPECT_EQ(m.pos, m.in.size());
}

TEST(XdrPrimitives, SixteenBitDecodersKeepTheLowHalfOfAnyWord) {
    MemStream m;
    ZelXdrStream* s = m.Decoder(B({0x12, 0x34, 0xFF, 0xFE, 0xAB, 0xCD, 0x00, 0x01}));
    int16_t i = 0;
    uint16_t u = 0;
    ASSERT_TRUE(ZelXDR_I16(s, &i));
    ASSERT_TRUE(ZelXDR_U16(s, &u));
    EXPECT_EQ(i, -2);
    EXPECT_EQ(u, 1);
}

TEST(XdrPrimitives, ShortInputAndFreeMode) {
    MemStream m;
    uint64_t v = 5;
    EXPECT_FALSE(ZelXDR_U64(m.Decoder(B({0, 0, 0, 1})), &v));
    m.xdr.op = ZEL_XDR_FREE;
    EXPECT_TRUE(ZelXDR_U64(&m.xdr, &v));
    EXPECT_EQ(v, 5u);  // free mode reads nothing and changes nothing
}

TEST(XdrPrimitives, OpaqueIsFilledToFourBytes) {
    struct Case {
        uint32_t n;
        size_t wire;
        int puts;
    };
    for (Case c : {Case{0, 0, 0}, Case{1, 4, 1}, Case{3, 4, 1}, Case{4, 4, 1}, Case{5, 8, 1},
                   Case{7, 8, 1}, Case{8, 8, 1}, Case{9, 12, 2}, Case{12, 12, 1}}) {
        SCOPED_TRACE(c.n);
        unsigned char src[16];
        for (int i = 0; i < 16; ++i) src[i] = static_cast<unsigned char>(0xA0 + i);
        MemStream m;
        ASSERT_TRUE(ZelXDR_opaque(m.Encoder(), src, c.n));
        ASSERT_EQ(m.out.size(), c.wire);
        EXPECT_EQ(m.puts, c.puts);
        EXPECT_EQ(Bytes(m.out.begin(), m.out.begin() + c.n), Bytes(src, src + c.n));
        for (size_t i = c.n; i < c.wire; ++i) EXPECT_EQ(m.out[i], 0) << i;

        // The receiver ignores the fill's value and stores exactly n bytes.
        Bytes wire = m.out;
        for (size_t i = c.n; i < c.wire; ++i) wire[i] = 0x55;
        unsigned char dst[16];
        std::memset(dst, 0xEE, sizeof dst);
        ASSERT_TRUE(ZelXDR_opaque(m.Decoder(wire), dst, c.n));
        EXPECT_EQ(m.pos, c.wire);
        EXPECT_EQ(std::memcmp(dst, src, c.n), 0);
        EXPECT_EQ(dst[c.n], 0xEE);
    }
}

TEST(XdrPrimitives, ByteAccessAtAnyAlignment) {
    unsigned char buf[12] = {};
    ZelXDR_PutU16(buf + 1, 0xBEEF);
    EXPECT_EQ(ZelXDR_GetU16(buf + 1), 0xBEEF);
    EXPECT_EQ(ZelXDR_GetI16(buf + 1), static_cast<int16_t>(0xBEEF));
    ZelXDR_PutI32(buf + 3, -5);
    EXPECT_EQ(ZelXDR_GetI32(buf + 3), -5);
    EXPECT_EQ(buf[3], 0xFF);
    EXPECT_EQ(buf[6], 0xFB);
    ZelXDR_PutU64(buf + 1, (uint64_t{1} << 32) + 2);
    EXPECT_EQ(Bytes(buf + 1, buf + 9), B({0, 0, 0, 1, 0, 0, 0, 2}));
    ZelXDR_PutI64(buf + 2, -3);
    EXPECT_EQ(ZelXDR_GetI64(buf + 2), -3);
    ZelXDR_PutFloat(buf + 1, 1.5f);
    EXPECT_EQ(Bytes(buf + 1, buf + 5), B({0x3F, 0xC0, 0, 0}));
    EXPECT_EQ(ZelXDR_GetFloat(buf + 1), 1.5f);
    ZelXDR_PutDouble(buf + 3, -2.0);
    EXPECT_EQ(Bytes(buf + 3, buf + 11), B({0xC0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ZelXDR_GetDouble(buf + 3), -2.0);
}

// ---------------------------------------------------------------------------
// Texts, with a converter pair as a connection opens it.

class XdrText : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("VTLOCPATH", ZEL_BUILD_TREE "/locale", 1);
        ASSERT_EQ(KovICU_Startup(&startup_, nullptr), 0);
    }
    void TearDown() override {
        ZelXDR_Destroy(&m_.xdr, 1);
        KovICU_Shutdown(startup_);
    }
    // Local UTF-8 (1208) or another page against a UCS-2 peer.
    void Open(int32_t local = 1208, int32_t peer = 13488) {
        ASSERT_EQ(ZelXDR_Create(&m_.xdr, startup_, local, peer), 1);
    }
    Bytes Encode(const char* text) {
        char* t = const_cast<char*>(text);
        EXPECT_TRUE(ZelXDR_string(m_.Encoder(), &t, ZEL_XDR_NOMAX));
        return m_.out;
    }
    // Decodes into a new heap text; "<null>" for a null member.
    std::string DecodeHeap(const Bytes& wire, bool* ok = nullptr) {
        char* t = nullptr;
        int r = ZelXDR_string(m_.Decoder(wire), &t, ZEL_XDR_NOMAX);
        if (ok) *ok = r == 1;
        std::string result = t ? t : "<null>";
        std::free(t);
        return result;
    }

    KovIcuStartup* startup_ = nullptr;
    MemStream m_;
};

TEST_F(XdrText, WireFormsOfNullEmptyAndShortTexts) {
    Open();
    struct Case {
        const char* text;
        Bytes wire;
    };
    const Case cases[] = {
        {nullptr, B({0, 0, 0, 0})},
        {"", B({0, 0, 0, 2, 0, 0, 0, 0})},
        {"abc", B({0, 0, 0, 8, 0, 0x61, 0, 0x62, 0, 0x63, 0, 0})},
        {"a", B({0, 0, 0, 4, 0, 0x61, 0, 0})},
        {"\xC3\xA9\xE2\x82\xAC", B({0, 0, 0, 6, 0, 0xE9, 0x20, 0xAC, 0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "null");
        EXPECT_EQ(Encode(c.text), c.wire);
        EXPECT_EQ(m_.puts, 1);  // length, bytes and fill in one write
        EXPECT_EQ(DecodeHeap(c.wire), c.text ? c.text : "<null>");
    }
}

TEST_F(XdrText, EmptyTextLooksTheSameWhateverThePeer) {
    Open(819, 819);
    EXPECT_EQ(Encode(""), B({0, 0, 0, 2, 0, 0, 0, 0}));
    EXPECT_EQ(Encode("ab"), B({0, 0, 0, 3, 'a', 'b', 0, 0}));
    // A single-byte peer's empty text is one byte long.
    EXPECT_EQ(DecodeHeap(B({0, 0, 0, 1, 0, 0, 0, 0})), "");
}

TEST_F(XdrText, NullAndEmptyIntoHeapMembersAndFixedFields) {
    Open();
    EXPECT_EQ(DecodeHeap(B({0, 0, 0, 0})), "<null>");
    EXPECT_EQ(DecodeHeap(B({0, 0, 0, 2, 0, 0, 0, 0})), "");
    // The two-byte form is the empty text whatever its bytes hold.
    EXPECT_EQ(DecodeHeap(B({0, 0, 0, 2, 0, 0x41, 0, 0})), "");

    for (const Bytes& wire : {B({0, 0, 0, 0}), B({0, 0, 0, 2, 0, 0, 0, 0})}) {
        char field[21];
        std::memset(field, 'x', sizeof field);
        ASSERT_TRUE(ZelXDR_opaque_string(m_.Decoder(wire), field, sizeof field));
        EXPECT_STREQ(field, "");
    }
}

TEST_F(XdrText, FixedFieldsEncodeUpToTerminatorOrFieldEnd) {
    Open();
    char field[21] = "abc";
    ASSERT_TRUE(ZelXDR_opaque_string(m_.Encoder(), field, sizeof field));
    EXPECT_EQ(m_.out, B({0, 0, 0, 8, 0, 0x61, 0, 0x62, 0, 0x63, 0, 0}));

    // A field filled to its end without a terminator sends its own bytes
    // only, never what lies behind it.
    struct {
        char field[4];
        char after[4];
    } full;
    std::memcpy(full.field, "wxyz", 4);
    std::memcpy(full.after, "!!!", 4);
    ASSERT_TRUE(ZelXDR_opaque_string(m_.Encoder(), full.field, 4));
    EXPECT_EQ(m_.out, B({0, 0, 0, 10, 0, 'w', 0, 'x', 0, 'y', 0, 'z', 0, 0, 0, 0}));
}

TEST_F(XdrText, LongTextsRoundTripThroughAllocatedBuffers) {
    Open();
    for (size_t len : {size_t{4093}, size_t{4094}, size_t{4095}, size_t{5000}, size_t{70000}}) {
        SCOPED_TRACE(len);
        std::string text(len, 'q');
        text[len / 2] = 'Z';
        Bytes wire = Encode(text.c_str());
        ASSERT_EQ(ZelXDR_GetU32(wire.data()), 2 * (len + 1));
        ASSERT_EQ(wire.size() % 4, 0u);
        // Short texts go out in one write; longer ones as the length, the
        // bytes and (when there is one) the fill.
        const size_t n = 2 * (len + 1);
        EXPECT_EQ(m_.puts, len + 1 <= 4094 ? 1 : n % 4 ? 3 : 2);
        EXPECT_EQ(DecodeHeap(wire), text);
        if (len > 4096) {
            // A long text arrives in steps, never in one read of its length.
            EXPECT_LE(m_.largest_get, 64u * 1024);
        }
    }
}

TEST_F(XdrText, ReceivedTextsAreCutToTheirFieldAndTerminated) {
    Open(819, 13488);
    // A user id of 200 characters into a 129-byte field keeps 128.
    std::string id(200, 'u');
    Bytes wire = Encode(id.c_str());
    char field[129];
    std::memset(field, 'x', sizeof field);
    ASSERT_TRUE(ZelXDR_opaque_string(m_.Decoder(wire), field, sizeof field));
    EXPECT_EQ(std::string(field), std::string(128, 'u'));

    // A caller's text buffer is treated the same way.
    char buf[5];
    char* p = buf;
    ASSERT_TRUE(ZelXDR_string(m_.Decoder(wire), &p, sizeof buf));
    EXPECT_EQ(p, buf);
    EXPECT_STREQ(buf, "uuuu");

    // Storage whose size is not known is never written to.
    char* unknown = buf;
    EXPECT_FALSE(ZelXDR_string(m_.Decoder(wire), &unknown, ZEL_XDR_NOMAX));
}

TEST_F(XdrText, MultiByteTextsAreCutAtCharacterBoundaries) {
    Open(1208, 13488);
    Bytes wire = Encode("\xC3\xA9\xC3\xA9\xC3\xA9");  // three two-byte characters
    char field[6];
    ASSERT_TRUE(ZelXDR_opaque_string(m_.Decoder(wire), field, sizeof field));
    EXPECT_STREQ(field, "\xC3\xA9\xC3\xA9");
}

TEST_F(XdrText, HostileTextsNeverOverrunOrAllocateBlindly) {
    Open();
    // No terminator from the peer: the text still ends.
    EXPECT_EQ(DecodeHeap(B({0, 0, 0, 4, 0, 'h', 0, 'i'})), "hi");
    char field[3];
    ASSERT_TRUE(ZelXDR_opaque_string(m_.Decoder(B({0, 0, 0, 6, 0, 'a', 0, 'b', 0, 'c', 0, 0})),
                                     field, sizeof field));
    EXPECT_STREQ(field, "ab");

    // An odd length is no UCS-2 text: a conversion failure.
    bool ok = true;
    DecodeHeap(B({0, 0, 0, 3, 0, 'a', 0, 0}), &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(m_.xdr.conv_rc, KOVICU_RC_UCS2_ODD);

    // A length over the cap fails before a byte of it is read.
    Bytes over(4);
    ZelXDR_PutU32(over.data(), ZEL_XDR_TEXT_MAX + 2);
    over.resize(64, 0);
    DecodeHeap(over, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(m_.pos, 4u);

    // A large length with a few bytes behind it fails after reading them,
    // having held no more memory than one read step.
    Bytes lying(4);
    ZelXDR_PutU32(lying.data(), ZEL_XDR_TEXT_MAX);
    lying.resize(1000, 0x41);
    DecodeHeap(lying, &ok);
    EXPECT_FALSE(ok);
    EXPECT_LE(m_.largest_get, 64u * 1024);
}

TEST_F(XdrText, ComplementedLogonTexts) {
    Open();
    m_.xdr.invert = 1;
    Bytes wire = Encode("ab");
    EXPECT_EQ(wire, B({0, 0, 0, 6, 0xFF, 0x9E, 0xFF, 0x9D, 0, 0, 0, 0}));
    char field[21];
    ZelXdrStream* s = m_.Decoder(wire);
    s->invert = 1;
    ASSERT_TRUE(ZelXDR_opaque_string(s, field, sizeof field));
    EXPECT_STREQ(field, "ab");

    // Only the value 1 complements.
    m_.Encoder()->invert = 2;
    EXPECT_EQ(Encode("ab"), B({0, 0, 0, 6, 0, 0x61, 0, 0x62, 0, 0, 0, 0}));

    // A unit 0xFFFF becomes a zero on the wire; the sender goes on past it,
    // the receiver stops there.
    m_.xdr.invert = 1;
    EXPECT_EQ(Encode("a\xEF\xBF\xBF"
                     "b"),
              B({0, 0, 0, 8, 0xFF, 0x9E, 0, 0, 0xFF, 0x9D, 0, 0}));
    s = m_.Decoder(m_.out);
    s->invert = 1;
    ASSERT_TRUE(ZelXDR_opaque_string(s, field, sizeof field));
    EXPECT_STREQ(field, "a");
}

TEST_F(XdrText, ComplementIsBytewiseForSingleBytePeers) {
    Open(819, 819);
    m_.xdr.invert = 1;
    Bytes wire = Encode(
        "a\xFF"
        "b");
    EXPECT_EQ(wire, B({0, 0, 0, 4, 0x9E, 0, 0x9D, 0}));
    char field[8];
    ZelXdrStream* s = m_.Decoder(wire);
    s->invert = 1;
    ASSERT_TRUE(ZelXDR_opaque_string(s, field, sizeof field));
    EXPECT_STREQ(field, "a");
}

TEST_F(XdrText, StreamLife) {
    // A bad code page leaves the stream without converters.
    ZelXdrStream bad;
    EXPECT_EQ(ZelXDR_Create(&bad, startup_, 1208, 99999), 0);
    EXPECT_NE(bad.conv_rc, 0);
    EXPECT_EQ(bad.encode_conv, nullptr);
    EXPECT_EQ(bad.decode_conv, nullptr);

    Open();
    EXPECT_TRUE(m_.xdr.peer_unicode);
    KovIcuConverter* enc = m_.xdr.encode_conv;
    // Reopened with code page 0 for the next request: converters stay.
    m_.xdr.invert = 1;
    ASSERT_EQ(ZelXDR_Create(&m_.xdr, startup_, 0, 0), 1);
    EXPECT_EQ(m_.xdr.encode_conv, enc);
    EXPECT_EQ(m_.xdr.op, ZEL_XDR_FREE);
    EXPECT_EQ(m_.xdr.invert, 0);
    // Opened again with real pages: the old pair is replaced, not leaked.
    ASSERT_EQ(ZelXDR_Create(&m_.xdr, startup_, 819, 819), 1);
    EXPECT_FALSE(m_.xdr.peer_unicode);

    m_.xdr.conv_rc = 5;
    EXPECT_EQ(ZelXDR_Destroy(&m_.xdr, 0), 1);
    EXPECT_EQ(m_.xdr.conv_rc, 0);
    EXPECT_NE(m_.xdr.encode_conv, nullptr);
    EXPECT_EQ(ZelXDR_Destroy(&m_.xdr, 1), 1);
    EXPECT_EQ(m_.xdr.encode_conv, nullptr);
}

// The code pages of the map file, and UTF-8, which needs no line there.
std::vector<int32_t> MappedCodePages() {
    std::vector<int32_t> pages{1208};
    FILE* f = std::fopen(ZEL_BUILD_TREE "/locale/zelcpcs.cfg", "r");
    if (f == nullptr) return pages;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        char* end = nullptr;
        const long cp = std::strtol(line, &end, 10);
        if (end != line && cp > 0) pages.push_back(static_cast<int32_t>(cp));
    }
    std::fclose(f);
    return pages;
}

// Whether a stream of `page` found the short way for texts below 0x80
// (`probe`: 1 taken, -1 ruled out). Pages that move bytes below 0x80
// elsewhere (EBCDIC; the PC pages swap 0x1A, 0x1C and 0x7F) or lay texts
// out anew never take it; the Latin pages and UTF-8 always do.
void ExpectShortWayOf(int32_t page, int probe) {
    if (page == 37 || page == 437 || page == 850 || KovICU_IsBIDI(page)) {
        EXPECT_EQ(probe, -1);
    }
    if (page == 819 || page == 1208 || page == 1252) {
        EXPECT_EQ(probe, 1);
    }
}

TEST_F(XdrText, TextsBelow0x80SentWithoutTheConverterAsItWouldSendThem) {
    // Towards a UCS-2 peer a text of bytes below 0x80 may skip the converter
    // where the page maps each of them to the unit of the same value. For
    // every page of the map file the bytes on the wire are those of the
    // converter itself, including texts of escape, shift and tilde bytes
    // that put some pages into another state.
    std::string all;
    for (int c = 1; c < 0x80; ++c) all += static_cast<char>(c);
    const std::string texts[] = {"", "a", "doc 12-345", "admin", "BEN", "~{ab~}", "~", "+AGE-",
                                 "a+b", "\\x", "\\", "\x1b$B@", "\x0e\x0f\x0e", "\x7f\x1a\x1c",
                                 all, "caf\xe9", "\xc3\xa9t\xc3\xa9", std::string(4093, 'q')};
    int fast_pages = 0;
    for (const int32_t page : MappedCodePages()) {
        SCOPED_TRACE(page);
        if (ZelXDR_Create(&m_.xdr, startup_, page, 13488) != 1) continue;
        for (const std::string& text : texts) {
            SCOPED_TRACE(text.substr(0, 20));
            m_.xdr.ascii_units = -1;  // through the converter alone
            char* t = const_cast<char*>(text.c_str());
            const int converted = ZelXDR_string(m_.Encoder(), &t, ZEL_XDR_NOMAX);
            const Bytes expected = m_.out;
            const int32_t conv_rc = m_.xdr.conv_rc;
            ZelXDR_Reset(&m_.xdr);
            ASSERT_EQ(ZelXDR_Create(&m_.xdr, startup_, page, 13488), 1);
            EXPECT_EQ(ZelXDR_string(m_.Encoder(), &t, ZEL_XDR_NOMAX), converted);
            EXPECT_EQ(m_.xdr.conv_rc, conv_rc);
            if (converted == 1) {
                EXPECT_EQ(m_.out, expected);
            }
            ZelXDR_Reset(&m_.xdr);
        }
        if (m_.xdr.ascii_units == 1) ++fast_pages;
        ExpectShortWayOf(page, m_.xdr.ascii_units);
    }
    EXPECT_GE(fast_pages, 4);
    // A peer of single bytes gets the converter's bytes as before.
    ASSERT_EQ(ZelXDR_Create(&m_.xdr, startup_, 819, 819), 1);
    EXPECT_EQ(m_.xdr.ascii_units, -1);
    EXPECT_EQ(Encode("ab"), B({0, 0, 0, 3, 'a', 'b', 0, 0}));
}

TEST_F(XdrText, TextsBelow0x80ReceivedWithoutTheConverterAsItWouldReadThem) {
    // The same for texts a UCS-2 peer sends: a text of units below 0x80
    // may skip the decode converter where the page makes each the byte of
    // the same value; into new texts and into fields of several sizes
    // (cut ones too) every page reads exactly what the converter reads.
    auto wire_of = [](const std::vector<unsigned>& units) {
        Bytes wire(4);
        ZelXDR_PutU32(wire.data(), static_cast<uint32_t>(2 * units.size()));
        for (unsigned u : units) {
            wire.push_back(static_cast<unsigned char>(u >> 8));
            wire.push_back(static_cast<unsigned char>(u & 0xFF));
        }
        while (wire.size() % 4 != 0) wire.push_back(0);
        return wire;
    };
    std::vector<unsigned> all;
    for (unsigned u = 1; u < 0x80; ++u) all.push_back(u);
    all.push_back(0);
    const std::vector<unsigned> texts[] = {
        {'a', 0},           {'d', 'o', 'c', ' ', '1', 0}, {'~', '{', 'a', '~', '}', 0},
        {'+', 'A', '-', 0}, {0x1B, '$', 'B', 0},          {0x0E, 'x', 0x0F, 0},
        {0x7F, 0x1A, 0},    {'a', 0, 'b', 0},             {'a', 'b'},
        {'c', 0xE9, 0},     {0x20AC, 0},                  {0x100, 'a', 0},
        all,
    };
    int fast_pages = 0;
    for (const int32_t page : MappedCodePages()) {
        SCOPED_TRACE(page);
        if (ZelXDR_Create(&m_.xdr, startup_, page, 13488) != 1) continue;
        for (const std::vector<unsigned>& units : texts) {
            SCOPED_TRACE(units.size());
            const Bytes wire = wire_of(units);
            for (const uint32_t cap : {0u, 2u, 4u, 200u}) {
                SCOPED_TRACE(cap);
                std::string read[2];
                int ok[2] = {};
                for (int fast = 0; fast < 2; ++fast) {
                    if (fast == 0) m_.xdr.ascii_bytes = -1;  // the converter alone
                    char field[200];
                    std::memset(field, 'x', sizeof field);
                    char* t = cap == 0 ? nullptr : field;
                    ok[fast] = ZelXDR_string(m_.Decoder(wire), &t, cap == 0 ? ZEL_XDR_NOMAX : cap);
                    read[fast] = t == nullptr    ? "<null>"
                                 : cap == 0 ? std::string(t)
                                            : std::string(t, cap);
                    if (cap == 0) std::free(t);
                    if (fast == 0) {
                        ASSERT_EQ(ZelXDR_Create(&m_.xdr, startup_, page, 13488), 1);
                    }
                }
                EXPECT_EQ(ok[1], ok[0]);
                EXPECT_EQ(read[1], read[0]);
            }
        }
        if (m_.xdr.ascii_bytes == 1) ++fast_pages;
        ExpectShortWayOf(page, m_.xdr.ascii_bytes);
    }
    EXPECT_GE(fast_pages, 4);
}

TEST(XdrTextPlain, StreamWithoutConvertersPassesBytes) {
    MemStream m;
    char* t = const_cast<char*>("hey");
    ASSERT_TRUE(ZelXDR_string(m.Encoder(), &t, ZEL_XDR_NOMAX));
    EXPECT_EQ(m.out, B({0, 0, 0, 4, 'h', 'e', 'y', 0}));
    char* back = nullptr;
    ASSERT_TRUE(ZelXDR_string(m.Decoder(m.out), &back, ZEL_XDR_NOMAX));
    EXPECT_STREQ(back, "hey");
    m.xdr.op = ZEL_XDR_FREE;
    ASSERT_TRUE(ZelXDR_string(&m.xdr, &back, 0));
    EXPECT_EQ(back, nullptr);

    // Past the working area the bytes go out through a copy.
    std::string text(9000, 'p');
    t = text.data();
    ASSERT_TRUE(ZelXDR_string(m.Encoder(), &t, ZEL_XDR_NOMAX));
    EXPECT_EQ(ZelXDR_GetU32(m.out.data()), 9001u);
    EXPECT_EQ(m.out.size(), 4u + 9004);
    ASSERT_TRUE(ZelXDR_string(m.Decoder(m.out), &back, ZEL_XDR_NOMAX));
    EXPECT_EQ(back, text);
    std::free(back);
}

// ---------------------------------------------------------------------------
// Arrays, optional records, byte blocks.

int U32Proc(ZelXdrStream* s, void* v, uint32_t arg) {
    return ZelXdrProcOf<uint32_t, ZelXDR_U32>(s, v, arg);
}

TEST(XdrArray, CountThenElements) {
    MemStream m;
    uint32_t ids[3] = {1, 2, 0xFFFFFFFF};
    uint32_t* block = ids;
    uint16_t count = 3;
    ASSERT_TRUE(ZelXdrArray(m.Encoder(), &block, &count, 65535, U32Proc));
    EXPECT_EQ(m.out, B({0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF}));

    uint32_t* back = nullptr;
    uint16_t n = 0;
    ASSERT_TRUE(ZelXdrArray(m.Decoder(m.out), &back, &n, 65535, U32Proc));
    ASSERT_EQ(n, 3);
    EXPECT_EQ(back[2], 0xFFFFFFFFu);
    m.xdr.op = ZEL_XDR_FREE;
    ASSERT_TRUE(ZelXdrArray(&m.xdr, &back, &n, 65535, U32Proc));
    EXPECT_EQ(back, nullptr);
    EXPECT_EQ(n, 0);

    // An empty array decodes as a null block.
    ASSERT_TRUE(ZelXdrArray(m.Decoder(B({0, 0, 0, 0})), &back, &n, 10, U32Proc));
    EXPECT_EQ(back, nullptr);
}

TEST(XdrArray, CountAboveMaximumFailsButFreesNormally) {
    MemStream m;
    char** texts = static_cast<char**>(std::calloc(3, sizeof(char*)));
    for (int i = 0; i < 3; ++i) texts[i] = strdup("t");
    uint16_t count = 3;
    EXPECT_FALSE(ZelXdrArray(m.Encoder(), &texts, &count, 2, ZelXdrStringProc));
    EXPECT_TRUE(m.out.empty());

    char** decoded = nullptr;
    uint16_t n = 0;
    EXPECT_FALSE(
        ZelXdrArray(m.Decoder(B({0, 0, 0, 3, 0, 0, 0, 0})), &decoded, &n, 2, ZelXdrStringProc));
    EXPECT_EQ(decoded, nullptr);
    EXPECT_EQ(m.pos, 4u);

    // Free mode walks the count in memory; the sanitizer sees no leak.
    m.xdr.op = ZEL_XDR_FREE;
    EXPECT_TRUE(ZelXdrArray(&m.xdr, &texts, &count, 2, ZelXdrStringProc));
    EXPECT_EQ(texts, nullptr);
}

TEST(XdrArray, NeverDecodesIntoACallerBlock) {
    MemStream m;
    uint32_t mine[1] = {7};
    uint32_t* block = mine;
    uint16_t count = 1;
    EXPECT_FALSE(ZelXdrArray(m.Decoder(B({0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2})), &block, &count, 9,
                             U32Proc));
    EXPECT_EQ(block, mine);
    EXPECT_EQ(mine[0], 7u);
    EXPECT_EQ(count, 1);  // nothing of the caller's was touched
}

struct TextList {
    char** texts;
    uint16_t count;
};

int TextListProc(ZelXdrStream* s, void* rec, uint32_t) {
    TextList* l = static_cast<TextList*>(rec);
    return ZelXdrArray(s, &l->texts, &l->count, 65535, ZelXdrStringProc);
}

TEST(XdrArray, PartlyDecodedArraysFreeCleanly) {
    MemStream m;
    // Five texts announced, two and a half sent.
    Bytes wire = B({0, 0, 0, 5, 0, 0, 0, 2, 'a', 0, 0, 0, 0, 0, 0, 2, 'b', 0, 0, 0, 0, 0, 0, 9});
    char** texts = nullptr;
    uint16_t n = 0;
    EXPECT_FALSE(ZelXdrArray(m.Decoder(wire), &texts, &n, 65535, ZelXdrStringProc));
    ASSERT_NE(texts, nullptr);
    EXPECT_EQ(n, 3);
    EXPECT_STREQ(texts[1], "b");
    EXPECT_EQ(texts[2], nullptr);
    // The owner releases what arrived; the sanitizer sees no leak.
    TextList list{texts, n};
    EXPECT_EQ(ZelXDR_Free(TextListProc, &list), 1);
    EXPECT_EQ(list.texts, nullptr);
}

TEST(XdrArray, HostileCountsCostOnlyWhatArrives) {
    // 65,535 elements of 33,312 bytes would be 2 GiB; three arrive.
    struct Big {
        uint32_t id;
        char pad[33308];
    };
    static_assert(sizeof(Big) == 33312);
    MemStream m;
    Bytes wire = B({0, 0, 0xFF, 0xFF, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3});
    Big* block = nullptr;
    uint16_t n = 0;
    EXPECT_FALSE(ZelXdrArray(m.Decoder(wire), &block, &n, 65535, U32Proc));
    EXPECT_EQ(n, 4);
    EXPECT_EQ(block[2].id, 3u);
    EXPECT_LE(ZEL_XDR_MESSAGE_ALLOC_MAX - m.xdr.alloc_left, 4 * sizeof(Big));
    std::free(block);
    block = nullptr;

    // A message that keeps sending elements runs out of budget, not memory.
    Bytes many = B({0, 0, 0xFF, 0xFF});
    many.resize(4 + 65535 * 4, 0);
    m.Decoder(many);
    m.xdr.alloc_left = 8 << 20;
    EXPECT_FALSE(ZelXdrArray(&m.xdr, &block, &n, 65535, U32Proc));
    EXPECT_EQ(n, 128);  // grown 1, 2, ..., 128 elements; 256 would pass 8 MiB
    std::free(block);
    block = nullptr;
}

struct Pair {
    int32_t a;
    char* name;
};

int PairProc(ZelXdrStream* s, void* rec, uint32_t) {
    Pair* p = static_cast<Pair*>(rec);
    return ZelXDR_I32(s, &p->a) && ZelXDR_string(s, &p->name, ZEL_XDR_NOMAX);
}

TEST(XdrPointer, MarkerOneMeansAbsent) {
    MemStream m;
    Pair* none = nullptr;
    ASSERT_TRUE(ZelXdrPointer(m.Encoder(), &none, PairProc));
    EXPECT_EQ(m.out, B({0, 0, 0, 1}));

    Pair p{-1, const_cast<char*>("x")};
    Pair* some = &p;
    ASSERT_TRUE(ZelXdrPointer(m.Encoder(), &some, PairProc));
    EXPECT_EQ(m.out, B({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2, 'x', 0, 0, 0}));

    // Any marker but 1 is present.
    Bytes seven = m.out;
    seven[3] = 7;
    Pair* got = nullptr;
    ASSERT_TRUE(ZelXdrPointer(m.Decoder(seven), &got, PairProc));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->a, -1);
    EXPECT_STREQ(got->name, "x");
    Pair* holder[1] = {got};
    ZelXDR_Free([](ZelXdrStream* s, void* rec,
                   uint32_t) { return ZelXdrPointer(s, static_cast<Pair**>(rec), PairProc); },
                holder);
    EXPECT_EQ(holder[0], nullptr);

    ASSERT_TRUE(ZelXdrPointer(m.Decoder(B({0, 0, 0, 1})), &got, PairProc));
    EXPECT_EQ(got, nullptr);
}

TEST(XdrData, LengthThenFilledBytes) {
    MemStream m;
    unsigned char bytes[5] = {1, 2, 3, 4, 5};
    unsigned char* block = bytes;
    uint32_t len = 5;
    ASSERT_TRUE(ZelXdrData(m.Encoder(), &block, &len));
    EXPECT_EQ(m.out, B({0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0}));

    unsigned char* back = nullptr;
    uint32_t n = 0;
    ASSERT_TRUE(ZelXdrData(m.Decoder(m.out), &back, &n));
    ASSERT_EQ(n, 5u);
    EXPECT_EQ(Bytes(back, back + 5), Bytes(bytes, bytes + 5));
    EXPECT_FALSE(ZelXdrData(m.Decoder(m.out), &back, &n));  // no caller blocks
    m.xdr.op = ZEL_XDR_FREE;
    ASSERT_TRUE(ZelXdrData(&m.xdr, &back, &n));
    EXPECT_EQ(back, nullptr);
    EXPECT_EQ(n, 0u);

    ASSERT_TRUE(ZelXdrData(m.Decoder(B({0, 0, 0, 0})), &back, &n));
    EXPECT_EQ(back, nullptr);
}

TEST(XdrData, HostileLengthsAreBoundedByArrivalAndBudget) {
    MemStream m;
    Bytes lying = B({0xFF, 0xFF, 0xFF, 0xF0});
    lying.resize(200, 9);
    unsigned char* back = nullptr;
    uint32_t n = 0;
    EXPECT_FALSE(ZelXdrData(m.Decoder(lying), &back, &n));  // over the budget
    EXPECT_EQ(back, nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(m.pos, 4u);

    Bytes under = B({0x01, 0, 0, 0});  // 16 MiB announced, 196 bytes sent
    under.resize(200, 9);
    EXPECT_FALSE(ZelXdrData(m.Decoder(under), &back, &n));
    EXPECT_EQ(back, nullptr);
    EXPECT_LE(m.largest_get, 64u * 1024);

    // The budget is per message.
    m.Decoder(B({}));
    m.xdr.alloc_left = 4;
    m.in = B({0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0});
    EXPECT_FALSE(ZelXdrData(&m.xdr, &back, &n));
    ZelXDR_Reset(&m.xdr);
    m.pos = 0;
    EXPECT_TRUE(ZelXdrData(&m.xdr, &back, &n));
    std::free(back);
}

// What the block-length hook saw: the length, and how far the decoder had
// read when it was called.
struct HookSeen {
    MemStream* m = nullptr;
    int calls = 0;
    uint32_t length = 0;
    size_t pos = 0;
    int answer = 1;
};

int SeeLength(void* arg, uint32_t length) {
    auto* h = static_cast<HookSeen*>(arg);
    ++h->calls;
    h->length = length;
    h->pos = h->m->pos;
    return h->answer;
}

TEST(XdrData, TheLengthHookRunsOnceBeforeTheBytes) {
    MemStream m;
    const Bytes two = B({0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 2, 7, 8, 0, 0});
    struct Case {
        int answer;
        bool decoded;
    };
    for (const Case c : {Case{1, true}, Case{0, false}}) {
        SCOPED_TRACE(c.answer);
        HookSeen seen{&m};
        seen.answer = c.answer;
        m.Decoder(two);
        m.xdr.block_length_hook = SeeLength;
        m.xdr.block_length_arg = &seen;
        unsigned char* first = nullptr;
        uint32_t n = 0;
        EXPECT_EQ(ZelXdrData(&m.xdr, &first, &n) != 0, c.decoded);
        EXPECT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.length, 5u);
        EXPECT_EQ(seen.pos, 4u);  // the length read, none of the bytes
        EXPECT_EQ(m.xdr.block_length_hook, nullptr);
        if (!c.decoded) {
            // A refusal fails the decode with nothing allocated.
            EXPECT_EQ(first, nullptr);
            EXPECT_EQ(n, 0u);
            continue;
        }
        // The next block decodes without the hook.
        unsigned char* second = nullptr;
        uint32_t m2 = 0;
        ASSERT_TRUE(ZelXdrData(&m.xdr, &second, &m2));
        EXPECT_EQ(seen.calls, 1);
        EXPECT_EQ(Bytes(second, second + m2), B({7, 8}));
        std::free(first);
        std::free(second);
    }
}

// ---------------------------------------------------------------------------
// Protocol levels.

TEST(XdrLevels, SettersTouchOnlyTheirBit) {
    using Setter = ZelXdrStream* (*)(ZelXdrStream*, int);
    const Setter setters[] = {ZelXDR_SetVersion2114, ZelXDR_SetVersion2208, ZelXDR_SetVersion2209,
                              ZelXDR_SetVersion2210, ZelXDR_SetVersion2219, ZelXDR_SetVersion7100,
                              ZelXDR_SetVersion7110, ZelXDR_SetVersion7112, ZelXDR_SetVersion7122,
                              ZelXDR_SetVersion7123, ZelXDR_SetVersion7125, ZelXDR_SetVersion7128,
                              ZelXDR_SetVersion8400};
    for (int i = 0; i < 13; ++i) {
        ZelXdrStream s;
        EXPECT_EQ(setters[i](&s, 1), &s);
        EXPECT_EQ(s.levels, 1u << i);
        s.levels = ZEL_XDR_V_ALL;
        setters[i](&s, 0);
        EXPECT_EQ(s.levels, ZEL_XDR_V_ALL & ~(1u << i));
    }
}

TEST(XdrLevels, CapabilityWordsOfEachAcceptedLevel) {
    struct Row {
        uint32_t level, word1, word2;
    };
    const Row rows[] = {
        {8400, 0x50100000, 0x27D0345}, {7128, 0x50100000, 0x7D0345},
        {7125, 0x50100000, 0x3D0345},  {7123, 0x50100000, 0x1D0345},
        {7122, 0x50100000, 0xD0345},   {7112, 0x50100000, 0x50345},
        {7110, 0x50100000, 0x10345},   {7100, 0x50100000, 0x345},
        {2219, 0x50100000, 0x145},     {2210, 0x50100000, 0x45},
        {22014, 0x50100000, 0x5},      {2209, 0x50100000, 0x1},
        {2208, 0x50100000, 0},         {2207, 0x10100000, 0},
        {2114, 0x100000, 0},           {210, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.level);
        uint32_t w1 = 1, w2 = 1;
        ASSERT_EQ(ZelXDR_LevelCapabilities(r.level, &w1, &w2), 1);
        EXPECT_EQ(w1, r.word1);
        EXPECT_EQ(w2, r.word2);
    }
    uint32_t w1, w2;
    EXPECT_EQ(ZelXDR_LevelCapabilities(7000, &w1, &w2), 0);
}

TEST(XdrLevels, StreamBitsFromCapabilityWords) {
    // A connection at 7100: 2209, 2210, 2219 and 7100 on, nothing above.
    EXPECT_EQ(ZelXDR_LevelBits(0x50100000, 0x345), ZEL_XDR_V2114 | ZEL_XDR_V2208 | ZEL_XDR_V2209 |
                                                       ZEL_XDR_V2210 | ZEL_XDR_V2219 |
                                                       ZEL_XDR_V7100);
    EXPECT_EQ(ZelXDR_LevelBits(0x50100000, 0x27D0345), uint32_t{ZEL_XDR_V_ALL});
    EXPECT_EQ(ZelXDR_LevelBits(0x100000, 0), uint32_t{ZEL_XDR_V2114});
    // Other state bits in the words switch nothing on.
    EXPECT_EQ(ZelXDR_LevelBits(0x0FE8FFFF & ~0x100000u, 0x4 | 0x8000), 0u);
}

// A record shaped as the shared records are: an always-present member, one
// that exists from 2114 on, and a user id whose field is 129 bytes from 7100
// and 21 below; the heap text exists from 7123 on.
struct Gated {
    int32_t id;
    uint32_t flags;  // [2114]
    char user[129];  // 129 bytes at 7100, 21 below
    char* alias;     // [7123]
};

int GatedProc(ZelXdrStream* s, void* rec, uint32_t) {
    Gated* g = static_cast<Gated*>(rec);
    if (!ZelXDR_I32(s, &g->id)) return 0;
    if ((s->levels & ZEL_XDR_V2114) && !ZelXDR_U32(s, &g->flags)) return 0;
    if (!ZelXDR_opaque_string(s, g->user, (s->levels & ZEL_XDR_V7100) ? 129 : 21)) return 0;
    if ((s->levels & ZEL_XDR_V7123) && !ZelXDR_string(s, &g->alias, ZEL_XDR_NOMAX)) return 0;
    return 1;
}

TEST(XdrLevels, GatedMembersFollowTheStreamBits) {
    Gated g{};
    g.id = 7;
    g.flags = 0xAB;
    std::string long_id(30, 'k');
    std::memcpy(g.user, long_id.c_str(), long_id.size() + 1);
    g.alias = const_cast<char*>("al");

    // A text of n 'k's as a stream without converters sends it.
    auto ks = [](int n) {
        Bytes b(4);
        ZelXDR_PutU32(b.data(), n + 1);
        b.insert(b.end(), n, 'k');
        b.push_back(0);
        b.resize((b.size() + 3) / 4 * 4, 0);
        return b;
    };

    // No level on: the 21-byte form of the field, read to its end.
    MemStream m;
    ZelXdrStream* s = m.Encoder();
    ASSERT_TRUE(GatedProc(s, &g, 0));
    EXPECT_EQ(m.out, Concat(B({0, 0, 0, 7}), ks(21)));

    s = m.Encoder();
    ZelXDR_SetVersion2114(s, 1);
    ZelXDR_SetVersion7100(s, 1);
    ZelXDR_SetVersion7123(s, 1);
    ASSERT_TRUE(GatedProc(s, &g, 0));
    Bytes full =
        Concat(Concat(B({0, 0, 0, 7, 0, 0, 0, 0xAB}), ks(30)), B({0, 0, 0, 3, 'a', 'l', 0, 0}));
    EXPECT_EQ(m.out, full);

    // Decoded at 2114 only: the 21-byte field cuts the id, the alias stays
    // null and is not read.
    s = m.Decoder(full);
    s->levels = ZEL_XDR_V2114;
    Gated d{};
    ASSERT_TRUE(GatedProc(s, &d, 0));
    EXPECT_EQ(d.flags, 0xABu);
    EXPECT_EQ(std::string(d.user), std::string(20, 'k'));
    EXPECT_EQ(d.alias, nullptr);

    // Decoded at full level, and released by a free that opens every level.
    s = m.Decoder(full);
    s->levels = ZEL_XDR_V_ALL;
    Gated e{};
    ASSERT_TRUE(GatedProc(s, &e, 0));
    EXPECT_STREQ(e.alias, "al");
    EXPECT_EQ(ZelXDR_Free(GatedProc, &e), 1);
    EXPECT_EQ(e.alias, nullptr);
    EXPECT_EQ(ZelXDR_Free(GatedProc, nullptr), 1);
}

}  // namespace
}  // namespace zelxdr_test
