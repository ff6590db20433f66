// Criterion values: the operator table, how a value text reads for each
// folder field type (numbers, decimals in the application's notation,
// dates in a field's format or as shorthands for today, strings, note
// colours, choices) with the reason of a value that does not, the
// validation calls, and the texts of defaults, minimums and maximums.
//
// Numbers are read as 64-bit values and checked against their type's range
// and the field's before they are narrowed, so that an out-of-range value
// is refused (reason 42) rather than wrapped into a different one. Numbers
// are read the same whatever the process's locale: std::from_chars, with
// the application's decimal character turned into '.' first. Every text
// the library formats goes into a bounded buffer.
//
// The texts of a rejected value go into the session's message buffer:
// the value at its start, the minimum at byte 256, the maximum at byte 512.

#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "client/zelcsvfl.h"
#include "platform/zelicu.h"

// Texts come in through CsReadCritValue or CheckIndexValue, which choose a reader by field type
// and fill the matching part of a CsCritValue: a number, a decimal, a low and high date, a colour
// or the latest mark. A reader answers 0 or a reason and, on refusal, leaves the inserts for its
// message in the session; the public validation calls turn that reason into a status. Two values
// that have been read can then go to CsCheckBetweenOrder. Defaults and limits travel the other
// way, from the folder record into text. Readers and writers share the settings from CsGlobals,
// the clock behind CsNow and the session's buffers, so a later call overwrites the texts of an
// earlier one.
const OprInfo kOprInfo[kOprInfoRows] = {
    {CSV_OPR_EQ, " = ", "", "", ""},
    {CSV_OPR_NE, " <> ", "", "", ""},
    {CSV_OPR_LT, " < ", "", "", ""},
    {CSV_OPR_LE, " <= ", "", "", ""},
    {CSV_OPR_GT, " > ", "", "", ""},
    {CSV_OPR_GE, " >= ", "", "", ""},
    {CSV_OPR_BETWEEN, " BETWEEN ", "", " AND ", ""},
    {CSV_OPR_NOT_BETWEEN, " NOT BETWEEN ", "", " AND ", ""},
    {CSV_OPR_IN, " IN ", " ( ", " , ", " ) "},
    {CSV_OPR_NOT_IN, " NOT IN ", " ( ", " , ", " ) "},
    {CSV_OPR_LIKE, " LIKE ", "", "", ""},
    {CSV_OPR_NOT_LIKE, " NOT LIKE ", "", "", ""},
};

