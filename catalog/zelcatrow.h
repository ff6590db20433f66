// Row access shared by every catalogue table module: a table described by
// its column table, the writes and the query cursors of a family, the body
// every entry shares, and the parsing of the identity filters.
//
// A table module (users and groups in zelid, printers, folders, application
// groups and the rest) states its column tables, its statement texts where
// they are its own, and its rules; the statements themselves are the
// database core's KovDBStmt (db/zelstmt.h), which binds, runs, classifies,
// traces and frees them the same way everywhere:
//
//   - KovCAT_Write runs one INSERT, UPDATE or DELETE: allocate, (prepare),
//     bind every parameter, execute, release; the first failure stands.
//     KovCAT_InsertSql/KovCAT_UpdateSql and KovCAT_Fields make the write of
//     a whole record from its table.
//   - KovCAT_Query serves a family's Query and QueryNext alike: it opens a
//     result set in the family's cursor (or continues the open one), fetches
//     one row into the cursor's buffer, hands it to the family's copy routine
//     and closes the cursor at the end, on a failure, or after the one row of
//     a single-row read.
//
// Every value reaches the database as a bound parameter; a statement text is
// made only of fixed templates, qualified table names and markers. Units of
// work belong to the caller (KovDB_Init ... KovDB_Term); nothing here
// commits except the error check's roll-back of an unexpected failure.

#ifndef CATALOG_ZELCATROW_H_
#define CATALOG_ZELCATROW_H_

#include <cstddef>
#include <cstdint>
#include <new>
#include <source_location>
#include <span>
#include <string>
#include <vector>

#include "db/zelstmt.h"
#include "db/zelsys.h"
#include "db/zelsys_trace.h"

// Query cursors of the catalogue families: the index of each family's
// cursor in KovDBContext::cursors.
enum KovCatCursor : int {
    kKovCatCursorUser = 0,
    kKovCatCursorGroup = 1,
    kKovCatCursorUsrGrpId = 2,
};

// A catalogue table: its system-table index (KovDBTable), its columns in
// table order, how many leading columns make its key, and the column that
// is never traced (a password; -1: none).
struct KovCatTable {
    int table;
    std::span<const KovDBColumn> columns;
    int keys;
    int secret = -1;
};

// The qualified name of system table `index`.
const char* KovCAT_Table(KovServer* server, int index);
// "INSERT INTO t VALUES (?, ...)" over every column of the table.
std::string KovCAT_InsertSql(KovServer* server, const KovCatTable& table);
// "UPDATE t SET c = ?, ... WHERE key = ? ..." over the non-key columns.
std::string KovCAT_UpdateSql(KovServer* server, const KovCatTable& table);
// "SELECT c0, c1, ... FROM t" over every column.
std::string KovCAT_SelectSql(KovServer* server, const KovCatTable& table);
// The parameters of a record's row: every column in table order, or (for
// an update) the non-key columns and then the key.
std::vector<KovDBParam> KovCAT_Fields(const KovCatTable& table, const void* record);
std::vector<KovDBParam> KovCAT_UpdateFields(const KovCatTable& table, const void* record);

// The body every entry shares: 6 when `ok` is false or the record has no
// database context, 9 when memory runs out, else what `run` returns; the
// result is traced on the way out.
template <typename Run>
int KovCAT_Guarded(KovServer* server, const char* function, bool ok, Run run) {
    int rc = 6;
    if (ok && KovDBP_Context(server)) {
        try {
            rc = run();
        } catch (const std::bad_alloc&) {
            rc = 9;
        }
    }
    return KovDBP_TraceReturn(function, rc);
}

// --- Writes -------------------------------------------------------------------

// What the driver's "no data" (100) means for a write.
enum KovCatNoData : int {
    kKovCatNoDataCheck = 0,  // classified by the error check (its result, normally 11)
    kKovCatNoData11 = 1,     // 11 without the error check
    kKovCatNoDataOk = 2,     // success
};

// One write: allocate, prepare unless `direct`, bind, execute, release. The
// execute is classified in mode 1 with `default_rc` (5 where a duplicate is
// "exists"); its failures are traced as errors, or as warnings with `warn`.
struct KovCatWrite {
    const char* unit;      // source unit named in message 13 ("zelid")
    const char* function;  // trace name
    std::string sql;
    std::vector<KovDBParam> params;
    int direct = 0;
    int default_rc = 6;
    KovCatNoData no_data = kKovCatNoDataCheck;
    int warn = 0;
};
int KovCAT_Write(KovServer* server, const KovCatWrite& write,
                 std::source_location at = std::source_location::current());

// How a family writes a table: executed directly or prepared, the execute's
// classification default, and what "no data" means.
struct KovCatHow {
    int direct = 0;
    int default_rc = 6;
    KovCatNoData no_data = kKovCatNoDataCheck;
};
// Inserts the record's row; updates the row of the record's key.
int KovCAT_Insert(KovServer* server, const char* unit, const char* function,
                  const KovCatTable& table, const void* record, KovCatHow how,
                  std::source_location at = std::source_location::current());
