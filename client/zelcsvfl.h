// Open folders and criterion values as the families around them use them:
// the records an open folder hangs on its folder-list entry, the
// open-folder list with its close and release (folder administration
// closes folders through these at logoff and delete), the operator table,
// and the reading of a criterion's value texts, which searches apply to
// every value before they write SQL.
//
// Units: zelcsvfl.cpp opens, builds and closes folders; zelcsvfl_access.cpp
// holds the read-only accessors of folders and folder fields;
// zelcsvfl_crit.cpp reads criterion values, dates and shorthands and makes
// the default, minimum and maximum texts.

#ifndef CLIENT_ZELCSVFL_H_
#define CLIENT_ZELCSVFL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "client/zelcsvlg.h"
#include "zelcsv/csv_folder.h"

// --- Records of an open folder ------------------------------------------------------

// A segment a kind 'S' criterion offers.
struct CsvSegmentEntry {
    KovSegment* segment;  // as delivered (KovCS_SegmentFree)
    char type;            // date type of the group's segment date field ('D' without one)
    CsvSegmentEntry* prev;
    CsvSegmentEntry* next;
};

// A named query of a folder, kept while the folder is built.
struct CsvNamedQueryEntry {
    KovNamedQuery* query;  // as delivered (KovCS_NamedQueryFree)
    char flags[3];         // 0 when added
    CsvNamedQueryEntry* prev;
    CsvNamedQueryEntry* next;
};

// A node of the session's open-folder list.
struct CsvOpenFolderNode {
    CsvFolderEntry* entry;
    CsvOpenFolderNode* prev;
    CsvOpenFolderNode* next;
};

// The largest group field number that names a field; 65,435 to 65,535 mean
// none, 65,534 marks the group that owns a segment field's segments.
inline constexpr std::uint16_t kCsLastFieldNumber = 65434;
inline constexpr std::uint16_t kCsSegmentOwner = 65534;
inline bool CsFieldIsUsed(std::uint16_t number) {
    return number <= kCsLastFieldNumber;
}

// Bits of a folder field's usage mask: a search needs a value; the
// defaults apply; an application's own mark; choices show stored values.
inline constexpr std::uint16_t kCsMaskRequired = 0x01;
inline constexpr std::uint16_t kCsMaskDefaults = 0x02;
inline constexpr std::uint16_t kCsMaskUsage = 0x04;
inline constexpr std::uint16_t kCsMaskStoredChoices = 0x10;

// Group field mask bits: a field a condition may be written on (either),
// the segment date field, the application-id field.
inline constexpr std::uint16_t kCsFieldQueryable = 0x1 | 0x2;
inline constexpr std::uint16_t kCsFieldSegmentDate = 0x4;
inline constexpr std::uint16_t kCsFieldApplId = 0x8;

// --- Folder and entry ------------------------------------------------------------------

// Opens the folder of a folder-list entry as CsvOpenFolder does for its
// name (folder administration opens by entry), so that the entry holds its
// full record; the status of the open. A folder without application groups
// opens too, whatever the setting, so that groups can be attached to it.
CsvStatus CsOpenListedFolder(CsvServer* session, CsvFolderEntry* entry);

// The entry of an open folder handle (the folder record it holds is
// `entry->full`), or null for a null or stale handle.
CsvFolderEntry* CsFolderEntryOf(CsvFolder* folder);
// The folder record of a handle, or null.
KovFolder* CsFolderRecord(CsvFolder* folder);
// The group field that folder field `field` maps to in group `group`
// (`which` 0 or 1), or -1 when it maps none.
int CsMappedField(const KovFolder* record, int group, int field, int which);
// Whether some application group of the folder maps folder field `field`.
bool CritMapsToApplGroup(const KovFolder* record, int field);
// Index of the folder's application group named exactly `name`, or -1.
int CsFolderGroupIndex(const KovFolder* record, const char* name);
// Whether a chained connection is a mainframe-edition server of version 2,
// which serves one open folder at a time.
bool CsIsVardaV2Link(const KovServer* link);
// The folder's search-type byte as a search uses it: the location bit
// 0x10 only when the application shows locations in hit lists.
char CsvUseLocation(CsvFolder* folder);

