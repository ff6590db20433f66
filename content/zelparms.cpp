// The parameter-buffer text and its editing engine: finding sections and
// keys, inserting, replacing and deleting lines in place, the keyword tables,
// the typed read and write helpers that every key family shares, and the
// module's own entry points (start-up, right-to-left headers, edit results).
//
// Which section and key each getter and setter uses, with its defaults, lives
// in zelparms_fixed.cpp (data format, fields, views) and zelparms_print.cpp
// (print options and the smaller sections).
//
// The engine works on the caller's NUL-terminated text and allocates nothing
// that outlives a call. It keeps one rule above all: an edit that would take
// the text past the capacity of its block, or that would break the line
// structure (a newline inside a value, "=" inside a key), is not made at all.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "content/zelparmsp.h"

#define PARMS_KEYWORD(text, code) \
    { text, code, static_cast<int>(sizeof(text) - 1) }
#define PARMS_UNKNOWN(code) \
    { nullptr, code, 0 }

const ParmsKeyword CCTypes[] = {PARMS_KEYWORD("NONE", 0), PARMS_KEYWORD("ANSI", 1),
                                PARMS_KEYWORD("MACH", 2), PARMS_UNKNOWN(0)};
const ParmsKeyword PrModes[] = {PARMS_KEYWORD("NONE", 0), PARMS_KEYWORD("SOSI1", 1),
                                PARMS_KEYWORD("SOSI2", 2), PARMS_KEYWORD("SOSI3", 3),
                                PARMS_UNKNOWN(0)};
const ParmsKeyword Recfms[] = {PARMS_KEYWORD("F", 0), PARMS_KEYWORD("V", 1), PARMS_KEYWORD("D", 2),
                               PARMS_UNKNOWN(2)};
const ParmsKeyword Orients[] = {PARMS_KEYWORD("0", 0), PARMS_KEYWORD("90", 1),
                                PARMS_KEYWORD("180", 2), PARMS_KEYWORD("270", 3), PARMS_UNKNOWN(0)};
const ParmsKeyword Pages[] = {PARMS_KEYWORD("CUR", 1), PARMS_KEYWORD("ALL", 0),
                              PARMS_KEYWORD("SEL", 2), PARMS_UNKNOWN(1)};
const ParmsKeyword Colors[] = {PARMS_KEYWORD("NONE", 0),
                               PARMS_KEYWORD("BLACK", 2),
                               PARMS_KEYWORD("WHITE", 1),
                               PARMS_KEYWORD("RED", 3),
                               PARMS_KEYWORD("BLUE", 4),
                               PARMS_KEYWORD("GREEN", 5),
                               PARMS_KEYWORD("YELLOW", 6),
                               PARMS_KEYWORD("MAGENTA", 7),
                               PARMS_KEYWORD("CYAN", 8),
                               PARMS_KEYWORD("GREY", 9),
                               PARMS_KEYWORD("BAR", 11),
                               PARMS_KEYWORD("DEFAULT", 10),
                               PARMS_UNKNOWN(2)};
const ParmsKeyword ImageIntensitys[] = {PARMS_KEYWORD("NORM", 0), PARMS_KEYWORD("LITE", 1),
                                        PARMS_KEYWORD("NONE", 2), PARMS_UNKNOWN(0)};
const ParmsKeyword TextFidelitys[] = {PARMS_KEYWORD("LINE", 0), PARMS_KEYWORD("WORD", 1),
                                      PARMS_KEYWORD("CHAR", 2), PARMS_KEYWORD("DRAFT", 3),
                                      PARMS_KEYWORD("240", 4),  PARMS_UNKNOWN(0)};
const ParmsKeyword Grayscales[] = {PARMS_KEYWORD("SCALE", 0), PARMS_KEYWORD("COLOR", 1),
                                   PARMS_UNKNOWN(1)};
const ParmsKeyword Overstrikes[] = {PARMS_KEYWORD("SEP", 0), PARMS_KEYWORD("MERGE", 1),
                                    PARMS_KEYWORD("FULL", 2), PARMS_UNKNOWN(0)};

