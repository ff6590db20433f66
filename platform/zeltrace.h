// Trace: the developer-facing diagnostic log of a process.
//
// One line per event goes to one trace file, laid out as TEXT, CSV or XML,
// and is written only when the level mask of the caller's trace component
// has the line's level bit. The level array is read by every traced routine
// without a lock, so a trace that is off costs a pointer test and a byte
// read:
//
//   if (KovTRACE_On(kKovTraceCompDatabase, kKovTraceEnter)) {
//       KovTRACE_Function = "KovDB_UserAdd";
//       KovTRACE_PEnter(nullptr);
//   }
//
// The trace is started from an ini file named by ZEL_TRACE_SETTINGS (section
// "TRACE": COMPONENT_LEVEL, TRACE_FILE, TRACE_FORMAT, APPEND). The file lies
// in the private temporary directory (KovPRIV_TmpDir) under the plain name
// TRACE_FILE; it is opened without following links, mode 0640, for appending
// with synchronised writes. In process mode (one forked process per
// connection) the level array lives in System V shared memory, so that a
// level change in one process reaches all, and a whole-file fcntl lock on a
// caller-given descriptor keeps the lines of the processes whole.
//
// Whatever reaches a line is cleaned on the way: words after "PASSWORD",
// "PASSWD" and "PWD" are masked, and XML lines escape every text they carry.
// Tracing never fails towards the code that traces: a line that cannot be
// written is dropped.
//
// The names of the request codes used in trace lines belong to the
// dispatcher.

#ifndef PLATFORM_ZELTRACE_H_
#define PLATFORM_ZELTRACE_H_

#include <sys/time.h>

#include <cstdarg>
#include <string>

// The level array: one mask per component 0 to 49, then the on/off byte.
inline constexpr int kKovTraceComponents = 50;
inline constexpr int kKovTraceOnByte = 50;
inline constexpr int kKovTraceArraySize = 51;

// Level bits of a component's mask.
inline constexpr unsigned char kKovTraceError = 0x1;
inline constexpr unsigned char kKovTraceWarn = 0x2;
inline constexpr unsigned char kKovTraceInfo = 0x4;
inline constexpr unsigned char kKovTraceEnter = 0x8;  // ENTER and RETURN lines
inline constexpr unsigned char kKovTraceDebug = 0x10;

// Trace components in use.
inline constexpr int kKovTraceCompRequest = 2;
inline constexpr int kKovTraceCompDatabase = 8;
inline constexpr int kKovTraceCompServer = 17;
inline constexpr int kKovTraceCompCache = 19;
inline constexpr int kKovTraceCompLocks = 25;
inline constexpr int kKovTraceCompLdap = 27;

// Layouts of the trace file.
inline constexpr int kKovTraceText = 1;
inline constexpr int kKovTraceCsv = 2;
inline constexpr int kKovTraceXml = 3;

// Longest trace file path.
inline constexpr int kKovTracePathMax = 1024;

// The level array while the trace is started (51 bytes, shared memory in
// process mode); null before KovTRACE_Init and after KovTRACE_Term.
extern unsigned char* KovTRACE_TraceArray;

// The name printed with the next line of the calling thread. Each caller
// stores its own name just before calling a level operation. Every thread has
// its own, so that threads tracing at once never print each other's names.
extern thread_local constinit const char* KovTRACE_Function;

// The test every traced routine makes before it formats anything.
inline bool KovTRACE_On(int component, unsigned char level) {
    const unsigned char* levels = KovTRACE_TraceArray;
    return levels != nullptr && levels[kKovTraceOnByte] != 0 && (levels[component] & level) != 0;
}

// Starts the trace. `path` (at most kKovTracePathMax characters) is the trace
// file, or null to take TRACE_FILE from the settings file; `levels` is the
// COMPONENT_LEVEL text to use when ZEL_TRACE_SETTINGS is not set (the
// settings file wins when it is); `format`, `append` are the defaults that
// TRACE_FORMAT and APPEND override; `max_mib` is the size limit in MiB (0:
// none); `proc_lock` a descriptor for the process lock, 0 for none.
// Result 0, or 6 when TRACE_FILE is missing or not a plain name, the file
// cannot be opened safely, the trace is already started, or the shared level
// array cannot be made: tracing is then off, but the module counts as started
// and KovTRACE_Term cleans up.
int KovTRACE_Init(const char* path, const char* levels, int format, const char* program,
                  int max_mib, int append, int proc_lock);

// Ends the trace: closes the file and the process-lock descriptor, removes the
// shared level array and sets KovTRACE_TraceArray to null.
void KovTRACE_Term();

// Write one line for the function named in KovTRACE_Function. They do not
// test the levels (the caller does). A null format writes a line without a
// message.
void KovTRACE_PError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void KovTRACE_PWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void KovTRACE_PInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void KovTRACE_PDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void KovTRACE_PEnter(const char* format, ...) __attribute__((format(printf, 1, 2)));
void KovTRACE_PReturn(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats and writes one line with the given level name, function name and
// optional identifier. The level bit is informational.
void KovTRACE_PTrace(const char* level, int level_bit, const char* function, const char* identifier,
                     const char* format, va_list args);

// Takes new levels (50 bytes, usually from the system parameters): byte 0
// turns tracing on (non-zero) or off, bytes 1 to 49 become the raw masks of
// components 1 to 49; component 0 keeps its mask. Does nothing while the
// trace is not started.
void KovTRACE_Update(const char* levels);

// A malloc'd copy of `text` in which the word after each occurrence of
// `keyword` (any case) reads "xxxxxxxx": the keyword, " \"xxxxxxxx\" ", then
// the text after the hidden word and its blanks. The hidden word may follow
// '=' or ':' and may be quoted (blanks inside quotes stay hidden). Null when
// text or keyword is null or empty, the keyword does not occur, or memory
// runs out. The caller frees the result.
char* KovTRACE_MaskPassword(const char* text, const char* keyword);

// A malloc'd copy of `text` with '"', '&', '\'', '<' and '>' written as XML
// entities and each backslash doubled; null unless the trace layout is XML
// and text is not null. Trace lines escape their own contents, so a text
// given to a level operation must not be escaped again.
char* KovTRACE_EscapeString(const char* text);

// Makes the process-lock descriptor for process mode: "/tmp/ZELTRACE<pid>",
// created exclusively (never through a link, mode 0600) and removed at once,
// so that only the open descriptor remains; never descriptor 0. Result the
// descriptor, or -1.
int KovTRACE_CreateProcessLock();

// --- Module internals, open to the module's tests. ---

// Creates, removes and returns the lock file at `path` as above.
int KovTRACEP_CreateLockFile(const char* path);

// The parts of one line.
struct KovTraceLine {
    long pid = 0;
    long ppid = 0;
    unsigned long long tid = 0;
    struct timeval when = {};  // shown in local time
    const char* level = "";
    const char* function = nullptr;
    const char* identifier = nullptr;  // null: none
    const char* message = nullptr;     // null: none
    const char* program = nullptr;     // XML attribute
};

// The bytes of one line in the given layout, secrets masked and, in XML,
// every text escaped.
std::string KovTRACEP_FormatLine(int format, const KovTraceLine& line);

#endif  // PLATFORM_ZELTRACE_H_
