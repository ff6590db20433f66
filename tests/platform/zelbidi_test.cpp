// Bidirectional layout: value lists, visual Hebrew and Arabic text through the
// code-page layer and back, tabs, trailing zeros, the loader's orientation
// and bounded output.
#include "platform/zelbidi.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/zelicu.h"

namespace zelbidi_test {

namespace {

using Bytes = std::string;

// Encodes UTF-16 text in a page with ICU alone.
Bytes Encode(const char* page, const std::u16string& text) {
    // ICU calls return at once when `err` already holds a failure, and ucnv_close accepts null, so
    // the one check at the end covers a page that cannot be opened as well as a failed conversion.
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnv_open(page, &err);
    char buf[256];
    int32_t n =
        ucnv_fromUChars(c, buf, sizeof buf, text.data(), static_cast<int32_t>(text.size()), &err);
    ucnv_close(c);
    EXPECT_TRUE(U_SUCCESS(err));
    return Bytes(buf, static_cast<size_t>(n));
}

class BidiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // IS_ZELLOAD changes what a conversion gives (see LoaderTakesRightToLeftOutput), so a
        // value inherited from the shell must not reach the exact comparisons.
        unsetenv("IS_ZELLOAD");
        setenv("VTLOCPATH", ZEL_BUILD_TREE "/locale", 1);
        ASSERT_EQ(KovICU_Startup(&startup_, nullptr), 0);
    }
    void TearDown() override {
        // The loader test leaves the variable set, and a later test without this fixture would
        // otherwise still see it.
        unsetenv("IS_ZELLOAD");
        KovICU_Shutdown(startup_);
    }
    // Opens a converter for one conversion and ends it again, so a change of IS_ZELLOAD between
    // two calls takes effect. `len` goes in as the room in `out` and comes back as the bytes
    // written, which keeps the zero bytes of UTF-16 results in the returned string.
    Bytes Convert(int32_t from, int32_t to, const Bytes& in) {
        KovIcuConverter* conv = nullptr;
        EXPECT_EQ(KovICU_Init(startup_, from, to, &conv), 0);
        if (!conv) return "";
        char out[1024];
        size_t len = sizeof out;
        EXPECT_EQ(KovICU_Convert(conv, in.data(), in.size(), out, &len), 0);
        KovICU_Term(conv);
        return Bytes(out, len);
    }
    KovIcuStartup* startup_ = nullptr;
};

