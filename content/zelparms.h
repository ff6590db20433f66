// The application parameter buffer: a NUL-terminated text of sections holding
// key=value lines, which carries an application's data format, its logical
// views, print and fax options, field preprocessing and named-query bodies.
//
// A section starts with a header line "[name]" or ">name<" (the second form is
// what a right-to-left session writes); its body runs to the next header line.
// Every line ends with a newline. The whole text with its terminator fits in
// PARMS_BUFFER_SIZE bytes, and every holder of a buffer that is edited here
// allocates at least that much.
//
// Getters take the text first (and a view name next for the view getters) and
// return integers directly or new heap texts and blocks that the caller frees
// with free(). Setters edit the caller's text in place and return it (a few
// return nothing). A setter never writes past PARMS_BUFFER_SIZE bytes and never
// leaves half an edit behind: when an edit cannot be made the text stays as it
// was, and ParmsLastEditResult() on the same thread tells why.
//
// The editing engine itself lives in zelparms.cpp; the keys of the fixed
// section and of views are in zelparms_fixed.cpp, print options and the other
// sections in zelparms_print.cpp. Translating API letters to the codes used
// here is the client library's business.
#pragma once

#include <cstdint>

// Capacity of a parameter buffer in bytes, terminator included.
constexpr int PARMS_BUFFER_SIZE = 32700;
// Longest logical-view name; a stored name with its terminator fits in 32 bytes.
constexpr int PARMS_VIEW_NAME_MAX = 30;
// Bounds of the lists that getters hand out.
constexpr int PARMS_MAX_FIELDS = 30;
constexpr int PARMS_MAX_VIEWS = 20;
constexpr int PARMS_MAX_DISPLAY_ORDER = 30;
// Size of one name slot in the block of ParmsGetViewNames.
constexpr int PARMS_VIEW_SLOT = PARMS_VIEW_NAME_MAX + 1;

// Results of the last setter on the calling thread (ParmsLastEditResult).
constexpr int PARMS_OK = 0;
// The edit would take the text past PARMS_BUFFER_SIZE; the text is unchanged.
constexpr int PARMS_NO_ROOM = 1;
// The text, section, key, value or view name cannot be written as given (a
// null text, a text not terminated within the capacity, a newline inside a
// value or name, "=" inside a key, a view name over 30 characters); the text
// is unchanged.
constexpr int PARMS_BAD_TEXT = 2;
// Memory for a working copy could not be had; the text is unchanged.
constexpr int PARMS_NO_MEMORY = 3;

// Fixed section names.
#define PARMS_SECTION_FIXED "@_FIXED_@"
#define PARMS_SECTION_PRINT_OPTIONS "@_PRINT_OPTIONS_@"
#define PARMS_SECTION_PAGE_IDENTIFIER "@_PageIdentifier_@"
#define PARMS_SECTION_LOCAL_PRINT_OVERLAY "_LOCAL_PRINT_OVERLAY_"
#define PARMS_SECTION_POST_PROCESS "PostProcess"

// One field of the fixed line-data view (keys FLD01, FLD02, ...).
struct ParmsField {
    int32_t start;   // first column
    int32_t end;     // last column
    char name[19];   // up to 18 characters
    char name2[21];  // second name, up to 20 characters
};

// Preprocessing of one index field when loading. Every text is NUL-terminated.
struct ParmsPreProcessField {
    char FieldName[101];
    char LeadingCharsToRemove[65];
    char TrailingCharsToRemove[65];
    char StripChars[65];
    char DateFormat[61];
    char DefaultValue[255];
    int32_t DivideBy;  // never 0; 1 means no division
};

// One entry of a named-query section. ParmsGetNamedQuery points name and value
// into the buffer without terminating them, so the lengths say where they end;
// ParmsSetNamedQuery takes NUL-terminated name and value texts.
struct ParmsNamedQueryEntry {
    const char* name;
    const char* value;
    int32_t nameLength;
    int32_t valueLength;
    int32_t number;  // the integer stored before the name
};

// ---- Module start-up, right-to-left headers, edit results -----------------

