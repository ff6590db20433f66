// The condition evaluator of the find functions: a condition is a postfix
// list of items (field references, numbers, texts and operators) evaluated
// on a stack for one line at a time; the line meets it when the last value
// is a number other than 0.
//
// A field reference pushes the field's text from the line as the view
// arranges it; numbers and texts push copies. An operator pops the values it
// takes, converting them to numbers or texts as it needs (texts read as
// numbers from their first digit or sign, numbers printed as "%f"), and
// pushes its result. The two-operand operators compare or combine numbers
// when their operands allow it and texts otherwise.
//
// Conditions come from users, so nothing in one is trusted: an operator
// without enough values, an unknown operator, or an operand count other than
// the operator's, makes the condition one that never holds; widths,
// precisions, digits and counts taken from values are bounded, and numbers
// become integers only through a checked conversion.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "content/zelcmldvp.h"
#include "platform/zeldate.h"

namespace {

// Kinds of values on the stack.
constexpr int32_t kFieldText = 0;
constexpr int32_t kNumber = 1;
constexpr int32_t kText = 2;

// Longest text a width, count or precision from a value may ask for.
constexpr int64_t kMaxWidth = 1000;
// Most pieces operator 34 counts.
constexpr int64_t kMaxPieces = 100;
// Most decimals operator 40 rounds to, either way.
constexpr int64_t kMaxDigits = 15;
// Largest amount moved by a date operator: beyond every valid day number.
constexpr int64_t kMaxAmount = 100000;

struct Value {
    int32_t kind = kNumber;
    double number = 0;
    std::string text;
};

using Stack = std::vector<Value>;

// The values each operator takes.
constexpr int8_t kOperands[CLV_OP_COUNT] = {
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 0-13
    1, 1, 2, 2,                                // 14-17
    5, 3, 1, 1, 1, 1, 1, 1, 3, 3, 2, 1, 1, 1,  // 18-31
    2, 2, 4, 1, 1, 0, 1, 1, 2, 1,              // 32-41
    1, 1, 1, 1, 1, 3, 2,                       // 42-48
};

void PushValueOnStack(Stack& stack, Value value) {
    stack.push_back(std::move(value));
}

bool PopValueOffStack(Stack& stack, Value* value) {
    if (stack.empty()) return false;
    *value = std::move(stack.back());
    stack.pop_back();
    return true;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool NumberFoundInString(const std::string& text) {
    return std::any_of(text.begin(), text.end(), IsDigit);
}

bool StringIsEmpty(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return ClvIsSpace(c) != 0; });
}

// Reads a number from the first digit, "+" or "-" on, leaving out the
// thousands separator where it stands between two digits. Independent of the
// process's locale; a text without a digit reads as 0.
double GetNumberFromString(const std::string& text, char separator) {
    size_t i = text.find_first_of("0123456789+-");
    if (i == std::string::npos || !NumberFoundInString(text)) return 0;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    std::string digits;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == separator && i > 0 && IsDigit(text[i - 1]) && i + 1 < text.size() &&
            IsDigit(text[i + 1])) {
            continue;
        }
        digits += c;
    }
    double value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return negative ? -value : value;
}

// The number with `precision` decimals, as "%.*f" prints it in the C locale.
std::string Fixed(double number, int precision) {
    char buffer[400 + kMaxWidth];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed, precision);
    return std::string(buffer, result.ptr);
}

std::string CreateStringFromNumber(double number) {
    return Fixed(number, 6);
}

// A number as an integer within [low, high]; NaN counts as 0.
int64_t Whole(double number, int64_t low, int64_t high) {
    if (std::isnan(number)) return std::clamp<int64_t>(0, low, high);
    if (number <= static_cast<double>(low)) return low;
    if (number >= static_cast<double>(high)) return high;
    return static_cast<int64_t>(number);
}

Value Number(double number) {
    return Value{kNumber, number, {}};
}

Value Text(std::string text) {
    return Value{kText, 0, std::move(text)};
}

Value Truth(bool holds) {
    return Number(holds ? 1 : 0);
}

std::string TrimLeft(const std::string& text) {
    size_t a = 0;
    while (a < text.size() && ClvIsSpace(text[a])) ++a;
    return text.substr(a);
}

