// The parameter-buffer wrappers: the letters each enumerated setting reads
// as and is written from, the flags, the fixed-view fields and the field
// preprocessing through the API's own records. No library start, no server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "content/zelparms.h"
#include "zelcsv/csv_parms.h"

namespace zelcsvpm_test {

// A buffer of the capacity the setters need, holding `text`.
class Buffer {
  public:
    // The storage is zero-filled to PARMS_BUFFER_SIZE before the copy, so the text stays
    // terminated and the setters find room to grow it in place. The copy is unbounded: `text` and
    // its terminator must fit in that size.
    explicit Buffer(const char* text = "") : data_(PARMS_BUFFER_SIZE, '\0') {
        std::strcpy(data_.data(), text);
    }
    char* get() { return data_.data(); }
    // Stops at the first zero byte, so comparisons see the parameter text alone and not the unused
    // capacity behind it.
    std::string str() const { return data_.data(); }

  private:
    std::vector<char> data_;
};

// The value of `key` in section `section`, or "<none>".
std::string ValueOf(const std::string& text, const std::string& section, const std::string& key) {
    // The brackets and the newline belong to the search, so a section matches by its whole name
    // and not by a part of it.
    const std::size_t head = text.find("[" + section + "]\n");
    if (head == std::string::npos) return "<none>";
    // Skips the opening bracket, the name, the closing bracket and the newline. For "@_FIXED_@",
    // nine characters long, the first row starts 12 characters after the head.
    std::size_t line = head + section.size() + 3;
    // A row that begins with a bracket opens the next section. Stopping there keeps a key of the
    // same name in a later section from being returned.
    while (line < text.size() && text[line] != '[') {
        const std::size_t end = text.find('\n', line);
        const std::string row = text.substr(line, end - line);
        // Comparing with the equals sign included makes the key match whole: "PR" finds "PR=SOSI2"
        // but not a longer key that merely begins with PR.
        if (row.rfind(key + "=", 0) == 0) return row.substr(key.size() + 1);
        line = end + 1;
    }
    return "<none>";
}

// One letter setting of the fixed section: a stored keyword reads as a
// letter, and writing the letter stores the keyword.
struct FixedLetter {
    // The same key may stand in several rows of the table, one for each keyword tried, so a trace
    // of key and keyword together tells the rows apart.
    const char* key;
    const char* stored;
    char letter;
    std::function<char(const char*)> get;
    std::function<char*(char*, char)> set;
};

// Reading and writing are checked apart. The getter gets hand-written text and the setter's result
// is looked up with ValueOf, so a getter and setter that shared the same mistake could not hide it
// from each other.
TEST(ParmsWrappers, FixedSectionKeywordsReadAndWriteAsLetters) {
    const FixedLetter cases[] = {
        {"RECFM", "D", 'S', CsvParmsGetRecFm, CsvParmsSetRecFm},
        {"RECFM", "V", 'V', CsvParmsGetRecFm, CsvParmsSetRecFm},
        {"ORIENT", "90", '9', CsvParmsGetOrient, CsvParmsSetOrient},
        {"ORIENT", "180", '1', CsvParmsGetOrient, CsvParmsSetOrient},
        {"ORIENT", "270", '2', CsvParmsGetOrient, CsvParmsSetOrient},
        {"PAGES", "SEL", 'S', CsvParmsGetPages, CsvParmsSetPages},
        {"PAGES", "ALL", 'A', CsvParmsGetPages, CsvParmsSetPages},
        {"PR", "SOSI2", '2', CsvParmsGetPrMode, CsvParmsSetPrMode},
        {"CC", "MACH", 'M', CsvParmsGetCCType, CsvParmsSetCCType},
        {"CC", "ANSI", 'A', CsvParmsGetCCType, CsvParmsSetCCType},
    };
    for (const FixedLetter& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.stored);
        const std::string text = std::string("[@_FIXED_@]\n") + c.key + "=" + c.stored + "\n";
        EXPECT_EQ(c.get(text.c_str()), c.letter);
        // Each case starts from an empty section, so the keyword found afterwards can only come
        // from this setter and not from an earlier row of the table.
        Buffer b("[@_FIXED_@]\n");
        // The setter edits the buffer in place and hands back the same pointer, which lets a
        // caller chain or ignore the result.
        EXPECT_EQ(c.set(b.get(), c.letter), b.get());
        EXPECT_EQ(ValueOf(b.str(), "@_FIXED_@", c.key), c.stored);
    }
}

