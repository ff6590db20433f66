// Row access shared by every catalogue table module: statements with their
// parameters, the classified handling of driver failures, the trace lines
// every module writes, and query cursors kept in the connection's database
// context between a query and its continuation calls.
//
// A table module (users and groups in zelid, printers, folders, application
// groups and the rest) states only its tables, its statement texts and its
// records; the steps below do the rest the same way everywhere:
//
//   - KovCAT_Write runs one INSERT, UPDATE or DELETE: allocate, (prepare),
//     bind every parameter, execute, release; the first failure stands.
//   - KovCAT_Query serves a family's Query and QueryNext alike: it opens a
//     result set in the family's cursor (or continues the open one), fetches
//     one row into the cursor's fetch buffer, hands it to the family's copy
//     routine and closes the cursor at the end, on a failure, or after the
//     one row of a single-row read.
//   - The lower steps (KovCATStmt_*, KovCAT_Fetch, KovCAT_CursorClose) serve
//     families whose objects span several rows and read ahead.
//
// Every value reaches the database as a bound parameter; a statement text is
// made only of fixed templates, qualified table names and markers. Units of
// work belong to the caller (KovDB_Init ... KovDB_Term); nothing here
// commits except the error check's roll-back of an unexpected failure.

#ifndef CATALOG_ZELCATROW_H_
#define CATALOG_ZELCATROW_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "db/zelsys.h"
#include "platform/zelsrcloc.h"

// Query cursors of the catalogue families: the index of each family's
// cursor in KovDBContext::cursors.
enum KovCatCursor : int {
    kKovCatCursorUser = 0,
    kKovCatCursorGroup = 1,
    kKovCatCursorUsrGrpId = 2,
};

// Column kinds, and how each is bound.
enum KovCatKind : int {
    kKovCatInt = 0,       // 32-bit signed; SQL_C_LONG / SQL_INTEGER
    kKovCatShort = 1,     // 16-bit; SQL_C_SHORT / SQL_SMALLINT
    kKovCatText = 2,      // text of `size` characters; SQL_C_CHAR / SQL_VARCHAR
    kKovCatByte = 3,      // one byte; SQL_C_BINARY / SQL_BINARY
    kKovCatDate = 4,      // 64-bit KovDateType; SQL_C_SBIGINT / the context's date type
    kKovCatLongText = 5,  // heap text up to 32,700 characters; SQL_LONGVARCHAR
};

inline constexpr int kKovCatLongTextMax = 32700;

// One input parameter. `value` points at the caller's field (a text may be
// null: it is bound as the empty text). A secret parameter (a password) is
// never shown in a trace line.
struct KovCatParam {
    KovCatKind kind;
    const void* value;
    int size;  // texts: the column's length in characters
    bool secret;
};

inline KovCatParam KovCAT_Int(const std::int32_t* v) {
    return {kKovCatInt, v, 0, false};
}
inline KovCatParam KovCAT_Short(const void* v) {
    return {kKovCatShort, v, 0, false};
}
inline KovCatParam KovCAT_Text(const char* v, int n, bool secret = false) {
    return {kKovCatText, v, n, secret};
}
inline KovCatParam KovCAT_Byte(const char* v) {
    return {kKovCatByte, v, 1, false};
}
inline KovCatParam KovCAT_Date(const std::int64_t* v) {
    return {kKovCatDate, v, 0, false};
}
inline KovCatParam KovCAT_LongText(const char* v) {
    return {kKovCatLongText, v, kKovCatLongTextMax, false};
}

// One result column, bound into the family's fetch buffer: the value at
// byte offset `value` and its length/indicator at `indicator`. Texts need
// size + 1 bytes of room.
struct KovCatColumn {
    KovCatKind kind;
    std::size_t value;
    std::size_t indicator;
    int size;
};

// What the driver's "no data" (100) means for a write.
enum KovCatNoData : int {
    kKovCatNoDataCheck = 0,  // classified by the error check (its result, normally 11)
    kKovCatNoData11 = 1,     // 11 without the error check
    kKovCatNoDataOk = 2,     // success
};

// --- Tracing (component 8, the database layer) ------------------------------

