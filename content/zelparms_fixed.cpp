// Keys of the section "@_FIXED_@" (data format of the documents, the fixed
// line-data view's fields, the list of logical views and the default view)
// and of each logical view's own section, with their defaults and keywords.
//
// Every read and write goes through the engine in zelparms.cpp; print options
// and the smaller sections are in zelparms_print.cpp.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "content/zelparmsp.h"

namespace {

constexpr const char* kFixed = PARMS_SECTION_FIXED;

// Field keys are numbered from 1 with two digits at least.
void FieldKey(char (&key)[16], int number) {
    // The array reference pins the size to 16 bytes, enough for "FLD", the ten digits of the
    // largest int and the terminator. Number 1 gives "FLD01", 30 gives "FLD30" and 100 gives
    // "FLD100".
    snprintf(key, sizeof key, "FLD%02d", number);
}

// Writes at most maxLength characters of value: the caller's own text is
// never shortened in place.
int SetCut(char* buffer, const char* key, const char* value, size_t maxLength) {
    // The null test has to come first, because strnlen and the string constructor both need a real
    // pointer.
    if (value == nullptr) return PARMS_BAD_TEXT;
    // strnlen looks at no more than maxLength bytes, so a longer value is cut. With the limit of 8
    // used for VALVALUE, "ABCDEFGHIJ" is stored as "ABCDEFGH".
    std::string cut(value, strnlen(value, maxLength));
    return KovPARMP_SetText(buffer, kFixed, key, cut.c_str());
}

// A new copy of the key's value cut to maxLength, or a new empty text.
char* GetOrEmpty(const char* buffer, const char* key, long maxLength, const char* absent) {
    // The test is for the key, not for its content: a key that is present but empty is read as it
    // stands, and the default applies only when the key is missing.
    if (KovPARMP_Value(buffer, kFixed, key) != nullptr) {
        return KovPARMP_GetBuf(buffer, kFixed, key, maxLength);
    }
    // The default is copied to the heap as well, because the caller releases the result with
    // free() whichever branch made it.
    return strdup(absent);
}

// Only the low byte counts as the flag, so a stored 256 reads as 0 and a stored 257 as 1. SetFlag
// masks in the same way before writing.
int GetFlag(const char* buffer, const char* view, const char* key, int absent) {
    return KovPARMP_GetLong(buffer, view, key, absent) & 0xFF;
}

int SetFlag(char* buffer, const char* view, const char* key, int flag) {
    return KovPARMP_SetLong(buffer, view, key, flag & 0xFF);
}

// The integer helpers read "@_FIXED_@" when given no view; a view key
// without a view name has no section to live in.
int GetViewLong(const char* buffer, const char* view, const char* key, int absent) {
    return view != nullptr ? KovPARMP_GetLong(buffer, view, key, absent) : absent;
}

int SetViewLong(char* buffer, const char* view, const char* key, int value) {
    return view != nullptr ? KovPARMP_SetLong(buffer, view, key, value) : PARMS_BAD_TEXT;
}

int GetViewKeyword(const char* buffer, const char* view, const char* key, const ParmsKeyword* table,
                   int absent) {
    char section[PARMS_VIEW_NAME_MAX + 2];
    // A name that gives no section reads as if the key were absent, while SetViewKeyword reports
    // PARMS_BAD_TEXT for the same name.
    if (!KovPARMP_ViewSection(view, section)) return absent;
    return KovPARMP_GetKeyword(buffer, section, key, table, absent);
}

int SetViewKeyword(char* buffer, const char* view, const char* key, const ParmsKeyword* table,
                   int code, const char* fallback) {
    char section[PARMS_VIEW_NAME_MAX + 2];
    if (!KovPARMP_ViewSection(view, section)) return PARMS_BAD_TEXT;
    return KovPARMP_SetKeyword(buffer, section, key, table, code, fallback);
}

// Fills one field from "start,end,name,second name".
void ParseField(const char* value, ParmsField* field) {
    // The value lies inside the parameter text and ends with its line, not with a NUL, so this
    // pointer has to bound every comma search and copy below.
    const char* end = value + KovPARMP_ValueLength(value);
    field->start = KovPARMP_ParseInt(value);
    field->end = field->start;
    auto comma = [end](const char* from) {
        return static_cast<const char*>(memchr(from, ',', end - from));
    };
    const char* first = comma(value);
    if (first == nullptr) return;
    field->end = KovPARMP_ParseInt(first + 1);
    const char* second = comma(first + 1);
    if (second == nullptr) return;
    const char* name = second + 1;
    const char* third = comma(name);
    const char* nameEnd = third != nullptr ? third : end;
    // At most 18 characters are copied into the 19-byte name, which leaves the last zero byte as
    // its terminator. The 21-byte second name is handled the same way.
    size_t length = std::min<size_t>(nameEnd - name, sizeof field->name - 1);
    memcpy(field->name, name, length);
    if (third == nullptr) return;
    // The second name runs to the end of the value, so a comma after the third one belongs to it
    // and does not start another part.
    length = std::min<size_t>(end - (third + 1), sizeof field->name2 - 1);
    memcpy(field->name2, third + 1, length);
}

}  // namespace