// One letter setting of a view's section.
struct ViewLetter {
    // Works as FixedLetter does, except that both functions also take the view's name, which
    // selects the section they read or change.
    const char* key;
    const char* stored;
    char letter;
    std::function<char(const char*, const char*)> get;
    std::function<char*(char*, const char*, char)> set;
};

// The letter need not be the keyword's first one: BAR is 'X', GREY is 'O' and BLUE is 'L'. A
// letter also has meaning only within its key, as 'L' is BLUE for IMGCOLOR but LITE for IMGINT.
TEST(ParmsWrappers, ViewKeywordsReadAndWriteAsLetters) {
    const ViewLetter cases[] = {
        {"HDCOL", "RED", 'R', CsvParmsGetViewHeadingColor, CsvParmsSetViewHeadingColor},
        {"BKCOL", "BAR", 'X', CsvParmsGetViewBackgroundColor, CsvParmsSetViewBackgroundColor},
        {"SACOL", "GREY", 'O', CsvParmsGetViewSelectedAreaColor, CsvParmsSetViewSelectedAreaColor},
        {"IMGCOLOR", "BLUE", 'L', CsvParmsGetViewImageColor, CsvParmsSetViewImageColor},
        {"OVERSTRIKE", "MERGE", 'M', CsvParmsGetViewOverstrike, CsvParmsSetViewOverstrike},
        {"IMGINT", "LITE", 'L', CsvParmsGetViewImageIntensity, CsvParmsSetViewImageIntensity},
        {"TXFID", "240", '2', CsvParmsGetViewTextFidelity, CsvParmsSetViewTextFidelity},
        {"GRAYSCALE", "COLOR", 'C', CsvParmsGetViewGrayscale, CsvParmsSetViewGrayscale},
    };
    for (const ViewLetter& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.stored);
        // The view is both listed under VIEWS and given a section of its own, and the key under
        // test is the only row in it.
        const std::string text =
            std::string("[@_FIXED_@]\nVIEWS=V\n[V]\n") + c.key + "=" + c.stored + "\n";
        EXPECT_EQ(c.get(text.c_str(), "V"), c.letter);
        Buffer b("[@_FIXED_@]\nVIEWS=V\n[V]\n");
        EXPECT_EQ(c.set(b.get(), "V", c.letter), b.get());
        EXPECT_EQ(ValueOf(b.str(), "V", c.key), c.stored);
    }
}

// The four colour getters each have a different default, so one that fell back to another's
// default would show up here.
TEST(ParmsWrappers, AbsentSettingsReadAsTheBuffersDefaults) {
    const char* view = "[@_FIXED_@]\nVIEWS=V\n[V]\n";
    EXPECT_EQ(CsvParmsGetViewHeadingColor(view, "V"), 'D');
    EXPECT_EQ(CsvParmsGetViewBackgroundColor(view, "V"), 'W');
    EXPECT_EQ(CsvParmsGetViewSelectedAreaColor(view, "V"), 'Y');
    EXPECT_EQ(CsvParmsGetViewImageColor(view, "V"), 'B');
    // An absent RECFM reads as the same letter as RECFM=D does, so a caller cannot tell the two
    // apart through the getter.
    EXPECT_EQ(CsvParmsGetRecFm("[@_FIXED_@]\n"), 'S');
    EXPECT_EQ(CsvParmsGetOrient("[@_FIXED_@]\n"), '0');
}

