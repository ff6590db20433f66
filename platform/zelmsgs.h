// Message table and message catalogue.
//
// Every message the system logs or returns to a client is one row of a
// built-in table of 2,244 rows, addressed by row index and shown by its
// message number. The table (generated at build time from
// platform/msgs/zelmsgs.tsv) carries the English texts; other languages are
// read from the message catalogue "zel.cat" below the locale directory, one
// text at a time and only when first needed. This module also formats a text
// with its positional string inserts ("%1$s" to "%9$s", "%%") by its own
// formatter into bounded output, gives the code page of a message language,
// and keeps a second, independent catalogue handle for the strings of the
// report-distribution program.
//
// Turning a row into a posted message, a system-log entry or a reply to a
// client is left to message posting and the system log.
#ifndef PLATFORM_ZELMSGS_H_
#define PLATFORM_ZELMSGS_H_

#include <nl_types.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>

// Number of rows of the built-in table (indexes 0 to 2243).
inline constexpr int kKovMsgsRows = 2244;

// Longest catalogue path the handle keeps (directory, language, "/zel.cat").
inline constexpr std::size_t kKovMsgsPathMax = 1024;

// Message flags of a row.
inline constexpr std::uint8_t kKovMsgFlagSysLog = 0x1;    // write to the system log
inline constexpr std::uint8_t kKovMsgFlagClient = 0x2;    // return to the client
inline constexpr std::uint8_t kKovMsgFlagServerId = 0x4;  // append the server identity

// Log classes of a row.
inline constexpr std::uint32_t kKovMsgClassGeneral = 0x1;
inline constexpr std::uint32_t kKovMsgClassLogon = 0x2;
inline constexpr std::uint32_t kKovMsgClassLogoff = 0x4;
inline constexpr std::uint32_t kKovMsgClassFailedLogon = 0x8;
inline constexpr std::uint32_t kKovMsgClassApplGroup = 0x10;

// One row of the table. A row that holds no message has number 0, severity
// 0, no flags and no text; row 0 holds number 0 with severity 5.
struct KovMsgsInfo {
    std::int32_t msg_num;     // number shown in logs and to clients
    std::int32_t cat_num;     // catalogue key (message id in set 1)
    std::uint8_t severity;    // 1 to 5: 2 error, 3 warning, 4 information
    std::uint32_t log_class;  // kKovMsgClass* bits
    std::uint8_t flags;       // kKovMsgFlag* bits
    const char* text;         // text with positional inserts, or null
};

// The process's message-catalogue handle. Lookups read `from_catalog` and
// `catd` without the mutex; everything that opens, closes or loads texts
// holds it.
struct KovMsgsHandle {
    std::mutex mutex;
    std::atomic<bool> from_catalog{false};  // texts come from the catalogue
    std::atomic<nl_catd> catd{nullptr};     // null while no catalogue is open
    char path[kKovMsgsPathMax + 1] = {};
    char language[4] = {};  // three lower-case letters
};

// Catalogue handle of the report-distribution strings.
struct KovRDStringsHandle {
    nl_catd catd = nullptr;
    char language[64] = {};  // the caller's language text, lower-cased
    std::mutex mutex;
};

// Row index of a message number, or -1 when the table has no such message.
// Usable at compile time, so that posting code can name messages by number.
constexpr int KovMSGS_IndexOf(int number) {
    // The message numbers of the table as ranges, with the index of each
    // range's first number. Rows 156-163 and 178-179 hold no message.
    constexpr struct {
        int first, last, index;
    } kRanges[] = {
        {13, 16, 1},        {20, 27, 5},        {30, 97, 13},       {100, 120, 81},
        {122, 147, 102},    {149, 169, 128},    {171, 176, 149},    {178, 178, 155},
        {187, 200, 164},    {203, 246, 180},    {1000, 1026, 224},  {1101, 1199, 251},
        {1201, 1202, 350},  {1301, 1311, 352},  {1400, 1400, 363},  {2001, 2214, 364},
        {3001, 3027, 578},  {3050, 3090, 605},  {3100, 3180, 646},  {3182, 3186, 727},
        {3300, 3308, 732},  {4010, 4049, 741},  {4051, 4125, 781},  {4200, 4204, 856},
        {4206, 4212, 861},  {4300, 4332, 868},  {4400, 4401, 901},  {4500, 4502, 903},
        {4600, 4602, 906},  {4700, 4703, 909},  {4800, 4809, 913},  {4900, 4935, 923},
        {5001, 5024, 959},  {5400, 5461, 983},  {6000, 6073, 1045}, {6080, 6123, 1119},
        {6441, 6844, 1163}, {7000, 7016, 1567}, {7200, 7343, 1584}, {7345, 7570, 1728},
        {7700, 7716, 1954}, {7720, 7792, 1971}, {8000, 8083, 2044}, {8085, 8153, 2128},
        {8300, 8319, 2197}, {8350, 8376, 2217},
    };
    for (const auto& r : kRanges) {
        if (number >= r.first && number <= r.last) return r.index + (number - r.first);
    }
    return -1;
}