// Start-up hook; keeps no state and returns its first argument.
void* ParmsInit(void* handle, int codePage = 0);
// For code page 420 rewrites every "[name]" header line into ">name<" in
// place (same length); any other code page leaves the text alone.
char* ParmsFixBuffer(char* text, int codePage);
// PARMS_OK or the reason the last setter on this thread left the text alone.
int ParmsLastEditResult();

// ---- Section "@_FIXED_@": data format -------------------------------------

int ParmsGetCCType(const char* buffer);  // 0 NONE, 1 ANSI, 2 MACH
char* ParmsSetCCType(char* buffer, int code);
int ParmsGetTrcPresent(const char* buffer);
char* ParmsSetTrcPresent(char* buffer, int flag);
int ParmsGetPrMode(const char* buffer);  // 0 NONE, 1..3 SOSI1..SOSI3
char* ParmsSetPrMode(char* buffer, int code);
int ParmsGetRecFm(const char* buffer);  // 0 F, 1 V, 2 D
char* ParmsSetRecFm(char* buffer, int code);
int ParmsGetCodepage(const char* buffer);
char* ParmsSetCodepage(char* buffer, int value);
int ParmsGetLinecount(const char* buffer);
char* ParmsSetLinecount(char* buffer, int value);
int ParmsGetLrecl(const char* buffer);
char* ParmsSetLrecl(char* buffer, int value);
char* ParmsGetRecordDelimiter(const char* buffer);  // "0A" when absent
void ParmsSetRecordDelimiter(char* buffer, const char* value);
float ParmsGetPaperWidth(const char* buffer);
char* ParmsSetPaperWidth(char* buffer, float value);
float ParmsGetPaperLength(const char* buffer);
char* ParmsSetPaperLength(char* buffer, float value);
int ParmsGetOrient(const char* buffer);  // 0 "0", 1 "90", 2 "180", 3 "270"
char* ParmsSetOrient(char* buffer, int code);
char* ParmsGetExtension(const char* buffer);  // "" when absent
char* ParmsSetExtension(char* buffer, const char* value);
int ParmsGetPages(const char* buffer);  // 0 ALL, 1 CUR, 2 SEL
char* ParmsSetPages(char* buffer, int code);
char* ParmsGetPrintOptions(const char* buffer);
char* ParmsSetPrintOptions(char* buffer, const char* value);
int ParmsGetNumPageHeaderRows(const char* buffer);
char* ParmsSetNumPageHeaderRows(char* buffer, int value);
int ParmsGetNumFieldHeaderRows(const char* buffer);
char* ParmsSetNumFieldHeaderRows(char* buffer, int value);
int ParmsGetHeaderValidationRow(const char* buffer);
char* ParmsSetHeaderValidationRow(char* buffer, int value);
int ParmsGetHeaderValidationCol(const char* buffer);
char* ParmsSetHeaderValidationCol(char* buffer, int value);
char* ParmsGetHeaderValidationValue(const char* buffer);  // "" when absent
char* ParmsSetHeaderValidationValue(char* buffer, const char* value);
char* ParmsGetServerQuentPrintOptions(const char* buffer);
void ParmsSetServerQuentPrintOptions(char* buffer, const char* value);
char* ParmsGetAfpToLineCommand(const char* buffer);
void ParmsSetAfpToLineCommand(char* buffer, const char* value);
char* ParmsGetPreviewExitParms(const char* buffer);
void ParmsSetPreviewExitParms(char* buffer, const char* value);
int ParmsGetUsePreviewExit(const char* buffer);
char* ParmsSetUsePreviewExit(char* buffer, int flag);
int ParmsGetMorvaSynch(const char* buffer);
char* ParmsSetMorvaSynch(char* buffer, int flag);

// ---- Fixed-view fields ------------------------------------------------------

int ParmsGetNumFields(const char* buffer);
// A zero-filled block of PARMS_MAX_FIELDS records, or null without "@_FIXED_@".
ParmsField* ParmsGetFields(const char* buffer);
void ParmsSetFields(char* buffer, int count, const ParmsField* fields);

// ---- Logical views ----------------------------------------------------------