namespace {

// Reasons of values that do not read.
constexpr int kReasonNoGroup = 37;
constexpr int kReasonTooLong = 40;
constexpr int kReasonNotInteger = 42;
constexpr int kReasonNotDecimal = 43;
constexpr int kReasonNotDate = 44;
constexpr int kReasonBetweenOrder = 45;
constexpr int kReasonNotChoice = 79;

// Inserts of a rejected value, by the library's convention.
constexpr int kInsertValue = 0;
constexpr int kInsertField = 1;
constexpr int kInsertMinimum = 2;
constexpr int kInsertMaximum = 3;
constexpr int kInsertDecimals = 4;

// The decimal range that means "not checked", and the bounds shown then.
constexpr double kUncheckedMinimum = -1000000000.0;
constexpr double kUncheckedMaximum = 1000000000.0;
// The work area of a shorthand in which letters stand for today's parts.
constexpr std::size_t kShorthandArea = 128;

// Null stands for the system's current time. CsNow looks at it on every call, so a clock given to
// CsSetClock takes effect at once.
KovDateType (*g_clock)(char) = nullptr;

// A tab or line break is not a blank here, so one after a number makes the readers refuse the
// text.
bool IsBlank(char c) {
    return c == ' ';
}

// --- Inserts ---------------------------------------------------------------------------

// Slot `slot` (0 value, 1 minimum, 2 maximum) of the session's message
// buffer, or null without one.
char* InsertSlot(CsvServer* s, int slot) {
    if (s == nullptr || s->message_buffer == nullptr) return nullptr;
    // The slot address is slot times 256, which is right only while the high bound lies at exactly
    // twice the low one: slot 2 gives 512. Changing either constant alone stops the build here.
    static_assert(kCsMessageLowBound == 256 && kCsMessageHighBound == 512);
    return s->message_buffer + slot * kCsMessageLowBound;
}

// Copies `text` into slot `slot`, cut to 255 characters, and makes it
// insert `index`.
void InsertCopy(CsvServer* s, int index, int slot, const char* text) {
    char* at = InsertSlot(s, slot);
    if (at == nullptr) return;
    // The size is that of one slot, so a long value cannot run into the minimum that follows it.
    // Slot 2 ends at byte 768, which the buffer must therefore hold. The text must not itself lie
    // in the slot, since snprintf does not allow overlap.
    std::snprintf(at, kCsMessageLowBound, "%s", text != nullptr ? text : "");
    // The insert gets the address inside the session's buffer and not the caller's text, which for
    // a date bound is a local array that is gone after the return.
    CsSetInsertText(s, index, at);
}

// A date bound rendered in `format`: values below 2 show as 1.
void InsertDateBound(CsvServer* s, int index, int slot, KovDateType value, const char* format,
                     char type) {
    char text[KOVDATE_STRING_SIZE];
    // A bound that cannot be rendered becomes an empty text, so the copy below never reads an
    // unset array.
    if (KovDate_DateToString(text, value < 2 ? 1 : value, format, type) == nullptr) text[0] = '\0';
    InsertCopy(s, index, slot, text);
}

// The inserts every rejected value has: the value and the field (whose
// name comes first in its record).
void InsertValueAndField(CsvServer* s, const char* value, const char* field) {
    InsertCopy(s, kInsertValue, 0, value);
    if (s != nullptr) CsSetInsertText(s, kInsertField, field);
}

// --- Dates ------------------------------------------------------------------------------

// `value` moved by `count` units of `unit` (D, M, Y, H, I minutes, S);
// another unit moves nothing.
KovDateType MoveDate(KovDateType value, char unit, int count, char type) {
    switch (unit) {
        case 'D':
            return KovDate_DateAdd(value, count, 0, 0, 0, 0, 0, type);
        case 'M':
            return KovDate_DateAdd(value, 0, count, 0, 0, 0, 0, type);
        case 'Y':
            return KovDate_DateAdd(value, 0, 0, count, 0, 0, 0, type);
        case 'H':
            return KovDate_DateAdd(value, 0, 0, 0, count, 0, 0, type);
        case 'I':
            return KovDate_DateAdd(value, 0, 0, 0, 0, count, 0, type);
        case 'S':
            return KovDate_DateAdd(value, 0, 0, 0, 0, 0, count, type);
        default:
            return value;
    }
}

// Whether `c`, upper-cased, is the first of a shorthand's letters (which
// are kept upper-cased).
bool IsLetter(char c, const char* letters) {
    // An unset letter has to be ruled out first, because its zero byte would equal the end of the
    // text. The cast is needed because toupper is undefined for negative char values, which bytes
    // above 127 can be.
    return letters[0] != '\0' &&
           std::toupper(static_cast<unsigned char>(c)) == static_cast<unsigned char>(letters[0]);
}

// Renders `value` in `format` and reads it back: the range of that date.
int RoundTrip(KovDateType value, const char* format, char type, KovDateType* low,
              KovDateType* high) {
    char text[KOVDATE_STRING_SIZE];
    // Going through text drops whatever the format does not show, so a shorthand yields the same
    // low and high as the date typed out in that format. A negative value is refused before it is
    // formatted.
    if (value < 0 || KovDate_DateToString(text, value, format, type) == nullptr) return -1;
    return KovDate_StringToDate(text, format, type, low, high) == 0 ? 0 : -1;
}

// The form that starts with the letter for today: T, or T, a signed number
// and an optional unit letter, blanks allowed between them.
int TodayForm(const char* rest, char unit, char type, const char* format, KovDateType* low,
              KovDateType* high) {
    const CsState& g = CsGlobals();
    const char* p = rest;
    while (IsBlank(*p)) ++p;
    // The current moment is taken in the field's own date type, and once only, so the plain form
    // and the moved form start from the same value.
    const KovDateType today = CsNow(type);
    if (*p == '\0') return RoundTrip(today, format, type, low, high);
    // A second pointer steps over the sign while p stays on it, because the sign is looked at
    // again after the number has been read. The digits must follow the sign directly: T -3 reads,
    // T - 3 does not.
    const char* digits = p;
    if (*digits == '+' || *digits == '-') ++digits;
    // from_chars would take a minus sign of its own, so without this test a text such as T+-3
    // would read as a move back.
    if (*digits < '0' || *digits > '9') return -1;
    long count = 0;
    const auto [stop, error] = std::from_chars(digits, digits + std::strlen(digits), count, 10);
    // The count is still without its sign here, so one comparison covers both directions: if it
    // fits an int, its negative does too, and the cast further down loses nothing.
    if (error != std::errc{} || count > std::numeric_limits<int>::max()) return -1;
    if (*p == '-') count = -count;
    p = stop;
    while (IsBlank(*p)) ++p;
    // The field's own unit applies unless a letter follows the number. With a field unit of D, T+2
    // moves two days, while T+2 with the months letter moves two months.
    char moved_by = unit;
    if (*p != '\0') {
        if (IsLetter(*p, g.days_chars)) {
            moved_by = 'D';
        } else if (IsLetter(*p, g.months_chars)) {
            moved_by = 'M';
        } else if (IsLetter(*p, g.years_chars)) {
            moved_by = 'Y';
        } else {
            return -1;
        }
        ++p;
        while (IsBlank(*p)) ++p;
        // Only one unit letter may follow, so further text after it makes the whole form fail
        // instead of being ignored.
        if (*p != '\0') return -1;
    }
    // The field's unit may be one that MoveDate handles but this form does not, such as H, or one
    // that it would ignore. Refusing it avoids giving today's date for a text that asked for a
    // move. A plain T has already returned and needs no unit.
    if (moved_by != 'D' && moved_by != 'M' && moved_by != 'Y') return -1;
    return RoundTrip(MoveDate(today, moved_by, static_cast<int>(count), type), format, type, low,
                     high);
}

// The form in which the day, month and year letters stand for today's
// two-digit day, month and year; -1 when none stands in it or the text
// with them would not fit the work area.
int PartsForm(const char* text, char type, const char* format, KovDateType* low,
              KovDateType* high) {
    const CsState& g = CsGlobals();
    char today[KOVDATE_STRING_SIZE];
    const KovDateType day = CsNow('D');
    // The fixed format puts the month at offset 0, the day at 3 and the year at 6, and the copying
    // below relies on those offsets. For 5 March 2024 the text is 03/05/24. The type is D whatever
    // the field's type, as only these parts are used.
    if (day < 0 || KovDate_DateToString(today, day, "%m/%d/%y", 'D') == nullptr) return -1;
    char area[kShorthandArea];
    std::size_t used = 0;
    bool replaced = false;
    for (const char* p = text; *p != '\0'; ++p) {
        const char* part = nullptr;
        // The order of the tests decides when two settings share a letter: days win over months,
        // and months over years.
        if (IsLetter(*p, g.days_chars)) {
            part = today + 3;
        } else if (IsLetter(*p, g.months_chars)) {
            part = today;
        } else if (IsLetter(*p, g.years_chars)) {
            part = today + 6;
        }
        const std::size_t n = part != nullptr ? 2 : 1;
        // The comparison keeps one byte free for the terminator, so the finished text has at most
        // 127 characters.
        if (used + n >= sizeof area) return -1;
        // Letters become two digits and other characters are copied as they are. With D, M and Y
        // as the letters, M/1/Y on 5 March 2024 becomes 03/1/24, which is then read in the field's
        // format.
        std::memcpy(area + used, part != nullptr ? part : p, n);
        used += n;
        replaced = replaced || part != nullptr;
    }
    area[used] = '\0';
    // With nothing replaced the text is the one CsReadDate has already tried in this format, so
    // reading it again could not help.
    if (!replaced) return -1;
    return KovDate_StringToDate(area, format, type, low, high) == 0 ? 0 : -1;
}

// The bounds of a date field as insert texts in `format`.
void InsertDateBounds(CsvServer* s, const KovFieldTypeInfo* limits, const char* format, char type) {
    InsertDateBound(s, kInsertMinimum, 1, limits != nullptr ? limits->min_int : 0, format, type);
    InsertDateBound(s, kInsertMaximum, 2, limits != nullptr ? limits->max_int : 0, format, type);
}

// Reads a date value of a field of type `qual` with `format` and the
// field's limits (none: unchecked): 0, or 44 with the inserts.
int ReadDateValue(CsvServer* s, const char* text, const char* field_name, const char* format,
                  char qual, char unit, const KovFieldTypeInfo* limits, CsCritValue* value) {
    KovDateType low = 0, high = 0;
    // The dates are read into locals, so a refused text leaves the caller's value as it was.
    const bool read = CsReadDate(text, format, qual, unit, &low, &high) == 0;
    // The whole range has to lie within the limits, not just a part of it: with a minimum of 100,
    // a text that covers 90 to 120 is refused.
    if (read && (limits == nullptr || (low >= limits->min_int && high <= limits->max_int))) {
        value->low = low;
        value->high = high;
        return 0;
    }
    return CsNotDate(s, text, field_name, limits, format, qual);
}

// --- Numbers ------------------------------------------------------------------------------

// Reads an integer of type `type` within [low, high]: 0, or 42 with the
// value and the bounds as inserts.
int ReadIntegerValue(CsvServer* s, const char* text, bool blanks, const char* field_name, char type,
                     std::int64_t low, std::int64_t high, CsCritValue* value) {
    std::int64_t type_low = 0, type_high = 0;
    // The type's range and the caller's limits must both hold. For type N, 70000 is refused here
    // even if the limits allow it; cut to 16 bits it would have turned into 4464.
    CsTypeRange(type, &type_low, &type_high);
    std::int64_t number = 0;
    if (CsReadInteger(text, blanks, &number) && number >= type_low && number <= type_high &&
        number >= low && number <= high) {
        value->number = number;
        return 0;
    }
    InsertValueAndField(s, text, field_name);
    // The message shows the limits the caller passed, even when it was the type's range that
    // refused the number.
    CsSetInsertBound(s, kInsertMinimum, type, low);
    CsSetInsertBound(s, kInsertMaximum, type, high);
    return kReasonNotInteger;
}

// 43 with the value, the bounds and the decimal places as inserts.
int NotDecimal(CsvServer* s, const char* text, const char* field_name, double low, double high,
               int places) {
    InsertValueAndField(s, text, field_name);
    CsSetInsertDouble(s, kInsertMinimum, low);
    CsSetInsertDouble(s, kInsertMaximum, high);
    CsSetInsertNumber(s, kInsertDecimals, places);
    return kReasonNotDecimal;
}

int TooLong(CsvServer* s, const char* text, const char* field_name, std::size_t limit) {
    InsertValueAndField(s, text, field_name);
    // The limit takes the place of the maximum. No minimum is set, so that insert stays as it was.
    CsSetInsertNumber(s, kInsertMaximum, static_cast<std::intptr_t>(limit));
    return kReasonTooLong;
}

// The note colour of a colour letter.
int ColorCode(char letter) {
    // The code is the letter's position counted from 1: W is 1, B is 2 and O is 9. Reordering the
    // letters would change the codes. Lower case letters are not found and give 0.
    static const char kColors[] = "WBRLGYMCO";
    // strchr also finds the terminator, so an empty text would come out as 10 without the test for
    // a zero letter.
    const char* at = letter != '\0' ? std::strchr(kColors, letter) : nullptr;
    return at != nullptr ? static_cast<int>(at - kColors) + 1 : 0;
}

// Whether one of the group fields the folder field maps to shrinks its
// values (leading, strip or trailing characters).
bool MappedFieldShrinks(const KovFolder* record, int field) {
    for (int g = 0; g < record->ag_count; ++g) {
        const int f = CsMappedField(record, g, field, 0);
        // A group in which the field maps to no usable group field is passed over. The others
        // still count, and one shrinking field in one group is enough.
        if (f < 0 || f >= record->applgroups[g].field_count) continue;
        const KovFieldFixedInfo& gf = record->applgroups[g].fields[f];
        if (gf.leading[0] != '\0' || gf.strip[0] != '\0' || gf.trailing[0] != '\0') return true;
    }
    return false;
}

// --- Validation ------------------------------------------------------------------------------

// The first folder field that maps to group field `number` of group
// `group`, or null.
const KovFieldInfo* FolderFieldOf(const KovFolder* record, int group, int number) {
    for (int i = 0; i < record->field_count; ++i) {
        // The search runs from the mapped side back to the folder field. If two folder fields map
        // to the same group field, the one with the lower index supplies the limits and formats.
        if (CsMappedField(record, group, i, 0) == number) return &record->fields[i];
    }
    return nullptr;
}

// Checks `text` for group field `number` of group `group` as the
// validation calls do; the date read goes to `value`. 0 or a reason.
int CheckIndexValue(CsvServer* s, const KovFolder* record, int group, int number, const char* text,
                    bool display_format, CsCritValue* value) {
    // The group and field numbers index the record directly and the text is used without a null
    // test, so callers must have checked all of them.
    const KovFieldFixedInfo& field = record->applgroups[group].fields[number];
    const KovFieldInfo* folder_field = FolderFieldOf(record, group, number);
    const KovFieldTypeInfo* limits =
        folder_field != nullptr ? &folder_field->id_info.type_info : nullptr;
    if (CsIsNumberType(field.type) && CsIsDateQual(field.qual)) {
        // Without a mapped folder field there is no format, no default unit and no limit. A
        // shorthand with a count then needs its own unit letter, because an empty unit is refused
        // by TodayForm.
        const char* format = limits == nullptr ? nullptr
                             : display_format  ? limits->dspl_date_fmt
                                               : limits->date_fmt;
        return ReadDateValue(s, text, field.name, format, field.qual,
                             limits != nullptr ? limits->datedef_type : '\0', limits, value);
    }
    if (CsIsNumberType(field.type)) {
        std::int64_t low = 0, high = 0;
        CsTypeRange(field.type, &low, &high);
        // Blanks around the number are accepted here, unlike in CsReadCritValue, and the range
        // that decides is that of the type.
        const int reason =
            ReadIntegerValue(s, text, true, field.name, field.type, low, high, value);
        if (reason != 0 && limits != nullptr) {
            // These calls replace the type's bounds, which ReadIntegerValue has just set, with the
            // folder field's own for the message.
            CsSetInsertBound(s, kInsertMinimum, field.type, limits->min_int);
            CsSetInsertBound(s, kInsertMaximum, field.type, limits->max_int);
        }
        return reason;
    }
    if (field.type == 'D') {
        // Turning the decimal character into a point writes into the text, so that happens on a
        // copy. The caller's text stays unchanged and the message shows it as it was typed. The
        // copy can throw when memory runs out, which the public functions catch.
        std::string copy = text;
        CsUsePoint(copy.data());
        int places = 0;
        if (CsReadDecimal(copy.c_str(), true, &value->decimal, &places)) return 0;
        return limits != nullptr ? NotDecimal(s, text, field.name, limits->min_float,
                                              limits->max_float, limits->decimal_pt_pos)
                                 : NotDecimal(s, text, field.name, -FLT_MAX, FLT_MAX, 0);
    }
    // Only an ordinary field of type S is held to its own length. Fields marked as application
    // identifiers and those of other types get the general limit.
    const std::size_t limit = (field.mask & kCsFieldApplId) != 0 || field.type != 'S'
                                  ? kCsMaxValueLength
                                  : field.fixed_info.string_len;
    // The limit is in characters, so a multi-byte text may take more bytes than the limit says.
    if (static_cast<std::size_t>(CsCharLength(text)) > limit) {
        return TooLong(s, text, field.name, limit);
    }
    return 0;
}

CsvStatus Failed(CsvStatus* status, int reason) {
    // Reason 0 yields success, so callers can hand over the result of a check without testing it
    // first.
    return CsSetStatus(status, reason != 0 ? CSV_RC_FAILURE : CSV_RC_SUCCESS, reason);
}

// --- Setting texts ------------------------------------------------------------------------------

// A date in `format` into `out`, or nothing when it cannot be shown.
void DateText(char* out, KovDateType value, const char* format, char type) {
    char text[KOVDATE_STRING_SIZE];
    // On failure the output is left alone, so callers must have emptied it beforehand, as
    // CsTextBuffer and CsSettingText do. It must have room for kCsValueTextSize bytes.
    if (KovDate_DateToString(text, value, format, type) != nullptr) {
        std::snprintf(out, kCsValueTextSize, "%s", text);
    }
}

// The default (which 0 or 1) of a number field, by its width.
std::int64_t NumberDefault(const KovFieldInfo& field, int which) {
    const KovField& v = which == 0 ? field.id_info.def_value1 : field.id_info.def_value2;
    // The default sits in the member that fits the type's width: 32 bits for I, 16 for N and 64
    // for the rest, B included. The widening to 64 bits keeps the sign.
    switch (field.type) {
        case 'I':
            return v.i32;
        case 'N':
            return v.i16;
        default:
            return v.i64;
    }
}

// The produced default text of a criterion (before a choice criterion
// turns it into its display value).
void DefaultText(CsvFolder* folder, int field, int which, char* out) {
    const KovFieldInfo& f = CsFolderRecord(folder)->fields[field];
    const KovFieldIdInfo& id = f.id_info;
    const KovFieldTypeInfo& limits = id.type_info;
    const CsvCriterion& crit = folder->crit[field];
    switch (f.type) {
        case 'A':
        case 'S':
        case 'T': {
            // A string default may be null and then shows as an empty text.
            const char* text = which == 0 ? id.def_value1.str : id.def_value2.str;
            std::snprintf(out, kCsValueTextSize, "%s", text != nullptr ? text : "");
            return;
        }
        case 'B':
        case 'I':
        case 'N':
            if (CsIsDateQual(f.qual)) {
                // Only the two between operators have a second value. For others the end stays
                // equal to the start, so both indexes give the same text.
                const bool between =
                    crit.default_opr == CSV_OPR_BETWEEN || crit.default_opr == CSV_OPR_NOT_BETWEEN;
                const std::int64_t first = NumberDefault(f, 0);
                // A stored default of zero or less stands for the current date, so the text
                // changes from day to day.
                const KovDateType start = first > 0 ? first : CsNow(f.qual);
                KovDateType end = start;
                if (between) {
                    const std::int64_t second = NumberDefault(f, 1);
                    // A relative distance takes precedence over a stored second default, which is
                    // looked at only when the distance is 0.
                    if (limits.datedef_arg != 0) {
                        end = MoveDate(start, limits.datedef_type, limits.datedef_arg, f.qual);
                    } else {
                        end = second > 0 ? second : CsNow(f.qual);
                    }
                }
                KovDateType low = start, high = end;
                // A negative distance puts the end before the start. Starting on 10 March with -7
                // days, the end is 3 March; after the swap the first text is 3 March and the
                // second 10 March, so the pair passes CsCheckBetweenOrder.
                if (high < low) std::swap(low, high);
                DateText(out, which == 0 ? low : high, limits.date_fmt, f.qual);
            } else {
                std::snprintf(out, kCsValueTextSize, "%lld",
                              static_cast<long long>(NumberDefault(f, which)));
            }
            return;
        case 'D':
            CsCreateFloatString(out, limits.decimal_pt_pos,
                                which == 0 ? id.def_value1.dbl : id.def_value2.dbl);
            return;
        case 'R':
            // The text comes from the first segment's closing date and not from a stored default.
            // Without segments it stays empty.
            if (crit.segment_count > 0)
                DateText(out, crit.segments[0]->segment->closed_date, nullptr, 'C');
            return;
        default:
            return;
    }
}

// The display value of the stored value `text` of folder field `field`:
// the first stored value of a mapped group field equal to it gives its
// display value; empty without a match.
void ShowStored(const KovFolder* record, int field, char* text) {
    for (int g = 0; g < record->ag_count; ++g) {
        const int f = CsMappedField(record, g, field, 0);
        if (f < 0 || f >= record->applgroups[g].field_count) continue;
        const KovFieldFixedInfo& gf = record->applgroups[g].fields[f];
        for (std::uint16_t i = 0; i < gf.alias_count; ++i) {
            // Missing entries count as empty texts, so a missing stored value matches an empty
            // default.
            const char* stored =
                gf.int_alias != nullptr && gf.int_alias[i] != nullptr ? gf.int_alias[i] : "";
            if (std::strcmp(stored, text) != 0) continue;
            const char* shown =
                gf.ext_alias != nullptr && gf.ext_alias[i] != nullptr ? gf.ext_alias[i] : "";
            // The text is input and output at once. It no longer holds the stored value after this
            // line, so the search must end here; going on would compare the display value with
            // stored ones.
            std::snprintf(text, kCsValueTextSize, "%s", shown);
            return;
        }
    }
    // Without a match the text is emptied, so a stored value is not shown as if it were a display
    // value.
    text[0] = '\0';
}

bool InQueryOrder(const CsvFolder* folder, int field) {
    for (std::int32_t q = 0; q < folder->query_count; ++q) {
        if (folder->query_order[q] == field) return true;
    }
    return false;
}

}  // namespace

