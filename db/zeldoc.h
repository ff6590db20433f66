// The document index: the index rows of an application group's documents
// in its segment tables (the tables themselves are db/zelseg.h's), and the
// load table.
//
// A search (zeldoc_query.cpp) turns a condition, an optional sort order and
// a list of segments into one UNION ALL statement over a batch of at most
// 16 segment tables, delivers its rows one call at a time and opens the
// next batch when a batch runs out, until every segment has been searched.
// The condition and the sort order are checked against the condition
// language of zelcond.h and written out again; every value is bound. The
// cursor of the search is the database context's (KovDBContext::doc_cursor
// and the state hung on doc_row), so a connection runs one search at a
// time, inside one unit of work. The same unit binds the columns of a
// segment-table row in their fixed order, as result columns for a search
// and as parameters for a load.
//
// The parameter form (zeldoc_parm.cpp) is the text "%d;%s;%s;%s": the
// number of parameters, their names (fields of the group or fixed document
// columns), their values in the same order, and the condition with a "?"
// in place of each value. It is parsed, typed by the fields it names and
// bound to the markers of every SELECT of a search statement.
//
// Rows are changed outside a search by:
//
//   - zeldoc_rows.cpp: one document's row updated (only the columns that
//     changed) or deleted, found by its old values;
//   - zeldoc_load.cpp: the rows of a load inserted through one prepared
//     INSERT, committed in batches; rows removed by load or by date through
//     a locking cursor and positioned deletes, committed in batches;
//   - zeldoc_loadtab.cpp: the load table "ZELLOAD" (one row per load): add,
//     delete in chunks of names, assign applications, query expired loads
//     and loads without an application.
//
// zeldoc_handle.cpp finds the rows a caller may see by the bytes they
// point at, for the requests that take a handle from a client.
//
// Every routine takes the connection record first, runs its statements as
// KovDBStmt (db/zelstmt.h), which reach the database only through the
// driver call table of the context and classify every failed driver call,
// and returns a result code: 0, kKovCSNotFound
// nothing (more) found, kKovCSNotPossible a name or argument refused before anything ran,
// kKovCSNoMemory out of memory, or the classified database result. Table, column and
// share-mode names are checked before they become part of a statement;
// every value is a bound parameter. Only loads, unloads and expiries commit
// (every ZEL_DB_DOC_LOAD_COMMIT_CNT or ZEL_DB_DOC_UNLOAD_COMMIT_CNT rows);
// everything else runs inside the caller's unit of work. The routines trace
// as the database component (zelsys_trace.h).

#ifndef DB_ZELDOC_H_
#define DB_ZELDOC_H_

#include <cstdint>
#include <string>

#include "db/zelstmt.h"
#include "db/zelsys.h"
#include "db/zelsys_trace.h"
#include "wire/zelxdrcs_ag.h"
#include "wire/zelxdrcs_doc.h"

// An application group's segment rows as a search takes them (made by the
// request layer, cut to the date range of the query). The search copies
// what it needs; the list stays the caller's.
struct KovSegList {
    std::uint16_t alloc;  // entries allocated
    std::uint16_t count;  // entries used
    KovSegment* segs;
};

// --- Search (zeldoc_query.cpp) ---------------------------------------------

// Starts a search and delivers its first result: 0 with one row in *doc
// (filled in place when *doc is a record, else a new one-block record is
// handed out) or, when `count` is given, one count (one per table of the
// batch, one per call; the caller adds them up); kKovCSNotFound when there is nothing
// to deliver; kKovCSNotPossible for a condition or sort order outside the condition
// language, or a sorted search over more tables than one statement may
// hold; kKovCSNoMemory, kKovCSCancelled, kKovCSFailed or a classified database result.
// `condition` is empty, plain ("WHERE ...") or in the parameter form;
// `order_by` is the text after ORDER BY or null; `max_rows` limits the rows
// of the search (0: no limit).
int KovDB_DocQuery(KovServer* server, KovApplGroup* group, const KovSegList* segs,
                   const char* condition, const char* order_by, std::int32_t max_rows, KovDoc** doc,
                   std::int32_t* count);
