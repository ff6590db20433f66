// One statement on the database connection of a record, and the rows it
// reads: the only place where the core allocates, binds, runs, fetches and
// frees a statement handle, and where a failed driver call of a statement is
// classified.
//
// A KovDBStmt owns its handle: it is freed by Close, or by the destructor on
// every other way out. Results follow one rule: the first failure wins, also
// over a failing free, and a driver call that failed is never reported as a
// success. Every failure goes through KovDBP_ErrorCheck (zelsys.h) once,
// naming the unit and line where the statement was made; the statement's
// trace name heads the lines its failures leave (zelsys_trace.h).
//
// Values reach the driver only as bound parameters. A parameter given by
// value (KovDBParam) is copied into storage the statement owns, since the
// driver reads bound buffers when the statement runs, not when they are
// bound; only a caller that refills one buffer for many executions binds it
// in place (BindBuffer).
//
// Rows are read through column tables: a KovDBColumn names a column, its
// kind and the field of a record that holds it (offsetof), so one table
// binds a record's fields as parameters, binds a fetch buffer of the same
// layout (KovDBRow) as result columns, and copies a fetched row into the
// caller's record. A query that outlives one call keeps its statement and
// buffer in a KovDBQueryCursor of the database context.
//
// The database is reached only through the driver call table of the
// record's context (db/zeldbms.h). Units of work belong to the caller.

#ifndef DB_ZELSTMT_H_
#define DB_ZELSTMT_H_

#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <memory>
#include <span>
#include <string>

#include "db/zeldbms.h"
#include "platform/zelsrcloc.h"

struct KovServer;
struct KovDBContext;

// Classification modes of KovDBP_ErrorCheck.
inline constexpr int kKovDBModePlain = 0;
inline constexpr int kKovDBModeObject = 1;  // duplicates and missing objects from native codes
inline constexpr int kKovDBModeQuiet = 2;   // as 1, "exists" and "does not exist" expected

// Value kinds of columns and parameters, each bound one way.
enum KovDBType : int {
    kKovDBInt = 0,       // 32-bit signed; SQL_C_LONG / SQL_INTEGER
    kKovDBShort = 1,     // 16-bit; SQL_C_SHORT / SQL_SMALLINT
    kKovDBText = 2,      // text of `size` characters; SQL_C_CHAR / SQL_VARCHAR
    kKovDBByte = 3,      // one byte; SQL_C_BINARY / SQL_BINARY
    kKovDBDate = 4,      // 64-bit; SQL_C_SBIGINT / the context's 64-bit type
    kKovDBLongText = 5,  // text up to 32,700 characters; SQL_C_CHAR / SQL_LONGVARCHAR
};

inline constexpr int kKovDBLongTextMax = 32700;

// One input parameter, copied when it is bound. `value` points at the
// caller's value (a null text is bound as the empty text, a null number as
// 0); a text is cut at `size` characters. A secret (a password) is never
// shown in a trace line.
struct KovDBParam {
    KovDBType type;
    const void* value;
    int size;
    bool secret;

    static KovDBParam Int(const std::int32_t* v) { return {kKovDBInt, v, 0, false}; }
    static KovDBParam Short(const void* v) { return {kKovDBShort, v, 0, false}; }
    static KovDBParam Text(const char* v, int size, bool secret = false) {
        return {kKovDBText, v, size, secret};
    }
    static KovDBParam Byte(const char* v) { return {kKovDBByte, v, 1, false}; }
    static KovDBParam Date(const std::int64_t* v) { return {kKovDBDate, v, 0, false}; }
    static KovDBParam LongText(const char* v) {
        return {kKovDBLongText, v, kKovDBLongTextMax, false};
    }
};

// One column of a table: its name, its kind, a text's length and the offset
// of the record field that holds it. A text field has room for size + 1
// bytes; a number field is as wide as its kind.
struct KovDBColumn {
    const char* name;  // null: the engine's name of the user-number column
    KovDBType type;
    int size;
    std::size_t offset;
};