std::string TrimRight(const std::string& text) {
    size_t b = text.size();
    while (b > 0 && ClvIsSpace(text[b - 1])) --b;
    return text.substr(0, b);
}

// Wildcard match, byte for byte: "*x" the text ends with x, "*x*" it holds x,
// "x*" it begins with x; otherwise the lengths agree and "?" takes any byte.
bool Wildcard(const std::string& text, const std::string& pattern) {
    if (!pattern.empty() && pattern.front() == '*') {
        std::string_view rest(pattern.data() + 1, pattern.size() - 1);
        if (!rest.empty() && rest.back() == '*') {
            rest.remove_suffix(1);
            return text.find(rest) != std::string::npos;
        }
        return std::string_view(text).ends_with(rest);
    }
    if (!pattern.empty() && pattern.back() == '*') {
        return std::string_view(text).starts_with(
            std::string_view(pattern.data(), pattern.size() - 1));
    }
    if (text.size() != pattern.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (pattern[i] != '?' && pattern[i] != text[i]) return false;
    }
    return true;
}

// One evaluation of a condition for one line.
class Evaluator {
  public:
    Evaluator(ClvDocView* view, int32_t line, const char* text, int32_t length)
        : view_(view), line_(line), text_(text), length_(length) {}

    // The last value of the condition; false when the condition is malformed.
    bool Run(const ClvFindItem* item, Value* last) {
        Stack stack;
        for (; item != nullptr; item = item->next) {
            switch (item->kind) {
                case CLV_ITEM_FIELD:
                    PushValueOnStack(stack, FieldText(item->field));
                    break;
                case CLV_ITEM_NUMBER:
                    PushValueOnStack(stack, Number(item->number));
                    break;
                case CLV_ITEM_TEXT:
                    PushValueOnStack(stack, Text(item->text ? item->text : ""));
                    break;
                case CLV_ITEM_OPERATOR:
                    if (!Apply(item, stack)) return false;
                    break;
                default:
                    return false;
            }
        }
        return PopValueOffStack(stack, last);
    }

  private:
    Value FieldText(int32_t field) const {
        Value value{kFieldText, 0, {}};
        int32_t start = 0, width = 0;
        if (clvp::FieldRegion(view_, field, &start, &width)) {
            const int32_t a = clvp::CharToByte(view_, text_, length_, start);
            const int32_t b = a + clvp::CharToByte(view_, text_ + a, length_ - a, width);
            value.text.assign(text_ + a, b - a);
        }
        return value;
    }

    double AsNumber(const Value& value) const {
        return value.kind == kNumber
                   ? value.number
                   : GetNumberFromString(value.text, view_->context->thousands_separator);
    }

    static std::string AsText(const Value& value) {
        return value.kind == kNumber ? CreateStringFromNumber(value.number) : value.text;
    }

    int32_t Chars(const std::string& text) const {
        return clvp::CountChars(view_, text.data(), static_cast<int32_t>(text.size()));
    }

    // Bytes of the first n characters of the text from character `from`.
    std::string Slice(const std::string& text, int64_t from, int64_t n) const {
        const auto length = static_cast<int32_t>(text.size());
        const int32_t a = clvp::CharToByte(view_, text.data(), length,
                                           static_cast<int32_t>(std::min<int64_t>(from, length)));
        const int32_t b = a + clvp::CharToByte(view_, text.data() + a, length - a,
                                               static_cast<int32_t>(std::min<int64_t>(n, length)));
        return text.substr(a, b - a);
    }

    // Numeric when both are numbers; a number and a text when the text holds
    // a digit or is empty; two texts only when both are field texts with a
    // digit.
    static bool Numeric(const Value& a, const Value& b) {
        if (a.kind == kNumber && b.kind == kNumber) return true;
        if (a.kind == kNumber || b.kind == kNumber) {
            const std::string& text = a.kind == kNumber ? b.text : a.text;
            return NumberFoundInString(text) || StringIsEmpty(text);
        }
        return a.kind == kFieldText && b.kind == kFieldText && NumberFoundInString(a.text) &&
               NumberFoundInString(b.text);
    }