// --- Closing (folder administration calls these too) -----------------------------------

// Closes the open folder: its documents and hits go, it leaves the
// open-folder list and the folder destruct exit runs. With `release` it is
// also freed with what its entry built for it (named queries, removable
// media, hit information, the full folder record) and the session's cached
// printers, print options, views and storage sets; the entry then holds no
// folder. The folder's own session is the one acted on, whatever session
// is passed. Nothing for a null or stale handle.
void CsCloseFolder(CsvServer* session, CsvFolder* folder, bool release);
// CsCloseFolder for every entry of the session's folder list that holds a
// folder and is open.
void CsCloseAllOpenFolders(CsvServer* session, bool release);
// Closes the entry's folder with release when it has one (open or kept),
// for the teardown of the folder list.
void CsReleaseEntryFolder(CsvServer* session, CsvFolderEntry* entry);

// --- Operators ---------------------------------------------------------------------------

// A row of the operator table: the operator bit, its SQL text, and the
// texts that open, separate and close its values.
struct OprInfo {
    std::uint32_t opr;
    char sql[14];
    char open[6];
    char separator[6];
    char close[6];
};
static_assert(sizeof(OprInfo) == 36);

inline constexpr int kOprInfoRows = 12;
extern const OprInfo kOprInfo[kOprInfoRows];

// The row of operator `opr`: the first whose bit equals it; kOprInfoRows
// when none does (no such operator).
int GetOprInfoIndex(std::uint32_t opr);

// --- Reading values -----------------------------------------------------------------------

// Size of the text buffers the library writes values, defaults and bounds
// into (the session's text buffer, formatted numbers).
inline constexpr std::size_t kCsValueTextSize = CSV_VALUE_TEXT_SIZE;
// Longest value text a criterion takes.
inline constexpr std::size_t kCsMaxValueLength = 254;

// What one value text of a criterion reads as.
struct CsCritValue {
    std::int64_t number = 0;  // types B, I, N (in the type's range)
    double decimal = 0;       // type D
    KovDateType low = 0;      // dates: the first and last moment the text denotes
    KovDateType high = 0;
    int color = 0;        // type C: the note colour code
    bool latest = false;  // the word for latest (types B, I, N)
};

// Reads value text `text` of criterion `field` of `folder` as a search
// does (blanks around numbers already trimmed): its length, the latest
// word, a number of the field's type and range, a date in the field's date
// format or as a shorthand within its range, a decimal with the
// application's decimal character (turned into '.' in `text`), a string no
// longer than the criterion's width, a note colour, a choice. 0, or the
// reason of a value that does not read, with the session's inserts set.
int CsReadCritValue(CsvServer* session, CsvFolder* folder, int field, char* text,
                    CsCritValue* value);
// Reads value text `text` for field `number` of the folder's group
// `group` as a document update takes it: a date in the mapped folder
// field's date format (`display_format`: its display format) or as a
// shorthand, within that field's bounds; an integer of the field's type
// parsed at full width and refused out of the type's range before it is
// narrowed; a decimal; a text no longer than the field. 0, or the reason
// (40, 42, 43, 44) with the session's inserts set.
int CsCheckIndexValue(CsvServer* session, const KovFolder* record, int group, int number,
                      const char* text, bool display_format, CsCritValue* value);
// Sets the inserts of date text `text` that does not read for field
// `field_name`: the text, the field, and the field's minimum and maximum
// rendered in `format` as type `type` (none without limits). Returns 44.
int CsNotDate(CsvServer* session, const char* text, const char* field_name,
              const KovFieldTypeInfo* limits, const char* format, char type);
// Whether the two values of a BETWEEN criterion are in order (date: the
// high end of value 2 not before the low end of value 1; numbers; texts by
// bytes): 0, or 45 with the field as insert.
int CsCheckBetweenOrder(CsvServer* session, const KovFieldInfo* field, const char* text1,
                        const CsCritValue& value1, const char* text2, const CsCritValue& value2);