// How a run of a statement (execute or execute directly) is judged.
inline constexpr int kKovDBClassify = -1;
enum KovDBTraceRun : int {
    kKovDBTraceByResult = 0,  // duplicates and lock conflicts as warnings, 0 and 11 not at all
    kKovDBTraceError = 1,     // every failure as an error
    kKovDBTraceWarn = 2,      // every failure as a warning
};
struct KovDBRun {
    int default_rc = 6;            // of the classification
    int mode = kKovDBModeObject;   // of the classification
    int no_data = kKovDBClassify;  // returned for "no data", or classified like a failure
    bool info_ok = true;           // "success with information" is a success, else classified
    KovDBTraceRun trace = kKovDBTraceByResult;
};

class KovDBStmt {
  public:
    // An empty statement: no record, no handle.
    KovDBStmt() = default;
    // A statement of `server`'s connection, made at `at`. `unit` is the source
    // unit message 13 names, `function` the trace name of its lines.
    KovDBStmt(KovServer* server, const char* unit, const char* function,
              ZelSrcLoc at = ZelSrcLoc::current());
    // Frees the handle; a failing free is classified, its result lost (use
    // Close to keep it).
    ~KovDBStmt();
    KovDBStmt(KovDBStmt&& other) noexcept;
    KovDBStmt& operator=(KovDBStmt&& other) noexcept;
    KovDBStmt(const KovDBStmt&) = delete;
    KovDBStmt& operator=(const KovDBStmt&) = delete;

    // A driver code that reports success (with or without information).
    static bool Ok(ZelSQLRETURN rc) {
        return rc == ZEL_SQL_SUCCESS || rc == ZEL_SQL_SUCCESS_WITH_INFO;
    }

    // --- The handle ----------------------------------------------------------

    // Allocates the handle: 0, kKovCSFailed without an open connection, or the
    // classified failure.
    int Alloc();
    bool is_open() const { return handle_ != nullptr; }
    ZelSQLHSTMT handle() const { return handle_; }
    // Frees the handle and every value bound to it. `rc` is the result so
    // far; a failing free becomes the result only when rc is 0.
    int Close(int rc);
    // Drops the handle without freeing it: a forked child's copy of its
    // parent's statement, which only the parent may free.
    void Forget();

    // --- Settings --------------------------------------------------------------

    // The classification default of a failing allocation or free (kKovCSFailed).
    void SetDefault(int rc) { fail_rc_ = rc; }
    // Runs and fetches follow the cancel protocol (KovDBP_BeginStatement): a
    // pending cancel ends them with 1, before the call or when it returns
    // (a fetch that found no more rows excepted).
    void SetCancellable(bool on) { cancellable_ = on; }
    // The place message 13 names, for a statement made on behalf of a
    // caller that gave its own.
    void At(const char* unit, int line) {
        unit_ = unit;
        line_ = line;
    }
    // The trace name of the lines that follow; returns the one before.
    const char* Rename(const char* function);
    // Sets a statement attribute; a failure is classified (kKovCSFailed).
    int SetAttr(ZelSQLINTEGER attribute, std::intptr_t value, ZelSQLINTEGER length);
    // The same where a refused setting changes nothing: the driver's code.
    ZelSQLRETURN TrySetAttr(ZelSQLINTEGER attribute, std::intptr_t value, ZelSQLINTEGER length);

    // --- Text and runs ----------------------------------------------------------

    int Prepare(std::string sql);
    int Execute(const KovDBRun& run = {});
    int ExecDirect(std::string sql, const KovDBRun& run = {});
    const std::string& sql() const { return sql_; }
    // The cursor name of an executed query (a locking cursor's, for a
    // positioned update or delete).
    int CursorName(std::string* name);

    // --- Parameters ---------------------------------------------------------------