int ParmsGetNumViews(const char* buffer);
// PARMS_MAX_VIEWS pointers followed by as many PARMS_VIEW_SLOT-byte slots,
// pointer i addressing slot i; null without "@_FIXED_@" or VIEWS.
char** ParmsGetViewNames(const char* buffer);
char* ParmsAddView(char* buffer, const char* view);
char* ParmsDeleteView(char* buffer, const char* view);
char* ParmsGetDefaultViewName(const char* buffer);
void ParmsSetDefaultView(char* buffer, const char* view);

// Keys of a view's own section. Colour codes: 0 NONE, 1 WHITE, 2 BLACK, 3 RED,
// 4 BLUE, 5 GREEN, 6 YELLOW, 7 MAGENTA, 8 CYAN, 9 GREY, 10 DEFAULT, 11 BAR.
int ParmsGetViewBackgroundColor(const char* buffer, const char* view);
char* ParmsSetViewBackgroundColor(char* buffer, const char* view, int code);
int ParmsGetViewHeadingColor(const char* buffer, const char* view);
char* ParmsSetViewHeadingColor(char* buffer, const char* view, int code);
int ParmsGetViewSelectedAreaColor(const char* buffer, const char* view);
char* ParmsSetViewSelectedAreaColor(char* buffer, const char* view, int code);
int ParmsGetViewImageColor(const char* buffer, const char* view);
char* ParmsSetViewImageColor(char* buffer, const char* view, int code);
int ParmsGetViewImageIntensity(const char* buffer, const char* view);  // NORM, LITE, NONE
char* ParmsSetViewImageIntensity(char* buffer, const char* view, int code);
int ParmsGetViewTextFidelity(const char* buffer, const char* view);  // LINE .. "240"
char* ParmsSetViewTextFidelity(char* buffer, const char* view, int code);
int ParmsGetViewGrayscale(const char* buffer, const char* view);  // 0 SCALE, 1 COLOR
char* ParmsSetViewGrayscale(char* buffer, const char* view, int code);
int ParmsGetViewOverstrike(const char* buffer, const char* view);  // SEP, MERGE, FULL
char* ParmsSetViewOverstrike(char* buffer, const char* view, int code);
int ParmsGetViewContrast(const char* buffer, const char* view);
char* ParmsSetViewContrast(char* buffer, const char* view, int value);
int ParmsGetViewBrightness(const char* buffer, const char* view);
char* ParmsSetViewBrightness(char* buffer, const char* view, int value);
int ParmsGetViewZoom(const char* buffer, const char* view);
char* ParmsSetViewZoom(char* buffer, const char* view, int value);
int ParmsGetViewCopyGroup(const char* buffer, const char* view);
char* ParmsSetViewCopyGroup(char* buffer, const char* view, int value);
int ParmsGetViewLockHeaderRows(const char* buffer, const char* view);
char* ParmsSetViewLockHeaderRows(char* buffer, const char* view, int flag);
int ParmsGetViewNumLockedFields(const char* buffer, const char* view);
char* ParmsSetViewNumLockedFields(char* buffer, const char* view, int value);
// PARMS_MAX_DISPLAY_ORDER + 1 integers: the field numbers, then -1.
int* ParmsGetViewFieldDisplayOrder(const char* buffer, const char* view);
char* ParmsSetViewFieldDisplayOrder(char* buffer, const char* view, int count, const int* numbers);

// ---- Section "@_PRINT_OPTIONS_@" --------------------------------------------

// Any key of the print options: a copy of at most 1,024 characters, or null.
char* ParmsGetPrtOptions(const char* buffer, const char* key);
char* ParmsSetPrtOptions(char* buffer, const char* key, const char* value);
int ParmsGetPrtOptionsCopies(const char* buffer);  // 1 to 99
char* ParmsSetPrtOptionsCopies(char* buffer, int copies);

