// The parameter-buffer engine: where each edit puts its text, how sections
// and keys are found in both header forms, the right-to-left header rewrite,
// and the capacity and bad-text refusals that leave a text as it was.
#include "content/zelparms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "content/zelparmsp.h"

namespace zelparms_test {

namespace {

// A full-size parameter buffer holding a copy of a text.
class Buffer {
  public:
    explicit Buffer(const std::string& text = "") : bytes_(PARMS_BUFFER_SIZE, '\0') {
        memcpy(bytes_.data(), text.data(), text.size());
    }
    char* data() { return bytes_.data(); }
    std::string str() const { return bytes_.data(); }

  private:
    std::vector<char> bytes_;
};

int Write(Buffer& b, const char* section, const char* key, const char* value) {
    return KovPARMP_AddOrReplaceEntry(b.data(), PARMS_BUFFER_SIZE, section, key, value);
}

std::string ValueOf(const std::string& text, const char* section, const char* key) {
    const char* value = KovPARMP_Value(text.c_str(), section, key);
    return value == nullptr ? "<none>" : std::string(value, KovPARMP_ValueLength(value));
}

TEST(ParmsEngine, EditSequenceProducesExactText) {
    Buffer b("[@_FIXED_@]\nCC=A\nLRECL=80\n>View1<\nZOOM=50\n");
    ASSERT_EQ(Write(b, "@_FIXED_@", "X", "1"), PARMS_OK);
    ASSERT_EQ(Write(b, "@_FIXED_@", "Y", "2"), PARMS_OK);
    ASSERT_EQ(Write(b, "@_FIXED_@", "Z", "3"), PARMS_OK);
    ASSERT_EQ(Write(b, "@_FIXED_@", "CC", "ANSI1"), PARMS_OK);  // replaced where it stands
    ASSERT_EQ(Write(b, "View1", "BKCOL", "RED"), PARMS_OK);     // first in an angle section
    ASSERT_EQ(Write(b, "New", "K", "v"), PARMS_OK);             // appended in bracket form
    ASSERT_EQ(Write(b, "View1", "ZOOM", ""), PARMS_OK);         // emptied value
    KovPARMP_RemoveEntry(b.data(), "@_FIXED_@", "LRECL");
    KovPARMP_RemoveEntry(b.data(), "@_FIXED_@", "MISSING");
    EXPECT_EQ(b.str(),
              "[@_FIXED_@]\nZ=3\nY=2\nX=1\nCC=ANSI1\n>View1<\nBKCOL=RED\nZOOM=\n[New]\nK=v\n");
}

TEST(ParmsEngine, LookupsRespectSectionsAndHeaderForms) {
    const std::string text =
        "K=before any header\n"
        ">A<\nK=a\n"
        ">B<\nK=b\nONLYB=1\n"
        "x[AB]\n"  // not at the start of a line: no header
        "[AB]\nK=ab\n"
        "[A]\nK=bracket\n";
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"A", "K", "bracket"},  // bracket form wins over the angle form
        {"B", "K", "b"},         {"B", "ONLYB", "1"},       {"AB", "K", "ab"},
        {"ABC", "K", "<none>"},  {"AB", "ONLYB", "<none>"}, {"", "K", "<none>"},
        {"B", "ONLY", "<none>"},  // a key is matched whole
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ValueOf(text, c.section, c.key), c.expected) << c.section << "/" << c.key;
    }
    // In an all-angle text a key of the second section is not in the first.
    EXPECT_EQ(ValueOf(">A<\nK=a\n>B<\nONLYB=1\n", "A", "ONLYB"), "<none>");
    EXPECT_EQ(KovPARMP_FindSection(nullptr, "A"), nullptr);
    EXPECT_EQ(KovPARMP_FindEntry(nullptr, "A"), nullptr);
}

TEST(ParmsEngine, StrayOpeningLineDoesNotHideLaterHeader) {
    // A line that begins with "[" but is no header must not swallow the
    // header after it.
    EXPECT_EQ(ValueOf("[broken\n[A]\nK=1\n", "A", "K"), "1");
    EXPECT_EQ(ValueOf(">broken\n>A<\nK=1\n", "A", "K"), "1");
}