// --- The message table ----------------------------------------------------

// Opens the catalogue `directory`/`language`/zel.cat. `directory` null means
// the install's locale directory; a '/' is appended when missing. Only the
// first three characters of `language` count (default "enu"), lower-cased;
// for any language but "enu" the texts are then read from the catalogue.
// Returns 0 (also when a catalogue is already open), or 1 when the catalogue
// cannot be opened, in which case the texts in use stay as they were.
int KovMSGS_Init(const char* directory, const char* language);

// Drops every text read from the catalogue (the built-in English texts are
// in use again) and closes the catalogue. Returns the result of closing it
// (0 when none was open). No lookup may run at the same time, and texts
// handed out before must not be used afterwards.
int KovMSGS_Term();

// Copies row `index` to `*row`, reading its text from the catalogue first
// when the row has none yet. When no catalogue is open it first tries
// KovMSGS_Init(null, null). Returns 0, or 1 for an index outside the table.
int KovMSGS_GetMessage(int index, KovMsgsInfo* row);

// The text of row `index` ("***MESSAGE NOT FOUND***" outside the table):
// the text read from the catalogue when there is one, else the built-in
// English text, else "". Never reads the catalogue.
const char* KovMSGS_GetMessageText(int index);

// Number of '%' characters that are followed by a digit.
int KovMSGS_GetNumberOfFormatInserts(const char* text);

// Formats `text` into `buffer` (always terminated when `size` > 0): "%n$s"
// (n 1 to 9) becomes values[n-1], a null value or a null `values` prints as
// empty, "%%" becomes '%', anything else is copied as it stands. Returns the
// length written, which is below `size`.
int KovMSGS_FormatString(char* buffer, std::size_t size, const char* text,
                         const char* const values[9]);

// Prints row `index` to `stream` with up to nine string values, ending at
// the first null value (the list must end with a null when it has fewer
// than nine); missing values print as empty texts. Outside the table it
// prints "***MESSAGE NOT FOUND*** (<index>)". Returns 0, or 1 outside the
// table.
int KovMSGS_PrintString(std::FILE* stream, int index, ...);
int KovMSGS_VPrintString(std::FILE* stream, int index, std::va_list args);

// Code page of the handle's language (819 for English and most others).
int KovMSGS_GetCodePage();

// The process's catalogue handle, and a copy of another handle into this
// module's (so a loaded module can read texts through the process's
// catalogue). The copy takes the flag, descriptor, path and language.
KovMsgsHandle* KovMSGS_GetHandle();
void KovMSGS_SetHandle(const KovMsgsHandle* handle);

// --- Report-distribution strings ------------------------------------------

// Opens "zel.cat" in the subdirectory `language` (lower-cased in place) of
// the install's locale directory. Returns 0, or 1 when it cannot be opened.
int KovMSGS_RDStringsInit(KovRDStringsHandle* handle, char* language);

// Copies the catalogue text of row `index` into `text` (at most `size` bytes
// with the terminator) with each first "%n$" turned into "%" so that the
// inserts read "%s". The text is empty when nothing is found. Returns 0, or
// 1 for an index outside the table or a missing buffer.
int KovMSGS_GetRDString(KovRDStringsHandle* handle, int index, char* text, std::size_t size);

// Closes the handle's catalogue; returns the result of closing it.
int KovMSGS_RDStringsTerm(KovRDStringsHandle* handle);

// Code page of a report-distribution language.
int KovMSGS_RDStrings_GetCodePage(const char* language);

// --- Module-private routines, declared for tests --------------------------

nl_catd KovMSGSP_catopen(const char* path);  // null for a failed open
// How often a lookup has tried to open the default catalogue.
int KovMSGSP_DefaultCatalogTries();
int KovMSGSP_catclose(nl_catd catd);
// The catalogue's text for `id` of set 1, or `fallback` when there is none.
const char* KovMSGSP_catgets(nl_catd catd, int id, const char* fallback);
// Writes directory (or the locale directory), language, "/", "zel.cat" into
// `path`; returns 0, or 1 when it does not fit or the language could climb
// out of the directory.
int KovMSGSP_GetCatalogFileName(const char* directory, const char* language, char* path,
                                std::size_t size);
// The install's locale directory, ending in '/'.
int KovMSGSP_GetLocaleDir(char* dir, std::size_t size);
// Formats to `stream` when one is given, else into `buffer`.
int KovMSGSP_FormatString(std::FILE* stream, char* buffer, std::size_t size, const char* text,
                          const char* const values[9]);

#endif  // PLATFORM_ZELMSGS_H_