// --- Numbers -----------------------------------------------------------------

void CsTypeRange(char type, std::int64_t* low, std::int64_t* high) {
    switch (type) {
        case 'I':
            *low = std::numeric_limits<std::int32_t>::min();
            *high = std::numeric_limits<std::int32_t>::max();
            break;
        case 'N':
            *low = std::numeric_limits<std::int16_t>::min();
            *high = std::numeric_limits<std::int16_t>::max();
            break;
        // Type B and the types not named above get the full 64-bit range, which from_chars
        // enforces by itself.
        default:
            *low = std::numeric_limits<std::int64_t>::min();
            *high = std::numeric_limits<std::int64_t>::max();
            break;
    }
}

bool CsReadInteger(const char* text, bool blanks, std::int64_t* value) {
    const char* p = text;
    if (blanks) {
        while (IsBlank(*p)) ++p;
    }
    // from_chars accepts a minus sign but no plus sign, so the plus is skipped by hand. It stays
    // in place before a minus, which makes +-5 fail instead of reading as -5.
    if (*p == '+' && p[1] != '-') ++p;
    const char* end = p + std::strlen(p);
    const auto [stop, error] = std::from_chars(p, end, *value, 10);
    // A number beyond 64 bits reports an error here and leaves the caller's value untouched.
    if (error != std::errc{} || stop == p) return false;
    const char* rest = stop;
    if (blanks) {
        while (IsBlank(*rest)) ++rest;
    }
    // Text left over after the number refuses the whole, so 12a is not read as 12. The value has
    // been written by then, so callers may use it only when the result is true.
    return *rest == '\0';
}

