// Code-page conversion: the map file, conversions across the page families,
// cutting into small buffers, names and classes, string helpers, record
// search, option parsing and converters used from several threads.
#include "platform/zelicu.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/zelicuos.h"
#include "tests/platform/testutil.h"

namespace zelicu_test {

namespace {

using Bytes = std::string;

// Each test starts from its own start-up block, opened before the body and shut down after it.
// `TearDown` closes whatever `startup_` points to at that time, so a test may shut the block down
// and start another, as long as it stores the new one in `startup_`.
class IcuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The value is a colon-separated list, and its second directory does not exist, so
        // start-up has to cope with such an entry. The variable belongs to the whole process and
        // `MapFileTest` changes it too, which is why it is set again before every test here.
        setenv("VTLOCPATH", ZEL_BUILD_TREE "/locale:/nonexistent", 1);
        // A fatal failure in `SetUp` keeps the test body from running, so no body sees a failed
        // start-up.
        ASSERT_EQ(KovICU_Startup(&startup_, nullptr), 0);
    }
    void TearDown() override { KovICU_Shutdown(startup_); }

    // Converts with a fresh handle; the result or the failure code.
    int Convert(int32_t from, int32_t to, const Bytes& in, Bytes* out, char parm = 'N',
                size_t cap = 1 << 20) {
        KovIcuConverter* conv = nullptr;
        int rc = KovICU_InitWithParms(startup_, from, to, parm, &conv);
        // An opening that fails returns before `out` is touched, so the caller's old contents
        // stay.
        if (rc) return rc;
        // The extra byte gives the vector a real element even when `cap` is 0; the converter is
        // told of `cap` bytes only.
        std::vector<char> buf(cap + 1);
        // `len` works both ways: the room going in, the bytes written coming out.
        size_t len = cap;
        rc = KovICU_Convert(conv, in.data(), in.size(), buf.data(), &len);
        // `EXPECT`, since the `ASSERT` macros return without a value and cannot be used in a
        // function that returns int.
        EXPECT_LE(len, cap);
        // Done for failed conversions as well, because the tests of cut output compare the part
        // that was written.
        out->assign(buf.data(), len);
        KovICU_Term(conv);
        return rc;
    }

    KovIcuStartup* startup_ = nullptr;
};

TEST_F(IcuTest, EveryMapEntryOpensInIcu) {
    // Keeps the loop below from passing on a map that is empty or nearly so.
    ASSERT_GT(startup_->count, 50);
    for (int32_t i = 0; i < startup_->count; ++i) {
        UErrorCode err = U_ZERO_ERROR;
        UConverter* c = ucnv_open(startup_->entries[i].name, &err);
        EXPECT_TRUE(U_SUCCESS(err))
            << startup_->entries[i].codepage << " " << startup_->entries[i].name;
        if (c) ucnv_close(c);
    }
}

// One conversion and its expected result. A plain literal assigned to `in` or `out` ends at its
// first zero byte, so UCS-2 values are built with an explicit length, as in `Bytes("\0A", 2)`.
struct Case {
    const char* what;
    int32_t from, to;
    char parm;
    Bytes in, out;
};

TEST_F(IcuTest, ConversionsAcrossFamilies) {
    const Bytes dbcs_space = "\x40\x40";  // U+3000 in the Japanese EBCDIC pages
    // 0x0E and 0x0F switch stateful EBCDIC into and out of double-byte mode, and `parm` decides
    // what they become. For C1 0E 4040 0F C2, 'N' drops both, '1' makes each a space, '3' drops
    // the first and makes two spaces of the second, and 'A' writes 0x1E and 0x1F. An 0x0F directly
    // followed by 0x0E becomes two spaces even with 'A'. Literals are split before a "B" because a
    // hex escape would swallow it as another digit.
    const Case cases[] = {
        {"latin to ebcdic", 819, 37, 'N', "Hello", "\xC8\x85\x93\x93\x96"},
        {"ebcdic 37 to 500", 37, 500, 'N', "\xBA", "\x4A"},
        {"ebcdic 1047 to latin", 1047, 819, 'N', "\xAD", "["},
        {"euro 1140 to 858", 1140, 858, 'N', "\x9F", "\xD5"},
        {"pc to utf-8", 850, 1208, 'N', "\x82", "\xC3\xA9"},
        {"utf-8 to ucs-2", 1208, 13488, 'N', "A\xC3\xA9", Bytes("\0A\0\xE9", 4)},
        {"ucs-2 to utf-8", 13488, 1208, 'N', Bytes("\0A\0\xE9", 4), "A\xC3\xA9"},
        {"ucs-2 1200 to 37", 1200, 37, 'N', Bytes("\0A", 2), "\xC1"},
        {"ucs-2 pages pass through", 1200, 13488, 'N', Bytes("\xD8\x00\0A", 4),
         Bytes("\xD8\x00\0A", 4)},
        {"equal pages pass through", 37, 37, 'N', "\x01\xFF\x0E", "\x01\xFF\x0E"},
        {"direction marks dropped", 13488, 819, 'N', Bytes("\0A\x20\x0E\0B\x20\x0F", 8), "AB"},
        {"stateful N", 930, 1208, 'N', "\xC1\x0E" + dbcs_space + "\x0F\xC2",
         "A\xE3\x80\x80"
         "B"},
        {"stateful 1", 930, 1208, '1', "\xC1\x0E" + dbcs_space + "\x0F\xC2", "A \xE3\x80\x80 B"},
        {"stateful 3", 939, 1208, '3', "\xC1\x0E" + dbcs_space + "\x0F\xC2", "A\xE3\x80\x80  B"},
        {"stateful A", 939, 1208, 'A', "\xC1\x0E" + dbcs_space + "\x0F\xC2",
         "A\x1E\xE3\x80\x80\x1F"
         "B"},
        {"shift-in shift-out pair", 930, 1208, 'A',
         "\xC1\x0E" + dbcs_space + "\x0F\x0E" + dbcs_space + "\x0F\xC2",
         "A\x1E\xE3\x80\x80  \xE3\x80\x80\x1F"
         "B"},
        {"text ends in double-byte", 939, 1208, '1', "\xC1\x0E" + dbcs_space, "A \xE3\x80\x80"},
        {"utf-8 to stateful", 1208, 939, 'N',
         "A\xE3\x80\x80"
         "B",
         "\xC1\x0E" + dbcs_space + "\x0F\xC2"},
        {"empty input", 37, 1208, 'N', "", ""},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so that a failed opening, which leaves `out` alone, cannot pass
        // with the result of the case before.
        Bytes out;
        EXPECT_EQ(Convert(c.from, c.to, c.in, &out, c.parm), 0) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
    }
}

