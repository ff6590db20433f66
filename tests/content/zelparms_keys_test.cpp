// The keys of the parameter buffer: defaults when a key is missing, every
// keyword table read and written, floats with either decimal separator,
// fields, logical views with escaped names, print options and the sections
// named by callers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "content/zelparms.h"
#include "content/zelparmsp.h"

namespace zelparms_keys_test {

namespace {

// A zero-filled writable block of PARMS_BUFFER_SIZE bytes that the setters edit in place. The
// tests read it back as a C string, so whatever an edit leaves behind the terminator plays no part
// in a comparison.
class Buffer {
  public:
    // Copies the characters without a terminator; the zero fill supplies it. The starting text
    // therefore has to be shorter than PARMS_BUFFER_SIZE.
    explicit Buffer(const std::string& text = "") : bytes_(PARMS_BUFFER_SIZE, '\0') {
        memcpy(bytes_.data(), text.data(), text.size());
    }
    char* data() { return bytes_.data(); }
    std::string str() const { return bytes_.data(); }

  private:
    std::vector<char> bytes_;
};

// Takes ownership of a heap text handed out by a getter.
std::string Take(char* text) {
    if (text == nullptr) return "<none>";
    std::string copy = text;
    // The getter's text comes from the C heap, so it is released with free, after the copy has
    // been made.
    free(text);
    return copy;
}

// Looks up the stored characters directly, past the typed getters, so a test can see the exact
// keyword or the escaped name that a setter wrote.
std::string ValueOf(const std::string& text, const char* section, const char* key) {
    const char* value = KovPARMP_Value(text.c_str(), section, key);
    // The string is built from exactly the reported length, so the lines that follow the value in
    // the buffer do not get into the comparison.
    return value == nullptr ? "<none>" : std::string(value, KovPARMP_ValueLength(value));
}

// ---- Defaults --------------------------------------------------------------------

TEST(ParmsKeys, IntegerDefaultsWhenKeysAreMissing) {
    // Once without any section, once with the sections present but empty.
    for (const char* text : {"", "[@_FIXED_@]\n[V]\n[@_PRINT_OPTIONS_@]\n[@_PageIdentifier_@]\n"}) {
        struct Case {
            const char* name;
            // A std::function because the table mixes plain getters with lambdas that fix the view
            // name to "V".
            std::function<int(const char*)> get;
            // The value for a missing key, which can differ from the one for an unknown keyword:
            // PAGES gives 0 here but 1 for an unknown word, and BKCOL gives 1 here but 2.
            int expected;
        } cases[] = {
            {"CC", ParmsGetCCType, 0},
            {"TRC", ParmsGetTrcPresent, 0},
            {"PR", ParmsGetPrMode, 0},
            {"RECFM", ParmsGetRecFm, 2},
            {"CDPG", ParmsGetCodepage, 850},
            {"LNCT", ParmsGetLinecount, 0},
            {"LRECL", ParmsGetLrecl, 1},
            {"ORIENT", ParmsGetOrient, 0},
            {"PAGES", ParmsGetPages, 0},
            {"PAGEHDRROWS", ParmsGetNumPageHeaderRows, 0},
            {"FLDHDRROWS", ParmsGetNumFieldHeaderRows, 0},
            {"VALROW", ParmsGetHeaderValidationRow, 0},
            {"VALCOL", ParmsGetHeaderValidationCol, 0},
            {"USEPREVIEWEXIT", ParmsGetUsePreviewExit, 0},
            {"MORVASYNCH", ParmsGetMorvaSynch, 1},
            {"FLDs", ParmsGetNumFields, 0},
            {"VIEWS", ParmsGetNumViews, 0},
            {"BKCOL", [](const char* b) { return ParmsGetViewBackgroundColor(b, "V"); }, 1},
            {"HDCOL", [](const char* b) { return ParmsGetViewHeadingColor(b, "V"); }, 10},
            {"SACOL", [](const char* b) { return ParmsGetViewSelectedAreaColor(b, "V"); }, 6},
            {"IMGCOLOR", [](const char* b) { return ParmsGetViewImageColor(b, "V"); }, 2},
            {"IMGINT", [](const char* b) { return ParmsGetViewImageIntensity(b, "V"); }, 0},
            {"TXFID", [](const char* b) { return ParmsGetViewTextFidelity(b, "V"); }, 0},
            {"GRAYSCALE", [](const char* b) { return ParmsGetViewGrayscale(b, "V"); }, 0},
            {"OVERSTRIKE", [](const char* b) { return ParmsGetViewOverstrike(b, "V"); }, 0},
            {"CONTRAST", [](const char* b) { return ParmsGetViewContrast(b, "V"); }, 128},
            {"BRIGHT", [](const char* b) { return ParmsGetViewBrightness(b, "V"); }, 128},
            {"ZOOM", [](const char* b) { return ParmsGetViewZoom(b, "V"); }, 100},
            {"CPYGRP", [](const char* b) { return ParmsGetViewCopyGroup(b, "V"); }, 1},
            {"LOCKHDR", [](const char* b) { return ParmsGetViewLockHeaderRows(b, "V"); }, 0},
            {"LOCKEDFLDS", [](const char* b) { return ParmsGetViewNumLockedFields(b, "V"); }, 0},
            {"Copies", ParmsGetPrtOptionsCopies, 1},
            {"PageId", ParmsGetLoadPageIdentifier, 0},
        };
        for (const Case& c : cases) EXPECT_EQ(c.get(text), c.expected) << c.name << " in " << text;
        EXPECT_EQ(ParmsGetPaperWidth(text), 0.0f);
        EXPECT_EQ(ParmsGetPaperLength(text), 0.0f);
        // Both start at 7 so that the zeros below show that the getter writes its outputs even
        // when the keys are missing.
        int first = 7, last = 7;
        ParmsGetPrtOptionsPageRange(text, &first, &last, 1);
        EXPECT_EQ(first, 0);
        EXPECT_EQ(last, 0);
    }
}

TEST(ParmsKeys, TextDefaultsWhenKeysAreMissing) {
    for (const char* text : {"", "[@_FIXED_@]\n[@_PRINT_OPTIONS_@]\n[PostProcess]\n"}) {
        EXPECT_EQ(Take(ParmsGetRecordDelimiter(text)), "0A");
        EXPECT_EQ(Take(ParmsGetExtension(text)), "");
        EXPECT_EQ(Take(ParmsGetHeaderValidationValue(text)), "");
        EXPECT_EQ(Take(ParmsGetPrintOptions(text)), "<none>");
        EXPECT_EQ(Take(ParmsGetServerQuentPrintOptions(text)), "<none>");
        EXPECT_EQ(Take(ParmsGetAfpToLineCommand(text)), "<none>");
        EXPECT_EQ(Take(ParmsGetPreviewExitParms(text)), "<none>");
        EXPECT_EQ(Take(ParmsGetDefaultViewName(text)), "<none>");
        EXPECT_EQ(Take(ParmsGetPrtOptionsSenderSubject(text)), "<none>");
        EXPECT_EQ(Take(ParmsGetPrtOptionsFrom(text, 0)), "<none>");
        EXPECT_EQ(Take(ParmsGetPostProcess(text)), "<none>");
        EXPECT_EQ(ParmsGetViewNames(text), nullptr);
    }
    // Without "@_FIXED_@" there is no field block; with it, an empty one.
    EXPECT_EQ(ParmsGetFields(""), nullptr);
    // The field block is a single heap allocation. The unique_ptr releases it even when the ASSERT
    // below leaves the test early.
    std::unique_ptr<ParmsField, decltype(&free)> fields(ParmsGetFields("[@_FIXED_@]\n"), &free);
    ASSERT_NE(fields, nullptr);
    EXPECT_EQ(fields.get()[0].start, 0);
    EXPECT_STREQ(fields.get()[0].name, "");
}

// ---- Keyword tables ----------------------------------------------------------------

struct KeywordKey {
    // Used only in failure messages; the lookup goes by section and key.
    const char* name;
    const char* section;
    const char* key;
    std::function<int(const char*)> get;
    std::function<char*(char*, int)> set;
    // Keyword and code pairs. UnknownValuesAndCodes builds its misspelled words from rows[1], so
    // each key needs at least two rows.
    std::vector<std::pair<const char*, int>> rows;
    // The code the getter returns when the key is present but its word is not in the table. It is
    // independent of the fallback: RECFM reads an unknown word as 2, the code of "D", yet writes
    // "F" for an unknown code.
    int unknownReadsAs;
    // The keyword the setter writes for a code that has no row. For BKCOL this is "WHITE", code 1,
    // while an unknown word reads as 2.
    const char* fallback;
};

// Builds the table that both keyword tests walk, so a key added here gets the round trip and the
// unknown-value checks together.
std::vector<KeywordKey> KeywordKeys() {
    // Gives a view getter the one-argument shape of the other getters by fixing the view name to
    // "V". The inner lambda captures the function pointer by value because it outlives this call.
    auto view = [](int (*get)(const char*, const char*)) {
        return [get](const char* b) { return get(b, "V"); };
    };
    // The same for view setters, which take the view name between the buffer and the code.
    auto viewSet = [](char* (*set)(char*, const char*, int)) {
        return [set](char* b, int code) { return set(b, "V", code); };
    };
    // Shared by the four color keys. The codes do not follow the order of the rows: BLACK is 2 and
    // WHITE is 1, DEFAULT is 10 and BAR is 11.
    const std::vector<std::pair<const char*, int>> colors = {
        {"NONE", 0},   {"BLACK", 2},   {"WHITE", 1}, {"RED", 3},  {"BLUE", 4}, {"GREEN", 5},
        {"YELLOW", 6}, {"MAGENTA", 7}, {"CYAN", 8},  {"GREY", 9}, {"BAR", 11}, {"DEFAULT", 10}};
    // Codes are part of the expectation and not positions in the list: PAGES has CUR as 1 ahead of
    // ALL as 0. Reordering rows matters only through rows[1], which the unknown-value test picks
    // out.
    return {
        {"CC",
         "@_FIXED_@",
         "CC",
         ParmsGetCCType,
         ParmsSetCCType,
         {{"NONE", 0}, {"ANSI", 1}, {"MACH", 2}},
         0,
         "NONE"},
        {"PR",
         "@_FIXED_@",
         "PR",
         ParmsGetPrMode,
         ParmsSetPrMode,
         {{"NONE", 0}, {"SOSI1", 1}, {"SOSI2", 2}, {"SOSI3", 3}},
         0,
         "NONE"},
        {"RECFM",
         "@_FIXED_@",
         "RECFM",
         ParmsGetRecFm,
         ParmsSetRecFm,
         {{"F", 0}, {"V", 1}, {"D", 2}},
         2,
         "F"},
        {"ORIENT",
         "@_FIXED_@",
         "ORIENT",
         ParmsGetOrient,
         ParmsSetOrient,
         {{"0", 0}, {"90", 1}, {"180", 2}, {"270", 3}},
         0,
         "0"},
        {"PAGES",
         "@_FIXED_@",
         "PAGES",
         ParmsGetPages,
         ParmsSetPages,
         {{"CUR", 1}, {"ALL", 0}, {"SEL", 2}},
         1,
         "CUR"},
        {"BKCOL", "V", "BKCOL", view(ParmsGetViewBackgroundColor),
         viewSet(ParmsSetViewBackgroundColor), colors, 2, "WHITE"},
        {"HDCOL", "V", "HDCOL", view(ParmsGetViewHeadingColor), viewSet(ParmsSetViewHeadingColor),
         colors, 2, "DEFAULT"},
        {"SACOL", "V", "SACOL", view(ParmsGetViewSelectedAreaColor),
         viewSet(ParmsSetViewSelectedAreaColor), colors, 2, "YELLOW"},
        {"IMGCOLOR", "V", "IMGCOLOR", view(ParmsGetViewImageColor), viewSet(ParmsSetViewImageColor),
         colors, 2, "BLACK"},
        {"IMGINT",
         "V",
         "IMGINT",
         view(ParmsGetViewImageIntensity),
         viewSet(ParmsSetViewImageIntensity),
         {{"NORM", 0}, {"LITE", 1}, {"NONE", 2}},
         0,
         "NORM"},
        {"TXFID",
         "V",
         "TXFID",
         view(ParmsGetViewTextFidelity),
         viewSet(ParmsSetViewTextFidelity),
         {{"LINE", 0}, {"WORD", 1}, {"CHAR", 2}, {"DRAFT", 3}, {"240", 4}},
         0,
         "LINE"},
        {"GRAYSCALE",
         "V",
         "GRAYSCALE",
         view(ParmsGetViewGrayscale),
         viewSet(ParmsSetViewGrayscale),
         {{"SCALE", 0}, {"COLOR", 1}},
         1,
         "COLOR"},
        {"OVERSTRIKE",
         "V",
         "OVERSTRIKE",
         view(ParmsGetViewOverstrike),
         viewSet(ParmsSetViewOverstrike),
         {{"SEP", 0}, {"MERGE", 1}, {"FULL", 2}},
         0,
         "SEP"},
    };
}

// Writes each code with the setter, checks the stored keyword, then reads it back with the getter.
TEST(ParmsKeywords, EveryRowReadsAndWrites) {
    for (const KeywordKey& k : KeywordKeys()) {
        for (const auto& [keyword, code] : k.rows) {
            // A new buffer for each row, so that a keyword left over from the previous row cannot
            // satisfy the check.
            Buffer b;
            k.set(b.data(), code);
            // Asked directly after the setter because it reports on the last edit.
            EXPECT_EQ(ParmsLastEditResult(), PARMS_OK);
            // The stored word is checked apart from the getter. If setter and getter shared the
            // same wrong keyword, the round trip alone would still pass.
            EXPECT_EQ(ValueOf(b.str(), k.section, k.key), keyword) << k.name << " " << code;
            EXPECT_EQ(k.get(b.data()), code) << k.name << " " << keyword;
        }
    }
}

TEST(ParmsKeywords, UnknownValuesAndCodes) {
    for (const KeywordKey& k : KeywordKeys()) {
        // A code that no row has writes the fallback keyword.
        for (int code : {-1, 12, 99}) {
            // The codes -1, 12 and 99 lie outside every table, whose highest code is 11 for BAR.
            // CC with code 99, for example, must leave CC=NONE.
            Buffer b;
            k.set(b.data(), code);
            EXPECT_EQ(ValueOf(b.str(), k.section, k.key), k.fallback) << k.name << " " << code;
        }
        // Values are compared whole and with regard to case.
        for (std::string value : {std::string("XYZ"), std::string(k.rows[1].first) + "X",
                                  std::string(""), std::string("pink")}) {
            // For CC the words tried are XYZ, ANSIX, the empty text and pink, each followed by
            // ansi. ANSIX would be accepted by a prefix comparison and ansi by one that ignores
            // case.
            std::string lower = k.rows[1].first;
            for (char& c : lower) c = static_cast<char>(tolower(c));
            for (const std::string& v : {value, lower}) {
                // ORIENT has "90" as its second row. Lowering it changes nothing, so it is still a
                // valid keyword and has to be skipped.
                if (v == k.rows[1].first) continue;  // digits have no case
                // With the empty word the key is present and its value is empty, which counts as
                // unknown and not as missing: "PAGES=" reads as 1, although without the key the
                // result is 0.
                std::string text = std::string("[") + k.section + "]\n" + k.key + "=" + v + "\n";
                EXPECT_EQ(k.get(text.c_str()), k.unknownReadsAs) << k.name << "=" << v;
            }
        }
    }
    EXPECT_EQ(ParmsGetCCType("[@_FIXED_@]\nCC=ansi\n"), 0);
    EXPECT_EQ(ParmsGetCCType("[@_FIXED_@]\nCC=ANSI\n"), 1);
    // An unknown color reads as 2, whereas a view without BKCOL gives 1.
    EXPECT_EQ(ParmsGetViewBackgroundColor("[V]\nBKCOL=PINK\n", "V"), 2);
}

// ---- Numbers ---------------------------------------------------------------------

TEST(ParmsNumbers, IntegersFlagsAndFloats) {
    // Reading takes the leading digits and stops at the first other character.
    EXPECT_EQ(ParmsGetLrecl("[@_FIXED_@]\nLRECL=133abc\n"), 133);
    // A present key without digits gives 0, not the 1 that a missing LRECL gives.
    EXPECT_EQ(ParmsGetLrecl("[@_FIXED_@]\nLRECL=abc\n"), 0);
    EXPECT_EQ(ParmsGetLrecl("[@_FIXED_@]\nLRECL=\n5=1\n"), 0);  // never from the next line
    // A number too large for the type is held at the greatest 32-bit signed value instead of
    // wrapping around.
    EXPECT_EQ(ParmsGetLrecl("[@_FIXED_@]\nLRECL=99999999999\n"), 2147483647);
    // 257 is 0x101; the flag comes back as 1 and not as the full number.
    EXPECT_EQ(ParmsGetTrcPresent("[@_FIXED_@]\nTRC=257\n"), 1);

    Buffer b;
    // The same number on the way in: 0x101 is stored as TRC=1.
    ParmsSetTrcPresent(b.data(), 0x101);
    ParmsSetLinecount(b.data(), -60);
    // A new key goes directly below its section header, so keys stand in the reverse order of the
    // calls: TRC was set first and ends up under LNCT. Other expected texts in these tests rely on
    // this order.
    EXPECT_EQ(b.str(), "[@_FIXED_@]\nLNCT=-60\nTRC=1\n");
    EXPECT_EQ(ParmsGetLinecount(b.data()), -60);

    // The fraction has to be read the same with a comma or a point: both 8,50 and 8.50 give 8.5.
    EXPECT_FLOAT_EQ(ParmsGetPaperWidth("[@_FIXED_@]\nPWIDTH=8,50\n"), 8.5f);
    EXPECT_FLOAT_EQ(ParmsGetPaperWidth("[@_FIXED_@]\nPWIDTH=8.50\n"), 8.5f);
    EXPECT_FLOAT_EQ(ParmsGetPaperWidth("[@_FIXED_@]\nPWIDTH=8\n"), 8.0f);
    Buffer f;
    ParmsSetPaperLength(f.data(), 11.0f);
    ParmsSetPaperWidth(f.data(), 8.5f);
    // Floats are written with a point and two decimals, so 8.5 becomes 8.50 and 11 becomes 11.00.
    EXPECT_EQ(f.str(), "[@_FIXED_@]\nPWIDTH=8.50\nPLENGTH=11.00\n");
    EXPECT_FLOAT_EQ(ParmsGetPaperLength(f.data()), 11.0f);
}

TEST(ParmsNumbers, CopiesAreHeldBetween1And99) {
    struct Case {
        // The limits apply when the value is read: 0 and -5 are raised to 1, and 250 is lowered to
        // 99.
        const char* value;
        int expected;
    } cases[] = {{"0", 1}, {"-5", 1}, {"1", 1}, {"42", 42}, {"99", 99}, {"250", 99}};
    for (const Case& c : cases) {
        std::string text = std::string("[@_PRINT_OPTIONS_@]\nCopies=") + c.value + "\n";
        EXPECT_EQ(ParmsGetPrtOptionsCopies(text.c_str()), c.expected) << c.value;
    }
    Buffer b;
    // The setter does not apply the limits, so the buffer may hold a number that the getter would
    // report differently; 250 would read back as 99.
    ParmsSetPrtOptionsCopies(b.data(), 250);  // written as given
    EXPECT_EQ(b.str(), "[@_PRINT_OPTIONS_@]\nCopies=250\n");
}

// ---- Texts -------------------------------------------------------------------------

TEST(ParmsTexts, CutLengthsAndCallerTextUntouched) {
    const std::string longText(40, 'e');
    Buffer b;
    // These three setters shorten silently, each to its own limit: 20 characters for EXTENSION, 8
    // for VALVALUE and 1,024 for PRTOPT.
    ParmsSetExtension(b.data(), longText.c_str());
    EXPECT_EQ(ValueOf(b.str(), "@_FIXED_@", "EXTENSION"), std::string(20, 'e'));
    ParmsSetHeaderValidationValue(b.data(), "0123456789");
    EXPECT_EQ(ValueOf(b.str(), "@_FIXED_@", "VALVALUE"), "01234567");
    const std::string options(1100, 'o');
    ParmsSetPrintOptions(b.data(), options.c_str());
    EXPECT_EQ(ValueOf(b.str(), "@_FIXED_@", "PRTOPT").size(), 1024u);

    // The long values are put into the text directly, past the setters, so that the cuts seen
    // below are those of the getters themselves.
    std::string read = "[@_FIXED_@]\nRECDELIM=" + std::string(20, 'D') + "\nEXTENSION=" + longText +
                       "\nVALVALUE=0123456789\nSRVR_QUENT=" + std::string(2000, 's') + "\n";
    EXPECT_EQ(Take(ParmsGetRecordDelimiter(read.c_str())), std::string(16, 'D'));
    EXPECT_EQ(Take(ParmsGetExtension(read.c_str())), std::string(20, 'e'));
    EXPECT_EQ(Take(ParmsGetHeaderValidationValue(read.c_str())), "01234567");
    // SRVR_QUENT comes back whole at 2,000 characters, unlike the three values above.
    EXPECT_EQ(Take(ParmsGetServerQuentPrintOptions(read.c_str())), std::string(2000, 's'));

    // Values written as given, long ones included.
    Buffer w;
    ParmsSetRecordDelimiter(w.data(), "0D0A");
    ParmsSetAfpToLineCommand(w.data(), "cvt -a x");
    // The value contains an equals sign itself. The key ends at the first one, so
    // PREVIEW_EXIT_PARMS=p=1 must read back as p=1.
    ParmsSetPreviewExitParms(w.data(), "p=1");
    ParmsSetServerQuentPrintOptions(w.data(), "-q");
    EXPECT_EQ(w.str(),
              "[@_FIXED_@]\nSRVR_QUENT=-q\nPREVIEW_EXIT_PARMS=p=1\nAFP2LINE_CMD=cvt -a x\n"
              "RECDELIM=0D0A\n");
    EXPECT_EQ(Take(ParmsGetAfpToLineCommand(w.data())), "cvt -a x");
    EXPECT_EQ(Take(ParmsGetPreviewExitParms(w.data())), "p=1");
}

// ---- Fields --------------------------------------------------------------------------

TEST(ParmsFields, ReadWriteAndCount) {
    const char* text =
        "[@_FIXED_@]\nFLD01=1,10,Account,Acct\nFLD02=5\nFLD03=3,4,OnlyName\n"
        "FLD04=1,2,ABCDEFGHIJKLMNOPQRSTUVWXYZ,a,b,c-0123456789012345678901\nFLD06=9\n";
    // Counting runs from FLD01 and stops at the first gap. FLD05 is missing, so FLD06 is not
    // counted and the result is 4, not 5.
    EXPECT_EQ(ParmsGetNumFields(text), 4);
    std::unique_ptr<ParmsField, decltype(&free)> fields(ParmsGetFields(text), &free);
    ASSERT_NE(fields, nullptr);
    const ParmsField* f = fields.get();
    EXPECT_EQ(f[0].start, 1);
    EXPECT_EQ(f[0].end, 10);
    EXPECT_STREQ(f[0].name, "Account");
    EXPECT_STREQ(f[0].name2, "Acct");
    EXPECT_EQ(f[1].start, 5);
    // A field with a single number covers one column: FLD02=5 gives start 5 and end 5.
    EXPECT_EQ(f[1].end, 5);
    EXPECT_STREQ(f[1].name, "");
    EXPECT_STREQ(f[2].name, "OnlyName");
    EXPECT_STREQ(f[2].name2, "");
    EXPECT_STREQ(f[3].name, "ABCDEFGHIJKLMNOPQR");     // 18 characters
    // Only the first comma after the name separates; later ones belong to the second name. Its 20
    // characters are the 6 of "a,b,c-" and the first 14 digits.
    EXPECT_STREQ(f[3].name2, "a,b,c-01234567890123");  // the rest, 20 characters
    EXPECT_EQ(f[4].start, 0);                          // stops at the missing FLD05

    // The old keys are out of order, and FLD03 has no counterpart among the two new fields, so a
    // plain overwrite would leave it behind.
    Buffer b("[@_FIXED_@]\nCC=ANSI\nFLD02=x\nFLD01=y\nFLD03=z\n");
    ParmsField in[2] = {{1, 10, "Account", "Acct"}, {11, 20, "Name", ""}};
    ParmsSetFields(b.data(), 2, in);
    EXPECT_EQ(ParmsLastEditResult(), PARMS_OK);
    // All old field keys are gone, FLD03 included, and the new ones are inserted at the top of the
    // section one by one. That is why FLD02 stands above FLD01 and the untouched CC comes last.
    EXPECT_EQ(b.str(), "[@_FIXED_@]\nFLD02=11,20,Name,\nFLD01=1,10,Account,Acct\nCC=ANSI\n");
    Buffer none;
    ParmsSetFields(none.data(), 1, in);
    EXPECT_EQ(none.str(), "[@_FIXED_@]\nFLD01=1,10,Account,Acct\n");
}

TEST(ParmsFields, AtMostThirtyAreHandedOut) {
    Buffer b;
    std::vector<ParmsField> in(35);
    // Each field starts at its own index, so an entry read back shows which one it is.
    for (int i = 0; i < 35; ++i) in[i] = {i, i, "N", "M"};
    ParmsSetFields(b.data(), 35, in.data());
    // The count is not limited to 30. A loop over the block from ParmsGetFields needs its own
    // bound besides this number.
    EXPECT_EQ(ParmsGetNumFields(b.data()), 35);
    std::unique_ptr<ParmsField, decltype(&free)> out(ParmsGetFields(b.data()), &free);
    EXPECT_EQ(out.get()[29].start, 29);
}

// ---- Views -----------------------------------------------------------------------------

std::vector<std::string> Names(const char* text) {
    std::vector<std::string> result;
    char** names = ParmsGetViewNames(text);
    if (names == nullptr) return result;
    // Both bounds are needed: ParmsGetNumViews counts every listed name, while the array holds at
    // most PARMS_MAX_VIEWS of them.
    for (int i = 0; i < ParmsGetNumViews(text) && i < PARMS_MAX_VIEWS; ++i) {
        result.push_back(names[i]);
    }
    // One free releases the array together with its names, so the names have to be copied into
    // strings before this point.
    free(names);
    return result;
}

TEST(ParmsViews, AddDeleteAndEscapedNames) {
    Buffer b;
    // Adding a view does two things: it appends the name to VIEWS and adds an empty section for it
    // at the end of the text. The first call also creates "[@_FIXED_@]".
    ParmsAddView(b.data(), "P");
    ParmsAddView(b.data(), "Q");
    ParmsAddView(b.data(), "R");
    // PQ contains the names P and Q. Deleting either of those must compare whole list entries and
    // leave this one alone.
    ParmsAddView(b.data(), "PQ");
    EXPECT_EQ(b.str(), "[@_FIXED_@]\nVIEWS=P,Q,R,PQ\n[P]\n[Q]\n[R]\n[PQ]\n");
    EXPECT_EQ(ParmsGetNumViews(b.data()), 4);
    // Gives the section of Q some content, so that the next steps can show whether the section
    // survived.
    ParmsSetViewZoom(b.data(), "Q", 150);
    ParmsDeleteView(b.data(), "q");  // list compared without regard to case
    EXPECT_EQ(ValueOf(b.str(), "@_FIXED_@", "VIEWS"), "P,R,PQ");
    // Deleting "q" took Q off the list but left the section [Q] with its zoom in place.
    EXPECT_EQ(ParmsGetViewZoom(b.data(), "Q"), 150);  // the section is matched exactly
    // With the exact name the section goes too, even though Q is no longer in the list.
    ParmsDeleteView(b.data(), "Q");
    EXPECT_EQ(b.str(), "[@_FIXED_@]\nVIEWS=P,R,PQ\n[P]\n[R]\n[PQ]\n");
    ParmsDeleteView(b.data(), "P");
    EXPECT_EQ(ValueOf(b.str(), "@_FIXED_@", "VIEWS"), "R,PQ");
    ParmsDeleteView(b.data(), "R");
    ParmsDeleteView(b.data(), "PQ");
    EXPECT_EQ(b.str(), "[@_FIXED_@]\n");  // the last view takes VIEWS with it

    Buffer e;
    // A comma separates the names in VIEWS, so a comma inside a name is stored as byte 1, both in
    // the list and in the section header. In the literal below, the hex escape ends at Y because Y
    // is not a hex digit.
    ParmsAddView(e.data(), "X,Y");
    EXPECT_EQ(e.str(), "[@_FIXED_@]\nVIEWS=X\x01Y\n[X\x01Y]\n");
    EXPECT_EQ(Names(e.data()), std::vector<std::string>{"X,Y"});
    // Callers pass the name with its comma; setter and getter translate it before they look for
    // the section. ValueOf does no such translation and needs the stored form.
    ParmsSetViewZoom(e.data(), "X,Y", 75);
    EXPECT_EQ(ValueOf(e.str(), "X\x01Y", "ZOOM"), "75");
    EXPECT_EQ(ParmsGetViewZoom(e.data(), "X,Y"), 75);
    ParmsSetDefaultView(e.data(), "X,Y");
    EXPECT_EQ(ValueOf(e.str(), "@_FIXED_@", "DEFVIEW"), "X\x01Y");
    EXPECT_EQ(Take(ParmsGetDefaultViewName(e.data())), "X,Y");
    // Deleting by the exact name also removes the DEFVIEW entry that refers to the view, which
    // leaves just the section header.
    ParmsDeleteView(e.data(), "X,Y");
    EXPECT_EQ(e.str(), "[@_FIXED_@]\n");
}

TEST(ParmsViews, DefaultViewAndListBounds) {
    Buffer b("[@_FIXED_@]\nDEFVIEW=Main\nVIEWS=Main,Other\n[Main]\n[Other]\n");
    ParmsDeleteView(b.data(), "main");  // listed names ignore case, the default does not
    EXPECT_EQ(b.str(), "[@_FIXED_@]\nDEFVIEW=Main\nVIEWS=Other\n[Main]\n[Other]\n");
    // An empty name removes the key instead of storing an empty value.
    ParmsSetDefaultView(b.data(), "");
    EXPECT_EQ(ValueOf(b.str(), "@_FIXED_@", "DEFVIEW"), "<none>");
    const std::string longName(40, 'L');
    // A name of 40 characters is accepted here and comes back cut to 30, whereas ParmsAddView
    // refuses a name of 31.
    ParmsSetDefaultView(b.data(), longName.c_str());
    EXPECT_EQ(Take(ParmsGetDefaultViewName(b.data())), std::string(30, 'L'));

    // Names are cut to 30 characters and at most 20 are handed out.
    std::string views;
    // Builds 25 names of 35 characters, one letter per name, which exceeds both the length limit
    // and the number handed out.
    for (int i = 0; i < 25; ++i) views += (i ? "," : "") + std::string(35, 'a' + i % 26);
    std::string text = "[@_FIXED_@]\nVIEWS=" + views + "\n";
    EXPECT_EQ(ParmsGetNumViews(text.c_str()), 25);
    std::vector<std::string> names = Names(text.c_str());
    ASSERT_EQ(names.size(), 20u);
    // The twentieth name is made of the letter 19 places after a, which is t.
    EXPECT_EQ(names[19], std::string(30, 't'));
    // An empty list counts as no views, not as one view with an empty name.
    EXPECT_EQ(ParmsGetNumViews("[@_FIXED_@]\nVIEWS=\n"), 0);
}

TEST(ParmsViews, NamesOverThirtyCharactersAreRefused) {
    // One character over the limit, next to a name exactly at it, to pin down where refusal
    // begins.
    const std::string tooLong(31, 'v');
    const std::string longest(30, 'v');
    Buffer b;
    ParmsAddView(b.data(), tooLong.c_str());
    EXPECT_EQ(ParmsLastEditResult(), PARMS_BAD_TEXT);
    ParmsSetViewZoom(b.data(), tooLong.c_str(), 5);
    EXPECT_EQ(ParmsLastEditResult(), PARMS_BAD_TEXT);
    // A null view name is refused in the same way as one that is too long.
    ParmsSetViewBackgroundColor(b.data(), nullptr, 3);
    EXPECT_EQ(ParmsLastEditResult(), PARMS_BAD_TEXT);
    // The refused calls changed nothing: not even a section header was added.
    EXPECT_EQ(b.str(), "");
    // The getter has no error result for such a name and gives the default zoom, 100.
    EXPECT_EQ(ParmsGetViewZoom(b.data(), tooLong.c_str()), 100);
    ParmsAddView(b.data(), longest.c_str());
    EXPECT_EQ(ParmsLastEditResult(), PARMS_OK);
    EXPECT_EQ(Names(b.data()), std::vector<std::string>{longest});
}

TEST(ParmsViews, FieldDisplayOrder) {
    auto order = [](const char* text) {
        std::vector<int> result;
        int* numbers = ParmsGetViewFieldDisplayOrder(text, "V");
        // The list ends with -1 and carries no count. The getter has to return a list even for an
        // empty text, since the first element is read without a null check.
        for (int i = 0; numbers[i] != -1; ++i) result.push_back(numbers[i]);
        free(numbers);
        return result;
    };
    EXPECT_EQ(order(""), std::vector<int>{});
    EXPECT_EQ(order("[V]\nFLDDISPORD=\n"), std::vector<int>{});
    Buffer b;
    int numbers[40];
    // Falling numbers from 40 to 1, so that neither sorted output nor plain indexes could pass for
    // the order given.
    for (int i = 0; i < 40; ++i) numbers[i] = 40 - i;
    ParmsSetViewFieldDisplayOrder(b.data(), "V", 3, numbers);
    EXPECT_EQ(b.str(), "[V]\nFLDDISPORD=40,39,38\n");
    EXPECT_EQ(order(b.data()), (std::vector<int>{40, 39, 38}));
    ParmsSetViewFieldDisplayOrder(b.data(), "V", 40, numbers);
    // Of the 40 numbers passed in, 30 come back.
    EXPECT_EQ(order(b.data()).size(), 30u);
    // With a count of 0 the array may be null. The key stays with an empty value, which reads as
    // an empty list.
    ParmsSetViewFieldDisplayOrder(b.data(), "V", 0, nullptr);
    EXPECT_EQ(b.str(), "[V]\nFLDDISPORD=\n");
}

// ---- Print options and the other sections -----------------------------------------

TEST(ParmsPrint, TextOptionsAddTheirSectionAndKeys) {
    using Setter = char* (*)(char*, const char*);
    using Getter = char* (*)(const char*);
    struct Case {
        const char* key;
        Setter set;
        Getter get;
    } cases[] = {
        {"RAttn", ParmsSetPrtOptionsRecipientAttn, ParmsGetPrtOptionsRecipientAttn},
        {"RCompany", ParmsSetPrtOptionsRecipientCompany, ParmsGetPrtOptionsRecipientCompany},
        {"RFax", ParmsSetPrtOptionsRecipientFax, ParmsGetPrtOptionsRecipientFax},
        {"SFrom", ParmsSetPrtOptionsSenderFrom, ParmsGetPrtOptionsSenderFrom},
        {"SCompany", ParmsSetPrtOptionsSenderCompany, ParmsGetPrtOptionsSenderCompany},
        {"SPhone", ParmsSetPrtOptionsSenderTelephone, ParmsGetPrtOptionsSenderTelephone},
        {"SFax", ParmsSetPrtOptionsSenderFax, ParmsGetPrtOptionsSenderFax},
        {"SCoverPage", ParmsSetPrtOptionsSenderCoverpage, ParmsGetPrtOptionsSenderCoverpage},
        {"SSubject", ParmsSetPrtOptionsSenderSubject, ParmsGetPrtOptionsSenderSubject},
        {"Class", ParmsSetPrtOptionsClass, ParmsGetPrtOptionsClass},
        {"Banner", ParmsSetPrtOptionsBanner, ParmsGetPrtOptionsBanner},
        {"PrtId", ParmsSetPrtOptionsPrinterId, ParmsGetPrtOptionsPrinterId},
        {"Node", ParmsSetPrtOptionsNode, ParmsGetPrtOptionsNode},
        {"Writer", ParmsSetPrtOptionsWriter, ParmsGetPrtOptionsWriter},
        {"Pagedef", ParmsSetPrtOptionsPagedef, ParmsGetPrtOptionsPagedef},
        {"Formdef", ParmsSetPrtOptionsFormdef, ParmsGetPrtOptionsFormdef},
        {"Forms", ParmsSetPrtOptionsForms, ParmsGetPrtOptionsForms},
        {"Routing", ParmsSetPrtOptionsRouting, ParmsGetPrtOptionsRouting},
    };
    for (const Case& c : cases) {
        Buffer b("[@_FIXED_@]\nCC=ANSI\n");
        // The setters return the buffer they were given, as this check and the next one require.
        EXPECT_EQ(c.set(b.data(), "first"), b.data());
        EXPECT_EQ(c.set(b.data(), "second value"), b.data());
        // The second call replaced the value of the first and did not add another line. The
        // missing section was appended after the existing one, which is unchanged.
        EXPECT_EQ(b.str(), std::string("[@_FIXED_@]\nCC=ANSI\n[@_PRINT_OPTIONS_@]\n") + c.key +
                               "=second value\n");
        EXPECT_EQ(Take(c.get(b.data())), "second value");
    }
    // Getters copy at most 1,024 characters.
    std::string text = "[@_PRINT_OPTIONS_@]\nRAttn=" + std::string(1500, 'a') + "\n";
    EXPECT_EQ(Take(ParmsGetPrtOptionsRecipientAttn(text.c_str())), std::string(1024, 'a'));
}

TEST(ParmsPrint, NumberedLinesAndPageRanges) {
    Buffer b;
    // The number becomes part of the key, here FROM_0 and TO_5, so numbers need not start at 0 or
    // follow one another.
    ParmsSetPrtOptionsFrom(b.data(), 0, "Sender line");
    ParmsSetPrtOptionsTo(b.data(), 5, "Recipient line");
    ParmsSetPrtOptionsPageRange(b.data(), 3, 9, 1);
    EXPECT_EQ(b.str(),
              "[@_PRINT_OPTIONS_@]\nPAGE_RANGE_END_1=9\nPAGE_RANGE_BGN_1=3\nTO_5=Recipient line\n"
              "FROM_0=Sender line\n");
    EXPECT_EQ(Take(ParmsGetPrtOptionsFrom(b.data(), 0)), "Sender line");
    EXPECT_EQ(Take(ParmsGetPrtOptionsTo(b.data(), 5)), "Recipient line");
    // A number that was not stored gives null, even though another recipient line exists.
    EXPECT_EQ(Take(ParmsGetPrtOptionsTo(b.data(), 0)), "<none>");
    int first = 0, last = 0;
    ParmsGetPrtOptionsPageRange(b.data(), &first, &last, 1);
    EXPECT_EQ(first, 3);
    EXPECT_EQ(last, 9);
    // The end is read only when the beginning exists.
    ParmsGetPrtOptionsPageRange("[@_PRINT_OPTIONS_@]\nPAGE_RANGE_END_2=9\n", &first, &last, 2);
    // Both variables still held 3 and 9 from the call before, so the zeros show that the getter
    // resets them.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0);
}

TEST(ParmsOther, PageIdentifierOverlaysAndPostProcess) {
    Buffer b;
    ParmsSetLoadPageIdentifier(b.data(), 7);
    EXPECT_EQ(ParmsGetLoadPageIdentifier(b.data()), 7);
    ParmsSetPostProcess(b.data(), "run a; run b");
    EXPECT_EQ(Take(ParmsGetPostProcess(b.data())), "run a; run b");

    ParmsSetLocalPrintImageOverlay(b.data(), "ovl", "/x/ovl.tif", 1);
    char* name = nullptr;
    char* file = nullptr;
    ParmsGetLocalPrintImageOverlay(b.data(), &name, &file, 1);
    // Take frees the two texts, which are separate allocations, but leaves the pointers as they
    // were. The null checks below therefore depend on the next call setting both outputs.
    EXPECT_EQ(Take(name), "ovl");
    EXPECT_EQ(Take(file), "/x/ovl.tif");
    ParmsGetLocalPrintImageOverlay("[_LOCAL_PRINT_OVERLAY_]\nIMAGE_OVERLAY_NAME_2=n\n", &name,
                                   &file, 2);
    EXPECT_EQ(name, nullptr);  // a name without its file gives neither
    EXPECT_EQ(file, nullptr);
    // Null texts with number 0 remove the overlay section altogether, although its entry had been
    // stored under number 1.
    ParmsSetLocalPrintImageOverlay(b.data(), nullptr, nullptr, 0);
    EXPECT_EQ(b.str(), "[@_PageIdentifier_@]\nPageId=7\n[PostProcess]\nCommands=run a; run b\n");
}

TEST(ParmsOther, PreProcessField) {
    std::unique_ptr<ParmsPreProcessField, decltype(&free)> empty(ParmsGetPreProcessField("", "F1"),
                                                                 &free);
    // Even without the section the getter returns a block: empty texts and a divisor of 1, which
    // leaves an amount unchanged.
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty->FieldName, "");
    EXPECT_EQ(empty->DivideBy, 1);