// The next result of the open search; kKovCSNotFound at the end of the whole search.
int KovDB_DocQueryNext(KovServer* server, KovApplGroup* group, KovDoc** doc, std::int32_t* count);
// The loop behind both: opens batch after batch while one ends with 11 and
// segments remain.
int KovDBP_DocQueryNext(KovServer* server, KovApplGroup* group, const KovSegList* segs,
                        const char* condition, const char* order_by, std::int32_t max_rows,
                        KovDoc** doc, std::int32_t* count, int continue_query);
// One step: opens the next batch and fetches its first row, or (cursor
// state 1) fetches the next row of the open statement.
int KovDBP_DocQuery(KovServer* server, KovApplGroup* group, const KovSegList* segs,
                    const char* condition, const char* order_by, std::int32_t max_rows,
                    KovDoc** doc, std::int32_t* count);

// Binds the columns of a segment-table row in their fixed order: mode 1 as
// result columns of a search, mode 0 as parameters of a load (`annot` and
// `comp_type` then hold the values of those two columns). Allocates the
// bound row (a one-block record, released with KovCS_DocFree) and the
// indicator array (field count + 12 entries, released with free). 0, kKovCSNoMemory or
// the classified failure of a binding.
int KovDBP_DocBuildParam(KovServer* server, KovDBStmt* stmt, KovApplGroup* group, char* annot,
                         char* comp_type, KovDoc** row, ZelSQLLEN** indicators, int mode);
// One binding of a buffer in place: mode non-zero a result column, 0 an
// input parameter (length as column size and buffer length). Every binding
// of the search, the rows and the loads goes through here; a refused
// parameter leaves a trace line with its value, under this routine's name.
int KovDBP_DocSetParam(KovServer* server, int mode, KovDBStmt* stmt, int number,
                       ZelSQLSMALLINT buffer_type, ZelSQLSMALLINT sql_type, void* value,
                       ZelSQLLEN length, ZelSQLLEN* indicator);

// Indicator entries of the fixed columns, after the group's fields.
struct KovDocIndicators {
    int doc_name, annot, doc_type, comp_type, res_comp_type, pri_nid, sec_nid;
    int doc_off, doc_len, comp_off, comp_len, resource;  // result columns only
};
KovDocIndicators KovDBP_DocIndicatorLayout(const KovApplGroup* group);

// The statement of one batch, as a pure function (for tests and for the
// search): the SELECT of every present segment among `segs[first]` ..
// `segs[first + n - 1]` joined by UNION ALL, the written condition in
// parentheses, the restriction, the sort order and the engine's read-only
// clauses. `selects` receives the number of SELECTs.
struct KovDocBatchText {
    std::string owner;
    std::string condition;    // written condition without WHERE, or empty
    std::string restriction;  // the permission's restriction, or empty
    std::string order_by;     // written sort order, or empty
    bool count = false;
};
// The group's restriction (its permission row's q_restrict) as a search
// appends it: empty when the group has none or only blanks.
std::string KovDBP_DocRestriction(const KovApplGroup* group);
// Tables that fit one statement from `next` on (0 < n <= remaining), or kKovCSNotPossible
// for a sorted row search that would need more than 16.
int KovDBP_DocBatchSize(const KovDocBatchText& text, int next, int total, int* n);
std::string KovDBP_DocBatchSql(KovServer* server, const KovDocBatchText& text,
                               const KovSegment* segs, int first, int n, std::int32_t limit,
                               int* selects);

// Sees the text of every search statement before it runs (tests count the
// statements of a search through it). Null stops watching.
typedef void (*KovDocSqlObserver)(const char* sql);
void KovDBP_DocSetSqlObserver(KovDocSqlObserver observer);

