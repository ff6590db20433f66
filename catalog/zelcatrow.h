// Row access shared by every catalogue table module: a table described by
// its column tables, the writes and the query cursors of a family, the body
// every entry shares, and the texts that reach a family from outside (the
// identity filters and the name conditions).
//
// A table module (users and groups in zelid, storage sets and nodes in zelsm,
// application groups and their permissions in zelag, and the rest) states
// its column tables, its statement texts where they are its own, and its
// rules; the statements themselves are the database core's KovDBStmt
// (db/zelstmt.h), which binds, runs, classifies, traces and frees them the
// same way everywhere:
//
//   - KovCAT_Write runs one INSERT, UPDATE or DELETE: allocate, (prepare),
//     bind every parameter, execute, release; the first failure stands.
//     KovCAT_Insert/KovCAT_Update write a whole record from its table,
//     KovCAT_WriteRows one prepared statement for many rows,
//     KovCAT_DeleteByKeys a delete by the keys given (never by none), and
//     KovCAT_BatchDelete a delete by a long list of values, a batch of them
//     per execution.
//   - KovCAT_Query serves a family's Query, QueryNext and GetInfo alike: it
//     opens a result set in the family's cursor (or continues the open one,
//     or runs in a cursor of its own for a read of one object), delivers one
//     object into the caller's record and closes the cursor at the end, on
//     a failure, or after the one object of a single-object read. An object
//     is one row, or consecutive rows with the same key folded together.
//
// Every value reaches the database as a bound parameter; a statement text is
// made only of fixed templates, qualified table names, checked operators and
// markers. Units of work belong to the caller (KovDB_Init ... KovDB_Term);
// nothing here commits except the error check's roll-back of an unexpected
// failure.

#ifndef CATALOG_ZELCATROW_H_
#define CATALOG_ZELCATROW_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "db/zelstmt.h"
#include "db/zelsys.h"
#include "db/zelsys_trace.h"
#include "platform/zelsrcloc.h"

// Query cursors of the catalogue families: the index of each family's
// cursor in KovDBContext::cursors.
enum KovCatCursor : int {
    kKovCatCursorUser = 0,
    kKovCatCursorGroup = 1,
    kKovCatCursorUsrGrpId = 2,
    kKovCatCursorStorageSet = 3,
    kKovCatCursorApplGroup = 4,
    kKovCatCursorApplGroupId = 5,
    // Named queries, printers, resource handles, annotations, cabinets.
    kKovCatCursorNamedQuery = 6,
    kKovCatCursorPrinter = 7,
    kKovCatCursorPrinterId = 8,
    kKovCatCursorPrinterOptions = 9,
    kKovCatCursorResHandle = 10,
    kKovCatCursorAnn = 11,
    kKovCatCursorCabinet = 12,
    kKovCatCursorCabinetId = 13,
    // 16 to 20: folders (zelfol.h) and applications (zelapp.h).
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

// The body every entry shares: kKovCSFailed when `ok` is false or the record has no
// database context, kKovCSNoMemory when memory runs out, else what `run` returns; the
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

// A statement text a thread keeps between calls. Some reads run in every
// request's binding, and their text depends only on a few names (the
// qualified tables, the shape of the read) and the engine: spelling it out
// again each time cost more than the read. `key` joins those names.
struct KovCatKeptText {
    std::string key;
    int kind = -1;
    std::string sql;
};

// The kept text, made again by `make` when the key or the engine changed.
template <typename Make>
const std::string& KovCAT_KeptText(KovServer* server, KovCatKeptText* kept, const std::string& key,
                                   Make make) {
    const KovDBContext* ctx = KovDBP_Context(server);
    const int kind = ctx ? static_cast<int>(ctx->kind) : -1;
    if (kept->sql.empty() || kept->kind != kind || kept->key != key) {
        std::string sql = make();
        kept->key = key;
        kept->kind = kind;
        kept->sql = std::move(sql);
    }
    return kept->sql;
}

// kKovCSNoMemory after the trace line every family leaves when memory runs out.
int KovCAT_OutOfMemory(const char* function);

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
    // When set, binds the parameters in place of `params`: for values that
    // are bound in place rather than copied (binary data).
    std::function<int(KovDBStmt* stmt)> bind = {};
};
int KovCAT_Write(KovServer* server, const KovCatWrite& write, ZelSrcLoc at = ZelSrcLoc::current());