int KovCAT_Update(KovServer* server, const char* unit, const char* function,
                  const KovCatTable& table, const void* record, KovCatHow how,
                  std::source_location at = std::source_location::current());

// One optional key of a delete: it takes part when its value is not 0.
struct KovCatKey {
    const char* column;
    const std::int32_t* value;
};
// Deletes the rows of the keys given, in their order; with none given it
// returns 6 before any statement is made: a delete of the whole table is
// never what a caller means.
int KovCAT_DeleteByKeys(KovServer* server, const char* unit, const char* function, int table,
                        std::span<const KovCatKey> keys, KovCatHow how,
                        std::source_location at = std::source_location::current());

// --- Queries -------------------------------------------------------------------

// The cursor of a family, or null without a context.
KovDBQueryCursor* KovCAT_Cursor(KovServer* server, int family);

// One query call of a family. On an open (`open` set) the statement text
// and parameters are run and the columns bound into a buffer laid out as
// the record (`record_size` bytes); a continuation reads on in the open
// result set. `deliver` copies the fetched row into the caller's record
// (0, or 11 to end the rows; null: every column copied); it runs before the
// cursor is closed and sees the `options` the open kept in the cursor.
struct KovCatQuery {
    const char* unit;
    const char* function;
    int family;
    int open = 0;
    std::string sql = {};
    std::vector<KovDBParam> params = {};
    int prepare = 0;  // prepare and execute instead of executing directly
    std::span<const KovDBColumn> columns = {};
    std::size_t record_size = 0;
    std::uint32_t options = 0;
    int (*deliver)(const KovDBRow& row, void* record, std::uint32_t options) = nullptr;
    void* record = nullptr;
    int single_row = 0;  // close after the delivered row; a failed release counts
    std::source_location at = std::source_location::current();
};
int KovCAT_Query(KovServer* server, KovCatQuery* query);

// The continuation entry of a family: its trace lines around `next`, which
// calls the family's query entry with the cursor's state set to 1.
template <typename Next>
int KovCAT_QueryNext(KovServer* server, const char* function, int family, Next next) {
    KovDBP_TraceEnter(function);
    KovDBQueryCursor* cursor = KovCAT_Cursor(server, family);
    if (cursor) cursor->state = 1;
    KovDBP_TraceInfo(function,
                     "Fetches the next rowset of data from the result set (current cnt = %d)",
                     cursor ? cursor->rows : 0);
    return KovDBP_TraceReturn(function, next());
}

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

// --- Earlier names -------------------------------------------------------------
//
// The names the instance-creation program still uses; new code uses the
// database core's (db/zelstmt.h).

using KovCatKind = KovDBType;
using KovCatParam = KovDBParam;
inline constexpr KovDBType kKovCatInt = kKovDBInt;
inline constexpr KovDBType kKovCatShort = kKovDBShort;
inline constexpr KovDBType kKovCatText = kKovDBText;
inline constexpr KovDBType kKovCatByte = kKovDBByte;
inline constexpr KovDBType kKovCatDate = kKovDBDate;
inline constexpr KovDBType kKovCatLongText = kKovDBLongText;
inline constexpr int kKovCatLongTextMax = kKovDBLongTextMax;
inline KovDBParam KovCAT_Int(const std::int32_t* v) {
    return KovDBParam::Int(v);
}
inline KovDBParam KovCAT_Short(const void* v) {
    return KovDBParam::Short(v);
}
inline KovDBParam KovCAT_Text(const char* v, int n, bool secret = false) {
    return KovDBParam::Text(v, n, secret);
}
inline KovDBParam KovCAT_Byte(const char* v) {
    return KovDBParam::Byte(v);
}
inline KovDBParam KovCAT_Date(const std::int64_t* v) {
    return KovDBParam::Date(v);
}
inline KovDBParam KovCAT_LongText(const char* v) {
    return KovDBParam::LongText(v);
}

// A statement run step by step: a KovDBStmt with the handle and the text
// in view.
struct KovCATStmt {
    KovServer* server = nullptr;
    KovDBContext* ctx = nullptr;
    const char* unit = "";
    const char* function = "";
    ZelSQLHSTMT stmt = nullptr;  // the handle of `owner`, for the caller's own calls
    std::string sql;
    KovDBStmt owner;
};
// 6 without an open connection.
int KovCATStmt_Start(KovCATStmt* st, KovServer* server, const char* unit, const char* function);
int KovCATStmt_Alloc(KovCATStmt* st, std::source_location at = std::source_location::current());
// Executes `sql` prepared (`direct` 0) or directly; mode 1 with `default_rc`.
int KovCATStmt_Execute(KovCATStmt* st, int direct, int default_rc, KovCatNoData no_data,
                       std::source_location at = std::source_location::current());
// Releases the statement; a failing release replaces `rc` only when it was 0.
int KovCATStmt_Free(KovCATStmt* st, int rc,
                    std::source_location at = std::source_location::current());

#endif  // CATALOG_ZELCATROW_H_