// A refused letter is not reported: the setter still returns the buffer. Comparing the whole text
// catches a changed value as well as a row added or removed.
TEST(ParmsWrappers, ALetterOutsideItsListLeavesTheBufferAsItWas) {
    Buffer b("[@_FIXED_@]\nRECFM=V\nVIEWS=V\n[V]\nHDCOL=RED\n");
    const std::string before = b.str();
    EXPECT_EQ(CsvParmsSetRecFm(b.get(), 'D'), b.get());  // D is the buffer's word, not a letter
    EXPECT_EQ(CsvParmsSetOrient(b.get(), '3'), b.get());
    // HDCOL already holds RED, so a setter that replaced an unknown letter with the default would
    // be noticed.
    EXPECT_EQ(CsvParmsSetViewHeadingColor(b.get(), "V", 'Q'), b.get());
    // GRAYSCALE is absent from the buffer, so this call must not add a row for the zero letter
    // either.
    EXPECT_EQ(CsvParmsSetViewGrayscale(b.get(), "V", '\0'), b.get());
    EXPECT_EQ(b.str(), before);
}

// A flag is cut to its low byte and not tested for non-zero: 0x101 is kept as 1, while 0x100,
// though not zero as an int, is kept as 0.
TEST(ParmsWrappers, FlagsCarryTheirLowByte) {
    EXPECT_EQ(CsvParmsGetUsePreviewExit("[@_FIXED_@]\nUSEPREVIEWEXIT=1\n"), 1);
    EXPECT_EQ(CsvParmsGetUsePreviewExit("[@_FIXED_@]\n"), 0);
    Buffer b("[@_FIXED_@]\n");
    CsvParmsSetTrcPresent(b.get(), 0x101);  // low byte 1
    EXPECT_EQ(CsvParmsGetTrcPresent(b.get()), 1);
    CsvParmsSetTrcPresent(b.get(), 0x100);  // low byte 0
    EXPECT_EQ(CsvParmsGetTrcPresent(b.get()), 0);
    Buffer v("[@_FIXED_@]\nVIEWS=V\n[V]\n");
    CsvParmsSetViewLockHeaderRows(v.get(), "V", 1);
    EXPECT_EQ(CsvParmsGetViewLockHeaderRows(v.get(), "V"), 1);
}

// Text getters hand out memory that the caller releases with free, while numbers come back by
// value. The view steps depend on order, since "Main" has to be added before it is made the
// default or given a field order.
TEST(ParmsWrappers, PlainSettingsPassThrough) {
    Buffer b("[@_FIXED_@]\n");
    CsvParmsSetLrecl(b.get(), 133);
    CsvParmsSetCodepage(b.get(), 500);
    CsvParmsSetPaperWidth(b.get(), 8.5f);
    CsvParmsSetRecordDelimiter(b.get(), "0D0A");
    EXPECT_EQ(CsvParmsGetLrecl(b.get()), 133);
    EXPECT_EQ(CsvParmsGetCodepage(b.get()), 500);
    EXPECT_FLOAT_EQ(CsvParmsGetPaperWidth(b.get()), 8.5f);
    char* delimiter = CsvParmsGetRecordDelimiter(b.get());
    EXPECT_STREQ(delimiter, "0D0A");
    std::free(delimiter);
    // A setter that returns nothing underneath still hands back the buffer.
    EXPECT_EQ(CsvParmsSetAfpToLineCommand(b.get(), "convert"), b.get());
    EXPECT_EQ(CsvParmsAddView(b.get(), "Main"), b.get());
    EXPECT_EQ(CsvParmsSetDefaultView(b.get(), "Main"), b.get());
    EXPECT_EQ(CsvParmsGetNumViews(b.get()), 1);
    char* view = CsvParmsGetDefaultViewName(b.get());
    EXPECT_STREQ(view, "Main");
    std::free(view);
    // A single free releases the whole result, so the names must not be freed one by one and must
    // not be used after it.
    char** names = CsvParmsGetViewNames(b.get());
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names[0], "Main");
    std::free(names);
    // The setter takes the number of entries, but the getter returns no count. It ends the array
    // with -1 instead, so {2, 1} comes back as 2, 1, -1.
    const int order[] = {2, 1};
    CsvParmsSetViewFieldDisplayOrder(b.get(), "Main", 2, order);
    int* read = CsvParmsGetViewFieldDisplayOrder(b.get(), "Main");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read[0], 2);
    EXPECT_EQ(read[1], 1);
    EXPECT_EQ(read[2], -1);
    std::free(read);
    // The getter fills two pointers, and each text is released on its own. The last argument picks
    // the overlay and must be the same number for writing and reading.
    char *name = nullptr, *file = nullptr;
    CsvParmsSetLocalPrintImageOverlay(b.get(), "logo", "/srv/logo.ovl", 1);
    CsvParmsGetLocalPrintImageOverlay(b.get(), &name, &file, 1);
    EXPECT_STREQ(name, "logo");
    EXPECT_STREQ(file, "/srv/logo.ovl");
    std::free(name);
    std::free(file);
}