bool CsReadDecimal(const char* text, bool blanks, double* value, int* places) {
    const char* p = text;
    if (blanks) {
        while (IsBlank(*p)) ++p;
    }
    if (*p == '+' && p[1] != '-') ++p;
    const char* end = p + std::strlen(p);
    // The text must already have '.' as its decimal character, see CsUsePoint. Exponents are
    // accepted, so 1.5e3 reads as 1500.
    const auto [stop, error] = std::from_chars(p, end, *value, std::chars_format::general);
    // from_chars also reads the words for infinity and not-a-number. Not-a-number in particular
    // would make later comparisons meaningless, so only finite values pass.
    if (error != std::errc{} || stop == p || !std::isfinite(*value)) return false;
    const char* rest = stop;
    if (blanks) {
        while (IsBlank(*rest)) ++rest;
    }
    if (*rest != '\0') return false;
    *places = 0;
    if (const char* point = static_cast<const char*>(std::memchr(p, '.', stop - p))) {
        // The count is of the digits as written, trailing zeros included: 12.50 has two places and
        // 12 has none. An exponent ends the count and does not change it, so 1.5e3 has one.
        for (const char* d = point + 1; d < stop && *d >= '0' && *d <= '9'; ++d) ++*places;
    }
    return true;
}

void CsUsePoint(char* text) {
    const char decimal = CsGlobals().decimal_char;
    if (decimal == '\0' || decimal == '.') return;
    // Only the first occurrence is changed. With a comma as the decimal character, 1,5 becomes
    // 1.5, while 1,234,5 becomes 1.234,5 and is refused for what follows the number. A point that
    // was typed stays and reads as a decimal point too.
    if (char* at = std::strchr(text, decimal)) *at = '.';
}