TEST_F(IcuTest, RefusedInputs) {
    Bytes out;
    // A UCS-2 unit takes two bytes, so inputs of 3 bytes and of 1 byte end in half a unit.
    EXPECT_EQ(Convert(13488, 819, Bytes("\0A\0", 3), &out), KOVICU_RC_UCS2_ODD);
    EXPECT_EQ(Convert(1200, 37, Bytes("\0", 1), &out), KOVICU_RC_UCS2_ODD);
    // Page 0 has a return code of its own, whether it is the source or the target; the unknown
    // page 99999 gives the general failure.
    EXPECT_EQ(Convert(0, 37, "A", &out), KOVICU_RC_BAD_CODEPAGE);
    EXPECT_EQ(Convert(37, 0, "A", &out), KOVICU_RC_BAD_CODEPAGE);
    EXPECT_EQ(Convert(99999, 37, "A", &out), KOVICU_RC_FAILED);
    KovIcuConverter* conv = nullptr;
    EXPECT_EQ(KovICU_Init(nullptr, 37, 819, &conv), KOVICU_RC_FAILED);
    EXPECT_EQ(conv, nullptr);
}

TEST_F(IcuTest, MarksAreRemovedFromOwnBufferNotTheInput) {
    // U+200F, "A", U+200E: a mark on either side of the letter, so dropping them both shifts and
    // shortens the text.
    const Bytes in("\x20\x0F\0A\x20\x0E", 6);
    // The converter gets the copy, which leaves `in` as the untouched reference to compare with
    // afterwards.
    Bytes copy = in;
    KovIcuConverter* conv = nullptr;
    ASSERT_EQ(KovICU_Init(startup_, 13488, 1208, &conv), 0);
    char out[16];
    size_t len = sizeof out;
    ASSERT_EQ(KovICU_Convert(conv, copy.data(), copy.size(), out, &len), 0);
    EXPECT_EQ(Bytes(out, len), "A");
    EXPECT_EQ(copy, in);
    KovICU_Term(conv);
}