char* ParmsGetPrtOptionsRecipientAttn(const char* buffer);
char* ParmsSetPrtOptionsRecipientAttn(char* buffer, const char* value);
char* ParmsGetPrtOptionsRecipientCompany(const char* buffer);
char* ParmsSetPrtOptionsRecipientCompany(char* buffer, const char* value);
char* ParmsGetPrtOptionsRecipientFax(const char* buffer);
char* ParmsSetPrtOptionsRecipientFax(char* buffer, const char* value);
char* ParmsGetPrtOptionsSenderFrom(const char* buffer);
char* ParmsSetPrtOptionsSenderFrom(char* buffer, const char* value);
char* ParmsGetPrtOptionsSenderCompany(const char* buffer);
char* ParmsSetPrtOptionsSenderCompany(char* buffer, const char* value);
char* ParmsGetPrtOptionsSenderTelephone(const char* buffer);
char* ParmsSetPrtOptionsSenderTelephone(char* buffer, const char* value);
char* ParmsGetPrtOptionsSenderFax(const char* buffer);
char* ParmsSetPrtOptionsSenderFax(char* buffer, const char* value);
char* ParmsGetPrtOptionsSenderCoverpage(const char* buffer);
char* ParmsSetPrtOptionsSenderCoverpage(char* buffer, const char* value);
char* ParmsGetPrtOptionsSenderSubject(const char* buffer);
char* ParmsSetPrtOptionsSenderSubject(char* buffer, const char* value);
char* ParmsGetPrtOptionsClass(const char* buffer);
char* ParmsSetPrtOptionsClass(char* buffer, const char* value);
char* ParmsGetPrtOptionsBanner(const char* buffer);
char* ParmsSetPrtOptionsBanner(char* buffer, const char* value);
char* ParmsGetPrtOptionsPrinterId(const char* buffer);
char* ParmsSetPrtOptionsPrinterId(char* buffer, const char* value);
char* ParmsGetPrtOptionsNode(const char* buffer);
char* ParmsSetPrtOptionsNode(char* buffer, const char* value);
char* ParmsGetPrtOptionsWriter(const char* buffer);
char* ParmsSetPrtOptionsWriter(char* buffer, const char* value);
char* ParmsGetPrtOptionsPagedef(const char* buffer);
char* ParmsSetPrtOptionsPagedef(char* buffer, const char* value);
char* ParmsGetPrtOptionsFormdef(const char* buffer);
char* ParmsSetPrtOptionsFormdef(char* buffer, const char* value);
char* ParmsGetPrtOptionsForms(const char* buffer);
char* ParmsSetPrtOptionsForms(char* buffer, const char* value);
char* ParmsGetPrtOptionsRouting(const char* buffer);
char* ParmsSetPrtOptionsRouting(char* buffer, const char* value);

// Address lines FROM_n and TO_n.
char* ParmsGetPrtOptionsFrom(const char* buffer, int n);
char* ParmsSetPrtOptionsFrom(char* buffer, int n, const char* value);
char* ParmsGetPrtOptionsTo(const char* buffer, int n);
char* ParmsSetPrtOptionsTo(char* buffer, int n, const char* value);
// Page range n; both 0 when absent.
void ParmsGetPrtOptionsPageRange(const char* buffer, int* first, int* last, int n);
char* ParmsSetPrtOptionsPageRange(char* buffer, int first, int last, int n);

// ---- Other sections ---------------------------------------------------------

int ParmsGetLoadPageIdentifier(const char* buffer);
char* ParmsSetLoadPageIdentifier(char* buffer, int value);
// Both results null unless both keys of overlay n exist.
void ParmsGetLocalPrintImageOverlay(const char* buffer, char** name, char** file, int n);
// n == 0 removes the whole overlay section.
char* ParmsSetLocalPrintImageOverlay(char* buffer, const char* name, const char* file, int n);
char* ParmsGetPostProcess(const char* buffer);
char* ParmsSetPostProcess(char* buffer, const char* commands);
// Always a new record (null only when memory fails): empty texts, divisor 1.
ParmsPreProcessField* ParmsGetPreProcessField(const char* buffer, const char* section);
char* ParmsSetPreProcessField(char* buffer, const char* section, const ParmsPreProcessField* field);
// 0 when the section is absent, else 1; fills at most `capacity` entries from
// keys "0", "1", ... up to the first missing number (entries may be null when
// capacity is 0, to test for the section only).
int ParmsGetNamedQuery(const char* buffer, const char* section, ParmsNamedQueryEntry* entries,
                       int capacity);
// Replaces the whole text by the one section holding the entries.
char* ParmsSetNamedQuery(char* buffer, const char* section, int count,
                         const ParmsNamedQueryEntry* entries);
