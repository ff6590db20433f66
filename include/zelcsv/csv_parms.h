/* The application parameter buffer through the library: a reader and a
 * writer for every key an application's buffer carries (data format,
 * fixed-view fields, logical views, print options, field preprocessing),
 * so that programs never parse the text themselves.
 *
 * The buffer is a NUL-terminated text of sections holding key=value lines;
 * the caller owns it, and a buffer that is written to must have room for
 * 32,700 bytes with its terminator. Every function takes it first. Getters
 * hand back integers and letters directly, or new texts and blocks that
 * the caller frees with free(). Setters edit the caller's buffer in place
 * and return it; an edit that cannot be made (the text would outgrow the
 * buffer, a value holds a newline) leaves it as it was. None of these
 * functions keeps state or contacts a server, and none needs CsvInit.
 *
 * Enumerated settings travel as one API letter each:
 *   pages            'A' all, 'C' current, 'S' selected
 *   record format    'F' fixed, 'V' variable, 'S' delimited
 *   orientation      '0', '9' (90), '1' (180), '2' (270 degrees)
 *   print mode       'N' none, '1', '2', '3' (shift-out/in modes 1 to 3)
 *   carriage control 'N' none, 'A' ANSI, 'M' machine
 *   colours          'N' none, 'W' white, 'B' black, 'R' red, 'L' blue,
 *                    'G' green, 'Y' yellow, 'M' magenta, 'C' cyan,
 *                    'O' grey, 'D' default, 'X' bar
 *   overstrike       'S' separate, 'M' merge, 'F' full
 *   image intensity  'M' normal, 'L' light, 'N' none
 *   text fidelity    'L' line, 'W' word, 'C' character, 'D' draft,
 *                    '2' (240)
 *   grey scale       'S' scale, 'C' colour
 * A letter getter answers 0 for a setting it cannot name; a letter setter
 * given a letter outside its list leaves the buffer as it was. */
#ifndef ZELCSV_CSV_PARMS_H_
#define ZELCSV_CSV_PARMS_H_

#include "zelcsv/csv_base.h"

ZELCSV_BEGIN_DECLS

/* One field of the fixed line-data view: its first and last column and two
 * names. */
typedef struct CsvParmsField {
    int32_t start;
    int32_t end;
    char name[19];  /* up to 18 characters */
    char name2[21]; /* up to 20 characters */
} CsvParmsField;

/* How one index field is prepared when documents are loaded. */
typedef struct CsvPreProcessField {
    char FieldName[101];
    char LeadingCharsToRemove[65];
    char TrailingCharsToRemove[65];
    char StripChars[65];
    char DateFormat[61];
    char DefaultValue[255];
    int64_t DivideBy; /* the buffer keeps 32 bits; 1 means no division */
} CsvPreProcessField;

/* --- Data format and printing ----------------------------------------------- */

ZELCSV_API char* CsvParmsGetPrintOptions(const char* buffer) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetPrintOptions(char* buffer, const char* value) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsGetAfpToLineCommand(const char* buffer) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetAfpToLineCommand(char* buffer, const char* value) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsGetPreviewExitParms(const char* buffer) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetPreviewExitParms(char* buffer, const char* value) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsGetServerQuentPrintOptions(const char* buffer) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetServerQuentPrintOptions(char* buffer,
                                                    const char* value) ZELCSV_NOEXCEPT;
/* Overlay `n`: *name and *file are new texts, both null unless the overlay
 * has both. Setting overlay 0 removes every overlay. */
ZELCSV_API void CsvParmsGetLocalPrintImageOverlay(const char* buffer, char** name, char** file,
                                                  int n) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetLocalPrintImageOverlay(char* buffer, const char* name, const char* file,
                                                   int n) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsGetPostProcess(const char* buffer) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetPostProcess(char* buffer, const char* commands) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvParmsGetLoadPageIdentifier(const char* buffer) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetLoadPageIdentifier(char* buffer, int value) ZELCSV_NOEXCEPT;
