// Segments: the catalogue of an application group's segment tables
// ("ZELSEG", one row per segment) and the segment tables themselves.
//
// The catalogue side (zelseg_cat.cpp) queries segment rows with two nesting
// cursors kept in the database context, finds a group's current (open)
// segment, reserves rows in it for a load, rewrites a row setting only what
// changed, recounts a segment table and deletes a segment. The table side
// (zelseg_table.cpp) creates a segment table with its own table space when
// the group asks for one, its indexes, statistics and catalogue row; brings
// existing tables up to date when a group's fields or index definitions
// change; and drops a table with its space. The SQL texts of the table side
// are built by pure functions (zelseg_sql.cpp) so that the texts for every
// engine can be checked without that engine. The application-group reads
// that segment work needs are reached through a small call table
// (zelseg_ag.cpp) that the catalogue layer fills.
//
// Every routine takes the connection record first, runs its statements as
// KovDBStmt (db/zelstmt.h), which reach the database only through the driver
// call table of the context and classify every failed driver call, and
// returns a result code. Catalogue routines do not commit; the table
// routines commit each DDL statement. Identifiers that reach DDL are checked
// before any text is built, and every value is bound as a parameter. The main routines trace their
// entry, their work and their result as the database component; failed statements and binds leave a
// line naming them.

#ifndef DB_ZELSEG_H_
#define DB_ZELSEG_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "db/zelstmt.h"
#include "db/zelsys.h"
#include "db/zelsys_trace.h"
#include "wire/zelxdrcs_ag.h"
#include "wire/zelxdrcs_doc.h"

// --- Catalogue (zelseg_cat.cpp) ---------------------------------------------

// Bits of KovSegment::mask.
inline constexpr std::uint32_t kKovSegPresent = 0x1;    // the table is in the database
inline constexpr std::uint32_t kKovSegExported = 0x2;   // exported to archive storage
inline constexpr std::uint32_t kKovSegOwnSpace = 0x4;   // own table space or filegroup
inline constexpr std::uint32_t kKovSegVorl = 0x8;       // last export in the exchange format
inline constexpr std::uint32_t kKovSegNotNull = 0x10;   // columns declared NOT NULL
inline constexpr std::uint32_t kKovSegRecreate = 0x20;  // request to KovDB_SegmentAdd only
inline constexpr std::uint32_t kKovSegTableOnly = 0x80000000u;  // request only

// The 17 columns of ZELSEG in table order, over the fields of a segment
// record; the unsigned counts are stored as 32-bit numbers.
#define KOV_SEG_FIELD(f) offsetof(KovSegment, f)
inline constexpr KovDBColumn kKovSegColumns[] = {
    {"agid", kKovDBInt, 0, KOV_SEG_FIELD(agid)},
    {"table_name", kKovDBText, 18, KOV_SEG_FIELD(table_name)},
    {"start_date", kKovDBDate, 0, KOV_SEG_FIELD(start_date)},
    {"stop_date", kKovDBDate, 0, KOV_SEG_FIELD(stop_date)},
    {"create_date", kKovDBDate, 0, KOV_SEG_FIELD(create_date)},
    {"closed_date", kKovDBDate, 0, KOV_SEG_FIELD(closed_date)},
    {"reimported_date", kKovDBDate, 0, KOV_SEG_FIELD(reimported_date)},
    {"last_update", kKovDBDate, 0, KOV_SEG_FIELD(last_update)},
    {"last_backup", kKovDBDate, 0, KOV_SEG_FIELD(last_backup)},
    {"last_stats", kKovDBDate, 0, KOV_SEG_FIELD(last_stats)},
    {"mask", kKovDBInt, 0, KOV_SEG_FIELD(mask)},
    {"ins_rows", kKovDBInt, 0, KOV_SEG_FIELD(ins_rows)},
    {"upd_rows", kKovDBInt, 0, KOV_SEG_FIELD(upd_rows)},
    {"del_rows", kKovDBInt, 0, KOV_SEG_FIELD(del_rows)},
    {"mod_rows", kKovDBInt, 0, KOV_SEG_FIELD(mod_rows)},
    {"max_rows", kKovDBInt, 0, KOV_SEG_FIELD(max_rows)},
    {"database_name", kKovDBText, 8, KOV_SEG_FIELD(database_name)},
};
#undef KOV_SEG_FIELD

// Modes of KovDB_SetSegQueryInfoNext.
inline constexpr int kKovSegModeUpdate = -2;
inline constexpr int kKovSegModeCurrent = -3;

void KovDB_SetSegQueryInfoNext(KovServer* server, int mode);