// ---- Data format ------------------------------------------------------------

// One getter and setter per integer key of the fixed section.
#define PARMS_FIXED_INTEGER(Name, key, absent)                                       \
    int ParmsGet##Name(const char* buffer) {                                         \
        return KovPARMP_GetLong(buffer, nullptr, key, absent);                       \
    }                                                                                \
    char* ParmsSet##Name(char* buffer, int value) {                                  \
        return KovPARMP_Done(buffer, KovPARMP_SetLong(buffer, nullptr, key, value)); \
    }

// One getter and setter per keyword key of the fixed section.
#define PARMS_FIXED_KEYWORD(Name, key, table, absent, fallback)                                \
    int ParmsGet##Name(const char* buffer) {                                                   \
        return KovPARMP_GetKeyword(buffer, kFixed, key, table, absent);                        \
    }                                                                                          \
    char* ParmsSet##Name(char* buffer, int code) {                                             \
        return KovPARMP_Done(buffer,                                                           \
                             KovPARMP_SetKeyword(buffer, kFixed, key, table, code, fallback)); \
    }

// Each line below defines one getter and setter pair. The number is what the getter returns for a
// missing key, and the last text is the keyword given to KovPARMP_SetKeyword as its fallback. The
// two are set independently, so a change to one does not carry over to the other.
PARMS_FIXED_KEYWORD(CCType, "CC", CCTypes, 0, "NONE")
PARMS_FIXED_KEYWORD(PrMode, "PR", PrModes, 0, "NONE")
PARMS_FIXED_KEYWORD(RecFm, "RECFM", Recfms, 2, "F")
PARMS_FIXED_KEYWORD(Orient, "ORIENT", Orients, 0, "0")
PARMS_FIXED_KEYWORD(Pages, "PAGES", Pages, 0, "CUR")

PARMS_FIXED_INTEGER(Codepage, "CDPG", 850)
PARMS_FIXED_INTEGER(Linecount, "LNCT", 0)
PARMS_FIXED_INTEGER(Lrecl, "LRECL", 1)
PARMS_FIXED_INTEGER(NumPageHeaderRows, "PAGEHDRROWS", 0)
PARMS_FIXED_INTEGER(NumFieldHeaderRows, "FLDHDRROWS", 0)
PARMS_FIXED_INTEGER(HeaderValidationRow, "VALROW", 0)
PARMS_FIXED_INTEGER(HeaderValidationCol, "VALCOL", 0)

int ParmsGetTrcPresent(const char* buffer) {
    return GetFlag(buffer, nullptr, "TRC", 0);
}
char* ParmsSetTrcPresent(char* buffer, int flag) {
    return KovPARMP_Done(buffer, SetFlag(buffer, nullptr, "TRC", flag));
}
int ParmsGetUsePreviewExit(const char* buffer) {
    return GetFlag(buffer, nullptr, "USEPREVIEWEXIT", 0);
}
char* ParmsSetUsePreviewExit(char* buffer, int flag) {
    return KovPARMP_Done(buffer, SetFlag(buffer, nullptr, "USEPREVIEWEXIT", flag));
}
// Unlike the other two flags of this section, a missing key reads as 1 here, so switching it off
// takes an explicit 0 in the text.
int ParmsGetMorvaSynch(const char* buffer) {
    return GetFlag(buffer, nullptr, "MORVASYNCH", 1);
}
char* ParmsSetMorvaSynch(char* buffer, int flag) {
    return KovPARMP_Done(buffer, SetFlag(buffer, nullptr, "MORVASYNCH", flag));
}