    static Value NumericResult(int32_t op, double a, double b) {
        switch (op) {
            case CLV_OP_EQ:
                return Truth(a == b);
            case CLV_OP_NE:
                return Truth(a != b);
            case CLV_OP_LT:
                return Truth(a < b);
            case CLV_OP_LE:
                return Truth(a <= b);
            case CLV_OP_GT:
                return Truth(a > b);
            case CLV_OP_GE:
                return Truth(a >= b);
            case CLV_OP_AND:
                return Truth(a != 0 && b != 0);
            case CLV_OP_OR:
                return Truth(a != 0 || b != 0);
            case CLV_OP_ADD:
                return Number(a + b);
            case CLV_OP_SUB:
                return Number(a - b);
            case CLV_OP_MUL:
                return Number(a * b);
            case CLV_OP_DIV:
                return Number(b == 0 ? a : a / b);
            case CLV_OP_MOD: {
                // The remainder of the integer parts, taken on doubles so that
                // parts beyond 64 bits stay defined.
                const double divisor = std::trunc(b) == 0 ? 1 : std::trunc(b);
                return Number(std::fmod(std::trunc(a), divisor));
            }
            case CLV_OP_POW:
                return Number(std::pow(a, b));
            case CLV_OP_MIN:
                return Number(std::min(a, b));
            default:
                return Number(std::max(a, b));  // CLV_OP_MAX
        }
    }

    static Value TextResult(int32_t op, const std::string& a, const std::string& b) {
        switch (op) {
            case CLV_OP_EQ:
                return Truth(Wildcard(a, b));
            case CLV_OP_NE:
                return Truth(!Wildcard(a, b));
            case CLV_OP_LT:
                return Truth(a < b);
            case CLV_OP_LE:
                return Truth(a <= b);
            case CLV_OP_GT:
                return Truth(a > b);
            case CLV_OP_GE:
                return Truth(a >= b);
            case CLV_OP_ADD:
                return Text(a + ' ' + b);
            case CLV_OP_SUB:
                return Text(TrimRight(a) + ' ' + b);
            case CLV_OP_MIN:
                return Text(std::min(a, b));
            case CLV_OP_MAX:
                return Text(std::max(a, b));
            default:
                return Number(1);  // and, or and arithmetic on texts
        }
    }

    Value Binary(int32_t op, const Value& a, const Value& b) const {
        if (Numeric(a, b)) return NumericResult(op, AsNumber(a), AsNumber(b));
        return TextResult(op, AsText(a), AsText(b));
    }

    // Operators 14, 15, 24, 38, 39 on a text without a digit.
    static bool Digitless(const Value& value) {
        return value.kind != kNumber && !NumberFoundInString(value.text);
    }

    static Value DayNumber(KovDateType day) {
        return Number(day < 0 ? 0 : static_cast<double>(day));
    }

    Value MovedDate(KovDateType day, const Value& days, const Value& months,
                    const Value& years) const {
        if (day < 0) return Number(0);
        auto amount = [this](const Value& v) {
            return static_cast<int>(Whole(AsNumber(v), -kMaxAmount, kMaxAmount));
        };
        return DayNumber(
            KovDate_DateAdd(day, amount(days), amount(months), amount(years), 0, 0, 0, 'D'));
    }

    Value DatePart(int32_t op, const Value& value) const {
        const double number = AsNumber(value);
        if (!(number >= 1 && number <= static_cast<double>(KOVDATE_MAX_D))) return Number(0);
        const auto day = static_cast<KovDateType>(number);
        const char* format = op == CLV_OP_DAY ? "%d" : op == CLV_OP_YEAR ? "%Y" : "%m";
        char buffer[KOVDATE_STRING_SIZE];
        if (KovDate_DateToString(buffer, day, format, 'D') == nullptr) return Number(0);
        const int part = atoi(buffer);
        return Number(op == CLV_OP_QUARTER ? (part - 1) / 3 + 1 : part);
    }

    Value Format(const Value& number, const Value& width, const Value& precision) const {
        if (number.kind != kNumber) return number;
        const auto w = static_cast<size_t>(Whole(AsNumber(width), 0, kMaxWidth));
        const auto p = static_cast<int>(Whole(AsNumber(precision), 0, kMaxWidth));
        std::string text = Fixed(number.number, p);
        if (text.size() < w) text.insert(0, w - text.size(), ' ');
        return Text(std::move(text));
    }

