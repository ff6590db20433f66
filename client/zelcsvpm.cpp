// The parameter-buffer wrappers: every reader and writer of an
// application's parameter buffer under its CsvParms name (csv_parms.h).
//
// Each wrapper calls the parameter function of the same name without the
// "Csv" and passes its arguments on. Where the buffer keeps an enumerated
// setting as a code, the wrapper turns it into the API letter and back
// through the code tables of zelcsv_codes.h. The fixed-view fields and
// the field preprocessing travel in the API's own records, copied to and
// from the parameter layer's.
//
// The wrappers keep no state and contact no server. Nothing the parameter
// layer throws (it allocates) leaves them: a getter then answers null or
// 0, a setter leaves the buffer as it was.

#include <cstdlib>
#include <cstring>

#include "client/zelcsv_codes.h"
#include "client/zelcsvlg.h"
#include "content/zelparms.h"
#include "zelcsv/csv_parms.h"

namespace {

// Runs `call`, answering `fallback` when it throws.
template <typename Result, typename Call>
Result Guarded(Result fallback, Call call) noexcept {
    // The wrappers are noexcept, so an exception that got past this point would end the process
    // through std::terminate. The catch-all therefore takes any type, not just std::bad_alloc.
    // Callers name Result explicitly, because a bare nullptr or 0 as fallback would otherwise be
    // deduced as the wrong type.
    try {
        return call();
    } catch (...) {
        return fallback;
    }
}

// A setter: the buffer it was given, whatever happened.
template <typename Call>
char* Edit(char* buffer, Call call) noexcept {
    // Whatever `call` returns is dropped and a throw is swallowed, so the returned pointer says
    // nothing about success. A caller who must know has to read the setting back.
    try {
        call();
    } catch (...) {
    }
    return buffer;
}

// A letter setter: the table's code of `letter`, or the buffer untouched
// when no row has the letter.
template <typename Call>
char* EditCode(char* buffer, std::span<const CsCodeRow> table, char letter, Call call) noexcept {
    std::int32_t code = 0;
    // The lookup comes before Edit, so a letter without a row never reaches the parameter layer.
    // `code` is used only after a successful lookup; its initial 0 is never stored on the failure
    // path.
    if (!CsLetterToCode(table, letter, &code)) return buffer;
    return Edit(buffer, [&] { call(code); });
}

}  // namespace

// --- Plain wrappers ------------------------------------------------------------------