float ParmsGetPaperWidth(const char* buffer) {
    return KovPARMP_GetFloat(buffer, "PWIDTH", 0.0f);
}
char* ParmsSetPaperWidth(char* buffer, float value) {
    return KovPARMP_Done(buffer, KovPARMP_SetFloat(buffer, "PWIDTH", value));
}
float ParmsGetPaperLength(const char* buffer) {
    return KovPARMP_GetFloat(buffer, "PLENGTH", 0.0f);
}
char* ParmsSetPaperLength(char* buffer, float value) {
    return KovPARMP_Done(buffer, KovPARMP_SetFloat(buffer, "PLENGTH", value));
}

char* ParmsGetRecordDelimiter(const char* buffer) {
    return GetOrEmpty(buffer, "RECDELIM", 16, "0A");
}
// There is no returned text, so the outcome goes straight to KovPARMP_SetResult and the caller
// learns of a failure only through ParmsLastEditResult().
void ParmsSetRecordDelimiter(char* buffer, const char* value) {
    KovPARMP_SetResult(KovPARMP_SetText(buffer, kFixed, "RECDELIM", value));
}

char* ParmsGetExtension(const char* buffer) {
    return GetOrEmpty(buffer, "EXTENSION", 20, "");
}
char* ParmsSetExtension(char* buffer, const char* value) {
    return KovPARMP_Done(buffer, SetCut(buffer, "EXTENSION", value, 20));
}

char* ParmsGetHeaderValidationValue(const char* buffer) {
    return GetOrEmpty(buffer, "VALVALUE", 8, "");
}
char* ParmsSetHeaderValidationValue(char* buffer, const char* value) {
    return KovPARMP_Done(buffer, SetCut(buffer, "VALVALUE", value, 8));
}

char* ParmsGetPrintOptions(const char* buffer) {
    return KovPARMP_GetOptions(buffer, kFixed, "PRTOPT");
}
char* ParmsSetPrintOptions(char* buffer, const char* value) {
    return KovPARMP_Done(buffer, SetCut(buffer, "PRTOPT", value, PARMS_OPTION_MAX));
}

// No default is put in for a missing key, unlike in the getters built on GetOrEmpty, so the caller
// must test the result for null. The AFP2LINE_CMD and PREVIEW_EXIT_PARMS getters work the same
// way.
char* ParmsGetServerQuentPrintOptions(const char* buffer) {
    return KovPARMP_GetBuf(buffer, kFixed, "SRVR_QUENT", -1);
}
void ParmsSetServerQuentPrintOptions(char* buffer, const char* value) {
    KovPARMP_SetResult(KovPARMP_SetText(buffer, kFixed, "SRVR_QUENT", value));
}
char* ParmsGetAfpToLineCommand(const char* buffer) {
    return KovPARMP_GetBuf(buffer, kFixed, "AFP2LINE_CMD", -1);
}
void ParmsSetAfpToLineCommand(char* buffer, const char* value) {
    KovPARMP_SetResult(KovPARMP_SetText(buffer, kFixed, "AFP2LINE_CMD", value));
}
char* ParmsGetPreviewExitParms(const char* buffer) {
    return KovPARMP_GetBuf(buffer, kFixed, "PREVIEW_EXIT_PARMS", -1);
}
void ParmsSetPreviewExitParms(char* buffer, const char* value) {
    KovPARMP_SetResult(KovPARMP_SetText(buffer, kFixed, "PREVIEW_EXIT_PARMS", value));
}

// ---- Fields of the fixed view -------------------------------------------------

int ParmsGetNumFields(const char* buffer) {
    const char* body = KovPARMP_FindSection(buffer, kFixed);
    if (body == nullptr) return 0;
    int count = 0;
    char key[16];
    for (;;) {
        FieldKey(key, count + 1);
        if (KovPARMP_FindEntry(body, key) == nullptr) return count;
        ++count;
    }
}

