// Keys of the print and fax options ("@_PRINT_OPTIONS_@"), of the page
// identifier, local print overlay and post-processing sections, and of the
// caller-named sections for index-field preprocessing and named queries.
//
// Every read and write goes through the engine in zelparms.cpp; the data
// format and logical views are in zelparms_fixed.cpp.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "content/zelparmsp.h"

namespace {

// Single options, numbered options and page ranges all share this one section, so a key name used
// by two of them would address the same entry.
constexpr const char* kPrint = PARMS_SECTION_PRINT_OPTIONS;
constexpr const char* kOverlay = PARMS_SECTION_LOCAL_PRINT_OVERLAY;

// Keys numbered by the caller, such as "FROM_3".
void NumberedKey(char (&key)[40], const char* format, int n) {
    // The longest keys, such as "IMAGE_OVERLAY_NAME_-2147483648", take 30 characters and the
    // terminator, so 40 bytes hold any int without cutting. A longer format needs that sum checked
    // again, because a cut key would silently name another entry.
    snprintf(key, sizeof key, format, n);
}

int SetInteger(char* buffer, const char* section, const char* key, int value) {
    // The widest int, "-2147483648", needs 11 characters and the terminator.
    char number[16];
    snprintf(number, sizeof number, "%d", value);
    return KovPARMP_SetText(buffer, section, key, number);
}

// Copies the key's value into a fixed-size text of the record, cut to fit.
template <size_t N>
void CopyInto(char (&out)[N], const char* buffer, const char* section, const char* key) {
    const char* value = KovPARMP_Value(buffer, section, key);
    // The output is left untouched when the key is absent, so the caller must have initialised it;
    // ParmsGetPreProcessField does so with calloc.
    if (value == nullptr) return;
    // A value in the buffer ends at its newline, not at a terminator, so its length is measured
    // first. With N of 8, a 10-character value is cut to 7, which leaves room for the terminator.
    size_t length = std::min(KovPARMP_ValueLength(value), N - 1);
    memcpy(out, value, length);
    out[length] = '\0';
}

// Writes a fixed-size text of the record, reading no further than its size.
template <size_t N>
int WriteFrom(char* buffer, const char* section, const char* key, const char (&text)[N]) {
    char value[N];
    // strnlen keeps the read inside the field even when the caller filled it without a terminator;
    // the local copy then supplies one for KovPARMP_SetText.
    size_t length = strnlen(text, N - 1);
    memcpy(value, text, length);
    value[length] = '\0';
    return KovPARMP_SetText(buffer, section, key, value);
}

}  // namespace

// ---- Print and fax options ---------------------------------------------------

char* ParmsGetPrtOptions(const char* buffer, const char* key) {
    // Returns an allocated copy that the caller frees, or null when there is none.
    return KovPARMP_GetOptions(buffer, kPrint, key);
}

// The buffer comes back whether or not the write succeeded; the outcome is recorded for
// ParmsLastEditResult. A single write needs no snapshot, since a refused edit leaves the text as
// it was.
char* ParmsSetPrtOptions(char* buffer, const char* key, const char* value) {
    return KovPARMP_Done(buffer, KovPARMP_SetText(buffer, kPrint, key, value));
}

int ParmsGetPrtOptionsCopies(const char* buffer) {
    const char* value = KovPARMP_Value(buffer, kPrint, "Copies");
    // A missing key counts as one copy, and a stored number is forced into 1 to 99: "0" reads as 1
    // and "250" as 99.
    return value != nullptr ? std::clamp(KovPARMP_ParseInt(value), 1, 99) : 1;
}

// The number is stored as given, because the limits are applied on reading: setting 250 stores
// "250", which the getter reports as 99.
char* ParmsSetPrtOptionsCopies(char* buffer, int copies) {
    return KovPARMP_Done(buffer, SetInteger(buffer, kPrint, "Copies", copies));
}

// One getter and setter per text option.
#define PARMS_PRINT_TEXT(Name, key)                                   \
    char* ParmsGetPrtOptions##Name(const char* buffer) {              \
        return ParmsGetPrtOptions(buffer, key);                       \
    }                                                                 \
    char* ParmsSetPrtOptions##Name(char* buffer, const char* value) { \
        return ParmsSetPrtOptions(buffer, key, value);                \
    }