TEST(LayoutValues, RefusedEntryLeavesTheObjectAsItWas) {
    LayoutObject lo = m_create_layout("Arabic.1208", "Arabic.13488");
    ASSERT_NE(lo, nullptr);
    const Bytes text = "abc \xD7\xA9\xD7\x9C";
    // The object's state is judged by its output: the same text is transformed before and after
    // the refused list, and the bytes must agree.
    auto run = [&] {
        char out[64];
        size_t n = sizeof out;
        EXPECT_EQ(m_transform_layout(lo, text.data(), static_cast<int32_t>(text.size()), out, &n,
                                     nullptr),
                  0);
        return Bytes(out, n);
    };
    const Bytes before = run();
    // The first entry is acceptable and the second, with orientation 6, is not. `index` names the
    // refused entry, 1, and the unchanged output shows that the first entry was not applied
    // either.
    LayoutTextDescriptorRec visual{kTextVisual, kTextVisual}, six{kOrientLtr, 6};
    LayoutValueRec list[] = {
        {kLayoutTypeOfText, &visual}, {kLayoutOrientation, &six}, {0, nullptr}};
    int index = -1;
    errno = 0;
    EXPECT_EQ(m_setvalues_layout(lo, list, &index), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(run(), before);

    uint32_t dummy[2] = {0, 0};
    // On the first pass `index` still holds 1 from the list above, so the 0 expected here must
    // have been written by the call.
    for (uint32_t name : {0x10000u, 0x20000u, 0x80000u, 0x100000u, 0x10000001u, 0x400u}) {
        LayoutValueRec one[] = {{name, dummy}, {0, nullptr}};
        EXPECT_EQ(m_setvalues_layout(lo, one, &index), -1) << std::hex << name;
        EXPECT_EQ(index, 0);
    }
    LayoutTextDescriptorRec stray{kOrientLtr | 0x100, kOrientLtr};
    LayoutValueRec outside[] = {{kLayoutOrientation, &stray}, {0, nullptr}};
    EXPECT_EQ(m_setvalues_layout(lo, outside, &index), -1);
    // One entry may set two values at once: the names are joined with |, and so are the values in
    // each half of the descriptor.
    LayoutTextDescriptorRec both{kOrientRtl | kTextVisual, kOrientLtr | kTextImplicit};
    LayoutValueRec combined[] = {{kLayoutOrientation | kLayoutTypeOfText, &both}, {0, nullptr}};
    EXPECT_EQ(m_setvalues_layout(lo, combined, &index), 0);
    EXPECT_EQ(m_destroy_layout(lo), 0);

    errno = 0;
    EXPECT_EQ(m_create_layout("Arabic.99999", "Arabic.1208"), nullptr);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(BidiTest, VisualHebrewRoundTrips) {
    const std::u16string logical = u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD";
    // Plain reversal gives the visual order only because the text is Hebrew letters and a blank;
    // digits or Latin words would keep their own left-to-right order.
    const std::u16string visual(logical.rbegin(), logical.rend());
    const Bytes v424 = Encode("cp424", visual);
    const Bytes utf8 = Encode("UTF-8", logical);
    EXPECT_EQ(Convert(424, 1208, v424), utf8);
    EXPECT_EQ(Convert(1208, 424, utf8), v424);
    EXPECT_EQ(Convert(13488, 424, Convert(424, 13488, v424)), v424);
    // Implicit Hebrew of 1255 to visual 424 and back.
    const Bytes i1255 = Encode("ibm-1255", logical);
    EXPECT_EQ(Convert(1255, 424, i1255), v424);
    EXPECT_EQ(Convert(424, 1255, v424), i1255);
}

TEST_F(BidiTest, VisualArabicRoundTrips) {
    const Bytes utf8 = "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xD8\xB9\xD9\x84\xD9\x8A";  // two words
    const Bytes v420 = Convert(1208, 420, utf8);
    // Convert gives the empty text when no converter opens, and the EXPECT_NE below would pass
    // with that.
    ASSERT_FALSE(v420.empty());
    EXPECT_NE(v420, Encode("cp420", u"\u0633\u0644\u0627\u0645 \u0639\u0644\u064A"));
    EXPECT_EQ(Convert(420, 1208, v420), utf8);
    EXPECT_EQ(Convert(1208, 420, Convert(420, 1208, v420)), v420);
    // Only the length is compared on the way through UTF-16, not the bytes.
    EXPECT_EQ(Convert(13488, 420, Convert(1208, 13488, utf8)).size(), v420.size());
}

TEST_F(BidiTest, TabsBecomeBlanksWithoutTouchingOtherCharacters) {
    LayoutObject lo = m_create_layout("Arabic.1208", "Arabic.13488");
    ASSERT_NE(lo, nullptr);
    LayoutTextDescriptorRec type{kTextImplicit, kTextVisual};
    LayoutValueRec list[] = {{kLayoutTypeOfText, &type}, {0, nullptr}};
    int index = 0;
    ASSERT_EQ(m_setvalues_layout(lo, list, &index), 0);
    // Five bytes go in and six come out: U+03A9 becomes 03 A9 and the tab becomes the blank 00 20.
    // The length -1 below makes the call take the text up to its terminating zero.
    const Bytes text = "\xCE\xA9\t\xCE\xA9";  // omega, tab, omega
    char out[16];
    size_t n = sizeof out;
    ASSERT_EQ(m_transform_layout(lo, text.data(), -1, out, &n, nullptr), 0);
    EXPECT_EQ(Bytes(out, n), Bytes("\x03\xA9\0 \x03\xA9", 6));
    m_destroy_layout(lo);

    const Bytes tabbed = Convert(1208, 424, "\xD7\xA9\t\xD7\x9C");
    EXPECT_EQ(tabbed.find('\x05'), Bytes::npos);  // no EBCDIC tab left
    EXPECT_NE(tabbed.find('\x40'), Bytes::npos);  // a blank in its place
}

TEST_F(BidiTest, TrailingZerosStayAtTheEnd) {
    const std::u16string visual = u"\u05DD\u05D5\u05DC\u05E9";
    // Reversing the whole buffer would bring the two zeros to the front. Only the four letters may
    // be reordered, which gives eight bytes of UTF-8 and then the zeros.
    const Bytes in = Encode("cp424", visual) + Bytes("\0\0", 2);
    const Bytes out = Convert(424, 1208, in);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.substr(out.size() - 2), Bytes("\0\0", 2));
    EXPECT_EQ(out.substr(0, out.size() - 2), Encode("UTF-8", u"\u05E9\u05DC\u05D5\u05DD"));
}

TEST_F(BidiTest, LoaderTakesRightToLeftOutput) {
    // Latin, Hebrew and digits together make the base direction visible in the order of the runs.
    // The test asks only that the two results differ.
    const Bytes mixed = "abc \xD7\xA9\xD7\x9C 12";
    const Bytes normal = Convert(1208, 862, mixed);
    setenv("IS_ZELLOAD", "1", 1);
    const Bytes loader = Convert(1208, 862, mixed);
    EXPECT_NE(normal, loader);
}

TEST(LayoutOutput, OverflowIsReportedAndNothingIsWrittenPastTheBuffer) {
    LayoutObject lo = m_create_layout("Arabic.1208", "Arabic.13488");
    ASSERT_NE(lo, nullptr);
    const Bytes text = "abcdef";
    // The buffer is larger than the 5 bytes the call is told of, so a write past the limit would
    // show as a changed fill byte. `n` comes back as the size needed: six letters at two bytes
    // each make 12.
    std::vector<char> out(32, '\x7E');
    size_t n = 5;
    errno = 0;
    EXPECT_EQ(m_transform_layout(lo, text.data(), 6, out.data(), &n, nullptr), -1);
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(n, 12u);
    for (size_t i = 5; i < out.size(); ++i) EXPECT_EQ(out[i], '\x7E');
    // The left-to-right mark U+200E is dropped from the output, so three units become two and
    // exactly fill the 4 bytes allowed. The caller's own text must keep the mark.
    const std::u16string wide = u"a\u200Eb";
    n = 4;
    EXPECT_EQ(m_wtransform_layout(lo, wide.data(), 3, out.data(), &n, nullptr), 0);
    EXPECT_EQ(Bytes(out.data(), n), Bytes("\0a\0b", 4));
    EXPECT_EQ(wide, u"a\u200Eb");
    m_destroy_layout(lo);
}

TEST_F(BidiTest, LayoutResultsAreCutAtCharacters) {
    const std::u16string visual = u"\u05DD\u05D5\u05DC\u05E9";
    const Bytes in = Encode("cp424", visual);
    KovIcuConverter* conv = nullptr;
    ASSERT_EQ(KovICU_Init(startup_, 424, 1208, &conv), 0);
    // The four letters need eight bytes of UTF-8, so each capacity from 0 to 7 is too small. With
    // 5, for example, at most 4 bytes may be reported, since a fifth would be half a letter. The
    // same converter serves all the calls, so a cut result must not spoil the next one.
    for (size_t cap = 0; cap < 8; ++cap) {
        char out[16];
        size_t len = cap;
        EXPECT_EQ(KovICU_Convert(conv, in.data(), in.size(), out, &len), KOVICU_RC_OUTPUT_CUT);
        EXPECT_LE(len, cap);
        EXPECT_EQ(len % 2, 0u);  // whole two-byte letters only
    }
    KovICU_Term(conv);
}

TEST_F(BidiTest, SearchAndCopyForms) {
    const Bytes i1255 = Encode("ibm-1255", u"\u05E9\u05DC\u05D5\u05DD");
    char out[16];
    size_t len = sizeof out;
    // For a text of Hebrew letters alone the search form is the input reversed, byte by byte,
    // since 1255 holds each letter in one byte.
    ASSERT_EQ(KovICU_BIDIFindString(startup_, 1255, i1255.data(), i1255.size(), out, &len), 0);
    EXPECT_EQ(Bytes(out, len), Bytes(i1255.rbegin(), i1255.rend()));
    KovIcuConverter* copy = nullptr;
    ASSERT_EQ(KovICU_BIDICopyInit(startup_, 1255, &copy), 0);
    EXPECT_EQ(KovICU_BIDICopyTerm(nullptr, copy), 0);
}

}  // namespace
}  // namespace zelbidi_test
