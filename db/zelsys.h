// The database core: the database context of a connection, its units of
// work, the classification of database errors, the id counters, the system
// row, the shared SQL clauses and the database file systems.
//
// Every database access goes through one KovDBContext, hung on a local
// connection record (KovServer::conn.db) by KovDB_Startup and released by
// KovDB_Shutdown. The context reaches its engine only through the driver
// module's call table (db/zeldbms.h). A request operation brackets its
// database work with KovDB_Init and KovDB_Term; the connection is opened by
// the outermost KovDB_Init and closed by the matching KovDB_Term, and a
// forked child always opens a connection of its own.
//
// The code is split by family: zelsys.cpp (context, connection, commit,
// cancel), zelsys_error.cpp (error classification), zelsys_ids.cpp
// (counters, system row, security-id restriction, read-only clauses) and
// zelsys_fs.cpp (database file systems). Statements, their rows and the query
// cursors are zelstmt's; table names and engine literals are zeldbdef's;
// loading the driver module is zeldbms's. The catalogue modules
// own the meaning of the query cursors kept here; the load locks belong to
// the server runtime.

#ifndef DB_ZELSYS_H_
#define DB_ZELSYS_H_

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "db/zeldbms.h"
#include "db/zelstmt.h"
#include "platform/zelmsgs.h"
#include "platform/zelos.h"
#include "platform/zelprof.h"
#include "server/zelmsg.h"
#include "wire/zelcs_results.h"
#include "wire/zelserver.h"

// The database engine of an instance.
enum KovDBKind : std::int32_t {
    kKovDBOrvex = 0,      // "ORVEX"
    kKovDBMsSql = 1,      // "Microsoft SQL Server"
    kKovDBOracle = 2,     // "ORACLE"
    kKovDBOtherKind = 3,  // any other setting
};

// Query cursors of the catalogue families.
inline constexpr int kKovDBQueryCursors = 24;

// One database file system (a directory that table spaces may use).
struct KovDBFileSystem {
    char* path;                  // owned
    std::int32_t type;           // 1 system-managed (SMS), 0 database-managed (DMS)
    std::uint64_t free_extents;  // from KovDBP_SegFSCalc
    std::uint64_t pages;         // pages given to the current table space; 0 not chosen
    std::uint64_t fsid;
    std::uint32_t uid;  // owner of the directory
    std::uint32_t gid;
};

inline constexpr std::int32_t kKovDBFSTypeSms = 1;
inline constexpr std::int32_t kKovDBFSTypeDms = 0;

// Number of system tables (KovDBTable, db/zeldbdef.h).
inline constexpr int kKovDBTableCount = 43;

