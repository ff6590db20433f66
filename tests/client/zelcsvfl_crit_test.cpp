// Criterion values, by tables: numbers of each type and range (a value out
// of its type's range is refused before it could be narrowed), decimals in
// the application's notation, dates in a field's format and as shorthands
// on a fixed day, IN lists, choices, strings, note colours, the validation
// calls, the operator table, and the default, minimum and maximum texts.
#include <cfloat>
#include <string>
#include <vector>

#include "tests/client/csvfolderkit.h"

namespace zelcsvfl_crit_test {

using namespace zelcsvtest;

// 2024-03-15 12:00:00 as every type has it.
KovDateType FixedNow(char type) {
    switch (type) {
        case 'D':
            return 19798;  // 1 = 1970-01-01
        case 'T':
            return 12 * 1200;
        default:
            return 1710504000;
    }
}

// A folder over one group, a field of each kind the tables read:
//   0 Count N, 1 Amount I, 2 Big B, 3 Rate D (2 places), 4 Name S (10),
//   5 Day I qualified D "%m/%d/%y", 6 Month I qualified D "%m/%Y",
//   7 Colour C, 8 Status S with the value list A/B shown as Active/Billing.
class Values : public FolderTest {
  protected:
    void SetUp() override {
        FolderTest::SetUp();
        CsSetClock(FixedNow);
        const int g = spec_.Group("Stmts", 5001);
        spec_.Field("Count", 'N');
        spec_.Field("Amount", 'I');
        spec_.Field("Big", 'B');
        KovFieldInfo& rate = spec_.Field("Rate", 'D');
        rate.id_info.type_info.min_float = -100;
        rate.id_info.type_info.max_float = 100;
        spec_.Field("Name", 'S');
        KovFieldInfo& day = spec_.Field("Day", 'I', 'D');
        std::strcpy(day.id_info.type_info.date_fmt, "%m/%d/%y");
        std::strcpy(day.id_info.type_info.dspl_date_fmt, "%Y-%m-%d");
        day.id_info.type_info.min_int = 0;
        day.id_info.type_info.max_int = INT32_MAX;
        day.id_info.type_info.datedef_type = 'D';
        KovFieldInfo& month = spec_.Field("Month", 'I', 'D');
        std::strcpy(month.id_info.type_info.date_fmt, "%m/%Y");
        month.id_info.type_info.min_int = 0;
        month.id_info.type_info.max_int = INT32_MAX;
        spec_.Field("Colour", 'C');
        spec_.Field("Status", 'S');
        spec_.GroupField(g, "count", 'N');
        spec_.GroupField(g, "amount", 'I');
        spec_.GroupField(g, "big", 'B');
        spec_.GroupField(g, "rate", 'D');
        spec_.GroupField(g, "name", 'S', 10);
        spec_.GroupField(g, "day", 'I', 0, 'F', 'D');
        spec_.GroupField(g, "month", 'I', 0, 'F', 'D');
        spec_.GroupField(g, "status", 'S', 1);
        spec_.Choices(g, 7, {"A", "B%"}, {"Active", "Billing"});
        for (int f = 0; f < 7; ++f) spec_.Map(g, f, static_cast<std::uint16_t>(f));
        spec_.Map(g, 8, 7);
        Serve(&spec_);
        s_ = LogOn();
        folder_ = Open(s_);
        ASSERT_NE(folder_, nullptr);
    }
    void TearDown() override {
        CsSetClock(nullptr);
        FolderTest::TearDown();
    }

    // The reason `text` reads with for field `field`, as a search reads it
    // (blanks around numbers trimmed first); the value read in `read_`.
    int Read(int field, const char* text) {
        buffer_ = text;
        char type = CsFolderRecord(folder_)->fields[field].type;
        if (type == 'B' || type == 'D' || type == 'I' || type == 'N') CsTrimBlanks(buffer_.data());
        return CsReadCritValue(s_, folder_, field, buffer_.data(), &read_);
    }
    std::string Shown(KovDateType day) {
        char text[KOVDATE_STRING_SIZE];
        EXPECT_NE(KovDate_DateToString(text, day, "%m/%d/%y", 'D'), nullptr);
        return text;
    }