    // Binds parameter `number`, or the one after the last bound.
    int BindParam(int number, const KovDBParam& param);
    int BindParam(const KovDBParam& param) { return BindParam(next_ + 1, param); }
    // Binds each in turn; the first failing bind stops the sequence.
    int BindParams(std::span<const KovDBParam> params);
    // Binds the fields of `record` named by `columns` in their order; column
    // `secret` (-1: none) is never traced.
    int BindFields(std::span<const KovDBColumn> columns, const void* record, int secret = -1);
    // Binds a buffer in place: the caller keeps it (and `indicator`) valid
    // and filled until the last execution. A failure traces the value by
    // its buffer type.
    int BindBuffer(int number, ZelSQLSMALLINT c_type, ZelSQLSMALLINT sql_type, ZelSQLULEN size,
                   void* value, ZelSQLLEN length, ZelSQLLEN* indicator);
    // Unbinds every parameter and lets go of the values kept for them.
    int ResetParams();
    // A copy of `size` bytes that lives as long as the statement's bindings.
    void* Keep(const void* bytes, std::size_t size);
    ZelSQLLEN* KeepIndicator(ZelSQLLEN value);

    // --- Results -------------------------------------------------------------------

    // Binds result column `number` (from 1).
    int BindResult(int number, ZelSQLSMALLINT c_type, void* value, ZelSQLLEN length,
                   ZelSQLLEN* indicator);
    // Binds result columns 1, 2, ... to the fields of a fetch buffer laid out
    // as the record of `columns`, with one indicator per column.
    int BindResults(std::span<const KovDBColumn> columns, void* row, ZelSQLLEN* indicators);
    // Fetches the next row: 0, `no_data` at the end (kKovDBClassify:
    // classified like a failure), 1 cancelled, or the classified failure.
    int Fetch(int no_data = 11);
    // Whether the record's driver module tells how many rows a change
    // touched. A module without that entry is still a good module: callers
    // then find the number some other way.
    bool CountsRows() const;
    // The rows the last run of an INSERT, UPDATE or DELETE touched (0 after
    // one that answered "no data"): 0, kKovCSFailed when the driver cannot tell, or the
    // classified failure.
    int RowCount(std::int32_t* rows);

    // --- Classification -------------------------------------------------------------

    // Classifies the driver code `rc` of a call on this statement: 0 only
    // for a call that succeeded with information the classification finds
    // harmless.
    int Check(ZelSQLRETURN rc, int default_rc, int mode);

  private:
    int Run(bool direct, const KovDBRun& run);
    void Drop();

    KovServer* server_ = nullptr;
    const char* unit_ = "";
    const char* function_ = "";
    int line_ = 0;
    ZelSQLHSTMT handle_ = nullptr;
    int fail_rc_ = 6;
    bool cancellable_ = false;
    int next_ = 0;  // the last parameter number bound
    std::string sql_;
    // The values kept for the bound parameters: carved one after another
    // out of the front block, so that a statement's binds cost one
    // allocation rather than one each. Blocks never move, so the driver's
    // pointers into them stay good until Drop.
    std::forward_list<std::unique_ptr<unsigned char[]>> kept_;
    std::size_t kept_used_ = 0;  // bytes of the front block handed out
    std::size_t kept_size_ = 0;  // and its size
};

// Fetches every row of an executed statement and calls `row` after each: 0
// after the last, else the first failure of a fetch or of `row`.
template <typename Row>
int KovDBP_EachRow(KovDBStmt* stmt, Row row) {
    int rc;
    while ((rc = stmt->Fetch()) == 0)
        if ((rc = row()) != 0) return rc;
    return rc == 11 ? 0 : rc;
}