// The database context of a connection record. Made zeroed by
// KovDB_Startup; one request uses it at a time. The mutex exists for the
// whole life of the context (a cancelling thread may take it at any time)
// and guards only `running`.
struct KovDBContext {
    KovDBKind kind;
    char* database;        // owned; the instance's database name or "ARCHIVE"
    char* owner;           // owned; table owner, qualifies every system table
    KovProfileBuffer cfg;  // borrowed from the connection record
    void* cvt;             // the connection's code-page service (borrowed)
    ZelSQLHDBC dbc_copy;   // for the driver
    KovMsgsHandle* msgs;   // the message catalogue, shared with the driver
    char** tables;         // kKovDBTableCount qualified names, never written
    std::int32_t tables_shared;  // 1: the process's array for the owner, not freed here
    ZelSQLHENV henv;
    ZelSQLHDBC hdbc;
    ZelSQLHSTMT running;  // the statement in progress, or null
    ZelOSMutex* mutex;
    std::atomic<std::int32_t> cancel;  // 1 while a cancel is pending
    KovDBMSFuncs funcs;
    ZelOSLibHandle* library;         // the accepted driver module (kept by zeldbms)
    ZelSQLSMALLINT bigint_sql_type;  // how 64-bit parameters are bound
    std::int32_t load_commit;        // ZEL_DB_DOC_LOAD_COMMIT_CNT
    std::int32_t unload_commit;      // ZEL_DB_DOC_UNLOAD_COMMIT_CNT
    char* table_share;               // owned or null: ZEL_DB_TABLE_SHARE
    char* partition;                 // owned or null: ZEL_DB_PARTITION
    char* tablespace_exit;           // owned or null: ZEL_DB_TABLESPACE_USEREXIT
    std::int32_t refs;               // units of work open on the connection
    std::int32_t read_only;          // read-only units open (KovDB_InitRead)
    pid_t owner_pid;                 // process whose connection the handles are
    std::int32_t inherited;          // taken over from a parent after a fork
    std::int32_t connecting;         // a failing connect is being reported
    KovDBQueryCursor cursors[kKovDBQueryCursors];
    // The look-ahead document row of the document search and its group;
    // whoever sets the row sets the function that frees it.
    void* doc_row;
    void (*doc_row_free)(void*);
    void* doc_group;
    KovDBQueryCursor doc_cursor;
    std::int32_t fs_count;
    KovDBFileSystem* fs;  // owned array of fs_count entries
    char version[33];     // product version, or "UNKNOWN"
    // The id-counter lock is held from the first id of a transaction until
    // the transaction ends (see KovDBP_NextId).
    std::int32_t counter_locked;
    // A row that shapes the catalogue generation (server/zelsrvr_catgen.h)
    // was written in this transaction: its end moves the generation on.
    std::int32_t catalog_changed;
    // Segment-catalogue queries (zelseg.h): how many are open (0 to 2), the
    // outer one's cursor and the cursor of one query nested inside it.
    std::int32_t seg_depth;
    KovDBQueryCursor seg_cursors[2];
    // The system row as the system-parameters request last read it on this
    // connection, or null; owned (freed with the context). The request layer
    // (request/zelcs_system.cpp) decides when it may answer from it: under
    // the catalogue generation it was read under and for a second at most.
    KovSystem* kept_system;
    std::uint64_t kept_system_generation;
    std::int64_t kept_system_at;
};

// --- Context and connection (zelsys.cpp) -----------------------------------

// Creates the context of a local connection record: names, settings,
// database file systems and the driver module. 0; kKovCSNoMemory out of memory; kKovCSNoTransport
// when the driver module cannot be loaded (message 213, 214 or 215); kKovCSFailed when a database
// file system is invalid. On failure nothing is kept.
int KovDB_Startup(KovServer* server);
// Releases the context (a connection still referenced is not closed; the
// driver module stays loaded). Always 0.
int KovDB_Shutdown(KovServer* server);
// Begins a unit of work: opens the connection or adds a reference. 0 or kKovCSFailed.
int KovDB_Init(KovServer* server);
// Ends a unit of work: commits when rc is 0, else rolls back; drops a
// reference and closes the connection at the last. The commit's result.
int KovDB_Term(KovServer* server, int rc);
// A read-only unit of work, begun and ended as KovDB_Init and KovDB_Term
// begin and end one. Until its end the connection only reads: a statement
// that would write (a change, DDL, a locking read) fails with kKovCSFailed and the
// engine's message, and units nested inside are read-only too. On an engine
// that knows the mode, a lone query outside a transaction begins none (the
// engine reads it from one snapshot), so a unit of one query costs no begin
// and commit; reads that must agree with each other belong in an ordinary
// unit. An engine that does not know the mode runs the unit as an ordinary
// one.
int KovDB_InitRead(KovServer* server);
int KovDB_TermRead(KovServer* server, int rc);
// Commits (rc 0) or rolls back. rc when it is non-zero, else 0 or the
// commit's classified failure. A negative line leaves a failure
// unclassified (kKovCSFailed, no message).
int KovDB_Commit(KovServer* server, int rc, const char* file, int line);
// flag non-zero: sets the cancel flag and cancels the statement in
// progress; 0: clears the flag. Another thread may call it while a request
// runs on the record; the caller keeps the context from being released
// meanwhile (the server runtime's KovCS_Interrupt does).
void KovDB_Cancel(KovServer* server, int flag);
// 1: the database layer is present in this program.
int KovDB_IsDatabase();
// The database code page; kKovCSFailed and code page 0 when the driver fails.
int KovDB_GetCodePage(KovServer* server, std::int32_t* code_page);
// The product version text of the engine (33 bytes). Always 0.
int KovDB_GetDBMSVersion(KovServer* server, char* buffer);
// Statistics for a segment table, committed. 0, kKovCSFailed or the commit's failure.
int KovDBP_Runstats(KovServer* server, void* group, const char* table);