    FolderSpec spec_;
    CsvServer* s_ = nullptr;
    CsvFolder* folder_ = nullptr;
    std::string buffer_;
    CsCritValue read_;
};

struct Case {
    int field;
    const char* text;
    int reason;
};

TEST_F(Values, NumbersReadWholeInTheirTypesAndFieldsRange) {
    CsFolderRecord(folder_)->fields[1].id_info.type_info.min_int = -10;
    CsFolderRecord(folder_)->fields[1].id_info.type_info.max_int = 3000000;
    const Case cases[] = {
        {1, " 42 ", 0},
        {1, "42a", 42},
        {1, "4 2", 42},
        {1, "+7", 0},
        {1, "-10", 0},
        {1, "-11", 42},
        {1, "3000001", 42},
        {1, "", 42},
        {1, "0x10", 42},
        {0, "32767", 0},
        {0, "-32768", 0},
        {0, "70000", 42},  // not 4464
        {0, "-32769", 42},
        {2, "9223372036854775807", 0},
        {2, "9223372036854775808", 42},
        {2, "1e3", 42},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Read(c.field, c.text), c.reason) << c.field << " '" << c.text << "'";
    }
    EXPECT_EQ(Read(1, " 42 "), 0);
    EXPECT_EQ(read_.number, 42);
    EXPECT_EQ(Read(0, "70000"), 42);
    // The inserts: the value, the field, the bounds as 16-bit numbers.
    const CsvMsgInsert& in = s_->inserts;
    EXPECT_STREQ(in.insert[0].value.text, "70000");
    EXPECT_STREQ(in.insert[1].value.text, "Count");
    EXPECT_EQ(in.insert[2].kind, CSV_INSERT_INT16);
    EXPECT_EQ(*static_cast<const std::int16_t*>(in.insert[3].value.ptr), 32767);
}

TEST_F(Values, TheWordForLatestIsNoNumber) {
    EXPECT_EQ(Read(1, "LA"), 0);
    EXPECT_TRUE(read_.latest);
    EXPECT_EQ(Read(5, "la"), 0);
    EXPECT_TRUE(read_.latest);
    EXPECT_EQ(Read(4, "la"), 0);
    EXPECT_FALSE(read_.latest);
}

TEST_F(Values, DecimalsReadWithTheApplicationsDecimalCharacter) {
    CsGlobals().decimal_char = ',';
    const Case cases[] = {
        {3, "3,25", 0},   {3, "3,257", 43}, {3, "-100", 0}, {3, "100,01", 43},
        {3, "1,2,3", 43}, {3, "inf", 43},   {3, "nan", 43}, {3, "x", 43},
    };
    for (const Case& c : cases) EXPECT_EQ(Read(c.field, c.text), c.reason) << c.text;
    EXPECT_EQ(Read(3, "3,25"), 0);
    EXPECT_DOUBLE_EQ(read_.decimal, 3.25);
    EXPECT_EQ(buffer_, "3.25");  // the application's text now has the point
    EXPECT_EQ(Read(3, "3,257"), 43);
    EXPECT_EQ(s_->inserts.insert[4].value.number, 2);
    EXPECT_EQ(*static_cast<const double*>(s_->inserts.insert[3].value.ptr), 100.0);

    // The range -1e9 .. 1e9 is not checked; the bounds shown are the
    // largest single-precision magnitudes.
    CsvFolder* f = folder_;
    CsFolderRecord(f)->fields[3].id_info.type_info.min_float = -1000000000.0;
    CsFolderRecord(f)->fields[3].id_info.type_info.max_float = 1000000000.0;
    EXPECT_EQ(Read(3, "5000000000"), 0);
    EXPECT_EQ(Read(3, "5e9"), 0);
    EXPECT_DOUBLE_EQ(read_.decimal, 5e9);
    EXPECT_EQ(Read(3, "1,234"), 43);
    EXPECT_EQ(*static_cast<const double*>(s_->inserts.insert[3].value.ptr), FLT_MAX);
    CsGlobals().decimal_char = '.';
}