ParmsField* ParmsGetFields(const char* buffer) {
    const char* body = KovPARMP_FindSection(buffer, kFixed);
    if (body == nullptr) return nullptr;
    // Zero filling gives ParseField the terminators it relies on and leaves the records after the
    // last field empty. The block has the full 30 records however few keys exist.
    auto* fields = static_cast<ParmsField*>(calloc(PARMS_MAX_FIELDS, sizeof(ParmsField)));
    if (fields == nullptr) return nullptr;
    char key[16];
    for (int i = 0; i < PARMS_MAX_FIELDS; ++i) {
        FieldKey(key, i + 1);
        const char* value = KovPARMP_FindEntry(body, key);
        if (value == nullptr) break;
        ParseField(value, &fields[i]);
    }
    return fields;
}

// Replaces the whole field list: the old FLDnn keys are removed first, then the new ones are
// written from FLD01 on. A count of 0 or less just removes the old fields.
void ParmsSetFields(char* buffer, int count, const ParmsField* fields) {
    if (count > 0 && fields == nullptr) return KovPARMP_SetResult(PARMS_BAD_TEXT);
    // The old keys are gone before the first new one is written, so running out of room halfway
    // would lose fields. The snapshot taken here lets Finish leave the text as it was when a later
    // step fails.
    ParmsSnapshot snapshot(buffer);
    if (snapshot.status() != PARMS_OK) return KovPARMP_SetResult(snapshot.status());
    char key[16];
    for (int number = 1;; ++number) {
        FieldKey(key, number);
        // The key is looked up afresh on each pass, because deleting an entry shifts the text
        // behind it and makes earlier pointers stale. The cast is valid since the pointer leads
        // into the caller's own writable buffer.
        char* value = const_cast<char*>(KovPARMP_Value(buffer, kFixed, key));
        if (value == nullptr) break;
        KovPARMP_DeleteEntry(key, value);
    }
    int result = PARMS_OK;
    for (int i = 0; i < count && result == PARMS_OK; ++i) {
        const ParmsField& field = fields[i];
        // The longest value is two integers of 11 characters, names of 18 and 20 and three commas,
        // 63 characters in all, so 96 bytes cannot be exceeded.
        char value[96];
        // The precision taken from strnlen keeps the read inside each name array even when the
        // caller filled it without a terminator.
        snprintf(value, sizeof value, "%d,%d,%.*s,%.*s", field.start, field.end,
                 static_cast<int>(strnlen(field.name, sizeof field.name - 1)), field.name,
                 static_cast<int>(strnlen(field.name2, sizeof field.name2 - 1)), field.name2);
        FieldKey(key, i + 1);
        result = KovPARMP_SetText(buffer, kFixed, key, value);
    }
    KovPARMP_SetResult(snapshot.Finish(result));
}

// ---- Logical views --------------------------------------------------------------

int ParmsGetNumViews(const char* buffer) {
    const char* value = KovPARMP_Value(buffer, kFixed, "VIEWS");
    if (value == nullptr) return 0;
    size_t length = KovPARMP_ValueLength(value);
    // An empty list holds no comma either and would otherwise count as one view. "A,B,C" has two
    // commas and gives 3.
    if (length == 0) return 0;
    return 1 + static_cast<int>(std::count(value, value + length, ','));
}

// Pointers and name slots share a single allocation, so one free() of the result releases
// everything and the names must not be freed on their own. Names past the twentieth are left out.
char** ParmsGetViewNames(const char* buffer) {
    const char* value = KovPARMP_Value(buffer, kFixed, "VIEWS");
    if (value == nullptr) return nullptr;
    size_t size = PARMS_MAX_VIEWS * (sizeof(char*) + PARMS_VIEW_SLOT);
    auto** names = static_cast<char**>(calloc(1, size));
    if (names == nullptr) return nullptr;
    // The slots start right behind the 20 pointers and hold plain characters, so they need no
    // alignment. Slot i begins 31 * i bytes in, for example slot 2 at byte 62.
    char* slots = reinterpret_cast<char*>(names + PARMS_MAX_VIEWS);
    for (int i = 0; i < PARMS_MAX_VIEWS; ++i) names[i] = slots + i * PARMS_VIEW_SLOT;

    const char* end = value + KovPARMP_ValueLength(value);
    const char* name = value;
    for (int i = 0; i < PARMS_MAX_VIEWS; ++i) {
        const char* comma = static_cast<const char*>(memchr(name, ',', end - name));
        const char* nameEnd = comma != nullptr ? comma : end;
        size_t length = std::min<size_t>(nameEnd - name, PARMS_VIEW_NAME_MAX);
        // The copy takes at most 30 characters and the slot was zeroed, so the text is terminated
        // before it is converted in place from its stored form to the name callers use.
        memcpy(names[i], name, length);
        KovPARMP_ConvertView(names[i], PARMS_VIEW_TO_NAME, names[i], PARMS_VIEW_SLOT);
        if (comma == nullptr) break;
        name = comma + 1;
    }
    return names;
}