TEST(ParmsEngine, ValuesAreTakenAsTheyStand) {
    const std::string text = "[S]\nK= a=b \r\nE=\nN\nM==\n";
    EXPECT_EQ(ValueOf(text, "S", "K"), " a=b \r");
    EXPECT_EQ(ValueOf(text, "S", "E"), "");
    EXPECT_EQ(ValueOf(text, "S", "N"), "<none>");  // no "=": no entry
    EXPECT_EQ(ValueOf(text, "S", "M"), "=");
}

TEST(ParmsEngine, ReplacementShiftsTheRestByteForByte) {
    const std::string before = "[S]\nA=1\nB=xyz\n[T]\nC=2\n";
    Buffer b(before);
    ASSERT_EQ(Write(b, "S", "A", "12345"), PARMS_OK);
    EXPECT_EQ(b.str(), "[S]\nA=12345\nB=xyz\n[T]\nC=2\n");
    EXPECT_EQ(b.str().substr(11), before.substr(7));
    ASSERT_EQ(Write(b, "S", "A", "9"), PARMS_OK);
    EXPECT_EQ(b.str(), "[S]\nA=9\nB=xyz\n[T]\nC=2\n");
}

TEST(ParmsEngine, FirstWriteIntoEmptyText) {
    Buffer b;
    ASSERT_EQ(Write(b, "S", "K", "v"), PARMS_OK);
    EXPECT_EQ(b.str(), "[S]\nK=v\n");
}

TEST(ParmsEngine, NewSectionAfterAngleHeadersAndUnterminatedLastLine) {
    Buffer b(">A<\nK=1\n");
    ASSERT_EQ(Write(b, "B", "K", "2"), PARMS_OK);
    EXPECT_EQ(b.str(), ">A<\nK=1\n[B]\nK=2\n");
    EXPECT_EQ(ValueOf(b.str(), "A", "K"), "1");
    EXPECT_EQ(ValueOf(b.str(), "B", "K"), "2");

    // The last line lacks its newline: the new header still starts a line
    // and the old value stays whole.
    Buffer c("[A]\nK=1");
    ASSERT_EQ(Write(c, "B", "K", "2"), PARMS_OK);
    EXPECT_EQ(c.str(), "[A]\nK=1\n[B]\nK=2\n");
}

TEST(ParmsEngine, DeleteSection) {
    struct Case {
        const char* text;
        const char* name;
        const char* expected;
    } cases[] = {
        {"[A]\nK=1\n[B]\nK=2\nL=3\n", "B", "[A]\nK=1\n"},  // last section: to the end
        {"[A]\nK=1\n>B<\nK=2\n", "A", ">B<\nK=2\n"},       // stops at an angle header
        {">A<\nK=1\n[B]\nK=2\n", "A", "[B]\nK=2\n"},       // angle section itself
        {"[A]\nK=1\n", "C", "[A]\nK=1\n"},                 // absent: nothing
        {"[A]\n[B]\nK=2\n", "A", "[B]\nK=2\n"},            // empty body
    };
    for (const Case& c : cases) {
        Buffer b(c.text);
        KovPARMP_DeleteSection(b.data(), c.name);
        EXPECT_EQ(b.str(), c.expected) << c.text;
    }
}

TEST(ParmsEngine, FixBufferRewritesOnlyHeaderLinesFor420) {
    const std::string text = "[@_FIXED_@]\nK=[x]\n[open\n[V]\n";
    Buffer b(text);
    ParmsFixBuffer(b.data(), 850);
    EXPECT_EQ(b.str(), text);
    ParmsFixBuffer(b.data(), 420);
    EXPECT_EQ(b.str(), ">@_FIXED_@<\nK=[x]\n[open\n>V<\n");
    EXPECT_EQ(ParmsFixBuffer(nullptr, 420), nullptr);
}

TEST(ParmsEngine, ConvertViewBothWaysAndBounded) {
    char out[32];
    EXPECT_TRUE(KovPARMP_ConvertView("A,B", PARMS_VIEW_TO_STORED, out, sizeof out));
    EXPECT_STREQ(out,
                 "A\x01"
                 "B");
    EXPECT_TRUE(
        KovPARMP_ConvertView("A\x01"
                             "B",
                             PARMS_VIEW_TO_NAME, out, sizeof out));
    EXPECT_STREQ(out, "A,B");
    char small[4];
    EXPECT_FALSE(KovPARMP_ConvertView("ABCDEF", PARMS_VIEW_TO_STORED, small, sizeof small));
    EXPECT_STREQ(small, "ABC");
}