TEST_F(Values, DatesReadInTheFieldsFormatCoverWhatTheTextDenotes) {
    EXPECT_EQ(Read(6, "03/2024"), 0);
    EXPECT_EQ(Shown(read_.low), "03/01/24");
    EXPECT_EQ(Shown(read_.high), "03/31/24");
    EXPECT_EQ(Read(5, "03/15/24"), 0);
    EXPECT_EQ(read_.low, 19798);
    EXPECT_EQ(read_.high, 19798);
    // The range check uses both ends of the month.
    CsFolderRecord(folder_)->fields[6].id_info.type_info.max_int = 19798;
    EXPECT_EQ(Read(6, "03/2024"), 44);
    EXPECT_STREQ(s_->inserts.insert[0].value.text, "03/2024");
    EXPECT_STREQ(s_->inserts.insert[3].value.text, "03/2024");
    EXPECT_STREQ(s_->inserts.insert[2].value.text, "01/1970");  // below 2 shows as 1
    EXPECT_EQ(Read(5, "13/45/24"), 44);
}

// The shorthands on 2024-03-15 with the letters t, d, m, y.
TEST_F(Values, ShorthandsForTodayReadOnAFixedDay) {
    struct Shorthand {
        const char* text;
        char unit;
        const char* date;  // null: refused
    } cases[] = {
        {"T", 'D', "03/15/24"},     {"  t", 'D', "03/15/24"},     {"T-7", 'D', "03/08/24"},
        {"t+1 m", 'D', "04/15/24"}, {"T + 1", 'D', nullptr},      {"T-1Y", 'D', "03/15/23"},
        {"T - 2 d", 'D', nullptr},  {"T -2 d ", 'D', "03/13/24"}, {"M/01/Y", 'D', "03/01/24"},
        {"T 5 H", 'D', nullptr},    {"T", 'H', "03/15/24"},       {"T-2", 'H', nullptr},
        {"T+1", 'M', "04/15/24"},   {"T5", 'Y', "03/15/29"},      {"03/15/24", 'D', nullptr},
        {"T-7x", 'D', nullptr},     {"", 'D', nullptr},
    };
    for (const Shorthand& c : cases) {
        KovDateType low = 0, high = 0;
        const int rc = CsTryShorthandForToday(c.text, c.unit, 'D', "%m/%d/%y", &low, &high);
        if (c.date == nullptr) {
            EXPECT_EQ(rc, -1) << "'" << c.text << "'";
        } else {
            ASSERT_EQ(rc, 0) << "'" << c.text << "'";
            EXPECT_EQ(Shown(low), c.date) << "'" << c.text << "'";
            EXPECT_EQ(low, high);
        }
    }
    // A shorthand in a field's format, and in seconds: the whole day.
    EXPECT_EQ(Read(5, "T-7"), 0);
    EXPECT_EQ(Shown(read_.low), "03/08/24");
    KovDateType low = 0, high = 0;
    ASSERT_EQ(CsTryShorthandForToday("T", 'D', 'Z', "%m/%d/%y", &low, &high), 0);
    EXPECT_EQ(high - low, 86399);
    // A text whose letters would not fit the 128-byte work area is refused.
    const std::string long_text = "M/" + std::string(130, '1');
    EXPECT_EQ(CsTryShorthandForToday(long_text.c_str(), 'D', 'D', "%m/%d/%y", &low, &high), -1);
}