// Makes two edits that belong together: the stored name is appended to VIEWS, then a section of
// that name is added. Adding "C" to "A,B" gives "A,B,C".
char* ParmsAddView(char* buffer, const char* view) {
    char stored[PARMS_VIEW_NAME_MAX + 2];
    // A newline in the name would end the VIEWS line early and break the section header, so it is
    // refused before anything is changed.
    if (!KovPARMP_ViewSection(view, stored) || strchr(stored, '\n') != nullptr) {
        return KovPARMP_Done(buffer, PARMS_BAD_TEXT);
    }
    ParmsSnapshot snapshot(buffer);
    if (snapshot.status() != PARMS_OK) return KovPARMP_Done(buffer, snapshot.status());
    int result;
    try {
        std::string views;
        // The old list is copied out by length, since it is not terminated in the buffer and the
        // buffer is about to be rewritten.
        if (const char* old = KovPARMP_Value(buffer, kFixed, "VIEWS")) {
            views.assign(old, KovPARMP_ValueLength(old));
        }
        // The comma is added only behind an existing name, so a missing or empty VIEWS does not
        // produce a list with an empty first entry.
        if (!views.empty()) views += ',';
        views += stored;
        result = KovPARMP_SetText(buffer, kFixed, "VIEWS", views.c_str());
    } catch (const std::bad_alloc&) {
        // The exception is turned into a result code here so that it does not leave the function
        // and Finish still runs.
        result = PARMS_NO_MEMORY;
    }
    if (result == PARMS_OK)
        result = KovPARMP_AddSection(buffer, PARMS_BUFFER_SIZE, stored, nullptr);
    return KovPARMP_Done(buffer, snapshot.Finish(result));
}

// Takes the name out of VIEWS, drops DEFVIEW if it names this view and removes the view's section.
// A name that is not in the list is no error: the other steps still run and the result is
// PARMS_OK.
char* ParmsDeleteView(char* buffer, const char* view) {
    char stored[PARMS_VIEW_NAME_MAX + 2];
    if (KovPARMP_TextLength(buffer, PARMS_BUFFER_SIZE) < 0 || !KovPARMP_ViewSection(view, stored)) {
        return KovPARMP_Done(buffer, PARMS_BAD_TEXT);
    }
    // Every step below only shortens the text, so none of them can fail for
    // room; the rebuilt list is never longer than the one it replaces.
    if (KovPARMP_FindSection(buffer, kFixed) != nullptr) {
        if (char* value = const_cast<char*>(KovPARMP_Value(buffer, kFixed, "VIEWS"))) {
            const char* end = value + KovPARMP_ValueLength(value);
            size_t storedLength = strlen(stored);
            std::string kept;
            // Records that some entry was kept, which an empty `kept` cannot tell: removing B from
            // ",B" keeps one empty entry. It also decides whether a comma is due.
            bool any = false;
            // The new list is built completely before the text is touched, so the early return for
            // lack of memory leaves the text unchanged without a snapshot.
            try {
                for (const char* name = value;;) {
                    const char* comma = static_cast<const char*>(memchr(name, ',', end - name));
                    size_t length = (comma != nullptr ? comma : end) - name;
                    // Comparing lengths first stops "AB" from matching the start of "ABC". Letter
                    // case is ignored, and each entry that matches is dropped, so a name listed
                    // twice goes entirely.
                    if (length != storedLength || strncasecmp(name, stored, length) != 0) {
                        if (any) kept += ',';
                        kept.append(name, length);
                        any = true;
                    }
                    if (comma == nullptr) break;
                    name = comma + 1;
                }
            } catch (const std::bad_alloc&) {
                return KovPARMP_Done(buffer, PARMS_NO_MEMORY);
            }
            // Removing B from "A,B,C" writes back "A,C". Removing the only view deletes the VIEWS
            // key itself, after which ParmsGetViewNames returns null instead of a list with one
            // empty name.
            if (any) {
                KovPARMP_ReplaceValue(buffer, PARMS_BUFFER_SIZE, value, kept.c_str());
            } else {
                KovPARMP_DeleteEntry("VIEWS", value);
            }
        }
        char* defaultView = ParmsGetDefaultViewName(buffer);
        // The getter has already converted the default view from its stored form, so it is
        // compared with the caller's `view` and not with `stored`.
        if (defaultView != nullptr && strcmp(defaultView, view) == 0) {
            KovPARMP_RemoveEntry(buffer, kFixed, "DEFVIEW");
        }
        free(defaultView);
    }
    // This stands outside the test for the fixed section, so the view's own section is removed
    // even from a text that has no "@_FIXED_@".
    KovPARMP_DeleteSection(buffer, stored);
    return KovPARMP_Done(buffer, PARMS_OK);
}