/* "0A" when the buffer names no delimiter. */
ZELCSV_API char* CsvParmsGetRecordDelimiter(const char* buffer) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetRecordDelimiter(char* buffer, const char* value) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvParmsGetLrecl(const char* buffer) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetLrecl(char* buffer, int value) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvParmsGetLinecount(const char* buffer) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetLinecount(char* buffer, int value) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvParmsGetCodepage(const char* buffer) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetCodepage(char* buffer, int value) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsGetExtension(const char* buffer) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetExtension(char* buffer, const char* value) ZELCSV_NOEXCEPT;
ZELCSV_API float CsvParmsGetPaperWidth(const char* buffer) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetPaperWidth(char* buffer, float value) ZELCSV_NOEXCEPT;
ZELCSV_API float CsvParmsGetPaperLength(const char* buffer) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetPaperLength(char* buffer, float value) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvParmsGetNumPageHeaderRows(const char* buffer) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetNumPageHeaderRows(char* buffer, int value) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvParmsGetNumFieldHeaderRows(const char* buffer) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetNumFieldHeaderRows(char* buffer, int value) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvParmsGetHeaderValidationRow(const char* buffer) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetHeaderValidationRow(char* buffer, int value) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvParmsGetHeaderValidationCol(const char* buffer) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetHeaderValidationCol(char* buffer, int value) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsGetHeaderValidationValue(const char* buffer) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetHeaderValidationValue(char* buffer, const char* value) ZELCSV_NOEXCEPT;

/* Flags: 0 or 1 (the low eight bits of the flag are written). */
ZELCSV_API unsigned char CsvParmsGetUsePreviewExit(const char* buffer) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetUsePreviewExit(char* buffer, int flag) ZELCSV_NOEXCEPT;
ZELCSV_API unsigned char CsvParmsGetTrcPresent(const char* buffer) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetTrcPresent(char* buffer, int flag) ZELCSV_NOEXCEPT;
ZELCSV_API unsigned char CsvParmsGetMorvaSynch(const char* buffer) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetMorvaSynch(char* buffer, int flag) ZELCSV_NOEXCEPT;

/* Letters (see the list at the top). */
ZELCSV_API char CsvParmsGetPages(const char* buffer) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetPages(char* buffer, char letter) ZELCSV_NOEXCEPT;
ZELCSV_API char CsvParmsGetRecFm(const char* buffer) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetRecFm(char* buffer, char letter) ZELCSV_NOEXCEPT;
ZELCSV_API char CsvParmsGetOrient(const char* buffer) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetOrient(char* buffer, char letter) ZELCSV_NOEXCEPT;
ZELCSV_API char CsvParmsGetPrMode(const char* buffer) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetPrMode(char* buffer, char letter) ZELCSV_NOEXCEPT;
ZELCSV_API char CsvParmsGetCCType(const char* buffer) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetCCType(char* buffer, char letter) ZELCSV_NOEXCEPT;

/* --- Fixed-view fields -------------------------------------------------------- */

ZELCSV_API int CsvParmsGetNumFields(const char* buffer) ZELCSV_NOEXCEPT;
/* A new array of CsvParmsGetNumFields entries (at most 30), or null when
 * the buffer has none; the caller frees it. */
ZELCSV_API CsvParmsField* CsvParmsGetFields(const char* buffer) ZELCSV_NOEXCEPT;
/* Replaces the fixed view's fields by the `count` entries of `fields`. */
ZELCSV_API char* CsvParmsSetFields(char* buffer, int count,
                                   const CsvParmsField* fields) ZELCSV_NOEXCEPT;

/* --- Logical views -------------------------------------------------------------- */

ZELCSV_API char* CsvParmsGetDefaultViewName(const char* buffer) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetDefaultView(char* buffer, const char* view) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvParmsGetNumViews(const char* buffer) ZELCSV_NOEXCEPT;
/* One block, freed with one free(): 20 text pointers, then the names they
 * point at; the first CsvParmsGetNumViews pointers are the view names. Null
 * when the buffer lists no views. */
ZELCSV_API char** CsvParmsGetViewNames(const char* buffer) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsAddView(char* buffer, const char* view) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsDeleteView(char* buffer, const char* view) ZELCSV_NOEXCEPT;