// A getter and a setter of a text of the buffer.
#define CSV_PARMS_TEXT(Name)                                                    \
    char* CsvParmsGet##Name(const char* buffer) noexcept {                      \
        return Guarded<char*>(nullptr, [&] { return ParmsGet##Name(buffer); }); \
    }                                                                           \
    char* CsvParmsSet##Name(char* buffer, const char* value) noexcept {         \
        return Edit(buffer, [&] { ParmsSet##Name(buffer, value); });            \
    }

// A getter and a setter of a number of the buffer.
#define CSV_PARMS_NUMBER(Name, Type)                                     \
    Type CsvParmsGet##Name(const char* buffer) noexcept {                \
        return Guarded<Type>(0, [&] { return ParmsGet##Name(buffer); }); \
    }                                                                    \
    char* CsvParmsSet##Name(char* buffer, Type value) noexcept {         \
        return Edit(buffer, [&] { ParmsSet##Name(buffer, value); });     \
    }

// A getter and a setter of a number of one view.
#define CSV_PARMS_VIEW_NUMBER(Name)                                               \
    int CsvParmsGet##Name(const char* buffer, const char* view) noexcept {        \
        return Guarded<int>(0, [&] { return ParmsGet##Name(buffer, view); });     \
    }                                                                             \
    char* CsvParmsSet##Name(char* buffer, const char* view, int value) noexcept { \
        return Edit(buffer, [&] { ParmsSet##Name(buffer, view, value); });        \
    }

// Each line below defines two functions: CSV_PARMS_TEXT(PrintOptions) yields
// CsvParmsGetPrintOptions and CsvParmsSetPrintOptions, which call ParmsGetPrintOptions and
// ParmsSetPrintOptions. The name is pasted into all four, so a new setting needs both Parms
// functions under exactly that name, and the macro must suit their value type.
CSV_PARMS_TEXT(PrintOptions)
CSV_PARMS_TEXT(AfpToLineCommand)
CSV_PARMS_TEXT(PreviewExitParms)
CSV_PARMS_TEXT(ServerQuentPrintOptions)
CSV_PARMS_TEXT(PostProcess)
CSV_PARMS_TEXT(RecordDelimiter)
CSV_PARMS_TEXT(Extension)
CSV_PARMS_TEXT(HeaderValidationValue)
CSV_PARMS_NUMBER(LoadPageIdentifier, int)
CSV_PARMS_NUMBER(Lrecl, int)
CSV_PARMS_NUMBER(Linecount, int)
CSV_PARMS_NUMBER(Codepage, int)
CSV_PARMS_NUMBER(PaperWidth, float)
CSV_PARMS_NUMBER(PaperLength, float)
CSV_PARMS_NUMBER(NumPageHeaderRows, int)
CSV_PARMS_NUMBER(NumFieldHeaderRows, int)
CSV_PARMS_NUMBER(HeaderValidationRow, int)
CSV_PARMS_NUMBER(HeaderValidationCol, int)
CSV_PARMS_VIEW_NUMBER(ViewNumLockedFields)
CSV_PARMS_VIEW_NUMBER(ViewZoom)
CSV_PARMS_VIEW_NUMBER(ViewContrast)
CSV_PARMS_VIEW_NUMBER(ViewBrightness)
CSV_PARMS_VIEW_NUMBER(ViewCopyGroup)

void CsvParmsGetLocalPrintImageOverlay(const char* buffer, char** name, char** file,
                                       int n) noexcept {
    // Both outputs are cleared before anything can fail, so a caller who passes only one pointer,
    // or whose call throws before a result is written, finds null there and not an old value.
    if (name != nullptr) *name = nullptr;
    if (file != nullptr) *file = nullptr;
    // Name and file are delivered as a pair; with either pointer missing the parameter layer isn't
    // asked at all.
    if (name == nullptr || file == nullptr) return;
    // Written out by hand because Guarded has to return a value and this function has none.
    try {
        ParmsGetLocalPrintImageOverlay(buffer, name, file, n);
    } catch (...) {
    }
}

char* CsvParmsSetLocalPrintImageOverlay(char* buffer, const char* name, const char* file,
                                        int n) noexcept {
    return Edit(buffer, [&] { ParmsSetLocalPrintImageOverlay(buffer, name, file, n); });
}

int CsvParmsGetNumFields(const char* buffer) noexcept {
    // A throw answers 0 too, so 0 doesn't prove that the buffer was read successfully.
    return Guarded<int>(0, [&] { return ParmsGetNumFields(buffer); });
}

char* CsvParmsGetDefaultViewName(const char* buffer) noexcept {
    return Guarded<char*>(nullptr, [&] { return ParmsGetDefaultViewName(buffer); });
}

char* CsvParmsSetDefaultView(char* buffer, const char* view) noexcept {
    return Edit(buffer, [&] { ParmsSetDefaultView(buffer, view); });
}

int CsvParmsGetNumViews(const char* buffer) noexcept {
    return Guarded<int>(0, [&] { return ParmsGetNumViews(buffer); });
}

char** CsvParmsGetViewNames(const char* buffer) noexcept {
    return Guarded<char**>(nullptr, [&] { return ParmsGetViewNames(buffer); });
}

char* CsvParmsAddView(char* buffer, const char* view) noexcept {
    return Edit(buffer, [&] { ParmsAddView(buffer, view); });
}

char* CsvParmsDeleteView(char* buffer, const char* view) noexcept {
    return Edit(buffer, [&] { ParmsDeleteView(buffer, view); });
}

int* CsvParmsGetViewFieldDisplayOrder(const char* buffer, const char* view) noexcept {
    // The array comes back without a length; null also covers a call that threw.
    return Guarded<int*>(nullptr, [&] { return ParmsGetViewFieldDisplayOrder(buffer, view); });
}

char* CsvParmsSetViewFieldDisplayOrder(char* buffer, const char* view, int count,
                                       const int* numbers) noexcept {
    // `count` and `numbers` go through as given. Unlike CsvParmsSetFields, nothing is converted
    // here, so the caller's array is handed on directly and no copy has to be managed.
    return Edit(buffer, [&] { ParmsSetViewFieldDisplayOrder(buffer, view, count, numbers); });
}

// --- Flags: the low eight bits each way ----------------------------------------------

#define CSV_PARMS_FLAG(Name)                                                               \
    unsigned char CsvParmsGet##Name(const char* buffer) noexcept {                         \
        return Guarded<unsigned char>(                                                     \
            0, [&] { return static_cast<unsigned char>(ParmsGet##Name(buffer) & 0xFF); }); \
    }                                                                                      \
    char* CsvParmsSet##Name(char* buffer, int flag) noexcept {                             \
        return Edit(buffer, [&] { ParmsSet##Name(buffer, flag & 0xFF); });                 \
    }

// The mask works on the stored value as well as on the one read: setting 0x101 stores 1, setting
// 0x100 stores 0, and setting -1 stores 255. A caller must therefore put a flag into the low byte
// for it to count.
CSV_PARMS_FLAG(UsePreviewExit)
CSV_PARMS_FLAG(TrcPresent)
CSV_PARMS_FLAG(MorvaSynch)

unsigned char CsvParmsGetViewLockHeaderRows(const char* buffer, const char* view) noexcept {
    // Spelled out because CSV_PARMS_FLAG has no view argument; the masking must stay the same as
    // in that macro.
    return Guarded<unsigned char>(0, [&] {
        return static_cast<unsigned char>(ParmsGetViewLockHeaderRows(buffer, view) & 0xFF);
    });
}

char* CsvParmsSetViewLockHeaderRows(char* buffer, const char* view, int flag) noexcept {
    // Same cut as for the flags of the whole buffer: 256 becomes 0, 257 becomes 1.
    return Edit(buffer, [&] { ParmsSetViewLockHeaderRows(buffer, view, flag & 0xFF); });
}

// --- Letters ---------------------------------------------------------------------------

#define CSV_PARMS_LETTER(Name, table)                                                           \
    char CsvParmsGet##Name(const char* buffer) noexcept {                                       \
        return Guarded<char>(0, [&] { return CsCodeToLetter(table, ParmsGet##Name(buffer)); }); \
    }                                                                                           \
    char* CsvParmsSet##Name(char* buffer, char letter) noexcept {                               \
        return EditCode(buffer, table, letter,                                                  \
                        [&](std::int32_t code) { ParmsSet##Name(buffer, code); });              \
    }

// The per-view form of CSV_PARMS_LETTER. `view` is captured by the lambda, so EditCode needs to
// know only the table and the letter and serves both macros.
#define CSV_PARMS_VIEW_LETTER(Name, table)                                                         \
    char CsvParmsGet##Name(const char* buffer, const char* view) noexcept {                        \
        return Guarded<char>(0,                                                                    \
                             [&] { return CsCodeToLetter(table, ParmsGet##Name(buffer, view)); }); \
    }                                                                                              \
    char* CsvParmsSet##Name(char* buffer, const char* view, char letter) noexcept {                \
        return EditCode(buffer, table, letter,                                                     \
                        [&](std::int32_t code) { ParmsSet##Name(buffer, view, code); });           \
    }

// Getter and setter of a setting share one table, so a letter that is set is translated back by
// the same rows. The four colour settings below all use CsvToColorTypes: a row added or removed
// there changes what each of them accepts.
CSV_PARMS_LETTER(Pages, CsvToPagesTypes)
CSV_PARMS_LETTER(RecFm, CsvToRecFmTypes)
CSV_PARMS_LETTER(Orient, CsvToOrientTypes)
CSV_PARMS_LETTER(PrMode, CsvToPrModeTypes)
CSV_PARMS_LETTER(CCType, CsvToCarCtlTypes)
CSV_PARMS_VIEW_LETTER(ViewImageColor, CsvToColorTypes)
CSV_PARMS_VIEW_LETTER(ViewBackgroundColor, CsvToColorTypes)
CSV_PARMS_VIEW_LETTER(ViewHeadingColor, CsvToColorTypes)
CSV_PARMS_VIEW_LETTER(ViewSelectedAreaColor, CsvToColorTypes)
CSV_PARMS_VIEW_LETTER(ViewOverstrike, CsvToOverStrikeTypes)
CSV_PARMS_VIEW_LETTER(ViewImageIntensity, CsvToIntensityTypes)
CSV_PARMS_VIEW_LETTER(ViewTextFidelity, CsvToFidelityTypes)
CSV_PARMS_VIEW_LETTER(ViewGrayscale, CsvToGrayScaleTypes)

// --- Records --------------------------------------------------------------------------

CsvParmsField* CsvParmsGetFields(const char* buffer) noexcept {
    try {
        // The count is read first because the array from ParmsGetFields carries no length. The
        // caller is in the same position and needs CsvParmsGetNumFields to know how many records
        // came back.
        const int count = ParmsGetNumFields(buffer);
        if (count <= 0) return nullptr;
        ParmsField* delivered = ParmsGetFields(buffer);
        if (delivered == nullptr) return nullptr;
        // Caps the copy at PARMS_MAX_FIELDS. If the buffer reports more, only the first
        // PARMS_MAX_FIELDS records are returned, so the result can be shorter than the number
        // CsvParmsGetNumFields gives.
        const int n = count < PARMS_MAX_FIELDS ? count : PARMS_MAX_FIELDS;
        // `n` is at least 1 here. If the allocation fails, the loop condition skips the copying,
        // the delivered array is still freed below and the caller gets null.
        auto* fields = static_cast<CsvParmsField*>(std::calloc(n, sizeof(CsvParmsField)));
        for (int i = 0; fields != nullptr && i < n; ++i) {
            fields[i].start = delivered[i].start;
            fields[i].end = delivered[i].end;
            // The size passed is that of the target array, so the bound stays right even if the
            // API's record and the parameter layer's differ in name length.
            CsCopyCut(fields[i].name, sizeof fields[i].name, delivered[i].name);
            CsCopyCut(fields[i].name2, sizeof fields[i].name2, delivered[i].name2);
        }
        // The delivered array belongs to this function and is released whether or not the copy
        // could be allocated; only the calloc'd copy goes to the caller.
        std::free(delivered);
        return fields;
    } catch (...) {
        return nullptr;
    }
}

char* CsvParmsSetFields(char* buffer, int count, const CsvParmsField* fields) noexcept {
    // A count of 0 is valid even with a null `fields` and goes on to the parameter layer. A count
    // of -1, or 2 with null, returns here with nothing called.
    if (count < 0 || (count > 0 && fields == nullptr)) return buffer;
    // One record is allocated for a count of 0 because calloc may answer null for a size of zero,
    // and the next line would take that for a lack of memory and skip the call.
    auto* copy = static_cast<ParmsField*>(std::calloc(count > 0 ? count : 1, sizeof(ParmsField)));
    if (copy == nullptr) return buffer;
    for (int i = 0; i < count; ++i) {
        copy[i].start = fields[i].start;
        copy[i].end = fields[i].end;
        CsCopyCut(copy[i].name, sizeof copy[i].name, fields[i].name);
        CsCopyCut(copy[i].name2, sizeof copy[i].name2, fields[i].name2);
    }
    // Edit swallows a throw, so the free below runs on either outcome. Calling ParmsSetFields
    // directly would leak `copy` on a throw and, in a noexcept function, end the process.
    Edit(buffer, [&] { ParmsSetFields(buffer, count, copy); });
    std::free(copy);
    return buffer;
}

CsvPreProcessField* CsvParmsGetPreProcessField(const char* buffer, const char* section) noexcept {
    try {
        ParmsPreProcessField* delivered = ParmsGetPreProcessField(buffer, section);
        if (delivered == nullptr) return nullptr;
        // As in CsvParmsGetFields, a failed allocation doesn't return early: the delivered record
        // must still be freed first. The caller receives a calloc'd record of its own.
        auto* field = static_cast<CsvPreProcessField*>(std::calloc(1, sizeof(CsvPreProcessField)));
        if (field != nullptr) {
            CsCopyCut(field->FieldName, sizeof field->FieldName, delivered->FieldName);
            CsCopyCut(field->LeadingCharsToRemove, sizeof field->LeadingCharsToRemove,
                      delivered->LeadingCharsToRemove);
            CsCopyCut(field->TrailingCharsToRemove, sizeof field->TrailingCharsToRemove,
                      delivered->TrailingCharsToRemove);
            CsCopyCut(field->StripChars, sizeof field->StripChars, delivered->StripChars);
            CsCopyCut(field->DateFormat, sizeof field->DateFormat, delivered->DateFormat);
            CsCopyCut(field->DefaultValue, sizeof field->DefaultValue, delivered->DefaultValue);
            field->DivideBy = delivered->DivideBy;
        }
        std::free(delivered);
        return field;
    } catch (...) {
        return nullptr;
    }
}

char* CsvParmsSetPreProcessField(char* buffer, const char* section,
                                 const CsvPreProcessField* field) noexcept {
    if (field == nullptr) return buffer;
    // The converted record lives on the stack and starts zeroed. It exists only until this
    // function returns, so ParmsSetPreProcessField must not keep its address.
    ParmsPreProcessField copy{};
    CsCopyCut(copy.FieldName, sizeof copy.FieldName, field->FieldName);
    CsCopyCut(copy.LeadingCharsToRemove, sizeof copy.LeadingCharsToRemove,
              field->LeadingCharsToRemove);
    CsCopyCut(copy.TrailingCharsToRemove, sizeof copy.TrailingCharsToRemove,
              field->TrailingCharsToRemove);
    CsCopyCut(copy.StripChars, sizeof copy.StripChars, field->StripChars);
    CsCopyCut(copy.DateFormat, sizeof copy.DateFormat, field->DateFormat);
    CsCopyCut(copy.DefaultValue, sizeof copy.DefaultValue, field->DefaultValue);
    // The cast makes the conversion to 32 bits explicit, whatever integer width the API's member
    // has on the platform.
    copy.DivideBy = static_cast<std::int32_t>(field->DivideBy);
    // Capturing `copy` by reference is sound because Edit runs the lambda before it returns.
    return Edit(buffer, [&] { ParmsSetPreProcessField(buffer, section, &copy); });
}