// A catalogue row that bound records are read from (application groups,
// their fields and permission rows, applications and their view rows,
// storage sets and nodes) is written in the current transaction: the
// catalogue generation moves on now and again when the transaction ends,
// so a reader that read the rows before the commit reads them again.
void KovDBP_CatalogChanged(KovServer* server);

// The cancel protocol of long statements: registers `stmt` as the
// statement in progress; returns 1 (and deregisters) when a cancel is
// pending, else 0. The caller executes and then calls KovDBP_EndStatement.
int KovDBP_BeginStatement(KovServer* server, ZelSQLHSTMT stmt);
void KovDBP_EndStatement(KovServer* server);

// Frees one query cursor (and commits) / every query cursor of the
// context; the first failure is the result.
int KovDBP_TermHstmts(KovServer* server, KovDBQueryCursor* cursor);
int KovDBP_TermCleanHandle(KovServer* server);

// The context of a record, or null.
inline KovDBContext* KovDBP_Context(const KovServer* server) {
    return server ? server->conn.db : nullptr;
}

// --- Call-backs for the driver module --------------------------------------

extern "C" {
// The cancel flag of the record's context (0 without one).
int ZelDBP_IsCancelled(void* server);
// The qualified name of system table `index` (0 to 42), or null.
const char* ZelDBP_GetTable(void* server, int index);
// The table owner, or null.
const char* ZelDBP_GetTableOwner(void* server);
}

// --- Error classification (zelsys_error.cpp) --------------------------------

// Classifies the diagnostics of a failed call (read from the first handle
// given: environment, connection, statement) into 0, kKovCSCancelled, kKovCSExists, kKovCSNotFound,
// kKovCSFailed or the default; rolls back and posts message 13 for the conditions that are not
// expected. The modes are zelstmt.h's. Failures of statement calls come
// here through KovDBStmt only.
int KovDBP_ErrorCheck(KovServer* server, ZelSQLHENV henv, ZelSQLHDBC hdbc, ZelSQLHSTMT hstmt,
                      int rc, int default_rc, int mode, int line, const char* file);

// The file name part of a source path, for message 13.
constexpr const char* KovDBP_BaseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/') base = p + 1;
    return base;
}

// --- Message posting of this layer ------------------------------------------

// Every message this layer posts is first shown to the observer, when one
// is set (tests watch the log through it; the system log is not reachable
// from here).
typedef void (*KovDBMsgObserver)(const KovServer* server, int index, int count,
                                 const KovMsgField* fields);
void KovDBP_SetMsgObserver(KovDBMsgObserver observer);
int KovDBP_PostFields(KovServer* server, int index, int count, const KovMsgField* fields);
// The same with the document kind letter and the data callback that the
// message carries to the system log (the callback reads the connection's
// callback user data).
int KovDBP_PostFieldsData(KovServer* server, int index, int count, const KovMsgField* fields,
                          char doc_kind, KovCSGetDataFunc data);

template <typename... Values>
int KovDBP_Post(KovServer* server, int index, Values... values) {
    KovMsgField fields[kKovMsgMaxFields] = {};
    int n = 0;
    (KovMsgP_Put(fields, &n, values), ...);
    return KovDBP_PostFields(server, index, n, fields);
}