// Returns a new text in the form callers use. The conversion works in place with exactly the
// copied length as its capacity, so it relies on the converted name being no longer than the
// stored one.
char* ParmsGetDefaultViewName(const char* buffer) {
    char* stored = KovPARMP_GetBuf(buffer, kFixed, "DEFVIEW", PARMS_VIEW_NAME_MAX);
    if (stored != nullptr)
        KovPARMP_ConvertView(stored, PARMS_VIEW_TO_NAME, stored, strlen(stored) + 1);
    return stored;
}

void ParmsSetDefaultView(char* buffer, const char* view) {
    if (KovPARMP_TextLength(buffer, PARMS_BUFFER_SIZE) < 0) {
        return KovPARMP_SetResult(PARMS_BAD_TEXT);
    }
    // A null or empty name means no default view: the key is removed, and the result is PARMS_OK
    // whether or not it was there.
    if (view == nullptr || *view == '\0') {
        KovPARMP_RemoveEntry(buffer, kFixed, "DEFVIEW");
        return KovPARMP_SetResult(PARMS_OK);
    }
    char stored[PARMS_VIEW_NAME_MAX + 1];
    KovPARMP_ConvertView(view, PARMS_VIEW_TO_STORED, stored, sizeof stored);
    KovPARMP_SetResult(KovPARMP_SetText(buffer, kFixed, "DEFVIEW", stored));
}

// ---- Keys of a view's own section -------------------------------------------

#define PARMS_VIEW_COLOR(Name, key, absent, fallback)                                       \
    int ParmsGetView##Name(const char* buffer, const char* view) {                          \
        return KovPARMP_GetViewColor(buffer, view, key, absent);                            \
    }                                                                                       \
    char* ParmsSetView##Name(char* buffer, const char* view, int code) {                    \
        return KovPARMP_Done(buffer, KovPARMP_SetColor(buffer, view, key, code, fallback)); \
    }

// View names pass through GetViewKeyword and SetViewKeyword because the name must first be turned
// into its section name, a step the fixed-section keywords do not need.
#define PARMS_VIEW_KEYWORD(Name, key, table, absent, fallback)                                  \
    int ParmsGetView##Name(const char* buffer, const char* view) {                              \
        return GetViewKeyword(buffer, view, key, table, absent);                                \
    }                                                                                           \
    char* ParmsSetView##Name(char* buffer, const char* view, int code) {                        \
        return KovPARMP_Done(buffer, SetViewKeyword(buffer, view, key, table, code, fallback)); \
    }

// Built on GetViewLong and SetViewLong, not on the engine calls directly, so that a null view
// cannot read or change a key of "@_FIXED_@".
#define PARMS_VIEW_INTEGER(Name, key, absent)                                \
    int ParmsGetView##Name(const char* buffer, const char* view) {           \
        return GetViewLong(buffer, view, key, absent);                       \
    }                                                                        \
    char* ParmsSetView##Name(char* buffer, const char* view, int value) {    \
        return KovPARMP_Done(buffer, SetViewLong(buffer, view, key, value)); \
    }

