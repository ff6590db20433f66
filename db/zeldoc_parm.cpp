// The parameter form of search conditions: "%d;%s;%s;%s" (number of
// parameters; their names; their values; the condition with "?" for each
// value). The form is split, each value is typed and converted by the
// field (or fixed document column) it names, and the values are bound to
// the markers of a search statement once for every SELECT in it.
//
// Quoting follows what clients write: a text value is enclosed in single
// quotes, a quote inside it stays part of it, and a quoted value ends at a
// quote that is followed (after optional blanks) by a comma or by the end
// of the list, so commas and semicolons inside quotes belong to the value.
// Markers are counted outside quoted literals only. Which statement the
// values are bound to is zeldoc_query.cpp's business.

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "db/zeldbdef.h"
#include "db/zeldoc.h"
#include "wire/zelcs_results.h"

namespace {

constexpr const char* kUnit = "zeldoc";

// The message numbers are turned into indexes once, when these constants are initialised. The
// KovDBP_Post calls below take the index, not the message number.
const int kMsg237 = KovMSGS_IndexOf(237);
const int kMsg238 = KovMSGS_IndexOf(238);
const int kMsg239 = KovMSGS_IndexOf(239);
const int kMsg240 = KovMSGS_IndexOf(240);
const int kMsg241 = KovMSGS_IndexOf(241);
const int kMsg242 = KovMSGS_IndexOf(242);
const int kMsg243 = KovMSGS_IndexOf(243);
const int kMsg244 = KovMSGS_IndexOf(244);
const int kMsg246 = KovMSGS_IndexOf(246);

bool Blank(char c) {
    // The cast matters because isspace is undefined for negative values, and a plain char above
    // 0x7F can be negative.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The markers of a condition, not counting a "?" inside a quoted literal.
int CountMarkers(const char* sql) {
    // For "a = 'x?' AND b = ?" the first "?" is met while `quoted` is true and skipped, so the
    // result is 1. An unclosed quote hides every marker after it.
    int n = 0;
    bool quoted = false;
    for (const char* p = sql; *p; ++p) {
        if (*p == '\'') quoted = !quoted;  // a doubled quote toggles twice
        if (*p == '?' && !quoted) ++n;
    }
    return n;
}

// Without a context the answer is kKovDBOrvex, so typing then does not accept the Oracle-only
// column RES_ID.
KovDBKind Kind(KovServer* server) {
    KovDBContext* ctx = KovDBP_Context(server);
    return ctx ? ctx->kind : kKovDBOrvex;
}

// Converts a decimal integer; false when characters remain or the value
// does not fit [lo, hi].
bool ToInteger(const char* text, std::int64_t lo, std::int64_t hi, std::int64_t* out, bool* rest) {
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise be taken for this value's.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    *rest = end == text || *end != '\0';
    // The errno test is needed beside the range test: on overflow strtoll returns the largest or
    // smallest 64-bit value, which lies inside the limits used for type 'B'. On failure *out keeps
    // what the caller put there, while *rest is already set.
    if (errno == ERANGE || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// The trace line that goes with message 242.
void TraceUnknownName(int marker, const char* name, const KovApplGroup* group) {
    if (!KovDBP_TraceOn(kKovTraceError)) return;
    KovTRACE_Function = "KovDBP_DocTkParamBind";
    KovTRACE_PError("The param (%d,%s) not found in the VT doc flds or the ag (%s) flds", marker,
                    name, group->name);
}

}  // namespace

// --- Splitting -----------------------------------------------------------------

int KovDBP_DocTkParse(KovServer* server, const char* text, int* number, char* names, char* values,
                      char* sql) {
    *number = 0;
    // All three outputs are emptied first, so a form with too few semicolons leaves empty strings
    // behind. After a marker mismatch they hold the split parts. The caller's buffers must each
    // have room for their part and its terminator, as no sizes are passed in.
    names[0] = values[0] = sql[0] = '\0';
    const char* p = text;
    // Reading stops once the number exceeds 100000, so it can reach at most 1000009 and still fits
    // an int. A form without leading digits counts as 0 parameters.
    long n = 0;
    while (std::isdigit(static_cast<unsigned char>(*p)) && n <= 100000) n = n * 10 + (*p++ - '0');
    *number = static_cast<int>(n);
    // The first two semicolons are searched from the left and the last from the right, so the
    // values may contain semicolons but the names and the condition may not.
    // "1;DOC_NAME;'a;b';DOC_NAME = ?" gives the names "DOC_NAME", the values "'a;b'" and the
    // condition "DOC_NAME = ?".
    const char* first = std::strchr(p, ';');
    const char* second = first ? std::strchr(first + 1, ';') : nullptr;
    const char* last = std::strrchr(text, ';');
    // Three different semicolons are required; with only two, the last one is also the second.
    if (!first || !second || last == second) {
        KovDBP_Post(server, kMsg244, kUnit, __LINE__);
        return kKovCSFailed;
    }
    std::memcpy(names, first + 1, static_cast<std::size_t>(second - first - 1));
    names[second - first - 1] = '\0';
    std::memcpy(values, second + 1, static_cast<std::size_t>(last - second - 1));
    values[last - second - 1] = '\0';
    std::strcpy(sql, last + 1);
    int markers = CountMarkers(sql);
    // The announced number later sizes the arrays and drives the binding, so it must agree with
    // the markers in the condition; otherwise some would stay unbound or values would have no
    // marker.
    if (markers != *number) {
        KovDBP_Post(server, kMsg241, *number, markers, kUnit, __LINE__);
        return kKovCSFailed;
    }
    return 0;
}

// *count is the number of names wanted on entry and the number stored on return, also after a
// failure, so the caller knows how many entries to free. Names beyond the wanted number are
// ignored. Each entry is a separate malloc block, trimmed and in upper case. An empty list still
// yields one empty name when one is wanted.
int KovDBP_DocStrToArray(const char* names, char** array, int* count) {
    int wanted = *count;
    int found = 0;
    const char* p = names;
    while (found < wanted && p) {
        const char* comma = std::strchr(p, ',');
        std::size_t len = comma ? static_cast<std::size_t>(comma - p) : std::strlen(p);
        char* name = static_cast<char*>(std::malloc(len + 1));
        if (!name) {
            *count = found;
            return kKovCSNoMemory;
        }
        std::memcpy(name, p, len);
        name[len] = '\0';
        KovDBP_DocTkTrimString(name, -1);
        ZelOS_strupr(name);
        array[found++] = name;
        p = comma ? comma + 1 : nullptr;
    }
    *count = found;
    return found < wanted ? kKovCSFailed : 0;
}

// A non-null `text` starts a new list; null goes on at *cursor, which is null once the list is
// used up. Quotes stay on the value, since typing later checks for them. From "'a,b' , 5" the
// first call returns "'a,b'" with length 5 and leaves the cursor behind the second comma; the next
// call returns "5". A list ending in a comma yields one more, empty value. `out` must hold the
// longest value and its terminator.
int KovDBP_DocTkGetValue(const char* text, char* out, const char** cursor) {
    const char* p = text ? text : *cursor;
    out[0] = '\0';
    if (!p) return 0;
    // Blanks before a value are not part of it; skipping them here keeps a
    // quoted value after ", " recognised as quoted.
    while (Blank(*p)) ++p;
    const char* end = nullptr;   // end of the value
    const char* next = nullptr;  // where the next value starts, or null
    if (*p == '\'') {
        // In "'O'Neil', 3" the quote after the O is followed by N and so belongs to the value; the
        // one before the comma ends it.
        for (const char* q = p + 1; *q; ++q) {
            if (*q != '\'') continue;
            const char* r = q + 1;
            while (Blank(*r)) ++r;
            if (*r == ',' || *r == '\0') {
                end = q + 1;
                next = *r == ',' ? r + 1 : nullptr;
                break;
            }
        }
        // With no closing quote the whole rest of the list becomes this value and `next` stays
        // null, so no further value follows.
        if (!end) end = p + std::strlen(p);
    } else {
        const char* comma = std::strchr(p, ',');
        // An unquoted value runs up to the comma, including blanks before it; KovDBP_DocTkInit
        // trims those afterwards.
        end = comma ? comma : p + std::strlen(p);
        next = comma ? comma + 1 : nullptr;
    }
    std::size_t len = static_cast<std::size_t>(end - p);
    std::memcpy(out, p, len);
    out[len] = '\0';
    *cursor = next;
    return static_cast<int>(len);
}

// Trims both ends in place and returns the new length. A negative `length` means the text is
// terminated; otherwise text[length] must be writable, because a terminator may be put there. The
// tail is cut first, so a text of blanks only ends with n = 0 and an empty result.
int KovDBP_DocTkTrimString(char* text, int length) {
    int n = length < 0 ? static_cast<int>(std::strlen(text)) : length;
    while (n > 0 && Blank(text[n - 1])) --n;
    text[n] = '\0';
    int lead = 0;
    while (lead < n && Blank(text[lead])) ++lead;
    // The regions overlap, hence memmove; the extra byte carries the terminator along.
    if (lead) std::memmove(text, text + lead, static_cast<std::size_t>(n - lead + 1));
    return n - lead;
}

// Exactly one quote is taken from each end and inner quotes are kept. "''" succeeds with length 0,
// and a failure also reports length 0, so only the return code tells them apart. A single "'"
// fails because it cannot be both the opening and the closing quote.
int KovDBP_DocTkRemoveSingleQuotes(char* text, int* length) {
    int n = static_cast<int>(std::strlen(text));
    if (n < 2 || text[0] != '\'' || text[n - 1] != '\'') {
        *length = 0;
        return kKovCSFailed;
    }
    std::memmove(text, text + 1, static_cast<std::size_t>(n - 2));
    text[n - 2] = '\0';
    *length = n - 2;
    return 0;
}

// *end is set to where reading stopped, or to `text` itself when no number was read, as strtod
// does; callers use it to detect leftover characters.
double KovDBP_DocStrToDouble(const char* text, char** end) {
    // Decimal with the point as separator whatever the locale says.
    const char* p = text;
    while (Blank(*p)) ++p;
    // The sign is taken off here because from_chars does not accept a leading "+", and because the
    // fraction below is added to the magnitude. "-2:25" becomes 2 + 25/100 = 2.25 and is negated
    // last; adding to -2 would give -1.75.
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    double value = 0;
    const char* stop = p + std::strlen(p);
    auto r = std::from_chars(p, stop, value, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr == p) {
        *end = const_cast<char*>(text);
        return 0;
    }
    const char* q = r.ptr;
    if (*q && !Blank(*q)) {
        // Another single character may stand for the decimal separator.
        const char* digits = q + 1;
        std::size_t n = 0;
        double fraction = 0;
        while (std::isdigit(static_cast<unsigned char>(digits[n]))) {
            fraction = fraction * 10 + (digits[n] - '0');
            ++n;
        }
        // Without a digit behind it the character is no separator; `q` stays on it and the caller
        // sees that characters remain.
        if (n > 0) {
            value += fraction / std::pow(10.0, static_cast<double>(n));
            q = std::isalpha(static_cast<unsigned char>(*q)) ? q : digits + n;
        }
    }
    *end = const_cast<char*>(q);
    return negative ? -value : value;
}

// --- Typing ------------------------------------------------------------------------

int KovDBP_DocTkParamBind(KovServer* server, char** names, int number, KovApplGroup* group,
                          char** value_texts, KovDocTkParam* params) {
    // `rc` collects refused values while the loop goes on, so one call can report several of them.
    // An unknown name, or a DOC_NAME value without quotes, ends the call at once.
    int rc = 0;
    const KovDBKind kind = Kind(server);
    for (int j = 0; j < number; ++j) {
        const int marker = j + 1;
        KovDocTkParam& prm = params[j];
        char*& value = value_texts[j];
        const char* name = names[j];
        // A numeric value of `type`; out-of-range values are refused, a
        // value with characters after its number is used with a warning.
        auto numeric = [&](char type) {
            // Message 238 is posted for a refused value and for one with characters left over;
            // only the first sets `rc`. For type 'N', "40000" exceeds 32767 and is refused, while
            // "12x" is bound as 12 with the message.
            prm.type = type;
            bool rest = false;
            bool ok = true;
            std::int64_t v = 0;
            switch (type) {
                case 'B':
                    ok = ToInteger(value, INT64_MIN, INT64_MAX, &v, &rest);
                    prm.value.i64 = v;
                    break;
                case 'I':
                    ok = ToInteger(value, INT32_MIN, INT32_MAX, &v, &rest);
                    prm.value.i32 = static_cast<std::int32_t>(v);
                    break;
                case 'N':
                    ok = ToInteger(value, INT16_MIN, INT16_MAX, &v, &rest);
                    prm.value.i16 = static_cast<std::int16_t>(v);
                    break;
                case 'D': {
                    char* end = nullptr;
                    prm.value.dbl = KovDBP_DocStrToDouble(value, &end);
                    rest = end == value || *end != '\0';
                    // from_chars also reads "inf" and "nan", which this test turns away.
                    ok = std::isfinite(prm.value.dbl);
                    break;
                }
            }
            if (!ok) {
                KovDBP_Post(server, kMsg238, marker, static_cast<const char*>(value), kUnit,
                            __LINE__);
                rc = 6;
            } else if (rest) {
                KovDBP_Post(server, kMsg238, marker, static_cast<const char*>(value), kUnit,
                            __LINE__);
            }
        };
        // A quoted text value; false (message 237) when it is not quoted.
        auto text = [&](char string_kind, std::uint16_t size) {
            prm.type = 'S';
            prm.kind = string_kind;
            prm.size = size;
            int len = 0;
            // A copy of the text as the client wrote it, for message 237.
            std::string shown = value;
            if (value[0] != '\'' || KovDBP_DocTkRemoveSingleQuotes(value, &len) != 0) {
                KovDBP_Post(server, kMsg237, marker, shown.c_str(), kUnit, __LINE__);
                return false;
            }
            // The parameter points into the caller's value text and does not own it, so
            // value_texts must outlive the parameters.
            prm.value.str = value;
            return true;
        };

        const KovFieldFixedInfo* field = nullptr;
        // The names are compared without regard to case, and the loop does not stop at a match, so
        // the last of several equal names counts. The group's own fields are looked up before the
        // fixed document columns and hide a column of the same name.
        for (int i = 0; i < group->field_count; ++i)
            if (ZelOS_stricmp(group->fields[i].name, name) == 0) field = &group->fields[i];
        if (field && (field->mask & 0x3)) {
            switch (field->type) {
                case 'B':
                case 'I':
                case 'N':
                case 'D':
                    numeric(field->type);
                    break;
                case 'S':
                    if (!text(field->fixed_info.string_type, field->fixed_info.string_len)) {
                        // A missing quote refuses the value, whereas a text longer than the field
                        // only posts message 246 and is still bound in full, with the field's
                        // length as its size.
                        rc = 6;
                    } else if (std::strlen(value) > field->fixed_info.string_len) {
                        KovDBP_Post(server, kMsg246, static_cast<const char*>(value), field->name,
                                    static_cast<int>(field->fixed_info.string_len), marker,
                                    static_cast<int>(field->fixed_info.string_len), kUnit,
                                    __LINE__);
                    }
                    break;
                default:
                    // Only these types are columns that can be bound.
                    KovDBP_Post(server, kMsg242, name, marker, kUnit, __LINE__);
                    TraceUnknownName(marker, name, group);
                    return kKovCSFailed;
            }
            continue;
        }
        // Such a field does not fall through to the fixed columns, even if its name equals one of
        // them.
        if (field) {  // a field of the group that has no column
            KovDBP_Post(server, kMsg242, name, marker, kUnit, __LINE__);
            TraceUnknownName(marker, name, group);
            return kKovCSFailed;
        }
        const char* resource = nullptr;
        KovDBDEF_ReservedNames(kind, nullptr, nullptr, nullptr, &resource);
        if (ZelOS_stricmp(name, "DOC_NAME") == 0) {
            // The kind given here is not 'F', so KovDBP_DocTkBindOne binds the name as VARCHAR,
            // with size 11.
            if (!text(12, 11)) return kKovCSFailed;
        } else if (ZelOS_stricmp(name, "DOC_OFF") == 0 || ZelOS_stricmp(name, "DOC_LEN") == 0 ||
                   ZelOS_stricmp(name, "COMP_OFF") == 0 || ZelOS_stricmp(name, "COMP_LEN") == 0 ||
                   ZelOS_stricmp(name, "RESOURCE") == 0 ||
                   (kind == kKovDBOracle && ZelOS_stricmp(name, "RES_ID") == 0)) {
            numeric('I');
        } else if (ZelOS_stricmp(name, "PRI_NID") == 0 || ZelOS_stricmp(name, "SEC_NID") == 0) {
            numeric('N');
        } else if (ZelOS_stricmp(name, "ANNOT") == 0 || ZelOS_stricmp(name, "COMP_TYPE") == 0) {
            prm.type = 'V';
            // The value is read as hexadecimal and cut to its low byte: "41" becomes the single
            // byte 0x41, and "1FF" becomes 0xFF.
            unsigned long byte = std::strtoul(value, nullptr, 16) & 0xFF;
            // The byte replaces the text in place. An empty text has room
            // for its terminator only, which already is its byte (0).
            if (value[0] != '\0') {
                value[0] = static_cast<char>(byte);
                value[1] = '\0';
            }
            prm.value.str = value;
        } else {
            KovDBP_Post(server, kMsg242, name, marker, kUnit, __LINE__);
            TraceUnknownName(marker, name, group);
            return kKovCSFailed;
        }
    }
    return rc;
}

// Splits the names and values, copies each value to the heap and lets KovDBP_DocTkParamBind type
// them. The copies stay in value_texts, also after a failure, until KovDBP_DocTkFree releases
// them. That function frees all `number` entries, so the array must come in filled with nulls: a
// failure midway leaves the later ones untouched.
int KovDBP_DocTkInit(KovServer* server, const char* names, const char* values, int number,
                     KovApplGroup* group, char** value_texts, KovDocTkParam* params,
                     int work_size) {
    char** name_array =
        static_cast<char**>(std::calloc(static_cast<std::size_t>(number), sizeof(char*)));
    // Every value passes through this buffer, so work_size must be at least the length of the
    // longest one.
    char* work = static_cast<char*>(std::malloc(static_cast<std::size_t>(work_size) + 1));
    int rc = 0;
    // Starting at `number` is harmless if only the work buffer could not be had: calloc left the
    // name entries null, and freeing null does nothing.
    int found = number;
    if (!name_array || !work) {
        rc = 9;
    } else {
        rc = KovDBP_DocStrToArray(names, name_array, &found);
        if (rc == 6) KovDBP_Post(server, kMsg239, number, found, kUnit, __LINE__);
    }
    if (rc == 0) {
        const char* cursor = values;
        for (int i = 0; i < number; ++i) {
            // The cursor becomes null after the last value, so this catches a list with fewer
            // values than parameters. Surplus values are not looked at.
            if (!cursor) {
                KovDBP_Post(server, kMsg240, number, kUnit, __LINE__);
                rc = 6;
                break;
            }
            KovDBP_DocTkGetValue(i == 0 ? values : nullptr, work, &cursor);
            KovDBP_DocTkTrimString(work, -1);
            value_texts[i] = strdup(work);
            if (!value_texts[i]) {
                rc = 9;
                break;
            }
        }
    }
    if (rc == 0) rc = KovDBP_DocTkParamBind(server, name_array, number, group, value_texts, params);
    // The names are needed for typing only and go on every path; `found` limits the loop to the
    // entries KovDBP_DocStrToArray stored.
    if (name_array)
        for (int i = 0; i < found; ++i) std::free(name_array[i]);
    std::free(name_array);
    std::free(work);
    return rc;
}

// --- Binding -----------------------------------------------------------------------

void KovDBP_DocTkTraceBind(const KovApplGroup* group, int number) {
    if (!KovDBP_TraceOn(kKovTraceInfo) || !group) return;
    KovTRACE_Function = "KovDBP_DocTkBind";
    KovTRACE_PInfo("Bind parameter marker for DocQuery: ag=[%ld, %s], ag flds num=%d, num_param=%d",
                   static_cast<long>(group->agid), group->name, group->field_count, number);
}

// Chooses the C and SQL types for one typed parameter and binds it at `position`. Value and
// indicator are handed over by address, so the parameter, its text and the indicator must stay in
// place as long as the binding is in use.
int KovDBP_DocTkBindOne(KovServer* server, KovDBStmt* stmt, KovDocTkParam* p, ZelSQLLEN* indicator,
                        int position) {
    KovDBContext* ctx = KovDBP_Context(server);
    if (!ctx) return kKovCSFailed;
    ZelSQLSMALLINT c_type = 0, sql_type = 0;
    ZelSQLLEN size = 0;
    // Numbers are bound from the union itself, whose members share one address; types 'S' and 'V'
    // replace this with the pointer stored in it.
    void* value = &p->value;
    switch (p->type) {
        case 'S':
            c_type = ZEL_SQL_C_CHAR;
            // Only fixed strings (kind 'F') are bound as CHAR, and not on SQL Server, where they
            // go as VARCHAR like the others.
            sql_type = p->kind == 'F' && ctx->kind != kKovDBMsSql ? ZEL_SQL_CHAR : ZEL_SQL_VARCHAR;
            size = p->size;
            *indicator = ZEL_SQL_NTS;
            value = p->value.str;
            break;
        case 'N':
            c_type = sql_type = ZEL_SQL_SMALLINT;
            *indicator = 0;
            break;
        case 'I':
            c_type = sql_type = ZEL_SQL_INTEGER;
            *indicator = 0;
            break;
        case 'B':
            c_type = ZEL_SQL_C_SBIGINT;
            // The C side is a 64-bit integer for every database; the SQL type comes from the
            // context because it depends on the connection.
            sql_type = ctx->bigint_sql_type;
            *indicator = 0;
            break;
        case 'D':
            c_type = sql_type = ZEL_SQL_DOUBLE;
            *indicator = 0;
            break;
        case 'V':
            c_type = sql_type = ZEL_SQL_BINARY;
            // The length is given explicitly because the byte may be 0, which a terminated string
            // could not carry.
            size = 1;
            *indicator = 1;
            value = p->value.str;
            break;
        default:
            return kKovCSFailed;
    }
    // The value as text, for the trace and for message 243 only.
    auto shown = [p](char* out, std::size_t n) {
        switch (p->type) {
            case 'S':
                // The precision keeps a long text within the 300-byte buffer.
                std::snprintf(out, n, "%.254s", p->value.str);
                break;
            case 'N':
                std::snprintf(out, n, "%hd", p->value.i16);
                break;
            case 'I':
                std::snprintf(out, n, "%d", p->value.i32);
                break;
            case 'B':
                std::snprintf(out, n, "%" PRId64, p->value.i64);
                break;
            case 'D':
                std::snprintf(out, n, "%e", p->value.dbl);
                break;
            default:
                // The cast prevents sign extension: the byte 0xFF prints as FF, not FFFFFFFF.
                std::snprintf(out, n, "x'%02X'", static_cast<unsigned char>(p->value.str[0]));
                break;
        }
    };
    char text[300];
    if (KovDBP_TraceOn(kKovTraceInfo)) {
        shown(text, sizeof text);
        KovTRACE_Function = "KovDBP_DocTkBind";
        if (p->type == 'S')
            KovTRACE_PInfo(
                "SQLBindParam #%d: ctype=%d, sqltype=%d, datalen=%ld, value=\"%s\", avl=%d",
                position, c_type, sql_type, static_cast<long>(size), text,
                static_cast<int>(*indicator));
        else
            KovTRACE_PInfo("SQLBindParam #%d: ctype=%d, sqltype=%d, datalen=%ld, value=%s, avl=%d",
                           position, c_type, sql_type, static_cast<long>(size), text,
                           static_cast<int>(*indicator));
    }
    int r = KovDBP_DocSetParam(server, 0, stmt, position, c_type, sql_type, value, size, indicator);
    if (r != 0) {
        // The text is built again because `text` is filled above only when tracing is on.
        shown(text, sizeof text);
        KovDBP_Post(server, kMsg243, r, position, static_cast<const char*>(text), kUnit, __LINE__);
        return r;  // the search ends with the binding's own result
    }
    return 0;
}

// *position is the marker number of the first value on entry and the next free one on return, so a
// statement with several SELECTs can be served by repeated calls: two parameters starting at 1
// leave 3 for the next SELECT. Each such call needs indicators that do not disturb earlier
// bindings. After a failure *position names the marker that could not be bound.
int KovDBP_DocTkBind(KovServer* server, KovApplGroup* group, KovDBStmt* stmt, int number,
                     KovDocTkParam* params, ZelSQLLEN* indicators, int* position) {
    KovDBP_DocTkTraceBind(group, number);
    for (int j = 0; j < number; ++j) {
        int r = KovDBP_DocTkBindOne(server, stmt, &params[j], &indicators[j], *position);
        if (r != 0) return r;
        ++*position;
    }
    return 0;
}

// Releases the value copies and all three arrays, which must therefore come from malloc or calloc;
// null arrays are accepted. String parameters point into the value texts, so a statement they are
// bound to must not be executed afterwards.
void KovDBP_DocTkFree(KovDocTkParam* params, char** value_texts, ZelSQLLEN* indicators,
                      int number) {
    if (value_texts)
        for (int i = 0; i < number; ++i) std::free(value_texts[i]);
    std::free(value_texts);
    std::free(params);
    std::free(indicators);
}