namespace {

thread_local int lastEditResult = PARMS_OK;

// Code page whose sessions write section headers in the angle form.
constexpr int kAngleCodePage = 420;

const char* LineEnd(const char* p) {
    while (*p != '\0' && *p != '\n') ++p;
    return p;
}

const char* NextLine(const char* p) {
    p = LineEnd(p);
    return *p == '\n' ? p + 1 : p;
}

// A line that begins with either opening character ends a section's body,
// whether or not it is a well-formed header.
bool EndsBody(const char* line) {
    return *line == '[' || *line == '>';
}

// When the line at `line` is a header of the given form, its name span. A
// header is a whole line: the opening character first, the closing character
// directly before the newline.
bool HeaderName(const char* line, char open, char close, const char** name, size_t* length) {
    if (*line != open) return false;
    const char* end = LineEnd(line);
    if (*end != '\n' || end - line < 2 || end[-1] != close) return false;
    *name = line + 1;
    *length = static_cast<size_t>(end - 1 - (line + 1));
    return true;
}

const char* FindHeader(const char* text, const char* name, size_t nameLength, char open,
                       char close) {
    for (const char* line = text; *line != '\0'; line = NextLine(line)) {
        const char* found;
        size_t length;
        if (HeaderName(line, open, close, &found, &length) && length == nameLength &&
            memcmp(found, name, nameLength) == 0) {
            return found + nameLength + 2;  // past the closing character and newline
        }
    }
    return nullptr;
}

bool WritableSectionName(const char* name) {
    return strchr(name, '\n') == nullptr;
}

// A key may not hold "=" (the value would start early) nor begin with an
// opening character (its line would end the section's body).
bool WritableKey(const char* key) {
    return strpbrk(key, "=\n") == nullptr && !EndsBody(key);
}

bool WritableValue(const char* value) {
    return strchr(value, '\n') == nullptr;
}

// Inserts the parts, one after another, at pos. The text must be terminated
// within the capacity and pos must lie inside it.
int Insert(char* text, size_t capacity, char* pos, std::initializer_list<std::string_view> parts) {
    long length = KovPARMP_TextLength(text, capacity);
    if (length < 0 || pos < text || pos > text + length) return PARMS_BAD_TEXT;
    size_t added = 0;
    for (std::string_view part : parts) added += part.size();
    if (static_cast<size_t>(length) + added >= capacity) return PARMS_NO_ROOM;
    memmove(pos + added, pos, static_cast<size_t>(text + length + 1 - pos));
    for (std::string_view part : parts) {
        memcpy(pos, part.data(), part.size());
        pos += part.size();
    }
    return PARMS_OK;
}

// A text whose last line lacks its newline gets one before a header is
// appended, so that the header starts a line and the last value stays whole.
bool NeedsNewlineAtEnd(const char* text, long length) {
    return length > 0 && text[length - 1] != '\n';
}

}  // namespace

// ---- Module entry points -----------------------------------------------------

void* ParmsInit(void* handle, int /*codePage*/) {
    return handle;
}

char* ParmsFixBuffer(char* text, int codePage) {
    if (text == nullptr || codePage != kAngleCodePage) return text;
    for (char* line = text; *line != '\0'; line = const_cast<char*>(NextLine(line))) {
        if (*line != '[') continue;
        char* end = const_cast<char*>(LineEnd(line));
        if (*end == '\n' && end - line >= 2 && end[-1] == ']') {
            *line = '>';
            end[-1] = '<';
        }
    }
    return text;
}

int ParmsLastEditResult() {
    return lastEditResult;
}

void KovPARMP_SetResult(int result) {
    lastEditResult = result;
}

// ---- The engine ----------------------------------------------------------------

int KovPARMP_MinInt(int a, int b) {
    return a < b ? a : b;
}

long KovPARMP_TextLength(const char* text, size_t capacity) {
    if (text == nullptr) return -1;
    size_t length = strnlen(text, capacity);
    return length < capacity ? static_cast<long>(length) : -1;
}

size_t KovPARMP_ValueLength(const char* pos) {
    return static_cast<size_t>(LineEnd(pos) - pos);
}