// For every buffer size: a whole result is 0; anything shorter is 4 with the
// conversion of whole input characters, one character short of the longest
// piece that fits.
TEST_F(IcuTest, EveryOutputSizeCutsAtCharacterBoundaries) {
    struct Text {
        int32_t from, to;
        std::vector<Bytes> chars;  // the input, character by character
    };
    // Shift bytes travel with the double-byte character next to them, so a prefix may end while
    // still in double-byte mode. The emoji is four bytes in UTF-8 and a surrogate pair in UCS-2,
    // and a cut must not split either form.
    const std::vector<Text> texts = {
        {850, 1208, {"a", "\x82", "\x9C", "b", "\x82"}},
        {1208, 13488, {"A", "\xC3\xA9", "\xF0\x9F\x98\x80", "z"}},
        {13488, 1208, {Bytes("\0A", 2), Bytes("\xD8\x3D\xDE\x00", 4), Bytes("\0\xE9", 2)}},
        {1208, 939, {"A", "\xE3\x80\x80", "\xE3\x80\x80", "B", "\xE3\x80\x80"}},
        {939, 1208, {"\xC1", "\x0E\x40\x40", "\x40\x40\x0F", "\xC2"}},
        {939, 13488, {"\xC1", "\x0E\x40\x40", "\x40\x40\x0F", "\xC2"}},
        {37, 37, {"\xC1", "\xC2", "\xC3"}},
        {13488, 850, {Bytes("\0a", 2), Bytes("\0\xE9", 2), Bytes("\0b", 2)}},
    };
    for (const Text& t : texts) {
        // Starts with the empty prefix, so `prefixes[k]` holds the first k characters and
        // `converted[k]` their conversion.
        std::vector<Bytes> prefixes(1);
        for (const Bytes& c : t.chars) prefixes.push_back(prefixes.back() + c);
        std::vector<Bytes> converted;
        // Each prefix is converted by itself because sizes do not simply add up: a stateful target
        // closes every result with a shift. The 1208 to 939 text gives 0, 1, 5, 7, 8 and 12 bytes,
        // the 5 being C1 0E 40 40 0F.
        for (const Bytes& p : prefixes) {
            Bytes out;
            ASSERT_EQ(Convert(t.from, t.to, p, &out), 0);
            converted.push_back(out);
        }
        const Bytes& full = converted.back();
        // Runs from no room at all to two bytes more than needed, so the exact fit is covered too.
        for (size_t cap = 0; cap <= full.size() + 2; ++cap) {
            Bytes out;
            int rc = Convert(t.from, t.to, prefixes.back(), &out, 'N', cap);
            if (cap >= full.size()) {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(out, full);
                continue;
            }
            EXPECT_EQ(rc, KOVICU_RC_OUTPUT_CUT) << t.from << "->" << t.to << " cap " << cap;
            // Counts the characters of the longest prefix whose conversion fits in `cap`; this
            // works because the converted sizes never shrink from one prefix to the next.
            size_t fit = 0;
            while (fit + 1 < converted.size() && converted[fit + 1].size() <= cap) ++fit;
            // The 850 text converts to 0, 1, 3, 5, 6 and 8 bytes. With `cap` 5 three characters
            // fit, so `fit` is 3 and the expected output is `converted[2]`, 3 bytes. When `fit` is
            // 0 or 1 the output is empty.
            EXPECT_EQ(out, converted[fit > 0 ? fit - 1 : 0])
                << t.from << "->" << t.to << " cap " << cap;
        }
    }
}

// Stateful text far longer than a converter's work buffer, with and
// without characters for the shifts, to UTF-8 and to UCS-2.
TEST_F(IcuTest, LongStatefulTextConvertsWhole) {
    // Pieces are repeated back to back, so none may both start with 0x0E and end with 0x0F: the
    // seam would form a shift pair and add two spaces that `expected` does not have. That is why
    // the last piece ends in C1.
    struct Case {
        char parm;
        Bytes piece;     // page 939
        Bytes expected;  // UTF-8 of one piece
    } cases[] = {
        {'N', "\xC1\x0E\x40\x40\x0F\xC2",
         "A\xE3\x80\x80"
         "B"},
        {'1', "\xC1\x0E\x40\x40\x0F\xC2", "A \xE3\x80\x80 B"},
        {'A', "\xC1\x0E\x40\x40\x0F\xC2",
         "A\x1E\xE3\x80\x80\x1F"
         "B"},
        {'N', "\x0E\x40\x40\x0F\x0E\x40\x40\x0F\xC1",
         "\xE3\x80\x80  \xE3\x80\x80"
         "A"},
    };
    const int kCount = 40000;
    for (const Case& c : cases) {
        Bytes in, utf8;
        for (int i = 0; i < kCount; ++i) in += c.piece, utf8 += c.expected;
        // A UTF-8 byte never yields more than one UTF-16 unit, so two bytes for each is enough
        // before the string is shrunk to the real length.
        Bytes ucs2(utf8.size() * 2, '\0');
        UErrorCode err = U_ZERO_ERROR;
        // The reference comes straight from ICU, big-endian and without a byte order mark, so it
        // does not depend on the converter under test.
        ucs2.resize(static_cast<size_t>(ucnv_convert("UTF-16BE", "UTF-8", ucs2.data(),
                                                     static_cast<int32_t>(ucs2.size()), utf8.data(),
                                                     static_cast<int32_t>(utf8.size()), &err)));
        ASSERT_TRUE(U_SUCCESS(err));
        Bytes out;
        // Four output bytes per input byte is ample: the piece that grows most turns 6 bytes into
        // 5 UCS-2 units, 10 bytes.
        EXPECT_EQ(Convert(939, 1208, in, &out, c.parm, 4 * in.size()), 0) << c.parm;
        // Compared inside `EXPECT_TRUE` so that a failure prints the two sizes and not hundreds of
        // thousands of bytes.
        EXPECT_TRUE(out == utf8) << c.parm << " " << out.size() << " " << utf8.size();
        EXPECT_EQ(Convert(939, 13488, in, &out, c.parm, 4 * in.size()), 0) << c.parm;
        EXPECT_TRUE(out == ucs2) << c.parm << " " << out.size() << " " << ucs2.size();
        // One byte short: cut, and still whole characters.
        EXPECT_EQ(Convert(939, 13488, in, &out, c.parm, ucs2.size() - 1), KOVICU_RC_OUTPUT_CUT);
        // An even size means no unit was split, and the output must also be a true beginning of
        // the whole result.
        EXPECT_TRUE(out.size() % 2 == 0 && ucs2.compare(0, out.size(), out) == 0) << c.parm;
    }
}