// Each writes one line for `function` when the level is on.
void KovCAT_TraceEnter(const char* function);
void KovCAT_TraceReturn(const char* function, int rc);
void KovCAT_TraceInfo(const char* function, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void KovCAT_TraceError(const char* function, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void KovCAT_TraceWarn(const char* function, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The acting user of the connection (its logged-on user id), for the
// "by user %s" of the info lines.
const char* KovCAT_ActingUser(const KovServer* server);

// The statement text as an execute failure shows it: whole up to 255
// characters, else a note that it is too long.
const char* KovCAT_SqlForTrace(const std::string& sql);

// --- Statements ---------------------------------------------------------------

// One statement of a module function. Parameter values are copied into
// `slots` when bound, so the record may change before execution without
// changing what is written, and a text without terminator is cut at its
// column length.
struct KovCatSlot {
    ZelSQLLEN indicator;
    std::int64_t number;
    std::string text;
};

struct KovCATStmt {
    KovServer* server;
    KovDBContext* ctx;
    const char* unit;      // source unit named in message 13 ("zelid")
    const char* function;  // trace name of the module function
    ZelSQLHSTMT stmt;
    int warn;  // execute failures traced as warnings rather than errors
    std::string sql;
    std::deque<KovCatSlot> slots;
};

// Starts a statement record; 6 without a database context.
int KovCATStmt_Start(KovCATStmt* st, KovServer* server, const char* unit, const char* function);

// Each step returns 0 or the classified result of the failing driver call
// (mode 0, default 6, except the execute: mode 1 with the given default).
int KovCATStmt_Alloc(KovCATStmt* st, ZelSrcLoc at = ZelSrcLoc::current());
int KovCATStmt_Prepare(KovCATStmt* st, ZelSrcLoc at = ZelSrcLoc::current());
// Binds parameters `first`, `first` + 1, ... in order; the first failing
// bind stops the sequence.
int KovCATStmt_Bind(KovCATStmt* st, int first, std::span<const KovCatParam> params,
                    ZelSrcLoc at = ZelSrcLoc::current());
// Executes the prepared statement (`direct` 0) or the text directly.
int KovCATStmt_Execute(KovCATStmt* st, int direct, int default_rc, KovCatNoData no_data,
                       ZelSrcLoc at = ZelSrcLoc::current());
// Releases the statement; `rc` is the result so far, which a failing
// release replaces only when it was 0.
int KovCATStmt_Free(KovCATStmt* st, int rc, ZelSrcLoc at = ZelSrcLoc::current());

// One write: allocate, prepare unless `direct`, bind, execute, release.
struct KovCatWrite {
    const char* unit;
    const char* function;
    std::string sql;
    std::vector<KovCatParam> params;
    int direct;      // executed without a prepare
    int default_rc;  // of the execute's error check: 5 where a duplicate is "exists"
    KovCatNoData no_data;
    int warn;  // execute failures traced as warnings
};
int KovCAT_Write(KovServer* server, const KovCatWrite& write, ZelSrcLoc at = ZelSrcLoc::current());

// --- Query cursors ----------------------------------------------------------

// The cursor of a family, or null without a context.
KovDBQueryCursor* KovCAT_Cursor(KovServer* server, int family);

// Fetches the next row into the cursor's fetch buffer. 0 a row (the row
// count grows by one); 11 no more rows; else the classified failure.
int KovCAT_Fetch(KovServer* server, KovDBQueryCursor* cursor, const char* unit,
                 const char* function, ZelSrcLoc at = ZelSrcLoc::current());

// Closes the cursor: clears its statement and fetch buffer and releases
// the statement. `rc` is the result so far; a failed release replaces it
// only when `release_counts` is set and rc was 0.
int KovCAT_CursorClose(KovServer* server, KovDBQueryCursor* cursor, int rc, int release_counts,
                       const char* unit, ZelSrcLoc at = ZelSrcLoc::current());

// Binds the columns into the cursor's fetch buffer; the first failing bind
// gives the classified result.
int KovCAT_BindColumns(KovServer* server, KovDBQueryCursor* cursor,
                       std::span<const KovCatColumn> columns, const char* unit,
                       ZelSrcLoc at = ZelSrcLoc::current());

// A text column of the fetch buffer as the caller's field receives it: the
// empty text when NULL, else the fetched text cut to `size` - 1 bytes.
void KovCAT_CopyText(char* out, std::size_t size, const char* fetched, ZelSQLLEN indicator);

// One query call of a family. On an open (`open` set) the statement text,
// parameters and columns are used; a continuation reads on in the open
// result set. `deliver` copies the fetched row from the buffer into the
// caller's record (0, or 11 to end the rows, or 9); it runs before the
// cursor is closed.
struct KovCatQuery {
    const char* unit;
    const char* function;
    int family;
    int open;
    std::string sql;
    std::vector<KovCatParam> params;
    int prepare;  // prepare and execute instead of executing directly
    std::size_t buffer_size;
    std::vector<KovCatColumn> columns;
    // Called once on open, after the buffer is allocated (zeroed): the
    // family may keep state between calls in it.
    void (*init_buffer)(void* buffer, const void* user);
    int (*deliver)(const void* buffer, void* record, const void* user);
    const void* user;  // passed to the two routines
    void* record;
    int single_row;  // close after the delivered row; a failed release counts
};
int KovCAT_Query(KovServer* server, KovCatQuery* query);

// --- Filters of the identity queries ------------------------------------------

// A filter text as the identity queries take it: a list of decimal ids
// separated by commas (blanks allowed), or a LIKE pattern in single quotes
// with a doubled quote standing for one quote.
struct KovCatFilter {
    int is_pattern;
    std::vector<std::int32_t> ids;
    std::string pattern;
};
// 0, or 6 for a text of neither form.
int KovCAT_ParseFilter(const char* text, KovCatFilter* filter);
// " IN (?, ?, ...)" or " = ?" for the ids of a filter.
std::string KovCAT_IdMarkers(std::size_t count);

#endif  // CATALOG_ZELCATROW_H_