// Every plain setting of the fixed section and of a view, each given its
// own value: each reads back its own, so no wrapper reaches another's key.
TEST(ParmsWrappers, EachPlainSettingKeepsItsOwnKey) {
    // Plain function pointers force every row to have exactly this signature, so a wrapper with
    // other parameters cannot be put in the table.
    struct IntCase {
        const char* what;
        char* (*set)(char*, int);
        int (*get)(const char*);
        int value;
    };
    const IntCase ints[] = {
        {"linecount", CsvParmsSetLinecount, CsvParmsGetLinecount, 60},
        {"page header rows", CsvParmsSetNumPageHeaderRows, CsvParmsGetNumPageHeaderRows, 3},
        {"field header rows", CsvParmsSetNumFieldHeaderRows, CsvParmsGetNumFieldHeaderRows, 2},
        {"validation row", CsvParmsSetHeaderValidationRow, CsvParmsGetHeaderValidationRow, 4},
        {"validation column", CsvParmsSetHeaderValidationCol, CsvParmsGetHeaderValidationCol, 7},
        {"load page identifier", CsvParmsSetLoadPageIdentifier, CsvParmsGetLoadPageIdentifier, 1},
    };
    struct TextCase {
        const char* what;
        char* (*set)(char*, const char*);
        char* (*get)(const char*);
        const char* value;
    };
    const TextCase texts[] = {
        {"print options", CsvParmsSetPrintOptions, CsvParmsGetPrintOptions, "-o duplex"},
        {"preview exit", CsvParmsSetPreviewExitParms, CsvParmsGetPreviewExitParms, "preview"},
        {"server print", CsvParmsSetServerQuentPrintOptions, CsvParmsGetServerQuentPrintOptions,
         "-c 2"},
        {"post process", CsvParmsSetPostProcess, CsvParmsGetPostProcess, "gzip"},
        {"extension", CsvParmsSetExtension, CsvParmsGetExtension, "txt"},
        {"validation value", CsvParmsSetHeaderValidationValue, CsvParmsGetHeaderValidationValue,
         "PAGE"},
    };
    struct ViewCase {
        const char* what;
        char* (*set)(char*, const char*, int);
        int (*get)(const char*, const char*);
        int value;
    };
    const ViewCase views[] = {
        {"locked fields", CsvParmsSetViewNumLockedFields, CsvParmsGetViewNumLockedFields, 2},
        {"zoom", CsvParmsSetViewZoom, CsvParmsGetViewZoom, 150},
        {"contrast", CsvParmsSetViewContrast, CsvParmsGetViewContrast, 30},
        {"brightness", CsvParmsSetViewBrightness, CsvParmsGetViewBrightness, 40},
        {"copy group", CsvParmsSetViewCopyGroup, CsvParmsGetViewCopyGroup, 5},
    };
    // All writes go into one buffer before the first read. If two wrappers shared a key, the later
    // write would replace the earlier value, and the read of the earlier row would fail. This
    // works because values within each table differ.
    Buffer b("[@_FIXED_@]\nVIEWS=V\n[V]\n");
    for (const IntCase& c : ints) EXPECT_EQ(c.set(b.get(), c.value), b.get()) << c.what;
    for (const TextCase& c : texts) EXPECT_EQ(c.set(b.get(), c.value), b.get()) << c.what;
    for (const ViewCase& c : views) EXPECT_EQ(c.set(b.get(), "V", c.value), b.get()) << c.what;
    CsvParmsSetPaperLength(b.get(), 11.0f);
    // Only the low byte counts, so the value read back below is 1 and not 257.
    CsvParmsSetUsePreviewExit(b.get(), 0x101);
    CsvParmsSetMorvaSynch(b.get(), 1);
    for (const IntCase& c : ints) EXPECT_EQ(c.get(b.get()), c.value) << c.what;
    for (const TextCase& c : texts) {
        char* value = c.get(b.get());
        EXPECT_STREQ(value, c.value) << c.what;
        std::free(value);
    }
    for (const ViewCase& c : views) EXPECT_EQ(c.get(b.get(), "V"), c.value) << c.what;
    EXPECT_FLOAT_EQ(CsvParmsGetPaperLength(b.get()), 11.0f);
    EXPECT_EQ(CsvParmsGetUsePreviewExit(b.get()), 1);
    EXPECT_EQ(CsvParmsGetMorvaSynch(b.get()), 1);
    // Deleting the view comes last because the view getters above still need its section. The
    // count then drops from one to zero.
    EXPECT_EQ(CsvParmsDeleteView(b.get(), "V"), b.get());
    EXPECT_EQ(CsvParmsGetNumViews(b.get()), 0);
}