TEST_F(Values, ChoicesStringsAndColours) {
    EXPECT_EQ(Read(8, "Active"), 0);
    EXPECT_EQ(Read(8, "A"), 79);
    EXPECT_STREQ(s_->inserts.insert[1].value.text, "Status");
    EXPECT_EQ(Read(4, "0123456789"), 0);
    EXPECT_EQ(Read(4, "0123456789x"), 40);
    EXPECT_EQ(s_->inserts.insert[3].value.number, 10);
    EXPECT_EQ(Read(4, std::string(255, 'x').c_str()), 40);
    EXPECT_EQ(s_->inserts.insert[3].value.number, 254);
    EXPECT_EQ(std::strlen(s_->inserts.insert[0].value.text), 255u);  // cut to its slot
    // A group field that shrinks its values takes longer texts.
    std::strcpy(CsFolderRecord(folder_)->applgroups[0].fields[4].strip, "-");
    EXPECT_EQ(Read(4, "0123-456789"), 0);
    const struct {
        const char* text;
        int color;
    } colours[] = {{"W", 1}, {"Blue", 2}, {"O", 9}, {"X", 0}, {"w", 0}};
    for (const auto& c : colours) {
        EXPECT_EQ(Read(7, c.text), 0);
        EXPECT_EQ(read_.color, c.color) << c.text;
    }
}