// A fetch buffer laid out by a column table: the bytes of one record (each
// column's field at its offset) and an indicator per column.
//
// The bytes are not zeroed, and one buffer serves every row of a query, so
// a field holds what the last fetch wrote only as far as its indicator
// says. Every successful fetch writes the indicator of each bound column:
// NULL leaves the field alone, a number fills its width, a text is written
// with its terminator within the field, binary data up to the smaller of
// its length and the field. Readers therefore look at a field only through
// its indicator: CopyTo, Int, null and KovCAT_HeapText do, and a record
// that binds more columns itself (bind_more) must do the same with their
// indicators. No row is read before its fetch succeeded.
class KovDBRow {
  public:
    // An unzeroed buffer for the first `columns` of a record of
    // `record_size` bytes, indicators zeroed. 0, or kKovCSNoMemory out of memory.
    int Make(std::span<const KovDBColumn> columns, std::size_t record_size);
    // Ends the buffer's use. Its bytes stay for the next Make when they are
    // at most kKeptBytes: a catalogue row is up to about 100 KB, and a block
    // that size taken and given back per query made the allocator return
    // memory to the system every time.
    void Clear();
    bool made() const { return ind_ != nullptr; }
    // Binds the columns as result columns 1, 2, ... of `stmt`.
    int Bind(KovDBStmt* stmt);
    // The fetched record and the NULL indicator of column `i`.
    const void* record() const { return bytes_.get(); }
    bool null(int i) const { return ind_[static_cast<std::size_t>(i)] == ZEL_SQL_NULL_DATA; }
    // Copies columns [first, end) into `record` (end -1: to the last): a
    // NULL number as 0, a NULL text as the empty text, a text cut to its
    // field.
    void CopyTo(void* record, int first = 0, int end = -1) const;
    // The value of number column `i` (INTEGER or SMALLINT); 0 when NULL.
    std::int32_t Int(int i) const;

  private:
    static constexpr std::size_t kKeptBytes = 256 * 1024;
    std::span<const KovDBColumn> columns_;
    std::unique_ptr<unsigned char[]> bytes_;
    std::size_t capacity_ = 0;  // bytes of `bytes_`
    std::unique_ptr<ZelSQLLEN[]> ind_;
};

// A text column as a record field receives it: the empty text when NULL,
// else the fetched text cut to `size` - 1 bytes.
void KovDBP_CopyText(char* out, std::size_t size, const char* fetched, ZelSQLLEN indicator);

// Settles a record that a fetch filled in place (KovDBStmt::BindResults on
// the record itself) as KovDBRow::CopyTo would have filled it: a NULL
// number 0, a NULL text empty, every text ended within its field. For a
// large record read once, this spares the fetch buffer and the copy.
void KovDBP_SettleRow(std::span<const KovDBColumn> columns, void* record,
                      const ZelSQLLEN* indicators);

// One query kept open between the calls of a family (a Query and its
// QueryNext), in the database context.
struct KovDBQueryCursor {
    std::int32_t state = 0;     // 0: no query open; else the family's own
    std::int32_t rows = 0;      // rows fetched; -1 before a statement is opened
    std::uint32_t options = 0;  // what the open asked for, kept for the next calls
    // A read that folds several rows into one object keeps the row after
    // the object it delivered: 0 none fetched yet, 1 that row waits in
    // `row`, -1 the rows have ended.
    std::int32_t ahead = 0;
    KovDBStmt stmt;
    KovDBRow row;

    // Fetches the next row into `row`: 0 (one more row), kKovCSNotFound at the end, or
    // the classified failure.
    int Fetch();
    // Ends the query: frees the statement (first failure wins, see
    // KovDBStmt::Close) and the buffer; state 0, nothing ahead.
    int Close(int rc);
};

// --- Statement texts of column tables -----------------------------------------

// The name of a column on the record's engine.
const char* KovDBP_ColumnName(KovServer* server, const KovDBColumn& column);
// "INSERT INTO table VALUES (?, ?, ...)" with `count` markers.
std::string KovDBP_InsertSql(const char* table, int count);
// "c0, c1, ..." over `columns`.
std::string KovDBP_ColumnList(KovServer* server, std::span<const KovDBColumn> columns);
// "UPDATE table SET c = ?, ... WHERE k = ? AND ..." with the first `keys`
// columns as the key, placed last.
std::string KovDBP_UpdateSql(KovServer* server, const char* table,
                             std::span<const KovDBColumn> columns, int keys);

#endif  // DB_ZELSTMT_H_