TEST_F(IcuTest, AllocMatchesConvertOnLargeInput) {
    Bytes in;
    // Every seventh character takes two bytes: 10,000 of those and 60,000 single bytes make 80,000
    // bytes of input for 70,000 characters.
    for (int i = 0; i < 70000; ++i) in += (i % 7 == 0) ? "\xC3\xA9" : "x";
    KovIcuConverter* conv = nullptr;
    ASSERT_EQ(KovICU_Init(startup_, 1208, 13488, &conv), 0);
    char* out = nullptr;
    size_t len = 0;
    ASSERT_EQ(KovICU_ConvertAndAlloc(conv, in.data(), in.size(), &out, &len), 0);
    EXPECT_EQ(len, 2u * 70000);
    KovIcuConverter* back = nullptr;
    ASSERT_EQ(KovICU_Init(startup_, 13488, 1208, &back), 0);
    // Exactly as large as the expected result, so an exact fit has to return 0 and not count as
    // cut.
    std::vector<char> again(in.size());
    size_t again_len = again.size();
    ASSERT_EQ(KovICU_Convert(back, out, len, again.data(), &again_len), 0);
    EXPECT_EQ(Bytes(again.data(), again_len), in);
    // The buffer from `KovICU_ConvertAndAlloc` belongs to the caller and is released with `free`.
    std::free(out);
    KovICU_TermCpAndUnicode(conv, back);

    // The second handle of the pair is the one from the page to Unicode: it turns C1 of page 37
    // into 00 41.
    KovIcuConverter *from = nullptr, *to = nullptr;
    ASSERT_EQ(KovICU_InitCpAndUnicode(startup_, 37, &from, &to), 0);
    ASSERT_EQ(KovICU_ConvertAndAlloc(to, "\xC1", 1, &out, &len), 0);
    EXPECT_EQ(Bytes(out, len), Bytes("\0A", 2));
    std::free(out);
    EXPECT_EQ(KovICU_TermCpAndUnicode(from, to), 0);
}