TEST_F(Values, InListsSplitAtEveryDelimiter) {
    EXPECT_EQ(CsInListTokens("A B  C"), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(CsInListTokens("  A "), (std::vector<std::string>{"A"}));
    CsvSetInOperatorDelimiter(',');
    EXPECT_EQ(CsInListTokens("A B,,C"), (std::vector<std::string>{"A B", "C"}));
    CsvSetInOperatorDelimiter(' ');
}

TEST_F(Values, BetweenValuesMustBeInOrder) {
    const KovFieldInfo* fields = CsFolderRecord(folder_)->fields;
    CsCritValue a, b;
    a.low = a.high = 10;
    b.low = b.high = 9;
    EXPECT_EQ(CsCheckBetweenOrder(s_, &fields[5], "", a, "", b), 45);
    EXPECT_STREQ(s_->inserts.insert[1].value.text, "Day");
    b.high = 10;
    EXPECT_EQ(CsCheckBetweenOrder(s_, &fields[5], "", a, "", b), 0);
    a.number = 3;
    b.number = 2;
    EXPECT_EQ(CsCheckBetweenOrder(s_, &fields[1], "", a, "", b), 45);
    EXPECT_EQ(CsCheckBetweenOrder(s_, &fields[4], "abc", a, "abd", b), 0);
    EXPECT_EQ(CsCheckBetweenOrder(s_, &fields[4], "b", a, "a", b), 45);
}

// The validation calls read the group field's type with blanks allowed
// around numbers, and check the type's range only.
TEST_F(Values, ValidationChecksAValueForTheGroupField) {
    const struct {
        int query_order;
        const char* text;
        long reason;
    } cases[] = {
        {1, " 42 ", 0}, {1, "42a", 42}, {1, "70000", 42},    {2, "2147483648", 42},
        {2, "-5 ", 0},  {4, "3.25", 0}, {4, "3.25x", 43},    {5, "0123456789x", 40},
        {6, "T", 0},    {6, "xx", 44},  {99, "anything", 0},
    };
    for (const auto& c : cases) {
        const CsvStatus st = CsvIsCritValueValid(s_, folder_, "Stmts", c.text, c.query_order);
        EXPECT_EQ(st.reason, c.reason) << c.query_order << " '" << c.text << "'";
        EXPECT_EQ(st.rc, c.reason != 0 ? 9 : 0);
    }
    EXPECT_EQ(CsvIsCritValueValid(s_, folder_, "None", "1", 1).reason, 37);
    EXPECT_EQ(CsvIsIndexValueValid(s_, folder_, "None", "1", 1).reason, 37);
    // The index check reads dates in the display format.
    EXPECT_EQ(CsvIsIndexValueValid(s_, folder_, "Stmts", "2024-03-15", 5).reason, 0);
    EXPECT_EQ(CsvIsIndexValueValid(s_, folder_, "Stmts", "2024-13-45", 5).reason, 44);
    EXPECT_EQ(CsvIsIndexValueValid(s_, folder_, "Stmts", "70000", 0).reason, 42);
    EXPECT_EQ(s_->inserts.insert[2].kind, CSV_INSERT_INT16);

    char out[32] = "unset";
    EXPECT_EQ(CsvGetInternalDate(s_, folder_, "Stmts", "day", "2024-03-15", out).rc, 0);
    EXPECT_STREQ(out, "19798");
    const CsvStatus bad = CsvGetInternalDate(s_, folder_, "Stmts", "day", "junk", out);
    EXPECT_EQ(bad.reason, 44);
    EXPECT_STREQ(out, "0");
    std::strcpy(out, "unset");
    EXPECT_EQ(CsvGetInternalDate(s_, folder_, "Stmts", "nosuch", "2024-03-15", out).rc, 0);
    EXPECT_STREQ(out, "unset");
    EXPECT_EQ(CsvGetInternalDate(s_, folder_, "Stmts", "amount", "12", out).rc, 0);
    EXPECT_STREQ(out, "0");
}

TEST(Operators, RowsAreFoundByTheirBit) {
    EXPECT_EQ(GetOprInfoIndex(CSV_OPR_EQ), 0);
    EXPECT_EQ(GetOprInfoIndex(CSV_OPR_BETWEEN), 6);
    EXPECT_EQ(GetOprInfoIndex(CSV_OPR_NOT_IN), 9);
    EXPECT_STREQ(kOprInfo[GetOprInfoIndex(CSV_OPR_IN)].open, " ( ");
    EXPECT_STREQ(kOprInfo[GetOprInfoIndex(CSV_OPR_NOT_BETWEEN)].separator, " AND ");
    EXPECT_EQ(GetOprInfoIndex(0x3), kOprInfoRows);
    EXPECT_EQ(GetOprInfoIndex(0x1000), kOprInfoRows);
}

// Formatting is bounded: the largest double fits, and many places are cut
// at the buffer's end.
TEST(FloatStrings, AreWrittenWithTheDecimalCharacterIntoBoundedBuffers) {
    char buffer[kCsValueTextSize];
    CsGlobals().decimal_char = ',';
    EXPECT_STREQ(CsCreateFloatString(buffer, 2, 1234.5), "1234,50");
    EXPECT_STREQ(CsCreateFloatString(buffer, -1, 1.5), "1,500000");
    CsCreateFloatString(buffer, -1, DBL_MAX);
    EXPECT_EQ(std::strlen(buffer), 316u);
    EXPECT_EQ(std::string(buffer, 7), "1797693");
    CsCreateFloatString(buffer, 1000, 1.0);
    EXPECT_EQ(std::strlen(buffer), kCsValueTextSize - 1);
    CsGlobals().decimal_char = 0;
    EXPECT_STREQ(CsCreateFloatString(buffer, 1, 2.25), "2.2");
}

TEST(SettingTexts, ShowValuesAndLeaveNoValueMarksEmpty) {
    const struct {
        char type;
        char qual;
        std::int64_t value;
        CsSetting which;
        const char* text;
    } cases[] = {
        {'B', 0, INT64_MIN, CsSetting::kMinimum, ""},
        {'B', 0, INT64_MAX, CsSetting::kMaximum, ""},
        {'B', 0, -5, CsSetting::kMinimum, "-5"},
        {'I', 0, INT32_MIN + 1, CsSetting::kMinimum, ""},
        {'I', 0, INT32_MAX, CsSetting::kMaximum, ""},
        {'I', 0, 12, CsSetting::kMaximum, "12"},
        {'N', 0, -32767, CsSetting::kDefault1, ""},
        {'N', 0, 32767, CsSetting::kMaximum, ""},
        {'N', 0, 40, CsSetting::kDefault2, "40"},
        {'I', 'D', 0, CsSetting::kMinimum, ""},
        {'I', 'D', 19798, CsSetting::kMinimum, "03/15/24"},
        {'I', 'T', 19797, CsSetting::kMinimum, "19797"},  // I shows C, D, Z dates only
        {'N', 'T', 1200, CsSetting::kDefault1, "01:00"},
    };
    for (const auto& c : cases) {
        KovFieldInfo f{};
        f.type = c.type;
        f.qual = c.qual;
        KovFieldIdInfo& id = f.id_info;
        std::strcpy(id.type_info.date_fmt, c.qual == 'T' ? "%H:%M" : "%m/%d/%y");
        id.type_info.min_int = id.type_info.max_int = c.value;
        if (c.type == 'B') id.def_value1.i64 = id.def_value2.i64 = c.value;
        if (c.type == 'I')
            id.def_value1.i32 = id.def_value2.i32 = static_cast<std::int32_t>(c.value);
        if (c.type == 'N')
            id.def_value1.i16 = id.def_value2.i16 = static_cast<std::int16_t>(c.value);
        char out[kCsValueTextSize] = "unset";
        CsSettingText(f, c.which, out);
        EXPECT_STREQ(out, c.text) << c.type << c.qual << " " << c.value;
    }
    KovFieldInfo d{};
    d.type = 'D';
    d.id_info.type_info.decimal_pt_pos = 3;
    d.id_info.type_info.min_float = -1000000000.0;
    d.id_info.type_info.max_float = 2.5;
    char out[kCsValueTextSize];
    CsSettingText(d, CsSetting::kMinimum, out);
    EXPECT_STREQ(out, "");
    CsSettingText(d, CsSetting::kMaximum, out);
    EXPECT_STREQ(out, "2.500");
}

TEST_F(Values, DefaultTextsFollowTheFieldsSettings) {
    KovFolder* record = CsFolderRecord(folder_);
    // No defaults: empty.
    EXPECT_STREQ(CsvGetCritDefaultValue(s_, folder_, 1, 0), "");
    record->fields[1].id_info.usr_mask = 0x02;
    record->fields[1].id_info.def_value1.i32 = 17;
    EXPECT_STREQ(CsvGetCritDefaultValue(s_, folder_, 1, 0), "17");
    EXPECT_STREQ(CsvGetCritDefaultValue(s_, folder_, 1, 1), "");  // "=" has one value
    // A date BETWEEN default: the start now, the end moved by the interval.
    KovFieldInfo& day = record->fields[5];
    day.id_info.usr_mask = 0x02;
    day.id_info.type_info.datedef_type = 'D';
    day.id_info.type_info.datedef_arg = -3;
    folder_->crit[5].default_opr = CSV_OPR_BETWEEN;
    EXPECT_STREQ(CsvGetCritDefaultValue(s_, folder_, 5, 0), "03/12/24");
    EXPECT_STREQ(CsvGetCritDefaultValue(s_, folder_, 5, 1), "03/15/24");
    // A choice criterion shows the default's display value.
    KovFieldInfo& status = record->fields[8];
    status.id_info.usr_mask = 0x02;
    status.id_info.def_value1.str = strdup("A");
    EXPECT_STREQ(CsvGetCritDefaultValue(s_, folder_, 8, 0), "Active");
    // The end of a BETWEEN from its start.
    char out[CSV_DATE_TEXT_SIZE];
    int negative = 0;
    EXPECT_STREQ(CsvGetBetweenEndingText(folder_, 5, "03/15/24", out, &negative), "03/12/24");
    EXPECT_EQ(negative, 1);
    EXPECT_STREQ(CsvGetBetweenEndingText(folder_, 6, "03/2024", out, &negative), "");
    EXPECT_STREQ(CsvGetBetweenEndingText(folder_, 4, "x", out, &negative), "");
}

}  // namespace zelcsvfl_crit_test