PARMS_VIEW_COLOR(BackgroundColor, "BKCOL", 1, "WHITE")
PARMS_VIEW_COLOR(HeadingColor, "HDCOL", 10, "DEFAULT")
PARMS_VIEW_COLOR(SelectedAreaColor, "SACOL", 6, "YELLOW")
PARMS_VIEW_COLOR(ImageColor, "IMGCOLOR", 2, "BLACK")

PARMS_VIEW_KEYWORD(ImageIntensity, "IMGINT", ImageIntensitys, 0, "NORM")
PARMS_VIEW_KEYWORD(TextFidelity, "TXFID", TextFidelitys, 0, "LINE")
PARMS_VIEW_KEYWORD(Grayscale, "GRAYSCALE", Grayscales, 0, "COLOR")
PARMS_VIEW_KEYWORD(Overstrike, "OVERSTRIKE", Overstrikes, 0, "SEP")

PARMS_VIEW_INTEGER(Contrast, "CONTRAST", 128)
PARMS_VIEW_INTEGER(Brightness, "BRIGHT", 128)
PARMS_VIEW_INTEGER(Zoom, "ZOOM", 100)
PARMS_VIEW_INTEGER(CopyGroup, "CPYGRP", 1)
PARMS_VIEW_INTEGER(NumLockedFields, "LOCKEDFLDS", 0)

int ParmsGetViewLockHeaderRows(const char* buffer, const char* view) {
    return GetViewLong(buffer, view, "LOCKHDR", 0) & 0xFF;
}
char* ParmsSetViewLockHeaderRows(char* buffer, const char* view, int flag) {
    return KovPARMP_Done(buffer, SetViewLong(buffer, view, "LOCKHDR", flag & 0xFF));
}

// Null means only that memory failed. An unusable view name, a missing key and an empty value all
// give a list whose first element is -1. "3,1,2" gives 3, 1, 2, -1.
int* ParmsGetViewFieldDisplayOrder(const char* buffer, const char* view) {
    auto* numbers = static_cast<int*>(malloc((PARMS_MAX_DISPLAY_ORDER + 1) * sizeof(int)));
    if (numbers == nullptr) return nullptr;
    int count = 0;
    char section[PARMS_VIEW_NAME_MAX + 2];
    const char* value = KovPARMP_ViewSection(view, section)
                            ? KovPARMP_Value(buffer, section, "FLDDISPORD")
                            : nullptr;
    // Without the length test an empty value would still go through the loop once and yield a
    // number that is not in the text.
    if (value != nullptr && KovPARMP_ValueLength(value) > 0) {
        const char* end = value + KovPARMP_ValueLength(value);
        // Stops at 30 numbers and ignores the rest, which keeps the 31st element free for the
        // closing -1.
        for (const char* number = value; count < PARMS_MAX_DISPLAY_ORDER;) {
            numbers[count++] = KovPARMP_ParseInt(number);
            const char* comma = static_cast<const char*>(memchr(number, ',', end - number));
            if (comma == nullptr) break;
            number = comma + 1;
        }
    }
    numbers[count] = -1;
    return numbers;
}

char* ParmsSetViewFieldDisplayOrder(char* buffer, const char* view, int count, const int* numbers) {
    char section[PARMS_VIEW_NAME_MAX + 2];
    // A negative count is treated as 0 and one above 30 is cut to 30. With 0 an empty value is
    // written and `numbers` may be null; the getter reads that value back as an empty list.
    int used = std::clamp(count, 0, PARMS_MAX_DISPLAY_ORDER);
    if (!KovPARMP_ViewSection(view, section) || (used > 0 && numbers == nullptr)) {
        return KovPARMP_Done(buffer, PARMS_BAD_TEXT);
    }
    // 30 numbers of at most 11 characters each, with their commas.
    char value[PARMS_MAX_DISPLAY_ORDER * 12 + 1] = "";
    size_t length = 0;
    for (int i = 0; i < used; ++i) {
        // snprintf returns the characters written, so `length` always points at the terminator,
        // where the next number goes on: 3 then 12 gives "3" and then "3,12".
        length +=
            snprintf(value + length, sizeof value - length, i == 0 ? "%d" : ",%d", numbers[i]);
    }
    return KovPARMP_Done(buffer, KovPARMP_SetText(buffer, section, "FLDDISPORD", value));
}
