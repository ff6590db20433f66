// Document index rows changed in bulk or one at a time, and the load table.
//
// A document's index row lives in one segment table of its application
// group (see db/zelseg.h for the tables themselves). This header declares
// the routines that change those rows outside a search:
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
// The document search and the parameter form of search conditions live in
// db/zeldoc.h. Every routine takes the connection record first, reaches the
// database only through the driver call table of its context, classifies
// every failed driver call (KovDBP_ErrorCheck) and returns a result code:
// 0, 11 nothing found, 8 a name or argument refused before anything ran,
// 9 out of memory, or the classified database result. Table, column and
// share-mode names are checked before they become part of a statement;
// every value is a bound parameter. Only loads, unloads and expiries commit
// (every ZEL_DB_DOC_LOAD_COMMIT_CNT or ZEL_DB_DOC_UNLOAD_COMMIT_CNT rows);
// everything else runs inside the caller's unit of work.

#ifndef DB_ZELDOC_ROWS_H_
#define DB_ZELDOC_ROWS_H_

#include <cstdint>
#include <deque>
#include <string>

#include "db/zelsys.h"
#include "platform/zeltrace.h"
#include "wire/zelxdrcs_ag.h"
#include "wire/zelxdrcs_doc.h"

// --- Shared pieces (zeldoc_rows.cpp) -----------------------------------------

// The number of names one chunk of `remaining` takes with a per-statement
// limit of `limit`: whole hundreds, else whole tens, else all, so that the
// statement texts repeat.
int KovDBP_DocChunk(int remaining, int limit);
// The per-statement limit of load names for the context's engine: 500, or
// 10 on ORACLE.
int KovDBP_DocNameLimit(const KovServer* server);

// "LOCK TABLE owner.table IN mode MODE" for the context's share mode
// (ZEL_DB_TABLE_SHARE). 0 with the text, 0 with an empty text when no
// share mode is set, 8 when the table, the owner or the mode is not a
// plain name.
int KovDBP_DocLockSql(const KovServer* server, const char* table, std::string* sql);

// Trace lines of the database component at `level` (kKovTraceError ..).
void KovDBP_DocTrace(unsigned char level, const char* function, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The trace line of a statement that failed to run (long texts are not
// shown).
void KovDBP_DocTraceExec(const char* function, int sql_rc, int rc, const std::string& sql);
// Frees *stmt (when set) and clears it; a failure is classified and becomes
// the result only when `rc` is 0.
int KovDBP_DocFreeStmt(KovServer* server, ZelSQLHSTMT* stmt, int rc, int line, const char* file);
// Binds one input parameter (length is the column size and the buffer
// length); a failure is traced and classified.
int KovDBP_DocBind(KovServer* server, ZelSQLHSTMT stmt, int number, ZelSQLSMALLINT c_type,
                   ZelSQLSMALLINT sql_type, void* value, ZelSQLLEN length, ZelSQLLEN* ind,
                   const char* function, int line, const char* file);

// --- One document's row (zeldoc_rows.cpp) -------------------------------------

// Updates the row of `old_doc` to the values of `new_doc` (only the
// columns that differ), or with no new document deletes it. The table is
// the segment's when one is given, else the old document's. Exactly one
// row is changed even when several rows hold the same values; a stored text
// that is NULL matches an absent or empty old text. 0 (also when nothing
// differs), 11 when no row matches, 8, 9 or the classified result.
int KovDB_DocUpdate(KovServer* server, const KovApplGroup* group, const KovSegment* segment,
                    const KovDoc* old_doc, const KovDoc* new_doc);
int KovDB_DocDelete(KovServer* server, const KovApplGroup* group, const KovSegment* segment,
                    const KovDoc* doc);

// Values and indicators bound while the lists are built; they must stay
// where they are until the statements have run.
struct KovDocParmWork {
    std::deque<std::string> texts;
    std::deque<ZelSQLLEN> inds;
    std::deque<std::int32_t> ints;
    std::deque<std::int16_t> shorts;
    std::deque<KovField> values;
};

// With a new document appends the SET list of the changed columns to
// `list`, else the WHERE list of the old document's values, binding each
// marker on `stmt` from *param + 1 on. 0, 8 (a stored field of a type that
// cannot be bound, or a name that is not an identifier) or the classified
// binding failure.
int KovDBP_DocUpdateDeleteParms(KovServer* server, const KovApplGroup* group, const KovDoc* old_doc,
                                const KovDoc* new_doc, std::string* list, ZelSQLHSTMT stmt,
                                int* param, KovDocParmWork* work);
// Appends "column = ?" to a SET list (", " between items) and binds the
// value as parameter *param + 1.
int KovDBP_DocUpdateSQL(KovServer* server, std::string* list, const char* column, int* param,
                        ZelSQLHSTMT stmt, ZelSQLSMALLINT c_type, ZelSQLSMALLINT sql_type,
                        void* value, ZelSQLLEN length, ZelSQLLEN* ind);
// Appends a match of `column` to a WHERE list (" AND " between items). A
// character value that is empty also matches NULL: "(column = ? OR column
// IS NULL)", on ORACLE (where the empty text is NULL) "column IS NULL" with
// nothing bound.
int KovDBP_DocWhereSQL(KovServer* server, std::string* list, const char* column, int* param,
                       ZelSQLHSTMT stmt, ZelSQLSMALLINT c_type, ZelSQLSMALLINT sql_type,
                       void* value, ZelSQLLEN length, ZelSQLLEN* ind);

// --- Load, unload and expiry (zeldoc_load.cpp) ---------------------------------

// Inserts documents begin_row .. begin_row + num_rows - 1 of the chain (the
// first begin_row skipped) or, without one, of the array, into the
// segment's table. Commits every ZEL_DB_DOC_LOAD_COMMIT_CNT rows (0: only
// at the end); *committed follows each commit. The range and every document
// in it are checked before anything is inserted (8).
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
// loads every row of that group. 0 when a row went, 11 when none did.
int KovDB_LoadDelete(KovServer* server, int count, const KovLoad* loads);
// Sets the application of the load's row, or with `all_loads` of every row
// of its group.
int KovDB_LoadUpdate(KovServer* server, const KovLoad* load, int all_loads, std::int32_t aid);
// Opens a query of a group's loads and delivers the first: with `no_aid`
// the loads without application (the application id is then not used),
// else those that expire at or before `exp_date`, narrowed to application
// `aid` when it is not 0. 0 with a row, 11 at the end.
int KovDB_LoadQuery(KovServer* server, std::int32_t agid, std::int32_t aid, KovDateType exp_date,
                    int no_aid, KovLoad* load);
int KovDB_LoadQueryNext(KovServer* server, KovLoad* load);

// The statement texts of the load table, for the qualified table name.
std::string KovDBP_LoadDeleteSql(const char* table, int names);
std::string KovDBP_LoadQuerySql(KovServer* server, const char* table, std::int32_t aid, int no_aid);

#endif  // DB_ZELDOC_ROWS_H_