const char* KovPARMP_FindSection(const char* text, const char* name) {
    if (text == nullptr || name == nullptr) return nullptr;
    size_t length = strlen(name);
    const char* body = FindHeader(text, name, length, '[', ']');
    return body != nullptr ? body : FindHeader(text, name, length, '>', '<');
}

const char* KovPARMP_FindEntry(const char* body, const char* key) {
    if (body == nullptr || key == nullptr) return nullptr;
    size_t keyLength = strlen(key);
    for (const char* line = body; *line != '\0' && !EndsBody(line); line = NextLine(line)) {
        const char* end = LineEnd(line);
        const char* equals = static_cast<const char*>(memchr(line, '=', end - line));
        if (equals != nullptr && static_cast<size_t>(equals - line) == keyLength &&
            memcmp(line, key, keyLength) == 0) {
            return equals + 1;
        }
    }
    return nullptr;
}

const char* KovPARMP_Value(const char* text, const char* section, const char* key) {
    return KovPARMP_FindEntry(KovPARMP_FindSection(text, section), key);
}

int KovPARMP_AddLine(char* text, size_t capacity, char* pos, const char* line) {
    if (line == nullptr) return PARMS_BAD_TEXT;
    return Insert(text, capacity, pos, {line, "\n"});
}

int KovPARMP_AddSection(char* text, size_t capacity, const char* name, char** body) {
    long length = KovPARMP_TextLength(text, capacity);
    if (length < 0 || name == nullptr || !WritableSectionName(name)) return PARMS_BAD_TEXT;
    std::string_view separator = NeedsNewlineAtEnd(text, length) ? "\n" : "";
    int result = Insert(text, capacity, text + length, {separator, "[", name, "]\n"});
    if (result == PARMS_OK && body != nullptr) *body = text + strlen(text);
    return result;
}

int KovPARMP_AddEntry(char* text, size_t capacity, char* body, const char* key, const char* value) {
    if (key == nullptr || value == nullptr) return PARMS_BAD_TEXT;
    return Insert(text, capacity, body, {key, "=", value, "\n"});
}

int KovPARMP_ReplaceValue(char* text, size_t capacity, char* valuePos, const char* value) {
    long length = KovPARMP_TextLength(text, capacity);
    if (length < 0 || value == nullptr || valuePos < text || valuePos > text + length) {
        return PARMS_BAD_TEXT;
    }
    char* end = const_cast<char*>(LineEnd(valuePos));
    size_t oldLength = static_cast<size_t>(end - valuePos);
    size_t newLength = strlen(value);
    if (newLength > oldLength &&
        static_cast<size_t>(length) + (newLength - oldLength) >= capacity) {
        return PARMS_NO_ROOM;
    }
    memmove(valuePos + newLength, end, static_cast<size_t>(text + length + 1 - end));
    memcpy(valuePos, value, newLength);
    return PARMS_OK;
}

int KovPARMP_AddOrReplaceEntry(char* text, size_t capacity, const char* section, const char* key,
                               const char* value) {
    if (section == nullptr || key == nullptr || value == nullptr) return PARMS_BAD_TEXT;
    long length = KovPARMP_TextLength(text, capacity);
    if (length < 0 || !WritableSectionName(section) || !WritableKey(key) || !WritableValue(value)) {
        return PARMS_BAD_TEXT;
    }
    char* body = const_cast<char*>(KovPARMP_FindSection(text, section));
    if (body != nullptr) {
        char* old = const_cast<char*>(KovPARMP_FindEntry(body, key));
        if (old != nullptr) return KovPARMP_ReplaceValue(text, capacity, old, value);
        return KovPARMP_AddEntry(text, capacity, body, key, value);
    }
    // A new section and its first key: make sure both fit before writing either.
    size_t needed = (NeedsNewlineAtEnd(text, length) ? 1 : 0) + strlen(section) + 3 + strlen(key) +
                    1 + strlen(value) + 1;
    if (static_cast<size_t>(length) + needed >= capacity) return PARMS_NO_ROOM;
    int result = KovPARMP_AddSection(text, capacity, section, &body);
    if (result != PARMS_OK) return result;
    return KovPARMP_AddEntry(text, capacity, body, key, value);
}