// --- Operators ---------------------------------------------------------------

int GetOprInfoIndex(std::uint32_t opr) {
    for (int i = 0; i < kOprInfoRows; ++i) {
        if (kOprInfo[i].opr == opr) return i;
    }
    // An unknown operator gives the index just past the table, so the result must be compared with
    // kOprInfoRows before it is used.
    return kOprInfoRows;
}

// --- Small routines ----------------------------------------------------------

std::vector<std::string> CsInListTokens(const char* list) {
    std::vector<std::string> tokens;
    const char* delimiters = CsGlobals().in_delimiter;
    const char* p = list != nullptr ? list : "";
    while (*p != '\0') {
        // A whole run of delimiters is skipped at once, so none of them produces an empty token:
        // with a comma as the delimiter, a,,b, gives a and b.
        const std::size_t skip = std::strspn(p, delimiters);
        p += skip;
        const std::size_t length = std::strcspn(p, delimiters);
        // The length is 0 only when delimiters end the list. In the other rounds p moves on by at
        // least one character, so the loop ends.
        if (length > 0) tokens.emplace_back(p, length);
        p += length;
    }
    return tokens;
}

void CsTrimBlanks(char* text) {
    if (text == nullptr) return;
    std::size_t start = 0;
    while (IsBlank(text[start])) ++start;
    // The end is found after the start and does not go below it, so a text of blanks alone ends up
    // empty.
    std::size_t end = std::strlen(text);
    while (end > start && IsBlank(text[end - 1])) --end;
    // Source and target overlap, which memmove allows and memcpy does not. The terminator is
    // written separately because the move leaves it out.
    std::memmove(text, text + start, end - start);
    text[end - start] = '\0';
}

