// The bulk log: the report writer of storage management. Bulk retrieval,
// server print, bulk search and cache maintenance write their reports
// through it into a private temporary file ("BULKLOG"), read the finished
// report back in pieces and attach it as the document of a system-log
// message (KovCS_HandleMsg with KovCSSMP_BulkLogFunc as the data function
// and the log as its callback data).
//
// Texts are formatted in the connection's code page and written in UTF-8
// (code page 1208). Reports are paged: every 60 lines a form feed and the
// header start a new page.
//
// A log is used in this order within one storage operation: initialise and
// open before the first line; lines (KovCSSMP_BulkLogWrite,
// KovCSSMP_BulkLogPrint); rewind; read back through KovCSSMP_BulkLogFunc;
// close and end, also after an error. The first failure sticks: from then
// on every operation but initialise, close and end returns it at once, and
// the users of the log skip the system-log message. A log whose converter
// cannot be opened writes nothing and reports no error.

#ifndef STORAGE_ZELCSSM_BULKLOG_H_
#define STORAGE_ZELCSSM_BULKLOG_H_

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "wire/zelserver.h"
#include "wire/zelxport_ops.h"

struct KovIcuConverter;

// Size of a piece read back, of the format buffer, and the lines of a page.
inline constexpr std::uint32_t kKovBulkLogReadSize = 4096;
inline constexpr std::uint32_t kKovBulkLogFormatSize = 65535;
inline constexpr std::uint32_t kKovBulkLogPageLines = 60;

// One bulk log. The caller owns the record (zero it, set `server`, then
// initialise); everything it points to belongs to the log.
struct KovBulkLog {
    KovCS status;  // 0, or the first failure (6, 9)
    int eof;       // the last read found the end of the file
    KovServer* server;
    char* file_name;  // heap; null once dropped or freed
    std::FILE* file;
    char read_buffer[kKovBulkLogReadSize];
    std::uint32_t read_count;      // bytes of the last read
    std::uint32_t lines;           // report lines written
    std::uint32_t disabled_lines;  // of which report a group with logging disabled
    int has_group;                 // the previous line's group is known
    std::int32_t last_agid;        // the previous line's group
    char* format_buffer;           // kKovBulkLogFormatSize bytes; null: writes skipped
    char* utf8_buffer;             // the converted text
    std::uint32_t utf8_size;
    KovIcuConverter* converter;  // connection's code page to 1208; null: writes skipped
};

// Operations of KovCSSMP_BulkLogProcess2.
enum KovBulkLogOp : int {
    kKovBulkLogInit = 0,    // clear, name the file, open the converter
    kKovBulkLogOpen = 1,    // create the file (0600, never an existing one)
    kKovBulkLogRead = 2,    // read the next piece into read_buffer
    kKovBulkLogWrite = 3,   // format, convert and write a text
    kKovBulkLogRewind = 4,  // flush and go back to the start
    kKovBulkLogClose = 5,   // close the file
    kKovBulkLogEnd = 6      // free everything and remove the file
};

// Runs one operation; `format` and `args` are used by kKovBulkLogWrite only
// (format null: nothing is written). Returns the log's status.
KovCS KovCSSMP_BulkLogProcess2(KovBulkLog* log, int operation, const char* format,
                               std::va_list args);

// kKovBulkLogWrite of a printf format and its values.
KovCS KovCSSMP_BulkLogWrite(KovBulkLog* log, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Any operation but kKovBulkLogWrite.
KovCS KovCSSMP_BulkLogProcess(KovBulkLog* log, int operation);

// Writes one report line for `group`: with `doc` null the line says the
// group's logging is disabled; otherwise it shows the document's
// system-log fields and its handle, marked "--NOT PROCESSED-- " when
// `processed` is 0. Returns the log's status.
KovCS KovCSSMP_BulkLogPrint(KovBulkLog* log, const KovApplGroup* group, const KovDoc* doc,
                            int processed);

// A data supplier over the written log (a KovCSGetDataFunc whose callback
// data is the KovBulkLog): each call reads the next piece and hands out the
// read buffer, which stays the log's; nothing (null, 0) once the log is in
// error or at its end. Always 0.
int KovCSSMP_BulkLogFunc(void* log, char** data, std::uint32_t* length);

#endif  // STORAGE_ZELCSSM_BULKLOG_H_