    Value Round(const Value& value, const Value& digits) const {
        const double a = AsNumber(value);
        const auto d = static_cast<int>(Whole(AsNumber(digits), -kMaxDigits, kMaxDigits));
        if (d >= 0) {
            const std::string printed = Fixed(a, d);
            double back = 0;
            std::from_chars(printed.data(), printed.data() + printed.size(), back);
            return Number(back);
        }
        const double unit = std::pow(10.0, -d);
        return Number(std::round(a / unit) * unit);  // halves away from zero
    }

    Value Piece(const std::string& text, const Value& count, const std::string& delimiter,
                const Value& which) const {
        const int64_t pieces = Whole(AsNumber(count), 0, kMaxPieces);
        const int64_t k = Whole(AsNumber(which), 0, kMaxPieces);
        if (pieces <= 0 || k <= 0 || k > pieces) return Text("");
        const char cut = delimiter.empty() ? '\0' : delimiter[0];
        size_t from = 0;
        for (int64_t i = 1; i < k; ++i) {
            const size_t at = text.find(cut, from);
            if (at == std::string::npos) return Text("");
            from = at + 1;
        }
        const size_t end = k == pieces ? std::string::npos : text.find(cut, from);
        return Text(text.substr(from, end == std::string::npos ? end : end - from));
    }