void KovPARMP_DeleteLine(char* lineStart) {
    char* next = const_cast<char*>(NextLine(lineStart));
    memmove(lineStart, next, strlen(next) + 1);
}

void KovPARMP_DeleteSection(char* text, const char* name) {
    const char* body = KovPARMP_FindSection(text, name);
    if (body == nullptr) return;
    // The header is the name with its two enclosing characters and newline.
    char* header = const_cast<char*>(body) - (strlen(name) + 3);
    const char* end = body;
    while (*end != '\0' && !EndsBody(end)) end = NextLine(end);
    memmove(header, end, strlen(end) + 1);
}

void KovPARMP_DeleteEntry(const char* key, char* valuePos) {
    KovPARMP_DeleteLine(valuePos - strlen(key) - 1);
}

void KovPARMP_RemoveEntry(char* text, const char* section, const char* key) {
    char* value = const_cast<char*>(KovPARMP_Value(text, section, key));
    if (value != nullptr) KovPARMP_DeleteEntry(key, value);
}

bool KovPARMP_ConvertView(const char* name, int direction, char* out, size_t outSize) {
    if (outSize == 0) return false;
    char from = direction == PARMS_VIEW_TO_STORED ? ',' : '\x01';
    char to = direction == PARMS_VIEW_TO_STORED ? '\x01' : ',';
    size_t i = 0;
    for (; name[i] != '\0' && i + 1 < outSize; ++i) out[i] = name[i] == from ? to : name[i];
    out[i] = '\0';
    return name[i] == '\0';
}

// ---- Typed helpers -------------------------------------------------------------

bool KovPARMP_ViewSection(const char* view, char out[PARMS_VIEW_NAME_MAX + 2]) {
    if (view == nullptr || strnlen(view, PARMS_VIEW_NAME_MAX + 1) > PARMS_VIEW_NAME_MAX) {
        return false;
    }
    return KovPARMP_ConvertView(view, PARMS_VIEW_TO_STORED, out, PARMS_VIEW_NAME_MAX + 2);
}

int KovPARMP_ParseInt(const char* value) {
    // Read from a copy of the value's own line, so that an empty value never
    // borrows digits from the next line.
    char copy[64];
    size_t length = KovPARMP_ValueLength(value);
    if (length >= sizeof copy) length = sizeof copy - 1;
    memcpy(copy, value, length);
    copy[length] = '\0';
    long long number = strtoll(copy, nullptr, 10);
    if (number > INT_MAX) return INT_MAX;
    if (number < INT_MIN) return INT_MIN;
    return static_cast<int>(number);
}

int KovPARMP_GetLong(const char* text, const char* view, const char* key, int fallback) {
    char section[PARMS_VIEW_NAME_MAX + 2];
    if (view != nullptr && !KovPARMP_ViewSection(view, section)) return fallback;
    const char* value = KovPARMP_Value(text, view != nullptr ? section : PARMS_SECTION_FIXED, key);
    return value != nullptr ? KovPARMP_ParseInt(value) : fallback;
}

float KovPARMP_GetFloat(const char* text, const char* key, float fallback) {
    const char* value = KovPARMP_Value(text, PARMS_SECTION_FIXED, key);
    if (value == nullptr) return fallback;
    char copy[32];
    size_t length = KovPARMP_ValueLength(value);
    if (length >= sizeof copy) length = sizeof copy - 1;
    memcpy(copy, value, length);
    copy[length] = '\0';
    double number = strtod(copy, nullptr);
    if (number != std::floor(number)) return static_cast<float>(number);
    // A whole number may be a fraction written with the other decimal
    // separator than this process's locale uses: swap and read again.
    if (char* comma = strchr(copy, ',')) {
        *comma = '.';
    } else if (char* dot = strchr(copy, '.')) {
        *dot = ',';
    } else {
        return static_cast<float>(number);
    }
    return static_cast<float>(strtod(copy, nullptr));
}