TEST(ParmsEngine, InitReturnsItsHandle) {
    int handle = 0;
    EXPECT_EQ(ParmsInit(&handle, 850), &handle);
    EXPECT_EQ(ParmsInit(nullptr), nullptr);
    EXPECT_EQ(KovPARMP_MinInt(3, -2), -2);
}

// ---- Capacity and bad text ----------------------------------------------------

// A small block followed by guard bytes that no edit may touch.
struct Guarded {
    static constexpr size_t kCapacity = 24;
    char bytes[kCapacity + 8];
    explicit Guarded(const char* text) {
        memset(bytes, '#', sizeof bytes);
        strcpy(bytes, text);
    }
    bool GuardIntact() const {
        for (size_t i = kCapacity; i < sizeof bytes; ++i) {
            if (bytes[i] != '#') return false;
        }
        return true;
    }
};

TEST(ParmsCapacity, EditsThatDoNotFitLeaveTheTextAlone) {
    // "[S]\nK=v\n" is 8 bytes; 23 characters and the terminator fill 24.
    struct Case {
        const char* text;
        const char* section;
        const char* key;
        const char* value;
        int result;
        const char* expected;
    } cases[] = {
        {"[S]\nK=v\n", "S", "K", "123456789012345xy", PARMS_NO_ROOM, "[S]\nK=v\n"},
        {"[S]\nK=v\n", "S", "K", "123456789012345x", PARMS_OK, "[S]\nK=123456789012345x\n"},
        {"[S]\nK=v\n", "S", "LONGKEY", "1234567", PARMS_NO_ROOM, "[S]\nK=v\n"},
        {"[S]\nK=v\n", "S", "LONGKEY", "123456", PARMS_OK, "[S]\nLONGKEY=123456\nK=v\n"},
        // A new section whose header fits but whose entry does not.
        {"[S]\nK=v\n", "TT", "KEY", "123456", PARMS_NO_ROOM, "[S]\nK=v\n"},
        {"[S]\nK=v\n", "TT", "KEY", "12345", PARMS_OK, "[S]\nK=v\n[TT]\nKEY=12345\n"},
    };
    for (const Case& c : cases) {
        Guarded g(c.text);
        EXPECT_EQ(
            KovPARMP_AddOrReplaceEntry(g.bytes, Guarded::kCapacity, c.section, c.key, c.value),
            c.result)
            << c.key << "=" << c.value;
        EXPECT_STREQ(g.bytes, c.expected);
        EXPECT_TRUE(g.GuardIntact());
    }
}

TEST(ParmsCapacity, LowLevelInsertsCheckTheirRoom) {
    Guarded g("[S]\nK=v\n");
    char* body = g.bytes + 4;
    EXPECT_EQ(KovPARMP_AddLine(g.bytes, Guarded::kCapacity, body, "0123456789abcde"),
              PARMS_NO_ROOM);
    EXPECT_EQ(KovPARMP_AddEntry(g.bytes, Guarded::kCapacity, body, "0123456", "89abcde"),
              PARMS_NO_ROOM);
    EXPECT_EQ(KovPARMP_AddSection(g.bytes, Guarded::kCapacity, "0123456789abc", nullptr),
              PARMS_NO_ROOM);
    EXPECT_EQ(KovPARMP_ReplaceValue(g.bytes, Guarded::kCapacity, g.bytes + 6, "0123456789abcdefg"),
              PARMS_NO_ROOM);
    EXPECT_STREQ(g.bytes, "[S]\nK=v\n");
    EXPECT_EQ(KovPARMP_AddLine(g.bytes, Guarded::kCapacity, body, "0123456789abcd"), PARMS_OK);
    EXPECT_STREQ(g.bytes, "[S]\n0123456789abcd\nK=v\n");
    EXPECT_TRUE(g.GuardIntact());
}