// --- Parameter form (zeldoc_parm.cpp) --------------------------------------

// One parsed parameter of the parameter form.
struct KovDocTkParam {
    char type;           // B D I N S from the field, V a one-byte binary column
    char kind;           // the field's string kind ('F' fixed); 12 for DOC_NAME
    std::uint16_t size;  // the field's string length; 11 for DOC_NAME
    union {
        std::int64_t i64;
        double dbl;
        std::int32_t i32;
        std::int16_t i16;
        char* str;  // S and V: the value text (owned by the value array)
    } value;
};

// Splits the form into the number, the names, the values and the SQL
// text; each output buffer holds at least strlen(text) + 1 bytes. 0 or kKovCSFailed
// (message 244 or 241).
int KovDBP_DocTkParse(KovServer* server, const char* text, int* number, char* names, char* values,
                      char* sql);
// Splits names and values and types every value by the field it names.
// `value_texts` and `params` have `number` entries. 0, kKovCSFailed or kKovCSNoMemory.
int KovDBP_DocTkInit(KovServer* server, const char* names, const char* values, int number,
                     KovApplGroup* group, char** value_texts, KovDocTkParam* params, int work_size);
// Splits a name list at commas into at most *count trimmed, upper-cased
// names (each allocated, the array given by the caller). 0, or kKovCSFailed with
// *count set to the names found when there are fewer; kKovCSNoMemory.
int KovDBP_DocStrToArray(const char* names, char** array, int* count);
// Copies the next value of a value list into `out` (at least as large as
// the list); `text` starts the list, null continues at *cursor. The
// value's length; *cursor becomes null at the end of the list.
int KovDBP_DocTkGetValue(const char* text, char* out, const char** cursor);
// Trims white space at both ends in place (`length` -1: strlen). The new
// length.
int KovDBP_DocTkTrimString(char* text, int length);
// Removes one pair of enclosing single quotes in place. 0, or kKovCSFailed (length 0).
int KovDBP_DocTkRemoveSingleQuotes(char* text, int* length);
// A decimal number whose separator may be any one character.
double KovDBP_DocStrToDouble(const char* text, char** end);
// Types and converts every value. 0 or kKovCSFailed.
int KovDBP_DocTkParamBind(KovServer* server, char** names, int number, KovApplGroup* group,
                          char** value_texts, KovDocTkParam* params);
// Binds the parameters once, from *position on (advanced by `number`).
int KovDBP_DocTkBind(KovServer* server, KovApplGroup* group, KovDBStmt* stmt, int number,
                     KovDocTkParam* params, ZelSQLLEN* indicators, int* position);
// The trace line that opens the bindings of `number` parameters of the
// form for one SELECT.
void KovDBP_DocTkTraceBind(const KovApplGroup* group, int number);
// Binds one parameter at `position`; the result of the driver call, with
// message 243 posted on failure.
int KovDBP_DocTkBindOne(KovServer* server, KovDBStmt* stmt, KovDocTkParam* param,
                        ZelSQLLEN* indicator, int position);
// Frees the parameter array, every value text, the value array and the
// indicator array (each may be null).
void KovDBP_DocTkFree(KovDocTkParam* params, char** value_texts, ZelSQLLEN* indicators, int number);

// --- One document's row (zeldoc_rows.cpp) -------------------------------------

// Updates the row of `old_doc` to the values of `new_doc` (only the
// columns that differ), or with no new document deletes it. The table is
// the segment's when one is given, else the old document's. Exactly one
// row is changed even when several rows hold the same values; a stored text
// that is NULL matches an absent or empty old text. 0 (also when nothing
// differs), kKovCSNotFound when no row matches, kKovCSNotPossible, kKovCSNoMemory or the classified
// result.
int KovDB_DocUpdate(KovServer* server, const KovApplGroup* group, const KovSegment* segment,
                    const KovDoc* old_doc, const KovDoc* new_doc);