// How a family writes a table: executed directly or prepared, the execute's
// classification default, what "no data" means, and whether a failed
// execute is traced as a warning rather than an error.
struct KovCatHow {
    int direct = 0;
    int default_rc = 6;
    KovCatNoData no_data = kKovCatNoDataCheck;
    int warn = 0;
};
// Inserts the record's row; updates the row of the record's key.
int KovCAT_Insert(KovServer* server, const char* unit, const char* function,
                  const KovCatTable& table, const void* record, KovCatHow how,
                  ZelSrcLoc at = ZelSrcLoc::current());
int KovCAT_Update(KovServer* server, const char* unit, const char* function,
                  const KovCatTable& table, const void* record, KovCatHow how,
                  ZelSrcLoc at = ZelSrcLoc::current());

// A permission row of one owner (a cabinet, a folder): the row's id, the
// owner's key column and value, and the value columns with their
// parameters. An add inserts id, owner and the values in that order; an
// update sets the values of the row of that owner and id.
struct KovCatIdRow {
    int table;  // kKovTbl... of the permission table
    const char* owner_column;
    const std::int32_t* owner;
    const std::int32_t* id;
    std::vector<const char*> value_columns;
    std::vector<KovDBParam> values;  // one per value column, in their order
};
int KovCAT_IdRowAddUpdate(KovServer* server, const char* unit, const char* function, int add,
                          const KovCatIdRow& row, KovCatHow how,
                          ZelSrcLoc at = ZelSrcLoc::current());

// One row per call of `row`: a statement prepared once, executed for rows
// 0 to count-1 with the parameters `row` gives for each (reset between
// rows); the first failure ends the writing. No statement for no rows.
int KovCAT_WriteRows(KovServer* server, const char* unit, const char* function,
                     const std::string& sql, KovCatHow how, std::size_t count,
                     const std::function<std::vector<KovDBParam>(std::size_t)>& row,
                     ZelSrcLoc at = ZelSrcLoc::current());

// One key of a delete, an INTEGER or SMALLINT: it takes part when its value
// is not 0, or always when `always` is set.
struct KovCatKey {
    const char* column;
    const void* value;
    KovDBType type = kKovDBInt;
    int always = 0;
};
// Deletes the rows of the keys given, in their order; with none given it
// returns kKovCSFailed before any statement is made: a delete of the whole table is
// never what a caller means.
int KovCAT_DeleteByKeys(KovServer* server, const char* unit, const char* function, int table,
                        std::span<const KovCatKey> keys, KovCatHow how,
                        ZelSrcLoc at = ZelSrcLoc::current());

// A delete by a list of values, a batch of them per execution of one
// statement: the head ("DELETE FROM t WHERE agid = ?") with its parameters,
// then the clause of a batch of n values and the values themselves. A batch
// that finds nothing lets the next run; the result is 0 when any batch
// deleted a row, kKovCSNotFound when none did, or the first failure (classified with
// default 6, in execute mode).
struct KovCatBatch {
    const char* unit;
    const char* function;
    std::string head = {};
    std::vector<KovDBParam> fixed = {};
    std::size_t count = 0;  // values in the list
    // How many values the next batch takes of the `left` remaining.
    std::size_t (*size)(std::size_t left, int kind) = nullptr;
    // The text a batch of n values appends to the head.
    std::function<std::string(std::size_t n)> clause = {};
    // Binds value i of the list as the next parameter.
    std::function<int(KovDBStmt* stmt, std::size_t i)> bind = {};
};
int KovCAT_BatchDelete(KovServer* server, const KovCatBatch& batch,
                       ZelSrcLoc at = ZelSrcLoc::current());
// The batch sizes of the two kinds of list (`kind` is the engine's KovDBKind;
// up to 500 values a batch, 10 on ORACLE):
//   - blocks (resource handles): whole hundreds of what is left, at most
//     1,000, else whole tens, else the rest; 1,234 values go as 1,000, 200,
//     30 and 4 (on ORACLE 1,230 and 4; at most 10,000 a batch, so that a
//     statement stays within what an engine takes);
//   - runs (annotations by load): at most the limit, rounded down to whole
//     hundreds, else whole tens; 1,234 values go as 500, 500, 200, 30 and 4
//     (on ORACLE 123 batches of 10 and one of 4).
std::size_t KovCAT_BatchBlocks(std::size_t left, int kind);
std::size_t KovCAT_BatchRuns(std::size_t left, int kind);

// --- Queries -------------------------------------------------------------------

// The cursor of a family, or null without a context.
KovDBQueryCursor* KovCAT_Cursor(KovServer* server, int family);