// Opens a query of segment rows and delivers the first: 0 with a row, kKovCSNotFound
// when none matches (the query is then closed). `condition` is a selection
// over the catalogue's columns (see KovDBP_SegCondition); its values are
// bound, and a condition outside that small language gives kKovCSNotPossible.
int KovDB_SegmentQuery(KovServer* server, std::int32_t agid, KovDateType closed_limit,
                       KovDateType low, KovDateType high, const char* table_name,
                       const char* condition, KovSegment* segment);
// The next row; kKovCSNotFound at the end. A null record closes the query (kKovCSNotFound).
int KovDB_SegmentQueryNext(KovServer* server, KovSegment* segment);
// The routine behind both; `cursor_name` holds at least 32 bytes.
int KovDBP_SegmentQuery(KovServer* server, std::int32_t agid, KovDateType closed_limit,
                        KovDateType low, KovDateType high, const char* table_name,
                        const char* condition, KovSegment* segment, char* cursor_name,
                        int continue_query);

// The group's current segment: 0, or kKovCSNotFound when it has no open segment. Of
// several open segments the earliest created (then the lowest table name)
// is current.
int KovDB_SegmentGetCurrent(KovServer* server, std::int32_t agid, KovSegment* segment);
// Reserves up to `wanted` rows in the current segment: 0 with the grant
// (0 when the segment is full), kKovCSNotFound without an open segment.
int KovDB_SegmentLoad(KovServer* server, std::int32_t agid, int is_system_log, std::uint32_t wanted,
                      std::uint32_t* granted, KovSegment* segment);
// What a load writes into the segment row with its reservation: its date
// range and the time of the change.
struct KovSegLoadStamp {
    KovDateType first_date = 0;
    KovDateType last_date = 0;
    KovDateType last_update = 0;
    // Whether the caller reads the segment record back. A caller that only
    // inserts into the segment's table (one document added) lets a stamped
    // reservation of all it wants go to the segment its thread reserved in
    // last, in one rewrite and without reading the row first, as long as
    // that segment is still the current one and stays below its maximum;
    // the record then holds the group, the table name and the creation
    // date, and mask bit 1.
    bool row_wanted = true;
};
// As KovDB_SegmentLoad; when rows are granted and the segment stays below
// its maximum, the same rewrite widens the row's date range to the stamp's
// and sets its last_update (as KovDB_SegmentUpdate would after the load),
// in the record too, and *stamped is 1; else *stamped is 0 and the row's
// dates are as before.
int KovDB_SegmentLoadStamped(KovServer* server, std::int32_t agid, int is_system_log,
                             std::uint32_t wanted, const KovSegLoadStamp* stamp,
                             std::uint32_t* granted, KovSegment* segment, int* stamped);
// The direct half of KovDB_SegmentLoadStamped for a caller that reads
// nothing of the row back, without taking the group's load lock: all
// `wanted` rows go to the segment the thread's last stamped reservation
// went to, by one rewrite that applies only while that segment is still
// the group's current one and stays below its maximum. 0 with *granted
// `wanted` and the record as above when it applied; 0 with *granted 0
// when it did not (nothing changed, but the rewrite may have begun the
// unit of work); or the failure. Only the engine's own database, whose
// unit of work holds the one write lock from this rewrite to its end,
// answers anything but "did not apply".
int KovDB_SegmentLoadHinted(KovServer* server, std::int32_t agid, std::uint32_t wanted,
                            const KovSegLoadStamp* stamp, std::uint32_t* granted,
                            KovSegment* segment);
// Rewrites the segment's catalogue row from the record, setting only what
// changed; dates that only move forward (closed, re-imported, backup,
// statistics) are never lowered. Drops the table when the record clears
// mask bit 1.
int KovDB_SegmentUpdate(KovServer* server, KovSegment* segment, int is_system_log,
                        std::int32_t inserted, std::int32_t updated, std::int32_t deleted);
// Recounts the segment table (and with a field its date range) into the
// record: 0, kKovCSNotFound or a failure.
int KovDB_SegmentMinMax(KovServer* server, KovSegment* segment, const char* date_field);
// Removes the catalogue row and drops the table; with `only_if_empty` a
// table with rows is kept (0, *deleted 0).
int KovDB_SegmentDelete(KovServer* server, KovSegment* segment, int only_if_empty,
                        std::int32_t* deleted);