int KovDB_DocDelete(KovServer* server, const KovApplGroup* group, const KovSegment* segment,
                    const KovDoc* doc);

// With a new document appends the SET list of the changed columns to
// `list`, else the WHERE list of the old document's values, binding each
// marker on `stmt` from *param + 1 on; the values bound are copies the
// statement keeps. 0, kKovCSNotPossible (a stored field of a type that cannot be bound, or
// a name that is not an identifier), kKovCSNoMemory or the classified binding failure.
int KovDBP_DocUpdateDeleteParms(KovServer* server, const KovApplGroup* group, const KovDoc* old_doc,
                                const KovDoc* new_doc, std::string* list, KovDBStmt* stmt,
                                int* param);
// Appends "column = ?" to a SET list (", " between items) and binds the
// value as parameter *param + 1.
int KovDBP_DocUpdateSQL(KovServer* server, std::string* list, const char* column, int* param,
                        KovDBStmt* stmt, ZelSQLSMALLINT c_type, ZelSQLSMALLINT sql_type,
                        void* value, ZelSQLLEN length, ZelSQLLEN* ind);
// Appends a match of `column` to a WHERE list (" AND " between items). A
// character value that is empty also matches NULL: "(column = ? OR column
// IS NULL)", on ORACLE (where the empty text is NULL) "column IS NULL" with
// nothing bound.
int KovDBP_DocWhereSQL(KovServer* server, std::string* list, const char* column, int* param,
                       KovDBStmt* stmt, ZelSQLSMALLINT c_type, ZelSQLSMALLINT sql_type, void* value,
                       ZelSQLLEN length, ZelSQLLEN* ind);

// --- Rows by the bytes they point at (zeldoc_handle.cpp) -----------------------

// Whether a row of the present tables of `segs` that the group's
// restriction (its permission row's q_restrict, ANDed to the match) lets
// through points at the bytes of `handle`: the same object name, document
// offset and length, compressed offset and length. 0 when one does, kKovCSNotFound
// when none does, kKovCSNotPossible for a name that may not stand in a statement, or the
// classified failure. Runs inside the caller's unit of work.
int KovDB_DocHandleFind(KovServer* server, const KovApplGroup* group, const KovSegList* segs,
                        const KovDocHandle* handle);

// The same in the one table `table_name` (as a hit names it), which must
// be one of the group's segment tables in the segment catalogue: one
// statement. 0, kKovCSNotFound (also when the table is not the group's), kKovCSNotPossible, or the
// classified failure (a table that is not there among them).
int KovDB_DocHandleFindIn(KovServer* server, const KovApplGroup* group, const char* table_name,
                          const KovDocHandle* handle);

// Called with the handle of each row found (its object name, offsets,
// lengths, compression type and node ids); non-zero ends the look-up.
typedef int (*KovDocHandleVisit)(void* data, const KovDocHandle* row);

// Hands `visit` the rows, as KovDB_DocHandleFind lets them through, of
// large objects (a '$' in the object name) whose object name begins with
// `prefix`, at most `limit` rows looked at. 0 when one was handed over, kKovCSNotFound
// when none was, kKovCSNotPossible, or the classified failure.
int KovDB_DocHandleFamily(KovServer* server, const KovApplGroup* group, const KovSegList* segs,
                          const char* prefix, int limit, KovDocHandleVisit visit, void* data);

// --- Load, unload and expiry (zeldoc_load.cpp) ---------------------------------

// Inserts documents begin_row .. begin_row + num_rows - 1 of the chain (the
// first begin_row skipped) or, without one, of the array, into the
// segment's table. Commits every ZEL_DB_DOC_LOAD_COMMIT_CNT rows (0: only
// at the end); *committed follows each commit. The range and every document
// in it are checked before anything is inserted (kKovCSNotPossible).
int KovDB_DocLoad(KovServer* server, const KovApplGroup* group, const KovSegment* segment,
                  const KovDocList* list, const KovDocArray* array, std::int32_t begin_row,
                  std::int32_t num_rows, std::int32_t* committed);