// No fields means a null pointer and not an empty array, so callers must check the result or the
// count before they index it. An empty text behaves like one that has sections but no fields.
TEST(ParmsWrappers, ABufferWithoutFieldsHandsOutNone) {
    EXPECT_EQ(CsvParmsGetNumFields("[@_FIXED_@]\nCC=ANSI\n"), 0);
    EXPECT_EQ(CsvParmsGetFields("[@_FIXED_@]\nCC=ANSI\n"), nullptr);
    EXPECT_EQ(CsvParmsGetFields(""), nullptr);
}

TEST(ParmsWrappers, FieldsTravelInTheApiRecord) {
    Buffer b("[@_FIXED_@]\n");
    // The records are cleared first and then filled with start, end and two names. The second one
    // has an empty second name, which is accepted.
    CsvParmsField in[2] = {};
    in[0] = {1, 10, "Account", "Acct"};
    in[1] = {11, 20, "Name", ""};
    EXPECT_EQ(CsvParmsSetFields(b.get(), 2, in), b.get());
    ASSERT_EQ(CsvParmsGetNumFields(b.get()), 2);
    CsvParmsField* out = CsvParmsGetFields(b.get());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out[0].start, 1);
    EXPECT_EQ(out[0].end, 10);
    EXPECT_STREQ(out[0].name, "Account");
    EXPECT_STREQ(out[0].name2, "Acct");
    EXPECT_EQ(out[1].start, 11);
    EXPECT_STREQ(out[1].name, "Name");
    // One free releases everything the getter returned, so the names read above are not valid
    // after it.
    std::free(out);
}

TEST(ParmsWrappers, PreprocessingWidensAndNarrowsTheDivisor) {
    // The buffer starts without any section, so the setter has to create the one named "amount"
    // itself.
    Buffer b("");
    CsvPreProcessField in{};
    std::strcpy(in.FieldName, "amount");
    std::strcpy(in.LeadingCharsToRemove, "$");
    std::strcpy(in.DefaultValue, "0");
    in.DivideBy = 100;
    EXPECT_EQ(CsvParmsSetPreProcessField(b.get(), "amount", &in), b.get());
    CsvPreProcessField* out = CsvParmsGetPreProcessField(b.get(), "amount");
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out->FieldName, "amount");
    EXPECT_STREQ(out->LeadingCharsToRemove, "$");
    EXPECT_STREQ(out->DefaultValue, "0");
    EXPECT_EQ(out->DivideBy, 100);
    std::free(out);
    // A section the buffer lacks reads as empty texts and a divisor of 1.
    CsvPreProcessField* none = CsvParmsGetPreProcessField(b.get(), "other");
    // A missing section is not signalled by null. The caller gets a record it must free, and its
    // divisor of 1 leaves a value unchanged when it is applied.
    ASSERT_NE(none, nullptr);
    EXPECT_STREQ(none->FieldName, "");
    EXPECT_EQ(none->DivideBy, 1);
    std::free(none);
}

}  // namespace zelcsvpm_test