// A selection over the catalogue's columns made into SQL text with
// parameter markers and the values to bind. Accepted: column names of
// ZELSEG (any case), integer literals and quoted texts, the comparisons
// = <> != < <= > >=, BETWEEN .. AND .., IN ( .. ), IS [NOT] NULL, AND, OR,
// NOT and parentheses. Anything else gives kKovCSNotPossible.
struct KovSegCondValue {
    int column;  // index of the column (0 to 16) the value is compared with
    std::int64_t number;
    std::string text;
};
int KovDBP_SegCondition(const char* condition, std::string* sql,
                        std::vector<KovSegCondValue>* values);

// --- Segment tables (zelseg_table.cpp) --------------------------------------

// Action bits of KovDBP_SegmentAdd.
inline constexpr int kKovSegActCreate = 0x01;
inline constexpr int kKovSegActIndexes = 0x02;
inline constexpr int kKovSegActCatalogue = 0x04;
inline constexpr int kKovSegActStats = 0x08;
inline constexpr int kKovSegActDropIndexes = 0x10;
inline constexpr int kKovSegActColumns = 0x20;
inline constexpr int kKovSegActRecreate = 0x40;

int KovDB_SegmentAdd(KovServer* server, KovApplGroup* group, std::uint16_t index_count,
                     const KovApplGroupIndex* indexes, KovSegment* segment);
int KovDB_SegmentModify(KovServer* server, KovSegment* segment, KovApplGroup* new_group,
                        const KovApplGroup* old_group, std::uint16_t new_count,
                        const KovApplGroupIndex* new_indexes, std::uint16_t old_count,
                        const KovApplGroupIndex* old_indexes, int changed);
int KovDBP_SegmentAdd(KovServer* server, KovApplGroup* new_group, const KovApplGroup* old_group,
                      std::uint16_t new_count, const KovApplGroupIndex* new_indexes,
                      std::uint16_t old_count, const KovApplGroupIndex* old_indexes, int changed,
                      KovSegment* segment, int action);
// Drops the segment table and its own space; without force only a present
// table (mask bit 1).
int KovDBP_SegmentDelete(KovServer* server, KovSegment* segment, int force);
int KovDBP_CreateIndex(KovServer* server, const KovApplGroup* group, const KovSegment* segment,
                       const char* index, const char* table, const char* tablespace,
                       const char* columns, int key_size, int unique, int cluster, int not_null,
                       int exists_allowed);
// 1 when `list` holds a definition with the id of `index` and the same type
// and members.
int KovDBP_IndexFound(const KovApplGroupIndex* index, std::uint16_t count,
                      const KovApplGroupIndex* list);
// Runs one statement directly, optionally binding the 17 catalogue columns
// of a segment record (with `start_date` in place of the record's).
int KovDBP_SegSQL(KovServer* server, const char* sql, int no_data_is_11, int quiet,
                  const KovSegment* segment, KovDateType start_date, int default_rc, int line,
                  const char* file);
// A DDL statement retried while it meets a lock conflict (result 15 from
// the classification), each attempt committed or rolled back at once.
// Other failures end at once. The whole call, the statements' own lock
// waits and the sleeps between attempts included, stays within the retry
// budget; `ok_rc` is a result counted as success (kKovCSNotFound for drops, kKovCSExists for
// creations that may meet an existing object, else 0).
int KovDBP_SegSQLRetried(KovServer* server, const char* sql, int quiet, int ok_rc, int line);
// The retry budget in milliseconds (20,000 unless set; for tests).
void KovDBP_SegSetRetryBudget(int milliseconds);
// The sleep before the next attempt after `attempt` (0 to 9) failed with
// `elapsed_ms` of the budget used: milliseconds, or -1 to give up.
int KovDBP_SegRetryDelay(int attempt, long long elapsed_ms, int budget_ms);

// --- SQL texts (zelseg_sql.cpp) ---------------------------------------------

// An identifier that may stand in DDL: a letter or "_" then letters, digits,
// "_", "$", "#" or "@", at most `max` characters.
bool KovDBP_SegValidName(const char* name, std::size_t max = 128);
// A directory that may stand in a quoted DDL literal: absolute, without
// quotes, control characters or ".." components.
bool KovDBP_SegValidPath(const char* path);

// The names of one segment: owner O, table T, database D, engine.
struct KovSegNames {
    KovDBKind kind;
    std::string owner;
    std::string table;
    std::string database;
    std::string qualified() const { return owner + "." + table; }
    std::string space() const { return owner + "_" + table; }
    std::string index_base() const { return kind == kKovDBMsSql ? table : owner + "." + table; }
};