// Removes the index rows of the loads from the segment's table, load names
// grouped by storage-node pair and chunked; loads whose dates miss the
// segment's range are skipped. *deleted is the sum removed and committed;
// the first failure is the result, later node pairs are still unloaded.
int KovDB_DocUnLoad(KovServer* server, const KovSegment* segment, int count, const KovLoad* loads,
                    std::int32_t* deleted);
// Removes the rows whose date field lies between 0 and `date`, with a
// second field only those whose second field equals `value` (CHAR, or
// VARCHAR when `varying`, of `length`).
int KovDB_DocExpire(KovServer* server, const KovSegment* segment, const char* date_field,
                    KovDateType date, const char* field2, const char* value, int length,
                    int varying, std::int32_t* deleted);
// The cursor delete behind both: with `patterns` (load-name prefixes, at
// most the name limit) an unload step on one node pair, without them an
// expiry. Commits every ZEL_DB_DOC_UNLOAD_COMMIT_CNT rows and at the end.
int KovDBP_DocUnLoad(KovServer* server, const KovSegment* segment, int pattern_count,
                     const char* const* patterns, std::int16_t pri_nid, std::int16_t sec_nid,
                     const char* date_field, KovDateType date, const char* field2,
                     const char* value, int length, int varying, std::int32_t* deleted);

// The LIKE pattern of a load's object names: the name with "!", "%" and "_"
// escaped by "!", then "%".
std::string KovDBP_DocLoadPattern(const char* load_name);

// --- The load table (zeldoc_loadtab.cpp) ---------------------------------------

// The query cursor of the load table in KovDBContext::cursors.
inline constexpr int kKovDBLoadCursor = kKovDBQueryCursors - 1;

// Replaces the row of the load (delete, then insert).
int KovDB_LoadAdd(KovServer* server, const KovLoad* load);
// Deletes the rows of the listed loads of the first load's group; with 0
// loads every row of that group. 0 when a row went, kKovCSNotFound when none did.
int KovDB_LoadDelete(KovServer* server, int count, const KovLoad* loads);
// Sets the application of the load's row, or with `all_loads` of every row
// of its group.
int KovDB_LoadUpdate(KovServer* server, const KovLoad* load, int all_loads, std::int32_t aid);
// Opens a query of a group's loads and delivers the first: with `no_aid`
// the loads without application (the application id is then not used),
// else those that expire at or before `exp_date`, narrowed to application
// `aid` when it is not 0. 0 with a row, kKovCSNotFound at the end.
int KovDB_LoadQuery(KovServer* server, std::int32_t agid, std::int32_t aid, KovDateType exp_date,
                    int no_aid, KovLoad* load);
int KovDB_LoadQueryNext(KovServer* server, KovLoad* load);

// The statement texts of the load table, for the qualified table name.
std::string KovDBP_LoadDeleteSql(const char* table, int names);
std::string KovDBP_LoadQuerySql(KovServer* server, const char* table, std::int32_t aid, int no_aid);

// --- Pieces the row routines share (zeldoc_rows.cpp) ----------------------------

// The number of names one chunk of `remaining` takes with a per-statement
// limit of `limit`: whole hundreds, else whole tens, else all, so that the
// statement texts repeat.
int KovDBP_DocChunk(int remaining, int limit);
// The per-statement limit of load names for the context's engine: 500, or
// 10 on ORACLE.
int KovDBP_DocNameLimit(const KovServer* server);

// "LOCK TABLE owner.table IN mode MODE" for the context's share mode
// (ZEL_DB_TABLE_SHARE). 0 with the text, 0 with an empty text when no
// share mode is set, kKovCSNotPossible when the table, the owner or the mode is not a
// plain name.
int KovDBP_DocLockSql(const KovServer* server, const char* table, std::string* sql);

#endif  // DB_ZELDOC_H_