// An object made of several rows: consecutive rows with the same value in
// column `key` (an INTEGER; -1: every row of the result set is the one
// object). The query's `deliver` starts the object from its first row;
// `merge` adds each further row of it (0, or the failure that ends the
// query).
struct KovCatFold {
    int key;
    int (*merge)(const KovDBRow& row, void* record, std::uint32_t options);
};

// The permission row that applies among several of one object: a held
// public row (id 0) gives way to any other, another row only to a smaller
// non-zero id. So the row of the smallest non-zero id wins, and the public
// row only when it is alone.
inline bool KovCAT_Applies(std::int32_t held, std::int32_t candidate) {
    return held == 0 || (candidate != 0 && candidate < held);
}

// One query call of a family. On an open (`open` set) the statement text
// and parameters are run and the columns bound into a buffer laid out as
// the record (`record_size` bytes); a continuation reads on in the open
// result set. `deliver` copies the fetched row into the caller's record
// (0, or kKovCSNotFound to end the rows; null: every column copied); it runs before the
// cursor is closed and sees the `options` the open kept in the cursor.
//
// A read of one object (GetInfo) passes a cursor of its own, so that a
// query of the family left open by the caller is not disturbed.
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
    const KovCatFold* fold = nullptr;
    KovDBQueryCursor* cursor = nullptr;  // instead of the family's
    int cancellable = 0;                 // runs and fetches follow the cancel protocol
    // Binds the result columns after those of `columns` (binary data, which
    // a column table does not describe) into the fetch buffer of the open.
    int (*bind_more)(KovDBStmt* stmt, void* buffer) = nullptr;
    ZelSrcLoc at = ZelSrcLoc::current();
};
int KovCAT_Query(KovServer* server, KovCatQuery* query);

// Ends the text of a query over a permission table. Reading the row that
// applies to one holder (`get_info`): restricts it to holder *id and the
// ids of the security-id list `sec_ids`, the given id first, and binds
// them (`ids` keeps the list's ids alive until the query has run);
// otherwise makes the query read-only. 0, or kKovCSFailed for a list of neither form.
int KovCAT_HolderRows(KovServer* server, const char* sec_ids, const std::int32_t* id,
                      std::vector<std::int32_t>* ids, bool get_info, KovCatQuery* query);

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

// A long text column as a record receives it: a malloc'd copy when it is
// not NULL and not empty, else null. 0, or kKovCSNoMemory when the copy cannot be made.
int KovCAT_HeapText(const KovDBRow& row, int column, const char* fetched, char** out);

// --- Filters of the identity queries ------------------------------------------

// A filter text as the identity queries take it: a list of decimal ids
// separated by commas (blanks allowed), or a LIKE pattern in single quotes
// with a doubled quote standing for one quote.
struct KovCatFilter {
    int is_pattern;
    std::vector<std::int32_t> ids;
    std::string pattern;
};
// 0, or kKovCSFailed for a text of neither form.
int KovCAT_ParseFilter(const char* text, KovCatFilter* filter);
// " IN (?, ?, ...)" or " = ?" for the ids of a filter.
std::string KovCAT_IdMarkers(std::size_t count);

// --- Name conditions ------------------------------------------------------------
//
// A name condition of the folder, application-group and cabinet queries: an
// operator and quoted names, of one of these forms (blanks allowed around
// each part, the words in any case):
//
//   = 'name'   == 'name'   'name'   LIKE 'pattern'   IN ('a', 'b', ...)
//
// The operator comes from this list only and the names are always bound,
// so nothing of the text reaches a statement. In the forms with one name
// the text between the first and the last quote is the name, with doubled
// quotes read as one when every quote in it is doubled, and as it stands
// otherwise ("= 'it's'" is the name it's); in an IN list every quote inside
// a name must be doubled.
struct KovCatNameCond {
    std::string op;                   // "=", "LIKE" or "IN"
    std::vector<std::string> values;  // the names, in marker order
};
// 0, or kKovCSNotPossible for any other text (also a name longer than `max` bytes).
int KovCAT_ParseNameCond(const char* text, KovCatNameCond* cond, std::size_t max = 60);
// The operator and its markers: "= ?", "LIKE ?", "IN (?, ?)".
std::string KovCAT_NameCondSql(const KovCatNameCond& cond);
// Appends the names as VARCHAR(60) parameters; they point into `cond`.
void KovCAT_NameCondParams(const KovCatNameCond& cond, std::vector<KovDBParam>* params);

#endif  // CATALOG_ZELCATROW_H_