TEST_F(IcuTest, ConvertersWorkOnePerThread) {
    Bytes text;
    for (int i = 0; i < 2000; ++i) text += static_cast<char>('A' + i % 26);
    std::vector<std::thread> threads;
    // One slot per thread, so no lock is needed; the slots are read only after every thread has
    // been joined.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value because the loop goes on changing it. The rest is captured by
        // reference and stays alive until the joins below.
        threads.emplace_back([&, t] {
            KovIcuConverter *there = nullptr, *back = nullptr;
            // Handles are opened inside the thread and used only there; only the start-up block is
            // shared. Two threads go through page 37 and two through the stateful page 939.
            if (KovICU_Init(startup_, 819, t % 2 ? 37 : 939, &there) ||
                KovICU_Init(startup_, t % 2 ? 37 : 939, 819, &back)) {
                ++failures[t];
                return;
            }
            std::vector<char> mid(4096), out(4096);
            for (int k = 0; k < 200; ++k) {
                // Set again on every turn, because each conversion replaces the capacity with the
                // number of bytes it wrote.
                size_t n = mid.size(), m = out.size();
                if (KovICU_Convert(there, text.data(), text.size(), mid.data(), &n) ||
                    KovICU_Convert(back, mid.data(), n, out.data(), &m) ||
                    Bytes(out.data(), m) != text)
                    ++failures[t];
            }
            KovICU_Term(there);
            KovICU_Term(back);
        });
    }
    for (auto& th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

// Work buffers go from closed converters to the next ones opened, from
// whichever thread: each thread's text, long enough to fill them, comes
// back whole through converters opened and closed over and over, some of
// them closed without ever converting and some kept across the others.
TEST_F(IcuTest, WorkBuffersPassBetweenConvertersIntact) {
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // 70,000 characters: more than one work buffer holds.
            Bytes text;
            // The alphabet starts at a different letter in each thread, so bytes left by another
            // thread's converter would show up as a mismatch.
            for (int i = 0; i < 70000; ++i) text += static_cast<char>('A' + (i + t) % 26);
            // Stays open through all the rounds and converts after each round's other handles are
            // closed, so a buffer it shared with one of them by mistake would spoil its output.
            KovIcuConverter* kept = nullptr;
            if (KovICU_Init(startup_, 819, 13488, &kept)) {
                ++failures[t];
                return;
            }
            for (int k = 0; k < 20; ++k) {
                // Alternates with both the round and the thread, so handles for both pages are in
                // demand at the same time.
                const int32_t page = (k + t) % 2 ? 37 : 500;
                KovIcuConverter *there = nullptr, *back = nullptr, *unused = nullptr;
                if (KovICU_Init(startup_, 819, page, &there) ||
                    KovICU_Init(startup_, 1208, 819, &unused) ||
                    KovICU_Init(startup_, page, 1208, &back)) {
                    ++failures[t];
                    KovICU_Term(there);
                    KovICU_Term(unused);
                    return;
                }
                // Closed without having converted anything, between the opening of the other two
                // and their first use.
                KovICU_Term(unused);
                char* mid = nullptr;
                size_t n = 0;
                std::vector<char> out(text.size() + 16);
                size_t m = out.size();
                if (KovICU_ConvertAndAlloc(there, text.data(), text.size(), &mid, &n) ||
                    KovICU_Convert(back, mid, n, out.data(), &m) ||
                    Bytes(out.data(), m) != text) {
                    ++failures[t];
                }
                // Still null if the conversion gave no buffer, which `free` accepts.
                std::free(mid);
                KovICU_Term(there);
                KovICU_Term(back);
                std::vector<char> wide(2 * text.size());
                size_t w = wide.size();
                // Units are big-endian, so a Latin letter sits in the second byte of its unit:
                // `wide[1]` is the first letter and `wide[w - 1]` the last. The size is checked
                // before those bytes are read.
                if (KovICU_Convert(kept, text.data(), text.size(), wide.data(), &w) ||
                    w != 2 * text.size() || wide[1] != text[0] || wide[w - 1] != text.back()) {
                    ++failures[t];
                }
            }
            KovICU_Term(kept);
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
}

// A handle closed with KovICU_Term is kept for the next opening of the
// same pages: that opening gets it back and it converts as a new handle
// would, whatever its last conversion left (a cut in the middle of a
// double-byte run, a failure); other pages get handles of their own.
TEST_F(IcuTest, ClosedHandlesAreOpenedAgainAsGoodAsNew) {
    const Bytes dbcs_space = "\x40\x40";
    // `spoil` leaves the handle in a bad state, then `in` must convert to `out`. In the first case
    // C2 C1 has to read as "BA"; a handle still in double-byte mode would take the two bytes as
    // one character. In the second, no leftover shift may come before C1 C2.
    struct Case {
        const char* what;
        int32_t from, to;
        Bytes spoil;  // converted into `spoil_cap` bytes first
        size_t spoil_cap;
        Bytes in, out;
    } cases[] = {
        {"stateful source cut in a double-byte run", 930, 1208,
         "\xC1\x0E" + dbcs_space + dbcs_space + "\x0F", 4, "\xC2\xC1", "BA"},
        {"stateful target cut in a double-byte run", 1208, 939, "A\xE3\x80\x80\xE3\x80\x80", 4,
         "AB", "\xC1\xC2"},
        {"odd unicode input", 13488, 819, Bytes("\0A\0", 3), 16, Bytes("\0B", 2), "B"},
        {"latin to ucs-2", 819, 13488, "xyz", 2, "AB", Bytes("\0A\0B", 4)},
    };
    for (const Case& c : cases) {
        KovIcuConverter* conv = nullptr;
        ASSERT_EQ(KovICU_Init(startup_, c.from, c.to, &conv), 0) << c.what;
        std::vector<char> buf(64);
        size_t len = c.spoil_cap;
        // The spoiling conversion has to fail, or the case would prove nothing about what is left
        // behind.
        EXPECT_NE(KovICU_Convert(conv, c.spoil.data(), c.spoil.size(), buf.data(), &len), 0)
            << c.what;
        KovICU_Term(conv);
        KovIcuConverter* again = nullptr;
        ASSERT_EQ(KovICU_Init(startup_, c.from, c.to, &again), 0) << c.what;
        // Only the address of the closed handle is compared. The check relies on nothing else
        // being opened between the close and this opening.
        EXPECT_EQ(again, conv) << c.what;
        len = buf.size();
        EXPECT_EQ(KovICU_Convert(again, c.in.data(), c.in.size(), buf.data(), &len), 0) << c.what;
        EXPECT_EQ(Bytes(buf.data(), len), c.out) << c.what;
        KovICU_Term(again);
    }
    // Other pages: a handle of their own, converting their way.
    KovIcuConverter *to37 = nullptr, *to500 = nullptr;
    ASSERT_EQ(KovICU_Init(startup_, 819, 37, &to37), 0);
    KovICU_Term(to37);
    ASSERT_EQ(KovICU_Init(startup_, 819, 500, &to500), 0);
    // The closed handle for page 37 must not be given out for page 500. The output below confirms
    // it: "[" is 4A in page 500 but BA in page 37.
    EXPECT_NE(to500, to37);
    char out[4];
    size_t len = sizeof out;
    ASSERT_EQ(KovICU_Convert(to500, "[", 1, out, &len), 0);
    EXPECT_EQ(Bytes(out, len), "\x4A");
    KovICU_Term(to500);
    // A new start-up keeps nothing of the last one's handles.
    KovICU_Shutdown(startup_);
    // Stored in `startup_` so that `TearDown` shuts down the new block. No address is compared
    // after this, since a new allocation may happen to land where an old handle was.
    ASSERT_EQ(KovICU_Startup(&startup_, nullptr), 0);
    KovIcuConverter* fresh = nullptr;
    ASSERT_EQ(KovICU_Init(startup_, 819, 37, &fresh), 0);
    len = sizeof out;
    ASSERT_EQ(KovICU_Convert(fresh, "A", 1, out, &len), 0);
    EXPECT_EQ(Bytes(out, len), "\xC1");
    KovICU_Term(fresh);
}

TEST_F(IcuTest, NamesAndNumbers) {
    char name[KOVICU_NAME_MAX + 1];
    ASSERT_EQ(KovICU_CodePageToCodeSet(startup_, 37, name), 0);
    EXPECT_STREQ(name, "cp037");
    ASSERT_EQ(KovICU_CodePageToCodeSet(startup_, 1208, name), 0);
    EXPECT_STREQ(name, "UTF-8");
    ASSERT_EQ(KovICU_CodePageToCodeSet(startup_, 13488, name), 0);
    EXPECT_STREQ(name, "UCS-2");
    // A page without a map entry still gets a name, "ibm-" and the number padded to three digits.
    ASSERT_EQ(KovICU_CodePageToCodeSet(startup_, 5, name), 0);
    EXPECT_STREQ(name, "ibm-005");
    EXPECT_EQ(KovICU_CodePageToCodeSet(startup_, 0, name), KOVICU_RC_BAD_CODEPAGE);
    EXPECT_EQ(KovICU_CodePageToCodeSet(nullptr, 37, name), KOVICU_RC_FAILED);
    EXPECT_EQ(KovICU_CodeSetToCodePage(startup_, "CP500"), 500);
    // The two directions are not mirror images: 13488 is named "UCS-2", but that name leads back
    // to 1200. An unknown name gives 0, which is itself refused as a page number.
    EXPECT_EQ(KovICU_CodeSetToCodePage(startup_, "UCS-2"), 1200);
    EXPECT_EQ(KovICU_CodeSetToCodePage(startup_, "UTF-8"), 1208);
    EXPECT_EQ(KovICU_CodeSetToCodePage(startup_, "no-such"), 0);
}

TEST(IcuClasses, Table) {
    // Each row asks one class function about one page. Classes are narrower than they sound: 1208
    // is neither single-byte nor "UNICODE", and 1200 is not ASCII.
    struct {
        bool (*test)(int32_t);
        int32_t cp;
        bool expected;
    } const cases[] = {
        {KovICU_IsSBCS, 1208, false},    {KovICU_IsDBCS, 1233, true},
        {KovICU_IsASCII, 500, false},    {KovICU_IsMBCS, 932, true},
        {KovICU_IsEBCDIC, 930, true},    {KovICU_IsEBCDIC, 836, true},
        {KovICU_IsEBCDIC, 1149, true},   {KovICU_IsASCII, 850, true},
        {KovICU_IsBIDI, 424, true},      {KovICU_IsBIDI, 37, false},
        {KovICU_IsUTF32, 1232, true},    {KovICU_IsUNICODE, 13488, true},
        {KovICU_IsUNICODE, 1208, false}, {KovICU_IsEBCDICStatefull, 5035, true},
        {KovICU_IsSBCS, 37, true},       {KovICU_IsSBCS, 939, false},
        {KovICU_IsASCII, 1200, false},   {KovICU_IsMBCS, 1386, true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.test(c.cp), c.expected) << c.cp;
}

// Start-up from map files written for the test.
class MapFileTest : public ::testing::Test {
  protected:
    std::string Dir(const std::string& content) {
        std::string dir = zeltest::MakeScratchDir("zelicu_map");
        // Binary mode keeps the line ends as given. The temporary stream is closed at the end of
        // the statement, so the file is complete before the path is returned.
        std::ofstream(dir + "/zelcpcs.cfg", std::ios::binary) << content;
        dirs_.push_back(dir);
        return dir;
    }
    void TearDown() override {
        for (auto& d : dirs_) std::filesystem::remove_all(d);
    }
    std::vector<std::string> dirs_;
};

TEST_F(MapFileTest, LinesAreReadByTheRules) {
    const std::string long_name(70, 'n');
    // Six kinds of line are mixed and four entries must result, in file order: 37, 1140, 7 and 8.
    // A line that starts with a blank is skipped, as are the empty line and "99" with only a
    // comment; a tab separates as well as a space, and trailing blanks and the carriage return are
    // not part of the name.
    std::string content =
        "# comment\n"
        " 500 cp500\n"
        "37 cp037 # trailing comment\n"
        "1140\tcp1140   \r\n"
        "99 # only a comment\n"
        "\n"
        "7 " +
        long_name + "\n" + "8 " + std::string(5000, 'x') + "\n";
    KovIcuStartup* s = nullptr;
    ASSERT_EQ(KovICU_Startup(&s, Dir(content).c_str()), 0);
    ASSERT_EQ(s->count, 4);
    EXPECT_EQ(s->entries[0].codepage, 37);
    EXPECT_STREQ(s->entries[0].name, "cp037");
    EXPECT_EQ(s->entries[1].codepage, 1140);
    EXPECT_STREQ(s->entries[1].name, "cp1140");
    EXPECT_EQ(s->entries[2].codepage, 7);
    EXPECT_EQ(std::string(s->entries[2].name), long_name.substr(0, 64));
    // The 5000-character name is cut to 64 like the shorter one, and the rest of its line must not
    // be taken for further lines.
    EXPECT_EQ(std::strlen(s->entries[3].name), 64u);
    char name[KOVICU_NAME_MAX + 1];
    ASSERT_EQ(KovICU_CodePageToCodeSet(s, 500, name), 0);
    EXPECT_STREQ(name, "ibm-500");  // the skipped line does not count
    KovICU_Shutdown(s);
}

TEST_F(MapFileTest, BadLinesAndMissingFileFailStartUp) {
    // Letters after the number, no name, the wrong order, and a number too large for 32 bits. Each
    // follows a good line, so a single bad line must fail the whole start-up.
    for (const char* bad : {"37x cp037\n", "37\n", "cp037 37\n", "99999999999 x\n"}) {
        // A non-null marker that is never dereferenced: the null found afterwards proves that a
        // failed start-up clears the pointer.
        KovIcuStartup* s = reinterpret_cast<KovIcuStartup*>(1);
        EXPECT_EQ(KovICU_Startup(&s, Dir(std::string("850 cp850\n") + bad).c_str()),
                  KOVICU_RC_FAILED)
            << bad;
        EXPECT_EQ(s, nullptr);
    }
    KovIcuStartup* s = nullptr;
    std::string empty = Dir("");
    std::filesystem::remove(empty + "/zelcpcs.cfg");
    EXPECT_EQ(KovICU_Startup(&s, empty.c_str()), KOVICU_RC_FAILED);
    EXPECT_EQ(s, nullptr);
    // Without a directory argument the list in the variable is used. Only its first directory
    // holds a map, and that is enough.
    setenv("VTLOCPATH", (Dir("850 cp850\n") + ":" + empty).c_str(), 1);
    ASSERT_EQ(KovICU_Startup(&s, nullptr), 0);
    EXPECT_EQ(s->count, 1);
    KovICU_Shutdown(s);
}

TEST_F(IcuTest, CodePageStrings) {
    // Arrays, not pointers to literals, because the conversion writes into the text itself. Here
    // the result fits exactly: the two bytes of the sharp s become "SS".
    char utf8[] =
        "stra\xC3\x9F"
        "e";
    EXPECT_STREQ(KovICU_cp_strupr(startup_, 1208, utf8), "STRASSE");
    char latin[] =
        "stra\xDF"
        "e";  // grows by one: cut, never past the text
    // "STRASSE" needs 7 bytes and the text has 6. A cut leaves one character less than would fit,
    // hence "STRAS" and not "STRASS".
    EXPECT_STREQ(KovICU_cp_strupr(startup_, 819, latin), "STRAS");
    char ebcdic[] = "\xC1\xC2";  // "AB" in 37
    EXPECT_STREQ(KovICU_cp_strlwr(startup_, 37, ebcdic), "\x81\x82");
    EXPECT_EQ(KovICU_cp_strlen(startup_, 1208, "a\xC3\xA9"), 2);
    char dest[8] = "abc";
    EXPECT_STREQ(KovICU_cp_strcat(startup_, 819, dest, sizeof dest, "de"), "abcde");
    // The 8 bytes hold 7 characters and the terminator, but the joined text has 10. The cut again
    // stops one character short of what fits, after 6.
    EXPECT_STREQ(KovICU_cp_strcat(startup_, 819, dest, sizeof dest, "fghij"), "abcdef");
    char bad[] = "abc";
    // With an unusable page the text comes back unchanged, not as a null pointer.
    EXPECT_STREQ(KovICU_cp_strupr(startup_, 0, bad), "abc");
}

TEST(IcuUtf16, Helpers) {
    // Allocated with `malloc` and passed by address because upper-casing may need a larger buffer:
    // "a" and sharp s take 3 units with the terminator, "ASS" takes 4. Whatever `text` points to
    // afterwards is what must be freed.
    auto* text = static_cast<UChar*>(std::malloc(3 * sizeof(UChar)));
    std::memcpy(text, u"a\u00DF", 3 * sizeof(UChar));
    EXPECT_EQ(KovICU_u_strToUpper(&text, -1, ""), 3);
    EXPECT_EQ(std::u16string(text), u"ASS");
    std::free(text);
    UChar rep[] = u"a_b_c";
    EXPECT_EQ(std::u16string(KovICU_u_charrep(rep, -1, '_', ' ')), u"a b c");
    EXPECT_EQ(KovICU_u_strncasecmp(u"ABC", u"abd", 2), 0);
    EXPECT_EQ(KovICU_u_strlen_inbyte(u"abc"), 6);
    UChar hay[] = u"abcabc";
    // The match is the second "bc", at unit 4, and not the first one at unit 1.
    EXPECT_EQ(KovICU_u_strFindLast(hay, -1, u"bc", -1), hay + 4);
}

TEST(IcuRecords, SearchSkipsControlUnitsAndReportsPartialRecords) {
    // Two records of 5 units, "XYabc" and "ZZdef". Each of the two flags after the record length
    // skips one leading unit: with both set "XY" is not found, with one set "Yab" is. The last
    // flag asks for an exact match of case.
    const std::u16string fixed = u"XYabcZZdef";
    EXPECT_EQ(KovICU_SrchFixedRecords_strFindFirst(fixed.data(), 2, 5, true, true, u"XY", true), 0);
    EXPECT_EQ(KovICU_SrchFixedRecords_strFindFirst(fixed.data(), 2, 5, false, false, u"XY", true),
              1);
    EXPECT_EQ(KovICU_SrchFixedRecords_strFindFirst(fixed.data(), 2, 5, true, true, u"DEF", false),
              1);
    EXPECT_EQ(KovICU_SrchFixedRecords_strFindFirst(fixed.data(), 2, 5, true, true, u"DEF", true),
              0);
    EXPECT_EQ(KovICU_SrchFixedRecords_strFindFirst(fixed.data(), 2, 5, true, false, u"Yab", true),
              1);

    // The length is given because the text contains a zero unit, which the search for "A B" has to
    // match as a blank.
    const std::u16string stream(u" a\0b\n cd\n ef", 12);
    int32_t partial = -1;
    EXPECT_EQ(KovICU_SrchStreamRecords_strFindFirst(stream.data(), 12, u'\n', true, false, u"A B",
                                                    false, &partial),
              1);
    EXPECT_EQ(KovICU_SrchStreamRecords_strFindFirst(stream.data(), 12, u'\n', true, false, u"EF",
                                                    false, &partial),
              0);
    // The last record, " ef", has no newline: it is not searched, and its 3 units are reported as
    // the partial rest.
    EXPECT_EQ(partial, 3);

    std::vector<unsigned char> block;
    // Writes a record as a two-byte length, high byte first, followed by the text. The length
    // counts the text bytes only, so " ab" declares 6; `declared` is passed separately so that a
    // record can lie about it.
    auto add = [&](const std::u16string& r, int declared) {
        block.push_back(static_cast<unsigned char>(declared >> 8));
        block.push_back(static_cast<unsigned char>(declared & 0xFF));
        const auto* b = reinterpret_cast<const unsigned char*>(r.data());
        block.insert(block.end(), b, b + r.size() * 2);
    };
    add(u" ab", 6);
    add(u" cd", 6);
    add(u" ef", 40);  // claims more than the block holds
    partial = -1;
    EXPECT_EQ(
        KovICU_SrchVariableRecords_strFindFirst(block.data(), static_cast<int32_t>(block.size()),
                                                true, false, u"CD", false, &partial),
        1);
    EXPECT_EQ(
        KovICU_SrchVariableRecords_strFindFirst(block.data(), static_cast<int32_t>(block.size()),
                                                true, false, u"EF", false, &partial),
        0);
    // Counted in bytes here: the 2 length bytes and the 6 text bytes of the record that is not
    // complete.
    EXPECT_EQ(partial, 8);
}

TEST(IcuArgs, GetoptFollowsThePosixRules) {
    // The option string is "a:b", so "a" takes an argument, either attached or as the next word,
    // and "b" takes none. An "a" without its argument gives ':', an unknown letter '?'. A "--" is
    // stepped over, leaving index 2, while a lone "-" ends the options and stays at index 1.
    struct {
        std::vector<const char*> args;
        std::vector<int> results;
        const char* last_arg;
        int last_index;
    } const cases[] = {
        {{"p", "-ab"}, {'a'}, "b", 2},        {{"p", "-a", "x"}, {'a'}, "x", 3},
        {{"p", "-a"}, {':'}, nullptr, 2},     {{"p", "--", "-b"}, {-1}, nullptr, 2},
        {{"p", "-z"}, {'?'}, nullptr, 2},     {{"p", "-bb", "x"}, {'b', 'b', -1}, nullptr, 2},
        {{"p", "-", "-b"}, {-1}, nullptr, 1},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv;
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        char** same = nullptr;
        int argc = ZelICU_ArgcArgvInit(static_cast<int>(argv.size()), argv.data(), &same);
        EXPECT_EQ(same, argv.data());
        // The position inside a word such as "-bb" is carried from call to call in this structure,
        // so it has to start zeroed for each argument list.
        ZelOSGetoptState st{};
        int rc = 0;
        for (int expected : c.results) {
            rc = ZelICU_getopt(argc, argv.data(), nullptr, "a:b", nullptr, &st);
            EXPECT_EQ(rc, expected) << c.args[1];
        }
        if (rc != -1) {
            EXPECT_STREQ(st.argument, c.last_arg) << c.args[1];
        }
        EXPECT_EQ(st.index, c.last_index) << c.args[1];
        ZelICU_ArgcArgvTerm(argc, argv.data());
    }
}

TEST(IcuBidiPositions, RunsMapBetweenLogicalAndVisual) {
    // "ab " and four Hebrew letters in page 1255.
    const char* text = "ab \xF9\xEC\xE5\xED";
    // Both values are read and then overwritten, so each call below starts from the result of the
    // one before.
    int32_t start = 3, length = 1;
    KovICU_SetDoBidiReorder(false, false);
    EXPECT_EQ(KovICU_VisToLogPos(1255, text, &start, &length, true), 0);
    EXPECT_EQ(start, 3);
    KovICU_SetDoBidiReorder(true, false);
    EXPECT_EQ(KovICU_VisToLogPos(1255, text, &start, &length, true), 0);
    // The Hebrew letters fill positions 3 to 6 and are shown in reverse, so the visual position 3
    // is the logical position 6. The call with `false` maps 6 back to 3.
    EXPECT_EQ(start, 6);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(KovICU_VisToLogPos(1255, text, &start, &length, false), 0);
    EXPECT_EQ(start, 3);
    // The range would end at 14 in a text of 7. Mapped alone, position 5 would become 4, so the
    // unchanged 5 shows that nothing was done.
    start = 5, length = 9;  // outside the text: left alone
    EXPECT_EQ(KovICU_VisToLogPos(1255, text, &start, &length, true), 0);
    EXPECT_EQ(start, 5);
    // The setting outlives the call and the test, so it is switched off again for whatever runs
    // next.
    KovICU_SetDoBidiReorder(false, false);
}

}  // namespace
}  // namespace zelicu_test