    Value ChangeCase(const std::string& text, bool upper) const {
        std::string out = text;
        if (view_->context->icu != nullptr) {
            (upper ? KovICU_cp_strupr : KovICU_cp_strlwr)(
                view_->context->icu, view_->context->local_code_page, out.data());
            out.resize(strlen(out.c_str()));
        } else {
            for (char& c : out) {
                if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
                if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return Text(std::move(out));
    }

    // Operators 42, 43, 45, 46 on the first character of a text.
    Value Class(int32_t op, const std::string& text) const {
        if (text.empty()) return Truth(false);
        UChar32 c = static_cast<unsigned char>(text[0]);
        if (view_->local_utf8) {
            int32_t i = 0;
            U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
            if (c < 0) return Truth(false);
        } else if (c >= 0x80) {
            return Truth(false);  // only the ASCII classes are known on other pages
        }
        switch (op) {
            case CLV_OP_IS_ALPHA:
                return Truth(u_isalpha(c));
            case CLV_OP_IS_DIGIT:
                return Truth(u_isdigit(c));
            case CLV_OP_IS_UPPER:
                return Truth(u_isupper(c));
            default:
                return Truth(u_islower(c));  // CLV_OP_IS_LOWER
        }
    }

    Value Remove(const std::string& text, const std::string& characters) const {
        std::string out;
        const auto length = static_cast<int32_t>(text.size());
        for (int32_t i = 0; i < length;) {
            const int32_t n = clvp::CharLength(view_, text.data(), length, i);
            if (characters.find(std::string_view(text.data() + i, n)) == std::string::npos) {
                out.append(text, i, n);
            }
            i += n;
        }
        return Text(std::move(out));
    }

    Value Operate(int32_t op, Value* v) const {
        switch (op) {
            case CLV_OP_EQ:
            case CLV_OP_NE:
            case CLV_OP_LT:
            case CLV_OP_LE:
            case CLV_OP_GT:
            case CLV_OP_GE:
            case CLV_OP_AND:
            case CLV_OP_OR:
            case CLV_OP_ADD:
            case CLV_OP_SUB:
            case CLV_OP_MUL:
            case CLV_OP_DIV:
            case CLV_OP_MOD:
            case CLV_OP_POW:
            case CLV_OP_MIN:
            case CLV_OP_MAX:
                return Binary(op, v[0], v[1]);
            case CLV_OP_PLUS:
            case CLV_OP_NEG:
            case CLV_OP_ABS: {
                if (Digitless(v[0])) return std::move(v[0]);
                const double a = AsNumber(v[0]);
                return Number(op == CLV_OP_PLUS ? a : op == CLV_OP_NEG ? -a : std::fabs(a));
            }
            case CLV_OP_DATE: {
                KovDateType low = -1, high = -1;
                const std::string text = TrimRight(TrimLeft(AsText(v[0])));
                const std::string format = AsText(v[1]);
                if (KovDate_StringToDate(text.c_str(), format.empty() ? nullptr : format.c_str(),
                                         'D', &low, &high) != 0) {
                    return Number(0);
                }
                return MovedDate(low, v[2], v[3], v[4]);
            }
            case CLV_OP_TODAY:
                return MovedDate(KovDate_GetCurrent('D'), v[0], v[1], v[2]);
            case CLV_OP_DAY:
            case CLV_OP_MONTH:
            case CLV_OP_YEAR:
            case CLV_OP_QUARTER:
                return DatePart(op, v[0]);
            case CLV_OP_NUMBER:
                return Number(AsNumber(v[0]));
            case CLV_OP_FORMAT:
                return Format(v[0], v[1], v[2]);
            case CLV_OP_SUBSTR: {
                const int64_t start = Whole(AsNumber(v[1]), 1, INT32_MAX);
                return Text(Slice(AsText(v[0]), start - 1, Whole(AsNumber(v[2]), 0, INT32_MAX)));
            }
            case CLV_OP_FIND: {
                const std::string text = AsText(v[0]);
                const size_t at = text.find(AsText(v[1]));
                if (at == std::string::npos) return Number(0);
                return Number(clvp::CountChars(view_, text.data(), static_cast<int32_t>(at)) + 1);
            }
            case CLV_OP_LENGTH:
                return Number(v[0].kind == kNumber ? 0 : Chars(v[0].text));
            case CLV_OP_LTRIM:
                return Text(TrimLeft(AsText(v[0])));
            case CLV_OP_RTRIM:
                return Text(TrimRight(AsText(v[0])));
            case CLV_OP_LEFT:
            case CLV_OP_RIGHT: {
                const std::string text = AsText(v[0]);
                const int64_t chars = Chars(text);
                const int64_t n = std::min(Whole(AsNumber(v[1]), 0, INT32_MAX), chars);
                return Text(Slice(text, op == CLV_OP_LEFT ? 0 : chars - n, n));
            }
            case CLV_OP_PIECE:
                return Piece(AsText(v[0]), v[1], AsText(v[2]), v[3]);
            case CLV_OP_UPPER:
            case CLV_OP_LOWER:
                return ChangeCase(AsText(v[0]), op == CLV_OP_UPPER);
            case CLV_OP_LINE:
                return Number(line_ + 1);
            case CLV_OP_SQRT:
            case CLV_OP_EXP:
                if (Digitless(v[0])) return Number(1);
                return Number(op == CLV_OP_SQRT ? std::sqrt(AsNumber(v[0]))
                                                : std::exp(AsNumber(v[0])));
            case CLV_OP_ROUND:
                return Round(v[0], v[1]);
            case CLV_OP_BLANKS:
                return Text(std::string(Whole(AsNumber(v[0]), 0, kMaxWidth), ' '));
            case CLV_OP_IS_ALPHA:
            case CLV_OP_IS_DIGIT:
            case CLV_OP_IS_UPPER:
            case CLV_OP_IS_LOWER:
                return Class(op, AsText(v[0]));
            case CLV_OP_IS_EMPTY:
                return Truth(v[0].kind == kNumber ? v[0].number == 0 : StringIsEmpty(v[0].text));
            case CLV_OP_IF: {
                const bool holds = v[0].kind == kNumber ? v[0].number != 0 : !v[0].text.empty();
                return std::move(holds ? v[1] : v[2]);
            }
            default:  // CLV_OP_REMOVE
                return Remove(AsText(v[0]), AsText(v[1]));
        }
    }

    bool Apply(const ClvFindItem* item, Stack& stack) const {
        const int32_t op = item->op;
        if (op < 0 || op >= CLV_OP_COUNT || item->operands != kOperands[op]) return false;
        Value values[5];
        for (int32_t i = item->operands - 1; i >= 0; --i) {
            if (!PopValueOffStack(stack, &values[i])) return false;
        }
        PushValueOnStack(stack, Operate(op, values));
        return true;
    }

    ClvDocView* view_;
    int32_t line_;
    const char* text_;
    int32_t length_;
};

}  // namespace

namespace clvp {

bool ConditionHolds(ClvDocView* view, const ClvFindItem* first, int32_t number, const char* text,
                    int32_t length) {
    Value last;
    if (!Evaluator(view, number, text, length).Run(first, &last)) return false;
    return last.kind == kNumber && last.number != 0 && !std::isnan(last.number);
}

}  // namespace clvp