/* Settings of one view, named by `view`. */
ZELCSV_API int CsvParmsGetViewNumLockedFields(const char* buffer, const char* view) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetViewNumLockedFields(char* buffer, const char* view,
                                                int value) ZELCSV_NOEXCEPT;
/* A new array (the caller frees it) of the field numbers in display order,
 * ended by -1. */
ZELCSV_API int* CsvParmsGetViewFieldDisplayOrder(const char* buffer,
                                                 const char* view) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetViewFieldDisplayOrder(char* buffer, const char* view, int count,
                                                  const int* numbers) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvParmsGetViewZoom(const char* buffer, const char* view) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetViewZoom(char* buffer, const char* view, int value) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvParmsGetViewContrast(const char* buffer, const char* view) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetViewContrast(char* buffer, const char* view, int value) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvParmsGetViewBrightness(const char* buffer, const char* view) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetViewBrightness(char* buffer, const char* view,
                                           int value) ZELCSV_NOEXCEPT;
ZELCSV_API int CsvParmsGetViewCopyGroup(const char* buffer, const char* view) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetViewCopyGroup(char* buffer, const char* view,
                                          int value) ZELCSV_NOEXCEPT;
ZELCSV_API unsigned char CsvParmsGetViewLockHeaderRows(const char* buffer,
                                                       const char* view) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetViewLockHeaderRows(char* buffer, const char* view,
                                               int flag) ZELCSV_NOEXCEPT;
ZELCSV_API char CsvParmsGetViewImageColor(const char* buffer, const char* view) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetViewImageColor(char* buffer, const char* view,
                                           char letter) ZELCSV_NOEXCEPT;
ZELCSV_API char CsvParmsGetViewBackgroundColor(const char* buffer,
                                               const char* view) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetViewBackgroundColor(char* buffer, const char* view,
                                                char letter) ZELCSV_NOEXCEPT;
ZELCSV_API char CsvParmsGetViewHeadingColor(const char* buffer, const char* view) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetViewHeadingColor(char* buffer, const char* view,
                                             char letter) ZELCSV_NOEXCEPT;
ZELCSV_API char CsvParmsGetViewSelectedAreaColor(const char* buffer,
                                                 const char* view) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetViewSelectedAreaColor(char* buffer, const char* view,
                                                  char letter) ZELCSV_NOEXCEPT;
ZELCSV_API char CsvParmsGetViewOverstrike(const char* buffer, const char* view) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetViewOverstrike(char* buffer, const char* view,
                                           char letter) ZELCSV_NOEXCEPT;
ZELCSV_API char CsvParmsGetViewImageIntensity(const char* buffer, const char* view) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetViewImageIntensity(char* buffer, const char* view,
                                               char letter) ZELCSV_NOEXCEPT;
ZELCSV_API char CsvParmsGetViewTextFidelity(const char* buffer, const char* view) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetViewTextFidelity(char* buffer, const char* view,
                                             char letter) ZELCSV_NOEXCEPT;
ZELCSV_API char CsvParmsGetViewGrayscale(const char* buffer, const char* view) ZELCSV_NOEXCEPT;
ZELCSV_API char* CsvParmsSetViewGrayscale(char* buffer, const char* view,
                                          char letter) ZELCSV_NOEXCEPT;

/* --- Field preprocessing -------------------------------------------------------- */

/* A new zero-filled record (the caller frees it) with the settings of the
 * section named `section`: empty texts and a divisor of 1 when the buffer
 * has none. Null only when memory runs out. */
ZELCSV_API CsvPreProcessField* CsvParmsGetPreProcessField(const char* buffer,
                                                          const char* section) ZELCSV_NOEXCEPT;
/* Writes the record as section `section`; the divisor is kept as 32 bits. */
ZELCSV_API char* CsvParmsSetPreProcessField(char* buffer, const char* section,
                                            const CsvPreProcessField* field) ZELCSV_NOEXCEPT;

ZELCSV_END_DECLS

#endif /* ZELCSV_CSV_PARMS_H_ */