int CsCharLength(const char* text) {
    if (text == nullptr) return 0;
    const CsState& g = CsGlobals();
    // Characters are counted in the GUI code page when ICU is loaded. A count of 0 falls back to
    // the number of bytes, so a text that ICU cannot count still has a length; for an empty text
    // both are 0.
    const int n = g.icu != nullptr ? KovICU_cp_strlen(g.icu, g.gui_codepage, text) : 0;
    return n != 0 ? n : static_cast<int>(std::strlen(text));
}

KovDateType CsNow(char type) {
    return g_clock != nullptr ? g_clock(type) : KovDate_GetCurrent(type);
}

void CsSetClock(KovDateType (*now)(char type)) {
    // Passing null brings back the system's time.
    g_clock = now;
}

char* CsTextBuffer(CsvServer* session) {
    if (session->search.text == nullptr) {
        // The buffer is allocated on first use, kept in the session and shared by the calls that
        // return text through it. A caller who needs a text beyond the next such call must copy
        // it.
        session->search.text = static_cast<char*>(std::calloc(1, kCsValueTextSize));
        if (session->search.text == nullptr) return nullptr;
    }
    session->search.text[0] = '\0';
    return session->search.text;
}

char* CsCreateFloatString(char* buffer, int decimals, double value) {
    if (decimals < 0) {
        // A negative number of places means that none is set, and the default of %f, six places,
        // applies.
        std::snprintf(buffer, kCsValueTextSize, "%f", value);
    } else {
        std::snprintf(buffer, kCsValueTextSize, "%.*f", decimals, value);
    }
    const char decimal = CsGlobals().decimal_char;
    if (decimal != '\0') {
        // The point is replaced after formatting: with a comma set, 3.14 becomes 3,14. CsUsePoint
        // does the reverse when the text is read back.
        if (char* point = std::strchr(buffer, '.')) *point = decimal;
    }
    return buffer;
}

// --- Dates -------------------------------------------------------------------

int CsTryShorthandForToday(const char* text, char unit, char type, const char* format,
                           KovDateType* low, KovDateType* high) {
    if (text == nullptr) return -1;
    const char* p = text;
    while (IsBlank(*p)) ++p;
    const char* rest = nullptr;
    const CsState& g = CsGlobals();
    // The form for today is tried only when its letter is set and the helper finds it at the
    // start; the helper then also says where the rest begins. Once chosen, its result is final,
    // and a failure does not go on to the other form.
    if (g.today_chars[0] != '\0' && CsShorthandCharacter(p, g.today_chars[0], &rest) == 1) {
        return TodayForm(rest, unit, type, format, low, high);
    }
    return PartsForm(p, type, format, low, high);
}

int CsReadDate(const char* text, const char* format, char type, char unit, KovDateType* low,
               KovDateType* high) {
    if (text == nullptr) return -1;
    // The field's format comes first, so a text that is a date in it keeps that meaning even when
    // it contains shorthand letters.
    if (KovDate_StringToDate(text, format, type, low, high) == 0) return 0;
    return CsTryShorthandForToday(text, unit, type, format, low, high);
}

int CsNotDate(CsvServer* session, const char* text, const char* field_name,
              const KovFieldTypeInfo* limits, const char* format, char type) {
    InsertValueAndField(session, text, field_name);
    if (limits != nullptr) {
        InsertDateBounds(session, limits, format, type);
    } else {
        // Without limits the two inserts are cleared, so the bounds of an earlier refusal do not
        // turn up in this message.
        CsSetInsertText(session, kInsertMinimum, nullptr);
        CsSetInsertText(session, kInsertMaximum, nullptr);
    }
    return kReasonNotDate;
}

// --- Reading criterion values ------------------------------------------------

int CsReadCritValue(CsvServer* session, CsvFolder* folder, int field, char* text,
                    CsCritValue* value) {
    const KovFolder* record = CsFolderRecord(folder);
    // Here 0 only means that there is no reason to report: with a missing record or text or a bad
    // index the value has not even been reset.
    if (record == nullptr || text == nullptr || field < 0 || field >= folder->crit_count) return 0;
    *value = CsCritValue{};
    const KovFieldInfo& f = record->fields[field];
    const KovFieldTypeInfo& limits = f.id_info.type_info;
    const CsvCriterion& crit = folder->crit[field];
    if (static_cast<std::size_t>(CsCharLength(text)) > kCsMaxValueLength) {
        return TooLong(session, text, f.name, kCsMaxValueLength);
    }
    if (crit.kind == CSV_CRIT_CHOICE) {
        // A choice must equal one of the offered texts exactly, case included. The value stays at
        // its defaults, since the text itself is the choice.
        for (std::int32_t i = 0; i < crit.choice_count; ++i) {
            if (std::strcmp(crit.choices[i], text) == 0) return 0;
        }
        InsertValueAndField(session, text, f.name);
        return kReasonNotChoice;
    }
    switch (f.type) {
        case 'B':
        case 'I':
        case 'N': {
            const char* latest = CsGlobals().latest_string;
            // The word for the latest value is tested before dates and numbers, because it would
            // fail as either. Case does not matter, and it works for plain number fields as well
            // as for dates.
            if (latest[0] != '\0' && ZelOS_stricmp(text, latest) == 0) {
                value->latest = true;
                return 0;
            }
            if (CsIsDateQual(f.qual)) {
                return ReadDateValue(session, text, f.name, limits.date_fmt, f.qual,
                                     limits.datedef_type, &limits, value);
            }
            // Blanks around the number are refused here, so a caller that wants to allow them must
            // trim first.
            return ReadIntegerValue(session, text, false, f.name, f.type, limits.min_int,
                                    limits.max_int, value);
        }
        case 'D': {
            // This changes the caller's own text, so after the call, and in the message of a
            // refused value, it has '.' as its decimal character.
            CsUsePoint(text);
            // Both bounds must have the special values for the check to be off. If just one
            // differs, the two are applied as they stand.
            const bool checked =
                limits.min_float != kUncheckedMinimum || limits.max_float != kUncheckedMaximum;
            int places = 0;
            if (CsReadDecimal(text, false, &value->decimal, &places) &&
                places <= limits.decimal_pt_pos &&
                (!checked ||
                 (value->decimal >= limits.min_float && value->decimal <= limits.max_float))) {
                return 0;
            }
            return checked ? NotDecimal(session, text, f.name, limits.min_float, limits.max_float,
                                        limits.decimal_pt_pos)
                           : NotDecimal(session, text, f.name, -FLT_MAX, FLT_MAX,
                                        limits.decimal_pt_pos);
        }
        case 'S':
            // A text wider than the field may still fit once the group field's leading, strip or
            // trailing characters are gone, so the width is enforced only when no mapped field
            // shrinks its values.
            if (CsCharLength(text) > crit.value_width && !MappedFieldShrinks(record, field)) {
                return TooLong(session, text, f.name, static_cast<std::size_t>(crit.value_width));
            }
            return 0;
        case 'C':
            // Only the first character counts. An unknown letter gives colour 0 and no reason, so
            // a caller must look at the colour itself.
            value->color = ColorCode(text[0]);
            return 0;
        default:
            return 0;
    }
}