// Each line below defines a pair such as ParmsGetPrtOptionsRecipientAttn and
// ParmsSetPrtOptionsRecipientAttn. The quoted key is what stands in the buffer, so changing it
// makes values already stored under the old key unreachable.
PARMS_PRINT_TEXT(RecipientAttn, "RAttn")
PARMS_PRINT_TEXT(RecipientCompany, "RCompany")
PARMS_PRINT_TEXT(RecipientFax, "RFax")
PARMS_PRINT_TEXT(SenderFrom, "SFrom")
PARMS_PRINT_TEXT(SenderCompany, "SCompany")
PARMS_PRINT_TEXT(SenderTelephone, "SPhone")
PARMS_PRINT_TEXT(SenderFax, "SFax")
PARMS_PRINT_TEXT(SenderCoverpage, "SCoverPage")
PARMS_PRINT_TEXT(SenderSubject, "SSubject")
PARMS_PRINT_TEXT(Class, "Class")
PARMS_PRINT_TEXT(Banner, "Banner")
PARMS_PRINT_TEXT(PrinterId, "PrtId")
PARMS_PRINT_TEXT(Node, "Node")
PARMS_PRINT_TEXT(Writer, "Writer")
PARMS_PRINT_TEXT(Pagedef, "Pagedef")
PARMS_PRINT_TEXT(Formdef, "Formdef")
PARMS_PRINT_TEXT(Forms, "Forms")
PARMS_PRINT_TEXT(Routing, "Routing")

// A getter and setter of a numbered print option ("FROM_3").
#define PARMS_PRINT_NUMBERED(Name, format)                                   \
    char* ParmsGetPrtOptions##Name(const char* buffer, int n) {              \
        char key[40];                                                        \
        NumberedKey(key, format, n);                                         \
        return ParmsGetPrtOptions(buffer, key);                              \
    }                                                                        \
    char* ParmsSetPrtOptions##Name(char* buffer, int n, const char* value) { \
        char key[40];                                                        \
        NumberedKey(key, format, n);                                         \
        return ParmsSetPrtOptions(buffer, key, value);                       \
    }

PARMS_PRINT_NUMBERED(From, "FROM_%d")
PARMS_PRINT_NUMBERED(To, "TO_%d")
#undef PARMS_PRINT_NUMBERED

void ParmsGetPrtOptionsPageRange(const char* buffer, int* first, int* last, int n) {
    int begin = 0;
    int end = 0;
    char key[40];
    NumberedKey(key, "PAGE_RANGE_BGN_%d", n);
    // The end is looked up only when the beginning exists. A range with just its end stored reads
    // as 0 and 0, while one with just a beginning of 5 reads as 5 and 0.
    if (const char* value = KovPARMP_Value(buffer, kPrint, key)) {
        begin = KovPARMP_ParseInt(value);
        NumberedKey(key, "PAGE_RANGE_END_%d", n);
        if (const char* endValue = KovPARMP_Value(buffer, kPrint, key)) {
            end = KovPARMP_ParseInt(endValue);
        }
    }
    // Either output may be null when the caller wants just the other number.
    if (first != nullptr) *first = begin;
    if (last != nullptr) *last = end;
}

char* ParmsSetPrtOptionsPageRange(char* buffer, int first, int last, int n) {
    ParmsSnapshot snapshot(buffer);
    // Without a saved copy the two writes could not be undone together, so nothing is edited.
    if (snapshot.status() != PARMS_OK) return KovPARMP_Done(buffer, snapshot.status());
    char key[40];
    NumberedKey(key, "PAGE_RANGE_BGN_%d", n);
    // For n of 2 and pages 5 to 9 the section receives PAGE_RANGE_BGN_2=5 and then
    // PAGE_RANGE_END_2=9.
    int result = SetInteger(buffer, kPrint, key, first);
    if (result == PARMS_OK) {
        NumberedKey(key, "PAGE_RANGE_END_%d", n);
        result = SetInteger(buffer, kPrint, key, last);
    }
    // If the end does not fit, Finish also takes back the beginning already written, and the
    // failure code is still recorded.
    return KovPARMP_Done(buffer, snapshot.Finish(result));
}

// ---- Page identifier, overlays, post-processing ---------------------------------

int ParmsGetLoadPageIdentifier(const char* buffer) {
    const char* value = KovPARMP_Value(buffer, PARMS_SECTION_PAGE_IDENTIFIER, "PageId");
    // A missing key and a stored 0 give the same answer.
    return value != nullptr ? KovPARMP_ParseInt(value) : 0;
}

char* ParmsSetLoadPageIdentifier(char* buffer, int value) {
    return KovPARMP_Done(buffer,
                         SetInteger(buffer, PARMS_SECTION_PAGE_IDENTIFIER, "PageId", value));
}

