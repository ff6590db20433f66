// Trace lines of the database layer: the level test, the entry and "RC=%d"
// lines of a routine, and the lines of a statement that failed to prepare,
// run or fetch, or of a value that failed to bind. Every routine of the
// database layer and of the catalogue writes them alike, as the database
// component.
//
// The level test is inline at every call, so a trace that is off costs a
// pointer test and a byte read; nothing is formatted behind it. Statements
// of 256 characters or more are never written out: the line points to the
// database's own diagnostics instead. Bound values reach a line only
// through the bind-failure lines below.

#ifndef DB_ZELSYS_TRACE_H_
#define DB_ZELSYS_TRACE_H_

#include "platform/zeltrace.h"
#include "wire/zelserver.h"

inline bool KovDBP_TraceOn(unsigned char level) {
    return KovTRACE_On(kKovTraceCompDatabase, level);
}
inline void KovDBP_TraceEnter(const char* function) {
    if (!KovDBP_TraceOn(kKovTraceEnter)) return;
    KovTRACE_Function = function;
    KovTRACE_PEnter(nullptr);
}
// Writes "RC=%d" for `function` and hands `rc` back.
inline int KovDBP_TraceReturn(const char* function, int rc) {
    if (KovDBP_TraceOn(kKovTraceEnter)) {
        KovTRACE_Function = function;
        KovTRACE_PReturn("RC=%d", rc);
    }
    return rc;
}
// The connection's user id as trace lines name it ("" without a record).
inline const char* KovDBP_TraceUser(const KovServer* server) {
    return server ? server->msg_info.user_id : "";
}

// A statement (or condition) as a line shows it: texts of 256 characters
// or more are replaced by a pointer to the database's own diagnostics.
const char* KovDBP_SqlForTrace(const char* sql);

// Lines of a routine's work, written when their level is on. TraceEntry
// writes the entry line and then the information line of what the routine
// is about to do.
void KovDBP_TraceEntry(const char* function, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void KovDBP_TraceInfo(const char* function, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void KovDBP_TraceError(const char* function, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void KovDBP_TraceWarn(const char* function, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The failure lines of statements (db/zelstmt.h writes them); each tests
// its level itself.
void KovDBP_TracePrepare(const char* function, int sql_rc, const char* sql);
// kKovCSExists (a duplicate) and 15 (a lock conflict, tried again) are traced as
// warnings, 0 and kKovCSNotFound (no data, expected) not at all, anything else as an
// error.
void KovDBP_TraceExecute(const char* function, int sql_rc, int rc, const char* sql);
// The same line at a level the caller chose.
void KovDBP_TraceExecuteAt(const char* function, unsigned char level, int sql_rc, int rc,
                           const char* sql);
void KovDBP_TraceFetch(const char* function, int sql_rc);

// How a failed binding shows its value.
enum KovDBShown : int {
    kKovDBShowInt32,    // "%d"
    kKovDBShowInt16,    // "%d"
    kKovDBShowInt64,    // "%lld"
    kKovDBShowDouble,   // "%f"
    kKovDBShowText,     // "'%s'", or the length of a text over 255 characters
    kKovDBShowByte,     // "0x%X"
    kKovDBShowSecret,   // the parameter number and the driver's result only
    kKovDBShowUnknown,  // a pointer to the driver's trace
};
void KovDBP_TraceBind(const char* function, int param, KovDBShown shown, const void* value,
                      int sql_rc);

#endif  // DB_ZELSYS_TRACE_H_