// --- Counters, system row and shared clauses (zelsys_ids.cpp) ---------------

// Takes the next value of one counter column of one row (exactly one of
// the three outputs is given). The counter lock is taken first and kept
// until the caller's transaction ends; the row stays locked by the
// database until then too. 0 or the classified failure; kKovCSFailed when a name
// counter would outgrow its buffer.
int KovDBP_NextId(KovServer* server, std::int32_t* int_counter, std::int16_t* short_counter,
                  char* name_counter, int name_size, const char* column, const char* table,
                  const char* where, std::int32_t where_param);
int KovDBP_GetNextId(KovServer* server, std::int32_t* id);
int KovDBP_GetNextShortId(KovServer* server, std::int16_t* id);
int KovDB_GetNextCDid(KovServer* server, std::int32_t* id);
// `name` holds at least 9 bytes.
int KovDB_GetNextAgName(KovServer* server, char* name);

// The next name after `name` ("Z" -> "AA", "ZA" -> "AB"); the first letter
// is the least significant.
std::string KovDBP_NextName(const std::string& name);

// Reads / writes the system row. A read that fails leaves `system`
// undefined.
int KovDB_SystemGetInfo(KovServer* server, KovSystem* system);
int KovDB_SystemUpdate(KovServer* server, const KovSystem* system);

// The most ids a security-id list may name. The lists come from clients,
// and every id becomes a marker of the statement.
inline constexpr int kKovDBMaxListIds = 1000;
// What KovDBP_SplitIds returns for a list of more than kKovDBMaxListIds ids.
inline constexpr int kKovDBTooManyIds = -2;

// Appends the restriction on column id for a security-id list ("= n" or
// "IN (n, ...)"), the tail and the read-only clauses to `sql`. Returns the
// number of ids placed in `ids` (replaced), which the caller binds in
// order after its own parameters; -1 for a list of neither form and
// kKovDBTooManyIds for one of more than kKovDBMaxListIds ids (nothing is
// appended then).
int KovDBP_SplitIds(KovServer* server, const char* list, std::int32_t user, std::string* sql,
                    int mode, int hint, const char* tail, std::vector<std::int32_t>* ids);
// The result code of a list KovDBP_SplitIds refused (`split` < 0): kKovCSNotPossible for
// too many ids, kKovCSFailed for a list of neither form.
inline int KovDBP_SplitIdsRc(int split) {
    return split == kKovDBTooManyIds ? kKovCSNotPossible : kKovCSFailed;
}
// Appends the read-only clauses (ORVEX only); returns the new length.
int KovDBP_ReadOnly(KovServer* server, std::string* sql, int fetch_rows, int optimize_rows);

// --- Database file systems (zelsys_fs.cpp) ----------------------------------

int KovDBP_FSInit(KovServer* server);
void KovDBP_FSTerm(KovServer* server);
int KovDBP_SegFSCalc(KovServer* server, int single, std::uint64_t pages);
int KovDBP_SegDBFSCompare(const void* a, const void* b);
std::uint64_t KovDBP_SegCalcBlocks(const ZelOSStatvfs* stats);
int KovDBP_SegRemoveDirs(KovServer* server, const char* path, int levels);

// Module-private steps, declared for tests.

// Splits a "DBFS%d" value into its path and type for engine `kind`.
void KovDBP_FSParseValue(KovDBKind kind, const std::string& value, std::string* path,
                         std::int32_t* type);
// Extent size in 4,096-byte pages of an engine.
std::uint64_t KovDBP_ExtentSize(KovDBKind kind);
// Spreads `needed` extents over entries whose free extents are set, in the
// given (sorted) order; sets each entry's pages.
void KovDBP_SegFSSpread(KovDBFileSystem* fs, int count, std::uint64_t needed, int users,
                        std::uint64_t extent);

#endif  // DB_ZELSYS_H_