// Hands out either both texts or two nulls, provided both outputs are requested. The caller owns
// and frees what it receives.
void ParmsGetLocalPrintImageOverlay(const char* buffer, char** name, char** file, int n) {
    char* foundName = nullptr;
    char* foundFile = nullptr;
    char key[40];
    NumberedKey(key, "IMAGE_OVERLAY_NAME_%d", n);
    foundName = KovPARMP_GetOptions(buffer, kOverlay, key);
    if (foundName != nullptr) {
        NumberedKey(key, "IMAGE_OVERLAY_FILE_%d", n);
        foundFile = KovPARMP_GetOptions(buffer, kOverlay, key);
        // An overlay is only usable with both of its parts.
        if (foundFile == nullptr) {
            free(foundName);
            foundName = nullptr;
        }
    }
    if (name != nullptr) {
        *name = foundName;
    } else {
        // A caller that passes null for an output never sees that copy, so it is released here.
        free(foundName);
    }
    if (file != nullptr) {
        *file = foundFile;
    } else {
        free(foundFile);
    }
}

char* ParmsSetLocalPrintImageOverlay(char* buffer, const char* name, const char* file, int n) {
    ParmsSnapshot snapshot(buffer);
    if (snapshot.status() != PARMS_OK) return KovPARMP_Done(buffer, snapshot.status());
    // Number 0 is a command rather than an overlay: it drops the whole section with all numbered
    // overlays, and name and file are ignored.
    if (n == 0) {
        KovPARMP_DeleteSection(buffer, kOverlay);
        return KovPARMP_Done(buffer, PARMS_OK);
    }
    char key[40];
    NumberedKey(key, "IMAGE_OVERLAY_NAME_%d", n);
    int result = KovPARMP_SetText(buffer, kOverlay, key, name);
    if (result == PARMS_OK) {
        NumberedKey(key, "IMAGE_OVERLAY_FILE_%d", n);
        result = KovPARMP_SetText(buffer, kOverlay, key, file);
    }
    return KovPARMP_Done(buffer, snapshot.Finish(result));
}

char* ParmsGetPostProcess(const char* buffer) {
    // The -1 lifts the length limit, so a long command text is returned whole.
    return KovPARMP_GetBuf(buffer, PARMS_SECTION_POST_PROCESS, "Commands", -1);
}

char* ParmsSetPostProcess(char* buffer, const char* commands) {
    return KovPARMP_Done(
        buffer, KovPARMP_SetText(buffer, PARMS_SECTION_POST_PROCESS, "Commands", commands));
}

// ---- Index-field preprocessing ---------------------------------------------------

ParmsPreProcessField* ParmsGetPreProcessField(const char* buffer, const char* section) {
    // Zeroed memory makes the text of any absent key an empty string. A missing section therefore
    // still gives a record, with empty texts and a divisor of 1; null means that memory ran out.
    // The caller frees the record.
    auto* field = static_cast<ParmsPreProcessField*>(calloc(1, sizeof(ParmsPreProcessField)));
    if (field == nullptr) return nullptr;
    CopyInto(field->FieldName, buffer, section, "FieldName");
    CopyInto(field->LeadingCharsToRemove, buffer, section, "LeadingCharsToRemove");
    CopyInto(field->TrailingCharsToRemove, buffer, section, "TrailingCharsToRemove");
    CopyInto(field->StripChars, buffer, section, "StripChars");
    CopyInto(field->DateFormat, buffer, section, "DateFormat");
    CopyInto(field->DefaultValue, buffer, section, "DefaultValue");
    const char* divisor = KovPARMP_Value(buffer, section, "DivideBy");
    field->DivideBy = divisor != nullptr ? KovPARMP_ParseInt(divisor) : 1;
    // A stored 0 becomes 1, so the divisor handed out is never zero.
    if (field->DivideBy == 0) field->DivideBy = 1;
    return field;
}

char* ParmsSetPreProcessField(char* buffer, const char* section,
                              const ParmsPreProcessField* field) {
    if (field == nullptr || section == nullptr) return KovPARMP_Done(buffer, PARMS_BAD_TEXT);
    ParmsSnapshot snapshot(buffer);
    if (snapshot.status() != PARMS_OK) return KovPARMP_Done(buffer, snapshot.status());
    // The writes form a chain in which the first failure skips the rest, so result keeps the code
    // of the write that failed and Finish undoes the earlier ones.
    int result = WriteFrom(buffer, section, "FieldName", field->FieldName);
    if (result == PARMS_OK) result = WriteFrom(buffer, section, "StripChars", field->StripChars);
    if (result == PARMS_OK) {
        result = WriteFrom(buffer, section, "LeadingCharsToRemove", field->LeadingCharsToRemove);
    }
    if (result == PARMS_OK) {
        result = WriteFrom(buffer, section, "TrailingCharsToRemove", field->TrailingCharsToRemove);
    }
    if (result == PARMS_OK) result = WriteFrom(buffer, section, "DateFormat", field->DateFormat);
    if (result == PARMS_OK) {
        result = WriteFrom(buffer, section, "DefaultValue", field->DefaultValue);
    }
    if (result == PARMS_OK) {
        // Zero is stored as 1, matching what ParmsGetPreProcessField would return for it.
        result =
            SetInteger(buffer, section, "DivideBy", field->DivideBy != 0 ? field->DivideBy : 1);
    }
    return KovPARMP_Done(buffer, snapshot.Finish(result));
}