// The column type of a field ("" for an unknown type letter).
std::string KovDBP_SegFieldType(const KovFieldFixedInfo& field);
// Column size of a field for the size estimate.
int KovDBP_GetFieldSize(KovDBKind kind, const KovFieldFixedInfo& field);
// The doc_name column as a field.
void KovDBP_InitDocNameFld(KovFieldFixedInfo* field);
// The fixed document columns of a group's segment table.
std::string KovDBP_SegFixedColumns(KovDBKind kind, std::int32_t agid, std::uint32_t mask);

// CREATE TABLE of a segment: 0, or kKovCSNotPossible when a field name is not a valid
// identifier. `partition` is the ZEL_DB_PARTITION setting (may be null).
int KovDBP_SegCreateTableSql(const KovSegNames& names, const KovApplGroup& group,
                             std::uint32_t mask, const char* partition, std::string* sql);
// ALTER TABLE adding the fields from the old count on: 0 (empty text when
// nothing is added), kKovCSNotPossible when the new group has fewer fields or a name is not
// valid. Marks each added field 0x4000 in `group`.
int KovDBP_SegAlterAddSql(const KovSegNames& names, KovApplGroup* group, std::uint16_t old_count,
                          std::uint32_t mask, std::string* sql);
// CREATE INDEX on `table` (qualified); `tablespace` (or null) is named on
// ORACLE only.
std::string KovDBP_SegIndexSql(KovDBKind kind, const std::string& index, const std::string& table,
                               const std::string& columns, bool unique, bool cluster,
                               const char* tablespace);
std::string KovDBP_SegDropIndexSql(const KovSegNames& names, const std::string& index);
// The statements that make the own space on the chosen file systems (entry
// pages non-zero), in order. 0, or kKovCSNotPossible when a path or name is not valid.
// Microsoft SQL Server: "ALTER DATABASE .. ADD FILEGROUP", then the files;
// ORACLE: one "ALTER SYSTEM SET DB_CREATE_FILE_DEST" per file system, then
// CREATE TABLESPACE.
int KovDBP_SegTablespaceSql(const KovSegNames& names, bool single, const KovDBFileSystem* fs,
                            int count, std::vector<std::string>* sql);

// The size estimate of a new segment.
struct KovSegEstimate {
    std::uint64_t rows;
    std::uint64_t row_bytes;
    std::uint64_t key_bytes;
    std::uint64_t indexes;
    std::uint64_t data_pages;
    std::uint64_t index_pages;
    std::uint64_t total_pages;
};
KovSegEstimate KovDBP_SegEstimate(KovDBKind kind, const KovApplGroup& group,
                                  std::uint16_t index_count, const KovApplGroupIndex* indexes,
                                  const KovSegment& segment);
// Data pages from the row bytes after step 2 of the estimate (for tests of
// the arithmetic).
std::uint64_t KovDBP_SegDataPages(KovDBKind kind, std::uint64_t row_bytes, std::uint64_t rows);

// --- Trace lines (zelsys_trace.h) -------------------------------------------

// The segment routines trace as the database component, through the lines
// the whole database layer shares; these are the names the table side
// calls them by.
inline bool KovDBP_SegTraceOn(unsigned char level) {
    return KovDBP_TraceOn(level);
}
inline void KovDBP_SegTraceEnter(const char* function) {
    KovDBP_TraceEnter(function);
}
inline int KovDBP_SegTraceReturn(const char* function, int rc) {
    return KovDBP_TraceReturn(function, rc);
}
inline const char* KovDBP_SegTraceUser(const KovServer* server) {
    return KovDBP_TraceUser(server);
}

// --- Application-group reads (zelseg_ag.cpp) --------------------------------

// What segment work reads of an application group, filled by the catalogue
// layer. Results: 0, kKovCSNotFound no such group, kKovCSFailed, kKovCSNoMemory. A group read this
// way is released with ZelXDR_Free(ZelXDR_KovApplGroup, group), index definitions with
// ZelXDR_FreeApplGroupIndex.
struct KovDBApplGroupReads {
    int (*get)(KovServer* server, std::int32_t agid, KovApplGroup* group);
    int (*get_indexes)(KovServer* server, std::int32_t agid, std::uint16_t* count,
                       KovApplGroupIndex** indexes);
};
// Installs the catalogue layer's reads; null removes them (every read then
// answers kKovCSFailed).
void KovDB_SetApplGroupReads(const KovDBApplGroupReads* reads);
int KovDBP_ApplGroupGet(KovServer* server, std::int32_t agid, KovApplGroup* group);
int KovDBP_ApplGroupIndexGet(KovServer* server, std::int32_t agid, std::uint16_t* count,
                             KovApplGroupIndex** indexes);

#endif  // DB_ZELSEG_H_