int CsCheckBetweenOrder(CsvServer* session, const KovFieldInfo* field, const char* text1,
                        const CsCritValue& value1, const char* text2, const CsCritValue& value2) {
    bool ordered = true;
    if (CsIsNumberType(field->type) && CsIsDateQual(field->qual)) {
        // The end of the second range is compared with the start of the first, so a pair passes
        // when the ranges touch or are equal. If both texts cover 100 to 130, the test is 130 >=
        // 100.
        ordered = value2.high >= value1.low;
    } else if (CsIsNumberType(field->type)) {
        ordered = value2.number >= value1.number;
    } else if (field->type == 'D') {
        ordered = value2.decimal >= value1.decimal;
    } else if (field->type == 'S') {
        // Strings compare byte by byte, so an upper case Z comes before a lower case a.
        ordered = std::strcmp(text1, text2) <= 0;
    }
    if (ordered) return 0;
    // Only the field's name is set, as the message concerns the pair and not one of its values.
    if (session != nullptr) CsSetInsertText(session, kInsertField, field->name);
    return kReasonBetweenOrder;
}

// --- Setting texts -------------------------------------------------------------------------------

void CsSettingText(const KovFieldInfo& field, CsSetting which, char* out) {
    // The output is emptied first, so each early return below means that there is nothing to show.
    out[0] = '\0';
    const KovFieldIdInfo& id = field.id_info;
    const KovFieldTypeInfo& limits = id.type_info;
    const bool is_default = which == CsSetting::kDefault1 || which == CsSetting::kDefault2;
    const bool is_maximum = which == CsSetting::kMaximum;
    const int default_index = which == CsSetting::kDefault2 ? 1 : 0;
    switch (field.type) {
        case 'A':
        case 'C':
        case 'S':
        case 'T': {
            // Text fields have no minimum or maximum, so only their defaults can be shown.
            if (!is_default) return;
            const char* text = default_index == 0 ? id.def_value1.str : id.def_value2.str;
            std::snprintf(out, kCsValueTextSize, "%s", text != nullptr ? text : "");
            return;
        }
        case 'D': {
            const double value = is_default
                                     ? (default_index == 0 ? id.def_value1.dbl : id.def_value2.dbl)
                                 : is_maximum ? limits.max_float
                                              : limits.min_float;
            // The special bound shows as empty instead of as a number nobody set. A default is
            // compared with the special minimum as well.
            if (value == (is_maximum ? kUncheckedMaximum : kUncheckedMinimum)) return;
            // The decimal character is not replaced here, unlike in CsCreateFloatString.
            std::snprintf(out, kCsValueTextSize, "%.*f", static_cast<int>(limits.decimal_pt_pos),
                          value);
            return;
        }
        case 'B':
        case 'I':
        case 'N': {
            const std::int64_t value = is_default   ? NumberDefault(field, default_index)
                                       : is_maximum ? limits.max_int
                                                    : limits.min_int;
            std::int64_t low = 0, high = 0;
            CsTypeRange(field.type, &low, &high);
            // A bound at the edge of the type's range limits nothing and shows as empty. For types
            // other than B the value one above the lowest counts too, so for N both -32768 and
            // -32767 show nothing. Defaults are tested against the low end.
            if (is_maximum ? value == high
                           : (value == low || (field.type != 'B' && value == low + 1)))
                return;
            if (CsHasShownDateFormats(field)) {
                // Zero is no real date for a minimum or default and stays empty; a maximum of zero
                // is still rendered.
                if (!is_maximum && value == 0) return;
                DateText(out, value, limits.date_fmt, field.qual);
            } else {
                std::snprintf(out, kCsValueTextSize, "%lld", static_cast<long long>(value));
            }
            return;
        }
        default:
            return;
    }
}

// --- Public functions --------------------------------------------------------

int CsCheckIndexValue(CsvServer* session, const KovFolder* record, int group, int number,
                      const char* text, bool display_format, CsCritValue* value) {
    return CheckIndexValue(session, record, group, number, text, display_format, value);
}

CsvStatus CsvIsCritValueValid(CsvServer* session, CsvFolder* folder, const char* group_name,
                              const char* value, std::int32_t query_order) noexcept {
    // The function is noexcept, so an exception that got out would end the process. Running out of
    // memory is turned into a status instead.
    try {
        CsvServer* s = CsSession(session);
        CsvStatus status = CsStatusStart(s);
        const KovFolder* record = CsFolderRecord(folder);
        if (s == nullptr || record == nullptr || value == nullptr || query_order < 0) return status;
        int field = -1;
        for (int i = 0; i < record->field_count && field < 0; ++i) {
            // The caller names the field by its place in the query order, not by its index. The
            // first folder field with that number is taken.
            if (record->fields[i].id_info.query_order == query_order) field = i;
        }
        if (field < 0) return status;
        const int group = CsFolderGroupIndex(record, group_name);
        if (group < 0) return Failed(&status, kReasonNoGroup);
        const int number = CsMappedField(record, group, field, 0);
        // A field without a counterpart in this group leaves the status as it started, with no
        // reason, because there is nothing to check the value against.
        if (number < 0 || number >= record->applgroups[group].field_count) return status;
        CsCritValue read;
        // False selects the folder field's date_fmt, the format in which criteria are read;
        // CsvIsIndexValueValid passes true and so reads dates in dspl_date_fmt.
        return Failed(&status, CheckIndexValue(s, record, group, number, value, false, &read));
    } catch (...) {
        return CsNoMemory(CsSession(session));
    }
}

