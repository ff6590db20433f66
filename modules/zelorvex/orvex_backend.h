// The engine interface behind the driver's call table.
//
// The call-table layer (zelorvex.cpp) keeps handles, buffers, cursor names
// and diagnostics; everything that touches an engine goes through the two
// classes below. The embedded SQLite engine is in orvex_sqlite.cpp; a server
// engine can later implement the same classes. Errors come back as SQLSTATE,
// native code and text, already in the terms the database core classifies.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvex {

// How long a statement waits for a lock unless its query timeout says.
constexpr int kDefaultLockWaitMs = 30000;

struct DbError {
    std::string state;  // five characters
    int native = 0;
    std::string message;
};

// One value crossing the interface. Text and blob point at bytes owned by
// the producer, valid until the next call on the same cursor.
struct Cell {
    enum Kind { kNull, kInt, kReal, kText, kBlob } kind = kNull;
    int64_t i = 0;
    double d = 0;
    const char* p = nullptr;
    size_t n = 0;
};

// A prepared engine statement.
class BeStatement {
  public:
    virtual ~BeStatement() = default;
    virtual int ParamCount() = 0;  // markers, the row-id marker included
    virtual int RowIdParam() = 0;  // index of the row-id marker, 0 when none
    virtual bool Bind(int index, const Cell& value, DbError* err) = 0;
    virtual int Step(DbError* err) = 0;  // 1 a row, 0 done, -1 failed
    virtual int ColumnCount() = 0;
    virtual Cell Column(int index) = 0;  // 0-based
    virtual void Reset() = 0;            // ends the execution, keeps bindings
    virtual bool ReadOnly() = 0;
    virtual int64_t Changes() = 0;  // rows changed by the last execution
};

class BeConnection {
  public:
    virtual ~BeConnection() = default;
    // Prepares (or takes from the connection's cache) a statement.
    virtual bool Prepare(const std::string& sql, std::unique_ptr<BeStatement>* out,
                         DbError* err) = 0;
    // Hands a statement back for reuse.
    virtual void Release(std::unique_ptr<BeStatement> stmt) = 0;
    // A statement run on the connection may have created, dropped or
    // altered tables: statements kept for reuse, on every connection of the
    // process, are let go.
    virtual void SchemaChanged() = 0;
    virtual bool Exec(const std::string& sql, DbError* err) = 0;
    virtual bool InTransaction() = 0;
    virtual bool HasWriteLock() = 0;
    virtual bool Begin(bool write, DbError* err) = 0;
    virtual bool Commit(DbError* err) = 0;
    virtual bool Rollback(DbError* err) = 0;
    // Stops what runs on the connection now (any thread).
    virtual void Interrupt() = 0;
    // Lock waits give up after this many milliseconds, or at once when the
    // cancel word becomes non-zero.
    virtual void SetLockWait(int milliseconds, std::atomic<int>* cancel) = 0;
    virtual std::string Version() = 0;
    // Bookkeeping of table owners and table spaces, kept in the database.
    // The owners: false when they could not be read.
    virtual bool Owners(std::vector<std::string>* owners) = 0;
    // The version of the database's contents as the read open on the
    // connection sees it: it moves with every change committed since, by
    // this connection or any other, in any process. False when no read is
    // open (the version would be that of an earlier read).
    virtual bool DataVersion(uint32_t* version) = 0;
    virtual bool NoteTablespace(const std::string& space, bool create, DbError* err) = 0;
    virtual bool NoteTable(const std::string& table, const std::string& space, DbError* err) = 0;
    virtual bool TablesIn(const std::string& space, std::vector<std::string>* tables,
                          DbError* err) = 0;
    virtual bool Analyze(const std::string& table, DbError* err) = 0;
    // A statement reading every row of `table` in the order the rows were
    // stored, so that an export loaded back and exported again gives the
    // same file. `table` is a checked identifier.
    virtual bool ScanTable(const std::string& table, std::unique_ptr<BeStatement>* out,
                           DbError* err) = 0;
    // Rebuilds the indexes of `table` and refreshes its statistics.
    virtual bool Reorganize(const std::string& table, DbError* err) = 0;

    // Makes the connection ready for its next user: no transaction, no
    // statement running, the default lock wait and no cancel word. False
    // when it holds what a later user must not see (an attached database,
    // temporary objects): it is then closed, not lent again.
    virtual bool ResetForReuse() = 0;
    // True when the file at the connection's path is no longer the one it
    // has open (removed, or replaced by another).
    virtual bool FileMoved() = 0;
    // The file was removed or replaced under the connection: closing it must
    // leave the log files at the path alone, they may belong to the new one.
    virtual void Forsake() = 0;
};

// Opens (create = make it when missing, readable by its owner only) the
// embedded database in the file.
std::unique_ptr<BeConnection> OpenSqlite(const std::string& path, bool create, DbError* err);

}  // namespace orvex