// ---- Named queries ------------------------------------------------------------------

int ParmsGetNamedQuery(const char* buffer, const char* section, ParmsNamedQueryEntry* entries,
                       int capacity) {
    // The result tells whether the section exists, not how many entries were filled: it is 1 even
    // for a section without entries.
    const char* body = KovPARMP_FindSection(buffer, section);
    if (body == nullptr) return 0;
    // With no array the call is just a test for the section.
    if (entries == nullptr) capacity = 0;
    char key[16];
    for (int i = 0; i < capacity; ++i) {
        snprintf(key, sizeof key, "%d", i);
        const char* value = KovPARMP_FindEntry(body, key);
        // Keys run "0", "1", "2" without gaps, so the first missing one ends the list. Later
        // elements of the array keep what the caller put there.
        if (value == nullptr) break;
        // "number<tab>name<tab>value<tab>"; a missing tab ends the part at
        // the end of the line.
        const char* end = value + KovPARMP_ValueLength(value);
        auto tab = [end](const char* from) {
            const char* found = static_cast<const char*>(memchr(from, '\t', end - from));
            return found != nullptr ? found : end;
        };
        // For "7<tab>City<tab>Paris<tab>" the name spans offsets 2 to 6 and the value 7 to 12,
        // giving lengths 4 and 5. When a tab is missing, tab() returns end, and the min stops the
        // +1 from stepping over the newline into the next entry; "7<tab>City" gives an empty
        // value.
        const char* nameStart = std::min(tab(value) + 1, end);
        const char* nameEnd = tab(nameStart);
        const char* valueStart = std::min(nameEnd + 1, end);
        const char* valueEnd = tab(valueStart);
        ParmsNamedQueryEntry& entry = entries[i];
        entry.number = KovPARMP_ParseInt(value);
        // Name and value point into the buffer and are not terminated, so they must be used with
        // their lengths and before the next edit.
        entry.name = nameStart;
        entry.nameLength = static_cast<int32_t>(nameEnd - nameStart);
        entry.value = valueStart;
        entry.valueLength = static_cast<int32_t>(valueEnd - valueStart);
    }
    return 1;
}

char* ParmsSetNamedQuery(char* buffer, const char* section, int count,
                         const ParmsNamedQueryEntry* entries) {
    // A count of 0 may come with null entries; the result is then a section with no keys.
    if (section == nullptr || (count > 0 && entries == nullptr)) {
        return KovPARMP_Done(buffer, PARMS_BAD_TEXT);
    }
    ParmsSnapshot snapshot(buffer);
    if (snapshot.status() != PARMS_OK) return KovPARMP_Done(buffer, snapshot.status());
    // The whole text is discarded, other sections included, so on success the buffer holds this
    // section alone. The entries are read afterwards and must not point into this buffer, as those
    // filled by ParmsGetNamedQuery do.
    buffer[0] = '\0';
    int result = KovPARMP_AddSection(buffer, PARMS_BUFFER_SIZE, section, nullptr);
    try {
        for (int i = 0; i < count && result == PARMS_OK; ++i) {
            const ParmsNamedQueryEntry& entry = entries[i];
            std::string value = std::to_string(entry.number);
            value += '\t';
            // Name and value are taken as terminated strings here; the entry's length fields are
            // not consulted.
            value += entry.name != nullptr ? entry.name : "";
            value += '\t';
            value += entry.value != nullptr ? entry.value : "";
            value += '\t';
            char key[16];
            snprintf(key, sizeof key, "%d", i);
            // A new key goes in as the first line of its section, so three entries end up in the
            // text as 2, 1, 0. The getter finds them by key, so that order does not matter.
            result = KovPARMP_SetText(buffer, section, key, value.c_str());
        }
    } catch (const std::bad_alloc&) {
        // Building the strings may throw after the buffer has been cleared; turning that into a
        // result lets Finish below restore the former text.
        result = PARMS_NO_MEMORY;
    }
    return KovPARMP_Done(buffer, snapshot.Finish(result));
}