    ParmsPreProcessField in{};
    strcpy(in.FieldName, "amount");
    strcpy(in.StripChars, "$,");
    strcpy(in.DateFormat, "%m/%d/%y");
    memset(in.DefaultValue, 'd', sizeof in.DefaultValue);  // unterminated: read to its size
    // A divisor of 0 is stored as 1, as the expected text below shows.
    in.DivideBy = 0;
    Buffer b;
    ParmsSetPreProcessField(b.data(), "F1", &in);
    EXPECT_EQ(ParmsLastEditResult(), PARMS_OK);
    // Fields left empty are still written, as keys without a value. The order is again the reverse
    // of writing, so FieldName, written first, stands last.
    EXPECT_EQ(b.str(), "[F1]\nDivideBy=1\nDefaultValue=" + std::string(254, 'd') +
                           "\nDateFormat=%m/%d/%y\nTrailingCharsToRemove=\n"
                           "LeadingCharsToRemove=\nStripChars=$,\nFieldName=amount\n");
    std::unique_ptr<ParmsPreProcessField, decltype(&free)> out(
        ParmsGetPreProcessField(b.data(), "F1"), &free);
    EXPECT_STREQ(out->FieldName, "amount");
    EXPECT_STREQ(out->StripChars, "$,");
    // The value read back is terminated, although the one passed in was not.
    EXPECT_EQ(strlen(out->DefaultValue), 254u);
    EXPECT_EQ(out->DivideBy, 1);
    std::unique_ptr<ParmsPreProcessField, decltype(&free)> divided(
        ParmsGetPreProcessField("[F1]\nDivideBy=100\n", "F1"), &free);
    EXPECT_EQ(divided->DivideBy, 100);
}

TEST(ParmsOther, NamedQueries) {
    Buffer b("[@_FIXED_@]\nCC=ANSI\n[Other]\nK=v\n");
    // The two lengths are 0 on the way in, yet the full texts are written: the setter goes by the
    // terminators, while the getter fills in the lengths.
    ParmsNamedQueryEntry in[2] = {{"Name", "Smith", 0, 0, 1}, {"Date", "2020", 0, 0, 5}};
    ParmsSetNamedQuery(b.data(), "Q1", 2, in);
    // The query replaces the whole text; neither CC nor the section Other remains. Each key is the
    // index of the entry, and its value holds the number, the name and the value, each followed by
    // a tab.
    EXPECT_EQ(b.str(), "[Q1]\n1=5\tDate\t2020\t\n0=1\tName\tSmith\t\n");

    EXPECT_EQ(ParmsGetNamedQuery(b.data(), "Q2", nullptr, 0), 0);
    // The result tells whether the section exists. The output array may be null with a size of 0,
    // which makes this a plain test for presence.
    EXPECT_EQ(ParmsGetNamedQuery(b.data(), "Q1", nullptr, 0), 1);
    ParmsNamedQueryEntry out[3] = {};
    // Still 1 although two entries are filled in: the result is not a count.
    EXPECT_EQ(ParmsGetNamedQuery(b.data(), "Q1", out, 3), 1);
    // Name and value have to be taken together with their lengths, since the stored text continues
    // with a tab and not with a terminator.
    EXPECT_EQ(std::string(out[0].name, out[0].nameLength), "Name");
    EXPECT_EQ(std::string(out[0].value, out[0].valueLength), "Smith");
    EXPECT_EQ(out[0].number, 1);
    // Entries are placed by key and not by their position in the text: key "1" stands first in the
    // buffer but fills out[1].
    EXPECT_EQ(std::string(out[1].name, out[1].nameLength), "Date");
    EXPECT_EQ(out[1].number, 5);
    EXPECT_EQ(out[2].name, nullptr);  // no key "2"

    // Entries without their tabs stay inside their own line.
    ParmsNamedQueryEntry bad[1] = {};
    ParmsGetNamedQuery("[Q]\n0=7\n", "Q", bad, 1);
    // The number is read even though no tab follows it; name and value then have length 0.
    EXPECT_EQ(bad[0].number, 7);
    EXPECT_EQ(bad[0].nameLength, 0);
    EXPECT_EQ(bad[0].valueLength, 0);
}

}  // namespace
}  // namespace zelparms_keys_test