int KovPARMP_GetKeyword(const char* text, const char* section, const char* key,
                        const ParmsKeyword* table, int absent) {
    const char* value = KovPARMP_Value(text, section, key);
    if (value == nullptr) return absent;
    size_t length = KovPARMP_ValueLength(value);
    const ParmsKeyword* row = table;
    for (; row->keyword != nullptr; ++row) {
        if (static_cast<size_t>(row->length) == length &&
            memcmp(row->keyword, value, length) == 0) {
            break;
        }
    }
    return row->code;
}

int KovPARMP_GetViewColor(const char* text, const char* view, const char* key, int absent) {
    char section[PARMS_VIEW_NAME_MAX + 2];
    if (!KovPARMP_ViewSection(view, section)) return absent;
    return KovPARMP_GetKeyword(text, section, key, Colors, absent);
}

char* KovPARMP_GetBuf(const char* text, const char* section, const char* key, long maxLength) {
    const char* value = KovPARMP_Value(text, section, key);
    if (value == nullptr) return nullptr;
    size_t length = KovPARMP_ValueLength(value);
    if (maxLength >= 0 && length > static_cast<size_t>(maxLength)) length = maxLength;
    char* copy = static_cast<char*>(malloc(length + 1));
    if (copy == nullptr) return nullptr;
    memcpy(copy, value, length);
    copy[length] = '\0';
    return copy;
}

char* KovPARMP_GetOptions(const char* text, const char* section, const char* key) {
    return KovPARMP_GetBuf(text, section, key, PARMS_OPTION_MAX);
}

int KovPARMP_SetText(char* text, const char* section, const char* key, const char* value) {
    return KovPARMP_AddOrReplaceEntry(text, PARMS_BUFFER_SIZE, section, key, value);
}

int KovPARMP_SetLong(char* text, const char* view, const char* key, int value) {
    char section[PARMS_VIEW_NAME_MAX + 2];
    if (view != nullptr && !KovPARMP_ViewSection(view, section)) return PARMS_BAD_TEXT;
    char number[16];
    snprintf(number, sizeof number, "%d", value);
    return KovPARMP_SetText(text, view != nullptr ? section : PARMS_SECTION_FIXED, key, number);
}

int KovPARMP_SetFloat(char* text, const char* key, float value) {
    char number[64];
    if (snprintf(number, sizeof number, "%.2f", static_cast<double>(value)) >=
        static_cast<int>(sizeof number)) {
        return PARMS_BAD_TEXT;
    }
    return KovPARMP_SetText(text, PARMS_SECTION_FIXED, key, number);
}

int KovPARMP_SetKeyword(char* text, const char* section, const char* key, const ParmsKeyword* table,
                        int code, const char* fallback) {
    const char* keyword = fallback;
    for (const ParmsKeyword* row = table; row->keyword != nullptr; ++row) {
        if (row->code == code) {
            keyword = row->keyword;
            break;
        }
    }
    return KovPARMP_SetText(text, section, key, keyword);
}

int KovPARMP_SetColor(char* text, const char* view, const char* key, int code,
                      const char* fallback) {
    char section[PARMS_VIEW_NAME_MAX + 2];
    if (!KovPARMP_ViewSection(view, section)) return PARMS_BAD_TEXT;
    return KovPARMP_SetKeyword(text, section, key, Colors, code, fallback);
}

// ---- Snapshots for setters that make several edits ---------------------------

ParmsSnapshot::ParmsSnapshot(char* text) : text_(text) {
    long length = KovPARMP_TextLength(text, PARMS_BUFFER_SIZE);
    if (length < 0) {
        status_ = PARMS_BAD_TEXT;
        return;
    }
    saved_ = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (saved_ == nullptr) {
        status_ = PARMS_NO_MEMORY;
        return;
    }
    memcpy(saved_, text, static_cast<size_t>(length) + 1);
}

ParmsSnapshot::~ParmsSnapshot() {
    free(saved_);
}

int ParmsSnapshot::Finish(int result) {
    if (result != PARMS_OK && saved_ != nullptr) memcpy(text_, saved_, strlen(saved_) + 1);
    return result;
}