TEST(ParmsCapacity, TextNotTerminatedWithinCapacityIsRefused) {
    char bytes[8];
    memset(bytes, 'x', sizeof bytes);
    EXPECT_EQ(KovPARMP_AddOrReplaceEntry(bytes, sizeof bytes, "S", "K", "v"), PARMS_BAD_TEXT);
    EXPECT_EQ(KovPARMP_AddOrReplaceEntry(nullptr, sizeof bytes, "S", "K", "v"), PARMS_BAD_TEXT);
    EXPECT_EQ(std::string(bytes, sizeof bytes), "xxxxxxxx");
}

// A full-size text that starts with `head` and leaves exactly `room` bytes.
std::string Filled(const std::string& head, size_t room) {
    std::string text = head + "FILL=";
    text.append(PARMS_BUFFER_SIZE - 1 - room - text.size() - 1, 'f');
    text += '\n';
    return text;
}

TEST(ParmsCapacity, FullSizeBufferThroughPublicSetters) {
    auto filled = [](size_t room) { return Filled("[@_FIXED_@]\n", room); };
    // "CDPG=1234\n" needs 10 bytes.
    Buffer tight(filled(9));
    ParmsSetCodepage(tight.data(), 1234);
    EXPECT_EQ(ParmsLastEditResult(), PARMS_NO_ROOM);
    EXPECT_EQ(tight.str(), filled(9));
    EXPECT_EQ(ParmsGetCodepage(tight.data()), 850);

    Buffer exact(filled(10));
    ParmsSetCodepage(exact.data(), 1234);
    EXPECT_EQ(ParmsLastEditResult(), PARMS_OK);
    EXPECT_EQ(exact.str().size(), static_cast<size_t>(PARMS_BUFFER_SIZE - 1));
    EXPECT_EQ(ParmsGetCodepage(exact.data()), 1234);
}

TEST(ParmsCapacity, MultiKeySettersAreAllOrNothing) {
    // Room for the VIEWS key but not for the view's own section as well.
    std::string text = Filled("[@_FIXED_@]\n", std::string("VIEWS=V1\n").size() + 2);
    Buffer b(text);
    ParmsAddView(b.data(), "V1");
    EXPECT_EQ(ParmsLastEditResult(), PARMS_NO_ROOM);
    EXPECT_EQ(b.str(), text);

    // Room for the first of the two page-range keys only.
    text = Filled("[@_PRINT_OPTIONS_@]\n", std::string("PAGE_RANGE_BGN_1=1\n").size() + 2);
    Buffer pages(text);
    ParmsSetPrtOptionsPageRange(pages.data(), 1, 2, 1);
    EXPECT_EQ(ParmsLastEditResult(), PARMS_NO_ROOM);
    EXPECT_EQ(pages.str(), text);
}

TEST(ParmsBadText, LineStructureCannotBeBrokenByAValueOrKey) {
    const std::string text = "[S]\nK=v\n";
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"S", "K", "x\n[@_FIXED_@]\nUSEPREVIEWEXIT=1"},  // newline in a value
        {"S", "A=B", "x"},                               // "=" in a key
        {"S", "K\nL", "x"},                              // newline in a key
        {"S", "[T]", "x"},                               // key that would end the body
        {"S", ">T", "x"},
        {"S\n[T]", "K", "x"},  // newline in a section name
        {nullptr, "K", "x"},
        {"S", nullptr, "x"},
        {"S", "K", nullptr},
    };
    for (const Case& c : cases) {
        Buffer b(text);
        EXPECT_EQ(
            KovPARMP_AddOrReplaceEntry(b.data(), PARMS_BUFFER_SIZE, c.section, c.key, c.value),
            PARMS_BAD_TEXT);
        EXPECT_EQ(b.str(), text);
    }
    Buffer b(text);
    ParmsSetPrtOptionsRecipientAttn(b.data(), "Bob\nSFax=1");
    EXPECT_EQ(ParmsLastEditResult(), PARMS_BAD_TEXT);
    EXPECT_EQ(b.str(), text);
    ParmsSetPrtOptionsRecipientAttn(b.data(), "Bob");
    EXPECT_EQ(ParmsLastEditResult(), PARMS_OK);
    EXPECT_EQ(ParmsSetCodepage(nullptr, 1), nullptr);
    EXPECT_EQ(ParmsLastEditResult(), PARMS_BAD_TEXT);
}

}  // namespace
}  // namespace zelparms_test