// The values of an IN or NOT IN list: the texts between runs of the IN
// delimiter characters.
std::vector<std::string> CsInListTokens(const char* list);
// The range of integer type letter `type` ('I' 32 bits, 'N' 16, others
// 64).
void CsTypeRange(char type, std::int64_t* low, std::int64_t* high);
// Reads the whole text as a base-10 integer with an optional sign; with
// `blanks` blanks may stand around it.
bool CsReadInteger(const char* text, bool blanks, std::int64_t* value);
// Reads the whole text as a finite decimal number ('.' as its point) and
// counts its digits after the point; with `blanks` blanks may stand
// around it.
bool CsReadDecimal(const char* text, bool blanks, double* value, int* places);
// Turns the application's decimal character, at its first place, into '.'.
void CsUsePoint(char* text);
// Removes leading and trailing blanks from `text` in place.
void CsTrimBlanks(char* text);
// The length of a text in characters of the application's code page (its
// bytes when it cannot be counted so).
int CsCharLength(const char* text);
// Whether a type letter is a text type, whose values are strings the
// record owns ('S', 'T', 'A').
inline bool CsIsTextType(char type) {
    return type == 'S' || type == 'T' || type == 'A';
}
// Whether a type letter is an integer type (64, 32 or 16 bits).
inline bool CsIsNumberType(char type) {
    return type == 'B' || type == 'I' || type == 'N';
}
// Whether a qualifier makes a number field a date.
inline bool CsIsDateQual(char qual) {
    return qual == 'C' || qual == 'D' || qual == 'T' || qual == 'Z';
}

// Whether a field's date formats are shown and its settings written as
// dates: I fields qualified C, D or Z, N fields qualified D or T.
inline bool CsHasShownDateFormats(const KovFieldInfo& field) {
    return (field.type == 'I' && (field.qual == 'C' || field.qual == 'D' || field.qual == 'Z')) ||
           (field.type == 'N' && (field.qual == 'D' || field.qual == 'T'));
}

// Reads a date text with `format` (null or empty: the type's default) as
// type `type`, else as a shorthand with default unit `unit`: 0 with the
// lowest and highest value it denotes, or -1.
int CsReadDate(const char* text, const char* format, char type, char unit, KovDateType* low,
               KovDateType* high);
// The shorthand forms of today: T (the CsvInitParms letters), optionally a
// signed number and a unit D, M or Y (else `unit`), or a text in which the
// day, month and year letters stand for today's; read with `format` as
// type `type`. 0 with the range of the date, or -1.
int CsTryShorthandForToday(const char* text, char unit, char type, const char* format,
                           KovDateType* low, KovDateType* high);
// Which setting of a folder field CsSettingText writes.
enum class CsSetting { kDefault1, kDefault2, kMinimum, kMaximum };
// The setting as text into `out` (kCsValueTextSize bytes): texts as they
// are, numbers in decimal, decimals with the field's places and a '.',
// dates of I fields qualified C, D or Z and N fields qualified D or T in
// the field's date format; empty when it holds its type's no-value mark.
void CsSettingText(const KovFieldInfo& field, CsSetting which, char* out);
// Writes `value` with `decimals` decimal places ("%f" when negative) into
// `buffer` (kCsValueTextSize bytes), the point as the application's
// decimal character; returns the buffer.
char* CsCreateFloatString(char* buffer, int decimals, double value);

// The current moment in the type of a date letter; tests replace the clock
// (null puts the system's back).
KovDateType CsNow(char type);
void CsSetClock(KovDateType (*now)(char type));

// The session's text buffer (kCsValueTextSize bytes), emptied; null when
// memory runs out.
char* CsTextBuffer(CsvServer* session);

// --- Neighbours ---------------------------------------------------------------------------

// Closes every open document of the folder (documents, zelcsvdc.cpp).
void CsCloseDocsOfFolder(CsvServer* session, CsvFolder* folder);
// The folder record a permission entry holds for its id, or null when it
// holds none or its id is 0 (folder administration, zelcsvfl_admin.cpp).
KovFolder* CsFolderPermsRecord(CsvFolderPermsEntry* perms);

#endif  // CLIENT_ZELCSVFL_H_