CsvStatus CsvIsIndexValueValid(CsvServer* session, CsvFolder* folder, const char* group_name,
                               const char* value, std::int32_t group_field) noexcept {
    try {
        CsvServer* s = CsSession(session);
        CsvStatus status = CsStatusStart(s);
        const KovFolder* record = CsFolderRecord(folder);
        if (s == nullptr || record == nullptr || value == nullptr) return status;
        const int group = CsFolderGroupIndex(record, group_name);
        if (group < 0) return Failed(&status, kReasonNoGroup);
        // The number is an index into the group's own fields, so no mapping is needed, only the
        // range test that CheckIndexValue relies on.
        if (group_field < 0 || group_field >= record->applgroups[group].field_count) return status;
        CsCritValue read;
        return Failed(&status, CheckIndexValue(s, record, group, group_field, value, true, &read));
    } catch (...) {
        return CsNoMemory(CsSession(session));
    }
}

CsvStatus CsvGetInternalDate(CsvServer* session, CsvFolder* folder, const char* group_name,
                             const char* field_name, const char* date, char* out) noexcept {
    try {
        CsvServer* s = CsSession(session);
        CsvStatus status = CsStatusStart(s);
        const KovFolder* record = CsFolderRecord(folder);
        if (s == nullptr || record == nullptr || field_name == nullptr) return status;
        const int group = CsFolderGroupIndex(record, group_name);
        if (group < 0) return Failed(&status, kReasonNoGroup);
        const KovApplGroup& g = record->applgroups[group];
        int number = -1;
        for (int f = 0; f < g.field_count && number < 0; ++f) {
            // Names are compared exactly, case included, and the first match ends the loop.
            if (std::strcmp(g.fields[f].name, field_name) == 0) number = f;
        }
        if (number < 0) return status;
        CsCritValue read;
        const KovFieldFixedInfo& field = g.fields[number];
        if (CsIsNumberType(field.type) && CsIsDateQual(field.qual)) {
            const int reason =
                CheckIndexValue(s, record, group, number, date != nullptr ? date : "", true, &read);
            // After a refusal the number written below is 0. The status set on the next line is
            // what tells this from a real value.
            if (reason != 0) read.low = 0;
            Failed(&status, reason);
        }
        // Twenty-one bytes hold the longest 64-bit number: -9223372036854775808 has 20 characters,
        // plus the terminator. This is written after a refusal as well, but the early returns
        // above leave the output untouched.
        if (out != nullptr) std::snprintf(out, 21, "%lld", static_cast<long long>(read.low));
        return status;
    } catch (...) {
        return CsNoMemory(CsSession(session));
    }
}

const char* CsvGetBetweenEndingText(CsvFolder* folder, std::int32_t field, const char* start,
                                    char* out, int* negative) noexcept {
    if (out == nullptr) return nullptr;
    out[0] = '\0';
    if (negative != nullptr) *negative = 0;
    const KovFolder* record = CsFolderRecord(folder);
    if (record == nullptr || field < 0 || field >= record->field_count || start == nullptr ||
        start[0] == '\0') {
        return out;
    }
    const KovFieldInfo& f = record->fields[field];
    const KovFieldTypeInfo& limits = f.id_info.type_info;
    if (!CsIsDateQual(f.qual)) return out;
    KovDateType low = 0, high = 0;
    if (CsReadDate(start, limits.date_fmt, f.qual, limits.datedef_type, &low, &high) != 0 ||
        low != high) {
        return out;
    }
    KovDateType end = 0;
    if (limits.datedef_arg != 0) {
        end = MoveDate(low, limits.datedef_type, limits.datedef_arg, f.qual);
        // The flag tells the caller that the ending lies before the start. The two are not swapped
        // here, unlike in DefaultText.
        if (negative != nullptr) *negative = limits.datedef_arg < 0 ? 1 : 0;
    } else {
        end = NumberDefault(f, 1);
        // Without a distance or a positive second default, zero is what gets rendered; today's
        // date is not put in its place as it is in DefaultText.
        if (end < 1) end = 0;
    }
    char text[KOVDATE_STRING_SIZE];
    if (KovDate_DateToString(text, end, limits.date_fmt, f.qual) != nullptr) {
        // The caller's buffer must have CSV_DATE_TEXT_SIZE bytes, a different size from that of
        // the session's text buffer.
        std::snprintf(out, CSV_DATE_TEXT_SIZE, "%s", text);
    }
    return out;
}

const char* CsvGetCritDefaultValue(CsvServer* session, CsvFolder* folder, std::int32_t field,
                                   std::int32_t which) noexcept {
    CsvServer* s = CsSession(session);
    if (s == nullptr) return "";
    // The result points into the session's text buffer and is valid until that buffer is used
    // again. Without a session or buffer a constant empty text is returned, so the caller never
    // gets null.
    char* out = CsTextBuffer(s);
    if (out == nullptr) return "";
    const KovFolder* record = CsFolderRecord(folder);
    if (record == nullptr || field < 0 || field >= folder->crit_count) return out;
    const KovFieldInfo& f = record->fields[field];
    const CsvCriterion& crit = folder->crit[field];
    // A default shows only for a field that is part of the query order and whose mask has the
    // defaults bit set.
    if (!InQueryOrder(folder, field) || (f.id_info.usr_mask & kCsMaskDefaults) == 0) return out;
    // A second value makes sense only for the two between operators, so the others answer with an
    // empty text.
    if (which == 1 && crit.default_opr != CSV_OPR_BETWEEN &&
        crit.default_opr != CSV_OPR_NOT_BETWEEN) {
        return out;
    }
    DefaultText(folder, field, which == 1 ? 1 : 0, out);
    // Defaults are stored values, while a choice list normally offers display values, so the text
    // is translated unless the mask says that the choices are the stored ones. The default must be
    // in the buffer before this, as ShowStored replaces it in place.
    if (crit.kind == CSV_CRIT_CHOICE && (f.id_info.usr_mask & kCsMaskStoredChoices) == 0 &&
        f.type != 'G') {
        ShowStored(record, field, out);
    }
    return out;
}
